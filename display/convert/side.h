// One side (source or destination) of a conversion, reduced from its format code to a kind
// and a per-plane description.
#pragma once

#include <cstdint>

#include "display/blit.h"

namespace display {

inline constexpr int kKindRgb = 256;   // packed RGB and indexed
inline constexpr int kKindGrey = 640;
inline constexpr int kKindSemiPlanar = 0x70000002;

struct Side {
  uint32_t code = 0;
  int kind = 0;
  int width = 0, height = 0;
  int planes = 1;
  int matrix = 0;  // 0 BT.601 limited, 1 BT.601 full, 2 BT.709 limited, 3 BT.709 full

  // Packed RGB (bits 16, 24, 32) and indexed (bits 1, 4, 8).
  bool rgb = false, indexed = false;
  int bitsPerPixel = 0;
  uint32_t mask[3] = {};  // R, G, B
  int bits[3] = {};
  int low[3] = {};
  const uint32_t* palette = nullptr;

  // YUV: packed 4:2:2 (bytes per pair 4), packed 4:4:4 (3 a pixel), planar, semi-planar, grey.
  bool packed422 = false, packed444 = false, planar = false, semiPlanar = false, grey = false;
  bool crossed = false;  // planes given as Y, V, U
  bool genericPlanar = false;
  int posY0 = 0, posY1 = 0, posU = 0, posV = 0;  // byte positions in a pair or pixel
  int hsub = 1, vsub = 1;                        // chroma subsampling

  bool IsYuv() const { return !rgb && !indexed; }
  bool HasChroma() const { return IsYuv() && !grey; }
  bool FullRange() const { return matrix & 1; }
  int ChromaWidth() const { return (width + hsub - 1) / hsub; }
  int ChromaHeight() const { return (height + vsub - 1) / vsub; }
  // The chroma column of column x and the chroma row of row y. The per-column set-up of a
  // band runs these for every column, where a division costs as much as the column's
  // conversion: subsampling by 1 and 2 go without it.
  int ChromaColumn(int x) const { return hsub == 1 ? x : hsub == 2 ? x / 2 : x / hsub; }
  int ChromaRow(int y) const { return vsub == 1 ? y : vsub == 2 ? y / 2 : y / vsub; }
};

// Bytes of one row of plane `p` (0 for a plane the format does not have).
int RowBytes(const Side& s, int p);

// 0, or kBlitBadFormat for a code outside the format tables.
int ParseFormat(const BlitFormat& f, Side& side);

}  // namespace display
