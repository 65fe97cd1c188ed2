// Several ffmpeg jobs in one run: each output as a run of its own would make it, and what
// ffmpeg says of a bad input belongs to that input alone.
#include "tools/testsupport/ffmpeg_jobs.h"

#include <gtest/gtest.h>

#include "tools/testsupport/testsupport.h"

namespace testsupport {
namespace {

FfmpegJob Tone(const std::string& dir, int rate, int channels) {
  const std::string name = dir + "/tone_" + std::to_string(rate) + "_" + std::to_string(channels);
  return {"-f lavfi", "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=0.2",
          "-ac " + std::to_string(channels) + " -f s16le", name + ".pcm"};
}

TEST(FfmpegJobs, OneRunMakesWhatSeparateRunsMakeAndNamesTheFileItCannotRead) {
  const std::string dir = FixtureDir("ffmpeg_jobs");
  const std::vector<FfmpegJob> good = {Tone(dir, 8000, 1), Tone(dir, 16000, 2)};
  std::vector<FfmpegOutcome> outcomes = RunFfmpegJobs(good);
  ASSERT_EQ(outcomes.size(), 2u);
  for (const FfmpegOutcome& o : outcomes) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.messages, "");
  }
  // Each output alone, by hand, as a test made it before.
  for (const FfmpegJob& job : good) {
    const std::vector<uint8_t> together = ReadFile(job.output);
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y " + job.inputOptions + " -i " + ShellQuoted(job.input) + " " + job.outputOptions +
                  " " + ShellQuoted(job.output + ".alone")),
              0);
    EXPECT_FALSE(together.empty());
    EXPECT_TRUE(together == ReadFile(job.output + ".alone")) << job.output;
  }
  EXPECT_EQ(ReadFile(good[0].output).size(), 8000u * 2 / 5);
  EXPECT_EQ(ReadFile(good[1].output).size(), 16000u * 4 / 5);

  // A file that is no stream between two good jobs: the run fails, and each job is heard
  // alone.
  ASSERT_TRUE(WriteFile(dir + "/junk.aac", std::vector<uint8_t>(64, 0x5A)));
  const std::vector<FfmpegJob> mixed = {Tone(dir, 8000, 2), {"", dir + "/junk.aac", "-f s16le", dir + "/junk.pcm"},
                                        Tone(dir, 11025, 1)};
  outcomes = RunFfmpegJobs(mixed);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].status, 0);
  EXPECT_EQ(outcomes[0].messages, "");
  EXPECT_NE(outcomes[1].status, 0);
  EXPECT_NE(outcomes[1].messages.find("junk.aac"), std::string::npos) << outcomes[1].messages;
  EXPECT_EQ(outcomes[2].status, 0);
  EXPECT_EQ(outcomes[2].messages, "");
  EXPECT_EQ(ReadFile(mixed[2].output).size(), 11025u * 2 / 5);
  EXPECT_TRUE(RunFfmpegJobs({}).empty());

  // Lines holding a note the caller expects are left out of the messages; the status stays.
  ASSERT_NE(outcomes[1].messages.find("End of file"), std::string::npos) << outcomes[1].messages;
  const std::vector<FfmpegOutcome> noted = RunFfmpegJobs({mixed[1]}, "-v error", {"End of file"});
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_NE(noted[0].status, 0);
  EXPECT_EQ(noted[0].messages.find("End of file"), std::string::npos) << noted[0].messages;
}

TEST(FfmpegJobs, QuotesForTheShell) {
  EXPECT_EQ(ShellQuoted("a b"), "'a b'");
  EXPECT_EQ(ShellQuoted("it's"), "'it'\\''s'");
  std::string out;
  ASSERT_EQ(testsupport::Run("printf %s " + ShellQuoted("x'y \"$HOME\" `z`"), &out), 0);
  EXPECT_EQ(out, "x'y \"$HOME\" `z`");
}

}  // namespace
}  // namespace testsupport
