// The tool's WAV header reader on arbitrary bytes: whatever it accepts lies inside the input.
#include <cstdint>
#include <cstdlib>

#include "codecs/aacenc/tool/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  aacenc::WavInfo info;
  if (!aacenc::ParseWav(data, size, &info).empty()) return 0;
  if (info.dataOffset > size || info.dataBytes > size - info.dataOffset) std::abort();
  if (info.channels == 0 || info.dataBytes % (2 * info.channels) != 0) std::abort();
  uint32_t sum = 0;
  for (size_t i = 0; i < info.dataBytes; ++i) sum += data[info.dataOffset + i];
  return static_cast<int>(sum & 0);
}
