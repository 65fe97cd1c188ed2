// Intra blocks of overlapped pictures: kept as signed values in planes laid out like the
// frame's, smoothed a macroblock row at a time as the rows are decoded (an edge once both its
// blocks are), and put once no later edge reaches them.
#include "codecs/wmvdec/internal/overlap.h"

#include <cstring>

#include "codecs/wmvcommon/overlap.h"

namespace wmvdec {
namespace {

struct OverlapPlaneRef {
  int16_t* values;
  int pitch, blocksWide, blocksHigh;
  uint8_t* parts;
};

OverlapPlaneRef PlaneOf(WMVDecContext* ctx, int plane) {
  const int lumaPitch = 16 * ctx->mbWide, lumaRows = 16 * ctx->mbHigh;
  const size_t lumaValues = size_t(lumaPitch) * lumaRows, chromaValues = lumaValues / 4;
  const size_t lumaBlocks = size_t(4) * ctx->mbWide * ctx->mbHigh, chromaBlocks = lumaBlocks / 4;
  if (ctx->overlapValues.size() != lumaValues + 2 * chromaValues) {
    ctx->overlapValues.assign(lumaValues + 2 * chromaValues, 0);
    ctx->overlapParts.assign(lumaBlocks + 2 * chromaBlocks, 0);
  }
  if (plane == 0)
    return {ctx->overlapValues.data(), lumaPitch, 2 * ctx->mbWide, 2 * ctx->mbHigh,
            ctx->overlapParts.data()};
  return {ctx->overlapValues.data() + lumaValues + (plane - 1) * chromaValues, lumaPitch / 2,
          ctx->mbWide, ctx->mbHigh, ctx->overlapParts.data() + lumaBlocks + (plane - 1) * chromaBlocks};
}

}  // namespace

void ResetOverlap(WMVDecContext* ctx) {
  PlaneOf(ctx, 0);
  ctx->overlapRowsDone = 0;
  std::fill(ctx->overlapParts.begin(), ctx->overlapParts.end(), uint8_t{0});
}

int16_t* OverlapBlock(WMVDecContext* ctx, int k, int* pitch) {
  const WMVMbState& mb = ctx->mb;
  const OverlapPlaneRef p = PlaneOf(ctx, k < 4 ? 0 : k - 3);
  const int bx = k < 4 ? 2 * mb.x + (k & 1) : mb.x, by = k < 4 ? 2 * mb.y + (k >> 1) : mb.y;
  p.parts[size_t(by) * p.blocksWide + bx] = 1;
  *pitch = p.pitch;
  return p.values + size_t(8 * by) * p.pitch + 8 * bx;
}

void KeepOverlapBlock(WMVDecContext* ctx, int k, const int16_t* residual, int residualPitch) {
  int pitch;
  int16_t* at = OverlapBlock(ctx, k, &pitch);
  for (int r = 0; r < 8; ++r)
    std::memcpy(at + r * pitch, residual + r * residualPitch, 8 * sizeof(int16_t));
}

namespace {

// Smooths the block rows of macroblock row mby in every plane and puts the rows that became
// final: all but the last luma block row and the chroma row.
void SmoothMacroblockRow(WMVDecContext* ctx, int mby) {
  WMVFrame* f = ctx->current;
  const int framePitch = ctx->codedWidth + 2 * kLumaBorder;
  uint8_t* frames[3] = {f->y, f->cb, f->cr};
  for (int plane = 0; plane < 3; ++plane) {
    const OverlapPlaneRef p = PlaneOf(ctx, plane);
    const int dstPitch = plane ? framePitch / 2 : framePitch;
    const int rows = plane ? 1 : 2;  // block rows of the macroblock row
    for (int by = rows * mby; by < rows * (mby + 1); ++by) {
      wmv::OverlapSmoothBlockRow(p.values, p.pitch, p.blocksWide, p.parts, by);
      if (by) wmv::OverlapPutBlockRow(p.values, p.pitch, p.blocksWide, p.parts, by - 1, frames[plane], dstPitch);
    }
  }
}

}  // namespace

void OverlapRowDecoded(WMVDecContext* ctx, int mby) {
  SmoothMacroblockRow(ctx, mby);
  ctx->overlapRowsDone = int16_t(mby + 1);
}

void OverlapFinish(WMVDecContext* ctx) {
  for (int mby = ctx->overlapRowsDone; mby < ctx->mbHigh; ++mby) SmoothMacroblockRow(ctx, mby);
  WMVFrame* f = ctx->current;
  const int framePitch = ctx->codedWidth + 2 * kLumaBorder;
  uint8_t* frames[3] = {f->y, f->cb, f->cr};
  for (int plane = 0; plane < 3; ++plane) {
    const OverlapPlaneRef p = PlaneOf(ctx, plane);
    wmv::OverlapPutBlockRow(p.values, p.pitch, p.blocksWide, p.parts, p.blocksHigh - 1, frames[plane],
                            plane ? framePitch / 2 : framePitch);
  }
  ResetOverlap(ctx);
}

}  // namespace wmvdec
