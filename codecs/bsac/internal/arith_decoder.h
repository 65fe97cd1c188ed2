// Arithmetic decoder of the bit-sliced coding: 30-bit code window, 14-bit probabilities.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codecs/aacdec/bitreader.h"
#include "codecs/bsac/model_tables.h"

namespace bsac {

inline constexpr int kProbabilityOne = 16384;

struct BsacArithDecoder {
  uint32_t value = 0;
  uint32_t range = 1;
  int pending_shift = 30;  // the first decode reads the 30-bit window
};

namespace arith_detail {

// Bits straight from the frame reader.
struct ReaderBits {
  aac::AacBitReader* reader;
  uint32_t Get(int n) { return aac::AudioGetBits(reader, n); }
};

template <typename Bits>
inline void ApplyPendingShift(Bits& bits, BsacArithDecoder* d) {
  // No branch: most decodes leave a shift of 0 or 1, and Get(0) gives 0. s never exceeds 30,
  // and value < range keeps value << s inside 32 bits.
  int s = d->pending_shift;
  d->value = (d->value << s) | bits.Get(s);
  d->range <<= s;
  d->pending_shift = 0;
}

// Doublings that bring the range back to at least 2^29; they are the bits this decode cost.
inline int Renormalise(BsacArithDecoder* d) {
  uint32_t range = d->range;
  if (__builtin_expect(range == 0, 0)) {
    // Only a model with an empty symbol leaves no range; restart the window.
    d->value = 0;
    d->range = 1;
    d->pending_shift = 30;
    return 30;
  }
  // The same count as doubling from 8 (below 2^22) or from 0; none at 2^29 and above.
  int shift = __builtin_clz(range) - 2;
  shift = shift > 0 ? shift : 0;
  d->pending_shift = shift;
  return shift;
}

template <typename Bits>
inline int DecodeBit(int p0, Bits& bits, BsacArithDecoder* d) {
  ApplyPendingShift(bits, d);
  // Chosen without a branch: refinement bits are near even odds and would mispredict.
  // r x (16384 - p0) = (r << 14) - r x p0, inside 32 bits as r << 14 <= range.
  uint32_t r = d->range >> 14;
  uint32_t split = r * static_cast<uint32_t>(p0);
  uint32_t symbol = split <= d->value;
  uint32_t mask = 0u - symbol;
  d->value -= split & mask;
  d->range = split ^ ((((r << 14) - split) ^ split) & mask);
  return static_cast<int>(symbol) | (Renormalise(d) << 1);
}

}  // namespace arith_detail

// Decodes one binary symbol whose probability of 0 is p0 (1..16383). Returns the symbol in
// bit 0 and, above it, the bits this decode cost (the renormalisation shift). Inline: the
// spectral data's inner loop calls it once a bit.
inline int BsacArithDecodeBit(int p0, aac::AacBitReader* reader, BsacArithDecoder* d) {
  arith_detail::ReaderBits bits{reader};
  return arith_detail::DecodeBit(p0, bits, d);
}

// Decodes one symbol with a descending cumulative table that ends in 0. Returns the bits
// the decode cost.
inline int BsacArithDecodeSymbol(const uint16_t* c, int* symbol, aac::AacBitReader* reader,
                          BsacArithDecoder* d) {
  arith_detail::ReaderBits bits{reader};
  arith_detail::ApplyPendingShift(bits, d);
  uint32_t r = d->range >> 14;
  uint32_t value = d->value;
  if (c[0] * r <= value) {
    *symbol = 0;
    d->value = value - c[0] * r;
    d->range = (d->range & ~0x3FFFu) - c[0] * r;
  } else {
    int k = 1;
    while (c[k] * r > value) ++k;  // the table's final 0 ends the search
    *symbol = k;
    d->value = value - c[k] * r;
    d->range = c[k - 1] * r - c[k] * r;
  }
  return arith_detail::Renormalise(d);
}

// A cumulative table for a symbol search without branches: 16384 (the window), then the
// table's entries (the last 0) widened to 32 bits, zeros after them to whole 8-entry vectors.
// Tables of up to 64 entries (the longest model's).
struct WideModel {
  static constexpr int kMaxEntries = 64;
  int32_t entry[1 + kMaxEntries + 8] = {};
  int vectors = 0;
  CumulativeModel model;
  WideModel() = default;
  explicit WideModel(const CumulativeModel& m) : model(m) {
    entry[0] = kProbabilityOne;
    for (int k = 0; k < m.size && k < kMaxEntries; ++k) entry[1 + k] = m.freq[k];
    vectors = (std::min(m.size, kMaxEntries) + 7) / 8;
  }
};

// The symbol whose interval holds `value` (r being the range's 2^14th part): the count of the
// entries above it, found eight at a time, so that no branch waits on the search (its length
// follows no pattern). In generic vectors: the caller's instruction set decides how they are
// done (the side information takes them only where there is AVX2).
[[gnu::always_inline]] inline int WideModelSymbol(const WideModel& m, uint32_t r, uint32_t value) {
  typedef int32_t Lanes __attribute__((vector_size(32)));
  // Entries' products are below 2^30: a value at or above that is below none of them.
  const int32_t v = static_cast<int32_t>(std::min<uint32_t>(value, 1u << 30));
  const Lanes rv = Lanes{} + static_cast<int32_t>(r);
  const Lanes vv = Lanes{} + v;
  Lanes above = {};
  for (int j = 0; j < m.vectors; ++j) {
    Lanes c;
    std::memcpy(&c, m.entry + 1 + 8 * j, sizeof(c));
    above += (c * rv) > vv;  // -1 where above
  }
  // The lanes summed in halves: three adds deep, not seven.
  typedef int32_t Quad __attribute__((vector_size(16)));
  Quad q = __builtin_shufflevector(above, above, 0, 1, 2, 3) + __builtin_shufflevector(above, above, 4, 5, 6, 7);
  q += __builtin_shufflevector(q, q, 2, 3, 0, 1);
  q += __builtin_shufflevector(q, q, 1, 0, 3, 2);
  return -q[0];
}

#if defined(__x86_64__)
// WideModelSymbol's count in AVX2, each vector's compares as a mask of lanes and its count of
// bits: the lanes' sum would take a chain of shuffles and adds on the way to the next symbol.
[[gnu::target("avx2,popcnt"), gnu::always_inline]] inline int WideModelSymbolAvx2(const WideModel& m, uint32_t r,
                                                                                  uint32_t value) {
  const int32_t v = static_cast<int32_t>(std::min<uint32_t>(value, 1u << 30));
  const __m256i rv = _mm256_set1_epi32(static_cast<int32_t>(r)), vv = _mm256_set1_epi32(v);
  int above = 0;
  for (int j = 0; j < m.vectors; ++j) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m.entry + 1 + 8 * j));
    const __m256i over = _mm256_cmpgt_epi32(_mm256_mullo_epi32(c, rv), vv);
    above += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(over))));
  }
  return above;
}
#endif

// The same decode as BsacArithDecodeSymbol through WideModelSymbol, the first symbol's upper
// end being the window; the bits it cost are taken from *available_bits.
[[gnu::always_inline]] inline int BsacArithDecodeSymbolWide(const WideModel& m, aac::AacBitReader* reader,
                                                            BsacArithDecoder* d, int* available_bits) {
  arith_detail::ReaderBits bits{reader};
  arith_detail::ApplyPendingShift(bits, d);
  const uint32_t r = d->range >> 14;
  const int symbol = WideModelSymbol(m, r, d->value);
  const uint32_t high = static_cast<uint32_t>(m.entry[symbol]) * r;
  const uint32_t low = static_cast<uint32_t>(m.entry[symbol + 1]) * r;
  d->value -= low;
  d->range = high - low;
  *available_bits -= arith_detail::Renormalise(d);
  return symbol;
}

}  // namespace bsac
