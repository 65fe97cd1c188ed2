// The in-loop deblocking filter of Simple and Main profile pictures: the edge kernels, the
// window each intra macroblock filters, the half-edge masks of P macroblocks and the P picture
// pass over them. Writer and decoder share it.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/wmvcommon/loop_filter_tables.h"

namespace wmv {

// Filters a horizontal edge (between the row at `p` and the row above) over `length` samples
// (a multiple of 4), segment by segment, at strength `pquant`.
void DeblockRows(uint8_t* p, int pitch, int pquant, int length);
// Filters a vertical edge (between the column at `p` and the column to its left) over `length`
// rows.
void DeblockColumns(uint8_t* p, int pitch, int pquant, int length);

// The portable kernels and their SSE2 twins (equal bit for bit); the plain names above take
// the vector ones unless CLIPSMITH_NO_SIMD is set.
void DeblockRowsPortable(uint8_t* p, int pitch, int pquant, int length);
void DeblockColumnsPortable(uint8_t* p, int pitch, int pquant, int length);
void DeblockRowsSse2(uint8_t* p, int pitch, int pquant, int length);
void DeblockColumnsSse2(uint8_t* p, int pitch, int pquant, int length);

// The 4-sample segments of an edge whose entries in `on` are set, `count` of them from p
// along the edge: a horizontal edge (Row) or a vertical one (Column). Segments are filtered
// independently of each other, so any of them may be left out.
void DeblockRowSegments(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);
void DeblockColumnSegments(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);
void DeblockRowSegmentsPortable(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);
void DeblockColumnSegmentsPortable(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);
void DeblockRowSegmentsSse2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);
void DeblockColumnSegmentsSse2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);

// The vertical edges of one 8-row block row, `edges` of them 8 samples apart from p: edge e's
// upper and lower segments where on[2e] and on[2e + 1] are set.
void DeblockColumnEdges(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges);
void DeblockColumnEdgesPortable(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges);
void DeblockColumnEdgesSse2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges);

// AVX2 twins, for processors that have it (the plain names take them then).
bool HasAvx2();
void DeblockRowsAvx2(uint8_t* p, int pitch, int pquant, int length);
void DeblockRowSegmentsAvx2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count);
void DeblockColumnEdgesAvx2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges);

// The segments of a 16-sample span (bit i: samples 4i..4i+3) filtered through the kernels,
// one call per run of adjacent segments.
void FilterEdgeH(int slot, uint8_t* p, int pitch, int pquant);
void FilterEdgeV(int slot, uint8_t* p, int pitch, int pquant);

// The three planes of a picture at their first sample; chroma has half the luma pitch.
struct PicturePlanes {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int pitch;  // luma
};

// Filters the window of the intra macroblock at (mbx, mby): the edges 4 samples above and left
// of it that no earlier macroblock in raster order filtered, horizontal edges first. Run over
// every macroblock in raster order, it filters every 8x8 block edge inside the picture once.
void IntraLoopFilter(const PicturePlanes& planes, int mbx, int mby, int mbWide, int mbHigh,
                     int pquant);

// The same as IntraLoopFilter over every macroblock in raster order, done an edge line at a
// time: each macroblock's window reads and writes only its own samples, and inside it the
// vertical edges wait only for the horizontal edges that touch their rows.
void LoopFilterIntraPicture(const PicturePlanes& planes, int mbWide, int mbHigh, int pquant);

// What the filter needs of one block of a P macroblock (four luma blocks, Cb, Cr).
struct BlockEdgeInfo {
  uint8_t intra = 0;
  uint8_t transformType = 0;  // 0 8x8, 1 8x4, 2 4x8, 3 4x4; 8x8 for blocks without levels
  uint8_t pattern = 0;        // coded sub-blocks (8x8: 1 when coded)
  int16_t mvx = 0, mvy = 0;   // luma blocks: the block's vector; chroma: the chroma vector
};
struct MacroblockEdgeInfo {
  BlockEdgeInfo blocks[6];
};

// The six half-edge masks of a P macroblock from its blocks and its neighbours' (null outside
// the picture).
void LoopFilterMasks(const MacroblockEdgeInfo& mb, const MacroblockEdgeInfo* left,
                     const MacroblockEdgeInfo* above, uint8_t masks[6]);

// The loop filter of one plane (0 luma, 1 Cb, 2 Cr) run step by step while its rows are
// decoded, with the same results as LoopFilterIntraPicture (no masks) or LoopFilterPPicture
// (`masks`: six half-edge masks a macroblock, raster order). Kept samples close to the
// decoding, where they are still in the cache.
class PlaneLoopFilter {
 public:
  PlaneLoopFilter(uint8_t* samples, int pitch, int plane, int mbWide, int mbHigh, int pquant,
                  const uint8_t* masks);
  // Filters every edge that needs only the plane's first `rows` rows final (and, for a P
  // picture, the masks of the macroblocks over them); the plane's height finishes it.
  void Advance(int rows);

 private:
  uint8_t MaskOf(int bx, int by) const;
  void MaskedRows(int by, int first, int offset);
  void MaskedColumns(int by);
  uint8_t* samples_;
  int pitch_, plane_, mbWide_, blocksWide_, blocksHigh_, pquant_;
  const uint8_t* masks_;
  int next_ = 0;  // the next step: block rows up to it are final before it runs
  std::vector<uint8_t> on_;
};

// Filters a whole P picture from its macroblocks' edge information (raster order): block
// edges before sub-block edges, horizontal edges before vertical ones, wherever they share
// samples.
void LoopFilterPPicture(const PicturePlanes& planes, const std::vector<MacroblockEdgeInfo>& mbs,
                        int mbWide, int mbHigh, int pquant);

}  // namespace wmv
