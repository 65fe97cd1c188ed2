// BlitCodeGenQuadYuv's planes (and BlitCodeGenQuad's one-to-one RGB into YUV): level 3 into
// planar YUV or grey, each destination plane converted in loops of its own. A written row
// reads the source row at its truncated y position and each written sample the sample at its
// truncated x position (shifted one place further for a plane halved that way), through the
// level table where the configuration has one, or the RGB pixel there turned into the plane's
// component by the matrix's sums; a subsampled destination plane takes one sample for each
// group of routine pixels it covers, from the group's first pixel in routine axes.
#include <algorithm>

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
// written rows of the plane in hand, the source and destination planes and pitches.
constexpr int kRect = 0, kStartX = 16, kStartY = 20, kRows = 24, kSrcPlanes = 28, kSrcPitches = 40,
              kDstPlanes = 52, kDstPitches = 64, kFrameBytes = 80;

class QuadYuvRoutine {
 public:
  QuadYuvRoutine(const BlitContext& c, ArmGen& g, uint32_t tableAt)
      : c_(c), g_(g), b_(&g.buf), tableAt_(tableAt) {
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
      ArmEmitLoadStore(kArmLdr, kCol, kSp, kRect + 4 * axis, b_);
      ArmEmitAddConst(kCol, kCol, -origins[axis], b_);
      ArmEmitMulConst(kCol, kCol, kScratch, int32_t(steps[axis]), b_);
      ArmEmitAddConst(kCol, kCol, int32_t(uint32_t(sources[axis]) << 16), b_);
      ArmEmitLoadStore(kArmStr, kCol, kSp, axis ? kStartY : kStartX, b_);
    }
    if (c_.levelWork) g_.AddressOf(kTable, tableAt_, 16);
    for (int p = 0; p < c_.dst.planes; ++p) Plane(p);
    ArmEmitFrameExit(f_, b_);
    g_.labels.push_back(b_->count);
    if (c_.levelWork) ArmEmitData(c_.code->base, c_.code->size, b_);
  }

 private:
  void Plane(int p) {
    const Side& s = c_.src;
    const Side& d = c_.dst;
    const bool chroma = p > 0;
    const PlaneWalk w = WalkOf(c_, p);
    const int dh = w.across, dv = w.down;
    // Packed RGB holds every component in its one plane.
    const int q = s.rgb ? 0 : w.source, sh = s.rgb ? 1 : w.srcAcross, sv = s.rgb ? 1 : w.srcDown;
    const bool levels = c_.levelWork && (!chroma || (s.planes == 3 && d.planes == 3));
    const bool constant = chroma && s.grey;

    ArmEmitLoadStore(kArmLdr, kPlane, kSp, kSrcPlanes + 4 * q, b_);
    ArmEmitLoadStore(kArmLdr, kSrcPitch, kSp, kSrcPitches + 4 * q, b_);
    ArmEmitLoadStore(kArmLdr, kDstRow, kSp, kDstPlanes + 4 * p, b_);
    ArmEmitLoadStore(kArmLdr, kDstPitch, kSp, kDstPitches + 4 * p, b_);
    // Written rows, and the x position past the band's last pixel.
    ArmEmitLoadStore(kArmLdr, kRow, kSp, kRect + 12, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, kRect + 4, b_);
    ArmEmitDataProcReg(kArmSub, kRow, kRow, kScratch, b_);
    if (dv > 1) ArmEmitDataProc(kArmMov, kRow, 0, kRow, kLsr, ArmLog2(dv), b_);
    ArmEmitLoadStore(kArmStr, kRow, kSp, kRows, b_);
    ArmEmitLoadStore(kArmLdr, kXEnd, kSp, kRect + 8, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, kRect, b_);
    ArmEmitDataProcReg(kArmSub, kXEnd, kXEnd, kScratch, b_);
    ArmEmitMulConst(kXEnd, kXEnd, kScratch, int32_t(c_.stepX), b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, kStartX, b_);
    ArmEmitDataProcReg(kArmAdd, kXEnd, kXEnd, kScratch, b_);
    ArmEmitLoadStore(kArmLdr, kY, kSp, kStartY, b_);
    ArmEmitDataProcImm(kArmMov, kRow, 0, 0, 0, b_);
    // Grey has mid-grey chroma, which no level table changes.
    if (constant) ArmEmitDataProcImm(kArmMov, kSample, 0, 128, 0, b_);
    // The chroma planes read the table's second half.
    if (levels && p == 1) ArmEmitAddConst(kTable, kTable, 256, b_);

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
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStoreReg(kArmLdr, kSample, kSrc, kCol, kLsl, 0, b_);
      if (levels) {
        ArmSetFlagsNext(kByte, b_);
        ArmEmitLoadStoreReg(kArmLdr, kSample, kTable, kSample, kLsl, 0, b_);
      }
    }
    ArmEmitStoreAlong(c_, kSample, kDst, kDstPitch, b_);
    ArmEmitAddConst(kX, kX, int32_t(c_.stepX * uint32_t(dh)), b_);
    ArmEmitDataProcReg(kArmCmp, 0, kX, kXEnd, b_);
    ArmSetCondNext(kLt, b_);
    ArmEmitBranchTo(loop, b_);

    ArmEmitAddConst(kY, kY, int32_t(c_.stepY * uint32_t(dv)), b_);
    if (!c_.swap) {
      ArmEmitDataProcReg(kArmAdd, kDstRow, kDstRow, kDstPitch, b_);
    } else {
      ArmEmitAddConst(kDstRow, kDstRow, c_.mirrorX ? -1 : 1, b_);
    }
    ArmEmitNextRow(g_, kRow, kScratch, kRows, rowLoop);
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
};

}  // namespace

bool QuadYuvHandles(const BlitContext& c) {
  const Side& s = c.src;
  const Side& d = c.dst;
  if (c.level != 3) return false;
  if (c.mode == Mode::kYuvToYuv) {
    // One to one, YUV into YUV is the per-plane body's.
    if (c.oneToOne || (c.levelWork && !c.code)) return false;
  } else if (c.mode == Mode::kRgbToYuv) {
    if (!s.rgb || c.levelWork) return false;
  } else {
    return false;
  }
  for (const Side* side : {&s, &d}) {
    const bool planes = side->planar && side->planes == 3 && side->hsub <= 2 && side->vsub <= 2;
    if (!planes && !side->grey && !(side == &s && s.rgb)) return false;
  }
  return ArmFrameInsideSource(c);
}

bool QuadYuvEmission(const BlitContext& c, ArmEmission* e) {
  if (!QuadYuvHandles(c)) return false;
  const uint32_t tableWords = c.levelWork ? (uint32_t(c.code->size) + 3) / 4 : 0;
  *e = {[&c, tableWords](ArmGen& g) { QuadYuvRoutine(c, g, g.measured - tableWords).Emit(); },
        "planes, four rows a step"};
  return true;
}

}  // namespace display
