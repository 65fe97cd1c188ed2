// The prediction kernels with SSE2: the interpolation of every slot eight samples at a time,
// the residual added with 16-bit saturation and packed back to bytes, the B average, and the
// full-sample copy.
#include <emmintrin.h>

#include "codecs/wmvdec/internal/prediction.h"

namespace wmvdec {
namespace {

// `size` rows of prediction (16 bytes a row) plus residual (`size` entries a row) into dst.
inline void AddResidual(const uint8_t* pred, int predPitch, const int16_t* residual, int size,
                        uint8_t* dst, int pitch) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < size; ++y, pred += predPitch, residual += size, dst += pitch) {
    if (size == 16) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred));
      const __m128i lo = _mm_adds_epi16(
          _mm_unpacklo_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual)));
      const __m128i hi =
          _mm_adds_epi16(_mm_unpackhi_epi8(p, zero),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
    } else {
      const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred));
      const __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
  }
}

// Rows of a and b averaged, rounding up, into out (16 bytes a row).
inline void AverageRows(const uint8_t* a, int aPitch, const uint8_t* b, int size, uint8_t* out) {
  for (int y = 0; y < size; ++y) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * aPitch));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * y), _mm_avg_epu8(va, vb));
  }
}

// Two-way bicubic prediction: the vertical pass over size + 3 columns in 16 bits (the sums of
// bytes by these taps stay within 16 bits), the horizontal one in 32-bit pairs (pmaddwd).
void BicubicBoth(const uint8_t* s, int pitch, int size, int rnd, int shift, const int16_t* t,
                 uint8_t* out) {
  alignas(16) int16_t v[16 * 24];  // rows of 24: column -1 at 0
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(int16_t((1 << (shift - 1)) + rnd - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i tv[4] = {_mm_set1_epi16(t[4]), _mm_set1_epi16(t[5]), _mm_set1_epi16(t[6]),
                         _mm_set1_epi16(t[7])};
  const int columns = size + 3;
  for (int y = 0; y < size; ++y) {
    const uint8_t* p = s + y * pitch - 1;
    for (int x = 0; x < columns; x += 8) {
      __m128i sum = round;
      for (int k = 0; k < 4; ++k) {
        const __m128i bytes =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (k - 1) * pitch + x));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), tv[k]));
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(v + 24 * y + x), _mm_sra_epi16(sum, count));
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
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * y + x),
                       _mm_packus_epi16(words, words));
    }
}

// One-way filters of four taps at -step, 0, step and 2 step (bilinear ones as (0, 4 - f, f, 0)
// with shift 2): the sums of bytes stay within 16 bits.
void FourTaps(const uint8_t* s, int pitch, int step, int size, const int16_t* t, int round,
              int shift, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i tv[4] = {_mm_set1_epi16(t[0]), _mm_set1_epi16(t[1]), _mm_set1_epi16(t[2]),
                         _mm_set1_epi16(t[3])};
  const __m128i bias = _mm_set1_epi16(int16_t(round));
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; x += 8) {
      const uint8_t* p = s + y * pitch + x;
      __m128i sum = bias;
      for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (k - 1) * step));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), tv[k]));
      }
      const __m128i v = _mm_sra_epi16(sum, count);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * y + x), _mm_packus_epi16(v, v));
    }
}

template <int Slot>
void FirstOneWay(const uint8_t* ref, uint8_t* temp, int pitch, int size, int rnd, int shift,
                 const int16_t* taps) {
  const bool horizontal = Slot == 1 || Slot == 5;
  const int step = horizontal ? 1 : pitch;
  if (Slot < 4) {
    const int16_t linear[4] = {0, taps[horizontal ? 0 : 2], taps[horizontal ? 1 : 3], 0};
    FourTaps(ref, pitch, step, size, linear, 2 - rnd, 2, temp);
  } else {
    const int round = horizontal ? (1 << (shift - 1)) - rnd : (1 << (shift - 1)) - 1 + rnd;
    FourTaps(ref, pitch, step, size, horizontal ? taps : taps + 4, round, shift, temp);
  }
}

// Two-way bilinear: the horizontal pairs of two rows, weighted vertically, in 16 bits.
void FirstBilinearBoth(const uint8_t* s, uint8_t* out, int pitch, int size, int rnd, int,
                       const int16_t* t) {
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
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16 * y + x), _mm_packus_epi16(v, v));
    }
}

void FirstBicubicBoth(const uint8_t* ref, uint8_t* temp, int pitch, int size, int rnd, int shift,
                      const int16_t* taps) {
  BicubicBoth(ref, pitch, size, rnd, shift, taps, temp);
}

const PredictionKernels& Sse2Table();

void SingleCopy(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size, int,
                int, const int16_t*) {
  AddResidual(ref, pitch, residual, size, dst, pitch);
}

template <int Slot>
void Single(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size, int rnd,
            int shift, const int16_t* taps) {
  alignas(16) uint8_t p[256];
  Sse2Table().first[Slot](ref, p, pitch, size, rnd, shift, taps);
  AddResidual(p, 16, residual, size, dst, pitch);
}

void AverageCopy(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size,
                 int, int, const int16_t*, const uint8_t* temp) {
  alignas(16) uint8_t mean[256];
  AverageRows(ref, pitch, temp, size, mean);
  AddResidual(mean, 16, residual, size, dst, pitch);
}

template <int Slot>
void Average(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size,
             int rnd, int shift, const int16_t* taps, const uint8_t* temp) {
  alignas(16) uint8_t p[256];
  Sse2Table().first[Slot](ref, p, pitch, size, rnd, shift, taps);
  AverageRows(p, 16, temp, size, p);
  AddResidual(p, 16, residual, size, dst, pitch);
}

PredictionKernels MakeSse2() {
  PredictionKernels k = PortablePredictionKernels();
  k.first[7] = FirstBicubicBoth;
  k.first[1] = FirstOneWay<1>, k.first[2] = FirstOneWay<2>, k.first[3] = FirstBilinearBoth;
  k.first[5] = FirstOneWay<5>, k.first[6] = FirstOneWay<6>;
  k.single[0] = k.single[4] = SingleCopy;
  k.average[0] = k.average[4] = AverageCopy;
  k.single[1] = Single<1>, k.single[2] = Single<2>, k.single[3] = Single<3>;
  k.single[5] = Single<5>, k.single[6] = Single<6>, k.single[7] = Single<7>;
  k.average[1] = Average<1>, k.average[2] = Average<2>, k.average[3] = Average<3>;
  k.average[5] = Average<5>, k.average[6] = Average<6>, k.average[7] = Average<7>;
  return k;
}

const PredictionKernels& Sse2Table() {
  static const PredictionKernels kernels = MakeSse2();
  return kernels;
}

}  // namespace

const PredictionKernels& Sse2PredictionKernels() {
  return Sse2Table();
}

}  // namespace wmvdec
