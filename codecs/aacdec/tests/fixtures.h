// Test fixtures: streams made by ffmpeg at test time, whole-file decodes, a bit writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "tools/testsupport/testsupport.h"

namespace aactest {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A small linear congruential generator for repeatable random test input.
struct Lcg {
  uint32_t state;
  uint32_t operator()() { return state = state * 1664525u + 1013904223u; }
};

// Shared by the test processes: the encoded streams are kept between runs.
inline std::string FixtureDir() { return testsupport::CacheDir("aacdec_fixtures"); }
std::vector<int16_t> ReadPcm(const std::string& path);

// An ADTS stream encoded by ffmpeg from a lavfi source; cached in the build folder.
std::string EncodeAdts(const std::string& name, int rate, int channels, const std::string& bitrate,
                       const std::string& options, const std::string& source);
// What EncodeAdts is given; EncodeAllAdts makes those of the streams not kept yet in one
// ffmpeg run (a start of ffmpeg costs more than an encode here), for EncodeAdts to find.
struct AdtsRecipe {
  std::string name;
  int rate, channels;
  std::string bitrate, options, source;
};
void EncodeAllAdts(const std::vector<AdtsRecipe>& recipes);

// Musical test signals for lavfi (tones with slow modulation) and a transient-rich one.
std::string TonesSource(double seconds);
std::string TransientSource(double seconds);
std::string NoiseSource(double seconds);

struct Decoded {
  int result = 0;  // last failing decode result, 0 when all frames decoded
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> pcm;
};

// Probes and decodes a whole ADTS/ADIF file through the public entries with an output
// buffer of `chunk` bytes; `keepFirst` asks for the first frame too.
Decoded DecodeFile(const std::string& path, const aac::AacOutputRequest* request = nullptr,
                   size_t chunk = 16384, bool keepFirst = false);

// SNR in dB of `test` against `ref`, with ref delayed by `lag` sample frames.
double SnrDb(const std::vector<int16_t>& test, const std::vector<int16_t>& ref, int channels,
             int lag);

class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  void AlignZero();
  std::vector<uint8_t> Bytes() const;
  size_t BitCount() const { return bits_; }

 private:
  std::vector<uint8_t> data_;
  size_t bits_ = 0;
};

// Wraps a raw data block in an ADTS header (the CRC word, when present, is not checked).
std::vector<uint8_t> AdtsFrame(const std::vector<uint8_t>& raw, int sampling_index, int channels,
                               bool with_crc = false);

}  // namespace aactest
