// The colour fills with AVX-512BW: thirty-two 16-bit lanes a step, mask registers in place of
// the sign and rounding selects. The other kernels are the AVX2 set's.
#include "frameproc/convert/kernels.h"

#if defined(__x86_64__)
// gcc 12 takes the narrowing intrinsic's deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace frameproc {

namespace {

#define FRAMEPROC_AVX512 __attribute__((target("avx512f,avx512bw")))
#define FRAMEPROC_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline

// c + ((t - c) weight scale >> 21), rounding towards minus infinity: the magnitude's product
// |t - c| x weight x scale split into high and low words as in the SSE2 set, and one more
// taken off a negative move when bits below the shift are set.
template <bool kMayBeExact>
FRAMEPROC_AVX512_INLINE __m512i Toward(__m512i c, __m512i t, __m512i weight, __m512i scale) {
  const __m512i d = _mm512_sub_epi16(t, c);
  const __mmask32 negative = _mm512_movepi16_mask(d);
  const __m512i u = _mm512_mullo_epi16(_mm512_abs_epi16(d), weight);
  if constexpr (!kMayBeExact) {
    // Every negative move of non-zero magnitude rounds one further (see FillMayBeExact): the
    // quotient's bits flipped.
    const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(u, scale), 5);
    const __mmask32 down = negative & _mm512_test_epi16_mask(u, u);
    return _mm512_add_epi16(c, _mm512_mask_sub_epi16(q, down, _mm512_set1_epi16(-1), q));
  }
  const __m512i hi = _mm512_mulhi_epu16(u, scale), lo = _mm512_mullo_epi16(u, scale);
  // (hi & 31) | lo: the bits below the shift.
  const __m512i below = _mm512_ternarylogic_epi32(hi, _mm512_set1_epi16(31), lo, 0xEA);
  const __mmask32 inexact = _mm512_test_epi16_mask(below, below);
  __m512i q = _mm512_srli_epi16(hi, 5);
  q = _mm512_mask_add_epi16(q, negative & inexact, q, _mm512_set1_epi16(1));
  return _mm512_mask_sub_epi16(_mm512_add_epi16(c, q), negative, c, q);
}

// Without a mask: (t - c) x opacity x 81 >> 13 from the signed product's two words.
FRAMEPROC_AVX512_INLINE __m512i TowardFlat(__m512i c, __m512i t, __m512i scale) {
  const __m512i d = _mm512_sub_epi16(t, c);
  const __m512i lo = _mm512_mullo_epi16(d, scale), hi = _mm512_mulhi_epi16(d, scale);
  return _mm512_add_epi16(c, _mm512_or_si512(_mm512_slli_epi16(hi, 3), _mm512_srli_epi16(lo, 13)));
}

template <bool kMayBeExact>
FRAMEPROC_AVX512 int FillAvx512Body(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  const int done = n & ~31;
  const __m512i t = _mm512_set1_epi16(int16_t(target)), scale = _mm512_set1_epi16(int16_t(opacity * 81));
  const __m512i full = _mm512_set1_epi16(255);
  for (int i = 0; i < done; i += 32) {
    const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    __m512i moved;
    if (!mask) {
      moved = TowardFlat(c, t, scale);
    } else {
      // Every mask byte widened, or the low byte of each pair kept.
      const __m512i m = maskStep == 1
                            ? _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i)))
                            : _mm512_and_si512(_mm512_loadu_si512(mask + 2 * i), full);
      moved = Toward<kMayBeExact>(c, t, _mm512_sub_epi16(full, m), scale);
    }
    // The moved samples lie between c and t, so narrowing keeps them.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm512_cvtepi16_epi8(moved));
  }
  return done + Avx2FrameKernels()->fillRow(p + done, n - done, target, mask ? mask + done * maskStep : nullptr,
                                            maskStep, opacity);
}

FRAMEPROC_AVX512 int FillAvx512(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  return FillMayBeExact(opacity) ? FillAvx512Body<true>(p, n, target, mask, maskStep, opacity)
                                 : FillAvx512Body<false>(p, n, target, mask, maskStep, opacity);
}

template <bool kMayBeExact>
FRAMEPROC_AVX512 int Fill565Avx512Body(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  const int done = n & ~31;
  const __m512i scale = _mm512_set1_epi16(int16_t(opacity * 81)), full = _mm512_set1_epi16(255);
  const __m512i high = _mm512_set1_epi16(int16_t(th)), mid = _mm512_set1_epi16(int16_t(tm)),
                low = _mm512_set1_epi16(int16_t(tl));
  for (int i = 0; i < done; i += 32) {
    const __m512i px = _mm512_loadu_si512(p + 2 * i);
    const __m512i h = _mm512_and_si512(_mm512_srli_epi16(px, 8), _mm512_set1_epi16(0xF8));
    const __m512i m = _mm512_and_si512(_mm512_srli_epi16(px, 3), _mm512_set1_epi16(0xFC));
    const __m512i l = _mm512_slli_epi16(_mm512_and_si512(px, _mm512_set1_epi16(31)), 3);
    __m512i fields[3];
    if (mask) {
      const __m512i w = _mm512_sub_epi16(
          full, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i))));
      fields[0] = Toward<kMayBeExact>(h, high, w, scale), fields[1] = Toward<kMayBeExact>(m, mid, w, scale);
      fields[2] = Toward<kMayBeExact>(l, low, w, scale);
    } else {
      fields[0] = TowardFlat(h, high, scale), fields[1] = TowardFlat(m, mid, scale), fields[2] = TowardFlat(l, low, scale);
    }
    // (high >> 3) << 11 | (mid << 3) & 0x7E0 in one three-way logic step, then | low >> 3.
    const __m512i hm = _mm512_ternarylogic_epi32(_mm512_slli_epi16(_mm512_srli_epi16(fields[0], 3), 11),
                                                 _mm512_slli_epi16(fields[1], 3), _mm512_set1_epi16(0x7E0), 0xF8);
    const __m512i out = _mm512_or_si512(hm, _mm512_srli_epi16(fields[2], 3));
    _mm512_storeu_si512(p + 2 * i, out);
  }
  return done + Avx2FrameKernels()->fill565Row(p + 2 * done, n - done, th, tm, tl, mask ? mask + done : nullptr,
                                               opacity);
}

FRAMEPROC_AVX512 int Fill565Avx512(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  return FillMayBeExact(opacity) ? Fill565Avx512Body<true>(p, n, th, tm, tl, mask, opacity)
                                 : Fill565Avx512Body<false>(p, n, th, tm, tl, mask, opacity);
}

}  // namespace

const FrameKernels* Avx512FrameKernels() {
  const FrameKernels* avx2 = Avx2FrameKernels();
  if (!avx2 || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
  static const FrameKernels k = [&] {
    FrameKernels set = *avx2;
    set.name = "avx512";
    set.fillRow = FillAvx512;
    set.fill565Row = Fill565Avx512;
    return set;
  }();
  return &k;
}

}  // namespace frameproc

#else

namespace frameproc {
const FrameKernels* Avx512FrameKernels() { return nullptr; }
}  // namespace frameproc

#endif
