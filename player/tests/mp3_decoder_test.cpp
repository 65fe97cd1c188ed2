// The "mp3 " decoder member: the stream record glued to the first block or the probe of the
// first block, the result map, a block the codec cannot take, the parameter table and a reset.
// Streams come from ffmpeg (Layer II and III) and from the decoder's writer (Layer I); the
// PCM is checked against the decoder's own entries fed the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mp3dec/mp3dec.h"
#include "platform/stream.h"
#include "platform/testing.h"
#include "player/codec_component.h"
#include "player/splitter.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {


std::string Stream(const std::string& name, const std::string& command) {
  const std::string dir = testsupport::CacheDir("player_mp3");
  const std::string path = dir + "/" + name;
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  if (testsupport::ReadFile(path).empty()) {
    if (testsupport::Run(command + " \"" + tmp + "\" && mv \"" + tmp + "\" \"" + path + "\"") != 0) return {};
  }
  return path;
}

std::vector<uint8_t> Layer2() {
  return testsupport::ReadFile(Stream("l2.mp2",
                                      "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=f=440:d=1:sample_rate=44100\" "
                                      "-ac 2 -c:a mp2 -b:a 192k -f mp2"));
}
std::vector<uint8_t> Layer3() {
  return testsupport::ReadFile(Stream("l3.mp3",
                                      "ffmpeg -nostdin -v error -y -f lavfi -i \"sine=f=440:d=1:sample_rate=44100\" "
                                      "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"));
}
std::vector<uint8_t> Layer1() {
  return testsupport::ReadFile(Stream("l1.mpa", "\"" + std::string(CLIPSMITH_BINARY_DIR) +
                                                     "/bin/mpawrite\" --layer 1 --version 1 --rate 44100 --mode joint "
                                                     "--bitrate 384 --frames 40 --seed 5"));
}

mp3dec::Mp3StreamInfo Probe(const std::vector<uint8_t>& stream, uint32_t limit = 1) {
  mp3dec::Mp3StreamInfo info{};
  MStream* s = MStreamOpenMemory(const_cast<uint8_t*>(stream.data()), int(stream.size()));
  EXPECT_EQ(mp3dec::Mp3DecProbe(s, &info, limit), 0);
  MStreamClose(s);
  return info;
}

// The decoder's own PCM of a stream fed in `block`-byte pieces, then drained.
std::vector<int16_t> EntriesPcm(const std::vector<uint8_t>& stream, const mp3dec::Mp3StreamInfo& info, size_t block) {
  const mp3dec::Mp3OpenRequest request{info.channels, info.sample_rate};
  mp3dec::Mp3DecoderHandle* h = mp3dec::Mp3DecOpen(&info, &request);
  std::vector<int16_t> pcm;
  std::vector<uint8_t> out(65536);
  size_t at = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    const size_t n = std::min(block, stream.size() - at);
    mp3dec::Mp3InputRecord in{stream.data() + at, uint32_t(n), 0};
    mp3dec::Mp3OutputRecord o{out.data(), uint32_t(out.size()), 0};
    const int r = mp3dec::Mp3DecDecode(h, &in, &o);
    pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(out.data()), reinterpret_cast<int16_t*>(out.data() + o.written));
    at += in.consumed;
    if (n == 0 && o.written == 0 && r != 2) break;
  }
  mp3dec::Mp3DecClose(h);
  return pcm;
}

// The member's PCM, the last frame given up by the empty block that ends the track, is the
// entries' PCM sample for sample.
void ExpectEntriesPcm(const std::vector<int16_t>& member, const std::vector<int16_t>& entries) {
  EXPECT_EQ(member.size(), entries.size());
  EXPECT_TRUE(member == entries);
}

class Mp3Member : public cliptest::SourceTest {
 protected:
  void SetUp() override {
    cliptest::SourceTest::SetUp();
    Renew();
  }
  void TearDown() override {
    platform::test::FailNthAllocation(0);
    if (c_) CompFactory::ReleaseComponent(kDecd, MakeTypeCode("mp3 "), c_);
    c_ = nullptr;
    cliptest::SourceTest::TearDown();
  }
  // A fresh member.
  void Renew() {
    if (c_) CompFactory::ReleaseComponent(kDecd, MakeTypeCode("mp3 "), c_);
    c_ = nullptr;
    ASSERT_EQ(CompFactory::Create(kDecd, MakeTypeCode("mp3 "), &c_), 0u);
  }
  uint32_t Configure(uint32_t channels, uint32_t rate, uint32_t header) {
    AudioInfo info{MakeTypeCode("mp3 "), 1000, channels, 16, 0, rate, 128000, header};
    return c_->ops->SetParam(c_, CODEC_PARAM_AUDIO_INFO, &info);
  }
  uint32_t Process(const uint8_t* in, size_t length, int32_t* consumed, int32_t* written, int32_t room = 65536) {
    out_.resize(size_t(room > 0 ? room : 1));
    return c_->ops->Process(c_, in, int32_t(length), consumed, out_.data(), room, written);
  }
  // Feeds blocks the way the media source does: the rest of a block again until it is taken.
  std::vector<int16_t> Feed(const std::vector<uint8_t>& stream, size_t block, size_t first = 0) {
    std::vector<int16_t> pcm;
    size_t at = 0;
    for (int calls = 0; at < stream.size() && calls < 100000; ++calls) {
      const size_t n = std::min(at == 0 && first ? first : block, stream.size() - at);
      int32_t consumed = 0, written = 0;
      const uint32_t rc = Process(stream.data() + at, n, &consumed, &written);
      EXPECT_TRUE(rc == CODEC_OK || rc == CODEC_NO_OUTPUT || rc == CODEC_NO_OUTPUT_MORE) << rc;
      pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(out_.data()), reinterpret_cast<int16_t*>(out_.data() + written));
      at += size_t(consumed);
      if (consumed == 0 && rc != CODEC_NO_OUTPUT_MORE) break;
    }
    // The end of the track, as the media source marks it: an empty block, until nothing more.
    for (int calls = 0; calls < 100; ++calls) {
      int32_t consumed = 0, written = 0;
      const uint32_t rc = Process(stream.data(), 0, &consumed, &written);
      pcm.insert(pcm.end(), reinterpret_cast<int16_t*>(out_.data()), reinterpret_cast<int16_t*>(out_.data() + written));
      if (rc != CODEC_NO_OUTPUT_MORE && rc != CODEC_OK) break;
      if (written == 0) break;
    }
    return pcm;
  }
  CodecComponent* c_ = nullptr;
  std::vector<uint8_t> out_;
};

TEST_F(Mp3Member, TheRecordGluedToTheFirstBlockCountsAsConsumed) {
  const std::vector<uint8_t> stream = Layer2();
  ASSERT_FALSE(stream.empty());
  const mp3dec::Mp3StreamInfo info = Probe(stream, 0);
  ASSERT_EQ(info.layer, 2u);
  ASSERT_EQ(Configure(2, 44100, 28), 0u);
  std::vector<uint8_t> glued(sizeof(info));
  std::memcpy(glued.data(), &info, sizeof(info));
  glued.insert(glued.end(), stream.begin(), stream.end());
  // The first block: the record and four frames, of which the codec takes what it can.
  const size_t first = 28 + 4 * 627;
  int32_t consumed = 0, written = 0;
  EXPECT_EQ(Process(glued.data(), first, &consumed, &written), uint32_t(CODEC_NO_OUTPUT));
  EXPECT_GT(written, 0);
  EXPECT_GE(consumed, int32_t(28 + 626));
  EXPECT_LT(consumed, int32_t(first));
  std::vector<int16_t> pcm(reinterpret_cast<int16_t*>(out_.data()), reinterpret_cast<int16_t*>(out_.data() + written));
  // The rest decodes as the entries decode the whole stream.
  const std::vector<uint8_t> rest(glued.begin() + consumed, glued.end());
  const std::vector<int16_t> more = Feed(rest, 1000);
  pcm.insert(pcm.end(), more.begin(), more.end());
  ExpectEntriesPcm(pcm, EntriesPcm(stream, info, 4096));
}

TEST_F(Mp3Member, WithoutARecordTheFirstBlockIsProbed) {
  for (const auto& [name, stream] : {std::pair{"Layer I", Layer1()}, std::pair{"Layer II", Layer2()},
                                     std::pair{"Layer III", Layer3()}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(stream.empty());
    Renew();
    ASSERT_EQ(Configure(2, 44100, 0), 0u);
    const std::vector<int16_t> pcm = Feed(stream, 4096);
    const mp3dec::Mp3StreamInfo info = Probe(stream);
    ExpectEntriesPcm(pcm, EntriesPcm(stream, info, 4096));
    EXPECT_FALSE(pcm.empty());
  }
}

TEST_F(Mp3Member, AFirstBlockTooShortToProbeOpensLayerThree) {
  // Ten bytes say nothing: Layer III at the configured channels and rate, which a Layer III
  // stream then fills; a Layer II stream gives nothing, all its frames being of another layer.
  const std::vector<uint8_t> three = Layer3();
  ASSERT_EQ(Configure(2, 44100, 0), 0u);
  const std::vector<int16_t> pcm = Feed(three, 4096, 10);
  const mp3dec::Mp3StreamInfo layer3{3, 2, 0, 0, 44100, 0, 0};
  ExpectEntriesPcm(pcm, EntriesPcm(three, layer3, 4096));
  EXPECT_FALSE(pcm.empty());

  Renew();
  ASSERT_EQ(Configure(2, 44100, 0), 0u);
  EXPECT_TRUE(Feed(Layer2(), 4096, 10).empty());
}

TEST_F(Mp3Member, CodecResultsMapToTheComponentsCodes) {
  const std::vector<uint8_t> stream = Layer2();
  ASSERT_EQ(Configure(2, 44100, 0), 0u);
  int32_t consumed = 0, written = 0;
  // Output room that two frames fill exactly: 0, the input taken up to those frames.
  EXPECT_EQ(Process(stream.data(), 4 * 627, &consumed, &written, 2 * 4608), uint32_t(CODEC_OK));
  EXPECT_EQ(written, 2 * 4608);
  EXPECT_LT(consumed, 3 * 627);
  size_t at = size_t(consumed);
  // Room for part of a frame: 16401.
  EXPECT_EQ(Process(stream.data() + at, 3000, &consumed, &written, 1000), uint32_t(CODEC_NO_OUTPUT_MORE));
  EXPECT_EQ(written, 1000);
  at += size_t(consumed);
  // More room than the frames need: they come out and the codec asks for more (16400).
  EXPECT_EQ(Process(stream.data() + at, 3 * 627, &consumed, &written), uint32_t(CODEC_NO_OUTPUT));
  EXPECT_GT(written, 0);
  // Less than a frame: taken, nothing out, 16400.
  Renew();
  ASSERT_EQ(Configure(2, 44100, 0), 0u);
  EXPECT_EQ(Process(stream.data(), 100, &consumed, &written), uint32_t(CODEC_NO_OUTPUT));
  EXPECT_EQ(consumed, 100);
  EXPECT_EQ(written, 0);
}

TEST_F(Mp3Member, ABlockTheCodecCannotTakeResetsItAndIsDropped) {
  const std::vector<uint8_t> stream = Layer2();
  ASSERT_EQ(Configure(2, 44100, 0), 0u);
  int32_t consumed = 0, written = 0;
  ASSERT_EQ(Process(stream.data(), 3 * 627, &consumed, &written), uint32_t(CODEC_NO_OUTPUT));
  const size_t at = size_t(consumed);
  // Half a frame makes the codec stage input in a buffer of its own; without memory for it
  // the codec answers 3: the block is dropped whole and the codec starts afresh.
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(Process(stream.data() + at, 300, &consumed, &written), uint32_t(CODEC_OK));
  platform::test::FailNthAllocation(0);
  EXPECT_EQ(consumed, 300);
  EXPECT_EQ(written, 0);
  // From the next frame boundary on, decoding goes on.
  size_t next = at + 627;
  while (next < stream.size() && !(stream[next] == 0xFF && (stream[next + 1] & 0xE0) == 0xE0)) ++next;
  std::vector<uint8_t> rest(stream.begin() + long(next), stream.end());
  EXPECT_FALSE(Feed(rest, 4096).empty());
}

TEST_F(Mp3Member, ParameterTableTypeAndArguments) {
  int32_t consumed = 0, written = 0;
  const uint8_t bytes[8] = {0xFF, 0xFD};
  EXPECT_EQ(Process(bytes, 8, &consumed, &written), uint32_t(CODEC_NO_CONFIG)) << "no SetParam yet";
  platform::test::FailNthAllocation(1);
  EXPECT_EQ(Configure(2, 44100, 0), uint32_t(CODEC_NO_MEMORY));
  platform::test::FailNthAllocation(0);
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_AUDIO_INFO, nullptr), uint32_t(CODEC_BAD_ARG));
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_PLAYER_OPTION, nullptr), 0u);
  EXPECT_EQ(c_->ops->SetParam(c_, CODEC_PARAM_CONFIG_DATA, bytes), uint32_t(CODEC_BAD_ARG));
  EXPECT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_QUERY, nullptr), 0u);
  uint8_t record[64] = {};
  EXPECT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_AUDIO_INFO, record), uint32_t(CODEC_NOT_SUPPORTED));
  EXPECT_EQ(c_->ops->GetParam(c_, CODEC_PARAM_MAX_OUTPUT, record), uint32_t(CODEC_NOT_SUPPORTED));
  uint32_t type = 0;
  EXPECT_EQ(c_->ops->GetType(c_, &type), 0u);
  EXPECT_EQ(type, MakeTypeCode("mp3 "));
  EXPECT_EQ(c_->ops->Reset(c_), 0u) << "nothing to reset yet";
  EXPECT_EQ(c_->ops->Process(c_, bytes, 8, &consumed, nullptr, 100, &written), uint32_t(CODEC_BAD_ARG));
  EXPECT_EQ(c_->ops->Process(c_, bytes, 0, &consumed, out_.data(), 100, &written), uint32_t(CODEC_BAD_ARG));
  // A record shorter than the glued size cannot be taken.
  ASSERT_EQ(Configure(2, 44100, 28), 0u);
  EXPECT_EQ(Process(bytes, 8, &consumed, &written), uint32_t(CODEC_BAD_ARG));
}

TEST_F(Mp3Member, ResetAfterASeekForgetsStagedInput) {
  const std::vector<uint8_t> stream = Layer2();
  ASSERT_EQ(Configure(2, 44100, 0), 0u);
  int32_t consumed = 0, written = 0;
  ASSERT_EQ(Process(stream.data(), 5 * 627 + 300, &consumed, &written), uint32_t(CODEC_NO_OUTPUT));
  // Part of a frame is staged; a seek resets, and the stream goes on at frame 20.
  EXPECT_EQ(Process(stream.data() + consumed, 300, &consumed, &written), uint32_t(CODEC_NO_OUTPUT));
  EXPECT_EQ(c_->ops->Reset(c_), 0u);
  size_t at = 20 * 627;
  while (!(stream[at] == 0xFF && (stream[at + 1] & 0xE0) == 0xE0)) ++at;
  std::vector<uint8_t> tail(stream.begin() + long(at), stream.end());
  size_t frames = 0;
  for (size_t i = 0; i + 1 < tail.size(); ++i) frames += tail[i] == 0xFF && (tail[i + 1] & 0xE0) == 0xE0 && (tail[i + 1] & 6) == 4;
  // Every frame from there, the last one given up at the end of the track, and nothing from
  // the staged bytes before the seek.
  EXPECT_EQ(Feed(tail, 4096).size(), frames * 1152 * 2);
}

}  // namespace
