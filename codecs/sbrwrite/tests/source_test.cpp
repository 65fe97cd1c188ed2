// The --source mode's subband energies against the decoder's own analysis of the core-rate
// signal: envelopes made from them dequantise to the level the decoder's gains aim at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/aacdec/sbr/qmf.h"
#include "codecs/sbrwrite/source.h"
#include "tools/wav/wavfile.h"

namespace {

std::vector<uint8_t> Wav(const std::vector<int16_t>& samples, int rate) {
  std::vector<uint8_t> image(wavfile::kHeaderSize + 2 * samples.size());
  wavfile::WriteHeader(image.data(), 1, static_cast<uint32_t>(rate), 16, 2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    image[wavfile::kHeaderSize + 2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
    image[wavfile::kHeaderSize + 2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
  }
  return image;
}

// Tones at several places in their subband (centre, near an edge) and a noise-like band (many
// tones of random phase over subbands 8-16, below the core's Nyquist frequency so that taking
// every second sample keeps it): the source energy equals the decoder's (2 x^2 of its real
// subband values) over the same slots.
TEST(SbrSource, EnergiesAreInTheDecodersUnits) {
  struct Case { const char* name; double position; bool noise; } cases[] = {
      {"centred tone", 20.5, false}, {"tone near an edge", 20.15, false}, {"noise", 0, true}};
  for (const Case& c : cases) {
    std::vector<int16_t> full(2 * 3 * 1024);
    uint32_t seed = 7;
    std::vector<double> position, phase;
    for (int i = 0; i < (c.noise ? 64 : 1); ++i) {
      seed = seed * 1664525 + 1013904223;
      position.push_back(c.noise ? 8 + 8 * (i + 0.5) / 64 : c.position);
      phase.push_back(c.noise ? (seed >> 8) * (2 * M_PI / 16777216.0) : 0);
    }
    for (size_t n = 0; n < full.size(); ++n) {
      double v = 0;
      for (size_t i = 0; i < position.size(); ++i) v += std::cos(M_PI * position[i] * n / 64.0 + phase[i]);
      full[n] = static_cast<int16_t>(std::lround(3000 * v / std::sqrt(static_cast<double>(position.size()))));
    }
    sbrwrite::SourceAnalysis source;
    std::string error;
    ASSERT_TRUE(source.Load(Wav(full, 44100), &error)) << error;
    // The decoder's analysis of every second sample, third frame (its history filled).
    std::vector<int16_t> core(aac::kSbrAnalysisHistory + 1024);
    for (int m = 0; m < static_cast<int>(core.size()); ++m) core[static_cast<size_t>(m)] = full[static_cast<size_t>(2 * (2048 - aac::kSbrAnalysisHistory + m))];
    static aac::SbrMatrix matrix;
    aac::SbrQmfAnalysis(core.data() + aac::kSbrAnalysisHistory, matrix);
    // Noise: the band of subbands 8-16; a tone: its subband.
    const int k0 = c.noise ? 8 : 20, k1 = c.noise ? 16 : 21;
    double decoder = 0;
    for (int r = aac::kSbrHistoryRows; r < aac::kSbrMatrixRows; ++r) {
      for (int k = k0; k < k1; ++k) {
        const double x = matrix[r][k] / double{1 << aac::kSbrQmfFraction};
        decoder += 2 * x * x;
      }
    }
    decoder /= 32.0 * (k1 - k0);
    // Core slot s of the third frame ends at core sample 2048 + 32 (s + 1): output slot 64 + s.
    const double ours = source.Energy(0, 64, 96, k0, k1);
    EXPECT_NEAR(10 * std::log10(ours / decoder), 0.0, c.noise ? 0.5 : 0.3) << c.name;
  }
}

TEST(SbrSource, RefusesWhatIsNotSixteenBitPcm) {
  sbrwrite::SourceAnalysis source;
  std::string error;
  EXPECT_FALSE(source.Load({}, &error));
  std::vector<uint8_t> image = Wav(std::vector<int16_t>(64), 44100);
  image[34] = 8;  // 8-bit samples
  EXPECT_FALSE(source.Load(image, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
