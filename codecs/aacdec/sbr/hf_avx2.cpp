// AVX2 forms of the high band's kernels. The predictor sums: four subbands in the lanes of one
// register, each lane multiplied and added in the portable form's order with separate
// roundings (no fused multiply-add), so the sums are the portable ones bit for bit. The
// adjustment's row: exact 64-bit integer steps, saturated as the portable form does.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "codecs/aacdec/sbr/hf.h"

#define SBR_HF_AVX2 __attribute__((target("avx2")))

namespace aac {
namespace {

SBR_HF_AVX2 inline __m256d Row(const SbrColumns4& c, int n) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.x[n])));
}

SBR_HF_AVX2 void CovarianceAvx2(const SbrColumns4& c, double* sums) {
  __m256d r01 = _mm256_setzero_pd(), r02 = r01, r11 = r01, r12 = r01, r22 = r01;
  __m256d x2 = Row(c, 0), x1 = Row(c, 1);
  for (int n = 0; n < 38; ++n) {
    const __m256d x0 = Row(c, n + 2);
    r01 = _mm256_add_pd(r01, _mm256_mul_pd(x0, x1));
    r02 = _mm256_add_pd(r02, _mm256_mul_pd(x0, x2));
    r11 = _mm256_add_pd(r11, _mm256_mul_pd(x1, x1));
    r12 = _mm256_add_pd(r12, _mm256_mul_pd(x1, x2));
    r22 = _mm256_add_pd(r22, _mm256_mul_pd(x2, x2));
    x2 = x1;
    x1 = x0;
  }
  _mm256_storeu_pd(sums, r01);
  _mm256_storeu_pd(sums + 4, r02);
  _mm256_storeu_pd(sums + 8, r11);
  _mm256_storeu_pd(sums + 12, r12);
  _mm256_storeu_pd(sums + 16, r22);
}

SBR_HF_AVX2 void ResidualAvx2(const SbrColumns4& c, const double* a0, const double* a1, double* power,
                              double* residual) {
  const __m256d c0 = _mm256_loadu_pd(a0), c1 = _mm256_loadu_pd(a1);
  __m256d p = _mm256_setzero_pd(), r = p;
  __m256d x2 = Row(c, 0), x1 = Row(c, 1);
  for (int n = 2; n < 40; ++n) {
    const __m256d v = Row(c, n);
    // v + a0 x[n - 1] + a1 x[n - 2], left to right.
    const __m256d e = _mm256_add_pd(_mm256_add_pd(v, _mm256_mul_pd(c0, x1)), _mm256_mul_pd(c1, x2));
    p = _mm256_add_pd(p, _mm256_mul_pd(v, v));
    r = _mm256_add_pd(r, _mm256_mul_pd(e, e));
    x2 = x1;
    x1 = v;
  }
  _mm256_storeu_pd(power, p);
  _mm256_storeu_pd(residual, r);
}

// x >> s for 64-bit lanes (AVX2 has no arithmetic 64-bit shift): the logical shift with the
// sign bits put back.
template <int S>
SBR_HF_AVX2 inline __m256i ShiftRight64(__m256i x) {
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
  return _mm256_or_si256(_mm256_srli_epi64(x, S), _mm256_slli_epi64(sign, 64 - S));
}

SBR_HF_AVX2 inline __m256i Saturate32(__m256i x) {
  const __m256i hi = _mm256_set1_epi64x(INT32_MAX), lo = _mm256_set1_epi64x(INT32_MIN);
  x = _mm256_blendv_epi8(x, hi, _mm256_cmpgt_epi64(x, hi));
  return _mm256_blendv_epi8(x, lo, _mm256_cmpgt_epi64(lo, x));
}

// Loads of four lanes, or of the first n (1..3) with the rest 0 and nothing read past them:
// the rows' last subbands take the same steps as the others.
struct Lanes {
  __m128i mask32;
  __m256i mask64;
  bool whole;
};

SBR_HF_AVX2 inline Lanes LanesOf(int n) {
  const __m128i m = _mm_cmpgt_epi32(_mm_set1_epi32(n), _mm_setr_epi32(0, 1, 2, 3));
  return {m, _mm256_cvtepi32_epi64(m), n >= 4};
}

SBR_HF_AVX2 inline __m256i Load32(const int32_t* p, const Lanes& l) {
  const __m128i v = l.whole ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)) : _mm_maskload_epi32(p, l.mask32);
  return _mm256_cvtepi32_epi64(v);
}

SBR_HF_AVX2 inline __m256i Load64(const int64_t* p, const Lanes& l) {
  const auto* q = reinterpret_cast<const long long*>(p);
  return l.whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)) : _mm256_maskload_epi64(q, l.mask64);
}

// The low halves of four 64-bit lanes stored as 32-bit values.
SBR_HF_AVX2 inline void Store32(int32_t* p, __m256i v, const Lanes& l) {
  const __m128i packed = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  if (l.whole) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
  } else {
    _mm_maskstore_epi32(p, l.mask32, packed);
  }
}

// Four subbands a step in 64-bit lanes. Gains and levels are below 2^31 and values 32-bit,
// so the signed 32 x 32-bit multiplies give the exact products.
SBR_HF_AVX2 void AdjustRowAvx2(int32_t* y, const int64_t* gain, const int64_t* upper, const int16_t* noise,
                               const int64_t* level, int count) {
  const __m256i round = _mm256_set1_epi64x(32768);
  for (int i = 0; i < count; i += 4) {
    const Lanes l = LanesOf(count - i);
    __m256i out = Saturate32(ShiftRight64<16>(_mm256_add_epi64(_mm256_mul_epi32(Load32(y + i, l), Load64(gain + i, l)), round)));
    out = Saturate32(_mm256_add_epi64(out, Load64(upper + i, l)));
    int64_t n4 = 0;
    std::memcpy(&n4, noise + i, sizeof(int16_t) * (l.whole ? 4 : count - i));
    const __m256i n = _mm256_cvtepi16_epi64(_mm_cvtsi64_si128(n4));
    out = Saturate32(_mm256_add_epi64(out, ShiftRight64<11>(_mm256_mul_epi32(n, Load64(level + i, l)))));
    Store32(y + i, out, l);
  }
}

// Four subbands a step in 64-bit lanes: the coefficients are below 2^31, so the signed
// 32 x 32-bit multiplies give the exact products, and the sum stays below 2^47.
SBR_HF_AVX2 void GenerateRowAvx2(const int32_t* x0, const int32_t* x1, const int32_t* x2, const int64_t* c0,
                                 const int64_t* c1, int count, int32_t* y) {
  for (int i = 0; i < count; i += 4) {
    const Lanes l = LanesOf(count - i);
    __m256i sum = _mm256_slli_epi64(Load32(x0 + i, l), 13);
    sum = _mm256_add_epi64(sum, _mm256_mul_epi32(Load32(x1 + i, l), Load64(c0 + i, l)));
    sum = _mm256_add_epi64(sum, _mm256_mul_epi32(Load32(x2 + i, l), Load64(c1 + i, l)));
    Store32(y + i, Saturate32(ShiftRight64<15>(sum)), l);
  }
}

// Four subbands a step; the square roots, products and truncation are the portable form's
// operations, each exact to the format as there (the sinusoid's bound keeps its value within
// 32 bits, so the 32-bit truncation gives the 64-bit one).
SBR_HF_AVX2 void AmplitudesAvx2(const double* gain, const double* noise, const double* sine, int count,
                                double* gain_amp, double* noise_amp, int64_t* sine_q) {
  const __m256d four = _mm256_set1_pd(4), half = _mm256_set1_pd(0.5), unit = _mm256_set1_pd(128);
  const __m256d limit = _mm256_set1_pd(2147483647.0);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    _mm256_storeu_pd(gain_amp + k, _mm256_mul_pd(_mm256_sqrt_pd(_mm256_loadu_pd(gain + k)), four));
    _mm256_storeu_pd(noise_amp + k,
                     _mm256_mul_pd(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_loadu_pd(noise + k), half)), unit));
    const __m256d s = _mm256_min_pd(_mm256_mul_pd(_mm256_sqrt_pd(_mm256_loadu_pd(sine + k)), unit), limit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sine_q + k), _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(s)));
  }
  if (k < count) SbrAmplitudesPortable(gain + k, noise + k, sine + k, count - k, gain_amp + k, noise_amp + k, sine_q + k);
}

// Four flags (bytes 0 or 1) as lane masks.
SBR_HF_AVX2 inline __m256d FlagMask(const bool* flags) {
  int32_t four;
  std::memcpy(&four, flags, sizeof(four));
  const __m256i wide = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
  return _mm256_castsi256_pd(_mm256_cmpgt_epi64(wide, _mm256_setzero_si256()));
}

// Four subbands a step. Each lane takes the portable form's operations for its case: the
// gain's numerator and denominator are chosen per lane and divided once.
SBR_HF_AVX2 void LevelsAvx2(const double* ref, const double* q, const double* energy, const bool* sine_here,
                            const bool* sine_band, bool transient, int count, double* noise, double* sine,
                            double* gain) {
  const __m256d one = _mm256_set1_pd(1);
  const __m256d transient_mask = transient ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1)) : _mm256_setzero_pd();
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d r = _mm256_loadu_pd(ref + k), v = _mm256_loadu_pd(q + k);
    const __m256d rq = _mm256_mul_pd(r, v), q1 = _mm256_add_pd(one, v);
    const __m256d e1 = _mm256_add_pd(one, _mm256_loadu_pd(energy + k));
    _mm256_storeu_pd(noise + k, _mm256_div_pd(rq, q1));
    _mm256_storeu_pd(sine + k, _mm256_and_pd(_mm256_div_pd(r, q1), FlagMask(sine_here + k)));
    const __m256d band = FlagMask(sine_band + k);
    const __m256d numerator = _mm256_blendv_pd(r, rq, band);
    // (1 + energy) alone only for a transient envelope's subbands outside a sinusoid's band.
    const __m256d alone = _mm256_andnot_pd(band, transient_mask);
    const __m256d denominator = _mm256_blendv_pd(_mm256_mul_pd(e1, q1), e1, alone);
    _mm256_storeu_pd(gain + k, _mm256_div_pd(numerator, denominator));
  }
  if (k < count) {
    SbrLevelsPortable(ref + k, q + k, energy + k, sine_here + k, sine_band + k, transient, count - k, noise + k,
                      sine + k, gain + k);
  }
}

const SbrHfKernels kAvx2{CovarianceAvx2, ResidualAvx2, AdjustRowAvx2, GenerateRowAvx2, AmplitudesAvx2, LevelsAvx2};

}  // namespace

const SbrHfKernels* SbrHfAvx2Kernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace aac
