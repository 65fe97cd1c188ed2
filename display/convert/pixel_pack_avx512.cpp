// The AVX-512 pixel-packing kernel (byte permutes across two registers): 64 3-byte pixels a
// step from three 64-byte loads. For each half of the step and each component, one permute
// puts the component's byte in the high byte of every 16-bit lane (the low byte zeroed); a
// right shift by 8 - shift[k] then moves it where the portable form's left or right move
// puts it, and a mask keeps its kept bits (kept and moved commute for bits that stay in the
// word). The last pixels go through the same step with masked loads and stores, so nothing
// outside the row is read or written. Same bytes as the portable kernel.
#include "display/convert/pixel_pack.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace display {

namespace {

#define PACK_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))

// Component k's moves, as a right shift of its byte in a lane's high byte, and its mask.
struct PackPlan {
  __m512i pick[2][3];  // per half of the step and component: the byte permute
  __m512i mask[3];
  __m128i right[3];
};

// Byte i of the picks of half h: each lane's high byte takes byte 3 (32 h + lane) - 64 h of the
// pair of registers the half reads (registers 0 and 1, then 1 and 2).
struct PackBases {
  alignas(64) uint8_t at[2][64];
  constexpr PackBases() : at{} {
    for (int h = 0; h < 2; ++h)
      for (int i = 0; i < 64; ++i) at[h][i] = uint8_t(3 * (32 * h + i / 2) - 64 * h);
  }
};
constexpr PackBases kPackBases;
constexpr __mmask64 kHighBytes = 0xAAAAAAAAAAAAAAAAull;

PACK_AVX512 inline __m512i PackHalf(const PackPlan& plan, int h, __m512i a, __m512i b) {
  __m512i word = _mm512_and_si512(
      _mm512_srl_epi16(_mm512_maskz_permutex2var_epi8(kHighBytes, a, plan.pick[h][0], b), plan.right[0]),
      plan.mask[0]);
  for (int k = 1; k < 3; ++k) {
    const __m512i c = _mm512_srl_epi16(_mm512_maskz_permutex2var_epi8(kHighBytes, a, plan.pick[h][k], b), plan.right[k]);
    word = _mm512_ternarylogic_epi64(word, c, plan.mask[k], 0xF8);  // word | (c & mask)
  }
  return word;
}

PACK_AVX512 inline __mmask64 FirstBytes(int count) {
  return count >= 64 ? ~__mmask64(0) : count <= 0 ? 0 : _bzhi_u64(~0ull, unsigned(count));
}

PACK_AVX512 void Pack24To16Avx512(const uint8_t* in, const int* pos, const uint8_t* keep, const int* shift, int n,
                                  uint8_t* out) {
  // A move left by more than a byte does not fit the right shift (no 16-bit layout has one).
  for (int k = 0; k < 3; ++k)
    if (shift[k] > 8) return Avx2PixelPackKernels()->pack24to16(in, pos, keep, shift, n, out);
  PackPlan plan;
  for (int k = 0; k < 3; ++k) {
    for (int h = 0; h < 2; ++h)
      plan.pick[h][k] = _mm512_add_epi8(_mm512_load_si512(kPackBases.at[h]), _mm512_set1_epi8(char(pos[k])));
    // (A shift of 16 or more clears the lane, as the portable form moves the byte out.)
    const int right = 8 - shift[k];
    plan.right[k] = _mm_cvtsi32_si128(right);
    plan.mask[k] = _mm512_set1_epi16(int16_t(right < 16 ? uint16_t((keep[k] << 8) >> right) : 0));
  }
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    const uint8_t* p = in + 3 * i;
    const __m512i x0 = _mm512_loadu_si512(p), x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128);
    _mm512_storeu_si512(out + 2 * i, PackHalf(plan, 0, x0, x1));
    _mm512_storeu_si512(out + 2 * i + 64, PackHalf(plan, 1, x1, x2));
  }
  // The rest, at most 63 pixels, 32 at a time with masks.
  for (; i < n; i += 32) {
    const uint8_t* p = in + 3 * i;
    const int bytes = 3 * (n - i);
    const __m512i x0 = _mm512_maskz_loadu_epi8(FirstBytes(bytes), p);
    const __m512i x1 = _mm512_maskz_loadu_epi8(FirstBytes(bytes - 64), p + 64);
    _mm512_mask_storeu_epi8(out + 2 * i, FirstBytes(2 * (n - i)), PackHalf(plan, 0, x0, x1));
  }
}

const PixelPackKernels kAvx512Pack{Pack24To16Avx512};

}  // namespace

const PixelPackKernels* Avx512PixelPackKernels() {
  static const bool usable = Avx2PixelPackKernels() && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                             __builtin_cpu_supports("bmi2");
  return usable ? &kAvx512Pack : nullptr;
}

}  // namespace display

#else

namespace display {
const PixelPackKernels* Avx512PixelPackKernels() { return nullptr; }
}  // namespace display

#endif
