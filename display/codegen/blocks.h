// The level-2 and level-3 generator entries: the routine of a configuration's whole groups,
// and alongside it the one-pixel routine that converts its bands' ragged edges.
#pragma once

#include "display/codegen/nearest.h"

namespace display {

// How a level-2 or level-3 routine walks its band of whole groups: two-by-two blocks of
// visits, each visit one source position (`stride` 2: the twofold enlargement, a position
// written as two by two equal pixels).
struct BlockWalk {
  int order[4];             // block positions in visiting order (0 TL, 1 TR, 2 BL, 3 BR)
  bool fetch[4], store[4];  // per visit: fetch the source chroma, store the destination's
  bool centre;              // blend four samples (level 2 with centre sampling)
  bool diffusion;           // carry each channel's error along the routine row
  int stride;
  bool preload;             // PLD each source row before its blocks
};
BlockWalk DescribeWalk(const BlitContext& c);

// 0, -1, -2 as ArmGenerate; -1 also for a context of another entry's scale; 1 for a mode the
// entry has no body for.
int BlitCodeGenPairs(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory = {},
                     const ArmPassHook& hook = nullptr);
int BlitCodeGenCompile(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory = {},
                       const ArmPassHook& hook = nullptr);
int BlitCodeGenQuad(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory = {},
                    const ArmPassHook& hook = nullptr);
int BlitCodeGenQuadRgb(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory = {},
                       const ArmPassHook& hook = nullptr);
int BlitCodeGenQuadYuv(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory = {},
                       const ArmPassHook& hook = nullptr);

// A context's routines: its entry's, and for levels 2 and 3 the one-pixel routine of its
// bands' edges (ArmBandCall::routine 1). Both blocks are released with MVirtualFree.
struct ArmRoutines {
  ArmRoutine level, edges;
};
int BlitCodeGenRoutines(const BlitContext& c, ArmRoutines* out, const ArmCodeMemory& memory = {},
                        const ArmPassHook& hook = nullptr);

}  // namespace display
