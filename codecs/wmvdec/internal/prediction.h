// Motion-compensated prediction kernels: one kernel per filter and direction, in three tables
// (single prediction plus residual; the first prediction of a two-way B macroblock into the
// temporary block; the second, averaged with the temporary block, plus residual).
#pragma once

#include <cstdint>

namespace wmvdec {

// Reference and destination share `pitch`; the residual has `size` entries a row, or is null
// for a block without levels (the prediction alone is put); the temporary block 16 bytes a
// row. `size` is 8 or 16, and the block is size x size.
using SinglePredict = void (*)(const uint8_t* ref, uint8_t* dst, int pitch,
                               const int16_t* residual, int size, int rnd, int shift,
                               const int16_t* taps);
using FirstPredict = void (*)(const uint8_t* ref, uint8_t* temp, int pitch, int size, int rnd,
                              int shift, const int16_t* taps);
using AveragePredict = void (*)(const uint8_t* ref, uint8_t* dst, int pitch,
                                const int16_t* residual, int size, int rnd, int shift,
                                const int16_t* taps, const uint8_t* temp);

// Slots: (x phase != 0) + 2 (y phase != 0) + 4 bicubic; slots 0 and 4 are the same copy.
struct PredictionKernels {
  SinglePredict single[8];
  FirstPredict first[8];
  AveragePredict average[8];
};
// The portable kernels and their SSE2 twins (equal bit for bit); the table the decoder uses
// takes the SSE2 ones unless CLIPSMITH_NO_SIMD is set.
const PredictionKernels& PortablePredictionKernels();
const PredictionKernels& Sse2PredictionKernels();
const PredictionKernels& PredictionKernelTable();

inline int KernelSlot(int px, int py, bool bicubic) {
  return (px != 0) + 2 * (py != 0) + 4 * bicubic;
}
// Tap rows by (x phase) + 4 (y phase) + 16 bicubic: bilinear (4 - fx, fx, 4 - fy, fy),
// bicubic four horizontal then four vertical taps.
const int16_t* InterpolationTaps(int row);
// The shift of a bicubic prediction by (x phase) + 4 (y phase); bilinear ones pass 4.
extern const uint8_t kBicubicShift[16];

}  // namespace wmvdec
