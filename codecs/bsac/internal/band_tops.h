// The highest planes still to decode of a group's 32 coding bands, as the bit-plane loop asks
// for them.
#pragma once

#include <algorithm>
#include <cstdint>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace bsac {

#if defined(__x86_64__)
namespace band_tops_detail {
// Masks of the places [first, end) among 32, as two vectors of bytes.
[[gnu::always_inline]] inline void PlacesIn(int first, int end, __m128i* low, __m128i* high) {
  const __m128i low_places = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i high_places = _mm_add_epi8(low_places, _mm_set1_epi8(16));
  const __m128i from = _mm_set1_epi8(static_cast<char>(first)), to = _mm_set1_epi8(static_cast<char>(end));
  *low = _mm_andnot_si128(_mm_cmpgt_epi8(from, low_places), _mm_cmpgt_epi8(to, low_places));
  *high = _mm_andnot_si128(_mm_cmpgt_epi8(from, high_places), _mm_cmpgt_epi8(to, high_places));
}
[[gnu::always_inline]] inline int HighestByte(__m128i m) {
  m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
  m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
  return _mm_cvtsi128_si32(m) & 0xFF;
}
}  // namespace band_tops_detail
#endif

// Bands [first, end) of a group's 32 band tops (each below 128), as they stand when this is
// made: the highest top, and the bands at or above a plane as a bit mask (0 <= first <= end
// <= 32). On x86-64 all 32 are held in two vectors of baseline instructions: loops over the
// bands testing each would branch on counts and tops that vary from call to call and band to
// band, a mispredicted branch about every other test; and tops read again after a band's top
// was stored would wait for the store.
class BandTops {
 public:
  [[gnu::always_inline]] BandTops(const uint8_t* tops, int first, int end) {
#if defined(__x86_64__)
    band_tops_detail::PlacesIn(first, end, &in_low_, &in_high_);
    low_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tops));
    high_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tops + 16));
#else
    std::copy(tops, tops + 32, tops_);
    first_ = first;
    end_ = end;
#endif
  }
  [[gnu::always_inline]] int Highest() const {
#if defined(__x86_64__)
    return band_tops_detail::HighestByte(_mm_max_epu8(_mm_and_si128(low_, in_low_), _mm_and_si128(high_, in_high_)));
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
    const __m128i low = _mm_and_si128(_mm_cmpgt_epi8(low_, below), in_low_);
    const __m128i high = _mm_and_si128(_mm_cmpgt_epi8(high_, below), in_high_);
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
#else
    uint32_t mask = 0;
    for (int k = first_; k < end_; ++k) mask |= static_cast<uint32_t>(tops_[k] >= plane) << k;
    return mask;
#endif
  }

 private:
#if defined(__x86_64__)
  __m128i low_, high_, in_low_, in_high_;
#else
  uint8_t tops_[32];
  int first_, end_;
#endif
};

// The highest of a[i] and b[i] over lines [from, to) of a 32-line band (0 <= from <= to <= 32,
// values below 128); all 32 bytes of both are read. On x86-64 in two vectors each, with the
// range as a mask rather than a loop whose length varies from call to call.
[[gnu::always_inline]] inline int RangeHighest(const uint8_t* a, const uint8_t* b, int from, int to) {
#if defined(__x86_64__)
  __m128i in_low, in_high;
  band_tops_detail::PlacesIn(from, to, &in_low, &in_high);
  auto at = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  return band_tops_detail::HighestByte(_mm_max_epu8(_mm_and_si128(_mm_max_epu8(at(a), at(b)), in_low),
                                                    _mm_and_si128(_mm_max_epu8(at(a + 16), at(b + 16)), in_high)));
#else
  int top = 0;
  for (int i = from; i < to; ++i) top = std::max({top, static_cast<int>(a[i]), static_cast<int>(b[i])});
  return top;
#endif
}

}  // namespace bsac
