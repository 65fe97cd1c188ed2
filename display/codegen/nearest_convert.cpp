// The one-pixel routine's colour conversions: table-driven YUV to RGB, the level table of
// YUV to YUV, RGB to YUV by each matrix's integer sums, and packed RGB repacking.
#include "display/codegen/nearest_routine.h"

namespace display::nearest {

void NearestRoutine::ToRgb() {
  const int tables[3] = {c_.yTable, c_.uTable, c_.vTable}, regs[3] = {kWord, kT0, kT1};
  for (int k = 0; k < 3; ++k) {
    ArmEmitAddConst(kT2, kLr, tables[k], b_);
    ArmEmitLoadStoreReg(kArmLdr, regs[k], kT2, regs[k], kLsl, 2, b_);
  }
  ArmEmitDataProcReg(kArmAdd, kT2, kT0, kT1, b_);
  ArmEmitDataProc(kArmAdd, kT2, kWord, kT2, kLsl, 16, b_);  // green
  ArmEmitDataProcReg(kArmAdd, kT1, kWord, kT1, b_);         // red
  ArmEmitDataProcReg(kArmAdd, kT0, kWord, kT0, b_);         // blue
  const int sums[3] = {kT1, kT2, kT0};
  if (walk_ && walk_->diffusion) Diffuse(sums);
  for (int k = 0; k < 3; ++k) {
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, sums[k], kLr, sums[k], kLsr, c_.chanShift[k], b_);
  }
  const Side& d = c_.dst;
  for (int k = 0; k < 3; ++k) {
    ShiftInto(kArmMov, sums[k], 0, sums[k], c_.chanShift[k] - 20, b_);
    ArmEmitAndConst(sums[k], sums[k], (0xFFu << (8 - d.bits[k])) & 0xFF, b_);
    ShiftInto(k ? kArmOrr : kArmMov, kWord, k ? kWord : 0, sums[k], d.low[k] - (8 - d.bits[k]), b_);
  }
  ArmEmitDataProcReg(kArmMov, kT2, 0, kWord, b_);
}

void NearestRoutine::Levels() {
  if (!c_.levelWork) return;
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, kWord, kLr, kWord, kLsl, 0, b_);
  if (c_.src.planes != 3 || c_.dst.planes != 3) return;
  ArmEmitAddConst(kScratch, kLr, 256, b_);
  for (int reg : {kT0, kT1}) {
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, reg, kScratch, reg, kLsl, 0, b_);
  }
}

void ArmEmitRgbPixelAt(int rd, int base, int col, int temp, int temp2, int bytes,
                       ArmCodeBuffer* buf) {
  if (bytes == 4) {
    ArmEmitLoadStoreReg(kArmLdr, rd, base, col, kLsl, 2, buf);
  } else if (bytes == 2) {
    ArmEmitDataProc(kArmAdd, rd, base, col, kLsl, 1, buf);
    ArmSetFlagsNext(kHalf, buf);
    ArmEmitLoadStore(kArmLdr, rd, rd, 0, buf);
  } else {
    ArmEmitDataProc(kArmAdd, temp, col, col, kLsl, 1, buf);
    ArmEmitDataProcReg(kArmAdd, temp, base, temp, buf);
    ArmSetFlagsNext(kByte, buf);
    ArmEmitLoadStore(kArmLdr, rd, temp, 0, buf);
    for (int k = 1; k < 3; ++k) {
      ArmSetFlagsNext(kByte, buf);
      ArmEmitLoadStore(kArmLdr, temp2, temp, k, buf);
      ArmEmitDataProc(kArmOrr, rd, rd, temp2, kLsl, 8 * k, buf);
    }
  }
}

void ArmEmitYuvSum(int matrix, int k, int rd, int r, int g, int b, int scratch,
                   ArmCodeBuffer* buf) {
  struct Sum {
    int r, g, b, add, shift;
    bool limit;  // min(sum, 65280)
  };
  static constexpr Sum kSums[4][3] = {{{65, 129, 25, 4096, 8, false},
                                       {-19, -37, 56, 16384, 7, false},
                                       {56, -47, -9, 16384, 7, false}},
                                      {{77, 150, 29, 128, 8, true},
                                       {-43, -85, 128, 32768, 8, true},
                                       {128, -107, -21, 32895, 8, true}},
                                      {{47, 157, 16, 4096, 8, false},
                                       {-13, -43, 56, 16384, 7, false},
                                       {56, -51, -5, 16384, 7, false}},
                                      {{54, 183, 18, 128, 8, false},
                                       {-29, -99, 128, 32768, 8, false},
                                       {32, -29, -3, 8192, 6, false}}};
  const Sum& m = kSums[matrix & 3][k];
  ArmEmitMulConst(rd, r, scratch, m.r, buf);
  ArmEmitMulConst(scratch, g, scratch, m.g, buf);
  ArmEmitDataProcReg(kArmAdd, rd, rd, scratch, buf);
  ArmEmitMulConst(scratch, b, scratch, m.b, buf);
  ArmEmitDataProcReg(kArmAdd, rd, rd, scratch, buf);
  ArmEmitAddConst(rd, rd, m.add, buf);
  if (m.limit) {
    ArmEmitLoadConst(scratch, 65280, buf);
    ArmEmitDataProcReg(kArmCmp, 0, rd, scratch, buf);
    ArmSetCondNext(kGt, buf);
    ArmEmitDataProcReg(kArmMov, rd, 0, scratch, buf);
  }
  ArmEmitDataProc(kArmMov, rd, 0, rd, kLsr, m.shift, buf);
}

void NearestRoutine::ToYuv() {
  Components();
  const int into[3] = {kWord, kLr, kCol};
  for (int k = 0; k < 3; ++k)
    ArmEmitYuvSum(c_.dst.matrix, k, into[k], kT0, kT1, kT2, kScratch, b_);
  ArmEmitDataProcReg(kArmMov, kT0, 0, kLr, b_);
  ArmEmitDataProcReg(kArmMov, kT1, 0, kCol, b_);
}

void NearestRoutine::Pack() {
  const Side& d = c_.dst;
  Components();
  for (int k = 0; k < 3; ++k) {
    ArmEmitAndConst(kT0 + k, kT0 + k, (0xFFu << (8 - d.bits[k])) & 0xFF, b_);
    ShiftInto(kArmMov, kT0 + k, 0, kT0 + k, d.low[k] - (8 - d.bits[k]), b_);
  }
  ArmEmitDataProcReg(kArmOrr, kT2, kT2, kT0, b_);
  ArmEmitDataProcReg(kArmOrr, kT2, kT2, kT1, b_);
}

void NearestRoutine::Components() {
  if (centre_) {
    ArmEmitDataProcReg(kArmMov, kT2, 0, kT1, b_);
    ArmEmitDataProcReg(kArmMov, kT1, 0, kT0, b_);
    ArmEmitDataProcReg(kArmMov, kT0, 0, kWord, b_);
    return;
  }
  for (int k = 0; k < 3; ++k) Extract(kT0 + k, kWord, k);
}

void NearestRoutine::Extract(int rd, int from, int k) {
  const Side& s = c_.src;
  ArmEmitAndConst(rd, from, s.mask[k], b_);
  ShiftInto(kArmMov, rd, 0, rd, (8 - s.bits[k]) - s.low[k], b_);
}

}  // namespace display::nearest
