// Streams checked against ffmpeg: decoded without a message, and decoded pictures equal to the
// encoder's own reconstruction closely enough to show no drift.
#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/mpeg4enc/tests/test_util.h"

namespace m4venc::test {
namespace {

struct DriftCase {
  const char* name;
  const char* source;
  bool mpeg4;
  bool zeroMotion;
  int packetSize;
  int bitRate;
  int frames;
  int fixedQuant;
  int w = 176, h = 144;
};

class FfmpegDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(FfmpegDrift, DecodesCleanlyAndMatchesReconstruction) {
  const DriftCase& c = GetParam();
  const std::vector<uint8_t> src = MakeSource(c.source, c.w, c.h, 15, c.frames);
  const size_t pic = static_cast<size_t>(c.w) * c.h + 2 * static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2);
  ASSERT_EQ(src.size(), pic * c.frames) << "ffmpeg could not make the source";
  EncodeOptions o;
  o.width = c.w;
  o.height = c.h;
  o.mpeg4 = c.mpeg4;
  o.zeroMotion = c.zeroMotion;
  o.packetSize = c.packetSize;
  o.bitRate = c.bitRate;
  o.fixedQuant = c.fixedQuant;
  const Encoded enc = EncodeSequence(src, o);
  ASSERT_EQ(enc.failures, 0);
  ASSERT_EQ(enc.recon.size(), static_cast<size_t>(c.frames));
  const Decoded dec = DecodeWithFfmpeg(enc.stream, c.mpeg4, c.name);
  EXPECT_EQ(dec.messages, "");
  // ffmpeg shows no picture for an MPEG-4 picture sent as not coded.
  std::vector<const std::vector<uint8_t>*> shown;
  for (size_t i = 0; i < enc.recon.size(); ++i)
    if (!c.mpeg4 || !enc.replaced[i]) shown.push_back(&enc.recon[i]);
  ASSERT_EQ(dec.yuv.size(), pic * shown.size());
  double worst = 99;
  for (size_t i = 0; i < shown.size(); ++i)
    worst = std::min(worst, Psnr(shown[i]->data(), dec.yuv.data() + i * pic, pic));
  RecordProperty("worst_psnr_db", std::to_string(worst));
  std::printf("%s: worst PSNR of reconstruction against ffmpeg %.2f dB over %d pictures\n", c.name,
              worst, c.frames);
  EXPECT_GE(worst, 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegDrift,
    ::testing::Values(
        DriftCase{"mpeg4_zero_motion", "testsrc2", true, true, 0, 256000, 300, 0},
        DriftCase{"h263_zero_motion", "testsrc2", false, true, 0, 256000, 300, 0},
        DriftCase{"mpeg4_packets", "testsrc2", true, true, 600, 256000, 60, 0},
        DriftCase{"mpeg4_search", "mandelbrot", true, false, 0, 128000, 300, 0},
        DriftCase{"h263_search", "mandelbrot", false, false, 0, 128000, 300, 0},
        DriftCase{"mpeg4_search_packets", "life", true, false, 200, 256000, 60, 0},
        // Sharp edges at the finest quantisers: escapes of every kind, and H.263 levels
        // beyond 127 limited before reconstruction.
        DriftCase{"h263_sharp_q1", "life", false, false, 0, 256000, 30, 1},
        DriftCase{"mpeg4_sharp_q1", "life", true, false, 0, 256000, 30, 1},
        // Sizes off the macroblock grid: references padded from the picture's own edges.
        DriftCase{"mpeg4_odd_size", "mandelbrot", true, false, 0, 256000, 60, 0, 180, 148},
        DriftCase{"h263_odd_size", "mandelbrot", false, false, 0, 256000, 60, 0, 180, 148}),
    [](const ::testing::TestParamInfo<DriftCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace m4venc::test

namespace m4venc::test {
namespace {

struct RateCase {
  const char* name;
  const char* source;
  int w, h, fps, kbps;
  bool mpeg4;
  int intraPeriod;
  int frames;
};

class RateControlTarget : public ::testing::TestWithParam<RateCase> {};

// Over a sequence the stream's bit rate lands within 10% of the target, and ffmpeg reads it.
TEST_P(RateControlTarget, LandsNearTheTarget) {
  const RateCase& c = GetParam();
  const int frames = c.frames;
  const std::vector<uint8_t> src = MakeSource(c.source, c.w, c.h, c.fps, frames);
  ASSERT_EQ(src.size(), static_cast<size_t>(c.w) * c.h * 3 / 2 * frames);
  EncodeOptions o;
  o.width = c.w;
  o.height = c.h;
  o.fps = c.fps;
  o.bitRate = c.kbps * 1000;
  o.mpeg4 = c.mpeg4;
  o.intraPeriod = c.intraPeriod;
  const Encoded enc = EncodeSequence(src, o);
  ASSERT_EQ(enc.failures, 0);
  const double kbps = static_cast<double>(enc.stream.size()) * 8 * c.fps / frames / 1000;
  std::printf("%s: %.1f kbit/s for a target of %d\n", c.name, kbps, c.kbps);
  EXPECT_NEAR(kbps, c.kbps, 0.1 * c.kbps);
  const Decoded dec = DecodeWithFfmpeg(enc.stream, c.mpeg4, c.name);
  EXPECT_EQ(dec.messages, "");
  int keys = 0;
  for (int k : enc.keyFrames) keys += k;
  if (c.intraPeriod == 1) EXPECT_EQ(keys + std::count(enc.replaced.begin(), enc.replaced.end(), 1), frames);
  else EXPECT_GE(keys, frames / c.intraPeriod - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RateControlTarget,
    // The virtual buffer holds 25 pictures' worth of bits: what it keeps at the end weighs
    // less the longer the sequence, so the hardest content gets the longest one.
    ::testing::Values(RateCase{"rate_testsrc2_qcif_64k", "testsrc2", 176, 144, 15, 64, true, 15, 150},
                      RateCase{"rate_mandelbrot_qvga_256k_h263", "mandelbrot", 320, 240, 30, 256, false, 30, 150},
                      RateCase{"rate_life_qcif_256k", "life", 176, 144, 15, 256, true, 15, 300},
                      RateCase{"rate_mandelbrot_cif_512k_intra", "mandelbrot", 352, 288, 15, 512, true, 1, 100}),
    [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace m4venc::test
