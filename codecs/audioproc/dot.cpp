/*
 * Fixed-point dot products for filtering, in scalar, SSE2 and AVX2 forms. Each product is rounded
 * and shifted on its own before it is added, so the order of addition does not matter and the
 * forms agree exactly while the sums fit 32 bits. Vector loops hand their leftover taps to the
 * scalar code. Dot is chosen at compile time, the wing variant at run time from the processor's
 * features.
 */
#include "codecs/audioproc/internal/dot.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace audioproc {

// A coefficient of 16384 stands for 1.0. Adding 8192 rounds to nearest with ties upwards: 8192 * 3
// gives 32768 >> 14 = 2, and 8192 * -3 gives -1.
int32_t DotScalar(const int16_t* c, const int16_t* x, uint32_t n) {
  int32_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) sum += (c[k] * x[k] + 8192) >> 14;
  return sum;
}

#if defined(__SSE2__)
int32_t DotSse2(const int16_t* c, const int16_t* x, uint32_t n) {
  const __m128i round = _mm_set1_epi32(8192);
  __m128i acc = _mm_setzero_si128();
  uint32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
    const __m128i xv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
    // Full 32-bit products from their low and high halves.
    const __m128i lo = _mm_mullo_epi16(cv, xv);
    const __m128i hi = _mm_mulhi_epi16(cv, xv);
    // Interleaving sets each low half beneath its high half: p0 holds products 0 to 3, p1 products
    // 4 to 7.
    const __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round);
    const __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round);
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_srai_epi32(p0, 14), _mm_srai_epi32(p1, 14)));
  }
  // Folds four lanes into one: add the swapped 64-bit halves, then the swapped neighbours.
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc) + DotScalar(c + k, x + k, n - k);
}

int32_t Dot(const int16_t* c, const int16_t* x, uint32_t n) { return DotSse2(c, x, n); }
#else
int32_t DotSse2(const int16_t* c, const int16_t* x, uint32_t n) { return DotScalar(c, x, n); }
int32_t Dot(const int16_t* c, const int16_t* x, uint32_t n) { return DotScalar(c, x, n); }
#endif

// Walks the table at a fractional position: p has 7 fraction bits, so p = 256 with step = -128
// uses entries 2, 1, 0. A negative step works through unsigned wraparound. Results are added to
// sums, so the caller must initialise them.
void WingDotScalar(const int16_t* coef, uint32_t p, int32_t step, uint32_t n,
                   const int16_t* const* x, uint32_t channels, int32_t* sums) {
  for (uint32_t j = 0; j < n; ++j, p += static_cast<uint32_t>(step)) {
    const int32_t c = coef[p >> 7];
    for (uint32_t ch = 0; ch < channels; ++ch) sums[ch] += (c * x[ch][j] + 8192) >> 14;
  }
}

#if defined(__x86_64__)
namespace {

// The target attribute compiles this function for AVX2 alone, so it may run only after HaveAvx2
// has said yes.
__attribute__((target("avx2"))) int32_t Sum8(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(s);
}

// Reads eight samples from x and widens them to 32 bits, so the low-half multiply keeps the full
// product.
__attribute__((target("avx2"))) __m256i Tap8(__m256i c, const int16_t* x) {
  const __m256i xv = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
  const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(c, xv), _mm256_set1_epi32(8192));
  return _mm256_srai_epi32(t, 14);
}

}  // namespace

// Eight taps at a time: the coefficients are gathered as 32-bit words (an entry and its
// neighbour) and sign-extended from their low half.
__attribute__((target("avx2"))) void WingDotAvx2(const int16_t* coef, uint32_t p, int32_t step,
                                                 uint32_t n, const int16_t* const* x,
                                                 uint32_t channels, int32_t* sums) {
  const __m256i offsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  uint32_t j = 0;
  for (; j + 8 <= n; j += 8, p += 8 * static_cast<uint32_t>(step)) {
    const __m256i pos = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)), offsets);
    // Scale 2 makes the indices count int16_t entries. Each gather reads 4 bytes, so the entry
    // after the last one used must be readable too.
    __m256i c = _mm256_i32gather_epi32(reinterpret_cast<const int*>(coef), _mm256_srli_epi32(pos, 7), 2);
    // Shifting up discards the neighbour and shifting back copies the sign: 0x1234FFFE becomes -2.
    c = _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16);
    acc0 = _mm256_add_epi32(acc0, Tap8(c, x[0] + j));
    if (channels == 2) acc1 = _mm256_add_epi32(acc1, Tap8(c, x[1] + j));
  }
  sums[0] += Sum8(acc0);
  if (channels == 2) sums[1] += Sum8(acc1);
  // Mono repeats the first channel here, so x[1] is not read when it may not exist.
  const int16_t* rest[2] = {x[0] + j, channels == 2 ? x[1] + j : x[0] + j};
  WingDotScalar(coef, p, step, n - j, rest, channels, sums);
}

bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
void WingDotAvx2(const int16_t* coef, uint32_t p, int32_t step, uint32_t n,
                 const int16_t* const* x, uint32_t channels, int32_t* sums) {
  WingDotScalar(coef, p, step, n, x, channels, sums);
}
bool HaveAvx2() { return false; }
#endif

// The processor is queried on the first call and the choice is kept.
WingDotFn BestWingDot() {
  static const WingDotFn best = HaveAvx2() ? WingDotAvx2 : WingDotScalar;
  return best;
}

}  // namespace audioproc
