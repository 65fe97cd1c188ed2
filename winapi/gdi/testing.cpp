// Test controls of the drawing library, and the PNG writing and reading behind snapshots.
#include "winapi/gdi/testing.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "winapi/gdi/internal/fonts.h"
#include "winapi/gdi/internal/image.h"
#include "winapi/gdi/internal/objects.h"
#include "winapi/kernel/internal/screen.h"

namespace winapi::test {
namespace {

constexpr uint32_t kMaxPngSide = 16384;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

COLORREF Image::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  const uint8_t* p = rgb.data() + (size_t(y) * width + x) * 3;
  return RGB(p[0], p[1], p[2]);
}

bool Image::SavePng(const std::string& path) const {
  if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3) return false;
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, uint32_t(width), uint32_t(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file.get()) == 0;
}

bool LoadPng(const std::string& path, Image* out) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  Image image;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_init_io(png, file.get());
  png_read_info(png, info);
  // Whatever the file holds becomes 8-bit RGB.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > kMaxPngSide || h > kMaxPngSide ||
      png_get_rowbytes(png, info) != size_t(w) * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  image.width = int(w);
  image.height = int(h);
  image.rgb.resize(size_t(w) * h * 3);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = image.rgb.data() + size_t(y) * w * 3;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *out = std::move(image);
  return true;
}

bool Image::ComparePng(const std::string& golden, int max_diff, std::string* why) const {
  Image expected;
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (!LoadPng(golden, &expected)) return fail("cannot read " + golden);
  if (expected.width != width || expected.height != height)
    return fail("size " + std::to_string(width) + "x" + std::to_string(height) + ", golden " +
                std::to_string(expected.width) + "x" + std::to_string(expected.height));
  int worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < rgb.size(); ++i) {
    int diff = std::abs(int(rgb[i]) - int(expected.rgb[i]));
    if (diff > worst) worst = diff, worst_at = i / 3;
  }
  if (worst > max_diff)
    return fail("pixel (" + std::to_string(worst_at % size_t(width)) + "," +
                std::to_string(worst_at / size_t(width)) + ") differs by " +
                std::to_string(worst));
  return true;
}

Image ImageOfBitmap(HBITMAP handle) {
  gdi::Bitmap* bitmap = gdi::LookupBitmap(handle);
  if (!bitmap) return Image{};
  gdi::SettlePixels(*bitmap);
  return gdi::ImageOfSurface(bitmap->pixels.surface);
}

bool SetScreen(int width, int height, int bits_per_pixel, int rotation) {
  ScreenSettings settings = CurrentScreen();
  settings.width = width;
  settings.height = height;
  settings.bits_per_pixel = bits_per_pixel;
  settings.rotation = rotation;
  return SetScreenSettings(settings);
}

void ResetScreen() { SetScreenSettings(ScreenSettings{}); }

std::string FaceFile(int face) { return gdi::FaceFile(face); }
void SetFontFolder(const std::string& folder) { gdi::SetFontFolder(folder); }

}  // namespace winapi::test

namespace winapi::gdi {

test::Image ImageOfSurface(const Surface& s) {
  test::Image image;
  image.width = s.width;
  image.height = s.height;
  image.rgb.resize(size_t(s.width) * s.height * 3);
  uint8_t* p = image.rgb.data();
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      COLORREF c = UnpackColor(s.format, s.Get(x, y));
      *p++ = GetRValue(c), *p++ = GetGValue(c), *p++ = GetBValue(c);
    }
  }
  return image;
}

}  // namespace winapi::gdi
