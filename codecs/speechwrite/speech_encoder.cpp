// A small analysis-by-synthesis encoder for test streams: LPC per frame, LSPs
// quantised to the nearest codebook entries, open-loop pitch per 40 samples and
// a codebook index, sign and gain per 10 samples searched exhaustively against
// the decoder's own codebook, gains and LPC conversion. Speech-like, not good.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/qcelp/internal/qcelp.h"
#include "codecs/qcelp/internal/tables.h"
#include "codecs/qcelp/qcelpdec.h"
#include "codecs/speechwrite/lpc.h"
#include "codecs/speechwrite/speechwrite.h"

namespace speechwrite {
namespace {

using qcelp::Params;

constexpr int kHist = 160;  // input history for the pitch search

void QuantiseLsp(const int16_t lsp[10], Params* p) {
  int cum = 0;  // codebook units, 1/10000 of half the sampling rate
  for (int i = 0; i < 5; ++i) {
    const double t0 = lsp[2 * i] * 10000.0 / 16384, t1 = lsp[2 * i + 1] * 10000.0 / 16384;
    double best = 1e30;
    for (int e = 0; e < qcelp::kLspCodebookSize[i]; ++e) {
      const int d0 = qcelp::kLspCodebooks[i][2 * e], d1 = qcelp::kLspCodebooks[i][2 * e + 1];
      const double err = std::pow(cum + d0 - t0, 2) + std::pow(cum + d0 + d1 - t1, 2);
      if (err < best) best = err, p->lsp[i] = static_cast<uint8_t>(e);
    }
    cum += qcelp::kLspCodebooks[i][2 * p->lsp[i]] + qcelp::kLspCodebooks[i][2 * p->lsp[i] + 1];
  }
}

int NearestLogGain(double magnitudeX8) {
  int best = 0;
  for (int g = 1; g <= 60; ++g)
    if (std::fabs(qcelp::kCodebookGain[g] - magnitudeX8) < std::fabs(qcelp::kCodebookGain[best] - magnitudeX8)) best = g;
  return best;
}

struct EncoderState {
  double pitchHist[kHist] = {};  // pitch filter output
  double lpcMem[10] = {};
  int logGain[3] = {};
  Params lastGood{};
  bool haveGood = false;
};

// Pitch filter and 1/A(z) over n samples from the given states.
void Synth(const double* e, int n, int lag, double gain, const double a[11], double* hist, double* mem, double* out) {
  for (int i = 0; i < n; ++i) {
    const double v = e[i] + gain * hist[kHist - lag];
    std::memmove(hist, hist + 1, sizeof(double) * (kHist - 1));
    hist[kHist - 1] = v;
    double y = v;
    for (int k = 1; k <= 10; ++k) y -= a[k] * mem[k - 1];
    std::memmove(mem + 1, mem, sizeof(double) * 9);
    mem[0] = y;
    out[i] = y;
  }
}

std::vector<uint8_t> FullRatePacket(EncoderState& st, const double* x, const double* past) {
  Params p{};
  double a[11];
  int16_t lsp[10];
  bool ok = Lpc(x, 160, a) && LpcToLsp(a, lsp);
  if (ok) {
    QuantiseLsp(lsp, &p);
    ok = qcelp::PacketValid(qcelp::kFull, p);
  }
  if (!ok && st.haveGood) std::memcpy(p.lsp, st.lastGood.lsp, sizeof(p.lsp));
  if (!ok && !st.haveGood) {
    // Nothing analysed yet (a full-rate-only stream starting in silence): the mean spectrum.
    QuantiseLsp(qcelp::kMeanLsp, &p);
    if (!qcelp::PacketValid(qcelp::kFull, p)) return {};
  }
  st.lastGood = p, st.haveGood = true;
  // The decoder's coefficients for the search.
  int16_t q[10];
  qcelp::RebuildLsp(p, q);
  int32_t lpc[10];
  qcelp::LspToLpc(q, lpc);
  double ad[11] = {1};
  for (int k = 0; k < 10; ++k) ad[k + 1] = lpc[k] / 16384.0 * std::pow(0.9883, k + 1);
  for (int sf = 0; sf < 4; ++sf) {
    const double* s = x + 40 * sf;
    // Open-loop pitch on the input.
    int bestLag = 0;
    double bestCorr = 0;
    for (int lag = 17; lag <= qcelp::kMaxLag; ++lag) {
      double c = 0, e0 = 0, e1 = 0;
      for (int n = 0; n < 40; ++n) {
        const int at = 40 * sf + n - lag;
        const double pv = at >= 0 ? x[at] : past[kHist + at];
        c += s[n] * pv, e0 += s[n] * s[n], e1 += pv * pv;
      }
      const double r = e0 > 0 && e1 > 0 ? c / std::sqrt(e0 * e1) : 0;
      if (r > bestCorr) bestCorr = r, bestLag = lag;
    }
    // Gains below 1 keep the pitch loop from building up over a fractional true period.
    const int gainCode = bestCorr > 0.85 ? 2 : bestCorr > 0.6 ? 1 : 0;
    if (bestCorr < 0.3 || !bestLag) {
      p.pitchLag[sf] = 0, p.pitchGain[sf] = 0;
    } else {
      p.pitchLag[sf] = static_cast<uint8_t>(bestLag - 16), p.pitchGain[sf] = static_cast<uint8_t>(gainCode);
    }
    const int lag = p.pitchLag[sf] ? p.pitchLag[sf] + 16 : qcelp::kMaxLag;
    const double pg = (p.pitchGain[sf] == 0 && p.pitchLag[sf] == 0) ? 0 : (p.pitchGain[sf] + 1) / 4.0;
    for (int cs = 0; cs < 4; ++cs) {
      const int j = 4 * sf + cs;
      const double* t = s + 10 * cs;
      // Target minus the response to no codebook excitation.
      double hist[kHist], mem[10], zero[10] = {}, zir[10];
      std::memcpy(hist, st.pitchHist, sizeof(hist));
      std::memcpy(mem, st.lpcMem, sizeof(mem));
      Synth(zero, 10, lag, pg, ad, hist, mem, zir);
      double target[10], h[10];
      for (int n = 0; n < 10; ++n) target[n] = t[n] - zir[n];
      // Impulse response of 1/A(z) (lags exceed 10, so the pitch filter adds nothing here).
      for (int n = 0; n < 10; ++n) {
        double y = n == 0 ? 1 : 0;
        for (int k = 1; k <= std::min(n, 10); ++k) y -= ad[k] * h[n - k];
        h[n] = y;
      }
      double best = -1, bestGain = 0;
      int bestIndex = 0, bestSign = 0;
      for (int sign = 0; sign < 2; ++sign)
        for (int idx = 0; idx < 128; ++idx) {
          const int start = sign ? (idx - 89) & 127 : idx;
          double c[10], y[10], ty = 0, yy = 0;
          for (int n = 0; n < 10; ++n) c[n] = (sign ? -1 : 1) * qcelp::kFullRateCodebook[(128 - start + n) & 127] / 100.0;
          for (int n = 0; n < 10; ++n) {
            y[n] = 0;
            for (int k = 0; k <= n; ++k) y[n] += c[k] * h[n - k];
            ty += target[n] * y[n], yy += y[n] * y[n];
          }
          if (yy <= 0 || ty <= 0) continue;
          if (ty * ty / yy > best) best = ty * ty / yy, bestGain = ty / yy, bestIndex = idx, bestSign = sign;
        }
      // The decoder's excitation is table (x100) x gain (x8) / 200: the fit times 2 in x8 units.
      const int want = NearestLogGain(bestGain * 2);
      int code, logGain;
      if (cs == 3) {
        const int base = std::clamp((st.logGain[0] + st.logGain[1] + st.logGain[2]) / 3, 6, 38) - 6;
        code = std::clamp((want - base + 2) / 4, 0, 7);
        logGain = std::clamp(base + 4 * code, 0, 60);
      } else {
        code = std::clamp((want + 2) / 4, 0, 15);
        logGain = 4 * code;
      }
      st.logGain[0] = st.logGain[1], st.logGain[1] = st.logGain[2], st.logGain[2] = logGain;
      p.cbIndex[j] = static_cast<uint8_t>(bestIndex), p.cbSign[j] = static_cast<uint8_t>(bestSign), p.cbGain[j] = static_cast<uint8_t>(code);
      // Advance the states with the excitation the decoder will build.
      const int start = bestSign ? (bestIndex - 89) & 127 : bestIndex;
      double e[10], out[10];
      const double g = qcelp::kCodebookGain[logGain] / 200.0 * (bestSign ? -1 : 1);
      for (int n = 0; n < 10; ++n) e[n] = qcelp::kFullRateCodebook[(128 - start + n) & 127] * g;
      Synth(e, 10, lag, pg, ad, st.pitchHist, st.lpcMem, out);
    }
  }
  uint8_t bytes[34];
  qcelp::PackPacket(qcelp::kFull, p, bytes);
  std::vector<uint8_t> pk{qcelp::kFull};
  pk.insert(pk.end(), bytes, bytes + 34);
  return pk;
}

std::vector<uint8_t> EighthRatePacket(double rms, uint32_t frame) {
  Params p{};
  for (int k = 0; k < 10; ++k) p.lsp[k] = static_cast<uint8_t>((frame + k) & 1);
  p.cbGain[0] = static_cast<uint8_t>(rms > 40 ? 3 : rms > 20 ? 2 : rms > 8 ? 1 : 0);
  p.seed = static_cast<uint8_t>(frame * 7 & 15);
  uint8_t bytes[3];
  qcelp::PackPacket(qcelp::kEighth, p, bytes);
  if (bytes[0] == 0xFF && bytes[1] == 0xFF) bytes[1] = 0xFE;
  return {qcelp::kEighth, bytes[0], bytes[1], bytes[2]};
}

}  // namespace

// Direct-form coefficients of A(z) = 1 + sum a[k] z^-k, k = 1..10, by Levinson.
bool Lpc(const double* x, int n, double a[11]) {
  double r[11] = {};
  for (int k = 0; k <= 10; ++k)
    for (int i = k; i < n; ++i) {
      const double w0 = 0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1)), w1 = 0.54 - 0.46 * std::cos(2 * M_PI * (i - k) / (n - 1));
      r[k] += x[i] * w0 * x[i - k] * w1;
    }
  if (r[0] <= 0) return false;
  r[0] *= 1.0001;
  for (int k = 1; k <= 10; ++k) r[k] *= std::exp(-0.5 * std::pow(2 * M_PI * 60 * k / 8000.0, 2));
  std::fill(a, a + 11, 0.0);
  a[0] = 1;
  double err = r[0];
  for (int i = 1; i <= 10; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / err;
    double tmp[11];
    std::copy(a, a + 11, tmp);
    for (int j = 1; j < i; ++j) a[j] = tmp[j] + k * tmp[i - j];
    a[i] = k;
    err *= 1 - k * k;
    if (err <= 0) return false;
  }
  for (int k = 1; k <= 10; ++k) a[k] *= std::pow(0.994, k);
  return true;
}

// LSP frequencies of A(z) in Q15 (16384 = half the sampling rate); false unless all ten are found.
bool LpcToLsp(const double a[11], int16_t lsp[10]) {
  double p[12], q[12];
  for (int k = 0; k <= 11; ++k) {
    const double ak = k <= 10 ? a[k] : 0, ar = 11 - k <= 10 ? a[11 - k] : 0;
    p[k] = ak + ar, q[k] = ak - ar;
  }
  auto fp = [&](double w) { double s = 0; for (int k = 0; k < 6; ++k) s += p[k] * std::cos((5.5 - k) * w); return s; };
  auto fq = [&](double w) { double s = 0; for (int k = 0; k < 6; ++k) s += q[k] * std::sin((5.5 - k) * w); return s; };
  std::vector<double> roots;
  constexpr int kGrid = 2048;
  for (int which = 0; which < 2; ++which) {
    double prev = which ? fq(1e-6) : fp(1e-6), wprev = 1e-6;
    for (int g = 1; g <= kGrid; ++g) {
      const double w = M_PI * g / kGrid - (g == kGrid ? 1e-6 : 0);
      const double v = which ? fq(w) : fp(w);
      if ((prev < 0) != (v < 0)) roots.push_back(wprev + (w - wprev) * prev / (prev - v));
      prev = v, wprev = w;
    }
  }
  if (roots.size() != 10) return false;
  std::sort(roots.begin(), roots.end());
  for (int k = 0; k < 10; ++k) lsp[k] = static_cast<int16_t>(std::lround(roots[k] / M_PI * 16384));
  return true;
}

std::vector<uint8_t> EncodeSpeechQcelp(const std::vector<int16_t>& pcm, int maxFrames, const std::vector<int>& rates) {
  const auto allowed = [&](int r) { return rates.empty() || std::find(rates.begin(), rates.end(), r) != rates.end(); };
  const bool full = allowed(qcelp::kFull), eighth = allowed(qcelp::kEighth) || !full;
  EncoderState st;
  std::vector<uint8_t> out;
  std::vector<double> all(kHist, 0.0);
  for (int16_t s : pcm) all.push_back(s);
  const int frames = int((pcm.size() + 159) / 160);
  all.resize(kHist + size_t(frames) * 160, 0.0);
  for (int f = 0; f < frames && (maxFrames <= 0 || f < maxFrames); ++f) {
    const double* x = all.data() + kHist + 160 * f;
    double e = 0;
    for (int n = 0; n < 160; ++n) e += x[n] * x[n];
    const double rms = std::sqrt(e / 160);
    std::vector<uint8_t> pk;
    if (full && (rms >= 150 || !eighth)) pk = FullRatePacket(st, x, x - kHist);
    if (pk.empty()) pk = EighthRatePacket(rms, uint32_t(f));
    out.insert(out.end(), pk.begin(), pk.end());
  }
  return out;
}

std::vector<int16_t> SyntheticVowels(size_t samples) {
  std::vector<double> v(samples);
  double y1[2] = {}, y2[2] = {}, phase = 0, peak = 1;
  uint32_t noise = 1;
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = double(i) / 8000;
    const int seg = int(t / 0.8);
    double e = 0;
    if (std::fmod(t, 0.8) < 0.6) {
      phase += (110 + 40 * std::sin(2 * M_PI * 0.7 * t)) / 8000;
      if (phase >= 1) phase -= 1, e = 1;
      noise = noise * 1103515245u + 12345u;
      e += 0.02 * (double(noise >> 16 & 0x7FFF) / 16384 - 1);
    }
    const double f1 = (seg % 2 ? 400 : 700), f2 = (seg % 2 ? 2000 : 1200);
    const double r1 = std::exp(-M_PI * 80 / 8000), r2 = std::exp(-M_PI * 120 / 8000);
    const double a = e + 2 * r1 * std::cos(2 * M_PI * f1 / 8000) * y1[0] - r1 * r1 * y1[1];
    y1[1] = y1[0], y1[0] = a;
    const double b = a + 2 * r2 * std::cos(2 * M_PI * f2 / 8000) * y2[0] - r2 * r2 * y2[1];
    y2[1] = y2[0], y2[0] = b;
    v[i] = b, peak = std::max(peak, std::fabs(b));
  }
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(v[i] / peak * 12000);
  return pcm;
}

}  // namespace speechwrite
