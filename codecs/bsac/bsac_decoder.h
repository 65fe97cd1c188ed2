// The ER BSAC decoder: opened from the layer streams' AudioSpecificConfigs, fed one access
// unit at a time (one payload per layer stream, joined in order), it hands out 16-bit
// little-endian PCM (stereo interleaved) across as many calls as the output room needs.
#pragma once

#include <cstdint>

namespace bsac {

struct BsacDecoder;

inline constexpr int kMaxConfigurations = 50;
inline constexpr uint32_t kMaxAccessUnitBytes = 8192;

struct BsacConfigEntry {
  const uint8_t* data = nullptr;  // AudioSpecificConfig
  uint32_t length = 0;
  uint32_t unused = 0;
};

// One per configuration, in configuration order.
struct BsacStreamRecord {
  uint32_t index = 0;  // 1-based
  const uint8_t* payload = nullptr;
  uint32_t length = 0;
  uint32_t consumed = 0;  // written back
};

struct BsacOutputRecord {
  uint8_t* data = nullptr;
  uint32_t capacity = 0;  // bytes
  uint32_t written = 0;   // written back
};

// Results of the entries.
enum BsacResult : int {
  kBsacOk = 0,
  kBsacBadArgument = 1,      // null argument, no output room, or no new input
  kBsacGatherFailed = 2,     // access unit above 8192 bytes, out of memory, null payload
  kBsacNotBsac = 3,          // first configuration is not object type 22
  kBsacNoRoom = 5,           // not one sample frame fits and nothing was written
  kBsacOutputFull = 6,       // output or input held for the next call
  kBsacBadConfiguration = 8,
  kBsacLastFrameFailed = 9,
  kBsacStartFailed = 10,     // also a frame of length 0
  kBsacNoPcmBuffer = 11,
  kBsacFrameOverrun = 12,
};

// 0 and *handle set; 1 null handle or list or count < 1; 2 out of memory; 8 a configuration
// that does not parse, gives no channel count or more than two, more than 50 of them, or a
// sampling rate without band tables (64 kHz and above); 3 first object type not 22.
int AudioDec2Open(BsacDecoder** handle, const BsacConfigEntry* list, int count);
// kind 0: four 32-bit words (22, sampling rate, channels, 16); kind 1: the first
// AudioSpecificConfigRecord. 1 for a null argument or another kind.
int AudioDec2GetInfo(const BsacDecoder* decoder, void* out, int kind);
int AudioDec2Decode(BsacDecoder* decoder, BsacStreamRecord* streams, BsacOutputRecord* output);
int AudioDec2Reset(BsacDecoder* decoder);
int AudioDec2Close(BsacDecoder* decoder);

// The number of configurations the decoder was opened with (stream records per call).
int BsacStreamCount(const BsacDecoder* decoder);

}  // namespace bsac
