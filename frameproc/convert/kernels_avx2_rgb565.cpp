// Dithered RGB565 rows with AVX2: the AVX-512 form's arithmetic (Rgb565Step in
// kernels_avx512.cpp) on 256-bit registers. A group is 32 pixels in two registers of sixteen,
// each in pixel order (its low 128-bit lane the first eight).
//
// Channel sums use the split R = y + v + (42 y + 153 v) >> 8, G = y - v + (42 y - 100 u +
// 48 v) >> 8, B = y + 2 u + (42 y + 5 u) >> 8 in 16-bit lanes (y = Y - 16, u = U - 128,
// v = V - 128). The three carries travel in one word a pixel (red bits 0-2, blue 7-9, green
// 14-15), so one prefix sum serves all channels: a sum of up to sixteen fields fits below the
// next field, and green's carry out of the word is its modulo 4. A register's prefix is taken
// within each 128-bit lane (eight words), then the lane offsets are added; the first register's
// total is reduced to the fields before the second register's lanes take it, since 24 fields
// would overflow them.
#include <immintrin.h>

#include "frameproc/convert/kernels.h"

namespace frameproc {

namespace {

#define FRAMEPROC_AVX2 __attribute__((target("avx2")))
#define FRAMEPROC_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define FRAMEPROC_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

// Groups side by side in a step: two measured fastest (four spill more than the overlap gains).
constexpr int kGroupsAStep = 2;
constexpr int16_t kCarryFields = int16_t(0xC387);

// The step's constants, each in all sixteen words. They are read through a pointer the compiler
// cannot see through: it would otherwise turn each 16-bit multiply by a constant into a chain
// of shifts and adds, and rebuild constants in registers on every step, where a multiply or an
// operation with a memory operand does.
struct StepConstants {
  enum : int { kFields, kSeven, k42, k153, kMinus100, k48, k5, kOdd, kRed, kGreenHigh, kGreenLow, kBlue, kLast, kCount };
  alignas(32) int16_t words[kCount][16];
  constexpr StepConstants() : words{} {
    const int16_t value[kCount] = {kCarryFields, 7, 42, 153, -100, 48, 5, 0, int16_t(0xF8F8), 0x0707, int16_t(0xE0E0),
                                   0x1F1F, 0x0F0E};
    for (int k = 0; k < kCount; ++k)
      for (int i = 0; i < 16; ++i) words[k][i] = k == kOdd ? int16_t(i % 2 ? -1 : 0) : value[k];
  }
};
constexpr StepConstants kStepConstants;

// The constants through a pointer hidden from the compiler.
struct Constants {
  const StepConstants* table;
  FRAMEPROC_AVX2_INLINE __m256i operator[](int k) const {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(table->words[k]));
  }
};
inline Constants HiddenConstants() {
  const StepConstants* p = &kStepConstants;
  __asm__("" : "+r"(p));
  return {p};
}

// Thirty-two pixels as two registers of sixteen in pixel order: luma less 16, chroma less 128
// repeated for each pixel pair.
struct Yuv32 {
  __m256i y[2], u[2], v[2];
};

// Word picks (byte pairs) that repeat each chroma byte for the two pixels of its pair, 0x80
// giving a zero high byte: `first` takes bytes 0-7 of a 16-byte load, `second` bytes 8-15,
// the low lane the first four of them.
struct ChromaRepeats {
  alignas(32) int8_t first[32], second[32];
  constexpr ChromaRepeats() : first{}, second{} {
    for (int i = 0; i < 32; ++i) {
      const int byte = i / 16 * 4 + i % 16 / 4;
      first[i] = i % 2 ? int8_t(-128) : int8_t(byte);
      second[i] = i % 2 ? int8_t(-128) : int8_t(8 + byte);
    }
  }
};
constexpr ChromaRepeats kChromaRepeats;

// The inclusive prefix sum of the words within each 128-bit lane.
FRAMEPROC_AVX2_INLINE __m256i LanePrefix(__m256i t) {
  __m256i p = _mm256_add_epi16(t, _mm256_slli_si256(t, 2));
  p = _mm256_add_epi16(p, _mm256_slli_si256(p, 4));
  return _mm256_add_epi16(p, _mm256_slli_si256(p, 8));
}

// kGroups groups of 32 pixels from load(c), c = at + 32 i, with the pass's carry. Each group
// is a long chain of dependent steps and only the carry passes between groups, so the groups'
// steps are written side by side: the processor then has independent work at hand.
template <bool pairs, int kGroups, typename Load>
FRAMEPROC_AVX2_INLINE void Rgb565Step(uint8_t* out, int at, __m256i& carry, Load& load, Constants k) {
  using C = StepConstants;
  constexpr int kRegs = 2 * kGroups;
  const __m256i fields = k[C::kFields], seven = k[C::kSeven];
  __m256i sr[kRegs], sg[kRegs], sb[kRegs], t[kRegs], skip[kRegs];
  for (int i = 0; i < kRegs; ++i) {
    const Yuv32 in = load(at + 32 * (i / 2));
    const __m256i yy = in.y[i % 2], uu = in.u[i % 2], vv = in.v[i % 2];
    // With pairs, the second of a pair with equal luma copies the first and adds nothing.
    skip[i] = pairs ? _mm256_and_si256(_mm256_cmpeq_epi16(yy, _mm256_slli_epi32(yy, 16)), k[C::kOdd])
                    : _mm256_setzero_si256();
    const __m256i y42 = _mm256_mullo_epi16(yy, k[C::k42]);
    const auto sum = [&](__m256i whole, __m256i rest) FRAMEPROC_AVX2_LAMBDA {
      return _mm256_add_epi16(whole, _mm256_srai_epi16(_mm256_add_epi16(y42, rest), 8));
    };
    sr[i] = sum(_mm256_add_epi16(yy, vv), _mm256_mullo_epi16(vv, k[C::k153]));
    sg[i] = sum(_mm256_sub_epi16(yy, vv),
                _mm256_add_epi16(_mm256_mullo_epi16(uu, k[C::kMinus100]), _mm256_mullo_epi16(vv, k[C::k48])));
    sb[i] = sum(_mm256_add_epi16(yy, _mm256_add_epi16(uu, uu)), _mm256_mullo_epi16(uu, k[C::k5]));
    // The low bits of the three sums in their fields.
    t[i] = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(sr[i], seven), _mm256_slli_epi16(sg[i], 14)),
                           _mm256_slli_epi16(_mm256_and_si256(sb[i], seven), 7));
    if (pairs) t[i] = _mm256_andnot_si256(skip[i], t[i]);
  }
  for (int g = 0; g < kGroups; ++g) {
    __m256i* const tt = t + 2 * g;
    const __m256i p0 = LanePrefix(tt[0]), p1 = LanePrefix(tt[1]);
    // Each lane's last word (its total) in all its words.
    const __m256i h0 = _mm256_shuffle_epi8(p0, k[C::kLast]), h1 = _mm256_shuffle_epi8(p1, k[C::kLast]);
    // Lane offsets in pixel order: (0, a0) for the first register, (a, a + b0) for the second,
    // where a0, a1, b0, b1 are the lanes' totals and a = a0 + a1.
    const __m256i off0 = _mm256_permute2x128_si256(h0, h0, 0x08);
    const __m256i a = _mm256_and_si256(_mm256_permute2x128_si256(_mm256_add_epi16(h0, off0), h0, 0x11), fields);
    const __m256i off1 = _mm256_add_epi16(a, _mm256_permute2x128_si256(h1, h1, 0x08));
    const __m256i total = _mm256_add_epi16(off1, h1);
    // A pixel's carry in: the earlier pixels' fields (a lane's prefix less its own) and the
    // carry into the group. No field borrows: each prefix holds the word it is less.
    const __m256i before0 = _mm256_add_epi16(_mm256_sub_epi16(p0, tt[0]), _mm256_add_epi16(off0, carry));
    const __m256i before1 = _mm256_add_epi16(_mm256_sub_epi16(p1, tt[1]), _mm256_add_epi16(off1, carry));
    carry = _mm256_and_si256(_mm256_add_epi16(carry, _mm256_permute2x128_si256(total, total, 0x11)), fields);
    const __m256i before[2] = {before0, before1};
    for (int h = 0; h < 2; ++h) {
      const int i = 2 * g + h;
      sr[i] = _mm256_add_epi16(sr[i], _mm256_and_si256(before[h], seven));
      sg[i] = _mm256_add_epi16(sg[i], _mm256_srli_epi16(before[h], 14));
      sb[i] = _mm256_add_epi16(sb[i], _mm256_and_si256(_mm256_srli_epi16(before[h], 7), seven));
    }
  }
  // A group's two registers clamped by one saturating pack a channel: lane k holds pixels 8k to
  // 8k + 7 and 16 + 8k to 16 + 8k + 7. The RGB565 words' bytes are made there, lanes' words kept
  // apart by masks, and the byte interleaves bring back pixel order.
  for (int g = 0; g < kGroups; ++g) {
    const int i = 2 * g;
    const __m256i r = _mm256_packus_epi16(sr[i], sr[i + 1]), gg = _mm256_packus_epi16(sg[i], sg[i + 1]),
                  b = _mm256_packus_epi16(sb[i], sb[i + 1]);
    const __m256i high = _mm256_or_si256(_mm256_and_si256(r, k[C::kRed]), _mm256_and_si256(_mm256_srli_epi16(gg, 5), k[C::kGreenHigh]));
    const __m256i low = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(gg, 3), k[C::kGreenLow]),
                                        _mm256_and_si256(_mm256_srli_epi16(b, 3), k[C::kBlue]));
    const __m256i px[2] = {_mm256_unpacklo_epi8(low, high), _mm256_unpackhi_epi8(low, high)};
    for (int h = 0; h < 2; ++h) {
      const __m256i word = pairs ? _mm256_blendv_epi8(px[h], _mm256_slli_epi32(px[h], 16), skip[i + h]) : px[h];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * (at + 16 * (i + h))), word);
    }
  }
}

// Steps of kGroups groups from pixel c while they fit in n, then the smaller steps for what is
// left; returns where it stopped.
template <bool pairs, int kGroups, typename Load>
FRAMEPROC_AVX2_INLINE int Rgb565Run(uint8_t* out, int c, int n, __m256i& carry, Load& load, Constants k) {
  for (; c + 32 * kGroups <= n; c += 32 * kGroups) Rgb565Step<pairs, kGroups>(out, c, carry, load, k);
  if constexpr (kGroups > 1) return Rgb565Run<pairs, kGroups / 2>(out, c, n, carry, load, k);
  return c;
}

// The groups of 32 pixels [0, n), n a multiple of 32, from load(c); returns n with the carries
// left in `d`.
template <bool pairs, typename Load>
FRAMEPROC_AVX2_INLINE int Rgb565Groups(uint8_t* out, int n, Dither& d, Load load) {
  __m256i carry = _mm256_set1_epi16(int16_t(PackedCarries(d)));
  Rgb565Run<pairs, kGroupsAStep>(out, 0, n, carry, load, HiddenConstants());
  UnpackCarries(d, _mm256_cvtsi256_si32(carry));
  return n;
}

// Planar rows: a group's chroma bytes come from one 16-byte load repeated in both lanes.
template <bool pairs>
FRAMEPROC_AVX2_INLINE int Rgb565Planar(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                                       Dither& d) {
  const __m256i bias = _mm256_set1_epi16(128), sixteen = _mm256_set1_epi16(16);
  const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(kChromaRepeats.first)),
                second = _mm256_load_si256(reinterpret_cast<const __m256i*>(kChromaRepeats.second));
  return Rgb565Groups<pairs>(out, w & ~31, d, [&](int c) FRAMEPROC_AVX2_LAMBDA {
    const auto luma = [&](int at) FRAMEPROC_AVX2_LAMBDA {
      return _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at))), sixteen);
    };
    const __m256i uu = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c / 2)));
    const __m256i vv = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + c / 2)));
    return Yuv32{{luma(c), luma(c + 16)},
                 {_mm256_sub_epi16(_mm256_shuffle_epi8(uu, first), bias), _mm256_sub_epi16(_mm256_shuffle_epi8(uu, second), bias)},
                 {_mm256_sub_epi16(_mm256_shuffle_epi8(vv, first), bias), _mm256_sub_epi16(_mm256_shuffle_epi8(vv, second), bias)}};
  });
}

}  // namespace

FRAMEPROC_AVX2 int Rgb565RowAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, Dither& d) {
  const int n = Rgb565Planar<true>(out, y, u, v, w, d);
  return n + Rgb565RowSse2(out + 2 * n, y + n, u + n / 2, v + n / 2, w - n, d);
}

FRAMEPROC_AVX2 int Rgb565RowEachAvx2(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, Dither& d) {
  const int n = Rgb565Planar<false>(out, y, u, v, w, d);
  return n + Rgb565RowEachSse2(out + 2 * n, y + n, u + n / 2, v + n / 2, w - n, d);
}

// Packed Y0 U Y1 V pixels: luma the even bytes, a pair's U and V (bytes 1 and 3 of its four)
// picked into both its pixels' words.
FRAMEPROC_AVX2 int YuyvRgb565Avx2(uint8_t* out, const uint8_t* yuyv, int w, Dither& d) {
  const __m256i pickU = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, -128, 1, -128, 5, -128, 5, -128, 9, -128, 9, -128, 13, -128, 13, -128));
  const __m256i pickV = _mm256_add_epi8(pickU, _mm256_set1_epi16(2));
  const __m256i bias = _mm256_set1_epi16(128), sixteen = _mm256_set1_epi16(16), low = _mm256_set1_epi16(0xFF);
  const int n = Rgb565Groups<false>(out, w & ~31, d, [&](int c) FRAMEPROC_AVX2_LAMBDA {
    const __m256i x[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuyv + 2 * c)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuyv + 2 * c + 32))};
    Yuv32 in;
    for (int h = 0; h < 2; ++h) {
      in.y[h] = _mm256_sub_epi16(_mm256_and_si256(x[h], low), sixteen);
      in.u[h] = _mm256_sub_epi16(_mm256_shuffle_epi8(x[h], pickU), bias);
      in.v[h] = _mm256_sub_epi16(_mm256_shuffle_epi8(x[h], pickV), bias);
    }
    return in;
  });
  return n + YuyvRgb565Sse2(out + 2 * n, yuyv + 2 * n, w - n, d);
}

}  // namespace frameproc
