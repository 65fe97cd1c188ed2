// Overlap smoothing: per line across an edge, values x0 x1 | x2 x3 become weighted sums with
// weights of 8 in all, rounding alternating between lines so that no direction is favoured.
#include "codecs/wmvcommon/overlap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace wmv {
namespace {

// One line across an edge: `at` the first value after it, `step` the distance along the line.
void SmoothLine(int16_t* at, int step, int line) {
  const int r0 = line & 1 ? 3 : 4, r1 = 7 - r0;
  const int x0 = at[-2 * step], x1 = at[-step], x2 = at[0], x3 = at[step];
  at[-2 * step] = int16_t((7 * x0 + x3 + r0) >> 3);
  at[-step] = int16_t((-x0 + 7 * x1 + x2 + x3 + r1) >> 3);
  at[0] = int16_t((x0 + x1 + 7 * x2 - x3 + r0) >> 3);
  at[step] = int16_t((x0 + 7 * x3 + r1) >> 3);
}

}  // namespace

void OverlapAcrossVerticalPortable(int16_t* p, int pitch, int rows) {
  for (int i = 0; i < rows; ++i) SmoothLine(p + i * pitch, 1, i);
}

void OverlapAcrossHorizontalPortable(int16_t* p, int pitch, int columns) {
  for (int i = 0; i < columns; ++i) SmoothLine(p + i, pitch, i);
}

namespace {
const bool kUseSimd = !std::getenv("CLIPSMITH_NO_SIMD");
}  // namespace

void OverlapAcrossVertical(int16_t* p, int pitch, int rows) {
  if (kUseSimd)
    OverlapAcrossVerticalSse2(p, pitch, rows);
  else
    OverlapAcrossVerticalPortable(p, pitch, rows);
}

void OverlapAcrossHorizontal(int16_t* p, int pitch, int columns) {
  if (kUseSimd)
    OverlapAcrossHorizontalSse2(p, pitch, columns);
  else
    OverlapAcrossHorizontalPortable(p, pitch, columns);
}

void OverlapPut(uint8_t* dst, int dstPitch, const int16_t* values, int pitch) {
  if (kUseSimd)
    OverlapPutSse2(dst, dstPitch, values, pitch);
  else
    OverlapPutPortable(dst, dstPitch, values, pitch);
}

void OverlapSmoothPlane(int16_t* values, int pitch, int blocksWide, int blocksHigh,
                        const uint8_t* takesPart) {
  auto part = [&](int x, int y) { return takesPart[size_t(y) * blocksWide + x] != 0; };
  for (int y = 0; y < blocksHigh; ++y)
    for (int x = 1; x < blocksWide; ++x)
      if (part(x - 1, y) && part(x, y))
        OverlapAcrossVertical(values + size_t(8 * y) * pitch + 8 * x, pitch, 8);
  for (int y = 1; y < blocksHigh; ++y)
    for (int x = 0; x < blocksWide; ++x)
      if (part(x, y - 1) && part(x, y))
        OverlapAcrossHorizontal(values + size_t(8 * y) * pitch + 8 * x, pitch, 8);
}

void OverlapSmoothBlockRow(int16_t* values, int pitch, int blocksWide, const uint8_t* takesPart,
                           int by) {
  const uint8_t* row = takesPart + size_t(by) * blocksWide;
  int16_t* line = values + size_t(8 * by) * pitch;
  for (int x = 1; x < blocksWide; ++x)
    if (row[x - 1] && row[x]) OverlapAcrossVertical(line + 8 * x, pitch, 8);
  if (by == 0) return;
  for (int x = 0; x < blocksWide; ++x)
    if (row[x - blocksWide] && row[x]) OverlapAcrossHorizontal(line + 8 * x, pitch, 8);
}

void OverlapPutBlockRow(const int16_t* values, int pitch, int blocksWide, const uint8_t* takesPart,
                        int by, uint8_t* dst, int dstPitch) {
  for (int x = 0; x < blocksWide; ++x)
    if (takesPart[size_t(by) * blocksWide + x])
      OverlapPut(dst + size_t(8 * by) * dstPitch + 8 * x, dstPitch,
                 values + size_t(8 * by) * pitch + 8 * x, pitch);
}

void OverlapPutPortable(uint8_t* dst, int dstPitch, const int16_t* values, int pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      dst[r * dstPitch + c] = uint8_t(std::clamp(values[r * pitch + c] + 128, 0, 255));
}

void OverlapPlaneToPixels(int16_t* values, int pitch, int blocksWide, int blocksHigh,
                          const uint8_t* takesPart, uint8_t* dst, int dstPitch) {
  OverlapSmoothPlane(values, pitch, blocksWide, blocksHigh, takesPart);
  for (int y = 0; y < blocksHigh; ++y)
    for (int x = 0; x < blocksWide; ++x)
      if (takesPart[size_t(y) * blocksWide + x])
        OverlapPut(dst + size_t(8 * y) * dstPitch + 8 * x, dstPitch,
                   values + size_t(8 * y) * pitch + 8 * x, pitch);
}

}  // namespace wmv
