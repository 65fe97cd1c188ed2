// The in-loop work of decoded pictures: what each P macroblock leaves for the loop filter, and
// overlap smoothing and the loop filter run a macroblock row behind the decoding, while the
// rows they reach are still in the cache.
#include "codecs/wmvdec/internal/loop_filter.h"

#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/overlap.h"

namespace wmvdec {

void KeepEdgeInfo(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  const size_t count = size_t(ctx->mbWide) * ctx->mbHigh;
  if (ctx->edgeInfo.size() != count) ctx->edgeInfo.assign(count, wmv::MacroblockEdgeInfo{});
  const size_t at = size_t(mb.y) * ctx->mbWide + mb.x;
  wmv::MacroblockEdgeInfo& info = ctx->edgeInfo[at];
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
  // The masks need only the macroblocks on the left and above, decoded already.
  if (ctx->edgeMasks.size() >= 6 * count)
    wmv::LoopFilterMasks(info, mb.x ? &info - 1 : nullptr, mb.y ? &info - ctx->mbWide : nullptr,
                         &ctx->edgeMasks[6 * at]);
}

void StartRowWork(WMVDecContext* ctx) {
  if (ctx->pic.overlapOn) ResetOverlap(ctx);
  ctx->rowFilters.clear();
  if (!ctx->seq.loopFilter) return;
  WMVFrame* f = ctx->current;
  const int pitch = ctx->codedWidth + 2 * kLumaBorder;
  const bool p = ctx->pic.type == kPictureP;
  if (p) ctx->edgeMasks.resize(size_t(6) * ctx->mbWide * ctx->mbHigh);
  uint8_t* samples[3] = {f->y, f->cb, f->cr};
  for (int plane = 0; plane < 3; ++plane)
    ctx->rowFilters.emplace_back(samples[plane], plane ? pitch / 2 : pitch, plane, ctx->mbWide,
                                 ctx->mbHigh, ctx->pic.pquant, p ? ctx->edgeMasks.data() : nullptr);
}

void RowDecoded(WMVDecContext* ctx, int mby) {
  const bool overlap = ctx->pic.overlapOn;
  if (overlap) OverlapRowDecoded(ctx, mby);
  if (ctx->rowFilters.empty()) return;
  // Overlapped rows are final once the row below them is smoothed.
  const int luma = overlap ? 16 * mby + 8 : 16 * mby + 16, chroma = overlap ? 8 * mby : 8 * mby + 8;
  for (int plane = 0; plane < 3; ++plane) ctx->rowFilters[size_t(plane)].Advance(plane ? chroma : luma);
}

void FinishRowWork(WMVDecContext* ctx, bool filter) {
  if (ctx->pic.overlapOn) OverlapFinish(ctx);
  if (filter)
    for (int plane = 0; plane < int(ctx->rowFilters.size()); ++plane)
      ctx->rowFilters[size_t(plane)].Advance((plane ? 8 : 16) * ctx->mbHigh);
  ctx->rowFilters.clear();
}

}  // namespace wmvdec
