/*
 * Builds the lookup tables that decode Huffman codes from a peek at the coming bits instead of bit
 * by bit. Codes up to the primary width resolve in one lookup, and longer ones go through a
 * sub-table appended to the same array. The spectral books are then unpacked further, so that an
 * entry holds the decoded values themselves. Everything is built once, on first use, and only read
 * afterwards.
 */
#include "codecs/aacdec/internal/huffman.h"

#include <algorithm>

namespace aac {

HuffTable BuildHuffTable(const HuffCode* codes, int count, int primary_bits) {
  HuffTable t;
  t.primary_bits = primary_bits;
  const int primary_size = 1 << primary_bits;
  t.entries.assign(primary_size, HuffEntry{0, 0, 0});
  // Longest code below each primary prefix decides the size of its sub-table.
  std::vector<int> longest(primary_size, 0);
  for (int i = 0; i < count; ++i) {
    int len = codes[i].length;
    if (len > primary_bits) {
      uint32_t prefix = codes[i].codeword >> (len - primary_bits);
      longest[prefix] = std::max(longest[prefix], len - primary_bits);
    }
  }
  for (int p = 0; p < primary_size; ++p) {
    if (longest[p] == 0) continue;
    t.entries[p].sub_bits = static_cast<uint8_t>(longest[p]);
    // For a prefix with a sub-table, value is the index where it starts, not a symbol. It is taken
    // before the resize that adds the sub-table.
    t.entries[p].value = static_cast<uint16_t>(t.entries.size());
    t.entries.resize(t.entries.size() + (size_t{1} << longest[p]), HuffEntry{0, 0, 0});
  }
  for (int i = 0; i < count; ++i) {
    int len = codes[i].length;
    uint32_t code = codes[i].codeword;
    if (len <= primary_bits) {
      uint32_t first = code << (primary_bits - len);
      // A short code fills every slot it is a prefix of: with 9 primary bits, a 7-bit code takes 4
      // slots.
      for (uint32_t k = 0; k < (1u << (primary_bits - len)); ++k) {
        t.entries[first + k] = HuffEntry{static_cast<uint16_t>(i), static_cast<uint8_t>(len), 0};
      }
    } else {
      uint32_t prefix = code >> (len - primary_bits);
      int sub = t.entries[prefix].sub_bits;
      int rest = len - primary_bits;
      uint32_t low = code & ((1u << rest) - 1);
      uint32_t first = t.entries[prefix].value + (low << (sub - rest));
      for (uint32_t k = 0; k < (1u << (sub - rest)); ++k) {
        t.entries[first + k] = HuffEntry{static_cast<uint16_t>(i), static_cast<uint8_t>(len), 0};
      }
    }
  }
  return t;
}

namespace {

struct AllBooks {
  SpectralDecodeBook books[11];
  HuffTable scalefactor;
  AllBooks() {
    for (int b = 1; b <= 11; ++b) {
      const SpectralCodebook& src = SpectralBook(b);
      SpectralDecodeBook& dst = books[b - 1];
      const HuffTable table = BuildHuffTable(src.codes, src.count, kSpectralPrimaryBits);
      dst.dimension = src.dimension;
      dst.is_signed = src.is_signed;
      const int base = src.is_signed ? 2 * src.largest_value + 1 : src.largest_value + 1;
      const int offset = src.is_signed ? src.largest_value : 0;
      dst.lookup.resize(table.entries.size());
      for (size_t e = 0; e < table.entries.size(); ++e) {
        const HuffEntry& in = table.entries[e];
        SpectralEntry& out = dst.lookup[e];
        out = SpectralEntry{{0, 0, 0, 0}, 0, in.length, in.sub_bits};
        if (in.sub_bits) {
          out.sub_start = in.value;
          continue;
        }
        int rest = in.value;
        // The symbol number is a base-sized number with the last value as its lowest digit. With
        // base 3, offset 1 and four values, symbol 40 has the digits 1111 and gives four zeros.
        for (int d = src.dimension - 1; d >= 0; --d) {
          out.v[d] = static_cast<int8_t>(rest % base - offset);
          rest /= base;
          // Unsigned books send one sign bit for each nonzero value, counted here.
          if (!src.is_signed && out.v[d] != 0) ++out.bits;
        }
      }
    }
    scalefactor = BuildHuffTable(kScalefactorCodes, 121, 9);
  }
};

const AllBooks& Books() {
  static const AllBooks books;
  return books;
}

}  // namespace

// Books are numbered from 1 to 11, with no range check.
const SpectralDecodeBook& SpectralDecodeTable(int book) { return Books().books[book - 1]; }
const HuffTable& ScalefactorDecodeTable() { return Books().scalefactor; }

}  // namespace aac
