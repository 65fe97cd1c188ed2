// The GoForce graphics library ("libgfsdk.DLL"), reached only by name: the records the display
// back end hands it and the types of the entries it binds. Record words that hold addresses
// are pointer-sized; their order is the library's.
#pragma once

#include <windows.h>

#include <cstdint>

// Four 16-bit values, right and bottom inclusive, top first.
struct GFRect16 {
  int16_t top, left, right, bottom;
};

struct GFRmSurface {
  uint32_t width, height;
  uint32_t type, format;
  int32_t pitchY, pitchU, pitchV;
  uint8_t* y;
  uint8_t* v;
  uint8_t* u;
};

// Surface types and formats the display back end asks for.
enum : uint32_t {
  GF_SURFACE_PRIMARY = 1,
  GF_SURFACE_VIDEO = 6,
  GF_FORMAT_YUV420 = 1,
  GF_FORMAT_POSTPROCESSED = 65,
  GF_FORMAT_OVERLAY = 0x10000,
  GF_SURFACE_FLAGS = 0x3000,
};

struct GFRmSurfaceRequest {
  uint32_t width, height, type, format, flags;
};

struct GFMxPostProcessing {
  GFRmSurface* source;
  GFRmSurface* output;
  GFRect16 sourceRect;
  uint32_t word3, word4;  // 1, 1
  uint32_t last;          // 3
};

struct GFVxBltRecord {
  GFRmSurface* source;
  GFRmSurface* frame;
  GFRect16 destination;
  GFRect16 sourceRect;
  uint32_t word4, word5;  // 1, 1
};

// Overlay flags: blending values and a destination colour key.
enum : uint32_t {
  GF_OVERLAY_KEY = 0x20000,
  GF_OVERLAY_BLEND = 0x40000,
};

// All zero: the overlay is hidden.
struct GFVxOverlayRecord {
  GFRmSurface* overlay;
  GFRmSurface* primary;
  GFRect16 destination;
  uint32_t flags;
  uint32_t colourKey;  // red in the low byte
  uint32_t blend[2];
};

using GFHandle = void*;
using GFRmOpenProc = GFHandle (*)(uint32_t flags);
using GFRmCloseProc = void (*)(GFHandle* manager);
using GFRmCleanUpProc = int32_t (*)(GFHandle manager, uintptr_t value);
using GFUnitOpenProc = int32_t (*)(GFHandle manager, GFHandle* out, uint32_t state, uint32_t flags);
using GFUnitCloseProc = void (*)(GFHandle* unit);
using GFRmSurfaceAllocProc = int32_t (*)(GFHandle manager, const GFRmSurfaceRequest* request,
                                         GFRmSurface** out);
using GFRmSurfaceFreeProc = void (*)(GFHandle manager, GFRmSurface** surface);
using GFRmOSWaitMSecProc = void (*)(uint32_t milliseconds);
using GFRmQueryProc = int32_t (*)(GFHandle manager, uint32_t id, void* value);
using GFRmContextGetProc = int32_t (*)(GFHandle manager, uint32_t kind, GFHandle* channel);
using GFRmChFreeProc = void (*)(GFHandle manager, GFHandle* channel);
using GFRmChProc = int32_t (*)(GFHandle channel);
using GFRmChCopyProc = int32_t (*)(GFHandle channel, void* to, const void* from, uint32_t bytes);
using GFRmMemWriteProc = int32_t (*)(GFHandle manager, void* address, uint32_t offset,
                                     const void* source, uint32_t bytes);
using GFRmChMemFill16Proc = int32_t (*)(GFHandle channel, void* address, uint32_t offset,
                                        uint32_t value, uint32_t count);
using GFGxFillRectExProc = int32_t (*)(GFHandle graphics, GFRmSurface* surface, int32_t x,
                                       int32_t y, int32_t width, int32_t height, uint32_t colour);
using GFVxBltProc = int32_t (*)(GFHandle video, const GFVxBltRecord* record);
using GFVxFlipProc = int32_t (*)(GFHandle video, GFRmSurface* surface);
using GFVxUpdateOverlayProc = int32_t (*)(GFHandle video, const GFVxOverlayRecord* record);
using GFMxDecPostProcessingProc = int32_t (*)(GFHandle unit, const GFMxPostProcessing* record);
