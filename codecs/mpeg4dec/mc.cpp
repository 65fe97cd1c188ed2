// Motion-compensation kernels: half-sample and quarter-sample prediction of 8x8 and 16x16
// blocks from the bordered reference planes.
#include <emmintrin.h>

#include <cstring>

#include "codecs/mpeg4dec/internal/blocks.h"

namespace m4vdec {
namespace {

enum class Op { kPut, kAvg };

template <int kSize, int kH, int kV, Op kOp>
inline void predict(uint8_t* d, const uint8_t* s, int stride, int r) {
  for (int y = 0; y < kSize; ++y) {
    const uint8_t* a = s + y * stride;
    const uint8_t* b = a + stride;
    uint8_t* out = d + y * stride;
    for (int x = 0; x < kSize; ++x) {
      int p;
      if constexpr (kH && kV) p = (a[x] + a[x + 1] + b[x] + b[x + 1] + 2 - r) >> 2;
      else if constexpr (kH) p = (a[x] + a[x + 1] + 1 - r) >> 1;
      else if constexpr (kV) p = (a[x] + b[x] + 1 - r) >> 1;
      else p = a[x];
      if constexpr (kOp == Op::kAvg) p = (out[x] + p + 1) >> 1;
      out[x] = static_cast<uint8_t>(p);
    }
  }
}

inline uint8_t clip8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Half-sample value between in[i] and in[i + 1] (step `step`), the 8-tap filter with the
// samples beyond 0..n mirrored back into the block.
inline int halfTap(const uint8_t* in, int step, int i, int n, int rounding) {
  static constexpr int kTaps[8] = {-1, 3, -6, 20, 20, -6, 3, -1};
  int sum = 0;
  for (int k = 0; k < 8; ++k) {
    int j = i - 3 + k;
    if (j < 0) j = -1 - j;
    else if (j > n) j = 2 * n + 1 - j;
    sum += kTaps[k] * in[j * step];
  }
  return clip8((sum + 16 - rounding) >> 5);
}

// One filtering stage along a line of n + 1 inputs producing n outputs for fraction f.
inline void stage(const uint8_t* in, int step, uint8_t* out, int outStep, int n, int f, int rounding) {
  for (int i = 0; i < n; ++i) {
    if (f == 0) {
      out[i * outStep] = in[i * step];
      continue;
    }
    int h = halfTap(in, step, i, n, rounding);
    if (f == 1) h = (h + in[i * step] + 1 - rounding) >> 1;
    else if (f == 3) h = (h + in[(i + 1) * step] + 1 - rounding) >> 1;
    out[i * outStep] = static_cast<uint8_t>(h);
  }
}

void quarterPel(uint8_t* out, int outStride, const uint8_t* src, int mode, int size, int stride, int rounding) {
  const int fx = mode & 3, fy = mode >> 2;
  uint8_t tmp[17 * 17];
  // Horizontal stage over size + 1 rows (the vertical stage needs one more row).
  const int rows = fy ? size + 1 : size;
  for (int y = 0; y < rows; ++y) stage(src + y * stride, 1, tmp + y * 17, 1, size, fx, rounding);
  if (fx == 0)
    for (int y = 0; y < rows; ++y) tmp[y * 17 + size] = src[y * stride + size];
  for (int x = 0; x < size; ++x) stage(tmp + x, 17, out + x, outStride, size, fy, rounding);
}

// SSE2 twins of the half-sample kernels (SSE2 is always present on x86-64). The byte
// average rounds up, which is the rounding-0 rule; rounding 1 subtracts the low bit of
// (a XOR b). The two-dimensional case works on 16-bit sums.
template <int kSize, int kH, int kV, Op kOp>
inline void predictSse2(uint8_t* d, const uint8_t* s, int stride, int r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i round2 = _mm_set1_epi16(static_cast<int16_t>(2 - r));
  for (int y = 0; y < kSize; ++y) {
    const uint8_t* a = s + y * stride;
    uint8_t* out = d + y * stride;
    __m128i p;
    auto load = [](const uint8_t* q) {
      if constexpr (kSize == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    };
    if constexpr (kH && kV) {
      __m128i p00 = load(a), p01 = load(a + 1), p10 = load(a + stride), p11 = load(a + stride + 1);
      __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p00, zero), _mm_unpacklo_epi8(p01, zero)),
                                 _mm_add_epi16(_mm_unpacklo_epi8(p10, zero), _mm_unpacklo_epi8(p11, zero)));
      lo = _mm_srli_epi16(_mm_add_epi16(lo, round2), 2);
      if constexpr (kSize == 16) {
        __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(p00, zero), _mm_unpackhi_epi8(p01, zero)),
                                   _mm_add_epi16(_mm_unpackhi_epi8(p10, zero), _mm_unpackhi_epi8(p11, zero)));
        hi = _mm_srli_epi16(_mm_add_epi16(hi, round2), 2);
        p = _mm_packus_epi16(lo, hi);
      } else {
        p = _mm_packus_epi16(lo, zero);
      }
    } else if constexpr (kH || kV) {
      __m128i x = load(a), z = load(kH ? a + 1 : a + stride);
      p = _mm_avg_epu8(x, z);
      if (r) p = _mm_sub_epi8(p, _mm_and_si128(_mm_xor_si128(x, z), one));
    } else {
      p = load(a);
    }
    if constexpr (kOp == Op::kAvg) p = _mm_avg_epu8(load(out), p);
    if constexpr (kSize == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), p);
    else _mm_storel_epi64(reinterpret_cast<__m128i*>(out), p);
  }
}

}  // namespace

void avgBlock8(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 0, 0, Op::kAvg>(d, s, st, r); }
void avgBlock8H(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 1, 0, Op::kAvg>(d, s, st, r); }
void avgBlock8V(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 0, 1, Op::kAvg>(d, s, st, r); }
void avgBlock8HV(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 1, 1, Op::kAvg>(d, s, st, r); }
void copyBlock8(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 0, 0, Op::kPut>(d, s, st, r); }
void interpBlock8H(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 1, 0, Op::kPut>(d, s, st, r); }
void interpBlock8V(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 0, 1, Op::kPut>(d, s, st, r); }
void interpBlock8HV(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<8, 1, 1, Op::kPut>(d, s, st, r); }
void copyBlock16(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<16, 0, 0, Op::kPut>(d, s, st, r); }
void interpBlock16H(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<16, 1, 0, Op::kPut>(d, s, st, r); }
void interpBlock16V(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<16, 0, 1, Op::kPut>(d, s, st, r); }
void interpBlock16HV(uint8_t* d, const uint8_t* s, int st, int r) { predictSse2<16, 1, 1, Op::kPut>(d, s, st, r); }

void predictScalar(uint8_t* d, const uint8_t* s, int stride, int rounding, int size, int h, int v, bool average) {
  using Fn = void (*)(uint8_t*, const uint8_t*, int, int);
  static constexpr Fn k8[2][4] = {{predict<8, 0, 0, Op::kPut>, predict<8, 1, 0, Op::kPut>, predict<8, 0, 1, Op::kPut>,
                                   predict<8, 1, 1, Op::kPut>},
                                  {predict<8, 0, 0, Op::kAvg>, predict<8, 1, 0, Op::kAvg>, predict<8, 0, 1, Op::kAvg>,
                                   predict<8, 1, 1, Op::kAvg>}};
  static constexpr Fn k16[4] = {predict<16, 0, 0, Op::kPut>, predict<16, 1, 0, Op::kPut>, predict<16, 0, 1, Op::kPut>,
                                predict<16, 1, 1, Op::kPut>};
  (size == 16 ? k16[h + 2 * v] : k8[average][h + 2 * v])(d, s, stride, rounding);
}

void installKernels(M4VDecState& s) {
  const McKernel k[12] = {avgBlock8,  avgBlock8H,     avgBlock8V,     avgBlock8HV,
                          copyBlock8, interpBlock8H,  interpBlock8V,  interpBlock8HV,
                          copyBlock16, interpBlock16H, interpBlock16V, interpBlock16HV};
  std::memcpy(s.kernels, k, sizeof(k));
  s.idctKernels[0] = idctAddDc;
  s.idctKernels[1] = idctAdd4x4;
  s.idctKernels[2] = idctAdd;
}

void interpolateQuarterPel(uint8_t* dst, const uint8_t* src, int mode, int size, int stride, int rounding) {
  if (mode == 0) {
    for (int y = 0; y < size; ++y) std::memcpy(dst + y * stride, src + y * stride, size);
    return;
  }
  quarterPel(dst, stride, src, mode, size, stride, rounding);
}

void interpolateQuarterPelAverage(uint8_t* dst, const uint8_t* src, int mode, int size, int stride) {
  uint8_t tmp[16 * 16];
  if (mode == 0) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) tmp[y * 16 + x] = src[y * stride + x];
  } else {
    quarterPel(tmp, 16, src, mode, size, stride, 0);
  }
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) dst[y * stride + x] = static_cast<uint8_t>((dst[y * stride + x] + tmp[y * 16 + x] + 1) >> 1);
}

}  // namespace m4vdec
