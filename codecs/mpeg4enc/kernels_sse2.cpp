// SSE2 twins of the motion-estimation and prediction kernels. Results equal the scalar
// versions bit for bit: the rounding average of the SIMD unit is exactly (a + b + 1) >> 1 and
// the four-tap value is formed in 16-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc::sse2 {
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// The upper 8 bytes become zero, so they add nothing to a later SAD of two such registers.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// (a + b + c + d + 2) >> 2 for 16 samples, a/b on one row and c/d on the next.
inline __m128i Avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i z = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  // Interleaving with zero widens the bytes to 16 bits, where four samples plus 2 reach at most 4
  // * 255 + 2 = 1022 and cannot overflow.
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

// Mode 3 goes through Avg4 because chaining byte averages would round twice.
template <int Mode>
inline __m128i RefRow16(const uint8_t* ref, int stride) {
  if constexpr (Mode == 0) return Load16(ref);
  if constexpr (Mode == 1) return _mm_avg_epu8(Load16(ref), Load16(ref + 1));
  if constexpr (Mode == 2) return _mm_avg_epu8(Load16(ref), Load16(ref + stride));
  return Avg4(Load16(ref), Load16(ref + 1), Load16(ref + stride), Load16(ref + stride + 1));
}

// The SAD instruction gives one sum for the left 8 bytes and one for the right 8. Keeping the
// upper and lower 8 rows in separate registers therefore yields the four quadrant sums in the
// scalar order.
template <int Mode>
uint32_t SadQuad(const uint8_t* cur, const uint8_t* ref, int cs, int rs, uint16_t quad[4]) {
  __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    top = _mm_add_epi64(top, _mm_sad_epu8(Load16(cur), RefRow16<Mode>(ref, rs)));
    cur += cs;
    ref += rs;
  }
  for (int y = 0; y < 8; ++y) {
    bottom = _mm_add_epi64(bottom, _mm_sad_epu8(Load16(cur), RefRow16<Mode>(ref, rs)));
    cur += cs;
    ref += rs;
  }
  // Each 64-bit lane holds at most 16320, so its low 32 bits carry the whole sum; the 8-byte shift
  // brings the right-hand lane down.
  const uint32_t q0 = static_cast<uint32_t>(_mm_cvtsi128_si32(top));
  const uint32_t q1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(top, 8)));
  const uint32_t q2 = static_cast<uint32_t>(_mm_cvtsi128_si32(bottom));
  const uint32_t q3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bottom, 8)));
  quad[0] = static_cast<uint16_t>(q0);
  quad[1] = static_cast<uint16_t>(q1);
  quad[2] = static_cast<uint16_t>(q2);
  quad[3] = static_cast<uint16_t>(q3);
  return q0 + q1 + q2 + q3;
}

template <int Mode>
void Predict16(uint8_t* dst, const uint8_t* ref, int stride) {
  for (int y = 0; y < 16; ++y) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), RefRow16<Mode>(ref, stride));
    dst += stride;
    ref += stride;
  }
}

// Two 8-sample rows per register; only 8 bytes of each row are read beyond what the mode needs.
template <int Mode>
inline __m128i RefRow8(const uint8_t* ref, int stride) {
  if constexpr (Mode == 0) return Load8(ref);
  if constexpr (Mode == 1) return _mm_avg_epu8(Load8(ref), Load8(ref + 1));
  if constexpr (Mode == 2) return _mm_avg_epu8(Load8(ref), Load8(ref + stride));
  return Avg4(Load8(ref), Load8(ref + 1), Load8(ref + stride), Load8(ref + stride + 1));
}

// Stores the low 8 bytes alone, which leaves the samples right of the block in dst untouched.
template <int Mode>
void Predict8(uint8_t* dst, const uint8_t* ref, int stride) {
  for (int y = 0; y < 8; ++y) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), RefRow8<Mode>(ref, stride));
    dst += stride;
    ref += stride;
  }
}

}  // namespace

uint32_t Sad16x16Quad(const uint8_t* c, const uint8_t* r, int cs, int rs, uint16_t q[4]) {
  return SadQuad<0>(c, r, cs, rs, q);
}
uint32_t SadHalfH16x16Quad(const uint8_t* c, const uint8_t* r, int cs, int rs, uint16_t q[4]) {
  return SadQuad<1>(c, r, cs, rs, q);
}
uint32_t SadHalfV16x16Quad(const uint8_t* c, const uint8_t* r, int cs, int rs, uint16_t q[4]) {
  return SadQuad<2>(c, r, cs, rs, q);
}
uint32_t SadHalfHV16x16Quad(const uint8_t* c, const uint8_t* r, int cs, int rs, uint16_t q[4]) {
  return SadQuad<3>(c, r, cs, rs, q);
}

uint32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, int cs, int rs) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < 8; y += 2) {
    // Two rows share a register, one in each half, so four passes cover the block and the two
    // lanes are added at the end.
    const __m128i c = _mm_unpacklo_epi64(Load8(cur), Load8(cur + cs));
    const __m128i r = _mm_unpacklo_epi64(Load8(ref), Load8(ref + rs));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(c, r));
    cur += 2 * cs;
    ref += 2 * rs;
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// Each 8x8 block's mean from one SAD against zero, its deviation from one SAD against the
// mean: the SAD instruction sums |a - b| exactly as the scalar loop does.
uint32_t MbMeanDeviation(const uint8_t* block, int stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i rows[16];
  // The rows are kept because two passes need them: the deviation cannot start before the mean of
  // the whole block is known.
  for (int y = 0; y < 16; ++y) rows[y] = Load16(block + y * stride);
  __m128i top = zero, bottom = zero;
  for (int y = 0; y < 8; ++y) {
    top = _mm_add_epi64(top, _mm_sad_epu8(rows[y], zero));
    bottom = _mm_add_epi64(bottom, _mm_sad_epu8(rows[y + 8], zero));
  }
  // The low lane belongs to the left block and the high lane to the right one. A block sum is at
  // most 16320, so the truncated mean is at most 255 and fits a byte.
  const int m0 = _mm_cvtsi128_si32(top) >> 6, m1 = _mm_cvtsi128_si32(_mm_srli_si128(top, 8)) >> 6;
  const int m2 = _mm_cvtsi128_si32(bottom) >> 6, m3 = _mm_cvtsi128_si32(_mm_srli_si128(bottom, 8)) >> 6;
  // Each half of the register repeats its own block's mean, which lets one SAD measure two blocks.
  // The cast to char keeps the bit pattern, and the SAD reads it as unsigned.
  const __m128i meanTop = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(m0)), _mm_set1_epi8(static_cast<char>(m1)));
  const __m128i meanBottom = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(m2)), _mm_set1_epi8(static_cast<char>(m3)));
  __m128i dev = zero;
  for (int y = 0; y < 8; ++y) {
    dev = _mm_add_epi64(dev, _mm_sad_epu8(rows[y], meanTop));
    dev = _mm_add_epi64(dev, _mm_sad_epu8(rows[y + 8], meanBottom));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(dev) + _mm_cvtsi128_si32(_mm_srli_si128(dev, 8)));
}

// Residual of 8 samples a row, as 16-bit differences; the SAD from the same rows.
void Residual8x8(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                 int predStride) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    // Samples are widened before the subtraction because a difference spans -255 to 255 and does
    // not fit a byte.
    const __m128i c = _mm_unpacklo_epi8(Load8(cur + y * curStride), zero);
    const __m128i p = _mm_unpacklo_epi8(Load8(pred + y * predStride), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(res + 8 * y), _mm_sub_epi16(c, p));
  }
}

uint32_t Residual8x8Sad(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                        int predStride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sad = zero;
  for (int y = 0; y < 8; ++y) {
    const __m128i c8 = Load8(cur + y * curStride), p8 = Load8(pred + y * predStride);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(res + 8 * y),
                     _mm_sub_epi16(_mm_unpacklo_epi8(c8, zero), _mm_unpacklo_epi8(p8, zero)));
    // The SAD is taken from the bytes before widening. Their upper halves are zero, so the low
    // lane alone holds the result.
    sad = _mm_add_epi64(sad, _mm_sad_epu8(c8, p8));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sad));
}

uint64_t Quantize8x8(const int16_t* coef, int16_t* levels, int q, uint32_t reciprocal, bool intra,
                     int limit) {
  const __m128i zero = _mm_setzero_si128();
  // SSE2 has a signed greater-than but no greater-or-equal for these lanes, so the threshold is
  // lowered by one: q = 8, inter, gives 19, and a > 19 equals a >= 20.
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>((intra ? 2 * q : 2 * q + q / 2) - 1));
  const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(intra ? 0 : q / 2));
  // The scalar twin multiplies by the full 32-bit reciprocal, so the results agree as long as the
  // value fits in 16 bits.
  const __m128i recip = _mm_set1_epi16(static_cast<int16_t>(reciprocal));  // as unsigned 16 bits
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(limit));
  uint64_t mask = 0;
  for (int r = 0; r < 8; ++r) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * r));
    // Absolute value by maximum; the saturating subtraction turns -32768 into 32767 instead of
    // wrapping back to itself.
    const __m128i a = _mm_max_epi16(c, _mm_subs_epi16(zero, c));
    __m128i level = _mm_mulhi_epu16(_mm_subs_epu16(a, offset), recip);
    // The high half of the product stays below 32768, so the signed minimum against the limit is
    // valid.
    level = _mm_and_si128(_mm_min_epi16(level, top), _mm_cmpgt_epi16(a, below));
    const __m128i sign = _mm_cmplt_epi16(c, zero);
    // Conditional negation: sign is -1 in negative lanes, so a level of 5 becomes -6 by the xor
    // and -5 by the subtraction, while other lanes pass unchanged.
    level = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8 * r), level);
    // Packing reduces each 16-bit comparison to one byte and hence to one bit per coefficient. The
    // inverted bits of row r land at 8 * r, the raster order of the scalar mask.
    const int isZero = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(level, zero), zero)) & 0xFF;
    mask |= static_cast<uint64_t>(~isZero & 0xFF) << (8 * r);
  }
  return mask;
}

void Dequantize8x8(const int16_t* levels, int16_t* out, int q) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i twoQ = _mm_set1_epi16(static_cast<int16_t>(2 * q));
  const __m128i add = _mm_set1_epi16(static_cast<int16_t>((q & 1) ? q : q - 1));
  const __m128i lo = _mm_set1_epi16(-2048), hi = _mm_set1_epi16(2047);
  for (int r = 0; r < 8; ++r) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8 * r));
    const __m128i m = _mm_max_epi16(l, _mm_subs_epi16(zero, l));
    const __m128i pl = _mm_mullo_epi16(m, twoQ), ph = _mm_mulhi_epi16(m, twoQ);
    // The low and high product halves are joined into 32-bit values, and the pack saturates them
    // at 32767 as the scalar minimum does: level 2000 with q = 31 gives 124000, hence 32767. The
    // saturating add below keeps it there.
    __m128i mag = _mm_packs_epi32(_mm_unpacklo_epi16(pl, ph), _mm_unpackhi_epi16(pl, ph));
    mag = _mm_adds_epi16(mag, add);
    const __m128i sign = _mm_cmplt_epi16(l, zero);
    __m128i v = _mm_sub_epi16(_mm_xor_si128(mag, sign), sign);
    v = _mm_min_epi16(_mm_max_epi16(v, lo), hi);
    // A zero level holds add at this point and has to be cleared.
    v = _mm_andnot_si128(_mm_cmpeq_epi16(l, zero), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), v);
  }
}

void PredictBlock16x16(uint8_t* dst, const uint8_t* ref, int stride, int mode) {
  if (mode <= 0) return Predict16<0>(dst, ref, stride);
  if (mode == 1) return Predict16<1>(dst, ref, stride);
  if (mode == 2) return Predict16<2>(dst, ref, stride);
  Predict16<3>(dst, ref, stride);
}

void PredictBlock8x8(uint8_t* dst, const uint8_t* ref, int stride, int mode) {
  if (mode <= 0) return Predict8<0>(dst, ref, stride);
  if (mode == 1) return Predict8<1>(dst, ref, stride);
  if (mode == 2) return Predict8<2>(dst, ref, stride);
  Predict8<3>(dst, ref, stride);
}

}  // namespace m4venc::sse2
