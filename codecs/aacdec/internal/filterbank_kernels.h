// The filterbank's inner loops, in a portable form and an AVX2 form that gives identical
// results. The decoder takes the AVX2 set where the processor has it, unless CLIPSMITH_NO_SIMD
// is set; tests run both on the same data.
#pragma once

#include <cstdint>

namespace aac {

struct FilterbankKernels {
  // Radix-2 FFT stages of half-length h >= 4 over m points, each output halved `shift` times
  // (0..2) with rounded twiddle products; returns the OR of the output magnitudes (|v|, or
  // |v| - 1 when negative), which bounds the next stage. wr/wi hold the stage's h twiddles.
  uint32_t (*fft_stage)(int32_t* re, int32_t* im, int m, int h, const int32_t* wr,
                        const int32_t* wi, int shift);
  // Overlap-add of a windowed first half: out[i] = the 16-bit sample of overlap[i] + x[i] w[i]
  // (the product rounded to its upper 32 bits, the sum rounded off its seven fraction bits
  // and saturated); count is a multiple of 16.
  void (*overlap_add)(const int32_t* x, const int32_t* w, const int32_t* overlap, int16_t* out,
                      int count);
  // Windowed second half kept for the next frame: next[i] = x[i] w[i], rounded to the upper
  // 32 bits; count is a multiple of 8.
  void (*window)(const int32_t* x, const int32_t* w, int32_t* next, int count);
};

const FilterbankKernels& ScalarFilterbankKernels();
// nullptr when the processor lacks AVX2.
const FilterbankKernels* Avx2FilterbankKernels();
// The set the decoder uses.
const FilterbankKernels& ActiveFilterbankKernels();

}  // namespace aac
