// Pixel, transform and memory kernels of the encoder. Each has a plain scalar version in
// namespace m4venc::scalar; the unqualified name is what the encoder calls and may be a SIMD
// twin with bit-identical results.
//
// Contract shared by all kernels: block pointers of the current picture and the
// reconstruction are 8-byte aligned, strides are multiples of 8, reference pointers may have
// any alignment. Reads of half-pel references reach one column right and one row below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace m4venc {

namespace scalar {
// Motion estimation.
uint32_t Sad16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                      uint16_t quad[4]);
uint32_t SadHalfH16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                           uint16_t quad[4]);
uint32_t SadHalfV16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                           uint16_t quad[4]);
uint32_t SadHalfHV16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride,
                            int refStride, uint16_t quad[4]);
uint32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride);
uint32_t MbMeanDeviation(const uint8_t* block, int stride);
void CopyBlock16x16Packed(uint8_t* dst, const uint8_t* src, int srcStride);

// Half-pel prediction: mode 0 copy, 1 horizontal, 2 vertical, 3 diagonal.
void PredictBlock16x16(uint8_t* dst, const uint8_t* ref, int stride, int mode);
void PredictBlock8x8(uint8_t* dst, const uint8_t* ref, int stride, int mode);

// Residual and memory.
void Residual8x8(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                 int predStride);
uint32_t Residual8x8Sad(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                        int predStride);

// Quantisation of 64 coefficients with quantiser q and reciprocal = QuantReciprocal[2q]:
// |c| >= threshold gives ((|c| - offset) x reciprocal) >> 16, at most limit, with c's sign;
// intra: threshold 2q, offset 0; inter: threshold 2q + q/2, offset q/2. Returns the mask of
// nonzero levels, bit i for position i. Dequantisation: sign x (2q|l| + (q odd ? q : q - 1)),
// within -2048..2047, 0 for 0.
uint64_t Quantize8x8(const int16_t* coef, int16_t* levels, int q, uint32_t reciprocal, bool intra,
                     int limit);
void Dequantize8x8(const int16_t* levels, int16_t* out, int q);
}  // namespace scalar

namespace sse2 {
uint32_t Sad16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                      uint16_t quad[4]);
uint32_t SadHalfH16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                           uint16_t quad[4]);
uint32_t SadHalfV16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride,
                           uint16_t quad[4]);
uint32_t SadHalfHV16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride,
                            int refStride, uint16_t quad[4]);
uint32_t Sad8x8(const uint8_t* cur, const uint8_t* ref, int curStride, int refStride);
uint32_t MbMeanDeviation(const uint8_t* block, int stride);
void PredictBlock16x16(uint8_t* dst, const uint8_t* ref, int stride, int mode);
void PredictBlock8x8(uint8_t* dst, const uint8_t* ref, int stride, int mode);
void Residual8x8(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                 int predStride);
uint32_t Residual8x8Sad(int16_t* res, const uint8_t* cur, const uint8_t* pred, int curStride,
                        int predStride);
uint64_t Quantize8x8(const int16_t* coef, int16_t* levels, int q, uint32_t reciprocal, bool intra,
                     int limit);
void Dequantize8x8(const int16_t* levels, int16_t* out, int q);
}  // namespace sse2

#if defined(__SSE2__)
namespace simd = sse2;
#else
namespace simd = scalar;
#endif

using simd::Sad16x16Quad;
using simd::SadHalfH16x16Quad;
using simd::SadHalfV16x16Quad;
using simd::SadHalfHV16x16Quad;
using simd::Sad8x8;
using simd::MbMeanDeviation;
using scalar::CopyBlock16x16Packed;
using simd::PredictBlock16x16;
using simd::PredictBlock8x8;
using simd::Residual8x8;
using simd::Residual8x8Sad;
using simd::Quantize8x8;
using simd::Dequantize8x8;

// Half-pel SAD of a macroblock for a vector in half pixels; ref points at the co-located block.
inline uint32_t SadHalfPel16x16Quad(const uint8_t* cur, const uint8_t* ref, int curStride,
                                    int refStride, int mvx, int mvy, uint16_t quad[4]) {
  const uint8_t* r = ref + (mvy >> 1) * refStride + (mvx >> 1);
  switch ((mvx & 1) | ((mvy & 1) << 1)) {
    case 0: return Sad16x16Quad(cur, r, curStride, refStride, quad);
    case 1: return SadHalfH16x16Quad(cur, r, curStride, refStride, quad);
    case 2: return SadHalfV16x16Quad(cur, r, curStride, refStride, quad);
    default: return SadHalfHV16x16Quad(cur, r, curStride, refStride, quad);
  }
}

void CopyBlock16x16(uint8_t* dst, const uint8_t* src, int stride);
void CopyBlock8x8(uint8_t* dst, const uint8_t* src, int stride);
void WidenBlock8x8(int16_t* out, const uint8_t* samples, int stride);
void FillBytes(void* dst, int value, size_t length);
void CopyBytes16(void* dst, const void* src, size_t length);
void CopyBytes8(void* dst, const void* src, size_t length);

// Transforms on 64 int16 values in row-major order, orthonormal scale (flat p -> DC 8p).
// ForwardDct8x8Low: only the top-left 4x4 outputs are valid. The inverse entries use the
// coefficient block as scratch; pic += IDCT (Intra: pic = IDCT), clipped to 0..255; Sparse
// takes only the top-left 4x4 of a block whose rows 4 to 7 are zero.
namespace scalar {
void ForwardDct8x8(int16_t* block);
void ForwardDct8x8Low(int16_t* block);
void InverseDct8x8(int16_t* coef, uint8_t* pic, int stride);
void InverseDct8x8Sparse(int16_t* coef, uint8_t* pic, int stride);
void InverseDct8x8Intra(int16_t* coef, uint8_t* pic, int stride);
}  // namespace scalar
namespace sse2 {
void ForwardDct8x8(int16_t* block);
void ForwardDct8x8Low(int16_t* block);
void InverseDct8x8(int16_t* coef, uint8_t* pic, int stride);
void InverseDct8x8Sparse(int16_t* coef, uint8_t* pic, int stride);
void InverseDct8x8Intra(int16_t* coef, uint8_t* pic, int stride);
}  // namespace sse2
using simd::ForwardDct8x8;
using simd::ForwardDct8x8Low;
using simd::InverseDct8x8;
using simd::InverseDct8x8Sparse;
using simd::InverseDct8x8Intra;

// Row weights of both transforms: [row u][frequency][input pair or output].
const int16_t (*RowWeightTable())[8][4];

}  // namespace m4venc
