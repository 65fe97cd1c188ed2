// The AVX2 set's packed-to-4:2:0 row pairs: RGB565 and YUYV 32 pixels of both rows a step,
// RGB24 sixteen, each row read once, and frame-wide forms that set their constants up once a
// frame. The RGB565 and YUYV routes follow the AVX-512 forms with in-lane byte shuffles and
// 16-bit multiply-adds where those use byte permutes and dot products.
#include <immintrin.h>

#include <cstdint>

#include "frameproc/convert/kernels.h"

namespace frameproc {

namespace {

#define FRAMEPROC_AVX2 __attribute__((target("avx2")))
#define FRAMEPROC_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define FRAMEPROC_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

FRAMEPROC_AVX2_INLINE __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
FRAMEPROC_AVX2_INLINE void Store32(uint8_t* p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
FRAMEPROC_AVX2_INLINE void Store16(uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// Groups of kGroup pixels of a row pair over [0, w & ~1), none when fewer, the last flush with
// the end: it writes some bytes of the one before again, as target and source never overlap.
// (Starting the groups after the first where the source's loads are aligned, as the AVX-512
// forms do, costs more here than the loads that cross a cache line.) Returns the pixels done.
template <int kGroup, class Group>
FRAMEPROC_AVX2_INLINE int FlushGroups(int w, Group&& group) {
  const int even = w & ~1;
  if (even < kGroup) return 0;
  int c = 0;
  for (; c + kGroup <= even; c += kGroup) group(c);
  if (c < even) group(even - kGroup);
  return even;
}

// U bytes of sixteen blocks, then their V bytes, from registers of 32-bit block lanes (blocks
// 0-7 and 8-15 of each plane) that hold each block's value, in [-128, 127], in their high
// word: the high words of a plane's two registers are joined by a word blend, narrowed by a
// signed pack (U then V in each half), split into U and V within halves and put in block order
// by a dword permute.
FRAMEPROC_AVX2_INLINE void StoreChroma(uint8_t* u, uint8_t* v, __m256i u0, __m256i u1, __m256i v0, __m256i v1) {
  const __m256i uu = _mm256_blend_epi16(_mm256_srli_epi32(u0, 16), u1, 0xAA);
  const __m256i vv = _mm256_blend_epi16(_mm256_srli_epi32(v0, 16), v1, 0xAA);
  const __m256i split = _mm256_shuffle_epi8(_mm256_packs_epi16(uu, vv),
                                            _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2,
                                                             4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15));
  const __m256i ordered = _mm256_permutevar8x32_epi32(_mm256_xor_si256(split, _mm256_set1_epi8(-128)),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  Store16(u, _mm256_castsi256_si128(ordered));
  Store16(v, _mm256_extracti128_si256(ordered, 1));
}

// Sixteen RGB565 pixels' fields, widened to 8 bits by the shifts that pick them: (G8, 0) and
// (B8, R8) in each pixel's 16-bit lane. The shift left by 3 leaves B8 alone in the low byte,
// so a byte blend with the masked R8 makes the second in three operations, not four.
struct Rgb565Fields {
  __m256i g, br;
};

FRAMEPROC_AVX2_INLINE Rgb565Fields FieldsOf(__m256i p) {
  return {_mm256_and_si256(_mm256_srli_epi16(p, 3), _mm256_set1_epi16(0xFC)),
          _mm256_blendv_epi8(_mm256_slli_epi16(p, 3), _mm256_and_si256(p, _mm256_set1_epi16(int16_t(0xF800))),
                             _mm256_set1_epi16(int16_t(0xFF00)))};
}

// 129 G8 + 25 B8 + 66 R8 (below 2^16; its high byte the shifted sum) in each pixel's lane.
// The factor 129 is hidden from the compiler, which would otherwise shift and add: one
// operation more, and the kernel's time goes by its count of operations.
FRAMEPROC_AVX2_INLINE __m256i LumaSums(const Rgb565Fields& f) {
  __m256i k129 = _mm256_set1_epi16(129);
  __asm__("" : "+x"(k129));
  return _mm256_add_epi16(_mm256_mullo_epi16(f.g, k129),
                          _mm256_maddubs_epi16(f.br, _mm256_set1_epi16(BytePair(25, 66))));
}

// The luma bytes of 32 pixels from two registers of sums.
FRAMEPROC_AVX2_INLINE __m256i LumaBytes(__m256i first, __m256i second) {
  const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(first, 8), _mm256_srli_epi16(second, 8));
  return _mm256_add_epi8(_mm256_permute4x64_epi64(packed, 0xD8), _mm256_set1_epi8(16));
}

// A chroma plane's sum >> 10 of eight blocks, one a 32-bit lane, from the rows' rounding
// averages of their fields: the widened fields' low bits are zero, so the average is the exact
// half-sum, and the weights (kb, kr) on (B, R) and kg on G give half the block's weighted sum.
// Per pixel the two byte multiply-adds stay within 16 bits signed (-28152 to 27776); a 16-bit
// multiply-add by 128 joins a block's two pixels and leaves the half sum shifted by 9 in the
// lane's high word.
FRAMEPROC_AVX2_INLINE __m256i ChromaSums(const Rgb565Fields& half, __m256i wbr, __m256i wg) {
  const __m256i pixels = _mm256_add_epi16(_mm256_maddubs_epi16(half.br, wbr), _mm256_maddubs_epi16(half.g, wg));
  return _mm256_madd_epi16(pixels, _mm256_set1_epi16(128));
}

// Thirty-two pixels of two rows at pixel c: both luma rows and sixteen blocks' chroma.
FRAMEPROC_AVX2_INLINE void Rgb565Group(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                       const uint8_t* s1, int c) {
  Rgb565Fields f[2][2];  // [row][first or second sixteen pixels]
  const uint8_t* const rows[2] = {s0 + 2 * c, s1 + 2 * c};
  for (int r = 0; r < 2; ++r)
    for (int h = 0; h < 2; ++h) f[r][h] = FieldsOf(Load32(rows[r] + 32 * h));
  Store32(y0 + c, LumaBytes(LumaSums(f[0][0]), LumaSums(f[0][1])));
  Store32(y1 + c, LumaBytes(LumaSums(f[1][0]), LumaSums(f[1][1])));
  Rgb565Fields half[2];
  for (int h = 0; h < 2; ++h)
    half[h] = {_mm256_avg_epu8(f[0][h].g, f[1][h].g), _mm256_avg_epu8(f[0][h].br, f[1][h].br)};
  const __m256i uBr = _mm256_set1_epi16(BytePair(112, -38)), uG = _mm256_set1_epi16(BytePair(-74, 0));
  const __m256i vBr = _mm256_set1_epi16(BytePair(-18, 112)), vG = _mm256_set1_epi16(BytePair(-94, 0));
  StoreChroma(u + c / 2, v + c / 2, ChromaSums(half[0], uBr, uG), ChromaSums(half[1], uBr, uG),
              ChromaSums(half[0], vBr, vG), ChromaSums(half[1], vBr, vG));
}

FRAMEPROC_AVX2_INLINE int Rgb565Rows(const RgbRowPairs::Rows& p, int w) {
  return FlushGroups<32>(w, [&](int c) FRAMEPROC_AVX2_LAMBDA { Rgb565Group(p.y0, p.y1, p.u, p.v, p.s0, p.s1, c); });
}

// Byte picks for four B, G, R pixels in each 128-bit lane: their (B, G) byte pairs, then their
// (R, G) pairs. In the second form the upper lane's pixels start 4 bytes into it.
struct Rgb24LanePicks {
  alignas(32) int8_t pick[2][32];
  constexpr Rgb24LanePicks() : pick{} {
    for (int form = 0; form < 2; ++form)
      for (int lane = 0; lane < 2; ++lane) {
        const int at = form == 1 && lane == 1 ? 4 : 0;
        int8_t* const p = pick[form] + 16 * lane;
        for (int j = 0; j < 4; ++j) {
          p[2 * j] = int8_t(at + 3 * j), p[2 * j + 1] = int8_t(at + 3 * j + 1);
          p[8 + 2 * j] = int8_t(at + 3 * j + 2), p[9 + 2 * j] = int8_t(at + 3 * j + 1);
        }
      }
  }
};
constexpr Rgb24LanePicks kRgb24LanePicks;

// A 128-bit lane of four pixels each from `lo` and `hi`.
FRAMEPROC_AVX2_INLINE __m256i LoadLanes(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// Four 16-bit lanes of `lo` then four of `hi` in each 128-bit lane.
FRAMEPROC_AVX2_INLINE __m256i Halves(int lo, int hi) {
  const auto four = [](int x) { return int64_t(uint64_t(uint16_t(x)) * 0x0001000100010001ull); };
  return _mm256_setr_epi64x(four(lo), four(hi), four(lo), four(hi));
}

// Sixteen pixels of two rows at pixel c, from exactly their 48 bytes a row: four pixels a
// 128-bit lane as (B, G) and (R, G) byte pairs, the rows' two registers holding pixels 0-3 |
// 8-11 and 4-7 | 12-15 so that joining their 64-bit halves leaves every sum in pixel (block)
// order. Luma: byte multiply-adds 25 B + 90 G and 66 R + 39 G, whose sum stays below 2^16 (its
// high byte the shifted sum). Chroma takes half the weights (all even, so the block's half sum
// is exact, shifted by 9 not 10): byte multiply-adds 56 B - 37 G and -19 R (U; -9 B - 47 G and
// 56 R for V) of each row, whose sum over both rows stays within 16 bits signed (+-28560), then
// a 16-bit multiply-add by 1 pairs a block's two pixels in a 32-bit lane.
FRAMEPROC_AVX2_INLINE void Rgb24Group(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                      const uint8_t* s1, int c) {
  const __m256i pick[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(kRgb24LanePicks.pick[0])),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(kRgb24LanePicks.pick[1]))};
  const __m256i lumaWeights = Halves(BytePair(25, 90), BytePair(66, 39));
  const __m256i uWeights = Halves(BytePair(56, -37), BytePair(-19, 0)), vWeights = Halves(BytePair(-9, -47), BytePair(56, 0));
  const __m256i ones = _mm256_set1_epi16(1), sixteen = _mm256_set1_epi8(16), half = _mm256_set1_epi32(128);
  __m256i px[2][2], luma[2];  // [row][register]
  const uint8_t* const src[2] = {s0 + 3 * c, s1 + 3 * c};
  for (int r = 0; r < 2; ++r) {
    px[r][0] = _mm256_shuffle_epi8(LoadLanes(src[r], src[r] + 24), pick[0]);
    px[r][1] = _mm256_shuffle_epi8(LoadLanes(src[r] + 12, src[r] + 32), pick[1]);
    const __m256i m0 = _mm256_maddubs_epi16(px[r][0], lumaWeights), m1 = _mm256_maddubs_epi16(px[r][1], lumaWeights);
    luma[r] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(m0, m1), _mm256_unpackhi_epi64(m0, m1)), 8);
  }
  const __m256i both = _mm256_add_epi8(_mm256_permute4x64_epi64(_mm256_packus_epi16(luma[0], luma[1]), 0xD8), sixteen);
  Store16(y0 + c, _mm256_castsi256_si128(both));
  Store16(y1 + c, _mm256_extracti128_si256(both, 1));
  const auto chroma = [&](__m256i weights) FRAMEPROC_AVX2_LAMBDA {
    __m256i rows[2];
    for (int k = 0; k < 2; ++k)
      rows[k] = _mm256_add_epi16(_mm256_maddubs_epi16(px[0][k], weights), _mm256_maddubs_epi16(px[1][k], weights));
    const __m256i pixels = _mm256_add_epi16(_mm256_unpacklo_epi64(rows[0], rows[1]), _mm256_unpackhi_epi64(rows[0], rows[1]));
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(pixels, ones), 9), half);
  };
  const __m256i uv = _mm256_packs_epi32(chroma(uWeights), chroma(vWeights));
  // Bytes per half: U of four blocks, V of the same four; gathered as U0-7 then V0-7.
  const __m256i gathered = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uv, uv), _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
  const __m128i uvBytes = _mm256_castsi256_si128(gathered);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u + c / 2), uvBytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v + c / 2), _mm_unpackhi_epi64(uvBytes, uvBytes));
}

FRAMEPROC_AVX2_INLINE int Rgb24Rows(const RgbRowPairs::Rows& p, int w) {
  return FlushGroups<16>(w, [&](int c) FRAMEPROC_AVX2_LAMBDA { Rgb24Group(p.y0, p.y1, p.u, p.v, p.s0, p.s1, c); });
}

// The floor of the mean of two rows' bytes: their rounding mean less the rounding bit.
FRAMEPROC_AVX2_INLINE __m256i FloorMean(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// Thirty-two packed pixels of two rows at pixel c: the luma is the even bytes (masked and
// packed), the chroma the floor mean of the two rows' bytes, whose odd bytes U V U V ... are
// packed, split into U and V within each half and put in order by a dword permute.
FRAMEPROC_AVX2_INLINE void YuyvGroup(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* a,
                                     const uint8_t* b, int c) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  const __m256i a0 = Load32(a + 2 * c), a1 = Load32(a + 2 * c + 32);
  const __m256i b0 = Load32(b + 2 * c), b1 = Load32(b + 2 * c + 32);
  const auto luma = [&](__m256i x0, __m256i x1) FRAMEPROC_AVX2_LAMBDA {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(x0, low), _mm256_and_si256(x1, low)), 0xD8);
  };
  Store32(y0 + c, luma(a0, a1));
  Store32(y1 + c, luma(b0, b1));
  const __m256i uv = _mm256_packus_epi16(_mm256_srli_epi16(FloorMean(a0, b0), 8), _mm256_srli_epi16(FloorMean(a1, b1), 8));
  const __m256i split = _mm256_shuffle_epi8(
      uv, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9,
                           11, 13, 15));
  const __m256i ordered = _mm256_permutevar8x32_epi32(split, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  Store16(u + c / 2, _mm256_castsi256_si128(ordered));
  Store16(v + c / 2, _mm256_extracti128_si256(ordered, 1));
}

}  // namespace

FRAMEPROC_AVX2 int Rgb24ToYuvPairAvx2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                      const uint8_t* s1, int w) {
  const int done = Rgb24Rows({y0, y1, u, v, s0, s1}, w);
  return done ? done : Sse2FrameKernels().rgb24ToYuvPair(y0, y1, u, v, s0, s1, w);
}

FRAMEPROC_AVX2 int Rgb565ToYuvPairAvx2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                       const uint8_t* s1, int w) {
  const int done = Rgb565Rows({y0, y1, u, v, s0, s1}, w);
  return done ? done : Rgb565ToYuvPairSse2(y0, y1, u, v, s0, s1, w);
}

// The frame-wide forms: every pair with the group inlined, its constants set up once for the
// frame; rows narrower than a group go to the pair kernel.
FRAMEPROC_AVX2 int Rgb24ToYuvPairsAvx2(const RgbRowPairs& r) {
  if (r.w < 16) return 0;
  for (int i = 0; i < r.pairs; ++i) Rgb24Rows(r.Pair(i), r.w);
  return r.w & ~1;
}

FRAMEPROC_AVX2 int Rgb565ToYuvPairsAvx2(const RgbRowPairs& r) {
  if (r.w < 32) return 0;
  for (int i = 0; i < r.pairs; ++i) Rgb565Rows(r.Pair(i), r.w);
  return r.w & ~1;
}

FRAMEPROC_AVX2 int YuyvPairAvx2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int w) {
  return FlushGroups<32>(w, [&](int c) FRAMEPROC_AVX2_LAMBDA { YuyvGroup(y0, y1, u, v, a, b, c); });
}

}  // namespace frameproc
