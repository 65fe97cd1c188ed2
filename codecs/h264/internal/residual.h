// CAVLC residual blocks: coeff_token, the levels, total_zeros and the runs, with the
// coefficients placed in raster order and dequantised on the way (4x4 and AC blocks) or left as
// levels (the two kinds of DC block, which go through their own transforms first).
#pragma once

#include <cstdint>

#include "codecs/h264/internal/bitreader.h"

namespace h264 {

enum BlockKind : int {
  kBlock4x4 = 0,     // luma 4x4, Intra 16x16 AC or chroma AC
  kBlockLumaDc = 17, // Intra 16x16 luma DC, 16 levels in luma block order
  kBlockChromaDc = 18,
};

// Count bytes of blocks that are not available to a block's nC.
constexpr uint8_t kCountUnavailable = 64;

// nC from the total-coefficient counts of the left and top blocks (64 for one that is not
// available): their rounded mean, the one that is there, or 0.
inline int PredictedCoeffCount(uint8_t left, uint8_t top) {
  const int s = left + top;
  return s < 64 ? (s + 1) >> 1 : s & 31;
}

// Reads one residual_block_cavlc() into `coef` (16 values in raster order; 4 for chroma DC).
// For 4x4 blocks nC comes from *leftCount and *topCount, which both receive the block's
// TotalCoeff; `scan` gives position and class per coded index (the zig-zag table, from its
// second entry for AC blocks with maxNumCoeff 15) and `dq` the quantiser's multipliers. A block
// that will hold two or more values is cleared first (positions 1-15 when dcPresent), so a block
// with one coefficient holds only that one where it was written. For the DC kinds the levels go
// to the positions of `scan` and the rest of the block is zeroed; the counts are only read.
// Result: 3008 when the data are corrupt, 0 when TotalCoeff is 0, otherwise for 4x4 blocks the
// raster position of the highest-frequency coefficient, and 1 for the DC kinds.
struct Dequantiser;
// One entry per kind and length, so that a caller's constant arguments pick it without a call
// in between.
int32_t ReadChromaDcBlock(BitReader& r, int16_t* coef, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                          const Dequantiser& dq);
int32_t ReadLumaDcBlock(BitReader& r, int16_t* coef, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                        const Dequantiser& dq);
int32_t Read4x4Block(BitReader& r, int16_t* coef, int dcPresent, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                     const Dequantiser& dq);
int32_t ReadAcBlock(BitReader& r, int16_t* coef, int dcPresent, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                    const Dequantiser& dq);
inline int32_t ReadResidualBlock(BitReader& r, int16_t* coef, int dcPresent, BlockKind kind, uint8_t* leftCount,
                                 uint8_t* topCount, const uint8_t* scan, int maxNumCoeff, const Dequantiser& dq) {
  if (kind == kBlockChromaDc) return ReadChromaDcBlock(r, coef, leftCount, topCount, scan, dq);
  if (kind == kBlockLumaDc) return ReadLumaDcBlock(r, coef, leftCount, topCount, scan, dq);
  if (maxNumCoeff == 16) return Read4x4Block(r, coef, dcPresent, leftCount, topCount, scan, dq);
  return ReadAcBlock(r, coef, dcPresent, leftCount, topCount, scan, dq);
}

// The code readers inside, for tests: coeff_token as (TotalCoeff << 2) | TrailingOnes (nC -1 for
// chroma DC), total_zeros and run_before; -1 for a code that is not in the tables.
int ReadCoeffToken(BitReader& r, BlockKind kind, int nC);
// coeff_token by leading zeros, from which the tables ReadCoeffToken reads are made.
int ReadCoeffTokenByPrefix(BitReader& r, BlockKind kind, int nC);
int ReadTotalZeros(BitReader& r, BlockKind kind, int totalCoeff);
int ReadRunBefore(BitReader& r, int zerosLeft);
// The same by leading zeros and short reads, from which the tables the two above read are made.
int ReadTotalZerosByPrefix(BitReader& r, BlockKind kind, int totalCoeff);
int ReadRunBeforeByPrefix(BitReader& r, int zerosLeft);

}  // namespace h264
