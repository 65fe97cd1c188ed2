// The SBR filterbanks' per-slot kernels, in a portable form and AVX2 and AVX-512 forms with
// identical results; the active set is the widest the processor has, unless CLIPSMITH_NO_SIMD
// is set.
#pragma once

#include <cstdint>

namespace aac {

struct SbrQmfKernels {
  void (*analysis_window)(const int16_t* x, const int16_t* window, int32_t* u);
  // For each of `rows` rows (x and y rows `x_stride` and `y_stride` values apart):
  // y[k] = sum over j < inputs of x[j] cosine[k bands + j], for k < bands; `inputs` is
  // rounded up to a multiple of 8, and a row's values from `inputs` up to `bands` must be 0
  // (the AVX2 form's fold reads them).
  void (*modulate)(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs, int shift,
                   int32_t* y, int y_stride);
  // The synthesis' modulation and expansion: each row modulated as above and expanded
  // (SbrExpandSynthesis) into its V entry at v + r v_stride.
  void (*synthesis_modulate)(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                             int shift, double* v, int v_stride);
  // Slot i of `slots` from the V entries at v + 2 bands (slots - 1 - i) on into out + bands i.
  void (*synthesis_window)(const double* v, const int16_t* window, int bands, int slots, int16_t* out);
};

const SbrQmfKernels& SbrPortableKernels();
const SbrQmfKernels* SbrAvx2Kernels();  // null without AVX2
const SbrQmfKernels* SbrAvx512Kernels();  // null without AVX-512 (F and VL)
const SbrQmfKernels& SbrKernels();

}  // namespace aac
