// Inverse MDCT through a quarter-length complex FFT, sine and KBD windows, overlap-add.
#include <cmath>
#include <utility>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/aacdec/internal/state.h"

namespace aac {
namespace {

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Rising half (length n) of a window of length 2n.
std::vector<float> SineWindow(int n) {
  std::vector<float> w(n);
  for (int i = 0; i < n; ++i) w[i] = static_cast<float>(std::sin(M_PI * (i + 0.5) / (2 * n)));
  return w;
}

std::vector<float> KbdWindow(int n, double alpha) {
  std::vector<double> kaiser(n + 1);
  double total = 0;
  for (int j = 0; j <= n; ++j) {
    double r = (2.0 * j - n) / n;
    kaiser[j] = BesselI0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += kaiser[j];
  }
  std::vector<float> w(n);
  double acc = 0;
  for (int i = 0; i < n; ++i) {
    acc += kaiser[i];
    w[i] = static_cast<float>(std::sqrt(acc / total));
  }
  return w;
}

// Two radix-2 stages (half-lengths h and 2h) over one group of 4h points: legs at k, k + h,
// k + 2h, k + 3h; w1 are the first stage's twiddles, w2 the second's.
void FusedButterflies(float* r, float* i, int h, const float* w1r, const float* w1i,
                      const float* w2r, const float* w2i) {
  for (int k = 0; k < h; ++k) {
    const int k1 = k + h, k2 = k + 2 * h, k3 = k + 3 * h;
    float br = r[k1] * w1r[k] - i[k1] * w1i[k];
    float bi = r[k1] * w1i[k] + i[k1] * w1r[k];
    float dr = r[k3] * w1r[k] - i[k3] * w1i[k];
    float di = r[k3] * w1i[k] + i[k3] * w1r[k];
    float ar = r[k] + br, ai = i[k] + bi;
    float er = r[k] - br, ei = i[k] - bi;
    float cr = r[k2] + dr, ci = i[k2] + di;
    float fr = r[k2] - dr, fi = i[k2] - di;
    float c2r = cr * w2r[k] - ci * w2i[k];
    float c2i = cr * w2i[k] + ci * w2r[k];
    // The odd leg's twiddle is w2 turned by -90 degrees.
    float f2r = fr * w2i[k] + fi * w2r[k];
    float f2i = -(fr * w2r[k] - fi * w2i[k]);
    r[k] = ar + c2r;
    i[k] = ai + c2i;
    r[k2] = ar - c2r;
    i[k2] = ai - c2i;
    r[k1] = er + f2r;
    i[k1] = ei + f2i;
    r[k3] = er - f2r;
    i[k3] = ei - f2i;
  }
}

#if defined(__SSE2__)
// FusedButterflies four lanes at a time, with the same operations in the same order, so the
// results are identical (h a multiple of 4).
void FusedButterfliesSse(float* r, float* i, int h, const float* w1r, const float* w1i,
                         const float* w2r, const float* w2i) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (int k = 0; k < h; k += 4) {
    float* r0 = r + k;
    float* i0 = i + k;
    float* r1 = r0 + h;
    float* i1 = i0 + h;
    float* r2 = r0 + 2 * h;
    float* i2 = i0 + 2 * h;
    float* r3 = r0 + 3 * h;
    float* i3 = i0 + 3 * h;
    const __m128 a1r = _mm_loadu_ps(w1r + k), a1i = _mm_loadu_ps(w1i + k);
    const __m128 a2r = _mm_loadu_ps(w2r + k), a2i = _mm_loadu_ps(w2i + k);
    const __m128 x1r = _mm_loadu_ps(r1), x1i = _mm_loadu_ps(i1);
    const __m128 x3r = _mm_loadu_ps(r3), x3i = _mm_loadu_ps(i3);
    const __m128 x0r = _mm_loadu_ps(r0), x0i = _mm_loadu_ps(i0);
    const __m128 x2r = _mm_loadu_ps(r2), x2i = _mm_loadu_ps(i2);
    __m128 br = _mm_sub_ps(_mm_mul_ps(x1r, a1r), _mm_mul_ps(x1i, a1i));
    __m128 bi = _mm_add_ps(_mm_mul_ps(x1r, a1i), _mm_mul_ps(x1i, a1r));
    __m128 dr = _mm_sub_ps(_mm_mul_ps(x3r, a1r), _mm_mul_ps(x3i, a1i));
    __m128 di = _mm_add_ps(_mm_mul_ps(x3r, a1i), _mm_mul_ps(x3i, a1r));
    __m128 ar = _mm_add_ps(x0r, br), ai = _mm_add_ps(x0i, bi);
    __m128 er = _mm_sub_ps(x0r, br), ei = _mm_sub_ps(x0i, bi);
    __m128 cr = _mm_add_ps(x2r, dr), ci = _mm_add_ps(x2i, di);
    __m128 fr = _mm_sub_ps(x2r, dr), fi = _mm_sub_ps(x2i, di);
    __m128 c2r = _mm_sub_ps(_mm_mul_ps(cr, a2r), _mm_mul_ps(ci, a2i));
    __m128 c2i = _mm_add_ps(_mm_mul_ps(cr, a2i), _mm_mul_ps(ci, a2r));
    __m128 f2r = _mm_add_ps(_mm_mul_ps(fr, a2i), _mm_mul_ps(fi, a2r));
    __m128 f2i = _mm_xor_ps(_mm_sub_ps(_mm_mul_ps(fr, a2r), _mm_mul_ps(fi, a2i)), sign);
    _mm_storeu_ps(r0, _mm_add_ps(ar, c2r));
    _mm_storeu_ps(i0, _mm_add_ps(ai, c2i));
    _mm_storeu_ps(r2, _mm_sub_ps(ar, c2r));
    _mm_storeu_ps(i2, _mm_sub_ps(ai, c2i));
    _mm_storeu_ps(r1, _mm_add_ps(er, f2r));
    _mm_storeu_ps(i1, _mm_add_ps(ei, f2i));
    _mm_storeu_ps(r3, _mm_sub_ps(er, f2r));
    _mm_storeu_ps(i3, _mm_sub_ps(ei, f2i));
  }
}
#endif

// Complex FFT of size m (power of two), forward sign, on split real and imaginary arrays:
// a radix-2 first stage, then pairs of stages fused into radix-4 butterflies, with each
// stage's twiddles stored contiguously.
struct Fft {
  int m;
  std::vector<int> bitrev;
  std::vector<float> tw_re, tw_im;  // stage with half-length h starts at index h - 1
  explicit Fft(int size) : m(size), bitrev(size), tw_re(size), tw_im(size) {
    int bits = 0;
    while ((1 << bits) < m) ++bits;
    for (int i = 0; i < m; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      bitrev[i] = r;
    }
    for (int h = 1; h < m; h <<= 1) {
      for (int k = 0; k < h; ++k) {
        tw_re[h - 1 + k] = static_cast<float>(std::cos(M_PI * k / h));
        tw_im[h - 1 + k] = static_cast<float>(-std::sin(M_PI * k / h));
      }
    }
  }
  void Run(float* re, float* im, bool simd = true) const {
    for (int i = 0; i < m; ++i) {
      int j = bitrev[i];
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    // First stage needs no multiplications.
    for (int s = 0; s < m; s += 2) {
      float ar = re[s], ai = im[s];
      re[s] = ar + re[s + 1];
      im[s] = ai + im[s + 1];
      re[s + 1] = ar - re[s + 1];
      im[s + 1] = ai - im[s + 1];
    }
    // Remaining stages two at a time (radix-2^2 butterflies), a last single one if odd.
    int h = 2;
    for (; 2 * h < m; h *= 4) {
      const float* w1r = &tw_re[h - 1];
      const float* w1i = &tw_im[h - 1];
      const float* w2r = &tw_re[2 * h - 1];
      const float* w2i = &tw_im[2 * h - 1];
      for (int s = 0; s < m; s += 4 * h) {
#if defined(__SSE2__)
        if (simd && h % 4 == 0) {
          FusedButterfliesSse(re + s, im + s, h, w1r, w1i, w2r, w2i);
          continue;
        }
#endif
        FusedButterflies(re + s, im + s, h, w1r, w1i, w2r, w2i);
      }
    }
    if (h < m) {
      const float* wr = &tw_re[h - 1];
      const float* wi = &tw_im[h - 1];
      for (int s = 0; s < m; s += 2 * h) {
        float* r0 = re + s;
        float* i0 = im + s;
        float* r1 = r0 + h;
        float* i1 = i0 + h;
        for (int k = 0; k < h; ++k) {
          float tr = r1[k] * wr[k] - i1[k] * wi[k];
          float ti = r1[k] * wi[k] + i1[k] * wr[k];
          r1[k] = r0[k] - tr;
          i1[k] = i0[k] - ti;
          r0[k] += tr;
          i0[k] += ti;
        }
      }
    }
  }
};

struct Imdct {
  int n;  // coefficients
  Fft fft;
  std::vector<float> pre_re, pre_im;  // exp(-i pi (p + 1/8) / n)
  explicit Imdct(int coefficients)
      : n(coefficients), fft(coefficients / 2), pre_re(coefficients / 2), pre_im(coefficients / 2) {
    for (int p = 0; p < n / 2; ++p) {
      double a = -M_PI * (p + 0.125) / n;
      pre_re[p] = static_cast<float>(std::cos(a));
      pre_im[p] = static_cast<float>(std::sin(a));
    }
  }
  // DCT-IV of n values through an n/2-point FFT, unfolded into 2n outputs scaled by 1/n.
  void Run(const float* in, float* out) const {
    const int h = n / 2;
    float re[512], im[512];
    for (int p = 0; p < h; ++p) {
      float a = in[2 * p], b = in[n - 1 - 2 * p];
      re[p] = a * pre_re[p] - b * pre_im[p];
      im[p] = a * pre_im[p] + b * pre_re[p];
    }
    fft.Run(re, im);
    float u[1024];
    const float scale = 1.0f / static_cast<float>(n);
    for (int q = 0; q < h; ++q) {
      float cr = pre_re[q] * scale, ci = pre_im[q] * scale;
      u[2 * q] = re[q] * cr - im[q] * ci;
      u[n - 1 - 2 * q] = -(re[q] * ci + im[q] * cr);
    }
    // y[k] = u[k + n/2] for k < n/2; -u[3n/2 - 1 - k] up to 3n/2; -u[k - 3n/2] after.
    for (int k = 0; k < h; ++k) out[k] = u[k + h];
    for (int k = h; k < 3 * h; ++k) out[k] = -u[3 * h - 1 - k];
    for (int k = 3 * h; k < 2 * n; ++k) out[k] = -u[k - 3 * h];
  }
};

struct FilterbankTables {
  Imdct long_imdct{1024};
  Imdct short_imdct{128};
  std::vector<float> long_window[2] = {SineWindow(1024), KbdWindow(1024, 4.0)};
  std::vector<float> short_window[2] = {SineWindow(128), KbdWindow(128, 6.0)};
};

const FilterbankTables& Tables() {
  static const FilterbankTables tables;
  return tables;
}

// Round to nearest (ties to even, as the FPU does by default) and saturate.
int16_t ToPcm(float v) {
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrint(v));
}

}  // namespace

void AacFft(int points, float* re, float* im, bool use_simd) {
  const FilterbankTables& t = Tables();
  (points == 512 ? t.long_imdct.fft : t.short_imdct.fft).Run(re, im, use_simd);
}

void AacImdct(int n, const float* in, float* out) {
  const FilterbankTables& t = Tables();
  (n == 1024 ? t.long_imdct : t.short_imdct).Run(in, out);
}

void AacFilterbank(const AacIcs* ics, float* spectrum, float* overlap, int* prev_shape,
                   int16_t* out) {
  const FilterbankTables& t = Tables();
  const int cur = ics->window_shape ? 1 : 0;
  const int prev = *prev_shape ? 1 : 0;
  const float* long_prev = t.long_window[prev].data();
  const float* long_cur = t.long_window[cur].data();
  const float* short_prev = t.short_window[prev].data();
  const float* short_cur = t.short_window[cur].data();
  float buf[2048];
  float next[1024];

  if (ics->window_sequence == kEightShort) {
    // Eight 256-sample blocks overlap-added from sample 448 of the 2048-sample frame.
    float frame[2048 + 128];
    std::memset(frame, 0, sizeof(frame));
    for (int w = 0; w < 8; ++w) {
      float block[256];
      t.short_imdct.Run(spectrum + 128 * w, block);
      const float* rise = w == 0 ? short_prev : short_cur;
      float* dst = frame + 448 + 128 * w;
      for (int i = 0; i < 128; ++i) {
        dst[i] += block[i] * rise[i];
        dst[128 + i] += block[128 + i] * short_cur[127 - i];
      }
    }
    for (int i = 0; i < 1024; ++i) out[i] = ToPcm(overlap[i] + frame[i]);
    for (int i = 0; i < 1024; ++i) next[i] = frame[1024 + i];
  } else {
    t.long_imdct.Run(spectrum, buf);
    const int seq = ics->window_sequence;
    // First half: rising edge of the previous shape (long, or short for a stop window).
    if (seq == kLongStop) {
      for (int i = 0; i < 448; ++i) out[i] = ToPcm(overlap[i]);
      for (int i = 0; i < 128; ++i) out[448 + i] = ToPcm(overlap[448 + i] + buf[448 + i] * short_prev[i]);
      for (int i = 576; i < 1024; ++i) out[i] = ToPcm(overlap[i] + buf[i]);
    } else {
      for (int i = 0; i < 1024; ++i) out[i] = ToPcm(overlap[i] + buf[i] * long_prev[i]);
    }
    // Second half: falling edge of the current shape (long, or short for a start window).
    if (seq == kLongStart) {
      for (int i = 0; i < 448; ++i) next[i] = buf[1024 + i];
      for (int i = 0; i < 128; ++i) next[448 + i] = buf[1472 + i] * short_cur[127 - i];
      for (int i = 576; i < 1024; ++i) next[i] = 0.0f;
    } else {
      for (int i = 0; i < 1024; ++i) next[i] = buf[1024 + i] * long_cur[1023 - i];
    }
  }
  std::memcpy(overlap, next, sizeof(next));
  *prev_shape = cur;
}

}  // namespace aac
