// Motion compensation of P macroblocks: the kernel of the vector's phases over the pulled-back
// position, the residual added; intra blocks put with their mid-grey offset.
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/prediction.h"

namespace wmvdec {

void PredictBlock(const uint8_t* ref, uint8_t* dst, int pitch, int x, int y, MotionVector v,
                  const int16_t* residual, int size, bool bicubic, int rnd) {
  const int px = v.x & 3, py = v.y & 3;
  const int row = px + 4 * py + 16 * bicubic;
  const int shift = bicubic ? kBicubicShift[px + 4 * py] : 4;
  const uint8_t* from = ref + (y + (v.y >> 2)) * pitch + x + (v.x >> 2);
  PredictionKernelTable().single[KernelSlot(px, py, bicubic)](
      from, dst, pitch, residual, size, rnd, shift, InterpolationTaps(row));
}

void MotionCompP(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  const WMVFrame* ref = ctx->forward;
  const int pitch = ctx->codedWidth + 2 * kLumaBorder, chromaPitch = pitch / 2;
  const int rnd = ctx->rounding;
  const bool bicubic = ctx->pic.bicubic;
  // The vector chroma follows, as decoded: the macroblock's, or for four vectors the mean,
  // median or middle mean of the inter blocks' vectors.
  MotionVector basis{};
  if (!mb.fourMv) {
    if (mb.intra[0]) {
      PutIntra(mb.blocks[0], pitch, ctx->residual, 16, false);
    } else {
      const MotionVector v = PullBackMv(ctx, mb.x, mb.y, mb.mv[0], 16);
      PredictBlock(ref->y, mb.blocks[0], pitch, 16 * mb.x, 16 * mb.y, v, ctx->residual, 16,
                   bicubic, rnd);
      basis = mb.mv[0];
    }
  } else {
    MotionVector inter[4];
    int count = 0;
    for (int k = 0; k < 4; ++k) {
      int residualPitch;
      const int16_t* residual = ResidualOf(ctx, k, &residualPitch);
      if (mb.intra[k]) {
        PutIntra(mb.blocks[k], pitch, residual, 8, false);
        continue;
      }
      inter[count++] = mb.mv[k];
      const MotionVector v = PullBackMv(ctx, mb.x, mb.y, mb.mv[k], 16);
      PredictBlock(ref->y, mb.blocks[k], pitch, 16 * mb.x + 8 * (k & 1), 16 * mb.y + 8 * (k >> 1),
                   v, residual, 8, bicubic, rnd);
    }
    auto pick = [&](int16_t MotionVector::*c) {
      if (count == 2) return (inter[0].*c + inter[1].*c) / 2;
      if (count == 3) return Median3(inter[0].*c, inter[1].*c, inter[2].*c);
      return Median4(inter[0].*c, inter[1].*c, inter[2].*c, inter[3].*c);
    };
    if (!mb.intra[4]) basis = {int16_t(pick(&MotionVector::x)), int16_t(pick(&MotionVector::y))};
  }
  MotionVector colocated{};
  if (mb.intra[4]) {
    PutIntra(mb.blocks[4], chromaPitch, ctx->residual + 256, 8, false);
    PutIntra(mb.blocks[5], chromaPitch, ctx->residual + 320, 8, false);
  } else {
    colocated = PullBackMv(ctx, mb.x, mb.y, basis, 8);
    // One vector: chroma from the luma vector after its pull-back.
    const MotionVector luma = mb.fourMv ? basis : PullBackMv(ctx, mb.x, mb.y, basis, 16);
    const MotionVector c = PullBackMv(ctx, mb.x, mb.y, ChromaMv(luma, ctx->seq.fastUvMc), 8);
    PredictBlock(ref->cb, mb.blocks[4], chromaPitch, 8 * mb.x, 8 * mb.y, c, ctx->residual + 256,
                 8, false, rnd);
    PredictBlock(ref->cr, mb.blocks[5], chromaPitch, 8 * mb.x, 8 * mb.y, c, ctx->residual + 320,
                 8, false, rnd);
  }
  if (ctx->seq.maxBFrames > 0) ctx->colocated[mb.y * ctx->mbWide + mb.x] = colocated;
}

}  // namespace wmvdec
