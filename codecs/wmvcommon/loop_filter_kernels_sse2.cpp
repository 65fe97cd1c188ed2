// The edge filter kernels with SSE2: eight pairs across the edge at a time in 16-bit lanes, the
// third pair of each 4-lane segment deciding for the segment. Columns are transposed first so
// that both directions share the arithmetic.
#include <emmintrin.h>

#include <cstring>

#include "codecs/wmvcommon/loop_filter.h"
#include "platform/simd_transpose.h"

namespace wmv {
namespace {

inline __m128i Abs16(__m128i x) {
  return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// (2 (x - y) - 5 (u - v) + 4) >> 3
inline __m128i Activity(__m128i x, __m128i y, __m128i u, __m128i v) {
  const __m128i twice = _mm_slli_epi16(_mm_sub_epi16(x, y), 1);
  const __m128i w = _mm_sub_epi16(u, v);
  const __m128i five = _mm_add_epi16(_mm_slli_epi16(w, 2), w);
  return _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(twice, five), _mm_set1_epi16(4)), 3);
}

// The third pair of each 4-lane segment, in all four lanes.
inline __m128i ThirdOfSegment(__m128i lanes) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0xAA), 0xAA);
}

// p[0..7]: the samples P1..P8 of eight pairs; P4 and P5 come back filtered in the lanes
// `enable` selects. Every lane is computed: a test that skipped groups would mispredict too
// often to pay.
[[gnu::always_inline]] inline void FilterLanes(__m128i p[8], int pquant,
                                              __m128i enable = _mm_set1_epi32(-1)) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d45 = _mm_sub_epi16(p[3], p[4]);
  const __m128i clip = _mm_srai_epi16(_mm_sub_epi16(d45, _mm_srai_epi16(d45, 15)), 1);
  const __m128i a0 = Activity(p[2], p[5], p[3], p[4]);
  const __m128i abs0 = Abs16(a0);
  const __m128i a3 = _mm_min_epi16(Abs16(Activity(p[0], p[3], p[1], p[2])),
                                   Abs16(Activity(p[4], p[7], p[5], p[6])));
  __m128i pass = _mm_andnot_si128(
      _mm_cmpeq_epi16(clip, zero),
      _mm_and_si128(_mm_cmplt_epi16(abs0, _mm_set1_epi16(int16_t(pquant))), _mm_cmplt_epi16(a3, abs0)));
  pass = _mm_and_si128(_mm_and_si128(pass, ThirdOfSegment(pass)), enable);
  __m128i d = _mm_sub_epi16(abs0, a3);
  d = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(d, 2), d), 3);
  const __m128i negate = _mm_cmpgt_epi16(a0, zero);
  d = _mm_sub_epi16(_mm_xor_si128(d, negate), negate);
  d = _mm_max_epi16(_mm_min_epi16(d, _mm_max_epi16(clip, zero)), _mm_min_epi16(clip, zero));
  d = _mm_and_si128(d, pass);
  p[3] = _mm_sub_epi16(p[3], d);
  p[4] = _mm_add_epi16(p[4], d);
}

__m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

void Store4(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Lanes 0-3 on, and lanes 4-7 when `high` is set.
__m128i Lanes(bool high) {
  return _mm_set_epi32(-int(high), -int(high), -1, -1);
}

// `Width` (4 or 8) pairs of a horizontal edge; with width 8 the upper four only when `high`.
template <int Width>
void RowGroup(uint8_t* p, int pitch, int pquant, bool high = true) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const uint8_t* row = p + (i - 4) * pitch;
    const __m128i bytes = Width == 8 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)) : Load4(row);
    v[i] = _mm_unpacklo_epi8(bytes, zero);
  }
  FilterLanes(v, pquant, Lanes(high));
  const __m128i p4 = _mm_packus_epi16(v[3], v[3]), p5 = _mm_packus_epi16(v[4], v[4]);
  if (Width == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p - pitch), p4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), p5);
  } else {
    Store4(p - pitch, p4);
    Store4(p, p5);
  }
}

// Puts the filtered pair of each of `Rows` rows: word i of `pairs` (P4 low, P5 high) at row i.
template <int Rows>
void StorePairs(uint8_t* p, int pitch, __m128i pairs) {
  uint64_t words[2] = {uint64_t(_mm_cvtsi128_si64(pairs)),
                       uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pairs, pairs)))};
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i) {
    const uint16_t w = uint16_t(words[i >> 2] >> (16 * (i & 3)));
    std::memcpy(p - 1 + i * pitch, &w, 2);
  }
}

// Eight pairs of a vertical edge.
void ColumnGroup(uint8_t* p, int pitch, int pquant) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    v[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 4 + i * pitch)), zero);
  TransposeEpi16x8(v);
  FilterLanes(v, pquant);
  StorePairs<8>(p, pitch, _mm_unpacklo_epi8(_mm_packus_epi16(v[3], zero), _mm_packus_epi16(v[4], zero)));
}

// Four pairs of a vertical edge: the four rows transposed as bytes, P1..P8 in lanes 0-3.
void ColumnGroup4(uint8_t* p, int pitch, int pquant) {
  const __m128i zero = _mm_setzero_si128();
  auto row = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 4 + i * pitch)); };
  const __m128i t01 = _mm_unpacklo_epi8(row(0), row(1)), t23 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i q0 = _mm_unpacklo_epi16(t01, t23), q1 = _mm_unpackhi_epi16(t01, t23);
  __m128i v[8];
  v[0] = _mm_unpacklo_epi8(q0, zero);  // P1 | P2
  v[2] = _mm_unpackhi_epi8(q0, zero);  // P3 | P4
  v[4] = _mm_unpacklo_epi8(q1, zero);  // P5 | P6
  v[6] = _mm_unpackhi_epi8(q1, zero);  // P7 | P8
#pragma GCC unroll 4
  for (int i = 1; i < 8; i += 2) v[i] = _mm_unpackhi_epi64(v[i - 1], v[i - 1]);
  FilterLanes(v, pquant, Lanes(false));
  const __m128i packed = _mm_packus_epi16(v[3], v[4]);  // P4 in bytes 0-3, P5 in bytes 8-11
  StorePairs<4>(p, pitch, _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8)));
}

}  // namespace

void DeblockRowsSse2(uint8_t* p, int pitch, int pquant, int length) {
  for (; length >= 8; length -= 8, p += 8) RowGroup<8>(p, pitch, pquant);
  if (length) RowGroup<4>(p, pitch, pquant);
}

void DeblockColumnsSse2(uint8_t* p, int pitch, int pquant, int length) {
  for (; length >= 8; length -= 8, p += 8 * pitch) ColumnGroup(p, pitch, pquant);
  if (length) ColumnGroup4(p, pitch, pquant);
}

// Segments two at a time from each one that is on; the second is filtered only when on too.
void DeblockRowSegmentsSse2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  for (int i = 0; i < count;) {
    if (!on[i]) {
      ++i;
    } else if (i + 1 < count) {
      RowGroup<8>(p + 4 * i, pitch, pquant, on[i + 1] != 0);
      i += 2;
    } else {
      RowGroup<4>(p + 4 * i, pitch, pquant);
      ++i;
    }
  }
}

void DeblockColumnSegmentsSse2(uint8_t* p, int pitch, int pquant, const uint8_t* on, int count) {
  for (int i = 0; i < count;) {
    if (!on[i]) {
      ++i;
    } else if (i + 1 < count && on[i + 1]) {
      ColumnGroup(p + 4 * i * pitch, pitch, pquant);
      i += 2;
    } else {
      ColumnGroup4(p + 4 * i * pitch, pitch, pquant);
      i += 2;
    }
  }
}

}  // namespace wmv
