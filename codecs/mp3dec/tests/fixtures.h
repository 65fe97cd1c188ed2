// Test fixtures: streams made by ffmpeg and lame at test time, reference decodes, whole-stream
// decodes through the entries, and hand-made frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/mp3dec/mp3dec.h"
#include "tools/testsupport/testsupport.h"

namespace mp3test {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Shared by the test processes: the encoded streams are kept between runs.
std::string FixtureDir();

// lavfi sources: tones with slow modulation plus pink noise (about -10 dBFS, times `gain`),
// and a transient-rich signal.
std::string TonesAndNoise(double seconds, int channels, double gain = 1.0);
std::string Transients(double seconds);
// The same as lavfi graphs and the filter that joins their outputs (none for one graph).
struct LavfiSource {
  std::vector<std::string> graphs;
  std::string filter;
  std::string Arguments() const;  // ffmpeg's input arguments, as TonesAndNoise gives them
};
LavfiSource TonesAndNoiseSource(double seconds, int channels, double gain = 1.0);
LavfiSource TransientsSource(double seconds);

// An MP3 stream made by ffmpeg's libmp3lame from `source` (an -f lavfi input) with `options`;
// cached. Empty when ffmpeg fails.
std::string FfmpegMp3(const std::string& name, const std::string& source, const std::string& options);
// A Layer II stream made by ffmpeg from `source` with `options` (the encoder among them:
// -c:a mp2 or libtwolame); cached. Empty when ffmpeg fails.
std::string FfmpegMp2(const std::string& name, const std::string& source, const std::string& options);
// Streams FfmpegMp2 (mp2) or FfmpegMp3 would make from the source's arguments and `options`,
// those not kept yet made in one ffmpeg run (a start of ffmpeg costs more than an encode
// here); FfmpegMp2 and FfmpegMp3 then find them, and make alone any this run could not.
struct FfmpegStream {
  std::string name;
  LavfiSource source;
  std::string options;
  bool mp2 = false;
};
void MakeFfmpegStreams(const std::vector<FfmpegStream>& streams);
// A stream written by mpawrite with `arguments`; cached. Empty when the writer fails.
std::string Mpawrite(const std::string& name, const std::string& arguments);
// An MP3 stream made by lame from a WAV of the tones at `rate`; cached.
std::string LameMp3(const std::string& name, int rate, const std::string& options);

// Reference decodes as floats (full scale 1.0), interleaved.
std::vector<float> FfmpegFloat(const std::string& mp3, const std::string& decoder = "mp3float");
std::vector<float> Mpg123Float(const std::string& mp3);
std::vector<int16_t> FfmpegS16(const std::string& mp3, const std::string& decoder);
// A reference decode that FfmpegFloat (s16 false) or FfmpegS16 (true) gives.
struct ReferenceDecode {
  std::string stream, decoder;
  bool s16 = false;
};
// Makes those of the decodes not kept yet in one ffmpeg run (a start of ffmpeg costs more than
// a decode here); FfmpegFloat and FfmpegS16 then find them, and run alone any that failed.
void PrepareFfmpegDecodes(const std::vector<ReferenceDecode>& decodes);

struct Decoded {
  std::vector<int16_t> pcm;
  uint32_t rate = 0;
  uint32_t channels = 0;
  int probe = 0;
  int frame_too_large = 0;  // results 3 seen
};
// Decodes a whole stream through the entries: input in `piece`-byte pieces, output areas of
// `out` bytes, then empty input until nothing more comes. `info` null: the stream is probed.
Decoded Decode(const std::vector<uint8_t>& stream, size_t piece = 4096, size_t out = 65536,
               const mp3dec::Mp3OpenRequest* request = nullptr,
               const mp3dec::Mp3StreamInfo* info = nullptr);
Decoded DecodeFile(const std::string& path, size_t piece = 4096, size_t out = 65536,
                   const mp3dec::Mp3OpenRequest* request = nullptr);

// SNR in dB of 16-bit `ours` against `ref` (times 32768), ref read from sample `lag` on; and
// the same for ref rounded to 16 bits (the best a 16-bit decode can do).
double SnrDb(const std::vector<int16_t>& ours, const std::vector<float>& ref, size_t lag = 0);
double CeilingDb(const std::vector<float>& ref);

// The standard's polyphase synthesis of one channel in double: each time slot's 32 subband
// samples (standard scale) enter the vector V, and 32 samples (times 32768) come out through
// the window D, exact or as the decoder holds it (Q14, rounded down after the sign of the
// windowing is applied).
class PolyphaseReference {
 public:
  explicit PolyphaseReference(bool q14);
  void Slot(const double s[32], double out[32]);

 private:
  std::vector<double> v_ = std::vector<double>(1024, 0.0);
  std::vector<double> d_ = std::vector<double>(512, 0.0);
};

// The frames of a stream, by walking its headers (no free format).
struct FrameSpan {
  size_t offset;
  size_t length;
};
std::vector<FrameSpan> Frames(const std::vector<uint8_t>& stream);

class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  void PadTo(size_t bytes);
  std::vector<uint8_t>& Bytes() { return data_; }
  size_t BitCount() const { return bits_; }

 private:
  std::vector<uint8_t> data_;
  size_t bits_ = 0;
};

// A frame header: version 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5.
struct HeaderFields {
  int version = 0;
  int layer = 3;
  bool crc = false;
  int bitrate_index = 9;
  int rate_index = 0;
  bool padding = false;
  int mode = 0;  // the two mode bits: 0 stereo, 1 joint, 2 dual, 3 single channel
  int mode_extension = 0;
};
std::vector<uint8_t> Header(const HeaderFields& h);
// Bytes of a frame with these header fields (free format not included).
size_t FrameBytes(const HeaderFields& h);
// A Layer III frame of silence: header, zero side information except main_data_begin, zero
// main data; with the CRC filled in when the header asks for one.
std::vector<uint8_t> SilentFrame(const HeaderFields& h, int main_data_begin = 0);
// Recomputes the CRC of a Layer III frame in place.
void FillCrc(std::vector<uint8_t>& frame, size_t offset);

// Sample frames per channel and the interleaved samples of channel `c`.
std::vector<int16_t> Channel(const std::vector<int16_t>& pcm, int channels, int c);

}  // namespace mp3test
