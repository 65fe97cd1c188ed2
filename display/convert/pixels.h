// What every conversion routine does to one pixel, shared by the one-pixel and two-by-two
// routines (engine.cpp) and the four-pixel ones (quad*.cpp): source positions, sample
// fetches, the table-driven colour conversions and the stores, all in the routine's own
// axes (u along a routine row, v down the rows) with the integer arithmetic of the tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "display/convert/context.h"

namespace display {

// Three components: Y, U, V for YUV sides; R, G, B held as 8-bit values (MSB at bit 7).
struct Pixel {
  int c[3];
};

// Error diffusion of YUV into 16-bit RGB: the bits of each channel's sum below its output
// precision, carried to the next pixel of the row.
struct Diffusion {
  uint32_t err[3];
};

class PixelIo {
 public:
  static constexpr int64_t kOne = 65536;

  PixelIo(const BlitContext& c, uint8_t* const* dst, const int32_t* dstPitch,
          const uint8_t* const* src, const int32_t* srcPitch)
      : c_(c), dst_(dst), dstPitch_(dstPitch), src_(src), srcPitch_(srcPitch) {
    fastRgb16_ = c.mode == Mode::kYuvToRgb && !c.centre && c.dst.bitsPerPixel == 16 &&
                 (c.src.planar || c.src.semiPlanar);
    for (int k = 0; k < 3; ++k) {
      const uint32_t low = c.dst.bitsPerPixel == 16 ? (1u << (8 - c.dst.bits[k])) - 1 : 0;
      errMask_[k] = low << 20;
      errHalf_[k] = (low >> 1) << 20;
    }
  }

  const BlitContext& context() const { return c_; }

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
    return {a, b, frac, c_.src.ChromaColumn(a), c_.src.ChromaColumn(b)};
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
    const int cy = c_.src.ChromaRow(a);
    return {a, Inside(weight ? row + 1 : row, c_.src.height), weight, cy,
            weight ? std::min(cy + 1, c_.src.ChromaHeight() - 1) : cy};
  }

  // The source column that routine column `left` reads when the n columns from it read
  // columns that follow one another (nothing scaled along the row), else -1. With at most
  // one source column a routine column and every clamp moving columns together, the two
  // ends decide it.
  int ConsecutiveColumns(int left, int n) const {
    if (n <= 0 || c_.stepX > kOne) return -1;
    const int first = Column(left).first;
    return Column(left + n - 1).first - first == n - 1 ? first : -1;
  }

  // The same for the n routine rows from `top`: the source row of the first when they read
  // rows that follow one another, else -1.
  int ConsecutiveRows(int top, int n) const {
    if (n <= 0 || c_.stepY > kOne) return -1;
    const int first = Row(top).first;
    return Row(top + n - 1).first - first == n - 1 ? first : -1;
  }

  // Final guard: no sample index leaves the picture.
  static int Inside(int i, int size) { return std::clamp(i, 0, size - 1); }

  // The destination coordinate of routine column u (destination X, or Y when swapped) and
  // of routine row v.
  int MapU(int u) const { return display::MapU(c_, u); }
  int MapV(int v) const { return display::MapV(c_, v); }

  // Column positions and destination coordinates of a band, computed once.
  void PrepareColumns(int left, int right) {
    base_ = left;
    count_ = std::max(0, right - left);
    const size_t n = size_t(count_);
    if (n > capacity_) {
      cols_.reset(new (std::nothrow) Axis[n]);
      mapU_.reset(new (std::nothrow) int[n]);
      capacity_ = cols_ && mapU_ ? n : 0;
    }
    cached_ = n <= capacity_;
    if (!cached_) return;
    for (size_t i = 0; i < n; ++i) {
      cols_[i] = Column(left + int(i));
      mapU_[i] = MapU(left + int(i));
    }
  }
  bool Cached(int u) const { return cached_ && u >= base_ && u - base_ < count_; }
  Axis Col(int u) const { return Cached(u) ? cols_[u - base_] : Column(u); }
  int ColMap(int u) const { return Cached(u) ? mapU_[u - base_] : MapU(u); }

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
      word = PixelWord(row + ptrdiff_t(x) * bytes, bytes);
    }
    return Aligned(word);
  }

  // A packed RGB pixel of 2, 3 or 4 bytes, little-endian.
  static uint32_t PixelWord(const uint8_t* p, int bytes) {
    return p[0] | uint32_t(p[1]) << 8 | (bytes > 2 ? uint32_t(p[2]) << 16 : 0) |
           (bytes > 3 ? uint32_t(p[3]) << 24 : 0);
  }

  // The three components of a source pixel word (packed RGB or a palette entry), each moved
  // to the common alignment.
  Pixel Aligned(uint32_t word) const {
    const Side& s = c_.src;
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
    const uint8_t* p = c_.code->base + at + 4 * i;  // little-endian words
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }

  // YUV to RGB through the tables: red = Y + V words, blue = Y + U, green = Y + the low
  // halves of U and V moved up; each channel clamped by the table at its shift.
  void RgbSums(int y, int u, int v, uint32_t sum[3]) const {
    const uint32_t yw = TableWord(c_.yTable, y), uw = TableWord(c_.uTable, u),
                   vw = TableWord(c_.vTable, v);
    sum[0] = yw + vw;
    sum[1] = yw + ((uw + vw) << 16);
    sum[2] = yw + uw;
  }
  Pixel Clamped(const uint32_t sum[3]) const {
    Pixel out;
    for (int k = 0; k < 3; ++k) {
      const int value = c_.code->base[sum[k] >> c_.chanShift[k]];
      out.c[k] = value << (c_.chanShift[k] - 20);  // back to the common alignment
    }
    return out;
  }
  Pixel ToRgb(int y, int u, int v) const {
    uint32_t sum[3];
    RgbSums(y, u, v, sum);
    return Clamped(sum);
  }

  // The row's carried errors start at half a quantisation step, so that its first pixel
  // rounds to the nearer level.
  Diffusion StartDiffusion() const { return {{errHalf_[0], errHalf_[1], errHalf_[2]}}; }
  // As ToRgb, with each channel's carried error added to its sum before the clamp and the
  // bits below the channel's precision kept as the next pixel's error.
  Pixel ToRgbDiffused(int y, int u, int v, Diffusion& d) const {
    uint32_t sum[3];
    RgbSums(y, u, v, sum);
    for (int k = 0; k < 3; ++k) {
      sum[k] += d.err[k];
      d.err[k] = sum[k] & errMask_[k];
    }
    return Clamped(sum);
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

  // YUV to YUV level work: luma through the first 256 bytes, chroma through the second (only
  // when both sides have three planes).
  int LevelLuma(int y) const { return c_.levelWork ? c_.code->base[y] : y; }
  bool ChromaLevels() const { return c_.levelWork && c_.src.planes == 3 && c_.dst.planes == 3; }
  int LevelChroma(int c) const { return ChromaLevels() ? c_.code->base[256 + c] : c; }

  // ---- destination ----------------------------------------------------------------------

  uint8_t* DstRow(int plane, int row) const {
    return dst_[plane] + ptrdiff_t(row) * dstPitch_[plane];
  }

  // The destination word of three aligned components (packed RGB).
  uint32_t Pack(const Pixel& p) const {
    const Side& d = c_.dst;
    uint32_t word = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t top = uint32_t(p.c[k]) & (0xFFu << (8 - d.bits[k])) & 0xFF;
      const int shift = d.low[k] - (8 - d.bits[k]);
      word |= shift >= 0 ? top << shift : top >> -shift;
    }
    return word;
  }

  void StoreWord(int X, int Y, uint32_t word) const {
    const int bytes = c_.dst.bitsPerPixel / 8;
    uint8_t* out = DstRow(0, Y) + ptrdiff_t(X) * bytes;
    for (int k = 0; k < bytes; ++k) out[k] = uint8_t(word >> (8 * k));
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
    StoreWord(X, Y, Pack(p));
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

  // Converts routine pixel (u, v) whose destination coordinates are (mu, mv) in routine
  // order. `fetchChroma` false reuses the chroma read last; `storeChroma` false leaves the
  // destination's chroma alone.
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
      case Mode::kYuvToYuv:
        if (fetchChroma) FetchChroma(x, y, lastU_, lastV_);
        StoreMain(X, Y, {{LevelLuma(in.c[0]), 0, 0}});
        if (dstChroma && storeChroma) StoreChroma(X, Y, LevelChroma(lastU_), LevelChroma(lastV_));
        break;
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

  // One pixel at a time over a rectangle of routine axes, row by row.
  void Single(const BlitRect& r) {
    for (int v = r.top; v < r.bottom; ++v) {
      const Axis y = Row(v);
      const int mv = MapV(v);
      for (int u = r.left; u < r.right; ++u) Convert(Col(u), y, ColMap(u), mv, true, true);
    }
  }

 private:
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
    // Each channel keeps its own bits, as Pack does.
    const Side& d = c_.dst;
    const uint32_t r = t[(yw + vw) >> c_.chanShift[0]] & ((1u << d.bits[0]) - 1);
    const uint32_t g = t[(yw + ((uw + vw) << 16)) >> c_.chanShift[1]] & ((1u << d.bits[1]) - 1);
    const uint32_t b = t[(yw + uw) >> c_.chanShift[2]] & ((1u << d.bits[2]) - 1);
    const uint16_t px = uint16_t(r << c_.dst.low[0] | g << c_.dst.low[1] | b << c_.dst.low[2]);
    std::memcpy(DstRow(0, Y) + 2 * X, &px, 2);
  }

  const BlitContext& c_;
  uint8_t* const* dst_;
  const int32_t* dstPitch_;
  const uint8_t* const* src_;
  const int32_t* srcPitch_;
  int lastU_ = 128, lastV_ = 128;
  bool fastRgb16_ = false;
  uint32_t errMask_[3], errHalf_[3];
  std::unique_ptr<Axis[]> cols_;
  std::unique_ptr<int[]> mapU_;
  size_t capacity_ = 0;
  int base_ = 0, count_ = 0;
  bool cached_ = false;
};

}  // namespace display
