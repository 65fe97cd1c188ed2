// The portable row kernels of the level-3 YUV-to-RGB bodies, and the choice of kernel set.
#include "display/convert/quad_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace display {

namespace {

template <bool kSixteen, bool kDiffuse, typename Out>
void Run(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub, int n,
         uint32_t* err, Out* out) {
  RgbRowConverter<kSixteen, kDiffuse> cv(t, err);
  if (hsub == 2) {
    // Two pixels share each chroma sample.
    int i = 0;
    for (; i + 1 < n; i += 2) {
      const auto c = cv.ChromaOf(u[i >> 1], v[i >> 1]);
      out[i] = Out(cv.Pixel(y[i], c));
      out[i + 1] = Out(cv.Pixel(y[i + 1], c));
    }
    if (i < n) out[i] = Out(cv.Pixel(y[i], cv.ChromaOf(u[i >> 1], v[i >> 1])));
  } else if (hsub == 1) {
    for (int i = 0; i < n; ++i) out[i] = Out(cv.Pixel(y[i], cv.ChromaOf(u[i], v[i])));
  } else {
    const auto c = cv.ChromaOf(u[0], v[0]);
    for (int i = 0; i < n; ++i) out[i] = Out(cv.Pixel(y[i], c));
  }
  cv.Save(err);
}

void Run16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u, const uint8_t* v,
           int hsub, int n, uint32_t* err, uint16_t* out) {
  if (diffuse)
    Run<true, true>(t, y, u, v, hsub, n, err, out);
  else
    Run<true, false>(t, y, u, v, hsub, n, err, out);
}

void Rows16(const RgbRowTables& t, bool diffuse, const uint8_t* const* y, const uint8_t* const* u,
            const uint8_t* const* v, int hsub, int n, int rows, uint32_t* err, uint16_t* out) {
  for (int r = 0; r < rows; ++r) Run16(t, diffuse, y[r], u[r], v[r], hsub, n, err + 3 * r, out + ptrdiff_t(r) * n);
}

void Runs16(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u, const uint8_t* const* v,
            int hsub, int n, int rows, uint16_t* out, ptrdiff_t pitch) {
  for (int r = 0; r < rows; ++r) {
    uint32_t none[3] = {};
    Run<true, false>(t, y[r], u[r], v[r], hsub, n, none, out + r * pitch);
  }
}

void Run32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub, int n,
           uint32_t* out) {
  uint32_t none[3] = {};
  Run<false, false>(t, y, u, v, hsub, n, none, out);
}

void Rows32(const RgbRowTables& t, const uint8_t* const* y, const uint8_t* const* u, const uint8_t* const* v,
            int hsub, int n, int rows, uint32_t* out) {
  for (int r = 0; r < rows; ++r) Run32(t, y[r], u[r], v[r], hsub, n, out + ptrdiff_t(r) * n);
}

void Run24(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int hsub, int n,
           uint8_t* out) {
  constexpr int kStep = 64;  // even: pairs sharing chroma stay whole
  uint32_t words[kStep];
  for (int at = 0; at < n; at += kStep) {
    const int m = n - at < kStep ? n - at : kStep, c = hsub ? at / hsub : 0;
    Run32(t, y + at, u + c, v + c, hsub, m, words);
    for (int i = 0; i < m; ++i, out += 3)
      out[0] = uint8_t(words[i]), out[1] = uint8_t(words[i] >> 8), out[2] = uint8_t(words[i] >> 16);
  }
}

void Run24Pair(const RgbRowTables& t, const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
               int hsub, int n, uint8_t* out0, uint8_t* out1) {
  Run24(t, y0, u, v, hsub, n, out0);
  Run24(t, y1, u, v, hsub, n, out1);
}

template <bool kSixteen, bool kDiffuse, typename Out>
void Cols(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, const RowColumns& cols, int n,
          uint32_t* err, Out* out) {
  RgbRowConverter<kSixteen, kDiffuse> cv(t, err);
  const int every = cols.chromaEvery;
  for (int i = 0; i < n; ++i) {
    const int c = cols.chroma[every == 2 ? i >> 1 : i];
    out[i] = Out(cv.Pixel(y[cols.luma[i]], cv.ChromaOf(u[c], v[c])));
  }
  cv.Save(err);
}

void Cols16(const RgbRowTables& t, bool diffuse, const uint8_t* y, const uint8_t* u, const uint8_t* v,
            const RowColumns& cols, int n, uint32_t* err, uint16_t* out) {
  if (diffuse)
    Cols<true, true>(t, y, u, v, cols, n, err, out);
  else
    Cols<true, false>(t, y, u, v, cols, n, err, out);
}

void Cols32(const RgbRowTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, const RowColumns& cols,
            int n, uint32_t* out) {
  uint32_t none[3] = {};
  Cols<false, false>(t, y, u, v, cols, n, none, out);
}

void Turn16(const uint16_t* px, int rows, int n, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV, bool doubled) {
  const int s = doubled ? 2 : 1;
  for (int i = 0; i < n; ++i) {
    uint8_t* q = p + ptrdiff_t(i) * s * stepU;
    for (int j = 0; j < rows; ++j, q += s * stepV) {
      const uint16_t w = px[ptrdiff_t(j) * n + i];
      std::memcpy(q, &w, 2);
      if (doubled) {
        std::memcpy(q + stepV, &w, 2);
        std::memcpy(q + stepU, &w, 2);
        std::memcpy(q + stepU + stepV, &w, 2);
      }
    }
  }
}

void Turn32(const uint32_t* px, int rows, int n, int bytes, uint8_t* p, ptrdiff_t stepU, ptrdiff_t stepV) {
  for (int i = 0; i < n; ++i) {
    uint8_t* q = p + ptrdiff_t(i) * stepU;
    for (int j = 0; j < rows; ++j, q += stepV) {
      const uint32_t w = px[ptrdiff_t(j) * n + i];
      if (bytes == 4)
        std::memcpy(q, &w, 4);
      else
        q[0] = uint8_t(w), q[1] = uint8_t(w >> 8), q[2] = uint8_t(w >> 16);
    }
  }
}

const RgbRowKernels kPortable{Run16, Rows16, Runs16, Run32, Rows32, Run24, Run24Pair, Cols16, Cols32, Turn16, Turn32, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

const RgbRowKernels& PortableRgbRowKernels() { return kPortable; }

bool ClampsFitLanes(const RgbRowTables& t) {
  for (int k = 0; k < 3; ++k)
    if (!(t.shift[k] >= 17 && t.shift[k] <= 31 && t.clampLo[k] >= 0 && t.clampHi[k] > t.clampLo[k] &&
          t.clampHi[k] <= 32768 && t.clampBase[k] >= 0 && t.clampBase[k] <= 32767 && t.clampMax[k] <= 255))
      return false;
  return true;
}

namespace {

struct Range {
  int64_t lo, hi;
};

// The range of a word table's 16-bit halves from bit `shift` up; with mayBeSigned, counted as
// signed where that makes the range narrower (*asSigned, where given, says whether they are).
Range HalvesOf(const uint8_t* table, int shift, bool mayBeSigned, bool* asSigned = nullptr) {
  int uLo = 0xFFFF, uHi = 0, sLo = 0x7FFF, sHi = -0x8000;
  for (int i = 0; i < 256; ++i) {
    const int x = int(RgbRowConverter<true, false>::Word(table + 4 * i) >> shift & 0xFFFF);
    const int sx = int(int16_t(x));
    uLo = std::min(uLo, x), uHi = std::max(uHi, x), sLo = std::min(sLo, sx), sHi = std::max(sHi, sx);
  }
  const bool narrower = mayBeSigned && sHi - sLo < uHi - uLo;
  if (asSigned) *asSigned = narrower;
  return narrower ? Range{sLo, sHi} : Range{uLo, uHi};
}

// Whether rows without diffusion may be made in 16-bit lanes (see halves565 and halves24), for
// the channels' shifts kShift, each clamp span (clampMax + 1) << (kShift - 16) = 4096 indices
// of the high half wide. Each channel's sum has a high half of luma + chroma (+ the low halves'
// carry for red and blue; green's chroma is the low halves of U and V together, a low half
// counting as signed where that makes its range narrower). The bounds of each channel's high
// halves and of green's chroma must keep to [0, 65536), their clamp indices to the span, and
// each span's base below 65536 - 4096, as the kernels' saturating clamps need; green's base
// at most 65535 - 4096 and its chroma below 65535, as its room (GreenRoomLift) needs. The carry is
// taken as the top bit of the luma's low half + the chroma's less one, halved, rounding up:
// the luma's low half must never be 65535.
bool HalvesFit(const RgbRowTables& t, const int* kShift) {
  if (!t.yLinear) return false;
  for (int k = 0; k < 3; ++k)
    if (t.shift[k] != kShift[k] || (t.clampMax[k] + 1) << (kShift[k] - 16) != 4096 ||
        t.clampLo[k] >= t.clampHi[k] ||
        (int64_t(t.clampBase[k]) << (kShift[k] - 16)) > 0xFFFF - 4095 - (k == 1))
      return false;
  // The luma's high halves rise from 0 while i x yStep stays below 2^32.
  if (uint64_t(t.yStep) * 255 > 0xFFFFFFFFu) return false;
  const Range luma{0, int64_t((uint64_t(t.yStep) * 255) >> 16)};
  // Loops without branches, which vectorise: turned pictures make the tables once a band.
  int lumaLow = 0;
  for (uint32_t i = 0; i < 256; ++i) lumaLow |= (i * t.yStep & 0xFFFF) == 0xFFFF;
  if (lumaLow) return false;
  const Range uHi = HalvesOf(t.uTable, 16, false), uLo = HalvesOf(t.uTable, 0, true),
              vHi = HalvesOf(t.vTable, 16, false), vLo = HalvesOf(t.vTable, 0, true);
  if (uLo.lo + vLo.lo < 0 || uLo.hi + vLo.hi >= 0xFFFF) return false;
  const Range sums[3] = {{luma.lo + vHi.lo, luma.hi + vHi.hi + 1},
                         {luma.lo + uLo.lo + vLo.lo, luma.hi + uLo.hi + vLo.hi},
                         {luma.lo + uHi.lo, luma.hi + uHi.hi + 1}};
  for (int k = 0; k < 3; ++k) {
    const int s = kShift[k] - 16;
    if (sums[k].lo < 0 || sums[k].hi > 0xFFFF || (sums[k].lo >> s) < t.clampLo[k] ||
        (sums[k].hi >> s) >= t.clampHi[k])
      return false;
  }
  return true;
}

// Channel k's folded terms (see folded565) from its chroma words into terms, or false where
// some sample's carry does not fold. A luma word A = y x yStep is its key A >> 14 and the bits
// e below, a chroma word B likewise b and f; the clamp index (A + B) >> 23 is then
// (key + b + c) >> 9, c the carry of e + f out of the low 14 bits. With c taken as one bit d
// for each sample, the index changes only where key + b is one short of a multiple of 512 and
// d differs from c, and the clamped value only where the lower index also lies within the
// clamp span below its maximum. A sample's d is the carry of every luma value meeting it there
// (no term folds it when they differ): each luma value's key meets only the samples whose b
// completes it to such a sum, found through lists by b mod 512. A term is then b + d less the
// clamp base, lifted by kFoldTop and saturated: a term held at 65535 (at 0) gives every key's
// sum the maximum (0) it would give unheld.
bool FoldedTerms(const RgbRowTables& t, int k, const uint8_t* words, uint16_t* terms) {
  constexpr int kIndexShift = 23 - kFoldShift, kUnit = 1 << kIndexShift, kLow = (1 << kFoldShift) - 1;
  int32_t high[256];
  int16_t low[256], first[kUnit], next[256];
  std::fill(first, first + kUnit, int16_t(-1));
  for (int i = 0; i < 256; ++i) {
    const uint32_t w = RgbRowConverter<true, false>::Word(words + 4 * i);
    high[i] = int32_t(w >> kFoldShift), low[i] = int16_t(w & kLow);
    const int slot = high[i] & (kUnit - 1);
    next[i] = first[slot], first[slot] = int16_t(i);
  }
  uint8_t seen[256] = {};  // bit c: a luma value meeting the sample carries c
  const int base = t.clampBase[k], max = t.clampMax[k];
  for (uint32_t y = 0; y < 256; ++y) {
    const uint32_t a = y * t.yStep;
    const int32_t key = int32_t(a >> kFoldShift), e = int32_t(a & kLow);
    for (int i = first[(kUnit - 1 - key) & (kUnit - 1)]; i >= 0; i = next[i]) {
      const int at = ((key + high[i]) >> kIndexShift) - base;
      if (at >= 0 && at < max) seen[i] |= uint8_t(1 << int(e + low[i] > kLow));
    }
  }
  for (int i = 0; i < 256; ++i) {
    if (seen[i] == 3) return false;
    const int64_t term = int64_t(high[i]) + (seen[i] >> 1) - (int64_t(base) << kIndexShift) + kFoldTop;
    terms[i] = uint16_t(std::clamp<int64_t>(term, 0, 0xFFFF));
  }
  return true;
}

// Green's folded terms (see folded565) into uTerms and vTerms, and their lift. Green's value is
// 4095 less the room left after the luma's high half h, clamped (Sums512), the room being
// 4095 + its clamp base - c, c the sum of U's and V's low halves (counted as HalvesFit counts
// them, signed where that makes their range narrower: the sum the rows take mod 2^16). At four
// times the scale, the key (4 h + e, e below 4) with the room 16383 - 4 (c - base) gives four
// times h's sum + e, clamped to [0, 16383], whose bits from 8 up are those of h's value from 6
// up. That room is the sum of a term of U's and one of V's less the lift; terms past where
// every key's value is 0 are held there. False where the terms' sums could wrap.
bool FoldedGreen(RgbRowTables& t, int keyMax, uint16_t* uTerms, uint16_t* vTerms) {
  int64_t part[2][256], least[2];
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* words = plane ? t.vTable : t.uTable;
    bool asSigned;
    HalvesOf(words, 0, true, &asSigned);
    // U's part is -4 lo(U); V's 16383 + 4 (base - lo(V)).
    const int64_t base = plane ? int64_t(t.clampBase[1]) << (t.shift[1] - 16) : 0;
    least[plane] = INT64_MAX;
    for (int i = 0; i < 256; ++i) {
      const int low = int(RgbRowConverter<true, false>::Word(words + 4 * i) & 0xFFFF);
      const int lo = asSigned ? int(int16_t(low)) : low;
      part[plane][i] = (plane ? kFoldGreenMost : 0) + 4 * (base - lo);
      least[plane] = std::min(least[plane], part[plane][i]);
    }
  }
  // The terms start from 0; the lift takes off what their least values left out, or where
  // that is negative, V's terms take it on.
  const int64_t lift = std::max<int64_t>(0, -(least[0] + least[1]));
  const int64_t cap = int64_t(kFoldGreenMost) + 1 + keyMax + lift;
  int64_t most[2] = {};
  for (int plane = 0; plane < 2; ++plane)
    for (int i = 0; i < 256; ++i) {
      const int64_t term = std::min(cap, part[plane][i] - least[plane] + (plane ? least[0] + least[1] + lift : 0));
      (plane ? vTerms : uTerms)[i] = uint16_t(term);
      most[plane] = std::max(most[plane], term);
    }
  t.foldedGreenLift = int(lift);
  return lift <= 0xFFFF && most[0] + most[1] <= 0xFFFF;
}

// Whether halves565 rows may take folded sums: the luma carries (else the plain halves are
// as quick), its keys stay below kFoldTop (a term saturated at 0 then clamps every sum to
// 0), and red's, blue's and green's terms fold.
bool Folds565(RgbRowTables& t) {
  if (!t.halves565 || (t.yStep & 0xFFFF) == 0) return false;
  const uint64_t keyMax = uint64_t(t.yStep) * 255 >> kFoldShift;
  return keyMax < uint64_t(kFoldTop) && FoldedTerms(t, 2, t.uTable, t.foldedTerms[0]) &&
         FoldedTerms(t, 0, t.vTable, t.foldedTerms[2]) &&
         FoldedGreen(t, int(keyMax), t.foldedTerms[1], t.foldedTerms[3]);
}

}  // namespace

void SetPairLanes(RgbRowTables& t) {
  constexpr int kShift565[3] = {23, 22, 23}, kField565[3] = {11, 5, 0}, kShift24[3] = {20, 20, 20};
  bool fields565 = true;
  for (int k = 0; k < 3; ++k) fields565 = fields565 && t.field[k] == kField565[k] && t.clampMax[k] == int(t.bits[k]);
  t.halves565 = fields565 && HalvesFit(t, kShift565);
  t.folded565 = Folds565(t);
  if (t.folded565)
    for (int plane = 0; plane < 2; ++plane)
      for (int i = 0; i < 256; ++i)
        t.foldedWords[plane][i] = t.foldedTerms[2 * plane][i] | uint32_t(t.foldedTerms[2 * plane + 1][i]) << 16;
  t.halves16Made = t.chromaPlanesMade = false;
  bool bytes = true;
  for (int& at : t.byteAt) at = -1;
  for (int k = 0; k < 3; ++k) {
    bytes = bytes && t.toAligned[k] == 0 && t.keep[k] == 0xFF && t.field[k] >= 0 && t.field[k] <= 16 &&
            t.field[k] % 8 == 0;
    if (bytes) t.byteAt[t.field[k] / 8] = k;
  }
  bool same = true;
  for (int k = 1; k < 3; ++k)
    same = same && t.shift[k] == t.shift[0] && t.clampLo[k] == t.clampLo[0] && t.clampHi[k] == t.clampHi[0] &&
           t.clampBase[k] == t.clampBase[0] && t.clampMax[k] == t.clampMax[0];
  t.pairLanes = bytes && same && t.byteAt[0] >= 0 && t.byteAt[1] >= 0 && t.byteAt[2] >= 0 && ClampsFitLanes(t);
  const int16_t value[6] = {int16_t(t.yStep & 0xFFFF), int16_t(t.yStep >> 16),   int16_t(t.clampLo[0]),
                            int16_t(t.clampHi[0] - 1),  int16_t(t.clampBase[0]), int16_t(t.clampMax[0])};
  for (int j = 0; j < 6; ++j) std::fill(t.lanes[j], t.lanes[j] + 16, value[j]);
  int low = 0;
  for (int k = 0; k < 3; ++k) {
    const int16_t span[5] = {int16_t(t.clampLo[k]), int16_t(t.clampHi[k] - 1), int16_t(t.clampBase[k]),
                             int16_t(t.clampMax[k]), int16_t(t.bits[k])};
    for (int j = 0; j < 5; ++j) std::fill(t.lanes16[5 * k + j], t.lanes16[5 * k + j] + 16, span[j]);
    // 16-bit layouts lose 2 or 3 bits (the kernels carry at most 3 a field).
    const int lost = t.shift[k] - 20;
    low |= (lost > 0 && lost <= 3 ? (1 << lost) - 1 : 0) << (5 * k);
  }
  std::fill(t.lanes16[15], t.lanes16[15] + 16, int16_t(low));
  t.halves24 = t.pairLanes && HalvesFit(t, kShift24);
  const int16_t fixed[7] = {7, 7 << 4, 7 << 5, 7 << 10, 7 | 7 << 5 | 7 << 10, 8 | 8 << 5 | 8 << 10, 0x0F0E};
  for (int j = 0; j < 7; ++j) std::fill(t.lanes16[kLane16Seven + j], t.lanes16[kLane16Seven + j] + 16, fixed[j]);
}

void RgbRowTablesFree::operator()(const RgbRowTables* t) const { delete t; }

KeptRowTables KeptRgbRowTables(const BlitContext& c) {
  KeptRowTables kept(new (std::nothrow) RgbRowTables(RgbRowTablesOf(c)));
  const RgbRowTables* t = kept.get();
  // Made whether or not the vector set is allowed now: a test may allow it between runs.
  const RgbRowKernels* vector = Avx2RgbRowKernels();
  if (t && vector) vector->makeParts(*t);
  return kept;
}

namespace {
std::atomic<bool> vectorAllowed{!std::getenv("CLIPSMITH_NO_SIMD")};
std::atomic<bool> avx2Allowed{true};
}  // namespace

const RgbRowKernels& ActiveRgbRowKernels() {
  static const RgbRowKernels* const avx2 = Avx2RgbRowKernels();
  static const RgbRowKernels* const sse2 = Sse2RgbRowKernels();
  if (!vectorAllowed.load(std::memory_order_relaxed)) return kPortable;
  if (avx2 && avx2Allowed.load(std::memory_order_relaxed)) return *avx2;
  return sse2 ? *sse2 : kPortable;
}

void AllowVectorRgbRowKernels(bool allowed) { vectorAllowed = allowed; }
void AllowAvx2RgbRowKernels(bool allowed) { avx2Allowed = allowed; }
bool Avx2RgbRowKernelsAllowed() { return avx2Allowed.load(std::memory_order_relaxed); }

namespace {
std::atomic<bool> avx512Allowed{true};
}  // namespace

bool Avx512RgbRowsAllowed() { return avx512Allowed.load(std::memory_order_relaxed); }
void AllowAvx512RgbRows(bool allowed) { avx512Allowed = allowed; }

}  // namespace display
