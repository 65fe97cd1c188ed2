// The search for two zero bytes: the portable form jumps between zero bytes, the AVX2 form
// tests 32 starting positions a step, so lone zero bytes cost it nothing.
#include "codecs/m4vconv/internal/zero_pairs.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

namespace m4vconv {

uint32_t FindZeroPairPortable(const uint8_t* sample, uint32_t from, uint32_t size) {
  uint32_t i = from;
  while (i + 1 < size) {
    const void* zero = std::memchr(sample + i, 0, size - 1 - i);
    if (!zero) break;
    i = uint32_t(static_cast<const uint8_t*>(zero) - sample);
    if (sample[i + 1] == 0) return i;
    i += 2;
  }
  return size;
}

namespace {

__attribute__((target("avx2"))) uint32_t FindZeroPairAvx2(const uint8_t* sample, uint32_t from,
                                                          uint32_t size) {
  // A step tests the pairs starting at i .. i + 31, so it reads bytes i .. i + 32; the last
  // pairs, fewer than a step, go to the portable form.
  uint32_t i = from;
  for (; size > 32 && i < size - 32; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sample + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sample + i + 1));
    const __m256i both = _mm256_cmpeq_epi8(_mm256_or_si256(here, next), _mm256_setzero_si256());
    const uint32_t pairs = uint32_t(_mm256_movemask_epi8(both));
    if (pairs) return i + uint32_t(__builtin_ctz(pairs));
  }
  return FindZeroPairPortable(sample, i, size);
}

}  // namespace

ZeroPairFinder ZeroPairFinderAvx2() { return __builtin_cpu_supports("avx2") ? FindZeroPairAvx2 : nullptr; }

ZeroPairFinder ActiveZeroPairFinder() {
  static const ZeroPairFinder active = [] {
    const ZeroPairFinder simd = ZeroPairFinderAvx2();
    return simd && !std::getenv("CLIPSMITH_NO_SIMD") ? simd : FindZeroPairPortable;
  }();
  return active;
}

}  // namespace m4vconv
