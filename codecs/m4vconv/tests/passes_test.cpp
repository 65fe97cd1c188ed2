// Macroblock passes: H.263 pictures and data-partitioned MPEG-4 VOPs rewritten as plain
// MPEG-4 VOPs, checked by what ffmpeg decodes from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/m4vconv/m4vconv.h"
#include "codecs/m4vconv/tests/fixtures.h"
#include "codecs/mpeg4common/vlc_tables.h"
#include "tools/testsupport/testsupport.h"

namespace m4vconv {
namespace {

using test::MakeStream;
using test::StreamRecipe;

struct Converted {
  uint32_t mode = 99;
  std::vector<uint8_t> stream;  // the target's configuration, then every converted picture
  std::vector<uint32_t> types;
  std::vector<ConvResult> results;
};

// Converts every picture of `clip` under its normalised configuration, whatever the mode
// the converter answers.
Converted ConvertClip(const test::Stream& clip) {
  Converted c;
  std::vector<uint8_t> target(kConvConfigSize);
  uint32_t size = 0;
  EXPECT_EQ(StreamConvMakeConfig(clip.h263 ? 0 : 1, clip.config.data(), uint32_t(clip.config.size()), target.data(),
                                 &size),
            kConvOk);
  target.resize(size);
  StreamConvRequest request = test::Request(target, clip.config);
  StreamConvPair* pair = nullptr;
  EXPECT_EQ(StreamConvOpen(&request, &pair), kConvOk);
  c.mode = request.mode;
  c.stream = target;
  for (size_t i = 0; i < clip.video.pictures.size(); ++i) {
    const std::vector<uint8_t> sample = clip.Picture(i);
    std::vector<uint8_t> out(2 * sample.size() + 1024);
    StreamConvOutput output{out.data(), uint32_t(out.size()), 0, 99};
    c.results.push_back(StreamConvConvert(pair, sample.data(), uint32_t(sample.size()), &output));
    c.types.push_back(output.codingType);
    c.stream.insert(c.stream.end(), out.begin(), out.begin() + output.size);
  }
  StreamConvClose(pair);
  return c;
}

struct PassCase {
  StreamRecipe clip;
  uint32_t mode;
  double minPsnr;  // 0: ffmpeg's pictures equal the source's
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.clip.name; }

class Passes : public ::testing::TestWithParam<PassCase> {};

TEST_P(Passes, FfmpegDecodesTheSourcesPictures) {
  const PassCase& c = GetParam();
  const test::Stream clip = MakeStream(c.clip);
  ASSERT_FALSE(clip.path.empty());
  const Converted out = ConvertClip(clip);
  EXPECT_EQ(out.mode, c.mode);
  for (size_t i = 0; i < out.results.size(); ++i) {
    ASSERT_EQ(out.results[i], kConvOk) << "picture " << i;
    EXPECT_EQ(out.types[i], clip.video.pictures[i].key ? 0u : 1u) << "picture " << i;
  }
  const std::string path = test::ScratchPath(std::string(c.clip.name) + "_converted.m4v");
  ASSERT_TRUE(testsupport::WriteFile(path, out.stream));
  if (c.minPsnr == 0) {
    const std::vector<std::string> theirs = test::FfmpegFrameMd5s(clip.path);
    ASSERT_EQ(theirs.size(), clip.video.pictures.size());
    EXPECT_EQ(test::FfmpegFrameMd5s(path), theirs);
    return;
  }
  const std::vector<uint8_t> source = test::FfmpegPictures(clip.path), converted = test::FfmpegPictures(path);
  const std::string size = c.clip.size;
  const size_t pictureBytes =
      size_t(std::stoi(size)) * size_t(std::stoi(size.substr(size.find('x') + 1))) * 3 / 2;
  ASSERT_EQ(source.size(), pictureBytes * clip.video.pictures.size());
  ASSERT_EQ(converted.size(), source.size()) << "ffmpeg decodes every converted picture without a message";
  for (size_t i = 0; i < clip.video.pictures.size(); ++i)
    EXPECT_GE(testsupport::Psnr(source.data() + i * pictureBytes, converted.data() + i * pictureBytes, pictureBytes),
              c.minPsnr)
        << "picture " << i;
}

const PassCase kPassCases[] = {
    // Quantisers below 5 keep the intra DC exact: identical pictures.
    {{"h263_q3", "h263", "176x144", "15", "-q:v 3 -g 6", 8}, kConvModeConvert, 0},
    {{"h263_q3_gobs", "h263", "176x144", "15", "-q:v 3 -ps 200 -g 6", 8}, kConvModeConvert, 0},
    {{"h263_dquant", "h263", "176x144", "15", "-b:v 200k -qmax 4 -lumi_mask 0.5 -p_mask 0.5 -ps 300 -g 6", 8},
     kConvModeConvert, 0},
    // Annex D vectors and Annex K slices.
    {{"h263p_umv_slices", "h263p", "176x144", "15", "-umv 1 -structured_slices 1 -ps 300 -q:v 3 -g 6", 8},
     kConvModeConvert, 0},
    // Data partitions with AC prediction, four vectors and quantiser changes.
    {{"dp_plain", "mpeg4", "176x144", "15", "-data_partitioning 1 -ps 300 -q:v 5 -g 6", 8}, kConvModeConvert, 0},
    {{"dp_acpred_4mv_dquant", "mpeg4", "176x144", "15",
      "-data_partitioning 1 -ps 300 -flags +aic+mv4 -b:v 200k -lumi_mask 0.5 -p_mask 0.5 -g 6", 8},
     kConvModeConvert, 0},
    {{"dp_q20_fcode", "mpeg4", "320x240", "30", "-data_partitioning 1 -ps 500 -q:v 20 -me_range 40 -g 15", 6},
     kConvModeConvert, 0},
    // Small packets, some of whose last macroblocks are not coded: their ones run on into the
    // motion marker's.
    {{"dp_skips_before_marker", "mpeg4", "320x240", "15", "-data_partitioning 1 -ps 150 -q:v 5 -g 6", 8},
     kConvModeConvert, 0},
    // Larger quantisers: the intra DC is quantised again under the MPEG-4 scalers.
    {{"h263_q8_gobs", "h263", "176x144", "15", "-q:v 8 -ps 200 -g 6", 8}, kConvModeConvert, 40},
    {{"h263_rate", "h263", "176x144", "15", "-b:v 60k -ps 300 -g 6", 8}, kConvModeConvert, 40},
    // Advanced intra coding with modified quantisation: refused for rendering, but converted
    // when asked, within a looser bound (its levels are dequantised without the offset).
    {{"h263p_aic_mq", "h263p", "176x144", "15", "-flags +aic -q:v 4 -g 6", 8}, kConvModeDiffers, 35},
};

INSTANTIATE_TEST_SUITE_P(Clips, Passes, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.clip.name); });

// Bits of an H.263 QCIF picture header with quantiser 4, and of its macroblocks.
struct H263Bits {
  std::string bits;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits += (value >> i) & 1 ? '1' : '0';
  }
  void Put(const m4v::VlcCode& c) { Put(c.code, c.length); }
  void Header(bool predicted) {
    Put(0b1000'00, 22);  // picture start code
    Put(0, 8);           // TR
    Put(0b10000, 5);
    Put(0b010, 3);  // QCIF
    Put(predicted, 1);
    Put(0, 4);
    Put(4, 5);  // PQUANT
    Put(0, 2);  // CPM, PEI
  }
  // An extended (PLUSPTYPE) QCIF intra picture header with advanced intra coding.
  void AdvancedIntraHeader() {
    Put(0b1000'00, 22);
    Put(0, 8);
    Put(0b10000, 5);
    Put(0b111, 3);   // extended PTYPE
    Put(0b001, 3);   // UFEP
    Put(0b010, 3);   // QCIF
    Put(0b0000, 4);  // custom PCF, UMV, SAC, AP
    Put(1, 1);       // advanced intra coding
    Put(0, 6);       // DF, SS, RPS, ISD, AIV, MQ
    Put(0b1000, 4);
    Put(0b000'0'0'0'00'1, 9);  // I picture, no RPR or RRU, rounding 0
    Put(0, 1);                 // CPM
    Put(4, 5);                 // PQUANT
    Put(0, 1);                 // PEI
  }
  // One event of the advanced intra table.
  void Event(int last, int run, int level) {
    for (int i = 0; i < m4v::kTcoefCount; ++i) {
      const m4v::TcoefCode& c = m4v::kTcoefAdvancedIntra[i];
      if (c.last == last && c.run == run && c.level == level) {
        Put(c.vlc);
        Put(0, 1);  // positive
        return;
      }
    }
    ADD_FAILURE() << "no code for " << last << " " << run << " " << level;
  }
  std::vector<uint8_t> Bytes() const { return test::FromBits(bits); }
};

// Advanced intra coding predicts from above (INTRA_MODE 10) with the alternate-horizontal
// scan and from the left (11) with the alternate-vertical one. Blocks whose levels sit at
// scan positions where the two scans differ tell the assignment: the converted picture is
// close to the source's only with the right one (its levels are dequantised without the
// H.263 offset, so not equal).
TEST(PassesEdges, AdvancedIntraScans) {
  H263Bits picture;
  picture.AdvancedIntraHeader();
  for (int mb = 0; mb < 99; ++mb) {
    picture.Put(m4v::kMcbpcIntra[3]);  // all chroma blocks coded
    picture.Put(mb % 3 == 0 ? 0 : (mb % 3 == 1 ? 0b10 : 0b11), mb % 3 == 0 ? 1 : 2);
    picture.Put(m4v::kCbpy[15]);
    for (int b = 0; b < 6; ++b) {
      picture.Event(0, 0, 8 + b);  // DC
      picture.Event(0, 1, 6);      // scan position 2
      picture.Event(1, 2, 2);      // scan position 5
    }
  }
  const std::vector<uint8_t> sample = picture.Bytes();
  std::vector<uint8_t> target(kConvConfigSize);
  uint32_t size = 0;
  ASSERT_EQ(StreamConvMakeConfig(0, sample.data(), uint32_t(sample.size()), target.data(), &size), kConvOk);
  target.resize(size);
  StreamConvRequest request = test::Request(target, sample);
  StreamConvPair* pair = nullptr;
  ASSERT_EQ(StreamConvOpen(&request, &pair), kConvOk);
  EXPECT_EQ(request.mode, uint32_t(kConvModeDiffers)) << "never sent by the engine";
  std::vector<uint8_t> out(4 * sample.size() + 1024);
  StreamConvOutput output{out.data(), uint32_t(out.size()), 0, 0};
  ASSERT_EQ(StreamConvConvert(pair, sample.data(), uint32_t(sample.size()), &output), kConvOk);
  StreamConvClose(pair);
  std::vector<uint8_t> stream = target;
  stream.insert(stream.end(), out.begin(), out.begin() + output.size);
  const std::string path = test::ScratchPath("aic.m4v"), sourcePath = test::ScratchPath("aic.263");
  ASSERT_TRUE(testsupport::WriteFile(path, stream));
  ASSERT_TRUE(testsupport::WriteFile(sourcePath, sample));
  const std::vector<uint8_t> theirs = test::FfmpegPictures(sourcePath), ours = test::FfmpegPictures(path);
  ASSERT_EQ(theirs.size(), 176u * 144 * 3 / 2);
  ASSERT_EQ(ours.size(), theirs.size());
  // 36.5 dB here; the scans swapped give 32.4 dB.
  EXPECT_GE(testsupport::Psnr(theirs.data(), ours.data(), ours.size()), 35.0);
}

// An intra picture of DCs only: 125 in the second luma block of the first macroblock,
// 128 (sent as 255) everywhere else.
std::vector<uint8_t> DcOnlyPicture() {
  H263Bits intra;
  intra.Header(false);
  for (int mb = 0; mb < 99; ++mb) {
    intra.Put(m4v::kMcbpcIntra[0]);
    intra.Put(m4v::kCbpy[0]);
    for (int b = 0; b < 6; ++b) intra.Put(mb == 0 && b == 1 ? 125 : 255, 8);
  }
  return intra.Bytes();
}

// Intra DCs only: 255 stands for 128 (a DC of 1024, predicted from 1024, so a differential
// of 0), and 125 beside it gives the differential -3. A following P picture whose
// macroblocks are all skipped (after a stuffing code) is a row of not_coded bits.
TEST(PassesEdges, IntraDcsAndSkippedPicture) {
  H263Bits skipped;
  skipped.Header(true);
  skipped.Put(1, 10);  // a coded macroblock's stuffing MCBPC, which leaves nothing in the output
  skipped.Put(0x7FFFFFFF, 31);
  skipped.Put(0x7FFFFFFF, 31);
  skipped.Put(0x7FFFFFFF, 31);
  skipped.Put(0xFF, 6);

  std::vector<uint8_t> target(kConvConfigSize);
  uint32_t size = 0;
  const std::vector<uint8_t> first = DcOnlyPicture();
  ASSERT_EQ(StreamConvMakeConfig(0, first.data(), uint32_t(first.size()), target.data(), &size), kConvOk);
  target.resize(size);
  StreamConvRequest request = test::Request(target, first);
  StreamConvPair* pair = nullptr;
  ASSERT_EQ(StreamConvOpen(&request, &pair), kConvOk);
  ASSERT_EQ(request.mode, uint32_t(kConvModeConvert));
  std::vector<uint8_t> stream = target;
  std::vector<uint8_t> converted[2];
  int i = 0;
  for (const std::vector<uint8_t>& sample : {first, skipped.Bytes()}) {
    std::vector<uint8_t> out(1024);
    StreamConvOutput output{out.data(), uint32_t(out.size()), 0, 0};
    ASSERT_EQ(StreamConvConvert(pair, sample.data(), uint32_t(sample.size()), &output), kConvOk);
    out.resize(output.size);
    converted[i++] = out;
    stream.insert(stream.end(), out.begin(), out.end());
  }
  StreamConvClose(pair);
  std::vector<uint8_t> h263 = first;
  const std::vector<uint8_t> second = skipped.Bytes();
  h263.insert(h263.end(), second.begin(), second.end());

  // VOP header (P, time increment 0 in the 10 bits of resolution 1000, coded, quantiser 4,
  // fcode 1), 99 not_coded bits, stuffing.
  const std::string expected = "00000000 00000000 00000001 10110110 01 01 0000000000 1 1 0 000 00100 001" +
                               std::string(99, '1') + "0";
  EXPECT_EQ(converted[1], test::FromBits(expected));

  const std::string path = test::ScratchPath("dc_edges.m4v"), sourcePath = test::ScratchPath("dc_edges.263");
  ASSERT_TRUE(testsupport::WriteFile(path, stream));
  ASSERT_TRUE(testsupport::WriteFile(sourcePath, h263));
  const std::vector<uint8_t> pictures = test::FfmpegPictures(path);
  ASSERT_EQ(pictures.size(), 2u * 176 * 144 * 3 / 2);
  EXPECT_EQ(pictures, test::FfmpegPictures(sourcePath));
  EXPECT_EQ(pictures[0], 128);
  EXPECT_EQ(pictures[8], 125) << "the second block's DC, 3 below its left neighbour";
  EXPECT_EQ(pictures[16], 128);
}

// A picture whose rebuilt macroblocks need more room than the output has gives 1, with
// nothing written past the output's end; with room the same picture converts. Levels of
// 100 take the 22-bit H.263 escape and the 30-bit MPEG-4 one.
TEST(PassesEdges, OutputCapacity) {
  H263Bits picture;
  picture.Header(true);
  for (int mb = 0; mb < 6; ++mb) {
    picture.Put(0, 1);  // coded
    picture.Put(m4v::kMcbpcInter[3]);
    picture.Put(m4v::kCbpy[0]);  // all four luma blocks coded
    picture.Put(m4v::kMvd[32]);
    picture.Put(m4v::kMvd[32]);
    for (int b = 0; b < 6; ++b)
      for (int i = 0; i < 64; ++i) {
        picture.Put(m4v::kTcoefEscape);
        picture.Put(i == 63, 1);
        picture.Put(0, 6);
        picture.Put(100, 8);
      }
  }
  for (int mb = 6; mb < 99; ++mb) picture.Put(1, 1);  // the rest skipped
  const std::vector<uint8_t> sample = picture.Bytes();
  std::vector<uint8_t> target(kConvConfigSize);
  uint32_t size = 0;
  ASSERT_EQ(StreamConvMakeConfig(0, sample.data(), uint32_t(sample.size()), target.data(), &size), kConvOk);
  target.resize(size);
  auto convert = [&](size_t capacity, std::vector<uint8_t>* out) {
    StreamConvRequest request = test::Request(target, sample);
    StreamConvPair* pair = nullptr;
    EXPECT_EQ(StreamConvOpen(&request, &pair), kConvOk);
    test::GuardedBuffer buffer(capacity);
    StreamConvOutput output{buffer.data(), uint32_t(capacity), 0, 0};
    const ConvResult r = StreamConvConvert(pair, sample.data(), uint32_t(sample.size()), &output);
    StreamConvPairInfo info{};
    StreamConvGetInfo(pair, &info);
    EXPECT_EQ(info.outputFull, r == kConvCannotConvert ? 1u : 0u) << "the caller tells want of room from damage";
    StreamConvClose(pair);
    if (out && r == kConvOk) out->assign(buffer.data(), buffer.data() + output.size);
    return r;
  };
  std::vector<uint8_t> whole;
  ASSERT_EQ(convert(4 * sample.size(), &whole), kConvOk);
  ASSERT_GT(whole.size(), sample.size() + 10);
  EXPECT_EQ(convert(sample.size() + 10, nullptr), kConvCannotConvert);
  EXPECT_EQ(convert(whole.size() - 1, nullptr), kConvCannotConvert);
  std::vector<uint8_t> exact;
  EXPECT_EQ(convert(whole.size(), &exact), kConvOk);
  EXPECT_EQ(exact, whole);

  // And ffmpeg reads the 36 blocks of 64 levels of 100 back from the MPEG-4 picture (after
  // an intra picture, as a decoder expects).
  StreamConvRequest request = test::Request(target, sample);
  StreamConvPair* pair = nullptr;
  ASSERT_EQ(StreamConvOpen(&request, &pair), kConvOk);
  std::vector<uint8_t> stream = target, intra(4096);
  const std::vector<uint8_t> first = DcOnlyPicture();
  StreamConvOutput output{intra.data(), uint32_t(intra.size()), 0, 0};
  EXPECT_EQ(StreamConvConvert(pair, first.data(), uint32_t(first.size()), &output), kConvOk);
  StreamConvClose(pair);
  stream.insert(stream.end(), intra.begin(), intra.begin() + output.size);
  stream.insert(stream.end(), whole.begin(), whole.end());
  const std::string path = test::ScratchPath("escapes.m4v");
  ASSERT_TRUE(testsupport::WriteFile(path, stream));
  EXPECT_EQ(test::FfmpegFrameMd5s(path).size(), 2u) << "decodes without a message";
}

}  // namespace
}  // namespace m4vconv
