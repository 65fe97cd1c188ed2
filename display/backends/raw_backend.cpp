// Kind 3: the screen memory the display driver hands out through its raw-frame-buffer escape.
#include "display/backends/backend_object.h"

namespace {

// The escape's record.
uint32_t Query(DisplayBackend* b) {
  DispRawFields& r = b->raw;
  if (!r.screenDc) r.screenDc = GetDC(nullptr);
  if (!r.screenDc) return kDispUnavailable;
  RawFrameBufferInfo info{};
  const int got = ExtEscape(r.screenDc, GETRAWFRAMEBUFFER, 0, nullptr, int(sizeof(info)),
                            reinterpret_cast<LPSTR>(&info));
  if (got < 1 || !info.pFramePointer) return kDispUnavailable;
  r.record = info;
  DispRawFrameSize(info, &b->screenWidth, &b->screenHeight);
  return kDispOk;
}

uint32_t RawOpen(DisplayBackend* b) {
  if (const uint32_t rc = Query(b)) return rc;
  DispRawFields& r = b->raw;
  r.openWidth = b->screenWidth;
  r.openHeight = b->screenHeight;
  b->bufferOffset = 0;
  r.open = 1;
  DispSetPitch(b, 0, 0, b->screenWidth, b->screenHeight);
  return kDispOk;
}

uint8_t* RawBuffer(DisplayBackend* b) {
  auto* base = static_cast<uint8_t*>(b->raw.record.pFramePointer);
  return base && b->raw.open ? base + b->bufferOffset : nullptr;
}

uint32_t RawPresent(DisplayBackend*) { return kDispOk; }

uint32_t RawClose(DisplayBackend* b) {
  DispRawFields& r = b->raw;
  if (r.screenDc) ReleaseDC(nullptr, r.screenDc);
  r.screenDc = nullptr;
  DispDropConverter(b);
  r.open = 0;
  return kDispOk;
}

}  // namespace

uint32_t DispRawInit(DisplayBackend* b) {
  if (const uint32_t rc = Query(b)) {
    RawClose(b);
    return rc;
  }
  UpdateNativeSize(b);
  b->lastConversion.targetFormat = display::kFormatRgb565;
  b->displayFormat = kDisplayRgb565;
  b->screenBitsPerPixel = 16;
  b->widthAlign = b->heightAlign = 4;
  b->Open = RawOpen;
  b->GetBuffer = RawBuffer;
  b->Present = RawPresent;
  b->Close = RawClose;
  b->Reopen = DispGenericReopen;
  b->Destroy = DispGenericDestroy;
  b->Draw = DispGenericDraw;
  return kDispOk;
}
