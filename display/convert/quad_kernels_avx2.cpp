// AVX2 row kernels of the level-3 YUV-to-RGB bodies, eight pixels a step (sixteen for wide rows
// with chroma a pair), giving exactly the portable kernels' pixels.
//
// The table words are gathered from the context's own tables; the clamp tables' bytes are
// computed inside each table's span of plain clamping and gathered outside it.
//
// The error diffusion, a chain from pixel to pixel, is unrolled as a prefix sum. With
// H = sum >> 20, E the carried error >> 20 and L = 8 - the channel's bits, the portable step
//   E' = (H + E) mod 2^L,  index = ((H + E) mod 4096) >> L
// gives E_i = (E_0 + H_0 + ... + H_(i-1)) mod 2^L. Only H mod 8 matters (L is at most 3), so
// the three channels travel in bytes 0, 1 and 2 of one lane: eight values below 8 plus a
// carry below 8 stay below 256, and one prefix sum serves all three.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "display/convert/quad_kernels.h"
#include "platform/simd_transpose.h"

namespace display {

namespace {

#define DISPLAY_AVX2 __attribute__((target("avx2")))
#define DISPLAY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define DISPLAY_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

DISPLAY_AVX2_INLINE __m256i Words(const uint8_t* table, __m256i index) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
}

DISPLAY_AVX2_INLINE __m256i EightBytes(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The table words of eight pixels' chroma: every sample, each of four samples twice, or one.
DISPLAY_AVX2_INLINE __m256i ChromaWords(const uint8_t* table, const uint8_t* c, int hsub, int i) {
  if (hsub == 2) {
    uint32_t four;
    std::memcpy(&four, c + i / 2, 4);
    const __m128i words = _mm_i32gather_epi32(reinterpret_cast<const int*>(table),
                                              _mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(four))), 4);
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(words), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  }
  if (hsub == 1) return Words(table, EightBytes(c + i));
  uint32_t w;
  std::memcpy(&w, table + 4 * c[0], 4);
  return _mm256_set1_epi32(int(w));
}

// Inclusive prefix sum of the eight lanes.
DISPLAY_AVX2_INLINE __m256i PrefixSum(__m256i x) {
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
  x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
  const __m256i lowTotal = _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(3));
  return _mm256_add_epi32(x, _mm256_blend_epi32(_mm256_setzero_si256(), lowTotal, 0xF0));
}

// What a kernel keeps of the tables, in vectors.
struct Consts {
  __m256i shift[3];  // of each sum to its clamp index (no diffusion)
  __m256i lost[3];   // L of each channel
  __m256i lowMask;   // 2^L - 1 of each channel, in its byte
  __m256i lo[3], hi[3], base[3], max[3];  // each clamp table's span and form
  explicit DISPLAY_AVX2 Consts(const RgbRowTables& t) {
    uint32_t mask = 0;
    for (int k = 0; k < 3; ++k) {
      shift[k] = _mm256_set1_epi32(t.shift[k]);
      lost[k] = _mm256_set1_epi32(t.shift[k] - 20);
      mask |= ((1u << (t.shift[k] - 20)) - 1) << (8 * k);
      lo[k] = _mm256_set1_epi32(t.clampLo[k]);
      hi[k] = _mm256_set1_epi32(t.clampHi[k] - 1);
      base[k] = _mm256_set1_epi32(t.clampBase[k]);
      max[k] = _mm256_set1_epi32(t.clampMax[k]);
    }
    lowMask = _mm256_set1_epi32(int(mask));
  }
};

// The clamp table's bytes at `index`: computed inside the table's span, gathered outside.
DISPLAY_AVX2_INLINE __m256i Clamped(const uint8_t* table, const Consts& c, int k, __m256i index) {
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(c.lo[k], index), _mm256_cmpgt_epi32(index, c.hi[k]));
  if (_mm256_testz_si256(outside, outside))
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(index, c.base[k]), _mm256_setzero_si256()), c.max[k]);
  const __m256i four = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 1);
  return _mm256_and_si256(four, _mm256_set1_epi32(255));
}

// The three clamped channel values of eight pixels.
struct Eight {
  __m256i r, g, b;
};

// The table words of eight luma samples: multiplied out when the table is linear.
template <bool kLinear>
DISPLAY_AVX2_INLINE __m256i LumaWords(const RgbRowTables& t, const uint8_t* y) {
  if (kLinear) return _mm256_mullo_epi32(EightBytes(y), _mm256_set1_epi32(int(t.yStep)));
  return Words(t.yTable, EightBytes(y));
}

// Eight pixels from their table words. `carry` holds the three channels' carried errors in
// bytes 0, 1, 2 of every lane and moves on past the eight pixels.
template <bool kDiffuse>
DISPLAY_AVX2_INLINE Eight FromWords(const RgbRowTables& t, const Consts& c, __m256i yw, __m256i uw, __m256i vw,
                                    __m256i* carry) {
  const __m256i sum[3] = {_mm256_add_epi32(yw, vw),
                          _mm256_add_epi32(yw, _mm256_slli_epi32(_mm256_add_epi32(uw, vw), 16)),
                          _mm256_add_epi32(yw, uw)};
  __m256i index[3];
  if (!kDiffuse) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) index[k] = _mm256_srlv_epi32(sum[k], c.shift[k]);
  } else {
    const __m256i seven = _mm256_set1_epi32(7);
    __m256i high[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) high[k] = _mm256_srli_epi32(sum[k], 20);
    const __m256i low = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(high[0], seven), _mm256_slli_epi32(_mm256_and_si256(high[1], seven), 8)),
        _mm256_slli_epi32(_mm256_and_si256(high[2], seven), 16));
    const __m256i inclusive = PrefixSum(low);
    const __m256i carried =
        _mm256_and_si256(_mm256_add_epi32(*carry, _mm256_sub_epi32(inclusive, low)), c.lowMask);
    *carry = _mm256_permutevar8x32_epi32(_mm256_and_si256(_mm256_add_epi32(*carry, inclusive), c.lowMask),
                                         _mm256_set1_epi32(7));
    const __m256i level = _mm256_set1_epi32(4095), byte = _mm256_set1_epi32(255);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m256i e = k ? _mm256_and_si256(_mm256_srli_epi32(carried, 8 * k), byte) : _mm256_and_si256(carried, byte);
      index[k] = _mm256_srlv_epi32(_mm256_and_si256(_mm256_add_epi32(high[k], e), level), c.lost[k]);
    }
  }
  return {Clamped(t.base, c, 0, index[0]), Clamped(t.base, c, 1, index[1]), Clamped(t.base, c, 2, index[2])};
}

// Pixels i..i+7 of a row.
template <int kHsub, bool kDiffuse, bool kLinear>
DISPLAY_AVX2_INLINE Eight Convert(const RgbRowTables& t, const Consts& c, const uint8_t* y, const uint8_t* u,
                                  const uint8_t* v, int i, __m256i* carry) {
  return FromWords<kDiffuse>(t, c, LumaWords<kLinear>(t, y + i), ChromaWords(t.uTable, u, kHsub, i),
                             ChromaWords(t.vTable, v, kHsub, i), carry);
}

// Eight 16-bit pixels: the fields hold the clamped values' low bits, so the word fits 16 bits.
struct Pack16 {
  __m256i field[3], bits[3];
  explicit DISPLAY_AVX2 Pack16(const RgbRowTables& t) {
    for (int k = 0; k < 3; ++k) {
      field[k] = _mm256_set1_epi32(t.field[k]);
      bits[k] = _mm256_set1_epi32(int(t.bits[k]));
    }
  }
  DISPLAY_AVX2_INLINE void Store(const Eight& px, uint16_t* out) const {
    const __m256i word = _mm256_or_si256(
        _mm256_or_si256(_mm256_sllv_epi32(_mm256_and_si256(px.r, bits[0]), field[0]),
                        _mm256_sllv_epi32(_mm256_and_si256(px.g, bits[1]), field[1])),
        _mm256_sllv_epi32(_mm256_and_si256(px.b, bits[2]), field[2]));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(word, word), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  }
};

DISPLAY_AVX2_INLINE __m256i CarryOf(const uint32_t* err) {
  return _mm256_set1_epi32(int((err[0] >> 20) | (err[1] >> 20) << 8 | (err[2] >> 20) << 16));
}

DISPLAY_AVX2_INLINE void SaveCarry(__m256i carry, uint32_t* err) {
  const uint32_t bytes = uint32_t(_mm256_cvtsi256_si32(carry));
  for (int k = 0; k < 3; ++k) err[k] = ((bytes >> (8 * k)) & 255) << 20;
}

// Runs body.template operator()<kHsub, kDiffuse, kLinear>() for the row's case.
template <typename Body>
DISPLAY_AVX2_INLINE void ForCase(int hsub, bool diffuse, bool linear, Body&& body) {
  auto withLinear = [&]<int kHsub, bool kDiffuse>() DISPLAY_AVX2_LAMBDA {
    if (linear) {
      body.template operator()<kHsub, kDiffuse, true>();
    } else {
      body.template operator()<kHsub, kDiffuse, false>();
    }
  };
  auto withDiffuse = [&]<int kHsub>() DISPLAY_AVX2_LAMBDA {
    if (diffuse) {
      withLinear.template operator()<kHsub, true>();
    } else {
      withLinear.template operator()<kHsub, false>();
    }
  };
  if (hsub == 2) {
    withDiffuse.template operator()<2>();
  } else if (hsub == 1) {
    withDiffuse.template operator()<1>();
  } else {
    withDiffuse.template operator()<0>();
  }
}

// The table words of the chroma pairs of pixels from..from+m (m even, at most kStretch),
// looked up one by one: cheaper than gathering them.
constexpr int kStretch = 256;
struct PairWords {
  alignas(32) uint32_t u[kStretch / 2], v[kStretch / 2];
  // Into u and v from pair `at` on (0 unless given).
  DISPLAY_AVX2_INLINE void LookUp(const RgbRowTables& t, const uint8_t* us, const uint8_t* vs, int from, int m,
                                  int at = 0) {
    // Unsigned offsets: no sign extensions in the loop.
    const uint8_t *uTable = t.uTable, *vTable = t.vTable, *uc = us + from / 2, *vc = vs + from / 2;
    for (size_t j = 0; j < size_t(m / 2); ++j) {
      u[at + j] = RgbRowConverter<true, false>::Word(uTable + 4 * size_t(uc[j]));
      v[at + j] = RgbRowConverter<true, false>::Word(vTable + 4 * size_t(vc[j]));
    }
  }
  // Eight pixels' words from pair k on.
  DISPLAY_AVX2_INLINE static __m256i Eight(const uint32_t* w, int k) {
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))),
                                       _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  }
};

// Eight words' low three bytes, in order, into 24 bytes.
DISPLAY_AVX2_INLINE void Store24(__m256i word, uint8_t* out) {
  const __m256i threes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed =
      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(word, threes), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

// Sixteen pixels of a row with chroma a pair in 16-bit lanes, each table word taken as its
// two halves: a sum's high half is the halves' sum plus the low halves' carry, and every
// clamp index lies in it when each channel's shift is at least 17. Only for linear luma and
// clamp tables of plain form; a group with an index outside a clamp span is left to the
// 32-bit form (false).
struct Narrow {
  __m256i stepLo, stepHi;
  __m128i shift[3];
  __m256i lo[3], hi[3], base[3], max[3];
  bool usable;
  explicit DISPLAY_AVX2 Narrow(const RgbRowTables& t) {
    usable = t.yLinear && ClampsFitLanes(t);
    stepLo = _mm256_set1_epi16(int16_t(t.yStep & 0xFFFF));
    stepHi = _mm256_set1_epi16(int16_t(t.yStep >> 16));
    for (int k = 0; k < 3; ++k) {
      shift[k] = _mm_cvtsi32_si128(t.shift[k] - 16);
      lo[k] = _mm256_set1_epi16(int16_t(t.clampLo[k]));
      hi[k] = _mm256_set1_epi16(int16_t(t.clampHi[k] - 1));
      base[k] = _mm256_set1_epi16(int16_t(t.clampBase[k]));
      max[k] = _mm256_set1_epi16(int16_t(t.clampMax[k]));
    }
  }
  // From the lanes SetPairLanes made, the channels' alike: loads only (usable: as pairLanes
  // says).
  struct FromLanes {};
  DISPLAY_AVX2 Narrow(const RgbRowTables& t, FromLanes) {
    usable = t.pairLanes && t.yLinear;
    auto lane = [&](int j) DISPLAY_AVX2_LAMBDA {
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.lanes[j]));
    };
    stepLo = lane(0), stepHi = lane(1);
    for (int k = 0; k < 3; ++k) {
      shift[k] = _mm_cvtsi32_si128(t.shift[0] - 16);
      lo[k] = lane(2), hi[k] = lane(3), base[k] = lane(4), max[k] = lane(5);
    }
  }
  // Pixels from y[0..16) and the table words of pairs w[0..8): each channel's values in
  // 16-bit lanes, pixel order. kSame: the three channels' shifts and clamp spans are the
  // same, so that channel 0's serve (fewer registers held).
  template <bool kSame = false>
  DISPLAY_AVX2_INLINE bool Convert(const uint8_t* y, const uint32_t* uWords, const uint32_t* vWords,
                                   __m256i* value) const {
    const __m256i ys = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const __m256i yLo = _mm256_mullo_epi16(ys, stepLo);
    const __m256i yHi = _mm256_add_epi16(_mm256_mullo_epi16(ys, stepHi), _mm256_mulhi_epu16(ys, stepLo));
    const __m256i lowHalves = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5,
                                               4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i highHalves = _mm256_add_epi8(lowHalves, _mm256_set1_epi8(2));
    const __m256i uw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uWords));
    const __m256i vw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vWords));
    const __m256i uLo = _mm256_shuffle_epi8(uw, lowHalves), uHi = _mm256_shuffle_epi8(uw, highHalves);
    const __m256i vLo = _mm256_shuffle_epi8(vw, lowHalves), vHi = _mm256_shuffle_epi8(vw, highHalves);
    // High half of Y + C: the halves' sum, plus 1 when the low halves' sum wrapped (is below
    // Y's low half); the compare gives -1 when it did not.
    const __m256i one = _mm256_set1_epi16(1);
    auto high = [&](__m256i cLo, __m256i cHi) DISPLAY_AVX2_LAMBDA {
      const __m256i lowSum = _mm256_add_epi16(yLo, cLo);
      const __m256i kept = _mm256_cmpeq_epi16(_mm256_max_epu16(lowSum, yLo), lowSum);
      return _mm256_add_epi16(_mm256_add_epi16(yHi, cHi), _mm256_add_epi16(one, kept));
    };
    const __m256i sums[3] = {high(vLo, vHi), _mm256_add_epi16(yHi, _mm256_add_epi16(uLo, vLo)), high(uLo, uHi)};
    __m256i outside = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const int c = kSame ? 0 : k;
      const __m256i index = _mm256_srl_epi16(sums[k], shift[c]);
      outside = _mm256_or_si256(outside, _mm256_or_si256(_mm256_cmpgt_epi16(lo[c], index), _mm256_cmpgt_epi16(index, hi[c])));
      value[k] = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(index, base[c]), _mm256_setzero_si256()), max[c]);
    }
    return _mm256_testz_si256(outside, outside);
  }
  // Pixels 0..7 (half 0) or 8..15 of Convert's values, in 32-bit lanes.
  DISPLAY_AVX2_INLINE static Eight Widened(const __m256i* value, int half) {
#define DISPLAY_WIDE(v) _mm256_cvtepu16_epi32(half ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v))
    return {DISPLAY_WIDE(value[0]), DISPLAY_WIDE(value[1]), DISPLAY_WIDE(value[2])};
#undef DISPLAY_WIDE
  }
  // The words of pixels 0..7 and 8..15 when the channels fill bytes 0, 1 and 2 of the word
  // (`at` holding the channel of each byte).
  DISPLAY_AVX2_INLINE static void ByteWords(const __m256i* value, const int* at, __m256i* words) {
    const __m256i low = _mm256_or_si256(value[at[0]], _mm256_slli_epi16(value[at[1]], 8));
    const __m256i a = _mm256_unpacklo_epi16(low, value[at[2]]), b = _mm256_unpackhi_epi16(low, value[at[2]]);
    words[0] = _mm256_permute2x128_si256(a, b, 0x20);
    words[1] = _mm256_permute2x128_si256(a, b, 0x31);
  }
};

// 24- or 32-bit pixels of kRows rows sharing their chroma (luma row r at y[r]), eight at a
// time, each eight stored by store(word, r, i); the rows of a step are converted together so
// that the chroma's table words are looked up once for them all. Returns the pixels done.
template <int kRows, typename Store>
DISPLAY_AVX2_INLINE int RunWide(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* u, const uint8_t* v,
                                int hsub, int n, Store&& store) {
  const Consts c(t);
  // A field shift by a signed count, as a left and a right shift of which one is by 0.
  __m256i alignLeft[3], alignRight[3], fieldLeft[3], fieldRight[3], keep[3];
  // Whole bytes moved up only (the usual 24- and 32-bit layouts).
  bool plain = true;
  for (int k = 0; k < 3; ++k) {
    alignLeft[k] = _mm256_set1_epi32(t.toAligned[k] > 0 ? t.toAligned[k] : 0);
    alignRight[k] = _mm256_set1_epi32(t.toAligned[k] < 0 ? -t.toAligned[k] : 0);
    fieldLeft[k] = _mm256_set1_epi32(t.field[k] > 0 ? t.field[k] : 0);
    fieldRight[k] = _mm256_set1_epi32(t.field[k] < 0 ? -t.field[k] : 0);
    keep[k] = _mm256_set1_epi32(int(t.keep[k]));
    plain = plain && t.toAligned[k] == 0 && t.keep[k] == 0xFF && t.field[k] >= 0;
  }
  auto pack = [&]<bool kPlain>(const Eight& px) DISPLAY_AVX2_LAMBDA {
    const __m256i value[3] = {px.r, px.g, px.b};
    __m256i word = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      if (kPlain) {
        word = _mm256_or_si256(word, _mm256_sllv_epi32(value[k], fieldLeft[k]));
        continue;
      }
      const __m256i aligned =
          _mm256_and_si256(_mm256_srlv_epi32(_mm256_sllv_epi32(value[k], alignLeft[k]), alignRight[k]), keep[k]);
      word = _mm256_or_si256(word, _mm256_srlv_epi32(_mm256_sllv_epi32(aligned, fieldLeft[k]), fieldRight[k]));
    }
    return word;
  };
  const Narrow narrow(t);
  // The plain layouts whose channels fill bytes 0, 1 and 2: the channel of each byte.
  int byteAt[3] = {-1, -1, -1};
  for (int k = 0; k < 3; ++k)
    if (t.field[k] >= 0 && t.field[k] <= 16 && t.field[k] % 8 == 0) byteAt[t.field[k] / 8] = k;
  const bool byteFields = plain && byteAt[0] >= 0 && byteAt[1] >= 0 && byteAt[2] >= 0;
  int i = 0;
  auto rows = [&]<bool kPlain>() DISPLAY_AVX2_LAMBDA {
    ForCase(hsub, false, t.yLinear, [&]<int kHsub, bool kDiffuse, bool kLinear>() DISPLAY_AVX2_LAMBDA {
      if constexpr (kHsub == 2) {
        PairWords words;
        while (i + 8 <= n) {
          const int m = std::min(kStretch, (n - i) & ~7);
          words.LookUp(t, u, v, i, m);
          int k = 0;
          if (kPlain && kLinear && narrow.usable) {
            for (; k + 16 <= m; k += 16) {
#pragma GCC unroll 2
              for (int r = 0; r < kRows; ++r) {
                __m256i value[3];
                if (narrow.Convert(y[r] + i + k, words.u + k / 2, words.v + k / 2, value)) {
                  if (byteFields) {
                    __m256i w[2];
                    Narrow::ByteWords(value, byteAt, w);
                    store(w[0], r, i + k);
                    store(w[1], r, i + k + 8);
                  } else {
                    store(pack.template operator()<kPlain>(Narrow::Widened(value, 0)), r, i + k);
                    store(pack.template operator()<kPlain>(Narrow::Widened(value, 1)), r, i + k + 8);
                  }
                  continue;
                }
                for (int h = 0; h < 2; ++h) {
                  const Eight px = FromWords<false>(t, c, LumaWords<kLinear>(t, y[r] + i + k + 8 * h),
                                                    PairWords::Eight(words.u, k / 2 + 4 * h),
                                                    PairWords::Eight(words.v, k / 2 + 4 * h), nullptr);
                  store(pack.template operator()<kPlain>(px), r, i + k + 8 * h);
                }
              }
            }
          }
          for (; k < m; k += 8) {
#pragma GCC unroll 2
            for (int r = 0; r < kRows; ++r) {
              const Eight px = FromWords<false>(t, c, LumaWords<kLinear>(t, y[r] + i + k),
                                                PairWords::Eight(words.u, k / 2), PairWords::Eight(words.v, k / 2),
                                                nullptr);
              store(pack.template operator()<kPlain>(px), r, i + k);
            }
          }
          i += m;
        }
      } else {
        for (; i + 8 <= n; i += 8)
#pragma GCC unroll 2
          for (int r = 0; r < kRows; ++r)
            store(pack.template operator()<kPlain>(Convert<kHsub, false, kLinear>(t, c, y[r], u, v, i, nullptr)), r, i);
      }
    });
  };
  if (plain) {
    rows.template operator()<true>();
  } else {
    rows.template operator()<false>();
  }
  return i;
}

// 32-bit rows with chroma a pair, linear luma and whole-byte fields, sixteen pixels a step in
// 16-bit lanes with no more set-up than that needs: turned pictures convert many short rows,
// where RunWide's set-up costs more than its pixels. The pixels done; it stops before a group
// with a clamp index outside its span, and does nothing for other layouts.
__attribute__((noinline)) DISPLAY_AVX2 int PairRun32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u,
                                                      const uint8_t* v, int n, uint32_t* out) {
  if (n < 16 || !t.pairLanes || !t.yLinear) return 0;
  const Narrow narrow(t, Narrow::FromLanes{});
  alignas(32) uint32_t uw[8], vw[8];
  int i = 0;
  for (; i + 16 <= n; i += 16, u += 8, v += 8) {
    for (size_t j = 0; j < 8; ++j) {
      uw[j] = RgbRowConverter<true, false>::Word(t.uTable + 4 * size_t(u[j]));
      vw[j] = RgbRowConverter<true, false>::Word(t.vTable + 4 * size_t(v[j]));
    }
    __m256i value[3], words[2];
    if (!narrow.Convert<true>(y + i, uw, vw, value)) break;
    Narrow::ByteWords(value, t.byteAt, words);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), words[1]);
  }
  return i;
}

// Run32 past what PairRun32 did; apart, so that a row PairRun32 finishes sets up nothing more.
__attribute__((noinline)) DISPLAY_AVX2 void Run32Rest(const RgbRowTables& t, const uint8_t* y, const uint8_t* u,
                                                      const uint8_t* v, int hsub, int n, uint32_t* out) {
  const int i = n < 8 ? 0 : RunWide<1>(t, &y, u, v, hsub, n, [out](__m256i word, int, int at) DISPLAY_AVX2_LAMBDA {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), word);
  });
  if (i < n) {
    const int at = hsub ? i / hsub : 0;
    PortableRgbRowKernels().run32(t, y + i, u + at, v + at, hsub, n - i, out + i);
  }
}

DISPLAY_AVX2 void Run32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub,
                        int n, uint32_t* out) {
  const int quick = hsub == 2 ? PairRun32(t, y, u, v, n, out) : 0;
  if (quick < n)
    Run32Rest(t, y + quick, u + (hsub ? quick / hsub : 0), v + (hsub ? quick / hsub : 0), hsub, n - quick, out + quick);
}

DISPLAY_AVX2 void Run24(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub,
                        int n, uint8_t* out) {
  const int i = RunWide<1>(t, &y, u, v, hsub, n, [out](__m256i word, int, int at) DISPLAY_AVX2_LAMBDA {
    Store24(word, out + 3 * at);
  });
  if (i < n) {
    const int at = hsub ? i / hsub : 0;
    PortableRgbRowKernels().run24(t, y + i, u + at, v + at, hsub, n - i, out + 3 * i);
  }
}

DISPLAY_AVX2 void Run24Pair(const RgbRowTables& t, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                            const uint8_t* v, int hsub, int n, uint8_t* out0, uint8_t* out1) {
  const uint8_t* const y[2] = {y0, y1};
  uint8_t* const out[2] = {out0, out1};
  const int i = RunWide<2>(t, y, u, v, hsub, n, [out](__m256i word, int r, int at) DISPLAY_AVX2_LAMBDA {
    Store24(word, out[r] + 3 * at);
  });
  if (i < n) {
    const int at = hsub ? i / hsub : 0;
    for (int r = 0; r < 2; ++r)
      PortableRgbRowKernels().run24(t, y[r] + i, u + at, v + at, hsub, n - i, out[r] + 3 * i);
  }
}

// Scaled rows: the samples of a stretch of pixels gathered into runs, which the row kernels
// above convert (pairs sharing a chroma column as hsub 2).
constexpr int kGathered = 128;  // even, so that pairs stay whole

void Gather(const uint8_t* row, const int* cols, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = row[cols[i]];
}

template <typename Convert>
DISPLAY_AVX2_INLINE void ForGathered(const uint8_t* y, const uint8_t* u, const uint8_t* v, const RowColumns& cols,
                                     int n, Convert&& convert) {
  alignas(32) uint8_t yb[kGathered], ub[kGathered], vb[kGathered];
  const int every = cols.chromaEvery;
  for (int at = 0; at < n; at += kGathered) {
    const int m = n - at < kGathered ? n - at : kGathered;
    const int cm = every == 2 ? (m + 1) / 2 : m;
    const int* chroma = cols.chroma + at / every;
    Gather(y, cols.luma + at, m, yb);
    Gather(u, chroma, cm, ub);
    Gather(v, chroma, cm, vb);
    convert(yb, ub, vb, every, at, m);
  }
}

// Whether 16 bytes may be read from column `first` of a row where 4-byte reads may start
// below `wide` (so reach wide + 2).
inline bool SixteenFit(int first, int wide) { return first >= 0 && first <= wide - 13; }

// The bytes at eight columns of a row that lie within 16 bytes from `first`, by one 16-byte
// read and a shuffle; false when they do not, or when that read would leave the row.
DISPLAY_AVX2_INLINE bool NearBytes(const uint8_t* row, __m256i col, int first, int wide, __m256i* bytes) {
  if (!SixteenFit(first, wide)) return false;
  const __m256i rel = _mm256_sub_epi32(col, _mm256_set1_epi32(first));
  if (!_mm256_testz_si256(rel, _mm256_set1_epi32(~15))) return false;
  const __m256i sixteen = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first)));
  *bytes = _mm256_shuffle_epi8(sixteen, _mm256_or_si256(rel, _mm256_set1_epi32(int(0x80808000u))));
  return true;
}

// The same for four columns, into 128 bits.
DISPLAY_AVX2_INLINE bool NearBytes4(const uint8_t* row, __m128i col, int first, int wide, __m128i* bytes) {
  if (!SixteenFit(first, wide)) return false;
  const __m128i rel = _mm_sub_epi32(col, _mm_set1_epi32(first));
  if (!_mm_testz_si128(rel, _mm_set1_epi32(~15))) return false;
  const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first));
  *bytes = _mm_shuffle_epi8(sixteen, _mm_or_si128(rel, _mm_set1_epi32(int(0x80808000u))));
  return true;
}

// The bytes at eight columns, each read as four bytes; false when a column is not below `wide`.
DISPLAY_AVX2_INLINE bool BytesAt(const uint8_t* row, __m256i col, int wide, __m256i* bytes) {
  const __m256i beyond = _mm256_cmpgt_epi32(col, _mm256_set1_epi32(wide - 1));
  if (!_mm256_testz_si256(beyond, beyond)) return false;
  *bytes = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(row), col, 1), _mm256_set1_epi32(255));
  return true;
}

DISPLAY_AVX2_INLINE bool BytesAt4(const uint8_t* row, __m128i col, int wide, __m128i* bytes) {
  const __m128i beyond = _mm_cmpgt_epi32(col, _mm_set1_epi32(wide - 1));
  if (!_mm_testz_si128(beyond, beyond)) return false;
  *bytes = _mm_and_si128(_mm_i32gather_epi32(reinterpret_cast<const int*>(row), col, 1), _mm_set1_epi32(255));
  return true;
}

// The U and V bytes at eight chroma columns `cc` (four for ChromaBytes4), read near each other
// or gathered; false when neither stays inside the rows (`wide` as for BytesAt).
DISPLAY_AVX2_INLINE bool ChromaBytes(const uint8_t* u, const uint8_t* v, const int* cc, int wide, __m256i* us,
                                     __m256i* vs) {
  const __m256i col = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cc));
  const int first = cc[0] < cc[7] ? cc[0] : cc[7];
  return (NearBytes(u, col, first, wide, us) && NearBytes(v, col, first, wide, vs)) ||
         (BytesAt(u, col, wide, us) && BytesAt(v, col, wide, vs));
}

DISPLAY_AVX2_INLINE bool ChromaBytes4(const uint8_t* u, const uint8_t* v, const int* cc, int wide, __m128i* us,
                                      __m128i* vs) {
  const __m128i col = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cc));
  const int first = cc[0] < cc[3] ? cc[0] : cc[3];
  return (NearBytes4(u, col, first, wide, us) && NearBytes4(v, col, first, wide, vs)) ||
         (BytesAt4(u, col, wide, us) && BytesAt4(v, col, wide, vs));
}

// Scaled 16-bit rows straight from the columns, eight pixels a step, while every read stays
// inside the rows; the pixels done. Columns close together (a reduction to at least half) are
// read sixteen bytes at a time and shuffled into place; others are gathered. Pairs sharing a
// chroma column look up four table words, not eight.
template <int kEvery, bool kDiffuse, bool kLinear>
DISPLAY_AVX2_INLINE int Cols16Direct(const RgbRowTables& t, const Consts& c, const Pack16& pack, const uint8_t* y,
                                     const uint8_t* u, const uint8_t* v, const RowColumns& cols, int n,
                                     __m256i* carry, uint16_t* out) {
  const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const int* lc = cols.luma + i;
    const __m256i lumaCol = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lc));
    __m256i ys, uw, vw;
    if (!NearBytes(y, lumaCol, lc[0] < lc[7] ? lc[0] : lc[7], cols.lumaWide, &ys) &&
        !BytesAt(y, lumaCol, cols.lumaWide, &ys))
      break;
    if (kEvery == 2) {
      __m128i us, vs;
      if (!ChromaBytes4(u, v, cols.chroma + i / 2, cols.chromaWide, &us, &vs)) break;
      uw = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_i32gather_epi32(reinterpret_cast<const int*>(t.uTable), us, 4)), pairs);
      vw = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_i32gather_epi32(reinterpret_cast<const int*>(t.vTable), vs, 4)), pairs);
    } else {
      __m256i us, vs;
      if (!ChromaBytes(u, v, cols.chroma + i, cols.chromaWide, &us, &vs)) break;
      uw = Words(t.uTable, us);
      vw = Words(t.vTable, vs);
    }
    const __m256i yw = kLinear ? _mm256_mullo_epi32(ys, step) : Words(t.yTable, ys);
    pack.Store(FromWords<kDiffuse>(t, c, yw, uw, vw, carry), out + i);
  }
  return i;
}

// Sixteen pixels at a time for pairs sharing a chroma column: the sums are made in 32-bit
// lanes and everything after them (the diffusion, the clamping and the packing) in 16-bit
// lanes. The sums of the even pixels (0, 2, .. 14) and of the odd ones are made apart: lane j
// of each reads pair j's chroma words as they lie, and the high halves of the two interleave
// into pixel order.
struct Wide16 {
  const int16_t (*lanes)[16];  // the tables' lanes16
  __m128i toIndex[3];          // of each channel, from a sum's bits 16..31, as a shift count
  __m128i field[3];
  explicit DISPLAY_AVX2 Wide16(const RgbRowTables& t) : lanes(t.lanes16) {
    for (int k = 0; k < 3; ++k) {
      toIndex[k] = _mm_cvtsi32_si128(t.shift[k] - 16);
      field[k] = _mm_cvtsi32_si128(t.field[k]);
    }
  }
  // Read where they are used: made once a band, they cost the rows nothing to set up.
  DISPLAY_AVX2_INLINE __m256i Lane(int j) const { return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[j])); }
  DISPLAY_AVX2_INLINE __m256i lo(int k) const { return Lane(5 * k); }
  DISPLAY_AVX2_INLINE __m256i hi(int k) const { return Lane(5 * k + 1); }
  DISPLAY_AVX2_INLINE __m256i base(int k) const { return Lane(5 * k + 2); }
  DISPLAY_AVX2_INLINE __m256i max(int k) const { return Lane(5 * k + 3); }
  DISPLAY_AVX2_INLINE __m256i bits(int k) const { return Lane(5 * k + 4); }
  DISPLAY_AVX2_INLINE __m256i lowMask() const { return Lane(15); }  // 2^L - 1 of each channel in its field
};

// The diffusion of sixteen pixels in 16-bit lanes carries the three channels' values mod 8
// in 5-bit fields at bits 0, 5 and 10 of one lane, so that one prefix sum serves them all.

// Inclusive prefix sum of sixteen 16-bit lanes of such fields (each below 8), mod 8 in each
// field: two steps keep a field below 32, so it is cut back to 3 bits after every second.
DISPLAY_AVX2_INLINE __m256i PrefixSumFields16(__m256i x, const Wide16& w) {
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
  x = _mm256_and_si256(_mm256_add_epi16(x, _mm256_slli_si256(x, 4)), w.Lane(kLane16Fields));
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
  const __m256i lowTotal = _mm256_shuffle_epi8(_mm256_permute2x128_si256(x, x, 0x08), w.Lane(kLane16Last));
  return _mm256_and_si256(_mm256_add_epi16(x, lowTotal), w.Lane(kLane16Fields));
}

// The errors carried as Consts' bytes (32-bit lanes) and as Fields16 (16-bit lanes, in every lane).
DISPLAY_AVX2_INLINE __m256i FieldsOf(__m256i carry) {
  const uint32_t bytes = uint32_t(_mm256_cvtsi256_si32(carry));
  return _mm256_set1_epi16(int16_t((bytes & 255) | (bytes >> 8 & 255) << 5 | (bytes >> 16 & 255) << 10));
}

// The same from and to the errors as the kernels keep them.
DISPLAY_AVX2_INLINE __m256i FieldsOfErrors(const uint32_t* err) {
  return _mm256_set1_epi16(int16_t((err[0] >> 20) | (err[1] >> 20) << 5 | (err[2] >> 20) << 10));
}

DISPLAY_AVX2_INLINE void SaveFields(__m256i fields, uint32_t* err) {
  const uint32_t f = uint16_t(_mm256_extract_epi16(fields, 0));
  for (int k = 0; k < 3; ++k) err[k] = (f >> (5 * k) & 31) << 20;
}

DISPLAY_AVX2_INLINE __m256i BytesOf(__m256i fields) {
  const uint32_t f = uint16_t(_mm256_extract_epi16(fields, 0));
  return _mm256_set1_epi32(int((f & 31) | (f >> 5 & 31) << 8 | (f >> 10) << 16));
}

// Every lane set to the last lane.
DISPLAY_AVX2_INLINE __m256i LastOf16(__m256i x, const Wide16& w) {
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0xFF), w.Lane(kLane16Last));
}

// Lanes of index outside channel k's clamp span.
DISPLAY_AVX2_INLINE __m256i Outside16(const Wide16& w, int k, __m256i index) {
  return _mm256_or_si256(_mm256_cmpgt_epi16(w.lo(k), index), _mm256_cmpgt_epi16(index, w.hi(k)));
}

// The clamp table's bytes at sixteen indices: computed inside the table's span, looked up
// outside it (`inside` when the caller knows that every index lies inside).
DISPLAY_AVX2_INLINE __m256i Clamped16(const uint8_t* table, const Wide16& w, int k, __m256i index, bool inside) {
  if (inside || _mm256_testz_si256(Outside16(w, k, index), Outside16(w, k, index)))
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(index, w.base(k)), _mm256_setzero_si256()), w.max(k));
  alignas(32) uint16_t at[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  for (uint16_t& a : at) a = table[a];
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// The RGB565 layout, whose shifts the 16-bit kernels take as immediates: each channel's
// right shift from a sum's bits 16..31 to its clamp index, and its field.
constexpr int kIndexShift565[3] = {7, 6, 7}, kField565[3] = {11, 5, 0};

// Whether the tables are of that layout, with each clamped value the whole of its field.
inline bool Is565(const RgbRowTables& t) {
  for (int k = 0; k < 3; ++k)
    if (t.shift[k] - 16 != kIndexShift565[k] || t.field[k] != kField565[k] || t.clampMax[k] != int(t.bits[k]))
      return false;
  return true;
}

// Runs body.template operator()<k565>() for the tables' case.
template <typename Body>
DISPLAY_AVX2_INLINE void For565(bool is565, Body&& body) {
  if (is565) {
    body.template operator()<true>();
  } else {
    body.template operator()<false>();
  }
}

// Sixteen 16-bit pixels from the luma table words of the even pixels (yw[0]) and the odd
// ones (yw[1]) and the chroma table words of the even pixels (uw[0], vw[0]) and the odd ones
// (uw[1], vw[1]; for pairs, the same words); `carry` holds the carried errors as Fields16 in
// every lane and moves on. k565: the tables are of that layout.
template <bool kDiffuse, bool k565 = false>
DISPLAY_AVX2_INLINE __m256i FromWords16(const RgbRowTables& t, const Wide16& w, const __m256i* yw, const __m256i* uw,
                                        const __m256i* vw, __m256i* carry) {
  __m256i chroma[2][3];
  for (int h = 0; h < 2; ++h) {
    chroma[h][0] = vw[h];
    chroma[h][1] = _mm256_slli_epi32(_mm256_add_epi32(uw[h], vw[h]), 16);
    chroma[h][2] = uw[h];
  }
  // Each sum's bits 16..31 (X): the even pixel's in the low half of its lane, the odd one's
  // in the high half. H = X >> 4.
  __m256i x[3];
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k)
    x[k] = _mm256_blend_epi16(_mm256_srli_epi32(_mm256_add_epi32(yw[0], chroma[0][k]), 16),
                              _mm256_add_epi32(yw[1], chroma[1][k]), 0xAA);
  // The clamp index of X plus an error moved up 4: (H + E) mod 4096, shifted.
  auto indexOf = [&]<int K>(__m256i v) DISPLAY_AVX2_LAMBDA {
    if constexpr (k565) return _mm256_srli_epi16(v, kIndexShift565[K]);
    return _mm256_srl_epi16(v, w.toIndex[K]);
  };
  __m256i index[3];
  if (!kDiffuse) {
    index[0] = indexOf.template operator()<0>(x[0]);
    index[1] = indexOf.template operator()<1>(x[1]);
    index[2] = indexOf.template operator()<2>(x[2]);
  } else {
    const __m256i seven = w.Lane(kLane16Seven), sevenUp = w.Lane(kLane16SevenAt4);
    // H mod 8 of each channel into its field.
    const __m256i low = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(x[0], 4), seven),
                        _mm256_and_si256(_mm256_slli_epi16(x[1], 1), w.Lane(kLane16SevenAt5))),
        _mm256_and_si256(_mm256_slli_epi16(x[2], 6), w.Lane(kLane16SevenAt10)));
    // With the carry: each field below 16, so adding 8 before taking the pixel's own part
    // off keeps every field from borrowing of the next.
    const __m256i reached = _mm256_add_epi16(*carry, PrefixSumFields16(low, w));
    const __m256i carried = _mm256_and_si256(
        _mm256_sub_epi16(_mm256_add_epi16(reached, w.Lane(kLane16Eights)), low), w.lowMask());
    *carry = LastOf16(_mm256_and_si256(reached, w.lowMask()), w);
    // Each error moved up 4: added to X, the 16-bit lane wraps H + E mod 4096.
    const __m256i up[3] = {_mm256_and_si256(_mm256_slli_epi16(carried, 4), sevenUp),
                           _mm256_and_si256(_mm256_srli_epi16(carried, 1), sevenUp),
                           _mm256_slli_epi16(_mm256_srli_epi16(carried, 10), 4)};
    index[0] = indexOf.template operator()<0>(_mm256_add_epi16(x[0], up[0]));
    index[1] = indexOf.template operator()<1>(_mm256_add_epi16(x[1], up[1]));
    index[2] = indexOf.template operator()<2>(_mm256_add_epi16(x[2], up[2]));
  }
  // One test for the three channels: indices outside a span are rare.
  const __m256i outside =
      _mm256_or_si256(_mm256_or_si256(Outside16(w, 0, index[0]), Outside16(w, 1, index[1])), Outside16(w, 2, index[2]));
  const bool inside = _mm256_testz_si256(outside, outside);
  auto field = [&]<int K>() DISPLAY_AVX2_LAMBDA {
    __m256i value = Clamped16(t.base, w, K, index[K], inside);
    // RGB565's computed values are their field's bits whole; looked-up bytes may not be.
    if (!k565 || !inside) value = _mm256_and_si256(value, w.bits(K));
    if constexpr (k565) return _mm256_slli_epi16(value, kField565[K]);
    return _mm256_sll_epi16(value, w.field[K]);
  };
  return _mm256_or_si256(_mm256_or_si256(field.template operator()<0>(), field.template operator()<1>()),
                         field.template operator()<2>());
}

// How the luma of sixteen pixels is read (LumaRead in vectors): each eight within one
// 16-byte read from first0 or first1, picked out by the shuffles; first0 negative when they
// are not and the samples are gathered.
struct LumaPlan {
  int first0, first1;
  __m256i controlA, controlB;
};

// Columns lc[0..15] as the even pixels' (a) and the odd ones' (b).
DISPLAY_AVX2_INLINE void EvenOdd(const int* lc, __m256i* a, __m256i* b) {
  const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i x0 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lc)), apart);
  const __m256i x1 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lc + 8)), apart);
  *a = _mm256_permute2x128_si256(x0, x1, 0x20);
  *b = _mm256_permute2x128_si256(x0, x1, 0x31);
}

// The plan for the pixels at columns lc[0..15], the even pixels' and the odd ones'.
DISPLAY_AVX2_INLINE LumaPlan PlanLuma(const int* lc, int wide) {
  LumaPlan plan{-1, -1, _mm256_setzero_si256(), _mm256_setzero_si256()};
  // Near the row's end the read ends with the row (the columns must then lie in its last 16).
  const int last = wide - 13;
  const int first0 = std::min({lc[0], lc[7], last}), first1 = std::min({lc[8], lc[15], last});
  if (!SixteenFit(first0, wide) || !SixteenFit(first1, wide)) return plan;
  __m256i a, b;
  EvenOdd(lc, &a, &b);
  const __m256i first = _mm256_setr_m128i(_mm_set1_epi32(first0), _mm_set1_epi32(first1));
  const __m256i relA = _mm256_sub_epi32(a, first), relB = _mm256_sub_epi32(b, first);
  if (!_mm256_testz_si256(_mm256_or_si256(relA, relB), _mm256_set1_epi32(~15))) return plan;
  const __m256i high = _mm256_set1_epi32(int(0x80808000u));
  return {first0, first1, _mm256_or_si256(relA, high), _mm256_or_si256(relB, high)};
}

DISPLAY_AVX2_INLINE void KeepPlan(const LumaPlan& plan, LumaRead* to) {
  to->first[0] = plan.first0, to->first[1] = plan.first1;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to->control), plan.controlA);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to->control + 32), plan.controlB);
}

DISPLAY_AVX2_INLINE LumaPlan KeptPlan(const LumaRead& from) {
  return {from.first[0], from.first[1], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from.control)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from.control + 32))};
}

// The luma bytes of the sixteen pixels at columns lc[0..15] as the plan reads them, or
// gathered; false when neither stays inside the row.
DISPLAY_AVX2_INLINE bool LumaBytes16(const uint8_t* y, const int* lc, const LumaPlan& plan, int wide, __m256i* ys) {
  if (plan.first0 >= 0) {
    const __m256i bytes = _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + plan.first0)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + plan.first1)));
    ys[0] = _mm256_shuffle_epi8(bytes, plan.controlA);
    ys[1] = _mm256_shuffle_epi8(bytes, plan.controlB);
    return true;
  }
  __m256i a, b;
  EvenOdd(lc, &a, &b);
  return BytesAt(y, a, wide, &ys[0]) && BytesAt(y, b, wide, &ys[1]);
}

// The U and V table words of the chroma at columns cc[0..pairs); a function of its own, so
// that the loop has the registers to itself.
__attribute__((noinline)) void LookUpColumns(const uint8_t* uTable, const uint8_t* vTable, const uint8_t* u,
                                             const uint8_t* v, const int* cc, int pairs, uint32_t* uw,
                                             uint32_t* vw) {
  for (size_t j = 0; j < size_t(pairs); ++j) {
    const ptrdiff_t col = cc[j];
    uw[j] = RgbRowConverter<true, false>::Word(uTable + 4 * size_t(u[col]));
    vw[j] = RgbRowConverter<true, false>::Word(vTable + 4 * size_t(v[col]));
  }
}

// Sixteen pixels at a time in 16-bit lanes, for chroma a column a pair (kEvery 2) or a
// column a pixel (1): the table words of the chroma columns are looked up first, one by one
// (cheaper than gathering them), into the caller's room, where the next rows may find them,
// or a stretch at a time into the kernel's own.
template <int kEvery, bool kDiffuse, bool kLinear>
DISPLAY_AVX2_INLINE int Cols16Sixteens(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                       const RowColumns& cols, int n, __m256i* carry, uint16_t* out) {
  const Wide16 w(t);
  const bool is565 = Is565(t);
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  __m256i fields = FieldsOf(*carry);
  alignas(32) uint32_t uOwn[kStretch / kEvery], vOwn[kStretch / kEvery];
  auto lookUp = [&](const int* cc, int count, uint32_t* uw, uint32_t* vw) {
    LookUpColumns(t.uTable, t.vTable, u, v, cc, count, uw, vw);
  };
  const bool room = cols.uWords && cols.vWords;
  if (room && !cols.kept) lookUp(cols.chroma, (n & ~15) / kEvery, cols.uWords, cols.vWords);
  if (cols.lumaReads && !cols.lumaKept)
    for (int g = 0; g < n / 16; ++g) KeepPlan(PlanLuma(cols.luma + 16 * g, cols.lumaWide), cols.lumaReads + g);
  int i = 0;
  while (i + 16 <= n) {
    const int m = room ? (n - i) & ~15 : std::min(kStretch, (n - i) & ~15);
    const uint32_t* uTaken = room ? cols.uWords + i / kEvery : uOwn;
    const uint32_t* vTaken = room ? cols.vWords + i / kEvery : vOwn;
    if (!room) lookUp(cols.chroma + i / kEvery, m / kEvery, uOwn, vOwn);
    int k = 0;
    auto sixteens = [&]<bool k565>() DISPLAY_AVX2_LAMBDA {
      for (; k < m; k += 16) {
        __m256i ys[2];
        const int* lc = cols.luma + i + k;
        const LumaPlan plan = cols.lumaReads ? KeptPlan(cols.lumaReads[(i + k) / 16]) : PlanLuma(lc, cols.lumaWide);
        if (!LumaBytes16(y, lc, plan, cols.lumaWide, ys)) break;
        __m256i uw[2], vw[2];
        if constexpr (kEvery == 2) {
          uw[0] = uw[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uTaken + k / 2));
          vw[0] = vw[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vTaken + k / 2));
        } else {
          // The words of the even pixels and of the odd ones, as the luma's.
          EvenOdd(reinterpret_cast<const int*>(uTaken + k), &uw[0], &uw[1]);
          EvenOdd(reinterpret_cast<const int*>(vTaken + k), &vw[0], &vw[1]);
        }
        __m256i yw[2];
        for (int h = 0; h < 2; ++h) yw[h] = kLinear ? _mm256_mullo_epi32(ys[h], step) : Words(t.yTable, ys[h]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + k),
                            FromWords16<kDiffuse, k565>(t, w, yw, uw, vw, &fields));
      }
    };
    For565(is565, sixteens);
    i += k;
    if (k < m) break;
  }
  if (kDiffuse) *carry = BytesOf(fields);
  return i;
}

// Rows of 16-bit pixels as run16, row r from ys[r], us[r], vs[r] into out + r * n with its errors
// at err + 3 r; what every row shares is set up once.
DISPLAY_AVX2 void Rows16(const RgbRowTables& t, bool diffuse, const uint8_t* const* ys, const uint8_t* const* us,
                         const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* err, uint16_t* out) {
  const bool wide = hsub == 2 && n >= 16, is565 = Is565(t);
  // The sixteen-pixel form reads its constants from the tables; the eight-pixel form's are
  // made only where it runs (they cost more than a row of 256 pixels' other set-up).
  const Wide16 w(t);
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  // The even and the odd luma bytes of sixteen, each into a 32-bit lane.
  const __m256i lumaA = _mm256_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1, 8, -1, -1, -1, 10,
                                         -1, -1, -1, 12, -1, -1, -1, 14, -1, -1, -1);
  const __m256i lumaB = _mm256_add_epi32(lumaA, _mm256_set1_epi32(1));
  PairWords words;
  // Rows no longer than a stretch keep their pairs' words in `words` whole (the last eight
  // pixels' after the sixteens'), where a row after with the same chroma row takes them: rows
  // of 4:2:0 go two to a chroma row, and turned pictures make many short ones.
  const bool whole = n <= kStretch;
  ForCase(hsub, diffuse, t.yLinear, [&]<int kHsub, bool kDiffuse, bool kLinear>() DISPLAY_AVX2_LAMBDA {
    auto allRows = [&]<bool k565>() DISPLAY_AVX2_LAMBDA {
      for (int r = 0; r < rows; ++r) {
        const uint8_t *y = ys[r], *u = us[r], *v = vs[r];
        uint16_t* const to = out + ptrdiff_t(r) * n;
        uint32_t* const e = err + 3 * r;
        int i = 0;
        const bool kept = whole && r > 0 && u == us[r - 1] && v == vs[r - 1];
        // The chroma of a step reaches sample (i + 7) / hsub, inside the row.
        if constexpr (kHsub == 2) {
          // Sixteen pixels a step in 16-bit lanes as the scaled pairs do, then eight.
          if (wide) {
            __m256i fields = FieldsOfErrors(e);
            while (i + 16 <= n) {
              const int m = std::min(kStretch, (n - i) & ~15);
              if (!kept) words.LookUp(t, u, v, i, m);
              for (int k = 0; k < m; k += 16) {
                const __m256i sixteen =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + k)));
                const __m256i yb[2] = {_mm256_shuffle_epi8(sixteen, lumaA), _mm256_shuffle_epi8(sixteen, lumaB)};
                __m256i yw[2];
                for (int h = 0; h < 2; ++h)
                  yw[h] = kLinear ? _mm256_mullo_epi32(yb[h], step) : Words(t.yTable, yb[h]);
                const __m256i uWords = _mm256_load_si256(reinterpret_cast<const __m256i*>(words.u + k / 2));
                const __m256i vWords = _mm256_load_si256(reinterpret_cast<const __m256i*>(words.v + k / 2));
                const __m256i pairU[2] = {uWords, uWords}, pairV[2] = {vWords, vWords};
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + k),
                                    FromWords16<kDiffuse, k565>(t, w, yw, pairU, pairV, &fields));
              }
              i += m;
            }
            if (kDiffuse) SaveFields(fields, e);
          }
          if (i + 8 <= n) {
            const int at = whole ? i / 2 : 0;
            if (!kept) words.LookUp(t, u, v, i, 8, at);
            const Consts c(t);
            const Pack16 pack(t);
            __m256i carry = CarryOf(e);
            pack.Store(FromWords<kDiffuse>(t, c, LumaWords<kLinear>(t, y + i), PairWords::Eight(words.u, at),
                                           PairWords::Eight(words.v, at), &carry),
                       to + i);
            if (kDiffuse) SaveCarry(carry, e);
            i += 8;
          }
        } else {
          const Consts c(t);
          const Pack16 pack(t);
          __m256i carry = CarryOf(e);
          for (; i + 8 <= n; i += 8) pack.Store(Convert<kHsub, kDiffuse, kLinear>(t, c, y, u, v, i, &carry), to + i);
          if (kDiffuse) SaveCarry(carry, e);
        }
        if (i < n) {
          const int at = hsub ? i / hsub : 0;
          PortableRgbRowKernels().run16(t, diffuse, y + i, u + at, v + at, hsub, n - i, e, to + i);
        }
      }
    };
    // The RGB565 form chosen once for all the rows.
    if constexpr (kHsub == 2) {
      For565(is565, allRows);
    } else {
      allRows.template operator()<false>();
    }
  });
}

DISPLAY_AVX2 void Run16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, int hsub, int n, uint32_t* err, uint16_t* out) {
  Rows16(t, diffuse, &y, &u, &v, hsub, n, 1, err, out);
}

DISPLAY_AVX2 void Cols16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                         const RowColumns& cols, int n, uint32_t* err, uint16_t* out) {
  __m256i carry = CarryOf(err);
  int done = 0;
  ForCase(cols.chromaEvery, diffuse, t.yLinear, [&]<int kEvery, bool kDiffuse, bool kLinear>() DISPLAY_AVX2_LAMBDA {
    if constexpr (kEvery != 0) done = Cols16Sixteens<kEvery, kDiffuse, kLinear>(t, y, u, v, cols, n, &carry, out);
    // The sixteens usually take the whole row: the eight-pixel form's constants only when needed.
    if (kEvery != 0 && n - done >= 8) {
      const Consts c(t);
      const Pack16 pack(t);
      const RowColumns from{cols.luma + done, cols.chroma + done / kEvery, kEvery, cols.lumaWide, cols.chromaWide};
      done += Cols16Direct<kEvery, kDiffuse, kLinear>(t, c, pack, y, u, v, from, n - done, &carry, out + done);
    }
  });
  if (diffuse) SaveCarry(carry, err);
  if (done == n) return;
  // The rest, gathered into runs. Pairs stay whole: done is a multiple of 8.
  const RowColumns rest{cols.luma + done, cols.chroma + done / cols.chromaEvery, cols.chromaEvery};
  out += done;
  n -= done;
  ForGathered(y, u, v, rest, n, [&](const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int hsub, int at, int m) {
    Run16(t, diffuse, ys, us, vs, hsub, m, err, out + at);
  });
}

DISPLAY_AVX2 void Cols32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                         const RowColumns& cols, int n, uint32_t* out) {
  ForGathered(y, u, v, cols, n, [&](const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int hsub, int at, int m) {
    Run32(t, ys, us, vs, hsub, m, out + at);
  });
}

// Turned rows, eight routine rows at a time: blocks of eight pixels of each row transposed,
// so that each destination row takes eight pixels (sixteen doubled) in one or two stores.
DISPLAY_AVX2_INLINE __m128i Row16(const uint16_t* px) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(px)); }

DISPLAY_AVX2 void Turn16(const uint16_t* px, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV,
                         bool doubled) {
  if (rows != 8 || (stepV != 2 && stepV != -2))
    return PortableRgbRowKernels().turn16(px, rows, n, p, stepU, stepV, doubled);
  const int s = doubled ? 2 : 1;
  // The lowest address of a destination row's pixels, and their order there.
  const bool reversed = stepV < 0;
  const ptrdiff_t first = reversed ? (8 * s - 1) * stepV : 0;
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i a[8];
    for (int j = 0; j < 8; ++j) a[j] = Row16(px + ptrdiff_t(j) * n + i);
    TransposeEpi16x8(a);  // a[m]: column i + m of the eight rows
    for (int m = 0; m < 8; ++m) {
      __m128i col = a[m];
      if (reversed) col = _mm_shuffle_epi8(col, reverse);
      uint8_t* q = p + ptrdiff_t(i + m) * s * stepU + first;
      if (!doubled) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), col);
        continue;
      }
      const __m256i twice = _mm256_setr_m128i(_mm_unpacklo_epi16(col, col), _mm_unpackhi_epi16(col, col));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), twice);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + stepU), twice);
    }
  }
  if (i < n) {
    // The last columns of each row, as rows of their own.
    uint16_t rest[8 * 8];
    for (int j = 0; j < 8; ++j) std::memcpy(rest + (n - i) * j, px + ptrdiff_t(j) * n + i, size_t(n - i) * 2);
    PortableRgbRowKernels().turn16(rest, 8, n - i, p + ptrdiff_t(i) * s * stepU, stepU, stepV, doubled);
  }
}

DISPLAY_AVX2 void Turn32(const uint32_t* px, int rows, int n, int bytes, uint8_t* p, ptrdiff_t stepU,
                         ptrdiff_t stepV) {
  if (rows != 8 || (stepV != bytes && stepV != -bytes))
    return PortableRgbRowKernels().turn32(px, rows, n, bytes, p, stepU, stepV);
  const bool reversed = stepV < 0;
  const ptrdiff_t first = reversed ? 7 * stepV : 0;
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i a[8], t[8], u[8];
    for (int j = 0; j < 8; ++j) a[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + ptrdiff_t(j) * n + i));
    for (int j = 0; j < 8; j += 2) {
      t[j] = _mm256_unpacklo_epi32(a[j], a[j + 1]);
      t[j + 1] = _mm256_unpackhi_epi32(a[j], a[j + 1]);
    }
    for (int h = 0; h < 8; h += 4) {
      u[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
      u[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
      u[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
      u[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
    }
    for (int k = 0; k < 4; ++k) {
      for (int half = 0; half < 2; ++half) {
        __m256i col =
            half ? _mm256_permute2x128_si256(u[k], u[k + 4], 0x31) : _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        if (reversed) col = _mm256_permutevar8x32_epi32(col, reverse);
        uint8_t* q = p + ptrdiff_t(i + k + 4 * half) * stepU + first;
        if (bytes == 4)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), col);
        else
          Store24(col, q);
      }
    }
  }
  if (i < n) {
    uint32_t rest[8 * 8];
    for (int j = 0; j < 8; ++j) std::memcpy(rest + (n - i) * j, px + ptrdiff_t(j) * n + i, size_t(n - i) * 4);
    PortableRgbRowKernels().turn32(rest, 8, n - i, bytes, p + ptrdiff_t(i) * stepU, stepU, stepV);
  }
}

const RgbRowKernels kAvx2{Run16, Rows16, Run32, Run24, Run24Pair, Cols16, Cols32, Turn16, Turn32};

}  // namespace

const RgbRowKernels* Avx2RgbRowKernels() {
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

}  // namespace display
