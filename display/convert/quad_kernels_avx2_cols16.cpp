// AVX2 scaled rows of 16-bit pixels, read straight from their columns.
#include "display/convert/quad_kernels_avx2.h"

namespace display::avx2 {

namespace {

// Whether 16 bytes may be read from column `first` of a row where 4-byte reads may start
// below `wide` (so reach wide + 2).
inline bool SixteenFit(int first, int wide) {
  return first >= 0 && first <= wide - 13;
}

// The bytes at eight columns of a row that lie within 16 bytes from `first`, by one 16-byte
// read and a shuffle; false when they do not, or when that read would leave the row.
DISPLAY_AVX2_INLINE bool NearBytes(const uint8_t* row, __m256i col, int first, int wide,
                                   __m256i* bytes) {
  if (!SixteenFit(first, wide)) return false;
  const __m256i rel = _mm256_sub_epi32(col, _mm256_set1_epi32(first));
  if (!_mm256_testz_si256(rel, _mm256_set1_epi32(~15))) return false;
  const __m256i sixteen =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first)));
  *bytes = _mm256_shuffle_epi8(sixteen, _mm256_or_si256(rel, _mm256_set1_epi32(int(0x80808000u))));
  return true;
}

// The same for four columns, into 128 bits.
DISPLAY_AVX2_INLINE bool NearBytes4(const uint8_t* row, __m128i col, int first, int wide,
                                    __m128i* bytes) {
  if (!SixteenFit(first, wide)) return false;
  const __m128i rel = _mm_sub_epi32(col, _mm_set1_epi32(first));
  if (!_mm_testz_si128(rel, _mm_set1_epi32(~15))) return false;
  const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first));
  *bytes = _mm_shuffle_epi8(sixteen, _mm_or_si128(rel, _mm_set1_epi32(int(0x80808000u))));
  return true;
}

// The bytes at eight columns, each read as four bytes; false when a column is not below `wide`.
DISPLAY_AVX2_INLINE bool BytesAt(const uint8_t* row, __m256i col, int wide, __m256i* bytes) {
  const __m256i beyond = _mm256_cmpgt_epi32(col, _mm256_set1_epi32(wide - 1));
  if (!_mm256_testz_si256(beyond, beyond)) return false;
  *bytes = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(row), col, 1),
                            _mm256_set1_epi32(255));
  return true;
}

DISPLAY_AVX2_INLINE bool BytesAt4(const uint8_t* row, __m128i col, int wide, __m128i* bytes) {
  const __m128i beyond = _mm_cmpgt_epi32(col, _mm_set1_epi32(wide - 1));
  if (!_mm_testz_si128(beyond, beyond)) return false;
  *bytes = _mm_and_si128(_mm_i32gather_epi32(reinterpret_cast<const int*>(row), col, 1),
                         _mm_set1_epi32(255));
  return true;
}

// The U and V bytes at eight chroma columns `cc` (four for ChromaBytes4), read near each other
// or gathered; false when neither stays inside the rows (`wide` as for BytesAt).
DISPLAY_AVX2_INLINE bool ChromaBytes(const uint8_t* u, const uint8_t* v, const int* cc, int wide,
                                     __m256i* us, __m256i* vs) {
  const __m256i col = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cc));
  const int first = cc[0] < cc[7] ? cc[0] : cc[7];
  return (NearBytes(u, col, first, wide, us) && NearBytes(v, col, first, wide, vs)) ||
         (BytesAt(u, col, wide, us) && BytesAt(v, col, wide, vs));
}

DISPLAY_AVX2_INLINE bool ChromaBytes4(const uint8_t* u, const uint8_t* v, const int* cc, int wide,
                                      __m128i* us, __m128i* vs) {
  const __m128i col = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cc));
  const int first = cc[0] < cc[3] ? cc[0] : cc[3];
  return (NearBytes4(u, col, first, wide, us) && NearBytes4(v, col, first, wide, vs)) ||
         (BytesAt4(u, col, wide, us) && BytesAt4(v, col, wide, vs));
}

// Scaled 16-bit rows straight from the columns, eight pixels a step, while every read stays
// inside the rows; the pixels done. Columns close together (a reduction to at least half) are
// read sixteen bytes at a time and shuffled into place; others are gathered. Pairs sharing a
// chroma column look up four table words, not eight.
template <int kEvery, bool kDiffuse>
DISPLAY_AVX2_INLINE int Cols16Direct(const RgbRowTables& t, const Consts& c, const Pack16& pack,
                                     const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                     const RowColumns& cols, int n, __m256i* carry, uint16_t* out) {
  const bool linear = t.yLinear;
  const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const int* lc = cols.luma + i;
    const __m256i lumaCol = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lc));
    __m256i ys, uw, vw;
    if (!NearBytes(y, lumaCol, lc[0] < lc[7] ? lc[0] : lc[7], cols.lumaWide, &ys) &&
        !BytesAt(y, lumaCol, cols.lumaWide, &ys))
      break;
    if (kEvery == 2) {
      __m128i us, vs;
      if (!ChromaBytes4(u, v, cols.chroma + i / 2, cols.chromaWide, &us, &vs)) break;
      uw = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_i32gather_epi32(
                                           reinterpret_cast<const int*>(t.uTable), us, 4)),
                                       pairs);
      vw = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_i32gather_epi32(
                                           reinterpret_cast<const int*>(t.vTable), vs, 4)),
                                       pairs);
    } else {
      __m256i us, vs;
      if (!ChromaBytes(u, v, cols.chroma + i, cols.chromaWide, &us, &vs)) break;
      uw = Words(t.uTable, us);
      vw = Words(t.vTable, vs);
    }
    const __m256i yw = linear ? _mm256_mullo_epi32(ys, step) : Words(t.yTable, ys);
    pack.Store(FromWords<kDiffuse>(t, c, yw, uw, vw, carry), out + i);
  }
  return i;
}

// How the luma of sixteen pixels is read (LumaRead in vectors): each eight within one
// 16-byte read from first0 or first1, picked out by the shuffles; first0 negative when they
// are not and the samples are gathered.
struct LumaPlan {
  int first0, first1;
  __m256i controlA, controlB;
};

// Columns lc[0..15] as the even pixels' (a) and the odd ones' (b).
DISPLAY_AVX2_INLINE void EvenOdd(const int* lc, __m256i* a, __m256i* b) {
  const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i x0 =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lc)), apart);
  const __m256i x1 = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lc + 8)), apart);
  *a = _mm256_permute2x128_si256(x0, x1, 0x20);
  *b = _mm256_permute2x128_si256(x0, x1, 0x31);
}

// The plan for the pixels at columns lc[0..15], the even pixels' and the odd ones'.
DISPLAY_AVX2_INLINE LumaPlan PlanLuma(const int* lc, int wide) {
  LumaPlan plan{-1, -1, _mm256_setzero_si256(), _mm256_setzero_si256()};
  // Near the row's end the read ends with the row (the columns must then lie in its last 16).
  const int last = wide - 13;
  const int first0 = std::min({lc[0], lc[7], last}), first1 = std::min({lc[8], lc[15], last});
  if (!SixteenFit(first0, wide) || !SixteenFit(first1, wide)) return plan;
  __m256i a, b;
  EvenOdd(lc, &a, &b);
  const __m256i first = _mm256_setr_m128i(_mm_set1_epi32(first0), _mm_set1_epi32(first1));
  const __m256i relA = _mm256_sub_epi32(a, first), relB = _mm256_sub_epi32(b, first);
  if (!_mm256_testz_si256(_mm256_or_si256(relA, relB), _mm256_set1_epi32(~15))) return plan;
  const __m256i high = _mm256_set1_epi32(int(0x80808000u));
  return {first0, first1, _mm256_or_si256(relA, high), _mm256_or_si256(relB, high)};
}

DISPLAY_AVX2_INLINE void KeepPlan(const LumaPlan& plan, LumaRead* to) {
  to->first[0] = plan.first0, to->first[1] = plan.first1;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to->control), plan.controlA);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to->control + 32), plan.controlB);
}

DISPLAY_AVX2_INLINE LumaPlan KeptPlan(const LumaRead& from) {
  return {from.first[0], from.first[1],
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from.control)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from.control + 32))};
}

// The luma bytes of the sixteen pixels at columns lc[0..15] as the plan reads them, or
// gathered; false when neither stays inside the row.
DISPLAY_AVX2_INLINE bool LumaBytes16(const uint8_t* y, const int* lc, const LumaPlan& plan,
                                     int wide, __m256i* ys) {
  if (plan.first0 >= 0) {
    const __m256i bytes =
        _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + plan.first0)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + plan.first1)));
    ys[0] = _mm256_shuffle_epi8(bytes, plan.controlA);
    ys[1] = _mm256_shuffle_epi8(bytes, plan.controlB);
    return true;
  }
  __m256i a, b;
  EvenOdd(lc, &a, &b);
  return BytesAt(y, a, wide, &ys[0]) && BytesAt(y, b, wide, &ys[1]);
}

// The U and V table words of the chroma at columns cc[0..pairs); a function of its own, so
// that the loop has the registers to itself.
__attribute__((noinline)) void LookUpColumns(const uint8_t* uTable, const uint8_t* vTable,
                                             const uint8_t* u, const uint8_t* v, const int* cc,
                                             int pairs, uint32_t* uw, uint32_t* vw) {
  for (size_t j = 0; j < size_t(pairs); ++j) {
    const ptrdiff_t col = cc[j];
    uw[j] = RgbRowConverter<true, false>::Word(uTable + 4 * size_t(u[col]));
    vw[j] = RgbRowConverter<true, false>::Word(vTable + 4 * size_t(v[col]));
  }
}

// Sixteen pixels at a time in 16-bit lanes, for chroma a column a pair (kEvery 2) or a
// column a pixel (1): the table words of the chroma columns are looked up first, one by one
// (cheaper than gathering them), into the caller's room, where the next rows may find them,
// or a stretch at a time into the kernel's own.
template <int kEvery, bool kDiffuse>
DISPLAY_AVX2_INLINE int Cols16Sixteens(const RgbRowTables& t, const uint8_t* y, const uint8_t* u,
                                       const uint8_t* v, const RowColumns& cols, int n,
                                       __m256i* carry, uint16_t* out) {
  const bool linear = t.yLinear;
  const Wide16 w(t);
  const bool is565 = Is565(t);
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  __m256i fields = FieldsOf(*carry);
  alignas(32) uint32_t uOwn[kStretch / kEvery], vOwn[kStretch / kEvery];
  auto lookUp = [&](const int* cc, int count, uint32_t* uw, uint32_t* vw) {
    LookUpColumns(t.uTable, t.vTable, u, v, cc, count, uw, vw);
  };
  const bool room = cols.uWords && cols.vWords;
  if (room && !cols.kept) lookUp(cols.chroma, (n & ~15) / kEvery, cols.uWords, cols.vWords);
  if (cols.lumaReads && !cols.lumaKept)
    for (int g = 0; g < n / 16; ++g)
      KeepPlan(PlanLuma(cols.luma + 16 * g, cols.lumaWide), cols.lumaReads + g);
  int i = 0;
  while (i + 16 <= n) {
    const int m = room ? (n - i) & ~15 : std::min(kStretch, (n - i) & ~15);
    const uint32_t* uTaken = room ? cols.uWords + i / kEvery : uOwn;
    const uint32_t* vTaken = room ? cols.vWords + i / kEvery : vOwn;
    if (!room) lookUp(cols.chroma + i / kEvery, m / kEvery, uOwn, vOwn);
    int k = 0;
    auto sixteens = [&]<bool k565, bool kLinear>() DISPLAY_AVX2_LAMBDA {
      for (; k < m; k += 16) {
        __m256i ys[2];
        const int* lc = cols.luma + i + k;
        const LumaPlan plan =
            cols.lumaReads ? KeptPlan(cols.lumaReads[(i + k) / 16]) : PlanLuma(lc, cols.lumaWide);
        if (!LumaBytes16(y, lc, plan, cols.lumaWide, ys)) break;
        __m256i uw[2], vw[2];
        if constexpr (kEvery == 2) {
          uw[0] = uw[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uTaken + k / 2));
          vw[0] = vw[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vTaken + k / 2));
        } else {
          // The words of the even pixels and of the odd ones, as the luma's.
          EvenOdd(reinterpret_cast<const int*>(uTaken + k), &uw[0], &uw[1]);
          EvenOdd(reinterpret_cast<const int*>(vTaken + k), &vw[0], &vw[1]);
        }
        __m256i yw[2];
        for (int h = 0; h < 2; ++h)
          yw[h] = kLinear ? _mm256_mullo_epi32(ys[h], step) : Words(t.yTable, ys[h]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + k),
                            FromWords16<kDiffuse, k565>(t, w, yw, uw, vw, &fields));
      }
    };
    // The layout's and the luma's forms chosen outside the loop.
    For565(is565, [&]<bool k565>() DISPLAY_AVX2_LAMBDA {
      if (linear) {
        sixteens.template operator()<k565, true>();
      } else {
        sixteens.template operator()<k565, false>();
      }
    });
    i += k;
    if (k < m) break;
  }
  if (kDiffuse) *carry = BytesOf(fields);
  return i;
}

}  // namespace

DISPLAY_AVX2 void Cols16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                         const uint8_t* v, const RowColumns& cols, int n, uint32_t* err,
                         uint16_t* out) {
  __m256i carry = CarryOf(err);
  int done = 0;
  ForCase(cols.chromaEvery, diffuse, [&]<int kEvery, bool kDiffuse>() DISPLAY_AVX2_LAMBDA {
    // Columns are read for each pixel or each pair (never 0).
    if constexpr (kEvery != 0) {
      done = Cols16Sixteens<kEvery, kDiffuse>(t, y, u, v, cols, n, &carry, out);
      // The sixteens usually take the whole row: the eight-pixel form's constants only when needed.
      if (n - done >= 8) {
        const Consts c(t);
        const Pack16 pack(t);
        const RowColumns from{cols.luma + done, cols.chroma + done / kEvery, kEvery, cols.lumaWide,
                              cols.chromaWide};
        done +=
            Cols16Direct<kEvery, kDiffuse>(t, c, pack, y, u, v, from, n - done, &carry, out + done);
      }
    }
  });
  if (diffuse) SaveCarry(carry, err);
  if (done == n) return;
  // The rest, gathered into runs. Pairs stay whole: done is a multiple of 8.
  const RowColumns rest{cols.luma + done, cols.chroma + done / cols.chromaEvery, cols.chromaEvery};
  out += done;
  n -= done;
  ForGathered(y, u, v, rest, n,
              [&](const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int hsub, int at,
                  int m) { Run16(t, diffuse, ys, us, vs, hsub, m, err, out + at); });
}

}  // namespace display::avx2
