// The decoder's inner loops in a portable form and an AVX2 form with identical results. The
// decoder takes the AVX2 set where the processor has it, unless CLIPSMITH_NO_SIMD is set; the
// tests run both on the same data.
#pragma once

#include <cstdint>

namespace wma {

// Each stage halves its inputs, so a transform whose inputs stay below this keeps every value
// of its stages well below 2^30.
constexpr int32_t kFftBoundedInput = 1 << 29;
// Pre-rotation inputs below this (OR of v ^ (v >> 31) under it) cannot saturate at shift 31.
constexpr int32_t kPreRotateBoundedInput = 1 << 30;

struct DspKernels {
  // One radix-2 stage of the transform's FFT over `half` points in split arrays: in each group, for j < span, a and b (b `span` after a) are halved, a becomes
  // their sum and b their difference times the twiddle (wc[j], ws[j] in Q31, the products
  // shifted right by 31 and saturated); the twiddle at j = 0 is 1 and passes the difference.
  void (*fft_stage)(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws);
  // The same without the saturation: equal to fft_stage at every stage of a transform whose
  // inputs are all below kFftBoundedInput in magnitude, with the transform's twiddles (of unit
  // length), because then no product leaves 31 bits.
  void (*fft_stage_bounded)(int32_t* re, int32_t* im, int half, int span, const int32_t* wc, const int32_t* ws);
  // The transform's pre-rotation of an S-point block x into S/2 complex points: with
  // a = x[2p] and b = x[S - 1 - 2p], re[p] = (a cos[p] - b sin[p]) >> shift and
  // im[p] = (a sin[p] + b cos[p]) >> shift, saturated; shift from 1 to 31, constants above
  // INT32_MIN. Returns the OR of v ^ (v >> 31) over the outputs v (a bound on their magnitudes).
  uint32_t (*pre_rotate)(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift, int32_t* re,
                         int32_t* im);
  // The same without the saturation: equal to pre_rotate at shift 31 when every x is below
  // kPreRotateBoundedInput in magnitude, because then each sum of two products stays below 2^62.
  uint32_t (*pre_rotate_bounded)(const int32_t* x, int s, const int32_t* cosv, const int32_t* sinv, int shift,
                                 int32_t* re, int32_t* im);
  // The transform's post-rotation, reading the FFT's output in bit-reversed order: with
  // z = (re[rev[q]], im[rev[q]]) and u = z (cos[q] + i sin[q]) >> 30 (64-bit products),
  // x[2q] = -u.re and x[S - 1 - 2q] = u.im, saturated; q below S/2.
  void (*post_rotate)(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                      const int32_t* sinv, int s, int32_t* x);
  // The same without the saturation, for the output of bounded stages (see fft_stage_bounded):
  // the doubled rotation of values below 2^30 in magnitude stays inside 31 bits.
  void (*post_rotate_bounded)(const int32_t* re, const int32_t* im, const uint16_t* rev, const int32_t* cosv,
                              const int32_t* sinv, int s, int32_t* x);
  // Negated copies for the transform's unfolding, -INT32_MIN taken as INT32_MAX: out[i] =
  // -src[i], or with `reversed` out[i] = -src[-i]; any count.
  void (*negated)(const int32_t* src, int count, bool reversed, int32_t* out);
  // Overlap of a block's rising edge with the history: h[i] = (x[i] rise[i] + h[i] fall[i]) >> 31,
  // saturated; count is a multiple of 8.
  void (*overlap)(const int32_t* x, const int32_t* rise, const int32_t* fall, int32_t* h, int count);
  // Mid/side to left/right in place: a[k] = sat(a[k] + b[k]), b[k] = sat(a[k] - b[k]) from the
  // old values; any count.
  void (*mid_side)(int32_t* a, int32_t* b, int count);
  // History samples (times 32) to 16-bit little-endian PCM: the five fraction bits dropped,
  // then saturated; stereo interleaves left and right.
  void (*pcm_mono)(const int32_t* h, int count, uint8_t* out);
  void (*pcm_stereo)(const int32_t* l, const int32_t* r, int count, uint8_t* out);
};

const DspKernels& PortableKernels();
// Null when the processor lacks AVX2.
const DspKernels* Avx2Kernels();
// AVX2 unless the processor lacks it or CLIPSMITH_NO_SIMD is set.
const DspKernels& ChosenKernels();

}  // namespace wma
