// Pixel storage the drawing library works on: a surface is rows of pixels in one format, with
// a signed stride so that bottom-up DIBs need no copy. Colours travel as COLORREF
// (0x00BBGGRR); each format packs them its own way.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winapi::gdi {

enum class PixelFormat : uint8_t {
  kMono,    // 1 bit, most significant first; 1 is the "background" side of the colour rules
  kRgb565,  // 16 bits, little-endian
  kRgb555,  // 16 bits, top bit unused
  kBgr24,   // blue, green, red bytes
  kBgrx32,  // blue, green, red, unused
};

// Every draw call asks these, many times: inline.
inline int BitsPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::kMono:
      return 1;
    case PixelFormat::kRgb565:
    case PixelFormat::kRgb555:
      return 16;
    case PixelFormat::kBgr24:
      return 24;
    case PixelFormat::kBgrx32:
      return 32;
  }
  return 0;
}
// Bytes of one pixel; 0 for monochrome.
inline int BytesPerPixel(PixelFormat format) { return BitsPerPixel(format) / 8; }
// Bytes of one row: rows are padded to 4 bytes at every depth.
inline size_t RowBytes(int width, int bits_per_pixel) {
  return (size_t(width) * size_t(bits_per_pixel) + 31) / 32 * 4;
}

// A colour packed in a format (monochrome: 1 for white-ish, 0 for black-ish).
inline uint32_t PackColor(PixelFormat format, COLORREF color) {
  const uint32_t r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  switch (format) {
    case PixelFormat::kMono:
      return r + g + b >= 384 ? 1 : 0;  // the nearer of black and white
    case PixelFormat::kRgb565:
      return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case PixelFormat::kRgb555:
      return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case PixelFormat::kBgr24:
    case PixelFormat::kBgrx32:
      return r << 16 | g << 8 | b;
  }
  return 0;
}
// A packed pixel widened to a colour; 5 and 6 bit fields repeat their top bits.
COLORREF UnpackColor(PixelFormat format, uint32_t pixel);

struct Surface {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::kRgb565;
  uint8_t* top = nullptr;  // row 0, the top row
  ptrdiff_t stride = 0;    // bytes from a row to the one below; negative for bottom-up memory

  uint8_t* Row(int y) const { return top + stride * y; }
  uint32_t Get(int x, int y) const;
  void Set(int x, int y, uint32_t pixel) const;
};

// A surface together with the memory behind it.
struct OwnedSurface {
  Surface surface;
  std::vector<uint8_t> storage;
};
// Zeroed, top-down; false (and nothing made) when the size is out of range.
bool MakeSurface(int width, int height, PixelFormat format, OwnedSurface* out);
// Keeps the pixels of the part the old and new sizes share; new parts are zero.
bool ResizeSurface(OwnedSurface* owned, int width, int height);

// The largest surface side the stand-in makes; far beyond any phone screen, and small enough
// that sizes never overflow.
constexpr int kMaxSide = 16384;
constexpr size_t kMaxSurfaceBytes = size_t(256) << 20;

// ---- Rectangles (right and bottom exclusive) ----
inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
RECT Intersect(const RECT& a, const RECT& b);
RECT Offset(const RECT& r, int dx, int dy);

// A clip is a list of disjoint rectangles in surface coordinates. Nearly every clip is a rectangle
// or a few, and one is made for every draw call: those few are kept without an allocation.
class ClipList {
 public:
  const RECT* begin() const { return data(); }
  const RECT* end() const { return data() + size_; }
  const RECT& operator[](size_t i) const { return data()[i]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    spill_.clear();
  }
  void reserve(size_t n) {
    if (n > kInline) spill_.reserve(n);
  }
  void push_back(const RECT& r) {
    if (size_ < kInline) {
      few_[size_++] = r;
      return;
    }
    if (size_ == kInline) spill_.assign(few_, few_ + kInline);
    spill_.push_back(r);
    ++size_;
  }

 private:
  static constexpr size_t kInline = 4;
  const RECT* data() const { return size_ > kInline ? spill_.data() : few_; }
  RECT few_[kInline];
  size_t size_ = 0;
  std::vector<RECT> spill_;  // every rectangle once there are more than kInline
};
// Removes `cut` from every rectangle of the list, splitting them where needed.
void Subtract(ClipList* clip, const RECT& cut);
void IntersectAll(ClipList* clip, const RECT& with);

}  // namespace winapi::gdi
