// The level-2 and level-3 generator entries: the routine of a configuration's whole groups,
// and alongside it the one-pixel routine that converts its bands' ragged edges.
#pragma once

#include "display/codegen/nearest.h"
#include "display/codegen/plan.h"

namespace display {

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

// A context's routines in its one code block: its entry's, and for levels 2 and 3 the
// one-pixel routine of its bands' edges (ArmBandCall::routine 1). `block` is released with
// MVirtualFree; `level` and `edges` point into it (their own block null; `edges` empty at
// level 1).
struct ArmRoutines {
  MCodeBlock* block = nullptr;
  ArmRoutine level, edges;
};
int BlitCodeGenRoutines(const BlitContext& c, ArmRoutines* out, const ArmCodeMemory& memory = {},
                        const ArmPassHook& hook = nullptr);

// The body a context's level routine holds (its emission's name), or null where the entry
// generates none; the general two-by-two body is kBlockWalkName.
const char* ArmLevelBody(const BlitContext& c);
extern const char* const kBlockWalkName;

}  // namespace display
