// The synthesis FFT's inner loops in a portable form and an AVX2 form with identical results.
// The filterbank takes the AVX2 set where the processor has it, unless CLIPSMITH_NO_SIMD is
// set; tests run both on the same data.
#pragma once

#include <cstdint>

namespace bsac {

struct FftKernels {
  // The 512-point transform's first pass: 8-point DFTs of consecutive blocks of 8 values
  // (`points` a multiple of 64), halved, saturated to words; the odd half's products by
  // sqrt(2)/2 (Q31) taken as 64-bit products shifted right by 31. Inputs within +-2^29.5, as
  // the pre-twiddle gives them.
  void (*radix8_pass)(int32_t* re, int32_t* im, int points);
  // One radix-4 pass over `points` values in blocks of 4 x size: input 0 of each butterfly
  // is shifted right by 2, inputs q = 1..3 turned by (cos_q[k], sin_q[k]) (Q30, the products'
  // upper 32 bits); sums wrap as unsigned words. cos/sin hold 3 runs of `size` twiddles.
  void (*radix4_pass)(int32_t* re, int32_t* im, int points, int size, const int32_t* cos3, const int32_t* sin3);
  // The IMDCT's pre-twiddle of m = 2h lines (h a multiple of 8): with a = in[2k] and
  // b = in[m - 1 - 2k], re[perm[k]] = hi(a cos) + hi(b sin) and im[perm[k]] = hi(b cos) - hi(a sin).
  void (*pre_twiddle)(const int32_t* in, const int32_t* cos, const int32_t* sin, const int* perm, int h,
                      int32_t* re, int32_t* im);
  // The IMDCT's post-twiddle of the h = m/2 FFT outputs (h a multiple of 16): with
  // p = hi(re cos) + hi(im sin) and q = hi(im cos) - hi(re sin), out[2n] = q and
  // out[m - 1 - 2n] = p, both negated for n < h/2.
  // The same where the order's blocks of eight are runs: for k < h/8, perm[k] is a multiple of
  // 8 and perm[k + t h/8] = perm[k] + t (t < 8), as the long transform's order has it (h a
  // multiple of 64).
  void (*pre_twiddle_runs)(const int32_t* in, const int32_t* cos, const int32_t* sin, const int* perm, int h,
                           int32_t* re, int32_t* im);
  void (*post_twiddle)(const int32_t* re, const int32_t* im, const int32_t* cos, const int32_t* sin, int h,
                       int32_t* out);
  // A long window's overlap-add for k in [k0, k1) (both multiples of 8, within 0..512), the
  // windows indexed from k0: with u = y[511 - k], out[k] is the 16-bit sample of
  // ov[k] + hi(w0 u) and out[1023 - k] that of ov[1023 - k] - hi(w1 u), each (x + 4) >> 3
  // saturated. Then `keep` stores the next frame's overlap: with v = y[512 + k],
  // ov[1023 - k] = hi(w0 v) and ov[k] = hi(w1 v).
  void (*overlap_out)(const int32_t* y, const int32_t* ov, int16_t* out, const int32_t* w0, const int32_t* w1,
                      int k0, int k1);
  void (*keep)(const int32_t* y, int32_t* ov, const int32_t* w0, const int32_t* w1, int k0, int k1);
};

const FftKernels& PortableFftKernels();
// nullptr when the processor lacks AVX2.
const FftKernels* Avx2FftKernels();
// The set the filterbank uses.
const FftKernels& ActiveFftKernels();

}  // namespace bsac
