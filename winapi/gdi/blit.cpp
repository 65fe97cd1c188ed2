// The drawing calls on DCs: blits, stretching, DIB rows to a device, fills and lines. Each one
// turns its logical rectangle into surface coordinates, cuts it by the DC's clip rectangles
// and hands the pieces to the raster functions.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winapi/gdi/internal/dib.h"
#include "winapi/gdi/internal/objects.h"
#include "winapi/gdi/internal/raster.h"
#include "winapi/kernel/internal/object.h"

using namespace winapi;
using namespace winapi::gdi;

namespace {

// Coordinates beyond this are refused: far outside any surface, and safe to add.
constexpr int64_t kCoordinateLimit = int64_t(1) << 24;

bool CoordinatesInRange(std::initializer_list<int64_t> values) {
  for (int64_t v : values)
    if (v < -kCoordinateLimit || v > kCoordinateLimit) return false;
  return true;
}

ColorRules RulesOf(const Dc& dst, const Dc* src) {
  ColorRules rules;
  rules.dest_bk = dst.bk_color;
  rules.dest_text = dst.text_color;
  rules.source_bk = src ? src->bk_color : 0;
  return rules;
}

// Maps destination columns (or rows) [first, first + n) onto the source by nearest pixel:
// position i of an extent of `dst_extent` takes source src_start + (2i + 1) * src_extent /
// (2 * dst_extent). Only destination positions whose source lies in [0, limit) are kept.
// The map lives in storage that the caller keeps from call to call.
struct Axis {
  const int* map = nullptr;
  int size = 0;
  int first = 0;  // the destination position of map[0]
  bool empty() const { return size == 0; }
};
Axis MapAxis(int64_t dst_start, int64_t dst_extent, int64_t src_start, int64_t src_extent,
             int64_t clip_lo, int64_t clip_hi, int64_t limit, std::vector<int>* storage) {
  Axis axis;
  int64_t lo = std::max(dst_start, clip_lo), hi = std::min(dst_start + dst_extent, clip_hi);
  if (src_extent == dst_extent) {  // one to one: no division, the source run is contiguous
    lo = std::max(lo, dst_start - src_start);
    hi = std::min(hi, dst_start - src_start + limit);
    if (lo >= hi) return axis;
    const int64_t at = src_start + (lo - dst_start);
    axis.first = int(lo);
    axis.size = int(hi - lo);
    // Counting from `at` is a window of the table of all counts, where that reaches.
    static const std::vector<int> counting = [] {
      std::vector<int> all(static_cast<size_t>(kMaxSide));
      for (int i = 0; i < kMaxSide; ++i) all[size_t(i)] = i;
      return all;
    }();
    if (at + (hi - lo) <= kMaxSide) {
      axis.map = counting.data() + at;
      return axis;
    }
    if (storage->size() < size_t(hi - lo)) storage->resize(size_t(hi - lo));
    int* map = storage->data();
    for (int i = 0; i < axis.size; ++i) map[i] = int(at) + i;
    axis.map = map;
    return axis;
  }
  if (lo >= hi || src_extent <= 0 || dst_extent <= 0) return axis;
  if (storage->size() < size_t(hi - lo)) storage->resize(size_t(hi - lo));
  int* map = storage->data();
  int n = 0;
  // The same centres stepped without a division: (2i + 1) * src / (2 * dst) as a quotient
  // and remainder that grow by 2 * src each column.
  const int64_t den = 2 * dst_extent, step = 2 * src_extent;
  const int64_t step_q = step / den, step_r = step % den;
  const int64_t num = (2 * (lo - dst_start) + 1) * src_extent;
  int64_t q = num / den, r = num % den;
  for (int64_t d = lo; d < hi; ++d) {
    const int64_t s = src_start + q;
    if (s >= limit) break;  // past the source's end (the centres only grow)
    if (s >= 0) {
      if (n == 0) axis.first = int(d);
      map[n++] = int(s);
    }
    q += step_q;
    r += step_r;
    if (r >= den) ++q, r -= den;
  }
  axis.map = map;
  axis.size = n;
  return axis;
}

// Stretched maps made lately, by their arguments: a paint stretches the same pictures into the
// same places time after time, and making a map steps through every column. A map stays
// valid until the next map of the same cache is made.
class AxisCache {
 public:
  // `serial` names the map's contents: the same number, the same map.
  Axis Get(int64_t dst_start, int64_t dst_extent, int64_t src_start, int64_t src_extent,
           int64_t clip_lo, int64_t clip_hi, int64_t limit, uint64_t* serial) {
    const Key key{dst_start, dst_extent, src_start, src_extent, clip_lo, clip_hi, limit};
    uint64_t hash = 0;
    for (int64_t v : key) hash = (hash ^ uint64_t(v)) * 0x9E3779B97F4A7C15ull;
    Entry& entry = entries_[hash >> 59];
    if (!entry.made || entry.key != key) {
      entry.axis = MapAxis(dst_start, dst_extent, src_start, src_extent, clip_lo, clip_hi, limit,
                           &entry.map);
      entry.key = key;
      entry.made = true;
      entry.serial = ++made_;
    }
    *serial = entry.serial;
    return entry.axis;
  }

 private:
  using Key = std::array<int64_t, 7>;
  struct Entry {
    Key key{};
    bool made = false;
    Axis axis;
    std::vector<int> map;
    uint64_t serial = 0;
  };
  std::array<Entry, 32> entries_;
  uint64_t made_ = 0;
};

// The maps of one blit's columns and rows, kept for the thread's next calls.
struct AxisStorage {
  std::vector<int> cols, rows;
  AxisCache stretched_cols, stretched_rows;
};
AxisStorage& Scratch() {
  thread_local AxisStorage storage;
  return storage;
}

// Walks a blit's destination rectangle (logical units) cut by the clip, each piece with the
// source columns and rows under it by nearest pixel (source coordinates on its surface; no
// source: a fill), and hands the pieces to paint(piece, from).
template <typename Paint>
void ForEachPiece(const Drawable& out, int64_t x, int64_t y, int64_t w, int64_t h,
                  const Surface* source, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                  Paint paint) {
  const int64_t dx = x + out.origin_x, dy = y + out.origin_y;
  AxisStorage& scratch = Scratch();
  for (const RECT& clip : out.clip) {
    Axis cols, rows;
    uint64_t cols_serial = 0, rows_serial = 0;
    if (source) {
      cols = sw == w ? MapAxis(dx, w, sx, sw, clip.left, clip.right, source->width, &scratch.cols)
                     : scratch.stretched_cols.Get(dx, w, sx, sw, clip.left, clip.right,
                                                  source->width, &cols_serial);
      rows = sh == h ? MapAxis(dy, h, sy, sh, clip.top, clip.bottom, source->height, &scratch.rows)
                     : scratch.stretched_rows.Get(dy, h, sy, sh, clip.top, clip.bottom,
                                                  source->height, &rows_serial);
    } else {
      cols = MapAxis(dx, w, 0, w, clip.left, clip.right, kCoordinateLimit * 4, &scratch.cols);
      rows = MapAxis(dy, h, 0, h, clip.top, clip.bottom, kCoordinateLimit * 4, &scratch.rows);
    }
    if (cols.empty() || rows.empty()) continue;
    RECT piece{cols.first, rows.first, cols.first + cols.size, rows.first + rows.size};
    paint(piece, BlitSource{source, cols.map, rows.map, cols_serial});
  }
}

// The general blit: destination rectangle in logical units, a source rectangle of possibly
// different size (nearest pixel), any raster operation.
BOOL Blit(HDC hdc_dst, int64_t x, int64_t y, int64_t w, int64_t h, HDC hdc_src, int64_t sx,
          int64_t sy, int64_t sw, int64_t sh, DWORD rop) {
  Dc* dst = LookupDc(hdc_dst);
  if (!dst) return FALSE;
  const uint8_t table = RopTable(rop);
  const bool uses_source = RopUsesSource(table);
  Dc* src = nullptr;
  if (uses_source) {
    src = LookupDc(hdc_src);
    if (!src) return FALSE;
  }
  if (w < 0 || h < 0 || sw < 0 || sh < 0) {
    Unsupported("mirrored blits (negative extents)");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!CoordinatesInRange({x, y, w, h, sx, sy, sw, sh, x + w, y + h, sx + sw, sy + sh})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (w == 0 || h == 0 || (uses_source && (sw == 0 || sh == 0))) return TRUE;
  uint32_t pattern = 0;
  if (RopUsesPattern(table)) {
    if (dst->brush->hollow) return TRUE;  // a hollow brush paints nothing
    pattern = PackColor(FormatOf(*dst), dst->brush->color);
  }
  DrawSession session;
  OpenSession(*dst, src, &session);
  if (!session.ok) return FALSE;
  const Surface* source = uses_source ? &session.src.surface : nullptr;
  const int64_t ssx = uses_source ? sx + session.src.origin_x : 0;
  const int64_t ssy = uses_source ? sy + session.src.origin_y : 0;
  const ColorRules rules = RulesOf(*dst, src);
  ForEachPiece(session.dst, x, y, w, h, source, ssx, ssy, sw, sh,
               [&](const RECT& piece, const BlitSource& from) {
                 RopRect(session.dst.surface, piece, from, pattern, table, rules);
               });
  return TRUE;
}

// A DIB handed in as header and rows, as a surface; false (error set) for what the DIB calls
// refuse. `what` names the call for the refusal of a monochrome DIB.
bool CallersDib(const void* bits, const BITMAPINFO* info, UINT usage, const char* what,
                DibLayout* layout) {
  if (usage != DIB_RGB_COLORS) {
    Unsupported("DIB calls with palette indexes");
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!ReadDibHeader(info, layout)) return false;
  if (!bits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (layout->format == PixelFormat::kMono) {
    Unsupported(what);
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// A solid rectangle in logical coordinates, cut by the clip.
void FillLogical(const Drawable& out, int64_t left, int64_t top, int64_t right, int64_t bottom,
                 uint32_t packed) {
  RECT r{LONG(std::clamp<int64_t>(left + out.origin_x, -kCoordinateLimit, kCoordinateLimit)),
         LONG(std::clamp<int64_t>(top + out.origin_y, -kCoordinateLimit, kCoordinateLimit)),
         LONG(std::clamp<int64_t>(right + out.origin_x, -kCoordinateLimit, kCoordinateLimit)),
         LONG(std::clamp<int64_t>(bottom + out.origin_y, -kCoordinateLimit, kCoordinateLimit))};
  for (const RECT& clip : out.clip) FillSolid(out.surface, Intersect(r, clip), packed);
}

}  // namespace

extern "C" {

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD rop) {
  return Blit(dest, x, y, width, height, source, source_x, source_y, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x,
                int source_y, int source_width, int source_height, DWORD rop) {
  return Blit(dest, x, y, width, height, source, source_x, source_y, source_width, source_height,
              rop);
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD width, DWORD height, int source_x,
                      int source_y, UINT start_scan, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage) {
  Dc* dst = LookupDc(hdc);
  if (!dst) return 0;
  DibLayout layout;
  if (!CallersDib(bits, info, usage, "SetDIBitsToDevice of a monochrome DIB", &layout)) return 0;
  if (width > uint32_t(kCoordinateLimit) || height > uint32_t(kCoordinateLimit)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (layout.top_down && start_scan != 0) {
    Unsupported("SetDIBitsToDevice of a top-down DIB in bands");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (start_scan >= uint32_t(layout.height) || lines == 0) return 0;
  lines = std::min<UINT>(lines, UINT(layout.height) - start_scan);
  // The caller's rows as a surface. A bottom-up DIB counts its rows, and the source origin,
  // from the bottom; the rows handed in are scan lines start_scan.. counted from there.
  DibLayout band = layout;
  band.height = int(lines);
  Surface rows = DibSurface(band, const_cast<uint8_t*>(static_cast<const uint8_t*>(bits)));
  // The picture's top-down row of the destination's first row, and its place in the band.
  int64_t first_row = layout.top_down ? int64_t(source_y)
                                      : int64_t(layout.height) - source_y - int64_t(height);
  int64_t band_offset = layout.top_down ? 0 : int64_t(layout.height) - start_scan - lines;
  int64_t band_row = first_row - band_offset;
  if (!CoordinatesInRange({x, y, source_x, band_row, band_row + int64_t(height)})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DrawSession session;
  OpenSession(*dst, nullptr, &session);
  if (!session.ok) return 0;
  const ColorRules rules = RulesOf(*dst, nullptr);
  ForEachPiece(session.dst, x, y, width, height, &rows, source_x, band_row, width, height,
               [&](const RECT& piece, const BlitSource& from) {
                 RopRect(session.dst.surface, piece, from, 0, RopTable(SRCCOPY), rules);
               });
  return int(lines);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush_handle) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Brush* brush = LookupBrush(brush_handle);
  if (!brush) return 0;
  if (brush->hollow || rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  // A fill over a whole bitmap not yet cleared leaves nothing of the clearing to see but the
  // bytes that pad its rows.
  if (dc->dc_kind == DcKind::kMemory && dc->bitmap->clear_pending && rect->left <= 0 &&
      rect->top <= 0 && rect->right >= dc->bitmap->pixels.surface.width &&
      rect->bottom >= dc->bitmap->pixels.surface.height) {
    const Surface& s = dc->bitmap->pixels.surface;
    const size_t used = size_t(s.width) * BitsPerPixel(s.format) / 8;
    for (int y = 0; y < s.height && used < size_t(s.stride); ++y)
      std::memset(s.Row(y) + used, 0, size_t(s.stride) - used);
    dc->bitmap->clear_pending = false;
  }
  DrawSession session;
  OpenSession(*dc, nullptr, &session);
  if (!session.ok) return 0;
  FillLogical(session.dst, rect->left, rect->top, rect->right, rect->bottom,
              PackColor(session.dst.surface.format, brush->color));
  return 1;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return FALSE;
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (int i = 0; i < count; ++i) {
    if (!CoordinatesInRange({points[i].x, points[i].y})) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  if (dc->pen->hollow) return TRUE;
  DrawSession session;
  OpenSession(*dc, nullptr, &session);
  if (!session.ok) return FALSE;
  const Drawable& out = session.dst;
  const uint32_t packed = PackColor(out.surface.format, dc->pen->color);
  const int w = dc->pen->width, half = w / 2;
  // Where a pen square can touch the clip, in logical coordinates: far-off steps of a slanted
  // line are walked without drawing, and a segment wholly outside is not walked at all.
  RECT reach{0, 0, 0, 0};
  for (const RECT& c : out.clip)
    reach = Empty(reach) ? c
                         : RECT{std::min(reach.left, c.left), std::min(reach.top, c.top),
                                std::max(reach.right, c.right), std::max(reach.bottom, c.bottom)};
  reach = RECT{reach.left - out.origin_x - w, reach.top - out.origin_y - w,
               reach.right - out.origin_x + w, reach.bottom - out.origin_y + w};
  for (int i = 0; i + 1 < count; ++i) {
    int64_t x0 = points[i].x, y0 = points[i].y, x1 = points[i + 1].x, y1 = points[i + 1].y;
    if (w == 1) {
      // One pixel wide: every pixel of the path but the last, so joined segments meet once.
      if (y0 == y1) {
        if (x0 != x1)
          FillLogical(out, x0 < x1 ? x0 : x1 + 1, y0, x0 < x1 ? x1 : x0 + 1, y0 + 1, packed);
        continue;
      }
      if (x0 == x1) {
        FillLogical(out, x0, y0 < y1 ? y0 : y1 + 1, x0 + 1, y0 < y1 ? y1 : y0 + 1, packed);
        continue;
      }
    } else if (y0 == y1 || x0 == x1) {
      // A wide line covers w pixels across its path, centred, end points included.
      FillLogical(out, std::min(x0, x1) - half, std::min(y0, y1) - half,
                  std::max(x0, x1) - half + w, std::max(y0, y1) - half + w, packed);
      continue;
    }
    // Slanted: Bresenham's walk, each step stamping a pen-sized square.
    if (std::max(x0, x1) < reach.left || std::min(x0, x1) >= reach.right ||
        std::max(y0, y1) < reach.top || std::min(y0, y1) >= reach.bottom)
      continue;
    int64_t ddx = std::llabs(x1 - x0), ddy = -std::llabs(y1 - y0);
    int64_t step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1, err = ddx + ddy;
    for (;;) {
      bool last = x0 == x1 && y0 == y1;
      if (last && w == 1) break;
      if (x0 >= reach.left && x0 < reach.right && y0 >= reach.top && y0 < reach.bottom)
        FillLogical(out, x0 - half, y0 - half, x0 - half + w, y0 - half + w, packed);
      if (last) break;
      int64_t e2 = 2 * err;
      if (e2 >= ddy) err += ddy, x0 += step_x;
      if (e2 <= ddx) err += ddx, y0 += step_y;
    }
  }
  return TRUE;
}

}  // extern "C"
