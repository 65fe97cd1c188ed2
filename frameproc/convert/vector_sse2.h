// SSE2 pieces of the colour model shared by the SSE2 kernels: eight pixels' channel sums
// (l + cr, l - cg, l + cb) >> 8 as 16-bit lanes, and the RGB565 packing.
#pragma once

#include <emmintrin.h>

namespace frameproc::sse2 {

struct Channels {
  __m128i r, g, b;
};

// Multiply-adds of interleaved (a, b) pairs with (ka, kb), floored by 8 bits, packed.
inline __m128i MaddShift(__m128i lo, __m128i hi) {
  return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
}

// y16 = Y - 16, u16 = U - 128, v16 = V - 128 (one per pixel); lanes set in `skip` are 0.
inline Channels ChannelSums(__m128i y16, __m128i u16, __m128i v16,
                            __m128i skip = _mm_setzero_si128()) {
  const __m128i kR = _mm_set_epi16(409, 298, 409, 298, 409, 298, 409, 298);
  const __m128i kB = _mm_set_epi16(517, 298, 517, 298, 517, 298, 517, 298);
  const __m128i kGyu = _mm_set_epi16(-100, 298, -100, 298, -100, 298, -100, 298);
  const __m128i kGv = _mm_set_epi16(0, -208, 0, -208, 0, -208, 0, -208);
  const __m128i zero = _mm_setzero_si128();
  const __m128i r = MaddShift(_mm_madd_epi16(_mm_unpacklo_epi16(y16, v16), kR),
                              _mm_madd_epi16(_mm_unpackhi_epi16(y16, v16), kR));
  const __m128i b = MaddShift(_mm_madd_epi16(_mm_unpacklo_epi16(y16, u16), kB),
                              _mm_madd_epi16(_mm_unpackhi_epi16(y16, u16), kB));
  const __m128i g = MaddShift(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y16, u16), kGyu),
                    _mm_madd_epi16(_mm_unpacklo_epi16(v16, zero), kGv)),
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y16, u16), kGyu),
                    _mm_madd_epi16(_mm_unpackhi_epi16(v16, zero), kGv)));
  return {_mm_andnot_si128(skip, r), _mm_andnot_si128(skip, g), _mm_andnot_si128(skip, b)};
}

inline __m128i Clamp8(__m128i a) {
  return _mm_max_epi16(_mm_min_epi16(a, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// Accumulated channel values, clamped, into RGB565 words.
inline __m128i Pack565(__m128i r, __m128i g, __m128i b) {
  r = Clamp8(r), g = Clamp8(g), b = Clamp8(b);
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, _mm_set1_epi16(0xF8)), 8),
                                   _mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xFC)), 3)),
                      _mm_srli_epi16(b, 3));
}

}  // namespace frameproc::sse2
