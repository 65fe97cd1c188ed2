// The portable prediction kernels. Each slot is one instance of a template over its filter, so
// that no kernel tests phases inside its loop.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/wmvdec/internal/prediction.h"

namespace wmvdec {
namespace {

constexpr int16_t kCubic[4][4] = {{0, 16, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};

struct TapTable {
  int16_t rows[32][8];
};
constexpr TapTable MakeTaps() {
  TapTable t{};
  for (int py = 0; py < 4; ++py)
    for (int px = 0; px < 4; ++px) {
      int16_t* bilinear = t.rows[px + 4 * py];
      bilinear[0] = int16_t(4 - px);
      bilinear[1] = int16_t(px);
      bilinear[2] = int16_t(4 - py);
      bilinear[3] = int16_t(py);
      int16_t* cubic = t.rows[16 + px + 4 * py];
      for (int k = 0; k < 4; ++k) {
        cubic[k] = kCubic[px][k];
        cubic[4 + k] = kCubic[py][k];
      }
    }
  return t;
}
constexpr TapTable kTaps = MakeTaps();

inline uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

enum Kind { kCopy, kLinearH, kLinearV, kLinearHV, kCubicH = 5, kCubicV, kCubicHV };

// The size x size prediction of one kind into `out` (`outPitch` bytes a row).
template <int K>
void Predict(const uint8_t* s, int pitch, int size, int rnd, int shift, const int16_t* t,
             uint8_t* out, int outPitch = 16) {
  if constexpr (K == kCopy) {
    for (int y = 0; y < size; ++y) std::memcpy(out + outPitch * y, s + y * pitch, size_t(size));
  } else if constexpr (K == kLinearH || K == kLinearV) {
    const int step = K == kLinearH ? 1 : pitch;
    const int a = K == kLinearH ? t[0] : t[2], b = K == kLinearH ? t[1] : t[3];
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const uint8_t* p = s + y * pitch + x;
        out[outPitch * y + x] = Clip((a * p[0] + b * p[step] + 2 - rnd) >> 2);
      }
  } else if constexpr (K == kLinearHV) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const uint8_t* p = s + y * pitch + x;
        const int top = t[0] * p[0] + t[1] * p[1];
        const int bottom = t[0] * p[pitch] + t[1] * p[pitch + 1];
        out[outPitch * y + x] = Clip((t[2] * top + t[3] * bottom + 8 - rnd) >> 4);
      }
  } else if constexpr (K == kCubicH || K == kCubicV) {
    const int step = K == kCubicH ? 1 : pitch;
    const int16_t* c = K == kCubicH ? t : t + 4;
    // The vertical filter rounds as the first pass of the two-way one.
    const int round = K == kCubicH ? (1 << (shift - 1)) - rnd : (1 << (shift - 1)) - 1 + rnd;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const uint8_t* p = s + y * pitch + x;
        const int sum = c[0] * p[-step] + c[1] * p[0] + c[2] * p[step] + c[3] * p[2 * step];
        out[outPitch * y + x] = Clip((sum + round) >> shift);
      }
  } else {
    // Vertical pass over size + 3 columns into 16-bit values, then horizontal.
    int16_t v[16 * 19];
    const int round = (1 << (shift - 1)) + rnd - 1;
    const int16_t* cv = t + 4;
    for (int y = 0; y < size; ++y)
      for (int x = -1; x < size + 2; ++x) {
        const uint8_t* p = s + y * pitch + x;
        const int sum = cv[0] * p[-pitch] + cv[1] * p[0] + cv[2] * p[pitch] + cv[3] * p[2 * pitch];
        v[19 * y + x + 1] = int16_t((sum + round) >> shift);
      }
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const int16_t* q = v + 19 * y + x;
        const int sum = t[0] * q[0] + t[1] * q[1] + t[2] * q[2] + t[3] * q[3];
        out[outPitch * y + x] = Clip((sum + 64 - rnd) >> 7);
      }
  }
}

template <int K>
void Single(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size,
            int rnd, int shift, const int16_t* taps) {
  if (!residual) {
    Predict<K>(ref, pitch, size, rnd, shift, taps, dst, pitch);
    return;
  }
  alignas(16) uint8_t p[256];
  Predict<K>(ref, pitch, size, rnd, shift, taps, p);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      dst[y * pitch + x] = Clip(p[16 * y + x] + residual[y * size + x]);
}

template <int K>
void First(const uint8_t* ref, uint8_t* temp, int pitch, int size, int rnd, int shift,
           const int16_t* taps) {
  Predict<K>(ref, pitch, size, rnd, shift, taps, temp);
}

template <int K>
void Average(const uint8_t* ref, uint8_t* dst, int pitch, const int16_t* residual, int size,
             int rnd, int shift, const int16_t* taps, const uint8_t* temp) {
  alignas(16) uint8_t p[256];
  Predict<K>(ref, pitch, size, rnd, shift, taps, p);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int mean = (p[16 * y + x] + temp[16 * y + x] + 1) >> 1;
      dst[y * pitch + x] = Clip(mean + (residual ? residual[y * size + x] : 0));
    }
}

template <int... K>
constexpr PredictionKernels MakeKernels() {
  return {{Single<K>...}, {First<K>...}, {Average<K>...}};
}
constexpr PredictionKernels kPortable =
    MakeKernels<kCopy, kLinearH, kLinearV, kLinearHV, kCopy, kCubicH, kCubicV, kCubicHV>();

}  // namespace

const int16_t* InterpolationTaps(int row) { return kTaps.rows[row]; }
const uint8_t kBicubicShift[16] = {4, 6, 4, 6, 6, 5, 3, 5, 4, 3, 1, 3, 6, 5, 3, 5};

const PredictionKernels& PortablePredictionKernels() { return kPortable; }
const PredictionKernels& PredictionKernelTable() {
  static const PredictionKernels& table =
      std::getenv("CLIPSMITH_NO_SIMD") ? kPortable : Sse2PredictionKernels();
  return table;
}

}  // namespace wmvdec
