// Intensity compensation: the forward reference, borders included, through the luma and
// chroma maps of LUMSCALE and LUMSHIFT.
#include "codecs/wmvcommon/conditioning.h"
#include "codecs/wmvdec/internal/stages.h"

namespace wmvdec {

void IntensityCompensate(WMVDecContext* ctx, WMVFrame* dst) {
  const wmv::IntensityTables t = wmv::MakeIntensityTables(ctx->pic.lumscale, ctx->pic.lumshift);
  const WMVFrame* src = ctx->forward;
  const size_t pitch = size_t(ctx->codedWidth) + 2 * kLumaBorder, chromaPitch = pitch / 2;
  auto map = [](const uint8_t* from, uint8_t* to, size_t count, const uint8_t* table) {
    for (size_t i = 0; i < count; ++i) to[i] = table[from[i]];
  };
  const size_t lumaStart = kLumaBorder * pitch + kLumaBorder;
  const size_t chromaStart = kChromaBorder * chromaPitch + kChromaBorder;
  map(src->y - lumaStart, dst->y - lumaStart, pitch * (size_t(ctx->codedHeight) + 2 * kLumaBorder),
      t.luma);
  const size_t chromaCount = chromaPitch * (size_t(ctx->codedHeight) / 2 + 2 * kChromaBorder);
  map(src->cb - chromaStart, dst->cb - chromaStart, chromaCount, t.chroma);
  map(src->cr - chromaStart, dst->cr - chromaStart, chromaCount, t.chroma);
}

}  // namespace wmvdec
