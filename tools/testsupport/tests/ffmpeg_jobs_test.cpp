// Several ffmpeg jobs in one run: each output as a run of its own would make it, and what
// ffmpeg says of a bad input belongs to that input alone.
#include "tools/testsupport/ffmpeg_jobs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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

// Files made several to a run (five sources of pictures, pictures with sound: two runs and one
// file alone) are byte for byte what a run of their own makes; a file already there is kept,
// and one that ffmpeg cannot make leaves the others made and nothing half written.
TEST(LavfiFiles, ARunOfSeveralMakesWhatSeparateRunsMake) {
  const std::string dir = FixtureDir("lavfi_files");
  auto Alone = [&](const std::string& path) { return dir + "/alone-" + std::filesystem::path(path).filename().string(); };
  auto pictures = [&](const std::string& name, const std::string& source, int frames) {
    return LavfiFile{dir + "/" + name + ".yuv", source + "=size=32x32:rate=10", "",
                     "-frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo"};
  };
  const std::string tone = "sine=frequency=440:sample_rate=8000";
  const std::vector<LavfiFile> files = {
      pictures("ts2", "testsrc2", 2), pictures("ts3", "testsrc2", 3), pictures("mandelbrot", "mandelbrot", 2),
      pictures("testsrc", "testsrc", 1), pictures("bars", "smptebars", 2), pictures("rgb", "rgbtestsrc", 2),
      {dir + "/both.nut", "testsrc2=size=32x32:rate=10", tone, "-t 0.3 -c:v rawvideo -c:a pcm_s16le"},
      {dir + "/tone.pcm", "", tone, "-t 0.1 -f s16le"}, pictures("ts4", "testsrc2", 4),
  };
  std::vector<bool> made = MakeLavfiFiles(files);
  ASSERT_EQ(made, std::vector<bool>(files.size(), true));
  for (const LavfiFile& f : files) {
    SCOPED_TRACE(f.path);
    std::string inputs, maps;
    if (!f.video.empty()) {
      inputs += " -f lavfi -i " + ShellQuoted(f.video);
      maps += " -map 0:v";
    }
    if (!f.audio.empty()) {
      maps += f.video.empty() ? " -map 0:a" : " -map 1:a";
      inputs += " -f lavfi -i " + ShellQuoted(f.audio);
    }
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y" + inputs + maps + " " + f.options + " " + ShellQuoted(Alone(f.path))), 0);
    const std::vector<uint8_t> together = ReadFile(f.path);
    EXPECT_FALSE(together.empty());
    EXPECT_TRUE(together == ReadFile(Alone(f.path)));
  }
  EXPECT_EQ(ReadFile(files[1].path).size(), 32u * 32 * 3 / 2 * 3);
  EXPECT_EQ(ReadFile(files[7].path).size(), 8000u * 2 / 10);

  // Kept as it is, though ffmpeg would make something else there.
  ASSERT_TRUE(WriteFile(files[0].path, {1, 2, 3}));
  LavfiFile bad = pictures("bad", "testsrc2", 2);
  bad.options += " -c:v no_such_encoder";
  std::remove(files[3].path.c_str());
  made = MakeLavfiFiles({files[0], bad, files[3]});
  EXPECT_EQ(made, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(ReadFile(files[0].path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(ReadFile(files[3].path) == ReadFile(Alone(files[3].path)));
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().rfind("tmp-", 0), std::string::npos) << entry.path();
  EXPECT_TRUE(ReadFile(bad.path).empty());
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
