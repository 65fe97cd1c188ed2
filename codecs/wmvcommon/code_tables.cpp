#include "codecs/wmvcommon/code_tables.h"

namespace wmv {

const CodeEntry* FindCode(std::span<const CodeEntry> table, int value) {
  for (const CodeEntry& e : table)
    if (e.value == value) return &e;
  return nullptr;
}

const CodeEntry kImodeCodes[7] = {
    {0b10, 2, kImodeNorm2},    {0b11, 2, kImodeNorm6},  {0b010, 3, kImodeRowskip},
    {0b011, 3, kImodeColskip}, {0b001, 3, kImodeDiff2}, {0b0001, 4, kImodeDiff6},
    {0b0000, 4, kImodeRaw},
};

const CodeEntry kNorm2Codes[4] = {
    {0b0, 1, 0b00},
    {0b100, 3, 0b10},
    {0b101, 3, 0b01},
    {0b11, 2, 0b11},
};

const CodeEntry kMvRangeCodes[4] = {
    {0b0, 1, 0},
    {0b10, 2, 1},
    {0b110, 3, 2},
    {0b111, 3, 3},
};

const CodeEntry kTransAcFrmCodes[3] = {
    {0b0, 1, 0},
    {0b10, 2, 1},
    {0b11, 2, 2},
};

const CodeEntry kMvModeLowRate[5] = {
    {0b1, 1, kMvMode1Mv},
    {0b01, 2, kMvModeMixed},
    {0b001, 3, kMvMode1MvHalfPel},
    {0b0001, 4, kMvModeIntensity},
    {0b0000, 4, kMvMode1MvHalfPelBilinear},
};
const CodeEntry kMvModeHighRate[5] = {
    {0b1, 1, kMvMode1MvHalfPelBilinear}, {0b01, 2, kMvMode1Mv},     {0b001, 3, kMvMode1MvHalfPel},
    {0b0001, 4, kMvModeIntensity},       {0b0000, 4, kMvModeMixed},
};
const CodeEntry kMvMode2LowRate[4] = {
    {0b1, 1, kMvMode1Mv},
    {0b01, 2, kMvModeMixed},
    {0b001, 3, kMvMode1MvHalfPel},
    {0b000, 3, kMvMode1MvHalfPelBilinear},
};
const CodeEntry kMvMode2HighRate[4] = {
    {0b1, 1, kMvMode1MvHalfPelBilinear},
    {0b01, 2, kMvMode1Mv},
    {0b001, 3, kMvMode1MvHalfPel},
    {0b000, 3, kMvModeMixed},
};

std::span<const CodeEntry> MvModeTable(int pquant, bool second) {
  if (pquant <= 12) return second ? std::span<const CodeEntry>(kMvMode2LowRate) : kMvModeLowRate;
  return second ? std::span<const CodeEntry>(kMvMode2HighRate) : kMvModeHighRate;
}

const char* MvModeName(int mode) {
  switch (mode) {
    case kMvModeMixed:
      return "MIXED";
    case kMvMode1Mv:
      return "1MV";
    case kMvMode1MvHalfPel:
      return "HPEL";
    case kMvMode1MvHalfPelBilinear:
      return "HPELBI";
    default:
      return "IC";
  }
}

const Fraction kBFractions[21] = {
    {1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {1, 6}, {5, 6},
    {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {1, 8}, {3, 8}, {5, 8}, {7, 8},
};

// Seven 3-bit codes, then 1110000 upward for the rest, the reserved code and BI.
const CodeEntry kBFractionCodes[23] = {
    {0b000, 3, 0},
    {0b001, 3, 1},
    {0b010, 3, 2},
    {0b011, 3, 3},
    {0b100, 3, 4},
    {0b101, 3, 5},
    {0b110, 3, 6},
    {0b1110000, 7, 7},
    {0b1110001, 7, 8},
    {0b1110010, 7, 9},
    {0b1110011, 7, 10},
    {0b1110100, 7, 11},
    {0b1110101, 7, 12},
    {0b1110110, 7, 13},
    {0b1110111, 7, 14},
    {0b1111000, 7, 15},
    {0b1111001, 7, 16},
    {0b1111010, 7, 17},
    {0b1111011, 7, 18},
    {0b1111100, 7, 19},
    {0b1111101, 7, 20},
    {0b1111110, 7, kBFractionReserved},
    {0b1111111, 7, kBFractionBi},
};

int BFractionScale(int denominator) {
  if (denominator <= 0) return 0;
  return (256 + denominator / 2) / denominator;
}

int ImplicitPquant(int pqindex) {
  if (pqindex <= 0 || pqindex > 31) return 0;
  if (pqindex <= 8) return pqindex;
  if (pqindex <= 28) return pqindex - 3;
  return pqindex == 29 ? 27 : pqindex == 30 ? 29 : 31;
}

int DcStepSize(int quantizer) {
  if (quantizer < 3) return 2 * quantizer;
  if (quantizer < 5) return 8;
  return quantizer / 2 + 6;
}

}  // namespace wmv
