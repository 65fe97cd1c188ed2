// The AAC splitter made by the component factory: its slots and codes, the in-band record and
// the stripping parameter, seeks; splitdump against ffprobe on ffmpeg's ADTS files; and AAC
// files decoded through the media source.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "player/splitter.h"
#include "player/tests/clips.h"
#include "platform/stream.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

constexpr uint32_t kAac = MakeTypeCode("aac ");
constexpr uint32_t kRecord = sizeof(aac::AacStreamInfo);
constexpr uint32_t kLargest = 4608 + kRecord;

class AacSplitterTest : public cliptest::SplitterTest {
 protected:
  AacSplitterTest() : SplitterTest(kAac, ".aac") {}
  uint32_t Read(std::vector<uint8_t>& buffer, uint32_t* bytes, uint32_t* t, uint32_t* d) {
    return s_->ops->ReadAudioFrame(s_, buffer.data(), uint32_t(buffer.size()), bytes, t, d);
  }
};

// ADTS frame sizes of a file with no tags.
std::vector<uint32_t> AdtsSizes(const std::vector<uint8_t>& file) {
  std::vector<uint32_t> sizes;
  for (size_t at = 0; at + 7 <= file.size() && file[at] == 0xFF;) {
    sizes.push_back(uint32_t((file[at + 3] & 3) << 11 | file[at + 4] << 3 | file[at + 5] >> 5));
    at += sizes.back();
  }
  return sizes;
}

TEST_F(AacSplitterTest, DescribesAFileAndPutsTheRecordBeforeTheFirstFrame) {
  const std::string clip = cliptest::Clip("stereo44k.aac");
  if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_FALSE(clip.empty());
  const std::vector<uint32_t> sizes = AdtsSizes(testsupport::ReadFile(clip));
  Splitter* s = Open(clip);
  ASSERT_NE(s, nullptr);
  ClipInfo c{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &c), 0u);
  EXPECT_EQ(c.container, kAac);
  EXPECT_NEAR(c.bitRate, 96000, 16000);
  EXPECT_EQ(c.bitRate % 1000, 0u);
  EXPECT_EQ(c.hasAudio, 1u);
  EXPECT_EQ(c.hasVideo, 0u);
  const uint32_t duration = c.durationMs;
  EXPECT_EQ(duration, (sizes.size() * 1024000 + 22050) / 44100);
  AudioInfo a{};
  ASSERT_EQ(s->ops->GetAudioInfo(s, &a), 0u);
  EXPECT_EQ(a.sampleRate, 44100u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.headerSize, kRecord);
  EXPECT_EQ(a.bitRate, c.bitRate);
  VideoInfo v{};
  EXPECT_EQ(s->ops->GetVideoInfo(s, &v), uint32_t(SPLT_NOT_SUPPORTED));

  uint32_t largest = 0, bytes = 0, t = 0, d = 0;
  ASSERT_EQ(s->ops->ReadAudioFrame(s, nullptr, 0, &largest, nullptr, nullptr), 0u);
  EXPECT_EQ(largest, kLargest);
  std::vector<uint8_t> buffer(largest);
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), largest, nullptr, &t, &d), uint32_t(SPLT_NULL_ARG));
  // Too small for the record and the frame: the frame waits for a larger buffer.
  EXPECT_EQ(s->ops->ReadAudioFrame(s, buffer.data(), kRecord + 10, &bytes, &t, &d), uint32_t(SPLT_BUFFER_TOO_SMALL));
  ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
  EXPECT_EQ(bytes, kRecord + sizes[0]);
  aac::AacStreamInfo record{};
  std::memcpy(&record, buffer.data(), sizeof record);
  EXPECT_EQ(record.sample_rate, 44100u);
  EXPECT_EQ(record.channels, 2u);
  EXPECT_EQ(record.container, uint32_t(aac::kAacAdts));
  EXPECT_EQ(buffer[kRecord], 0xFF);
  EXPECT_EQ(t, 0u);
  ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
  EXPECT_EQ(bytes, sizes[1]);
  EXPECT_EQ(t, 23u);
  EXPECT_EQ(d, 23u);
  uint32_t rc = 0, frames = 2;
  while ((rc = Read(buffer, &bytes, &t, &d)) == 0) ++frames;
  EXPECT_EQ(rc, uint32_t(SPLT_END_OF_TRACK));
  EXPECT_EQ(frames, sizes.size());

  // Seeks: past the end, to a time, one frame on, and back to the start.
  uint32_t time = duration + 1;
  EXPECT_EQ(s->ops->SeekAudio(s, &time), 16393u);
  EXPECT_EQ(time, 0u);
  time = 1000;
  ASSERT_EQ(s->ops->SeekAudio(s, &time), 0u);
  EXPECT_NEAR(time, 1000, 1);
  ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
  EXPECT_NEAR(t, 1000, 100);
  const uint32_t after = t + d;
  time = 0xFFFFFFFF;
  ASSERT_EQ(s->ops->SeekAudio(s, &time), 0u);
  EXPECT_NEAR(time, after + 23, 1);
  ASSERT_EQ(s->ops->Reset(s), 0u);
  ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
  EXPECT_EQ(t, 0u);
  EXPECT_EQ(bytes, sizes[0]);  // the record went with the first frame
}

TEST_F(AacSplitterTest, StrippingGivesRawFramesWithoutTheRecord) {
  const std::string clip = cliptest::Clip("mono48k.aac");
  if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_FALSE(clip.empty());
  const std::vector<uint32_t> sizes = AdtsSizes(testsupport::ReadFile(clip));
  Splitter* s = Open(clip);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->ops->SetParam(s, 0x5000026, 1), 0u);
  std::vector<uint8_t> buffer(kLargest);
  uint32_t bytes = 0, t = 0, d = 0;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
    EXPECT_EQ(bytes, sizes[i] - 7) << i;
    EXPECT_EQ(t, uint32_t((i * 1024000 + 24000) / 48000));
  }
  // Turned off again: whole frames, and the record in front of the next one.
  ASSERT_EQ(s->ops->SetParam(s, 0x5000026, 0), 0u);
  ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
  EXPECT_EQ(bytes, kRecord + sizes[3]);
  EXPECT_EQ(buffer[kRecord], 0xFF);
}

// ADIF has no headers to find after a byte jump: its seeks walk the blocks.
TEST_F(AacSplitterTest, ReadsAndSeeksAnAdifFile) {
  const std::string adif = std::string(CLIPSMITH_SOURCE_DIR) + "/containers/aac/tests/corpus/adif_8k.aac";
  Splitter* s = Open(adif);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->ops->IsSeekable(s), 1u);
  AudioInfo a{};
  ASSERT_EQ(s->ops->GetAudioInfo(s, &a), 0u);
  EXPECT_EQ(a.sampleRate, 8000u);
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.durationMs, 4u * 128);
  std::vector<uint8_t> buffer(kLargest);
  uint32_t bytes = 0, t = 0, d = 0;
  std::vector<uint32_t> times;
  while (Read(buffer, &bytes, &t, &d) == 0) times.push_back(t);
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 128, 256, 384}));
  uint32_t time = 200;
  ASSERT_EQ(s->ops->SeekAudio(s, &time), 0u);
  EXPECT_EQ(time, 256u);
  ASSERT_EQ(Read(buffer, &bytes, &t, &d), 0u);
  EXPECT_EQ(t, 256u);
  EXPECT_TRUE(cliptest::ClipdecSoundMatchesTool(adif, ".aac", "aacdec"));
}

TEST_F(AacSplitterTest, SlotsAndCodes) {
  ASSERT_EQ(CompFactory::Create(kSplt, kAac, &s_), 0u);
  const SplitterOps* o = s_->ops;
  ClipInfo c{};
  uint32_t word = 0;
  EXPECT_EQ(o->GetClipInfo(s_, &c), 8u);  // no record yet
  EXPECT_EQ(o->Open(s_, nullptr), uint32_t(SPLT_NULL_ARG));
  EXPECT_EQ(o->Open(s_, u"\\missing.aac"), 257u);
  uint32_t type = kAac;
  EXPECT_EQ(o->CheckType(s_, &type), 0u);
  type = MakeTypeCode("mp3 ");
  EXPECT_EQ(o->CheckType(s_, &type), uint32_t(SPLT_TYPE_NOT_HANDLED));
  EXPECT_EQ(o->GetParam(s_, 0x5000023, &word), uint32_t(SPLT_NOT_SUPPORTED));
  EXPECT_EQ(o->SetParam(s_, SPLT_PARAM_PLAYER_OPTION, 1), uint32_t(SPLT_NOT_SUPPORTED));
  void* control = nullptr;
  EXPECT_EQ(o->GetDownloadControl(s_, &control), uint32_t(SPLT_NOT_SUPPORTED));
  // A file of text is no AAC stream.
  const std::string text = root_ + "/text.aac";
  ASSERT_TRUE(testsupport::WriteFile(text, std::vector<uint8_t>(4000, 'a')));
  EXPECT_EQ(o->Open(s_, u"\\text.aac"), 17922u);
  EXPECT_EQ(o->GetClipInfo(s_, &c), 5u);  // a record that was not filled
  EXPECT_EQ(o->IsSeekable(s_), 0u);
  EXPECT_EQ(o->Close(s_), 0u);
  EXPECT_EQ(o->GetClipInfo(s_, &c), 8u);
}

struct Packet {
  double time;
  uint32_t size;
};

std::vector<Packet> Parse(const std::string& text, bool ours) {
  std::vector<Packet> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    uint32_t t = 0, size = 0, d = 0;
    Packet p{};
    if (ours && std::sscanf(line.c_str(), "a %u %u %u", &t, &size, &d) == 3) out.push_back({double(t), size});
    if (!ours && std::sscanf(line.c_str(), "%lf,%u", &p.time, &p.size) == 2) out.push_back({p.time * 1000, p.size});
  }
  return out;
}

TEST_F(AacSplitterTest, SplitdumpListsWhatFfprobeListsFrom8To48kHz) {
  for (const char* name : {"mono8k.aac", "mono16k.aac", "stereo22k.aac", "stereo44k.aac", "mono48k.aac", "id3v1"}) {
    const bool id3v1 = std::string(name) == "id3v1";
    std::string clip = cliptest::Clip(id3v1 ? "stereo44k.aac" : name);
    if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_FALSE(clip.empty()) << name;
    if (id3v1) {
      std::vector<uint8_t> file = testsupport::ReadFile(clip);
      std::vector<uint8_t> tag(128, ' ');
      std::memcpy(tag.data(), "TAGtitle", 8);
      file.insert(file.end(), tag.begin(), tag.end());
      clip = testsupport::FixtureDir("aac-splitter") + "/id3v1.aac";
      ASSERT_TRUE(testsupport::WriteFile(clip, file));
    }
    std::string ours, theirs;
    ASSERT_EQ(testsupport::Run("'" + std::string(CLIPSMITH_BINARY_DIR) + "/bin/splitdump' '" + clip + "'", &ours), 0)
        << name;
    testsupport::Run("ffprobe -v error -show_entries packet=pts_time,size -of csv=p=0 '" + clip + "'", &theirs);
    const std::vector<Packet> a = Parse(ours, true), b = Parse(theirs, false);
    ASSERT_EQ(a.size(), b.size()) << name;
    ASSERT_FALSE(a.empty());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].size, b[i].size) << name << " frame " << i;
      EXPECT_NEAR(a[i].time, b[i].time, 1.0) << name << " frame " << i;
    }
    EXPECT_NE(ours.find("clip aac duration"), std::string::npos) << ours.substr(0, 200);
    EXPECT_NE(ours.find(" header " + std::to_string(kRecord)), std::string::npos);
  }
}

TEST_F(AacSplitterTest, MediaSourceDecodesAnAacFileAsTheDecoderToolDoes) {
  for (const char* name : {"stereo22k.aac", "mono48k.aac"}) {
    const std::string clip = cliptest::Clip(name);
    if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_FALSE(clip.empty()) << name;
    EXPECT_TRUE(cliptest::ClipdecSoundMatchesTool(clip, ".aac", "aacdec")) << name;
  }
}

}  // namespace
