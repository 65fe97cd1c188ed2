// The one-pixel position-stepping routine (quality 1), and the band calls that run a routine
// over a rectangle the way the converter does.
#pragma once

#include <vector>

#include "display/codegen/generate.h"
#include "display/convert/context.h"

namespace display {

// 0, -1, -2 as ArmGenerate; 1 for a configuration this entry does not generate yet.
int BlitCodeGenNearest(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory = {},
                       const ArmPassHook& hook = nullptr);
// Its emission sequence, to be generated alongside others; false where it generates none.
bool NearestEmission(const BlitContext& c, ArmEmission* e);

// One call of a routine: its band rectangle (routine axes), the byte offset of each
// destination plane pointer from the plane's first byte (the band's first pixel, at the
// mirrored corner when mirrored) and the pitches it is passed (negated for a vertical mirror).
struct ArmBandCall {
  int routine;  // 0 the context's routine, 1 the one-pixel routine of a band's edges
  BlitRect rect;
  int32_t dstOffset[3];
  int32_t dstPitch[3];
};
// The calls that convert the part of `rect` (destination coordinates) inside the frame: one,
// or bands of 32 (64 with bandMode 4) rows when the axes are swapped. At levels 2 and 3 a
// band's whole groups go to the context's routine and the rows and columns around them to
// the one-pixel routine, in the portable engine's order.
std::vector<ArmBandCall> ArmBandCalls(const BlitContext& c, const BlitRect& rect,
                                      const int32_t* dstPitches);

}  // namespace display
