// Streams made by ffmpeg at test time, decoded here and compared with ffmpeg's decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpeg4dec/internal/context.h"
#include "codecs/mpeg4dec/internal/headers.h"
#include "codecs/mpeg4dec/internal/streamfile.h"
#include "codecs/mpeg4dec/m4vdec.h"
#include "platform/testing.h"
#include "tools/testsupport/testsupport.h"

namespace m4vdec {
namespace {

// This process's own folder: CTest runs tests that share a fixture name in parallel.
std::string fixtureDir() { return testsupport::FixtureDir("mpeg4dec_fixtures"); }

using testsupport::Psnr;
using testsupport::ReadFile;

struct Fixture {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> reference;  // ffmpeg's decode, I420
  int width, height;
};

// Encodes `frames` pictures of a moving test pattern with ffmpeg (one thread: the same stream on
// every run) and decodes them back.
Fixture makeFixture(const std::string& name, const std::string& size, const std::string& codec,
                    const std::string& options, int frames = 8) {
  const bool h263 = codec != "mpeg4";
  const std::string base = fixtureDir() + "/" + name;
  const std::string stream = base + (h263 ? ".263" : ".m4v");
  const std::string ref = base + ".yuv";
  std::string enc = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=15 -frames:v " +
                    std::to_string(frames) + " -threads 1 -c:v " + codec + " " + options + " -f " + (h263 ? "h263" : "m4v") +
                    " '" + stream + "'";
  std::string dec = "ffmpeg -v error -y -i '" + stream + "' -f rawvideo -pix_fmt yuv420p '" + ref + "'";
  Fixture f{};
  if (testsupport::Run(enc) != 0 || testsupport::Run(dec) != 0) return f;
  f.stream = ReadFile(stream);
  f.reference = ReadFile(ref);
  f.width = std::atoi(size.c_str());
  f.height = std::atoi(size.c_str() + size.find('x') + 1);
  return f;
}

struct OptionSet {
  const char* name;
  const char* size;
  const char* codec;
  const char* options;
};

// The option sets of the decoder: each must decode to within 40 dB of ffmpeg on every
// picture and 50 dB on average (the transforms differ, nothing else may).
const OptionSet kSets[] = {
    {"simple", "176x144", "mpeg4", "-q:v 4"},
    {"acpred_4mv", "176x144", "mpeg4", "-flags +aic+mv4 -q:v 4"},
    {"resync", "176x144", "mpeg4", "-ps 300 -q:v 4"},
    {"bframes", "176x144", "mpeg4", "-bf 2 -q:v 5"},
    {"qpel_b_4mv", "176x144", "mpeg4", "-flags +qpel+mv4 -bf 2 -q:v 5"},
    {"mpeg_quant", "176x144", "mpeg4", "-mpeg_quant 1 -q:v 3"},
    {"custom_matrix", "176x144", "mpeg4",
     "-mpeg_quant 1 -q:v 4 -intra_matrix "
     "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,17,18,"
     "12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,18,19,20,21,22"},
    {"data_partitioned", "176x144", "mpeg4", "-data_partitioning 1 -ps 300 -q:v 3"},
    {"field_dct", "176x144", "mpeg4", "-flags +ildct -q:v 4"},
    {"field_prediction", "352x288", "mpeg4", "-flags +ildct+ilme -top 1 -q:v 4"},
    {"qpel_field_prediction", "352x288", "mpeg4", "-flags +ildct+ilme+qpel+mv4 -top 0 -q:v 4"},
    {"high_motion_fcode", "320x240", "mpeg4", "-bf 1 -q:v 6 -me_range 64"},
    {"h263_qcif", "176x144", "h263", "-q:v 5"},
    {"h263_sqcif", "128x96", "h263", "-q:v 5"},
    {"h263_cif_gob", "352x288", "h263", "-ps 400 -q:v 6"},
    {"h263p_umv_aic", "176x144", "h263p", "-umv 1 -flags +aic -q:v 5"},
    {"h263p_slices_custom", "320x240", "h263p", "-structured_slices 1 -ps 300 -q:v 5"},
    {"h263p_deblock", "176x144", "h263p", "-flags +loop -q:v 5"},
    {"h263_obmc", "176x144", "h263", "-obmc 1 -q:v 5"},
    {"h263_obmc_4mv", "176x144", "h263", "-obmc 1 -flags +mv4 -q:v 5"},
    {"h263p_obmc_umv_4mv", "352x288", "h263p", "-obmc 1 -umv 1 -flags +mv4 -ps 400 -q:v 6"},
    {"h263p_obmc_aic_loop", "176x144", "h263p", "-obmc 1 -flags +mv4+aic+loop -q:v 5"},
};

void PrintTo(const OptionSet& set, std::ostream* os) { *os << set.name; }

class StreamsMatchFfmpeg : public ::testing::TestWithParam<OptionSet> {};

TEST_P(StreamsMatchFfmpeg, EveryPicture) {
  const OptionSet& set = GetParam();
  Fixture f = makeFixture(set.name, set.size, set.codec, set.options);
  ASSERT_FALSE(f.stream.empty()) << "ffmpeg could not make the fixture";
  const bool h263 = std::string(set.codec) != "mpeg4";
  DecodedStream d = decodeStream(f.stream.data(), f.stream.size(), h263);
  EXPECT_EQ(d.errors, 0) << d.lastError;
  const size_t pictureSize = size_t(f.width) * f.height * 3 / 2;
  ASSERT_EQ(d.width, static_cast<uint32_t>(f.width));
  ASSERT_EQ(d.pictures.size(), f.reference.size() / pictureSize);
  double sum = 0, worst = 99;
  for (size_t i = 0; i < d.pictures.size(); ++i) {
    double p = Psnr(d.pictures[i].data(), f.reference.data() + i * pictureSize, pictureSize);
    sum += p;
    worst = std::min(worst, p);
  }
  const double mean = sum / d.pictures.size();
  std::printf("%-22s types %-10s mean %.1f dB, min %.1f dB\n", set.name, d.types.c_str(), mean, worst);
  RecordProperty("mean_psnr", std::to_string(mean));
  RecordProperty("min_psnr", std::to_string(worst));
  EXPECT_GE(mean, 50.0);
  EXPECT_GE(worst, 40.0);
}

INSTANTIATE_TEST_SUITE_P(OptionSets, StreamsMatchFfmpeg, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

// Interlaced B-VOPs with field direct mode: here ffmpeg's decoder departs from its own
// encoder (it predicts those macroblocks with zero co-located field vectors), so both
// decodes are measured against the source pictures instead: ours must be as close.
TEST(Interlaced, FieldDirectModeFollowsTheSource) {
  const std::string src = fixtureDir() + "/interlaced_src.yuv";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=15 -frames:v 8 "
                           "-f rawvideo -pix_fmt yuv420p '" + src + "'";
  ASSERT_EQ(testsupport::Run(make), 0);
  std::vector<uint8_t> source = ReadFile(src);
  // Half-sample and quarter-sample field vectors.
  for (const char* options : {"-flags +ildct+ilme -top 1 -bf 1 -q:v 4", "-flags +ildct+ilme+qpel -top 1 -bf 1 -q:v 4"}) {
    SCOPED_TRACE(options);
    Fixture f = makeFixture("interlaced_b", "352x288", "mpeg4", options, 8);
    ASSERT_FALSE(f.stream.empty());
    DecodedStream d = decodeStream(f.stream.data(), f.stream.size(), false);
    EXPECT_EQ(d.errors, 0) << d.lastError;
    const size_t size = 352 * 288 * 3 / 2;
    ASSERT_EQ(d.pictures.size(), 8u);
    ASSERT_EQ(source.size(), 8 * size);
    for (size_t i = 0; i < 8; ++i) {
      double ours = Psnr(d.pictures[i].data(), source.data() + i * size, size);
      double theirs = Psnr(f.reference.data() + i * size, source.data() + i * size, size);
      std::printf("picture %zu: ours %.2f dB, ffmpeg %.2f dB against the source\n", i, ours, theirs);
      EXPECT_GE(ours, theirs - 0.1) << i;
    }
  }
}

// Overlapped block motion compensation: over longer streams ffmpeg's decoder drifts away
// from its own encoder (it blends some blocks with a zero vector for the right neighbour
// where the neighbour's decoded vector is not zero). The encoder reports the luma PSNR of
// its reconstruction for every picture; ours must reproduce it (the transforms differ by
// a least significant bit here and there) and stay at least as close to the source as
// ffmpeg's decode.
TEST(OverlappedPrediction, FollowsTheEncodersReconstruction) {
  const OptionSet sets[] = {
      {"obmc", "176x144", "h263", "-obmc 1 -q:v 5"},
      {"obmc_4mv", "176x144", "h263", "-obmc 1 -flags +mv4 -q:v 5"},
      {"plus_obmc", "176x144", "h263p", "-obmc 1 -q:v 5"},
      {"plus_obmc_umv", "352x288", "h263p", "-obmc 1 -umv 1 -q:v 6"},
  };
  constexpr int kPictures = 30;
  const std::string dir = fixtureDir();
  for (const OptionSet& set : sets) {
    SCOPED_TRACE(set.name);
    const std::string base = dir + "/overlapped_" + set.name;
    const std::string source = "-f lavfi -i testsrc2=size=" + std::string(set.size) + ":rate=15 -frames:v " +
                               std::to_string(kPictures);
    const std::string makeSource =
        "ffmpeg -v error -y " + source + " -f rawvideo -pix_fmt yuv420p '" + base + ".yuv'";
    const std::string encode = "ffmpeg -v error -y " + source + " -threads 1 -c:v " + set.codec + " " + set.options +
                               " -flags +psnr -vstats_file '" + base + ".stats' -f h263 '" + base + ".263'";
    const std::string decode =
        "ffmpeg -v error -y -i '" + base + ".263' -f rawvideo -pix_fmt yuv420p '" + base + "_ffmpeg.yuv'";
    ASSERT_EQ(testsupport::Run(makeSource), 0);
    ASSERT_EQ(testsupport::Run(encode), 0);
    ASSERT_EQ(testsupport::Run(decode), 0);
    const std::vector<uint8_t> original = ReadFile(base + ".yuv"), stream = ReadFile(base + ".263"),
                               theirs = ReadFile(base + "_ffmpeg.yuv"), stats = ReadFile(base + ".stats");

    // One line a picture, in coding order (there are no B-pictures): "... PSNR= 40.99 ...".
    std::vector<double> encoder;
    const std::string text(stats.begin(), stats.end());
    for (size_t at = text.find("PSNR="); at != std::string::npos; at = text.find("PSNR=", at + 5))
      encoder.push_back(std::atof(text.c_str() + at + 5));
    ASSERT_EQ(encoder.size(), static_cast<size_t>(kPictures));

    DecodedStream d = decodeStream(stream.data(), stream.size(), true);
    EXPECT_EQ(d.errors, 0) << d.lastError;
    ASSERT_EQ(d.pictures.size(), static_cast<size_t>(kPictures));
    const size_t luma = size_t(d.width) * d.height, picture = luma * 3 / 2;
    ASSERT_EQ(original.size(), kPictures * picture);
    ASSERT_EQ(theirs.size(), kPictures * picture);
    double worstGap = 0;
    for (int i = 0; i < kPictures; ++i) {
      const uint8_t* src = original.data() + i * picture;
      const double ours = Psnr(d.pictures[i].data(), src, luma);
      const double ffmpeg = Psnr(theirs.data() + i * picture, src, luma);
      worstGap = std::max(worstGap, std::fabs(ours - encoder[i]));
      EXPECT_NEAR(ours, encoder[i], 0.05) << "picture " << i;
      EXPECT_GE(ours, ffmpeg - 0.05) << "picture " << i;
      if (i == kPictures - 1)
        std::printf("%-14s picture %d against the source: encoder %.2f dB, ours %.2f dB, ffmpeg's decode %.2f dB; "
                    "largest gap to the encoder %.3f dB\n",
                    set.name, i, encoder[i], ours, ffmpeg, worstGap);
    }
  }
}

TEST(Tool, DecodesToI420AndReportsBadInput) {
  Fixture f = makeFixture("tool", "176x144", "mpeg4", "-bf 1 -q:v 4", 5);
  ASSERT_FALSE(f.stream.empty());
  const std::string dir = fixtureDir();
  const std::string in = dir + "/tool.m4v", out = dir + "/tool.yuv", bad = dir + "/tool_bad.m4v",
                    info = dir + "/tool.txt";
  ASSERT_TRUE(testsupport::WriteFile(in, f.stream));
  ASSERT_TRUE(testsupport::WriteFile(bad, std::vector<uint8_t>(300, 'x')));
  const std::string tool = std::string(CLIPSMITH_BINARY_DIR) + "/bin/m4vdec";
  ASSERT_EQ(testsupport::Run(tool + " --info '" + in + "' '" + out + "' > '" + info + "'"), 0);
  std::vector<uint8_t> yuv = ReadFile(out), text = ReadFile(info);
  EXPECT_EQ(yuv.size(), f.reference.size());
  EXPECT_GT(Psnr(yuv.data(), f.reference.data(), std::min(yuv.size(), f.reference.size())), 50.0);
  const std::string report(text.begin(), text.end());
  EXPECT_NE(report.find("size 176x144"), std::string::npos) << report;
  EXPECT_NE(report.find("types IPBPB"), std::string::npos) << report;
  EXPECT_NE(testsupport::Run(tool + " '" + bad + "' '" + out + "' 2> /dev/null"), 0);
}

// ---- interface and error behaviour

struct Decoder {
  M4VDecContext* ctx = M4VDecCreate();
  ~Decoder() { M4VDecDestroy(ctx); }
  int decode(const uint8_t* data, size_t length, std::vector<uint8_t>* out = nullptr, uint32_t mode = 1) {
    M4VDecFrameIO io{};
    io.data = data;
    io.length = static_cast<uint32_t>(length);
    io.mode = mode;
    if (out) {
      io.output = out->data();
      io.outputSize = static_cast<uint32_t>(out->size());
    }
    lastIo = io;
    int r = M4VDecDecodeFrame(ctx, &io);
    lastIo = io;
    return r;
  }
  M4VDecFrameIO lastIo{};
};

const Fixture& simpleFixture() {
  static Fixture f = makeFixture("interface", "176x144", "mpeg4", "-q:v 4 -g 4", 6);
  return f;
}

TEST(DecoderInterface, ArgumentsAndParameters) {
  EXPECT_EQ(M4VDecDecodeFrame(nullptr, nullptr), 0);
  EXPECT_EQ(M4VDecDestroy(nullptr), 0);
  Decoder d;
  EXPECT_EQ(M4VDecDecodeFrame(d.ctx, nullptr), kM4VDecBadArgument);
  M4VDecFrameIO flush{};
  EXPECT_EQ(M4VDecDecodeFrame(d.ctx, &flush), kM4VDecBadArgument);  // nothing decoded yet
  uint32_t one = 1;
  EXPECT_EQ(M4VDecSetParam(d.ctx, 3, &one), 0);
  EXPECT_EQ(M4VDecSetParam(d.ctx, 3, nullptr), kM4VDecBadArgument);
  EXPECT_EQ(M4VDecSetParam(d.ctx, kM4VDecParamReset, nullptr), 0);
  EXPECT_EQ(M4VDecSetParam(d.ctx, 77, &one), kM4VDecUnknownParam);
  EXPECT_EQ(M4VDecGetParam(d.ctx, kM4VDecParamSize, nullptr), kM4VDecBadArgument);
  EXPECT_EQ(M4VDecGetParam(d.ctx, 99, &one), kM4VDecUnknownParam);
}

// Every frame-buffer allocation may fail: the call answers 4097, later calls 4098, and
// nothing leaks (the sanitizer build checks that).
TEST(DecoderInterface, EachFailedAllocationIsReported) {
  const Fixture& f = simpleFixture();
  ASSERT_FALSE(f.stream.empty());
  int n = 1;
  for (; n < 32; ++n) {
    Decoder d;
    platform::test::FailNthAllocation(n);
    const int r = d.decode(f.stream.data(), f.stream.size());
    platform::test::FailNthAllocation(0);
    if (r == kM4VDecOk) break;
    EXPECT_EQ(r, kM4VDecAllocFailed) << n;
    EXPECT_EQ(d.decode(f.stream.data(), f.stream.size()), kM4VDecBroken) << n;
  }
  EXPECT_GT(n, 4);  // the three frames and the macroblock stores at least
  EXPECT_LT(n, 32);
}

TEST(DecoderInterface, OutputDelayFlushAndSizes) {
  const Fixture& f = simpleFixture();
  ASSERT_FALSE(f.stream.empty());
  auto frames = splitFrames(f.stream.data(), f.stream.size(), false);
  ASSERT_GE(frames.size(), 3u);
  Decoder d;
  const size_t size = 176 * 144 * 3 / 2;
  std::vector<uint8_t> out(size - 1);
  // One byte short: refused before decoding.
  EXPECT_EQ(d.decode(f.stream.data() + frames[0].first, frames[0].second, &out), kM4VDecOutputTooSmall);
  out.resize(size);
  Decoder e;
  ASSERT_EQ(e.decode(f.stream.data() + frames[0].first, frames[0].second, &out), 0);
  EXPECT_EQ(e.lastIo.keyFrame, 1u);
  EXPECT_EQ(e.lastIo.outputSize, size);
  EXPECT_EQ(e.lastIo.length, frames[0].second);
  uint32_t wh[2];
  ASSERT_EQ(M4VDecGetParam(e.ctx, kM4VDecParamSize, wh), 0);
  EXPECT_EQ(wh[0], 176u);
  EXPECT_EQ(wh[1], 144u);
  // The first anchor leaves at once and again, one anchor late, with the next picture.
  std::vector<uint8_t> first = out;
  ASSERT_EQ(e.decode(f.stream.data() + frames[1].first, frames[1].second, &out), 0);
  EXPECT_EQ(e.lastIo.keyFrame, 0u);
  EXPECT_EQ(out, first);
  EXPECT_GT(Psnr(out.data(), f.reference.data(), size), 50.0) << "first picture";
  // The flush hands out the last anchor.
  M4VDecFrameIO flush{};
  flush.output = out.data();
  flush.outputSize = static_cast<uint32_t>(out.size());
  ASSERT_EQ(M4VDecDecodeFrame(e.ctx, &flush), 0);
  EXPECT_GT(Psnr(out.data(), f.reference.data() + size, size), 50.0);
}

TEST(DecoderInterface, HeaderOnlyBufferAndVopBeforeVol) {
  const Fixture& f = simpleFixture();
  auto frames = splitFrames(f.stream.data(), f.stream.size(), false);
  ASSERT_GE(frames.size(), 2u);
  // Find where the first VOP starts: the headers before it.
  size_t vop = 0;
  for (size_t i = 0; i + 3 < frames[0].second; ++i)
    if (!f.stream[i] && !f.stream[i + 1] && f.stream[i + 2] == 1 && f.stream[i + 3] == 0xB6) {
      vop = i;
      break;
    }
  ASSERT_GT(vop, 0u);
  Decoder headersOnly;
  EXPECT_EQ(headersOnly.decode(f.stream.data(), vop), kM4VDecNoVop);
  EXPECT_EQ(headersOnly.decode(f.stream.data() + vop, frames[0].second - vop), 0) << "VOL kept";
  Decoder fresh;
  EXPECT_EQ(fresh.decode(f.stream.data() + vop, frames[0].second - vop), kM4VDecNoVol);
  // An inter picture after a reset needs an intra picture first.
  Decoder reset;
  ASSERT_EQ(reset.decode(f.stream.data(), frames[0].second), 0);
  EXPECT_EQ(M4VDecSetParam(reset.ctx, kM4VDecParamReset, nullptr), 0);
  EXPECT_EQ(reset.decode(f.stream.data() + frames[1].first, frames[1].second), kM4VDecNoIntraYet);
}

TEST(DecoderInterface, H263StartCodeSwitchesSyntax) {
  Fixture f = makeFixture("switch", "176x144", "h263", "-q:v 5", 3);
  ASSERT_FALSE(f.stream.empty());
  // Handed to the MPEG-4 entry (mode 1): decoded as H.263 all the same.
  auto frames = splitFrames(f.stream.data(), f.stream.size(), true);
  Decoder d;
  std::vector<uint8_t> out(176 * 144 * 3 / 2);
  ASSERT_EQ(d.decode(f.stream.data() + frames[0].first, frames[0].second, &out, 1), 0);
  EXPECT_GT(Psnr(out.data(), f.reference.data(), out.size()), 50.0);
}

// Damage: cut every buffer short and flip bytes; decoding goes on or fails with a code,
// never outside its buffers (the sanitizer build checks that).
TEST(DecoderRobustness, TruncatedAndCorruptedStreams) {
  for (const char* codec : {"mpeg4", "h263"}) {
    Fixture f = makeFixture(std::string("damage_") + codec, "176x144", codec,
                            std::string(codec) == "mpeg4" ? "-bf 1 -ps 200 -flags +mv4+aic -q:v 4" : "-q:v 4", 6);
    ASSERT_FALSE(f.stream.empty());
    const bool h263 = std::string(codec) == "h263";
    auto frames = splitFrames(f.stream.data(), f.stream.size(), h263);
    uint32_t seed = 9;
    for (int trial = 0; trial < 12; ++trial) {
      Decoder d;
      std::vector<uint8_t> out(176 * 144 * 3 / 2);
      for (auto [offset, length] : frames) {
        std::vector<uint8_t> buf(f.stream.begin() + offset, f.stream.begin() + offset + length);
        seed = seed * 1103515245 + 12345;
        if (trial % 3 == 0) buf.resize(buf.size() * ((seed >> 8) % 100) / 100);
        else
          for (int k = 0; k < 1 + trial; ++k) {
            seed = seed * 1103515245 + 12345;
            if (!buf.empty()) buf[(seed >> 8) % buf.size()] ^= static_cast<uint8_t>(1 + (seed >> 24) % 255);
          }
        int r = d.decode(buf.data(), buf.size(), &out, h263 ? 0 : 1);
        // 4099: a damaged first VOL announced a larger picture than the buffer holds.
        EXPECT_TRUE(r == 0 || r == 1 || r == 2 || r == 3 || r == 5 || r == 4099 || r == 4106 || r == 4107)
            << "result " << r << " trial " << trial << " " << codec;
        EXPECT_LE(d.lastIo.length, buf.size());
      }
    }
  }
}

// Bit position just after the VOP header of `frame`, for a decoder that knows the VOL.
int64_t vopHeaderEnd(const M4VDecState& known, const uint8_t* frame, size_t length) {
  M4VDecState s = known;
  bitsInit(s.bits, frame, static_cast<uint32_t>(length));
  EXPECT_EQ(parseMpeg4Headers(s), 0);
  return bitsPos(s.bits);
}

void setBits(std::vector<uint8_t>& buf, int64_t pos, const char* bits) {
  for (; *bits; ++bits, ++pos) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (pos & 7));
    if (*bits == '1') buf[pos >> 3] |= mask;
    else buf[pos >> 3] &= static_cast<uint8_t>(~mask);
  }
}

TEST(DecoderRobustness, InvalidBMacroblockTypeLosesOnlyThatPicture) {
  Fixture f = makeFixture("bad_btype", "176x144", "mpeg4", "-bf 1 -q:v 4", 6);
  ASSERT_FALSE(f.stream.empty());
  auto frames = splitFrames(f.stream.data(), f.stream.size(), false);
  Decoder d;
  int sawB = 0;
  for (auto [offset, length] : frames) {
    std::vector<uint8_t> buf(f.stream.begin() + offset, f.stream.begin() + offset + length);
    const uint8_t* vop = buf.data() + (offset == 0 ? 0 : 0);
    M4VDecState peek = d.ctx->state;
    bitsInit(peek.bits, vop, static_cast<uint32_t>(buf.size()));
    if (d.ctx->state.initialised && parseMpeg4Headers(peek) == 0 && peek.codingType == kCodingB && !sawB) {
      // The first macroblock: modb 0, then four zeros where mb_type should be.
      if (d.ctx->state.mbInfo[0].mbType != kMbSkipped) {
        setBits(buf, vopHeaderEnd(d.ctx->state, buf.data(), buf.size()), "000000");
        EXPECT_EQ(d.decode(buf.data(), buf.size()), kM4VDecBadVop);
        ++sawB;
        continue;
      }
    }
    EXPECT_EQ(d.decode(buf.data(), buf.size()), 0) << "the decoder stays usable";
  }
  EXPECT_EQ(sawB, 1);
}

TEST(DecoderRobustness, DirectModeWithEqualAnchorTimes) {
  Fixture f = makeFixture("equal_times", "176x144", "mpeg4", "-bf 1 -q:v 4", 4);
  ASSERT_FALSE(f.stream.empty());
  auto frames = splitFrames(f.stream.data(), f.stream.size(), false);
  ASSERT_GE(frames.size(), 3u);
  Decoder d;
  ASSERT_EQ(d.decode(f.stream.data() + frames[0].first, frames[0].second), 0);
  ASSERT_EQ(d.decode(f.stream.data() + frames[1].first, frames[1].second), 0);
  // Two anchors with the same time: the B-VOP's direct mode must not divide by zero.
  d.ctx->state.trd = 0;
  d.ctx->state.anchorTime = d.ctx->state.currentTime;
  EXPECT_EQ(d.decode(f.stream.data() + frames[2].first, frames[2].second), 0);
}

// A video packet cut out of a P-VOP: the picture still decodes, the packets before the
// gap match the reference, and the next pictures decode.
TEST(DecoderRobustness, DroppedPacketIsConcealed) {
  Fixture f = makeFixture("dropped", "176x144", "mpeg4", "-ps 200 -q:v 4 -g 30", 4);
  ASSERT_FALSE(f.stream.empty());
  auto frames = splitFrames(f.stream.data(), f.stream.size(), false);
  ASSERT_GE(frames.size(), 3u);
  const auto [offset, length] = frames[1];
  std::vector<uint8_t> buf(f.stream.begin() + offset, f.stream.begin() + offset + length);
  std::vector<size_t> markers;  // byte-aligned resync markers of the P-VOP
  for (size_t i = 4; i + 3 < buf.size(); ++i)
    if (!buf[i] && !buf[i + 1] && buf[i + 2] > 1) markers.push_back(i);
  ASSERT_GE(markers.size(), 3u);
  buf.erase(buf.begin() + static_cast<long>(markers[1]), buf.begin() + static_cast<long>(markers[2]));
  Decoder d;
  const size_t size = 176 * 144 * 3 / 2;
  std::vector<uint8_t> out(size);
  ASSERT_EQ(d.decode(f.stream.data() + frames[0].first, frames[0].second, &out), 0);
  ASSERT_EQ(d.decode(buf.data(), buf.size(), &out), 0);
  ASSERT_EQ(d.decode(f.stream.data() + frames[2].first, frames[2].second, &out), 0);
  // Handed out one anchor late: this is the damaged P. Its first rows are intact.
  EXPECT_GT(Psnr(out.data(), f.reference.data() + size, 176 * 16), 45.0);
  EXPECT_GT(Psnr(out.data(), f.reference.data() + size, 176 * 144), 20.0);
}

// A skipped macroblock holds the reference's pixels, whether it was copied or already held
// them from the picture before: checked after every picture of a still background with a
// moving patch, across key pictures, a packet cut out (MPEG-4), a picture cut short and a
// reset, in MPEG-4, H.263 and H.263 with its loop filter.
TEST(SkippedMacroblocks, HoldTheReferencesPixels) {
  struct Case {
    const char* codec;
    const char* options;
    bool h263;
  };
  for (const Case& c : {Case{"mpeg4", "-ps 50", false}, Case{"h263", "", true}, Case{"h263p", "-flags +loop", true}}) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.options);
    const std::string stream = fixtureDir() + "/still_" + c.codec + (c.h263 ? ".263" : ".m4v");
    ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -f lavfi -i color=c=0x305070:s=176x144:r=15 -f lavfi -i "
                               "testsrc2=s=48x48:r=15 -filter_complex \"[0][1]overlay=x='mod(n*7,128)':y=48\" "
                               "-frames:v 16 -threads 1 -c:v " + std::string(c.codec) + " -q:v 4 -g 6 " + c.options +
                               " -f " + (c.h263 ? "h263" : "m4v") + " '" + stream + "'"),
              0);
    const std::vector<uint8_t> data = ReadFile(stream);
    auto frames = splitFrames(data.data(), data.size(), c.h263);
    ASSERT_EQ(frames.size(), 16u);
    Decoder d;
    std::vector<uint8_t> out(176 * 144 * 3 / 2);
    int checked = 0;
    auto check = [&](size_t picture) {
      const M4VDecState& s = d.ctx->state;
      const size_t ls = s.lumaStride, cs = s.lumaStride / 2;
      for (uint32_t i = 0; i < s.mbCount; ++i) {
        if (s.mbInfo[i].mbType != kMbSkipped || !s.mbInfo[i].mbDecoded) continue;
        const size_t col = i % s.mbWidth, row = i / s.mbWidth;
        bool same = true;
        for (size_t y = 0; y < 16; ++y)
          same &= !std::memcmp(s.currentPlanes.y + (row * 16 + y) * ls + col * 16,
                               s.referencePlanes.y + (row * 16 + y) * ls + col * 16, 16);
        for (size_t y = 0; y < 8; ++y) {
          same &= !std::memcmp(s.currentPlanes.u + (row * 8 + y) * cs + col * 8,
                               s.referencePlanes.u + (row * 8 + y) * cs + col * 8, 8);
          same &= !std::memcmp(s.currentPlanes.v + (row * 8 + y) * cs + col * 8,
                               s.referencePlanes.v + (row * 8 + y) * cs + col * 8, 8);
        }
        if (s.deblocking) {
          // The loop filter smooths a skipped macroblock's edges with its neighbours': its
          // pixels are never taken as the reference's, so every one is copied and filtered.
          EXPECT_NE(s.currentStamps[i], s.referenceStamps[i]) << "picture " << picture << " macroblock " << i;
        } else {
          EXPECT_TRUE(same) << "picture " << picture << " macroblock " << i;
        }
        ++checked;
      }
    };
    for (size_t n = 0; n < frames.size(); ++n) {
      std::vector<uint8_t> buf(data.begin() + long(frames[n].first), data.begin() + long(frames[n].first + frames[n].second));
      if (n == 3 && !c.h263) {  // a packet cut out: concealed from the reference
        std::vector<size_t> markers;
        for (size_t i = 4; i + 3 < buf.size(); ++i)
          if (!buf[i] && !buf[i + 1] && buf[i + 2] > 1) markers.push_back(i);
        ASSERT_GE(markers.size(), 2u);
        buf.erase(buf.begin() + long(markers[0]), buf.begin() + long(markers[1]));
      }
      if (n == 8) buf.resize(buf.size() / 2);  // cut short: may fail, the next pictures go on
      if (n == 11) M4VDecSetParam(d.ctx, kM4VDecParamReset, nullptr);  // no key picture until 12
      const int r = d.decode(buf.data(), buf.size(), &out);
      if (n != 8) {
        ASSERT_EQ(r, n == 11 ? kM4VDecNoIntraYet : 0) << n;
      }
      if (r == 0 && d.ctx->state.codingType == kCodingP) check(n);
    }
    EXPECT_GT(checked, 600);
  }
}

// The post-filter works on the picture handed out, never on a reference: decoding with it
// on leaves the anchors exactly as decoding with it off.
TEST(PostFilter, LeavesReferencesUntouched) {
  Fixture f = makeFixture("postfilter", "176x144", "mpeg4", "-bf 2 -q:v 12", 8);
  ASSERT_FALSE(f.stream.empty());
  Decoder plain, filtered;
  uint32_t on = 1;
  ASSERT_EQ(M4VDecSetParam(filtered.ctx, kM4VDecParamQpMap, &on), 0);
  const size_t size = 176 * 144 * 3 / 2;
  std::vector<uint8_t> a(size), b(size);
  int differing = 0;
  auto planeEq = [](const Planes& x, const Planes& y, const M4VDecState& s) {
    for (uint32_t row = 0; row < s.alignedHeight; ++row)
      if (std::memcmp(x.y + size_t{row} * s.lumaStride, y.y + size_t{row} * s.lumaStride, s.alignedWidth)) return false;
    return true;
  };
  for (auto [offset, length] : splitFrames(f.stream.data(), f.stream.size(), false)) {
    ASSERT_EQ(plain.decode(f.stream.data() + offset, length, &a), 0);
    ASSERT_EQ(filtered.decode(f.stream.data() + offset, length, &b), 0);
    EXPECT_TRUE(planeEq(plain.ctx->state.currentPlanes, filtered.ctx->state.currentPlanes, plain.ctx->state));
    EXPECT_TRUE(planeEq(plain.ctx->state.referencePlanes, filtered.ctx->state.referencePlanes, plain.ctx->state));
    differing += a != b;
  }
  EXPECT_GT(differing, 0) << "the filter changed no picture";
}

}  // namespace
}  // namespace m4vdec
