// Colour fills and blends. Every component moves towards its target by a weight k out of
// 2^21: k = opacity x 20736 without a mask, (255 - m) x opacity x 81 with mask byte m.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frameproc/convert/kernels.h"
#include "frameproc/imagebuf.h"

namespace frameproc {

namespace {

inline int Toward(int c, int t, int k) { return c + (((t - c) * k) >> 21); }

// Rows of an 8-bit mask as seen from a picture: `flip` walks them from the other end.
struct MaskRows {
  const uint8_t* base = nullptr;
  int64_t pitch = 0;
  int rows = 0;
  bool flip = false;
  // Row r of the placement (0 = the placement's top).
  const uint8_t* Row(int r) const {
    return base ? base + (flip ? rows - 1 - r : r) * pitch : nullptr;
  }
};

// Weight of one pixel; without a mask row the opacity alone.
inline int Weight(const uint8_t* maskRow, int x, int opacity) {
  return maskRow ? (255 - maskRow[x]) * opacity * 81 : opacity * 20736;
}

// 16-bit pixels may sit at odd addresses (a caller's pitch need not be even).
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

inline uint16_t Blend565(uint16_t p, int th, int tm, int tl, int k) {
  const int high = Toward((p >> 8) & 0xF8, th, k);
  const int mid = Toward((p >> 3) & 0xFC, tm, k);
  const int low = Toward((p & 31) * 8, tl, k);
  return uint16_t(((high >> 3) << 11) | ((mid * 8) & 0x7E0) | (low >> 3));
}

void FillRgb16(ImageBuffer* img, const ImageRect& r, int red, int green, int blue,
               const MaskRows& mask, int opacity) {
  const bool blueHigh = img->format == kImageRgb565Swapped;
  const int th = blueHigh ? blue : red, tl = blueHigh ? red : blue;
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* row = img->plane[0] + int64_t(y) * img->pitch[0];
    Fill565Row(row + 2 * r.left, r.right - r.left, th, green, tl, mask.Row(y - r.top), opacity);
  }
}

void FillRgb24(ImageBuffer* img, const ImageRect& r, int red, int green, int blue,
               const MaskRows& mask, int opacity) {
  const int first = img->format == kImageBgr24 ? blue : red;
  const int third = img->format == kImageBgr24 ? red : blue;
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* row = img->plane[0] + int64_t(y) * img->pitch[0];
    const uint8_t* m = mask.Row(y - r.top);
    for (int x = r.left; x < r.right; ++x) {
      const int k = Weight(m, x - r.left, opacity);
      uint8_t* p = row + 3 * x;
      p[0] = uint8_t(Toward(p[0], first, k));
      p[1] = uint8_t(Toward(p[1], green, k));
      p[2] = uint8_t(Toward(p[2], third, k));
    }
  }
}

void FillYuv420(ImageBuffer* img, ImageRect r, uint32_t colour, const ImageBuffer* maskImg,
                MaskRows mask, int opacity) {
  uint8_t ty, tu, tv;
  ColorToYuv(nullptr, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, &ty, &tu, &tv,
             img->format == kImageYvu420);
  r.left &= ~1;
  r.top &= ~1;
  // Rounding the left edge down may widen the rectangle past the mask by one.
  if (maskImg) {
    r.right = std::min(r.right, r.left + maskImg->width);
    r.bottom = std::min(r.bottom, r.top + std::abs(maskImg->height));
  }
  r.right &= ~1;
  r.bottom &= ~1;
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  // Chroma samples take the weight of their even column on the even rows.
  YuvFillRows rows{};
  rows.n = r.right - r.left, rows.ty = ty, rows.tu = tu, rows.tv = tv, rows.opacity = opacity;
  for (int y = r.top; y < r.bottom; y += 2) {
    rows.y0 = img->plane[0] + int64_t(y) * img->pitch[0] + r.left;
    rows.y1 = rows.y0 + img->pitch[0];
    rows.u = img->plane[1] + int64_t(y / 2) * img->pitch[1] + r.left / 2;
    rows.v = img->plane[2] + int64_t(y / 2) * img->pitch[2] + r.left / 2;
    rows.m0 = mask.Row(y - r.top), rows.m1 = mask.Row(y + 1 - r.top);
    FillYuvPair(rows);
  }
}

bool Is16(uint32_t f) { return f == kImageRgb565 || f == kImageRgb565Swapped; }
bool Is24(uint32_t f) { return f == kImageBgr24 || f == kImageRgb24; }

}  // namespace

int ColorFillRect(void*, ImageBuffer* image, uint32_t colour, const ImageRect* rect,
                  const ImageBuffer* mask, int opacity) {
  if (!image || !rect) return kImageBadArgument;
  opacity = std::clamp(opacity, 0, 100);
  if (!mask && opacity == 0) return kImageOk;
  if (image->width < 1 || image->height < 1) return kImageBadFormat;
  if (mask) {
    if (mask->width < 1 || mask->height == 0 || mask->height == INT32_MIN) return kImageBadFormat;
    if (mask->format != kImageMask8 || !mask->plane[0]) return kImageBadArgument;
  }
  const uint32_t f = image->format;
  if (!Is16(f) && !Is24(f) && f != kImageYuv420 && f != kImageYvu420) return kImageBadFormat;
  if (!image->plane[0] || (f >> 28 == 5 && (!image->plane[1] || !image->plane[2])))
    return kImageBadArgument;

  ImageRect r{std::max(rect->left, 0), std::max(rect->top, 0),
              std::min(rect->right, image->width), std::min(rect->bottom, image->height)};
  MaskRows rows;
  if (mask) {
    r.right = std::min<int64_t>(r.right, int64_t(r.left) + mask->width);
    r.bottom = std::min<int64_t>(r.bottom, int64_t(r.top) + std::abs(mask->height));
    // A bottom-up mask's top row is its last row in memory.
    rows = {mask->plane[0], mask->pitch[0], std::abs(mask->height), mask->height < 0};
  }
  if (r.right <= r.left || r.bottom <= r.top) return kImageOk;
  const int red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  if (Is16(f)) FillRgb16(image, r, red, green, blue, rows, opacity);
  else if (Is24(f)) FillRgb24(image, r, red, green, blue, rows, opacity);
  else FillYuv420(image, r, colour, mask, rows, opacity);
  return kImageOk;
}

int ImageBlend(void*, ImageBuffer* dst, const ImageBuffer* src, const ImagePoint* position,
               const ImageBuffer* mask, const ImagePoint* maskPosition, int opacity) {
  if (!dst || !src || !position || (mask && !maskPosition)) return kImageBadArgument;
  if (mask && mask->format != kImageMask8) return kImageBadFormat;
  auto badSize = [](const ImageBuffer* b) {
    return b->width < 1 || b->height == 0 || b->height == INT32_MIN;
  };
  if (badSize(dst) || badSize(src) || (mask && badSize(mask))) return kImageBadFormat;
  // The source is read in the destination's layout, so the two must share it.
  if (!Is16(dst->format) && !Is24(dst->format)) return kImageBadFormat;
  if (src->format != dst->format) return kImageBadFormat;
  if (!dst->plane[0] || !src->plane[0] || (mask && !mask->plane[0])) return kImageBadArgument;
  opacity = std::clamp(opacity, 0, 100);

  // The part of the destination that the source and the mask both cover.
  const int dstRows = std::abs(dst->height), srcRows = std::abs(src->height);
  int64_t left = std::max<int64_t>(0, position->x), top = std::max<int64_t>(0, position->y);
  int64_t right = std::min<int64_t>(dst->width, int64_t(position->x) + src->width);
  int64_t bottom = std::min<int64_t>(dstRows, int64_t(position->y) + srcRows);
  if (mask) {
    left = std::max<int64_t>(left, maskPosition->x);
    top = std::max<int64_t>(top, maskPosition->y);
    right = std::min<int64_t>(right, int64_t(maskPosition->x) + mask->width);
    bottom = std::min<int64_t>(bottom, int64_t(maskPosition->y) + std::abs(mask->height));
  }
  if (right <= left || bottom <= top) return kImageOk;

  const bool srcFlip = (src->height < 0) != (dst->height < 0);
  MaskRows maskRows;
  if (mask)
    maskRows = {mask->plane[0], mask->pitch[0], std::abs(mask->height),
                (mask->height < 0) != (dst->height < 0)};
  const int bytes = Is16(dst->format) ? 2 : 3;
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* d = dst->plane[0] + y * dst->pitch[0];
    const int64_t sy = y - position->y;
    const uint8_t* s = src->plane[0] + (srcFlip ? srcRows - 1 - sy : sy) * src->pitch[0];
    const uint8_t* m = mask ? maskRows.Row(int(y - maskPosition->y)) : nullptr;
    for (int64_t x = left; x < right; ++x) {
      const int k = Weight(m, m ? int(x - maskPosition->x) : 0, opacity);
      const int64_t sx = x - position->x;
      if (bytes == 2) {
        const uint16_t sp = Load16(s + 2 * sx);
        Store16(d + 2 * x, Blend565(Load16(d + 2 * x), (sp >> 8) & 0xF8, (sp >> 3) & 0xFC, (sp & 31) * 8, k));
      } else {
        uint8_t* dp = d + 3 * x;
        const uint8_t* sp = s + 3 * sx;
        for (int c = 0; c < 3; ++c) dp[c] = uint8_t(Toward(dp[c], sp[c], k));
      }
    }
  }
  return kImageOk;
}

}  // namespace frameproc
