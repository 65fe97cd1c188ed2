// Reader of the encoder tool's input: a RIFF/WAVE file of 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace aacenc {

struct WavInfo {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  size_t dataOffset = 0;  // first sample byte
  size_t dataBytes = 0;   // whole sample groups only
};

// Parses the header of a WAVE file held in memory. Empty on success, otherwise why not.
std::string ParseWav(const uint8_t* data, size_t size, WavInfo* info);

}  // namespace aacenc
