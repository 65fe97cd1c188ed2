// Per-packet decoding: rate and erasure decision, excitation, concealment and
// synthesis, in 16-bit fixed point with 32-bit accumulators.
#include <cstring>

#include "codecs/evrc/internal/evrc.h"
#include "codecs/evrc/internal/tables.h"
#include "codecs/speechops/basicop.h"
#include "codecs/speechops/lpfilter.h"
#include "platform/basics.h"

namespace evrc {

using namespace speechops;

namespace {

constexpr int16_t kInitialLsp[kOrder] = {1573, 3146, 4719, 6291, 7864, 9437, 11010, 12583, 14156, 15729};
constexpr int kFixedDelays[kSubframes][3] = {{55, 80, 39}, {80, 39, 71}, {39, 71, 33}};

void ShiftHistory(State* s) { std::memmove(s->exc, s->exc + kFrame, kExcHistory * sizeof(s->exc[0])); }

// Synthesis, post filter and output scaling of one subframe; delay is the mean
// of the contour's ends (Q16).
void Output(State* s, const int16_t* a, const int16_t* exc, int len, int32_t delay, int rate, bool postFilterOn,
            int16_t* pcm) {
  i16 speech[54], y[54];
  SynthesisFilter(a, exc, speech, len, s->synMem, true);
  if (postFilterOn) PostFilterSubframe(s->postFilter, speech, len, a, delay, rate, y);
  else std::memcpy(y, speech, len * sizeof(y[0]));
  // Eighth-rate frames are written as filtered, the others doubled with saturation.
  for (int n = 0; n < len; ++n) pcm[n] = rate == kEighth ? y[n] : shl(y[n], 1);
}

// Noise-excited frame: fresh gains, or the mean of the last good ones; the
// excitation is (gain x noise + 2^19) >> 20 with the noise in Q13.
void DecodeEighth(State* s, const int16_t* lsp, const int16_t* gains, bool postFilterOn, int16_t* pcm) {
  int16_t* exc = s->exc + kExcHistory;
  for (int sub = 0; sub < kSubframes; ++sub) {
    const int start = kSubStart[sub], len = kSubLen[sub];
    for (int n = 0; n < len; ++n)
      exc[start + n] = int16_t((int32_t(gains[sub]) * Gaussian(s->random) + (1 << 19)) >> 20);
    i16 a[kLpOrder1];
    SubframeLpc(s->prevLsp, lsp, sub, false, a);
    Output(s, a, exc + start, len, kMinDelay * 65536, kEighth, postFilterOn, pcm + start);
  }
  ShiftHistory(s);
  std::memcpy(s->prevLsp, lsp, sizeof(s->prevLsp));
}

void MeanEighthGains(const State* s, int16_t* g) {
  const int16_t* e = kEighthGain + 3 * s->lastEighthGain;
  const int16_t mean = int16_t(((int32_t(e[0]) + e[1] + e[2]) * 10923) >> 15);
  g[0] = g[1] = g[2] = mean;
}

void Conceal(State* s, int rate, bool postFilterOn, int16_t* pcm) {
  if (s->prevErasure) s->avgPitchGain = mult(s->avgPitchGain, 24576);
  s->erasureCount = 3;
  s->erasures++;
  std::memcpy(s->excSaved, s->exc, sizeof(s->excSaved));
  s->prevErasedDelay = s->prevDelay;
  if (rate == kEighth) {
    int16_t g[3];
    MeanEighthGains(s, g);
    int16_t lsp[kOrder];
    std::memcpy(lsp, s->prevLsp, sizeof(lsp));
    DecodeEighth(s, lsp, g, postFilterOn, pcm);
    return;
  }
  int16_t* exc = s->exc + kExcHistory;
  for (int sub = 0; sub < kSubframes; ++sub) {
    const int start = kSubStart[sub], len = kSubLen[sub];
    const int at = kExcHistory + start;
    int32_t delay = s->prevDelay * 65536;
    if (s->avgPitchGain < 4915) {
      const int* d = kFixedDelays[sub];
      const int half = len / 2;
      AdaptiveExcitation(s->exc, at, half, d[0] * 65536, d[1] * 65536);
      AdaptiveExcitation(s->exc, at + half, len - half, d[1] * 65536, d[2] * 65536);
      delay = (d[0] + d[2]) * 32768;
    } else {
      AdaptiveExcitation(s->exc, at, len, delay, delay);
    }
    ScaleQ14(exc + start, len, mult(s->avgPitchGain, s->concealGain));
    s->concealGain = s->concealGain > 1638 ? i16(s->concealGain - 1638) : i16(0);
    if (s->avgPitchGain < 6554) {
      // Noise (Q13) x average fixed gain x 0.1, all of it in one 32-bit product chain.
      for (int n = 0; n < len; ++n) {
        const int32_t noise = (int32_t(Gaussian(s->random)) * s->avgFixedGain) >> 13;
        exc[start + n] = add(exc[start + n], sat16((noise * 3277 + (1 << 18)) >> 19));
      }
    }
    i16 a[kLpOrder1];
    SubframeLpc(s->prevLsp, s->prevLsp, sub, false, a);
    Output(s, a, exc + start, len, delay, rate, postFilterOn, pcm + start);
  }
  ShiftHistory(s);
}

// The erased frame's excitation once more, along the delay the new packet implies.
void RebuildErasedFrame(State* s, int erasedDelay) {
  int16_t tmp[kExcHistory + kFrame];
  std::memcpy(tmp, s->excSaved, sizeof(s->excSaved));
  int32_t c[4];
  Contour(s->prevErasedDelay, erasedDelay, c);
  for (int sub = 0; sub < kSubframes; ++sub) {
    const int at = kExcHistory + kSubStart[sub];
    AdaptiveExcitation(tmp, at, kSubLen[sub], c[sub], c[sub + 1]);
    ScaleQ14(tmp + at, kSubLen[sub], s->avgPitchGain);
  }
  std::memcpy(s->exc, tmp + kFrame, kExcHistory * sizeof(tmp[0]));
}

void DecodeVoiced(State* s, const Fields& f, const int16_t* lsp, int rate, bool postFilterOn, int16_t* pcm) {
  const int delay = f.delay + kMinDelay;
  if (rate == kFull && s->erasureCount == 2 && f.deltaDelay != 0) {
    const int erased = delay - (f.deltaDelay - 16);
    if (erased - s->prevErasedDelay > 15 || s->prevErasedDelay - erased > 15) s->prevErasedDelay = erased;
    RebuildErasedFrame(s, erased);
    s->prevDelay = erased;
  }
  if (delay - s->prevDelay > 15 || s->prevDelay - delay > 15) s->prevDelay = delay;
  int32_t c[4];
  Contour(s->prevDelay, delay, c);
  const bool expand = rate == kFull && f.bwFlag && s->prevErasure;
  int16_t* exc = s->exc + kExcHistory;
  s->avgPitchGain = 0;
  s->avgFixedGain = 0;
  for (int sub = 0; sub < kSubframes; ++sub) {
    const int start = kSubStart[sub], len = kSubLen[sub];
    AdaptiveExcitation(s->exc, kExcHistory + start, len, c[sub], c[sub + 1]);
    int16_t fixed[54] = {};
    if (rate == kFull) FixedVectorFull(f.fcb[sub], len, fixed);
    else FixedVectorHalf(f.fcb[sub][0], len, fixed);
    const int16_t pitchGain = kPitchGain[f.pitchGain[sub]];
    const int32_t meanDelay = (c[sub] + c[sub + 1]) / 2;
    PitchEnhance(pitchGain, (meanDelay + 32768) >> 16, len, fixed);
    const int16_t fixedGain = rate == kFull ? kFixedGainFull[f.fcbGain[sub]] : kFixedGainHalf[f.fcbGain[sub]];
    CombineExcitation(exc + start, pitchGain, fixed, fixedGain, len, exc + start);
    s->avgPitchGain = add(s->avgPitchGain, mult(pitchGain, 10923));
    s->avgFixedGain = add(s->avgFixedGain, mult(fixedGain, 1365));
    s->concealGain = add(s->concealGain, 6554);
    i16 a[kLpOrder1];
    SubframeLpc(s->prevLsp, lsp, sub, expand, a);
    Output(s, a, exc + start, len, meanDelay, rate, postFilterOn, pcm + start);
  }
  ShiftHistory(s);
  std::memcpy(s->prevLsp, lsp, sizeof(s->prevLsp));
  s->prevDelay = delay;
}

}  // namespace

int StateInit(State* s) {
  std::memset(s, 0, sizeof(*s));
  s->random = static_cast<Random*>(MMemAlloc(nullptr, sizeof(Random)));
  s->postFilter = static_cast<PostFilter*>(MMemAlloc(nullptr, sizeof(PostFilter)));
  if (!s->random || !s->postFilter) {
    StateFree(s);
    return -1;
  }
  std::memset(s->postFilter, 0, sizeof(PostFilter));
  *s->random = Random{1234, false, 0};
  std::memcpy(s->prevLsp, kInitialLsp, sizeof(kInitialLsp));
  s->prevDelay = 40;
  s->prevErasedDelay = 40;
  s->prevRate = kEighth;
  s->concealGain = kMax16;
  return 0;
}

void StateFree(State* s) {
  if (s->random) MMemFree(nullptr, s->random);
  if (s->postFilter) MMemFree(nullptr, s->postFilter);
  s->random = nullptr;
  s->postFilter = nullptr;
}

void DecodePacket(const uint8_t* data, int rate, bool postFilterOn, int16_t* pcm, State* s) {
  bool erasure = false, bad = false;
  if (rate == kEighth && data[0] == 0xFF && data[1] == 0xFF) erasure = true;
  else if (rate == kErasure) erasure = true;
  else if (rate != kEighth && rate != kHalf && rate != kFull) bad = true;
  if (rate == kEighth && !erasure && s->prevRate == kFull && !s->prevErasure) erasure = true;
  if (erasure || bad) rate = s->prevRate == kEighth ? kEighth : kFull;
  else s->prevRate = rate;
  if (s->packets++ == 0 && rate == kEighth) s->random->x = 1234, s->random->haveSpare = false;

  bool concealed = erasure || bad;
  if (!concealed) {
    Fields f;
    Unpack(data, rate, &f);
    int16_t lsp[kOrder];
    LspFromIndices(rate, f.lsp, lsp);
    if (s->erasureCount > 0) s->erasureCount--;
    if (rate == kEighth) {
      int16_t g[3];
      bool valid = LspValid(rate, lsp);
      if (valid) {
        s->lastEighthGain = f.eighthGain;
        for (int i = 0; i < 3; ++i) g[i] = kEighthGain[3 * f.eighthGain + i];
      } else {
        std::memcpy(lsp, s->prevLsp, sizeof(lsp));
        MeanEighthGains(s, g);
      }
      DecodeEighth(s, lsp, g, postFilterOn, pcm);
      s->prevErasure = !valid;
      if (!valid) s->erasures++;
      return;
    }
    if (LspValid(rate, lsp) && f.delay + kMinDelay <= kMaxDelay) {
      DecodeVoiced(s, f, lsp, rate, postFilterOn, pcm);
      s->prevErasure = false;
      return;
    }
    concealed = true;
  }
  Conceal(s, rate, postFilterOn, pcm);
  s->prevErasure = true;
}

}  // namespace evrc
