// The portable component-row kernels, the SSE2 set, and the choice of set.
#include "display/convert/component_rows.h"

#include <atomic>
#include <cstdlib>

#include "display/convert/pixels.h"
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace display {

namespace {

void Plane(int matrix, int k, const uint8_t* r, const uint8_t* g, const uint8_t* b, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = uint8_t(PixelIo::ToYuv(matrix, r[i], g[i], b[i]).c[k]);
}

void Split3(const uint8_t* in, const int* pos, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int p0 = pos[0], p1 = pos[1], p2 = pos[2];
  for (int i = 0; i < n; ++i, in += 3) r[i] = in[p0], g[i] = in[p1], b[i] = in[p2];
}

void Pack16(const uint8_t* const* c, const uint8_t* keep, const int* shift, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    uint32_t word = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t top = c[k][i] & keep[k];
      word |= shift[k] >= 0 ? top << shift[k] : top >> -shift[k];
    }
    out[2 * i] = uint8_t(word), out[2 * i + 1] = uint8_t(word >> 8);
  }
}

void Turn8(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off, ptrdiff_t step,
           int dir) {
  for (int i = 0; i < n; ++i) {
    uint8_t* q = out + (off ? off[i] : i * step);
    for (int r = 0; r < count; ++r) q[r * dir] = rows[r][i];
  }
}

void Yuv3(int matrix, const uint8_t* in, const int* pos, int step, int n, uint8_t* y, int phase, int m, uint8_t* u,
          uint8_t* v) {
  const int p0 = pos[0], p1 = pos[1], p2 = pos[2];
  for (int i = 0; i < n; ++i) {
    const uint8_t* px = in + 3 * ptrdiff_t(step) * i;
    y[i] = uint8_t(PixelIo::ToYuv(matrix, px[p0], px[p1], px[p2]).c[0]);
  }
  for (int j = 0; u && j < m; ++j) {
    const uint8_t* px = in + 3 * ptrdiff_t(step) * (phase + 2 * j);
    const Pixel c = PixelIo::ToYuv(matrix, px[p0], px[p1], px[p2]);
    u[j] = uint8_t(c.c[1]), v[j] = uint8_t(c.c[2]);
  }
}

const ComponentRowKernels kPortable{Plane, Split3, Pack16, Turn8, Yuv3, 2, Yuv3EachRow<Yuv3>};

constexpr YuvWeights kWeights[4][3] = {
    {{65, 129, 25, 4096, 65535, 8}, {-19, -37, 56, 16384, 65535, 7}, {56, -47, -9, 16384, 65535, 7}},
    {{77, 150, 29, 128, 65280, 8}, {-43, -85, 128, 32768, 65280, 8}, {128, -107, -21, 32895, 65280, 8}},
    {{47, 157, 16, 4096, 65535, 8}, {-13, -43, 56, 16384, 65535, 7}, {56, -51, -5, 16384, 65535, 7}},
    {{54, 183, 18, 128, 65535, 8}, {-29, -99, 128, 32768, 65535, 8}, {32, -29, -3, 8192, 65535, 6}},
};

std::atomic<bool> vectorAllowed{!std::getenv("CLIPSMITH_NO_SIMD")};

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels a step in 16-bit lanes; the tail by the formula.
void PlaneSse2(int matrix, int k, const uint8_t* r, const uint8_t* g, const uint8_t* b, int n, uint8_t* out) {
  const YuvWeights w = YuvWeightsOf(matrix, k);
  const __m128i wr = _mm_set1_epi16(w.wr), wg = _mm_set1_epi16(w.wg), wb = _mm_set1_epi16(w.wb);
  const __m128i add = _mm_set1_epi16(int16_t(w.add)), cap = _mm_set1_epi16(int16_t(w.cap));
  const __m128i shift = _mm_cvtsi32_si128(w.shift), zero = _mm_setzero_si128();
  auto half = [&](__m128i r8, __m128i g8, __m128i b8) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r8, wr), _mm_mullo_epi16(g8, wg));
    s = _mm_add_epi16(_mm_add_epi16(s, _mm_mullo_epi16(b8, wb)), add);
    s = _mm_sub_epi16(s, _mm_subs_epu16(s, cap));  // min(s, cap)
    return _mm_srl_epi16(s, shift);
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = half(_mm_unpacklo_epi8(rv, zero), _mm_unpacklo_epi8(gv, zero), _mm_unpacklo_epi8(bv, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(rv, zero), _mm_unpackhi_epi8(gv, zero), _mm_unpackhi_epi8(bv, zero));
    // Results stay below 256 (the formula's byte), so the saturating pack keeps them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  Plane(matrix, k, r + i, g + i, b + i, n - i, out + i);
}

void Pack16Sse2(const uint8_t* const* c, const uint8_t* keep, const int* shift, int n, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i keeps[3], left[3], right[3];
  for (int k = 0; k < 3; ++k) {
    keeps[k] = _mm_set1_epi8(int8_t(keep[k]));
    left[k] = _mm_cvtsi32_si128(shift[k] > 0 ? shift[k] : 0);
    right[k] = _mm_cvtsi32_si128(shift[k] < 0 ? -shift[k] : 0);
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i lo = zero, hi = zero;
    for (int k = 0; k < 3; ++k) {
      const __m128i top = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c[k] + i)), keeps[k]);
      lo = _mm_or_si128(lo, _mm_srl_epi16(_mm_sll_epi16(_mm_unpacklo_epi8(top, zero), left[k]), right[k]));
      hi = _mm_or_si128(hi, _mm_srl_epi16(_mm_sll_epi16(_mm_unpackhi_epi8(top, zero), left[k]), right[k]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), hi);
  }
  const uint8_t* const rest[3] = {c[0] + i, c[1] + i, c[2] + i};
  Pack16(rest, keep, shift, n - i, out + 2 * i);
}

// Sixteen rows by sixteen samples transposed in four rounds of interleaving, after which
// vector k holds the samples of column k with its four bits reversed; column c goes to
// base + off[c], or without offsets base + c * step.
template <bool kStepped>
void TurnSixteenSse2(const uint8_t* const* in, int n, uint8_t* base, const ptrdiff_t* off, ptrdiff_t step) {
  static constexpr int kColumn[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i + 16 <= n; i += 16) {
    __m128i x[16], y[16];
    for (int r = 0; r < 16; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[r] + i));
    for (int j = 0; j < 8; ++j) {
      y[j] = _mm_unpacklo_epi8(x[2 * j], x[2 * j + 1]);
      y[j + 8] = _mm_unpackhi_epi8(x[2 * j], x[2 * j + 1]);
    }
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_unpacklo_epi16(y[2 * j], y[2 * j + 1]);
      x[j + 8] = _mm_unpackhi_epi16(y[2 * j], y[2 * j + 1]);
    }
    for (int j = 0; j < 8; ++j) {
      y[j] = _mm_unpacklo_epi32(x[2 * j], x[2 * j + 1]);
      y[j + 8] = _mm_unpackhi_epi32(x[2 * j], x[2 * j + 1]);
    }
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_unpacklo_epi64(y[2 * j], y[2 * j + 1]);
      x[j + 8] = _mm_unpackhi_epi64(y[2 * j], y[2 * j + 1]);
    }
    for (int k = 0; k < 16; ++k) {
      const int c = i + kColumn[k];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(base + (kStepped ? c * step : off[c])), x[k]);
    }
  }
}

// Rows 16 at a time; rows stored backwards go in reverse order, so that each column's bytes
// come out in address order.
void Turn8Sse2(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off, ptrdiff_t step,
               int dir) {
  if (count % 16 != 0 || n < 16) return Turn8(rows, count, n, out, off, step, dir);
  const int whole = n & ~15;
  for (int h = 0; h < count; h += 16) {
    const uint8_t* in[16];
    for (int r = 0; r < 16; ++r) in[r] = rows[dir < 0 ? h + 15 - r : h + r];
    uint8_t* const base = out + h * dir + (dir < 0 ? -15 : 0);
    if (off)
      TurnSixteenSse2<false>(in, n, base, off, 0);
    else
      TurnSixteenSse2<true>(in, n, base, nullptr, step);
    if (whole < n) {
      const uint8_t* rest[16];
      for (int r = 0; r < 16; ++r) rest[r] = rows[h + r] + whole;
      Turn8(rest, 16, n - whole, out + h * dir + (off ? 0 : whole * step), off ? off + whole : nullptr, step, dir);
    }
  }
}

const ComponentRowKernels kSse2{PlaneSse2, Split3, Pack16Sse2, Turn8Sse2, nullptr, 0, nullptr};
#endif

}  // namespace

YuvWeights YuvWeightsOf(int matrix, int k) { return kWeights[matrix & 3][k]; }

const ComponentRowKernels& PortableComponentRowKernels() { return kPortable; }

const ComponentRowKernels* Sse2ComponentRowKernels() {
#if defined(__x86_64__) || defined(__i386__)
  return &kSse2;
#else
  return nullptr;
#endif
}

const ComponentRowKernels& ActiveComponentRowKernels() {
  static const ComponentRowKernels* const vector = Avx512ComponentRowKernels() ? Avx512ComponentRowKernels()
                                                  : Avx2ComponentRowKernels()   ? Avx2ComponentRowKernels()
                                                                                : Sse2ComponentRowKernels();
  return vector && vectorAllowed.load(std::memory_order_relaxed) ? *vector : kPortable;
}

void AllowVectorComponentRowKernels(bool allowed) { vectorAllowed = allowed; }

}  // namespace display
