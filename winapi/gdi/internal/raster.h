// Raster operations on surfaces: every ternary raster operation (ROP3) from its truth table,
// with the platform's rules for crossing between colour and monochrome, nearest-pixel
// stretching, and solid fills. Callers clip; these functions trust their rectangles.
#pragma once

#include <cstdint>

#include "winapi/gdi/internal/surface.h"

namespace winapi::gdi {

// The truth table of a raster operation code (its bits 16-23). Bit (P << 2 | S << 1 | D) of
// the table is the result for pattern bit P, source bit S and destination bit D.
inline uint8_t RopTable(DWORD rop) { return uint8_t(rop >> 16); }
inline bool RopUsesSource(uint8_t table) { return ((table >> 2) ^ table) & 0x33; }
inline bool RopUsesPattern(uint8_t table) { return ((table >> 4) ^ table) & 0x0F; }
inline bool RopUsesDest(uint8_t table) { return ((table >> 1) ^ table) & 0x55; }

// The colours of the two DCs that the colour and monochrome rules read.
struct ColorRules {
  COLORREF source_bk = 0;  // colour to mono: a source pixel of this colour becomes 1
  COLORREF dest_bk = 0;    // mono to colour: 1 becomes this
  COLORREF dest_text = 0;  // and 0 this
};

// Applies the operation bitwise to n bytes: d = f(p, s, d). p or s may be null when the
// operation does not read them. The portable form, and the one every caller uses.
void ApplyRop(uint8_t table, const uint8_t* p, const uint8_t* s, uint8_t* d, size_t n);

struct BlitSource {
  const Surface* surface = nullptr;  // null when the operation reads no source
  const int* x_map = nullptr;        // source column of each destination column
  const int* y_map = nullptr;        // source row of each destination row
  uint64_t x_map_serial = 0;         // when not 0, the same number means the same x_map
};

// dst_rect (surface coordinates, inside the surface) gets op(pattern, source, dest).
// pattern is the brush colour packed in the destination format.
void RopRect(const Surface& dst, const RECT& dst_rect, const BlitSource& source,
             uint32_t pattern, uint8_t table, const ColorRules& rules);

// Tests: the per-pixel conversions every faster row path must match (process-wide).
void UseReferenceRasterPaths(bool on);
// Tests: widening stretched copies without the vector shuffles (process-wide).
void UsePortableStretching(bool on);

// A solid rectangle (surface coordinates, inside the surface) of a packed colour.
void FillSolid(const Surface& dst, const RECT& rect, uint32_t packed);

}  // namespace winapi::gdi
