// Fuzzes the decode entry: the first byte picks the stream form and the channel request, the
// rest is the stream (ADTS, raw access units behind a fixed configuration, or ADIF).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/aacdec/aacdec.h"

namespace {

void DecodeAll(aac::AacDecoderHandle* h, const uint8_t* data, size_t size, size_t out_capacity) {
  std::vector<uint8_t> out(out_capacity);
  size_t pos = 0;
  for (int calls = 0; calls < 4096 && pos < size; ++calls) {
    aac::AacInputRecord in{data + pos, size - pos, 0};
    aac::AacOutputRecord o{out.data(), out.size(), 0};
    uint32_t frames = 0;
    int result = aac::AacDecDecode(h, &in, &o, &frames);
    if (in.consumed > size - pos) __builtin_trap();
    if (o.written > out.size()) __builtin_trap();
    pos += in.consumed;
    if (result != 1 && in.consumed == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  data += 1;
  size -= 1;
  aac::AacStreamInfo info{};
  info.object_type = 2;
  const uint32_t rates[4] = {44100, 8000, 7350, 96000};
  info.sample_rate = rates[(mode >> 2) & 3];
  // Low rates run SBR at twice the rate, the others at the core rate, as for a probed stream.
  info.sbr_mode = info.sample_rate <= 24000 ? aac::kSbrImplicitDouble : aac::kSbrCoreRate;
  if (info.sbr_mode == aac::kSbrImplicitDouble) info.sample_rate *= 2;
  info.channels = (mode & 16) ? 1 : 2;
  aac::AacOutputRequest request{static_cast<uint32_t>((mode >> 5) & 3) % 3,
                                (mode & 128) ? info.sample_rate / 3 : 0};
  switch (mode & 3) {
    case 0:
      info.container = aac::kAacAdts;
      break;
    case 1:
      info.container = aac::kAacRaw;
      break;
    default: {
      // Configuration then access units: the configuration's length is the next byte.
      size_t len = data[0] % 16;
      if (size < 1 + len || len == 0) return 0;
      aac::AacConfigParams params{data + 1, static_cast<long>(len), 10, data + 1 + len, size - 1 - len};
      if (aac::AacDecInit(0, &params, &info, 0, 1) != 0) return 0;
      data += 1 + len;
      size -= 1 + len;
      break;
    }
  }
  aac::AacDecoderHandle* h = aac::AacDecOpen(&info, &request);
  if (h) {
    DecodeAll(h, data, size, (mode & 64) ? 4097 : 65536);
    aac::AacDecClose(h);
  }
  aac::AacStreamInfoFree(&info);
  return 0;
}
