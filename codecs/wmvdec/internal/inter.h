// Blocks and motion compensation of P and B macroblocks.
#pragma once

#include <cstdint>

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// The residual slot of block k (one-vector layout: luma 16x16; four-vector: four 8x8), and
// its pitch in entries.
int16_t* ResidualOf(WMVDecContext* ctx, int k, int* pitch);
// Marks the macroblock's inter blocks as unavailable to later intra predictions.
void MarkInterBlocks(WMVDecContext* ctx);
// Decodes the blocks the macroblock header announced into the residual. Returns 0 or 3.
int32_t DecodeInterMbBlocks(WMVDecContext* ctx);

// The vector chroma follows in a four-vector macroblock: the mean of two inter blocks' vectors,
// the median of three, the mean of the middle two of four (zero when chroma is intra).
MotionVector FourMvChromaBasis(const WMVMbState& mb);
// Prediction plus residual of a P macroblock into the current frame.
void MotionCompP(WMVDecContext* ctx);

}  // namespace wmvdec
