// Overlap smoothing of Simple and Main profile pictures: intra blocks of pictures whose
// quantiser is 9 or more are smoothed across their 8x8 block edges on the signed values of the
// inverse transform, before they become pixels. Writer and decoder share it.
#pragma once

#include <cstdint>

namespace wmv {

// Smooths the two values on each side of a vertical edge (p: the first value right of it)
// over `rows` rows, and of a horizontal edge (p: the first value below it) over `columns`.
void OverlapAcrossVertical(int16_t* p, int pitch, int rows);
void OverlapAcrossHorizontal(int16_t* p, int pitch, int columns);

// Smooths every edge between two blocks that both take part (`takesPart`, one byte a block in
// raster order), the vertical edges first, in a plane of blocksWide x blocksHigh blocks.
void OverlapSmoothPlane(int16_t* values, int pitch, int blocksWide, int blocksHigh,
                        const uint8_t* takesPart);

// The same smoothing a block row at a time, for block rows that arrive in order: the vertical
// edges of row `by`, then the horizontal ones between it and row by - 1. Once row by + 1 has
// been smoothed, row by is final and may be put.
void OverlapSmoothBlockRow(int16_t* values, int pitch, int blocksWide, const uint8_t* takesPart,
                           int by);
// The blocks of row `by` that take part put as pixels into `dst`.
void OverlapPutBlockRow(const int16_t* values, int pitch, int blocksWide, const uint8_t* takesPart,
                        int by, uint8_t* dst, int dstPitch);

// An 8x8 block of values as pixels: value + 128, saturated.
void OverlapPut(uint8_t* dst, int dstPitch, const int16_t* values, int pitch);

// The portable kernels and their SSE2 twins (equal bit for bit); the plain names above take
// the SSE2 ones unless CLIPSMITH_NO_SIMD is set.
void OverlapAcrossVerticalPortable(int16_t* p, int pitch, int rows);
void OverlapAcrossHorizontalPortable(int16_t* p, int pitch, int columns);
void OverlapPutPortable(uint8_t* dst, int dstPitch, const int16_t* values, int pitch);
void OverlapAcrossVerticalSse2(int16_t* p, int pitch, int rows);
void OverlapAcrossHorizontalSse2(int16_t* p, int pitch, int columns);
void OverlapPutSse2(uint8_t* dst, int dstPitch, const int16_t* values, int pitch);

// OverlapSmoothPlane, then every block that takes part put as pixels into `dst`.
void OverlapPlaneToPixels(int16_t* values, int pitch, int blocksWide, int blocksHigh,
                          const uint8_t* takesPart, uint8_t* dst, int dstPitch);

}  // namespace wmv
