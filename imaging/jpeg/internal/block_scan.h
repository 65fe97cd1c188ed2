// The mask of a quantised block's non-zero coefficients in zig-zag order, which the entropy
// coder walks instead of testing all 63 AC positions.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "imaging/jpeg/internal/tables.h"

namespace jpeg {

// For each row of a block and each pattern of non-zero columns in it, those positions as bits
// of a zig-zag mask: eight look-ups turn a natural-order mask into a zig-zag one.
struct ZigzagMaskTable {
  uint64_t bits[8][256];
};

constexpr ZigzagMaskTable MakeZigzagMaskTable() {
  // Zig-zag position of each natural (row by row) position, by walking the anti-diagonals:
  // even ones run up and to the right, odd ones down and to the left.
  int position[64] = {};
  int pos = 0;
  for (int sum = 0; sum < 15; ++sum)
    for (int i = 0; i <= sum; ++i) {
      const int row = sum % 2 == 0 ? sum - i : i, col = sum - row;
      if (row < 8 && col < 8) position[row * 8 + col] = pos++;
    }
  ZigzagMaskTable t{};
  for (int row = 0; row < 8; ++row)
    for (int pattern = 0; pattern < 256; ++pattern)
      for (int col = 0; col < 8; ++col)
        if (pattern >> col & 1) t.bits[row][pattern] |= uint64_t(1) << position[row * 8 + col];
  return t;
}

inline constexpr ZigzagMaskTable kZigzagMask = MakeZigzagMaskTable();

inline uint64_t ToZigzagMask(uint64_t natural) {
  uint64_t zz = 0;
  for (int row = 0; row < 8; ++row) zz |= kZigzagMask.bits[row][(natural >> (8 * row)) & 0xFF];
  return zz;
}

// Bit k set when block[k] is non-zero.
inline uint64_t NonZeroMask(const int16_t* block) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= uint64_t(block[k] != 0) << k;
  return mask;
}

// SSE2 twin of NonZeroMask: sixteen coefficients per byte mask.
inline uint64_t NonZeroMaskSse2(const int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t zeros = 0;
  for (int k = 0; k < 64; k += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k + 8)), zero);
    zeros |= uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << k;
  }
  return ~zeros;
}

}  // namespace jpeg
