#include "display/codegen/plan.h"

namespace display {

namespace {

bool PackedYuv(const Side& s) { return s.packed422 || s.packed444; }
bool ThreePlanes(const Side& s) { return s.planar && s.planes == 3; }

Entry ChooseEntry(const BlitContext& c) {
  if (c.level == 2) return c.oneToOne ? Entry::kCompile : Entry::kPairs;
  if (c.level != 3) return Entry::kNearest;
  if (c.oneToOne) {
    const bool compile = PackedYuv(c.src) || PackedYuv(c.dst) || c.mode == Mode::kYuvToYuv;
    return compile ? Entry::kCompile : Entry::kQuad;
  }
  if (c.mode == Mode::kYuvToRgb && c.doubling && c.dst.bitsPerPixel == 16) return Entry::kQuad;
  if (c.mode == Mode::kYuvToRgb || c.mode == Mode::kRgbToRgb) return Entry::kQuadRgb;
  return Entry::kQuadYuv;
}

// The four-by-four bodies reach a destination's chroma rows through its luma pitch, halved
// where the chroma is halved along the row.
bool ChromaPitchFollowsLuma(const Side& d, const int32_t* pitches) {
  if (!pitches) return true;
  const int32_t want = d.hsub > 1 ? pitches[0] >> 1 : pitches[0];
  return pitches[1] == want && pitches[2] == want;
}

void ChooseBody(const BlitContext& c, const int32_t* dstPitches, ArmPlan& p) {
  p.body = Body::kTwoByTwo;
  p.groupWidth = p.groupHeight = 2;
  auto fourByFour = [&](Body b) {
    p.body = b;
    p.groupWidth = p.groupHeight = 4;
  };
  const Side& s = c.src;
  const Side& d = c.dst;
  switch (p.entry) {
    case Entry::kCompile:
      if (c.level != 3 || s.semiPlanar || d.semiPlanar) return;
      if (s.packed422) {
        if (d.rgb && d.bitsPerPixel == 16) p.body = Body::kPacked422ToRgb16;
        else if (ThreePlanes(d) && ChromaPitchFollowsLuma(d, dstPitches)) fourByFour(Body::kPacked422ToPlanar);
      } else if (ThreePlanes(s) && ThreePlanes(d) && ChromaPitchFollowsLuma(d, dstPitches)) {
        fourByFour(Body::kPerPlane);
      }
      return;
    case Entry::kQuad:
      if (c.doubling) fourByFour(Body::kQuadDoubling);
      else p.body = Body::kQuadBlocks;
      return;
    case Entry::kQuadRgb: p.body = Body::kQuadRgbBlocks; return;
    case Entry::kQuadYuv: fourByFour(Body::kQuadYuvPlanes); return;
    default: return;
  }
}

// The block plan of the general two-by-two body (both levels) and of the scaled pairs.
void TwoByTwoWalk(const BlitContext& c, ArmPlan& p) {
  const Side& s = c.src;
  const Side& d = c.dst;
  // Chroma halved vertically only: visit the column first, where the pixels share it.
  const bool srcColumn = s.HasChroma() && s.vsub > 1 && s.hsub == 1;
  const bool columnOrder = c.swap || srcColumn;
  const int order[4] = {0, columnOrder ? 2 : 1, columnOrder ? 1 : 2, 3};
  for (int k = 0; k < 4; ++k) {
    p.order[k] = order[k];
    p.fetch[k] = p.store[k] = true;
  }
  if (s.grey) p.fetch[1] = p.fetch[2] = p.fetch[3] = false;
  if (d.grey) p.store[0] = p.store[1] = p.store[2] = p.store[3] = false;
  // Visits 2 and 4 follow the first visit along the first direction, 3 and 4 along the
  // second; a side halved along a direction shares one chroma sample along it.
  auto drop = [](bool* flags, bool first, bool second) {
    if (first) flags[1] = flags[3] = false;
    if (second) flags[2] = flags[3] = false;
  };
  const bool yuvSource = c.mode == Mode::kYuvToYuv || c.mode == Mode::kYuvToRgb;
  // Swapped axes over chroma halved along the source row only: the column order meets the
  // pixel pair first and third, so every visit reads its own pair's chroma.
  const bool ownPairs = c.swap && s.hsub > 1 && s.vsub == 1;
  if (yuvSource && c.noShrink && s.HasChroma() && !ownPairs) {
    const bool horizontal = s.hsub > 1, vertical = s.vsub > 1;
    drop(p.fetch, srcColumn ? vertical : horizontal, srcColumn ? horizontal : vertical);
  }
  if ((c.mode == Mode::kYuvToYuv || c.mode == Mode::kRgbToYuv) && d.HasChroma()) {
    // Destination subsampling along the routine's axes.
    const bool across = (c.swap ? d.vsub : d.hsub) > 1, down = (c.swap ? d.hsub : d.vsub) > 1;
    drop(p.store, columnOrder ? down : across, columnOrder ? across : down);
  }
  if (c.mode == Mode::kYuvToYuv)
    for (int k = 1; k < 4; ++k) p.fetch[k] = p.fetch[k] && p.store[k];
}

// The level-3 block bodies: each pixel's own chroma, except the scaled blocks into RGB, which
// take the top-left pixel's along the source's subsampled directions; a subsampled
// destination chroma sample comes from the group's top-left pixel.
void QuadWalk(const BlitContext& c, ArmPlan& p) {
  const Side& s = c.src;
  const Side& d = c.dst;
  const bool scaled = p.body == Body::kQuadRgbBlocks;
  const bool ownPairs = c.swap && s.hsub > 1 && s.vsub == 1;
  const bool shareX = scaled && !ownPairs && s.hsub > 1;
  const bool shareY = scaled && !ownPairs && s.vsub > 1;
  const bool columns = shareY && !shareX;
  const int order[4] = {0, columns ? 2 : 1, columns ? 1 : 2, 3};
  const int dh = c.swap ? d.vsub : d.hsub, dv = c.swap ? d.hsub : d.vsub;
  for (int k = 0; k < 4; ++k) {
    const int dx = order[k] & 1, dy = order[k] >> 1;
    p.order[k] = order[k];
    p.fetch[k] = !(dx && shareX) && !(dy && shareY);
    p.store[k] = dx % dh == 0 && dy % dv == 0;
  }
}

}  // namespace

// Every position of the frame's pixels lies inside the source picture, so no sample index
// needs the engine's final clamp.
bool ArmFrameInsideSource(const BlitContext& c) {
  const BlitRect f = ToRoutineAxes(c, c.frame);
  auto inside = [](int lo, int hi, int32_t origin, uint32_t step, int32_t src, int size) {
    const int64_t first = int64_t(lo - origin) * step + int64_t(src) * 65536;
    const int64_t last = int64_t(hi - 1 - origin) * step + int64_t(src) * 65536;
    return first >= 0 && (last >> 16) < size;
  };
  return inside(f.left, f.right, c.dstX, c.stepX, c.srcX, c.src.width) &&
         inside(f.top, f.bottom, c.dstY, c.stepY, c.srcY, c.src.height);
}

ArmPlan PlanRoutine(const BlitContext& c, const int32_t* dstPitches) {
  ArmPlan p{};
  p.entry = ChooseEntry(c);
  p.body = Body::kOnePixel;
  p.groupWidth = p.groupHeight = 1;
  p.stride = 1;
  if (p.entry == Entry::kNearest) return p;
  ChooseBody(c, dstPitches, p);
  if (p.body == Body::kTwoByTwo) {
    TwoByTwoWalk(c, p);
  } else {
    QuadWalk(c, p);
  }
  p.centre = c.level == 2 && c.centre;
  p.diffusion = c.level == 3 && c.mode == Mode::kYuvToRgb && c.dst.bitsPerPixel == 16;
  p.stride = p.body == Body::kQuadDoubling ? 2 : 1;
  p.preload = c.level == 3 && c.params.bandMode == 4;
  return p;
}

}  // namespace display
