// Pictures in guarded buffers and a one-call conversion helper for the converter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/blit.h"

namespace display::test {

inline constexpr int kGuard = 32;
inline constexpr uint8_t kGuardByte = 0xA5;

// One plane: rows of `pitch` bytes with guard zones before and after.
struct Plane {
  int pitch = 0, rows = 0;
  std::vector<uint8_t> bytes;
  Plane() = default;
  Plane(int pitch_, int rows_) : pitch(pitch_), rows(rows_), bytes(size_t(pitch_) * rows_ + 2 * kGuard, kGuardByte) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  uint8_t& at(int r, int b) { return data()[size_t(r) * pitch + b]; }
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
    return true;
  }
  // Random bytes from the seed (harness.cpp: at the libraries' optimisation, not the test
  // files', since the larger pictures spend much of a case here).
  void Noise(uint32_t seed);
};

// A picture of a format: its planes laid out with the given luma pitch padding.
struct Picture {
  uint32_t code;
  int w, h;
  Plane planes[3];
  int count = 1;
  Picture(uint32_t code_, int w_, int h_, int pad = 0) : code(code_), w(w_), h(h_) {
    const uint32_t cls = code >> 28;
    if (cls == 1) {
      const int bytes = ((code >> 24) & 15) == 5 ? 2 : ((code >> 24) & 15) == 6 ? 3 : 4;
      planes[0] = Plane(w * bytes + pad, h);
    } else if (cls == 4) {
      const int bits = code == kFormatIndexed1 ? 1 : code == kFormatIndexed4 ? 4 : 8;
      planes[0] = Plane((w * bits + 7) / 8 + pad, h);
    } else if (cls == 6) {
      planes[0] = Plane(w + pad, h);
    } else if (cls == 7) {
      planes[0] = Plane(w + pad, h);
      planes[1] = Plane(((w + 1) / 2) * 2 + pad, (h + 1) / 2);
      count = 2;
    } else if (((code >> 8) & 15) >= 8) {
      const int hs = int((code >> 4) & 15) + 1, vs = int(code & 15) + 1;
      planes[0] = Plane(w + pad, h);
      planes[1] = Plane((w + hs - 1) / hs + pad, (h + vs - 1) / vs);
      planes[2] = planes[1];
      count = 3;
    } else if ((code & 0xF0) == 0x10) {
      planes[0] = Plane(((w + 1) / 2) * 4 + pad, h);
    } else {
      planes[0] = Plane(w * 3 + pad, h);
    }
  }
  // Lays the chroma planes of a planar picture out the way whole frames usually are: each
  // chroma row a luma pitch long, halved where the chroma is halved along the row.
  void ChromaPitchFromLuma() {
    if (count != 3) return;
    const int hs = int((code >> 4) & 15) + 1;
    const int pitch = hs > 1 ? planes[0].pitch >> 1 : planes[0].pitch;
    planes[1] = Plane(pitch, planes[1].rows);
    planes[2] = planes[1];
  }
  BlitFormat format(const uint32_t* palette = nullptr) const { return {code, w, h, palette}; }
  void Noise(uint32_t seed) {
    for (int k = 0; k < count; ++k) planes[k].Noise(seed + k);
  }
  bool GuardsIntact() const {
    for (int k = 0; k < count; ++k)
      if (!planes[k].GuardsIntact()) return false;
    return true;
  }
  uint8_t* ptrs[3];
  int32_t pitches[3];
  uint8_t* const* Ptrs() {
    for (int k = 0; k < 3; ++k) ptrs[k] = planes[k].rows ? planes[k].data() : nullptr;
    return ptrs;
  }
  const int32_t* Pitches() {
    for (int k = 0; k < 3; ++k) pitches[k] = planes[k].pitch;
    return pitches;
  }
};

inline BlitParams Params(int quality = 1, int orientation = 0, int sampling = 0) {
  BlitParams p{};
  p.quality = quality;
  p.orientation = orientation;
  p.sampling = sampling;
  return p;
}

// Creates, runs (whole destination or `rect`) and destroys; returns the run's result or the
// creation's.
inline int Convert(Picture& dst, Picture& src, const BlitParams& p, const BlitRect* rect = nullptr,
                   const uint32_t* palette = nullptr) {
  const BlitFormat df = dst.format(), sf = src.format(palette);
  BlitHandle* h = nullptr;
  if (int rc = BlitCreate(&df, &sf, &p, &h)) return rc;
  uint8_t* const* dp = dst.Ptrs();
  const int rc = BlitRun(h, dp, rect, dst.Pitches(), src.Ptrs(), src.Pitches());
  BlitDestroy(h);
  return rc;
}

}  // namespace display::test
