// The decoder components on their own: the table every member answers, each member's result
// and parameter tables, and the start-of-stream handling, fed frames from real clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/aacdec/aacdec.h"
#include "platform/testing.h"
#include "player/codec_component.h"
#include "player/splitter.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

using cliptest::Clip;


// One compressed frame as the splitter delivered it, in its own memory because the read buffer is
// used again for the next frame.
struct Frame {
  std::vector<uint8_t> bytes;
  uint32_t timeMs;
};

// A clip's track, held apart from the splitter that read it. The setup points into the config
// vector, so a copied Track would still refer to the bytes of the original; returning or moving it
// keeps the pointer good.
struct Track {
  AudioInfo audio{};
  VideoInfo video{};
  DecoderSetup setup{};
  std::vector<uint8_t> config;
  std::vector<Frame> frames;
};

// Adds decoder components to the source fixture. Those made through Make belong to the fixture and
// are released after the test, while Read uses a splitter of its own that lives only for the call.
class CodecTest : public cliptest::SourceTest {
 protected:
  void TearDown() override {
    // Released under sub-type 0 whatever code they were made with, and before the base teardown
    // shuts the factory down.
    for (CodecComponent* c : codecs_) CompFactory::ReleaseComponent(kDecd, 0, c);
    cliptest::SourceTest::TearDown();
  }
  // The array of five is four characters and the terminator, so short codes are padded with a
  // space, as in "aac ".
  CodecComponent* Make(const char (&code)[5]) {
    CodecComponent* c = nullptr;
    EXPECT_EQ(CompFactory::Create(kDecd, MakeTypeCode(code), &c), 0u) << code;
    // Only a component that was really made is recorded, so teardown meets no null pointer. A
    // failed creation is reported above and null is returned.
    if (c) codecs_.push_back(c);
    return c;
  }
  // Every frame of a clip's video or sound track, read by the MP4-family splitter.
  Track Read(const std::string& clip, bool video) {
    Track t;
    Splitter* s = nullptr;
    EXPECT_EQ(CompFactory::Create(kSplt, MakeTypeCode("mp4 "), &s), 0u);
    if (!s) return t;
    // The counter gives track1.mp4, track2.mp4 and so on, because a name can be linked only once
    // in a device root. The extension is the same for 3gp and m4a clips, as one splitter reads
    // them all here.
    const std::u16string path = Link(clip, "track" + std::to_string(++linked_) + ".mp4");
    EXPECT_EQ(s->ops->Open(s, path.c_str()), 0u);
    s->ops->GetAudioInfo(s, &t.audio);
    s->ops->GetVideoInfo(s, &t.video);
    // The setup has to be fetched for the track that is read, since the video and sound
    // configurations differ.
    s->ops->GetParam(s, video ? SPLT_PARAM_VIDEO_SETUP : SPLT_PARAM_AUDIO_SETUP, &t.setup);
    // Copied while the splitter is still there; the track must not depend on its memory after the
    // release below.
    t.config.assign(t.setup.config, t.setup.config + t.setup.configLength);
    // Video frames come without the configuration glued in front: it is in `config`.
    if (video) s->ops->SetParam(s, SPLT_PARAM_SEND_CONFIG, 0);
    // One megabyte for a single frame, used again for each read.
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
      uint32_t bytes = 0, time = 0, duration = 0, sync = 0;
      const uint32_t rc = video ? s->ops->ReadVideoFrame(s, buffer.data(), uint32_t(buffer.size()), &bytes, &time,
                                                         &duration, &sync)
                                : s->ops->ReadAudioFrame(s, buffer.data(), uint32_t(buffer.size()), &bytes, &time,
                                                         &duration);
      // An error ends the loop just as the end of the track does, so a test that depends on the
      // frames should check how many it got.
      if (rc) break;
      t.frames.push_back(Frame{std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), time});
    }
    // Moves the setup over to the copied bytes.
    t.setup.config = t.config.data();
    // No copy of the first frame is kept in the setup, so its pointer is cleared instead of
    // outlasting the splitter.
    t.setup.firstFrame = nullptr;
    t.setup.firstFrameLength = 0;
    CompFactory::ReleaseComponent(kSplt, MakeTypeCode("mp4 "), s);
    return t;
  }
  // Besides driving the release, the last entry is the component just made, which some tests use
  // within the same expression.
  std::vector<CodecComponent*> codecs_;
  int linked_ = 0;
};

uint32_t Process(CodecComponent* c, const std::vector<uint8_t>& in, uint8_t* out, int32_t cap, int32_t* consumed,
                 int32_t* produced) {
  // Offers the whole vector as input and passes the component's result and both counts through
  // unchanged.
  return c->ops->Process(c, in.data(), int32_t(in.size()), consumed, out, cap, produced);
}

// Goes to the factory directly instead of through Make, so that each component is also released
// here under the code it was made with.
TEST_F(CodecTest, FactoryMakesTheFourMembersWithTheirCodes) {
  for (const char* code : {"m4vs", "263 ", "aac ", "amrn", "mp3 ", "264 ", "qcp ", "evrc", "wmv "}) {
    // Views the string as the five-character array that MakeTypeCode takes. This holds only while
    // each code in the list has exactly four characters.
    const uint32_t type = MakeTypeCode(*reinterpret_cast<const char(*)[5]>(code));
    CodecComponent* c = nullptr;
    ASSERT_EQ(CompFactory::CreateComponent(kDecd, type, reinterpret_cast<void**>(&c)), 0u) << code;
    uint32_t got = 0;
    EXPECT_EQ(c->ops->GetType(c, &got), 0u);
    EXPECT_EQ(got, type) << code;
    EXPECT_EQ(c->ops->GetType(c, nullptr), uint32_t(CODEC_BAD_ARG));
    EXPECT_EQ(CompFactory::ReleaseComponent(kDecd, type, c), 0u);
  }
  // The WMA member serves the four codes and reports the code of the stream record it keeps.
  for (const char* code : {"wmv1", "wmv2", "wm9p", "wm9l"}) {
    const uint32_t type = MakeTypeCode(*reinterpret_cast<const char(*)[5]>(code));
    CodecComponent* c = nullptr;
    ASSERT_EQ(CompFactory::CreateComponent(kDecd, type, reinterpret_cast<void**>(&c)), 0u) << code;
    // Starts at 1 so that the expected 0 shows the call really wrote its answer.
    uint32_t got = 1;
    EXPECT_EQ(c->ops->GetType(c, &got), 0u);
    EXPECT_EQ(got, 0u) << code;
    // The code comes first in the record. Until the record is set the member reports 0, whichever
    // of the four codes it was made with.
    const AudioInfo info{type, 0, 2, 16, 100, 44100, 64000, 0};
    EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_AUDIO_INFO, &info), 0u);
    EXPECT_EQ(c->ops->GetType(c, &got), 0u);
    EXPECT_EQ(got, type) << code;
    EXPECT_EQ(CompFactory::ReleaseComponent(kDecd, type, c), 0u);
  }
  // A code no member serves.
  void* unknown = nullptr;
  // An unserved code gives 4 and leaves the pointer null.
  EXPECT_EQ(CompFactory::CreateComponent(kDecd, MakeTypeCode("xyz "), &unknown), 4u);
  EXPECT_EQ(unknown, nullptr);
}

// Codec result in, component result out: one table per member.
TEST(DecoderResultMaps, OneTablePerMember) {
  // Each row runs one codec number through both picture members. They part only at 4, and 4104
  // keeps a result of its own where its neighbours from 4097 to 4099 become a plain decode
  // failure.
  const struct {
    int32_t codec;
    uint32_t mpeg4, h263;
  } pictures[] = {
      {0, CODEC_OK, CODEC_OK},
      {4, CODEC_TWO_PICTURES, CODEC_DECODE_FAILED},  // a picture with result 4: an error in H.263
      {4097, CODEC_DECODE_FAILED, CODEC_DECODE_FAILED},
      {4098, CODEC_DECODE_FAILED, CODEC_DECODE_FAILED},
      {4104, CODEC_M4V_FURTHER_ERROR, CODEC_M4V_FURTHER_ERROR},
      {1, CODEC_DECODE_FAILED, CODEC_DECODE_FAILED},
      {5, CODEC_DECODE_FAILED, CODEC_DECODE_FAILED},
      {4099, CODEC_DECODE_FAILED, CODEC_DECODE_FAILED},
      {-1, CODEC_DECODE_FAILED, CODEC_DECODE_FAILED},
  };
  for (const auto& p : pictures) {
    EXPECT_EQ(Mpeg4DecoderResult(p.codec), p.mpeg4) << p.codec;
    EXPECT_EQ(H263DecoderResult(p.codec), p.h263) << p.codec;
  }
  // AAC: below 4 (decoded, output full, no sync, damaged) and 5 (more input) are not errors.
  const uint32_t aac[][2] = {{0, CODEC_OK}, {1, CODEC_OK},  {2, CODEC_OK},  {3, CODEC_OK},
                             {4, CODEC_AAC_ERROR}, {5, CODEC_OK}, {6, CODEC_AAC_ERROR},
                             {16, CODEC_AAC_ERROR}, {32, CODEC_AAC_ERROR}};
  for (const auto& a : aac) EXPECT_EQ(AacDecoderResult(int32_t(a[0])), a[1]) << a[0];
  // Success needs a codec result of 0 and a used count from 0 to what was available. Using nothing
  // is fine; 33 of 32 or -1 is not, even with a codec result of 0.
  const struct {
    int32_t codec, used, available;
    uint32_t result;
  } amr[] = {
      {0, 32, 32, CODEC_OK},          {0, 0, 32, CODEC_OK},
      {0, 33, 32, CODEC_DECODE_FAILED},  // used more than it had
      {0, -1, 32, CODEC_DECODE_FAILED},  {1, 32, 32, CODEC_DECODE_FAILED},
      {-1, 0, 32, CODEC_DECODE_FAILED},
  };
  for (const auto& a : amr)
    EXPECT_EQ(AmrDecoderResult(a.codec, a.used, a.available), a.result) << a.codec << " " << a.used;
  // There is no codec result here, so the used count alone decides: 0 and 35 of 35 pass, 36 and -1
  // fail.
  const struct {
    int32_t used, available;
    uint32_t result;
  } qcelp[] = {{35, 35, CODEC_OK}, {0, 35, CODEC_OK}, {36, 35, CODEC_DECODE_FAILED}, {-1, 35, CODEC_DECODE_FAILED}};
  for (const auto& q : qcelp) EXPECT_EQ(QcelpDecoderResult(q.used, q.available), q.result) << q.used;
}

TEST_F(CodecTest, ProcessRefusesMissingArguments) {
  // The components are left unconfigured on purpose. With good arguments the AAC member would
  // answer that it has no configuration, so these results also show that the arguments are checked
  // first.
  uint8_t in[8] = {1}, out[1024];
  int32_t consumed = 0, produced = 0;
  for (const char* code : {"m4vs", "263 ", "aac ", "amrn", "qcp ", "evrc"}) {
    CodecComponent* c = Make(*reinterpret_cast<const char(*)[5]>(code));
    const auto& p = c->ops->Process;
    // Each of the five calls spoils exactly one argument: the input pointer, a zero length, a
    // negative length, then the two count pointers.
    EXPECT_EQ(p(c, nullptr, 8, &consumed, out, 1024, &produced), uint32_t(CODEC_BAD_ARG)) << code;
    EXPECT_EQ(p(c, in, 0, &consumed, out, 1024, &produced), uint32_t(CODEC_BAD_ARG)) << code;
    EXPECT_EQ(p(c, in, -5, &consumed, out, 1024, &produced), uint32_t(CODEC_BAD_ARG)) << code;
    EXPECT_EQ(p(c, in, 8, nullptr, out, 1024, &produced), uint32_t(CODEC_BAD_ARG)) << code;
    EXPECT_EQ(p(c, in, 8, &consumed, out, 1024, nullptr), uint32_t(CODEC_BAD_ARG)) << code;
  }
  // Sound needs somewhere to go; pictures can stay where the decoder keeps them.
  EXPECT_EQ(Make("aac ")->ops->Process(codecs_.back(), in, 8, &consumed, nullptr, 1024, &produced),
            uint32_t(CODEC_BAD_ARG));
  // The call on the left is evaluated before the arguments, so codecs_.back() is already the
  // component that Make has just added.
  EXPECT_EQ(Make("amrn")->ops->Process(codecs_.back(), in, 8, &consumed, nullptr, 1024, &produced),
            uint32_t(CODEC_BAD_ARG));
}

TEST_F(CodecTest, ParameterTablesOfEachMember) {
  // Each row gets a new component, so the results describe the state right after creation and the
  // order of rows does not matter. The same id can get different answers: setting 0x12345 gives 2
  // from three of the members but 4 from evrc.
  const struct {
    const char* code;
    bool set;
    uint32_t id;
    uint32_t result;
  } cases[] = {
      {"m4vs", true, CODEC_PARAM_PLAYER_OPTION, 0},       {"m4vs", true, CODEC_PARAM_VIDEO_INFO, 0},
      {"m4vs", true, CODEC_PARAM_STREAM_HEADER, 2},       {"m4vs", true, 0x12345, 2},
      {"m4vs", false, CODEC_PARAM_QUERY, 4},              {"m4vs", false, CODEC_PARAM_MAX_OUTPUT, 20739},
      {"m4vs", false, CODEC_PARAM_AUDIO_INFO, 20739},     {"263 ", false, CODEC_PARAM_MAX_OUTPUT, 20994},
      {"263 ", false, CODEC_PARAM_FLUSH, 4100},  // nothing decoded yet to hand out
      {"263 ", true, 0x12345, 2},
      {"aac ", true, CODEC_PARAM_PLAYER_OPTION, 0},       {"aac ", true, 0x12345, 2},
      {"aac ", false, CODEC_PARAM_QUERY, 4},              {"aac ", false, CODEC_PARAM_MAX_OUTPUT, 4},
      {"amrn", true, CODEC_PARAM_AUDIO_INFO, 0},          {"amrn", true, CODEC_PARAM_PLAYER_OPTION, 4},
      {"amrn", true, CODEC_PARAM_CONFIG_DATA, 4},         {"amrn", false, CODEC_PARAM_AUDIO_INFO, 4},
      {"amrn", false, CODEC_PARAM_QUERY, 4},
      {"qcp ", true, CODEC_PARAM_PLAYER_OPTION, 0},       {"qcp ", true, CODEC_PARAM_AUDIO_INFO, 0},
      {"qcp ", true, CODEC_PARAM_CONFIG_DATA, 4},         {"qcp ", false, CODEC_PARAM_QUERY, 0},
      {"qcp ", false, CODEC_PARAM_AUDIO_INFO, 4},
      {"evrc", true, CODEC_PARAM_PLAYER_OPTION, 0},       {"evrc", true, CODEC_PARAM_AUDIO_INFO, 0},
      {"evrc", true, CODEC_PARAM_CONFIG_DATA, 0},         {"evrc", true, 0x12345, 4},
      {"evrc", false, CODEC_PARAM_QUERY, 0},              {"evrc", false, CODEC_PARAM_AUDIO_INFO, 4},
  };
  for (const auto& c : cases) {
    CodecComponent* codec = Make(*reinterpret_cast<const char(*)[5]>(c.code));
    // Zeroed memory stands in for whichever structure the id expects, so it has to be at least as
    // large as the largest one read or written here.
    uint8_t record[64] = {};
    const uint32_t rc = c.set ? codec->ops->SetParam(codec, c.id, record) : codec->ops->GetParam(codec, c.id, record);
    EXPECT_EQ(rc, c.result) << c.code << (c.set ? " set " : " get ") << std::hex << c.id;
  }
  uint32_t largest = 0;
  EXPECT_EQ(Make("amrn")->ops->GetParam(codecs_.back(), CODEC_PARAM_MAX_OUTPUT, &largest), 0u);
  // One frame of 160 samples at two bytes each.
  EXPECT_EQ(largest, 320u);
  // Cleared so that the second member has to write the number itself.
  largest = 0;
  EXPECT_EQ(Make("qcp ")->ops->GetParam(codecs_.back(), CODEC_PARAM_MAX_OUTPUT, &largest), 0u);
  EXPECT_EQ(largest, 320u);
  uint32_t option = 1;
  EXPECT_EQ(Make("m4vs")->ops->SetParam(codecs_.back(), CODEC_PARAM_VIDEO_OPTION, &option), 0u);
  // The same id that was just accepted is refused without a value.
  EXPECT_EQ(codecs_.back()->ops->SetParam(codecs_.back(), CODEC_PARAM_VIDEO_OPTION, nullptr), uint32_t(CODEC_BAD_ARG));
}

TEST_F(CodecTest, QcelpNeedsRoomForOneFrameAndDecodesAtOddAddresses) {
  CodecComponent* c = Make("qcp ");
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> blank(4, 0x00);  // four blank packets
  // Room for four frames and one byte more, so that the output can also start one byte in.
  std::vector<uint8_t> pcm(4 * 320 + 1);
  int32_t consumed = 0, produced = 0;
  // One byte short of a frame is an argument error, not a success with no output.
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data(), 319, &produced), uint32_t(CODEC_BAD_ARG));
  // Room for two frames of 320 bytes ends the call after two of the four one-byte packets; the
  // rest stays with the caller.
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data(), 640, &produced), 0u);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(produced, 640);
  // An output at an odd address goes through a frame buffer of the member.
  EXPECT_EQ(c->ops->Reset(c), 0u);
  // Starts over after the Reset and now has room for the full 4 * 320 bytes, so all four packets
  // are used up.
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data() + 1, 4 * 320, &produced), 0u);
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(produced, 4 * 320);
}

TEST_F(CodecTest, EvrcKeepsItsOwnRateTableAndNeedsRoomForOneFrame) {
  CodecComponent* c = Make("evrc");
  ASSERT_NE(c, nullptr);
  // The table set further down has an entry for octet 0 with size 0, so each of these octets is a
  // whole packet.
  std::vector<uint8_t> blank(4, 0x00);  // four packets of a zero-size entry: erasures
  std::vector<uint8_t> pcm(4 * 320 + 1);
  int32_t consumed = 0, produced = 0;
  // No rate table yet: no packet can be framed.
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data(), 640, &produced),
            uint32_t(CODEC_DECODE_FAILED));
  // 20 octets offered, 16 kept; the caller's copy may go away.
  std::vector<uint8_t> table = {22, 4, 10, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9, 1, 9};
  // The table is read as pairs of a size and the octet that announces it: {22, 4}, {10, 3}, {2,
  // 1}, {0, 0}. Eight pairs make the 16 octets that are kept, so the two {1, 9} pairs at the end
  // are cut off.
  DecoderSetup setup{table.data(), uint32_t(table.size()), nullptr, 0, 1};
  ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &setup), 0u);
  // Spoils the caller's table after it was handed over. The packets below can be framed only if
  // the member took a copy.
  std::fill(table.begin(), table.end(), 0xEE);
  uint32_t largest = 0;
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_MAX_OUTPUT, &largest), 0u);
  EXPECT_EQ(largest, 320u);
  // The same limit as for the qcp member: 319 bytes cannot hold a frame.
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data(), 319, &produced), uint32_t(CODEC_BAD_ARG));
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data(), 640, &produced), 0u);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(produced, 640);
  // Clears the decoding state but not the rate table: the next call frames its packets without a
  // new setup.
  EXPECT_EQ(c->ops->Reset(c), 0u);
  EXPECT_EQ(c->ops->Process(c, blank.data(), 4, &consumed, pcm.data() + 1, 4 * 320, &produced), 0u);
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(produced, 4 * 320);
  // Octet 9 stood only in the pairs past the first 8: the packets before it still come out.
  const std::vector<uint8_t> bad = {0, 0, 9};
  // Success with 2 consumed tells the caller where decoding stopped.
  EXPECT_EQ(c->ops->Process(c, bad.data(), 3, &consumed, pcm.data(), 4 * 320, &produced), 0u);
  EXPECT_EQ(consumed, 2);
  // Offered again from the unknown octet on, there is no good packet in front of it, and the call
  // fails.
  EXPECT_EQ(c->ops->Process(c, bad.data() + 2, 1, &consumed, pcm.data(), 4 * 320, &produced),
            uint32_t(CODEC_DECODE_FAILED));
}

// Storage-format AMR frames that need no encoder: "no data" frames (one octet each).
std::vector<uint8_t> NoDataFrames(int count, bool magic) {
  std::vector<uint8_t> bytes;
  // The magic stands once in front of the frames, so three frames with it make 6 + 3 octets.
  if (magic) bytes = {'#', '!', 'A', 'M', 'R', '\n'};
  bytes.insert(bytes.end(), size_t(count), 0x7C);
  return bytes;
}

TEST_F(CodecTest, AmrFileMagicCountsAsConsumed) {
  CodecComponent* c = Make("amrn");
  std::vector<uint8_t> out(4096);
  int32_t consumed = 0, produced = 0;
  ASSERT_EQ(Process(c, NoDataFrames(3, true), out.data(), 4096, &consumed, &produced), 0u);
  // Six octets of magic and three frames of one octet each. Leaving out the magic would make a
  // caller resume six octets too early.
  EXPECT_EQ(consumed, 9);
  EXPECT_EQ(produced, 3 * 320);
  // Room for two frames: two are decoded and the third is left for the next call.
  ASSERT_EQ(Process(c, NoDataFrames(3, false), out.data(), 700, &consumed, &produced), 0u);
  // 700 bytes hold two whole frames of 320; the last 60 bytes of room stay unused, as frames are
  // not split.
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(produced, 640);
  // Room for less than one frame is refused, since such a call could never make progress.
  EXPECT_EQ(Process(c, NoDataFrames(1, false), out.data(), 319, &consumed, &produced), uint32_t(CODEC_BAD_ARG));
}

TEST_F(CodecTest, AmrOutputAtAnOddAddressDecodesTheSame) {
  const std::string amr = Clip("amr.amr");
  if (amr.empty()) GTEST_SKIP() << "no ffmpeg or reference AMR encoder";
  const std::vector<uint8_t> file = testsupport::ReadFile(amr);
  // Two fresh components, because decoding carries state from frame to frame and a second pass
  // through the same one would start differently.
  CodecComponent* aligned = Make("amrn");
  CodecComponent* odd = Make("amrn");
  // Three seconds at 8000 samples of two bytes, enough for the whole file in one call. The second
  // buffer has one byte more for the shifted start.
  std::vector<uint8_t> a(8000 * 2 * 3), b(a.size() + 1);
  int32_t ca = 0, pa = 0, cb = 0, pb = 0;
  ASSERT_EQ(Process(aligned, file, a.data(), int32_t(a.size()), &ca, &pa), 0u);
  ASSERT_EQ(Process(odd, file, b.data() + 1, int32_t(a.size()), &cb, &pb), 0u);
  // The entire file must be used up; otherwise the comparison below would cover only part of the
  // sound.
  EXPECT_EQ(ca, int32_t(file.size()));
  EXPECT_EQ(cb, ca);
  ASSERT_EQ(pb, pa);
  EXPECT_EQ(std::memcmp(a.data(), b.data() + 1, size_t(pa)), 0);
}

TEST_F(CodecTest, AacRoundsTheRoomDownAndNeedsAConfiguration) {
  const std::string clip = Clip("sound.m4a");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  Track t = Read(clip, false);
  ASSERT_GT(t.frames.size(), 10u);
  // This one gets no setup, so even a good frame has to be refused.
  CodecComponent* bare = Make("aac ");
  std::vector<uint8_t> out(16384);
  int32_t consumed = 0, produced = 0;
  EXPECT_EQ(Process(bare, t.frames[0].bytes, out.data(), 16384, &consumed, &produced), uint32_t(CODEC_NO_CONFIG));

  CodecComponent* c = Make("aac ");
  // The stream record goes in before the configuration, as in the other AAC tests.
  ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_AUDIO_INFO, &t.audio), 0u);
  ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &t.setup), 0u);
  AudioInfo format{};
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_AUDIO_INFO, &format), 0u);
  EXPECT_EQ(format.sampleRate, 44100u);
  EXPECT_EQ(format.channels, 2u);
  // A refused call leaves the decoder as it was: the loop below offers the same frame again and
  // still gets the expected total.
  EXPECT_EQ(Process(c, t.frames[0].bytes, out.data(), 15, &consumed, &produced), uint32_t(CODEC_BAD_ARG));
  // 4103 bytes of room are 4096: one stereo frame exactly.
  uint32_t total = 0;
  // A stereo frame is 1024 samples * 2 channels * 2 bytes, or 4096 bytes. Four frames go in and
  // three come out, which is the total checked after the loop.
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(Process(c, t.frames[i].bytes, out.data(), 4103, &consumed, &produced), 0u) << i;
    // The input is used up even for the first frame, whose sound is withheld.
    EXPECT_EQ(consumed, int32_t(t.frames[i].bytes.size()));
    EXPECT_LE(produced, 4096);
    total += uint32_t(produced);
  }
  EXPECT_EQ(total, 3u * 4096);  // the decoder keeps its first frame back
  const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, nullptr), uint32_t(CODEC_BAD_ARG));
  // Three bytes that form no valid configuration. A missing setup is an argument error, while one
  // that cannot be used is reported as a failed setup.
  DecoderSetup bad{garbage, 3, nullptr, 0, 1};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &bad), uint32_t(CODEC_SETUP_FAILED));
}

TEST_F(CodecTest, AacStreamRecordGluedToTheFirstBlockBecomesTheConfiguration) {
  const std::string clip = Clip("sound.m4a");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  Track t = Read(clip, false);
  ASSERT_GT(t.frames.size(), 4u);
  // The reference: configured through parameter 16.
  CodecComponent* configured = Make("aac ");
  configured->ops->SetParam(configured, CODEC_PARAM_AUDIO_INFO, &t.audio);
  configured->ops->SetParam(configured, CODEC_PARAM_CONFIG_DATA, &t.setup);
  // The splitter's way: the decoder's stream record in front of the first block.
  aac::AacStreamInfo record{};
  // Wraps the clip's configuration bytes so that the codec library itself fills the record.
  const aac::AacConfigParams params{t.config.data(), long(t.config.size()), 0, nullptr, 0};
  ASSERT_EQ(aac::AacDecInit(0, const_cast<aac::AacConfigParams*>(&params), &record, 0, 1), 0);
  CodecComponent* glued = Make("aac ");
  AudioInfo info = t.audio;
  // Tells the member how many bytes in front of the first block are the record. This component is
  // never given the configuration parameter, so the record is its only source.
  info.headerSize = sizeof record;
  ASSERT_EQ(glued->ops->SetParam(glued, CODEC_PARAM_AUDIO_INFO, &info), 0u);
  std::vector<uint8_t> first(sizeof record);
  // A plain byte copy of the structure, so whatever the record points to is shared with the
  // original. That is why the original is freed only after the last block.
  std::memcpy(first.data(), &record, sizeof record);
  first.insert(first.end(), t.frames[0].bytes.begin(), t.frames[0].bytes.end());
  std::vector<uint8_t> a(8192), b(8192);
  for (size_t i = 0; i < 4; ++i) {
    int32_t ca = 0, pa = 0, cb = 0, pb = 0;
    // After the first block, and after a Reset too, nothing is glued any more.
    if (i == 2) {
      // Both are reset at the same frame, so both withhold the sound of the next one and stay
      // comparable.
      ASSERT_EQ(glued->ops->Reset(glued), 0u);
      ASSERT_EQ(configured->ops->Reset(configured), 0u);
    }
    ASSERT_EQ(Process(configured, t.frames[i].bytes, a.data(), 8192, &ca, &pa), 0u);
    ASSERT_EQ(Process(glued, i == 0 ? first : t.frames[i].bytes, b.data(), 8192, &cb, &pb), 0u);
    // The record counts as consumed input, but only in the call that carried it.
    EXPECT_EQ(cb, ca + (i == 0 ? int32_t(sizeof record) : 0)) << i;
    ASSERT_EQ(pb, pa) << i;
    // Equal sound shows that both ways of configuring lead to the same decoder state.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), size_t(pa)), 0) << i;
  }
  aac::AacStreamInfoFree(&record);  // the records stay the caller's
}

// Asked for, the first frame after a start or a reset comes out too; the frames after it are
// the same as without.
TEST_F(CodecTest, AacGivesItsFirstFrameWhenAsked) {
  const std::string clip = Clip("sound.m4a");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  Track t = Read(clip, false);
  ASSERT_GT(t.frames.size(), 4u);
  CodecComponent* usual = Make("aac ");
  CodecComponent* whole = Make("aac ");
  // The option is passed as a pointer to a 32-bit value.
  const uint32_t keep = 1;
  // Both get the same setup, so the option set below is the only difference between them.
  for (CodecComponent* c : {usual, whole}) {
    ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_AUDIO_INFO, &t.audio), 0u);
    ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &t.setup), 0u);
  }
  EXPECT_EQ(whole->ops->SetParam(whole, CODEC_PARAM_KEEP_FIRST_FRAME, nullptr), uint32_t(CODEC_BAD_ARG));
  // Set before the first frame is decoded, since that is the frame it concerns.
  ASSERT_EQ(whole->ops->SetParam(whole, CODEC_PARAM_KEEP_FIRST_FRAME, &keep), 0u);
  std::vector<uint8_t> a(8192), b(8192);
  int32_t frameBytes = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i == 2) {
      // Makes frame 2 a first frame again, so the four rounds cover a start and a reset with one
      // following frame each.
      ASSERT_EQ(usual->ops->Reset(usual), 0u);
      ASSERT_EQ(whole->ops->Reset(whole), 0u);
    }
    int32_t ca = 0, pa = 0, cb = 0, pb = 0;
    ASSERT_EQ(Process(usual, t.frames[i].bytes, a.data(), 8192, &ca, &pa), 0u);
    ASSERT_EQ(Process(whole, t.frames[i].bytes, b.data(), 8192, &cb, &pb), 0u);
    // Frame 1 is the first one that the usual component gives out, so its size is taken there.
    if (i == 1) frameBytes = pa;
    // With the reset at 2, the even rounds are the first frames: the usual component gives nothing
    // and the other gives sound.
    if (i % 2 == 0) {  // a first frame
      EXPECT_EQ(pa, 0) << i;
      EXPECT_GT(pb, 0) << i;
      continue;
    }
    // On the odd rounds both must agree to the byte, so keeping the first frame does not disturb
    // the ones after it.
    ASSERT_EQ(pb, pa) << i;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), size_t(pa)), 0) << i;
  }
  // 1024 samples of two bytes per channel.
  EXPECT_EQ(frameBytes, int32_t(1024 * 2 * t.audio.channels));
}

TEST_F(CodecTest, Mpeg4PicturesComeOnceEachAndTheLastWithTheFlush) {
  const std::string clip = Clip("video.mp4");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  Track t = Read(clip, true);
  // One second at 15 pictures a second. The counts below rest on this number.
  ASSERT_EQ(t.frames.size(), 15u);
  CodecComponent* c = Make("m4vs");
  // Asked for once, before decoding. The same record is read after each later call, so it has to
  // follow the current picture.
  const CodecPicture* picture = nullptr;
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_PICTURE, &picture), 0u);
  ASSERT_NE(picture, nullptr);
  // The splitter was told to leave the configuration out, so it is put in front of the first frame
  // here; the decoder gets it in no other way.
  std::vector<uint8_t> first = t.config;
  first.insert(first.end(), t.frames[0].bytes.begin(), t.frames[0].bytes.end());
  // I420 needs one and a half bytes per pixel: 128 * 96 * 3 / 2 is 18432.
  const uint32_t size = 128 * 96 * 3 / 2;
  std::vector<uint8_t> out(size);
  int pictures = 0;
  for (size_t i = 0; i < t.frames.size(); ++i) {
    int32_t consumed = 0, produced = 0;
    ASSERT_EQ(Process(c, i ? t.frames[i].bytes : first, out.data(), int32_t(size), &consumed, &produced), 0u) << i;
    // The decoder hands pictures out one late, the first at once: the second call repeats it.
    EXPECT_EQ(produced, i == 1 ? 0 : int32_t(size)) << i;
    if (produced) {
      // Counts 14 in the loop: one from the first call, none from the second, and one from each of
      // the remaining 13.
      ++pictures;
      // Compares the first row of luma only, 128 bytes.
      EXPECT_EQ(std::memcmp(out.data(), picture->y, 128), 0);  // the copy is the picture
    }
  }
  // The decoder still holds the last picture after the final frame; the flush brings it out and
  // completes the 15.
  int32_t flushed = 0;
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_FLUSH, &flushed), 0u);
  EXPECT_EQ(flushed, int32_t(size));
  EXPECT_EQ(pictures + 1, 15);
  VideoInfo info{};
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(info.codec, MakeTypeCode("m4vs"));
  EXPECT_EQ(info.width, 128u);
  EXPECT_EQ(info.height, 96u);
  // After a seek: Reset, then a key frame gives its picture at once.
  ASSERT_EQ(c->ops->Reset(c), 0u);
  int32_t consumed = 0, produced = 0;
  // The clip has a key frame every 5 pictures and no B pictures, so frame 5 can be decoded alone.
  // It comes without the configuration, which must therefore survive the Reset. With no output
  // buffer the picture stays in the decoder, yet its size is still reported.
  ASSERT_EQ(Process(c, t.frames[5].bytes, nullptr, 0, &consumed, &produced), 0u);
  EXPECT_EQ(produced, int32_t(size));
  EXPECT_EQ(consumed, int32_t(t.frames[5].bytes.size()));
}

TEST_F(CodecTest, Mpeg4RefusesSmallRoomAndDamagedFrames) {
  const std::string clip = Clip("video.mp4");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  Track t = Read(clip, true);
  CodecComponent* c = Make("m4vs");
  std::vector<uint8_t> first = t.config;
  first.insert(first.end(), t.frames[0].bytes.begin(), t.frames[0].bytes.end());
  std::vector<uint8_t> out(128 * 96 * 3 / 2);
  int32_t consumed = 0, produced = 0;
  // A good first frame makes the picture size known, so the failures that follow are due to the
  // room and the data.
  ASSERT_EQ(Process(c, first, out.data(), int32_t(out.size()), &consumed, &produced), 0u);
  // One byte too few fails although the second call gives no picture in the test above, so the
  // room is checked regardless. The result is a decode failure, not the argument error that the
  // sound members give.
  EXPECT_EQ(Process(c, t.frames[1].bytes, out.data(), int32_t(out.size()) - 1, &consumed, &produced),
            uint32_t(CODEC_DECODE_FAILED));
  // A run of one repeated value holds no MPEG-4 start code, so there is nothing to decode.
  const std::vector<uint8_t> noise(200, 0x5A);
  EXPECT_EQ(Process(c, noise, out.data(), int32_t(out.size()), &consumed, &produced), uint32_t(CODEC_DECODE_FAILED));
  // After a failure the count must be 0, so that a caller does not take an old size for a new
  // picture.
  EXPECT_EQ(produced, 0);
  // An H.263 member takes H.263 pictures only.
  CodecComponent* h263 = Make("263 ");
  // The input is the configuration and frame that the MPEG-4 member has just accepted, so only the
  // kind of member makes the difference.
  EXPECT_EQ(Process(h263, first, out.data(), int32_t(out.size()), &consumed, &produced), uint32_t(CODEC_DECODE_FAILED));
}

TEST_F(CodecTest, H263DecodesItsOwnClip) {
  const std::string clip = Clip("h263amr.3gp");
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg or reference AMR encoder";
  Track t = Read(clip, true);
  // Two seconds at 15 a second give about 30 frames; the lower limit only guards against a read
  // that broke off early.
  ASSERT_GT(t.frames.size(), 20u);
  CodecComponent* c = Make("263 ");
  int pictures = 0;
  for (const Frame& f : t.frames) {
    int32_t consumed = 0, produced = 0;
    // Decodes without an output buffer; a picture shows only in the produced size.
    ASSERT_EQ(Process(c, f.bytes, nullptr, 0, &consumed, &produced), 0u);
    pictures += produced > 0;
  }
  int32_t flushed = 0;
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_FLUSH, &flushed), 0u);
  EXPECT_GT(flushed, 0);
  // As with MPEG-4, pictures run one behind, so the calls give one fewer than there are frames and
  // the flush supplies the last.
  EXPECT_EQ(pictures + 1, int(t.frames.size()));
  VideoInfo info{};
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_VIDEO_INFO, &info), 0u);
  EXPECT_EQ(info.codec, MakeTypeCode("263 "));
  EXPECT_EQ(info.width, 176u);
}

TEST_F(CodecTest, MembersOutOfMemoryAreNotMade) {
  for (const char* code : {"m4vs", "aac ", "amrn"}) {
    // Armed just before the creation, so the failure hits the first allocation that making the
    // member needs.
    platform::test::FailNthAllocation(1);
    void* c = nullptr;
    // The factory gives the same 4 as for an unknown code, and the pointer must stay null. These
    // checks do not end the test, so the reset below is reached even when one fails.
    EXPECT_EQ(CompFactory::CreateComponent(kDecd, MakeTypeCode(*reinterpret_cast<const char(*)[5]>(code)), &c), 4u);
    EXPECT_EQ(c, nullptr);
    platform::test::FailNthAllocation(0);
  }
}

TEST_F(CodecTest, DestroyWithoutFreeLeavesTheBaseTable) {
  CodecComponent* c = Make("aac ");
  // With 0 the member is taken down but its memory stays, which is why the pointer can still be
  // read on the next line.
  c->ops->destroy(c, 0);
  // The table goes back to the base one, as a C++ destructor leaves an object with the table of
  // its base class.
  EXPECT_EQ(c->ops, &kCodecBaseOps);
  // Now called through the base table, and with 1 the memory goes too.
  c->ops->destroy(c, 1);
  // The component no longer exists, so it is taken off the list before teardown would release it a
  // second time.
  codecs_.clear();
}

}  // namespace
