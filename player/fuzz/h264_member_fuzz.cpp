// Fuzzes the "264 " decoder member's Process as the media source drives it: the first bytes
// choose the block size, the output (the caller's buffer of some size, or none: the
// decoder's picture, described where it keeps it, no larger than the track's claimed picture
// size); the rest is an Annex B stream fed block after block, with a reset part way. Every
// picture handed out is read through its description, as a caller copies it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/codec_component.h"
#include "player/splitter.h"
#include "tools/testsupport/testsupport.h"

extern "C" void* NewH264DecoderComponent(uint32_t);

namespace {

void CopyPicturePlanes(const CodecPicture& p, uint8_t* to) {
  const uint8_t* planes[3] = {p.y, p.u, p.v};
  for (int k = 0; k < 3; ++k) {
    const size_t w = k ? p.width / 2 : p.width, h = k ? p.height / 2 : p.height;
    const size_t pitch = k ? p.chromaStride : p.lumaStride;
    for (size_t y = 0; y < h; ++y, to += w) std::memcpy(to, planes[k] + y * pitch, w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  testsupport::FuzzInput choices(data, 4);
  const size_t block = 1 + static_cast<size_t>(choices.Next(256)) * 64;
  const int output = choices.Next(4);  // 0 none, 1 small, 2 exact for the claimed size, 3 large
  const uint32_t width = 16 * (1 + choices.Next(16)), height = 16 * (1 + choices.Next(16));
  data += 4;
  size -= 4;
  auto* c = static_cast<CodecComponent*>(NewH264DecoderComponent(0));
  if (!c) return 0;
  VideoInfo info{MakeTypeCode("264 "), 0, width, height, 0, 0, 0};
  c->ops->SetParam(c, CODEC_PARAM_VIDEO_INFO, &info);
  const CodecPicture* picture = nullptr;
  if (c->ops->GetParam(c, CODEC_PARAM_PICTURE, &picture) != CODEC_OK || !picture) __builtin_trap();
  std::vector<uint8_t> copy;
  const size_t rooms[4] = {0, 1000, size_t{width} * height * 3 / 2, 1920 * 1088 * 3 / 2};
  std::vector<uint8_t> out(rooms[output]);
  const int32_t room = int32_t(out.size());
  size_t at = 0;
  for (int calls = 0; calls < 2000 && at < size; ++calls) {
    const size_t n = size - at < block ? size - at : block;
    int32_t consumed = -1, written = -1;
    const uint32_t rc = c->ops->Process(c, data + at, int32_t(n), &consumed, out.empty() ? nullptr : out.data(), room,
                                        &written);
    if (rc == CODEC_OK && (consumed != int32_t(n) || written < 0 || (!out.empty() && written > room))) __builtin_trap();
    if (rc != CODEC_OK && rc != CODEC_DECODE_FAILED && rc != CODEC_NOT_BASELINE && rc != CODEC_BAD_ARG &&
        rc != CODEC_NO_MEMORY)
      __builtin_trap();
    if (rc == CODEC_OK && written > 0) {
      if (out.empty() && uint64_t{picture->width} * picture->height * 3 / 2 > rooms[2]) __builtin_trap();
      copy.resize(size_t{picture->width} * picture->height * 3 / 2);
      CopyPicturePlanes(*picture, copy.data());
    }
    if (rc == CODEC_BAD_ARG || rc == CODEC_NOT_BASELINE) break;  // refused for good
    at += n;
    if (calls == 5) c->ops->Reset(c);
  }
  VideoInfo got{};
  c->ops->GetParam(c, CODEC_PARAM_VIDEO_INFO, &got);
  c->ops->destroy(c, 1);
  return 0;
}
