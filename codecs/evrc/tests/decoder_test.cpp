// Rate decision, concealment and output levels of the decoder core.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codecs/evrc/evrcdec.h"
#include "codecs/evrc/internal/evrc.h"
#include "codecs/evrc/internal/tables.h"
#include "codecs/speechwrite/speechwrite.h"

namespace {

constexpr uint8_t kPacketSizes[16] = {22, 4, 10, 3, 2, 1, 0, 14};  // the empty pairs frame octet 0 as well

std::vector<uint8_t> MakePackets(std::vector<int> rates, int n, uint32_t seed = 5) {
  speechwrite::RandomOptions o;
  o.seed = seed, o.frames = n, o.rates = rates;
  return speechwrite::RandomEvrcPackets(o);
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& in, uint32_t* erasures = nullptr) {
  EVRCDecoder* dec = EVRCDecCreate();
  std::vector<int16_t> out(160 * (in.size() + 1));
  int32_t used = 0, written = 0;
  EXPECT_EQ(EVRCDecDecode(dec, in.data(), int32_t(in.size()), &used, out.data(), int32_t(out.size() * 2), &written,
                          kPacketSizes),
            0);
  EXPECT_EQ(used, int32_t(in.size()));
  out.resize(written / 2);
  if (erasures) *erasures = EVRCDecErasures(dec);
  EVRCDecDestroy(dec);
  return out;
}

double FrameRms(const std::vector<int16_t>& pcm, size_t frame) {
  double e = 0;
  for (size_t i = 0; i < 160; ++i) e += double(pcm[frame * 160 + i]) * pcm[frame * 160 + i];
  return std::sqrt(e / 160);
}

TEST(EvrcRateDecision, ErasureCases) {
  const auto full = MakePackets({4}, 3, 7);
  const auto half = MakePackets({3}, 3, 7);
  const auto eighth = MakePackets({1}, 3, 7);
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  const std::vector<uint8_t> oneEighth(eighth.begin(), eighth.begin() + 3);
  // One packet with a field changed.
  auto edited = [](std::vector<uint8_t> p, auto change) {
    evrc::Fields f;
    evrc::Unpack(p.data() + 1, p[0], &f);
    change(f);
    evrc::Pack(f, p[0], p.data() + 1);
    return p;
  };
  const std::vector<uint8_t> oneHalf(half.begin(), half.begin() + 11), oneFull(full.begin(), full.begin() + 23);
  const auto lateHalf = edited(oneHalf, [](evrc::Fields& f) { f.delay = 101; });  // delay 121
  const auto edgeHalf = edited(oneHalf, [](evrc::Fields& f) { f.delay = 100; });  // delay 120
  const auto disordered = edited(oneFull, [](evrc::Fields& f) { f.lsp[0] = 63, f.lsp[1] = 0; });
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    uint32_t erasures;
  } cases[] = {
      {"good full", full, 0},
      {"all-ones eighth", cat({half, {1, 0xFF, 0xFF}}), 1},
      {"eighth after good full", cat({full, oneEighth}), 1},
      {"eighth after half", cat({half, oneEighth}), 0},
      {"erasure octet", cat({full, {14}, full}), 1},
      {"delay 121", cat({half, lateHalf, half}), 1},
      {"delay 120", cat({half, edgeHalf}), 0},
      {"LSP splits out of order", cat({full, disordered}), 1},
      {"zero-size entry", cat({half, {0}, {0}, half}), 2},
  };
  for (auto& c : cases) {
    uint32_t erasures = 99;
    const auto pcm = DecodeAll(c.stream, &erasures);
    EXPECT_EQ(pcm.size() % 160, 0u) << c.name;
    EXPECT_EQ(erasures, c.erasures) << c.name;
  }
}

TEST(EvrcDecoder, EveryPacketGivesAFrameAndDamageIsConcealed) {
  const auto good = MakePackets({4, 3, 1}, 60, 9);
  const auto damaged = speechwrite::DamageEvrcPackets(good, 4);
  size_t packets = 0;
  for (size_t p = 0; p < damaged.size(); ++packets) p += EVRCRateLookup(nullptr, damaged[p], kPacketSizes);
  uint32_t erasures = 0;
  const auto pcm = DecodeAll(damaged, &erasures);
  EXPECT_EQ(pcm.size(), packets * 160);
  EXPECT_GT(erasures, 0u);
  uint32_t goodErasures = 1;
  DecodeAll(good, &goodErasures);
  EXPECT_EQ(goodErasures, 0u);
}

TEST(EvrcDecoder, ConcealedFullRateFrameKeepsItsLevel) {
  // A full-rate erasure after speech stays near the speech level, not near silence.
  auto stream = MakePackets({4}, 8, 21);
  stream.push_back(14);
  const auto pcm = DecodeAll(stream);
  ASSERT_EQ(pcm.size(), 9u * 160);
  const double lastGood = FrameRms(pcm, 7);
  ASSERT_GT(lastGood, 50);
  // Written as (2x + 32768) >> 16 the frame would be below one unit.
  EXPECT_GT(FrameRms(pcm, 8), lastGood / 20);
}

TEST(EvrcDecoder, RepeatedErasuresLowerThePitchGain) {
  // Erasure runs from a known average pitch gain (Q14): 0.75 per erasure after the first.
  struct Case {
    int erasures;
    int expected;
  } cases[] = {{1, 13107}, {2, 9830}, {3, 7372}};
  for (const Case& c : cases) {
    evrc::State s;
    ASSERT_EQ(evrc::StateInit(&s), 0);
    s.prevRate = evrc::kFull;
    s.avgPitchGain = 13107;  // 0.8
    int16_t pcm[160];
    for (int i = 0; i < c.erasures; ++i) evrc::DecodePacket(nullptr, evrc::kErasure, true, pcm, &s);
    EXPECT_NEAR(s.avgPitchGain, c.expected, 1) << c.erasures;
    EXPECT_EQ(s.erasureCount, 3);
    evrc::StateFree(&s);
  }
}

constexpr int16_t kFlat[11] = {4096};  // A(z) = 1 at every weighting
constexpr int32_t Q16(int delay) { return delay * 65536; }

TEST(EvrcPostFilter, NegativeFirstCorrelationSkipsTheTilt) {
  // An alternating subframe has a negative first autocorrelation: the tilt stage leaves it
  // alone, so both rates' tilt factors give the same residual shape at equal weights.
  evrc::PostFilter a{}, b{};
  int16_t alt[54], outA[54], outB[54];
  for (int n = 0; n < 54; ++n) alt[n] = (n & 1) ? -1000 : 1000;
  a.tiltMem = b.tiltMem = 500;
  evrc::PostFilterSubframe(&a, alt, 54, kFlat, Q16(20), evrc::kFull, outA);
  evrc::PostFilterSubframe(&b, alt, 54, kFlat, Q16(20), evrc::kHalf, outB);
  for (int n = 0; n < 54; ++n) EXPECT_EQ(outA[n], outB[n]) << n;
  EXPECT_EQ(a.tiltMem, alt[53]);
  // A smooth subframe is tilted, differently at the two rates.
  int16_t ramp[54];
  for (int n = 0; n < 54; ++n) ramp[n] = int16_t(100 * n);
  evrc::PostFilterSubframe(&a, ramp, 54, kFlat, Q16(20), evrc::kFull, outA);
  evrc::PostFilterSubframe(&b, ramp, 54, kFlat, Q16(20), evrc::kHalf, outB);
  EXPECT_NE(outA[10], outB[10]);
}

TEST(EvrcPostFilter, SilentSubframeStaysSilent) {
  evrc::PostFilter pf{};
  const int16_t a[11] = {4096, -4915, 2048, 410, -205, 0, 0, 0, 0, 0, 0};
  int16_t silent[54] = {}, out[54];
  for (int rate : {evrc::kFull, evrc::kHalf, evrc::kEighth}) {
    evrc::PostFilterSubframe(&pf, silent, 54, a, Q16(40), rate, out);
    for (int16_t v : out) EXPECT_EQ(v, 0) << rate;
  }
}

TEST(EvrcPostFilter, OutputKeepsTheDecodedEnergy) {
  // Through a strongly resonant filter the post filter reshapes the subframe but
  // restores its energy (no smoothing), at every rate and level.
  const int16_t a[11] = {4096, -7434, 3697, 0, 0, 0, 0, 0, 0, 0, 0};  // poles at radius 0.95
  uint32_t seed = 3;
  for (int rate : {evrc::kFull, evrc::kHalf, evrc::kEighth}) {
    for (int level : {40, 4000}) {
      evrc::PostFilter pf{};
      int16_t x[54], out[54];
      double ex = 0, ey = 0;
      double y1 = 0, y2 = 0;
      for (int k = 0; k < 6; ++k) {
        ex = ey = 0;
        // Noise through the same resonance, as decoded speech would be.
        for (int n = 0; n < 54; ++n) {
          seed = seed * 1103515245u + 12345u;
          const double y = int((seed >> 16) % 2001 - 1000) * level / 8000.0 - (a[1] * y1 + a[2] * y2) / 4096.0;
          y2 = y1, y1 = y;
          x[n] = int16_t(std::lround(y));
        }
        evrc::PostFilterSubframe(&pf, x, 54, a, Q16(50), rate, out);
        for (int n = 0; n < 54; ++n) ex += double(x[n]) * x[n], ey += double(out[n]) * out[n];
      }
      // (Without the gain control full and half rate would come out 3 to 4.5 dB louder.)
      EXPECT_NEAR(10 * std::log10(ey / ex), 0.0, 0.5) << rate << " " << level;
    }
  }
}

TEST(EvrcPostFilter, PitchStageFollowsThePastResidualsPredictorGain) {
  // Alternating subframes skip the tilt and, through flat weights, are their own residual.
  // The history holds a scaled copy of part of the subframe 60 samples back; the pitch
  // stage acts when that lag lies within 3 of the decoded delay and the predictor gain
  // (correlation over the past residual's energy) is at least 0.5, however little of the
  // subframe the past explains. (A pure copy would only scale the subframe, which the gain
  // control undoes, so every subframe has an uncorrelated part.)
  uint32_t seed = 7;
  const auto draw = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return float(int((seed >> 16) % 2001) - 1000);
  };
  float s[54], u[54];
  // u changes sign in pairs, so it hardly correlates with s.
  for (int n = 0; n < 54; ++n)
    s[n] = std::fabs(draw()) * ((n & 1) ? -1 : 1), u[n] = std::fabs(draw()) * (((n & 1) != ((n >> 1) & 1)) ? -1 : 1);
  struct Case {
    const char* name;
    float historyScale, uncorrelated;  // history = scale x s; subframe = s + uncorrelated x u
    bool acts;
    int delay = 60;  // decoded
  } cases[] = {
      {"strong copy, gain 0.25", 4.0f, 0.3f, false},
      {"equal copy, gain 1", 1.0f, 0.3f, true},
      {"half the subframe's energy, gain 1", 1.0f, 1.0f, true},
      {"a tenth of the subframe's energy, gain 1", 1.0f, 3.0f, true},
      {"gain below a half", 2.4f, 0.3f, false},
      {"the copy 3 short of the decoded delay", 1.0f, 0.3f, true, 63},
      {"the copy far short of the decoded delay", 1.0f, 0.3f, false, 117},
  };
  // At a normal level and near full scale, where the sums need scaling to stay in 32 bits.
  for (float level : {1.0f, 8.0f}) {
    for (const Case& k : cases) {
      int16_t x[54], withPast[54], without[54];
      for (int n = 0; n < 54; ++n) x[n] = int16_t(std::lround(level * (s[n] + k.uncorrelated * u[n])));
      evrc::PostFilter a{}, b{};
      for (int n = 0; n < 54; ++n)
        a.history[evrc::kPfHistory - 60 + n] = int16_t(std::lround(level * k.historyScale * s[n]));
      evrc::PostFilterSubframe(&a, x, 54, kFlat, Q16(k.delay), evrc::kFull, withPast);
      evrc::PostFilterSubframe(&b, x, 54, kFlat, Q16(k.delay), evrc::kFull, without);
      double diff = 0;
      for (int n = 0; n < 54; ++n) diff += std::abs(withPast[n] - without[n]);
      EXPECT_EQ(diff > 54.0 * level, k.acts) << k.name << " at level " << level << ": " << diff;
    }
  }
}

}  // namespace

namespace {

// The same congruential draws through the polar method in double precision.
struct DoublePolar {
  uint16_t x = 1234;
  bool haveSpare = false;
  double spare = 0;
  int Uniform() {
    x = uint16_t(25173u * x + 13849u);
    return ((x & 0xFFFF) >> 1) - 16384;
  }
  double lastLog2 = 0;  // log2(sn) of the pair being returned
  double Next(bool* polar) {
    *polar = true;
    if (haveSpare) return haveSpare = false, spare;
    const int u1 = Uniform(), u2 = Uniform();
    const double s = double(u1) * u1 + double(u2) * u2;
    if (s > 0 && s < double(1 << 28)) {
      const double sn = s / double(1 << 28);
      lastLog2 = std::log2(sn);
      const double f = std::sqrt(-2 * std::log(sn) / sn) / 2;  // Q14 in, Q13 out
      spare = u2 * f, haveSpare = true;
      return u1 * f;
    }
    *polar = false;
    return (u1 >> 2) + (u2 >> 2) + (Uniform() >> 2);
  }
};

}  // namespace

TEST(EvrcNoise, FixedPointPolarMethodFollowsDouble) {
  evrc::Random r{1234, false, 0};
  DoublePolar ref;
  double sum = 0, sq = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    bool polar;
    const double want = ref.Next(&polar);
    const int got = evrc::Gaussian(&r);
    sum += got, sq += double(got) * got;
    if (!polar) {
      ASSERT_EQ(got, int(want)) << i;
    } else if (std::fabs(want) < 32767) {
      // The logarithm's absolute error (2.5e-4, see MathOps) weighs most where
      // ln(sn) is near 0; division and root add well under 0.3 %.
      const double rel = 0.003 + 0.5 * 2.5e-4 / std::fabs(ref.lastLog2);
      ASSERT_NEAR(got, want, 2 + rel * std::fabs(want)) << i;
    } else {
      ASSERT_EQ(std::abs(got), 32767 + (got < 0)) << i;
    }
  }
  const double mean = sum / kDraws, var = sq / kDraws - mean * mean;
  EXPECT_LT(std::fabs(mean), 0.05 * 8192);
  EXPECT_NEAR(std::sqrt(var), 8192, 0.05 * 8192);
}

TEST(EvrcNoise, EighthRateExcitationIsGainTimesNoiseRounded) {
  // A valid pair of LSP splits, then one packet per gain index of a few.
  evrc::Fields f{};
  int16_t lsp[evrc::kOrder];
  for (f.lsp[0] = 0; f.lsp[0] < 16; ++f.lsp[0]) {
    for (f.lsp[1] = 0; f.lsp[1] < 16; ++f.lsp[1]) {
      evrc::LspFromIndices(evrc::kEighth, f.lsp, lsp);
      if (evrc::LspValid(evrc::kEighth, lsp)) break;
    }
    if (f.lsp[1] < 16) break;
  }
  ASSERT_LT(f.lsp[0], 16);
  for (int gainIndex : {0, 17, 255}) {
    f.eighthGain = gainIndex;
    uint8_t data[2];
    evrc::Pack(f, evrc::kEighth, data);
    evrc::State s{};
    ASSERT_EQ(evrc::StateInit(&s), 0);
    int16_t pcm[evrc::kFrame];
    evrc::DecodePacket(data, evrc::kEighth, true, pcm, &s);
    // The frame now ends the excitation history; replay the generator from its seed.
    evrc::Random r{1234, false, 0};
    for (int n = 0; n < evrc::kFrame; ++n) {
      const int sub = n < 53 ? 0 : (n < 106 ? 1 : 2);
      const int32_t g = evrc::kEighthGain[3 * gainIndex + sub];
      const int want = (g * evrc::Gaussian(&r) + (1 << 19)) >> 20;
      const int at = evrc::kExcHistory - evrc::kFrame + n;
      if (at >= 0) {
        ASSERT_EQ(s.exc[at], want) << gainIndex << " " << n;
      }
    }
    evrc::StateFree(&s);
  }
}
