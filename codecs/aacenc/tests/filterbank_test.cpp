#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "codecs/aacenc/internal/stages.h"

namespace aacenc {
namespace {

// The transform the integer steps approximate: the windowed samples (times 64) through the
// 256-point MDCT, scaled by 1/32.
std::vector<double> ModelWindow(const std::vector<int16_t>& seq, int j) {
  const double pi = std::numbers::pi;
  std::vector<double> out(128);
  for (int k = 0; k < 128; ++k) {
    double sum = 0;
    for (int n = 0; n < 256; ++n) {
      const double win = std::sin(pi * (n + 0.5) / 256);
      sum += 64 * win * seq[448 + 128 * j + n] * std::cos(2 * pi / 256 * (n + 0.5 + 64) * (k + 0.5));
    }
    out[k] = sum / 32;
  }
  return out;
}

struct Frame {
  std::vector<int16_t> previous = std::vector<int16_t>(1024), current = std::vector<int16_t>(1024);
  std::vector<int32_t> spectrum = std::vector<int32_t>(2048);
  std::vector<int32_t> work = std::vector<int32_t>(128);
  std::vector<int16_t> Sequence() const {
    std::vector<int16_t> s(previous);
    s.insert(s.end(), current.begin(), current.end());
    return s;
  }
  void Run() { AacShortFilterbank(current.data(), spectrum.data(), previous.data(), work.data()); }
};

int16_t Clip16(double v) { return static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, v)))); }

TEST(Filterbank, MatchesExactTransformOnAssortedSignals) {
  struct Case {
    const char* name;
    double (*sample)(int);
  } cases[] = {
      {"sine", [](int n) { return 16000 * std::sin(n * 0.071); }},
      {"full scale square", [](int n) { return (n / 37) % 2 ? 32767.0 : -32768.0; }},
      {"dc", [](int) { return -32768.0; }},
      {"noise", [](int n) { return static_cast<double>((n * 2654435761u >> 7) % 65536) - 32768; }},
      {"impulse", [](int n) { return n == 1500 ? 32767.0 : 0.0; }},
  };
  for (const Case& c : cases) {
    Frame f;
    for (int n = 0; n < 1024; ++n) {
      f.previous[n] = Clip16(c.sample(n));
      f.current[n] = Clip16(c.sample(n + 1024));
    }
    const std::vector<int16_t> seq = f.Sequence();
    f.Run();
    double worst = 0;
    for (int j = 0; j < 8; ++j) {
      const std::vector<double> model = ModelWindow(seq, j);
      for (int k = 0; k < 128; ++k) worst = std::fmax(worst, std::fabs(f.spectrum[128 * j + k] - model[k]));
    }
    EXPECT_LT(worst, 16.0) << c.name;
    EXPECT_EQ(f.previous, std::vector<int16_t>(seq.begin() + 1024, seq.end())) << c.name;
  }
}

TEST(Filterbank, SilenceAfterSilenceGivesZeros) {
  Frame f;
  f.Run();
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(f.spectrum[i], 0) << i;
}

TEST(Filterbank, StepAtFrameStartReachesWindowsThreeToSevenOnly) {
  Frame f;
  for (int16_t& s : f.current) s = 10000;
  f.Run();
  for (int j = 0; j < 8; ++j) {
    bool any = false;
    for (int k = 0; k < 128; ++k) any |= f.spectrum[128 * j + k] != 0;
    EXPECT_EQ(any, j >= 3) << "window " << j;
  }
}

TEST(Filterbank, FftOfImpulseIsFlatAndScaled) {
  std::vector<int32_t> data(128, 0);
  data[0] = 1 << 20;
  FixFft(data.data(), 6);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(data[2 * i], (1 << 20) / 32) << i;
    EXPECT_EQ(data[2 * i + 1], 0) << i;
  }
}

TEST(Grouping, InterleavesWindowsBandByBand) {
  AacChannelCoding coding{};
  // 14 short bands of the 44.1 kHz layout.
  const int offsets[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
  coding.maxSfb = 14;
  for (int b = 0; b <= 14; ++b) coding.bandOffset[b] = offsets[b];
  std::vector<int32_t> spectrum(2048), scratch(1024);
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 128; ++k) spectrum[128 * j + k] = 1000 * j + k;
  AacGroupShortWindows(&coding, spectrum.data(), scratch.data());
  EXPECT_EQ(coding.bandCount, 14);
  for (int b = 0; b <= 14; ++b) EXPECT_EQ(coding.bandOffset[b], 8 * offsets[b]);
  EXPECT_EQ(coding.bandOffset[1], 32);
  // window 0 lines 0..3, then window 1 lines 0..3, ...
  EXPECT_EQ((std::vector<int32_t>(spectrum.begin(), spectrum.begin() + 8)),
            (std::vector<int32_t>{0, 1, 2, 3, 1000, 1001, 1002, 1003}));
  // Band 13 (lines 112..127) of window 7 ends the grouped spectrum.
  EXPECT_EQ(spectrum[1023], 7127);
  EXPECT_EQ(spectrum[8 * 112], 112);
}

}  // namespace
}  // namespace aacenc
