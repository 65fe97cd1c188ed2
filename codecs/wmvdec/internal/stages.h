// The decoder's stages, a file each: headers and bitplanes, code lookups, coefficients, the
// intra picture loop, transforms and pixel kernels.
#pragma once

#include <cstdint>

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// Sequence and picture layers (headers.cpp).
int32_t ReadSequenceHeader(WMVDecContext* ctx, BitReader& r);
int32_t ReadPictureHeader(WMVDecContext* ctx);
void SetMvRange(WMVDecContext* ctx, int mvrange);
void InitResolutions(WMVDecContext* ctx);
void SetResolution(WMVDecContext* ctx, int respic);
int DcStepOf(int quant);

// Bitplanes (bitplane.cpp): plane 0 skip, 1 4MV, 2 direct.
int32_t ReadBitplane(WMVDecContext* ctx, int which);

// Macroblock layer of I and BI pictures (intra_picture.cpp).
int32_t DecodeIPicture(WMVDecContext* ctx);

// Whether more bytes have been read than the picture holds.
inline bool InputExhausted(const WMVDecContext* ctx) {
  return ctx->reader.BitPosition() > int64_t(ctx->inputLength) * 8;
}

}  // namespace wmvdec
