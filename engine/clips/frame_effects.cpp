#include "engine/clips/frame_effects.h"

#include <algorithm>
#include <cstring>

#include "engine/clips/clip_item.h"
#include "engine/clips/picture_access.h"
#include "engine/clips/picture_frames.h"
#include "engine/result.h"
#include "frameproc/picture_ops.h"
#include "imaging/effects.h"
#include "imaging/imgformat.h"
#include "imaging/pixfmt.h"
#include "imaging/transition.h"
#include "platform/stream.h"

namespace {

constexpr MRESULT kOutOfMemory = 7;
constexpr uint32_t kMinOverlaySide = 4;

struct Area {
  int32_t left, top, right, bottom;
};

// The area cut to the picture; empty when nothing is left.
Area CutArea(const RECT& area, uint32_t width, uint32_t height) {
  Area a{std::max<int32_t>(area.left, 0), std::max<int32_t>(area.top, 0),
         std::min<int32_t>(area.right, int32_t(width)),
         std::min<int32_t>(area.bottom, int32_t(height))};
  if (a.right < a.left) a.right = a.left;
  if (a.bottom < a.top) a.bottom = a.top;
  return a;
}

inline uint8_t Blend(int c, int target, int64_t weight) {
  return uint8_t(c + (int64_t(target - c) * weight) / (int64_t(1) << 21));
}
inline int64_t PlainWeight(uint32_t alpha) { return int64_t(alpha) * 20736; }
inline int64_t MaskWeight(uint32_t alpha, uint8_t m) { return int64_t(255 - m) * alpha * 81; }

}  // namespace

FrameScratch::~FrameScratch() { MMemFree(nullptr, data); }

int FrameScratch::Reserve(uint32_t bytes) {
  if (bytes <= capacity && data) return 1;
  auto* grown = static_cast<uint8_t*>(MMemAlloc(nullptr, bytes));
  if (!grown) return 0;
  MMemFree(nullptr, data);
  data = grown;
  capacity = bytes;
  return 1;
}

MRESULT ApplyColourEffect(uint8_t* picture, uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t index) {
  if (index >= uint32_t(imaging::kEffectCount)) return ER_BAD_ARG;
  if (index == 0) return 0;
  return MRESULT(imaging::EffectByNumber(int32_t(index), picture, int32_t(width),
                                         int32_t(height), 24, int32_t(stride)));
}

MRESULT ApplyColourEffectToFrame(FrameScratch* scratch, uint8_t* frame,
                                 const FrameDescriptor* descriptor, uint32_t index) {
  if (!frame || !descriptor) return ER_BAD_ARG;
  const uint32_t w = descriptor->width, h = descriptor->height;
  if (CanApplyEffectToYuv(index)) return ApplyEffectToYuv(frame, w, h, index);
  if (index >= uint32_t(imaging::kEffectCount)) return ER_BAD_ARG;
  const uint32_t bytes = Rgb24PictureBytes(w, h);
  if (!scratch || !bytes || !scratch->Reserve(bytes)) return 0;
  if (MRESULT rc = YuvToRgb(frame, w, h, scratch->data, w, h)) return rc;
  if (MRESULT rc = ApplyColourEffect(scratch->data, w, h, frameproc::Rgb24RowBytes(w), index))
    return rc;
  return RgbToYuv(scratch->data, w, h, frame, w, h);
}

void FitInsideBox(uint32_t frameWidth, uint32_t frameHeight, uint32_t boxWidth,
                  uint32_t boxHeight, int enlarge, uint32_t* width, uint32_t* height) {
  if (!enlarge || (frameWidth > boxWidth || frameHeight > boxHeight)) {
    FitInsideNoEnlarge(frameWidth, frameHeight, boxWidth, boxHeight, width, height);
    return;
  }
  // Enlarged until one side meets the box.
  const uint64_t fw = std::max<uint32_t>(frameWidth, 1), fh = std::max<uint32_t>(frameHeight, 1);
  uint64_t w = boxWidth, h = boxHeight;
  if (fw * boxHeight >= fh * boxWidth)
    h = fh * boxWidth / fw;
  else
    w = fw * boxHeight / fh;
  *width = uint32_t(std::max<uint64_t>(2, w & ~uint64_t(1)));
  *height = uint32_t(std::max<uint64_t>(2, h & ~uint64_t(1)));
}

MRESULT FitFrame(FrameScratch* scratch, uint8_t* frame, uint32_t capacity,
                 FrameDescriptor* descriptor, uint32_t outputWidth, uint32_t outputHeight,
                 int enlarge) {
  if (!frame || !descriptor || outputWidth < 2 || outputHeight < 2 ||
      descriptor->format != frameproc::kColourYuv420 || descriptor->width < 1 ||
      descriptor->height < 1)
    return ER_BAD_ARG;
  const uint32_t w = descriptor->width, h = descriptor->height;
  if (w == outputWidth && h == outputHeight) return 0;
  const uint32_t outputBytes = Yuv420FrameBytes(outputWidth, outputHeight);
  if (!outputBytes || capacity < outputBytes || capacity < Yuv420FrameBytes(w, h))
    return ER_BAD_ARG;
  uint32_t fw = 0, fh = 0;
  FitInsideBox(w, h, outputWidth, outputHeight, enlarge, &fw, &fh);
  if (!scratch) return 0;
  if (fw != w || fh != h) {
    if (!scratch->Reserve(Yuv420FrameBytes(fw, fh))) return 0;
    frameproc::ResizeYuv420(scratch->data, fw, fh, frame, w, h);
  } else {
    if (!scratch->Reserve(Yuv420FrameBytes(w, h))) return 0;
    std::memcpy(scratch->data, frame, Yuv420FrameBytes(w, h));
  }
  if (frameproc::CenterImageYUV420(frame, outputWidth, outputHeight, scratch->data, fw, fh))
    return ER_BAD_ARG;
  descriptor->width = outputWidth;
  descriptor->height = outputHeight;
  descriptor->bytes = outputBytes;
  return 0;
}

uint32_t ColourToYuv(uint32_t colour) {
  constexpr uint32_t kSide = 4;
  uint8_t rgb[kSide * kSide * 3];
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    rgb[i * 3] = uint8_t(colour);
    rgb[i * 3 + 1] = uint8_t(colour >> 8);
    rgb[i * 3 + 2] = uint8_t(colour >> 16);
  }
  uint8_t yuv[kSide * kSide * 3 / 2];
  if (RgbToYuv(rgb, kSide, kSide, yuv, kSide, kSide)) return 0;
  return uint32_t(yuv[0]) << 16 | uint32_t(yuv[kSide * kSide]) << 8 |
         yuv[kSide * kSide + kSide * kSide / 4];
}

MRESULT BlendColour(const OverlayPicture* picture, uint32_t colour, const RECT* area,
                    const uint8_t* mask, uint32_t alpha, uint32_t maskStride) {
  if (!picture || !picture->pixels || !area || alpha > 100) return ER_BAD_ARG;
  Area a = CutArea(*area, picture->width, picture->height);
  // Mask rows follow the asked area's own origin.
  const int32_t maskX = a.left - area->left, maskY = a.top - area->top;
  if (picture->format == kLibRgb24) {
    const uint8_t target[3] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16)};
    for (int32_t y = a.top; y < a.bottom; ++y) {
      uint8_t* row = picture->pixels + size_t(y) * picture->pitch;
      const uint8_t* m = mask ? mask + size_t(y - a.top + maskY) * maskStride + maskX : nullptr;
      for (int32_t x = a.left; x < a.right; ++x) {
        const int64_t weight = m ? MaskWeight(alpha, m[x - a.left]) : PlainWeight(alpha);
        for (int c = 0; c < 3; ++c) row[x * 3 + c] = Blend(row[x * 3 + c], target[c], weight);
      }
    }
    return 0;
  }
  if (picture->format != kLibYuv420) return ER_BAD_ARG;
  const uint32_t yuv = ColourToYuv(colour);
  const int ty = int(yuv >> 16), tu = int((yuv >> 8) & 0xFF), tv = int(yuv & 0xFF);
  // Whole chroma samples only.
  a.left = (a.left + 1) & ~1;
  a.top = (a.top + 1) & ~1;
  a.right &= ~1;
  a.bottom &= ~1;
  if (a.right - a.left < 2 || a.bottom - a.top < 2) return 0;
  const uint32_t pitch = picture->pitch, cpitch = (pitch + 1) / 2;
  uint8_t* u = picture->pixels + size_t(pitch) * picture->height;
  uint8_t* v = u + size_t(cpitch) * ((picture->height + 1) / 2);
  auto maskAt = [&](int32_t x, int32_t y) {
    return mask[size_t(y - area->top) * maskStride + size_t(x - area->left)];
  };
  for (int32_t y = a.top; y < a.bottom; ++y) {
    uint8_t* row = picture->pixels + size_t(y) * pitch;
    for (int32_t x = a.left; x < a.right; ++x)
      row[x] = Blend(row[x], ty, mask ? MaskWeight(alpha, maskAt(x, y)) : PlainWeight(alpha));
  }
  for (int32_t y = a.top; y < a.bottom; y += 2) {
    for (int32_t x = a.left; x < a.right; x += 2) {
      const int64_t weight = mask ? MaskWeight(alpha, maskAt(x, y)) : PlainWeight(alpha);
      const size_t at = size_t(y / 2) * cpitch + size_t(x / 2);
      u[at] = Blend(u[at], tu, weight);
      v[at] = Blend(v[at], tv, weight);
    }
  }
  return 0;
}

MRESULT BuildOverlayMask(const OverlayPicture* picture, OverlayPicture* mask) {
  if (!picture || !mask || !picture->pixels || !mask->pixels) return 2;
  if (mask->format != kLibMask8) return 3;
  if (mask->width != picture->width || mask->height != picture->height) return 2;
  if (picture->format != kLibRgb24 && picture->format != kLibRgb565) return 3;
  const uint32_t stride = (picture->width + 3) & ~3u;
  mask->pitch = stride;
  for (uint32_t y = 0; y < picture->height; ++y) {
    const uint8_t* in = picture->pixels + size_t(y) * picture->pitch;
    uint8_t* out = mask->pixels + size_t(y) * stride;
    for (uint32_t x = 0; x < picture->width; ++x) {
      uint32_t v;
      bool black;
      if (picture->format == kLibRgb24) {
        v = in[x * 3];
        black = !in[x * 3] && !in[x * 3 + 1] && !in[x * 3 + 2];
      } else {
        const uint8_t high = in[x * 2 + 1];
        v = uint32_t(high & 0xF8) * 255 / 248;
        black = !high && !in[x * 2];
      }
      out[x] = black ? 255 : uint8_t(255 - std::min<uint32_t>(v, 255));
    }
  }
  return 0;
}

MRESULT DrawMaskedOverlay(const OverlayPicture* frame, const OverlayPicture* mask,
                          const RECT* rect, uint32_t alpha, uint32_t colour) {
  if (!frame || !mask || !mask->pixels || !rect || mask->format != kLibMask8) return ER_BAD_ARG;
  if (uint32_t(rect->right - rect->left) > mask->width ||
      uint32_t(rect->bottom - rect->top) > mask->height || rect->right < rect->left ||
      rect->bottom < rect->top)
    return ER_BAD_ARG;
  return BlendColour(frame, colour, rect, mask->pixels, alpha, mask->pitch);
}

MRESULT DrawOverlay(const OverlayPicture* frame, const OverlayPicture* overlay, int32_t left,
                    int32_t top, uint32_t alpha) {
  if (!frame || !overlay || !frame->pixels || !overlay->pixels || alpha > 100) return ER_BAD_ARG;
  const bool yuvFrame = frame->format == kLibYuv420;
  if (yuvFrame ? (frame->width % 16 || frame->height % 16) : frame->format != kLibRgb24)
    return ER_BAD_ARG;
  if (overlay->format != kLibYuv420 && overlay->format != kLibRgb24) return ER_BAD_ARG;
  if (left < 0 || top < 0 || uint64_t(left) + overlay->width > frame->width ||
      uint64_t(top) + overlay->height > frame->height)
    return ER_BAD_ARG;
  auto describe = [](const OverlayPicture& p, uint8_t* planes[3], int32_t pitches[3]) {
    planes[0] = p.pixels;
    pitches[0] = int32_t(p.pitch);
    if (p.format == kLibYuv420) {
      planes[1] = p.pixels + size_t(p.pitch) * p.height;
      pitches[1] = pitches[2] = int32_t((p.pitch + 1) / 2);
      planes[2] = planes[1] + size_t(pitches[1]) * ((p.height + 1) / 2);
      return imaging::kPixYuv420;
    }
    planes[1] = planes[2] = nullptr;
    pitches[1] = pitches[2] = 0;
    return imaging::kPixBgr24;
  };
  uint8_t* fp[3];
  uint8_t* op[3];
  int32_t fpitch[3], opitch[3];
  const int32_t ff = describe(*frame, fp, fpitch), of = describe(*overlay, op, opitch);
  if (ff == imaging::kPixYuv420 && of != imaging::kPixYuv420) return ER_BAD_ARG;
  const imaging::ImageDesc first{fp, int32_t(frame->width), int32_t(frame->height), uint32_t(ff),
                                 fpitch};
  const imaging::ImageDesc second{op, int32_t(overlay->width), int32_t(overlay->height),
                                  uint32_t(of), opitch};
  const imaging::FadeOffset offset{left, top};
  return MRESULT(imaging::CrossFade(&first, &second, &first, nullptr, &offset,
                                    int32_t(alpha * 10)));
}

MRESULT PlaceOverlay(const RECT* asked, uint32_t outputWidth, uint32_t outputHeight,
                     uint32_t* workWidth, uint32_t* workHeight, RECT* placed) {
  if (!asked || !workWidth || !workHeight || !placed || !outputWidth || !outputHeight)
    return ER_BAD_ARG;
  RECT r = *asked;
  if (!r.left && !r.top && !r.right && !r.bottom)
    r = RECT{0, 0, LONG(outputWidth), LONG(outputHeight)};
  const Area a = CutArea(r, outputWidth, outputHeight);
  if (a.right <= a.left || a.bottom <= a.top) return ER_BAD_ARG;
  const uint32_t w = uint32_t(a.right - a.left), h = uint32_t(a.bottom - a.top);
  if (w < kMinOverlaySide || h < kMinOverlaySide) return ER_NOT_ALLOWED;
  *workWidth = (w + 3) & ~3u;
  *workHeight = (h + 3) & ~3u;
  // Centred in the asked rectangle at even coordinates; a working size that grew past the
  // output edge moves back inside.
  int32_t left = (a.left + (int32_t(w) - int32_t(*workWidth)) / 2) & ~1;
  int32_t top = (a.top + (int32_t(h) - int32_t(*workHeight)) / 2) & ~1;
  left = std::max(0, std::min(left, int32_t(outputWidth) - int32_t(*workWidth)) & ~1);
  top = std::max(0, std::min(top, int32_t(outputHeight) - int32_t(*workHeight)) & ~1);
  *placed = RECT{left, top, LONG(left + int32_t(*workWidth)), LONG(top + int32_t(*workHeight))};
  return 0;
}

namespace {

// The overlay's 24-bit picture (taken over) given the effect and made the result.
MRESULT FinishOverlay(uint8_t* rgb, uint32_t w, uint32_t h, uint32_t colourEffect, int yuv,
                      uint8_t** picture, FrameDescriptor* descriptor) {
  const uint32_t rowBytes = frameproc::Rgb24RowBytes(w);
  MRESULT rc = colourEffect ? ApplyColourEffect(rgb, w, h, rowBytes, colourEffect) : 0;
  uint8_t* result = rgb;
  if (!rc && yuv) {
    result = static_cast<uint8_t*>(MMemAlloc(nullptr, Yuv420FrameBytes(w, h)));
    rc = result ? RgbToYuv(rgb, w, h, result, w, h) : kOutOfMemory;
    MMemFree(nullptr, rgb);
  }
  if (rc) {
    MMemFree(nullptr, result);
    return rc;
  }
  *picture = result;
  *descriptor = FrameDescriptor{w, h, yuv ? Yuv420FrameBytes(w, h) : Rgb24PictureBytes(w, h),
                                yuv ? frameproc::kColourYuv420 : frameproc::kColourRgb24, 0};
  return 0;
}

// Bytes per pixel of a bitmap record: 2 for 16-bit 5:6:5 (format 5), 3 for 24-bit (1), else 0.
uint32_t RecordPixelBytes(const ClipPictureRecord* bitmap) {
  return bitmap->format == 5 ? 2 : bitmap->format == 1 ? 3 : 0;
}

bool RecordHoldsRows(const ClipPictureRecord* bitmap, uint32_t bytesPerPixel) {
  return uint64_t(bitmap->pitch) >= uint64_t(bitmap->width) * bytesPerPixel &&
         uint64_t(bitmap->pitch) * bitmap->height <= bitmap->byteSize;
}

}  // namespace

MRESULT PrepareOverlayMask(const ClipPictureRecord* bitmap, const RECT* asked, uint32_t outputWidth,
                           uint32_t outputHeight, RECT* placed, uint8_t** mask,
                           OverlayPicture* descriptor) {
  if (!asked || !placed || !mask || !descriptor) return ER_BAD_ARG;
  uint32_t w = 0, h = 0;
  if (MRESULT rc = PlaceOverlay(asked, outputWidth, outputHeight, &w, &h, placed)) return rc;
  if (!bitmap || !bitmap->pixels || !bitmap->width || !bitmap->height) return ER_UNSUPPORTED;
  const uint32_t bytesPerPixel = RecordPixelBytes(bitmap);
  if (!bytesPerPixel) return ER_NOT_FOUND;
  if (!RecordHoldsRows(bitmap, bytesPerPixel)) return ER_BAD_ARG;
  // The record scaled to the working size in its own format, then made the mask.
  const uint32_t pitch = (w * bytesPerPixel + 3) & ~3u, maskPitch = (w + 3) & ~3u;
  auto* scaled = static_cast<uint8_t*>(MMemAlloc(nullptr, pitch * h));
  auto* bytes = static_cast<uint8_t*>(MMemAlloc(nullptr, maskPitch * h));
  if (!scaled || !bytes) {
    MMemFree(nullptr, scaled);
    MMemFree(nullptr, bytes);
    return kOutOfMemory;
  }
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap->pixels + uint64_t(y) * bitmap->height / h * bitmap->pitch;
    uint8_t* out = scaled + size_t(y) * pitch;
    for (uint32_t x = 0; x < w; ++x)
      std::memcpy(out + x * bytesPerPixel, row + uint64_t(x) * bitmap->width / w * bytesPerPixel,
                  bytesPerPixel);
  }
  const OverlayPicture picture{scaled, w, h, bytesPerPixel == 3 ? kLibRgb24 : kLibRgb565, pitch};
  OverlayPicture made{bytes, w, h, kLibMask8, maskPitch};
  const MRESULT rc = BuildOverlayMask(&picture, &made);
  MMemFree(nullptr, scaled);
  if (rc) {
    MMemFree(nullptr, bytes);
    return ER_BAD_ARG;
  }
  *mask = bytes;
  *descriptor = made;
  return 0;
}

MRESULT PrepareBitmapOverlay(const ClipPictureRecord* bitmap, const RECT* asked,
                             uint32_t outputWidth, uint32_t outputHeight, uint32_t colourEffect,
                             int yuv, RECT* placed, uint8_t** picture,
                             FrameDescriptor* descriptor) {
  if (!asked || !placed || !picture || !descriptor) return ER_BAD_ARG;
  uint32_t w = 0, h = 0;
  if (MRESULT rc = PlaceOverlay(asked, outputWidth, outputHeight, &w, &h, placed)) return rc;
  if (!bitmap || !bitmap->pixels || !bitmap->width || !bitmap->height) return ER_UNSUPPORTED;
  const uint32_t bytesPerPixel = RecordPixelBytes(bitmap);
  if (!bytesPerPixel || !RecordHoldsRows(bitmap, bytesPerPixel)) return ER_BAD_ARG;
  const uint32_t rgbBytes = Rgb24PictureBytes(w, h);
  auto* rgb = static_cast<uint8_t*>(MMemAlloc(nullptr, rgbBytes));
  if (!rgb) return kOutOfMemory;
  std::memset(rgb, 0, rgbBytes);
  const size_t rowBytes = frameproc::Rgb24RowBytes(w);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap->pixels + uint64_t(y) * bitmap->height / h * bitmap->pitch;
    uint8_t* out = rgb + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = row + uint64_t(x) * bitmap->width / w * bytesPerPixel;
      if (bytesPerPixel == 3) {
        std::memcpy(out + x * 3, px, 3);
      } else {
        imaging::PixConvRowOnce(px, out + x * 3, imaging::kPixRgb565, imaging::kPixBgr24, 1);
      }
    }
  }
  return FinishOverlay(rgb, w, h, colourEffect, yuv, picture, descriptor);
}

MRESULT PrepareOverlay(PictureAccess* engine, const EffectEntry* entry, uint32_t outputWidth,
                       uint32_t outputHeight, const RECT* asked, RECT* placed, uint8_t** picture,
                       FrameDescriptor* descriptor, uint32_t colourEffect, int yuv) {
  if (!entry || !placed || !picture || !descriptor) return ER_BAD_ARG;
  if (!engine || !engine->IsOpen()) return ER_NOT_ALLOWED;
  const RECT rect = asked ? *asked : entry->rect;
  const uint32_t effect = entry->useColourEffect ? colourEffect : 0;
  if (entry->kind == 1)
    return PrepareBitmapOverlay(static_cast<const ClipPictureRecord*>(entry->picture), &rect,
                                outputWidth, outputHeight, effect, yuv, placed, picture,
                                descriptor);
  uint32_t w = 0, h = 0;
  if (MRESULT rc = PlaceOverlay(&rect, outputWidth, outputHeight, &w, &h, placed)) return rc;
  const uint32_t length = std::min(entry->dataLength, entry->capacity);
  if (!entry->params || !length) return ER_UNSUPPORTED;
  MStream* stream = MStreamOpenMemory(entry->params, int32_t(length));
  if (!stream) return kOutOfMemory;
  uint32_t format = 0, dw = w, dh = h;
  imaging::ImgSize size{};
  uint8_t* decoded = nullptr;
  MRESULT rc = imaging::ImgGetFormatAndSize(stream, &format, &size, nullptr) == imaging::kImgOk
                   ? engine->DecodeStreamToRgb(stream, format, &dw, &dh, &decoded)
                   : ER_UNSUPPORTED;
  MStreamClose(stream);
  if (rc) return rc;
  // Scaled to the working size, whatever its aspect.
  uint8_t* rgb = static_cast<uint8_t*>(MMemAlloc(nullptr, Rgb24PictureBytes(w, h)));
  if (rgb)
    frameproc::ResizeRgb24(rgb, int32_t(w), int32_t(h), decoded, int32_t(dw), int32_t(dh));
  MMemFree(nullptr, decoded);
  if (!rgb) return kOutOfMemory;
  return FinishOverlay(rgb, w, h, effect, yuv, picture, descriptor);
}
