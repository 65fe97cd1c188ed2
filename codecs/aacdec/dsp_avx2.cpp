// AVX2 forms of the decoder's kernels, bit for bit equal to the portable ones in
// filterbank.cpp, spectral.cpp and tools.cpp. 64-bit products come from _mm256_mul_epi32 on
// the even 32-bit lanes, the odd lanes being moved down first; the upper halves are put back
// into 32-bit lanes by a blend.
#include <immintrin.h>

#include "codecs/aacdec/internal/dsp_kernels.h"
#include "codecs/aacdec/internal/state.h"

#define AAC_AVX2 __attribute__((target("avx2")))

namespace aac {
namespace {

AAC_AVX2 inline __m256i Odd(__m256i v) { return _mm256_srli_epi64(v, 32); }

// Lanes of (p + 2^(30 + shift)) >> (31 + shift), as the portable stage truncates it to 32
// bits, from the 64-bit values of the even lanes (pe) and of the odd lanes (po). Taking the
// upper half is a shift by 32; one more place is a shift of the 64-bit value left (shift 0)
// or of the upper half right (shift 2): both keep exactly the bits the portable form keeps.
template <int kShift>
AAC_AVX2 inline __m256i Descale(__m256i pe, __m256i po) {
  const __m256i round = _mm256_set1_epi64x(int64_t{1} << (30 + kShift));
  pe = _mm256_add_epi64(pe, round);
  po = _mm256_add_epi64(po, round);
  if constexpr (kShift == 0) {
    pe = _mm256_slli_epi64(pe, 1);
    po = _mm256_slli_epi64(po, 1);
  }
  __m256i v = _mm256_blend_epi32(_mm256_srli_epi64(pe, 32), po, 0xAA);
  if constexpr (kShift == 2) v = _mm256_srai_epi32(v, 1);
  return v;
}

AAC_AVX2 inline __m256i Magnitude(__m256i v) {
  return _mm256_xor_si256(v, _mm256_srai_epi32(v, 31));
}

// Sums and differences saturated to 32 bits: where the wrapped result's sign is wrong, the
// true one is a's, and the result is that rail.
AAC_AVX2 inline __m256i Rail(__m256i a, __m256i wrapped, __m256i overflow) {
  const __m256i rail = _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(0x7FFFFFFF));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(wrapped), _mm256_castsi256_ps(rail),
                                              _mm256_castsi256_ps(overflow)));
}
AAC_AVX2 inline __m256i SaturatingAdd(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi32(a, b);
  return Rail(a, sum, _mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum)));
}
AAC_AVX2 inline __m256i SaturatingSub(__m256i a, __m256i b) {
  const __m256i diff = _mm256_sub_epi32(a, b);
  return Rail(a, diff, _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, diff)));
}

// Eight butterflies: (r0, i0) +- (r1, i1) * (wr, wi).
template <int kShift>
AAC_AVX2 inline __m256i Butterflies(__m256i& r0, __m256i& i0, __m256i& r1, __m256i& i1,
                                    __m256i wr, __m256i wi) {
  const __m256i r1o = Odd(r1), i1o = Odd(i1), wro = Odd(wr), wio = Odd(wi);
  const __m256i pre = _mm256_sub_epi64(_mm256_mul_epi32(r1, wr), _mm256_mul_epi32(i1, wi));
  const __m256i pro = _mm256_sub_epi64(_mm256_mul_epi32(r1o, wro), _mm256_mul_epi32(i1o, wio));
  const __m256i pie = _mm256_add_epi64(_mm256_mul_epi32(r1, wi), _mm256_mul_epi32(i1, wr));
  const __m256i pio = _mm256_add_epi64(_mm256_mul_epi32(r1o, wio), _mm256_mul_epi32(i1o, wro));
  const __m256i tr = Descale<kShift>(pre, pro);
  const __m256i ti = Descale<kShift>(pie, pio);
  const __m256i ar = _mm256_srai_epi32(r0, kShift);
  const __m256i ai = _mm256_srai_epi32(i0, kShift);
  r0 = _mm256_add_epi32(ar, tr);
  i0 = _mm256_add_epi32(ai, ti);
  r1 = _mm256_sub_epi32(ar, tr);
  i1 = _mm256_sub_epi32(ai, ti);
  return _mm256_or_si256(_mm256_or_si256(Magnitude(r0), Magnitude(i0)),
                         _mm256_or_si256(Magnitude(r1), Magnitude(i1)));
}

AAC_AVX2 inline __m256i Load(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
AAC_AVX2 inline void Store(int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
AAC_AVX2 inline __m256i LoadHalves(const int32_t* lo, const int32_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}
AAC_AVX2 inline void StoreHalves(int32_t* lo, int32_t* hi, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

AAC_AVX2 inline uint32_t OrLanes(__m256i v) {
  __m128i x = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_or_si128(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

template <int kShift>
AAC_AVX2 uint32_t FftStageAvx2(int32_t* re, int32_t* im, int m, int h, const int32_t* wr,
                               const int32_t* wi) {
  __m256i bits = _mm256_setzero_si256();
  if (h == 4) {
    // Two groups of four butterflies per register, sharing the four twiddles.
    const __m256i w_re = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wr)));
    const __m256i w_im = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(wi)));
    for (int s = 0; s < m; s += 16) {
      __m256i r0 = LoadHalves(re + s, re + s + 8), i0 = LoadHalves(im + s, im + s + 8);
      __m256i r1 = LoadHalves(re + s + 4, re + s + 12), i1 = LoadHalves(im + s + 4, im + s + 12);
      bits = _mm256_or_si256(bits, Butterflies<kShift>(r0, i0, r1, i1, w_re, w_im));
      StoreHalves(re + s, re + s + 8, r0);
      StoreHalves(im + s, im + s + 8, i0);
      StoreHalves(re + s + 4, re + s + 12, r1);
      StoreHalves(im + s + 4, im + s + 12, i1);
    }
    return OrLanes(bits);
  }
  for (int s = 0; s < m; s += 2 * h) {
    int32_t* r0p = re + s;
    int32_t* i0p = im + s;
    int32_t* r1p = r0p + h;
    int32_t* i1p = i0p + h;
    for (int k = 0; k < h; k += 8) {
      __m256i r0 = Load(r0p + k), i0 = Load(i0p + k), r1 = Load(r1p + k), i1 = Load(i1p + k);
      bits = _mm256_or_si256(bits, Butterflies<kShift>(r0, i0, r1, i1, Load(wr + k), Load(wi + k)));
      Store(r0p + k, r0);
      Store(i0p + k, i0);
      Store(r1p + k, r1);
      Store(i1p + k, i1);
    }
  }
  return OrLanes(bits);
}

uint32_t FftStage(int32_t* re, int32_t* im, int m, int h, const int32_t* wr, const int32_t* wi,
                  int shift) {
  switch (shift) {
    case 0: return FftStageAvx2<0>(re, im, m, h, wr, wi);
    case 1: return FftStageAvx2<1>(re, im, m, h, wr, wi);
    default: return FftStageAvx2<2>(re, im, m, h, wr, wi);
  }
}

// x w rounded to the upper 32 bits, lane by lane.
AAC_AVX2 inline __m256i Win(__m256i x, __m256i w) {
  const __m256i round = _mm256_set1_epi64x(int64_t{1} << 31);
  const __m256i pe = _mm256_add_epi64(_mm256_mul_epi32(x, w), round);
  const __m256i po = _mm256_add_epi64(_mm256_mul_epi32(Odd(x), Odd(w)), round);
  return _mm256_blend_epi32(_mm256_srli_epi64(pe, 32), po, 0xAA);
}

// (a + b + 64) >> 7 of 32-bit lanes, exact where the sum fits 32 bits and beyond 16 bits
// with the right sign where it does not (the sum saturates first), so that the packing's
// saturation gives the sample.
AAC_AVX2 inline __m256i Descale7(__m256i a, __m256i b) {
  const __m256i s = SaturatingAdd(a, b);
  // floor((s + 64) / 128) without overflowing at the top.
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(s, 1), _mm256_set1_epi32(32)), 6);
}

AAC_AVX2 void OverlapAdd(const int32_t* x, const int32_t* w, const int32_t* overlap, int16_t* out,
                         int count) {
  for (int i = 0; i < count; i += 16) {
    const __m256i a = Descale7(Load(overlap + i), Win(Load(x + i), Load(w + i)));
    const __m256i b = Descale7(Load(overlap + i + 8), Win(Load(x + i + 8), Load(w + i + 8)));
    // The packing interleaves 128-bit halves; the permutation puts them back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
}

AAC_AVX2 void Window(const int32_t* x, const int32_t* w, int32_t* next, int count) {
  for (int i = 0; i < count; i += 8) Store(next + i, Win(Load(x + i), Load(w + i)));
}

// Upper 32 bits of the lanes' 64-bit products.
AAC_AVX2 inline __m256i MulHi(__m256i x, __m256i c) {
  return _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epi32(x, c), 32),
                            _mm256_mul_epi32(Odd(x), Odd(c)), 0xAA);
}

AAC_AVX2 void PreRotate(const int32_t* in, const int32_t* cr, const int32_t* ci, int h, int shift,
                        int32_t* re, int32_t* im) {
  const __m128i right = _mm_cvtsi32_si128(shift > 0 ? shift : 0);
  const __m128i left = _mm_cvtsi32_si128(shift > 0 ? 0 : -shift);
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i odds_reversed = _mm256_setr_epi32(7, 5, 3, 1, 0, 2, 4, 6);
  for (int p = 0; p < h; p += 8) {
    // a: in[2p], in[2p + 2], ...; b: in[2h - 1 - 2p], in[2h - 3 - 2p], ... (the odd inputs of
    // the mirrored block, backwards).
    const int32_t* tail = in + 2 * h - 16 - 2 * p;
    __m256i a = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(Load(in + 2 * p), evens),
                                          _mm256_permutevar8x32_epi32(Load(in + 2 * p + 8), evens), 0x20);
    __m256i b = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(Load(tail + 8), odds_reversed),
                                          _mm256_permutevar8x32_epi32(Load(tail), odds_reversed), 0x20);
    a = _mm256_sll_epi32(_mm256_sra_epi32(a, right), left);
    b = _mm256_sll_epi32(_mm256_sra_epi32(b, right), left);
    const __m256i c = Load(cr + p), s = Load(ci + p);
    Store(re + p, _mm256_sub_epi32(MulHi(a, c), MulHi(b, s)));
    Store(im + p, _mm256_add_epi32(MulHi(a, s), MulHi(b, c)));
  }
}

// Transposes the 8x8 matrix of rows r[0..7] in place.
AAC_AVX2 inline void Transpose8(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// With j = (x, y, t) in three-bit digits (x absent for 64 points), out[j] = in[rev t, rev y,
// rev x]: for each y, the eight rows in[rev t, rev y, 0..7] transposed give in column c the
// eight outputs at (rev c, y, 0..7).
AAC_AVX2 uint32_t BitReverse(const int32_t* in_re, const int32_t* in_im, int m, int32_t* re,
                             int32_t* im) {
  static constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int stride = m / 8;
  __m256i bits = _mm256_setzero_si256();
  for (int y = 0; y < m / 64; ++y) {
    const int from = (m == 64 ? 0 : kRev3[y]) * 8;
    __m256i r[8], i[8];
    for (int t = 0; t < 8; ++t) {
      r[t] = Load(in_re + kRev3[t] * stride + from);
      i[t] = Load(in_im + kRev3[t] * stride + from);
    }
    Transpose8(r);
    Transpose8(i);
    for (int c = 0; c < 8; ++c) {
      Store(re + kRev3[c] * stride + y * 8, r[c]);
      Store(im + kRev3[c] * stride + y * 8, i[c]);
      bits = _mm256_or_si256(bits, _mm256_or_si256(Magnitude(r[c]), Magnitude(i[c])));
    }
  }
  return OrLanes(bits);
}

// Arithmetic right shift of 64-bit lanes (AVX2 has only the logical one).
AAC_AVX2 inline __m256i Sra64(__m256i x, __m128i count) {
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
  return _mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(x, sign), count), sign);
}

// The low 32 bits of four 64-bit lanes of lo and of hi, in order.
AAC_AVX2 inline __m256i Narrow(__m256i lo, __m256i hi) {
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  lo = _mm256_permutevar8x32_epi32(lo, order);
  hi = _mm256_permutevar8x32_epi32(hi, order);
  return _mm256_permute2x128_si256(lo, hi, 0x20);
}

// Shifts 64-bit results back to the output scale: left with saturation to 32 bits, or right
// with rounding.
struct Restore {
  bool left;
  __m128i count;
  __m256i round;
  AAC_AVX2 __m256i operator()(__m256i v) const {
    if (left) {
      const __m256i max = _mm256_set1_epi64x(INT32_MAX), min = _mm256_set1_epi64x(INT32_MIN);
      v = _mm256_sll_epi64(v, count);
      v = _mm256_blendv_epi8(v, max, _mm256_cmpgt_epi64(v, max));
      return _mm256_blendv_epi8(v, min, _mm256_cmpgt_epi64(min, v));
    }
    return Sra64(_mm256_add_epi64(v, round), count);
  }
};

AAC_AVX2 inline __m256i Widen(__m128i v) { return _mm256_cvtepi32_epi64(v); }
AAC_AVX2 inline __m128i LowHalf(__m256i v) { return _mm256_castsi256_si128(v); }
AAC_AVX2 inline __m128i HighHalf(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// Eight post-rotated results from q on: even (a - b) and odd (-(c + d)) terms, restored in
// 64-bit lanes.
AAC_AVX2 inline void PostRotate8(const int32_t* re, const int32_t* im, const int32_t* cr,
                                 const int32_t* ci, int q, const Restore& restore, __m256i* even,
                                 __m256i* odd) {
  const __m256i r = Load(re + q), i = Load(im + q), c = Load(cr + q), s = Load(ci + q);
  const __m256i a = MulHi(r, c), b = MulHi(i, s), cc = MulHi(r, s), d = MulHi(i, c);
  const __m256i zero = _mm256_setzero_si256();
  *even = Narrow(restore(_mm256_sub_epi64(Widen(LowHalf(a)), Widen(LowHalf(b)))),
                 restore(_mm256_sub_epi64(Widen(HighHalf(a)), Widen(HighHalf(b)))));
  *odd = Narrow(restore(_mm256_sub_epi64(zero, _mm256_add_epi64(Widen(LowHalf(cc)), Widen(LowHalf(d))))),
                restore(_mm256_sub_epi64(zero, _mm256_add_epi64(Widen(HighHalf(cc)), Widen(HighHalf(d))))));
}

// The same for the usual right shift by s = 1..30, in 32-bit lanes: with the products' upper
// halves within 2^30, floor((x - y + 2^(s-1)) / 2^s) is (x >> s) - (y >> s) plus the carry
// out of the low s bits, and nothing overflows.
struct NarrowRestore {
  __m128i count;
  __m256i mask, half;
  AAC_AVX2 __m256i operator()(__m256i x, __m256i y) const {
    const __m256i low = _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_and_si256(x, mask), _mm256_and_si256(y, mask)), half);
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sra_epi32(x, count), _mm256_sra_epi32(y, count)),
                            _mm256_sra_epi32(low, count));
  }
};

AAC_AVX2 inline void PostRotate8(const int32_t* re, const int32_t* im, const int32_t* cr,
                                 const int32_t* ci, int q, const NarrowRestore& restore,
                                 __m256i* even, __m256i* odd) {
  const __m256i r = Load(re + q), i = Load(im + q), c = Load(cr + q), s = Load(ci + q);
  *even = restore(MulHi(r, c), MulHi(i, s));
  *odd = restore(_mm256_sub_epi32(_mm256_setzero_si256(), MulHi(r, s)), MulHi(i, c));
}

AAC_AVX2 inline __m256i Reverse(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// -v saturated: only -2^31 changes, to 2^31 - 1.
AAC_AVX2 inline __m256i NegateSaturated(__m256i v) {
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_setzero_si256(), v),
                          _mm256_cmpeq_epi32(v, _mm256_set1_epi32(INT32_MIN)));
}

// Sixteen u values from 2q on: evens of block q between the reversed odds of the mirrored
// block (u[2q + 2i + 1] is the odd term of h - 1 - q - i).
AAC_AVX2 inline void StoreInterleaved(int32_t* u, __m256i even, __m256i mirrored_odd) {
  const __m256i odd = Reverse(mirrored_odd);
  const __m256i lo = _mm256_unpacklo_epi32(even, odd), hi = _mm256_unpackhi_epi32(even, odd);
  Store(u, _mm256_permute2x128_si256(lo, hi, 0x20));
  Store(u + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
}

AAC_AVX2 void PostRotate(const int32_t* re, const int32_t* im, const int32_t* cr, const int32_t* ci,
                         int h, int back, int32_t* out) {
  alignas(32) int32_t u[1024];
  const bool narrow = back < 0 && back >= -30;
  Restore restore;
  restore.left = back >= 0;
  restore.count = _mm_cvtsi32_si128(back >= 0 ? back : -back);
  restore.round = _mm256_set1_epi64x(back < 0 ? int64_t{1} << (-back - 1) : 0);
  NarrowRestore narrow_restore;
  narrow_restore.count = restore.count;
  narrow_restore.mask = _mm256_set1_epi32(narrow ? (1 << -back) - 1 : 0);
  narrow_restore.half = _mm256_set1_epi32(narrow ? 1 << (-back - 1) : 0);
  for (int q0 = 0; q0 < h / 2; q0 += 8) {
    const int q1 = h - 8 - q0;
    __m256i even0, odd0, even1, odd1;
    if (narrow) {
      PostRotate8(re, im, cr, ci, q0, narrow_restore, &even0, &odd0);
      PostRotate8(re, im, cr, ci, q1, narrow_restore, &even1, &odd1);
    } else {
      PostRotate8(re, im, cr, ci, q0, restore, &even0, &odd0);
      PostRotate8(re, im, cr, ci, q1, restore, &even1, &odd1);
    }
    StoreInterleaved(u + 2 * q0, even0, odd1);
    StoreInterleaved(u + 2 * q1, even1, odd0);
  }
  // out[k] = u[k + h] below h; -u[3h - 1 - k] up to 3h; -u[k - 3h] after.
  for (int k = 0; k < h; k += 8) Store(out + k, Load(u + h + k));
  for (int k = h; k < 3 * h; k += 8) Store(out + k, NegateSaturated(Reverse(Load(u + (3 * h - 8 - k)))));
  for (int k = 3 * h; k < 4 * h; k += 8) Store(out + k, NegateSaturated(Load(u + (k - 3 * h))));
}

AAC_AVX2 void Dequantise(const int16_t* q, int count, const int32_t* small, int sf, int32_t* out) {
  const __m256i low = Load(small), high = Load(small + 8);
  const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)));
    const __m256i mag = _mm256_abs_epi32(v);
    if (!_mm256_movemask_epi8(_mm256_cmpgt_epi32(mag, fifteen))) {
      // All lines 0..15: a lookup by permutation in each half of the table, then the sign.
      const __m256i d = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, mag),
                                           _mm256_permutevar8x32_epi32(high, mag),
                                           _mm256_cmpgt_epi32(mag, seven));
      Store(out + k, _mm256_sign_epi32(d, v));
      continue;
    }
    AacDequantiseLines(q + k, 8, small, sf, out + k);
  }
  AacDequantiseLines(q + k, count - k, small, sf, out + k);
}

AAC_AVX2 void MidSide(int32_t* l, int32_t* r, int count) {
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i m = Load(l + k), s = Load(r + k);
    Store(l + k, SaturatingAdd(m, s));
    Store(r + k, SaturatingSub(m, s));
  }
  AacMidSideLines(l + k, r + k, count - k);
}

// Lanes (a, b) of each pair become (a + b, a - b).
AAC_AVX2 inline __m256i Pairs(__m256i x) {
  const __m256i swapped = _mm256_shuffle_epi32(x, 0xB1);
  return _mm256_blend_epi32(_mm256_add_epi32(x, swapped), _mm256_sub_epi32(swapped, x), 0xAA);
}

AAC_AVX2 uint32_t FftPairs(int32_t* re, int32_t* im, int m, int shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  __m256i bits = _mm256_setzero_si256();
  for (int s = 0; s < m; s += 8) {
    const __m256i r = Pairs(_mm256_sra_epi32(Load(re + s), count));
    const __m256i i = Pairs(_mm256_sra_epi32(Load(im + s), count));
    Store(re + s, r);
    Store(im + s, i);
    bits = _mm256_or_si256(bits, _mm256_or_si256(Magnitude(r), Magnitude(i)));
  }
  return OrLanes(bits);
}

AAC_AVX2 uint32_t FftQuads(int32_t* re, int32_t* im, int m, int shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m256i zero = _mm256_setzero_si256();
  __m256i bits = zero;
  // Each group of four (a, c, b, d) becomes (a + b, c + d', a - b, c - d') with d' = -j d.
  for (int s = 0; s < m; s += 8) {
    const __m256i r = _mm256_sra_epi32(Load(re + s), count);
    const __m256i i = _mm256_sra_epi32(Load(im + s), count);
    const __m256i r_first = _mm256_shuffle_epi32(r, 0x44), i_first = _mm256_shuffle_epi32(i, 0x44);
    const __m256i r_second = _mm256_blend_epi32(_mm256_shuffle_epi32(r, 0xAA), _mm256_shuffle_epi32(i, 0xFF), 0xAA);
    const __m256i i_second = _mm256_blend_epi32(
        _mm256_shuffle_epi32(i, 0xAA), _mm256_sub_epi32(zero, _mm256_shuffle_epi32(r, 0xFF)), 0xAA);
    const __m256i ro = _mm256_blend_epi32(_mm256_add_epi32(r_first, r_second),
                                          _mm256_sub_epi32(r_first, r_second), 0xCC);
    const __m256i io = _mm256_blend_epi32(_mm256_add_epi32(i_first, i_second),
                                          _mm256_sub_epi32(i_first, i_second), 0xCC);
    Store(re + s, ro);
    Store(im + s, io);
    bits = _mm256_or_si256(bits, _mm256_or_si256(Magnitude(ro), Magnitude(io)));
  }
  return OrLanes(bits);
}

// Eight 16-bit-bound samples of overlap + a + b, in 64-bit lanes (the sum may pass 32 bits).
AAC_AVX2 inline __m256i Sum3Descaled(const int32_t* a, const int32_t* b, const int32_t* overlap) {
  const __m256i round = _mm256_set1_epi64x(64);
  const __m128i seven = _mm_cvtsi32_si128(7);
  __m256i half[2];
  for (int j = 0; j < 2; ++j) {
    const __m128i* pa = reinterpret_cast<const __m128i*>(a + 4 * j);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + 4 * j);
    const __m128i* po = reinterpret_cast<const __m128i*>(overlap + 4 * j);
    const __m256i sum = _mm256_add_epi64(
        _mm256_add_epi64(Widen(_mm_loadu_si128(pa)), Widen(_mm_loadu_si128(pb))),
        _mm256_add_epi64(Widen(_mm_loadu_si128(po)), round));
    half[j] = Sra64(sum, seven);  // within 2^27: the low halves are the values
  }
  return Narrow(half[0], half[1]);
}

AAC_AVX2 void SumPcm(const int32_t* a, const int32_t* b, const int32_t* overlap, int16_t* out,
                     int count) {
  for (int i = 0; i < count; i += 16) {
    const __m256i packed = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(Sum3Descaled(a + i, b + i, overlap + i),
                           Sum3Descaled(a + i + 8, b + i + 8, overlap + i + 8)),
        0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
}

AAC_AVX2 void SumSaturate(const int32_t* a, const int32_t* b, int32_t* next, int count) {
  for (int i = 0; i < count; i += 8) Store(next + i, SaturatingAdd(Load(a + i), Load(b + i)));
}

const DspKernels kAvx2Kernels = {FftPairs,   FftQuads,   FftStage,   PreRotate,
                                 BitReverse, PostRotate, OverlapAdd, Window,
                                 SumPcm,     SumSaturate, Dequantise, MidSide};

}  // namespace

const DspKernels* Avx2DspKernels() {
  return __builtin_cpu_supports("avx2") ? &kAvx2Kernels : nullptr;
}

}  // namespace aac
