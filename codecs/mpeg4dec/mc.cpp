// Motion-compensation kernels: half-sample and quarter-sample prediction of 8x8 and 16x16
// blocks from the bordered reference planes.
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

}  // namespace

void avgBlock8(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 0, 0, Op::kAvg>(d, s, st, r); }
void avgBlock8H(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 1, 0, Op::kAvg>(d, s, st, r); }
void avgBlock8V(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 0, 1, Op::kAvg>(d, s, st, r); }
void avgBlock8HV(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 1, 1, Op::kAvg>(d, s, st, r); }
void copyBlock8(uint8_t* d, const uint8_t* s, int st, int r) {
  for (int y = 0; y < 8; ++y) std::memcpy(d + y * st, s + y * st, 8);
}
void interpBlock8H(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 1, 0, Op::kPut>(d, s, st, r); }
void interpBlock8V(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 0, 1, Op::kPut>(d, s, st, r); }
void interpBlock8HV(uint8_t* d, const uint8_t* s, int st, int r) { predict<8, 1, 1, Op::kPut>(d, s, st, r); }
void copyBlock16(uint8_t* d, const uint8_t* s, int st, int r) {
  for (int y = 0; y < 16; ++y) std::memcpy(d + y * st, s + y * st, 16);
}
void interpBlock16H(uint8_t* d, const uint8_t* s, int st, int r) { predict<16, 1, 0, Op::kPut>(d, s, st, r); }
void interpBlock16V(uint8_t* d, const uint8_t* s, int st, int r) { predict<16, 0, 1, Op::kPut>(d, s, st, r); }
void interpBlock16HV(uint8_t* d, const uint8_t* s, int st, int r) { predict<16, 1, 1, Op::kPut>(d, s, st, r); }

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
