// Packed 4:2:2 pairs taken apart eight at a time with AVX2 byte shuffles.
#include <immintrin.h>

#include "display/convert/packed_rows.h"

namespace display {

namespace {

__attribute__((target("avx2"))) void UnpackPairs8(const uint8_t* in, int pairs, const PairOrder& order,
                                                  uint8_t* y, uint8_t* u, uint8_t* v) {
  // Each 16-byte half (four pairs) into its eight luma bytes, then its four U, then its four V.
  const __m256i shuffle =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(order.control)));
  // The halves' luma first, then their U, then their V.
  const __m256i halves = _mm256_setr_epi32(0, 1, 4, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 8 <= pairs; j += 8) {
    const __m256i a = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * j)), shuffle), halves);
    const __m128i chroma = _mm256_extracti128_si256(a, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * j), _mm256_castsi256_si128(a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + j), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + j), _mm_srli_si128(chroma, 8));
  }
  UnpackPairsPortable(in + 4 * j, pairs - j, order, y + 2 * j, u + j, v + j);
}

}  // namespace

UnpackPairs UnpackPairsAvx2() { return __builtin_cpu_supports("avx2") ? UnpackPairs8 : nullptr; }

}  // namespace display
