// The per-plane body of BlitCodeGenCompile: one-to-one planar YUV into planar YUV, each
// destination plane in loops of its own (per_plane.cpp).
#pragma once

#include "display/codegen/generate.h"
#include "display/convert/context.h"

namespace display {

// Whether the per-plane routine converts the configuration: level 3, one to one, three planes
// on both sides with chroma halved or not each way, no level work.
bool PerPlaneHandles(const BlitContext& c);

// 0, -1, -2 as ArmGenerate; 1 for a configuration PerPlaneHandles refuses.
int GeneratePerPlane(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                     const ArmPassHook& hook);

}  // namespace display
