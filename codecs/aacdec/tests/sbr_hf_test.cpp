// SBR high band: patches, limiter bands, chirp factors, the predictor, HF generation, and the
// adjustment's limiter, boost, noise and transient handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/aacdec/sbr/hf.h"
#include "codecs/aacdec/tests/fixtures.h"
#include "tools/testsupport/testsupport.h"

namespace aac {
namespace {

std::vector<int> PatchEnds(const SbrPatchTable& t) {
  std::vector<int> ends;
  for (int i = 0; i < t.count; ++i) ends.push_back(t.patch[i].target_start + t.patch[i].width);
  return ends;
}

// The goal subband of the output rate, snapped up to the master table, ends a patch: 46 at
// 44.1 kHz (a 22.05 kHz core), 43 at 48 kHz.
TEST(SbrPatches, GoalOfTheOutputRateEndsAPatch) {
  const int16_t master[] = {14, 20, 26, 32, 38, 43, 46, 50, 54};
  struct Case { int rate_index, goal; } cases[] = {{4, 46}, {3, 43}};
  for (const Case& c : cases) {
    EXPECT_EQ(SbrGoalSubband(c.rate_index), c.goal);
    SbrPatchTable t;
    ASSERT_EQ(SbrBuildPatches(&t, 14, master, 8, 54, c.rate_index), 0);
    const std::vector<int> ends = PatchEnds(t);
    EXPECT_NE(std::find(ends.begin(), ends.end(), c.goal), ends.end()) << c.rate_index;
    EXPECT_EQ(t.end, 54);
    for (int i = 0; i < t.count; ++i) {
      // Sources lie in the low band, and each patch continues the one before.
      EXPECT_GE(t.patch[i].source_start, 1);
      EXPECT_LE(t.patch[i].source_end, 14);
      EXPECT_EQ(t.patch[i].target_start, i ? ends[i - 1] : 14);
      EXPECT_EQ(t.patch[i].offset % 2, 0);
    }
  }
}

// A last patch of one or two subbands is dropped; the high band then ends with the patch
// before. A first master border below 5 and too many patches fail.
TEST(SbrPatches, EdgeCases) {
  struct Case { std::vector<int16_t> master; int rate_index, result, count, end; } cases[] = {
      {{8, 10, 12, 14, 16, 18, 20, 21}, 3, 0, 2, 20},  // last patch [20, 21) dropped
      {{8, 10, 12, 14, 16, 18, 20, 22}, 3, 0, 2, 20},  // last patch [20, 22) dropped
      {{8, 10, 12, 14, 16, 18, 20, 24}, 3, 0, 3, 24},  // [20, 24) kept
      {{4, 8, 12, 16}, 4, 1, 0, 0},
      {{12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}, 4, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.master.back());
    SbrPatchTable t;
    const int n = static_cast<int>(c.master.size()) - 1;
    ASSERT_EQ(SbrBuildPatches(&t, c.master[0], c.master.data(), n, c.master[n], c.rate_index), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.end, c.end);
  }
}

// 32 kHz output, start 4, stop 0, freq_scale 1: master 16..24, 26, 28, 30, 32. From kx 17 or
// 18 the first patch may end at a master border up to 2 k0 - 1 = 31, one less where the
// border is odd: 30; the [30, 32) patch left is too narrow and dropped, so subbands 30 and 31
// get noise and no copy (tones copied into subband 29 come out where ffmpeg and faad put them).
TEST(SbrPatches, ThirtyTwoKilohertzWithAnOctaveOfMaster) {
  for (int xover : {1, 2}) {
    SCOPED_TRACE(xover);
    SbrFreqTables tables;
    ASSERT_EQ(SbrBuildFreqTables({32000, 4, 0, xover, 1, 0, 2}, &tables), 0);
    const std::vector<int16_t> master(tables.master, tables.master + tables.n_master + 1);
    EXPECT_EQ(master, (std::vector<int16_t>{16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 28, 30, 32}));
    SbrPatchTable t;
    ASSERT_EQ(SbrBuildPatches(&t, tables.kx, tables.master, tables.n_master, tables.low_end, SbrRateIndex(32000)), 0);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.patch[0].target_start, 16 + xover);
    EXPECT_EQ(t.patch[0].source_start, 2 + xover);
    EXPECT_EQ(t.patch[0].source_end, 16);
    EXPECT_EQ(t.end, 30);
  }
}

TEST(SbrLimiter, BandsPerOctaveAndPatchBorders) {
  const int16_t master[] = {8, 10, 12, 14, 16, 18, 20, 21};
  SbrPatchTable patches;
  ASSERT_EQ(SbrBuildPatches(&patches, 8, master, 7, 21, 3), 0);
  ASSERT_EQ(patches.count, 2);
  ASSERT_EQ(patches.patch[1].target_start, 14);
  const int16_t low[] = {8, 12, 16, 21};
  struct Case { int bands; std::vector<int> borders; } cases[] = {
      {0, {8, 21}},  // one band over the whole range
      {1, {8, 14, 21}},  // 12 and 16 too close at 1.2 bands an octave; the patch border stays
      {2, {8, 14, 21}},
      {3, {8, 12, 14, 16, 21}},
  };
  for (const Case& c : cases) {
    SbrLimiterTable t;
    ASSERT_EQ(SbrBuildLimiterBands(&t, low, 3, patches, c.bands), 0);
    ASSERT_EQ(t.count + 1, static_cast<int>(c.borders.size())) << c.bands;
    for (int i = 0; i <= t.count; ++i) EXPECT_EQ(t.borders[i], c.borders[i]) << c.bands;
  }
}

TEST(SbrHfGeneration, ChirpFactors) {
  struct Step { int mode, previous; int32_t chirp_before, chirp_after; } steps[] = {
      {0, 0, 0, 0},  // modes 0/0 stay at 0
      {0, 1, 0, 0x4CCCCCCD * int64_t{29696} >> 15},  // rising: 0.90625 new + 0.09375 old
      {2, 2, 0x7F800000, (0x73333333 * int64_t{24576} + 0x7F800000 * int64_t{8192}) >> 15},  // falling
      {0, 0, 0x03000000, 0},  // 0.25 old = 0.0059 is below 0.015625: 0
  };
  for (const Step& s : steps) {
    int32_t chirp = s.chirp_before;
    SbrChirpFactors(&chirp, 1, &s.mode, &s.previous);
    EXPECT_NEAR(chirp, s.chirp_after, 2) << s.mode << "/" << s.previous;
  }
  // Strong inverse filtering converges on 0.98 and never passes 0.99609375.
  int32_t chirp = 0;
  const int mode = 3;
  for (int frame = 0; frame < 40; ++frame) {
    SbrChirpFactors(&chirp, 1, &mode, &mode);
    ASSERT_LE(chirp, 0x7F800000);
  }
  EXPECT_NEAR(chirp, 0x7D70A3D7, 64);
}

TEST(SbrHfGeneration, SilentLowBandHasNoPrediction) {
  int32_t column[40] = {};
  int16_t alpha[2] = {1, 1};
  EXPECT_EQ(SbrLpcCoefficients(column, alpha), 0);
  EXPECT_EQ(alpha[0], 0);
  EXPECT_EQ(alpha[1], 0);
  // A decaying oscillation x[n] = 2 r cos(w) x[n-1] - r^2 x[n-2] is predicted exactly.
  const double r = 0.9, w = 0.7;
  double a = 1000000, b = 0;
  for (int n = 0; n < 40; ++n) {
    column[n] = static_cast<int32_t>(std::lround(a));
    const double next = 2 * r * std::cos(w) * a - r * r * b;
    b = a;
    a = next;
  }
  SbrLpcCoefficients(column, alpha);
  EXPECT_NEAR(alpha[0] / 8192.0, -2 * r * std::cos(w), 0.01);
  EXPECT_NEAR(alpha[1] / 8192.0, r * r, 0.01);
}

// How much of a source subband the predictor takes: all of a steady tone, a little of a
// narrow-band noise, none of white noise or silence.
TEST(SbrHfGeneration, PredictabilitySeparatesTonesFromNoise) {
  struct Case { const char* name; double tone, white, low_pass, min, max; } cases[] = {
      {"silence", 0, 0, 0, 0, 0},
      {"steady tone", 1, 0, 0, 0.95, 1},
      {"tone over noise 20 dB down", 1, 0.1, 0, 0.85, 0.99},
      {"white noise", 0, 1, 0, 0, 0.15},
      {"low-passed noise", 0, 0, 1, 0.4, 1},
  };
  for (const Case& c : cases) {
    uint32_t seed = 7;
    double smooth = 0;
    int32_t column[40];
    for (int n = 0; n < 40; ++n) {
      seed = seed * 1664525 + 1013904223;
      const double white = (static_cast<int32_t>(seed >> 8) - (1 << 23)) / double{1 << 23};
      smooth = 0.9 * smooth + white;
      column[n] = static_cast<int32_t>(1e6 * (c.tone * std::cos(1.1 * n + 0.3) + c.white * white + c.low_pass * smooth));
    }
    int16_t alpha[2];
    SbrLpcCoefficients(column, alpha);
    const double p = SbrPredictability(column, alpha);
    EXPECT_GE(p, c.min) << c.name;
    EXPECT_LE(p, c.max) << c.name;
  }
}

// The high band's kernels in use give the portable results bit for bit: the predictor sums
// of four subbands at once (full-scale columns and silent lanes included) and the
// adjustment's rows.
TEST(SbrHfGeneration, ActivePredictorKernelsEqualThePortableOnes) {
  const SbrHfKernels& active = SbrHfActiveKernels();
  const SbrHfKernels& portable = SbrHfPortableKernels();
  aactest::Lcg next{99u};
  for (int trial = 0; trial < 100; ++trial) {
    SbrColumns4 c;
    for (auto& row : c.x) {
      for (int l = 0; l < 4; ++l) {
        const int32_t v = static_cast<int32_t>(next());
        row[l] = l == 3 && trial % 3 == 0 ? 0 : trial % 4 == 0 ? (v < 0 ? INT32_MIN : INT32_MAX) : v >> (next() % 24);
      }
    }
    double sa[20], sb[20];
    active.covariance(c, sa);
    portable.covariance(c, sb);
    ASSERT_EQ(0, std::memcmp(sa, sb, sizeof(sa)));
    double a0[4], a1[4];
    for (int l = 0; l < 4; ++l) {
      a0[l] = static_cast<int16_t>(next()) / 8192.0;
      a1[l] = static_cast<int16_t>(next()) / 8192.0;
    }
    double pa[4], ra[4], pb[4], rb[4];
    active.residual(c, a0, a1, pa, ra);
    portable.residual(c, a0, a1, pb, rb);
    ASSERT_EQ(0, std::memcmp(pa, pb, sizeof(pa)));
    ASSERT_EQ(0, std::memcmp(ra, rb, sizeof(ra)));
  }
  // The adjustment's row: every subband count a row can have, full-scale values, gains and
  // levels that saturate each step.
  for (int trial = 0; trial < 200; ++trial) {
    const bool extreme = trial % 3 == 0;
    const int count = 1 + static_cast<int>(next() % 64);
    int32_t ya[64], yb[64];
    int64_t gain[64], upper[64], level[64];
    int16_t noise[64];
    for (int i = 0; i < count; ++i) {
      ya[i] = yb[i] = extreme ? (next() & 1 ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(next()) >> (next() % 20);
      gain[i] = extreme ? INT32_MAX : next() >> (1 + next() % 24);
      upper[i] = next() % 4 == 0 ? static_cast<int32_t>(next()) >> 6 : 0;
      noise[i] = static_cast<int16_t>(next());
      level[i] = extreme ? INT32_MAX : next() >> (1 + next() % 31);
    }
    active.adjust_row(ya, gain, upper, noise, level, count);
    portable.adjust_row(yb, gain, upper, noise, level, count);
    ASSERT_EQ(0, std::memcmp(ya, yb, sizeof(int32_t) * count)) << count << " subbands";
  }
  // The generation's row: every run length, full-scale sources and the largest coefficients
  // (sums that saturate both ways), rows read from unaligned starts.
  for (int trial = 0; trial < 200; ++trial) {
    const bool extreme = trial % 3 == 0;
    const int count = 1 + static_cast<int>(next() % 63);
    const int start = static_cast<int>(next() % (65 - count));
    int32_t x[3][64], ya[64], yb[64];
    int64_t c0[64], c1[64];
    for (auto& row : x) {
      for (int32_t& v : row) v = extreme ? (next() & 1 ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(next()) >> (next() % 24);
    }
    for (int i = 0; i < 64; ++i) {
      const int64_t limit = extreme ? 32768 : int64_t{1} << (next() % 16);
      c0[i] = static_cast<int64_t>(next() % (2 * limit + 1)) - limit;
      c1[i] = static_cast<int64_t>(next() % (2 * limit + 1)) - limit;
    }
    active.generate_row(x[0] + start, x[1] + start, x[2] + start, c0 + start, c1 + start, count, ya);
    portable.generate_row(x[0] + start, x[1] + start, x[2] + start, c0 + start, c1 + start, count, yb);
    ASSERT_EQ(0, std::memcmp(ya, yb, sizeof(int32_t) * count)) << count << " subbands from " << start;
  }
  // The adjustment's amplitudes: energies from 0 to sinusoids past the 32-bit bound, every
  // count.
  for (int trial = 0; trial < 100; ++trial) {
    const int count = 1 + static_cast<int>(next() % 64);
    double gain[64], noise[64], sine[64], ga[64], gb[64], na[64], nb[64];
    int64_t sa[64], sb[64];
    for (int i = 0; i < count; ++i) {
      auto energy = [&] { return next() % 5 == 0 ? 0.0 : std::ldexp(static_cast<double>(next()), static_cast<int>(next() % 80) - 40); };
      gain[i] = energy();
      noise[i] = energy();
      sine[i] = energy();
    }
    active.amplitudes(gain, noise, sine, count, ga, na, sa);
    portable.amplitudes(gain, noise, sine, count, gb, nb, sb);
    ASSERT_EQ(0, std::memcmp(ga, gb, sizeof(double) * count)) << count;
    ASSERT_EQ(0, std::memcmp(na, nb, sizeof(double) * count)) << count;
    ASSERT_EQ(0, std::memcmp(sa, sb, sizeof(int64_t) * count)) << count;
  }
  // An envelope's levels: every mix of sinusoid, sinusoid band and transient, zero and huge
  // energies and ratios, every count.
  for (int trial = 0; trial < 100; ++trial) {
    const int count = 1 + static_cast<int>(next() % 64);
    const bool transient = trial % 2 == 1;
    double ref[64], q[64], energy[64], out[2][3][64];
    bool here[64], band[64];
    auto energy_value = [&] { return next() % 6 == 0 ? 0.0 : std::ldexp(static_cast<double>(next()), static_cast<int>(next() % 100) - 50); };
    for (int i = 0; i < count; ++i) {
      ref[i] = energy_value();
      q[i] = energy_value();
      energy[i] = energy_value();
      band[i] = next() % 3 == 0;
      here[i] = band[i] && next() % 2 == 0;
    }
    for (int s = 0; s < 2; ++s) {
      (s ? portable : active).levels(ref, q, energy, here, band, transient, count, out[s][0], out[s][1], out[s][2]);
    }
    for (int v = 0; v < 3; ++v) ASSERT_EQ(0, std::memcmp(out[0][v], out[1][v], sizeof(double) * count)) << count << " " << v;
  }
}

// The row kernels' last subbands read and write nothing past the row: every input and the
// output end flush against a page that faults, for runs with each remainder of four.
TEST(SbrHfGeneration, RowKernelsStayInsideTheirRows) {
  const SbrHfKernels& active = SbrHfActiveKernels();
  const SbrHfKernels& portable = SbrHfPortableKernels();
  aactest::Lcg next{7u};
  for (int count = 1; count <= 9; ++count) {
    auto guarded = [&](size_t bytes) { return std::make_unique<testsupport::GuardedBytes>(bytes); };
    auto x0 = guarded(4 * count), x1 = guarded(4 * count), x2 = guarded(4 * count), y = guarded(4 * count);
    auto c0 = guarded(8 * count), c1 = guarded(8 * count), noise = guarded(2 * count);
    auto* a = reinterpret_cast<int32_t*>(x0->data());
    auto* b = reinterpret_cast<int32_t*>(x1->data());
    auto* c = reinterpret_cast<int32_t*>(x2->data());
    auto* out = reinterpret_cast<int32_t*>(y->data());
    auto* k0 = reinterpret_cast<int64_t*>(c0->data());
    auto* k1 = reinterpret_cast<int64_t*>(c1->data());
    auto* n = reinterpret_cast<int16_t*>(noise->data());
    for (int i = 0; i < count; ++i) {
      a[i] = static_cast<int32_t>(next()) >> 4;
      b[i] = static_cast<int32_t>(next()) >> 4;
      c[i] = static_cast<int32_t>(next()) >> 4;
      k0[i] = static_cast<int64_t>(next() % 65536) - 32768;
      k1[i] = static_cast<int64_t>(next() % 65536) - 32768;
      n[i] = static_cast<int16_t>(next());
    }
    std::vector<int32_t> expected(count);
    portable.generate_row(a, b, c, k0, k1, count, expected.data());
    active.generate_row(a, b, c, k0, k1, count, out);
    ASSERT_EQ(0, std::memcmp(out, expected.data(), 4 * count)) << count;
    // The adjustment's row in place, its gains, sinusoid terms and levels in the 64-bit rows.
    std::memcpy(expected.data(), out, 4 * count);
    for (int i = 0; i < count; ++i) k1[i] &= 0xFFFF;  // levels >= 0
    portable.adjust_row(expected.data(), k1, k0, n, k1, count);
    active.adjust_row(out, k1, k0, n, k1, count);
    ASSERT_EQ(0, std::memcmp(out, expected.data(), 4 * count)) << count;
  }
}

// A small fixture: one patch from subbands 4..12 to 12..20, noise bands 12-16-20, limiter band
// over all.
struct Fixture {
  SbrFreqTables tables{};
  SbrPatchTable patches{};
  SbrLimiterTable limiter{};
  SbrHeader header{};
  SbrFrameData frame{};
  int previous_invf[5] = {};
  SbrHfState state{};
  SbrMatrix matrix = {};
  int16_t aliasing[64] = {};
  Fixture() {
    tables.n[0] = tables.n[1] = 2;
    tables.n_q = 2;
    tables.kx = 12;
    tables.low_end = 20;
    static const int16_t high[] = {12, 16, 20};
    tables.high = high;
    tables.low[0] = 12, tables.low[1] = 16, tables.low[2] = 20;
    tables.noise[0] = 12, tables.noise[1] = 16, tables.noise[2] = 20;
    patches.count = 1;
    patches.lowest_source = 4;
    patches.highest_source = 12;
    patches.end = 20;
    patches.patch[0] = {4, 12, 12, 8, 8};
    limiter.count = 1;
    limiter.borders[0] = 12, limiter.borders[1] = 20;
    header.limiter_gains = 3;
    header.interpol_freq = 1;
    frame.num_env = 1;
    frame.borders[0] = 0, frame.borders[1] = 16;
    frame.freq_res[0] = 1;
    frame.num_noise = 1;
    frame.noise_borders[0] = 0, frame.noise_borders[1] = 16;
    frame.pointer = -1;
    for (int i = 0; i < 2; ++i) {
      frame.env_packed[i] = 0x4000 | (20 + 23);  // 64 * 2^20
      frame.noise_packed[i] = 0x4000 | ((-19 - 0) & 63);  // Q = 64: mostly noise
    }
  }
  SbrHfContext Context() const { return {&tables, &patches, &limiter, &header, &frame, previous_invf}; }
  void LowBand(double amplitude) {
    for (int r = 0; r < kSbrMatrixRows; ++r) {
      for (int k = 0; k < 12; ++k) matrix[r][k] = static_cast<int32_t>(amplitude * std::cos(1.3 * r + k));
    }
  }
};

// With the inverse filtering off (chirp 0) a patch is a plain copy at a quarter of the level.
TEST(SbrHfGeneration, ChirpZeroCopiesAtAQuarter) {
  Fixture f;
  f.LowBand(400000);
  SbrHfGenerate(f.Context(), &f.state, f.matrix, f.aliasing);
  for (int r = 0; r < 32; ++r) {
    for (int t = 12; t < 20; ++t) ASSERT_EQ(f.matrix[r][t], f.matrix[r][t - 8] >> 2) << r << " " << t;
  }
}

TEST(SbrHfAdjustment, LimiterGainThreeDoesNotLimitAndBoostIsBounded) {
  double energy[64] = {}, ref[64] = {}, gain[64] = {}, noise[64] = {}, sine[64] = {};
  bool none[64] = {};
  SbrLimiterTable lim{};
  lim.count = 1;
  lim.borders[0] = 10, lim.borders[1] = 14;
  for (int k = 10; k < 14; ++k) {
    energy[k] = k == 10 ? 1 : 100;
    ref[k] = 100;
  }
  // Gains of 100 and 1: limiting at any finite gain index would cut subband 10.
  struct Case { int gains; bool limited; } cases[] = {{3, false}, {2, true}, {1, true}, {0, true}};
  for (const Case& c : cases) {
    for (int k = 10; k < 14; ++k) {
      gain[k] = ref[k] / energy[k];
      noise[k] = 0;
    }
    SbrEnvelopeLevels v{energy, ref, gain, noise, sine, none, none};
    SbrLimitAndBoost(lim, 10, 14, c.gains, false, &v);
    EXPECT_EQ(gain[10] < 99.999 * (gain[11] / 1.0), c.limited) << c.gains;
  }
  // A band that asks for 10 times its energy after limiting gets at most 2.5119.
  for (int k = 10; k < 14; ++k) {
    energy[k] = 1;
    ref[k] = 10;
    gain[k] = 1;  // as if limited to 1
    noise[k] = 0;
  }
  SbrEnvelopeLevels v{energy, ref, gain, noise, sine, none, none};
  SbrLimitAndBoost(lim, 10, 14, 1, false, &v);
  for (int k = 10; k < 14; ++k) EXPECT_DOUBLE_EQ(gain[k], kSbrMaxBoost);
}

// The boost's denominator counts the noise level of every subband without a sinusoid of its
// own, in a sinusoid's band too; a transient envelope counts none.
TEST(SbrHfAdjustment, BoostCountsNoiseOfSubbandsWithoutTheirOwnSinusoid) {
  SbrLimiterTable lim{};
  lim.count = 1;
  lim.borders[0] = 10, lim.borders[1] = 14;
  struct Case { bool transient; double boost; } cases[] = {
      {false, 40.0 / (4 + 4 + 3 * 4)},  // gains, the sinusoid, three noise levels
      {true, kSbrMaxBoost},  // 40 / (4 + 4), clipped
  };
  for (const Case& c : cases) {
    double energy[64] = {}, ref[64] = {}, gain[64] = {}, noise[64] = {}, sine[64] = {};
    bool here[64] = {}, band[64] = {};
    for (int k = 10; k < 14; ++k) {
      energy[k] = 1;
      ref[k] = 10;
      gain[k] = 1;
      noise[k] = 4;
      band[k] = true;
    }
    here[12] = true;
    sine[12] = 4;
    SbrEnvelopeLevels v{energy, ref, gain, noise, sine, here, band};
    SbrLimitAndBoost(lim, 10, 14, 3, c.transient, &v);
    for (int k = 10; k < 14; ++k) EXPECT_NEAR(gain[k], c.boost, 1e-12) << c.transient << " " << k;
    EXPECT_NEAR(sine[12], 4 * c.boost, 1e-12) << c.transient;
  }
}

// Aliasing reduction groups: a run starts at k when subband k + 1 aliases with it (its degree
// is not 0) and k's band has no sinusoid, continues while that holds, takes the subband that
// ends it unless its band has a sinusoid, and holds at most four subbands. With full degrees
// the members share one gain; the run's energy stays.
TEST(SbrHfAdjustment, AliasingReductionGroups) {
  struct Case {
    const char* name;
    std::vector<int> aliased;  // subbands with degree 32767
    std::vector<int> sine_bands;
    std::vector<std::vector<int>> groups;
  } cases[] = {
      {"pair", {12}, {}, {{11, 12}}},
      {"run of two, with the subband that ends it", {12, 13}, {}, {{11, 12, 13}}},
      {"runs close after four", {11, 12, 13, 14, 15, 16, 17}, {}, {{10, 11, 12, 13}, {14, 15, 16, 17}}},
      {"sinusoid where the run would start", {12}, {11}, {}},
      {"sinusoid in the subband that ends it", {12, 13}, {13}, {{11, 12}}},
      {"none", {}, {}, {}},
  };
  for (const Case& c : cases) {
    int16_t aliasing[64] = {};
    bool sine_band[64] = {};
    double energy[64] = {}, gain[64] = {}, before[64] = {};
    for (int k : c.aliased) aliasing[k] = 32767;
    for (int k : c.sine_bands) sine_band[k] = true;
    for (int k = 10; k < 18; ++k) {
      energy[k] = 1 + (k % 3);
      gain[k] = before[k] = 1 + k * k;
    }
    SbrReduceAliasing(10, 18, aliasing, sine_band, energy, gain);
    std::vector<bool> grouped(64, false);
    for (const std::vector<int>& g : c.groups) {
      double sum_before = 0, sum_after = 0;
      for (int k : g) {
        grouped[static_cast<size_t>(k)] = true;
        sum_before += energy[k] * before[k];
        sum_after += energy[k] * gain[k];
        EXPECT_NEAR(gain[k], gain[g[0]], 1e-9) << c.name << " " << k;
      }
      EXPECT_NEAR(sum_after, sum_before, 1e-9 * sum_before) << c.name;
    }
    for (int k = 10; k < 18; ++k) {
      if (!grouped[static_cast<size_t>(k)]) {
        EXPECT_EQ(gain[k], before[k]) << c.name << " " << k;
      }
    }
  }
}

// The transient envelope gets no noise; elsewhere a silent generated band carries the noise
// floor's level.
TEST(SbrHfAdjustment, NoNoiseInTheTransientEnvelope) {
  for (int pointer : {0, 2}) {
    Fixture f;
    f.frame.frame_class = 1;  // FIXVAR: pointer 2 of one envelope marks envelope 0
    f.frame.pointer = pointer;
    SbrHfAdjust(f.Context(), &f.state, f.matrix, f.aliasing);
    int64_t energy = 0;
    for (int r = 0; r < 32; ++r) {
      for (int k = 12; k < 20; ++k) energy += std::llabs(f.matrix[r][k]);
    }
    EXPECT_EQ(energy == 0, pointer == 2) << pointer;
  }
}

// Output level of the adjusted band against the transmitted energy, in the complex form's terms
// (2 y^2 for a real subband value y): a copied band reaches it; independent noise and a
// strongly whitened band come out lower, as the complex form's oversampled synthesis leaves
// them (half the power for noise; after whitening with chirp c, 1 - 0.44 c^2 on a noise-like
// low band and 1 - 0.8 c^2 on a tonal one).
TEST(SbrHfAdjustment, LevelsFollowTheComplexFormsOutput) {
  enum Low { kSilent, kNoise, kTones };
  struct Case { const char* name; Low low; int noise_exponent; int invf; double level; } cases[] = {
      {"copied band", kNoise, 9, 0, 1.0},  // Q = 0.5 * 2^(9 - 38)
      {"copied tones", kTones, 9, 0, 1.0},
      {"noise only", kSilent, 45, 0, 0.5 * 64 / 65},  // Q = 64
      {"whitened band", kNoise, 9, 3, 1 - 0.44 * 0.9844 * 0.9844},
      {"whitened tones", kTones, 9, 3, 1 - 0.8 * 0.9844 * 0.9844},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.header.smoothing_mode = 1;
    for (int i = 0; i < 2; ++i) f.frame.noise_packed[i] = static_cast<uint16_t>(0x4000 | (c.noise_exponent & 63));
    for (int& m : f.frame.invf) m = c.invf;
    for (int& m : f.previous_invf) m = c.invf;
    uint32_t seed = 1;
    double sum = 0;
    int count = 0;
    // A few frames, so that the chirp factors settle (0.98 for mode 3 converges to 0.9844).
    for (int frame = 0; frame < 12; ++frame) {
      for (int r = 0; r < kSbrMatrixRows; ++r) {
        for (int k = 0; k < 12; ++k) {
          seed = seed * 1664525 + 1013904223;
          const int n = frame * 32 + r;
          f.matrix[r][k] = c.low == kNoise   ? static_cast<int32_t>(seed >> 8) - (1 << 23)
                           : c.low == kTones ? static_cast<int32_t>(4e6 * std::cos((0.4 + 0.2 * k) * n + k))
                                             : 0;
        }
      }
      SbrHfGenerate(f.Context(), &f.state, f.matrix, f.aliasing);
      SbrHfAdjust(f.Context(), &f.state, f.matrix, f.aliasing);
      if (frame < 8) continue;
      for (int r = 0; r < 32; ++r) {
        for (int k = 12; k < 20; ++k) {
          const double y = f.matrix[r][k] / double{1 << kSbrQmfFraction};
          sum += 2 * y * y;
          ++count;
        }
      }
    }
    const double level = sum / count / std::ldexp(1.0, 26);  // E_ref = 64 * 2^20
    EXPECT_NEAR(10 * std::log10(level / c.level), 0.0, 0.3) << c.name << " level " << level;
  }
}

// The noise index advances by one per subband and row, wraps from 511 to 0 and continues in the
// next frame.
TEST(SbrHfAdjustment, NoiseIndexWrapsAcrossFrames) {
  Fixture f;
  f.state.noise_index = 500;
  SbrHfAdjust(f.Context(), &f.state, f.matrix, f.aliasing);
  EXPECT_EQ(f.state.noise_index, (500 + 32 * 8) % 512);
  const int after_first = f.state.noise_index;
  SbrMatrix second = {};
  SbrHfAdjust(f.Context(), &f.state, second, f.aliasing);
  EXPECT_EQ(f.state.noise_index, (after_first + 32 * 8) % 512);
  // The first row of the second frame continues the noise sequence where the first ended.
  Fixture g;
  g.state.noise_index = after_first;
  SbrMatrix third = {};
  SbrHfAdjust(g.Context(), &g.state, third, g.aliasing);
  EXPECT_EQ(0, std::memcmp(second[0], third[0], sizeof(second[0])));
}

// A new header resets a channel's state: from then on the channel runs as a new one would,
// whatever the frames before left (smoothing history, sinusoids, chirp factors, a transient
// last envelope, the saved rows and the noise position).
TEST(SbrHfAdjustment, ResetStateRunsAsAFreshOne) {
  Fixture used, fresh;
  for (Fixture* f : {&used, &fresh}) {
    f->header.smoothing_mode = 0;
    f->frame.add_harmonic_flag = true;
    f->frame.add_harmonic = uint64_t{1} << 62;  // band 1
  }
  for (int frame = 0; frame < 3; ++frame) {
    used.LowBand(3e6 + 1e6 * frame);
    used.frame.frame_class = 1;  // FIXVAR, pointer 1: the transient envelope is the last
    used.frame.pointer = 1;
    used.frame.borders[1] = used.frame.noise_borders[1] = 15;  // 30 rows: the phase moves on by 2
    for (int& m : used.frame.invf) m = 3;
    SbrHfGenerate(used.Context(), &used.state, used.matrix, used.aliasing);
    SbrHfAdjust(used.Context(), &used.state, used.matrix, used.aliasing);
  }
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 64; ++k) used.state.saved_rows[r][k] = 1 << 20;  // as the channel keeps them
  }
  ASSERT_TRUE(used.state.previous_transient_last && used.state.history_set && used.state.noise_index != 0 &&
              used.state.phase != 0 && used.state.sine_present[1]);
  SbrResetHfState(&used.state);
  // VARFIX, pointer 2: a sinusoid new in this frame starts in envelope 1, one that goes on
  // from the frame before at once.
  used.frame.frame_class = 2;
  used.frame.pointer = 2;
  used.frame.borders[1] = used.frame.noise_borders[1] = 16;
  for (int& m : used.frame.invf) m = 1;
  fresh.frame = used.frame;
  for (int frame = 0; frame < 3; ++frame) {
    for (Fixture* f : {&used, &fresh}) {
      f->LowBand(2e6 + 5e5 * frame);
      SbrHfGenerate(f->Context(), &f->state, f->matrix, f->aliasing);
      SbrHfAdjust(f->Context(), &f->state, f->matrix, f->aliasing);
    }
    for (int r = 0; r < kSbrMatrixRows; ++r) {
      ASSERT_EQ(0, std::memcmp(used.matrix[r], fresh.matrix[r], sizeof(used.matrix[r]))) << frame << " row " << r;
    }
    EXPECT_EQ(used.state.noise_index, fresh.state.noise_index);
    EXPECT_EQ(used.state.phase, fresh.state.phase);
  }
}

}  // namespace
}  // namespace aac
