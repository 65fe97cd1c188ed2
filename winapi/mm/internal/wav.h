// The WAV reader behind the file-backed input source, and the conversion of its samples to
// whatever format a device was opened with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winapi::mm {

struct WavData {
  uint16_t channels = 0;
  uint16_t bits = 0;  // 8 (unsigned) or 16 (signed little-endian)
  uint32_t rate = 0;
  std::vector<uint8_t> pcm;  // whole frames only

  size_t Frames() const { return channels && bits ? pcm.size() / (channels * bits / 8u) : 0; }
  // Sample of one channel of one frame as 16-bit; the frame must be below Frames().
  int16_t Sample(size_t frame, unsigned channel) const;
};

// Reads a RIFF/WAVE image (the shared chunk walk: "fmt " before "data", every size checked).
// False for anything but 8- or 16-bit PCM with one or two channels and a rate from 1 to
// 384000 Hz. A data chunk cut short keeps its whole frames.
bool ParseWav(const uint8_t* image, size_t size, WavData* out);

// Writes frames [first, first + count) of the source as seen by a device of the given format
// (nearest earlier source frame for other rates; channels mixed or doubled; silence past the
// end). A null source gives silence.
void RenderFrames(const WavData* source, uint64_t first, size_t count, uint16_t channels,
                  uint16_t bits, uint32_t rate, uint8_t* out);

}  // namespace winapi::mm
