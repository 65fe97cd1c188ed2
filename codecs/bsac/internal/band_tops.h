// The highest planes still to decode of a group's 32 coding bands, as the bit-plane loop asks
// for them.
#pragma once

#include <algorithm>
#include <cstdint>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace bsac {

// Bands [first, end) of a group's 32 band tops (each below 128): the highest top, and the
// bands at or above a plane as a bit mask (0 <= first <= end <= 32). On x86-64 all 32 are looked at in two vectors of baseline instructions:
// loops over the bands testing each would branch on counts and tops that vary from call to
// call and band to band, a mispredicted branch about every other test.
class BandTops {
 public:
  [[gnu::always_inline]] BandTops(const uint8_t* tops, int first, int end) : tops_(tops) {
#if defined(__x86_64__)
    const __m128i low_places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i high_places = _mm_add_epi8(low_places, _mm_set1_epi8(16));
    const __m128i from = _mm_set1_epi8(static_cast<char>(first)), to = _mm_set1_epi8(static_cast<char>(end));
    in_low_ = _mm_andnot_si128(_mm_cmpgt_epi8(from, low_places), _mm_cmpgt_epi8(to, low_places));
    in_high_ = _mm_andnot_si128(_mm_cmpgt_epi8(from, high_places), _mm_cmpgt_epi8(to, high_places));
#else
    first_ = first;
    end_ = end;
#endif
  }
  [[gnu::always_inline]] int Highest() const {
#if defined(__x86_64__)
    __m128i m = _mm_max_epu8(_mm_and_si128(Low(), in_low_), _mm_and_si128(High(), in_high_));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    return _mm_cvtsi128_si32(m) & 0xFF;
#else
    int top = 0;
    for (int k = first_; k < end_; ++k) top = std::max(top, static_cast<int>(tops_[k]));
    return top;
#endif
  }
  // Bit k set for band k when its top is at or above `plane` (tops stay below 128).
  [[gnu::always_inline]] uint32_t AtLeast(int plane) const {
#if defined(__x86_64__)
    const __m128i below = _mm_set1_epi8(static_cast<char>(plane - 1));
    const __m128i low = _mm_and_si128(_mm_cmpgt_epi8(Low(), below), in_low_);
    const __m128i high = _mm_and_si128(_mm_cmpgt_epi8(High(), below), in_high_);
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
#else
    uint32_t mask = 0;
    for (int k = first_; k < end_; ++k) mask |= static_cast<uint32_t>(tops_[k] >= plane) << k;
    return mask;
#endif
  }

 private:
  const uint8_t* tops_;
#if defined(__x86_64__)
  __m128i Low() const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(tops_)); }
  __m128i High() const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(tops_ + 16)); }
  __m128i in_low_, in_high_;
#else
  int first_, end_;
#endif
};

}  // namespace bsac
