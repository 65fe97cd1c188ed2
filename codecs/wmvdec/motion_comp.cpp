// Motion compensation of P macroblocks: the kernel of the vector's phases over the pulled-back
// position, the residual added; intra blocks put with their mid-grey offset.
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/overlap.h"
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

namespace {

// Intra blocks first to last-1, their residual at `residual` (pitch in entries): put now, or
// kept for overlap smoothing.
void PutIntraBlocks(WMVDecContext* ctx, int first, int last, const int16_t* residual,
                    int residualPitch, int pitch) {
  const WMVMbState& mb = ctx->mb;
  if (!ctx->pic.overlapOn) {
    if (last - first == 4)
      PutIntra(mb.blocks[first], pitch, residual, 16, false);
    else
      for (int k = first; k < last; ++k) PutIntra(mb.blocks[k], pitch, residual + 64 * (k - first), 8, false);
    return;
  }
  for (int k = first; k < last; ++k) {
    // One-vector luma: 8x8 quarters of a 16-wide residual; otherwise 8x8 blocks one after another.
    const int16_t* block = residualPitch == 16 ? residual + 8 * (k & 1) + 128 * (k >> 1)
                                               : residual + 64 * (k - first);
    KeepOverlapBlock(ctx, k, block, residualPitch);
  }
}

}  // namespace

MotionVector FourMvChromaBasis(const WMVMbState& mb) {
  MotionVector inter[4];
  int count = 0;
  for (int k = 0; k < 4; ++k)
    if (!mb.intra[k]) inter[count++] = mb.mv[k];
  auto pick = [&](int16_t MotionVector::*c) {
    if (count == 2) return (inter[0].*c + inter[1].*c) / 2;
    if (count == 3) return Median3(inter[0].*c, inter[1].*c, inter[2].*c);
    if (count == 4) return Median4(inter[0].*c, inter[1].*c, inter[2].*c, inter[3].*c);
    return 0;  // chroma is intra
  };
  return {int16_t(pick(&MotionVector::x)), int16_t(pick(&MotionVector::y))};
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
      PutIntraBlocks(ctx, 0, 4, ctx->residual, 16, pitch);
    } else {
      const MotionVector v = PullBackMv(ctx, mb.x, mb.y, mb.mv[0], 16);
      PredictBlock(ref->y, mb.blocks[0], pitch, 16 * mb.x, 16 * mb.y, v, LumaResidual(ctx), 16,
                   bicubic, rnd);
      basis = mb.mv[0];
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      int residualPitch;
      const int16_t* residual = ResidualOf(ctx, k, &residualPitch);
      if (mb.intra[k]) {
        PutIntraBlocks(ctx, k, k + 1, residual, 8, pitch);
        continue;
      }
      const MotionVector v = PullBackMv(ctx, mb.x, mb.y, mb.mv[k], 16);
      PredictBlock(ref->y, mb.blocks[k], pitch, 16 * mb.x + 8 * (k & 1), 16 * mb.y + 8 * (k >> 1),
                   v, InterResidual(ctx, k), 8, bicubic, rnd);
    }
    if (!mb.intra[4]) basis = FourMvChromaBasis(mb);
  }
  MotionVector colocated{};
  if (mb.intra[4]) {
    PutIntraBlocks(ctx, 4, 6, ctx->residual + 256, 8, chromaPitch);
  } else {
    colocated = PullBackMv(ctx, mb.x, mb.y, basis, 8);
    // One vector: chroma from the luma vector after its pull-back.
    const MotionVector luma = mb.fourMv ? basis : PullBackMv(ctx, mb.x, mb.y, basis, 16);
    const MotionVector c = PullBackMv(ctx, mb.x, mb.y, ChromaMv(luma, ctx->seq.fastUvMc), 8);
    PredictBlock(ref->cb, mb.blocks[4], chromaPitch, 8 * mb.x, 8 * mb.y, c, InterResidual(ctx, 4),
                 8, false, rnd);
    PredictBlock(ref->cr, mb.blocks[5], chromaPitch, 8 * mb.x, 8 * mb.y, c, InterResidual(ctx, 5),
                 8, false, rnd);
  }
  if (ctx->seq.maxBFrames > 0) ctx->colocated[mb.y * ctx->mbWide + mb.x] = colocated;
}

}  // namespace wmvdec
