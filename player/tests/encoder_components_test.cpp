// The "encd" components: the video members' configuration and option forwarding (against a
// recording double of the encoder entries, and on the real encoder), the AAC member's frame
// checks, results and its agreement with the coding core.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/aacenc/aacenc.h"
#include "platform/testing.h"
#include "player/internal/video_encoder_state.h"
#include "player/tests/writer_support.h"

namespace {

using namespace writertest;

// ---- a recording double of the video encoder's entries ----

struct OptionCall {
  uint32_t id;
  int32_t value;
  // Lets EXPECT_EQ compare whole option lists, so a missing, extra or reordered call fails a test
  // just as a wrong value does.
  bool operator==(const OptionCall&) const = default;
};

// The entries below capture nothing, so everything they record and every answer they are told to
// give sits in this one global. Assigning a fresh FakeVideoEncoder clears the records and the
// planned failures together.
struct FakeVideoEncoder {
  std::vector<VideoEncoderParams> created;
  std::vector<OptionCall> options;
  std::vector<VideoEncoderFrame> frames;
  bool failCreate = false;
  // Zero refuses nothing here, because no option sent in these tests has id 0.
  uint32_t failOption = 0;     // this option answers 4100
  int encodeResult = kVencOk;
  // Copied into the frame's outputBytes and keyFrame on success. The tests see them again as the
  // length and the frame type that Process returns.
  uintptr_t produce = 100, key = 1;
} g_fake;

// Only the address is used, as a non-null handle. The double never reads or writes through it.
int g_encoderObject;
const VideoEncoderEntries kFakeEntries = {
    [](VideoEncoderParams* p) -> VideoEncoder* {
      // Recorded before success or failure is decided, so created counts attempts rather than
      // encoders.
      g_fake.created.push_back(*p);
      return g_fake.failCreate ? nullptr : reinterpret_cast<VideoEncoder*>(&g_encoderObject);
    },
    [](VideoEncoder*) { return 0; },
    [](VideoEncoder*, uint32_t id, int32_t* value) {
      // Recorded before the answer, so an option that is refused still shows up in the list.
      g_fake.options.push_back({id, *value});
      return id == g_fake.failOption ? kVencErrArgument : kVencOk;
    },
    [](VideoEncoder*, VideoEncoderFrame* f) {
      // The copy is taken before the outputs are filled in, so the recorded outputBytes is still
      // the room the caller offered, not the length produced.
      g_fake.frames.push_back(*f);
      if (g_fake.encodeResult != kVencOk) return g_fake.encodeResult;
      f->outputBytes = g_fake.produce;
      f->keyFrame = g_fake.key;
      return kVencOk;
    },
};

// Runs a video component with its encoder entries replaced by the double. NewFaked must come
// before the first Process, because that is when the encoder is made through those entries.
class VideoEncoderTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    g_fake = FakeVideoEncoder{};
  }
  void TearDown() override {
    // Disarms a planned allocation failure first, so a test that stopped at an ASSERT does not
    // leave it waiting for the base teardown or the next test.
    platform::test::FailNthAllocation(0);
    WriterTest::TearDown();
  }
  EncoderComponent* NewFaked(uint32_t codec) {
    EncoderComponent* e = NewEncoder(codec);
    // The cast holds only for a component that really is a VideoEncoderState, so pass the video
    // codes kM4v or kH263 here.
    if (e) reinterpret_cast<VideoEncoderState*>(e)->entries = &kFakeEntries;
    return e;
  }
  uint32_t Encode(EncoderComponent* e, uint32_t width = 176, uint32_t height = 144) {
    picture_ = Picture(width, height, 0);
    // The picture and output buffers are members so that their addresses, recorded by the double,
    // can still be compared after this returns.
    out_.assign(200000, 0);
    // Minus 1 here and 99 below are values no test expects back, so an output that Process left
    // alone cannot pass for a result.
    outLen_ = -1;
    frameType_ = 99;
    return e->ops->Process(e, picture_.data(), int32_t(picture_.size()), out_.data(), int32_t(out_.size()), &outLen_,
                           &frameType_);
  }
  static uint32_t Set(EncoderComponent* e, uint32_t id, uint32_t value) { return e->ops->SetParam(e, id, &value); }
  static uint32_t Get(EncoderComponent* e, uint32_t id) {
    // A marker for "nothing written": GetParam also answers 0 for ids it does not fill in, and
    // then this value comes back unchanged.
    uint32_t value = 0xDEAD;
    EXPECT_EQ(e->ops->GetParam(e, id, &value), 0u);
    return value;
  }
  std::vector<uint8_t> picture_, out_;
  int32_t outLen_ = 0;
  uint32_t frameType_ = 0;
};

TEST_F(VideoEncoderTest, FactoryServesThreeEncodersOnly) {
  for (uint32_t codec : {kM4v, kH263, kAac}) {
    EncoderComponent* e = NewEncoder(codec);
    ASSERT_NE(e, nullptr);
    uint32_t code = 0;
    EXPECT_EQ(e->ops->GetType(e, &code), 0u);
    EXPECT_EQ(code, codec);
  }
  for (uint32_t other : {MakeTypeCode("amrn"), MakeTypeCode("qcp "), MakeTypeCode("evrc"), MakeTypeCode("mp3 "),
                         MakeTypeCode("imaa"), MakeTypeCode("264 ")}) {
    // Starts non-null so that the check below proves the factory clears the pointer when it
    // refuses a code.
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(CompFactory::CreateComponent(kEncd, other, &made), 4u) << other;
    EXPECT_EQ(made, nullptr);
  }
}

// With no SetParam at all: 176 x 144, 30 frames a second, 10000 bit/s; "m4vs" asks for a key
// frame every 10 pictures and clears its mode word when it makes the encoder.
TEST_F(VideoEncoderTest, DefaultsReachTheEncoderAtCreation) {
  // The third word is 10 for kM4v, but for kH263 it equals the frame rate: 30 here, and 15 in the
  // VideoInfo test below.
  struct Case {
    uint32_t codec;
    VideoEncoderParams params;
    int32_t packetSize;
  } cases[] = {
      {kM4v, {176, 144, 10, 30, 0, 10000, 1, 0, kVencSyntaxMpeg4}, 0},
      {kH263, {176, 144, 30, 30, 3, 10000, 1, 0, kVencSyntaxH263}, 256},
  };
  for (const Case& c : cases) {
    // Each case needs an empty record, otherwise the second would find two creations instead of
    // one.
    g_fake = FakeVideoEncoder{};
    EncoderComponent* e = NewFaked(c.codec);
    ASSERT_EQ(Encode(e), 0u);
    ASSERT_EQ(g_fake.created.size(), 1u);
    // A byte comparison covers every field at once, but also any padding. A field that brought
    // padding into the struct could make equal settings compare unequal.
    EXPECT_EQ(std::memcmp(&g_fake.created[0], &c.params, sizeof c.params), 0) << c.codec;
    // The packet size is sent right after creation even when nobody set it: 0 for kM4v, 256 for
    // kH263.
    EXPECT_EQ(g_fake.options, (std::vector<OptionCall>{{VENC_PARAM_PACKET_SIZE, c.packetSize}}));
    // The request: the picture, its length, the output and its room; both outs read back.
    const VideoEncoderFrame& f = g_fake.frames.at(0);
    EXPECT_EQ(f.input, picture_.data());
    EXPECT_EQ(f.inputLength, picture_.size());
    EXPECT_EQ(f.output, out_.data());
    EXPECT_EQ(outLen_, 100);
    EXPECT_EQ(frameType_, 1u);
    ASSERT_EQ(Encode(e), 0u);
    EXPECT_EQ(g_fake.created.size(), 1u) << "made once";
  }
}

// Every parameter id, before and after the encoder exists: what is kept, what reaches the
// encoder as an option, and the result.
TEST_F(VideoEncoderTest, ParametersAreKeptAndForwarded) {
  // A refused option does not undo the kept value: with option 2 failing, the bit rate row returns
  // 20488 and still reads back 64000. The key frame row returns the encoder's own result instead;
  // there 4100 is both the option's id and the error code it answers with.
  struct Case {
    const char* name;
    uint32_t id, value;
    bool encoderExists;
    uint32_t failOption;
    uint32_t result;
    std::vector<OptionCall> options;  // sent by this SetParam
    uint32_t readBack;                // GetParam of the same id afterwards (0xDEAD: nothing)
  } cases[] = {
      {"packet size kept", ENC_PARAM_PACKET_SIZE, 512, false, 0, 0, {}, 512},
      {"packet size sent", ENC_PARAM_PACKET_SIZE, 512, true, 0, 0, {{4098, 512}}, 512},
      {"4097 sent", ENC_PARAM_OPTION_4097, 7, true, 0, 0, {{4097, 7}}, 7},
      {"frame rate kept", ENC_PARAM_FRAME_RATE, 15, false, 0, 0, {}, 15},
      {"frame rate sent", ENC_PARAM_FRAME_RATE, 15, true, 0, 0, {{1, 15}}, 15},
      {"bit rate sent", ENC_PARAM_BIT_RATE, 64000, true, 0, 0, {{2, 64000}}, 64000},
      {"refused option", ENC_PARAM_BIT_RATE, 64000, true, 2, 20488, {{2, 64000}}, 64000},
      {"mode 2", ENC_PARAM_MODE, 2, false, 0, 0, {}, 0xDEAD},
      {"mode 3 refused", ENC_PARAM_MODE, 3, false, 0, 2, {}, 0xDEAD},
      {"key frame", ENC_PARAM_KEY_FRAME, 1, true, 0, 0, {{4100, 1}}, 0xDEAD},
      {"key frame result as is", ENC_PARAM_KEY_FRAME, 1, true, 4100, 4100, {{4100, 1}}, 0xDEAD},
      {"key frame 0", ENC_PARAM_KEY_FRAME, 0, true, 0, 0, {}, 0xDEAD},
      {"key frame without encoder", ENC_PARAM_KEY_FRAME, 1, false, 0, 0, {}, 0xDEAD},
      {"time resolution waits", ENC_PARAM_TIME_RESOLUTION, 600, true, 0, 0, {}, 0xDEAD},
      {"unknown id", 0x11000002, 1, false, 0, 2, {}, 0xDEAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake = FakeVideoEncoder{};
    EncoderComponent* e = NewFaked(kM4v);
    if (c.encoderExists) {
      // Encoding one picture is what brings the encoder into existence.
      ASSERT_EQ(Encode(e), 0u);
    }
    // Drops the packet size option sent at creation, leaving only what the SetParam under test
    // sends.
    g_fake.options.clear();
    // Armed only after the encoder is made, so the failure can hit nothing but this SetParam.
    g_fake.failOption = c.failOption;
    EXPECT_EQ(Set(e, c.id, c.value), c.result);
    EXPECT_EQ(g_fake.options, c.options);
    EXPECT_EQ(Get(e, c.id), c.readBack);
  }
}

TEST_F(VideoEncoderTest, VideoInfoSetsTheConfigurationAndChangedRates) {
  EncoderComponent* e = NewFaked(kH263);
  VideoInfo info{kH263, 0, 352, 288, 15, 128000, 0};
  ASSERT_EQ(e->ops->SetParam(e, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  ASSERT_EQ(Encode(e, 352, 288), 0u);
  const VideoEncoderParams want{352, 288, 15, 15, 1, 128000, 1, 0, kVencSyntaxH263};
  EXPECT_EQ(std::memcmp(&g_fake.created.at(0), &want, sizeof want), 0);
  // Only what changed goes to the existing encoder.
  g_fake.options.clear();
  // Only the rate differs from the kept configuration (15 to 10), so one option goes out and the
  // unchanged 128000 is not sent again.
  info.frameRate = 10;
  ASSERT_EQ(e->ops->SetParam(e, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(g_fake.options, (std::vector<OptionCall>{{1, 10}}));
  g_fake.options.clear();
  info.bitRate = 64000;
  // This differs from ENC_PARAM_BIT_RATE, where the same refusal comes back as 20488.
  g_fake.failOption = 2;  // not reported
  EXPECT_EQ(e->ops->SetParam(e, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(g_fake.options, (std::vector<OptionCall>{{2, 64000}}));
  // The record and the single parameters share one kept configuration, so a rate set through
  // VideoInfo reads back through its own id.
  EXPECT_EQ(Get(e, ENC_PARAM_FRAME_RATE), 10u);
  // The record is not written back.
  VideoInfo readBack{};
  EXPECT_EQ(e->ops->GetParam(e, CODEC_PARAM_VIDEO_INFO, &readBack), 0u);
  EXPECT_EQ(readBack.width, 0u);
}

TEST_F(VideoEncoderTest, TimeResolutionIsSetWhenTheEncoderIsMade) {
  EncoderComponent* e = NewFaked(kM4v);
  ASSERT_EQ(Set(e, ENC_PARAM_TIME_RESOLUTION, 600), 0u);
  g_fake.failOption = 4101;
  EXPECT_EQ(Encode(e), uint32_t(kVencErrArgument)) << "its failure is returned";
  // The order matters: the packet size goes first, then the time resolution, so the first option
  // has already been sent when 4101 is refused.
  EXPECT_EQ(g_fake.options, (std::vector<OptionCall>{{4098, 0}, {4101, 600}}));
}

TEST_F(VideoEncoderTest, ProcessChecksAndFailures) {
  EncoderComponent* e = NewFaked(kM4v);
  std::vector<uint8_t> picture = Picture(176, 144, 0), out(1000);
  int32_t len = 0;
  uint32_t type = 0;
  const int32_t n = int32_t(picture.size());
  EXPECT_EQ(e->ops->Process(e, nullptr, n, out.data(), 1000, &len, &type), 2u);
  EXPECT_EQ(e->ops->Process(e, picture.data(), n, nullptr, 1000, &len, &type), 2u);
  EXPECT_EQ(e->ops->Process(e, picture.data(), n, out.data(), 1000, nullptr, &type), 2u);
  EXPECT_EQ(e->ops->Process(e, picture.data(), n, out.data(), 1000, &len, nullptr), 2u);
  // Shorter than a picture of the configured size: the encoder would read past it.
  EXPECT_EQ(e->ops->Process(e, picture.data(), n - 1, out.data(), 1000, &len, &type), 2u);
  // All argument checks come before the encoder is made, so bad calls leave no trace in the
  // double.
  EXPECT_TRUE(g_fake.created.empty());

  g_fake.failCreate = true;
  // A creation that fails has its own result, 20740, while kVencErrNoSpace from encoding becomes
  // 20483 below.
  EXPECT_EQ(e->ops->Process(e, picture.data(), n, out.data(), 1000, &len, &type), 20740u);
  g_fake.failCreate = false;
  g_fake.encodeResult = kVencErrNoSpace;
  EXPECT_EQ(e->ops->Process(e, picture.data(), n, out.data(), 1000, &len, &type), 20483u);
  EXPECT_EQ(g_fake.created.size(), 2u) << "a failed creation is tried again";
  g_fake.encodeResult = kVencOk;
  g_fake.key = 0;
  EXPECT_EQ(e->ops->Process(e, picture.data(), n, out.data(), 1000, &len, &type), 0u);
  EXPECT_EQ(len, 100);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(g_fake.frames.back().outputBytes, 1000u) << "the room goes in word 3";
}

// The configuration is allocated by whichever call needs it first, and a failure leaves nothing
// behind, so each call here tries again. SetParam and GetParam report 20485, Process reports 7.
TEST_F(VideoEncoderTest, ConfigurationThatCannotBeHad) {
  EncoderComponent* e = NewFaked(kM4v);
  uint32_t value = 1;
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(e->ops->SetParam(e, ENC_PARAM_FRAME_RATE, &value), 20485u);
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(e->ops->GetParam(e, ENC_PARAM_FRAME_RATE, &value), 20485u);
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(Encode(e), 7u);
  platform::test::FailNthAllocation(0);
  EXPECT_EQ(Encode(e), 0u) << "usable afterwards";
}

// The real encoder behind the defaults: key pictures every 10 for "m4vs"; a buffer too small is
// 20483 and the next picture with room still comes out.
TEST_F(VideoEncoderTest, RealEncoderKeyPicturesAndSmallBuffers) {
  EncoderComponent* e = NewEncoder(kM4v);
  uint32_t rate = 2000000;  // room enough that no key picture is dropped for the rate
  ASSERT_EQ(e->ops->SetParam(e, ENC_PARAM_BIT_RATE, &rate), 0u);
  std::vector<uint32_t> keys;
  std::vector<uint8_t> out(200000);
  // 21 pictures cover two full key distances and the start of a third, which gives keys at 0, 10
  // and 20.
  for (int i = 0; i < 21; ++i) {
    const std::vector<uint8_t> picture = Picture(176, 144, i);
    int32_t len = 0;
    uint32_t type = 0;
    ASSERT_EQ(e->ops->Process(e, picture.data(), int32_t(picture.size()), out.data(), int32_t(out.size()), &len, &type),
              0u)
        << i;
    EXPECT_GT(len, 0);
    if (type) keys.push_back(uint32_t(i));
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{0, 10, 20}));

  const std::vector<uint8_t> picture = Picture(176, 144, 3);
  int32_t len = 0;
  uint32_t type = 0;
  // Eight bytes cannot hold the coded picture. The same picture is then sent again with full room,
  // to show that the encoder still works after the failure.
  EXPECT_EQ(e->ops->Process(e, picture.data(), int32_t(picture.size()), out.data(), 8, &len, &type), 20483u);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(e->ops->Process(e, picture.data(), int32_t(picture.size()), out.data(), int32_t(out.size()), &len, &type),
            0u);
  EXPECT_GT(len, 0);
}

// ---- AAC ----

class AacEncoderTest : public WriterTest {
 protected:
  void TearDown() override {
    platform::test::FailNthAllocation(0);
    WriterTest::TearDown();
  }
  // SetParam only stores the format and does not judge it. An unsupported rate such as 7350 passes
  // here and is refused at the first Process.
  EncoderComponent* NewAac(uint32_t rate, uint32_t channels) {
    EncoderComponent* e = NewEncoder(kAac);
    AudioInfo info{kAac, 0, channels, 16, 0, rate, 0, 0};
    EXPECT_EQ(e->ops->SetParam(e, CODEC_PARAM_AUDIO_INFO, &info), 0u);
    return e;
  }
  // Codes one frame and leaves in out exactly the bytes produced, or nothing on failure. The
  // default capacity of 1536 is the full output bound for two channels, 2 x 768.
  static uint32_t Frame(EncoderComponent* e, const uint8_t* pcm, int32_t bytes, std::vector<uint8_t>* out,
                        int32_t capacity = 1536) {
    out->assign(size_t(capacity), 0);
    int32_t len = -1;
    // The AAC member accepts a null frame type, whereas the video members refuse it with 2.
    const uint32_t rc = e->ops->Process(e, pcm, bytes, out->data(), capacity, &len, nullptr);
    out->resize(rc == 0 ? size_t(len) : 0);
    return rc;
  }
};

TEST_F(AacEncoderTest, SizesAndParameters) {
  for (uint32_t channels : {1u, 2u}) {
    EncoderComponent* e = NewAac(16000, channels);
    uint32_t in = 0, out = 0;
    EXPECT_EQ(e->ops->GetParam(e, ENC_PARAM_INPUT_BYTES, &in), 0u);
    EXPECT_EQ(e->ops->GetParam(e, ENC_PARAM_OUTPUT_BYTES, &out), 0u);
    // One frame is 1024 samples of 2 bytes per channel: 2048 bytes for mono, 4096 for stereo.
    EXPECT_EQ(in, channels * 2048);
    EXPECT_EQ(out, channels * 768);
    AudioInfo kept{};
    EXPECT_EQ(e->ops->GetParam(e, CODEC_PARAM_AUDIO_INFO, &kept), 0u);
    EXPECT_EQ(kept.sampleRate, 16000u);
    EXPECT_EQ(kept.channels, channels);
  }
  EncoderComponent* e = NewAac(44100, 2);
  uint32_t value = 0;
  // Unknown ids give 4 from GetParam but 2 from SetParam, and a null value pointer gives 2, except
  // for ENC_PARAM_PLAYER_OPTION, which accepts null.
  EXPECT_EQ(e->ops->GetParam(e, CODEC_PARAM_QUERY, &value), 4u);
  EXPECT_EQ(e->ops->GetParam(e, 0x11000001, &value), 4u);
  EXPECT_EQ(e->ops->GetParam(e, ENC_PARAM_INPUT_BYTES, nullptr), 2u);
  EXPECT_EQ(e->ops->SetParam(e, ENC_PARAM_PLAYER_OPTION, nullptr), 0u);
  EXPECT_EQ(e->ops->SetParam(e, ENC_PARAM_MODE, nullptr), 2u);
  EXPECT_EQ(e->ops->SetParam(e, 0x11000001, &value), 2u);
}

TEST_F(AacEncoderTest, ProcessTakesExactlyOneFrame) {
  EncoderComponent* e = NewAac(44100, 2);
  const std::vector<int16_t> pcm = Tone(44100, 2, 4096);
  std::vector<uint8_t> out;
  // For stereo only 4096 is right. The list tries one byte either side of it, a mono frame (2048)
  // and two whole frames (8192), since input is neither gathered nor split.
  for (int32_t bytes : {0, 1, 2048, 4095, 4097, 8192}) EXPECT_EQ(Frame(e, PcmBytes(pcm), bytes, &out), 2u) << bytes;
  EXPECT_EQ(Frame(e, nullptr, 4096, &out), 2u);
  int32_t len = 0;
  EXPECT_EQ(e->ops->Process(e, PcmBytes(pcm), 4096, nullptr, 1536, &len, nullptr), 2u);
  EXPECT_EQ(e->ops->Process(e, PcmBytes(pcm), 4096, out.data(), 1536, nullptr, nullptr), 2u);
  // Room below the largest frame is refused before any input is taken.
  EXPECT_EQ(Frame(e, PcmBytes(pcm), 4096, &out, 1535), 3u);
  EXPECT_EQ(Frame(e, PcmBytes(pcm), 4096, &out), 0u);
  EXPECT_GT(out.size(), 7u);
}

// The component's frames are the core's, coded raw at quality 50 unless told otherwise, whatever
// the PCM's alignment.
TEST_F(AacEncoderTest, FramesEqualTheCoreDrivenDirectly) {
  // The mode indexes kQualities below: 0 gives 100, 1 gives 50 and 2 gives 25.
  struct Case {
    uint32_t rate, channels, mode, format;
  } cases[] = {{44100, 2, 1, 0}, {16000, 1, 0, 0}, {8000, 1, 2, 1}, {48000, 2, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch mode " << c.mode);
    EncoderComponent* e = NewAac(c.rate, c.channels);
    ASSERT_EQ(e->ops->SetParam(e, ENC_PARAM_MODE, &c.mode), 0u);
    ASSERT_EQ(e->ops->SetParam(e, ENC_PARAM_OUTPUT_FORMAT, &c.format), 0u);
    uint32_t samples = 0, bound = 0;
    AacEncoder* core = AacEncoderOpen(c.rate, c.channels, &samples, &bound);
    AacEncoderConfig config = *AacEncoderGetConfiguration(core);
    // The bandwidth is half the rate, capped at 16000: 8000 Hz gives 4000, while 44100 Hz would
    // give 22050 and so gets 16000. The core must be set up the same way or the bytes will differ.
    config.bandwidth = std::min(c.rate / 2, 16000u);
    static constexpr uint32_t kQualities[] = {100, 50, 25};
    config.quality = kQualities[c.mode];
    config.outputFormat = c.format;
    ASSERT_EQ(AacEncoderSetConfiguration(core, &config), 1);
    alignas(8) static uint8_t work[kAacWorkBufferBytes];
    const std::vector<int16_t> pcm = Tone(c.rate, c.channels, 1024 * 6);
    // The extra byte leaves room to start a frame at offset 1.
    std::vector<uint8_t> odd(pcm.size() * 2 + 1);
    for (int f = 0; f < 6; ++f) {
      const uint8_t* frame = PcmBytes(pcm) + f * 2048 * c.channels;
      const uint8_t* source = frame;
      // Frames 1, 3 and 5 reach the component from an odd address, while the core always reads the
      // aligned original. Equal output shows that alignment does not change the coding.
      if (f % 2) {  // odd address
        std::memcpy(odd.data() + 1, frame, 2048 * c.channels);
        source = odd.data() + 1;
      }
      std::vector<uint8_t> ours;
      ASSERT_EQ(Frame(e, source, int32_t(2048 * c.channels), &ours), 0u);
      std::vector<uint8_t> theirs(bound);
      // Both encoders must see every frame in the same order, because coding state carries over
      // from one frame to the next.
      const int32_t n = AacEncoderEncodeFrame(core, reinterpret_cast<const int16_t*>(frame), samples, theirs.data(),
                                              bound, work);
      ASSERT_GT(n, 0);
      theirs.resize(size_t(n));
      EXPECT_EQ(ours, theirs) << "frame " << f;
    }
    AacEncoderClose(core);
  }
}

TEST_F(AacEncoderTest, ResetStartsTheStreamAgain) {
  EncoderComponent* e = NewAac(22050, 1);
  const std::vector<int16_t> pcm = Tone(22050, 1, 1024 * 3);
  std::vector<uint8_t> first, later;
  EXPECT_EQ(e->ops->Reset(e), 0u) << "nothing to reset yet";
  ASSERT_EQ(Frame(e, PcmBytes(pcm), 2048, &first), 0u);
  // A second frame moves the coding state on, so the match after Reset cannot come from an encoder
  // that had simply not advanced. Its output is overwritten below.
  ASSERT_EQ(Frame(e, PcmBytes(pcm) + 2048, 2048, &later), 0u);
  ASSERT_EQ(e->ops->Reset(e), 0u);
  ASSERT_EQ(Frame(e, PcmBytes(pcm), 2048, &later), 0u);
  EXPECT_EQ(first, later);
}

// The front's results as component results; a refused setting leaves no encoder, so the next
// Process starts over with what it is told then.
TEST_F(AacEncoderTest, ResultsAndRecovery) {
  // 1024 samples in two channels make exactly the 4096 bytes of one stereo frame.
  const std::vector<int16_t> pcm = Tone(44100, 2, 1024);
  std::vector<uint8_t> out;
  EncoderComponent* e = NewAac(7350, 2);
  EXPECT_EQ(Frame(e, PcmBytes(pcm), 4096, &out), 2u) << "rate refused (4)";
  AudioInfo info{kAac, 0, 2, 16, 0, 44100, 0, 0};
  ASSERT_EQ(e->ops->SetParam(e, CODEC_PARAM_AUDIO_INFO, &info), 0u);
  EXPECT_EQ(Frame(e, PcmBytes(pcm), 4096, &out), 0u);

  EncoderComponent* badMode = NewAac(44100, 2);
  const uint32_t three = 3;
  // Unlike the video members, which refuse mode 3 in SetParam, the AAC member stores it and fails
  // at the next Process.
  ASSERT_EQ(badMode->ops->SetParam(badMode, ENC_PARAM_MODE, &three), 0u);
  EXPECT_EQ(Frame(badMode, PcmBytes(pcm), 4096, &out), 2u);

  EncoderComponent* noMemory = NewAac(44100, 2);
  platform::test::FailNthAllocation(1);  // the front's record
  EXPECT_EQ(Frame(noMemory, PcmBytes(pcm), 4096, &out), 3u);
  // The failed attempt above kept nothing, so this one allocates the record again as its first
  // allocation and the work area as its second. The two failures have different results, 3 and
  // 20489.
  platform::test::FailNthAllocation(2);  // the core's work area, when the front opens
  EXPECT_EQ(Frame(noMemory, PcmBytes(pcm), 4096, &out), 20489u);
  platform::test::FailNthAllocation(0);
  EXPECT_EQ(Frame(noMemory, PcmBytes(pcm), 4096, &out), 0u);
}

}  // namespace
