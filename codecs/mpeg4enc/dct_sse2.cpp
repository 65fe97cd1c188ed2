// SSE2 twins of the transforms. The saturating 16-bit adds, the high-half multiplies and the
// 16 x 16 -> 32-bit pair products of the SIMD unit are exactly the scalar arithmetic, so the
// results match bit for bit. The row passes run after a transpose, one row per lane.
#include <emmintrin.h>

#include "codecs/mpeg4enc/internal/kernels.h"
#include "platform/simd_transpose.h"

namespace m4venc::sse2 {
namespace {

inline __m128i K(int16_t v) { return _mm_set1_epi16(v); }
inline __m128i Add(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i Mulhi(__m128i a, __m128i k) { return _mm_mulhi_epi16(a, k); }

// Pair weights for the row passes, lanes = rows: for a frequency or output f and an input
// pair (k0, k1), the vector (W[u][.][k0], W[u][.][k1]) for u = 0..3 (lo) and 4..7 (hi).
struct PairWeights {
  __m128i fwd[8][2][2];  // [v][pair 01/23][half]
  __m128i inv[4][4][2];  // [n][pair 02/46/13/57][half]
  __m128i fwdRound[8];   // [v], lanes u
  __m128i invRound[2];   // [half], 32-bit lanes u
  PairWeights() {
    const int16_t (*w)[8][4] = RowWeightTable();
    for (int v = 0; v < 8; ++v)
      for (int p = 0; p < 2; ++p)
        for (int half = 0; half < 2; ++half) {
          alignas(16) int16_t t[8];
          for (int i = 0; i < 4; ++i) {
            t[2 * i] = w[4 * half + i][v][2 * p];
            t[2 * i + 1] = w[4 * half + i][v][2 * p + 1];
          }
          fwd[v][p][half] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
        }
    static constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
    for (int n = 0; n < 4; ++n)
      for (int p = 0; p < 4; ++p)
        for (int half = 0; half < 2; ++half) {
          alignas(16) int16_t t[8];
          for (int i = 0; i < 4; ++i) {
            t[2 * i] = w[4 * half + i][kPairs[p][0]][n];
            t[2 * i + 1] = w[4 * half + i][kPairs[p][1]][n];
          }
          inv[n][p][half] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
        }
    for (int v = 0; v < 8; ++v) {
      alignas(16) int16_t t[8];
      for (int u = 0; u < 8; ++u)
        t[u] = static_cast<int16_t>(((u == 0 || u == 4) && (v == 0 || v == 4)) ? 6 : (u == 1 && (v == 0 || v == 4)) ? 10 : 8);
      fwdRound[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(t));
    }
    invRound[0] = _mm_setr_epi32(65536, 3597, 2260, 1203);
    invRound[1] = _mm_setr_epi32(0, 120, 512, 512);
  }
};
const PairWeights& Pairs() {
  static const PairWeights pairs;
  return pairs;
}

void ForwardColumns(__m128i x[8]) {
  const __m128i s07 = Add(x[0], x[7]), d07 = Sub(x[0], x[7]);
  const __m128i s16 = Add(x[1], x[6]), d16 = Sub(x[1], x[6]);
  const __m128i s25 = Add(x[2], x[5]), d25 = Sub(x[2], x[5]);
  const __m128i s34 = Add(x[3], x[4]), d34 = Sub(x[3], x[4]);
  const __m128i one = K(1);
  const __m128i a = _mm_slli_epi16(Sub(s07, s34), 3), b = _mm_slli_epi16(Sub(s16, s25), 3);
  const __m128i e0 = _mm_slli_epi16(Add(s07, s34), 3), e1 = _mm_slli_epi16(Add(s16, s25), 3);
  x[0] = Add(e0, e1);
  x[4] = Sub(e0, e1);
  x[2] = _mm_or_si128(Add(Mulhi(b, K(27146)), a), one);
  x[6] = _mm_or_si128(Sub(Mulhi(a, K(27146)), b), one);
  const __m128i e = _mm_or_si128(Mulhi(_mm_slli_epi16(Add(d16, d25), 4), K(23170)), one);
  const __m128i g = Mulhi(_mm_slli_epi16(Sub(d16, d25), 4), K(23170));
  const __m128i d34s = _mm_slli_epi16(d34, 3), d07s = _mm_slli_epi16(d07, 3);
  const __m128i p = Sub(d34s, g), q = Sub(d07s, e), r = Add(d34s, g), s = Add(d07s, e);
  x[3] = Sub(q, Add(p, Mulhi(p, K(-21746))));
  x[5] = Add(p, Add(q, Mulhi(q, K(-21746))));
  x[1] = Add(s, Mulhi(r, K(13036)));
  x[7] = Sub(Mulhi(s, K(13036)), r);
}

// t[k] holds input k of every row (lanes = rows); returns outputs v in t, lanes = rows.
void ForwardRows(__m128i t[8]) {
  const PairWeights& pw = Pairs();
  __m128i eo[8];
  for (int k = 0; k < 4; ++k) {
    eo[k] = Add(t[k], t[7 - k]);
    eo[4 + k] = Sub(t[k], t[7 - k]);
  }
  __m128i pairs[2][2][2];  // [even/odd][pair][half]
  for (int eoIdx = 0; eoIdx < 2; ++eoIdx)
    for (int p = 0; p < 2; ++p) {
      const __m128i a = eo[4 * eoIdx + 2 * p], b = eo[4 * eoIdx + 2 * p + 1];
      pairs[eoIdx][p][0] = _mm_unpacklo_epi16(a, b);
      pairs[eoIdx][p][1] = _mm_unpackhi_epi16(a, b);
    }
  for (int v = 0; v < 8; ++v) {
    const int odd = v & 1;
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(pairs[odd][0][h], pw.fwd[v][0][h]),
                                        _mm_madd_epi16(pairs[odd][1][h], pw.fwd[v][1][h]));
      half[h] = _mm_srai_epi32(sum, 16);
    }
    const __m128i tv = _mm_packs_epi32(half[0], half[1]);
    t[v] = _mm_srai_epi16(Add(tv, pw.fwdRound[v]), 4);
  }
}

inline void Load(__m128i r[8], const int16_t* b) {
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * i));
}
inline void Store(int16_t* b, const __m128i r[8]) {
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * i), r[i]);
}

void InverseRows(__m128i t[8]) {
  const PairWeights& pw = Pairs();
  // t[k]: coefficient k of every row (lanes = rows).
  __m128i pairs[4][2];  // (0,2) (4,6) (1,3) (5,7), halves
  static constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
  for (int p = 0; p < 4; ++p) {
    pairs[p][0] = _mm_unpacklo_epi16(t[kPairs[p][0]], t[kPairs[p][1]]);
    pairs[p][1] = _mm_unpackhi_epi16(t[kPairs[p][0]], t[kPairs[p][1]]);
  }
  for (int n = 0; n < 4; ++n) {
    __m128i lo[2], hi[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i a = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs[0][h], pw.inv[n][0][h]),
                                                    _mm_madd_epi16(pairs[1][h], pw.inv[n][1][h])),
                                      pw.invRound[h]);
      const __m128i b = _mm_add_epi32(_mm_madd_epi16(pairs[2][h], pw.inv[n][2][h]),
                                      _mm_madd_epi16(pairs[3][h], pw.inv[n][3][h]));
      lo[h] = _mm_srai_epi32(_mm_add_epi32(a, b), 11);
      hi[h] = _mm_srai_epi32(_mm_sub_epi32(a, b), 11);
    }
    t[n] = _mm_packs_epi32(lo[0], lo[1]);
    t[7 - n] = _mm_packs_epi32(hi[0], hi[1]);
  }
}

template <bool AddPrediction>
void InverseColumnsAndStore(__m128i x[8], uint8_t* pic, int stride) {
  const __m128i u17 = Add(x[1], Mulhi(x[7], K(13036))), w17 = Sub(Mulhi(x[1], K(13036)), x[7]);
  const __m128i u35 = Add(x[3], Add(x[5], Mulhi(x[5], K(-21746))));
  const __m128i w35 = Sub(Add(x[3], Mulhi(x[3], K(-21746))), x[5]);
  const __m128i u26 = Add(x[2], Mulhi(x[6], K(27146))), w26 = Sub(Mulhi(x[2], K(27146)), x[6]);
  const __m128i u04 = Add(x[0], x[4]), w04 = Sub(x[0], x[4]);
  const __m128i b0 = Add(u17, u35), b3 = Sub(w17, w35);
  const __m128i u12 = Sub(u17, u35), w12 = Add(w17, w35);
  const __m128i m1 = Mulhi(Add(u12, w12), K(23170)), m2 = Mulhi(Sub(u12, w12), K(23170));
  const __m128i b1 = Add(m1, m1), b2 = Add(m2, m2);
  const __m128i a0 = Add(u04, u26), a3 = Sub(u04, u26);
  const __m128i a1 = Add(w04, w26), a2 = Sub(w04, w26);
  const __m128i out[8] = {_mm_srai_epi16(Add(a0, b0), 6), _mm_srai_epi16(Add(a1, b1), 6),
                          _mm_srai_epi16(Add(a2, b2), 6), _mm_srai_epi16(Add(a3, b3), 6),
                          _mm_srai_epi16(Sub(a3, b3), 6), _mm_srai_epi16(Sub(a2, b2), 6),
                          _mm_srai_epi16(Sub(a1, b1), 6), _mm_srai_epi16(Sub(a0, b0), 6)};
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    __m128i v = out[r];
    __m128i* row = reinterpret_cast<__m128i*>(pic + r * stride);
    if constexpr (AddPrediction) v = Add(v, _mm_unpacklo_epi8(_mm_loadl_epi64(row), zero));
    _mm_storel_epi64(row, _mm_packus_epi16(v, v));
  }
}

template <bool AddPrediction, bool Sparse>
void Inverse(int16_t* coef, uint8_t* pic, int stride) {
  __m128i r[8];
  Load(r, coef);
  if constexpr (Sparse) {
    const __m128i keep = _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) r[i] = _mm_and_si128(r[i], keep);
  }
  TransposeEpi16x8(r);
  InverseRows(r);
  TransposeEpi16x8(r);
  Store(coef, r);  // the scalar twin leaves the row pass behind too
  InverseColumnsAndStore<AddPrediction>(r, pic, stride);
}

}  // namespace

void ForwardDct8x8(int16_t* block) {
  __m128i r[8];
  Load(r, block);
  ForwardColumns(r);
  TransposeEpi16x8(r);
  ForwardRows(r);
  TransposeEpi16x8(r);
  Store(block, r);
}

// The full transform costs no more here, and its corner is what the reduced entry promises.
void ForwardDct8x8Low(int16_t* block) { ForwardDct8x8(block); }

void InverseDct8x8(int16_t* coef, uint8_t* pic, int stride) { Inverse<true, false>(coef, pic, stride); }
void InverseDct8x8Sparse(int16_t* coef, uint8_t* pic, int stride) { Inverse<true, true>(coef, pic, stride); }
void InverseDct8x8Intra(int16_t* coef, uint8_t* pic, int stride) { Inverse<false, false>(coef, pic, stride); }

}  // namespace m4venc::sse2
