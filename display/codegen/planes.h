// The routines that convert each destination plane in loops of its own: the per-plane body of
// BlitCodeGenCompile (planar or packed 4:2:2 into planar one to one, per_plane.cpp) and
// BlitCodeGenQuadYuv's scaled planes (quad_yuv.cpp), with what they share about a plane's walk.
#pragma once

#include "display/codegen/generate.h"
#include "display/convert/context.h"

namespace display {

// log2 of a subsampling factor (1, 2 or 4).
inline int ArmLog2(int v) {
  return v >= 4 ? 2 : v >= 2 ? 1 : 0;
}

// Destination plane p's walk: the source plane of the same component (0 for grey's chroma,
// which has none), the destination's subsampling along the routine row and down the routine
// rows, and the source plane's along its row and down its rows.
struct PlaneWalk {
  int source, across, down, srcAcross, srcDown;
};
inline PlaneWalk WalkOf(const BlitContext& c, int p) {
  const Side& s = c.src;
  const Side& d = c.dst;
  if (!p) return {0, 1, 1, 1, 1};
  const bool u = (p == 1) != d.crossed;
  const int q = s.grey ? 0 : u != s.crossed ? 1 : 2;
  return {q, c.swap ? d.vsub : d.hsub, c.swap ? d.hsub : d.vsub, q ? s.hsub : 1, q ? s.vsub : 1};
}

// One more written row in `row`; back to `loop` while below the count in frame slot
// `countSlot` (`scratch` worked).
inline void ArmEmitNextRow(ArmGen& g, int row, int scratch, int countSlot, uint32_t loop) {
  ArmEmitDataProcImm(kArmAdd, row, row, 1, 0, &g.buf);
  ArmEmitLoadStore(kArmLdr, scratch, kSp, countSlot, &g.buf);
  ArmEmitDataProcReg(kArmCmp, 0, row, scratch, &g.buf);
  ArmSetCondNext(kCc, &g.buf);
  ArmEmitBranchTo(loop, &g.buf);
}

// A byte sample stored at the destination pointer, which then steps along the routine row:
// `stride` bytes (back under a horizontal mirror), or with swapped axes the pitch in `pitch`.
inline void ArmEmitStoreAlong(const BlitContext& c, int sample, int dst, int pitch,
                              ArmCodeBuffer* b, int stride = 1) {
  ArmSetFlagsNext(kByte | kPostIndex, b);
  if (c.swap)
    ArmEmitLoadStoreReg(kArmStr, sample, dst, pitch, kLsl, 0, b);
  else
    ArmEmitLoadStore(kArmStr, sample, dst, c.mirrorX ? -stride : stride, b);
}

// Per-plane: level 3, one to one, three planes (or packed 4:2:2 on the source side) into three
// planes, chroma halved or not each way, no level work.
bool PerPlaneHandles(const BlitContext& c);
// Scaled planes: level 3, scaled YUV into YUV, or packed RGB into YUV at any scale, from three
// planes, semi-planar, packed 4:2:2, grey or packed RGB into three planes, semi-planar, packed
// 4:2:2 or grey (chroma halved or not each way), every frame position inside the source
// picture; level 2 the same at any scale, and with centre sampling (the frame clamped) also
// packed RGB into packed RGB.
bool QuadYuvHandles(const BlitContext& c);

// Their emissions; false for a configuration the routine's test refuses.
bool PerPlaneEmission(const BlitContext& c, ArmEmission* e);
bool QuadYuvEmission(const BlitContext& c, ArmEmission* e);

}  // namespace display
