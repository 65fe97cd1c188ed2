// The level-3 routines: a band's whole groups by the configuration's body, then every pixel
// outside them by the one-pixel rules.
//
// The rules every level-3 body keeps, whatever its loads and stores:
// - Each pixel's luma (or RGB pixel) is the sample at its own truncated source position;
//   level 3 never interpolates.
// - In the one-to-one bodies and the twofold enlargement, groups start on the source's chroma
//   grid (and on a whole source pixel), so a pixel's chroma is the sample of its own position.
//   The scaled two-by-two blocks take the block's chroma from its top-left pixel, and from
//   the other pixels only along a direction in which the source chroma is not subsampled;
//   with swapped axes and chroma halved along the source row only, every pixel takes its own.
// - A subsampled destination chroma sample is written once, from the group's pixel at its
//   top-left (in routine axes): the pixels whose offsets from the group's start are multiples
//   of the destination's subsampling.
// - YUV into 16-bit RGB diffuses each channel's quantisation error along the routine row (a
//   destination column when the axes are swapped), in walking order, starting from half a
//   quantisation step at the row's first grouped pixel of the band; the twofold enlargement
//   converts each source pixel once, carries the error along the source row and writes four
//   equal pixels.
// - After the groups, the band's other pixels (a ragged head where the groups wait for the
//   chroma grid, the right columns and bottom rows that make no whole group) are converted
//   row by row by the one-pixel rules, which neither share chroma nor diffuse.
#include "display/convert/quad.h"

#include <algorithm>
#include <atomic>

namespace display {

namespace {

std::atomic<bool> quickBodies{true};

bool Empty(const BlitRect& r) { return r.left >= r.right || r.top >= r.bottom; }

int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// The first routine column (or row) in [lo, hi) at which a group may start: with `align` 0
// the band's edge, otherwise the first whose 16.16 source position is a whole multiple of
// `align` source pixels.
int FirstGroupStart(int lo, int hi, int align, uint32_t step, int32_t dstOrigin,
                    int32_t srcOrigin) {
  if (align == 0) return lo;
  for (int u = lo; u < hi; ++u) {
    const int64_t position = int64_t(u - dstOrigin) * step + int64_t(srcOrigin) * 65536;
    if (FloorMod(position, int64_t(align) * 65536) == 0) return u;
    if (u - lo > 4 * align) break;  // the positions repeat sooner than this
  }
  return hi;
}

}  // namespace

BlitRect WholeGroups(const BlitContext& c, const RoutineShape& shape, const BlitRect& r) {
  const int left = FirstGroupStart(r.left, r.right, shape.alignX, c.stepX, c.dstX, c.srcX);
  const int top = FirstGroupStart(r.top, r.bottom, shape.alignY, c.stepY, c.dstY, c.srcY);
  const int w = (r.right - left) / shape.groupWidth * shape.groupWidth;
  const int h = (r.bottom - top) / shape.groupHeight * shape.groupHeight;
  if (w <= 0 || h <= 0) return {r.left, r.top, r.left, r.top};
  return {left, top, left + w, top + h};
}

QuadBand::QuadBand(const BlitContext& c, uint8_t* const* dst, const int32_t* dstPitch,
                   const uint8_t* const* src, const int32_t* srcPitch)
    : c_(c),
      io_(c, dst, dstPitch, src, srcPitch),
      shape_(DescribeRoutine(c, dstPitch)),
      dst_(dst),
      dstPitch_(dstPitch),
      src_(src),
      srcPitch_(srcPitch) {}

void QuadBand::Run(const BlitRect& band) {
  const BlitRect r = ToRoutineAxes(c_, band);
  const BlitRect g = WholeGroups(c_, shape_, r);
  if (!Empty(g) && !(quickBodies.load(std::memory_order_relaxed) && QuickGroups(g)))
    GeneralGroups(g);
  // Everything outside the groups, row by row (the usual picture has nothing there).
  if (g.left == r.left && g.right == r.right && g.top == r.top && g.bottom == r.bottom) return;
  io_.PrepareColumns(r.left, r.right);
  for (int v = r.top; v < r.bottom; ++v) {
    if (v < g.top || v >= g.bottom) {
      io_.Single({r.left, v, r.right, v + 1});
      continue;
    }
    if (r.left < g.left) io_.Single({r.left, v, g.left, v + 1});
    if (g.right < r.right) io_.Single({g.right, v, r.right, v + 1});
  }
}

void QuadBand::UseQuickBodies(bool allowed) { quickBodies = allowed; }
bool QuadBand::QuickBodies() { return quickBodies.load(std::memory_order_relaxed); }

bool QuadBand::QuickGroups(const BlitRect& g) {
  switch (c_.mode) {
    case Mode::kYuvToRgb: return YuvToRgbRows(g);
    case Mode::kYuvToYuv:
    case Mode::kRgbToYuv: return MoveSamples(g);
    case Mode::kRgbToRgb: return MovePixels(g);
    default: return false;
  }
}

uint8_t* QuadBand::DstAddress(int u, int v) const {
  const int mu = io_.MapU(u), mv = io_.MapV(v);
  const int X = c_.swap ? mv : mu, Y = c_.swap ? mu : mv;
  return dst_[0] + ptrdiff_t(Y) * dstPitch_[0] + ptrdiff_t(X) * (c_.dst.bitsPerPixel / 8);
}

ptrdiff_t QuadBand::DstStepU() const {
  if (c_.swap) return c_.mirrorY ? -ptrdiff_t(dstPitch_[0]) : dstPitch_[0];
  const int bytes = c_.dst.bitsPerPixel / 8;
  return c_.mirrorX ? -bytes : bytes;
}

ptrdiff_t QuadBand::DstStepV() const {
  if (!c_.swap) return c_.mirrorY ? -ptrdiff_t(dstPitch_[0]) : dstPitch_[0];
  const int bytes = c_.dst.bitsPerPixel / 8;
  return c_.mirrorX ? -bytes : bytes;
}

// Every body's pixels by the rules above, one pixel at a time: the reference for the
// bodies' quicker forms.
void QuadBand::GeneralGroups(const BlitRect& g) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  io_.PrepareColumns(g.left, g.right);
  const bool doubling = shape_.body == Body::kQuadDoubling;
  const int stride = doubling ? 2 : 1;
  // Scaled blocks share the top-left pixel's chroma along subsampled directions.
  const bool scaledBlocks = shape_.body == Body::kQuadRgbBlocks;
  const bool ownPairs = c_.swap && s.hsub > 1 && s.vsub == 1;
  const bool shareX = scaledBlocks && !ownPairs && s.hsub > 1;
  const bool shareY = scaledBlocks && !ownPairs && s.vsub > 1;
  // Destination chroma, in routine axes.
  const bool dstChroma = d.HasChroma() && c_.mode != Mode::kYuvToRgb && c_.mode != Mode::kRgbToRgb;
  const int dh = c_.swap ? d.vsub : d.hsub, dv = c_.swap ? d.hsub : d.vsub;

  for (int v = g.top; v < g.bottom; v += stride) {
    const PixelIo::Axis ay = io_.Row(v);
    const int chromaRow = shareY ? io_.Row(g.top + ((v - g.top) & ~1)).chroma : ay.chroma;
    const int mv = io_.MapV(v), mv2 = doubling ? io_.MapV(v + 1) : mv;
    const bool chromaRowStored = (v - g.top) % dv == 0;
    Diffusion err = io_.StartDiffusion();
    for (int u = g.left; u < g.right; u += stride) {
      const PixelIo::Axis ax = io_.Col(u);
      const int mu = io_.ColMap(u);
      const int X = c_.swap ? mv : mu, Y = c_.swap ? mu : mv;
      const Pixel in = io_.Main(ax.first, ay.first);
      switch (c_.mode) {
        case Mode::kYuvToYuv:
          io_.StoreMain(X, Y, {{io_.LevelLuma(in.c[0]), 0, 0}});
          if (dstChroma && chromaRowStored && (u - g.left) % dh == 0) {
            int cu, cv;
            io_.ChromaAt(ax.chroma, ay.chroma, cu, cv);
            io_.StoreChroma(X, Y, io_.LevelChroma(cu), io_.LevelChroma(cv));
          }
          break;
        case Mode::kYuvToRgb: {
          const int chromaCol = shareX ? io_.Col(g.left + ((u - g.left) & ~1)).chroma : ax.chroma;
          int cu, cv;
          io_.ChromaAt(chromaCol, chromaRow, cu, cv);
          const Pixel rgb = shape_.diffusion ? io_.ToRgbDiffused(in.c[0], cu, cv, err)
                                             : io_.ToRgb(in.c[0], cu, cv);
          if (!doubling) {
            io_.StoreMain(X, Y, rgb);
            break;
          }
          // Four equal pixels.
          const uint32_t word = io_.Pack(rgb);
          const int mu2 = io_.ColMap(u + 1);
          for (const int a : {mu, mu2})
            for (const int b : {mv, mv2}) io_.StoreWord(c_.swap ? b : a, c_.swap ? a : b, word);
          break;
        }
        case Mode::kRgbToRgb:
          io_.StoreMain(X, Y, in);
          break;
        case Mode::kRgbToYuv: {
          const Pixel yuv = PixelIo::ToYuv(d.matrix, in.c[0], in.c[1], in.c[2]);
          io_.StoreMain(X, Y, yuv);
          if (dstChroma && chromaRowStored && (u - g.left) % dh == 0)
            io_.StoreChroma(X, Y, yuv.c[1], yuv.c[2]);
          break;
        }
      }
    }
  }
}

void QuadRoutine(const BlitContext& c, const BlitRect& band, uint8_t* const* dstPlanes,
                 const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                 const int32_t* srcPitches) {
  QuadBand(c, dstPlanes, dstPitches, srcPlanes, srcPitches).Run(band);
}

bool QuadRun(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes, const int32_t* dstPitches,
             const uint8_t* const* srcPlanes, const int32_t* srcPitches) {
  if (!c.swap) return false;  // one band already
  const RoutineShape shape = DescribeRoutine(c, dstPitches);
  if (shape.diffusion) return false;
  const BlitRect& fr = c.frame;
  const BlitRect run{std::max(rect.left, fr.left), std::max(rect.top, fr.top), std::min(rect.right, fr.right),
                     std::min(rect.bottom, fr.bottom)};
  if (Empty(run)) return false;
  // Bands cut along the destination rows; no destination chroma sample may span two.
  const int bands = BandRows(c), sub = c.dst.HasChroma() ? c.dst.vsub : 1;
  if (run.top % sub || bands % sub) return false;
  // Each band's groups continue its neighbours' on the whole run's grid of groups and of
  // stored chroma (routine columns run along the destination rows), with no pixel between
  // them left to the one-pixel rules; the rows outside the groups are the same in every band.
  const BlitRect whole = ToRoutineAxes(c, run);
  const BlitRect g = WholeGroups(c, shape, whole);
  if (Empty(g)) return false;
  for (int top = run.top; top < run.bottom; top += bands) {
    const BlitRect r = ToRoutineAxes(c, {run.left, top, run.right, std::min(top + bands, run.bottom)});
    const BlitRect own = WholeGroups(c, shape, r);
    if (own.top != g.top || own.bottom != g.bottom) return false;
    if ((own.left - g.left) % shape.groupWidth || (own.left - g.left) % sub) return false;
    if (own.left != (r.left == whole.left ? g.left : r.left)) return false;
    if (own.right != (r.right == whole.right ? g.right : r.right)) return false;
  }
  QuadBand(c, dstPlanes, dstPitches, srcPlanes, srcPitches).Run(run);
  return true;
}

}  // namespace display
