// 4:2:0 rows into 24-bit B, G, R with AVX2, 32 pixels a step. The arithmetic is the AVX-512
// set's 64-pixel route (see Rgb24PairChroma there): z = 149 Y - 8192 plus a chroma half,
// summed with saturation and shifted by 7, blue's 2 u kept aside. A row pair works its chroma
// terms out once.
//
// The pixels go in order, eight to a 16-bit lane group, each pair's chroma repeated: the
// packs then hold B and G of eight pixels in one register and R of sixteen in another, so
// two of a lane's three 16-byte output pieces take two byte shuffles each and the third three
// (with even and odd pixels apart every piece takes three). Repeating the chroma costs two
// unpacks a term, once for both rows; the terms themselves take one multiply each, of the
// samples widened to 256 times their value by a byte shuffle.
#include <immintrin.h>

#include "frameproc/convert/kernels.h"

namespace frameproc {

namespace {

#define FRAMEPROC_AVX2_RGB24 __attribute__((target("avx2")))
#define FRAMEPROC_AVX2_RGB24_INLINE __attribute__((target("avx2"), always_inline)) inline

// gcc turns a 16-bit multiply by a constant into shifts and adds, several operations where one
// multiply does: the constant is hidden from it.
FRAMEPROC_AVX2_RGB24_INLINE __m256i MulBy(__m256i x, int16_t k) {
  __m256i c = _mm256_set1_epi16(k);
  __asm__("" : "+x"(c));
  return _mm256_mullo_epi16(x, c);
}

// Chroma halves of 16-bit lanes.
struct Rgb24Chroma {
  __m256i red, green, blue;  // added to 149 Y - 8192
  __m256i twoU;              // 2 u - 22
};

// Each pair's terms for both its pixels: half 0 for pixels 0-7 (16-23 in the high 128-bit
// lane), half 1 for pixels 8-15 (24-31), as the luma unpacks take them.
struct Rgb24PairTerms {
  Rgb24Chroma half[2];
};

// Byte picks that widen sixteen chroma samples, read into both 128-bit lanes, to 16-bit lanes of
// 256 times each: samples 0-7 in the low lane, 8-15 in the high one.
struct Times256Picks {
  alignas(32) int8_t picks[32];
  constexpr Times256Picks() : picks{} {
    for (int j = 0; j < 32; ++j) picks[j] = j % 2 ? int8_t(8 * (j / 16) + j % 16 / 2) : int8_t(-128);
  }
};
constexpr Times256Picks kTimes256Picks;

FRAMEPROC_AVX2_RGB24_INLINE __m256i Times256(const uint8_t* p) {
  const __m256i both = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm256_shuffle_epi8(both, _mm256_load_si256(reinterpret_cast<const __m256i*>(kTimes256Picks.picks)));
}

// The high word of 256 S times k: S k / 256 rounded down, one multiply for a scaled and halved
// term.
FRAMEPROC_AVX2_RGB24_INLINE __m256i ScaledBy(__m256i times256, int k) {
  return _mm256_mulhi_epu16(times256, _mm256_set1_epi16(int16_t(k)));
}

FRAMEPROC_AVX2_RGB24_INLINE __m256i Words(int k) { return _mm256_set1_epi16(int16_t(k)); }

FRAMEPROC_AVX2_RGB24_INLINE Rgb24PairTerms Rgb24PairTermsOf(const uint8_t* u, const uint8_t* v) {
  // The AVX-512 form's halves (409 v >> 1, -(50 u + 104 v), 5 u >> 1 and 2 u, with u = U - 128
  // and v = V - 128) from U and V themselves, the 128s in the added words: 409 V >> 1 - 26176,
  // 154 x 128 - 50 U - 104 V, 5 U >> 1 - 320, 2 U - 256. Each half also carries kBase (the
  // luma term's 8192 back, less 149 x 16), blue 2816 more to keep its sum unsigned (22 after
  // the shift, which 2 u - 22 takes off).
  const __m256i u256 = Times256(u), v256 = Times256(v);
  constexpr int kBase = 8192 - 2384;
  const Rgb24Chroma c{
      _mm256_add_epi16(ScaledBy(v256, 409 * 128), Words(kBase - 26176)),
      _mm256_sub_epi16(_mm256_sub_epi16(Words(kBase + 154 * 128), ScaledBy(u256, 50 * 256)), ScaledBy(v256, 104 * 256)),
      _mm256_add_epi16(ScaledBy(u256, 5 * 128), Words(kBase + 2816 - 320)),
      _mm256_sub_epi16(_mm256_srli_epi16(u256, 7), Words(256 + 22))};
  return {{{_mm256_unpacklo_epi16(c.red, c.red), _mm256_unpacklo_epi16(c.green, c.green),
            _mm256_unpacklo_epi16(c.blue, c.blue), _mm256_unpacklo_epi16(c.twoU, c.twoU)},
           {_mm256_unpackhi_epi16(c.red, c.red), _mm256_unpackhi_epi16(c.green, c.green),
            _mm256_unpackhi_epi16(c.blue, c.blue), _mm256_unpackhi_epi16(c.twoU, c.twoU)}}};
}

// Byte shuffles for piece k (bytes 16 k to 16 k + 15) of a 128-bit lane's 48 bytes of B, G, R
// triples, from source 0 (B then G of the lane's pixels 0-7), 1 (the same of 8-15) or 2 (R of
// 0-15); the other bytes read as zero.
struct Rgb24Picks {
  alignas(32) int8_t picks[3][3][32];  // [piece][source][byte]
  constexpr Rgb24Picks() : picks{} {
    for (int k = 0; k < 3; ++k)
      for (int source = 0; source < 3; ++source)
        for (int j = 0; j < 32; ++j) {
          const int o = 16 * k + j % 16, p = o / 3, channel = o % 3;
          const bool red = channel == 2;
          const bool here = red ? source == 2 : source == p / 8;
          picks[k][source][j] = !here ? int8_t(-128) : red ? int8_t(p) : int8_t(8 * channel + p % 8);
        }
  }
};
constexpr Rgb24Picks kRgb24Picks;

FRAMEPROC_AVX2_RGB24_INLINE __m256i Picked(__m256i x, int k, int source) {
  return _mm256_shuffle_epi8(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRgb24Picks.picks[k][source])));
}

// Thirty-two pixels of a row into B, G, R: 96 bytes at out.
FRAMEPROC_AVX2_RGB24_INLINE void Rgb24Pixels32(uint8_t* out, const uint8_t* y, const Rgb24PairTerms& c) {
  // Luma unpacked beside 0x60: 149 (Y + 0x6000) wraps to 149 Y - 8192.
  const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), high = _mm256_set1_epi8(0x60);
  const __m256i luma[2] = {MulBy(_mm256_unpacklo_epi8(y8, high), 149), MulBy(_mm256_unpackhi_epi8(y8, high), 149)};
  __m256i b[2], g[2], r[2];
  for (int i = 0; i < 2; ++i) {
    r[i] = _mm256_srai_epi16(_mm256_adds_epi16(luma[i], c.half[i].red), 7);
    g[i] = _mm256_srai_epi16(_mm256_adds_epi16(luma[i], c.half[i].green), 7);
    b[i] = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(luma[i], c.half[i].blue), 7), c.half[i].twoU);
  }
  // Saturating packs clamp.
  const __m256i bg0 = _mm256_packus_epi16(b[0], g[0]), bg1 = _mm256_packus_epi16(b[1], g[1]),
                rr = _mm256_packus_epi16(r[0], r[1]);
  // Lanes: pieces k and 3 + k of the 96 bytes.
  const __m256i piece[3] = {
      _mm256_or_si256(Picked(bg0, 0, 0), Picked(rr, 0, 2)),
      _mm256_or_si256(_mm256_or_si256(Picked(bg0, 1, 0), Picked(bg1, 1, 1)), Picked(rr, 1, 2)),
      _mm256_or_si256(Picked(bg1, 2, 1), Picked(rr, 2, 2))};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(piece[0], piece[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_blend_epi32(piece[2], piece[0], 0xF0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(piece[1], piece[2], 0x31));
}

// One row, or with kPair the two rows of one chroma row, 32 pixels a step, the chroma terms
// worked out once a step for both. Returns the pixels done. Two steps a loop pass: about 3 %
// faster.
template <bool kPair>
FRAMEPROC_AVX2_RGB24_INLINE int Rgb24Rows(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1,
                                          const uint8_t* u, const uint8_t* v, int w) {
  const int whole = w & ~31;
#pragma GCC unroll 2
  for (int c = 0; c < whole; c += 32) {
    const Rgb24PairTerms chroma = Rgb24PairTermsOf(u + c / 2, v + c / 2);
    Rgb24Pixels32(out0 + 3 * c, y0 + c, chroma);
    if (kPair) Rgb24Pixels32(out1 + 3 * c, y1 + c, chroma);
  }
  return whole;
}

}  // namespace

FRAMEPROC_AVX2_RGB24 int Rgb24RowAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w) {
  return Rgb24Rows<false>(out, nullptr, y, nullptr, u, v, w);
}

FRAMEPROC_AVX2_RGB24 int Rgb24RowPairAvx2(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1,
                                          const uint8_t* u, const uint8_t* v, int w) {
  return Rgb24Rows<true>(out0, out1, y0, y1, u, v, w);
}

}  // namespace frameproc
