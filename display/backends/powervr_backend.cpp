// Kind 7: the PowerVR video overlay through its acceleration library, loaded by name. Frames
// are written as planar YUV 4:2:0 into one overlay frame the library allocates and flipped
// after each frame; the overlay places, scales and turns them itself.
#include <cstring>

#include "display/backends/backend_object.h"
#include "platform/basics.h"

namespace {

constexpr DWORD kFrameInterval = 20;  // the overlay is not rewritten while it is scanned out
constexpr DWORD kSettle = 20;
constexpr DWORD kFirstFrameShown = 50;

void BindAll(DispPowerVrFields& p) {
  auto& e = p.entry;
  DispLibBindAs(&p.library, &e.frameDimensions, u"M24VA_FrameDimensions");
  DispLibBindAs(&p.library, &e.frameAllocate, u"M24VA_FrameAllocate");
  DispLibBindAs(&p.library, &e.frameFree, u"M24VA_FrameFree");
  DispLibBindAs(&p.library, &e.beginFrame, u"M24VA_BeginFrame");
  DispLibBindAs(&p.library, &e.endFrame, u"M24VA_EndFrame");
  DispLibBindAs(&p.library, &e.setReferenceFrameAddress, u"M24VA_SetReferenceFrameAddress");
  DispLibBindAs(&p.library, &e.fcFrameAllocate, u"M24VA_FCFrameAllocate");
  DispLibBindAs(&p.library, &e.frameConvert, u"M24VA_FrameConvert");
  DispLibBindAs(&p.library, &e.frameBeginAccess, u"M24VA_FrameBeginAccess");
  DispLibBindAs(&p.library, &e.frameEndAccess, u"M24VA_FrameEndAccess");
  DispLibBindAs(&p.library, &e.writeIzzBlock, u"M24VA_WriteIZZBlock");
  DispLibBindAs(&p.library, &e.writeIzzData, u"M24VA_WriteIZZData");
  DispLibBindAs(&p.library, &e.setIzzMode, u"M24VA_SetIZZMode");
  DispLibBindAs(&p.library, &e.writeResidualDifferenceData, u"M24VA_WriteResidualDifferenceData");
  DispLibBindAs(&p.library, &e.writeMcCmdData, u"M24VA_WriteMCCmdData");
  DispLibBindAs(&p.library, &e.m24vaInitialise, u"M24VA_Initialise");
  DispLibBindAs(&p.library, &e.m24vaDeinitialise, u"M24VA_Deinitialise");
  DispLibBindAs(&p.library, &e.m24vaReset, u"M24VA_Reset");
  DispLibBindAs(&p.library, &e.vdispInitialise, u"VDISP_Initialise");
  DispLibBindAs(&p.library, &e.vdispDeinitialise, u"VDISP_Deinitialise");
  DispLibBindAs(&p.library, &e.setAttributes, u"VDISP_OverlaySetAttributes");
  DispLibBindAs(&p.library, &e.flip, u"VDISP_OverlayFlipSurface");
  DispLibBindAs(&p.library, &e.contrast, u"VDISP_OverlayContrast");
  DispLibBindAs(&p.library, &e.gamma, u"VDISP_OverlayGamma");
  DispLibBindAs(&p.library, &e.brightness, u"VDISP_OverlayBrightness");
  DispLibBindAs(&p.library, &e.colorspaceConversion, u"VDISP_OverlaySetColorspaceConversion");
}

// The frame's chroma rows: one for every two luma rows, the last one alone included.
uint32_t ChromaRows(int32_t height) { return uint32_t(height + 1) / 2; }

void FreeFrames(DispPowerVrFields& p) {
  if (p.frames) p.entry.frameFree(&p.frame, 1);
  p.frame = nullptr;
  p.frames = 0;
  p.current = 0;
  p.prepared = 0;
}

uint16_t RotationWord(const DisplayBackend* b) {
  if ((b->surfaceOptions & 7) == 0) return 0;
  switch (b->geometry.effectiveAngle) {
    case 90: return 270;
    case 180: return 180;
    case 270: return 90;
    default: return 0;
  }
}

PvrOverlayAttributes Attributes(const DisplayBackend* b) {
  const DispRect& d = b->geometry.destination;
  const DispRect& f = b->preparedFrame;
  PvrOverlayAttributes r{};
  r.kind = 0x77;
  r.top = uint16_t(d.top);
  r.left = uint16_t(d.left);
  r.bottom = uint16_t(d.bottom);
  r.right = uint16_t(d.right);
  r.sourceWidth = uint16_t(f.right - f.left);
  r.sourceHeight = uint16_t(f.bottom - f.top);
  if (b->colourKey[0]) {
    r.keyEnabled = 1;
    r.key565 = ColorRefTo565(b->colourKey[1]);
  }
  r.rotation = RotationWord(b);
  return r;
}

uint32_t PrepareFailed(DispPowerVrFields& p) {
  FreeFrames(p);
  return kDispUnavailable;
}

uint32_t PvrPrepare(DisplayBackend* b, const int32_t*) {
  DispPowerVrFields& p = b->powervr;
  const int32_t width = b->preparedFrame.right - b->preparedFrame.left;
  const int32_t height = b->preparedFrame.bottom - b->preparedFrame.top;
  if (p.prepared) {
    if (p.attributes.sourceWidth == width && p.attributes.sourceHeight == height) return kDispOk;
    // A first frame of a new size (no reopen): the frame is made again for it.
    FreeFrames(p);
  }
  if (width <= 0 || height <= 0 ||
      p.entry.frameDimensions(uint32_t(height), uint32_t(width)) == PVR_UNUSABLE)
    return PrepareFailed(p);
  while (p.frames < 1) {
    if (p.entry.frameAllocate(&p.frame, 1) != PVR_OK || !p.frame) {
      p.frame = nullptr;
      return PrepareFailed(p);
    }
    ++p.frames;
  }
  PvrOverlayAttributes r = Attributes(b);
  if (p.entry.setAttributes(&r, p.frame) != PVR_OK) return PrepareFailed(p);
  Sleep(kSettle);
  uint8_t* address = nullptr;
  uint32_t pitch = 0;
  if (p.entry.frameBeginAccess(p.frame, &address, &pitch, 1) == PVR_OK) {
    // The first frame shown is black.
    if (address && pitch >= uint32_t(width)) {
      std::memset(address, 16, size_t(pitch) * height);
      std::memset(address + size_t(pitch) * height, 128, size_t(pitch) * ChromaRows(height));
    }
    p.entry.frameEndAccess(p.frame);
    p.entry.flip(p.frame, 0);
    Sleep(kFirstFrameShown);
  }
  r.overlayOn = 1;
  if (p.entry.setAttributes(&r, p.frame) != PVR_OK) return PrepareFailed(p);
  Sleep(kSettle);
  // A frame whose rows are shorter than the picture cannot be drawn into.
  if (pitch < uint32_t(width) + (width & 1)) return PrepareFailed(p);
  b->pitch = b->reportedPitch = int32_t(pitch);
  b->planePitch[0] = b->planePitch[1] = int32_t(pitch);
  b->reportedHeight = height;
  p.attributes = r;
  p.prepared = 1;
  return kDispOk;
}

uint8_t* PvrBuffer(DisplayBackend* b) {
  DispPowerVrFields& p = b->powervr;
  if (!p.prepared || !p.frame) return nullptr;
  const DWORD since = GetTickCount() - p.lastPresent;
  if (since < kFrameInterval) Sleep(kFrameInterval - since);
  uint8_t* address = nullptr;
  if (p.entry.frameBeginAccess(p.frame, &address, nullptr, 0) == PVR_UNUSABLE) return nullptr;
  return address;
}

uint32_t PvrLock(DisplayBackend* b, uintptr_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  // The conversion must fit the frame that was made.
  const auto& a = b->powervr.attributes;
  if (b->lastConversion.destinationWidth > a.sourceWidth ||
      b->lastConversion.destinationHeight > a.sourceHeight)
    return kDispOk;
  uint8_t* y = PvrBuffer(b);
  if (!y) return kDispOk;
  uint8_t* u = y + size_t(b->reportedHeight) * size_t(b->pitch);
  out[0] = reinterpret_cast<uintptr_t>(y);
  out[1] = reinterpret_cast<uintptr_t>(u);
  out[2] = reinterpret_cast<uintptr_t>(u + b->pitch / 2);
  return kDispOk;
}

uint32_t PvrPresent(DisplayBackend* b) {
  DispPowerVrFields& p = b->powervr;
  p.entry.frameEndAccess(p.frame);
  p.entry.flip(p.frame, 0);
  p.current = p.frames ? (p.current + 1) % p.frames : 0;
  p.lastPresent = GetTickCount();
  return kDispOk;
}

uint32_t PvrClose(DisplayBackend* b) {
  DispPowerVrFields& p = b->powervr;
  DispDropConverter(b);
  Sleep(kFirstFrameShown);
  FreeFrames(p);
  if (p.vdispReady) p.entry.vdispDeinitialise();
  if (p.m24vaReady) p.entry.m24vaDeinitialise();
  p.vdispReady = p.m24vaReady = 0;
  p.opened = 0;
  return kDispOk;
}

uint32_t PvrOpen(DisplayBackend* b) {
  DispPowerVrFields& p = b->powervr;
  if (!p.m24vaReady) {
    if (p.entry.m24vaInitialise(0) != PVR_OK) return kDispUnavailable;
    p.m24vaReady = 1;
  }
  if (!p.vdispReady) {
    if (p.entry.vdispInitialise(0) != PVR_OK) return kDispUnavailable;
    p.vdispReady = 1;
  }
  b->openSnapshot.destination = b->geometry.destination;
  b->openSnapshot.displayFormat = b->displayFormat;
  b->openSnapshot.requestedAngle = b->geometry.requestedAngle;
  b->openSnapshot.orientationMode = b->geometry.orientationMode;
  p.opened = 1;
  b->pitch = b->reportedPitch = 0;
  // The frame is made to the picture's size at the first draw; Lock keeps conversions in it.
  b->surfaceWidth = b->surfaceHeight = 4096;
  return kDispOk;
}

void PvrDestroy(DisplayBackend* b) {
  PvrClose(b);
  DispLibFree(&b->powervr.library);
  MMemFree(nullptr, b);
}

}  // namespace

uint32_t DispPowerVrInit(DisplayBackend* b) {
  DispPowerVrFields& p = b->powervr;
  p.library = LoadLibraryW(u"PVRVADD.DLL");
  BindAll(p);
  if (!p.library) return kDispUnavailable;
  b->lastConversion.targetFormat = display::kFormatI420;
  b->displayFormat = 15;
  b->screenWidth = GetSystemMetrics(SM_CXSCREEN);
  b->screenHeight = GetSystemMetrics(SM_CYSCREEN);
  b->widthAlign = b->heightAlign = 16;
  b->noRotation = 1;
  b->directBuffer = 1;
  b->surfaceOptions = 31;
  b->capability[0] = 1;
  b->screenBitsPerPixel = 16;
  b->Open = PvrOpen;
  b->GetBuffer = PvrBuffer;
  b->Present = PvrPresent;
  b->Close = PvrClose;
  b->Reopen = DispGenericReopen;
  b->Destroy = PvrDestroy;
  b->Lock = PvrLock;
  b->Draw = DispGenericDraw;
  b->PrepareSurface = PvrPrepare;
  return kDispOk;
}
