// The level-3 blocks into packed RGB (BlitCodeGenQuad one to one, BlitCodeGenQuadRgb scaled,
// and BlitCodeGenCompile's packed 4:2:2 into 16 bits): each routine row walked along its source
// row, two pixels a step with their chroma shared where it is halved along the row. Unturned,
// two 16-bit pixels land side by side and are stored as one word (halves exchanged under a
// horizontal mirror) when the row is word-aligned, as two halfwords when it is not; with
// swapped axes each pixel is stored a pitch further down its column. 24- and 32-bit pixels are
// stored one by one.
#include "display/codegen/quad_routine.h"

namespace display::quad {

void YuvRgbRoutine::EmitBlocks() {
  const bool shareChroma = ShareChroma();
  const bool scaled = Scaled();
  const uint32_t rowLoop = Head(1);
  if (c_.dst.bitsPerPixel != 16) {
    // 24 and 32 bits: each pixel stored as it is converted, 32-bit ones as words where the
    // row is word-aligned.
    auto singles = [&](bool words) {
      const uint32_t loop = g_.BodyLabel();
      for (int pixel = 0; pixel < 2; ++pixel) {
        if (scaled) Advance(pixel, kT3, kT0, kT1);
        if (pixel == 0 || !shareChroma) FetchChroma(kT0, scaled ? kT3 : -1);
        Pixel(kT3, kT0, kT1, kT2, pixel == 1, scaled ? kT3 : -1);
        StoreSingle(kT3, kT1, words);
      }
      LoopEnd(loop, kT2);
    };
    if (c_.dst.bitsPerPixel == 32)
      WordsWhereAligned(true, singles);
    else
      singles(false);
  } else if (!c_.swap) {
    WordsWhereAligned(false, [&](bool words) {
      const uint32_t loop = g_.BodyLabel();
      if (scaled) Advance(0, kT3, kT0, kT1);
      FetchChroma(kT0, scaled ? kT3 : -1);
      Pixel(kT3, kT0, kT1, kT2, false, scaled ? kT3 : -1);
      if (scaled) Advance(1, kT0, kT1, kT2);
      if (!shareChroma) FetchChroma(scaled ? kT1 : kT0, scaled ? kT0 : -1);
      Pixel(kT0, kT0, kT1, kT2, true, scaled ? kT0 : -1);
      const int lo = c_.mirrorX ? kT0 : kT3, hi = c_.mirrorX ? kT3 : kT0;
      const int step = c_.mirrorX ? -4 : 4;
      if (words) {
        ArmEmitDataProc(kArmOrr, lo, lo, hi, kLsl, 16, b_);
        ArmSetFlagsNext(kPostIndex, b_);
        ArmEmitLoadStore(kArmStr, lo, kDst, step, b_);
      } else {
        ArmSetFlagsNext(kHalf, b_);
        ArmEmitLoadStore(kArmStr, hi, kDst, 2, b_);
        ArmSetFlagsNext(kHalf | kPostIndex, b_);
        ArmEmitLoadStore(kArmStr, lo, kDst, step, b_);
      }
      LoopEnd(loop, kT1);
    });
  } else {
    const uint32_t loop = g_.BodyLabel();
    for (int pixel = 0; pixel < 2; ++pixel) {
      if (scaled) Advance(pixel, kT3, kT0, kT1);
      if (pixel == 0 || !shareChroma) FetchChroma(kT0, scaled ? kT3 : -1);
      Pixel(kT3, kT0, kT1, kT2, pixel == 1, scaled ? kT3 : -1);
      // Down the destination column (up it when the pitch comes negated).
      ArmEmitLoadStore(kArmLdr, kT1, kSp, kDstPitches, b_);
      ArmSetFlagsNext(kHalf | kPostIndex, b_);
      ArmEmitLoadStoreReg(kArmStr, kT3, kDst, kT1, kLsl, 0, b_);
    }
    LoopEnd(loop, kT2);
  }
  RowTail(rowLoop);
  ArmEmitFrameExit(f_, b_);
}

}  // namespace display::quad
