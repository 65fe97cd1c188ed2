// Code tables and scans of the block layer: coded-block patterns of intra macroblocks, DC
// differentials, the eight AC coding sets, and the orders in which blocks are scanned. Codes
// are right-aligned as in code_tables.h. Block positions are raster indices of an 8x8 block
// (row x 8 + column, rows top to bottom).
#pragma once

#include <cstdint>
#include <span>

#include "codecs/wmvcommon/code_tables.h"

namespace wmv {

// Norm-6 and Diff-6 tiles: value bit i is the tile's i-th flag in raster order (2 wide and 3
// tall, or 3 wide and 2 tall).
extern const CodeEntry kNorm6Codes[64];

// SUBBLKPAT of 4x4-transformed blocks by quantiser class (PQUANT up to 4, 5 to 12, 13 and
// above): value bit 3 the top-left 4x4 block coded, bit 2 top-right, bit 1 bottom-left, bit 0
// bottom-right.
extern const CodeEntry kSubblockPatternCodes[3][15];
inline int TransformTableClass(int pquant) {
  return pquant <= 4 ? 0 : pquant <= 12 ? 1 : 2;
}

// Transform types sent per macroblock (TTMB) and per block (TTBLK), by quantiser class as
// SUBBLKPAT. Value: bits 3-2 the transform type (wmv::TransformType), bits 1-0 the coded halves
// of an 8x4 or 4x8 block (3 both, 2 the top or left one only, 1 the bottom or right one only;
// 0 for 8x8 and 4x4), and in TTMB bit 4 set when the type holds for every block of the
// macroblock (clear: the blocks after the first send TTBLK).
inline constexpr int kTtmbWholeMacroblock = 16;
inline constexpr int TransformCodeValue(int type, int halves) { return type << 2 | halves; }
extern const CodeEntry kTtmbCodes[3][16];
extern const CodeEntry kTtblkCodes[3][8];

// CBPCY of I-picture macroblocks: value bit 5 is the top-left luma block, bit 4 top-right,
// bit 3 bottom-left, bit 2 bottom-right, bit 1 Cb, bit 0 Cr. The luma bits are sent as
// differences from their prediction.
extern const CodeEntry kIntraCbpcyCodes[64];

// CBPCY of P-picture macroblocks by CBPTAB (0..3), value as for I pictures but sent as it is.
extern const CodeEntry kInterCbpcyCodes[4][64];

// MVDATA by MVTAB (0..3). Value 1..36 for a macroblock without coefficients, 37..73 for one
// with; less that offset: 0 zero vector (only with coefficients: a macroblock without either is
// skipped), 1..34 the (horizontal, vertical) size classes (value % 6, value / 6), 35 escape,
// 36 intra.
inline constexpr int kMvDataWithCoefficients = 37;
inline constexpr int kMvDataZero = 0;
inline constexpr int kMvDataEscape = 35;
inline constexpr int kMvDataIntra = 36;
extern const CodeEntry kMvDataCodes[4][73];

// DC differentials by TRANSDCTAB (0, 1) and plane (0 luma, 1 chroma): value = magnitude 0..118;
// kDcEscape is followed by the magnitude in a fixed-length field.
inline constexpr int kDcEscape = 119;
extern const CodeEntry kDcDifferentialCodes[2][2][120];

// One code of an AC coding set: a run of zeros, a level magnitude and whether the coefficient
// is the block's last. Each set ends with its escape code (run, level and last 0).
struct RunLevelCode {
  uint32_t code;
  uint8_t length;
  uint8_t run;
  uint8_t level;
  uint8_t last;
};

enum AcCodingSet : int {
  kAcSetHighMotionIntra = 0,
  kAcSetHighMotionInter = 1,
  kAcSetLowMotionIntra = 2,
  kAcSetLowMotionInter = 3,
  kAcSetMidRateIntra = 4,
  kAcSetMidRateInter = 5,
  kAcSetHighRateIntra = 6,
  kAcSetHighRateInter = 7,
};
inline constexpr int kAcCodingSetCount = 8;

// The codes of each set, escape last.
extern const std::span<const RunLevelCode> kAcCodeSets[kAcCodingSetCount];
// The codes of one set (0..7), escape last.
std::span<const RunLevelCode> AcCodes(int set);
// The escape code of a set.
const RunLevelCode& AcEscape(int set);
// The entry coding (run, level, last) directly, or null.
const RunLevelCode* FindRunLevel(int set, int run, int level, bool last);
// The escape modes' offsets: the largest level coded for a run (DeltaLevel), and the largest
// run coded for a level (DeltaRun); -1 where the set codes none.
int DeltaLevel(int set, int run, bool last);
int DeltaRun(int set, int level, bool last);

// The coding sets of an I picture: TRANSACFRM2 gives the luma set, TRANSACFRM the chroma one
// (0, 1, 2 as sent; 0 depends on PQINDEX).
int IntraLumaAcSet(int transacfrm2, int pqindex);
int IntraChromaAcSet(int transacfrm, int pqindex);

// Scans: position k of the order gives the raster index of the k-th coefficient.
extern const uint8_t kScanInter8x8[64];
extern const uint8_t kScanIntraNormal[64];
extern const uint8_t kScanIntraFromAbove[64];  // AC prediction from the block above
extern const uint8_t kScanIntraFromLeft[64];   // AC prediction from the block on the left
// Sub-block scans of inter blocks (first sub-block; the others are offset within the block:
// the bottom 8x4 half by 32, the right 4x8 half by 4, the 4x4 quarters by 4, 32 and 36).
extern const uint8_t kScan8x4[32];
extern const uint8_t kScan4x8[32];
extern const uint8_t kScan4x4[16];

}  // namespace wmv
