// Lookup tables for the variable-length codes, and the readers of the macroblock-layer
// syntax elements built on them.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/mpeg4dec/internal/state.h"

namespace m4vdec {

// Coefficient table of the reversible codes: 16-bit entries, a first stage indexed by the
// next `firstBits` bits and sub-tables behind link entries.
//  < 0x8000: event; bits 0-4 level, 5-11 last x 64 + run, 12-14 n: the code is n + lenBase
//            bits long in the first stage, n + subLenBase in a sub-table (sign bit follows)
//  0x8000..0xBFFF: link; bits 0-10 sub-table index past the first stage, 11-13 its width
//  0xC000: escape;  0xFFFF: no such code
struct CoefTable {
  std::vector<uint16_t> entries;
  int firstBits;
  int lenBase;
  int subLenBase;
};

inline constexpr uint16_t kVlcEscape = 0xC000;
inline constexpr uint16_t kVlcInvalid = 0xFFFF;

// One-lookup form of the non-reversible coefficient tables, for the block decoder: a first
// stage indexed by the next 10 bits, then 2-bit sub-tables for the few longer codes.
//  level != 0: event; bits 0-4 level, 8-15 run + 128 x last, 16-19 code length with the
//              sign bit (a last event moves the position past any valid one, so a single
//              test finds both the end of the block and an overrun)
//  level 0: 0 no such code; bit 7 set: escape (7 bits); else link: bits 8-15 sub-table
//           index past the first stage, 16-19 its width
struct FastCoefTable {
  static constexpr int kFirstBits = 10;
  uint32_t entries[(1 << kFirstBits) + 64];
};
inline constexpr uint32_t kFastEscape = (7 << 16) | 0x80;
inline constexpr int fastLevel(uint32_t e) { return static_cast<int>(e & 31); }
inline constexpr int fastLastRun(uint32_t e) { return static_cast<int>((e >> 8) & 255); }
inline constexpr int fastLength(uint32_t e) { return static_cast<int>(e >> 16); }

struct VlcTables {
  CoefTable rvlcIntra;
  CoefTable rvlcInter;
  // MPEG-4 intra coefficients; MPEG-4 inter coefficients (= H.263 coefficients); H.263
  // advanced intra coefficients.
  FastCoefTable fastIntra, fastInter, fastAdvIntra;
  // Macroblock layer: bits 11-15 code length, low bits the value; 0xFFFF (negative) invalid.
  uint16_t mcbpcIntra[64];
  std::vector<uint16_t> mcbpcInter;  // 128 first-stage entries, then sub-tables
  uint16_t cbpy[64];
  uint16_t mvd[192];
};

VlcTables buildVlcTables();
// Built on first use; inline, so the hot paths pay a flag test rather than a call.
inline const VlcTables& vlcTables() {
  static const VlcTables tables = buildVlcTables();
  return tables;
}

// Looks up the next event of `t` in a 16-bit peek; returns the entry (escape, invalid or
// event) and the code length without the sign bit.
inline uint16_t lookupCoef(const CoefTable& t, uint32_t peek16, int& length) {
  uint16_t e = t.entries[peek16 >> (16 - t.firstBits)];
  if (e < 0x8000) {
    length = ((e >> 12) & 7) + t.lenBase;
    return e;
  }
  if (e < 0xC000) {
    int m = (e >> 11) & 7;
    uint32_t idx = (peek16 >> (16 - t.firstBits - m)) & ((1u << m) - 1);
    e = t.entries[(1u << t.firstBits) + (e & 0x7FF) + idx];
    if (e < 0x8000) length = ((e >> 12) & 7) + t.subLenBase;
    return e;
  }
  return e;
}

// The event of `t` in a 16-bit peek (codes and sign fit in 13 bits): an event entry,
// kFastEscape, or 0 for no such code.
inline uint32_t lookupFastCoef(const FastCoefTable& t, uint32_t peek16) {
  constexpr int kFirst = FastCoefTable::kFirstBits;
  uint32_t e = t.entries[peek16 >> (16 - kFirst)];
  if (__builtin_expect((e & 0x9F) == 0 && e != 0, 0)) {
    const int m = fastLength(e);
    e = t.entries[(1u << kFirst) + fastLastRun(e) + ((peek16 >> (16 - kFirst - m)) & ((1u << m) - 1))];
  }
  return e;
}

// Syntax-element readers; -1 for a code without entry.
int readIntraMcbpc(M4VDecState& s);
int readInterMcbpc(M4VDecState& s, bool allowExtended);
int readCbpy(M4VDecState& s, bool intra);
int readDcSizeLuma(M4VDecState& s);
int readDcSizeChroma(M4VDecState& s);
int readDcDifferential(M4VDecState& s, int size);
// One H.263 vector difference without residual: -32..32; 0 for an undecodable code, with
// `ok` cleared.
int readMvdComponent(M4VDecState& s, bool* ok = nullptr);
// Both components with residual bits for `fcode`; -1 on a bad code (components zeroed).
int readMvdPair(M4VDecState& s, int16_t out[2], int fcode);

}  // namespace m4vdec
