// The plane loops of the level-2 and level-3 routines: each destination plane (or component)
// converted in loops of its own, by sampled positions (quad_yuv.cpp), blends of four samples
// with centre sampling (plane_blends.cpp), and the luma of packed 4:2:2 destinations, whose
// bytes alternate within a pair (plane_packed.cpp).
#pragma once

#include <vector>

#include "display/codegen/nearest_routine.h"
#include "display/codegen/plan.h"
#include "display/codegen/planes.h"

namespace display::plane_loops {

enum : int {
  kSrc = 0,
  kX = 1,
  kXEnd = 2,
  kDst = 3,
  kDstPitch = 4,
  kY = 5,
  kRow = 6,
  kDstRow = 7,
  kPlane = 8,
  kSrcPitch = 9,
  kCol = 10,
  kSample = 11,
  kScratch = 12,
  kTable = 14,
};

// Frame: the band's rectangle (routine axes), the x and y positions of its first pixel, the
// written rows of the plane in hand, the source and destination planes and pitches, the x
// position past the band's last pixel.
constexpr int kRect = 0, kStartX = 16, kStartY = 20, kRows = 24, kSrcPlanes = 28, kSrcPitches = 40,
              kDstPlanes = 52, kDstPitches = 64, kXEndSlot = 76;
// Blending planes also keep the row loop's state: the y position of the block row, the
// written rows so far, the destination row, the vertical weight, the source plane's origin,
// and from packed RGB the two source rows.
constexpr int kPosYSlot = 80, kCountSlot = 84, kDstRowSlot = 88, kWySlot = 92, kPlaneSlot = 96,
              kRowASlot = 100, kRowBSlot = 104;
// Blends of YUV into packed RGB keep, for each of the block's two rows, its source rows:
// luma above and below, the vertical weight, U above and below, V above and below.
constexpr int kBlendRows = 108, kBlendRowWords = 7, kFrameBytes = 168;

// Where each written sample of a plane takes its value: at level 2 the block plan's chroma
// rules may give a block position the chroma fetched at another position of its block. For
// the written positions (dx, dy) of a two-by-two block, the position (x, y) read.
struct BlockSources {
  int x[2][2], y[2][2];  // [dy][dx]
  bool own;              // every written position reads its own
};

inline BlockSources SourcesOf(const BlitContext& c, const PlaneWalk& w, bool chroma) {
  BlockSources s{};
  s.own = true;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) s.x[dy][dx] = dx, s.y[dy][dx] = dy;
  if (c.level != 2 || !chroma || c.mode != Mode::kYuvToYuv || !c.src.HasChroma()) return s;
  // The position each position converts with: the last one visited up to it that fetched.
  const ArmPlan plan = PlanRoutine(c);
  for (int k = 0, from = 0; k < 4; ++k) {
    if (plan.fetch[k]) from = plan.order[k];
    const int dx = plan.order[k] & 1, dy = plan.order[k] >> 1;
    s.x[dy][dx] = from & 1;
    s.y[dy][dx] = from >> 1;
  }
  for (int dy = 0; dy < 2; dy += w.down)
    for (int dx = 0; dx < 2; dx += w.across)
      s.own = s.own && s.x[dy][dx] == dx && s.y[dy][dx] == dy;
  return s;
}

// Where a source component's samples lie: the plane, the byte of the first, the shift from
// sample index to byte (0 planes, 1 the luma of packed 4:2:2 and the U V pairs of semi-planar,
// 2 the chroma of packed 4:2:2), and whether the index's lowest bit is inverted first (packed
// kinds that hold the second pixel of a pair first).
struct SourceSamples {
  int plane, offset, shift;
  bool exchange;
  bool triple = false;  // three bytes a sample (packed 4:4:4)
};

inline SourceSamples SourceSamplesOf(const Side& s, const PlaneWalk& w, bool chroma) {
  if (s.packed422) {
    if (chroma) return {0, w.source == 1 ? s.posU : s.posV, 2, false};
    const bool exchange = s.posY1 < s.posY0;
    return {0, exchange ? s.posY1 : s.posY0, 1, exchange};
  }
  if (s.semiPlanar && chroma) return {1, w.source - 1, 1, false};
  if (s.packed444) return {0, !chroma ? s.posY0 : w.source == 1 ? s.posU : s.posV, 0, false, true};
  return {s.rgb ? 0 : w.source, 0, 0, false};
}

// Where destination component p's samples go: the plane, the byte of the first, the bytes
// from one to the next along a destination row.
struct DestSamples {
  int plane, offset, stride;
};

inline DestSamples DestSamplesOf(const Side& d, int p) {
  if (d.semiPlanar && p) return {1, p - 1, 2};
  // Packed 4:2:2: the chroma of a pair at the kind's bytes, four bytes a pair; the luma's
  // bytes alternate within a pair (PackedLuma).
  if (d.packed422) return {0, p == 1 ? d.posU : p == 2 ? d.posV : 0, 4};
  if (d.rgb) return {0, 0, d.bitsPerPixel / 8};
  if (d.packed444) return {0, p == 0 ? d.posY0 : p == 1 ? d.posU : d.posV, 3};
  return {p, 0, 1};
}

// Level 2 with centre sampling blends four samples for each written one.
inline bool Blends(const BlitContext& c) {
  return c.level == 2 && c.centre;
}

// The tables behind the code: the level table, or the colour tables of YUV into RGB.
inline bool Tables(const BlitContext& c) {
  return c.levelWork || c.mode == Mode::kYuvToRgb;
}

class QuadYuvRoutine {
 public:
  // `ahead`: the targets of forward branches, found by the measuring pass for the writing one.
  QuadYuvRoutine(const BlitContext& c, ArmGen& g, uint32_t tableAt, std::vector<uint32_t>& ahead)
      : c_(c), g_(g), b_(&g.buf), tableAt_(tableAt), ahead_(ahead) {
    f_.size = kFrameBytes;
    f_.rect = kRect;
    f_.srcPlanes = kSrcPlanes;
    f_.srcPitches = kSrcPitches;
    f_.dstPlanes = kDstPlanes;
    f_.dstPitches = kDstPitches;
  }

  // The frame, the band's first positions, each destination plane (or the packed RGB
  // pixels) in its loops, the tables behind the code.
  void Emit();

 private:
  // Where component `k` (0 Y, 1 U, 2 V) of the YUV source lies.
  SourceSamples ComponentSamples(int k) const;

  // YUV into packed RGB with centre sampling (level 2): a block a step, each of its pixels
  // the blend of the four luma samples around its position and of the four chroma samples
  // around the position the block plan gives its chroma, through the colour tables into the
  // destination's fields. The source rows of the block's two rows go to the frame first.
  void YuvRgbBlends();

  // The x position in r1 two steps on; back to `loop` while below its end (r12 worked).
  void NextBlock(uint32_t loop);

  // The y position two steps on and `rows` more written rows; back to `rowLoop` while below
  // the plane's rows (r10 and r12 worked).
  void NextBlockRow(uint32_t rowLoop, int rows);

  // The plane's written rows (the band's rows, halved where the plane is halved down them)
  // into their slot, and into `xEnd` the x position past the band's last pixel; `rows` and
  // `scratch` worked.
  void BandExtent(int rows, int xEnd, int scratch, int down);

  // At the y position `steps` steps below the block row's (clamped where the step enlarges):
  // its row in r5 and the row below in r6 where the weight asks for it (both inside the
  // picture), the vertical weight in r10 and in slot `weightSlot` (r12 worked).
  void BlendRow(int steps, int weightSlot);

  // From BlendRow's: the chroma row of the row in r5 (halved `vsub` times), and in r6 the next
  // chroma row (inside the plane) where the weight in r10 is not 0 (r12 worked).
  void ChromaRows(int vsub);

  // Word `word` of block row k's source rows.
  static int RowSlot(int k, int word) { return kBlendRows + 4 * (kBlendRowWords * k + word); }

  // Block row k's source rows into its slots, at the y position k steps below the block
  // row's: luma above and below (both inside the picture), the vertical weight, and each
  // chroma plane's row of the first and the next chroma row (inside the plane) where the
  // weight is not 0.
  void BlendRows(int k);

  // The columns and horizontal weight of block column `dx` at the x position in r1 into r5,
  // r6, r7 (both inside the picture), divided by `hsub` for a chroma plane.
  void BlendColumns(int dx, int hsub = 1);

  // rd = the blend of the component at the columns in r5, r6 (weight r7) of the rows whose
  // pointers are in slots `above` and `below`, by the vertical weight in slot `weight`.
  // r0, r2, r8, r9, r12 worked (rd may be r0).
  void BlendComponent(int rd, int above, int below, int weight);

  // rd = a + ((b - a) x wx) >> 16 of the samples at the columns in r5, r6 (weight r7) of the
  // row at r0, likewise on the row at r2, then the two blended by the vertical weight in slot
  // `weight`. r8, r9, r12 worked (rd may be r0).
  void BlendAt(int rd, int weight);

  // rd = the colour table word at byte `offset` + 4 x idx.
  void TableWordAt(int rd, int idx, int offset);

  // The packed pixel in `px` at `at` + `offset`: a halfword for 16 bits, else byte by byte
  // (`temp` worked).
  void StoreAt(int px, int at, int offset, int temp);

  // Destination component p (Y, U, V in the destination's order) in loops of its own.
  void Plane(int p);

  // kSample = the sample of index kCol in the source row at `row`, through the level table
  // when `levels`.
  void Sample(int row, bool levels);

  void StoreAlong() { ArmEmitStoreAlong(c_, kSample, kDst, kDstPitch, b_, to_.stride); }

  // kDstRow to the plane's next written row.
  void NextDstRow();

  // A branch to the target that Mark(id) records further on.
  void Ahead(int cond, int id);
  void Mark(int id);

  // The luma of a packed 4:2:2 destination: the destination pointer holds the pair of the
  // band's first pixel, and a pixel's luma byte is the first or second of its pair by the
  // parity of its destination column, which the band's first column sets at run time: two
  // forms of the loops, the right one taken. Two pixels a step, the pointer a pair further.
  void PackedLuma(bool levels);

  // Branches to Mark(0) when the run's first destination column is odd: the rectangle's first
  // routine column (row when the axes are swapped), counted back from the frame's last
  // column when mirrored.
  void FirstColumnParity();

  // Bytes from the pair of a first column of parity `odd` to the luma of that column and of
  // the next one along the destination row.
  void PairBytes(int odd, int* at) const;

  // The loops for a first destination column of parity `odd`.
  void PackedLumaLoops(int odd, int dir, bool levels);

  // reg = min(max(reg, 0), most) (kScratch worked).
  void Inside(int reg, int most);

  // rd = a + ((b - a) x w) >> 16, arithmetic; b and `temp` worked (temp not b or w).
  void Lerp(int rd, int a, int b, int w, int temp);

  // rd = the source sample at index `col` of the row at `row` (`temp` worked).
  void LoadAt(int rd, int row, int col, int temp);

  // From packed RGB, component p (Y, U, V) of the blended pixel into r11: the four pixels at
  // the columns in r5, r6 of the rows kept in their slots, each of their components at the
  // common 8-bit alignment blended by the weights (horizontal in r7), then the matrix's sum.
  void RgbBlend(int p);

  // A packed RGB pixel in `px` stored at `at`, which steps along the routine row: a halfword
  // for 16 bits, else byte by byte, low byte first (`temp` worked).
  void StorePixel(int px, int at, int temp);

  // Centre sampling (level 2): each written sample blends the four samples around its
  // position, weighted by the position's fractions, on rows and columns clamped as the
  // one-pixel rules clamp them; chroma planes use the luma position's columns and rows
  // divided by their subsampling, the second chroma row one below the first (inside the
  // plane) where the vertical weight is not 0. The row loop's state lives in the frame while
  // the block loop uses every register.
  // A packed 4:2:2 destination's luma takes the loops in two forms, by the parity of the
  // run's first column (PackedLuma).
  void Blended(int p, const PlaneWalk& w, const BlockSources& from, bool levels, bool chroma);

  // `odd`: the parity of a packed destination's first column, or -1.
  void BlendedLoops(int p, const PlaneWalk& w, const BlockSources& from, bool levels, bool chroma,
                    int odd);

  // rd = the pointer to the source row at y position kY + `rows` steps.
  void SourceRow(int rd, int rows, int sv);

  // A plane whose written samples read other positions of their two-by-two block (level 2,
  // chroma shared along the source's halved directions): a block row at a time, each of its
  // written rows walked block by block, each written position reading the sample of the
  // position the block plan gives it. kXEnd holds a second source row, the end goes to its
  // slot.
  void Blocks(const PlaneWalk& w, const BlockSources& from, bool levels);

  // Component p (Y, U, V) of the packed RGB pixel at the x position, into the sample
  // register: the pixel's word, its fields at the common 8-bit alignment, the matrix's sum.
  void RgbSample(int p);

  const BlitContext& c_;
  ArmGen& g_;
  ArmCodeBuffer* b_;
  uint32_t tableAt_;
  ArmFrame f_;
  SourceSamples from_{};  // the plane in hand's
  DestSamples to_{};
  std::vector<uint32_t>& ahead_;
};

}  // namespace display::plane_loops
