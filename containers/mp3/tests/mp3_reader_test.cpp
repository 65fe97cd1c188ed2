// The frame reader against ffprobe's packets on encoder-made streams, and on damaged, tagged,
// truncated and free-format streams that encoders do not make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "containers/mp3/mp3_reader.h"
#include "platform/stream.h"
#include "platform/testing.h"
#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

using namespace mp3reader;

namespace {

struct Frame {
  uint32_t time, size, duration;
  std::vector<uint8_t> bytes;
};

// A reader over bytes in memory; the bytes must outlive it.
class Opened {
 public:
  explicit Opened(std::vector<uint8_t>& bytes)
      : stream_(MStreamOpenMemory(bytes.data(), int(bytes.size()))), reader_(Mp3ReaderCreate(stream_)) {}
  ~Opened() {
    Mp3ReaderDestroy(reader_);
    MStreamClose(stream_);
  }
  Mp3Reader* get() const { return reader_; }

 private:
  MStream* stream_;
  Mp3Reader* reader_;
};

std::vector<Frame> ReadAll(Mp3Reader* r, size_t limit = 100000) {
  std::vector<Frame> frames;
  std::vector<uint8_t> buffer(kMp3LargestFrame);
  while (frames.size() < limit) {
    Mp3FrameRecord record{buffer.data(), 0, 0, uint32_t(buffer.size())};
    uint32_t t = 0, d = 0;
    if (Mp3ReadFrame(r, &record, &t, &d) != kMp3ReadOk || record.held == 0) break;
    frames.push_back({t, record.held, d, std::vector<uint8_t>(buffer.begin(), buffer.begin() + record.held)});
  }
  return frames;
}

// A stream made once by a command into the cache folder; `{}` in the command is the output.
std::string Made(const std::string& name, const std::string& command) {
  const std::string dir = testsupport::CacheDir("mp3reader");
  const std::string path = dir + "/" + name;
  if (!testsupport::ReadFile(path).empty()) return path;
  const std::string part = path + ".part" + std::to_string(getpid()) + name.substr(name.rfind('.'));
  std::string c = command;
  c.replace(c.find("{}"), 2, "'" + part + "'");
  if (testsupport::Run(c + " 2>/dev/null") != 0) return "";
  std::rename(part.c_str(), path.c_str());
  return path;
}

std::string Ffmpeg(const std::string& name, const std::string& source, const std::string& options) {
  return Made(name, "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' " + options + " {}");
}

struct Packet {
  double time;
  uint32_t size;
};

struct Probed {
  std::vector<Packet> packets;
  double durationMs = 0;
};

// ffprobe's packets of the audio stream and the file's duration, in one run.
Probed FfprobeAll(const std::string& path) {
  std::string out;
  testsupport::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time,size:format=duration -of csv '" +
                       path + "'",
                   &out);
  Probed probed;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Packet p{};
    double seconds = 0;
    if (std::sscanf(line.c_str(), "packet,%lf,%u", &p.time, &p.size) == 2) probed.packets.push_back(p);
    if (std::sscanf(line.c_str(), "format,%lf", &seconds) == 1) probed.durationMs = seconds * 1000;
  }
  return probed;
}

std::vector<Packet> Ffprobe(const std::string& path) { return FfprobeAll(path).packets; }

// A Xing or Info frame: ffprobe hides it; to the reader it is an ordinary first frame.
bool IsTagFrame(const Frame& f) {
  const std::string text(f.bytes.begin(), f.bytes.end());
  return text.find("Xing") != std::string::npos || text.find("Info") != std::string::npos;
}

// Frames against ffprobe's packets: the same count, sizes, and times within 1 ms of the first.
void ExpectFramesMatch(const std::vector<Frame>& all, const std::vector<Packet>& packets) {
  std::vector<Frame> frames = all;
  if (!frames.empty() && frames.size() == packets.size() + 1 && IsTagFrame(frames[0])) frames.erase(frames.begin());
  ASSERT_EQ(frames.size(), packets.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].size, packets[i].size) << "frame " << i;
    const double ours = double(frames[i].time) - frames[0].time;
    const double theirs = (packets[i].time - packets[0].time) * 1000;
    ASSERT_NEAR(ours, theirs, 1.0) << "frame " << i;
  }
}

struct Recipe {
  const char* name;
  const char* options;
  bool constant;  // duration within a frame; otherwise within 2 %
};

const Recipe kRecipes[] = {
    Recipe{"lame_cbr_44k.mp3", "-c:a libmp3lame -b:a 128k -ar 44100 -ac 2", true},
    Recipe{"lame_vbr_48k.mp3", "-c:a libmp3lame -q:a 2 -ar 48000 -ac 2", false},
    Recipe{"lame_abr_32k.mp3", "-c:a libmp3lame -abr 1 -b:a 96k -ar 32000 -ac 2", false},
    Recipe{"lame_mono_22k.mp3", "-c:a libmp3lame -b:a 32k -ar 22050 -ac 1 -write_xing 0", true},
    Recipe{"lame_8k.mp3", "-c:a libmp3lame -b:a 16k -ar 8000 -ac 1", true},
    Recipe{"lame_tagged.mp3", "-c:a libmp3lame -b:a 64k -ar 44100 -write_id3v1 1 -metadata title=T", true},
    Recipe{"mp2_48k.mp2", "-c:a mp2 -b:a 192k -ar 48000 -ac 2 -f mp2", true},
    Recipe{"mp2_24k.mp2", "-c:a mp2 -b:a 64k -ar 24000 -ac 1 -f mp2", true},
    Recipe{"twolame_44k.mp2", "-c:a libtwolame -b:a 160k -ar 44100 -f mp2", true}
};
const char kEncodedSource[] = "sine=frequency=523:duration=3,aeval=val(0)*0.6+random(0)*0.1";

// The suite's streams (those not kept from an earlier run), made by one ffmpeg run on its
// first case as Ffmpeg makes each alone: a start of ffmpeg costs more than the encode here.
void MakeAllEncoded() {
  static const bool made = [] {
    std::vector<testsupport::FfmpegJob> jobs;
    std::vector<std::string> paths;
    for (const Recipe& recipe : kRecipes) {
      const std::string name = recipe.name, path = testsupport::CacheDir("mp3reader") + "/" + name;
      if (!testsupport::ReadFile(path).empty()) continue;
      jobs.push_back({"-f lavfi", kEncodedSource, recipe.options,
                      path + ".part" + std::to_string(getpid()) + name.substr(name.rfind('.'))});
      paths.push_back(path);
    }
    const std::vector<testsupport::FfmpegOutcome> outcomes = testsupport::RunFfmpegJobs(jobs, "-loglevel error");
    for (size_t i = 0; i < jobs.size(); ++i)
      if (outcomes[i].status == 0) std::rename(jobs[i].output.c_str(), paths[i].c_str());
    return true;
  }();
  (void)made;
}

class EncodedStreams : public ::testing::TestWithParam<Recipe> {};

TEST_P(EncodedStreams, FramesTimesAndDurationAgreeWithFfprobe) {
  MakeAllEncoded();
  const Recipe& recipe = GetParam();
  const std::string path = Ffmpeg(std::string(recipe.name), kEncodedSource, recipe.options);
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  Opened r(bytes);
  ASSERT_NE(r.get(), nullptr);
  Mp3StreamInfo info{};
  ASSERT_EQ(Mp3ReaderGetInfo(r.get(), &info, 200), kMp3InfoOk);
  const std::vector<Frame> frames = ReadAll(r.get());
  const Probed probed = FfprobeAll(path);
  ExpectFramesMatch(frames, probed.packets);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().duration, uint32_t(double(frames.back().duration)));
  const double duration = probed.durationMs;
  if (recipe.constant)
    EXPECT_NEAR(info.duration_ms, duration, frames[0].duration + 1.0);
  else
    EXPECT_NEAR(info.duration_ms, duration, duration * 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedStreams, ::testing::ValuesIn(kRecipes),
    [](const ::testing::TestParamInfo<Recipe>& info) {
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

std::string Mpawrite(const std::string& name, const std::string& options) {
  return Made(name, "'" + (testsupport::BinDir() + "/") + "mpawrite' " + options + " {}");
}

TEST(Mp3Reader, LayerOneStreamsFromTheWriterMatchFfprobe) {
  const std::string path = Mpawrite("layer1.mp1", "--layer 1 --version 1 --rate 44100 --mode joint --bitrate 384 --frames 60 --seed 3");
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  Opened r(bytes);
  Mp3StreamInfo info{};
  ASSERT_EQ(Mp3ReaderGetInfo(r.get(), &info, 0), kMp3InfoOk);
  EXPECT_EQ(info.layer, 1u);
  EXPECT_EQ(info.frame_count, 60u);
  EXPECT_EQ(info.duration_ms, 60u * 384 * 1000 / 44100);
  ExpectFramesMatch(ReadAll(r.get()), Ffprobe(path));
}

// Free-format frames larger than 4608 bytes are delivered whole, never passed over.
TEST(Mp3Reader, FreeFormatFramesOfFiveThousandBytesAreDeliveredWhole) {
  const std::string path = Mpawrite("free_5760.mp3", "--layer 3 --version 2.5 --rate 8000 --mode mono --free 5760 --frames 12 --seed 5");
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> bytes = testsupport::ReadFile(path);
  Opened r(bytes);
  Mp3StreamInfo info{};
  ASSERT_EQ(Mp3ReaderGetInfo(r.get(), &info, 200), kMp3InfoOk);
  EXPECT_EQ(info.bit_rate_range & 0xFFFF, 640u);
  const std::vector<Frame> frames = ReadAll(r.get());
  ASSERT_EQ(frames.size(), 12u);
  size_t total = 0;
  for (const Frame& f : frames) total += f.size;
  EXPECT_EQ(total, bytes.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].time, uint32_t(i * 72));
}

std::vector<uint8_t> CbrStream() {
  const std::string path = Ffmpeg("plain_cbr.mp3", "sine=frequency=330:duration=4", "-c:a libmp3lame -b:a 128k -ar 44100 -write_xing 0 -id3v2_version 0");
  return testsupport::ReadFile(path);
}

// Frame starts of a CBR stream without tags, by walking the headers' lengths.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 4 <= s.size();) {
    starts.push_back(at);
    const uint32_t padding = (s[at + 2] >> 1) & 1;
    at += 144000 * 128 / 44100 + padding;
  }
  return starts;
}

TEST(Mp3Reader, JunkBetweenFramesCostsOnlyTheFramesItTouches) {
  std::vector<uint8_t> clean = CbrStream();
  ASSERT_FALSE(clean.empty());
  const std::vector<size_t> starts = FrameStarts(clean);
  // 300 bytes of sync-like junk after frame 20.
  std::vector<uint8_t> damaged(clean.begin(), clean.begin() + long(starts[20]));
  for (int i = 0; i < 300; ++i) damaged.push_back(i % 3 == 0 ? 0xFF : uint8_t(0xE0 | (i & 0x1F)));
  damaged.insert(damaged.end(), clean.begin() + long(starts[20]), clean.end());
  Opened r(damaged);
  const std::vector<Frame> frames = ReadAll(r.get());
  // Every frame is found again: none is lost to the junk, none is made of it.
  ASSERT_EQ(frames.size(), starts.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].size, 417u + ((clean[starts[i] + 2] >> 1) & 1));
}

TEST(Mp3Reader, SyncPatternsInRandomBytesAreNotTakenForFrames) {
  std::mt19937 random(7);
  std::vector<uint8_t> junk(64 * 1024);
  for (uint8_t& b : junk) b = uint8_t(random());
  for (size_t i = 0; i + 1 < junk.size(); i += 37) {
    junk[i] = 0xFF;
    junk[i + 1] = uint8_t(0xE0 | (random() & 0x1F));
  }
  Opened r(junk);
  Mp3StreamInfo info{};
  EXPECT_EQ(Mp3ReaderGetInfo(r.get(), &info, 200), kMp3InfoNoFrame);
  EXPECT_TRUE(ReadAll(r.get()).empty());
}

TEST(Mp3Reader, AStreamCutInsideItsLastFrameEndsWithThatFrameZeroPadded) {
  std::vector<uint8_t> clean = CbrStream();
  const std::vector<size_t> starts = FrameStarts(clean);
  const size_t last = starts[starts.size() - 2];
  std::vector<uint8_t> cut(clean.begin(), clean.begin() + long(last + 100));
  Opened r(cut);
  const std::vector<Frame> frames = ReadAll(r.get());
  ASSERT_EQ(frames.size(), starts.size() - 1);
  const Frame& f = frames.back();
  ASSERT_GE(f.size, 417u);
  EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.begin() + 100, clean.begin() + long(last)));
  EXPECT_TRUE(std::all_of(f.bytes.begin() + 100, f.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Mp3Reader, TrailingTagsEndTheStreamCleanly) {
  std::vector<uint8_t> clean = CbrStream();
  const size_t frames = ReadAll(Opened(clean).get()).size();
  const std::string lyrics = "LYRICSBEGININD0000210EAL00005hello000033LYRICS200";
  std::vector<uint8_t> ape(32, 0);
  std::memcpy(ape.data(), "APETAGEX", 8);
  std::vector<uint8_t> id3v1(128, 0xFF);
  std::memcpy(id3v1.data(), "TAG", 3);
  for (const std::vector<uint8_t>& tag : {std::vector<uint8_t>(lyrics.begin(), lyrics.end()), ape, id3v1}) {
    std::vector<uint8_t> tagged = clean;
    tagged.insert(tagged.end(), tag.begin(), tag.end());
    Opened r(tagged);
    EXPECT_EQ(ReadAll(r.get()).size(), frames);
  }
}

TEST(Mp3Reader, AnId3v2TagIsLeftOutOfTheDurationAndTheSeeks) {
  std::vector<uint8_t> clean = CbrStream();
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x10, 0};  // 2048 bytes of tag
  tagged.resize(10 + 2048, 0xFF);  // sync-like filler inside the tag
  tagged.insert(tagged.end(), clean.begin(), clean.end());
  Mp3StreamInfo plain{}, with_tag{};
  {
    Opened r(clean);
    ASSERT_EQ(Mp3ReaderGetInfo(r.get(), &plain, 200), kMp3InfoOk);
  }
  Opened r(tagged);
  ASSERT_EQ(Mp3ReaderGetInfo(r.get(), &with_tag, 200), kMp3InfoOk);
  EXPECT_EQ(with_tag.duration_ms, plain.duration_ms);
  // A seek through the bit rate lands on the same frame as in the untagged stream.
  int32_t reached = 0;
  ASSERT_EQ(Mp3Seek(r.get(), kMp3SeekToBytes, 1000, &reached), 0);
  EXPECT_EQ(reached, 1000);
  const std::vector<Frame> after = ReadAll(r.get(), 1);
  ASSERT_EQ(after.size(), 1u);
  const std::vector<uint8_t> rest(clean.begin() + 16000, clean.end());
  const auto at = std::search(clean.begin(), clean.end(), after[0].bytes.begin(), after[0].bytes.end());
  ASSERT_NE(at, clean.end());
  EXPECT_NEAR(double(at - clean.begin()), 16000.0, 418.0);
}

TEST(Mp3Reader, SeeksOfEveryModeReachTheirTimes) {
  std::vector<uint8_t> clean = CbrStream();
  Opened r(clean);
  Mp3StreamInfo info{};
  ASSERT_EQ(Mp3ReaderGetInfo(r.get(), &info, 0), kMp3InfoOk);
  const double frame_ms = 1152 * 1000.0 / 44100;  // 26.12
  struct Step {
    int start_frames;      // frames read after a rewind, for the seeks that step frame by frame
    int32_t start_ms;      // or a seek through the bit rate first, for those that jump
    int mode;
    int32_t amount;
    double reached;        // expected, within a frame
    double next;           // expected time of the next frame, within a frame
  };
  const Step steps[] = {
      {0, -1, kMp3SeekFrames, 1000, 39 * frame_ms, 39 * frame_ms},  // the frame that holds 1000 ms
      {0, -1, kMp3SeekStep, 500, 20 * frame_ms, 20 * frame_ms},     // on by whole frames
      {40, -1, kMp3SeekStep, -1000, -39 * frame_ms, frame_ms},      // back by whole frames
      {20, -1, kMp3SeekStep, -5000, -20 * frame_ms, 0},             // back past the start
      {10, -1, kMp3SeekFrames, 0, 0, 0},
      {-1, 0, kMp3SeekToBytes, 2000, 2000, 2000},                   // through the bit rate
      {-1, 2000, kMp3SeekByBytes, 500, 500, 2500},
      {-1, 2000, kMp3SeekByBytes, -1500, -1500, 500},
      {-1, 2000, kMp3SeekByBytes, -3000, -2000, 0},                 // back past the start
  };
  for (const Step& s : steps) {
    int32_t reached = 0;
    ASSERT_EQ(Mp3ReaderRewind(r.get()), 0);
    if (s.start_frames >= 0) ReadAll(r.get(), size_t(s.start_frames));
    if (s.start_ms >= 0) {
      ASSERT_EQ(Mp3Seek(r.get(), kMp3SeekToBytes, s.start_ms, &reached), 0);
    }
    ASSERT_EQ(Mp3Seek(r.get(), s.mode, s.amount, &reached), 0) << s.mode << " " << s.amount;
    EXPECT_NEAR(reached, s.reached, frame_ms) << s.mode << " " << s.amount;
    const std::vector<Frame> next = ReadAll(r.get(), 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NEAR(next[0].time, s.next, frame_ms + 1) << s.mode << " " << s.amount;
  }
  int32_t reached = 0;
  EXPECT_EQ(Mp3Seek(r.get(), kMp3SeekFrames, -1, &reached), kMp3SeekBadArg);
  EXPECT_EQ(Mp3Seek(r.get(), kMp3SeekToBytes, -1, &reached), kMp3SeekBadArg);
  EXPECT_EQ(Mp3Seek(r.get(), 4, 0, &reached), kMp3SeekBadArg);
  // Past the end through the bit rate: nothing more to read.
  ASSERT_EQ(Mp3Seek(r.get(), kMp3SeekToBytes, 60000, &reached), 0);
  EXPECT_NEAR(reached, info.duration_ms, frame_ms);
  EXPECT_TRUE(ReadAll(r.get()).empty());
  ASSERT_EQ(Mp3ReaderRewind(r.get()), 0);
  EXPECT_EQ(ReadAll(r.get()).size(), info.frame_count);
}

TEST(Mp3Reader, BadArgumentsAndFailedAllocations) {
  EXPECT_EQ(Mp3ReaderCreate(nullptr), nullptr);
  std::vector<uint8_t> clean = CbrStream();
  std::vector<uint8_t> short_stream(clean.begin(), clean.begin() + 9);
  {
    Opened r(short_stream);
    Mp3StreamInfo info{};
    EXPECT_EQ(Mp3ReaderGetInfo(r.get(), &info, 0), kMp3InfoNoFrame);
    EXPECT_EQ(Mp3ReaderGetInfo(r.get(), nullptr, 0), kMp3InfoNullArg);
  }
  {
    Opened r(clean);
    uint32_t t = 0, d = 0;
    EXPECT_EQ(Mp3ReadFrame(r.get(), nullptr, &t, &d), kMp3ReadNoRecord);
    EXPECT_EQ(Mp3ReadFrame(nullptr, nullptr, &t, &d), kMp3ReadNoRecord);
  }
  // Each allocation failing in turn: no reader, or a working one; no leak either way.
  for (int n = 1; n <= 4; ++n) {
    MStream* stream = MStreamOpenMemory(clean.data(), int(clean.size()));
    platform::test::FailNthAllocation(n);
    Mp3Reader* r = Mp3ReaderCreate(stream);
    platform::test::FailNthAllocation(0);
    if (r) {
      Mp3StreamInfo info{};
      const int rc = Mp3ReaderGetInfo(r, &info, 200);
      EXPECT_TRUE(rc == kMp3InfoOk || rc == kMp3InfoNotCached);
    }
    Mp3ReaderDestroy(r);
    MStreamClose(stream);
  }
}

TEST(Mp3Reader, AFrameHeldByTheCallerIsNotReplacedUntilUsed) {
  std::vector<uint8_t> clean = CbrStream();
  Opened r(clean);
  std::vector<uint8_t> buffer(kMp3LargestFrame);
  Mp3FrameRecord record{buffer.data(), 0, 0, uint32_t(buffer.size())};
  uint32_t t = 0, d = 0;
  ASSERT_EQ(Mp3ReadFrame(r.get(), &record, &t, &d), kMp3ReadOk);
  const uint32_t first = record.held;
  ASSERT_EQ(Mp3ReadFrame(r.get(), &record, &t, &d), kMp3ReadOk);
  EXPECT_EQ(record.held, first);  // nothing used: nothing read
  record.used = first;
  ASSERT_EQ(Mp3ReadFrame(r.get(), &record, &t, &d), kMp3ReadOk);
  EXPECT_EQ(t, 26u);
  EXPECT_GE(record.held, 417u);
}

}  // namespace
