// What the display fakes add to the drawing library: one layer above every window (a frame
// buffer the display driver or a game library hands out) and the driver's raw-frame-buffer
// escape. Both are empty until a fake installs them.
#pragma once

#include <cstdint>
#include <memory>

#include "winapi/gdi/internal/surface.h"

namespace winapi::gdi {

// The top layer: screen-sized pixels that the compositor copies over the windows. The fake
// that owns the memory writes its pixels as the program draws; shared so that a snapshot in
// progress keeps the memory alive.
void SetTopLayer(std::shared_ptr<const Surface> layer);
std::shared_ptr<const Surface> TopLayer();

// Overlays above the top layer: a fake's painter draws them over the composed screen (scaled,
// converted, keyed against what lies under them). Null: no overlays.
using OverlayPainter = void (*)(const Surface& screen);
void SetOverlayPainter(OverlayPainter painter);
OverlayPainter CurrentOverlayPainter();

// Answers ExtEscape(GETRAWFRAMEBUFFER): the byte count written into out (at most out_size),
// or 0 when no raw frame buffer is present.
using RawFrameBufferEscape = int (*)(int out_size, char* out);
void SetRawFrameBufferEscape(RawFrameBufferEscape escape);
RawFrameBufferEscape CurrentRawFrameBufferEscape();

}  // namespace winapi::gdi
