// A small EVRC encoder for test streams: LSPs quantised to the nearest split vectors,
// open-loop delay, pitch gain against the decoder's own adaptive excitation, a greedy
// pulse search, and the packet decoded by our decoder to keep both sides in step.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/evrc/internal/evrc.h"
#include "codecs/evrc/internal/tables.h"
#include "codecs/speechwrite/lpc.h"
#include "codecs/speechwrite/speechwrite.h"

namespace speechwrite {
namespace {

using evrc::kFrame;
using evrc::kOrder;

// Nearest vector per split, keeping the gap to the split below.
void QuantiseLsp(int rate, const int16_t* lsp, int* idx) {
  int at = 0, below = -100000;
  for (int s = 0; s < evrc::LspSplits(rate); ++s) {
    const int n = evrc::LspSplitSize(rate, s);
    double best = 1e30;
    int bestI = 0;
    for (int i = 0; i < evrc::LspSplitVectors(rate, s); ++i) {
      const int16_t* v = evrc::LspSplitVector(rate, s, i);
      double e = 0;
      for (int j = 0; j < n; ++j) e += double(v[j] - lsp[at + j]) * (v[j] - lsp[at + j]);
      if (v[0] - below <= evrc::kMinLspGap) e += 1e12;
      if (e < best) best = e, bestI = i;
    }
    idx[s] = bestI;
    below = evrc::LspSplitVector(rate, s, bestI)[n - 1];
    at += n;
  }
}

double Dot(const float* x, const float* y, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += double(x[i]) * y[i];
  return s;
}

int NearestGain(const int16_t* table, int count, float gain) {
  int best = 0;
  for (int i = 1; i < count; ++i)
    if (std::fabs(table[i] / 16.0f - gain) < std::fabs(table[best] / 16.0f - gain)) best = i;
  return best;
}

void HalfRatePulses(const float* t, int len, int* index, float* c) {
  int best[2][3];
  double score[2] = {};
  for (int sg = 0; sg < 2; ++sg) {
    const float s = sg ? -1.0f : 1.0f;
    const int offs[3] = {4, 2, 0};
    const float signs[3] = {s, -s, s};
    for (int k = 0; k < 3; ++k) {
      best[sg][k] = 0;
      double b = -1e30;
      for (int v = 0; v < 8; ++v) {
        const int at = 7 * v + offs[k];
        const double e = at < len ? signs[k] * t[at] : -1e29;
        if (e > b) b = e, best[sg][k] = v;
      }
      score[sg] += b;
    }
  }
  const int sg = score[1] > score[0] ? 1 : 0;
  *index = best[sg][0] | best[sg][1] << 3 | best[sg][2] << 6 | sg << 9;
  std::fill(c, c + len, 0.0f);
  const int pos[3] = {7 * best[sg][0] + 4, 7 * best[sg][1] + 2, 7 * best[sg][2]};
  const float s = sg ? -1.0f : 1.0f, signs[3] = {s, -s, s};
  for (int k = 0; k < 3; ++k)
    if (pos[k] < len) c[pos[k]] += signs[k];
}

void FullRatePulses(const float* t, int len, int* field, float* c) {
  std::fill(c, c + len, 0.0f);
  auto bestTwo = [&](int track, int* k1, int* k2) {
    *k1 = *k2 = 0;
    for (int k = 0; 5 * k + track < len && k < 11; ++k) {
      if (std::fabs(t[5 * k + track]) > std::fabs(t[5 * *k1 + track])) *k2 = *k1, *k1 = k;
      else if (k != *k1 && (*k2 == *k1 || std::fabs(t[5 * k + track]) > std::fabs(t[5 * *k2 + track]))) *k2 = k;
    }
  };
  for (int tr = 0; tr < 3; ++tr) {
    int a, b;
    bestTwo(tr, &a, &b);
    const bool sa = t[5 * a + tr] < 0, sb = t[5 * b + tr] < 0;
    int k1, k2;
    if (sa == sb) k1 = std::min(a, b), k2 = std::max(a, b);
    else k1 = std::max(a, b), k2 = std::min(a, b);
    const bool neg = t[5 * k1 + tr] < 0;
    field[tr] = (neg ? 0x80 : 0) | (k1 * 11 + k2);
    c[5 * k1 + tr] += neg ? -1.0f : 1.0f;
    c[5 * k2 + tr] += (k2 >= k1) == !neg ? 1.0f : -1.0f;
  }
  int a3, b3, a4, b4;
  bestTwo(3, &a3, &b3);
  bestTwo(4, &a4, &b4);
  const bool n3 = t[5 * a3 + 3] < 0, n4 = 5 * a4 + 4 < len && t[5 * a4 + 4] < 0;
  field[3] = (n3 ? 0x100 : 0) | (n4 ? 0x80 : 0) | (a3 * 11 + a4);
  c[5 * a3 + 3] += n3 ? -1.0f : 1.0f;
  if (5 * a4 + 4 < len) c[5 * a4 + 4] += n4 ? -1.0f : 1.0f;
}

// The listed rate nearest the wanted one (the higher on a tie); EVRC codes full, half and eighth rate.
int AllowedRate(int want, const std::vector<int>& rates) {
  int best = -1;
  for (int r : rates) {
    if (r != evrc::kFull && r != evrc::kHalf && r != evrc::kEighth) continue;
    if (best < 0 || std::abs(r - want) < std::abs(best - want) || (std::abs(r - want) == std::abs(best - want) && r > best))
      best = r;
  }
  return best < 0 ? want : best;
}

}  // namespace

std::vector<uint8_t> EncodeSpeechEvrc(const std::vector<int16_t>& pcm, int maxFrames, const std::vector<int>& rates) {
  int frames = int(pcm.size() / kFrame);
  if (maxFrames > 0) frames = std::min(frames, maxFrames);
  std::vector<uint8_t> out;
  evrc::State dec;
  if (evrc::StateInit(&dec) != 0) return out;
  constexpr int kLook = 40, kHist = 128;
  std::vector<float> x(size_t(frames) * kFrame + kLook + kHist, 0.0f);
  for (int i = 0; i < frames * kFrame; ++i) x[kHist + i] = pcm[i];
  int16_t prevLsp[kOrder];
  std::memcpy(prevLsp, dec.prevLsp, sizeof(prevLsp));
  int prevRate = evrc::kEighth;
  int prevDelay = 40;
  for (int f = 0; f < frames; ++f) {
    const float* frame = x.data() + kHist + f * kFrame;
    double energy = Dot(frame, frame, kFrame);
    const double rms = std::sqrt(energy / kFrame);
    int rate = AllowedRate(rms < 150 ? evrc::kEighth : rms > 1200 ? evrc::kFull : evrc::kHalf, rates);
    if (rate == evrc::kEighth && prevRate == evrc::kFull) rate = AllowedRate(evrc::kHalf, rates);
    if (rate == evrc::kEighth && prevRate == evrc::kFull) rate = evrc::kFull;
    std::vector<double> window(frame - kLook, frame + kFrame + kLook);
    double a[kOrder + 1];
    int16_t lsp[kOrder];
    if (!Lpc(window.data(), int(window.size()), a) || !LpcToLsp(a, lsp)) std::memcpy(lsp, prevLsp, sizeof(lsp));
    evrc::Fields fl{};
    QuantiseLsp(rate, lsp, fl.lsp);
    int16_t q[kOrder];
    evrc::LspFromIndices(rate, fl.lsp, q);
    if (!evrc::LspValid(rate, q)) {
      for (int i = 0; i < evrc::LspSplits(rate); ++i) fl.lsp[i] = 0;
      evrc::LspFromIndices(rate, fl.lsp, q);
    }
    int16_t aq12[kOrder + 1];
    evrc::LspToLpc(q, aq12);
    float aq[kOrder];
    for (int i = 0; i < kOrder; ++i) aq[i] = aq12[i + 1] / 4096.0f;
    // Residual of the frame and the samples in front of it through the quantised filter.
    std::vector<float> res(kFrame + kHist);
    for (int n = 0; n < kFrame + kHist; ++n) {
      const float* s = frame - kHist + n;
      float acc = s[0];
      for (int i = 0; i < kOrder; ++i) acc += (f * kFrame + n - i - 1 >= 0) ? aq[i] * s[-i - 1] : 0;
      res[n] = acc;
    }
    const float* r = res.data() + kHist;
    if (rate == evrc::kEighth) {
      double best = 1e30;
      for (int i = 0; i < 256; ++i) {
        double e = 0;
        for (int s = 0; s < 3; ++s) {
          const float* rs = r + evrc::kSubStart[s];
          const double target = std::sqrt(Dot(rs, rs, evrc::kSubLen[s]) / evrc::kSubLen[s]) + 1;
          const double d = std::log((evrc::kEighthGain[3 * i + s] + 1) / 128.0) - std::log(target);
          e += d * d;
        }
        if (e < best) best = e, fl.eighthGain = i;
      }
    } else {
      int delay = 40;
      double bestC = -1e30;
      for (int t = evrc::kMinDelay; t <= evrc::kMaxDelay; ++t) {
        const double c = Dot(r, r - t, kFrame), e = Dot(r - t, r - t, kFrame) + 1;
        if (c > 0 && c * c / e > bestC) bestC = c * c / e, delay = t;
      }
      fl.delay = delay - evrc::kMinDelay;
      // The field gives the earlier delay as delay - (field - 16).
      const int dd = delay - prevDelay + 16;
      fl.deltaDelay = rate == evrc::kFull && dd >= 1 && dd <= 31 ? dd : 0;
      // Excitation built as the decoder will build it, subframe by subframe.
      int16_t e[evrc::kExcHistory + kFrame];
      std::memcpy(e, dec.exc, sizeof(e));
      int32_t c4[4];
      evrc::Contour(std::abs(delay - dec.prevDelay) > 15 ? delay : dec.prevDelay, delay, c4);
      for (int s = 0; s < 3; ++s) {
        const int start = evrc::kSubStart[s], len = evrc::kSubLen[s];
        float t[54], acb[54], cv[54];
        for (int n = 0; n < len; ++n) t[n] = r[start + n] * 0.5f;
        evrc::AdaptiveExcitation(e, evrc::kExcHistory + start, len, c4[s], c4[s + 1]);
        for (int n = 0; n < len; ++n) acb[n] = e[evrc::kExcHistory + start + n];
        const double gp = Dot(t, acb, len) / (Dot(acb, acb, len) + 1);
        int pi = 0;
        for (int i = 1; i < 6; ++i)
          if (std::fabs(evrc::kPitchGain[i] / 16384.0 - gp) < std::fabs(evrc::kPitchGain[pi] / 16384.0 - gp)) pi = i;
        fl.pitchGain[s] = pi;
        const float g = evrc::kPitchGain[pi] / 16384.0f;
        float t2[54];
        for (int n = 0; n < len; ++n) t2[n] = t[n] - g * acb[n];
        if (rate == evrc::kFull) FullRatePulses(t2, len, fl.fcb[s], cv);
        else HalfRatePulses(t2, len, &fl.fcb[s][0], cv);
        const int mean = ((c4[s] + c4[s + 1]) / 2 + 32768) >> 16;
        if (mean < len) {
          const float enh = std::clamp(g, 3276 / 16384.0f, 14744 / 16384.0f);
          for (int n = mean; n < len; ++n) cv[n] += enh * cv[n - mean];
        }
        const float gf = float(std::max(0.0, Dot(t2, cv, len) / (Dot(cv, cv, len) + 1e-9)));
        fl.fcbGain[s] = rate == evrc::kFull ? NearestGain(evrc::kFixedGainFull, 32, gf)
                                            : NearestGain(evrc::kFixedGainHalf, 16, gf);
        const float gq = (rate == evrc::kFull ? evrc::kFixedGainFull[fl.fcbGain[s]] : evrc::kFixedGainHalf[fl.fcbGain[s]]) / 16.0f;
        for (int n = 0; n < len; ++n)
          e[evrc::kExcHistory + start + n] = int16_t(std::clamp(std::lround(g * acb[n] + gq * cv[n]), -32768L, 32767L));
      }
      prevDelay = delay;
    }
    std::vector<uint8_t> packet(1 + evrc::DataOctets(rate));
    packet[0] = uint8_t(rate);
    evrc::Pack(fl, rate, packet.data() + 1);
    int16_t scratch[kFrame];
    evrc::DecodePacket(packet.data() + 1, rate, true, scratch, &dec);
    out.insert(out.end(), packet.begin(), packet.end());
    std::memcpy(prevLsp, q, sizeof(prevLsp));
    prevRate = rate;
  }
  evrc::StateFree(&dec);
  return out;
}

}  // namespace speechwrite
