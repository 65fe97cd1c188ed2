// Fuzzes the "wmv " decoder member as the media source drives it: the first bytes choose the
// track's picture size and the output room; then 4 sequence header bytes; the rest is pictures,
// each a 2-byte big-endian length and its bytes, with a reset part way.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/codec_component.h"
#include "player/splitter.h"
#include "tools/testsupport/testsupport.h"

extern "C" void* NewWmvDecoderComponent(uint32_t);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  testsupport::FuzzInput choices(data, 4);
  const uint32_t width = 1 + uint32_t(choices.Next(256)), height = 1 + uint32_t(choices.Next(256));
  const int output = choices.Next(3);  // 0 none, 1 small, 2 exact
  data += 4;
  size -= 4;
  auto* c = static_cast<CodecComponent*>(NewWmvDecoderComponent(0));
  if (!c) return 0;
  VideoInfo info{MakeTypeCode("wmv "), 0, width, height, 0, 0, 0};
  c->ops->SetParam(c, CODEC_PARAM_VIDEO_INFO, &info);
  ConfigData header{};
  header.config = data;
  header.configLength = 4;
  c->ops->SetParam(c, CODEC_PARAM_STREAM_HEADER, &header);
  const size_t rooms[3] = {0, 100, size_t{width} * height * 3 / 2};
  std::vector<uint8_t> out(rooms[output]);
  size_t at = 4;
  for (int calls = 0; at + 2 <= size; ++calls) {
    size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    const std::vector<uint8_t> picture(data + at, data + at + n);
    at += n;
    int32_t consumed = -1, written = -1;
    const uint32_t rc = c->ops->Process(c, picture.data(), int32_t(picture.size()), &consumed,
                                        out.empty() ? nullptr : out.data(), int32_t(out.size()), &written);
    if (rc == CODEC_OK && (consumed < 0 || consumed > int32_t(n) || written < 0 ||
                           (!out.empty() && written > int32_t(out.size()))))
      __builtin_trap();
    if (rc != CODEC_OK && rc != CODEC_DECODE_FAILED && rc != CODEC_BAD_ARG && rc != CODEC_NO_MEMORY)
      __builtin_trap();
    if (calls == 3) c->ops->Reset(c);
  }
  const CodecPicture* picture = nullptr;
  c->ops->GetParam(c, CODEC_PARAM_PICTURE, &picture);
  if (picture && picture->y && picture->width && picture->height) {
    volatile uint8_t last = picture->y[(picture->height - 1) * picture->lumaStride + picture->width - 1];
    (void)last;
  }
  c->ops->destroy(c, 1);
  return 0;
}
