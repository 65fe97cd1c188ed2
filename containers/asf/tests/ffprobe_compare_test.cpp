// asfdump against a reader no one here wrote: ffmpeg makes ASF files of several kinds and
// packet sizes, and every frame's size, time and key flag must equal what ffprobe reports;
// seeks land on the last key frame at or before the time in ffprobe's list, with the index
// and with the index cut off. Files from asfgen's descriptions are read by ffprobe as given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <map>
#include <sstream>

#include "containers/asf/asf_guids.h"
#include "containers/asf/tests/asf_test_support.h"
#include "containers/mp4/tests/test_support.h"

namespace {

struct Packet {
  long time;
  long size;
  int key;
  bool operator==(const Packet& o) const { return time == o.time && size == o.size && key == o.key; }
};

std::ostream& operator<<(std::ostream& os, const Packet& p) {
  return os << "{" << p.time << " ms, " << p.size << " bytes, key " << p.key << "}";
}

bool HaveReferenceTools() { return mp4test::HaveTool("ffmpeg") && mp4test::HaveTool("ffprobe"); }

std::string Dir() {
  static const std::string dir = testsupport::CacheDir("containers/asf/ffmpeg_fixtures");
  return dir;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// ffprobe's packets by stream (its place in the header, from 0), times in ms.
std::map<int, std::vector<Packet>> Probe(const std::string& file) {
  std::string out;
  mp4test::Run("ffprobe -v error -show_entries packet=stream_index,pts_time,size,flags -of csv=p=0 " + Quoted(file),
               &out);
  std::map<int, std::vector<Packet>> packets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    int stream;
    double seconds;
    long size;
    char flags[8] = {};
    if (std::sscanf(line.c_str(), "%d,%lf,%ld,%7s", &stream, &seconds, &size, flags) < 4) continue;
    packets[stream].push_back({std::lround(seconds * 1000), size, flags[0] == 'K'});
  }
  return packets;
}

struct Dump {
  std::vector<std::string> tracks;
  std::map<int, std::vector<Packet>> frames;
  std::map<int, std::string> seeks;  // stream number: "MS REACHED"
  std::string output;
  int status = -1;
};

Dump RunDump(const std::string& args) {
  Dump d;
  d.status = mp4test::Run(mp4test::BinDir() + "/asfdump " + args + " 2>&1", &d.output);
  std::istringstream lines(d.output);
  for (std::string line; std::getline(lines, line);) {
    int number;
    char rest[64] = {};
    Packet p{};
    if (line.rfind("track ", 0) == 0) {
      d.tracks.push_back(line);
    } else if (std::sscanf(line.c_str(), "seek %d %63[^\n]", &number, rest) == 2) {
      d.seeks[number] = rest;
    } else if (std::sscanf(line.c_str(), "%d %ld %ld %d", &number, &p.time, &p.size, &p.key) == 4) {
      d.frames[number].push_back(p);
    }
  }
  return d;
}

const char kSources[] =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=1000:sample_rate=44100 ";

// Makes the file once per build folder; the path.
std::string Made(const std::string& name, const std::string& ffmpegArgs) {
  const std::string path = Dir() + "/" + name;
  if (!testsupport::ReadFile(path).empty()) return path;
  EXPECT_TRUE(testsupport::MakeWhole(path, [&](const std::string& aside) {
    return mp4test::Run(kSources + ffmpegArgs + " " + Quoted(aside)) == 0;
  })) << name << ": " << ffmpegArgs;
  return path;
}

// Makes the files (name, arguments) that the folder lacks in one run of ffmpeg, each output
// taking the same two sources as alone; a run that fails leaves them to Made, which names the
// one failing.
void MadeAll(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string outputs;
  std::vector<std::pair<std::string, std::string>> asides;  // (aside, path)
  for (const auto& [name, args] : files) {
    const std::string path = Dir() + "/" + name;
    if (!testsupport::ReadFile(path).empty()) continue;
    asides.push_back({Dir() + "/tmp-" + std::to_string(::getpid()) + "-" + name, path});
    outputs += args + " " + Quoted(asides.back().first) + " ";
  }
  if (asides.empty()) return;
  const bool made = mp4test::Run(kSources + outputs) == 0;
  for (const auto& [aside, path] : asides)
    if (!made || std::rename(aside.c_str(), path.c_str()) != 0) std::remove(aside.c_str());
}

void ExpectSameAsFfprobe(const std::string& file, const Dump& dump, size_t streams) {
  ASSERT_EQ(dump.status, 0) << dump.output;
  ASSERT_EQ(dump.tracks.size(), streams) << dump.output;
  const std::map<int, std::vector<Packet>> probed = Probe(file);
  for (size_t i = 0; i < streams; ++i) {
    const int number = int(i + 1);
    const std::vector<Packet>& want = probed.at(int(i));
    ASSERT_FALSE(want.empty());
    const std::vector<Packet>& got = dump.frames.at(number);
    ASSERT_EQ(got.size(), want.size()) << "stream " << number;
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << "stream " << number << " frame " << k;
  }
}

struct Kind {
  const char* name;
  const char* args;
  size_t streams;
  const char* trackCodecs;  // what the track lines name
};

const Kind kKinds[] = {
    {"wmv2_wmav2", "-c:v wmv2 -c:a wmav2 -b:a 64k", 2, "video none tag 0x574D5632|audio wmv2 44100 Hz 1 ch"},
    {"mp4s_wmav1", "-c:v mpeg4 -vtag MP4S -c:a wmav1 -b:a 48k", 2, "video m4vs 176x144|audio wmv1 44100 Hz"},
    {"wmav2_alone", "-vn -c:a wmav2 -ac 2 -b:a 128k", 1, "audio wmv2 44100 Hz 2 ch"},
    {"wmv1_alone", "-an -c:v wmv1", 1, "video none tag 0x574D5631"},
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const int kPacketSizes[] = {1000, 3200, 8000};

std::string KindFile(const Kind& k, int packetSize) {
  return std::string(k.name) + "_" + std::to_string(packetSize) + ".asf";
}

std::string KindArgs(const Kind& k, int packetSize) {
  return std::string("-t 2 -g 8 ") + k.args + " -packet_size " + std::to_string(packetSize);
}

class AsfFfmpegFiles : public ::testing::TestWithParam<Kind> {
 public:
  // Every kind at every packet size made before the first case, by one run of ffmpeg.
  static void SetUpTestSuite() {
    if (!HaveReferenceTools()) return;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Kind& k : kKinds)
      for (int packetSize : kPacketSizes) files.push_back({KindFile(k, packetSize), KindArgs(k, packetSize)});
    MadeAll(files);
  }
};

TEST_P(AsfFfmpegFiles, EveryFrameAtEachPacketSize) {
  if (!HaveReferenceTools()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  const Kind& k = GetParam();
  for (int packetSize : kPacketSizes) {
    SCOPED_TRACE(packetSize);
    const std::string file = Made(KindFile(k, packetSize), KindArgs(k, packetSize));
    const Dump dump = RunDump(Quoted(file));
    ExpectSameAsFfprobe(file, dump, k.streams);
    // The track lines name the codecs and formats.
    std::istringstream parts(k.trackCodecs);
    size_t t = 0;
    for (std::string part; std::getline(parts, part, '|'); ++t)
      EXPECT_NE(dump.tracks.at(t).find(part), std::string::npos) << dump.tracks[t];
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AsfFfmpegFiles, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(AsfFfprobe, SeeksLandOnTheLastKeyFrameWithAndWithoutTheIndex) {
  if (!HaveReferenceTools()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  const std::string file = Made("seek_20s.wmv", "-t 20 -g 12 -c:v wmv2 -c:a wmav2 -packet_size 3200");
  // The same file with the index object cut off after the data.
  const asftest::Bytes bytes = testsupport::ReadFile(file);
  const size_t data = asftest::FindObject(bytes, asf::kDataObject);
  uint64_t dataSize = 0;
  for (int i = 0; i < 8; ++i) dataSize |= uint64_t(bytes[data + 16 + i]) << (8 * i);
  ASSERT_LT(data + dataSize, bytes.size()) << "ffmpeg wrote no index";
  const std::string cut = testsupport::FixtureDir("containers/asf/seek") + "/cut.wmv";
  ASSERT_TRUE(testsupport::WriteFile(cut, asftest::Bytes(bytes.begin(), bytes.begin() + long(data + dataSize))));

  const std::map<int, std::vector<Packet>> probed = Probe(file);
  std::vector<long> keys, audio;
  for (const Packet& p : probed.at(0))
    if (p.key) keys.push_back(p.time);
  for (const Packet& p : probed.at(1)) audio.push_back(p.time);
  for (const std::string& f : {file, cut}) {
    for (long ms : {47L, 700L, 846L, 1999L, 5000L, 8001L, 12345L, 19000L, 19990L}) {
      SCOPED_TRACE(f + " at " + std::to_string(ms));
      const Dump dump = RunDump("--seek " + std::to_string(ms) + " " + Quoted(f));
      ASSERT_EQ(dump.status, 0) << dump.output;
      long key = -1, sound = -1;
      for (long k : keys)
        if (k <= ms) key = k;
      for (long a : audio)
        if (a <= ms) sound = a;
      EXPECT_EQ(dump.seeks.at(1), std::to_string(ms) + " " + std::to_string(key));
      EXPECT_EQ(dump.seeks.at(2), std::to_string(ms) + " " + std::to_string(sound));
      ASSERT_FALSE(dump.frames.at(1).empty());
      EXPECT_EQ(dump.frames.at(1).front().time, key);
      EXPECT_EQ(dump.frames.at(1).front().key, 1);
    }
  }
}

// asfgen descriptions of forms ffmpeg does not write, and the payloads they give: runs of
// objects in one stream (its place in the header from 0), evenly spaced.
struct Given {
  int stream;
  int count;
  long time, step, size;
  int keyEvery;  // 0: every object is a key frame
};

struct Described {
  std::string name;
  std::string text;
  bool readable;  // by the reader (else asfdump fails with 16386)
  std::vector<Given> given;
};

std::vector<Described> Descriptions() {
  const std::string zeros300(600, '0');
  // A video format of 40 bytes: sizes, flags, format size, then the bitmap header cut short.
  const std::string short40 = "40000000" "30000000" "02" "2800" "28000000" "40000000" "30000000" "0100" "1800"
                              "574D5632" "000000000000000000";
  return {
      {"preroll0_index_command_first",
       "packet_size 500\npreroll 0\nstream type=command data=00112233\n"
       "video width=64 height=48 fourcc=WMV2 extra=00000000\n"
       "audio tag=0x161 channels=1 rate=22050 bytes_per_second=2000 align=200 extra=0000000000000000\n"
       "object stream=1 time=0 size=10\n"
       "object stream=2 time=0 size=3000 count=30 step=100 key_every=6\n"
       "object stream=3 time=0 size=200 count=20 step=150\n"
       "index 1000\n",
       true,
       {{0, 1, 0, 0, 10, 0}, {1, 30, 0, 100, 3000, 6}, {2, 20, 0, 150, 200, 0}}},
      {"video_without_index_split_objects",
       "packet_size 300\npreroll 3000\nvideo width=64 height=48 fourcc=WMV2\n"
       "object stream=1 time=0 size=20000 count=4 step=500 key_every=2\n",
       true,
       {{0, 4, 0, 500, 20000, 2}}},
      {"compressed_payloads",
       "preroll 2000\naudio tag=0x160 channels=2 rate=44100 bytes_per_second=16000 align=64 extra=0000\n"
       "compressed stream=1 time=0 delta=23 count=40 size=64\n"
       "compressed stream=1 time=920 delta=23 count=3 size=64\n",
       true,
       {{0, 40, 0, 23, 64, 0}, {0, 3, 920, 23, 64, 0}}},
      {"audio_configuration_300_bytes",
       "audio tag=0x161 channels=2 rate=44100 bytes_per_second=16000 align=743 extra=" + zeros300 +
           "\nobject stream=1 time=0 size=743 count=5 step=40\n",
       false,
       {{0, 5, 0, 40, 743, 0}}},
      {"video_format_of_40_bytes", "stream type=video data=" + short40 + "\nobject stream=1 time=0 size=100 count=3 step=40\n",
       false,
       {{0, 3, 0, 40, 100, 0}}},
  };
}

TEST(AsfFfprobe, AsfgenFilesReadTheSameByFfprobeAndTheReader) {
  if (!HaveReferenceTools()) GTEST_SKIP() << "ffprobe is needed";
  const std::string dir = testsupport::FixtureDir("containers/asf/asfgen");
  for (const Described& d : Descriptions()) {
    SCOPED_TRACE(d.name);
    const std::string text = dir + "/" + d.name + ".txt", file = dir + "/" + d.name + ".asf";
    ASSERT_TRUE(testsupport::WriteFile(text, asftest::Bytes(d.text.begin(), d.text.end())));
    std::string out;
    ASSERT_EQ(mp4test::Run(mp4test::BinDir() + "/asfgen " + Quoted(text) + " " + Quoted(file) + " 2>&1", &out), 0)
        << out;
    // ffprobe reports the payloads given.
    std::map<int, std::vector<Packet>> given;
    for (const Given& g : d.given)
      for (int i = 0; i < g.count; ++i)
        given[g.stream].push_back({g.time + i * g.step, g.size, g.keyEvery ? i % g.keyEvery == 0 : 1});
    std::map<int, std::vector<Packet>> probed = Probe(file);
    for (const auto& [stream, packets] : given) EXPECT_EQ(probed[stream], packets) << "stream " << stream;
    const Dump dump = RunDump(Quoted(file));
    if (!d.readable) {
      EXPECT_EQ(dump.status, 1);
      EXPECT_NE(dump.output.find("asfdump: "), std::string::npos) << dump.output;
      EXPECT_NE(dump.output.find("(code 16386)"), std::string::npos) << dump.output;
      continue;
    }
    ASSERT_EQ(dump.status, 0) << dump.output;
    for (const auto& [number, frames] : dump.frames) {
      const std::vector<Packet>& want = probed[number - 1];
      ASSERT_EQ(frames.size(), want.size()) << "stream " << number;
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(frames[k].time, want[k].time) << "stream " << number << " frame " << k;
        EXPECT_EQ(frames[k].size, want[k].size) << "stream " << number << " frame " << k;
        EXPECT_EQ(frames[k].key, want[k].key) << "stream " << number << " frame " << k;
      }
    }
  }
}

TEST(AsfDump, ConfigurationInFrontAndBadFiles) {
  const std::string dir = testsupport::FixtureDir("containers/asf/dump");
  asfgen::Writer w;
  const int video = w.AddVideoStream(asftest::Video("MP4S", 64, 48, 25));
  for (uint32_t i = 0; i < 4; ++i) w.WritePayload(video, i * 50, i == 0, asftest::Content(i, 700));
  const asftest::Bytes bytes = w.Finish(1000);
  const std::string file = dir + "/config.asf";
  ASSERT_TRUE(testsupport::WriteFile(file, bytes));
  const Dump plain = RunDump(Quoted(file));
  const Dump inband = RunDump("--inband " + Quoted(file));
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(inband.status, 0);
  ASSERT_EQ(plain.tracks.size(), 1u);
  EXPECT_EQ(plain.tracks[0], "track 1 video m4vs 64x48 duration 200 rate 20 bitrate 112000 config 25");
  EXPECT_EQ(plain.frames.at(1).at(0).size, 700);
  EXPECT_EQ(inband.frames.at(1).at(0).size, 725);
  EXPECT_EQ(inband.frames.at(1).at(1).size, 700);

  const struct {
    const char* what;
    asftest::Bytes content;
  } bad[] = {{"empty", {}},
             {"text", asftest::Bytes(100, 'x')},
             {"cut in the header", asftest::Bytes(bytes.begin(), bytes.begin() + 100)}};
  for (const auto& b : bad) {
    const std::string path = dir + "/bad.asf";
    ASSERT_TRUE(testsupport::WriteFile(path, b.content));
    const Dump d = RunDump(Quoted(path));
    EXPECT_EQ(d.status, 1) << b.what;
    EXPECT_EQ(d.output.rfind("asfdump: ", 0), 0u) << b.what << ": " << d.output;
  }
  EXPECT_EQ(RunDump(Quoted(dir + "/missing.asf")).status, 1);
  EXPECT_EQ(RunDump("").status, 2);
}

}  // namespace
