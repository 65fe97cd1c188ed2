// Intra blocks of I pictures: the levels the writer chooses for a block of pixels and the
// pixels a decoder rebuilds from them (quantisation, DC and AC prediction from the block above
// or on the left, inverse transform). The code tables that turn levels into bits are apart.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/wmvcommon/code_tables.h"

namespace wmvwrite {

struct Quantiser {
  int pquant = 1;  // 1..31
  int halfqp = 0;
  bool uniform = true;
  int DcStep() const { return wmv::DcStepSize(pquant); }
  int Doubled() const { return 2 * pquant + halfqp; }
  int NonUniform() const { return uniform ? 0 : pquant; }
};

// The coefficient an AC level stands for: sign(L) x (|L| x (2 PQUANT + HALFQP) + N), N being
// PQUANT under the non-uniform quantiser and 0 under the uniform one.
int DequantizeAc(int level, const Quantiser& q);
// The level nearest to a coefficient (the non-uniform quantiser's dead zone included).
int QuantizeAc(double coefficient, const Quantiser& q);

// Coefficients (8x8 raster, vertical frequency by row) whose inverse transform gives back the
// block, up to rounding: the transform's basis scaled to its integer gains.
void ForwardTransform8x8(const int16_t in[64], double out[64]);
// The same for one sub-block of a smaller transform (type and index as the inverse takes
// them): only the sub-block's part of `out` is written.
void ForwardTransformPart(const int16_t in[64], int type, int subBlock, double out[64]);

enum PredictionDirection { kFromAbove = 0, kFromLeft = 1 };

// The DC levels and the first row and column of levels of every block of one plane, as the
// blocks below and to the right predict from them. Blocks outside the plane (or not yet coded)
// count as holding the default DC and no AC.
class IntraPredictors {
 public:
  IntraPredictors(int blocksWide, int blocksHigh, int defaultDc);
  struct Block {
    int dc;
    int16_t row[8];     // levels at raster 0..7 (row[0] unused)
    int16_t column[8];  // levels at raster 0, 8, ..., 56 (column[0] unused)
  };
  // The DC predictor of block (x, y) and where it comes from.
  int PredictDc(int x, int y, PredictionDirection* direction) const;
  const Block& At(int x, int y) const;
  void Store(int x, int y, const int16_t levels[64]);

 private:
  int wide_, high_;
  Block outside_;
  std::vector<Block> blocks_;
};

// One intra block of an I picture as the writer sends it.
struct IntraBlock {
  int dcDifferential = 0;
  PredictionDirection direction = kFromAbove;
  int16_t levels[64] = {};  // what the decoder ends with (raster), DC at 0
  int16_t sent[64] = {};    // what is sent: AC levels less their prediction, DC left at 0
  bool acCoded = false;     // an AC level is sent (the block's coded-block-pattern bit)
  uint8_t pixels[64] = {};  // the reconstruction
  int16_t values[64] = {};  // overlapped pictures: the inverse transform's output, less 128
};

// Codes the 8x8 block at (x, y) of a plane: transform, quantise, predict (AC too when acpred),
// rebuild, and store the block's levels in `predictors`. Overlapped pictures code the samples
// less 128.
IntraBlock CodeIntraBlock(const uint8_t* src, int stride, const Quantiser& q, bool acpred,
                          IntraPredictors& predictors, int x, int y, bool overlap = false);
// The inverse transform of a block's final levels, unsaturated.
void IntraBlockValues(const int16_t levels[64], const Quantiser& q, int16_t values[64]);

// The pixels of an I-picture intra block from its final levels (no overlap smoothing).
void ReconstructIntraBlock(const int16_t levels[64], const Quantiser& q, uint8_t pixels[64]);

// The DC predictor of I pictures where no neighbour is present: the mid-grey level.
inline int DefaultDcPredictor(const Quantiser& q, bool overlap) {
  return overlap ? 0 : (1024 + q.DcStep() / 2) / q.DcStep();
}

}  // namespace wmvwrite
