// The entry operations the display component calls, the factory and the property records.
#include <cstring>
#include <utility>

#include "display/backends/backend_object.h"
#include "platform/basics.h"

namespace {

uint32_t (*const kInit[10])(DisplayBackend*) = {
    nullptr,       DispGdiInit,             DispGapiInit,    DispRawInit,              DispLcdInit,
    DispDdrawInit, DispFrameControllerInit, DispPowerVrInit, DispWindowControllerInit, DispGoForceInit};

uint32_t gLastCreateCode = kDispOk;

// Geometry (property 2 set): the destination in screen coordinates, then turned by the mode.
uint32_t SetGeometry(DisplayBackend* b, const DispGeometry& g) {
  auto& geo = b->geometry;
  geo.destination = {g.x, g.y, g.x + g.width, g.y + g.height};
  b->second[0] = g.x2;
  b->second[1] = g.y2;
  b->second[2] = g.width2;
  b->second[3] = g.height2;
  geo.window = g.window;
  geo.requestedAngle = g.angle;
  geo.sampling = g.sampling;
  geo.orientationMode = g.orientation;
  int32_t angle = g.angle % 360;
  if (angle < 0) angle += 360;
  geo.effectiveAngle = angle;
  if (g.window) {
    POINT tl{geo.destination.left, geo.destination.top};
    POINT br{geo.destination.right, geo.destination.bottom};
    POINT s{b->second[0], b->second[1]};
    ClientToScreen(g.window, &tl);
    ClientToScreen(g.window, &br);
    ClientToScreen(g.window, &s);
    geo.destination = {tl.x, tl.y, br.x, br.y};
    b->second[0] = s.x;
    b->second[1] = s.y;
  }
  if (b->noRotation) return kDispOk;

  uint32_t mode = g.orientation;
  if (geo.nativeRotated) {
    switch (mode) {
      case 1: mode = 0; break;
      case 2: mode = 3; break;
      case 3: mode = 1; angle += 180; break;
      case 0: mode = 2; angle += 180; break;
      default: break;
    }
  } else if (mode == 1 || mode == 2) {
    angle += 180;
  }
  DispRect& d = geo.destination;
  const int32_t width = d.right - d.left, height = d.bottom - d.top;
  int32_t* s = b->second;
  const int32_t sx = s[0], sy = s[1], sw = s[2], sh = s[3];
  switch (mode) {
    case 0:
      break;
    case 1: {
      angle += 90;
      const int32_t H = b->screenHeight;
      const int32_t left = d.top, top = H - width - d.left;
      d = {left, top, left + height, top + width};
      s[0] = sy; s[1] = H - sw - sx; s[2] = sh; s[3] = sw;
      break;
    }
    case 2: {
      angle += 270;
      const int32_t W = b->screenWidth;
      const int32_t top = d.left, left = W - height - d.top;
      d = {left, top, left + height, top + width};
      s[0] = W - sh - sy; s[1] = sx; s[2] = sh; s[3] = sw;
      break;
    }
    case 3: {
      angle += 180;
      const int32_t left = b->nativeWidth - d.right, top = b->nativeHeight - d.bottom;
      d = {left, top, left + width, top + height};
      s[0] = b->nativeWidth - sw - sx; s[1] = b->nativeHeight - sh - sy;
      break;
    }
    default:
      return kDispBadArgument;
  }
  geo.effectiveAngle = angle % 360;
  return kDispOk;
}

// Cuts the source to the destination's shape, then to multiples of the alignments.
void FitSource(const DisplayBackend* b, int32_t rect[4]) {
  int32_t sw = rect[2] - rect[0], sh = rect[3] - rect[1];
  rect[0] = rect[1] = 0;
  int64_t dw = b->geometry.destination.right - b->geometry.destination.left;
  int64_t dh = b->geometry.destination.bottom - b->geometry.destination.top;
  int32_t wa = int32_t(b->widthAlign), ha = int32_t(b->heightAlign);
  if (b->geometry.effectiveAngle == 90 || b->geometry.effectiveAngle == 270) {
    std::swap(dw, dh);
    std::swap(wa, ha);
  }
  if (wa < 4) wa = 4;
  if (ha < 4) ha = 4;
  if (dw > 0 && dh > 0) {
    if (dh * sw < dw * sh)
      sh = int32_t(sw * dh / dw);
    else if (dh * sw > dw * sh)
      sw = int32_t(sh * dw / dh);
  }
  rect[2] = sw - sw % wa;
  rect[3] = sh - sh % ha;
}

}  // namespace

uint32_t DispLastCreateCode() { return gLastCreateCode; }

extern "C" {

DisplayBackend* DispBackendCreate(uint32_t kind) {
  gLastCreateCode = kDispMissing;
  if (kind < 1 || kind > 9 || !kInit[kind]) return nullptr;
  if (kind == DISP_BACKEND_GOFORCE)
    if (DisplayBackend* kept = DispGoForceReuse()) return kept;
  auto* b = static_cast<DisplayBackend*>(MMemAlloc(nullptr, sizeof(DisplayBackend)));
  if (!b) {
    gLastCreateCode = kDispNoMemory;
    return nullptr;
  }
  MMemSet(b, 0, sizeof(DisplayBackend));
  gLastCreateCode = kInit[kind](b);
  if (gLastCreateCode != kDispOk) {
    MMemFree(nullptr, b);
    return nullptr;
  }
  return b;
}

void DispBackendDestroy(DisplayBackend* b) {
  if (b && b->Destroy) b->Destroy(b);
}

uint32_t DispBackendOpen(DisplayBackend* b) {
  return b && b->Open ? b->Open(b) : kDispBadArgument;
}

uint32_t DispBackendClose(DisplayBackend* b) {
  return b && b->Close ? b->Close(b) : kDispBadArgument;
}

uint32_t DispBackendPresent(DisplayBackend* b) {
  return b && b->Present ? b->Present(b) : kDispBadArgument;
}

uint32_t DispBackendLock(DisplayBackend* b, uintptr_t out[3]) {
  if (!b || !out) return kDispBadArgument;
  if (b->Lock) return b->Lock(b, out);
  out[0] = b->GetBuffer ? reinterpret_cast<uintptr_t>(b->GetBuffer(b)) : 0;
  out[1] = out[2] = 0;
  return kDispOk;
}

uint32_t DispBackendDraw(DisplayBackend* b, uint32_t format, const uint8_t* const planes[3],
                         const int32_t pitches[3], const int32_t sourceRect[4], uint32_t fit) {
  if (!b || !planes || !pitches || !sourceRect) return kDispBadArgument;
  if (!b->Draw) return kDispMissing;
  int32_t rect[4] = {sourceRect[0], sourceRect[1], sourceRect[2], sourceRect[3]};
  if (fit) FitSource(b, rect);
  return b->Draw(b, format, planes, pitches, rect, nullptr);
}

// The record sizes are not examined: the records are the fixed ones of backend.h.
uint32_t DispBackendSetProp(DisplayBackend* b, uint32_t id, void* record, uint32_t) {
  if (!b || !record) return kDispBadArgument;
  switch (id) {
    case DISP_PROP_SURFACE:
      b->displayFormat = static_cast<const DispSurfaceInfo*>(record)->format;
      break;
    case DISP_PROP_GEOMETRY:
      return SetGeometry(b, *static_cast<const DispGeometry*>(record));
    case DISP_PROP_COLOUR_KEY:
      std::memcpy(b->colourKey, record, sizeof b->colourKey);
      break;
    case DISP_PROP_BLENDING:
      std::memcpy(b->blending, record, sizeof b->blending);
      break;
    case DISP_PROP_OVERLAY:
      std::memcpy(b->overlayWords, record, sizeof b->overlayWords);
      break;
    case DISP_PROP_ADJUSTMENT:
      std::memcpy(b->adjustment, record, sizeof b->adjustment);
      break;
    default:  // 3 and the rest: accepted
      break;
  }
  return kDispOk;
}

uint32_t DispBackendGetProp(DisplayBackend* b, uint32_t id, void* record, uint32_t) {
  if (!b || !record) return kDispBadArgument;
  switch (id) {
    case DISP_PROP_SURFACE: {
      auto* info = static_cast<DispSurfaceInfo*>(record);
      info->screenWidth = uint32_t(b->screenWidth);
      info->screenHeight = uint32_t(b->screenHeight);
      info->noRotation = b->noRotation;
      info->widthAlign = b->widthAlign;
      info->heightAlign = b->heightAlign;
      info->format = b->displayFormat;
      break;
    }
    case DISP_PROP_GEOMETRY: {
      auto* g = static_cast<DispGeometry*>(record);
      const DispRect& d = b->geometry.destination;
      g->x = d.left;
      g->y = d.top;
      g->width = d.right - d.left;
      g->height = d.bottom - d.top;
      g->pitch = b->reportedPitch;
      g->effectiveAngle = b->geometry.effectiveAngle;
      break;
    }
    case DISP_PROP_COLOUR_KEY:
      static_cast<DispPropWords*>(record)->word[2] = b->capability[0];
      break;
    case DISP_PROP_BLENDING:
      static_cast<DispPropWords*>(record)->word[2] = b->capability[1];
      break;
    case DISP_PROP_OVERLAY:
      static_cast<DispPropWords*>(record)->word[3] = b->capability[2];
      break;
    case DISP_PROP_ADJUSTMENT:
      std::memcpy(record, b->adjustment, sizeof b->adjustment);
      break;
    default:
      break;
  }
  return kDispOk;
}

}  // extern "C"
