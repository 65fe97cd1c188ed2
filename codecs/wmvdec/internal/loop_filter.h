// The in-loop filter's share of the decoder.
#pragma once

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// Records the current P macroblock's blocks (intra flags, transform sizes, coded sub-blocks,
// vectors) for the picture's loop filter.
void KeepEdgeInfo(WMVDecContext* ctx);

// Filters the current picture (I, BI or P) once all its macroblocks are decoded.
void LoopFilterPicture(WMVDecContext* ctx);

}  // namespace wmvdec
