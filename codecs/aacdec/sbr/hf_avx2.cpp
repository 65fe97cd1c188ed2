// AVX2 forms of the HF generation's predictor sums: four subbands in the lanes of one
// register, each lane multiplied and added in the portable form's order with separate
// roundings (no fused multiply-add), so the sums are the portable ones bit for bit.
#include <immintrin.h>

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

const SbrPredictorKernels kAvx2{CovarianceAvx2, ResidualAvx2};

}  // namespace

const SbrPredictorKernels* SbrPredictorAvx2() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace aac
