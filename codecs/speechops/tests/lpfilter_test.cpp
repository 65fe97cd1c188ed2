#include "codecs/speechops/lpfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace speechops;

TEST(LpFilter, FineCosinesFollowTheCosine) {
  // Every input of the band, ten at a time.
  for (int base = 0; base <= 16384; base += kLpOrder) {
    i16 lsf[kLpOrder], lsp[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) lsf[i] = i16(std::min(base + i, 16384));
    LsfToLspFine(lsf, lsp);
    for (int i = 0; i < kLpOrder; ++i) {
      const double want = std::max(-32768.0, std::min(32767.0, 32768 * std::cos(M_PI * lsf[i] / 16384.0)));
      // The table's own entries are rounded (cos 0 is 32767).
      ASSERT_NEAR(lsp[i], want, 1.5) << lsf[i];
    }
  }
}

TEST(LpFilter, LpCoefficientsFollowDoublePrecision) {
  // Frequency sets around equal spacing (coefficients within Q12's range), against
  // the product of the two symmetric polynomials in double precision.
  std::mt19937 rng(3);
  double worst = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    i16 lsf[kLpOrder], lsp[kLpOrder], a[kLpOrder1];
    for (int i = 0; i < kLpOrder; ++i) lsf[i] = i16(1489 * (i + 1) + int(rng() % 1001) - 500);
    LsfToLspFine(lsf, lsp);
    LspToLp(lsp, a);
    double p[kLpOrder + 2] = {1}, q[kLpOrder + 2] = {1};
    for (int k = 0; k < kLpOrder / 2; ++k) {
      const double cp = -2 * std::cos(M_PI * lsf[2 * k] / 16384.0), cq = -2 * std::cos(M_PI * lsf[2 * k + 1] / 16384.0);
      for (int i = 2 * k + 2; i >= 1; --i) {
        p[i] += cp * p[i - 1] + (i >= 2 ? p[i - 2] : 0);
        q[i] += cq * q[i - 1] + (i >= 2 ? q[i - 2] : 0);
      }
    }
    ASSERT_EQ(a[0], 4096);
    for (int i = 1; i <= kLpOrder; ++i) {
      const double want = 0.5 * ((p[i] + p[i - 1]) + (q[i] - q[i - 1]));
      worst = std::max(worst, std::fabs(a[i] - 4096 * want));
    }
  }
  EXPECT_LT(worst, 2.0);
}

}  // namespace
