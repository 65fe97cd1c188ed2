#include "display/convert/side.h"

namespace display {

namespace {

int ParseRgb(uint32_t code, Side& s) {
  const int size = (code >> 24) & 15;
  if (size < 5 || size > 7) return kBlitBadFormat;
  s.bitsPerPixel = size == 5 ? 16 : size == 6 ? 24 : 32;
  // Fields of bits 8-11 (red), 4-7 (green), 0-3 (blue); bit 12 reverses their order.
  const int width[3] = {int((code >> 8) & 15) + 1, int((code >> 4) & 15) + 1,
                        int(code & 15) + 1};
  const bool reversed = code & 0x1000;
  int shift = 0;
  for (int k = 0; k < 3; ++k) {
    const int c = reversed ? k : 2 - k;  // component placed at the bottom first
    if (width[c] > 8) return kBlitBadFormat;  // components travel as 8-bit values
    s.bits[c] = width[c];
    s.low[c] = shift;
    s.mask[c] = ((1u << width[c]) - 1) << shift;
    shift += width[c];
  }
  if (shift > s.bitsPerPixel) return kBlitBadFormat;
  s.rgb = true;
  s.kind = kKindRgb;
  return kBlitOk;
}

// Byte positions of first Y, second Y, U, V in a packed 4:2:2 pair.
struct PairLayout {
  uint32_t code;
  int kind, y0, y1, u, v;
};
constexpr PairLayout kPairs[] = {
    {0x50000010, 513, 0, 2, 1, 3}, {0x50000110, 529, 2, 0, 1, 3},
    {0x50000210, 512, 0, 2, 3, 1}, {0x50000310, 528, 2, 0, 3, 1},
    {0x50000410, 514, 1, 3, 0, 2}, {0x50000510, 530, 3, 1, 0, 2},
    {0x50000610, 515, 1, 3, 2, 0}, {0x50000710, 531, 3, 1, 2, 0},
};
// Byte positions of Y, U, V in a packed 4:4:4 pixel.
constexpr PairLayout kTriples[] = {
    {0x50000000, 576, 0, 0, 1, 2}, {0x50000200, 577, 0, 0, 2, 1},
    {0x50000400, 578, 2, 2, 0, 1}, {0x50000600, 579, 2, 2, 1, 0},
};

int ParseYuv(uint32_t code, Side& s) {
  s.matrix = (code >> 12) & 3;
  const uint32_t c = code & ~0x3000u;
  for (const PairLayout& p : kPairs) {
    if (p.code == c) {
      s.kind = p.kind;
      s.packed422 = true;
      s.posY0 = p.y0, s.posY1 = p.y1, s.posU = p.u, s.posV = p.v;
      s.hsub = 2;
      return kBlitOk;
    }
  }
  for (const PairLayout& p : kTriples) {
    if (p.code == c) {
      s.kind = p.kind;
      s.packed444 = true;
      s.posY0 = s.posY1 = p.y0, s.posU = p.u, s.posV = p.v;
      return kBlitOk;
    }
  }
  const uint32_t layout = (c >> 8) & 15;
  if ((c & 0x0FFF0000) || (layout != 8 && layout != 10)) return kBlitBadFormat;
  s.planar = true;
  s.planes = 3;
  s.crossed = layout == 10;
  s.hsub = int((c >> 4) & 15) + 1;
  s.vsub = int(c & 15) + 1;
  static constexpr struct {
    int h, v, kind;
  } kKnown[] = {{2, 2, 1025}, {1, 2, 1026}, {2, 1, 1027}, {1, 1, 1028}};
  s.kind = s.crossed ? 768 : 1024;
  s.genericPlanar = true;
  for (const auto& k : kKnown) {
    if (k.h == s.hsub && k.v == s.vsub) {
      s.kind = k.kind - (s.crossed ? 256 : 0);
      s.genericPlanar = false;
    }
  }
  return kBlitOk;
}

}  // namespace

int RowBytes(const Side& s, int p) {
  if (p >= s.planes) return 0;
  const int w = s.width;
  if (s.rgb) return w * (s.bitsPerPixel / 8);
  if (s.indexed) return (w * s.bitsPerPixel + 7) / 8;
  if (s.packed422) return (w + 1) / 2 * 4;
  if (s.packed444) return w * 3;
  if (p == 0) return w;
  return s.semiPlanar ? s.ChromaWidth() * 2 : s.ChromaWidth();
}

int ParseFormat(const BlitFormat& f, Side& s) {
  s = Side{};
  s.code = f.code;
  s.width = f.width;
  s.height = f.height;
  s.palette = f.palette;
  switch (f.code >> 28) {
    case 0x1: return ParseRgb(f.code, s);
    case 0x4:
      if (f.code != kFormatIndexed1 && f.code != kFormatIndexed4 && f.code != kFormatIndexed8)
        return kBlitBadFormat;
      if (!f.palette) return kBlitBadFormat;
      s.indexed = true;
      s.kind = kKindRgb;
      s.bitsPerPixel = f.code == kFormatIndexed1 ? 1 : f.code == kFormatIndexed4 ? 4 : 8;
      // Palette entries hold red, green and blue in bits 16-23, 8-15 and 0-7.
      for (int k = 0; k < 3; ++k) {
        s.bits[k] = 8;
        s.low[k] = 16 - 8 * k;
        s.mask[k] = 0xFFu << s.low[k];
      }
      return kBlitOk;
    case 0x5: return ParseYuv(f.code, s);
    case 0x6:
      if (((f.code >> 24) & 15) != 4 || (f.code & 0x00FFCFFF)) return kBlitBadFormat;
      s.grey = true;
      s.kind = kKindGrey;
      s.matrix = (f.code >> 12) & 3;
      return kBlitOk;
    case 0x7:
      if (f.code != kFormatSemiPlanar) return kBlitBadFormat;
      s.semiPlanar = true;
      s.kind = kKindSemiPlanar;
      s.planes = 2;
      s.hsub = s.vsub = 2;
      return kBlitOk;
    default: return kBlitBadFormat;
  }
}

}  // namespace display
