#include "imaging/tests/transition_pictures.h"

#include <cstring>

namespace imaging::test {

Picture::Picture(int32_t w, int32_t h, uint32_t format, int32_t pad, std::mt19937* random) {
  desc_ = {planes_, w, h, format, pitches_};
  for (int p = 0; p < planeCount(); ++p) {
    const int32_t bytesPerSample = format == kPixBgr24 ? 3 : 1;
    pitches_[p] = planeWidth(p) * bytesPerSample + pad;
    bytes_[p].assign(size_t(pitches_[p]) * size_t(planeHeight(p)), 0);
    planes_[p] = bytes_[p].data();
  }
  if (random) Randomise(*random);
}

int32_t Picture::planeWidth(int p) const { return p ? (desc_.width + 1) / 2 : desc_.width; }
int32_t Picture::planeHeight(int p) const { return p ? (desc_.height + 1) / 2 : desc_.height; }

void Picture::Randomise(std::mt19937& rng) {
  for (auto& plane : bytes_)
    for (auto& b : plane) b = uint8_t(rng());
}

void Picture::Fill(uint8_t y, uint8_t u, uint8_t v) {
  if (desc_.format == kPixBgr24) {
    for (int32_t r = 0; r < height(); ++r)
      for (int32_t x = 0; x < width(); ++x) {
        uint8_t* p = planes_[0] + ptrdiff_t(r) * pitches_[0] + 3 * x;
        p[0] = y, p[1] = u, p[2] = v;
      }
    return;
  }
  const uint8_t values[3] = {y, u, v};
  for (int p = 0; p < planeCount(); ++p) std::memset(bytes_[p].data(), values[p], bytes_[p].size());
}

Output::Output(int32_t w, int32_t h, uint32_t format) {
  if (format == kPixYuv420) {
    const size_t wp = size_t(w + 15) & ~size_t(15), hp = size_t(h + 15) & ~size_t(15);
    bytes_.assign(wp * hp * 3 / 2 + kGuard, 0x5A);
    planes_[0] = bytes_.data(), planes_[1] = planes_[0] + wp * hp, planes_[2] = planes_[1] + wp * hp / 4;
    pitches_[0] = int32_t(wp), pitches_[1] = pitches_[2] = int32_t(wp / 2);
  } else {
    const int32_t bpp = format == kPixBgr24 ? 3 : format == kPixRgb565 ? 2 : 1;
    pitches_[0] = w * bpp;
    bytes_.assign(size_t(pitches_[0]) * size_t(h) + kGuard, 0x5A);
    planes_[0] = bytes_.data();
  }
  std::memset(bytes_.data() + bytes_.size() - kGuard, kGuardByte, kGuard);
  desc_ = {planes_, w, h, format, pitches_};
}

bool Output::GuardIntact() const {
  for (size_t i = bytes_.size() - kGuard; i < bytes_.size(); ++i)
    if (bytes_[i] != kGuardByte) return false;
  return true;
}

std::vector<uint8_t> Output::Visible() const {
  std::vector<uint8_t> v;
  if (desc_.format != kPixYuv420) {
    const int32_t bpp = pitches_[0] / desc_.width;
    for (int32_t y = 0; y < desc_.height; ++y)
      v.insert(v.end(), planes_[0] + ptrdiff_t(y) * pitches_[0], planes_[0] + ptrdiff_t(y) * pitches_[0] + desc_.width * bpp);
    return v;
  }
  for (int p = 0; p < 3; ++p) {
    const int32_t w = p ? (desc_.width + 1) / 2 : desc_.width, h = p ? (desc_.height + 1) / 2 : desc_.height;
    for (int32_t y = 0; y < h; ++y)
      v.insert(v.end(), planes_[p] + ptrdiff_t(y) * pitches_[p], planes_[p] + ptrdiff_t(y) * pitches_[p] + w);
  }
  return v;
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace imaging::test
