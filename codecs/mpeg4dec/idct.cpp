// Row-column fast inverse DCT: a row pass with per-row-pair scaled cosine tables (12-bit
// rounding shift, results saturated to 16 bits) and a column pass of tangent/cosine
// butterflies (5-bit shift). The scalar core and the AVX2 core give identical results;
// products wrap in 32 bits on both, so even absurd input stays defined.
#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4dec/internal/blocks.h"

namespace m4vdec {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Row tables: w[pair][k][n], the weight of coefficient k in output n, for the row pairs
// (0,4), (1,7), (2,6), (3,5). Scale of a pair: 16384 x sqrt(2) x cos(r pi / 16) (1 for r 0, 4).
struct RowTables {
  alignas(32) int32_t w[4][8][8];
};

RowTables makeRowTables() {
  RowTables t{};
  for (int pair = 0; pair < 4; ++pair) {
    double scale = pair == 0 ? 1.0 : std::sqrt(2.0) * std::cos(pair * kPi / 16);
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) {
        double ck = k == 0 ? 1.0 : std::sqrt(2.0);
        t.w[pair][k][n] = static_cast<int32_t>(std::lround(16384 * scale * ck * std::cos((2 * n + 1) * k * kPi / 16)));
      }
  }
  return t;
}

const RowTables& rowTables() {
  static const RowTables t = makeRowTables();
  return t;
}

constexpr int kPairOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kTan1 = 13036;     // tan(pi/16) x 65536
constexpr int32_t kTan2 = 27146;     // tan(pi/8) x 65536
constexpr int32_t kTan3m1 = -21746;  // (tan(3pi/16) - 1) x 65536
constexpr int32_t kCos4 = 23170;     // cos(pi/4) x 32768

inline int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mulTan(int32_t x, int32_t c) { return wrapAdd(wrapMul(x, c), 32768) >> 16; }
inline int32_t mulCos4(int32_t x) { return wrapAdd(wrapMul(x, kCos4), 16384) >> 15; }
// Final shift by 5 with the rounder 16, ties to even: rounding every tie up would bias
// the output by about +1/64 and break the mean-error limit of the accuracy procedure.
inline int32_t descale(int32_t v) { return wrapAdd(v, 15 + ((v >> 5) & 1)) >> 5; }
inline int16_t saturate16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

void coreScalar(const int16_t* coefs, int rows, int32_t out[64]) {
  const RowTables& t = rowTables();
  int16_t tmp[64] = {};
  for (int r = 0; r < rows; ++r) {
    const int16_t* x = coefs + r * 8;
    const auto& w = t.w[kPairOfRow[r]];
    for (int n = 0; n < 8; ++n) {
      int32_t sum = 2048;
      for (int k = 0; k < 8; ++k) sum = wrapAdd(sum, wrapMul(x[k], w[k][n]));
      tmp[r * 8 + n] = saturate16(sum >> 12);
    }
  }
  for (int c = 0; c < 8; ++c) {
    int32_t x0 = tmp[c], x1 = tmp[8 + c], x2 = tmp[16 + c], x3 = tmp[24 + c];
    int32_t x4 = tmp[32 + c], x5 = tmp[40 + c], x6 = tmp[48 + c], x7 = tmp[56 + c];
    int32_t tp17 = x1 + mulTan(x7, kTan1);
    int32_t tm17 = mulTan(x1, kTan1) - x7;
    int32_t tp35 = x3 + x5 + mulTan(x5, kTan3m1);
    int32_t tm35 = x3 + mulTan(x3, kTan3m1) - x5;
    int32_t b0 = tp17 + tp35, b3 = tm17 - tm35;
    int32_t t1 = tp17 - tp35, t2 = tm17 + tm35;
    int32_t b1 = mulCos4(t1 + t2), b2 = mulCos4(t1 - t2);
    int32_t tp26 = x2 + mulTan(x6, kTan2);
    int32_t tm26 = mulTan(x2, kTan2) - x6;
    int32_t tp04 = x0 + x4, tm04 = x0 - x4;
    int32_t a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
    out[0 * 8 + c] = descale(wrapAdd(a0, b0));
    out[7 * 8 + c] = descale(wrapSub(a0, b0));
    out[1 * 8 + c] = descale(wrapAdd(a1, b1));
    out[6 * 8 + c] = descale(wrapSub(a1, b1));
    out[2 * 8 + c] = descale(wrapAdd(a2, b2));
    out[5 * 8 + c] = descale(wrapSub(a2, b2));
    out[3 * 8 + c] = descale(wrapAdd(a3, b3));
    out[4 * 8 + c] = descale(wrapSub(a3, b3));
  }
}

#define M4V_AVX2 __attribute__((target("avx2")))

// Row weights for the multiply-add form: for each row pair and k = 0, 2, 4, 6, the 16-bit
// weights of coefficients k and k + 1 interleaved per output (every weight fits 16 bits).
struct PairedRowTables {
  alignas(32) int16_t w[4][4][16];
};

PairedRowTables makePairedRowTables() {
  const RowTables& t = rowTables();
  PairedRowTables p{};
  for (int pair = 0; pair < 4; ++pair)
    for (int k = 0; k < 8; k += 2)
      for (int n = 0; n < 8; ++n) {
        p.w[pair][k / 2][2 * n] = static_cast<int16_t>(t.w[pair][k][n]);
        p.w[pair][k / 2][2 * n + 1] = static_cast<int16_t>(t.w[pair][k + 1][n]);
      }
  return p;
}

// Built on first use, so that a program that decodes no picture does not pay for the cosines
// as it starts.
const PairedRowTables& pairedRows() {
  static const PairedRowTables p = makePairedRowTables();
  return p;
}

// Inputs here are 16-bit values in 32-bit lanes, so one multiply-add against the constant in
// the low halves gives the exact product.
M4V_AVX2 inline __m256i mulTanV(__m256i v, int32_t c) {
  const __m256i k = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(c)));
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(v, k), _mm256_set1_epi32(32768)), 16);
}
M4V_AVX2 inline __m256i mulCos4V(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(kCos4)), _mm256_set1_epi32(16384)),
                           15);
}
M4V_AVX2 inline __m256i descaleV(__m256i v) {
  __m256i odd = _mm256_and_si256(_mm256_srai_epi32(v, 5), _mm256_set1_epi32(1));
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_add_epi32(_mm256_set1_epi32(15), odd)), 5);
}

// One row: four multiply-adds of coefficient pairs against the paired weights (the sums
// wrap in 32 bits exactly as the scalar products and additions do), saturated to 16 bits.
M4V_AVX2 inline __m256i pairTerm(__m256i pair, const int16_t* w) {
  return _mm256_madd_epi16(pair, _mm256_load_si256(reinterpret_cast<const __m256i*>(w)));
}
M4V_AVX2 inline __m256i rowPass(const PairedRowTables& p, const int16_t* x, int row) {
  const auto& w = p.w[kPairOfRow[row]];
  const __m256i xx = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
  __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(2048), pairTerm(_mm256_shuffle_epi32(xx, 0x00), w[0]));
  sum = _mm256_add_epi32(sum, pairTerm(_mm256_shuffle_epi32(xx, 0x55), w[1]));
  sum = _mm256_add_epi32(sum, pairTerm(_mm256_shuffle_epi32(xx, 0xAA), w[2]));
  sum = _mm256_add_epi32(sum, pairTerm(_mm256_shuffle_epi32(xx, 0xFF), w[3]));
  sum = _mm256_srai_epi32(sum, 12);
  return _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(32767)), _mm256_set1_epi32(-32768));
}

// Both passes over the first kRows rows (the others taken as zero); out[n] is output row n.
template <int kRows>
M4V_AVX2 __attribute__((always_inline)) inline void coreAvx2Rows(const int16_t* coefs, __m256i out[8]) {
  // Spelled out rather than looped: the compiler then keeps the rows in registers.
  const __m256i zero = _mm256_setzero_si256();
  const PairedRowTables& p = pairedRows();
  const __m256i x[8] = {rowPass(p, coefs, 0),
                        rowPass(p, coefs + 8, 1),
                        rowPass(p, coefs + 16, 2),
                        rowPass(p, coefs + 24, 3),
                        kRows > 4 ? rowPass(p, coefs + 32, 4) : zero,
                        kRows > 4 ? rowPass(p, coefs + 40, 5) : zero,
                        kRows > 4 ? rowPass(p, coefs + 48, 6) : zero,
                        kRows > 4 ? rowPass(p, coefs + 56, 7) : zero};
  __m256i tp17 = _mm256_add_epi32(x[1], mulTanV(x[7], kTan1));
  __m256i tm17 = _mm256_sub_epi32(mulTanV(x[1], kTan1), x[7]);
  __m256i tp35 = _mm256_add_epi32(_mm256_add_epi32(x[3], x[5]), mulTanV(x[5], kTan3m1));
  __m256i tm35 = _mm256_sub_epi32(_mm256_add_epi32(x[3], mulTanV(x[3], kTan3m1)), x[5]);
  __m256i b0 = _mm256_add_epi32(tp17, tp35), b3 = _mm256_sub_epi32(tm17, tm35);
  __m256i t1 = _mm256_sub_epi32(tp17, tp35), t2 = _mm256_add_epi32(tm17, tm35);
  __m256i b1 = mulCos4V(_mm256_add_epi32(t1, t2)), b2 = mulCos4V(_mm256_sub_epi32(t1, t2));
  __m256i tp26 = _mm256_add_epi32(x[2], mulTanV(x[6], kTan2));
  __m256i tm26 = _mm256_sub_epi32(mulTanV(x[2], kTan2), x[6]);
  __m256i tp04 = _mm256_add_epi32(x[0], x[4]), tm04 = _mm256_sub_epi32(x[0], x[4]);
  __m256i a0 = _mm256_add_epi32(tp04, tp26), a3 = _mm256_sub_epi32(tp04, tp26);
  __m256i a1 = _mm256_add_epi32(tm04, tm26), a2 = _mm256_sub_epi32(tm04, tm26);
  out[0] = descaleV(_mm256_add_epi32(a0, b0));
  out[7] = descaleV(_mm256_sub_epi32(a0, b0));
  out[1] = descaleV(_mm256_add_epi32(a1, b1));
  out[6] = descaleV(_mm256_sub_epi32(a1, b1));
  out[2] = descaleV(_mm256_add_epi32(a2, b2));
  out[5] = descaleV(_mm256_sub_epi32(a2, b2));
  out[3] = descaleV(_mm256_add_epi32(a3, b3));
  out[4] = descaleV(_mm256_sub_epi32(a3, b3));
}

M4V_AVX2 void coreAvx2(const int16_t* coefs, int rows, int32_t out[64]) {
  __m256i y[8];
  if (rows <= 4) coreAvx2Rows<4>(coefs, y);
  else coreAvx2Rows<8>(coefs, y);
  for (int n = 0; n < 8; ++n) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n * 8), y[n]);
}

// The whole kernel in registers: transform, saturate to 16 bits, add the prediction, clip.
template <bool kAdd, int kRows>
M4V_AVX2 void transformAvx2(int16_t* coefs, uint8_t* dst, int stride) {
  __m256i y[8];
  coreAvx2Rows<kRows>(coefs, y);
  for (int n = 0; n < 8; n += 2) {
    uint8_t* p = dst + n * stride;
    __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[n], y[n + 1]), 0xD8);
    if constexpr (kAdd) {
      const __m128i pred = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
      v = _mm256_adds_epi16(v, _mm256_cvtepu8_epi16(pred));
    }
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    _mm_storeh_pd(reinterpret_cast<double*>(p + stride), _mm_castsi128_pd(bytes));
  }
}

inline uint8_t clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int dcValue(int dc) { return dc >= 0 ? (dc + 4) >> 3 : -((4 - dc) >> 3); }

// Writes or adds the transform output with clipping. Saturating to 16 bits first does not
// change any clipped result, since a prediction is at most 255.
template <bool kAdd, int kRows>
void transformScalar(int16_t* coefs, uint8_t* dst, int stride) {
  alignas(32) int32_t y[64];
  coreScalar(coefs, kRows, y);
  const __m128i zero = _mm_setzero_si128();
  for (int n = 0; n < 8; ++n) {
    uint8_t* p = dst + n * stride;
    __m128i v = _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(y + n * 8)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(y + n * 8 + 4)));
    if constexpr (kAdd)
      v = _mm_adds_epi16(v, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, zero));
  }
}

using TransformFn = void (*)(int16_t*, uint8_t*, int);

bool useAvx2() { return !std::getenv("CLIPSMITH_NO_SIMD") && __builtin_cpu_supports("avx2"); }

template <bool kAdd, int kRows>
TransformFn pickTransform() {
  return useAvx2() ? transformAvx2<kAdd, kRows> : transformScalar<kAdd, kRows>;
}

const TransformFn kPut = pickTransform<false, 8>();
const TransformFn kAdd8 = pickTransform<true, 8>();
const TransformFn kAdd4 = pickTransform<true, 4>();

}  // namespace

void idctCore(const int16_t* coefs, int rows, int32_t out[64], bool simd) {
  (simd ? coreAvx2 : coreScalar)(coefs, rows, out);
}
bool idctHasSimd() { return __builtin_cpu_supports("avx2"); }

void idctReference(const int16_t* coefs, int16_t* out) {
  int32_t y[64];
  coreScalar(coefs, 8, y);
  for (int i = 0; i < 64; ++i) out[i] = saturate16(y[i]);
}

void idctPut(int16_t* coefs, uint8_t* dst, int stride) { kPut(coefs, dst, stride); }
void idctAdd(int16_t* coefs, uint8_t* dst, int stride) { kAdd8(coefs, dst, stride); }
void idctAdd4x4(int16_t* coefs, uint8_t* dst, int stride) { kAdd4(coefs, dst, stride); }

void idctPutDc(int16_t* coefs, uint8_t* dst, int stride) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(clip8(dcValue(coefs[0]))));
  for (int n = 0; n < 8; ++n) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n * stride), v);
}

// clip8(p + v) by saturating byte arithmetic: adding (or subtracting) |v| capped at 255
// clips exactly as the wide sum would.
void idctAddDc(int16_t* coefs, uint8_t* dst, int stride) {
  const int v = dcValue(coefs[0]);
  const int magnitude = v < 0 ? (v < -255 ? 255 : -v) : (v > 255 ? 255 : v);
  const __m128i m = _mm_set1_epi8(static_cast<char>(magnitude));
  for (int n = 0; n < 8; ++n) {
    __m128i* p = reinterpret_cast<__m128i*>(dst + n * stride);
    const __m128i pred = _mm_loadl_epi64(p);
    _mm_storel_epi64(p, v < 0 ? _mm_subs_epu8(pred, m) : _mm_adds_epu8(pred, m));
  }
}

}  // namespace m4vdec
