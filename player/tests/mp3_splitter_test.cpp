// The MP3 splitter made by the component factory: its slots and codes, the in-band record,
// seeks; splitdump against ffprobe; and MP3 files decoded through the media source.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "containers/mp3/mp3_reader.h"
#include "player/splitter.h"
#include "player/tests/clips.h"
#include "platform/stream.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

constexpr uint32_t kMp3 = MakeTypeCode("mp3 ");
constexpr uint32_t kLargest = 6912 + 28;

class Mp3SplitterTest : public cliptest::SplitterTest {
 protected:
  Mp3SplitterTest() : SplitterTest(kMp3, ".mp3") {}
};

TEST_F(Mp3SplitterTest, DescribesAConstantRateFileAndPutsTheRecordBeforeTheFirstFrame) {
  const std::string clip = cliptest::Clip("cbr.mp3");
  if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_FALSE(clip.empty());
  Splitter* s = Open(clip);
  ASSERT_NE(s, nullptr);
  ClipInfo c{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &c), 0u);
  EXPECT_EQ(c.container, kMp3);
  EXPECT_EQ(c.bitRate, 128000u);
  EXPECT_EQ(c.frameDurationMs, 27u);  // 1152000 / 44100, rounded up
  EXPECT_EQ(c.hasAudio, 1u);
  EXPECT_EQ(c.hasVideo, 0u);
  AudioInfo a{};
  ASSERT_EQ(s->ops->GetAudioInfo(s, &a), 0u);
  EXPECT_EQ(a.sampleRate, 44100u);
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.bitsPerSample, 16u);
  EXPECT_EQ(a.headerSize, 28u);
  VideoInfo v{};
  EXPECT_EQ(s->ops->GetVideoInfo(s, &v), uint32_t(SPLT_NOT_SUPPORTED));

  uint32_t largest = 0, bytes = 0, t = 0, d = 0;
  ASSERT_EQ(s->ops->ReadAudioFrame(s, nullptr, 0, &largest, nullptr, nullptr), 0u);
  EXPECT_EQ(largest, kLargest);
  std::vector<uint8_t> buffer(largest);
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest - 1, &bytes, &t, &d), uint32_t(SPLT_BUFFER_TOO_SMALL));
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest, nullptr, &t, &d), uint32_t(SPLT_NULL_ARG));
  ASSERT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest, &bytes, &t, &d), 0u);
  mp3reader::Mp3StreamInfo record{};
  std::memcpy(&record, buffer.data(), sizeof record);
  EXPECT_EQ(record.layer, 3u);
  EXPECT_EQ(record.sample_rate, 44100u);
  EXPECT_EQ(bytes, 28u + 417u);  // the Info frame
  EXPECT_EQ(buffer[28], 0xFF);
  ASSERT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest, &bytes, &t, &d), 0u);
  EXPECT_TRUE(bytes == 417u || bytes == 418u);
  EXPECT_EQ(t, 26u);
  EXPECT_EQ(d, 26u);
  // Every frame, then the end of the track.
  uint32_t rc = 0, frames = 2;
  while ((rc = s->ops->ReadAudioFrame(s, buffer.data(), largest, &bytes, &t, &d)) == 0) ++frames;
  EXPECT_EQ(rc, uint32_t(SPLT_END_OF_TRACK));
  EXPECT_NEAR(frames, 3000 / 26.12 + 2, 2);

  uint32_t time = 99999;
  EXPECT_EQ(s->ops->SeekAudio(s, &time), 16393u);
  EXPECT_EQ(time, 0u);
  time = 1000;
  ASSERT_EQ(s->ops->SeekAudio(s, &time), 0u);
  EXPECT_EQ(time, 1000u);
  ASSERT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest, &bytes, &t, &d), 0u);
  EXPECT_NEAR(t, 1000, 27);
  ASSERT_EQ(s->ops->Reset(s), 0u);
  ASSERT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest, &bytes, &t, &d), 0u);
  EXPECT_EQ(t, 0u);
}

TEST_F(Mp3SplitterTest, SlotsAndCodes) {
  ASSERT_EQ(CompFactory::Create(kSplt, kMp3, &s_), 0u);
  const SplitterOps* o = s_->ops;
  ClipInfo c{};
  uint32_t word = 0;
  EXPECT_EQ(o->GetClipInfo(s_, &c), 8u);  // no record yet
  EXPECT_EQ(o->Open(s_, nullptr), uint32_t(SPLT_NULL_ARG));
  EXPECT_EQ(o->Open(s_, u"\\missing.mp3"), 257u);
  uint32_t type = kMp3;
  EXPECT_EQ(o->CheckType(s_, &type), 0u);
  type = MakeTypeCode("aac ");
  EXPECT_EQ(o->CheckType(s_, &type), uint32_t(SPLT_TYPE_NOT_HANDLED));
  EXPECT_EQ(o->IsSeekable(s_), 1u);
  EXPECT_EQ(o->GetParam(s_, SPLT_PARAM_ALL_TIMES_KNOWN, &word), 0u);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(o->GetParam(s_, 14, &word), uint32_t(SPLT_UNKNOWN_PARAM));
  EXPECT_EQ(o->SetParam(s_, SPLT_PARAM_PLAYER_OPTION, 1), 0u);
  EXPECT_EQ(o->SetParam(s_, 0x5000026, 1), uint32_t(SPLT_UNKNOWN_PARAM));
  void* control = nullptr;
  EXPECT_EQ(o->GetDownloadControl(s_, &control), uint32_t(SPLT_NOT_SUPPORTED));
  // A file of text is no MPEG audio.
  const std::string text = root_ + "/text.mp3";
  ASSERT_TRUE(testsupport::WriteFile(text, std::vector<uint8_t>(4000, 'a')));
  EXPECT_EQ(o->Open(s_, u"\\text.mp3"), uint32_t(SPLT_TYPE_NOT_HANDLED));
  EXPECT_EQ(o->GetClipInfo(s_, &c), 5u);  // a record that was not filled
}

struct Packet {
  double time;
  uint32_t size;
};

TEST_F(Mp3SplitterTest, SplitdumpListsWhatFfprobeListsForEachKindOfFile) {
  for (const char* name : {"cbr.mp3", "vbr.mp3", "layer2.mp2"}) {
    const std::string clip = cliptest::Clip(name);
    if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_FALSE(clip.empty()) << name;
    std::string ours, theirs;
    ASSERT_EQ(testsupport::Run("'" + std::string(CLIPSMITH_BINARY_DIR) + "/bin/splitdump' '" + clip + "'", &ours), 0);
    testsupport::Run("ffprobe -v error -show_entries packet=pts_time,size -of csv=p=0 '" + clip + "'", &theirs);
    std::vector<Packet> a, b;
    std::istringstream lines(ours);
    std::string line;
    while (std::getline(lines, line)) {
      uint32_t t = 0, size = 0, d = 0;
      if (std::sscanf(line.c_str(), "a %u %u %u", &t, &size, &d) == 3) a.push_back({double(t), size});
    }
    std::istringstream probe(theirs);
    while (std::getline(probe, line)) {
      Packet p{};
      if (std::sscanf(line.c_str(), "%lf,%u", &p.time, &p.size) == 2) b.push_back({p.time * 1000, p.size});
    }
    // ffprobe hides the Info frame of the Layer III files.
    if (a.size() == b.size() + 1) a.erase(a.begin());
    ASSERT_EQ(a.size(), b.size()) << name;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].size, b[i].size) << name << " frame " << i;
      EXPECT_NEAR(a[i].time - a[0].time, b[i].time - b[0].time, 1.0) << name << " frame " << i;
    }
    EXPECT_NE(ours.find("clip mp3 duration"), std::string::npos);
    EXPECT_NE(ours.find(" header 28"), std::string::npos);
  }
}

TEST_F(Mp3SplitterTest, MediaSourceDecodesAnMp3FileAsTheDecoderToolDoes) {
  for (const char* name : {"cbr.mp3", "layer2.mp2"}) {
    const std::string clip = cliptest::Clip(name);
    if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_FALSE(clip.empty()) << name;
    EXPECT_TRUE(cliptest::ClipdecSoundMatchesTool(clip, ".mp3", "mp3dec")) << name;  // picked by extension
  }
}

}  // namespace
