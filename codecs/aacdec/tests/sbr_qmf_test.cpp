// SBR filterbanks: the windows' rounding, unit gain of analysis and synthesis, silence, the
// first frame's ramp-in, and the channel hand-over between one and two SBR channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/aacdec/sbr/hf.h"
#include "codecs/aacdec/sbr/qmf.h"
#include "codecs/aacdec/sbr/qmf_kernels.h"
#include "codecs/aacdec/sbr/qmf_tables.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"
#include "codecs/aacdec/tests/fixtures.h"

namespace aac {
namespace {

// A QMF channel of its own: analysis history, matrix, synthesis.
struct Bank {
  explicit Bank(int bands) { synthesis.bands = bands; }
  int16_t time[kSbrAnalysisHistory + 1024] = {};
  SbrMatrix matrix = {};
  SbrSynthesisState synthesis = {};
  uint32_t last_or = 0;
  // One frame: 1024 samples in, 32 * bands out.
  std::vector<int16_t> Run(const int16_t* in) {
    std::memcpy(time + kSbrAnalysisHistory, in, 1024 * sizeof(int16_t));
    last_or = SbrQmfAnalysis(time + kSbrAnalysisHistory, matrix);
    std::vector<int16_t> out(32 * static_cast<size_t>(synthesis.bands));
    SbrQmfSynthesis(matrix, &synthesis, out.data());
    std::memmove(time, time + 1024, kSbrAnalysisHistory * sizeof(int16_t));
    std::memmove(matrix[0], matrix[32], kSbrHistoryRows * sizeof(matrix[0]));
    return out;
  }
};

// Analysis and synthesis delay the signal by 481 core samples (289 in the banks, six QMF slots
// of matrix history).
constexpr int kDelay = 481;

TEST(SbrQmf, WindowsFollowThePrototypeByRounding) {
  const SbrQmfWindows& w = SbrWindows();
  EXPECT_EQ(w.analysis[159], 27975);  // the peak
  EXPECT_EQ(w.analysis[319], 0);
  for (int i = 0; i < 320; ++i) EXPECT_EQ(w.analysis[i], std::lround(32768 * SbrQmfPrototype(2 * (319 - i)))) << i;
  // The prototype is even about tap 320 but for the two sign-reversed taps.
  for (int n = 1; n < 320; ++n) {
    const double s = n == 128 || n == 256 ? -1 : 1;
    EXPECT_EQ(SbrQmfPrototype(640 - n), s * SbrQmfPrototype(n)) << n;
  }
}

// A 1 kHz tone at a 22.05 kHz core comes out at the same level, delayed, at twice the rate
// (64 bands) or at the core rate (32 bands).
TEST(SbrQmf, AnalysisThenSynthesisPassesTheLowBandAtUnitGain) {
  const double core_rate = 22050, f = 1000, amplitude = 12000;
  for (int bands : {64, 32}) {
    SCOPED_TRACE(bands);
    Bank bank(bands);
    const int up = bands / 32;
    double signal = 0, error = 0, fitted = 0, reference = 0;
    for (int frame = 0; frame < 12; ++frame) {
      int16_t in[1024];
      for (int i = 0; i < 1024; ++i) {
        in[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * f * (frame * 1024 + i) / core_rate)));
      }
      const std::vector<int16_t> out = bank.Run(in);
      if (frame < 2) continue;
      for (size_t i = 0; i < out.size(); ++i) {
        const double t = (frame * 1024.0 * up + static_cast<double>(i)) / up - kDelay;
        const double ideal = amplitude * std::sin(2 * M_PI * f * t / core_rate);
        signal += ideal * ideal;
        error += (out[i] - ideal) * (out[i] - ideal);
        fitted += out[i] * ideal;
        reference += ideal * ideal;
      }
    }
    EXPECT_GT(10 * std::log10(signal / error), 55.0);
    EXPECT_NEAR(20 * std::log10(fitted / reference), 0.0, 0.1);
  }
}

TEST(SbrQmf, SilenceGivesZeroSubbandsAndOrZero) {
  Bank bank(64);
  const int16_t silence[1024] = {};
  const std::vector<int16_t> out = bank.Run(silence);
  EXPECT_EQ(bank.last_or, 0u);
  for (int r = 0; r < kSbrMatrixRows; ++r) {
    for (int k = 0; k < 64; ++k) ASSERT_EQ(bank.matrix[r][k], 0);
  }
  for (int16_t v : out) ASSERT_EQ(v, 0);
}

// The first frame after set-up starts from a zero state: the output rises from silence with
// no step larger than the signal's own.
TEST(SbrQmf, FirstFrameRampsInWithoutAClick) {
  Bank bank(64);
  int16_t in[1024];
  for (int i = 0; i < 1024; ++i) in[i] = static_cast<int16_t>(std::lround(15000 * std::sin(2 * M_PI * 3000 * i / 22050.0)));
  const std::vector<int16_t> out = bank.Run(in);
  // Largest step of the tone at the output rate: 15000 * 2 pi * 3000 / 44100.
  const double step = 15000 * 2 * M_PI * 3000 / 44100;
  EXPECT_EQ(out[0], 0);
  for (size_t i = 1; i < out.size(); ++i) ASSERT_LE(std::abs(out[i] - out[i - 1]), step * 1.05) << i;
  int loud = 0;
  for (int16_t v : out) loud += std::abs(v) > 10000;
  EXPECT_GT(loud, 100);  // the tone has arrived within the frame
}

// Subband values at the limits saturate the synthesis' transform; the expansion negates
// those saturated values without overflow, and the output stays at full scale.
TEST(SbrQmf, SaturatedSubbandsSynthesiseToFullScale) {
  for (int bands : {32, 64}) {
    SbrSynthesisState synthesis = {};
    synthesis.bands = bands;
    static SbrMatrix matrix;
    for (int r = 0; r < kSbrMatrixRows; ++r) {
      for (int k = 0; k < 64; ++k) matrix[r][k] = (k + r) % 3 == 0 ? INT32_MAX : INT32_MIN;
    }
    std::vector<int16_t> out(32 * static_cast<size_t>(bands));
    SbrQmfSynthesis(matrix, &synthesis, out.data());
    int full_scale = 0;
    for (int16_t v : out) full_scale += v == 32767 || v == -32768;
    EXPECT_GT(full_scale, static_cast<int>(out.size()) / 4) << bands;
  }
}

// The synthesis expansion by runs equals the cosine's symmetry worked out point by point
// (each point reduced to a modulation output and a sign), extreme values included.
TEST(SbrQmf, SynthesisExpansionFollowsTheCosineSymmetry) {
  uint32_t seed = 5;
  for (int bands : {32, 64}) {
    const SbrQmfModulation& m = SbrSynthesisModulation(bands);
    for (int round = 0; round < 4; ++round) {
      int32_t base[64];
      for (int k = 0; k < bands; ++k) {
        seed = seed * 1664525 + 1013904223;
        base[k] = round == 0 ? (k % 2 ? INT32_MIN : INT32_MAX) : static_cast<int32_t>(seed);
      }
      int32_t v[128];
      double vd[128];  // the synthesis' own form
      SbrExpandSynthesis(base, bands, v);
      SbrExpandSynthesis(base, bands, vd);
      for (int n = 0; n < 2 * bands; ++n) {
        const int64_t value = static_cast<int64_t>(m.sign_of[n]) * base[m.base_of[n]];
        ASSERT_EQ(v[n], value > INT32_MAX ? INT32_MAX : value) << bands << " bands, point " << n;
        ASSERT_EQ(vd[n], v[n]) << bands << " bands, point " << n;
      }
    }
  }
}

// Every vector set the processor has, and the one in use, gives the portable results bit for
// bit, saturating cases included.
TEST(SbrQmf, VectorKernelsEqualThePortableOnes) {
  const SbrQmfKernels& portable = SbrPortableKernels();
  aactest::Lcg next{12345u};
  for (const SbrQmfKernels* set : {SbrAvx2Kernels(), SbrAvx512Kernels(), &SbrKernels()}) {
    if (!set) continue;
    const SbrQmfKernels& active = *set;
    for (int trial = 0; trial < 200; ++trial) {
      const bool extreme = trial % 4 == 0;
      int16_t x[320];
      for (int16_t& v : x) v = extreme ? (next() & 1 ? 32767 : -32768) : static_cast<int16_t>(next());
      int32_t ua[64], ub[64];
      active.analysis_window(x, SbrWindows().analysis, ua);
      portable.analysis_window(x, SbrWindows().analysis, ub);
      ASSERT_EQ(0, std::memcmp(ua, ub, sizeof(ua)));
      // A block of rows as the banks pass them (any count, beyond one frame's 32 too).
      const int rows = 1 + static_cast<int>(next() % 40);
      std::vector<int32_t> in(64 * rows), ya(64 * rows), yb(64 * rows);
      for (int32_t& v : in) v = extreme ? (next() & 1 ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(next()) >> (next() % 8);
      for (int bands : {32, 64}) {
        // Every input count the synthesis uses: the inputs past it are 0.
        const int inputs = 8 * static_cast<int>(1 + next() % (bands / 8));
        std::vector<int32_t> x(in);
        for (int r = 0; r < rows; ++r) {
          for (int j = inputs; j < 64; ++j) x[64 * r + j] = 0;
        }
        const int shift = 12 + static_cast<int>(next() % 12);
        active.modulate(x.data(), 64, rows, SbrSynthesisModulation(bands).cosine, bands, inputs, shift, ya.data(), 64);
        portable.modulate(x.data(), 64, rows, SbrSynthesisModulation(bands).cosine, bands, inputs, shift, yb.data(), 64);
        for (int r = 0; r < rows; ++r) ASSERT_EQ(0, std::memcmp(&ya[64 * r], &yb[64 * r], sizeof(int32_t) * bands));
        // With the expansion into V entries, written newest first as the synthesis does.
        std::vector<double> va(128 * rows), vb(128 * rows);
        const int16_t* c = SbrSynthesisModulation(bands).cosine;
        active.synthesis_modulate(x.data(), 64, rows, c, bands, inputs, shift, &va[128 * (rows - 1)], -128);
        portable.synthesis_modulate(x.data(), 64, rows, c, bands, inputs, shift, &vb[128 * (rows - 1)], -128);
        for (int r = 0; r < rows; ++r) ASSERT_EQ(0, std::memcmp(&va[128 * r], &vb[128 * r], sizeof(double) * 2 * bands));
      }
      // The analysis modulation: 32 folded inputs a row.
      active.modulate(in.data(), 32, rows, SbrAnalysisModulation().cosine, 32, 32, 16, ya.data(), 64);
      portable.modulate(in.data(), 32, rows, SbrAnalysisModulation().cosine, 32, 32, 16, yb.data(), 64);
      for (int r = 0; r < rows; ++r) ASSERT_EQ(0, std::memcmp(&ya[64 * r], &yb[64 * r], sizeof(int32_t) * 32));
      // Windows of up to seven slots over one run of V entries.
      const int slots = 1 + static_cast<int>(next() % 7);
      std::vector<double> v(1280 + 128 * 6);
      for (double& s : v) s = extreme ? (next() & 1 ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(next()) >> 8;
      for (int bands : {32, 64}) {
        int16_t oa[7 * 64], ob[7 * 64];
        active.synthesis_window(v.data(), SbrWindows().synthesis, bands, slots, oa);
        portable.synthesis_window(v.data(), SbrWindows().synthesis, bands, slots, ob);
        ASSERT_EQ(0, std::memcmp(oa, ob, sizeof(int16_t) * bands * slots));
      }
    }
  }
}

using DecoderPtr = std::unique_ptr<SbrDecoder, SbrDecoderDeleter>;

// A decoder whose header is valid for `channels` SBR channels, without SBR data this frame (the
// high band stays empty), so that only the channel handling acts.
DecoderPtr ValidDecoder(int channels) {
  DecoderPtr d(SbrDecoderCreate(22050, 1024, false));
  d->header.state = kSbrHeaderValid;
  d->header.channels = channels;
  return d;
}

void Tone(int16_t* out, int frame, double f, double amplitude) {
  // Even samples, so that averaging two equal channels loses nothing.
  for (int i = 0; i < 1024; ++i) {
    out[i] = static_cast<int16_t>(2 * std::lround(amplitude / 2 * std::sin(2 * M_PI * f * (frame * 1024 + i) / 22050.0)));
  }
}

double SnrDb(const int16_t* a, const int16_t* b, int n) {
  double s = 0, e = 0;
  for (int i = 0; i < n; ++i) {
    s += static_cast<double>(b[i]) * b[i];
    e += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
  }
  return e == 0 ? 200 : 10 * std::log10(s / e);
}

// One SBR channel with both outputs fed: the two core channels are averaged into it and both
// outputs carry the result.
TEST(SbrChannels, OneSbrChannelAveragesTwoSlots) {
  DecoderPtr two_slots = ValidDecoder(1), mono = ValidDecoder(1);
  for (int frame = 0; frame < 3; ++frame) {
    int16_t pcm[2][2048], ref[2][2048];
    Tone(pcm[0], frame, 700, 8000);
    Tone(pcm[1], frame, 1900, 8000);
    for (int i = 0; i < 1024; ++i) ref[0][i] = static_cast<int16_t>((pcm[0][i] >> 1) + (pcm[1][i] >> 1));
    ASSERT_EQ(SbrProcessFrame(two_slots.get(), pcm, 2, true), 2048);
    ASSERT_EQ(SbrProcessFrame(mono.get(), ref, 1, false), 2048);
    ASSERT_EQ(0, std::memcmp(pcm[0], ref[0], sizeof(pcm[0])));
    ASSERT_EQ(0, std::memcmp(pcm[1], pcm[0], sizeof(pcm[0])));
  }
}

// A single SBR channel after a pair takes over both channels' history (the merge), and a pair
// after a single channel continues from it: with equal channels throughout, every frame equals a
// decoder that ran one channel all along.
TEST(SbrChannels, SwitchesBetweenPairAndSingleKeepTheHistory) {
  DecoderPtr switching = ValidDecoder(2), mono = ValidDecoder(1);
  const int layout[] = {2, 2, 1, 1, 2, 2, 1, 2};
  for (int frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    switching->header.channels = layout[frame];
    int16_t pcm[2][2048], ref[2][2048];
    Tone(pcm[0], frame, 1100, 10000);
    std::memcpy(pcm[1], pcm[0], sizeof(pcm[0]));
    std::memcpy(ref[0], pcm[0], sizeof(pcm[0]));
    SbrProcessFrame(switching.get(), pcm, 2, true);
    SbrProcessFrame(mono.get(), ref, 1, false);
    // The merge halves before adding: at most one step of the last bit per value.
    EXPECT_GT(SnrDb(pcm[0], ref[0], 2048), 80.0);
    EXPECT_GT(SnrDb(pcm[1], ref[0], 2048), 80.0);
  }
}

}  // namespace
}  // namespace aac
