// Pixel formats, surfaces and rectangle lists.
#include "winapi/gdi/internal/surface.h"

#include <algorithm>
#include <cstring>

namespace winapi::gdi {

COLORREF UnpackColor(PixelFormat format, uint32_t pixel) {
  uint32_t r, g, b;
  switch (format) {
    case PixelFormat::kMono:
      return pixel ? RGB(255, 255, 255) : RGB(0, 0, 0);
    case PixelFormat::kRgb565:
      r = pixel >> 11 & 31, g = pixel >> 5 & 63, b = pixel & 31;
      return RGB(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
    case PixelFormat::kRgb555:
      r = pixel >> 10 & 31, g = pixel >> 5 & 31, b = pixel & 31;
      return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
    case PixelFormat::kBgr24:
    case PixelFormat::kBgrx32:
      return RGB(pixel >> 16 & 255, pixel >> 8 & 255, pixel & 255);
  }
  return 0;
}

uint32_t Surface::Get(int x, int y) const {
  const uint8_t* row = Row(y);
  switch (format) {
    case PixelFormat::kMono:
      return row[x >> 3] >> (7 - (x & 7)) & 1;
    case PixelFormat::kRgb565:
    case PixelFormat::kRgb555:
      return uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
    case PixelFormat::kBgr24:
      return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    case PixelFormat::kBgrx32:
      return (uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 |
              uint32_t(row[4 * x + 2]) << 16);
  }
  return 0;
}

void Surface::Set(int x, int y, uint32_t pixel) const {
  uint8_t* row = Row(y);
  switch (format) {
    case PixelFormat::kMono: {
      uint8_t bit = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = pixel & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit;
      return;
    }
    case PixelFormat::kRgb565:
    case PixelFormat::kRgb555:
      row[2 * x] = uint8_t(pixel);
      row[2 * x + 1] = uint8_t(pixel >> 8);
      return;
    case PixelFormat::kBgr24:
      row[3 * x] = uint8_t(pixel);
      row[3 * x + 1] = uint8_t(pixel >> 8);
      row[3 * x + 2] = uint8_t(pixel >> 16);
      return;
    case PixelFormat::kBgrx32:
      row[4 * x] = uint8_t(pixel);
      row[4 * x + 1] = uint8_t(pixel >> 8);
      row[4 * x + 2] = uint8_t(pixel >> 16);
      row[4 * x + 3] = 0;
      return;
  }
}

bool MakeSurface(int width, int height, PixelFormat format, OwnedSurface* out) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  size_t row = RowBytes(width, BitsPerPixel(format));
  if (row * size_t(height) > kMaxSurfaceBytes) return false;
  out->storage.assign(row * size_t(height), 0);
  out->surface = Surface{width, height, format, out->storage.data(), ptrdiff_t(row)};
  return true;
}

bool ResizeSurface(OwnedSurface* owned, int width, int height) {
  OwnedSurface fresh;
  if (!MakeSurface(width, height, owned->surface.format, &fresh)) return false;
  const Surface& old = owned->surface;
  if (old.top) {
    int rows = std::min(old.height, height);
    size_t bytes = RowBytes(std::min(old.width, width), BitsPerPixel(old.format));
    for (int y = 0; y < rows; ++y) std::memcpy(fresh.surface.Row(y), old.Row(y), bytes);
  }
  *owned = std::move(fresh);
  owned->surface.top = owned->storage.data();
  return true;
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (Empty(r)) r = RECT{0, 0, 0, 0};
  return r;
}

RECT Offset(const RECT& r, int dx, int dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void Subtract(ClipList* clip, const RECT& cut) {
  if (Empty(cut)) return;
  ClipList out;
  out.reserve(clip->size() + 4);
  for (const RECT& r : *clip) {
    RECT common = Intersect(r, cut);
    if (Empty(common)) {
      out.push_back(r);
      continue;
    }
    // Bands above and below the cut, then the parts left and right of it.
    if (r.top < common.top) out.push_back(RECT{r.left, r.top, r.right, common.top});
    if (common.bottom < r.bottom) out.push_back(RECT{r.left, common.bottom, r.right, r.bottom});
    if (r.left < common.left) out.push_back(RECT{r.left, common.top, common.left, common.bottom});
    if (common.right < r.right)
      out.push_back(RECT{common.right, common.top, r.right, common.bottom});
  }
  *clip = std::move(out);
}

void IntersectAll(ClipList* clip, const RECT& with) {
  ClipList out;
  for (const RECT& r : *clip) {
    RECT common = Intersect(r, with);
    if (!Empty(common)) out.push_back(common);
  }
  *clip = std::move(out);
}

}  // namespace winapi::gdi
