// The portable one-pixel and two-by-two routines: for each destination pixel of a band, in
// the order the generated routine walks it, the source position, the samples, the colour
// conversion and the store, with the same integer arithmetic.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "display/convert/packed_rows.h"
#include "display/convert/pixels.h"
#include "display/convert/quad.h"
#include "display/convert/quad_kernels.h"

namespace display {

namespace {

const RgbRowTables kNoRowTables{};

class Routine {
 public:
  Routine(const BlitContext& c, uint8_t* const* dst, const int32_t* dstPitch,
          const uint8_t* const* src, const int32_t* srcPitch)
      : c_(c), io_(c, dst, dstPitch, src, srcPitch), dst_(dst), dstPitch_(dstPitch), srcPitch_(srcPitch),
        tables_(c.rowTables ? *c.rowTables : kNoRowTables) {
    BuildPlan();
    // Nearest-sample planar YUV into packed RGB, the display's usual case, goes a row at a
    // time through the vector row kernels where they run.
    rows_ = &ActiveRgbRowKernels() != &PortableRgbRowKernels() && c.mode == Mode::kYuvToRgb && !c.centre &&
            c.dst.rgb && c.dst.bitsPerPixel >= 16 && (c.src.planar || c.src.semiPlanar);
    // Packed 4:2:2 rows are taken apart for the same kernels.
    packedRows_ = &ActiveRgbRowKernels() != &PortableRgbRowKernels() && c.mode == Mode::kYuvToRgb &&
                  !c.centre && c.dst.rgb && c.dst.bitsPerPixel >= 16 && c.src.packed422;
    // Packed RGB into packed RGB by nearest sample: every pixel converts on its own, so the
    // blocks of level 2 give what rows of pixels give.
    moveRgb_ = c.mode == Mode::kRgbToRgb && c.src.rgb && c.dst.rgb && !c.centre;
    rgbToYuv_ = c.mode == Mode::kRgbToYuv && c.src.rgb && !c.centre;
    yuvToYuv_ = c.mode == Mode::kYuvToYuv && !c.centre;
  }

  // Converts a turned run's bands (`bands` rows each, destination coordinates) in one go
  // where that leaves what they leave, so that the row kernels get rows as long as the run
  // is wide. Every pixel stores its own luma, and a destination chroma sample the last of
  // its pixels' chroma, which a band edge off the chroma rows would change. Level 2's blocks
  // start at each band's first routine column and the odd column left over is done pixel
  // by pixel: the whole run keeps them where every band but the last in routine order is
  // even wide. Failing that, planar YUV into RGB goes whole when every band's blocks take
  // their pixels' own chroma. False, having written nothing, otherwise.
  bool WholeRun(const BlitRect& run, int bands) {
    if (!c_.swap || c_.level > 2) return false;
    const int sub = c_.dst.HasChroma() ? c_.dst.vsub : 1;
    const bool blocksKept = c_.level == 1 || (bands % 2 == 0 && (!c_.mirrorY || (run.bottom - run.top) % 2 == 0));
    if (run.top % sub == 0 && bands % sub == 0 && blocksKept) {
      Band(run);
      return true;
    }
    if (c_.level == 1 || !rows_ || c_.stepX != PixelIo::kOne) return false;
    for (int top = run.top; top < run.bottom; top += bands) {
      const BlitRect r = ToRoutineAxes(c_, {run.left, top, run.right, std::min(top + bands, run.bottom)});
      if (!BlocksTakeOwnChroma(r, (r.right - r.left) & ~1, (r.bottom - r.top) & ~1)) return false;
    }
    const BlitRect r = ToRoutineAxes(c_, run);
    io_.PrepareColumns(r.left, r.right);
    if (!WholeRows(r)) Rows(r, false);
    return true;
  }

  void Band(const BlitRect& b) {
    const BlitRect r = ToRoutineAxes(c_, b);
    if (moveRgb_ && QuadBand::QuickBodies() && MoveRgbPixels(c_, io_, dst_, dstPitch_, r)) return;
    if (rgbToYuv_ && QuadBand::QuickBodies() && RgbToYuvPixelRows(c_, io_, dst_, dstPitch_, r))
      return;
    const int first = io_.ConsecutiveColumns(r.left, r.right - r.left);
    oneToOne_ = first >= 0 ? OneToOne{r.left, r.right, first} : OneToOne{};
    // YUV into YUV by rows walks its columns itself; the band's cache of them serves the
    // other bodies, and the column check of scaled blocks. At level 2 the row form checks
    // the rows as it gathers them.
    const bool quickYuv = yuvToYuv_ && QuadBand::QuickBodies();
    const auto yuvRows = [&] {
      return (c_.level == 1 || BlockColumnsStoreWhatPixelsStore(r)) &&
             YuvToYuvPixelRows(c_, io_, dst_, dstPitch_, r, c_.level == 2);
    };
    const bool early = quickYuv && !packedRows_ && (c_.level == 1 || first >= 0);
    if (early && yuvRows()) return;
    // One-to-one whole rows take their columns from the first two: no column tables. At level
    // 2 blocks whose every pixel takes its own chroma give what single pixels give, so the band
    // goes as whole rows do at level 1 (turned ones a group at a time across the destination
    // instead of a pixel at a time).
    const int w2 = (r.right - r.left) & ~1, h2 = (r.bottom - r.top) & ~1;
    const bool wholeFirst = rows_ && first >= 0 && c_.stepX == PixelIo::kOne &&
                            (c_.level == 1 || BlocksTakeOwnChroma(r, w2, h2));
    if (wholeFirst && WholeRows(r)) return;
    // Packed rows look at each column once a chunk, if at all: no column table.
    if (packedRows_ && PackedRows(r)) return;
    io_.PrepareColumns(r.left, r.right);
    if (quickYuv && !early && yuvRows()) return;
    if (c_.level == 1) {
      if (rows_) {
        if (wholeFirst || !WholeRows(r)) Rows(r, false);
      } else {
        io_.Single(r);
      }
      return;
    }
    // Whole two-by-two blocks, then the ragged right column and bottom row one pixel at a
    // time, by the same configuration's one-pixel rules.
    if (rows_) {
      // As above where the columns did not follow one another from the start.
      if (!wholeFirst && c_.stepX == PixelIo::kOne && BlocksTakeOwnChroma(r, w2, h2) && WholeRows(r)) return;
      Rows({r.left, r.top, r.left + w2, r.top + h2}, true);
      Rows({r.left + w2, r.top, r.right, r.top + h2}, false);
      Rows({r.left, r.top + h2, r.right, r.bottom}, false);
      return;
    }
    for (int v = r.top; v < r.top + h2; v += 2) {
      const PixelIo::Axis y[2] = {io_.Row(v), io_.Row(v + 1)};
      const int mv[2] = {io_.MapV(v), io_.MapV(v + 1)};
      for (int u = r.left; u < r.left + w2; u += 2) Block(u, y, mv);
    }
    // The same order as the row-kernel path and the generated routines: every block first.
    if (r.left + w2 < r.right) io_.Single({r.left + w2, r.top, r.right, r.top + h2});
    if (r.top + h2 < r.bottom) io_.Single({r.left, r.top + h2, r.right, r.bottom});
  }

 private:
  // ---- two-by-two blocks ----------------------------------------------------------------

  void BuildPlan() {
    const BlockPlan plan = DescribeBlockPlan(c_);
    for (int k = 0; k < 4; ++k) {
      order_[k] = plan.order[k];
      fetch_[k] = plan.fetch[k];
      store_[k] = plan.store[k];
    }
    // The block position whose chroma each position converts with: the last one visited
    // up to it that fetched.
    for (int k = 0, from = 0; k < 4; ++k) {
      if (fetch_[k]) from = order_[k];
      chromaFrom_[order_[k]] = from;
    }
  }

  // True when, in the whole blocks of `r` (w2 x h2 from its top left), the chroma position
  // the block plan gives each pixel is the one the pixel reads itself. A position borrows
  // only from its block's other column (row), so where any does, the two columns (rows) of
  // every block must read one chroma column (row): worked out where the lines read source
  // lines one after another, walked otherwise.
  bool BlocksTakeOwnChroma(const BlitRect& r, int w2, int h2) const {
    bool acrossBorrowed = false, downBorrowed = false;
    for (int k = 0; k < 4; ++k) {
      acrossBorrowed = acrossBorrowed || (chromaFrom_[k] & 1) != (k & 1);
      downBorrowed = downBorrowed || (chromaFrom_[k] >> 1) != (k >> 1);
    }
    const Side& s = c_.src;
    auto pairsShare = [](int first, int n, int sub, auto chromaAt, int at) {
      if (first >= 0) return PairedLinesShareChroma(n, first, sub);
      for (int i = 0; i < n; i += 2)
        if (chromaAt(at + i) != chromaAt(at + i + 1)) return false;
      return true;
    };
    const auto col = [&](int u) { return ColumnChroma(u); };
    const auto row = [&](int v) { return io_.Row(v).chroma; };
    if (acrossBorrowed && !pairsShare(io_.ConsecutiveColumns(r.left, w2), w2, s.hsub, col, r.left)) return false;
    return !downBorrowed || pairsShare(io_.ConsecutiveRows(r.top, h2), h2, s.vsub, row, r.top);
  }

  // True when the two-by-two blocks of YUV into YUV may leave in `r` what single pixels
  // leave, as far as the columns tell: every pixel stores its own luma either way, so only
  // the chroma can differ. It cannot when no block stores another position's chroma that
  // reads other samples, the pixels sharing each destination chroma sample all read the same
  // source chroma, and each such sample has a pixel that stores it (a block's first column
  // and row, which the first position of every block stores, or the ragged column or row,
  // whose pixels all store). The row form checks the rows the same way.
  bool BlockColumnsStoreWhatPixelsStore(const BlitRect& r) const {
    const Side& s = c_.src;
    const Side& d = c_.dst;
    if (!d.HasChroma()) return true;
    const int w2 = (r.right - r.left) & ~1, h2 = (r.bottom - r.top) & ~1;
    // Positions that store chroma they did not fetch store another's.
    bool borrows = false;
    for (int k = 0; k < 4; ++k) borrows = borrows || (store_[k] && chromaFrom_[order_[k]] != order_[k]);
    if (!store_[0] || (s.HasChroma() && borrows && !BlocksTakeOwnChroma(r, w2, h2))) return false;
    // One-to-one columns with chroma halved along them on both sides: worked out from the first.
    const OneToOne& o = oneToOne_;
    if (s.HasChroma() && s.hsub == 2 && (c_.swap ? d.vsub : d.hsub) == 2 && o.left <= r.left && r.right <= o.right &&
        r.left < r.right) {
      const int at = io_.ColMap(r.left);
      return HalvedLinesKeepTheirChroma(r.right - r.left, o.first + (r.left - o.left), at, io_.ColMap(r.left + 1) - at);
    }
    // The columns grouped by the destination chroma sample they store to (neighbours, the
    // mapping being monotonic), each column looked at once.
    const bool swap = c_.swap, sourceChroma = s.HasChroma();
    int group = 0, read = 0;
    bool stored = true;
    for (int u = r.left; u < r.right; ++u) {
      const int at = swap ? d.ChromaRow(io_.ColMap(u)) : d.ChromaColumn(io_.ColMap(u));
      const int chroma = sourceChroma ? ColumnChroma(u) : 0;
      if (u == r.left || at != group) {
        if (!stored) return false;
        group = at, read = chroma, stored = false;
      } else if (chroma != read) {
        return false;
      }
      stored = stored || u >= r.left + w2 || ((u - r.left) & 1) == 0;
    }
    return stored;
  }

  // ---- rows through the row kernels --------------------------------------------------

  // Packed 4:2:2 rows of band r: at level 2 the whole blocks with the chroma the block plan
  // gives each position, then the ragged right column and bottom row as single pixels.
  bool PackedRows(const BlitRect& r) {
    const RgbRowKernels& k = ActiveRgbRowKernels();
    auto rows = [&](const BlitRect& part, const int* chromaFrom) {
      return Packed422Rows(c_, io_, k, tables_, dst_, dstPitch_, part, chromaFrom);
    };
    if (c_.level == 1) return rows(r, nullptr);
    const int w2 = (r.right - r.left) & ~1, h2 = (r.bottom - r.top) & ~1;
    if (!rows({r.left, r.top, r.left + w2, r.top + h2}, chromaFrom_)) return false;
    rows({r.left + w2, r.top, r.right, r.top + h2}, nullptr);
    rows({r.left, r.top + h2, r.right, r.bottom}, nullptr);
    return true;
  }

  // Planar rows of `r` whose pixels read luma one column after another and chroma likewise
  // (a column a pixel, or a pair's from its first column): each row goes to the kernels whole
  // and straight into the destination row, or, the axes swapped, into a group of rows stored
  // across the destination (the group's rows lie in neighbouring destination columns). 24-bit
  // rows that read the same chroma rows are converted two together, their chroma looked up
  // once. False, having written nothing, when `r` is not of that kind or memory runs out.
  bool WholeRows(const BlitRect& r) {
    constexpr int kChunk = 256, kGroup = 32;
    // Rows along the picture go to the kernels up to kRows a call: groups this large keep the
    // kernels' set-up for a call small beside its rows.
    constexpr int kRows = 64;
    const Side& s = c_.src;
    const int n = r.right - r.left, bytes = c_.dst.bitsPerPixel / 8;
    if (!s.planar || s.planes != 3 || n <= 0 || r.bottom <= r.top) return false;
    const PixelIo::Axis at = io_.Col(r.left);
    const int hsub = n > 1 && io_.Col(r.left + 1).chroma == at.chroma ? 2 : 1;
    const int d0 = io_.ColMap(r.left), across = n > 1 ? io_.ColMap(r.left + 1) - d0 : 1;
    // Along the destination the columns step one pixel right, or left (mirrored).
    if (!c_.swap && across != 1 && across != -1) return false;
    // Columns of the band's one-to-one span read their chroma one after another too where the
    // source's subsampling is the one found (pairs from an even column); the destination
    // columns step evenly in every orientation.
    const OneToOne& o = oneToOne_;
    const bool consecutive = r.left >= o.left && r.right <= o.right && s.hsub == hsub && (hsub == 1 || at.first % 2 == 0);
    for (int i = 1; i < n && !consecutive; ++i) {
      const PixelIo::Axis a = io_.Col(r.left + i);
      if (a.first != at.first + i || a.chroma != at.chroma + i / hsub || io_.ColMap(r.left + i) != d0 + across * i)
        return false;
    }
    const RgbRowKernels& k = ActiveRgbRowKernels();
    const int planeU = s.crossed ? 2 : 1, planeV = s.crossed ? 1 : 2;
    struct Samples {
      const uint8_t *y, *u, *v;
      bool operator==(const Samples&) const = default;
    };
    // Where the rows read source rows one after another, each row's source row follows from
    // its number. The planes' first samples and pitches are taken once, not for every row.
    const int firstRow = io_.ConsecutiveRows(r.top, r.bottom - r.top);
    const uint8_t *const yAt = io_.SrcRow(0, 0) + at.first, *const uAt = io_.SrcRow(planeU, 0) + at.chroma,
                        *const vAt = io_.SrcRow(planeV, 0) + at.chroma;
    const ptrdiff_t yPitch = srcPitch_[0], uPitch = srcPitch_[planeU], vPitch = srcPitch_[planeV];
    auto samples = [&](int v) {
      const int a = firstRow >= 0 ? firstRow + (v - r.top) : io_.Row(v).first, cy = s.ChromaRow(a);
      return Samples{yAt + a * yPitch, uAt + cy * uPitch, vAt + cy * vPitch};
    };
    // The samples of routine rows v0..v0 + rows.
    auto gather = [&](int v0, int rows, const uint8_t** ys, const uint8_t** us, const uint8_t** vs) {
      if (firstRow < 0) {
        for (int j = 0; j < rows; ++j) {
          const Samples row = samples(v0 + j);
          ys[j] = row.y, us[j] = row.u, vs[j] = row.v;
        }
        return;
      }
      // Source rows one after another: the chroma row steps on every vsub rows, with no
      // division a row.
      const int vsub = s.vsub;
      int a = firstRow + (v0 - r.top), cy = s.ChromaRow(a), left = vsub - (a - cy * vsub);
      for (int j = 0; j < rows; ++j, ++a) {
        ys[j] = yAt + a * yPitch, us[j] = uAt + cy * uPitch, vs[j] = vAt + cy * vPitch;
        if (--left == 0) left = vsub, ++cy;
      }
    };
    uint32_t err[3 * kGroup] = {};
    // Room for a group's pixels, kept for the run's bands (as 32-bit words, enough for either
    // size); false where memory runs out.
    auto room = [&](int group) {
      if (size_t(group) * n > turnRoom_) {
        turnWords_.reset(new (std::nothrow) uint32_t[size_t(group) * n]);
        turnRoom_ = turnWords_ ? size_t(group) * n : 0;
      }
      return turnWords_ != nullptr;
    };
    if (!c_.swap && across == -1) {
      // Mirrored rows: a group stored straight from the sums where the kernels can, else
      // converted into the room kRoomRows at a time, then stored backwards along each
      // destination row by the turned store (pixel i of a row i pixels left of column d0).
      constexpr int kRoomRows = 16;
      if (!room(kRoomRows)) return false;
      uint16_t* const px = reinterpret_cast<uint16_t*>(turnWords_.get());
      uint32_t* const words = turnWords_.get();
      const ptrdiff_t dstStep =
          r.bottom - r.top > 1 ? io_.DstRow(0, io_.MapV(r.top + 1)) - io_.DstRow(0, io_.MapV(r.top)) : 0;
      for (int v0 = r.top; v0 < r.bottom; v0 += kRows) {
        const int rows = std::min(kRows, r.bottom - v0);
        const uint8_t *ys[kRows], *us[kRows], *vs[kRows];
        gather(v0, rows, ys, us, vs);
        uint8_t* const p = io_.DstRow(0, io_.MapV(v0)) + ptrdiff_t(d0) * bytes;
        if (bytes == 2 ? k.mirroredRuns16 && reinterpret_cast<uintptr_t>(p) % 2 == 0 && dstStep % 2 == 0 &&
                             k.mirroredRuns16(tables_, ys, us, vs, hsub, n, rows, reinterpret_cast<uint16_t*>(p),
                                              dstStep / 2)
                       : k.pictureRuns32 && k.pictureRuns32(tables_, ys, us, vs, hsub, n, rows, bytes, p, dstStep, true))
          continue;
        for (int h = 0; h < rows; h += kRoomRows) {
          const int m = std::min(kRoomRows, rows - h);
          uint8_t* const q = p + h * dstStep;
          if (bytes == 2) {
            k.rows16(tables_, false, ys + h, us + h, vs + h, hsub, n, m, err, px);
            k.turn16(px, m, n, q, -2, dstStep, false);
          } else {
            k.rows32(tables_, ys + h, us + h, vs + h, hsub, n, m, words);
            k.turn32(words, m, n, bytes, q, -bytes, dstStep);
          }
        }
      }
      return true;
    }
    if (c_.swap) {
      // Rows long enough to be converted a row at a time go kGroup to a group, whose turned
      // store writes each destination run (64, 96 or 128 bytes) whole; others eight.
      const int group = (bytes == 2 && n >= 128) || (bytes >= 3 && n >= 64) ? kGroup : 8;
      if (!room(group)) return false;
      uint16_t* const px = bytes == 2 ? reinterpret_cast<uint16_t*>(turnWords_.get()) : nullptr;
      uint32_t* const words = bytes == 2 ? nullptr : turnWords_.get();
      // Routine columns go down the destination, routine rows along it.
      const ptrdiff_t stepU = across * ptrdiff_t(dstPitch_[0]);
      const ptrdiff_t stepV = (r.bottom - r.top > 1 ? io_.MapV(r.top + 1) - io_.MapV(r.top) : 1) * ptrdiff_t(bytes);
      // The rows go to the turned kernel all in one call where it takes them: it lays its
      // groups on whole destination lines.
      if ((px ? k.turnRows16 != nullptr : k.turnRows32 != nullptr) && group == kGroup &&
          (r.bottom - r.top) % kGroup == 0) {
        const size_t all = size_t(r.bottom - r.top);
        std::unique_ptr<const uint8_t*[]> rows(new (std::nothrow) const uint8_t*[3 * all]);
        if (!rows) return false;
        const uint8_t **ys = rows.get(), **us = ys + all, **vs = us + all;
        gather(r.top, int(all), ys, us, vs);
        uint8_t* const p = io_.DstRow(0, d0) + ptrdiff_t(io_.MapV(r.top)) * bytes;
        if (px ? k.turnRows16(tables_, ys, us, vs, hsub, n, int(all), px, p, stepU, stepV)
               : k.turnRows32(tables_, ys, us, vs, hsub, n, int(all), words, bytes, p, stepU, stepV))
          return true;
      }
      for (int v0 = r.top; v0 < r.bottom; v0 += group) {
        const int rows = std::min(group, r.bottom - v0);
        const uint8_t *ys[kGroup], *us[kGroup], *vs[kGroup];
        // The 24- and 32-bit rows after the whole groups go to the turned kernel as one more
        // group ending at the last row, over rows done already (their pixels stored again as
        // they were), where it takes them: their rows otherwise go a pixel pair at a time.
        // RGB565 rows after them go faster by the row kernels and the turn.
        if (!px && k.turnRows32 && group == kGroup && rows < group && v0 - r.top >= group - rows) {
          gather(r.bottom - group, group, ys, us, vs);
          uint8_t* const last = io_.DstRow(0, d0) + ptrdiff_t(io_.MapV(r.bottom - group)) * bytes;
          if (k.turnRows32(tables_, ys, us, vs, hsub, n, group, words, bytes, last, stepU, stepV)) break;
        }
        gather(v0, rows, ys, us, vs);
        uint8_t* p = io_.DstRow(0, d0) + ptrdiff_t(io_.MapV(v0)) * bytes;
        if (px) {
          if (k.turnRows16 && k.turnRows16(tables_, ys, us, vs, hsub, n, rows, px, p, stepU, stepV)) continue;
          // The row kernels take up to 16 rows at a time.
          for (int j = 0; j < rows; j += 16)
            k.rows16(tables_, false, ys + j, us + j, vs + j, hsub, n, std::min(16, rows - j), err,
                     px + size_t(j) * n);
          k.turn16(px, rows, n, p, stepU, stepV, false);
        } else if (!k.turnRows32 || !k.turnRows32(tables_, ys, us, vs, hsub, n, rows, words, bytes, p, stepU, stepV)) {
          k.rows32(tables_, ys, us, vs, hsub, n, rows, words);
          k.turn32(words, rows, n, bytes, p, stepU, stepV);
        }
      }
      return true;
    }
    uint16_t px[kChunk];
    uint32_t words[kChunk];
    Samples before{};
    const uint8_t* stored = nullptr;
    const size_t rowBytes = size_t(n) * bytes;
    // The destination rows step evenly in every orientation.
    const ptrdiff_t dstStep = r.bottom - r.top > 1 ? io_.DstRow(0, io_.MapV(r.top + 1)) - io_.DstRow(0, io_.MapV(r.top)) : 0;
    const uint8_t *ys[kRows], *us[kRows], *vs[kRows];
    // The rows from v (whose samples are `row`) that go to the kernels together: up to kRows
    // whose destination rows lie whole `unit`s apart and which repeat no row, their chroma's
    // look-ups shared where rows read the same chroma rows. `before` ends at the last.
    auto group = [&](int v, const Samples& row, ptrdiff_t unit) {
      ys[0] = row.y, us[0] = row.u, vs[0] = row.v;
      int rows = 1;
      const bool even = dstStep != 0 && dstStep % unit == 0;
      if (even && firstRow >= 0 && yPitch != 0) {
        // Source rows one after another: no row repeats the one before.
        rows = std::min(kRows, r.bottom - v);
        gather(v, rows, ys, us, vs);
        before = Samples{ys[rows - 1], us[rows - 1], vs[rows - 1]};
      }
      for (; even && rows < kRows && v + rows < r.bottom; ++rows) {
        const Samples next = samples(v + rows);
        if (next == before) break;
        ys[rows] = next.y, us[rows] = next.u, vs[rows] = next.v;
        before = next;
      }
      return rows;
    };
    // Whether the set may store 24- and 32-bit rows straight into the picture: it takes all
    // of a picture's rows or none.
    bool pictureRuns = (bytes == 3 || bytes == 4) && k.pictureRuns32;
    for (int v = r.top; v < r.bottom; ++v) {
      const Samples row = samples(v);
      uint8_t* out = io_.DstRow(0, io_.MapV(v)) + ptrdiff_t(d0) * bytes;
      // An enlarged picture's repeated row copies the row stored before.
      if (stored && row == before) {
        std::memcpy(out, stored, rowBytes);
        continue;
      }
      before = row;
      stored = out;
      const bool runs16 = bytes == 2 && reinterpret_cast<uintptr_t>(out) % 2 == 0;
      if (runs16 || pictureRuns) {
        const int rows = group(v, row, runs16 ? 2 : 1);
        if (runs16) {
          k.runs16(tables_, ys, us, vs, hsub, n, rows, reinterpret_cast<uint16_t*>(out), dstStep / 2);
        } else if (!k.pictureRuns32(tables_, ys, us, vs, hsub, n, rows, bytes, out, dstStep, false)) {
          pictureRuns = false;
          before = row;
        }
        if (runs16 || pictureRuns) {
          stored = out + dstStep * (rows - 1);
          v += rows - 1;
          continue;
        }
      }
      if (bytes == 3) {
        const Samples next = v + 1 < r.bottom ? samples(v + 1) : row;
        uint8_t* out1 = io_.DstRow(0, io_.MapV(v + 1 < r.bottom ? v + 1 : v)) + ptrdiff_t(d0) * bytes;
        if (next.u == row.u && next.v == row.v && next.y != row.y) {
          k.run24Pair(tables_, row.y, next.y, row.u, row.v, hsub, n, out, out1);
          before = next;
          stored = out1;
          ++v;
          continue;
        }
        k.run24(tables_, row.y, row.u, row.v, hsub, n, out);
        continue;
      }
      // Aligned rows are written by the kernels; others a chunk at a time through a buffer.
      if (reinterpret_cast<uintptr_t>(out) % bytes == 0) {
        if (bytes == 2)
          k.run16(tables_, false, row.y, row.u, row.v, hsub, n, err, reinterpret_cast<uint16_t*>(out));
        else
          k.run32(tables_, row.y, row.u, row.v, hsub, n, reinterpret_cast<uint32_t*>(out));
        continue;
      }
      for (int i = 0, m = 0; i < n; i += m) {
        m = std::min(kChunk, n - i);  // even: pairs stay whole
        const int c = i / hsub;
        if (bytes == 2) {
          k.run16(tables_, false, row.y + i, row.u + c, row.v + c, hsub, m, err, px);
          std::memcpy(out + ptrdiff_t(i) * 2, px, size_t(m) * 2);
        } else {
          k.run32(tables_, row.y + i, row.u + c, row.v + c, hsub, m, words);
          std::memcpy(out + ptrdiff_t(i) * 4, words, size_t(m) * 4);
        }
      }
    }
    return true;
  }

  // Routine pixels of `r`, row by row: samples gathered, converted by the row kernels, and
  // stored (each pixel's word, little-endian). With `blocks`, r holds whole two-by-two blocks from its top left, and each pixel
  // takes the chroma of its block's position that the block plan names.
  void Rows(const BlitRect& r, bool blocks) {
    constexpr int kChunk = 256;
    const RgbRowKernels& k = ActiveRgbRowKernels();
    const Side& s = c_.src;
    const int bytes = c_.dst.bitsPerPixel / 8, chromaBytes = s.semiPlanar ? 2 : 1;
    uint8_t luma[kChunk], us[kChunk], vs[kChunk];
    uint16_t px[kChunk];
    uint32_t words[kChunk];
    uint32_t err[3] = {};
    // Per column of a chunk: the luma sample, the chroma sample in the block's top and
    // bottom rows (the block plan may name another position's), the destination column.
    int lumaCol[kChunk], chromaCol[2][kChunk], dstCol[kChunk];
    // The column kernels' pair columns, their room for chroma table words (the rows of each
    // block position keep their own) and for the plan of the luma reads.
    int pairCol[2][kChunk / 2];
    uint32_t uWords[2][kChunk], vWords[2][kChunk];
    LumaRead lumaReads[kChunk / 16];
    // Four-byte reads stay inside the rows: the luma row's width, the chroma row's samples
    // (semi-planar: U and V interleaved, V one byte on).
    const int lumaWide = s.width - 3;
    const int chromaWide = s.semiPlanar ? 2 * s.ChromaWidth() - 4 : s.ChromaWidth() - 3;
    for (int u0 = r.left; u0 < r.right; u0 += kChunk) {
      const int m = std::min(kChunk, r.right - u0);
      for (int i = 0; i < m; ++i) {
        const int u = u0 + i, dx = blocks ? (u - r.left) & 1 : 0;
        const PixelIo::Axis ax = io_.Col(u);
        lumaCol[i] = ax.first;
        dstCol[i] = io_.ColMap(u);
        for (int dy = 0; dy < 2; ++dy) {
          const int shift = blocks ? (chromaFrom_[2 * dy + dx] & 1) - dx : 0;
          chromaCol[dy][i] = (shift ? io_.Col(u + shift).chroma : ax.chroma) * chromaBytes;
        }
      }
      // One-to-one columns read the luma row where it is, and rows that run along the
      // destination row store the chunk whole.
      bool lumaInPlace = true, dstInPlace = !c_.swap;
      for (int i = 1; i < m; ++i) {
        lumaInPlace = lumaInPlace && lumaCol[i] == lumaCol[0] + i;
        dstInPlace = dstInPlace && dstCol[i] == dstCol[0] + i;
      }
      // Columns whose pairs read one chroma sample after another, from a pair's first
      // column: the kernels read such chroma where it is, when both block positions of the
      // row read the same chroma rows.
      // Failing that, pairs that share their chroma column gather one sample a pair.
      bool chromaInPlace[2] = {chromaBytes == 1, chromaBytes == 1}, pairsShare[2] = {true, true};
      for (int dy = 0; dy < 2; ++dy) {
        for (int i = 1; i < m && chromaInPlace[dy]; ++i)
          chromaInPlace[dy] = chromaCol[dy][i] == chromaCol[dy][0] + i / 2;
        for (int i = 1; i < m && pairsShare[dy]; i += 2) pairsShare[dy] = chromaCol[dy][i] == chromaCol[dy][i - 1];
      }
      // Enlarged rows repeat the row before: the same samples give the same pixels (no
      // diffusion at these levels), so only the store is done again.
      const bool sameChromaCols = std::equal(chromaCol[0], chromaCol[0] + m, chromaCol[1]);
      const uint8_t* before[5] = {};
      int beforeDy = -1;
      // Scaled rows go to the column kernels, which read each pixel's samples where they lie.
      // Pairs sharing their chroma column name it once; the chroma's table words and the plan
      // of the luma reads are then kept for the rows after that read the same.
      for (int dy = 0; dy < 2; ++dy)
        for (int j = 0; j < (m + 1) / 2; ++j) pairCol[dy][j] = chromaCol[dy][2 * j];
      const uint8_t* wordsFor[2][2] = {};
      bool lumaPlanned = false;
      // 3-byte rows along the destination are converted straight into it where the samples
      // run; a repeated row then copies the row stored last that way.
      const uint8_t* stored24 = nullptr;
      for (int v = r.top; v < r.bottom; ++v) {
        const PixelIo::Axis ay = io_.Row(v);
        const int dy = blocks ? (v - r.top) & 1 : 0;
        // The chroma rows that the row's left and right block positions read.
        const uint8_t* uRow[2];
        const uint8_t* vRow[2];
        for (int dx = 0; dx < 2; ++dx) {
          const int cy = blocks ? io_.Row(v - dy + (chromaFrom_[2 * dy + dx] >> 1)).chroma : ay.chroma;
          uRow[dx] = io_.SrcRow(s.semiPlanar ? 1 : s.crossed ? 2 : 1, cy);
          vRow[dx] = s.semiPlanar ? uRow[dx] + 1 : io_.SrcRow(s.crossed ? 1 : 2, cy);
        }
        const uint8_t* yRow = io_.SrcRow(0, ay.first);
        const uint8_t* const rows[5] = {yRow, uRow[0], uRow[1], vRow[0], vRow[1]};
        const bool repeat = std::equal(rows, rows + 5, before) && (dy == beforeDy || sameChromaCols);
        std::copy(rows, rows + 5, before);
        beforeDy = dy;
        const int* cc = chromaCol[dy];
        const int odd = blocks ? (u0 - r.left) & 1 : 0;
        // px or words still hold the row before's pixels when the row repeats it.
        const bool sameRows = uRow[0] == uRow[1] && vRow[0] == vRow[1];
        if (!repeat && sameRows && !lumaInPlace) {
          const bool pairs = pairsShare[dy];
          RowColumns rc{lumaCol, pairs ? pairCol[dy] : cc, pairs ? 2 : 1, lumaWide, chromaWide};
          if (bytes == 2) {
            // Block rows whose positions read the same chroma columns share one room.
            const int room = sameChromaCols ? 0 : dy;
            rc.uWords = uWords[room], rc.vWords = vWords[room], rc.lumaReads = lumaReads;
            rc.kept = wordsFor[room][0] == uRow[0] && wordsFor[room][1] == vRow[0];
            rc.lumaKept = lumaPlanned;
            wordsFor[room][0] = uRow[0], wordsFor[room][1] = vRow[0];
            lumaPlanned = true;
          }
          if (bytes == 2) {
            k.cols16(tables_, false, yRow, uRow[0], vRow[0], rc, m, err, px);
          } else {
            k.cols32(tables_, yRow, uRow[0], vRow[0], rc, m, words);
          }
        } else if (!repeat) {
          const uint8_t* ys = lumaInPlace ? yRow + lumaCol[0] : luma;
          const uint8_t* uc = us;
          const uint8_t* vc = vs;
          int hsub = 1;
          if (sameRows && (chromaInPlace[dy] || pairsShare[dy])) {
            // The luma is where it is (scaled rows went to the column kernels).
            if (chromaInPlace[dy]) {
              uc = uRow[0] + cc[0];
              vc = vRow[0] + cc[0];
            } else {
              for (int i = 0; i < m; i += 2) {
                us[i / 2] = uRow[0][cc[i]];
                vs[i / 2] = vRow[0][cc[i]];
              }
            }
            hsub = 2;
          } else {
            for (int i = 0; i < m; ++i) {
              const int dx = blocks ? (odd ^ i) & 1 : 0;
              if (!lumaInPlace) luma[i] = yRow[lumaCol[i]];
              us[i] = uRow[dx][cc[i]];
              vs[i] = vRow[dx][cc[i]];
            }
          }
          if (bytes == 2) {
            k.run16(tables_, false, ys, uc, vc, hsub, m, err, px);
          } else if (bytes == 3 && dstInPlace) {
            uint8_t* out = io_.DstRow(0, io_.MapV(v)) + ptrdiff_t(dstCol[0]) * 3;
            k.run24(tables_, ys, uc, vc, hsub, m, out);
            stored24 = out;
            continue;
          } else {
            k.run32(tables_, ys, uc, vc, hsub, m, words);
          }
        }
        const int mv = io_.MapV(v);
        // Unswapped rows store along one destination row.
        uint8_t* dstRow = c_.swap ? nullptr : io_.DstRow(0, mv);
        if (dstInPlace) {
          // Words are stored little-endian, as the machine holds them.
          uint8_t* out = dstRow + ptrdiff_t(dstCol[0]) * bytes;
          if (bytes == 3 && repeat && stored24) {
            std::memcpy(out, stored24, size_t(m) * 3);
            continue;
          }
          stored24 = nullptr;
          if (bytes == 2) {
            std::memcpy(out, px, size_t(m) * 2);
          } else if (bytes == 4) {
            std::memcpy(out, words, size_t(m) * 4);
          } else {
            // Each word's low three bytes: four stored, the fourth overwritten by the next
            // pixel's, save for the last.
            for (int i = 0; i + 1 < m; ++i) std::memcpy(out + 3 * i, &words[i], 4);
            std::memcpy(out + 3 * (m - 1), &words[m - 1], 3);
          }
          continue;
        }
        for (int i = 0; i < m; ++i) {
          uint8_t* out = dstRow ? dstRow + ptrdiff_t(dstCol[i]) * bytes
                                : io_.DstRow(0, dstCol[i]) + ptrdiff_t(mv) * bytes;
          if (bytes == 2) {
            std::memcpy(out, &px[i], 2);
          } else if (bytes == 4) {
            std::memcpy(out, &words[i], 4);
          } else {
            std::memcpy(out, &words[i], 3);
          }
        }
      }
    }
  }

  void Block(int u, const PixelIo::Axis* y, const int* mv) {
    for (int k = 0; k < 4; ++k) {
      const int dx = order_[k] & 1, dy = order_[k] >> 1;
      io_.Convert(io_.Col(u + dx), y[dy], io_.ColMap(u + dx), mv[dy], fetch_[k], store_[k]);
    }
  }

  const BlitContext& c_;
  PixelIo io_;
  int order_[4];
  bool fetch_[4], store_[4];
  int chromaFrom_[4];
  // The last band's routine columns when they read source columns one after another from
  // `first` (none otherwise).
  struct OneToOne {
    int left = 0, right = 0, first = 0;
  } oneToOne_;

  // The source chroma column routine column u reads.
  int ColumnChroma(int u) const {
    const OneToOne& o = oneToOne_;
    return u >= o.left && u < o.right ? c_.src.ChromaColumn(o.first + (u - o.left)) : io_.Col(u).chroma;
  }
  uint8_t* const* dst_;
  const int32_t* dstPitch_;
  const int32_t* srcPitch_;
  bool rows_ = false, packedRows_ = false, moveRgb_ = false, rgbToYuv_ = false, yuvToYuv_ = false;
  // The context's (YUV into RGB contexts keep them from their creation; no other reads them).
  const RgbRowTables& tables_;
  std::unique_ptr<uint32_t[]> turnWords_;
  size_t turnRoom_ = 0;
};

}  // namespace

BlockPlan DescribeBlockPlan(const BlitContext& c) {
  BlockPlan p;
  const Side& s = c.src;
  const Side& d = c.dst;
  const bool srcVerticalOnly = s.HasChroma() && s.vsub > 1 && s.hsub == 1;
  const bool columnOrder = c.swap || srcVerticalOnly;
  p.order[0] = 0, p.order[1] = columnOrder ? 2 : 1, p.order[2] = columnOrder ? 1 : 2, p.order[3] = 3;
  for (int k = 0; k < 4; ++k) p.fetch[k] = p.store[k] = true;
  if (s.grey) p.fetch[1] = p.fetch[2] = p.fetch[3] = false;
  if (d.grey) p.store[0] = p.store[1] = p.store[2] = p.store[3] = false;
  const bool yuvSource = c.mode == Mode::kYuvToYuv || c.mode == Mode::kYuvToRgb;
  // Swapped axes with chroma halved only along the source row: the visits do not meet
  // their pair in order, so each fetches its own.
  const bool ownPairs = c.swap && s.hsub > 1 && s.vsub == 1;
  if (yuvSource && c.noShrink && s.HasChroma() && !ownPairs) {
    const bool first = srcVerticalOnly ? s.vsub > 1 : s.hsub > 1;
    const bool second = srcVerticalOnly ? s.hsub > 1 : s.vsub > 1;
    if (first) p.fetch[1] = p.fetch[3] = false;
    if (second) p.fetch[2] = p.fetch[3] = false;
  }
  if ((c.mode == Mode::kYuvToYuv || c.mode == Mode::kRgbToYuv) && d.HasChroma()) {
    // The destination's subsampling in routine axes.
    const int dh = c.swap ? d.vsub : d.hsub, dv = c.swap ? d.hsub : d.vsub;
    const bool first = columnOrder ? dv > 1 : dh > 1;
    const bool second = columnOrder ? dh > 1 : dv > 1;
    if (first) p.store[1] = p.store[3] = false;
    if (second) p.store[2] = p.store[3] = false;
  }
  if (c.mode == Mode::kYuvToYuv)
    for (int k = 1; k < 4; ++k)
      if (!p.store[k]) p.fetch[k] = false;
  return p;
}

void PortableRoutine(const BlitContext& c, const BlitRect& band, uint8_t* const* dstPlanes,
                     const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                     const int32_t* srcPitches) {
  Routine(c, dstPlanes, dstPitches, srcPlanes, srcPitches).Band(band);
}

void PortableRun(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes,
                 const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                 const int32_t* srcPitches) {
  const BlitRect& fr = c.frame;
  const BlitRect run{std::max(rect.left, fr.left), std::max(rect.top, fr.top),
                     std::min(rect.right, fr.right), std::min(rect.bottom, fr.bottom)};
  if (run.left >= run.right || run.top >= run.bottom) return;
  Routine routine(c, dstPlanes, dstPitches, srcPlanes, srcPitches);
  if (routine.WholeRun(run, BandRows(c))) return;
  ForEachBand(c, run, [&](const BlitRect& band) { routine.Band(band); });
}

}  // namespace display
