// Range-reduced and reduced-resolution pictures: the forward reference brought into the range
// of the P picture that predicts from it; pictures expanded to the full range and upsampled to
// the full size for output.
#include "codecs/wmvcommon/conditioning.h"
#include "codecs/wmvdec/internal/stages.h"

namespace wmvdec {
namespace {

// Maps every plane of `src` into `dst` (laid out alike), a whole pitch wide: the coded rows,
// with the borders when asked.
template <class Map>
void MapPlanes(WMVDecContext* ctx, const WMVFrame* src, WMVFrame* dst, bool borders, Map map) {
  RelayoutFrame(ctx, dst, src->resolution);
  const size_t pitch = size_t(src->width) + 2 * kLumaBorder, chromaPitch = pitch / 2;
  const size_t lumaRows = size_t(src->height) + (borders ? 2 * kLumaBorder : 0);
  const size_t chromaRows = size_t(src->height) / 2 + (borders ? 2 * kChromaBorder : 0);
  const size_t lumaStart = kLumaBorder * (borders ? pitch + 1 : 1);
  const size_t chromaStart = kChromaBorder * (borders ? chromaPitch + 1 : 1);
  auto run = [&](const uint8_t* from, uint8_t* to, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = map(from[i]);
  };
  run(src->y - lumaStart, dst->y - lumaStart, pitch * lumaRows);
  run(src->cb - chromaStart, dst->cb - chromaStart, chromaPitch * chromaRows);
  run(src->cr - chromaStart, dst->cr - chromaStart, chromaPitch * chromaRows);
}

}  // namespace

int32_t AdjustReferenceRange(WMVDecContext* ctx) {
  WMVFrame* ref = ctx->forward;
  const int reduced = ctx->pic.rangeredfrm;
  if (!ref || ref->rangeFlag == reduced) return kWMVDecOk;
  WMVFrame* spare = FirstFreeFrame(ctx);
  if (!spare) return kWMVDecBitstream;
  RelayoutFrame(ctx, spare, ref->resolution);
  if (reduced)
    MapPlanes(ctx, ref, spare, true, wmv::RangeReduce);
  else
    MapPlanes(ctx, ref, spare, true, wmv::RangeExpand);
  ref->reference = 0;
  spare->reference = 1;
  spare->hold = -1;
  spare->rangeFlag = reduced;
  ctx->forward = spare;
  return kWMVDecOk;
}

void ExpandOutputRange(WMVDecContext* ctx) {
  WMVFrame* out = ctx->output;
  // Reduced resolutions are expanded as they are upsampled.
  if (!out || !out->rangeFlag || out->resolution) return;
  // A reference keeps its reduced samples for prediction; the post-processing frame shows it.
  WMVFrame* dst = out->reference && ctx->postFrame ? ctx->postFrame : out;
  MapPlanes(ctx, out, dst, false, wmv::RangeExpand);
  dst->rangeFlag = 0;
  ctx->output = dst;
}

void RelayoutFrame(WMVDecContext* ctx, WMVFrame* f, int respic) {
  if (!ctx->seq.multires || f->resolution == respic) return;
  const int width = ctx->resolutionSize[respic][0], height = ctx->resolutionSize[respic][1];
  // The first visible sample stays 32 (chroma 16) rows and columns into a plane whose pitch
  // follows the width; the area, sized for the full picture, holds every layout.
  f->y += (width - f->width) * kLumaBorder;
  f->cb += (width / 2 - f->width / 2) * kChromaBorder;
  f->cr += (width / 2 - f->width / 2) * kChromaBorder;
  f->width = int16_t(width);
  f->height = int16_t(height);
  f->resolution = respic;
}

void UpsampleOutput(WMVDecContext* ctx) {
  const WMVFrame* out = ctx->output;
  WMVFrame* dst = ctx->postFrame;
  if (!out || !out->resolution || !dst || out == dst) return;
  RelayoutFrame(ctx, dst, 0);
  uint8_t expand[256];
  for (int v = 0; v < 256; ++v) expand[v] = wmv::RangeExpand(uint8_t(v));
  const uint8_t* map = out->rangeFlag ? expand : nullptr;
  const int pitch = out->width + 2 * kLumaBorder, fullPitch = dst->width + 2 * kLumaBorder;
  wmv::UpsamplePlane(out->y, pitch, out->width, out->height, out->resolution, map, dst->y,
                     fullPitch, ctx->upsampleScratch);
  wmv::UpsamplePlane(out->cb, pitch / 2, out->width / 2, out->height / 2, out->resolution, map,
                     dst->cb, fullPitch / 2, ctx->upsampleScratch);
  wmv::UpsamplePlane(out->cr, pitch / 2, out->width / 2, out->height / 2, out->resolution, map,
                     dst->cr, fullPitch / 2, ctx->upsampleScratch);
  dst->rangeFlag = 0;
  ctx->output = dst;
}

}  // namespace wmvdec
