#include "codecs/wmvcommon/conditioning.h"

#include <algorithm>

namespace wmv {

IntensityTables MakeIntensityTables(int lumscale, int lumshift) {
  const int shift = lumshift > 31 ? lumshift - 64 : lumshift;
  int scale, offset;
  if (lumscale == 0) {
    // Scale 0 is the negative picture.
    scale = -64;
    offset = 255 * 64 - shift * 2 * 64;
  } else {
    scale = lumscale + 32;
    offset = shift * 64;
  }
  IntensityTables t;
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = static_cast<uint8_t>(std::clamp((scale * i + offset + 32) >> 6, 0, 255));
    t.chroma[i] =
        static_cast<uint8_t>(std::clamp((scale * (i - 128) + 128 * 64 + 32) >> 6, 0, 255));
  }
  return t;
}

void UpsampleLine(const uint8_t* in, int n, uint8_t* out, int rounding) {
  // a[-2..n+1] with the mirrored ends: a[-1] = a[0], a[-2] = a[1], a[n] = a[n-1], a[n+1] = a[n-2].
  auto at = [&](int k) -> int {
    if (k < 0) k = -k - 1;
    if (k >= n) k = 2 * n - 1 - k;
    return in[std::clamp(k, 0, n - 1)];
  };
  for (int k = 0; k < n; ++k) {
    const int first = 6 * at(k - 1) + 28 * at(k) - 3 * at(k + 1) + at(k + 2) + rounding;
    const int second = at(k - 2) - 3 * at(k - 1) + 28 * at(k) + 6 * at(k + 1) + rounding;
    out[2 * k] = static_cast<uint8_t>(std::clamp(first >> 5, 0, 255));
    out[2 * k + 1] = static_cast<uint8_t>(std::clamp(second >> 5, 0, 255));
  }
}

void UpsamplePlane(const uint8_t* src, int srcPitch, int w, int h, int respic,
                   const uint8_t* map, uint8_t* dst, int dstPitch, uint8_t* scratch) {
  const bool wide = HalvesWidth(respic), high = HalvesHeight(respic);
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = src + size_t(r) * srcPitch;
    for (int x = 0; x < w; ++x) scratch[x] = map ? map[row[x]] : row[x];
    uint8_t* out = dst + size_t(high ? 2 * r : r) * dstPitch;
    if (wide)
      UpsampleLine(scratch, w, out, 15);
    else
      std::copy(scratch, scratch + w, out);
  }
  if (!high) return;
  for (int x = 0; x < (wide ? 2 * w : w); ++x) {
    for (int k = 0; k < h; ++k) scratch[k] = dst[size_t(2 * k) * dstPitch + x];
    UpsampleLine(scratch, h, scratch + h, 16);
    for (int y = 0; y < 2 * h; ++y) dst[size_t(y) * dstPitch + x] = scratch[h + y];
  }
}

}  // namespace wmv
