// AVX2 and AVX-512 forms of the SBR filterbank kernels, bit for bit equal to the portable ones: 32 x 16
// bit products summed exactly, the rounding and saturation done as the portable form does. The
// modulation folds its matrix's symmetry (half the products) and sums in double precision
// with fused multiply-adds, four outputs to a register: a folded input is below 2^32 in
// magnitude, a product below 2^47 and any partial sum below 2^53, so every value is an integer
// the format holds exactly and the result equals the 64-bit integer sum.
// gcc 12 takes the AVX-512 intrinsics' deliberately undefined fillers for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <memory>
#include <vector>

#include "codecs/aacdec/sbr/qmf.h"
#include "codecs/aacdec/sbr/qmf_kernels.h"
#include "codecs/aacdec/sbr/qmf_tables.h"

#define SBR_AVX2 __attribute__((target("avx2,fma")))
// The AVX-512 set differs in the products and the synthesis window only: eight doubles a
// register, the same exact sums.
#define SBR_AVX512 __attribute__((target("avx2,fma,avx512f,avx512vl")))

namespace aac {
namespace {

int32_t Round32(int64_t sum, int shift) {
  const int64_t v = (sum + (int64_t{1} << (shift - 1))) >> shift;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

SBR_AVX2 int64_t Sum(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

// x (eight 32-bit lanes) times c (eight 16-bit values), added to acc as four 64-bit sums.
SBR_AVX2 inline __m256i MultiplyAdd(__m256i acc, __m256i x, const int16_t* c) {
  const __m256i cv = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
  acc = _mm256_add_epi64(acc, _mm256_mul_epi32(x, cv));
  return _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(cv, 32)));
}

// A modulation matrix as doubles, folded by its symmetry so that each output takes half the
// products. The synthesis matrices mirror their columns (C[k][B-1-j] = (-1)^k C[k][j]): even
// rows multiply x[j] + x[B-1-j], odd rows x[j] - x[B-1-j], over the first half. The analysis
// matrix mirrors its rows (C[B-1-k][j] = (-1)^j C[k][j]): the even and odd columns' sums of
// row k give y[k] as their sum and y[B-1-k] as their difference.
//
// The mirrored-columns matrices' even rows, over the first half of the inputs, are a matrix of
// the same kind at half the size (the cosine's period halves), so they fold again: each level
// takes half its rows' products of the level above, down to 16 rows.
struct FoldedLevel {
  int bands;
  std::vector<double> odd;  // odd rows over the first half of the inputs, groups of four rows
  std::vector<double> even;  // the even rows the same way, where they do not fold further
  std::unique_ptr<FoldedLevel> next;  // the even rows folded again
};

struct WideMatrix {
  const int16_t* source;
  int bands;
  bool mirrored_columns;  // else mirrored rows
  std::vector<double> values;  // per row (or row pair), B/2 values, or its even then odd columns
  std::unique_ptr<FoldedLevel> levels;  // mirrored columns only
};

bool MirroredRows(const SbrQmfModulation& m) {
  const int b = m.bands;
  for (int k = 0; k < b; ++k) {
    for (int j = 0; j < b; ++j) {
      if (m.cosine[(b - 1 - k) * b + j] != ((j & 1) ? -m.cosine[k * b + j] : m.cosine[k * b + j])) return false;
    }
  }
  return true;
}

// A b x b matrix of 16-bit values as doubles, by row.
struct Square {
  int b;
  std::vector<double> v;
  double operator()(int k, int j) const { return v[static_cast<size_t>(k) * b + j]; }
};

// Whether it mirrors its columns as the synthesis matrices do.
bool MirrorsColumns(const Square& a) {
  for (int k = 0; k < a.b; ++k) {
    for (int j = 0; j < a.b; ++j) {
      if (a(k, a.b - 1 - j) != ((k & 1) ? -a(k, j) : a(k, j))) return false;
    }
  }
  return true;
}

// Its rows of `parity` over the first b/2 columns, laid out for the products: blocks of eight
// rows (2 m + parity for m = 8 g .. 8 g + 7), per column the eight side by side.
std::vector<double> HalfBlock(const Square& a, int parity) {
  std::vector<double> v;
  for (int g = 0; g < a.b / 16; ++g) {
    for (int j = 0; j < a.b / 2; ++j) {
      for (int i = 0; i < 8; ++i) v.push_back(a(2 * (8 * g + i) + parity, j));
    }
  }
  return v;
}

// The folds of a mirrored-columns matrix; a level folds its even rows again while they
// mirror exactly in the 16-bit values and hold 16 rows or more.
std::unique_ptr<FoldedLevel> FoldLevels(const Square& a) {
  auto level = std::make_unique<FoldedLevel>();
  level->bands = a.b;
  level->odd = HalfBlock(a, 1);
  const int h = a.b / 2;
  Square even{h, {}};
  for (int m = 0; m < h; ++m) {
    for (int j = 0; j < h; ++j) even.v.push_back(a(2 * m, j));
  }
  if (h >= 16 && MirrorsColumns(even)) {
    level->next = FoldLevels(even);
  } else {
    level->even = HalfBlock(a, 0);
  }
  return level;
}

// Coefficients for eight outputs at a time: for each block of outputs and input, the eight
// rows' coefficients side by side (mirrored columns: see FoldLevels; mirrored rows: the even
// columns of blocks of eight rows from the first half, then their odd columns).
WideMatrix Widen(const SbrQmfModulation& m) {
  const int b = m.bands, half = b / 2;
  const Square square{b, std::vector<double>(m.cosine, m.cosine + b * b)};
  WideMatrix w{m.cosine, b, MirrorsColumns(square), {}, nullptr};
  if (w.mirrored_columns) {
    w.levels = FoldLevels(square);
  } else if (MirroredRows(m)) {
    for (int parity = 0; parity < 2; ++parity) {
      for (int k0 = 0; k0 < half; k0 += 8) {
        for (int j = parity; j < b; j += 2) {
          for (int i = 0; i < 8; ++i) w.values.push_back(m.cosine[(k0 + i) * b + j]);
        }
      }
    }
  } else {
    w.source = nullptr;  // no fold: the plain form serves it
  }
  return w;
}

const WideMatrix* WideFor(const int16_t* cosine) {
  static const WideMatrix analysis = Widen(SbrAnalysisModulation());
  static const WideMatrix synthesis64 = Widen(SbrSynthesisModulation(64));
  static const WideMatrix synthesis32 = Widen(SbrSynthesisModulation(32));
  for (const WideMatrix* w : {&analysis, &synthesis64, &synthesis32}) {
    if (w->source == cosine) return w;
  }
  return nullptr;
}

// Products of a folded matrix and `rows` input rows: out[r][8 g + i] = sum over j < count of
// x[r][j] c[g][j][i], for `outputs` outputs (a multiple of eight) in blocks g of eight. Each
// tile takes a block and R rows, so that a coefficient load serves R rows and a broadcast
// input serves eight outputs. The order of exact integer sums does not change them.
using GemmFn = void (*)(const double* c, int outputs, int count, const double* x, int x_stride, int rows,
                        double* out, int out_stride);

template <int R>
SBR_AVX2 inline void Tile(const double* c, int count, const double* x, int x_stride, double* out, int out_stride) {
  // The row loops unrolled, so that the accumulators stay in registers.
  __m256d a[R][2];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) a[r][0] = a[r][1] = _mm256_setzero_pd();
  for (int j = 0; j < count; ++j) {
    const __m256d c0 = _mm256_loadu_pd(c + 8 * j), c1 = _mm256_loadu_pd(c + 8 * j + 4);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256d b = _mm256_broadcast_sd(x + r * x_stride + j);
      a[r][0] = _mm256_fmadd_pd(b, c0, a[r][0]);
      a[r][1] = _mm256_fmadd_pd(b, c1, a[r][1]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    _mm256_storeu_pd(out + r * out_stride, a[r][0]);
    _mm256_storeu_pd(out + r * out_stride + 4, a[r][1]);
  }
}

SBR_AVX2 void Gemm(const double* c, int outputs, int count, const double* x, int x_stride, int rows, double* out,
                   int out_stride) {
  for (int g = 0; g < outputs; g += 8, c += 8 * count, out += 8) {
    int r = 0;
    for (; r + 6 <= rows; r += 6) Tile<6>(c, count, x + r * x_stride, x_stride, out + r * out_stride, out_stride);
    for (; r + 2 <= rows; r += 2) Tile<2>(c, count, x + r * x_stride, x_stride, out + r * out_stride, out_stride);
    if (r < rows) Tile<1>(c, count, x + r * x_stride, x_stride, out + r * out_stride, out_stride);
  }
}

// The same with eight outputs a register, and up to two blocks a tile.
template <int R, int B>
SBR_AVX512 inline void Tile512(const double* c, int count, const double* x, int x_stride, double* out,
                               int out_stride) {
  __m512d a[R][B];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
    for (int b = 0; b < B; ++b) a[r][b] = _mm512_setzero_pd();
  }
  for (int j = 0; j < count; ++j) {
    __m512d cv[B];
#pragma GCC unroll 2
    for (int b = 0; b < B; ++b) cv[b] = _mm512_loadu_pd(c + 8 * (b * count + j));
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512d v = _mm512_set1_pd(x[r * x_stride + j]);
#pragma GCC unroll 2
      for (int b = 0; b < B; ++b) a[r][b] = _mm512_fmadd_pd(v, cv[b], a[r][b]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 2
    for (int b = 0; b < B; ++b) _mm512_storeu_pd(out + r * out_stride + 8 * b, a[r][b]);
  }
}

template <int B>
SBR_AVX512 inline void Rows512(const double* c, int count, const double* x, int x_stride, int rows, double* out,
                               int out_stride) {
  int r = 0;
  for (; r + 6 <= rows; r += 6) Tile512<6, B>(c, count, x + r * x_stride, x_stride, out + r * out_stride, out_stride);
  for (; r + 2 <= rows; r += 2) Tile512<2, B>(c, count, x + r * x_stride, x_stride, out + r * out_stride, out_stride);
  if (r < rows) Tile512<1, B>(c, count, x + r * x_stride, x_stride, out + r * out_stride, out_stride);
}

SBR_AVX512 void Gemm512(const double* c, int outputs, int count, const double* x, int x_stride, int rows,
                        double* out, int out_stride) {
  int g = 0;
  for (; g + 16 <= outputs; g += 16, c += 16 * count, out += 16) Rows512<2>(c, count, x, x_stride, rows, out, out_stride);
  if (g < outputs) Rows512<1>(c, count, x, x_stride, rows, out, out_stride);
}

// Exact sums y[r][k] = sum over j < b of x[r][j] c[k][j] for a level's b x b matrix: the
// inputs folded about their middle (sums for the even rows, differences for the odd ones),
// the even rows' sums from the next level where there is one. Rows up to 32, b up to 64;
// every fold doubles the inputs' bound and halves their count, so the sums stay below 2^53.
template <GemmFn Products>
SBR_AVX2 void FoldedSums(const FoldedLevel& level, const double* x, int x_stride, int rows, double* y, int y_stride) {
  const int b = level.bands, h = b / 2;  // h at most 16 below the top level
  alignas(32) double folded[2][32][16];
  alignas(32) double sums[2][32][16];
  for (int r = 0; r < rows; ++r) {
    const double* row = x + r * x_stride;
    for (int j = 0; j < h; j += 4) {
      const __m256d a = _mm256_loadu_pd(row + j), c = _mm256_permute4x64_pd(_mm256_loadu_pd(row + b - 4 - j), 0x1B);
      _mm256_store_pd(&folded[0][r][j], _mm256_add_pd(a, c));
      _mm256_store_pd(&folded[1][r][j], _mm256_sub_pd(a, c));
    }
  }
  Products(level.odd.data(), h, h, folded[1][0], 16, rows, sums[1][0], 16);
  if (level.next) {
    FoldedSums<Products>(*level.next, folded[0][0], 16, rows, sums[0][0], 16);
  } else {
    Products(level.even.data(), h, h, folded[0][0], 16, rows, sums[0][0], 16);
  }
  for (int r = 0; r < rows; ++r) {
    double* to = y + r * y_stride;
    for (int m = 0; m < h; m += 2) {
      // Even and odd rows interleaved into output order.
      const __m128d e = _mm_load_pd(&sums[0][r][m]), o = _mm_load_pd(&sums[1][r][m]);
      _mm_storeu_pd(to + 2 * m, _mm_unpacklo_pd(e, o));
      _mm_storeu_pd(to + 2 * m + 2, _mm_unpackhi_pd(e, o));
    }
  }
}

struct Rounding {
  __m256d half, scale;  // 2^(shift - 1) and 2^-shift
};

// The rounded, saturated values, as doubles and as 32-bit integers.
SBR_AVX2 inline __m256d RoundDouble4(__m256d sum, const Rounding& r) {
  const __m256d scaled = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(sum, r.half), r.scale));
  return _mm256_min_pd(_mm256_max_pd(scaled, _mm256_set1_pd(INT32_MIN)), _mm256_set1_pd(INT32_MAX));
}

SBR_AVX2 inline __m128i Round4(__m256d sum, const Rounding& r) { return _mm256_cvtpd_epi32(RoundDouble4(sum, r)); }

// y[4 a], y[4 a - 1], y[4 a - 2], y[4 a - 3] from aligned loads (the row was just stored in
// aligned runs, which loads across two of them could not take straight from the stores).
SBR_AVX2 inline __m256d Reversed(const double* y, int a) {
  return _mm256_permute4x64_pd(_mm256_blend_pd(_mm256_load_pd(y + 4 * a - 4), _mm256_load_pd(y + 4 * a), 1), 0x6C);
}

// A synthesis slot's V entry from its modulation outputs y[0..bands), as SbrExpandSynthesis
// makes it; y must be 32-byte aligned and y[bands..bands + 3] 0.
SBR_AVX2 void ExpandRow(const double* y, int bands, double* v) {
  const int half = bands / 2;
  for (int n = 0; n < half; n += 4) _mm256_storeu_pd(v + n, Reversed(y, (half - n) / 4));
  for (int n = 0; n < bands; n += 4) _mm256_storeu_pd(v + half + n, _mm256_load_pd(y + n));
  // v[3 half + m] = -y[bands - m]: the negation is exact, and only -2^31 needs the bound.
  for (int m = 0; m < half; m += 4) {
    const __m256d negated = _mm256_sub_pd(_mm256_setzero_pd(), Reversed(y, (bands - m) / 4));
    _mm256_storeu_pd(v + 3 * half + m, _mm256_min_pd(negated, _mm256_set1_pd(INT32_MAX)));
  }
  v[3 * half] = 0;
}

SBR_AVX2 inline __m256d Load4(const int32_t* p) {
  return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

SBR_AVX2 void PlainModulate(const int32_t* x, const int16_t* cosine, int bands, int n, int shift, int32_t* y) {
  __m256i even[8];
  for (int j = 0; j < n; j += 8) even[j / 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
  for (int k = 0; k < bands; k += 2) {
    const int16_t* c0 = cosine + k * bands;
    const int16_t* c1 = c0 + bands;
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    for (int j = 0; j < n; j += 8) {
      a0 = MultiplyAdd(a0, even[j / 8], c0 + j);
      a1 = MultiplyAdd(a1, even[j / 8], c1 + j);
    }
    y[k] = Round32(Sum(a0), shift);
    y[k + 1] = Round32(Sum(a1), shift);
  }
}

// The modulation; with `v`, the synthesis' V entries of the rows (at v + r v_stride) in place
// of the outputs y.
template <GemmFn Products>
SBR_AVX2 void ModulateInto(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                           int shift, int32_t* y, int y_stride, double* v, int v_stride) {
  const int n = (inputs + 7) & ~7;
  const WideMatrix* wide = WideFor(cosine);
  if (!wide || wide->bands != bands || (v && !wide->mirrored_columns)) {
    int32_t row[64];
    for (int r = 0; r < rows; ++r) {
      PlainModulate(x + r * x_stride, cosine, bands, n, shift, v ? row : y + r * y_stride);
      if (v) SbrExpandSynthesis(row, bands, v + r * v_stride);
    }
    return;
  }
  const int half = bands / 2;
  const Rounding rounding{_mm256_set1_pd(static_cast<double>(int64_t{1} << (shift - 1))),
                          _mm256_set1_pd(1.0 / static_cast<double>(int64_t{1} << shift))};
  const double* c = wide->values.data();
  // Up to 32 rows at a time: both folds of each row's inputs, and the two parities' sums.
  alignas(32) double folded[2][32][32];
  alignas(32) double sums[2][32][32];
  for (int r0 = 0; r0 < rows; r0 += 32) {
    const int count = rows - r0 < 32 ? rows - r0 : 32;
    const int32_t* xs = x + r0 * x_stride;
    int32_t* ys = y + r0 * y_stride;
    for (int r = 0; r < count; ++r) {
      // The inputs from n on are 0, as the portable form takes them.
      const int32_t* row = xs + r * x_stride;
      if (wide->mirrored_columns) {
        for (int j = 0; j < half; j += 4) {
          const __m256d a = Load4(row + j), b = _mm256_permute4x64_pd(Load4(row + bands - 4 - j), 0x1B);
          _mm256_store_pd(&folded[0][r][j], _mm256_add_pd(a, b));
          _mm256_store_pd(&folded[1][r][j], _mm256_sub_pd(a, b));
        }
      } else {
        for (int j = 0; j < half; j += 4) {
          const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * j));
          const __m256i split = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
          _mm256_store_pd(&folded[0][r][j], _mm256_cvtepi32_pd(_mm256_castsi256_si128(split)));
          _mm256_store_pd(&folded[1][r][j], _mm256_cvtepi32_pd(_mm256_extracti128_si256(split, 1)));
        }
      }
    }
    if (wide->mirrored_columns) {
      // The even outputs' sums in sums[0], the odd ones' in sums[1], interleaved when rounded.
      const FoldedLevel& top = *wide->levels;
      Products(top.odd.data(), half, half, folded[1][0], 32, count, sums[1][0], 32);
      if (top.next) {
        FoldedSums<Products>(*top.next, folded[0][0], 32, count, sums[0][0], 32);
      } else {
        Products(top.even.data(), half, half, folded[0][0], 32, count, sums[0][0], 32);
      }
      if (v) {
        alignas(32) double row[64 + 4] = {};
        for (int r = 0; r < count; ++r) {
          for (int g = 0; g < bands / 8; ++g) {
            const __m256d e = RoundDouble4(_mm256_load_pd(&sums[0][r][4 * g]), rounding);
            const __m256d o = RoundDouble4(_mm256_load_pd(&sums[1][r][4 * g]), rounding);
            // e0 o0 e1 o1 | e2 o2 e3 o3
            const __m256d lo = _mm256_unpacklo_pd(e, o), hi = _mm256_unpackhi_pd(e, o);
            _mm256_store_pd(row + 8 * g, _mm256_permute2f128_pd(lo, hi, 0x20));
            _mm256_store_pd(row + 8 * g + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
          }
          ExpandRow(row, bands, v + (r0 + r) * v_stride);
        }
        continue;
      }
      for (int r = 0; r < count; ++r) {
        for (int g = 0; g < bands / 8; ++g) {
          const __m128i e = Round4(_mm256_load_pd(&sums[0][r][4 * g]), rounding);
          const __m128i o = Round4(_mm256_load_pd(&sums[1][r][4 * g]), rounding);
          int32_t* to = ys + r * y_stride + 8 * g;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi32(e, o));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4), _mm_unpackhi_epi32(e, o));
        }
      }
      continue;
    }
    // Mirrored rows: even and odd columns apart; y[k] is their sum, y[B - 1 - k] their
    // difference.
    for (int parity = 0; parity < 2; ++parity) {
      Products(c + parity * half * half, half, half, folded[parity][0], 32, count, sums[parity][0], 32);
    }
    for (int r = 0; r < count; ++r) {
      int32_t* to = ys + r * y_stride;
      for (int k0 = 0; k0 < half; k0 += 4) {
        const __m256d e = _mm256_load_pd(&sums[0][r][k0]), o = _mm256_load_pd(&sums[1][r][k0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k0), Round4(_mm256_add_pd(e, o), rounding));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + bands - 4 - k0),
                         _mm_shuffle_epi32(Round4(_mm256_sub_pd(e, o), rounding), 0x1B));
      }
    }
  }
}

// The analysis windowing: sixteen outputs at a time, the taps read backwards, pairs of taps
// summed by 16-bit multiply-adds. The five taps of an output sum to at most 32757 in
// magnitude (no window tap is -32768), so 16-bit samples overflow neither a pair's 32-bit sum
// nor the total, and plain additions give the portable form's saturating ones.
//
// Block b (outputs 16 b .. 16 b + 15) loads 16 values from 304 - 16 b - 64 m on for tap m:
// lane t belongs to output 16 b + 15 - t. Taps 0 and 1, 2 and 3, and 4 with zeros are
// interleaved as the 16-bit unpacks do: the low unpack holds lanes 0-3 and 8-11, the high
// one 4-7 and 12-15.
struct AnalysisTaps {
  alignas(32) int16_t pairs[4][3][2][16];  // block, tap pair, low/high unpack
};

AnalysisTaps BuildAnalysisTaps(const int16_t* window) {
  AnalysisTaps t{};
  for (int b = 0; b < 4; ++b) {
    for (int pair = 0; pair < 3; ++pair) {
      for (int half = 0; half < 2; ++half) {
        for (int i = 0; i < 8; ++i) {
          const int lane = 8 * (i / 4) + 4 * half + i % 4;
          for (int side = 0; side < 2; ++side) {
            const int m = 2 * pair + side;
            t.pairs[b][pair][half][2 * i + side] = m < 5 ? window[304 - 16 * b - 64 * m + lane] : 0;
          }
        }
      }
    }
  }
  return t;
}

SBR_AVX2 inline __m256i Load16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

SBR_AVX2 void AnalysisWindowAvx2(const int16_t* x, const int16_t* window, int32_t* u) {
  static const AnalysisTaps taps = BuildAnalysisTaps(window);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int b = 0; b < 4; ++b) {
    const int16_t* at = x + 304 - 16 * b;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int pair = 0; pair < 3; ++pair) {
      const __m256i first = Load16(at - 128 * pair);
      const __m256i second = pair < 2 ? Load16(at - 128 * pair - 64) : _mm256_setzero_si256();
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(first, second),
                                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(taps.pairs[b][pair][0]))));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(first, second),
                                                  _mm256_load_si256(reinterpret_cast<const __m256i*>(taps.pairs[b][pair][1]))));
    }
    // Lanes 0-7 and 8-15 in order, each run reversed into output order.
    const __m256i low_lanes = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i high_lanes = _mm256_permute2x128_si256(lo, hi, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 16 * b),
                        _mm256_srai_epi32(_mm256_permutevar8x32_epi32(high_lanes, reverse), 6));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 16 * b + 8),
                        _mm256_srai_epi32(_mm256_permutevar8x32_epi32(low_lanes, reverse), 6));
  }
}

// The synthesis window's ten taps per output, laid out by tap and output, as doubles.
struct TapTable {
  alignas(64) double taps[10][64];
};

TapTable BuildTaps(const int16_t* window, int bands) {
  TapTable t{};
  const int step = 64 / bands;
  for (int n = 0; n < 5; ++n) {
    for (int k = 0; k < bands; ++k) {
      t.taps[2 * n][k] = window[step * (2 * bands * n + k)];
      t.taps[2 * n + 1][k] = window[step * (2 * bands * n + bands + k)];
    }
  }
  return t;
}

const TapTable& Taps(const int16_t* window, int bands) {
  static const TapTable t64 = BuildTaps(window, 64);
  static const TapTable t32 = BuildTaps(window, 32);
  return bands == 64 ? t64 : t32;
}

// Ten taps for four outputs of each slot, summed in double precision: a product is below
// 2^46 and the sum below 2^50 in magnitude, so the sum is the exact integer one. The taps
// stay in registers while the slots pass, so that only the V values are loaded per slot.
SBR_AVX2 void SynthesisWindowAvx2(const double* v, const int16_t* window, int bands, int slots, int16_t* out) {
  const TapTable& t = Taps(window, bands);
  // Rounded >> 23 (exact in the format), below 2^27 in magnitude, then saturated to 16 bits.
  const __m256d half = _mm256_set1_pd(static_cast<double>(1 << 22)), scale = _mm256_set1_pd(1.0 / (1 << 23));
  const int slot = 2 * bands;
  for (int k = 0; k < bands; k += 4) {
    __m256d taps[10];
#pragma GCC unroll 10
    for (int n = 0; n < 10; ++n) taps[n] = _mm256_load_pd(t.taps[n] + k);
    for (int i = 0; i < slots; ++i) {
      const double* at = v + slot * (slots - 1 - i) + k;
      __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd();
#pragma GCC unroll 5
      for (int n = 0; n < 5; ++n) {
        a = _mm256_fmadd_pd(_mm256_loadu_pd(at + 4 * bands * n), taps[2 * n], a);
        b = _mm256_fmadd_pd(_mm256_loadu_pd(at + 4 * bands * n + 3 * bands), taps[2 * n + 1], b);
      }
      const __m256d r = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(a, b), half), scale));
      const __m128i q = _mm256_cvtpd_epi32(r);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + bands * i + k), _mm_packs_epi32(q, q));
    }
  }
}

// Eight outputs a register.
SBR_AVX512 void SynthesisWindowAvx512(const double* v, const int16_t* window, int bands, int slots, int16_t* out) {
  const TapTable& t = Taps(window, bands);
  const __m512d half = _mm512_set1_pd(static_cast<double>(1 << 22)), scale = _mm512_set1_pd(1.0 / (1 << 23));
  const int slot = 2 * bands;
  for (int k = 0; k < bands; k += 8) {
    __m512d taps[10];
#pragma GCC unroll 10
    for (int n = 0; n < 10; ++n) taps[n] = _mm512_load_pd(t.taps[n] + k);
    for (int i = 0; i < slots; ++i) {
      const double* at = v + slot * (slots - 1 - i) + k;
      __m512d a = _mm512_setzero_pd(), b = _mm512_setzero_pd();
#pragma GCC unroll 5
      for (int n = 0; n < 5; ++n) {
        a = _mm512_fmadd_pd(_mm512_loadu_pd(at + 4 * bands * n), taps[2 * n], a);
        b = _mm512_fmadd_pd(_mm512_loadu_pd(at + 4 * bands * n + 3 * bands), taps[2 * n + 1], b);
      }
      const __m512d r = _mm512_roundscale_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(a, b), half), scale),
                                             _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m256i q = _mm512_cvtpd_epi32(r);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + bands * i + k),
                       _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    }
  }
}

template <GemmFn Products>
SBR_AVX2 void Modulate(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                       int shift, int32_t* y, int y_stride) {
  ModulateInto<Products>(x, x_stride, rows, cosine, bands, inputs, shift, y, y_stride, nullptr, 0);
}

template <GemmFn Products>
SBR_AVX2 void ModulateExpand(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                             int shift, double* v, int v_stride) {
  ModulateInto<Products>(x, x_stride, rows, cosine, bands, inputs, shift, nullptr, 0, v, v_stride);
}

const SbrQmfKernels kAvx2{AnalysisWindowAvx2, Modulate<Gemm>, ModulateExpand<Gemm>, SynthesisWindowAvx2};
const SbrQmfKernels kAvx512{AnalysisWindowAvx2, Modulate<Gemm512>, ModulateExpand<Gemm512>, SynthesisWindowAvx512};

}  // namespace

const SbrQmfKernels* SbrAvx2Kernels() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &kAvx2 : nullptr;
}

const SbrQmfKernels* SbrAvx512Kernels() {
  return SbrAvx2Kernels() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") ? &kAvx512
                                                                                                      : nullptr;
}

}  // namespace aac
