// The writer's side of the in-loop filter: its macroblocks described as the shared filter
// reads them.
#include "codecs/wmvwrite/loop_filter.h"

#include "codecs/wmvcommon/loop_filter.h"
#include "codecs/wmvcommon/overlap.h"
#include "codecs/wmvcommon/transform.h"
#include "codecs/wmvwrite/motion.h"

namespace wmvwrite {
namespace {

wmv::PicturePlanes PlanesOf(Frame* f) {
  return {f->planes[0].data(), f->planes[1].data(), f->planes[2].data(), f->Stride(0)};
}

// The coded sub-blocks of `subBlocks` (bit i: sub-block i in raster order) as the filter numbers
// them: the first sub-block in the highest bit.
uint8_t PatternOf(int subBlocks, int transform) {
  if (transform == wmv::kTransform8x8) return subBlocks ? 1 : 0;
  const int n = transform == wmv::kTransform4x4 ? 4 : 2;
  int pattern = 0;
  for (int i = 0; i < n; ++i)
    if (subBlocks >> i & 1) pattern |= 1 << (n - 1 - i);
  return uint8_t(pattern);
}

}  // namespace

void OverlapPicture(Frame* recon) {
  for (int p = 0; p < 3; ++p)
    wmv::OverlapPlaneToPixels(recon->overlap[p].data(), recon->Stride(p), recon->Stride(p) / 8,
                              recon->Rows(p) / 8, recon->overlapParts[p].data(), recon->planes[p].data(),
                              recon->Stride(p));
}

void LoopFilterIntraPicture(Frame* recon, int pquant) {
  for (int mby = 0; mby < recon->mbHigh; ++mby)
    for (int mbx = 0; mbx < recon->mbWide; ++mbx)
      wmv::IntraLoopFilter(PlanesOf(recon), mbx, mby, recon->mbWide, recon->mbHigh, pquant);
}

void LoopFilterPPicture(const std::vector<InterMacroblock>& mbs, Frame* recon,
                        int pquant) {
  std::vector<wmv::MacroblockEdgeInfo> info(mbs.size());
  for (size_t i = 0; i < mbs.size(); ++i) {
    const InterMacroblock& mb = mbs[i];
    const MotionVector basis = mb.fourMv ? mb.chromaBasis : mb.mv;
    int cx, cy;
    ChromaVector(basis.x, basis.y, false, &cx, &cy);
    for (int k = 0; k < 6; ++k) {
      wmv::BlockEdgeInfo& b = info[i].blocks[k];
      b.intra = mb.intra || mb.blockIntra[k];
      const uint8_t pattern = b.intra ? 1 : PatternOf(mb.subBlocks[k], mb.blockType[k]);
      b.transformType = uint8_t(pattern && !b.intra ? mb.blockType[k] : 0);
      b.pattern = pattern;
      const MotionVector v = b.intra ? MotionVector{}
                             : k >= 4 ? MotionVector{cx, cy}
                             : mb.fourMv ? mb.blockMv[k] : mb.mv;
      b.mvx = int16_t(v.x);
      b.mvy = int16_t(v.y);
    }
  }
  wmv::LoopFilterPPicture(PlanesOf(recon), info, recon->mbWide, recon->mbHigh, pquant);
}

}  // namespace wmvwrite
