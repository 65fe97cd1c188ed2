// Whole-picture sample maps of Main profile streams: the intensity compensation of a reference
// (LUMSCALE, LUMSHIFT) and the range reduction of RANGERED pictures.
#pragma once

#include <cstdint>

namespace wmv {

struct IntensityTables {
  uint8_t luma[256];
  uint8_t chroma[256];
};
// The maps for LUMSCALE and LUMSHIFT (6 bits each; a LUMSHIFT above 31 counts as negative).
IntensityTables MakeIntensityTables(int lumscale, int lumshift);

// A full-range sample brought into a range-reduced reference, and back.
inline uint8_t RangeReduce(uint8_t v) {
  return static_cast<uint8_t>(((v - 128) >> 1) + 128);
}
inline uint8_t RangeExpand(uint8_t v) {
  const int e = (v - 128) * 2 + 128;
  return static_cast<uint8_t>(e < 0 ? 0 : e > 255 ? 255 : e);
}

// Reduced-resolution pictures (RESPIC 1 to 3): whether RESPIC halves the width or the height,
// and a coded size (whole macroblocks) halved and raised again to whole macroblocks.
inline bool HalvesWidth(int respic) {
  return respic & 1;
}
inline bool HalvesHeight(int respic) {
  return respic >= 2;
}
inline int ReducedSize(int codedSize, bool halved) {
  return halved ? (codedSize / 2 + 15) & ~15 : codedSize;
}

// Upsampling of a reduced picture: each of the n samples of `in` gives two of `out` (2n), by
// the 4-tap filters with the line's ends mirrored; `rounding` is 15 for rows and 16 for
// columns. `in` and `out` must not overlap.
void UpsampleLine(const uint8_t* in, int n, uint8_t* out, int rounding);

// A w x h plane of a reduced picture brought to full resolution for RESPIC: rows first, then
// columns, into (w or 2w) x (h or 2h) samples of `dst`. Each source sample goes through `map`
// first when given (the range expansion of a reduced picture). `scratch` holds 3 x max(w, h)
// bytes; `dst` must not overlap `src`.
void UpsamplePlane(const uint8_t* src, int srcPitch, int w, int h, int respic,
                   const uint8_t* map, uint8_t* dst, int dstPitch, uint8_t* scratch);

}  // namespace wmv
