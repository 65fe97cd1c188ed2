// Row kernels of the moves between packed RGB layouts by nearest sample: 3-byte pixels that
// follow one another repacked into 16-bit pixels in one pass (the split into component rows
// and the packing of them, fused). The portable form is the one-pixel packing itself; the
// vector form gives the same bytes.
#pragma once

#include <cstdint>

namespace display {

struct PixelPackKernels {
  // n 3-byte pixels from `in` into n 16-bit pixels at `out` (little-endian, any address):
  // component k is the byte at pos[k] of its pixel, kept to its top bits by keep[k] and moved
  // by shift[k] (left when positive, right when negative).
  void (*pack24to16)(const uint8_t* in, const int* pos, const uint8_t* keep, const int* shift, int n, uint8_t* out);
};

const PixelPackKernels& PortablePixelPackKernels();
// The AVX2 set, and the AVX-512 set (with byte permutes); null where the processor (or the
// build's target) lacks them.
const PixelPackKernels* Avx2PixelPackKernels();
const PixelPackKernels* Avx512PixelPackKernels();
// The set the converter uses: the widest vector set unless CLIPSMITH_NO_SIMD is set or the tests
// refuse it.
const PixelPackKernels& ActivePixelPackKernels();
void AllowVectorPixelPackKernels(bool allowed);

}  // namespace display
