// Blocks and motion compensation of P and B macroblocks.
#pragma once

#include <cstdint>

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// The residual slot of block k (one-vector layout: luma 16x16; four-vector: four 8x8), and
// its pitch in entries.
int16_t* ResidualOf(WMVDecContext* ctx, int k, int* pitch);
// What motion compensation adds: the luma residual of a one-vector macroblock (its blocks
// without levels cleared), or block k's; null when none of those blocks has levels.
const int16_t* LumaResidual(WMVDecContext* ctx);
const int16_t* InterResidual(WMVDecContext* ctx, int k);
// Marks the macroblock's inter blocks as unavailable to later intra predictions.
void MarkInterBlocks(WMVDecContext* ctx);
// TTMB: the transform type of the macroblock's first coded inter block, with the halves it
// codes, and whether the later blocks send their own (TTBLK). Returns 0 or 3.
int32_t ReadMbTransform(WMVDecContext* ctx);
// Decodes the blocks the macroblock header announced into the residual. Returns 0 or 3.
int32_t DecodeInterMbBlocks(WMVDecContext* ctx);

// The vector chroma follows in a four-vector macroblock: the mean of two inter blocks' vectors,
// the median of three, the mean of the middle two of four (zero when chroma is intra).
MotionVector FourMvChromaBasis(const WMVMbState& mb);
// Prediction plus residual of a P macroblock into the current frame.
void MotionCompP(WMVDecContext* ctx);
// Prediction plus residual of a B macroblock (both directions averaged for types 1 and 2).
void MotionCompB(WMVDecContext* ctx);

// One size x size block at sample (x, y) of a plane, predicted from `ref` at vector v, plus
// the residual (`size` entries a row).
void PredictBlock(const uint8_t* ref, uint8_t* dst, int pitch, int x, int y, MotionVector v,
                  const int16_t* residual, int size, bool bicubic, int rnd);

// The macroblock record and predictors at the start of a P or B picture, and the fields each
// macroblock starts from (the picture's quantiser and transform type, no vectors).
void StartInterPicture(WMVDecContext* ctx);
void StartInterMacroblock(WMVDecContext* ctx);

// The macroblock's quantiser fields for quantiser q; 3 outside 1..31.
int32_t UseQuantiser(WMVDecContext* ctx, int q, int doubleQuant);
// MQUANT and the alternative quantiser of VOPDQUANT. Returns 0 or 3.
int32_t ReadMbQuant(WMVDecContext* ctx);
// The macroblock's bit of plane `which` (0 skip, 1 4MV, 2 direct), read here when sent raw.
int PlaneBit(WMVDecContext* ctx, int which, int index);

}  // namespace wmvdec
