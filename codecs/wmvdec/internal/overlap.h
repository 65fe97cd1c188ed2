// Overlap smoothing's share of the decoder: intra blocks of overlapped pictures wait as signed
// values until the picture is decoded, then are smoothed across their edges and put.
#pragma once

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// Forgets the blocks of an earlier picture.
void ResetOverlap(WMVDecContext* ctx);
// Keeps intra block k (0-5) of the current macroblock: `residual` with its pitch in entries.
void KeepOverlapBlock(WMVDecContext* ctx, int k, const int16_t* residual, int residualPitch);
// Smooths the kept blocks of the current picture and puts them into its frame.
void OverlapPicture(WMVDecContext* ctx);

}  // namespace wmvdec
