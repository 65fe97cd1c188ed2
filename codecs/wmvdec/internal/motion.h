// Motion vectors of P and B macroblocks: MVDATA, prediction from the neighbours with
// pull-back and hybrid choice, reconstruction in the picture's range, chroma vectors.
#pragma once

#include <cstdint>

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// One MVDATA element.
struct MvData {
  MotionVector differential;  // quarter samples (doubled in half-sample modes)
  bool intra = false;
  bool more = false;  // coefficients follow
};
// Returns 0, or 3 on an invalid code.
int32_t ReadMvData(WMVDecContext* ctx, MvData* out);

int Median3(int a, int b, int c);
// (a + b + c + d - max - min) / 2, truncated toward zero.
int Median4(int a, int b, int c, int d);

// The prediction of luma block n's vector (or, with oneMv, of the macroblock's) from the block
// vectors of `field`: the block above, one diagonal (for a macroblock above-right, above-left
// in the last column; for the blocks of four-vector macroblocks by their place) and the block
// on the left, pulled back, HYBRIDPRED read when `hybrid` allows it, and the differential added
// within the picture's vector range.
MotionVector PredictMv(WMVDecContext* ctx, const MotionVector* field, int mbx, int mby, int n,
                       bool oneMv, MotionVector differential, bool hybrid);
inline MotionVector PredictMv1(WMVDecContext* ctx, const MotionVector* field, int mbx, int mby,
                               MotionVector differential, bool hybrid) {
  return PredictMv(ctx, field, mbx, mby, 0, true, differential, hybrid);
}

// Keeps a block of `size` (16 or 8) at block position (x, y) from lying more than one block
// outside the picture; the fraction is kept.
MotionVector PullBackMv(const WMVDecContext* ctx, int x, int y, MotionVector v, int size);
// The chroma vector of a luma vector (FASTUVMC rounds odd values toward zero).
MotionVector ChromaMv(MotionVector luma, bool fastUvMc);

}  // namespace wmvdec
