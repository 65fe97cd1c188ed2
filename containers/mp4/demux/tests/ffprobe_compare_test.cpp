// mp4dump against a reader no one here wrote: ffmpeg makes files of many kinds, and every
// sample's size, time and key flag that mp4dump reports must equal what ffprobe reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "containers/mp4/tests/test_support.h"

namespace {

struct Fixture {
  const char* name;
  const char* file;
  const char* args;   // ffmpeg arguments after the inputs
  const char* inputs; // lavfi inputs
  const char* codecs; // expected codec per track, space separated
};

const char* kVideo = "-f lavfi -i testsrc=size=176x144:rate=15 ";
const char* kTone = "-f lavfi -i sine=frequency=1000:sample_rate=44100 ";

const Fixture kFixtures[] = {
    {"Mpeg4AacMp4", "a.mp4", "-t 2 -c:v mpeg4 -g 8 -c:a aac -b:a 64k", "VA", "m4vs aac"},
    {"Mpeg4AacFaststart", "b.mp4", "-t 2 -c:v mpeg4 -g 5 -c:a aac -movflags faststart", "VA", "m4vs aac"},
    {"H264Baseline", "c.mp4", "-t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 10 -c:a aac",
     "VA", "264 aac"},
    {"H263Aac3gp", "d.3gp", "-t 2 -c:v h263 -g 8 -c:a aac -ar 22050 -f 3gp", "VA", "263 aac"},
    {"H263Aac3g2", "e.3g2", "-t 2 -c:v h263 -g 8 -c:a aac -f 3g2", "VA", "263 aac"},
    {"Mpeg4AacMov", "f.mov", "-t 2 -c:v mpeg4 -g 8 -c:a aac", "VA", "m4vs aac"},
    {"AacOnlyM4a", "g.m4a", "-t 2 -c:a aac -b:a 96k", "A", "aac"},
    {"FragmentedMpeg4Aac", "h.mp4", "-t 2 -c:v mpeg4 -g 8 -c:a aac -movflags frag_keyframe+empty_moov",
     "VA", "m4vs aac"},
    {"FragmentedH264", "i.mp4",
     "-t 2 -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 6 -movflags frag_keyframe+empty_moov",
     "V", "264"},
    {"MovTextSubtitles", "j.mp4", "-t 2 -c:v mpeg4 -g 8 -c:s mov_text", "VS", "m4vs tx3g"},
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

struct Sample {
  long time;
  long size;
  int key;
  long end;  // ffprobe: where the packet's duration ends, in ms
};

std::string Dir() {
  static const std::string dir = testsupport::FixtureDir("containers/mp4/demux_fixtures");
  return dir;
}

// ffprobe's packets of every stream (by its place, from 0), from one run of ffprobe, with times
// turned into milliseconds the way the demuxer rounds them (up). Both place samples through the
// edit list; the encoder's start-up samples before its first shown time come out at 0.
std::map<int, std::vector<Sample>> Probe(const std::string& file) {
  std::string out;
  mp4test::Run("ffprobe -v error -show_entries stream=index,time_base:packet=stream_index,dts,duration,size,flags "
               "-of csv '" + file + "'",
               &out);
  // The packets come first, the streams with their time bases after them.
  std::map<int, std::pair<long, long>> timeBases;
  std::vector<std::string> packets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    int stream;
    long num = 1, den = 1;
    if (line.rfind("packet,", 0) == 0) packets.push_back(line.substr(7));
    else if (std::sscanf(line.c_str(), "stream,%d,%ld/%ld", &stream, &num, &den) == 3) timeBases[stream] = {num, den};
  }
  std::map<int, std::vector<Sample>> samples;
  for (const std::string& line : packets) {
    int stream;
    long dts, duration, size;
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%d,%ld,%ld,%ld,%7s", &stream, &dts, &duration, &size, flags) < 5) continue;
    const auto [num, den] = timeBases.count(stream) ? timeBases[stream] : std::pair<long, long>{1, 1};
    long units = std::max(dts * num, 0L);
    long end = (units + duration * num) * 1000 / den;
    samples[stream].push_back({(units * 1000 + den - 1) / den, size, flags[0] == 'K', end});
  }
  return samples;
}

struct Dump {
  std::vector<std::string> tracks;
  std::map<int, std::vector<Sample>> samples;
  int status;
};

Dump RunDump(const std::string& args) {
  Dump dump;
  std::string out;
  dump.status = mp4test::Run(mp4test::BinDir() + "/mp4dump " + args + " 2>&1", &out);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("track ", 0) == 0) {
      dump.tracks.push_back(line);
      continue;
    }
    int track;
    Sample s{};
    if (std::sscanf(line.c_str(), "%d %ld %ld %d", &track, &s.time, &s.size, &s.key) == 4 &&
        s.key <= 1)
      dump.samples[track].push_back(s);
  }
  return dump;
}

// Every track's samples from mp4dump against ffprobe's packets of the same stream. A codec
// written "~code" has its code checked only.
void ExpectSameAsFfprobe(const std::string& file, const std::string& codecList) {
  Dump dump = RunDump("'" + file + "'");
  ASSERT_EQ(dump.status, 0);
  std::istringstream codecs(codecList);
  std::vector<std::string> expected;
  for (std::string c; codecs >> c;) expected.push_back(c);
  ASSERT_EQ(dump.tracks.size(), expected.size());
  std::map<int, std::vector<Sample>> probed = Probe(file);
  for (size_t t = 0; t < expected.size(); ++t) {
    const bool compare = expected[t][0] != '~';
    if (!compare) expected[t].erase(0, 1);
    EXPECT_NE(dump.tracks[t].find(" " + expected[t] + " "), std::string::npos) << dump.tracks[t];
    if (dump.tracks[t].find(" video ") != std::string::npos) {
      EXPECT_NE(dump.tracks[t].find(" 176x144 "), std::string::npos) << dump.tracks[t];
    }
    if (!compare) continue;
    const std::vector<Sample>& want = probed[int(t)];
    const std::vector<Sample>& got = dump.samples[int(t + 1)];
    ASSERT_FALSE(want.empty());
    // ffprobe leaves out samples that the edit list cuts off at the end (the empty closing
    // sample of a subtitle track); the demuxer hands them out.
    ASSERT_GE(got.size(), want.size()) << "track " << t + 1;
    for (size_t i = want.size(); i < got.size(); ++i)
      EXPECT_GE(got[i].time, want.back().end) << "track " << t + 1 << " extra sample " << i;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].size, want[i].size) << "track " << t + 1 << " sample " << i;
      ASSERT_EQ(got[i].time, want[i].time) << "track " << t + 1 << " sample " << i;
      ASSERT_EQ(got[i].key, want[i].key) << "track " << t + 1 << " sample " << i;
    }
  }
}

void WriteSubtitles() {
  std::ofstream srt(Dir() + "/subs.srt");
  srt << "1\n00:00:00,200 --> 00:00:00,700\nFirst line\n\n"
         "2\n00:00:01,000 --> 00:00:01,600\n<b>Bold</b> and plain\n\n";
}

// The sources of a fixture as inputs of a run of its own.
std::string Inputs(const Fixture& f) {
  std::string inputs;
  for (const char* c = f.inputs; *c; ++c)
    inputs += *c == 'S' ? "-i '" + Dir() + "/subs.srt' " : *c == 'V' ? kVideo : kTone;
  return inputs;
}

class Mp4DumpVsFfprobe : public ::testing::TestWithParam<Fixture> {
 public:
  // Every fixture's file made before the first case by one run of ffmpeg: the three sources
  // once, each output mapping the ones it takes alone, in the same order.
  static void SetUpTestSuite() {
    if (!mp4test::HaveTool("ffmpeg") || !mp4test::HaveTool("ffprobe")) return;
    WriteSubtitles();
    std::string command = "ffmpeg -v error -y " + std::string(kVideo) + kTone + "-i '" + Dir() + "/subs.srt' ";
    for (const Fixture& f : kFixtures) {
      for (const char* c = f.inputs; *c; ++c) command += *c == 'V' ? "-map 0:v " : *c == 'A' ? "-map 1:a " : "-map 2:s ";
      command += std::string(f.args) + " '" + Dir() + "/" + f.file + "' ";
    }
    made_ = mp4test::Run(command + "2>&1") == 0;
  }

 protected:
  void SetUp() override {
    if (!mp4test::HaveTool("ffmpeg") || !mp4test::HaveTool("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  }
  static bool made_;
};
bool Mp4DumpVsFfprobe::made_ = false;

TEST_P(Mp4DumpVsFfprobe, EverySampleMatches) {
  const Fixture& f = GetParam();
  const std::string file = Dir() + "/" + f.file;
  // Made alone when the run of them all failed, so that the failing one is named.
  if (!made_) {
    WriteSubtitles();
    ASSERT_EQ(mp4test::Run("ffmpeg -v error -y " + Inputs(f) + f.args + " '" + file + "' 2>&1"), 0)
        << "ffmpeg could not make " << f.name;
  }
  ExpectSameAsFfprobe(file, f.codecs);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4DumpVsFfprobe, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

class Mp4DumpTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mp4test::HaveTool("ffmpeg") || !mp4test::HaveTool("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  }
};

// Files of the writer read back sample for sample as ffprobe reads them.
TEST_F(Mp4DumpTool, WriterRoundTrip) {
  const std::string ff = "ffmpeg -v error -y ";
  ASSERT_EQ(mp4test::Run(ff + kVideo + "-t 2 -c:v mpeg4 -g 8 -bf 0 -f m4v '" + Dir() + "/rt.m4v'"), 0);
  ASSERT_EQ(mp4test::Run(ff + kTone + "-t 2 -c:a aac -b:a 64k -f adts '" + Dir() + "/rt.aac'"), 0);
  {
    std::ofstream srt(Dir() + "/rt.srt");
    srt << "1\n00:00:00,000 --> 00:00:00,700\nFirst\n\n2\n00:00:00,900 --> 00:00:01,500\nSecond\n\n";
  }
  for (const char* brand : {"3gp", "mp4"}) {
    const std::string out = Dir() + "/rt." + brand;
    ASSERT_EQ(mp4test::Run(mp4test::BinDir() + "/mp4write -o '" + out + "' --video '" + Dir() +
                           "/rt.m4v' --fps 15 --audio '" + Dir() + "/rt.aac' --text '" + Dir() +
                           "/rt.srt' --brand " + brand + " 2>&1"),
              0);
    // The writer keeps the gap between subtitles as an empty edit, which ffprobe turns into
    // a repeat of the first subtitle; the text track is checked against the subtitle file.
    ExpectSameAsFfprobe(out, "~tx3g aac m4vs");
    std::string text;
    mp4test::Run(mp4test::BinDir() + "/mp4dump --text '" + out + "'", &text);
    EXPECT_NE(text.find("\n1 0 7 1 \"First\" runs 0--1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1 900 8 1 \"Second\" runs 0--1\n"), std::string::npos) << text;
  }
}

TEST_F(Mp4DumpTool, SeeksFirstAndRefusesBadFiles) {
  const std::string file = Dir() + "/seek.mp4";
  ASSERT_EQ(mp4test::Run("ffmpeg -v error -y " + std::string(kVideo) + "-t 2 -c:v mpeg4 -g 10 '" + file + "'"), 0);
  Dump dump = RunDump("--seek 1000 '" + file + "'");
  ASSERT_EQ(dump.status, 0);
  // Key frames every 10 pictures at 15 per second: 1000 ms goes back to 667 ms.
  const std::vector<Sample>& samples = dump.samples[1];
  ASSERT_EQ(samples.size(), 20u);
  EXPECT_EQ(samples[0].time, 667);
  EXPECT_EQ(samples[0].key, 1);

  std::vector<uint8_t> bytes = mp4test::ReadFile(file);
  struct Case {
    const char* name;
    size_t keep;  // bytes kept from the start
  };
  const Case cases[] = {{"empty", 0}, {"header only", 40}, {"half", bytes.size() / 2}};
  for (const Case& c : cases) {
    const std::string bad = Dir() + "/bad.mp4";
    std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(c.keep));
    std::string out;
    int status = mp4test::Run(mp4test::BinDir() + "/mp4dump '" + bad + "' 2>&1 >/dev/null", &out);
    EXPECT_NE(status, 0) << c.name;
    EXPECT_NE(out.find("mp4dump: "), std::string::npos) << c.name << ": " << out;
  }
  EXPECT_NE(mp4test::Run(mp4test::BinDir() + "/mp4dump '" + Dir() + "/missing.mp4' 2>/dev/null"), 0);
}

}  // namespace

// Track durations as ffprobe gives them (start time plus duration), with the edit lists ffmpeg
// writes and without them: AAC's start-up frame cut off, B-frame reordering, a delayed track.
TEST_F(Mp4DumpTool, TrackDurationsFollowTheEditListsAsFfprobeReadsThem) {
  const struct {
    const char* file;
    const char* args;
  } cases[] = {
      {"d1.mp4", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v mpeg4 -c:a aac"},
      {"d2.mp4", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v mpeg4 -c:a aac "
                 "-use_editlist 0"},
      {"d3.m4a", "-f lavfi -i sine=sample_rate=22050 -t 2.5 -c:a aac"},
      {"d4.m4a", "-f lavfi -i sine=sample_rate=22050 -t 2.5 -c:a aac -use_editlist 0"},
      {"d5.m4a", "-itsoffset 0.5 -f lavfi -i sine=sample_rate=44100 -t 2 -c:a aac"},
      {"d6.mp4", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=22050 -t 2 -pix_fmt yuv420p "
                 "-c:v libx264 -profile:v main -c:a aac"},
  };
  for (const auto& c : cases) {
    const std::string file = Dir() + "/" + c.file;
    ASSERT_EQ(mp4test::Run("ffmpeg -v error -y " + std::string(c.args) + " '" + file + "' 2>&1"), 0) << c.file;
    std::string probed;
    mp4test::Run("ffprobe -v error -show_entries stream=start_time,duration -of csv=p=0 '" + file + "'", &probed);
    std::vector<double> want;
    std::istringstream lines(probed);
    for (std::string line; std::getline(lines, line);) {
      double start = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf", &start, &duration) == 2) want.push_back((start + duration) * 1000);
    }
    const Dump dump = RunDump("'" + file + "'");
    ASSERT_EQ(dump.status, 0) << c.file;
    ASSERT_EQ(dump.tracks.size(), want.size()) << c.file;
    for (size_t t = 0; t < want.size(); ++t) {
      const size_t at = dump.tracks[t].find(" duration ");
      ASSERT_NE(at, std::string::npos);
      const double got = std::atof(dump.tracks[t].c_str() + at + 10);
      EXPECT_NEAR(got, want[t], 1.0) << c.file << ": " << dump.tracks[t];
    }
  }
}
