#include "codecs/wmvcommon/conditioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace wmv {
namespace {

TEST(Conditioning, RangeMapsAtTheirEnds) {
  // Reduction halves the distance from 128 (rounding toward minus infinity), expansion doubles
  // it and clips.
  const std::pair<int, int> reduce[] = {{0, 64},    {1, 64},    {2, 65},    {127, 127}, {128, 128},
                                        {129, 128}, {130, 129}, {254, 191}, {255, 191}};
  for (auto [in, out] : reduce) EXPECT_EQ(RangeReduce(static_cast<uint8_t>(in)), out) << in;
  const std::pair<int, int> expand[] = {{0, 0},     {63, 0},    {64, 0},    {65, 2},   {127, 126},
                                        {128, 128}, {191, 254}, {192, 255}, {255, 255}};
  for (auto [in, out] : expand) EXPECT_EQ(RangeExpand(static_cast<uint8_t>(in)), out) << in;
  // A reduced picture expanded again loses at most its lowest bit.
  for (int v = 0; v < 256; ++v) {
    const int back = RangeExpand(RangeReduce(static_cast<uint8_t>(v)));
    EXPECT_TRUE(back == v || back == v - 1) << v;
  }
}

// The upsampling filter: taps 6 28 -3 1 and 1 -3 28 6 over 32, rows rounding with 15 and
// columns with 16, the line's ends mirrored (a[-1] = a[0], a[-2] = a[1], a[n] = a[n-1],
// a[n+1] = a[n-2]).
TEST(Conditioning, UpsampleLineFiltersWithMirroredEnds) {
  struct Case {
    std::vector<uint8_t> in;
    int rounding;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {{77, 77, 77, 77}, 15, {77, 77, 77, 77, 77, 77, 77, 77}},  // a constant stays constant
      {{0, 0, 0, 0}, 16, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{255, 255, 255}, 16, {255, 255, 255, 255, 255, 255}},
      // 0 0 64 64: k=0 gives (0 + 0 - 0 + 64 + 15) >> 5 = 2 and (0 - 0 + 0 + 0 + 15) >> 5 = 0;
      // k=1 (0 + 0 - 192 + 64 + 15) >> 5 < 0 clips to 0, then (0 - 0 + 0 + 384 + 15) >> 5 = 12;
      // k=2 (1792 - 192 + 64 + 15) >> 5 = 52 and (1792 + 384 + 15) >> 5 = 68; k=3 mirrors
      // a[4] = 64, a[5] = a[2]: (384 + 1792 - 192 + 64 + 15) >> 5 = 64, (-192 + 1792 + 384 +
      // 15) >> 5 = 62.
      {{0, 0, 64, 64}, 15, {2, 0, 0, 12, 52, 68, 64, 62}},
      // One dark pair between bright ends: overshoot and undershoot clip at 255 and 0;
      // 25 * 255 + 15 = 6390 gives 199, 6 * 255 + 255 + 15 = 1800 gives 56.
      {{255, 0, 0, 255}, 15, {255, 199, 56, 0, 0, 56, 199, 255}},
      // A single sample mirrors onto itself.
      {{200}, 16, {200, 200}},
      {{1, 1, 2, 2}, 15, {1, 1, 1, 1, 2, 2, 2, 2}},
      // Sums of 16 and 496 part rows from columns: 31 >> 5 = 0 but 32 >> 5 = 1, 511 >> 5 = 15
      // but 512 >> 5 = 16.
      {{0, 0, 16, 16}, 15, {0, 0, 0, 3, 13, 17, 16, 15}},
      {{0, 0, 16, 16}, 16, {1, 0, 0, 3, 13, 17, 16, 16}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(2 * c.in.size());
    UpsampleLine(c.in.data(), int(c.in.size()), out.data(), c.rounding);
    EXPECT_EQ(out, c.out) << int(c.in[0]) << " ... rounding " << c.rounding;
  }
}

// A plane: rows filtered first, then columns; the range expansion before either.
TEST(Conditioning, UpsamplePlaneRowsThenColumns) {
  const uint8_t src[2][3] = {{10, 20, 30}, {40, 50, 60}};
  uint8_t scratch[9];
  for (int respic = 1; respic < 4; ++respic) {
    const int w = HalvesWidth(respic) ? 6 : 3, h = HalvesHeight(respic) ? 4 : 2;
    uint8_t dst[4][6] = {};
    UpsamplePlane(&src[0][0], 3, 3, 2, respic, nullptr, &dst[0][0], 6, scratch);
    // The plain model: each row through the row filter, then each column through the column
    // filter.
    uint8_t rows[2][6];
    for (int r = 0; r < 2; ++r) {
      if (w == 6) UpsampleLine(src[r], 3, rows[r], 15);
      else std::copy(src[r], src[r] + 3, rows[r]);
    }
    for (int x = 0; x < w; ++x) {
      const uint8_t column[2] = {rows[0][x], rows[1][x]};
      uint8_t up[4];
      if (h == 4) UpsampleLine(column, 2, up, 16);
      else std::copy(column, column + 2, up);
      for (int y = 0; y < h; ++y) EXPECT_EQ(dst[y][x], up[y]) << respic << " " << x << " " << y;
    }
  }
  uint8_t expand[256];
  for (int v = 0; v < 256; ++v) expand[v] = RangeExpand(uint8_t(v));
  const uint8_t flat[2][2] = {{96, 96}, {96, 96}};
  uint8_t dst[4][4] = {};
  UpsamplePlane(&flat[0][0], 2, 2, 2, 3, expand, &dst[0][0], 4, scratch);
  for (auto& row : dst)
    for (uint8_t v : row) EXPECT_EQ(v, 64);  // 96 expands to 64, and stays flat
}

TEST(Conditioning, IntensityMapsAtTheirEnds) {
  struct Case {
    int lumscale, lumshift, in;
    int luma, chroma;
  };
  const Case cases[] = {
      {32, 0, 0, 0, 0},  // scale 64/64, no shift: the identity
      {32, 0, 255, 255, 255},  {32, 0, 77, 77, 77},
      {63, 31, 255, 255, 255},  // (95 * 255 + 31 * 64 + 32) >> 6 clips
      {63, 31, 0, 31, 0},       // chroma: (95 * -128 + 8192 + 32) >> 6 = -62 clips to 0
      {1, 32, 255, 99, 193},    // shift -32: (33 * 255 - 2048 + 32) >> 6 = 99
      {1, 32, 0, 0, 62},       {0, 0, 0, 255, 255},    // scale 0 is the negative: 255 - in
      {0, 0, 255, 0, 1},       {0, 31, 100, 93, 156},  // (-6400 + 16320 - 3968 + 32) >> 6 = 93
      {0, 63, 128, 129, 128},                          // shift -1 adds 2
  };
  for (const Case& c : cases) {
    const IntensityTables t = MakeIntensityTables(c.lumscale, c.lumshift);
    EXPECT_EQ(t.luma[c.in], c.luma) << c.lumscale << " " << c.lumshift << " " << c.in;
    EXPECT_EQ(t.chroma[c.in], c.chroma) << c.lumscale << " " << c.lumshift << " " << c.in;
  }
}

}  // namespace
}  // namespace wmv
