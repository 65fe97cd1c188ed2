// AVX2 twins of the scale-1 inverse transforms: eight columns, then eight rows, per vector.
// They run in 32-bit lanes, so they take only blocks whose column sums of |coefficient x
// multiplier| stay small enough (2^11 accurate, 2^14 fast) that no intermediate can leave
// 32 bits; every other block goes to the scalar transform. Within that range both give
// identical samples.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "imaging/jpeg/internal/dct.h"
#include "platform/simd_transpose_avx2.h"

namespace jpeg {
namespace {

#define JPEG_AVX2 __attribute__((target("avx2")))

JPEG_AVX2 inline __m256i Mul(__m256i v, int c) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(c)); }
JPEG_AVX2 inline __m256i Descale(__m256i v, int n) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (n - 1))), n);
}

// The same butterfly as the scalar transform, on eight lanes.
JPEG_AVX2 inline void Llm(const __m256i in[8], __m256i out[8], int shift) {
  __m256i z2 = in[2], z3 = in[6];
  __m256i z1 = Mul(_mm256_add_epi32(z2, z3), 4433);
  __m256i t2 = _mm256_sub_epi32(z1, Mul(z3, 15137));
  __m256i t3 = _mm256_add_epi32(z1, Mul(z2, 6270));
  __m256i t0 = _mm256_slli_epi32(_mm256_add_epi32(in[0], in[4]), 13);
  __m256i t1 = _mm256_slli_epi32(_mm256_sub_epi32(in[0], in[4]), 13);
  __m256i t10 = _mm256_add_epi32(t0, t3), t13 = _mm256_sub_epi32(t0, t3);
  __m256i t11 = _mm256_add_epi32(t1, t2), t12 = _mm256_sub_epi32(t1, t2);
  t0 = in[7];
  t1 = in[5];
  t2 = in[3];
  t3 = in[1];
  z1 = _mm256_add_epi32(t0, t3);
  z2 = _mm256_add_epi32(t1, t2);
  z3 = _mm256_add_epi32(t0, t2);
  __m256i z4 = _mm256_add_epi32(t1, t3);
  __m256i z5 = Mul(_mm256_add_epi32(z3, z4), 9633);
  t0 = Mul(t0, 2446);
  t1 = Mul(t1, 16819);
  t2 = Mul(t2, 25172);
  t3 = Mul(t3, 12299);
  z1 = Mul(z1, -7373);
  z2 = Mul(z2, -20995);
  z3 = _mm256_add_epi32(Mul(z3, -16069), z5);
  z4 = _mm256_add_epi32(Mul(z4, -3196), z5);
  t0 = _mm256_add_epi32(t0, _mm256_add_epi32(z1, z3));
  t1 = _mm256_add_epi32(t1, _mm256_add_epi32(z2, z4));
  t2 = _mm256_add_epi32(t2, _mm256_add_epi32(z2, z3));
  t3 = _mm256_add_epi32(t3, _mm256_add_epi32(z1, z4));
  out[0] = Descale(_mm256_add_epi32(t10, t3), shift);
  out[7] = Descale(_mm256_sub_epi32(t10, t3), shift);
  out[1] = Descale(_mm256_add_epi32(t11, t2), shift);
  out[6] = Descale(_mm256_sub_epi32(t11, t2), shift);
  out[2] = Descale(_mm256_add_epi32(t12, t1), shift);
  out[5] = Descale(_mm256_sub_epi32(t12, t1), shift);
  out[3] = Descale(_mm256_add_epi32(t13, t0), shift);
  out[4] = Descale(_mm256_sub_epi32(t13, t0), shift);
}

JPEG_AVX2 inline void Transpose(__m256i r[8]) {
  __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]), a1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i a2 = _mm256_unpacklo_epi32(r[2], r[3]), a3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i a4 = _mm256_unpacklo_epi32(r[4], r[5]), a5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i a6 = _mm256_unpacklo_epi32(r[6], r[7]), a7 = _mm256_unpackhi_epi32(r[6], r[7]);
  __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  r[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  r[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  r[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  r[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  r[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  r[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  r[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  r[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// The AAN butterfly of the fast transform, 8-bit constants, arithmetic shifts as in scalar.
JPEG_AVX2 inline __m256i Mul8(__m256i v, int c) { return _mm256_srai_epi32(Mul(v, c), 8); }

JPEG_AVX2 inline void Aan(const __m256i in[8], __m256i out[8]) {
  __m256i t0 = in[0], t1 = in[2], t2 = in[4], t3 = in[6];
  __m256i t10 = _mm256_add_epi32(t0, t2), t11 = _mm256_sub_epi32(t0, t2);
  __m256i t13 = _mm256_add_epi32(t1, t3);
  __m256i t12 = _mm256_sub_epi32(Mul8(_mm256_sub_epi32(t1, t3), 362), t13);
  t0 = _mm256_add_epi32(t10, t13);
  t3 = _mm256_sub_epi32(t10, t13);
  t1 = _mm256_add_epi32(t11, t12);
  t2 = _mm256_sub_epi32(t11, t12);
  __m256i t4 = in[1], t5 = in[3], t6 = in[5], t7 = in[7];
  __m256i z13 = _mm256_add_epi32(t6, t5), z10 = _mm256_sub_epi32(t6, t5);
  __m256i z11 = _mm256_add_epi32(t4, t7), z12 = _mm256_sub_epi32(t4, t7);
  t7 = _mm256_add_epi32(z11, z13);
  t11 = Mul8(_mm256_sub_epi32(z11, z13), 362);
  __m256i z5 = Mul8(_mm256_add_epi32(z10, z12), 473);
  t10 = _mm256_sub_epi32(Mul8(z12, 277), z5);
  t12 = _mm256_add_epi32(Mul8(z10, -669), z5);
  t6 = _mm256_sub_epi32(t12, t7);
  t5 = _mm256_sub_epi32(t11, t6);
  t4 = _mm256_add_epi32(t10, t5);
  out[0] = _mm256_add_epi32(t0, t7);
  out[7] = _mm256_sub_epi32(t0, t7);
  out[1] = _mm256_add_epi32(t1, t6);
  out[6] = _mm256_sub_epi32(t1, t6);
  out[2] = _mm256_add_epi32(t2, t5);
  out[5] = _mm256_sub_epi32(t2, t5);
  out[4] = _mm256_add_epi32(t3, t4);
  out[3] = _mm256_sub_epi32(t3, t4);
}

// Loads and dequantises a block; false when a multiplier passes 15 bits or a value or column
// sum of magnitudes passes the limit.
JPEG_AVX2 inline bool Load(const int16_t* coef, const int32_t* mult, int limit_bits, __m256i x[8]) {
  __m256i m[8], a[8];
  __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    m[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mult + k * 8));
    any = _mm256_or_si256(any, m[k]);
  }
  // Multipliers of 15 bits keep the product itself below 2^30.
  if (!_mm256_testz_si256(any, _mm256_set1_epi32(~0x7FFF))) return false;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + k * 8)));
    x[k] = _mm256_mullo_epi32(c, m[k]);
    a[k] = _mm256_abs_epi32(x[k]);
  }
  // Each magnitude and the column sums against the limit; the magnitudes stay below 2^30, so
  // the sums of eight, checked only when every magnitude is small, cannot wrap.
  const __m256i big = _mm256_max_epu32(_mm256_max_epu32(_mm256_max_epu32(a[0], a[1]), _mm256_max_epu32(a[2], a[3])),
                                       _mm256_max_epu32(_mm256_max_epu32(a[4], a[5]), _mm256_max_epu32(a[6], a[7])));
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(a[0], a[1]), _mm256_add_epi32(a[2], a[3])),
                                       _mm256_add_epi32(_mm256_add_epi32(a[4], a[5]), _mm256_add_epi32(a[6], a[7])));
  const __m256i limit = _mm256_set1_epi32(1 << limit_bits);
  const __m256i over = _mm256_or_si256(_mm256_cmpgt_epi32(big, limit), _mm256_cmpgt_epi32(sum, limit));
  return _mm256_testz_si256(over, over);
}

// cols[x] lane y holds sample (x, y) less 128. Packing to bytes first leaves an 8x8 byte
// transpose, which two byte shuffles and two interleaves do. Adding 128 to the 16-bit values
// saturated from 32 bits, with saturation, then packing unsigned clamps as 0..255 would.
JPEG_AVX2 inline void StoreColumns(const __m256i cols[8], uint8_t* out, int pitch) {
  const __m256i centre = _mm256_set1_epi16(128);
  // Per 128-bit half: x0 y0-3, x1 y0-3 (low half), x0 y4-7, x1 y4-7 (high half), and so on.
  const __m256i p01 = _mm256_adds_epi16(_mm256_packs_epi32(cols[0], cols[1]), centre);
  const __m256i p23 = _mm256_adds_epi16(_mm256_packs_epi32(cols[2], cols[3]), centre);
  const __m256i p45 = _mm256_adds_epi16(_mm256_packs_epi32(cols[4], cols[5]), centre);
  const __m256i p67 = _mm256_adds_epi16(_mm256_packs_epi32(cols[6], cols[7]), centre);
  // Bytes 4x + y of each half (y counted within the half), then gathered by row: 4y + x.
  const __m256i by_row = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                          0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i left = _mm256_shuffle_epi8(_mm256_packus_epi16(p01, p23), by_row);
  const __m256i right = _mm256_shuffle_epi8(_mm256_packus_epi16(p45, p67), by_row);
  const __m256i r01 = _mm256_unpacklo_epi32(left, right);  // rows 0, 1 | rows 4, 5
  const __m256i r23 = _mm256_unpackhi_epi32(left, right);  // rows 2, 3 | rows 6, 7
  const __m128i halves[4] = {_mm256_castsi256_si128(r01), _mm256_castsi256_si128(r23),
                             _mm256_extracti128_si256(r01, 1), _mm256_extracti128_si256(r23, 1)};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * i) * pitch), halves[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (2 * i + 1) * pitch), _mm_unpackhi_epi64(halves[i], halves[i]));
  }
}

// sign(v) * floor((|v| + half) / d) in 16-bit lanes by the reciprocal and shift of QuantLanes.
JPEG_AVX2 inline __m256i Quantise16(__m256i v, __m256i half, __m256i mult, __m256i shift) {
  const __m256i a = _mm256_add_epi16(_mm256_abs_epi16(v), half);
  const __m256i t = _mm256_mulhi_epu16(_mm256_add_epi16(a, a), mult);
  const __m256i q = _mm256_blendv_epi8(_mm256_mulhi_epu16(t, shift), t,
                                       _mm256_cmpeq_epi16(shift, _mm256_setzero_si256()));
  return _mm256_sign_epi16(q, v);
}

JPEG_AVX2 inline __m256i Load16(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight rows of 32-bit coefficients quantised into natural order.
JPEG_AVX2 inline void QuantiseRows(const __m256i c[8], const QuantLanes& lanes, int16_t* out) {
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    // packs interleaves the 128-bit halves: rows 2k and 2k + 1 come out as 0-3, 0-3 | 4-7, 4-7.
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(c[2 * k], c[2 * k + 1]), 0xD8);
    const __m256i q = Quantise16(v, Load16(lanes.half + 16 * k), Load16(lanes.mult + 16 * k),
                                 Load16(lanes.shift + 16 * k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * k), q);
  }
}

// Two blocks side by side in 16-bit lanes: the low 128 bits carry one, the high the other, and
// every step works within 128-bit halves. The forward transform of 8-bit samples fits 16 bits
// throughout (outputs below 22300, sums inside the butterflies below 2^15), so it matches the
// 32-bit form exactly.

// floor(x * c / 256), exact while x << kPre fits 16 bits: the product is formed whole inside
// the high multiply, with c << (8 - kPre) below 2^15.
template <int kC, int kPre>
JPEG_AVX2 inline __m256i Mul8x16(__m256i x) {
  static_assert((kC << (8 - kPre)) < 32768, "constant must fit a signed 16-bit lane");
  const __m256i scaled = kPre ? _mm256_slli_epi16(x, kPre) : x;
  return _mm256_mulhi_epi16(scaled, _mm256_set1_epi16(static_cast<int16_t>(kC << (8 - kPre))));
}

// Lane arithmetic for the forward butterfly: 32-bit lanes, or 16-bit lanes where the products
// are formed by Mul8x16 (the pre-shifts keep every operand within 16 bits: 181 takes sums up to
// 13600, 139 and 334 values up to 6800).
struct Lanes32 {
  JPEG_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  JPEG_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  template <int kC, int kPre>
  JPEG_AVX2 static __m256i Mul8(__m256i x) { return jpeg::Mul8(x, kC); }
};
struct Lanes16 {
  JPEG_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  JPEG_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  template <int kC, int kPre>
  JPEG_AVX2 static __m256i Mul8(__m256i x) { return Mul8x16<kC, kPre>(x); }
};

// The forward AAN butterfly, 8-bit constants.
template <typename L>
JPEG_AVX2 inline void AanForward(const __m256i in[8], __m256i out[8]) {
  __m256i t0 = L::Add(in[0], in[7]), t7 = L::Sub(in[0], in[7]);
  __m256i t1 = L::Add(in[1], in[6]), t6 = L::Sub(in[1], in[6]);
  __m256i t2 = L::Add(in[2], in[5]), t5 = L::Sub(in[2], in[5]);
  __m256i t3 = L::Add(in[3], in[4]), t4 = L::Sub(in[3], in[4]);
  __m256i t10 = L::Add(t0, t3), t13 = L::Sub(t0, t3);
  __m256i t11 = L::Add(t1, t2), t12 = L::Sub(t1, t2);
  out[0] = L::Add(t10, t11);
  out[4] = L::Sub(t10, t11);
  __m256i z1 = L::template Mul8<181, 1>(L::Add(t12, t13));
  out[2] = L::Add(t13, z1);
  out[6] = L::Sub(t13, z1);
  t10 = L::Add(t4, t5);
  t11 = L::Add(t5, t6);
  t12 = L::Add(t6, t7);
  __m256i z5 = L::template Mul8<98, 0>(L::Sub(t10, t12));
  __m256i z2 = L::Add(L::template Mul8<139, 1>(t10), z5);
  __m256i z4 = L::Add(L::template Mul8<334, 2>(t12), z5);
  __m256i z3 = L::template Mul8<181, 1>(t11);
  __m256i z11 = L::Add(t7, z3), z13 = L::Sub(t7, z3);
  out[5] = L::Add(z13, z2);
  out[3] = L::Sub(z13, z2);
  out[1] = L::Add(z11, z4);
  out[7] = L::Sub(z11, z4);
}

// The forward transform of a block into registers: c[v] lane u holds coefficient (u, v).
JPEG_AVX2 inline void ForwardRows(const uint8_t* samples, int pitch, __m256i c[8]) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y)
    v[y] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + y * pitch)));
  Transpose(v);  // v[x] lane y: the row pass runs in lanes, one row each
  __m256i r[8];
  AanForward<Lanes32>(v, r);
  r[0] = _mm256_sub_epi32(r[0], _mm256_set1_epi32(8 * 128));
  Transpose(r);  // r[y] lane u: the column pass runs in lanes, one frequency each
  AanForward<Lanes32>(r, c);
}

// Row v of two tables, one per 128-bit half.
JPEG_AVX2 inline __m256i RowPair(const uint16_t* a, const uint16_t* b, int v) {
  return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * v)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * v)));
}

}  // namespace

JPEG_AVX2 void ForwardDctFastAvx2(const uint8_t* samples, int pitch, int32_t out[64]) {
  __m256i c[8];
  ForwardRows(samples, pitch, c);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 8), c[k]);
}

JPEG_AVX2 void QuantiseAvx2(const int32_t* dct, const QuantLanes& lanes, int16_t* out) {
  __m256i c[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) c[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dct + k * 8));
  QuantiseRows(c, lanes, out);
}

JPEG_AVX2 void ForwardDctQuantiseAvx2(const uint8_t* samples, int pitch, const QuantLanes& lanes, int16_t* out) {
  __m256i c[8];
  ForwardRows(samples, pitch, c);
  QuantiseRows(c, lanes, out);
}

JPEG_AVX2 void ForwardDctQuantisePairAvx2(const uint8_t* samples_a, int pitch_a, const QuantLanes& lanes_a,
                                          int16_t* out_a, uint64_t* nonzero_a, const uint8_t* samples_b,
                                          int pitch_b, const QuantLanes& lanes_b, int16_t* out_b,
                                          uint64_t* nonzero_b) {
  __m256i v[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples_a + y * pitch_a));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples_b + y * pitch_b));
    v[y] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(a, b));
  }
  TransposeEpi16x8Halves(v);  // v[x] lane y: the row pass runs in lanes, one row each
  __m256i r[8];
  AanForward<Lanes16>(v, r);
  r[0] = _mm256_sub_epi16(r[0], _mm256_set1_epi16(8 * 128));
  TransposeEpi16x8Halves(r);  // r[y] lane u: the column pass runs in lanes, one frequency each
  __m256i c[8];
  AanForward<Lanes16>(r, c);  // c[v] lane u: row v of both blocks
  uint64_t zero_a = 0, zero_b = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2) {
    __m256i q[2];
    for (int i = 0; i < 2; ++i) {
      q[i] = Quantise16(c[k + i], RowPair(lanes_a.half, lanes_b.half, k + i),
                        RowPair(lanes_a.mult, lanes_b.mult, k + i), RowPair(lanes_a.shift, lanes_b.shift, k + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_a + 8 * (k + i)), _mm256_castsi256_si128(q[i]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out_b + 8 * (k + i)), _mm256_extracti128_si256(q[i], 1));
    }
    // Zero flags as bytes: rows k and k + 1 of one block per 128-bit half, a bit each.
    const __m256i zero = _mm256_setzero_si256();
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(q[0], zero), _mm256_cmpeq_epi16(q[1], zero))));
    zero_a |= uint64_t(bits & 0xFFFF) << (8 * k);
    zero_b |= uint64_t(bits >> 16) << (8 * k);
  }
  *nonzero_a = ~zero_a;
  *nonzero_b = ~zero_b;
}

// Eight rows of one sample, clamped to 0..255.
inline void FillBlock(uint8_t* out, int pitch, int64_t v) {
  const uint64_t row = 0x0101010101010101ull * uint64_t(v < 0 ? 0 : v > 255 ? 255 : v);
  for (int y = 0; y < 8; ++y) std::memcpy(out + y * pitch, &row, 8);
}

// True when every coefficient but the DC is zero.
JPEG_AVX2 inline bool OnlyDc(const int16_t* coef) {
  const __m256i* p = reinterpret_cast<const __m256i*>(coef);
  const __m256i first = _mm256_and_si256(
      _mm256_loadu_si256(p), _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i all = _mm256_or_si256(_mm256_or_si256(first, _mm256_loadu_si256(p + 1)),
                                      _mm256_or_si256(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3)));
  return _mm256_testz_si256(all, all);
}

JPEG_AVX2 bool InverseDctFastAvx2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch) {
  if (OnlyDc(coef)) {
    // Both passes carry the lone DC term through unchanged: one sample fills the block, the
    // scalar transform's sample to the bit, for any multiplier.
    FillBlock(out, pitch, ((int64_t(coef[0]) * mult[0]) >> 5) + 128);
    return true;
  }
  __m256i x[8];
  if (!Load(coef, mult, 14, x)) return false;
  __m256i ws[8];
  Aan(x, ws);
  Transpose(ws);
  __m256i cols[8];
  Aan(ws, cols);  // cols[x] lane y = sample (x, y)
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) cols[k] = _mm256_srai_epi32(cols[k], 5);
  StoreColumns(cols, out, pitch);
  return true;
}

namespace {

// The fast inverse transform of two blocks in 16-bit lanes, one block per 128-bit half.
//
// Additions, subtractions and doublings wrap modulo 2^16 alike in both forms, so a lane holds
// the true value's residue throughout, and the true value itself wherever that fits 16 bits.
// Only the high multiplies, the final shift and the final pack need true values: the operands
// of the multiplies, and the outputs of both passes. Tracking each value as a linear form in
// the pass's eight inputs plus the error of its truncations, the multiplies' operands have
// every input weight at most 1, and the outputs at most 5.0274 with errors below 5 (the AAN
// weights reach 1.0 + 2.613 + 1.414 along the odd part). So when the sum of the magnitudes of
// a pass's eight inputs stays within kPairLimit = 6516, every operand stays within it too and
// every output within 5.0274 * 6516 + 5 < 32767. The first pass's inputs are checked per column
// (each dequantised coefficient against the limit, through its multiplier's largest admitted
// coefficient, so that the 16-bit product is exact), the second's per row before it runs.

// floor(v * c / 256) for the AAN constants: the whole multiples of v by additions, the rest,
// below 128 in magnitude, by a high multiply, exact for any 16-bit v.
template <int kRest>
JPEG_AVX2 inline __m256i Frac8(__m256i v) {
  static_assert(kRest > -128 && kRest < 128, "the remainder must fit the multiplier");
  return _mm256_mulhi_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(kRest * 256)));
}
JPEG_AVX2 inline __m256i Times362(__m256i v) { return _mm256_add_epi16(v, Frac8<106>(v)); }
JPEG_AVX2 inline __m256i Times473(__m256i v) { return _mm256_add_epi16(_mm256_add_epi16(v, v), Frac8<-39>(v)); }
JPEG_AVX2 inline __m256i Times277(__m256i v) { return _mm256_add_epi16(v, Frac8<21>(v)); }
JPEG_AVX2 inline __m256i TimesMinus669(__m256i v) {
  return _mm256_sub_epi16(Frac8<99>(v), _mm256_add_epi16(_mm256_add_epi16(v, v), v));
}

// The inverse AAN butterfly of the scalar transform, step for step.
JPEG_AVX2 inline void Aan16(const __m256i in[8], __m256i out[8]) {
  __m256i t0 = in[0], t1 = in[2], t2 = in[4], t3 = in[6];
  __m256i t10 = _mm256_add_epi16(t0, t2), t11 = _mm256_sub_epi16(t0, t2);
  __m256i t13 = _mm256_add_epi16(t1, t3);
  __m256i t12 = _mm256_sub_epi16(Times362(_mm256_sub_epi16(t1, t3)), t13);
  t0 = _mm256_add_epi16(t10, t13);
  t3 = _mm256_sub_epi16(t10, t13);
  t1 = _mm256_add_epi16(t11, t12);
  t2 = _mm256_sub_epi16(t11, t12);
  __m256i t4 = in[1], t5 = in[3], t6 = in[5], t7 = in[7];
  __m256i z13 = _mm256_add_epi16(t6, t5), z10 = _mm256_sub_epi16(t6, t5);
  __m256i z11 = _mm256_add_epi16(t4, t7), z12 = _mm256_sub_epi16(t4, t7);
  t7 = _mm256_add_epi16(z11, z13);
  t11 = Times362(_mm256_sub_epi16(z11, z13));
  __m256i z5 = Times473(_mm256_add_epi16(z10, z12));
  t10 = _mm256_sub_epi16(Times277(z12), z5);
  t12 = _mm256_add_epi16(TimesMinus669(z10), z5);
  t6 = _mm256_sub_epi16(t12, t7);
  t5 = _mm256_sub_epi16(t11, t6);
  t4 = _mm256_add_epi16(t10, t5);
  out[0] = _mm256_add_epi16(t0, t7);
  out[7] = _mm256_sub_epi16(t0, t7);
  out[1] = _mm256_add_epi16(t1, t6);
  out[6] = _mm256_sub_epi16(t1, t6);
  out[2] = _mm256_add_epi16(t2, t5);
  out[5] = _mm256_sub_epi16(t2, t5);
  out[4] = _mm256_add_epi16(t3, t4);
  out[3] = _mm256_sub_epi16(t3, t4);
}

// Non-zero in some lane when a sum of magnitudes (saturating) passes kPairLimit.
JPEG_AVX2 inline __m256i OverLimit(const __m256i v[8]) {
  __m256i sum = _mm256_abs_epi16(v[0]);
#pragma GCC unroll 7
  for (int k = 1; k < 8; ++k) sum = _mm256_adds_epu16(sum, _mm256_abs_epi16(v[k]));
  return _mm256_subs_epu16(sum, _mm256_set1_epi16(kPairLimit));
}

JPEG_AVX2 inline void StoreRows8(const __m128i rows, uint8_t* first, uint8_t* second) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(first), rows);
  _mm_storeh_pd(reinterpret_cast<double*>(second), _mm_castsi128_pd(rows));
}

}  // namespace

JPEG_AVX2 bool InverseDctFastPairAvx2(const int16_t* coef_a, const int16_t* coef_b, const PairLanes& lanes,
                                      uint8_t* out_a, int pitch_a, uint8_t* out_b, int pitch_b) {
  __m256i c[8];
  __m256i ac = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v) {
    c[v] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coef_a + 8 * v))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef_b + 8 * v)), 1);
    ac = _mm256_or_si256(ac, v ? c[v] : _mm256_blend_epi16(c[v], _mm256_setzero_si256(), 1));
  }
  if (_mm256_testz_si256(ac, ac)) {
    // Two flat blocks: both passes carry the DC through unchanged, for any multiplier.
    FillBlock(out_a, pitch_a, ((int64_t(coef_a[0]) * lanes.dc_mult[0]) >> 5) + 128);
    FillBlock(out_b, pitch_b, ((int64_t(coef_b[0]) * lanes.dc_mult[1]) >> 5) + 128);
    return true;
  }
  // x[v] lane u: coefficient (u, v) dequantised, block a in the low half.
  __m256i x[8];
  __m256i over = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v) {
    over = _mm256_or_si256(over, _mm256_subs_epu16(_mm256_abs_epi16(c[v]), Load16(lanes.limit + 16 * v)));
    x[v] = _mm256_mullo_epi16(c[v], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.mult + 16 * v)));
  }
  over = _mm256_or_si256(over, OverLimit(x));  // column sums
  if (!_mm256_testz_si256(over, over)) return false;
  __m256i ws[8];
  Aan16(x, ws);  // ws[y] lane u
  TransposeEpi16x8Halves(ws);  // ws[u] lane y
  over = OverLimit(ws);  // row sums
  if (!_mm256_testz_si256(over, over)) return false;
  __m256i s[8];
  Aan16(ws, s);  // s[x] lane y: sample (x, y) less 128, times 32
  const __m256i centre = _mm256_set1_epi16(128);
  __m256i p[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    p[i] = _mm256_packus_epi16(_mm256_add_epi16(_mm256_srai_epi16(s[2 * i], 5), centre),
                               _mm256_add_epi16(_mm256_srai_epi16(s[2 * i + 1], 5), centre));
  // p[i] per half: column 2i's eight rows, then column 2i + 1's. Interleaving bytes twice
  // gathers columns 0-3 (and 4-7) of each row into four bytes, then 32-bit interleaves pair
  // the halves of each row.
  const __m256i c02 = _mm256_unpacklo_epi8(p[0], p[1]), c13 = _mm256_unpackhi_epi8(p[0], p[1]);
  const __m256i c46 = _mm256_unpacklo_epi8(p[2], p[3]), c57 = _mm256_unpackhi_epi8(p[2], p[3]);
  const __m256i left_top = _mm256_unpacklo_epi8(c02, c13), left_bottom = _mm256_unpackhi_epi8(c02, c13);
  const __m256i right_top = _mm256_unpacklo_epi8(c46, c57), right_bottom = _mm256_unpackhi_epi8(c46, c57);
  const __m256i rows[4] = {_mm256_unpacklo_epi32(left_top, right_top), _mm256_unpackhi_epi32(left_top, right_top),
                           _mm256_unpacklo_epi32(left_bottom, right_bottom),
                           _mm256_unpackhi_epi32(left_bottom, right_bottom)};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    StoreRows8(_mm256_castsi256_si128(rows[i]), out_a + (2 * i) * pitch_a, out_a + (2 * i + 1) * pitch_a);
    StoreRows8(_mm256_extracti128_si256(rows[i], 1), out_b + (2 * i) * pitch_b, out_b + (2 * i + 1) * pitch_b);
  }
  return true;
}

JPEG_AVX2 bool InverseDctAccurateAvx2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch) {
  if (OnlyDc(coef)) {
    // The first pass gives the DC with its two fraction bits in every row; the second scales
    // it up by the constants' 13 bits and rounds off 18, as both passes of the scalar do.
    const int64_t v = ((int64_t(coef[0]) * mult[0] * 4 * 8192 + (int64_t(1) << 17)) >> 18) + 128;
    FillBlock(out, pitch, v);
    return true;
  }
  __m256i x[8];
  if (!Load(coef, mult, 11, x)) return false;
  __m256i ws[8];
  Llm(x, ws, 13 - 2);
  Transpose(ws);
  __m256i cols[8];
  Llm(ws, cols, 13 + 2 + 3);  // cols[x] lane y = sample (x, y)
  StoreColumns(cols, out, pitch);
  return true;
}

bool SimdAllowed() {
  static const bool allowed = !std::getenv("CLIPSMITH_NO_SIMD");
  return allowed;
}

bool CpuHasAvx2() {
  static const bool has = SimdAllowed() && __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace jpeg
