// Pictures for the transition tests: planar YUV 4:2:0, packed 24-bit and gray pictures with
// their descriptors, outputs in the renderer's YUV layout with guard bytes after them, bytes
// that end at an inaccessible page, and a CRC of what a picture holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/transition.h"
#include "tools/testsupport/testsupport.h"

namespace imaging::test {

// n bytes whose end touches a page that cannot be read or written: one byte past them faults.
using testsupport::GuardedBytes;

// A picture of format 15 (planes Y, U, V with chroma (w + 1) / 2 x (h + 1) / 2), 2 (rows of
// blue, green, red) or 29 (gray), rows `pad` bytes longer than they need to be.
class Picture {
 public:
  Picture(int32_t w, int32_t h, uint32_t format, int32_t pad = 0, std::mt19937* random = nullptr);
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  const ImageDesc* desc() const { return &desc_; }
  ImageDesc* desc() { return &desc_; }
  int32_t width() const { return desc_.width; }
  int32_t height() const { return desc_.height; }
  // Sample (x, y) of plane p; chroma planes are addressed in chroma samples.
  uint8_t& at(int p, int32_t x, int32_t y) { return planes_[p][ptrdiff_t(y) * pitches_[p] + x]; }
  uint8_t at(int p, int32_t x, int32_t y) const { return planes_[p][ptrdiff_t(y) * pitches_[p] + x]; }
  const uint8_t* row(int p, int32_t y) const { return planes_[p] + ptrdiff_t(y) * pitches_[p]; }
  int32_t planeWidth(int p) const;
  int32_t planeHeight(int p) const;
  int planeCount() const { return desc_.format == kPixYuv420 ? 3 : 1; }
  // Random bytes, or every sample set to one value (a triple for packed pixels).
  void Randomise(std::mt19937& rng);
  void Fill(uint8_t y, uint8_t u, uint8_t v);
  // Leaves the descriptor with null planes: an absent picture.
  void MakeAbsent() { desc_.planes = nullptr; }

 private:
  std::vector<uint8_t> bytes_[3];
  uint8_t* planes_[3] = {};
  int32_t pitches_[3] = {};
  ImageDesc desc_{};
};

// An output in the renderer's YUV 4:2:0 layout (Y pitch Wp, planes Wp x Hp and Wp x Hp / 4
// apart), followed by guard bytes that must keep their value; or a packed output of exact rows.
class Output {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;
  Output(int32_t w, int32_t h, uint32_t format);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ImageDesc* desc() { return &desc_; }
  int32_t width() const { return desc_.width; }
  int32_t height() const { return desc_.height; }
  int32_t pitch(int p) const { return pitches_[p]; }
  uint8_t& at(int p, int32_t x, int32_t y) { return planes_[p][ptrdiff_t(y) * pitches_[p] + x]; }
  uint8_t at(int p, int32_t x, int32_t y) const { return planes_[p][ptrdiff_t(y) * pitches_[p] + x]; }
  uint8_t* const* planes() const { return planes_; }
  bool GuardIntact() const;
  std::vector<uint8_t>& bytes() { return bytes_; }
  size_t pictureBytes() const { return bytes_.size() - kGuard; }
  // The visible W x H picture: Y rows, then the chroma rows ((W + 1) / 2 x (H + 1) / 2), or
  // the packed rows.
  std::vector<uint8_t> Visible() const;

 private:
  std::vector<uint8_t> bytes_;
  uint8_t* planes_[3] = {};
  int32_t pitches_[3] = {};
  ImageDesc desc_{};
};

uint32_t Crc32(const std::vector<uint8_t>& bytes);

// A copy of one picture as another format's descriptor would describe it (for bad formats).
inline ImageDesc WithFormat(const ImageDesc* d, uint32_t format) {
  ImageDesc copy = *d;
  copy.format = format;
  return copy;
}

}  // namespace imaging::test
