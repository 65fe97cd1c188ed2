#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "codecs/aacenc/internal/stages.h"

namespace aacenc {
namespace {

TEST(MagnitudePower, TableAndReducedIndices) {
  struct Case {
    uint32_t magnitude, power;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {100, 32}, {4091, 511}, {4095, 511}, {4096, 512}, {65536, 4096}, {1u << 24, 262144}};
  for (const Case& c : cases) EXPECT_EQ(MagnitudePower(c.magnitude), c.power) << c.magnitude;
}

// A channel laid out as 14 grouped bands of the 44.1 kHz short layout.
struct Channel {
  AacChannelCoding coding{};
  std::vector<int32_t> spectrum = std::vector<int32_t>(2048);
  std::vector<uint32_t> words = std::vector<uint32_t>(5120), lengths = std::vector<uint32_t>(5120);
  alignas(8) uint8_t work[kAacWorkBufferBytes];
  static constexpr int kOffsets[15] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};

  Channel() {
    coding.bandCount = coding.maxSfb = 14;
    for (int b = 0; b <= 14; ++b) coding.bandOffset[b] = 8 * kOffsets[b];
    coding.codewords = words.data();
    coding.codewordLengths = lengths.data();
  }
  void Fill(int band, int32_t value, int stride = 1) {
    for (int i = coding.bandOffset[band]; i < coding.bandOffset[band + 1]; i += stride) spectrum[i] = (i & 1) ? -value : value;
  }
  void Quantise(int quality = 100) {
    AacAverageEnergy(&coding, spectrum.data());
    AacQuantiseChannel(&coding, spectrum.data(), quality, work);
  }
  // The values a decoder rebuilds from the quantised values and scale factors.
  std::vector<double> Decoded() {
    const int32_t* q = CarveQuantScratch(work).quantised;
    std::vector<double> out(1024, 0.0);
    for (int b = 0; b < coding.bandCount; ++b) {
      if (coding.bookVector[b] == 0) continue;
      for (int i = coding.bandOffset[b]; i < coding.bandOffset[b + 1]; ++i)
        out[i] = (q[i] < 0 ? -1 : 1) * std::pow(std::abs(q[i]), 4.0 / 3) * std::exp2((coding.scaleFactor[b] - 100) / 4.0);
    }
    return out;
  }
};

TEST(QuantiseChannel, SilentChannelCodesNothing) {
  Channel ch;
  ch.Quantise();
  EXPECT_EQ(ch.coding.maxSfb, 1);
  EXPECT_EQ(ch.coding.globalGain, 100);
  for (int b = 0; b < 14; ++b) {
    EXPECT_EQ(ch.coding.bookVector[b], 0) << b;
    EXPECT_EQ(ch.coding.scaleFactor[b], 100) << b;
  }
  EXPECT_EQ(ch.coding.lastLine, 1);
}

TEST(QuantiseChannel, LoudBandDecodesAtItsInputLevel) {
  // One tonal band well above the rest, at several levels: its decoded energy is its own.
  for (int quality : {100, 50, 25})
    for (int32_t amplitude : {40000, 1000000, 9000000}) {
      Channel ch;
      for (int b = 0; b < 14; ++b)
        for (int i = ch.coding.bandOffset[b]; i < ch.coding.bandOffset[b + 1]; ++i)
          ch.spectrum[i] = static_cast<int32_t>((b == 3 ? amplitude : amplitude / 300) * std::sin(i * 0.7 + b));
      ch.Quantise(quality);
      const std::vector<double> decoded = ch.Decoded();
      double in = 0, out = 0;
      for (int i = ch.coding.bandOffset[3]; i < ch.coding.bandOffset[4]; ++i) {
        in += double(ch.spectrum[i]) * ch.spectrum[i];
        out += decoded[i] * decoded[i];
      }
      ASSERT_NE(ch.coding.bookVector[3], 0);
      EXPECT_NEAR(10 * std::log10(out / in), 0.0, 0.5) << "quality " << quality << " amplitude " << amplitude;
    }
}

TEST(QuantiseChannel, BandsBelowAudibleStepOrPastLastLineAreZero) {
  Channel ch;
  ch.Fill(0, 100000);
  ch.Fill(3, 35);  // power 14: never coded
  ch.Fill(4, 36);  // power 15: may be coded
  ch.Quantise(25);
  EXPECT_NE(ch.coding.bookVector[0], 0);
  EXPECT_EQ(ch.coding.bookVector[3], 0);
  EXPECT_EQ(ch.coding.scaleFactor[3], 85);
  for (int b = 5; b < 14; ++b) EXPECT_EQ(ch.coding.bookVector[b], 0) << b;
  EXPECT_LE(ch.coding.maxSfb, 5);
}

TEST(QuantiseChannel, ScaleFactorsStayCodableAfterSilentLowBands) {
  // Quiet and very loud bands side by side, above silent low bands.
  struct Case {
    int32_t low, high;
  } cases[] = {{0, 1 << 23}, {40, 1 << 23}, {1 << 23, 40}, {60, 16000000}};
  for (const Case& c : cases) {
    Channel ch;
    ch.Fill(6, c.low);
    ch.Fill(7, c.high);
    ch.Fill(9, c.low);
    ch.Fill(12, c.high, 3);
    ch.Quantise(100);
    int first = -1, previous = ch.coding.globalGain;
    for (int b = 0; b < ch.coding.bandCount; ++b) {
      if (ch.coding.bookVector[b] == 0) continue;
      if (first < 0) first = b;
      EXPECT_LE(std::abs(ch.coding.scaleFactor[b] - previous), 60) << b;
      previous = ch.coding.scaleFactor[b];
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(ch.coding.globalGain, ch.coding.scaleFactor[first]);
    QuantScratch s = CarveQuantScratch(ch.work);
    for (int i = 0; i < 1024; ++i) ASSERT_LE(std::abs(s.quantised[i]), kMaxQuantisedMagnitude);
  }
}

TEST(MidSide, DecidesPerBandAndTransformsUsedBands) {
  struct Case {
    const char* name;
    int32_t left, right;
    bool used;
    int32_t mid, side;
  } cases[] = {
      {"identical", 1000, 1000, true, 1000, 0},
      {"opposite", 1000, -1000, true, 0, 1000},
      {"left only", 1000, 0, false, 1000, 0},
      {"independent", 1000, 10, false, 1000, 10},
  };
  const int32_t offsets[] = {0, 8, 16};
  for (const Case& c : cases) {
    std::vector<int32_t> l(16), r(16);
    for (int i = 0; i < 8; ++i) {
      l[i] = c.left;
      r[i] = c.right;
      l[8 + i] = 5;  // second band: independent noise-like values
      r[8 + i] = (i & 1) ? 700 : -700;
    }
    int32_t lu[2] = {-1, -1}, ru[2] = {-1, -1};
    AacMidSideDecide(2, offsets, l.data(), r.data(), lu, ru);
    EXPECT_EQ(lu[0], c.used ? 1 : 0) << c.name;
    EXPECT_EQ(ru[0], lu[0]) << c.name;
    EXPECT_EQ(lu[1], 0) << c.name;
    EXPECT_EQ(l[0], c.mid) << c.name;
    EXPECT_EQ(r[0], c.side) << c.name;
    EXPECT_EQ(r[9], 700) << c.name;
  }
}

TEST(MidSide, IdenticalChannelsLeaveTheSideSilent) {
  Channel left, right;
  for (int b = 0; b < 14; ++b) {
    left.Fill(b, 5000 + 1000 * b);
    right.Fill(b, 5000 + 1000 * b);
  }
  AacAverageEnergy(&left.coding, left.spectrum.data());
  AacAverageEnergy(&right.coding, right.spectrum.data());
  AacChannelCoding coding[2] = {left.coding, right.coding};
  AacChannelElement elements[2] = {};
  elements[0] = {0, 1, 1, 1, 0, 1, 0, 0, {}};
  elements[1] = {0, 1, 0, 0, 0, 1, 0, 0, {}};
  coding[0].blockType = coding[1].blockType = 2;
  AacMidSideStage(coding, elements, left.spectrum.data(), right.spectrum.data());
  EXPECT_EQ(elements[0].commonWindow, 1);
  EXPECT_EQ(elements[0].msMaskPresent, 1);
  for (int b = 0; b < 14; ++b) EXPECT_EQ(elements[0].msUsed[b], 1) << b;
  right.coding = coding[1];
  right.Quantise();
  for (int b = 0; b < 14; ++b) EXPECT_EQ(right.coding.bookVector[b], 0) << b;
}

}  // namespace
}  // namespace aacenc
