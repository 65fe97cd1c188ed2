// 16-bit PCM WAV files (1 or 2 channels) for the audioproc tool, the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  size_t dataBytes;      // what the image holds of the data chunk, whole frames only
  size_t declaredBytes;  // what the data chunk's header claims
};

// Parses a RIFF/WAVE image. Returns 0, or 9 for a file that is not a usable WAV, 6 for a
// channel count other than 1 or 2, 7 for samples that are not 16-bit PCM.
int32_t ParseWav(const uint8_t* data, size_t size, WavLayout* layout);

// Reads a WAV file; on failure returns the code above (9 also for an unreadable file)
// and sets `error` to a message.
int32_t ReadWav(const std::string& path, Pcm* pcm, std::string* error);
bool WriteWav(const std::string& path, const Pcm& pcm);
std::vector<uint8_t> WavImage(const Pcm& pcm);

// Streams of interleaved samples: from memory or a WAV file, into memory or a WAV file.
class PcmSource {
 public:
  virtual ~PcmSource() = default;
  virtual uint32_t Channels() const = 0;
  virtual uint32_t SampleRate() const = 0;
  // Fills up to `bytes`; fewer only at the end of the stream.
  virtual size_t Read(uint8_t* dst, size_t bytes) = 0;
};

class PcmSink {
 public:
  virtual ~PcmSink() = default;
  virtual bool Write(const uint8_t* src, size_t bytes) = 0;
};

class MemorySource : public PcmSource {
 public:
  explicit MemorySource(const Pcm& pcm) : pcm_(pcm) {}
  uint32_t Channels() const override { return pcm_.channels; }
  uint32_t SampleRate() const override { return pcm_.sampleRate; }
  size_t Read(uint8_t* dst, size_t bytes) override;

 private:
  const Pcm& pcm_;
  size_t at_ = 0;
};

class MemorySink : public PcmSink {
 public:
  explicit MemorySink(Pcm* pcm) : pcm_(pcm) {}
  bool Write(const uint8_t* src, size_t bytes) override;

 private:
  Pcm* pcm_;
};

class WavFileSource : public PcmSource {
 public:
  ~WavFileSource() override;
  // Returns 0 or ParseWav's code (9 also for an unreadable file), with a message.
  int32_t Open(const std::string& path, std::string* error);
  uint32_t Channels() const override { return layout_.channels; }
  uint32_t SampleRate() const override { return layout_.sampleRate; }
  size_t Read(uint8_t* dst, size_t bytes) override;

 private:
  std::FILE* file_ = nullptr;
  WavLayout layout_{};
  size_t left_ = 0;  // data bytes still to read
};

class WavFileSink : public PcmSink {
 public:
  ~WavFileSink() override;
  bool Open(const std::string& path, uint32_t channels, uint32_t sampleRate);
  bool Write(const uint8_t* src, size_t bytes) override;
  // Writes the sizes into the header; false when anything failed.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
  uint16_t channels_ = 0;
  uint32_t sampleRate_ = 0;
  size_t written_ = 0;
  bool ok_ = true;
};

}  // namespace audioproc
