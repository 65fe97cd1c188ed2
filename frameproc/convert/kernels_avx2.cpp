// The AVX2 kernel set: sixteen rows by thirty-two columns for turned planes, thirty-two bytes
// for mirrored rows and fills. What is left of a row after the wide groups goes through the
// SSE2 form first. The colour rows are in files of their own: the RGB24 rows in
// kernels_avx2_rgb24.cpp, the packed sources' row pairs into 4:2:0 in kernels_avx2_yuv.cpp, the
// dithered RGB565 rows in kernels_avx2_rgb565.cpp.
#include <immintrin.h>

#include <cstring>

#include "frameproc/convert/kernels.h"

namespace frameproc {

namespace {

#define FRAMEPROC_AVX2 __attribute__((target("avx2")))
#define FRAMEPROC_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define FRAMEPROC_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

FRAMEPROC_AVX2 int GatherAvx2(uint8_t* dst, const uint8_t* src, const GatherPlan& plan) {
  for (int g = 0; g < plan.groups; ++g) {
    const uint8_t* s = src + plan.base[g];
    const uint8_t* p = plan.picks.get() + 32 * g;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i out = _mm_or_si128(_mm_shuffle_epi8(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                     _mm_shuffle_epi8(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * g), out);
  }
  return 16 * plan.groups;
}

// Sixteen samples moved towards the target in 16-bit lanes; see MovedTowards in the SSE2 set.
template <bool kMayBeExact>
FRAMEPROC_AVX2_INLINE __m256i Toward(__m256i c, __m256i t, __m256i weight, __m256i scale) {
  const __m256i d = _mm256_sub_epi16(t, c);
  if constexpr (!kMayBeExact) {
    const __m256i u = _mm256_mullo_epi16(_mm256_abs_epi16(d), weight);
    const __m256i sign = _mm256_andnot_si256(_mm256_cmpeq_epi16(u, _mm256_setzero_si256()), _mm256_srai_epi16(d, 15));
    return _mm256_add_epi16(c, _mm256_xor_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(u, scale), 5), sign));
  }
  const __m256i sign = _mm256_srai_epi16(d, 15);
  const __m256i u = _mm256_mullo_epi16(_mm256_abs_epi16(d), weight);
  const __m256i hi = _mm256_mulhi_epu16(u, scale), lo = _mm256_mullo_epi16(u, scale);
  const __m256i q = _mm256_srli_epi16(hi, 5);
  const __m256i exact =
      _mm256_cmpeq_epi16(_mm256_or_si256(_mm256_and_si256(hi, _mm256_set1_epi16(31)), lo), _mm256_setzero_si256());
  return _mm256_add_epi16(c, _mm256_sub_epi16(_mm256_xor_si256(q, sign), _mm256_and_si256(sign, exact)));
}

// Without a mask k = (opacity x 81) << 8, so the move is (t - c) x opacity x 81 >> 13: the
// 32-bit product's high word and the top three bits of its low word.
FRAMEPROC_AVX2_INLINE __m256i TowardFlat(__m256i c, __m256i t, __m256i scale) {
  const __m256i d = _mm256_sub_epi16(t, c);
  const __m256i lo = _mm256_mullo_epi16(d, scale), hi = _mm256_mulhi_epi16(d, scale);
  return _mm256_add_epi16(c, _mm256_or_si256(_mm256_slli_epi16(hi, 3), _mm256_srli_epi16(lo, 13)));
}

// Thirty-two masked samples at an opacity whose moves are never whole, in byte lanes but for
// the products; see TowardBytes in the AVX-512 set. c > t is a signed compare of both biased
// by 128.
FRAMEPROC_AVX2_INLINE __m256i TowardBytes(__m256i c, __m256i m, __m256i t, __m256i scale8) {
  const __m256i low = _mm256_set1_epi16(0x00FF), high = _mm256_set1_epi16(int16_t(0xFF00)),
                bias = _mm256_set1_epi8(-128);
  const __m256i d = _mm256_or_si256(_mm256_subs_epu8(c, t), _mm256_subs_epu8(t, c));
  const __m256i down = _mm256_andnot_si256(_mm256_cmpeq_epi8(m, _mm256_set1_epi8(-1)),
                                           _mm256_cmpgt_epi8(_mm256_xor_si256(c, bias), _mm256_xor_si256(t, bias)));
  const __m256i even = _mm256_mullo_epi16(_mm256_and_si256(d, low), _mm256_andnot_si256(m, low));
  const __m256i odd = _mm256_mulhi_epu16(_mm256_and_si256(d, high), _mm256_andnot_si256(m, high));
  const __m256i q = _mm256_or_si256(_mm256_srli_epi16(_mm256_mulhi_epu16(even, scale8), 8),
                                    _mm256_and_si256(_mm256_mulhi_epu16(odd, scale8), high));
  return _mm256_add_epi8(c, _mm256_xor_si256(q, down));
}

// Every second byte of 64 mask bytes, in order.
FRAMEPROC_AVX2_INLINE __m256i EvenBytes(const uint8_t* m) {
  const __m256i low = _mm256_set1_epi16(0x00FF);
  const __m256i packed =
      _mm256_packus_epi16(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)), low),
                          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32)), low));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

FRAMEPROC_AVX2_INLINE __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
FRAMEPROC_AVX2_INLINE void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Whole groups of a masked row at such an opacity; returns the samples done.
FRAMEPROC_AVX2 int FillBytesAvx2(uint8_t* p, int n, __m256i t, const uint8_t* mask, int step, __m256i scale8) {
  const int done = n & ~31;
  for (int i = 0; i < done; i += 32)
    Store32(p + i, TowardBytes(Load32(p + i), step == 1 ? Load32(mask + i) : EvenBytes(mask + 2 * i), t, scale8));
  return done;
}

// Whole groups of 32 in 16-bit lanes; returns the samples done.
template <bool kMayBeExact>
FRAMEPROC_AVX2 int FillAvx2Groups(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  const int done = n & ~31;
  const __m256i t = _mm256_set1_epi16(int16_t(target)), scale = _mm256_set1_epi16(int16_t(opacity * 81));
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
  __m256i wLo = zero, wHi = zero;
  for (int i = 0; i < done; i += 32) {
    // Unpacking keeps each 128-bit half's samples: the low words hold samples 0-7 and 16-23.
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i lo = _mm256_unpacklo_epi8(bytes, zero), hi = _mm256_unpackhi_epi8(bytes, zero);
    if (mask && maskStep == 1) {
      const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i));
      wLo = _mm256_sub_epi16(full, _mm256_unpacklo_epi8(m, zero));
      wHi = _mm256_sub_epi16(full, _mm256_unpackhi_epi8(m, zero));
    } else if (mask) {
      // Every second byte: samples 0-15 and 16-31 in order, halves swapped into place.
      const uint8_t* m = mask + 2 * i;
      const __m256i m0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)), full);
      const __m256i m1 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32)), full);
      wLo = _mm256_sub_epi16(full, _mm256_permute2x128_si256(m0, m1, 0x20));
      wHi = _mm256_sub_epi16(full, _mm256_permute2x128_si256(m0, m1, 0x31));
    }
    const __m256i out = mask ? _mm256_packus_epi16(Toward<kMayBeExact>(lo, t, wLo, scale), Toward<kMayBeExact>(hi, t, wHi, scale))
                             : _mm256_packus_epi16(TowardFlat(lo, t, scale), TowardFlat(hi, t, scale));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), out);
  }
  return done;
}

// Whole groups of 32 by the fastest exact form for the opacity and mask.
FRAMEPROC_AVX2 int FillGroupsAvx2(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  if (mask && !FillMayBeExact(opacity))
    return FillBytesAvx2(p, n, _mm256_set1_epi8(int8_t(target)), mask, maskStep,
                         _mm256_set1_epi16(int16_t(opacity * 81 * 8)));
  return FillMayBeExact(opacity) ? FillAvx2Groups<true>(p, n, target, mask, maskStep, opacity)
                                 : FillAvx2Groups<false>(p, n, target, mask, maskStep, opacity);
}

FRAMEPROC_AVX2 int FillAvx2(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  const int done = FillGroupsAvx2(p, n, target, mask, maskStep, opacity);
  return done + Sse2FrameKernels().fillRow(p + done, n - done, target, mask ? mask + done * maskStep : nullptr,
                                           maskStep, opacity);
}

template <bool kMayBeExact>
FRAMEPROC_AVX2 int Fill565Avx2Body(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  const int done = n & ~15;
  const __m256i scale = _mm256_set1_epi16(int16_t(opacity * 81)), full = _mm256_set1_epi16(255);
  const __m256i high = _mm256_set1_epi16(int16_t(th)), mid = _mm256_set1_epi16(int16_t(tm)),
                low = _mm256_set1_epi16(int16_t(tl));
  for (int i = 0; i < done; i += 16) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i));
    const __m256i h = _mm256_and_si256(_mm256_srli_epi16(px, 8), _mm256_set1_epi16(0xF8));
    const __m256i m = _mm256_and_si256(_mm256_srli_epi16(px, 3), _mm256_set1_epi16(0xFC));
    const __m256i l = _mm256_slli_epi16(_mm256_and_si256(px, _mm256_set1_epi16(31)), 3);
    __m256i fields[3];
    if (mask) {
      const __m256i w =
          _mm256_sub_epi16(full, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i))));
      fields[0] = Toward<kMayBeExact>(h, high, w, scale), fields[1] = Toward<kMayBeExact>(m, mid, w, scale);
      fields[2] = Toward<kMayBeExact>(l, low, w, scale);
    } else {
      fields[0] = TowardFlat(h, high, scale), fields[1] = TowardFlat(m, mid, scale), fields[2] = TowardFlat(l, low, scale);
    }
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(fields[0], 3), 11),
                        _mm256_and_si256(_mm256_slli_epi16(fields[1], 3), _mm256_set1_epi16(0x7E0))),
        _mm256_srli_epi16(fields[2], 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 2 * i), out);
  }
  return done + Sse2FrameKernels().fill565Row(p + 2 * done, n - done, th, tm, tl, mask ? mask + done : nullptr, opacity);
}

FRAMEPROC_AVX2 int Fill565Avx2(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  return FillMayBeExact(opacity) ? Fill565Avx2Body<true>(p, n, th, tm, tl, mask, opacity)
                                 : Fill565Avx2Body<false>(p, n, th, tm, tl, mask, opacity);
}

// Both luma rows and both chroma rows in one call, the chroma rows sharing the gathered mask
// bytes; what is left of each row after the groups of 32 goes through the row kernel.
FRAMEPROC_AVX2 int FillYuvPairAvx2(const YuvFillRows& r) {
  const int half = r.n / 2;
  int l0, l1, c;
  if (r.m0 && !FillMayBeExact(r.opacity)) {
    const __m256i scale8 = _mm256_set1_epi16(int16_t(r.opacity * 81 * 8));
    const __m256i ty = _mm256_set1_epi8(int8_t(r.ty)), tu = _mm256_set1_epi8(int8_t(r.tu)),
                  tv = _mm256_set1_epi8(int8_t(r.tv));
    l0 = FillBytesAvx2(r.y0, r.n, ty, r.m0, 1, scale8);
    l1 = FillBytesAvx2(r.y1, r.n, ty, r.m1, 1, scale8);
    c = half & ~31;
    for (int i = 0; i < c; i += 32) {
      const __m256i m = EvenBytes(r.m0 + 2 * i);
      Store32(r.u + i, TowardBytes(Load32(r.u + i), m, tu, scale8));
      Store32(r.v + i, TowardBytes(Load32(r.v + i), m, tv, scale8));
    }
  } else {
    l0 = FillGroupsAvx2(r.y0, r.n, r.ty, r.m0, 1, r.opacity);
    l1 = FillGroupsAvx2(r.y1, r.n, r.ty, r.m1, 1, r.opacity);
    c = FillGroupsAvx2(r.u, half, r.tu, r.m0, 2, r.opacity);
    FillGroupsAvx2(r.v, half, r.tv, r.m0, 2, r.opacity);
  }
  if (l0 == r.n && c == half) return r.n;
  // Ragged ends: the rows' tails.
  const auto tail = [&](uint8_t* p, int done, int n, int target, const uint8_t* mask, int step) {
    const uint8_t* m = mask ? mask + done * step : nullptr;
    FillRowScalar(p, done + Sse2FrameKernels().fillRow(p + done, n - done, target, m, step, r.opacity), n, target,
                  mask, step, r.opacity);
  };
  tail(r.y0, l0, r.n, r.ty, r.m0, 1);
  tail(r.y1, l1, r.n, r.ty, r.m1, 1);
  tail(r.u, c, half, r.tu, r.m0, 2);
  tail(r.v, c, half, r.tv, r.m0, 2);
  return r.n;
}

// Turned planes, sixteen target rows by thirty-two columns a block: two 16 x 16 byte
// transposes side by side in the two 128-bit halves (the low half the first sixteen columns),
// so each target row leaves in one 32-byte store. The blocks go in tiles of kTurnTile target
// columns, all bands of a tile before the next: a tile's source rows stay in the first-level
// cache while the bands walk along them, and each band writes whole lines of its target rows.
// Sixteen columns left over take the SSE2 block, eight its 8 x 8 block, fewer rows the SSE2 form.
constexpr int kTurnTile = 256;

FRAMEPROC_AVX2_INLINE void TurnBlock32Avx2(const TurnBand16& band, ptrdiff_t across, int c0) {
  __m256i x[16];
  const uint8_t* p = band.source + c0 * across;
  const ptrdiff_t far = 16 * across;
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k, StepRow(p, across)) {
    x[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + far)), 1);
  }
  // As the SSE2 block: four rounds of byte interleaves leave target row i in register i.
#pragma GCC unroll 4
  for (int bit = 8; bit > 0; bit >>= 1) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      if (k & bit) continue;
      const __m256i a = x[k], b = x[k | bit];
      x[k] = _mm256_unpacklo_epi8(a, b);
      x[k | bit] = _mm256_unpackhi_epi8(a, b);
    }
  }
  uint8_t* row = band.row[0] + c0;
  const ptrdiff_t step = band.row[1] - band.row[0];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i, StepRow(row, step)) _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), x[i]);
}

FRAMEPROC_AVX2 int TurnPlaneAvx2(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                                 ptrdiff_t across, int w, int h) {
  if (down != 1 && down != -1) return 0;
  if (w < 32) return TurnPlaneSse2(dst, dpitch, src, down, across, w, h);
  const int rows = h & ~15, cols = w & ~31, blocks16 = w & ~15;
  for (int t0 = 0; t0 < cols; t0 += kTurnTile) {
    const int t1 = t0 + kTurnTile < cols ? t0 + kTurnTile : cols;
    for (int r0 = 0; r0 < rows; r0 += 16) {
      const TurnBand16 band(dst, dpitch, src, down, r0);
      for (int c0 = t0; c0 < t1; c0 += 32) TurnBlock32Avx2(band, across, c0);
      if (t1 < cols) continue;
      // The last tile finishes the band's rows.
      if (blocks16 > cols) TurnBlock16Sse2(band, across, cols);
      FinishBand16Sse2(band, across, blocks16, w);
    }
  }
  return rows + TurnPlaneSse2(dst + rows * dpitch, dpitch, src + rows * down, down, across, w, h - rows);
}

FRAMEPROC_AVX2 int MirrorAvx2(uint8_t* dst, const uint8_t* src, int n) {
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                           15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  int c = 0;
  for (; c + 32 <= n; c += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src - c - 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c),
                        _mm256_permute2x128_si256(_mm256_shuffle_epi8(x, reverse),
                                                  _mm256_shuffle_epi8(x, reverse), 0x01));
  }
  return c;
}

}  // namespace

const FrameKernels* Avx2FrameKernels() {
  // Packing and the single packed rows only move bytes: the SSE2 forms already keep up with memory.
  const FrameKernels& sse2 = Sse2FrameKernels();
  static const FrameKernels k{"avx2",         Rgb565RowAvx2,  Rgb24RowAvx2,        TurnPlaneAvx2,  MirrorAvx2,
                              Rgb24ToYuvPairAvx2, GatherAvx2, FillAvx2,            Rgb565RowEachAvx2, YuyvRgb565Avx2,
                              Rgb565ToYuvPairAvx2, sse2.packYuyv, sse2.yuyvLuma, sse2.yuyvChroma, sse2.averageRows,
                              Fill565Avx2,    FillYuvPairAvx2, sse2.storeColumns, YuyvPairAvx2,   Rgb24RowPairAvx2,
                              Rgb24ToYuvPairsAvx2, Rgb565ToYuvPairsAvx2};
  static const bool present = __builtin_cpu_supports("avx2");
  return present ? &k : nullptr;
}

}  // namespace frameproc
