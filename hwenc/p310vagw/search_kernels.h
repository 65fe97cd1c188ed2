// Kernels of the hardware model: for the motion search, 8x8 block sums of the reference,
// lower bounds of a row of candidates from those sums, the reference's half-sample planes and
// SADs; for block coding, residuals. A portable set with the exact arithmetic, and SSE2, AVX2
// and AVX-512 sets that give identical results; the set in use is chosen once from the
// processor's features, and CLIPSMITH_NO_SIMD keeps the portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace p310vagw {

// Reads past the last candidate of a bound row: the block-sum plane keeps this many spare
// entries after its last row.
constexpr int kBoundOverread = 48;
// At most this many candidates in one bound row.
constexpr int kMaxBoundRow = 64;

struct SearchKernels {
  const char* name;
  // col[i] = sum of the 8 samples top[r * stride + i], r < 8, for i < width.
  void (*columnSums8)(const uint8_t* top, ptrdiff_t stride, int width, uint16_t* col);
  // out[i] = col[i] + ... + col[i + 7] for i < count; col holds count + 7 entries.
  void (*rowSums8)(const uint16_t* col, int count, uint16_t* out);
  // sums[y * width + x] = the sum of the 8x8 block of luma (pitch = width) at (x, y), for
  // x <= width - 8 and y <= height - 8; the other entries of those rows are left as they are.
  void (*blockSums8)(const uint8_t* luma, int width, int height, uint16_t* sums);
  // For candidate i < count: bounds[i] = sum over the quadrants k of |quadrant[k] - the 8x8
  // sum of the candidate's quadrant k|, where the candidate's top-left 8x8 sum is sums[i]
  // and its other quadrants lie 8 entries right and 8 rows (of `pitch` entries) down; bottoms[i]
  // is the part of the bottom quadrants. Returns the mask of the candidates whose bound is at
  // most `limit`. count <= kMaxBoundRow, and bounds and bottoms hold kMaxBoundRow entries; the
  // kernel may read up to kBoundOverread entries past the row.
  uint64_t (*quadrantBounds)(const uint16_t* sums, ptrdiff_t pitch, const uint16_t quadrant[4],
                             int count, uint32_t limit, uint16_t* bounds, uint16_t* bottoms);
  // The 16x16 block at `block` packed 16 bytes a row, as the 16-wide SADs take it. The vector
  // sets store it in the widths their SADs load it in: a wider load from narrower stores waits
  // for them to reach the cache.
  void (*pack16)(const uint8_t* block, ptrdiff_t stride, uint8_t* packed);
  // The 16-wide SADs take the current block packed, 16 bytes a row (rows in pairs make one
  // 32-byte load), and the reference with its stride.
  // SAD of `rows` rows of 16 samples.
  uint32_t (*sad16)(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, int rows);
  // The SAD of a 16x16 block when it is below `cut`. The top half is taken first; when its SAD
  // plus `bottomBound` (a lower bound of the bottom half's) reaches `cut`, that sum is returned
  // as it stands.
  uint32_t (*sad16Below)(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                         uint32_t bottomBound, uint32_t cut);
  // For the candidates of `mask` in increasing order, candidate i at ref + i: passes over those
  // whose bounds[i] reaches *best, takes sad16Below of the others with bottoms[i] and *best (or
  // the whole SAD, which decides the same), and keeps each SAD below *best in *best, with its i
  // in *index (untouched when none is).
  void (*bestInRow)(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, uint64_t mask,
                    const uint16_t* bounds, const uint16_t* bottoms, uint32_t* best, int* index);
  // The full-pel search over `rows` rows of `count` candidates: row j's candidate i at
  // ref + j * stride + i, its top-left 8x8 sum at sums[j * stride + i] (the block sums' pitch is
  // the stride). While *best > 0, each row's bounds (quadrantBounds below *best) pick the
  // candidates for bestInRow; a candidate below *best sets *best, *row and *index.
  void (*searchRows)(const uint8_t* cur, const uint8_t* ref, const uint16_t* sums, ptrdiff_t stride,
                     const uint16_t quadrant[4], int count, int rows, uint32_t* best, int* row,
                     int* index);
  // For the candidates refs[0] .. refs[count - 1] in order: each 16x16 SAD below *best sets
  // *best, and its candidate *index (untouched when none is).
  void (*bestSad16)(const uint8_t* cur, const uint8_t* const* refs, int count, ptrdiff_t stride,
                    uint32_t* best, int* index);
  // SAD of a 16x16 block and of its four 8x8 quadrants (top-left, top-right, bottom-left,
  // bottom-right).
  uint32_t (*sadQuadrants16)(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                             uint16_t quadrants[4]);
  // For each 8x8 quadrant k of a 16x16 block (top-left, top-right, bottom-left, bottom-right):
  // the least SAD over the candidates refs[0] .. refs[count - 1] (count >= 1) in best[k], and the
  // first candidate giving it in index[k].
  void (*bestQuadrants)(const uint8_t* cur, const uint8_t* const* refs, int count,
                        ptrdiff_t stride, uint16_t best[4], int index[4]);
  // SAD of an 8x8 block.
  uint32_t (*sad8)(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride);
  // The half-sample predictions of rounding 0 at ref[i], i < count: h[i] between ref[i] and
  // ref[i + 1], v[i] between ref[i] and ref[i + stride], hv[i] among the four. Reads
  // ref[count + stride].
  void (*interpolate)(const uint8_t* ref, ptrdiff_t stride, int count, uint8_t* h, uint8_t* v,
                      uint8_t* hv);
  // out = cur - pred over an 8x8 block, row-major; returns the sum of |out|, and the sum of
  // out squared in *squares.
  uint32_t (*residual8)(const uint8_t* cur, const uint8_t* pred, ptrdiff_t stride, int16_t* out,
                        uint32_t* squares);
};

// blockSums8 over a set's columnSums8 and rowSums8: the column sums move down a row at a time.
template <void (*ColumnSums8)(const uint8_t*, ptrdiff_t, int, uint16_t*),
          void (*RowSums8)(const uint16_t*, int, uint16_t*)>
void BlockSums8Of(const uint8_t* luma, int width, int height, uint16_t* sums) {
  std::vector<uint16_t> col(static_cast<size_t>(width));
  ColumnSums8(luma, width, width, col.data());
  for (int r = 0; r + 8 <= height; ++r) {
    if (r > 0) {
      // The window moves down one row: add the row entering it, drop the one leaving.
      const uint8_t* enter = luma + static_cast<ptrdiff_t>(r + 7) * width;
      const uint8_t* leave = luma + static_cast<ptrdiff_t>(r - 1) * width;
      for (int i = 0; i < width; ++i)
        col[i] = static_cast<uint16_t>(col[i] + enter[i] - leave[i]);
    }
    RowSums8(col.data(), width - 7, sums + static_cast<ptrdiff_t>(r) * width);
  }
}

// bestInRow over a set's sad16Below.
template <uint32_t (*Sad16Below)(const uint8_t*, const uint8_t*, ptrdiff_t, uint32_t, uint32_t)>
void BestInRowOf(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, uint64_t mask,
                 const uint16_t* bounds, const uint16_t* bottoms, uint32_t* best, int* index) {
  uint32_t b = *best;
  for (; mask; mask &= mask - 1) {
    const int i = __builtin_ctzll(mask);
    if (bounds[i] >= b) continue;
    const uint32_t sad = Sad16Below(cur, ref + i, stride, bottoms[i], b);
    if (sad < b) b = sad, *index = i;
  }
  *best = b;
}

// bestSad16 over a set's sad16.
template <uint32_t (*Sad16)(const uint8_t*, const uint8_t*, ptrdiff_t, int)>
void BestSad16Of(const uint8_t* cur, const uint8_t* const* refs, int count, ptrdiff_t stride,
                 uint32_t* best, int* index) {
  for (int c = 0; c < count; ++c) {
    const uint32_t sad = Sad16(cur, refs[c], stride, 16);
    if (sad < *best) *best = sad, *index = c;
  }
}

// bestQuadrants over a set's sadQuadrants16.
template <uint32_t (*SadQuadrants16)(const uint8_t*, const uint8_t*, ptrdiff_t, uint16_t*)>
void BestQuadrantsOf(const uint8_t* cur, const uint8_t* const* refs, int count, ptrdiff_t stride,
                     uint16_t best[4], int index[4]) {
  for (int c = 0; c < count; ++c) {
    uint16_t quadrants[4];
    SadQuadrants16(cur, refs[c], stride, quadrants);
    for (int k = 0; k < 4; ++k) {
      if (c > 0 && quadrants[k] >= best[k]) continue;
      best[k] = quadrants[k];
      index[k] = c;
    }
  }
}

// The row loop of searchRows: rowBounds(sums, limit, bounds, bottoms) is a set's quadrantBounds
// for the row whose sums start at `sums`, and rowSearch(ref, mask, bounds, bottoms, best, index)
// its bestInRow for the row at ref.
template <class RowBounds, class RowSearch>
inline __attribute__((always_inline)) void ScanRows(const RowBounds& rowBounds,
                                                    const RowSearch& rowSearch, const uint8_t* ref,
                                                    const uint16_t* sums, ptrdiff_t stride, int rows,
                                                    uint32_t* best, int* row, int* index) {
  // Rows in pairs: one test for both being ruled out, the common case away from the best.
  uint16_t bounds[2][kMaxBoundRow], bottoms[2][kMaxBoundRow];
  for (int j = 0; j < rows && *best > 0; j += 2) {
    const uint64_t first = rowBounds(sums + j * stride, *best - 1, bounds[0], bottoms[0]);
    const uint64_t second =
        j + 1 < rows ? rowBounds(sums + (j + 1) * stride, *best - 1, bounds[1], bottoms[1]) : 0;
    if (!(first | second)) continue;
    int i = -1;
    rowSearch(ref + j * stride, first, bounds[0], bottoms[0], best, &i);
    if (i >= 0) *row = j, *index = i;
    i = -1;
    rowSearch(ref + (j + 1) * stride, second, bounds[1], bottoms[1], best, &i);
    if (i >= 0) *row = j + 1, *index = i;
  }
}

// searchRows over a set's quadrantBounds and bestInRow.
template <uint64_t (*QuadrantBounds)(const uint16_t*, ptrdiff_t, const uint16_t*, int, uint32_t,
                                     uint16_t*, uint16_t*),
          void (*BestInRow)(const uint8_t*, const uint8_t*, ptrdiff_t, uint64_t, const uint16_t*,
                            const uint16_t*, uint32_t*, int*)>
void SearchRowsOf(const uint8_t* cur, const uint8_t* ref, const uint16_t* sums, ptrdiff_t stride,
                  const uint16_t quadrant[4], int count, int rows, uint32_t* best, int* row,
                  int* index) {
  const auto rowBounds = [&](const uint16_t* at, uint32_t limit, uint16_t* bounds,
                             uint16_t* bottoms) {
    return QuadrantBounds(at, stride, quadrant, count, limit, bounds, bottoms);
  };
  const auto rowSearch = [&](const uint8_t* at, uint64_t mask, const uint16_t* bounds,
                             const uint16_t* bottoms, uint32_t* b, int* i) {
    BestInRow(cur, at, stride, mask, bounds, bottoms, b, i);
  };
  ScanRows(rowBounds, rowSearch, ref, sums, stride, rows, best, row, index);
}

const SearchKernels& PortableSearchKernels();
const SearchKernels& Sse2SearchKernels();
// Null when the processor lacks AVX2 (or BMI2, which it uses for masks).
const SearchKernels* Avx2SearchKernels();
// The AVX2 set with the search's SADs of candidate windows from AVX-512 (BW, VL); null
// without them.
const SearchKernels* Avx512SearchKernels();
// The set the search uses.
const SearchKernels& ActiveSearchKernels();

}  // namespace p310vagw
