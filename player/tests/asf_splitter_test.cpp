// The ASF splitter made by the component factory: its slots, the codec map, the result map
// and its parameters, on files made by asfgen.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "containers/mp4/tests/test_support.h"
#include "player/tests/clips.h"
#include "platform/compmgr.h"
#include "platform/stream.h"
#include "player/splitter.h"
#include "tools/asfgen/asfgen.h"
#include "player/tests/type_codes.h"

namespace {

using ByteVector = std::vector<uint8_t>;

ByteVector Pattern(uint32_t seed, size_t n) {
  ByteVector b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed * 31 + i * 7);
  return b;
}

asfgen::AudioFormat Audio(uint16_t tag, uint16_t bits, size_t extra = 10) {
  asfgen::AudioFormat f;
  f.formatTag = tag;
  f.channels = 2;
  f.sampleRate = 32000;
  f.bytesPerSecond = 6000;
  f.blockAlign = 555;
  f.bitsPerSample = bits;
  f.extra = Pattern(1, extra);
  return f;
}

// Video at 40 ms with a key frame every 10, sound at 46 ms, over 4 s, with an index.
ByteVector Clip(const char* fourcc, const asfgen::AudioFormat& audio, size_t videoConfig = 6) {
  asfgen::Writer w;
  asfgen::VideoFormat v;
  v.width = 96;
  v.height = 80;
  v.fourcc = fourcc;
  v.extra = Pattern(2, videoConfig);
  const int video = w.AddVideoStream(v);
  const int sound = w.AddAudioStream(audio);
  for (uint32_t i = 0; i < 100; ++i) {
    w.WritePayload(video, i * 40, i % 10 == 0, Pattern(i, i % 10 ? 300 : 2000));
    w.WritePayload(sound, i * 40, true, Pattern(500 + i, 200));
  }
  return w.Finish(1000);
}

class AsfSplitterTest : public mp4test::DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    ASSERT_EQ(CompFactory::Init(), 0u);
  }
  void TearDown() override {
    if (splitter_) CompFactory::ReleaseComponent(kSplt, MakeTypeCode("asf "), splitter_);
    CompFactory::Release();
    DeviceRootTest::TearDown();
  }
  Splitter* Make(const char (&sub)[5] = "asf ") {
    EXPECT_EQ(CompFactory::Create(kSplt, MakeTypeCode(sub), &splitter_), 0u);
    return splitter_;
  }
  // Writes the file at the top of the device root and opens it.
  uint32_t Open(const ByteVector& file, const char* name = "clip.wmv") {
    EXPECT_TRUE(testsupport::WriteFile(HostPath(name), file));
    std::u16string path = u"\\";
    for (const char* c = name; *c; ++c) path += char16_t(*c);
    return splitter_->ops->Open(splitter_, reinterpret_cast<const WCHAR*>(path.c_str()));
  }
  Splitter* splitter_ = nullptr;
};

TEST_F(AsfSplitterTest, MadeForTheThreeCodesAndChecksOnlyAsf) {
  for (uint32_t code : {MakeTypeCode("asf "), MakeTypeCode("wma "), MakeTypeCode("wmv ")}) {
    void* made = nullptr;
    ASSERT_EQ(CompFactory::Create(kSplt, code, &made), 0u) << code;
    CompFactory::ReleaseComponent(kSplt, code, made);
  }
  Splitter* s = Make();
  uint32_t type = MakeTypeCode("asf ");
  EXPECT_EQ(s->ops->CheckType(s, &type), 0u);
  type = MakeTypeCode("wma ");
  EXPECT_EQ(s->ops->CheckType(s, &type), uint32_t(SPLT_TYPE_NOT_HANDLED));
  EXPECT_EQ(type, MakeTypeCode("asf "));
  EXPECT_EQ(s->ops->CheckType(s, nullptr), uint32_t(SPLT_NULL_ARG));
}

TEST_F(AsfSplitterTest, EverySlotButOpenCloseAndCheckTypeNeedsAnOpenFile) {
  Splitter* s = Make();
  const SplitterOps* o = s->ops;
  uint8_t buffer[16];
  uint32_t word = 0;
  ClipInfo clip;
  AudioInfo audio;
  VideoInfo video;
  void* control = nullptr;
  EXPECT_EQ(o->Reset(s), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->GetClipInfo(s, &clip), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->GetAudioInfo(s, &audio), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->GetVideoInfo(s, &video), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->ReadAudioFrame(s, buffer, 16, &word, &word, &word), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->ReadVideoFrame(s, buffer, 16, &word, &word, &word, &word), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->SeekVideo(s, 0, &word), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->SeekAudio(s, &word), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->IsSeekable(s), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->GetDownloadControl(s, &control), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->GetParam(s, 14, &word), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->SetParam(s, SPLT_PARAM_PLAYER_OPTION, 0), uint32_t(SPLT_NOT_OPEN));
  EXPECT_EQ(o->Close(s), 0u);
  EXPECT_EQ(o->Open(s, nullptr), uint32_t(SPLT_NULL_ARG));
  EXPECT_EQ(o->OpenStream(s, nullptr, 0), uint32_t(SPLT_NULL_ARG));
  ASSERT_EQ(Open(Clip("MP4S", Audio(0x161, 16))), 0u);
  EXPECT_EQ(o->GetDownloadControl(s, &control), uint32_t(SPLT_NOT_SUPPORTED));
  EXPECT_EQ(o->SeekVideo(s, 0, nullptr), uint32_t(SPLT_NULL_ARG));
  EXPECT_EQ(o->SeekAudio(s, nullptr), uint32_t(SPLT_NULL_ARG));
  EXPECT_EQ(o->IsSeekable(s), 1u);
  EXPECT_EQ(o->Close(s), 0u);
  EXPECT_EQ(o->Reset(s), uint32_t(SPLT_NOT_OPEN));
}

TEST_F(AsfSplitterTest, ClipInformationAndTheCodecMap) {
  const struct {
    uint16_t tag, bits;
    uint32_t codec, bitsOut;
  } audioCases[] = {{352, 0, MakeTypeCode("wmv1"), 16}, {353, 24, MakeTypeCode("wmv2"), 16},
                    {354, 8, MakeTypeCode("wm9p"), 16}, {355, 0, MakeTypeCode("wm9l"), 16},
                    {17, 4, MakeTypeCode("imaa"), 4},   {0x55, 12, 0, 12}};
  const struct {
    const char* fourcc;
    uint32_t codec;
  } videoCases[] = {{"MP4S", MakeTypeCode("m4vs")}, {"WMV3", MakeTypeCode("wmv ")}, {"WMV2", 0}, {"H264", 0}};
  Splitter* s = Make("wma ");
  for (size_t i = 0; i < sizeof audioCases / sizeof audioCases[0]; ++i) {
    const auto& a = audioCases[i];
    const auto& v = videoCases[i % 4];
    SCOPED_TRACE(a.tag);
    ASSERT_EQ(Open(Clip(v.fourcc, Audio(a.tag, a.bits)), i % 2 ? "x.WMA" : "x.wmv"), 0u);
    ClipInfo clip{};
    ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
    EXPECT_EQ(clip.container, MakeTypeCode(i % 2 ? "wma " : "wmv "));
    EXPECT_EQ(clip.durationMs, 4000u);
    EXPECT_EQ(clip.width, 96u);
    EXPECT_EQ(clip.height, 80u);
    EXPECT_EQ(clip.frameDurationMs, 40u);
    EXPECT_EQ(clip.hasAudio, 1u);
    EXPECT_EQ(clip.hasVideo, 1u);
    EXPECT_EQ(clip.reserved, 0u);
    AudioInfo audio{};
    ASSERT_EQ(s->ops->GetAudioInfo(s, &audio), 0u);
    EXPECT_EQ(audio.codec, a.codec);
    EXPECT_EQ(audio.bitsPerSample, a.bitsOut);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.sampleRate, 32000u);
    EXPECT_EQ(audio.bitRate, 48000u);
    EXPECT_EQ(audio.reserved, 555u);  // the block alignment
    EXPECT_EQ(audio.headerSize, 0u);
    VideoInfo video{};
    ASSERT_EQ(s->ops->GetVideoInfo(s, &video), 0u);
    EXPECT_EQ(video.codec, v.codec);
    EXPECT_EQ(video.frameRate, 25u);
    EXPECT_EQ(video.reserved, 0u);
  }
}

TEST_F(AsfSplitterTest, FramesSeeksAndTheResultMap) {
  Splitter* s = Make();
  const SplitterOps* o = s->ops;
  ASSERT_EQ(Open(Clip("MP4S", Audio(0x161, 16))), 0u);
  std::vector<uint8_t> buffer(4096);
  uint32_t bytes = 0, time = 0, duration = 0, key = 0;
  ASSERT_EQ(o->ReadVideoFrame(s, buffer.data(), 4096, &bytes, &time, &duration, &key), 0u);
  ByteVector first = Pattern(2, 6);
  const ByteVector object = Pattern(0, 2000);
  first.insert(first.end(), object.begin(), object.end());
  EXPECT_EQ(ByteVector(buffer.begin(), buffer.begin() + bytes), first);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(duration, 40u);
  ASSERT_EQ(o->ReadAudioFrame(s, buffer.data(), 4096, &bytes, &time, &duration), 0u);
  EXPECT_EQ(ByteVector(buffer.begin(), buffer.begin() + bytes), Pattern(500, 200));
  // Result map: a frame larger than the buffer (264), a seek past the clip (16391).
  EXPECT_EQ(o->ReadVideoFrame(s, buffer.data(), 100, &bytes, &time, &duration, &key), 16898u);
  time = 5000;
  EXPECT_EQ(o->SeekVideo(s, 0, &time), 16393u);
  time = 1234;
  ASSERT_EQ(o->SeekVideo(s, 0, &time), 0u);
  EXPECT_EQ(time, 1200u);
  time = 1234;
  ASSERT_EQ(o->SeekAudio(s, &time), 0u);
  EXPECT_EQ(time, 1200u);
  ASSERT_EQ(o->Reset(s), 0u);
  ASSERT_EQ(o->ReadAudioFrame(s, buffer.data(), 4096, &bytes, &time, &duration), 0u);
  EXPECT_EQ(time, 0u);
  // To the end of the sound.
  uint32_t rc = 0, frames = 1;
  while ((rc = o->ReadAudioFrame(s, buffer.data(), 4096, &bytes, &time, &duration)) == 0) ++frames;
  EXPECT_EQ(rc, uint32_t(SPLT_END_OF_TRACK));
  EXPECT_EQ(frames, 100u);
  // A file that cannot be opened, and one that is not ASF.
  EXPECT_EQ(o->Open(s, reinterpret_cast<const WCHAR*>(u"\\missing.wmv")), 257u);
  EXPECT_EQ(Open(ByteVector(500, 'x')), 16898u);
  // Over a stream: the container is "asf ".
  ByteVector file = Clip("WMV3", Audio(0x160, 16));
  MStream* stream = MStreamOpenMemory(file.data(), int(file.size()));
  ASSERT_EQ(o->OpenStream(s, stream, 0), 0u);
  ClipInfo clip{};
  ASSERT_EQ(o->GetClipInfo(s, &clip), 0u);
  EXPECT_EQ(clip.container, MakeTypeCode("asf "));
  o->Close(s);
  MStreamClose(stream);
}

TEST_F(AsfSplitterTest, Parameters) {
  Splitter* s = Make();
  const SplitterOps* o = s->ops;
  ASSERT_EQ(Open(Clip("MP4S", Audio(0x161, 16, 10), 20)), 0u);
  uint32_t word = 0;
  EXPECT_EQ(o->GetParam(s, 14, &word), 0u);
  DecoderSetup setup{};
  ASSERT_EQ(o->GetParam(s, SPLT_PARAM_AUDIO_SETUP, &setup), 0u);
  EXPECT_EQ(ByteVector(setup.config, setup.config + setup.configLength), Pattern(1, 10));
  const uint8_t* audioConfig = setup.config;
  ASSERT_EQ(o->GetParam(s, SPLT_PARAM_VIDEO_SETUP, &setup), 0u);
  EXPECT_EQ(ByteVector(setup.config, setup.config + setup.configLength), Pattern(2, 20));
  const uint8_t* pointer = nullptr;
  ASSERT_EQ(o->GetParam(s, 0x5000001, &pointer), 0u);
  EXPECT_EQ(pointer, audioConfig);
  ASSERT_EQ(o->GetParam(s, SPLT_PARAM_KEY_COUNT, &word), 0u);
  EXPECT_EQ(word, 4u);  // key frames at 0, 400, ... 3600 lie in 4 index entries' packets at 1 s
  ASSERT_EQ(o->GetParam(s, SPLT_PARAM_NEXT_KEY, &word), 0u);
  EXPECT_EQ(word, 400u);
  uint8_t config[32] = {};
  ConfigBuffer out{config, 32};
  ASSERT_EQ(o->GetParam(s, SPLT_PARAM_VIDEO_CONFIG, &out), 0u);
  EXPECT_EQ(out.length, 20u);
  EXPECT_EQ(ByteVector(config, config + 20), Pattern(2, 20));
  ConfigBuffer small{config, 19};
  EXPECT_EQ(o->GetParam(s, SPLT_PARAM_VIDEO_CONFIG, &small), uint32_t(SPLT_BUFFER_TOO_SMALL));
  ConfigBuffer none{nullptr, 32};
  EXPECT_EQ(o->GetParam(s, SPLT_PARAM_VIDEO_CONFIG, &none), uint32_t(SPLT_BUFFER_TOO_SMALL));
  EXPECT_EQ(o->GetParam(s, SPLT_PARAM_TRACK_BYTES, &word), 16898u);
  // The configuration in front of the first frame, switched off.
  EXPECT_EQ(o->SetParam(s, SPLT_PARAM_SEND_CONFIG, 0), 0u);
  std::vector<uint8_t> buffer(4096);
  uint32_t bytes = 0, time = 0, duration = 0, key = 0;
  ASSERT_EQ(o->ReadVideoFrame(s, buffer.data(), 4096, &bytes, &time, &duration, &key), 0u);
  EXPECT_EQ(bytes, 2000u);
  // Forward seeks: a later target lands on the next key frame.
  EXPECT_EQ(o->SetParam(s, 5, 1), 0u);
  time = 1234;
  ASSERT_EQ(o->SeekVideo(s, 0, &time), 0u);
  EXPECT_EQ(time, 1600u);
  EXPECT_EQ(o->SetParam(s, 5, 2), 0u);  // any value but 1 switches them off
  time = 2345;
  ASSERT_EQ(o->SeekVideo(s, 0, &time), 0u);
  EXPECT_EQ(time, 2000u);
  EXPECT_EQ(o->SetParam(s, SPLT_PARAM_PLAYER_OPTION, 7), 0u);
  EXPECT_EQ(o->SetParam(s, SPLT_PARAM_OPEN_MODE, 1), 16898u);
}

// A .wmv with MPEG-4 video from ffmpeg plays through the media source: the splitter hands the
// stream's configuration to the decoder in front of the first frame.
using AsfSourceTest = cliptest::SourceTest;

TEST_F(AsfSourceTest, AnFfmpegWmvPlaysItsMpeg4Pictures) {
  if (!cliptest::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const std::string clip = testsupport::FixtureDir("asf-source") + "/mpeg4.wmv";
  ASSERT_EQ(mp4test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 2 "
                         "-c:v mpeg4 -vtag MP4S -g 8 '" + clip + "'"),
            0);
  MediaSource* source = NewSource();
  ASSERT_EQ(OpenAs(source, clip, "clip.wmv"), 0u);
  const cliptest::Pictures ours = cliptest::ReadPictures(source);
  const size_t pictureBytes = 176 * 144 * 3 / 2;
  ASSERT_EQ(ours.count(), size_t(cliptest::FfprobePictureCount(clip)));
  const std::vector<double> psnr = cliptest::PicturePsnrs(ours.bytes, cliptest::FfmpegPictures(clip), pictureBytes);
  ASSERT_EQ(psnr.size(), ours.count());
  EXPECT_GE(*std::min_element(psnr.begin(), psnr.end()), 40.0);
  for (size_t i = 1; i < ours.count(); ++i) EXPECT_GT(ours.times[i], ours.times[i - 1]);
}

}  // namespace
