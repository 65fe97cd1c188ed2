// Kind 5: DirectDraw, loaded by name. The driver decides the mode at initialisation: a YV12
// overlay, an off-screen surface blitted onto the primary surface, or the primary itself.
#include <cstring>

#include "display/backends/backend_object.h"
#include "platform/basics.h"

namespace {

enum : uint32_t { kOverlayMode = 0, kOffscreenMode = 1, kPrimaryMode = 2 };

constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr int kTries = 3;           // lost surfaces restored before giving up
constexpr int kBusyTries = 100000;  // blits repeated while the driver is still drawing

void Release(IDirectDrawSurface** s) {
  if (*s) (*s)->Release();
  *s = nullptr;
}

DDSURFACEDESC& FreshDescription(DispDdrawFields& g) {
  std::memset(&g.description, 0, sizeof g.description);
  g.description.dwSize = sizeof g.description;
  return g.description;
}

// A description whose rows (or pixels) run backwards starts at its lowest address instead.
void Normalise(DDSURFACEDESC& d) {
  auto* start = static_cast<uint8_t*>(d.lpSurface);
  if (d.lPitch < 0) {
    if (start) start += int64_t(d.lPitch) * (int64_t(d.dwHeight) - 1);
    d.lPitch = -d.lPitch;
  }
  if (d.lXPitch < 0) {
    if (start) start += int64_t(d.lXPitch) * (int64_t(d.dwWidth) - 1);
    d.lXPitch = -d.lXPitch;
  }
  d.lpSurface = start;
}

HRESULT CreateOverlay(DispDdrawFields& g, int width, int height, bool backBuffer,
                      IDirectDrawSurface** out) {
  DDSURFACEDESC& d = FreshDescription(g);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = DWORD(width);
  d.dwHeight = DWORD(height);
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  d.ddpfPixelFormat.dwFourCC = kYv12;
  d.ddsCaps.dwCaps = DDSCAPS_OVERLAY_CHAIN;
  if (backBuffer) {
    d.dwFlags |= DDSD_BACKBUFFERCOUNT;
    d.dwBackBufferCount = 1;
  }
  *out = nullptr;
  return g.ddraw->CreateSurface(&d, out, nullptr);
}

HRESULT CreateOffscreen(DispDdrawFields& g, int width, int height, IDirectDrawSurface** out) {
  DDSURFACEDESC& d = FreshDescription(g);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  d.dwWidth = DWORD(width);
  d.dwHeight = DWORD(height);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  *out = nullptr;
  return g.ddraw->CreateSurface(&d, out, nullptr);
}

// The primary surface and its size; 0x5005 when the driver has none.
uint32_t CreatePrimary(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  DDSURFACEDESC& d = FreshDescription(g);
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  if (g.ddraw->CreateSurface(&d, &g.primary, nullptr) != DD_OK || !g.primary) {
    g.primary = nullptr;
    return kDispUnavailable;
  }
  FreshDescription(g);
  if (g.primary->GetSurfaceDesc(&g.description) != DD_OK) {
    Release(&g.primary);
    return kDispUnavailable;
  }
  Normalise(g.description);
  b->screenWidth = b->nativeWidth = int32_t(g.description.dwWidth);
  b->screenHeight = b->nativeHeight = int32_t(g.description.dwHeight);
  return kDispOk;
}

void ReleaseSurfaces(DispDdrawFields& g) {
  Release(&g.backBuffer);
  Release(&g.drawing);
  Release(&g.auxiliary);
  Release(&g.primary);
}

// Locks a surface into the description, restoring it while it is lost.
HRESULT LockSurface(DispDdrawFields& g, IDirectDrawSurface* s) {
  HRESULT hr = DDERR_SURFACELOST;
  for (int i = 0; i < kTries && hr == DDERR_SURFACELOST; ++i) {
    FreshDescription(g);
    hr = s->Lock(nullptr, &g.description, DDLOCK_WAITNOTBUSY, nullptr);
    if (hr == DDERR_SURFACELOST) s->Restore();
  }
  if (hr == DD_OK) Normalise(g.description);
  return hr;
}

// Every Y byte 16, every U and V byte 128: black.
bool ClearYv12(DispDdrawFields& g, IDirectDrawSurface* s, int height) {
  if (!s || LockSurface(g, s) != DD_OK) return false;
  auto* p = static_cast<uint8_t*>(g.description.lpSurface);
  const size_t luma = size_t(g.description.lPitch) * size_t(height);
  if (p) {
    std::memset(p, 16, luma);
    std::memset(p + luma, 128, luma / 2);
  }
  s->Unlock(nullptr);
  return p != nullptr;
}

uint32_t PrepareOverlay(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  const int32_t width = b->preparedFrame.right, height = b->preparedFrame.bottom;
  if (CreateOverlay(g, width, height, true, &g.drawing) == DD_OK && g.drawing) {
    DDSCAPS caps{DDSCAPS_BACKBUFFER};
    if (g.drawing->GetAttachedSurface(&caps, &g.backBuffer) != DD_OK) g.backBuffer = nullptr;
  } else if (CreateOverlay(g, width, height, false, &g.drawing) != DD_OK || !g.drawing) {
    g.drawing = nullptr;
    return kDispSurfaceUnusable;
  }
  std::memset(&g.effects, 0, sizeof g.effects);
  g.effects.dwSize = sizeof g.effects;
  g.overlayFlags = DDOVER_SHOW;
  if (b->colourKey[0]) {
    const DWORD key = ColorRefTo565(b->colourKey[1]);
    g.effects.dckDestColorkey = {key, key};
    g.overlayFlags |= DDOVER_KEYDEST | DDOVER_KEYDESTOVERRIDE;
  }
  bool ok = ClearYv12(g, g.drawing, height);
  if (ok && g.backBuffer) ok = ClearYv12(g, g.backBuffer, height);
  RECT destination{b->geometry.destination.left, b->geometry.destination.top,
                   b->geometry.destination.right, b->geometry.destination.bottom};
  // Turned pictures may be placed to run past the display: the overlay stops at its edge.
  if (ok && b->geometry.orientationMode != 0 && g.ddraw->GetDisplayMode(&FreshDescription(g)) == DD_OK) {
    const LONG w = LONG(g.description.dwWidth), h = LONG(g.description.dwHeight);
    if (destination.left >= 0 && destination.top >= 0 && destination.left < w && destination.top < h) {
      if (destination.right > w) destination.right = w;
      if (destination.bottom > h) destination.bottom = h;
    }
  }
  RECT source{0, 0, width, height};
  if (ok)
    ok = g.drawing->UpdateOverlay(&source, g.primary, &destination, g.overlayFlags, &g.effects) == DD_OK;
  if (!ok) {
    Release(&g.backBuffer);
    Release(&g.drawing);
    return kDispSurfaceUnusable;
  }
  return kDispOk;
}

uint32_t DdrawPrepare(DisplayBackend* b, const int32_t*) {
  DispDdrawFields& g = b->ddraw;
  if (g.prepared) return kDispOk;
  if (!g.primary) return kDispUnavailable;
  int32_t pitch = 0, height = 0;
  switch (g.mode) {
    case kPrimaryMode: {
      if (g.primary->GetSurfaceDesc(&FreshDescription(g)) != DD_OK) return kDispUnavailable;
      Normalise(g.description);
      pitch = g.description.lPitch;
      height = int32_t(g.description.dwHeight);
      const DispRect& d = b->geometry.destination;
      b->bufferOffset = size_t(pitch) * size_t(d.top) + size_t(d.left) * 2;
      break;
    }
    case kOffscreenMode:
      if (CreateOffscreen(g, b->preparedFrame.right, b->preparedFrame.bottom, &g.drawing) != DD_OK ||
          !g.drawing || g.drawing->GetSurfaceDesc(&FreshDescription(g)) != DD_OK) {
        Release(&g.drawing);
        return kDispUnavailable;
      }
      Normalise(g.description);
      pitch = g.description.lPitch;
      height = int32_t(g.description.dwHeight);
      b->bufferOffset = 0;
      break;
    default:
      if (const uint32_t rc = PrepareOverlay(b)) return rc;
      // The locked description gives the overlay's real pitch at every lock.
      pitch = b->preparedFrame.right;
      height = b->preparedFrame.bottom;
      b->bufferOffset = 0;
      break;
  }
  b->pitch = b->reportedPitch = pitch;
  b->planePitch[0] = b->planePitch[1] = pitch / 2;
  b->reportedHeight = height;
  g.prepared = 1;
  return kDispOk;
}

IDirectDrawSurface* DrawingSurface(DispDdrawFields& g) {
  return g.mode == kPrimaryMode ? g.primary : g.drawing;
}

uint8_t* DdrawBuffer(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  IDirectDrawSurface* s = DrawingSurface(g);
  if (!s || !g.prepared || LockSurface(g, s) != DD_OK) return nullptr;
  const DDSURFACEDESC& d = g.description;
  auto* base = static_cast<uint8_t*>(d.lpSurface);
  // What is drawn must lie inside what was locked.
  const int64_t needWidth = g.mode == kPrimaryMode ? b->surfaceWidth : b->preparedFrame.right;
  const int64_t needHeight = g.mode == kPrimaryMode ? b->surfaceHeight : b->preparedFrame.bottom;
  const int64_t bytes = g.mode == kOverlayMode ? 1 : 2;
  if (!base || int64_t(d.dwWidth) < needWidth || int64_t(d.dwHeight) < needHeight ||
      d.lPitch < needWidth * bytes) {
    s->Unlock(nullptr);
    return nullptr;
  }
  if (g.mode == kOverlayMode) {
    b->pitch = b->reportedPitch = d.lPitch;
    b->planePitch[0] = b->planePitch[1] = d.lPitch / 2;
  }
  return base + b->bufferOffset;
}

uint32_t DdrawLock(DisplayBackend* b, uintptr_t out[3]) {
  uint8_t* plane0 = DdrawBuffer(b);
  out[0] = out[1] = out[2] = 0;
  if (!plane0) return kDispOk;
  const size_t luma = size_t(b->pitch) * size_t(b->reportedHeight);
  const uintptr_t first = reinterpret_cast<uintptr_t>(plane0);
  out[0] = first;
  // YV12 keeps V before U.
  if (b->displayFormat == kDisplayYv12) {
    out[1] = first + luma * 5 / 4;
    out[2] = first + luma;
  } else {
    out[1] = first + luma;
    out[2] = first + luma * 5 / 4;
  }
  return kDispOk;
}

uint32_t DdrawPresent(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  uint32_t rc = kDispOk;
  if (IDirectDrawSurface* s = DrawingSurface(g)) s->Unlock(nullptr);
  if (g.mode == kOffscreenMode && g.drawing && g.primary) {
    const DispRect& d = b->openSnapshot.destination;
    RECT destination{d.left, d.top, d.right, d.bottom};
    HRESULT hr = DDERR_WASSTILLDRAWING;
    for (int lost = 0, busy = 0; lost < kTries && busy < kBusyTries;) {
      hr = g.primary->Blt(&destination, g.drawing, nullptr, 0, nullptr);
      if (hr == DDERR_WASSTILLDRAWING) {
        ++busy;
      } else if (hr == DDERR_SURFACELOST) {
        ++lost;
        g.primary->Restore();
        g.drawing->Restore();
      } else {
        break;
      }
    }
    if (hr != DD_OK) rc = kDispSurfaceUnusable;
  }
  g.lastPresent = GetTickCount();
  return rc;
}

uint32_t DdrawClose(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  DispDropConverter(b);
  if (g.mode == kOverlayMode && g.drawing)
    g.drawing->UpdateOverlay(nullptr, g.primary, nullptr, DDOVER_HIDE, nullptr);
  ReleaseSurfaces(g);
  g.opened = 0;
  g.prepared = 0;
  return kDispOk;
}

uint32_t DdrawOpen(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  if (!g.primary && CreatePrimary(b) != kDispOk) return kDispUnavailable;
  b->openSnapshot.destination = b->geometry.destination;
  b->openSnapshot.displayFormat = b->displayFormat;
  b->openSnapshot.requestedAngle = b->geometry.requestedAngle;
  b->openSnapshot.orientationMode = b->geometry.orientationMode;
  // The generic draw keeps conversions inside these: the screen's memory in primary mode, a
  // surface made to the frame's size in the others (checked again at every lock).
  if (g.mode == kPrimaryMode) {
    b->surfaceWidth = b->screenWidth;
    b->surfaceHeight = b->screenHeight;
  } else {
    b->surfaceWidth = b->surfaceHeight = 4096;
  }
  g.opened = 1;
  return kDispOk;
}

uint32_t DdrawReopen(DisplayBackend* b, uint32_t) {
  DdrawClose(b);
  return DdrawOpen(b);
}

void DdrawDestroy(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  DdrawClose(b);
  if (g.ddraw) g.ddraw->Release();
  g.ddraw = nullptr;
  DispLibFree(&g.library);
  MMemFree(nullptr, b);
}

// A test surface of 32x32 tells what the driver can make.
bool Makes(DispDdrawFields& g, bool overlay) {
  IDirectDrawSurface* probe = nullptr;
  HRESULT hr = overlay ? CreateOverlay(g, 32, 32, true, &probe) : CreateOffscreen(g, 32, 32, &probe);
  if (overlay && (hr != DD_OK || !probe)) hr = CreateOverlay(g, 32, 32, false, &probe);
  if (hr != DD_OK || !probe) return false;
  probe->Release();
  return true;
}

uint32_t Fail(DispDdrawFields& g) {
  ReleaseSurfaces(g);
  if (g.ddraw) g.ddraw->Release();
  g.ddraw = nullptr;
  DispLibFree(&g.library);
  return kDispUnavailable;
}

}  // namespace

uint32_t DispDdrawInit(DisplayBackend* b) {
  DispDdrawFields& g = b->ddraw;
  g.library = LoadLibraryW(u"DDRAW.DLL");
  void* entry = nullptr;
  DispLibBind(&g.library, &entry, u"DirectDrawCreate", false);
  if (!entry) return Fail(g);
  IDirectDraw* created = nullptr;
  if (reinterpret_cast<DirectDrawCreateProc>(entry)(nullptr, &created, nullptr) != DD_OK || !created)
    return Fail(g);
  void* iface = nullptr;
  const HRESULT hr = created->QueryInterface(IID_IDirectDraw, &iface);
  created->Release();
  if (hr != DD_OK || !iface) return Fail(g);
  g.ddraw = static_cast<IDirectDraw*>(iface);
  if (g.ddraw->SetCooperativeLevel(nullptr, 0) != DD_OK) return Fail(g);
  std::memset(&g.caps, 0, sizeof g.caps);
  g.caps.dwSize = sizeof g.caps;
  if (g.ddraw->GetCaps(&g.caps, nullptr) != DD_OK) return Fail(g);
  if (CreatePrimary(b) != kDispOk) return Fail(g);

  b->screenBitsPerPixel = 16;
  b->widthAlign = b->heightAlign = 4;
  b->directBuffer = 1;
  if (Makes(g, true)) {
    g.mode = kOverlayMode;
    if (DispOemInfoBegins(u"Zuzudiz SMDK6400")) b->widthAlign = b->heightAlign = 8;
    b->capability[0] = (g.caps.dwCaps >> DDCAPS_COLORKEY_BIT) & 1;
    g.driverFlag = (g.caps.dwCaps >> DDCAPS_NOTHARDWARE_BIT) & 1 ? 0 : 1;
    b->displayFormat = kDisplayYv12;
    b->lastConversion.targetFormat = display::kFormatI420;
    b->surfaceOptions = 24;
  } else {
    g.mode = Makes(g, false) ? kOffscreenMode : kPrimaryMode;
    if (g.mode == kOffscreenMode) b->noRotation = 1;
    if (g.mode == kPrimaryMode) b->directBuffer = 0;
    b->displayFormat = kDisplayRgb565;
    b->lastConversion.targetFormat = display::kFormatRgb565;
  }
  b->Open = DdrawOpen;
  b->GetBuffer = DdrawBuffer;
  b->Present = DdrawPresent;
  b->Close = DdrawClose;
  b->Reopen = DdrawReopen;
  b->Destroy = DdrawDestroy;
  b->Lock = DdrawLock;
  b->Draw = DispGenericDraw;
  b->PrepareSurface = DdrawPrepare;
  return kDispOk;
}
