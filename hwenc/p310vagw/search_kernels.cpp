// The portable search kernels, and the choice of the set in use.
#include "hwenc/p310vagw/search_kernels.h"

#include <cstdlib>
#include <cstring>

namespace p310vagw {
namespace {

void ColumnSums8(const uint8_t* top, ptrdiff_t stride, int width, uint16_t* col) {
  for (int i = 0; i < width; ++i) {
    unsigned sum = 0;
    for (int r = 0; r < 8; ++r) sum += top[r * stride + i];
    col[i] = static_cast<uint16_t>(sum);
  }
}

void RowSums8(const uint16_t* col, int count, uint16_t* out) {
  for (int i = 0; i < count; ++i) {
    unsigned sum = 0;
    for (int j = 0; j < 8; ++j) sum += col[i + j];
    out[i] = static_cast<uint16_t>(sum);
  }
}

uint64_t QuadrantBounds(const uint16_t* sums, ptrdiff_t pitch, const uint16_t quadrant[4],
                        int count, uint32_t limit, uint16_t* bounds, uint16_t* bottoms) {
  uint64_t mask = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t part[2] = {0, 0};
    for (int k = 0; k < 4; ++k) {
      const int s = sums[8 * (k >> 1) * pitch + 8 * (k & 1) + i];
      part[k >> 1] += static_cast<uint32_t>(std::abs(quadrant[k] - s));
    }
    const uint32_t bound = part[0] + part[1];
    bounds[i] = static_cast<uint16_t>(bound);
    bottoms[i] = static_cast<uint16_t>(part[1]);
    if (bound <= limit) mask |= uint64_t{1} << i;
  }
  return mask;
}

void Pack16(const uint8_t* block, ptrdiff_t stride, uint8_t* packed) {
  for (int r = 0; r < 16; ++r) std::memcpy(packed + 16 * r, block + r * stride, 16);
}

uint32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, int rows) {
  uint32_t sad = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x)
      sad += static_cast<uint32_t>(std::abs(cur[16 * y + x] - ref[y * stride + x]));
  return sad;
}

uint32_t Sad16Below(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, uint32_t bottomBound,
                    uint32_t cut) {
  const uint32_t top = Sad16(cur, ref, stride, 8);
  if (top + bottomBound >= cut) return top + bottomBound;
  return top + Sad16(cur + 16 * 8, ref + 8 * stride, stride, 8);
}

uint32_t Residual8(const uint8_t* cur, const uint8_t* pred, ptrdiff_t stride, int16_t* out,
                   uint32_t* squares) {
  uint32_t sum = 0, square = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int d = cur[y * stride + x] - pred[y * stride + x];
      out[8 * y + x] = static_cast<int16_t>(d);
      sum += static_cast<uint32_t>(std::abs(d));
      square += static_cast<uint32_t>(d * d);
    }
  *squares = square;
  return sum;
}

uint32_t SadQuadrants16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                        uint16_t quadrants[4]) {
  uint32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const ptrdiff_t at = 8 * (q >> 1) * stride + 8 * (q & 1);
    uint32_t sad = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        sad += static_cast<uint32_t>(
            std::abs(cur[16 * (8 * (q >> 1) + y) + 8 * (q & 1) + x] - ref[at + y * stride + x]));
    quadrants[q] = static_cast<uint16_t>(sad);
    total += sad;
  }
  return total;
}

uint32_t Sad8(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride) {
  uint32_t sad = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      sad += static_cast<uint32_t>(std::abs(cur[y * stride + x] - ref[y * stride + x]));
  return sad;
}

void Interpolate(const uint8_t* ref, ptrdiff_t stride, int count, uint8_t* h, uint8_t* v,
                 uint8_t* hv) {
  for (int i = 0; i < count; ++i) {
    const int a = ref[i], b = ref[i + 1], c = ref[i + stride], d = ref[i + stride + 1];
    h[i] = static_cast<uint8_t>((a + b + 1) >> 1);
    v[i] = static_cast<uint8_t>((a + c + 1) >> 1);
    hv[i] = static_cast<uint8_t>((a + b + c + d + 2) >> 2);
  }
}

const SearchKernels kPortable{"portable",
                              ColumnSums8,
                              RowSums8,
                              BlockSums8Of<ColumnSums8, RowSums8>,
                              QuadrantBounds,
                              Pack16,
                              Sad16,
                              Sad16Below,
                              BestInRowOf<Sad16Below>,
                              SearchRowsOf<QuadrantBounds, BestInRowOf<Sad16Below>>,
                              BestSad16Of<Sad16>,
                              SadQuadrants16,
                              BestQuadrantsOf<SadQuadrants16>,
                              Sad8,
                              Interpolate,
                              Residual8};

}  // namespace

const SearchKernels& PortableSearchKernels() {
  return kPortable;
}

const SearchKernels& ActiveSearchKernels() {
  static const SearchKernels& k = []() -> const SearchKernels& {
    if (std::getenv("CLIPSMITH_NO_SIMD")) return kPortable;
    if (const SearchKernels* avx512 = Avx512SearchKernels()) return *avx512;
    if (const SearchKernels* avx2 = Avx2SearchKernels()) return *avx2;
    return Sse2SearchKernels();
  }();
  return k;
}

}  // namespace p310vagw
