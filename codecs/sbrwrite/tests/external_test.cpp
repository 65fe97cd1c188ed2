// Writer streams against decoders no one here wrote: both must take every frame at twice the
// core rate without a complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/aacdec/sbr/huffman_books.h"
#include "codecs/aactables/aac_tables.h"
#include "codecs/sbrwrite/stream.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string Dir() { return testsupport::FixtureDir("sbrwrite"); }
std::string Bin() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin"; }

// A one-second core stream from ffmpeg's encoder or from ours.
std::string MakeCore(bool ours, int rate, int channels) {
  const std::string name = Dir() + "/core_" + (ours ? "own_" : "ff_") + std::to_string(rate) + "_" +
                           std::to_string(channels);
  const std::string source = "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*2500*t)|0.2*sin(2*PI*660*t):d=1:s=" +
                             std::to_string(rate);
  std::string cmd;
  if (ours) {
    cmd = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -ac " + std::to_string(channels) +
          " '" + name + ".wav' && '" + Bin() + "/aacenc' '" + name + ".wav' '" + name + ".aac' >/dev/null";
  } else {
    cmd = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' -ac " + std::to_string(channels) +
          " -c:a aac -b:a 32k -flags +bitexact -f adts '" + name + ".aac'";
  }
  return testsupport::Run(cmd) == 0 ? name + ".aac" : std::string();
}

int CountFrames(const std::vector<uint8_t>& adts) {
  int frames = 0;
  for (size_t pos = 0; pos + 7 <= adts.size(); ++frames) {
    const size_t len = static_cast<size_t>(((adts[pos + 3] & 3) << 11) | (adts[pos + 4] << 3) | (adts[pos + 5] >> 5));
    if (len < 7) return -1;
    pos += len;
  }
  return frames;
}

// ffmpeg decodes without a message, every frame to 2048 samples per channel (two channels for
// any core, as a mono core may carry parametric stereo); faad decodes without an error.
void ExpectReferencesDecode(const std::string& he, int frames) {
  std::string complaints;
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -i '" + he + "' -f null - 2>&1", &complaints), 0);
  EXPECT_EQ(complaints, "");
  std::string bytes;
  testsupport::Run("ffmpeg -nostdin -v error -i '" + he + "' -ac 2 -f s16le - | wc -c", &bytes);
  EXPECT_EQ(std::stol(bytes), static_cast<long>(frames) * 2048 * 2 * 2);
  std::string faad;
  EXPECT_EQ(testsupport::Run("faad -o '" + he + ".wav' '" + he + "' 2>&1", &faad), 0);
  EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
}

struct Case {
  bool ours;
  int rate;
  int channels;
  bool crc;
};

TEST(SbrWriterExternal, ReferenceDecodersTakeEveryFrameAtTwiceTheCoreRate) {
  const Case cases[] = {
      {false, 8000, 1, false},  {false, 8000, 2, true},   {false, 11025, 1, true},
      {false, 11025, 2, false}, {false, 16000, 1, false}, {false, 16000, 2, true},
      {false, 22050, 1, true},  {false, 22050, 2, false}, {false, 24000, 1, false},
      {false, 24000, 2, true},  {true, 16000, 1, true},   {true, 24000, 2, false},
      {true, 22050, 2, true},   {false, 32000, 1, false}, {false, 44100, 2, true},
      {false, 48000, 2, false},
  };
  int seed = 1;
  for (const Case& c : cases) {
    const std::string label = std::string(c.ours ? "own " : "ffmpeg ") + std::to_string(c.rate) + " Hz " +
                              std::to_string(c.channels) + " ch" + (c.crc ? " crc" : "");
    SCOPED_TRACE(label);
    const std::string core_path = MakeCore(c.ours, c.rate, c.channels);
    ASSERT_FALSE(core_path.empty());
    const std::vector<uint8_t> core = testsupport::ReadFile(core_path);
    sbrwrite::WriterOptions options;
    options.random_seed = static_cast<uint32_t>(seed++);
    options.crc = c.crc;
    options.header_every = 4;
    std::vector<uint8_t> out;
    std::vector<std::string> log;
    const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &out, &log);
    ASSERT_EQ(r.error, "");
    const int frames = CountFrames(core);
    ASSERT_EQ(r.frames, frames);
    ASSERT_EQ(CountFrames(out), frames);
    const std::string he = core_path + ".he.aac";
    ASSERT_TRUE(testsupport::WriteFile(he, out));

    ExpectReferencesDecode(he, frames);
    std::string rate;
    testsupport::Run("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 '" + he + "'", &rate);
    EXPECT_EQ(std::stoi(rate), 2 * c.rate);
    // As many frames as faad makes of the core alone.
    std::string he_samples, core_samples;
    testsupport::Run("faad -q -o '" + core_path + ".wav' '" + core_path + "' >/dev/null 2>&1");
    testsupport::Run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + he + ".wav'", &he_samples);
    testsupport::Run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + core_path + ".wav'",
                     &core_samples);
    EXPECT_EQ(he_samples, core_samples);
    EXPECT_FALSE(he_samples.empty());
    testsupport::Run("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 '" + he + ".wav'", &rate);
    // faad takes cores above 24 kHz in its down-sampled mode.
    EXPECT_EQ(std::stoi(rate), c.rate <= 24000 ? 2 * c.rate : c.rate);
  }
}

// Random mode sends every codeword of every book (but the noise-level time book's two extremes:
// noise floors stay within 0..30, so steps of 31 cannot occur) in multi-band frames, and both
// references take the stream.
TEST(SbrWriterExternal, EveryCodewordReachesBothReferences) {
  const std::string name = Dir() + "/core_every_codeword";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                             "'aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):d=16:s=24000' "
                             "-c:a aac -b:a 32k -flags +bitexact -f adts '" + name + ".aac'"),
            0);
  const std::vector<uint8_t> core = testsupport::ReadFile(name + ".aac");
  sbrwrite::WriterOptions options;
  options.random_seed = 7;
  options.header_every = 3;
  std::vector<uint8_t> out;
  std::vector<std::string> log;
  const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &out, &log);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.codeword_uses.size(), static_cast<size_t>(aac::kSbrBookCount));
  for (int b = 0; b < aac::kSbrBookCount; ++b) {
    const aac::SbrCodebook& book = aac::SbrBook(static_cast<aac::SbrBookId>(b));
    for (int i = 0; i < book.size; ++i) {
      const bool unreachable = b == aac::kSbrNoiseLevel30Time && (i == 0 || i == book.size - 1);
      if (!unreachable) {
        EXPECT_GT(r.codeword_uses[b][i], 0) << "book " << b << " delta " << i - book.lav;
      }
    }
  }
  // Several bands per envelope: the longest envelope line lists more than one value.
  size_t widest = 0;
  for (const std::string& line : log) {
    const size_t env = line.find(" env "), noise = line.find(" noise ");
    const std::string values = line.substr(env, noise - env);
    widest = std::max(widest, static_cast<size_t>(std::count(values.begin(), values.end(), ',')));
  }
  EXPECT_GT(widest, 10u);
  const std::string he = name + ".he.aac";
  ASSERT_TRUE(testsupport::WriteFile(he, out));
  ExpectReferencesDecode(he, r.frames);
  // Our decoder reads back what was written, line for line.
  ASSERT_EQ(testsupport::Run("'" + Bin() + "/aacdec' --sbr-log '" + he + ".log' '" + he + "' '" + he +
                             ".pcm' >/dev/null"),
            0);
  const std::vector<uint8_t> read = testsupport::ReadFile(he + ".log");
  std::string written;
  for (const std::string& line : log) written += line + "\n";
  EXPECT_TRUE(std::string(read.begin(), read.end()) == written);
}

TEST(SbrWriterExternal, DamagedStreamsAreMarkedAndStillDecode) {
  const std::string core_path = MakeCore(false, 22050, 2);
  ASSERT_FALSE(core_path.empty());
  sbrwrite::WriterOptions options;
  options.crc = true;
  options.damage = true;
  options.damage_seed = 4;
  std::vector<uint8_t> out;
  std::vector<std::string> log;
  const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(testsupport::ReadFile(core_path), options, &out, &log);
  ASSERT_EQ(r.error, "");
  EXPECT_GT(r.damaged, 0);
  int marked = 0;
  for (const std::string& line : log) marked += line.find(" damaged ") != std::string::npos;
  EXPECT_GT(marked, 0);
  const std::string he = core_path + ".damaged.aac";
  ASSERT_TRUE(testsupport::WriteFile(he, out));
  std::string bytes;
  // The core still decodes whole: damage touches the SBR data only.
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v quiet -i '" + he + "' -ac 2 -f s16le - | wc -c", &bytes), 0);
  EXPECT_EQ(std::stol(bytes), static_cast<long>(r.frames) * 2048 * 4);
}

}  // namespace
