// The portable conversion routine: for each destination pixel of a band, in the order the
// generated routine walks it, the source position, the samples, the colour conversion and
// the store, with the same integer arithmetic.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "display/convert/context.h"

namespace display {

namespace {

constexpr int64_t kOne = 65536;

// Three components: Y, U, V for YUV sides; R, G, B held as 8-bit values (MSB at bit 7).
struct Pixel {
  int c[3];
};

class Routine {
 public:
  Routine(const BlitContext& c, uint8_t* const* dst, const int32_t* dstPitch,
          const uint8_t* const* src, const int32_t* srcPitch)
      : c_(c), dst_(dst), dstPitch_(dstPitch), src_(src), srcPitch_(srcPitch) {
    BuildPlan();
    fastRgb16_ = c.mode == Mode::kYuvToRgb && !c.centre && c.dst.bitsPerPixel == 16 &&
                 (c.src.planar || c.src.semiPlanar);
  }

  void Band(const BlitRect& b) {
    // Into routine axes: mirrors within the frame, then the swap.
    const BlitRect& f = c_.frame;
    BlitRect r = b;
    if (c_.mirrorY) r = {r.left, f.top + f.bottom - r.bottom, r.right, f.top + f.bottom - r.top};
    if (c_.mirrorX) r = {f.left + f.right - r.right, r.top, f.left + f.right - r.left, r.bottom};
    if (c_.swap) r = {r.top, r.left, r.bottom, r.right};
    PrepareColumns(r);
    if (c_.level == 1) {
      Single(r);
      return;
    }
    // Whole two-by-two blocks, then the ragged right column and bottom row one pixel at a
    // time, by the same configuration's one-pixel rules.
    const int w2 = (r.right - r.left) & ~1, h2 = (r.bottom - r.top) & ~1;
    for (int v = r.top; v < r.top + h2; v += 2) {
      const Axis y[2] = {Row(v), Row(v + 1)};
      const int mv[2] = {MapV(v), MapV(v + 1)};
      for (int u = r.left; u < r.left + w2; u += 2) Block(u, y, mv);
      if (r.left + w2 < r.right) Single({r.left + w2, v, r.right, v + 2});
    }
    if (r.top + h2 < r.bottom) Single({r.left, r.top + h2, r.right, r.bottom});
  }

 private:
  // ---- positions ------------------------------------------------------------------------

  struct Axis {
    int first, second;    // sample indices
    int weight;           // 16-bit fraction towards `second`
    int chroma, chroma2;  // the source chroma samples of `first` and `second`
  };

  Axis Column(int u) const {
    const int64_t adj = c_.centre ? int64_t(c_.stepX) - (c_.stepX >> 1) - 32768 : 0;
    const int64_t x = (u - c_.dstX) * int64_t(c_.stepX) + adj + c_.srcX * kOne;
    int col = int(x >> 16), frac = int(x - (int64_t(col) << 16));
    const int last = c_.srcClip.right - 1;
    int second = col + 1;
    if (c_.clampX) {
      if (col < c_.srcClip.left) col = c_.srcClip.left, frac = 0;
      second = col < last ? col + 1 : last;
    }
    const int a = Inside(col, c_.src.width), b = Inside(second, c_.src.width);
    return {a, b, frac, a / c_.src.hsub, b / c_.src.hsub};
  }

  Axis Row(int v) const {
    const int64_t adj = c_.centre ? int64_t(c_.stepY) - (c_.stepY >> 1) - 32768 : 0;
    int64_t y = (v - c_.dstY) * int64_t(c_.stepY) + adj + c_.srcY * kOne;
    if (c_.clampY) {
      y = std::max<int64_t>(y, c_.srcClip.top * kOne);
      y = std::min<int64_t>(y, (c_.srcClip.bottom - 1) * kOne);
    }
    const int row = int(y >> 16), weight = int(y - (int64_t(row) << 16));
    // A weight of 0 never reads the row below; the chroma plane's next row is its own next
    // row, kept inside the plane.
    const int a = Inside(row, c_.src.height);
    const int cy = a / c_.src.vsub;
    return {a, Inside(weight ? row + 1 : row, c_.src.height), weight, cy,
            weight ? std::min(cy + 1, c_.src.ChromaHeight() - 1) : cy};
  }

  // Final guard: no sample index leaves the picture.
  static int Inside(int i, int size) { return std::clamp(i, 0, size - 1); }

  // The routine axes' destination coordinate: u runs along destination X (Y when swapped).
  int MapU(int u) const {
    const BlitRect& f = c_.frame;
    if (c_.swap) return c_.mirrorY ? f.top + f.bottom - 1 - u : u;
    return c_.mirrorX ? f.left + f.right - 1 - u : u;
  }
  int MapV(int v) const {
    const BlitRect& f = c_.frame;
    if (c_.swap) return c_.mirrorX ? f.left + f.right - 1 - v : v;
    return c_.mirrorY ? f.top + f.bottom - 1 - v : v;
  }

  // Column positions and destination coordinates of a band, computed once.
  void PrepareColumns(const BlitRect& r) {
    base_ = r.left;
    const size_t n = size_t(std::max(0, r.right - r.left));
    if (n > capacity_) {
      cols_.reset(new (std::nothrow) Axis[n]);
      mapU_.reset(new (std::nothrow) int[n]);
      capacity_ = cols_ && mapU_ ? n : 0;
    }
    cached_ = n <= capacity_;
    if (!cached_) return;
    for (size_t i = 0; i < n; ++i) {
      cols_[i] = Column(r.left + int(i));
      mapU_[i] = MapU(r.left + int(i));
    }
  }
  Axis Col(int u) const { return cached_ ? cols_[u - base_] : Column(u); }
  int ColMap(int u) const { return cached_ ? mapU_[u - base_] : MapU(u); }

  // ---- source samples -------------------------------------------------------------------

  const uint8_t* SrcRow(int plane, int row) const {
    return src_[plane] + ptrdiff_t(row) * srcPitch_[plane];
  }

  // Luma (YUV) or the three aligned components (RGB, indexed) of one source pixel.
  Pixel Main(int x, int y) const {
    const Side& s = c_.src;
    const uint8_t* row = SrcRow(0, y);
    if (s.IsYuv()) {
      if (s.packed422) return {{row[(x >> 1) * 4 + ((x & 1) ? s.posY1 : s.posY0)], 0, 0}};
      if (s.packed444) return {{row[x * 3 + s.posY0], 0, 0}};
      return {{row[x], 0, 0}};
    }
    uint32_t word;
    if (s.indexed) {
      const int b = s.bitsPerPixel, perByte = 8 / b;
      const int shift = ((perByte - 1) - (x & (perByte - 1))) * b;
      word = s.palette[(row[x / perByte] >> shift) & ((1 << b) - 1)];
    } else {
      const int bytes = s.bitsPerPixel / 8;
      const uint8_t* p = row + ptrdiff_t(x) * bytes;
      word = p[0] | uint32_t(p[1]) << 8 | (bytes > 2 ? uint32_t(p[2]) << 16 : 0) |
             (bytes > 3 ? uint32_t(p[3]) << 24 : 0);
    }
    Pixel px;
    for (int k = 0; k < 3; ++k) {
      const int shift = (8 - s.bits[k]) - s.low[k];
      const uint32_t m = word & s.mask[k];
      px.c[k] = int(shift >= 0 ? m << shift : m >> -shift);
    }
    return px;
  }

  // U and V at chroma coordinates (pair index and row for packed 4:2:2).
  void ChromaAt(int cx, int cy, int& u, int& v) const {
    const Side& s = c_.src;
    if (s.grey) {
      u = v = 128;
    } else if (s.packed422 || s.packed444) {
      const uint8_t* p = SrcRow(0, cy) + cx * (s.packed422 ? 4 : 3);
      u = p[s.posU];
      v = p[s.posV];
    } else if (s.semiPlanar) {
      const uint8_t* p = SrcRow(1, cy) + 2 * cx;
      u = p[0];
      v = p[1];
    } else {
      u = SrcRow(s.crossed ? 2 : 1, cy)[cx];
      v = SrcRow(s.crossed ? 1 : 2, cy)[cx];
    }
  }

  static int Blend(int a, int b, int c, int d, int wx, int wy) {
    const int top = a + (((b - a) * wx) >> 16);
    const int bottom = c + (((d - c) * wx) >> 16);
    return top + (((bottom - top) * wy) >> 16);
  }

  Pixel FetchMain(const Axis& x, const Axis& y) const {
    if (!c_.centre) return Main(x.first, y.first);
    const Pixel a = Main(x.first, y.first), b = Main(x.second, y.first);
    const Pixel cc = y.weight ? Main(x.first, y.second) : a;
    const Pixel d = y.weight ? Main(x.second, y.second) : b;
    Pixel out;
    for (int k = 0; k < 3; ++k) out.c[k] = Blend(a.c[k], b.c[k], cc.c[k], d.c[k], x.weight, y.weight);
    return out;
  }

  void FetchChroma(const Axis& x, const Axis& y, int& u, int& v) const {
    const int cx = x.chroma, cy = y.chroma;
    if (!c_.centre) {
      ChromaAt(cx, cy, u, v);
      return;
    }
    const int cx2 = x.chroma2, cy2 = y.chroma2;
    int ua, va, ub, vb, uc, vc, ud, vd;
    ChromaAt(cx, cy, ua, va);
    ChromaAt(cx2, cy, ub, vb);
    ChromaAt(cx, cy2, uc, vc);
    ChromaAt(cx2, cy2, ud, vd);
    u = Blend(ua, ub, uc, ud, x.weight, y.weight);
    v = Blend(va, vb, vc, vd, x.weight, y.weight);
  }

  // ---- conversion -----------------------------------------------------------------------

  uint32_t TableWord(int at, int i) const {
    const uint8_t* p = c_.code->base + at + 4 * i;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }

  // YUV to RGB through the tables: red = Y + V words, blue = Y + U, green = Y + the low
  // halves of U and V moved up; each channel clamped by the table at its shift.
  Pixel ToRgb(int y, int u, int v) const {
    const uint32_t yw = TableWord(c_.yTable, y), uw = TableWord(c_.uTable, u),
                   vw = TableWord(c_.vTable, v);
    const uint32_t sum[3] = {yw + vw, yw + ((uw + vw) << 16), yw + uw};
    Pixel out;
    for (int k = 0; k < 3; ++k) {
      const int value = c_.code->base[sum[k] >> c_.chanShift[k]];
      out.c[k] = value << (c_.chanShift[k] - 20);  // back to the common alignment
    }
    return out;
  }

  static Pixel ToYuv(int matrix, int r, int g, int b) {
    switch (matrix & 3) {
      case 0:
        return {{(65 * r + 129 * g + 25 * b + 4096) >> 8, (-19 * r - 37 * g + 56 * b + 16384) >> 7,
                 (56 * r - 47 * g - 9 * b + 16384) >> 7}};
      case 1:
        return {{std::min(77 * r + 150 * g + 29 * b + 128, 65280) >> 8,
                 std::min(-43 * r - 85 * g + 128 * b + 32768, 65280) >> 8,
                 std::min(128 * r - 107 * g - 21 * b + 32895, 65280) >> 8}};
      case 2:
        return {{(47 * r + 157 * g + 16 * b + 4096) >> 8, (-13 * r - 43 * g + 56 * b + 16384) >> 7,
                 (56 * r - 51 * g - 5 * b + 16384) >> 7}};
      default:
        return {{(54 * r + 183 * g + 18 * b + 128) >> 8, (-29 * r - 99 * g + 128 * b + 32768) >> 8,
                 (32 * r - 29 * g - 3 * b + 8192) >> 6}};
    }
  }

  // ---- destination ----------------------------------------------------------------------

  uint8_t* DstRow(int plane, int row) const {
    return dst_[plane] + ptrdiff_t(row) * dstPitch_[plane];
  }

  void StoreMain(int X, int Y, const Pixel& p) const {
    const Side& d = c_.dst;
    uint8_t* row = DstRow(0, Y);
    if (d.IsYuv()) {
      if (d.packed422) {
        row[(X >> 1) * 4 + ((X & 1) ? d.posY1 : d.posY0)] = uint8_t(p.c[0]);
      } else if (d.packed444) {
        row[X * 3 + d.posY0] = uint8_t(p.c[0]);
      } else {
        row[X] = uint8_t(p.c[0]);
      }
      return;
    }
    uint32_t word = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t top = uint32_t(p.c[k]) & (0xFFu << (8 - d.bits[k])) & 0xFF;
      const int shift = d.low[k] - (8 - d.bits[k]);
      word |= shift >= 0 ? top << shift : top >> -shift;
    }
    uint8_t* out = row + ptrdiff_t(X) * (d.bitsPerPixel / 8);
    for (int k = 0; k < d.bitsPerPixel / 8; ++k) out[k] = uint8_t(word >> (8 * k));
  }

  void StoreChroma(int X, int Y, int u, int v) const {
    const Side& d = c_.dst;
    const int cx = X / d.hsub, cy = Y / d.vsub;
    if (d.packed422 || d.packed444) {
      uint8_t* p = DstRow(0, cy) + cx * (d.packed422 ? 4 : 3);
      p[d.posU] = uint8_t(u);
      p[d.posV] = uint8_t(v);
    } else if (d.semiPlanar) {
      uint8_t* p = DstRow(1, cy) + 2 * cx;
      p[0] = uint8_t(u);
      p[1] = uint8_t(v);
    } else {
      DstRow(d.crossed ? 2 : 1, cy)[cx] = uint8_t(u);
      DstRow(d.crossed ? 1 : 2, cy)[cx] = uint8_t(v);
    }
  }

  // ---- one pixel ------------------------------------------------------------------------

  // Converts routine pixel (u, v). `fetchChroma` false reuses the chroma read last;
  // `storeChroma` false leaves the destination's chroma alone.
  void Convert(const Axis& x, const Axis& y, int mu, int mv, bool fetchChroma,
               bool storeChroma) {
    const int X = c_.swap ? mv : mu, Y = c_.swap ? mu : mv;
    if (fastRgb16_) {
      FastRgb16(x, y, X, Y, fetchChroma);
      return;
    }
    const Pixel in = FetchMain(x, y);
    const bool dstChroma = c_.dst.HasChroma();
    switch (c_.mode) {
      case Mode::kYuvToYuv: {
        if (fetchChroma) FetchChroma(x, y, lastU_, lastV_);
        const uint8_t* t = c_.levelWork ? c_.code->base : nullptr;
        const bool chromaMap = t && c_.src.planes == 3 && c_.dst.planes == 3;
        StoreMain(X, Y, {{t ? t[in.c[0]] : in.c[0], 0, 0}});
        if (dstChroma && storeChroma)
          StoreChroma(X, Y, chromaMap ? t[256 + lastU_] : lastU_,
                      chromaMap ? t[256 + lastV_] : lastV_);
        break;
      }
      case Mode::kYuvToRgb:
        if (fetchChroma) FetchChroma(x, y, lastU_, lastV_);
        StoreMain(X, Y, ToRgb(in.c[0], lastU_, lastV_));
        break;
      case Mode::kRgbToRgb:
        StoreMain(X, Y, in);
        break;
      case Mode::kRgbToYuv: {
        const Pixel yuv = ToYuv(c_.dst.matrix, in.c[0], in.c[1], in.c[2]);
        StoreMain(X, Y, yuv);
        if (dstChroma && storeChroma) StoreChroma(X, Y, yuv.c[1], yuv.c[2]);
        break;
      }
    }
  }

  // The display's usual case, planar YUV into 16-bit RGB by nearest sample: the same
  // arithmetic as the general path with the per-pixel decisions taken once.
  void FastRgb16(const Axis& ax, const Axis& ay, int X, int Y, bool fetchChroma) {
    const Side& s = c_.src;
    const int y = SrcRow(0, ay.first)[ax.first];
    if (fetchChroma) {
      const int cx = ax.chroma, cy = ay.chroma;
      if (s.semiPlanar) {
        const uint8_t* p = SrcRow(1, cy) + 2 * cx;
        lastU_ = p[0];
        lastV_ = p[1];
      } else {
        lastU_ = SrcRow(s.crossed ? 2 : 1, cy)[cx];
        lastV_ = SrcRow(s.crossed ? 1 : 2, cy)[cx];
      }
    }
    const uint8_t* t = c_.code->base;
    uint32_t yw, uw, vw;
    std::memcpy(&yw, t + c_.yTable + 4 * y, 4);
    std::memcpy(&uw, t + c_.uTable + 4 * lastU_, 4);
    std::memcpy(&vw, t + c_.vTable + 4 * lastV_, 4);
    const uint32_t r = t[(yw + vw) >> c_.chanShift[0]];
    const uint32_t g = t[(yw + ((uw + vw) << 16)) >> c_.chanShift[1]];
    const uint32_t b = t[(yw + uw) >> c_.chanShift[2]];
    const uint16_t px = uint16_t(r << c_.dst.low[0] | g << c_.dst.low[1] | b << c_.dst.low[2]);
    std::memcpy(DstRow(0, Y) + 2 * X, &px, 2);
  }

  void Single(const BlitRect& r) {
    for (int v = r.top; v < r.bottom; ++v) {
      const Axis y = Row(v);
      const int mv = MapV(v);
      for (int u = r.left; u < r.right; ++u) Convert(Col(u), y, ColMap(u), mv, true, true);
    }
  }

  // ---- two-by-two blocks ----------------------------------------------------------------

  // Visiting order of a block's positions (0 top-left, 1 top-right, 2 bottom-left,
  // 3 bottom-right) and which visits fetch and store chroma.
  void BuildPlan() {
    const Side& s = c_.src;
    const Side& d = c_.dst;
    const bool srcVerticalOnly = s.HasChroma() && s.vsub > 1 && s.hsub == 1;
    const bool columnOrder = c_.swap || srcVerticalOnly;
    order_[0] = 0, order_[1] = columnOrder ? 2 : 1, order_[2] = columnOrder ? 1 : 2, order_[3] = 3;
    for (int k = 0; k < 4; ++k) fetch_[k] = store_[k] = true;
    if (s.grey) fetch_[1] = fetch_[2] = fetch_[3] = false;
    if (d.grey) store_[0] = store_[1] = store_[2] = store_[3] = false;
    const bool yuvSource = c_.mode == Mode::kYuvToYuv || c_.mode == Mode::kYuvToRgb;
    // Swapped axes with chroma halved only along the source row: the visits do not meet
    // their pair in order, so each fetches its own.
    const bool ownPairs = c_.swap && s.hsub > 1 && s.vsub == 1;
    if (yuvSource && c_.noShrink && s.HasChroma() && !ownPairs) {
      const bool first = srcVerticalOnly ? s.vsub > 1 : s.hsub > 1;
      const bool second = srcVerticalOnly ? s.hsub > 1 : s.vsub > 1;
      if (first) fetch_[1] = fetch_[3] = false;
      if (second) fetch_[2] = fetch_[3] = false;
    }
    if ((c_.mode == Mode::kYuvToYuv || c_.mode == Mode::kRgbToYuv) && d.HasChroma()) {
      // The destination's subsampling in routine axes.
      const int dh = c_.swap ? d.vsub : d.hsub, dv = c_.swap ? d.hsub : d.vsub;
      const bool first = columnOrder ? dv > 1 : dh > 1;
      const bool second = columnOrder ? dh > 1 : dv > 1;
      if (first) store_[1] = store_[3] = false;
      if (second) store_[2] = store_[3] = false;
    }
    if (c_.mode == Mode::kYuvToYuv)
      for (int k = 1; k < 4; ++k)
        if (!store_[k]) fetch_[k] = false;
  }

  void Block(int u, const Axis* y, const int* mv) {
    for (int k = 0; k < 4; ++k) {
      const int dx = order_[k] & 1, dy = order_[k] >> 1;
      Convert(Col(u + dx), y[dy], ColMap(u + dx), mv[dy], fetch_[k], store_[k]);
    }
  }

  const BlitContext& c_;
  uint8_t* const* dst_;
  const int32_t* dstPitch_;
  const uint8_t* const* src_;
  const int32_t* srcPitch_;
  int order_[4];
  bool fetch_[4], store_[4];
  int lastU_ = 128, lastV_ = 128;
  std::unique_ptr<Axis[]> cols_;
  std::unique_ptr<int[]> mapU_;
  size_t capacity_ = 0;
  int base_ = 0;
  bool cached_ = false;
  bool fastRgb16_ = false;
};

}  // namespace

void PortableRoutine(const BlitContext& c, const BlitRect& band, uint8_t* const* dstPlanes,
                     const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                     const int32_t* srcPitches) {
  Routine(c, dstPlanes, dstPitches, srcPlanes, srcPitches).Band(band);
}

}  // namespace display
