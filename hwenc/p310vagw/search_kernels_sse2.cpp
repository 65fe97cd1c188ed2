// SSE2 search kernels: sixteen columns a step for the sums, eight candidates a step for the
// bounds (unsigned 16-bit lanes: four differences of at most 64 x 255 each never wrap), one
// row of sixteen samples a step for the SAD.
#include <emmintrin.h>

#include "hwenc/p310vagw/search_kernels.h"

namespace p310vagw {
namespace {

__m128i Load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

void ColumnSums8(const uint8_t* top, ptrdiff_t stride, int width, uint16_t* col) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    __m128i lo = zero, hi = zero;
    for (int r = 0; r < 8; ++r) {
      const __m128i v = Load(top + r * stride + i);
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(col + i + 8), hi);
  }
  PortableSearchKernels().columnSums8(top + i, stride, width - i, col + i);
}

void RowSums8(const uint16_t* col, int count, uint16_t* out) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i sum = Load(col + i);
    for (int j = 1; j < 8; ++j) sum = _mm_add_epi16(sum, Load(col + i + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
  }
  PortableSearchKernels().rowSums8(col + i, count - i, out + i);
}

__m128i AbsDiff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

uint64_t QuadrantBounds(const uint16_t* sums, ptrdiff_t pitch, const uint16_t quadrant[4],
                        int count, uint32_t limit, uint16_t* bounds, uint16_t* bottoms) {
  const __m128i q0 = _mm_set1_epi16(static_cast<short>(quadrant[0]));
  const __m128i q1 = _mm_set1_epi16(static_cast<short>(quadrant[1]));
  const __m128i q2 = _mm_set1_epi16(static_cast<short>(quadrant[2]));
  const __m128i q3 = _mm_set1_epi16(static_cast<short>(quadrant[3]));
  const __m128i lim = _mm_set1_epi16(static_cast<short>(limit > 0xFFFF ? 0xFFFF : limit));
  const __m128i zero = _mm_setzero_si128();
  const uint16_t* below = sums + 8 * pitch;
  uint64_t mask = 0;
  for (int i = 0; i < count; i += 8) {
    __m128i b = AbsDiff(q0, Load(sums + i));
    b = _mm_add_epi16(b, AbsDiff(q1, Load(sums + i + 8)));
    __m128i bottom = AbsDiff(q2, Load(below + i));
    bottom = _mm_add_epi16(bottom, AbsDiff(q3, Load(below + i + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottoms + i), bottom);
    b = _mm_add_epi16(b, bottom);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bounds + i), b);
    const __m128i within = _mm_cmpeq_epi16(_mm_subs_epu16(b, lim), zero);
    mask |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(within, zero))) << i;
  }
  return count >= 64 ? mask : mask & ((uint64_t{1} << count) - 1);
}

void Pack16(const uint8_t* block, ptrdiff_t stride, uint8_t* packed) {
  for (int r = 0; r < 16; ++r)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 16 * r), Load(block + r * stride));
}

uint32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, int rows) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < rows; ++y)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur + 16 * y), Load(ref + y * stride)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint32_t Sum(__m128i acc) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

uint32_t Sad16Below(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, uint32_t bottomBound,
                    uint32_t cut) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur + 16 * y), Load(ref + y * stride)));
  const uint32_t top = Sum(acc);
  if (top + bottomBound >= cut) return top + bottomBound;
  for (int y = 8; y < 16; ++y)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur + 16 * y), Load(ref + y * stride)));
  return Sum(acc);
}

uint32_t SadQuadrants16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                        uint16_t quadrants[4]) {
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    top = _mm_add_epi64(top, _mm_sad_epu8(Load(cur + 16 * y), Load(ref + y * stride)));
    bottom =
        _mm_add_epi64(bottom, _mm_sad_epu8(Load(cur + 16 * (y + 8)), Load(ref + (y + 8) * stride)));
  }
  quadrants[0] = static_cast<uint16_t>(_mm_cvtsi128_si32(top));
  quadrants[1] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(top, 8)));
  quadrants[2] = static_cast<uint16_t>(_mm_cvtsi128_si32(bottom));
  quadrants[3] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(bottom, 8)));
  return uint32_t{quadrants[0]} + quadrants[1] + quadrants[2] + quadrants[3];
}

__m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

uint32_t Sad8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2) {
    const __m128i c = _mm_unpacklo_epi64(Load8(cur + y * stride), Load8(cur + (y + 1) * stride));
    const __m128i r = _mm_unpacklo_epi64(Load8(ref + y * stride), Load8(ref + (y + 1) * stride));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(c, r));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// The four-sample average in 16-bit lanes, eight samples.
__m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

void Interpolate(const uint8_t* ref, ptrdiff_t stride, int count, uint8_t* h, uint8_t* v,
                 uint8_t* hv) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = Load(ref + i), b = Load(ref + i + 1);
    const __m128i c = Load(ref + i + stride), d = Load(ref + i + stride + 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + i), _mm_avg_epu8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i), _mm_avg_epu8(a, c));
    const __m128i lo = Average4(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = Average4(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hv + i), _mm_packus_epi16(lo, hi));
  }
  PortableSearchKernels().interpolate(ref + i, stride, count - i, h + i, v + i, hv + i);
}

uint32_t Residual8(const uint8_t* cur, const uint8_t* pred, ptrdiff_t stride, int16_t* out,
                   uint32_t* squares) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, square = zero;
  for (int y = 0; y < 8; ++y) {
    const __m128i c8 = Load8(cur + y * stride), p8 = Load8(pred + y * stride);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(c8, p8));
    const __m128i c = _mm_unpacklo_epi8(c8, zero);
    const __m128i p = _mm_unpacklo_epi8(p8, zero);
    const __m128i d = _mm_sub_epi16(c, p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), d);
    square = _mm_add_epi32(square, _mm_madd_epi16(d, d));  // 64 x 255^2 fits 32 bits
  }
  square = _mm_add_epi32(square, _mm_shuffle_epi32(square, _MM_SHUFFLE(1, 0, 3, 2)));
  square = _mm_add_epi32(square, _mm_shuffle_epi32(square, _MM_SHUFFLE(2, 3, 0, 1)));
  *squares = static_cast<uint32_t>(_mm_cvtsi128_si32(square));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

const SearchKernels kSse2{"sse2",
                          ColumnSums8,
                          RowSums8,
                          BlockSums8Of<ColumnSums8, RowSums8>,
                          QuadrantBounds,
                          Pack16,
                          Sad16,
                          Sad16Below,
                          BestInRowOf<Sad16Below>,
                          SearchRowsOf<QuadrantBounds, BestInRowOf<Sad16Below>>,
                          BestSad16Of<Sad16>,
                          SadQuadrants16,
                          BestQuadrantsOf<SadQuadrants16>,
                          Sad8,
                          Interpolate,
                          Residual8};

}  // namespace

const SearchKernels& Sse2SearchKernels() {
  return kSse2;
}

}  // namespace p310vagw
