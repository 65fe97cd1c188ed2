// Packed 4:2:2 pairs taken apart eight at a time with AVX2 byte shuffles, and converted
// straight into 16-bit pixels sixteen at a time, or sixty-four at a time with AVX-512 where
// the processor has it.
#include "display/convert/packed_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "display/convert/quad_kernels_avx2.h"

namespace display {

namespace {

DISPLAY_AVX2 void UnpackPairs8(const uint8_t* in, int pairs, const PairOrder& order, uint8_t* y,
                               uint8_t* u, uint8_t* v) {
  // Each 16-byte half (four pairs) into its eight luma bytes, then its four U, then its four V.
  const __m256i shuffle =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(order.control)));
  // The halves' luma first, then their U, then their V.
  const __m256i halves = _mm256_setr_epi32(0, 1, 4, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 8 <= pairs; j += 8) {
    const __m256i a = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * j)),
                            shuffle),
        halves);
    const __m128i chroma = _mm256_extracti128_si256(a, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * j), _mm256_castsi256_si128(a));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + j), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + j), _mm_srli_si128(chroma, 8));
  }
  UnpackPairsPortable(in + 4 * j, pairs - j, order, y + 2 * j, u + j, v + j);
}

// Sixteen pixels a step from eight pairs: lane j of each vector is pair j, so the first
// luma of the pairs gives the even pixels, the second the odd ones, and both share the
// pair's chroma words, as the row kernels' sixteen-pixel form takes them.
DISPLAY_AVX2 int PackedSixteens(const RgbRowTables& t, const uint8_t* in, const PairOrder& order,
                                int n, uint16_t* out) {
  const int whole = n & ~15;
  if (whole == 0) return 0;
  using namespace avx2;
  const Wide16 w(t);
  __m256i lane[4];
  for (int k = 0; k < 4; ++k)
    lane[k] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(order.lanes[k])));
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  __m256i none = _mm256_setzero_si256();  // no diffusion: the carry is not read
  auto sixteens = [&]<bool kLinear, bool k565>() DISPLAY_AVX2_LAMBDA {
    for (int i = 0; i < whole; i += 16) {
      const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
      __m256i yw[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i yb = _mm256_shuffle_epi8(pairs, lane[h]);
        yw[h] = kLinear ? _mm256_mullo_epi32(yb, step) : Words(t.yTable, yb);
      }
      const __m256i uw = Words(t.uTable, _mm256_shuffle_epi8(pairs, lane[2]));
      const __m256i vw = Words(t.vTable, _mm256_shuffle_epi8(pairs, lane[3]));
      const __m256i pairU[2] = {uw, uw}, pairV[2] = {vw, vw};
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          FromWords16<false, k565>(t, w, yw, pairU, pairV, &none));
    }
  };
  For565(Is565(t), [&]<bool k565>() DISPLAY_AVX2_LAMBDA {
    if (t.yLinear)
      sixteens.template operator()<true, k565>();
    else
      sixteens.template operator()<false, k565>();
  });
  return whole;
}

// Whether the processor has AVX-512 BW and VL and the rows may use them.
bool Avx512Rows() {
  static const bool avx512 =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return avx512 && Avx512RgbRowsAllowed();
}

// RGB565 pixels where the tables' halves565 holds, sixty-four a step from thirty-two pairs,
// with the 16-bit sums of the planar rows: two word permutes take each pair's word holding
// its first luma and the one holding its second, in pair order, each with one chroma sample
// in its other byte; the chroma terms are looked up thirty-two pairs at a time, the even and
// the odd pixels made apart and interleaved at the store. kUFirst: U shares the first luma's
// word. Returns the pixels done.
template <bool kUFirst>
DISPLAY_AVX512 int Packed565x64(const RgbRowTables& t, const uint8_t* in, const PairOrder& order,
                                int n, uint16_t* out) {
  using namespace avx2;
  if (!t.halves16Made) MakeHalves16(t);
  alignas(64) int16_t words[2][32], interleave[2][32];
  for (int j = 0; j < 32; ++j) {
    for (int h = 0; h < 2; ++h) words[h][j] = int16_t(2 * j + (order.pos[h] >> 1));
    interleave[0][j] = int16_t((j & 1) * 32 + j / 2);
    interleave[1][j] = int16_t(interleave[0][j] + 16);
  }
  const __m512i firstWord = _mm512_load_si512(words[0]), secondWord = _mm512_load_si512(words[1]);
  const __m512i firstHalf = _mm512_load_si512(interleave[0]),
                secondHalf = _mm512_load_si512(interleave[1]);
  // The luma's byte of its word and the chroma's other one.
  const __m128i lumaShift = _mm_cvtsi32_si128(8 * (order.pos[0] & 1)),
                chromaShift = _mm_cvtsi32_si128(8 - 8 * (order.pos[0] & 1));
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF), one = _mm512_set1_epi16(1);
  const __m512i bit6 = _mm512_set1_epi16(64), bit7 = _mm512_set1_epi16(128);
  const __m512i liftG = _mm512_set1_epi16(int16_t(HighLift(t, 1)));
  Sums512 s(t);
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i a = _mm512_loadu_si512(in + 2 * i), b = _mm512_loadu_si512(in + 2 * i + 64);
    const __m512i first = _mm512_permutex2var_epi16(a, firstWord, b),
                  second = _mm512_permutex2var_epi16(a, secondWord, b);
    auto byte = [&](__m512i w, __m128i shift) DISPLAY_AVX512_LAMBDA {
      return _mm512_and_si512(_mm512_srl_epi16(w, shift), lowBytes);
    };
    const __m512i chroma[2] = {byte(first, chromaShift), byte(second, chromaShift)};
    __m512i half[4];
    for (int plane = 0; plane < 2; ++plane) {
      const __m512i index = chroma[plane == 0 ? !kUFirst : kUFirst];
      const __mmask32 at6 = _mm512_test_epi16_mask(index, bit6),
                      at7 = _mm512_test_epi16_mask(index, bit7);
      for (int k = 2 * plane; k < 2 * plane + 2; ++k)
        half[k] = LookUpHalf(t.halves16[k], index, at6, at7);
    }
    s.uHi = half[0], s.uLo = _mm512_subs_epu16(half[1], one);
    s.vHi = half[2], s.vLo = _mm512_subs_epu16(half[3], one);
    s.green = _mm512_adds_epu16(_mm512_add_epi16(half[1], half[3]), liftG);
    const __m512i even = s.Pixels565(byte(first, lumaShift)),
                  odd = s.Pixels565(byte(second, lumaShift));
    _mm512_storeu_si512(out + i, _mm512_permutex2var_epi16(even, firstHalf, odd));
    _mm512_storeu_si512(out + i + 32, _mm512_permutex2var_epi16(even, secondHalf, odd));
  }
  return i;
}

// Sixty-four pixels a step where the tables and the processor allow, then sixteen.
int PackedRun16Wide(const RgbRowTables& t, const uint8_t* in, const PairOrder& order, int n,
                    uint16_t* out) {
  int done = 0;
  if (t.halves565 && n >= 64 && Avx512Rows())
    done = (order.pos[2] >> 1) == (order.pos[0] >> 1) ? Packed565x64<true>(t, in, order, n, out)
                                                      : Packed565x64<false>(t, in, order, n, out);
  return done + PackedSixteens(t, in + 2 * done, order, n - done, out + done);
}

}  // namespace

UnpackPairs UnpackPairsAvx2() {
  return __builtin_cpu_supports("avx2") ? UnpackPairs8 : nullptr;
}

PackedRun16 PackedRun16Avx2() {
  return __builtin_cpu_supports("avx2") ? PackedRun16Wide : nullptr;
}

}  // namespace display

#else

namespace display {
UnpackPairs UnpackPairsAvx2() { return nullptr; }
PackedRun16 PackedRun16Avx2() { return nullptr; }
}  // namespace display

#endif
