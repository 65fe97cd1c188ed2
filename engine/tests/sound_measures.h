// Measures the sound tests take of 16-bit PCM: a tone's level, RMS, their ratio in dB and the
// left channel of interleaved samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace enginetest {

// The amplitude of one frequency over a run of samples (Goertzel over the whole run).
inline double ToneLevel(const std::vector<int16_t>& s, size_t from, size_t n, double hz, double rate) {
  const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
  double p = 0, q = 0;
  for (size_t i = from; i < from + n && i < s.size(); ++i) {
    const double r = s[i] + c * p - q;
    q = p;
    p = r;
  }
  return 2 * std::sqrt(std::max(0.0, p * p + q * q - c * p * q)) / double(n);
}

// The frequency within 2 % of `hz` (0.5 Hz steps) at which the run is strongest.
inline double PeakNear(const std::vector<int16_t>& s, size_t from, size_t n, double hz, double rate) {
  double best = 0, at = 0;
  for (double f = hz * 0.98; f <= hz * 1.02; f += 0.5) {
    const double level = ToneLevel(s, from, n, f, rate);
    if (level > best) best = level, at = f;
  }
  return at;
}

inline double Rms(const std::vector<int16_t>& s, size_t from, size_t n) {
  double e = 0;
  for (size_t i = from; i < from + n && i < s.size(); ++i) e += double(s[i]) * s[i];
  return std::sqrt(e / double(n));
}

inline double Db(double a, double b) { return 20 * std::log10((a + 1e-9) / (b + 1e-9)); }

inline std::vector<int16_t> Left(const std::vector<int16_t>& s, uint32_t channels) {
  std::vector<int16_t> l;
  for (size_t i = 0; i < s.size(); i += channels) l.push_back(s[i]);
  return l;
}

}  // namespace enginetest
