// The AVX2 component-row kernels: YUV samples 32 pixels a step in 16-bit lanes, 3-byte pixels
// split sixteen at a time by byte shuffles, 16-bit pixels packed sixteen at a time. Same bytes
// as the portable kernels.
#include "display/convert/component_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace display {

namespace {

#define ROWS_AVX2 __attribute__((target("avx2")))

ROWS_AVX2 void Plane(int matrix, int k, const uint8_t* r, const uint8_t* g, const uint8_t* b, int n, uint8_t* out) {
  const YuvWeights w = YuvWeightsOf(matrix, k);
  const __m256i wr = _mm256_set1_epi16(w.wr), wg = _mm256_set1_epi16(w.wg), wb = _mm256_set1_epi16(w.wb);
  const __m256i add = _mm256_set1_epi16(int16_t(w.add)), cap = _mm256_set1_epi16(int16_t(w.cap));
  const __m128i shift = _mm_cvtsi32_si128(w.shift);
  auto sixteen = [&](const uint8_t* rp, const uint8_t* gp, const uint8_t* bp) ROWS_AVX2 {
    const __m256i rv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rp)));
    const __m256i gv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gp)));
    const __m256i bv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bp)));
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(rv, wr), _mm256_mullo_epi16(gv, wg));
    s = _mm256_add_epi16(_mm256_add_epi16(s, _mm256_mullo_epi16(bv, wb)), add);
    return _mm256_srl_epi16(_mm256_min_epu16(s, cap), shift);
  };
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i lo = sixteen(r + i, g + i, b + i), hi = sixteen(r + i + 16, g + i + 16, b + i + 16);
    // The pack interleaves the halves' lanes; the permute puts them back in order.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  Sse2ComponentRowKernels()->plane(matrix, k, r + i, g + i, b + i, n - i, out + i);
}

ROWS_AVX2 void Split3(const uint8_t* in, const int* pos, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
  // For each channel and each of the three 16-byte blocks of sixteen pixels: where each
  // pixel's byte lies in that block (0x80: not in it).
  alignas(16) uint8_t picks[3][3][16];
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + pos[c] - 16 * j;
        picks[c][j][i] = at >= 0 && at < 16 ? uint8_t(at) : 0x80;
      }
  __m128i m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 3; ++j) m[c][j] = _mm_load_si128(reinterpret_cast<const __m128i*>(picks[c][j]));
  uint8_t* const outs[3] = {r, g, b};
  int i = 0;
  for (; i + 16 <= n; i += 16, in += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i cc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
    for (int c = 0; c < 3; ++c) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[c][0]), _mm_shuffle_epi8(bb, m[c][1])),
                                     _mm_shuffle_epi8(cc, m[c][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[c] + i), v);
    }
  }
  PortableComponentRowKernels().split3(in, pos, n - i, r + i, g + i, b + i);
}

ROWS_AVX2 void Pack16(const uint8_t* const* c, const uint8_t* keep, const int* shift, int n, uint8_t* out) {
  __m256i keeps[3];
  __m128i left[3], right[3];
  for (int k = 0; k < 3; ++k) {
    keeps[k] = _mm256_set1_epi16(keep[k]);
    left[k] = _mm_cvtsi32_si128(shift[k] > 0 ? shift[k] : 0);
    right[k] = _mm_cvtsi32_si128(shift[k] < 0 ? -shift[k] : 0);
  }
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i word = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
      const __m256i top = _mm256_and_si256(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c[k] + i))), keeps[k]);
      word = _mm256_or_si256(word, _mm256_srl_epi16(_mm256_sll_epi16(top, left[k]), right[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), word);
  }
  const uint8_t* const rest[3] = {c[0] + i, c[1] + i, c[2] + i};
  Sse2ComponentRowKernels()->pack16(rest, keep, shift, n - i, out + 2 * i);
}

// Turned rows, 32 rows by 32 samples a block (in TurnTile's order), each column's 32
// bytes one store. Register k holds sixteen samples of row k in its low lane and of row 16 + k
// in its high lane; four rounds of byte interleaves within the lanes leave in register j the
// column of the block's sample j, rows 0-15 low and 16-31 high.
ROWS_AVX2 void Turn8(const uint8_t* const* rows, int count, int n, uint8_t* out, const ptrdiff_t* off,
                     ptrdiff_t step, int dir) {
  if (count < 32 || n < 32) return Sse2ComponentRowKernels()->turn8(rows, count, n, out, off, step, dir);
  TurnTile t;
  auto block = [&](int h, int c) ROWS_AVX2 {
    const uint8_t* const* in = t.in;
    for (int half = c; half < c + 32; half += 16) {
      __m256i x[16];
#pragma GCC unroll 16
      for (int k = 0; k < 16; ++k)
        x[k] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[h + k] + half))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[h + k + 16] + half)), 1);
#pragma GCC unroll 4
      for (int bit = 8; bit > 0; bit >>= 1) {
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
          if (k & bit) continue;
          const __m256i a = x[k], b = x[k | bit];
          x[k] = _mm256_unpacklo_epi8(a, b);
          x[k | bit] = _mm256_unpackhi_epi8(a, b);
        }
      }
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.base + h + (off ? off[half + j] : (half + j) * step)), x[j]);
    }
  };
  for (int next = 0; next < count;) {
    next = t.Take(rows, count, next, out, dir);
    for (int c = 0; c < n; c += 32)
      for (int h = 0; h < t.size; h += 32) block(std::min(h, t.size - 32), std::min(c, n - 32));
  }
}

// Sixteen pixels' components as 16-bit lanes, eight pixels a 128-bit lane: each lane's 24
// bytes come from two overlapping 16-byte loads, its first 16 bytes (a) and its last 16 (b).
struct Rgb16 {
  __m256i c[3];
};
struct Picks3 {
  __m256i a[3], b[3];
};
ROWS_AVX2 inline __m256i TwoLoads(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}
ROWS_AVX2 inline Rgb16 Components16(const uint8_t* p, const Picks3& m) {
  const __m256i a = TwoLoads(p, p + 24), b = TwoLoads(p + 8, p + 32);
  Rgb16 out;
  for (int k = 0; k < 3; ++k)
    out.c[k] = _mm256_or_si256(_mm256_shuffle_epi8(a, m.a[k]), _mm256_shuffle_epi8(b, m.b[k]));
  return out;
}

struct Weights16 {
  __m256i r, g, b, add, cap;
  __m128i shift;
};
ROWS_AVX2 inline Weights16 Weights16Of(int matrix, int k) {
  const YuvWeights w = YuvWeightsOf(matrix, k);
  return {_mm256_set1_epi16(w.wr),          _mm256_set1_epi16(w.wg),          _mm256_set1_epi16(w.wb),
          _mm256_set1_epi16(int16_t(w.add)), _mm256_set1_epi16(int16_t(w.cap)), _mm_cvtsi32_si128(w.shift)};
}
ROWS_AVX2 inline __m256i Formula16(const Weights16& w, const Rgb16& px) {
  __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(px.c[0], w.r), _mm256_mullo_epi16(px.c[1], w.g));
  s = _mm256_add_epi16(_mm256_add_epi16(s, _mm256_mullo_epi16(px.c[2], w.b)), w.add);
  return _mm256_srl_epi16(_mm256_min_epu16(s, w.cap), w.shift);
}

// Thirty-two pixels a step: their luma, and on rows with chroma, the sixteen pixels of the
// phase taken from the components' 32-bit halves and converted once.
ROWS_AVX2 void Yuv3(int matrix, const uint8_t* in, const int* pos, int step, int n, uint8_t* y, int phase, int m,
                    uint8_t* u, uint8_t* v) {
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  if (step != 1) return portable.yuv3(matrix, in, pos, step, n, y, phase, m, u, v);
  alignas(16) uint8_t picks[2][3][16];
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 8; ++j) {
      const int at = 3 * j + pos[k];
      picks[0][k][2 * j] = at < 16 ? uint8_t(at) : 0x80;
      picks[1][k][2 * j] = at < 16 ? 0x80 : uint8_t(at - 8);
      picks[0][k][2 * j + 1] = picks[1][k][2 * j + 1] = 0x80;
    }
  Picks3 m3;
  for (int k = 0; k < 3; ++k) {
    m3.a[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(picks[0][k])));
    m3.b[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(picks[1][k])));
  }
  const Weights16 wy = Weights16Of(matrix, 0), wu = Weights16Of(matrix, 1), wv = Weights16Of(matrix, 2);
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  // U's bytes of chroma 0-3, 8-11, 4-7, 12-15 in a lane (V's in the other) put in order.
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2, 3, 8, 9, 10,
                                         11, 4, 5, 6, 7, 12, 13, 14, 15);
  int i = 0, j = 0;
  for (; i + 32 <= n; i += 32) {
    const Rgb16 lo = Components16(in + 3 * i, m3), hi = Components16(in + 3 * i + 48, m3);
    // The pack interleaves the halves' lanes; the permute puts them back in order.
    const __m256i luma = _mm256_packus_epi16(Formula16(wy, lo), Formula16(wy, hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), _mm256_permute4x64_epi64(luma, 0xD8));
    if (!u || j + 16 > m) continue;
    Rgb16 pick;
    for (int k = 0; k < 3; ++k)
      pick.c[k] = phase ? _mm256_packus_epi32(_mm256_srli_epi32(lo.c[k], 16), _mm256_srli_epi32(hi.c[k], 16))
                        : _mm256_packus_epi32(_mm256_and_si256(lo.c[k], low), _mm256_and_si256(hi.c[k], low));
    __m256i uv = _mm256_packus_epi16(Formula16(wu, pick), Formula16(wv, pick));
    uv = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(uv, 0xD8), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + j), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j), _mm256_extracti128_si256(uv, 1));
    j += 16;
  }
  portable.yuv3(matrix, in + 3 * i, pos, 1, n - i, y + i, 0, 0, nullptr, nullptr);
  if (u && j < m) portable.yuv3(matrix, in + 6 * j, pos, 1, 0, y, phase, m - j, u + j, v + j);
}

const ComponentRowKernels kAvx2{Plane, Split3, Pack16, Turn8, Yuv3, 1, Yuv3EachRow<Yuv3>};

}  // namespace

const ComponentRowKernels* Avx2ComponentRowKernels() {
  return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
}

}  // namespace display

#else

namespace display {
const ComponentRowKernels* Avx2ComponentRowKernels() { return nullptr; }
}  // namespace display

#endif
