// The one-pixel routine's stores: packed RGB through the walking pointer, YUV samples at
// the addresses of their destination coordinates.
#include "display/codegen/nearest_routine.h"

namespace display::nearest {

void NearestRoutine::DstColumnOffset(int rd, int x, int p) {
  const Side& d = c_.dst;
  if (p == 0) {
    if (d.packed422) {
      ArmEmitDataProcImm(kArmBic, rd, x, 1, 0, b_);
      ArmEmitDataProc(kArmMov, rd, 0, rd, kLsl, 1, b_);
    } else {
      ArmEmitMulConst(rd, x, kScratch, d.packed444 ? 3 : 1, b_);
    }
    return;
  }
  ArmEmitDivide(rd, x, kScratch, d.hsub, b_);
  if (d.semiPlanar) ArmEmitDataProc(kArmMov, rd, 0, rd, kLsl, 1, b_);
}

void NearestRoutine::PlaneOrigins() {
  const Side& d = c_.dst;
  // The band's first routine pixel in destination coordinates: x in kT0, y in kT1.
  ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.rect, b_);
  ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.rect + 4, b_);
  if (c_.swap) {
    MapCoordinate(kT0, c_.mirrorY, VerticalSpan());
    MapCoordinate(kT1, c_.mirrorX, HorizontalSpan());
    ArmEmitDataProcReg(kArmMov, kT2, 0, kT0, b_);
    ArmEmitDataProcReg(kArmMov, kT0, 0, kT1, b_);
    ArmEmitDataProcReg(kArmMov, kT1, 0, kT2, b_);
  } else {
    MapCoordinate(kT0, c_.mirrorX, HorizontalSpan());
    MapCoordinate(kT1, c_.mirrorY, VerticalSpan());
  }
  const int planes = d.planes;
  for (int p = 0; p < planes; ++p) {
    ArmEmitLoadStore(kArmLdr, kWord, kSp, f_.dstPitches + 4 * p, b_);
    if (c_.mirrorY) ArmEmitDataProcImm(kArmRsb, kWord, kWord, 0, 0, b_);
    ArmEmitLoadStore(kArmStr, kWord, kSp, f_.dstPitches + 4 * p, b_);
    ArmEmitDivide(kT2, kT1, kScratch, p ? d.vsub : 1, b_);
    ArmEmitMultiply(kArmMul, kT2, kWord, kT2, 0, b_);
    DstColumnOffset(kWord, kT0, p);
    ArmEmitDataProcReg(kArmAdd, kT2, kT2, kWord, b_);
    ArmEmitLoadStore(kArmLdr, kWord, kSp, f_.dstPlanes + 4 * p, b_);
    ArmEmitDataProcReg(kArmSub, kWord, kWord, kT2, b_);
    ArmEmitLoadStore(kArmStr, kWord, kSp, f_.dstPlanes + 4 * p, b_);
  }
}

void NearestRoutine::StoreYuv(bool chroma) {
  const Side& d = c_.dst;
  const int x = c_.swap ? kT2 : kDst, y = c_.swap ? kDst : kT2;
  ArmEmitLoadStore(kArmLdr, kT2, kSp, OtherSlot(), b_);
  // Luma: origin + y x pitch + column offset (+ the half of a 4:2:2 pair).
  RowAddress(kCol, y, 0);
  DstColumnOffset(kScratch, x, 0);
  ArmEmitDataProcReg(kArmAdd, kCol, kCol, kScratch, b_);
  if (d.packed422) {
    PairLuma(kArmStr, kCol, x, d.posY0, d.posY1);
  } else {
    Byte(kArmStr, kWord, kCol, d.posY0);
  }
  if (!d.HasChroma() || !chroma) return;
  if (d.packed422 || d.packed444) {
    // The pair (or pixel) just addressed holds the chroma too.
    Chroma(kArmStr, kCol, d.posU, d.posV);
    return;
  }
  if (d.semiPlanar) {
    RowAddress(kCol, y, 1);
    DstColumnOffset(kScratch, x, 1);
    ArmEmitDataProcReg(kArmAdd, kCol, kCol, kScratch, b_);
    Chroma(kArmStr, kCol, 0, 1);
    return;
  }
  const int planes[2] = {d.crossed ? 2 : 1, d.crossed ? 1 : 2}, values[2] = {kT0, kT1};
  for (int k = 0; k < 2; ++k) {
    RowAddress(kCol, y, planes[k]);
    DstColumnOffset(kScratch, x, planes[k]);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmStr, values[k], kCol, kScratch, kLsl, 0, b_);
  }
}

void NearestRoutine::RowAddress(int rd, int y, int p) {
  ArmEmitDivide(rd, y, kScratch, p ? c_.dst.vsub : 1, b_);
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPitches + 4 * p, b_);
  ArmEmitMultiply(kArmMul, rd, kScratch, rd, 0, b_);
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPlanes + 4 * p, b_);
  ArmEmitDataProcReg(kArmAdd, rd, rd, kScratch, b_);
}

void NearestRoutine::Store() {
  switch (c_.dst.bitsPerPixel) {
    case 32:
      ArmEmitLoadStore(kArmStr, kT2, kDst, 0, b_);
      break;
    case 16:
      ArmSetFlagsNext(kHalf, b_);
      ArmEmitLoadStore(kArmStr, kT2, kDst, 0, b_);
      break;
    default:
      for (int k = 0; k < 3; ++k) {
        if (k) ArmEmitDataProc(kArmMov, kT2, 0, kT2, kLsr, 8, b_);
        ArmSetFlagsNext(kByte, b_);
        ArmEmitLoadStore(kArmStr, kT2, kDst, k, b_);
      }
      break;
  }
}

void NearestRoutine::StoreDoubled() {
  // Only 16-bit destinations are enlarged this way: the pixel, then one column on, one row
  // and one column on, one row on.
  ArmSetFlagsNext(kHalf, b_);
  ArmEmitLoadStore(kArmStr, kT2, kDst, 0, b_);
  for (int k = 0; k < 3; ++k) {
    if (k != 1) ArmEmitDataProcReg(kArmMov, kT0, 0, kDst, b_);
    AddDstStep(kT0, k == 0, 1);
    ArmSetFlagsNext(kHalf, b_);
    ArmEmitLoadStore(kArmStr, kT2, kT0, 0, b_);
  }
}

}  // namespace display::nearest
