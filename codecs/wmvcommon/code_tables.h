// Code tables of the Simple and Main profile syntax as plain (code, length, value) lists:
// the writer sends from them, the decoder packs its lookups from them. Codes are right-aligned:
// the first bit sent is bit (length - 1) of `code`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wmv {

struct CodeEntry {
  uint32_t code;
  uint8_t length;
  int16_t value;
};

// The entry for `value`, or null when the table has none.
const CodeEntry* FindCode(std::span<const CodeEntry> table, int value);

// Bitplane coding modes, in the order the picture layer keeps them.
enum BitplaneMode : int16_t {
  kImodeRaw = 0,
  kImodeNorm2 = 1,
  kImodeDiff2 = 2,
  kImodeNorm6 = 3,
  kImodeDiff6 = 4,
  kImodeRowskip = 5,
  kImodeColskip = 6,
};
extern const CodeEntry kImodeCodes[7];

// Norm-2 and Diff-2 pairs; value = first bit x 2 + second bit.
extern const CodeEntry kNorm2Codes[4];

// MVRANGE (extended motion vectors), value 0..3.
extern const CodeEntry kMvRangeCodes[4];

// TRANSACFRM and TRANSACFRM2, value 0..2.
extern const CodeEntry kTransAcFrmCodes[3];

// Motion vector modes of P pictures, numbered as the picture layer keeps them; the intensity
// compensation entry of MVMODE is followed by MVMODE2 (which has no such entry).
enum MvMode : int16_t {
  kMvModeMixed = 0,
  kMvMode1Mv = 1,
  kMvMode1MvHalfPel = 2,
  kMvMode1MvHalfPelBilinear = 3,
  kMvModeIntensity = 4,
};
// MVMODE, first for PQUANT 12 or less, then for PQUANT above 12.
extern const CodeEntry kMvModeLowRate[5];
extern const CodeEntry kMvModeHighRate[5];
extern const CodeEntry kMvMode2LowRate[4];
extern const CodeEntry kMvMode2HighRate[4];
std::span<const CodeEntry> MvModeTable(int pquant, bool second);
// The mode's name in header traces: MIXED, 1MV, HPEL, HPELBI, IC.
const char* MvModeName(int mode);

// BFRACTION: value = index into kBFractions, 21 for the reserved code and 22 for a BI picture.
inline constexpr int kBFractionReserved = 21;
inline constexpr int kBFractionBi = 22;
struct Fraction {
  int numerator;
  int denominator;
};
extern const Fraction kBFractions[21];
extern const CodeEntry kBFractionCodes[23];
// The fraction scaled to 256ths as the direct-mode scaling uses it: 256 / denominator rounded
// to nearest (43 for sixths, 37 for sevenths).
int BFractionScale(int denominator);

// PQUANT of a PQINDEX 1..31 when QUANTIZER is 0 (implicit); 0 for index 0.
int ImplicitPquant(int pqindex);
// The DC step size of a quantiser 1..31.
int DcStepSize(int quantizer);

}  // namespace wmv
