// Range-reduced pictures: the forward reference brought into the range of the P picture that
// predicts from it, and reduced pictures expanded to the full range for output.
#include "codecs/wmvcommon/conditioning.h"
#include "codecs/wmvdec/internal/stages.h"

namespace wmvdec {
namespace {

// Maps `rows` rows of each plane, from `firstRow` rows above the first visible one (borders
// included when that is the border's depth), a whole pitch wide.
template <class Map>
void MapPlanes(const WMVDecContext* ctx, const WMVFrame* src, WMVFrame* dst, bool borders,
               Map map) {
  const size_t pitch = size_t(ctx->codedWidth) + 2 * kLumaBorder, chromaPitch = pitch / 2;
  const size_t lumaRows = size_t(ctx->codedHeight) + (borders ? 2 * kLumaBorder : 0);
  const size_t chromaRows = size_t(ctx->codedHeight) / 2 + (borders ? 2 * kChromaBorder : 0);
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
  if (reduced)
    MapPlanes(ctx, ref, spare, true, wmv::RangeReduce);
  else
    MapPlanes(ctx, ref, spare, true, wmv::RangeExpand);
  ref->reference = 0;
  spare->reference = 1;
  spare->hold = -1;
  spare->rangeFlag = reduced;
  spare->resolution = ref->resolution;
  ctx->forward = spare;
  return kWMVDecOk;
}

void ExpandOutputRange(WMVDecContext* ctx) {
  WMVFrame* out = ctx->output;
  if (!out || !out->rangeFlag) return;
  // A reference keeps its reduced samples for prediction; the post-processing frame shows it.
  WMVFrame* dst = out->reference && ctx->postFrame ? ctx->postFrame : out;
  MapPlanes(ctx, out, dst, false, wmv::RangeExpand);
  dst->rangeFlag = 0;
  dst->resolution = out->resolution;
  ctx->output = dst;
}

}  // namespace wmvdec
