// What the tests of the write side share: a fresh device root and factory per test, the
// components made through the factory (released at the end), a muxer double that records what
// it is given, and synthetic pictures and sound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/encoder_component.h"
#include "player/media_writer.h"
#include "player/muxer_component.h"

namespace writertest {

constexpr uint32_t kEncd = MakeTypeCode("encd"), kMuxr = MakeTypeCode("muxr"), kMips = MakeTypeCode("mips");
constexpr uint32_t kM4v = MakeTypeCode("m4vs"), kH263 = MakeTypeCode("263 "), kAac = MakeTypeCode("aac ");
constexpr uint32_t kMp4 = MakeTypeCode("mp4 "), k3gp = MakeTypeCode("3gp "), k3g2 = MakeTypeCode("3g2 ");

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Made through the factory; null (with a failure) when it refuses.
  EncoderComponent* NewEncoder(uint32_t codec);
  MuxerComponent* NewMuxer(uint32_t container = kMp4);
  MediaWriter* NewWriter();
  // The host path of a file at the top of the device root.
  std::string HostPath(const std::string& name) const;
  std::string root_;

 private:
  struct Made {
    uint32_t type, subType;
    void* component;
  };
  std::vector<Made> made_;
};

// A muxer that keeps every call; its file size answer is set by the test.
struct MuxerCall {
  std::string what;  // "audio", "video", "file", "vinfo", "ainfo", "param", "close"
  std::vector<uint8_t> data;
  uint32_t a = 0, b = 0;  // audio: duration; video: non-sync flag, time
};
struct RecordingMuxer {
  MuxerComponent base;
  std::vector<MuxerCall> calls;
  uint32_t fileSize = 0;
  uint32_t writeResult = 0;  // what sample writes answer
  std::vector<MuxerCall> Samples(const std::string& what) const;
};
// A fresh double in platform memory (the writer releases it through its slot 0).
RecordingMuxer* NewRecordingMuxer();

// I420 pictures of a moving pattern, and 16-bit PCM of a tone with some noise.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, int index);
std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, size_t samplesPerChannel, double hz = 440);

inline const uint8_t* PcmBytes(const std::vector<int16_t>& pcm) { return reinterpret_cast<const uint8_t*>(pcm.data()); }

}  // namespace writertest
