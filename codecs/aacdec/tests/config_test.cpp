// Bit reader and MPEG-4 audio configuration parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/aacdec/audio_config.h"
#include "codecs/aacdec/bitreader.h"
#include "codecs/aacdec/tests/fixtures.h"

namespace aactest {
namespace {

using aac::AacBitReader;

TEST(AacBitReader, UnalignedBufferReadsTheSameBitsAsAnAlignedCopy) {
  std::vector<uint8_t> source(40);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 29 + 7);
  const int widths[] = {1, 7, 32, 3, 17, 32, 5, 9, 31, 2, 16, 24};
  alignas(16) uint8_t aligned[64];
  alignas(16) uint8_t shifted[64];
  for (size_t shift = 1; shift < 4; ++shift) {
    for (size_t len : {5u, 7u, 13u, 37u}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " len " << len);
      std::memcpy(aligned, source.data(), len);
      std::memcpy(shifted + shift, source.data(), len);
      AacBitReader a, b;
      aac::BitReaderInit(&a, aligned, len);
      aac::BitReaderInit(&b, shifted + shift, len);
      for (int w : widths) ASSERT_EQ(aac::AudioGetBits(&a, w), aac::AudioGetBits(&b, w));
      EXPECT_EQ(a.overrun, b.overrun);
    }
  }
}

TEST(AacBitReader, ThirtyTwoBitsAcrossAByteBoundaryComeInOrder) {
  const uint8_t data[] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45};
  AacBitReader r;
  aac::BitReaderInit(&r, data, sizeof(data));
  EXPECT_EQ(aac::AudioGetBits(&r, 4), 0xAu);
  EXPECT_EQ(aac::AudioGetBits(&r, 32), 0xBCDEF012u);
  EXPECT_EQ(aac::AudioGetBits(&r, 12), 0x345u);
  EXPECT_FALSE(r.overrun);
}

TEST(AacBitReader, PastTheEndYieldsZerosAndRaisesOverrun) {
  const uint8_t data[] = {0xFF, 0xFF};
  AacBitReader r;
  aac::BitReaderInit(&r, data, sizeof(data));
  EXPECT_EQ(aac::AudioGetBits(&r, 12), 0xFFFu);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(aac::AudioGetBits(&r, 8), 0xF0u);  // 4 real bits, 4 zero bits
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(aac::AudioGetBits(&r, 32), 0u);
  EXPECT_EQ(aac::BitReaderConsumed(&r), 16u);
  EXPECT_EQ(aac::BitReaderInit(&r, nullptr, 4), -1);
  EXPECT_EQ(aac::BitReaderInit(&r, data, 0), -1);
}

TEST(AacBitReader, BitLengthCountsSignificantBits) {
  const uint32_t values[] = {0, 1, 2, 3, 4, 255, 256, 0x7FFFFFFF, 0xFFFFFFFF};
  const int lengths[] = {0, 1, 2, 2, 3, 8, 9, 31, 32};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(aac::BitLength(values[i]), lengths[i]) << values[i];
}

struct ConfigCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int result;
  uint32_t type, rate, channels;
  int32_t sbr;
  uint32_t ext_rate;
};

TEST(AacAudioSpecificConfig, ParsesOrRefusesAsSpecified) {
  auto bits = [](std::initializer_list<std::pair<uint32_t, int>> fields) {
    BitWriter w;
    for (auto [v, n] : fields) w.Put(v, n);
    w.AlignZero();
    return w.Bytes();
  };
  const ConfigCase cases[] = {
      {"lc 44.1k stereo", {0x12, 0x10}, 0, 2, 44100, 2, -1, 0},
      // Explicit SBR: type 5, core index 6, ext index 3, core type 2, GA config.
      {"explicit sbr", bits({{5, 5}, {6, 4}, {2, 4}, {3, 4}, {2, 5}, {0, 3}}), 0, 2, 24000, 2, 1, 48000},
      // Sync extension with SBR flag and an extension rate above twice the core: cut.
      {"sync ext cut", bits({{2, 5}, {8, 4}, {1, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {0, 4}}),
       0, 2, 16000, 1, 1, 32000},
      {"main profile refused", bits({{1, 5}, {4, 4}, {2, 4}, {0, 3}}), -1, 0, 0, 0, 0, 0},
      {"type refused before channels", bits({{1, 5}, {4, 4}, {8, 4}, {0, 3}}), -1, 0, 0, 0, 0, 0},
      {"eight channels", bits({{2, 5}, {4, 4}, {8, 4}, {0, 3}}), -3, 0, 0, 0, 0, 0},
      {"explicit rate zero", bits({{2, 5}, {15, 4}, {0, 24}, {2, 4}, {0, 3}}), -2, 0, 0, 0, 0, 0},
      {"index 12 is 7350 Hz", bits({{2, 5}, {12, 4}, {1, 4}, {0, 3}}), 0, 2, 7350, 1, -1, 0},
      {"reserved index", bits({{2, 5}, {13, 4}, {2, 4}, {0, 3}}), -2, 0, 0, 0, 0, 0},
      {"explicit rate", bits({{2, 5}, {15, 4}, {22222, 24}, {1, 4}, {0, 3}}), 0, 2, 22222, 1, -1, 0},
      {"960 frames", {0x12, 0x14}, -3, 0, 0, 0, 0, 0},
      {"sbr over a refused core", bits({{5, 5}, {6, 4}, {2, 4}, {3, 4}, {1, 5}, {0, 3}}), -1, 0, 0, 0, 0, 0},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    aac::AudioSpecificConfigRecord rec;
    int result = aac::AudioSpecificConfigParse(c.bytes.data(), static_cast<long>(c.bytes.size()), &rec);
    ASSERT_EQ(result, c.result);
    if (result != 0) continue;
    EXPECT_EQ(rec.audioObjectType, c.type);
    EXPECT_EQ(rec.samplingFrequency, c.rate);
    EXPECT_EQ(rec.channelConfiguration, c.channels);
    EXPECT_EQ(rec.sbrPresentFlag, c.sbr);
    if (c.ext_rate) {
      EXPECT_EQ(rec.extensionSamplingFrequency, c.ext_rate);
    }
  }
  aac::AudioSpecificConfigRecord rec;
  const uint8_t ok[] = {0x12, 0x10};
  EXPECT_EQ(aac::AudioSpecificConfigParse(nullptr, 2, &rec), -1);
  EXPECT_EQ(aac::AudioSpecificConfigParse(ok, 0, &rec), -1);
  EXPECT_EQ(aac::AudioSpecificConfigParse(ok, -2, &rec), -1);
}

// An extension rate above twice the core is cut to twice the core and takes the index of the
// table range that rate falls in, also when the core rate was given explicitly (no index of
// its own to count from), so the index always names a table.
TEST(AacAudioSpecificConfig, CutExtensionRateTakesTheIndexOfItsRange) {
  struct Case {
    const char* name;
    uint32_t core_index, core_rate, ext_index;  // core_rate with index 15 only
    uint32_t cut_rate, cut_index;
  };
  const Case cases[] = {
      {"explicit 20 kHz core", 15, 20000, 3, 40000, 4},
      {"explicit 7 kHz core", 15, 7000, 0, 14000, 8},
      {"explicit 4 kHz core", 15, 4000, 3, 8000, 11},
      {"8 kHz core", 11, 0, 0, 16000, 8},
      {"24 kHz core", 6, 0, 0, 48000, 3},
  };
  for (const Case& c : cases) {
    for (bool explicit_sbr : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (explicit_sbr ? ", explicit" : ", sync extension"));
      BitWriter w;
      auto core_frequency = [&] {
        w.Put(c.core_index, 4);
        if (c.core_index == 15) w.Put(c.core_rate, 24);
      };
      if (explicit_sbr) {
        w.Put(5, 5);
        core_frequency();
        w.Put(1, 4);
        w.Put(c.ext_index, 4);
        w.Put(2, 5);
        w.Put(0, 3);
      } else {
        w.Put(2, 5);
        core_frequency();
        w.Put(1, 4);
        w.Put(0, 3);
        w.Put(0x2B7, 11);
        w.Put(5, 5);
        w.Put(1, 1);
        w.Put(c.ext_index, 4);
      }
      w.AlignZero();
      std::vector<uint8_t> bytes = w.Bytes();
      aac::AudioSpecificConfigRecord rec;
      ASSERT_EQ(aac::AudioSpecificConfigParse(bytes.data(), long(bytes.size()), &rec), 0);
      EXPECT_EQ(rec.sbrPresentFlag, 1);
      EXPECT_EQ(rec.extensionSamplingFrequency, c.cut_rate);
      EXPECT_EQ(rec.extensionSamplingFrequencyIndex, c.cut_index);
    }
  }
}

// Front: one pair and one single; one LFE; a comment.
std::vector<uint8_t> ProgramElement(int comment_bytes) {
  BitWriter w;
  w.Put(3, 4);  // tag
  w.Put(1, 2);  // LC
  w.Put(4, 4);  // 44.1 kHz
  w.Put(2, 4);  // front
  w.Put(0, 4);  // side
  w.Put(0, 4);  // back
  w.Put(1, 2);  // lfe
  w.Put(0, 3);  // assoc
  w.Put(1, 4);  // cc
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(1, 1);
  w.Put(0, 4);  // front pair, tag 0
  w.Put(0, 1);
  w.Put(1, 4);  // front single, tag 1
  w.Put(2, 4);  // lfe tag 2
  w.Put(1, 1);
  w.Put(5, 4);  // cc
  w.AlignZero();
  w.Put(static_cast<uint32_t>(comment_bytes), 8);
  for (int i = 0; i < comment_bytes; ++i) w.Put(static_cast<uint32_t>('a' + i % 26), 8);
  return w.Bytes();
}

TEST(AacProgramConfig, CountsChannelsOfPairsSinglesAndLfe) {
  std::vector<uint8_t> bytes = ProgramElement(3);
  aac::ProgramConfig pce;
  ASSERT_EQ(aac::ParseProgramConfigElement(&pce, bytes.data(), static_cast<long>(bytes.size())), 0);
  EXPECT_EQ(pce.channel_count, 4);
  EXPECT_EQ(pce.object_type, 2);
  EXPECT_EQ(pce.front_element_is_cpe[0], 1);
  EXPECT_EQ(pce.front_element_tag_select[1], 1);
  EXPECT_EQ(pce.lfe_element_tag_select[0], 2);
  EXPECT_EQ(pce.valid_cc_element_tag_select[0], 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(pce.comment_field_data), "abc");
  EXPECT_EQ(aac::ParseProgramConfigElement(nullptr, bytes.data(), 4), -1);
  EXPECT_EQ(aac::ParseProgramConfigElement(&pce, bytes.data(), 0), -1);
}

TEST(AacProgramConfig, LongestCommentKeepsItsTerminatorInsideTheRecord) {
  std::vector<uint8_t> bytes = ProgramElement(255);
  aac::ProgramConfig pce;
  ASSERT_EQ(aac::ParseProgramConfigElement(&pce, bytes.data(), static_cast<long>(bytes.size())), 0);
  EXPECT_EQ(pce.comment_field_bytes, 255);
  EXPECT_EQ(pce.comment_field_data[254], 'a' + 254 % 26);
  EXPECT_EQ(pce.comment_field_data[255], 0);
}

TEST(AacProgramConfig, TruncatedElementParsesWithZeroFields) {
  std::vector<uint8_t> bytes = ProgramElement(10);
  aac::ProgramConfig pce;
  ASSERT_EQ(aac::ParseProgramConfigElement(&pce, bytes.data(), 3), 0);
  EXPECT_EQ(pce.comment_field_bytes, 0);
}

TEST(AacAudioSpecificConfig, ChannelConfigurationZeroReadsTheProgramElement) {
  BitWriter w;
  w.Put(2, 5);
  w.Put(4, 4);
  w.Put(0, 4);
  w.Put(0, 3);  // GA: frame length, core, extension
  std::vector<uint8_t> pce = ProgramElement(0);
  // The element follows bit by bit; its byte alignment is relative to the configuration.
  for (uint8_t b : pce) w.Put(b, 8);
  std::vector<uint8_t> bytes = w.Bytes();
  aac::AudioSpecificConfigRecord rec;
  ASSERT_EQ(aac::AudioSpecificConfigParse(bytes.data(), static_cast<long>(bytes.size()), &rec), 0);
  EXPECT_EQ(rec.ga.programConfigPresent, 1u);
  EXPECT_EQ(rec.ga.program.front_element_is_cpe[0], 1);
  EXPECT_EQ(rec.ga.program.num_front_channel_elements, 2);
}

}  // namespace
}  // namespace aactest
