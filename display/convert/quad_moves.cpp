// The quicker form of the level-3 bodies that move samples one component at a time: YUV
// into YUV (the per-plane body, packed 4:2:2 into planes, the general body between YUV
// layouts, the scaled planes; through the level table where there is one): the band's
// columns give, once, the byte offset of every moved sample in its source row and in its
// destination row (or, with swapped axes, its destination row's offset), and each routine row
// then moves the samples across. RGB into YUV and into other RGB layouts take each routine
// row's pixels apart into rows of components first and convert or pack those a row at a time,
// save 3-byte pixels along a 16-bit row, which are repacked in one pass.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "display/convert/quad.h"
#include "display/convert/component_rows.h"
#include "display/convert/pixel_pack.h"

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
  return k == 0 ? x : s.ChromaColumn(x);
}
int RowOf(const Side& s, int k, int y) { return k == 0 || !s.planar ? y : s.ChromaRow(y); }

// ColumnOffset(s, k, x0 + i * way) of n columns, with the layout read once.
void ColumnOffsets(const Side& side, int k, int x0, int way, int n, ptrdiff_t* out) {
  const Side s = side;
  for (int i = 0; i < n; ++i) out[i] = ColumnOffset(s, k, x0 + i * way);
}

// A sequence of offsets that is o, o + 1, o + 2, ...
bool Consecutive(const ptrdiff_t* offsets, int n) {
  for (int i = 1; i < n; ++i)
    if (offsets[i] != offsets[0] + i) return false;
  return true;
}

// The step between offsets that are o, o + step, o + 2 step, ..., or 0 when they are not.
ptrdiff_t EvenStep(const ptrdiff_t* offsets, int n) {
  const ptrdiff_t step = n > 1 ? offsets[1] - offsets[0] : 1;
  for (int i = 2; i < n; ++i)
    if (offsets[i] != offsets[0] + i * step) return 0;
  return step;
}

// The turn kernel over `count` rows whose sample i goes to out + off[i] (dir as the kernel
// takes it), told the step instead where the offsets are evenly spaced (`even`, from
// EvenStep).
void Turn(const ComponentRowKernels& k, const uint8_t* const* rows, int count, int n, uint8_t* out,
          const ptrdiff_t* off, ptrdiff_t even, int dir) {
  if (even)
    k.turn8(rows, count, n, out + off[0], nullptr, even, dir);
  else
    k.turn8(rows, count, n, out, off, 0, dir);
}

// Stores n samples at out + off[i] one by one, unless the offsets follow one another (then
// the samples were converted in place).
void Scatter(uint8_t* out, const ptrdiff_t* off, bool run, const uint8_t* samples, int n) {
  if (!run)
    for (int i = 0; i < n; ++i) out[off[i]] = samples[i];
}

// How many of the `most` rows from to[0] go to neighbouring destination bytes, one way (1 when
// the first two do not).
int NeighbourRows(uint8_t* const* to, int most) {
  if (most < 2) return most;
  const ptrdiff_t dir = to[1] - to[0];
  if (dir != 1 && dir != -1) return 1;
  int end = 2;
  while (end < most && to[end] - to[end - 1] == dir) ++end;
  return end;
}

// Moves `rows` rows of n samples: sample i of row r from in[r] + srcOff[i] to out[r] +
// dstOff[i], through `map` where there is one. Where the samples follow one another in the
// source while the destination steps across rows (swapped axes), rows that go to neighbouring
// destination bytes, one way, take the turn kernel, a multiple of kTurnRows / 4 at a time: as
// many as there are where the rows are taken as they are (the kernel walks them in tiles), at
// most kTurnRows through the map; rows whose samples follow one another on both sides are
// copied whole. `levelled` has room for kTurnRows rows of n samples through the map.
void MoveRows(const uint8_t* const* in, uint8_t* const* out, int rows, int n, const ptrdiff_t* srcOff,
              const ptrdiff_t* dstOff, const uint8_t* map, uint8_t* levelled) {
  if (n <= 0) return;
  const bool srcRun = Consecutive(srcOff, n), dstRun = Consecutive(dstOff, n);
  const bool turned = srcRun && !dstRun && rows >= kTurnRows / 4;
  const ptrdiff_t even = turned ? EvenStep(dstOff, n) : 0;
  const ComponentRowKernels& kernels = ActiveComponentRowKernels();
  auto single = [&](int r) {
    const uint8_t* from = in[r];
    uint8_t* to = out[r];
    if (srcRun && dstRun && !map) {
      std::memcpy(to + dstOff[0], from + srcOff[0], size_t(n));
    } else if (map) {
      for (int i = 0; i < n; ++i) to[dstOff[i]] = map[from[srcOff[i]]];
    } else {
      for (int i = 0; i < n; ++i) to[dstOff[i]] = from[srcOff[i]];
    }
  };
  // Rows that start at their first sample go to the kernel as they are.
  const bool asTheyAre = !map && srcOff[0] == 0;
  int r = 0;
  while (turned && r + kTurnRows / 4 <= rows) {
    const int size = NeighbourRows(out + r, asTheyAre ? rows - r : std::min(rows - r, kTurnRows)) & ~(kTurnRows / 4 - 1);
    if (!size) {
      single(r++);
      continue;
    }
    const int dir = int(out[r + 1] - out[r]);
    if (asTheyAre) {
      Turn(kernels, in + r, size, n, out[r], dstOff, even, dir);
      r += size;
      continue;
    }
    const uint8_t* from[kTurnRows];
    for (int j = 0; j < size; ++j) {
      from[j] = in[r + j] + srcOff[0];
      if (!map) continue;
      uint8_t* to = levelled + size_t(j) * n;
      for (int i = 0; i < n; ++i) to[i] = map[from[j][i]];
      from[j] = to;
    }
    Turn(kernels, from, size, n, out[r], dstOff, even, dir);
    r += size;
  }
  for (; r < rows; ++r) single(r);
}

// The source pixels of a band's routine rows taken apart into three rows of 8-bit aligned
// components: 3-byte pixels that follow one another by the split kernel, whole-byte
// components byte by byte, other layouts pixel by pixel.
class ComponentRows {
 public:
  ComponentRows(const BlitContext& c, const PixelIo& io) : c_(c), io_(io) {}

  bool Prepare(const PixelIo::Axis* cols, int width) {
    const int bytes = c_.src.bitsPerPixel / 8;
    if (!Allocate(width)) return false;
    for (int i = 0; i < width; ++i) srcOff_[i] = ptrdiff_t(cols[i].first) * bytes;
    split_ = byteComponents_ && bytes == 3;
    for (int i = 1; i < width && split_; ++i) split_ = srcOff_[i] == srcOff_[0] + 3 * i;
    step_ = split_ ? 1 : byteComponents_ && bytes == 3 ? 2 : 0;
    for (int i = 1; i < width && step_ == 2; ++i) step_ = srcOff_[i] == srcOff_[0] + 6 * i ? 2 : 0;
    return true;
  }

  // The band's `width` routine columns from `left`: where they read source columns that
  // follow one another (a one-to-one row), their offsets are a sequence and no column is
  // walked.
  bool Prepare(int left, int width) {
    const int first = io_.ConsecutiveColumns(left, width);
    if (first < 0) {
      std::unique_ptr<PixelIo::Axis[]> cols(new (std::nothrow) PixelIo::Axis[size_t(width)]);
      if (!cols) return false;
      for (int i = 0; i < width; ++i) cols[i] = io_.Column(left + i);
      return Prepare(cols.get(), width);
    }
    const int bytes = c_.src.bitsPerPixel / 8;
    if (!Allocate(width)) return false;
    split_ = byteComponents_ && bytes == 3;
    step_ = split_ ? 1 : 0;
    // Split rows read only the first offset.
    for (int i = 0; i < (split_ ? std::min(width, 1) : width); ++i) srcOff_[i] = (ptrdiff_t(first) + i) * bytes;
    return true;
  }

  // The components of the pixels of source row `in`.
  void Fill(const uint8_t* in, const ComponentRowKernels& k) {
    const int n = width_;
    if (split_) {
      k.split3(in + srcOff_[0], pos_, n, comp[0], comp[1], comp[2]);
    } else if (byteComponents_) {
      const uint8_t *p0 = in + pos_[0], *p1 = in + pos_[1], *p2 = in + pos_[2];
      for (int i = 0; i < n; ++i) {
        const ptrdiff_t o = srcOff_[i];
        comp[0][i] = p0[o], comp[1][i] = p1[o], comp[2][i] = p2[o];
      }
    } else {
      const int bytes = c_.src.bitsPerPixel / 8;
      for (int i = 0; i < n; ++i) {
        const Pixel px = io_.Aligned(PixelIo::PixelWord(in + srcOff_[i], bytes));
        comp[0][i] = uint8_t(px.c[0]), comp[1][i] = uint8_t(px.c[1]), comp[2][i] = uint8_t(px.c[2]);
      }
    }
  }

  uint8_t* comp[3] = {};
  // 3-byte pixels one or two pixels apart: how many (0 when not), where the first lies in a
  // source row, and each component's byte in a pixel. With a step of 1 a row can be repacked
  // or converted without taking it apart.
  int Step() const { return step_; }
  ptrdiff_t Start() const { return srcOff_[0]; }
  const int* Pos() const { return pos_; }

 private:
  const BlitContext& c_;
  const PixelIo& io_;
  // Room for `width` columns, and what the source layout decides.
  bool Allocate(int width) {
    const Side& s = c_.src;
    width_ = width;
    srcOff_.reset(new (std::nothrow) ptrdiff_t[size_t(width)]);
    rows_.reset(new (std::nothrow) uint8_t[size_t(width) * 3]);
    if (!srcOff_ || !rows_) return false;
    for (int k = 0; k < 3; ++k) comp[k] = rows_.get() + size_t(k) * width;
    byteComponents_ = s.bitsPerPixel / 8 >= 3;
    for (int k = 0; k < 3; ++k) {
      byteComponents_ = byteComponents_ && s.bits[k] == 8 && s.low[k] % 8 == 0 && s.mask[k] == 0xFFu << s.low[k];
      pos_[k] = s.low[k] / 8;
    }
    return true;
  }

  int width_ = 0;
  int pos_[3] = {}, step_ = 0;
  bool byteComponents_ = false, split_ = false;
  std::unique_ptr<ptrdiff_t[]> srcOff_;
  std::unique_ptr<uint8_t[]> rows_;
};

// What the forms of RGB into YUV share: the source rows taken apart into components, and
// a row of one component's samples converted and stored along a destination line.
class YuvLineWriter {
 protected:
  YuvLineWriter(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch)
      : c_(c), io_(io), dst_(dst), dstPitch_(dstPitch), k_(ActiveComponentRowKernels()), rows_(c, io) {}

  // Where component k of destination column (swapped: row) du lies within its line, and the
  // line of routine row mv: the byte offset of its row, or swapped, within the row.
  ptrdiff_t Offset(int k, int du) const {
    const Side& d = c_.dst;
    return c_.swap ? ptrdiff_t(RowOf(d, k, du)) * dstPitch_[PlaneOf(d, k)] : ColumnOffset(d, k, du);
  }
  ptrdiff_t Line(int k, int mv) const {
    const Side& d = c_.dst;
    return c_.swap ? ptrdiff_t(ColumnOffset(d, k, mv)) : ptrdiff_t(RowOf(d, k, mv)) * dstPitch_[PlaneOf(d, k)];
  }

  // Offset(k, MapU(left + i * every)) of n routine columns: neighbouring routine columns map
  // to destination columns (or rows) one apart, one way, and what Offset reads is taken once.
  void Offsets(int k, int left, int n, ptrdiff_t* out, int every = 1) const {
    const Side d = c_.dst;
    const int du0 = io_.MapU(left), way = (io_.MapU(left + 1) - du0) * every;
    if (c_.swap) {
      const ptrdiff_t pitch = dstPitch_[PlaneOf(d, k)];
      for (int i = 0; i < n; ++i) out[i] = ptrdiff_t(RowOf(d, k, du0 + i * way)) * pitch;
    } else {
      ColumnOffsets(d, k, du0, way, n, out);
    }
  }

  // With each pixel storing its chroma, the pixels of band g's routine rows that store each
  // destination chroma sample last: where the next pixel's sample differs (pixels sharing a
  // sample lie side by side). Sets every component's destination offsets (the luma's of
  // every pixel, the chroma's of those pixels, whose indices go to `last`) and returns how
  // many there are (0 without destination chroma).
  int LastOfEachSample(const BlitRect& g, int* last) {
    const Side& d = c_.dst;
    const int width = g.right - g.left;
    int picks = 0;
    for (int k = 0; k < (d.HasChroma() ? 2 : 1); ++k) {
      ptrdiff_t* off = dstOff_[k];
      Offsets(k, g.left, width, off);
      int n = width;
      if (k) {
        // Kept in place: the n-th kept offset never lies after the one read.
        n = 0;
        for (int i = 0; i < width; ++i) {
          if (i + 1 < width && off[i + 1] == off[i]) continue;
          last[n] = i;
          off[n++] = off[i];
        }
        picks = n;
      }
      run_[k] = Consecutive(off, n);
    }
    if (!picks) return 0;
    // V is laid out as U is, so the same pixels store its samples: planes with one pitch
    // (along their rows, any pitch) even hold them at the same offsets.
    run_[2] = run_[1];
    if (d.planar && (!c_.swap || dstPitch_[PlaneOf(d, 1)] == dstPitch_[PlaneOf(d, 2)])) {
      dstOff_[2] = dstOff_[1];
      return picks;
    }
    const int du0 = io_.MapU(g.left), way = width > 1 ? io_.MapU(g.left + 1) - du0 : 1;
    for (int j = 0; j < picks; ++j) dstOff_[2][j] = Offset(2, du0 + last[j] * way);
    run_[2] = Consecutive(dstOff_[2], picks);
    return picks;
  }

  // The source row of routine row v of band g (FollowRows(g) first): where the band's rows
  // read rows that follow one another, counted on from the first instead of worked out.
  void FollowRows(const BlitRect& g) {
    top_ = g.top;
    firstRow_ = io_.ConsecutiveRows(g.top, g.bottom - g.top);
  }
  int SourceRow(int v) const { return firstRow_ >= 0 ? firstRow_ + (v - top_) : io_.Row(v).first; }

  // Component k of n pixels into destination row (or, swapped, column) mv.
  void Convert(int k, int mv, const uint8_t* const* from, int n) {
    const Side& d = c_.dst;
    uint8_t* out = dst_[PlaneOf(d, k)] + Line(k, mv);
    uint8_t* to = run_[k] ? out + dstOff_[k][0] : sample_;
    k_.plane(d.matrix, k, from[0], from[1], from[2], n, to);
    Scatter(out, dstOff_[k], run_[k], sample_, n);
  }

  const BlitContext& c_;
  const PixelIo& io_;
  uint8_t* const* dst_;
  const int32_t* dstPitch_;
  const ComponentRowKernels& k_;
  ComponentRows rows_;
  ptrdiff_t* dstOff_[3] = {};
  bool run_[3] = {};
  uint8_t* sub_[3] = {};
  uint8_t* sample_ = nullptr;
  int firstRow_ = -1, top_ = 0;
};

// RGB into YUV: each routine row's pixels are taken apart into component rows once, their
// luma converted a row at a time, and on the rows that carry chroma, the components of the
// pixels at multiples of the destination's subsampling converted into U and V.
class RgbToYuvRows : YuvLineWriter {
 public:
  RgbToYuvRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch)
      : YuvLineWriter(c, io, dst, dstPitch) {}

  bool Run(const BlitRect& g) {
    const Side& d = c_.dst;
    const int width = g.right - g.left;
    const int dh = c_.swap ? d.vsub : d.hsub, dv = c_.swap ? d.hsub : d.vsub;
    const int chroma = d.HasChroma() ? (width + dh - 1) / dh : 0;
    // Each component's destination offsets, then its chroma pixels' components and the
    // converted samples.
    std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[size_t(width) + size_t(chroma) * 2]);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[size_t(width) + size_t(chroma) * 3]);
    if (!offsets || !rows || !rows_.Prepare(g.left, width)) return false;
    dstOff_[0] = offsets.get();
    dstOff_[1] = dstOff_[0] + width;
    dstOff_[2] = dstOff_[1] + chroma;
    sample_ = rows.get();
    for (int k = 0; k < 3; ++k) sub_[k] = sample_ + width + k * chroma;
    for (int k = 0; k < (chroma ? 3 : 1); ++k) {
      const int n = k ? chroma : width;
      Offsets(k, g.left, n, dstOff_[k], k ? dh : 1);
      run_[k] = Consecutive(dstOff_[k], n);
    }

    // 3-byte pixels along the destination rows, with chroma from every other one, go
    // straight into it.
    const int step = rows_.Step();
    const bool direct = k_.yuv3 && step && step <= k_.yuv3Steps && run_[0] &&
                        (!chroma || (dh == 2 && run_[1] && run_[2]));
    const int paired = direct ? PairedRows(g, chroma, dv) : g.top;
    for (int v = paired; v < g.bottom; ++v) {
      const int mv = io_.MapV(v);
      if (direct) {
        const bool withChroma = chroma && (v - g.top) % dv == 0;
        uint8_t* lines[3] = {};
        for (int k = 0; k < (withChroma ? 3 : 1); ++k) lines[k] = dst_[PlaneOf(d, k)] + Line(k, mv) + dstOff_[k][0];
        const uint8_t* in = io_.SrcRow(0, io_.Row(v).first) + rows_.Start();
        k_.yuv3(d.matrix, in, rows_.Pos(), step, width, lines[0], 0, chroma, withChroma ? lines[1] : nullptr,
                withChroma ? lines[2] : nullptr);
        continue;
      }
      rows_.Fill(io_.SrcRow(0, io_.Row(v).first), k_);
      Convert(0, mv, rows_.comp, width);
      if (!chroma || (v - g.top) % dv) continue;
      const uint8_t* const* from = rows_.comp;
      if (dh > 1) {
        for (int c = 0; c < 3; ++c)
          for (int i = 0; i < chroma; ++i) sub_[c][i] = rows_.comp[c][i * dh];
        from = sub_;
      }
      Convert(1, mv, from, chroma);
      Convert(2, mv, from, chroma);
    }
    return true;
  }

 private:
  // Along the rows, with chroma halved both ways from rows that follow one another in the
  // source: the band's row pairs from its top in one call of the row-pairs kernel, chroma
  // from the first row of each pair. Returns the first row left.
  int PairedRows(const BlitRect& g, int chroma, int dv) {
    const Side& d = c_.dst;
    const int pairs = (g.bottom - g.top) / 2;
    const int first = io_.ConsecutiveRows(g.top, g.bottom - g.top);
    if (!k_.yuv3Rows || c_.swap || !chroma || dv != 2 || pairs < 1 || first < 0) return g.top;
    auto at = [&](int k, int v) { return dst_[PlaneOf(d, k)] + Line(k, io_.MapV(v)) + dstOff_[k][0]; };
    Yuv3Rows r{};
    r.matrix = d.matrix, r.in = io_.SrcRow(0, first) + rows_.Start(), r.inPitch = io_.SrcRow(0, 1) - io_.SrcRow(0, 0);
    r.pos = rows_.Pos(), r.step = rows_.Step(), r.n = g.right - g.left, r.rows = 2 * pairs;
    r.y = at(0, g.top), r.yPitch = at(0, g.top + 1) - r.y;
    r.chromaRow = 0, r.phase = 0, r.m = chroma;
    // Each pair's chroma line is the one after the last pair's, the way the rows go.
    const int dir = io_.MapV(g.top + 1) - io_.MapV(g.top);
    r.u = at(1, g.top), r.v = at(2, g.top);
    r.uPitch = dir * ptrdiff_t(dstPitch_[PlaneOf(d, 1)]), r.vPitch = dir * ptrdiff_t(dstPitch_[PlaneOf(d, 2)]);
    r.streamed = c_.streamed;
    k_.yuv3Rows(r);
    return g.top + 2 * pairs;
  }
};

// The byte offsets of a row's U and V lines in their planes (left as they are when made).
struct UvLine {
  ptrdiff_t u, v;
  bool operator==(const UvLine&) const = default;
};

// RGB into YUV as the one-pixel and two-by-two forms do it (levels 1 and 2): every pixel
// stores its luma, and each destination chroma sample keeps the chroma of the last pixel that
// stores to it. At level 1 every pixel stores, a row at a time. At level 2 the whole blocks
// from the band's top left come first, row pair by row pair, and store chroma at the block
// positions the plan names (a set that is some columns of the block by some of its rows);
// then the ragged right column and the ragged bottom row store at every pixel, as level 1
// does. Pixels sharing a sample lie side by side in both axes, so the last writer of each
// sample is the last storing column sharing it in the last storing row sharing it, unless a
// ragged pixel writes it later: each routine row is converted once, and the chroma of just
// those of its pixels.
class RgbToYuvLastRows : YuvLineWriter {
 public:
  RgbToYuvLastRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch)
      : YuvLineWriter(c, io, dst, dstPitch) {}

  bool Run(const BlitRect& g) {
    const Side& d = c_.dst;
    const int width = g.right - g.left, height = g.bottom - g.top;
    const bool blocks = c_.level == 2;
    const int w2 = blocks ? width & ~1 : 0, h2 = blocks ? height & ~1 : 0;
    // Whether the block's left and right columns, and its top and bottom rows, store chroma.
    bool storesX[2] = {true, true}, storesY[2] = {true, true};
    if (blocks) {
      const BlockPlan plan = DescribeBlockPlan(c_);
      bool at[4];
      for (int k = 0; k < 4; ++k) at[plan.order[k]] = plan.store[k];
      for (int i = 0; i < 2; ++i) storesX[i] = at[i] || at[2 + i], storesY[i] = at[2 * i] || at[2 * i + 1];
      for (int k = 0; k < 4; ++k)
        if (at[k] != (storesX[k & 1] && storesY[k >> 1])) return false;
    }
    std::unique_ptr<UvLine[]> lines(new (std::nothrow) UvLine[size_t(height)]);
    if (!lines || !rows_.Prepare(g.left, width)) return false;
    FollowRows(g);
    // (Planar along the rows: U's and V's plane rows at their pitches, worked out here, the
    // destination rows one on from another, one way, and chroma halved down the rows by a
    // shift.)
    const bool planarRows = d.planar && !c_.swap;
    const ptrdiff_t pitchU = dstPitch_[PlaneOf(d, 1)], pitchV = dstPitch_[PlaneOf(d, 2)];
    const int mv0 = io_.MapV(g.top), dir = io_.MapV(g.top + 1) - mv0;
    for (int i = 0; d.HasChroma() && i < height; ++i) {
      const int mv = mv0 + i * dir, cr = d.vsub == 2 ? mv >> 1 : d.ChromaRow(mv);
      lines[i] = planarRows ? UvLine{cr * pitchU, cr * pitchV} : UvLine{Line(1, mv), Line(2, mv)};
    }
    if (d.HasChroma() && PlainRows(g, storesX, storesY, w2, h2, lines.get())) return true;
    // Luma offsets, each column's U and V offsets, then each pick list's; each list's
    // columns.
    std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[size_t(width) * 7 + 2]);
    std::unique_ptr<int[]> picked(new (std::nothrow) int[size_t(width) * 2 + 1]);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[size_t(width) * 4]);
    if (!offsets || !picked || !rows) return false;
    sample_ = rows.get();
    for (int c = 0; c < 3; ++c) sub_[c] = sample_ + size_t(c + 1) * width;
    ptrdiff_t* lumaOff = offsets.get();
    Offsets(0, g.left, width, lumaOff);
    const bool lumaRun = Consecutive(lumaOff, width);
    if (!d.HasChroma()) {
      for (int v = g.top; v < g.bottom; ++v) ConvertLuma(g, v, lumaOff, lumaRun);
      return true;
    }
    // The pixels of a row whose chroma lasts: of the block columns that store, of every
    // column (the rows after the blocks), and the ragged column.
    const ptrdiff_t* const chromaOff[2] = {offsets.get() + width, offsets.get() + 2 * width};
    for (int k = 0; k < 2; ++k) Offsets(k + 1, g.left, width, offsets.get() + size_t(k + 1) * width);
    ptrdiff_t* room = offsets.get() + 3 * width;
    int* colRoom = picked.get();
    auto pick = [&](int from, int to, bool step) {
      Picks p{colRoom, {room, room + (to - from)}};
      int last = -1;
      for (int i = from; i < to; ++i) {
        if (step && !storesX[(i - from) & 1]) continue;
        if (last >= 0 && chromaOff[0][last] == chromaOff[0][i]) --p.n;
        p.col[p.n] = i;
        p.off[0][p.n] = chromaOff[0][i];
        p.off[1][p.n] = chromaOff[1][i];
        ++p.n;
        last = i;
      }
      for (int k = 0; k < 2; ++k) p.run[k] = Consecutive(p.off[k], p.n);
      if (p.n && p.col[0] <= 1)
        while (p.runs < p.n && p.col[p.runs] == p.col[0] + 2 * p.runs && p.off[0][p.runs] == p.off[0][0] + p.runs &&
               p.off[1][p.runs] == p.off[1][0] + p.runs)
          ++p.runs;
      p.Split();
      room += 2 * (to - from), colRoom += to - from;
      return p;
    };
    const Picks inBlocks = pick(0, w2, true), whole = pick(0, width, false);
    const Picks ragged = pick(w2, blocks ? width : w2, false);
    // Whole rows of 3-byte pixels go straight to the destination when each list's chroma
    // runs along it (its first pixels every other one from the first or second column), all
    // but a pixel or two.
    bool direct = k_.yuv3 && rows_.Step() && rows_.Step() <= k_.yuv3Steps && lumaRun;
    for (const Picks* p : {&inBlocks, &whole, &ragged})
      direct = direct && (p == &ragged ? p->n : p->n - p->runs) <= 2;
    const PickLists picks{h2, w2 < width, storesY, lines.get(), &inBlocks, &whole, &ragged};
    for (int v = g.top; v < g.bottom; ++v) {
      const Picks* lists[2];
      const int count = ListsOfRow(g, v, picks, lists);
      if (direct) {
        ConvertDirect(g, v, dst_[0] + Line(0, io_.MapV(v)) + lumaOff[0], lines[v - g.top], lists, count);
        continue;
      }
      ConvertLuma(g, v, lumaOff, lumaRun);
      for (int j = 0; j < count; ++j) ConvertChroma(*lists[j], io_.MapV(v));
    }
    return true;
  }

 private:
  struct Picks {
    int* col;
    ptrdiff_t* off[2];
    bool run[2] = {};
    int n = 0;
    // How many of the first pixels lie every other one from the first or second column with
    // their samples side by side.
    int runs = 0;
    // The run's first column and its samples' offsets, and the pixels after the run.
    int runCol = 0;
    ptrdiff_t runOff[2] = {};
    const int* restCol = nullptr;
    const ptrdiff_t* restOff[2] = {};
    void Split() {
      if (runs) runCol = col[0], runOff[0] = off[0][0], runOff[1] = off[1][0];
      restCol = col + runs;
      for (int k = 0; k < 2; ++k) restOff[k] = off[k] + runs;
    }
  };

  // What decides which lists store a row's chroma: the band's block rows, whether there is a
  // ragged column, which block rows store, each row's U and V lines, and the lists.
  struct PickLists {
    int h2;
    bool raggedColumn;
    const bool* storesY;
    const UvLine* lines;
    const Picks *inBlocks, *whole, *ragged;
  };

  // Which lists store row v's chroma: every row after the blocks whose line the next row
  // does not share stores the whole list, and a block row the block columns' picks where the
  // next storing row does not share its line (a row after the blocks that shares the line
  // stores every sample of it again), and the ragged column's where the next row does not.
  int ListsOfRow(const BlitRect& g, int v, const PickLists& p, const Picks** lists) const {
    auto line = [&](int r) { return p.lines[r - g.top]; };
    const int blockEnd = g.top + p.h2;
    int count = 0;
    if (v >= blockEnd) {
      if (v + 1 >= g.bottom || line(v + 1) != line(v)) lists[count++] = p.whole;
    } else if (blockEnd == g.bottom || line(blockEnd) != line(v)) {
      if (p.storesY[(v - g.top) & 1]) {
        const int next = p.storesY[(v + 1 - g.top) & 1] ? v + 1 : v + 2;
        if (next >= blockEnd || line(next) != line(v)) lists[count++] = p.inBlocks;
      }
      if (p.raggedColumn && (v + 1 >= blockEnd || line(v + 1) != line(v))) lists[count++] = p.ragged;
    }
    return count;
  }

  // The picks of columns [from, to) (with `step`, only the block columns that store) where
  // routine column i stores destination column a + i of chroma two columns a sample, worked
  // out instead of listed: the considered columns two apart each have a sample of their own;
  // one apart, the last of each pair is where a + i is odd, and the last column closes its
  // pair. The pixel after the run, if any, goes to `tailCol` and `tailOff`. False where the
  // list would not be a run and at most that one pixel.
  static bool PlainPicks(int a, int from, int to, bool step, const bool* storesX, int* tailCol, ptrdiff_t* tailOff,
                         Picks& p) {
    p = Picks{tailCol, {tailOff, tailOff}};
    p.restCol = tailCol;
    p.restOff[0] = p.restOff[1] = tailOff;
    int first = from, stride = 1;
    if (step && storesX[0] != storesX[1]) first = from + (storesX[0] ? 0 : 1), stride = 2;
    if ((step && !storesX[0] && !storesX[1]) || first >= to) return true;
    if (stride == 1 && ((a + first) & 1) == 0) ++first;
    int runs = first < to ? (to - first + 1) / 2 : 0;
    const bool tail = stride == 1 && ((a + to - 1) & 1) == 0;
    p.n = runs + tail;
    if (!runs) first = to - 1, runs = 1;  // the last column alone
    else if (tail) *tailCol = to - 1, *tailOff = (a + to - 1) >> 1;
    if (first > 1) {
      if (p.n > 1) return false;
      *tailCol = first, *tailOff = (a + first) >> 1;
      return true;
    }
    p.runs = runs;
    p.runCol = first;
    p.runOff[0] = p.runOff[1] = (a + first) >> 1;
    return true;
  }

  // Band g where it is plain: left to right along destination rows of planar chroma two
  // columns a sample, with the row kernel: the picks are worked out, not listed. False, having
  // written nothing, where it is not.
  bool PlainRows(const BlitRect& g, const bool* storesX, const bool* storesY, int w2, int h2,
                 const UvLine* lines) {
    const Side& d = c_.dst;
    const int width = g.right - g.left;
    if (c_.swap || !d.planar || !d.HasChroma() || d.hsub != 2 || !k_.yuv3 || !rows_.Step() ||
        rows_.Step() > k_.yuv3Steps)
      return false;
    const int a = io_.MapU(g.left);
    if (a < 0 || (width > 1 && io_.MapU(g.left + 1) != a + 1)) return false;
    int tailCol[3];
    ptrdiff_t tailOff[3];
    const bool blocks = c_.level == 2;
    Picks inBlocks, whole, ragged;
    if (!PlainPicks(a, 0, w2, true, storesX, tailCol, tailOff, inBlocks) ||
        !PlainPicks(a, 0, width, false, storesX, tailCol + 1, tailOff + 1, whole) ||
        !PlainPicks(a, w2, blocks ? width : w2, false, storesX, tailCol + 2, tailOff + 2, ragged))
      return false;
    const PickLists picks{h2, w2 < width, storesY, lines, &inBlocks, &whole, &ragged};
    auto direct = [&](int v) {
      const Picks* lists[2];
      const int count = ListsOfRow(g, v, picks, lists);
      ConvertDirect(g, v, dst_[0] + ptrdiff_t(io_.MapV(v)) * dstPitch_[0] + a, lines[v - g.top], lists, count);
    };
    // A band that starts on the second row of a chroma line takes that row alone, so that the
    // pairs after it take whole lines.
    int v = g.top;
    if (g.bottom - v > 1 && lines[0] != lines[1]) direct(v++);
    for (v = PairedRows(g, v, a, picks); v < g.bottom; ++v) direct(v);
    return true;
  }

  // Rows from `top` of band g, in pairs that each take a whole chroma line, whose lists
  // repeat every pair, in one call of the row-pairs kernel: their luma, and the chroma run of
  // the first list of the first row of each pair that has lists; then each pair's other
  // chroma pixels one at a time, in the order ConvertDirect stores them. With chroma halved
  // down the rows, the lists of a row depend only on whether the rows one and two after it
  // share its chroma line and on whether it is a block row and which, so they repeat every
  // two rows up to the row before the last block row (at level 1, before the band's last
  // row). Returns the first row left.
  int PairedRows(const BlitRect& g, int top, int a, const PickLists& picks) {
    const Side& d = c_.dst;
    const int end = (picks.h2 ? g.top + picks.h2 : g.bottom) - 1;
    const int pairs = (end - top) / 2;
    if (!k_.yuv3Rows || d.vsub != 2 || firstRow_ < 0 || pairs < 1) return top;
    const UvLine* lines = picks.lines + (top - g.top);
    const Picks* lists[2][2];
    const int count[2] = {ListsOfRow(g, top, picks, lists[0]), ListsOfRow(g, top + 1, picks, lists[1])};
    // The kernel takes the chroma run of the first row with lists; the other pixels, and the
    // second row's lists, follow it.
    const int first = count[0] ? 0 : 1;
    const Picks* run = count[first] ? lists[first][0] : nullptr;
    const int runs = run ? run->runs : 0;
    const int mv = io_.MapV(top), dir = io_.MapV(top + 1) - mv;
    const uint8_t* in = io_.SrcRow(0, SourceRow(top)) + rows_.Start();
    const ptrdiff_t inPitch = io_.SrcRow(0, 1) - io_.SrcRow(0, 0);
    uint8_t* const planes[3] = {dst_[0], dst_[PlaneOf(d, 1)], dst_[PlaneOf(d, 2)]};
    Yuv3Rows r{};
    r.matrix = d.matrix, r.in = in, r.inPitch = inPitch, r.pos = rows_.Pos(), r.step = rows_.Step();
    r.n = g.right - g.left, r.rows = 2 * pairs;
    r.y = planes[0] + ptrdiff_t(mv) * dstPitch_[0] + a, r.yPitch = dir * ptrdiff_t(dstPitch_[0]);
    // Each pair's chroma line is the one after the last pair's, the way the rows go.
    r.chromaRow = first, r.phase = runs ? run->runCol : 0, r.m = runs;
    r.u = planes[1] + lines[first].u + (runs ? run->runOff[0] : 0);
    r.v = planes[2] + lines[first].v + (runs ? run->runOff[1] : 0);
    r.uPitch = dir * ptrdiff_t(dstPitch_[PlaneOf(d, 1)]), r.vPitch = dir * ptrdiff_t(dstPitch_[PlaneOf(d, 2)]);
    r.streamed = c_.streamed;
    k_.yuv3Rows(r);
    const bool rest = (run && run->n > runs) || count[first] > 1 || (first == 0 && count[1]);
    for (int j = 0; rest && j < pairs; ++j) {
      for (int k = first; k < 2; ++k) {
        const ptrdiff_t at = 2 * j + k;
        uint8_t* const chroma[3] = {nullptr, planes[1] + lines[at].u, planes[2] + lines[at].v};
        StoreChroma(in + at * inPitch, chroma, lists[k], count[k], k == first);
      }
    }
    return top + 2 * pairs;
  }

  // Row v's luma and the chroma of `lists` from its 3-byte pixels: the luma and the first list's
  // run by the kernel, the other pixels one at a time.
  // `luma` is where the row's luma goes, `chroma` the row's U and V lines.
  void ConvertDirect(const BlitRect& g, int v, uint8_t* luma, UvLine chroma,
                     const Picks* const* lists, int count) {
    const Side& d = c_.dst;
    const uint8_t* in = io_.SrcRow(0, SourceRow(v)) + rows_.Start();
    const int* pos = rows_.Pos();
    uint8_t* const lines[3] = {luma, dst_[PlaneOf(d, 1)] + chroma.u, dst_[PlaneOf(d, 2)] + chroma.v};
    const Picks* first = count ? lists[0] : nullptr;
    const int runs = first ? first->runs : 0;
    const int step = rows_.Step();
    k_.yuv3(d.matrix, in, pos, step, g.right - g.left, lines[0], runs ? first->runCol : 0, runs,
            runs ? lines[1] + first->runOff[0] : nullptr, runs ? lines[2] + first->runOff[1] : nullptr);
    StoreChroma(in, lines, lists, count, true);
  }

  // The chroma of `lists` from row `in`'s 3-byte pixels one at a time, into U and V lines
  // lines[1] and lines[2]; without the first list's run where the kernel `ran` it.
  void StoreChroma(const uint8_t* in, uint8_t* const* lines, const Picks* const* lists, int count, bool ran) {
    const Side& d = c_.dst;
    const int* pos = rows_.Pos();
    const int step = rows_.Step();
    auto store = [&](int col, ptrdiff_t u, ptrdiff_t v) {
      const uint8_t* px = in + 3 * ptrdiff_t(step) * col;
      const Pixel c = PixelIo::ToYuv(d.matrix, px[pos[0]], px[pos[1]], px[pos[2]]);
      lines[1][u] = uint8_t(c.c[1]);
      lines[2][v] = uint8_t(c.c[2]);
    };
    for (int l = 0; l < count; ++l) {
      const Picks& p = *lists[l];
      for (int j = 0; (l || !ran) && j < p.runs; ++j) store(p.runCol + 2 * j, p.runOff[0] + j, p.runOff[1] + j);
      for (int j = 0; j < p.n - p.runs; ++j) store(p.restCol[j], p.restOff[0][j], p.restOff[1][j]);
    }
  }

  // Takes routine row v apart and stores its luma.
  void ConvertLuma(const BlitRect& g, int v, ptrdiff_t* lumaOff, bool lumaRun) {
    rows_.Fill(io_.SrcRow(0, SourceRow(v)), k_);
    dstOff_[0] = lumaOff;
    run_[0] = lumaRun;
    Convert(0, io_.MapV(v), rows_.comp, g.right - g.left);
  }

  void ConvertChroma(const Picks& p, int mv) {
    if (!p.n) return;
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < p.n; ++j) sub_[c][j] = rows_.comp[c][p.col[j]];
    for (int k = 1; k < 3; ++k) {
      dstOff_[k] = p.off[k - 1];
      run_[k] = p.run[k - 1];
      Convert(k, mv, sub_, p.n);
    }
  }
};

// A turned band of one-to-one 4:2:0 planes into 4:2:0 planes with nothing levelled, whose
// destination planes' rows do not overlap: each plane's stored samples make a turned plane,
// whose rows go to the turn kernel as they are, every place worked out from the band's first
// row and column, with no lists. The same bytes as the lists give. Unturned and not mirrored
// along the rows, the same band's rows are copied as they are.
struct TurnedBand {
  // Whether band g is one; its first source column and row, and where its first routine
  // column and row go: destination rows and columns one apart, one way each.
  bool Take(const BlitContext& c, const PixelIo& io, const int32_t* dstPitch, const BlitRect& g) {
    const Side& s = c.src;
    const Side& d = c.dst;
    width = g.right - g.left, height = g.bottom - g.top;
    if (c.levelWork || !s.planar || !d.planar || width < 2 || height < 2) return false;
    if (s.hsub != 2 || s.vsub != 2 || d.hsub != 2 || d.vsub != 2) return false;
    for (int p = 0; p < 3; ++p)
      if (std::abs(int64_t(dstPitch[p])) < RowBytes(d, p)) return false;
    first = io.ConsecutiveColumns(g.left, width), firstRow = io.ConsecutiveRows(g.top, height);
    du0 = io.MapU(g.left), wayU = io.MapU(g.left + 1) - du0;
    mv0 = io.MapV(g.top), wayV = io.MapV(g.top + 1) - mv0;
    swap = c.swap;
    // Unturned, the rows are copied as they are: not mirrored along them.
    return first >= 0 && firstRow >= 0 && (swap || wayU == 1);
  }

  // Every pixel's luma, and the chroma of `picks` pixels two apart from routine column `pick`
  // (the last may be one past the pixel two after the one before it, and still read the next
  // source chroma) on `lines` rows two apart likewise from routine row `line`. False (having
  // written nothing) without memory.
  bool Turn(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch, int pick,
            int picks, int line, int lines) const {
    const Side& s = c.src;
    const Side& d = c.dst;
    // Chroma halved both ways on both sides: the destination's chroma line and sample of a
    // position are its halves whichever axis it lies on.
    const int fromColumn = s.ChromaColumn(first + pick), fromRow = s.ChromaRow(firstRow + line);
    const int alongU = d.ChromaRow(du0 + pick * wayU), alongV = d.ChromaColumn(mv0 + line * wayV);
    if (!swap) {
      for (int t = 0; t < height; ++t)
        std::memcpy(dst[0] + ptrdiff_t(mv0 + t * wayV) * dstPitch[0] + du0, io.SrcRow(0, firstRow + t) + first,
                    size_t(width));
      for (int k = 1; k < 3; ++k) {
        const int sp = PlaneOf(s, k), dp = PlaneOf(d, k);
        for (int j = 0; j < lines; ++j)
          std::memcpy(dst[dp] + ptrdiff_t(alongV + j * wayV) * dstPitch[dp] + alongU,
                      io.SrcRow(sp, fromRow + j) + fromColumn, size_t(picks));
      }
      return true;
    }
    std::unique_ptr<const uint8_t*[]> rows(new (std::nothrow) const uint8_t*[size_t(height)]);
    if (!rows) return false;
    const ComponentRowKernels& kernels = ActiveComponentRowKernels();
    for (int t = 0; t < height; ++t) rows[t] = io.SrcRow(0, firstRow + t) + first;
    kernels.turn8(rows.get(), height, width, dst[0] + mv0 + ptrdiff_t(du0) * dstPitch[0], nullptr,
                  wayU * ptrdiff_t(dstPitch[0]), wayV);
    for (int k = 1; k < 3; ++k) {
      const int sp = PlaneOf(s, k), dp = PlaneOf(d, k);
      for (int j = 0; j < lines; ++j) rows[j] = io.SrcRow(sp, fromRow + j) + fromColumn;
      kernels.turn8(rows.get(), lines, picks, dst[dp] + alongV + ptrdiff_t(alongU) * dstPitch[dp], nullptr,
                    wayU * ptrdiff_t(dstPitch[dp]), wayV);
    }
    return true;
  }

  int width = 0, height = 0, first = 0, firstRow = 0, du0 = 0, wayU = 0, mv0 = 0, wayV = 0;
  bool swap = false;
};

// Level 2's check of the routine rows that store to one destination chroma line, a band's
// rows in order: they read one source chroma row, and one of them stores there in a block (a
// row an even count from the band's first, or one past its last whole pair).
class ChromaLineCheck {
 public:
  // Row t of a band whose first `whole` rows go in pairs, reading source chroma row
  // `chromaRow` (-1 where the source has none), the last to store to its line where
  // `lineEnds`; false where the line's rows fail the check.
  bool Row(int t, int whole, int chromaRow, bool lineEnds) {
    if (chromaRow_ >= 0 && chromaRow >= 0 && chromaRow != chromaRow_) return false;
    chromaRow_ = chromaRow;
    stored_ = stored_ || t >= whole || (t & 1) == 0;
    if (!lineEnds) return true;
    const bool stored = stored_;
    chromaRow_ = -1, stored_ = false;
    return stored;
  }

 private:
  int chromaRow_ = -1;
  bool stored_ = false;
};

// YUV into YUV as the one-pixel form does it (level 1): every pixel stores its luma and the
// chroma of its own source position, and each destination chroma sample keeps the last
// pixel's, picked as for RGB.
class YuvToYuvLastRows : YuvLineWriter {
 public:
  YuvToYuvLastRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch)
      : YuvLineWriter(c, io, dst, dstPitch) {}

  bool Run(const BlitRect& g, bool blockRows) {
    if (TurnedPlanes(g, blockRows)) return true;
    const Side& s = c_.src;
    const Side& d = c_.dst;
    const int width = g.right - g.left, height = g.bottom - g.top;
    std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[size_t(width) * 6]);
    std::unique_ptr<int[]> last(new (std::nothrow) int[size_t(width)]);
    // Each routine row's source and destination lines: luma, then U and V of the rows that
    // store chroma.
    std::unique_ptr<const uint8_t*[]> ins(new (std::nothrow) const uint8_t*[size_t(height) * 3]);
    std::unique_ptr<uint8_t*[]> outs(new (std::nothrow) uint8_t*[size_t(height) * 3]);
    std::unique_ptr<uint8_t[]> levelled(new (std::nothrow) uint8_t[size_t(kTurnRows) * width]);
    if (!offsets || !last || !ins || !outs || !levelled) return false;
    FollowRows(g);
    // Source offsets: luma, chroma by pixel, and chroma of each pixel that stores it.
    ptrdiff_t* srcOff[3] = {offsets.get(), offsets.get() + width, offsets.get() + 2 * size_t(width)};
    for (int k = 0; k < 3; ++k) dstOff_[k] = offsets.get() + size_t(k + 3) * width;
    const int first = io_.ConsecutiveColumns(g.left, width);
    if (first >= 0) ColumnOffsets(s, 0, first, 1, width, srcOff[0]);
    for (int i = 0; i < width && first < 0; ++i) {
      const int x = io_.Column(g.left + i).first;
      srcOff[0][i] = ColumnOffset(s, 0, x);
      srcOff[1][i] = ColumnOffset(s, 1, x);
    }
    const bool chroma = d.HasChroma();
    const int picks = LastOfEachSample(g, last.get());
    // One-to-one columns give the chroma of just the pixels that store it.
    for (int j = 0; j < picks; ++j) srcOff[2][j] = first >= 0 ? ColumnOffset(s, 1, first + last[j]) : srcOff[1][last[j]];
    // The rows are taken from the band's first luma and chroma samples on.
    const ptrdiff_t lumaFrom = srcOff[0][0], chromaFrom = picks ? srcOff[2][0] : 0;
    for (int i = 0; i < width; ++i) srcOff[0][i] -= lumaFrom;
    for (int j = 0; j < picks; ++j) srcOff[2][j] -= chromaFrom;
    // The V sample lies at the U sample's offset moved by this (packed) or in its own plane.
    const ptrdiff_t toV = s.packed422 || s.packed444 ? s.posV - s.posU : 0;
    const uint8_t** inY = ins.get();
    const uint8_t** inU = inY + height;
    const uint8_t** inV = inU + height;
    uint8_t** outY = outs.get();
    uint8_t** outU = outY + height;
    uint8_t** outV = outU + height;
    int chromaRows = 0;
    // Each row's destination lines, worked out once: the next row's are needed first.
    ptrdiff_t line[3], next[3];
    auto linesOf = [&](int v, ptrdiff_t* l) {
      const int mv = io_.MapV(v);
      for (int k = 0; k < (chroma ? 3 : 1); ++k) l[k] = Line(k, mv);
    };
    linesOf(g.top, next);
    ChromaLineCheck blocks;
    for (int v = g.top; v < g.bottom; ++v) {
      std::copy(next, next + 3, line);
      if (v + 1 < g.bottom) linesOf(v + 1, next);
      const int row = SourceRow(v);
      inY[v - g.top] = io_.SrcRow(0, row) + lumaFrom;
      outY[v - g.top] = dst_[0] + line[0];
      if (!chroma) continue;
      const bool lineEnds = v + 1 == g.bottom || next[1] != line[1] || next[2] != line[2];
      if (blockRows && !blocks.Row(v - g.top, height & ~1, s.HasChroma() ? RowOf(s, 1, row) : -1, lineEnds))
        return false;
      // The next routine row stores every chroma sample of this one again.
      if (!lineEnds) continue;
      outU[chromaRows] = dst_[PlaneOf(d, 1)] + line[1];
      outV[chromaRows] = dst_[PlaneOf(d, 2)] + line[2];
      if (s.HasChroma()) {
        inU[chromaRows] = io_.SrcRow(PlaneOf(s, 1), RowOf(s, 1, row)) + chromaFrom;
        inV[chromaRows] = toV ? inU[chromaRows] + toV : io_.SrcRow(PlaneOf(s, 2), RowOf(s, 2, row)) + chromaFrom;
      }
      ++chromaRows;
    }
    const uint8_t* lumaMap = c_.levelWork ? c_.code->base : nullptr;
    const uint8_t* chromaMap = io_.ChromaLevels() ? c_.code->base + 256 : nullptr;
    MoveRows(inY, outY, height, width, srcOff[0], dstOff_[0], lumaMap, levelled.get());
    if (!s.HasChroma()) {
      const uint8_t mid = uint8_t(io_.LevelChroma(128));
      for (int r = 0; r < chromaRows; ++r)
        for (int j = 0; j < picks; ++j) outU[r][dstOff_[1][j]] = mid, outV[r][dstOff_[2][j]] = mid;
      return true;
    }
    MoveRows(inU, outU, chromaRows, picks, srcOff[2], dstOff_[1], chromaMap, levelled.get());
    MoveRows(inV, outV, chromaRows, picks, srcOff[2], dstOff_[2], chromaMap, levelled.get());
    return true;
  }

 private:
  // Turns a TurnedBand band (false, having written nothing, where it is not one) whose chroma
  // samples each take the chroma of the last pixel storing them. Along the routine rows those
  // are every second pixel from the first whose next pixel stores another sample, and the
  // last; across them every second row likewise. Also false where a last pixel or row left
  // over reads the same source chroma as the one before it, or where level 2's check fails.
  bool TurnedPlanes(const BlitRect& g, bool blockRows) {
    const Side& s = c_.src;
    const Side& d = c_.dst;
    const int width = g.right - g.left, height = g.bottom - g.top;
    TurnedBand b;
    if (!b.Take(c_, io_, dstPitch_, g)) return false;
    const int pick = d.ChromaRow(b.du0 + b.wayU) != d.ChromaRow(b.du0) ? 0 : 1;
    const int picks = (width - 1 - pick) / 2 + 1;
    const bool pickLeft = pick + 2 * (picks - 1) != width - 1;
    const int line = d.ChromaColumn(b.mv0 + b.wayV) != d.ChromaColumn(b.mv0) ? 0 : 1;
    const int lines = (height - 1 - line) / 2 + 1;
    const bool lineLeft = line + 2 * (lines - 1) != height - 1;
    if (pickLeft && s.ChromaColumn(b.first + width - 1) == s.ChromaColumn(b.first + width - 2)) return false;
    if (lineLeft && s.ChromaRow(b.firstRow + height - 1) == s.ChromaRow(b.firstRow + height - 2)) return false;
    if (blockRows && !HalvedLinesKeepTheirChroma(height, b.firstRow, b.mv0, b.wayV)) return false;
    return b.Turn(c_, io_, dst_, dstPitch_, pick, picks + pickLeft, line, lines + lineLeft);
  }
};

}  // namespace

bool QuadBand::MoveSamples(const BlitRect& g) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  const bool fromRgb = c_.mode == Mode::kRgbToYuv;
  if ((c_.mode != Mode::kYuvToYuv && !fromRgb) || s.semiPlanar || d.semiPlanar || s.indexed) return false;
  // The destination chroma is written from the pixels at multiples of its subsampling (in
  // routine axes) from the groups' start.
  const int dh = c_.swap ? d.vsub : d.hsub, dv = c_.swap ? d.hsub : d.vsub;
  const int width = g.right - g.left;
  // Turned planes store the chroma of the first pixel of each two, on every second row.
  TurnedBand turned;
  if (turned.Take(c_, io_, dstPitch_, g) &&
      turned.Turn(c_, io_, dst_, dstPitch_, 0, (width + 1) / 2, 0, (g.bottom - g.top + 1) / 2))
    return true;
  if (fromRgb) return RgbToYuvRows(c_, io_, dst_, dstPitch_).Run(g);
  std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[2 * size_t(width)]);
  std::unique_ptr<PixelIo::Axis[]> cols(new (std::nothrow) PixelIo::Axis[size_t(width)]);
  if (!offsets || !cols) return false;
  ptrdiff_t* srcOff = offsets.get();
  ptrdiff_t* dstOff = offsets.get() + width;
  for (int i = 0; i < width; ++i) cols[i] = io_.Column(g.left + i);

  for (int k = 0; k < (d.HasChroma() ? 3 : 1); ++k) {
    const int stepU = k ? dh : 1, stepV = k ? dv : 1;
    const int n = (width + stepU - 1) / stepU;
    const int dp = PlaneOf(d, k);
    const bool constant = k && !s.HasChroma();  // a grey source's chroma is mid-grey
    const uint8_t* map = k ? (io_.ChromaLevels() ? c_.code->base + 256 : nullptr)
                           : (c_.levelWork ? c_.code->base : nullptr);
    for (int i = 0; i < n; ++i) {
      const int u = g.left + i * stepU;
      const int x = cols[i * stepU].first;
      srcOff[i] = constant ? 0 : ColumnOffset(s, k, x);
      const int du = io_.MapU(u);
      dstOff[i] = c_.swap ? ptrdiff_t(RowOf(d, k, du)) * dstPitch_[dp] : ColumnOffset(d, k, du);
    }
    const bool copyRun = !map && !constant && Consecutive(srcOff, n) && Consecutive(dstOff, n);
    int v = g.top;
    if (c_.swap && !constant && Consecutive(srcOff, n)) v = TurnedRows(k, g, stepV, n, srcOff[0], dstOff, map);
    for (; v < g.bottom; v += stepV) {
      const int dv2 = io_.MapV(v);
      uint8_t* out = dst_[dp] + (c_.swap ? ptrdiff_t(ColumnOffset(d, k, dv2))
                                         : ptrdiff_t(RowOf(d, k, dv2)) * dstPitch_[dp]);
      if (constant) {
        for (int i = 0; i < n; ++i) out[dstOff[i]] = 128;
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

int QuadBand::TurnedRows(int k, const BlitRect& g, int stepV, int n, ptrdiff_t srcStart, const ptrdiff_t* dstOff,
                         const uint8_t* map) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  const int dp = PlaneOf(d, k);
  const ComponentRowKernels& kernels = ActiveComponentRowKernels();
  const int total = (g.bottom - g.top + stepV - 1) / stepV;
  std::unique_ptr<const uint8_t*[]> rows(new (std::nothrow) const uint8_t*[size_t(total)]);
  std::unique_ptr<uint8_t[]> levelled;
  if (map) levelled.reset(new (std::nothrow) uint8_t[size_t(kTurnRows) * n]);
  if (!rows || (map && !levelled)) return g.top;
  // The rows from the first that go to neighbouring destination columns, one way.
  int count = 0, first = 0, dir = 0;
  for (; count < total; ++count) {
    const int vr = g.top + count * stepV;
    const int col = ColumnOffset(d, k, io_.MapV(vr));
    if (count == 0) first = col;
    if (count == 1) dir = col - first;
    if (count && ((dir != 1 && dir != -1) || col != first + count * dir)) break;
    rows[count] = io_.SrcRow(PlaneOf(s, k), RowOf(s, k, io_.Row(vr).first)) + srcStart;
  }
  count &= ~(kTurnRows / 4 - 1);
  const ptrdiff_t even = count ? EvenStep(dstOff, n) : 0;
  if (count && !map) Turn(kernels, rows.get(), count, n, dst_[dp] + first, dstOff, even, dir);
  // Through the map, kTurnRows at a time.
  for (int r = 0; map && r < count; r += kTurnRows) {
    const int size = std::min(kTurnRows, count - r);
    const uint8_t* from[kTurnRows];
    for (int j = 0; j < size; ++j) {
      uint8_t* to = levelled.get() + size_t(j) * n;
      for (int i = 0; i < n; ++i) to[i] = map[rows[r + j][i]];
      from[j] = to;
    }
    Turn(kernels, from, size, n, dst_[dp] + first + r * dir, dstOff, even, dir);
  }
  return g.top + count * stepV;
}

bool RgbToYuvPixelRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch,
                       const BlitRect& g) {
  if (c.mode != Mode::kRgbToYuv || !c.src.rgb || c.dst.semiPlanar || c.centre || c.level > 2) return false;
  return RgbToYuvLastRows(c, io, dst, dstPitch).Run(g);
}

bool HalvedLinesKeepTheirChroma(int n, int srcFirst, int dstFirst, int way) {
  if (n < 2) return true;
  // The destination lines take lines in pairs from line 0 or 1 (before it, line 0 alone), and
  // each such pair reads one source line where it starts a source pair too. A line alone
  // at the end stores in a block only past the last whole pair, where n is odd.
  const int pair = (way > 0 ? dstFirst : dstFirst + 1) & 1;
  if (pair + 1 < n && ((srcFirst + pair) & 1)) return false;
  const bool aloneAtEnd = ((n - 1 - pair) & 1) == 0;
  return !aloneAtEnd || (n & 1);
}

bool PairedLinesShareChroma(int n, int first, int sub) {
  // A pair splits where its second line starts a chroma line. Its second lines step by two,
  // so their remainders by sub repeat after sub pairs: at most sub of them to look at.
  const int pairs = std::min(n / 2, sub);
  for (int i = 0; i < pairs; ++i)
    if ((first + 2 * i + 1) % sub == 0) return false;
  return true;
}

bool YuvToYuvPixelRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch,
                       const BlitRect& g, bool blockRows) {
  if (c.mode != Mode::kYuvToYuv || c.src.semiPlanar || c.dst.semiPlanar) return false;
  return YuvToYuvLastRows(c, io, dst, dstPitch).Run(g, blockRows);
}

bool QuadBand::MovePixels(const BlitRect& g) { return MoveRgbPixels(c_, io_, dst_, dstPitch_, g); }

bool MoveRgbPixels(const BlitContext& c_, const PixelIo& io_, uint8_t* const* dst_, const int32_t* dstPitch_,
                   const BlitRect& g) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  if (c_.mode != Mode::kRgbToRgb || !s.rgb || !d.rgb) return false;
  const int width = g.right - g.left;
  const int sb = s.bitsPerPixel / 8, db = d.bitsPerPixel / 8;
  // The same layout without unused bits moves pixels whole; another is repacked component
  // by component (which leaves unused bits zero, as every other body does).
  const uint32_t full = db == 4 ? ~0u : (1u << (8 * db)) - 1;
  const bool same = sb == db && std::equal(s.mask, s.mask + 3, d.mask) &&
                    (d.mask[0] | d.mask[1] | d.mask[2]) == full;
  auto dstAt = [&](int u) { return ptrdiff_t(io_.MapU(u)) * (c_.swap ? ptrdiff_t(dstPitch_[0]) : db); };
  // A one-to-one row into pixels that follow one another (the destination's step is the same
  // all along) needs no table of its columns, unless pixels are packed one at a time.
  const int first = io_.ConsecutiveColumns(g.left, width);
  const bool walk = first < 0 || (width > 1 && dstAt(g.left + 1) - dstAt(g.left) != db) || (!same && db != 2);
  std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[walk ? 2 * size_t(width) : 2]);
  std::unique_ptr<PixelIo::Axis[]> cols(walk ? new (std::nothrow) PixelIo::Axis[size_t(width)] : nullptr);
  if (!offsets || (walk && !cols)) return false;
  ptrdiff_t* srcOff = offsets.get();
  ptrdiff_t* dstOff = offsets.get() + (walk ? width : 1);
  if (!walk) srcOff[0] = ptrdiff_t(first) * sb, dstOff[0] = dstAt(g.left);
  for (int i = 0; walk && i < width; ++i) {
    const int u = g.left + i;
    cols[i] = io_.Column(u);
    srcOff[i] = ptrdiff_t(cols[i].first) * sb;
    dstOff[i] = dstAt(u);
  }
  bool srcRun = true, dstRun = true;
  for (int i = 1; walk && i < width; ++i) {
    srcRun = srcRun && srcOff[i] == srcOff[0] + ptrdiff_t(i) * sb;
    dstRun = dstRun && dstOff[i] == dstOff[0] + ptrdiff_t(i) * db;
  }
  ComponentRows rows(c_, io_);
  std::unique_ptr<uint8_t[]> packed;
  if (!same) {
    packed.reset(new (std::nothrow) uint8_t[size_t(width) * 4]);
    if (!packed || !(walk ? rows.Prepare(cols.get(), width) : rows.Prepare(g.left, width))) return false;
  }
  uint8_t keep[3];
  int shift[3];
  for (int k = 0; k < 3; ++k) {
    keep[k] = uint8_t((0xFFu << (8 - d.bits[k])) & 0xFF);
    shift[k] = d.low[k] - (8 - d.bits[k]);
  }
  const ComponentRowKernels& kernels = ActiveComponentRowKernels();
  // 3-byte pixels along a 16-bit destination row are repacked in one pass.
  const bool packWhole = !same && db == 2 && dstRun && rows.Step() == 1;
  const PixelPackKernels& pack = ActivePixelPackKernels();
  for (int v = g.top; v < g.bottom; ++v) {
    const int mv = io_.MapV(v);
    uint8_t* out = dst_[0] + (c_.swap ? ptrdiff_t(mv) * db : ptrdiff_t(mv) * dstPitch_[0]);
    const uint8_t* in = io_.SrcRow(0, io_.Row(v).first);
    if (same) {
      if (srcRun && dstRun) {
        std::memcpy(out + dstOff[0], in + srcOff[0], size_t(width) * size_t(db));
        continue;
      }
      switch (db) {
        case 2: for (int i = 0; i < width; ++i) std::memcpy(out + dstOff[i], in + srcOff[i], 2); break;
        case 3: for (int i = 0; i < width; ++i) std::memcpy(out + dstOff[i], in + srcOff[i], 3); break;
        default: for (int i = 0; i < width; ++i) std::memcpy(out + dstOff[i], in + srcOff[i], 4); break;
      }
      continue;
    }
    if (packWhole) {
      pack.pack24to16(in + rows.Start(), rows.Pos(), keep, shift, width, out + dstOff[0]);
      continue;
    }
    rows.Fill(in, kernels);
    if (db == 2) {
      // Along the destination row the pixels are packed in place.
      uint8_t* to = dstRun ? out + dstOff[0] : packed.get();
      kernels.pack16(rows.comp, keep, shift, width, to);
      if (!dstRun)
        for (int i = 0; i < width; ++i) std::memcpy(out + dstOff[i], to + 2 * i, 2);
      continue;
    }
    for (int i = 0; i < width; ++i) {
      uint32_t word = 0;
      for (int k = 0; k < 3; ++k) {
        const uint32_t top = rows.comp[k][i] & keep[k];
        word |= shift[k] >= 0 ? top << shift[k] : top >> -shift[k];
      }
      uint8_t* q = out + dstOff[i];
      for (int b = 0; b < db; ++b) q[b] = uint8_t(word >> (8 * b));
    }
  }
  return true;
}

}  // namespace display
