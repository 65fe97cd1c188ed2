// The edge filter kernels with AVX2: sixteen pairs at a time in 16-bit lanes. Horizontal edges
// take sixteen samples of a line; vertical ones take two neighbouring edges eight samples apart
// over eight rows, whose samples one 16-byte load per row holds, one edge in each 128-bit half.
#include <immintrin.h>

#include <cstring>

#include "codecs/wmvcommon/loop_filter.h"
#include "platform/simd_transpose_avx2.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace wmv {
namespace {

// (2 (x - y) - 5 (u - v) + 4) >> 3
inline __m256i Activity(__m256i x, __m256i y, __m256i u, __m256i v) {
  const __m256i twice = _mm256_slli_epi16(_mm256_sub_epi16(x, y), 1);
  const __m256i w = _mm256_sub_epi16(u, v);
  const __m256i five = _mm256_add_epi16(_mm256_slli_epi16(w, 2), w);
  return _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(twice, five), _mm256_set1_epi16(4)), 3);
}

// p[0..7]: P1..P8 of sixteen pairs, each run of four lanes one segment decided by its third
// pair; P4 and P5 come back filtered in the segments `enable` selects.
[[gnu::always_inline]] inline void FilterLanes(__m256i p[8], int pquant, __m256i enable) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d45 = _mm256_sub_epi16(p[3], p[4]);
  const __m256i clip = _mm256_srai_epi16(_mm256_sub_epi16(d45, _mm256_srai_epi16(d45, 15)), 1);
  const __m256i a0 = Activity(p[2], p[5], p[3], p[4]);
  const __m256i abs0 = _mm256_abs_epi16(a0);
  const __m256i a3 = _mm256_min_epi16(_mm256_abs_epi16(Activity(p[0], p[3], p[1], p[2])),
                                      _mm256_abs_epi16(Activity(p[4], p[7], p[5], p[6])));
  __m256i pass = _mm256_andnot_si256(
      _mm256_cmpeq_epi16(clip, zero),
      _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(pquant)), abs0),
                       _mm256_cmpgt_epi16(abs0, a3)));
  const __m256i third = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(pass, 0xAA), 0xAA);
  pass = _mm256_and_si256(_mm256_and_si256(pass, third), enable);
  __m256i d = _mm256_sub_epi16(abs0, a3);
  d = _mm256_srai_epi16(_mm256_add_epi16(_mm256_slli_epi16(d, 2), d), 3);
  const __m256i negate = _mm256_cmpgt_epi16(a0, zero);
  d = _mm256_sub_epi16(_mm256_xor_si256(d, negate), negate);
  d = _mm256_max_epi16(_mm256_min_epi16(d, _mm256_max_epi16(clip, zero)), _mm256_min_epi16(clip, zero));
  d = _mm256_and_si256(d, pass);
  p[3] = _mm256_sub_epi16(p[3], d);
  p[4] = _mm256_add_epi16(p[4], d);
}

// Four segments on or off by on[0..3], each 64 bits of lanes.
inline __m256i SegmentsOn(const uint8_t* on) {
  int32_t word;
  std::memcpy(&word, on, 4);
  return _mm256_cmpgt_epi64(_mm256_cvtepu8_epi64(_mm_cvtsi32_si128(word)), _mm256_setzero_si256());
}

inline bool AnyOn(const uint8_t* on) {
  uint32_t word;
  std::memcpy(&word, on, 4);
  return word != 0;
}

// Sixteen pairs of a horizontal edge.
void RowGroup(uint8_t* p, int pitch, int pquant, __m256i enable) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    v[i] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (i - 4) * pitch)));
  FilterLanes(v, pquant, enable);
  // Per half: P4 of eight pairs, then P5; the 64-bit quarters reordered to P4 | P5.
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v[3], v[4]), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p - pitch), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_extracti128_si256(packed, 1));
}

// The vertical edges at p and p + 8 over eight rows.
void ColumnPair(uint8_t* p, int pitch, int pquant, __m256i enable) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    v[i] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4 + i * pitch)));
  TransposeEpi16x8Halves(v);
  FilterLanes(v, pquant, enable);
  // Back to rows, each stored whole: one 16-byte store a row costs less than two 2-byte ones.
  TransposeEpi16x8Halves(v);
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packus_epi16(v[r], v[r + 1]), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p - 4 + r * pitch), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p - 4 + (r + 1) * pitch), _mm256_extracti128_si256(both, 1));
  }
}

}  // namespace

void DeblockRowsAvx2(uint8_t* p, int pitch, int pquant, int length) {
  for (; length >= 16; length -= 16, p += 16) RowGroup(p, pitch, pquant, _mm256_set1_epi32(-1));
  if (length) DeblockRowsSse2(p, pitch, pquant, length);
}

void DeblockRowSegmentsAvx2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4)
    if (AnyOn(on + i)) RowGroup(p + 4 * i, pitch, pquant, SegmentsOn(on + i));
  if (i < count) DeblockRowSegmentsSse2(p + 4 * i, pitch, pquant, on + i, count - i);
}

void DeblockColumnEdgesAvx2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int edges) {
  int e = 0;
  for (; e + 2 <= edges; e += 2)
    if (AnyOn(on + 2 * e)) ColumnPair(p + 8 * e, pitch, pquant, SegmentsOn(on + 2 * e));
  if (e < edges) DeblockColumnSegmentsSse2(p + 8 * e, pitch, pquant, on + 2 * e, 2);
}

bool HasAvx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}

}  // namespace wmv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
