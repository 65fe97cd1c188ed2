// Packed 4:2:2 YUV (two pixels in four bytes) into packed RGB by nearest sample at levels 1
// and 2: each routine row's samples are taken apart into runs of luma and chroma, which the
// row kernels convert as they convert planar rows; the pixels are then stored along the
// destination in the orientation's direction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/convert/pixels.h"
#include "display/convert/quad_kernels.h"

namespace display {

// The byte order of a packed pair as the unpack kernels take it, made once a band.
struct PairOrder {
  int pos[4];                      // the first luma, the second luma, U and V
  alignas(16) int8_t control[16];  // four pairs' bytes: their luma in order, then U, then V
  // Four pairs' bytes each into a 32-bit lane: the first luma, the second, U, V.
  alignas(16) int8_t lanes[4][16];
  // Byte permutes of two vectors of sixteen pairs each: the first luma and the second of
  // each pair into the low byte of 16-bit lane j; and U of pair 8 q + j (j below 8) into byte
  // 16 q + j, its V into byte 16 q + 8 + j. The 64-bit halves of two vectors so picked (pairs
  // 0-31 and 32-63) interleave into sixty-four U samples and sixty-four V, each pair 8 q + j's
  // at byte 16 q + j and pair 32 + 8 q + j's at byte 16 q + 8 + j, as two byte tables' lookups
  // interleave into 16-bit lanes in pair order.
  // picks[3] as picks[2], for the steps that keep pixels in row order: U of pair 4 q + j
  // (j below 4) into byte 16 q + j and of pair 16 + 4 q + j into byte 16 q + 4 + j, V 8 bytes
  // on; the interleaved samples then hold pair 16 k + 4 q + j at byte 16 q + 4 k + j.
  alignas(64) uint8_t picks[4][64];
};
PairOrder PairOrderOf(const Side& s);

// Takes `pairs` packed pairs from `in` apart: two luma samples a pair into y, one U and one V
// into u and v.
using UnpackPairs = void (*)(const uint8_t* in, int pairs, const PairOrder& order, uint8_t* y,
                             uint8_t* u, uint8_t* v);
void UnpackPairsPortable(const uint8_t* in, int pairs, const PairOrder& order, uint8_t* y,
                         uint8_t* u, uint8_t* v);
// Null when the processor lacks AVX2.
UnpackPairs UnpackPairsAvx2();

// 16-bit pixels straight from packed pairs, each pixel with its own pair's chroma, as the row
// kernels' run16 gives them without diffusion: the whole sixteens of n pixels, or all n, of
// each of `rows` rows, row j's from in[j] (a pair's first pixel), its pixel i to out + j pitch
// + i (with `reversed`, mirrored: to out + j pitch - i); returns how many pixels of each row
// it converted.
using PackedRuns16 = int (*)(const RgbRowTables& t, const uint8_t* const* in,
                             const PairOrder& order, int n, int rows, uint16_t* out,
                             ptrdiff_t pitch, bool reversed);
// Null when the processor lacks AVX2.
PackedRuns16 PackedRuns16Avx2();
// 16-bit pixels of `rows` rows (32, or 16 unshifted) straight from packed pairs, as
// PackedRuns16 makes them, stored turned: row j's pixel i (from in[j], a pair's first pixel)
// to p + i stepU + 2 j; shifted (0..31), to word (j + shift) % 32 from p + i stepU, the rows
// past the 32nd word `wrap` bytes on. Returns how many pixels of each row it converted (none
// where the tables or the processor do not allow).
using PackedTurned16 = int (*)(const RgbRowTables& t, const uint8_t* const* in, int rows,
                               const PairOrder& order, int n, uint8_t* p, ptrdiff_t stepU,
                               int shift, ptrdiff_t wrap);
// Null when the processor lacks AVX-512 with byte permutes (VBMI).
PackedTurned16 PackedTurned16Avx512();
// For tests: whether the AVX-512 forms of these and of the planar rows may look the chroma
// terms up by byte permutes where the processor has them (they take 16-bit permutes otherwise).
void AllowByteTermLookUps(bool allowed);

// Converts rectangle r (routine axes) of a nearest-sample packed 4:2:2 source into packed RGB
// of 16, 24 or 32 bits with kernels k. With `chromaFrom` (level 2), r holds whole two-by-two
// blocks from its top left and each pixel takes the chroma of the block position
// chromaFrom[its own position] names; without it, every pixel its own. False, having written
// nothing, when the configuration is not of that kind.
bool Packed422Rows(const BlitContext& c, const PixelIo& io, const RgbRowKernels& k,
                   const RgbRowTables& t, uint8_t* const* dst, const int32_t* dstPitch,
                   const BlitRect& r, const int* chromaFrom);

}  // namespace display
