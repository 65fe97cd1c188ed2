// The in-loop filter: the edge kernels against the filter's arithmetic written out per pair,
// the vector kernels against the portable ones, the slots' kernel calls, the window of intra
// macroblocks and the masks of P macroblocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/wmvcommon/loop_filter.h"

namespace {

// An 8-row strip across a horizontal edge at row 4, 16 columns wide; column c holds `pair`.
struct Strip {
  uint8_t s[8 * 16];
  void SetColumn(int c, const std::array<int, 8>& v) {
    for (int r = 0; r < 8; ++r) s[r * 16 + c] = uint8_t(v[r]);
  }
  int At(int r, int c) const { return s[r * 16 + c]; }
};

TEST(WmvLoopFilter, EdgeFilterCases) {
  struct Case {
    const char* what;
    std::array<int, 8> third;  // P1..P8 of the segment's third pair
    std::array<int, 8> other;  // of its first pair
    int pquant;
    int third4, third5, other4, other5;  // P4, P5 afterwards
  } cases[] = {
      // a step of 10 between two flat sides: a0 = -4, a3 = 0, d = 2 toward each other
      {"step filtered", {100, 100, 100, 100, 90, 90, 90, 90}, {100, 100, 100, 100, 90, 90, 90, 90},
       5, 98, 92, 98, 92},
      {"strength below |a0|", {100, 100, 100, 100, 90, 90, 90, 90}, {100, 100, 100, 100, 90, 90, 90, 90},
       4, 100, 90, 100, 90},
      // P4 = P5 on the third pair: the segment is left alone whatever the others hold
      {"third pair flat", {100, 100, 100, 95, 95, 90, 90, 90}, {100, 100, 100, 100, 90, 90, 90, 90},
       31, 95, 95, 100, 90},
      // a ramp: as much activity beside the edge as across it
      {"ramp kept", {10, 20, 30, 40, 50, 60, 70, 80}, {100, 100, 100, 100, 90, 90, 90, 90}, 31, 40, 50,
       100, 90},
      // a0 = -15, a3 = 2: d = 8, limited to clip = 2
      {"clip limits d", {50, 50, 50, 60, 56, 100, 100, 100}, {100, 100, 100, 100, 90, 90, 90, 90}, 31,
       58, 58, 98, 92},
      // with PQUANT 1 only |a0| = 0 passes the strength test, and then nothing is smaller
      {"pquant 1", {100, 100, 100, 100, 99, 99, 99, 99}, {100, 100, 100, 100, 90, 90, 90, 90}, 1, 100, 99,
       100, 90},
  };
  using Kernel = void (*)(uint8_t*, int, int, int);
  for (Kernel kernel : {Kernel(wmv::DeblockRowsPortable), Kernel(wmv::DeblockRowsSse2)})
    for (const Case& c : cases) {
      Strip strip;
      for (int col = 0; col < 16; ++col) strip.SetColumn(col, col % 4 == 2 ? c.third : c.other);
      kernel(strip.s + 4 * 16, 16, c.pquant, 16);
      for (int col = 0; col < 16; ++col) {
        const bool third = col % 4 == 2;
        EXPECT_EQ(strip.At(3, col), third ? c.third4 : c.other4) << c.what << " column " << col;
        EXPECT_EQ(strip.At(4, col), third ? c.third5 : c.other5) << c.what << " column " << col;
      }
    }
}

TEST(WmvLoopFilter, Sse2KernelsEqualPortableOnes) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    const int pitch = 24, length = 4 * (1 + int(rng() % 4)), pquant = 1 + int(rng() % 31);
    std::vector<uint8_t> a(pitch * 24);
    // Smooth sides with a step across the middle, noise of a chosen size on top.
    const int base = int(rng() % 256), step = int(rng() % 61) - 30, noise = 1 + int(rng() % 12);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < pitch; ++c) {
        const int across = trial & 1 ? c : r;
        a[r * pitch + c] = uint8_t(std::clamp(base + (across >= 8 ? step : 0) + int(rng() % noise), 0, 255));
      }
    std::vector<uint8_t> b = a;
    uint8_t* at = &a[8 * pitch + 8];
    if (trial & 1) {
      wmv::DeblockColumnsPortable(at, pitch, pquant, length);
      wmv::DeblockColumnsSse2(&b[8 * pitch + 8], pitch, pquant, length);
    } else {
      wmv::DeblockRowsPortable(at, pitch, pquant, length);
      wmv::DeblockRowsSse2(&b[8 * pitch + 8], pitch, pquant, length);
    }
    ASSERT_EQ(a, b) << "trial " << trial;
  }
}

// Segments left out stay as they were; the others are filtered as a kernel call of 4 filters
// them.
TEST(WmvLoopFilter, SegmentKernelsFilterOnlyTheSegmentsOn) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 2000; ++trial) {
    const int pitch = 48, count = 1 + int(rng() % 8), pquant = 1 + int(rng() % 31);
    const bool columns = trial & 1;
    std::vector<uint8_t> on(static_cast<size_t>(count));
    for (uint8_t& v : on) v = uint8_t(rng() % 3 == 0 ? 0 : 1 + rng() % 255);
    std::vector<uint8_t> a(size_t(pitch) * 48);
    const int base = int(rng() % 256), step = int(rng() % 61) - 30, noise = 1 + int(rng() % 12);
    for (int r = 0; r < 48; ++r)
      for (int c = 0; c < pitch; ++c)
        a[size_t(r) * pitch + c] =
            uint8_t(std::clamp(base + ((columns ? c : r) >= 8 ? step : 0) + int(rng() % noise), 0, 255));
    std::vector<uint8_t> model = a, portable = a, simd = a;
    const size_t at = size_t(8) * pitch + 8;
    for (int i = 0; i < count; ++i) {
      if (!on[size_t(i)]) continue;
      if (columns)
        wmv::DeblockColumnsPortable(&model[at + size_t(4 * i) * pitch], pitch, pquant, 4);
      else
        wmv::DeblockRowsPortable(&model[at + size_t(4 * i)], pitch, pquant, 4);
    }
    if (columns) {
      wmv::DeblockColumnSegmentsPortable(&portable[at], pitch, pquant, on.data(), count);
      wmv::DeblockColumnSegmentsSse2(&simd[at], pitch, pquant, on.data(), count);
    } else {
      wmv::DeblockRowSegmentsPortable(&portable[at], pitch, pquant, on.data(), count);
      wmv::DeblockRowSegmentsSse2(&simd[at], pitch, pquant, on.data(), count);
    }
    ASSERT_EQ(portable, model) << "trial " << trial;
    ASSERT_EQ(simd, model) << "trial " << trial;
  }
}

// Whole edge lines as the picture filter hands them over: a horizontal line of segments and
// the vertical edges of a block row, each against the portable kernel segment by segment.
// Lines of 1 to 19 segments (edges) reach every tail of the 16-sample and two-edge groups.
TEST(WmvLoopFilter, EdgeLineKernelsEqualPortableSegments) {
  std::mt19937 rng(23);
  const bool avx2 = wmv::HasAvx2();
  for (int trial = 0; trial < 3000; ++trial) {
    const int count = 1 + int(rng() % 19), pquant = 1 + int(rng() % 31);
    const bool columns = trial & 1;
    const int pitch = 8 * count + 24, rows = 24;
    std::vector<uint8_t> on(size_t(2) * count);
    for (uint8_t& v : on) v = uint8_t(rng() % 4 == 0 ? 0 : 1 + rng() % 255);
    if (trial % 5 == 0) std::fill(on.begin(), on.end(), uint8_t(1));
    std::vector<uint8_t> a(size_t(pitch) * rows);
    // Steps across every 8th column (row), noise of a chosen size on top.
    const int base = int(rng() % 256), step = int(rng() % 61) - 30, noise = 1 + int(rng() % 12);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < pitch; ++c)
        a[size_t(r) * pitch + c] =
            uint8_t(std::clamp(base + (((columns ? c : r) / 8) & 1 ? step : 0) + int(rng() % noise), 0, 255));
    std::vector<uint8_t> model = a;
    const size_t at = size_t(8) * pitch + 8;
    std::vector<std::vector<uint8_t>> outs;
    if (columns) {
      for (int i = 0; i < 2 * count; ++i)
        if (on[size_t(i)])
          wmv::DeblockColumnsPortable(&model[at + size_t(8 * (i / 2)) + size_t(4 * (i % 2)) * pitch], pitch,
                                      pquant, 4);
      for (auto kernel : {wmv::DeblockColumnEdgesPortable, wmv::DeblockColumnEdgesSse2, wmv::DeblockColumnEdges,
                          avx2 ? wmv::DeblockColumnEdgesAvx2 : wmv::DeblockColumnEdgesSse2}) {
        outs.push_back(a);
        kernel(&outs.back()[at], pitch, pquant, on.data(), count);
      }
    } else {
      const int segments = 2 * count;
      for (int i = 0; i < segments; ++i)
        if (on[size_t(i)]) wmv::DeblockRowsPortable(&model[at + size_t(4 * i)], pitch, pquant, 4);
      for (auto kernel : {wmv::DeblockRowSegmentsPortable, wmv::DeblockRowSegmentsSse2, wmv::DeblockRowSegments,
                          avx2 ? wmv::DeblockRowSegmentsAvx2 : wmv::DeblockRowSegmentsSse2}) {
        outs.push_back(a);
        kernel(&outs.back()[at], pitch, pquant, on.data(), segments);
      }
      if (std::count(on.begin(), on.end(), 0) == 0)
        for (auto kernel : {wmv::DeblockRowsSse2, wmv::DeblockRows, avx2 ? wmv::DeblockRowsAvx2 : wmv::DeblockRows}) {
          outs.push_back(a);
          kernel(&outs.back()[at], pitch, pquant, 4 * segments);
        }
    }
    for (size_t k = 0; k < outs.size(); ++k) ASSERT_EQ(outs[k], model) << "trial " << trial << " kernel " << k;
  }
}

}  // namespace

namespace {

// A picture of mbWide x mbHigh macroblocks where every 8x8 block is flat and its neighbours
// differ by a small step, so that every edge the filter visits changes.
struct Picture {
  int mbWide, mbHigh, pitch;
  std::vector<uint8_t> y, cb, cr;
  Picture(int w, int h) : mbWide(w), mbHigh(h), pitch(16 * w) {
    y.resize(size_t(pitch) * 16 * h);
    cb.resize(size_t(pitch / 2) * 8 * h);
    cr = cb;
    Fill(y, pitch, 8);
    Fill(cb, pitch / 2, 4);
    Fill(cr, pitch / 2, 4);
  }
  static void Fill(std::vector<uint8_t>& plane, int pitch, int block) {
    for (size_t i = 0; i < plane.size(); ++i) {
      const int x = int(i % size_t(pitch)), row = int(i / size_t(pitch));
      plane[i] = uint8_t(100 + 10 * ((x / block + row / block) & 1));
    }
  }
  wmv::PicturePlanes Planes() { return {y.data(), cb.data(), cr.data(), pitch}; }
  // Whether the luma pair across the edge before (x, row) in the given direction changed.
  bool LumaChanged(const Picture& before, int x, int row, bool vertical) const {
    const size_t at = size_t(row) * pitch + x, prev = vertical ? at - 1 : at - pitch;
    return y[at] != before.y[at] || y[prev] != before.y[prev];
  }
};

TEST(WmvLoopFilter, IntraWindows) {
  // The top-left macroblock alone: only its inner edges, over their first 12 samples (the
  // rest waits for the macroblock on the right or below).
  Picture p(2, 2);
  const Picture before = p;
  wmv::IntraLoopFilter(p.Planes(), 0, 0, 2, 2, 8);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p.LumaChanged(before, i, 8, false), i < 12) << "row 8, column " << i;
    EXPECT_EQ(p.LumaChanged(before, 8, i, true), i < 12) << "column 8, row " << i;
    EXPECT_FALSE(p.LumaChanged(before, 16, i, true)) << "column 16, row " << i;
  }
  // Every macroblock in raster order: every inner block edge once, the border never. One
  // macroblock wide and one tall included.
  for (auto [w, h] : {std::pair{3, 2}, std::pair{1, 3}, std::pair{2, 1}}) {
    Picture q(w, h);
    const Picture start = q;
    for (int mby = 0; mby < h; ++mby)
      for (int mbx = 0; mbx < w; ++mbx) wmv::IntraLoopFilter(q.Planes(), mbx, mby, w, h, 8);
    for (int row = 0; row < 16 * h; ++row)
      for (int x = 0; x < 16 * w; ++x) {
        const bool onEdge = (x % 8 == 0 && x > 0) || (row % 8 == 0 && row > 0);
        const size_t at = size_t(row) * q.pitch + x;
        // Samples on either side of an edge change; a filtered copy of the same picture,
        // edges one at a time, gives the same values.
        if (!onEdge && x % 8 != 7 && row % 8 != 7) { EXPECT_EQ(q.y[at], start.y[at]); }
      }
    for (int row = 0; row < 16 * h; ++row)
      for (int x = 8; x < 16 * w; x += 8) ASSERT_TRUE(q.LumaChanged(start, x, row, true)) << w << "x" << h;
    for (int row = 8; row < 16 * h; row += 8)
      for (int x = 0; x < 16 * w; ++x) ASSERT_TRUE(q.LumaChanged(start, x, row, false)) << w << "x" << h;
    // Chroma edges at 8.
    for (int x = 8; x < 8 * w; x += 8)
      EXPECT_NE(q.cb[size_t(2) * q.pitch / 2 + x], start.cb[size_t(2) * q.pitch / 2 + x]);
  }
}

wmv::MacroblockEdgeInfo Inter(int type, int pattern, int mvx) {
  wmv::MacroblockEdgeInfo mb;
  for (wmv::BlockEdgeInfo& b : mb.blocks) b = {0, uint8_t(type), uint8_t(pattern), int16_t(mvx), 0};
  return mb;
}

TEST(WmvLoopFilter, PMacroblockMasks) {
  uint8_t m[6];
  // Uncoded 8x8 blocks moving alike: no edge between them is filtered.
  const wmv::MacroblockEdgeInfo still = Inter(0, 0, 4);
  wmv::LoopFilterMasks(still, &still, &still, m);
  for (uint8_t v : m) EXPECT_EQ(v, 0);
  // One coded neighbour keeps the edges it touches.
  wmv::MacroblockEdgeInfo coded = still;
  coded.blocks[1].pattern = 1;
  wmv::LoopFilterMasks(coded, &still, &still, m);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 0x0F);
  EXPECT_EQ(m[3], 0x0C);  // its top edge against block 1
  // A different vector or an intra block keeps the whole edge.
  wmv::MacroblockEdgeInfo moved = Inter(0, 0, 8);
  wmv::LoopFilterMasks(still, &moved, &still, m);
  EXPECT_EQ(m[0], 0x03);
  EXPECT_EQ(m[2], 0x03);
  EXPECT_EQ(m[4], 0x03);
  wmv::MacroblockEdgeInfo intra = still;
  intra.blocks[2].intra = 1;
  wmv::LoopFilterMasks(intra, &still, &still, m);
  EXPECT_EQ(m[2], 0x0F);
  EXPECT_EQ(m[3], 0x03);
  // The picture's top row and left column: those edges are never filtered.
  wmv::LoopFilterMasks(Inter(0, 1, 8), nullptr, nullptr, m);
  EXPECT_EQ(m[0], 0x00);
  EXPECT_EQ(m[1], 0x03);
  EXPECT_EQ(m[2], 0x0C);
  // 4x4 blocks with only their bottom-right sub-block coded, among alike uncoded ones: the
  // inner edges beside it and the outer half edges next to it.
  const wmv::MacroblockEdgeInfo quarter = Inter(3, 1, 4);
  wmv::LoopFilterMasks(quarter, &still, &still, m);
  EXPECT_EQ(m[0], 0xA0);
  EXPECT_EQ(m[3], 0xAA);  // lower half of its left edge, right half of its top edge
}

TEST(WmvLoopFilter, PPictureFiltersMaskedHalfEdgesOnly) {
  // Two macroblocks side by side, the right one moved: only its left edge is filtered.
  Picture p(2, 1);
  const Picture before = p;
  std::vector<wmv::MacroblockEdgeInfo> mbs = {Inter(0, 0, 0), Inter(0, 0, 4)};
  wmv::LoopFilterPPicture(p.Planes(), mbs, 2, 1, 8);
  for (int row = 0; row < 16; ++row)
    for (int x = 4; x < 32; x += 4) EXPECT_EQ(p.LumaChanged(before, x, row, true), x == 16) << x << "," << row;
  // No horizontal edge (away from the columns the vertical edge changed).
  for (int x = 0; x < 32; ++x)
    if (x != 15 && x != 16) { EXPECT_FALSE(p.LumaChanged(before, x, 8, false)) << x; }
}

// Planes of flat 8x8 blocks at random levels with noise on top, so that some edges pass the
// filter's tests and others do not.
void FillBlocks(std::vector<uint8_t>& plane, int pitch, std::mt19937& rng) {
  const int rows = int(plane.size()) / pitch;
  std::vector<int> level(size_t(pitch / 8 + 1) * (rows / 8 + 1));
  for (int& v : level) v = 40 + int(rng() % 160);
  const int noise = 1 + int(rng() % 6);
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < pitch; ++x)
      plane[size_t(r) * pitch + x] =
          uint8_t(level[size_t(r / 8) * (pitch / 8 + 1) + x / 8] + int(rng() % noise));
}

// Advances each plane's filter 8 rows at a time, as a decoder does while its rows arrive.
void FilterInSteps(Picture& p, int pquant, const uint8_t* masks) {
  uint8_t* samples[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  for (int plane = 0; plane < 3; ++plane) {
    wmv::PlaneLoopFilter f(samples[plane], plane ? p.pitch / 2 : p.pitch, plane, p.mbWide, p.mbHigh,
                           pquant, masks);
    const int height = (plane ? 8 : 16) * p.mbHigh;
    for (int rows = 8; rows <= height; rows += 8) f.Advance(rows);
  }
}

// Each macroblock's window filtered in raster order, as the text runs them, the whole picture
// at once and the picture filtered while its rows arrive give the same samples, one
// macroblock wide and tall included.
TEST(WmvLoopFilter, IntraPictureEqualsEveryWindowInRasterOrder) {
  std::mt19937 rng(5);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 3}, std::pair{3, 1}, std::pair{3, 2}, std::pair{5, 4}})
    for (int pquant : {1, 4, 9, 31}) {
      Picture windows(w, h);
      FillBlocks(windows.y, windows.pitch, rng);
      FillBlocks(windows.cb, windows.pitch / 2, rng);
      FillBlocks(windows.cr, windows.pitch / 2, rng);
      Picture whole = windows, stepped = windows;
      for (int mby = 0; mby < h; ++mby)
        for (int mbx = 0; mbx < w; ++mbx) wmv::IntraLoopFilter(windows.Planes(), mbx, mby, w, h, pquant);
      wmv::LoopFilterIntraPicture(whole.Planes(), w, h, pquant);
      FilterInSteps(stepped, pquant, nullptr);
      ASSERT_TRUE(stepped.y == windows.y && stepped.cb == windows.cb && stepped.cr == windows.cr)
          << w << "x" << h << " pquant " << pquant;
      ASSERT_EQ(whole.y, windows.y) << w << "x" << h << " pquant " << pquant;
      ASSERT_EQ(whole.cb, windows.cb) << w << "x" << h << " pquant " << pquant;
      ASSERT_EQ(whole.cr, windows.cr) << w << "x" << h << " pquant " << pquant;
    }
}

// The P picture pass, whole and while its rows arrive, against the classes one after another
// over the whole picture (block tops, inner horizontal edges, block lefts, inner vertical
// edges), each half edge set in the masks filtered as a segment of 4, for random blocks.
TEST(WmvLoopFilter, PPictureEqualsTheClassesOneAfterAnother) {
  std::mt19937 rng(9);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 3}, std::pair{3, 1}, std::pair{4, 3}})
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<wmv::MacroblockEdgeInfo> mbs(size_t(w) * h);
      for (wmv::MacroblockEdgeInfo& mb : mbs)
        for (wmv::BlockEdgeInfo& b : mb.blocks) {
          const int type = int(rng() % 4);
          b = {uint8_t(rng() % 5 == 0), uint8_t(type),
               uint8_t(type == 0 ? rng() % 2 : type == 3 ? rng() % 16 : rng() % 4),
               int16_t(int(rng() % 3) * 4), int16_t(int(rng() % 2) * 2)};
        }
      const int pquant = 1 + int(rng() % 31);
      Picture model(w, h);
      FillBlocks(model.y, model.pitch, rng);
      FillBlocks(model.cb, model.pitch / 2, rng);
      FillBlocks(model.cr, model.pitch / 2, rng);
      Picture pass = model, stepped = model;
      std::vector<uint8_t> masks(6 * mbs.size());
      for (int mby = 0; mby < h; ++mby)
        for (int mbx = 0; mbx < w; ++mbx) {
          const size_t at = size_t(mby) * w + mbx;
          wmv::LoopFilterMasks(mbs[at], mbx ? &mbs[at - 1] : nullptr, mby ? &mbs[at - w] : nullptr,
                               &masks[6 * at]);
        }
      struct EdgeClass {
        int bit;       // of the first half
        bool rows;     // horizontal edge
        int offset;    // into the block
      };
      const int P = model.pitch, C = P / 2;
      for (const EdgeClass e : {EdgeClass{0x04, true, 0}, EdgeClass{0x40, true, 4},
                                EdgeClass{0x01, false, 0}, EdgeClass{0x10, false, 4}})
        for (int mby = 0; mby < h; ++mby)
          for (int mbx = 0; mbx < w; ++mbx)
            for (int k = 0; k < 6; ++k) {
              const uint8_t m = masks[6 * (size_t(mby) * w + mbx) + size_t(k)];
              const int pitch = k < 4 ? P : C;
              uint8_t* block = k < 4   ? &model.y[size_t(16 * mby + 8 * (k >> 1)) * P + 16 * mbx + 8 * (k & 1)]
                               : k == 4 ? &model.cb[size_t(8 * mby) * C + 8 * mbx]
                                        : &model.cr[size_t(8 * mby) * C + 8 * mbx];
              for (int half = 0; half < 2; ++half) {
                if (!(m & (e.bit << half))) continue;
                if (e.rows)
                  wmv::DeblockRowsPortable(block + e.offset * pitch + 4 * half, pitch, pquant, 4);
                else
                  wmv::DeblockColumnsPortable(block + e.offset + 4 * half * pitch, pitch, pquant, 4);
              }
            }
      wmv::LoopFilterPPicture(pass.Planes(), mbs, w, h, pquant);
      FilterInSteps(stepped, pquant, masks.data());
      ASSERT_TRUE(stepped.y == model.y && stepped.cb == model.cb && stepped.cr == model.cr)
          << w << "x" << h << " trial " << trial;
      ASSERT_EQ(pass.y, model.y) << w << "x" << h << " trial " << trial;
      ASSERT_EQ(pass.cb, model.cb) << w << "x" << h << " trial " << trial;
      ASSERT_EQ(pass.cr, model.cr) << w << "x" << h << " trial " << trial;
    }
}

}  // namespace
