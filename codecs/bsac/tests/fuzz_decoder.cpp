// Fuzzes the decoder's entries: byte 0 picks the channel count and sampling rate of writer-made
// configurations, byte 1 the number of layer streams and the output room; the rest is one
// access unit, cut among the streams. Held output is drained as a caller would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/bsac/bsac_decoder.h"
#include "codecs/bsacwrite/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  int channels = 1 + (data[0] & 1);
  int sampling_index = 3 + (data[0] >> 1) % 9;
  int streams = 1 + data[1] % 3;
  static const uint32_t kRooms[] = {8192, 4096, 4097, 6, 2, 1, 3000};
  uint32_t room = kRooms[(data[1] / 3) % 7];
  std::vector<uint8_t> config = bsacwrite::BsacAudioSpecificConfig(sampling_index, channels);
  std::vector<bsac::BsacConfigEntry> entries(streams, {config.data(), static_cast<uint32_t>(config.size()), 0});
  bsac::BsacDecoder* decoder = nullptr;
  if (bsac::AudioDec2Open(&decoder, entries.data(), streams) != 0) __builtin_trap();
  const uint8_t* unit = data + 2;
  size_t length = size - 2;
  std::vector<bsac::BsacStreamRecord> records(streams);
  for (int k = 0; k < streams; ++k) {
    size_t from = length * k / streams, to = length * (k + 1) / streams;
    records[k] = {static_cast<uint32_t>(k + 1), unit + from, static_cast<uint32_t>(to - from), 0};
  }
  // Twice, the second time after a reset, so that state carried between calls is exercised.
  std::vector<uint8_t> out(room);
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& r : records) r.consumed = 0;
    int result, calls = 0;
    do {
      bsac::BsacOutputRecord output{out.data(), room, 0};
      result = bsac::AudioDec2Decode(decoder, records.data(), &output);
      if (output.written > room || output.written % (2 * channels)) __builtin_trap();
    } while ((result == bsac::kBsacOutputFull || result == bsac::kBsacNoRoom) && ++calls < 5000);
    bsac::AudioDec2Reset(decoder);
  }
  bsac::AudioDec2Close(decoder);
  return 0;
}
