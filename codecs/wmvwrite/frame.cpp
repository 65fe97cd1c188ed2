#include "codecs/wmvwrite/frame.h"

#include <algorithm>

namespace wmvwrite {
namespace {

int ChromaSize(int n) {
  return (n + 1) / 2;
}

}  // namespace

size_t I420Bytes(int width, int height) {
  return size_t(width) * height + 2 * size_t(ChromaSize(width)) * ChromaSize(height);
}

Frame MakeFrame(int width, int height) {
  Frame f;
  f.width = width;
  f.height = height;
  f.mbWide = (width + 15) / 16;
  f.mbHigh = (height + 15) / 16;
  for (int p = 0; p < 3; ++p) f.planes[p].assign(size_t(f.Stride(p)) * f.Rows(p), 0);
  return f;
}

void Frame::StartOverlap() {
  for (int p = 0; p < 3; ++p) {
    overlap[p].assign(planes[p].size(), 0);
    overlapParts[p].assign(size_t(Stride(p) / 8) * (Rows(p) / 8), 0);
  }
}

void Frame::KeepOverlap(int plane, int x, int y, const int16_t values[64]) {
  const int stride = Stride(plane);
  for (int r = 0; r < 8; ++r)
    std::copy(values + 8 * r, values + 8 * r + 8, overlap[plane].begin() + (size_t(y + r) * stride + x));
  overlapParts[plane][size_t(y / 8) * (stride / 8) + x / 8] = 1;
}

Frame FrameFromI420(const uint8_t* data, int width, int height) {
  Frame f = MakeFrame(width, height);
  for (int p = 0; p < 3; ++p) {
    const int w = p ? ChromaSize(width) : width, h = p ? ChromaSize(height) : height;
    for (int y = 0; y < f.Rows(p); ++y) {
      const uint8_t* row = data + size_t(std::min(y, h - 1)) * w;
      uint8_t* dst = f.At(p, 0, y);
      for (int x = 0; x < f.Stride(p); ++x) dst[x] = row[std::min(x, w - 1)];
    }
    data += size_t(w) * h;
  }
  return f;
}

void AppendI420(const Frame& f, std::vector<uint8_t>& out) {
  for (int p = 0; p < 3; ++p) {
    const int w = p ? ChromaSize(f.width) : f.width, h = p ? ChromaSize(f.height) : f.height;
    for (int y = 0; y < h; ++y) out.insert(out.end(), f.At(p, 0, y), f.At(p, 0, y) + w);
  }
}

}  // namespace wmvwrite
