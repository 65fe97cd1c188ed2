// AVX2 turned stores (with AVX-512 where the processor has it), and the AVX2 kernel set.
// gcc 12 takes the widening intrinsics' deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "display/convert/quad_kernels_avx2.h"

#include "platform/simd_transpose.h"

namespace display::avx2 {

namespace {

#define DISPLAY_TURN512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define DISPLAY_TURN512_LAMBDA __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline))

// Turned rows, eight routine rows at a time: blocks of eight pixels of each row transposed,
// so that each destination row takes eight pixels (sixteen doubled) in one or two stores.
DISPLAY_AVX2_INLINE __m128i Row16(const uint16_t* px) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
}

// Whether the processor has the AVX-512 byte permutes (VBMI, with BW and VL) and they are allowed.
bool BytePermutes() {
  static const bool vbmi = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512vbmi");
  return vbmi && Avx512RgbRowsAllowed();
}

// The byte permutes' orders of Turn24x16: round r takes column slots of 4 << r bytes and
// makes slots of twice that, the first source's 3 << r bytes then the second's; the second
// order of a round takes the slots after those the first takes.
struct Turn24Order {
  alignas(64) uint8_t at[3][2][64];
  constexpr Turn24Order() : at() {
    for (int r = 0; r < 3; ++r)
      for (int h = 0; h < 2; ++h) {
        const int in = 4 << r, out = 2 * in, part = 3 << r, from = h * (8 >> r);
        for (int j = 0; j < 64; ++j) {
          const int slot = j / out, b = j % out;
          at[r][h][j] = b < 2 * part ? uint8_t((b < part ? 0 : 64) + (from + slot) * in + b % part) : 0;
        }
      }
  }
};
constexpr Turn24Order kTurn24Order{};

// Columns 0..m (m a multiple of 16) of eight rows of 3-byte pixels (as words) turned, sixteen
// a step; stepV is 3, or -3 (reversed). The byte permutes gather each destination
// row's 24 bytes in three rounds, each joining two sets of rows: pairs of rows with 8 bytes a
// column, fours with 16, the eight with 32; one masked store a destination row.
DISPLAY_AVX512_VBMI void Turn24x16(const uint32_t* px, int n, int m, uint8_t* p, ptrdiff_t stepU, bool reversed) {
  __m512i pairs[2], fours[2], eights[2];
  for (int h = 0; h < 2; ++h)
    pairs[h] = _mm512_load_si512(kTurn24Order.at[0][h]), fours[h] = _mm512_load_si512(kTurn24Order.at[1][h]),
    eights[h] = _mm512_load_si512(kTurn24Order.at[2][h]);
  const ptrdiff_t first = reversed ? -21 : 0;
  for (int i = 0; i < m; i += 16) {
    __m512i a[8];
    for (int j = 0; j < 8; ++j) a[j] = _mm512_loadu_si512(px + ptrdiff_t(reversed ? 7 - j : j) * n + i);
    __m512i two[4][2], four[2][4];
    for (int j = 0; j < 4; ++j)
      for (int h = 0; h < 2; ++h) two[j][h] = _mm512_permutex2var_epi8(a[2 * j], pairs[h], a[2 * j + 1]);
    for (int j = 0; j < 2; ++j)
      for (int g = 0; g < 4; ++g)
        four[j][g] = _mm512_permutex2var_epi8(two[2 * j][g / 2], fours[g & 1], two[2 * j + 1][g / 2]);
    for (int g = 0; g < 8; ++g) {
      const __m512i eight = _mm512_permutex2var_epi8(four[0][g / 2], eights[g & 1], four[1][g / 2]);
      uint8_t* q = p + ptrdiff_t(i + 2 * g) * stepU + first;
      // (The zero-masked extracts: the plain ones draw a false warning from some compilers.)
      _mm256_mask_storeu_epi8(q, 0xFFFFFF, _mm512_maskz_extracti64x4_epi64(0xF, eight, 0));
      _mm256_mask_storeu_epi8(q + stepU, 0xFFFFFF, _mm512_maskz_extracti64x4_epi64(0xF, eight, 1));
    }
  }
}

// Where Turn24x32's byte permutes find a destination run's 96 bytes in two registers of 16
// words (rows 0-15, then 16-31): the first 64 bytes from both, the last 32 from the second.
struct Turn24RunOrder {
  alignas(64) uint8_t first[64], last[64];
  constexpr Turn24RunOrder() : first(), last() {
    for (int k = 0; k < 96; ++k) {
      const int row = k / 3, at = 4 * row + k % 3;  // bytes of the two registers, in a row
      if (k < 64)
        first[k] = uint8_t(at);
      else
        last[k - 64] = uint8_t(at - 64);
    }
  }
};
constexpr Turn24RunOrder kTurn24RunOrder{};

// Columns 0..m (m a multiple of 16) of 32 rows of 3-byte pixels (as words) turned, sixteen
// a step, each destination run's 96 bytes in two whole stores (a 64-byte and a 32-byte one):
// whole runs write whole lines where an 8-row run's 24 bytes each take a masked store.
// Rows stored backwards go in reverse order, so that each run comes out in address order.
DISPLAY_AVX512_VBMI void Turn24x32(const uint32_t* px, int n, int m, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  const __m512i first = _mm512_load_si512(kTurn24RunOrder.first), last = _mm512_load_si512(kTurn24RunOrder.last);
  const bool reversed = stepV < 0;
  uint8_t* const base = p + (reversed ? 31 * stepV : 0);
  for (int i = 0; i < m; i += 16) {
    __m512i lo[16], hi[16];
    for (int j = 0; j < 16; ++j) {
      lo[j] = _mm512_loadu_si512(px + ptrdiff_t(reversed ? 31 - j : j) * n + i);
      hi[j] = _mm512_loadu_si512(px + ptrdiff_t(reversed ? 15 - j : 16 + j) * n + i);
    }
    Transpose16x16(lo);
    Transpose16x16(hi);
    for (int c = 0; c < 16; ++c) {
      uint8_t* q = base + ptrdiff_t(i + c) * stepU;
      _mm512_storeu_si512(q, _mm512_permutex2var_epi8(lo[c], first, hi[c]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 64),
                          _mm512_castsi512_si256(_mm512_permutexvar_epi8(last, hi[c])));
    }
  }
}

// 16 or 32 turned rows (not doubled) whose pixels go to neighbouring destination words, eight
// pixels a step: register k holds pixels of rows k, 8 + k (and 16 + k, 24 + k) in its
// 128-bit lanes, so that after the interleaves register j is the whole destination run of
// pixel j. Rows stored backwards go in reverse order, so that each run comes out in address
// order. A ragged end takes one more step flush with the last pixel, storing some runs again.
DISPLAY_AVX2 void TurnRuns16(const uint16_t* px, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  const uint16_t* in[16];
  for (int j = 0; j < 16; ++j) in[j] = px + ptrdiff_t(stepV < 0 ? 15 - j : j) * n;
  uint8_t* const base = p + (stepV < 0 ? 15 * stepV : 0);
  auto step = [&](int i) DISPLAY_AVX2_LAMBDA {
    __m256i x[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm256_setr_m128i(Row16(in[k] + i), Row16(in[8 + k] + i));
    for (int bit = 4; bit > 0; bit >>= 1) {
      for (int k = 0; k < 8; ++k) {
        if (k & bit) continue;
        const __m256i a = x[k], b = x[k | bit];
        x[k] = _mm256_unpacklo_epi16(a, b);
        x[k | bit] = _mm256_unpackhi_epi16(a, b);
      }
    }
    for (int j = 0; j < 8; ++j)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + ptrdiff_t(i + j) * stepU), x[j]);
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) step(i);
  if (i < n) step(n - 8);
}

DISPLAY_TURN512 void TurnRuns32(const uint16_t* px, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  const uint16_t* in[32];
  for (int j = 0; j < 32; ++j) in[j] = px + ptrdiff_t(stepV < 0 ? 31 - j : j) * n;
  uint8_t* const base = p + (stepV < 0 ? 31 * stepV : 0);
  auto step = [&](int i) DISPLAY_TURN512_LAMBDA {
    __m512i x[8];
    for (int k = 0; k < 8; ++k) {
      __m512i v = _mm512_broadcast_i32x4(Row16(in[k] + i));
      v = _mm512_mask_broadcast_i32x4(v, 0x00F0, Row16(in[8 + k] + i));
      v = _mm512_mask_broadcast_i32x4(v, 0x0F00, Row16(in[16 + k] + i));
      x[k] = _mm512_mask_broadcast_i32x4(v, 0xF000, Row16(in[24 + k] + i));
    }
    for (int bit = 4; bit > 0; bit >>= 1) {
      for (int k = 0; k < 8; ++k) {
        if (k & bit) continue;
        const __m512i a = x[k], b = x[k | bit];
        x[k] = _mm512_unpacklo_epi16(a, b);
        x[k | bit] = _mm512_unpackhi_epi16(a, b);
      }
    }
    for (int j = 0; j < 8; ++j) _mm512_storeu_si512(base + ptrdiff_t(i + j) * stepU, x[j]);
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) step(i);
  if (i < n) step(n - 8);
}

// Whether the processor has AVX-512 (BW, VL) for the 32-row form, and it is allowed.
bool WideTurns() {
  static const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return avx512 && Avx512RgbRowsAllowed();
}

// Rows stored mirrored along the destination: pixel i of row j at p + j stepV - i size, for
// 16-bit pixels and 32- or 24-bit ones from words. Each row goes a vector of pixels a step,
// reversed by one permute and stored where the last of them mirrors to; a ragged end takes
// one more step flush with the row's first pixel, storing some pixels again. The rows are at
// least a step long.

// The orders that reverse a vector: of 32 16-bit pixels, of 16 words, and of the low three
// bytes of 16 words (48 bytes).
struct MirrorOrders {
  alignas(64) int16_t words16[32];
  alignas(64) int32_t words32[16];
  alignas(64) uint8_t bytes24[64];
};
constexpr MirrorOrders kMirrorOrders = [] {
  MirrorOrders o{};
  for (int j = 0; j < 32; ++j) o.words16[j] = int16_t(31 - j);
  for (int j = 0; j < 16; ++j) o.words32[j] = 15 - j;
  for (int j = 0; j < 48; ++j) o.bytes24[j] = uint8_t(4 * (15 - j / 3) + j % 3);
  return o;
}();

// With AVX-512 and its byte permutes: 32 16-bit pixels or 16 words a step.
DISPLAY_AVX512_VBMI void MirrorRows512(const void* px, int rows, int n, int size, uint8_t* p, ptrdiff_t stepV) {
  const int lanes = size == 2 ? 32 : 16;
  const __m512i backwards = _mm512_load_si512(size == 2 ? static_cast<const void*>(kMirrorOrders.words16)
                                              : size == 4 ? static_cast<const void*>(kMirrorOrders.words32)
                                                          : static_cast<const void*>(kMirrorOrders.bytes24));
  const ptrdiff_t rowBytes = ptrdiff_t(n) * (size == 2 ? 2 : 4);
  for (int j = 0; j < rows; ++j) {
    const uint8_t* const in = static_cast<const uint8_t*>(px) + j * rowBytes;
    uint8_t* const left = p + j * stepV - ptrdiff_t(n - 1) * size;
    auto step = [&](int i) DISPLAY_AVX512_VBMI_LAMBDA {
      const __m512i x = _mm512_loadu_si512(in + ptrdiff_t(i) * (size == 2 ? 2 : 4));
      uint8_t* const to = left + ptrdiff_t(n - lanes - i) * size;
      if (size == 2)
        _mm512_storeu_si512(to, _mm512_permutexvar_epi16(backwards, x));
      else if (size == 4)
        _mm512_storeu_si512(to, _mm512_permutexvar_epi32(backwards, x));
      else
        _mm512_mask_storeu_epi8(to, 0xFFFFFFFFFFFFull, _mm512_permutexvar_epi8(backwards, x));
    };
    int i = 0;
    for (; i + lanes <= n; i += lanes) step(i);
    if (i < n) step(n - lanes);
  }
}

// With AVX2: 16 16-bit pixels or 8 words a step.
DISPLAY_AVX2 void MirrorRows256(const void* px, int rows, int n, int size, uint8_t* p, ptrdiff_t stepV) {
  const int lanes = size == 2 ? 16 : 8;
  // 16-bit: each 128-bit half's words backwards, the halves then swapped.
  const __m256i words16 = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13,
                                           10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1),
                words32 = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const ptrdiff_t rowBytes = ptrdiff_t(n) * size;
  for (int j = 0; j < rows; ++j) {
    const uint8_t* const in = static_cast<const uint8_t*>(px) + j * rowBytes;
    uint8_t* const left = p + j * stepV - ptrdiff_t(n - 1) * size;
    auto step = [&](int i) DISPLAY_AVX2_LAMBDA {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + ptrdiff_t(i) * size));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + ptrdiff_t(n - lanes - i) * size),
                          size == 2 ? _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, words16), 0x4E)
                                    : _mm256_permutevar8x32_epi32(x, words32));
    };
    int i = 0;
    for (; i + lanes <= n; i += lanes) step(i);
    if (i < n) step(n - lanes);
  }
}

// Sixteen rows of 4-byte pixels to neighbouring destination words (stepV 4 or -4), sixteen
// columns a step (the whole steps of n): each block of 16 by 16 words is transposed by
// interleaves of words and of pairs of words and then of 128-bit quarters, so that each
// destination run of sixteen pixels is one 64-byte store.
DISPLAY_AVX512 void Turn32x16(const uint32_t* px, int n, uint8_t* p, ptrdiff_t stepU, bool reversed) {
  const __m512i backwards = _mm512_load_si512(kMirrorOrders.words32);
  const ptrdiff_t first = reversed ? -60 : 0;
  for (int i = 0; i + 16 <= n; i += 16) {
    __m512i a[16], t[16], u[16];
    for (int j = 0; j < 16; ++j) a[j] = _mm512_loadu_si512(px + ptrdiff_t(j) * n + i);
    // t[2 r + h]: half h of each quarter's words of rows 2 r and 2 r + 1, interleaved; then
    // quarter q of u[4 k + m]: column 4 q + m of rows 4 k .. 4 k + 3.
    for (int j = 0; j < 16; ++j) {
      const __m512i x = a[j & ~1], y = a[j | 1];
      t[j] = j & 1 ? _mm512_unpackhi_epi32(x, y) : _mm512_unpacklo_epi32(x, y);
    }
    for (int j = 0; j < 16; ++j) {
      const __m512i x = t[(j & ~3) + (j >> 1 & 1)], y = t[(j & ~3) + 2 + (j >> 1 & 1)];
      u[j] = j & 1 ? _mm512_unpackhi_epi64(x, y) : _mm512_unpacklo_epi64(x, y);
    }
    for (int m = 0; m < 4; ++m) {
      const __m512i even0 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x88), odd0 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xDD);
      const __m512i even1 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x88),
                    odd1 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xDD);
      const __m512i col[4] = {_mm512_shuffle_i32x4(even0, even1, 0x88), _mm512_shuffle_i32x4(odd0, odd1, 0x88),
                              _mm512_shuffle_i32x4(even0, even1, 0xDD), _mm512_shuffle_i32x4(odd0, odd1, 0xDD)};
      for (int q = 0; q < 4; ++q) {
        const __m512i run = reversed ? _mm512_permutexvar_epi32(backwards, col[q]) : col[q];
        _mm512_storeu_si512(p + ptrdiff_t(i + 4 * q + m) * stepU + first, run);
      }
    }
  }
}

// Whether the mirrored rows apply: stepU one pixel left, rows that do not overlap and are as
// long as a step.
bool Mirrored(int rows, int n, int size, ptrdiff_t stepU, ptrdiff_t stepV, int lanes) {
  return stepU == -size && n >= lanes && (rows == 1 || stepV >= ptrdiff_t(n) * size || stepV <= -ptrdiff_t(n) * size);
}

// Eight rows, doubled or not, to neighbouring destination words.
DISPLAY_AVX2 void TurnEight16(const uint16_t* px, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV,
                              bool doubled) {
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
      const __m256i twice =
          _mm256_setr_m128i(_mm_unpacklo_epi16(col, col), _mm_unpackhi_epi16(col, col));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), twice);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + stepU), twice);
    }
  }
  if (i < n) {
    // The last columns of each row, as rows of their own.
    uint16_t rest[8 * 8];
    for (int j = 0; j < 8; ++j)
      std::memcpy(rest + (n - i) * j, px + ptrdiff_t(j) * n + i, size_t(n - i) * 2);
    PortableRgbRowKernels().turn16(rest, 8, n - i, p + ptrdiff_t(i) * s * stepU, stepU, stepV,
                                   doubled);
  }
}

}  // namespace

DISPLAY_AVX2 void Turn16(const uint16_t* px, int rows, int n, uint8_t* p, ptrdiff_t stepU,
                         ptrdiff_t stepV, bool doubled) {
  if (!doubled && Mirrored(rows, n, 2, stepU, stepV, 16))
    return BytePermutes() && n >= 32 ? MirrorRows512(px, rows, n, 2, p, stepV) : MirrorRows256(px, rows, n, 2, p, stepV);
  const bool neighbours = stepV == 2 || stepV == -2, runs = neighbours && !doubled && n >= 8;
  if (runs && rows == 32 && WideTurns()) return TurnRuns32(px, n, p, stepU, stepV);
  const int s = doubled ? 2 : 1;
  int h = 0;
  for (; runs && h + 16 <= rows; h += 16) TurnRuns16(px + ptrdiff_t(h) * n, n, p + h * stepV, stepU, stepV);
  for (; neighbours && h + 8 <= rows; h += 8)
    TurnEight16(px + ptrdiff_t(h) * n, n, p + h * s * stepV, stepU, stepV, doubled);
  if (h < rows)
    PortableRgbRowKernels().turn16(px + ptrdiff_t(h) * n, rows - h, n, p + h * s * stepV, stepU, stepV, doubled);
}

DISPLAY_AVX2 void Turn32(const uint32_t* px, int rows, int n, int bytes, uint8_t* p,
                         ptrdiff_t stepU, ptrdiff_t stepV) {
  if (bytes == 4 && Mirrored(rows, n, 4, stepU, stepV, 8))
    return BytePermutes() && n >= 16 ? MirrorRows512(px, rows, n, 4, p, stepV) : MirrorRows256(px, rows, n, 4, p, stepV);
  if (bytes == 3 && Mirrored(rows, n, 3, stepU, stepV, 16) && BytePermutes()) return MirrorRows512(px, rows, n, 3, p, stepV);
  if (rows == 32 && bytes == 3 && (stepV == 3 || stepV == -3) && n >= 16 && BytePermutes()) {
    // Whole steps of sixteen columns, then the rest eight rows at a time.
    const int m = n & ~15;
    Turn24x32(px, n, m, p, stepU, stepV);
    if (m == n) return;
    uint32_t rest[32 * 15];
    for (int j = 0; j < 32; ++j) std::memcpy(rest + (n - m) * j, px + ptrdiff_t(j) * n + m, size_t(n - m) * 4);
    for (int h = 0; h < 32; h += 8)
      Turn32(rest + (n - m) * h, 8, n - m, bytes, p + ptrdiff_t(m) * stepU + h * stepV, stepU, stepV);
    return;
  }
  if (bytes == 4 && rows % 16 == 0 && (stepV == 4 || stepV == -4) && n >= 16 && WideTurns()) {
    // Whole steps of sixteen columns, sixteen rows at a time, then the rest eight rows at a time.
    const int m = n & ~15;
    for (int h = 0; h < rows; h += 16) Turn32x16(px + ptrdiff_t(h) * n, n, p + h * stepV, stepU, stepV < 0);
    if (m == n) return;
    uint32_t rest[8 * 15];
    for (int h = 0; h < rows; h += 8) {
      for (int j = 0; j < 8; ++j) std::memcpy(rest + (n - m) * j, px + ptrdiff_t(h + j) * n + m, size_t(n - m) * 4);
      Turn32(rest, 8, n - m, bytes, p + ptrdiff_t(m) * stepU + h * stepV, stepU, stepV);
    }
    return;
  }
  if (rows > 8 && rows % 8 == 0) {
    for (int h = 0; h < rows; h += 8) Turn32(px + ptrdiff_t(h) * n, 8, n, bytes, p + h * stepV, stepU, stepV);
    return;
  }
  if (rows != 8 || (stepV != bytes && stepV != -bytes))
    return PortableRgbRowKernels().turn32(px, rows, n, bytes, p, stepU, stepV);
  const bool reversed = stepV < 0;
  const ptrdiff_t first = reversed ? 7 * stepV : 0;
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  int i = 0;
  if (bytes == 3 && BytePermutes()) {
    i = n & ~15;
    Turn24x16(px, n, i, p, stepU, reversed);
  }
  for (; i + 8 <= n; i += 8) {
    __m256i a[8], t[8], u[8];
    for (int j = 0; j < 8; ++j)
      a[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + ptrdiff_t(j) * n + i));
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
        __m256i col = half ? _mm256_permute2x128_si256(u[k], u[k + 4], 0x31)
                           : _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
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
    for (int j = 0; j < 8; ++j)
      std::memcpy(rest + (n - i) * j, px + ptrdiff_t(j) * n + i, size_t(n - i) * 4);
    PortableRgbRowKernels().turn32(rest, 8, n - i, bytes, p + ptrdiff_t(i) * stepU, stepU, stepV);
  }
}

DISPLAY_AVX2 bool TurnRows16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                             const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* px, uint8_t* p,
                             ptrdiff_t stepU, ptrdiff_t stepV) {
  if (rows % 32 != 0 || hsub != 2 || (stepV != 2 && stepV != -2) || !BytePermutes()) return false;
  const int m = TurnedRows565(t, ys, us, vs, rows, n, p, stepU, stepV);
  if (m == 0) return false;
  // The last columns the usual way, 32 rows a turn, sixteen a call.
  for (int r0 = 0; m < n && r0 < rows; r0 += 32) {
    const uint8_t *y[32], *u[32], *v[32];
    for (int r = 0; r < 32; ++r) y[r] = ys[r0 + r] + m, u[r] = us[r0 + r] + m / 2, v[r] = vs[r0 + r] + m / 2;
    uint32_t err[3 * 16] = {};
    for (int r = 0; r < 32; r += 16)
      Rows16(t, false, y + r, u + r, v + r, hsub, n - m, 16, err, px + ptrdiff_t(r) * (n - m));
    Turn16(px, 32, n - m, p + ptrdiff_t(m) * stepU + r0 * stepV, stepU, stepV, false);
  }
  return true;
}

DISPLAY_AVX2 bool TurnRows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                             const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* words, int bytes,
                             uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  if (rows % 32 != 0 || (bytes != 3 && bytes != 4) || hsub != 2 || (stepV != bytes && stepV != -bytes) ||
      !BytePermutes())
    return false;
  const int m = bytes == 3 ? TurnedRows24(t, ys, us, vs, rows, n, p, stepU, stepV)
                           : TurnedRows32(t, ys, us, vs, rows, n, p, stepU, stepV);
  if (m == 0) return false;
  // The last columns the usual way, 32 rows a turn.
  for (int r0 = 0; m < n && r0 < rows; r0 += 32) {
    const uint8_t *y[32], *u[32], *v[32];
    for (int r = 0; r < 32; ++r) y[r] = ys[r0 + r] + m, u[r] = us[r0 + r] + m / 2, v[r] = vs[r0 + r] + m / 2;
    Rows32(t, y, u, v, hsub, n - m, 32, words);
    Turn32(words, 32, n - m, bytes, p + ptrdiff_t(m) * stepU + r0 * stepV, stepU, stepV);
  }
  return true;
}

}  // namespace display::avx2

namespace display {

namespace {
const RgbRowKernels kAvx2{avx2::Run16,  avx2::Rows16, avx2::Runs16, avx2::Run32, avx2::Rows32, avx2::Run24, avx2::Run24Pair,
                          avx2::Cols16, avx2::Cols32, avx2::Turn16, avx2::Turn32,
                          avx2::MakeKeptParts, avx2::TurnRows16, avx2::TurnRows32, avx2::MirroredRuns16,
                          avx2::PictureRuns32};
}  // namespace

const RgbRowKernels* Avx2RgbRowKernels() {
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

}  // namespace display

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
