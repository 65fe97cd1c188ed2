// Device queries: capabilities, the display driver's escapes and the orientation query.
#include "winapi/gdi/internal/layers.h"
#include "winapi/gdi/internal/objects.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/screen.h"

using namespace winapi;
using namespace winapi::gdi;

extern "C" {

// Answers questions about the display from the current screen settings and, for escapes, from a
// replaceable handler; nothing here changes the screen. Both functions that take a DC look it up
// first and give up if that fails, with 0 or -1. Size and dpi come from the screen whatever the DC
// draws on, and only the colour depth depends on the DC.
int GetDeviceCaps(HDC hdc, int index) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return 0;
  const ScreenSettings screen = CurrentScreen();
  switch (index) {
    case HORZRES:
      return screen.width;
    case VERTRES:
      return screen.height;
    case BITSPIXEL:
      return BitsPerPixel(FormatOf(*dc));
    case PLANES:
      return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return screen.dpi;
    default:
      Unsupported("GetDeviceCaps index");
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

int ExtEscape(HDC hdc, int escape, int input_size, LPCSTR input, int output_size, LPSTR output) {
  Dc* dc = LookupDc(hdc);
  if (!dc) return -1;
  if (escape == GETRAWFRAMEBUFFER) {  // none unless a fake provides one
    RawFrameBufferEscape answer = CurrentRawFrameBufferEscape();
    // Returns 0 without setting an error, unlike the -1 for a bad DC or another escape code.
    if (!answer || !output || output_size <= 0) return 0;
    return answer(output_size, output);
  }
  Unsupported("ExtEscape code");
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

LONG ChangeDisplaySettingsExW(LPCWSTR device, LPDEVMODEW mode, HWND hwnd, DWORD flags,
                              LPVOID param) {
  // The null test on mode must stay ahead of the read of dmFields, which has to equal the
  // orientation flag exactly, with no other bits.
  if (device || hwnd || param || flags != CDS_TEST || !mode ||
      mode->dmFields != DM_DISPLAYORIENTATION) {
    Unsupported("ChangeDisplaySettingsEx other than the orientation query");
    SetLastError(ERROR_INVALID_PARAMETER);
    return DISP_CHANGE_FAILED;
  }
  // Checked before the write below, as a caller's smaller structure might not reach
  // dmDisplayOrientation.
  if (mode->dmSize != sizeof(DEVMODEW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DISP_CHANGE_BADMODE;
  }
  // Rotation is in degrees; values other than 90, 180 and 270 report DMDO_0.
  switch (CurrentScreen().rotation) {
    case 90:
      mode->dmDisplayOrientation = DMDO_90;
      break;
    case 180:
      mode->dmDisplayOrientation = DMDO_180;
      break;
    case 270:
      mode->dmDisplayOrientation = DMDO_270;
      break;
    default:
      mode->dmDisplayOrientation = DMDO_0;
      break;
  }
  return DISP_CHANGE_SUCCESSFUL;
}

}  // extern "C"
