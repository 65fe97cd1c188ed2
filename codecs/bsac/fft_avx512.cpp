// AVX-512 forms of the synthesis FFT's widest loops (the radix-4 passes of 16 and more
// butterflies a block, the long window's overlap-add and kept overlap), sixteen lanes a step,
// bit for bit equal to the portable ones; the rest of the set is the AVX2 one.
// gcc 12 takes the intrinsics' own undefined-vector idiom for an uninitialised use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "codecs/bsac/internal/fft_kernels.h"

#define BSAC_AVX512 __attribute__((target("avx2,avx512f")))

namespace bsac {
namespace {

// Upper 32 bits of the signed 64-bit products, lane by lane.
BSAC_AVX512 inline __m512i Hi(__m512i a, __m512i b) {
  __m512i even = _mm512_srli_epi64(_mm512_mul_epi32(a, b), 32);
  __m512i odd = _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
  return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

BSAC_AVX512 inline __m512i Load(const int32_t* p) { return _mm512_loadu_si512(p); }
BSAC_AVX512 inline void Store(int32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

BSAC_AVX512 inline __m512i Reverse(__m512i v) {
  return _mm512_permutexvar_epi32(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
}

BSAC_AVX512 void Radix4PassAvx512(int32_t* re, int32_t* im, int points, int size, const int32_t* cos3,
                                  const int32_t* sin3) {
  if (size % 16 != 0) {
    Avx2FftKernels()->radix4_pass(re, im, points, size, cos3, sin3);
    return;
  }
  for (int o = 0; o < points; o += 4 * size) {
    int32_t* br = re + o;
    int32_t* bi = im + o;
    for (int k = 0; k < size; k += 16) {
      __m512i r[4], i[4];
      r[0] = _mm512_srai_epi32(Load(br + k), 2);
      i[0] = _mm512_srai_epi32(Load(bi + k), 2);
      for (int q = 1; q < 4; ++q) {
        __m512i xr = Load(br + k + q * size), xi = Load(bi + k + q * size);
        __m512i wc = Load(cos3 + (q - 1) * size + k), ws = Load(sin3 + (q - 1) * size + k);
        r[q] = _mm512_sub_epi32(Hi(xr, wc), Hi(xi, ws));
        i[q] = _mm512_add_epi32(Hi(xr, ws), Hi(xi, wc));
      }
      __m512i ar = _mm512_add_epi32(r[0], r[2]), ai = _mm512_add_epi32(i[0], i[2]);
      __m512i sr = _mm512_sub_epi32(r[0], r[2]), si = _mm512_sub_epi32(i[0], i[2]);
      __m512i cr = _mm512_add_epi32(r[1], r[3]), ci = _mm512_add_epi32(i[1], i[3]);
      __m512i dr = _mm512_sub_epi32(r[1], r[3]), di = _mm512_sub_epi32(i[1], i[3]);
      Store(br + k, _mm512_add_epi32(ar, cr));
      Store(bi + k, _mm512_add_epi32(ai, ci));
      Store(br + k + size, _mm512_add_epi32(sr, di));
      Store(bi + k + size, _mm512_sub_epi32(si, dr));
      Store(br + k + 2 * size, _mm512_sub_epi32(ar, cr));
      Store(bi + k + 2 * size, _mm512_sub_epi32(ai, ci));
      Store(br + k + 3 * size, _mm512_sub_epi32(sr, di));
      Store(bi + k + 3 * size, _mm512_add_epi32(si, dr));
    }
  }
}

// a + b saturated to 32 bits: where the wrapped sum's sign differs from both operands, the
// true sum lies beyond the rail of a's sign.
BSAC_AVX512 inline __m512i AddSaturated(__m512i a, __m512i b) {
  __m512i s = _mm512_add_epi32(a, b);
  __mmask16 overflow =
      _mm512_cmplt_epi32_mask(_mm512_and_si512(_mm512_xor_si512(a, s), _mm512_xor_si512(b, s)), _mm512_setzero_si512());
  __m512i rail = _mm512_xor_si512(_mm512_srai_epi32(a, 31), _mm512_set1_epi32(INT32_MAX));
  return _mm512_mask_blend_epi32(overflow, s, rail);
}

// The 16-bit samples of ov + x, (sum + 4) >> 3 saturated. A sum beyond 32 bits saturates to a
// rail whose sample is the same saturated one.
BSAC_AVX512 inline __m256i Samples(__m512i ov, __m512i x) {
  __m512i v = _mm512_srai_epi32(AddSaturated(AddSaturated(ov, x), _mm512_set1_epi32(4)), 3);
  return _mm512_cvtsepi32_epi16(v);
}

// Sixteen k a step; a remainder of eight (the range's ends are multiples of 8) by the AVX2 form.
BSAC_AVX512 void OverlapOutAvx512(const int32_t* y, const int32_t* ov, int16_t* out, const int32_t* w0,
                                  const int32_t* w1, int k0, int k1) {
  int k = k0;
  for (; k + 16 <= k1; k += 16) {
    __m512i u = Reverse(Load(y + 496 - k));  // y[511 - k - l] in lane l
    __m512i rise = Hi(Load(w0 + k - k0), u);
    __m512i fall = _mm512_sub_epi32(_mm512_setzero_si512(), Hi(Load(w1 + k - k0), u));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), Samples(Load(ov + k), rise));
    // Lane l belongs to sample 1023 - k - l; reversed, the sixteen end at 1023 - k.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 1008 - k), Samples(Load(ov + 1008 - k), Reverse(fall)));
  }
  if (k < k1) Avx2FftKernels()->overlap_out(y, ov, out, w0 + (k - k0), w1 + (k - k0), k, k1);
}

BSAC_AVX512 void KeepAvx512(const int32_t* y, int32_t* ov, const int32_t* w0, const int32_t* w1, int k0, int k1) {
  int k = k0;
  for (; k + 16 <= k1; k += 16) {
    __m512i v = Load(y + 512 + k);
    Store(ov + 1008 - k, Reverse(Hi(Load(w0 + k - k0), v)));
    Store(ov + k, Hi(Load(w1 + k - k0), v));
  }
  if (k < k1) Avx2FftKernels()->keep(y, ov, w0 + (k - k0), w1 + (k - k0), k, k1);
}

}  // namespace

const FftKernels* Avx512FftKernels() {
  static const FftKernels* const set = []() -> const FftKernels* {
    const FftKernels* avx2 = Avx2FftKernels();
    if (!avx2 || !__builtin_cpu_supports("avx512f")) return nullptr;
    static FftKernels wide = *avx2;
    wide.radix4_pass = Radix4PassAvx512;
    wide.overlap_out = OverlapOutAvx512;
    wide.keep = KeepAvx512;
    return &wide;
  }();
  return set;
}

}  // namespace bsac
