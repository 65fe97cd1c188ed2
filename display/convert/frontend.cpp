// The converter's front end: derives every quantity of a configuration once, at creation,
// and splits runs between the contexts of an automatic-quality handle.
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/blit.h"
#include "display/convert/context.h"
#include "display/convert/quad_kernels.h"

namespace display {

namespace {

// Zero means no size has been set, and StreamsPicture then falls back on the cache size. Build
// stores the outcome in the context, so a later change leaves contexts already built as they were.
std::atomic<size_t> streamFrom{0};

// The second-level cache's size as the system reports it (1 MB where it does not).
size_t SecondLevelCacheBytes() {
  // The static makes the system query run once, on first use, and its initialisation is
  // thread-safe.
  static const size_t bytes = [] {
    const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return reported > 0 ? size_t(reported) : size_t(1) << 20;
  }();
  return bytes;
}

// The x86 vector kernels' streamed stores are ordered after the others only by a fence:
// whoever reads the picture next, on any thread, then finds it whole. (No other kernels stream.)
void FenceStreamedStores() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_sfence();
#endif
}

// Adds up row bytes times rows without pitch padding. The widening to size_t comes before the
// multiplication, so a large plane does not overflow int.
size_t PictureBytes(const Side& s) {
  size_t bytes = 0;
  for (int p = 0; p < 3; ++p) bytes += size_t(RowBytes(s, p)) * size_t(p == 0 ? s.height : s.ChromaHeight());
  return bytes;
}

// One source pixel in 16.16 fixed point. It is 64-bit so that sizes multiplied by it do not
// overflow.
constexpr int64_t kOne = 65536;

// C++ division truncates toward zero, so a negative inexact quotient needs one less: -7 / 2 gives
// -3, corrected to -4. MapEdge relies on this for negative numerators.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// First destination pixel whose centre falls at or after a source edge:
// ceil(edge * 65536 / step - 1/2).
int32_t MapEdge(int64_t edge, uint32_t step) {
  // Both sides are doubled to keep the half in integers, and the ceiling is taken as the negated
  // floor of the negated value. With step 32768 and edge 3, num is 360448 and the divisor 65536,
  // so 5.5 becomes pixel 6, whose centre lies at 3.25; pixel 5 is still at 2.75. The step must not
  // be zero.
  const int64_t num = 2 * edge * kOne - step;
  return int32_t(-FloorDiv(-num, 2 * int64_t(step)));
}

// For v of zero or more: with unit 4, 5 goes up to 8 here and down to 4 in RoundDown.
int RoundUp(int v, int unit) { return (v + unit - 1) / unit * unit; }
int RoundDown(int v, int unit) { return v / unit * unit; }

bool IsPackedYuv(const Side& s) { return s.packed422 || s.packed444; }

// Keeps the source's aspect ratio when the two steps differ (bit 0 shrinks the destination,
// bit 1 crops the source), centred, margins on the alignment unit.
void KeepAspect(BlitContext& c) {
  // With both bits set, bit 0 wins and the destination shrinks.
  if (c.stepX == c.stepY || !(c.params.aspect & 3)) return;
  // Reads the quality level, so Build must settle c.quality before it calls this.
  const int unit = c.quality == 3 ? 4 : c.quality == 2 ? 2 : 1;
  const bool xLarger = c.stepX > c.stepY;
  const uint32_t larger = std::max(c.stepX, c.stepY), smaller = std::min(c.stepX, c.stepY);
  const int srcW = c.srcClip.right - c.srcClip.left, srcH = c.srcClip.bottom - c.srcClip.top;
  if (c.params.aspect & 1) {
    // The axis that scales more gets the other axis's step.
    int32_t& ext = xLarger ? c.dstH : c.dstW;
    int32_t& origin = xLarger ? c.dstY : c.dstX;
    const int srcExt = xLarger ? c.src.height : c.src.width;
    // For 640x480 onto 640x640 the steps are 65536 and 49152. The height needs only 480 * 65536 /
    // 65536 = 480 rows, so the margin is 80 above and below, and both axes then step by 65536.
    const int wanted = int(int64_t(srcExt) * kOne / larger);
    const int margin = RoundUp((ext - wanted + 1) / 2, unit);
    origin += margin;
    ext -= 2 * margin;
    c.stepX = c.stepY = larger;
  } else {
    const int dstExt = xLarger ? c.dstW : c.dstH;
    const int srcExt = xLarger ? srcW : srcH;
    // The same 640x480 onto 640x640, cropped: 640 * 49152 / 65536 = 480 source columns are needed,
    // so 80 go from either side and both axes step by 49152.
    const int needed = int(int64_t(dstExt) * smaller / kOne);
    const int margin = RoundDown((srcExt - needed + 1) / 2, unit);
    if (xLarger) {
      // The source origin moves with the clip's near edge, so that the first destination pixel
      // still maps to the first column kept.
      c.srcX += margin;
      c.srcClip.left += margin;
      c.srcClip.right -= margin;
    } else {
      c.srcY += margin;
      c.srcClip.top += margin;
      c.srcClip.bottom -= margin;
    }
    c.stepX = c.stepY = smaller;
  }
}

// Reads quality, mode, oneToOne and doubling, so it must run after Build has given them their
// final values.
Entry ChooseEntry(const BlitContext& c) {
  if (c.quality == 3) {
    if (c.oneToOne)
      return c.mode == Mode::kYuvToYuv || IsPackedYuv(c.src) || IsPackedYuv(c.dst)
                 ? Entry::kCompile
                 : Entry::kQuad;
    // Exact doubling into 16-bit RGB shares the entry of the unscaled case; other scaled
    // conversions to RGB take kQuadRgb.
    if (c.mode == Mode::kYuvToRgb && c.doubling && c.dst.bitsPerPixel == 16) return Entry::kQuad;
    return c.mode == Mode::kYuvToRgb || c.mode == Mode::kRgbToRgb ? Entry::kQuadRgb
                                                                  : Entry::kQuadYuv;
  }
  if (c.quality == 2) return c.oneToOne ? Entry::kCompile : Entry::kPairs;
  return Entry::kNearest;
}

// The order of steps matters: the quality level sets KeepAspect's margins, KeepAspect changes the
// steps, and the scale flags, the frame and the entry are derived from the final steps. On an
// error the context stays partly filled and the caller must destroy it.
int Build(const BlitFormat& dstFormat, const BlitFormat& srcFormat, const BlitParams& p,
          BlitContext& c) {
  c.params = p;
  if (int rc = ParseFormat(dstFormat, c.dst)) return rc;
  if (int rc = ParseFormat(srcFormat, c.src)) return rc;
  // Indexed pictures are read through their palette; none is built to write one.
  if (c.dst.indexed) return kBlitBadFormat;

  // The mirrors act on the source's axes before the swap, so that 3 puts source (x, y) at
  // (y, W-1-x). The routines mirror within the destination, where, once the axes are swapped,
  // a mirror across the source's x runs across the destination's y.
  c.swap = p.orientation & 1;
  // Orientation 3 is the swap bit plus bit 2: bit 2 then sets mirrorY and mirrorX stays clear.
  c.mirrorX = p.orientation & (c.swap ? 4 : 2);
  c.mirrorY = p.orientation & (c.swap ? 2 : 4);
  c.centre = p.sampling == 2;
  // dstW runs along the source's x, whatever the orientation. A 640x480 source swapped into a
  // 480x640 picture gets dstW 640 and dstH 480, hence steps of exactly 65536.
  c.dstW = c.swap ? dstFormat.height : dstFormat.width;
  c.dstH = c.swap ? dstFormat.width : dstFormat.height;
  // Source pixels per destination pixel in 16.16, rounded down: 640 onto 1280 gives 32768. The
  // size limit of 32767 checked at creation keeps the step above zero and within 32 bits.
  c.stepX = uint32_t(int64_t(srcFormat.width) * kOne / c.dstW);
  c.stepY = uint32_t(int64_t(srcFormat.height) * kOne / c.dstH);
  c.adjust = {std::clamp(p.brightness, -128, 128), std::clamp(p.contrast, -128, 128),
              std::clamp(p.saturation, -128, 128)};
  c.dstX = c.swap ? p.dstY : p.dstX;
  c.dstY = c.swap ? p.dstX : p.dstY;
  c.srcX = p.srcX;
  c.srcY = p.srcY;
  const BlitRect& r = p.srcRect;
  // A rectangle of four zeros stands for the full source size placed at srcX, srcY.
  c.srcClip = (r.left | r.top | r.right | r.bottom)
                  ? r
                  : BlitRect{p.srcX, p.srcY, p.srcX + srcFormat.width, p.srcY + srcFormat.height};
  // Never read outside the source picture.
  c.srcClip.left = std::max(c.srcClip.left, 0);
  c.srcClip.top = std::max(c.srcClip.top, 0);
  c.srcClip.right = std::min(c.srcClip.right, srcFormat.width);
  c.srcClip.bottom = std::min(c.srcClip.bottom, srcFormat.height);

  const bool srcRgb = !c.src.IsYuv(), dstRgb = !c.dst.IsYuv();
  c.mode = srcRgb ? (dstRgb ? Mode::kRgbToRgb : Mode::kRgbToYuv)
                  : (dstRgb ? Mode::kYuvToRgb : Mode::kYuvToYuv);
  // Only YUV to YUV needs a separate level table; for YUV to RGB the adjustments go into the RGB
  // tables below.
  c.levelWork = c.mode == Mode::kYuvToYuv &&
                (c.adjust.brightness || c.adjust.contrast || c.adjust.saturation ||
                 c.src.FullRange() != c.dst.FullRange());
  c.streamed = StreamsPicture(c.src, c.dst);

  int q = p.quality;
  // Any other request, 256 included, means level 1. The tests that follow can only lower the
  // level.
  if (q != 2 && q != 3) q = 1;
  if (c.src.genericPlanar || c.dst.genericPlanar || c.src.indexed) q = 1;
  // Taken before KeepAspect, which needs the level this helps to choose. KeepAspect leaves equal
  // steps alone, so a one-to-one picture stays so, while a scaled one may become one-to-one there.
  const bool oneToOneAtStart = c.stepX == kOne && c.stepY == kOne;
  if (q == 3 && !oneToOneAtStart && (c.centre || IsPackedYuv(c.src) || IsPackedYuv(c.dst)))
    q = 2;
  if (q == 3 && (c.src.semiPlanar || c.dst.semiPlanar)) q = 2;
  c.quality = q;

  KeepAspect(c);

  if (c.mode == Mode::kYuvToRgb) {
    Adjust a = c.adjust;
    // A grey source keeps only its brightness adjustment.
    if (c.src.grey) a.contrast = a.saturation = 0;
    RgbTables t;
    if (int rc = BuildRgbTables(c.src.matrix, c.dst, a, t)) return rc;
    // The context owns this block. If a later step fails, BlitCodeGenCreate destroys the context
    // and the block with it.
    c.code = CodeMemAllocSealed(t.block.data(), t.block.size());
    if (!c.code) return kBlitNoMemory;
    c.yTable = t.yTable, c.uTable = t.uTable, c.vTable = t.vTable;
    std::copy(t.shift, t.shift + 3, c.chanShift);
    std::copy(t.clampLo, t.clampLo + 3, c.clampLo);
    std::copy(t.clampHi, t.clampHi + 3, c.clampHi);
    std::copy(t.clampBase, t.clampBase + 3, c.clampBase);
    // Takes the whole context, so it comes after the table and clamp fields are filled.
    c.rowTables = KeptRgbRowTables(c);
    if (!c.rowTables) return kBlitNoMemory;
  } else if (c.levelWork) {
    const auto t = BuildLevelTable(c.src.FullRange(), c.dst.FullRange(), c.adjust);
    c.code = CodeMemAllocSealed(t.data(), t.size());
    if (!c.code) return kBlitNoMemory;
  }

  // Derived afresh because KeepAspect may have changed the steps: 640x480 shrunk into 640x640 ends
  // at 65536 on both axes.
  c.oneToOne = c.stepX == kOne && c.stepY == kOne;
  c.doubling = c.stepX == kOne / 2 && c.stepY == kOne / 2;
  c.noShrink = c.stepX <= kOne && c.stepY <= kOne;
  // Unscaled level work is done at level 2. This has to precede the choice of entry and routine,
  // and params.quality is then updated to the level really used.
  if (c.quality == 3 && c.levelWork && c.oneToOne) c.quality = 2;
  c.params.quality = c.quality;
  // Centred sampling starts at step / 2 - 32768, which is negative exactly when the axis enlarges:
  // at step 32768 the first sample lies at -16384, a quarter pixel before the source.
  c.clampX = c.centre && c.stepX < kOne;
  c.clampY = c.centre && c.stepY < kOne;
  // Destination pixels per source pixel, from the extent left after KeepAspect.
  c.invStepX = uint32_t(int64_t(c.dstW) * kOne / std::max(1, c.src.width));
  c.invStepY = uint32_t(int64_t(c.dstH) * kOne / std::max(1, c.src.height));

  // The destination rectangle that the source clip covers, in routine axes, kept inside the
  // destination extent and, in destination coordinates, inside the picture.
  BlitRect rr{c.dstX + MapEdge(c.srcClip.left - c.srcX, c.stepX),
              c.dstY + MapEdge(c.srcClip.top - c.srcY, c.stepY),
              c.dstX + MapEdge(c.srcClip.right - c.srcX, c.stepX),
              c.dstY + MapEdge(c.srcClip.bottom - c.srcY, c.stepY)};
  rr.left = std::max(rr.left, c.dstX);
  rr.top = std::max(rr.top, c.dstY);
  rr.right = std::min(rr.right, c.dstX + c.dstW);
  rr.bottom = std::min(rr.bottom, c.dstY + c.dstH);
  // Swapping back turns routine axes into destination coordinates, in which the picture limits
  // below and the mirrors in BlitMapRect work.
  c.frame = c.swap ? BlitRect{rr.top, rr.left, rr.bottom, rr.right} : rr;
  c.frame.left = std::max(c.frame.left, 0);
  c.frame.top = std::max(c.frame.top, 0);
  c.frame.right = std::min(c.frame.right, dstFormat.width);
  c.frame.bottom = std::min(c.frame.bottom, dstFormat.height);

  c.entry = ChooseEntry(c);
  c.level = c.quality;
  c.routine = c.level == 3 ? QuadRoutine : PortableRoutine;
  return kBlitOk;
}

}  // namespace

int BlitCodeGenCreate(const BlitFormat* dst, const BlitFormat* src, const BlitParams* params,
                      BlitContext** out) {
  // Cleared first, so that a caller finds null after any failure. On success the caller owns the
  // context and releases it with BlitContextDestroy.
  if (out) *out = nullptr;
  if (!dst || !src || !params || !out) return kBlitBadArgument;
  // Sizes beyond 16.16 positions are refused with the zero sizes.
  auto badSize = [](int32_t v) { return v <= 0 || v > 32767; };
  if (badSize(dst->width) || badSize(dst->height) || badSize(src->width) ||
      badSize(src->height))
    return kBlitBadArgument;
  auto* c = new (std::nothrow) BlitContext;
  if (!c) return kBlitNoMemory;
  if (int rc = Build(*dst, *src, *params, *c)) {
    BlitContextDestroy(c);
    return rc;
  }
  *out = c;
  return kBlitOk;
}

void BlitContextDestroy(BlitContext* c) {
  if (!c) return;
  // Must come before the delete, since the block is reached only through the context.
  CodeMemFree(c->code);
  delete c;
}

int BlitCreate(const BlitFormat* dst, const BlitFormat* src, const BlitParams* params,
               BlitHandle** out) {
  if (!out) return kBlitBadArgument;
  *out = nullptr;
  if (!params) return kBlitBadArgument;
  // The slots start as null so that BlitDestroy can clean up a handle whose creation stopped
  // halfway.
  auto* h = new (std::nothrow) BlitHandle{params->quality, {nullptr, nullptr, nullptr}};
  if (!h) return kBlitNoMemory;
  // Quality 256 is the automatic one: slots 0, 1 and 2 get requests for levels 1, 2 and 3. Build
  // may lower a request, so a slot's real level can be below its number. Other qualities fill slot
  // 0 alone.
  const int count = params->quality == 256 ? 3 : 1;
  for (int k = 0; k < count; ++k) {
    BlitParams p = *params;
    if (count == 3) p.quality = k + 1;
    if (int rc = BlitCodeGenCreate(dst, src, &p, &h->contexts[k])) {
      BlitDestroy(h);
      return rc;
    }
  }
  *out = h;
  return kBlitOk;
}

void BlitDestroy(BlitHandle* h) {
  if (!h) return;
  for (BlitContext* c : h->contexts) BlitContextDestroy(c);
  delete h;
}

namespace {

bool Empty(const BlitRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Rectangles that do not meet give an inverted result, which Empty reports: columns 0 to 4 and 6
// to 8 yield 6 to 4.
BlitRect Intersect(const BlitRect& a, const BlitRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// Start and pitch must both be multiples of 4, since only then does every row begin on one. A
// negative pitch passes the same test.
bool Aligned4(const void* p, int32_t pitch) {
  return (reinterpret_cast<uintptr_t>(p) & 3) == 0 && (pitch & 3) == 0;
}

}  // namespace

void RunContext(const BlitContext& c, const BlitRect& rect, uint8_t* const* dstPlanes,
                const int32_t* dstPitches, const uint8_t* const* srcPlanes,
                const int32_t* srcPitches) {
  if (c.routine == PortableRoutine) {
    PortableRun(c, rect, dstPlanes, dstPitches, srcPlanes, srcPitches);
    return;
  }
  // A true result means the rectangle is finished; on false it goes through the level 3 routine
  // band by band instead.
  if (c.routine == QuadRoutine && QuadRun(c, rect, dstPlanes, dstPitches, srcPlanes, srcPitches)) return;
  ForEachBand(c, rect, [&](const BlitRect& band) {
    c.routine(c, band, dstPlanes, dstPitches, srcPlanes, srcPitches);
  });
}

int BlitRun(BlitHandle* h, uint8_t* const* dstPlanes, const BlitRect* rect,
            const int32_t* dstPitches, const uint8_t* const* srcPlanes,
            const int32_t* srcPitches) {
  if (!h || !dstPlanes || !dstPitches || !srcPlanes || !srcPitches) return kBlitBadArgument;
  // The contexts of a handle are built from the same two formats, so the first serves for the
  // checks.
  const BlitContext* first = h->contexts[0];
  if (!first) return kBlitBadArgument;
  // Every plane the formats have is present and its pitch holds a row.
  for (int p = 0; p < 3; ++p) {
    // Zero row bytes mark a plane the format lacks, whose pointer and pitch are then not examined.
    // Pitches are compared by size, so negative ones are accepted.
    const int d = RowBytes(first->dst, p), s = RowBytes(first->src, p);
    if (d && (!dstPlanes[p] || std::abs(dstPitches[p]) < d)) return kBlitBadArgument;
    if (s && (!srcPlanes[p] || std::abs(srcPitches[p]) < s)) return kBlitBadArgument;
  }
  const BlitRect whole{0, 0, first->dst.width, first->dst.height};
  const BlitRect r = rect ? Intersect(*rect, whole) : whole;
  const bool aligned =
      Aligned4(dstPlanes[0], dstPitches[0]) && Aligned4(srcPlanes[0], srcPitches[0]);
  // Room for the most SplitBlitRun can return: one interior and four strips.
  SplitRun parts[5];
  const int n = SplitBlitRun(*h, r, aligned, parts);
  bool streamed = false;
  for (int i = 0; i < n; ++i) {
    const BlitContext& c = *h->contexts[parts[i].context];
    RunContext(c, parts[i].rect, dstPlanes, dstPitches, srcPlanes, srcPitches);
    streamed |= c.streamed;
  }
  // One fence after the last part covers the stores of the whole run.
  if (streamed) FenceStreamedStores();
  return kBlitOk;
}

int SplitBlitRun(const BlitHandle& h, const BlitRect& r, bool aligned, SplitRun* out) {
  if (Empty(r)) return 0;
  if (h.quality != 256) {
    out[0] = {0, r};
    return 1;
  }
  // Automatic: the aligned interior at the highest level, the strips around it one pixel at
  // a time.
  int n = 0;
  const BlitContext* third = h.contexts[2];
  // Slot 2 is used only for plane 0 rows that start on multiples of 4 and without mirroring;
  // otherwise the interior goes to slot 1 on even edges.
  const bool quad = aligned && !third->mirrorX && !third->mirrorY;
  const int unit = quad ? 4 : 2;
  // With unit 4, columns 3 to 21 and rows 0 to 10 give an interior of columns 4 to 20 and rows 0
  // to 8. The strips are then rows 8 to 10 at full width, and columns 3 to 4 and 20 to 21 beside
  // the interior.
  BlitRect inner{RoundUp(r.left, unit), RoundUp(r.top, unit), RoundDown(r.right, unit),
                 RoundDown(r.bottom, unit)};
  if (!Empty(inner)) {
    out[n++] = {quad ? 2 : 1, inner};
  } else {
    // An empty interior at the top left corner makes the strip below equal to the whole rectangle
    // and the other three empty, so slot 0 does everything once.
    inner = {r.left, r.top, r.left, r.top};
  }
  const BlitRect strips[4] = {
      {r.left, r.top, r.right, inner.top},                 // above
      {r.left, inner.bottom, r.right, r.bottom},           // below
      {r.left, inner.top, inner.left, inner.bottom},       // left
      {inner.right, inner.top, r.right, inner.bottom},     // right
  };
  for (const BlitRect& s : strips) {
    const BlitRect clipped = Intersect(s, r);
    if (!Empty(clipped)) out[n++] = {0, clipped};
  }
  return n;
}

int BlitMapRect(const BlitHandle* h, BlitRect* dst, BlitRect* src) {
  if (!h || !h->contexts[0] || !dst || !src) return kBlitBadArgument;
  const BlitContext& c = *h->contexts[0];
  auto zero = [](const BlitRect& r) { return !(r.left | r.top | r.right | r.bottom); };
  // The rectangle that is not all zeros is the input and the other receives the result, so two
  // filled ones are refused.
  if (!zero(*dst) && !zero(*src)) return kBlitBadArgument;
  const BlitRect& fr = c.frame;
  if (!zero(*dst)) {
    // Destination to source: mirrors within the frame, then the swap, then the steps.
    BlitRect r = *dst;
    // Reflection keeps the edges half-open: in a frame from 0 to 100, rows 10 to 20 become 80 to
    // 90.
    if (c.mirrorY) r = {r.left, fr.top + fr.bottom - r.bottom, r.right, fr.top + fr.bottom - r.top};
    if (c.mirrorX) r = {fr.left + fr.right - r.right, r.top, fr.left + fr.right - r.left, r.bottom};
    if (c.swap) r = {r.top, r.left, r.bottom, r.right};
    const int64_t offX = c.centre ? int64_t(c.stepX / 2) - 32768 : 0;
    const int64_t offY = c.centre ? int64_t(c.stepY / 2) - 32768 : 0;
    // The far edges map the last pixel inside and then step past it: at step 32768, columns 0 to
    // 10 map 9 to 4 and end at 5. Centred sampling widens this by two more pixels.
    const int extra = c.centre ? 3 : 1;
    auto map = [](int64_t e, uint32_t step, int64_t off) { return int32_t((e * step + off) >> 16); };
    BlitRect s{map(r.left - c.dstX, c.stepX, offX) + c.srcX,
               map(r.top - c.dstY, c.stepY, offY) + c.srcY,
               map(r.right - 1 - c.dstX, c.stepX, offX) + c.srcX + extra,
               map(r.bottom - 1 - c.dstY, c.stepY, offY) + c.srcY + extra};
    // Clamping both edges to the clip makes a rectangle wholly outside it collapse to an empty
    // one.
    s.left = std::clamp(s.left, std::max(0, c.srcClip.left), c.srcClip.right);
    s.top = std::clamp(s.top, std::max(0, c.srcClip.top), c.srcClip.bottom);
    s.right = std::clamp(s.right, std::max(0, c.srcClip.left), c.srcClip.right);
    s.bottom = std::clamp(s.bottom, std::max(0, c.srcClip.top), c.srcClip.bottom);
    *src = s;
    return kBlitOk;
  }
  // Source to destination.
  const BlitRect& r = *src;
  const int64_t offX = c.centre ? 32768 - int64_t(c.stepX / 2) : 0;
  const int64_t offY = c.centre ? 32768 - int64_t(c.stepY / 2) : 0;
  auto map = [](int64_t e, uint32_t step, int64_t off) {
    // Positions before the source origin count as zero, so the result never falls before dstX or
    // dstY at this stage.
    return int32_t(std::max<int64_t>(0, e * 65536 + off) / step);
  };
  // An edge lying on the clip's own boundary is mapped as it stands, another through the last
  // pixel inside it.
  const int rightEdge = r.right == c.srcClip.right ? r.right : r.right - 1;
  const int bottomEdge = r.bottom == c.srcClip.bottom ? r.bottom : r.bottom - 1;
  BlitRect d{map(r.left - c.srcX, c.stepX, offX) + c.dstX,
             map(r.top - c.srcY, c.stepY, offY) + c.dstY,
             map(rightEdge - c.srcX, c.stepX, offX) + c.dstX + 1,
             map(bottomEdge - c.srcY, c.stepY, offY) + c.dstY + 1};
  // The reverse of the order above: swap first, because the mirrors work in destination
  // coordinates.
  if (c.swap) d = {d.top, d.left, d.bottom, d.right};
  if (c.mirrorX) d = {fr.left + fr.right - d.right, d.top, fr.left + fr.right - d.left, d.bottom};
  if (c.mirrorY) d = {d.left, fr.top + fr.bottom - d.bottom, d.right, fr.top + fr.bottom - d.top};
  *dst = d;
  return kBlitOk;
}

// Compares both pictures together with the threshold, and equality counts: at 1 MB, two pictures
// of 512 KB are streamed.
bool StreamsPicture(const Side& src, const Side& dst) {
  const size_t from = streamFrom.load(std::memory_order_relaxed);
  return PictureBytes(src) + PictureBytes(dst) >= (from ? from : SecondLevelCacheBytes());
}

// Passing 0 brings back the cache size as the threshold.
void StreamPicturesFrom(size_t bytes) { streamFrom = bytes; }

}  // namespace display
