#include "frameproc/convert/colour.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "frameproc/convert/pixels.h"
#include "frameproc/convert/kernels.h"

namespace frameproc {

bool ValidPlanes(const YuvPlanes& p) {
  return p.y && p.u && p.v && p.width > 0 && p.height > 0 && p.pitch >= p.width;
}

bool ValidPacked(const PackedPicture& p) {
  return p.pixels && p.width > 0 && p.height > 0 && p.pitch >= p.width;
}

bool ValidYuyv(const PackedPicture& p) {
  return ValidPacked(p) && p.pitch >= p.width + (p.width & 1);
}

namespace {

// The target must hold the source's size (the source decides the size).
bool Holds(const PackedPicture& t, const YuvPlanes& s) {
  return ValidPacked(t) && ValidPlanes(s) && t.width >= s.width && t.height >= s.height;
}

// Per 2x2 block, integer BT.601; edge pixels stand in for the missing ones of an odd block.
// `pairPrefix` (a pair of whole rows, its target rows and chroma rows) converts a prefix of
// the pair and says how many pixels it did. Block rows before `firstRow` are already done.
template <typename ReadRgb, typename PairPrefix>
void RgbToYuv420(const YuvPlanes& t, int w, int h, int firstRow, ReadRgb read, PairPrefix pairPrefix) {
  const int cp = ChromaPitch(t.pitch);
  for (int by = firstRow; by < (h + 1) / 2; ++by) {
    const int ys[2] = {2 * by, std::min(2 * by + 1, h - 1)};
    uint8_t* yrow[2] = {t.y + ptrdiff_t(ys[0]) * t.pitch, t.y + ptrdiff_t(ys[1]) * t.pitch};
    const int from = ys[1] > ys[0] ? pairPrefix(by, yrow[0], yrow[1], t.u + ptrdiff_t(by) * cp,
                                                t.v + ptrdiff_t(by) * cp) / 2
                                   : 0;
    for (int bx = from; bx < (w + 1) / 2; ++bx) {
      const int xs[2] = {2 * bx, std::min(2 * bx + 1, w - 1)};
      int sr = 0, sg = 0, sb = 0;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          int r, g, b;
          read(ys[j], xs[i], r, g, b);
          sr += r;
          sg += g;
          sb += b;
          yrow[j][xs[i]] = uint8_t(((66 * r + 129 * g + 25 * b) >> 8) + 16);
        }
      }
      t.u[ptrdiff_t(by) * cp + bx] = uint8_t(((-38 * sr - 74 * sg + 112 * sb) >> 10) + 128);
      t.v[ptrdiff_t(by) * cp + bx] = uint8_t(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
    }
  }
}

bool HoldsYuv(const YuvPlanes& t, const PackedPicture& s) {
  return ValidPlanes(t) && ValidPacked(s) && t.width >= s.width && t.height >= s.height;
}

// The whole row pairs of a packed source and their targets, for a kernel that does them all at once.
RgbRowPairs FramePairs(const YuvPlanes& t, const uint8_t* px, ptrdiff_t stride, const PackedPicture& s) {
  return {t.y, t.u, t.v, t.pitch, ChromaPitch(t.pitch), px, stride, s.width, s.height / 2};
}

// The block rows a frame kernel that did `framed` pixels of every whole row pair left nothing
// of: all whole pairs when it did the whole width (an odd width's last column is the portable
// form's).
int FramedRows(int framed, const PackedPicture& s) { return framed == s.width ? s.height / 2 : 0; }

}  // namespace

int Rgb24ToYuv420(const YuvPlanes& t, const PackedPicture& s) {
  if (!HoldsYuv(t, s)) return kFrameBadSize;
  const auto* px = static_cast<const uint8_t*>(s.pixels);
  const ptrdiff_t stride = ptrdiff_t(s.pitch) * 3;
  const FrameKernels& k = ActiveFrameKernels();
  const int framed = k.rgb24ToYuvPairs(FramePairs(t, px, stride, s));
  const auto pairs = k.rgb24ToYuvPair;
  RgbToYuv420(
      t, s.width, s.height, FramedRows(framed, s),
      [&](int y, int x, int& r, int& g, int& b) {
        const uint8_t* p = px + y * stride + x * 3;
        b = p[0];
        g = p[1];
        r = p[2];
      },
      [&](int by, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
        const uint8_t* row = px + 2 * by * stride;
        return framed ? framed : pairs(y0, y1, u, v, row, row + stride, s.width);
      });
  return kFrameOk;
}

int Rgb565ToYuv420(const YuvPlanes& t, const PackedPicture& s) {
  if (!HoldsYuv(t, s)) return kFrameBadSize;
  const auto* px = static_cast<const uint8_t*>(s.pixels);
  const ptrdiff_t stride = ptrdiff_t(s.pitch) * 2;
  const FrameKernels& k = ActiveFrameKernels();
  const int framed = k.rgb565ToYuvPairs(FramePairs(t, px, stride, s));
  const auto pairs = k.rgb565ToYuvPair;
  // Widened by shifting only: the low bits stay zero.
  RgbToYuv420(
      t, s.width, s.height, FramedRows(framed, s),
      [&](int y, int x, int& r, int& g, int& b) {
        const uint16_t p = Load16(px + y * stride + x * 2);
        r = (p >> 11) << 3;
        g = ((p >> 5) & 0x3F) << 2;
        b = (p & 0x1F) << 3;
      },
      [&](int by, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
        const uint8_t* row = px + 2 * by * stride;
        return framed ? framed : pairs(y0, y1, u, v, row, row + stride, s.width);
      });
  return kFrameOk;
}

int Yuv420ToRgb24(const PackedPicture& t, const YuvPlanes& s) {
  if (!Holds(t, s)) return kFrameBadSize;
  const int cp = ChromaPitch(s.pitch);
  auto* out = static_cast<uint8_t*>(t.pixels);
  const auto pair = ActiveFrameKernels().rgb24RowPair;
  // Row pairs share their chroma row: a kernel that takes both works its terms out once.
  for (int r = 0; r < s.height; r += 2) {
    const int rows = std::min(2, s.height - r);
    uint8_t* const o[2] = {out + ptrdiff_t(r) * t.pitch * 3, out + ptrdiff_t(r + rows - 1) * t.pitch * 3};
    const uint8_t* const y[2] = {s.y + ptrdiff_t(r) * s.pitch, s.y + ptrdiff_t(r + rows - 1) * s.pitch};
    const uint8_t* const u = s.u + ptrdiff_t(r / 2) * cp;
    const uint8_t* const v = s.v + ptrdiff_t(r / 2) * cp;
    const int done = rows == 2 ? pair(o[0], o[1], y[0], y[1], u, v, s.width) : 0;
    for (int i = 0; i < rows; ++i) {
      if (done > 0) {
        Rgb24RowScalar(o[i], y[i], u, v, done, s.width);
      } else {
        Rgb24Row(o[i], y[i], u, v, s.width);
      }
    }
  }
  return kFrameOk;
}

int Yuv420ToRgb565(const PackedPicture& t, const YuvPlanes& s) {
  if (!Holds(t, s)) return kFrameBadSize;
  const int cp = ChromaPitch(s.pitch);
  const ptrdiff_t stride = ptrdiff_t(t.pitch) * 2;
  auto* out = static_cast<uint8_t*>(t.pixels);
  for (int r = 0; r < s.height; ++r) {
    uint8_t* o = out + r * stride;
    const uint8_t* y = s.y + ptrdiff_t(r) * s.pitch;
    const uint8_t* u = s.u + ptrdiff_t(r / 2) * cp;
    const uint8_t* v = s.v + ptrdiff_t(r / 2) * cp;
    Dither d;  // each row is its own pass
    Rgb565Row(o, y, u, v, s.width, d);
  }
  return kFrameOk;
}

namespace {

bool SameSize(const YuvPlanes& a, const YuvPlanes& b) {
  return ValidPlanes(a) && ValidPlanes(b) && a.width == b.width && a.height == b.height;
}

void CopyRows(uint8_t* dst, int dpitch, const uint8_t* src, int spitch, int w, int h) {
  // Planes without padding are one block: a single copy streams it faster than row by row.
  if (dpitch == w && spitch == w) {
    std::memcpy(dst, src, size_t(w) * size_t(h));
    return;
  }
  for (int r = 0; r < h; ++r)
    std::memcpy(dst + ptrdiff_t(r) * dpitch, src + ptrdiff_t(r) * spitch, size_t(w));
}

}  // namespace

int Yuv420ToYuv422(const YuvPlanes& t, const YuvPlanes& s) {
  if (!SameSize(t, s)) return kFrameBadSize;
  const int cw = (s.width + 1) / 2, tcp = ChromaPitch(t.pitch), scp = ChromaPitch(s.pitch);
  CopyRows(t.y, t.pitch, s.y, s.pitch, s.width, s.height);
  for (int r = 0; r < s.height; ++r) {
    std::memcpy(t.u + ptrdiff_t(r) * tcp, s.u + ptrdiff_t(r / 2) * scp, size_t(cw));
    std::memcpy(t.v + ptrdiff_t(r) * tcp, s.v + ptrdiff_t(r / 2) * scp, size_t(cw));
  }
  return kFrameOk;
}

int Yuv422ToYuv420(const YuvPlanes& t, const YuvPlanes& s) {
  if (!SameSize(t, s)) return kFrameBadSize;
  const int cw = (s.width + 1) / 2, tcp = ChromaPitch(t.pitch), scp = ChromaPitch(s.pitch);
  CopyRows(t.y, t.pitch, s.y, s.pitch, s.width, s.height);
  for (int r = 0; r < (s.height + 1) / 2; ++r) {
    // An odd height leaves the last chroma row without a partner: it is copied.
    const int r1 = std::min(2 * r + 1, s.height - 1);
    for (const auto& [dst, src] : {std::pair{t.u, s.u}, std::pair{t.v, s.v}}) {
      AverageRows(dst + ptrdiff_t(r) * tcp, src + ptrdiff_t(2 * r) * scp, src + ptrdiff_t(r1) * scp, cw);
    }
  }
  return kFrameOk;
}

int Yuv420ToYuyv(const PackedPicture& t, const YuvPlanes& s) {
  if (!ValidYuyv(t) || !ValidPlanes(s) || t.width != s.width || t.height != s.height)
    return kFrameBadSize;
  const int cp = ChromaPitch(s.pitch);
  for (int r = 0; r < s.height; ++r) {
    const uint8_t* yr = s.y + ptrdiff_t(r) * s.pitch;
    const uint8_t* ur = s.u + ptrdiff_t(r / 2) * cp;
    const uint8_t* vr = s.v + ptrdiff_t(r / 2) * cp;
    PackYuyvRow(static_cast<uint8_t*>(t.pixels) + ptrdiff_t(r) * t.pitch * 2, yr, ur, vr, s.width);
  }
  return kFrameOk;
}

int YuyvToYuv420(const YuvPlanes& t, const PackedPicture& s) {
  if (!ValidPlanes(t) || !ValidYuyv(s) || t.width != s.width || t.height != s.height)
    return kFrameBadSize;
  const int cp = ChromaPitch(t.pitch), pairs = (s.width + 1) / 2;
  const auto* px = static_cast<const uint8_t*>(s.pixels);
  const ptrdiff_t stride = ptrdiff_t(s.pitch) * 2;
  // A row pair at a time: the chroma pass reads the rows the luma pass has just brought in.
  const auto pair = ActiveFrameKernels().yuyvPair;
  for (int r = 0; r < (s.height + 1) / 2; ++r) {
    const int r1 = std::min(2 * r + 1, s.height - 1);
    const uint8_t* a = px + ptrdiff_t(2 * r) * stride;
    const uint8_t* b = px + ptrdiff_t(r1) * stride;
    uint8_t* const y0 = t.y + ptrdiff_t(2 * r) * t.pitch;
    uint8_t* const y1 = t.y + ptrdiff_t(r1) * t.pitch;
    uint8_t* const u = t.u + ptrdiff_t(r) * cp;
    uint8_t* const v = t.v + ptrdiff_t(r) * cp;
    const int done = r1 > 2 * r ? pair(y0, y1, u, v, a, b, s.width) : 0;
    if (done == s.width) continue;
    YuyvLumaRow(y0 + done, a + 2 * done, s.width - done);
    if (r1 > 2 * r) YuyvLumaRow(y1 + done, b + 2 * done, s.width - done);
    YuyvChromaRow(u + done / 2, v + done / 2, a + 2 * done, b + 2 * done, pairs - done / 2);
  }
  return kFrameOk;
}

int YuyvToRgb565(const PackedPicture& t, const PackedPicture& s) {
  if (!ValidPacked(t) || !ValidYuyv(s) || t.width < s.width || t.height < s.height)
    return kFrameBadSize;
  const auto* px = static_cast<const uint8_t*>(s.pixels);
  auto* out = static_cast<uint8_t*>(t.pixels);
  for (int r = 0; r < s.height; ++r) {
    const uint8_t* row = px + ptrdiff_t(r) * s.pitch * 2;
    uint8_t* o = out + ptrdiff_t(r) * t.pitch * 2;
    Dither d;  // every pixel computed: no equal-luma shortcut here
    YuyvRgb565Row(o, row, s.width, d);
  }
  return kFrameOk;
}

}  // namespace frameproc
