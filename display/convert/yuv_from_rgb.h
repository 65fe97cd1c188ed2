// Row kernels that turn RGB components into YUV samples for the level-3 sample moves: the
// portable set (the one-pixel formula itself) and vector sets giving the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace display {

struct YuvFromRgbKernels {
  // out[i] = component k (0 Y, 1 U, 2 V) under `matrix` of the pixel r[i], g[i], b[i], whose
  // components are 8-bit aligned values, for i in [0, n).
  void (*plane)(int matrix, int k, const uint8_t* r, const uint8_t* g, const uint8_t* b, int n,
                uint8_t* out);
  // Splits n 3-byte pixels that follow one another from `in` into their bytes at positions
  // pos[0], pos[1], pos[2]: r[i] = in[3 i + pos[0]], ...
  void (*split3)(const uint8_t* in, const int* pos, int n, uint8_t* r, uint8_t* g, uint8_t* b);
};

// The one-pixel formula of component k under `matrix` as (wr r + wg g + wb b + add) >> shift,
// the sum capped at `cap` first. For every 8-bit r, g, b the sum lies in [0, 65536), so the
// vector forms work it out modulo 2^16 in 16-bit lanes and get it exactly.
struct YuvWeights {
  int16_t wr, wg, wb;
  uint16_t add, cap;
  int shift;
};
YuvWeights YuvWeightsOf(int matrix, int k);

const YuvFromRgbKernels& PortableYuvFromRgbKernels();
// The SSE2 and AVX2 sets; null where the processor (or the build's target) lacks them.
const YuvFromRgbKernels* Sse2YuvFromRgbKernels();
const YuvFromRgbKernels* Avx2YuvFromRgbKernels();
// The set the converter uses: the widest vector set, unless CLIPSMITH_NO_SIMD is set or the
// tests refuse them.
const YuvFromRgbKernels& ActiveYuvFromRgbKernels();
void AllowVectorYuvFromRgbKernels(bool allowed);

}  // namespace display
