// The tool's output checked with decoders no one here wrote (ffmpeg and faad).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "codecs/aacenc/tool/compare.h"
#include "tools/testsupport/ffmpeg_jobs.h"

namespace aacenc {
namespace {

const std::string kBin = CLIPSMITH_BINARY_DIR "/bin";
const std::string kFixtures = CLIPSMITH_BINARY_DIR "/aacenc_fixtures";

struct Case {
  const char* kind;
  uint32_t rate;
};

const Case kCases[] = {{"tone", 8000},    {"tone", 16000},   {"tone", 22050},    {"tone", 32000},    {"tone", 44100},
                       {"tone", 48000},   {"chord", 8000},   {"chord", 16000},   {"chord", 22050},   {"chord", 32000},
                       {"chord", 44100},  {"chord", 48000},  {"speech", 8000},   {"speech", 16000},  {"speech", 22050},
                       {"speech", 32000}, {"speech", 44100}, {"speech", 48000},  {"pink", 8000},     {"pink", 16000},
                       {"pink", 22050},   {"pink", 32000},   {"pink", 44100},    {"pink", 48000}};
const uint32_t kHighToneRates[] = {8000, 16000, 48000};

// Every input of this file, made on first use in one ffmpeg run (each as MakeTestSignal makes
// it alone); those kept from an earlier run are not made again.
void MakeAllInputs() {
  static const bool made = [] {
    struct Wanted {
      std::string kind;
      uint32_t rate;
      int channels;
    };
    std::vector<Wanted> wanted;
    for (const Case& c : kCases)
      for (int channels : {1, 2}) wanted.push_back({c.kind, c.rate, channels});
    for (uint32_t rate : kHighToneRates) wanted.push_back({"hightone", rate, 2});
    std::vector<testsupport::FfmpegJob> jobs;
    std::vector<std::string> names;
    for (const Wanted& w : wanted) {
      const std::string name = TestSignalPath(w.kind, w.rate, w.channels, kFixtures);
      testsupport::FfmpegJob job;
      if (std::filesystem::exists(name) || !TestSignalSource(w.kind, w.rate, kFixtures, &job.inputOptions, &job.input)) continue;
      job.outputOptions = TestSignalOutputOptions(w.rate, w.channels);
      job.output = name + ".part" + std::to_string(::getpid()) + ".wav";
      jobs.push_back(job);
      names.push_back(name);
    }
    const std::vector<testsupport::FfmpegOutcome> outcomes = testsupport::RunFfmpegJobs(jobs);
    std::error_code ignored;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (outcomes[i].status == 0) std::filesystem::rename(jobs[i].output, names[i], ignored);
    return true;
  }();
  (void)made;
}

// An input made by MakeAllInputs (or alone, should that run have failed).
std::string MakeInput(const std::string& kind, uint32_t rate, int channels) {
  MakeAllInputs();
  return MakeTestSignal(kind, rate, channels, kFixtures);
}

// ffmpeg's decodes of the streams, in one run: an s16le file beside each, and what ffmpeg said
// of each stream.
std::vector<testsupport::FfmpegOutcome> FfmpegDecodes(const std::vector<std::string>& streams) {
  std::vector<testsupport::FfmpegJob> jobs;
  for (const std::string& stream : streams) jobs.push_back({"", stream, "-f s16le", stream + ".ff.raw"});
  return testsupport::RunFfmpegJobs(jobs);
}

// One stream of a case: its input and the tool's encode of it at one quality.
struct Encoded {
  int channels, q;
  std::string in, where, stem;
  int status = -1;  // the tool's exit status
  std::string error;
};

// Every case's streams, encoded on the first case's call; ffmpeg's decodes of all of them in
// one run (a start of ffmpeg costs more than decoding a few of these streams), by case and
// then as listed.
struct AllEncoded {
  std::vector<std::vector<Encoded>> byCase;
  std::vector<std::vector<testsupport::FfmpegOutcome>> ffmpeg;
};

const AllEncoded& EncodeAll() {
  static const AllEncoded all = [] {
    AllEncoded a;
    std::vector<std::string> streams;
    for (const Case& c : kCases) {
      std::vector<Encoded> encoded;
      for (int channels : {1, 2}) {
        const std::string in = MakeInput(c.kind, c.rate, channels);
        for (int q = 0; q < 3; ++q) {
          Encoded e{channels, q, in,
                    std::string(c.kind) + " " + std::to_string(c.rate) + " Hz, " + std::to_string(channels) + " ch, -q " +
                        std::to_string(q),
                    in.substr(0, in.size() - 4) + "_q" + std::to_string(q), -1, ""};
          if (in.empty()) {
            e.error = "no input";
          } else {
            e.status = RunCommand(kBin + "/aacenc -q " + std::to_string(q) + " '" + in + "' '" + e.stem + ".aac' >/dev/null", &e.error);
          }
          if (e.status == 0) streams.push_back(e.stem + ".aac");
          encoded.push_back(e);
        }
      }
      a.byCase.push_back(encoded);
    }
    const std::vector<testsupport::FfmpegOutcome> decoded = FfmpegDecodes(streams);
    size_t next = 0;
    for (const std::vector<Encoded>& encoded : a.byCase) {
      a.ffmpeg.emplace_back();
      for (const Encoded& e : encoded) a.ffmpeg.back().push_back(e.status == 0 ? decoded[next++] : testsupport::FfmpegOutcome{});
    }
    return a;
  }();
  return all;
}

class ExternalDecoders : public testing::TestWithParam<Case> {};

TEST_P(ExternalDecoders, DecodeCleanlyAndKeepEveryInputSample) {
  const Case& c = GetParam();
  size_t index = 0;
  while (std::string(kCases[index].kind) != c.kind || kCases[index].rate != c.rate) ++index;
  const AllEncoded& all = EncodeAll();
  const std::vector<Encoded>& made = all.byCase[index];
  std::vector<size_t> decoded_frames;
  Pcm inputs[3];  // by channel count
  for (int channels : {1, 2}) {
    const std::string in = MakeInput(c.kind, c.rate, channels);
    ASSERT_FALSE(in.empty()) << "cannot make the " << c.kind << " input";
    Pcm& input = inputs[channels];
    std::string error;
    ASSERT_TRUE(ReadWavFile(in, &input, &error)) << error;
    for (int q = 0; q < 3; ++q) {
      const Encoded& e = made[decoded_frames.size()];
      ASSERT_EQ(e.status, 0) << e.where << ": " << e.error;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(ReadFileBytes(e.stem + ".aac", &bytes));
      const AdtsWalk walk = WalkAdts(bytes);
      ASSERT_TRUE(walk.consistent) << e.where;
      const size_t frames = static_cast<size_t>(walk.frames) * 1024;
      // Every input sample, behind the encoder's delay of one frame.
      EXPECT_GE(frames, 1024 + input.Frames()) << e.where;
      EXPECT_LT(frames, 1024 + input.Frames() + 2048) << e.where;
      decoded_frames.push_back(frames);
    }
  }
  for (size_t e = 0; e < made.size(); ++e) {
    const int channels = made[e].channels, q = made[e].q;
    const std::string& where = made[e].where;
    const std::string& stem = made[e].stem;
    const size_t decoded_frames_e = decoded_frames[e];
    const Pcm& input = inputs[channels];
    const testsupport::FfmpegOutcome& ffmpeg = all.ffmpeg[index][e];
    std::string error;
    ASSERT_EQ(ffmpeg.status, 0) << where << ": " << ffmpeg.messages;
    EXPECT_EQ(ffmpeg.messages, "") << where;
    Pcm ff;
    ASSERT_TRUE(ReadRawFile(stem + ".aac.ff.raw", c.rate, channels, &ff));
    EXPECT_EQ(ff.Frames(), decoded_frames_e) << where;

    ASSERT_EQ(RunCommand("faad -q -o '" + stem + ".faad.wav' '" + stem + ".aac'", &error), 0) << where << error;
    EXPECT_EQ(error.find("Error"), std::string::npos) << where << error;
    Pcm fd;
    ASSERT_TRUE(ReadWavFile(stem + ".faad.wav", &fd, &error)) << where << error;
    // faad holds back its first frame. At 24 kHz and below it assumes implicit SBR and
    // doubles the rate through a filterbank that delays the sound by 481 input samples.
    int faad_lag = 0;
    if (fd.rate == 2 * c.rate) {
      fd = HalveRate(fd);
      faad_lag = 481;
    }
    ASSERT_EQ(fd.rate, c.rate) << where;
    EXPECT_EQ(fd.Frames(), decoded_frames_e - 1024) << where;

    const size_t n = input.Frames();
    if (std::string(c.kind) == "pink" || std::string(c.kind) == "speech") {
      const size_t from = n / 3;
      EXPECT_EQ(BestLag(input, ff, from, 4096, 2048), 1024) << where;
      EXPECT_EQ(BestLag(input, fd, from, 4096, 2048), faad_lag) << where;
    }
    if (std::string(c.kind) == "tone") {
      // The tone's level over the whole input. At -q 0 the coarse steps can leave a tone that
      // repeats with the frame up to 0.6 dB off, the same in every frame.
      const double tolerance = q == 0 ? 0.75 : 0.5;
      const double want = LevelDb(input, 0, 0, n);
      EXPECT_NEAR(LevelDb(ff, 0, 1024, n), want, tolerance) << where;
      // faad's doubled-rate output ends before the last 481 samples.
      const size_t faad_count = std::min(n, fd.Frames() - faad_lag);
      EXPECT_NEAR(LevelDb(fd, 0, faad_lag, faad_count), LevelDb(input, 0, 0, faad_count), tolerance) << where;
      // Present from the first input frame to the last.
      for (size_t from : {size_t{0}, n / 2, n - 1024}) {
        EXPECT_NEAR(LevelDb(ff, 0, from + 1024, 1024), want, 1.0) << where << " at " << from;
        if (from + faad_lag + 1024 <= fd.Frames()) {
          EXPECT_NEAR(LevelDb(fd, 0, from + faad_lag, 1024), want, 1.0) << where << " at " << from;
        }
      }
    }
  }
}

TEST(ExternalDecoders, LoudHighBandAfterSilentLowBandsDecodesCleanly) {
  // The first coded band lies far up: its scale factor, not the silent first band's, is the
  // global gain, or the first difference leaves the scale factor code.
  std::vector<std::string> wheres, ins, streams;
  std::vector<uint32_t> rates;
  for (uint32_t rate : kHighToneRates)
    for (int q : {0, 2}) {
      const std::string in = MakeInput("hightone", rate, 2);
      ASSERT_FALSE(in.empty());
      const std::string where = std::to_string(rate) + " Hz -q " + std::to_string(q);
      const std::string out = in.substr(0, in.size() - 4) + "_q" + std::to_string(q) + ".aac";
      std::string error;
      ASSERT_EQ(RunCommand(kBin + "/aacenc -q " + std::to_string(q) + " '" + in + "' '" + out + "' >/dev/null", &error), 0) << error;
      wheres.push_back(where);
      ins.push_back(in);
      streams.push_back(out);
      rates.push_back(rate);
    }
  const std::vector<testsupport::FfmpegOutcome> ffmpeg = FfmpegDecodes(streams);
  for (size_t e = 0; e < streams.size(); ++e) {
    const std::string& where = wheres[e];
    const std::string& out = streams[e];
    std::string error;
    ASSERT_EQ(ffmpeg[e].status, 0) << where << ": " << ffmpeg[e].messages;
    EXPECT_EQ(ffmpeg[e].messages, "") << where;
    ASSERT_EQ(RunCommand("faad -q -o '" + out + ".wav' '" + out + "'", &error), 0) << where;
    EXPECT_EQ(error.find("Error"), std::string::npos) << where << error;
    Pcm input, decoded;
    ASSERT_TRUE(ReadWavFile(ins[e], &input, &error));
    ASSERT_TRUE(ReadRawFile(out + ".ff.raw", rates[e], 2, &decoded));
    EXPECT_NEAR(LevelDb(decoded, 1, 1024, input.Frames()), LevelDb(input, 1, 0, input.Frames()), 0.5) << where;
  }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.kind) + std::to_string(info.param.rate);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExternalDecoders, testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace aacenc
