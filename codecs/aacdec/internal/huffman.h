// Two-level lookup tables over the shared codebooks: one peek of up to 32 bits decodes a
// codeword with at most two table reads and no per-bit loop.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/aacdec/bitreader.h"
#include "codecs/aactables/aac_tables.h"

namespace aac {

struct HuffEntry {
  uint16_t value;  // symbol, or the start of a sub-table when sub_bits > 0
  uint8_t length;  // total codeword length of a symbol
  uint8_t sub_bits;
};

struct HuffTable {
  int primary_bits = 0;
  std::vector<HuffEntry> entries;
};

// The codes must be complete and prefix-free (the shared books are; a test proves it).
HuffTable BuildHuffTable(const HuffCode* codes, int count, int primary_bits);

inline int HuffDecode(AacBitReader* r, const HuffTable& t) {
  uint32_t bits = BitReaderPeek(r, 32);
  const HuffEntry* e = &t.entries[bits >> (32 - t.primary_bits)];
  if (e->sub_bits) {
    uint32_t idx = (bits << t.primary_bits) >> (32 - e->sub_bits);
    e = &t.entries[e->value + idx];
  }
  BitReaderSkip(r, e->length);
  return e->value;
}

// A spectral codeword's tuple from one table read (two for long codewords): the entry for
// the leading 9 bits holds the tuple and the codeword's length, or links to a sub-table
// indexed by the next sub_bits bits.
struct SpectralEntry {
  int8_t v[4];  // the tuple; magnitudes in the unsigned books, whose signs follow the codeword
  uint16_t sub_start;
  uint8_t bits;  // codeword length, with the sign bits that follow it in the unsigned books
  uint8_t sub_bits;  // > 0: a link
};

inline constexpr int kSpectralPrimaryBits = 9;

struct SpectralDecodeBook {
  std::vector<SpectralEntry> lookup;
  int dimension;
  bool is_signed;
};

const SpectralDecodeBook& SpectralDecodeTable(int book);
const HuffTable& ScalefactorDecodeTable();

}  // namespace aac
