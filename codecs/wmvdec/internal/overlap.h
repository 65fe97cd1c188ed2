// Overlap smoothing's share of the decoder: intra blocks of overlapped pictures wait as signed
// values until the picture is decoded, then are smoothed across their edges and put.
#pragma once

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// Forgets the blocks of an earlier picture.
void ResetOverlap(WMVDecContext* ctx);
// The place of intra block k (0-5) of the current macroblock in the signed planes, with their
// pitch in entries, for the block's values to be written there; the block then takes part.
int16_t* OverlapBlock(WMVDecContext* ctx, int k, int* pitch);
// Keeps intra block k (0-5) of the current macroblock: `residual` with its pitch in entries.
void KeepOverlapBlock(WMVDecContext* ctx, int k, const int16_t* residual, int residualPitch);
// After macroblock row mby of the current picture: smooths its block rows and puts into the
// frame every block row no later edge reaches (luma rows up to 16 mby + 8, chroma rows up to
// 8 mby).
void OverlapRowDecoded(WMVDecContext* ctx, int mby);
// At the picture's end (also after an error): the rows not yet smoothed, the last rows put,
// and the blocks forgotten.
void OverlapFinish(WMVDecContext* ctx);

}  // namespace wmvdec
