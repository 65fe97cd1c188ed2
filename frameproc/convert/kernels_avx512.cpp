// The colour fills with AVX-512BW: thirty-two 16-bit lanes a step, mask registers in place of
// the sign and rounding selects; with byte permutes and dot products (VBMI, VNNI) also the
// colour layouts. The other kernels are the AVX2 set's.
#include "frameproc/convert/kernels.h"

#if defined(__x86_64__)
// gcc 12 takes the narrowing intrinsic's deliberately undefined filler for an uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <array>

namespace frameproc {

namespace {

#define FRAMEPROC_AVX512 __attribute__((target("avx512f,avx512bw")))
#define FRAMEPROC_AVX512_INLINE __attribute__((target("avx512f,avx512bw"), always_inline)) inline
#define FRAMEPROC_AVX512_LAMBDA __attribute__((target("avx512f,avx512bw"), always_inline))

// gcc rewrites a 16-bit multiply by a constant as a chain of shifts and adds, several
// operations where one multiply does: the constant is hidden from it.
FRAMEPROC_AVX512_INLINE __m512i MulBy(__m512i x, int16_t k) {
  __m512i c = _mm512_set1_epi16(k);
  __asm__("" : "+v"(c));
  return _mm512_mullo_epi16(x, c);
}

// c + ((t - c) weight scale >> 21), rounding towards minus infinity: the magnitude's product
// |t - c| x weight x scale split into high and low words as in the SSE2 set, and one more
// taken off a negative move when bits below the shift are set.
template <bool kMayBeExact>
FRAMEPROC_AVX512_INLINE __m512i Toward(__m512i c, __m512i t, __m512i weight, __m512i scale) {
  const __m512i d = _mm512_sub_epi16(t, c);
  const __mmask32 negative = _mm512_movepi16_mask(d);
  const __m512i u = _mm512_mullo_epi16(_mm512_abs_epi16(d), weight);
  if constexpr (!kMayBeExact) {
    // Every negative move of non-zero magnitude rounds one further (see FillMayBeExact): the
    // quotient's bits flipped.
    const __m512i q = _mm512_srli_epi16(_mm512_mulhi_epu16(u, scale), 5);
    const __mmask32 down = negative & _mm512_test_epi16_mask(u, u);
    return _mm512_add_epi16(c, _mm512_mask_sub_epi16(q, down, _mm512_set1_epi16(-1), q));
  }
  const __m512i hi = _mm512_mulhi_epu16(u, scale), lo = _mm512_mullo_epi16(u, scale);
  // (hi & 31) | lo: the bits below the shift.
  const __m512i below = _mm512_ternarylogic_epi32(hi, _mm512_set1_epi16(31), lo, 0xEA);
  const __mmask32 inexact = _mm512_test_epi16_mask(below, below);
  __m512i q = _mm512_srli_epi16(hi, 5);
  q = _mm512_mask_add_epi16(q, negative & inexact, q, _mm512_set1_epi16(1));
  return _mm512_mask_sub_epi16(_mm512_add_epi16(c, q), negative, c, q);
}

// Without a mask: (t - c) x opacity x 81 >> 13 from the signed product's two words.
FRAMEPROC_AVX512_INLINE __m512i TowardFlat(__m512i c, __m512i t, __m512i scale) {
  const __m512i d = _mm512_sub_epi16(t, c);
  const __m512i lo = _mm512_mullo_epi16(d, scale), hi = _mm512_mulhi_epi16(d, scale);
  return _mm512_add_epi16(c, _mm512_or_si512(_mm512_slli_epi16(hi, 3), _mm512_srli_epi16(lo, 13)));
}

// Sixty-four masked samples moved at an opacity whose moves are never whole (see
// FillMayBeExact), in byte lanes but for the products. The magnitude |t - c| and the weight
// 255 - m multiply as even and as odd bytes in 16-bit lanes (the odd ones in the high bytes of
// both, whose high product word is theirs); x 8 opacity x 81 >> 16 then leaves the quotient
// (x opacity x 81 >> 21) in the high byte. A move down is c - q - 1 = c + ~q where the weight
// is not 0, and the sum never leaves the range between c and t.
FRAMEPROC_AVX512_INLINE __m512i TowardBytes(__m512i c, __m512i m, __m512i t, __m512i scale8) {
  const __m512i ones = _mm512_set1_epi8(-1), low = _mm512_set1_epi16(0x00FF), high = _mm512_set1_epi16(int16_t(0xFF00));
  const __mmask64 down = _mm512_mask_cmpgt_epu8_mask(_mm512_cmpneq_epi8_mask(m, ones), c, t);
  // Lanes of weight 0 that move down hold t - c here, which their weight zeroes.
  const __m512i d = _mm512_mask_sub_epi8(_mm512_sub_epi8(t, c), down, c, t);
  const __m512i even = _mm512_mullo_epi16(_mm512_and_si512(d, low), _mm512_andnot_si512(m, low));
  const __m512i odd = _mm512_mulhi_epu16(_mm512_and_si512(d, high), _mm512_andnot_si512(m, high));
  // The even quotients moved to the low bytes, the odd ones kept in the high bytes.
  const __m512i q = _mm512_ternarylogic_epi32(_mm512_srli_epi16(_mm512_mulhi_epu16(even, scale8), 8),
                                              _mm512_mulhi_epu16(odd, scale8), high, 0xD8);
  return _mm512_add_epi8(c, _mm512_mask_sub_epi8(q, down, ones, q));
}

// The first n bytes of a group of 64 (all of them from 64 on).
inline __mmask64 FirstBytes(int n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }

// Loads of whole groups, and of the first n bytes of a row's last group through a masked load
// (which touches no byte past them; the rest read as 0).
FRAMEPROC_AVX512_INLINE __m512i Load64(const uint8_t* p) { return _mm512_loadu_si512(p); }
FRAMEPROC_AVX512_INLINE __m512i Load64(const uint8_t* p, int n) { return _mm512_maskz_loadu_epi8(FirstBytes(n), p); }

// Every second byte of 128 mask bytes (or of the first n), in order.
template <class... N>
FRAMEPROC_AVX512_INLINE __m512i EvenBytes(const uint8_t* m, N... n) {
  const __m512i low = _mm512_set1_epi16(0x00FF);
  const __m512i a = Load64(m, n...), b = Load64(m + 64, (n > 64 ? n - 64 : 0)...);
  const __m512i packed = _mm512_packus_epi16(_mm512_and_si512(a, low), _mm512_and_si512(b, low));
  // Packing interleaves the two sources' 128-bit lanes by quadwords.
  return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
}

// body(i) for each whole group of 64 in [0, n), then body(i, left) for a last part group.
// Masked stores are slow, so only that one uses them.
template <class Body>
FRAMEPROC_AVX512_INLINE void Groups(int n, Body&& body) {
  const int whole = n & ~63;
  for (int i = 0; i < whole; i += 64) body(i);
  if (whole < n) body(whole, n - whole);
}

FRAMEPROC_AVX512_INLINE void Store64(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
FRAMEPROC_AVX512_INLINE void Store64(uint8_t* p, __m512i v, int n) { _mm512_mask_storeu_epi8(p, FirstBytes(n), v); }

// A whole masked row at an opacity whose moves are never whole. Mask bytes mask[i x step].
FRAMEPROC_AVX512 void FillBytesRowAvx512(uint8_t* p, int n, __m512i t, const uint8_t* mask, int step, __m512i scale8) {
  Groups(n, [&](int i, auto... left) FRAMEPROC_AVX512_LAMBDA {
    const __m512i m = step == 1 ? Load64(mask + i, left...) : EvenBytes(mask + 2 * i, 2 * left...);
    Store64(p + i, TowardBytes(Load64(p + i, left...), m, t, scale8), left...);
  });
}

// A whole unmasked row in 16-bit lanes.
FRAMEPROC_AVX512 void FillFlatRowAvx512(uint8_t* p, int n, __m512i t16, __m512i scale) {
  Groups(n, [&](int i, auto... left) FRAMEPROC_AVX512_LAMBDA {
    const __m512i c = Load64(p + i, left...);
    const __m256i lo = _mm512_cvtepi16_epi8(TowardFlat(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(c)), t16, scale));
    const __m256i hi = _mm512_cvtepi16_epi8(TowardFlat(_mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(c, 1)), t16, scale));
    Store64(p + i, _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1), left...);
  });
}

template <bool kMayBeExact>
FRAMEPROC_AVX512 int FillAvx512Body(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  const int done = n & ~31;
  const __m512i t = _mm512_set1_epi16(int16_t(target)), scale = _mm512_set1_epi16(int16_t(opacity * 81));
  const __m512i full = _mm512_set1_epi16(255);
  for (int i = 0; i < done; i += 32) {
    const __m512i c = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    __m512i moved;
    if (!mask) {
      moved = TowardFlat(c, t, scale);
    } else {
      // Every mask byte widened, or the low byte of each pair kept.
      const __m512i m = maskStep == 1
                            ? _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i)))
                            : _mm512_and_si512(_mm512_loadu_si512(mask + 2 * i), full);
      moved = Toward<kMayBeExact>(c, t, _mm512_sub_epi16(full, m), scale);
    }
    // The moved samples lie between c and t, so narrowing keeps them.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm512_cvtepi16_epi8(moved));
  }
  return done + Avx2FrameKernels()->fillRow(p + done, n - done, target, mask ? mask + done * maskStep : nullptr,
                                            maskStep, opacity);
}

FRAMEPROC_AVX512 int FillAvx512(uint8_t* p, int n, int target, const uint8_t* mask, int maskStep, int opacity) {
  if (mask && !FillMayBeExact(opacity)) {
    FillBytesRowAvx512(p, n, _mm512_set1_epi8(int8_t(target)), mask, maskStep,
                       _mm512_set1_epi16(int16_t(opacity * 81 * 8)));
    return n;
  }
  return FillMayBeExact(opacity) ? FillAvx512Body<true>(p, n, target, mask, maskStep, opacity)
                                 : FillAvx512Body<false>(p, n, target, mask, maskStep, opacity);
}

template <bool kMayBeExact>
FRAMEPROC_AVX512 int Fill565Avx512Body(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  const int done = n & ~31;
  const __m512i scale = _mm512_set1_epi16(int16_t(opacity * 81)), full = _mm512_set1_epi16(255);
  const __m512i high = _mm512_set1_epi16(int16_t(th)), mid = _mm512_set1_epi16(int16_t(tm)),
                low = _mm512_set1_epi16(int16_t(tl));
  for (int i = 0; i < done; i += 32) {
    const __m512i px = _mm512_loadu_si512(p + 2 * i);
    const __m512i h = _mm512_and_si512(_mm512_srli_epi16(px, 8), _mm512_set1_epi16(0xF8));
    const __m512i m = _mm512_and_si512(_mm512_srli_epi16(px, 3), _mm512_set1_epi16(0xFC));
    const __m512i l = _mm512_slli_epi16(_mm512_and_si512(px, _mm512_set1_epi16(31)), 3);
    __m512i fields[3];
    if (mask) {
      const __m512i w = _mm512_sub_epi16(
          full, _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + i))));
      fields[0] = Toward<kMayBeExact>(h, high, w, scale), fields[1] = Toward<kMayBeExact>(m, mid, w, scale);
      fields[2] = Toward<kMayBeExact>(l, low, w, scale);
    } else {
      fields[0] = TowardFlat(h, high, scale), fields[1] = TowardFlat(m, mid, scale), fields[2] = TowardFlat(l, low, scale);
    }
    // (high >> 3) << 11 | (mid << 3) & 0x7E0 in one three-way logic step, then | low >> 3.
    const __m512i hm = _mm512_ternarylogic_epi32(_mm512_slli_epi16(_mm512_srli_epi16(fields[0], 3), 11),
                                                 _mm512_slli_epi16(fields[1], 3), _mm512_set1_epi16(0x7E0), 0xF8);
    const __m512i out = _mm512_or_si512(hm, _mm512_srli_epi16(fields[2], 3));
    _mm512_storeu_si512(p + 2 * i, out);
  }
  return done + Avx2FrameKernels()->fill565Row(p + 2 * done, n - done, th, tm, tl, mask ? mask + done : nullptr,
                                               opacity);
}

FRAMEPROC_AVX512 int Fill565Avx512(uint8_t* p, int n, int th, int tm, int tl, const uint8_t* mask, int opacity) {
  return FillMayBeExact(opacity) ? Fill565Avx512Body<true>(p, n, th, tm, tl, mask, opacity)
                                 : Fill565Avx512Body<false>(p, n, th, tm, tl, mask, opacity);
}

// Both luma rows and both chroma rows in one call; the chroma rows share the gathered mask
// bytes.
FRAMEPROC_AVX512 int FillYuvPairAvx512(const YuvFillRows& r) {
  const int n = r.n, half = r.n / 2;
  if (!r.m0) {
    if (r.opacity < 0 || r.opacity > 100) return FillYuvPairByRows(*Avx512FrameKernels(), r);
    const __m512i scale = _mm512_set1_epi16(int16_t(r.opacity * 81));
    FillFlatRowAvx512(r.y0, n, _mm512_set1_epi16(int16_t(r.ty)), scale);
    FillFlatRowAvx512(r.y1, n, _mm512_set1_epi16(int16_t(r.ty)), scale);
    FillFlatRowAvx512(r.u, half, _mm512_set1_epi16(int16_t(r.tu)), scale);
    FillFlatRowAvx512(r.v, half, _mm512_set1_epi16(int16_t(r.tv)), scale);
    return n;
  }
  if (FillMayBeExact(r.opacity)) return FillYuvPairByRows(*Avx512FrameKernels(), r);
  const __m512i scale8 = _mm512_set1_epi16(int16_t(r.opacity * 81 * 8));
  const __m512i ty = _mm512_set1_epi8(int8_t(r.ty)), tu = _mm512_set1_epi8(int8_t(r.tu)),
                tv = _mm512_set1_epi8(int8_t(r.tv));
  FillBytesRowAvx512(r.y0, n, ty, r.m0, 1, scale8);
  FillBytesRowAvx512(r.y1, n, ty, r.m1, 1, scale8);
  Groups(half, [&](int i, auto... left) FRAMEPROC_AVX512_LAMBDA {
    const __m512i m = EvenBytes(r.m0 + 2 * i, 2 * left...);
    Store64(r.u + i, TowardBytes(Load64(r.u + i, left...), m, tu, scale8), left...);
    Store64(r.v + i, TowardBytes(Load64(r.v + i, left...), m, tv, scale8), left...);
  });
  return n;
}

// Mirrored rows, sixty-four bytes a step: bytes reversed in each 128-bit lane, then the lanes'
// quadword pairs in reverse order. The last part group reads and writes through masks.
FRAMEPROC_AVX512 int MirrorAvx512(uint8_t* dst, const uint8_t* src, int n) {
  const __m512i lanes = _mm512_set_epi64(1, 0, 3, 2, 5, 4, 7, 6);
  alignas(64) static constexpr uint8_t kLaneReversed[64] = {
      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  const __m512i bytes = _mm512_load_si512(kLaneReversed);
  const auto reversed = [&](__m512i x) FRAMEPROC_AVX512_LAMBDA {
    return _mm512_permutexvar_epi64(lanes, _mm512_shuffle_epi8(x, bytes));
  };
  Groups(n, [&](int c, auto... left) FRAMEPROC_AVX512_LAMBDA {
    // The group's window ends at src[-c]; a part group's bytes are the window's last ones.
    const uint8_t* window = src - c - 63;
    if constexpr (sizeof...(left) == 0) {
      Store64(dst + c, reversed(_mm512_loadu_si512(window)));
    } else {
      const __m512i x = _mm512_maskz_loadu_epi8(~FirstBytes(64 - (left + ...)), window);
      Store64(dst + c, reversed(x), left...);
    }
  });
  return n;
}


// Turned planes, 32 target rows by 32 columns a block, every load and store 32 bytes wide
// (the narrower accesses of the 16-row forms cost more than their transposes here). Register k
// holds the bytes of target rows 0-31 from the source rows of columns c0 + k and c0 + 16 + k,
// one a 256-bit half, so its 128-bit lanes are (column c0 + k, rows 0-15), (c0 + k, rows
// 16-31), (c0 + 16 + k, rows 0-15), (c0 + 16 + k, rows 16-31). Four rounds of byte interleaves
// within the lanes leave in register i those four sixteen-byte runs of rows i and 16 + i; one
// quadword permute joins each row's two runs. Blocks go in tiles of kTurnTile target columns
// as in the AVX2 form. Ragged edges take one more block or band flush with the last column or
// row, overlapping the one before: it writes the same bytes again, which costs less than
// narrower blocks and a byte-by-byte tail (target and source never overlap).
constexpr int kTurnTile = 256;

// A band of 32 target rows: byte i of a source load belongs to the row at first + i x step
// (the rows walk back when the source does).
struct TurnBand32 {
  const uint8_t* source;
  uint8_t* first;
  ptrdiff_t step;
  TurnBand32(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down, int r0)
      : source(src + (down > 0 ? r0 : -(r0 + 31))),
        first(dst + (down > 0 ? r0 : r0 + 31) * dpitch),
        step(down > 0 ? dpitch : -dpitch) {}
};

FRAMEPROC_AVX512_INLINE void TurnBlock32(const TurnBand32& band, ptrdiff_t across, int c0) {
  __m512i x[16];
  const uint8_t* p = band.source + c0 * across;
  const ptrdiff_t far = 16 * across;
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k, StepRow(p, across)) {
    x[k] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + far)), 1);
  }
#pragma GCC unroll 4
  for (int bit = 8; bit > 0; bit >>= 1) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
      if (k & bit) continue;
      const __m512i a = x[k], b = x[k | bit];
      x[k] = _mm512_unpacklo_epi8(a, b);
      x[k | bit] = _mm512_unpackhi_epi8(a, b);
    }
  }
  const __m512i join = _mm512_setr_epi64(0, 1, 4, 5, 2, 3, 6, 7);
  uint8_t* row = band.first + c0;
  const ptrdiff_t lower = 16 * band.step;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i, StepRow(row, band.step)) {
    const __m512i y = _mm512_permutexvar_epi64(join, x[i]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm512_castsi512_si256(y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + lower), _mm512_extracti64x4_epi64(y, 1));
  }
}

FRAMEPROC_AVX512 int TurnPlaneAvx512(uint8_t* dst, ptrdiff_t dpitch, const uint8_t* src, ptrdiff_t down,
                                     ptrdiff_t across, int w, int h) {
  if (down != 1 && down != -1) return 0;
  if (w < 32 || h < 32) return Avx2FrameKernels()->turnPlane(dst, dpitch, src, down, across, w, h);
  const int lastBlock = w - 32, lastBand = h - 32;
  // Loads that cross a line cost twice. Where every source row has the same alignment, the
  // bands after the first start where their loads are aligned (the second overlapping the
  // first); the extra band pays for itself only over many bands (measured: a loss at 160 and
  // 320 target rows, a gain at 640).
  const uintptr_t firstLoad = reinterpret_cast<uintptr_t>(src - (down > 0 ? 0 : 31));
  const int aligned = across % 32 || h < 512 ? 0 : int((down > 0 ? 32 - (firstLoad & 31) : firstLoad) & 31);
  for (int t0 = 0; t0 <= lastBlock; t0 += kTurnTile) {
    const int t1 = t0 + kTurnTile;
    for (int r0 = 0;;) {
      const TurnBand32 band(dst, dpitch, src, down, r0);
      int c0 = t0;
      for (; c0 < t1 && c0 <= lastBlock; c0 += 32) TurnBlock32(band, across, c0);
      // The last tile ends flush with the last column.
      if (t1 > lastBlock && c0 < w) TurnBlock32(band, across, lastBlock);
      if (r0 == lastBand) break;
      r0 = std::min(r0 == 0 && aligned ? aligned : r0 + 32, lastBand);
    }
  }
  return h;
}

// ---- colour layouts: AVX-512 with byte permutes (VBMI) and dot products (VNNI) -------------

#define FRAMEPROC_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))
#define FRAMEPROC_VNNI_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"), always_inline)) inline
#define FRAMEPROC_VNNI_LAMBDA __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"), always_inline))

// Eight signed weights, one a byte from the lowest, as a 64-bit lane.
constexpr int64_t ByteWeights(int a, int b, int c, int d, int e, int f, int g, int h) {
  const int w[8] = {a, b, c, d, e, f, g, h};
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x |= uint64_t(uint8_t(int8_t(w[i]))) << (8 * i);
  return int64_t(x);
}

// Byte picks from sixteen B, G, R pixels (48 bytes): for luma each pixel's B G R G, whose
// weights 25, 90, 66, 39 sum to the luma formula's in one dot product (129 G split so that no
// weight leaves a signed byte); for chroma each pixel pair's B0 B1 G0 G1 R0 R1 and two unused.
struct Rgb24Picks {
  alignas(64) uint8_t luma[64];
  alignas(64) uint8_t chroma[64];
  constexpr Rgb24Picks() : luma{}, chroma{} {
    for (int j = 0; j < 16; ++j) {
      const uint8_t at[4] = {uint8_t(3 * j), uint8_t(3 * j + 1), uint8_t(3 * j + 2), uint8_t(3 * j + 1)};
      for (int i = 0; i < 4; ++i) luma[4 * j + i] = at[i];
    }
    for (int k = 0; k < 8; ++k) {
      const uint8_t p = uint8_t(6 * k);
      const uint8_t at[8] = {p, uint8_t(p + 3), uint8_t(p + 1), uint8_t(p + 4), uint8_t(p + 2), uint8_t(p + 5), 0, 0};
      for (int i = 0; i < 8; ++i) chroma[8 * k + i] = at[i];
    }
  }
};
constexpr Rgb24Picks kRgb24Picks;

inline __mmask16 FirstOf16(int n) { return __mmask16((1u << n) - 1); }
inline __mmask32 FirstOf32(int n) { return n >= 32 ? ~__mmask32(0) : __mmask32((1u << n) - 1); }

// The blocks of sixteen pixels of two rows (m of them, m even, when `part`; `roomy` when the
// rows hold 64 bytes from the group's start, which a plain load then reads): luma is
// (dot + 16 x 256) >> 8; a block's chroma sums both rows' pair dot products in one 64-bit
// lane, from 128 x 1024 in its low half, and takes (low + high) >> 10.
template <bool part>
FRAMEPROC_VNNI_INLINE void Rgb24Blocks(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                       const uint8_t* s1, bool roomy, int m = 16) {
  const __mmask64 in = part ? FirstBytes(3 * m) : FirstBytes(48);
  const __m512i a = roomy ? _mm512_loadu_si512(s0) : _mm512_maskz_loadu_epi8(in, s0);
  const __m512i b = roomy ? _mm512_loadu_si512(s1) : _mm512_maskz_loadu_epi8(in, s1);
  const __m512i lumaPick = _mm512_load_si512(kRgb24Picks.luma), chromaPick = _mm512_load_si512(kRgb24Picks.chroma);
  const __m512i lumaWeights = _mm512_set1_epi32(25 | 90 << 8 | 66 << 16 | 39 << 24);
  const auto luma = [&](__m512i x) FRAMEPROC_VNNI_LAMBDA {
    const __m512i dot = _mm512_dpbusd_epi32(_mm512_set1_epi32(16 << 8), _mm512_permutexvar_epi8(lumaPick, x), lumaWeights);
    return _mm512_cvtepi32_epi8(_mm512_srli_epi32(dot, 8));
  };
  const __m512i ca = _mm512_permutexvar_epi8(chromaPick, a), cb = _mm512_permutexvar_epi8(chromaPick, b);
  const auto chroma = [&](int64_t weights) FRAMEPROC_VNNI_LAMBDA {
    const __m512i w = _mm512_set1_epi64(weights);
    const __m512i dot = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_set1_epi64(128 << 10), ca, w), cb, w);
    return _mm512_cvtepi64_epi8(_mm512_srai_epi32(_mm512_add_epi32(dot, _mm512_srli_epi64(dot, 32)), 10));
  };
  const __m128i l0 = luma(a), l1 = luma(b);
  const __m128i cu = chroma(ByteWeights(112, 112, -74, -74, -38, -38, 0, 0));
  const __m128i cv = chroma(ByteWeights(-18, -18, -94, -94, 112, 112, 0, 0));
  if constexpr (part) {
    _mm_mask_storeu_epi8(y0, FirstOf16(m), l0);
    _mm_mask_storeu_epi8(y1, FirstOf16(m), l1);
    _mm_mask_storeu_epi8(u, FirstOf16(m / 2), cu);
    _mm_mask_storeu_epi8(v, FirstOf16(m / 2), cv);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), l0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), l1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), cu);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), cv);
  }
}

// Picks for 64 pixels of a row (three loads): the 16-bit lanes (B, G) and (R, G) of 32 pixels
// from 96 bytes of two registers (the second 32 pixels lie 32 bytes further on in the next
// pair of registers), the high byte of each 16-bit lane of two registers, and byte 1 of each
// 32-bit lane of two (sixteen from the first, then sixteen from the second).
struct Rgb24WidePicks {
  alignas(64) uint8_t bg[64];
  alignas(64) uint8_t rg[64];
  alignas(64) uint8_t high[64];
  alignas(64) uint8_t second[64];
  constexpr Rgb24WidePicks() : bg{}, rg{}, high{}, second{} {
    for (int j = 0; j < 32; ++j) {
      bg[2 * j] = uint8_t(3 * j), bg[2 * j + 1] = uint8_t(3 * j + 1);
      rg[2 * j] = uint8_t(3 * j + 2), rg[2 * j + 1] = uint8_t(3 * j + 1);
    }
    for (int k = 0; k < 64; ++k) high[k] = uint8_t(2 * k + 1), second[k] = uint8_t((4 * k + 1) & 127);
  }
};
constexpr Rgb24WidePicks kRgb24WidePicks;

// Groups of 64 pixels of a row pair while whole groups remain; returns the pixels done. Each
// pixel's (B, G) and (R, G) byte pairs serve both planes: luma through byte multiply-adds as
// 25 B + 90 G + 66 R + 39 G (below 2^16, whose high byte is the shifted sum), and a block's
// chroma sum, e.g. 112 B - 74 G - 38 R over its four pixels, through 4-byte dot products on
// 128 << 10 in its 32-bit lane: one for (B, G) of each row and one for the block's four R bytes
// gathered into a lane (dot products over each row's (R, G) would take two, half by weight 0).
// That leaves (sum >> 10) + 128 in bits 10-17 (the lane stays between 16832 and 245312), moved
// to byte 1.
FRAMEPROC_VNNI_INLINE int Rgb24GroupsVnni(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                          const uint8_t* s1, int w) {
  const __m512i bgLo = _mm512_load_si512(kRgb24WidePicks.bg), rgLo = _mm512_load_si512(kRgb24WidePicks.rg);
  const __m512i bgHi = _mm512_add_epi8(bgLo, _mm512_set1_epi8(32)), rgHi = _mm512_add_epi8(rgLo, _mm512_set1_epi8(32));
  const __m512i high = _mm512_load_si512(kRgb24WidePicks.high), second = _mm512_load_si512(kRgb24WidePicks.second);
  const __m512i lumaBg = _mm512_set1_epi16(BytePair(25, 90)), lumaRg = _mm512_set1_epi16(BytePair(66, 39));
  const __m512i uBg = _mm512_set1_epi16(BytePair(112, -74)), uR = _mm512_set1_epi8(-38);
  const __m512i vBg = _mm512_set1_epi16(BytePair(-18, -94)), vR = _mm512_set1_epi8(112);
  const __m512i sixteen = _mm512_set1_epi8(16), bias = _mm512_set1_epi32(128 << 10);
  int c = 0;
  for (; c + 64 <= w; c += 64) {
    const uint8_t* const rows[2] = {s0 + 3 * c, s1 + 3 * c};
    __m512i bg[2][2], rg[2][2];  // [row][first or second 32 pixels]
    for (int r = 0; r < 2; ++r) {
      const __m512i x0 = _mm512_loadu_si512(rows[r]), x1 = _mm512_loadu_si512(rows[r] + 64),
                    x2 = _mm512_loadu_si512(rows[r] + 128);
      bg[r][0] = _mm512_permutex2var_epi8(x0, bgLo, x1), rg[r][0] = _mm512_permutex2var_epi8(x0, rgLo, x1);
      bg[r][1] = _mm512_permutex2var_epi8(x1, bgHi, x2), rg[r][1] = _mm512_permutex2var_epi8(x1, rgHi, x2);
    }
    const auto dot = [&](int r, int h, __m512i wbg, __m512i wrg) FRAMEPROC_VNNI_LAMBDA {
      return _mm512_add_epi16(_mm512_maddubs_epi16(bg[r][h], wbg), _mm512_maddubs_epi16(rg[r][h], wrg));
    };
    uint8_t* const luma[2] = {y0 + c, y1 + c};
    for (int r = 0; r < 2; ++r)
      _mm512_storeu_si512(luma[r], _mm512_add_epi8(_mm512_permutex2var_epi8(dot(r, 0, lumaBg, lumaRg), high,
                                                                             dot(r, 1, lumaBg, lumaRg)),
                                                   sixteen));
    // A block's R bytes: row 0's in the even bytes of its lane, row 1's moved up into the odd.
    __m512i reds[2];
    for (int h = 0; h < 2; ++h)
      reds[h] = _mm512_mask_blend_epi8(__mmask64(0xAAAAAAAAAAAAAAAAull), rg[0][h], _mm512_slli_epi16(rg[1][h], 8));
    const auto chroma = [&](uint8_t* out, __m512i wbg, __m512i wr) FRAMEPROC_VNNI_LAMBDA {
      __m512i sum[2];
      for (int h = 0; h < 2; ++h) {
        const __m512i rows = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(bias, bg[0][h], wbg), bg[1][h], wbg);
        sum[h] = _mm512_srli_epi32(_mm512_dpbusd_epi32(rows, reds[h], wr), 2);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          _mm512_castsi512_si256(_mm512_permutex2var_epi8(sum[0], second, sum[1])));
    };
    chroma(u + c / 2, uBg, uR);
    chroma(v + c / 2, vBg, vR);
  }
  return c;
}

// Every whole block of the pair; an odd width's last pixel is left to the portable form.
FRAMEPROC_VNNI_INLINE int Rgb24PairVnni(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                        const uint8_t* s1, int w) {
  const int whole = w & ~15, even = w & ~1;
  for (int c = Rgb24GroupsVnni(y0, y1, u, v, s0, s1, w); c < whole; c += 16)
    Rgb24Blocks<false>(y0 + c, y1 + c, u + c / 2, v + c / 2, s0 + 3 * c, s1 + 3 * c, 3 * c + 64 <= 3 * w);
  if (whole < even)
    Rgb24Blocks<true>(y0 + whole, y1 + whole, u + whole / 2, v + whole / 2, s0 + 3 * whole, s1 + 3 * whole, false,
                      even - whole);
  return even;
}

FRAMEPROC_VNNI int Rgb24ToYuvPairVnni(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                      const uint8_t* s1, int w) {
  return Rgb24PairVnni(y0, y1, u, v, s0, s1, w);
}

// Pair by pair with `pair` inlined, its constants set up once for the whole frame.
template <class Pair>
FRAMEPROC_VNNI_INLINE int EachRowPair(const RgbRowPairs& r, Pair&& pair) {
  for (int i = 0; i < r.pairs; ++i) {
    const RgbRowPairs::Rows p = r.Pair(i);
    pair(p.y0, p.y1, p.u, p.v, p.s0, p.s1, r.w);
  }
  return r.w & ~1;
}

FRAMEPROC_VNNI int Rgb24ToYuvPairsVnni(const RgbRowPairs& rows) {
  return EachRowPair(rows, [](auto... a) FRAMEPROC_VNNI_LAMBDA { return Rgb24PairVnni(a...); });
}

// Byte picks for RGB565 pixels: bit offsets within a 64-bit lane of four pixels that put each
// pixel's green field widened to 8 bits (G8, bits 5-10 from offset 3) in both bytes of its 16-bit
// lane, or its blue field (from offset -3, wrapping) and red field (from offset 8) widened the
// same way; the bits from outside the field are masked off after.
struct Rgb565Picks {
  alignas(64) uint8_t green[64];
  alignas(64) uint8_t blueRed[64];
  constexpr Rgb565Picks() : green{}, blueRed{} {
    for (int j = 0; j < 64; ++j) {
      const int at = 16 * ((j / 2) % 4);
      green[j] = uint8_t(at + 3);
      blueRed[j] = uint8_t(j % 2 == 0 ? (at - 3) & 63 : at + 8);
    }
  }
};
constexpr Rgb565Picks kRgb565Picks;

// Thirty-two RGB565 pixels of two rows, a and b. Each pixel's fields are picked, already
// widened, into bytes (G8, G8) and (B8, R8), so byte multiply-adds take the widening shifts for
// nothing: luma is 64 G8 + 65 G8 + 25 B8 + 66 R8 (each pair below 2^15, the sum below 2^16, its
// high byte the shifted sum); a chroma plane takes half a block's sum (every term is even) in
// one 32-bit lane by two 4-byte dot products on 128 << 9, which leaves (sum >> 10) + 128 in
// bits 9-16 (the lane stays between 9392 and 121088), moved to byte 1.
struct Rgb565Sums {
  __m512i luma[2];  // per row: Y - 16 in the high byte of each pixel's lane
  __m512i u, v;     // per block: its sample in byte 1 of a 32-bit lane
};

FRAMEPROC_VNNI_INLINE Rgb565Sums Rgb565SumsOf(__m512i a, __m512i b) {
  const __m512i greenPicks = _mm512_load_si512(kRgb565Picks.green), blueRedPicks = _mm512_load_si512(kRgb565Picks.blueRed);
  const __m512i g[2] = {_mm512_and_si512(_mm512_multishift_epi64_epi8(greenPicks, a), _mm512_set1_epi8(char(0xFC))),
                        _mm512_and_si512(_mm512_multishift_epi64_epi8(greenPicks, b), _mm512_set1_epi8(char(0xFC)))};
  const __m512i br[2] = {_mm512_and_si512(_mm512_multishift_epi64_epi8(blueRedPicks, a), _mm512_set1_epi8(char(0xF8))),
                         _mm512_and_si512(_mm512_multishift_epi64_epi8(blueRedPicks, b), _mm512_set1_epi8(char(0xF8)))};
  Rgb565Sums s;
  for (int r = 0; r < 2; ++r)
    s.luma[r] = _mm512_add_epi16(_mm512_maddubs_epi16(g[r], _mm512_set1_epi16(BytePair(64, 65))),
                                 _mm512_maddubs_epi16(br[r], _mm512_set1_epi16(BytePair(25, 66))));
  // The widened fields' low bits are zero, so the rounding average of the two rows is their
  // exact half-sum, and half a block's weighted sum takes two dot products, not four.
  const __m512i brHalf = _mm512_avg_epu8(br[0], br[1]), gHalf = _mm512_avg_epu8(g[0], g[1]);
  const auto chroma = [&](int kb, int kr, int kg) FRAMEPROC_VNNI_LAMBDA {
    const __m512i wbr = _mm512_set1_epi32(int(uint32_t(uint16_t(BytePair(kb, kr))) * 0x10001u));
    const __m512i wg = _mm512_set1_epi8(char(kg / 2));
    const __m512i acc = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_set1_epi32(128 << 9), brHalf, wbr), gHalf, wg);
    return _mm512_srli_epi32(acc, 1);
  };
  s.u = chroma(112, -38, -74);
  s.v = chroma(-18, 112, -94);
  return s;
}

// The luma bytes of two lanes' sums, the first's 32 then the second's.
FRAMEPROC_VNNI_INLINE __m512i Rgb565Luma(__m512i first, __m512i second) {
  return _mm512_add_epi8(_mm512_permutex2var_epi8(first, _mm512_load_si512(kRgb24WidePicks.high), second),
                         _mm512_set1_epi8(16));
}

// The chroma bytes of two registers of block sums, sixteen of the first then sixteen of the second.
FRAMEPROC_VNNI_INLINE __m256i Rgb565Chroma(__m512i first, __m512i second) {
  return _mm512_castsi512_si256(_mm512_permutex2var_epi8(first, _mm512_load_si512(kRgb24WidePicks.second), second));
}

// Thirty-two pixels of two rows (m, even, when `part`).
template <bool part>
FRAMEPROC_VNNI_INLINE void Rgb565Blocks(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                        const uint8_t* s1, int m = 32) {
  const __mmask32 in = FirstOf32(m);
  const Rgb565Sums s = Rgb565SumsOf(part ? _mm512_maskz_loadu_epi16(in, s0) : _mm512_loadu_si512(s0),
                                    part ? _mm512_maskz_loadu_epi16(in, s1) : _mm512_loadu_si512(s1));
  const __m512i luma = Rgb565Luma(s.luma[0], s.luma[1]);
  const __m256i uv = Rgb565Chroma(s.u, s.v);
  if constexpr (part) {
    _mm256_mask_storeu_epi8(y0, FirstOf32(m), _mm512_castsi512_si256(luma));
    _mm256_mask_storeu_epi8(y1, FirstOf32(m), _mm512_extracti64x4_epi64(luma, 1));
    _mm_mask_storeu_epi8(u, FirstOf16(m / 2), _mm256_castsi256_si128(uv));
    _mm_mask_storeu_epi8(v, FirstOf16(m / 2), _mm256_extracti128_si256(uv, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), _mm512_castsi512_si256(luma));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), _mm512_extracti64x4_epi64(luma, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(uv, 1));
  }
}

// Whole groups of 64 pixels of two rows, whole registers stored; then 32-pixel blocks.
FRAMEPROC_VNNI_INLINE int Rgb565PairVnni(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                         const uint8_t* s1, int w) {
  const int whole = w & ~31, even = w & ~1;
  int c = 0;
  for (; c + 64 <= w; c += 64) {
    const Rgb565Sums first = Rgb565SumsOf(_mm512_loadu_si512(s0 + 2 * c), _mm512_loadu_si512(s1 + 2 * c));
    const Rgb565Sums second = Rgb565SumsOf(_mm512_loadu_si512(s0 + 2 * c + 64), _mm512_loadu_si512(s1 + 2 * c + 64));
    _mm512_storeu_si512(y0 + c, Rgb565Luma(first.luma[0], second.luma[0]));
    _mm512_storeu_si512(y1 + c, Rgb565Luma(first.luma[1], second.luma[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + c / 2), Rgb565Chroma(first.u, second.u));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + c / 2), Rgb565Chroma(first.v, second.v));
  }
  for (; c < whole; c += 32) Rgb565Blocks<false>(y0 + c, y1 + c, u + c / 2, v + c / 2, s0 + 2 * c, s1 + 2 * c);
  if (whole < even)
    Rgb565Blocks<true>(y0 + whole, y1 + whole, u + whole / 2, v + whole / 2, s0 + 2 * whole, s1 + 2 * whole,
                       even - whole);
  return even;
}

FRAMEPROC_VNNI int Rgb565ToYuvPairVnni(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* s0,
                                       const uint8_t* s1, int w) {
  return Rgb565PairVnni(y0, y1, u, v, s0, s1, w);
}

FRAMEPROC_VNNI int Rgb565ToYuvPairsVnni(const RgbRowPairs& rows) {
  return EachRowPair(rows, [](auto... a) FRAMEPROC_VNNI_LAMBDA { return Rgb565PairVnni(a...); });
}


// Byte picks of the packed layouts: 16-bit lanes of sixteen chroma bytes, each repeated for
// its pixel pair (odd bytes zeroed by the mask); B, G, R triples of 32 pixels from the packs
// of B and G (lane k: B then G of pixels 8k to 8k + 7) and of R twice (indices from 64).
struct PackedPicks {
  alignas(64) uint8_t pairs[64];
  alignas(64) uint8_t triples[2][64];
  constexpr PackedPicks() : pairs{}, triples{} {
    for (int j = 0; j < 32; ++j) pairs[2 * j] = uint8_t(j / 2);
    for (int o = 0; o < 96; ++o) {
      const int p = o / 3, at = 16 * (p / 8) + p % 8;
      const int pick = o % 3 == 0 ? at : o % 3 == 1 ? at + 8 : 64 + at;
      triples[o / 64][o % 64] = uint8_t(pick);
    }
  }
};
constexpr PackedPicks kPackedPicks;

// The portable form's (298 y + k) >> 8 is split as 256 y plus a remainder that 16-bit lanes
// hold exactly:
//   R = y + v + (42 y + 153 v) >> 8, G = y - v + (42 y - 100 u + 48 v) >> 8,
//   B = y + 2 u + (42 y + 5 u) >> 8,
// with y = Y - 16, u = U - 128, v = V - 128; the saturating packs clamp. The chroma terms of
// sixteen pixel pairs, each repeated for both pixels (m / 2 pairs when `part`), serve every
// row that shares them.
struct Rgb24Chroma {
  __m512i v, red, green, twoU, blue;  // v, 153 v, -100 u + 48 v, 2 u, 5 u
};

template <bool part>
FRAMEPROC_VNNI_INLINE Rgb24Chroma Rgb24ChromaOf(const uint8_t* u, const uint8_t* v, int m = 32) {
  const __mmask16 chroma = FirstOf16(m / 2);
  const __m512i pairs = _mm512_load_si512(kPackedPicks.pairs);
  const auto widened = [&](const uint8_t* p) FRAMEPROC_VNNI_LAMBDA {
    const __m512i x = _mm512_castsi128_si512(part ? _mm_maskz_loadu_epi8(chroma, p)
                                                   : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(0x5555555555555555ull, pairs, x), _mm512_set1_epi16(128));
  };
  const __m512i uu = widened(u), vv = widened(v);
  return {vv, MulBy(vv, 153), _mm512_add_epi16(MulBy(uu, -100), MulBy(vv, 48)), _mm512_add_epi16(uu, uu),
          MulBy(uu, 5)};
}

// Thirty-two pixels of a row into B, G, R (m, even, when `part`).
template <bool part>
FRAMEPROC_VNNI_INLINE void Rgb24Pixels(uint8_t* out, const uint8_t* y, const Rgb24Chroma& c, int m = 32) {
  const __m256i y8 = part ? _mm256_maskz_loadu_epi8(FirstOf32(m), y) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m512i yy = _mm512_sub_epi16(_mm512_cvtepu8_epi16(y8), _mm512_set1_epi16(16));
  const __m512i y42 = MulBy(yy, 42);
  const auto rest = [&](__m512i x) FRAMEPROC_VNNI_LAMBDA { return _mm512_srai_epi16(_mm512_add_epi16(y42, x), 8); };
  const __m512i r = _mm512_add_epi16(_mm512_add_epi16(yy, c.v), rest(c.red));
  const __m512i g = _mm512_add_epi16(_mm512_sub_epi16(yy, c.v), rest(c.green));
  const __m512i b = _mm512_add_epi16(_mm512_add_epi16(yy, c.twoU), rest(c.blue));
  const __m512i bg = _mm512_packus_epi16(b, g), rr = _mm512_packus_epi16(r, r);
  const __m512i first = _mm512_permutex2var_epi8(bg, _mm512_load_si512(kPackedPicks.triples[0]), rr);
  const __m256i second = _mm512_castsi512_si256(_mm512_permutex2var_epi8(bg, _mm512_load_si512(kPackedPicks.triples[1]), rr));
  if constexpr (part) {
    _mm512_mask_storeu_epi8(out, FirstBytes(3 * m), first);
    if (3 * m > 64) _mm256_mask_storeu_epi8(out + 64, FirstOf32(3 * m - 64), second);
  } else {
    _mm512_storeu_si512(out, first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), second);
  }
}

// Byte picks of 64 pixels whose channels were packed from even and odd pixels: in 128-bit lane
// k of a channel's register, pixels 16k, 16k + 2, ..., 16k + 14, then 16k + 1, ..., 16k + 15.
// Each 64-byte third of the B, G, R triples takes its B and G from the packs of B and G
// (indices from 64 for G) and then its R bytes, the set bits of `red`, from the pack of R.
struct EvenOddPicks {
  alignas(64) uint8_t blueGreen[3][64];
  alignas(64) uint8_t reds[3][64];
  uint64_t red[3];
  constexpr EvenOddPicks() : blueGreen{}, reds{}, red{} {
    for (int o = 0; o < 192; ++o) {
      const int p = o / 3, at = 16 * (p / 16) + 8 * (p % 2) + p % 16 / 2;
      if (o % 3 == 2) {
        reds[o / 64][o % 64] = uint8_t(at);
        red[o / 64] |= uint64_t(1) << (o % 64);
      } else {
        blueGreen[o / 64][o % 64] = uint8_t(o % 3 == 0 ? at : 64 + at);
      }
    }
  }
};
constexpr EvenOddPicks kEvenOddPicks;

// Sixty-four pixels at once take a shorter route to the same bytes. The portable form's
// (298 y + k) >> 8 with y = Y - 16 equals z >> 7 for z = 149 Y - 2384 + (k >> 1), as 298 Y
// is even. For R and G, z is the saturating sum of 149 Y - 8192 and (k >> 1) - 2384 + 8192,
// both within 16 bits: saturation keeps every z in [-32768, 32767], and those outside still
// shift to a value the pack clamps the same way. B's k = 517 u is too wide for that; it keeps
// 512 u aside, so that its z stays between -2704 and 35928, taken with 2816 added as an
// unsigned lane (22 after the shift, which 2 u - 22 gives back).
struct Rgb24PairChroma {
  __m512i red, green, blue;  // the chroma halves added to 149 Y - 8192
  __m512i twoU;              // 2 u - 22
};

FRAMEPROC_VNNI_INLINE Rgb24PairChroma Rgb24PairChromaOf(const uint8_t* u, const uint8_t* v) {
  // From U and V themselves, the 128s taken into the constants; 16-bit lanes wrap on the way,
  // but every term ends within 16 bits. 409 v >> 1 is 204 V + (V >> 1) - 26176 (409 v itself
  // does not fit 16 bits), 5 u >> 1 is (5 U >> 1) - 320.
  const __m512i uu = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u)));
  const __m512i vv = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)));
  constexpr int kBase = 8192 - 2384;
  const __m512i red = _mm512_add_epi16(MulBy(vv, 204), _mm512_srli_epi16(vv, 1));
  const __m512i green = _mm512_add_epi16(MulBy(uu, -50), MulBy(vv, -104));
  const __m512i blue = _mm512_srli_epi16(MulBy(uu, 5), 1);
  return {_mm512_add_epi16(red, _mm512_set1_epi16(int16_t(kBase - 26176))),
          _mm512_add_epi16(green, _mm512_set1_epi16(int16_t(kBase + 154 * 128))),
          _mm512_add_epi16(blue, _mm512_set1_epi16(int16_t(kBase + 2816 - 320))),
          _mm512_sub_epi16(_mm512_add_epi16(uu, uu), _mm512_set1_epi16(256 + 22))};
}

// Sixty-four pixels of a row into B, G, R: even and odd pixels in 16-bit lanes straight from
// the luma bytes, each beside its pair's chroma lane, so no chroma byte is repeated.
FRAMEPROC_VNNI_INLINE void Rgb24Pixels64(uint8_t* out, const uint8_t* y, const Rgb24PairChroma& c) {
  const __m512i y8 = _mm512_loadu_si512(y), offset = _mm512_set1_epi16(8192);
  const __m512i luma[2] = {_mm512_sub_epi16(MulBy(_mm512_and_si512(y8, _mm512_set1_epi16(0x00FF)), 149), offset),
                           _mm512_sub_epi16(MulBy(_mm512_srli_epi16(y8, 8), 149), offset)};
  __m512i b[2], g[2], r[2];
  for (int i = 0; i < 2; ++i) {
    r[i] = _mm512_srai_epi16(_mm512_adds_epi16(luma[i], c.red), 7);
    g[i] = _mm512_srai_epi16(_mm512_adds_epi16(luma[i], c.green), 7);
    b[i] = _mm512_add_epi16(_mm512_srli_epi16(_mm512_add_epi16(luma[i], c.blue), 7), c.twoU);
  }
  const __m512i bb = _mm512_packus_epi16(b[0], b[1]), gg = _mm512_packus_epi16(g[0], g[1]),
                rr = _mm512_packus_epi16(r[0], r[1]);
  for (int n = 0; n < 3; ++n) {
    const __m512i bg = _mm512_permutex2var_epi8(bb, _mm512_load_si512(kEvenOddPicks.blueGreen[n]), gg);
    _mm512_storeu_si512(out + 64 * n, _mm512_mask_permutexvar_epi8(bg, kEvenOddPicks.red[n],
                                                                   _mm512_load_si512(kEvenOddPicks.reds[n]), rr));
  }
}

// Rows of one chroma row (one or two): 64 pixels a step while whole groups remain, then 32, the
// chroma terms worked out once a step.
template <int kRows>
FRAMEPROC_VNNI_INLINE int Rgb24Rows(uint8_t* const out[kRows], const uint8_t* const y[kRows], const uint8_t* u,
                                    const uint8_t* v, int w) {
  const int whole = w & ~31, even = w & ~1;
  int c = 0;
  for (; c + 64 <= w; c += 64) {
    const Rgb24PairChroma chroma = Rgb24PairChromaOf(u + c / 2, v + c / 2);
    for (int i = 0; i < kRows; ++i) Rgb24Pixels64(out[i] + 3 * c, y[i] + c, chroma);
  }
  for (; c < whole; c += 32) {
    const Rgb24Chroma chroma = Rgb24ChromaOf<false>(u + c / 2, v + c / 2);
    for (int i = 0; i < kRows; ++i) Rgb24Pixels<false>(out[i] + 3 * c, y[i] + c, chroma);
  }
  if (whole < even) {
    const Rgb24Chroma chroma = Rgb24ChromaOf<true>(u + whole / 2, v + whole / 2, even - whole);
    for (int i = 0; i < kRows; ++i) Rgb24Pixels<true>(out[i] + 3 * whole, y[i] + whole, chroma, even - whole);
  }
  return even;
}

FRAMEPROC_VNNI int Rgb24RowVnni(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w) {
  return Rgb24Rows<1>(&out, &y, u, v, w);
}

FRAMEPROC_VNNI int Rgb24RowPairVnni(uint8_t* out0, uint8_t* out1, const uint8_t* y0, const uint8_t* y1,
                                    const uint8_t* u, const uint8_t* v, int w) {
  uint8_t* const out[2] = {out0, out1};
  const uint8_t* const y[2] = {y0, y1};
  return Rgb24Rows<2>(out, y, u, v, w);
}

// Dithered RGB565 rows, 32 pixels a group. The channel sums use the split of Rgb24Pixels. The
// dither carries only each channel's low bits (three for red and blue, two for green), so the
// three carries travel together in one word a pixel: red in bits 0-2, blue in bits 7-9, green
// in bits 14-15. Red and blue have four spare bits above them, so sums of up to sixteen fields
// need no reduction, and green's carry out of the word is its modulo 4. A group's fields are
// summed without the carry (an inclusive prefix sum within each 128-bit lane, then the earlier
// lanes' totals), so that the carry from group to group is one addition and one reduction.
// A pixel's carry in is that sum plus the carry, less its own fields.
constexpr int16_t kCarryFields = int16_t(0xC387);

// Luma less 16 and chroma less 128 of 32 pixels, chroma repeated for each pixel pair.
struct Yuv32 {
  __m512i y, u, v;
};

// kGroups groups of 32 pixels from load(c), c = at + 32 i, with the pass's carry. Each group is
// a long chain of dependent steps and only the carry passes between groups, so the groups'
// steps are written side by side: the processor then has independent work at hand.
template <bool pairs, int kGroups, typename Load>
FRAMEPROC_VNNI_INLINE void Rgb565Step(uint8_t* out, int at, __m512i& carry, Load& load) {
  const __m512i fields = _mm512_set1_epi16(kCarryFields), zero = _mm512_setzero_si512();
  // Word i picks the last word of the 128-bit lane before its own (lane 0 none).
  const __m512i previous = _mm512_set_epi16(23, 23, 23, 23, 23, 23, 23, 23, 15, 15, 15, 15, 15, 15, 15, 15, 7, 7, 7, 7,
                                            7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0);
  __m512i sr[kGroups], sg[kGroups], sb[kGroups], t[kGroups], p[kGroups];
  __mmask32 skip[kGroups];
  for (int i = 0; i < kGroups; ++i) {
    const Yuv32 in = load(at + 32 * i);
    const __m512i yy = in.y, uu = in.u, vv = in.v;
    // With pairs, the second of a pair with equal luma copies the first and adds nothing.
    skip[i] = pairs ? _mm512_cmpeq_epi16_mask(yy, _mm512_slli_epi32(yy, 16)) & 0xAAAAAAAAu : 0;
    const __m512i y42 = MulBy(yy, 42);
    const auto sum = [&](__m512i whole, __m512i rest) FRAMEPROC_VNNI_LAMBDA {
      return _mm512_maskz_add_epi16(~skip[i], whole, _mm512_srai_epi16(_mm512_add_epi16(y42, rest), 8));
    };
    sr[i] = sum(_mm512_add_epi16(yy, vv), MulBy(vv, 153));
    sg[i] = sum(_mm512_sub_epi16(yy, vv), _mm512_add_epi16(MulBy(uu, -100), MulBy(vv, 48)));
    sb[i] = sum(_mm512_add_epi16(yy, _mm512_add_epi16(uu, uu)), MulBy(uu, 5));
  }
  for (int i = 0; i < kGroups; ++i) {
    // The low bits of the three sums in their fields (0xE4: the third operand selects the
    // first's bits, else the second's); bits 3-6 and 10-13 come out clear.
    const __m512i rb = _mm512_ternarylogic_epi32(sr[i], _mm512_slli_epi16(sb[i], 7), _mm512_set1_epi16(7), 0xE4);
    t[i] = _mm512_ternarylogic_epi32(rb, _mm512_slli_epi16(sg[i], 14), _mm512_set1_epi16(0x3FF), 0xE4);
  }
  for (int i = 0; i < kGroups; ++i) {
    p[i] = _mm512_add_epi16(t[i], _mm512_bslli_epi128(t[i], 2));
    p[i] = _mm512_add_epi16(p[i], _mm512_bslli_epi128(p[i], 4));
    p[i] = _mm512_add_epi16(p[i], _mm512_bslli_epi128(p[i], 8));
  }
  for (int i = 0; i < kGroups; ++i) {
    // Lane k's earlier totals: the previous lane's last word, plus those one and two lanes
    // further back.
    const __m512i last = _mm512_and_si512(_mm512_maskz_permutexvar_epi16(0xFFFFFF00u, previous, p[i]), fields);
    const __m512i back1 = _mm512_alignr_epi64(last, zero, 6), back2 = _mm512_alignr_epi64(back1, zero, 6);
    p[i] = _mm512_and_si512(_mm512_add_epi16(_mm512_add_epi16(p[i], last), _mm512_add_epi16(back1, back2)), fields);
  }
  const __m512i seven = _mm512_set1_epi16(7);
  // Eight in red and blue: keeps a difference of two fields from borrowing.
  const __m512i eight = _mm512_set1_epi16(8 | 8 << 7);
  for (int i = 0; i < kGroups; ++i) {
    const __m512i total = _mm512_permutexvar_epi16(_mm512_set1_epi16(31), p[i]);
    const __m512i before = _mm512_add_epi16(_mm512_add_epi16(p[i], carry), _mm512_sub_epi16(eight, t[i]));
    carry = _mm512_and_si512(_mm512_add_epi16(carry, total), fields);
    sr[i] = _mm512_add_epi16(sr[i], _mm512_and_si512(before, seven));
    sg[i] = _mm512_add_epi16(sg[i], _mm512_srli_epi16(before, 14));
    sb[i] = _mm512_add_epi16(sb[i], _mm512_and_si512(_mm512_srli_epi16(before, 7), seven));
  }
  // Two groups' channels clamped by one saturating pack each; interleaving the packs' bytes
  // gives each pixel's blue and red in one word (lane k of the low interleave: pixels 8k to
  // 8k + 7 of the first group, of the high one: of the second). A lone group pairs with itself.
  for (int i = 0; i < kGroups; i += 2) {
    const int j = i + 1 < kGroups ? i + 1 : i;
    const __m512i r = _mm512_packus_epi16(sr[i], sr[j]), g = _mm512_packus_epi16(sg[i], sg[j]),
                  b = _mm512_packus_epi16(sb[i], sb[j]);
    const __m512i blueRed[2] = {_mm512_unpacklo_epi8(b, r), _mm512_unpackhi_epi8(b, r)};
    const __m512i green[2] = {_mm512_unpacklo_epi8(g, zero), _mm512_unpackhi_epi8(g, zero)};
    for (int h = 0; h < (j > i ? 2 : 1); ++h) {
      // Red's top five bits are in place; blue's come from the word shifted down three, green's
      // from green shifted up three (0xE4: the third operand selects the first's bits).
      const __m512i redBlue = _mm512_ternarylogic_epi32(blueRed[h], _mm512_srli_epi16(blueRed[h], 3),
                                                        _mm512_set1_epi16(int16_t(0xF800)), 0xE4);
      __m512i px = _mm512_ternarylogic_epi32(_mm512_slli_epi16(green[h], 3), redBlue, _mm512_set1_epi16(0x7E0), 0xE4);
      if (pairs) px = _mm512_mask_mov_epi16(px, skip[i + h], _mm512_slli_epi32(px, 16));
      _mm512_storeu_si512(out + 2 * (at + 32 * (i + h)), px);
    }
  }
}

// Steps of kGroups groups from pixel c while they fit in n, then the smaller steps for what is
// left; returns n.
template <bool pairs, int kGroups, typename Load>
FRAMEPROC_VNNI_INLINE int Rgb565Run(uint8_t* out, int c, int n, __m512i& carry, Load& load) {
  for (; c + 32 * kGroups <= n; c += 32 * kGroups) Rgb565Step<pairs, kGroups>(out, c, carry, load);
  if constexpr (kGroups > 1) return Rgb565Run<pairs, kGroups / 2>(out, c, n, carry, load);
  return c;
}

// The groups of 32 pixels [0, n), n a multiple of 32, from load(c); returns n with the
// carries left in `d`. Eight groups a step: fewer leave the vector units idle for part of
// each group's chain.
template <bool pairs, typename Load>
FRAMEPROC_VNNI_INLINE int Rgb565Groups(uint8_t* out, int n, Dither& d, Load load) {
  __m512i carry = _mm512_set1_epi16(int16_t(PackedCarries(d)));
  Rgb565Run<pairs, 8>(out, 0, n, carry, load);
  UnpackCarries(d, _mm512_cvtsi512_si32(carry));
  return n;
}

template <bool pairs>
FRAMEPROC_VNNI int Rgb565RowVnni(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w,
                                 Dither& d) {
  const __m512i dup = _mm512_load_si512(kPackedPicks.pairs);
  const auto widened = [&](const uint8_t* p) FRAMEPROC_VNNI_LAMBDA {
    const __m512i x = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(0x5555555555555555ull, dup, x), _mm512_set1_epi16(128));
  };
  const int n = Rgb565Groups<pairs>(out, w & ~31, d, [&](int c) FRAMEPROC_VNNI_LAMBDA {
    const __m512i yy = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + c)));
    return Yuv32{_mm512_sub_epi16(yy, _mm512_set1_epi16(16)), widened(u + c / 2), widened(v + c / 2)};
  });
  const FrameKernels& avx2 = *Avx2FrameKernels();
  return n + (pairs ? avx2.rgb565Row : avx2.rgb565RowEach)(out + 2 * n, y + n, u + n / 2, v + n / 2, w - n, d);
}

// Packed Y0 U Y1 V pixels: luma the even bytes, a pair's U and V (bytes 1 and 3 of its four)
// picked into both its pixels' lanes.
FRAMEPROC_VNNI int YuyvRgb565Vnni(uint8_t* out, const uint8_t* yuyv, int w, Dither& d) {
  alignas(64) static constexpr auto kPicks = [] {
    std::array<std::array<uint8_t, 64>, 2> p{};
    for (int j = 0; j < 32; ++j) p[0][size_t(2 * j)] = uint8_t(4 * (j / 2) + 1), p[1][size_t(2 * j)] = uint8_t(4 * (j / 2) + 3);
    return p;
  }();
  const __m512i pickU = _mm512_load_si512(kPicks[0].data()), pickV = _mm512_load_si512(kPicks[1].data());
  const __mmask64 low = 0x5555555555555555ull;
  const int n = Rgb565Groups<false>(out, w & ~31, d, [&](int c) FRAMEPROC_VNNI_LAMBDA {
    const __m512i x = _mm512_loadu_si512(yuyv + 2 * c), bias = _mm512_set1_epi16(128);
    return Yuv32{_mm512_sub_epi16(_mm512_and_si512(x, _mm512_set1_epi16(0xFF)), _mm512_set1_epi16(16)),
                 _mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(low, pickU, x), bias),
                 _mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(low, pickV, x), bias)};
  });
  return n + Avx2FrameKernels()->yuyvRgb565Row(out + 2 * n, yuyv + 2 * n, w - n, d);
}

// The first n bytes of 128 in two loads (none read past them).
struct Bytes128 {
  __m512i lo, hi;
};
FRAMEPROC_VNNI_INLINE Bytes128 Load128(const uint8_t* p, int n = 128) {
  if (n == 128) return {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64)};
  return {_mm512_maskz_loadu_epi8(FirstBytes(n), p), _mm512_maskz_loadu_epi8(FirstBytes(n > 64 ? n - 64 : 0), p + 64)};
}

// Packed Y0 U Y1 V pairs, 32 a step: each half of the output picks its luma bytes from the
// luma register and its chroma from one register of U then V.
FRAMEPROC_VNNI int PackYuyvVnni(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int pairs) {
  alignas(64) static constexpr auto kPick = [] {
    std::array<std::array<uint8_t, 64>, 2> p{};
    for (int j = 0; j < 128; ++j) {
      const int pair = j / 4, at = j % 4;
      p[size_t(j / 64)][size_t(j % 64)] = uint8_t(at == 0 ? 2 * pair : at == 2 ? 2 * pair + 1 : at == 1 ? 64 + pair : 96 + pair);
    }
    return p;
  }();
  const __m512i first = _mm512_load_si512(kPick[0].data()), second = _mm512_load_si512(kPick[1].data());
  for (int k = 0; k < pairs; k += 32) {
    const int n = pairs - k < 32 ? pairs - k : 32;
    const __mmask32 in = FirstOf32(n);
    const __m512i yy = n == 32 ? _mm512_loadu_si512(y + 2 * k) : _mm512_maskz_loadu_epi8(FirstBytes(2 * n), y + 2 * k);
    const __m512i uv = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_maskz_loadu_epi8(in, u + k)),
                                          _mm256_maskz_loadu_epi8(in, v + k), 1);
    const __m512i lo = _mm512_permutex2var_epi8(yy, first, uv), hi = _mm512_permutex2var_epi8(yy, second, uv);
    if (n == 32) {
      _mm512_storeu_si512(out + 4 * k, lo);
      _mm512_storeu_si512(out + 4 * k + 64, hi);
    } else {
      Store64(out + 4 * k, lo, 4 * n);
      if (n > 16) Store64(out + 4 * k + 64, hi, 4 * n - 64);
    }
  }
  return pairs;
}

// The even bytes of 128: the luma of packed Y0 U Y1 V pixels.
alignas(64) constexpr auto kYuyvEven = [] {
  std::array<uint8_t, 64> p{};
  for (int i = 0; i < 64; ++i) p[size_t(i)] = uint8_t(2 * i);
  return p;
}();

// Luma of packed pixels, 64 a step.
FRAMEPROC_VNNI int YuyvLumaVnni(uint8_t* y, const uint8_t* row, int w) {
  const __m512i even = _mm512_load_si512(kYuyvEven.data());
  for (int c = 0; c < w; c += 64) {
    const int n = w - c < 64 ? w - c : 64;
    const Bytes128 x = Load128(row + 2 * c, 2 * n);
    const __m512i luma = _mm512_permutex2var_epi8(x.lo, even, x.hi);
    if (n == 64) {
      _mm512_storeu_si512(y + c, luma);
    } else {
      _mm512_mask_storeu_epi8(y + c, FirstBytes(n), luma);
    }
  }
  return w;
}

// The floor of the mean of two rows' bytes: their rounding mean less the rounding bit.
FRAMEPROC_VNNI_INLINE __m512i FloorMean(__m512i a, __m512i b) {
  return _mm512_sub_epi8(_mm512_avg_epu8(a, b), _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1)));
}

// Picks from 128 packed bytes: U bytes 4 k + 1 to the low half, V bytes 4 k + 3 to the high
// half.
alignas(64) constexpr auto kYuyvChromaPick = [] {
  std::array<uint8_t, 64> p{};
  for (int i = 0; i < 64; ++i) p[size_t(i)] = uint8_t(i < 32 ? 4 * i + 1 : 4 * (i - 32) + 3);
  return p;
}();

// Chroma of two packed rows, 32 pairs a step: the picked U and V of each row, then the floor of
// their means.
FRAMEPROC_VNNI int YuyvChromaVnni(uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b, int pairs) {
  const __m512i pick = _mm512_load_si512(kYuyvChromaPick.data());
  const int whole = pairs & ~31;
  const auto group = [&](int k, int n) FRAMEPROC_VNNI_LAMBDA {
    const Bytes128 x = Load128(a + 4 * k, 4 * n), z = Load128(b + 4 * k, 4 * n);
    const __m512i uv = FloorMean(_mm512_permutex2var_epi8(x.lo, pick, x.hi), _mm512_permutex2var_epi8(z.lo, pick, z.hi));
    if (n == 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + k), _mm512_castsi512_si256(uv));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k), _mm512_extracti64x4_epi64(uv, 1));
    } else {
      _mm256_mask_storeu_epi8(u + k, FirstOf32(n), _mm512_castsi512_si256(uv));
      _mm256_mask_storeu_epi8(v + k, FirstOf32(n), _mm512_extracti64x4_epi64(uv, 1));
    }
  };
  for (int k = 0; k < whole; k += 32) group(k, 32);
  if (whole < pairs) group(whole, pairs - whole);
  return pairs;
}

// Groups of 64 pixels of a row pair over [0, w & ~1), none when fewer: the first at pixel 0,
// the next from the first even pixel whose source bytes (`bytes` a pixel) start a cache line
// (loads that cross a line cost twice), and the last flush with the end. Groups that overlap
// write the same bytes again, as target and source never overlap. Returns the pixels done.
template <class Group>
FRAMEPROC_VNNI_INLINE int AlignedGroups(const uint8_t* source, int bytes, int w, Group&& group) {
  const int even = w & ~1;
  if (even < 64) return 0;
  group(0);
  int c = 64;
  for (int k = 2; k < 64; k += 2) {
    if ((reinterpret_cast<uintptr_t>(source) + uintptr_t(bytes * k)) % 64 == 0) {
      c = k;
      break;
    }
  }
  for (; c + 64 <= even; c += 64) group(c);
  if (c < even) group(even - 64);
  return even;
}

// Both rows' luma and their chroma, 64 pixels a step, each row loaded once, the loads aligned
// after the first step.
FRAMEPROC_VNNI int YuyvPairVnni(uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* b,
                                int w) {
  const __m512i even = _mm512_load_si512(kYuyvEven.data()), pick = _mm512_load_si512(kYuyvChromaPick.data());
  const auto group = [&](int c) FRAMEPROC_VNNI_LAMBDA {
    const Bytes128 x = Load128(a + 2 * c), z = Load128(b + 2 * c);
    _mm512_storeu_si512(y0 + c, _mm512_permutex2var_epi8(x.lo, even, x.hi));
    _mm512_storeu_si512(y1 + c, _mm512_permutex2var_epi8(z.lo, even, z.hi));
    const __m512i uv = FloorMean(_mm512_permutex2var_epi8(x.lo, pick, x.hi), _mm512_permutex2var_epi8(z.lo, pick, z.hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + c / 2), _mm512_castsi512_si256(uv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + c / 2), _mm512_extracti64x4_epi64(uv, 1));
  };
  return AlignedGroups(a, 2, w, group);
}

FRAMEPROC_VNNI int AverageRowsVnni(uint8_t* o, const uint8_t* a, const uint8_t* b, int n) {
  int c = 0;
  for (; c + 64 <= n; c += 64) _mm512_storeu_si512(o + c, FloorMean(_mm512_loadu_si512(a + c), _mm512_loadu_si512(b + c)));
  // The last part group flush with the row's end, overlapping the group before (masked stores
  // are slow), unless the output lies over an input row, whose bytes would then be read again.
  const auto apart = [&](const uint8_t* in) { return o + n <= in || in + n <= o; };
  if (c < n && n >= 64 && apart(a) && apart(b)) {
    _mm512_storeu_si512(o + n - 64, FloorMean(_mm512_loadu_si512(a + n - 64), _mm512_loadu_si512(b + n - 64)));
  } else if (c < n) {
    const __mmask64 left = FirstBytes(n - c);
    _mm512_mask_storeu_epi8(o + c, left, FloorMean(_mm512_maskz_loadu_epi8(left, a + c), _mm512_maskz_loadu_epi8(left, b + c)));
  }
  return n;
}

}  // namespace

const FrameKernels* Avx512FrameKernels() {
  const FrameKernels* avx2 = Avx2FrameKernels();
  if (!avx2 || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
  static const FrameKernels k = [&] {
    FrameKernels set = *avx2;
    set.name = "avx512";
    set.fillRow = FillAvx512;
    set.fill565Row = Fill565Avx512;
    set.fillYuvPair = FillYuvPairAvx512;
    set.mirrorRow = MirrorAvx512;
    set.turnPlane = TurnPlaneAvx512;
    if (__builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vnni")) {
      set.rgb24ToYuvPair = Rgb24ToYuvPairVnni;
      set.rgb565ToYuvPair = Rgb565ToYuvPairVnni;
      set.rgb24ToYuvPairs = Rgb24ToYuvPairsVnni;
      set.rgb565ToYuvPairs = Rgb565ToYuvPairsVnni;
      set.rgb24Row = Rgb24RowVnni;
      set.rgb24RowPair = Rgb24RowPairVnni;
      set.packYuyv = PackYuyvVnni;
      set.yuyvLuma = YuyvLumaVnni;
      set.yuyvChroma = YuyvChromaVnni;
      set.yuyvPair = YuyvPairVnni;
      set.averageRows = AverageRowsVnni;
      set.rgb565Row = Rgb565RowVnni<true>;
      set.rgb565RowEach = Rgb565RowVnni<false>;
      set.yuyvRgb565Row = YuyvRgb565Vnni;
    }
    return set;
  }();
  return &k;
}

}  // namespace frameproc

#else

namespace frameproc {
const FrameKernels* Avx512FrameKernels() { return nullptr; }
}  // namespace frameproc

#endif
