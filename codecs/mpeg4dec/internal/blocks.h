// Block layer: coefficient decoding, inverse transform and motion-compensation kernels.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "codecs/mpeg4dec/internal/state.h"

namespace m4vdec {

// Coefficient decoders: 0 when the block ended properly, negative on an invalid code or
// a position past 63.
int decodeIntraCoefsH263Quant(M4VDecState& s, int scan, int first, int qp);
int decodeInterCoefsH263Quant(M4VDecState& s, int scan, int qp, uint8_t* idctKind);
int decodeIntraCoefsMpegQuant(M4VDecState& s, int scan, int first, int qp);
int decodeInterCoefsMpegQuant(M4VDecState& s, int scan, int qp, uint8_t* idctKind);
int decodeIntraCoefsRvlcH263Quant(M4VDecState& s, int scan, int first, int qp);
int decodeInterCoefsRvlcH263Quant(M4VDecState& s, int scan, int qp, uint8_t* idctKind);
int decodeIntraCoefsRvlcMpegQuant(M4VDecState& s, int scan, int first, int qp);
int decodeInterCoefsRvlcMpegQuant(M4VDecState& s, int scan, int qp, uint8_t* idctKind);
// H.263 table with the H.263 escape; quantiser from `mbQuant` (Annex T chroma table for
// blocks 4 and 5 when modified quantisation is on). `idctKind` may be null.
int decodeShortHeaderCoefs(M4VDecState& s, int scan, int block, int first, uint8_t* idctKind = nullptr);
// H.263 advanced intra coding: 2 x QP x level, no offset.
int decodeAdvancedIntraCoefs(M4VDecState& s, int scan, int block);
// MPEG-4 escape modes 1-3 after the escape code. Returns the level magnitude (0 for an
// invalid code inside mode 1 or 2, with lastRun 128).
int decodeCoefEscape(M4VDecState& s, bool intra, int* lastRun, int* sign);

void installDequantOps(M4VDecState& s);

// Zeroes a coefficient block with plain vector stores: a memset of this size (or a loop the
// compiler recognises as one) becomes a string instruction whose start-up costs more than
// the eight stores.
inline void clearBlock(int16_t* coefs) {
  const __m128i z = _mm_setzero_si128();
  __m128i* p = reinterpret_cast<__m128i*>(coefs);
  _mm_storeu_si128(p + 0, z);
  _mm_storeu_si128(p + 1, z);
  _mm_storeu_si128(p + 2, z);
  _mm_storeu_si128(p + 3, z);
  _mm_storeu_si128(p + 4, z);
  _mm_storeu_si128(p + 5, z);
  _mm_storeu_si128(p + 6, z);
  _mm_storeu_si128(p + 7, z);
}

// Inverse transforms.
void idctPut(int16_t* coefs, uint8_t* dst, int stride);
void idctPutDc(int16_t* coefs, uint8_t* dst, int stride);
void idctAddDc(int16_t* coefs, uint8_t* dst, int stride);
void idctAdd4x4(int16_t* coefs, uint8_t* dst, int stride);
void idctAdd(int16_t* coefs, uint8_t* dst, int stride);
// The row and column passes alone, into 16-bit results before clipping (for tests).
void idctReference(const int16_t* coefs, int16_t* out);
// Both passes over the first `rows` rows (4 or 8), before clipping: scalar or AVX2 core.
void idctCore(const int16_t* coefs, int rows, int32_t out[64], bool simd);
bool idctHasSimd();

// Motion-compensation kernels (dst, src, stride, rounding).
void avgBlock8(uint8_t* d, const uint8_t* s, int stride, int r);
void avgBlock8H(uint8_t* d, const uint8_t* s, int stride, int r);
void avgBlock8V(uint8_t* d, const uint8_t* s, int stride, int r);
void avgBlock8HV(uint8_t* d, const uint8_t* s, int stride, int r);
void copyBlock8(uint8_t* d, const uint8_t* s, int stride, int r);
void interpBlock8H(uint8_t* d, const uint8_t* s, int stride, int r);
void interpBlock8V(uint8_t* d, const uint8_t* s, int stride, int r);
void interpBlock8HV(uint8_t* d, const uint8_t* s, int stride, int r);
void copyBlock16(uint8_t* d, const uint8_t* s, int stride, int r);
void interpBlock16H(uint8_t* d, const uint8_t* s, int stride, int r);
void interpBlock16V(uint8_t* d, const uint8_t* s, int stride, int r);
void interpBlock16HV(uint8_t* d, const uint8_t* s, int stride, int r);
void installKernels(M4VDecState& s);
// The plain C form of the kernels above: size 8 or 16, half-sample flags, average or put.
void predictScalar(uint8_t* d, const uint8_t* s, int stride, int rounding, int size, int h, int v, bool average);

// Quarter-sample interpolation of a size x size block, mode = (vy & 3) x 4 + (vx & 3).
void interpolateQuarterPel(uint8_t* dst, const uint8_t* src, int mode, int size, int stride, int rounding);
// The same, averaged into dst with upward rounding (B pictures; rounding 0).
void interpolateQuarterPelAverage(uint8_t* dst, const uint8_t* src, int mode, int size, int stride);
// The two forms of the quarter-sample interpolation behind the calls above (mode not 0).
void quarterPelScalar(uint8_t* dst, int dstStride, const uint8_t* src, int mode, int size, int stride, int rounding,
                      bool average = false);
void quarterPelSse2(uint8_t* dst, int dstStride, const uint8_t* src, int mode, int size, int stride, int rounding,
                    bool average = false);
// The AVX2 form the decoder takes for 16x16 blocks where the processor has it.
void quarterPel16Avx2(uint8_t* dst, int dstStride, const uint8_t* src, int mode, int stride, int rounding,
                      bool average);
bool quarterPelHasAvx2();

}  // namespace m4vdec
