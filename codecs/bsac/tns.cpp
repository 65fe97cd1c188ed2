// Temporal noise shaping: per window and filter, reflection coefficients from the quantiser
// tables, the step-up recursion to a direct-form all-pole filter in Q20, and the filter.
#include <algorithm>
#include <cmath>

#include "codecs/bsac/internal/frame_decoder.h"

namespace bsac {

namespace {

constexpr int kQ20 = 20;
// Highest band TNS may reach, by sampling index, for long and short windows.
constexpr uint8_t kTnsBandsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
constexpr uint8_t kTnsBandsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

// Reflection coefficients in Q20 by the 4-bit pattern of the sent value, for 3- and 4-bit
// resolution (a 3-bit value -4..-1 sits at 12..15).
struct ReflectionTables {
  int32_t value[2][16];
  ReflectionTables() {
    for (int res = 0; res < 2; ++res) {
      int levels = 1 << (res + 2);
      for (int code = 0; code < 16; ++code) {
        int c = code >= 8 ? code - 16 : code;
        double step = c >= 0 ? (levels - 0.5) / (M_PI / 2) : (levels + 0.5) / (M_PI / 2);
        value[res][code] = static_cast<int32_t>(std::lround(std::sin(c / step) * (1 << kQ20)));
      }
    }
  }
};

const ReflectionTables& Reflections() {
  static const ReflectionTables tables;
  return tables;
}

// Direct-form coefficients, negated so that the filter adds them: y = x + sum c[i] y[n-1-i].
void BsacTnsDecodeCoefficients(const TnsFilter& f, int coef_res, int order, int32_t* c) {
  const int32_t* table = Reflections().value[coef_res ? 1 : 0];
  int64_t a[13] = {};  // a[1..order] of 1 + sum a[i] z^-i, Q20
  for (int m = 1; m <= order; ++m) {
    int64_t k = table[f.coef[m - 1] & 15];
    int64_t next[13];
    for (int i = 1; i < m; ++i) next[i] = a[i] + ((k * a[m - i]) >> kQ20);
    for (int i = 1; i < m; ++i) a[i] = next[i];
    a[m] = k;
  }
  for (int i = 0; i < order; ++i) c[i] = static_cast<int32_t>(-a[i + 1]);
}

}  // namespace

void BsacTnsFilterBand(int32_t* lines, int count, int direction, const int32_t* coef, int order) {
  int32_t state[12] = {};
  int step = direction ? -1 : 1;
  int32_t* p = direction ? lines + count - 1 : lines;
  for (int n = 0; n < count; ++n, p += step) {
    int64_t acc = static_cast<int64_t>(*p) * (int64_t{1} << kQ20);
    for (int i = 0; i < order; ++i) acc += static_cast<int64_t>(coef[i]) * state[i];
    int32_t y = static_cast<int32_t>(std::clamp<int64_t>(acc >> kQ20, INT32_MIN, INT32_MAX));
    for (int i = order - 1; i > 0; --i) state[i] = state[i - 1];
    state[0] = y;
    *p = y;
  }
}

void BsacTns(const BsacFrameHeader& h, const TnsData& tns, const BsacBandTables& t, int32_t* lines) {
  bool eight_short = h.window_sequence == kEightShortSequence;
  int windows = eight_short ? 8 : 1;
  int bands = eight_short ? t.short_bands : t.long_bands;
  const uint16_t* offsets = eight_short ? t.short_offsets : t.long_offsets;
  int index = std::clamp(t.sampling_index, 0, 11);
  int limit = std::min<int>(eight_short ? kTnsBandsShort[index] : kTnsBandsLong[index], h.max_sfb);
  int max_order = eight_short ? 7 : 12;
  for (int w = 0; w < windows; ++w) {
    const TnsWindow& tw = tns.window[w];
    int32_t* x = lines + w * (eight_short ? kShortWindowLines : 0);
    int top = bands;
    for (int f = 0; f < tw.n_filt && f < 3; ++f) {
      const TnsFilter& filt = tw.filter[f];
      int bottom = std::max(top - filt.length, 0);
      int order = std::min<int>(filt.order, max_order);
      int start = offsets[std::min(bottom, limit)];
      int end = offsets[std::min(top, limit)];
      top = bottom;
      if (order == 0 || end <= start) continue;
      int32_t coef[12];
      BsacTnsDecodeCoefficients(filt, tw.coef_res, order, coef);
      BsacTnsFilterBand(x + start, end - start, filt.direction, coef, order);
    }
  }
}

}  // namespace bsac
