// Pictures the writer codes and rebuilds: three planes padded to whole macroblocks, the source
// edge repeated into the padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wmvwrite {

struct Frame {
  int width = 0, height = 0;  // the picture's own size
  int mbWide = 0, mbHigh = 0;
  std::vector<uint8_t> planes[3];  // Y (16 mbWide x 16 mbHigh), Cb, Cr (8 mbWide x 8 mbHigh)
  int Stride(int plane) const { return plane == 0 ? 16 * mbWide : 8 * mbWide; }
  int Rows(int plane) const { return plane == 0 ? 16 * mbHigh : 8 * mbHigh; }
  uint8_t* At(int plane, int x, int y) {
    return planes[plane].data() + size_t(y) * Stride(plane) + x;
  }
  const uint8_t* At(int plane, int x, int y) const {
    return planes[plane].data() + size_t(y) * Stride(plane) + x;
  }
  // Pictures with overlap smoothing: the signed values of their intra blocks, laid out like
  // the planes, and which 8x8 blocks hold one; empty otherwise.
  std::vector<int16_t> overlap[3];
  std::vector<uint8_t> overlapParts[3];
  bool Overlapped() const { return !overlap[0].empty(); }
  // Makes the picture overlapped, with no block kept yet.
  void StartOverlap();
  // Keeps the 8x8 values of the block at sample (x, y) of a plane.
  void KeepOverlap(int plane, int x, int y, const int16_t values[64]);
};

// Bytes of one I420 picture of the size: chroma (width + 1) / 2 by (height + 1) / 2.
size_t I420Bytes(int width, int height);
// An empty frame of the size (all planes zero).
Frame MakeFrame(int width, int height);
// The frame of an I420 picture of I420Bytes(width, height) bytes.
Frame FrameFromI420(const uint8_t* data, int width, int height);
// The picture's own part of the frame, appended as I420.
void AppendI420(const Frame& frame, std::vector<uint8_t>& out);

}  // namespace wmvwrite
