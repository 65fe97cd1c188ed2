// Fuzzes the buffer loop: arbitrary octets as a stream of storage frames,
// decoded in pieces whose sizes and output room come from the input itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/amrnb/amrdec.h"

// A few hundred frames reach every decoder state (DTX mute needs 50); longer
// inputs only make each run slower.
constexpr size_t kMaxInput = 4096;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (size > kMaxInput) size = kMaxInput;
  const int32_t room = (data[0] | (data[1] << 8)) % 4000;
  data += 2;
  size -= 2;
  AMRDecoder* dec = AMRDecCreate();
  if (!dec) return 0;
  // Exact-size buffers so that any read or write past them is caught.
  std::vector<uint8_t> in(data, data + size);
  std::vector<int16_t> out(room / 2 + 1);
  size_t pos = 0;
  while (pos < in.size()) {
    int32_t len = static_cast<int32_t>(in.size() - pos);
    int32_t produced = room;
    AMRDecDecode(dec, in.data() + pos, &len, out.data(), &produced);
    if (len < 0 || len > static_cast<int32_t>(in.size() - pos) || produced < 0 ||
        produced > room || produced % 320 != 0)
      __builtin_trap();
    if (len == 0) break;
    pos += static_cast<size_t>(len);
  }
  AMRDecDestroy(dec);
  return 0;
}
