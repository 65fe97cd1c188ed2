// The AVX2 form of DequantiseBand, bit for bit equal to the portable one: at the usual scales
// (a right shift) eight lines a step while all of them are below 64, by the table of small
// powers, the band's tail under a mask; other lines and other scales go to the portable form.
#include <immintrin.h>

#include "codecs/bsac/synthesis.h"

#define BSAC_AVX2 __attribute__((target("avx2")))

namespace bsac {
namespace {

// Lines below 64 at a right shift: 0 when done, -1 when some line is 64 or more (nothing is
// written then). Lanes outside `mask` are read as 0 and left alone.
BSAC_AVX2 inline int SmallLines(int32_t* values, __m256i mask, const int32_t* small, __m256i factor, __m128i right) {
  __m256i x = _mm256_maskload_epi32(values, mask);
  __m256i a = _mm256_abs_epi32(x);  // the most negative value stays negative, so counts as large
  __m256i over = _mm256_and_si256(a, _mm256_set1_epi32(~63));
  if (!_mm256_testz_si256(over, over)) return -1;
  __m256i p = _mm256_i32gather_epi32(small, a, 4);
  // (p x factor) >> 31 in every lane: the products stay below 2^62, the results below 2^31.
  __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(p, factor), 31);
  __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(p, 32), factor), 1);
  __m256i r = _mm256_blend_epi32(even, odd, 0xAA);
  // Negative lines negated (zero lines are zero already), then the arithmetic shift, which
  // past 31 leaves 0 or -1 as the portable 64-bit shift does.
  r = _mm256_sra_epi32(_mm256_sign_epi32(r, x), right);
  _mm256_maskstore_epi32(values, mask, r);
  return 0;
}

BSAC_AVX2 void DequantiseBandAvx2Impl(int32_t* values, int count, int sf) {
  const int shift = 17 - ((sf - 100) >> 2);
  if (shift < 0) {
    DequantiseBandPortable(values, count, sf);
    return;
  }
  static const int32_t* const small = SmallPowers43();
  const __m256i factor = _mm256_set1_epi64x(SmallPowerFactor(sf));
  const __m128i right = _mm_cvtsi32_si128(shift < 63 ? shift : 63);
  const __m256i all = _mm256_set1_epi32(-1);
  int i = 0;
  for (; i + 8 <= count; i += 8)
    if (SmallLines(values + i, all, small, factor, right) != 0) DequantiseBandPortable(values + i, 8, sf);
  if (i < count) {
    // The band's tail (bands of 4 lines are all tail) under a mask of its lanes.
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    if (SmallLines(values + i, tail, small, factor, right) != 0) DequantiseBandPortable(values + i, count - i, sf);
  }
}

}  // namespace

DequantiseBandFunction DequantiseBandAvx2() {
  return __builtin_cpu_supports("avx2") ? DequantiseBandAvx2Impl : nullptr;
}

}  // namespace bsac
