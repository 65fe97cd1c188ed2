// The "bsac" decoder component: its configuration and block layout (one 4-byte little-endian
// length a layer), its parameters and results, and a writer stream stored in an MP4 decoded
// through the MP4 splitter and the component to the PCM that bsacdec writes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/bsac/bsac_file.h"
#include "containers/mp4/demux/tests/movie_builder.h"
#include "player/codec_component.h"
#include "player/splitter.h"
#include "player/tests/clips.h"
#include "tools/testsupport/testsupport.h"
#include "player/tests/type_codes.h"

namespace {

constexpr uint32_t kBsac = MakeTypeCode("bsac");

std::vector<uint8_t> Layered(const std::vector<std::vector<uint8_t>>& pieces) {
  std::vector<uint8_t> out;
  for (const auto& p : pieces) {
    uint32_t n = uint32_t(p.size());
    const uint8_t word[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    out.insert(out.end(), word, word + 4);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class BsacComponentTest : public cliptest::SourceTest {
 protected:
  void SetUp() override {
    cliptest::SourceTest::SetUp();
    dir_ = testsupport::FixtureDir("player_bsac");
  }
  void TearDown() override {
    for (CodecComponent* c : made_) CompFactory::ReleaseComponent(kDecd, kBsac, c);
    cliptest::SourceTest::TearDown();
  }
  CodecComponent* Make() {
    CodecComponent* c = nullptr;
    EXPECT_EQ(CompFactory::Create(kDecd, kBsac, &c), 0u);
    if (c) made_.push_back(c);
    return c;
  }
  // A writer stream of a short stereo AAC-LC clip (every plane carried) and bsacdec's PCM.
  bool MakeStream(bsac::BsacFile* file, std::vector<uint8_t>* pcm, const std::string& write = "") {
    if (!cliptest::HaveFfmpeg()) return false;
    std::string base = dir_ + "/clip";
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.15*(random(0)-0.5)+0.1*sin(2*PI*440*t)|"
                       "0.1*sin(2*PI*660*t)+0.05*(random(0)-0.5):d=0.4:s=44100' -c:a aac -b:a 48k -cutoff 8000 "
                       "-aac_pns 0 -f adts '" +
                       base + ".aac' && '" + testsupport::BinDir() + "/bsacwrite' " + write + " '" + base + ".aac' '" + base +
                       ".bsac' && '" + testsupport::BinDir() + "/bsacdec' '" + base + ".bsac' '" + base + ".pcm' >/dev/null";
    EXPECT_EQ(testsupport::Run(make), 0) << make;
    std::vector<uint8_t> bytes = testsupport::ReadFile(base + ".bsac");
    EXPECT_EQ(bsac::BsacFileParse(bytes.data(), bytes.size(), file), 0);
    *pcm = testsupport::ReadFile(base + ".pcm");
    return !pcm->empty();
  }
  std::string dir_;
  std::vector<CodecComponent*> made_;
};

TEST_F(BsacComponentTest, ParametersAndResults) {
  CodecComponent* c = Make();
  ASSERT_NE(c, nullptr);
  uint32_t value = 0;
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_MAX_OUTPUT, &value), 0u);
  EXPECT_EQ(value, 8192u);
  uint32_t code = 0x12345678;
  EXPECT_EQ(c->ops->GetType(c, &code), 0u);
  EXPECT_EQ(code, 0x12345678u);  // no code of its own
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_QUERY, &value), uint32_t(CODEC_NOT_SUPPORTED));
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_PLAYER_OPTION, &value), uint32_t(CODEC_NOT_SUPPORTED));
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_AUDIO_INFO, &value), 0u);
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, nullptr), uint32_t(CODEC_BAD_ARG));
  // No configuration yet: the codec cannot be opened.
  uint8_t block[16] = {}, out[8192];
  int32_t consumed = -1, produced = -1;
  EXPECT_EQ(c->ops->Process(c, block, 16, &consumed, out, 8192, &produced), uint32_t(CODEC_SETUP_FAILED));
  AudioInfo info{};
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_AUDIO_INFO, &info), uint32_t(CODEC_SETUP_FAILED));

  // Two layers, 44.1 kHz stereo: the bytes split at their length words.
  const std::vector<uint8_t> asc = {0xB2, 0x11, 0x00, 0x00, 0x00};  // object type 22, 44.1 kHz, 2 channels
  std::vector<uint8_t> config = Layered({asc, asc});
  ConfigData short_data{config.data(), uint32_t(config.size() - 1), nullptr, 0, 2};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &short_data), uint32_t(CODEC_BAD_ARG));
  ConfigData data{config.data(), uint32_t(config.size()), nullptr, 0, 2};
  ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &data), 0u);
  std::memset(config.data(), 0, config.size());  // the component keeps its own copy
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_AUDIO_INFO, &info), 0u);
  EXPECT_EQ(info.sampleRate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.bitsPerSample, 16u);
  // A block whose second layer runs out, and one whose frame is damaged.
  std::vector<uint8_t> cut = Layered({{1, 2, 3}});
  EXPECT_EQ(c->ops->Process(c, cut.data(), int32_t(cut.size()), &consumed, out, 8192, &produced),
            uint32_t(CODEC_BAD_ARG));
  std::vector<uint8_t> damaged = Layered({{0x00, 0x80, 0}, {}});  // frame length 4 past 3 bytes
  EXPECT_EQ(c->ops->Process(c, damaged.data(), int32_t(damaged.size()), &consumed, out, 8192, &produced),
            uint32_t(CODEC_DECODE_FAILED));
  EXPECT_EQ(consumed, int32_t(damaged.size()));
  EXPECT_EQ(c->ops->Reset(c), 0u);
}

TEST_F(BsacComponentTest, HeldOutputKeepsTheBlockUntilItIsTaken) {
  bsac::BsacFile file;
  std::vector<uint8_t> expected;
  if (!MakeStream(&file, &expected, "--streams 2")) GTEST_SKIP() << "no ffmpeg";
  CodecComponent* c = Make();
  std::vector<uint8_t> config = Layered(file.configs);
  ConfigData data{config.data(), uint32_t(config.size()), nullptr, 0, uint32_t(file.configs.size())};
  ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &data), 0u);
  // Room for a little over half a frame: the media source presents a block again until the
  // component reports it used.
  std::vector<uint8_t> pcm, out(2100);
  size_t unit = 0;
  int calls = 0;
  while (unit < file.access_units.size() && ++calls < 10000) {
    std::vector<uint8_t> block = Layered(file.access_units[unit]);
    int32_t consumed = 0, produced = 0;
    uint32_t rc = c->ops->Process(c, block.data(), int32_t(block.size()), &consumed, out.data(), int32_t(out.size()),
                                  &produced);
    ASSERT_TRUE(rc == CODEC_OK || rc == CODEC_NO_OUTPUT_MORE) << rc;
    ASSERT_TRUE(consumed == 0 || consumed == int32_t(block.size()));
    pcm.insert(pcm.end(), out.begin(), out.begin() + produced);
    if (consumed) ++unit;
  }
  // All but what the last frame still holds (no block follows to fetch it) came out in order.
  ASSERT_EQ(unit, file.access_units.size());
  ASSERT_LE(pcm.size(), expected.size());
  EXPECT_LT(expected.size() - pcm.size(), 4096u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin()));
}

TEST_F(BsacComponentTest, Mp4TrackDecodesThroughTheSplitterToBsacdecPcm) {
  bsac::BsacFile file;
  std::vector<uint8_t> expected;
  if (!MakeStream(&file, &expected)) GTEST_SKIP() << "no ffmpeg";
  using namespace mp4build;
  TrackSpec t;
  t.handler = "soun";
  t.timescale = 44100;
  t.delta = 1024;
  t.entries = SoundEntry("mp4a", 2, 44100, Esds(0x40, file.configs[0]));
  for (const auto& unit : file.access_units) t.samples.push_back(unit[0]);
  std::string host = dir_ + "/bsac.mp4";
  ASSERT_TRUE(testsupport::WriteFile(host, Movie({t})));

  Splitter* s = nullptr;
  ASSERT_EQ(CompFactory::Create(kSplt, MakeTypeCode("mp4 "), &s), 0u);
  const std::u16string path = Link(host, "bsac.mp4");
  ASSERT_EQ(s->ops->Open(s, path.c_str()), 0u);
  AudioInfo audio{};
  ASSERT_EQ(s->ops->GetAudioInfo(s, &audio), 0u);
  EXPECT_EQ(audio.codec, kBsac);
  DecoderSetup setup{};
  ASSERT_EQ(s->ops->GetParam(s, SPLT_PARAM_AUDIO_SETUP, &setup), 0u);
  EXPECT_EQ(setup.count, 1u);

  CodecComponent* c = Make();
  ASSERT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &setup), 0u);
  AudioInfo format{};
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_AUDIO_INFO, &format), 0u);
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.sampleRate, 44100u);
  uint32_t room = 0;
  ASSERT_EQ(c->ops->GetParam(c, CODEC_PARAM_MAX_OUTPUT, &room), 0u);
  uint32_t largest = 0;
  ASSERT_EQ(s->ops->ReadAudioFrame(s, nullptr, 0, &largest, nullptr, nullptr), 0u);
  std::vector<uint8_t> block(largest), out(room), pcm;
  uint32_t bytes = 0, time = 0, duration = 0;
  while (s->ops->ReadAudioFrame(s, block.data(), largest, &bytes, &time, &duration) == 0) {
    int32_t consumed = 0, produced = 0;
    do {
      ASSERT_EQ(c->ops->Process(c, block.data(), int32_t(bytes), &consumed, out.data(), int32_t(room), &produced), 0u);
      pcm.insert(pcm.end(), out.begin(), out.begin() + produced);
    } while (consumed == 0);
  }
  CompFactory::ReleaseComponent(kSplt, MakeTypeCode("mp4 "), s);
  EXPECT_EQ(pcm.size(), expected.size());
  EXPECT_TRUE(pcm == expected);
}

}  // namespace
