// Creates a decoder from a format picked by the input and feeds it the rest as packets. Inputs
// that start with 'W' carry a stream format of their own (the written seeds) and are decoded
// with the built-in tables, some packets left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/wma/internal/entries.h"
#include "codecs/wma/tests/stream_writer.h"
#include "tools/testsupport/testsupport.h"

namespace {

// 'W', version, channels, rate (2 bytes), bit rate (3 bytes), block align (2), encode options
// (2), drop step, output size step, two spare bytes; then the packets.
constexpr size_t kWrittenHeader = 16;

int DecodeWritten(const uint8_t* data, size_t size) {
  if (size < kWrittenHeader) return 0;
  auto le = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data[at + i];
    return v;
  };
  const uint32_t codec = data[1] == 1 ? kWmaCodeV1 : kWmaCodeV2;
  const uint32_t blockAlign = std::max<uint32_t>(1, le(8, 2));
  uint8_t config[10] = {};
  config[codec == kWmaCodeV1 ? 2 : 4] = data[10];
  config[codec == kWmaCodeV1 ? 3 : 5] = data[11];
  const WmaStreamFormat format{codec, 0, data[2], 16, blockAlign, le(3, 2), le(5, 3)};
  const WmaCodecData codecData{config, codec == kWmaCodeV1 ? 4u : 10u};
  WmaDecoder* d = WMADecCreate(&format, &codecData, nullptr);
  if (!d) return 0;
  const uint32_t drop = data[12];
  const uint32_t outSize = 1 + 97u * data[13];
  std::vector<uint8_t> out(outSize);
  size_t pos = kWrittenHeader;
  for (uint32_t packet = 0, calls = 0; calls < 4000; ++calls) {
    const size_t len = pos < size ? std::min<size_t>(size - pos, blockAlign) : 0;
    if (len > 0 && drop > 1 && ++packet % drop == 0) {
      pos += len;  // a lost packet
      continue;
    }
    WmaInputBuffer input{len ? data + pos : nullptr, static_cast<uint32_t>(len), 0};
    for (int more = 0; more < 64; ++more) {
      WmaOutputBuffer output{out.data(), outSize, 0};
      const int32_t r = WMADecDecode(d, &input, &output);
      if (output.filled > outSize || input.consumed > len) __builtin_trap();
      if (r != WMA_OUTPUT_FULL && !(r == WMA_HALTED && input.consumed < len)) break;
    }
    if (len == 0) break;
    pos += len;
  }
  WMADecDestroy(d);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 'W') return DecodeWritten(data, size);
  testsupport::FuzzInput in(data, size);
  static const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 0};
  static const uint32_t rateCount = sizeof rates / sizeof rates[0];
  const uint32_t codec = in.Next(3) == 0 ? kWmaCodeV1 : (in.Next(8) == 0 ? 0x162 : kWmaCodeV2);
  const uint32_t channels = 1 + in.Next(3);
  const uint32_t rate = rates[in.Next(rateCount)];
  const uint32_t bitRate = 1000u * in.Next(200);
  const uint32_t blockAlign = 1 + in.Next(64) * 8;
  uint8_t config[10] = {};
  config[codec == kWmaCodeV1 ? 2 : 4] = in.Next(2) ? 1 : static_cast<uint8_t>(in.Next(64));
  const WmaStreamFormat format{codec, 0, channels, 16, blockAlign, rate, bitRate};
  const WmaCodecData codecData{config, codec == kWmaCodeV1 ? 4u : 10u};
  WmaDecoder* d = wma::CreateWithTables(&format, &codecData, nullptr, &wmatest::SyntheticTables());
  if (!d) return 0;
  const uint32_t outSize = 1 + in.Next(5000);
  std::vector<uint8_t> out(outSize);
  size_t pos = 16 < size ? 16 : size;
  for (int calls = 0; calls < 200; ++calls) {
    const size_t len = pos < size ? std::min<size_t>(size - pos, blockAlign * (1 + in.Next(3))) : 0;
    WmaInputBuffer input{data + pos, static_cast<uint32_t>(len), 0};
    WmaOutputBuffer output{out.data(), outSize, 0};
    const int32_t r = WMADecDecode(d, &input, &output);
    if (output.filled > outSize || input.consumed > len) __builtin_trap();
    pos += input.consumed;
    if (len == 0 && r != WMA_OUTPUT_FULL && r != 0) break;
    if (r < 0 && input.consumed == 0 && len > 0) pos += len;  // skip a piece that is refused
  }
  WMADecDestroy(d);
  return 0;
}
