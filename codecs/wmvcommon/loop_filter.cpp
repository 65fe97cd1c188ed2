// Which edges the in-loop filter visits: the shifted window of intra macroblocks, and the
// half-edge masks of P macroblocks with the picture pass that applies them.
#include "codecs/wmvcommon/loop_filter.h"

#include <algorithm>
#include <cstddef>
#include <utility>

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

PlaneLoopFilter::PlaneLoopFilter(uint8_t* samples, int pitch, int plane, int mbWide, int mbHigh,
                                 int pquant, const uint8_t* masks)
    : samples_(samples),
      pitch_(pitch),
      plane_(plane),
      mbWide_(mbWide),
      blocksWide_(plane ? mbWide : 2 * mbWide),
      blocksHigh_(plane ? mbHigh : 2 * mbHigh),
      pquant_(pquant),
      masks_(masks) {
  // Intra pictures filter every segment.
  on_.assign(size_t(2) * blocksWide_, masks_ ? 0 : 1);
}

uint8_t PlaneLoopFilter::MaskOf(int bx, int by) const {
  if (plane_) return masks_[6 * (size_t(by) * mbWide_ + bx) + 3 + size_t(plane_)];
  return masks_[6 * (size_t(by >> 1) * mbWide_ + (bx >> 1)) + 2 * (by & 1) + (bx & 1)];
}

// The horizontal half edges of block row by (bits `first` and `first` << 1 for the left and
// right halves) along the line `offset` rows into it, as one line of segments.
void PlaneLoopFilter::MaskedRows(int by, int first, int offset) {
  bool any = false;
  for (int bx = 0; bx < blocksWide_; ++bx) {
    const uint8_t m = MaskOf(bx, by);
    on_[2 * size_t(bx)] = m & first;
    on_[2 * size_t(bx) + 1] = m & (first << 1);
    any |= (m & (first | first << 1)) != 0;
  }
  if (any)
    DeblockRowSegments(samples_ + (8 * by + offset) * pitch_, pitch_, pquant_, on_.data(),
                       2 * blocksWide_);
}

// The vertical half edges of block row by: left edges, then inner ones (upper and lower
// halves by bits `first` and `first` << 1).
void PlaneLoopFilter::MaskedColumns(int by) {
  for (const auto& [first, offset] : {std::pair{0x01, 0}, std::pair{0x10, 4}}) {
    // The picture's left border is never an edge: the left edges start at the second block.
    const int from = offset ? 0 : 1;
    bool any = false;
    for (int bx = from; bx < blocksWide_; ++bx) {
      const uint8_t m = MaskOf(bx, by);
      on_[2 * size_t(bx)] = m & first;
      on_[2 * size_t(bx) + 1] = m & (first << 1);
      any |= (m & (first | first << 1)) != 0;
    }
    if (any)
      DeblockColumnEdges(samples_ + 8 * by * pitch_ + 8 * from + offset, pitch_, pquant_,
                         on_.data() + 2 * from, blocksWide_ - from);
  }
}

// Step s (0 to the block rows) reaches rows up to 8 s + 3 and runs once the block rows up to
// s are final. Intra pictures: the horizontal edge at row 8 s, then the vertical edges of
// block row s - 1 (no later horizontal edge reaches it). P pictures: the top edges of block
// row s, which reach 4 rows into row s - 1, then that row's inner horizontal and its vertical
// edges; an edge so waits for every edge of an earlier class (block tops, inner horizontal
// edges, block lefts, inner vertical edges) that touches its samples.
void PlaneLoopFilter::Advance(int rows) {
  for (; next_ <= blocksHigh_ && std::min(8 * next_ + 8, 8 * blocksHigh_) <= rows; ++next_) {
    const int s = next_;
    if (!masks_) {
      if (s >= 1 && s < blocksHigh_) DeblockRows(samples_ + 8 * s * pitch_, pitch_, pquant_, 8 * blocksWide_);
      if (s >= 1)
        DeblockColumnEdges(samples_ + 8 * (s - 1) * pitch_ + 8, pitch_, pquant_, on_.data(), blocksWide_ - 1);
      continue;
    }
    if (s < blocksHigh_) MaskedRows(s, 0x04, 0);
    if (s >= 1) {
      MaskedRows(s - 1, 0x40, 4);
      MaskedColumns(s - 1);
    }
  }
}

void LoopFilterIntraPicture(const PicturePlanes& planes, int mbWide, int mbHigh, int pquant) {
  uint8_t* samples[3] = {planes.y, planes.cb, planes.cr};
  for (int plane = 0; plane < 3; ++plane)
    PlaneLoopFilter(samples[plane], plane ? planes.pitch / 2 : planes.pitch, plane, mbWide, mbHigh,
                    pquant, nullptr)
        .Advance(16 * mbHigh);
}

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
  uint8_t* samples[3] = {planes.y, planes.cb, planes.cr};
  for (int plane = 0; plane < 3; ++plane)
    PlaneLoopFilter(samples[plane], plane ? planes.pitch / 2 : planes.pitch, plane, mbWide, mbHigh,
                    pquant, masks.data())
        .Advance(16 * mbHigh);
}

}  // namespace wmv
