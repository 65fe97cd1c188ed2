// The --source mode's subband energies against the decoder's own analysis of the core-rate
// signal: envelopes made from them dequantise to the level the decoder's gains aim at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/aacdec/sbr/qmf.h"
#include "codecs/sbrwrite/source.h"
#include "codecs/sbrwrite/stream.h"
#include "tools/testsupport/testsupport.h"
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

// 2^15 samples at `rate`: noise of flat spectrum over [noise_lo, noise_hi) Hz plus steady
// tones at `tones` Hz, each tone at `tone_level` times the noise's RMS.
std::vector<int16_t> Signal(int rate, double noise_lo, double noise_hi, const std::vector<double>& tones, double tone_level) {
  constexpr size_t kSize = 1 << 15;
  std::vector<std::complex<double>> bins(kSize);
  uint32_t seed = 11;
  for (size_t k = 1; k < kSize / 2; ++k) {
    const double hz = static_cast<double>(k) * rate / kSize;
    seed = seed * 1664525 + 1013904223;
    if (hz >= noise_lo && hz < noise_hi) bins[k] = std::polar(1.0, (seed >> 8) * (2 * M_PI / 16777216.0));
  }
  testsupport::Fft(bins, true);
  double power = 0;
  for (const auto& b : bins) power += b.real() * b.real();
  const double scale = power > 0 ? 2000 / std::sqrt(power / kSize) : 0;
  std::vector<int16_t> out(kSize);
  for (size_t n = 0; n < kSize; ++n) {
    double v = bins[n].real() * scale;
    for (double hz : tones) v += 2000 * tone_level * std::sqrt(2.0) * std::cos(2 * M_PI * hz * n / rate);
    out[n] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

// The words of a writer log line from `key` up to the next of `ends`.
std::vector<std::string> Field(const std::string& line, const std::string& key, const std::string& end) {
  std::istringstream in(line);
  std::vector<std::string> words;
  bool inside = false;
  for (std::string w; in >> w;) {
    if (inside && w == end) break;
    if (inside) words.push_back(w);
    if (w == key) inside = true;
  }
  return words;
}

// What the writer derives from the original beyond the levels: noise floors (the noise the
// original has beyond what the patches carry), inverse filtering (patches more tonal than the
// original) and sinusoids (a steady tone the patches lack). A 16 kHz core (32 kHz output).
TEST(SbrSource, NoiseFloorsInverseFilteringAndSinusoidsFollowTheOriginal) {
  const std::string core_path = testsupport::FixtureDir("sbrwrite_source") + "/core.aac";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=440:d=1:r=16000' -c:a aac -b:a 32k "
                             "-flags +bitexact -f adts '" + core_path + "'"),
            0);
  const std::vector<uint8_t> core = testsupport::ReadFile(core_path);
  constexpr int kRate = 32000;
  constexpr double kSubband = kRate / 128.0;
  sbrwrite::WriterOptions options;
  options.random_seed = 4;
  options.header_every = 0;  // one header: one crossover
  auto run = [&](const std::vector<int16_t>& original, std::vector<std::string>* log) {
    sbrwrite::SourceAnalysis source;
    std::string error;
    std::vector<uint8_t> out;
    if (!source.Load(Wav(original, kRate), &error)) return -1;
    options.source = &source;
    const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &out, log);
    options.source = nullptr;
    return r.error.empty() ? r.crossover_band : -1;
  };
  std::vector<std::string> log;
  const int kx = run(std::vector<int16_t>(1 << 15), &log);
  ASSERT_GT(kx, 4);
  const double crossover = kx * kSubband;
  std::vector<double> low_tones;  // one per low subband, at its centre
  for (int k = 1; k < kx; ++k) low_tones.push_back((k + 0.5) * kSubband);
  struct Case {
    const char* name;
    std::vector<int16_t> original;
    double floor_lo, floor_hi;  // mean noise floor value
    double invf_lo, invf_hi;  // mean inverse filtering mode
    bool sinusoid;  // one band with a sinusoid in most frames, else in hardly any
  } cases[] = {
      {"noise everywhere", Signal(kRate, 0, kRate / 2, {}, 0), 18, 30, 0, 0.5, false},
      {"tones below, noise above", Signal(kRate, crossover, kRate / 2, low_tones, 0.3), 0, 10, 2, 3, false},
      {"noise below, a tone above", Signal(kRate, 0, crossover, {(kx + 3.5) * kSubband}, 3), 12, 30, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(c.original, &log), kx);
    int single_envelope = 0;
    double floors = 0, modes = 0;
    int floor_count = 0, mode_count = 0, frames = 0, one_sinusoid = 0, any_sinusoid = 0;
    // The first frame reaches back before the original, the second sees it start (a jump from
    // silence), the last ones reach past its end.
    for (size_t i = 2; i + 2 < log.size(); ++i) {
      for (const std::string& m : Field(log[i], "invf", "env")) {
        modes += std::stoi(m);
        ++mode_count;
      }
      for (const std::string& floor : Field(log[i], "noise", "harmonic")) {
        std::istringstream values(floor);
        for (std::string v; std::getline(values, v, ',');) {
          floors += std::stoi(v);
          ++floor_count;
        }
      }
      const size_t bands = Field(log[i], "harmonic", "coupling").size();
      single_envelope += Field(log[i], "env", "borders") == std::vector<std::string>{"1"};
      one_sinusoid += bands == 1;
      any_sinusoid += bands > 0;
      ++frames;
    }
    ASSERT_GT(frames, 8);
    std::printf("[ source   ] %-26s floor %5.2f  invf %4.2f  sinusoids %d/%d\n", c.name, floors / floor_count,
                modes / mode_count, one_sinusoid, frames);
    EXPECT_GE(floors / floor_count, c.floor_lo);
    EXPECT_LE(floors / floor_count, c.floor_hi);
    EXPECT_GE(modes / mode_count, c.invf_lo);
    EXPECT_LE(modes / mode_count, c.invf_hi);
    if (c.sinusoid) {
      EXPECT_GE(one_sinusoid * 10, frames * 8);
    } else {
      EXPECT_LE(any_sinusoid * 10, frames);
    }
    // Steady signals: one envelope a frame.
    EXPECT_EQ(single_envelope, frames);
  }
  // Noise that starts in the middle of a frame (output slot 239.6: frame 8, time slot 10.8):
  // there an envelope starts at the jump in a FIXVAR grid, one envelope a frame elsewhere.
  std::vector<int16_t> onset = Signal(kRate, 0, kRate / 2, {}, 0);
  std::fill(onset.begin(), onset.begin() + 7 * 2048 + 1000, 0);
  ASSERT_EQ(run(onset, &log), kx);
  for (size_t i = 2; i + 2 < log.size(); ++i) {
    SCOPED_TRACE(log[i]);
    const std::vector<std::string> borders = Field(log[i], "borders", "res");
    if (i != 8) {
      EXPECT_EQ(borders.size(), 2u);
      continue;
    }
    EXPECT_EQ(Field(log[i], "class", "env"), std::vector<std::string>{"1"});
    bool at_onset = false;
    for (const std::string& b : borders) at_onset = at_onset || (std::stoi(b) >= 10 && std::stoi(b) <= 12);
    EXPECT_TRUE(at_onset);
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
