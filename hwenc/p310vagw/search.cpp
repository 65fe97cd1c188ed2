// The full-pel search. The zero vector comes first and the others in raster order, so a later
// candidate wins only with a SAD strictly below the best so far; it is passed over once a lower
// bound of its SAD reaches the best: the bound from the block sums (with the AVX2 and AVX-512
// kernels, against the best as it stood when its pair of rows began), then (portable and SSE2
// kernels) the top half's SAD with the bottom half's bound.
#include "hwenc/p310vagw/search.h"

#include <algorithm>
#include <cstdlib>

namespace p310vagw {
namespace {

struct Range {
  int dxMin, dxMax, dyMin, dyMax;
};

Range RangeOf(int width, int height, int x, int y) {
  return {std::max(-kSearchRange, -x), std::min(kSearchRange, width - 16 - x),
          std::max(-kSearchRange, -y), std::min(kSearchRange, height - 16 - y)};
}

}  // namespace

void ComputeBlockSums(const SearchKernels& k, const uint8_t* luma, int width, int height,
                      std::vector<uint16_t>& sums) {
  const size_t rows = static_cast<size_t>(height - 7);
  sums.resize(rows * static_cast<size_t>(width) + kBoundOverread);
  k.blockSums8(luma, width, height, sums.data());
  std::fill(sums.begin() + static_cast<ptrdiff_t>(rows * width), sums.end(), 0);
  for (size_t r = 0; r < rows; ++r)
    std::fill_n(sums.begin() + static_cast<ptrdiff_t>(r * width + width - 7), 7, 0);
}

FullPelMatch SearchFullPelExhaustive(const uint8_t* cur, const uint8_t* ref, int width, int height,
                                     int x, int y) {
  auto sad = [&](int dx, int dy) {
    uint32_t s = 0;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c)
        s += static_cast<uint32_t>(
            std::abs(cur[(y + r) * width + x + c] - ref[(y + dy + r) * width + x + dx + c]));
    return s;
  };
  FullPelMatch best{0, 0, sad(0, 0)};
  const Range range = RangeOf(width, height, x, y);
  for (int dy = range.dyMin; dy <= range.dyMax; ++dy)
    for (int dx = range.dxMin; dx <= range.dxMax; ++dx) {
      const uint32_t s = sad(dx, dy);
      if (s < best.sad) best = {dx, dy, s};
    }
  return best;
}

FullPelMatch SearchFullPel(const SearchKernels& k, const uint8_t* cur, const uint8_t* ref,
                           const uint16_t* sums, int width, int height, int x, int y) {
  alignas(32) uint8_t packed[256];
  k.pack16(cur + y * width + x, width, packed);
  return SearchFullPelPacked(k, packed, ref, sums, width, height, x, y);
}

FullPelMatch SearchFullPelPacked(const SearchKernels& k, const uint8_t* packed, const uint8_t* ref,
                                 const uint16_t* sums, int width, int height, int x, int y) {
  const ptrdiff_t stride = width;
  const uint8_t* colocated = ref + y * stride + x;
  const Range range = RangeOf(width, height, x, y);
  // The quadrants' sums are their SADs against zeros.
  alignas(32) static constexpr uint8_t kZeros[256] = {};
  uint16_t quadrant[4];
  k.sadQuadrants16(packed, kZeros, 16, quadrant);
  FullPelMatch best{0, 0, k.sad16(packed, colocated, stride, 16)};
  const int count = range.dxMax - range.dxMin + 1;
  int row = -1, index = -1;
  k.searchRows(packed, colocated + range.dyMin * stride + range.dxMin,
               sums + (y + range.dyMin) * stride + x + range.dxMin, stride, quadrant, count,
               range.dyMax - range.dyMin + 1, &best.sad, &row, &index);
  if (row >= 0) best.dx = range.dxMin + index, best.dy = range.dyMin + row;
  return best;
}

}  // namespace p310vagw
