// Motion-compensated interpolation, vector forms (AVX2 processors). One row of a block at a
// time in 16-bit lanes (16 samples in a 256-bit vector, 8 or 4 in a 128-bit one); the centre
// sample is summed in 32 bits from 16-bit horizontal sums; averages are pavgb, which rounds
// exactly as (a + b + 1) >> 1.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "codecs/h264/internal/kernels.h"

#define H264_AVX2 __attribute__((target("avx2")))

namespace h264 {

namespace {

// Row access by block width: samples widened to 16 bits, and results narrowed back to bytes.
template <int W>
struct Row;

template <>
struct Row<16> {
  typedef __m256i V;
  H264_AVX2 static V Load(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  H264_AVX2 static __m128i Bytes(V v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }
  H264_AVX2 static __m128i LoadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  H264_AVX2 static void StoreBytes(uint8_t* p, __m128i b) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b); }
  H264_AVX2 static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  H264_AVX2 static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  template <int N>
  H264_AVX2 static V Shl(V a) { return _mm256_slli_epi16(a, N); }
  template <int N>
  H264_AVX2 static V Sar(V a) { return _mm256_srai_epi16(a, N); }
  H264_AVX2 static V Set(int16_t v) { return _mm256_set1_epi16(v); }
  H264_AVX2 static V LoadWords(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  H264_AVX2 static void StoreWords(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  // ((a0 + a5) - 5 (a1 + a4) + 20 (a2 + a3) + 512) >> 10 in 32 bits, back to 16 with saturation.
  H264_AVX2 static V Centre(V a0, V a1, V a2, V a3, V a4, V a5) {
    const __m256i one = _mm256_set1_epi16(1), minus5 = _mm256_set1_epi16(-5), twenty = _mm256_set1_epi16(20);
    const __m256i round = _mm256_set1_epi32(512);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, a5), one);
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, a4), minus5));
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a2, a3), twenty));
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, a5), one);
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, a4), minus5));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a2, a3), twenty));
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 10),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10));
  }
};

// Widths 8 and 4 in 128-bit vectors (width 4 uses the low half).
template <int W>
struct Row {
  typedef __m128i V;
  H264_AVX2 static __m128i LoadBytes(const uint8_t* p) {
    if (W == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  }
  H264_AVX2 static void StoreBytes(uint8_t* p, __m128i b) {
    if (W == 8) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), b);
    } else {
      const int32_t v = _mm_cvtsi128_si32(b);
      std::memcpy(p, &v, 4);
    }
  }
  H264_AVX2 static V Load(const uint8_t* p) { return _mm_cvtepu8_epi16(LoadBytes(p)); }
  H264_AVX2 static __m128i Bytes(V v) { return _mm_packus_epi16(v, v); }
  H264_AVX2 static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  H264_AVX2 static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  template <int N>
  H264_AVX2 static V Shl(V a) { return _mm_slli_epi16(a, N); }
  template <int N>
  H264_AVX2 static V Sar(V a) { return _mm_srai_epi16(a, N); }
  H264_AVX2 static V Set(int16_t v) { return _mm_set1_epi16(v); }
  H264_AVX2 static V LoadWords(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  H264_AVX2 static void StoreWords(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  H264_AVX2 static V Centre(V a0, V a1, V a2, V a3, V a4, V a5) {
    const __m128i one = _mm_set1_epi16(1), minus5 = _mm_set1_epi16(-5), twenty = _mm_set1_epi16(20);
    const __m128i round = _mm_set1_epi32(512);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a0, a5), one);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a1, a4), minus5));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a2, a3), twenty));
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a0, a5), one);
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a1, a4), minus5));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a2, a3), twenty));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 10), _mm_srai_epi32(_mm_add_epi32(hi, round), 10));
  }
};

// The unrounded six-tap sum of six rows or columns of samples.
template <int W>
H264_AVX2 inline typename Row<W>::V Tap(typename Row<W>::V a0, typename Row<W>::V a1, typename Row<W>::V a2,
                                       typename Row<W>::V a3, typename Row<W>::V a4, typename Row<W>::V a5) {
  typedef Row<W> R;
  const auto outer = R::Add(a0, a5), mid = R::Add(a1, a4), inner = R::Add(a2, a3);
  // outer - 5 mid + 20 inner
  const auto five = R::Add(R::template Shl<2>(mid), mid);
  const auto twenty = R::Add(R::template Shl<4>(inner), R::template Shl<2>(inner));
  return R::Add(R::Sub(outer, five), twenty);
}

template <int W>
H264_AVX2 inline typename Row<W>::V TapH(const uint8_t* s) {
  typedef Row<W> R;
  return Tap<W>(R::Load(s - 2), R::Load(s - 1), R::Load(s), R::Load(s + 1), R::Load(s + 2), R::Load(s + 3));
}

template <int W>
H264_AVX2 inline __m128i Rounded(typename Row<W>::V sum) {
  typedef Row<W> R;
  return R::Bytes(R::template Sar<5>(R::Add(sum, R::Set(16))));
}

// Averages a row of bytes with the row at `with` (when given) before storing it.
template <int W>
H264_AVX2 inline void Put(uint8_t* dst, __m128i bytes, const uint8_t* with) {
  typedef Row<W> R;
  if (with) bytes = _mm_avg_epu8(bytes, R::LoadBytes(with));
  R::StoreBytes(dst, bytes);
}

// Horizontal half samples b (of the row at src), averaged with `with` when given.
template <int W>
H264_AVX2 void HalfH(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int height, const uint8_t* with) {
  for (int y = 0; y < height; ++y) {
    Put<W>(dst, Rounded<W>(TapH<W>(src)), with);
    dst += stride;
    src += stride;
    if (with) with += stride;
  }
}

// Vertical half samples h (of the column at src), averaged with `with` when given.
template <int W>
H264_AVX2 void HalfV(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int height, const uint8_t* with) {
  typedef Row<W> R;
  auto r0 = R::Load(src - 2 * stride), r1 = R::Load(src - stride), r2 = R::Load(src), r3 = R::Load(src + stride),
       r4 = R::Load(src + 2 * stride);
  for (int y = 0; y < height; ++y) {
    const auto r5 = R::Load(src + 3 * stride);
    Put<W>(dst, Rounded<W>(Tap<W>(r0, r1, r2, r3, r4, r5)), with);
    r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
    dst += stride;
    src += stride;
    if (with) with += stride;
  }
}

// Centre samples j from the horizontal sums of the rows two above to three below; with
// `withRow` 0 or 1, averaged with b of this row or of the next (positions f and q).
template <int W>
H264_AVX2 void Centre(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int height, int withRow) {
  typedef Row<W> R;
  alignas(32) int16_t sums[21][16];
  for (int y = 0; y < height + 5; ++y) R::StoreWords(sums[y], TapH<W>(src + (y - 2) * stride));
  for (int y = 0; y < height; ++y) {
    const auto j = R::Centre(R::LoadWords(sums[y]), R::LoadWords(sums[y + 1]), R::LoadWords(sums[y + 2]),
                             R::LoadWords(sums[y + 3]), R::LoadWords(sums[y + 4]), R::LoadWords(sums[y + 5]));
    __m128i bytes = R::Bytes(j);
    if (withRow >= 0) bytes = _mm_avg_epu8(bytes, Rounded<W>(R::LoadWords(sums[y + 2 + withRow])));
    R::StoreBytes(dst + y * stride, bytes);
  }
}

template <int W>
H264_AVX2 void Copy(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int height) {
  typedef Row<W> R;
  for (int y = 0; y < height; ++y) R::StoreBytes(dst + y * stride, R::LoadBytes(src + y * stride));
}

template <int W, int P>
H264_AVX2 void Luma(uint8_t* dst, const uint8_t* src, ptrdiff_t stride, int height) {
  const ptrdiff_t below = stride;
  switch (P) {
    case 0: Copy<W>(dst, src, stride, height); break;
    case 1: HalfH<W>(dst, src, stride, height, src); break;                  // a
    case 2: HalfH<W>(dst, src, stride, height, nullptr); break;              // b
    case 3: HalfH<W>(dst, src, stride, height, src + 1); break;              // c
    case 4: HalfV<W>(dst, src, stride, height, src); break;                  // d
    case 8: HalfV<W>(dst, src, stride, height, nullptr); break;              // h
    case 12: HalfV<W>(dst, src, stride, height, src + below); break;        // n
    case 5: case 7: case 13: case 15:                                        // e, g, p, r
      HalfH<W>(dst, src + (P >= 13 ? below : 0), stride, height, nullptr);
      HalfV<W>(dst, src + ((P & 3) == 3 ? 1 : 0), stride, height, dst);
      break;
    case 6: Centre<W>(dst, src, stride, height, 0); break;                  // f
    case 10: Centre<W>(dst, src, stride, height, -1); break;                // j
    case 14: Centre<W>(dst, src, stride, height, 1); break;                 // q
    default:                                                                 // i, k
      Centre<W>(dst, src, stride, height, -1);
      HalfV<W>(dst, src + (P == 11 ? 1 : 0), stride, height, dst);
      break;
  }
}

template <int W, int... P>
void FillLuma(LumaInterpolator* table, std::integer_sequence<int, P...>) {
  ((table[P] = Luma<W, P>), ...);
}

// Each sample of a chroma row beside its right neighbour, as byte pairs (widths 4 and 2).
H264_AVX2 inline __m128i ChromaPairs(const uint8_t* p) {
  int32_t u, v;
  std::memcpy(&u, p, 4);
  std::memcpy(&v, p + 1, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(u), _mm_cvtsi32_si128(v));
}

// Cb and Cr pairs of one row side by side: the two 128-bit lanes for width 8 (one 16-byte load
// each, paired by a byte shuffle; the border keeps the load inside the plane's rows), the two
// 64-bit halves of one 128-bit vector for widths 4 and 2.
template <int W>
H264_AVX2 inline __m256i BothPairs(const uint8_t* cb, const uint8_t* cr) {
  if (W == 8) {
    const __m256i pairs = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5,
                                           6, 6, 7, 7, 8);
    const __m256i rows = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(cr), reinterpret_cast<const __m128i*>(cb));
    return _mm256_shuffle_epi8(rows, pairs);
  }
  return _mm256_castsi128_si256(_mm_unpacklo_epi64(ChromaPairs(cb), ChromaPairs(cr)));
}

template <int W>
H264_AVX2 inline void StoreRow(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, W);
}

// Chroma: rows blended horizontally by pmaddubsw with the weights (8 - dx, dx), then two rows
// blended vertically with (8 - dy, dy); Cb and Cr in one vector. Whole-sample vectors copy.
template <int W>
H264_AVX2 void Chroma(uint8_t* const dst[2], const uint8_t* const src[2], ptrdiff_t stride, int height, int dx, int dy) {
  if ((dx | dy) == 0) {
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < height; ++y) StoreRow<W>(dst[p] + y * stride, src[p] + y * stride);
    return;
  }
  const __m256i top = _mm256_set1_epi16(static_cast<int16_t>(((dx) << 8 | (8 - dx)) * (8 - dy)));
  const __m256i bottom = _mm256_set1_epi16(static_cast<int16_t>(((dx) << 8 | (8 - dx)) * dy));
  const __m256i round = _mm256_set1_epi16(32);
  __m256i upper = BothPairs<W>(src[0], src[1]);
  for (int y = 0; y < height; ++y) {
    const __m256i lower = BothPairs<W>(src[0] + (y + 1) * stride, src[1] + (y + 1) * stride);
    __m256i sum;
    if (W == 8) {
      sum = _mm256_add_epi16(_mm256_maddubs_epi16(upper, top), _mm256_maddubs_epi16(lower, bottom));
      sum = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
    } else {
      const __m128i s = _mm_add_epi16(_mm_maddubs_epi16(_mm256_castsi256_si128(upper), _mm256_castsi256_si128(top)),
                                      _mm_maddubs_epi16(_mm256_castsi256_si128(lower), _mm256_castsi256_si128(bottom)));
      sum = _mm256_castsi128_si256(_mm_srli_epi16(_mm_add_epi16(s, _mm256_castsi256_si128(round)), 6));
    }
    uint8_t* cb = dst[0] + y * stride;
    uint8_t* cr = dst[1] + y * stride;
    if (W == 8) {
      const __m256i bytes = _mm256_packus_epi16(sum, sum);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(bytes));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(bytes, 1));
    } else {
      // Cb in words 0 to W - 1, Cr from word 4: bytes 0 and 4 after packing.
      const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_castsi256_si128(sum));
      const int32_t lo = _mm_cvtsi128_si32(bytes), hi = _mm_extract_epi32(bytes, 1);
      std::memcpy(cb, &lo, W);
      std::memcpy(cr, &hi, W);
    }
    upper = lower;
  }
}

}  // namespace

void FillSimdInterpolation(DspKernels* k) {
  FillLuma<16>(k->luma[0], std::make_integer_sequence<int, 16>());
  FillLuma<8>(k->luma[1], std::make_integer_sequence<int, 16>());
  FillLuma<4>(k->luma[2], std::make_integer_sequence<int, 16>());
  k->chroma[0] = Chroma<8>;
  k->chroma[1] = Chroma<4>;
  k->chroma[2] = Chroma<2>;
}

}  // namespace h264
