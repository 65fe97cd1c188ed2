// Bitmaps: compatible and monochrome bitmaps, DIB sections, and reading DIB headers.
#include <cstring>
#include <new>

#include "winapi/gdi/internal/dib.h"
#include "winapi/gdi/internal/objects.h"
#include "winapi/kernel/internal/object.h"

namespace winapi::gdi {

bool ReadDibHeader(const BITMAPINFO* info, DibLayout* out) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  auto refuse = [](DWORD error) {
    SetLastError(error);
    return false;
  };
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biHeight == INT32_MIN)
    return refuse(ERROR_INVALID_PARAMETER);
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biWidth > kMaxSide || height > kMaxSide) return refuse(ERROR_INVALID_PARAMETER);
  PixelFormat format;
  switch (h.biBitCount) {
    case 1:
      format = PixelFormat::kMono;
      if (h.biClrUsed > 2) return refuse(ERROR_INVALID_PARAMETER);
      break;
    case 16:
      format = PixelFormat::kRgb565;  // every 16-bit picture here is 5-6-5 unless masks say 5-5-5
      break;
    case 24:
      format = PixelFormat::kBgr24;
      break;
    case 32:
      format = PixelFormat::kBgrx32;
      break;
    case 4:
    case 8:
      Unsupported("DIB with a palette of 16 or 256 colours");
      return refuse(ERROR_INVALID_PARAMETER);
    default:
      return refuse(ERROR_INVALID_PARAMETER);
  }
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biBitCount != 16) {
      if (h.biBitCount == 32) Unsupported("32-bit DIB with bit fields");
      return refuse(ERROR_INVALID_PARAMETER);
    }
    // The masks follow the 40 bytes of the basic header, in larger headers too.
    DWORD masks[3];
    std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER),
                sizeof(masks));
    if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
      format = PixelFormat::kRgb565;
    else if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)
      format = PixelFormat::kRgb555;
    else
      return refuse(ERROR_INVALID_PARAMETER);
  } else if (h.biCompression != BI_RGB) {
    Unsupported("compressed DIB");
    return refuse(ERROR_INVALID_PARAMETER);
  }
  size_t row = RowBytes(h.biWidth, h.biBitCount);
  size_t image = row * size_t(height);
  if (image > kMaxSurfaceBytes) return refuse(ERROR_NOT_ENOUGH_MEMORY);
  if (h.biSizeImage != 0 && h.biSizeImage < image) return refuse(ERROR_INVALID_PARAMETER);
  *out = DibLayout{h.biWidth, height, h.biHeight < 0, format, row, image};
  return true;
}

void SettlePixels(Bitmap& bitmap) {
  if (!bitmap.clear_pending) return;
  const Surface& s = bitmap.pixels.surface;
  std::memset(s.top, 0, size_t(s.stride) * size_t(s.height));
  bitmap.clear_pending = false;
}

}  // namespace winapi::gdi

using namespace winapi;
using namespace winapi::gdi;

namespace {

HBITMAP NewBitmap(int width, int height, PixelFormat format) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t row = RowBytes(width, BitsPerPixel(format));
  if (row * size_t(height) > kMaxSurfaceBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto bitmap = std::make_shared<Bitmap>();
  // Not cleared here: a paint fills its bitmap whole at once (see Bitmap).
  bitmap->unset_pixels.reset(new (std::nothrow) uint8_t[row * size_t(height)]);
  if (!bitmap->unset_pixels) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->clear_pending = true;
  bitmap->pixels.surface =
      Surface{width, height, format, bitmap->unset_pixels.get(), ptrdiff_t(row)};
  return reinterpret_cast<HBITMAP>(AddObject(bitmap));
}

}  // namespace

extern "C" {

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return nullptr;
  return NewBitmap(width, height, FormatOf(*dc));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (planes != 1 || bits_per_pixel != 1 || bits) {
    Unsupported("CreateBitmap other than an empty monochrome bitmap");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewBitmap(width, height, PixelFormat::kMono);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                         HANDLE section, DWORD offset) {
  if (bits) *bits = nullptr;
  if (usage != DIB_RGB_COLORS || section || offset) {
    Unsupported("CreateDIBSection with a palette or a file section");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (hdc && !LookupDc(hdc)) return nullptr;
  DibLayout layout;
  if (!ReadDibHeader(info, &layout)) return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->dib = true;
  bitmap->header = info->bmiHeader;
  bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
  if (info->bmiHeader.biCompression == BI_BITFIELDS)
    std::memcpy(bitmap->masks, reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER),
                sizeof(bitmap->masks));
  bitmap->pixels.storage.assign(layout.image_bytes, 0);
  bitmap->pixels.surface = DibSurface(layout, bitmap->pixels.storage.data());
  HBITMAP handle = reinterpret_cast<HBITMAP>(AddObject(bitmap));
  if (bits) *bits = bitmap->pixels.storage.data();
  return handle;
}

}  // extern "C"
