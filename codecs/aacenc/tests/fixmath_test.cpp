#include <gtest/gtest.h>

#include <cmath>

#include "codecs/aacenc/fixmath.h"

namespace aacenc {
namespace {

double Value(int32_t m, int e) { return std::ldexp(static_cast<double>(m), -e); }

TEST(FixReciprocal, StaysAtOrBelowTheTrueValue) {
  EXPECT_LE(FixReciprocal(1 << 30), 1 << 30);
  EXPECT_GT(FixReciprocal(1 << 30), (1 << 30) - 64);
  EXPECT_LE(FixReciprocal(0x7FFFFFFF), 1 << 29);
  EXPECT_GT(FixReciprocal(0x7FFFFFFF), (1 << 29) - 64);
  for (int64_t x = 1 << 30; x < (int64_t{1} << 31); x += 7919 * 13) {
    const double exact = std::ldexp(1.0, 60) / static_cast<double>(x);
    const int32_t y = FixReciprocal(static_cast<int32_t>(x));
    ASSERT_LE(y, exact) << x;
    ASSERT_LT(static_cast<int64_t>(y) * x, int64_t{1} << 60) << x;
    ASSERT_GT(y, exact - 64) << x;
  }
}

TEST(FixExp2, PowersOfTwoAndFractions) {
  struct Case {
    int32_t v;
    int32_t mantissa;
    int exponent;
  } cases[] = {{0, 1 << 30, 30}, {1 << 24, 1 << 30, 29}, {-(1 << 24), 1 << 30, 31}, {5 << 24, 1 << 30, 25}};
  for (const Case& c : cases) {
    int e = 0;
    EXPECT_EQ(FixExp2(c.v, &e), c.mantissa) << c.v;
    EXPECT_EQ(e, c.exponent) << c.v;
  }
  for (int32_t v = -(20 << 24); v < (20 << 24); v += 2654435 * 3) {
    int e = 0;
    const int32_t m = FixExp2(v, &e);
    ASSERT_NEAR(Value(m, e) / std::exp2(v / 16777216.0), 1.0, 1e-7) << v;
  }
}

TEST(FixLog, MatchesNaturalLogarithm) {
  int e = 30;
  EXPECT_EQ(FixLog(1 << 30, &e), 0);
  struct Case {
    int32_t x;
    int e;
  } cases[] = {{1 << 30, 31}, {1 << 30, 0}, {0x7FFFFFFF, 31}, {12345678, 10}, {1000, 40}, {64, 6}};
  for (const Case& c : cases) {
    int e_out = c.e;
    const int32_t r = FixLog(c.x, &e_out);
    // Six table bits without interpolation: within log(64/63) of the truth.
    EXPECT_NEAR(Value(r, e_out), std::log(Value(c.x, c.e)), 0.0165) << c.x << " " << c.e;
  }
  // With six or fewer significant bits the integer part stays as formed: short by (6 - b) ln 2.
  e = 0;
  const int32_t small = FixLog(5, &e);
  EXPECT_NEAR(Value(small, e), std::log(5.0) - 3 * std::log(2.0), 1e-6);
}

TEST(FixPow, MatchesPowerOnCallersArguments) {
  int e = 7;
  EXPECT_EQ(FixPow(0, 1 << 30, &e), 0);
  EXPECT_EQ(e, 7);
  struct Case {
    int32_t x;
    int e;
    double y;
  } cases[] = {{1 << 30, 30, 0.0},        {0x5A827999, 31, 0.0},     {0x40000000, 20, 0.3},
               {0x7FFFFFFF, 40, 0.4},     {0x51234567, 31, -0.666},  {0x61234567, 25, -0.666},
               {0x48000000, 60, 0.35},    {0x7FFF0000, 12, -0.666},  {0x40000001, 31, 0.9}};
  for (const Case& c : cases) {
    int e_out = c.e;
    const int32_t y = static_cast<int32_t>(std::lround(std::fmax(-2147483648.0, c.y * 2147483648.0)));
    const int32_t m = FixPow(c.x, y, &e_out);
    const double want = std::pow(Value(c.x, c.e), y / 2147483648.0);
    EXPECT_NEAR(Value(m, e_out) / want, 1.0, 0.02) << c.x << " " << c.e << " " << c.y;
  }
}

}  // namespace
}  // namespace aacenc
