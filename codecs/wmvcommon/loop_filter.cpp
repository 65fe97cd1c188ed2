// Which edges the in-loop filter visits: the shifted window of intra macroblocks, and the
// half-edge masks of P macroblocks with the picture pass that applies them.
#include "codecs/wmvcommon/loop_filter.h"

#include <cstddef>

namespace wmv {

void IntraLoopFilter(const PicturePlanes& planes, int mbx, int mby, int mbWide, int mbHigh,
                     int pquant) {
  const bool left = mbx == 0, top = mby == 0;
  const bool right = mbx == mbWide - 1, bottom = mby == mbHigh - 1;
  const int P = planes.pitch, C = P / 2;
  uint8_t* y = planes.y + 16 * mby * P + 16 * mbx;
  uint8_t* chroma[2] = {planes.cb + 8 * mby * C + 8 * mbx, planes.cr + 8 * mby * C + 8 * mbx};
  const int span = left ? 14 : 15;        // a luma span starting 4 samples before the macroblock
  const int chromaSpan = left ? 2 : 3;
  // Horizontal edges: the top edge and the one between the block rows.
  FilterEdgeH(top ? 0 : span, y - 4, P, pquant);
  FilterEdgeH(span, y + 8 * P - 4, P, pquant);
  for (uint8_t* c : chroma) FilterEdgeH(top ? 0 : chromaSpan, c - 4, C, pquant);
  // Vertical edges over the rows from 4 above the macroblock.
  const int rows = top ? 14 : 15, chromaRows = top ? 2 : 3;
  FilterEdgeV(left ? 0 : rows, y - 4 * P, P, pquant);
  FilterEdgeV(rows, y + 8 - 4 * P, P, pquant);
  for (uint8_t* c : chroma) FilterEdgeV(left ? 0 : chromaRows, c - 4 * C, C, pquant);
  // The last column and row have no window to their right or below to finish their edges.
  if (right) {
    FilterEdgeH(top ? 0 : 1, y + 12, P, pquant);
    FilterEdgeH(1, y + 8 * P + 12, P, pquant);
    for (uint8_t* c : chroma) FilterEdgeH(top ? 0 : 1, c + 4, C, pquant);
  }
  if (bottom) {
    FilterEdgeV(left ? 0 : 1, y + 12 * P, P, pquant);
    FilterEdgeV(1, y + 12 * P + 8, P, pquant);
    for (uint8_t* c : chroma) FilterEdgeV(left ? 0 : 1, c + 4 * C, C, pquant);
  }
}

void LoopFilterMasks(const MacroblockEdgeInfo& mb, const MacroblockEdgeInfo* left,
                     const MacroblockEdgeInfo* above, uint8_t masks[6]) {
  for (int k = 0; k < 6; ++k)
    masks[k] = StartingEdgeMask(mb.blocks[k].transformType, mb.blocks[k].pattern);
  if (!above)
    for (int k : {0, 1, 4, 5}) masks[k] &= 0xF3;
  if (!left)
    for (int k : {0, 2, 4, 5}) masks[k] &= 0xFC;
  // An edge between inter blocks that move alike keeps only the halves next to coded
  // sub-blocks on either side.
  auto meet = [&](int k, const BlockEdgeInfo& other, int otherGroup, int ownGroup) {
    const BlockEdgeInfo& own = mb.blocks[k];
    if (own.intra || other.intra || own.mvx != other.mvx || own.mvy != other.mvy) return;
    masks[k] &= kEdgeKeep[otherGroup][16 * other.transformType + other.pattern] |
                kEdgeKeep[ownGroup][16 * own.transformType + own.pattern];
  };
  if (above) {
    meet(0, above->blocks[2], kKeepBottom, kKeepTop);
    meet(1, above->blocks[3], kKeepBottom, kKeepTop);
    meet(4, above->blocks[4], kKeepBottom, kKeepTop);
    meet(5, above->blocks[5], kKeepBottom, kKeepTop);
  }
  if (left) {
    meet(0, left->blocks[1], kKeepRight, kKeepLeft);
    meet(2, left->blocks[3], kKeepRight, kKeepLeft);
    meet(4, left->blocks[4], kKeepRight, kKeepLeft);
    meet(5, left->blocks[5], kKeepRight, kKeepLeft);
  }
  meet(1, mb.blocks[0], kKeepRight, kKeepLeft);
  meet(2, mb.blocks[0], kKeepBottom, kKeepTop);
  meet(3, mb.blocks[1], kKeepBottom, kKeepTop);
  meet(3, mb.blocks[2], kKeepRight, kKeepLeft);
}

namespace {

// The half edges of one class (two mask bits) of every block of a plane.
enum EdgeClass { kBlockTop, kInnerHorizontal, kBlockLeft, kInnerVertical };

// Two half edges of 4 samples (bits `first` and `first` << 1 of the mask), starting at `p` and
// `p + next`: one call of 8 when both are set.
void HalfEdges(uint8_t* p, int next, int pitch, int pquant, uint8_t mask, int first, bool rows) {
  const auto kernel = rows ? DeblockRows : DeblockColumns;
  const int both = first | first << 1;
  if ((mask & both) == both) {
    kernel(p, pitch, pquant, 8);
  } else if (mask & both) {
    kernel(mask & first ? p : p + next, pitch, pquant, 4);
  }
}

void FilterClass(uint8_t* block, int pitch, int pquant, uint8_t mask, EdgeClass edge) {
  switch (edge) {
    case kBlockTop:
      HalfEdges(block, 4, pitch, pquant, mask, 0x04, true);
      break;
    case kInnerHorizontal:
      HalfEdges(block + 4 * pitch, 4, pitch, pquant, mask, 0x40, true);
      break;
    case kBlockLeft:
      HalfEdges(block, 4 * pitch, pitch, pquant, mask, 0x01, false);
      break;
    case kInnerVertical:
      HalfEdges(block + 4, 4 * pitch, pitch, pquant, mask, 0x10, false);
      break;
  }
}

}  // namespace

void LoopFilterPPicture(const PicturePlanes& planes, const std::vector<MacroblockEdgeInfo>& mbs,
                        int mbWide, int mbHigh, int pquant) {
  if (mbs.size() < size_t(mbWide) * size_t(mbHigh)) return;
  std::vector<uint8_t> masks(size_t(mbWide) * mbHigh * 6);
  for (int mby = 0; mby < mbHigh; ++mby)
    for (int mbx = 0; mbx < mbWide; ++mbx) {
      const size_t at = size_t(mby) * mbWide + mbx;
      LoopFilterMasks(mbs[at], mbx ? &mbs[at - 1] : nullptr, mby ? &mbs[at - mbWide] : nullptr,
                      &masks[6 * at]);
    }
  // Every edge of a class reads samples no other edge of its class changes; block edges come
  // before the sub-block edges beside them, horizontal edges before vertical ones.
  const int P = planes.pitch, C = P / 2;
  for (EdgeClass edge : {kBlockTop, kInnerHorizontal, kBlockLeft, kInnerVertical})
    for (int mby = 0; mby < mbHigh; ++mby)
      for (int mbx = 0; mbx < mbWide; ++mbx) {
        const uint8_t* m = &masks[6 * (size_t(mby) * mbWide + mbx)];
        uint8_t* y = planes.y + 16 * mby * P + 16 * mbx;
        for (int k = 0; k < 4; ++k)
          FilterClass(y + 8 * (k >> 1) * P + 8 * (k & 1), P, pquant, m[k], edge);
        FilterClass(planes.cb + 8 * mby * C + 8 * mbx, C, pquant, m[4], edge);
        FilterClass(planes.cr + 8 * mby * C + 8 * mbx, C, pquant, m[5], edge);
      }
}

}  // namespace wmv
