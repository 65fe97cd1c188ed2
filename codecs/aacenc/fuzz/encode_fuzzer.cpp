// The encoder on arbitrary sound: first byte picks rate, channels and quality, the rest are
// 16-bit samples. Every frame must fit the offered buffer and state its own length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/aacenc/aacenc.h"

// Encodes the input as one stream and aborts when a frame breaks the length rules. The first byte
// sets up the encoder, the remaining bytes become samples, and once these run out the loop passes
// a null pointer with a zero count until the encoder returns 0. The loop stops after 64 calls at
// the latest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                          24000, 22050, 16000, 12000, 11025, 8000};
  static constexpr uint32_t kQualities[3] = {100, 50, 25};
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const uint32_t channels = 1 + (pick >> 7);
  uint32_t frame_samples = 0, max_bytes = 0;
  AacEncoder* e = AacEncoderOpen(kRates[pick % 12], channels, &frame_samples, &max_bytes);
  if (e == nullptr) std::abort();
  AacEncoderConfig config = *AacEncoderGetConfiguration(e);
  config.quality = kQualities[(pick >> 4) % 3];
  AacEncoderSetConfiguration(e, &config);

  // An odd last byte is dropped: six input bytes give two samples.
  std::vector<int16_t> pcm((size - 1) / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), data + 1, pcm.size() * 2);
  alignas(8) static uint8_t work[kAacWorkBufferBytes];
  std::vector<uint8_t> out(max_bytes);
  size_t done = 0;
  for (int call = 0; call < 64; ++call) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(frame_samples, pcm.size() - done));
    const int32_t n = AacEncoderEncodeFrame(e, count ? pcm.data() + done : nullptr, count, out.data(), max_bytes, work);
    if (n < 0 || static_cast<uint32_t>(n) > max_bytes) std::abort();
    if (n == 0) break;
    // The 13-bit frame length is spread over two bits of byte 3, all of byte 4 and three bits of
    // byte 5.
    if (out[0] != 0xFF || ((out[3] & 3) << 11 | out[4] << 3 | out[5] >> 5) != n) std::abort();
    done += count;
  }
  AacEncoderClose(e);
  return 0;
}
