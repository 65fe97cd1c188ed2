// AVX2 forms of the SBR filterbank kernels, bit for bit equal to the portable ones: 32 x 16
// bit products summed exactly in 64-bit lanes (_mm256_mul_epi32 on the even 32-bit lanes, the
// odd lanes moved down first), the rounding and saturation done as the portable form does.
#include <immintrin.h>

#include <vector>

#include "codecs/aacdec/sbr/qmf.h"
#include "codecs/aacdec/sbr/qmf_kernels.h"
#include "codecs/aacdec/sbr/qmf_tables.h"

#define SBR_AVX2 __attribute__((target("avx2")))

namespace aac {
namespace {

int32_t Round32(int64_t sum, int shift) {
  const int64_t v = (sum + (int64_t{1} << (shift - 1))) >> shift;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

SBR_AVX2 int64_t Sum(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

// x (eight 32-bit lanes) times c (eight 16-bit values), added to acc as four 64-bit sums.
SBR_AVX2 inline __m256i MultiplyAdd(__m256i acc, __m256i x, const int16_t* c) {
  const __m256i cv = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
  acc = _mm256_add_epi64(acc, _mm256_mul_epi32(x, cv));
  return _mm256_add_epi64(acc, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(cv, 32)));
}

// A modulation matrix widened to 32 bits, each row followed by one spare value, so that the
// odd columns are a load one value further on.
struct WideMatrix {
  const int16_t* source;
  int bands;
  std::vector<int32_t> values;
};

WideMatrix Widen(const SbrQmfModulation& m) {
  WideMatrix w{m.cosine, m.bands, std::vector<int32_t>(static_cast<size_t>(m.bands) * (m.bands + 8), 0)};
  for (int k = 0; k < m.bands; ++k) {
    for (int j = 0; j < m.bands; ++j) w.values[static_cast<size_t>(k) * (m.bands + 8) + j] = m.cosine[k * m.bands + j];
  }
  return w;
}

const WideMatrix* WideFor(const int16_t* cosine) {
  static const WideMatrix analysis = Widen(SbrAnalysisModulation());
  static const WideMatrix synthesis64 = Widen(SbrSynthesisModulation(64));
  static const WideMatrix synthesis32 = Widen(SbrSynthesisModulation(32));
  for (const WideMatrix* w : {&analysis, &synthesis64, &synthesis32}) {
    if (w->source == cosine) return w;
  }
  return nullptr;
}

SBR_AVX2 void ModulateAvx2(const int32_t* x, const int16_t* cosine, int bands, int inputs, int shift, int32_t* y) {
  const int n = (inputs + 7) & ~7;
  __m256i even[8], odd[8];
  for (int j = 0; j < n; j += 8) {
    even[j / 8] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    odd[j / 8] = _mm256_srli_epi64(even[j / 8], 32);
  }
  const WideMatrix* wide = WideFor(cosine);
  if (!wide || wide->bands != bands) {
    for (int k = 0; k < bands; k += 2) {
      const int16_t* c0 = cosine + k * bands;
      const int16_t* c1 = c0 + bands;
      __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
      for (int j = 0; j < n; j += 8) {
        a0 = MultiplyAdd(a0, even[j / 8], c0 + j);
        a1 = MultiplyAdd(a1, even[j / 8], c1 + j);
      }
      y[k] = Round32(Sum(a0), shift);
      y[k + 1] = Round32(Sum(a1), shift);
    }
    return;
  }
  const int stride = bands + 8;
  for (int k = 0; k < bands; k += 2) {
    const int32_t* r0 = wide->values.data() + static_cast<size_t>(k) * stride;
    const int32_t* r1 = r0 + stride;
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    for (int j = 0; j < n; j += 8) {
      const __m256i e = even[j / 8], o = odd[j / 8];
      a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(e, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + j))));
      a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(o, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + j + 1))));
      a1 = _mm256_add_epi64(a1, _mm256_mul_epi32(e, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + j))));
      a1 = _mm256_add_epi64(a1, _mm256_mul_epi32(o, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + j + 1))));
    }
    y[k] = Round32(Sum(a0), shift);
    y[k + 1] = Round32(Sum(a1), shift);
  }
}

// The analysis windowing: eight outputs at a time, the taps read backwards. The five taps of
// an output sum to at most 32757 in magnitude, so 16-bit samples cannot overflow the 32-bit
// sum and plain additions give the portable form's saturating ones.
SBR_AVX2 void AnalysisWindowAvx2(const int16_t* x, const int16_t* window, int32_t* u) {
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int n = 0; n < 64; n += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (int m = 0; m < 5; ++m) {
      const int last = 319 - n - 64 * m;  // tap of output n; output n + 7 reads last - 7
      const __m256i xs = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + last - 7)));
      const __m256i ws = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + last - 7)));
      sum = _mm256_add_epi32(sum, _mm256_permutevar8x32_epi32(_mm256_mullo_epi32(xs, ws), reverse));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + n), _mm256_srai_epi32(sum, 6));
  }
}

// The synthesis window's ten taps per output, laid out by tap and output.
struct TapTable {
  int16_t taps[10][64];
};

TapTable BuildTaps(const int16_t* window, int bands) {
  TapTable t{};
  const int step = 64 / bands;
  for (int n = 0; n < 5; ++n) {
    for (int k = 0; k < bands; ++k) {
      t.taps[2 * n][k] = window[step * (2 * bands * n + k)];
      t.taps[2 * n + 1][k] = window[step * (2 * bands * n + bands + k)];
    }
  }
  return t;
}

const TapTable& Taps(const int16_t* window, int bands) {
  static const TapTable t64 = BuildTaps(window, 64);
  static const TapTable t32 = BuildTaps(window, 32);
  return bands == 64 ? t64 : t32;
}

SBR_AVX2 void SynthesisWindowAvx2(const int32_t* v, const int16_t* window, int bands, int16_t* out) {
  const TapTable& t = Taps(window, bands);
  for (int k = 0; k < bands; k += 8) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int n = 0; n < 5; ++n) {
      for (int h = 0; h < 2; ++h) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 4 * bands * n + 3 * bands * h + k));
        const __m256i c =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.taps[2 * n + h] + k)));
        even = _mm256_add_epi64(even, _mm256_mul_epi32(x, c));
        odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(c, 32)));
      }
    }
    alignas(32) int64_t e[4], o[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(e), even);
    _mm256_store_si256(reinterpret_cast<__m256i*>(o), odd);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 2; ++j) {
        const int64_t r = ((j ? o[i] : e[i]) + (int64_t{1} << 22)) >> 23;
        out[k + 2 * i + j] = static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
      }
    }
  }
}

const SbrQmfKernels kAvx2{AnalysisWindowAvx2, ModulateAvx2, SynthesisWindowAvx2};

}  // namespace

const SbrQmfKernels* SbrAvx2Kernels() { return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr; }

}  // namespace aac
