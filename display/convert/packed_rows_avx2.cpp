// Packed 4:2:2 pairs taken apart eight at a time with AVX2 byte shuffles, and converted
// straight into 16-bit pixels sixteen at a time, or sixty-four at a time with AVX-512 where
// the processor has it.
// gcc 12 takes the widening intrinsics' deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "display/convert/packed_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <atomic>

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
// With `reversed`, pixel i goes to out - i.
DISPLAY_AVX2 int PackedSixteens(const RgbRowTables& t, const uint8_t* in, const PairOrder& order,
                                int n, uint16_t* out, bool reversed) {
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
  // Each 128-bit half's words in reverse order (the halves then swap).
  const __m256i backwards = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14,
                                             15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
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
      const __m256i pixels = FromWords16<false, k565>(t, w, yw, pairU, pairV, &none);
      if (reversed)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out - i - 15),
                            _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pixels, backwards), 0x4E));
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixels);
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

// The 16-bit lane orders the wide kernels permute by: pixel 2 j from lane j of the even
// pixels and 2 j + 1 from lane j of the odd ones (the first output vector's, then the
// second's), the same backwards for mirrored rows, and twice each lane's number.
struct LaneOrders {
  alignas(64) int16_t interleave[2][32];
  alignas(64) int16_t backwards[2][32];
  alignas(64) int16_t twice[32];
};
constexpr LaneOrders kLaneOrders = [] {
  LaneOrders o{};
  for (int j = 0; j < 32; ++j) {
    o.interleave[0][j] = int16_t((j & 1) * 32 + j / 2);
    o.interleave[1][j] = int16_t(o.interleave[0][j] + 16);
    o.twice[j] = int16_t(2 * j);
  }
  for (int q = 0; q < 2; ++q)
    for (int j = 0; j < 32; ++j) o.backwards[q][j] = o.interleave[q][31 - j];
  return o;
}();

// Where the wide kernels store a step's two vectors of 32 pixels, pixel `at` of the row on:
// at out + at and 32 further, or mirrored (kReversed: pixel i at out - i) at out - at - 31 and
// 32 before.
template <bool kReversed>
struct StepStores {
  __m512i first, second;  // the interleave orders
  DISPLAY_AVX512_LAMBDA StepStores() {
    const auto& order = kReversed ? kLaneOrders.backwards : kLaneOrders.interleave;
    first = _mm512_load_si512(order[0]), second = _mm512_load_si512(order[1]);
  }
  DISPLAY_AVX512_LAMBDA void Store(__m512i even, __m512i odd, uint16_t* out, int at) const {
    uint16_t* const a = kReversed ? out - at - 31 : out + at;
    uint16_t* const b = kReversed ? a - 32 : a + 32;
    _mm512_storeu_si512(a, _mm512_permutex2var_epi16(even, first, odd));
    _mm512_storeu_si512(b, _mm512_permutex2var_epi16(even, second, odd));
  }
};

// Whether the chroma terms may be looked up by byte permutes (AllowByteTermLookUps).
std::atomic<bool> byteLookUps{true};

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
// word; kReversed: mirrored (pixel i to out - i); kForm: avx2::Luma565Of. Returns the
// pixels done.
template <bool kUFirst, bool kReversed, avx2::Luma565 kForm>
DISPLAY_AVX512 int Packed565x64(const RgbRowTables& t, const uint8_t* in, const PairOrder& order,
                                int n, uint16_t* out) {
  using namespace avx2;
  if (!t.halves16Made) MakeHalves16(t);
  const __m512i twice = _mm512_load_si512(kLaneOrders.twice);
  const __m512i firstWord = _mm512_add_epi16(twice, _mm512_set1_epi16(int16_t(order.pos[0] >> 1))),
                secondWord = _mm512_add_epi16(twice, _mm512_set1_epi16(int16_t(order.pos[1] >> 1)));
  const StepStores<kReversed> stores;
  // The luma's byte of its word and the chroma's other one.
  const __m128i lumaShift = _mm_cvtsi32_si128(8 * (order.pos[0] & 1)),
                chromaShift = _mm_cvtsi32_si128(8 - 8 * (order.pos[0] & 1));
  const __m512i lowBytes = _mm512_set1_epi16(0x00FF);
  const __m512i bit6 = _mm512_set1_epi16(64), bit7 = _mm512_set1_epi16(128);
  const __m512i greenLift = _mm512_set1_epi16(int16_t(GreenRoomLift(t)));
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
    s.Terms(half[0], half[1], half[2], half[3], greenLift);
    stores.Store(s.Pixels565<kForm>(byte(first, lumaShift)), s.Pixels565<kForm>(byte(second, lumaShift)),
                 out, i);
  }
  return i;
}

// Packed565x64's pixels from sixty-four pairs at a time where the processor has byte permutes
// (VBMI), pairs 0-31 in the first two of four vectors and 32-63 in the last two: the chroma
// samples of the sixty-four lie in one vector's bytes (a permute of each two vectors picks
// the U and V samples of their 32 pairs, whose 64-bit halves interleave into the U samples
// and the V), and each term's low and high bytes are
// looked up in the tables' termBytes by two permutes and a select on the sample's top bit; the
// two interleave into the terms of pairs 0-31 and 32-63. The luma of thirty-two pairs is
// picked into 16-bit lanes by one permute each. The set-up is made once for many steps.
struct PairSteps565 {
  const RgbRowTables& t;
  __m512i pickY[2], pickUV, pickInOrder, greenLift;
  avx2::Sums512 s;
  static constexpr __mmask64 kLowBytes = 0x5555555555555555;
  DISPLAY_AVX512_VBMI_LAMBDA PairSteps565(const RgbRowTables& tables, const PairOrder& order)
      : t(tables), greenLift(_mm512_set1_epi16(int16_t(avx2::GreenRoomLift(tables)))), s(tables) {
    if (!t.halves16Made) avx2::MakeHalves16(t);
    auto pick = [&](int k) DISPLAY_AVX512_VBMI_LAMBDA { return _mm512_load_si512(order.picks[k]); };
    pickY[0] = pick(0), pickY[1] = pick(1), pickUV = pick(2), pickInOrder = pick(3);
  }
  // Term k of the sixty-four pairs whose chroma samples `pick` takes from the first 2 kHalves
  // of p (with one half, p[0] and p[1] twice): the words of the samples' first 32 as the
  // interleaves place them in term[k][0], of the others in term[k][1].
  template <int kHalves>
  DISPLAY_AVX512_VBMI_LAMBDA void LookUpTerms(const __m512i* p, __m512i pick, __m512i (*term)[2]) const {
    const __m512i& later0 = p[kHalves == 2 ? 2 : 0];
    const __m512i& later1 = p[kHalves == 2 ? 3 : 1];
    const __m512i earlier = _mm512_permutex2var_epi8(p[0], pick, p[1]),
                  later = _mm512_permutex2var_epi8(later0, pick, later1);
    for (int plane = 0; plane < 2; ++plane) {
      const __m512i index =
          plane ? _mm512_unpackhi_epi64(earlier, later) : _mm512_unpacklo_epi64(earlier, later);
      const __mmask64 top = _mm512_movepi8_mask(index);
      for (int k = 2 * plane; k < 2 * plane + 2; ++k) {
        auto bytes = [&](const uint8_t* table) DISPLAY_AVX512_VBMI_LAMBDA {
          auto part = [&](int q) DISPLAY_AVX512_VBMI_LAMBDA {
            return _mm512_permutex2var_epi8(_mm512_load_si512(table + 128 * q), index,
                                            _mm512_load_si512(table + 128 * q + 64));
          };
          return _mm512_mask_blend_epi8(top, part(0), part(1));
        };
        const __m512i low = bytes(t.termBytes[k][0]), high = bytes(t.termBytes[k][1]);
        term[k][0] = _mm512_unpacklo_epi8(low, high);
        term[k][1] = _mm512_unpackhi_epi8(low, high);
      }
    }
  }
  // The pixels of the first 32 kHalves pairs of p: store(h, first pixels, second pixels) for
  // pairs 32 h..32 h + 31, each pair's first pixel in the first vector's lanes. With one half,
  // the later pairs' vectors go unread. kForm: avx2::Luma565Of.
  template <int kHalves, avx2::Luma565 kForm, typename Store>
  DISPLAY_AVX512_VBMI_LAMBDA void Step(const __m512i* p, Store&& store) {
    __m512i term[4][2];
    LookUpTerms<kHalves>(p, pickUV, term);
    for (int h = 0; h < kHalves; ++h) {
      s.Terms(term[0][h], term[1][h], term[2][h], term[3][h], greenLift);
      auto luma = [&](int k) DISPLAY_AVX512_VBMI_LAMBDA {
        return _mm512_maskz_permutex2var_epi8(kLowBytes, p[2 * h], pickY[k], p[2 * h + 1]);
      };
      store(h, s.Pixels565<kForm>(luma(0)), s.Pixels565<kForm>(luma(1)));
    }
  }
  // Step's pixels in row order, for pair orders whose two luma samples lie in the same byte of
  // the pair's two words (kLumaHigh: the high byte): store(q, pixels) for pairs 16 q..16 q + 15
  // (p[q]). Each term's word is doubled into its pair's two lanes by an interleave with itself,
  // so the luma is masked out of the pairs' words as they lie, and the pixels need no permute:
  // the interleaves run beside the byte permutes, where picking the luma and interleaving the
  // pixels would take eight permutes more a step.
  template <int kHalves, avx2::Luma565 kForm, bool kLumaHigh, typename Store>
  DISPLAY_AVX512_VBMI_LAMBDA void StepInOrder(const __m512i* p, Store&& store) {
    __m512i term[4][2];
    LookUpTerms<kHalves>(p, pickInOrder, term);
    for (int h = 0; h < kHalves; ++h) {
      const __m512i green = avx2::Sums512::GreenRoom(term[1][h], term[3][h], greenLift);
      for (int q = 2 * h; q < 2 * h + 2; ++q) {
        auto doubled = [&](__m512i w) DISPLAY_AVX512_VBMI_LAMBDA {
          return q % 2 ? _mm512_unpackhi_epi16(w, w) : _mm512_unpacklo_epi16(w, w);
        };
        s.uHi = doubled(term[0][h]), s.uRoom = doubled(term[1][h]);
        s.vHi = doubled(term[2][h]), s.vRoom = doubled(term[3][h]);
        s.greenRoom = doubled(green);
        const __m512i luma = kLumaHigh ? _mm512_srli_epi16(p[q], 8)
                                       : _mm512_and_si512(p[q], _mm512_set1_epi16(0x00FF));
        store(q, s.Pixels565<kForm>(luma));
      }
    }
  }
};

// step<kHalves>(p, out, i) along each row, 64 pairs a step (the last 32 alone): row j's pairs
// from in[j] + 2 i in p[0..2 kHalves), its pixels' place out = rowsOut + j pitch. Returns the
// pixels done a row.
template <typename Step>
DISPLAY_AVX512_VBMI_LAMBDA inline int RowSteps(const uint8_t* const* rowsIn, int rows, int n,
                                               uint16_t* rowsOut, ptrdiff_t pitch, Step&& step) {
  for (int j = 0; j < rows; ++j) {
    const uint8_t* const in = rowsIn[j];
    uint16_t* const out = rowsOut + j * pitch;
    int i = 0;
    auto pairs = [&]<int kHalves>() DISPLAY_AVX512_VBMI_LAMBDA {
      __m512i p[4];
      for (int q = 0; q < 2 * kHalves; ++q) p[q] = _mm512_loadu_si512(in + 2 * i + 64 * q);
      step.template operator()<kHalves>(p, out, i);
    };
    for (; i + 128 <= n; i += 128) pairs.template operator()<2>();
    if (i + 64 <= n) pairs.template operator()<1>(), i += 64;
  }
  return n & ~63;
}

// PairSteps565's pixels along the rows, a hundred and twenty-eight a step (the last sixty-four
// alone): row j's from in[j] into out + j pitch (mirrored with kReversed), the set-up once
// for all rows, kForm as PairSteps565::Step takes it. Returns the pixels done a row.
template <bool kReversed, avx2::Luma565 kForm>
DISPLAY_AVX512_VBMI int Packed565x128(const RgbRowTables& t, const uint8_t* const* rowsIn,
                                      int rows, const PairOrder& order, int n, uint16_t* rowsOut,
                                      ptrdiff_t pitch) {
  PairSteps565 steps(t, order);
  const StepStores<kReversed> stores;
  return RowSteps(rowsIn, rows, n, rowsOut, pitch,
                  [&]<int kHalves>(const __m512i* p, uint16_t* out, int i) DISPLAY_AVX512_VBMI_LAMBDA {
    steps.Step<kHalves, kForm>(p, [&](int h, __m512i first, __m512i second) DISPLAY_AVX512_VBMI_LAMBDA {
      stores.Store(first, second, out, i + 64 * h);
    });
  });
}

// Packed565x128 for pair orders whose luma lies in the same byte of both of a pair's words
// (kLumaHigh: the high one), along the rows only, by PairSteps565::StepInOrder: the pixels
// come out in row order and are stored as they are. Mirrored rows keep Packed565x128: there a
// lane reversal a vector would take the place of the interleave, and measured no faster.
template <avx2::Luma565 kForm, bool kLumaHigh>
DISPLAY_AVX512_VBMI int Packed565InOrder(const RgbRowTables& t, const uint8_t* const* rowsIn,
                                         int rows, const PairOrder& order, int n,
                                         uint16_t* rowsOut, ptrdiff_t pitch) {
  PairSteps565 steps(t, order);
  return RowSteps(rowsIn, rows, n, rowsOut, pitch,
                  [&]<int kHalves>(const __m512i* p, uint16_t* out, int i) DISPLAY_AVX512_VBMI_LAMBDA {
    steps.StepInOrder<kHalves, kForm, kLumaHigh>(p, [&](int q, __m512i px) DISPLAY_AVX512_VBMI_LAMBDA {
      _mm512_storeu_si512(out + i + 32 * q, px);
    });
  });
}

// step(i) for the steps of 32 columns of rows of n pixels, then, where columns are left, once
// more for the step ending at the row's end (at a pair's first column), over columns done
// already: their pixels are stored again as they were. Returns the pixels done a row: none
// below a step, else all but an odd n's last.
template <typename Step>
DISPLAY_AVX512_VBMI_LAMBDA inline int TurnedSteps(int n, Step&& step) {
  const int whole = n & ~31;
  for (int i = 0; i < whole; i += 32) step(i);
  const int last = (n - 32) & ~1;
  if (whole == 0 || last + 32 == whole) return whole;
  step(last);
  return last + 32;
}

// Sixteen rows' pairs i / 2..i / 2 + 15 (from in[j] + 2 i) turned as 32-bit units: a[c] holds
// pair column c of the sixteen rows.
DISPLAY_AVX512_VBMI_LAMBDA inline void TurnedPairs16(const uint8_t* const* in, int i, __m512i* a) {
  for (int j = 0; j < 16; ++j) {
    const uint8_t* const row = in[j] + 2 * i;
    a[j] = _mm512_loadu_si512(row);
    // Sixteen or thirty-two short runs of reads are more than the processor follows by itself.
    _mm_prefetch(reinterpret_cast<const char*>(row + 128), _MM_HINT_T0);
  }
  avx2::Transpose16x16(a);
}

// PairSteps565's pixels of 32 rows stored turned, 32 columns a step: the rows' pairs are
// turned as 32-bit units (two 16 by 16 transposes), so that each vector holds one pair of
// columns of sixteen rows and the two pixels of a column pair come out as two whole
// destination runs; no pixel is turned after it is made. Row j's pixel i (from in[j]) to
// p + i stepU + 2 j, or shifted as PackedTurned16 says (each run rotated, and stored as two
// masked stores). Returns the pixels done a row: none below a step of 32, else all but an odd
// n's last. kForm as PairSteps565::Step takes it; kStreamed: unshifted runs start on lines
// and go past the cache (StoreLine).
template <bool kShifted, avx2::Luma565 kForm, bool kStreamed>
DISPLAY_AVX512_VBMI int PackedTurned565x32(const RgbRowTables& t, const uint8_t* const* in,
                                           const PairOrder& order, int n, uint8_t* p,
                                           ptrdiff_t stepU, int shift, ptrdiff_t wrap) {
  PairSteps565 steps(t, order);
  const __m512i rotate = kShifted ? avx2::RotatedWordLanes(shift) : _mm512_setzero_si512();
  const __mmask32 first = __mmask32(~0u << shift);
  auto store = [&](uint8_t* run, __m512i px) DISPLAY_AVX512_VBMI_LAMBDA {
    if (!kShifted) return avx2::StoreLine<kStreamed>(run, px);
    px = _mm512_permutexvar_epi16(rotate, px);
    _mm512_mask_storeu_epi16(run, first, px);
    _mm512_mask_storeu_epi16(run + wrap, __mmask32(~first), px);
  };
  // Pair column c of rows 0-15 in columns[c][0], of rows 16-31 in columns[c][1].
  alignas(64) __m512i columns[16][2];
  auto step = [&](int i) DISPLAY_AVX512_VBMI_LAMBDA {
    for (int half = 0; half < 2; ++half) {
      __m512i a[16];
      TurnedPairs16(in + 16 * half, i, a);
      for (int c = 0; c < 16; ++c) columns[c][half] = a[c];
    }
    for (int c = 0; c < 16; c += 2) {
      steps.Step<2, kForm>(columns[c], [&](int h, __m512i first, __m512i second) DISPLAY_AVX512_VBMI_LAMBDA {
        uint8_t* const run = p + ptrdiff_t(i + 2 * (c + h)) * stepU;
        store(run, first);
        store(run + stepU, second);
      });
    }
  };
  return TurnedSteps(n, step);
}

// PackedTurned565x32 for 16 rows, unshifted: each vector of sums takes two pair columns of the
// sixteen rows, so that each 256-bit half of a vector of pixels is one destination run.
template <avx2::Luma565 kForm>
DISPLAY_AVX512_VBMI int PackedTurned565x16(const RgbRowTables& t, const uint8_t* const* in,
                                           const PairOrder& order, int n, uint8_t* p,
                                           ptrdiff_t stepU) {
  PairSteps565 steps(t, order);
  // Lanes 0-15 to `run`, 16-31 two columns on.
  auto store = [&](uint8_t* run, __m512i px) DISPLAY_AVX512_VBMI_LAMBDA {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(run), _mm512_castsi512_si256(px));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + 2 * stepU),
                        _mm512_extracti64x4_epi64(px, 1));
  };
  auto step = [&](int i) DISPLAY_AVX512_VBMI_LAMBDA {
    __m512i a[16];
    TurnedPairs16(in, i, a);
    // Pair columns c..c + 3: c + 2 h and c + 2 h + 1 in the vectors of half h.
    for (int c = 0; c < 16; c += 4) {
      steps.Step<2, kForm>(a + c, [&](int h, __m512i first, __m512i second) DISPLAY_AVX512_VBMI_LAMBDA {
        uint8_t* const run = p + ptrdiff_t(i + 2 * (c + 2 * h)) * stepU;
        store(run, first);
        store(run + stepU, second);
      });
    }
  };
  return TurnedSteps(n, step);
}

// A hundred and twenty-eight or sixty-four pixels a step where the tables and the processor
// allow, then sixteen.
int PackedRuns16Wide(const RgbRowTables& t, const uint8_t* const* in, const PairOrder& order,
                     int n, int rows, uint16_t* out, ptrdiff_t pitch, bool reversed) {
  int done = 0;
  if (t.halves565 && n >= 64 && Avx512Rows()) {
    const bool uFirst = (order.pos[2] >> 1) == (order.pos[0] >> 1);
    // Both luma samples in the same byte of the pair's first and second words.
    const bool lumaInOrder = order.pos[0] < 2 && order.pos[1] == order.pos[0] + 2;
    auto wide = [&]<bool kReversed>() {
      return avx2::WithLuma565(t, [&]<avx2::Luma565 kForm>() {
        if (avx2::ByteLookUps()) {
          if (lumaInOrder && !kReversed)
            return order.pos[0] & 1 ? Packed565InOrder<kForm, true>(t, in, rows, order, n, out, pitch)
                                    : Packed565InOrder<kForm, false>(t, in, rows, order, n, out, pitch);
          return Packed565x128<kReversed, kForm>(t, in, rows, order, n, out, pitch);
        }
        const auto row = uFirst ? Packed565x64<true, kReversed, kForm> : Packed565x64<false, kReversed, kForm>;
        int whole = 0;
        for (int j = 0; j < rows; ++j) whole = row(t, in[j], order, n, out + j * pitch);
        return whole;
      });
    };
    done = reversed ? wide.template operator()<true>() : wide.template operator()<false>();
  }
  if (n - done < 16) return done;
  // Otherwise rows whose sums fit 16-bit halves go as planar rows do, from the pairs taken
  // apart: a pair's chroma words are then looked up one by one, where the sixteens gather them.
  // The rows are taken apart a group at a time and converted by one call, which sets the kernel
  // up once for the group (a turned band's rows are short: 13 % of its time).
  if (done == 0 && avx2::Takes565(t, n, 1)) {
    // At most kRow565 + 1 luma bytes a row: a group holds at least three rows.
    constexpr int kGroupBytes = 8192, kMostRows = 32;
    const int lumaStep = (n + 33) & ~31, group = std::min(kGroupBytes / lumaStep, kMostRows);
    alignas(32) uint8_t y[kGroupBytes], u[kGroupBytes / 2], v[kGroupBytes / 2];
    const uint8_t *ys[kMostRows], *us[kMostRows], *vs[kMostRows];
    for (int j0 = 0; j0 < rows; j0 += group) {
      const int k = std::min(group, rows - j0);
      for (int j = 0; j < k; ++j) {
        uint8_t *yj = y + j * lumaStep, *uj = u + j * lumaStep / 2, *vj = v + j * lumaStep / 2;
        UnpackPairs8(in[j0 + j], (n + 1) / 2, order, yj, uj, vj);
        ys[j] = yj, us[j] = uj, vs[j] = vj;
      }
      avx2::Rows565(t, ys, us, vs, n, k, out + j0 * pitch, pitch, reversed);
    }
    return n;
  }
  for (int j = 0; j < rows; ++j)
    PackedSixteens(t, in[j] + 2 * done, order, n - done, out + j * pitch + (reversed ? -done : done),
                   reversed);
  return n & ~15;
}

// The turned steps where the tables and the processor allow (none otherwise).
int PackedTurned16Wide(const RgbRowTables& t, const uint8_t* const* in, int rows,
                       const PairOrder& order, int n, uint8_t* p, ptrdiff_t stepU, int shift,
                       ptrdiff_t wrap) {
  if (!t.halves565 || !Avx512Rows() || !avx2::ByteLookUps()) return 0;
  return avx2::WithLuma565(t, [&]<avx2::Luma565 kForm>() {
    if (rows == 16) return PackedTurned565x16<kForm>(t, in, order, n, p, stepU);
    if (shift) return PackedTurned565x32<true, kForm, false>(t, in, order, n, p, stepU, shift, wrap);
    // Unshifted runs from a line's start, a whole line apart, can go past the cache.
    const bool onLines = stepU % 64 == 0 && reinterpret_cast<uintptr_t>(p) % 64 == 0;
    return t.streamed && onLines ? PackedTurned565x32<false, kForm, true>(t, in, order, n, p, stepU, 0, 0)
                                 : PackedTurned565x32<false, kForm, false>(t, in, order, n, p, stepU, 0, 0);
  });
}

}  // namespace

void AllowByteTermLookUps(bool allowed) { byteLookUps = allowed; }

namespace avx2 {
bool ByteLookUps() {
  static const bool vbmi = __builtin_cpu_supports("avx512vbmi");
  return vbmi && byteLookUps.load(std::memory_order_relaxed);
}
}  // namespace avx2

UnpackPairs UnpackPairsAvx2() {
  return __builtin_cpu_supports("avx2") ? UnpackPairs8 : nullptr;
}

PackedRuns16 PackedRuns16Avx2() {
  return __builtin_cpu_supports("avx2") ? PackedRuns16Wide : nullptr;
}

PackedTurned16 PackedTurned16Avx512() {
  static const bool vbmi = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                           __builtin_cpu_supports("avx512vbmi");
  return vbmi ? PackedTurned16Wide : nullptr;
}

}  // namespace display

#else

namespace display {
void AllowByteTermLookUps(bool) {}
UnpackPairs UnpackPairsAvx2() { return nullptr; }
PackedRuns16 PackedRuns16Avx2() { return nullptr; }
PackedTurned16 PackedTurned16Avx512() { return nullptr; }
}  // namespace display

#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
