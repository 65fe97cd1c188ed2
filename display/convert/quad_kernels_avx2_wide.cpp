// AVX2 runs of 24- and 32-bit pixels (and the scaled 32-bit rows gathered into runs).
#include "display/convert/quad_kernels_avx2.h"

namespace display::avx2 {

namespace {

// Sixteen pixels of a row with chroma a pair in 16-bit lanes, each table word taken as its
// two halves: a sum's high half is the halves' sum plus the low halves' carry, and every
// clamp index lies in it when each channel's shift is at least 17. Only for linear luma and
// clamp tables of plain form; a group with an index outside a clamp span is left to the
// 32-bit form (false).
struct Narrow {
  __m256i stepLo, stepHi;
  __m128i shift[3];
  __m256i lo[3], hi[3], base[3], max[3];
  bool usable;
  explicit DISPLAY_AVX2 Narrow(const RgbRowTables& t) {
    usable = t.yLinear && ClampsFitLanes(t);
    stepLo = _mm256_set1_epi16(int16_t(t.yStep & 0xFFFF));
    stepHi = _mm256_set1_epi16(int16_t(t.yStep >> 16));
    for (int k = 0; k < 3; ++k) {
      shift[k] = _mm_cvtsi32_si128(t.shift[k] - 16);
      lo[k] = _mm256_set1_epi16(int16_t(t.clampLo[k]));
      hi[k] = _mm256_set1_epi16(int16_t(t.clampHi[k] - 1));
      base[k] = _mm256_set1_epi16(int16_t(t.clampBase[k]));
      max[k] = _mm256_set1_epi16(int16_t(t.clampMax[k]));
    }
  }
  // From the lanes SetPairLanes made, the channels' alike: loads only (usable: as pairLanes
  // says).
  struct FromLanes {};
  DISPLAY_AVX2 Narrow(const RgbRowTables& t, FromLanes) {
    usable = t.pairLanes && t.yLinear;
    auto lane = [&](int j) DISPLAY_AVX2_LAMBDA {
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(t.lanes[j]));
    };
    stepLo = lane(0), stepHi = lane(1);
    for (int k = 0; k < 3; ++k) {
      shift[k] = _mm_cvtsi32_si128(t.shift[0] - 16);
      lo[k] = lane(2), hi[k] = lane(3), base[k] = lane(4), max[k] = lane(5);
    }
  }
  // Pixels from y[0..16) and the table words of pairs w[0..8): each channel's values in
  // 16-bit lanes, pixel order. kSame: the three channels' shifts and clamp spans are the
  // same, so that channel 0's serve (fewer registers held).
  template <bool kSame = false>
  DISPLAY_AVX2_INLINE bool Convert(const uint8_t* y, const uint32_t* uWords, const uint32_t* vWords,
                                   __m256i* value) const {
    const __m256i ys = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
    const __m256i yLo = _mm256_mullo_epi16(ys, stepLo);
    const __m256i yHi =
        _mm256_add_epi16(_mm256_mullo_epi16(ys, stepHi), _mm256_mulhi_epu16(ys, stepLo));
    const __m256i lowHalves = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                               0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i highHalves = _mm256_add_epi8(lowHalves, _mm256_set1_epi8(2));
    const __m256i uw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uWords));
    const __m256i vw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vWords));
    const __m256i uLo = _mm256_shuffle_epi8(uw, lowHalves),
                  uHi = _mm256_shuffle_epi8(uw, highHalves);
    const __m256i vLo = _mm256_shuffle_epi8(vw, lowHalves),
                  vHi = _mm256_shuffle_epi8(vw, highHalves);
    // High half of Y + C: the halves' sum, plus 1 when the low halves' sum wrapped (is below
    // Y's low half); the compare gives -1 when it did not.
    const __m256i one = _mm256_set1_epi16(1);
    auto high = [&](__m256i cLo, __m256i cHi) DISPLAY_AVX2_LAMBDA {
      const __m256i lowSum = _mm256_add_epi16(yLo, cLo);
      const __m256i kept = _mm256_cmpeq_epi16(_mm256_max_epu16(lowSum, yLo), lowSum);
      return _mm256_add_epi16(_mm256_add_epi16(yHi, cHi), _mm256_add_epi16(one, kept));
    };
    const __m256i sums[3] = {high(vLo, vHi), _mm256_add_epi16(yHi, _mm256_add_epi16(uLo, vLo)),
                             high(uLo, uHi)};
    __m256i outside = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const int c = kSame ? 0 : k;
      const __m256i index = _mm256_srl_epi16(sums[k], shift[c]);
      outside = _mm256_or_si256(outside, _mm256_or_si256(_mm256_cmpgt_epi16(lo[c], index),
                                                         _mm256_cmpgt_epi16(index, hi[c])));
      value[k] = _mm256_min_epi16(
          _mm256_max_epi16(_mm256_sub_epi16(index, base[c]), _mm256_setzero_si256()), max[c]);
    }
    return _mm256_testz_si256(outside, outside);
  }
  // Pixels 0..7 (half 0) or 8..15 of Convert's values, in 32-bit lanes.
  DISPLAY_AVX2_INLINE static Eight Widened(const __m256i* value, int half) {
#define DISPLAY_WIDE(v) \
  _mm256_cvtepu16_epi32(half ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v))
    return {DISPLAY_WIDE(value[0]), DISPLAY_WIDE(value[1]), DISPLAY_WIDE(value[2])};
#undef DISPLAY_WIDE
  }
  // The words of pixels 0..7 and 8..15 when the channels fill bytes 0, 1 and 2 of the word
  // (`at` holding the channel of each byte).
  DISPLAY_AVX2_INLINE static void ByteWords(const __m256i* value, const int* at, __m256i* words) {
    const __m256i low = _mm256_or_si256(value[at[0]], _mm256_slli_epi16(value[at[1]], 8));
    const __m256i a = _mm256_unpacklo_epi16(low, value[at[2]]),
                  b = _mm256_unpackhi_epi16(low, value[at[2]]);
    words[0] = _mm256_permute2x128_si256(a, b, 0x20);
    words[1] = _mm256_permute2x128_si256(a, b, 0x31);
  }
};

// 24- or 32-bit pixels of kRows rows sharing their chroma (luma row r at y[r]), eight at a
// time, each eight stored by store(word, r, i); the rows of a step are converted together so
// that the chroma's table words are looked up once for them all. Returns the pixels done.
template <int kRows, typename Store>
DISPLAY_AVX2_INLINE int RunWide(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* u,
                                const uint8_t* v, int hsub, int n, Store&& store) {
  const Consts c(t);
  const bool linear = t.yLinear;
  // A field shift by a signed count, as a left and a right shift of which one is by 0.
  __m256i alignLeft[3], alignRight[3], fieldLeft[3], fieldRight[3], keep[3];
  // Whole bytes moved up only (the usual 24- and 32-bit layouts).
  bool plain = true;
  for (int k = 0; k < 3; ++k) {
    alignLeft[k] = _mm256_set1_epi32(t.toAligned[k] > 0 ? t.toAligned[k] : 0);
    alignRight[k] = _mm256_set1_epi32(t.toAligned[k] < 0 ? -t.toAligned[k] : 0);
    fieldLeft[k] = _mm256_set1_epi32(t.field[k] > 0 ? t.field[k] : 0);
    fieldRight[k] = _mm256_set1_epi32(t.field[k] < 0 ? -t.field[k] : 0);
    keep[k] = _mm256_set1_epi32(int(t.keep[k]));
    plain = plain && t.toAligned[k] == 0 && t.keep[k] == 0xFF && t.field[k] >= 0;
  }
  auto pack = [&]<bool kPlain>(const Eight& px) DISPLAY_AVX2_LAMBDA {
    const __m256i value[3] = {px.r, px.g, px.b};
    __m256i word = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      if (kPlain) {
        word = _mm256_or_si256(word, _mm256_sllv_epi32(value[k], fieldLeft[k]));
        continue;
      }
      const __m256i aligned = _mm256_and_si256(
          _mm256_srlv_epi32(_mm256_sllv_epi32(value[k], alignLeft[k]), alignRight[k]), keep[k]);
      word = _mm256_or_si256(
          word, _mm256_srlv_epi32(_mm256_sllv_epi32(aligned, fieldLeft[k]), fieldRight[k]));
    }
    return word;
  };
  const Narrow narrow(t);
  // The plain layouts whose channels fill bytes 0, 1 and 2: the channel of each byte.
  int byteAt[3] = {-1, -1, -1};
  for (int k = 0; k < 3; ++k)
    if (t.field[k] >= 0 && t.field[k] <= 16 && t.field[k] % 8 == 0) byteAt[t.field[k] / 8] = k;
  const bool byteFields = plain && byteAt[0] >= 0 && byteAt[1] >= 0 && byteAt[2] >= 0;
  int i = 0;
  auto rows = [&]<bool kPlain>() DISPLAY_AVX2_LAMBDA {
    ForCase<false>(hsub, false, [&]<int kHsub, bool kDiffuse>() DISPLAY_AVX2_LAMBDA {
      if constexpr (kHsub == 2) {
        PairWords words;
        while (i + 8 <= n) {
          const int m = std::min(kStretch, (n - i) & ~7);
          words.LookUp(t, u, v, i, m);
          int k = 0;
          if (kPlain && linear && narrow.usable) {
            for (; k + 16 <= m; k += 16) {
#pragma GCC unroll 2
              for (int r = 0; r < kRows; ++r) {
                __m256i value[3];
                if (narrow.Convert(y[r] + i + k, words.u + k / 2, words.v + k / 2, value)) {
                  if (byteFields) {
                    __m256i w[2];
                    Narrow::ByteWords(value, byteAt, w);
                    store(w[0], r, i + k);
                    store(w[1], r, i + k + 8);
                  } else {
                    store(pack.template operator()<kPlain>(Narrow::Widened(value, 0)), r, i + k);
                    store(pack.template operator()<kPlain>(Narrow::Widened(value, 1)), r,
                          i + k + 8);
                  }
                  continue;
                }
                for (int h = 0; h < 2; ++h) {
                  const Eight px =
                      FromWords<false>(t, c, LumaWords(t, y[r] + i + k + 8 * h, linear),
                                       PairWords::Eight(words.u, k / 2 + 4 * h),
                                       PairWords::Eight(words.v, k / 2 + 4 * h), nullptr);
                  store(pack.template operator()<kPlain>(px), r, i + k + 8 * h);
                }
              }
            }
          }
          for (; k < m; k += 8) {
#pragma GCC unroll 2
            for (int r = 0; r < kRows; ++r) {
              const Eight px = FromWords<false>(t, c, LumaWords(t, y[r] + i + k, linear),
                                                PairWords::Eight(words.u, k / 2),
                                                PairWords::Eight(words.v, k / 2), nullptr);
              store(pack.template operator()<kPlain>(px), r, i + k);
            }
          }
          i += m;
        }
      } else {
        for (; i + 8 <= n; i += 8)
#pragma GCC unroll 2
          for (int r = 0; r < kRows; ++r)
            store(pack.template operator()<kPlain>(
                      Convert<kHsub, false>(t, c, y[r], u, v, i, nullptr, linear)),
                  r, i);
      }
    });
  };
  if (plain) {
    rows.template operator()<true>();
  } else {
    rows.template operator()<false>();
  }
  return i;
}

// Sixteen pixels' words (pixels 0..7 in words[0]) stored as their low three bytes, in order,
// in one 32-byte and one 16-byte store.
DISPLAY_AVX2_INLINE void Store48(const __m256i* words, uint8_t* out) {
  const __m256i threes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // Each half's 24 bytes as dwords 0, 1, 2, 4, 5, 6: the first half's lead, the second's
  // first two dwords follow them, its other four go last.
  const __m256i first = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words[0], threes),
                                                    _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  const __m256i second = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words[1], threes),
                                                     _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blend_epi32(first, second, 0xC0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm256_castsi256_si128(second));
}

// 24-bit rows with chroma a pair, linear luma and whole-byte fields alike in their shifts and
// clamps (pairLanes), sixteen pixels a step in 16-bit lanes: kRows rows sharing their chroma
// convert together, its table words looked up once a stretch for them all. The pixels done;
// it stops before a group with a clamp index outside its span, and does nothing for other
// layouts.
template <int kRows>
DISPLAY_AVX2_INLINE int PairRun24(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* u,
                                  const uint8_t* v, int n, uint8_t* const* out) {
  if (n < 16 || !t.pairLanes || !t.yLinear) return 0;
  const Narrow narrow(t, Narrow::FromLanes{});
  PairWords words;
  int i = 0;
  while (i + 16 <= n) {
    const int m = std::min(kStretch, (n - i) & ~15);
    words.LookUp(t, u, v, i, m);
    for (int k = 0; k < m; k += 16) {
      __m256i value[kRows][3];
      bool inside = true;
      for (int r = 0; r < kRows; ++r)
        inside = narrow.Convert<true>(y[r] + i + k, words.u + k / 2, words.v + k / 2, value[r]) &&
                 inside;
      if (!inside) return i + k;
      for (int r = 0; r < kRows; ++r) {
        __m256i w[2];
        Narrow::ByteWords(value[r], t.byteAt, w);
        Store48(w, out[r] + 3 * ptrdiff_t(i + k));
      }
    }
    i += m;
  }
  return i;
}

// 32-bit rows with chroma a pair, linear luma and whole-byte fields, sixteen pixels a step in
// 16-bit lanes with no more set-up than that needs: turned pictures convert many short rows,
// where RunWide's set-up costs more than its pixels. The pixels done; it stops before a group
// with a clamp index outside its span, and does nothing for other layouts.
__attribute__((noinline)) DISPLAY_AVX2 int PairRun32(const RgbRowTables& t, const uint8_t* y,
                                                     const uint8_t* u, const uint8_t* v, int n,
                                                     uint32_t* out) {
  if (n < 16 || !t.pairLanes || !t.yLinear) return 0;
  const Narrow narrow(t, Narrow::FromLanes{});
  alignas(32) uint32_t uw[8], vw[8];
  int i = 0;
  for (; i + 16 <= n; i += 16, u += 8, v += 8) {
    for (size_t j = 0; j < 8; ++j) {
      uw[j] = RgbRowConverter<true, false>::Word(t.uTable + 4 * size_t(u[j]));
      vw[j] = RgbRowConverter<true, false>::Word(t.vTable + 4 * size_t(v[j]));
    }
    __m256i value[3], words[2];
    if (!narrow.Convert<true>(y + i, uw, vw, value)) break;
    Narrow::ByteWords(value, t.byteAt, words);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), words[1]);
  }
  return i;
}

// Run32 past what PairRun32 did; apart, so that a row PairRun32 finishes sets up nothing more.
__attribute__((noinline)) DISPLAY_AVX2 void Run32Rest(const RgbRowTables& t, const uint8_t* y,
                                                      const uint8_t* u, const uint8_t* v, int hsub,
                                                      int n, uint32_t* out) {
  const int i =
      n < 8
          ? 0
          : RunWide<1>(t, &y, u, v, hsub, n, [out](__m256i word, int, int at) DISPLAY_AVX2_LAMBDA {
              _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), word);
            });
  if (i < n) {
    const int at = hsub ? i / hsub : 0;
    PortableRgbRowKernels().run32(t, y + i, u + at, v + at, hsub, n - i, out + i);
  }
}

// A row of 24-bit pixels and two rows sharing their chroma: sixty-four at a time where Rows24
// takes them, sixteen at a time where the layout allows, then eight at a time, then one by one.
template <int kRows>
DISPLAY_AVX2_INLINE void Runs24(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* u,
                                const uint8_t* v, int hsub, int n, uint8_t* const* out) {
  int i = 0;
  if (hsub == 2) {
    i = Rows24(t, y, u, v, n, kRows, out);
    const uint8_t* ys[kRows];
    uint8_t* outs[kRows];
    for (int r = 0; r < kRows; ++r) ys[r] = y[r] + i, outs[r] = out[r] + 3 * ptrdiff_t(i);
    i += PairRun24<kRows>(t, ys, u + i / 2, v + i / 2, n - i, outs);
  }
  if (n - i >= 8) {
    const int from = i, at = hsub ? from / hsub : 0;
    const uint8_t* rest[kRows];
    for (int r = 0; r < kRows; ++r) rest[r] = y[r] + from;
    i += RunWide<kRows>(t, rest, u + at, v + at, hsub, n - from,
                        [&](__m256i word, int r, int to) DISPLAY_AVX2_LAMBDA {
                          Store24(word, out[r] + 3 * ptrdiff_t(from + to));
                        });
  }
  if (i < n) {
    const int at = hsub ? i / hsub : 0;
    for (int r = 0; r < kRows; ++r)
      PortableRgbRowKernels().run24(t, y[r] + i, u + at, v + at, hsub, n - i,
                                    out[r] + 3 * ptrdiff_t(i));
  }
}

}  // namespace

DISPLAY_AVX2 void Run32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        int hsub, int n, uint32_t* out) {
  const int quick = hsub == 2 ? PairRun32(t, y, u, v, n, out) : 0;
  if (quick < n)
    Run32Rest(t, y + quick, u + (hsub ? quick / hsub : 0), v + (hsub ? quick / hsub : 0), hsub,
              n - quick, out + quick);
}

DISPLAY_AVX2 void Rows32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                         const uint8_t* const* vs, int hsub, int n, int rows, uint32_t* out) {
  const int whole = hsub == 2 ? Rows24Words(t, ys, us, vs, n, rows, out) : 0;
  if (whole < n)
    for (int r = 0; r < rows; ++r)
      Run32(t, ys[r] + whole, us[r] + whole / 2, vs[r] + whole / 2, hsub, n - whole,
            out + ptrdiff_t(r) * n + whole);
}

DISPLAY_AVX2 void Run24(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                        int hsub, int n, uint8_t* out) {
  Runs24<1>(t, &y, u, v, hsub, n, &out);
}

DISPLAY_AVX2 void Run24Pair(const RgbRowTables& t, const uint8_t* y0, const uint8_t* y1,
                            const uint8_t* u, const uint8_t* v, int hsub, int n, uint8_t* out0,
                            uint8_t* out1) {
  const uint8_t* const y[2] = {y0, y1};
  uint8_t* const out[2] = {out0, out1};
  Runs24<2>(t, y, u, v, hsub, n, out);
}

DISPLAY_AVX2 bool PictureRuns32(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                                 const uint8_t* const* vs, int hsub, int n, int rows, int bytes, uint8_t* out,
                                 ptrdiff_t pitch, bool mirrored) {
  if (hsub != 2 || (bytes != 3 && bytes != 4) || !TakesRows24(t, n)) return false;
  const ptrdiff_t step = mirrored ? -bytes : bytes;
  for (int r = 0; r < rows;) {
    // The two rows of a 4:2:0 chroma row share its terms' look-up.
    const int together = r + 1 < rows && us[r + 1] == us[r] && vs[r + 1] == vs[r] ? 2 : 1;
    uint8_t* const outs[2] = {out + r * pitch, out + (r + 1) * pitch};
    const int whole = bytes == 3 ? Rows24(t, ys + r, us[r], vs[r], n, together, outs, mirrored)
                                 : Rows32Direct(t, ys + r, us[r], vs[r], n, together, outs, mirrored);
    // The last pixels (fewer than 64) as words, then stored one by one.
    for (int j = 0; j < together && whole < n; ++j) {
      uint32_t words[64];
      Run32(t, ys[r + j] + whole, us[r] + whole / 2, vs[r] + whole / 2, hsub, n - whole, words);
      uint8_t* p = outs[j] + whole * step;
      for (int i = 0; i < n - whole; ++i, p += step) std::memcpy(p, &words[i], size_t(bytes));
    }
    r += together;
  }
  return true;
}

DISPLAY_AVX2 void Cols32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, const RowColumns& cols, int n, uint32_t* out) {
  ForGathered(y, u, v, cols, n,
              [&](const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int hsub, int at,
                  int m) { Run32(t, ys, us, vs, hsub, m, out + at); });
}

}  // namespace display::avx2
