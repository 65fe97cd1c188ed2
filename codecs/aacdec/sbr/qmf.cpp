// Real-valued QMF analysis and synthesis. The modulations are evaluated on the independent
// points of their cosines only (a fold before the analysis modulation, an expansion after the
// synthesis one), which halves the products.
#include "codecs/aacdec/sbr/qmf.h"

#include <cstdlib>
#include <cstring>

#include "codecs/aacdec/sbr/qmf_kernels.h"
#include "codecs/aacdec/sbr/qmf_tables.h"

namespace aac {
namespace {

int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int32_t SatAdd32(int32_t a, int32_t b) { return Sat32(static_cast<int64_t>(a) + b); }

}  // namespace

void SbrAnalysisWindowPortable(const int16_t* x, const int16_t* window, int32_t* u) {
  // u[n] in the standard's order (newest sample first): tap i = 319 - n - 64 m.
  for (int n = 0; n < 64; ++n) {
    int32_t sum = 0;
    for (int m = 0; m < 5; ++m) {
      const int i = 319 - n - 64 * m;
      sum = SatAdd32(sum, static_cast<int32_t>(x[i]) * window[i]);
    }
    u[n] = sum >> 6;
  }
}

void SbrModulatePortable(const int32_t* x, const int16_t* cosine, int bands, int inputs, int shift, int32_t* y) {
  const int64_t round = int64_t{1} << (shift - 1);
  const int n = (inputs + 7) & ~7;
  for (int k = 0; k < bands; ++k) {
    const int16_t* c = cosine + k * bands;
    int64_t sum = 0;
    for (int j = 0; j < n; ++j) sum += static_cast<int64_t>(x[j]) * c[j];
    y[k] = Sat32((sum + round) >> shift);
  }
}

void SbrModulateRowsPortable(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                             int shift, int32_t* y, int y_stride) {
  for (int r = 0; r < rows; ++r) SbrModulatePortable(x + r * x_stride, cosine, bands, inputs, shift, y + r * y_stride);
}

void SbrModulateExpandPortable(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                               int shift, double* v, int v_stride) {
  for (int r = 0; r < rows; ++r) {
    int32_t base[64];
    SbrModulatePortable(x + r * x_stride, cosine, bands, inputs, shift, base);
    SbrExpandSynthesis(base, bands, v + r * v_stride);
  }
}

void SbrSynthesisWindowPortable(const double* v, const int16_t* window, int bands, int16_t* out) {
  // Ten taps per output: v[2M n + k] and v[2M n + 3M/2 + k] with the window's taps
  // (64 / M) (2 M n / 2 + k) and (64 / M) (M n + M / 2 + k).
  const int step = 64 / bands;
  for (int k = 0; k < bands; ++k) {
    int64_t sum = 0;
    for (int n = 0; n < 5; ++n) {
      sum += static_cast<int64_t>(v[4 * bands * n + k]) * window[step * (bands * 2 * n + k)];
      sum += static_cast<int64_t>(v[4 * bands * n + 3 * bands + k]) * window[step * (bands * 2 * n + bands + k)];
    }
    const int64_t r = (sum + (int64_t{1} << 22)) >> 23;  // Q8 * Q15
    out[k] = static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
  }
}

void SbrSynthesisWindowsPortable(const double* v, const int16_t* window, int bands, int slots, int16_t* out) {
  for (int i = 0; i < slots; ++i) SbrSynthesisWindowPortable(v + 2 * bands * (slots - 1 - i), window, bands, out + bands * i);
}

namespace {

// Negated in unsigned arithmetic, the largest negative value then stepped down to the largest
// positive one: the saturated negation without a branch.
int32_t NegateSaturated(int32_t b) {
  return static_cast<int32_t>((0u - static_cast<uint32_t>(b)) - (b == INT32_MIN ? 1u : 0u));
}

template <typename T>
void Expand(const int32_t* base, int bands, T* v) {
  const int half = bands / 2;
  for (int n = 0; n < half; ++n) v[n] = base[half - n];
  for (int n = 0; n < bands; ++n) v[half + n] = base[n];
  v[3 * half] = 0;
  for (int n = 3 * half + 1; n < 2 * bands; ++n) v[n] = NegateSaturated(base[5 * half - n]);
}

}  // namespace

void SbrExpandSynthesis(const int32_t* base, int bands, int32_t* v) { Expand(base, bands, v); }

void SbrExpandSynthesis(const int32_t* base, int bands, double* v) { Expand(base, bands, v); }

uint32_t SbrQmfAnalysis(const int16_t* samples, SbrMatrix matrix) {
  const SbrQmfWindows& w = SbrWindows();
  const SbrQmfModulation& m = SbrAnalysisModulation();
  const SbrQmfKernels& k = SbrKernels();
  // The fold onto the cosine's independent points (the modulation's table, written out):
  // point j takes u[48 - j] and u[48 + j] below 16, u[48 - j] - u[j - 16] from 16 on. All
  // slots are folded first so that the modulation runs over the whole frame at once.
  int32_t folded[32][32];
  for (int l = 0; l < 32; ++l) {
    int32_t u[64];
    k.analysis_window(samples - kSbrAnalysisHistory + 32 * l, w.analysis, u);
    int32_t* f = folded[l];
    f[0] = u[48];
    for (int j = 1; j < 16; ++j) f[j] = u[48 - j] + u[48 + j];
    for (int j = 16; j < 32; ++j) f[j] = u[48 - j] - u[j - 16];
  }
  // u in Q9, cosine Q15, the modulation's factor 2: 2^(9 + 15 - 1 - fraction).
  k.modulate(folded[0], 32, 32, m.cosine, 32, 32, 23 - kSbrQmfFraction, matrix[kSbrHistoryRows], 64);
  uint32_t magnitudes = 0;
  for (int l = 0; l < 32; ++l) {
    int32_t* row = matrix[kSbrHistoryRows + l];
    std::memset(row + 32, 0, 32 * sizeof(int32_t));
    // Magnitudes as unsigned values (the largest negative one's is 2^31): (x ^ s) - s with s
    // all ones for negative x.
    for (int b = 0; b < 32; ++b) {
      const uint32_t sign = static_cast<uint32_t>(row[b] >> 31);
      magnitudes |= (static_cast<uint32_t>(row[b]) ^ sign) - sign;
    }
  }
  return magnitudes;
}

void SbrQmfSynthesis(const SbrMatrix matrix, SbrSynthesisState* state, int16_t* out, int top) {
  const int bands = state->bands;
  const SbrQmfWindows& w = SbrWindows();
  const SbrQmfModulation& m = SbrSynthesisModulation(bands);
  const SbrQmfKernels& k = SbrKernels();
  const int slot = 2 * bands;
  // v = (1/32) sum X cos in Q8: 2^(fraction + 15 + 5 - 8); a few slots at a time, so that
  // the modulation's products share their coefficient loads and its output stays in cache.
  constexpr int kChunk = 6;
  for (int l0 = 0; l0 < 32; l0 += kChunk) {
    const int rows = 32 - l0 < kChunk ? 32 - l0 : kChunk;
    k.synthesis_modulate(matrix[l0], 64, rows, m.cosine, bands, top < bands ? top : bands, kSbrQmfFraction + 12,
                         state->v + slot * (31 - l0), -slot);
    k.synthesis_window(state->v + slot * (31 - (l0 + rows - 1)), w.synthesis, bands, rows, out + bands * l0);
  }
  // The nine newest entries become the next frame's history.
  std::memcpy(state->v + 32 * slot, state->v, static_cast<size_t>(kSbrSynthesisHistorySlots * slot) * sizeof(double));
}

}  // namespace aac

namespace aac {

const SbrQmfKernels& SbrPortableKernels() {
  static const SbrQmfKernels k{SbrAnalysisWindowPortable, SbrModulateRowsPortable, SbrModulateExpandPortable,
                               SbrSynthesisWindowsPortable};
  return k;
}

const SbrQmfKernels& SbrKernels() {
  static const SbrQmfKernels& active = [&]() -> const SbrQmfKernels& {
    const SbrQmfKernels* simd = SbrAvx512Kernels() ? SbrAvx512Kernels() : SbrAvx2Kernels();
    return simd && !std::getenv("CLIPSMITH_NO_SIMD") ? *simd : SbrPortableKernels();
  }();
  return active;
}

}  // namespace aac
