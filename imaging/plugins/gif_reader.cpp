// GIF pictures through giflib. The decoder stands at one frame at a time (parameter 4865
// chooses it; frames are found by walking the records, without decoding the ones skipped).
// Its rows are, by default, the logical screen with that one frame on it: pixels outside the
// frame take the transparent index when the frame has one, else the background index. Once
// the frame's information (4869) has been read, the rows are the frame's own, at its own size,
// as the framework and the animation composer then expect. Interlaced frames are expanded
// once and handed out top-down.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "imaging/plugins/internal/decoder.h"
#include "platform/stream.h"

namespace imaging::plugins {

namespace {

struct FrameFacts {
  int32_t left, top, width, height;
  int32_t delay;  // hundredths of a second
  int32_t disposal;
  int32_t transparent, transparentIndex;
  int32_t interlaced;
  int32_t localEntries;
};

struct GifState {
  GifFileType* gif;
  int32_t screenWidth, screenHeight;
  int32_t frameCount;
  int32_t loopCount;
  int32_t backgroundIndex;
  int32_t globalEntries;
  uint8_t global[1024];
  uint8_t local[1024];
  uint8_t expand[1024];  // the frame's palette with its transparent entry white
  uint8_t screenFill;    // the index that paints the screen around the frame
  int32_t current;       // frame whose descriptor was read last, -1 before the first
  FrameFacts frame;
  int32_t linesRead;     // lines of the current frame taken from giflib
  int32_t frameMode;     // rows are the frame's own
  uint8_t* line;         // one frame row
  uint8_t* whole;        // an interlaced frame, expanded
  // Graphic control of the next frame, as the records before it give it.
  int32_t pendingDelay, pendingDisposal, pendingTransparent, pendingIndex;
};

GifState* State(PlugDecoder* d) { return static_cast<GifState*>(d->state); }

int OnRead(GifFileType* gif, GifByteType* data, int length) {
  auto* d = static_cast<PlugDecoder*>(gif->UserData);
  const int got = MStreamRead(d->stream, data, length);
  return got < 0 ? 0 : got;
}

void CopyMap(const ColorMapObject* map, uint8_t* palette, int32_t* entries) {
  std::memset(palette, 0, 1024);
  *entries = 0;
  if (!map || !map->Colors || map->ColorCount <= 0) return;
  const int count = std::min(map->ColorCount, 256);
  for (int i = 0; i < count; ++i) {
    palette[4 * i] = map->Colors[i].Blue;
    palette[4 * i + 1] = map->Colors[i].Green;
    palette[4 * i + 2] = map->Colors[i].Red;
  }
  *entries = count;
}

void CloseLibrary(GifState* st) {
  if (st->gif) {
    int error = 0;
    DGifCloseFile(st->gif, &error);
  }
  st->gif = nullptr;
}

// giflib on the stream from its start, standing before the first record.
int OpenLibrary(PlugDecoder* d, GifState* st) {
  CloseLibrary(st);
  if (MStreamSeek(d->stream, 0, 0) != 0) return kCodecUnsupported;
  int error = 0;
  st->gif = DGifOpen(d, OnRead, &error);
  if (!st->gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? kCodecNoMemory : kCodecUnsupported;
  st->current = -1;
  st->linesRead = 0;
  st->pendingDelay = st->pendingDisposal = st->pendingTransparent = st->pendingIndex = 0;
  return kCodecOk;
}

int SkipCode(GifState* st) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(st->gif, &codeSize, &block) == GIF_ERROR) return kCodecUnsupported;
  while (block)
    if (DGifGetCodeNext(st->gif, &block) == GIF_ERROR) return kCodecUnsupported;
  return kCodecOk;
}

void ReadExtension(GifState* st, int code, GifByteType* data) {
  if (code == GRAPHICS_EXT_FUNC_CODE && data && data[0] >= 4) {
    st->pendingDisposal = (data[1] >> 2) & 7;
    st->pendingTransparent = data[1] & 1;
    st->pendingDelay = data[2] | data[3] << 8;
    st->pendingIndex = data[4];
  }
}

// Walks to the next frame's descriptor; 1 when the records end first.
int NextFrame(GifState* st) {
  if (st->current >= 0 && st->linesRead == 0)
    if (int rc = SkipCode(st)) return rc;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(st->gif, &type) == GIF_ERROR) return kCodecUnsupported;
    if (type == TERMINATE_RECORD_TYPE) return kCodecEnd;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(st->gif, &code, &data) == GIF_ERROR) return kCodecUnsupported;
      ReadExtension(st, code, data);
      bool netscape = code == APPLICATION_EXT_FUNC_CODE && data && data[0] >= 11 &&
                      std::memcmp(data + 1, "NETSCAPE2.0", 11) == 0;
      while (data) {
        if (DGifGetExtensionNext(st->gif, &data) == GIF_ERROR) return kCodecUnsupported;
        if (netscape && data && data[0] >= 3 && data[1] == 1) {
          const int32_t loops = data[2] | data[3] << 8;
          st->loopCount = loops == 0 ? -1 : loops;
          netscape = false;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return kCodecUnsupported;
    if (DGifGetImageDesc(st->gif) == GIF_ERROR) return kCodecUnsupported;
    const GifImageDesc& desc = st->gif->Image;
    st->frame = {desc.Left, desc.Top, desc.Width, desc.Height, st->pendingDelay,
                 st->pendingDisposal, st->pendingTransparent, st->pendingIndex,
                 desc.Interlace ? 1 : 0, 0};
    st->pendingDelay = st->pendingDisposal = st->pendingTransparent = st->pendingIndex = 0;
    ++st->current;
    st->linesRead = 0;
    return kCodecOk;
  }
}

// The background index names a colour of the picture's palette. A frame with a palette of its
// own shown on the screen needs that colour in its palette: the entry that has it, else one
// added after the frame's entries, else (a full palette) the nearest.
uint8_t BackgroundInFramePalette(PlugDecoder* d, GifState* st) {
  const int32_t bg = st->backgroundIndex;
  if (bg >= st->globalEntries) return uint8_t(bg);
  const uint8_t* colour = st->global + 4 * bg;
  int32_t best = 0, bestDistance = INT32_MAX;
  for (int32_t i = 0; i < d->paletteEntries; ++i) {
    int32_t distance = 0;
    for (int c = 0; c < 3; ++c) distance += (d->palette[4 * i + c] - colour[c]) * (d->palette[4 * i + c] - colour[c]);
    if (distance < bestDistance) best = i, bestDistance = distance;
  }
  if (bestDistance == 0 || d->paletteEntries >= 256) return uint8_t(best);
  const int32_t added = d->paletteEntries++;
  std::memcpy(d->palette + 4 * added, colour, 3);
  return uint8_t(added);
}

// The palette rows are read through: the frame's own or the picture's, and a copy with the
// transparent entry white for rows expanded to 24 bits (transparency shows the white behind).
void TakeFramePalette(PlugDecoder* d, GifState* st) {
  const ColorMapObject* local = st->gif->Image.ColorMap;
  if (local) {
    CopyMap(local, st->local, &st->frame.localEntries);
    std::memcpy(d->palette, st->local, 1024);
    d->paletteEntries = st->frame.localEntries;
  } else {
    std::memcpy(d->palette, st->global, 1024);
    d->paletteEntries = st->globalEntries;
  }
  if (st->frame.transparent)
    st->screenFill = uint8_t(st->frame.transparentIndex);
  else if (local && !st->frameMode)
    st->screenFill = BackgroundInFramePalette(d, st);
  else
    st->screenFill = uint8_t(st->backgroundIndex);
  std::memcpy(st->expand, d->palette, 1024);
  if (st->frame.transparent) std::memset(st->expand + 4 * st->frame.transparentIndex, 255, 3);
  d->rowPalette = st->expand;
}

// Stands at frame k, no line of it read; 2 for a frame the picture does not have.
int GoTo(PlugDecoder* d, GifState* st, int32_t k) {
  if (k < 0 || k >= st->frameCount) return kCodecBadArgument;
  Free(d, st->whole);
  st->whole = nullptr;
  if (k == st->current && st->linesRead == 0) return kCodecOk;
  const bool forward = k > st->current && (st->linesRead == 0 || st->linesRead == st->frame.height);
  if (!forward)
    if (int rc = OpenLibrary(d, st)) return rc;
  while (st->current < k) {
    const int rc = NextFrame(st);
    if (rc) return rc == kCodecEnd ? kCodecUnsupported : rc;
  }
  TakeFramePalette(d, st);
  return kCodecOk;
}

// The geometry rows come in: the screen, or the frame itself.
void SetMode(PlugDecoder* d, GifState* st, int32_t frameMode) {
  st->frameMode = frameMode;
  if (st->current >= 0) TakeFramePalette(d, st);  // the screen's fill may need an entry
  d->width = frameMode ? std::max(st->frame.width, 1) : st->screenWidth;
  d->height = frameMode ? std::max(st->frame.height, 1) : st->screenHeight;
  ResetGeometry(d);
  d->nextSource = INT32_MAX;  // rows start over from the frame's first
}

int Open(PlugDecoder* d) {
  uint8_t signature[6];
  if (ReadNext(d, signature, 6) || std::memcmp(signature, "GIF", 3) != 0) return kCodecUnsupported;
  auto* st = static_cast<GifState*>(Alloc(d, sizeof(GifState)));
  if (!st) return kCodecNoMemory;
  d->state = st;
  if (int rc = OpenLibrary(d, st)) return rc;
  st->screenWidth = st->gif->SWidth;
  st->screenHeight = st->gif->SHeight;
  if (int rc = CheckSize(st->screenWidth, st->screenHeight, 8)) return rc;
  st->backgroundIndex = st->gif->SBackGroundColor;
  CopyMap(st->gif->SColorMap, st->global, &st->globalEntries);
  // Count the frames (and find the loop extension wherever it lies), then stand at frame 0.
  st->frameCount = INT32_MAX;
  int rc;
  while ((rc = NextFrame(st)) == kCodecOk) {
    if (int64_t(st->frame.width) * st->frame.height > kPluginMaxPixelBytes) return kCodecNoMemory;
  }
  if (rc != kCodecEnd) return rc;
  st->frameCount = st->current + 1;
  if (st->frameCount < 1) return kCodecUnsupported;
  if ((rc = OpenLibrary(d, st))) return rc;
  if ((rc = GoTo(d, st, 0))) return rc;
  d->width = st->screenWidth;
  d->height = st->screenHeight;
  d->native = kPixPal8;
  return kCodecOk;
}

// Frame row r (0 to frame height - 1) into st->line: lines come from giflib in stored order,
// interlaced frames are expanded whole first.
int FrameRow(PlugDecoder* d, GifState* st, int32_t r, const uint8_t** row) {
  const int32_t w = st->frame.width, h = st->frame.height;
  if (st->frame.interlaced) {
    if (!st->whole) {
      if (st->linesRead) return kCodecUnsupported;
      st->whole = static_cast<uint8_t*>(Alloc(d, int64_t(w) * h));
      if (!st->whole) return kCodecNoMemory;
      static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < h; y += kStep[pass]) {
          if (DGifGetLine(st->gif, st->whole + int64_t(y) * w, w) == GIF_ERROR)
            return kCodecUnsupported;
          ++st->linesRead;
        }
    }
    *row = st->whole + int64_t(r) * w;
    return kCodecOk;
  }
  if (r != st->linesRead) return kCodecUnsupported;  // the caller rewinds first
  if (DGifGetLine(st->gif, st->line, w) == GIF_ERROR) return kCodecUnsupported;
  ++st->linesRead;
  *row = st->line;
  return kCodecOk;
}

int Rewind(PlugDecoder* d) {
  GifState* st = State(d);
  if (st->frame.interlaced && st->whole) return kCodecOk;
  if (st->linesRead == 0) return kCodecOk;
  const int32_t k = st->current;
  uint8_t* keep = st->whole;
  st->whole = nullptr;
  Free(d, keep);
  if (int rc = OpenLibrary(d, st)) return rc;
  return GoTo(d, st, k);
}

int Row(PlugDecoder* d, int32_t y, uint8_t* out) {
  GifState* st = State(d);
  const FrameFacts& f = st->frame;
  if (!st->line) {
    st->line = static_cast<uint8_t*>(Alloc(d, 65536));
    if (!st->line) return kCodecNoMemory;
  }
  if (st->frameMode) {
    if (f.width <= 0 || f.height <= 0) {
      std::memset(out, 0, size_t(d->width));
      return kCodecOk;
    }
    const uint8_t* row = nullptr;
    if (int rc = FrameRow(d, st, y, &row)) return rc;
    std::memcpy(out, row, size_t(f.width));
    return kCodecOk;
  }
  std::memset(out, st->screenFill, size_t(d->width));
  const int64_t r = int64_t(y) - f.top;
  if (r < 0 || r >= f.height || f.width <= 0) return kCodecOk;
  // Rows above this one are read (and dropped) first: the frame's lines come in order.
  const uint8_t* row = nullptr;
  if (!f.interlaced)
    while (st->linesRead < r)
      if (int rc = FrameRow(d, st, st->linesRead, &row)) return rc;
  if (int rc = FrameRow(d, st, int32_t(r), &row)) return rc;
  const int64_t from = std::max<int64_t>(f.left, 0), to = std::min<int64_t>(int64_t(f.left) + f.width, d->width);
  if (from < to) std::memcpy(out + from, row + (from - f.left), size_t(to - from));
  return kCodecOk;
}

void Close(PlugDecoder* d) {
  if (GifState* st = State(d)) {
    CloseLibrary(st);
    Free(d, st->line);
    Free(d, st->whole);
    Free(d, st);
  }
  d->state = nullptr;
  d->rowPalette = nullptr;
}

void Put16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

int GetParam(PlugDecoder* d, uint32_t id, void* buffer, int32_t size) {
  GifState* st = State(d);
  switch (id) {
    case kParamSize: {
      const int32_t s[2] = {st->screenWidth, st->screenHeight};
      return PutParam(buffer, size, s, 8);
    }
    case kParamLoopCount: return PutParam(buffer, size, &st->loopCount, 4);
    case kParamFrameIndex: return PutParam(buffer, size, &st->current, 4);
    case kParamPictureInfo: {
      uint8_t info[20] = {};
      Put16(info, st->screenWidth);
      Put16(info + 2, st->screenHeight);
      Put32(info + 4, st->frameCount);
      Put32(info + 8, st->globalEntries > 0);
      Put32(info + 12, st->backgroundIndex);
      Put32(info + 16, st->globalEntries);
      return PutParam(buffer, size, info, 20);
    }
    case kParamFrameInfo: {
      if (size != 32) return kCodecBadArgument;
      const FrameFacts& f = st->frame;
      uint8_t info[32] = {};
      Put16(info, f.left);
      Put16(info + 2, f.top);
      Put16(info + 4, f.width);
      Put16(info + 6, f.height);
      Put16(info + 8, 8);
      Put16(info + 10, f.delay);
      Put32(info + 12, f.disposal);
      Put32(info + 16, f.localEntries > 0);
      Put32(info + 20, f.interlaced);
      Put32(info + 24, f.transparent);
      info[28] = uint8_t(f.transparentIndex);
      info[29] = uint8_t(st->backgroundIndex);
      info[30] = st->globalEntries > 0;
      std::memcpy(buffer, info, 32);
      // From now on the rows are the frame's own.
      if (!st->frameMode || d->nextRow != d->y0) SetMode(d, st, 1);
      return kCodecOk;
    }
  }
  return kNotMine;
}

int SetParam(PlugDecoder* d, uint32_t id, void* buffer, int32_t size) {
  GifState* st = State(d);
  switch (id) {
    case kParamFrameIndex: {
      if (size != 4) return kCodecBadArgument;
      int32_t k;
      std::memcpy(&k, buffer, 4);
      if (int rc = GoTo(d, st, k)) return rc;
      SetMode(d, st, 0);
      return kCodecOk;
    }
    case kParamRegion:
    case kParamOutputSize:
      if (st->frameMode) SetMode(d, st, 0);
      return kNotMine;
  }
  return kNotMine;
}

const FormatReader kGifReader = {kGifDecoderId, Open, Rewind, Row, Close, GetParam, SetParam};

}  // namespace
}  // namespace imaging::plugins

MRESULT imaging::GifDecInstantiate(CompManager* manager, void** out) {
  return plugins::Instantiate(manager, &plugins::kGifReader, out);
}
