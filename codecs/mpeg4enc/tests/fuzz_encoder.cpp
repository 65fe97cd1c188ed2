// Fuzz target: any size, syntax, parameters, capacity and picture content must encode or fail
// with a result code, never write past the output's capacity, and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/mpeg4enc/mpeg4enc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  VideoEncoderParams p{};
  p.width = 4u + (data[0] % 48u) * 4u;  // up to 192: small pictures keep runs fast
  p.height = 4u + (data[1] % 40u) * 4u;
  p.syntax = data[2] & 1u;
  p.intraPeriod = data[3] % 8u;
  p.frameRate = data[4];
  p.bitRate = static_cast<uint32_t>(data[5]) * 4000u;
  VideoEncoder* e = VideoEncoderCreate(&p);
  if (!e) return 0;
  int32_t packet = (data[6] & 0x80) ? (data[6] & 0x7F) * 8 : 0;
  VideoEncoderSetParam(e, VENC_PARAM_PACKET_SIZE, &packet);
  const size_t pictureBytes = static_cast<size_t>(p.width) * p.height +
                              2 * static_cast<size_t>((p.width + 1) / 2) * ((p.height + 1) / 2);
  const size_t maxBytes = VideoEncoderMaxFrameBytes(p.width, p.height);
  const uint8_t* body = data + 8;
  const size_t bodySize = size - 8;
  std::vector<uint8_t> picture(pictureBytes);
  for (int n = 0; n < 3; ++n) {
    for (size_t i = 0; i < pictureBytes; ++i)
      picture[i] = bodySize ? static_cast<uint8_t>(body[(i + n * 7) % bodySize] + n * 3 * (i & 1)) : 0;
    // Capacity from the input: sometimes far too small, sometimes exactly the largest need.
    const size_t capacity = (data[7] & 1) ? maxBytes : static_cast<size_t>(data[7]) * 16;
    std::vector<uint8_t> out(capacity + 64, 0xA5);
    VideoEncoderFrame f{};
    f.input = picture.data();
    f.output = out.data();
    f.outputBytes = capacity;
    const int rc = VideoEncoderEncodeFrame(e, &f);
    if (rc != kVencOk && rc != kVencErrNoSpace) std::abort();
    if (f.outputBytes > capacity) std::abort();
    for (size_t i = capacity; i < out.size(); ++i)
      if (out[i] != 0xA5) std::abort();
    if (n == 1) {
      int32_t one = 1;
      VideoEncoderSetParam(e, VENC_PARAM_FORCE_KEY_FRAME, &one);
    }
  }
  VideoEncoderDestroy(e);
  return 0;
}
