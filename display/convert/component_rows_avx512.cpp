// The AVX-512 component-row set: the AVX2 kernels, save that 3-byte pixels go into YUV through
// AVX-512's byte permutes and byte dot products (on 256-bit registers, which run as fast per
// byte where 512-bit ones are split in two). Each pixel's three bytes are picked into a 32-bit
// lane from two registers of source bytes, and each formula is two byte dot products into the
// lane, whose weight bytes add up to the formula's weights (a byte holds -128 to 127; the
// weights reach 183). The sums are exact in 32 bits. Same bytes as the portable kernels.
#include "display/convert/component_rows.h"

#if defined(__x86_64__) || defined(__i386__)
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

// Thirty-two pixels a step from three 32-byte loads: four groups of eight for the luma (the
// first two from the first two registers, the others from the last two), and two groups of the
// phase's eight pixels for the chroma.
ROWS_AVX512 void Yuv3Avx512(int matrix, const uint8_t* in, const int* pos, int n, uint8_t* y, int phase, int m,
                            uint8_t* u, uint8_t* v) {
  alignas(32) uint8_t picks[6][32];
  for (int j = 0; j < 8; ++j)
    for (int t = 0; t < 4; ++t) {
      const int at = pos[t < 3 ? t : 0];
      for (int g = 0; g < 4; ++g) picks[g][4 * j + t] = uint8_t(24 * g + 3 * j + at - (g >= 2 ? 32 : 0));
      for (int h = 0; h < 2; ++h) picks[4 + h][4 * j + t] = uint8_t(48 * h + 3 * (phase + 2 * j) + at - (h ? 32 : 0));
    }
  __m256i pick[6];
  for (int g = 0; g < 6; ++g) pick[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks[g]));
  const Formula32 fy = FormulaOf(matrix, 0), fu = FormulaOf(matrix, 1), fv = FormulaOf(matrix, 2);
  int i = 0, j = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i* p = reinterpret_cast<const __m256i*>(in + 3 * ptrdiff_t(i));
    const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1), x2 = _mm256_loadu_si256(p + 2);
    __m256i luma[4];
    for (int g = 0; g < 4; ++g) luma[g] = Samples(fy, _mm256_permutex2var_epi8(g < 2 ? x0 : x1, pick[g], g < 2 ? x1 : x2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), Bytes(luma[0], luma[1], luma[2], luma[3]));
    if (!u || j + 16 > m) continue;
    const __m256i px0 = _mm256_permutex2var_epi8(x0, pick[4], x1), px1 = _mm256_permutex2var_epi8(x1, pick[5], x2);
    // U's sixteen bytes, then V's.
    const __m256i uv = Bytes(Samples(fu, px0), Samples(fu, px1), Samples(fv, px0), Samples(fv, px1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + j), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j), _mm256_extracti128_si256(uv, 1));
    j += 16;
  }
  // The rest as the portable kernel does it.
  const ComponentRowKernels& rest = PortableComponentRowKernels();
  rest.yuv3(matrix, in + 3 * ptrdiff_t(i), pos, n - i, y + i, 0, 0, nullptr, nullptr);
  if (u && j < m) rest.yuv3(matrix, in + 6 * ptrdiff_t(j), pos, 0, y, phase, m - j, u + j, v + j);
}

}  // namespace

const ComponentRowKernels* Avx512ComponentRowKernels() {
  static const ComponentRowKernels* const set = []() -> const ComponentRowKernels* {
    if (!Avx2ComponentRowKernels() || !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
        !__builtin_cpu_supports("avx512vbmi") || !__builtin_cpu_supports("avx512vnni"))
      return nullptr;
    static ComponentRowKernels k = *Avx2ComponentRowKernels();
    k.yuv3 = Yuv3Avx512;
    return &k;
  }();
  return set;
}

}  // namespace display

#else

namespace display {
const ComponentRowKernels* Avx512ComponentRowKernels() { return nullptr; }
}  // namespace display

#endif
