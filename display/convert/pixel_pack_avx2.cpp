// The AVX2 pixel-packing kernel: sixteen 3-byte pixels a step. Each 128-bit half takes eight
// pixels' 24 bytes in two overlapping loads, and a byte shuffle of each puts component k of
// every pixel in the low byte of a 16-bit lane; the lanes are then kept and moved as the
// portable form does. Same bytes as the portable kernel.
#include "display/convert/pixel_pack.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace display {

namespace {

#define PACK_AVX2 __attribute__((target("avx2")))

PACK_AVX2 __m256i PackHalves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// The byte shuffles that put byte `pos` of each of a half's eight pixels into the low byte of
// its 16-bit lane: from the first load (bytes 0-15 of the half's pixels) and from the second
// (bytes 8-23); a byte of 0x80 gives zero.
struct PackShuffles {
  alignas(16) uint8_t first[3][16], second[3][16];
  constexpr PackShuffles() : first{}, second{} {
    for (int pos = 0; pos < 3; ++pos)
      for (int j = 0; j < 8; ++j) {
        const int at = 3 * j + pos;
        first[pos][2 * j] = at < 16 ? uint8_t(at) : 0x80;
        second[pos][2 * j] = at < 16 ? 0x80 : uint8_t(at - 8);
        first[pos][2 * j + 1] = second[pos][2 * j + 1] = 0x80;
      }
  }
};
constexpr PackShuffles kPackShuffles;

PACK_AVX2 void Pack24To16Avx2(const uint8_t* in, const int* pos, const uint8_t* keep, const int* shift, int n,
                              uint8_t* out) {
  // Per component its shuffles, its mask, and its moves right and left (one of them 0).
  __m256i fromFirst[3], fromSecond[3], kept[3];
  __m128i right[3], left[3];
  for (int k = 0; k < 3; ++k) {
    fromFirst[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPackShuffles.first[pos[k]])));
    fromSecond[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPackShuffles.second[pos[k]])));
    kept[k] = _mm256_set1_epi16(keep[k]);
    right[k] = _mm_cvtsi32_si128(shift[k] < 0 ? -shift[k] : 0);
    left[k] = _mm_cvtsi32_si128(shift[k] > 0 ? shift[k] : 0);
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* p = in + 3 * i;
    const __m256i first = PackHalves(p, p + 24), second = PackHalves(p + 8, p + 32);
    auto component = [&](int k) PACK_AVX2 {
      const __m256i c = _mm256_or_si256(_mm256_shuffle_epi8(first, fromFirst[k]),
                                        _mm256_shuffle_epi8(second, fromSecond[k]));
      return _mm256_sll_epi16(_mm256_srl_epi16(_mm256_and_si256(c, kept[k]), right[k]), left[k]);
    };
    const __m256i word = _mm256_or_si256(_mm256_or_si256(component(0), component(1)), component(2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), word);
  }
  if (i < n) PortablePixelPackKernels().pack24to16(in + 3 * i, pos, keep, shift, n - i, out + 2 * i);
}

const PixelPackKernels kAvx2Pack{Pack24To16Avx2};

}  // namespace

const PixelPackKernels* Avx2PixelPackKernels() { return __builtin_cpu_supports("avx2") ? &kAvx2Pack : nullptr; }

}  // namespace display

#else

namespace display {
const PixelPackKernels* Avx2PixelPackKernels() { return nullptr; }
}  // namespace display

#endif
