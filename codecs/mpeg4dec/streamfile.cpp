/*
 * Cuts a whole stream held in memory into frames at its picture start codes and runs them in order
 * through one decoder context. Pictures leave through a single descriptor fetched before the loop,
 * so each is copied out, cropped and packed as planar 4:2:0, before the next decode call. Picture
 * types and errors are gathered beside them, and one call with empty input after the last frame
 * collects a picture still held back.
 */
#include "codecs/mpeg4dec/internal/streamfile.h"

#include <cstring>

#include "codecs/mpeg4dec/internal/context.h"
#include "codecs/mpeg4dec/m4vdec.h"

namespace m4vdec {

std::vector<std::pair<size_t, size_t>> splitFrames(const uint8_t* d, size_t size, bool h263) {
  std::vector<size_t> starts;
  // Four bytes must remain, so a start code cut off by the end of the buffer opens no frame.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (d[i] || d[i + 1]) continue;
    // The H.263 start code is 22 bits long, so the low two bits of its third byte already belong
    // to the next field.
    if (h263 ? (d[i + 2] & 0xFC) == 0x80 : (d[i + 2] == 1 && d[i + 3] == 0xB6)) starts.push_back(i);
  }
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t k = 0; k < starts.size(); ++k) {
    // Headers ahead of the first picture travel with it: starts at 20 and 500 in 900 bytes give
    // {0, 500} and {500, 400}.
    size_t begin = k == 0 ? 0 : starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] : size;
    frames.push_back({begin, end - begin});
  }
  if (frames.empty() && size) frames.push_back({0, size});
  return frames;
}

DecodedStream decodeStream(const uint8_t* data, size_t size, bool h263, bool postFilter) {
  DecodedStream out;
  M4VDecContext* ctx = M4VDecCreate();
  if (!ctx) {
    out.errors = 1;
    return out;
  }
  if (postFilter) {
    uint32_t on = 1;
    M4VDecSetParam(ctx, kM4VDecParamQpMap, &on);
  }
  M4VDecPicture* pic = nullptr;
  M4VDecGetParam(ctx, kM4VDecParamDirectOutput, &pic);
  static const char kTypes[] = "IPBSN";
  auto collect = [&] {
    // The type letter is added before this test, so `types` can grow longer than `pictures`.
    if (ctx->outputRepeated) return;
    // Rounding down to even keeps the halved chroma planes exact: 175x143 becomes 174x142.
    const uint32_t w = pic->width & ~1u, h = pic->height & ~1u;
    out.width = w;
    out.height = h;
    std::vector<uint8_t> frame(size_t{w} * h * 3 / 2);
    uint8_t* dst = frame.data();
    for (uint32_t y = 0; y < h; ++y, dst += w) std::memcpy(dst, pic->y + size_t{y} * pic->lumaStride, w);
    for (uint32_t y = 0; y < h / 2; ++y, dst += w / 2) std::memcpy(dst, pic->u + size_t{y} * pic->chromaStride, w / 2);
    for (uint32_t y = 0; y < h / 2; ++y, dst += w / 2) std::memcpy(dst, pic->v + size_t{y} * pic->chromaStride, w / 2);
    out.pictures.push_back(std::move(frame));
  };
  bool any = false;
  for (auto [offset, length] : splitFrames(data, size, h263)) {
    M4VDecFrameIO io{};
    io.data = data + offset;
    io.length = static_cast<uint32_t>(length);
    io.mode = h263 ? 0 : 1;
    int r = M4VDecDecodeFrame(ctx, &io);
    if (r == 0 || r == kM4VDecNoIntraYet) {
      any = true;
      out.types += ctx->state.codingType < 5 ? kTypes[ctx->state.codingType] : '?';
      collect();
    } else if (r != kM4VDecNoVop) {
      ++out.errors;
      out.lastError = r;
      if (r == kM4VDecBroken || r == kM4VDecAllocFailed) break;
    }
  }
  if (any) {
    M4VDecFrameIO flush{};
    if (M4VDecDecodeFrame(ctx, &flush) == 0) collect();
  }
  M4VDecDestroy(ctx);
  return out;
}

}  // namespace m4vdec
