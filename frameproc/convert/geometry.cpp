#include "frameproc/convert/geometry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "frameproc/convert/colour.h"
#include "frameproc/convert/pixels.h"
#include "frameproc/convert/kernels.h"

namespace frameproc {

Orientation OrientationOf(int rotation, int flip) {
  using O = Orientation;
  static constexpr O kTable[4][4] = {
      // flip: none, mirror, upside down, both
      {O::kIdentity, O::kMirror, O::kFlip, O::kTurn180},             // 0
      {O::kTurn90, O::kTranspose, O::kAntiTranspose, O::kTurn270},   // 90
      {O::kTurn180, O::kFlip, O::kMirror, O::kIdentity},             // 180
      {O::kTurn270, O::kAntiTranspose, O::kTranspose, O::kTurn90},   // 270
  };
  return kTable[(rotation / 90) & 3][flip & 3];
}

namespace {

// How one axis of the oriented picture walks the source: along its rows or its columns,
// forwards or backwards, with the step of that source axis.
struct Axis {
  bool sourceRows;
  bool reversed;
  int full;  // length of this axis in the oriented, scaled picture
  int64_t step;

  int Position(int index) const {
    const int64_t u = reversed ? full - 1 - index : index;
    return int((u * step) >> 10);
  }
  ptrdiff_t Offset(int position, int pitch) const {
    return sourceRows ? ptrdiff_t(position) * pitch : position;
  }
};

struct Axes {
  Axis rows, cols;  // axes of the oriented picture's rows and columns
};

// fullW x fullH is the oriented picture; steps belong to the source's columns and rows.
Axes AxesOf(Orientation o, int fullW, int fullH, int64_t stepX, int64_t stepY) {
  using O = Orientation;
  const bool swap = SwapsAxes(o);
  bool revRows = false, revCols = false;
  switch (o) {
    case O::kIdentity: case O::kTranspose: break;
    case O::kTurn90: revCols = true; break;
    case O::kTurn180: case O::kAntiTranspose: revRows = revCols = true; break;
    case O::kTurn270: case O::kFlip: revRows = true; break;
    case O::kMirror: revCols = true; break;
  }
  return {Axis{!swap, revRows, fullH, swap ? stepX : stepY},
          Axis{swap, revCols, fullW, swap ? stepY : stepX}};
}

// The plane-sized view of the axes: chroma halves the full lengths (rounding up).
Axes Halved(Axes a) {
  a.rows.full = (a.rows.full + 1) / 2;
  a.cols.full = (a.cols.full + 1) / 2;
  return a;
}

class Offsets {
 public:
  bool Allocate(size_t n) {
    data_.reset(new (std::nothrow) ptrdiff_t[n]);
    return data_ != nullptr;
  }
  ptrdiff_t* operator()(size_t at) { return data_.get() + at; }

 private:
  std::unique_ptr<ptrdiff_t[]> data_;
};

bool WindowInside(const CropRect& r, int fullW, int fullH) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         r.right <= fullW && r.bottom <= fullH;
}

bool WindowFits(const CropRect& r, int fullW, int fullH, int tw, int th) {
  return WindowInside(r, fullW, fullH) && r.right - r.left == tw && r.bottom - r.top == th;
}

// Scaled turns: each target column samples one source row at the positions rowOff gives, so
// the columns are resampled as rows of a scratch plane (one plan for all), which is then
// turned. Offsets that fall along the row are gathered backwards so the plan's windows start
// at the row's beginning. False when the scratch could not be had.
bool GatherTurned(uint8_t* dst, int dpitch, int w, int h, const uint8_t* src, const ptrdiff_t* rowOff,
                  const ptrdiff_t* colOff, int rowBytes) {
  const bool backwards = h > 1 && rowOff[h - 1] < rowOff[0];
  std::unique_ptr<ptrdiff_t[]> offsets(new (std::nothrow) ptrdiff_t[size_t(h)]);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t(w) * size_t(h)]);
  GatherPlan plan;
  if (!offsets || !scratch) return false;
  for (int r = 0; r < h; ++r) offsets[r] = rowOff[backwards ? h - 1 - r : r];
  if (!plan.Build(offsets.get(), h, rowBytes)) return false;
  uint8_t* row = scratch.get();
  for (int c = 0; c < w; ++c, row += h) {
    if (c > 0 && colOff[c] == colOff[c - 1]) {
      std::memcpy(row, row - h, size_t(h));
    } else {
      GatherRow(row, src + colOff[c], offsets.get(), h, plan);
    }
  }
  TurnPlane(dst, dpitch, scratch.get() + (backwards ? h - 1 : 0), backwards ? -1 : 1, h, w, h);
  return true;
}

// Copies target[r][c] = src[rowOff[r] + colOff[c]], in tiles so that turned planes still read
// the source with some locality. `rowBytes`: the bytes of a source row. `alongRows`: target
// rows run along source rows (rowOff then holds row starts), else along its columns.
void Gather(uint8_t* dst, int dpitch, int w, int h, const uint8_t* src, const ptrdiff_t* rowOff,
            const ptrdiff_t* colOff, int rowBytes, bool alongRows) {
  // Unscaled rows are copies or mirrors; unscaled turns walk the source by +-1 down the
  // target and by a fixed stride across it.
  const ptrdiff_t across = w > 1 ? colOff[1] - colOff[0] : 0;
  const ptrdiff_t down = h > 1 ? rowOff[1] - rowOff[0] : 1;
  bool linearCols = true, linearRows = true;
  for (int c = 2; c < w && linearCols; ++c) linearCols = colOff[c] == colOff[0] + c * across;
  for (int r = 2; r < h && linearRows; ++r) linearRows = rowOff[r] == rowOff[0] + r * down;
  if (linearCols && (across == 1 || w == 1)) {
    for (int r = 0; r < h; ++r)
      std::memcpy(dst + ptrdiff_t(r) * dpitch, src + rowOff[r] + colOff[0], size_t(w));
    return;
  }
  if (linearCols && across == -1) {
    for (int r = 0; r < h; ++r) MirrorRow(dst + ptrdiff_t(r) * dpitch, src + rowOff[r] + colOff[0], w);
    return;
  }
  if (linearCols && linearRows && (down == 1 || down == -1)) {
    TurnPlane(dst, dpitch, src + rowOff[0] + colOff[0], down, across, w, h);
    return;
  }
  if (!alongRows && w >= 8 && h >= 8 && GatherTurned(dst, dpitch, w, h, src, rowOff, colOff, rowBytes)) return;
  // Scaled rows: one resampling plan serves every row.
  GatherPlan plan;
  if (alongRows && plan.Build(colOff, w, rowBytes) && plan.groups > 0) {
    for (int r = 0; r < h; ++r) {
      uint8_t* d = dst + ptrdiff_t(r) * dpitch;
      if (r > 0 && rowOff[r] == rowOff[r - 1]) {
        std::memcpy(d, d - dpitch, size_t(w));
      } else {
        GatherRow(d, src + rowOff[r], colOff, w, plan);
      }
    }
    return;
  }
  constexpr int kTile = 32;
  for (int r0 = 0; r0 < h; r0 += kTile) {
    const int r1 = std::min(h, r0 + kTile);
    for (int c0 = 0; c0 < w; c0 += kTile) {
      const int c1 = std::min(w, c0 + kTile);
      for (int r = r0; r < r1; ++r) {
        const uint8_t* base = src + rowOff[r];
        uint8_t* d = dst + ptrdiff_t(r) * dpitch;
        for (int c = c0; c < c1; ++c) d[c] = base[colOff[c]];
      }
    }
  }
}

// One plane of an oriented, scaled picture: the window starts at (left, top) of the plane.
void OrientPlane(uint8_t* dst, int dpitch, int w, int h, const uint8_t* src, int spitch,
                 int swidth, const Axes& a, int left, int top, Offsets& buf) {
  if (a.rows.step == 1024 && a.cols.step == 1024) {
    // Unscaled: both axes step through the source evenly, so no tables are needed. Rows that
    // walk a source column are turned; others are copies or mirrors of source rows.
    const ptrdiff_t origin = a.rows.Offset(a.rows.Position(top), spitch) + a.cols.Offset(a.cols.Position(left), spitch);
    const auto stride = [&](const Axis& x) { return (x.reversed ? -1 : 1) * (x.sourceRows ? ptrdiff_t(spitch) : 1); };
    const ptrdiff_t down = stride(a.rows), across = stride(a.cols);
    if (down == 1 || down == -1) {
      TurnPlane(dst, dpitch, src + origin, down, across, w, h);
      return;
    }
    if (across != 1) {
      MirrorRows(dst, dpitch, src + origin, down, w, h);
      return;
    }
    for (int r = 0; r < h; ++r) std::memcpy(dst + ptrdiff_t(r) * dpitch, src + origin + r * down, size_t(w));
    return;
  }
  ptrdiff_t* rowOff = buf(0);
  ptrdiff_t* colOff = buf(size_t(h));
  for (int r = 0; r < h; ++r) rowOff[r] = a.rows.Offset(a.rows.Position(top + r), spitch);
  for (int c = 0; c < w; ++c) colOff[c] = a.cols.Offset(a.cols.Position(left + c), spitch);
  Gather(dst, dpitch, w, h, src, rowOff, colOff, swidth, a.rows.sourceRows);
}

// The axes of a scaled (vw x vh), oriented picture whose window must be the target's size.
bool PlanAxes(const YuvPlanes& s, Orientation o, const CropRect& win, int vw, int vh, int tw,
              int th, Axes& a) {
  if (!ValidPlanes(s) || vw < 1 || vh < 1) return false;
  const bool swap = SwapsAxes(o);
  const int fullW = swap ? vh : vw, fullH = swap ? vw : vh;
  if (!WindowFits(win, fullW, fullH, tw, th)) return false;
  a = AxesOf(o, fullW, fullH, ScaleStep(s.width, vw), ScaleStep(s.height, vh));
  return true;
}

int OrientAll(const YuvPlanes& t, const YuvPlanes& s, Orientation o, const CropRect& win,
              int vw, int vh) {
  Axes a;
  if (!ValidPlanes(t) || !PlanAxes(s, o, win, vw, vh, t.width, t.height, a)) return kFrameBadSize;
  Offsets buf;
  if (!buf.Allocate(size_t(t.width) + size_t(t.height))) return kFrameNoMemory;
  OrientPlane(t.y, t.pitch, t.width, t.height, s.y, s.pitch, s.width, a, win.left, win.top, buf);
  const Axes ac = Halved(a);
  const int cw = (t.width + 1) / 2, ch = (t.height + 1) / 2;
  const int tcp = ChromaPitch(t.pitch), scp = ChromaPitch(s.pitch);
  OrientPlane(t.u, tcp, cw, ch, s.u, scp, (s.width + 1) / 2, ac, win.left / 2, win.top / 2, buf);
  OrientPlane(t.v, tcp, cw, ch, s.v, scp, (s.width + 1) / 2, ac, win.left / 2, win.top / 2, buf);
  return kFrameOk;
}

CropRect Whole(const YuvPlanes& t) { return {0, 0, t.width, t.height}; }
CropRect Whole(const PackedPicture& t) { return {0, 0, t.width, t.height}; }

bool ValidRotation(int rotation) {
  return rotation == 90 || rotation == 180 || rotation == 270;
}

}  // namespace

void ScalePlane(uint8_t* target, const uint8_t* source, int rows, int64_t stepY, int64_t stepX,
                int columns, int sourcePitch, int targetPitch) {
  // Every row samples the same columns: one resampling plan, whose windows stay within the
  // last column sampled. A row that samples the source row of the row before is a copy.
  Offsets cols;
  GatherPlan plan;
  if (columns > 0 && cols.Allocate(size_t(columns))) {
    ptrdiff_t* off = cols(0);
    for (int i = 0; i < columns; ++i) off[i] = ptrdiff_t((i * stepX) >> 10);
    if (plan.Build(off, columns, off[columns - 1] + 1)) {
      for (int j = 0; j < rows; ++j) {
        uint8_t* dst = target + ptrdiff_t(j) * targetPitch;
        const int64_t row = (j * stepY) >> 10;
        if (j > 0 && row == ((j - 1) * stepY) >> 10) {
          std::memcpy(dst, dst - targetPitch, size_t(columns));
        } else {
          GatherRow(dst, source + ptrdiff_t(row) * sourcePitch, off, columns, plan);
        }
      }
      return;
    }
  }
  for (int j = 0; j < rows; ++j) {
    const uint8_t* src = source + ptrdiff_t((j * stepY) >> 10) * sourcePitch;
    uint8_t* dst = target + ptrdiff_t(j) * targetPitch;
    int64_t x = 0;
    for (int i = 0; i < columns; ++i, x += stepX) dst[i] = src[x >> 10];
  }
}

int OrientYuv(const YuvPlanes& t, const YuvPlanes& s, Orientation o, const CropRect& window,
              int vw, int vh) {
  return OrientAll(t, s, o, window, vw, vh);
}

int ScaleYuv(const YuvPlanes& t, const YuvPlanes& s) {
  if (!ValidPlanes(t) || !ValidPlanes(s)) return kFrameBadSize;
  const int64_t sx = ScaleStep(s.width, t.width), sy = ScaleStep(s.height, t.height);
  const int cw = (t.width + 1) / 2, ch = (t.height + 1) / 2;
  const int tcp = ChromaPitch(t.pitch), scp = ChromaPitch(s.pitch);
  ScalePlane(t.y, s.y, t.height, sy, sx, t.width, s.pitch, t.pitch);
  ScalePlane(t.u, s.u, ch, sy, sx, cw, scp, tcp);
  ScalePlane(t.v, s.v, ch, sy, sx, cw, scp, tcp);
  return kFrameOk;
}

int ScaleYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh) {
  return OrientAll(t, s, Orientation::kIdentity, r, vw, vh);
}

int ScaleYuvMirror(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh,
                   int flip) {
  if (flip < 1 || flip > 3) return kFrameUnsupported;
  return OrientAll(t, s, OrientationOf(0, flip), r, vw, vh);
}

int ScaleYuvRot(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh,
                int rotation) {
  if (!ValidRotation(rotation)) return kFrameBadRotation;
  return OrientAll(t, s, OrientationOf(rotation, 0), r, vw, vh);
}

int ScaleYuvRotMirror(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int vw, int vh,
                      int rotation, int flip) {
  if (!ValidRotation(rotation) && rotation != 0) return kFrameBadRotation;
  if (flip < 0 || flip > 3) return kFrameUnsupported;
  return OrientAll(t, s, OrientationOf(rotation, flip), r, vw, vh);
}

int CopyYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r) {
  if (!ValidPlanes(s)) return kFrameBadSize;
  return OrientAll(t, s, Orientation::kIdentity, r, s.width, s.height);
}

int MirrorYuv(const YuvPlanes& t, const YuvPlanes& s, int flip) {
  return MirrorYuvRect(t, s, Whole(t), flip);
}

int MirrorYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int flip) {
  if (!ValidPlanes(s)) return kFrameBadSize;
  return ScaleYuvMirror(t, s, r, s.width, s.height, flip);
}

int RotateYuv(const YuvPlanes& t, const YuvPlanes& s, int rotation) {
  return RotateYuvRect(t, s, Whole(t), rotation);
}

int RotateYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int rotation) {
  if (!ValidPlanes(s)) return kFrameBadSize;
  return ScaleYuvRot(t, s, r, s.width, s.height, rotation);
}

int RotateMirrorYuv(const YuvPlanes& t, const YuvPlanes& s, int rotation, int flip) {
  return RotateMirrorYuvRect(t, s, Whole(t), rotation, flip);
}

int RotateMirrorYuvRect(const YuvPlanes& t, const YuvPlanes& s, const CropRect& r, int rotation,
                        int flip) {
  if (!ValidPlanes(s)) return kFrameBadSize;
  return ScaleYuvRotMirror(t, s, r, s.width, s.height, rotation, flip);
}

// ---- RGB565 ----------------------------------------------------------------------------

namespace {

// Source offsets per target row and column, for luma and for the chroma pair.
struct Rgb565Job {
  const uint8_t *y, *u, *v;
  const ptrdiff_t *rowY, *colY, *rowC, *colC;
  uint8_t* out;
  ptrdiff_t stride;  // bytes
  int w, h;
  bool shortcut;  // equal luma in a pair: the second pixel copies the first
  bool reverse;   // 180 degrees: computed in source order, stored from the bottom right
  int srcWidth = 0;  // of the source picture

  uint8_t Luma(int r, int c) const { return y[rowY[r] + colY[c]]; }
  uint16_t Pixel(Dither& d, int r, int c) const {
    const ptrdiff_t k = rowC[r] + colC[c];
    return d.Pixel(Luma(r, c), ChromaOf(u[k], v[k]));
  }
  uint8_t* At(int r, int c) const {
    return reverse ? out + (h - 1 - r) * stride + 2 * (w - 1 - c) : out + r * stride + 2 * c;
  }
  void Put(int r, int c, uint16_t p) const { Store16(At(r, c), p); }
  // Two pixels of one row, (r, c) and (r, c + 1), in one store.
  void PutPair(int r, int c, uint16_t p0, uint16_t p1) const {
    if (reverse) {
      Store32(At(r, c + 1), uint32_t(p1) | uint32_t(p0) << 16);
    } else {
      Store32(At(r, c), uint32_t(p0) | uint32_t(p1) << 16);
    }
  }
};

// n 16-bit pixels stored in reverse order, the first at `last` and the others below it; four
// at a time with their order reversed in a 64-bit word.
void ReversePixels(uint8_t* last, const uint8_t* px, int n) {
  int c = 0;
  for (; c + 4 <= n; c += 4) {
    uint64_t p;
    std::memcpy(&p, px + 2 * c, 8);
    p = p >> 32 | p << 32;
    p = (p >> 16 & 0x0000FFFF0000FFFFull) | (p & 0x0000FFFF0000FFFFull) << 16;
    std::memcpy(last - 2 * c - 6, &p, 8);
  }
  for (; c < n; ++c) std::memcpy(last - 2 * c, px + 2 * c, 2);
}

void ConvertPass(bool pairs, uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                 Dither& d) {
  if (pairs) {
    Rgb565Row(out, y, u, v, n, d);
  } else {
    Rgb565RowEach(out, y, u, v, n, d);
  }
}

// Scratch for one pass gathered into sequence order: luma, one chroma pair per pixel pair,
// and the converted pixels. Null members when it could not be allocated.
struct PassBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint8_t *y = nullptr, *u = nullptr, *v = nullptr, *out = nullptr;
  explicit PassBuffer(int n) {
    if (n <= 0) return;
    bytes.reset(new (std::nothrow) uint8_t[size_t(n) * 4 + 8]);
    if (!bytes) return;
    y = bytes.get();
    u = y + n;
    v = u + (n + 1) / 2;
    out = v + (n + 1) / 2 + 1;
    out += reinterpret_cast<uintptr_t>(out) & 1;
  }
  // Runs the pass over n gathered pixels, into `to` or the buffer's own output; `pairs`
  // lets the second of a pair with equal luma copy the first.
  void Convert(bool pairs, int n, uint8_t* to = nullptr) {
    Dither d;
    ConvertPass(pairs, to ? to : out, y, u, v, n, d);
  }
};

// Converted target columns waiting to be stored. Storing a few neighbouring columns row by
// row writes each target row's bytes together, where one column at a time touches a new
// row of the target for every pixel.
class ColumnBatch {
 public:
  ColumnBatch(const Rgb565Job& j, int firstRow, int rowStep, int rows)
      : j_(j), firstRow_(firstRow), rowStep_(rowStep), rows_(rows) {
    if (rows > 0) bytes_.reset(new (std::nothrow) uint8_t[size_t(rows) * 2 * kColumns]);
  }
  bool Ready() const { return bytes_ != nullptr; }
  // Room for `columns` converted columns (one pass); flushes first when the batch is full.
  uint8_t* Slot(int columns) {
    if (used_ + columns > kColumns) Flush();
    uint8_t* at = bytes_.get() + size_t(used_) * rows_ * 2;
    used_ += columns;
    return at;
  }
  // Target column c holds pixel i of its pass at px + 2 * step * i.
  void Add(int c, const uint8_t* px, int step) { entries_[count_++] = {c, px, step}; }
  void Flush() {
    if (count_ == kColumns && FlushNeighbours()) {
      count_ = used_ = 0;
      return;
    }
    for (int i = 0, r = firstRow_; i < rows_ && count_ > 0; ++i, r += rowStep_) {
      uint8_t* row = j_.At(r, 0);  // turned members store unreversed
      for (int e = 0; e < count_; ++e)
        std::memcpy(row + 2 * entries_[e].c, entries_[e].px + 2 * entries_[e].step * i, 2);
    }
    count_ = used_ = 0;
  }

 private:
  static constexpr int kColumns = 8;
  // A full batch of passes into neighbouring columns (either way round), one or two columns
  // a pass: each target row takes eight pixels in one store.
  bool FlushNeighbours() const {
    const int dir = entries_[1].c - entries_[0].c, step = entries_[0].step;
    if ((dir != 1 && dir != -1) || step < 1 || step > 2) return false;
    const uint8_t* col[kColumns];
    for (int e = 0; e < kColumns; ++e) {
      if (entries_[e].step != step || entries_[e].c != entries_[0].c + e * dir) return false;
      col[dir > 0 ? e : kColumns - 1 - e] = entries_[e].px;
    }
    const int left = dir > 0 ? entries_[0].c : entries_[kColumns - 1].c;
    StoreColumns(j_.At(firstRow_, 0) + 2 * left, rowStep_ * j_.stride, col, rows_, step);
    return true;
  }
  struct Entry {
    int c;
    const uint8_t* px;
    int step;
  };
  const Rgb565Job& j_;
  int firstRow_, rowStep_, rows_;
  std::unique_ptr<uint8_t[]> bytes_;
  Entry entries_[kColumns] = {};
  int count_ = 0, used_ = 0;
};

// A pass is one target row; pairs are (c, c + 1) from the left.
void Rgb565Rows(const Rgb565Job& j) {
  // Pairs that share their chroma go through the gathered pass.
  bool pairsShare = true;
  for (int c = 0; pairsShare && c + 1 < j.w; c += 2) pairsShare = j.colC[c] == j.colC[c + 1];
  PassBuffer pass(pairsShare ? j.w : 0);
  // Every row samples the same columns: one resampling plan for luma, one for the pairs'
  // chroma.
  const int pairs = (j.w + 1) / 2;
  GatherPlan lumaPlan, chromaPlan;
  Offsets chromaCols;
  bool planned = pass.y && j.srcWidth > 0 && chromaCols.Allocate(size_t(pairs));
  if (planned) {
    for (int k = 0; k < pairs; ++k) *chromaCols(size_t(k)) = j.colC[2 * k];
    planned = lumaPlan.Build(j.colY, j.w, j.srcWidth) &&
              chromaPlan.Build(chromaCols(0), pairs, (j.srcWidth + 1) / 2);
  }
  // Columns taken as they lie (no scaling, no turn): the pass reads the source rows and,
  // unless the rows are stored reversed, writes the target row.
  bool asTheyLie = planned;
  for (int c = 0; asTheyLie && c < j.w; ++c) asTheyLie = j.colY[c] == c && *chromaCols(size_t(c / 2)) == c / 2;
  for (int r = 0; r < j.h; ++r) {
    if (asTheyLie) {
      const uint8_t* u = j.u + j.rowC[r];
      const uint8_t* v = j.v + j.rowC[r];
      Dither d;
      if (!j.reverse) {
        ConvertPass(j.shortcut, j.At(r, 0), j.y + j.rowY[r], u, v, j.w, d);
        continue;
      }
      ConvertPass(j.shortcut, pass.out, j.y + j.rowY[r], u, v, j.w, d);
    } else if (planned) {
      GatherRow(pass.y, j.y + j.rowY[r], j.colY, j.w, lumaPlan);
      GatherRow(pass.u, j.u + j.rowC[r], chromaCols(0), pairs, chromaPlan);
      GatherRow(pass.v, j.v + j.rowC[r], chromaCols(0), pairs, chromaPlan);
    } else if (pass.y) {
      const uint8_t* yr = j.y + j.rowY[r];
      for (int c = 0; c < j.w; ++c) pass.y[c] = yr[j.colY[c]];
      for (int c = 0; c < j.w; c += 2) {
        const ptrdiff_t k = j.rowC[r] + j.colC[c];
        pass.u[c / 2] = j.u[k];
        pass.v[c / 2] = j.v[k];
      }
    }
    if (pass.y) {
      // Rows stored as computed go straight to the target.
      if (!asTheyLie) pass.Convert(j.shortcut, j.w, j.reverse ? nullptr : j.At(r, 0));
      if (j.reverse) ReversePixels(j.At(r, 0), pass.out, j.w);
      continue;
    }
    Dither d;
    int c = 0;
    for (; c + 1 < j.w; c += 2) {
      const uint16_t p0 = j.Pixel(d, r, c);
      const uint16_t p1 =
          j.shortcut && j.Luma(r, c + 1) == j.Luma(r, c) ? p0 : j.Pixel(d, r, c + 1);
      j.PutPair(r, c, p0, p1);
    }
    if (c < j.w) j.Put(r, c, j.Pixel(d, r, c));
  }
}

// Turned by 90 (column pairs from the right, rows top down) or 270 (column pairs from the
// left, rows bottom up). Same-size members run each column as its own pass and pair
// consecutive pixels of the column; scaling members run one pass through both columns of a
// pair, row by row, and pair the two pixels of a row.
void Rgb565Columns(const Rgb565Job& j, bool turn90, bool sharedPass) {
  const int rowStep = turn90 ? 1 : -1, firstRow = turn90 ? 0 : j.h - 1;
  // Gathered passes where each pair shares its chroma.
  bool pairsShare = true;
  if (sharedPass) {
    for (int k = 0; pairsShare && k + 1 < j.w; k += 2)
      pairsShare = turn90 ? j.colC[j.w - 1 - k] == j.colC[j.w - 2 - k]
                          : j.colC[k] == j.colC[k + 1];
  } else {
    for (int i = 0, r = firstRow; pairsShare && i + 1 < j.h; i += 2, r += 2 * rowStep)
      pairsShare = j.rowC[r] == j.rowC[r + rowStep];
  }
  // Unscaled turns walk a source row forwards along each target column: the pass reads the
  // source planes where they are.
  bool direct = !sharedPass;
  for (int i = 0, r = firstRow; direct && i < j.h; ++i, r += rowStep)
    direct = j.rowY[r] == j.rowY[firstRow] + i && j.rowC[r] == j.rowC[firstRow] + i / 2;
  PassBuffer pass(pairsShare ? 2 * j.h : 0);
  ColumnBatch batch(j, firstRow, rowStep, pass.y ? j.h : 0);
  if (!batch.Ready()) pass = PassBuffer(0);
  // Scaled turns: a target column samples one source row at the same positions as every
  // other column, in walking order; resampling plans take them, and the pass interleaves
  // the pair's two columns.
  Offsets walk;
  GatherPlan lumaPlan, chromaPlan;
  std::unique_ptr<uint8_t[]> columns;
  bool planned = sharedPass && pass.y && walk.Allocate(2 * size_t(j.h));
  if (planned) {
    for (int i = 0, r = firstRow; i < j.h; ++i, r += rowStep) {
      *walk(size_t(i)) = j.rowY[r];
      *walk(size_t(j.h + i)) = j.rowC[r];
    }
    columns.reset(new (std::nothrow) uint8_t[2 * size_t(j.h)]);
    planned = columns && lumaPlan.Build(walk(0), j.h, j.srcWidth) &&
              chromaPlan.Build(walk(size_t(j.h)), j.h, (j.srcWidth + 1) / 2);
  }
  for (int k = 0; k < j.w; k += 2) {
    const int c1 = turn90 ? j.w - 1 - k : k;
    const int c2 = turn90 ? c1 - 1 : c1 + 1;
    const bool pair = k + 1 < j.w;
    if (sharedPass && pair && planned) {
      uint8_t* first = columns.get();
      uint8_t* second = first + j.h;
      GatherRow(first, j.y + j.colY[c1], walk(0), j.h, lumaPlan);
      GatherRow(second, j.y + j.colY[c2], walk(0), j.h, lumaPlan);
      for (int i = 0; i < j.h; ++i) pass.y[2 * i] = first[i], pass.y[2 * i + 1] = second[i];
      GatherRow(pass.u, j.u + j.colC[c1], walk(size_t(j.h)), j.h, chromaPlan);
      GatherRow(pass.v, j.v + j.colC[c1], walk(size_t(j.h)), j.h, chromaPlan);
    } else if (sharedPass && pair && pass.y) {
      for (int i = 0, r = firstRow; i < j.h; ++i, r += rowStep) {
        pass.y[2 * i] = j.Luma(r, c1);
        pass.y[2 * i + 1] = j.Luma(r, c2);
        const ptrdiff_t at = j.rowC[r] + j.colC[c1];
        pass.u[i] = j.u[at];
        pass.v[i] = j.v[at];
      }
    }
    if (sharedPass && pair && pass.y) {
      uint8_t* px = batch.Slot(2);
      pass.Convert(j.shortcut, 2 * j.h, px);
      batch.Add(c1, px, 2);
      batch.Add(c2, px + 2, 2);
      continue;
    }
    if (!sharedPass && pass.y) {
      for (const int c : {c1, c2}) {
        if (c == c2 && !pair) break;
        uint8_t* px = batch.Slot(1);
        if (direct) {
          Dither d;
          const ptrdiff_t at = j.rowC[firstRow] + j.colC[c];
          ConvertPass(j.shortcut, px, j.y + j.rowY[firstRow] + j.colY[c], j.u + at, j.v + at, j.h, d);
          batch.Add(c, px, 1);
          continue;
        }
        for (int i = 0, r = firstRow; i < j.h; ++i, r += rowStep) {
          pass.y[i] = j.Luma(r, c);
          if (i % 2 == 0) {
            const ptrdiff_t at = j.rowC[r] + j.colC[c];
            pass.u[i / 2] = j.u[at];
            pass.v[i / 2] = j.v[at];
          }
        }
        pass.Convert(j.shortcut, j.h, px);
        batch.Add(c, px, 1);
      }
      continue;
    }
    batch.Flush();
    if (sharedPass) {
      Dither d;
      for (int i = 0, r = firstRow; i < j.h; ++i, r += rowStep) {
        const uint16_t p1 = j.Pixel(d, r, c1);
        j.Put(r, c1, p1);
        if (pair)
          j.Put(r, c2, j.shortcut && j.Luma(r, c2) == j.Luma(r, c1) ? p1 : j.Pixel(d, r, c2));
      }
      continue;
    }
    for (const int c : {c1, c2}) {
      if (c == c2 && !pair) break;
      Dither d;
      for (int i = 0, r = firstRow; i < j.h; i += 2, r += 2 * rowStep) {
        const uint16_t p0 = j.Pixel(d, r, c);
        j.Put(r, c, p0);
        if (i + 1 < j.h) {
          const int r1 = r + rowStep;
          j.Put(r1, c, j.shortcut && j.Luma(r1, c) == j.Luma(r, c) ? p0 : j.Pixel(d, r1, c));
        }
      }
    }
  }
  batch.Flush();
}

enum class ChromaRule {
  kPerPixel,   // each pixel its own source sample's chroma
  kBlockRows,  // 2x2 block in source order: column of its first column, row of its second row
  kBlockTurned,  // turned block: column of the first row in walking order, row of the second
                 // column of the pair
};

// Fills the four offset tables of a job for a scaled, oriented window.
void BuildRgb565Tables(Rgb565Job& j, const YuvPlanes& s, const Axes& a, const CropRect& win,
                       ChromaRule rule, bool turn90, Offsets& buf) {
  ptrdiff_t* rowY = buf(0);
  ptrdiff_t* rowC = buf(size_t(j.h));
  ptrdiff_t* colY = buf(2 * size_t(j.h));
  ptrdiff_t* colC = buf(2 * size_t(j.h) + size_t(j.w));
  const int cp = ChromaPitch(s.pitch);
  auto rowPos = [&](int r) { return a.rows.Position(win.top + r); };
  auto colPos = [&](int c) { return a.cols.Position(win.left + c); };
  for (int r = 0; r < j.h; ++r) {
    rowY[r] = a.rows.Offset(rowPos(r), s.pitch);
    int pick = r;
    if (rule == ChromaRule::kBlockRows) {
      pick = std::min(r | 1, j.h - 1);
    } else if (rule == ChromaRule::kBlockTurned) {
      // Rows are walked top down at 90 and bottom up at 270; a block starts every two rows.
      pick = turn90 ? r & ~1 : j.h - 1 - ((j.h - 1 - r) & ~1);
    }
    rowC[r] = a.rows.Offset(rowPos(pick) >> 1, cp);
  }
  for (int c = 0; c < j.w; ++c) {
    colY[c] = a.cols.Offset(colPos(c), s.pitch);
    int pick = c;
    if (rule == ChromaRule::kBlockRows) {
      pick = c & ~1;
    } else if (rule == ChromaRule::kBlockTurned) {
      // Column pairs start at the right (90) or the left (270); take the pair's second.
      if (turn90) {
        const int k = (j.w - 1 - c) | 1;
        pick = k < j.w ? j.w - 1 - k : c;
      } else {
        pick = std::min(c | 1, j.w - 1);
      }
    }
    colC[c] = a.cols.Offset(colPos(pick) >> 1, cp);
  }
  j.rowY = rowY;
  j.rowC = rowC;
  j.colY = colY;
  j.colC = colC;
}

// Every member walks the source forwards: at 180 degrees the unturned window is computed in
// source order and stored from the target's bottom right.
CropRect UnturnedWindow(const CropRect& r, int fullW, int fullH) {
  return {fullW - r.right, fullH - r.bottom, fullW - r.left, fullH - r.top};
}

int ScaledRgb565(const PackedPicture& t, const YuvPlanes& s, const CropRect& win, int vw,
                 int vh, int rotation) {
  if (!ValidPacked(t) || !ValidPlanes(s) || vw < 1 || vh < 1) return kFrameBadSize;
  const Orientation o = OrientationOf(rotation == 180 ? 0 : rotation, 0);
  const bool swap = SwapsAxes(o);
  const int fullW = swap ? vh : vw, fullH = swap ? vw : vh;
  if (!WindowFits(win, fullW, fullH, t.width, t.height)) return kFrameBadSize;
  const Axes a = AxesOf(o, fullW, fullH, ScaleStep(s.width, vw), ScaleStep(s.height, vh));
  Rgb565Job j{s.y, s.u, s.v, nullptr, nullptr, nullptr, nullptr,
              static_cast<uint8_t*>(t.pixels), ptrdiff_t(t.pitch) * 2, t.width, t.height,
              true, rotation == 180};
  Offsets buf;
  if (!buf.Allocate(2 * (size_t(t.width) + size_t(t.height)))) return kFrameNoMemory;
  j.srcWidth = s.width;
  BuildRgb565Tables(j, s, a, j.reverse ? UnturnedWindow(win, fullW, fullH) : win,
                    swap ? ChromaRule::kBlockTurned : ChromaRule::kBlockRows, rotation == 90,
                    buf);
  if (swap) {
    Rgb565Columns(j, rotation == 90, true);
  } else {
    Rgb565Rows(j);
  }
  return kFrameOk;
}

bool IsEven(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 1) == 0; }
bool IsWordAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

}  // namespace

int ScaleYuvToRgb565(const PackedPicture& t, const YuvPlanes& s, const CropRect& r, int vw,
                     int vh) {
  return ScaledRgb565(t, s, r, vw, vh, 0);
}

int ScaleYuvToRgb565Rot(const PackedPicture& t, const YuvPlanes& s, const CropRect& r, int vw,
                        int vh, int rotation) {
  if (!ValidRotation(rotation)) return kFrameBadRotation;
  return ScaledRgb565(t, s, r, vw, vh, rotation);
}

int RotateYuvToRgb565(const PackedPicture& t, const YuvPlanes& s, int rotation) {
  if (!ValidRotation(rotation)) return kFrameBadRotation;
  if (!ValidPacked(t) || !ValidPlanes(s)) return kFrameBadSize;
  const Orientation o = OrientationOf(rotation == 180 ? 0 : rotation, 0);
  const bool swap = SwapsAxes(o);
  const int fullW = swap ? s.height : s.width, fullH = swap ? s.width : s.height;
  if (t.width != fullW || t.height != fullH) return kFrameBadSize;
  // Only the word-aligned variant reads luma in pairs and so skips equal pairs.
  const bool aligned = IsWordAligned(t.pixels) && IsEven(s.y) && s.width % 2 == 0 &&
                       s.height % 2 == 0 && s.pitch % 2 == 0 && t.pitch % 2 == 0;
  const Axes a = AxesOf(o, fullW, fullH, 1024, 1024);
  Rgb565Job j{s.y, s.u, s.v, nullptr, nullptr, nullptr, nullptr,
              static_cast<uint8_t*>(t.pixels), ptrdiff_t(t.pitch) * 2, t.width, t.height,
              aligned, rotation == 180};
  Offsets buf;
  if (!buf.Allocate(2 * (size_t(t.width) + size_t(t.height)))) return kFrameNoMemory;
  j.srcWidth = s.width;
  BuildRgb565Tables(j, s, a, Whole(t), ChromaRule::kPerPixel, rotation == 90, buf);
  if (swap) {
    Rgb565Columns(j, rotation == 90, false);
  } else {
    Rgb565Rows(j);
  }
  return kFrameOk;
}

// ---- planar 4:2:2 ----------------------------------------------------------------------

int ScaleYuvToYuv422(const YuvPlanes& t, const YuvPlanes& s, const CropRect& win, int vw,
                     int vh) {
  if (!ValidPlanes(t) || !ValidPlanes(s) || vw < 1 || vh < 1) return kFrameBadSize;
  if (!WindowFits(win, vw, vh, t.width, t.height)) return kFrameBadSize;
  const int64_t sx = ScaleStep(s.width, vw), sy = ScaleStep(s.height, vh);
  const Axes a = AxesOf(Orientation::kIdentity, vw, vh, sx, sy);
  Offsets buf;
  if (!buf.Allocate(size_t(t.width) + size_t(t.height))) return kFrameNoMemory;
  OrientPlane(t.y, t.pitch, t.width, t.height, s.y, s.pitch, s.width, a, win.left, win.top, buf);
  // One chroma row per pair of target rows, taken at the pair's first row and written twice.
  const int cw = (t.width + 1) / 2, tcp = ChromaPitch(t.pitch), scp = ChromaPitch(s.pitch);
  for (int r = 0; r < t.height; r += 2) {
    const int srow = int(((win.top + r) * sy) >> 10) / 2;
    for (const auto& [dst, src] : {std::pair{t.u, s.u}, std::pair{t.v, s.v}}) {
      const uint8_t* in = src + ptrdiff_t(srow) * scp;
      uint8_t* o = dst + ptrdiff_t(r) * tcp;
      const int64_t x0 = win.left * sx / 2;
      for (int k = 0; k < cw; ++k) o[k] = in[(x0 + k * sx) >> 10];
      if (r + 1 < t.height) std::memcpy(o + tcp, o, size_t(cw));
    }
  }
  return kFrameOk;
}

int ScaleYuvToYuv422Rot(const YuvPlanes& t, const YuvPlanes& s, const CropRect& win, int vw,
                        int vh, int rotation) {
  if (!ValidRotation(rotation)) return kFrameBadRotation;
  Axes a;
  if (!ValidPlanes(t) || !PlanAxes(s, OrientationOf(rotation, 0), win, vw, vh, t.width, t.height, a))
    return kFrameBadSize;
  Offsets buf;
  if (!buf.Allocate(size_t(t.width) + size_t(t.height))) return kFrameNoMemory;
  OrientPlane(t.y, t.pitch, t.width, t.height, s.y, s.pitch, s.width, a, win.left, win.top, buf);
  // Chroma as for a turned 4:2:0 picture, each of its rows written to two target rows.
  const Axes ac = Halved(a);
  const int cw = (t.width + 1) / 2, ch = (t.height + 1) / 2;
  ptrdiff_t* rowOff = buf(0);
  ptrdiff_t* colOff = buf(size_t(t.height));
  const int scp = ChromaPitch(s.pitch), tcp = ChromaPitch(t.pitch);
  for (int r = 0; r < ch; ++r) {
    const ptrdiff_t off = ac.rows.Offset(ac.rows.Position(win.top / 2 + r), scp);
    rowOff[2 * r] = off;
    if (2 * r + 1 < t.height) rowOff[2 * r + 1] = off;
  }
  for (int c = 0; c < cw; ++c)
    colOff[c] = ac.cols.Offset(ac.cols.Position(win.left / 2 + c), scp);
  const int chromaRow = (s.width + 1) / 2;
  Gather(t.u, tcp, cw, t.height, s.u, rowOff, colOff, chromaRow, ac.rows.sourceRows);
  Gather(t.v, tcp, cw, t.height, s.v, rowOff, colOff, chromaRow, ac.rows.sourceRows);
  return kFrameOk;
}

int RotateYuvToYuv422(const YuvPlanes& t, const YuvPlanes& s, int rotation) {
  if (!ValidPlanes(s)) return kFrameBadSize;
  return ScaleYuvToYuv422Rot(t, s, Whole(t), s.width, s.height, rotation);
}

// ---- same-size turns with a format change ----------------------------------------------

YuvPlanes MoveToRect(const YuvPlanes& s, const CropRect& r) {
  const int cp = ChromaPitch(s.pitch);
  const ptrdiff_t chroma = ptrdiff_t(r.top / 2) * cp + r.left / 2;
  return {s.y + ptrdiff_t(r.top) * s.pitch + r.left, s.u + chroma, s.v + chroma,
          r.right - r.left, r.bottom - r.top, s.pitch};
}

int RotateConvert(void* target, const YuvPlanes& s, int rotation, int format) {
  if (!target) return kFrameBadSize;
  if (format == kFrameRgb565)
    return RotateYuvToRgb565(*static_cast<const PackedPicture*>(target), s, rotation);
  if (format == kFrameYuv422)
    return RotateYuvToYuv422(*static_cast<const YuvPlanes*>(target), s, rotation);
  return kFrameBadRotation;
}

int RotateConvertRect(void* target, const YuvPlanes& s, const CropRect& win, int rotation,
                      int format) {
  if (!ValidRotation(rotation)) return kFrameBadRotation;
  if (!ValidPlanes(s)) return kFrameBadSize;
  const Orientation o = OrientationOf(rotation, 0);
  const bool swap = SwapsAxes(o);
  const int fullW = swap ? s.height : s.width, fullH = swap ? s.width : s.height;
  if (!WindowInside(win, fullW, fullH)) return kFrameBadSize;
  // The source rectangle under the window: map two opposite corners back.
  const Axes a = AxesOf(o, fullW, fullH, 1024, 1024);
  const int r0 = a.rows.Position(win.top), r1 = a.rows.Position(win.bottom - 1);
  const int c0 = a.cols.Position(win.left), c1 = a.cols.Position(win.right - 1);
  const int rowLo = std::min(r0, r1), rowHi = std::max(r0, r1);
  const int colLo = std::min(c0, c1), colHi = std::max(c0, c1);
  const CropRect src = swap ? CropRect{rowLo, colLo, rowHi + 1, colHi + 1}
                            : CropRect{colLo, rowLo, colHi + 1, rowHi + 1};
  return RotateConvert(target, MoveToRect(s, src), rotation, format);
}

}  // namespace frameproc
