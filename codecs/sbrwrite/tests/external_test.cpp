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
#include "tools/wav/wavfile.h"

namespace {

std::string ExternalDir() { return testsupport::FixtureDir("sbrwrite"); }

struct Case {
  bool ours;
  int rate;
  int channels;
  bool crc;
};

std::string CoreName(const Case& c) {
  return ExternalDir() + "/core_" + (c.ours ? "own_" : "ff_") + std::to_string(c.rate) + "_" + std::to_string(c.channels);
}

// One-second core streams, from ffmpeg's encoder or from ours, all made in one ffmpeg run (the
// sources for ours as WAV files, then our encoder); the paths in the order of `cases`, or none.
std::vector<std::string> MakeCores(const std::vector<Case>& cases) {
  std::vector<int> rates;
  std::string inputs, outputs, ours;
  for (const Case& c : cases) {
    auto at = std::find(rates.begin(), rates.end(), c.rate);
    if (at == rates.end()) {
      rates.push_back(c.rate);
      at = rates.end() - 1;
      inputs += " -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*2500*t)|0.2*sin(2*PI*660*t):d=1:s=" +
                std::to_string(c.rate) + "'";
    }
    const std::string name = CoreName(c);
    outputs += " -map " + std::to_string(at - rates.begin()) + ":a -ac " + std::to_string(c.channels);
    if (c.ours) {
      outputs += " '" + name + ".wav'";
      ours += " && '" + testsupport::BinDir() + "/aacenc' '" + name + ".wav' '" + name + ".aac' >/dev/null";
    } else {
      outputs += " -c:a aac -b:a 32k -flags +bitexact -f adts '" + name + ".aac'";
    }
  }
  if (testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + outputs + ours) != 0) return {};
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(CoreName(c) + ".aac");
  return paths;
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

// Rate and samples per channel of a decoded WAV file (rate 0 when it does not parse).
struct WavShape {
  int rate = 0;
  long samples = 0;
};

WavShape ReadShape(const std::string& path) {
  const std::vector<uint8_t> image = testsupport::ReadFile(path);
  wavfile::Layout layout;
  if (wavfile::Parse(image.data(), image.size(), &layout) != wavfile::Status::kOk || layout.blockAlign == 0) return {};
  return {static_cast<int>(layout.sampleRate), static_cast<long>(layout.dataPresent / layout.blockAlign)};
}

struct HeStream {
  std::string path;
  int core_rate;
  int frames;
};

// ffmpeg decodes every stream (in one run) without a message, every frame to 2048 samples per
// channel at twice the core rate; faad decodes each without an error, into PATH.wav.
void ExpectReferencesDecode(const std::vector<HeStream>& streams) {
  std::string inputs, outputs;
  for (size_t i = 0; i < streams.size(); ++i) {
    inputs += " -i '" + streams[i].path + "'";
    // Two channels for any core, as a mono core may carry parametric stereo.
    outputs += " -map " + std::to_string(i) + ":a -ac 2 -f wav '" + streams[i].path + ".ff.wav'";
  }
  std::string complaints;
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + outputs + " 2>&1", &complaints), 0);
  EXPECT_EQ(complaints, "");
  for (const HeStream& s : streams) {
    SCOPED_TRACE(s.path);
    const WavShape decoded = ReadShape(s.path + ".ff.wav");
    EXPECT_EQ(decoded.rate, 2 * s.core_rate);
    EXPECT_EQ(decoded.samples, static_cast<long>(s.frames) * 2048);
    std::string faad;
    EXPECT_EQ(testsupport::Run("faad -o '" + s.path + ".wav' '" + s.path + "' 2>&1", &faad), 0);
    EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
  }
}

TEST(SbrWriterExternal, ReferenceDecodersTakeEveryFrameAtTwiceTheCoreRate) {
  const std::vector<Case> cases = {
      {false, 8000, 1, false},  {false, 8000, 2, true},   {false, 11025, 1, true},
      {false, 11025, 2, false}, {false, 16000, 1, false}, {false, 16000, 2, true},
      {false, 22050, 1, true},  {false, 22050, 2, false}, {false, 24000, 1, false},
      {false, 24000, 2, true},  {true, 16000, 1, true},   {true, 24000, 2, false},
      {true, 22050, 2, true},   {false, 32000, 1, false}, {false, 44100, 2, true},
      {false, 48000, 2, false},
  };
  const std::vector<std::string> cores = MakeCores(cases);
  ASSERT_EQ(cores.size(), cases.size());
  std::vector<HeStream> streams;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(cores[i]);
    const std::vector<uint8_t> core = testsupport::ReadFile(cores[i]);
    sbrwrite::WriterOptions options;
    options.random_seed = static_cast<uint32_t>(i + 1);
    options.crc = c.crc;
    options.header_every = 4;
    std::vector<uint8_t> out;
    std::vector<std::string> log;
    const sbrwrite::WriterResult r = sbrwrite::WriteSbrStream(core, options, &out, &log);
    ASSERT_EQ(r.error, "");
    const int frames = CountFrames(core);
    ASSERT_GT(frames, 0);
    ASSERT_EQ(r.frames, frames);
    ASSERT_EQ(CountFrames(out), frames);
    streams.push_back({cores[i] + ".he.aac", c.rate, frames});
    ASSERT_TRUE(testsupport::WriteFile(streams.back().path, out));
  }
  ExpectReferencesDecode(streams);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(cores[i]);
    // As many samples as faad makes of the core alone; cores above 24 kHz in its down-sampled
    // mode.
    testsupport::Run("faad -q -o '" + cores[i] + ".wav' '" + cores[i] + "' >/dev/null 2>&1");
    const WavShape he = ReadShape(streams[i].path + ".wav"), core = ReadShape(cores[i] + ".wav");
    EXPECT_GT(core.samples, 0);
    EXPECT_EQ(he.samples, core.samples);
    EXPECT_EQ(he.rate, c.rate <= 24000 ? 2 * c.rate : c.rate);
  }
}

// Random mode sends every codeword of every book (but the noise-level time book's two extremes:
// noise floors stay within 0..30, so steps of 31 cannot occur) in multi-band frames, and both
// references take the stream.
TEST(SbrWriterExternal, EveryCodewordReachesBothReferences) {
  const std::string name = ExternalDir() + "/core_every_codeword";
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
  ExpectReferencesDecode({{he, 24000, r.frames}});
  // Our decoder reads back what was written, line for line.
  ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/aacdec' --sbr-log '" + he + ".log' '" + he + "' '" + he +
                             ".pcm' >/dev/null"),
            0);
  const std::vector<uint8_t> read = testsupport::ReadFile(he + ".log");
  std::string written;
  for (const std::string& line : log) written += line + "\n";
  EXPECT_TRUE(std::string(read.begin(), read.end()) == written);
}

TEST(SbrWriterExternal, DamagedStreamsAreMarkedAndStillDecode) {
  const std::vector<std::string> cores = MakeCores({{false, 22050, 2, true}});
  ASSERT_EQ(cores.size(), 1u);
  const std::string& core_path = cores[0];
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
