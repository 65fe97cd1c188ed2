// AVX-512 (BW, VL) steps of the diffusing 16-bit rows of pairs: the sixteen-pixel steps'
// arithmetic (FromWords16) over 32 pixels a step; and the pairs' chroma words looked up 64
// samples at a time by byte permutes (VBMI).
#include "display/convert/quad_kernels_avx2.h"

// gcc 12 takes the intrinsics' deliberately undefined fillers (a widened value's upper half,
// unmasked lanes) for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace display::avx2 {
namespace {

// Wide16's lanes, twice as wide.
struct Wide32 {
  __m512i lo[3], hi[3], base[3], max[3], bits[3];
  __m512i lowMask, seven, sevenAt4, sevenAt5, sevenAt10, fields, eights;
  explicit DISPLAY_AVX512 Wide32(const Wide16& w) {
    auto wide = [&](int j) DISPLAY_AVX512_LAMBDA { return _mm512_broadcast_i64x4(w.Lane(j)); };
    for (int k = 0; k < 3; ++k)
      lo[k] = wide(5 * k), hi[k] = wide(5 * k + 1), base[k] = wide(5 * k + 2),
      max[k] = wide(5 * k + 3), bits[k] = wide(5 * k + 4);
    lowMask = wide(15), seven = wide(kLane16Seven), sevenAt4 = wide(kLane16SevenAt4);
    sevenAt5 = wide(kLane16SevenAt5), sevenAt10 = wide(kLane16SevenAt10);
    fields = wide(kLane16Fields), eights = wide(kLane16Eights);
  }
};

// PrefixSumFields16 over 32 lanes: each 128-bit block's own sums, then the totals of the
// blocks before it in two steps (one block back, then two), mod 8 in each field.
DISPLAY_AVX512_LAMBDA inline __m512i PrefixSumFields32(__m512i x, const Wide32& w) {
  x = _mm512_add_epi16(x, _mm512_bslli_epi128(x, 2));
  x = _mm512_and_si512(_mm512_add_epi16(x, _mm512_bslli_epi128(x, 4)), w.fields);
  x = _mm512_and_si512(_mm512_add_epi16(x, _mm512_bslli_epi128(x, 8)), w.fields);
  // Lane j of block b >= 1 reads the last lane of block b - 1, then of block b - 2.
  const __m512i back1 = _mm512_set_epi16(23, 23, 23, 23, 23, 23, 23, 23, 15, 15, 15, 15, 15, 15,
                                         15, 15, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i back2 = _mm512_set_epi16(15, 15, 15, 15, 15, 15, 15, 15, 7, 7, 7, 7, 7, 7, 7, 7,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  x = _mm512_and_si512(_mm512_add_epi16(x, _mm512_maskz_permutexvar_epi16(0xFFFFFF00u, back1, x)),
                       w.fields);
  return _mm512_and_si512(
      _mm512_add_epi16(x, _mm512_maskz_permutexvar_epi16(0xFFFF0000u, back2, x)), w.fields);
}

// Lanes of index outside channel k's clamp span.
DISPLAY_AVX512_LAMBDA inline __mmask32 Outside32(const Wide32& w, int k, __m512i index) {
  return _mm512_cmpgt_epi16_mask(w.lo[k], index) | _mm512_cmpgt_epi16_mask(index, w.hi[k]);
}

// What thirty-two pixels' steps take before the carry: the channels' table sums and the
// prefix sums of their low bits.
struct Sums32 {
  __m512i x[3], own, total;
};

// Thirty-two pixels from the luma table words of the even pixels (yw[0]) and the odd ones
// (yw[1]) and their pairs' chroma words, up to the carry.
DISPLAY_AVX512_LAMBDA inline Sums32 SumsOf32(const Wide32& w, const __m512i* yw, __m512i uw, __m512i vw) {
  const __m512i chroma[3] = {vw, _mm512_slli_epi32(_mm512_add_epi32(uw, vw), 16), uw};
  Sums32 s;
  for (int k = 0; k < 3; ++k)
    s.x[k] = _mm512_mask_blend_epi16(0xAAAAAAAAu,
                                     _mm512_srli_epi32(_mm512_add_epi32(yw[0], chroma[k]), 16),
                                     _mm512_add_epi32(yw[1], chroma[k]));
  const __m512i low = _mm512_or_si512(
      _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(s.x[0], 4), w.seven),
                      _mm512_and_si512(_mm512_slli_epi16(s.x[1], 1), w.sevenAt5)),
      _mm512_and_si512(_mm512_slli_epi16(s.x[2], 6), w.sevenAt10));
  // The carry added after the sums, as in FromWords16.
  const __m512i sums = PrefixSumFields32(low, w);
  s.own = _mm512_sub_epi16(_mm512_add_epi16(sums, w.eights), low);
  s.total = _mm512_permutexvar_epi16(_mm512_set1_epi16(31), sums);
  return s;
}

// The pixels of SumsOf32 with the carry, as FromWords16<true, k565>.
template <bool k565>
DISPLAY_AVX512_LAMBDA inline __m512i Diffused32(const RgbRowTables& t, const Wide16& w16,
                                                const Wide32& w, const Sums32& s, __m512i* carry) {
  const __m512i carried = _mm512_and_si512(_mm512_add_epi16(*carry, s.own), w.lowMask);
  *carry = _mm512_and_si512(_mm512_add_epi16(*carry, s.total), w.lowMask);
  const __m512i up[3] = {_mm512_and_si512(_mm512_slli_epi16(carried, 4), w.sevenAt4),
                         _mm512_and_si512(_mm512_srli_epi16(carried, 1), w.sevenAt4),
                         _mm512_slli_epi16(_mm512_srli_epi16(carried, 10), 4)};
  __m512i index[3];
  for (int k = 0; k < 3; ++k) {
    const __m512i at = _mm512_add_epi16(s.x[k], up[k]);
    index[k] = k565 ? _mm512_srli_epi16(at, unsigned(kIndexShift565[k]))
                    : _mm512_srl_epi16(at, w16.toIndex[k]);
  }
  __mmask32 outside[3];
  for (int k = 0; k < 3; ++k) outside[k] = Outside32(w, k, index[k]);
  const bool inside = !(outside[0] | outside[1] | outside[2]);
  __m512i word = _mm512_setzero_si512();
  // Unrolled: a channel's field shift then stays a constant.
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    __m512i value;
    if (!outside[k]) {
      value = _mm512_min_epi16(
          _mm512_max_epi16(_mm512_sub_epi16(index[k], w.base[k]), _mm512_setzero_si512()), w.max[k]);
    } else {
      alignas(64) uint16_t at[32];
      _mm512_store_si512(at, index[k]);
      for (uint16_t& a : at) a = t.base[a];
      value = _mm512_load_si512(at);
    }
    // RGB565's computed values are their field's bits whole; looked-up bytes may not be.
    if (!k565 || !inside) value = _mm512_and_si512(value, w.bits[k]);
    word = _mm512_or_si512(word, k565 ? _mm512_slli_epi16(value, unsigned(kField565[k]))
                                      : _mm512_sll_epi16(value, w16.field[k]));
  }
  return word;
}

// A group's luma table words of the even and the odd pixels of 32 from y.
template <bool kLinear>
DISPLAY_AVX512_LAMBDA inline void LumaWords32(const RgbRowTables& t, const uint8_t* y, __m512i* yw) {
  const __m512i pairs = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)));
  const __m512i yb[2] = {_mm512_and_si512(pairs, _mm512_set1_epi32(255)), _mm512_srli_epi32(pairs, 8)};
  for (int h = 0; h < 2; ++h)
    yw[h] = kLinear ? _mm512_mullo_epi32(yb[h], _mm512_set1_epi32(int(t.yStep)))
                    : _mm512_i32gather_epi32(yb[h], reinterpret_cast<const int*>(t.yTable), 4);
}

// Steps of kGroups groups of 32 pixels from k while they fit in m, then the smaller steps;
// returns where they stopped. A group's sums are a long chain of dependent steps and only the
// carry passes between groups, so the groups' sums are worked out side by side first: the
// processor then has independent work at hand.
template <bool k565, bool kLinear, int kGroups>
DISPLAY_AVX512_LAMBDA inline int Groups32(const RgbRowTables& t, const Wide16& w16, const Wide32& w,
                                          const uint8_t* y, const uint32_t* u, const uint32_t* v, int k,
                                          int m, uint16_t* to, __m512i* carry) {
  for (; k + 32 * kGroups <= m; k += 32 * kGroups) {
    Sums32 s[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      const int at = k + 32 * g;
      __m512i yw[2];
      LumaWords32<kLinear>(t, y + at, yw);
      s[g] = SumsOf32(w, yw, _mm512_loadu_si512(u + at / 2), _mm512_loadu_si512(v + at / 2));
    }
    for (int g = 0; g < kGroups; ++g)
      _mm512_storeu_si512(to + k + 32 * g, Diffused32<k565>(t, w16, w, s[g], carry));
  }
  if constexpr (kGroups > 1) return Groups32<k565, kLinear, kGroups / 2>(t, w16, w, y, u, v, k, m, to, carry);
  return k;
}

template <bool k565, bool kLinear>
DISPLAY_AVX512 int Steps32(const RgbRowTables& t, const Wide16& w16, const uint8_t* y,
                           const uint32_t* u, const uint32_t* v, int m, uint16_t* to,
                           __m256i* fields) {
  const Wide32 w(w16);
  __m512i carry = _mm512_broadcast_i64x4(*fields);
  const int k = Groups32<k565, kLinear, 8>(t, w16, w, y, u, v, 0, m, to, &carry);
  *fields = _mm512_castsi512_si256(carry);
  return k;
}

// DiffusedRows32's rows: their sums side by side, as Groups32's groups, each row then taking
// its own carry.
template <bool k565, bool kLinear>
DISPLAY_AVX512 void Rows32(const RgbRowTables& t, const Wide16& w16, const uint8_t* const* ys,
                           const uint32_t* u, const uint32_t* v, int rows, uint16_t* const* tos,
                           __m256i* fields) {
  const Wide32 w(w16);
  Sums32 s[kRows32];
#pragma GCC unroll 8
  for (int j = 0; j < kRows32; ++j) {
    if (j >= rows) break;
    __m512i yw[2];
    LumaWords32<kLinear>(t, ys[j], yw);
    s[j] = SumsOf32(w, yw, _mm512_loadu_si512(u + 16 * j), _mm512_loadu_si512(v + 16 * j));
  }
#pragma GCC unroll 8
  for (int j = 0; j < kRows32; ++j) {
    if (j >= rows) break;
    __m512i carry = _mm512_broadcast_i64x4(fields[j]);
    _mm512_storeu_si512(tos[j], Diffused32<k565>(t, w16, w, s[j], &carry));
    fields[j] = _mm512_castsi512_si256(carry);
  }
}

// Byte 16 b + j of sixteen words grouped by plane is byte b of word j.
struct Grouping {
  alignas(64) uint8_t at[64];
};
constexpr Grouping kByPlane = [] {
  Grouping g{};
  for (int p = 0; p < 64; ++p) g.at[p] = uint8_t(4 * (p % 16) + p / 16);
  return g;
}();

// Sample p of a step's sixty-four placed so that interleaving the four looked-up byte planes
// 128 bits at a time gives the words of samples 0-15, 16-31, 32-47, 48-63 in order.
struct WordOrder {
  alignas(64) uint8_t at[64];
};
constexpr WordOrder kWordOrder = [] {
  WordOrder o{};
  for (int p = 0; p < 64; ++p) o.at[p] = uint8_t(16 * ((p >> 2) & 3) + 4 * (p >> 4) + (p & 3));
  return o;
}();

// One table's words of `pairs` samples, its planes' sixteen vectors in registers.
DISPLAY_AVX512_VBMI void LookUpWords(const uint8_t (*plane)[256], const uint8_t* c, int pairs,
                                     uint32_t* out) {
  __m512i table[4][4];
  for (int b = 0; b < 4; ++b)
    for (int q = 0; q < 4; ++q) table[b][q] = _mm512_load_si512(plane[b] + 64 * q);
  const __m512i order = _mm512_load_si512(kWordOrder.at);
  for (int j = 0; j < pairs; j += 64) {
    const int left = pairs - j;
    const __m512i index = _mm512_permutexvar_epi8(order, _mm512_maskz_loadu_epi8(Lanes64(0, left), c + j));
    const __mmask64 top = _mm512_movepi8_mask(index);
    __m512i byte[4];
    for (int b = 0; b < 4; ++b)
      byte[b] = _mm512_mask_blend_epi8(top, _mm512_permutex2var_epi8(table[b][0], index, table[b][1]),
                                       _mm512_permutex2var_epi8(table[b][2], index, table[b][3]));
    const __m512i low01 = _mm512_unpacklo_epi8(byte[0], byte[1]), high01 = _mm512_unpackhi_epi8(byte[0], byte[1]);
    const __m512i low23 = _mm512_unpacklo_epi8(byte[2], byte[3]), high23 = _mm512_unpackhi_epi8(byte[2], byte[3]);
    const __m512i words[4] = {_mm512_unpacklo_epi16(low01, low23), _mm512_unpackhi_epi16(low01, low23),
                              _mm512_unpacklo_epi16(high01, high23), _mm512_unpackhi_epi16(high01, high23)};
    for (int q = 0; q < 4; ++q) _mm512_mask_storeu_epi32(out + j + 16 * q, __mmask16(Lanes32(0, left - 16 * q)), words[q]);
  }
}

// Each sixty-four words: their bytes grouped by plane within each sixteen, then the 128-bit
// blocks turned so that plane b's block i comes from words 16 i..16 i + 15.
DISPLAY_AVX512_VBMI void MakePlanes(const RgbRowTables& t) {
  const __m512i byPlane = _mm512_load_si512(kByPlane.at);
  const uint8_t* const tables[2] = {t.uTable, t.vTable};
  for (int k = 0; k < 2; ++k)
    for (int g = 0; g < 4; ++g) {
      __m512i s[4];
      for (int i = 0; i < 4; ++i)
        s[i] = _mm512_permutexvar_epi8(byPlane, _mm512_loadu_si512(tables[k] + 4 * (64 * g + 16 * i)));
      const __m512i low01 = _mm512_shuffle_i64x2(s[0], s[1], 0x44), high01 = _mm512_shuffle_i64x2(s[0], s[1], 0xEE);
      const __m512i low23 = _mm512_shuffle_i64x2(s[2], s[3], 0x44), high23 = _mm512_shuffle_i64x2(s[2], s[3], 0xEE);
      const __m512i plane[4] = {_mm512_shuffle_i64x2(low01, low23, 0x88), _mm512_shuffle_i64x2(low01, low23, 0xDD),
                                _mm512_shuffle_i64x2(high01, high23, 0x88), _mm512_shuffle_i64x2(high01, high23, 0xDD)};
      for (int b = 0; b < 4; ++b) _mm512_store_si512(t.chromaPlanes[k][b] + 64 * g, plane[b]);
    }
  t.chromaPlanesMade = true;
}

bool HasByteLookUps() {
  static const bool has = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl");
  return has;
}

}  // namespace

void MakeChromaPlanes(const RgbRowTables& t) {
  if (HasByteLookUps()) MakePlanes(t);
}

void LookUpChromaBytes(const RgbRowTables& t, const uint8_t* us, const uint8_t* vs, int pairs, uint32_t* u,
                       uint32_t* v) {
  LookUpWords(t.chromaPlanes[0], us, pairs, u);
  LookUpWords(t.chromaPlanes[1], vs, pairs, v);
}

// Made whether or not the byte look-ups are allowed now: a test may allow them between runs.
void MakeKeptParts(const RgbRowTables& t) {
  if (t.halves565 || t.halves24) MakeHalves16(t);
  MakeChromaPlanes(t);
}

bool DiffusesThirtyTwos() {
  static const bool avx512 =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return avx512 && Avx512RgbRowsAllowed();
}

bool LooksUpChromaBytes(int n) { return n >= 32 && DiffusesThirtyTwos() && ByteLookUps(); }

int DiffusedSteps32(const RgbRowTables& t, const Wide16& w, const uint8_t* y, const uint32_t* u,
                    const uint32_t* v, int m, bool k565, bool linear, uint16_t* to,
                    __m256i* fields) {
  if (k565) return linear ? Steps32<true, true>(t, w, y, u, v, m, to, fields)
                          : Steps32<true, false>(t, w, y, u, v, m, to, fields);
  return linear ? Steps32<false, true>(t, w, y, u, v, m, to, fields)
                : Steps32<false, false>(t, w, y, u, v, m, to, fields);
}

void DiffusedRows32(const RgbRowTables& t, const Wide16& w, const uint8_t* const* ys, const uint32_t* u,
                    const uint32_t* v, int rows, bool k565, bool linear, uint16_t* const* tos, __m256i* fields) {
  if (k565) return linear ? Rows32<true, true>(t, w, ys, u, v, rows, tos, fields)
                          : Rows32<true, false>(t, w, ys, u, v, rows, tos, fields);
  return linear ? Rows32<false, true>(t, w, ys, u, v, rows, tos, fields)
                : Rows32<false, false>(t, w, ys, u, v, rows, tos, fields);
}

}  // namespace display::avx2

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
