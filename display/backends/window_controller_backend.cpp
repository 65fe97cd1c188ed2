// Kind 8: video on the display controller's second hardware window, over the shell's window.
// The converter fills a physically contiguous input buffer at the source size; the scaler
// turns it into the window's 16-bit buffer at the destination size.
#include <algorithm>
#include <cstring>

#include "display/backends/backend_object.h"
#include "display/backends/processor_id.h"
#include "platform/basics.h"
#include "platform/sync.h"

namespace {

constexpr uint32_t kProcessor = 0x10200920;
constexpr uint32_t kController = 0x4C800000;
constexpr uint32_t kScaler = 0x4D800000;
constexpr uint32_t kFrameController = 0x4D000000;

// Controller registers.
enum : uint32_t { kControl = 0x00, kPanelSize = 0x10, kAlpha = 0x3C, kKeyEnable = 0xB0, kKeyColour = 0xB4 };
struct WindowSet {
  uint32_t control, positionA, positionB, start, end, size;
};
constexpr WindowSet kSets[2] = {{0x14, 0x28, 0x2C, 0x64, 0x7C, 0x94}, {0x18, 0x34, 0x38, 0x6C, 0x84, 0x9C}};

// Scaler registers (the layout its model documents).
enum : uint32_t {
  kInputSize = 0x00,     // width | height << 16
  kOutputSize = 0x04,    // width | height << 16
  kScalerControl = 0x08, // bit 30 out of reset, bit 29 / 28 horizontal / vertical up-scaling
  kPreRatio = 0x0C,      // horizontal | vertical << 8 | shift << 16
  kPreScaledSize = 0x10, // width | height << 16
  kMainRatioH = 0x14,    // 8.8 fixed point
  kMainRatioV = 0x18,
  kInputPlanes = 0x20,   // Y, U, V
  kOutputAddress = 0x30, // four words
  kStatus = 0xD8,        // bit 6 frame done
  kStart = 0xDC,         // bit 0
};
constexpr uint32_t kOutOfReset = 1u << 30;

volatile uint32_t& Reg(PhysMapRecord& map, uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(map.first + offset);
}

void BusyWait() {
  volatile uint32_t count = 0;
  while (count < 1000000) count = count + 1;
}

uint32_t Log2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

// Per axis: the pre-ratio, the pre-scaled size and the main ratio; 0 when the factor is 64 or
// more.
struct AxisRatio {
  uint32_t pre, preScaled, main;
  bool up;
};
bool Ratio(uint32_t source, uint32_t destination, AxisRatio* out) {
  if (!source || !destination || source >= destination * 64 || destination >= source * 64) return false;
  uint32_t pre = 1;
  for (uint32_t candidate : {32u, 16u, 8u, 4u, 2u})
    if (source >= destination * candidate) {
      pre = candidate;
      break;
    }
  out->pre = pre;
  out->preScaled = source / pre;
  out->main = (source << 8) / (destination << Log2(pre));
  out->up = source <= destination;
  return true;
}

void Pace(DisplayBackend* b) {
  DispWindowFields& w = b->dcwin;
  if (!w.scaler.base) return;
  const uint32_t since = MGetTickCount() - w.lastStart;
  if (since < 25 && !(Reg(w.scaler, kStatus) & (1u << 6))) MThreadSleep(0, 25 - since);
}

uint32_t WinClose(DisplayBackend* b);

uint32_t WinOpen(DisplayBackend* b) {
  DispWindowFields& w = b->dcwin;
  if (!w.controller.base && !PhysMap(&w.controller, kController, 4096, false)) return kDispSurfaceUnusable;
  // Blending puts the shell on the second set, the video on the first.
  const bool blend = b->blending[0] != 0;
  w.shellSet = blend ? 1 : 0;
  w.videoSet = blend ? 0 : 1;
  const WindowSet& shell = kSets[w.shellSet];
  const WindowSet& video = kSets[w.videoSet];
  const DispRect& d = b->geometry.destination;
  const int32_t width = d.right - d.left, height = d.bottom - d.top;
  if (width <= 0 || height <= 0) return kDispBadArgument;
  const uint32_t lineBytes = (uint32_t(width + 1) * 2) & ~3u;
  const uint32_t windowBytes = lineBytes * uint32_t(height);
  if (w.shared) {
    if (w.window.size < windowBytes) return kDispSurfaceUnusable;
  } else {
    const uint32_t bytes = uint32_t(width & ~1) * uint32_t(height) * 2;
    if (!PhysBufferAllocAligned(&w.window, std::max(bytes, windowBytes), false, 0xFFFFF))
      return kDispSurfaceUnusable;
  }
  std::memset(w.window.map.first, 0, w.window.size);
  PhysMapRecord& c = w.controller;
  Reg(c, kControl) = Reg(c, kControl) & ~3u;
  uint32_t control = Reg(c, shell.control) & ~1u;
  control &= ~(0x7Eu | (3u << 22));
  control |= 5u << 2;
  if (w.videoSet == 1) control |= 1u << 6;
  Reg(c, video.control) = control;
  Reg(c, video.positionA) = uint32_t(d.top) | uint32_t(d.left) << 11;
  Reg(c, video.positionB) = uint32_t(d.bottom - 1) | uint32_t(d.right - 1) << 11;
  Reg(c, video.start) = w.window.physical;
  Reg(c, video.end) = (w.window.physical & 0xFFFFFF) + uint32_t(height) * lineBytes;
  Reg(c, video.size) = lineBytes;
  Reg(c, video.control) = Reg(c, video.control) | 1u;
  uint32_t rc = kDispOk;
  if (blend) {
    Reg(c, kAlpha) = 0;
    const uint32_t level = std::min<uint32_t>(b->blending[1] + 8, 255) / 16;
    const uint32_t nibbles = level | level << 4 | level << 8;
    const uint32_t second = Reg(c, kSets[1].control);
    if ((second & 2) && !(second & 0x40))
      Reg(c, kAlpha) = nibbles;
    else if (!(second & 2))
      Reg(c, kAlpha) = nibbles << 12;
    else
      rc = kDispMissing;
  }
  if (b->colourKey[0]) {
    Reg(c, kKeyEnable) = 0x03070307;
    Reg(c, kKeyColour) = b->colourKey[1] & 0xFFFFFF;
  }
  Reg(c, kControl) = Reg(c, kControl) | 2u;
  if (rc) return rc;
  // The frame the shell's window scans, mapped with the frame controller's consistency test.
  PhysMapRecord frameRegs;
  if (!PhysMap(&frameRegs, kFrameController, 4096, false)) {
    WinClose(b);
    return kDispSurfaceUnusable;
  }
  DispControllerFrame frame;
  const bool mapped = DispMapControllerFrame(frameRegs, &w.frame, &frame);
  PhysUnmap(&frameRegs);
  if (!mapped) {
    WinClose(b);
    return kDispSurfaceUnusable;
  }
  DispSetPitch(b, frame.pitch, 0, frame.width, frame.lines);
  // The draw goes into the input buffer that PrepareSurface makes for each frame's size.
  b->directBuffer = 1;
  b->bufferOffset = 0;
  b->surfaceWidth = b->surfaceHeight = 4096;
  w.opened = 1;
  return kDispOk;
}

uint32_t WinPrepare(DisplayBackend* b, const int32_t pitches[3]) {
  (void)pitches;
  DispWindowFields& w = b->dcwin;
  if (w.prepared) {
    if (Reg(w.scaler, kScalerControl) & kOutOfReset) return kDispOk;
    PhysUnmap(&w.scaler);
    w.prepared = 0;
  }
  // The frame keeps the source's size (option bits 3 and 4).
  const uint32_t sw = uint32_t(b->preparedFrame.right), sh = uint32_t(b->preparedFrame.bottom);
  const DispRect& d = b->geometry.destination;
  const uint32_t dw = uint32_t(d.right - d.left), dh = uint32_t(d.bottom - d.top);
  AxisRatio h, v;
  if (!Ratio(sw, dw, &h) || !Ratio(sh, dh, &v)) return kDispBadArgument;
  if (!w.scaler.base && !PhysMap(&w.scaler, kScaler, 4096, false)) return kDispSurfaceUnusable;
  Reg(w.scaler, kScalerControl) = Reg(w.scaler, kScalerControl) & ~kOutOfReset;
  BusyWait();
  Reg(w.scaler, kScalerControl) = Reg(w.scaler, kScalerControl) | kOutOfReset;
  BusyWait();
  const uint32_t luma = sw * sh;
  if (w.shared && w.input.size < luma * 3 / 2) return kDispSurfaceUnusable;
  if (!w.shared && w.input.handle && w.input.size < luma * 3 / 2) PhysBufferFree(&w.input);
  if (!w.input.handle && !PhysBufferAlloc(&w.input, luma * 3 / 2, true)) return kDispSurfaceUnusable;
  PhysMapRecord& s = w.scaler;
  Reg(s, kInputSize) = sw | sh << 16;
  Reg(s, kOutputSize) = dw | dh << 16;
  for (uint32_t k = 0; k < 4; ++k) Reg(s, kOutputAddress + 4 * k) = w.window.physical;
  w.plane[0] = w.input.map.first;
  w.plane[1] = w.plane[0] + luma;
  w.plane[2] = w.plane[1] + luma / 4;
  Reg(s, kInputPlanes) = w.input.physical;
  Reg(s, kInputPlanes + 4) = w.input.physical + luma;
  Reg(s, kInputPlanes + 8) = w.input.physical + luma + luma / 4;
  const uint32_t shift = 10 - Log2(h.pre) - Log2(v.pre);
  Reg(s, kPreRatio) = h.pre | v.pre << 8 | shift << 16;
  Reg(s, kPreScaledSize) = h.preScaled | v.preScaled << 16;
  Reg(s, kMainRatioH) = h.main;
  Reg(s, kMainRatioV) = v.main;
  Reg(s, kScalerControl) = (Reg(s, kScalerControl) & ~(3u << 28)) | (h.up ? 1u << 29 : 0) | (v.up ? 1u << 28 : 0);
  b->pitch = b->reportedPitch = int32_t(sw);
  b->planePitch[0] = b->planePitch[1] = int32_t(sw / 2);
  b->surfaceWidth = int32_t(sw);
  b->surfaceHeight = int32_t(sh);
  w.prepared = 1;
  return kDispOk;
}

uint8_t* WinBuffer(DisplayBackend* b) { return b->dcwin.prepared ? b->dcwin.plane[0] : nullptr; }

uint32_t WinLock(DisplayBackend* b, uintptr_t out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = b->dcwin.prepared ? reinterpret_cast<uintptr_t>(b->dcwin.plane[k]) : 0;
  return kDispOk;
}

uint32_t WinPresent(DisplayBackend* b) {
  DispWindowFields& w = b->dcwin;
  if (!w.prepared) return kDispSurfaceUnusable;
  Pace(b);
  w.lastStart = MGetTickCount();
  Reg(w.scaler, kStart) = Reg(w.scaler, kStart) & ~1u;
  Reg(w.scaler, kStart) = Reg(w.scaler, kStart) | 1u;
  return kDispOk;
}

uint32_t WinClose(DisplayBackend* b) {
  DispWindowFields& w = b->dcwin;
  DispDropConverter(b);
  if (w.scaler.base) {
    Pace(b);
    Reg(w.scaler, kStart) = Reg(w.scaler, kStart) & ~1u;
    PhysUnmap(&w.scaler);
  }
  w.prepared = 0;
  if (!w.shared) PhysBufferFree(&w.input);
  if (w.controller.base) {
    PhysMapRecord& c = w.controller;
    Reg(c, kControl) = Reg(c, kControl) & ~3u;
    Reg(c, kSets[w.videoSet].control) = Reg(c, kSets[w.videoSet].control) & ~1u;
    Reg(c, kControl) = Reg(c, kControl) | 2u;
    if (b->colourKey[0]) Reg(c, kKeyEnable) = 0;
    MThreadSleep(0, 10);
  }
  if (!w.shared) PhysBufferFree(&w.window);
  PhysUnmap(&w.frame);
  PhysUnmap(&w.controller);
  w.opened = 0;
  return kDispOk;
}

uint32_t WinReopen(DisplayBackend* b, uint32_t) {
  if (!b->Close || !b->Open) return kDispOk;
  b->Close(b);
  return b->Open(b);
}

void WinDestroy(DisplayBackend* b) {
  WinClose(b);
  MMemFree(nullptr, b);
}

}  // namespace

uint32_t DispWindowControllerInit(DisplayBackend* b) {
  DispWindowFields& w = b->dcwin;
  if (GetProcessorCode() != kProcessor || !PhysMap(&w.controller, kController, 4096, false))
    return kDispUnavailable;
  PhysMapRecord& c = w.controller;
  const uint32_t control = Reg(c, kControl);
  const uint32_t first = Reg(c, kSets[0].control) & 1, second = Reg(c, kSets[1].control) & 1;
  if (!(control & 2) || (control & (3u << 13 | 3u << 22)) || first == second) {
    PhysUnmap(&c);
    return kDispUnavailable;
  }
  const uint32_t size = Reg(c, kPanelSize);
  b->nativeWidth = b->screenWidth = int32_t(size & 0x7FF) + 1;
  b->nativeHeight = b->screenHeight = int32_t((size >> 11) & 0x7FF) + 1;
  b->lastConversion.targetFormat = 0x50000811;
  b->displayFormat = 15;
  b->surfaceOptions = 24;
  b->screenBitsPerPixel = 16;
  b->widthAlign = 8;
  b->heightAlign = 4;
  b->capability[0] = b->capability[1] = 1;
  w.shellSet = first ? 0 : 1;
  w.videoSet = 1 - w.shellSet;
  if (const DispKeptRecord* kept = DispKept(); kept && kept->kind == 8 && kept->windowBuffers) {
    w.input = kept->windowBuffers->input;
    w.window = kept->windowBuffers->window;
    w.shared = 1;
  }
  b->Open = WinOpen;
  b->GetBuffer = WinBuffer;
  b->Present = WinPresent;
  b->Close = WinClose;
  b->Reopen = WinReopen;
  b->Destroy = WinDestroy;
  b->Lock = WinLock;
  b->PrepareSurface = WinPrepare;
  b->Draw = DispGenericDraw;
  return kDispOk;
}
