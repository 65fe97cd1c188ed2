// Test signals at 8 kHz: spoken speech (when the speech synthesiser is
// installed), a synthetic vowel-like signal, tones, noise and silence.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace amrnb_test {

// A named test signal. The pcm built by TestSignals holds whole 160-sample frames, which is 20 ms
// each at 8 kHz.
struct Signal {
  std::string name;
  std::vector<int16_t> pcm;
};

// Linear congruential generator modulo 2^32. The low 8 bits of the state are dropped because they
// repeat with short periods, so results lie in 0 to 16777215. The caller owns the state, and a
// fixed seed gives the same sequence on each run.
inline uint32_t NextRandom(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 8;
}

// Pulse train through two resonators with a pause, a crude voiced speech model.
inline std::vector<int16_t> Vowels(int frames) {
  std::vector<int16_t> out(frames * 160);
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  uint32_t seed = 7;
  for (size_t n = 0; n < out.size(); n++) {
    // The period stays between 40 and 70 samples, so the modulo below cannot divide by zero.
    const int period = 55 + static_cast<int>(15 * std::sin(n * 0.0007));
    // Blocks of 2400 samples (300 ms) alternate two voiced and one unvoiced: samples 0 to 4799 are
    // pulses, 4800 to 7199 noise within 300 of zero.
    const bool voiced = (n / 2400) % 3 != 2;
    double x = voiced ? (n % period == 0 ? 9000.0 : 0.0)
                      : (static_cast<int>(NextRandom(&seed) % 2001) - 1000) * 0.3;
    // The pole radii r1 and r2 are below 1, so the ringing dies away. f1 sweeps between 300 and
    // 700 Hz.
    const double r1 = 0.97, f1 = 2 * M_PI * (500 + 200 * std::sin(n * 0.0003)) / 8000;
    const double r2 = 0.95, f2 = 2 * M_PI * 1500 / 8000;
    double y = x + 2 * r1 * std::cos(f1) * y1 - r1 * r1 * y2;
    y2 = y1;
    y1 = y;
    double z = y + 2 * r2 * std::cos(f2) * z1 - r2 * r2 * z2;
    z2 = z1;
    z1 = z;
    // Clamp before the cast, since converting an out-of-range double to int16_t is undefined.
    out[n] = static_cast<int16_t>(std::fmax(-32768, std::fmin(32767, z * 0.08)));
  }
  return out;
}

inline std::vector<int16_t> Tones(int frames) {
  std::vector<int16_t> out(frames * 160);
  for (size_t n = 0; n < out.size(); n++) {
    // The first half carries 440 Hz and the second 1800 Hz, both under a steady 3100 Hz tone. The
    // amplitudes add up to at most 18000, so no clamp is needed.
    double f = n < out.size() / 2 ? 440.0 : 1800.0;
    out[n] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * f * n / 8000) +
                                  6000 * std::sin(2 * M_PI * 3100 * n / 8000));
  }
  return out;
}

// Uniform noise from -amplitude to amplitude: 300 gives a remainder of 0 to 600, then -300 to 300.
// The amplitude must fit int16_t.
inline std::vector<int16_t> Noise(int frames, int amplitude) {
  std::vector<int16_t> out(frames * 160);
  uint32_t seed = 12345;
  for (auto& s : out)
    s = static_cast<int16_t>(static_cast<int>(NextRandom(&seed) % (2 * amplitude + 1)) - amplitude);
  return out;
}

// Speech followed by a long pause, so DTX streams carry SID and no-data frames.
inline std::vector<int16_t> SpeechAndPause(const std::vector<int16_t>& speech) {
  std::vector<int16_t> out(speech);
  std::vector<int16_t> pause = Noise(120, 60);
  out.insert(out.end(), pause.begin(), pause.end());
  // Speech resumes for at most 8000 samples (one second), so the signal also covers the return
  // from the pause.
  out.insert(out.end(), speech.begin(), speech.begin() + std::min<size_t>(speech.size(), 8000));
  out.resize(out.size() / 160 * 160);
  return out;
}

// A sentence from espeak-ng resampled to 8 kHz by sox; empty when missing.
inline std::vector<int16_t> Spoken() {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps test programs running in parallel from sharing files.
  std::string base = std::string(dir ? dir : "/tmp") + "/amrnb_speech_" + std::to_string(getpid());
  std::string cmd = "espeak-ng -s 150 -w " + base + ".wav \"The quick brown fox jumps over the "
                    "lazy dog, and the decoder must match it sample for sample.\" >/dev/null 2>&1"
                    " && sox " + base + ".wav -r 8000 -c 1 -b 16 -e signed-integer -t raw " +
                    base + ".raw >/dev/null 2>&1";
  std::vector<int16_t> pcm;
  if (std::system(cmd.c_str()) == 0) {
    if (FILE* f = std::fopen((base + ".raw").c_str(), "rb")) {
      int16_t buf[4096];
      size_t n;
      while ((n = std::fread(buf, 2, 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
      std::fclose(f);
    }
  }
  // Runs on failure too, as a failed command may leave one of the files behind.
  std::remove((base + ".wav").c_str());
  std::remove((base + ".raw").c_str());
  pcm.resize(pcm.size() / 160 * 160);
  return pcm;
}

inline const std::vector<Signal>& TestSignals() {
  // Built once, on the first call, so the external commands run at most once per process.
  static const std::vector<Signal> signals = [] {
    std::vector<Signal> s;
    std::vector<int16_t> spoken = Spoken();
    if (!spoken.empty()) s.push_back({"speech", SpeechAndPause(spoken)});
    s.push_back({"vowels", SpeechAndPause(Vowels(150))});
    s.push_back({"tones", Tones(100)});
    s.push_back({"loud_noise", Noise(60, 30000)});
    s.push_back({"quiet_noise", Noise(60, 300)});
    s.push_back({"silence", std::vector<int16_t>(160 * 60, 0)});
    return s;
  }();
  return signals;
}

}  // namespace amrnb_test
