// 4:2:0 rows into 24-bit B, G, R with AVX2, 32 pixels a step. The arithmetic is the AVX-512
// set's 64-pixel route (see Rgb24PairChroma there): z = 149 Y - 8192 plus a chroma half,
// summed with saturation and shifted by 7, blue's 2 u kept aside. Luma's even and odd pixels
// sit in 16-bit lanes straight from the luma bytes, each beside its pair's chroma lane, so no
// chroma term is repeated; a row pair works its chroma terms out once.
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

// The chroma halves of sixteen pixel pairs, in the 16-bit lane order of _mm256_cvtepu8_epi16:
// pairs 0-7 in the low 128-bit lane, 8-15 in the high one.
struct Rgb24Chroma {
  __m256i red, green, blue;  // added to 149 Y - 8192
  __m256i twoU;              // 2 u - 22
};

FRAMEPROC_AVX2_RGB24_INLINE Rgb24Chroma Rgb24ChromaOf(const uint8_t* u, const uint8_t* v) {
  // As in the AVX-512 form: from U and V themselves, lanes wrapping on the way to sums that
  // fit 16 bits. 409 v >> 1 is 204 V + (V >> 1) - 26176, 5 u >> 1 is (5 U >> 1) - 320.
  const __m256i uu = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
  const __m256i vv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
  constexpr int kBase = 8192 - 2384;
  const __m256i red = _mm256_add_epi16(MulBy(vv, 204), _mm256_srli_epi16(vv, 1));
  const __m256i green = _mm256_add_epi16(MulBy(uu, -50), MulBy(vv, -104));
  const __m256i blue = _mm256_srli_epi16(MulBy(uu, 5), 1);
  return {_mm256_add_epi16(red, _mm256_set1_epi16(int16_t(kBase - 26176))),
          _mm256_add_epi16(green, _mm256_set1_epi16(int16_t(kBase + 154 * 128))),
          _mm256_add_epi16(blue, _mm256_set1_epi16(int16_t(kBase + 2816 - 320))),
          _mm256_sub_epi16(_mm256_add_epi16(uu, uu), _mm256_set1_epi16(256 + 22))};
}

// Byte picks that interleave one 128-bit lane of sixteen pixels' B, G and R bytes into the
// lane's 48 bytes of triples. In each channel's lane the packs leave the even pixels 0, 2, ...,
// 14, then the odd ones. Piece k (bytes 16 k to 16 k + 15 of the triples) takes each channel's
// bytes through picks[k][channel]; the others read as zero.
struct Rgb24Picks {
  alignas(32) int8_t picks[3][3][32];
  constexpr Rgb24Picks() : picks{} {
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 3; ++ch)
        for (int j = 0; j < 32; ++j) {
          const int o = 16 * k + j % 16, p = o / 3;
          picks[k][ch][j] = o % 3 == ch ? int8_t(8 * (p % 2) + p / 2) : int8_t(-128);
        }
  }
};
constexpr Rgb24Picks kRgb24Picks;

FRAMEPROC_AVX2_RGB24_INLINE __m256i Picks(int k, int ch) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kRgb24Picks.picks[k][ch]));
}

// Thirty-two pixels of a row into B, G, R: 96 bytes at out.
FRAMEPROC_AVX2_RGB24_INLINE void Rgb24Pixels32(uint8_t* out, const uint8_t* y, const Rgb24Chroma& c) {
  const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), offset = _mm256_set1_epi16(8192);
  const __m256i luma[2] = {
      _mm256_sub_epi16(MulBy(_mm256_and_si256(y8, _mm256_set1_epi16(0x00FF)), 149), offset),
      _mm256_sub_epi16(MulBy(_mm256_srli_epi16(y8, 8), 149), offset)};
  __m256i b[2], g[2], r[2];
  for (int i = 0; i < 2; ++i) {
    r[i] = _mm256_srai_epi16(_mm256_adds_epi16(luma[i], c.red), 7);
    g[i] = _mm256_srai_epi16(_mm256_adds_epi16(luma[i], c.green), 7);
    b[i] = _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(luma[i], c.blue), 7), c.twoU);
  }
  // Saturating packs clamp; each lane then holds its sixteen pixels' bytes of one channel.
  const __m256i bb = _mm256_packus_epi16(b[0], b[1]), gg = _mm256_packus_epi16(g[0], g[1]),
                rr = _mm256_packus_epi16(r[0], r[1]);
  __m256i piece[3];  // lanes: pieces k and 3 + k of the 96 bytes
  for (int k = 0; k < 3; ++k)
    piece[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(bb, Picks(k, 0)), _mm256_shuffle_epi8(gg, Picks(k, 1))),
                               _mm256_shuffle_epi8(rr, Picks(k, 2)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(piece[0], piece[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_blend_epi32(piece[2], piece[0], 0xF0));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(piece[1], piece[2], 0x31));
}

// Rows of one chroma row (one or two), 32 pixels a step, the chroma terms worked out once a
// step for all of them. Returns the pixels done.
template <int kRows>
FRAMEPROC_AVX2_RGB24_INLINE int Rgb24Rows(uint8_t* const out[kRows], const uint8_t* const y[kRows], const uint8_t* u,
                                          const uint8_t* v, int w) {
  const int whole = w & ~31;
  for (int c = 0; c < whole; c += 32) {
    const Rgb24Chroma chroma = Rgb24ChromaOf(u + c / 2, v + c / 2);
    for (int i = 0; i < kRows; ++i) Rgb24Pixels32(out[i] + 3 * c, y[i] + c, chroma);
  }
  return whole;
}

}  // namespace

FRAMEPROC_AVX2_RGB24 int Rgb24RowAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w) {
  return Rgb24Rows<1>(&out, &y, u, v, w);
}

FRAMEPROC_AVX2_RGB24 int Rgb24RowPairAvx2(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1,
                                          const uint8_t* u, const uint8_t* v, int w) {
  uint8_t* const out[2] = {out0, out1};
  const uint8_t* const y[2] = {y0, y1};
  return Rgb24Rows<2>(out, y, u, v, w);
}

}  // namespace frameproc
