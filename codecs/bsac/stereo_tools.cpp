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

}  // namespace

void BsacMidSide(const BsacFrameSpectra& s, const BsacBandTables& t, int32_t* left, int32_t* right) {
  if (s.header.channels != 2 || s.header.ms_mask_present == 0) return;
  ForEachWindowBand(s.header, t, [&](int at, int count, int g, int b) {
    if (!BandIsMidSide(s, g, b)) return;
    for (int i = at; i < at + count; ++i) {
      int64_t mid = left[i], side = right[i];
      left[i] = Saturate(mid + side);
      right[i] = Saturate(mid - side);
    }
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
