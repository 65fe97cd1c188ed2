// AAC-LC streams from ffmpeg's encoder and from ours, re-coded by bsacwrite and read back by
// bsacdec: the two spectra logs must be equal, and each source must show the tool it is there
// to exercise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string Dir() { return testsupport::FixtureDir("bsacwrite"); }
std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Noise, a tone and clicks shared by both channels (the pair keeps a common window).
std::string Source(int rate, int channels) {
  std::string left = "0.15*(random(0)-0.5)+if(lt(mod(t\\,0.25)\\,0.003)\\,0.5\\,0)+0.1*sin(2*PI*440*t)";
  std::string right = "0.15*(random(0)-0.5)+if(lt(mod(t\\,0.25)\\,0.003)\\,0.4\\,0)+0.1*sin(2*PI*440*t)+0.03*sin(2*PI*1200*t)";
  return "aevalsrc=" + left + (channels == 2 ? "|" + right : "") + ":d=0.5:s=" + std::to_string(rate);
}

struct Case {
  const char* name;
  bool ours;          // our AAC encoder instead of ffmpeg's
  int rate;
  int channels;
  const char* ffmpeg; // encoder options
  const char* write;  // bsacwrite options
  std::vector<const char*> shows;  // text the log must hold
  const char* source = nullptr;    // a lavfi source in place of the default
};

TEST(BsacStreamMatrix, DecoderLogEqualsWriterLog) {
  const Case cases[] = {
      {"mono 44.1k windows and groupings", false, 44100, 1, "-b:a 32k -cutoff 8000 -aac_tns 1", "",
       {"window_sequence 0", "window_sequence 1", "window_sequence 2", "window_sequence 3", "grouping 0 "}},
      {"stereo 44.1k all M/S, two streams", false, 44100, 2, "-b:a 64k -cutoff 8000 -aac_ms 1 -aac_is 0", "--streams 2",
       {"ms_mask_present 2", "window_sequence 2"}},
      {"stereo 44.1k intensity", false, 44100, 2, "-b:a 40k -cutoff 10000 -aac_ms 1 -aac_is 1", "--streams 4",
       {"ms_mask_present 3", "stereo_info"}},
      {"stereo 44.1k L/R", false, 44100, 2, "-b:a 48k -cutoff 9000 -aac_ms 0 -aac_is 0", "",
       {"ms_mask_present 0"}},
      {"stereo 48k top layer 0", false, 48000, 2, "-b:a 48k -cutoff 8000", "--top-layer 0", {"top_layer 0"}},
      {"stereo 44.1k segmented, intensity, two streams", false, 44100, 2, "-b:a 40k -cutoff 9000 -aac_ms 1 -aac_is 1",
       "--segmented --streams 2", {"sba_mode 1", "ms_mask_present 3", "window_sequence 2"}},
      {"mono 22.05k segmented top layer 8", false, 22050, 1, "-b:a 24k -cutoff 6000", "--segmented --top-layer 8",
       {"sba_mode 1", "top_layer 8"}},
      {"mono 32k top layer 5", false, 32000, 1, "-b:a 32k -cutoff 7000", "--top-layer 5", {"top_layer 5"}},
      {"stereo 24k", false, 24000, 2, "-b:a 32k -cutoff 6000", "--streams 2", {"channel 1"}},
      {"mono 22.05k", false, 22050, 1, "-b:a 24k -cutoff 6000", "", {"channel 0"}},
      {"mono 16k", false, 16000, 1, "-b:a 16k", "", {"channel 0"}},
      {"stereo 12k", false, 12000, 2, "-b:a 24k", "", {"channel 1"}},
      {"mono 11.025k", false, 11025, 1, "-b:a 16k", "", {"channel 0"}},
      {"stereo 8k", false, 8000, 2, "-b:a 16k", "--streams 4", {"channel 1"}},
      {"mono 44.1k TNS on short and long windows", false, 44100, 1, "-b:a 48k -cutoff 8000 -aac_tns 1", "",
       {" tns [", "window_sequence 2"},
       "aevalsrc=0.4*(random(0)-0.5)*exp(-mod(t\\,0.05)*80):d=0.5:s=44100"},
      {"mono 16k from our encoder", true, 16000, 1, "", "", {"channel 0"}},
      {"stereo 24k from our encoder", true, 24000, 2, "", "", {"channel 1"}},
  };
  // ffmpeg makes every case's source in one run: a start of ffmpeg costs more than an encode
  // here.
  std::vector<testsupport::FfmpegJob> jobs;
  for (const Case& c : cases) {
    const std::string base = Dir() + "/" + std::to_string(&c - cases);
    if (c.ours) {
      jobs.push_back({"-f lavfi", Source(c.rate, c.channels), "", base + ".wav"});
    } else {
      jobs.push_back({"-f lavfi", c.source ? std::string(c.source) : Source(c.rate, c.channels),
                      std::string("-c:a aac ") + c.ffmpeg + " -aac_pns 0 -flags +bitexact -f adts", base + ".aac"});
    }
  }
  const std::vector<testsupport::FfmpegOutcome> made = testsupport::RunFfmpegJobs(jobs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = Dir() + "/" + std::to_string(&c - cases);
    const testsupport::FfmpegOutcome& source = made[static_cast<size_t>(&c - cases)];
    ASSERT_EQ(source.status, 0) << source.messages;
    if (c.ours) {
      const std::string encode = "'" + testsupport::BinDir() + "/aacenc' '" + base + ".wav' '" + base + ".aac' >/dev/null";
      ASSERT_EQ(testsupport::Run(encode), 0) << encode;
    }
    std::string write = "'" + testsupport::BinDir() + "/bsacwrite' " + c.write + " --spectra '" + base + ".w.txt' '" + base +
                        ".aac' '" + base + ".bsac' 2>/dev/null";
    ASSERT_EQ(testsupport::Run(write), 0) << write;
    std::string read = "'" + testsupport::BinDir() + "/bsacdec' --spectra '" + base + ".d.txt' '" + base + ".bsac'";
    ASSERT_EQ(testsupport::Run(read), 0) << read;
    std::string written = ReadText(base + ".w.txt"), decoded = ReadText(base + ".d.txt");
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(written == decoded) << "logs differ";
    for (const char* text : c.shows) EXPECT_NE(written.find(text), std::string::npos) << text;
  }
}

// Each frame's " lines" rows of a spectra log, by frame number.
std::map<int, std::string> LinesByFrame(const std::string& log) {
  std::map<int, std::string> frames;
  int frame = -1;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string row = log.substr(at, end - at);
    if (row.rfind("frame ", 0) == 0) frame = std::atoi(row.c_str() + 6);
    if (row.rfind(" lines", 0) == 0) frames[frame] += row + "\n";
    at = end + 1;
  }
  return frames;
}

// A dense source (stereo 44.1k at 112 kbit/s, noise and tones) in segments at the top layer
// the writer picks: no segment end may alter a bit, so the decoder reads the lines that one
// code through the frame carries. A frame beyond the layer-size table (no top layer carries
// every plane) is named apart and left out.
TEST(BsacStreamMatrix, DenseSegmentedFramesKeepEveryBit) {
  const std::string base = Dir() + "/dense";
  std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc="
                     "0.2*(random(0)-0.5)+0.2*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t)|"
                     "0.15*(random(0)-0.5)+0.2*sin(2*PI*660*t)+0.1*sin(2*PI*5200*t):d=0.15:s=44100'"
                     " -c:a aac -b:a 112k -flags +bitexact -f adts '" + base + ".aac'";
  ASSERT_EQ(testsupport::Run(make), 0) << make;
  std::string complaints;
  ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/bsacwrite' --segmented --spectra '" + base + ".w.txt' '" + base + ".aac' '" +
                                 base + ".bsac' 2>&1",
                             &complaints),
            0);
  EXPECT_EQ(complaints.find("differ from the source"), std::string::npos) << complaints;
  ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/bsacdec' --spectra '" + base + ".d.txt' '" + base + ".bsac'"), 0);
  std::string decoded = ReadText(base + ".d.txt");
  EXPECT_TRUE(decoded == ReadText(base + ".w.txt")) << "logs differ";
  ASSERT_EQ(testsupport::Run("'" + testsupport::BinDir() + "/bsacwrite' --top-layer 63 --spectra '" + base + ".one.txt' '" + base +
                             ".aac' '" + base + ".one.bsac'"),
            0);
  std::map<int, std::string> source = LinesByFrame(ReadText(base + ".one.txt")), carried = LinesByFrame(decoded);
  ASSERT_EQ(carried.size(), source.size());
  int checked = 0;
  for (const auto& [frame, lines] : source) {
    if (complaints.find("frame " + std::to_string(frame) + ": no top layer") != std::string::npos) continue;
    EXPECT_TRUE(carried[frame] == lines) << "frame " << frame;
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

TEST(BsacStreamMatrix, DamagedInputIsRefused) {
  const std::string base = Dir() + "/damaged";
  ASSERT_TRUE(testsupport::WriteFile(base + ".aac", {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}));
  EXPECT_NE(testsupport::Run("'" + testsupport::BinDir() + "/bsacwrite' '" + base + ".aac' '" + base + ".bsac' 2>/dev/null"), 0);
  ASSERT_TRUE(testsupport::WriteFile(base + ".bsac", {'B', 'S', 'A', 'C', 1, 0, 9, 1}));
  EXPECT_NE(testsupport::Run("'" + testsupport::BinDir() + "/bsacdec' --spectra '" + base + ".txt' '" + base + ".bsac' 2>/dev/null"), 0);
}

}  // namespace
