// Motion-compensation kernels: half-sample and quarter-sample prediction of 8x8 and 16x16
// blocks from the bordered reference planes.
#include <immintrin.h>

#include <cstdlib>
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

// One filtering stage along a line of n + 1 inputs (step `step`) producing n outputs for
// fraction f: the 8-tap half-sample filter with the samples beyond 0..n mirrored back into
// the block, averaged with the nearer full sample for quarter positions.
inline void stage(const uint8_t* in, int step, uint8_t* out, int outStep, int n, int f, int rounding) {
  if (f == 0) {
    for (int i = 0; i < n; ++i) out[i * outStep] = in[i * step];
    return;
  }
  int e[24];  // e[j + 3] = input j for j = -3 .. n + 3, mirrored outside 0..n
  for (int j = 0; j <= n; ++j) e[j + 3] = in[j * step];
  for (int k = 1; k <= 3; ++k) {
    e[3 - k] = e[3 + k - 1];      // -k -> k - 1
    e[n + 3 + k] = e[n + 3 - k + 1];  // n + k -> n - k + 1
  }
  const int bias = 16 - rounding, qround = 1 - rounding;
  for (int i = 0; i < n; ++i) {
    const int* c = e + i + 3;
    int sum = 20 * (c[0] + c[1]) - 6 * (c[-1] + c[2]) + 3 * (c[-2] + c[3]) - (c[-3] + c[4]);
    int h = clip8((sum + bias) >> 5);
    if (f == 1) h = (h + c[0] + qround) >> 1;
    else if (f == 3) h = (h + c[1] + qround) >> 1;
    out[i * outStep] = static_cast<uint8_t>(h);
  }
}

// `average` blends the prediction into what `out` holds, rounding up (B pictures).
void quarterPelScalarImpl(uint8_t* out, int outStride, const uint8_t* src, int mode, int size, int stride,
                          int rounding, bool average) {
  const int fx = mode & 3, fy = mode >> 2;
  uint8_t tmp[17 * 17], pred[16 * 16];
  // Horizontal stage over size + 1 rows (the vertical stage needs one more row).
  const int rows = fy ? size + 1 : size;
  for (int y = 0; y < rows; ++y) stage(src + y * stride, 1, tmp + y * 17, 1, size, fx, rounding);
  for (int x = 0; x < size; ++x) stage(tmp + x, 17, pred + x, 16, size, fy, rounding);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t& o = out[y * outStride + x];
      o = average ? static_cast<uint8_t>((o + pred[y * 16 + x] + 1) >> 1) : pred[y * 16 + x];
    }
}

// SSE2 twin: 16-bit lanes. The horizontal stage builds each row's mirrored taps in
// registers (shifts across three vectors: the 8 samples before, at and after the outputs);
// the vertical stage filters whole rows at once, so columns need no gathering.

// t0..t7: the taps' samples at offsets -3 .. +4; `near` is the full sample to average.
// (Values, not an array: an array of vectors tends to go through memory.)
inline __m128i halfAndQuarter(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5, __m128i t6,
                              __m128i t7, __m128i near, int f, __m128i bias, __m128i qround) {
  __m128i sum = _mm_mullo_epi16(_mm_add_epi16(t3, t4), _mm_set1_epi16(20));
  sum = _mm_sub_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(t2, t5), _mm_set1_epi16(6)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(t1, t6), _mm_set1_epi16(3)));
  sum = _mm_sub_epi16(sum, _mm_add_epi16(t0, t7));
  __m128i h = _mm_srai_epi16(_mm_add_epi16(sum, bias), 5);
  h = _mm_max_epi16(_mm_min_epi16(h, _mm_set1_epi16(255)), _mm_setzero_si128());
  if (f != 2) h = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(h, near), qround), 1);
  return h;
}

// The samples at offsets k = -3..4 from each of the 8 lanes of `b`, with `a` and `c` the 8
// samples before and after it.
template <int kK>
inline __m128i shifted(__m128i a, __m128i b, __m128i c) {
  if constexpr (kK < 0) return _mm_or_si128(_mm_slli_si128(b, -2 * kK), _mm_srli_si128(a, 16 + 2 * kK));
  else if constexpr (kK == 0) return b;
  else return _mm_or_si128(_mm_srli_si128(b, 2 * kK), _mm_slli_si128(c, 16 - 2 * kK));
}

inline __m128i filterRow8(__m128i a, __m128i b, __m128i c, int f, __m128i bias, __m128i qround) {
  const __m128i next = shifted<1>(a, b, c);
  return halfAndQuarter(shifted<-3>(a, b, c), shifted<-2>(a, b, c), shifted<-1>(a, b, c), b, next,
                        shifted<2>(a, b, c), shifted<3>(a, b, c), shifted<4>(a, b, c), f == 3 ? next : b, f, bias,
                        qround);
}

inline __m128i widen8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// The mirrored samples beyond the row in[0..n]: lanes 5..7 of `head` hold in[2], in[1], in[0]
// (left of in[0]); lanes 0..3 of `tail` hold in[n], in[n], in[n-1], in[n-2] (from in[n] on),
// with `last8` the widened in[n-8..n-1].
struct RowEdges {
  __m128i head, tail;
};
inline RowEdges rowEdges(__m128i first, __m128i last8, int edge) {
  RowEdges r;
  r.head = _mm_slli_si128(_mm_shufflelo_epi16(first, _MM_SHUFFLE(3, 0, 1, 2)), 10);
  r.tail = _mm_slli_si128(_mm_srli_si128(_mm_shufflehi_epi16(last8, _MM_SHUFFLE(0, 1, 2, 3)), 8), 4);
  r.tail = _mm_insert_epi16(_mm_insert_epi16(r.tail, edge, 0), edge, 1);
  return r;
}

// Horizontal stage of one row of `size` outputs from in[0..size] into 16-bit lanes.
inline void horizontalRow(const uint8_t* in, int size, int fx, __m128i bias, __m128i qround, int16_t* out) {
  const __m128i first = widen8(in);
  if (fx == 0) {
    _mm_store_si128(reinterpret_cast<__m128i*>(out), first);
    if (size == 16) _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), widen8(in + 8));
    return;
  }
  const __m128i last8 = size == 16 ? widen8(in + 8) : first;
  const RowEdges e = rowEdges(first, last8, in[size]);
  if (size == 8) {
    _mm_store_si128(reinterpret_cast<__m128i*>(out), filterRow8(e.head, first, e.tail, fx, bias, qround));
  } else {
    // e[8..15] with e[16] the last real sample.
    _mm_store_si128(reinterpret_cast<__m128i*>(out), filterRow8(e.head, first, last8, fx, bias, qround));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), filterRow8(first, last8, e.tail, fx, bias, qround));
  }
}

template <int kSize, bool kAverage>
void quarterPelSse2Sized(uint8_t* out, int outStride, const uint8_t* src, int mode, int stride, int rounding) {
  const int fx = mode & 3, fy = mode >> 2;
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(16 - rounding));
  const __m128i qround = _mm_set1_epi16(static_cast<int16_t>(1 - rounding));
  // Horizontal stage output for rows -3 .. size + 3 at index row + 3: the size + 1 rows
  // filtered, the three beyond each end mirrored back into the block.
  alignas(16) int16_t mid[kSize + 7][16];
  const int rows = fy ? kSize + 1 : kSize;
  for (int y = 0; y < rows; ++y) horizontalRow(src + y * stride, kSize, fx, bias, qround, mid[y + 3]);
  auto store = [&](uint8_t* o, __m128i v) {
    __m128i p = _mm_packus_epi16(v, v);
    if constexpr (kAverage) p = _mm_avg_epu8(p, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), p);
  };
  if (fy == 0) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; x += 8)
        store(out + y * outStride + x, _mm_load_si128(reinterpret_cast<const __m128i*>(&mid[y + 3][x])));
    return;
  }
  for (int k = 1; k <= 3; ++k) {
    std::memcpy(mid[3 - k], mid[3 + k - 1], sizeof(mid[0]));
    std::memcpy(mid[kSize + 3 + k], mid[kSize + 3 - k + 1], sizeof(mid[0]));
  }
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; x += 8) {
      auto tap = [&](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&mid[y + k][x])); };
      store(out + y * outStride + x, halfAndQuarter(tap(0), tap(1), tap(2), tap(3), tap(4), tap(5), tap(6), tap(7),
                                                    tap(fy == 3 ? 4 : 3), fy, bias, qround));
    }
}

template <bool kAverage>
void quarterPelSse2Impl(uint8_t* out, int outStride, const uint8_t* src, int mode, int size, int stride,
                        int rounding) {
  if (size == 16) quarterPelSse2Sized<16, kAverage>(out, outStride, src, mode, stride, rounding);
  else quarterPelSse2Sized<8, kAverage>(out, outStride, src, mode, stride, rounding);
}

// AVX2 form for 16-wide blocks: a row (or, vertically, 16 columns) per register. The lanes
// are the two 8-sample halves, so each half's taps come from one in-lane byte alignment.
#define M4V_AVX2 __attribute__((target("avx2")))

M4V_AVX2 inline __m256i halfAndQuarterAvx2(__m256i t0, __m256i t1, __m256i t2, __m256i t3, __m256i t4, __m256i t5,
                                           __m256i t6, __m256i t7, __m256i near, int f, __m256i bias,
                                           __m256i qround) {
  __m256i sum = _mm256_mullo_epi16(_mm256_add_epi16(t3, t4), _mm256_set1_epi16(20));
  sum = _mm256_sub_epi16(sum, _mm256_mullo_epi16(_mm256_add_epi16(t2, t5), _mm256_set1_epi16(6)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(_mm256_add_epi16(t1, t6), _mm256_set1_epi16(3)));
  sum = _mm256_sub_epi16(sum, _mm256_add_epi16(t0, t7));
  __m256i h = _mm256_srai_epi16(_mm256_add_epi16(sum, bias), 5);
  h = _mm256_max_epi16(_mm256_min_epi16(h, _mm256_set1_epi16(255)), _mm256_setzero_si256());
  if (f != 2) h = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(h, near), qround), 1);
  return h;
}

M4V_AVX2 inline __m256i load16(const int16_t* row) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
}

M4V_AVX2 inline void horizontalRow16Avx2(const uint8_t* in, int fx, __m256i bias, __m256i qround, int16_t* out) {
  const __m128i first = widen8(in), last8 = widen8(in + 8);
  const __m256i row = _mm256_set_m128i(last8, first);
  if (fx == 0) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), row);
    return;
  }
  const RowEdges e = rowEdges(first, last8, in[16]);
  const __m256i before = _mm256_set_m128i(first, e.head), after = _mm256_set_m128i(e.tail, last8);
  const __m256i next = _mm256_alignr_epi8(after, row, 2);
  const __m256i h = halfAndQuarterAvx2(
      _mm256_alignr_epi8(row, before, 10), _mm256_alignr_epi8(row, before, 12), _mm256_alignr_epi8(row, before, 14),
      row, next, _mm256_alignr_epi8(after, row, 4), _mm256_alignr_epi8(after, row, 6),
      _mm256_alignr_epi8(after, row, 8), fx == 3 ? next : row, fx, bias, qround);
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), h);
}

template <bool kAverage>
M4V_AVX2 void quarterPel16Avx2Impl(uint8_t* out, int outStride, const uint8_t* src, int mode, int stride, int rounding) {
  const int fx = mode & 3, fy = mode >> 2;
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(16 - rounding));
  const __m256i qround = _mm256_set1_epi16(static_cast<int16_t>(1 - rounding));
  alignas(32) int16_t mid[16 + 7][16];  // as in the SSE2 form
  const int rows = fy ? 17 : 16;
  for (int y = 0; y < rows; ++y) horizontalRow16Avx2(src + y * stride, fx, bias, qround, mid[y + 3]);
  if (fy) {
    for (int k = 1; k <= 3; ++k) {
      std::memcpy(mid[3 - k], mid[3 + k - 1], sizeof(mid[0]));
      std::memcpy(mid[16 + 3 + k], mid[16 + 3 - k + 1], sizeof(mid[0]));
    }
  }
  for (int y = 0; y < 16; ++y) {
    __m256i v;
    if (fy == 0) {
      v = _mm256_load_si256(reinterpret_cast<const __m256i*>(mid[y + 3]));
    } else {
      const int16_t(*r)[16] = mid + y;
      v = halfAndQuarterAvx2(load16(r[0]), load16(r[1]), load16(r[2]), load16(r[3]), load16(r[4]), load16(r[5]),
                             load16(r[6]), load16(r[7]), load16(r[fy == 3 ? 4 : 3]), fy, bias, qround);
    }
    // Pack to bytes; the pack works per lane, so gather the two lanes' low halves.
    __m128i p = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
    uint8_t* o = out + y * outStride;
    if constexpr (kAverage) p = _mm_avg_epu8(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), p);
  }
}

const bool kHaveAvx2 = !std::getenv("CLIPSMITH_NO_SIMD") && __builtin_cpu_supports("avx2");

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

void quarterPelScalar(uint8_t* dst, int dstStride, const uint8_t* src, int mode, int size, int stride, int rounding,
                      bool average) {
  quarterPelScalarImpl(dst, dstStride, src, mode, size, stride, rounding, average);
}
void quarterPelSse2(uint8_t* dst, int dstStride, const uint8_t* src, int mode, int size, int stride, int rounding,
                    bool average) {
  if (average) quarterPelSse2Impl<true>(dst, dstStride, src, mode, size, stride, rounding);
  else quarterPelSse2Impl<false>(dst, dstStride, src, mode, size, stride, rounding);
}

bool quarterPelHasAvx2() { return kHaveAvx2; }
void quarterPel16Avx2(uint8_t* dst, int dstStride, const uint8_t* src, int mode, int stride, int rounding,
                      bool average) {
  if (average) quarterPel16Avx2Impl<true>(dst, dstStride, src, mode, stride, rounding);
  else quarterPel16Avx2Impl<false>(dst, dstStride, src, mode, stride, rounding);
}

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
    if (size == 16) predictSse2<16, 0, 0, Op::kPut>(dst, src, stride, 0);
    else predictSse2<8, 0, 0, Op::kPut>(dst, src, stride, 0);
  } else if (size == 16 && kHaveAvx2) {
    quarterPel16Avx2Impl<false>(dst, stride, src, mode, stride, rounding);
  } else {
    quarterPelSse2Impl<false>(dst, stride, src, mode, size, stride, rounding);
  }
}

void interpolateQuarterPelAverage(uint8_t* dst, const uint8_t* src, int mode, int size, int stride) {
  if (mode == 0) {
    if (size == 16) predictSse2<16, 0, 0, Op::kAvg>(dst, src, stride, 0);
    else predictSse2<8, 0, 0, Op::kAvg>(dst, src, stride, 0);
  } else if (size == 16 && kHaveAvx2) {
    quarterPel16Avx2Impl<true>(dst, stride, src, mode, stride, 0);
  } else {
    quarterPelSse2Impl<true>(dst, stride, src, mode, size, stride, 0);
  }
}

}  // namespace m4vdec
