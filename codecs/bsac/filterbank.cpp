// Synthesis filterbank. The IMDCT of N/2 lines is a DCT-IV computed as a pre-twiddle, an
// N/4-point complex FFT and a post-twiddle. Scale: each twiddle step divides by 4, the first
// radix-8 pass of the 512-point FFT by 2 and every radix-4 pass by 4 (bar the first one of
// the 64-point FFT), 1/N in all, so that lines with 5 fraction bits give outputs with 4 and,
// after the window products (which halve), 3 fraction bits for the final (x + 4) >> 3.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/bsac/bsac.h"
#include "codecs/bsac/internal/fft_kernels.h"
#include "codecs/bsac/synthesis.h"

namespace bsac {

namespace {

constexpr int kShortPairs = 64;
constexpr int kLongPairs = 512;
constexpr int32_t kHalfSqrt2 = 1518500250;  // sqrt(2)/2 in Q31

inline int32_t Hi(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }

inline int16_t Pcm(int64_t sum) { return static_cast<int16_t>(std::clamp<int64_t>((sum + 4) >> 3, -32768, 32767)); }

int32_t Fixed(double v, double one) {
  return static_cast<int32_t>(std::clamp<long long>(std::llround(v * one), -2147483647LL, 2147483647LL));
}

double BesselZero(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; term > sum * 1e-18; ++k) {
    double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// Rising half of a window of length `length`, in doubles.
void RisingHalf(int shape, int length, double* w) {
  int half = length / 2;
  if (shape == 0) {
    for (int n = 0; n < half; ++n) w[n] = std::sin(M_PI * (n + 0.5) / length);
    return;
  }
  double alpha = length == 2048 ? 4.0 : 6.0;
  double kaiser[1025];
  double total = 0;
  for (int j = 0; j <= half; ++j) {
    double r = (j - half / 2.0) / (half / 2.0);
    kaiser[j] = BesselZero(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += kaiser[j];
  }
  double running = 0;
  for (int n = 0; n < half; ++n) {
    running += kaiser[n];
    w[n] = std::sqrt(running / total);
  }
}

struct FftPlan {
  int points;
  int permutation[512];  // input index -> position
  // Radix-4 pass twiddles W^(r k), r = 1..3, for each combined size, Q30: cos and -sin,
  // each pass's three runs of `size` values one after another.
  int32_t twiddle_cos[4][3 * 128];
  int32_t twiddle_sin[4][3 * 128];
  int passes = 0;
  int first_block = 0;  // 8 after the radix-8 first pass, else 1
};

struct Tables {
  int32_t window[2][kShortPairs + kLongPairs][2];
  // The same pairs split in two runs: w(k) and w(L/2 - 1 - k), short then long.
  int32_t window_first[2][kShortPairs + kLongPairs];
  int32_t window_second[2][kShortPairs + kLongPairs];
  int32_t long_twiddle[512][2];  // 0.5 x (cos, sin) of pi (k + 1/8) / M, Q31
  int32_t short_twiddle[64][2];
  // The same split into cos and sin runs, for the post-twiddle.
  int32_t long_cos[512], long_sin[512], short_cos[64], short_sin[64];
  FftPlan long_fft, short_fft;

  Tables() {
    static double w[1024];
    for (int shape = 0; shape < 2; ++shape) {
      RisingHalf(shape, 256, w);
      for (int k = 0; k < kShortPairs; ++k) {
        window[shape][k][0] = Fixed(w[k], 2147483648.0);
        window[shape][k][1] = Fixed(w[127 - k], 2147483648.0);
      }
      RisingHalf(shape, 2048, w);
      for (int k = 0; k < kLongPairs; ++k) {
        window[shape][kShortPairs + k][0] = Fixed(w[k], 2147483648.0);
        window[shape][kShortPairs + k][1] = Fixed(w[1023 - k], 2147483648.0);
      }
    }
    for (int shape = 0; shape < 2; ++shape)
      for (int k = 0; k < kShortPairs + kLongPairs; ++k) {
        window_first[shape][k] = window[shape][k][0];
        window_second[shape][k] = window[shape][k][1];
      }
    for (int k = 0; k < 512; ++k) {
      double a = M_PI * (k + 0.125) / 1024;
      long_twiddle[k][0] = Fixed(0.5 * std::cos(a), 2147483648.0);
      long_twiddle[k][1] = Fixed(0.5 * std::sin(a), 2147483648.0);
    }
    for (int k = 0; k < 64; ++k) {
      double a = M_PI * (k + 0.125) / 128;
      short_twiddle[k][0] = Fixed(0.5 * std::cos(a), 2147483648.0);
      short_twiddle[k][1] = Fixed(0.5 * std::sin(a), 2147483648.0);
    }
    for (int k = 0; k < 512; ++k) long_cos[k] = long_twiddle[k][0], long_sin[k] = long_twiddle[k][1];
    for (int k = 0; k < 64; ++k) short_cos[k] = short_twiddle[k][0], short_sin[k] = short_twiddle[k][1];
    Plan(&long_fft, 512, 8);
    Plan(&short_fft, 64, 1);
  }

  static void Plan(FftPlan* p, int points, int first_block) {
    p->points = points;
    p->first_block = first_block;
    int radix4_digits = 0;
    for (int size = first_block; size < points; size *= 4) ++radix4_digits;
    for (int n = 0; n < points; ++n) {
      // Base-4 digits from the least significant, then the first block's digit on top.
      int rest = n, pos = 0, place = points / 4;
      for (int d = 0; d < radix4_digits; ++d) {
        pos += (rest & 3) * place;
        rest >>= 2;
        place /= 4;
      }
      p->permutation[n] = pos + rest;
    }
    p->passes = radix4_digits;
    int size = first_block;
    for (int pass = 0; pass < radix4_digits; ++pass, size *= 4)
      for (int r = 1; r < 4; ++r)
        for (int k = 0; k < size; ++k) {
          double a = 2 * M_PI * r * k / (4.0 * size);
          p->twiddle_cos[pass][(r - 1) * size + k] = Fixed(std::cos(a), 1073741824.0);
          p->twiddle_sin[pass][(r - 1) * size + k] = Fixed(-std::sin(a), 1073741824.0);
        }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

struct Complex {
  int32_t re[512];
  int32_t im[512];
};

inline int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// 4-point DFT of (r[i], i[i]) at stride `s`, in place; inputs already scaled. Sums wrap (as
// unsigned words): sound streams stay well inside the word, damaged ones give noise, never
// undefined arithmetic.
[[gnu::always_inline]] inline void Butterfly4(int32_t* re, int32_t* im, int s, uint32_t r0, uint32_t i0, uint32_t r1,
                                              uint32_t i1, uint32_t r2, uint32_t i2, uint32_t r3, uint32_t i3) {
  uint32_t ar = r0 + r2, ai = i0 + i2, br = r0 - r2, bi = i0 - i2;
  uint32_t cr = r1 + r3, ci = i1 + i3, dr = r1 - r3, di = i1 - i3;
  re[0] = static_cast<int32_t>(ar + cr);
  im[0] = static_cast<int32_t>(ai + ci);
  re[s] = static_cast<int32_t>(br + di);
  im[s] = static_cast<int32_t>(bi - dr);
  re[2 * s] = static_cast<int32_t>(ar - cr);
  im[2 * s] = static_cast<int32_t>(ai - ci);
  re[3 * s] = static_cast<int32_t>(br - di);
  im[3 * s] = static_cast<int32_t>(bi + dr);
}

void ImdctPreTwiddle(bool long_window, const int32_t* values, Complex* c) {
  const Tables& t = T();
  if (long_window)
    ActiveFftKernels().pre_twiddle_runs(values, t.long_cos, t.long_sin, t.long_fft.permutation, 512, c->re, c->im);
  else
    ActiveFftKernels().pre_twiddle(values, t.short_cos, t.short_sin, t.short_fft.permutation, 64, c->re, c->im);
}

// The first pass of the 64-point transform: all twiddles are 1 and nothing is scaled.
void FftRadix4Unscaled(int points, Complex* c) {
  for (int o = 0; o < points; o += 4)
    Butterfly4(c->re + o, c->im + o, 1, c->re[o], c->im[o], c->re[o + 1], c->im[o + 1], c->re[o + 2], c->im[o + 2],
               c->re[o + 3], c->im[o + 3]);
}

void FftRadix4Passes(const FftPlan& p, Complex* c) {
  const FftKernels& kernels = ActiveFftKernels();
  int size = p.first_block;
  int pass = 0;
  if (p.points == 64) {
    FftRadix4Unscaled(p.points, c);
    size *= 4;
    pass = 1;
  }
  for (; pass < p.passes; ++pass, size *= 4)
    kernels.radix4_pass(c->re, c->im, p.points, size, p.twiddle_cos[pass], p.twiddle_sin[pass]);
}

void ImdctFft(bool long_window, Complex* c) {
  const Tables& t = T();
  if (long_window) {
    ActiveFftKernels().radix8_pass(c->re, c->im, 512);
    FftRadix4Passes(t.long_fft, c);
  } else {
    FftRadix4Passes(t.short_fft, c);
  }
}

void ImdctPostTwiddle(bool long_window, const Complex* c, int32_t* values) {
  const Tables& t = T();
  if (long_window)
    ActiveFftKernels().post_twiddle(c->re, c->im, t.long_cos, t.long_sin, 512, values);
  else
    ActiveFftKernels().post_twiddle(c->re, c->im, t.short_cos, t.short_sin, 64, values);
}

// 8-point DFTs of consecutive blocks, halved, in 64-bit sums.
void Radix8PassPortable(int32_t* re_all, int32_t* im_all, int points) {
  for (int o = 0; o < points; o += 8) {
    int64_t er[4], ei[4], odr[4], odi[4];
    for (int half = 0; half < 2; ++half) {
      const int32_t* re = re_all + o + half;
      const int32_t* im = im_all + o + half;
      int64_t ar = int64_t{re[0]} + re[4], ai = int64_t{im[0]} + im[4];
      int64_t br = int64_t{re[0]} - re[4], bi = int64_t{im[0]} - im[4];
      int64_t cr = int64_t{re[2]} + re[6], ci = int64_t{im[2]} + im[6];
      int64_t dr = int64_t{re[2]} - re[6], di = int64_t{im[2]} - im[6];
      int64_t* xr = half ? odr : er;
      int64_t* xi = half ? odi : ei;
      xr[0] = ar + cr, xi[0] = ai + ci;
      xr[1] = br + di, xi[1] = bi - dr;
      xr[2] = ar - cr, xi[2] = ai - ci;
      xr[3] = br - di, xi[3] = bi + dr;
    }
    // Odd half times W8^k: 1, (1 - i)/sqrt2, -i, (-1 - i)/sqrt2.
    int64_t tr[4], ti[4];
    tr[0] = odr[0], ti[0] = odi[0];
    tr[1] = ((odr[1] + odi[1]) * kHalfSqrt2) >> 31, ti[1] = ((odi[1] - odr[1]) * kHalfSqrt2) >> 31;
    tr[2] = odi[2], ti[2] = -odr[2];
    tr[3] = ((odi[3] - odr[3]) * kHalfSqrt2) >> 31, ti[3] = (-(odr[3] + odi[3]) * kHalfSqrt2) >> 31;
    for (int k = 0; k < 4; ++k) {
      re_all[o + k] = Saturate((er[k] + tr[k]) >> 1);
      im_all[o + k] = Saturate((ei[k] + ti[k]) >> 1);
      re_all[o + k + 4] = Saturate((er[k] - tr[k]) >> 1);
      im_all[o + k + 4] = Saturate((ei[k] - ti[k]) >> 1);
    }
  }
}

void Radix4PassPortable(int32_t* re_all, int32_t* im_all, int points, int size, const int32_t* cos3,
                        const int32_t* sin3) {
  for (int o = 0; o < points; o += 4 * size) {
    int32_t* re = re_all + o;
    int32_t* im = im_all + o;
    for (int k = 0; k < size; ++k) {
      int32_t r[4], i[4];
      r[0] = re[k] >> 2;
      i[0] = im[k] >> 2;
      for (int q = 1; q < 4; ++q) {
        int32_t xr = re[k + q * size], xi = im[k + q * size];
        int32_t wc = cos3[(q - 1) * size + k], ws = sin3[(q - 1) * size + k];
        r[q] = Hi(xr, wc) - Hi(xi, ws);
        i[q] = Hi(xr, ws) + Hi(xi, wc);
      }
      Butterfly4(re + k, im + k, size, r[0], i[0], r[1], i[1], r[2], i[2], r[3], i[3]);
    }
  }
}

void PreTwiddlePortable(const int32_t* values, const int32_t* cos, const int32_t* sin, const int* perm, int h,
                        int32_t* re, int32_t* im) {
  int m = 2 * h;
  for (int k = 0; k < h; ++k) {
    int32_t a = values[2 * k], b = values[m - 1 - 2 * k];
    re[perm[k]] = Hi(a, cos[k]) + Hi(b, sin[k]);
    im[perm[k]] = Hi(b, cos[k]) - Hi(a, sin[k]);
  }
}

void PostTwiddlePortable(const int32_t* re, const int32_t* im, const int32_t* cos, const int32_t* sin, int h,
                         int32_t* values) {
  int m = 2 * h;
  for (int n = 0; n < h; ++n) {
    int32_t p = Hi(re[n], cos[n]) + Hi(im[n], sin[n]);
    int32_t q = Hi(im[n], cos[n]) - Hi(re[n], sin[n]);
    bool low = n < h / 2;
    values[2 * n] = low ? -q : q;
    values[m - 1 - 2 * n] = low ? -p : p;
  }
}

void OverlapOutPortable(const int32_t* y, const int32_t* ov, int16_t* out, const int32_t* w0, const int32_t* w1,
                        int k0, int k1) {
  for (int k = k0; k < k1; ++k) {
    int32_t u = y[511 - k];
    out[k] = Pcm(ov[k] + int64_t{Hi(w0[k - k0], u)});
    out[1023 - k] = Pcm(ov[1023 - k] - int64_t{Hi(w1[k - k0], u)});
  }
}

void KeepPortable(const int32_t* y, int32_t* ov, const int32_t* w0, const int32_t* w1, int k0, int k1) {
  for (int k = k0; k < k1; ++k) {
    int32_t v = y[512 + k];
    ov[1023 - k] = Hi(w0[k - k0], v);
    ov[k] = Hi(w1[k - k0], v);
  }
}

constexpr FftKernels kPortableKernels{Radix8PassPortable, Radix4PassPortable, PreTwiddlePortable, PreTwiddlePortable,
                                     PostTwiddlePortable, OverlapOutPortable, KeepPortable};

const int32_t (*Pairs(int shape, bool long_window))[2] {
  return T().window[shape ? 1 : 0] + (long_window ? kShortPairs : 0);
}

void WindowOverlapLong(const int32_t* y, int32_t* ov, int16_t* out, int sequence, int shape, int previous_shape) {
  const Tables& t = T();
  const FftKernels& kernels = ActiveFftKernels();
  const int p = previous_shape ? 1 : 0, c = shape ? 1 : 0;
  // Every output reads its overlap before the next frame's overlap replaces it.
  if (sequence != kLongStopSequence) {
    kernels.overlap_out(y, ov, out, t.window_first[p] + kShortPairs, t.window_second[p] + kShortPairs, 0, 512);
  } else {
    for (int k = 0; k < 448; ++k) {
      out[k] = Pcm(ov[k]);
      out[1023 - k] = Pcm(ov[1023 - k] - int64_t{y[511 - k] >> 1});
    }
    kernels.overlap_out(y, ov, out, t.window_first[p], t.window_second[p], 448, 512);
  }
  if (sequence != kLongStartSequence) {
    kernels.keep(y, ov, t.window_first[c] + kShortPairs, t.window_second[c] + kShortPairs, 0, 512);
  } else {
    for (int k = 0; k < 448; ++k) {
      ov[1023 - k] = 0;
      ov[k] = y[512 + k] >> 1;
    }
    kernels.keep(y, ov, t.window_first[c], t.window_second[c], 448, 512);
  }
}

// `y` holds the eight short windows' IMDCT outputs, 128 values each.
void WindowOverlapShort(const int32_t* y, int32_t* ov, int16_t* out, int shape, int previous_shape) {
  // Windowed blocks summed over frame samples 448..1599.
  int32_t sum[1152] = {};
  const int32_t(*sc)[2] = Pairs(shape, false);
  for (int w = 0; w < 8; ++w) {
    const int32_t* b = y + 128 * w;
    const int32_t(*rising)[2] = w == 0 ? Pairs(previous_shape, false) : sc;
    int32_t* s = sum + 128 * w;
    for (int k = 0; k < 64; ++k) {
      int32_t u = b[63 - k], v = b[64 + k];
      s[k] += Hi(rising[k][0], u);
      s[127 - k] -= Hi(rising[k][1], u);
      s[128 + k] += Hi(sc[k][1], v);
      s[255 - k] += Hi(sc[k][0], v);
    }
  }
  for (int n = 0; n < 448; ++n) out[n] = Pcm(ov[n]);
  for (int n = 448; n < 1024; ++n) out[n] = Pcm(int64_t{ov[n]} + sum[n - 448]);
  std::memcpy(ov, sum + 576, 576 * sizeof(int32_t));
  std::fill(ov + 576, ov + 1024, 0);
}

}  // namespace

const FftKernels& PortableFftKernels() { return kPortableKernels; }

const FftKernels& ActiveFftKernels() {
  static const FftKernels& active = []() -> const FftKernels& {
    const FftKernels* simd = Avx2FftKernels();
    return simd && !std::getenv("CLIPSMITH_NO_SIMD") ? *simd : kPortableKernels;
  }();
  return active;
}

const int32_t* WindowPairs(int shape) { return &T().window[shape ? 1 : 0][0][0]; }

void Imdct(bool long_window, int32_t* values) {
  Complex c;
  ImdctPreTwiddle(long_window, values, &c);
  ImdctFft(long_window, &c);
  ImdctPostTwiddle(long_window, &c, values);
}

void Imdct2(bool long_window, int32_t* values_a, int32_t* values_b) {
  Complex a, b;
  ImdctPreTwiddle(long_window, values_a, &a);
  ImdctPreTwiddle(long_window, values_b, &b);
  ImdctFft(long_window, &a);
  ImdctFft(long_window, &b);
  ImdctPostTwiddle(long_window, &a, values_a);
  ImdctPostTwiddle(long_window, &b, values_b);
}

int FilterbankFrame(int32_t* spectra, int16_t* const pcm_out[2], int32_t* const overlap[2], int window_sequence,
                    int window_shape, int previous_window_shape, int channels) {
  int count = channels == 2 ? 2 : 1;
  bool eight_short = window_sequence == kEightShortSequence;
  if (eight_short) {
    for (int ch = 0; ch < count; ++ch)
      for (int w = 0; w < 8; ++w) Imdct(false, spectra + 1024 * ch + 128 * w);
  } else if (count == 2) {
    Imdct2(true, spectra, spectra + 1024);
  } else {
    Imdct(true, spectra);
  }
  for (int ch = 0; ch < count; ++ch) {
    if (eight_short)
      WindowOverlapShort(spectra + 1024 * ch, overlap[ch], pcm_out[ch], window_shape, previous_window_shape);
    else
      WindowOverlapLong(spectra + 1024 * ch, overlap[ch], pcm_out[ch], window_sequence, window_shape,
                        previous_window_shape);
  }
  return 0;
}

}  // namespace bsac
