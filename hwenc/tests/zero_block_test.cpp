// The rule that skips the transform of inter blocks: at the largest residual sum it lets
// through, blocks shaped to push one coefficient as high as possible still quantise to zero,
// and the transform never exceeds the bound the rule rests on.
#include "hwenc/p310vagw/zero_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/mpeg4enc/blockkernels.h"

namespace {

namespace blk = m4venc::blocks;

// A residual with |values| summing to exactly `sum`, spread over the samples in proportion to
// `weight` (signs from it), the remainder given to the heaviest samples.
std::vector<int16_t> Shaped(const double weight[64], int sum) {
  double total = 0;
  for (int i = 0; i < 64; ++i) total += std::abs(weight[i]);
  std::vector<int16_t> r(64, 0);
  int left = sum;
  for (int i = 0; i < 64; ++i) {
    const int mag = static_cast<int>(std::floor(sum * std::abs(weight[i]) / total));
    r[i] = static_cast<int16_t>(weight[i] < 0 ? -mag : mag);
    left -= mag;
  }
  std::vector<int> order(64);
  for (int i = 0; i < 64; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return std::abs(weight[a]) > std::abs(weight[b]); });
  for (int k = 0; left > 0; k = (k + 1) % 64) {
    const int i = order[k];
    if (std::abs(r[i]) >= 255) continue;
    r[i] = static_cast<int16_t>(r[i] + (weight[i] < 0 ? -1 : 1));
    --left;
  }
  return r;
}

// Residuals aimed at each coefficient in turn (its basis signs, its basis weights), single
// samples at every position, and random spreads: all with |values| summing to `sum`.
std::vector<std::vector<int16_t>> AdversarialBlocks(int sum, std::mt19937& rng) {
  const double pi = 3.14159265358979323846;
  std::vector<std::vector<int16_t>> out;
  double w[64];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      for (int i = 0; i < 64; ++i)
        w[i] = std::cos((2 * (i / 8) + 1) * u * pi / 16) * std::cos((2 * (i % 8) + 1) * v * pi / 16);
      out.push_back(Shaped(w, sum));
      for (int i = 0; i < 64; ++i) w[i] = w[i] < 0 ? -1.0 : 1.0;
      out.push_back(Shaped(w, sum));
      for (int i = 0; i < 64; ++i) w[i] = -w[i];
      out.push_back(Shaped(w, sum));
    }
  for (int at = 0; at < 64; ++at)
    for (int sign : {1, -1}) {
      std::fill(w, w + 64, 0.0);
      w[at] = sign;
      w[(at + 1) % 64] = sum > 255 ? sign * 1e-3 : 0.0;  // a sample holds at most 255
      out.push_back(Shaped(w, sum));
    }
  std::uniform_real_distribution<double> d(-1, 1);
  for (int n = 0; n < 200; ++n) {
    for (double& x : w) x = d(rng) * (n % 2 ? d(rng) * d(rng) : 1.0);
    out.push_back(Shaped(w, sum));
  }
  return out;
}

int Sum(const std::vector<int16_t>& r) {
  int s = 0;
  for (int16_t x : r) s += std::abs(x);
  return s;
}

TEST(ZeroInterBlock, AtTheLargestSkippedSumEveryShapeQuantisesToZero) {
  std::mt19937 rng(9);
  for (int q = 1; q <= 31; ++q) {
    uint32_t largest = 0;
    while (p310vagw::InterBlockQuantisesToZero(largest + 1, q)) ++largest;
    ASSERT_LE(largest, 260u) << "the bound's no-saturation range, q " << q;
    if (!p310vagw::InterBlockQuantisesToZero(0, q)) continue;  // q 1: nothing is skipped
    for (const std::vector<int16_t>& r : AdversarialBlocks(static_cast<int>(largest), rng)) {
      ASSERT_EQ(Sum(r), static_cast<int>(largest));
      alignas(16) int16_t coef[64], levels[64];
      std::copy(r.begin(), r.end(), coef);
      blk::ForwardTransform(coef);
      ASSERT_EQ(blk::Quantize(coef, levels, q, false, 2047), 0u) << "q " << q << " sum " << largest;
    }
  }
}

TEST(ZeroInterBlock, TheTransformStaysWithinTheBoundAndTheBoundIsNearlyTight) {
  std::mt19937 rng(4);
  double worst = 0;  // largest |coefficient| - 0.25 S seen: the exact transform's own limit
  for (int sum : {1, 7, 30, 61, 128, 200, 256, 260}) {
    for (const std::vector<int16_t>& r : AdversarialBlocks(sum, rng)) {
      alignas(16) int16_t coef[64];
      std::copy(r.begin(), r.end(), coef);
      blk::ForwardTransform(coef);
      int peak = 0;
      for (int16_t c : coef) peak = std::max(peak, std::abs(static_cast<int>(c)));
      EXPECT_LE(peak, 0.28925 * sum + 2.53) << "sum " << sum;
      worst = std::max(worst, peak - 0.25 * sum);
    }
  }
  // The shapes do reach the exact transform's limit, so the test above has teeth.
  EXPECT_GT(worst, -3.0);
}

TEST(ZeroInterBlock, TheRuleIsTheDocumentedLine) {
  struct Case {
    int q;
    uint32_t largestSkipped;  // 0.29 S + 2.6 < 2q + q/2, worked out by hand
  };
  // q 2: 2.4/0.29 = 8.3; q 8: 17.4/0.29 = 60.0 (60 exactly fails the strict test); q 31:
  // 74.4/0.29 = 256.6.
  for (const Case& c : {Case{2, 8}, Case{8, 59}, Case{31, 256}}) {
    EXPECT_TRUE(p310vagw::InterBlockQuantisesToZero(c.largestSkipped, c.q)) << c.q;
    EXPECT_FALSE(p310vagw::InterBlockQuantisesToZero(c.largestSkipped + 1, c.q)) << c.q;
  }
  EXPECT_FALSE(p310vagw::InterBlockQuantisesToZero(0, 1));
}

}  // namespace
