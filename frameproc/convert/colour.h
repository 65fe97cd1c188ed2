// Colour side of the frame library: one YUV<->RGB model (BT.601 studio range, 8 fractional
// bits, table lookups only) and the equal-size layout conversions.
#pragma once

#include <array>
#include <cstdint>

#include "frameproc/frameconv.h"

namespace frameproc {

struct ColourTables {
  std::array<int32_t, 256> luma;     // 298 (Y - 16)
  std::array<int32_t, 256> cbBlue;   // 517 (U - 128)
  std::array<int32_t, 256> cbGreen;  // 100 (U - 128)
  std::array<int32_t, 256> crGreen;  // 208 (V - 128)
  std::array<int32_t, 256> crRed;    // 409 (V - 128)
  std::array<uint8_t, 2048> clamp;   // index k + 512, k in [-512, 1535]
};

constexpr ColourTables MakeColourTables() {
  ColourTables t{};
  for (int i = 0; i < 256; ++i) {
    t.luma[i] = 298 * (i - 16);
    t.cbBlue[i] = 517 * (i - 128);
    t.cbGreen[i] = 100 * (i - 128);
    t.crGreen[i] = 208 * (i - 128);
    t.crRed[i] = 409 * (i - 128);
  }
  for (int k = -512; k < 1536; ++k) t.clamp[k + 512] = k < 0 ? 0 : k > 255 ? 255 : uint8_t(k);
  return t;
}

inline constexpr ColourTables kColour = MakeColourTables();

inline uint8_t Clamp8(int k) { return kColour.clamp[k + 512]; }

// Chroma terms of one block.
struct Chroma {
  int cb, cg, cr;
};
inline Chroma ChromaOf(uint8_t u, uint8_t v) {
  return {kColour.cbBlue[u], kColour.cbGreen[u] + kColour.crGreen[v], kColour.crRed[v]};
}

// Error-diffusion state of one pass: the bits RGB565 drops are carried into the next pixel.
struct Dither {
  int r = 0, g = 0, b = 0;

  uint16_t Pixel(uint8_t y, const Chroma& c) {
    const int l = kColour.luma[y];
    r = (r & 7) + ((l + c.cr) >> 8);
    g = (g & 3) + ((l - c.cg) >> 8);
    b = (b & 7) + ((l + c.cb) >> 8);
    return uint16_t(((Clamp8(r) & 0xF8) << 8) | ((Clamp8(g) & 0xFC) << 3) | (Clamp8(b) >> 3));
  }
};

// Descriptor checks shared by the members: non-null planes, sizes >= 1, pitch >= width.
bool ValidPlanes(const YuvPlanes& p);
bool ValidPacked(const PackedPicture& p);
// Packed YUYV rows hold whole pixel pairs: the pitch must cover width rounded up to even.
bool ValidYuyv(const PackedPicture& p);
inline int ChromaPitch(int32_t lumaPitch) { return (lumaPitch + 1) / 2; }

// Members. Target first; 0 on success, 1 when a descriptor is unusable or sizes disagree.
int Rgb24ToYuv420(const YuvPlanes& target, const PackedPicture& source);
int Rgb565ToYuv420(const YuvPlanes& target, const PackedPicture& source);
int Yuv420ToRgb24(const PackedPicture& target, const YuvPlanes& source);
int Yuv420ToRgb565(const PackedPicture& target, const YuvPlanes& source);
int Yuv420ToYuv422(const YuvPlanes& target, const YuvPlanes& source);
int Yuv422ToYuv420(const YuvPlanes& target, const YuvPlanes& source);
int Yuv420ToYuyv(const PackedPicture& target, const YuvPlanes& source);
int YuyvToYuv420(const YuvPlanes& target, const PackedPicture& source);
int YuyvToRgb565(const PackedPicture& target, const PackedPicture& source);

}  // namespace frameproc
