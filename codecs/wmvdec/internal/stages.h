// The decoder's stages, a file each: headers and bitplanes, code lookups, coefficients, the
// intra picture loop, transforms and pixel kernels.
#pragma once

#include <cstdint>

#include "codecs/wmvdec/internal/context.h"
#include "codecs/wmvdec/internal/loop_filter.h"

namespace wmvdec {

// Whether more bytes have been read than the picture holds.
inline bool InputExhausted(const WMVDecContext* ctx) {
  return ctx->reader.BitPosition() > int64_t(ctx->inputLength) * 8;
}

// Sequence and picture layers (headers.cpp).
int32_t ReadSequenceHeader(WMVDecContext* ctx, BitReader& r);
int32_t ReadPictureHeader(WMVDecContext* ctx);
void SetMvRange(WMVDecContext* ctx, int mvrange);
void InitResolutions(WMVDecContext* ctx);
void SetResolution(WMVDecContext* ctx, int respic);
int DcStepOf(int quant);

// Bitplanes (bitplane.cpp): plane 0 skip, 1 4MV, 2 direct.
int32_t ReadBitplane(WMVDecContext* ctx, int which);

// Macroblock layer of I and BI pictures (intra_picture.cpp), and what the other loops share
// with it: the block predictor rows, row markers and the macroblock's places in the frame.
int32_t DecodeIPicture(WMVDecContext* ctx);
void ResetPredictors(WMVDecContext* ctx, int16_t defaultDc);
int32_t ReadResyncMarker(WMVDecContext* ctx);
void SetMbPointers(WMVDecContext* ctx, int mbx, int mby);

// Runs `decode(mbx, mby)` over the macroblocks in raster order, with the row markers and the
// input check before each macroblock, and the in-loop work behind each finished row; the first
// non-zero result ends the picture.
template <class Decode>
int32_t ForEachMacroblock(WMVDecContext* ctx, Decode decode) {
  for (int mby = 0; mby < ctx->mbHigh; ++mby) {
    if (ctx->seq.syncMarker && mby > 0)
      if (int32_t rc = ReadResyncMarker(ctx)) return rc;
    for (int mbx = 0; mbx < ctx->mbWide; ++mbx) {
      if (InputExhausted(ctx)) return kWMVDecBitstream;
      SetMbPointers(ctx, mbx, mby);
      if (int32_t rc = decode(mbx, mby)) return rc;
    }
    RowDecoded(ctx, mby);
  }
  return kWMVDecOk;
}

// Macroblock layer of P pictures (p_picture.cpp) and of B pictures (b_picture.cpp).
int32_t DecodePPicture(WMVDecContext* ctx);
int32_t DecodeBPicture(WMVDecContext* ctx);
// The forward reference remapped by LUMSCALE and LUMSHIFT into `dst` (intensity.cpp).
void IntensityCompensate(WMVDecContext* ctx, WMVFrame* dst);
// The first frame record of the pool that neither waits for output nor serves as a
// reference, or null (decoder.cpp).
WMVFrame* FirstFreeFrame(WMVDecContext* ctx);
// Range-reduced pictures (range.cpp): the forward reference converted into a free record when
// its range differs from the P picture's (3 when no record is free), and the output expanded.
int32_t AdjustReferenceRange(WMVDecContext* ctx);
void ExpandOutputRange(WMVDecContext* ctx);
// Multi-resolution streams: a frame record laid out for the size of RESPIC `respic`, and the
// output picture upsampled (and range-expanded) into the post-processing frame.
void RelayoutFrame(WMVDecContext* ctx, WMVFrame* f, int respic);
void UpsampleOutput(WMVDecContext* ctx);


}  // namespace wmvdec
