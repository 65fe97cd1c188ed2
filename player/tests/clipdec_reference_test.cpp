// clipdec against decoders no one here wrote: ffmpeg for pictures and AAC sound, the reference
// AMR-NB library for speech, and ffmpeg's own seeking; and what the tool says of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sstream>

#include <sys/wait.h>

#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"

namespace {

using cliptest::Clip;

std::string Tool() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/clipdec"; }

struct ToolRun {
  int status;
  std::string out;
};

ToolRun ClipDec(const std::string& args) {
  ToolRun r;
  r.status = testsupport::Run(Tool() + " " + args + " 2>&1", &r.out);
  if (r.status >= 0 && r.status < 256 && WIFEXITED(r.status)) r.status = WEXITSTATUS(r.status);
  return r;
}

std::vector<int16_t> ReadPcm(const std::string& path) {
  const std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return pcm;
}

size_t CountLines(const std::string& text, char first) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += !line.empty() && line[0] == first && line[1] == ' ';
  return n;
}

struct RefCase {
  const char* clip;
  const char* tracks;  // the tool's first lines
  uint32_t width, height;
  const char* sound;   // "aac", "amr" or null
};

class ClipDecReference : public ::testing::TestWithParam<RefCase> {};

TEST_P(ClipDecReference, PicturesAndSoundMatchTheReferences) {
  const RefCase& c = GetParam();
  const std::string clip = Clip(c.clip);
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg or reference AMR encoder";
  const std::string dir = testsupport::FixtureDir("clipdec-ref");
  const std::string yuv = dir + "/pictures.yuv", pcm = dir + "/sound.pcm";
  const ToolRun r = ClipDec("'" + clip + "' --video '" + yuv + "' --audio '" + pcm + "' --list");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, std::string(c.tracks).size()), c.tracks);
  // ffmpeg's pictures and AAC sound of the clip, in one run.
  const bool aac = c.sound && std::string(c.sound) == "aac";
  const std::string ffPictures = dir + "/ff.yuv", ffSound = dir + "/ff.pcm";
  std::string said;
  if (c.width || aac) {
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -i '" + clip + "'" +
                                   (c.width ? " -map 0:v -f rawvideo -pix_fmt yuv420p '" + ffPictures + "'" : "") +
                                   (aac ? " -map 0:a -f s16le '" + ffSound + "'" : "") + " 2>&1",
                               &said),
              0)
        << said;
  }
  if (c.width) {
    const std::vector<uint8_t> ours = testsupport::ReadFile(yuv);
    const size_t pictureBytes = size_t{c.width} * c.height * 3 / 2;
    const int count = cliptest::FfprobePictureCount(clip);
    ASSERT_GT(count, 0);
    EXPECT_EQ(ours.size(), size_t(count) * pictureBytes);
    EXPECT_EQ(CountLines(r.out, 'v'), size_t(count));
    const std::vector<double> psnr = cliptest::PicturePsnrs(ours, testsupport::ReadFile(ffPictures), pictureBytes);
    ASSERT_EQ(psnr.size(), size_t(count));
    const double mean = std::accumulate(psnr.begin(), psnr.end(), 0.0) / double(psnr.size());
    std::printf("[ psnr     ] %s: %d pictures, mean %.1f dB, lowest %.1f dB\n", c.clip, count, mean,
                *std::min_element(psnr.begin(), psnr.end()));
    EXPECT_GE(mean, 50.0);
    EXPECT_GE(*std::min_element(psnr.begin(), psnr.end()), 40.0);
  }
  if (!c.sound) return;
  const std::vector<int16_t> sound = ReadPcm(pcm);
  ASSERT_FALSE(sound.empty());
  size_t listed = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned t, d, bytes;
    if (std::sscanf(line.c_str(), "a %u %u %u", &t, &d, &bytes) == 3) listed += bytes;
  }
  EXPECT_EQ(listed, sound.size() * 2);
  if (aac) {
    const std::vector<int16_t> ff = ReadPcm(ffSound);
    EXPECT_EQ(sound.size(), ff.size());
    const double snr = cliptest::SnrDb(sound, ff);
    std::printf("[ snr      ] %s: %.1f dB against ffmpeg\n", c.clip, snr);
    EXPECT_GE(snr, 80.0);
  } else {
    // The clip holds the reference encoder's frames as they were: the same decode, sample
    // for sample.
    const std::vector<int16_t> reference = cliptest::ReferenceAmrDecode(Clip("amr.amr"));
    ASSERT_GE(reference.size(), sound.size());
    EXPECT_GE(sound.size(), 8000u * 19 / 10);
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), reference.begin()));
  }
}

const RefCase kRefCases[] = {
    {"av.mp4", "video 176x144 m4vs\naudio 22050 1 aac\n", 176, 144, "aac"},
    {"av.mov", "video 176x144 m4vs\naudio 16000 1 aac\n", 176, 144, "aac"},
    {"av.3g2", "video 176x144 m4vs\naudio 8000 1 aac\n", 176, 144, "aac"},
    {"sound.m4a", "audio 44100 2 aac\n", 0, 0, "aac"},
    {"video.mp4", "video 128x96 m4vs\n", 128, 96, nullptr},
    {"bframes.mp4", "video 176x144 m4vs\n", 176, 144, nullptr},
    {"h263amr.3gp", "video 176x144 263\naudio 8000 1 amrn\n", 176, 144, "amr"},
    {"avc.mp4", "video 176x144 264\naudio 22050 1 aac\n", 176, 144, "aac"},
    {"avc.mov", "video 174x142 264\naudio 16000 1 aac\n", 174, 142, "aac"},
    {"avc.3gp", "video 176x144 264\naudio 8000 1 aac\n", 176, 144, "aac"},
};

INSTANTIATE_TEST_SUITE_P(Clips, ClipDecReference, ::testing::ValuesIn(kRefCases), [](const auto& info) {
  std::string name = info.param.clip;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

// H.264 pictures are ffmpeg's bit for bit.
TEST(ClipDecH264, PicturesAreFfmpegsBitForBit) {
  for (const char* name : {"avc.mp4", "avc.mov", "avc.3gp"}) {
    const std::string clip = Clip(name);
    if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
    const std::string yuv = testsupport::FixtureDir("clipdec-avc") + "/pictures.yuv";
    const ToolRun r = ClipDec("'" + clip + "' --video '" + yuv + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<uint8_t> ours = testsupport::ReadFile(yuv), theirs = cliptest::FfmpegPictures(clip);
    ASSERT_FALSE(theirs.empty()) << name;
    EXPECT_TRUE(ours == theirs) << name << ": " << ours.size() << " bytes, ffmpeg " << theirs.size();
  }
}

class ClipDecSeek : public ::testing::TestWithParam<const char*> {};

TEST_P(ClipDecSeek, OnePictureAfterASeekIsFfmpegsPictureAtThatTime) {
  const std::string clip = Clip(GetParam());
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = testsupport::FixtureDir("clipdec-seek");
  const std::string all = dir + "/all.yuv", one = dir + "/one.yuv", ff = dir + "/ff.yuv";
  ASSERT_EQ(ClipDec("'" + clip + "' --video '" + all + "'").status, 0);
  const std::vector<uint8_t> whole = testsupport::ReadFile(all);
  const size_t bytes = 176 * 144 * 3 / 2;
  ASSERT_EQ(whole.size(), 100 * bytes);
  // Twenty picture times spread over the clip, on and between key frames (every 12th). ffmpeg
  // seeks in one run: the clip is an input twenty times, each with its own -ss and output.
  std::string seeks = "ffmpeg -nostdin -v error -y", outputs;
  for (int k = 0; k < 100; k += 5) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", k * 40 / 1000.0);
    seeks += " -ss " + std::string(seconds) + " -i '" + clip + "'";
    outputs += " -map " + std::to_string(k / 5) + ":v -frames:v 1 -f rawvideo -pix_fmt yuv420p '" + ff +
               std::to_string(k) + "'";
  }
  std::string said;
  ASSERT_EQ(testsupport::Run(seeks + outputs + " 2>&1", &said), 0) << said;
  EXPECT_EQ(said, "");
  for (int k = 0; k < 100; k += 5) {
    const int ms = k * 40;
    const ToolRun r = ClipDec("'" + clip + "' --seek " + std::to_string(ms) + " --frames 1 --list --video '" + one + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("v " + std::to_string(ms) + " 40"), std::string::npos) << r.out;
    const std::vector<uint8_t> ours = testsupport::ReadFile(one), theirs = testsupport::ReadFile(ff + std::to_string(k));
    ASSERT_EQ(ours.size(), bytes) << ms;
    ASSERT_EQ(theirs.size(), bytes) << ms;
    EXPECT_GE(testsupport::Psnr(ours.data(), theirs.data(), bytes), 40.0) << ms;
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), whole.begin() + long(k * bytes))) << ms;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipDecSeek, ::testing::Values("seek.mp4", "avcseek.mp4"), [](const auto& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
});

TEST(ClipDecErrors, BadInputGivesAMessageAndStatusOne) {
  const std::string av = Clip("av.mp4"), main = Clip("avcmain.mp4");
  if (av.empty() || main.empty()) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = testsupport::FixtureDir("clipdec-bad");
  const std::vector<uint8_t> whole = testsupport::ReadFile(av);
  ASSERT_TRUE(testsupport::WriteFile(dir + "/cut.mp4", std::vector<uint8_t>(whole.begin(), whole.begin() + 3000)));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/speech.amr", std::vector<uint8_t>{'#', '!', 'A', 'M', 'R', '\n', 0x7C}));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/clip.xyz", whole));
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"'" + dir + "/none.mp4'", 1, "cannot read"},
      {"'" + dir + "/cut.mp4'", 1, "cannot open"},
      {"'" + dir + "/speech.amr'", 1, "cannot open"},
      {"'" + dir + "/clip.xyz'", 1, "cannot open"},
      {"dtv:12345", 1, "cannot open"},
      {"", 2, "usage"},
      {"'" + av + "' --seek soon", 2, "--seek"},
      {"'" + av + "' --frames", 2, "unknown or incomplete"},
      {"'" + av + "' --video /no/such/folder/x.yuv", 1, "cannot create"},
      {"'" + av + "' --seek 99000", 1, "cannot seek"},
      // H.264 other than Baseline: its stream header is refused, so its video has no decoder.
      {"'" + main + "' --video '" + dir + "/main.yuv'", 1, "no decoder for video codec '264'"},
  };
  for (const auto& c : cases) {
    const ToolRun r = ClipDec(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
