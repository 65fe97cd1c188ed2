// The tool's output checked with decoders no one here wrote (ffmpeg and faad).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "codecs/aacenc/tool/compare.h"

namespace aacenc {
namespace {

const std::string kBin = CLIPSMITH_BINARY_DIR "/bin";

std::string MakeInput(const std::string& kind, uint32_t rate, int channels) {
  return MakeTestSignal(kind, rate, channels, CLIPSMITH_BINARY_DIR "/aacenc_fixtures");
}

struct Case {
  const char* kind;
  uint32_t rate;
};

class ExternalDecoders : public testing::TestWithParam<Case> {};

TEST_P(ExternalDecoders, DecodeCleanlyAndKeepEveryInputSample) {
  const Case& c = GetParam();
  for (int channels : {1, 2}) {
    const std::string in = MakeInput(c.kind, c.rate, channels);
    ASSERT_FALSE(in.empty()) << "cannot make the " << c.kind << " input";
    Pcm input;
    std::string error;
    ASSERT_TRUE(ReadWavFile(in, &input, &error)) << error;
    for (int q = 0; q < 3; ++q) {
      const std::string where = std::string(c.kind) + " " + std::to_string(c.rate) + " Hz, " +
                                std::to_string(channels) + " ch, -q " + std::to_string(q);
      const std::string stem = in.substr(0, in.size() - 4) + "_q" + std::to_string(q);
      ASSERT_EQ(RunCommand(kBin + "/aacenc -q " + std::to_string(q) + " '" + in + "' '" + stem + ".aac' >/dev/null", &error), 0)
          << where << ": " << error;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(ReadFileBytes(stem + ".aac", &bytes));
      const AdtsWalk walk = WalkAdts(bytes);
      ASSERT_TRUE(walk.consistent) << where;
      const size_t decoded_frames = static_cast<size_t>(walk.frames) * 1024;
      // Every input sample, behind the encoder's delay of one frame.
      EXPECT_GE(decoded_frames, 1024 + input.Frames()) << where;
      EXPECT_LT(decoded_frames, 1024 + input.Frames() + 2048) << where;

      ASSERT_EQ(RunCommand("ffmpeg -v error -y -i '" + stem + ".aac' -f s16le '" + stem + ".ff.raw'", &error), 0) << where;
      EXPECT_EQ(error, "") << where;
      Pcm ff;
      ASSERT_TRUE(ReadRawFile(stem + ".ff.raw", c.rate, channels, &ff));
      EXPECT_EQ(ff.Frames(), decoded_frames) << where;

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
      EXPECT_EQ(fd.Frames(), decoded_frames - 1024) << where;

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
}

TEST(ExternalDecoders, LoudHighBandAfterSilentLowBandsDecodesCleanly) {
  // The first coded band lies far up: its scale factor, not the silent first band's, is the
  // global gain, or the first difference leaves the scale factor code.
  for (uint32_t rate : {8000u, 16000u, 48000u})
    for (int q : {0, 2}) {
      const std::string in = MakeInput("hightone", rate, 2);
      ASSERT_FALSE(in.empty());
      const std::string where = std::to_string(rate) + " Hz -q " + std::to_string(q);
      const std::string out = in.substr(0, in.size() - 4) + "_q" + std::to_string(q) + ".aac";
      std::string error;
      ASSERT_EQ(RunCommand(kBin + "/aacenc -q " + std::to_string(q) + " '" + in + "' '" + out + "' >/dev/null", &error), 0) << error;
      ASSERT_EQ(RunCommand("ffmpeg -v error -y -i '" + out + "' -f s16le '" + out + ".raw'", &error), 0) << where;
      EXPECT_EQ(error, "") << where;
      ASSERT_EQ(RunCommand("faad -q -o '" + out + ".wav' '" + out + "'", &error), 0) << where;
      EXPECT_EQ(error.find("Error"), std::string::npos) << where << error;
      Pcm input, decoded;
      ASSERT_TRUE(ReadWavFile(in, &input, &error));
      ASSERT_TRUE(ReadRawFile(out + ".raw", rate, 2, &decoded));
      EXPECT_NEAR(LevelDb(decoded, 1, 1024, input.Frames()), LevelDb(input, 1, 0, input.Frames()), 0.5) << where;
    }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.kind) + std::to_string(info.param.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ExternalDecoders,
    testing::Values(Case{"tone", 8000}, Case{"tone", 16000}, Case{"tone", 22050}, Case{"tone", 32000},
                    Case{"tone", 44100}, Case{"tone", 48000}, Case{"chord", 8000}, Case{"chord", 16000},
                    Case{"chord", 22050}, Case{"chord", 32000}, Case{"chord", 44100}, Case{"chord", 48000},
                    Case{"speech", 8000}, Case{"speech", 16000}, Case{"speech", 22050}, Case{"speech", 32000},
                    Case{"speech", 44100}, Case{"speech", 48000}, Case{"pink", 8000}, Case{"pink", 16000},
                    Case{"pink", 22050}, Case{"pink", 32000}, Case{"pink", 44100}, Case{"pink", 48000}),
    CaseName);

}  // namespace
}  // namespace aacenc
