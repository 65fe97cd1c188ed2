// AVX2 forms of the synthesis FFT's kernels, bit for bit equal to the portable ones in
// filterbank.cpp. Products' upper halves come from _mm256_mul_epi32 on the even lanes and on
// the odd lanes moved down, put back into 32-bit lanes by a blend.
#include <immintrin.h>

#include "codecs/bsac/internal/fft_kernels.h"

#define BSAC_AVX2 __attribute__((target("avx2")))

namespace bsac {
namespace {

// Upper 32 bits of the signed 64-bit products, lane by lane.
BSAC_AVX2 inline __m256i Hi(__m256i a, __m256i b) {
  __m256i even = _mm256_mul_epi32(a, b);
  __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

BSAC_AVX2 inline __m256i Load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
BSAC_AVX2 inline void Store(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

BSAC_AVX2 void Radix4PassAvx2(int32_t* re, int32_t* im, int points, int size, const int32_t* cos3,
                              const int32_t* sin3) {
  if (size % 8 != 0) {
    PortableFftKernels().radix4_pass(re, im, points, size, cos3, sin3);
    return;
  }
  for (int o = 0; o < points; o += 4 * size) {
    int32_t* br = re + o;
    int32_t* bi = im + o;
    for (int k = 0; k < size; k += 8) {
      __m256i r[4], i[4];
      r[0] = _mm256_srai_epi32(Load(br + k), 2);
      i[0] = _mm256_srai_epi32(Load(bi + k), 2);
      for (int q = 1; q < 4; ++q) {
        __m256i xr = Load(br + k + q * size), xi = Load(bi + k + q * size);
        __m256i wc = Load(cos3 + (q - 1) * size + k), ws = Load(sin3 + (q - 1) * size + k);
        r[q] = _mm256_sub_epi32(Hi(xr, wc), Hi(xi, ws));
        i[q] = _mm256_add_epi32(Hi(xr, ws), Hi(xi, wc));
      }
      __m256i ar = _mm256_add_epi32(r[0], r[2]), ai = _mm256_add_epi32(i[0], i[2]);
      __m256i sr = _mm256_sub_epi32(r[0], r[2]), si = _mm256_sub_epi32(i[0], i[2]);
      __m256i cr = _mm256_add_epi32(r[1], r[3]), ci = _mm256_add_epi32(i[1], i[3]);
      __m256i dr = _mm256_sub_epi32(r[1], r[3]), di = _mm256_sub_epi32(i[1], i[3]);
      Store(br + k, _mm256_add_epi32(ar, cr));
      Store(bi + k, _mm256_add_epi32(ai, ci));
      Store(br + k + size, _mm256_add_epi32(sr, di));
      Store(bi + k + size, _mm256_sub_epi32(si, dr));
      Store(br + k + 2 * size, _mm256_sub_epi32(ar, cr));
      Store(bi + k + 2 * size, _mm256_sub_epi32(ai, ci));
      Store(br + k + 3 * size, _mm256_sub_epi32(sr, di));
      Store(bi + k + 3 * size, _mm256_add_epi32(si, dr));
    }
  }
}

// Rows r[0..7] become columns: lane j of r[n] is then lane n of row j.
BSAC_AVX2 inline void Transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
    u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
    u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

// Below this bound every sum of the 8-point DFT fits a word, as does twice a sum of eight
// inputs, so that (2s x c) >> 32 gives the portable form's (s x c) >> 31 exactly, and the
// halved results need no saturation.
constexpr int32_t kRadix8WordBound = 1 << 27;

BSAC_AVX2 inline __m256i Twice(__m256i v) { return _mm256_add_epi32(v, v); }

// Eight blocks of 8 at once, one block a lane, while all their inputs are within the bound;
// other blocks go to the portable form.
BSAC_AVX2 void Radix8PassAvx2(int32_t* re, int32_t* im, int points) {
  const __m256i half_sqrt2 = _mm256_set1_epi32(1518500250);
  const __m256i limit = _mm256_set1_epi32(kRadix8WordBound - 1);
  for (int o = 0; o < points; o += 64) {
    __m256i x[8], y[8];
    __m256i largest = _mm256_setzero_si256();
    for (int b = 0; b < 8; ++b) {
      x[b] = Load(re + o + 8 * b);
      y[b] = Load(im + o + 8 * b);
      // The most negative word keeps its sign bit through abs: as unsigned it is the largest.
      largest = _mm256_max_epu32(largest, _mm256_max_epu32(_mm256_abs_epi32(x[b]), _mm256_abs_epi32(y[b])));
    }
    const __m256i within = _mm256_cmpeq_epi32(_mm256_max_epu32(largest, limit), limit);
    if (_mm256_movemask_epi8(within) != -1) {
      PortableFftKernels().radix8_pass(re + o, im + o, 64);
      continue;
    }
    Transpose8(x);
    Transpose8(y);
    __m256i er[4], ei[4], odr[4], odi[4];
    for (int half = 0; half < 2; ++half) {
      const __m256i* r = x + half;
      const __m256i* i = y + half;
      __m256i ar = _mm256_add_epi32(r[0], r[4]), ai = _mm256_add_epi32(i[0], i[4]);
      __m256i br = _mm256_sub_epi32(r[0], r[4]), bi = _mm256_sub_epi32(i[0], i[4]);
      __m256i cr = _mm256_add_epi32(r[2], r[6]), ci = _mm256_add_epi32(i[2], i[6]);
      __m256i dr = _mm256_sub_epi32(r[2], r[6]), di = _mm256_sub_epi32(i[2], i[6]);
      __m256i* xr = half ? odr : er;
      __m256i* xi = half ? odi : ei;
      xr[0] = _mm256_add_epi32(ar, cr), xi[0] = _mm256_add_epi32(ai, ci);
      xr[1] = _mm256_add_epi32(br, di), xi[1] = _mm256_sub_epi32(bi, dr);
      xr[2] = _mm256_sub_epi32(ar, cr), xi[2] = _mm256_sub_epi32(ai, ci);
      xr[3] = _mm256_sub_epi32(br, di), xi[3] = _mm256_add_epi32(bi, dr);
    }
    __m256i tr[4], ti[4];
    tr[0] = odr[0], ti[0] = odi[0];
    tr[1] = Hi(Twice(_mm256_add_epi32(odr[1], odi[1])), half_sqrt2);
    ti[1] = Hi(Twice(_mm256_sub_epi32(odi[1], odr[1])), half_sqrt2);
    tr[2] = odi[2], ti[2] = _mm256_sub_epi32(_mm256_setzero_si256(), odr[2]);
    tr[3] = Hi(Twice(_mm256_sub_epi32(odi[3], odr[3])), half_sqrt2);
    ti[3] = Hi(Twice(_mm256_sub_epi32(_mm256_setzero_si256(), _mm256_add_epi32(odr[3], odi[3]))), half_sqrt2);
    for (int k = 0; k < 4; ++k) {
      x[k] = _mm256_srai_epi32(_mm256_add_epi32(er[k], tr[k]), 1);
      y[k] = _mm256_srai_epi32(_mm256_add_epi32(ei[k], ti[k]), 1);
      x[k + 4] = _mm256_srai_epi32(_mm256_sub_epi32(er[k], tr[k]), 1);
      y[k + 4] = _mm256_srai_epi32(_mm256_sub_epi32(ei[k], ti[k]), 1);
    }
    Transpose8(x);
    Transpose8(y);
    for (int b = 0; b < 8; ++b) {
      Store(re + o + 8 * b, x[b]);
      Store(im + o + 8 * b, y[b]);
    }
  }
}

BSAC_AVX2 inline __m256i Reverse(__m256i v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// Lanes of p and q for outputs n..n+7, negated below h/2 (h/2 is a multiple of 8).
BSAC_AVX2 inline void Twiddle(const int32_t* re, const int32_t* im, const int32_t* cos, const int32_t* sin, int n,
                              int h, __m256i* p, __m256i* q) {
  __m256i xr = Load(re + n), xi = Load(im + n), wc = Load(cos + n), ws = Load(sin + n);
  *p = _mm256_add_epi32(Hi(xr, wc), Hi(xi, ws));
  *q = _mm256_sub_epi32(Hi(xi, wc), Hi(xr, ws));
  if (n < h / 2) {
    *p = _mm256_sub_epi32(_mm256_setzero_si256(), *p);
    *q = _mm256_sub_epi32(_mm256_setzero_si256(), *q);
  }
}

// Even and odd lanes of the 16 words at p.
BSAC_AVX2 inline void Split(const int32_t* p, __m256i* even, __m256i* odd) {
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i x = _mm256_permutevar8x32_epi32(Load(p), order), y = _mm256_permutevar8x32_epi32(Load(p + 8), order);
  *even = _mm256_permute2x128_si256(x, y, 0x20);
  *odd = _mm256_permute2x128_si256(x, y, 0x31);
}

// The pre-twiddle of lines k..k+7 into r and i.
BSAC_AVX2 inline void PreTwiddleEight(const int32_t* in, const int32_t* cos, const int32_t* sin, int m, int k,
                                      __m256i* r, __m256i* i) {
  __m256i a, unused, far;
  Split(in + 2 * k, &a, &unused);
  Split(in + m - 16 - 2 * k, &unused, &far);
  __m256i b = Reverse(far);  // in[m - 1 - 2(k + l)] in lane l
  __m256i wc = Load(cos + k), ws = Load(sin + k);
  *r = _mm256_add_epi32(Hi(a, wc), Hi(b, ws));
  *i = _mm256_sub_epi32(Hi(b, wc), Hi(a, ws));
}

BSAC_AVX2 void PreTwiddleAvx2(const int32_t* in, const int32_t* cos, const int32_t* sin, const int* perm, int h,
                              int32_t* re, int32_t* im) {
  const int m = 2 * h;
  alignas(32) int32_t r[8], i[8];
  for (int k = 0; k < h; k += 8) {
    __m256i rv, iv;
    PreTwiddleEight(in, cos, sin, m, k, &rv, &iv);
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), rv);
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), iv);
    for (int l = 0; l < 8; ++l) {
      re[perm[k + l]] = r[l];
      im[perm[k + l]] = i[l];
    }
  }
}

// Eight runs of eight lines h/8 apart, turned so that each vector holds one run of outputs.
BSAC_AVX2 void PreTwiddleRunsAvx2(const int32_t* in, const int32_t* cos, const int32_t* sin, const int* perm, int h,
                                  int32_t* re, int32_t* im) {
  const int m = 2 * h, apart = h / 8;
  for (int k = 0; k < apart; k += 8) {
    __m256i r[8], i[8];
    for (int t = 0; t < 8; ++t) PreTwiddleEight(in, cos, sin, m, k + t * apart, &r[t], &i[t]);
    Transpose8(r);
    Transpose8(i);
    for (int j = 0; j < 8; ++j) {
      Store(re + perm[k + j], r[j]);
      Store(im + perm[k + j], i[j]);
    }
  }
}

// out[2j] = q[j] and out[2j + 1] = p[h - 1 - j]: eight of each give 16 outputs.
BSAC_AVX2 void PostTwiddleAvx2(const int32_t* re, const int32_t* im, const int32_t* cos, const int32_t* sin, int h,
                               int32_t* out) {
  for (int j = 0; j < h; j += 8) {
    __m256i p, q, p_far, q_far;
    Twiddle(re, im, cos, sin, j, h, &p, &q);
    Twiddle(re, im, cos, sin, h - 8 - j, h, &p_far, &q_far);
    __m256i odd = Reverse(p_far);  // p[h - 1 - j - l] in lane l
    __m256i lo = _mm256_unpacklo_epi32(q, odd), hi = _mm256_unpackhi_epi32(q, odd);
    Store(out + 2 * j, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store(out + 2 * j + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

// a + b saturated to 32 bits: where the wrapped sum's sign differs from both operands, the
// true sum lies beyond the rail of a's sign.
BSAC_AVX2 inline __m256i AddSaturated(__m256i a, __m256i b) {
  __m256i s = _mm256_add_epi32(a, b);
  __m256i overflow = _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s)), 31);
  __m256i rail = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
  return _mm256_blendv_epi8(s, rail, overflow);
}

// The 16-bit samples of ov + x, (sum + 4) >> 3 saturated. A sum beyond 32 bits saturates to a
// rail whose sample is the same saturated one.
BSAC_AVX2 inline __m128i Samples(__m256i ov, __m256i x) {
  __m256i v = _mm256_srai_epi32(AddSaturated(AddSaturated(ov, x), _mm256_set1_epi32(4)), 3);
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

BSAC_AVX2 void OverlapOutAvx2(const int32_t* y, const int32_t* ov, int16_t* out, const int32_t* w0,
                              const int32_t* w1, int k0, int k1) {
  for (int k = k0; k < k1; k += 8) {
    __m256i u = Reverse(Load(y + 504 - k));  // y[511 - k - l] in lane l
    __m256i rise = Hi(Load(w0 + k - k0), u);
    __m256i fall = _mm256_sub_epi32(_mm256_setzero_si256(), Hi(Load(w1 + k - k0), u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), Samples(Load(ov + k), rise));
    // Lane l belongs to sample 1023 - k - l; reversed, the eight end at 1023 - k.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1016 - k), Samples(Load(ov + 1016 - k), Reverse(fall)));
  }
}

BSAC_AVX2 void KeepAvx2(const int32_t* y, int32_t* ov, const int32_t* w0, const int32_t* w1, int k0, int k1) {
  for (int k = k0; k < k1; k += 8) {
    __m256i v = Load(y + 512 + k);
    Store(ov + 1016 - k, Reverse(Hi(Load(w0 + k - k0), v)));
    Store(ov + k, Hi(Load(w1 + k - k0), v));
  }
}

constexpr FftKernels kAvx2Kernels{Radix8PassAvx2, Radix4PassAvx2, PreTwiddleAvx2, PreTwiddleRunsAvx2, PostTwiddleAvx2, OverlapOutAvx2, KeepAvx2};

}  // namespace

const FftKernels* Avx2FftKernels() { return __builtin_cpu_supports("avx2") ? &kAvx2Kernels : nullptr; }

}  // namespace bsac
