// One compiled configuration of the pixel converter and the portable routine that converts
// its bands.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "display/blit.h"
#include "display/convert/codemem.h"
#include "display/convert/side.h"
#include "display/convert/tables.h"

namespace display {

enum class Mode { kYuvToYuv = 0, kYuvToRgb = 1, kRgbToRgb = 2, kRgbToYuv = 3 };

// The routine the configuration asks the generator for.
enum class Entry { kNearest, kPairs, kCompile, kQuad, kQuadRgb, kQuadYuv };

// The loop body inside the entry's loops.
enum class Body {
  kOnePixel,          // one pixel a step (BlitCodeGenNearest)
  kTwoByTwo,          // the general two-by-two body and its block plan (levels 2 and 3)
  kPacked422ToRgb16,  // one-to-one packed 4:2:2 into 16-bit RGB, a word of two pixels a row
  kPacked422ToPlanar, // one-to-one packed 4:2:2 into three planes, four by four
  kPerPlane,          // one-to-one planar into planar, each destination plane on its own
  kQuadBlocks,        // one-to-one two-by-two blocks, chroma by the source's subsampling
  kQuadDoubling,      // twofold enlargement of YUV into 16-bit RGB
  kQuadRgbBlocks,     // scaled two-by-two blocks into RGB at truncated positions
  kQuadYuvPlanes,     // scaled into YUV, each destination plane on its own, four rows a step
};

struct BlitContext;
struct RgbRowTables;
// Frees a context's row tables where their type is whole.
struct RgbRowTablesFree {
  void operator()(const RgbRowTables* t) const;
};
using KeptRowTables = std::unique_ptr<const RgbRowTables, RgbRowTablesFree>;

// Converts one band (destination coordinates, inside the context's frame). On the phone the
// generator writes one per configuration; here every context gets the portable routine,
// which computes what that generated routine computes.
using ConvertRoutine = void (*)(const BlitContext& c, const BlitRect& band,
                                uint8_t* const* dstPlanes, const int32_t* dstPitches,
                                const uint8_t* const* srcPlanes, const int32_t* srcPitches);
void PortableRoutine(const BlitContext& c, const BlitRect& band, uint8_t* const* dstPlanes,
                     const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                     const int32_t* srcPitches);
// The portable routine over a whole run (destination coordinates), cut into the bands
// ForEachBand gives: what it sets up once is the same for every band.
void PortableRun(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes,
                 const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                 const int32_t* srcPitches);
// The four-pixel routines of level 3.
void QuadRoutine(const BlitContext& c, const BlitRect& band, uint8_t* const* dstPlanes,
                 const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                 const int32_t* srcPitches);
// A turned run of the level-3 routines converted as one band where the bands ForEachBand
// gives would leave exactly what it leaves (no error carried along the rows, the groups on one
// grid, no chroma sample across band edges); false, having written nothing, otherwise.
bool QuadRun(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes, const int32_t* dstPitches,
             const uint8_t* const* srcPlanes, const int32_t* srcPitches);

struct BlitContext {
  ConvertRoutine routine = PortableRoutine;
  BlitParams params{};  // as copied, quality after the rules
  Side src, dst;
  Mode mode = Mode::kYuvToYuv;
  int quality = 1;  // level the configuration asks for (1, 2, 3)
  int level = 1;    // level the routine runs (the quality after the rules)
  Entry entry = Entry::kNearest;

  bool swap = false, mirrorX = false, mirrorY = false, centre = false;
  bool clampX = false, clampY = false;  // centre sampling with an enlarging step
  bool oneToOne = false, doubling = false, noShrink = false, levelWork = false;
  uint32_t stepX = 0, stepY = 0;    // 16.16 source pixels per destination pixel, routine axes
  uint32_t invStepX = 0, invStepY = 0;
  int32_t srcX = 0, srcY = 0;       // source origin
  int32_t dstX = 0, dstY = 0;       // destination origin, routine axes
  int32_t dstW = 0, dstH = 0;       // destination extent, routine axes
  BlitRect srcClip{};               // source coordinates
  BlitRect frame{};                 // destination rectangle, destination coordinates
  Adjust adjust;

  CodeBlock* code = nullptr;        // tables behind the routine
  int yTable = 0, uTable = 0, vTable = 0;
  int chanShift[3] = {};            // YUV to RGB: right shift of each channel's sum
  int clampLo[3] = {}, clampHi[3] = {}, clampBase[3] = {};  // as RgbTables
  // YUV to RGB: the row kernels' view of the tables above, made with them (every input is
  // fixed at creation) so that runs do not make it again.
  KeptRowTables rowTables;
  // The source and destination pictures together outgrow the second-level cache, so that a
  // run's stores find few of the picture's lines there: the vector kernels that write whole
  // aligned lines of the picture store them past the cache instead of reading each line in
  // first, and BlitRun fences those stores before it returns (StreamsPicture).
  bool streamed = false;
};

// Whether a conversion between pictures of these sides streams its stores (BlitContext::streamed):
// their bytes together reach the second-level cache's size, or what StreamPicturesFrom set.
bool StreamsPicture(const Side& src, const Side& dst);
// Tests: the pictures' bytes from which conversions made after it stream; 0 restores the cache's size.
void StreamPicturesFrom(size_t bytes);

// What a configuration runs: its entry and body, how the body groups pixels, and the rules
// that the routine's one-pixel edges and colour arithmetic follow. The code generator writes
// the same routine from it.
struct RoutineShape {
  Entry entry;
  Body body;
  // Destination pixels along a routine row and routine rows that one group covers. A band
  // runs whole groups at the body's level and every pixel outside them by the one-pixel rules.
  int groupWidth, groupHeight;
  // Groups start where the source column (row) of their first pixel is a multiple of these,
  // so that a group never splits a source chroma sample, or in the twofold enlargement a
  // source pixel; 1 lets them start at the band's edge.
  int alignX, alignY;
  // YUV into 16-bit RGB at level 3: each routine row carries its quantisation error.
  bool diffusion;
};

// The shape of the routine `c` runs. The four-by-four bodies into a planar destination reach
// its chroma rows through the luma pitch, so a run whose chroma pitches are not in that
// relation (given `dstPitches`) takes the general two-by-two body; null pitches assume it.
// What each level-3 body computes is written at the top of quad.cpp.
RoutineShape DescribeRoutine(const BlitContext& c, const int32_t* dstPitches = nullptr);

// The two-by-two block of levels 2: the order its positions are visited in (0 top-left,
// 1 top-right, 2 bottom-left, 3 bottom-right, routine axes), and which visits fetch the
// source's chroma (the others convert with the chroma fetched last) and store the
// destination's.
struct BlockPlan {
  int order[4];
  bool fetch[4], store[4];
};
BlockPlan DescribeBlockPlan(const BlitContext& c);

// The whole groups of band `r` (routine axes): from the first column and row where a group
// may start, as many whole groups as fit; empty when none does.
BlitRect WholeGroups(const BlitContext& c, const RoutineShape& shape, const BlitRect& r);

// A band rectangle (destination coordinates) in the routine's axes: the mirrors within the
// frame, then the swap.
inline BlitRect ToRoutineAxes(const BlitContext& c, const BlitRect& b) {
  const BlitRect& f = c.frame;
  BlitRect r = b;
  if (c.mirrorY) r = {r.left, f.top + f.bottom - r.bottom, r.right, f.top + f.bottom - r.top};
  if (c.mirrorX) r = {f.left + f.right - r.right, r.top, f.left + f.right - r.left, r.bottom};
  if (c.swap) r = {r.top, r.left, r.bottom, r.right};
  return r;
}

// The destination coordinate of routine column u (destination x, or y when the axes are
// swapped) and of routine row v.
inline int MapU(const BlitContext& c, int u) {
  const BlitRect& f = c.frame;
  if (c.swap) return c.mirrorY ? f.top + f.bottom - 1 - u : u;
  return c.mirrorX ? f.left + f.right - 1 - u : u;
}
inline int MapV(const BlitContext& c, int v) {
  const BlitRect& f = c.frame;
  if (c.swap) return c.mirrorX ? f.left + f.right - 1 - v : v;
  return c.mirrorY ? f.top + f.bottom - 1 - v : v;
}

// The destination rows of each band of a turned run.
inline int BandRows(const BlitContext& c) { return c.params.bandMode == 4 ? 64 : 32; }

// Calls f(band) for the bands a run of `rect` (destination coordinates) converts: its part
// inside the context's frame, in bands of 32 rows (64 with bandMode 4) when the axes are
// swapped, so that the columns written stay in the cache. Every runner of a routine splits
// runs here.
template <typename F>
void ForEachBand(const BlitContext& c, const BlitRect& rect, F&& f) {
  const BlitRect& fr = c.frame;
  const BlitRect r{std::max(rect.left, fr.left), std::max(rect.top, fr.top),
                   std::min(rect.right, fr.right), std::min(rect.bottom, fr.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return;
  const int band = !c.swap ? r.bottom - r.top : BandRows(c);
  for (int top = r.top; top < r.bottom; top += band)
    f(BlitRect{r.left, top, r.right, std::min(top + band, r.bottom)});
}

// One part of a run: the handle's context that converts it and its rectangle.
struct SplitRun {
  int context;
  BlitRect rect;
};
// The parts BlitRun converts, in order, for a run over `r` (destination coordinates, inside
// the destination): the one context's whole run, or at automatic quality the interior at the
// highest level (four-pixel units when `aligned`: plane 0's pointers and pitches on both sides
// multiples of four, and unmirrored) and the strips around it one pixel at a time. At most 5.
int SplitBlitRun(const BlitHandle& h, const BlitRect& r, bool aligned, SplitRun* out);

// Converts the part of `rect` (destination coordinates) inside the context's frame, in bands
// of rows when the axes are swapped.
void RunContext(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes,
                const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                const int32_t* srcPitches);

}  // namespace display
