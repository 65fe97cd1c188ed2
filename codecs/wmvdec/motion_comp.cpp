// Motion compensation of P macroblocks: the kernel of the vector's phases over the pulled-back
// position, the residual added; intra blocks put with their mid-grey offset.
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/prediction.h"

namespace wmvdec {
namespace {

// One size x size block at sample (x, y) of a plane, predicted from `ref` at vector v.
void PredictBlock(const uint8_t* ref, uint8_t* dst, int pitch, int x, int y, MotionVector v,
                  const int16_t* residual, int size, bool bicubic, int rnd) {
  const int px = v.x & 3, py = v.y & 3;
  const int row = px + 4 * py + 16 * bicubic;
  const int shift = bicubic ? kBicubicShift[px + 4 * py] : 4;
  const uint8_t* from = ref + (y + (v.y >> 2)) * pitch + x + (v.x >> 2);
  PredictionKernelTable().single[KernelSlot(px, py, bicubic)](
      from, dst, pitch, residual, size, rnd, shift, InterpolationTaps(row));
}

}  // namespace

void MotionCompP(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  const WMVFrame* ref = ctx->forward;
  const int pitch = ctx->codedWidth + 2 * kLumaBorder, chromaPitch = pitch / 2;
  const int rnd = ctx->rounding;
  const bool intra = mb.intra[0];
  MotionVector colocated{};
  if (intra) {
    PutIntra(mb.blocks[0], pitch, ctx->residual, 16, false);
  } else {
    const MotionVector v = PullBackMv(ctx, mb.x, mb.y, mb.mv[0], 16);
    PredictBlock(ref->y, mb.blocks[0], pitch, 16 * mb.x, 16 * mb.y, v, ctx->residual, 16,
                 ctx->pic.bicubic, rnd);
    colocated = PullBackMv(ctx, mb.x, mb.y, mb.mv[0], 8);
    const MotionVector c = PullBackMv(ctx, mb.x, mb.y, ChromaMv(v, ctx->seq.fastUvMc), 8);
    PredictBlock(ref->cb, mb.blocks[4], chromaPitch, 8 * mb.x, 8 * mb.y, c, ctx->residual + 256,
                 8, false, rnd);
    PredictBlock(ref->cr, mb.blocks[5], chromaPitch, 8 * mb.x, 8 * mb.y, c, ctx->residual + 320,
                 8, false, rnd);
  }
  if (intra) {
    PutIntra(mb.blocks[4], chromaPitch, ctx->residual + 256, 8, false);
    PutIntra(mb.blocks[5], chromaPitch, ctx->residual + 320, 8, false);
  }
  if (ctx->seq.maxBFrames > 0) ctx->colocated[mb.y * ctx->mbWide + mb.x] = colocated;
}

}  // namespace wmvdec
