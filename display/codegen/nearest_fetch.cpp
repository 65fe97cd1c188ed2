// The one-pixel routine's source fetches: packed RGB words, palette entries, YUV samples of
// every layout, and with centre sampling the four samples of each component and their blend.
#include "display/codegen/nearest_routine.h"

namespace display::nearest {

void NearestRoutine::PaletteEntry(int rd, int base, int col, int temp, int address) {
  const int bits = c_.src.bitsPerPixel, perByte = 8 / bits;
  ArmEmitDivConst(temp, col, temp, perByte, b_);
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, rd, base, temp, kLsl, 0, b_);
  if (bits < 8) {
    // Shift (perByte - 1 - (col mod perByte)) x bits: the first pixel is the high bits.
    ArmEmitAndConst(temp, col, uint32_t(perByte - 1), b_);
    ArmEmitDataProcImm(kArmRsb, temp, temp, uint32_t(perByte - 1), 0, b_);
    ArmEmitMulConst(temp, temp, address, bits, b_);
    ArmEmitDataProcRegShift(kArmMov, rd, 0, rd, kLsr, temp, b_);
    ArmEmitAndConst(rd, rd, (1u << bits) - 1, b_);
  }
  g_.AddressOf(address, tableAt_, 16);
  ArmEmitLoadStoreReg(kArmLdr, rd, address, rd, kLsl, 2, b_);
}

void NearestRoutine::Fetch() {
  const Side& s = c_.src;
  if (s.indexed) {
    PaletteEntry(kWord, kSrcRow, kCol, kT1, kT2);
    return;
  }
  switch (s.bitsPerPixel) {
    case 32:
      ArmEmitLoadStoreReg(kArmLdr, kWord, kSrcRow, kCol, kLsl, 2, b_);
      break;
    case 16:
      ArmEmitDataProc(kArmAdd, kT0, kSrcRow, kCol, kLsl, 1, b_);
      ArmSetFlagsNext(kHalf, b_);
      ArmEmitLoadStore(kArmLdr, kWord, kT0, 0, b_);
      break;
    default:
      ArmEmitDataProc(kArmAdd, kT0, kCol, kCol, kLsl, 1, b_);
      ArmEmitDataProcReg(kArmAdd, kT0, kT0, kSrcRow, b_);
      for (int k = 0; k < 3; ++k) {
        ArmSetFlagsNext(kByte, b_);
        ArmEmitLoadStore(kArmLdr, k ? kT1 : kWord, kT0, k, b_);
        if (k) ArmEmitDataProc(kArmOrr, kWord, kWord, kT1, kLsl, 8 * k, b_);
      }
      break;
  }
}

void NearestRoutine::Byte(int op, int reg, int base, int offset, int cond) {
  ArmSetFlagsNext(kByte, b_);
  ArmSetCondNext(cond, b_);
  ArmEmitLoadStore(op, reg, base, offset, b_);
}

void NearestRoutine::PairLuma(int op, int base, int column, int first, int second) {
  ArmEmitDataProcImm(kArmTst, 0, column, 1, 0, b_);
  Byte(op, kWord, base, first, kEq);
  Byte(op, kWord, base, second, kNe);
}

void NearestRoutine::Chroma(int op, int base, int u, int v) {
  Byte(op, kT0, base, u);
  Byte(op, kT1, base, v);
}

void ArmEmitSecondColumn(const BlitContext& c, int col, int second, int weight, int scratch,
                         ArmCodeBuffer* b) {
  if (!c.clampX) {
    ArmEmitDataProcImm(kArmAdd, second, col, 1, 0, b);
    return;
  }
  // Left of the source rectangle: its first column, unblended; at its last column the pair
  // is that column twice.
  ArmEmitLoadConst(scratch, uint32_t(c.srcClip.left), b);
  ArmEmitDataProcReg(kArmCmp, 0, col, scratch, b);
  ArmSetCondNext(kLt, b);
  ArmEmitDataProcReg(kArmMov, col, 0, scratch, b);
  ArmSetCondNext(kLt, b);
  ArmEmitDataProcImm(kArmMov, weight, 0, 0, 0, b);
  ArmEmitLoadConst(scratch, uint32_t(c.srcClip.right - 1), b);
  ArmEmitDataProcReg(kArmCmp, 0, col, scratch, b);
  ArmSetCondNext(kLt, b);
  ArmEmitDataProcImm(kArmAdd, second, col, 1, 0, b);
  ArmSetCondNext(kGe, b);
  ArmEmitDataProcReg(kArmMov, second, 0, scratch, b);
}

void ArmEmitClampRow(const BlitContext& c, int y, int scratch, ArmCodeBuffer* b) {
  if (!c.clampY) return;
  // Rows outside the source rectangle take its first or last row.
  ArmEmitLoadConst(scratch, uint32_t(c.srcClip.top) << 16, b);
  ArmEmitDataProcReg(kArmCmp, 0, y, scratch, b);
  ArmSetCondNext(kLt, b);
  ArmEmitDataProcReg(kArmMov, y, 0, scratch, b);
  ArmEmitLoadConst(scratch, uint32_t(c.srcClip.bottom - 1) << 16, b);
  ArmEmitDataProcReg(kArmCmp, 0, y, scratch, b);
  ArmSetCondNext(kGt, b);
  ArmEmitDataProcReg(kArmMov, y, 0, scratch, b);
}

void NearestRoutine::Interpolated(bool chroma) {
  ArmEmitAddConst(kX, kX, int32_t(c_.stepX), b_);
  ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16, b_);
  ArmEmitDataProc(kArmSub, kWx, kX, kCol, kLsl, 16, b_);
  ArmEmitSecondColumn(c_, kCol, kColB, kWx, kScratch, b_);
  ArmEmitLoadConst(kScratch, uint32_t(c_.src.width - 1), b_);
  Inside(kCol, kScratch);
  Inside(kColB, kScratch);
  const int results[3] = {kWord, kT0, kT1};
  const bool yuv = c_.src.IsYuv();
  for (int k = 0; k < 3; ++k) {
    if (yuv && k && c_.src.grey) {
      ArmEmitDataProcImm(kArmMov, results[k], 0, 128, 0, b_);
      continue;
    }
    if (yuv && k && !chroma) continue;
    Blend(results[k], k);
  }
  if (UsesTables(c_)) g_.AddressOf(kLr, tableAt_, 16);
}

void NearestRoutine::Blend(int rd, int k) {
  Sample(kSampleA, kCol, k, false);
  Sample(kSampleB, kColB, k, false);
  ArmEmitDataProcReg(kArmSub, kSampleB, kSampleB, kSampleA, b_);
  ArmEmitMultiply(kArmMul, kTop, kSampleB, kWx, 0, b_);
  ArmEmitDataProc(kArmAdd, kTop, kSampleA, kTop, kAsr, 16, b_);
  Sample(kSampleA, kCol, k, true);
  Sample(kSampleB, kColB, k, true);
  ArmEmitDataProcReg(kArmSub, kSampleB, kSampleB, kSampleA, b_);
  ArmEmitMultiply(kArmMul, kScratch, kSampleB, kWx, 0, b_);
  ArmEmitDataProc(kArmAdd, kSampleA, kSampleA, kScratch, kAsr, 16, b_);
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, WeightSlot(), b_);
  ArmEmitDataProcReg(kArmSub, kSampleA, kSampleA, kTop, b_);
  ArmEmitMultiply(kArmMul, kSampleB, kSampleA, kScratch, 0, b_);
  ArmEmitDataProc(kArmAdd, rd, kTop, kSampleB, kAsr, 16, b_);
}

void NearestRoutine::Sample(int rd, int col, int k, bool below) {
  const Side& s = c_.src;
  int base = kSrcRow;
  if (s.IsYuv() && k) {
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, ChromaRowSlot(s.planar && k == 2 ? 1 : 0, below), b_);
    if (s.planar) {
      ArmEmitDivide(kLr, col, kScratch, s.hsub, b_);
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStoreReg(kArmLdr, rd, kScratch, kLr, kLsl, 0, b_);
    } else if (s.packed444) {
      ArmEmitMulConst(kLr, col, kScratch, 3, b_);
      ArmEmitDataProcReg(kArmAdd, kScratch, kScratch, kLr, b_);
      Byte(kArmLdr, rd, kScratch, k == 1 ? s.posU : s.posV);
    } else {
      // Semi-planar pairs (2 bytes) or packed 4:2:2 pairs (4 bytes) of two columns.
      ArmEmitDataProcImm(kArmBic, kLr, col, 1, 0, b_);
      ArmEmitDataProc(kArmAdd, kScratch, kScratch, kLr, kLsl, s.packed422 ? 1 : 0, b_);
      Byte(kArmLdr, rd, kScratch, s.packed422 ? (k == 1 ? s.posU : s.posV) : k - 1);
    }
    return;
  }
  if (below) {
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, SecondRowSlot(), b_);
    base = kScratch;
  }
  if (s.IsYuv()) {
    if (s.packed422) {
      ArmEmitDataProcImm(kArmBic, rd, col, 1, 0, b_);
      ArmEmitDataProc(kArmAdd, kScratch, base, rd, kLsl, 1, b_);
      ArmEmitDataProcImm(kArmTst, 0, col, 1, 0, b_);
      Byte(kArmLdr, rd, kScratch, s.posY0, kEq);
      Byte(kArmLdr, rd, kScratch, s.posY1, kNe);
    } else if (s.packed444) {
      ArmEmitMulConst(rd, col, kScratch, 3, b_);
      ArmEmitDataProcReg(kArmAdd, kScratch, base, rd, b_);
      Byte(kArmLdr, rd, kScratch, s.posY0);
    } else {
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStoreReg(kArmLdr, rd, base, col, kLsl, 0, b_);
    }
    return;
  }
  if (s.indexed) {
    PaletteEntry(rd, base, col, kLr, kScratch);
  } else if (s.bitsPerPixel == 32) {
    ArmEmitLoadStoreReg(kArmLdr, rd, base, col, kLsl, 2, b_);
  } else if (s.bitsPerPixel == 16) {
    ArmEmitDataProc(kArmAdd, kScratch, base, col, kLsl, 1, b_);
    ArmSetFlagsNext(kHalf, b_);
    ArmEmitLoadStore(kArmLdr, rd, kScratch, 0, b_);
  } else {
    ArmEmitMulConst(rd, col, kScratch, 3, b_);
    ArmEmitDataProcReg(kArmAdd, kScratch, base, rd, b_);
    Byte(kArmLdr, rd, kScratch, 0);
    for (int i = 1; i < 3; ++i) {
      Byte(kArmLdr, kLr, kScratch, i);
      ArmEmitDataProc(kArmOrr, rd, rd, kLr, kLsl, 8 * i, b_);
    }
  }
  Extract(rd, rd, k);
}

void NearestRoutine::FetchYuv(bool chroma) {
  const Side& s = c_.src;
  if (s.packed422) {
    // Pair (col / 2) x 4, then the luma byte of the pixel's half of the pair.
    ArmEmitDataProcImm(kArmBic, kT0, kCol, 1, 0, b_);
    ArmEmitDataProc(kArmAdd, kT2, kSrcRow, kT0, kLsl, 1, b_);
    PairLuma(kArmLdr, kT2, kCol, s.posY0, s.posY1);
    if (chroma) Chroma(kArmLdr, kT2, s.posU, s.posV);
    return;
  }
  if (s.packed444) {
    ArmEmitMulConst(kT2, kCol, kScratch, 3, b_);
    ArmEmitDataProcReg(kArmAdd, kT2, kT2, kSrcRow, b_);
    const int at[3] = {s.posY0, s.posU, s.posV}, to[3] = {kWord, kT0, kT1};
    for (int k = 0; k < (chroma ? 3 : 1); ++k) {
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStore(kArmLdr, to[k], kT2, at[k], b_);
    }
    return;
  }
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, kWord, kSrcRow, kCol, kLsl, 0, b_);
  if (s.grey) {
    ArmEmitDataProcImm(kArmMov, kT0, 0, 128, 0, b_);
    ArmEmitDataProcImm(kArmMov, kT1, 0, 128, 0, b_);
    return;
  }
  if (!chroma) return;
  ArmEmitDivide(kT2, kCol, kScratch, s.hsub, b_);
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, ChromaRowSlot(0, 0), b_);
  if (s.semiPlanar) {
    ArmEmitDataProc(kArmAdd, kScratch, kScratch, kT2, kLsl, 1, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, kT0, kScratch, 0, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, kT1, kScratch, 1, b_);
    return;
  }
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, kT0, kScratch, kT2, kLsl, 0, b_);
  ArmEmitLoadStore(kArmLdr, kScratch, kSp, ChromaRowSlot(1, 0), b_);
  ArmSetFlagsNext(kByte, b_);
  ArmEmitLoadStoreReg(kArmLdr, kT1, kScratch, kT2, kLsl, 0, b_);
}

}  // namespace display::nearest
