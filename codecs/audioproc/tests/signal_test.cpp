// The tool on tones made by ffmpeg, measured here by projection on sine and cosine (a
// Goertzel filter over whole periods): levels, frequencies and lengths after conversion,
// the bandlimited filter's stop band, the mix weights and the fade envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "codecs/audioproc/tests/model.h"
#include "codecs/audioproc/wav.h"

namespace audioproc::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Tone(uint32_t rate, double freq, double seconds, uint32_t channels, double amplitude) {
  char name[128];
  std::snprintf(name, sizeof name, "/tone_%u_%g_%g_%u_%g.wav", rate, freq, seconds, channels, amplitude);
  const std::string path = WorkDir() + name;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -v error -y -f lavfi -i 'aevalsrc=%g*sin(2*PI*%g*t):s=%u:d=%g' -ac %u -c:a pcm_s16le '%s'",
                amplitude, freq, rate, seconds, channels, path.c_str());
  EXPECT_EQ(RunCommand(cmd), 0) << cmd;
  return path;
}

Pcm Load(const std::string& path) {
  Pcm pcm;
  std::string error;
  EXPECT_EQ(ReadWav(path, &pcm, &error), 0) << error;
  return pcm;
}

double Sample(const Pcm& p, size_t frame, uint32_t channel = 0) {
  int16_t s;
  std::memcpy(&s, p.bytes.data() + 2 * (frame * p.channels + channel), 2);
  return s;
}

// Amplitude of the component at `freq` over frames [from, from + n).
double Amplitude(const Pcm& p, double freq, size_t from, size_t n, uint32_t channel = 0) {
  double c = 0, s = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * kPi * freq * static_cast<double>(from + i) / p.sampleRate;
    c += Sample(p, from + i, channel) * std::cos(w);
    s += Sample(p, from + i, channel) * std::sin(w);
  }
  return 2 * std::hypot(c, s) / static_cast<double>(n);
}

double Rms(const Pcm& p, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += Sample(p, from + i) * Sample(p, from + i);
  return std::sqrt(sum / static_cast<double>(n));
}

// Frequency from the interpolated zero crossings of the middle of the signal.
double Frequency(const Pcm& p) {
  const size_t n = p.Frames();
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = n / 10; i + 1 < n - n / 10; ++i) {
    const double a = Sample(p, i), b = Sample(p, i + 1);
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return (crossings - 1) * p.sampleRate / (last - first);
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// Level over the middle half of the signal.
double MiddleAmplitude(const Pcm& p, double freq) {
  return Amplitude(p, freq, p.Frames() / 4, p.Frames() / 2);
}

TEST(Signal, LinearConversionKeepsToneFrequencyLevelAndLength) {
  const uint32_t rates[] = {8000, 16000, 22050, 44100, 48000};
  const double seconds = 2;
  for (uint32_t from : rates) {
    const std::string in = Tone(from, 1000, seconds, 2, 0.5);
    const Pcm src = Load(in);
    const double level = MiddleAmplitude(src, 1000);
    for (uint32_t to : rates) {
      if (from == to) continue;
      const std::string out = WorkDir() + "/linear_" + std::to_string(from) + "_" + std::to_string(to) + ".wav";
      ASSERT_EQ(RunCommand(ToolPath() + " convert -r " + std::to_string(to) + " -c 1 " + in + " " + out), 0);
      const Pcm got = Load(out);
      const std::string pair = std::to_string(from) + "->" + std::to_string(to);
      // The tone is measured where it now is (the length drift below moves it slightly).
      // Linear interpolation itself loses up to cos(pi / 8), 0.7 dB, on a tone at an eighth
      // of the source rate, so 8 kHz sources are held to that.
      const double freq = Frequency(got);
      const double loss = Db(MiddleAmplitude(got, freq) / level);
      EXPECT_NEAR(loss, 0, from == 8000 ? -Db(std::cos(kPi / 8)) + 0.05 : 0.2) << pair;
      // The step is truncated and every 4096-byte block restarts the position: the output
      // runs long by the truncation and by up to a frame per block.
      const double exact = seconds * to;
      const double step = std::floor(from * 2048.0 / to);
      const double truncation = from * 2048.0 / to / step - 1;
      const double perBlock = 1.0 / (1024.0 * to / from);
      const double drift = got.Frames() / exact - 1;
      EXPECT_LE(std::fabs(drift), 0.001 + truncation + perBlock) << pair;
      EXPECT_NEAR(freq, 1000 / (1 + drift), 0.2) << pair;
      std::printf("linear %s: length %+.3f%%, tone %.2f Hz, level %+.3f dB\n", pair.c_str(),
                  100 * drift, freq, loss);
    }
  }
}

TEST(Signal, BandlimitedDownToEightKilohertzKeepsThePassBandAndStopsAliases) {
  const std::string pass = Tone(44100, 1000, 2, 2, 0.5);
  const std::string stop = Tone(44100, 6000, 2, 2, 0.5);
  const std::string passOut = WorkDir() + "/bl_pass.wav", stopOut = WorkDir() + "/bl_stop.wav";
  ASSERT_EQ(RunCommand(ToolPath() + " convert -r 8000 -c 1 --bandlimited " + pass + " " + passOut), 0);
  ASSERT_EQ(RunCommand(ToolPath() + " convert -r 8000 -c 1 --bandlimited " + stop + " " + stopOut), 0);
  const Pcm src = Load(pass), got = Load(passOut), alias = Load(stopOut);
  EXPECT_EQ(got.Frames(), 16000u);
  const double passDb = Db(MiddleAmplitude(got, 1000) / MiddleAmplitude(src, 1000));
  const double stopDb = Db(Rms(alias, 4000, 8000) / (0.5 * 32767 / std::sqrt(2.0)));
  EXPECT_NEAR(passDb, 0, 0.5);
  EXPECT_LT(stopDb, -60);
  // Beside the references, for the record.
  const std::string soxOut = WorkDir() + "/sox_stop.wav", ffOut = WorkDir() + "/ff_stop.wav";
  const std::string soxPass = WorkDir() + "/sox_pass.wav", ffPass = WorkDir() + "/ff_pass.wav";
  if (RunCommand("sox " + stop + " -r 8000 -c 1 " + soxOut) == 0 && RunCommand("sox " + pass + " -r 8000 -c 1 " + soxPass) == 0) {
    std::printf("sox: 1 kHz %+.3f dB, 6 kHz %.1f dB\n",
                Db(MiddleAmplitude(Load(soxPass), 1000) / MiddleAmplitude(src, 1000)),
                Db(Rms(Load(soxOut), 4000, 8000) / (0.5 * 32767 / std::sqrt(2.0))));
  }
  if (RunCommand("ffmpeg -v error -y -i " + stop + " -af aresample=8000 -ac 1 " + ffOut) == 0 &&
      RunCommand("ffmpeg -v error -y -i " + pass + " -af aresample=8000 -ac 1 " + ffPass) == 0) {
    std::printf("aresample: 1 kHz %+.3f dB, 6 kHz %.1f dB\n",
                Db(MiddleAmplitude(Load(ffPass), 1000) / MiddleAmplitude(src, 1000)),
                Db(Rms(Load(ffOut), 4000, 8000) / (0.5 * 32767 / std::sqrt(2.0))));
  }
  std::printf("audioproc bandlimited: 1 kHz %+.3f dB, 6 kHz %.1f dB\n", passDb, stopDb);
}

TEST(Signal, ThirtyPercentMixWeighsBothTones) {
  const std::string a = Tone(44100, 441, 1, 1, 0.4), b = Tone(44100, 1000, 1, 1, 0.4);
  const std::string out = WorkDir() + "/mix30.wav";
  ASSERT_EQ(RunCommand(ToolPath() + " mix -p 30 " + a + " " + b + " " + out), 0);
  const Pcm pa = Load(a), pb = Load(b), got = Load(out);
  ASSERT_EQ(got.Frames(), pa.Frames());
  const double w = 4890.0 / 16384;
  // 44100 samples hold whole periods of both tones.
  EXPECT_NEAR(Db(Amplitude(got, 441, 0, 44100) / Amplitude(pa, 441, 0, 44100)), Db(w), 0.1);
  EXPECT_NEAR(Db(Amplitude(got, 1000, 0, 44100) / Amplitude(pb, 1000, 0, 44100)), Db(1 - w), 0.1);
}

TEST(Signal, FadeEnvelopeFollowsTheTruncatedRamp) {
  const std::string in = Tone(44100, 1000, 6, 2, 0.5);
  const std::string out = WorkDir() + "/fade.wav";
  ASSERT_EQ(RunCommand(ToolPath() + " fade --up -d 5000 " + in + " " + out), 0);
  const Pcm src = Load(in), got = Load(out);
  const int step = 100 * 16384000 / (44100 * 5000);  // 7, truncated from 7.43
  for (double at : {0.25, 0.5, 0.75, 1.0}) {
    const auto frame = static_cast<size_t>(at * 220500) - (at == 1.0 ? 1 : 0);
    const int percent = static_cast<int>(frame * step / 16384);
    // Measure on the plateau of that whole percent, 10 periods long.
    const size_t start = (static_cast<size_t>(percent) * 16384 + step - 1) / step;
    const double ratio = Amplitude(got, 1000, start, 441, 1) / Amplitude(src, 1000, start, 441, 1);
    EXPECT_NEAR(Db(ratio), Db(percent * 163 / 16384.0), 0.1) << at;
    if (at == 1.0) {
      EXPECT_EQ(percent, 94);
    }
  }
  // After the ramp the tone passes at full level.
  EXPECT_NEAR(Db(Amplitude(got, 1000, 230000, 4410) / Amplitude(src, 1000, 230000, 4410)), 0, 0.01);
}

}  // namespace
}  // namespace audioproc::test
