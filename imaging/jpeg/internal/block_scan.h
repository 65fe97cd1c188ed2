// Zig-zag reordering of a quantised block and the mask of its non-zero coefficients, which
// the entropy coder walks instead of testing all 63 AC positions.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "imaging/jpeg/internal/tables.h"

namespace jpeg {

inline void ZigzagBlock(const int16_t* natural, int16_t* zz) {
  for (int k = 0; k < 64; ++k) zz[k] = natural[kZigzagToNatural[k]];
}

// Bit k set when zz[k] is non-zero.
inline uint64_t NonZeroMask(const int16_t* zz) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= uint64_t(zz[k] != 0) << k;
  return mask;
}

// SSE2 twin of NonZeroMask: sixteen coefficients per byte mask.
inline uint64_t NonZeroMaskSse2(const int16_t* zz) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int k = 0; k < 64; k += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + k)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zz + k + 8)), zero);
    zeros |= uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << k;
  }
  return ~zeros;
}

}  // namespace jpeg
