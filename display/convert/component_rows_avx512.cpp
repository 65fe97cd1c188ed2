// The AVX-512 component-row set: the AVX2 kernels, save that 3-byte pixels go into YUV through
// AVX-512's byte permutes and byte dot products, 64 pixels a step. Each pixel's bytes are
// picked into a 32-bit lane from two registers of source bytes, and each formula is one byte
// dot product into the lane. The sums are exact in 32 bits. Same bytes as the portable
// kernels.
#include "display/convert/component_rows.h"

#if defined(__x86_64__) || defined(__i386__)
// gcc 12 takes the narrowing intrinsics' deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>

namespace display {

namespace {

#define ROWS_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni,bmi2")))

// Each formula is a single byte dot product: a pixel's lane holds its bytes as
// (c0, c1, c1, c2), so component 1's weight is split across two bytes, and a formula whose
// sum is shifted right by less than 8 has its weights scaled up to a shift of 8, which makes
// every result byte 1 of its lane. A formula whose weights fit only negated (a weight of
// 128) gives the sum's complement instead, and its bytes are complemented back. Usable for a
// matrix when, for every 8-bit pixel, each sum lies in [0, 256 << shift) and its cap never
// changes the result (checked once per matrix).
struct DotFormula {
  int32_t weights, base;
  bool flip;
};
struct DotTables {
  bool usable;
  DotFormula f[3];
};

DotTables DotTablesOf(int matrix) {
  DotTables t{true, {}};
  for (int k = 0; k < 3; ++k) {
    const YuvWeights w = YuvWeightsOf(matrix, k);
    const int weights[3] = {w.wr, w.wg, w.wb};
    int64_t low = w.add, high = w.add;
    for (const int c : weights) (c < 0 ? low : high) += int64_t(c) * 255;
    if (w.shift < 0 || w.shift > 8 || low < 0 || (high >> w.shift) > 255 || (high >> w.shift) > (w.cap >> w.shift))
      return {false, {}};
    const int scale = 1 << (8 - w.shift);
    bool fits = false;
    for (const int sign : {1, -1}) {
      const int r = sign * scale * weights[0], g = sign * scale * weights[1], b = sign * scale * weights[2];
      const int bytes[4] = {r, g / 2, g - g / 2, b};
      if (!std::all_of(bytes, bytes + 4, [](int x) { return x >= -128 && x <= 127; })) continue;
      uint32_t packed = 0;
      for (int i = 0; i < 4; ++i) packed |= uint32_t(uint8_t(int8_t(bytes[i]))) << (8 * i);
      const int32_t base = int32_t(w.add) * scale;
      t.f[k] = {int32_t(packed), sign > 0 ? base : -base - 1, sign < 0};
      fits = true;
      break;
    }
    if (!fits) return {false, {}};
  }
  return t;
}

const DotTables& DotTablesFor(int matrix) {
  static const DotTables tables[4] = {DotTablesOf(0), DotTablesOf(1), DotTablesOf(2), DotTablesOf(3)};
  return tables[matrix & 3];
}

struct DotLanes {
  __m512i weights, base, flip;
};
ROWS_AVX512 inline DotLanes DotLanesOf(const DotFormula& f) {
  return {_mm512_set1_epi32(f.weights), _mm512_set1_epi32(f.base), _mm512_set1_epi32(f.flip ? -1 : 0)};
}

// Byte i of group g's picks (16 pixels a group, four groups a step) at a pixel step of 1
// or 2: pixel 16 g + i / 4 within the pair of registers the group reads, less its byte
// within the pixel. A group's 48 or 96 bytes lie in registers window[g] and window[g] + 1.
struct DotBases {
  int window[2][4];
  alignas(64) uint8_t at[2][4][64];
  alignas(64) uint8_t second[64];  // byte 1 of each of two registers' 32 lanes
  constexpr DotBases() : window{{0, 0, 1, 1}, {0, 1, 3, 4}}, at{}, second{} {
    for (int s = 0; s < 2; ++s)
      for (int g = 0; g < 4; ++g)
        for (int i = 0; i < 64; ++i) at[s][g][i] = uint8_t(3 * (s + 1) * (16 * g + i / 4) - 64 * window[s][g]);
    for (int i = 0; i < 64; ++i) second[i] = uint8_t((4 * i + 1) & 127);
  }
};
constexpr DotBases kDotBases;

ROWS_AVX512 inline __mmask64 LeadingBytes(int count) {
  return count >= 64 ? ~__mmask64(0) : count <= 0 ? 0 : _bzhi_u64(~0ull, unsigned(count));
}

// 64 pixels a step in 512-bit registers: four permutes make the pixels' lanes, one dot
// product a lane gives each luma sum, and two permutes gather the 64 result bytes. On rows
// with chroma, the phase's 32 pixels' lanes are gathered by two dword permutes, and U and V
// take two dot products and a byte permute each. The last pixels go through the same step
// with masked loads and stores. One loop a step, so that each group's registers are known
// where it is compiled.
template <int kStep>
ROWS_AVX512 void Yuv3Dot(const DotTables& t, const uint8_t* in, const int* pos, int n, uint8_t* y, int phase, int m,
                         uint8_t* u, uint8_t* v) {
  constexpr int loads = 3 * kStep;
  constexpr const int* window = kDotBases.window[kStep - 1];
  const __m512i bytesInLane = _mm512_set1_epi32(int(uint32_t(pos[0]) | uint32_t(pos[1]) << 8 |
                                                    uint32_t(pos[1]) << 16 | uint32_t(pos[2]) << 24));
  __m512i pick[4];
  for (int g = 0; g < 4; ++g) pick[g] = _mm512_add_epi8(_mm512_load_si512(kDotBases.at[kStep - 1][g]), bytesInLane);
  const __m512i second = _mm512_load_si512(kDotBases.second);
  const __m512i phaseLanes = _mm512_add_epi32(
      _mm512_set1_epi32(phase), _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
  const __m512i halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const DotLanes fy = DotLanesOf(t.f[0]), fu = DotLanesOf(t.f[1]), fv = DotLanesOf(t.f[2]);
  // Byte 1 of every lane of a and b, in order, in the low half.
  auto gather = [&](__m512i a, __m512i b) ROWS_AVX512 { return _mm512_permutex2var_epi8(a, second, b); };
  int j = 0;
  for (int i = 0; i < n; i += 64) {
    const int left = n - i;
    const uint8_t* p = in + 3 * kStep * ptrdiff_t(i);
    // The row ends with the last pixel's bytes (with a step of 2, a whole step's loads need
    // another pixel after it).
    const int bytes = 3 * (kStep * (left - 1) + 1);
    __m512i x[loads];
    if (bytes >= 64 * loads) {
      for (int k = 0; k < loads; ++k) x[k] = _mm512_loadu_si512(p + 64 * k);
    } else {
      for (int k = 0; k < loads; ++k) x[k] = _mm512_maskz_loadu_epi8(LeadingBytes(bytes - 64 * k), p + 64 * k);
    }
    __m512i lanes[4], luma[4];
    for (int g = 0; g < 4; ++g) {
      lanes[g] = _mm512_permutex2var_epi8(x[window[g]], pick[g], x[window[g] + 1]);
      luma[g] = _mm512_dpbusd_epi32(fy.base, lanes[g], fy.weights);
    }
    const __m512i ys =
        _mm512_xor_si512(_mm512_permutex2var_epi64(gather(luma[0], luma[1]), halves, gather(luma[2], luma[3])), fy.flip);
    if (left >= 64)
      _mm512_storeu_si512(y + i, ys);
    else
      _mm512_mask_storeu_epi8(y + i, LeadingBytes(left), ys);
    if (!u || j >= m) continue;
    const __m512i px0 = _mm512_permutex2var_epi32(lanes[0], phaseLanes, lanes[1]);
    const __m512i px1 = _mm512_permutex2var_epi32(lanes[2], phaseLanes, lanes[3]);
    const __m512i us = _mm512_xor_si512(
        gather(_mm512_dpbusd_epi32(fu.base, px0, fu.weights), _mm512_dpbusd_epi32(fu.base, px1, fu.weights)), fu.flip);
    const __m512i vs = _mm512_xor_si512(
        gather(_mm512_dpbusd_epi32(fv.base, px0, fv.weights), _mm512_dpbusd_epi32(fv.base, px1, fv.weights)), fv.flip);
    const int count = std::min(32, m - j);
    _mm512_mask_storeu_epi8(u + j, LeadingBytes(count), us);
    _mm512_mask_storeu_epi8(v + j, LeadingBytes(count), vs);
    j += count;
  }
}

ROWS_AVX512 void Yuv3Avx512(int matrix, const uint8_t* in, const int* pos, int step, int n, uint8_t* y, int phase,
                            int m, uint8_t* u, uint8_t* v) {
  const DotTables& t = DotTablesFor(matrix);
  if (t.usable && step == 1) return Yuv3Dot<1>(t, in, pos, n, y, phase, m, u, v);
  if (t.usable && step == 2) return Yuv3Dot<2>(t, in, pos, n, y, phase, m, u, v);
  Avx2ComponentRowKernels()->yuv3(matrix, in, pos, step, n, y, phase, m, u, v);
}

#define ROWS_AVX512_INLINE \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"), always_inline)) inline

// Four rounds of interleaves within 128-bit lanes, of bytes, words, doublewords and
// quadwords between registers 1, 2, 4 and 8 apart: afterwards lane l of register j holds byte
// TurnedByte(j) of lane l of each of the sixteen registers, in register order. The rounds
// widen rather than interleave bytes four times because 512-bit quadword interleaves go
// through at twice the rate of the narrower ones on the processors measured.
template <int kBit>
ROWS_AVX512_INLINE void InterleaveRound(__m512i* x) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    if (k & kBit) continue;
    const __m512i a = x[k], b = x[k | kBit];
    if constexpr (kBit == 1) x[k] = _mm512_unpacklo_epi8(a, b), x[k | kBit] = _mm512_unpackhi_epi8(a, b);
    if constexpr (kBit == 2) x[k] = _mm512_unpacklo_epi16(a, b), x[k | kBit] = _mm512_unpackhi_epi16(a, b);
    if constexpr (kBit == 4) x[k] = _mm512_unpacklo_epi32(a, b), x[k | kBit] = _mm512_unpackhi_epi32(a, b);
    if constexpr (kBit == 8) x[k] = _mm512_unpacklo_epi64(a, b), x[k | kBit] = _mm512_unpackhi_epi64(a, b);
  }
}
ROWS_AVX512_INLINE void InterleaveBytes(__m512i* x) {
  InterleaveRound<1>(x);
  InterleaveRound<2>(x);
  InterleaveRound<4>(x);
  InterleaveRound<8>(x);
}

// The byte of each lane that register j holds after InterleaveBytes: j's four bits reversed.
constexpr int TurnedByte(int j) { return (j & 1) << 3 | (j & 2) << 1 | (j & 4) >> 1 | (j & 8) >> 3; }

// Turned rows, 32 rows by 32 samples a block (in TurnTile's order), every load and
// store 32 bytes wide: register k holds the block's samples of row k in its low half and of row
// 16 + k in its high half, so that after the four rounds its lanes are the columns of samples j
// and 16 + j, rows 0-15, then the same two columns, rows 16-31; one quadword permute makes each
// column's 32 bytes one half. Tiles of rows keep destination lines whole, where blocks of 64
// rows alone leave lines half written, or split, at pitches that are not multiples of 64.
template <bool kStepped>
ROWS_AVX512 void TurnBlocks(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off,
                            ptrdiff_t step, int dir) {
  const __m512i join = _mm512_setr_epi64(0, 1, 4, 5, 2, 3, 6, 7);
  TurnTile t;
  auto block = [&](int h, int c) ROWS_AVX512 {
    const uint8_t* const* in = t.in;
    __m512i x[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
      x[k] = _mm512_inserti64x4(
          _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[h + k] + c))),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[h + k + 16] + c)), 1);
    InterleaveBytes(x);
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) x[j] = _mm512_permutexvar_epi64(join, x[j]);
    auto at = [&](int i) { return reinterpret_cast<__m256i*>(t.base + h + (kStepped ? i * step : off[i])); };
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm256_storeu_si256(at(c + TurnedByte(j)), _mm512_castsi512_si256(x[j]));
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm256_storeu_si256(at(c + 16 + TurnedByte(j)), _mm512_extracti64x4_epi64(x[j], 1));
  };
  for (int next = 0; next < count;) {
    next = t.Take(rows, count, next, out, dir);
    for (int c = 0; c < n; c += 32)
      for (int h = 0; h < t.size; h += 32) block(std::min(h, t.size - 32), std::min(c, n - 32));
  }
}

ROWS_AVX512 void Turn8Avx512(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off,
                             ptrdiff_t step, int dir) {
  if (count < 32 || n < 32) return Avx2ComponentRowKernels()->turn8(rows, count, n, out, off, step, dir);
  if (off)
    TurnBlocks<false>(rows, count, n, out, off, 0, dir);
  else
    TurnBlocks<true>(rows, count, n, out, nullptr, step, dir);
}

}  // namespace

const ComponentRowKernels* Avx512ComponentRowKernels() {
  static const ComponentRowKernels* const set = []() -> const ComponentRowKernels* {
    if (!Avx2ComponentRowKernels() || !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
        !__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vnni") ||
        !__builtin_cpu_supports("bmi2"))
      return nullptr;
    static ComponentRowKernels k = *Avx2ComponentRowKernels();
    k.yuv3 = Yuv3Avx512;
    k.turn8 = Turn8Avx512;
    k.yuv3Steps = 2;
    return &k;
  }();
  return set;
}

}  // namespace display

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

namespace display {
const ComponentRowKernels* Avx512ComponentRowKernels() { return nullptr; }
}  // namespace display

#endif
