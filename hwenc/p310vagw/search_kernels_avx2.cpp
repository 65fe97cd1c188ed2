// AVX2 search kernels (with BMI2 for masks): sixteen columns or candidates a step, and two rows
// of sixteen samples a step for the SAD. What is left after the wide steps goes through the SSE2
// form. A second set takes the search's SADs of neighbouring candidates with AVX-512.
// gcc 12 takes the AVX-512 intrinsics' deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstring>
#include <utility>
#include <vector>

#include "hwenc/p310vagw/search_kernels.h"

namespace p310vagw {
namespace {

#define HWENC_AVX2 __attribute__((target("avx2,bmi2")))

HWENC_AVX2 __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
HWENC_AVX2 __m128i Load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

HWENC_AVX2 void ColumnSums8(const uint8_t* top, ptrdiff_t stride, int width, uint16_t* col) {
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    __m256i sum = _mm256_cvtepu8_epi16(Load128(top + i));
    for (int r = 1; r < 8; ++r)
      sum = _mm256_add_epi16(sum, _mm256_cvtepu8_epi16(Load128(top + r * stride + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(col + i), sum);
  }
  Sse2SearchKernels().columnSums8(top + i, stride, width - i, col + i);
}

HWENC_AVX2 void RowSums8(const uint16_t* col, int count, uint16_t* out) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i sum = Load256(col + i);
    for (int j = 1; j < 8; ++j) sum = _mm256_add_epi16(sum, Load256(col + i + j));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sum);
  }
  Sse2SearchKernels().rowSums8(col + i, count - i, out + i);
}

// The 8-sample row sums out[i] = row[i] + ... + row[i + 7] for i < count: two 4-sample sums
// from multiple SADs against zero, sixteen outputs a step. Reads up to row[count + 7].
HWENC_AVX2 __m256i RowSumsStep(const uint8_t* at) {
  // Each 128-bit lane uses its first 15 bytes; the second lane starts 8 samples on.
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(at)), Load128(at + 8), 1);
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi16(_mm256_mpsadbw_epu8(a, zero, 0), _mm256_mpsadbw_epu8(a, zero, 0x24));
}

HWENC_AVX2 void RowSumsOfBytes8(const uint8_t* row, int count, uint16_t* out) {
  int i = 0;
  for (; i + 17 <= count; i += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), RowSumsStep(row + i));
  if (i < count) {
    // The last step from a copy, as a step reads one byte past the samples it sums.
    alignas(32) uint8_t tail[32] = {};
    alignas(32) uint16_t sums[16];
    std::memcpy(tail, row + i, static_cast<size_t>(count + 7 - i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), RowSumsStep(tail));
    std::memcpy(out + i, sums, sizeof(uint16_t) * static_cast<size_t>(count - i));
  }
}

// Each row of 8x8 sums is the one above it plus the 8-sample row sums of the row entering the
// window, less those of the row leaving it; the last eight rows' 8-sample sums are kept in a
// ring. Sums stay below 2^16, so the 16-bit lanes' wrap in between is undone. Rows narrower
// than 16 sums go through the SSE2 form.
HWENC_AVX2 void BlockSums8(const uint8_t* luma, int width, int height, uint16_t* sums) {
  const int count = width - 7;
  if (count < 16) return Sse2SearchKernels().blockSums8(luma, width, height, sums);
  std::vector<uint16_t> rows(static_cast<size_t>(9 * count));
  uint16_t* ring[8];
  for (int r = 0; r < 8; ++r) {
    ring[r] = rows.data() + r * count;
    RowSumsOfBytes8(luma + static_cast<ptrdiff_t>(r) * width, count, ring[r]);
  }
  uint16_t* entering = rows.data() + 8 * count;
  for (int i = 0; i < count; ++i) {
    unsigned sum = 0;
    for (int r = 0; r < 8; ++r) sum += ring[r][i];
    sums[i] = static_cast<uint16_t>(sum);
  }
  for (int y = 1; y + 8 <= height; ++y) {
    RowSumsOfBytes8(luma + static_cast<ptrdiff_t>(y + 7) * width, count, entering);
    uint16_t*& leaving = ring[(y - 1) & 7];
    const uint16_t* above = sums + static_cast<ptrdiff_t>(y - 1) * width;
    uint16_t* out = sums + static_cast<ptrdiff_t>(y) * width;
    // The last step overlaps the one before it.
    for (int i = 0;; i += 16) {
      if (i + 16 > count) i = count - 16;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          _mm256_sub_epi16(_mm256_add_epi16(Load256(above + i), Load256(entering + i)),
                                           Load256(leaving + i)));
      if (i + 16 == count) break;
    }
    std::swap(leaving, entering);
  }
}

// Block sums are at most 64 x 255, so their difference fits a signed lane.
HWENC_AVX2 __m256i AbsDiff(__m256i a, __m256i b) {
  return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}

// quadrantBounds with the block's quadrant sums broadcast once for all the rows of a search;
// without kStore, the masks only (the search's row loop reads neither bounds nor bottoms).
template <bool kStore>
struct BoundsOfBlock {
  __m256i q[4];
  const ptrdiff_t pitch;
  const int count;
  HWENC_AVX2 BoundsOfBlock(const uint16_t quadrant[4], ptrdiff_t p, int n) : pitch(p), count(n) {
    for (int k = 0; k < 4; ++k) q[k] = _mm256_set1_epi16(static_cast<short>(quadrant[k]));
  }
  // Candidates i .. i + 15: 0xFFFF in the lanes of those within `lim`, and with kStore their
  // bounds and bottoms stored.
  HWENC_AVX2 inline __attribute__((always_inline)) __m256i Within(const uint16_t* sums, int i, __m256i lim,
                                                                   uint16_t* bounds, uint16_t* bottoms) const {
    const uint16_t* below = sums + 8 * pitch;
    __m256i b = AbsDiff(q[0], Load256(sums + i));
    b = _mm256_add_epi16(b, AbsDiff(q[1], Load256(sums + i + 8)));
    __m256i bottom = AbsDiff(q[2], Load256(below + i));
    bottom = _mm256_add_epi16(bottom, AbsDiff(q[3], Load256(below + i + 8)));
    b = _mm256_add_epi16(b, bottom);
    if (kStore) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bottoms + i), bottom);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bounds + i), b);
    }
    return _mm256_cmpeq_epi16(_mm256_subs_epu16(b, lim), _mm256_setzero_si256());
  }
  HWENC_AVX2 uint64_t operator()(const uint16_t* sums, uint32_t limit, uint16_t* bounds,
                                 uint16_t* bottoms) const {
    const __m256i lim = _mm256_set1_epi16(static_cast<short>(limit > 0xFFFF ? 0xFFFF : limit));
    uint64_t mask = 0;
    int i = 0;
    // 32 candidates a mask: the in-lane pack interleaves the two halves' bytes by eight, and the
    // permute puts them back in candidate order.
    for (; i + 16 < count; i += 32) {
      const __m256i both = _mm256_permute4x64_epi64(
          _mm256_packs_epi16(Within(sums, i, lim, bounds, bottoms), Within(sums, i + 16, lim, bounds, bottoms)),
          _MM_SHUFFLE(3, 1, 2, 0));
      mask |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(both))} << i;
    }
    if (i < count) {
      // Two mask bits a candidate: keep one of each pair.
      const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(Within(sums, i, lim, bounds, bottoms)));
      mask |= uint64_t{_pext_u32(bits, 0x55555555u)} << i;
    }
    return count >= 64 ? mask : mask & ((uint64_t{1} << count) - 1);
  }
};

HWENC_AVX2 uint64_t QuadrantBounds(const uint16_t* sums, ptrdiff_t pitch,
                                   const uint16_t quadrant[4], int count, uint32_t limit,
                                   uint16_t* bounds, uint16_t* bottoms) {
  return BoundsOfBlock<true>(quadrant, pitch, count)(sums, limit, bounds, bottoms);
}

// Rows in pairs, as the SADs load them.
HWENC_AVX2 void Pack16(const uint8_t* block, ptrdiff_t stride, uint8_t* packed) {
  for (int y = 0; y < 16; y += 2)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 16 * y),
                        _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(block + y * stride)),
                                                Load128(block + (y + 1) * stride), 1));
}

HWENC_AVX2 uint32_t Sad16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, int rows) {
  __m256i acc = _mm256_setzero_si256();
  int y = 0;
  for (; y + 2 <= rows; y += 2) {
    const __m256i c = Load256(cur + 16 * y);
    const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(ref + y * stride)),
                                              Load128(ref + (y + 1) * stride), 1);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c, r));
  }
  const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  uint32_t sad =
      static_cast<uint32_t>(_mm_cvtsi128_si32(both) + _mm_cvtsi128_si32(_mm_srli_si128(both, 8)));
  if (y < rows) sad += Sse2SearchKernels().sad16(cur + 16 * y, ref + y * stride, stride, rows - y);
  return sad;
}

// Rows y and y + 1 of 16 samples in one register.
HWENC_AVX2 __m256i TwoRows(const uint8_t* p, ptrdiff_t stride, int y) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p + y * stride)),
                                 Load128(p + (y + 1) * stride), 1);
}

// Rows y and y + 1 of a packed block.
HWENC_AVX2 __m256i CurRows(const uint8_t* cur, int y) {
  return Load256(cur + 16 * y);
}

HWENC_AVX2 uint32_t Sum(__m256i acc) {
  const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(both) +
                               _mm_cvtsi128_si32(_mm_srli_si128(both, 8)));
}

// The block's row pairs read from its packed form as the operands of the SADs that use them,
// for loops that hold too much else to keep all eight in registers.
struct PackedRowPairs {
  const uint8_t* cur;
  HWENC_AVX2 __m256i operator[](int j) const { return CurRows(cur, 2 * j); }
};

// The SAD lanes of a 16x16 block against the block's row pairs `rows` (in registers, or
// PackedRowPairs). The rows are reached by stepping the pointer: with their offsets kept apart,
// the compiler holds the 16 on the stack and loads them for every candidate.
template <class Rows>
HWENC_AVX2 inline __attribute__((always_inline)) __m256i SadOfRows(const Rows& rows, const uint8_t* r,
                                                                 ptrdiff_t stride) {
  // The block's rows second, so that rows read from memory are the SAD's memory operand.
  __m256i acc = _mm256_sad_epu8(TwoRows(r, stride, 0), rows[0]);
  for (int j = 1; j < 8; ++j) {
    r += 2 * stride;
    asm("" : "+r"(r));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(TwoRows(r, stride, 0), rows[j]));
  }
  return acc;
}

HWENC_AVX2 uint32_t Sad16Below(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                               uint32_t bottomBound, uint32_t cut) {
  __m256i acc = _mm256_sad_epu8(CurRows(cur, 0), TwoRows(ref, stride, 0));
  for (int y = 2; y < 8; y += 2)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(CurRows(cur, y), TwoRows(ref, stride, y)));
  const uint32_t top = Sum(acc);
  if (top + bottomBound >= cut) return top + bottomBound;
  for (int y = 8; y < 16; y += 2)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(CurRows(cur, y), TwoRows(ref, stride, y)));
  return Sum(acc);
}

// BestInRow over the current block's rows already in registers. Each candidate's SAD is taken
// whole, without the stop after the top half: whether the top half settles a candidate is
// hard to foresee, and the mispredicted branch cost more than the bottom half does. The same
// candidates win, as a SAD cut short only ever reached *best.
HWENC_AVX2 inline __attribute__((always_inline)) void BestInRowOfRows(
    const __m256i rows[8], const uint8_t* ref, ptrdiff_t stride, uint64_t mask,
    const uint16_t* bounds, uint32_t* best, int* index) {
  uint32_t b = *best;
  for (; mask; mask &= mask - 1) {
    const int i = __builtin_ctzll(mask);
    if (bounds[i] >= b) continue;
    const uint32_t sad = Sum(SadOfRows(rows, ref + i, stride));
    if (sad < b) b = sad, *index = i;
  }
  *best = b;
}

// With the current block's rows in registers across the candidates; the bottom halves' bounds
// go unused.
HWENC_AVX2 void BestInRow(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride, uint64_t mask,
                          const uint16_t* bounds, const uint16_t* /*bottoms*/, uint32_t* best,
                          int* index) {
  __m256i rows[8];
  for (int j = 0; j < 8; ++j) rows[j] = CurRows(cur, 2 * j);
  BestInRowOfRows(rows, ref, stride, mask, bounds, best, index);
}

// The SADs of a 16x16 block against the eight candidates ref + 0 .. ref + 7, in 16-bit lanes,
// by multiple SADs of 4-sample groups: the low 128-bit lane slides over ref[0 .. 15] for the
// block's columns 0 to 7, the high lane over ref[8 .. 23] for columns 8 to 15. `wide` holds each
// row of the packed block `cur` in both lanes. A lane sums at most 16 x 8 differences, and the
// two lanes' total at most 65280, so 16 bits hold every SAD. Reads ref[23] of each row.
HWENC_AVX2 inline __attribute__((always_inline)) __m128i EightSads16(const uint8_t* cur,
                                                                   const uint8_t* ref,
                                                                   ptrdiff_t stride) {
  __m256i left = _mm256_setzero_si256(), right = _mm256_setzero_si256();
  for (int y = 0; y < 16; ++y) {
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(ref)), Load128(ref + 8), 1);
    // Broadcast from memory each time: a load either way, as the rows do not stay in registers.
    const __m256i wide = _mm256_broadcastsi128_si256(Load128(cur + 16 * y));
    // Low lane: columns 0-3 then 4-7 (4 samples on); high lane: columns 8-11 then 12-15.
    left = _mm256_add_epi16(left, _mm256_mpsadbw_epu8(a, wide, 0x10));
    right = _mm256_add_epi16(right, _mm256_mpsadbw_epu8(a, wide, 0x3D));
    ref += stride;
    // Sums row by row: left to itself the compiler takes all 32 multiple SADs first and keeps
    // their results on the stack.
    asm("" : "+r"(ref), "+x"(left), "+x"(right));
  }
  const __m256i sum = _mm256_add_epi16(left, right);
  return _mm_add_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

// The two steps of the row searches' candidate loops. TakeLeastOfGroup: the first least of
// the SADs of candidates i .. i + 7 (16-bit lanes) against the best so far. TakeSingle:
// candidate i's SAD alone, the block's rows read from its packed form.
HWENC_AVX2 inline __attribute__((always_inline)) void TakeLeastOfGroup(__m128i sads, int i,
                                                                     uint32_t* best, int* index) {
  const uint32_t least = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(sads)));
  if ((least & 0xFFFF) < *best) *best = least & 0xFFFF, *index = i + static_cast<int>(least >> 16);
}

HWENC_AVX2 inline __attribute__((always_inline)) void TakeSingle(const uint8_t* cur,
                                                               const uint8_t* ref,
                                                               ptrdiff_t stride, int i,
                                                               uint32_t* best, int* index) {
  const uint32_t sad = Sum(SadOfRows(PackedRowPairs{cur}, ref + i, stride));
  if (sad < *best) *best = sad, *index = i;
}

// bestInRow for the rows of a search, the block's rows read from its packed form by the SADs
// themselves (copies made once a search cost more and stay on the stack all the same). Where a
// row's mask keeps enough of the eight candidates from its next one on, their SADs are taken
// together, and the first least of those kept stands for the eight. The bounds are not tested
// again against a best lowered since the mask was made: in the search that passes over about
// one candidate in a hundred, and as the bounds there never exceed the SADs, the same
// candidates win.
struct PackedRowSearch {
  // Eight SADs together cost about as much as three to four taken singly (measured: from 3 or
  // 4 kept, about 9% off the search's time; from 2, less).
  static constexpr int kGroupFrom = 4;
  const uint8_t* const cur;
  const ptrdiff_t stride;
  // A group starting at candidate i reads up to candidate i + 8's last sample: it must exist.
  const int groupsBelow;
  HWENC_AVX2 PackedRowSearch(const uint8_t* c, ptrdiff_t s, int count)
      : cur(c), stride(s), groupsBelow(count - 8) {}
  HWENC_AVX2 void operator()(const uint8_t* ref, uint64_t mask, const uint16_t* /*bounds*/,
                             const uint16_t* /*bottoms*/, uint32_t* best, int* index) const {
    uint32_t b = *best;
    while (mask) {
      const int i = __builtin_ctzll(mask);
      const unsigned group = static_cast<unsigned>(mask >> i) & 0xFF;
      if (i < groupsBelow && __builtin_popcount(group) >= kGroupFrom) {
        // The candidates the mask passed over weigh 0xFFFF, above every SAD.
        const __m128i passed = _mm_cmpeq_epi16(
            _mm_and_si128(_mm_set1_epi16(static_cast<short>(group)), _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128)),
            _mm_setzero_si128());
        TakeLeastOfGroup(_mm_or_si128(EightSads16(cur, ref + i, stride), passed), i, &b, index);
        mask &= ~(uint64_t{0xFF} << i);
      } else {
        TakeSingle(cur, ref, stride, i, &b, index);
        mask &= mask - 1;
      }
    }
    *best = b;
  }
};

// The rows in one call: nothing goes through a pointer.
HWENC_AVX2 void SearchRows(const uint8_t* cur, const uint8_t* ref, const uint16_t* sums,
                           ptrdiff_t stride, const uint16_t quadrant[4], int count, int rows,
                           uint32_t* best, int* row, int* index) {
  const BoundsOfBlock<false> rowBounds(quadrant, stride, count);
  const PackedRowSearch rowSearch(cur, stride, count);
  ScanRows(rowBounds, rowSearch, ref, sums, stride, rows, best, row, index);
}

#define HWENC_AVX512 __attribute__((target("avx2,bmi2,avx512f,avx512bw,avx512vl")))

// bestInRow for the rows of a search with AVX-512: where a row's mask keeps three or more of the
// eight candidates from its next one on, their SADs come together from double-block SADs of
// 4-sample groups (each 128-bit lane one group of the block's row, its sums at eight offsets),
// sixteen of them for the eight, half the work of PackedRowSearch's multiple SADs. Other
// candidates take their SADs singly, as there.
struct WindowRowSearch {
  // Measured over 99 picture pairs of the bench's source: from 3 kept, about 10% off the
  // search's time; from 2 or 1, less.
  static constexpr int kWindowFrom = 3;
  const uint8_t* const cur;
  const ptrdiff_t stride;
  const int count;
  // Row r of the block with lane k holding its 4-sample group k four times.
  __m512i groups[16];
  HWENC_AVX512 WindowRowSearch(const uint8_t* c, ptrdiff_t s, int n) : cur(c), stride(s), count(n) {
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    for (int r = 0; r < 16; ++r)
      groups[r] = _mm512_permutexvar_epi32(spread, _mm512_castsi128_si512(Load128(c + 16 * r)));
  }
  // The SADs of candidates i .. i + 7 in 16-bit lanes, 0xFFFF (above every SAD) for those not in
  // `kept`. Reads no sample past the row's last candidate's. A lane sums at most 16 x 4
  // differences and the four lanes' total is at most 65280, so 16 bits hold every SAD.
  HWENC_AVX512 inline __attribute__((always_inline)) __m128i WindowSads(const uint8_t* ref, int i,
                                                                     unsigned kept) const {
    // Lane k of a reference row: its samples 4k .. 4k + 15 from candidate i on, for group k.
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6);
    const int valid = count - i < 8 ? count - i : 8;
    const __mmask32 within = static_cast<__mmask32>((uint64_t{1} << (valid + 15)) - 1);
    const uint8_t* r = ref + i;
    __m512i acc = _mm512_setzero_si512();
    for (int y = 0; y < 16; ++y) {
      const __m512i row = _mm512_permutexvar_epi32(lanes, _mm512_castsi256_si512(_mm256_maskz_loadu_epi8(within, r)));
      // Dword pattern 0, 1, 1, 2 gives each lane's group at offsets 0 to 7.
      acc = _mm512_add_epi16(acc, _mm512_dbsad_epu8(groups[y], row, 0x94));
      r += stride;
      asm("" : "+r"(r));
    }
    const __m256i half = _mm256_add_epi16(_mm512_castsi512_si256(acc), _mm512_extracti64x4_epi64(acc, 1));
    const __m128i sads = _mm_add_epi16(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return _mm_mask_mov_epi16(sads, static_cast<__mmask8>(~kept), _mm_set1_epi16(-1));
  }
  HWENC_AVX512 void operator()(const uint8_t* ref, uint64_t mask, const uint16_t* /*bounds*/,
                               const uint16_t* /*bottoms*/, uint32_t* best, int* index) const {
    // PackedRowSearch's loop with its group step: the loop cannot be one template over the step,
    // as an AVX-512 step does not inline into a function compiled for AVX2 alone.
    uint32_t b = *best;
    while (mask) {
      const int i = __builtin_ctzll(mask);
      const unsigned kept = static_cast<unsigned>(mask >> i) & 0xFF;
      if (__builtin_popcount(kept) >= kWindowFrom) {
        TakeLeastOfGroup(WindowSads(ref, i, kept), i, &b, index);
        mask &= ~(uint64_t{0xFF} << i);
      } else {
        TakeSingle(cur, ref, stride, i, &b, index);
        mask &= mask - 1;
      }
    }
    *best = b;
  }
};

HWENC_AVX512 void SearchRows512(const uint8_t* cur, const uint8_t* ref, const uint16_t* sums,
                                ptrdiff_t stride, const uint16_t quadrant[4], int count, int rows,
                                uint32_t* best, int* row, int* index) {
  const BoundsOfBlock<false> rowBounds(quadrant, stride, count);
  const WindowRowSearch rowSearch(cur, stride, count);
  ScanRows(rowBounds, rowSearch, ref, sums, stride, rows, best, row, index);
}

// The four-sample average in 16-bit lanes.
HWENC_AVX2 __m256i Average4(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, d));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// The in-lane unpacks and the in-lane pack undo each other's order.
HWENC_AVX2 void Interpolate(const uint8_t* ref, ptrdiff_t stride, int count, uint8_t* h,
                            uint8_t* v, uint8_t* hv) {
  const __m256i zero = _mm256_setzero_si256();
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = Load256(ref + i), b = Load256(ref + i + 1);
    const __m256i c = Load256(ref + i + stride), d = Load256(ref + i + stride + 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h + i), _mm256_avg_epu8(a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + i), _mm256_avg_epu8(a, c));
    const __m256i lo =
        Average4(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                 _mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i hi =
        Average4(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                 _mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hv + i), _mm256_packus_epi16(lo, hi));
  }
  Sse2SearchKernels().interpolate(ref + i, stride, count - i, h + i, v + i, hv + i);
}

HWENC_AVX2 uint32_t SadQuadrants16(const uint8_t* cur, const uint8_t* ref, ptrdiff_t stride,
                                   uint16_t quadrants[4]) {
  // Lanes: left and right halves of an even row, then of the odd row below it.
  __m256i top = _mm256_sad_epu8(CurRows(cur, 0), TwoRows(ref, stride, 0));
  for (int y = 2; y < 8; y += 2)
    top = _mm256_add_epi64(top, _mm256_sad_epu8(CurRows(cur, y), TwoRows(ref, stride, y)));
  __m256i bottom = _mm256_sad_epu8(CurRows(cur, 8), TwoRows(ref, stride, 8));
  for (int y = 10; y < 16; y += 2)
    bottom = _mm256_add_epi64(bottom, _mm256_sad_epu8(CurRows(cur, y), TwoRows(ref, stride, y)));
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
  const __m128i b =
      _mm_add_epi64(_mm256_castsi256_si128(bottom), _mm256_extracti128_si256(bottom, 1));
  quadrants[0] = static_cast<uint16_t>(_mm_cvtsi128_si32(t));
  quadrants[1] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
  quadrants[2] = static_cast<uint16_t>(_mm_cvtsi128_si32(b));
  quadrants[3] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(b, 8)));
  return uint32_t{quadrants[0]} + quadrants[1] + quadrants[2] + quadrants[3];
}

// Two rows of 8 samples in one register.
HWENC_AVX2 __m128i TwoRows8(const uint8_t* p, ptrdiff_t stride) {
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(p + stride)));
}

// Two rows a step: their SAD in 8 bits, their differences and squares in 16-bit lanes.
HWENC_AVX2 uint32_t Residual8(const uint8_t* cur, const uint8_t* pred, ptrdiff_t stride,
                              int16_t* out, uint32_t* squares) {
  __m128i sum = _mm_setzero_si128();
  __m256i square = _mm256_setzero_si256();
  for (int y = 0; y < 8; y += 2) {
    const __m128i c = TwoRows8(cur + y * stride, stride), p = TwoRows8(pred + y * stride, stride);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(c, p));
    const __m256i d = _mm256_sub_epi16(_mm256_cvtepu8_epi16(c), _mm256_cvtepu8_epi16(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * y), d);
    square = _mm256_add_epi32(square, _mm256_madd_epi16(d, d));  // 64 x 255^2 fits 32 bits
  }
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(square), _mm256_extracti128_si256(square, 1));
  s = _mm_add_epi32(s, _mm_unpackhi_epi64(s, s));
  s = _mm_add_epi32(s, _mm_srli_epi64(s, 32));
  *squares = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum))));
}

// The block's rows stay in registers across the candidates; the choice is made without a
// branch, as which candidate wins is hard to foresee.
HWENC_AVX2 void BestSad16(const uint8_t* cur, const uint8_t* const* refs, int count,
                          ptrdiff_t stride, uint32_t* best, int* index) {
  __m256i rows[8];
  for (int j = 0; j < 8; ++j) rows[j] = CurRows(cur, 2 * j);
  uint32_t b = *best;
  int chosen = *index;
  for (int c = 0; c < count; ++c) {
    const uint32_t sad = Sum(SadOfRows(rows, refs[c], stride));
    const bool better = sad < b;
    b = better ? sad : b;
    chosen = better ? c : chosen;
  }
  *best = b;
  *index = chosen;
}

// The block's rows stay in registers across the candidates, and the least SADs and their
// candidates are kept in vector lanes, chosen without branches.
HWENC_AVX2 void BestQuadrants(const uint8_t* cur, const uint8_t* const* refs, int count,
                              ptrdiff_t stride, uint16_t best[4], int index[4]) {
  __m256i rows[8];
  for (int j = 0; j < 8; ++j) rows[j] = CurRows(cur, 2 * j);
  __m128i least = _mm_set1_epi32(INT32_MAX), chosen = _mm_setzero_si128();
  for (int c = 0; c < count; ++c) {
    const uint8_t* r = refs[c];
    const uint8_t* below = r + 8 * stride;
    // Lanes: left and right halves of an even row, then of the odd row below it. The pointers
    // step, as in SadOfRows.
    __m256i top = _mm256_sad_epu8(rows[0], TwoRows(r, stride, 0));
    __m256i bottom = _mm256_sad_epu8(rows[4], TwoRows(below, stride, 0));
    for (int j = 1; j < 4; ++j) {
      r += 2 * stride;
      below += 2 * stride;
      asm("" : "+r"(r), "+r"(below));
      top = _mm256_add_epi64(top, _mm256_sad_epu8(rows[j], TwoRows(r, stride, 0)));
      bottom = _mm256_add_epi64(bottom, _mm256_sad_epu8(rows[4 + j], TwoRows(below, stride, 0)));
    }
    const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    const __m128i b =
        _mm_add_epi64(_mm256_castsi256_si128(bottom), _mm256_extracti128_si256(bottom, 1));
    // 32-bit lanes: top-left, top-right, bottom-left, bottom-right.
    const __m128i q = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(t), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i better = _mm_cmplt_epi32(q, least);
    least = _mm_min_epi32(q, least);
    chosen = _mm_blendv_epi8(chosen, _mm_set1_epi32(c), better);
  }
  alignas(16) int32_t l[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(l), least);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), chosen);
  for (int k = 0; k < 4; ++k) best[k] = static_cast<uint16_t>(l[k]);
}

const SearchKernels kAvx2{"avx2",
                          ColumnSums8,
                          RowSums8,
                          BlockSums8,
                          QuadrantBounds,
                          Pack16,
                          Sad16,
                          Sad16Below,
                          BestInRow,
                          SearchRows,
                          BestSad16,
                          SadQuadrants16,
                          BestQuadrants,
                          Sse2SearchKernels().sad8,
                          Interpolate,
                          Residual8};

const SearchKernels kAvx512{"avx512",
                            ColumnSums8,
                            RowSums8,
                            BlockSums8,
                            QuadrantBounds,
                            Pack16,
                            Sad16,
                            Sad16Below,
                            BestInRow,
                            SearchRows512,
                            BestSad16,
                            SadQuadrants16,
                            BestQuadrants,
                            Sse2SearchKernels().sad8,
                            Interpolate,
                            Residual8};

}  // namespace

const SearchKernels* Avx512SearchKernels() {
  return Avx2SearchKernels() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl")
             ? &kAvx512
             : nullptr;
}

const SearchKernels* Avx2SearchKernels() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") ? &kAvx2 : nullptr;
}

}  // namespace p310vagw
