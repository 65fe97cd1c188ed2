// AVX2 forms of the decoder's inner loops, bit for bit equal to the portable ones. 64-bit
// products come from _mm256_mul_epi32 on the even 32-bit lanes, the odd lanes being moved down
// first; a product shifted right by 31 is saturated where its top two bits differ.
#include <immintrin.h>

#include "codecs/wma/internal/dsp_kernels.h"

#define WMA_AVX2 __attribute__((target("avx2")))

namespace wma {
namespace {

// The low 32-bit halves of each 64-bit lane hold p >> kShift, saturated to 32 bits: it fits
// when the top 65 - kShift bits agree.
template <int kShift>
WMA_AVX2 inline __m256i ShiftSaturated(__m256i p) {
  const __m256i top = _mm256_srai_epi32(p, kShift - 1);  // meaningful in the odd (upper) halves
  const __m256i sign = _mm256_srai_epi32(p, 31);
  const __m256i fits = _mm256_cmpeq_epi32(top, sign);
  const __m256i rail = _mm256_xor_si256(sign, _mm256_set1_epi32(0x7FFFFFFF));
  const __m256i value = _mm256_srli_epi64(p, kShift);
  const __m256i overflow = _mm256_srli_epi64(_mm256_xor_si256(fits, _mm256_set1_epi32(-1)), 32);
  return _mm256_blendv_epi8(value, _mm256_srli_epi64(rail, 32), overflow);
}

// Eight lanes of sat((a b + c e) >> 31) for 32-bit lanes a, b, c, e. Each 64-bit sum p is
// doubled: its upper half is then p >> 31, which fits unless bits 63 and 62 of p differ, the
// sign of p ^ 2p; an odd lane's upper half is already in place, an even lane's moves down.
WMA_AVX2 inline __m256i MulAdd31(__m256i a, __m256i b, __m256i c, __m256i e) {
  const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(a, b), _mm256_mul_epi32(c, e));
  const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)),
                                       _mm256_mul_epi32(_mm256_srli_epi64(c, 32), _mm256_srli_epi64(e, 32)));
  const __m256i even2 = _mm256_add_epi64(even, even), odd2 = _mm256_add_epi64(odd, odd);
  const __m256i value = _mm256_blend_epi32(_mm256_srli_epi64(even2, 32), odd2, 0xAA);
  const __m256i sign = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
  const __m256i overflow = _mm256_blend_epi32(_mm256_srli_epi64(_mm256_xor_si256(even, even2), 32),
                                              _mm256_xor_si256(odd, odd2), 0xAA);
  const __m256i rail = _mm256_xor_si256(_mm256_srai_epi32(sign, 31), _mm256_set1_epi32(0x7FFFFFFF));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(value), _mm256_castsi256_ps(rail),
                                              _mm256_castsi256_ps(overflow)));
}

// MulAdd31 without the saturation, for sums known to fit: (a b + c e) >> 31 as its low 32 bits.
WMA_AVX2 inline __m256i MulAdd31Fits(__m256i a, __m256i b, __m256i c, __m256i e) {
  const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(a, b), _mm256_mul_epi32(c, e));
  const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)),
                                       _mm256_mul_epi32(_mm256_srli_epi64(c, 32), _mm256_srli_epi64(e, 32)));
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 31), _mm256_slli_epi64(odd, 1), 0xAA);
}

template <bool kSaturate>
WMA_AVX2 inline __m256i Twiddled(__m256i a, __m256i b, __m256i c, __m256i e) {
  if constexpr (kSaturate) return MulAdd31(a, b, c, e);
  else return MulAdd31Fits(a, b, c, e);
}

// Span 4: two groups of eight a step, their halves regrouped so that each register holds the
// upper or the lower four of both groups.
template <bool kSaturate>
WMA_AVX2 void FftStageSpan4(int32_t* re, int32_t* im, int half, const int32_t* wc, const int32_t* ws) {
  const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wc)));
  const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ws)));
  const __m256i negS = _mm256_sub_epi32(_mm256_setzero_si256(), s);
  for (int base = 0; base < half; base += 16) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(re + base));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(re + base + 8));
    const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(im + base));
    const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(im + base + 8));
    const __m256i xr = _mm256_srai_epi32(_mm256_permute2x128_si256(r0, r1, 0x20), 1);
    const __m256i yr = _mm256_srai_epi32(_mm256_permute2x128_si256(r0, r1, 0x31), 1);
    const __m256i xi = _mm256_srai_epi32(_mm256_permute2x128_si256(i0, i1, 0x20), 1);
    const __m256i yi = _mm256_srai_epi32(_mm256_permute2x128_si256(i0, i1, 0x31), 1);
    const __m256i sumR = _mm256_add_epi32(xr, yr), sumI = _mm256_add_epi32(xi, yi);
    const __m256i dr = _mm256_sub_epi32(xr, yr), di = _mm256_sub_epi32(xi, yi);
    // The first of each four takes no twiddle.
    const __m256i outR = _mm256_blend_epi32(Twiddled<kSaturate>(dr, c, di, negS), dr, 0x11);
    const __m256i outI = _mm256_blend_epi32(Twiddled<kSaturate>(dr, s, di, c), di, 0x11);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(re + base), _mm256_permute2x128_si256(sumR, outR, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(re + base + 8), _mm256_permute2x128_si256(sumR, outR, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(im + base), _mm256_permute2x128_si256(sumI, outI, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(im + base + 8), _mm256_permute2x128_si256(sumI, outI, 0x31));
  }
}

// Span 2: each group of four is x0 x1 y0 y1; a register holds two groups. The differences
// sit in the x lanes after the subtraction and move up beside the sums.
template <bool kSaturate>
WMA_AVX2 void FftStageSpan2(int32_t* re, int32_t* im, int half, const int32_t* wc, const int32_t* ws) {
  const __m256i c = _mm256_setr_epi32(wc[0], wc[1], wc[0], wc[1], wc[0], wc[1], wc[0], wc[1]);
  const __m256i s = _mm256_setr_epi32(ws[0], ws[1], ws[0], ws[1], ws[0], ws[1], ws[0], ws[1]);
  const __m256i negS = _mm256_sub_epi32(_mm256_setzero_si256(), s);
  for (int base = 0; base < half; base += 8) {
    const __m256i r = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(re + base)), 1);
    const __m256i i = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(im + base)), 1);
    const __m256i xr = _mm256_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 1, 0)), yr = _mm256_shuffle_epi32(r, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256i xi = _mm256_shuffle_epi32(i, _MM_SHUFFLE(1, 0, 1, 0)), yi = _mm256_shuffle_epi32(i, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256i dr = _mm256_sub_epi32(xr, yr), di = _mm256_sub_epi32(xi, yi);
    // The first of each pair takes no twiddle.
    const __m256i outR = _mm256_blend_epi32(Twiddled<kSaturate>(dr, c, di, negS), dr, 0x55);
    const __m256i outI = _mm256_blend_epi32(Twiddled<kSaturate>(dr, s, di, c), di, 0x55);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(re + base), _mm256_unpacklo_epi64(_mm256_add_epi32(xr, yr), outR));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(im + base), _mm256_unpacklo_epi64(_mm256_add_epi32(xi, yi), outI));
  }
}

// Span 1: neighbours become their halves' sum and difference.
WMA_AVX2 void FftStageSpan1(int32_t* re, int32_t* im, int half) {
  auto pairs = [](int32_t* v) WMA_AVX2 {
    const __m256i x = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), 1);
    const __m256i a = _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 2, 0, 0)), b = _mm256_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 1, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), _mm256_blend_epi32(_mm256_add_epi32(a, b), _mm256_sub_epi32(a, b), 0xAA));
  };
  for (int base = 0; base < half; base += 8) {
    pairs(re + base);
    pairs(im + base);
  }
}

template <bool kSaturate>
WMA_AVX2 void FftStageWith(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws) {
  if (span == 4 && half % 16 == 0) {
    FftStageSpan4<kSaturate>(re, im, half, wc, ws);
    return;
  }
  if (span == 2 && half % 8 == 0) {
    FftStageSpan2<kSaturate>(re, im, half, wc, ws);
    return;
  }
  if (span == 1 && half % 8 == 0) {
    FftStageSpan1(re, im, half);
    return;
  }
  if (span < 8) {
    (kSaturate ? PortableKernels().fft_stage : PortableKernels().fft_stage_bounded)(re, im, half, span, wc, ws);
    return;
  }
  for (int base = 0; base < half; base += 2 * span) {
    int32_t* ar = re + base;
    int32_t* ai = im + base;
    int32_t* br = ar + span;
    int32_t* bi = ai + span;
    for (int j = 0; j < span; j += 8) {
      const __m256i xr = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ar + j)), 1);
      const __m256i xi = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ai + j)), 1);
      const __m256i yr = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(br + j)), 1);
      const __m256i yi = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bi + j)), 1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ar + j), _mm256_add_epi32(xr, yr));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ai + j), _mm256_add_epi32(xi, yi));
      const __m256i dr = _mm256_sub_epi32(xr, yr);
      const __m256i di = _mm256_sub_epi32(xi, yi);
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wc + j));
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ws + j));
      const __m256i negS = _mm256_sub_epi32(_mm256_setzero_si256(), s);
      // dr c - di s as dr c + di (-s); -s cannot overflow: |s| < 2^31.
      __m256i outR = Twiddled<kSaturate>(dr, c, di, negS);
      __m256i outI = Twiddled<kSaturate>(dr, s, di, c);
      if (j == 0) {
        outR = _mm256_blend_epi32(outR, dr, 0x01);
        outI = _mm256_blend_epi32(outI, di, 0x01);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(br + j), outR);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bi + j), outI);
    }
  }
}

WMA_AVX2 void FftStage(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws) {
  FftStageWith<true>(re, im, half, span, wc, ws);
}

WMA_AVX2 void FftStageBounded(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws) {
  FftStageWith<false>(re, im, half, span, wc, ws);
}

// Eight points a step: the even values of x from the front, the odd ones from the back in
// reverse order.
template <bool kSaturate>
WMA_AVX2 uint32_t PreRotateWith(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift,
                                int32_t* re, int32_t* im) {
  const int half = s / 2;
  if (shift != 31 || half % 8 != 0)
    return (kSaturate ? PortableKernels().pre_rotate : PortableKernels().pre_rotate_bounded)(x, s, cosv, sinv, shift,
                                                                                           re, im);
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  __m256i magnitudes = _mm256_setzero_si256();
  for (int p = 0; p < half; p += 8) {
    const __m256i front0 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * p)), split);
    const __m256i front1 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 2 * p + 8)), split);
    const __m256i a = _mm256_permute2x128_si256(front0, front1, 0x20);
    const int back = s - 16 - 2 * p;  // x[back + 15] is b of point p
    const __m256i back0 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + back)), split);
    const __m256i back1 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + back + 8)), split);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(back0, back1, 0x31), reverse);
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cosv + p));
    const __m256i sn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sinv + p));
    // -sin cannot overflow: the constants stay within 2^31 - 1.
    const __m256i negS = _mm256_sub_epi32(_mm256_setzero_si256(), sn);
    const __m256i outRe = Twiddled<kSaturate>(a, c, b, negS), outIm = Twiddled<kSaturate>(a, sn, b, c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(re + p), outRe);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(im + p), outIm);
    magnitudes = _mm256_or_si256(magnitudes, _mm256_xor_si256(outRe, _mm256_srai_epi32(outRe, 31)));
    magnitudes = _mm256_or_si256(magnitudes, _mm256_xor_si256(outIm, _mm256_srai_epi32(outIm, 31)));
  }
  __m128i m = _mm_or_si128(_mm256_castsi256_si128(magnitudes), _mm256_extracti128_si256(magnitudes, 1));
  m = _mm_or_si128(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_or_si128(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
}

WMA_AVX2 uint32_t PreRotate(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift, int32_t* re,
                            int32_t* im) {
  return PreRotateWith<true>(x, s, cosv, sinv, shift, re, im);
}

WMA_AVX2 uint32_t PreRotateBounded(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift,
                                   int32_t* re, int32_t* im) {
  return PreRotateWith<false>(x, s, cosv, sinv, shift, re, im);
}

// Eight points q of sat(-((zr c - zi s) >> 30)) and sat((zr s + zi c) >> 30); -(p >> 30) is
// taken as ((2^30 - 1) - p) >> 30, exact for the products' range.
template <bool kSaturate>
WMA_AVX2 inline void Rotate30(__m256i zr, __m256i zi, __m256i c, __m256i s, __m256i* negRe, __m256i* im) {
  const __m256i negS = _mm256_sub_epi32(_mm256_setzero_si256(), s);
  const __m256i round = _mm256_set1_epi64x((INT64_C(1) << 30) - 1);
  const __m256i zrOdd = _mm256_srli_epi64(zr, 32), ziOdd = _mm256_srli_epi64(zi, 32);
  const __m256i cOdd = _mm256_srli_epi64(c, 32), sOdd = _mm256_srli_epi64(s, 32), negSOdd = _mm256_srli_epi64(negS, 32);
  const __m256i reEven = _mm256_sub_epi64(round, _mm256_add_epi64(_mm256_mul_epi32(zr, c), _mm256_mul_epi32(zi, negS)));
  const __m256i reOdd = _mm256_sub_epi64(round, _mm256_add_epi64(_mm256_mul_epi32(zrOdd, cOdd), _mm256_mul_epi32(ziOdd, negSOdd)));
  const __m256i imEven = _mm256_add_epi64(_mm256_mul_epi32(zr, s), _mm256_mul_epi32(zi, c));
  const __m256i imOdd = _mm256_add_epi64(_mm256_mul_epi32(zrOdd, sOdd), _mm256_mul_epi32(ziOdd, cOdd));
  if constexpr (kSaturate) {
    *negRe = _mm256_blend_epi32(ShiftSaturated<30>(reEven), _mm256_slli_epi64(ShiftSaturated<30>(reOdd), 32), 0xAA);
    *im = _mm256_blend_epi32(ShiftSaturated<30>(imEven), _mm256_slli_epi64(ShiftSaturated<30>(imOdd), 32), 0xAA);
  } else {
    // Bits 30 to 61 of each product: the odd lanes' land in the upper halves by a shift left.
    *negRe = _mm256_blend_epi32(_mm256_srli_epi64(reEven, 30), _mm256_slli_epi64(reOdd, 2), 0xAA);
    *im = _mm256_blend_epi32(_mm256_srli_epi64(imEven, 30), _mm256_slli_epi64(imOdd, 2), 0xAA);
  }
}

// Points q and their mirror S/2 - 8 - q a step: the outputs of one fill the odd places beside
// the other's even ones, so every store is a whole run of sixteen.
template <bool kSaturate>
WMA_AVX2 void PostRotateWith(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                             const int32_t* sinv, int s, int32_t* x) {
  const int half = s / 2;
  if (half % 16 != 0) {
    (kSaturate ? PortableKernels().post_rotate : PortableKernels().post_rotate_bounded)(re, im, rev, cosv, sinv, s, x);
    return;
  }
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  auto rotate = [&](int q, __m256i* negRe, __m256i* imOut) WMA_AVX2 {
    const __m256i idx = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rev + q)));
    const __m256i zr = _mm256_i32gather_epi32(re, idx, 4), zi = _mm256_i32gather_epi32(im, idx, 4);
    Rotate30<kSaturate>(zr, zi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cosv + q)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sinv + q)), negRe, imOut);
  };
  auto store = [&](int q, __m256i even, __m256i oddReversed) WMA_AVX2 {
    const __m256i odd = _mm256_permutevar8x32_epi32(oddReversed, reverse);
    const __m256i lo = _mm256_unpacklo_epi32(even, odd), hi = _mm256_unpackhi_epi32(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 2 * q), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + 2 * q + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
  };
  for (int q0 = 0; q0 < half / 2; q0 += 8) {
    const int q1 = half - 8 - q0;
    __m256i re0, im0, re1, im1;
    rotate(q0, &re0, &im0);
    rotate(q1, &re1, &im1);
    store(q0, re0, im1);
    store(q1, re1, im0);
  }
}

WMA_AVX2 void PostRotate(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                         const int32_t* sinv, int s, int32_t* x) {
  PostRotateWith<true>(re, im, rev, cosv, sinv, s, x);
}

WMA_AVX2 void PostRotateBounded(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                                const int32_t* sinv, int s, int32_t* x) {
  PostRotateWith<false>(re, im, rev, cosv, sinv, s, x);
}

// -v wraps only at INT32_MIN, where v and -v are equal and negative: those lanes flip to
// INT32_MAX.
WMA_AVX2 void Negated(const int32_t* src, int count, bool reversed, int32_t* out) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i v = reversed ? _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src - i - 7)), reverse)
                         : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i n = _mm256_sub_epi32(_mm256_setzero_si256(), v);
    const __m256i wrapped = _mm256_and_si256(_mm256_cmpeq_epi32(n, v), _mm256_srai_epi32(v, 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(n, wrapped));
  }
  PortableKernels().negated(reversed ? src - i : src + i, count - i, reversed, out + i);
}

WMA_AVX2 void Overlap(const int32_t* x, const int32_t* rise, const int32_t* fall, int32_t* h, int count) {
  for (int i = 0; i < count; i += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rise + i));
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fall + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + i), MulAdd31(a, r, old, f));
  }
}

// Lanes of `yes` where `sign` is negative, else of `no`.
WMA_AVX2 inline __m256i WhereNegative(__m256i sign, __m256i yes, __m256i no) {
  return _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), _mm256_castsi256_ps(sign)));
}

// A sum or difference overflows where its sign differs from both operands' (sum) or from the
// first operand's and agrees with the second's (difference); it then takes the rail of the
// first operand's sign.
WMA_AVX2 void MidSide(int32_t* a, int32_t* b, int count) {
  const __m256i maxRail = _mm256_set1_epi32(0x7FFFFFFF);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i sd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i sum = _mm256_add_epi32(m, sd), diff = _mm256_sub_epi32(m, sd);
    const __m256i rail = _mm256_xor_si256(_mm256_srai_epi32(m, 31), maxRail);
    const __m256i sumOver = _mm256_and_si256(_mm256_xor_si256(m, sum), _mm256_xor_si256(sd, sum));
    const __m256i diffOver = _mm256_and_si256(_mm256_xor_si256(m, diff), _mm256_xor_si256(m, sd));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + k), WhereNegative(sumOver, rail, sum));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + k), WhereNegative(diffOver, rail, diff));
  }
  PortableKernels().mid_side(a + k, b + k, count - k);
}

WMA_AVX2 void PcmMono(const int32_t* h, int count, uint8_t* out) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), 5);
    const __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 4)), 5);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(a, b));
  }
  PortableKernels().pcm_mono(h + i, count - i, out + 2 * i);
}

WMA_AVX2 void PcmStereo(const int32_t* l, const int32_t* r, int count, uint8_t* out) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i left = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i)), 5),
                                         _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i + 4)), 5));
    const __m128i right = _mm_packs_epi32(_mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)), 5),
                                          _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i + 4)), 5));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(left, right));
  }
  PortableKernels().pcm_stereo(l + i, r + i, count - i, out + 4 * i);
}

const DspKernels kAvx2 = {FftStage, FftStageBounded, PreRotate, PreRotateBounded, PostRotate, PostRotateBounded, Negated, Overlap, MidSide, PcmMono, PcmStereo};

}  // namespace

const DspKernels* Avx2Kernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace wma
