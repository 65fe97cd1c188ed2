// Streams of real content: ffmpeg's decode of each is the writer's reconstruction, and at fine
// quantisers the reconstruction carries the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/wmvwrite/encoder.h"
#include "codecs/wmvwrite/frame.h"
#include "codecs/wmvwrite/tests/ffmpeg_decode.h"
#include "tools/testsupport/testsupport.h"

namespace wmvwrite {
namespace {

// Raw I420 pictures of a lavfi source graph.
std::vector<uint8_t> Source(const std::string& graph, int count, const std::string& name) {
  const std::string path = testsupport::FixtureDir("wmvwrite_content") + "/" + name + ".yuv";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + graph + "' -frames:v " +
                              std::to_string(count) + " -pix_fmt yuv420p -f rawvideo '" + path +
                              "'";
  if (testsupport::Run(command) != 0) return {};
  return testsupport::ReadFile(path);
}

struct Content {
  const char* name;
  const char* graph;  // scaled to the size wanted
};

const Content kContents[] = {
    {"testsrc2", "testsrc2=size=176x144:rate=25"},
    {"mandelbrot", "mandelbrot=size=176x144:rate=25"},
    // A slow diagonal scroll cropped out of a larger picture and scaled: motion that is not a
    // whole number of samples.
    {"scroll", "testsrc2=size=352x288:rate=25,crop=200:160:x=t*60:y=t*35"},
    {"fade", "testsrc2=size=176x144:rate=25,fade=t=in:st=0:d=0.2"},
};

std::string Graph(const Content& c, int width, int height) {
  return std::string(c.graph) + ",scale=" + std::to_string(width) + ":" + std::to_string(height);
}

TEST(Content, FfmpegDecodesEveryContentAsWritten) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{176, 144}, {80, 48}, {16, 64}, {81, 47}};
  const std::vector<std::vector<std::string>> optionSets = {
      {"-q", "4"},
      {"-q", "8", "--profile", "simple", "--gop", "3"},
      {"-q", "2-14", "--quantizer", "1", "--halfqp", "--extended-mv"},
      {"-q", "6", "--ic", "--fastuvmc", "0"},
      {"-q", "5", "--bframes", "2", "--ic"},
  };
  constexpr int kPictures = 5;
  for (const Content& content : kContents)
    for (const Size& size : sizes) {
      const std::string name = std::string(content.name) + "_" + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
      const std::vector<uint8_t> yuv =
          Source(Graph(content, size.width, size.height), kPictures, name);
      ASSERT_EQ(yuv.size(), I420Bytes(size.width, size.height) * kPictures) << name;
      for (size_t k = 0; k < optionSets.size(); ++k) {
        std::vector<std::string> args = optionSets[k];
        args.insert(
            args.end(),
            {"-s", std::to_string(size.width) + "x" + std::to_string(size.height), "in", "out"});
        WriterOptions o;
        ASSERT_EQ(ParseWriterOptions(args, &o), "");
        const EncodedStream s = EncodeStream(o, yuv);
        ASSERT_EQ(s.error, "") << name;
        const std::string what = name + " options " + std::to_string(k);
        const testing::FfmpegDecode d = testing::DecodeWithFfmpeg(
            s.rcv, testsupport::FixtureDir("wmvwrite_content"), name + "_" + std::to_string(k));
        EXPECT_TRUE(d.complaints.empty()) << what << ": " << d.complaints.front();
        EXPECT_TRUE(d.yuv == s.recon) << what << " differs from the writer's reconstruction";
        // Fine quantisers keep the picture (the fade starts from black, which any coder keeps).
        if (o.qMax <= 8) {
          EXPECT_GE(testsupport::Psnr(yuv.data(), s.recon.data(), yuv.size()), 32.0) << what;
        }
      }
    }
}

}  // namespace
}  // namespace wmvwrite
