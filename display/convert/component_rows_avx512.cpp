// The AVX-512 component-row set: the AVX2 kernels, save that 3-byte pixels go into YUV through
// AVX-512's byte permutes and byte dot products (on 256-bit registers, which run as fast per
// byte where 512-bit ones are split in two). Each pixel's three bytes are picked into a 32-bit
// lane from two registers of source bytes, and each formula is two byte dot products into the
// lane, whose weight bytes add up to the formula's weights (a byte holds -128 to 127; the
// weights reach 183). The sums are exact in 32 bits. Same bytes as the portable kernels.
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

#define ROWS_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

struct Formula32 {
  __m256i first, second, add, cap;
  __m128i shift;
};

ROWS_AVX512 Formula32 FormulaOf(int matrix, int k) {
  const YuvWeights w = YuvWeightsOf(matrix, k);
  const int weights[3] = {w.wr, w.wg, w.wb};
  uint32_t first = 0, second = 0;
  for (int c = 0; c < 3; ++c) {
    const int part = std::clamp(weights[c], -128, 127);
    first |= uint32_t(uint8_t(int8_t(part))) << (8 * c);
    second |= uint32_t(uint8_t(int8_t(weights[c] - part))) << (8 * c);
  }
  return {_mm256_set1_epi32(int(first)), _mm256_set1_epi32(int(second)), _mm256_set1_epi32(w.add),
          _mm256_set1_epi32(w.cap), _mm_cvtsi32_si128(w.shift)};
}

// Eight samples, one a 32-bit lane, from eight pixels' lanes (component bytes 0-2, byte 3
// weighed by 0).
ROWS_AVX512 inline __m256i Samples(const Formula32& f, __m256i px) {
  const __m256i sum = _mm256_dpbusd_epi32(_mm256_dpbusd_epi32(f.add, px, f.first), px, f.second);
  return _mm256_srl_epi32(_mm256_min_epu32(sum, f.cap), f.shift);
}

// Thirty-two samples in four registers as bytes in order: the packs interleave the lanes,
// the permute puts the 4-byte runs back.
ROWS_AVX512 inline __m256i Bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The first of the two registers that hold group g's bytes.
constexpr int Window(int step, int g) { return std::min(24 * step * g / 32, 3 * step - 2); }

// Thirty-two pixels a step from 96 bytes a pixel step: four groups of eight pixels' lanes
// for the luma, each picked from the two neighbouring registers that hold its bytes, and the
// phase's sixteen pixels' lanes for the chroma: picked from the registers likewise with a step
// of 1 (quicker), taken from the luma's lanes by a dword permute with a step of 2. Another
// step's pixel lies beyond the last register when the step is 2, so the loop stops a pixel
// short of the end. One loop a step, so that each group's registers are known where it is
// compiled.
template <int kStep>
ROWS_AVX512 void Yuv3Step(int matrix, const uint8_t* in, const int* pos, int n, uint8_t* y, int phase, int m,
                          uint8_t* u, uint8_t* v) {
  constexpr int step = kStep, loads = 3 * kStep;
  constexpr int window[4] = {Window(step, 0), Window(step, 1), Window(step, 2), Window(step, 3)};
  // Each luma group's picks, then (a step of 1) each chroma group's from the first two
  // registers and the last two.
  alignas(32) uint8_t picks[6][32];
  for (int j = 0; j < 8; ++j)
    for (int t = 0; t < 4; ++t) {
      const int at = pos[t < 3 ? t : 0];
      for (int g = 0; g < 4; ++g) picks[g][4 * j + t] = uint8_t(3 * step * (8 * g + j) + at - 32 * window[g]);
      for (int h = 0; h < 2; ++h) picks[4 + h][4 * j + t] = uint8_t(48 * h + 3 * (phase + 2 * j) + at - 32 * h);
    }
  __m256i pick[6];
  for (int g = 0; g < 6; ++g) pick[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks[g]));
  const __m256i phaseLanes = _mm256_add_epi32(_mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), _mm256_set1_epi32(phase));
  const Formula32 fy = FormulaOf(matrix, 0), fu = FormulaOf(matrix, 1), fv = FormulaOf(matrix, 2);
  int i = 0, j = 0;
  for (; i + 32 + (step - 1) <= n; i += 32) {
    const __m256i* p = reinterpret_cast<const __m256i*>(in + 3 * ptrdiff_t(step) * i);
    __m256i x[6];
    for (int k = 0; k < loads; ++k) x[k] = _mm256_loadu_si256(p + k);
    __m256i lanes[4], luma[4];
    for (int g = 0; g < 4; ++g) {
      lanes[g] = _mm256_permutex2var_epi8(x[window[g]], pick[g], x[window[g] + 1]);
      luma[g] = Samples(fy, lanes[g]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), Bytes(luma[0], luma[1], luma[2], luma[3]));
    if (!u || j + 16 > m) continue;
    __m256i px0, px1;
    if constexpr (kStep == 1) {
      px0 = _mm256_permutex2var_epi8(x[0], pick[4], x[1]), px1 = _mm256_permutex2var_epi8(x[1], pick[5], x[2]);
    } else {
      px0 = _mm256_permutex2var_epi32(lanes[0], phaseLanes, lanes[1]);
      px1 = _mm256_permutex2var_epi32(lanes[2], phaseLanes, lanes[3]);
    }
    // U's sixteen bytes, then V's.
    const __m256i uv = Bytes(Samples(fu, px0), Samples(fu, px1), Samples(fv, px0), Samples(fv, px1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + j), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j), _mm256_extracti128_si256(uv, 1));
    j += 16;
  }
  // The rest as the portable kernel does it.
  const ComponentRowKernels& rest = PortableComponentRowKernels();
  const ptrdiff_t pixel = 3 * ptrdiff_t(step);
  rest.yuv3(matrix, in + pixel * i, pos, step, n - i, y + i, 0, 0, nullptr, nullptr);
  if (u && j < m) rest.yuv3(matrix, in + pixel * 2 * j, pos, step, 0, y, phase, m - j, u + j, v + j);
}

ROWS_AVX512 void Yuv3Avx512(int matrix, const uint8_t* in, const int* pos, int step, int n, uint8_t* y, int phase,
                            int m, uint8_t* u, uint8_t* v) {
  if (step == 1) return Yuv3Step<1>(matrix, in, pos, n, y, phase, m, u, v);
  if (step == 2) return Yuv3Step<2>(matrix, in, pos, n, y, phase, m, u, v);
  PortableComponentRowKernels().yuv3(matrix, in, pos, step, n, y, phase, m, u, v);
}

#define ROWS_AVX512_INLINE \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"), always_inline)) inline

// Four rounds of byte interleaves within 128-bit lanes: afterwards lane l of register j
// holds byte j of lane l of each of the sixteen registers, in register order.
ROWS_AVX512_INLINE void InterleaveBytes(__m512i* x) {
#pragma GCC unroll 4
  for (int bit = 8; bit > 0; bit >>= 1) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      if (k & bit) continue;
      const __m512i a = x[k], b = x[k | bit];
      x[k] = _mm512_unpacklo_epi8(a, b);
      x[k | bit] = _mm512_unpackhi_epi8(a, b);
    }
  }
}

// Turned rows with whole columns in 512-bit registers. Of 64 rows, 16 samples a step:
// register k's 128-bit lanes hold the samples of rows k, 16 + k, 32 + k and 48 + k (four
// 16-byte loads, three of them merged in by masked broadcasts), so that after the four rounds
// register j is the whole 64-byte column of sample j, one store. Of 32 rows, as the AVX2 form
// turns them with half as many interleaves, 32 samples a block: register k holds row k in its
// low half and row 16 + k in its high half, so that after the rounds its lanes are the
// columns of samples j and 16 + j, rows 0-15, then the same two columns, rows 16-31; one
// quadword permute makes each column's 32 bytes one half.
ROWS_AVX512 void Turn8Avx512(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off,
                             ptrdiff_t step, int dir) {
  if ((count != 32 && count != 64) || n < 32)
    return Avx2ComponentRowKernels()->turn8(rows, count, n, out, off, step, dir);
  const uint8_t* in[kTurnRows];
  for (int r = 0; r < count; ++r) in[r] = rows[dir < 0 ? count - 1 - r : r];
  uint8_t* const base = out + (dir < 0 ? 1 - count : 0);
  const __m512i join = _mm512_setr_epi64(0, 1, 4, 5, 2, 3, 6, 7);
  auto block32 = [&](int c) ROWS_AVX512 {
    __m512i x[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
      x[k] = _mm512_inserti64x4(
          _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[k] + c))),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[k + 16] + c)), 1);
    InterleaveBytes(x);
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) x[j] = _mm512_permutexvar_epi64(join, x[j]);
    auto at = [&](int i) { return reinterpret_cast<__m256i*>(base + (off ? off[i] : i * step)); };
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm256_storeu_si256(at(c + j), _mm512_castsi512_si256(x[j]));
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm256_storeu_si256(at(c + 16 + j), _mm512_extracti64x4_epi64(x[j], 1));
  };
  auto column64 = [&](int c) ROWS_AVX512 {
    __m512i x[16];
    auto lane = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r] + c)); };
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      __m512i v = _mm512_broadcast_i32x4(lane(k));
      v = _mm512_mask_broadcast_i32x4(v, 0x00F0, lane(16 + k));
      v = _mm512_mask_broadcast_i32x4(v, 0x0F00, lane(32 + k));
      x[k] = _mm512_mask_broadcast_i32x4(v, 0xF000, lane(48 + k));
    }
    InterleaveBytes(x);
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm512_storeu_si512(base + (off ? off[c + j] : (c + j) * step), x[j]);
  };
  // A ragged end takes one more step flush with the last sample.
  const int width = count == 64 ? 16 : 32;
  int c = 0;
  for (; c + width <= n; c += width) count == 64 ? column64(c) : block32(c);
  if (c < n) count == 64 ? column64(n - width) : block32(n - width);
}

}  // namespace

const ComponentRowKernels* Avx512ComponentRowKernels() {
  static const ComponentRowKernels* const set = []() -> const ComponentRowKernels* {
    if (!Avx2ComponentRowKernels() || !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
        !__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vnni"))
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
