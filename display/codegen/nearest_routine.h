// The one-pixel position-stepping routine's emission, shared by the files that write its
// stages: the loops and positions (nearest.cpp), the fetches and blends (nearest_fetch.cpp),
// the colour conversions (nearest_convert.cpp) and the stores (nearest_store.cpp).
#pragma once

#include <functional>

#include "display/codegen/blocks.h"

namespace display::nearest {

constexpr uint32_t kSrcOptions = kStepping | kKeepPlanes | kKeepPitches;
constexpr uint32_t kDstOptions = kKeepPlanes | kKeepPitches | kKeepRect;

// The one-pixel rules hold for every level: a level-2 or level-3 context gets the routine
// that converts its bands' ragged edges.
inline bool Supported(const BlitContext& c) {
  // Chroma coordinates are divided by a multiply with a reciprocal, exact for coordinates
  // below 65536.
  for (const Side* s : {&c.src, &c.dst})
    if (s->genericPlanar && std::max(s->width, s->height) > 65536) return false;
  if (c.mode == Mode::kYuvToRgb && !c.code) return false;
  return !c.dst.indexed;
}

inline bool UsesTables(const BlitContext& c) {
  return c.mode == Mode::kYuvToRgb || (c.mode == Mode::kYuvToYuv && c.levelWork);
}

// Words of the table block that follows the code: the palette, or the colour or level tables.
inline uint32_t TableBytes(const BlitContext& c) {
  if (c.src.indexed) return 4u << c.src.bitsPerPixel;
  return UsesTables(c) ? uint32_t(c.code->size) : 0;
}

// Y (k 0), U or V of 8-bit R, G, B into rd by the destination matrix's integer sums (shift-
// and-add forms of the coefficients); rd apart from the others, `scratch` worked.
void ArmEmitYuvSum(int matrix, int k, int rd, int r, int g, int b, int scratch,
                   ArmCodeBuffer* buf);

// rd = the packed RGB pixel of `bytes` bytes at column `col` of the row at `base` (24-bit
// pixels low byte first); `temp` and `temp2` worked, `col` may be rd or temp2.
void ArmEmitRgbPixelAt(int rd, int base, int col, int temp, int temp2, int bytes,
                       ArmCodeBuffer* buf);

// With centre sampling the second column of a blend: the next one, or where the step
// enlarges, clamped to the source rectangle (a column left of it taking its first column
// with weight 0).
void ArmEmitSecondColumn(const BlitContext& c, int col, int second, int weight, int scratch,
                         ArmCodeBuffer* b);
// A y position clamped to the source rectangle's rows where the step enlarges.
void ArmEmitClampRow(const BlitContext& c, int y, int scratch, ArmCodeBuffer* b);

// Moves `rm` by `shift` bits (left when positive) into rd, or ORs it in.
inline void ShiftInto(int op, int rd, int rn, int rm, int shift, ArmCodeBuffer* b) {
  ArmEmitDataProc(op, rd, rn, rm, shift >= 0 ? kLsl : kLsr, shift >= 0 ? shift : -shift, b);
}

// Register roles in the loops.
enum : int {
  kSrcRow = 0,
  kDst = 1,
  kX = 2,
  kCount = 3,
  kCol = 4,
  kWord = 5,
  kT0 = 6,
  kT1 = 7,
  kT2 = 8,
  kStepReg = 9,
  kLastCol = 11,
  kScratch = 12,
  // Interpolation: the second column, the horizontal weight, the two samples of a pair and
  // the blended upper row.
  kColB = 3,
  kWx = 10,
  kSampleA = 8,
  kSampleB = 9,
  kTop = 11,
};

// One visit of a block.
struct Visit {
  int dx, dy;
  bool fetch, store, keepChroma;
};

class NearestRoutine {
 public:
  NearestRoutine(const BlitContext& c, ArmGen& g, uint32_t tableAt,
                 const ArmPlan* walk = nullptr)
      : c_(c),
        g_(g),
        b_(&g.buf),
        f_(ArmLayoutFrame(kSrcOptions, kDstOptions)),
        tableAt_(tableAt),
        walk_(walk),
        centre_(walk ? walk->centre : c.centre),
        kCountSlot(f_.dstSkips + 8) {
    if (walk_) {
      ext_ = f_.size;
      f_.size += 4 * kExtWords;
    }
  }

  void Emit();
  // Where the words of `emit` would end if they began `ahead` words on; emits nothing.
  uint32_t EndOf(const std::function<void()>& emit, uint32_t ahead);
  // The level-2 and level-3 routine: whole blocks only (blocks.cpp).
  void EmitBlocks();

 private:
  // Slot = (start - origin) x step - step + source origin x 65536: one step before the
  // first position, since the loops step before each use.
  // With centre sampling: (start - origin) x step - step / 2 - 32768 + source origin x 65536,
  // so that the first position used is half a step in, less half a source pixel.
  void StartPosition(int startReg, int32_t origin, uint32_t step, int32_t srcOrigin, int slot);

  // Clamps `reg` into 0..limit register (or a constant loaded into the scratch register).
  void Inside(int reg, int limitReg);

  int DstBytes() const { return c_.dst.bitsPerPixel / 8; }

  void RowStart();
  // The source row of the next position (`steps` row steps on), its pointer in kSrcRow and
  // its chroma rows in their slots.
  void SourceRow(int steps);
  void RowTail();

  int32_t HorizontalSpan() const { return c_.frame.left + c_.frame.right - 1; }
  int32_t VerticalSpan() const { return c_.frame.top + c_.frame.bottom - 1; }

  // A routine coordinate in `reg` to its destination coordinate: span - reg when mirrored.
  void MapCoordinate(int reg, bool mirrored, int32_t span);

  // Byte offset of destination coordinate x within a row of plane p (luma, or chroma by
  // its subsampling), into rd; `x` is left alone.
  void DstColumnOffset(int rd, int x, int p);

  // Destination plane pointers come positioned at the band's first pixel; the YUV stores
  // address samples from the planes' origins, which are recovered here, and from the pitches
  // as they run down the picture (the caller negates them for a vertical mirror).
  void PlaneOrigins();

  // Chroma row pointers of the source row in kT0 into the working slots; the table block's
  // address into lr.
  void YuvRowStart();

  // Slots of the chroma row pointers (U or V, this row or the one below).
  int ChromaRowSlot(int k, int second) const;

  void Pixel(const Visit* v = nullptr);
  // How a column is kept inside the picture: clamped both ways, not at all (inside the
  // covered span), or set to the first or the last column (left and right of it).
  enum class Cols { kClamp, kInside, kFirst, kLast };
  // The routine columns where the source position first reaches column 0 and first passes
  // the last column; true when a frame row reaches outside the picture (the row runs in
  // three parts), false when every row lies inside or with centre sampling.
  bool CoveredSpan(int64_t& first, int64_t& past) const;
  // The row's pixels in up to three loops, each converting `count` pixels.
  void PixelLoop(Cols cols);

  // The palette entry of the indexed sample at `col` of the row at `base`, into rd; `temp`
  // and `address` are worked (the divisions and products here are shifts).
  void PaletteEntry(int rd, int base, int col, int temp, int address);

  // The source pixel's word (packed RGB) or palette entry (indexed) into kWord.
  void Fetch();

  void Byte(int op, int reg, int base, int offset, int cond = kAl);
  // Luma (kWord) of a 4:2:2 pair at `base`: the first or second sample by the column's parity.
  void PairLuma(int op, int base, int column, int first, int second);
  // U (kT0) and V (kT1) at two offsets from `base`.
  void Chroma(int op, int base, int u, int v);

  // ---- centre sampling: four samples a component, blended by the weights ----

  void Interpolated(bool chroma = true);

  // rd = top + ((bottom - top) x wy >> 16), top and bottom blended along the row by wx.
  void Blend(int rd, int k);

  // Component k (luma, U, V; or R, G, B aligned) of the source sample at column `col` of
  // this row or the one below, into rd. Uses the scratch register and lr.
  void Sample(int rd, int col, int k, bool below);

  // Luma into kWord, U into kT0, V into kT1.
  void FetchYuv(bool chroma = true);

  // Table-driven: red = Y + V words, blue = Y + U, green = Y + (U + V) << 16; each channel
  // through the clamp table at the block's start (lr), then packed into kT2.
  void ToRgb();

  // Level work through the 512-byte table behind the code (lr): luma by the first half,
  // chroma by the second when both sides have three planes.
  void Levels();

  // R, G, B of the pixel word in kWord to Y, U, V in kWord, kT0, kT1 by the destination
  // matrix's integer sums (shift-and-add forms of the coefficients).
  void ToYuv();

  // Y in kWord, U in kT0, V in kT1 stored at the destination coordinates: the routine-row
  // coordinate in kDst, the other in its working slot.
  void StoreYuv(bool chroma = true);

  // rd = origin of plane p + (y / its vertical subsampling) x its pitch. Uses kScratch.
  void RowAddress(int rd, int y, int p);

  // Each component to the common alignment, cut to the destination's bits and moved into
  // its field; the result in kT2.
  void Pack();

  // The three aligned components into kT0, kT1, kT2: from the pixel word in kWord, or, when
  // interpolating, from kWord, kT0, kT1 where the blend left them.
  void Components();

  // Component k of the source pixel word in `from`, moved to the common alignment, into rd.
  void Extract(int rd, int from, int k);

  void Store();
  // The twofold enlargement: the pixel stored at kDst also one column, one row and both on.
  void StoreDoubled();

  // ---- block walk (blocks.cpp) ----
  // Slots of the frame's extension: two row states (one per block row), the block's
  // position, column and destination pointer, the chroma fetched last, the carried errors of
  // both rows, and the columns where a row's covered span starts and ends.
  static constexpr int kExtWords = 2 * 8 + 3 + 2 + 6 + 2;
  int StateSlot(int dy) const { return ext_ + 32 * dy; }
  int BlockXSlot() const { return ext_ + 64; }
  int BlockUSlot() const { return ext_ + 68; }
  int BlockDstSlot() const { return ext_ + 72; }
  int LastChromaSlot(int k) const { return ext_ + 76 + 4 * k; }
  int ErrorSlot(int dy, int k) const { return ext_ + 84 + 12 * dy + 4 * k; }
  int SpanSlot(int k) const { return ext_ + 108 + 4 * k; }
  // The covered span's block columns: from `first` rounded up to a whole block from the
  // band's left, to `past` rounded down to one, not before the start; within the band.
  void BlockSpan(int64_t first, int64_t past);
  // The blocks of a row from the column reached up to the column in `boundSlot` (the band's
  // right edge when negative), skipped when there are none.
  void BlockLoop(int boundSlot);
  void VisitBlock(const Visit& v);
  // rd += `times` destination steps along a routine row (along == true) or down the rows.
  void AddDstStep(int rd, bool along, int times);
  void Preload();
  void PreloadRow(int rowReg, int pitchSlot, int bytesPerSample, int hsub, bool next);
  void Diffuse(const int* sums);

  int OtherSlot() const { return state_ >= 0 ? StateSlot(state_) + 12 : f_.work + 8; }
  int WeightSlot() const { return state_ >= 0 ? StateSlot(state_) + 16 : f_.work + 12; }
  int SecondRowSlot() const { return state_ >= 0 ? StateSlot(state_) + 20 : f_.rectWork; }

  // The destination pointer moves to the next routine row: the pitch, or the pixel size when
  // the axes are swapped; then the row counter against the band's bottom.
  void RowEnd();

  void RowCount();

  const BlitContext& c_;
  ArmGen& g_;
  ArmCodeBuffer* b_;
  ArmFrame f_;
  uint32_t tableAt_;
  const ArmPlan* walk_;
  bool centre_;
  Cols cols_ = Cols::kClamp;
  bool split_ = false;  // the row runs in three parts
  int ext_ = 0;
  int state_ = -1;  // the block row whose state the emitted code uses; -1 the one-pixel walk
  int visitDy_ = 0;
  // Slot of the interpolating routine's count.
  const int kCountSlot;
};

}  // namespace display::nearest
