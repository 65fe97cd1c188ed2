// BlitCodeGenQuad's twofold enlargement of YUV into 16-bit RGB: each source pixel converted
// once, its error carried along the source row, and written as two by two equal pixels: the
// halfword doubled into a word, stored on two routine rows. Unturned, the words of two source
// pixels go out with one STM on each row; with swapped axes each word goes down the column,
// a pitch apart. Rows that are not word-aligned take halfword stores.
#include "display/codegen/quad_routine.h"

namespace display::quad {

void YuvRgbRoutine::EmitDoubling() {
  const bool shareChroma = ShareChroma();
  const uint32_t rowLoop = Head(2);
  WordsWhereAligned(true, [&](bool words) {
    const uint32_t loop = g_.BodyLabel();
    if (!c_.swap) {
      // The first source pixel's word lies at the lower address unless the row runs
      // backwards; a block store takes the lower-numbered register first.
      const int a = c_.mirrorX ? kT1 : kT0, b = c_.mirrorX ? kT0 : kT1;
      const int dir = c_.mirrorX ? -1 : 1;
      FetchChroma(b);
      Pixel(a, a, kT2, kT3);
      if (!shareChroma) FetchChroma(b);
      Pixel(b, b, kT2, kT3);
      for (int w : {a, b}) ArmEmitDataProc(kArmOrr, w, w, w, kLsl, 16, b_);
      ArmEmitLoadStore(kArmLdr, kT2, kSp, kDstPitches, b_);
      ArmEmitDataProcReg(kArmAdd, kT2, kT2, kDst, b_);
      const uint32_t list = 1u << kT0 | 1u << kT1;
      if (words) {
        ArmSetFlagsNext((dir > 0 ? kBlockIa : kBlockDa) | kWriteBack16, b_);
        ArmEmitBlockTransfer(kArmStm, kDst, list, b_);
        ArmSetFlagsNext(dir > 0 ? kBlockIa : kBlockDa, b_);
        ArmEmitBlockTransfer(kArmStm, kT2, list, b_);
      } else {
        for (int k = 0; k < 2; ++k) {
          const int w = k ? b : a, at = 4 * dir * k;
          for (int base : {int(kDst), int(kT2)}) {
            for (int half = 0; half < 2; ++half) {
              ArmSetFlagsNext(kHalf, b_);
              ArmEmitLoadStore(kArmStr, w, base, at + 2 * half, b_);
            }
          }
        }
        ArmEmitAddConst(kDst, kDst, 8 * dir, b_);
      }
      LoopEnd(loop, kT3);
    } else {
      ArmEmitLoadStore(kArmLdr, kT3, kSp, kDstPitches, b_);
      for (int pixel = 0; pixel < 2; ++pixel) {
        if (pixel == 0 || !shareChroma) FetchChroma(kT0);
        Pixel(kT0, kT0, kT1, kT2);
        ArmEmitDataProc(kArmOrr, kT0, kT0, kT0, kLsl, 16, b_);
        // Two routine columns: two destination rows, a pitch apart.
        for (int row = 0; row < 2; ++row) {
          if (words) {
            ArmSetFlagsNext(kPostIndex, b_);
            ArmEmitLoadStoreReg(kArmStr, kT0, kDst, kT3, kLsl, 0, b_);
          } else {
            ArmSetFlagsNext(kHalf, b_);
            ArmEmitLoadStore(kArmStr, kT0, kDst, 2, b_);
            ArmSetFlagsNext(kHalf | kPostIndex, b_);
            ArmEmitLoadStoreReg(kArmStr, kT0, kDst, kT3, kLsl, 0, b_);
          }
        }
      }
      LoopEnd(loop, kT1);
    }
  });
  RowTail(rowLoop);
  ArmEmitFrameExit(f_, b_);
}

}  // namespace display::quad
