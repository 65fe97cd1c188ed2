// AVX2 runs of 16-bit pixels, a row or a group of rows at a time.
#include "display/convert/quad_kernels_avx2.h"

namespace display::avx2 {

// The first 32 pixels of `rows` rows of n pixels through DiffusedRows32, their errors at err + 3 j;
// rows sharing their chroma with the row before copy its words.
DISPLAY_AVX2_INLINE void FirstThirtyTwos(const RgbRowTables& t, const Wide16& w, const uint8_t* const* ys,
                                         const uint8_t* const* us, const uint8_t* const* vs, int n, int rows,
                                         bool k565, bool linear, uint32_t* err, uint16_t* out) {
  PairWords words;
  uint16_t* to[kRows32];
  __m256i fields[kRows32];
  for (int j = 0; j < rows; ++j) {
    if (j > 0 && us[j] == us[j - 1] && vs[j] == vs[j - 1]) {
      std::copy(words.u + 16 * (j - 1), words.u + 16 * j, words.u + 16 * j);
      std::copy(words.v + 16 * (j - 1), words.v + 16 * j, words.v + 16 * j);
    } else {
      words.LookUp(t, us[j], vs[j], 0, 32, 16 * j);
    }
    to[j] = out + ptrdiff_t(j) * n;
    fields[j] = FieldsOfErrors(err + 3 * j);
  }
  DiffusedRows32(t, w, ys, words.u, words.v, rows, k565, linear, to, fields);
  for (int j = 0; j < rows; ++j) SaveFields(fields[j], err + 3 * j);
}

// Rows of 16-bit pixels as run16, row r from ys[r], us[r], vs[r] into out + r * n with its errors
// at err + 3 r; what every row shares is set up once.
DISPLAY_AVX2 void Rows16(const RgbRowTables& t, bool diffuse, const uint8_t* const* ys,
                         const uint8_t* const* us, const uint8_t* const* vs, int hsub, int n,
                         int rows, uint32_t* err, uint16_t* out) {
  if (!diffuse && hsub == 2 && Takes565(t, n, rows)) return Rows565(t, ys, us, vs, n, rows, out, n);
  const bool wide = hsub == 2 && n >= 16, is565 = Is565(t);
  // The sixteen-pixel form reads its constants from the tables; the eight-pixel form's are
  // made only where it runs (they cost more than a row of 256 pixels' other set-up).
  const Wide16 w(t);
  const __m256i step = _mm256_set1_epi32(int(t.yStep));
  // The even and the odd luma bytes of sixteen, each into a 32-bit lane.
  const __m256i lumaA =
      _mm256_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1, 8, -1, -1, -1,
                       10, -1, -1, -1, 12, -1, -1, -1, 14, -1, -1, -1);
  const __m256i lumaB = _mm256_add_epi32(lumaA, _mm256_set1_epi32(1));
  PairWords words;
  if (wide && LooksUpChromaBytes(n)) {
    if (!t.chromaPlanesMade) MakeChromaPlanes(t);
    words.byBytes = true;
  }
  // Rows no longer than a stretch keep their pairs' words in `words` whole (the last eight
  // pixels' after the sixteens'), where a row after with the same chroma row takes them: rows
  // of 4:2:0 go two to a chroma row, and turned pictures make many short ones.
  const bool whole = n <= kStretch;
  const bool linear = t.yLinear;
  const bool thirtyTwos = diffuse && wide && DiffusesThirtyTwos();
  ForCase(hsub, diffuse, [&]<int kHsub, bool kDiffuse>() DISPLAY_AVX2_LAMBDA {
    auto allRows = [&]<bool k565>() DISPLAY_AVX2_LAMBDA {
      // Rows too short for the 32-pixel steps to pay (turned pictures make many) take their
      // first 32 pixels kRows32 rows at a time: one row's steps alone leave the vector units
      // idle for most of their chain.
      const bool shortRows = kHsub == 2 && kDiffuse && thirtyTwos && n >= 32 && n < 64;
      for (int r = 0; r < rows; ++r) {
        if (shortRows && r % kRows32 == 0) FirstThirtyTwos(t, w, ys + r, us + r, vs + r, n, std::min(kRows32, rows - r),
                                                            k565, linear, err + 3 * r, out + ptrdiff_t(r) * n);
        const uint8_t *y = ys[r], *u = us[r], *v = vs[r];
        uint16_t* const to = out + ptrdiff_t(r) * n;
        uint32_t* const e = err + 3 * r;
        int i = shortRows ? 32 : 0;
        const bool kept = whole && r > 0 && u == us[r - 1] && v == vs[r - 1];
        // The chroma of a step reaches sample (i + 7) / hsub, inside the row.
        if constexpr (kHsub == 2) {
          // Sixteen pixels a step in 16-bit lanes as the scaled pairs do, then eight.
          if (wide) {
            __m256i fields = FieldsOfErrors(e);
            while (i + 16 <= n) {
              const int m = std::min(kStretch, (n - i) & ~15);
              if (!kept) words.LookUp(t, u, v, i, m);
              // The luma's form chosen outside the loop.
              // Its constants cost more than a step: short stretches stay with the sixteens.
              const int done = kDiffuse && thirtyTwos && m >= 64
                                   ? DiffusedSteps32(t, w, y + i, words.u, words.v, m, k565,
                                                     linear, to + i, &fields)
                                   : 0;
              auto sixteens = [&]<bool kLinear>() DISPLAY_AVX2_LAMBDA {
                for (int k = done; k < m; k += 16) {
                  const __m256i sixteen = _mm256_broadcastsi128_si256(
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i + k)));
                  const __m256i yb[2] = {_mm256_shuffle_epi8(sixteen, lumaA),
                                         _mm256_shuffle_epi8(sixteen, lumaB)};
                  __m256i yw[2];
                  for (int h = 0; h < 2; ++h)
                    yw[h] = kLinear ? _mm256_mullo_epi32(yb[h], step) : Words(t.yTable, yb[h]);
                  const __m256i uWords =
                      _mm256_load_si256(reinterpret_cast<const __m256i*>(words.u + k / 2));
                  const __m256i vWords =
                      _mm256_load_si256(reinterpret_cast<const __m256i*>(words.v + k / 2));
                  const __m256i pairU[2] = {uWords, uWords}, pairV[2] = {vWords, vWords};
                  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + k),
                                      FromWords16<kDiffuse, k565>(t, w, yw, pairU, pairV, &fields));
                }
              };
              if (linear) {
                sixteens.template operator()<true>();
              } else {
                sixteens.template operator()<false>();
              }
              i += m;
            }
            if (kDiffuse) SaveFields(fields, e);
          }
          if (i + 8 <= n) {
            const int at = whole ? i / 2 : 0;
            if (!kept) words.LookUp(t, u, v, i, 8, at);
            const Consts c(t);
            const Pack16 pack(t);
            __m256i carry = CarryOf(e);
            pack.Store(FromWords<kDiffuse>(t, c, LumaWords(t, y + i, linear),
                                           PairWords::Eight(words.u, at),
                                           PairWords::Eight(words.v, at), &carry),
                       to + i);
            if (kDiffuse) SaveCarry(carry, e);
            i += 8;
          }
        } else {
          const Consts c(t);
          const Pack16 pack(t);
          __m256i carry = CarryOf(e);
          for (; i + 8 <= n; i += 8)
            pack.Store(Convert<kHsub, kDiffuse>(t, c, y, u, v, i, &carry, linear), to + i);
          if (kDiffuse) SaveCarry(carry, e);
        }
        if (i < n) {
          const int at = hsub ? i / hsub : 0;
          PortableRgbRowKernels().run16(t, diffuse, y + i, u + at, v + at, hsub, n - i, e, to + i);
        }
      }
    };
    // The RGB565 form chosen once for all the rows.
    if constexpr (kHsub == 2) {
      For565(is565, allRows);
    } else {
      allRows.template operator()<false>();
    }
  });
}

DISPLAY_AVX2 void Runs16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                         const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out,
                         ptrdiff_t pitch) {
  if (hsub == 2 && Takes565(t, n, rows)) return Rows565(t, ys, us, vs, n, rows, out, pitch, false, t.streamed);
  for (int r = 0; r < rows; ++r) {
    uint32_t none[3] = {};
    Rows16(t, false, ys + r, us + r, vs + r, hsub, n, 1, none, out + r * pitch);
  }
}

DISPLAY_AVX2 bool MirroredRuns16(const RgbRowTables& t, const uint8_t* const* ys, const uint8_t* const* us,
                                  const uint8_t* const* vs, int hsub, int n, int rows, uint16_t* out,
                                  ptrdiff_t pitch) {
  if (hsub != 2 || !Takes565(t, n, rows)) return false;
  Rows565(t, ys, us, vs, n, rows, out, pitch, true, t.streamed);
  return true;
}

DISPLAY_AVX2 void Run16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u,
                        const uint8_t* v, int hsub, int n, uint32_t* err, uint16_t* out) {
  Rows16(t, diffuse, &y, &u, &v, hsub, n, 1, err, out);
}

}  // namespace display::avx2
