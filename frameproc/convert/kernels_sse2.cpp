// The SSE2 kernel set: eight pixels a step for the colour rows, eight-by-eight blocks for
// turned planes, sixteen bytes for mirrored rows.
#include <emmintrin.h>

#include <cstring>

#include "frameproc/convert/kernels.h"
#include "frameproc/convert/pixels.h"
#include "frameproc/convert/vector_sse2.h"

namespace frameproc {

namespace {

// Four chroma bytes, each widened and repeated for its pixel pair, minus 128.
inline __m128i ChromaPairs(const uint8_t* p) {
  uint32_t four;
  std::memcpy(&four, p, 4);
  const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), _mm_setzero_si128());
  return _mm_sub_epi16(_mm_unpacklo_epi16(b, b), _mm_set1_epi16(128));
}

// The carried bits are the running sum of the advancing pixels' channel sums modulo 8
// (modulo 4 for green): an exclusive prefix sum plus the carry in, masked, plus the sum.
inline __m128i Accumulate(__m128i s, __m128i& carry, __m128i mask) {
  __m128i p = _mm_add_epi16(s, _mm_slli_si128(s, 2));
  p = _mm_add_epi16(p, _mm_slli_si128(p, 4));
  p = _mm_add_epi16(p, _mm_slli_si128(p, 8));
  const __m128i before = _mm_and_si128(_mm_add_epi16(_mm_sub_epi16(p, s), carry), mask);
  const __m128i total = _mm_and_si128(_mm_add_epi16(p, carry), mask);
  const __m128i last = _mm_shufflehi_epi16(total, 0xFF);
  carry = _mm_unpackhi_epi64(last, last);
  return _mm_add_epi16(before, s);
}

inline __m128i LumaOf(const uint8_t* y) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)),
                           _mm_setzero_si128());
}

int Rgb24Sse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w) {
  using namespace sse2;
  int c = 0;
  // Each pixel is stored as a 32-bit word whose top byte the next pixel overwrites, so a
  // group runs only where a pixel follows it.
  for (; c + 8 < w; c += 8) {
    const Channels ch = ChannelSums(_mm_sub_epi16(LumaOf(y + c), _mm_set1_epi16(16)),
                                    ChromaPairs(u + c / 2), ChromaPairs(v + c / 2));
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(ch.b, ch.b), _mm_packus_epi16(ch.g, ch.g));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(ch.r, ch.r), _mm_setzero_si128());
    __m128i px[2] = {_mm_unpacklo_epi16(bg, r0), _mm_unpackhi_epi16(bg, r0)};
    uint8_t* o = out + 3 * c;
    for (int half = 0; half < 2; ++half) {
      for (int k = 0; k < 4; ++k, o += 3) {
        Store32(o, uint32_t(_mm_cvtsi128_si32(px[half])));
        px[half] = _mm_srli_si128(px[half], 4);
      }
    }
  }
  return c;
}

int MirrorSse2(uint8_t* dst, const uint8_t* src, int n) {
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src - c - 15));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1B), 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_shuffle_epi32(x, 0x4E));
  }
  return c;
}

}  // namespace

int Rgb565RowSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                  Dither& d) {
  using namespace sse2;
  const int n = w & ~7;
  const __m128i seven = _mm_set1_epi16(7), three = _mm_set1_epi16(3);
  const __m128i odd = _mm_set1_epi32(int(0xFFFF0000u)), even = _mm_set1_epi32(0xFFFF);
  __m128i cr = _mm_set1_epi16(int16_t(d.r & 7)), cg = _mm_set1_epi16(int16_t(d.g & 3)),
          cb = _mm_set1_epi16(int16_t(d.b & 7));
  for (int c = 0; c < n; c += 8) {
    const __m128i yy = LumaOf(y + c);
    // The second of a pair with equal luma copies the first and does not advance.
    const __m128i skip = _mm_and_si128(_mm_cmpeq_epi16(yy, _mm_slli_epi32(yy, 16)), odd);
    const Channels ch = ChannelSums(_mm_sub_epi16(yy, _mm_set1_epi16(16)),
                                    ChromaPairs(u + c / 2), ChromaPairs(v + c / 2), skip);
    const __m128i px = Pack565(Accumulate(ch.r, cr, seven), Accumulate(ch.g, cg, three),
                               Accumulate(ch.b, cb, seven));
    const __m128i copied = _mm_or_si128(_mm_and_si128(px, even), _mm_slli_epi32(px, 16));
    const __m128i result = _mm_or_si128(_mm_and_si128(skip, copied), _mm_andnot_si128(skip, px));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), result);
  }
  d.r = _mm_cvtsi128_si32(cr) & 0xFFFF;
  d.g = _mm_cvtsi128_si32(cg) & 0xFFFF;
  d.b = _mm_cvtsi128_si32(cb) & 0xFFFF;
  return n;
}

namespace {

// Eight-row bands of eight-by-eight blocks: what is left under sixteen rows or columns.
int TurnPlane8Sse2(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                   ptrdiff_t across, int w, int h) {
  const int rows = h & ~7, cols = w & ~7;
  for (int r0 = 0; r0 < rows; r0 += 8) {
    const TurnBand band(dst, dpitch, src, down, r0);
    const uint8_t* s = band.source;
    for (int c0 = 0; c0 < cols; c0 += 8) {
      __m128i a[8];
      for (int k = 0; k < 8; ++k)
        a[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (c0 + k) * across));
      const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
      const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
      const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
      const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
      const __m128i out[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                              _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
      for (int i = 0; i < 8; i += 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(band.row[i] + c0), out[i / 2]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(band.row[i + 1] + c0),
                         _mm_unpackhi_epi64(out[i / 2], out[i / 2]));
      }
    }
    band.Finish(across, cols, w);
  }
  return rows;
}

}  // namespace

void TurnBlock16Sse2(const TurnBand16& band, ptrdiff_t across, int c0) {
  __m128i x[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k)
    x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(band.source + (c0 + k) * across));
  // Four rounds of byte interleaves. Register k holds byte i of load k; each round pairs the
  // registers that differ in one bit of k (the highest first) and sends the low and high
  // halves to the registers whose bit takes the top bit of i, so after the fourth round
  // register i holds bytes i of loads 0 to 15 in order.
#pragma GCC unroll 4
  for (int bit = 8; bit > 0; bit >>= 1) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      if (k & bit) continue;
      const __m128i a = x[k], b = x[k | bit];
      x[k] = _mm_unpacklo_epi8(a, b);
      x[k | bit] = _mm_unpackhi_epi8(a, b);
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(band.row[i] + c0), x[i]);
}

int TurnPlaneSse2(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                  ptrdiff_t across, int w, int h) {
  if (down != 1 && down != -1) return 0;
  if (w < 16) return TurnPlane8Sse2(dst, dpitch, src, down, across, w, h);
  const int rows = h & ~15, cols = w & ~15;
  for (int r0 = 0; r0 < rows; r0 += 16) {
    const TurnBand16 band(dst, dpitch, src, down, r0);
    for (int c0 = 0; c0 < cols; c0 += 16) TurnBlock16Sse2(band, across, c0);
    band.Finish(across, cols, w);
  }
  return rows + TurnPlane8Sse2(dst + rows * dpitch, dpitch, src + rows * down, down, across, w, h - rows);
}

const FrameKernels& Sse2FrameKernels() {
  // RGB to YUV and resampled rows pick bytes with shuffles, and fills multiply 32-bit lanes,
  // which SSE2 lacks: portable here.
  static const FrameKernels k{"sse2", Rgb565RowSse2, Rgb24Sse2, TurnPlaneSse2, MirrorSse2,
                              PortableFrameKernels().rgb24ToYuvPair, PortableFrameKernels().gatherRow,
                              PortableFrameKernels().fillRow};
  return k;
}

}  // namespace frameproc
