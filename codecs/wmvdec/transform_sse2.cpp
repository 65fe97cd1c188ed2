// The 8x8 inverse transforms with SSE2: both stages as pairs of products (pmaddwd) in 32-bit
// lanes, eight rows or columns at once. The second stage uses the full coefficients with
// rounding 64 and shift 7 (one more on the lower half), which gives the halved form's results
// exactly. Blocks with a coefficient beyond +-2047 (none in a valid stream) take the portable
// kernel, so that the first stage's results always fit 16 bits.
#include <emmintrin.h>

#include <cstdlib>

#include "codecs/wmvdec/internal/kernels.h"
#include "platform/simd_transpose.h"

namespace wmvdec {
namespace {

inline __m128i Pair(int a, int b) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(a))) | uint32_t(uint16_t(int16_t(b))) << 16));
}


// One 8-point stage over four lanes: x[k] interleaved in pairs (0,4), (2,6), (1,3), (5,7).
// Outputs y[0..7] in 32 bits, (sum + round (+ lower for outputs 4..7)) >> shift.
inline void Stage4(__m128i p04, __m128i p26, __m128i p13, __m128i p57, int round, int lower,
                   int shift, __m128i y[8]) {
  const __m128i evenA = _mm_madd_epi16(p04, Pair(12, 12)), evenB = _mm_madd_epi16(p04, Pair(12, -12));
  const __m128i c0 = _mm_madd_epi16(p26, Pair(16, 6)), c1 = _mm_madd_epi16(p26, Pair(6, -16));
  const __m128i e[4] = {_mm_add_epi32(evenA, c0), _mm_add_epi32(evenB, c1), _mm_sub_epi32(evenB, c1),
                        _mm_sub_epi32(evenA, c0)};
  const __m128i o[4] = {
      _mm_add_epi32(_mm_madd_epi16(p13, Pair(16, 15)), _mm_madd_epi16(p57, Pair(9, 4))),
      _mm_add_epi32(_mm_madd_epi16(p13, Pair(15, -4)), _mm_madd_epi16(p57, Pair(-16, -9))),
      _mm_add_epi32(_mm_madd_epi16(p13, Pair(9, -16)), _mm_madd_epi16(p57, Pair(4, 15))),
      _mm_add_epi32(_mm_madd_epi16(p13, Pair(4, -9)), _mm_madd_epi16(p57, Pair(15, -16))),
  };
  const __m128i upper = _mm_set1_epi32(round), lowerRound = _mm_set1_epi32(round + lower);
  for (int k = 0; k < 4; ++k) {
    y[k] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(e[k], o[k]), upper), shift);
    y[7 - k] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(e[k], o[k]), lowerRound), shift);
  }
}

// One stage over eight lanes: v[k] holds input k of every lane; v[j] receives output j, 16-bit.
void Stage(__m128i v[8], int round, int lower, int shift) {
  __m128i lo[8], hi[8];
  Stage4(_mm_unpacklo_epi16(v[0], v[4]), _mm_unpacklo_epi16(v[2], v[6]), _mm_unpacklo_epi16(v[1], v[3]),
         _mm_unpacklo_epi16(v[5], v[7]), round, lower, shift, lo);
  Stage4(_mm_unpackhi_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[2], v[6]), _mm_unpackhi_epi16(v[1], v[3]),
         _mm_unpackhi_epi16(v[5], v[7]), round, lower, shift, hi);
  for (int j = 0; j < 8; ++j) v[j] = _mm_packs_epi32(lo[j], hi[j]);
}

// Both stages; false (nothing done) when a coefficient lies beyond +-2047.
bool Transform8x8(const int16_t* c, __m128i out[8]) {
  __m128i big = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(2047), negLimit = _mm_set1_epi16(-2047);
  for (int y = 0; y < 8; ++y) {
    out[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * y));
    big = _mm_or_si128(big, _mm_or_si128(_mm_cmpgt_epi16(out[y], limit), _mm_cmplt_epi16(out[y], negLimit)));
  }
  if (_mm_movemask_epi8(big)) return false;
  TransposeEpi16x8(out);  // out[k]: coefficient k of each row
  Stage(out, 4, 0, 3);    // out[j]: row result j of each row
  TransposeEpi16x8(out);  // out[r]: row r's results across the columns
  Stage(out, 64, 1, 7);   // out[r]: output row r
  return true;
}

}  // namespace

void Idct8x8PutSse2(uint8_t* dst, const int16_t* coefficients, int pitch) {
  __m128i rows[8];
  if (!Transform8x8(coefficients, rows)) return Idct8x8PutPortable(dst, coefficients, pitch);
  for (int y = 0; y < 8; ++y)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(rows[y], rows[y]));
}

void Idct8x8Sse2(int16_t* dst, const int16_t* coefficients, int pitch) {
  __m128i rows[8];
  if (!Transform8x8(coefficients, rows)) return Idct8x8Portable(dst, coefficients, pitch);
  for (int y = 0; y < 8; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * pitch), rows[y]);
}

}  // namespace wmvdec
