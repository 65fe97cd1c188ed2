#include "engine/clips/picture_frames.h"

#include <algorithm>
#include <cstring>

#include "engine/clips/picture_access.h"
#include "engine/result.h"
#include "frameproc/convert/colour.h"
#include "frameproc/picture_ops.h"
#include "imaging/effects.h"
#include "imaging/exif.h"
#include "imaging/imgcodec.h"
#include "imaging/imgformat.h"
#include "imaging/pixfmt.h"
#include "platform/stream.h"

namespace {

constexpr MRESULT kOutOfMemory = 7;
constexpr MRESULT kNoChroma = 0x4006;
constexpr uint32_t kJpegKind = 2;
constexpr int kMaxHalvings = 3;
// Pictures beyond these are refused before anything is allocated for them.
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(64) << 20;

// Memory of the heap that frees itself.
class Block {
 public:
  explicit Block(uint64_t bytes)
      : data_(bytes && bytes <= 0x7FFFFFFF ? static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(bytes)))
                                           : nullptr) {}
  ~Block() { MMemFree(nullptr, data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* get() const { return data_; }

 private:
  uint8_t* data_;
};

struct Planes420 {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};
Planes420 SplitFrame(uint8_t* frame, uint32_t w, uint32_t h) {
  uint8_t* u = frame + size_t(w) * h;
  return {frame, u, u + size_t((w + 1) / 2) * ((h + 1) / 2)};
}

// Effects that need a 24-bit picture run on one converted from the frame and back.
MRESULT ApplyAnyEffect(uint8_t* frame, uint32_t w, uint32_t h, uint32_t effect) {
  MRESULT rc = ApplyEffectToYuv(frame, w, h, effect);
  if (rc != ER_NOT_FOUND) return rc;
  Block rgb(Rgb24PictureBytes(w, h));
  if (!rgb.get()) return kOutOfMemory;
  if ((rc = YuvToRgb(frame, w, h, rgb.get(), w, h))) return rc;
  rc = imaging::EffectByNumber(int32_t(effect), rgb.get(), int32_t(w), int32_t(h), 24,
                               int32_t(frameproc::Rgb24RowBytes(w)));
  if (rc) return rc;
  return RgbToYuv(rgb.get(), w, h, frame, w, h);
}

// The chroma of a decoded JPEG picture brought to 4:2:0 and all planes packed at pitches w and
// (w + 1) / 2: layout 19 keeps every second sample of a row, 20 every second row, 21 both, 29
// has no chroma (128).
void PackTo420(int32_t layout, uint8_t* const planes[3], const int32_t pitches[3], uint32_t w,
               uint32_t h, uint8_t* frame) {
  Planes420 out = SplitFrame(frame, w, h);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(out.y + size_t(y) * w, planes[0] + size_t(y) * pitches[0], w);
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (layout == imaging::kPixGray8) {
    std::memset(out.u, 128, size_t(cw) * ch * 2);
    return;
  }
  const uint32_t stepX = layout == imaging::kPixYuv440 || layout == imaging::kPixYuv444 ? 2 : 1;
  const uint32_t stepY = layout == imaging::kPixYuv422 || layout == imaging::kPixYuv444 ? 2 : 1;
  for (int p = 1; p < 3; ++p) {
    uint8_t* dst = p == 1 ? out.u : out.v;
    for (uint32_t y = 0; y < ch; ++y) {
      const uint8_t* row = planes[p] + size_t(y * stepY) * pitches[p];
      uint8_t* o = dst + size_t(y) * cw;
      for (uint32_t x = 0; x < cw; ++x) o[x] = row[x * stepX];
    }
  }
}

int32_t HalveUp(int32_t v) { return (v + 1) / 2; }

// The JPEG direct path: the picture (or its thumbnail) decoded to YUV at a reduced scale and
// handed to FitYuvFrame.
MRESULT DecodeJpegToYuv(PictureAccess* service, const WCHAR* name, uint8_t* target,
                        uint32_t* width, uint32_t* height, uint32_t effect, int centre) {
  using namespace imaging;
  MStream* file = MStreamOpen(name, 1);
  if (!file) return ER_NO_MEMORY;  // what the engine answers for a file it cannot read
  MStream* stream = file;
  MStream* thumbStream = nullptr;
  uint8_t* thumbnail = nullptr;
  int32_t thumbLength = 0;
  if (ExifGetThumbnail(file, &thumbnail, &thumbLength) == kExifOk && thumbnail &&
      thumbLength > 0) {
    thumbStream = MStreamOpenMemory(thumbnail, thumbLength);
    uint32_t format = 0;
    ImgSize size{};
    if (thumbStream &&
        ImgGetFormatAndSize(thumbStream, &format, &size, nullptr) == kImgOk &&
        format == kImgFormatJpeg &&
        (uint32_t(size.width) >= *width || uint32_t(size.height) >= *height)) {
      stream = thumbStream;
    }
  }
  if (stream == file) MStreamSeek(file, 0, 0);

  MRESULT rc = 0;
  ImgCodecHandle* codec = nullptr;
  uint8_t* buffer = nullptr;
  int32_t layout = 0, size[2] = {0, 0}, reduced[2] = {0, 0};
  int32_t sizes[3] = {}, pitches[3] = {};
  do {
    if ((rc = ImgCodecOpenDecoder(service->manager(), stream, kJpegDecoderId, &codec))) break;
    if ((rc = ImgCodecGetParam(codec, kParamNativeFormat, &layout, 4))) break;
    if ((rc = ImgCodecSetParam(codec, kParamFormat, &layout, 4))) break;
    if ((rc = ImgCodecGetParam(codec, kParamSize, size, sizeof size))) break;
    if (size[0] < 1 || size[1] < 1 || size[0] > kMaxSide || size[1] > kMaxSide ||
        int64_t(size[0]) * size[1] > kMaxPixels) {
      rc = ER_UNSUPPORTED;
      break;
    }
    ReducedDecodeSize(size[0], size[1], *width, *height, &reduced[0], &reduced[1]);
    int32_t region[4] = {0, 0, size[0], size[1]};
    if ((rc = ImgCodecSetParam(codec, kParamRegion, region, sizeof region))) break;
    if ((rc = ImgCodecSetParam(codec, kParamOutputSize, reduced, sizeof reduced))) break;
    if ((rc = ImgCodecGetParam(codec, kParamOutputSize, reduced, sizeof reduced))) break;
    if ((rc = ImgCodecGetParam(codec, kParamPlaneSizes, sizes, sizeof sizes))) break;
    if ((rc = ImgCodecGetParam(codec, kParamPlanePitches, pitches, sizeof pitches))) break;
    if (layout == kPixGray8) {
      sizes[1] = sizes[2] = sizes[0] / 4;
      pitches[1] = pitches[2] = pitches[0] / 2;
    }
    if (sizes[1] <= 0 || sizes[2] <= 0) {
      rc = kNoChroma;
      break;
    }
    if (sizes[0] <= 0 || reduced[0] < 1 || reduced[1] < 1 || pitches[0] < reduced[0]) {
      rc = ER_UNSUPPORTED;
      break;
    }
    const uint64_t total = uint64_t(sizes[0]) + uint64_t(sizes[1]) + uint64_t(sizes[2]);
    buffer = total <= 0x7FFFFFFF ? static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(total)))
                                 : nullptr;
    if (!buffer) {
      rc = kOutOfMemory;
      break;
    }
    std::memset(buffer, 128, size_t(total));
    uint8_t* planes[3] = {buffer, buffer + sizes[0], buffer + sizes[0] + sizes[1]};
    int32_t line = 0, rows = reduced[1];
    if ((rc = ImgCodecDecode(codec, planes, pitches, &line, &rows))) break;
    const uint32_t w = uint32_t(reduced[0]), h = uint32_t(reduced[1]);
    Block frame(Yuv420FrameBytes(w, h));
    if (!frame.get()) {
      rc = kOutOfMemory;
      break;
    }
    PackTo420(layout, planes, pitches, w, h, frame.get());
    MMemFree(nullptr, buffer);
    buffer = nullptr;
    ImgCodecClose(codec);
    codec = nullptr;
    rc = FitYuvFrame(frame.get(), w, h, target, width, height, effect, centre);
  } while (false);
  MMemFree(nullptr, buffer);
  if (codec) ImgCodecClose(codec);
  if (thumbStream) MStreamClose(thumbStream);
  ExifFreeThumbnail(thumbnail);
  MStreamClose(file);
  return rc;
}

}  // namespace

void ReducedDecodeSize(int32_t width, int32_t height, uint32_t targetWidth,
                       uint32_t targetHeight, int32_t* reducedWidth, int32_t* reducedHeight) {
  int32_t w = width, h = height;
  for (int i = 0; i < kMaxHalvings && int64_t(targetWidth) * 2 <= w &&
                  int64_t(targetHeight) * 2 <= h;
       ++i) {
    w = HalveUp(w);
    h = HalveUp(h);
  }
  *reducedWidth = w;
  *reducedHeight = h;
}

uint32_t Yuv420FrameBytes(uint32_t width, uint32_t height) {
  const uint64_t bytes =
      uint64_t(width) * height + 2 * uint64_t((width + 1) / 2) * ((height + 1) / 2);
  return bytes > 0xFFFFFFFFu ? 0 : uint32_t(bytes);
}

uint32_t Rgb24PictureBytes(uint32_t width, uint32_t height) {
  const uint64_t bytes = (uint64_t(width) * 24 + 31) / 32 * 4 * height;
  return bytes > 0xFFFFFFFFu ? 0 : uint32_t(bytes);
}

int CanApplyEffectToYuv(uint32_t effect) {
  return effect <= 3 || effect == 9 || effect == 10;
}

MRESULT ApplyEffectToYuv(uint8_t* frame, uint32_t width, uint32_t height, uint32_t effect) {
  if (effect == 0) return 0;
  if (effect >= uint32_t(imaging::kEffectCount)) return ER_BAD_ARG;
  if (!CanApplyEffectToYuv(effect)) return ER_NOT_FOUND;
  if (!frame || width < 1 || height < 1 || width > uint32_t(imaging::kEffectMaxSide) ||
      height > uint32_t(imaging::kEffectMaxSide))
    return ER_BAD_ARG;
  Planes420 p = SplitFrame(frame, width, height);
  imaging::PlanarImage image = imaging::PlanarImageYuv420(
      p.y, p.u, p.v, int32_t(width), int32_t(height), int32_t(width), int32_t((width + 1) / 2));
  return MRESULT(imaging::EffectByNumber(int32_t(effect), &image));
}

MRESULT YuvToRgb(const uint8_t* yuv, uint32_t width, uint32_t height, uint8_t* rgb,
                 uint32_t targetWidth, uint32_t targetHeight) {
  if (!yuv || !rgb || width < 1 || height < 1 || targetWidth < 1 || targetHeight < 1)
    return ER_BAD_ARG;
  Planes420 p = SplitFrame(const_cast<uint8_t*>(yuv), width, height);
  const uint32_t stepX = uint32_t((uint64_t(width) << 16) / targetWidth);
  const uint32_t stepY = uint32_t((uint64_t(height) << 16) / targetHeight);
  if (targetHeight >= 2) {
    frameproc::ScaleImageRows(rgb, p.y, p.u, p.v, int32_t(targetHeight), stepY,
                              int32_t(targetWidth), stepX, int32_t(width),
                              int32_t(frameproc::Rgb24RowBytes(targetWidth)));
    return 0;
  }
  // One row: the scaler works on pairs of rows, so the row is drawn into a pair and cut.
  Block pair(uint64_t(frameproc::Rgb24RowBytes(targetWidth)) * 2);
  if (!pair.get()) return kOutOfMemory;
  frameproc::ScaleImageRows(pair.get(), p.y, p.u, p.v, 2, stepY / 2, int32_t(targetWidth), stepX,
                            int32_t(width), int32_t(frameproc::Rgb24RowBytes(targetWidth)));
  std::memcpy(rgb, pair.get(), frameproc::Rgb24RowBytes(targetWidth));
  return 0;
}

MRESULT RgbToYuv(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* yuv,
                 uint32_t targetWidth, uint32_t targetHeight) {
  if (!rgb || !yuv || width < 1 || height < 1 || targetWidth < 1 || targetHeight < 1)
    return ER_BAD_ARG;
  // The converter reads rows of whole pixels: padded rows and other sizes go through a copy.
  const bool resize = width != targetWidth || height != targetHeight;
  const bool padded = (uint64_t(targetWidth) * 3) % 4 != 0;
  Block copy(resize || padded ? uint64_t(targetWidth) * 3 * targetHeight : 0);
  const uint8_t* source = rgb;
  if (resize || padded) {
    if (!copy.get()) return kOutOfMemory;
    Block scaled(resize ? Rgb24PictureBytes(targetWidth, targetHeight) : 0);
    const uint8_t* rows = rgb;
    if (resize) {
      if (!scaled.get()) return kOutOfMemory;
      frameproc::ResizeRgb24(scaled.get(), int32_t(targetWidth), int32_t(targetHeight), rgb,
                             int32_t(width), int32_t(height));
      rows = scaled.get();
    }
    const size_t rowBytes = frameproc::Rgb24RowBytes(targetWidth), tight = size_t(targetWidth) * 3;
    for (uint32_t y = 0; y < targetHeight; ++y)
      std::memcpy(copy.get() + y * tight, rows + y * rowBytes, tight);
    source = copy.get();
  }
  Planes420 p = SplitFrame(yuv, targetWidth, targetHeight);
  const frameproc::YuvPlanes planes{p.y, p.u, p.v, int32_t(targetWidth), int32_t(targetHeight),
                                    int32_t(targetWidth)};
  const frameproc::PackedPicture picture{const_cast<uint8_t*>(source), int32_t(targetWidth),
                                         int32_t(targetHeight), int32_t(targetWidth)};
  return frameproc::Rgb24ToYuv420(planes, picture) ? MRESULT(ER_BAD_ARG) : 0;
}

void FitInsideNoEnlarge(uint32_t frameWidth, uint32_t frameHeight, uint32_t boxWidth,
                        uint32_t boxHeight, uint32_t* width, uint32_t* height) {
  uint64_t w = frameWidth, h = frameHeight;
  if (w > boxWidth || h > boxHeight) {
    if (w * boxHeight >= h * boxWidth) {
      h = std::max<uint64_t>(1, h * boxWidth / w);
      w = boxWidth;
    } else {
      w = std::max<uint64_t>(1, w * boxHeight / h);
      h = boxHeight;
    }
  }
  // Even sides, never beyond the box.
  w = std::max<uint64_t>(2, (w + 1) & ~uint64_t(1));
  h = std::max<uint64_t>(2, (h + 1) & ~uint64_t(1));
  *width = uint32_t(std::min<uint64_t>(w, std::max<uint32_t>(boxWidth & ~1u, 2)));
  *height = uint32_t(std::min<uint64_t>(h, std::max<uint32_t>(boxHeight & ~1u, 2)));
}

MRESULT FitYuvFrame(const uint8_t* frame, uint32_t width, uint32_t height, uint8_t* target,
                    uint32_t* targetWidth, uint32_t* targetHeight, uint32_t effect, int centre) {
  if (!frame || !target || !targetWidth || !targetHeight || width < 1 || height < 1 ||
      *targetWidth < 1 || *targetHeight < 1)
    return ER_BAD_ARG;
  const uint32_t tw = *targetWidth, th = *targetHeight;
  if (width == tw && height == th) {
    if (frame != target) std::memcpy(target, frame, Yuv420FrameBytes(tw, th));
    return ApplyAnyEffect(target, tw, th, effect);
  }
  uint32_t fw = 0, fh = 0;
  FitInsideNoEnlarge(width, height, tw, th, &fw, &fh);
  if (fw > width || fh > height) {
    // A frame with an odd side smaller than the target keeps its own size.
    fw = std::min(fw, width);
    fh = std::min(fh, height);
  }
  const bool scale = fw != width || fh != height;
  const bool direct = fw == tw && fh == th;
  Block temp(direct ? 0 : Yuv420FrameBytes(fw, fh));
  if (!direct && !temp.get()) return kOutOfMemory;
  uint8_t* fitted = direct ? target : temp.get();
  if (scale)
    frameproc::ResizeYuv420(fitted, fw, fh, frame, width, height);
  else
    std::memcpy(fitted, frame, Yuv420FrameBytes(fw, fh));
  if (MRESULT rc = ApplyAnyEffect(fitted, fw, fh, effect)) return rc;
  if (direct) return 0;
  if (centre) return frameproc::CenterImageYUV420(target, tw, th, fitted, fw, fh) ? MRESULT(ER_BAD_ARG) : 0;
  std::memcpy(target, fitted, Yuv420FrameBytes(fw, fh));
  *targetWidth = fw;
  *targetHeight = fh;
  return 0;
}

MRESULT DecodePictureToYuv(PictureAccess* service, const WCHAR* name, uint8_t* target,
                           uint32_t* width, uint32_t* height, uint32_t effect, int centre) {
  if (!service || !name || !target || !width || !height || *width < 1 || *height < 1)
    return ER_BAD_ARG;
  const uint32_t kind = service->GetPictureKind(name);
  if (!kind) return ER_UNSUPPORTED;
  if (kind == kJpegKind)
    return DecodeJpegToYuv(service, name, target, width, height, effect, centre);
  uint8_t* rgb = nullptr;
  uint32_t w = *width, h = *height;
  if (MRESULT rc = service->DecodeFileToRgb(name, &w, &h, &rgb)) return rc;
  // The frame's width is made even; the added column repeats the last one.
  const uint32_t ew = (w + 1) & ~1u;
  MRESULT rc = 0;
  Block frame(Yuv420FrameBytes(ew, h));
  if (!frame.get()) rc = kOutOfMemory;
  if (!rc && ew != w) {
    Block wide(Rgb24PictureBytes(ew, h));
    if (!wide.get()) {
      rc = kOutOfMemory;
    } else {
      const size_t from = frameproc::Rgb24RowBytes(w), to = frameproc::Rgb24RowBytes(ew);
      for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(wide.get() + y * to, rgb + y * from, size_t(w) * 3);
        std::memcpy(wide.get() + y * to + size_t(w) * 3, rgb + y * from + size_t(w - 1) * 3, 3);
      }
      rc = RgbToYuv(wide.get(), ew, h, frame.get(), ew, h);
    }
  } else if (!rc) {
    rc = RgbToYuv(rgb, w, h, frame.get(), w, h);
  }
  MMemFree(nullptr, rgb);
  if (rc) return rc;
  if (effect || ew != *width || h != *height)
    return FitYuvFrame(frame.get(), ew, h, target, width, height, effect, centre);
  std::memcpy(target, frame.get(), Yuv420FrameBytes(ew, h));
  return 0;
}

int CenterImageRgb24(uint8_t* target, uint32_t targetWidth, uint32_t targetHeight,
                     const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight) {
  if (!target || !source || targetWidth < sourceWidth || targetHeight < sourceHeight) return 2;
  const size_t to = frameproc::Rgb24RowBytes(targetWidth);
  const size_t from = frameproc::Rgb24RowBytes(sourceWidth);
  std::memset(target, 0, to * targetHeight);
  const uint32_t x = (targetWidth - sourceWidth) / 2, y = (targetHeight - sourceHeight) / 2;
  for (uint32_t j = 0; j < sourceHeight; ++j)
    std::memmove(target + (y + j) * to + size_t(x) * 3, source + j * from,
                 size_t(sourceWidth) * 3);
  return 0;
}
