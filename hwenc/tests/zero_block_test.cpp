// The rules that skip the transform of inter blocks: at the largest sum of |residual| and the
// largest sum of squares they let through, blocks shaped to push one coefficient as high as
// possible still quantise to zero, and the transform never exceeds the bounds the rules rest on.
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

// A residual along `weight` whose squares sum to at most `squares`, as far along it as integers
// allow: scaled down, then single steps outwards, heaviest samples first, while they fit.
std::vector<int16_t> ShapedSquares(const double weight[64], int squares) {
  double norm = 0;
  for (int i = 0; i < 64; ++i) norm += weight[i] * weight[i];
  const double scale = std::sqrt(squares / norm);
  std::vector<int16_t> r(64, 0);
  int used = 0;
  for (int i = 0; i < 64; ++i) {
    const int mag = std::min(255, static_cast<int>(std::abs(weight[i]) * scale));
    r[i] = static_cast<int16_t>(weight[i] < 0 ? -mag : mag);
    used += mag * mag;
  }
  std::vector<int> order;
  for (int i = 0; i < 64; ++i)
    if (weight[i] != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return std::abs(weight[a]) > std::abs(weight[b]); });
  for (bool grew = true; grew;) {
    grew = false;
    for (int i : order) {
      const int mag = std::abs(r[i]);
      if (mag >= 255 || used + 2 * mag + 1 > squares) continue;
      used += 2 * mag + 1;
      r[i] = static_cast<int16_t>(weight[i] < 0 ? -(mag + 1) : mag + 1);
      grew = true;
    }
  }
  return r;
}

using Shaper = std::vector<int16_t> (*)(const double weight[64], int size);

// Residuals aimed at each coefficient in turn (its basis signs, its basis weights), single
// samples at every position, and random spreads: all of the given size as `shape` measures it.
std::vector<std::vector<int16_t>> AdversarialBlocks(int sum, std::mt19937& rng, Shaper shape = Shaped) {
  const double pi = 3.14159265358979323846;
  std::vector<std::vector<int16_t>> out;
  double w[64];
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      for (int i = 0; i < 64; ++i)
        w[i] = std::cos((2 * (i / 8) + 1) * u * pi / 16) * std::cos((2 * (i % 8) + 1) * v * pi / 16);
      out.push_back(shape(w, sum));
      for (int i = 0; i < 64; ++i) w[i] = w[i] < 0 ? -1.0 : 1.0;
      out.push_back(shape(w, sum));
      for (int i = 0; i < 64; ++i) w[i] = -w[i];
      out.push_back(shape(w, sum));
    }
  for (int at = 0; at < 64; ++at)
    for (int sign : {1, -1}) {
      std::fill(w, w + 64, 0.0);
      w[at] = sign;
      w[(at + 1) % 64] = sum > 255 ? sign * 1e-3 : 0.0;  // a sample holds at most 255
      out.push_back(shape(w, sum));
    }
  std::uniform_real_distribution<double> d(-1, 1);
  for (int n = 0; n < 200; ++n) {
    for (double& x : w) x = d(rng) * (n % 2 ? d(rng) * d(rng) : 1.0);
    out.push_back(shape(w, sum));
  }
  return out;
}

int Sum(const std::vector<int16_t>& r) {
  int s = 0;
  for (int16_t x : r) s += std::abs(x);
  return s;
}

int Squares(const std::vector<int16_t>& r) {
  int s = 0;
  for (int16_t x : r) s += x * x;
  return s;
}

// The largest size a rule lets through at q (-1: none), looked up to `cap`.
template <class Rule>
int Largest(const Rule& skips, int q, int cap) {
  int largest = -1;
  while (largest < cap && skips(static_cast<uint32_t>(largest + 1), q)) ++largest;
  return largest;
}

// Whether every adversarial block of the given size quantises to zero at q.
bool AllQuantiseToZero(int size, int q, Shaper shape, std::mt19937& rng) {
  for (const std::vector<int16_t>& r : AdversarialBlocks(size, rng, shape)) {
    alignas(16) int16_t coef[64], levels[64];
    std::copy(r.begin(), r.end(), coef);
    blk::ForwardTransform(coef);
    if (blk::Quantize(coef, levels, q, false, 2047) != 0) return false;
  }
  return true;
}

struct Rule {
  const char* name;
  bool (*skips)(uint32_t size, int q);
  Shaper shape;
  int (*measure)(const std::vector<int16_t>&);
};

const Rule kRules[] = {
    {"sum of |residual|", p310vagw::AbsSumRulesOutLevels, Shaped, Sum},
    {"sum of squares", p310vagw::SquareSumRulesOutLevels, ShapedSquares, Squares},
};

TEST(ZeroInterBlock, AtTheLargestSkippedSizeEveryShapeQuantisesToZero) {
  std::mt19937 rng(9);
  for (const Rule& rule : kRules) {
    SCOPED_TRACE(rule.name);
    for (int q = 1; q <= 31; ++q) {
      const int largest = Largest(rule.skips, q, 1 << 20);
      if (largest < 0) continue;
      // The bounds hold while nothing saturates: sqrt(Q) <= S <= 440.
      ASSERT_LE(rule.measure == Sum ? largest : static_cast<int>(std::sqrt(largest)), 440) << q;
      for (const std::vector<int16_t>& r : AdversarialBlocks(largest, rng, rule.shape)) {
        ASSERT_LE(rule.measure(r), largest);
        alignas(16) int16_t coef[64], levels[64];
        std::copy(r.begin(), r.end(), coef);
        blk::ForwardTransform(coef);
        ASSERT_EQ(blk::Quantize(coef, levels, q, false, 2047), 0u) << "q " << q << " size " << largest;
      }
    }
  }
}

// A rule with a tenth more room lets through blocks that do have levels: the shapes above reach
// what the transform can do, so passing them means something.
TEST(ZeroInterBlock, ALooserRuleFails) {
  std::mt19937 rng(5);
  const auto looserSum = [](uint32_t s, int q) { return 0.9 * (0.2406 * s + 0.95) < 2 * q + q / 2; };
  const auto looserSquares = [](uint32_t s, int q) {
    return 0.9 * (1.0001 * std::sqrt(static_cast<double>(s)) + 0.95) < 2 * q + q / 2;
  };
  bool sumFails = false, squaresFail = false;
  for (int q : {8, 16, 31}) {
    sumFails = sumFails || !AllQuantiseToZero(Largest(looserSum, q, 1000), q, Shaped, rng);
    squaresFail = squaresFail || !AllQuantiseToZero(Largest(looserSquares, q, 1 << 20), q, ShapedSquares, rng);
  }
  EXPECT_TRUE(sumFails);
  EXPECT_TRUE(squaresFail);
}

TEST(ZeroInterBlock, TheTransformStaysWithinTheBoundsAndTheyAreNearlyTight) {
  std::mt19937 rng(4);
  double worstSum = -1e9, worstSquares = -1e9;  // largest |coefficient| - the linear part seen
  for (int sum : {1, 7, 30, 61, 128, 200, 256, 300, 316}) {
    for (Shaper shape : {Shaped, ShapedSquares}) {
      for (const std::vector<int16_t>& r : AdversarialBlocks(shape == Shaped ? sum : sum * sum / 25, rng, shape)) {
        if (Sum(r) > 440) continue;
        alignas(16) int16_t coef[64];
        std::copy(r.begin(), r.end(), coef);
        blk::ForwardTransform(coef);
        int peak = 0;
        for (int16_t c : coef) peak = std::max(peak, std::abs(static_cast<int>(c)));
        const double root = std::sqrt(static_cast<double>(Squares(r)));
        EXPECT_LE(peak, 0.24049 * Sum(r) + 0.903) << "sum " << Sum(r);
        EXPECT_LE(peak, 1.0000151 * root + 0.903) << "squares " << Squares(r);
        worstSum = std::max(worstSum, peak - 0.24049 * Sum(r));
        worstSquares = std::max(worstSquares, peak - root);
      }
    }
  }
  // Some shapes come within a sample of each bound, so the bounds are not loose.
  EXPECT_GT(worstSum, -1.0);
  EXPECT_GT(worstSquares, -1.0);
}

TEST(ZeroInterBlock, TheRulesAreTheDocumentedLines) {
  struct Case {
    int q;
    int largestSum;      // 0.2406 S + 0.95 < 2q + q/2, worked out by hand
    int largestSquares;  // 1.0001 sqrt(Q) + 0.95 < 2q + q/2
  };
  // q 1: 1.05/0.2406 = 4.36, (1.05/1.0001)^2 = 1.10; q 2: 4.05/0.2406 = 16.8,
  // (4.05/1.0001)^2 = 16.4; q 8: 19.05/0.2406 = 79.2, 362.8; q 31: 76.05/0.2406 = 316.1, 5782.4.
  for (const Case& c : {Case{1, 4, 1}, Case{2, 16, 16}, Case{8, 79, 362}, Case{31, 316, 5782}}) {
    EXPECT_EQ(Largest(p310vagw::AbsSumRulesOutLevels, c.q, 1000), c.largestSum) << c.q;
    EXPECT_EQ(Largest(p310vagw::SquareSumRulesOutLevels, c.q, 100000), c.largestSquares) << c.q;
    EXPECT_TRUE(p310vagw::InterBlockQuantisesToZero(c.largestSum, 1u << 30, c.q));
    EXPECT_TRUE(p310vagw::InterBlockQuantisesToZero(1u << 30, c.largestSquares, c.q));
    EXPECT_FALSE(p310vagw::InterBlockQuantisesToZero(c.largestSum + 1, c.largestSquares + 1, c.q));
  }
}

}  // namespace
