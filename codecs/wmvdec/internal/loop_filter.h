// The in-loop filter's share of the decoder.
#pragma once

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// Records the current P macroblock's blocks (intra flags, transform sizes, coded sub-blocks,
// vectors) and its half-edge masks for the picture's loop filter.
void KeepEdgeInfo(WMVDecContext* ctx);

// The in-loop work of the current picture (overlap smoothing of I, BI and P pictures, the loop
// filter of every picture when the sequence has it): set up at the picture's start, run after
// each decoded macroblock row as far as the rows it reaches are decoded, and finished at its
// end, the loop filter only when `filter` (a picture that ended in error keeps its other rows
// unfiltered).
void StartRowWork(WMVDecContext* ctx);
void RowDecoded(WMVDecContext* ctx, int mby);
void FinishRowWork(WMVDecContext* ctx, bool filter);

}  // namespace wmvdec
