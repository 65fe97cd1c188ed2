// Blending glyph coverage onto 5-6-5 rows with vector registers, in the arithmetic of the
// per-pixel blend: each channel widened to eight bits, mixed as (under * (255 - a) + over * a
// + 127) / 255, and narrowed again. Every sum stays below 65536, so 16-bit lanes suffice.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace winapi::gdi {

#if defined(__SSE2__)
// Stores the first `count` (below eight) pixels of a register of eight.
inline void StoreFirstPixels565(uint8_t* at, __m128i pixels, int count) {
  if (count & 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), pixels);
    pixels = _mm_srli_si128(pixels, 8);
    at += 8;
  }
  if (count & 2) {
    const uint32_t two = uint32_t(_mm_cvtsi128_si32(pixels));
    std::memcpy(at, &two, 4);
    pixels = _mm_srli_si128(pixels, 4);
    at += 4;
  }
  if (count & 1) {
    const uint16_t one = uint16_t(_mm_cvtsi128_si32(pixels));
    std::memcpy(at, &one, 2);
  }
}
#endif

// True when the processor runs the two-row form.
bool HasTwoRowGlyphBlending();

// Rows of n pixels two at a time, sixteen pixels a step: eight of each row. `rows` rows from
// `row` on, `stride` bytes apart, with their coverage rows `cover_stride` bytes apart; an odd
// last row is blended alone. Every row must have room for n rounded up to eight pixels: a last
// step shorter than eight loads and stores whole, the pixels past the run stored back as they
// were (the caller holds whatever lock guards the row). Coverage rows are padded so that eight
// bytes can be read from any pixel of them.
void BlendRowPairs565(uint8_t* row, ptrdiff_t stride, const uint8_t* cover, size_t cover_stride,
                      int rows, int n, COLORREF color);

}  // namespace winapi::gdi
