// Every picture of x264 Baseline streams equals ffmpeg's decode bit for bit: two sources in many
// sizes, slice layouts, reference counts, intra periods, motion searches, quantisers, loop filter
// offsets and I_PCM; and two streams of different sizes joined at an IDR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/h264/tests/pictures.h"
#include "codecs/h264/tests/reference.h"
#include "tools/testsupport/testsupport.h"

namespace h264test {
namespace {

struct EncodedPicture {
  const char* name;
  const char* source;  // lavfi source with size and rate
  const char* params;  // x264 parameters
  int frames;
};

// testsrc2 draws moving shapes and text; mandelbrot zooms, so its motion reaches every edge;
// scrolling testsrc2 makes x264 choose vectors that point outside the picture.
const EncodedPicture kStreams[] = {
    {"ts_176x144_ref1", "testsrc2=size=176x144:rate=30", "ref=1", 30},
    {"mb_176x144_ref4_slices2", "mandelbrot=size=176x144:rate=30", "ref=4:slices=2", 20},
    {"ts_176x144_keyint1", "testsrc2=size=176x144:rate=30", "keyint=1", 6},
    {"ts_320x240_subme0", "testsrc2=size=320x240:rate=30", "subme=0:ref=2", 12},
    {"mb_176x144_subme1", "mandelbrot=size=176x144:rate=30", "subme=1:ref=2", 8},
    {"ts_176x144_subme2", "testsrc2=size=176x144:rate=30", "subme=2:ref=3", 8},
    {"mb_176x144_subme4", "mandelbrot=size=176x144:rate=30", "subme=4:ref=2", 8},
    {"ts_176x144_subme5", "testsrc2=size=176x144:rate=30", "subme=5:ref=3:slices=2", 8},
    {"mb_176x144_subme8", "mandelbrot=size=176x144:rate=30", "subme=8:ref=4", 8},
    {"mb_320x240_subme3", "mandelbrot=size=320x240:rate=30", "subme=3:ref=3", 12},
    {"ts_320x240_subme6", "testsrc2=size=320x240:rate=30", "subme=6:ref=2:slices=3", 12},
    {"mb_320x240_subme9", "mandelbrot=size=320x240:rate=30", "subme=9:ref=3", 12},
    {"scroll_320x240_umh", "testsrc2=size=320x240:rate=30,scroll=h=0.02:v=0.01", "me=umh:merange=32:ref=3", 20},
    {"mb_320x240_umh", "mandelbrot=size=320x240:rate=30", "me=umh:merange=32:subme=7", 12},
    {"ts_352x288_slices8", "testsrc2=size=352x288:rate=30", "slices=8:ref=2", 10},
    {"mb_352x288_slice_max_size", "mandelbrot=size=352x288:rate=30", "slice-max-size=400:ref=2", 8},
    {"ts_352x288_qp2", "testsrc2=size=352x288:rate=30", "qp=2:psy=0:subme=7", 4},
    {"ts_640x480_keyint30", "testsrc2=size=640x480:rate=30", "keyint=30:ref=3:crf=30", 30},
    {"mb_640x480_crf10", "mandelbrot=size=640x480:rate=30", "crf=10", 5},
    {"ts_1280x720_ref2", "testsrc2=size=1280x720:rate=30", "ref=2:crf=35", 4},
    {"mb_1280x720_crf45", "mandelbrot=size=1280x720:rate=30", "crf=45:ref=4:slices=4", 5},
    {"ts_174x142_ref16", "testsrc2=size=174x142:rate=30", "ref=16:keyint=30", 30},
    {"mb_174x142_crf20", "mandelbrot=size=174x142:rate=30", "crf=20:ref=2", 12},
    {"mb_360x202_intra_refresh", "mandelbrot=size=360x202:rate=30", "intra-refresh=1:keyint=10", 24},
    {"ts_360x202_ref4", "testsrc2=size=360x202:rate=30", "ref=4:slices=2:crf=15", 12},
    // Noise at qp 2 makes x264 send some macroblocks as I_PCM beside intra and inter ones.
    {"pcm_176x144", "testsrc2=size=176x144:rate=30,noise=alls=12:allf=t", "qp=2:psy=0:subme=7", 4},
    // The filter offsets at both ends of their range and between.
    {"ts_320x240_deblock_m6_m6", "testsrc2=size=320x240:rate=30", "deblock=-6,-6:ref=2:crf=35", 8},
    {"mb_320x240_deblock_6_6", "mandelbrot=size=320x240:rate=30", "deblock=6,6:ref=3:crf=35", 8},
    {"ts_176x144_deblock_m6_6", "testsrc2=size=176x144:rate=30", "deblock=-6,6:crf=40", 8},
    {"mb_176x144_deblock_6_m6", "mandelbrot=size=176x144:rate=30", "deblock=6,-6:crf=40:slices=2", 8},
    {"scroll_176x144_deblock_3_m2", "testsrc2=size=176x144:rate=30,scroll=h=0.02:v=0.01", "deblock=3,-2:ref=4", 8},
    {"ts_1920x1080", "testsrc2=size=1920x1080:rate=30", "ref=2:crf=30", 3},
};

void PrintTo(const EncodedPicture& e, std::ostream* os) { *os << e.name << " (" << e.params << ")"; }

class X264Pictures : public testing::TestWithParam<EncodedPicture> {
 protected:
  // Every stream is made, and decoded by ffmpeg, in a few runs before the first case: a start
  // of ffmpeg costs more here than most of these streams.
  static void SetUpTestSuite() {
    std::vector<X264Recipe> recipes;
    for (const EncodedPicture& e : kStreams)
      recipes.push_back({std::string("filtered_") + e.name, e.source, e.params, e.frames, ""});
    std::vector<std::string> made;
    for (const std::string& path : X264Sources(recipes))
      if (!path.empty()) made.push_back(path);
    CacheFfmpegReadings({}, made);
  }
};

TEST_P(X264Pictures, EqualFfmpegsBitForBit) {
  const EncodedPicture& e = GetParam();
  const std::string path = X264Source(std::string("filtered_") + e.name, e.source, e.params, e.frames);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << e.name;
  const std::vector<uint8_t> reference = FfmpegPictures(path);
  ASSERT_FALSE(reference.empty());
  const DecodedStream ours = DecodeStream(testsupport::ReadFile(path));
  EXPECT_TRUE(ours.failures.empty()) << "first failure " << ours.failures[0];
  EXPECT_EQ(ours.pictures.size(), static_cast<size_t>(e.frames));
  EXPECT_EQ(FirstDifference(ours.pictures, reference), "") << e.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, X264Pictures, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<EncodedPicture>& info) { return std::string(info.param.name); });

// A QCIF stream and a CIF stream one after the other: the IDR of the second remakes the picture
// buffers, and each picture comes out at its own size.
TEST(JoinedStreams, EachPictureComesOutAtItsOwnSize) {
  const std::string small = X264Source("join_qcif_filtered", "testsrc2=size=176x144:rate=30", "ref=3", 8);
  const std::string large = X264Source("join_cif_filtered", "mandelbrot=size=352x288:rate=30", "ref=2", 6);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  std::vector<uint8_t> joined = testsupport::ReadFile(small), second = testsupport::ReadFile(large);
  joined.insert(joined.end(), second.begin(), second.end());
  std::vector<uint8_t> reference = FfmpegPictures(small), rest = FfmpegPictures(large);
  reference.insert(reference.end(), rest.begin(), rest.end());
  const DecodedStream ours = DecodeStream(joined);
  EXPECT_TRUE(ours.failures.empty());
  ASSERT_EQ(ours.pictures.size(), 14u);
  EXPECT_EQ(ours.pictures[7].width, 176u);
  EXPECT_EQ(ours.pictures[8].width, 352u);
  EXPECT_EQ(FirstDifference(ours.pictures, reference), "");
}

}  // namespace
}  // namespace h264test
