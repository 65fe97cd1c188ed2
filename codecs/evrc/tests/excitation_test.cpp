// Codebook vectors, pitch enhancement and the fractional-delay adaptive codebook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "codecs/evrc/internal/evrc.h"
#include "codecs/evrc/internal/tables.h"

namespace {

using Pulses = std::vector<std::pair<int, int>>;  // position, value (Q12)

Pulses NonZero(const int16_t* v, int len) {
  Pulses p;
  for (int n = 0; n < len; ++n)
    if (v[n]) p.emplace_back(n, v[n]);
  return p;
}

TEST(EvrcCodebooks, HalfRatePulses) {
  struct Case {
    const char* name;
    int index, len;
    Pulses want;
  } cases[] = {
      {"all fields 0", 0, 53, {{0, 4096}, {2, -4096}, {4, 4096}}},
      {"top bit flips the signs", 0x200 | 1 | (2 << 3) | (3 << 6), 53, {{11, -4096}, {16, 4096}, {21, -4096}}},
      {"a pulse past the subframe is dropped", 7 | (7 << 3) | (7 << 6), 53, {{49, 4096}, {51, -4096}}},
      {"the longer subframe keeps it", 7 | (7 << 3) | (7 << 6), 54, {{49, 4096}, {51, -4096}, {53, 4096}}},
  };
  for (const Case& c : cases) {
    int16_t v[54] = {};
    evrc::FixedVectorHalf(c.index, c.len, v);
    EXPECT_EQ(NonZero(v, 54), c.want) << c.name;
  }
}

TEST(EvrcCodebooks, FullRatePulses) {
  // Three two-pulse fields on tracks t, t+1, t+2 and the 11-bit field's two single
  // pulses on tracks t+3 and t+4 (modulo 5); 127 places nothing.
  constexpr int kNone = 127;
  struct Case {
    const char* name;
    int field[4];
    int len;
    Pulses want;
  } cases[] = {
      {"sign bit, second pulse after the first: both negative", {0x80 | (2 * 11 + 5), kNone, kNone, kNone}, 53,
       {{10, -4096}, {25, -4096}}},
      {"second pulse before the first takes the other sign", {kNone, 7 * 11 + 3, kNone, kNone}, 53,
       {{16, -4096}, {36, 4096}}},
      {"coinciding pulses add", {kNone, kNone, 4 * 11 + 4, kNone}, 53, {{22, 8192}}},
      {"single pulses with their own sign bits", {kNone, kNone, kNone, 0x100 | (1 * 11 + 9)}, 53,
       {{8, -4096}, {49, 4096}}},
      {"rotation 3 moves every track", {0 * 11 + 1, 2 * 11 + 3, 3 * 11 + 0, (3 << 9) | 0x80 | (4 * 11 + 1)}, 53,
       {{3, 4096}, {8, 4096}, {14, 4096}, {19, 4096}, {15, 4096}, {0, -4096}, {21, 4096}, {7, -4096}}},
      {"field of 121 or more places nothing", {121, 121 | 0x80, 126, 121 | 0x180}, 53, {}},
      // Track 3 at k = 10 is position 53, track 4 at k = 10 is 54: both past 53 samples.
      {"pulses past the subframe are dropped", {kNone, kNone, kNone, 10 * 11 + 10}, 53, {}},
  };
  for (const Case& c : cases) {
    int16_t v[54] = {};
    evrc::FixedVectorFull(c.field, c.len, v);
    Pulses got = NonZero(v, 54);
    Pulses want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
  // At 54 samples the track-3 pulse at k = 10 fits.
  int16_t v[54] = {};
  const int field[4] = {kNone, kNone, kNone, 10 * 11 + 10};
  evrc::FixedVectorFull(field, 54, v);
  EXPECT_EQ(NonZero(v, 54), (Pulses{{53, 4096}}));
}

TEST(EvrcCodebooks, PitchEnhancementLimitsTheGain) {
  struct Case {
    int16_t gainQ14;
    int delay, first, second;  // samples at delay and 2 x delay after a pulse at 0
  } cases[] = {
      {0, 20, 819, 164},         // raised to 0.2
      {9011, 20, 2253, 1239},    // 0.55 as it is
      {19661, 20, 3686, 3317},   // 1.2 limited to 0.9
      {9011, 53, 0, 0},          // no repetition when the delay reaches the subframe's length
  };
  for (const Case& c : cases) {
    int16_t v[53] = {4096};
    evrc::PitchEnhance(c.gainQ14, c.delay, 53, v);
    EXPECT_EQ(v[0], 4096);
    EXPECT_EQ(c.delay < 53 ? v[c.delay] : 0, c.first) << c.gainQ14;
    EXPECT_EQ(2 * c.delay < 53 ? v[2 * c.delay] : 0, c.second) << c.gainQ14;
  }
}

TEST(EvrcExcitation, AdaptiveCodebookFollowsTheInterpolationFilter) {
  // Each sample against the same 17-tap filter in double precision, evaluated on the
  // samples in front of it (earlier outputs included, as the delay may be shorter than
  // the subframe), over whole, fractional and changing delays.
  std::mt19937 rng(5);
  const int32_t delays[][2] = {{40 << 16, 40 << 16}, {(20 << 16) + 3 * 8192, (21 << 16) + 5000},
                               {(119 << 16) + 40000, 100 << 16}, {(33 << 16) + 12345, (64 << 16) + 777}};
  for (const auto& d : delays) {
    int16_t exc[evrc::kExcHistory + 54];
    for (int n = 0; n < evrc::kExcHistory; ++n) exc[n] = int16_t(int(rng() % 20001) - 10000);
    const int start = evrc::kExcHistory, len = 54;
    evrc::AdaptiveExcitation(exc, start, len, d[0], d[1]);
    for (int n = 0; n < len; ++n) {
      const double delay = (d[0] + double(d[1] - d[0]) * n / len) / 65536.0;
      const double pos = start + n - delay;
      int ip = int(std::floor(pos)), q = int(std::lround((pos - ip) * 8));
      if (q == 8) ++ip, q = 0;
      const int row = q >= 4 ? q - 4 : q + 4, centre = q >= 4 ? ip + 1 : ip;
      double want = 0;
      for (int k = 0; k < 17; ++k) {
        const int at = centre + k - 8;
        if (at >= 0 && at < start + n) want += evrc::kDelayFilter[row * 17 + k] * double(exc[at]) / 32768.0;
      }
      want = std::max(-32768.0, std::min(32767.0, want));
      ASSERT_NEAR(exc[start + n], want, 1.0) << d[0] << " " << d[1] << " sample " << n;
    }
  }
}

}  // namespace
