// Fuzz target: the WAV reader must refuse or describe any input without reading outside it.
#include <cstddef>
#include <cstdint>

#include "codecs/audioproc/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audioproc::WavLayout layout{};
  if (audioproc::ParseWav(data, size, &layout) != 0) return 0;
  if (layout.dataOffset + layout.dataBytes > size || layout.dataBytes % (2 * layout.channels) != 0) {
    __builtin_trap();
  }
  volatile uint32_t sum = 0;
  for (size_t i = 0; i < layout.dataBytes; ++i) sum = sum + data[layout.dataOffset + i];
  return 0;
}
