// One band of a level-3 routine (quad.cpp), with the quicker forms of its bodies in files of
// their own (quad_rgb.cpp, quad_moves.cpp). Every quicker form gives exactly what the
// general one-pixel-at-a-time form of the same groups gives.
#pragma once

#include "display/convert/pixels.h"

namespace display {

class QuadBand {
 public:
  QuadBand(const BlitContext& c, uint8_t* const* dst, const int32_t* dstPitch,
           const uint8_t* const* src, const int32_t* srcPitch);

  // Converts one band (destination coordinates, inside the frame).
  void Run(const BlitRect& band);

  // Tests: the groups through the general form only, and the one-pixel routines' packed RGB
  // pixel by pixel.
  static void UseQuickBodies(bool allowed);
  static bool QuickBodies();

 private:
  void GeneralGroups(const BlitRect& g);
  // The quicker forms; false when the configuration has none.
  bool QuickGroups(const BlitRect& g);
  bool YuvToRgbRows(const BlitRect& g);
  bool MoveSamples(const BlitRect& g);
  bool MovePixels(const BlitRect& g);
  // Turned samples of plane k (routine rows from g.top, stepV apart, whose n samples follow one
  // another from srcStart): the rows from the first that go to neighbouring destination
  // columns, a multiple of kTurnRows / 4 of them, in one go (through the map kTurnRows at a
  // time); the first routine row not moved.
  int TurnedRows(int k, const BlitRect& g, int stepV, int n, ptrdiff_t srcStart, const ptrdiff_t* dstOff,
                 const uint8_t* map);

  // The destination address of routine pixel (u, v) in plane 0, and the byte steps to the
  // next routine column and row.
  uint8_t* DstAddress(int u, int v) const;
  ptrdiff_t DstStepU() const;
  ptrdiff_t DstStepV() const;

  const BlitContext& c_;
  PixelIo io_;
  RoutineShape shape_;
  uint8_t* const* dst_;
  const int32_t* dstPitch_;
  const uint8_t* const* src_;
  const int32_t* srcPitch_;
};

// Packed RGB into packed RGB over rectangle g (routine axes), a routine row at a time: each
// routine pixel's source pixel (its first sample: nearest sampling) moved or repacked; false
// when the configuration is not of that kind (or memory runs out, having written nothing).
bool MoveRgbPixels(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch,
                   const BlitRect& g);

// RGB into YUV over rectangle g (routine axes) by nearest sample at level 1 or 2, with those
// levels' rule for chroma (each sample from the last pixel that stores it), a routine row at a
// time; false when the configuration is not of that kind (or memory runs out, having written
// nothing).
bool RgbToYuvPixelRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch,
                       const BlitRect& g);
// The same for YUV into YUV by nearest sample, each pixel with its own chroma, the level work
// included. With `blockRows`, also false (having written nothing) unless the rows sharing
// each destination chroma line all read one source chroma row and one of them is the first
// row of a two-by-two block or lies below the whole blocks.
bool YuvToYuvPixelRows(const BlitContext& c, const PixelIo& io, uint8_t* const* dst, const int32_t* dstPitch,
                       const BlitRect& g, bool blockRows = false);

// Level 2's check of the rows sharing each destination chroma line (as YuvToYuvPixelRows
// makes it, and the same along the columns) where the lines halve chroma on both sides: n
// routine lines one to one, line i reading source chroma line (srcFirst + i) / 2 and storing to
// destination chroma line (dstFirst + i * way) / 2, way 1 or -1, the first n & ~1 in pairs.
// True when the lines of each destination line read one source line and one of them stores in
// a block (an even count from the first, or past the last pair). Worked out, not walked.
bool HalvedLinesKeepTheirChroma(int n, int srcFirst, int dstFirst, int way);

// Level 2's check that both lines of every two-by-two block read one chroma line: n lines
// (the first n & ~1 in pairs) reading source lines one after another from `first`, chroma
// taking `sub` of them a line. Looks at no more than `sub` pairs, however many there are.
bool PairedLinesShareChroma(int n, int first, int sub);

}  // namespace display
