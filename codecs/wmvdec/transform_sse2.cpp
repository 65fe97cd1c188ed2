// The inverse transforms with SSE2: both stages as pairs of products (pmaddwd) in 32-bit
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
// Outputs y[0..7] in 32 bits, (sum + round (+ lower for outputs 4..7)) >> shift. With
// `UpperZero` inputs 4 to 7 are zero (p57 is not read), which drops their products.
template <bool UpperZero>
inline void Stage4(__m128i p04, __m128i p26, __m128i p13, __m128i p57, int round, int lower,
                   int shift, __m128i y[8]) {
  const __m128i evenA = _mm_madd_epi16(p04, Pair(12, 12));
  const __m128i evenB = UpperZero ? evenA : _mm_madd_epi16(p04, Pair(12, -12));
  const __m128i c0 = _mm_madd_epi16(p26, Pair(16, 6)), c1 = _mm_madd_epi16(p26, Pair(6, -16));
  const __m128i e[4] = {_mm_add_epi32(evenA, c0), _mm_add_epi32(evenB, c1), _mm_sub_epi32(evenB, c1),
                        _mm_sub_epi32(evenA, c0)};
  const __m128i odd[4][2] = {{Pair(16, 15), Pair(9, 4)},
                             {Pair(15, -4), Pair(-16, -9)},
                             {Pair(9, -16), Pair(4, 15)},
                             {Pair(4, -9), Pair(15, -16)}};
  __m128i o[4];
  for (int k = 0; k < 4; ++k) {
    o[k] = _mm_madd_epi16(p13, odd[k][0]);
    if (!UpperZero) o[k] = _mm_add_epi32(o[k], _mm_madd_epi16(p57, odd[k][1]));
  }
  const __m128i upper = _mm_set1_epi32(round), lowerRound = _mm_set1_epi32(round + lower);
  for (int k = 0; k < 4; ++k) {
    y[k] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(e[k], o[k]), upper), shift);
    y[7 - k] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(e[k], o[k]), lowerRound), shift);
  }
}

// One stage over eight lanes: v[k] holds input k of every lane; v[j] receives output j, 16-bit.
template <bool UpperZero = false>
void Stage(__m128i v[8], int round, int lower, int shift) {
  __m128i lo[8], hi[8];
  const __m128i zero = _mm_setzero_si128();
  Stage4<UpperZero>(_mm_unpacklo_epi16(v[0], v[4]), _mm_unpacklo_epi16(v[2], v[6]),
                    _mm_unpacklo_epi16(v[1], v[3]), UpperZero ? zero : _mm_unpacklo_epi16(v[5], v[7]),
                    round, lower, shift, lo);
  Stage4<UpperZero>(_mm_unpackhi_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[2], v[6]),
                    _mm_unpackhi_epi16(v[1], v[3]), UpperZero ? zero : _mm_unpackhi_epi16(v[5], v[7]),
                    round, lower, shift, hi);
  for (int j = 0; j < 8; ++j) v[j] = _mm_packs_epi32(lo[j], hi[j]);
}

// Both stages; false (nothing done) when a coefficient lies beyond +-2047. Blocks whose levels
// all lie in the first four columns or rows (most blocks) skip the products of the zeros.
bool Transform8x8(const int16_t* c, __m128i out[8]) {
  __m128i big = _mm_setzero_si128(), any = _mm_setzero_si128(), lowerRows = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(2047), negLimit = _mm_set1_epi16(-2047);
  for (int y = 0; y < 8; ++y) {
    out[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * y));
    big = _mm_or_si128(big, _mm_or_si128(_mm_cmpgt_epi16(out[y], limit), _mm_cmplt_epi16(out[y], negLimit)));
    any = _mm_or_si128(any, out[y]);
    if (y >= 4) lowerRows = _mm_or_si128(lowerRows, out[y]);
  }
  if (_mm_movemask_epi8(big)) return false;
  const __m128i zero = _mm_setzero_si128();
  const bool leftColumns = (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) & 0xFF00) == 0xFF00;
  const bool upperRows = _mm_movemask_epi8(_mm_cmpeq_epi16(lowerRows, zero)) == 0xFFFF;
  TransposeEpi16x8(out);  // out[k]: coefficient k of each row
  if (leftColumns)
    Stage<true>(out, 4, 0, 3);
  else
    Stage(out, 4, 0, 3);  // out[j]: row result j of each row
  TransposeEpi16x8(out);  // out[r]: row r's results across the columns
  if (upperRows)
    Stage<true>(out, 64, 1, 7);
  else
    Stage(out, 64, 1, 7);  // out[r]: output row r
  return true;
}

// The 4-point row stage over eight lanes: v[k] holds coefficient k of every lane; v[j]
// receives output j, 16-bit ((sum + 4) >> 3, which fits for coefficients within +-2047).
void RowStage4(__m128i v[4]) {
  __m128i lo[4], hi[4];
  for (int half = 0; half < 2; ++half) {
    const __m128i p02 = half ? _mm_unpackhi_epi16(v[0], v[2]) : _mm_unpacklo_epi16(v[0], v[2]);
    const __m128i p13 = half ? _mm_unpackhi_epi16(v[1], v[3]) : _mm_unpacklo_epi16(v[1], v[3]);
    const __m128i e0 = _mm_madd_epi16(p02, Pair(17, 17)), e1 = _mm_madd_epi16(p02, Pair(17, -17));
    const __m128i o0 = _mm_madd_epi16(p13, Pair(22, 10)), o1 = _mm_madd_epi16(p13, Pair(10, -22));
    const __m128i four = _mm_set1_epi32(4);
    __m128i* y = half ? hi : lo;
    y[0] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(e0, o0), four), 3);
    y[1] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(e1, o1), four), 3);
    y[2] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(e1, o1), four), 3);
    y[3] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(e0, o0), four), 3);
  }
  for (int j = 0; j < 4; ++j) v[j] = _mm_packs_epi32(lo[j], hi[j]);
}

// The 4-point column stage over eight lanes in 32 bits: 8s + (s >> 1) is (17 s) >> 1; outputs
// saturate to 16 bits.
void ColumnStage4Lanes(__m128i v[4]) {
  __m128i lo[4], hi[4];
  for (int half = 0; half < 2; ++half) {
    __m128i x[4];
    for (int k = 0; k < 4; ++k)
      x[k] = _mm_srai_epi32(half ? _mm_unpackhi_epi16(v[k], v[k]) : _mm_unpacklo_epi16(v[k], v[k]), 16);
    const __m128i sum = _mm_add_epi32(x[0], x[2]), diff = _mm_sub_epi32(x[0], x[2]);
    const __m128i r = _mm_set1_epi32(32);
    const auto times17Half = [](__m128i a) { return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(a, 4), a), 1); };
    const __m128i e0 = _mm_add_epi32(times17Half(sum), r), e1 = _mm_add_epi32(times17Half(diff), r);
    // 11 a = 8a + 2a + a, 5 a = 4a + a
    const __m128i x1_11 = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x[1], 3), _mm_slli_epi32(x[1], 1)), x[1]);
    const __m128i x3_11 = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x[3], 3), _mm_slli_epi32(x[3], 1)), x[3]);
    const __m128i x1_5 = _mm_add_epi32(_mm_slli_epi32(x[1], 2), x[1]);
    const __m128i x3_5 = _mm_add_epi32(_mm_slli_epi32(x[3], 2), x[3]);
    const __m128i o0 = _mm_add_epi32(x1_11, x3_5), o1 = _mm_sub_epi32(x1_5, x3_11);
    __m128i* y = half ? hi : lo;
    y[0] = _mm_srai_epi32(_mm_add_epi32(e0, o0), 6);
    y[1] = _mm_srai_epi32(_mm_add_epi32(e1, o1), 6);
    y[2] = _mm_srai_epi32(_mm_sub_epi32(e1, o1), 6);
    y[3] = _mm_srai_epi32(_mm_sub_epi32(e0, o0), 6);
  }
  for (int j = 0; j < 4; ++j) v[j] = _mm_packs_epi32(lo[j], hi[j]);
}

// Loads `rows` rows of `width` (4 or 8) coefficients into v (the rest zero); false when one
// lies beyond +-2047.
bool LoadSmall(const int16_t* c, int width, int rows, __m128i v[8]) {
  __m128i big = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi16(2047), negLimit = _mm_set1_epi16(-2047);
  for (int y = 0; y < 8; ++y) {
    v[y] = y >= rows     ? _mm_setzero_si128()
           : width == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * y))
                        : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 8 * y));
    big = _mm_or_si128(big, _mm_or_si128(_mm_cmpgt_epi16(v[y], limit), _mm_cmplt_epi16(v[y], negLimit)));
  }
  return !_mm_movemask_epi8(big);
}

void StoreSmall(int16_t* dst, int pitch, int width, int rows, const __m128i v[8]) {
  for (int y = 0; y < rows; ++y) {
    if (width == 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * pitch), v[y]);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), v[y]);
  }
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

namespace wmvdec {

void Idct8x4Sse2(int16_t* dst, const int16_t* coefficients, int pitch) {
  __m128i v[8];
  if (!LoadSmall(coefficients, 8, 4, v)) return Idct8x4Portable(dst, coefficients, pitch);
  TransposeEpi16x8(v);  // v[k]: coefficient k of each row
  Stage(v, 4, 0, 3);    // v[j]: row result j of each row
  TransposeEpi16x8(v);  // v[r]: row r's results across the columns
  ColumnStage4Lanes(v);
  StoreSmall(dst, pitch, 8, 4, v);
}

void Idct4x8Sse2(int16_t* dst, const int16_t* coefficients, int pitch) {
  __m128i v[8];
  if (!LoadSmall(coefficients, 4, 8, v)) return Idct4x8Portable(dst, coefficients, pitch);
  TransposeEpi16x8(v);
  RowStage4(v);
  for (int k = 4; k < 8; ++k) v[k] = _mm_setzero_si128();
  TransposeEpi16x8(v);
  Stage(v, 64, 1, 7);
  StoreSmall(dst, pitch, 4, 8, v);
}

void Idct4x4Sse2(int16_t* dst, const int16_t* coefficients, int pitch) {
  __m128i v[8];
  if (!LoadSmall(coefficients, 4, 4, v)) return Idct4x4Portable(dst, coefficients, pitch);
  TransposeEpi16x8(v);
  RowStage4(v);
  for (int k = 4; k < 8; ++k) v[k] = _mm_setzero_si128();
  TransposeEpi16x8(v);
  ColumnStage4Lanes(v);
  StoreSmall(dst, pitch, 4, 4, v);
}

}  // namespace wmvdec
