// The SSE2 kernel set: eight pixels a step for the colour rows, eight-by-eight and sixteen-by-
// sixteen blocks for turned planes, sixteen bytes for mirrored rows and the packed layouts.
#include <emmintrin.h>

#include <cstring>

#include "frameproc/convert/kernels.h"
#include "frameproc/convert/pixels.h"
#include "frameproc/convert/vector_sse2.h"
#include "platform/simd_transpose.h"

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

namespace {

// The pass's carried bits, eight lanes each.
struct Carry {
  __m128i r, g, b;
  explicit Carry(const Dither& d)
      : r(_mm_set1_epi16(int16_t(d.r & 7))), g(_mm_set1_epi16(int16_t(d.g & 3))),
        b(_mm_set1_epi16(int16_t(d.b & 7))) {}
  void Leave(Dither& d) const {
    d.r = _mm_cvtsi128_si32(r) & 0xFFFF;
    d.g = _mm_cvtsi128_si32(g) & 0xFFFF;
    d.b = _mm_cvtsi128_si32(b) & 0xFFFF;
  }
};

// Eight RGB565 words from eight pixels' luma and chroma (16-bit lanes, chroma per pixel).
// With `pairs`, the second of a pair with equal luma copies the first and does not advance.
template <bool pairs>
inline __m128i Rgb565Words(__m128i yy, __m128i uu, __m128i vv, Carry& carry) {
  using namespace sse2;
  const __m128i odd = _mm_set1_epi32(int(0xFFFF0000u)), even = _mm_set1_epi32(0xFFFF);
  const __m128i skip =
      pairs ? _mm_and_si128(_mm_cmpeq_epi16(yy, _mm_slli_epi32(yy, 16)), odd) : _mm_setzero_si128();
  const Channels ch = ChannelSums(_mm_sub_epi16(yy, _mm_set1_epi16(16)), uu, vv, skip);
  const __m128i seven = _mm_set1_epi16(7), three = _mm_set1_epi16(3);
  const __m128i px = Pack565(Accumulate(ch.r, carry.r, seven), Accumulate(ch.g, carry.g, three),
                             Accumulate(ch.b, carry.b, seven));
  if (!pairs) return px;
  const __m128i copied = _mm_or_si128(_mm_and_si128(px, even), _mm_slli_epi32(px, 16));
  return _mm_or_si128(_mm_and_si128(skip, copied), _mm_andnot_si128(skip, px));
}

template <bool pairs>
int PlanarRgb565Sse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                     Dither& d) {
  const int n = w & ~7;
  Carry carry(d);
  for (int c = 0; c < n; c += 8) {
    const __m128i px = Rgb565Words<pairs>(LumaOf(y + c), ChromaPairs(u + c / 2), ChromaPairs(v + c / 2), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), px);
  }
  carry.Leave(d);
  return n;
}

}  // namespace

int Rgb565RowSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                  Dither& d) {
  return PlanarRgb565Sse2<true>(out, y, u, v, w, d);
}

int Rgb565RowEachSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                      Dither& d) {
  return PlanarRgb565Sse2<false>(out, y, u, v, w, d);
}

int YuyvRgb565Sse2(uint8_t* out, const uint8_t* yuyv, int w, Dither& d) {
  const int n = w & ~7;
  Carry carry(d);
  for (int c = 0; c < n; c += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yuyv + 2 * c));
    // Words U0 V0 U1 V1 ..., each pair's U (V) repeated for both its pixels.
    const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(x, 8), _mm_set1_epi16(128));
    const __m128i uu = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, 0xA0), 0xA0);
    const __m128i vv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, 0xF5), 0xF5);
    const __m128i px = Rgb565Words<false>(_mm_and_si128(x, _mm_set1_epi16(0xFF)), uu, vv, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), px);
  }
  carry.Leave(d);
  return n;
}

namespace {

// Eight pixels' channels in 16-bit lanes.
struct Rgb8 {
  __m128i r, g, b;
};

// Eight RGB565 pixels, each channel widened by shifting.
inline Rgb8 LoadRgb565Sse2(const uint8_t* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_slli_epi16(_mm_srli_epi16(x, 11), 3),
          _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(x, 5), _mm_set1_epi16(0x3F)), 2),
          _mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi16(0x1F)), 3)};
}

// Eight B, G, R pixels from exactly their 24 bytes. Without byte shuffles, each pixel is moved
// into a 32-bit lane of its own by whole-register byte shifts (its fourth byte is the next
// pixel's, masked off with the channel).
inline Rgb8 LoadRgb24Sse2(const uint8_t* p) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i second = _mm_or_si128(_mm_srli_si128(first, 12), _mm_slli_si128(tail, 4));
  const auto lanes = [](__m128i x) {  // the four pixels in bytes 0-11
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(x, _mm_srli_si128(x, 3)),
                              _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9)));
  };
  const __m128i a = lanes(first), b = lanes(second), byte = _mm_set1_epi32(0xFF);
  const auto channel = [&](int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, shift), byte), _mm_and_si128(_mm_srli_epi32(b, shift), byte));
  };
  return {channel(16), channel(8), channel(0)};
}

// Two rows of eight pixels a step into luma and the blocks' chroma; `bytes` a pixel.
template <int bytes, typename Load>
int RgbToYuvPairSse2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0, const uint8_t* s1,
                     int w, Load load) {
  const int n = w & ~7;
  const __m128i ones = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  for (int c = 0; c < n; c += 8) {
    __m128i r[2], g[2], b[2];
    uint8_t* yrow[2] = {y0, y1};
    const uint8_t* src[2] = {s0, s1};
    for (int k = 0; k < 2; ++k) {
      const Rgb8 px = load(src[k] + bytes * c);
      r[k] = px.r;
      g[k] = px.g;
      b[k] = px.b;
      // The sum stays below 65536: shifted as unsigned it is exact.
      const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r[k], _mm_set1_epi16(66)),
                                                      _mm_mullo_epi16(g[k], _mm_set1_epi16(129))),
                                        _mm_mullo_epi16(b[k], _mm_set1_epi16(25)));
      const __m128i luma = _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(yrow[k] + c), _mm_packus_epi16(luma, luma));
    }
    // Each block's four pixels (at most 1020 a channel, so 16 bits hold them), then the
    // chroma sums as multiply-adds of (R, G) and (B, 0) pairs.
    const auto blockSum = [&](const __m128i* x) {
      const __m128i s = _mm_madd_epi16(_mm_add_epi16(x[0], x[1]), ones);
      return _mm_packs_epi32(s, s);
    };
    const __m128i sr = blockSum(r), sg = blockSum(g), sb = blockSum(b);
    const __m128i rg = _mm_unpacklo_epi16(sr, sg), b0 = _mm_unpacklo_epi16(sb, zero);
    const auto chroma = [&](int kr, int kg, int kb) {
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(rg, _mm_set1_epi32(kg << 16 | (kr & 0xFFFF))),
                                        _mm_madd_epi16(b0, _mm_set1_epi32(kb & 0xFFFF)));
      return _mm_add_epi32(_mm_srai_epi32(sum, 10), _mm_set1_epi32(128));
    };
    const __m128i uv16 = _mm_packs_epi32(chroma(-38, -74, 112), chroma(112, -94, -18));
    const __m128i uv = _mm_packus_epi16(uv16, uv16);  // U0-3 V0-3
    Store32(u + c / 2, uint32_t(_mm_cvtsi128_si32(uv)));
    Store32(v + c / 2, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(uv, 4))));
  }
  return n;
}

int Rgb24ToYuvPairSse2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0, const uint8_t* s1,
                       int w) {
  return RgbToYuvPairSse2<3>(y0, y1, u, v, s0, s1, w, LoadRgb24Sse2);
}

}  // namespace

int Rgb565ToYuvPairSse2(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                        const uint8_t* s1, int w) {
  return RgbToYuvPairSse2<2>(y0, y1, u, v, s0, s1, w, LoadRgb565Sse2);
}

namespace {

int PackYuyvSse2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int pairs) {
  const int n = pairs & ~7;
  for (int k = 0; k < n; k += 8) {
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * k));
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + k)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_unpacklo_epi8(yy, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k + 16), _mm_unpackhi_epi8(yy, uv));
  }
  return n;
}

int YuyvLumaSse2(uint8_t* y, const uint8_t* row, int w) {
  const int n = w & ~15;
  const __m128i low = _mm_set1_epi16(0xFF);
  for (int c = 0; c < n; c += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * c + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + c),
                     _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
  }
  return n;
}

int YuyvChromaSse2(uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int pairs) {
  const int n = pairs & ~7;
  const __m128i low = _mm_set1_epi16(0xFF);
  for (int k = 0; k < n; k += 8) {
    __m128i half[2];
    for (int i = 0; i < 2; ++i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k + 16 * i));
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * k + 16 * i));
      half[i] = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(z, 8)), 1);
    }
    const __m128i uv = _mm_packus_epi16(half[0], half[1]);  // U0 V0 U1 V1 ...
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k),
                     _mm_packus_epi16(_mm_and_si128(uv, low), _mm_setzero_si128()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + k), _mm_packus_epi16(_mm_srli_epi16(uv, 8), _mm_setzero_si128()));
  }
  return n;
}

int AverageRowsSse2(uint8_t* o, const uint8_t* a, const uint8_t* b, int n) {
  const int done = n & ~15;
  for (int c = 0; c < done; c += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + c));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + c));
    // The rounding average less the rounding bit: the floor.
    const __m128i odd = _mm_and_si128(_mm_xor_si128(x, z), _mm_set1_epi8(1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + c), _mm_sub_epi8(_mm_avg_epu8(x, z), odd));
  }
  return done;
}

}  // namespace

namespace {

// Eight-row bands of eight-by-eight blocks: what is left under sixteen rows or columns.
int TurnPlane8Sse2(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                   ptrdiff_t across, int w, int h) {
  const int rows = h & ~7, cols = w & ~7;
  for (int r0 = 0; r0 < rows; r0 += 8) {
    const TurnBand band(dst, dpitch, src, down, r0);
    for (int c0 = 0; c0 < cols; c0 += 8) TurnBlock8Sse2(band.source, band.row, across, c0);
    band.Finish(across, cols, w);
  }
  return rows;
}

}  // namespace

void TurnBlock8Sse2(const uint8_t* source, uint8_t* const row[8], ptrdiff_t across, int c0) {
  __m128i a[8];
  for (int k = 0; k < 8; ++k) a[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + (c0 + k) * across));
  const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
  const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i out[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                          _mm_unpackhi_epi32(u1, u3)};
  for (int i = 0; i < 8; i += 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row[i] + c0), out[i / 2]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row[i + 1] + c0), _mm_unpackhi_epi64(out[i / 2], out[i / 2]));
  }
}

void FinishBand16Sse2(const TurnBand16& band, ptrdiff_t across, int from, int w) {
  if (from + 8 <= w) {
    TurnBlock8Sse2(band.source, band.row, across, from);
    TurnBlock8Sse2(band.source + 8, band.row + 8, across, from);
    from += 8;
  }
  band.Finish(across, from, w);
}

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
    FinishBand16Sse2(band, across, cols, w);
  }
  return rows + TurnPlane8Sse2(dst + rows * dpitch, dpitch, src + rows * down, down, across, w, h - rows);
}

namespace {

// Eight samples c moved towards t: c + ((t - c) k >> 21) with k = weight x scale, where the
// weight is 255 - mask and the scale opacity x 81. |t - c| x weight < 2^16 and the scale < 2^13, so the product's high
// word holds the shifted magnitude; a negative difference rounds towards minus infinity,
// one further when any bit below the shift is set.
template <bool kMayBeExact>
inline __m128i MovedTowards(__m128i c, __m128i t, __m128i weight, __m128i scale) {
  const __m128i d = _mm_sub_epi16(t, c);
  if constexpr (!kMayBeExact) {
    // One further for every negative move of non-zero magnitude (see FillMayBeExact): the
    // magnitude's quotient with its bits flipped.
    const __m128i u = _mm_mullo_epi16(_mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d)), weight);
    const __m128i sign = _mm_andnot_si128(_mm_cmpeq_epi16(u, _mm_setzero_si128()), _mm_srai_epi16(d, 15));
    return _mm_add_epi16(c, _mm_xor_si128(_mm_srli_epi16(_mm_mulhi_epu16(u, scale), 5), sign));
  }
  const __m128i sign = _mm_srai_epi16(d, 15);
  const __m128i u = _mm_mullo_epi16(_mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d)), weight);
  const __m128i hi = _mm_mulhi_epu16(u, scale), lo = _mm_mullo_epi16(u, scale);
  const __m128i q = _mm_srli_epi16(hi, 5);
  const __m128i exact = _mm_cmpeq_epi16(_mm_or_si128(_mm_and_si128(hi, _mm_set1_epi16(31)), lo), _mm_setzero_si128());
  return _mm_add_epi16(c, _mm_sub_epi16(_mm_xor_si128(q, sign), _mm_and_si128(sign, exact)));
}

// Without a mask k = (opacity x 81) << 8, so the move is (t - c) x opacity x 81 >> 13: the
// 32-bit product's high word and the top three bits of its low word.
inline __m128i MovedTowardsFlat(__m128i c, __m128i t, __m128i scale) {
  const __m128i d = _mm_sub_epi16(t, c);
  const __m128i lo = _mm_mullo_epi16(d, scale), hi = _mm_mulhi_epi16(d, scale);
  return _mm_add_epi16(c, _mm_or_si128(_mm_slli_epi16(hi, 3), _mm_srli_epi16(lo, 13)));
}

// Sixteen masked samples at an opacity whose moves are never whole, in byte lanes but for the
// products: |t - c| and the weight 255 - m multiply as even and as odd bytes (the odd ones in
// the high bytes of both, whose high product word is theirs), and x 8 opacity x 81 >> 16 leaves
// the quotient in the high byte. A move down is c - q - 1 = c + ~q where the weight is not 0;
// c > t is a signed compare of both biased by 128.
inline __m128i TowardBytes(__m128i c, __m128i m, __m128i t, __m128i scale8) {
  const __m128i low = _mm_set1_epi16(0x00FF), high = _mm_set1_epi16(int16_t(0xFF00)), bias = _mm_set1_epi8(-128);
  const __m128i d = _mm_or_si128(_mm_subs_epu8(c, t), _mm_subs_epu8(t, c));
  const __m128i down = _mm_andnot_si128(_mm_cmpeq_epi8(m, _mm_set1_epi8(-1)),
                                        _mm_cmpgt_epi8(_mm_xor_si128(c, bias), _mm_xor_si128(t, bias)));
  const __m128i even = _mm_mullo_epi16(_mm_and_si128(d, low), _mm_andnot_si128(m, low));
  const __m128i odd = _mm_mulhi_epu16(_mm_and_si128(d, high), _mm_andnot_si128(m, high));
  const __m128i q = _mm_or_si128(_mm_srli_epi16(_mm_mulhi_epu16(even, scale8), 8),
                                 _mm_and_si128(_mm_mulhi_epu16(odd, scale8), high));
  return _mm_add_epi8(c, _mm_xor_si128(q, down));
}

inline __m128i LoadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Every second byte of 32 mask bytes, in order.
inline __m128i EvenBytes(const uint8_t* m) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  return _mm_packus_epi16(_mm_and_si128(LoadBytes(m), low), _mm_and_si128(LoadBytes(m + 16), low));
}

template <bool kMayBeExact>
int FillSse2Body(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  const int done = n & ~15;
  const __m128i t = _mm_set1_epi16(int16_t(target)), scale = _mm_set1_epi16(int16_t(opacity * 81));
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  __m128i wLo = zero, wHi = zero;
  for (int i = 0; i < done; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (mask && maskStep == 1) {
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
      wLo = _mm_sub_epi16(full, _mm_unpacklo_epi8(m, zero));
      wHi = _mm_sub_epi16(full, _mm_unpackhi_epi8(m, zero));
    } else if (mask) {
      const uint8_t* m = mask + 2 * i;
      wLo = _mm_sub_epi16(full, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), full));
      wHi = _mm_sub_epi16(full, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 16)), full));
    }
    const __m128i c0 = _mm_unpacklo_epi8(bytes, zero), c1 = _mm_unpackhi_epi8(bytes, zero);
    const __m128i lo = mask ? MovedTowards<kMayBeExact>(c0, t, wLo, scale) : MovedTowardsFlat(c0, t, scale);
    const __m128i hi = mask ? MovedTowards<kMayBeExact>(c1, t, wHi, scale) : MovedTowardsFlat(c1, t, scale);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
  }
  return done;
}

int FillSse2(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  if (mask && !FillMayBeExact(opacity)) {
    const int done = n & ~15;
    const __m128i t = _mm_set1_epi8(int8_t(target)), scale8 = _mm_set1_epi16(int16_t(opacity * 81 * 8));
    for (int i = 0; i < done; i += 16) {
      const __m128i m = maskStep == 1 ? LoadBytes(mask + i) : EvenBytes(mask + 2 * i);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), TowardBytes(LoadBytes(p + i), m, t, scale8));
    }
    return done;
  }
  return FillMayBeExact(opacity) ? FillSse2Body<true>(p, n, target, mask, maskStep, opacity)
                                 : FillSse2Body<false>(p, n, target, mask, maskStep, opacity);
}

template <bool kMayBeExact>
int Fill565Sse2Body(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  const int done = n & ~7;
  const __m128i scale = _mm_set1_epi16(int16_t(opacity * 81)), full = _mm_set1_epi16(255);
  const __m128i high = _mm_set1_epi16(int16_t(th)), mid = _mm_set1_epi16(int16_t(tm)), low = _mm_set1_epi16(int16_t(tl));
  for (int i = 0; i < done; i += 8) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    const __m128i h = _mm_and_si128(_mm_srli_epi16(px, 8), _mm_set1_epi16(0xF8));
    const __m128i m = _mm_and_si128(_mm_srli_epi16(px, 3), _mm_set1_epi16(0xFC));
    const __m128i l = _mm_slli_epi16(_mm_and_si128(px, _mm_set1_epi16(31)), 3);
    __m128i fields[3];
    if (mask) {
      const __m128i w = _mm_sub_epi16(full, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i)),
                                                              _mm_setzero_si128()));
      fields[0] = MovedTowards<kMayBeExact>(h, high, w, scale), fields[1] = MovedTowards<kMayBeExact>(m, mid, w, scale);
      fields[2] = MovedTowards<kMayBeExact>(l, low, w, scale);
    } else {
      fields[0] = MovedTowardsFlat(h, high, scale), fields[1] = MovedTowardsFlat(m, mid, scale);
      fields[2] = MovedTowardsFlat(l, low, scale);
    }
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(fields[0], 3), 11),
                                                  _mm_and_si128(_mm_slli_epi16(fields[1], 3), _mm_set1_epi16(0x7E0))),
                                     _mm_srli_epi16(fields[2], 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i), out);
  }
  return done;
}

int Fill565Sse2(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  return FillMayBeExact(opacity) ? Fill565Sse2Body<true>(p, n, th, tm, tl, mask, opacity)
                                 : Fill565Sse2Body<false>(p, n, th, tm, tl, mask, opacity);
}

int FillYuvPairSse2(const YuvFillRows& rows) { return FillYuvPairByRows(Sse2FrameKernels(), rows); }

// Every second 16-bit word of 32 bytes, in order.
inline __m128i EvenWords(const uint8_t* p) {
  const auto evens = [](__m128i x) {  // words 0 2 4 6 in the low half
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xD8), 0xD8), 0xD8);
  };
  return _mm_unpacklo_epi64(evens(LoadBytes(p)), evens(LoadBytes(p + 16)));
}

// Eight rows a step: eight pixels of each column, transposed. With step 2 a column may start
// one pixel into its pass's pairs, so its last group's loads would run a pixel past the pass:
// that group is left to the portable form.
int StoreColumnsSse2(uint8_t* dst, ptrdiff_t dstep, const uint8_t* const col[8], int n, int step) {
  const int done = step == 1 ? n & ~7 : (n - 1) & ~7;
  for (int i = 0; i < done; i += 8) {
    __m128i r[8];
    for (int k = 0; k < 8; ++k)
      r[k] = step == 1 ? LoadBytes(col[k] + 2 * i) : EvenWords(col[k] + 4 * i);
    TransposeEpi16x8(r);
    for (int m = 0; m < 8; ++m) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i + m) * dstep), r[m]);
  }
  return done;
}

}  // namespace

const FrameKernels& Sse2FrameKernels() {
  // Resampled rows pick bytes with shuffles, which SSE2 lacks: portable here.
  static const FrameKernels k{"sse2",
                              Rgb565RowSse2,
                              Rgb24Sse2,
                              TurnPlaneSse2,
                              MirrorSse2,
                              Rgb24ToYuvPairSse2,
                              PortableFrameKernels().gatherRow,
                              FillSse2,
                              Rgb565RowEachSse2,
                              YuyvRgb565Sse2,
                              Rgb565ToYuvPairSse2,
                              PackYuyvSse2,
                              YuyvLumaSse2,
                              YuyvChromaSse2,
                              AverageRowsSse2,
                              Fill565Sse2,
                              FillYuvPairSse2,
                              StoreColumnsSse2,
                              PortableFrameKernels().yuyvPair,
                              PortableFrameKernels().rgb24RowPair,
                              PortableFrameKernels().rgb24ToYuvPairs,
                              PortableFrameKernels().rgb565ToYuvPairs};
  return k;
}

}  // namespace frameproc
