// 16-bit PCM WAV files (1 or 2 channels) for the audioproc tool, the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audioproc {

// Interleaved 16-bit samples with their format.
struct Pcm {
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  std::vector<uint8_t> bytes;
  size_t Frames() const { return channels ? bytes.size() / (2 * channels) : 0; }
};

struct WavLayout {
  uint32_t channels;
  uint32_t sampleRate;
  size_t dataOffset;
  size_t dataBytes;  // whole frames only
};

// Parses a RIFF/WAVE image. Returns 0, or 9 for a file that is not a usable WAV, 6 for a
// channel count other than 1 or 2, 7 for samples that are not 16-bit PCM.
int32_t ParseWav(const uint8_t* data, size_t size, WavLayout* layout);

// Reads a WAV file; on failure returns the code above (9 also for an unreadable file)
// and sets `error` to a message.
int32_t ReadWav(const std::string& path, Pcm* pcm, std::string* error);
bool WriteWav(const std::string& path, const Pcm& pcm);
std::vector<uint8_t> WavImage(const Pcm& pcm);

}  // namespace audioproc
