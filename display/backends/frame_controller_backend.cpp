// Kind 6: 16-bit pixels written straight into the frame buffer of the display controller,
// whose registers say where the frame lies and how it is laid out.
#include "display/backends/backend_object.h"
#include "display/backends/processor_id.h"

namespace {

constexpr uint32_t kProcessor = 0x10200920;
constexpr uint32_t kRegisters = 0x4D000000;
enum : uint32_t { kControl1 = 0x00, kControl2 = 0x04, kControl5 = 0x10, kFrameStart = 0x14,
                  kFrameEnd = 0x18, kLineSize = 0x1C };

uint32_t Reg(const DisplayBackend* b, uint32_t offset) {
  return *reinterpret_cast<const volatile uint32_t*>(b->dcfb.registers.first + offset);
}

uint32_t FcOpen(DisplayBackend* b) {
  DispFrameControllerFields& f = b->dcfb;
  if (b->displayFormat != kDisplayRgb565) return kDispSurfaceUnusable;
  if (!f.registers.base && !PhysMap(&f.registers, kRegisters, 4096, false))
    return kDispSurfaceUnusable;
  if (!(Reg(b, kControl1) & 1)) return kDispSurfaceUnusable;
  if (f.frame.base) PhysUnmap(&f.frame);
  DispControllerFrame frame;
  if (!DispMapControllerFrame(f.registers, &f.frame, &frame)) return kDispSurfaceUnusable;
  DispSetPitch(b, frame.pitch, 0, frame.width, frame.lines);
  f.opened = 1;
  return kDispOk;
}

uint8_t* FcBuffer(DisplayBackend* b) {
  return b->dcfb.opened ? b->dcfb.frame.first + b->bufferOffset : nullptr;
}

uint32_t FcPresent(DisplayBackend*) { return kDispOk; }

uint32_t FcClose(DisplayBackend* b) {
  PhysUnmap(&b->dcfb.registers);
  PhysUnmap(&b->dcfb.frame);
  DispDropConverter(b);
  b->dcfb.opened = 0;
  return kDispOk;
}

// The display driver's record of the same frame gives the panel's own size.
uint32_t QueryFrame(DisplayBackend* b) {
  HDC dc = GetDC(nullptr);
  if (!dc) return kDispUnavailable;
  RawFrameBufferInfo info{};
  const int got = ExtEscape(dc, GETRAWFRAMEBUFFER, 0, nullptr, int(sizeof(info)),
                            reinterpret_cast<LPSTR>(&info));
  ReleaseDC(nullptr, dc);
  if (got < 1 || !info.pFramePointer) return kDispUnavailable;
  DispRawFrameSize(info, &b->nativeWidth, &b->nativeHeight);
  b->screenWidth = b->nativeWidth;
  b->screenHeight = b->nativeHeight;
  return kDispOk;
}

uint32_t Refuse(DisplayBackend* b, uint32_t code) {
  FcClose(b);
  return code;
}

}  // namespace

bool DispMapControllerFrame(const PhysMapRecord& registers, PhysMapRecord* frame,
                            DispControllerFrame* out) {
  const auto reg = [&](uint32_t offset) {
    return *reinterpret_cast<const volatile uint32_t*>(registers.first + offset);
  };
  const uint32_t start = reg(kFrameStart);
  const uint32_t lineSize = reg(kLineSize);
  const uint32_t line = (lineSize & 0x7FF) + ((lineSize >> 11) & 0x7FF);
  const uint32_t lines = ((reg(kControl2) >> 14) & 0x3FF) + 1;
  // The frame must end where its lines say it does.
  if (reg(kFrameEnd) - (start & 0x1FFFFF) != lines * line) return false;
  if (!PhysMap(frame, start * 2, lines * line * 2, true)) return false;
  out->pitch = int32_t(line * 2);
  out->width = int32_t(lineSize & 0x7FF);
  out->lines = int32_t(lines);
  return true;
}

uint32_t DispFrameControllerInit(DisplayBackend* b) {
  if (GetProcessorCode() != kProcessor ||
      !PhysMap(&b->dcfb.registers, kRegisters, 4096, false))
    return kDispUnavailable;
  if (!(Reg(b, kControl1) & 1)) return Refuse(b, kDispUnavailable);
  if (const uint32_t rc = QueryFrame(b)) return Refuse(b, rc);
  const uint32_t mode = (Reg(b, kControl1) >> 1) & 0xF;
  const uint32_t control5 = Reg(b, kControl5);
  if (mode == 12 && (control5 & (1u << 11)))
    b->displayFormat = kDisplayRgb565;
  else if (mode == 13)
    b->displayFormat = (control5 & (1u << 12)) ? 2u : uint32_t(kDisplayRgb24);
  else
    return Refuse(b, kDispUnavailable);
  UpdateNativeSize(b);
  b->screenBitsPerPixel = 16;
  b->widthAlign = b->heightAlign = 4;
  b->lastConversion.targetFormat = display::kFormatRgb565;
  b->Open = FcOpen;
  b->GetBuffer = FcBuffer;
  b->Present = FcPresent;
  b->Close = FcClose;
  b->Reopen = DispGenericReopen;
  b->Destroy = DispGenericDestroy;
  b->Draw = DispGenericDraw;
  return kDispOk;
}
