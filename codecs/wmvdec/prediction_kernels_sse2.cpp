// The prediction kernels with SSE2: the interpolation of every slot eight samples at a time,
// the B average and the residual added with 16-bit saturation in one pass, and the
// full-sample copy; a block without residual is predicted straight into the frame.
#include <emmintrin.h>

#include "codecs/wmvdec/internal/prediction.h"

namespace wmvdec {
namespace {

inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// `size` rows of prediction plus residual (`size` entries a row) into dst; with `temp` (16
// bytes a row) the prediction is first averaged with it, rounding up; a null residual adds
// nothing.
inline void Finish(const uint8_t* pred, int predPitch, const uint8_t* temp, const int16_t* residual,
                   int size, uint8_t* dst, int pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < size; ++y, pred += predPitch, dst += pitch) {
    __m128i p = size == 16 ? Load16(pred) : Load8(pred);
    if (temp) p = _mm_avg_epu8(p, size == 16 ? Load16(temp + 16 * y) : Load8(temp + 16 * y));
    if (residual) {
      const int16_t* r = residual + y * size;
      const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
      const __m128i hi = size == 16 ? _mm_adds_epi16(_mm_unpackhi_epi8(p, zero),
                                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8)))
                                    : lo;
      p = _mm_packus_epi16(lo, hi);
    }
    if (size == 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), p);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
  }
}

// Two-way bicubic prediction: the vertical pass over size + 3 columns in 16 bits (the sums of
// bytes by these taps stay within 16 bits), the horizontal one in 32-bit pairs (pmaddwd).
void BicubicBoth(const uint8_t* s, int pitch, int size, int rnd, int shift, const int16_t* t,
                 uint8_t* out, int outPitch) {
  alignas(16) int16_t v[16 * 24];  // rows of 24: column -1 at 0
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(int16_t((1 << (shift - 1)) + rnd - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i tv[4] = {_mm_set1_epi16(t[4]), _mm_set1_epi16(t[5]), _mm_set1_epi16(t[6]),
                         _mm_set1_epi16(t[7])};
  const int columns = size + 3;
  // Down each strip of 8 columns, the four source rows of an output row kept widened, so that
  // each source row is loaded once.
  for (int x = 0; x < columns; x += 8) {
    const uint8_t* p = s - pitch - 1 + x;
    auto row = [&](int i) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i * pitch)), zero);
    };
    __m128i r0 = row(0), r1 = row(1), r2 = row(2);
    for (int y = 0; y < size; ++y) {
      const __m128i r3 = row(y + 3);
      const __m128i sum = _mm_add_epi16(
          _mm_add_epi16(_mm_add_epi16(round, _mm_mullo_epi16(r0, tv[0])), _mm_mullo_epi16(r1, tv[1])),
          _mm_add_epi16(_mm_mullo_epi16(r2, tv[2]), _mm_mullo_epi16(r3, tv[3])));
      _mm_store_si128(reinterpret_cast<__m128i*>(v + 24 * y + x), _mm_sra_epi16(sum, count));
      r0 = r1;
      r1 = r2;
      r2 = r3;
    }
  }
  const __m128i t01 =
      _mm_set1_epi32(int32_t(uint32_t(uint16_t(t[0])) | uint32_t(uint16_t(t[1])) << 16));
  const __m128i t23 =
      _mm_set1_epi32(int32_t(uint32_t(uint16_t(t[2])) | uint32_t(uint16_t(t[3])) << 16));
  const __m128i bias = _mm_set1_epi32(64 - rnd);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; x += 8) {
      const int16_t* q = v + 24 * y + x;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 3));
      const __m128i lo =
          _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t01),
                                                     _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t23)),
                                       bias),
                         7);
      const __m128i hi =
          _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t01),
                                                     _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t23)),
                                       bias),
                         7);
      const __m128i words = _mm_packs_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + outPitch * y + x),
                       _mm_packus_epi16(words, words));
    }
}

// One-way filters of four taps at -step, 0, step and 2 step, or (Taps 2, bilinear) of the
// middle two: the sums of bytes stay within 16 bits. Vertical ones (step = pitch) go down
// strips of 8 columns with the source rows kept widened, each loaded once.
template <int Taps>
void OneWay(const uint8_t* s, int pitch, int step, int size, const int16_t* t, int round,
            int shift, uint8_t* out, int outPitch) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i tv[4] = {_mm_set1_epi16(t[0]), _mm_set1_epi16(t[1]), _mm_set1_epi16(t[2]),
                         _mm_set1_epi16(t[3])};
  const __m128i bias = _mm_set1_epi16(int16_t(round));
  const __m128i count = _mm_cvtsi32_si128(shift);
  auto widen = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  auto put = [&](__m128i sum, int x, int y) {
    const __m128i v = _mm_sra_epi16(sum, count);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + outPitch * y + x), _mm_packus_epi16(v, v));
  };
  if (step != pitch) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; x += 8) {
        const uint8_t* p = s + y * pitch + x;
        __m128i sum = _mm_add_epi16(bias, _mm_add_epi16(_mm_mullo_epi16(widen(p), tv[1]),
                                                        _mm_mullo_epi16(widen(p + 1), tv[2])));
        if (Taps == 4)
          sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(widen(p - 1), tv[0]),
                                                 _mm_mullo_epi16(widen(p + 2), tv[3])));
        put(sum, x, y);
      }
    return;
  }
  for (int x = 0; x < size; x += 8) {
    const uint8_t* p = s + x;
    __m128i above = Taps == 4 ? widen(p - pitch) : zero, r0 = widen(p), r1 = widen(p + pitch);
    for (int y = 0; y < size; ++y) {
      __m128i sum = _mm_add_epi16(bias, _mm_add_epi16(_mm_mullo_epi16(r0, tv[1]), _mm_mullo_epi16(r1, tv[2])));
      if (Taps == 4) {
        const __m128i below = widen(p + (y + 2) * pitch);
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(above, tv[0]), _mm_mullo_epi16(below, tv[3])));
        above = r0;
        r0 = r1;
        r1 = below;
      } else {
        r0 = r1;
        r1 = widen(p + (y + 2) * pitch);
      }
      put(sum, x, y);
    }
  }
}

// Two-way bilinear: the horizontal pairs of two rows, weighted vertically, in 16 bits.
void BilinearBoth(const uint8_t* s, int pitch, int size, int rnd, const int16_t* t, uint8_t* out,
                  int outPitch) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t0 = _mm_set1_epi16(t[0]), t1 = _mm_set1_epi16(t[1]);
  const __m128i t2 = _mm_set1_epi16(t[2]), t3 = _mm_set1_epi16(t[3]);
  const __m128i bias = _mm_set1_epi16(int16_t(8 - rnd));
  auto row = [&](const uint8_t* p) {
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i b =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)), zero);
    return _mm_add_epi16(_mm_mullo_epi16(a, t0), _mm_mullo_epi16(b, t1));
  };
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; x += 8) {
      const uint8_t* p = s + y * pitch + x;
      const __m128i sum = _mm_add_epi16(
          _mm_add_epi16(_mm_mullo_epi16(row(p), t2), _mm_mullo_epi16(row(p + pitch), t3)), bias);
      const __m128i v = _mm_srli_epi16(sum, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + outPitch * y + x), _mm_packus_epi16(v, v));
    }
}

// The prediction of slot `Slot` into `out` (`outPitch` bytes a row).
template <int Slot>
void Filter(const uint8_t* ref, int pitch, int size, int rnd, int shift, const int16_t* taps,
            uint8_t* out, int outPitch) {
  if constexpr (Slot == 0 || Slot == 4) {
    for (int y = 0; y < size; ++y) {
      const uint8_t* from = ref + y * pitch;
      uint8_t* to = out + y * outPitch;
      if (size == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), Load16(from));
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), Load8(from));
    }
  } else if constexpr (Slot == 3) {
    BilinearBoth(ref, pitch, size, rnd, taps, out, outPitch);
  } else if constexpr (Slot == 7) {
    BicubicBoth(ref, pitch, size, rnd, shift, taps, out, outPitch);
  } else {
    constexpr bool horizontal = Slot == 1 || Slot == 5;
    const int step = horizontal ? 1 : pitch;
    if constexpr (Slot < 4) {
      const int16_t linear[4] = {0, taps[horizontal ? 0 : 2], taps[horizontal ? 1 : 3], 0};
      OneWay<2>(ref, pitch, step, size, linear, 2 - rnd, 2, out, outPitch);
    } else {
      const int round = horizontal ? (1 << (shift - 1)) - rnd : (1 << (shift - 1)) - 1 + rnd;
      OneWay<4>(ref, pitch, step, size, horizontal ? taps : taps + 4, round, shift, out, outPitch);
    }
  }
}

template <int Slot>
void First(const uint8_t* ref, uint8_t* temp, int pitch, int size, int rnd, int shift,
           const int16_t* taps) {
  Filter<Slot>(ref, pitch, size, rnd, shift, taps, temp, 16);
}

// Without a residual the prediction goes straight into the frame.
template <int Slot>
void Single(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size, int rnd,
            int shift, const int16_t* taps) {
  if (!residual) {
    Filter<Slot>(ref, pitch, size, rnd, shift, taps, dst, pitch);
  } else if constexpr (Slot == 0 || Slot == 4) {
    Finish(ref, pitch, nullptr, residual, size, dst, pitch);
  } else {
    alignas(16) uint8_t p[256];
    Filter<Slot>(ref, pitch, size, rnd, shift, taps, p, 16);
    Finish(p, 16, nullptr, residual, size, dst, pitch);
  }
}

template <int Slot>
void Average(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size,
             int rnd, int shift, const int16_t* taps, const uint8_t* temp) {
  if constexpr (Slot == 0 || Slot == 4) {
    Finish(ref, pitch, temp, residual, size, dst, pitch);
  } else {
    alignas(16) uint8_t p[256];
    Filter<Slot>(ref, pitch, size, rnd, shift, taps, p, 16);
    Finish(p, 16, temp, residual, size, dst, pitch);
  }
}

template <int... Slot>
constexpr PredictionKernels MakeKernels() {
  return {{Single<Slot>...}, {First<Slot>...}, {Average<Slot>...}};
}
constexpr PredictionKernels kSse2 = MakeKernels<0, 1, 2, 3, 4, 5, 6, 7>();

}  // namespace

const PredictionKernels& Sse2PredictionKernels() {
  return kSse2;
}

}  // namespace wmvdec
