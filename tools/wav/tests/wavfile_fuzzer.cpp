// The chunk walk never reads outside the image, what it reports lies inside it, and the
// header the writer makes from what it found walks to the same format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/wav/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wavfile::Layout l;
  if (wavfile::Parse(data, size, &l) != wavfile::Status::kOk) return 0;
  if (l.dataOffset > size || l.dataPresent > size - l.dataOffset || l.dataPresent > l.dataDeclared) std::abort();
  // Touch every sample byte the walk claims is there.
  volatile uint8_t sum = 0;
  for (uint64_t i = 0; i < l.dataPresent; ++i) sum = static_cast<uint8_t>(sum + data[l.dataOffset + i]);

  uint8_t header[wavfile::kHeaderSize];
  wavfile::WriteHeader(header, l.channels, l.sampleRate, l.bitsPerSample, l.dataPresent);
  wavfile::Layout again;
  if (wavfile::Parse(header, sizeof header, &again) != wavfile::Status::kOk || again.channels != l.channels ||
      again.sampleRate != l.sampleRate || again.bitsPerSample != l.bitsPerSample ||
      again.dataDeclared != l.dataPresent) {
    std::abort();
  }
  return 0;
}
