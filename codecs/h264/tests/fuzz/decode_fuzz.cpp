// Feeds arbitrary bytes to the decoder as a sequence of calls: the first byte picks immediate
// output, description mode and the output buffer, then each call is a 16-bit length and its
// bytes, copied into a block of exactly that size (the decoder rewrites its input), and the
// stream ends with calls on empty input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/h264/h264dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  H264Decoder* decoder = H264Decoder::Create();
  if (!decoder) return 0;
  const uint32_t immediate = flags & 1;
  H264Decoder::SetParam(decoder, kH264DecParamImmediateOutput, &immediate);
  if (flags & 2) {
    H264PictureDescription* d;
    H264Decoder::GetParam(decoder, kH264DecParamDescribe, &d);
  }
  // A buffer for the largest picture, a small one, or none: a block of exactly that size, left
  // as allocated (the decoder only writes it; clearing 3 MB took a quarter of each run).
  const size_t outSize = (flags & 12) == 0 ? 0 : (flags & 12) == 4 ? 4096 : 1920 * 1088 * 3 / 2;
  const std::unique_ptr<uint8_t[]> out(outSize ? new uint8_t[outSize] : nullptr);
  auto call = [&](uint8_t* input, uint32_t length, uint32_t* consumed) {
    H264DecFrame frame{};
    frame.output = out.get();
    frame.outputSize = static_cast<uint32_t>(outSize);
    frame.input = input;
    frame.inputLength = length;
    const int32_t rc = H264Decoder::DecodeFrame(decoder, &frame);
    if (flags & 16) {
      uint32_t wh[2];
      H264Decoder::GetParam(decoder, kH264DecParamSize, wh);
    }
    *consumed = frame.inputLength;
    return rc;
  };
  size_t pos = 1;
  for (int calls = 0; pos + 2 <= size && calls < 64; ++calls) {
    size_t length = (size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (length > size - pos) length = size - pos;
    std::vector<uint8_t> unit(data + pos, data + pos + length);
    pos += length;
    // The rest of a unit the decoder did not take comes in the next calls, as a caller does.
    size_t at = 0;
    for (int rounds = 0; at < unit.size() && rounds < 16; ++rounds) {
      std::vector<uint8_t> rest(unit.begin() + static_cast<std::ptrdiff_t>(at), unit.end());
      uint32_t consumed = 0;
      call(rest.data(), static_cast<uint32_t>(rest.size()), &consumed);
      if (consumed == 0 || consumed > rest.size()) break;
      at += consumed;
    }
    if (flags & 32) H264Decoder::SetParam(decoder, kH264DecParamFlush, nullptr);
  }
  uint32_t none;
  for (int i = 0; i < 40; ++i)
    if (call(nullptr, 0, &none) != kH264DecPictureOut) break;
  H264Decoder::Destroy(decoder);
  return 0;
}
