// Row and block kernels of the frame library: a portable set with the exact arithmetic, and
// SSE2 and AVX2 sets that give identical bytes. The set in use is chosen once from the
// processor's features; CLIPSMITH_NO_SIMD keeps the portable one. A vector kernel does the
// longest prefix it handles in whole groups and says how far it got; the caller finishes
// with the portable form, so every set shares one treatment of ragged edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frameproc/convert/colour.h"

namespace frameproc {

// How a resampled row, dst[i] = src[offsets[i]] for i < n, is taken sixteen outputs at a
// time: each group loads the 32 bytes from its smallest offset and picks its bytes from
// them. The plan covers the longest run of groups from the left whose offsets lie within
// such a window that ends inside the `limit` bytes readable from the row's start.
struct GatherPlan {
  int groups = 0;
  std::unique_ptr<ptrdiff_t[]> base;   // a group's first byte
  std::unique_ptr<uint8_t[]> picks;    // 32 a group: the picks of the low and high 16 bytes
  // False when the plan could not be allocated (the portable form then does it all).
  bool Build(const ptrdiff_t* offsets, int n, ptrdiff_t limit);
};

// Two rows of a 4:2:0 picture with their chroma rows, moved towards ty, tu and tv by the
// fills' weight: luma columns [0, n) of y0 and y1 with mask bytes m0[i] and m1[i], chroma
// columns [0, n / 2) with m0[2 i]; no mask when m0 and m1 are null. n is even.
struct YuvFillRows {
  uint8_t *y0, *y1, *u, *v;
  const uint8_t *m0, *m1;
  int n, ty, tu, tv, opacity;
};

// Whole row pairs of a packed picture and their 4:2:0 target: pair i is source rows
// s + 2 i x sPitch and the next, luma rows y + 2 i x yPitch and the next, chroma rows
// u + i x cPitch and v + i x cPitch; w pixels a row.
struct RgbRowPairs {
  uint8_t *y, *u, *v;
  ptrdiff_t yPitch, cPitch;
  const uint8_t* s;
  ptrdiff_t sPitch;
  int w, pairs;

  // Pair i's rows, as a pair kernel takes them.
  struct Rows {
    uint8_t *y0, *y1, *u, *v;
    const uint8_t *s0, *s1;
  };
  Rows Pair(int i) const {
    uint8_t* const y0 = y + 2 * i * yPitch;
    const uint8_t* const s0 = s + 2 * i * sPitch;
    return {y0, y0 + yPitch, u + i * cPitch, v + i * cPitch, s0, s0 + sPitch};
  }
};

struct FrameKernels {
  const char* name;
  // One RGB565 pass over pixels [0, w) of a row, equal-luma pairs from the left; chroma holds
  // one sample a pixel pair. Takes and leaves the pass's dither; returns the pixels written
  // (an even count).
  int (*rgb565Row)(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                   Dither& d);
  // 24-bit B, G, R of pixels [0, w) of a row (no dither); returns the pixels written (even).
  int (*rgb24Row)(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w);
  // dst[r * dpitch + c] = src[r * down + c * across] for r < h, c < w, where `down` is +1 or
  // -1 and `across` any stride: a turned plane. Returns the rows written in full (from the
  // top, a multiple of the kernel's block); the columns of those rows are all written.
  int (*turnPlane)(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                   ptrdiff_t across, int w, int h);
  // dst[c] = src[-c] for c < n: a mirrored row. Returns the bytes written.
  int (*mirrorRow)(uint8_t* dst, const uint8_t* src, int n);
  // Two whole rows of 24-bit B, G, R pixels into their two luma rows and one row of U and V
  // (2x2 blocks). Returns the pixels done, an even count; the blocks before it are written.
  int (*rgb24ToYuvPair)(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                        const uint8_t* s1, int w);
  // The planned groups of a resampled row; returns the outputs written.
  int (*gatherRow)(uint8_t* dst, const uint8_t* src, const GatherPlan& plan);
  // n samples moved towards `target` by the weight of the colour fills (see FillRowScalar);
  // mask bytes mask[i * maskStep] (a row of n x maskStep bytes), or none. Returns the samples
  // done.
  int (*fillRow)(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity);
  // As rgb565Row with every pixel computed (no equal-luma pairs).
  int (*rgb565RowEach)(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                       Dither& d);
  // Packed Y0 U Y1 V pixels [0, w) of a row into RGB565, every pixel computed. Returns the
  // pixels written (even).
  int (*yuyvRgb565Row)(uint8_t* out, const uint8_t* yuyv, int w, Dither& d);
  // As rgb24ToYuvPair from RGB565 pixels, each channel widened by shifting.
  int (*rgb565ToYuvPair)(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                         const uint8_t* s1, int w);
  // Y0 U Y1 V of whole pixel pairs [0, pairs). Returns the pairs written.
  int (*packYuyv)(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int pairs);
  // The luma of packed pixels [0, w). Returns the pixels done.
  int (*yuyvLuma)(uint8_t* y, const uint8_t* row, int w);
  // The chroma of two packed rows, (a + b) >> 1, of pairs [0, pairs). Returns the pairs done.
  int (*yuyvChroma)(uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int pairs);
  // o[c] = (a[c] + b[c]) >> 1 for c < n. Returns the bytes done.
  int (*averageRows)(uint8_t* o, const uint8_t* a, const uint8_t* b, int n);
  // n RGB565 pixels (any address) moved towards the high, middle and low fields' targets
  // (8-bit values) by the fills' weight, mask bytes mask[i] or none. Returns the pixels done.
  int (*fill565Row)(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity);
  // A row pair of a 4:2:0 fill in one call, the mask's chroma bytes gathered once for both
  // chroma rows. Returns the luma columns done (even); the chroma columns up to half of that
  // are done too.
  int (*fillYuvPair)(const YuvFillRows& rows);
  // Eight columns of 16-bit pixels stored across rows: pixel i of column k (at col[k] +
  // 2 step i, step 1 or 2) to dst + i x dstep + 2 k. Returns the rows written, from the first.
  int (*storeColumns)(uint8_t* dst, ptrdiff_t dstep, const uint8_t* const col[8], int n, int step);
  // Two packed rows a and b at once, as yuyvLuma of each and yuyvChroma of both (each row read
  // once): pixels [0, w) into luma rows y0 and y1, pairs into u and v. Returns the pixels done
  // (even).
  int (*yuyvPair)(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int w);
  // Two rows that share one chroma row, as rgb24Row of each with the chroma worked out once.
  // Returns the pixels written in both (even); 0 leaves both rows to rgb24Row.
  int (*rgb24RowPair)(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                      const uint8_t* v, int w);
  // Every pair of `rows` as rgb24ToYuvPair (rgb565ToYuvPair) of each, in one call: a frame's
  // pairs cost a call and a set-up once, not once a pair. Returns the pixels done in each pair
  // (even); 0 leaves every pair to the pair kernel.
  int (*rgb24ToYuvPairs)(const RgbRowPairs& rows);
  int (*rgb565ToYuvPairs)(const RgbRowPairs& rows);
};

// Whether a masked fill's move, (t - c) x weight x opacity x 81 >> 21, may be a whole multiple
// of 2^21 with u = |t - c| x weight non-zero. Not for opacities 1 to 100: |t - c| and the
// weight (below 256) bring at most 2^7 each, the opacity at most 2^6 and 81 none. There a
// negative move of non-zero u always rounds one further down than its magnitude's shift, and
// the vector forms skip the check; other opacities keep it.
inline bool FillMayBeExact(int opacity) { return opacity < 1 || opacity > 100; }

// Two signed byte weights as one 16-bit lane, the first in the low byte (for byte multiply-adds).
constexpr int16_t BytePair(int lo, int hi) { return int16_t(uint16_t(uint8_t(int8_t(lo)) | uint8_t(int8_t(hi)) << 8)); }

const FrameKernels& PortableFrameKernels();
const FrameKernels& Sse2FrameKernels();
// Null when the processor lacks AVX2.
const FrameKernels* Avx2FrameKernels();
// The AVX2 set with the colour fills in AVX-512BW; null without AVX-512BW.
const FrameKernels* Avx512FrameKernels();
// The set the conversions use.
const FrameKernels& ActiveFrameKernels();
// Tests and benchmarks: run with `k` (null: the start-up choice again).
void UseFrameKernels(const FrameKernels* k);

// The portable forms over a part of a row: pixels [from, w), `from` even.
void Rgb565RowScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                     int from, int w, Dither& d);
void Rgb24RowScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                    int from, int w);
void Rgb565RowEachScalar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                         int from, int w, Dither& d);
void YuyvRgb565RowScalar(uint8_t* out, const uint8_t* yuyv, int from, int w, Dither& d);
// Rows [from, h) of a turned plane.
void TurnPlaneScalar(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                     ptrdiff_t across, int from, int w, int h);

// N target rows of a turned plane from r0, as the block kernels take them: byte i of a
// source load at `source` belongs to target row `row[i]` (rows r0 + i, or r0 + N - 1 - i when
// walking back). `Finish` writes the columns [from, w) of the N rows.
template <int N>
struct TurnBandOf {
  const uint8_t* source;
  uint8_t* row[N];
  TurnBandOf(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down, int r0)
      : source(src + (down > 0 ? r0 : -(r0 + N - 1))) {
    for (int i = 0; i < N; ++i) row[i] = dst + (down > 0 ? r0 + i : r0 + N - 1 - i) * dpitch;
  }
  void Finish(ptrdiff_t across, int from, int w) const {
    for (int i = 0; i < N; ++i)
      for (int c = from; c < w; ++c) row[i][c] = source[i + c * across];
  }
};
using TurnBand = TurnBandOf<8>;
using TurnBand16 = TurnBandOf<16>;

// One stride on from a row address inside a block kernel, hidden from the compiler: computed
// from the band start instead, every row address of a band stays alive across its blocks, is
// spilled and is reloaded before each load or store (about 8-10 % of a turned plane's time).
template <typename T>
__attribute__((always_inline)) inline void StepRow(T*& p, ptrdiff_t stride) {
  p += stride;
  __asm__("" : "+r"(p));
}

// Whole operations: the active kernel, then the portable form for what it left.
void Rgb565Row(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
               Dither& d);
void Rgb24Row(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w);
void TurnPlane(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
               ptrdiff_t across, int w, int h);
void MirrorRow(uint8_t* dst, const uint8_t* src, int n);
// `rows` rows mirrored: row r from src + r * down (its first byte read, at src[-c], going
// to dst[c]) into dst + r * dpitch.
void MirrorRows(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down, int n, int rows);
void Rgb565RowEach(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                   Dither& d);
void YuyvRgb565Row(uint8_t* out, const uint8_t* yuyv, int w, Dither& d);
// Pixels [0, w) into packed pairs; an odd width repeats the last luma sample in the pair's
// unused half.
void PackYuyvRow(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w);
void YuyvLumaRow(uint8_t* y, const uint8_t* row, int w);
void YuyvChromaRow(uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int pairs);
void AverageRows(uint8_t* o, const uint8_t* a, const uint8_t* b, int n);
void GatherRow(uint8_t* dst, const uint8_t* src, const ptrdiff_t* offsets, int n,
               const GatherPlan& plan);
// p[i] += ((target - p[i]) x k) >> 21 for i in [from, n), with k = (255 - mask[i x maskStep])
// x opacity x 81, or opacity x 20736 without a mask.
void FillRowScalar(uint8_t* p, int from, int n, int target, const uint8_t* mask, int maskStep,
                   int opacity);
// Pixels [from, n) of an RGB565 fill: each field widened by shifting, moved as FillRowScalar
// moves a sample, and narrowed again.
void Fill565RowScalar(uint8_t* p, int from, int n, int th, int tm, int tl, const uint8_t* mask, int opacity);
void Fill565Row(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity);
// Luma columns [from, n) of a row pair and chroma columns [from / 2, n / 2), `from` even.
void FillYuvPairScalar(const YuvFillRows& rows, int from);
void FillYuvPair(const YuvFillRows& rows);
void StoreColumns(uint8_t* dst, ptrdiff_t dstep, const uint8_t* const col[8], int n, int step);
// A row pair through a set's fillRow, each row finished by the portable form; returns n.
int FillYuvPairByRows(const FrameKernels& k, const YuvFillRows& rows);

// The dither's carries in one 16-bit word, as the vector RGB565 rows carry them from pixel to
// pixel: red in bits 0-2, blue in 7-9, green in 14-15.
inline int PackedCarries(const Dither& d) { return (d.r & 7) | (d.b & 7) << 7 | (d.g & 3) << 14; }
inline void UnpackCarries(Dither& d, int word) { d.r = word & 7, d.b = (word >> 7) & 7, d.g = (word >> 14) & 3; }

// The SSE2 set's members, which the AVX2 set uses for what is left of its wider groups.
int Rgb565RowSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                  Dither& d);
int Rgb565RowEachSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                      Dither& d);
int YuyvRgb565Sse2(uint8_t* out, const uint8_t* yuyv, int w, Dither& d);
int Rgb565ToYuvPairSse2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                        const uint8_t* s1, int w);
int TurnPlaneSse2(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                  ptrdiff_t across, int w, int h);
// Columns [c0, c0 + 16) of a sixteen-row band: one 16 x 16 byte transpose.
void TurnBlock16Sse2(const TurnBand16& band, ptrdiff_t across, int c0);
// Columns [c0, c0 + 8) of eight target rows whose bytes lie at source[i + c x across]: one
// 8 x 8 byte transpose.
void TurnBlock8Sse2(const uint8_t* source, uint8_t* const row[8], ptrdiff_t across, int c0);
// Columns [from, w) of a sixteen-row band, fewer than sixteen: an 8-column block where eight
// remain, then the portable form.
void FinishBand16Sse2(const TurnBand16& band, ptrdiff_t across, int from, int w);

// Members of the AVX2 set kept in files of their own, one kind of conversion a file. The 4:2:0
// rows into RGB24 (kernels_avx2_rgb24.cpp).
int Rgb24RowAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w);
int Rgb24RowPairAvx2(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                     const uint8_t* v, int w);
// The packed sources' row pairs into 4:2:0 (kernels_avx2_yuv.cpp).
int Rgb24ToYuvPairAvx2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                       const uint8_t* s1, int w);
int Rgb24ToYuvPairsAvx2(const RgbRowPairs& rows);
int Rgb565ToYuvPairAvx2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                        const uint8_t* s1, int w);
int Rgb565ToYuvPairsAvx2(const RgbRowPairs& rows);
int YuyvPairAvx2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int w);
// The dithered RGB565 rows (kernels_avx2_rgb565.cpp).
int Rgb565RowAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, Dither& d);
int Rgb565RowEachAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, Dither& d);
int YuyvRgb565Avx2(uint8_t* out, const uint8_t* yuyv, int w, Dither& d);

}  // namespace frameproc
