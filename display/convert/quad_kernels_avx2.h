// What the AVX2 row kernels of the level-3 YUV-to-RGB bodies share: eight pixels a step in
// 32-bit lanes, sixteen in 16-bit lanes, giving exactly the portable kernels' pixels. The
// kernels themselves live in a file a family (24- and 32-bit runs, 16-bit runs, 16-bit
// columns, turned stores), so that each compiles on its own.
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
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "display/convert/quad_kernels.h"

namespace display::avx2 {

#define DISPLAY_AVX2 __attribute__((target("avx2")))
#define DISPLAY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define DISPLAY_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

// Sixty-four bytes of the picture at p. kStreamed (RgbRowTables::streamed, where p starts a
// line): past the cache, which then need not read the line in first; BlitRun fences such stores.
template <bool kStreamed>
__attribute__((target("avx512f"), always_inline)) inline void StoreLine(uint8_t* p, __m512i v) {
  if constexpr (kStreamed)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
  else
    _mm512_storeu_si512(p, v);
}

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
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(words),
                                       _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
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
  __m256i shift[3];                       // of each sum to its clamp index (no diffusion)
  __m256i lost[3];                        // L of each channel
  __m256i lowMask;                        // 2^L - 1 of each channel, in its byte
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
  const __m256i outside =
      _mm256_or_si256(_mm256_cmpgt_epi32(c.lo[k], index), _mm256_cmpgt_epi32(index, c.hi[k]));
  if (_mm256_testz_si256(outside, outside))
    return _mm256_min_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(index, c.base[k]), _mm256_setzero_si256()), c.max[k]);
  const __m256i four = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 1);
  return _mm256_and_si256(four, _mm256_set1_epi32(255));
}

// The three clamped channel values of eight pixels.
struct Eight {
  __m256i r, g, b;
};

// The table words of eight luma samples: multiplied out when the table is linear.
DISPLAY_AVX2_INLINE __m256i LumaWords(const RgbRowTables& t, const uint8_t* y, bool linear) {
  if (linear) return _mm256_mullo_epi32(EightBytes(y), _mm256_set1_epi32(int(t.yStep)));
  return Words(t.yTable, EightBytes(y));
}

// Eight pixels from their table words. `carry` holds the three channels' carried errors in
// bytes 0, 1, 2 of every lane and moves on past the eight pixels.
template <bool kDiffuse>
DISPLAY_AVX2_INLINE Eight FromWords(const RgbRowTables& t, const Consts& c, __m256i yw, __m256i uw,
                                    __m256i vw, __m256i* carry) {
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
    const __m256i low =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(high[0], seven),
                                        _mm256_slli_epi32(_mm256_and_si256(high[1], seven), 8)),
                        _mm256_slli_epi32(_mm256_and_si256(high[2], seven), 16));
    const __m256i inclusive = PrefixSum(low);
    const __m256i carried =
        _mm256_and_si256(_mm256_add_epi32(*carry, _mm256_sub_epi32(inclusive, low)), c.lowMask);
    *carry = _mm256_permutevar8x32_epi32(
        _mm256_and_si256(_mm256_add_epi32(*carry, inclusive), c.lowMask), _mm256_set1_epi32(7));
    const __m256i level = _mm256_set1_epi32(4095), byte = _mm256_set1_epi32(255);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m256i e = k ? _mm256_and_si256(_mm256_srli_epi32(carried, 8 * k), byte)
                          : _mm256_and_si256(carried, byte);
      index[k] =
          _mm256_srlv_epi32(_mm256_and_si256(_mm256_add_epi32(high[k], e), level), c.lost[k]);
    }
  }
  return {Clamped(t.base, c, 0, index[0]), Clamped(t.base, c, 1, index[1]),
          Clamped(t.base, c, 2, index[2])};
}

// Pixels i..i+7 of a row.
template <int kHsub, bool kDiffuse>
DISPLAY_AVX2_INLINE Eight Convert(const RgbRowTables& t, const Consts& c, const uint8_t* y,
                                  const uint8_t* u, const uint8_t* v, int i, __m256i* carry,
                                  bool linear) {
  return FromWords<kDiffuse>(t, c, LumaWords(t, y + i, linear), ChromaWords(t.uTable, u, kHsub, i),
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

// Runs body.template operator()<kHsub, kDiffuse>() for the row's case; kernels without
// diffusion (kMayDiffuse false) get no diffusing forms. Whether the luma table is linear is
// left to the body: a test a step costs less than another copy of every body.
template <bool kMayDiffuse = true, typename Body>
DISPLAY_AVX2_INLINE void ForCase(int hsub, bool diffuse, Body&& body) {
  auto withLinear = [&]<int kHsub, bool kDiffuse>()
                        DISPLAY_AVX2_LAMBDA { body.template operator()<kHsub, kDiffuse>(); };
  auto withDiffuse = [&]<int kHsub>() DISPLAY_AVX2_LAMBDA {
    if constexpr (kMayDiffuse) {
      if (diffuse) return withLinear.template operator()<kHsub, true>();
    }
    withLinear.template operator()<kHsub, false>();
  };
  if (hsub == 2) {
    withDiffuse.template operator()<2>();
  } else if (hsub == 1) {
    withDiffuse.template operator()<1>();
  } else {
    withDiffuse.template operator()<0>();
  }
}

// Whether rows of n pixels look their pairs' words up by bytes (the tables' chromaPlanes):
// where the processor has the byte permutes and a row's pairs pay for loading the planes.
bool LooksUpChromaBytes(int n);
// The tables' chromaPlanes, where this processor has the byte permutes.
void MakeChromaPlanes(const RgbRowTables& t);
// Words of `pairs` samples of us and vs into u and v, by the tables' chromaPlanes.
void LookUpChromaBytes(const RgbRowTables& t, const uint8_t* us, const uint8_t* vs, int pairs, uint32_t* u,
                       uint32_t* v);

// The table words of the chroma pairs of pixels from..from+m (m even, at most kStretch),
// looked up one by one (cheaper than gathering them), or by bytes where `byBytes`.
constexpr int kStretch = 256;
struct PairWords {
  alignas(32) uint32_t u[kStretch / 2], v[kStretch / 2];
  bool byBytes = false;
  // Into u and v from pair `at` on (0 unless given).
  DISPLAY_AVX2_INLINE void LookUp(const RgbRowTables& t, const uint8_t* us, const uint8_t* vs,
                                  int from, int m, int at = 0) {
    // A step of eight pixels costs the byte planes' loads more than their look-ups save.
    if (byBytes && m > 8) return LookUpChromaBytes(t, us + from / 2, vs + from / 2, m / 2, u + at, v + at);
    // Unsigned offsets: no sign extensions in the loop.
    const uint8_t *uTable = t.uTable, *vTable = t.vTable, *uc = us + from / 2, *vc = vs + from / 2;
    for (size_t j = 0; j < size_t(m / 2); ++j) {
      u[at + j] = RgbRowConverter<true, false>::Word(uTable + 4 * size_t(uc[j]));
      v[at + j] = RgbRowConverter<true, false>::Word(vTable + 4 * size_t(vc[j]));
    }
  }
  // Eight pixels' words from pair k on.
  DISPLAY_AVX2_INLINE static __m256i Eight(const uint32_t* w, int k) {
    return _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))),
        _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  }
};

// Eight words' low three bytes, in order, into 24 bytes.
DISPLAY_AVX2_INLINE void Store24(__m256i word, uint8_t* out) {
  const __m256i threes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(word, threes),
                                                     _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

// Scaled rows: the samples of a stretch of pixels gathered into runs, which the row kernels
// above convert (pairs sharing a chroma column as hsub 2).
constexpr int kGathered = 128;  // even, so that pairs stay whole

inline void Gather(const uint8_t* row, const int* cols, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = row[cols[i]];
}

template <typename Convert>
DISPLAY_AVX2_INLINE void ForGathered(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                     const RowColumns& cols, int n, Convert&& convert) {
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
  DISPLAY_AVX2_INLINE __m256i Lane(int j) const {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[j]));
  }
  DISPLAY_AVX2_INLINE __m256i lo(int k) const { return Lane(5 * k); }
  DISPLAY_AVX2_INLINE __m256i hi(int k) const { return Lane(5 * k + 1); }
  DISPLAY_AVX2_INLINE __m256i base(int k) const { return Lane(5 * k + 2); }
  DISPLAY_AVX2_INLINE __m256i max(int k) const { return Lane(5 * k + 3); }
  DISPLAY_AVX2_INLINE __m256i bits(int k) const { return Lane(5 * k + 4); }
  DISPLAY_AVX2_INLINE __m256i lowMask() const {
    return Lane(15);
  }  // 2^L - 1 of each channel in its field
};

// The diffusion of sixteen pixels in 16-bit lanes carries the three channels' values mod 8
// in 5-bit fields at bits 0, 5 and 10 of one lane, so that one prefix sum serves them all.

// Inclusive prefix sum of sixteen 16-bit lanes of such fields (each below 8), mod 8 in each
// field: two steps keep a field below 32, so it is cut back to 3 bits after every second.
DISPLAY_AVX2_INLINE __m256i PrefixSumFields16(__m256i x, const Wide16& w) {
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
  x = _mm256_and_si256(_mm256_add_epi16(x, _mm256_slli_si256(x, 4)), w.Lane(kLane16Fields));
  x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
  const __m256i lowTotal =
      _mm256_shuffle_epi8(_mm256_permute2x128_si256(x, x, 0x08), w.Lane(kLane16Last));
  return _mm256_and_si256(_mm256_add_epi16(x, lowTotal), w.Lane(kLane16Fields));
}

// The errors carried as Consts' bytes (32-bit lanes) and as Fields16 (16-bit lanes, in every lane).
DISPLAY_AVX2_INLINE __m256i FieldsOf(__m256i carry) {
  const uint32_t bytes = uint32_t(_mm256_cvtsi256_si32(carry));
  return _mm256_set1_epi16(
      int16_t((bytes & 255) | (bytes >> 8 & 255) << 5 | (bytes >> 16 & 255) << 10));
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
DISPLAY_AVX2_INLINE __m256i Clamped16(const uint8_t* table, const Wide16& w, int k, __m256i index,
                                      bool inside) {
  if (inside || _mm256_testz_si256(Outside16(w, k, index), Outside16(w, k, index)))
    return _mm256_min_epi16(
        _mm256_max_epi16(_mm256_sub_epi16(index, w.base(k)), _mm256_setzero_si256()), w.max(k));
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
    if (t.shift[k] - 16 != kIndexShift565[k] || t.field[k] != kField565[k] ||
        t.clampMax[k] != int(t.bits[k]))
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
DISPLAY_AVX2_INLINE __m256i FromWords16(const RgbRowTables& t, const Wide16& w, const __m256i* yw,
                                        const __m256i* uw, const __m256i* vw, __m256i* carry) {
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
    // The prefix sums and their total need no carry: the carry is added after them, so from
    // one step to the next only an add and a mask wait on it. Each field of the sums is below
    // 8 and of the carry too, so the sum stays below 16; adding 8 before taking the pixel's
    // own part off keeps every field from borrowing of the next.
    const __m256i sums = PrefixSumFields16(low, w);
    const __m256i own = _mm256_sub_epi16(_mm256_add_epi16(sums, w.Lane(kLane16Eights)), low);
    const __m256i carried = _mm256_and_si256(_mm256_add_epi16(*carry, own), w.lowMask());
    *carry = _mm256_and_si256(_mm256_add_epi16(*carry, LastOf16(sums, w)), w.lowMask());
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
      _mm256_or_si256(_mm256_or_si256(Outside16(w, 0, index[0]), Outside16(w, 1, index[1])),
                      Outside16(w, 2, index[2]));
  const bool inside = _mm256_testz_si256(outside, outside);
  auto field = [&]<int K>() DISPLAY_AVX2_LAMBDA {
    __m256i value = Clamped16(t.base, w, K, index[K], inside);
    // RGB565's computed values are their field's bits whole; looked-up bytes may not be.
    if (!k565 || !inside) value = _mm256_and_si256(value, w.bits(K));
    if constexpr (k565) return _mm256_slli_epi16(value, kField565[K]);
    return _mm256_sll_epi16(value, w.field[K]);
  };
  return _mm256_or_si256(
      _mm256_or_si256(field.template operator()<0>(), field.template operator()<1>()),
      field.template operator()<2>());
}

// The diffusing sixteen-pixel steps of a stretch of m pixels of pairs (m even; words as
// PairWords keeps them), 32 pixels a step with AVX-512 where DiffusesThirtyTwos(): returns
// how many pixels it did (a multiple of 32), moving `fields` on past them.
bool DiffusesThirtyTwos();
int DiffusedSteps32(const RgbRowTables& t, const Wide16& w, const uint8_t* y, const uint32_t* u,
                    const uint32_t* v, int m, bool k565, bool linear, uint16_t* to,
                    __m256i* fields);
// The first 32 pixels of each of up to kRows32 rows, each row diffusing on its own: row j from
// ys[j] with its pairs' words at u + 16 j and v + 16 j, into tos[j], moving fields[j] on. Where
// DiffusesThirtyTwos(), for rows too short for DiffusedSteps32 to pay.
constexpr int kRows32 = 8;
void DiffusedRows32(const RgbRowTables& t, const Wide16& w, const uint8_t* const* ys, const uint32_t* u,
                    const uint32_t* v, int rows, bool k565, bool linear, uint16_t* const* tos, __m256i* fields);

// The AVX-512 (BW, VL) parts of the rows of halves565 and halves24, shared by the planar and
// the packed rows.
#define DISPLAY_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define DISPLAY_AVX512_LAMBDA __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline))
// With the byte permutes (VBMI), for the chroma terms' byte look-ups.
#define DISPLAY_AVX512_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#define DISPLAY_AVX512_VBMI_LAMBDA \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"), always_inline))
#define DISPLAY_AVX512_VBMI_INLINE DISPLAY_AVX512_VBMI_LAMBDA inline

// Lanes [from, to) of a mask, clipped to its lanes.
inline __mmask64 Lanes64(int from, int to) {
  from = std::clamp(from, 0, 64), to = std::clamp(to, 0, 64);
  if (to <= from) return 0;
  return (to - from == 64 ? ~__mmask64(0) : (__mmask64(1) << (to - from)) - 1) << from;
}
inline __mmask32 Lanes32(int from, int to) {
  return __mmask32(Lanes64(std::clamp(from, 0, 32), std::clamp(to, 0, 32)));
}

// The word permute that rotates a run of 32 words on by `shift`: lane j takes lane
// (j - shift) mod 32.
DISPLAY_AVX512_LAMBDA inline __m512i RotatedWordLanes(int shift) {
  alignas(64) int16_t lanes[32];
  for (int j = 0; j < 32; ++j) lanes[j] = int16_t((j - shift) & 31);
  return _mm512_load_si512(lanes);
}

// Sixteen rows' words a[0..16), columns i..i+15, turned in place: a[c] becomes column c's
// sixteen words. Dword and qword interleaves transpose each 128-bit lane's 4x4 blocks, and
// two rounds of lane shuffles gather each column's four blocks.
DISPLAY_AVX512_VBMI_INLINE void Transpose16x16(__m512i* a) {
  __m512i t[16];
  for (int j = 0; j < 16; j += 2)
    t[j] = _mm512_unpacklo_epi32(a[j], a[j + 1]), t[j + 1] = _mm512_unpackhi_epi32(a[j], a[j + 1]);
  // a[4 m + c]: in lane L, column 4 L + c of rows 4 m..4 m + 3.
  for (int m = 0; m < 16; m += 4) {
    a[m] = _mm512_unpacklo_epi64(t[m], t[m + 2]), a[m + 1] = _mm512_unpackhi_epi64(t[m], t[m + 2]);
    a[m + 2] = _mm512_unpacklo_epi64(t[m + 1], t[m + 3]), a[m + 3] = _mm512_unpackhi_epi64(t[m + 1], t[m + 3]);
  }
  for (int c = 0; c < 4; ++c) {
    const __m512i x0 = _mm512_shuffle_i64x2(a[c], a[4 + c], 0x44), x1 = _mm512_shuffle_i64x2(a[c], a[4 + c], 0xEE);
    const __m512i y0 = _mm512_shuffle_i64x2(a[8 + c], a[12 + c], 0x44),
                  y1 = _mm512_shuffle_i64x2(a[8 + c], a[12 + c], 0xEE);
    t[c] = _mm512_shuffle_i64x2(x0, y0, 0x88), t[4 + c] = _mm512_shuffle_i64x2(x0, y0, 0xDD);
    t[8 + c] = _mm512_shuffle_i64x2(x1, y1, 0x88), t[12 + c] = _mm512_shuffle_i64x2(x1, y1, 0xDD);
  }
  for (int c = 0; c < 16; ++c) a[c] = t[c];
}

// What the clamped high halves are shifted by: the channel's maximum and the bits below its
// index, 32 x 128 - 1 for red and blue, 64 x 64 - 1 for green.
constexpr int kTop565 = 0xFFFF - 4095;

// One of the tables' halves16 (`table`, 256 entries) at thirty-two samples in 16-bit lanes
// (`at6`, `at7`: the lanes whose sample has bit 6, bit 7 set): the entries are eight vectors,
// four two-vector permutes pick from each 64, and bits 6 and 7 choose among them.
DISPLAY_AVX512_LAMBDA inline __m512i LookUpHalf(const uint16_t* table, __m512i index, __mmask32 at6,
                                                __mmask32 at7) {
  auto part = [&](int q) DISPLAY_AVX512_LAMBDA {
    return _mm512_permutex2var_epi16(_mm512_loadu_si512(table + 64 * q), index,
                                     _mm512_loadu_si512(table + 64 * q + 32));
  };
  return _mm512_mask_blend_epi16(at7, _mm512_mask_blend_epi16(at6, part(0), part(1)),
                                 _mm512_mask_blend_epi16(at6, part(2), part(3)));
}

// Green's lift less one: the rooms' sum is one short of the room green's chroma leaves, and
// taking this off it, saturating, gives the room its chroma and lift leave (HalvesFit keeps the
// lift at least 1 and the chroma below 65535, so that sum never wraps). Folded, the lift of
// green's folded terms (RgbRowTables::foldedGreenLift).
inline int GreenRoomLift(const RgbRowTables& t) {
  return t.folded565 ? t.foldedGreenLift : HighLift(t, 1) - 1;
}

// Whether a luma word's low half may carry into its high half in the sums: the low halves of
// i x yStep are all zero where yStep's is (full-range pictures at most contrasts), and then no
// sum carries.
inline bool LumaCarries(const RgbRowTables& t) { return (t.yStep & 0xFFFF) != 0; }

// How the RGB565 rows of halves565 take the luma: its high half alone where no low half
// carries, with red's and blue's carries where they may, or as the key of the folded sums
// (RgbRowTables::folded565).
enum class Luma565 { kWhole, kCarried, kFolded };
inline Luma565 Luma565Of(const RgbRowTables& t) {
  return t.folded565 ? Luma565::kFolded : LumaCarries(t) ? Luma565::kCarried : Luma565::kWhole;
}
// The step whose product's high half the kernels take for the luma: yStep, or for the folded
// sums yStep x 4, whose product's high half is the key.
inline uint32_t LumaStep(const RgbRowTables& t) { return t.folded565 ? t.yStep << (16 - kFoldShift) : t.yStep; }
// What the RGB565 rows' saturating clamps of red and blue take off a lifted sum, and green's
// largest value: for the folded sums at their scale.
inline int ClampTop565(const RgbRowTables& t) { return t.folded565 ? kFoldTop : kTop565; }
inline int GreenMost565(const RgbRowTables& t) { return t.folded565 ? kFoldGreenMost : 4095; }
// How far each clamped value lies from its RGB565 field: red's to the left, green's and
// blue's to the right (7 bits below red's and blue's fields and 6 below green's, folded 9 and
// 8).
struct FieldShifts565 {
  int red, green, blue;
};
constexpr FieldShifts565 FieldShiftsOf(Luma565 form) {
  return form == Luma565::kFolded ? FieldShifts565{2, 3, 9} : FieldShifts565{4, 1, 7};
}
// Whether the 24- and 32-bit rows of halves24 apply: green in the middle byte, red and blue
// taking the others by the order of the chroma terms.
inline bool Fits24(const RgbRowTables& t) { return t.halves24 && t.byteAt[1] == 1; }
// Calls f.template operator()<form>() with the table's Luma565 as a constant.
template <typename F>
inline decltype(auto) WithLuma565(const RgbRowTables& t, F&& f) {
  switch (Luma565Of(t)) {
    case Luma565::kFolded: return f.template operator()<Luma565::kFolded>();
    case Luma565::kCarried: return f.template operator()<Luma565::kCarried>();
    default: return f.template operator()<Luma565::kWhole>();
  }
}

// The sums of the 16-bit rows in 512-bit lanes, thirty-two pairs at a time: the chroma terms
// of pairs p..p+32 (V's high half lifted by red's clamp and the room its low half leaves below
// 2^16, U's likewise for blue, and the room green's chroma and lift leave below 2^16, none
// where they pass it), then each channel's clamped high half, of the even or the odd pixels.
//
// A red (blue) sum carries into its high half where lo(Y) + lo(V) (lo(U)) reaches 2^16, that is
// where lo(Y) exceeds 65535 - lo(V): one compare into a mask and a masked add. Green's clamped
// value hi(Y) + chroma + lift - (65535 - 4095), kept to [0, 4095], is 4095 less the room left
// after hi(Y), both saturating: the rooms of the tables' low halves then give its term by two
// operations, with no low half itself needed. Folded (RgbRowTables::folded565), the red and blue
// terms are the folded ones and no carry is looked for.
struct Sums512 {
  __m512i stepHi, stepLo, top, most, one, vHi, vRoom, uHi, uRoom, greenRoom;
  DISPLAY_AVX512 explicit Sums512(const RgbRowTables& t)
      : stepHi(_mm512_set1_epi16(int16_t(LumaStep(t) >> 16))),
        stepLo(_mm512_set1_epi16(int16_t(LumaStep(t) & 0xFFFF))),
        top(_mm512_set1_epi16(int16_t(ClampTop565(t)))),
        most(_mm512_set1_epi16(int16_t(GreenMost565(t)))),
        one(_mm512_set1_epi16(1)) {}
  // The terms of pairs p..p+32 from the rows h holds (blue-first callers pass each plane's rows
  // in the other's place).
  template <typename Halves>
  DISPLAY_AVX512_LAMBDA void Load(const Halves& h, size_t p) {
    auto at = [&](const uint16_t* a) DISPLAY_AVX512_LAMBDA { return _mm512_loadu_si512(a + p); };
    vHi = at(h.vHi), vRoom = at(h.vRoom), uHi = at(h.uHi), uRoom = at(h.uRoom);
    greenRoom = at(h.greenRoom);
  }
  // The terms from the halves as the tables' halves16 hold them (the high halves lifted, the
  // low ones' rooms); `greenLift` holds GreenRoomLift.
  DISPLAY_AVX512_LAMBDA void Terms(__m512i uHigh, __m512i uLowRoom, __m512i vHigh, __m512i vLowRoom,
                                   __m512i greenLift) {
    uHi = uHigh, uRoom = uLowRoom, vHi = vHigh, vRoom = vLowRoom;
    greenRoom = GreenRoom(uRoom, vRoom, greenLift);
  }
  DISPLAY_AVX512_LAMBDA static __m512i GreenRoom(__m512i uRoom, __m512i vRoom, __m512i greenLift) {
    return _mm512_subs_epu16(_mm512_add_epi16(uRoom, vRoom), greenLift);
  }
  // Channel k's high half less its base, clamped to [0, 4095], for luma in 16-bit lanes.
  // Without kCarries (LumaCarries false) no low half carries, and none is looked for.
  template <bool kCarries = true>
  DISPLAY_AVX512_LAMBDA void Channels(__m512i luma, __m512i* value) const {
    const __m512i hi = Product(luma);
    // One more where the luma's low half passes the room the chroma's leaves.
    auto carried = [&](__m512i room) DISPLAY_AVX512_LAMBDA {
      if constexpr (kCarries) {
        const __m512i lo = _mm512_mullo_epi16(luma, stepLo);
        return _mm512_mask_add_epi16(hi, _mm512_cmpgt_epu16_mask(lo, room), hi, one);
      } else {
        return hi;
      }
    };
    value[0] = Clamped(carried(vRoom), vHi);
    value[1] = Green(hi);
    value[2] = Clamped(carried(uRoom), uHi);
  }
  // The folded form of Channels (RgbRowTables::folded565, whose steps and green's maximum the
  // constructor takes): each channel from the luma's key, red and blue clamped to [0, 16383],
  // green as Channels makes it, at four times its scale.
  DISPLAY_AVX512_LAMBDA void FoldedChannels(__m512i luma, __m512i* value) const {
    const __m512i key = Product(luma);
    value[0] = Clamped(key, vHi);
    value[1] = Green(key);
    value[2] = Clamped(key, uHi);
  }
  // The luma's product with the steps in 16-bit lanes: the high half of luma x LumaStep.
  DISPLAY_AVX512_LAMBDA __m512i Product(__m512i luma) const {
    return _mm512_add_epi16(_mm512_mullo_epi16(luma, stepHi), _mm512_mulhi_epu16(luma, stepLo));
  }
  // A sum lifted by its chroma term, saturating, less `top`: clamped to its channel's span.
  DISPLAY_AVX512_LAMBDA __m512i Clamped(__m512i sum, __m512i lifted) const {
    return _mm512_subs_epu16(_mm512_adds_epu16(sum, lifted), top);
  }
  // Green's value for the luma's high half hi: 4095 less the room left after hi.
  DISPLAY_AVX512_LAMBDA __m512i Green(__m512i hi) const {
    return _mm512_subs_epu16(most, _mm512_subs_epu16(greenRoom, hi));
  }
  // RGB565 pixels: each channel's field is kept and the three are joined by two bitwise
  // selects.
  template <Luma565 kForm>
  DISPLAY_AVX512_LAMBDA __m512i Pixels565(__m512i luma) const {
    __m512i value[3];
    if constexpr (kForm == Luma565::kFolded)
      FoldedChannels(luma, value);
    else
      Channels<kForm == Luma565::kCarried>(luma, value);
    constexpr FieldShifts565 kShifts = FieldShiftsOf(kForm);
    const __m512i r = _mm512_slli_epi16(value[0], kShifts.red);
    const __m512i g = _mm512_srli_epi16(value[1], kShifts.green);
    const __m512i b = _mm512_srli_epi16(value[2], kShifts.blue);
    // Where the third operand's bits are set the first's, elsewhere the second's: the result
    // takes the place of a value no longer needed rather than of a copy of the mask.
    return _mm512_ternarylogic_epi32(
        _mm512_ternarylogic_epi32(r, g, _mm512_set1_epi16(int16_t(0xF800)), 0xE4), b,
        _mm512_set1_epi16(int16_t(0xFFE0)), 0xE4);
  }
};

// Whether the AVX-512 rows look chroma terms up by byte permutes: the processor has them
// (VBMI) and no test refuses them (AllowByteTermLookUps).
bool ByteLookUps();

// The tables' halves16 and termBytes, from their U and V words (where halves565 or halves24
// holds).
DISPLAY_AVX2 void MakeHalves16(const RgbRowTables& t);
// The tables' parts above that this processor's kernels read, for tables kept to be only read.
void MakeKeptParts(const RgbRowTables& t);

// RGB565 rows without diffusion from chroma a pair, where the tables' halves565 allows, of
// at most kRow565 pixels; row r into out + r * pitch.
constexpr int kRow565 = 2048;
// Whether Rows565 takes `rows` rows of n pixels: the rows of fewer than 32 pixels, and single
// rows of fewer than 64, go faster in the general form.
inline bool Takes565(const RgbRowTables& t, int n, int rows) {
  return t.halves565 && n <= kRow565 && (n >= 64 || (n >= 32 && rows > 1));
}
// With `mirrored`, pixel i of row r goes to out + r * pitch - i; with `streamed`, out is a
// picture whose whole lines may be streamed (StoreLine).
DISPLAY_AVX2 void Rows565(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                          const uint8_t* const* vs, int n, int rows, uint16_t* out, ptrdiff_t pitch,
                          bool mirrored = false, bool streamed = false);

// 24-bit rows without diffusion from chroma a pair, where the tables' halves24 allows and the
// processor has AVX-512 (BW, VL): the whole steps of 64 pixels of `rows` rows sharing their
// chroma, row r from ys[r] into outs[r] (pixel i at outs[r] + 3 i, or mirrored at outs[r] - 3 i).
// Returns the pixels done (none where it does not apply).
int Rows24(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* u, const uint8_t* v, int n,
           int rows, uint8_t* const* outs, bool mirrored = false);
// The same into 32-bit pixels (pixel i at outs[r] + 4 i, or mirrored at outs[r] - 4 i).
int Rows32Direct(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* u, const uint8_t* v, int n,
                 int rows, uint8_t* const* outs, bool mirrored);
// Whether Rows24 and Rows32Direct take rows of n pixels (they do nothing otherwise).
bool TakesRows24(const RgbRowTables& t, int n);

// The same as words (each pixel's bytes in the low three of a 32-bit word), `rows` rows of n
// pixels, row r from ys[r], us[r], vs[r] into out + r * n; rows that read the chroma rows of
// the row before take its chroma terms as they are. Returns the pixels done in every row.
int Rows24Words(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                const uint8_t* const* vs, int n, int rows, uint32_t* out);

// The same turned as the 32-bit turn stores them (stepV 3 or -3), straight from the sums
// (with the byte permutes, VBMI): any multiple of 32 rows whose chroma rows go two to a chroma
// row, rows 2 k and 2 k + 1 (counted from the first row stored) at the same us and vs; row r's
// pixel i to p + i x stepU + r x stepV. Returns the pixels done in every row (none where it
// does not apply).
int TurnedRows24(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                 const uint8_t* const* vs, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV);
// The same as 32-bit pixels (stepV 4 or -4), and for RGB565 rows where the tables' halves565
// allows (stepV 2 or -2): these two lay their blocks on whole destination lines.
int TurnedRows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                 const uint8_t* const* vs, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV);
int TurnedRows565(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                  const uint8_t* const* vs, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV);

// The kernels, each in the file of its family.
DISPLAY_AVX2 void Run16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, int hsub, int n, uint32_t* err, uint16_t* out);
DISPLAY_AVX2 void Rows16(const RgbRowTables& t, bool diffuse, const uint8_t* const* ys,
                         const uint8_t* const* us, const uint8_t* const* vs, int hsub, int n,
                         int rows, uint32_t* err, uint16_t* out);
DISPLAY_AVX2 void Runs16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                         const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out,
                         ptrdiff_t pitch);
DISPLAY_AVX2 bool PictureRuns32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                                 const uint8_t* const* vs, int hsub, int n, int rows, int bytes, uint8_t* out,
                                 ptrdiff_t pitch, bool mirrored);
DISPLAY_AVX2 bool MirroredRuns16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                                  const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out,
                                  ptrdiff_t pitch);
DISPLAY_AVX2 void Run32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        int hsub, int n, uint32_t* out);
DISPLAY_AVX2 void Rows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                         const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* out);
DISPLAY_AVX2 void Run24(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        int hsub, int n, uint8_t* out);
DISPLAY_AVX2 void Run24Pair(const RgbRowTables& t, const uint8_t* y0, const uint8_t* y1,
                            const uint8_t* u, const uint8_t* v, int hsub, int n, uint8_t* out0,
                            uint8_t* out1);
DISPLAY_AVX2 void Cols16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, const RowColumns& cols, int n, uint32_t* err,
                         uint16_t* out);
DISPLAY_AVX2 void Cols32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, const RowColumns& cols, int n, uint32_t* out);
DISPLAY_AVX2 void Turn16(const uint16_t* px, int rows, int n, uint8_t* p, ptrdiff_t stepU,
                         ptrdiff_t stepV, bool doubled);
DISPLAY_AVX2 void Turn32(const uint32_t* px, int rows, int n, int bytes, uint8_t* p,
                         ptrdiff_t stepU, ptrdiff_t stepV);
DISPLAY_AVX2 bool TurnRows16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                             const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* px, uint8_t* p,
                             ptrdiff_t stepU, ptrdiff_t stepV);
DISPLAY_AVX2 bool TurnRows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                             const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* words, int bytes,
                             uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV);

}  // namespace display::avx2
