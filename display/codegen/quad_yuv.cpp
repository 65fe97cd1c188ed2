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
#include <memory>
#include <vector>

#include "display/codegen/plane_routine.h"

namespace display {

namespace plane_loops {

void QuadYuvRoutine::Emit() {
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

void QuadYuvRoutine::BandExtent(int rows, int xEnd, int scratch, int down) {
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

void QuadYuvRoutine::Plane(int p) {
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

void QuadYuvRoutine::Sample(int row, bool levels) {
  if (from_.exchange) ArmEmitDataProcImm(kArmEor, kCol, kCol, 1, 0, b_);
  if (from_.triple) ArmEmitDataProc(kArmAdd, kCol, kCol, kCol, kLsl, 1, b_);
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, kSample, row, kCol, kLsl, from_.shift, b_);
  if (levels) {
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, kSample, kTable, kSample, kLsl, 0, b_);
  }
}

void QuadYuvRoutine::NextDstRow() {
  if (!c_.swap) {
    ArmEmitDataProcReg(kArmAdd, kDstRow, kDstRow, kDstPitch, b_);
  } else {
    ArmEmitAddConst(kDstRow, kDstRow, c_.mirrorX ? -to_.stride : to_.stride, b_);
  }
}

void QuadYuvRoutine::SourceRow(int rd, int rows, int sv) {
  ArmEmitAddConst(kCol, kY, int32_t(c_.stepY * uint32_t(rows)), b_);
  ArmEmitDataProc(kArmMov, kCol, 0, kCol, kAsr, 16 + ArmLog2(sv), b_);
  ArmEmitMultiply(kArmMla, rd, kCol, kSrcPitch, kPlane, b_);
}

void QuadYuvRoutine::Blocks(const PlaneWalk& w, const BlockSources& from, bool levels) {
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

void QuadYuvRoutine::RgbSample(int p) {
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

}  // namespace plane_loops

using plane_loops::Blends;
using plane_loops::BlockSources;
using plane_loops::QuadYuvRoutine;
using plane_loops::SourcesOf;
using plane_loops::Tables;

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
    const bool rgb =
        side->rgb && (source || c.mode == Mode::kRgbToRgb || c.mode == Mode::kYuvToRgb);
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
