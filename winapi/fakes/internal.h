// What the fakes share: the screen-sized 16-bit buffer shown as the top layer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "winapi/gdi/internal/surface.h"

namespace winapi::fakes {

// A top-down 5-6-5 buffer of the given size (0: the screen's current size), shown above every
// window until HideFrameBuffer; the same memory while the size stays.
gdi::Surface ShowFrameBuffer(int width = 0, int height = 0);
void HideFrameBuffer();

// A limited-range BT.601 sample as the overlays show it.
COLORREF YuvToColour(int y, int u, int v);
// "0x" and the value in upper-case hex, as the call logs write flags and formats.
std::string Hex(uint32_t v);

void ResetGx();
void ResetDdraw();
void ResetGoForce();
void ResetPowerVr();
// The display models off and the fake physical space cleared.
void ResetDisplayModels();
// The default OEM text and processor, and the calling thread out of kernel mode.
void ResetIdentity();

}  // namespace winapi::fakes
