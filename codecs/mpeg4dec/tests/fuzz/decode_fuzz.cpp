// Feeds arbitrary bytes to the decoder as a sequence of frames: the first byte picks the
// syntax, then each frame is a 16-bit length followed by its data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/mpeg4dec/m4vdec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t mode = data[0] & 1;
  M4VDecContext* ctx = M4VDecCreate();
  if (!ctx) return 0;
  if (data[0] & 2) {
    uint32_t on = 1;
    M4VDecSetParam(ctx, 8193, &on);
  }
  std::vector<uint8_t> out(1 << 20);
  size_t pos = 1;
  for (int frames = 0; pos + 2 <= size && frames < 16; ++frames) {
    size_t length = (size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    if (length > size - pos) length = size - pos;
    // A copy of exactly `length` bytes, so reads past the frame are caught.
    std::vector<uint8_t> frame(data + pos, data + pos + length);
    pos += length;
    M4VDecFrameIO io{};
    io.data = frame.data();
    io.length = static_cast<uint32_t>(frame.size());
    io.mode = mode;
    io.output = out.data();
    io.outputSize = static_cast<uint32_t>(out.size());
    if (frame.empty()) io.data = reinterpret_cast<const uint8_t*>("");
    M4VDecDecodeFrame(ctx, &io);
  }
  M4VDecFrameIO flush{};
  flush.output = out.data();
  flush.outputSize = static_cast<uint32_t>(out.size());
  M4VDecDecodeFrame(ctx, &flush);
  M4VDecDestroy(ctx);
  return 0;
}
