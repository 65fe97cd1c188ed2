// The display back ends as the display component sees them: a back end owns one drawing surface
// (a bitmap blitted to a window, an overlay, a frame buffer) and is reached only through these
// entries. They are weak: a program built without back ends has none, and the display component
// then finds no surface.
#pragma once

#include <windows.h>

#include <cstdint>

struct DisplayBackend;

// Kinds of DispBackendCreate.
enum : uint32_t {
  DISP_BACKEND_GDI = 1,
  DISP_BACKEND_GAPI = 2,
  DISP_BACKEND_FRAME_BUFFER = 3,
  DISP_BACKEND_LCD_OVERLAY = 4,
  DISP_BACKEND_DDRAW = 5,
  DISP_BACKEND_FRAME_CONTROLLER = 6,
  DISP_BACKEND_POWERVR = 7,
  DISP_BACKEND_VIDEO_WINDOW = 8,
  DISP_BACKEND_GOFORCE = 9,
};

// Property ids of DispBackendSetProp and DispBackendGetProp.
enum : uint32_t {
  DISP_PROP_SURFACE = 1,     // get: DispSurfaceInfo; set: word 5, the display format
  DISP_PROP_GEOMETRY = 2,    // set / get: DispGeometry
  DISP_PROP_OPTION = 3,      // set: one word
  DISP_PROP_COLOUR_KEY = 4,  // set: {enable, colour}; get: word 2 = colour key supported
  DISP_PROP_BLENDING = 5,
  DISP_PROP_OVERLAY = 6,
  DISP_PROP_ADJUSTMENT = 7,
};

// Property 1 (get): the screen and what the surface needs.
struct DispSurfaceInfo {
  uint32_t screenWidth;
  uint32_t screenHeight;
  uint32_t noRotation;  // the back end takes no part in rotation
  uint32_t widthAlign;  // the destination is cut to multiples of these
  uint32_t heightAlign;
  uint32_t format;  // display format enumerator (1 24-bit RGB, 5 RGB565, 15 I420, 20 YUV 4:2:2
                    // planar, 35 32-bit RGB, or a pixel format code itself)
};

// Property 2: where and how the surface shows. Get fills words 4 to 9 with the destination as
// the back end placed it, its pitch and the angle in effect.
struct DispGeometry {
  HWND window;  // null: the coordinates are screen coordinates
  int32_t angle;
  int32_t sampling;
  uint32_t orientation;  // 0 to 3
  int32_t x, y, width, height;
  int32_t pitch;           // get only
  int32_t effectiveAngle;  // get only
  int32_t x2, y2, width2, height2;  // a second rectangle
};

// Properties 4 to 6: three words set; get answers in word 2 (4, 5) or word 3 (6).
struct DispPropWords {
  uint32_t word[4];
};

extern "C" {
#define CLIPSMITH_DISP_ENTRY __attribute__((weak))
// Kinds 1 to 9; null for any other kind or when the back end cannot start.
DisplayBackend* DispBackendCreate(uint32_t kind) CLIPSMITH_DISP_ENTRY;
void DispBackendDestroy(DisplayBackend* backend) CLIPSMITH_DISP_ENTRY;
// Open makes the surface for the geometry set last; Close releases it (and so hides it).
uint32_t DispBackendOpen(DisplayBackend* backend) CLIPSMITH_DISP_ENTRY;
uint32_t DispBackendClose(DisplayBackend* backend) CLIPSMITH_DISP_ENTRY;
uint32_t DispBackendPresent(DisplayBackend* backend) CLIPSMITH_DISP_ENTRY;
// out: the surface's pixels, its pitch, a third word.
uint32_t DispBackendLock(DisplayBackend* backend, uintptr_t out[3]) CLIPSMITH_DISP_ENTRY;
// Draws the source rectangle {left, top, right, bottom} of a picture in a pixel format code;
// with fit non-zero the rectangle is first cut to the destination's shape.
uint32_t DispBackendDraw(DisplayBackend* backend, uint32_t format, const uint8_t* const planes[3],
                         const int32_t pitches[3], const int32_t sourceRect[4],
                         uint32_t fit) CLIPSMITH_DISP_ENTRY;
uint32_t DispBackendSetProp(DisplayBackend* backend, uint32_t id, void* record,
                            uint32_t size) CLIPSMITH_DISP_ENTRY;
uint32_t DispBackendGetProp(DisplayBackend* backend, uint32_t id, void* record,
                            uint32_t size) CLIPSMITH_DISP_ENTRY;
#undef CLIPSMITH_DISP_ENTRY
}
