// One compiled configuration of the pixel converter and the portable routine that converts
// its bands.
#pragma once

#include <cstdint>

#include "display/blit.h"
#include "display/convert/codemem.h"
#include "display/convert/side.h"
#include "display/convert/tables.h"

namespace display {

enum class Mode { kYuvToYuv = 0, kYuvToRgb = 1, kRgbToRgb = 2, kRgbToYuv = 3 };

// The routine the configuration asks the generator for.
enum class Entry { kNearest, kPairs, kCompile, kQuad, kQuadRgb, kQuadYuv };

struct BlitContext;

// Converts one band (destination coordinates, inside the context's frame). On the phone the
// generator writes one per configuration; here every context gets the portable routine,
// which computes what that generated routine computes.
using ConvertRoutine = void (*)(const BlitContext& c, const BlitRect& band,
                                uint8_t* const* dstPlanes, const int32_t* dstPitches,
                                const uint8_t* const* srcPlanes, const int32_t* srcPitches);
void PortableRoutine(const BlitContext& c, const BlitRect& band, uint8_t* const* dstPlanes,
                     const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                     const int32_t* srcPitches);

struct BlitContext {
  ConvertRoutine routine = PortableRoutine;
  BlitParams params{};  // as copied, quality after the rules
  Side src, dst;
  Mode mode = Mode::kYuvToYuv;
  int quality = 1;  // level the configuration asks for (1, 2, 3)
  int level = 1;    // level the portable routine runs (3 runs as 2)
  Entry entry = Entry::kNearest;

  bool swap = false, mirrorX = false, mirrorY = false, centre = false;
  bool clampX = false, clampY = false;  // centre sampling with an enlarging step
  bool oneToOne = false, doubling = false, noShrink = false, levelWork = false;
  uint32_t stepX = 0, stepY = 0;    // 16.16 source pixels per destination pixel, routine axes
  uint32_t invStepX = 0, invStepY = 0;
  int32_t srcX = 0, srcY = 0;       // source origin
  int32_t dstX = 0, dstY = 0;       // destination origin, routine axes
  int32_t dstW = 0, dstH = 0;       // destination extent, routine axes
  BlitRect srcClip{};               // source coordinates
  BlitRect frame{};                 // destination rectangle, destination coordinates
  Adjust adjust;

  CodeBlock* code = nullptr;        // tables behind the routine
  int yTable = 0, uTable = 0, vTable = 0;
  int chanShift[3] = {};            // YUV to RGB: right shift of each channel's sum
};

// Converts the part of `rect` (destination coordinates) inside the context's frame, in bands
// of rows when the axes are swapped.
void RunContext(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes,
                const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                const int32_t* srcPitches);

}  // namespace display
