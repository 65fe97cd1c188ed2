// waveplay against WAV files made by ffmpeg, on the manual clock: what it records is the input
// byte for byte (read back by ffmpeg), each header ends at the bytes so far at the byte rate,
// shifted by exactly the pauses, and a reset at T keeps exactly the first T ms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

class WaveplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FixtureDir("waveplay");
    static const bool haveFfmpeg = testsupport::Run("ffmpeg -version > /dev/null 2>&1") == 0;  // once a process
    if (!haveFfmpeg) GTEST_SKIP() << "no ffmpeg";
  }
  int Play(const std::string& args) { return testsupport::Run(testsupport::BinDir() + "/waveplay " + args + " 2>/dev/null"); }
  // Several sines in one ffmpeg run (an ffmpeg start costs more than the files).
  struct Sine {
    std::string name;
    int rate, channels;
    std::string codec;
  };
  std::vector<std::string> MakeAll(const std::vector<Sine>& sines, double seconds) {
    std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=" + std::to_string(seconds);
    std::vector<std::string> paths;
    for (const Sine& s : sines) {
      paths.push_back(dir_ + "/" + s.name);
      command += " -ar " + std::to_string(s.rate) + " -ac " + std::to_string(s.channels) + " -c:a " + s.codec + " '" +
                 paths.back() + "'";
    }
    EXPECT_EQ(testsupport::Run(command), 0);
    return paths;
  }
  // 16-bit PCM of files as ffmpeg decodes them, all in one run (each file alone when that run
  // fails or says anything, so that one bad file spoils only its own decode).
  std::vector<std::string> Decode(const std::vector<std::string>& paths) {
    std::vector<testsupport::FfmpegJob> jobs;
    for (const std::string& path : paths) {
      std::remove((path + ".s16").c_str());
      jobs.push_back({"", path, "-f s16le", path + ".s16"});
    }
    testsupport::RunFfmpegJobs(jobs);
    std::vector<std::string> pcm;
    for (const std::string& path : paths) {
      const std::vector<uint8_t> bytes = testsupport::ReadFile(path + ".s16");
      pcm.emplace_back(bytes.begin(), bytes.end());
    }
    return pcm;
  }
  std::vector<std::vector<std::string>> Log(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      lines.push_back(w);
    }
    return lines;
  }
  std::string dir_;
};

TEST_F(WaveplayTest, RecordsTheInputByteForByte) {
  const std::vector<Sine> cases = {
      {"m8.wav", 8000, 1, "pcm_u8"},
      {"s11.wav", 11025, 2, "pcm_u8"},
      {"m22.wav", 22050, 1, "pcm_s16le"},
      {"s48.wav", 48000, 2, "pcm_s16le"},
  };
  const std::vector<std::string> ins = MakeAll(cases, 0.77);
  std::vector<std::string> files;  // each input, then its recording
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::string out = dir_ + "/rec-" + cases[k].name, log = dir_ + "/log-" + cases[k].name + ".txt";
    ASSERT_EQ(Play("'" + ins[k] + "' --clock manual --record '" + out + "' --log '" + log + "'"), 0) << cases[k].name;
    files.insert(files.end(), {ins[k], out});
  }
  const std::vector<std::string> pcm = Decode(files);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Sine& c = cases[k];
    SCOPED_TRACE(c.name);
    const std::string log = dir_ + "/log-" + c.name + ".txt";
    const std::string& expected = pcm[2 * k];
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(pcm[2 * k + 1] == expected);
    // Each done tick is the bytes so far at the byte rate, to the ms.
    const int blockAlign = c.channels * (c.codec == "pcm_u8" ? 1 : 2);
    const long byteRate = long(c.rate) * blockAlign;
    long bytes = 0;
    int dones = 0;
    for (const auto& line : Log(log)) {
      if (line[0] != "done") continue;
      bytes += std::stol(line[2]);
      EXPECT_EQ(std::stol(line[1]), (bytes * 1000 + byteRate - 1) / byteRate) << bytes;
      ++dones;
    }
    EXPECT_EQ(dones, 8);
  }
}

TEST_F(WaveplayTest, PausesShiftTheDoneTicksAndResetKeepsTheFirstMilliseconds) {
  const std::string in = MakeAll({{"p.wav", 16000, 1, "pcm_s16le"}}, 2.0)[0];
  const std::string out = dir_ + "/p-rec.wav", log = dir_ + "/p-log.txt";
  ASSERT_EQ(Play("'" + in + "' --clock manual --record '" + out + "' --log '" + log +
                 "' --at 150:pause --at 420:restart --at 500:volume=30 --at 1230:reset"),
            0);
  // Played: 150 ms, then from 420 to 1230: 960 ms in all, 32 bytes a millisecond.
  const std::vector<std::string> pcm = Decode({in, out});
  const std::string &whole = pcm[0], &kept = pcm[1];
  ASSERT_EQ(kept.size(), 960u * 32);
  EXPECT_TRUE(kept == whole.substr(0, kept.size()));
  std::vector<std::string> kinds;
  long bytes = 0;
  for (const auto& line : Log(log)) {
    kinds.push_back(line[0]);
    if (line[0] == "done" && line[2] == "3200") {
      // A full header: its end is the bytes so far at the byte rate, plus the 270 ms paused
      // once it ended after the pause.
      bytes += 3200;
      const long ms = bytes / 32;
      EXPECT_EQ(std::stol(line[1]), ms > 150 ? ms + 270 : ms);
    }
    if (line[0] == "volume") {
      EXPECT_EQ(line[2], "30");
    }
    if (line[0] == "pause") {
      EXPECT_EQ(line[1], "150");
    }
    if (line[0] == "reset") {
      EXPECT_EQ(line[1], "1230");
    }
  }
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "open");
  EXPECT_EQ(kinds.back(), "close");
}

TEST_F(WaveplayTest, BadArgumentsExitWith1) {
  const std::string in = MakeAll({{"ok.wav", 8000, 1, "pcm_u8"}}, 0.1)[0];
  const std::string notWav = dir_ + "/not.wav";
  testsupport::WriteFile(notWav, std::vector<uint8_t>(100, 7));
  for (const std::string& args :
       {std::string(""), "'" + in + "' --at 100", "'" + in + "' --at x:pause", "'" + in + "' --at 5:volume=101",
        "'" + in + "' --audio loud", "'" + in + "' --clock fast", "'" + in + "' --bogus", "'" + notWav + "'",
        "'" + dir_ + "/missing.wav'", "'" + in + "' '" + in + "'"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Play(args), 1);
  }
  EXPECT_EQ(Play("'" + in + "' --audio null"), 0);  // real time, 100 ms
}

// The SDL2 sink on SDL's silent driver: the device still plays on the stand-in clock.
TEST_F(WaveplayTest, SdlSinkPlaysInRealTime) {
  const std::string in = MakeAll({{"sdl.wav", 22050, 2, "pcm_s16le"}}, 0.3)[0];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::Run("SDL_AUDIODRIVER=dummy " + testsupport::BinDir() + "/waveplay '" + in +
                             "' --audio sdl --at 100:volume=40 2>/dev/null"),
            0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 290.0);
}

}  // namespace
