// The WMA member: the component's contract (records kept, parameters, results), a lost packet
// passed over with 16401 so the sound goes on, and clipdec on a written ASF file giving
// wmadec's PCM, also for a video file's sound made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/wma/tools/wmawrite/writer.h"
#include "codecs/wma/wma_decoder.h"
#include "player/codec_component.h"
#include "tools/testsupport/testsupport.h"

extern "C" void* NewWmaDecoderComponent(uint32_t);

namespace {

wmawrite::Stream Written() {
  wmawrite::Options o;
  o.rate = 22050;
  o.bitRate = 48000;
  o.superframes = true;
  o.blockSizes = 4;
  o.frames = 20;
  o.seed = 9;
  wmawrite::Stream s;
  std::string error;
  EXPECT_TRUE(wmawrite::Write(o, &s, &error)) << error;
  return s;
}

CodecComponent* Member(const wmawrite::Stream& s) {
  auto* c = static_cast<CodecComponent*>(NewWmaDecoderComponent(0));
  const AudioInfo info{kWmaCodeV2, 1000, static_cast<uint32_t>(s.channels), 8, static_cast<uint32_t>(s.blockAlign),
                       static_cast<uint32_t>(s.rate), static_cast<uint32_t>(s.bitRate), 0};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_AUDIO_INFO, &info), CODEC_OK);
  const ConfigData config{s.codecData.data(), static_cast<uint32_t>(s.codecData.size()), nullptr, 0, 1};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &config), CODEC_OK);
  return c;
}

// Every packet through Process, calling again while 16401 leaves input or output behind.
std::vector<uint8_t> ProcessAll(CodecComponent* c, const wmawrite::Stream& s, int leaveOut, std::vector<uint32_t>* results) {
  std::vector<uint8_t> pcm, area(65536);
  for (size_t i = 0; i < s.packets.size(); ++i) {
    if (static_cast<int>(i) == leaveOut) continue;
    const std::vector<uint8_t>& p = s.packets[i];
    int32_t offset = 0;
    for (int guard = 0; guard < 100 && offset < static_cast<int32_t>(p.size()); ++guard) {
      int32_t consumed = 0, produced = 0;
      const uint32_t r = c->ops->Process(c, p.data() + offset, static_cast<int32_t>(p.size()) - offset, &consumed,
                                         area.data(), static_cast<int32_t>(area.size()), &produced);
      results->push_back(r);
      pcm.insert(pcm.end(), area.begin(), area.begin() + produced);
      offset += consumed;
      if (r != CODEC_OK && r != CODEC_NO_OUTPUT_MORE) return pcm;
    }
  }
  return pcm;
}

TEST(WmaMember, KeepsItsRecordsAndAnswersParametersAsTheOthersDo) {
  auto* c = static_cast<CodecComponent*>(NewWmaDecoderComponent(0));
  ASSERT_NE(c, nullptr);
  uint8_t in[16] = {}, out[64];
  int32_t consumed = 0, produced = 0;
  EXPECT_EQ(c->ops->Process(c, in, 16, &consumed, out, 64, &produced), CODEC_SETUP_FAILED);  // nothing configured
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, nullptr), CODEC_BAD_ARG);
  const ConfigData empty{nullptr, 0, nullptr, 0, 1};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &empty), CODEC_BAD_ARG);
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_PLAYER_OPTION, in), CODEC_NOT_SUPPORTED);
  uint32_t maxOut = 0;
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_MAX_OUTPUT, &maxOut), CODEC_OK);
  EXPECT_EQ(maxOut, 65536u);
  AudioInfo asked{1, 2, 3, 24, 5, 6, 7, 8};
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_AUDIO_INFO, &asked), CODEC_NOT_SUPPORTED);
  EXPECT_EQ(asked.bitsPerSample, 16u);
  EXPECT_EQ(asked.sampleRate, 6u);
  EXPECT_EQ(c->ops->GetParam(c, CODEC_PARAM_QUERY, nullptr), CODEC_NOT_SUPPORTED);
  // A stream the codec refuses (a later version) fails at the first block.
  const AudioInfo later{0x776D3970, 0, 2, 16, 100, 44100, 64000, 0};
  const uint8_t bytes[18] = {};
  const ConfigData config{bytes, 18, nullptr, 0, 1};
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_AUDIO_INFO, &later), CODEC_OK);
  EXPECT_EQ(c->ops->SetParam(c, CODEC_PARAM_CONFIG_DATA, &config), CODEC_OK);
  uint32_t code = 0;
  EXPECT_EQ(c->ops->GetType(c, &code), CODEC_OK);
  EXPECT_EQ(code, 0x776D3970u);
  EXPECT_EQ(c->ops->Process(c, in, 16, &consumed, out, 64, &produced), CODEC_CREATE_FAILED);
  c->ops->destroy(c, 1);
}

TEST(WmaMember, DecodesLikeTheCodecAndPassesOverALostPacket) {
  const wmawrite::Stream s = Written();
  ASSERT_GT(s.packets.size(), 8u);
  std::vector<uint32_t> results;
  CodecComponent* c = Member(s);
  const std::vector<uint8_t> full = ProcessAll(c, s, -1, &results);
  // The codec directly, whole stream in one call.
  const WmaStreamFormat format{kWmaCodeV2, 0, static_cast<uint32_t>(s.channels), 16, static_cast<uint32_t>(s.blockAlign),
                               static_cast<uint32_t>(s.rate), static_cast<uint32_t>(s.bitRate)};
  const WmaCodecData data{s.codecData.data(), static_cast<uint32_t>(s.codecData.size())};
  WmaDecoder* d = WMADecCreate(&format, &data, nullptr);
  std::vector<uint8_t> bytes, direct, area(65536);
  for (const auto& p : s.packets) bytes.insert(bytes.end(), p.begin(), p.end());
  WmaInputBuffer in{bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
  for (int guard = 0; guard < 1000; ++guard) {
    WmaOutputBuffer o{area.data(), static_cast<uint32_t>(area.size()), 0};
    const int32_t r = WMADecDecode(d, &in, &o);
    direct.insert(direct.end(), area.begin(), area.begin() + o.filled);
    if (r != WMA_OUTPUT_FULL) break;
  }
  WMADecDestroy(d);
  EXPECT_TRUE(full == direct);
  // A lost packet: the call that meets the gap takes the packet with 16401 and no output, and
  // the sound goes on.
  results.clear();
  ASSERT_EQ(c->ops->Reset(c), CODEC_OK);
  const std::vector<uint8_t> gap = ProcessAll(c, s, 4, &results);
  EXPECT_NE(std::find(results.begin(), results.end(), CODEC_NO_OUTPUT_MORE), results.end());
  EXPECT_EQ(std::count(results.begin(), results.end(), CODEC_DECODE_FAILED), 0);
  EXPECT_GT(gap.size(), full.size() * 3 / 4);
  EXPECT_TRUE(std::equal(gap.rbegin(), gap.rbegin() + 4096, full.rbegin()));
  c->ops->destroy(c, 1);
}

TEST(WmaMember, ClipdecGivesWmadecsPcm) {
  const std::string dir = testsupport::FixtureDir("player-wma");
  const std::string wma = dir + "/written.wma";
  ASSERT_TRUE(testsupport::WriteFile(wma, wmawrite::ToAsf(Written())));
  std::string out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "clipdec " + wma + " --audio " + dir + "/member.pcm 2>&1", &out), 0) << out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "wmadec " + wma + " " + dir + "/tool.pcm >/dev/null"), 0);
  const auto a = testsupport::ReadFile(dir + "/member.pcm"), b = testsupport::ReadFile(dir + "/tool.pcm");
  EXPECT_GT(a.size(), 0u);
  EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";
  // The sound of a video file from ffmpeg (MPEG-4 pictures, which this build decodes).
  const std::string wmv = dir + "/clip.wmv";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=176x144:r=15:d=1 -f lavfi -i "
                             "sine=f=440:r=22050:d=1 -c:v mpeg4 -c:a wmav2 -b:a 32k -y " + wmv),
            0);
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "clipdec " + wmv + " --audio " + dir + "/wmv.pcm 2>&1", &out), 0) << out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "wmadec " + wmv + " " + dir + "/wmv_tool.pcm >/dev/null"), 0);
  const auto c = testsupport::ReadFile(dir + "/wmv.pcm"), e = testsupport::ReadFile(dir + "/wmv_tool.pcm");
  EXPECT_GT(c.size(), 22050u);
  EXPECT_TRUE(c == e) << c.size() << " and " << e.size() << " bytes";
}

TEST(WmaMember, ClipdecPlaysOnPastALostPacket) {
  // The file itself lacks a packet in the middle: the media source meets the gap through the
  // member and goes on to the end of the sound.
  const std::string dir = testsupport::FixtureDir("player-wma-gap");
  const wmawrite::Stream s = Written();
  ASSERT_GT(s.packets.size(), 8u);
  wmawrite::Stream gapped = s;
  gapped.packets.erase(gapped.packets.begin() + 5);
  if (gapped.packetTimesMs.size() > 5) gapped.packetTimesMs.erase(gapped.packetTimesMs.begin() + 5);
  ASSERT_TRUE(testsupport::WriteFile(dir + "/full.wma", wmawrite::ToAsf(s)));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/gap.wma", wmawrite::ToAsf(gapped)));
  std::string out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "clipdec " + dir + "/gap.wma --audio " + dir + "/gap.pcm 2>&1", &out), 0) << out;
  ASSERT_EQ(testsupport::Run((testsupport::BinDir() + "/") + "wmadec " + dir + "/full.wma " + dir + "/full.pcm >/dev/null"), 0);
  const auto gap = testsupport::ReadFile(dir + "/gap.pcm"), full = testsupport::ReadFile(dir + "/full.pcm");
  ASSERT_GT(full.size(), 8192u);
  EXPECT_GT(gap.size(), full.size() * 3 / 4);
  // The sound after the gap is the full decode's.
  ASSERT_GE(gap.size(), 8192u);
  EXPECT_TRUE(std::equal(gap.end() - 8192, gap.end(), full.end() - 8192));
}

}  // namespace
