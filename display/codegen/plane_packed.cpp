// The luma of a packed 4:2:2 destination in the plane loops: its bytes alternate within a
// pair by the parity of the destination column, which the run's first column sets.
#include "display/codegen/plane_routine.h"

namespace display::plane_loops {

void QuadYuvRoutine::Ahead(int cond, int id) {
  if (ahead_.size() <= size_t(id)) ahead_.resize(size_t(id) + 1, 0);
  ArmSetCondNext(cond, b_);
  ArmEmitBranchTo(g_.pass ? ahead_[size_t(id)] : b_->count, b_);
}

void QuadYuvRoutine::Mark(int id) {
  if (ahead_.size() <= size_t(id)) ahead_.resize(size_t(id) + 1, 0);
  if (g_.pass == 0) ahead_[size_t(id)] = b_->count;
  g_.labels.push_back(b_->count);
}

void QuadYuvRoutine::PackedLuma(bool levels) {
  const int dir = c_.mirrorX ? -1 : 1;
  FirstColumnParity();
  PackedLumaLoops(0, dir, levels);
  Ahead(kAl, 1);
  Mark(0);
  PackedLumaLoops(1, dir, levels);
  Mark(1);
}

void QuadYuvRoutine::FirstColumnParity() {
  const BlitRect& f = c_.frame;
  const bool flip = c_.mirrorX && ((f.left + f.right - 1) & 1);
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, kRect + (c_.swap ? 4 : 0), b_);
  ArmEmitDataProcImm(kArmTst, 0, kScratch, 1, 0, b_);
  Ahead(flip ? kEq : kNe, 0);
}

void QuadYuvRoutine::PairBytes(int odd, int* at) const {
  const Side& d = c_.dst;
  const int dir = c_.mirrorX ? -1 : 1;
  for (int k = 0; k < 2; ++k) {
    const int X = odd + dir * k;
    at[k] = 4 * ((X >> 1) - (odd >> 1)) + ((X & 1) ? d.posY1 : d.posY0);
  }
}

void QuadYuvRoutine::PackedLumaLoops(int odd, int dir, bool levels) {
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

}  // namespace display::plane_loops
