// A generated routine run under the emulator against the portable engine: both convert the
// same random picture over the whole destination, and every destination byte and every guard
// byte around the planes must agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/codegen/armrun/runner.h"
#include "display/convert/context.h"

namespace display {

struct ArmCheck {
  std::vector<ArmCall> calls;     // the band calls, the first carrying the memory image
  std::vector<uint8_t> expected;  // the destination planes after the portable engine
  size_t dstAt = 0;               // where they start in the image
  struct Plane {
    size_t at;  // first byte of the plane from dstAt, after its leading guard
    int32_t pitch;
    int rowBytes, rows, bytesPerSample;
  };
  std::vector<Plane> planes;
};

// One run of a context over a rectangle (destination coordinates): the words of its routine
// and, at levels 2 and 3, of its one-pixel edge routine.
struct ArmCheckRun {
  const BlitContext* context;
  BlitRect rect;
  std::vector<uint32_t> code, edges;
};

// Lays out source and destination (random bytes from `seed`, so the destination starts
// filled with canaries) and the band calls of the runs in order; the contexts share their
// formats (the first one's lay out the memory).
// Destination pitches: some bytes past each plane's row (multiples of four); the first plane's
// two bytes off a multiple of four, so that its rows alternate between word-aligned and not;
// or chroma pitches that follow the luma pitch (halved where the chroma is halved along the
// row), the layout the four-by-four bodies ask for.
enum class ArmPitches { kLoose, kOddFirst, kChromaFollowsLuma };
ArmCheck ArmPrepareRuns(const std::vector<ArmCheckRun>& runs, uint32_t seed,
                        ArmPitches pitches = ArmPitches::kLoose);

// The runs of a BlitRun of `h` over `rect` (destination coordinates), with the routines of
// each of its contexts in `routines` (their rectangles unused), as the converter splits the
// run (planes and pitches aligned to four, as the check lays them out).
std::vector<ArmCheckRun> ArmRunsOf(const BlitHandle& h, const BlitRect& rect,
                                   const std::vector<ArmCheckRun>& routines);

// One context's routine (and edge routine) over `rect` (null: the whole destination).
ArmCheck ArmPrepareCheck(const BlitContext& c, const std::vector<uint32_t>& code, uint32_t seed,
                         const BlitRect* rect = nullptr,
                         const std::vector<uint32_t>& edges = {});

// "" when every band call kept r4-r11 and sp and the last one's image holds exactly the
// expected bytes; otherwise the first difference (plane, x, y and both values) or the guard
// byte that changed. `outcomes` are the check's calls' own, in order.
std::string ArmCompareCheck(const ArmCheck& check, const ArmOutcome* outcomes);

}  // namespace display
