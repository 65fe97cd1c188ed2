// Reading a DIB header: the one place that decides whether a BITMAPINFO is usable.
#pragma once

#include <windows.h>

#include "winapi/gdi/internal/surface.h"

namespace winapi::gdi {

struct DibLayout {
  int width = 0;
  int height = 0;  // always positive
  bool top_down = false;
  PixelFormat format = PixelFormat::kRgb565;
  size_t row_bytes = 0;  // 4-byte aligned at every depth
  size_t image_bytes = 0;
};

// False, with the error set, for a header that contradicts itself or that the stand-in does not
// draw (then also reported as unsupported): 1, 16, 24 and 32 bits; BI_RGB (16 bits read as
// 5-6-5) or BI_BITFIELDS with the 5-6-5 or 5-5-5 masks at 16 bits.
bool ReadDibHeader(const BITMAPINFO* info, DibLayout* out);

// A surface over DIB memory laid out as the header says; row 0 is the picture's top row.
inline Surface DibSurface(const DibLayout& layout, uint8_t* bits) {
  Surface s{layout.width, layout.height, layout.format, bits, ptrdiff_t(layout.row_bytes)};
  if (!layout.top_down) {  // the last row in memory is the picture's top
    s.top = bits + layout.row_bytes * size_t(layout.height - 1);
    s.stride = -ptrdiff_t(layout.row_bytes);
  }
  return s;
}

}  // namespace winapi::gdi
