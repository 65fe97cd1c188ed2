// Test pictures with guard bytes, and a plain model of the colour rules written from the
// formulas (direct multiplications, no tables) to hold the library to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "frameproc/frameconv.h"

namespace frameproc::test {

inline constexpr int kGuard = 64;
inline constexpr uint8_t kGuardByte = 0xA5;

// A byte buffer with guard zones on both sides; `offset` shifts the start (odd addresses).
class Guarded {
 public:
  explicit Guarded(size_t size, size_t offset = 0)
      : bytes_(size + 2 * kGuard + offset, kGuardByte), offset_(offset), size_(size) {}
  uint8_t* data() { return bytes_.data() + kGuard + offset_; }
  size_t size() const { return size_; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard + offset_; ++i)
      if (bytes_[i] != kGuardByte) return false;
    for (size_t i = kGuard + offset_ + size_; i < bytes_.size(); ++i)
      if (bytes_[i] != kGuardByte) return false;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t offset_, size_;
};

// Luma with runs of equal neighbours so that the equal-luma shortcut is exercised.
inline void FillNoise(uint8_t* p, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  uint8_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    last = rng() % 3 == 0 ? last : uint8_t(rng());
    p[i] = last;
  }
}

// A planar picture (4:2:0, or 4:2:2 with `chromaRows` = height) in guarded planes.
struct Planar {
  int w, h, pitch, cw, ch, cp;
  Guarded y, u, v;
  Planar(int w_, int h_, int pitch_, bool yuv422 = false, size_t offset = 0)
      : w(w_), h(h_), pitch(pitch_), cw((w_ + 1) / 2), ch(yuv422 ? h_ : (h_ + 1) / 2),
        cp((pitch_ + 1) / 2), y(size_t(pitch_) * h_, offset), u(size_t(cp) * ch, offset),
        v(size_t(cp) * ch, offset) {}
  YuvPlanes desc() { return {y.data(), u.data(), v.data(), w, h, pitch}; }
  void Noise(uint32_t seed) {
    FillNoise(y.data(), y.size(), seed);
    FillNoise(u.data(), u.size(), seed + 1);
    FillNoise(v.data(), v.size(), seed + 2);
  }
  uint8_t Y(int r, int c) { return y.data()[r * pitch + c]; }
  uint8_t U(int r, int c) { return u.data()[r * cp + c]; }
  uint8_t V(int r, int c) { return v.data()[r * cp + c]; }
  bool GuardsIntact() const { return y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact(); }
};

// A packed picture of `bpp` bytes per pixel.
struct Packed {
  int w, h, pitch, bpp;
  Guarded px;
  Packed(int w_, int h_, int pitch_, int bpp_, size_t offset = 0)
      : w(w_), h(h_), pitch(pitch_), bpp(bpp_), px(size_t(pitch_) * h_ * bpp_, offset) {}
  PackedPicture desc() { return {px.data(), w, h, pitch}; }
  uint8_t* At(int r, int c) { return px.data() + (size_t(r) * pitch + c) * bpp; }
  uint16_t Pixel16(int r, int c) {
    uint16_t v;
    std::memcpy(&v, At(r, c), 2);
    return v;
  }
};

// Channel sums of the colour model, before the shift by 8.
struct Sums {
  int r, g, b;
};
inline Sums ModelSums(int y, int u, int v) {
  const int l = 298 * (y - 16);
  return {l + 409 * (v - 128), l - 100 * (u - 128) - 208 * (v - 128), l + 517 * (u - 128)};
}
inline int Sat(int k) { return std::clamp(k, 0, 255); }

// The RGB565 pass: low bits of the unclamped accumulators carry to the next pixel.
struct ModelDither {
  int ar = 0, ag = 0, ab = 0;
  uint16_t Next(int y, int u, int v) {
    const Sums s = ModelSums(y, u, v);
    ar = (ar & 7) + (s.r >> 8);
    ag = (ag & 3) + (s.g >> 8);
    ab = (ab & 7) + (s.b >> 8);
    return uint16_t((Sat(ar) >> 3) << 11 | (Sat(ag) >> 2) << 5 | Sat(ab) >> 3);
  }
};

}  // namespace frameproc::test
