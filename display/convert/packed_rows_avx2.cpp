// Packed 4:2:2 pairs taken apart eight at a time with AVX2 byte shuffles, and converted
// straight into 16-bit pixels sixteen at a time.
#include "display/convert/packed_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "display/convert/quad_kernels_avx2.h"

namespace display {

namespace {

DISPLAY_AVX2 void UnpackPairs8(const uint8_t* in, int pairs, const PairOrder& order, uint8_t* y,
                               uint8_t* u, uint8_t* v) {
  // Each 16-byte half (four pairs) into its eight luma bytes, then its four U, then its four V.
  const __m256i shuffle =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(order.control)));
  // The halves' luma first, then their U, then their V.
  const __m256i halves = _mm256_setr_epi32(0, 1, 4, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 8 <= pairs; j += 8) {
    const __m256i a = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * j)),
                            shuffle),
        halves);
    const __m128i chroma = _mm256_extracti128_si256(a, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * j), _mm256_castsi256_si128(a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + j), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + j), _mm_srli_si128(chroma, 8));
  }
  UnpackPairsPortable(in + 4 * j, pairs - j, order, y + 2 * j, u + j, v + j);
}

// Sixteen pixels a step from eight pairs: lane j of each vector is pair j, so the first
// luma of the pairs gives the even pixels, the second the odd ones, and both share the
// pair's chroma words, as the row kernels' sixteen-pixel form takes them.
DISPLAY_AVX2 int PackedSixteens(const RgbRowTables& t, const uint8_t* in, const PairOrder& order,
                                int n, uint16_t* out) {
  const int whole = n & ~15;
  if (whole == 0) return 0;
  using namespace avx2;
  const Wide16 w(t);
  __m256i lane[4];
  for (int k = 0; k < 4; ++k)
    lane[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(order.lanes[k])));
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  __m256i none = _mm256_setzero_si256();  // no diffusion: the carry is not read
  auto sixteens = [&]<bool kLinear, bool k565>() DISPLAY_AVX2_LAMBDA {
    for (int i = 0; i < whole; i += 16) {
      const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
      __m256i yw[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i yb = _mm256_shuffle_epi8(pairs, lane[h]);
        yw[h] = kLinear ? _mm256_mullo_epi32(yb, step) : Words(t.yTable, yb);
      }
      const __m256i uw = Words(t.uTable, _mm256_shuffle_epi8(pairs, lane[2]));
      const __m256i vw = Words(t.vTable, _mm256_shuffle_epi8(pairs, lane[3]));
      const __m256i pairU[2] = {uw, uw}, pairV[2] = {vw, vw};
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          FromWords16<false, k565>(t, w, yw, pairU, pairV, &none));
    }
  };
  For565(Is565(t), [&]<bool k565>() DISPLAY_AVX2_LAMBDA {
    if (t.yLinear)
      sixteens.template operator()<true, k565>();
    else
      sixteens.template operator()<false, k565>();
  });
  return whole;
}

}  // namespace

UnpackPairs UnpackPairsAvx2() {
  return __builtin_cpu_supports("avx2") ? UnpackPairs8 : nullptr;
}

PackedRun16 PackedRun16Avx2() {
  return __builtin_cpu_supports("avx2") ? PackedSixteens : nullptr;
}

}  // namespace display

#else

namespace display {
UnpackPairs UnpackPairsAvx2() { return nullptr; }
PackedRun16 PackedRun16Avx2() { return nullptr; }
}  // namespace display

#endif
