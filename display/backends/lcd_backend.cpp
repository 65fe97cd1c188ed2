// Kind 4: video on overlay 2 of the LCD controller, programmed through its mapped registers.
// Up to three planar 4:2:0 buffers, each with its own DMA descriptors; a new frame is shown by
// re-linking descriptors, which the controller follows at the end of the frame it scans.
#include <algorithm>
#include <cstring>

#include "display/backends/backend_object.h"
#include "display/backends/processor_id.h"
#include "platform/basics.h"

namespace {

constexpr uint32_t kProcessor = 0x20500270;
constexpr uint32_t kRegisters = 0x44000000;
constexpr uint32_t kFrameIdBase = 0xBABE0000;
enum : uint32_t {
  kLccr0 = 0x000, kLccr1 = 0x004, kLccr2 = 0x008, kLccr3 = 0x00C, kLccr4 = 0x010,
  kOvl2c1 = 0x070, kOvl2c2 = 0x080, kFdadr0 = 0x200, kFdadr2 = 0x220, kFidr2 = 0x228,
  kFdadr3 = 0x230, kFdadr4 = 0x240,
};
enum : uint32_t {
  kEnable = 1u << 0,
  kDisableRequest = 1u << 10,
  kOverlayUnder = 1u << 25,
  kBlendBit = 1u << 26,
  kEndOfFrame = 1u << 21,
  kOverlayOn = 1u << 31,
};
// Programming flags.
enum : uint32_t { kPlace = 1, kStop = 2, kBlendOn = 4, kBlendOff = 8, kUnderOn = 16, kUnderOff = 32 };
constexpr uint32_t kShow = kPlace | kBlendOff | kUnderOff;           // 41
constexpr uint32_t kShowBlended = kPlace | kBlendOn | kUnderOff;     // 37
constexpr uint32_t kHide = kStop | kBlendOff | kUnderOn;             // 26

volatile uint32_t& Reg(DisplayBackend* b, uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(b->lcd.registers.first + offset);
}

bool Blending(const DisplayBackend* b) { return b->blending[0] != 0; }

// The base plane's frame descriptor: one linking to itself, or the one after a descriptor that
// ends a frame; 0 after 8 steps without either or when a descriptor cannot be mapped.
uint32_t FindBaseDescriptor(DisplayBackend* b) {
  for (;;) {
    uint32_t address = Reg(b, kFdadr0), found = 0;
    for (int step = 0; step < 8 && !found; ++step) {
      PhysMapRecord map;
      if (!PhysMap(&map, address, 16, false)) return 0;
      const auto* words = reinterpret_cast<const volatile uint32_t*>(map.first);
      const uint32_t next = words[0], command = words[3];
      PhysUnmap(&map);
      if (next == address)
        found = address;
      else if (command & kEndOfFrame)
        found = next;
      else
        address = next;
    }
    if (!found) return 0;
    if (Reg(b, kFdadr0) == found) return found;
  }
}

uint32_t Program(DisplayBackend* b, uint32_t flags) {
  DispLcdFields& l = b->lcd;
  if ((flags & kStop) && !(Reg(b, kOvl2c1) & kOverlayOn)) return kDispOk;
  const uint32_t base = FindBaseDescriptor(b);
  if (!base) return kDispSurfaceUnusable;
  if (Reg(b, kLccr0) & kEnable) {
    Reg(b, kLccr0) = Reg(b, kLccr0) | kDisableRequest;
    for (int poll = 0; poll < 30 && (Reg(b, kLccr0) & kEnable); ++poll) Sleep(1);
    if (Reg(b, kLccr0) & kEnable) Reg(b, kLccr0) = Reg(b, kLccr0) & ~(kEnable | kDisableRequest);
  }
  if (flags & kBlendOn) {
    Reg(b, kLccr4) = Reg(b, kLccr4) | 0xDB;
    Reg(b, kLccr3) = Reg(b, kLccr3) | 0xC0000000u;
  } else if (flags & kBlendOff) {
    Reg(b, kLccr4) = Reg(b, kLccr4) & ~0x1FFu;
    Reg(b, kLccr3) = Reg(b, kLccr3) & ~0xC0000000u;
  }
  if (flags & kPlace) {
    const DispRect& p = l.prepared;
    Reg(b, kOvl2c2) = uint32_t(p.left) | ((uint32_t(p.top) | 0x1000) << 10);
    Reg(b, kOvl2c1) = uint32_t(p.right - p.left - 1) | (uint32_t(p.bottom - p.top - 1) << 10) |
                      0x80400000u;
  }
  if (flags & kStop) {
    Reg(b, kOvl2c1) = Reg(b, kOvl2c1) & ~kOverlayOn;
    Reg(b, kOvl2c2) = 0;
  }
  uint32_t v = (Reg(b, kLccr0) & ~kEnable) | kDisableRequest;
  if (flags & kUnderOn) v |= kOverlayUnder;
  if (flags & kUnderOff) v &= ~kOverlayUnder;
  if (flags & kBlendOn) v |= kBlendBit;
  if (flags & kBlendOff) v &= ~kBlendBit;
  Reg(b, kLccr0) = v;
  Reg(b, kLccr0) = (Reg(b, kLccr0) | kEnable) & ~kDisableRequest;
  Reg(b, kLccr0) = Reg(b, kLccr0) & ~(kEnable | kDisableRequest);
  Reg(b, kFdadr0) = base;
  if (flags & kPlace) {
    Reg(b, kFdadr2) = l.descriptorPhysical[l.current][0];
    Reg(b, kFdadr3) = l.descriptorPhysical[l.current][1];
    Reg(b, kFdadr4) = l.descriptorPhysical[l.current][2];
  }
  Reg(b, kLccr0) = (Reg(b, kLccr0) | kEnable) & ~kDisableRequest;
  return kDispOk;
}

// The buffer the Y channel is fetching: named by its frame identifier, else the one before the
// current.
uint32_t ShownBuffer(DisplayBackend* b) {
  const DispLcdFields& l = b->lcd;
  const uint32_t id = Reg(b, kFidr2);
  if ((id >> 16) == (kFrameIdBase >> 16)) return (id >> 4) & 0xFF;
  return (l.current + l.count - 1) % l.count;
}

void FreeBuffers(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  for (int i = 0; i < 3; ++i) {
    PhysBufferFree(&l.descriptors[i]);
    PhysBufferFree(&l.frames[i]);
  }
  std::memset(l.descriptorWords, 0, sizeof l.descriptorWords);
  std::memset(l.descriptorPhysical, 0, sizeof l.descriptorPhysical);
  l.currentBuffer = nullptr;
}

void PaintBlack(uint8_t* buffer, size_t lumaBytes) {
  std::memset(buffer, 16, lumaBytes);
  std::memset(buffer + lumaBytes, 128, lumaBytes / 2);
}

// Buffer i: its frame (kept when large enough) painted black, and its three descriptors.
bool MakeBuffer(DisplayBackend* b, uint32_t i, uint32_t width, uint32_t height) {
  DispLcdFields& l = b->lcd;
  const uint32_t luma = width * height;
  PhysBuffer& frame = l.frames[i];
  if (frame.handle && frame.size < luma * 3 / 2) PhysBufferFree(&frame);
  if (!frame.handle && !PhysBufferAlloc(&frame, luma * 3 / 2, true)) return false;
  PaintBlack(frame.map.first, luma);
  PhysBuffer& block = l.descriptors[i];
  if (!block.handle && !PhysBufferAlloc(&block, 128, false)) return false;
  const uint32_t a = (frame.physical + 15) & ~15u;
  const uint32_t starts[3] = {a, a + luma, (a + luma * 5 / 4 + 15) & ~15u};
  const uint32_t lengths[3] = {luma, luma / 4, luma / 4};
  for (uint32_t k = 0; k < 3; ++k) {
    auto* words = reinterpret_cast<volatile uint32_t*>(block.map.first + 32 * k);
    const uint32_t self = block.physical + 32 * k;
    words[0] = self;
    words[1] = starts[k];
    words[2] = kFrameIdBase + i * 16;
    words[3] = lengths[k] | kEndOfFrame;
    l.descriptorWords[i][k] = words;
    l.descriptorPhysical[i][k] = self;
  }
  return true;
}

uint32_t LcdClose(DisplayBackend* b);

uint32_t Fail(DisplayBackend* b, uint32_t code) {
  LcdClose(b);
  return code;
}

// A running overlay taken over: the frame its Y descriptor points at.
uint32_t Adopt(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  PhysMapRecord map;
  if (!PhysMap(&map, Reg(b, kFdadr2) & ~15u, 16, false)) return kDispSurfaceUnusable;
  const auto* words = reinterpret_cast<const volatile uint32_t*>(map.first);
  const uint32_t start = words[1], length = words[3] & 0x1FFFFF;
  PhysUnmap(&map);
  // The planes are laid out over the whole panel: a smaller frame cannot be drawn into.
  if (length < uint32_t(b->nativeWidth) * uint32_t(b->nativeHeight) ||
      !PhysMap(&l.adopted, start, length * 3 / 2, true))
    return kDispSurfaceUnusable;
  l.currentBuffer = l.adopted.first;
  // The adopted frame is the only buffer.
  l.count = 1;
  return kDispOk;
}

uint32_t LcdOpen(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  if (!l.registers.base && !PhysMap(&l.registers, kRegisters, 4096, false))
    return Fail(b, kDispSurfaceUnusable);
  Sleep(50);
  l.prepared = {0, 0, b->nativeWidth, b->nativeHeight};
  if (Blending(b)) l.keep = 1;
  if (!l.keep) {
    const DispRect& d = b->geometry.destination;
    l.prepared.left = std::max(l.prepared.left, d.left);
    l.prepared.top = std::max(l.prepared.top, d.top);
    l.prepared.right = std::min(l.prepared.right, d.right);
    l.prepared.bottom = std::min(l.prepared.bottom, d.bottom);
  }
  b->openSnapshot.destination = b->geometry.destination;
  b->openSnapshot.displayFormat = b->displayFormat;
  b->openSnapshot.requestedAngle = b->geometry.requestedAngle;
  b->openSnapshot.orientationMode = b->geometry.orientationMode;
  if (l.keep && l.currentBuffer) PaintBlack(l.currentBuffer, size_t(b->nativeWidth) * b->nativeHeight);
  if (l.ready) return kDispOk;
  l.count = Blending(b) ? 1 : 3;
  const int32_t width = l.prepared.right - l.prepared.left;
  const int32_t height = l.prepared.bottom - l.prepared.top;
  if (!l.adopt) {
    if (width <= 0 || height <= 0 || width % 16) return Fail(b, kDispBadArgument);
    for (uint32_t i = 0; i < l.count; ++i)
      if (!MakeBuffer(b, i, uint32_t(width), uint32_t(height))) {
        FreeBuffers(b);
        return Fail(b, kDispSurfaceUnusable);
      }
    l.current = 0;
    l.currentBuffer = l.frames[0].map.first;
    for (int pass = 0; pass < (l.gigabyte ? 2 : 1); ++pass)
      if (const uint32_t rc = Program(b, Blending(b) ? kShowBlended : kShow)) {
        FreeBuffers(b);
        return Fail(b, rc);
      }
  } else if (!l.currentBuffer) {
    if (const uint32_t rc = Adopt(b)) return Fail(b, rc);
  }
  l.ready = 1;
  l.presented = 0;
  const int32_t rowWidth = l.keep ? b->nativeWidth : width;
  b->pitch = b->reportedPitch = rowWidth;
  b->planePitch[0] = b->planePitch[1] = rowWidth / 2;
  b->directBuffer = 1;
  b->bufferOffset = 0;
  // With the keep flag the planes start at the destination's corner of the whole panel.
  const DispRect& d = b->geometry.destination;
  b->surfaceWidth = l.keep ? b->nativeWidth - std::max(0, d.left) : width;
  b->surfaceHeight = l.keep ? b->nativeHeight - std::max(0, d.top) : height;
  b->reportedHeight = b->surfaceHeight;
  return kDispOk;
}

uint8_t* LcdBuffer(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  if (!l.ready) return nullptr;
  if (l.count < 2) return l.currentBuffer;
  l.current = (l.current + 1) % l.count;
  // Never the buffer the controller is fetching.
  while (ShownBuffer(b) == l.current) Sleep(0);
  l.currentBuffer = l.frames[l.current].map.first;
  return l.currentBuffer;
}

uint32_t LcdLock(DisplayBackend* b, uintptr_t out[3]) {
  DispLcdFields& l = b->lcd;
  out[0] = out[1] = out[2] = 0;
  uint8_t* base = LcdBuffer(b);
  if (!base) return kDispOk;
  const size_t P = size_t(b->pitch);
  size_t H, lumaOffset = 0, chromaOffset = 0;
  if (l.keep) {
    H = size_t(b->nativeHeight);
    const size_t x = size_t(std::max(0, b->geometry.destination.left));
    const size_t y = size_t(std::max(0, b->geometry.destination.top));
    lumaOffset = x + P * y;
    chromaOffset = (y / 2 * P) / 2 + x / 2;
  } else {
    H = size_t(l.prepared.bottom - l.prepared.top);
  }
  out[0] = reinterpret_cast<uintptr_t>(base + lumaOffset);
  out[1] = reinterpret_cast<uintptr_t>(base + P * H + chromaOffset);
  out[2] = reinterpret_cast<uintptr_t>(base + P * H * 5 / 4 + chromaOffset);
  return kDispOk;
}

uint32_t LcdPresent(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  if (!l.ready) return kDispSurfaceUnusable;
  if (!Blending(b) && !l.presented) {
    Reg(b, kLccr0) = Reg(b, kLccr0) | kOverlayUnder;
    l.overlayUnder = 1;
  }
  l.presented = 1;
  if (l.count >= 2) {
    const uint32_t previous = (l.current + l.count - 1) % l.count;
    for (int k = 0; k < 3; ++k) {
      const uint32_t to = l.descriptorPhysical[l.current][k];
      l.descriptorWords[l.current][k][0] = to;
      l.descriptorWords[previous][k][0] = to;
    }
  }
  return kDispOk;
}

uint32_t LcdSetVisible(DisplayBackend* b, uint32_t visible) {
  DispLcdFields& l = b->lcd;
  if (!l.registers.base) return kDispSurfaceUnusable;
  if (Blending(b)) {
    if (const uint32_t rc = Program(b, visible ? kShowBlended : kShow)) return rc;
  } else if (visible) {
    if (l.count >= 2 && l.ready)
      while (ShownBuffer(b) != l.current) Sleep(0);
    Reg(b, kLccr0) = Reg(b, kLccr0) | kOverlayUnder;
  } else {
    Reg(b, kLccr0) = Reg(b, kLccr0) & ~kOverlayUnder;
  }
  b->visible = visible;
  return kDispOk;
}

uint32_t LcdClose(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  DispDropConverter(b);
  if (!l.keep) {
    if (l.registers.base) {
      if (l.gigabyte && l.overlayUnder) Reg(b, kLccr0) = Reg(b, kLccr0) & ~kOverlayUnder;
      Program(b, kHide);
    }
    FreeBuffers(b);
    if (l.registers.base && !Blending(b) && l.overlayUnder)
      Reg(b, kLccr0) = Reg(b, kLccr0) & ~kOverlayUnder;
    l.overlayUnder = 0;
    PhysUnmap(&l.registers);
  }
  l.ready = 0;
  Sleep(50);
  return kDispOk;
}

uint32_t LcdReopen(DisplayBackend* b, uint32_t) {
  DispLcdFields& l = b->lcd;
  if (DispSameAsOpened(b)) return kDispOk;
  if (l.keep && l.registers.base && !(Reg(b, kOvl2c1) & kOverlayOn)) {
    l.keep = 0;
    LcdClose(b);
    l.keep = 1;
  } else {
    LcdClose(b);
  }
  return LcdOpen(b);
}

void LcdDestroy(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  if (!l.adopt) l.keep = 0;
  LcdClose(b);
  if (l.keep) {
    PhysUnmap(&l.adopted);
    PhysUnmap(&l.registers);
  }
  MMemFree(nullptr, b);
}

}  // namespace

uint32_t DispLcdInit(DisplayBackend* b) {
  DispLcdFields& l = b->lcd;
  if (GetProcessorCode() != kProcessor) return kDispUnavailable;
  if (DispOemInfoBegins(u"SHARP WS007SH")) return kDispUnavailable;
  l.gigabyte = DispOemInfoBegins(u"GIGABYTE GSMART") ? 1 : 0;
  if (!PhysMap(&l.registers, kRegisters, 4096, false)) return kDispUnavailable;
  if (!(Reg(b, kLccr0) & kEnable) || ((Reg(b, kLccr3) >> 24) & 7) != 4) {
    PhysUnmap(&l.registers);
    return kDispUnavailable;
  }
  b->nativeWidth = b->screenWidth = int32_t(Reg(b, kLccr1) & 0x3FF) + 1;
  b->nativeHeight = b->screenHeight = int32_t(Reg(b, kLccr2) & 0x3FF) + 1;
  b->lastConversion.targetFormat = 0x50000811;
  b->displayFormat = 15;
  b->widthAlign = 16;
  b->heightAlign = 8;
  b->capability[0] = 1;
  l.count = 3;
  b->Open = LcdOpen;
  b->GetBuffer = LcdBuffer;
  b->Present = LcdPresent;
  b->Close = LcdClose;
  b->Reopen = LcdReopen;
  b->Destroy = LcdDestroy;
  b->Lock = LcdLock;
  b->SetVisible = LcdSetVisible;
  b->Draw = DispGenericDraw;
  if (const DispKeptRecord* kept = DispKept(); kept && kept->kind == DISP_BACKEND_LCD_OVERLAY) {
    l.adopt = 1;
    l.keep = 1;
  }
  return kDispOk;
}
