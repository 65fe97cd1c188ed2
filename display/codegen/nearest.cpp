// BlitCodeGenNearest: one destination pixel a step, the source position advanced by its 16.16
// step before each use, truncated and kept inside the picture. Packed RGB destinations walk one
// pointer; YUV destinations store each sample at the address of its destination coordinates,
// so that subsampled chroma lands where the portable engine puts it in every orientation.
#include "display/codegen/nearest.h"

#include <algorithm>

namespace display {

namespace {

constexpr uint32_t kSrcOptions = kStepping | kKeepPlanes | kKeepPitches;
constexpr uint32_t kDstOptions = kKeepPlanes | kKeepPitches | kKeepRect;

bool Supported(const BlitContext& c) {
  if (c.level != 1 || c.src.genericPlanar || c.dst.genericPlanar) return false;
  if (c.mode == Mode::kYuvToRgb && !c.code) return false;
  return !c.dst.indexed;
}

bool UsesTables(const BlitContext& c) {
  return c.mode == Mode::kYuvToRgb || (c.mode == Mode::kYuvToYuv && c.levelWork);
}

// Words of the table block that follows the code: the palette, or the colour or level tables.
uint32_t TableBytes(const BlitContext& c) {
  if (c.src.indexed) return 4u << c.src.bitsPerPixel;
  return UsesTables(c) ? uint32_t(c.code->size) : 0;
}

// Moves `rm` by `shift` bits (left when positive) into rd, or ORs it in.
void ShiftInto(int op, int rd, int rn, int rm, int shift, ArmCodeBuffer* b) {
  ArmEmitDataProc(op, rd, rn, rm, shift >= 0 ? kLsl : kLsr, shift >= 0 ? shift : -shift, b);
}

// Register roles in the loops.
enum : int {
  kSrcRow = 0, kDst = 1, kX = 2, kCount = 3, kCol = 4, kWord = 5, kT0 = 6, kT1 = 7, kT2 = 8,
  kStepReg = 9, kLastCol = 11, kScratch = 12,
  // Interpolation: the second column, the horizontal weight, the two samples of a pair and
  // the blended upper row.
  kColB = 3, kWx = 10, kSampleA = 8, kSampleB = 9, kTop = 11,
};

class Nearest {
 public:
  Nearest(const BlitContext& c, ArmGen& g, uint32_t tableAt)
      : c_(c), g_(g), b_(&g.buf), f_(ArmLayoutFrame(kSrcOptions, kDstOptions)), tableAt_(tableAt),
        kWeightY(f_.work + 12), kSecondRow(f_.rectWork), kCountSlot(f_.dstSkips + 8) {}

  void Emit() {
    ArmEmitFrameEntry(f_, b_);
    StartPosition(6, c_.dstX, c_.stepX, c_.srcX, f_.posX);
    StartPosition(7, c_.dstY, c_.stepY, c_.srcY, f_.posY);
    ArmEmitLoadSides(f_, c_.dst.planes > 1 ? 3 : 1, c_.src.planes > 1 ? 3 : 1, b_);
    if (c_.dst.IsYuv()) PlaneOrigins();
    ArmEmitLoadConst(kStepReg, c_.stepX, b_);
    ArmEmitLoadConst(kLastCol, uint32_t(c_.src.width - 1), b_);

    const uint32_t rowLoop = g_.Label();
    RowStart();
    if (c_.centre) ArmEmitLoadStore(kArmStr, kCount, kSp, kCountSlot, b_);
    const uint32_t pixelLoop = g_.Label();
    Pixel();
    if (c_.centre) {
      // The interpolating body needs every register: the count lives in the frame.
      ArmEmitLoadStore(kArmLdr, kCount, kSp, kCountSlot, b_);
      ArmSetFlagsNext(1, b_);
      ArmEmitDataProcImm(kArmSub, kCount, kCount, 1, 0, b_);
      ArmEmitLoadStore(kArmStr, kCount, kSp, kCountSlot, b_);
    } else {
      ArmSetFlagsNext(1, b_);
      ArmEmitDataProcImm(kArmSub, kCount, kCount, 1, 0, b_);
    }
    ArmSetCondNext(kNe, b_);
    ArmEmitBranchTo(pixelLoop, b_);
    RowEnd();
    ArmSetCondNext(kLt, b_);
    ArmEmitBranchTo(rowLoop, b_);
    ArmEmitFrameExit(f_, b_);
    g_.labels.push_back(b_->count);
    if (c_.src.indexed) ArmEmitData(c_.src.palette, TableBytes(c_), b_);
    if (UsesTables(c_)) ArmEmitData(c_.code->base, TableBytes(c_), b_);
  }

 private:
  // Slot = (start - origin) x step - step + source origin x 65536: one step before the
  // first position, since the loops step before each use.
  // With centre sampling: (start - origin) x step - step / 2 - 32768 + source origin x 65536,
  // so that the first position used is half a step in, less half a source pixel.
  void StartPosition(int startReg, int32_t origin, uint32_t step, int32_t srcOrigin, int slot) {
    ArmEmitAddConst(kScratch, startReg, -origin, b_);
    ArmEmitMulConst(kScratch, kScratch, kLr, int32_t(step), b_);
    const uint32_t back = c_.centre ? (step >> 1) + 32768u : step;
    ArmEmitAddConst(kScratch, kScratch, int32_t(uint32_t(srcOrigin) * 65536u - back), b_);
    ArmEmitLoadStore(kArmStr, kScratch, kSp, slot, b_);
  }

  // Clamps `reg` into 0..limit register (or a constant loaded into the scratch register).
  void Inside(int reg, int limitReg) {
    ArmEmitDataProcImm(kArmCmp, 0, reg, 0, 0, b_);
    ArmSetCondNext(kLt, b_);
    ArmEmitDataProcImm(kArmMov, reg, 0, 0, 0, b_);
    ArmEmitDataProcReg(kArmCmp, 0, reg, limitReg, b_);
    ArmSetCondNext(kGt, b_);
    ArmEmitDataProcReg(kArmMov, reg, 0, limitReg, b_);
  }

  int DstBytes() const { return c_.dst.bitsPerPixel / 8; }

  void RowStart() {
    // y += step; source row = y >> 16 kept inside the picture.
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.posY, b_);
    ArmEmitAddConst(kT0, kT0, int32_t(c_.stepY), b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, f_.posY, b_);
    if (c_.clampY) {
      // Rows outside the source rectangle take its first or last row.
      ArmEmitLoadConst(kScratch, uint32_t(c_.srcClip.top) << 16, b_);
      ArmEmitDataProcReg(kArmCmp, 0, kT0, kScratch, b_);
      ArmSetCondNext(kLt, b_);
      ArmEmitDataProcReg(kArmMov, kT0, 0, kScratch, b_);
      ArmEmitLoadConst(kScratch, uint32_t(c_.srcClip.bottom - 1) << 16, b_);
      ArmEmitDataProcReg(kArmCmp, 0, kT0, kScratch, b_);
      ArmSetCondNext(kGt, b_);
      ArmEmitDataProcReg(kArmMov, kT0, 0, kScratch, b_);
    }
    if (c_.centre) {
      // The vertical weight, and the next row (the same row when the weight is 0).
      ArmEmitDataProc(kArmMov, kWord, 0, kT0, kAsr, 16, b_);
      ArmEmitDataProc(kArmSub, kT0, kT0, kWord, kLsl, 16, b_);
      ArmEmitLoadStore(kArmStr, kT0, kSp, kWeightY, b_);
      ArmSetFlagsNext(1, b_);
      ArmEmitDataProcReg(kArmMov, kT0, 0, kT0, b_);
      ArmEmitDataProcReg(kArmMov, kT0, 0, kWord, b_);
      ArmSetCondNext(kNe, b_);
      ArmEmitDataProcImm(kArmAdd, kT0, kWord, 1, 0, b_);
      ArmEmitLoadConst(kScratch, uint32_t(c_.src.height - 1), b_);
      Inside(kT0, kScratch);
      ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.srcPitches, b_);
      ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.srcPlanes, b_);
      ArmEmitMultiply(kArmMla, kT1, kT0, kT1, kT2, b_);
      ArmEmitLoadStore(kArmStr, kT1, kSp, kSecondRow, b_);
      ArmEmitDataProcReg(kArmMov, kT0, 0, kWord, b_);
    } else {
      ArmEmitDataProc(kArmMov, kT0, 0, kT0, kAsr, 16, b_);
    }
    ArmEmitLoadConst(kScratch, uint32_t(c_.src.height - 1), b_);
    Inside(kT0, kScratch);
    ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.srcPitches, b_);
    ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.srcPlanes, b_);
    ArmEmitMultiply(kArmMla, kSrcRow, kT0, kT1, kT2, b_);
    if (c_.src.IsYuv()) YuvRowStart();
    // The row's first position, its pixel count and its destination pointer.
    ArmEmitLoadStore(kArmLdr, kX, kSp, f_.posX, b_);
    ArmEmitLoadStore(kArmLdr, kCount, kSp, f_.rect + 8, b_);
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.rect, b_);
    ArmEmitDataProcReg(kArmSub, kCount, kCount, kT0, b_);
    if (c_.dst.IsYuv()) {
      // kDst walks the destination coordinate along the routine row; the other one of the
      // row goes to a working slot.
      ArmEmitDataProcReg(kArmMov, kDst, 0, kT0, b_);
      MapCoordinate(kDst, c_.swap ? c_.mirrorY : c_.mirrorX, c_.swap ? VerticalSpan() : HorizontalSpan());
      ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.row, b_);
      MapCoordinate(kT0, c_.swap ? c_.mirrorX : c_.mirrorY, c_.swap ? HorizontalSpan() : VerticalSpan());
      ArmEmitLoadStore(kArmStr, kT0, kSp, f_.work + 8, b_);
      return;
    }
    ArmEmitLoadStore(kArmLdr, kDst, kSp, f_.dstPlanes, b_);
  }

  int32_t HorizontalSpan() const { return c_.frame.left + c_.frame.right - 1; }
  int32_t VerticalSpan() const { return c_.frame.top + c_.frame.bottom - 1; }

  // A routine coordinate in `reg` to its destination coordinate: span - reg when mirrored.
  void MapCoordinate(int reg, bool mirrored, int32_t span) {
    if (!mirrored) return;
    ArmEmitDataProcImm(kArmRsb, reg, reg, 0, 0, b_);
    ArmEmitAddConst(reg, reg, span, b_);
  }

  // Byte offset of destination coordinate x within a row of plane p (luma, or chroma by
  // its subsampling), into rd; `x` is left alone.
  void DstColumnOffset(int rd, int x, int p) {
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
    ArmEmitDivConst(rd, x, kScratch, d.hsub, b_);
    if (d.semiPlanar) ArmEmitDataProc(kArmMov, rd, 0, rd, kLsl, 1, b_);
  }

  // Destination plane pointers come positioned at the band's first pixel; the YUV stores
  // address samples from the planes' origins, which are recovered here, and from the pitches
  // as they run down the picture (the caller negates them for a vertical mirror).
  void PlaneOrigins() {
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
      ArmEmitDivConst(kT2, kT1, kScratch, p ? d.vsub : 1, b_);
      ArmEmitMultiply(kArmMul, kT2, kWord, kT2, 0, b_);
      DstColumnOffset(kWord, kT0, p);
      ArmEmitDataProcReg(kArmAdd, kT2, kT2, kWord, b_);
      ArmEmitLoadStore(kArmLdr, kWord, kSp, f_.dstPlanes + 4 * p, b_);
      ArmEmitDataProcReg(kArmSub, kWord, kWord, kT2, b_);
      ArmEmitLoadStore(kArmStr, kWord, kSp, f_.dstPlanes + 4 * p, b_);
    }
  }

  // Chroma row pointers of the source row in kT0 into the working slots; the table block's
  // address into lr.
  void YuvRowStart() {
    const Side& s = c_.src;
    const bool packed = s.packed422 || s.packed444;
    if (s.planar || s.semiPlanar || (packed && c_.centre)) {
      ArmEmitDivConst(kT0, kT0, kScratch, s.vsub, b_);
      if (c_.centre) {
        // The chroma row below (kWord), kept inside the plane; the same row at weight 0.
        ArmEmitLoadStore(kArmLdr, kScratch, kSp, kWeightY, b_);
        ArmEmitDataProcImm(kArmCmp, 0, kScratch, 0, 0, b_);
        ArmEmitDataProcReg(kArmMov, kWord, 0, kT0, b_);
        ArmSetCondNext(kNe, b_);
        ArmEmitDataProcImm(kArmAdd, kWord, kT0, 1, 0, b_);
        ArmEmitLoadConst(kScratch, uint32_t((packed ? s.height : s.ChromaHeight()) - 1), b_);
        ArmEmitDataProcReg(kArmCmp, 0, kWord, kScratch, b_);
        ArmSetCondNext(kGt, b_);
        ArmEmitDataProcReg(kArmMov, kWord, 0, kScratch, b_);
      }
      const int planes[2] = {packed ? 0 : s.crossed ? 2 : 1, s.crossed ? 1 : 2};
      for (int k = 0; k < (s.planar ? 2 : 1); ++k) {
        for (int second = 0; second < (c_.centre ? 2 : 1); ++second) {
          ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.srcPitches + 4 * planes[k], b_);
          ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.srcPlanes + 4 * planes[k], b_);
          ArmEmitMultiply(kArmMla, kT1, second ? kWord : kT0, kT1, kT2, b_);
          ArmEmitLoadStore(kArmStr, kT1, kSp, ChromaRowSlot(k, second), b_);
        }
      }
    }
    if (UsesTables(c_)) g_.AddressOf(kLr, tableAt_, 16);
  }

  // Slots of the chroma row pointers (U or V, this row or the one below).
  int ChromaRowSlot(int k, int second) const {
    return second ? f_.dstSkips + 4 * k : f_.work + 4 * k;
  }

  void Pixel() {
    if (c_.centre) {
      Interpolated();
    } else {
      ArmEmitDataProcReg(kArmAdd, kX, kX, kStepReg, b_);
      ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16, b_);
      Inside(kCol, kLastCol);
    }
    switch (c_.mode) {
      case Mode::kYuvToRgb:
        if (!c_.centre) FetchYuv();
        ToRgb();
        break;
      case Mode::kRgbToRgb:
        if (!c_.centre) Fetch();
        Pack();
        break;
      case Mode::kYuvToYuv:
        if (!c_.centre) FetchYuv();
        Levels();
        break;
      case Mode::kRgbToYuv:
        if (!c_.centre) Fetch();
        ToYuv();
        break;
    }
    if (c_.dst.IsYuv()) {
      StoreYuv();
      const bool back = c_.swap ? c_.mirrorY : c_.mirrorX;
      ArmEmitDataProcImm(back ? kArmSub : kArmAdd, kDst, kDst, 1, 0, b_);
      return;
    }
    Store();
    // Along a routine row: the pixel size, or the pitch when the axes are swapped.
    if (c_.swap) {
      ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPitches, b_);
      ArmEmitDataProcReg(kArmAdd, kDst, kDst, kScratch, b_);
    } else {
      ArmEmitAddConst(kDst, kDst, c_.mirrorX ? -DstBytes() : DstBytes(), b_);
    }
  }

  // The palette entry of the indexed sample at `col` of the row at `base`, into rd; `temp`
  // and `address` are worked (the divisions and products here are shifts).
  void PaletteEntry(int rd, int base, int col, int temp, int address) {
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

  // The source pixel's word (packed RGB) or palette entry (indexed) into kWord.
  void Fetch() {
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

  void Byte(int op, int reg, int base, int offset, int cond = kAl) {
    ArmSetFlagsNext(kByte, b_);
    ArmSetCondNext(cond, b_);
    ArmEmitLoadStore(op, reg, base, offset, b_);
  }
  // Luma (kWord) of a 4:2:2 pair at `base`: the first or second sample by the column's parity.
  void PairLuma(int op, int base, int column, int first, int second) {
    ArmEmitDataProcImm(kArmTst, 0, column, 1, 0, b_);
    Byte(op, kWord, base, first, kEq);
    Byte(op, kWord, base, second, kNe);
  }
  // U (kT0) and V (kT1) at two offsets from `base`.
  void Chroma(int op, int base, int u, int v) {
    Byte(op, kT0, base, u);
    Byte(op, kT1, base, v);
  }

  // ---- centre sampling: four samples a component, blended by the weights ----

  void Interpolated() {
    ArmEmitAddConst(kX, kX, int32_t(c_.stepX), b_);
    ArmEmitDataProc(kArmMov, kCol, 0, kX, kAsr, 16, b_);
    ArmEmitDataProc(kArmSub, kWx, kX, kCol, kLsl, 16, b_);
    if (c_.clampX) {
      // Left of the source rectangle: its first column, unblended; at its last column the
      // pair is that column twice.
      ArmEmitLoadConst(kScratch, uint32_t(c_.srcClip.left), b_);
      ArmEmitDataProcReg(kArmCmp, 0, kCol, kScratch, b_);
      ArmSetCondNext(kLt, b_);
      ArmEmitDataProcReg(kArmMov, kCol, 0, kScratch, b_);
      ArmSetCondNext(kLt, b_);
      ArmEmitDataProcImm(kArmMov, kWx, 0, 0, 0, b_);
      ArmEmitLoadConst(kScratch, uint32_t(c_.srcClip.right - 1), b_);
      ArmEmitDataProcReg(kArmCmp, 0, kCol, kScratch, b_);
      ArmSetCondNext(kLt, b_);
      ArmEmitDataProcImm(kArmAdd, kColB, kCol, 1, 0, b_);
      ArmSetCondNext(kGe, b_);
      ArmEmitDataProcReg(kArmMov, kColB, 0, kScratch, b_);
    } else {
      ArmEmitDataProcImm(kArmAdd, kColB, kCol, 1, 0, b_);
    }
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
      Blend(results[k], k);
    }
    if (UsesTables(c_)) g_.AddressOf(kLr, tableAt_, 16);
  }

  // rd = top + ((bottom - top) x wy >> 16), top and bottom blended along the row by wx.
  void Blend(int rd, int k) {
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
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, kWeightY, b_);
    ArmEmitDataProcReg(kArmSub, kSampleA, kSampleA, kTop, b_);
    ArmEmitMultiply(kArmMul, kSampleB, kSampleA, kScratch, 0, b_);
    ArmEmitDataProc(kArmAdd, rd, kTop, kSampleB, kAsr, 16, b_);
  }

  // Component k (luma, U, V; or R, G, B aligned) of the source sample at column `col` of
  // this row or the one below, into rd. Uses the scratch register and lr.
  void Sample(int rd, int col, int k, bool below) {
    const Side& s = c_.src;
    int base = kSrcRow;
    if (s.IsYuv() && k) {
      ArmEmitLoadStore(kArmLdr, kScratch, kSp, ChromaRowSlot(s.planar && k == 2 ? 1 : 0, below), b_);
      if (s.planar) {
        ArmEmitDivConst(kLr, col, kScratch, s.hsub, b_);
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
      ArmEmitLoadStore(kArmLdr, kScratch, kSp, kSecondRow, b_);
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

  // Luma into kWord, U into kT0, V into kT1.
  void FetchYuv() {
    const Side& s = c_.src;
    if (s.packed422) {
      // Pair (col / 2) x 4, then the luma byte of the pixel's half of the pair.
      ArmEmitDataProcImm(kArmBic, kT0, kCol, 1, 0, b_);
      ArmEmitDataProc(kArmAdd, kT2, kSrcRow, kT0, kLsl, 1, b_);
      PairLuma(kArmLdr, kT2, kCol, s.posY0, s.posY1);
      Chroma(kArmLdr, kT2, s.posU, s.posV);
      return;
    }
    if (s.packed444) {
      ArmEmitMulConst(kT2, kCol, kScratch, 3, b_);
      ArmEmitDataProcReg(kArmAdd, kT2, kT2, kSrcRow, b_);
      const int at[3] = {s.posY0, s.posU, s.posV}, to[3] = {kWord, kT0, kT1};
      for (int k = 0; k < 3; ++k) {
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
    ArmEmitDivConst(kT2, kCol, kScratch, s.hsub, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.work, b_);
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
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.work + 4, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, kT1, kScratch, kT2, kLsl, 0, b_);
  }

  // Table-driven: red = Y + V words, blue = Y + U, green = Y + (U + V) << 16; each channel
  // through the clamp table at the block's start (lr), then packed into kT2.
  void ToRgb() {
    const int tables[3] = {c_.yTable, c_.uTable, c_.vTable}, regs[3] = {kWord, kT0, kT1};
    for (int k = 0; k < 3; ++k) {
      ArmEmitAddConst(kT2, kLr, tables[k], b_);
      ArmEmitLoadStoreReg(kArmLdr, regs[k], kT2, regs[k], kLsl, 2, b_);
    }
    ArmEmitDataProcReg(kArmAdd, kT2, kT0, kT1, b_);
    ArmEmitDataProc(kArmAdd, kT2, kWord, kT2, kLsl, 16, b_);  // green
    ArmEmitDataProcReg(kArmAdd, kT1, kWord, kT1, b_);          // red
    ArmEmitDataProcReg(kArmAdd, kT0, kWord, kT0, b_);          // blue
    const int sums[3] = {kT1, kT2, kT0};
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

  // Level work through the 512-byte table behind the code (lr): luma by the first half,
  // chroma by the second when both sides have three planes.
  void Levels() {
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

  // R, G, B of the pixel word in kWord to Y, U, V in kWord, kT0, kT1 by the destination
  // matrix's integer sums (shift-and-add forms of the coefficients).
  void ToYuv() {
    Components();
    struct Sum {
      int r, g, b, add, shift;
      bool limit;  // min(sum, 65280)
    };
    static constexpr Sum kSums[4][3] = {
        {{65, 129, 25, 4096, 8, false}, {-19, -37, 56, 16384, 7, false}, {56, -47, -9, 16384, 7, false}},
        {{77, 150, 29, 128, 8, true}, {-43, -85, 128, 32768, 8, true}, {128, -107, -21, 32895, 8, true}},
        {{47, 157, 16, 4096, 8, false}, {-13, -43, 56, 16384, 7, false}, {56, -51, -5, 16384, 7, false}},
        {{54, 183, 18, 128, 8, false}, {-29, -99, 128, 32768, 8, false}, {32, -29, -3, 8192, 6, false}}};
    const int into[3] = {kWord, kLr, kCol};
    for (int k = 0; k < 3; ++k) {
      const Sum& m = kSums[c_.dst.matrix & 3][k];
      ArmEmitMulConst(into[k], kT0, kScratch, m.r, b_);
      ArmEmitMulConst(kScratch, kT1, kScratch, m.g, b_);
      ArmEmitDataProcReg(kArmAdd, into[k], into[k], kScratch, b_);
      ArmEmitMulConst(kScratch, kT2, kScratch, m.b, b_);
      ArmEmitDataProcReg(kArmAdd, into[k], into[k], kScratch, b_);
      ArmEmitAddConst(into[k], into[k], m.add, b_);
      if (m.limit) {
        ArmEmitLoadConst(kScratch, 65280, b_);
        ArmEmitDataProcReg(kArmCmp, 0, into[k], kScratch, b_);
        ArmSetCondNext(kGt, b_);
        ArmEmitDataProcReg(kArmMov, into[k], 0, kScratch, b_);
      }
      ArmEmitDataProc(kArmMov, into[k], 0, into[k], kLsr, m.shift, b_);
    }
    ArmEmitDataProcReg(kArmMov, kT0, 0, kLr, b_);
    ArmEmitDataProcReg(kArmMov, kT1, 0, kCol, b_);
  }

  // Y in kWord, U in kT0, V in kT1 stored at the destination coordinates: the routine-row
  // coordinate in kDst, the other in its working slot.
  void StoreYuv() {
    const Side& d = c_.dst;
    const int x = c_.swap ? kT2 : kDst, y = c_.swap ? kDst : kT2;
    ArmEmitLoadStore(kArmLdr, kT2, kSp, f_.work + 8, b_);
    // Luma: origin + y x pitch + column offset (+ the half of a 4:2:2 pair).
    RowAddress(kCol, y, 0);
    DstColumnOffset(kScratch, x, 0);
    ArmEmitDataProcReg(kArmAdd, kCol, kCol, kScratch, b_);
    if (d.packed422) {
      PairLuma(kArmStr, kCol, x, d.posY0, d.posY1);
    } else {
      Byte(kArmStr, kWord, kCol, d.posY0);
    }
    if (!d.HasChroma()) return;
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

  // rd = origin of plane p + (y / its vertical subsampling) x its pitch. Uses kScratch.
  void RowAddress(int rd, int y, int p) {
    ArmEmitDivConst(rd, y, kScratch, p ? c_.dst.vsub : 1, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPitches + 4 * p, b_);
    ArmEmitMultiply(kArmMul, rd, kScratch, rd, 0, b_);
    ArmEmitLoadStore(kArmLdr, kScratch, kSp, f_.dstPlanes + 4 * p, b_);
    ArmEmitDataProcReg(kArmAdd, rd, rd, kScratch, b_);
  }

  // Each component to the common alignment, cut to the destination's bits and moved into
  // its field; the result in kT2.
  void Pack() {
    const Side& d = c_.dst;
    Components();
    for (int k = 0; k < 3; ++k) {
      ArmEmitAndConst(kT0 + k, kT0 + k, (0xFFu << (8 - d.bits[k])) & 0xFF, b_);
      ShiftInto(kArmMov, kT0 + k, 0, kT0 + k, d.low[k] - (8 - d.bits[k]), b_);
    }
    ArmEmitDataProcReg(kArmOrr, kT2, kT2, kT0, b_);
    ArmEmitDataProcReg(kArmOrr, kT2, kT2, kT1, b_);
  }

  // The three aligned components into kT0, kT1, kT2: from the pixel word in kWord, or, when
  // interpolating, from kWord, kT0, kT1 where the blend left them.
  void Components() {
    if (c_.centre) {
      ArmEmitDataProcReg(kArmMov, kT2, 0, kT1, b_);
      ArmEmitDataProcReg(kArmMov, kT1, 0, kT0, b_);
      ArmEmitDataProcReg(kArmMov, kT0, 0, kWord, b_);
      return;
    }
    for (int k = 0; k < 3; ++k) Extract(kT0 + k, kWord, k);
  }

  // Component k of the source pixel word in `from`, moved to the common alignment, into rd.
  void Extract(int rd, int from, int k) {
    const Side& s = c_.src;
    ArmEmitAndConst(rd, from, s.mask[k], b_);
    ShiftInto(kArmMov, rd, 0, rd, (8 - s.bits[k]) - s.low[k], b_);
  }

  void Store() {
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

  // The destination pointer moves to the next routine row: the pitch, or the pixel size when
  // the axes are swapped; then the row counter against the band's bottom.
  void RowEnd() {
    if (c_.dst.IsYuv()) {
      RowCount();
      return;
    }
    ArmEmitLoadStore(kArmLdr, kDst, kSp, f_.dstPlanes, b_);
    if (c_.swap) {
      ArmEmitAddConst(kDst, kDst, c_.mirrorX ? -DstBytes() : DstBytes(), b_);
    } else {
      ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.dstPitches, b_);
      ArmEmitDataProcReg(kArmAdd, kDst, kDst, kT0, b_);
    }
    ArmEmitLoadStore(kArmStr, kDst, kSp, f_.dstPlanes, b_);
    RowCount();
  }

  void RowCount() {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, f_.row, b_);
    ArmEmitDataProcImm(kArmAdd, kT0, kT0, 1, 0, b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, f_.row, b_);
    ArmEmitLoadStore(kArmLdr, kT1, kSp, f_.rect + 12, b_);
    ArmEmitDataProcReg(kArmCmp, 0, kT0, kT1, b_);
  }

  const BlitContext& c_;
  ArmGen& g_;
  ArmCodeBuffer* b_;
  ArmFrame f_;
  uint32_t tableAt_;
  // Slots of the interpolating routine: the vertical weight, the source row below, the count.
  const int kWeightY, kSecondRow, kCountSlot;
};

}  // namespace

int BlitCodeGenNearest(const BlitContext& c, ArmRoutine* out, const ArmCodeMemory& memory,
                       const ArmPassHook& hook) {
  *out = {};
  if (!Supported(c)) return 1;
  // The palette follows the code; its position is known once the measuring pass has run.
  const uint32_t tableWords = (TableBytes(c) + 3) / 4;
  uint32_t measured = 0;
  return ArmGenerate(
      [&](ArmGen& g) {
        Nearest(c, g, measured - tableWords).Emit();
        if (g.pass == 0) measured = g.buf.count;
      },
      out, memory, hook);
}

std::vector<ArmBandCall> ArmBandCalls(const BlitContext& c, const BlitRect& rect,
                                      const int32_t* dstPitches) {
  std::vector<ArmBandCall> calls;
  const Side& d = c.dst;
  ForEachBand(c, rect, [&](const BlitRect& b) {
    ArmBandCall call{ToRoutineAxes(c, b), {}, {}};
    // The destination pixel of the band's first routine pixel.
    const int mu = MapU(c, call.rect.left), mv = MapV(c, call.rect.top);
    const int X = c.swap ? mv : mu, Y = c.swap ? mu : mv;
    for (int p = 0; p < d.planes; ++p) {
      // Each plane at the sample that holds the pixel.
      int column;
      if (d.rgb) column = X * (d.bitsPerPixel / 8);
      else if (p == 0) column = d.packed422 ? (X >> 1) * 4 : d.packed444 ? X * 3 : X;
      else column = X / d.hsub * (d.semiPlanar ? 2 : 1);
      call.dstOffset[p] = (p ? Y / d.vsub : Y) * dstPitches[p] + column;
      call.dstPitch[p] = c.mirrorY ? -dstPitches[p] : dstPitches[p];
    }
    calls.push_back(call);
  });
  return calls;
}

}  // namespace display
