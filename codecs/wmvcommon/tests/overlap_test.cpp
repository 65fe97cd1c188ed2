// Overlap smoothing: the filter's weights and alternating rounding per line, and which block
// edges of a plane it smooths.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "codecs/wmvcommon/overlap.h"

namespace {

TEST(WmvOverlap, LinesAcrossAnEdge) {
  struct Case {
    int x[4];
    int even[4], odd[4];  // afterwards, on line 0 and line 1
  } cases[] = {
      // equal values stay equal on both kinds of line
      {{10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}},
      {{-50, -50, -50, -50}, {-50, -50, -50, -50}, {-50, -50, -50, -50}},
      // a step of 16 closes to 12 (y0 = (7*0 + 16 + 4) >> 3 = 2 on even lines)
      {{0, 0, 16, 16}, {2, 4, 12, 14}, {2, 4, 12, 14}},
      // where rounding decides: (7*0 + 4 + 4) >> 3 = 1 against (7*0 + 4 + 3) >> 3 = 0
      {{0, 0, 0, 4}, {1, 0, 0, 3}, {0, 1, -1, 4}},
  };
  for (const Case& c : cases) {
    // Across a vertical edge, two rows; across a horizontal edge, two columns.
    int16_t rows[2][4], columns[4][2];
    for (int line = 0; line < 2; ++line)
      for (int i = 0; i < 4; ++i) rows[line][i] = columns[i][line] = int16_t(c.x[i]);
    wmv::OverlapAcrossVertical(&rows[0][2], 4, 2);
    wmv::OverlapAcrossHorizontal(&columns[2][0], 2, 2);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[0][i], c.even[i]) << c.x[0] << " " << c.x[3] << " at " << i;
      EXPECT_EQ(rows[1][i], c.odd[i]) << c.x[0] << " " << c.x[3] << " at " << i;
      EXPECT_EQ(columns[i][0], c.even[i]) << c.x[0] << " " << c.x[3] << " at " << i;
      EXPECT_EQ(columns[i][1], c.odd[i]) << c.x[0] << " " << c.x[3] << " at " << i;
    }
  }
}

TEST(WmvOverlap, PlaneSmoothsOnlyBetweenBlocksThatTakePart) {
  // 3x2 blocks, alternating 0 and 64 like a checkerboard; the block at (2, 0) does not take
  // part (an inter block of a P picture).
  const int pitch = 24;
  std::vector<int16_t> v(size_t(pitch) * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < pitch; ++x) v[size_t(y) * pitch + x] = int16_t(((x / 8 + y / 8) & 1) * 64);
  const std::vector<int16_t> before = v;
  const uint8_t parts[6] = {1, 1, 0, 1, 1, 1};
  wmv::OverlapSmoothPlane(v.data(), pitch, 3, 2, parts);
  auto changed = [&](int x, int y) { return v[size_t(y) * pitch + x] != before[size_t(y) * pitch + x]; };
  EXPECT_TRUE(changed(7, 3) && changed(8, 3));    // between (0,0) and (1,0)
  EXPECT_FALSE(changed(15, 3) || changed(16, 3));  // against the block left out
  EXPECT_FALSE(changed(19, 7) || changed(19, 8));  // below it too
  EXPECT_TRUE(changed(15, 12) && changed(17, 12));  // between (1,1) and (2,1)
  EXPECT_TRUE(changed(3, 7) && changed(3, 8));    // between (0,0) and (0,1)
  // Vertical edges first: the corner sample saw both edges.
  EXPECT_TRUE(changed(7, 7));
}

// Block rows smoothed as they arrive and each put once the row below it is smoothed give the
// pixels of the whole plane at once, for random values and random blocks taking part.
TEST(WmvOverlap, BlockRowsInOrderEqualTheWholePlane) {
  std::mt19937 rng(3);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 4}, std::pair{4, 1}, std::pair{5, 3}}) {
    const int pitch = 8 * w;
    std::vector<int16_t> values(size_t(pitch) * 8 * h);
    for (int16_t& v : values) v = int16_t(int(rng() % 601) - 300);
    std::vector<uint8_t> parts(size_t(w) * h);
    for (uint8_t& p : parts) p = uint8_t(rng() % 4 != 0);
    std::vector<int16_t> rowValues = values;
    std::vector<uint8_t> whole(size_t(pitch) * 8 * h, 7), rows = whole;
    wmv::OverlapPlaneToPixels(values.data(), pitch, w, h, parts.data(), whole.data(), pitch);
    for (int by = 0; by < h; ++by) {
      wmv::OverlapSmoothBlockRow(rowValues.data(), pitch, w, parts.data(), by);
      if (by) wmv::OverlapPutBlockRow(rowValues.data(), pitch, w, parts.data(), by - 1, rows.data(), pitch);
    }
    wmv::OverlapPutBlockRow(rowValues.data(), pitch, w, parts.data(), h - 1, rows.data(), pitch);
    EXPECT_EQ(rows, whole) << w << "x" << h;
    EXPECT_EQ(rowValues, values) << w << "x" << h;
  }
}

// Blocks of random values, of values at the 16-bit ends (where the weighted sums leave 16 bits
// and wrap) and of residual-sized values, through both forms of each kernel.
TEST(WmvOverlap, Sse2KernelsEqualPortableOnes) {
  constexpr int kPitch = 24;
  std::mt19937 rng(11);
  const auto draw = [&](int kind) {
    switch (kind) {
      case 0: return int16_t(int(rng() % 65536) - 32768);
      case 1: return int16_t(rng() & 1 ? 32767 : -32768);
      default: return int16_t(int(rng() % 600) - 300);
    }
  };
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<int16_t> values(kPitch * 16);
    for (int16_t& v : values) v = draw(trial % 3);
    std::vector<int16_t> a = values, b = values;
    // The edge 8 values in from the left and 8 rows down: lines of 8 on each side.
    wmv::OverlapAcrossVerticalPortable(&a[8 * kPitch + 8], kPitch, 8);
    wmv::OverlapAcrossVerticalSse2(&b[8 * kPitch + 8], kPitch, 8);
    ASSERT_EQ(a, b) << "vertical edge, trial " << trial;
    wmv::OverlapAcrossHorizontalPortable(&a[8 * kPitch + 8], kPitch, 8);
    wmv::OverlapAcrossHorizontalSse2(&b[8 * kPitch + 8], kPitch, 8);
    ASSERT_EQ(a, b) << "horizontal edge, trial " << trial;
    uint8_t pa[8 * 10] = {}, pb[8 * 10] = {};
    wmv::OverlapPutPortable(pa, 10, &values[4 * kPitch + 3], kPitch);
    wmv::OverlapPutSse2(pb, 10, &values[4 * kPitch + 3], kPitch);
    ASSERT_EQ(std::vector<uint8_t>(pa, pa + 80), std::vector<uint8_t>(pb, pb + 80)) << "put, trial " << trial;
  }
}

}  // namespace
