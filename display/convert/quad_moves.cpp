// The quicker form of the level-3 bodies that move samples one component at a time: YUV
// into YUV (the per-plane body, packed 4:2:2 into planes, the general body between YUV
// layouts, the scaled planes; through the level table where there is one), RGB into YUV
// (each moved sample converted from its RGB pixel) and RGB into RGB. The band's columns give,
// once, the byte offset of every moved sample in its source row and in its destination row
// (or, with swapped axes, its destination row's offset), and each routine row then moves the
// samples across.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "display/convert/quad.h"
#include "display/convert/yuv_from_rgb.h"

namespace display {

namespace {

// Where component k (0 Y, 1 U, 2 V) of a YUV side lies: its plane, the byte offset of the
// sample for pixel column x within the plane's row, and the plane row for pixel row y.
int PlaneOf(const Side& s, int k) {
  if (k == 0 || !s.planar) return 0;
  return (k == 1) != s.crossed ? 1 : 2;
}
int ColumnOffset(const Side& s, int k, int x) {
  if (s.packed422) return (x >> 1) * 4 + (k == 0 ? ((x & 1) ? s.posY1 : s.posY0) : k == 1 ? s.posU : s.posV);
  if (s.packed444) return x * 3 + (k == 0 ? s.posY0 : k == 1 ? s.posU : s.posV);
  return k == 0 ? x : x / s.hsub;
}
int RowOf(const Side& s, int k, int y) { return k == 0 || !s.planar ? y : y / s.vsub; }

// A sequence of offsets that is o, o + 1, o + 2, ...
bool Consecutive(const ptrdiff_t* offsets, int n) {
  for (int i = 1; i < n; ++i)
    if (offsets[i] != offsets[0] + i) return false;
  return true;
}

// Stores n samples at out + off[i]: at once when the offsets follow one another (then `direct`
// already holds them there), otherwise one by one from `samples`.
void Scatter(uint8_t* out, const ptrdiff_t* off, bool run, const uint8_t* samples, int n) {
  if (!run)
    for (int i = 0; i < n; ++i) out[off[i]] = samples[i];
}

// RGB into YUV: each routine row's pixels are split into rows of components once, their luma
// converted a row at a time, and on the rows that carry chroma, the components of the pixels
// at multiples of the destination's subsampling converted into U and V.
class RgbToYuvRows {
 public:
  RgbToYuvRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch)
      : c_(c), io_(io), dst_(dst), dstPitch_(dstPitch), k_(ActiveYuvFromRgbKernels()) {}

  bool Run(const BlitRect& g, const PixelIo::Axis* cols) {
    const Side& s = c_.src;
    const Side& d = c_.dst;
    const int width = g.right - g.left;
    const int bytes = s.bitsPerPixel / 8;
    dh_ = c_.swap ? d.vsub : d.hsub;
    const int dv = c_.swap ? d.hsub : d.vsub;
    const int chroma = d.HasChroma() ? (width + dh_ - 1) / dh_ : 0;
    // Offsets of every pixel and of each component's samples, then component and sample rows.
    std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[size_t(width) * 2 + size_t(chroma) * 2]);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[size_t(width) * 4 + size_t(chroma) * 4 + 64]);
    if (!offsets || !rows) return false;
    srcOff_ = offsets.get();
    dstOff_[0] = srcOff_ + width;
    dstOff_[1] = dstOff_[0] + width;
    dstOff_[2] = dstOff_[1] + chroma;
    comp_[0] = rows.get(), comp_[1] = comp_[0] + width, comp_[2] = comp_[1] + width;
    sample_ = comp_[2] + width;
    for (int k = 0; k < 3; ++k) sub_[k] = sample_ + width + k * chroma;

    bool byteComponents = bytes >= 3;
    for (int k = 0; k < 3; ++k) {
      byteComponents = byteComponents && s.bits[k] == 8 && s.low[k] % 8 == 0 && s.mask[k] == 0xFFu << s.low[k];
      pos_[k] = s.low[k] / 8;
    }
    for (int i = 0; i < width; ++i) srcOff_[i] = ptrdiff_t(cols[i].first) * bytes;
    const bool split = byteComponents && bytes == 3 && Consecutive3(srcOff_, width);
    for (int k = 0; k < (chroma ? 3 : 1); ++k) {
      const int n = k ? chroma : width, step = k ? dh_ : 1;
      for (int i = 0; i < n; ++i) {
        const int du = io_.MapU(g.left + i * step);
        dstOff_[k][i] = c_.swap ? ptrdiff_t(RowOf(d, k, du)) * dstPitch_[PlaneOf(d, k)] : ColumnOffset(d, k, du);
      }
      run_[k] = Consecutive(dstOff_[k], n);
    }

    const YuvFromRgbKernels& kernels = k_;
    for (int v = g.top; v < g.bottom; ++v) {
      const uint8_t* in = io_.SrcRow(0, io_.Row(v).first);
      if (split) kernels.split3(in + srcOff_[0], pos_, width, comp_[0], comp_[1], comp_[2]);
      else if (byteComponents) Gather(in, width);
      else Unpack(in, width);
      const int mv = io_.MapV(v);
      Convert(0, mv, comp_, width);
      if (!chroma || (v - g.top) % dv) continue;
      const uint8_t* const* from = comp_;
      if (dh_ > 1) {
        for (int c = 0; c < 3; ++c)
          for (int i = 0; i < chroma; ++i) sub_[c][i] = comp_[c][i * dh_];
        from = sub_;
      }
      Convert(1, mv, from, chroma);
      Convert(2, mv, from, chroma);
    }
    return true;
  }

 private:
  static bool Consecutive3(const ptrdiff_t* off, int n) {
    for (int i = 1; i < n; ++i)
      if (off[i] != off[0] + 3 * i) return false;
    return true;
  }

  void Gather(const uint8_t* in, int n) {
    const uint8_t *p0 = in + pos_[0], *p1 = in + pos_[1], *p2 = in + pos_[2];
    for (int i = 0; i < n; ++i) {
      const ptrdiff_t o = srcOff_[i];
      comp_[0][i] = p0[o], comp_[1][i] = p1[o], comp_[2][i] = p2[o];
    }
  }

  void Unpack(const uint8_t* in, int n) {
    const int bytes = c_.src.bitsPerPixel / 8;
    for (int i = 0; i < n; ++i) {
      const Pixel px = io_.Aligned(PixelIo::PixelWord(in + srcOff_[i], bytes));
      comp_[0][i] = uint8_t(px.c[0]), comp_[1][i] = uint8_t(px.c[1]), comp_[2][i] = uint8_t(px.c[2]);
    }
  }

  // Component k of n pixels into destination row (or, swapped, column) mv.
  void Convert(int k, int mv, const uint8_t* const* from, int n) {
    const Side& d = c_.dst;
    const int dp = PlaneOf(d, k);
    uint8_t* out = dst_[dp] + (c_.swap ? ptrdiff_t(ColumnOffset(d, k, mv)) : ptrdiff_t(RowOf(d, k, mv)) * dstPitch_[dp]);
    uint8_t* to = run_[k] ? out + dstOff_[k][0] : sample_;
    k_.plane(d.matrix, k, from[0], from[1], from[2], n, to);
    Scatter(out, dstOff_[k], run_[k], sample_, n);
  }

  const BlitContext& c_;
  const PixelIo& io_;
  uint8_t* const* dst_;
  const int32_t* dstPitch_;
  const YuvFromRgbKernels& k_;
  int dh_ = 1;
  int pos_[3] = {};
  ptrdiff_t* srcOff_ = nullptr;
  ptrdiff_t* dstOff_[3] = {};
  bool run_[3] = {};
  uint8_t* comp_[3] = {};
  uint8_t* sub_[3] = {};
  uint8_t* sample_ = nullptr;
};

}  // namespace

bool QuadBand::MoveSamples(const BlitRect& g) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  const bool fromRgb = c_.mode == Mode::kRgbToYuv;
  if ((c_.mode != Mode::kYuvToYuv && !fromRgb) || s.semiPlanar || d.semiPlanar || s.indexed) return false;
  const int rgbBytes = s.bitsPerPixel / 8;
  // The destination chroma is written from the pixels at multiples of its subsampling (in
  // routine axes) from the groups' start.
  const int dh = c_.swap ? d.vsub : d.hsub, dv = c_.swap ? d.hsub : d.vsub;
  const int width = g.right - g.left;
  std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[2 * size_t(width)]);
  std::unique_ptr<PixelIo::Axis[]> cols(new (std::nothrow) PixelIo::Axis[size_t(width)]);
  if (!offsets || !cols) return false;
  ptrdiff_t* srcOff = offsets.get();
  ptrdiff_t* dstOff = offsets.get() + width;
  for (int i = 0; i < width; ++i) cols[i] = io_.Column(g.left + i);
  if (fromRgb) return RgbToYuvRows(c_, io_, dst_, dstPitch_).Run(g, cols.get());

  for (int k = 0; k < (d.HasChroma() ? 3 : 1); ++k) {
    const int stepU = k ? dh : 1, stepV = k ? dv : 1;
    const int n = (width + stepU - 1) / stepU;
    const int dp = PlaneOf(d, k);
    const bool constant = k && !fromRgb && !s.HasChroma();  // a grey source's chroma is mid-grey
    const uint8_t* map = k ? (io_.ChromaLevels() ? c_.code->base + 256 : nullptr)
                           : (c_.levelWork ? c_.code->base : nullptr);
    for (int i = 0; i < n; ++i) {
      const int u = g.left + i * stepU;
      const int x = cols[i * stepU].first;
      srcOff[i] = constant ? 0 : fromRgb ? ptrdiff_t(x) * rgbBytes : ColumnOffset(s, k, x);
      const int du = io_.MapU(u);
      dstOff[i] = c_.swap ? ptrdiff_t(RowOf(d, k, du)) * dstPitch_[dp] : ColumnOffset(d, k, du);
    }
    const bool copyRun = !map && !constant && !fromRgb && Consecutive(srcOff, n) && Consecutive(dstOff, n);
    for (int v = g.top; v < g.bottom; v += stepV) {
      const int dv2 = io_.MapV(v);
      uint8_t* out = dst_[dp] + (c_.swap ? ptrdiff_t(ColumnOffset(d, k, dv2))
                                         : ptrdiff_t(RowOf(d, k, dv2)) * dstPitch_[dp]);
      if (constant) {
        for (int i = 0; i < n; ++i) out[dstOff[i]] = 128;
        continue;
      }
      if (fromRgb) {
        const uint8_t* in = io_.SrcRow(0, io_.Row(v).first);
        for (int i = 0; i < n; ++i) {
          const Pixel rgb = io_.Aligned(PixelIo::PixelWord(in + srcOff[i], rgbBytes));
          out[dstOff[i]] = uint8_t(PixelIo::ToYuv(d.matrix, rgb.c[0], rgb.c[1], rgb.c[2]).c[k]);
        }
        continue;
      }
      const uint8_t* in = io_.SrcRow(PlaneOf(s, k), RowOf(s, k, io_.Row(v).first));
      if (copyRun) {
        std::memcpy(out + dstOff[0], in + srcOff[0], size_t(n));
      } else if (map) {
        for (int i = 0; i < n; ++i) out[dstOff[i]] = map[in[srcOff[i]]];
      } else {
        for (int i = 0; i < n; ++i) out[dstOff[i]] = in[srcOff[i]];
      }
    }
  }
  return true;
}

bool QuadBand::MovePixels(const BlitRect& g) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  if (c_.mode != Mode::kRgbToRgb || !s.rgb || !d.rgb) return false;
  const int width = g.right - g.left;
  std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[2 * size_t(width)]);
  if (!offsets) return false;
  ptrdiff_t* srcOff = offsets.get();
  ptrdiff_t* dstOff = offsets.get() + width;
  const int sb = s.bitsPerPixel / 8, db = d.bitsPerPixel / 8;
  for (int i = 0; i < width; ++i) {
    const int u = g.left + i;
    srcOff[i] = ptrdiff_t(io_.Column(u).first) * sb;
    dstOff[i] = c_.swap ? ptrdiff_t(io_.MapU(u)) * dstPitch_[0] : ptrdiff_t(io_.MapU(u)) * db;
  }
  // The same layout without unused bits moves pixels whole; another is repacked component
  // by component (which leaves unused bits zero, as every other body does).
  const uint32_t full = db == 4 ? ~0u : (1u << (8 * db)) - 1;
  const bool same = sb == db && std::equal(s.mask, s.mask + 3, d.mask) &&
                    (d.mask[0] | d.mask[1] | d.mask[2]) == full;
  for (int v = g.top; v < g.bottom; ++v) {
    const int mv = io_.MapV(v);
    uint8_t* out = dst_[0] + (c_.swap ? ptrdiff_t(mv) * db : ptrdiff_t(mv) * dstPitch_[0]);
    const uint8_t* in = io_.SrcRow(0, io_.Row(v).first);
    for (int i = 0; i < width; ++i) {
      const uint8_t* p = in + srcOff[i];
      uint8_t* q = out + dstOff[i];
      if (same) {
        std::memcpy(q, p, size_t(db));
        continue;
      }
      const uint32_t packed = io_.Pack(io_.Aligned(PixelIo::PixelWord(p, sb)));
      for (int b = 0; b < db; ++b) q[b] = uint8_t(packed >> (8 * b));
    }
  }
  return true;
}

}  // namespace display
