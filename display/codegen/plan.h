// What the generator builds for a configuration, worked out from the context's sides, mode,
// level and scale: the entry, the body inside its loops with its group size, and the walk of
// a two-by-two block (which visits fetch the source's chroma and store the destination's).
#pragma once

#include "display/convert/context.h"

namespace display {

struct ArmPlan {
  Entry entry;
  Body body;
  int groupWidth, groupHeight;  // destination pixels along a routine row, routine rows
  bool diffusion;               // each routine row carries its quantisation error
  // Two-by-two walk: positions in visiting order (0 top-left, 1 top-right, 2 bottom-left,
  // 3 bottom-right, routine axes), and per visit whether it reads the source's chroma (or
  // uses the chroma read last) and whether it writes the destination's.
  int order[4];
  bool fetch[4], store[4];
  bool centre;   // level 2 with centre sampling blends four samples
  int stride;    // source positions a visit steps: 2 in the twofold enlargement
  bool preload;  // PLD each source row before its blocks (bandMode 4, level 3)
};

// `dstPitches` as the run passes them, or null for chroma pitches that follow the luma
// pitch (the four-by-four bodies need that relation; other pitches take the general body).
ArmPlan PlanRoutine(const BlitContext& c, const int32_t* dstPitches = nullptr);

// Whether every pixel of the frame reads its samples at truncated positions inside the source
// picture, so that the routines need no clamp of the engine's final guard (no centre sampling).
bool ArmFrameInsideSource(const BlitContext& c);

}  // namespace display
