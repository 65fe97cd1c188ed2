// Portable forms of the decoder's inner loops; the reference for the AVX2 forms.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/wma/internal/dsp_kernels.h"

namespace wma {
namespace {

int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int16_t Pcm(int32_t v) { return static_cast<int16_t>(std::clamp(v >> 5, -32768, 32767)); }

// Without saturation a product that does not fit wraps; the bounded form is used only where
// none can overflow.
template <bool kSaturate>
int32_t Twiddled(int64_t v) {
  if constexpr (kSaturate) return Sat(v);
  else return static_cast<int32_t>(v);
}

template <bool kSaturate>
void FftStageWith(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws) {
  if (span == 1) {  // the last stage has no twiddles
    for (int base = 0; base < half; base += 2) {
      const int32_t xr = re[base] >> 1, xi = im[base] >> 1, yr = re[base + 1] >> 1, yi = im[base + 1] >> 1;
      re[base] = xr + yr;
      im[base] = xi + yi;
      re[base + 1] = xr - yr;
      im[base + 1] = xi - yi;
    }
    return;
  }
  for (int base = 0; base < half; base += 2 * span) {
    int32_t* ar = re + base;
    int32_t* ai = im + base;
    int32_t* br = ar + span;
    int32_t* bi = ai + span;
    for (int j = 0; j < span; ++j) {
      const int32_t xr = ar[j] >> 1, xi = ai[j] >> 1, yr = br[j] >> 1, yi = bi[j] >> 1;
      ar[j] = xr + yr;
      ai[j] = xi + yi;
      const int64_t dr = static_cast<int64_t>(xr) - yr, di = static_cast<int64_t>(xi) - yi;
      if (j == 0) {
        br[j] = static_cast<int32_t>(dr);
        bi[j] = static_cast<int32_t>(di);
      } else {
        br[j] = Twiddled<kSaturate>((dr * wc[j] - di * ws[j]) >> 31);
        bi[j] = Twiddled<kSaturate>((dr * ws[j] + di * wc[j]) >> 31);
      }
    }
  }
}

void FftStage(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws) {
  FftStageWith<true>(re, im, half, span, wc, ws);
}

void FftStageBounded(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws) {
  FftStageWith<false>(re, im, half, span, wc, ws);
}

template <bool kSaturate>
uint32_t PreRotateWith(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift, int32_t* re,
                       int32_t* im) {
  uint32_t magnitudes = 0;
  for (int p = 0; p < s / 2; ++p) {
    const int64_t a = x[2 * p], b = x[s - 1 - 2 * p];
    re[p] = Twiddled<kSaturate>((a * cosv[p] - b * sinv[p]) >> shift);
    im[p] = Twiddled<kSaturate>((a * sinv[p] + b * cosv[p]) >> shift);
    magnitudes |= static_cast<uint32_t>((re[p] ^ (re[p] >> 31)) | (im[p] ^ (im[p] >> 31)));
  }
  return magnitudes;
}

uint32_t PreRotate(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift, int32_t* re,
                   int32_t* im) {
  return PreRotateWith<true>(x, s, cosv, sinv, shift, re, im);
}

uint32_t PreRotateBounded(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift, int32_t* re,
                          int32_t* im) {
  return PreRotateWith<false>(x, s, cosv, sinv, shift, re, im);
}

template <bool kSaturate>
void PostRotateWith(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                    const int32_t* sinv, int s, int32_t* x) {
  for (int q = 0; q < s / 2; ++q) {
    const int64_t zr = re[rev[q]], zi = im[rev[q]];
    const int64_t ur = (zr * cosv[q] - zi * sinv[q]) >> 30;
    const int64_t ui = (zr * sinv[q] + zi * cosv[q]) >> 30;
    x[2 * q] = Twiddled<kSaturate>(-ur);
    x[s - 1 - 2 * q] = Twiddled<kSaturate>(ui);
  }
}

void PostRotate(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv, const int32_t* sinv,
                int s, int32_t* x) {
  PostRotateWith<true>(re, im, rev, cosv, sinv, s, x);
}

void PostRotateBounded(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                       const int32_t* sinv, int s, int32_t* x) {
  PostRotateWith<false>(re, im, rev, cosv, sinv, s, x);
}

void Negated(const int32_t* src, int count, bool reversed, int32_t* out) {
  const int step = reversed ? -1 : 1;
  for (int i = 0; i < count; ++i) {
    const int32_t v = src[i * step];
    out[i] = v == INT32_MIN ? INT32_MAX : -v;
  }
}

void Overlap(const int32_t* x, const int32_t* rise, const int32_t* fall, int32_t* h, int count) {
  for (int i = 0; i < count; ++i) {
    const int64_t mix = static_cast<int64_t>(x[i]) * rise[i] + static_cast<int64_t>(h[i]) * fall[i];
    h[i] = Sat(mix >> 31);
  }
}

void MidSide(int32_t* a, int32_t* b, int count) {
  for (int k = 0; k < count; ++k) {
    const int64_t m = a[k], sd = b[k];
    a[k] = Sat(m + sd);
    b[k] = Sat(m - sd);
  }
}

void PcmMono(const int32_t* h, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    const int16_t v = Pcm(h[i]);
    std::memcpy(out + 2 * i, &v, 2);
  }
}

void PcmStereo(const int32_t* l, const int32_t* r, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    const int16_t a = Pcm(l[i]), b = Pcm(r[i]);
    std::memcpy(out + 4 * i, &a, 2);
    std::memcpy(out + 4 * i + 2, &b, 2);
  }
}

const DspKernels kPortable = {FftStage, FftStageBounded, PreRotate, PreRotateBounded, PostRotate, PostRotateBounded, Negated, Overlap, MidSide, PcmMono, PcmStereo};

}  // namespace

const DspKernels& PortableKernels() { return kPortable; }

const DspKernels& ChosenKernels() {
  static const DspKernels* chosen = [] {
    const DspKernels* simd = std::getenv("CLIPSMITH_NO_SIMD") ? nullptr : Avx2Kernels();
    return simd ? simd : &kPortable;
  }();
  return *chosen;
}

}  // namespace wma
