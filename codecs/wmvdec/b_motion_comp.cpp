// Motion compensation of B macroblocks: one direction with the single-prediction kernels, or
// both, the forward prediction into the temporary block and the backward one averaged with it.
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/prediction.h"

namespace wmvdec {
namespace {

struct KernelChoice {
  int slot, shift;
  const int16_t* taps;
  int offset;  // of the reference sample in the plane
};
KernelChoice Choose(int pitch, int x, int y, MotionVector v, bool bicubic) {
  const int px = v.x & 3, py = v.y & 3;
  return {KernelSlot(px, py, bicubic), bicubic ? kBicubicShift[px + 4 * py] : 4,
          InterpolationTaps(px + 4 * py + 16 * bicubic), (y + (v.y >> 2)) * pitch + x + (v.x >> 2)};
}

// One size x size block from both references: forward into the temporary block, backward
// averaged with it plus the residual.
void PredictTwoWay(WMVDecContext* ctx, const uint8_t* forward, const uint8_t* backward,
                   uint8_t* dst, int pitch, int x, int y, MotionVector vf, MotionVector vb,
                   const int16_t* residual, int size, bool bicubic) {
  const PredictionKernels& k = PredictionKernelTable();
  const KernelChoice f = Choose(pitch, x, y, vf, bicubic), b = Choose(pitch, x, y, vb, bicubic);
  k.first[f.slot](forward + f.offset, ctx->temporary, pitch, size, ctx->rounding, f.shift, f.taps);
  k.average[b.slot](backward + b.offset, dst, pitch, residual, size, ctx->rounding, b.shift,
                    b.taps, ctx->temporary);
}

}  // namespace

void MotionCompB(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  const int pitch = ctx->codedWidth + 2 * kLumaBorder, chromaPitch = pitch / 2;
  const int16_t* residual = ctx->residual;
  if (mb.intra[0]) {
    PutIntra(mb.blocks[0], pitch, residual, 16, false);
    PutIntra(mb.blocks[4], chromaPitch, residual + 256, 8, false);
    PutIntra(mb.blocks[5], chromaPitch, residual + 320, 8, false);
    return;
  }
  const bool bicubic = ctx->pic.bicubic, fast = ctx->seq.fastUvMc;
  const int x = 16 * mb.x, y = 16 * mb.y;
  const int16_t* luma = LumaResidual(ctx);
  const int16_t* cb = InterResidual(ctx, 4);
  const int16_t* cr = InterResidual(ctx, 5);
  if (mb.bType == 3 || mb.bType == 4) {
    const WMVFrame* ref = mb.bType == 4 ? ctx->forward : ctx->backward;
    const MotionVector v = PullBackMv(ctx, mb.x, mb.y, mb.bType == 4 ? mb.mv[0] : mb.backward, 16);
    PredictBlock(ref->y, mb.blocks[0], pitch, x, y, v, luma, 16, bicubic, ctx->rounding);
    const MotionVector c = ChromaMv(v, fast);
    PredictBlock(ref->cb, mb.blocks[4], chromaPitch, x / 2, y / 2, c, cb, 8, false, ctx->rounding);
    PredictBlock(ref->cr, mb.blocks[5], chromaPitch, x / 2, y / 2, c, cr, 8, false, ctx->rounding);
    return;
  }
  if (mb.bType != 1 && mb.bType != 2) return;
  const MotionVector vf = PullBackMv(ctx, mb.x, mb.y, mb.mv[0], 16);
  const MotionVector vb = PullBackMv(ctx, mb.x, mb.y, mb.backward, 16);
  const WMVFrame* f = ctx->forward;
  const WMVFrame* b = ctx->backward;
  PredictTwoWay(ctx, f->y, b->y, mb.blocks[0], pitch, x, y, vf, vb, luma, 16, bicubic);
  const MotionVector cvf = ChromaMv(vf, fast), cvb = ChromaMv(vb, fast);
  PredictTwoWay(ctx, f->cb, b->cb, mb.blocks[4], chromaPitch, x / 2, y / 2, cvf, cvb, cb, 8, false);
  PredictTwoWay(ctx, f->cr, b->cr, mb.blocks[5], chromaPitch, x / 2, y / 2, cvf, cvb, cr, 8, false);
}

}  // namespace wmvdec
