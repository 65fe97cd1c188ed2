// The level-3 routines into packed RGB: the one-to-one and scaled blocks of YUV or packed RGB
// sources and packed 4:2:2 into 16 bits (quad_blocks.cpp), and the twofold enlargement of YUV
// into 16 bits (quad_doubling.cpp). They walk the source row by row with the pointers in
// registers, carry each row's quantisation errors in registers (16-bit destinations), store
// two 16-bit pixels, or one 32-bit pixel, as a word where the destination row is word-aligned,
// and step their pointers by row skips worked out once per call. What they share, the frame,
// the prologue, the preload and the conversion of one pixel, is here (quad_common.cpp).
#pragma once

#include <functional>
#include <vector>

#include "display/codegen/generate.h"
#include "display/codegen/plan.h"

namespace display::quad {

// Registers of the row walk.
enum : int {
  kY = 0,    // luma
  kU1 = 1,   // chroma plane 1 (U, or V for planes given V first)
  kU2 = 2,   // chroma plane 2
  kDst = 3,  // destination
  kErr = 4,  // errors of red, green, blue in 4, 5, 6
  kUWord = 7,
  kVWord = 8,
  kT0 = 9,
  kT1 = 10,
  kT2 = 11,
  kT3 = 12,
  kTables = 14,
};

// Branch targets ahead of the branch, found by the measuring pass and used by the writing one.
struct Marks {
  std::vector<uint32_t> at;
};

class YuvRgbRoutine {
 public:
  YuvRgbRoutine(const BlitContext& c, const ArmPlan& plan, ArmGen& g, uint32_t tableAt,
                Marks& marks);

  // Whether these routines convert the configuration: YUV from three planes (chroma halved or
  // not each way), semi-planar (level 2) or grey into packed RGB (16 bits also enlarged
  // twofold), packed 4:2:2 into packed RGB (level 3 one to one, level 2 at any scale),
  // packed 4:4:4 into packed RGB (level 2), and
  // packed RGB into packed RGB; one to one or scaled, with every scaled frame position inside
  // the source picture.
  static bool Handles(const BlitContext& c);

  void EmitBlocks();    // quad_blocks.cpp
  void EmitDoubling();  // quad_doubling.cpp

 private:
  // Frame slots (byte offsets from sp): the row counter, four working words (the row's
  // extent in luma bytes, the row's end, the routine rows to walk, the chroma row's bytes),
  // the side pointers and pitches as loaded, the rectangle and the per-plane row skips.
  int Slot(int word) const { return 4 * word; }
  static constexpr int kRow = 0, kExtent = 4, kRowEnd = 8, kRows = 12, kChromaBytes = 16;
  static constexpr int kSrcPlanes = 20, kSrcPitches = 32, kDstPlanes = 44, kDstPitches = 48,
                       kEndRow = 52, kRect = 56, kSkips = 72;
  // Scaled blocks: the x position of the pixel in hand, the row's y position, the band's first
  // x position.
  static constexpr int kPosX = 88, kPosY = 92, kStartX = 96, kFrameBytes = 104;
  // Skips: luma, plane 1, plane 2, destination (bytes added after a walked row).
  static int SkipSlot(int k) { return kSkips + 4 * k; }

  // Saves, loads the sides and moves each source pointer to the band's first sample; leaves
  // the source pixels of a walked row in lr. `rowsPerWalk` routine rows are written per
  // source row walked (2 when enlarging).
  void Prologue(int rowsPerWalk);
  // After the walk of a source row: the pointers to the next (chroma every second row where
  // it is halved vertically), the row counter against the rows to walk.
  void RowTail(uint32_t rowLoop);
  // PLD over the source rows the next routine rows read.
  void Preload();
  void PreloadRow(int base, int bytesSlot, int pitchSlot, bool next);
  // Each row's errors start at half a quantisation step; the row's end into its slot.
  void RowStart();
  // The prologue, then the head of the row loop (preload and row start); returns the loop.
  uint32_t Head(int rowsPerWalk);

  // Chroma of the next sample into the U and V words (nothing for grey); `temp` is worked.
  // Scaled blocks read it at the x position in `col`.
  void FetchChroma(int temp, int col = -1);
  // The next luma sample converted with the U and V words, its carried errors updated, and
  // packed into `out`; `y`, `r`, `g` are worked (out may be y). Packed 4:2:2 reads the first
  // or `second` luma of the pair at the pointer, and passes the pair after the second.
  void Pixel(int out, int y, int r, int g, bool second = false, int col = -1);
  // Positioned blocks (level 3 scaled, and level 2's two-by-two blocks): whether each routine
  // row reads its source rows at its own y position and each pixel its samples at its own x
  // position, and whether a block's pixels share the chroma of its first pixel along the
  // directions the source halves (unless the axes are swapped over chroma halved along the
  // row only; at level 2 only where no step shrinks, as its block plan has it).
  bool Scaled() const {
    return plan_.body == Body::kQuadRgbBlocks || (plan_.body == Body::kTwoByTwo && c_.level == 2) ||
           (plan_.body == Body::kTwoByTwo && c_.src.packed444);
  }
  bool SharesInBlocks() const { return !OwnPairs() && (c_.level == 3 || c_.noShrink); }
  // Packed RGB source: pixel words repacked field by field.
  bool Rgb() const { return c_.src.rgb; }
  // Bytes of plane 0 a source pixel takes; whether chroma comes from planes of its own.
  int SrcBytes() const { return Packed() ? 2 : Rgb() ? c_.src.bitsPerPixel / 8 : 1; }
  bool ChromaPlanes() const { return c_.src.HasChroma() && !Packed() && !c_.src.packed444; }
  // The packed RGB source pixel at the pointer (or at the x position in `col`) into `y`,
  // repacked into the destination's fields in `out`; `r` and `g` worked.
  void RgbPixel(int out, int y, int r, int g, int col);
  bool OwnPairs() const { return c_.swap && c_.src.hsub > 1 && c_.src.vsub == 1; }
  bool ShareChroma() const {
    return Scaled() ? SharesInBlocks() && c_.src.hsub > 1 : Packed() || c_.src.hsub == 2;
  }
  // Scaled blocks, before pixel `pixel` of a step: its x position into `col` and the next
  // one into the frame; before the second pixel the next position is compared with the
  // row's end (`temp`, `temp2` worked), and the flags last to the loop's branch.
  void Advance(int pixel, int col, int temp, int temp2);
  bool Packed() const { return c_.src.packed422; }
  // Only level-3 16-bit destinations carry their rows' quantisation errors.
  bool Diffusion() const {
    return c_.level == 3 && c_.mode == Mode::kYuvToRgb && c_.dst.bitsPerPixel == 16;
  }
  // A converted pixel of 24 or 32 bits in `px` stored at the destination pointer, which then
  // steps along the routine row; `temp` is worked. `words`: the row allows word stores.
  void StoreSingle(int px, int temp, bool words);
  // rd = the table word at byte `offset` + 4 x idx.
  void TableWord(int rd, int idx, int offset);

  // The row's pixel loop twice: with word stores, run where the destination row is
  // word-aligned (and with `secondRow` the row a pitch below too), and with halfword stores.
  void WordsWhereAligned(bool secondRow, const std::function<void(bool words)>& loop);

  // The loop end: the luma pointer against the row's end, unsigned, the limit's load hoisted
  // ahead of the body's last instruction.
  void LoopEnd(uint32_t loop, int scratch);

  // Forward branches: `Mark` records the target of branch `id`.
  void BranchAhead(int cond, int id);
  void Mark(int id);

  bool Grey() const { return c_.src.grey; }

  const BlitContext& c_;
  const ArmPlan& plan_;
  ArmGen& g_;
  ArmCodeBuffer* b_;
  uint32_t tableAt_;
  Marks& marks_;
  ArmFrame f_;
  bool maskChannel_[3] = {};  // the clamp table may give more bits than the channel has
};

}  // namespace display::quad

namespace display {

// YuvRgbRoutine's emission; false when the configuration is not one of its.
bool YuvRgbEmission(const BlitContext& c, const ArmPlan& plan, ArmEmission* e);

}  // namespace display
