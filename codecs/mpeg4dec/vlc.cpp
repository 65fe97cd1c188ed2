/*
 * Expands variable-length code lists into direct lookup tables and reads macroblock header, DC and
 * motion vector values from the bit stream. Table readers peek a fixed number of bits, use them as
 * an index, and then skip just the code length stored in the entry. Codes too long for the first
 * index continue in sub-tables appended behind it. DC sizes are found by counting leading zeros
 * instead, and the size read must then be passed to the differential reader. The coefficient
 * tables are only built here. Packed layouts are shared between builders and readers, so both
 * sides must change together.
 */
#include "codecs/mpeg4dec/internal/vlc.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "codecs/mpeg4common/vlc_tables.h"

namespace m4vdec {
namespace {

struct Code {
  uint32_t code;
  int length;
  uint32_t value;  // packed event or value
};

// Builds a staged table from prefix-free codes. First-stage entries get
// first(value, length); codes longer than the first stage go to sub-tables.
template <typename FirstFn, typename SubFn>
std::vector<uint16_t> buildStaged(const std::vector<Code>& codes, int firstBits, uint16_t fill,
                                  FirstFn first, SubFn sub) {
  std::vector<uint16_t> t(size_t{1} << firstBits, fill);
  std::map<uint32_t, std::vector<const Code*>> longCodes;
  for (const Code& c : codes) {
    if (c.length <= firstBits) {
      // A code shorter than the index owns every slot that begins with it: with a 6-bit index, a
      // 3-bit code fills 8 slots, so the lookup works whatever bits follow.
      uint32_t lo = c.code << (firstBits - c.length), n = 1u << (firstBits - c.length);
      for (uint32_t i = 0; i < n; ++i) t[lo + i] = first(c);
    } else {
      longCodes[c.code >> (c.length - firstBits)].push_back(&c);
    }
  }
  for (auto& [prefix, list] : longCodes) {
    int m = 0;
    // The longest tail sets the sub-table width for all codes sharing this prefix; shorter tails
    // are repeated to fill it.
    for (const Code* c : list) m = std::max(m, c->length - firstBits);
    size_t base = t.size() - (size_t{1} << firstBits);
    assert(base < 2048 && m < 8);
    // Bit 15 marks a link, bits 11 to 13 hold the sub-table index width and the low 11 bits its
    // offset past the first stage. The assert above keeps both fields from overflowing.
    t[prefix] = static_cast<uint16_t>(0x8000 | (m << 11) | base);
    t.resize(t.size() + (size_t{1} << m), fill);
    // Taken after the resize, which may move the storage and leave an earlier pointer dangling.
    uint16_t* s = t.data() + (size_t{1} << firstBits) + base;
    for (const Code* c : list) {
      int extra = c->length - firstBits;
      uint32_t low = c->code & ((1u << extra) - 1);
      uint32_t lo = low << (m - extra), n = 1u << (m - extra);
      for (uint32_t i = 0; i < n; ++i) s[lo + i] = sub(*c);
    }
  }
  return t;
}

CoefTable buildCoef(const m4v::TcoefCode* table, int count, const m4v::VlcCode& escape,
                    int firstBits, int lenBase, int subLenBase) {
  std::vector<Code> codes;
  for (int i = 0; i < count; ++i) {
    const auto& e = table[i];
    // Level sits in bits 0 to 4, run in 5 to 10 and last in bit 11. Level 2, run 3, last 1 gives 2
    // | (67 << 5) = 0x862. The biased code length is added from bit 12 up, and bit 15 must stay
    // clear because it marks links.
    uint16_t ev = static_cast<uint16_t>(e.level | ((e.last * 64 + e.run) << 5));
    codes.push_back({e.vlc.code, e.vlc.length, ev});
  }
  // The escape is stored as one code; its trailing bits are read by the escape decoder.
  codes.push_back({escape.code, escape.length, kVlcEscape});
  CoefTable t;
  t.firstBits = firstBits;
  t.lenBase = lenBase;
  t.subLenBase = subLenBase;
  t.entries = buildStaged(
      codes, firstBits, kVlcInvalid,
      [&](const Code& c) {
        return c.value == kVlcEscape ? kVlcEscape
                                     : static_cast<uint16_t>(c.value | ((c.length - lenBase) << 12));
      },
      [&](const Code& c) {
        return c.value == kVlcEscape ? kVlcEscape
                                     : static_cast<uint16_t>(c.value | ((c.length - subLenBase) << 12));
      });
  return t;
}

void buildFastCoef(FastCoefTable& t, const m4v::TcoefCode* table, int count, const m4v::VlcCode& escape) {
  constexpr int kFirst = FastCoefTable::kFirstBits;
  std::vector<Code> codes;
  for (int i = 0; i < count; ++i) {
    const auto& e = table[i];
    assert(e.level > 0 && e.level < 32 && e.run < 64 && e.vlc.length + 1 < 16);
    // Level is in the low byte, run in bits 8 to 13, last in bit 15, and the length from bit 16.
    // The length is one more than the code's, to include the sign bit that follows it: level 1,
    // run 2, last 1 with a 5-bit code gives 0x68201.
    codes.push_back({e.vlc.code, e.vlc.length, static_cast<uint32_t>(e.level | ((e.run + 128 * e.last) << 8) |
                                                                        ((e.vlc.length + 1) << 16))});
  }
  codes.push_back({escape.code, escape.length, kFastEscape});
  std::fill(std::begin(t.entries), std::end(t.entries), 0);
  std::map<uint32_t, std::vector<const Code*>> longCodes;
  for (const Code& c : codes) {
    if (c.length <= kFirst) {
      const uint32_t lo = c.code << (kFirst - c.length), n = 1u << (kFirst - c.length);
      std::fill_n(t.entries + lo, n, c.value);
    } else {
      longCodes[c.code >> (c.length - kFirst)].push_back(&c);
    }
  }
  uint32_t base = 0;
  for (auto& [prefix, list] : longCodes) {
    int m = 0;
    for (const Code* c : list) m = std::max(m, c->length - kFirst);
    assert(base < 64 && base + (1u << m) <= 64 && m < 16);
    // A link keeps its low byte zero, which sets it apart from an event, whose level is asserted
    // to be above 0. Slots that no code reaches stay entirely zero.
    t.entries[prefix] = (base << 8) | (m << 16);
    uint32_t* sub = t.entries + (1u << kFirst) + base;
    for (const Code* c : list) {
      const int extra = c->length - kFirst;
      const uint32_t lo = (c->code & ((1u << extra) - 1)) << (m - extra), n = 1u << (m - extra);
      std::fill_n(sub + lo, n, c->value);
    }
    base += 1u << m;
  }
}

}  // namespace

VlcTables buildVlcTables() {
  VlcTables t;
  t.rvlcIntra = buildCoef(m4v::kRvlcIntra, m4v::kRvlcCount, m4v::kRvlcEscape, 9, 3, 10);
  t.rvlcInter = buildCoef(m4v::kRvlcInter, m4v::kRvlcCount, m4v::kRvlcEscape, 9, 3, 10);
  buildFastCoef(t.fastIntra, m4v::kTcoefIntra, m4v::kTcoefCount, m4v::kTcoefEscape);
  buildFastCoef(t.fastInter, m4v::kTcoefInter, m4v::kTcoefCount, m4v::kTcoefEscape);
  buildFastCoef(t.fastAdvIntra, m4v::kTcoefAdvancedIntra, m4v::kTcoefCount, m4v::kTcoefEscape);

  auto pack = [](int value, int length) { return static_cast<uint16_t>((length << 11) | value); };
  std::fill(std::begin(t.mcbpcIntra), std::end(t.mcbpcIntra), kVlcInvalid);
  for (int i = 0; i < 8; ++i) {
    const auto& c = m4v::kMcbpcIntra[i];
    // The low three bits hold the macroblock type, 3 or 4 here, and bits 4 and 5 the chroma
    // pattern: i = 6 gives 4 | (2 << 4) = 36.
    int value = (3 + i / 4) | ((i & 3) << 4);
    uint32_t lo = c.code << (6 - c.length);
    for (uint32_t j = 0; j < (1u << (6 - c.length)); ++j) t.mcbpcIntra[lo + j] = pack(value, c.length);
  }
  std::vector<Code> inter;
  for (int i = 0; i < 20; ++i)
    inter.push_back({m4v::kMcbpcInter[i].code, m4v::kMcbpcInter[i].length,
                     static_cast<uint16_t>((i / 4) | ((i & 3) << 4))});
  for (int i = 0; i < 4; ++i)
    inter.push_back({m4v::kMcbpcInter4vQ[i].code, m4v::kMcbpcInter4vQ[i].length,
                     static_cast<uint16_t>(kMbInter4vQ | (i << 4))});
  // Sub-table lengths are stored minus the first-stage width.
  t.mcbpcInter = buildStaged(
      inter, 7, kVlcInvalid, [&](const Code& c) { return pack(c.value, c.length); },
      [&](const Code& c) { return pack(c.value, c.length - 7); });

  std::fill(std::begin(t.cbpy), std::end(t.cbpy), kVlcInvalid);
  for (int i = 0; i < 16; ++i) {
    const auto& c = m4v::kCbpy[i];
    uint32_t lo = c.code << (6 - c.length);
    // Stored as the inter pattern; intra readers take 15 minus it.
    for (uint32_t j = 0; j < (1u << (6 - c.length)); ++j) t.cbpy[lo + j] = pack(15 - i, c.length);
  }

  std::fill(std::begin(t.mvd), std::end(t.mvd), kVlcInvalid);
  for (uint32_t peek = 0; peek < 8192; ++peek) {
    if (peek >> 12) continue;  // leading 1: value 0, handled before the lookup
    // Two index ranges keep the table small: peeks from 256 up use their top bits (300 gives slot
    // 4), smaller ones keep all but the last bit (200 gives slot 164). readMvdCode must use the
    // same mapping.
    size_t idx = peek >= 256 ? peek >> 6 : 64 + (peek >> 1);
    for (int v = 1; v <= 32; ++v) {
      const auto& c = m4v::kMvd[32 + v];  // includes the sign bit (0 for positive)
      int magLen = c.length - 1;
      // The sign bit is left out of the match, so both signs share one entry and the reader takes
      // the sign from the stream.
      if ((peek >> (13 - magLen)) == (c.code >> 1)) {
        t.mvd[idx] = pack(v, c.length);
        break;
      }
    }
  }
  return t;
}

int readIntraMcbpc(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  // Nine bits equal to 1 are stuffing and may repeat before the real code. The exhaustion test
  // ends the loop when the data runs out.
  while (showBits(r, 9) == 1) {
    skipBits(r, 9);
    if (exhausted(r)) return -1;
  }
  uint16_t e = vlcTables().mcbpcIntra[showBits(r, 6)];
  if (e == kVlcInvalid) return -1;
  skipBits(r, e >> 11);
  return e & 0x7FF;
}

int readInterMcbpc(M4VDecState& s, bool allowExtended) {
  M4VBitReader& r = s.bits;
  const auto& t = vlcTables().mcbpcInter;
  uint32_t peek = showBits(r, 13);
  uint16_t e = t[peek >> 6];
  int length;
  if (e == kVlcInvalid) return -1;
  if (e & 0x8000) {
    int m = (e >> 11) & 7;
    // The sub-tables start after the 128 first-stage slots. The index is the m bits after the
    // first seven, so m = 2 takes the eighth and ninth peeked bits.
    e = t[128 + (e & 0x7FF) + ((peek >> (6 - m)) & ((1u << m) - 1))];
    if (e == kVlcInvalid) return -1;
    length = (e >> 11) + 7;
  } else {
    length = e >> 11;
  }
  int value = e & 0x7FF;
  // This rejection comes before the skip, so each failure in this function leaves the reader
  // position unchanged.
  if ((value & 7) == kMbInter4vQ && !allowExtended) return -1;
  skipBits(r, length);
  return value;
}

int readCbpy(M4VDecState& s, bool intra) {
  uint16_t e = vlcTables().cbpy[showBits(s.bits, 6)];
  if (e == kVlcInvalid) return -1;
  skipBits(s.bits, e >> 11);
  int v = e & 0x7FF;
  return intra ? 15 - v : v;
}

int readDcSizeLuma(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  uint32_t peek = showBits(r, 11);
  // Rejects the all-zero pattern, for which __builtin_clz below would be undefined.
  if (peek == 0) return -1;
  uint32_t top3 = peek >> 8;
  if (top3 >= 6) { skipBits(r, 2); return 1; }   // 11
  if (top3 >= 4) { skipBits(r, 2); return 2; }   // 10
  if (top3 == 3) { skipBits(r, 3); return 0; }   // 011
  if (top3 == 2) { skipBits(r, 3); return 3; }   // 010
  if (top3 == 1) { skipBits(r, 3); return 4; }   // 001
  // Subtracting 21 discounts the bits above the 11-bit peek. For 00001 followed by anything, zeros
  // is 4, five bits are consumed and the size is 6.
  int zeros = __builtin_clz(peek) - 21;           // 3..10 leading zeros
  skipBits(r, zeros + 1);
  return zeros + 2;
}

int readDcSizeChroma(M4VDecState& s) {
  M4VBitReader& r = s.bits;
  uint32_t peek = showBits(r, 12);
  if (peek == 0) return -1;
  // With a 12-bit peek the correction is 20. Codes 11, 10 and 01 give sizes 0, 1 and 2; from there
  // each further zero adds one, so 001 gives 3.
  int zeros = __builtin_clz(peek) - 20;
  if (zeros == 0) {
    int size = (peek >> 10) == 3 ? 0 : 1;
    skipBits(r, 2);
    return size;
  }
  if (zeros == 1) { skipBits(r, 2); return 2; }
  skipBits(r, zeros + 1);
  return zeros + 1;
}

// The size must be checked for -1 first, since a negative size would reach the shifts. A leading 1
// bit means the value is positive as read; otherwise its complement is negated: with size 3, 101
// is 5 and 010 is -5.
int readDcDifferential(M4VDecState& s, int size) {
  if (size == 0) return 0;
  int v = static_cast<int>(getBits(s.bits, size));
  if (v >> (size - 1)) return v;
  return -(v ^ ((1 << size) - 1));
}

namespace {
// One vector-difference code as a signed magnitude; false when the code has no entry.
bool readMvdCode(M4VBitReader& r, int& v) {
  uint32_t peek = showBits(r, 13);
  if (peek >> 12) {
    skipBits(r, 1);
    v = 0;
    return true;
  }
  size_t idx = peek >= 256 ? peek >> 6 : 64 + (peek >> 1);
  uint16_t e = vlcTables().mvd[idx];
  if (e == kVlcInvalid) return false;
  int length = e >> 11;
  // The sign is the last bit of the code, which the stored length already includes.
  int negative = (peek >> (13 - length)) & 1;
  skipBits(r, length);
  int m = e & 0x7FF;
  v = negative ? -m : m;
  return true;
}
}  // namespace

// A failed read and a true zero both return 0, so only ok tells them apart; it may be null. No
// residual bits are read here.
int readMvdComponent(M4VDecState& s, bool* ok) {
  int v = 0;
  bool good = readMvdCode(s.bits, v);
  if (ok) *ok = good;
  return good ? v : 0;
}

int readMvdPair(M4VDecState& s, int16_t out[2], int fcode) {
  const int rSize = fcode - 1;
  for (int c = 0; c < 2; ++c) {
    int v = 0;
    if (!readMvdCode(s.bits, v)) {
      out[c] = 0;
      if (c == 0) out[1] = 0;
      return -1;
    }
    // A zero difference carries no residual, and neither does fcode 1. With fcode 2, a code of -3
    // and residual 1 give (2 << 1) + 1 + 1 = 6, hence -6. On a bad second code, out[0] keeps its
    // decoded value and out[1] is 0.
    if (v != 0 && rSize > 0) {
      int m = v < 0 ? -v : v;
      int residual = static_cast<int>(getBits(s.bits, rSize));
      m = ((m - 1) << rSize) + residual + 1;
      v = v < 0 ? -m : m;
    }
    out[c] = static_cast<int16_t>(v);
  }
  return 0;
}

}  // namespace m4vdec
