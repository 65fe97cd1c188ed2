// BlitCodeGenQuadYuv's planes (and BlitCodeGenQuad's one-to-one RGB into YUV): level 3 into
// planar YUV or grey, each destination plane converted in loops of its own. A written row
// reads the source row at its truncated y position and each written sample the sample at its
// truncated x position (shifted one place further for a plane halved that way), through the
// level table where the configuration has one, or the RGB pixel there turned into the plane's
// component by the matrix's sums; a subsampled destination plane takes one sample for each
// group of routine pixels it covers, from the group's first pixel in routine axes. Level 2
// without centre sampling (BlitCodeGenPairs, and BlitCodeGenCompile's general body) samples
// the same way, except that its block plan may give a written chroma sample the chroma of
// another position of its two-by-two block: such planes are walked block by block. Level 2
// with centre sampling blends the four samples around each written one (from packed RGB each
// component, also into packed RGB).
#include <algorithm>
#include <memory>
#include <vector>

#include "display/codegen/nearest_routine.h"
#include "display/codegen/plan.h"
#include "display/codegen/planes.h"

namespace display {

namespace {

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

BlockSources SourcesOf(const BlitContext& c, const PlaneWalk& w, bool chroma) {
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
    for (int dx = 0; dx < 2; dx += w.across) s.own = s.own && s.x[dy][dx] == dx && s.y[dy][dx] == dy;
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

SourceSamples SourceSamplesOf(const Side& s, const PlaneWalk& w, bool chroma) {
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

DestSamples DestSamplesOf(const Side& d, int p) {
  if (d.semiPlanar && p) return {1, p - 1, 2};
  // Packed 4:2:2: the chroma of a pair at the kind's bytes, four bytes a pair; the luma's
  // bytes alternate within a pair (PackedLuma).
  if (d.packed422) return {0, p == 1 ? d.posU : p == 2 ? d.posV : 0, 4};
  if (d.rgb) return {0, 0, d.bitsPerPixel / 8};
  if (d.packed444) return {0, p == 0 ? d.posY0 : p == 1 ? d.posU : d.posV, 3};
  return {p, 0, 1};
}

// Level 2 with centre sampling blends four samples for each written one.
bool Blends(const BlitContext& c) { return c.level == 2 && c.centre; }

// The tables behind the code: the level table, or the colour tables of YUV into RGB.
bool Tables(const BlitContext& c) { return c.levelWork || c.mode == Mode::kYuvToRgb; }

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

  void Emit() {
    ArmEmitFrameEntry(f_, b_);
    ArmEmitLoadSides(f_, c_.dst.planes > 1 ? 3 : 1, c_.src.planes > 1 ? 3 : 1, b_);
    // Positions of the band's first pixel: (start - origin) x step + source origin.
    const int32_t origins[2] = {c_.dstX, c_.dstY}, sources[2] = {c_.srcX, c_.srcY};
    const uint32_t steps[2] = {c_.stepX, c_.stepY};
    for (int axis = 0; axis < 2; ++axis) {
      // Centre sampling moves every position by half a step less half a source pixel.
      const int32_t centre = Blends(c_) ? int32_t(steps[axis] - (steps[axis] >> 1)) - 32768 : 0;
      ArmEmitLoadStore(kArmLdr, kCol, kSp, kRect + 4 * axis, b_);
      ArmEmitAddConst(kCol, kCol, -origins[axis], b_);
      ArmEmitMulConst(kCol, kCol, kScratch, int32_t(steps[axis]), b_);
      ArmEmitAddConst(kCol, kCol, int32_t(uint32_t(sources[axis]) << 16) + centre, b_);
      ArmEmitLoadStore(kArmStr, kCol, kSp, axis ? kStartY : kStartX, b_);
    }
    if (Tables(c_)) g_.AddressOf(kTable, tableAt_, 16);
    if (c_.dst.rgb && c_.mode == Mode::kYuvToRgb) {
      YuvRgbBlends();
      ArmEmitFrameExit(f_, b_);
      g_.labels.push_back(b_->count);
      ArmEmitData(c_.code->base, c_.code->size, b_);
      return;
    }
    for (int p = 0; p < (c_.dst.grey || c_.dst.rgb ? 1 : 3); ++p) Plane(p);
    ArmEmitFrameExit(f_, b_);
    g_.labels.push_back(b_->count);
    if (c_.levelWork) ArmEmitData(c_.code->base, c_.code->size, b_);
  }

 private:
  // Where component `k` (0 Y, 1 U, 2 V) of the YUV source lies.
  SourceSamples ComponentSamples(int k) const {
    const Side& s = c_.src;
    PlaneWalk w{0, 1, 1, 1, 1};
    if (k) w.source = (k == 1) != s.crossed ? 1 : 2;
    return SourceSamplesOf(s, w, k > 0);
  }

  // YUV into packed RGB with centre sampling (level 2): a block a step, each of its pixels
  // the blend of the four luma samples around its position and of the four chroma samples
  // around the position the block plan gives its chroma, through the colour tables into the
  // destination's fields. The source rows of the block's two rows go to the frame first.
  void YuvRgbBlends() {
    enum : int { x = 1, dst = 3, pitch = 4, col = 5, colB = 6, wx = 7, sa = 8, yv = 10, uv = 11,
                 s = 12 };
    const Side& src = c_.src;
    const Side& d = c_.dst;
    const int bytes = d.bitsPerPixel / 8;
    // Shared chroma per block position: the engine's block plan (YUV to RGB fetch flags).
    int rx[2][2], ry[2][2];
    {
      const ArmPlan plan = PlanRoutine(c_);
      for (int k = 0, at = 0; k < 4; ++k) {
        if (plan.fetch[k]) at = plan.order[k];
        const int dx = plan.order[k] & 1, dy = plan.order[k] >> 1;
        rx[dy][dx] = at & 1;
        ry[dy][dx] = at >> 1;
      }
    }
    ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstPlanes, b_);
    ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
    ArmEmitLoadStore(kArmLdr, kY, kSp, kStartY, b_);
    ArmEmitLoadStore(kArmStr, kY, kSp, kPosYSlot, b_);
    BandExtent(col, colB, s, 1);
    ArmEmitLoadStore(kArmStr, colB, kSp, kXEndSlot, b_);
    ArmEmitDataProcImm(kArmMov, s, 0, 0, 0, b_);
    ArmEmitLoadStore(kArmStr, s, kSp, kCountSlot, b_);
    ArmEmitLoadStore(kArmLdr, pitch, kSp, kDstPitches, b_);

    const uint32_t rowLoop = g_.Label();
    for (int k = 0; k < 2; ++k) BlendRows(k);
    ArmEmitLoadStore(kArmLdr, x, kSp, kStartX, b_);
    ArmEmitLoadStore(kArmLdr, dst, kSp, kDstRowSlot, b_);
    const uint32_t loop = g_.BodyLabel();
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        // Luma at the pixel's own position, chroma at its block position's.
        BlendColumns(dx);
        from_ = ComponentSamples(0);
        BlendComponent(yv, RowSlot(dy, 0), RowSlot(dy, 1), RowSlot(dy, 2));
        if (src.grey) {
          ArmEmitDataProcImm(kArmMov, uv, 0, 128, 0, b_);
          ArmEmitDataProcImm(kArmMov, 0, 0, 128, 0, b_);
        } else {
          BlendColumns(rx[dy][dx], src.hsub);
          const int k = ry[dy][dx];
          from_ = ComponentSamples(1);
          BlendComponent(uv, RowSlot(k, 3), RowSlot(k, 4), RowSlot(k, 2));
          from_ = ComponentSamples(2);
          BlendComponent(0, RowSlot(k, 5), RowSlot(k, 6), RowSlot(k, 2));
        }
        // Red = Y + V words, green = Y + (U + V) << 16, blue = Y + U, each through the clamp
        // table into its field.
        TableWordAt(yv, yv, c_.yTable);
        TableWordAt(uv, uv, c_.uTable);
        TableWordAt(0, 0, c_.vTable);
        ArmEmitDataProcReg(kArmAdd, 2, yv, 0, b_);
        ArmEmitDataProcReg(kArmAdd, col, uv, 0, b_);
        ArmEmitDataProc(kArmAdd, col, yv, col, kLsl, 16, b_);
        ArmEmitDataProcReg(kArmAdd, colB, yv, uv, b_);
        const int sums[3] = {2, col, colB};
        for (int c = 0; c < 3; ++c) {
          ArmSetFlagsNext(kByte, b_);
          ArmEmitLoadStoreReg(kArmLdr, sums[c], kTable, sums[c], kLsr, c_.chanShift[c], b_);
          const int drop = (8 - d.bits[c]) - (c_.chanShift[c] - 20);
          ArmEmitAndConst(sums[c], sums[c],
                          (0xFFu << (8 - d.bits[c]) & 0xFF) >> (8 - d.bits[c] - drop), b_);
          nearest::ShiftInto(c ? kArmOrr : kArmMov, wx, c ? wx : 0, sums[c], d.low[c] - drop, b_);
        }
        // Pixel (dx, dy) of the block: along the routine row dx, across it dy.
        const int along = c_.swap ? 0 : (c_.mirrorX ? -bytes : bytes);
        const int across = c_.swap ? (c_.mirrorX ? -bytes : bytes) : 0;
        int at = dst;
        if ((c_.swap ? dx : dy) != 0) {
          ArmEmitDataProcReg(kArmAdd, s, dst, pitch, b_);
          at = s;
        }
        StoreAt(wx, at, dx * along + dy * across, sa);
      }
    }
    // The next block: two pixels along the routine row.
    if (c_.swap) {
      ArmEmitDataProc(kArmAdd, dst, dst, pitch, kLsl, 1, b_);
    } else {
      ArmEmitAddConst(dst, dst, c_.mirrorX ? -2 * bytes : 2 * bytes, b_);
    }
    NextBlock(loop);
    // The next block row: two routine rows further.
    ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstRowSlot, b_);
    if (c_.swap) {
      ArmEmitAddConst(kDstRow, kDstRow, c_.mirrorX ? -2 * bytes : 2 * bytes, b_);
    } else {
      ArmEmitDataProc(kArmAdd, kDstRow, kDstRow, pitch, kLsl, 1, b_);
    }
    ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
    NextBlockRow(rowLoop, 2);
  }

  // The x position in r1 two steps on; back to `loop` while below its end (r12 worked).
  void NextBlock(uint32_t loop) {
    ArmEmitAddConst(1, 1, int32_t(c_.stepX * 2u), b_);
    ArmEmitLoadStore(kArmLdr, 12, kSp, kXEndSlot, b_);
    ArmEmitDataProcReg(kArmCmp, 0, 1, 12, b_);
    ArmSetCondNext(kLt, b_);
    ArmEmitBranchTo(loop, b_);
  }

  // The y position two steps on and `rows` more written rows; back to `rowLoop` while below
  // the plane's rows (r10 and r12 worked).
  void NextBlockRow(uint32_t rowLoop, int rows) {
    ArmEmitLoadStore(kArmLdr, 12, kSp, kPosYSlot, b_);
    ArmEmitAddConst(12, 12, int32_t(c_.stepY * 2u), b_);
    ArmEmitLoadStore(kArmStr, 12, kSp, kPosYSlot, b_);
    ArmEmitLoadStore(kArmLdr, 10, kSp, kCountSlot, b_);
    ArmEmitDataProcImm(kArmAdd, 10, 10, uint32_t(rows), 0, b_);
    ArmEmitLoadStore(kArmStr, 10, kSp, kCountSlot, b_);
    ArmEmitLoadStore(kArmLdr, 12, kSp, kRows, b_);
    ArmEmitDataProcReg(kArmCmp, 0, 10, 12, b_);
    ArmSetCondNext(kCc, b_);
    ArmEmitBranchTo(rowLoop, b_);
  }

  // The plane's written rows (the band's rows, halved where the plane is halved down them)
  // into their slot, and into `xEnd` the x position past the band's last pixel; `rows` and
  // `scratch` worked.
  void BandExtent(int rows, int xEnd, int scratch, int down) {
    ArmEmitLoadStore(kArmLdr, rows, kSp, kRect + 12, b_);
    ArmEmitLoadStore(kArmLdr, scratch, kSp, kRect + 4, b_);
    ArmEmitDataProcReg(kArmSub, rows, rows, scratch, b_);
    if (down > 1) ArmEmitDataProc(kArmMov, rows, 0, rows, kLsr, ArmLog2(down), b_);
    ArmEmitLoadStore(kArmStr, rows, kSp, kRows, b_);
    ArmEmitLoadStore(kArmLdr, xEnd, kSp, kRect + 8, b_);
    ArmEmitLoadStore(kArmLdr, scratch, kSp, kRect, b_);
    ArmEmitDataProcReg(kArmSub, xEnd, xEnd, scratch, b_);
    ArmEmitMulConst(xEnd, xEnd, scratch, int32_t(c_.stepX), b_);
    ArmEmitLoadStore(kArmLdr, scratch, kSp, kStartX, b_);
    ArmEmitDataProcReg(kArmAdd, xEnd, xEnd, scratch, b_);
  }

  // At the y position `steps` steps below the block row's (clamped where the step enlarges):
  // its row in r5 and the row below in r6 where the weight asks for it (both inside the
  // picture), the vertical weight in r10 and in slot `weightSlot` (r12 worked).
  void BlendRow(int steps, int weightSlot) {
    enum : int { row = 5, below = 6, t = 10, s = 12 };
    ArmEmitLoadStore(kArmLdr, s, kSp, kPosYSlot, b_);
    ArmEmitAddConst(s, s, int32_t(c_.stepY * uint32_t(steps)), b_);
    nearest::ArmEmitClampRow(c_, s, t, b_);
    ArmEmitDataProc(kArmMov, row, 0, s, kAsr, 16, b_);
    ArmEmitDataProc(kArmSub, t, s, row, kLsl, 16, b_);
    ArmEmitLoadStore(kArmStr, t, kSp, weightSlot, b_);
    ArmEmitDataProcImm(kArmCmp, 0, t, 0, 0, b_);
    ArmSetCondNext(kNe, b_);
    ArmEmitDataProcImm(kArmAdd, below, row, 1, 0, b_);
    ArmSetCondNext(kEq, b_);
    ArmEmitDataProcReg(kArmMov, below, 0, row, b_);
    Inside(row, c_.src.height - 1);
    Inside(below, c_.src.height - 1);
  }

  // From BlendRow's: the chroma row of the row in r5 (halved `vsub` times), and in r6 the next
  // chroma row (inside the plane) where the weight in r10 is not 0 (r12 worked).
  void ChromaRows(int vsub) {
    enum : int { row = 5, below = 6, t = 10, s = 12 };
    if (vsub > 1) ArmEmitDataProc(kArmMov, row, 0, row, kAsr, ArmLog2(vsub), b_);
    ArmEmitDataProcReg(kArmMov, below, 0, row, b_);
    ArmEmitLoadConst(s, uint32_t(c_.src.ChromaHeight() - 1), b_);
    ArmEmitDataProcImm(kArmCmp, 0, t, 0, 0, b_);
    ArmSetCondNext(kNe, b_);
    ArmEmitDataProcReg(kArmCmp, 0, below, s, b_);
    ArmSetCondNext(kLt, b_);
    ArmEmitDataProcImm(kArmAdd, below, below, 1, 0, b_);
  }

  // Word `word` of block row k's source rows.
  static int RowSlot(int k, int word) { return kBlendRows + 4 * (kBlendRowWords * k + word); }

  // Block row k's source rows into its slots, at the y position k steps below the block
  // row's: luma above and below (both inside the picture), the vertical weight, and each
  // chroma plane's row of the first and the next chroma row (inside the plane) where the
  // weight is not 0.
  void BlendRows(int k) {
    enum : int { row = 5, below = 6, t = 10, s = 12, p = 0 };
    const Side& src = c_.src;
    BlendRow(k, RowSlot(k, 2));
    auto pointers = [&](const SourceSamples& at, int a, int b, int slotA, int slotB) {
      ArmEmitLoadStore(kArmLdr, p, kSp, kSrcPlanes + 4 * at.plane, b_);
      if (at.offset) ArmEmitAddConst(p, p, at.offset, b_);
      ArmEmitLoadStore(kArmLdr, 2, kSp, kSrcPitches + 4 * at.plane, b_);
      ArmEmitMultiply(kArmMla, 8, a, 2, p, b_);
      ArmEmitLoadStore(kArmStr, 8, kSp, slotA, b_);
      ArmEmitMultiply(kArmMla, 8, b, 2, p, b_);
      ArmEmitLoadStore(kArmStr, 8, kSp, slotB, b_);
    };
    pointers(ComponentSamples(0), row, below, RowSlot(k, 0), RowSlot(k, 1));
    if (src.grey) return;
    ChromaRows(src.vsub);
    pointers(ComponentSamples(1), row, below, RowSlot(k, 3), RowSlot(k, 4));
    pointers(ComponentSamples(2), row, below, RowSlot(k, 5), RowSlot(k, 6));
  }

  // The columns and horizontal weight of block column `dx` at the x position in r1 into r5,
  // r6, r7 (both inside the picture), divided by `hsub` for a chroma plane.
  void BlendColumns(int dx, int hsub = 1) {
    enum : int { x = 1, col = 5, colB = 6, wx = 7, s = 12 };
    const Side& src = c_.src;
    ArmEmitAddConst(s, x, int32_t(c_.stepX * uint32_t(dx)), b_);
    ArmEmitDataProc(kArmMov, col, 0, s, kAsr, 16, b_);
    ArmEmitDataProc(kArmSub, wx, s, col, kLsl, 16, b_);
    nearest::ArmEmitSecondColumn(c_, col, colB, wx, s, b_);
    Inside(col, src.width - 1);
    Inside(colB, src.width - 1);
    if (hsub > 1) {
      ArmEmitDataProc(kArmMov, col, 0, col, kAsr, ArmLog2(hsub), b_);
      ArmEmitDataProc(kArmMov, colB, 0, colB, kAsr, ArmLog2(hsub), b_);
    }
  }

  // rd = the blend of the component at the columns in r5, r6 (weight r7) of the rows whose
  // pointers are in slots `above` and `below`, by the vertical weight in slot `weight`.
  // r0, r2, r8, r9, r12 worked (rd may be r0).
  void BlendComponent(int rd, int above, int below, int weight) {
    ArmEmitLoadStore(kArmLdr, 0, kSp, above, b_);
    ArmEmitLoadStore(kArmLdr, 2, kSp, below, b_);
    BlendAt(rd, weight);
  }

  // rd = a + ((b - a) x wx) >> 16 of the samples at the columns in r5, r6 (weight r7) of the
  // row at r0, likewise on the row at r2, then the two blended by the vertical weight in slot
  // `weight`. r8, r9, r12 worked (rd may be r0).
  void BlendAt(int rd, int weight) {
    enum : int { rA = 0, rB = 2, col = 5, colB = 6, wx = 7, sa = 8, sb = 9, s = 12 };
    LoadAt(sa, rA, col, s);
    LoadAt(sb, rA, colB, s);
    Lerp(rd, sa, sb, wx, s);
    LoadAt(sa, rB, col, s);
    LoadAt(sb, rB, colB, s);
    Lerp(sa, sa, sb, wx, s);
    ArmEmitLoadStore(kArmLdr, s, kSp, weight, b_);
    Lerp(rd, rd, sa, s, sb);
  }

  // rd = the colour table word at byte `offset` + 4 x idx.
  void TableWordAt(int rd, int idx, int offset) {
    ArmEmitDataProc(kArmAdd, rd, kTable, idx, kLsl, 2, b_);
    if (offset & ~0xFFF) ArmEmitAddConst(rd, rd, offset & ~0xFFF, b_);
    ArmEmitLoadStore(kArmLdr, rd, rd, offset & 0xFFF, b_);
  }

  // The packed pixel in `px` at `at` + `offset`: a halfword for 16 bits, else byte by byte
  // (`temp` worked).
  void StoreAt(int px, int at, int offset, int temp) {
    const int bytes = c_.dst.bitsPerPixel / 8;
    if (bytes == 2) {
      ArmSetFlagsNext(kHalf, b_);
      ArmEmitLoadStore(kArmStr, px, at, offset, b_);
      return;
    }
    for (int k = 0; k < bytes; ++k) {
      if (k) ArmEmitDataProc(kArmMov, temp, 0, px, kLsr, 8 * k, b_);
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStore(kArmStr, k ? temp : px, at, offset + k, b_);
    }
  }

  void Plane(int p) {
    const Side& s = c_.src;
    const Side& d = c_.dst;
    const bool chroma = p > 0;
    const PlaneWalk w = WalkOf(c_, p);
    const int dh = w.across, dv = w.down;
    // Packed RGB holds every component in its one plane.
    const int sh = s.rgb ? 1 : w.srcAcross, sv = s.rgb ? 1 : w.srcDown;
    const bool levels = c_.levelWork && (!chroma || (s.planes == 3 && d.planes == 3));
    const bool constant = chroma && s.grey;
    from_ = SourceSamplesOf(s, w, chroma);
    to_ = DestSamplesOf(d, p);

    ArmEmitLoadStore(kArmLdr, kPlane, kSp, kSrcPlanes + 4 * from_.plane, b_);
    if (from_.offset) ArmEmitAddConst(kPlane, kPlane, from_.offset, b_);
    ArmEmitLoadStore(kArmLdr, kSrcPitch, kSp, kSrcPitches + 4 * from_.plane, b_);
    ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstPlanes + 4 * to_.plane, b_);
    if (to_.offset) ArmEmitAddConst(kDstRow, kDstRow, to_.offset, b_);
    ArmEmitLoadStore(kArmLdr, kDstPitch, kSp, kDstPitches + 4 * to_.plane, b_);
    BandExtent(kRow, kXEnd, kScratch, dv);
    ArmEmitLoadStore(kArmLdr, kY, kSp, kStartY, b_);
    ArmEmitDataProcImm(kArmMov, kRow, 0, 0, 0, b_);
    // Grey has mid-grey chroma, which no level table changes.
    if (constant) ArmEmitDataProcImm(kArmMov, kSample, 0, 128, 0, b_);
    // The chroma planes read the table's second half.
    if (levels && p == 1) ArmEmitAddConst(kTable, kTable, 256, b_);

    const BlockSources from = SourcesOf(c_, w, chroma);
    if (d.packed422 && !chroma && !Blends(c_)) {
      PackedLuma(levels);
      return;
    }
    if (Blends(c_) && !constant) {
      Blended(p, w, from, levels, chroma);
      return;
    }
    if (!from.own) {
      Blocks(w, from, levels);
      return;
    }

    const uint32_t rowLoop = g_.Label();
    // The source row at the truncated y position (the RGB pixel's fields reuse the plane's
    // register).
    if (s.rgb) ArmEmitLoadStore(kArmLdr, kPlane, kSp, kSrcPlanes, b_);
    ArmEmitDataProc(kArmMov, kCol, 0, kY, kAsr, 16 + ArmLog2(sv), b_);
    ArmEmitMultiply(kArmMla, kSrc, kCol, kSrcPitch, kPlane, b_);
    ArmEmitLoadStore(kArmLdr, kX, kSp, kStartX, b_);
    ArmEmitDataProcReg(kArmMov, kDst, 0, kDstRow, b_);
    const uint32_t loop = g_.BodyLabel();
    if (s.rgb) {
      RgbSample(p);
    } else if (!constant) {
      ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16 + ArmLog2(sh), b_);
      Sample(kSrc, levels);
    }
    StoreAlong();
    ArmEmitAddConst(kX, kX, int32_t(c_.stepX * uint32_t(dh)), b_);
    ArmEmitDataProcReg(kArmCmp, 0, kX, kXEnd, b_);
    ArmSetCondNext(kLt, b_);
    ArmEmitBranchTo(loop, b_);

    ArmEmitAddConst(kY, kY, int32_t(c_.stepY * uint32_t(dv)), b_);
    NextDstRow();
    ArmEmitNextRow(g_, kRow, kScratch, kRows, rowLoop);
  }

  // kSample = the sample of index kCol in the source row at `row`, through the level table
  // when `levels`.
  void Sample(int row, bool levels) {
    if (from_.exchange) ArmEmitDataProcImm(kArmEor, kCol, kCol, 1, 0, b_);
    if (from_.triple) ArmEmitDataProc(kArmAdd, kCol, kCol, kCol, kLsl, 1, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, kSample, row, kCol, kLsl, from_.shift, b_);
    if (levels) {
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStoreReg(kArmLdr, kSample, kTable, kSample, kLsl, 0, b_);
    }
  }

  void StoreAlong() { ArmEmitStoreAlong(c_, kSample, kDst, kDstPitch, b_, to_.stride); }

  // kDstRow to the plane's next written row.
  void NextDstRow() {
    if (!c_.swap) {
      ArmEmitDataProcReg(kArmAdd, kDstRow, kDstRow, kDstPitch, b_);
    } else {
      ArmEmitAddConst(kDstRow, kDstRow, c_.mirrorX ? -to_.stride : to_.stride, b_);
    }
  }

  // A branch to the target that Mark(id) records further on.
  void Ahead(int cond, int id) {
    if (ahead_.size() <= size_t(id)) ahead_.resize(size_t(id) + 1, 0);
    ArmSetCondNext(cond, b_);
    ArmEmitBranchTo(g_.pass ? ahead_[size_t(id)] : b_->count, b_);
  }
  void Mark(int id) {
    if (ahead_.size() <= size_t(id)) ahead_.resize(size_t(id) + 1, 0);
    if (g_.pass == 0) ahead_[size_t(id)] = b_->count;
    g_.labels.push_back(b_->count);
  }

  // The luma of a packed 4:2:2 destination: the destination pointer holds the pair of the
  // band's first pixel, and a pixel's luma byte is the first or second of its pair by the
  // parity of its destination column, which the band's first column sets at run time: two
  // forms of the loops, the right one taken. Two pixels a step, the pointer a pair further.
  void PackedLuma(bool levels) {
    const int dir = c_.mirrorX ? -1 : 1;
    FirstColumnParity();
    PackedLumaLoops(0, dir, levels);
    Ahead(kAl, 1);
    Mark(0);
    PackedLumaLoops(1, dir, levels);
    Mark(1);
  }

  // Branches to Mark(0) when the run's first destination column is odd: the rectangle's first
  // routine column (row when the axes are swapped), counted back from the frame's last
  // column when mirrored.
  void FirstColumnParity() {
    const BlitRect& f = c_.frame;
    const bool flip = c_.mirrorX && ((f.left + f.right - 1) & 1);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, kRect + (c_.swap ? 4 : 0), b_);
    ArmEmitDataProcImm(kArmTst, 0, kScratch, 1, 0, b_);
    Ahead(flip ? kEq : kNe, 0);
  }

  // Bytes from the pair of a first column of parity `odd` to the luma of that column and of
  // the next one along the destination row.
  void PairBytes(int odd, int* at) const {
    const Side& d = c_.dst;
    const int dir = c_.mirrorX ? -1 : 1;
    for (int k = 0; k < 2; ++k) {
      const int X = odd + dir * k;
      at[k] = 4 * ((X >> 1) - (odd >> 1)) + ((X & 1) ? d.posY1 : d.posY0);
    }
  }

  // The loops for a first destination column of parity `odd`.
  void PackedLumaLoops(int odd, int dir, bool levels) {
    int at[2];
    PairBytes(odd, at);
    const uint32_t rowLoop = g_.Label();
    for (int k = 0; k < (c_.swap ? 2 : 1); ++k) {
      // The source row; with swapped axes each of the two routine rows of a step (two
      // destination columns) has its own, and its own byte of the pair.
      if (c_.src.rgb) ArmEmitLoadStore(kArmLdr, kPlane, kSp, kSrcPlanes, b_);
      ArmEmitAddConst(kCol, kY, int32_t(c_.stepY * uint32_t(k)), b_);
      ArmEmitDataProc(kArmMov, kCol, 0, kCol, kAsr, 16, b_);
      ArmEmitMultiply(kArmMla, kSrc, kCol, kSrcPitch, kPlane, b_);
      ArmEmitLoadStore(kArmLdr, kX, kSp, kStartX, b_);
      ArmEmitAddConst(kDst, kDstRow, c_.swap ? at[k] : 0, b_);
      const uint32_t loop = g_.BodyLabel();
      for (int j = 0; j < (c_.swap ? 1 : 2); ++j) {
        if (c_.src.rgb) {
          RgbSample(0);
        } else {
          ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16, b_);
          Sample(kSrc, levels);
        }
        ArmEmitAddConst(kX, kX, int32_t(c_.stepX), b_);
        if (c_.swap) {
          ArmSetFlagsNext(kByte | kPostIndex, b_);
          ArmEmitLoadStoreReg(kArmStr, kSample, kDst, kDstPitch, kLsl, 0, b_);
        } else {
          ArmSetFlagsNext(kByte, b_);
          ArmEmitLoadStore(kArmStr, kSample, kDst, at[j], b_);
        }
      }
      if (!c_.swap) ArmEmitAddConst(kDst, kDst, 4 * dir, b_);
      ArmEmitDataProcReg(kArmCmp, 0, kX, kXEnd, b_);
      ArmSetCondNext(kLt, b_);
      ArmEmitBranchTo(loop, b_);
    }
    if (c_.swap) {
      // Two destination columns further: a pair.
      ArmEmitAddConst(kDstRow, kDstRow, 4 * dir, b_);
      ArmEmitAddConst(kY, kY, int32_t(c_.stepY * 2u), b_);
      ArmEmitDataProcImm(kArmAdd, kRow, kRow, 1, 0, b_);
    } else {
      ArmEmitDataProcReg(kArmAdd, kDstRow, kDstRow, kDstPitch, b_);
      ArmEmitAddConst(kY, kY, int32_t(c_.stepY), b_);
    }
    ArmEmitNextRow(g_, kRow, kScratch, kRows, rowLoop);
  }

  // reg = min(max(reg, 0), most) (kScratch worked).
  void Inside(int reg, int most) {
    ArmEmitDataProcImm(kArmCmp, 0, reg, 0, 0, b_);
    ArmSetCondNext(kLt, b_);
    ArmEmitDataProcImm(kArmMov, reg, 0, 0, 0, b_);
    ArmEmitLoadConst(kScratch, uint32_t(most), b_);
    ArmEmitDataProcReg(kArmCmp, 0, reg, kScratch, b_);
    ArmSetCondNext(kGt, b_);
    ArmEmitDataProcReg(kArmMov, reg, 0, kScratch, b_);
  }

  // rd = a + ((b - a) x w) >> 16, arithmetic; b and `temp` worked (temp not b or w).
  void Lerp(int rd, int a, int b, int w, int temp) {
    ArmEmitDataProcReg(kArmSub, b, b, a, b_);
    ArmEmitMultiply(kArmMul, temp, b, w, 0, b_);
    ArmEmitDataProc(kArmAdd, rd, a, temp, kAsr, 16, b_);
  }

  // rd = the source sample at index `col` of the row at `row` (`temp` worked).
  void LoadAt(int rd, int row, int col, int temp) {
    if (from_.exchange) {
      ArmEmitDataProcImm(kArmEor, temp, col, 1, 0, b_);
      col = temp;
    } else if (from_.triple) {
      ArmEmitDataProc(kArmAdd, temp, col, col, kLsl, 1, b_);
      col = temp;
    }
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, rd, row, col, kLsl, from_.shift, b_);
  }

  // Centre sampling (level 2): each written sample blends the four samples around its
  // position, weighted by the position's fractions, on rows and columns clamped as the
  // one-pixel rules clamp them; chroma planes use the luma position's columns and rows
  // divided by their subsampling, the second chroma row one below the first (inside the
  // plane) where the vertical weight is not 0. The row loop's state lives in the frame while
  // the block loop uses every register.
  // From packed RGB, component p (Y, U, V) of the blended pixel into r11: the four pixels at
  // the columns in r5, r6 of the rows kept in their slots, each of their components at the
  // common 8-bit alignment blended by the weights (horizontal in r7), then the matrix's sum.
  void RgbBlend(int p) {
    enum : int { rA = 0, rB = 2, col = 5, colB = 6, wx = 7, a = 8, b = 9, c = 10, d = 11, s = 12,
                 third = 14 };
    const Side& src = c_.src;
    const int bytes = src.bitsPerPixel / 8;
    ArmEmitLoadStore(kArmLdr, rA, kSp, kRowASlot, b_);
    ArmEmitLoadStore(kArmLdr, rB, kSp, kRowBSlot, b_);
    nearest::ArmEmitRgbPixelAt(a, rA, col, s, third, bytes, b_);
    nearest::ArmEmitRgbPixelAt(b, rA, colB, s, third, bytes, b_);
    nearest::ArmEmitRgbPixelAt(c, rB, col, s, third, bytes, b_);
    nearest::ArmEmitRgbPixelAt(d, rB, colB, s, third, bytes, b_);
    const int results[3] = {rA, rB, third};
    auto field = [&](int rd, int word, int k) {
      ArmEmitAndConst(rd, word, src.mask[k], b_);
      nearest::ShiftInto(kArmMov, rd, 0, rd, (8 - src.bits[k]) - src.low[k], b_);
    };
    for (int k = 0; k < 3; ++k) {
      const int r = results[k];
      field(col, a, k);
      field(colB, b, k);
      Lerp(r, col, colB, wx, s);
      field(col, c, k);
      field(colB, d, k);
      Lerp(col, col, colB, wx, s);
      ArmEmitLoadStore(kArmLdr, s, kSp, kWySlot, b_);
      Lerp(r, r, col, s, colB);
    }
    const Side& dst = c_.dst;
    if (dst.rgb) {
      // Each component's top bits into its field.
      for (int k = 0; k < 3; ++k) {
        ArmEmitAndConst(results[k], results[k], (0xFFu << (8 - dst.bits[k])) & 0xFF, b_);
        nearest::ShiftInto(k ? kArmOrr : kArmMov, d, k ? d : 0, results[k],
                           dst.low[k] - (8 - dst.bits[k]), b_);
      }
      return;
    }
    // The destination's planes hold Y, then U and V in their order.
    const int component = p == 0 ? 0 : (p == 1) != dst.crossed ? 1 : 2;
    nearest::ArmEmitYuvSum(dst.matrix, component, d, rA, rB, third, s, b_);
  }

  // A packed RGB pixel in `px` stored at `at`, which steps along the routine row: a halfword
  // for 16 bits, else byte by byte, low byte first (`temp` worked).
  void StorePixel(int px, int at, int temp) {
    const int bytes = c_.dst.bitsPerPixel / 8;
    for (int k = 0; k + 1 < bytes && bytes != 2; ++k) {
      ArmEmitDataProc(kArmMov, temp, 0, px, kLsr, 8 * (k + 1), b_);
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStore(kArmStr, temp, at, k + 1, b_);
    }
    ArmSetFlagsNext((bytes == 2 ? kHalf : kByte) | kPostIndex, b_);
    if (c_.swap)
      ArmEmitLoadStoreReg(kArmStr, px, at, kDstPitch, kLsl, 0, b_);
    else
      ArmEmitLoadStore(kArmStr, px, at, c_.mirrorX ? -bytes : bytes, b_);
  }

  // A packed 4:2:2 destination's luma takes the loops in two forms, by the parity of the
  // run's first column (PackedLuma).
  void Blended(int p, const PlaneWalk& w, const BlockSources& from, bool levels, bool chroma) {
    ArmEmitLoadStore(kArmStr, kXEnd, kSp, kXEndSlot, b_);
    ArmEmitLoadStore(kArmStr, kY, kSp, kPosYSlot, b_);
    ArmEmitLoadStore(kArmStr, kRow, kSp, kCountSlot, b_);
    ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
    ArmEmitLoadStore(kArmStr, kPlane, kSp, kPlaneSlot, b_);
    if (!c_.dst.packed422 || chroma) {
      BlendedLoops(p, w, from, levels, chroma, -1);
      return;
    }
    FirstColumnParity();
    BlendedLoops(p, w, from, levels, chroma, 0);
    Ahead(kAl, 1);
    Mark(0);
    BlendedLoops(p, w, from, levels, chroma, 1);
    Mark(1);
  }

  // `odd`: the parity of a packed destination's first column, or -1.
  void BlendedLoops(int p, const PlaneWalk& w, const BlockSources& from, bool levels,
                    bool chroma, int odd) {
    enum : int { rA = 0, x = 1, rB = 2, dst = 3, col = 5, colB = 6, wx = 7, sa = 8, sb = 9,
                 t = 10, out = 11, s = 12 };
    const Side& src = c_.src;
    const int sh = src.rgb ? 1 : w.srcAcross, sv = src.rgb ? 1 : w.srcDown;
    const int pitchSlot = kSrcPitches + 4 * from_.plane;
    int at[2] = {};
    if (odd >= 0) PairBytes(odd, at);
    const int dir = c_.mirrorX ? -1 : 1;
    // Stores routine pixel dx of the block at dst.
    auto store = [&](int dx) {
      if (c_.dst.rgb) {
        StorePixel(out, dst, t);
      } else if (odd >= 0 && !c_.swap) {
        ArmSetFlagsNext(kByte, b_);
        ArmEmitLoadStore(kArmStr, out, dst, at[dx], b_);
      } else {
        ArmEmitStoreAlong(c_, out, dst, kDstPitch, b_, to_.stride);
      }
    };
    const uint32_t rowLoop = g_.Label();
    for (int dy = 0; dy < 2; dy += w.down) {
      // The block row's source rows at the y position of the row its samples read.
      BlendRow(from.y[dy][0], kWySlot);
      if (chroma && !src.rgb) ChromaRows(sv);
      ArmEmitLoadStore(kArmLdr, s, kSp, kPlaneSlot, b_);
      ArmEmitLoadStore(kArmLdr, t, kSp, pitchSlot, b_);
      ArmEmitMultiply(kArmMla, rA, col, t, s, b_);
      ArmEmitMultiply(kArmMla, rB, colB, t, s, b_);
      if (src.rgb) {
        ArmEmitLoadStore(kArmStr, rA, kSp, kRowASlot, b_);
        ArmEmitLoadStore(kArmStr, rB, kSp, kRowBSlot, b_);
      }
      ArmEmitLoadStore(kArmLdr, x, kSp, kStartX, b_);
      ArmEmitLoadStore(kArmLdr, dst, kSp, kDstRowSlot, b_);
      if (odd >= 0 && c_.swap) ArmEmitAddConst(dst, dst, at[dy], b_);

      const uint32_t loop = g_.BodyLabel();
      for (int dx = 0; dx < 2; dx += w.across) {
        BlendColumns(from.x[dy][dx], sh);
        if (src.rgb) {
          RgbBlend(p);
          store(dx);
          continue;
        }
        BlendAt(out, kWySlot);
        if (levels) {
          ArmSetFlagsNext(kByte, b_);
          ArmEmitLoadStoreReg(kArmLdr, out, kTable, out, kLsl, 0, b_);
        }
        store(dx);
      }
      if (odd >= 0 && !c_.swap) ArmEmitAddConst(dst, dst, 4 * dir, b_);
      NextBlock(loop);
      // Swapped over a packed destination, the block row's two columns share a pair.
      ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstRowSlot, b_);
      if (odd < 0 || !c_.swap) {
        NextDstRow();
      } else if (dy == 1) {
        ArmEmitAddConst(kDstRow, kDstRow, 4 * dir, b_);
      }
      ArmEmitLoadStore(kArmStr, kDstRow, kSp, kDstRowSlot, b_);
    }
    // Written rows of the plane: one a block row where it is halved down the routine rows.
    NextBlockRow(rowLoop, 2 / w.down);
  }

  // rd = the pointer to the source row at y position kY + `rows` steps.
  void SourceRow(int rd, int rows, int sv) {
    ArmEmitAddConst(kCol, kY, int32_t(c_.stepY * uint32_t(rows)), b_);
    ArmEmitDataProc(kArmMov, kCol, 0, kCol, kAsr, 16 + ArmLog2(sv), b_);
    ArmEmitMultiply(kArmMla, rd, kCol, kSrcPitch, kPlane, b_);
  }

  // A plane whose written samples read other positions of their two-by-two block (level 2,
  // chroma shared along the source's halved directions): a block row at a time, each of its
  // written rows walked block by block, each written position reading the sample of the
  // position the block plan gives it. kXEnd holds a second source row, the end goes to its
  // slot.
  void Blocks(const PlaneWalk& w, const BlockSources& from, bool levels) {
    const int sh = w.srcAcross, sv = w.srcDown;
    ArmEmitLoadStore(kArmStr, kXEnd, kSp, kXEndSlot, b_);
    const uint32_t rowLoop = g_.Label();
    for (int dy = 0; dy < 2; dy += w.down) {
      // The source rows this block row's written positions read: kSrc, and kXEnd when the
      // right one reads another.
      const int row0 = from.y[dy][0], row1 = from.y[dy][1];
      const bool two = w.across == 1 && row1 != row0;
      SourceRow(kSrc, row0, sv);
      if (two) SourceRow(kXEnd, row1, sv);
      ArmEmitLoadStore(kArmLdr, kX, kSp, kStartX, b_);
      ArmEmitDataProcReg(kArmMov, kDst, 0, kDstRow, b_);
      const uint32_t loop = g_.BodyLabel();
      for (int dx = 0; dx < 2; dx += w.across) {
        ArmEmitAddConst(kCol, kX, int32_t(c_.stepX * uint32_t(from.x[dy][dx])), b_);
        ArmEmitDataProc(kArmMov, kCol, 0, kCol, kAsr, 16 + ArmLog2(sh), b_);
        Sample(two && dx ? kXEnd : kSrc, levels);
        StoreAlong();
      }
      ArmEmitAddConst(kX, kX, int32_t(c_.stepX * 2u), b_);
      ArmEmitLoadStore(kArmLdr, kScratch, kSp, kXEndSlot, b_);
      ArmEmitDataProcReg(kArmCmp, 0, kX, kScratch, b_);
      ArmSetCondNext(kLt, b_);
      ArmEmitBranchTo(loop, b_);
      NextDstRow();
    }
    ArmEmitAddConst(kY, kY, int32_t(c_.stepY * 2u), b_);
    // Written rows of the plane: one a block row where it is halved down the routine rows.
    ArmEmitDataProcImm(kArmAdd, kRow, kRow, uint32_t(2 / w.down), 0, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, kRows, b_);
    ArmEmitDataProcReg(kArmCmp, 0, kRow, kScratch, b_);
    ArmSetCondNext(kCc, b_);
    ArmEmitBranchTo(rowLoop, b_);
  }

  // Component p (Y, U, V) of the packed RGB pixel at the x position, into the sample
  // register: the pixel's word, its fields at the common 8-bit alignment, the matrix's sum.
  void RgbSample(int p) {
    const Side& s = c_.src;
    const int bytes = s.bitsPerPixel / 8;
    ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16, b_);
    nearest::ArmEmitRgbPixelAt(kSample, kSrc, kCol, kScratch, kCol, bytes, b_);
    const int fields[3] = {kCol, kTable, kPlane};
    for (int k = 0; k < 3; ++k) {
      ArmEmitAndConst(fields[k], kSample, s.mask[k], b_);
      nearest::ShiftInto(kArmMov, fields[k], 0, fields[k], (8 - s.bits[k]) - s.low[k], b_);
    }
    // The destination's planes hold Y, then U and V in their order.
    const int component = p == 0 ? 0 : (p == 1) != c_.dst.crossed ? 1 : 2;
    nearest::ArmEmitYuvSum(c_.dst.matrix, component, kSample, kCol, kTable, kPlane, kScratch, b_);
  }

  const BlitContext& c_;
  ArmGen& g_;
  ArmCodeBuffer* b_;
  uint32_t tableAt_;
  ArmFrame f_;
  SourceSamples from_{};  // the plane in hand's
  DestSamples to_{};
  std::vector<uint32_t>& ahead_;
};

}  // namespace

bool QuadYuvHandles(const BlitContext& c) {
  const Side& s = c.src;
  const Side& d = c.dst;
  // Level 2 takes one sample a pixel, at its truncated position, as level 3 does, or with
  // centre sampling (YUV into YUV) blends four.
  if (c.level != 3 && c.level != 2) return false;
  if (Blends(c)) {
    // A written row's samples read one source row position.
    for (int p = 1; p <= 2 && !d.grey; ++p) {
      const PlaneWalk w = WalkOf(c, p);
      const BlockSources from = SourcesOf(c, w, true);
      for (int dy = 0; dy < 2; dy += w.down)
        if (w.across == 1 && from.y[dy][0] != from.y[dy][1]) return false;
    }
  }
  if (c.mode == Mode::kYuvToYuv) {
    // One to one at level 3, planes into planes are the per-plane body's where it moves them;
    // grey on either side has no chroma to share and is walked here.
    if ((c.level == 3 && c.oneToOne && PerPlaneHandles(c)) || (c.levelWork && !c.code))
      return false;
  } else if (c.mode == Mode::kRgbToYuv) {
    if (!s.rgb || c.levelWork) return false;
  } else if (c.mode == Mode::kRgbToRgb) {
    // Packed RGB blended into packed RGB of 16 bits or more.
    if (!Blends(c) || !s.rgb || !d.rgb || d.bitsPerPixel < 16) return false;
  } else if (c.mode == Mode::kYuvToRgb) {
    // YUV blended into packed RGB of 16 bits or more, each channel's table at its bit count
    // or wider.
    if (!Blends(c) || !d.rgb || d.bitsPerPixel < 16 || !c.code) return false;
    for (int k = 0; k < 3; ++k)
      if (c.chanShift[k] - 20 > 8 - d.bits[k]) return false;
  } else {
    return false;
  }
  for (const Side* side : {&s, &d}) {
    const bool source = side == &s;
    // A source's chroma may be quartered too (a shift); a destination's quartered chroma
    // would be written by several blocks.
    const int most = source ? 4 : 2;
    auto fits = [&](int sub) { return sub == 1 || sub == 2 || sub == most; };
    const bool planes = side->planar && side->planes == 3 && fits(side->hsub) && fits(side->vsub);
    const bool packed = side->packed422 || side->packed444;
    const bool rgb = side->rgb && (source || c.mode == Mode::kRgbToRgb || c.mode == Mode::kYuvToRgb);
    if (!planes && !side->grey && !side->semiPlanar && !rgb && !packed) return false;
  }
  // Blends clamp their rows and columns as the one-pixel rules do.
  return Blends(c) || ArmFrameInsideSource(c);
}

bool QuadYuvEmission(const BlitContext& c, ArmEmission* e) {
  if (!QuadYuvHandles(c)) return false;
  const uint32_t tableWords = Tables(c) ? (uint32_t(c.code->size) + 3) / 4 : 0;
  auto ahead = std::make_shared<std::vector<uint32_t>>();
  *e = {[&c, tableWords, ahead](ArmGen& g) {
          QuadYuvRoutine(c, g, g.measured - tableWords, *ahead).Emit();
        },
        "plane by plane"};
  return true;
}

}  // namespace display
