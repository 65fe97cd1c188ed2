// Mid/side and intensity stereo on dequantised lines.
#include <algorithm>

#include "codecs/bsac/internal/frame_decoder.h"

namespace bsac {

namespace {

// 2^(k/4) in Q30, k = 0..3.
constexpr int32_t kQuarterSteps[4] = {1073741824, 1276901417, 1518500250, 1805811301};

inline int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool BandIsMidSide(const BsacFrameSpectra& s, int g, int b) {
  switch (s.header.ms_mask_present) {
    case 1: return s.ms_used[g][b] != 0;
    case 2: return true;
    case 3: return s.stereo_info[g][b] == 1;
    default: return false;
  }
}

// left + right and left - right, saturated, in 32-bit words: a sum overflows when both inputs'
// signs differ from its own, a difference when the minuend's differs from both the
// subtrahend's and the result's; then the minuend's sign says which end.
[[gnu::always_inline]] inline void MidSideLine(int32_t* left, int32_t* right) {
  const int32_t mid = *left, side = *right;
  const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(mid) + static_cast<uint32_t>(side));
  const int32_t difference = static_cast<int32_t>(static_cast<uint32_t>(mid) - static_cast<uint32_t>(side));
  const int32_t end = (mid >> 31) ^ INT32_MAX;
  const int32_t sum_over = ((mid ^ sum) & (side ^ sum)) >> 31;
  const int32_t difference_over = ((mid ^ side) & (mid ^ difference)) >> 31;
  *left = (end & sum_over) | (sum & ~sum_over);
  *right = (end & difference_over) | (difference & ~difference_over);
}

// Bands are multiples of 4 lines: four at a time, which the compiler does in one vector.
void MidSideLines(int32_t* __restrict left, int32_t* __restrict right, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    MidSideLine(left + i, right + i);
    MidSideLine(left + i + 1, right + i + 1);
    MidSideLine(left + i + 2, right + i + 2);
    MidSideLine(left + i + 3, right + i + 3);
  }
  for (; i < count; ++i) MidSideLine(left + i, right + i);
}

}  // namespace

void BsacMidSide(const BsacFrameSpectra& s, const BsacBandTables& t, int32_t* left, int32_t* right) {
  if (s.header.channels != 2 || s.header.ms_mask_present == 0) return;
  ForEachWindowBand(s.header, t, [&](int at, int count, int g, int b) {
    if (!BandIsMidSide(s, g, b)) return;
    MidSideLines(left + at, right + at, count);
  });
}

void BsacIntensityStereo(const BsacFrameSpectra& s, const BsacBandTables& t, const uint8_t* band_flags,
                         const int32_t* left, int32_t* right) {
  const BsacFrameHeader& h = s.header;
  if (h.channels != 2 || h.ms_mask_present != 3) return;
  ForEachWindowBand(h, t, [&](int at, int count, int g, int b) {
    uint8_t flag = band_flags[g * h.max_sfb + b];
    if (!flag) return;
    // right = left x 2^(-p/4): a Q30 quarter step and a shift by whole powers of two.
    int n = -s.channel[1].scalefactor[g][b];
    int shift = n >> 2;
    int64_t step = kQuarterSteps[n & 3];
    for (int i = at; i < at + count; ++i) {
      int64_t v = (left[i] * step) >> 30;
      v = shift >= 0 ? v * (int64_t{1} << std::min(shift, 31)) : v >> std::min(-shift, 63);
      right[i] = Saturate(flag == 2 ? -v : v);  // out of phase: the negated left
    }
  });
}

}  // namespace bsac
