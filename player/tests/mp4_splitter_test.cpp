// The MP4-family splitter made by the component factory, on files from ffmpeg and on small
// files made box by box.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "containers/mp4/demux/mp4demux.h"
#include "containers/mp4/demux/tests/movie_builder.h"
#include "containers/mp4/tests/test_support.h"
#include "player/splitter.h"
#include "winapi/kernel/testing.h"
#include "player/tests/type_codes.h"

using namespace mp4build;

namespace {


using mp4test::Run;

std::vector<long> PacketSizes(const std::string& file, int stream) {
  std::string out;
  Run("ffprobe -v error -select_streams " + std::to_string(stream) +
          " -show_entries packet=size -of csv=p=0 '" + file + "'",
      &out);
  std::vector<long> sizes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) sizes.push_back(std::stol(line));
  return sizes;
}

class Mp4SplitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "splt-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    winapi::test::SetDeviceRoot(root_);
    ASSERT_EQ(CompFactory::Init(), 0u);
  }
  void TearDown() override {
    if (splitter_) CompFactory::ReleaseComponent(kSplt, MakeTypeCode("mp4 "), splitter_);
    CompFactory::Release();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Splitter* Make(const char (&sub)[5] = "mp4 ") {
    EXPECT_EQ(CompFactory::Create(kSplt, MakeTypeCode(sub), &splitter_), 0u);
    return splitter_;
  }
  // Makes a file with ffmpeg at the top of the device root; false when ffmpeg is missing.
  bool Ffmpeg(const std::string& name, const std::string& args) {
    if (!mp4test::HaveTool("ffmpeg") || !mp4test::HaveTool("ffprobe")) return false;
    return mp4test::Run("ffmpeg -v error -y " + args + " '" + Host(name) + "' 2>&1") == 0;
  }
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(Host(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::string Host(const std::string& name) const { return root_ + "/" + name; }
  std::string root_;
  Splitter* splitter_ = nullptr;
};

const char* kClip =
    "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=frequency=500:sample_rate=22050 "
    "-t 2 -c:v mpeg4 -g 8 -c:a aac -b:a 48k";

TEST_F(Mp4SplitterTest, FactoryServesTheMp4FamilyOnly) {
  for (const char* sub : {"mp4 ", "3gp ", "3g2 ", "m4a ", "skm ", "k3g "}) {
    void* made = nullptr;
    uint32_t code = uint32_t(uint8_t(sub[0])) << 24 | uint32_t(uint8_t(sub[1])) << 16 |
                    uint32_t(uint8_t(sub[2])) << 8 | uint8_t(sub[3]);
    ASSERT_EQ(CompFactory::CreateComponent(kSplt, code, &made), 0u) << sub;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(CompFactory::ReleaseComponent(kSplt, code, made), 0u);
  }
  void* made = nullptr;
  EXPECT_EQ(CompFactory::CreateComponent(kSplt, MakeTypeCode("mov "), &made), 4u);
  EXPECT_EQ(made, nullptr);
}

TEST_F(Mp4SplitterTest, ClipInformationAndEveryFrameOfAnFfmpegClip) {
  if (!Ffmpeg("clip.MOV", kClip)) GTEST_SKIP() << "no ffmpeg";
  Splitter* s = Make();
  ASSERT_EQ(s->ops->Open(s, u"\\clip.MOV"), 0u);
  ClipInfo clip{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
  EXPECT_EQ(clip.container, MakeTypeCode("mov "));
  EXPECT_NEAR(double(clip.durationMs), 2000, 100);
  EXPECT_EQ(clip.width, 176u);
  EXPECT_EQ(clip.height, 144u);
  EXPECT_EQ(clip.hasAudio, 1u);
  EXPECT_EQ(clip.hasVideo, 1u);
  EXPECT_GT(clip.bitRate, 0u);
  AudioInfo audio{};
  ASSERT_EQ(s->ops->GetAudioInfo(s, &audio), 0u);
  EXPECT_EQ(audio.codec, MakeTypeCode("aac "));
  EXPECT_EQ(audio.sampleRate, 22050u);
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.headerSize, 0u);

  DecoderSetup video{};
  ASSERT_EQ(s->ops->GetParam(s, SPLT_PARAM_VIDEO_SETUP, &video), 0u);
  ASSERT_GT(video.configLength, 0u);
  std::vector<long> videoSizes = PacketSizes(Host("clip.MOV"), 0);
  std::vector<long> audioSizes = PacketSizes(Host("clip.MOV"), 1);
  ASSERT_FALSE(videoSizes.empty());
  EXPECT_EQ(long(video.firstFrameLength), videoSizes[0]);

  uint32_t largest = 0;
  ASSERT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &largest, nullptr, nullptr, nullptr), 0u);
  std::vector<uint8_t> buffer(largest + video.configLength);
  // The first frame comes behind the decoder configuration, the others alone.
  for (size_t i = 0; i < videoSizes.size(); ++i) {
    uint32_t bytes = 0, time = 0, duration = 0, sync = 0;
    ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), uint32_t(buffer.size()), &bytes, &time, &duration, &sync), 0u);
    long expected = videoSizes[i] + (i == 0 ? long(video.configLength) : 0);
    ASSERT_EQ(long(bytes), expected) << i;
    EXPECT_EQ(sync, i % 8 == 0 ? 1u : 0u) << i;
    if (i == 0) {
      EXPECT_EQ(std::memcmp(buffer.data(), video.config, video.configLength), 0);
    }
  }
  uint32_t bytes, time, duration, sync;
  EXPECT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), uint32_t(buffer.size()), &bytes, &time, &duration, &sync),
            uint32_t(SPLT_END_OF_TRACK));
  ASSERT_EQ(s->ops->ReadAudioFrame(s, nullptr, 0, &largest, nullptr, nullptr), 0u);
  std::vector<uint8_t> audioBuffer(largest);
  for (size_t i = 0; i < audioSizes.size(); ++i) {
    ASSERT_EQ(s->ops->ReadAudioFrame(s, audioBuffer.data(), largest, &bytes, &time, &duration), 0u);
    ASSERT_EQ(long(bytes), audioSizes[i]) << i;
  }
  EXPECT_EQ(s->ops->ReadAudioFrame(s, audioBuffer.data(), largest, &bytes, &time, &duration),
            uint32_t(SPLT_END_OF_TRACK));

  // Back to the start with the configuration left out.
  ASSERT_EQ(s->ops->Reset(s), 0u);
  ASSERT_EQ(s->ops->SetParam(s, SPLT_PARAM_SEND_CONFIG, 0), 0u);
  ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), uint32_t(buffer.size()), &bytes, &time, &duration, &sync), 0u);
  EXPECT_EQ(long(bytes), videoSizes[0]);
  // Seeking lands on a key frame.
  uint32_t at = 1000;
  ASSERT_EQ(s->ops->SeekVideo(s, 0, &at), 0u);
  EXPECT_LE(at, 1000u);
  ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), uint32_t(buffer.size()), &bytes, &time, &duration, &sync), 0u);
  EXPECT_EQ(sync, 1u);
  EXPECT_EQ(time, at);
  EXPECT_EQ(s->ops->IsSeekable(s), 1u);
  uint32_t keys = 0;
  ASSERT_EQ(s->ops->GetParam(s, SPLT_PARAM_KEY_COUNT, &keys), 0u);
  EXPECT_EQ(keys, (videoSizes.size() + 7) / 8);
}

TEST_F(Mp4SplitterTest, FragmentedClipsReadAcrossFragments) {
  if (!Ffmpeg("frag.mp4", std::string(kClip) + " -movflags frag_keyframe+empty_moov")) GTEST_SKIP() << "no ffmpeg";
  Splitter* s = Make();
  ASSERT_EQ(s->ops->Open(s, u"\\frag.mp4"), 0u);
  std::vector<long> sizes = PacketSizes(Host("frag.mp4"), 0);
  ASSERT_EQ(s->ops->SetParam(s, SPLT_PARAM_SEND_CONFIG, 0), 0u);
  uint32_t largest = 0;
  ASSERT_EQ(s->ops->ReadVideoFrame(s, nullptr, 0, &largest, nullptr, nullptr, nullptr), 0u);
  std::vector<uint8_t> buffer(largest);
  uint32_t bytes, time, duration, sync, keys = 0, last = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), largest, &bytes, &time, &duration, &sync), 0u) << i;
    ASSERT_EQ(long(bytes), sizes[i]) << i;
    EXPECT_GE(time, last);
    last = time;
    keys += sync;
  }
  EXPECT_EQ(keys, (sizes.size() + 7) / 8);  // every fragment starts with a key frame
  EXPECT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), largest, &bytes, &time, &duration, &sync),
            uint32_t(SPLT_END_OF_TRACK));
  uint32_t at = 1200;
  ASSERT_EQ(s->ops->SeekVideo(s, 0, &at), 0u);
  ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer.data(), largest, &bytes, &time, &duration, &sync), 0u);
  EXPECT_EQ(sync, 1u);
  EXPECT_LE(time, 1200u);
  EXPECT_GT(time, 500u);
}

TEST_F(Mp4SplitterTest, OddH264SizesAreReportedEven) {
  TrackSpec t;
  t.entries = VideoEntry("avc1", 175, 143, AvcC(4, {Bytes{0x67, 1}}, {Bytes{0x68, 2}}));
  t.samples = {Cat({U32(2), Bytes{0x65, 7}})};
  Write("odd.mp4", Movie({t}));
  Splitter* s = Make();
  ASSERT_EQ(s->ops->Open(s, u"\\odd.mp4"), 0u);
  ClipInfo clip{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
  EXPECT_EQ(clip.width, 176u);
  EXPECT_EQ(clip.height, 144u);
  VideoInfo video{};
  ASSERT_EQ(s->ops->GetVideoInfo(s, &video), 0u);
  EXPECT_EQ(video.codec, MakeTypeCode("264 "));
  EXPECT_EQ(video.width, 176u);
  // Configuration and frame together, both with start codes.
  uint8_t buffer[64];
  uint32_t bytes = 0, time, duration, sync;
  ASSERT_EQ(s->ops->ReadVideoFrame(s, buffer, sizeof buffer, &bytes, &time, &duration, &sync), 0u);
  const uint8_t expected[] = {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 7};
  ASSERT_EQ(bytes, sizeof expected);
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
  // A buffer that cannot hold the configuration.
  ASSERT_EQ(s->ops->Reset(s), 0u);
  ASSERT_EQ(s->ops->SetParam(s, SPLT_PARAM_SEND_CONFIG, 1), 0u);
  EXPECT_EQ(s->ops->ReadVideoFrame(s, buffer, 8, &bytes, &time, &duration, &sync), uint32_t(SPLT_BUFFER_TOO_SMALL));
}

TEST_F(Mp4SplitterTest, TextOnlyClipsOpenAndClipsWithoutTracksDoNot) {
  TrackSpec text;
  text.handler = "text";
  text.timescale = 1000;
  text.delta = 800;
  text.entries = TextEntry(1, "Serif");
  Bytes styl = Box("styl", {U16(1), U16(1), U16(3), U16(1), U8(2), U8(12), U32(0xFF)});
  text.samples = {Cat({U16(6), Text("h\xC3\xA9llo"), styl}), Cat({U16(6), Bytes{0xFE, 0xFF, 0, 'o', 0, 'k'}})};
  Write("text.3gp", Movie({text}));
  Splitter* s = Make();
  ASSERT_EQ(s->ops->Open(s, u"\\text.3gp"), 0u);
  ClipInfo clip{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
  EXPECT_EQ(clip.hasAudio + clip.hasVideo, 0u);
  EXPECT_EQ(clip.durationMs, 1600u);
  TextReader* reader = nullptr;
  ASSERT_EQ(s->ops->GetParam(s, SPLT_PARAM_TEXT_READER, &reader), 0u);
  ASSERT_NE(reader, nullptr);
  WCHAR wide[32];
  uint32_t length = 0, time = 0, duration = 0;
  Mp4TextSample sample{};
  Mp4TextStyleRun runs[2];
  TextReadStyle style{&sample, runs, 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
  ASSERT_EQ(reader->ops->ReadText(reader, wide, 32, &length, &time, &duration, &style), 0u);
  EXPECT_EQ(std::u16string(wide, length), u"h\u00e9llo");
  EXPECT_EQ(duration, 800u);
  // Three runs cut to the two the caller has room for, in the caller's array.
  ASSERT_EQ(sample.runCount, 2u);
  EXPECT_EQ(sample.runs, runs);
  EXPECT_EQ(runs[0].end, 1u);
  EXPECT_EQ(runs[1].start, 1u);
  EXPECT_EQ(runs[1].face, 2u);
  EXPECT_EQ(sample.right, 176);
  ASSERT_EQ(reader->ops->ReadText(reader, wide, 3, &length, &time, &duration, nullptr), 0u);
  EXPECT_EQ(std::u16string(wide, length), u"ok");
  EXPECT_EQ(time, 800u);

  TrackSpec hint;
  hint.handler = "hint";
  hint.entries = VideoEntry("s263", 176, 144);
  hint.samples = {Bytes(4)};
  Write("none.mp4", Movie({hint}));
  EXPECT_EQ(s->ops->Open(s, u"\\none.mp4"), uint32_t(SPLT_BAD_FORMAT));
  ClipInfo after{};
  EXPECT_EQ(s->ops->GetClipInfo(s, &after), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(s->ops->Open(s, u"\\missing.mp4"), uint32_t(SPLT_TYPE_NOT_HANDLED));
}

TEST_F(Mp4SplitterTest, ClosedSplitterParametersAndTypes) {
  Splitter* s = Make();
  uint32_t bytes = 0, value = 0;
  uint8_t buffer[8];
  struct Case {
    uint32_t rc;
    uint32_t expected;
  };
  const Case cases[] = {
      {s->ops->ReadVideoFrame(s, buffer, 8, &bytes, nullptr, nullptr, nullptr), SPLT_NOT_OPEN},
      {s->ops->ReadAudioFrame(s, buffer, 8, &bytes, nullptr, nullptr), SPLT_NOT_OPEN},
      {s->ops->Reset(s), SPLT_NOT_OPEN},
      {s->ops->GetParam(s, SPLT_PARAM_KEY_COUNT, &value), SPLT_NOT_OPEN},
      {s->ops->GetParam(s, 0x5000999, &value), SPLT_UNKNOWN_PARAM},
      {s->ops->SetParam(s, SPLT_PARAM_SEEK_MODE, 1), SPLT_NOT_OPEN},
      {s->ops->SetParam(s, SPLT_PARAM_OPEN_MODE, 0), SPLT_OK},
      {s->ops->SetParam(s, SPLT_PARAM_PLAYER_OPTION, 0), SPLT_OK},
      {s->ops->SetParam(s, 0x5000999, 0), SPLT_UNKNOWN_PARAM},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].rc, cases[i].expected) << i;
  uint32_t type = MakeTypeCode("3g2 ");
  EXPECT_EQ(s->ops->CheckType(s, &type), 0u);
  type = MakeTypeCode("asf ");
  EXPECT_EQ(s->ops->CheckType(s, &type), uint32_t(SPLT_TYPE_NOT_HANDLED));
  EXPECT_EQ(type, MakeTypeCode("mp4 "));
  void* control = nullptr;
  EXPECT_EQ(s->ops->GetDownloadControl(s, &control), uint32_t(SPLT_NOT_SUPPORTED));
  // A network address never opens here, but its download control answers.
  EXPECT_EQ(s->ops->Open(s, u"HTTP://host/clip.3gp"), uint32_t(SPLT_TYPE_NOT_HANDLED));
  ASSERT_EQ(s->ops->GetDownloadControl(s, &control), 0u);
  DownloadControl* download = static_cast<DownloadControl*>(control);
  uint32_t state = 0, percent = 0;
  ASSERT_EQ(download->ops->GetStatus(download, &state, &percent), 0u);
  EXPECT_EQ(state, 1u);
  download->ops->Stop(download);
  download->ops->GetStatus(download, &state, &percent);
  EXPECT_EQ(state, 6u);
}

}  // namespace
