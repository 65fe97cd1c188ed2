// Routines every back end shares: format codes, library binding, the orientation and native
// size, pitches, and the generic Reopen and Destroy.
#include <cstring>

#include "display/backends/backend_object.h"
#include "platform/basics.h"

namespace {

struct FormatEntry {
  uint32_t enumerator, code;
};

const FormatEntry kFormats[] = {
    {1, 0x16000777},  {2, 0x16001777},  {3, 0x16000555},  {4, 0x16001555},
    {5, 0x15000454},  {6, 0x15001454},  {15, 0x50000811}, {19, 0x50000801},
    {20, 0x50000810}, {21, 0x50000800}, {31, 0x15001444}, {32, 0x15000444},
    {33, 0x15000333}, {35, 0x37000777}, {37, 0x37001777}, {39, 0x50000a11},
};

bool SameRect(const DispRect& a, const DispRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

uint32_t DispDisplayFormatCode(uint32_t* out, uint32_t enumerator) {
  if (!out) return kDispBadArgument;
  for (const FormatEntry& f : kFormats) {
    if (f.enumerator == enumerator || f.code == enumerator) {
      *out = f.code;
      return kDispOk;
    }
  }
  // Outside the table: the format cannot be drawn.
  return kDispMissing;
}

uint32_t ColorRefTo565(uint32_t colour) {
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, bl = (colour >> 16) & 0xFF;
  return ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3);
}

void DispLibBind(HMODULE* slot, void** out, const char16_t* name, bool optional) {
  *out = nullptr;
  if (!*slot) return;
  *out = reinterpret_cast<void*>(GetProcAddressW(*slot, name));
  if (!*out && !optional) DispLibFree(slot);
}

void DispLibFree(HMODULE* slot) {
  if (*slot) FreeLibrary(*slot);
  *slot = nullptr;
}

uint32_t QueryDisplayOrientation(uint32_t* out) {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  mode.dmFields = DM_DISPLAYORIENTATION;
  *out = 0;
  if (ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr) !=
      DISP_CHANGE_SUCCESSFUL)
    return 0;
  switch (mode.dmDisplayOrientation) {
    case DMDO_0: *out = 0; return 0;
    case DMDO_90: *out = 2; return 0;
    case DMDO_180: *out = 3; return 0;
    case DMDO_270: *out = 1; return 0;
    default: return 3;
  }
}

uint32_t UpdateNativeSize(DisplayBackend* b) {
  b->screenWidth = GetSystemMetrics(SM_CXSCREEN);
  b->screenHeight = GetSystemMetrics(SM_CYSCREEN);
  uint32_t orientation = 0;
  const uint32_t result = QueryDisplayOrientation(&orientation);
  const bool known = b->nativeWidth != 0 || b->nativeHeight != 0;
  // The flag is only ever set here: once the panel was seen turned it stays so.
  if (orientation == 0 || orientation == 3) {
    if (!known) {
      b->nativeWidth = b->screenWidth;
      b->nativeHeight = b->screenHeight;
    }
    if (b->screenWidth != b->nativeWidth && b->screenHeight != b->nativeHeight)
      b->geometry.nativeRotated = 1;
  } else {
    if (!known) {
      b->nativeWidth = b->screenHeight;
      b->nativeHeight = b->screenWidth;
    }
    if (b->screenWidth == b->nativeWidth && b->screenHeight == b->nativeHeight)
      b->geometry.nativeRotated = 1;
  }
  return result;
}

void DispSetPitch(DisplayBackend* b, int32_t pitch, int32_t planeDivisor, int32_t width,
                  int32_t height) {
  b->pitch = pitch ? pitch : int32_t(b->screenBitsPerPixel / 8) * width;
  if (planeDivisor) b->planePitch[0] = b->planePitch[1] = b->pitch / planeDivisor;
  b->reportedPitch = b->pitch;
  b->reportedHeight = height;
  b->surfaceWidth = width;
  b->surfaceHeight = height;
  if (!b->directBuffer) {
    const DispRect& d = b->geometry.destination;
    b->bufferOffset = size_t(d.left) * (b->screenBitsPerPixel / 8) + size_t(d.top) * b->pitch;
  }
  b->openSnapshot.destination = b->geometry.destination;
  b->openSnapshot.displayFormat = b->displayFormat;
  b->openSnapshot.requestedAngle = b->geometry.requestedAngle;
  b->openSnapshot.orientationMode = b->geometry.orientationMode;
}

void DispDropConverter(DisplayBackend* b) {
  if (b->converter) display::BlitDestroy(b->converter);
  b->converter = nullptr;
  b->copyStage = 0;
}

void DispRawFrameSize(const RawFrameBufferInfo& info, int32_t* width, int32_t* height) {
  const bool rows = int64_t(info.cxPixels) * info.cxStride == info.cyStride;
  *width = rows ? info.cxPixels : info.cyPixels;
  *height = rows ? info.cyPixels : info.cxPixels;
}

bool DispSameAsOpened(const DisplayBackend* b) {
  return SameRect(b->geometry.destination, b->openSnapshot.destination) &&
         b->displayFormat == b->openSnapshot.displayFormat &&
         b->geometry.requestedAngle == b->openSnapshot.requestedAngle &&
         b->geometry.orientationMode == b->openSnapshot.orientationMode;
}

uint32_t DispGenericReopen(DisplayBackend* b, uint32_t) {
  if (!b || !b->Open || !b->Close) return kDispBadArgument;
  if (DispSameAsOpened(b) &&
      std::memcmp(b->adjustment + 1, b->appliedAdjustment + 1, 4 * sizeof(int32_t)) == 0)
    return kDispOk;
  b->Close(b);
  return b->Open(b);
}

void DispGenericDestroy(DisplayBackend* b) {
  if (!b || !b->Close) return;
  b->Close(b);
  MMemFree(nullptr, b);
}
