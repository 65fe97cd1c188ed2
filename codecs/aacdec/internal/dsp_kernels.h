// The decoder's inner loops (dequantisation, mid/side, the filterbank), in a portable form
// and an AVX2 form that gives identical results. The decoder takes the AVX2 set where the
// processor has it, unless CLIPSMITH_NO_SIMD is set; tests run both on the same data.
#pragma once

#include <cstdint>

namespace aac {

struct DspKernels {
  // The FFT's first two stages, whose twiddles are 1 and -j: butterflies of neighbouring
  // pairs, then of pairs two apart (the second one's odd partner turned by -j), the inputs
  // halved `shift` times; both return the OR of the output magnitudes. m is a multiple of 8.
  uint32_t (*fft_pairs)(int32_t* re, int32_t* im, int m, int shift);
  uint32_t (*fft_quads)(int32_t* re, int32_t* im, int m, int shift);
  // Radix-2 FFT stages of half-length h >= 4 over m points, each output halved `shift` times
  // (0..2) with rounded twiddle products; returns the OR of the output magnitudes (|v|, or
  // |v| - 1 when negative), which bounds the next stage. wr/wi hold the stage's h twiddles.
  // The FFT halves only as much as the data needs: inputs stay below 2^28 without halving,
  // below 2^30 with one.
  uint32_t (*fft_stage)(int32_t* re, int32_t* im, int m, int h, const int32_t* wr,
                        const int32_t* wi, int shift);
  // The IMDCT's pre-rotation: for p < h, a = in[2p] and b = in[2h - 1 - 2p], each shifted
  // right by `shift` (left when negative, wrapping), give re[p] = hi(a cr[p]) - hi(b ci[p])
  // and im[p] = hi(a ci[p]) + hi(b cr[p]), hi being the upper 32 bits of the product.
  // h is a multiple of 8.
  void (*pre_rotate)(const int32_t* in, const int32_t* cr, const int32_t* ci, int h, int shift,
                     int32_t* re, int32_t* im);
  // The FFT's input order: out[j] = in[j with its log2(m) bits reversed], for m = 64 or 512;
  // returns the OR of the magnitudes.
  uint32_t (*bit_reverse)(const int32_t* in_re, const int32_t* in_im, int m, int32_t* re,
                          int32_t* im);
  // The post-rotation of the FFT's h outputs, each result shifted left by `back` with
  // saturation (right with rounding when negative), unfolded into the 4h output samples.
  // h is a multiple of 16.
  void (*post_rotate)(const int32_t* re, const int32_t* im, const int32_t* cr, const int32_t* ci,
                      int h, int back, int32_t* out);
  // Overlap-add of a windowed first half: out[i] = the 16-bit sample of overlap[i] + x[i] w[i]
  // (the product rounded to its upper 32 bits, the sum rounded off its seven fraction bits
  // and saturated); count is a multiple of 16.
  void (*overlap_add)(const int32_t* x, const int32_t* w, const int32_t* overlap, int16_t* out,
                      int count);
  // Windowed second half kept for the next frame: next[i] = x[i] w[i], rounded to the upper
  // 32 bits; count is a multiple of 8.
  void (*window)(const int32_t* x, const int32_t* w, int32_t* next, int count);
  // Eight short blocks' windowed halves summed where they overlap: out[i] = the 16-bit sample
  // of overlap[i] + a[i] + b[i] (count a multiple of 16), and next[i] = a[i] + b[i] saturated
  // to 32 bits (count a multiple of 8).
  void (*sum_pcm)(const int32_t* a, const int32_t* b, const int32_t* overlap, int16_t* out,
                  int count);
  void (*sum_saturate)(const int32_t* a, const int32_t* b, int32_t* next, int count);
  // Dequantised lines of one band: small[|q|] for |q| <= 15, else the power law at scale
  // factor sf (magnitudes capped at 16383), with the sign of q; count is a multiple of 4.
  void (*dequantise)(const int16_t* q, int count, const int32_t* small, int sf, int32_t* out);
  // Mid/side to left/right: l + r and l - r, saturated to 32 bits; count is a multiple of 4.
  void (*mid_side)(int32_t* l, int32_t* r, int count);
};

// The portable forms of the spectral kernels (spectral.cpp, tools.cpp); the AVX2 forms fall
// back on them for lines they do not take.
void AacDequantiseLines(const int16_t* q, int count, const int32_t* small, int sf, int32_t* out);
void AacMidSideLines(int32_t* l, int32_t* r, int count);

const DspKernels& ScalarDspKernels();
// nullptr when the processor lacks AVX2.
const DspKernels* Avx2DspKernels();
// The set the decoder uses.
const DspKernels& ActiveDspKernels();

}  // namespace aac
