// Vectors of B macroblocks: the per-direction prediction and the direct vectors.
#pragma once

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// The vector of macroblock (mbx, mby) from the same direction's vectors `field` (one a
// macroblock): the median of the macroblocks above, above-right (above-left in the last
// column) and on the left (the left one alone in the top row), pulled back within half a
// macroblock of the picture, plus the differential within the vector range.
MotionVector PredictBMv(const WMVDecContext* ctx, const MotionVector* field, int mbx, int mby,
                        MotionVector differential);

// The direct vectors of macroblock (mbx, mby): the anchor's co-located vector scaled by the
// picture's fraction toward the forward and the backward anchor (in half samples when the
// picture is), kept within a macroblock of the picture.
void DirectMv(const WMVDecContext* ctx, MotionVector colocated, int mbx, int mby,
              MotionVector* forward, MotionVector* backward);

}  // namespace wmvdec
