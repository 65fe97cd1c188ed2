// The animated GIF composer. Frames are decoded as rows of palette indices into an index
// buffer covering the frame's part of the canvas (shrunk by table lookup when the canvas is
// smaller than the picture), then drawn through the frame's palette after the previous frame
// was disposed of. A frame that lies outside the picture, or between two sampled columns or
// rows of a shrunk canvas, leaves the canvas as it was; the animation goes on with the next.
#include <cstring>

#include "imaging/gifanim.h"
#include "imaging/imgcodec.h"
#include "imaging/imgplugins.h"
#include "imaging/pixfmt.h"
#include "platform/compmgr.h"
#include "platform/stream.h"

namespace imaging {

struct GifAnimator {
  CompManager* manager;
  MHeap heap;
  ImgCodec* decoder;
  MStream* stream;
  int32_t loopCount;
  uint8_t* palette;  // 256 entries of blue, green, red, a fourth byte
  int32_t frameIndex;
  int32_t delayMs;
  int32_t passes;
  int32_t ended;
  int32_t prevDisposal;
  ImgBox prevRect;
  // Canvas.
  int32_t canvasWidth, canvasHeight, canvasPitch;
  int32_t byteOrder;  // 1: palette bytes in entry order (blue first); 0: reversed
  int32_t bottomUp;
  uint8_t* canvas;
  uint8_t* saved;  // the canvas before a frame of disposal 3
  ImgBox rect;     // the current frame in canvas pixels
  uint8_t* indices;
  int32_t indexPitch;
  uint8_t* framePalette;
  int32_t* frameRowMap;  // frame row -> canvas row, or -1
  int32_t frameRows;     // picture height
  int32_t transparentIndex;
  int32_t transparent;
  int32_t originX, originY;
  int32_t* columnMap;  // canvas column -> picture column
  int32_t* rowMap;     // canvas row -> picture row
  int32_t zoom;
  int32_t outFormat;
  int32_t pictureWidth, pictureHeight;
  uint8_t* row;  // one decoded frame row
};

namespace {

constexpr int32_t kRowBytes = 65536;  // a GIF frame is at most 65535 pixels wide

void* Alloc(GifAnimator* a, int64_t bytes) {
  if (bytes <= 0 || bytes > INT32_MAX) return nullptr;
  void* block = MMemAlloc(a->heap, size_t(bytes));
  if (block) std::memset(block, 0, size_t(bytes));
  return block;
}
void Release(GifAnimator* a, void* block) {
  if (block) MMemFree(a->heap, block);
}
template <typename T>
void Drop(GifAnimator* a, T*& block) {
  Release(a, block);
  block = nullptr;
}

int Get(GifAnimator* a, uint32_t id, void* buffer, int32_t size) {
  return a->decoder->ops->getParam(a->decoder, id, buffer, size);
}
int Set(GifAnimator* a, uint32_t id, void* buffer, int32_t size) {
  return a->decoder->ops->setParam(a->decoder, id, buffer, size);
}

int32_t Word(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int32_t Half(const uint8_t* p) { return int32_t(p[0] | p[1] << 8); }

// Everything the output size decides.
void DropCanvas(GifAnimator* a) {
  Drop(a, a->columnMap);
  Drop(a, a->rowMap);
  Drop(a, a->canvas);
  Drop(a, a->saved);
  Drop(a, a->indices);
  Drop(a, a->framePalette);
  Drop(a, a->frameRowMap);
}

void DestroyDecoder(GifAnimator* a) {
  if (a->decoder) a->decoder->ops->destroy(a->decoder);
  a->decoder = nullptr;
}

// Reads `entries` palette entries (at most 256) into a zeroed 1024-byte palette.
int ReadPalette(GifAnimator* a, uint8_t* palette) {
  int32_t entries = 0;
  if (int rc = Get(a, kParamPaletteSize, &entries, 4)) return rc;
  if (entries < 0 || entries > 256) return kCodecUnsupported;
  std::memset(palette, 0, 1024);
  if (entries == 0) return kCodecOk;
  return Get(a, kParamPalette, palette, entries * 4);
}

// Canvas row r as stored.
uint8_t* CanvasRow(GifAnimator* a, int32_t r) {
  const int32_t stored = a->bottomUp ? a->canvasHeight - 1 - r : r;
  return a->canvas + int64_t(stored) * a->canvasPitch;
}

void FillWhite(GifAnimator* a, const ImgBox& box) {
  for (int32_t r = box.top; r < box.top + box.height; ++r)
    std::memset(CanvasRow(a, r) + int64_t(box.left) * 3, 255, size_t(box.width) * 3);
}

// Places the frame on the canvas: false when no canvas pixel shows it.
bool PlaceFrame(GifAnimator* a, int32_t left, int32_t top, int32_t width, int32_t height) {
  if (left >= a->pictureWidth || top >= a->pictureHeight || width <= 0 || height <= 0)
    return false;
  for (int32_t i = 0; i < a->frameRows; ++i) a->frameRowMap[i] = -1;
  if (a->zoom >= 1000) {
    const int32_t w = width < a->pictureWidth - left ? width : a->pictureWidth - left;
    const int32_t h = height < a->pictureHeight - top ? height : a->pictureHeight - top;
    a->rect = {left, top, w, h};
    for (int32_t r = 0; r < h; ++r) a->frameRowMap[r] = top + r;
    return true;
  }
  int32_t c0 = 0, r0 = 0;
  while (c0 < a->canvasWidth && a->columnMap[c0] < left) ++c0;
  int32_t c1 = c0;
  while (c1 < a->canvasWidth && a->columnMap[c1] < left + width) ++c1;
  while (r0 < a->canvasHeight && a->rowMap[r0] < top) ++r0;
  int32_t r1 = r0;
  while (r1 < a->canvasHeight && a->rowMap[r1] < top + height) ++r1;
  if (c1 == c0 || r1 == r0) return false;
  a->rect = {c0, r0, c1 - c0, r1 - r0};
  for (int32_t r = r0; r < r1; ++r) a->frameRowMap[a->rowMap[r] - top] = r;
  return true;
}

// Decodes the frame's rows into the index buffer; rows the decoder reports outside the frame
// are ignored.
int DecodeFrame(GifAnimator* a, int32_t left, int32_t height) {
  uint8_t* planes[3] = {a->row, nullptr, nullptr};
  const int32_t pitches[3] = {kRowBytes, 0, 0};
  for (int32_t n = 0; n < height; ++n) {
    int32_t line = -1, rows = 1;
    if (int rc = a->decoder->ops->process(a->decoder, planes, pitches, &line, &rows)) return rc;
    if (rows < 1) break;
    if (line < 0 || line >= height || line >= a->frameRows) continue;
    const int32_t canvasRow = a->frameRowMap[line];
    if (canvasRow < 0) continue;
    uint8_t* out = a->indices + int64_t(canvasRow - a->rect.top) * a->indexPitch;
    if (a->zoom >= 1000) {
      std::memcpy(out, a->row, size_t(a->rect.width));
    } else {
      for (int32_t c = 0; c < a->rect.width; ++c)
        out[c] = a->row[a->columnMap[a->rect.left + c] - left];
    }
  }
  return kCodecOk;
}

void Compose(GifAnimator* a, int32_t disposal) {
  if (a->prevDisposal == 3 && a->saved) {
    std::memcpy(a->canvas, a->saved, size_t(a->canvasPitch) * size_t(a->canvasHeight));
  } else if (a->prevDisposal == 2) {
    FillWhite(a, a->prevRect);
  }
  const size_t canvasBytes = size_t(a->canvasPitch) * size_t(a->canvasHeight);
  if (disposal == 3) {
    if (!a->saved) a->saved = static_cast<uint8_t*>(Alloc(a, int64_t(canvasBytes)));
    if (a->saved) std::memcpy(a->saved, a->canvas, canvasBytes);
  } else {
    Drop(a, a->saved);
  }
  // The frame's colours in the canvas's byte order, three bytes of a word each.
  uint32_t colours[256];
  const uint8_t* pal = a->framePalette;
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = pal + 4 * i;
    colours[i] = a->byteOrder ? uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16
                              : uint32_t(e[2]) | uint32_t(e[1]) << 8 | uint32_t(e[0]) << 16;
  }
  const int32_t width = a->rect.width;
  const bool keyed = a->transparent;
  const uint8_t key = uint8_t(a->transparentIndex);
  for (int32_t r = 0; r < a->rect.height; ++r) {
    const uint8_t* in = a->indices + int64_t(r) * a->indexPitch;
    uint8_t* out = CanvasRow(a, a->rect.top + r) + int64_t(a->rect.left) * 3;
    // A pixel is stored as a word whose fourth byte, the next pixel's first, is kept as it
    // was; the row's last pixel byte by byte, as the word would reach past the row.
    for (int32_t c = 0; c + 1 < width; ++c) {
      const uint8_t index = in[c];
      if (keyed && index == key) continue;
      uint8_t* p = out + int64_t(c) * 3;
      uint32_t word;
      std::memcpy(&word, p, 4);
      word = (word & 0xFF000000u) | colours[index];
      std::memcpy(p, &word, 4);
    }
    if (width > 0) {
      const uint8_t index = in[width - 1];
      if (!(keyed && index == key)) {
        uint8_t* p = out + int64_t(width - 1) * 3;
        const uint32_t colour = colours[index];
        p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16);
      }
    }
  }
  a->prevDisposal = disposal;
  a->prevRect = a->rect;
}

void CopyOut(GifAnimator* a, uint8_t* pixels, int32_t pitch) {
  const bool wide = a->outFormat == kPixRgb24 || a->outFormat == kPixBgr24;
  const int bytes = wide ? 3 : 2;
  for (int32_t r = 0; r < a->canvasHeight; ++r) {
    const uint8_t* src = a->canvas + int64_t(r) * a->canvasPitch;
    uint8_t* dst = pixels + int64_t(a->originY + r) * pitch + int64_t(a->originX) * bytes;
    if (wide)
      std::memcpy(dst, src, size_t(a->canvasWidth) * 3);
    else
      PixConvRowOnce(src, dst, kPixRgb24, kPixRgb565, a->canvasWidth);
  }
}

}  // namespace

int GifAnimRewind(GifAnimator* a) {
  if (!a) return kCodecBadArgument;
  DestroyDecoder(a);
  if (MStreamSeek(a->stream, 0, 0) != 0) return kCodecUnsupported;
  a->frameIndex = 0;
  a->passes = 0;
  a->ended = 0;
  void* object = nullptr;
  if (MRESULT rc = CompMgr::CreateInstance(a->manager, kGifDecoderId, &object)) return int(rc);
  if (!object) return kCodecNoComponent;
  a->decoder = static_cast<ImgCodec*>(object);
  if (int rc = a->decoder->ops->open(a->decoder, a->stream)) return rc;
  uint8_t info[20] = {};
  if (int rc = Get(a, kParamPictureInfo, info, sizeof info)) return rc;
  int32_t size[2] = {0, 0};
  if (int rc = Get(a, kParamSize, size, sizeof size)) return rc;
  a->pictureWidth = size[0];
  a->pictureHeight = size[1];
  a->loopCount = 0;
  Get(a, kParamLoopCount, &a->loopCount, 4);
  if (!a->palette) a->palette = static_cast<uint8_t*>(Alloc(a, 1024));
  if (!a->palette) return kCodecNoMemory;
  std::memset(a->palette, 0, 1024);
  std::memset(a->palette + 4, 255, 3);
  if (Word(info + 8)) return ReadPalette(a, a->palette);
  return kCodecOk;
}

int GifAnimCreate(CompManager* manager, MStream* stream, GifAnimator** out) {
  if (!out) return kCodecBadArgument;
  *out = nullptr;
  if (!manager || !stream) return kCodecBadArgument;
  MHeap heap = nullptr;
  if (CompMgr::GetValue(manager, kCompKeyHeap, &heap, sizeof heap) != MR_OK) heap = nullptr;
  auto* a = static_cast<GifAnimator*>(MMemAlloc(heap, sizeof(GifAnimator)));
  if (!a) return kCodecNoMemory;
  std::memset(a, 0, sizeof *a);
  a->manager = manager;
  a->heap = heap;
  a->stream = stream;
  a->row = static_cast<uint8_t*>(Alloc(a, kRowBytes));
  int rc = a->row ? GifAnimRewind(a) : kCodecNoMemory;
  if (rc) {
    GifAnimDestroy(a);
    return rc;
  }
  *out = a;
  return kCodecOk;
}

int GifAnimSetOutput(GifAnimator* a, int32_t format, int32_t bottomUp, int32_t* width,
                     int32_t* height) {
  if (!a || !width || !height || !a->decoder) return kCodecBadArgument;
  int32_t w = *width, h = *height;
  if (w == 0 || h == 0) {
    w = a->pictureWidth;
    h = a->pictureHeight;
  }
  if (w <= 0 || h <= 0) return kCodecBadArgument;
  const int32_t code = int32_t(ImgFormatFromBackend(uint32_t(format)));
  if (code != kPixRgb24 && code != kPixBgr24 && code != kPixRgb565 && code != kPixBgr565)
    return kCodecUnsupported;
  const ImgBox box{0, 0, w, h};
  ImgBox fitted{0, 0, 0, 0};
  a->zoom = ImgFitRect(&box, a->pictureWidth, a->pictureHeight, &fitted);
  if (a->zoom <= 0) return kCodecUnsupported;
  a->outFormat = code;
  a->bottomUp = bottomUp ? 1 : 0;
  a->byteOrder = code == kPixBgr24 || code == kPixBgr565;
  a->canvasWidth = fitted.width;
  a->canvasHeight = fitted.height;
  a->originX = a->originY = 0;
  a->canvasPitch = (a->canvasWidth * 24 + 31) / 32 * 4;
  *width = a->canvasWidth;
  *height = a->canvasHeight;
  DropCanvas(a);
  if (a->zoom < 1000) {
    a->columnMap = static_cast<int32_t*>(Alloc(a, int64_t(sizeof(int32_t)) * a->canvasWidth));
    a->rowMap = static_cast<int32_t*>(Alloc(a, int64_t(sizeof(int32_t)) * a->canvasHeight));
    if (!a->columnMap || !a->rowMap) return kCodecNoMemory;
    for (int32_t c = 0; c < a->canvasWidth; ++c) a->columnMap[c] = int32_t(int64_t(c) * 1000 / a->zoom);
    for (int32_t r = 0; r < a->canvasHeight; ++r) a->rowMap[r] = int32_t(int64_t(r) * 1000 / a->zoom);
  }
  const int64_t canvasBytes = int64_t(a->canvasPitch) * a->canvasHeight;
  a->canvas = static_cast<uint8_t*>(Alloc(a, canvasBytes));
  if (!a->canvas) return kCodecNoMemory;
  std::memset(a->canvas, 255, size_t(canvasBytes));
  a->prevDisposal = 0;
  a->indices = static_cast<uint8_t*>(Alloc(a, canvasBytes));
  a->framePalette = static_cast<uint8_t*>(Alloc(a, 1024));
  a->frameRows = a->pictureHeight;
  a->frameRowMap = static_cast<int32_t*>(Alloc(a, int64_t(sizeof(int32_t)) * a->frameRows));
  if (!a->indices || !a->framePalette || !a->frameRowMap) return kCodecNoMemory;
  return kCodecOk;
}

int GifAnimNextFrame(GifAnimator* a, uint8_t* pixels, int32_t pitch) {
  if (!a || !pixels || !a->canvas || !a->decoder) return kCodecBadArgument;
  if (a->ended) return kCodecEnd;
  uint8_t info[32] = {};
  int32_t index = a->frameIndex;
  if (Set(a, kParamFrameIndex, &index, 4) != kCodecOk ||
      Get(a, kParamFrameInfo, info, sizeof info) != kCodecOk) {
    if (a->loopCount != -1 && a->passes >= a->loopCount) {
      a->ended = 1;
      return kCodecEnd;
    }
    ++a->passes;
    a->frameIndex = 0;
    a->prevDisposal = 2;
    index = 0;
    Set(a, kParamFrameIndex, &index, 4);
    return kCodecEnd;
  }
  const int32_t left = Half(info), top = Half(info + 2);
  const int32_t width = Half(info + 4), height = Half(info + 6);
  const int32_t delay = Half(info + 10), disposal = Word(info + 12);
  a->delayMs = delay * 10;
  ++a->frameIndex;
  if (PlaceFrame(a, left, top, width, height)) {
    a->indexPitch = (a->rect.width * 8 + 31) / 32 * 4;
    if (Word(info + 16)) {
      if (int rc = ReadPalette(a, a->framePalette)) return rc;
    } else {
      std::memcpy(a->framePalette, a->palette, 1024);
    }
    a->transparent = Word(info + 24) != 0;
    a->transparentIndex = info[28];
    if (int rc = DecodeFrame(a, left, height)) return rc;
    Compose(a, disposal);
  }
  CopyOut(a, pixels, pitch);
  return kCodecOk;
}

int GifAnimGetDelay(GifAnimator* a, int32_t* milliseconds) {
  if (!a || !milliseconds) return kCodecBadArgument;
  *milliseconds = a->delayMs;
  return kCodecOk;
}

int32_t GifAnimLoopCount(const GifAnimator* a) { return a ? a->loopCount : 0; }

int GifAnimDestroy(GifAnimator* a) {
  if (!a) return kCodecBadArgument;
  DestroyDecoder(a);
  Drop(a, a->palette);
  DropCanvas(a);
  Drop(a, a->row);
  MMemFree(a->heap, a);
  return kCodecOk;
}

}  // namespace imaging
