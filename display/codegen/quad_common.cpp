// What the level-3 routines into 16-bit RGB share: the frame, the prologue that positions
// the source pointers and works out the row skips, the preload, the row's start and end, and
// the table-driven conversion of one pixel with its carried errors.
#include <algorithm>
#include <memory>

#include "display/codegen/nearest_routine.h"
#include "display/codegen/planes.h"
#include "display/codegen/quad_routine.h"

namespace display {

namespace quad {

YuvRgbRoutine::YuvRgbRoutine(const BlitContext& c, const ArmPlan& plan, ArmGen& g, uint32_t tableAt,
                             Marks& marks)
    : c_(c), plan_(plan), g_(g), b_(&g.buf), tableAt_(tableAt), marks_(marks) {
  f_.size = kFrameBytes;
  f_.row = kRow;
  f_.rect = kRect;
  f_.srcPlanes = kSrcPlanes;
  f_.srcPitches = kSrcPitches;
  f_.dstPlanes = kDstPlanes;
  f_.dstPitches = kDstPitches;
  // A channel whose clamp table could hand it a neighbour's wider value keeps only its bits.
  const int clampBytes = std::min(c.yTable, c.code ? int(c.code->size) : 0);
  for (int k = 0; k < 3; ++k) {
    const int most = (1 << c.dst.bits[k]) - 1;
    for (int i = 0; i < clampBytes && !maskChannel_[k]; ++i)
      maskChannel_[k] = c.code->base[i] > most;
  }
}

bool YuvRgbRoutine::Handles(const BlitContext& c) {
  const Side& s = c.src;
  const Side& d = c.dst;
  if (c.level < 2 || !d.rgb) return false;
  const Body body = PlanRoutine(c).body;
  // Level 2's blocks without centre sampling read at truncated positions like the scaled
  // blocks of level 3.
  const bool level2 = c.level == 2 && body == Body::kTwoByTwo && !c.centre;
  // Level 3's general body one to one over packed 4:4:4: positioned blocks as at level 2.
  const bool wide = c.level == 3 && body == Body::kTwoByTwo && c.oneToOne && s.packed444;
  const bool scaled = body == Body::kQuadRgbBlocks || level2 || wide;
  // Level 3's general body one to one over packed 4:2:2 into 24 or 32 bits: pairs on the
  // source's pair grid, each with its own chroma.
  const bool packedWide =
      c.level == 3 && body == Body::kTwoByTwo && c.oneToOne && s.packed422 && d.bitsPerPixel >= 24;
  if (body != Body::kQuadBlocks && body != Body::kQuadDoubling && !scaled &&
      body != Body::kPacked422ToRgb16 && !packedWide)
    return false;
  if (scaled && !ArmFrameInsideSource(c)) return false;
  if (c.mode == Mode::kRgbToRgb) return s.rgb;
  if (c.mode != Mode::kYuvToRgb || !c.code) return false;
  // The clamp tables give each channel at its own bit count, or at more bits above it.
  for (int k = 0; k < 3; ++k)
    if (c.chanShift[k] - 20 > 8 - d.bits[k]) return false;
  if (s.packed422) return body == Body::kPacked422ToRgb16 || packedWide || level2;
  if (s.packed444) return level2 || wide;
  const bool planes = s.planar && s.planes == 3 && s.hsub <= 2 && s.vsub <= 2;
  return s.grey || planes || (level2 && s.semiPlanar);
}

void YuvRgbRoutine::BranchAhead(int cond, int id) {
  if (marks_.at.size() <= size_t(id)) marks_.at.resize(size_t(id) + 1, 0);
  const uint32_t target = g_.pass ? marks_.at[size_t(id)] : b_->count;
  ArmSetCondNext(cond, b_);
  ArmEmitBranchTo(target, b_);
}

void YuvRgbRoutine::Mark(int id) {
  if (marks_.at.size() <= size_t(id)) marks_.at.resize(size_t(id) + 1, 0);
  if (g_.pass == 0) marks_.at[size_t(id)] = b_->count;
  g_.labels.push_back(b_->count);
}

void YuvRgbRoutine::TableWord(int rd, int idx, int offset) {
  ArmEmitDataProc(kArmAdd, rd, kTables, idx, kLsl, 2, b_);
  if (offset & ~0xFFF) ArmEmitAddConst(rd, rd, offset & ~0xFFF, b_);
  ArmEmitLoadStore(kArmLdr, rd, rd, offset & 0xFFF, b_);
}

void YuvRgbRoutine::Prologue(int rowsPerWalk) {
  const Side& s = c_.src;
  const int walkShift = ArmLog2(rowsPerWalk);
  ArmEmitFrameEntry(f_, b_);
  ArmEmitLoadStore(kArmStr, 9, kSp, kEndRow, b_);
  ArmEmitLoadSides(f_, 1, s.planes > 1 ? 3 : 1, b_);
  // The source sample of the band's first pixel: (start - origin) x step + source origin, its
  // integer part folded into each plane's pointer.
  ArmEmitLoadStore(kArmLdr, 10, kSp, kRect, b_);
  ArmEmitLoadStore(kArmLdr, 11, kSp, kRect + 4, b_);
  const int32_t origins[2] = {c_.dstX, c_.dstY}, sources[2] = {c_.srcX, c_.srcY};
  const uint32_t steps[2] = {c_.stepX, c_.stepY};
  for (int axis = 0; axis < 2; ++axis) {
    const int reg = 10 + axis;
    ArmEmitAddConst(reg, reg, -origins[axis], b_);
    ArmEmitMulConst(reg, reg, 12, int32_t(steps[axis]), b_);
    ArmEmitAddConst(reg, reg, int32_t(uint32_t(sources[axis]) << 16), b_);
    if (Scaled()) {
      ArmEmitLoadStore(kArmStr, reg, kSp, axis ? kPosY : kStartX, b_);
    } else {
      ArmEmitDataProc(kArmMov, reg, 0, reg, kAsr, 16, b_);
    }
  }
  if (Scaled()) {
    // The x position past the band's last pixel ends each row.
    ArmEmitMulConst(12, kLr, 11, int32_t(c_.stepX), b_);
    ArmEmitDataProcReg(kArmAdd, 12, 12, 10, b_);
    ArmEmitLoadStore(kArmStr, 12, kSp, kRowEnd, b_);
  }
  if (!Scaled()) {
    // Packed 4:2:2 starts on a pair (an even column), four bytes a pair.
    ArmEmitMultiply(kArmMla, kY, 11, 6, kY, b_);
    ArmEmitMulConst(12, 10, 12, SrcBytes(), b_);
    ArmEmitDataProcReg(kArmAdd, kY, kY, 12, b_);
  }
  if (ChromaPlanes() && !Scaled()) {
    for (int p = 1; p <= 2; ++p) {
      ArmEmitDataProc(kArmMov, 12, 0, 11, kAsr, ArmLog2(s.vsub), b_);
      ArmEmitMultiply(kArmMla, p, 12, 6 + p, p, b_);
      ArmEmitDataProc(kArmAdd, p, p, 10, kAsr, ArmLog2(s.hsub), b_);
    }
  }
  // Source pixels of a walked row, and the bytes each chroma plane reads of it.
  if (walkShift) ArmEmitDataProc(kArmMov, kLr, 0, kLr, kLsr, walkShift, b_);
  ArmEmitMulConst(12, kLr, 11, SrcBytes(), b_);
  ArmEmitLoadStore(kArmStr, 12, kSp, kExtent, b_);
  if (ChromaPlanes()) {
    ArmEmitDataProc(kArmMov, 12, 0, kLr, kLsr, ArmLog2(s.hsub), b_);
    ArmEmitLoadStore(kArmStr, 12, kSp, kChromaBytes, b_);
  }
  ArmEmitLoadStore(kArmLdr, 11, kSp, kRect + 4, b_);
  ArmEmitLoadStore(kArmLdr, 12, kSp, kRect + 12, b_);
  ArmEmitDataProcReg(kArmSub, 12, 12, 11, b_);
  if (walkShift) ArmEmitDataProc(kArmMov, 12, 0, 12, kLsr, walkShift, b_);
  ArmEmitLoadStore(kArmStr, 12, kSp, kRows, b_);
  ArmEmitDataProcImm(kArmMov, 12, 0, 0, 0, b_);
  ArmEmitLoadStore(kArmStr, 12, kSp, kRow, b_);

  // Row skips: what each pointer lacks, after a walked row, to reach the next one's start.
  ArmEmitLoadStore(kArmLdr, 11, kSp, kExtent, b_);
  ArmEmitDataProcReg(kArmSub, 12, 6, 11, b_);
  ArmEmitLoadStore(kArmStr, 12, kSp, SkipSlot(0), b_);
  if (ChromaPlanes()) {
    ArmEmitLoadStore(kArmLdr, 11, kSp, kChromaBytes, b_);
    for (int p = 1; p <= 2; ++p) {
      ArmEmitDataProcReg(kArmSub, 12, 6 + p, 11, b_);
      ArmEmitLoadStore(kArmStr, 12, kSp, SkipSlot(p), b_);
    }
  }
  // A walked row writes `rowsPerWalk` routine rows of pixel bytes x rowsPerWalk a source
  // pixel.
  const int bytes = c_.dst.bitsPerPixel / 8 * rowsPerWalk;
  const int along = c_.mirrorX ? -bytes : bytes;
  if (!c_.swap) {
    // Down the pitch, back across the row.
    ArmEmitMulConst(11, kLr, 12, bytes, b_);
    ArmEmitDataProc(kArmMov, 12, 0, 9, kLsl, walkShift, b_);
    ArmEmitDataProcReg(along > 0 ? kArmSub : kArmAdd, 12, 12, 11, b_);
  } else {
    // The row ran down a column: back up it, then across by the routine rows written.
    ArmEmitMultiply(kArmMul, 12, kLr, 9, 0, b_);
    if (walkShift) ArmEmitDataProc(kArmMov, 12, 0, 12, kLsl, walkShift, b_);
    ArmEmitDataProcImm(kArmRsb, 12, 12, 0, 0, b_);
    ArmEmitAddConst(12, 12, along, b_);
  }
  ArmEmitLoadStore(kArmStr, 12, kSp, SkipSlot(3), b_);

  if (c_.mode == Mode::kYuvToRgb) g_.AddressOf(kTables, tableAt_, 16);
  if (Grey()) {
    // Grey has mid-grey chroma throughout.
    ArmEmitDataProcImm(kArmMov, kT0, 0, 128, 0, b_);
    TableWord(kUWord, kT0, c_.uTable);
    TableWord(kVWord, kT0, c_.vTable);
  }
}

void YuvRgbRoutine::PreloadRow(int base, int bytesSlot, int pitchSlot, bool next) {
  for (int row = 0; row < (next ? 2 : 1); ++row) {
    if (row) {
      ArmEmitLoadStore(kArmLdr, kT3, kSp, pitchSlot, b_);
      ArmEmitDataProcReg(kArmAdd, base, base, kT3, b_);
    }
    // From 32 bytes before the row, two lines a step, while below that start plus the row.
    ArmEmitDataProcImm(kArmSub, kT0, base, 32, 0, b_);
    ArmEmitLoadStore(kArmLdr, kT1, kSp, bytesSlot, b_);
    ArmEmitDataProcReg(kArmAdd, kT1, kT0, kT1, b_);
    ArmEmitPreloadWalk(g_, kT0, kT1);
  }
}

void YuvRgbRoutine::Preload() {
  const Side& s = c_.src;
  // Once a group: its first routine row reads the rows of the whole group.
  ArmEmitLoadStore(kArmLdr, kT0, kSp, kRow, b_);
  ArmEmitDataProcImm(kArmTst, 0, kT0, 1, 0, b_);
  BranchAhead(kNe, 0);
  ArmEmitDataProcReg(kArmMov, kT2, 0, kY, b_);
  PreloadRow(kT2, kExtent, kSrcPitches, true);
  for (int p = 1; p <= (ChromaPlanes() ? 2 : 0); ++p) {
    ArmEmitDataProcReg(kArmMov, kT2, 0, p, b_);
    PreloadRow(kT2, kChromaBytes, kSrcPitches + 4 * p, s.vsub != 2);
  }
  Mark(0);
}

uint32_t YuvRgbRoutine::Head(int rowsPerWalk) {
  Prologue(rowsPerWalk);
  const uint32_t rowLoop = g_.Label();
  if (c_.params.bandMode == 4 && !Scaled()) Preload();
  RowStart();
  return rowLoop;
}

void YuvRgbRoutine::WordsWhereAligned(bool secondRow, const std::function<void(bool)>& loop) {
  // A pair of 16-bit pixels stored as a word starts at its lower pixel: a pixel back when the
  // pointer runs backwards. Pixels of 32 bits are words of their own.
  const bool pairs = c_.dst.bitsPerPixel == 16;
  const bool back = pairs && c_.mirrorX;
  const uint32_t low = pairs ? 2 : 3;
  if (back) ArmEmitDataProcImm(kArmSub, kDst, kDst, 2, 0, b_);
  if (secondRow) {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, kDstPitches, b_);
    ArmEmitDataProcReg(kArmOrr, kT0, kT0, kDst, b_);
    ArmEmitDataProcImm(kArmTst, 0, kT0, low, 0, b_);
  } else {
    ArmEmitDataProcImm(kArmTst, 0, kDst, low, 0, b_);
  }
  BranchAhead(kNe, 1);
  loop(true);
  BranchAhead(kAl, 2);
  Mark(1);
  loop(false);
  Mark(2);
  if (back) ArmEmitDataProcImm(kArmAdd, kDst, kDst, 2, 0, b_);
}

void YuvRgbRoutine::RowStart() {
  const Side& d = c_.dst;
  for (int k = 0; k < 3 && Diffusion(); ++k) {
    const uint32_t low = (1u << (8 - d.bits[k])) - 1;
    ArmEmitLoadConst(kErr + k, (low >> 1) << 20, b_);
  }
  if (!Scaled()) {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, kExtent, b_);
    ArmEmitDataProcReg(kArmAdd, kT0, kY, kT0, b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, kRowEnd, b_);
    return;
  }
  // The source rows at the row's y position; chroma shared by two rows comes from the upper.
  const Side& s = c_.src;
  ArmEmitLoadStore(kArmLdr, kT0, kSp, kPosY, b_);
  ArmEmitDataProc(kArmMov, kT1, 0, kT0, kAsr, 16, b_);
  ArmEmitLoadStore(kArmLdr, kY, kSp, kSrcPlanes, b_);
  ArmEmitLoadStore(kArmLdr, kT2, kSp, kSrcPitches, b_);
  ArmEmitMultiply(kArmMla, kY, kT1, kT2, kY, b_);
  if (ChromaPlanes()) {
    if (SharesInBlocks() && s.vsub > 1) {
      ArmEmitLoadStore(kArmLdr, kT1, kSp, kRow, b_);
      ArmEmitDataProcImm(kArmTst, 0, kT1, 1, 0, b_);
      ArmEmitLoadConst(kT1, c_.stepY, b_);
      ArmSetCondNext(kNe, b_);
      ArmEmitDataProcReg(kArmSub, kT0, kT0, kT1, b_);
    }
    ArmEmitDataProc(kArmMov, kT1, 0, kT0, kAsr, 16 + ArmLog2(s.vsub), b_);
    // Semi-planar chroma: U and V of a pair side by side in one plane.
    for (int p = 1; p <= (s.semiPlanar ? 1 : 2); ++p) {
      ArmEmitLoadStore(kArmLdr, p, kSp, kSrcPlanes + 4 * p, b_);
      ArmEmitLoadStore(kArmLdr, kT2, kSp, kSrcPitches + 4 * p, b_);
      ArmEmitMultiply(kArmMla, p, kT1, kT2, p, b_);
    }
    if (s.semiPlanar) ArmEmitDataProcImm(kArmAdd, kU2, kU1, 1, 0, b_);
  }
  ArmEmitLoadStore(kArmLdr, kT0, kSp, kStartX, b_);
  ArmEmitLoadStore(kArmStr, kT0, kSp, kPosX, b_);
  // The rows are known only now: preload them from their starts.
  if (c_.params.bandMode == 4 && c_.level == 3) Preload();
}

void YuvRgbRoutine::Advance(int pixel, int col, int temp, int temp2) {
  ArmEmitLoadStore(kArmLdr, col, kSp, kPosX, b_);
  ArmEmitAddConst(temp, col, int32_t(c_.stepX), b_);
  ArmEmitLoadStore(kArmStr, temp, kSp, kPosX, b_);
  if (pixel == 0) return;
  ArmEmitLoadStore(kArmLdr, temp2, kSp, kRowEnd, b_);
  ArmEmitDataProcReg(kArmCmp, 0, temp, temp2, b_);
}

void YuvRgbRoutine::FetchChroma(int temp, int col) {
  if (!c_.src.HasChroma()) return;
  if (col >= 0 && (Packed() || c_.src.packed444)) {
    // The U and V of the column's pair, or of its pixel of three bytes.
    if (Packed()) {
      ArmEmitDataProc(kArmMov, temp, 0, col, kAsr, 17, b_);
      ArmEmitDataProc(kArmAdd, temp, kY, temp, kLsl, 2, b_);
    } else {
      ArmEmitDataProc(kArmMov, temp, 0, col, kAsr, 16, b_);
      ArmEmitDataProc(kArmAdd, temp, temp, temp, kLsl, 1, b_);
      ArmEmitDataProcReg(kArmAdd, temp, kY, temp, b_);
    }
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, kVWord, temp, c_.src.posV, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, temp, temp, c_.src.posU, b_);
    TableWord(kUWord, temp, c_.uTable);
    TableWord(kVWord, kVWord, c_.vTable);
    return;
  }
  if (col >= 0) {
    // At the x position's column of each chroma plane.
    const int u = c_.src.crossed ? kU2 : kU1, v = u == kU1 ? kU2 : kU1;
    const int shift = 16 + ArmLog2(c_.src.hsub), pair = c_.src.semiPlanar ? 1 : 0;
    ArmEmitDataProc(kArmMov, temp, 0, col, kAsr, shift, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, temp, u, temp, kLsl, pair, b_);
    TableWord(kUWord, temp, c_.uTable);
    ArmEmitDataProc(kArmMov, temp, 0, col, kAsr, shift, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, temp, v, temp, kLsl, pair, b_);
    TableWord(kVWord, temp, c_.vTable);
    return;
  }
  if (Packed()) {
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, temp, kY, c_.src.posU, b_);
    TableWord(kUWord, temp, c_.uTable);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, temp, kY, c_.src.posV, b_);
    TableWord(kVWord, temp, c_.vTable);
    return;
  }
  const int u = c_.src.crossed ? kU2 : kU1, v = u == kU1 ? kU2 : kU1;
  ArmSetFlagsNext(kByte | kPostIndex, b_);
  ArmEmitLoadStore(kArmLdr, temp, u, 1, b_);
  TableWord(kUWord, temp, c_.uTable);
  ArmSetFlagsNext(kByte | kPostIndex, b_);
  ArmEmitLoadStore(kArmLdr, temp, v, 1, b_);
  TableWord(kVWord, temp, c_.vTable);
}

void YuvRgbRoutine::Pixel(int out, int y, int r, int g, bool second, int col) {
  const Side& d = c_.dst;
  if (Rgb()) {
    RgbPixel(out, y, r, g, col);
    return;
  }
  if (col >= 0 && c_.src.packed444) {
    // The column's pixel of three bytes.
    ArmEmitDataProc(kArmMov, y, 0, col, kAsr, 16, b_);
    ArmEmitDataProc(kArmAdd, y, y, y, kLsl, 1, b_);
    ArmEmitDataProcReg(kArmAdd, y, kY, y, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, y, y, c_.src.posY0, b_);
  } else if (col >= 0 && Packed()) {
    // The column's luma byte in its pair (the pair's pixels exchanged in some kinds).
    const Side& s = c_.src;
    const bool exchange = s.posY1 < s.posY0;
    ArmEmitDataProc(kArmMov, y, 0, col, kAsr, 16, b_);
    if (exchange) ArmEmitDataProcImm(kArmEor, y, y, 1, 0, b_);
    ArmEmitDataProc(kArmAdd, y, kY, y, kLsl, 1, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, y, y, exchange ? s.posY1 : s.posY0, b_);
  } else if (col >= 0) {
    ArmEmitDataProc(kArmMov, y, 0, col, kAsr, 16, b_);
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, y, kY, y, kLsl, 0, b_);
  } else if (Packed()) {
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStore(kArmLdr, y, kY, second ? c_.src.posY1 : c_.src.posY0, b_);
    if (second) ArmEmitDataProcImm(kArmAdd, kY, kY, 4, 0, b_);
  } else {
    ArmSetFlagsNext(kByte | kPostIndex, b_);
    ArmEmitLoadStore(kArmLdr, y, kY, 1, b_);
  }
  TableWord(y, y, c_.yTable);
  // Red = Y + V words, green = Y + (U + V) << 16, blue = Y + U.
  ArmEmitDataProcReg(kArmAdd, r, y, kVWord, b_);
  ArmEmitDataProc(kArmAdd, g, y, kUWord, kLsl, 16, b_);
  ArmEmitDataProc(kArmAdd, g, g, kVWord, kLsl, 16, b_);
  ArmEmitDataProcReg(kArmAdd, y, y, kUWord, b_);
  const int sums[3] = {r, g, y};
  for (int k = 0; k < 3 && Diffusion(); ++k) {
    const uint32_t low = (1u << (8 - d.bits[k])) - 1;
    ArmEmitDataProcReg(kArmAdd, sums[k], sums[k], kErr + k, b_);
    ArmEmitAndConst(kErr + k, sums[k], low << 20, b_);
  }
  // Each component as the clamp table gives it, `drop` bits above its field's width (a table
  // of 8-bit values for a field narrower than 8 bits keeps its top bits).
  int place[3];
  for (int k = 0; k < 3; ++k) {
    ArmSetFlagsNext(kByte, b_);
    ArmEmitLoadStoreReg(kArmLdr, sums[k], kTables, sums[k], kLsr, c_.chanShift[k], b_);
    const int drop = (8 - d.bits[k]) - (c_.chanShift[k] - 20);
    if (drop)
      ArmEmitAndConst(sums[k], sums[k], (0xFFu << (8 - d.bits[k]) & 0xFF) >> (8 - d.bits[k] - drop),
                      b_);
    else if (maskChannel_[k])
      ArmEmitAndConst(sums[k], sums[k], (1u << d.bits[k]) - 1, b_);
    place[k] = d.low[k] - drop;
  }
  // Into the fields; the component already in `out` goes first.
  int first = 0;
  for (int k = 0; k < 3; ++k)
    if (sums[k] == out) first = k;
  if (sums[first] != out || place[first] != 0)
    nearest::ShiftInto(kArmMov, out, 0, sums[first], place[first], b_);
  for (int k = 0; k < 3; ++k)
    if (k != first) nearest::ShiftInto(kArmOrr, out, out, sums[k], place[k], b_);
}

void YuvRgbRoutine::StoreSingle(int px, int temp, bool words) {
  const int bytes = c_.dst.bitsPerPixel / 8;
  if (c_.swap) ArmEmitLoadStore(kArmLdr, temp, kSp, kDstPitches, b_);
  if (words && bytes == 4) {
    ArmSetFlagsNext(kPostIndex, b_);
  } else {
    // Byte by byte, low byte first.
    for (int k = 0; k < bytes; ++k) {
      ArmSetFlagsNext(kByte, b_);
      ArmEmitLoadStore(kArmStr, px, kDst, k, b_);
      if (k + 1 < bytes) ArmEmitDataProc(kArmMov, px, 0, px, kLsr, 8, b_);
    }
    if (c_.swap)
      ArmEmitDataProcReg(kArmAdd, kDst, kDst, temp, b_);
    else
      ArmEmitAddConst(kDst, kDst, c_.mirrorX ? -bytes : bytes, b_);
    return;
  }
  if (c_.swap)
    ArmEmitLoadStoreReg(kArmStr, px, kDst, temp, kLsl, 0, b_);
  else
    ArmEmitLoadStore(kArmStr, px, kDst, c_.mirrorX ? -4 : 4, b_);
}

void YuvRgbRoutine::RgbPixel(int out, int y, int r, int g, int col) {
  const Side& s = c_.src;
  const Side& d = c_.dst;
  const int bytes = s.bitsPerPixel / 8;
  if (col >= 0) {
    // The pixel at the x position's column.
    ArmEmitDataProc(kArmMov, y, 0, col, kAsr, 16, b_);
    nearest::ArmEmitRgbPixelAt(y, kY, y, r, g, bytes, b_);
  } else if (bytes == 3) {
    // Three bytes, low first.
    ArmSetFlagsNext(kByte | kPostIndex, b_);
    ArmEmitLoadStore(kArmLdr, y, kY, 1, b_);
    for (int k = 1; k < 3; ++k) {
      ArmSetFlagsNext(kByte | kPostIndex, b_);
      ArmEmitLoadStore(kArmLdr, r, kY, 1, b_);
      ArmEmitDataProc(kArmOrr, y, y, r, kLsl, 8 * k, b_);
    }
  } else {
    ArmSetFlagsNext((bytes == 2 ? kHalf : 0) | kPostIndex, b_);
    ArmEmitLoadStore(kArmLdr, y, kY, bytes, b_);
  }
  // Each field straight from the source word: its top bits, as many as the destination's
  // field holds, moved into that field.
  const int into = out == y ? g : out;
  for (int k = 0; k < 3; ++k) {
    uint32_t mask = s.mask[k];
    if (d.bits[k] < s.bits[k]) mask &= ~((1u << (s.low[k] + s.bits[k] - d.bits[k])) - 1);
    ArmEmitAndConst(r, y, mask, b_);
    nearest::ShiftInto(k ? kArmOrr : kArmMov, into, k ? into : 0, r,
                       d.low[k] + d.bits[k] - s.low[k] - s.bits[k], b_);
  }
  if (into != out) ArmEmitDataProcReg(kArmMov, out, 0, into, b_);
}

void YuvRgbRoutine::LoopEnd(uint32_t loop, int scratch) {
  if (Scaled()) {
    // The comparison was made before the step's second pixel (Advance); signed positions.
    ArmSetCondNext(kLt, b_);
    ArmEmitBranchTo(loop, b_);
    return;
  }
  ArmEmitLoadStore(kArmLdr, scratch, kSp, kRowEnd, b_);
  ArmMoveLastBack(1, b_);
  ArmEmitDataProcReg(kArmCmp, 0, kY, scratch, b_);
  ArmSetCondNext(kCc, b_);  // pointers compare unsigned
  ArmEmitBranchTo(loop, b_);
}

void YuvRgbRoutine::RowTail(uint32_t rowLoop) {
  const Side& s = c_.src;
  if (Scaled()) {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, kPosY, b_);
    ArmEmitAddConst(kT0, kT0, int32_t(c_.stepY), b_);
    ArmEmitLoadStore(kArmStr, kT0, kSp, kPosY, b_);
  } else {
    ArmEmitLoadStore(kArmLdr, kT0, kSp, SkipSlot(0), b_);
    ArmEmitDataProcReg(kArmAdd, kY, kY, kT0, b_);
  }
  ArmEmitLoadStore(kArmLdr, kT1, kSp, kRow, b_);
  if (Packed() || Scaled() || !ChromaPlanes()) {
    // One pointer walks the source row, or scaled blocks start each row from its position.
  } else if (s.vsub == 1) {
    for (int p = 1; p <= 2; ++p) {
      ArmEmitLoadStore(kArmLdr, kT0, kSp, SkipSlot(p), b_);
      ArmEmitDataProcReg(kArmAdd, p, p, kT0, b_);
    }
  } else {
    // Two rows share a chroma row: back to its start after the first, on after the second.
    ArmEmitDataProcImm(kArmTst, 0, kT1, 1, 0, b_);
    ArmSetCondNext(kEq, b_);
    ArmEmitLoadStore(kArmLdr, kT0, kSp, kChromaBytes, b_);
    for (int p = 1; p <= 2; ++p) {
      ArmSetCondNext(kEq, b_);
      ArmEmitDataProcReg(kArmSub, p, p, kT0, b_);
    }
    for (int p = 1; p <= 2; ++p) {
      ArmSetCondNext(kNe, b_);
      ArmEmitLoadStore(kArmLdr, kT0, kSp, SkipSlot(p), b_);
      ArmSetCondNext(kNe, b_);
      ArmEmitDataProcReg(kArmAdd, p, p, kT0, b_);
    }
  }
  ArmEmitLoadStore(kArmLdr, kT0, kSp, SkipSlot(3), b_);
  ArmEmitDataProcReg(kArmAdd, kDst, kDst, kT0, b_);
  ArmEmitDataProcImm(kArmAdd, kT1, kT1, 1, 0, b_);
  ArmEmitLoadStore(kArmStr, kT1, kSp, kRow, b_);
  ArmEmitLoadStore(kArmLdr, kT0, kSp, kRows, b_);
  ArmMoveLastBack(1, b_);
  ArmEmitDataProcReg(kArmCmp, 0, kT1, kT0, b_);
  ArmSetCondNext(kCc, b_);
  ArmEmitBranchTo(rowLoop, b_);
}

}  // namespace quad

bool YuvRgbEmission(const BlitContext& c, const ArmPlan& plan, ArmEmission* e) {
  if (!quad::YuvRgbRoutine::Handles(c)) return false;
  const bool doubling = plan.body == Body::kQuadDoubling;
  const bool tables = c.mode == Mode::kYuvToRgb;
  const uint32_t tableWords = tables ? (uint32_t(c.code->size) + 3) / 4 : 0;
  // The forward branches' targets, found by the measuring pass for the writing one.
  auto marks = std::make_shared<quad::Marks>();
  e->name = doubling ? "twofold enlargement" : "row walk";
  e->emit = [&c, plan, doubling, tables, tableWords, marks](ArmGen& g) {
    quad::YuvRgbRoutine r(c, plan, g, g.measured - tableWords, *marks);
    if (doubling)
      r.EmitDoubling();
    else
      r.EmitBlocks();
    g.labels.push_back(g.buf.count);
    if (tables) ArmEmitData(c.code->base, c.code->size, &g.buf);
  };
  return true;
}

}  // namespace display
