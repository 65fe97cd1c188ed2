// "libgfsdk.DLL": the GoForce graphics library. Video surfaces are planar YUV 4:2:0 blocks
// that the fake counts; the primary surface is the screen. The blitter scales a frame into the
// overlay surface, which the compositor shows over the screen once UpdateOverlay places it
// (only where the screen holds the colour key when one is set). A cleared overlay is
// transparent: only what a blit wrote since the last fill shows.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "vendor/gfsdk.h"
#include "winapi/fakes/internal.h"
#include "winapi/fakes/library_exports.h"
#include "winapi/fakes/testing.h"
#include "winapi/gdi/internal/layers.h"
#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/kernel/testing.h"

namespace winapi::fakes {
namespace {

constexpr const char* kLog = "goforce";
constexpr int32_t kFailed = -1;

struct Block {
  GFRmSurface record{};
  std::vector<uint8_t> bytes;
  RECT drawn{};  // what the blitter wrote since the last fill (overlays)
};

struct GoForce {
  std::recursive_mutex lock;
  test::GoForceOptions options;
  PlannedFailures failures;
  std::vector<std::unique_ptr<Block>> surfaces;
  std::vector<std::unique_ptr<int>> handles;  // managers, units and channels
  GFVxOverlayRecord shown{};
  bool visible = false;
};

GoForce& State() {
  static GoForce* state = new GoForce;
  return *state;
}

void Record(const std::string& line) { RecordCall(kLog, line); }

std::string RectText(const GFRect16& r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

bool Fails(const std::string& call) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  return State().failures.Fails(call);
}

Block* Find(const GFRmSurface* record) {
  for (auto& b : State().surfaces)
    if (&b->record == record) return b.get();
  return nullptr;
}

const char* Name(const GFRmSurface* s) {
  if (!s || !Find(s)) return "none";
  if (s->type == GF_SURFACE_PRIMARY) return "primary";
  switch (s->format) {
    case GF_FORMAT_OVERLAY: return "overlay";
    case GF_FORMAT_YUV420: return "frame";
    case GF_FORMAT_POSTPROCESSED: return "postout";
    default: return "surface";
  }
}

// The surface and plane a run of bytes lies in; null when it leaves every surface.
Block* Holding(const uint8_t* at, size_t bytes, std::string* where) {
  for (auto& b : State().surfaces) {
    const uint8_t* start = b->bytes.data();
    if (b->bytes.empty() || at < start || at + bytes > start + b->bytes.size()) continue;
    const GFRmSurface& r = b->record;
    // The plane that starts last at or before the run.
    const char* plane = ".y";
    const uint8_t* from = r.y;
    if (r.u <= at && r.u > from) plane = ".u", from = r.u;
    if (r.v <= at && r.v > from) plane = ".v";
    *where = std::string(Name(&r)) + plane;
    return b.get();
  }
  return nullptr;
}

GFHandle NewHandle() {
  GoForce& s = State();
  s.handles.push_back(std::make_unique<int>(0));
  return s.handles.back().get();
}

bool LiveHandle(GFHandle h) {
  for (auto& p : State().handles)
    if (p.get() == h) return true;
  return false;
}

void DropHandle(GFHandle* slot) {
  auto& hs = State().handles;
  hs.erase(std::remove_if(hs.begin(), hs.end(), [&](const auto& p) { return p.get() == *slot; }),
           hs.end());
  *slot = nullptr;
}

GFHandle RmOpen(uint32_t flags) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record("GFRmOpen " + std::to_string(flags));
  return Fails("GFRmOpen") ? nullptr : NewHandle();
}

void RmClose(GFHandle* manager) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record("GFRmClose");
  if (manager) DropHandle(manager);
}

int32_t RmCleanUp(GFHandle, uintptr_t value) {
  Record("GFRmCleanUp " + Hex(uint32_t(value)));
  return Fails("GFRmCleanUp") ? kFailed : 0;
}

// Units: video, graphics, decoder post-processing, display.
template <const char* kName>
int32_t UnitOpen(GFHandle manager, GFHandle* out, uint32_t state, uint32_t flags) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record(std::string(kName) + "Open " + std::to_string(state) + " " + std::to_string(flags));
  if (!out || !LiveHandle(manager)) return kFailed;
  *out = nullptr;
  if (Fails(std::string(kName) + "Open")) return kFailed;
  *out = NewHandle();
  return 0;
}

template <const char* kName>
void UnitClose(GFHandle* unit) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record(std::string(kName) + "Close");
  if (unit) DropHandle(unit);
}

constexpr char kVx[] = "GFVx", kGx[] = "GFGx", kMxDec[] = "GFMxDec", kDx[] = "GFDx";

int32_t SurfaceAlloc(GFHandle manager, const GFRmSurfaceRequest* q, GFRmSurface** out) {
  GoForce& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!q || !out) return kFailed;
  Record("GFRmSurfaceAlloc " + std::to_string(q->width) + "x" + std::to_string(q->height) +
         " type " + std::to_string(q->type) + " format " + Hex(q->format) + " flags " +
         Hex(q->flags));
  *out = nullptr;
  if (!LiveHandle(manager) || Fails("GFRmSurfaceAlloc")) return kFailed;
  auto b = std::make_unique<Block>();
  GFRmSurface& r = b->record;
  r.type = q->type;
  r.format = q->format;
  if (q->type == GF_SURFACE_PRIMARY) {
    const ScreenSettings screen = CurrentScreen();
    r.width = uint32_t(screen.width);
    r.height = uint32_t(screen.height);
  } else {
    if (q->width < 1 || q->height < 1 || q->width > 4096 || q->height > 4096) return kFailed;
    r.width = q->width;
    r.height = q->height;
    // Rows start on 16-byte boundaries: the pitch is seldom the width.
    r.pitchY = int32_t((q->width + 15) & ~15u);
    r.pitchU = r.pitchV = r.pitchY / 2;
    const size_t luma = size_t(r.pitchY) * r.height;
    const size_t chroma = size_t(r.pitchU) * ((r.height + 1) / 2);
    b->bytes.assign(luma + 2 * chroma, 0x5A);
    r.y = b->bytes.data();
    r.u = r.y + luma;
    r.v = r.u + chroma;
  }
  *out = &b->record;
  s.surfaces.push_back(std::move(b));
  return 0;
}

void SurfaceFree(GFHandle, GFRmSurface** slot) {
  GoForce& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!slot) return;
  Record(std::string("GFRmSurfaceFree ") + Name(*slot));
  if (s.visible && (s.shown.overlay == *slot || s.shown.primary == *slot)) s.visible = false;
  s.surfaces.erase(std::remove_if(s.surfaces.begin(), s.surfaces.end(),
                                  [&](const auto& b) { return &b->record == *slot; }),
                   s.surfaces.end());
  *slot = nullptr;
}

int32_t ContextGet(GFHandle manager, uint32_t kind, GFHandle* channel) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record("GFRmContextGet " + std::to_string(kind));
  if (!channel || !LiveHandle(manager)) return kFailed;
  *channel = nullptr;
  if (Fails("GFRmContextGet")) return kFailed;
  *channel = NewHandle();
  return 0;
}

void ChFree(GFHandle, GFHandle* channel) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record("GFRmChFree");
  if (channel) DropHandle(channel);
}

int32_t MemWrite(GFHandle manager, void* address, uint32_t offset, const void* source,
                 uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  std::string where = "outside";
  auto* at = static_cast<uint8_t*>(address) + offset;
  Block* b = Holding(at, bytes, &where);
  Record("GFRmMemWrite " + where + " " + std::to_string(bytes));
  if (!b || !source || !LiveHandle(manager) || Fails("GFRmMemWrite")) return kFailed;
  std::memcpy(at, source, bytes);
  return 0;
}

int32_t MemFill16(GFHandle channel, void* address, uint32_t offset, uint32_t value,
                  uint32_t count) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  std::string where = "outside";
  auto* at = static_cast<uint8_t*>(address) + offset;
  Block* b = Holding(at, size_t(count) * 2, &where);
  Record("GFRmChMemFill16 " + where + " " + Hex(value) + " " + std::to_string(count));
  if (!b || !LiveHandle(channel) || Fails("GFRmChMemFill16")) return kFailed;
  for (uint32_t i = 0; i < count; ++i) {
    at[2 * i] = uint8_t(value);
    at[2 * i + 1] = uint8_t(value >> 8);
  }
  b->drawn = {};
  return 0;
}

int32_t FillRectEx(GFHandle graphics, GFRmSurface* surface, int32_t x, int32_t y, int32_t w,
                   int32_t h, uint32_t colour) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  Record(std::string("GFGxFillRectEx ") + Name(surface) + " " + std::to_string(x) + "," +
         std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h) + " " + Hex(colour));
  Block* b = Find(surface);
  if (!b || b->bytes.empty() || !LiveHandle(graphics) || Fails("GFGxFillRectEx")) return kFailed;
  const GFRmSurface& r = b->record;
  const RECT area = gdi::Intersect(RECT{x, y, x + w, y + h}, RECT{0, 0, LONG(r.width), LONG(r.height)});
  for (LONG row = area.top; row < area.bottom; ++row) {
    std::memset(r.y + size_t(row) * r.pitchY + area.left, int(colour & 0xFF), size_t(area.right - area.left));
    if (row % 2) continue;
    const size_t from = size_t(area.left / 2), n = size_t((area.right + 1) / 2) - from;
    std::memset(r.u + size_t(row / 2) * r.pitchU + from, int((colour >> 8) & 0xFF), n);
    std::memset(r.v + size_t(row / 2) * r.pitchV + from, int((colour >> 16) & 0xFF), n);
  }
  b->drawn = {};
  return 0;
}

// The source samples one target sample of an axis reads, weights summing to 256: the covered
// span of the source when shrinking, the two nearest samples (centre-aligned) when enlarging.
struct Taps {
  std::vector<int> first, count, weight;  // per target sample: where its taps start
  std::vector<int> index;
};

Taps AxisTaps(int sourceSize, int targetSize) {
  Taps t;
  for (int i = 0; i < targetSize; ++i) {
    t.first.push_back(int(t.index.size()));
    if (sourceSize > targetSize) {
      // Span [a, b) in 1/256 of a source sample.
      const int64_t a = int64_t(i) * sourceSize * 256 / targetSize;
      const int64_t b = int64_t(i + 1) * sourceSize * 256 / targetSize;
      int sum = 0;
      for (int64_t j = a / 256; j * 256 < b && j < sourceSize; ++j) {
        const int64_t lo = std::max(a, j * 256), hi = std::min(b, (j + 1) * 256);
        const int w = int((hi - lo) * 256 / (b - a));
        t.index.push_back(int(j));
        t.weight.push_back(w);
        sum += w;
      }
      t.weight.back() += 256 - sum;
    } else {
      const int64_t f = std::max<int64_t>(0, ((2 * i + 1) * int64_t(sourceSize) * 256) / (2 * targetSize) - 128);
      const int j0 = std::min(int(f >> 8), sourceSize - 1), j1 = std::min(j0 + 1, sourceSize - 1);
      t.index.insert(t.index.end(), {j0, j1});
      t.weight.insert(t.weight.end(), {256 - int(f & 255), int(f & 255)});
    }
    t.count.push_back(int(t.index.size()) - t.first.back());
  }
  return t;
}

// Rows [clip.top, clip.bottom) x columns [clip.left, clip.right) of the target rectangle
// (tx, ty, tw, th) from the source rectangle (sx, sy, sw, sh).
void ScalePlane(const uint8_t* from, int32_t fromPitch, int sx, int sy, int sw, int sh,
                uint8_t* to, int32_t toPitch, int tx, int ty, int tw, int th, const RECT& clip) {
  if (sw == tw && sh == th) {  // one to one: whole rows
    for (LONG y = clip.top; y < clip.bottom; ++y)
      std::memcpy(to + size_t(y) * toPitch + clip.left,
                  from + size_t(sy + y - ty) * fromPitch + sx + (clip.left - tx),
                  size_t(clip.right - clip.left));
    return;
  }
  const Taps across = AxisTaps(sw, tw), down = AxisTaps(sh, th);
  for (LONG y = clip.top; y < clip.bottom; ++y) {
    const int dy = y - ty;
    for (LONG x = clip.left; x < clip.right; ++x) {
      const int dx = x - tx;
      int64_t sum = 0;
      for (int r = 0; r < down.count[dy]; ++r) {
        const int k = down.first[dy] + r;
        const uint8_t* row = from + size_t(sy + down.index[k]) * fromPitch + sx;
        int64_t line = 0;
        for (int c = 0; c < across.count[dx]; ++c) {
          const int m = across.first[dx] + c;
          line += int64_t(row[across.index[m]]) * across.weight[m];
        }
        sum += line * down.weight[k];
      }
      to[size_t(y) * toPitch + x] = uint8_t(std::clamp<int64_t>((sum + 32768) >> 16, 0, 255));
    }
  }
}

Block* OverlaySurface() {
  for (auto it = State().surfaces.rbegin(); it != State().surfaces.rend(); ++it)
    if ((*it)->record.type == GF_SURFACE_VIDEO && (*it)->record.format == GF_FORMAT_OVERLAY)
      return it->get();
  return nullptr;
}

int32_t VxBlt(GFHandle video, const GFVxBltRecord* r) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  if (!r) return kFailed;
  Record(std::string("GFVxBlt ") + Name(r->source) + " " + RectText(r->sourceRect) + " to " +
         RectText(r->destination) + " via " + Name(r->frame) + " " + std::to_string(r->word4) +
         " " + std::to_string(r->word5));
  Block* from = Find(r->source);
  Block* to = OverlaySurface();
  if (!from || from->bytes.empty() || !to || !LiveHandle(video) || Fails("GFVxBlt")) return kFailed;
  const GFRect16& s = r->sourceRect;
  const GFRect16& d = r->destination;
  const GFRmSurface& in = from->record;
  const GFRmSurface& out = to->record;
  const int sw = s.right - s.left + 1, sh = s.bottom - s.top + 1;
  const int dw = d.right - d.left + 1, dh = d.bottom - d.top + 1;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || s.left < 0 || s.top < 0 ||
      s.right >= int(in.width) || s.bottom >= int(in.height))
    return kFailed;
  const RECT placed{d.left, d.top, d.left + dw, d.top + dh};
  const RECT clip = gdi::Intersect(placed, RECT{0, 0, LONG(out.width), LONG(out.height)});
  if (gdi::Empty(clip)) return 0;
  ScalePlane(in.y, in.pitchY, s.left, s.top, sw, sh, out.y, out.pitchY, d.left, d.top, dw, dh, clip);
  // Chroma at half the rectangle, over the chroma samples the clipped luma covers.
  const RECT chromaClip{clip.left / 2, clip.top / 2, (clip.right + 1) / 2, (clip.bottom + 1) / 2};
  const int csw = (s.left + sw + 1) / 2 - s.left / 2, csh = (s.top + sh + 1) / 2 - s.top / 2;
  const int cdw = (d.left + dw + 1) / 2 - d.left / 2, cdh = (d.top + dh + 1) / 2 - d.top / 2;
  const RECT limit = gdi::Intersect(chromaClip, RECT{0, 0, LONG((out.width + 1) / 2), LONG((out.height + 1) / 2)});
  ScalePlane(in.u, in.pitchU, s.left / 2, s.top / 2, csw, csh, out.u, out.pitchU, d.left / 2, d.top / 2, cdw, cdh, limit);
  ScalePlane(in.v, in.pitchV, s.left / 2, s.top / 2, csw, csh, out.v, out.pitchV, d.left / 2, d.top / 2, cdw, cdh, limit);
  RECT& drawn = to->drawn;
  drawn = gdi::Empty(drawn) ? clip
                            : RECT{std::min(drawn.left, clip.left), std::min(drawn.top, clip.top),
                                   std::max(drawn.right, clip.right), std::max(drawn.bottom, clip.bottom)};
  return 0;
}

int32_t VxFlip(GFHandle, GFRmSurface* surface) {
  Record(std::string("GFVxFlip ") + Name(surface));
  return Fails("GFVxFlip") ? kFailed : 0;
}

int32_t UpdateOverlay(GFHandle video, const GFVxOverlayRecord* r) {
  GoForce& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!r) return kFailed;
  static const GFVxOverlayRecord kNone{};
  const bool hide = std::memcmp(r, &kNone, sizeof kNone) == 0;
  std::string line = "GFVxUpdateOverlay ";
  if (hide) {
    line += "hide";
  } else {
    line += std::string(Name(r->overlay)) + " over " + Name(r->primary) + " " +
            RectText(r->destination) + " " + Hex(r->flags);
    if (r->flags & GF_OVERLAY_KEY) line += " key " + Hex(r->colourKey);
    if (r->flags & GF_OVERLAY_BLEND)
      line += " blend " + std::to_string(r->blend[0]) + "," + std::to_string(r->blend[1]);
  }
  Record(line);
  if (!LiveHandle(video) || Fails("GFVxUpdateOverlay")) return kFailed;
  if (hide) {
    s.visible = false;
    return 0;
  }
  Block* overlay = Find(r->overlay);
  Block* primary = Find(r->primary);
  if (!overlay || overlay->bytes.empty() || !primary || primary->record.type != GF_SURFACE_PRIMARY)
    return kFailed;
  s.shown = *r;
  s.visible = true;
  return 0;
}

// Entries the back end binds but does not call here.
int32_t Query(GFHandle, uint32_t, void*) { return 0; }
void Wait(uint32_t milliseconds) { Record("GFRmOSWaitMSec " + std::to_string(milliseconds)); }
int32_t Channel(GFHandle) { return 0; }
int32_t ChCopy(GFHandle, void*, const void*, uint32_t) { return 0; }

int32_t PostProcessing(GFHandle unit, const GFMxPostProcessing* r) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  if (!r) return kFailed;
  Record(std::string("GFMxDecPostProcessing ") + Name(r->source) + " to " + Name(r->output) +
         " " + RectText(r->sourceRect) + " " + std::to_string(r->word3) + " " +
         std::to_string(r->word4) + " " + std::to_string(r->last));
  Block* from = Find(r->source);
  Block* to = Find(r->output);
  if (!from || !to || from->bytes.empty() || to->bytes.empty() || !LiveHandle(unit) ||
      Fails("GFMxDecPostProcessing"))
    return kFailed;
  if (from == to) return 0;
  const GFRmSurface& in = from->record;
  const GFRmSurface& out = to->record;
  const uint32_t w = std::min(in.width, out.width), h = std::min(in.height, out.height);
  for (uint32_t y = 0; y < h; ++y) std::memcpy(out.y + y * out.pitchY, in.y + y * in.pitchY, w);
  for (uint32_t y = 0; y < (h + 1) / 2; ++y) {
    std::memcpy(out.u + y * out.pitchU, in.u + y * in.pitchU, (w + 1) / 2);
    std::memcpy(out.v + y * out.pitchV, in.v + y * in.pitchV, (w + 1) / 2);
  }
  return 0;
}

// The shown overlay over the composed screen, one overlay pixel a screen pixel (the overlay
// is the primary's size), limited-range BT.601.
void PaintOverlay(const gdi::Surface& screen) {
  GoForce& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.visible) return;
  const Block* b = Find(s.shown.overlay);
  if (!b || b->bytes.empty()) return;
  const GFRmSurface& r = b->record;
  const GFRect16& d = s.shown.destination;
  RECT area = gdi::Intersect(b->drawn, RECT{d.left, d.top, d.right + 1, d.bottom + 1});
  area = gdi::Intersect(area, RECT{0, 0, screen.width, screen.height});
  const bool keyed = (s.shown.flags & GF_OVERLAY_KEY) != 0;
  const uint32_t key = gdi::PackColor(gdi::PixelFormat::kRgb565, s.shown.colourKey & 0xFFFFFF);
  for (LONG y = area.top; y < area.bottom; ++y)
    for (LONG x = area.left; x < area.right; ++x) {
      if (keyed && gdi::PackColor(gdi::PixelFormat::kRgb565,
                                  gdi::UnpackColor(screen.format, screen.Get(x, y))) != key)
        continue;
      const COLORREF colour = YuvToColour(r.y[size_t(y) * r.pitchY + x],
                                          r.u[size_t(y / 2) * r.pitchU + x / 2],
                                          r.v[size_t(y / 2) * r.pitchV + x / 2]);
      screen.Set(x, y, gdi::PackColor(screen.format, colour));
    }
}

const Export kExports[] = {
    {"GFRmOpen", reinterpret_cast<void*>(&RmOpen)},
    {"GFRmClose", reinterpret_cast<void*>(&RmClose)},
    {"GFRmCleanUp", reinterpret_cast<void*>(&RmCleanUp)},
    {"GFDxOpen", reinterpret_cast<void*>(&UnitOpen<kDx>)},
    {"GFDxClose", reinterpret_cast<void*>(&UnitClose<kDx>)},
    {"GFRmSurfaceFree", reinterpret_cast<void*>(&SurfaceFree)},
    {"GFRmOSWaitMSec", reinterpret_cast<void*>(&Wait)},
    {"GFRmSurfaceAlloc", reinterpret_cast<void*>(&SurfaceAlloc)},
    {"GFRmGetProperty", reinterpret_cast<void*>(&Query)},
    {"GFRmGetAttribute", reinterpret_cast<void*>(&Query)},
    {"GFRmSetAttribute", reinterpret_cast<void*>(&Query)},
    {"GFRmHwResourceConstraint", reinterpret_cast<void*>(&Query)},
    {"GFGxOpen", reinterpret_cast<void*>(&UnitOpen<kGx>)},
    {"GFGxClose", reinterpret_cast<void*>(&UnitClose<kGx>)},
    {"GFVxOpen", reinterpret_cast<void*>(&UnitOpen<kVx>)},
    {"GFVxClose", reinterpret_cast<void*>(&UnitClose<kVx>)},
    {"GFVxBlt", reinterpret_cast<void*>(&VxBlt)},
    {"GFVxFlip", reinterpret_cast<void*>(&VxFlip)},
    {"GFMxDecOpen", reinterpret_cast<void*>(&UnitOpen<kMxDec>)},
    {"GFMxDecClose", reinterpret_cast<void*>(&UnitClose<kMxDec>)},
    {"GFMxDecPostProcessing", reinterpret_cast<void*>(&PostProcessing)},
    {"GFVxUpdateOverlay", reinterpret_cast<void*>(&UpdateOverlay)},
    {"GFRmContextGet", reinterpret_cast<void*>(&ContextGet)},
    {"GFRmChFree", reinterpret_cast<void*>(&ChFree)},
    {"GFRmChLinearEnable", reinterpret_cast<void*>(&Channel)},
    {"GFRmChLinearDisable", reinterpret_cast<void*>(&Channel)},
    {"GFRmChLinearSysToVidMemcpy", reinterpret_cast<void*>(&ChCopy)},
    {"GFRmMemWrite", reinterpret_cast<void*>(&MemWrite)},
    {"GFRmChMemFill16", reinterpret_cast<void*>(&MemFill16)},
    {"GFGxFillRectEx", reinterpret_cast<void*>(&FillRectEx)},
};

void* Lookup(const char* symbol) {
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  return FindExport(kExports, State().options.missing, symbol);
}

}  // namespace

void ResetGoForce() {
  test::DisableGoForce();
  GoForce& s = State();
  {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.options = {};
    s.failures.Reset();
    s.surfaces.clear();
    s.handles.clear();
    s.shown = {};
    s.visible = false;
  }
  test::ClearCallLog(kLog);
}

}  // namespace winapi::fakes

namespace winapi::test {

const std::vector<std::string>& GoForceEntries() {
  static const std::vector<std::string> names = fakes::ExportNames(fakes::kExports);
  return names;
}

void EnableGoForce(const GoForceOptions& options) {
  fakes::GoForce& s = fakes::State();
  {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.options = options;
    s.failures.Reset(options.failing);
  }
  gdi::SetOverlayPainter(fakes::PaintOverlay);
  RegisterModule(u"libgfsdk.DLL", fakes::Lookup);
}

void DisableGoForce() { UnregisterModule(u"libgfsdk.DLL"); }

void GoForceFailOnce(const std::string& call, int skip) {
  fakes::GoForce& s = fakes::State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.failures.Once(call, skip);
}

GoForceCounts GoForceLive() {
  fakes::GoForce& s = fakes::State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return {int(s.surfaces.size()), int(s.handles.size()), s.visible};
}

}  // namespace winapi::test
