// Streams of the instance decoded by ffmpeg: no message, decoded frames equal to the
// instance's reconstruction, and close enough to the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::Run;

std::string Bin(const std::string& name) { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/" + name; }

// `frames` pictures of a lavfi source at w x h, raw I420, kept in the cache folder.
testsupport::LavfiFile SourceFile(const std::string& source, int w, int h, int frames) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  return {testsupport::CacheDir("hwenc_fixtures") + "/" + source + "_" + size + "_" + std::to_string(frames) + ".yuv",
          source + "=size=" + size + ":rate=30", "", "-frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo"};
}

std::vector<uint8_t> Source(const std::string& source, int w, int h, int frames) {
  const testsupport::LavfiFile file = SourceFile(source, w, h, frames);
  testsupport::MakeLavfiFiles({file});
  return ReadFile(file.path);
}

struct StreamCase {
  const char* name;
  const char* source;
  int w, h, frames;
  int bitRate;  // 0: fixed quantiser
  int qp;
};

const StreamCase kStreamCases[] = {
    StreamCase{"testsrc2_qvga_10_rc", "testsrc2", 320, 240, 10, 512000, 0},
    StreamCase{"mandelbrot_qcif_60_rc", "mandelbrot", 176, 144, 60, 512000, 0},
    StreamCase{"testsrc2_qcif_60_q2", "testsrc2", 176, 144, 60, 0, 2},
    StreamCase{"mandelbrot_qvga_10_q2", "mandelbrot", 320, 240, 10, 0, 2},
    StreamCase{"mandelbrot_qvga_60_q8", "mandelbrot", 320, 240, 60, 0, 8},
    StreamCase{"testsrc2_qcif_10_q8", "testsrc2", 176, 144, 10, 0, 8},
    StreamCase{"testsrc2_qvga_60_q31", "testsrc2", 320, 240, 60, 0, 31},
    StreamCase{"mandelbrot_qcif_10_q31", "mandelbrot", 176, 144, 10, 0, 31},
};

class HwencFfmpeg : public ::testing::TestWithParam<StreamCase> {
 protected:
  // Every case's source, made in one ffmpeg run before the first case (its start costs more
  // than these pictures).
  static void SetUpTestSuite() {
    std::vector<testsupport::LavfiFile> files;
    for (const StreamCase& c : kStreamCases) files.push_back(SourceFile(c.source, c.w, c.h, c.frames));
    testsupport::MakeLavfiFiles(files);
  }
};

TEST_P(HwencFfmpeg, DecodesCleanlyAndMatchesReconstruction) {
  const StreamCase& c = GetParam();
  const std::string dir = testsupport::FixtureDir("hwenc_ffmpeg");
  const std::vector<uint8_t> src = Source(c.source, c.w, c.h, c.frames);
  const size_t pic = static_cast<size_t>(c.w) * c.h * 3 / 2;
  ASSERT_EQ(src.size(), pic * c.frames) << "ffmpeg could not make the source";
  const std::string in = dir + "/in.yuv", out = dir + "/out.m4v", rec = dir + "/rec.yuv",
                    dec = dir + "/dec.yuv", log = dir + "/log.txt";
  ASSERT_TRUE(testsupport::WriteFile(in, src));
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  const std::string rate = c.bitRate ? "-b " + std::to_string(c.bitRate) : "--no-rc -q " + std::to_string(c.qp);
  ASSERT_EQ(testsupport::Run(Bin("hwenc") + " -s " + size + " " + rate + " --recon " + rec + " " + in + " " + out + " >/dev/null"), 0);
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v warning -err_detect explode -y -f m4v -i " + out +
                " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + dec + " 2>" + log),
            0);
  const std::vector<uint8_t> messages = ReadFile(log);
  EXPECT_EQ(std::string(messages.begin(), messages.end()), "");
  const std::vector<uint8_t> d = ReadFile(dec), r = ReadFile(rec);
  ASSERT_EQ(d.size(), pic * c.frames);
  ASSERT_EQ(r.size(), pic * c.frames);
  double worstRecon = 99, worstSource = 99;
  for (int i = 0; i < c.frames; ++i) {
    worstRecon = std::min(worstRecon, testsupport::Psnr(d.data() + i * pic, r.data() + i * pic, pic));
    worstSource = std::min(worstSource, testsupport::Psnr(d.data() + i * pic, src.data() + i * pic, pic));
  }
  std::printf("%s: worst PSNR against the reconstruction %.2f dB, against the source %.2f dB\n", c.name,
              worstRecon, worstSource);
  EXPECT_GE(worstRecon, 45.0);
  if (c.bitRate == 512000) {
    EXPECT_GE(worstSource, 30.0);
  }

  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -select_streams v:0 -show_entries stream=profile,width,height,r_frame_rate "
                "-of csv=p=0 -f m4v " + out, &probe),
            0);
  EXPECT_NE(probe.find("Simple Profile"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::to_string(c.w) + "," + std::to_string(c.h) + ",30/1"), std::string::npos) << probe;
}

// Every pair of values of the four factors (source, size, 10 or 60 frames, rate control or
// quantiser 2, 8, 31) meets in at least one stream.
INSTANTIATE_TEST_SUITE_P(
    Streams, HwencFfmpeg, ::testing::ValuesIn(kStreamCases),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

TEST(HwencRate, SixtyFramesNearTheTarget) {
  const std::string dir = testsupport::FixtureDir("hwenc_rate");
  const std::vector<uint8_t> src = Source("mandelbrot", 320, 240, 60);
  ASSERT_EQ(src.size(), size_t{320 * 240 * 3 / 2 * 60});
  const std::string in = dir + "/in.yuv", out = dir + "/out.m4v";
  ASSERT_TRUE(testsupport::WriteFile(in, src));
  for (int rate : {256000, 512000, 1024000}) {
    ASSERT_EQ(testsupport::Run(Bin("hwenc") + " -s 320x240 -b " + std::to_string(rate) + " " + in + " " + out +
                               " >/dev/null"),
              0);
    const double bits = 8.0 * static_cast<double>(ReadFile(out).size());
    const double want = rate * 2.0;
    EXPECT_NEAR(bits / want, 1.0, 0.15) << rate;
  }
}

}  // namespace

namespace {

// The model's vector kernels and its portable ones give the same stream and reconstruction on
// real pictures, edges of the search window included.
TEST(HwencKernels, PortableKernelsGiveTheSameStream) {
  const std::string dir = testsupport::FixtureDir("hwenc_kernels");
  const std::vector<uint8_t> src = Source("mandelbrot", 320, 240, 60);
  ASSERT_EQ(src.size(), size_t{320 * 240 * 3 / 2 * 60});
  const std::string in = dir + "/in.yuv";
  ASSERT_TRUE(testsupport::WriteFile(in, src));
  std::vector<uint8_t> streams[2], recons[2];
  for (int portable = 0; portable < 2; ++portable) {
    const std::string out = dir + "/out" + std::to_string(portable), rec = dir + "/rec" + std::to_string(portable);
    ASSERT_EQ(testsupport::Run(std::string(portable ? "CLIPSMITH_NO_SIMD=1 " : "") + Bin("hwenc") +
                               " -s 320x240 -b 512000 --frames 20 --recon " + rec + " " + in + " " + out + " >/dev/null"),
              0);
    streams[portable] = ReadFile(out);
    recons[portable] = ReadFile(rec);
  }
  EXPECT_FALSE(streams[0].empty());
  EXPECT_TRUE(streams[0] == streams[1]);
  EXPECT_TRUE(recons[0] == recons[1]);
}

}  // namespace
