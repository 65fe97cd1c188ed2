// H.263 intra macroblocks (INTRADC, or advanced intra coding with DC/AC prediction) and
// the in-loop deblocking filter.
#include <cstdlib>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/recon.h"

namespace m4vdec {
namespace {

constexpr uint8_t kLoopFilterStrength[32] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7,
                                             7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11, 12, 12};

inline int clip2047(int v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }
inline uint8_t clip8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Advanced intra coding: prediction in the dequantised domain from the stored neighbours.
void predictAdvancedIntra(M4VDecState& s, int b, int col) {
  int16_t* blk = s.coefficientBlock;
  const int g = b < 4 ? (b & 1) : b - 2, lg = b < 4 ? (b >> 1) : b - 2;
  int16_t* above = s.rowPredictors[col].group[g];
  int16_t* left = s.leftPredictor.group[lg];
  const int a = left[0], c = above[0];
  int predDc = 1024;
  if (s.aicPredMode == 2) {
    if (a != 1024) {
      for (int i = 1; i < 8; ++i) blk[8 * i] = static_cast<int16_t>(clip2047(blk[8 * i] + left[i]));
      predDc = a;
    }
  } else if (s.aicPredMode == 1) {
    if (c != 1024) {
      for (int i = 1; i < 8; ++i) blk[i] = static_cast<int16_t>(clip2047(blk[i] + above[i]));
      predDc = c;
    }
  } else {
    if (a != 1024 && c != 1024) predDc = (a + c) >> 1;
    else if (a != 1024) predDc = a;
    else predDc = c;
  }
  int dc = blk[0] + predDc;
  dc = dc < 0 ? 0 : (dc | 1);
  if (dc > 2047) dc = 2047;
  blk[0] = static_cast<int16_t>(dc);
  above[0] = left[0] = static_cast<int16_t>(dc);
  for (int i = 1; i < 8; ++i) {
    left[i] = blk[8 * i];
    above[i] = blk[i];
  }
}

}  // namespace

int decodeH263IntraMacroblock(M4VDecState& s, int cbp, int col, int row) {
  const int lumaStride = static_cast<int>(s.lumaStride), chromaStride = lumaStride / 2;
  if (col == 0) s.leftPredictor = s.rowPredictors[-1];
  for (int b = 0; b < 6; ++b) {
    clearBlock(s.coefficientBlock);
    const bool coded = cbp & (1 << (5 - b));
    if (s.advancedIntra) {
      static constexpr int kScanOfMode[3] = {0, 1, 2};
      if (coded && decodeAdvancedIntraCoefs(s, kScanOfMode[s.aicPredMode], b) < 0) return -1;
      predictAdvancedIntra(s, b, col);
    } else {
      int dc = static_cast<int>(getBits(s.bits, 8));
      if (dc == 255) dc = 128;
      s.coefficientBlock[0] = static_cast<int16_t>(dc * 8);
      if (coded && decodeShortHeaderCoefs(s, 0, b, 1) < 0) return -1;
    }
    uint8_t* dst = b < 4 ? mbLuma(s, s.currentPlanes.y, col, row) + (b & 1) * 8 + (b >> 1) * 8 * lumaStride
                         : mbChroma(s, b == 4 ? s.currentPlanes.u : s.currentPlanes.v, col, row);
    idctPut(s.coefficientBlock, dst, b < 4 ? lumaStride : chromaStride);
  }
  return 0;
}

namespace {

// Filters across an edge between pixels p[-2 * step], p[-step] | p[0], p[step].
void filterEdge(uint8_t* p, int step, int along, int count, int strength) {
  for (int i = 0; i < count; ++i, p += along) {
    const int a = p[-2 * step], b = p[-step], c = p[0], d = p[step];
    int diff = (a - 4 * b + 4 * c - d) / 8;
    int ad = std::abs(diff);
    int ramp = ad - 2 * (ad - strength > 0 ? ad - strength : 0);
    if (ramp < 0) ramp = 0;
    int d1 = diff < 0 ? -ramp : ramp;
    p[-step] = clip8(b + d1);
    p[0] = clip8(c - d1);
    int lim = std::abs(d1 / 2);
    int d2 = (a - d) / 4;
    d2 = d2 < -lim ? -lim : (d2 > lim ? lim : d2);
    p[-2 * step] = static_cast<uint8_t>(a - d2);
    p[step] = static_cast<uint8_t>(d + d2);
  }
}

// Quantisers of the edges of one macroblock; 0 leaves an edge unfiltered. An edge next to
// a skipped macroblock takes the quantiser of the coded one; between two skipped ones it
// is left alone.
struct EdgeQuants {
  int inner, top, left;
};

void deblockPlaneMb(uint8_t* mb, int stride, int size, int col, int row, bool lastRow, const EdgeQuants& q,
                    const uint8_t* strengthOf) {
  // Horizontal edges: the top edge and, for luma, the internal one.
  if (row > 0 && q.top) filterEdge(mb, stride, 1, size, strengthOf[q.top]);
  if (size == 16 && q.inner) filterEdge(mb + 8 * stride, stride, 1, size, strengthOf[q.inner]);
  // Vertical edges, over the rows not touched again by the next row's top edge.
  const int top = row > 0 ? -2 : 0, bottom = lastRow ? size : size - 2;
  if (col > 0 && q.left) filterEdge(mb + top * stride, 1, stride, bottom - top, strengthOf[q.left]);
  if (size == 16 && q.inner) filterEdge(mb + top * stride + 8, 1, stride, bottom - top, strengthOf[q.inner]);
}

}  // namespace

void deblockH263Macroblock(M4VDecState& s, int col, int row, int qp) {
  const int stride = static_cast<int>(s.lumaStride);
  const bool lastRow = row == static_cast<int>(s.mbHeight) - 1;
  const int w = static_cast<int>(s.mbWidth);
  auto codedQuant = [&](int c, int r) {
    const MbInfo& m = s.mbInfo[r * w + c];
    return m.mbType == kMbSkipped ? 0 : m.quant;
  };
  const int own = codedQuant(col, row);
  EdgeQuants luma{own, own ? own : (row > 0 ? codedQuant(col, row - 1) : 0),
                  own ? own : (col > 0 ? codedQuant(col - 1, row) : 0)};
  auto chromaQuant = [&](int q) { return s.modifiedQuant ? m4v::kH263ChromaQuant[q & 31] : q; };
  EdgeQuants chroma{chromaQuant(luma.inner), chromaQuant(luma.top), chromaQuant(luma.left)};
  (void)qp;
  deblockPlaneMb(mbLuma(s, s.currentPlanes.y, col, row), stride, 16, col, row, lastRow, luma, kLoopFilterStrength);
  deblockPlaneMb(mbChroma(s, s.currentPlanes.u, col, row), stride / 2, 8, col, row, lastRow, chroma,
                 kLoopFilterStrength);
  deblockPlaneMb(mbChroma(s, s.currentPlanes.v, col, row), stride / 2, 8, col, row, lastRow, chroma,
                 kLoopFilterStrength);
}

}  // namespace m4vdec
