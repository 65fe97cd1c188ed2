// The output stage: source rows of the picture's rectangle, fitted to the output size, in the
// format the caller asked for. Palette and gray pictures take the nearest (first) source pixel
// of each output pixel; 24- and 32-bit ones the average of the source pixels it covers. Output
// row y covers the source rows from FirstRow(y) up to FirstRow(y + 1), so a rectangle of whole
// rows selects exactly the output rows whose first source row lies in it, and bands of rows
// tile the picture.
#include <algorithm>
#include <cstring>

#include "imaging/plugins/internal/decoder.h"

namespace imaging::plugins {

namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

int32_t FirstRow(const PlugDecoder* d, int64_t y) {
  return int32_t(d->scale.top + y * d->scale.height / d->scale.outHeight);
}
int32_t FirstColumn(const PlugDecoder* d, int64_t x) {
  return int32_t(d->scale.left + x * d->scale.width / d->scale.outWidth);
}

int64_t RowBytes(int32_t format, int32_t width) {
  return (int64_t(width) * ImgBitsPerPixel(format) + 7) / 8;
}

bool Averages(int32_t format) { return format == kPixBgr24 || format == kPixBgra32; }

uint32_t GetBits(const uint8_t* row, int64_t x, int bits) {
  const int64_t bit = x * bits;
  return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
}
void PutBits(uint8_t* row, int64_t x, int bits, uint32_t v) {
  const int64_t bit = x * bits;
  row[bit >> 3] |= uint8_t(v << (8 - bits - (bit & 7)));
}

// Source row s of a sequential or random-access reader, into d->sourceRow.
int ReadSource(PlugDecoder* d, int32_t s) {
  if (!d->reader->rewind) return d->reader->row(d, s, d->sourceRow);
  if (s == d->nextSource - 1 && d->rowsReady) return kCodecOk;  // still in the buffer
  if (s < d->nextSource) {
    d->nextSource = 0;
    if (int rc = d->reader->rewind(d)) {
      d->nextSource = INT32_MAX;
      return rc;
    }
  }
  while (d->nextSource <= s) {
    if (int rc = d->reader->row(d, d->nextSource, d->sourceRow)) {
      d->nextSource = INT32_MAX;  // the next read starts over
      d->rowsReady = 0;
      return rc;
    }
    ++d->nextSource;
  }
  d->rowsReady = 1;
  return kCodecOk;
}

// Source row s in the output format.
int WideRow(PlugDecoder* d, int32_t s, const uint8_t** row) {
  if (int rc = ReadSource(d, s)) return rc;
  if (d->output == d->native) {
    *row = d->sourceRow;
  } else {
    ExpandRow(d->native, d->output, d->sourceRow, d->wideRow, d->width, d->rowPalette ? d->rowPalette : d->palette);
    *row = d->wideRow;
  }
  return kCodecOk;
}

void SampleNearest(const PlugDecoder* d, const uint8_t* src, uint8_t* dst) {
  const int32_t n = d->x1 - d->x0;
  const int bits = ImgBitsPerPixel(d->output);
  if (bits < 8) {
    std::memset(dst, 0, size_t(RowBytes(d->output, n)));
    for (int32_t x = 0; x < n; ++x) PutBits(dst, x, bits, GetBits(src, d->columns[x], bits));
    return;
  }
  const int bytes = bits / 8;
  for (int32_t x = 0; x < n; ++x)
    std::memcpy(dst + int64_t(x) * bytes, src + int64_t(d->columns[x]) * bytes, size_t(bytes));
}

void Accumulate(const PlugDecoder* d, const uint8_t* src) {
  const int32_t n = d->x1 - d->x0;
  const int ch = ImgBitsPerPixel(d->output) / 8;
  uint64_t* sum = d->sums;
  for (int32_t x = 0; x < n; ++x) {
    const int32_t from = d->columns[x], to = std::max(d->columns[x + 1], from + 1);
    uint32_t part[4] = {0, 0, 0, 0};
    for (const uint8_t* p = src + int64_t(from) * ch; p < src + int64_t(to) * ch; p += ch)
      for (int c = 0; c < ch; ++c) part[c] += p[c];
    for (int c = 0; c < ch; ++c) sum[c] += part[c];
    sum += ch;
  }
}

void WriteAverages(const PlugDecoder* d, int32_t rowsCovered, uint8_t* dst) {
  const int32_t n = d->x1 - d->x0;
  const int ch = ImgBitsPerPixel(d->output) / 8;
  for (int32_t x = 0; x < n; ++x) {
    const int32_t from = d->columns[x], to = std::max(d->columns[x + 1], from + 1);
    const uint64_t count = uint64_t(to - from) * uint64_t(rowsCovered);
    for (int c = 0; c < ch; ++c)
      dst[x * ch + c] = uint8_t((d->sums[x * ch + c] + count / 2) / count);
  }
}

bool IdentityColumns(const PlugDecoder* d) {
  return d->scale.width == d->scale.outWidth && d->x0 == 0 && d->x1 == d->width &&
         d->scale.left == 0;
}

int OneRow(PlugDecoder* d, int32_t y, uint8_t* dst) {
  const int32_t s0 = FirstRow(d, y);
  const int32_t s1 = std::min(std::max(FirstRow(d, y + 1), s0 + 1), d->height);
  const bool wholeRow = s1 == s0 + 1 && IdentityColumns(d);
  if (wholeRow && d->output == d->native) {
    // Straight into the caller's row when the reader can give this row next.
    if (!d->reader->rewind) return d->reader->row(d, s0, dst);
    if (s0 == d->nextSource) {
      d->rowsReady = 0;
      if (int rc = d->reader->row(d, s0, dst)) {
        d->nextSource = INT32_MAX;
        return rc;
      }
      ++d->nextSource;
      return kCodecOk;
    }
  }
  const uint8_t* src = nullptr;
  if (wholeRow) {
    if (int rc = ReadSource(d, s0)) return rc;
    if (d->output == d->native)
      std::memcpy(dst, d->sourceRow, size_t(RowBytes(d->native, d->width)));
    else
      ExpandRow(d->native, d->output, d->sourceRow, dst, d->width, d->rowPalette ? d->rowPalette : d->palette);
    return kCodecOk;
  }
  if (!Averages(d->output)) {
    if (int rc = WideRow(d, s0, &src)) return rc;
    SampleNearest(d, src, dst);
    return kCodecOk;
  }
  std::memset(d->sums, 0, sizeof(uint64_t) * 4 * size_t(d->x1 - d->x0));
  for (int32_t s = s0; s < s1; ++s) {
    if (int rc = WideRow(d, s, &src)) return rc;
    Accumulate(d, src);
  }
  WriteAverages(d, s1 - s0, dst);
  return kCodecOk;
}

}  // namespace

void SelectRows(PlugDecoder* d) {
  const Scale& s = d->scale;
  d->x0 = int32_t(std::min<int64_t>(CeilDiv(int64_t(d->rect.left - s.left) * s.outWidth, s.width), s.outWidth));
  d->x1 = int32_t(std::min<int64_t>(CeilDiv(int64_t(d->rect.right - s.left) * s.outWidth, s.width), s.outWidth));
  d->y0 = int32_t(std::min<int64_t>(CeilDiv(int64_t(d->rect.top - s.top) * s.outHeight, s.height), s.outHeight));
  d->y1 = int32_t(std::min<int64_t>(CeilDiv(int64_t(d->rect.bottom - s.top) * s.outHeight, s.height), s.outHeight));
  d->x1 = std::max(d->x1, d->x0);
  d->y1 = std::max(d->y1, d->y0);
  d->nextRow = d->y0;
  Free(d, d->columns);
  d->columns = nullptr;
}

void ResetGeometry(PlugDecoder* d) {
  d->rect = {0, 0, d->width, d->height};
  d->scale = {0, 0, d->width, d->height, d->width, d->height};
  DropRows(d);
  SelectRows(d);
}

void DropRows(PlugDecoder* d) {
  Free(d, d->columns);
  Free(d, d->sourceRow);
  Free(d, d->wideRow);
  Free(d, d->sums);
  d->columns = nullptr;
  d->sourceRow = d->wideRow = nullptr;
  d->sums = nullptr;
  d->rowsReady = 0;  // the buffered row is gone
}

int PrepareRows(PlugDecoder* d) {
  // Room for 4 bytes a pixel and a spare byte covers every native and output layout.
  const int64_t rowBytes = int64_t(d->width) * 4 + 4;
  if (!d->sourceRow) {
    d->sourceRow = static_cast<uint8_t*>(Alloc(d, rowBytes));
    d->wideRow = static_cast<uint8_t*>(Alloc(d, rowBytes));
    d->sums = static_cast<uint64_t*>(Alloc(d, int64_t(sizeof(uint64_t)) * 4 * (d->width + 1)));
    if (!d->sourceRow || !d->wideRow || !d->sums) return kCodecNoMemory;
  }
  if (!d->columns) {
    const int32_t n = d->x1 - d->x0;
    d->columns = static_cast<int32_t*>(Alloc(d, int64_t(sizeof(int32_t)) * (n + 1)));
    if (!d->columns) return kCodecNoMemory;
    for (int32_t i = 0; i <= n; ++i)
      d->columns[i] = std::min(FirstColumn(d, int64_t(d->x0) + i), d->width);
  }
  return kCodecOk;
}

int DeliverRows(PlugDecoder* d, uint8_t* out, int32_t pitch, int32_t* line, int32_t* rows) {
  const int32_t wanted = *rows;
  const int32_t first = d->nextRow;
  int32_t done = 0;
  int rc = kCodecOk;
  while (done < wanted && d->nextRow < d->y1) {
    if ((rc = OneRow(d, d->nextRow, out + int64_t(done) * pitch))) break;
    ++d->nextRow;
    ++done;
  }
  if (line) *line = first - d->y0;
  *rows = done;
  return rc;
}

namespace {

// Widens an n-bit field to 8 bits by repeating its top bits.
inline uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
inline uint8_t Widen6(uint32_t v) { return uint8_t(v << 2 | v >> 4); }

}  // namespace

namespace {

// Step is 3 for 24-bit output, 4 for 32-bit with alpha.
template <int Step>
inline void Put(uint8_t* dst, int32_t x, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  uint8_t* p = dst + int64_t(x) * Step;
  p[0] = b, p[1] = g, p[2] = r;
  if constexpr (Step == 4) p[3] = a;
}

template <int Step>
void Expand(int32_t from, const uint8_t* src, uint8_t* dst, int32_t count, const uint8_t* palette) {
  switch (from) {
    case kPixPal8: {
      // Whole entries are stored four bytes at a time; in 24-bit rows each store's fourth
      // byte is overwritten by the next pixel, and the last pixel is put byte by byte.
      const int32_t whole = Step == 4 ? count : count - 1;
      for (int32_t x = 0; x < whole; ++x) std::memcpy(dst + int64_t(x) * Step, palette + 4 * src[x], 4);
      for (int32_t x = std::max(whole, 0); x < count; ++x) {
        const uint8_t* e = palette + 4 * src[x];
        Put<Step>(dst, x, e[0], e[1], e[2], e[3]);
      }
      return;
    }
    case kPixPal1:
    case kPixPal2:
    case kPixPal4: {
      const int bits = ImgBitsPerPixel(from);
      for (int32_t x = 0; x < count; ++x) {
        const uint8_t* e = palette + 4 * GetBits(src, x, bits);
        Put<Step>(dst, x, e[0], e[1], e[2], e[3]);
      }
      return;
    }
    case kPixGray1:
      for (int32_t x = 0; x < count; ++x) {
        const uint8_t v = GetBits(src, x, 1) ? 255 : 0;
        Put<Step>(dst, x, v, v, v, 255);
      }
      return;
    case kPixGray8:
      for (int32_t x = 0; x < count; ++x) Put<Step>(dst, x, src[x], src[x], src[x], 255);
      return;
    case kPixRgb565:
      for (int32_t x = 0; x < count; ++x) {
        const uint32_t v = uint32_t(src[2 * x]) | uint32_t(src[2 * x + 1]) << 8;
        Put<Step>(dst, x, Widen5(v & 31), Widen6(v >> 5 & 63), Widen5(v >> 11 & 31), 255);
      }
      return;
    case kPixRgb555:
      for (int32_t x = 0; x < count; ++x) {
        const uint32_t v = uint32_t(src[2 * x]) | uint32_t(src[2 * x + 1]) << 8;
        Put<Step>(dst, x, Widen5(v & 31), Widen5(v >> 5 & 31), Widen5(v >> 10 & 31), 255);
      }
      return;
    case kPixBgr24:
      for (int32_t x = 0; x < count; ++x) Put<Step>(dst, x, src[3 * x], src[3 * x + 1], src[3 * x + 2], 255);
      return;
    case kPixBgra32:
      for (int32_t x = 0; x < count; ++x)
        Put<Step>(dst, x, src[4 * x], src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]);
      return;
  }
}

}  // namespace

void ExpandRow(int32_t from, int32_t to, const uint8_t* src, uint8_t* dst, int32_t count,
               const uint8_t* palette) {
  if (to == kPixBgra32)
    Expand<4>(from, src, dst, count, palette);
  else
    Expand<3>(from, src, dst, count, palette);
}

}  // namespace imaging::plugins
