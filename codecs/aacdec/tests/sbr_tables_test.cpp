// SBR band tables and fixed-point routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "codecs/aacdec/sbr/fixed_point.h"
#include "codecs/aacdec/sbr/freq_tables.h"

namespace aac {
namespace {

SbrTableParams Header(int rate, int start, int stop) { return {rate, start, stop, 0, 0, 0, 2}; }

// Finds a start/stop pair whose master range spans `span` bands at `rate`.
bool FindSpan(int rate, int span, SbrTableParams* out) {
  const int index = SbrRateIndex(rate);
  for (int start = 0; start < 16; ++start) {
    const int k0 = SbrStartBand(index, start);
    for (int stop = 0; stop < 16; ++stop) {
      if (SbrStopBand(index, stop, k0) - k0 == span && k0 <= 32) {
        *out = Header(rate, start, stop);
        return true;
      }
    }
  }
  return false;
}

TEST(SbrFreqTables, SpanLimitsDependOnTheRate) {
  struct Case { int rate; int span; bool valid; } cases[] = {
      {44100, 36, false}, {32000, 36, true}, {44100, 35, true},
      {48000, 33, false}, {48000, 32, true}, {24000, 48, true},
  };
  for (const auto& c : cases) {
    SbrTableParams p;
    ASSERT_TRUE(FindSpan(c.rate, c.span, &p)) << c.rate << " " << c.span;
    SbrFreqTables t;
    EXPECT_EQ(SbrBuildFreqTables(p, &t) == 0, c.valid) << c.rate << " span " << c.span;
  }
}

TEST(SbrFreqTables, NoiseBandsZeroGivesOneNoiseBand) {
  SbrFreqTables t;
  SbrTableParams p{44100, 5, 9, 0, 2, 1, 0};
  ASSERT_EQ(SbrBuildFreqTables(p, &t), 0);
  EXPECT_EQ(t.n_q, 1);
  EXPECT_EQ(t.noise[0], t.low[0]);
  EXPECT_EQ(t.noise[1], t.low[t.n[0]]);
}

TEST(SbrFreqTables, CrossoverAtTheLastMasterBandIsRefused) {
  // A header whose master table is short enough for the 3-bit crossover field to reach its end.
  SbrFreqTables t;
  SbrTableParams p{44100, 0, 0, 0, 3, 1, 2};
  bool found = false;
  for (int start = 0; start < 16 && !found; ++start) {
    for (int stop = 0; stop < 14 && !found; ++stop) {
      p.start_freq = start;
      p.stop_freq = stop;
      found = SbrBuildFreqTables(p, &t) == 0 && t.n_master >= 2 && t.n_master <= 7;
    }
  }
  ASSERT_TRUE(found);
  const int n_master = t.n_master;
  p.xover_band = n_master - 1;
  ASSERT_EQ(SbrBuildFreqTables(p, &t), 0);
  EXPECT_EQ(t.n[1], 1);
  EXPECT_EQ(t.n[0], 1);
  p.xover_band = n_master;
  EXPECT_EQ(SbrBuildFreqTables(p, &t), -1);
}

TEST(SbrFreqTables, LowTableTakesEveryOtherHighEdge) {
  SbrFreqTables t;
  for (int xover = 0; xover < 2; ++xover) {  // one even and one odd high-band count
    SbrTableParams p{44100, 5, 9, xover, 2, 0, 2};
    ASSERT_EQ(SbrBuildFreqTables(p, &t), 0);
    const int odd = t.n[1] & 1;
    EXPECT_EQ(t.n[0], (t.n[1] + 1) / 2);
    EXPECT_EQ(t.low[0], t.high[0]);
    for (int k = 1; k <= t.n[0]; ++k) EXPECT_EQ(t.low[k], t.high[2 * k - odd]);
    EXPECT_EQ(t.low[t.n[0]], t.high[t.n[1]]);
  }
}

TEST(SbrFreqTables, LowBandSpansCoverTheHighBandsInOrder) {
  // The envelope decoder spreads each low-resolution value over the high bands of its span by
  // writing the span's first and last entry, reading entries in rising order: the spans must
  // hold the low band's edges, follow each other without gap or overlap from 0 to the last
  // high band, and be one or two bands wide, for every header.
  int checked = 0;
  for (int rate : {16000, 32000, 44100, 48000}) {
    for (int start = 0; start < 16; ++start) {
      for (int stop = 0; stop < 16; ++stop) {
        for (int xover = 0; xover < 8; ++xover) {
          for (int scale = 0; scale < 4; ++scale) {
            SbrFreqTables t;
            if (SbrBuildFreqTables({rate, start, stop, xover, scale, scale & 1, 2}, &t) != 0) continue;
            ++checked;
            int next = 0;
            for (int k = 0; k < t.n[0]; ++k) {
              const int first = t.span_ends[0][k][0], last = t.span_ends[0][k][1];
              ASSERT_EQ(first, next) << rate << " " << start << " " << stop << " " << xover << " band " << k;
              ASSERT_TRUE(last == first || last == first + 1) << "band " << k;
              EXPECT_EQ(t.high[first], t.low[k]);
              EXPECT_EQ(t.high[last + 1], t.low[k + 1]);
              next = last + 1;
            }
            EXPECT_EQ(next, t.n[1]);
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(SbrFixedPoint, Tables) {
  const int16_t* log2 = SbrLog2Table();
  EXPECT_EQ(log2[0], -32768);
  EXPECT_EQ(log2[1], 0);
  EXPECT_EQ(log2[2], 4096);
  EXPECT_EQ(log2[3], 6492);  // 4096 * 1.58496
  EXPECT_EQ(log2[64], 24576);
  EXPECT_EQ(SbrReciprocalTable()[0], 32640);
  EXPECT_EQ(SbrReciprocalTable()[255], 16384);
  EXPECT_EQ(SbrSqrtTable()[255], 32768 - 1);  // sqrt(512/512) just below 1.0
  EXPECT_EQ(SbrLog2Diff(2, 64), 24576 - 4096);
  EXPECT_EQ(SbrLog2Diff(0, 64), 32767);  // saturated
  EXPECT_EQ(SbrLog2Diff(65, 2), 4096);  // out of range reads 0
}

double Value(SbrFloat f) { return f.mantissa * std::ldexp(1.0, f.exponent); }

TEST(SbrFixedPoint, PseudoFloatArithmetic) {
  struct Case { int16_t ma, ea, mb, eb; } adds[] = {
      {16384, 0, 16384, 0}, {20000, 3, -5000, 1}, {30000, -2, 30000, -2}, {100, 40, 30000, 0},
      {-32768, 0, -32768, 0},
  };
  for (const auto& c : adds) {
    uint32_t packed = SbrFloatAdd(c.ma, c.ea, c.mb, c.eb);
    SbrFloat sum{static_cast<int16_t>(packed & 0xFFFF), static_cast<int16_t>(packed >> 16)};
    double expected = c.ma * std::ldexp(1.0, c.ea) + c.mb * std::ldexp(1.0, c.eb);
    EXPECT_NEAR(Value(sum), expected, std::fabs(expected) * 2e-3 + std::ldexp(1.0, std::max(c.ea, c.eb) + 1));
  }
  struct Div { int16_t n, ne, d, de; } divs[] = {
      {16384, 0, 16384, 0}, {30000, 5, 7, 0}, {-12345, -3, 321, 2}, {1, 0, 32767, 0},
  };
  for (const auto& c : divs) {
    SbrFloat q = SbrFloatDivide(c.n, c.ne, c.d, c.de);
    double expected = c.n * std::ldexp(1.0, c.ne) / (c.d * std::ldexp(1.0, c.de));
    EXPECT_NEAR(Value(q) / expected, 1.0, 5e-3) << c.n << "/" << c.d;
  }
  EXPECT_EQ(SbrFloatDivide(5, 0, 0, 0).mantissa, 32767);
  for (SbrFloat f : {SbrFloat{16384, 0}, SbrFloat{16384, 1}, SbrFloat{3, 20}, SbrFloat{32767, -31}}) {
    const double expected = std::sqrt(Value(f));
    SbrFloatSqrt(&f);
    EXPECT_NEAR(Value(f) / expected, 1.0, 5e-3);
  }
}

TEST(SbrFixedPoint, IntegerRoutines) {
  for (int a : {-1000, -1, 0, 1, 999}) {
    uint32_t r = SbrFracDivide(static_cast<int16_t>(a), 1000);
    int16_t q = static_cast<int16_t>(r & 0xFFFF);
    EXPECT_NEAR(q / 32768.0, a / 1000.0, 1.0 / 16384) << a;
  }
  EXPECT_EQ(SbrIntDivide(1000, 7), 142);
  EXPECT_EQ(SbrIntDivide(0, 7), 0);
  EXPECT_EQ(SbrIntDivide(7, 0), 0);
  EXPECT_EQ(SbrIntDivide(0x7FFFFFFF, 1), 0x7FFFFFFF);
  EXPECT_EQ(SbrShiftSat(-9, 1), -5);
  EXPECT_EQ(SbrShiftSat(3, -4), 48);
  EXPECT_EQ(SbrShiftSat(0x40000000, -2), 0x7FFFFFFF);
  EXPECT_EQ(SbrShiftSat(-0x40000000, -40), static_cast<int32_t>(0x80000000));
  int16_t v[64];
  uint32_t seed = 7;
  for (int16_t& x : v) x = static_cast<int16_t>((seed = seed * 1103515245 + 12345) >> 16);
  SbrShellSort(v, 64);
  for (int i = 1; i < 64; ++i) EXPECT_LE(v[i - 1], v[i]);
}

}  // namespace
}  // namespace aac
