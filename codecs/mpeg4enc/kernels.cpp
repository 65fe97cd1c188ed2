// Scalar pixel and memory kernels: the exact arithmetic every SIMD twin must reproduce.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

// Half-pel sample at (x, y) of ref for mode bits (1 = right neighbour, 2 = lower neighbour).
template <int Mode>
inline int HalfPel(const uint8_t* ref, int stride, int x) {
  // A mode reads only the neighbours it uses: modes 1 and 3 touch one column right of the block,
  // modes 2 and 3 one row below it, and the reference must be readable there.
  if constexpr (Mode == 0) return ref[x];
  if constexpr (Mode == 1) return (ref[x] + ref[x + 1] + 1) >> 1;
  if constexpr (Mode == 2) return (ref[x] + ref[x + stride] + 1) >> 1;
  // The four samples are summed before a single rounding. Averaging two averages would differ: 0,
  // 0, 0, 1 gives (1 + 2) >> 2 = 0 here, but 1 when each pair is rounded up first.
  return (ref[x] + ref[x + 1] + ref[x + stride] + ref[x + stride + 1] + 2) >> 2;
}

template <int Mode>
uint32_t SadQuad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                 uint16_t quad[4]) {
  uint32_t q[4] = {0, 0, 0, 0};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // The quadrant comes from bit 3 of each coordinate: y = 9, x = 3 gives 1 * 2 + 0 = 2, the
      // lower left 8x8 block.
      q[(y >> 3) * 2 + (x >> 3)] += std::abs(cur[x] - HalfPel<Mode>(ref, refStride, x));
    }
    cur += curStride;
    ref += refStride;
  }
  // A quadrant sum is at most 64 * 255 = 16320, so narrowing to 16 bits loses nothing.
  for (int i = 0; i < 4; ++i) quad[i] = static_cast<uint16_t>(q[i]);
  return q[0] + q[1] + q[2] + q[3];
}

// One stride serves both dst and ref, so the two planes must have the same row pitch.
template <int Mode, int Size>
void Predict(uint8_t* dst, const uint8_t* ref, int stride) {
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) dst[x] = static_cast<uint8_t>(HalfPel<Mode>(ref, stride, x));
    dst += stride;
    ref += stride;
  }
}

}  // namespace

namespace scalar {

uint32_t Sad16x16Quad(const uint8_t* cur, const uint8_t* ref, int cs, int rs, uint16_t quad[4]) {
  return SadQuad<0>(cur, ref, cs, rs, quad);
}
uint32_t SadHalfH16x16Quad(const uint8_t* cur, const uint8_t* ref, int cs, int rs,
                           uint16_t quad[4]) {
  return SadQuad<1>(cur, ref, cs, rs, quad);
}
uint32_t SadHalfV16x16Quad(const uint8_t* cur, const uint8_t* ref, int cs, int rs,
                           uint16_t quad[4]) {
  return SadQuad<2>(cur, ref, cs, rs, quad);
}
uint32_t SadHalfHV16x16Quad(const uint8_t* cur, const uint8_t* ref, int cs, int rs,
                            uint16_t quad[4]) {
  return SadQuad<3>(cur, ref, cs, rs, quad);
}

uint32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride) {
  uint32_t sad = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) sad += std::abs(cur[x] - ref[x]);
    cur += curStride;
    ref += refStride;
  }
  return sad;
}

uint32_t MbMeanDeviation(const uint8_t* block, int stride) {
  uint32_t total = 0;
  for (int b = 0; b < 4; ++b) {
    const uint8_t* p = block + (b >> 1) * 8 * stride + (b & 1) * 8;
    int sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) sum += p[y * stride + x];
    // The mean is truncated, not rounded: a sum of 1000 gives 15. The SSE2 twin uses the same
    // shift, and both must change together to keep equal results.
    const int mean = sum >> 6;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) total += std::abs(p[y * stride + x] - mean);
  }
  return total;
}

// dst is packed at 16 bytes a row, the layout the motion search passes on as a current stride of
// 16.
void CopyBlock16x16Packed(uint8_t* dst, const uint8_t* src, int srcStride) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + 16 * y, src + y * srcStride, 16);
}

void PredictBlock16x16(uint8_t* dst, const uint8_t* ref, int stride, int mode) {
  // Zero and negative modes copy, and values above 2 fall through to the four-sample average, so
  // no mode is rejected.
  if (mode <= 0) return Predict<0, 16>(dst, ref, stride);
  if (mode == 1) return Predict<1, 16>(dst, ref, stride);
  if (mode == 2) return Predict<2, 16>(dst, ref, stride);
  Predict<3, 16>(dst, ref, stride);
}

void PredictBlock8x8(uint8_t* dst, const uint8_t* ref, int stride, int mode) {
  if (mode <= 0) return Predict<0, 8>(dst, ref, stride);
  if (mode == 1) return Predict<1, 8>(dst, ref, stride);
  if (mode == 2) return Predict<2, 8>(dst, ref, stride);
  Predict<3, 8>(dst, ref, stride);
}

void Residual8x8(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                 int predStride) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) res[8 * y + x] = static_cast<int16_t>(cur[x] - pred[x]);
    cur += curStride;
    pred += predStride;
  }
}

uint32_t Residual8x8Sad(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                        int predStride) {
  uint32_t sad = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int d = cur[x] - pred[x];
      res[8 * y + x] = static_cast<int16_t>(d);
      sad += std::abs(d);
    }
    cur += curStride;
    pred += predStride;
  }
  return sad;
}

// Division is done by a fixed-point reciprocal with 16 fraction bits. For q = 8, inter, the
// threshold is 20 and the offset 4: with a reciprocal of 4096 a coefficient of 36 gives (36 - 4) *
// 4096 >> 16 = 2, while 19 falls below the threshold and gives 0.
uint64_t Quantize8x8(const int16_t* coef, int16_t* levels, int q, uint32_t reciprocal, bool intra,
                     int limit) {
  const int threshold = intra ? 2 * q : 2 * q + q / 2, offset = intra ? 0 : q / 2;
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    const int c = coef[i];
    // The cap makes -32768 count as 32767, as the saturating negation of the SIMD twin does.
    const int a = std::min(std::abs(c), 32767);
    int level = 0;
    if (a >= threshold) {
      level = std::min(static_cast<int>((static_cast<uint32_t>(a - offset) * reciprocal) >> 16), limit);
      if (c < 0) level = -level;
    }
    levels[i] = static_cast<int16_t>(level);
    // Bit i stands for raster position i; the block writer finds the nonzero levels through such a
    // mask.
    mask |= uint64_t{level != 0} << i;
  }
  return mask;
}

void Dequantize8x8(const int16_t* levels, int16_t* out, int q) {
  // The added term is odd for any positive q: 8 gives 7, and 5 gives 5. With q = 8 a level of 3
  // becomes 2 * 8 * 3 + 7 = 55.
  const int add = (q & 1) ? q : q - 1;
  for (int i = 0; i < 64; ++i) {
    const int l = levels[i];
    const int mag = std::min(2 * q * std::abs(l) + add, 32767);
    // Zero is tested on its own because the formula would turn it into add.
    out[i] = static_cast<int16_t>(l == 0 ? 0 : std::clamp(l < 0 ? -mag : mag, -2048, 2047));
  }
}

}  // namespace scalar

void CopyBlock16x16(uint8_t* dst, const uint8_t* src, int stride) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * stride, src + y * stride, 16);
}

void CopyBlock8x8(uint8_t* dst, const uint8_t* src, int stride) {
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, src + y * stride, 8);
}

void WidenBlock8x8(int16_t* out, const uint8_t* samples, int stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[8 * y + x] = samples[y * stride + x];
}

// Lengths outside the kernels' multiples are rounded down, so nothing past length is written.
void FillBytes(void* dst, int value, size_t length) {
  // A length of 100 fills 96 bytes and leaves the last 4 as they were.
  std::memset(dst, value & 0xFF, length & ~size_t{31});
}

void CopyBytes16(void* dst, const void* src, size_t length) {
  std::memcpy(dst, src, length & ~size_t{15});
}

void CopyBytes8(void* dst, const void* src, size_t length) {
  std::memcpy(dst, src, length & ~size_t{7});
}

}  // namespace m4venc
