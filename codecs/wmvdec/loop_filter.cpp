// The in-loop filter of decoded pictures: what each P macroblock leaves for it, and the pass
// over a whole I, BI or P picture once its macroblocks are decoded.
#include "codecs/wmvdec/internal/loop_filter.h"

#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/motion.h"

namespace wmvdec {

void KeepEdgeInfo(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  const size_t count = size_t(ctx->mbWide) * ctx->mbHigh;
  if (ctx->edgeInfo.size() != count) ctx->edgeInfo.assign(count, wmv::MacroblockEdgeInfo{});
  wmv::MacroblockEdgeInfo& info = ctx->edgeInfo[size_t(mb.y) * ctx->mbWide + mb.x];
  // Chroma compares the vector it was derived from, before FASTUVMC's rounding: the
  // macroblock's, or the mean or median of a four-vector macroblock's inter blocks.
  const MotionVector basis = mb.fourMv ? FourMvChromaBasis(mb) : mb.mv[0];
  const MotionVector chroma = ChromaMv(basis, false);
  for (int k = 0; k < 6; ++k) {
    wmv::BlockEdgeInfo& b = info.blocks[k];
    b.intra = uint8_t(mb.intra[k] != 0);
    b.transformType = uint8_t(mb.pattern[k] && !b.intra ? mb.blockType[k] : 0);
    b.pattern = b.intra ? 1 : mb.pattern[k];
    const MotionVector v = b.intra ? MotionVector{} : k >= 4 ? chroma : mb.mv[mb.fourMv ? k : 0];
    b.mvx = v.x;
    b.mvy = v.y;
  }
}

void LoopFilterPicture(WMVDecContext* ctx) {
  WMVFrame* f = ctx->current;
  const wmv::PicturePlanes planes{f->y, f->cb, f->cr, ctx->codedWidth + 2 * kLumaBorder};
  const int pquant = ctx->pic.pquant;
  if (ctx->pic.type == kPictureP) {
    wmv::LoopFilterPPicture(planes, ctx->edgeInfo, ctx->mbWide, ctx->mbHigh, pquant);
    return;
  }
  for (int mby = 0; mby < ctx->mbHigh; ++mby)
    for (int mbx = 0; mbx < ctx->mbWide; ++mbx)
      wmv::IntraLoopFilter(planes, mbx, mby, ctx->mbWide, ctx->mbHigh, pquant);
}

}  // namespace wmvdec
