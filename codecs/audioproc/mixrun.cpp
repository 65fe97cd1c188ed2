/*
 * Blends two runs of 16-bit samples, with v parts of 16384 taken from x and the rest from y. Where
 * SSE2 is compiled in, blocks of eight go through the vector loop and the scalar loop finishes the
 * tail with the same arithmetic. MixRun's path is fixed at compile time, and neither path needs
 * aligned pointers.
 */
#include "codecs/audioproc/internal/mixrun.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/audioproc/internal/pcm.h"

namespace audioproc {

void MixRunScalar(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  for (size_t k = 0; k < samples; ++k) {
    const int32_t xs = LoadSample(x + 2 * k);
    const int32_t ys = LoadSample(y + 2 * k);
    StoreSample(out + 2 * k, ys + (((xs - ys) * v) >> 14));
  }
}

#if defined(__SSE2__)
// y + ((x - y) * v >> 14) = (x * v + y * (16384 - v)) >> 14: one multiply-add of the
// interleaved pairs. With v at most 16300 the result lies between x and y, so the
// saturating pack never clips.
void MixRunSse2(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  // The low half of each pair weighs x and the high half y, matching the unpack order below; v =
  // 8150 pairs with 8234.
  const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(16384 - v) << 16) |
                                                              static_cast<uint32_t>(v)));
  size_t k = 0;
  for (; k + 8 <= samples; k += 8) {
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * k));
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * k));
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xv, yv), weights), 14);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xv, yv), weights), 14);
    // Packing lo before hi restores the sample order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_packs_epi32(lo, hi));
  }
  // For 20 samples the loop stops at k = 16 and four are left for here.
  MixRunScalar(x + 2 * k, y + 2 * k, out + 2 * k, samples - k, v);
}

void MixRun(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  MixRunSse2(x, y, out, samples, v);
}
#else
// Without SSE2 the name still exists, so callers need no condition of their own.
void MixRunSse2(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  MixRunScalar(x, y, out, samples, v);
}
void MixRun(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v) {
  MixRunScalar(x, y, out, samples, v);
}
#endif

}  // namespace audioproc
