// "DDRAW.DLL": DirectDraw with a primary surface that is the screen's top layer (shown from
// the first write into it), off-screen 5-6-5 surfaces blitted onto it, and YV12 overlays that
// the compositor scales over the screen, where it holds the colour key when one is set.
#include <ddraw.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "winapi/fakes/internal.h"
#include "winapi/fakes/testing.h"
#include "winapi/gdi/internal/layers.h"
#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/kernel/testing.h"

namespace winapi::fakes {
namespace {

constexpr const char* kLog = "ddraw";
constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');

enum class Kind { kPrimary, kOffscreen, kOverlay, kBackBuffer };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kPrimary: return "primary";
    case Kind::kOffscreen: return "offscreen";
    case Kind::kOverlay: return "overlay";
    case Kind::kBackBuffer: return "backbuffer";
  }
  return "?";
}

class Surface;

struct Ddraw {
  std::recursive_mutex lock;
  test::DdrawOptions options;
  std::vector<std::pair<std::string, HRESULT>> once;
  std::vector<Surface*> overlays;  // shown by the painter while visible
  std::atomic<int> live{0};
};

Ddraw& State() {
  static Ddraw* state = new Ddraw;
  return *state;
}

void Record(const std::string& line) { RecordCall(kLog, line); }

std::string RectText(const RECT* r) {
  if (!r) return "null";
  return std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) +
         "," + std::to_string(r->bottom);
}

// The failure a call answers: an always-failing name, then a one-shot result.
HRESULT Injected(const std::string& call) {
  Ddraw& d = State();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  const auto& failing = d.options.failing;
  if (std::find(failing.begin(), failing.end(), call) != failing.end()) return DDERR_GENERIC;
  for (auto it = d.once.begin(); it != d.once.end(); ++it)
    if (it->first == call) {
      const HRESULT result = it->second;
      d.once.erase(it);
      return result;
    }
  return DD_OK;
}

class Surface final : public IDirectDrawSurface {
 public:
  Surface(Kind kind, int width, int height) : kind_(kind), width_(width), height_(height) {
    ++State().live;
  }
  ~Surface() { --State().live; }

  // Storage: 5-6-5 rows, or YV12 (Y rows at pitch, then V and U at half pitch).
  bool Allocate(int pitch) {
    pitch_ = pitch;
    if (kind_ == Kind::kPrimary || kind_ == Kind::kOffscreen) {
      owned_ = std::make_shared<gdi::OwnedSurface>();
      if (!gdi::MakeSurface(width_, height_, gdi::PixelFormat::kRgb565, owned_.get())) return false;
      pitch_ = int(owned_->surface.stride);
      return true;
    }
    yuv_.assign(size_t(pitch) * height_ + 2 * size_t(pitch / 2) * ((height_ + 1) / 2), 0);
    return true;
  }
  void Attach(Surface* back) { back_ = back; }

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return DDERR_NOINTERFACE;
  }
  ULONG AddRef() override {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    return ++references_;
  }
  ULONG Release() override {
    Ddraw& d = State();
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    Record(std::string("Release ") + KindName(kind_));
    const ULONG left = --references_;
    if (left) return left;
    d.overlays.erase(std::remove(d.overlays.begin(), d.overlays.end(), this), d.overlays.end());
    if (kind_ == Kind::kPrimary && shown_) gdi::SetTopLayer(nullptr);
    if (back_) back_->Release();
    delete this;
    return 0;
  }

  HRESULT Blt(RECT* destination, IDirectDrawSurface* source, RECT* sourceRect, DWORD flags,
              void*) override {
    Record(std::string("Blt ") + KindName(kind_) + " " + RectText(destination) + " from " +
           (source ? KindName(static_cast<Surface*>(source)->kind_) : "null") + " " +
           RectText(sourceRect) + " " + Hex(flags));
    if (const HRESULT r = Check("Blt")) return r;
    auto* from = static_cast<Surface*>(source);
    if (!from || !from->owned_ || !owned_ || !destination) return DDERR_INVALIDPARAMS;
    if (from->lost_) return DDERR_SURFACELOST;
    const RECT src = sourceRect ? *sourceRect : RECT{0, 0, from->width_, from->height_};
    const int dw = destination->right - destination->left, dh = destination->bottom - destination->top;
    const int sw = src.right - src.left, sh = src.bottom - src.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || src.left < 0 || src.top < 0 ||
        src.right > from->width_ || src.bottom > from->height_)
      return DDERR_INVALIDPARAMS;
    const gdi::Surface& out = owned_->surface;
    const gdi::Surface& in = from->owned_->surface;
    const RECT clip = gdi::Intersect(*destination, RECT{0, 0, out.width, out.height});
    if (dw == sw && dh == sh) {  // 1:1: whole rows
      for (int y = clip.top; y < clip.bottom; ++y)
        std::memcpy(out.Row(y) + size_t(clip.left) * 2,
                    in.Row(src.top + y - destination->top) + size_t(src.left + clip.left - destination->left) * 2,
                    size_t(clip.right - clip.left) * 2);
      Show();
      return DD_OK;
    }
    for (int y = clip.top; y < clip.bottom; ++y) {
      const int sy = src.top + int(int64_t(y - destination->top) * sh / dh);
      for (int x = clip.left; x < clip.right; ++x)
        out.Set(x, y, in.Get(src.left + int(int64_t(x - destination->left) * sw / dw), sy));
    }
    Show();
    return DD_OK;
  }

  HRESULT GetAttachedSurface(DDSCAPS*, IDirectDrawSurface** out) override {
    Record(std::string("GetAttachedSurface ") + KindName(kind_));
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (const HRESULT r = Check("GetAttachedSurface")) return r;
    if (!back_) return DDERR_NOINTERFACE;
    back_->AddRef();
    *out = back_;
    return DD_OK;
  }

  HRESULT GetSurfaceDesc(DDSURFACEDESC* description) override {
    Record(std::string("GetSurfaceDesc ") + KindName(kind_));
    if (!description || description->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    if (const HRESULT r = Check("GetSurfaceDesc")) return r;
    Describe(description);
    return DD_OK;
  }

  HRESULT Lock(RECT* rect, DDSURFACEDESC* description, DWORD flags, HANDLE) override {
    Record(std::string("Lock ") + KindName(kind_) + " " + RectText(rect) + " " + Hex(flags));
    if (!description || description->dwSize != sizeof(DDSURFACEDESC) || rect)
      return DDERR_INVALIDPARAMS;
    if (const HRESULT r = Check("Lock")) return r;
    Describe(description);
    locked_ = true;
    Show();
    return DD_OK;
  }

  HRESULT Restore() override {
    Record(std::string("Restore ") + KindName(kind_));
    if (const HRESULT r = Injected("Restore")) return r;
    lost_ = false;
    return DD_OK;
  }

  HRESULT Unlock(RECT*) override {
    Record(std::string("Unlock ") + KindName(kind_));
    if (const HRESULT r = Check("Unlock")) return r;
    locked_ = false;
    return DD_OK;
  }

  HRESULT UpdateOverlay(RECT* sourceRect, IDirectDrawSurface* destination, RECT* destinationRect,
                        DWORD flags, DDOVERLAYFX* effects) override {
    std::string line = std::string("UpdateOverlay ") + KindName(kind_) + " " +
                       RectText(sourceRect) + " to " + RectText(destinationRect) + " " + Hex(flags);
    if (effects)
      line += " key " + Hex(effects->dckDestColorkey.dwColorSpaceLowValue) + "," +
              Hex(effects->dckDestColorkey.dwColorSpaceHighValue);
    Record(line);
    if (const HRESULT r = Check("UpdateOverlay")) return r;
    if (kind_ != Kind::kOverlay) return DDERR_INVALIDPARAMS;
    Ddraw& d = State();
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    if (flags & DDOVER_HIDE) {
      d.overlays.erase(std::remove(d.overlays.begin(), d.overlays.end(), this), d.overlays.end());
      return DD_OK;
    }
    if (!(flags & DDOVER_SHOW) || !sourceRect || !destinationRect || !destination) return DDERR_INVALIDPARAMS;
    const RECT& s = *sourceRect;
    if (s.left < 0 || s.top < 0 || s.right > width_ || s.bottom > height_ || gdi::Empty(s) ||
        gdi::Empty(*destinationRect))
      return DDERR_INVALIDPARAMS;
    if ((flags & DDOVER_KEYDESTOVERRIDE) && (!effects || effects->dwSize != sizeof(DDOVERLAYFX)))
      return DDERR_INVALIDPARAMS;
    source_ = s;
    placed_ = *destinationRect;
    keyed_ = (flags & DDOVER_KEYDESTOVERRIDE) != 0;
    key_ = keyed_ ? effects->dckDestColorkey.dwColorSpaceLowValue : 0;
    if (std::find(d.overlays.begin(), d.overlays.end(), this) == d.overlays.end())
      d.overlays.push_back(this);
    return DD_OK;
  }

  // Draws the overlay over the composed screen: nearest source sample, limited-range BT.601.
  void Paint(const gdi::Surface& screen) const {
    const RECT shown = gdi::Intersect(placed_, RECT{0, 0, screen.width, screen.height});
    const int dw = placed_.right - placed_.left, dh = placed_.bottom - placed_.top;
    const int sw = source_.right - source_.left, sh = source_.bottom - source_.top;
    const int chromaPitch = pitch_ / 2;
    const uint8_t* yPlane = yuv_.data();
    const uint8_t* vPlane = yPlane + size_t(pitch_) * height_;
    const uint8_t* uPlane = vPlane + size_t(chromaPitch) * ((height_ + 1) / 2);
    for (int y = shown.top; y < shown.bottom; ++y) {
      const int sy = source_.top + int(int64_t(y - placed_.top) * sh / dh);
      for (int x = shown.left; x < shown.right; ++x) {
        if (keyed_) {
          const uint32_t under = gdi::PackColor(gdi::PixelFormat::kRgb565,
                                                gdi::UnpackColor(screen.format, screen.Get(x, y)));
          if (under != key_) continue;
        }
        const int sx = source_.left + int(int64_t(x - placed_.left) * sw / dw);
        const size_t at = size_t(sy / 2) * chromaPitch + sx / 2;
        const COLORREF colour = YuvToColour(yPlane[size_t(sy) * pitch_ + sx], uPlane[at], vPlane[at]);
        screen.Set(x, y, gdi::PackColor(screen.format, colour));
      }
    }
  }

  Kind kind() const { return kind_; }

 private:
  HRESULT Check(const char* call) {
    if (lost_) return DDERR_SURFACELOST;
    const HRESULT r = Injected(call);
    if (r == DDERR_SURFACELOST) lost_ = true;
    return r;
  }

  void Describe(DDSURFACEDESC* d) const {
    std::memset(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
    d->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    d->dwWidth = DWORD(width_);
    d->dwHeight = DWORD(height_);
    d->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    if (owned_) {
      d->lXPitch = 2;
      d->lPitch = pitch_;
      d->lpSurface = owned_->surface.top;
      d->ddpfPixelFormat.dwFlags = DDPF_RGB;
      d->ddpfPixelFormat.dwRGBBitCount = 16;
      d->ddpfPixelFormat.dwRBitMask = 0xF800;
      d->ddpfPixelFormat.dwGBitMask = 0x07E0;
      d->ddpfPixelFormat.dwBBitMask = 0x001F;
      if (kind_ == Kind::kPrimary && State().options.negative_primary_pitch) {
        d->lPitch = -pitch_;
        d->lpSurface = owned_->surface.Row(height_ - 1);
      }
    } else {
      d->lXPitch = 1;
      d->lPitch = pitch_;
      d->lpSurface = const_cast<uint8_t*>(yuv_.data());
      d->ddpfPixelFormat.dwFlags = DDPF_FOURCC;
      d->ddpfPixelFormat.dwFourCC = kYv12;
    }
    d->ddsCaps.dwCaps = kind_ == Kind::kPrimary ? DDSCAPS_PRIMARYSURFACE : DDSCAPS_OFFSCREENPLAIN;
  }

  // The primary shows on the screen once written to.
  void Show() {
    if (kind_ != Kind::kPrimary || shown_) return;
    shown_ = true;
    gdi::SetTopLayer(std::shared_ptr<const gdi::Surface>(owned_, &owned_->surface));
  }

  const Kind kind_;
  const int width_, height_;
  int pitch_ = 0;
  ULONG references_ = 1;
  std::shared_ptr<gdi::OwnedSurface> owned_;
  std::vector<uint8_t> yuv_;
  Surface* back_ = nullptr;
  bool locked_ = false, lost_ = false, shown_ = false;
  RECT source_{}, placed_{};
  bool keyed_ = false;
  uint32_t key_ = 0;
};

void PaintOverlays(const gdi::Surface& screen) {
  Ddraw& d = State();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  for (const Surface* s : d.overlays) s->Paint(screen);
}

class DirectDraw final : public IDirectDraw {
 public:
  DirectDraw() { ++State().live; }
  ~DirectDraw() { --State().live; }

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", iid.Data1);
    Record(std::string("QueryInterface ") + text);
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (const HRESULT r = Injected("QueryInterface")) return r;
    if (iid != IID_IDirectDraw) return DDERR_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirectDraw*>(this);
    return DD_OK;
  }
  ULONG AddRef() override {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    return ++references_;
  }
  ULONG Release() override {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    Record("Release ddraw");
    const ULONG left = --references_;
    if (!left) delete this;
    return left;
  }

  HRESULT CreateSurface(DDSURFACEDESC* d, IDirectDrawSurface** out, void*) override {
    if (!d || !out || d->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    const bool primary = (d->dwFlags & DDSD_CAPS) && (d->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
    const bool sized = (d->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) == (DDSD_WIDTH | DDSD_HEIGHT);
    const bool yv12 = (d->dwFlags & DDSD_PIXELFORMAT) &&
                      (d->ddpfPixelFormat.dwFlags & DDPF_FOURCC) &&
                      d->ddpfPixelFormat.dwFourCC == kYv12;
    const int backBuffers = (d->dwFlags & DDSD_BACKBUFFERCOUNT) ? int(d->dwBackBufferCount) : 0;
    const Kind kind = primary ? Kind::kPrimary : yv12 ? Kind::kOverlay : Kind::kOffscreen;
    std::string line = std::string("CreateSurface ") + KindName(kind) + " " + Hex(d->dwFlags) +
                       " caps " + std::to_string(d->ddsCaps.dwCaps);
    if (sized) line += " " + std::to_string(d->dwWidth) + "x" + std::to_string(d->dwHeight);
    if (backBuffers) line += " back " + std::to_string(backBuffers);
    Record(line);
    if (const HRESULT r = Injected("CreateSurface")) return r;

    const test::DdrawOptions options = [] {
      std::lock_guard<std::recursive_mutex> guard(State().lock);
      return State().options;
    }();
    int width = 0, height = 0, pitch = 0;
    if (primary) {
      const ScreenSettings screen = CurrentScreen();
      width = screen.width;
      height = screen.height;
    } else {
      if (!sized || d->dwWidth < 1 || d->dwHeight < 1 || d->dwWidth > 4096 || d->dwHeight > 4096)
        return DDERR_INVALIDPARAMS;
      width = int(d->dwWidth);
      height = int(d->dwHeight);
      if (kind == Kind::kOverlay) {
        if (!options.overlays || (backBuffers && !options.overlay_back_buffers))
          return DDERR_OUTOFVIDEOMEMORY;
        pitch = std::max(options.overlay_pitch, (width + 1) & ~1);
      } else if (!options.offscreen || (d->dwFlags & DDSD_PIXELFORMAT)) {
        return DDERR_OUTOFVIDEOMEMORY;
      }
    }
    auto* surface = new Surface(kind, width, height);
    if (!surface->Allocate(pitch)) {
      surface->Release();
      return DDERR_OUTOFVIDEOMEMORY;
    }
    if (kind == Kind::kOverlay && backBuffers) {
      auto* back = new Surface(Kind::kBackBuffer, width, height);
      back->Allocate(pitch);
      surface->Attach(back);
    }
    *out = surface;
    return DD_OK;
  }

  HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) override {
    Record(std::string("GetCaps") + (emulation ? " emulation" : ""));
    if (!driver || driver->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
    if (const HRESULT r = Injected("GetCaps")) return r;
    std::memset(driver, 0, sizeof *driver);
    driver->dwSize = sizeof *driver;
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    driver->dwCaps = State().options.caps;
    driver->dwMaxVisibleOverlays = State().options.overlays ? 1 : 0;
    return DD_OK;
  }

  HRESULT GetDisplayMode(DDSURFACEDESC* d) override {
    Record("GetDisplayMode");
    if (!d || d->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    if (const HRESULT r = Injected("GetDisplayMode")) return r;
    const ScreenSettings screen = CurrentScreen();
    std::memset(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
    d->dwFlags = DDSD_WIDTH | DDSD_HEIGHT;
    d->dwWidth = DWORD(screen.width);
    d->dwHeight = DWORD(screen.height);
    return DD_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    Record(std::string("SetCooperativeLevel ") + (window ? "window " : "null ") + Hex(flags));
    return Injected("SetCooperativeLevel");
  }

 private:
  ULONG references_ = 1;
};

HRESULT Create(GUID* driver, IDirectDraw** out, void* outer) {
  Record(std::string("DirectDrawCreate") + (driver ? " driver" : "") + (outer ? " outer" : ""));
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (const HRESULT r = Injected("DirectDrawCreate")) return r;
  *out = new DirectDraw;
  return DD_OK;
}

void* Lookup(const char* symbol) {
  Ddraw& d = State();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  const auto& missing = d.options.missing;
  if (std::find(missing.begin(), missing.end(), symbol) != missing.end()) return nullptr;
  if (std::strcmp(symbol, "DirectDrawCreate") == 0) return reinterpret_cast<void*>(&Create);
  return nullptr;
}

}  // namespace

void ResetDdraw() {
  test::DisableDdraw();
  Ddraw& d = State();
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    d.options = {};
    d.once.clear();
  }
  test::ClearCallLog(kLog);
}

}  // namespace winapi::fakes

namespace winapi::test {

void EnableDdraw(const DdrawOptions& options) {
  fakes::Ddraw& d = fakes::State();
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    d.options = options;
  }
  gdi::SetOverlayPainter(fakes::PaintOverlays);
  RegisterModule(u"DDRAW.DLL", fakes::Lookup);
}

void DisableDdraw() {
  UnregisterModule(u"DDRAW.DLL");
}

void DdrawFailOnce(const std::string& call, int32_t result) {
  fakes::Ddraw& d = fakes::State();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  d.once.emplace_back(call, result);
}

int DdrawLiveObjects() {
  fakes::Ddraw& d = fakes::State();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  return d.live;
}

}  // namespace winapi::test
