// BlitCodeGenCompile's per-plane and packed 4:2:2 to planar bodies: one-to-one planar or
// packed YUV into planar YUV, each destination plane converted in loops of its own. A plane's
// samples are written once for each group of
// routine pixels that its subsampling gives one sample (the group's first pixel in routine
// axes), taken from the source plane by the ratio of the two subsamplings (a sample repeated
// where the destination holds more, every second one where it holds fewer), and stepped along
// the plane in the destination's orientation, so mirrors and swapped axes are only steps.
#include "display/codegen/planes.h"

namespace display {

namespace {

// Registers of a plane's loops.
enum : int {
  kSrc = 0,
  kPreloadEnd = 2,
  kDst = 3,
  kDstPitch = 4,
  kSrcEnd = 5,
  kRow = 6,
  kSrcRow = 7,
  kDstRow = 8,
  kSrcPitch = 9,
  kDstRowStep = 10,
  kSample = 11,
  kSrcBytes = 12,
};

class PerPlaneRoutine {
 public:
  PerPlaneRoutine(const BlitContext& c, ArmGen& g)
      : c_(c), g_(g), b_(&g.buf), f_(ArmLayoutFrame(15, 519)) {}

  void Emit() {
    Prologue();
    for (int p = 0; p < 3; ++p) Plane(p);
    ArmEmitFrameExit(f_, b_);
    g_.labels.push_back(b_->count);  // no tables behind the code
  }

 private:
  // Saves, keeps the sides in their slots with each source pointer moved to the band's first
  // sample, the band's width and height in the frame.
  void Prologue() {
    const Side& s = c_.src;
    ArmEmitFrameEntry(f_, b_);
    ArmEmitLoadStore(kArmStr, kLr, kSp, f_.rowBytes, b_);
    ArmEmitDataProcReg(kArmSub, 12, 9, 7, b_);
    ArmEmitLoadStore(kArmStr, 12, kSp, f_.rectWork, b_);
    ArmEmitLoadSides(f_, 3, 3, b_);
    ArmEmitLoadStore(kArmLdr, 10, kSp, f_.rect, b_);
    ArmEmitLoadStore(kArmLdr, 11, kSp, f_.rect + 4, b_);
    ArmEmitAddConst(10, 10, c_.srcX - c_.dstX, b_);
    ArmEmitAddConst(11, 11, c_.srcY - c_.dstY, b_);
    // Packed 4:2:2 has one plane, four bytes a pair of pixels.
    for (int p = 0; p < (s.packed422 ? 1 : 3); ++p) {
      ArmEmitDataProc(kArmMov, 12, 0, 11, kAsr, p ? ArmLog2(s.vsub) : 0, b_);
      ArmEmitMultiply(kArmMla, p, 12, 6 + p, p, b_);
      if (s.packed422) ArmEmitDataProc(kArmMov, 10, 0, 10, kAsr, 1, b_);
      ArmEmitDataProc(kArmAdd, p, p, 10, s.packed422 ? kLsl : kAsr,
                      s.packed422 ? 2
                      : p         ? ArmLog2(s.hsub)
                                  : 0,
                      b_);
      ArmEmitLoadStore(kArmStr, p, kSp, f_.srcPlanes + 4 * p, b_);
    }
  }

  // The loops of destination plane p.
  void Plane(int p) {
    const Side& s = c_.src;
    const PlaneWalk w = WalkOf(c_, p);
    const int dh = w.across, dv = w.down;
    // Packed 4:2:2 holds every component in its one plane, a row of pixels at full height.
    const bool packed = s.packed422;
    const int q = packed ? 0 : w.source, sh = packed ? 1 : w.srcAcross, sv = packed ? 1 : w.srcDown;
    const bool u = (p == 1) != c_.dst.crossed;
    // Byte offset of the source sample of routine pixel `at` of a step, from the step's start.
    auto offset = [&](int at) {
      if (!packed) return at / sh;
      if (p) return (at >> 1) * 4 + (u ? s.posU : s.posV);
      return (at >> 1) * 4 + (at & 1 ? s.posY1 : s.posY0);
    };
    const int stepBytes = packed ? 4 : 2 / sh;
    ArmEmitLoadStore(kArmLdr, kSrcRow, kSp, f_.srcPlanes + 4 * q, b_);
    ArmEmitLoadStore(kArmLdr, kSrcPitch, kSp, f_.srcPitches + 4 * q, b_);
    ArmEmitLoadStore(kArmLdr, kDstRow, kSp, f_.dstPlanes + 4 * p, b_);
    ArmEmitLoadStore(kArmLdr, kDstPitch, kSp, f_.dstPitches + 4 * p, b_);
    // The next written row: a pitch on, or with swapped axes one sample across.
    if (!c_.swap)
      ArmEmitDataProcReg(kArmMov, kDstRowStep, 0, kDstPitch, b_);
    else
      ArmEmitDataProcImm(c_.mirrorX ? kArmMvn : kArmMov, kDstRowStep, 0, c_.mirrorX ? 0 : 1, 0, b_);
    // Source bytes a routine row reads, written rows.
    ArmEmitLoadStore(kArmLdr, kSrcBytes, kSp, f_.rowBytes, b_);
    if (sh > 1 || packed)
      ArmEmitDataProc(kArmMov, kSrcBytes, 0, kSrcBytes, packed ? kLsl : kLsr,
                      packed ? 1 : ArmLog2(sh), b_);
    ArmEmitLoadStore(kArmLdr, kSample, kSp, f_.rectWork, b_);
    if (dv > 1) ArmEmitDataProc(kArmMov, kSample, 0, kSample, kLsr, ArmLog2(dv), b_);
    ArmEmitLoadStore(kArmStr, kSample, kSp, f_.planeEnd, b_);
    ArmEmitDataProcImm(kArmMov, kRow, 0, 0, 0, b_);

    const uint32_t rowLoop = g_.Label();
    ArmEmitDataProcReg(kArmMov, kSrc, 0, kSrcRow, b_);
    ArmEmitDataProcReg(kArmMov, kDst, 0, kDstRow, b_);
    ArmEmitDataProcReg(kArmAdd, kSrcEnd, kSrc, kSrcBytes, b_);
    if (c_.params.bandMode == 4) {
      ArmEmitDataProcImm(kArmSub, kSample, kSrc, 32, 0, b_);
      ArmEmitDataProcReg(kArmAdd, kPreloadEnd, kSample, kSrcBytes, b_);
      ArmEmitPreloadWalk(g_, kSample, kPreloadEnd);
    }
    // Two routine pixels a step, 2 / dh samples written and 2 / sh source samples passed: the
    // band's groups are four by four, or two by two where the destination's chroma pitches
    // do not follow its luma pitch (this body steps by its planes' own pitches either way).
    const uint32_t loop = g_.BodyLabel();
    for (int k = 0; k < 2 / dh; ++k) {
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStore(kArmLdr, kSample, kSrc, offset(k * dh), b_);
      ArmEmitStoreAlong(c_, kSample, kDst, kDstPitch, b_);
    }
    ArmEmitDataProcImm(kArmAdd, kSrc, kSrc, uint32_t(stepBytes), 0, b_);
    ArmEmitDataProcReg(kArmCmp, 0, kSrc, kSrcEnd, b_);
    ArmSetCondNext(kCc, b_);
    ArmEmitBranchTo(loop, b_);

    // The source row of the next written row: dv / sv rows on, or where the source holds a
    // row for two written ones, one row on after every second.
    if (dv >= sv) {
      ArmEmitDataProc(kArmAdd, kSrcRow, kSrcRow, kSrcPitch, kLsl, ArmLog2(dv / sv), b_);
    } else {
      ArmEmitDataProcImm(kArmTst, 0, kRow, 1, 0, b_);
      ArmSetCondNext(kNe, b_);
      ArmEmitDataProcReg(kArmAdd, kSrcRow, kSrcRow, kSrcPitch, b_);
    }
    ArmEmitDataProcReg(kArmAdd, kDstRow, kDstRow, kDstRowStep, b_);
    ArmEmitNextRow(g_, kRow, kSample, f_.planeEnd, rowLoop);
  }

  const BlitContext& c_;
  ArmGen& g_;
  ArmCodeBuffer* b_;
  ArmFrame f_;
};

}  // namespace

bool PerPlaneHandles(const BlitContext& c) {
  const Side& s = c.src;
  const Side& d = c.dst;
  if (c.level != 3 || !c.oneToOne || c.mode != Mode::kYuvToYuv || c.levelWork) return false;
  for (const Side* side : {&s, &d}) {
    const bool planes = side->planar && side->planes == 3 && side->hsub <= 2 && side->vsub <= 2;
    if (!planes && !(side == &s && s.packed422)) return false;
  }
  return true;
}

bool PerPlaneEmission(const BlitContext& c, ArmEmission* e) {
  if (!PerPlaneHandles(c)) return false;
  *e = {[&c](ArmGen& g) { PerPlaneRoutine(c, g).Emit(); }, "per plane"};
  return true;
}

}  // namespace display
