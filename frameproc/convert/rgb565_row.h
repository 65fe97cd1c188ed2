// One row pass of the same-size YUV 4:2:0 to RGB565 conversion, scalar and SSE2. Both take
// and leave the pass's dither state, so a row may be split between them at any even pixel.
#pragma once

#include <cstdint>

#include "frameproc/convert/colour.h"

namespace frameproc {

// Pixels [from, w) of a row; `from` even. Chroma rows hold one sample per pixel pair.
void Rgb565RowScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     int from, int w, Dither& d);

// The longest prefix of whole groups of 8 pixels; returns how many pixels it wrote.
int Rgb565RowSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                  Dither& d);

}  // namespace frameproc
