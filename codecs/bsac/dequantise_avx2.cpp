// The AVX2 form of DequantiseBand, bit for bit equal to the portable one: eight lines a step,
// those below 64 by the table of small powers, the band's tail under a mask, and lines of 64
// and more one by one as the portable form does them.
#include <immintrin.h>

#include <algorithm>
#include <climits>

#include "codecs/bsac/synthesis.h"

#define BSAC_AVX2 __attribute__((target("avx2")))

namespace bsac {
namespace {

// The scale's shift: right (arithmetic), or left with saturation for the highest scale factors
// (then `low` and `high` bound the values that fit).
struct Shift {
  bool left;
  __m128i count;
  __m256i low, high;
};

// Lines below 64 in the vector; the others are left for the caller (a mask of their lanes is
// returned). Lanes outside `mask` are read as 0 and left alone.
BSAC_AVX2 inline uint32_t SmallLines(int32_t* values, __m256i mask, const int32_t* small, __m256i factor,
                                     const Shift& shift) {
  __m256i x = _mm256_maskload_epi32(values, mask);
  __m256i a = _mm256_abs_epi32(x);  // the most negative value stays negative, so counts as large
  __m256i over = _mm256_and_si256(a, _mm256_set1_epi32(~63));
  const __m256i large = _mm256_xor_si256(_mm256_cmpeq_epi32(over, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
  // Large lanes look up some entry of the table; their results are not stored.
  __m256i p = _mm256_i32gather_epi32(small, _mm256_and_si256(a, _mm256_set1_epi32(63)), 4);
  // (p x factor) >> 31 in every lane: the products stay below 2^62, the results below 2^31.
  __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(p, factor), 31);
  __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(p, 32), factor), 1);
  // Negative lines negated (zero lines are zero already).
  __m256i r = _mm256_sign_epi32(_mm256_blend_epi32(even, odd, 0xAA), x);
  if (!shift.left) {
    // The arithmetic shift, which past 31 leaves 0 or -1 as the portable 64-bit shift does.
    r = _mm256_sra_epi32(r, shift.count);
  } else {
    // Past 31 the shift leaves 0, and every nonzero value is out of bounds.
    const __m256i shifted = _mm256_sll_epi32(r, shift.count);
    const __m256i above = _mm256_cmpgt_epi32(r, shift.high), below = _mm256_cmpgt_epi32(shift.low, r);
    r = _mm256_blendv_epi8(shifted, _mm256_set1_epi32(INT32_MAX), above);
    r = _mm256_blendv_epi8(r, _mm256_set1_epi32(INT32_MIN), below);
  }
  _mm256_maskstore_epi32(values, _mm256_andnot_si256(large, mask), r);
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(large, mask))));
}

// The lanes of `large` one by one, as the portable form does lines of 64 and more.
void LargeLines(int32_t* values, uint32_t large, int shift, int q) {
  for (; large; large &= large - 1) {
    int32_t& x = values[__builtin_ctz(large)];
    const uint32_t a = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    x = q ? Pow43Large(a, shift, x < 0, static_cast<int32_t>(SmallPowerFactor(q)))
          : Pow43LargeNoFraction(a, shift, x < 0);
  }
}

BSAC_AVX2 void DequantiseBandAvx2Impl(int32_t* values, int count, int sf) {
  const int right = 17 - ((sf - 100) >> 2);
  static const int32_t* const small = SmallPowers43();
  const __m256i factor = _mm256_set1_epi64x(SmallPowerFactor(sf));
  Shift shift;
  shift.left = right < 0;
  const int left = std::min(-right, 32);
  shift.count = _mm_cvtsi32_si128(shift.left ? left : std::min(right, 63));
  if (shift.left) {
    shift.high = _mm256_set1_epi32(static_cast<int32_t>(int64_t{INT32_MAX} >> left));
    shift.low = _mm256_set1_epi32(static_cast<int32_t>(-(int64_t{1} << 31 >> left)));
  }
  const __m256i all = _mm256_set1_epi32(-1);
  const int q = sf & 3;
  int i = 0;
  for (; i + 8 <= count; i += 8)
    if (const uint32_t large = SmallLines(values + i, all, small, factor, shift)) LargeLines(values + i, large, right, q);
  if (i < count) {
    // The band's tail (bands of 4 lines are all tail) under a mask of its lanes.
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    if (const uint32_t large = SmallLines(values + i, tail, small, factor, shift))
      LargeLines(values + i, large, right, q);
  }
}

}  // namespace

DequantiseBandFunction DequantiseBandAvx2() {
  return __builtin_cpu_supports("avx2") ? DequantiseBandAvx2Impl : nullptr;
}

}  // namespace bsac
