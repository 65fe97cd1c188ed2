// The framework's JPEG decodes and encodes against the reference library's command-line tools
// (djpeg, cjpeg) and ffmpeg: figures are printed beside each result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/imgcodec.h"
#include "imaging/jpeg/tests/test_support.h"
#include "imaging/pixfmt.h"
#include "imaging/tests/fixtures.h"
#include "platform/compmgr.h"

namespace imaging::test {
namespace {

using jpegtest::FixtureDir;

// Pixels of a binary PNM (P5 or P6) with its header cut off.
std::vector<uint8_t> PnmPixels(const std::vector<uint8_t>& file, int* w, int* h) {
  int fields[3], n = 0;
  size_t i = 2;
  while (n < 3 && i < file.size()) {
    while (i < file.size() && std::isspace(file[i])) ++i;
    int v = 0;
    while (i < file.size() && std::isdigit(file[i])) v = v * 10 + (file[i++] - '0');
    fields[n++] = v;
  }
  *w = fields[0];
  *h = fields[1];
  return std::vector<uint8_t>(file.begin() + long(i + 1), file.end());
}

// A photo-like picture whose detail survives an eighth of its size: slow waves and block edges.
std::vector<uint8_t> SmoothRgb(int w, int h, double waves = 1600.0, bool edges = true) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 128 + 90 * std::sin(x * waves / w / (60.0 + 25 * c)) *
                             std::cos(y * waves * 0.75 / h / (90.0 - 20 * c));
        if (edges && ((x * 10 / w) + (y * 10 / h)) % 3 == 0) v = c == 1 ? 40 : 210;
        rgb.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
      }
  return rgb;
}

std::vector<uint8_t> Cjpeg(const std::vector<uint8_t>& rgb, int w, int h, const std::string& options) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> ppm(head.begin(), head.end());
  ppm.insert(ppm.end(), rgb.begin(), rgb.end());
  const std::string in = FixtureDir() + "/smooth.ppm", out = FixtureDir() + "/smooth.jpg";
  testsupport::WriteFile(in, ppm);
  EXPECT_EQ(testsupport::Run("cjpeg " + options + " -outfile '" + out + "' '" + in + "'"), 0);
  return testsupport::ReadFile(out);
}

class CodecReference : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CompMgr::Create(nullptr, &manager_), 0u);
    ASSERT_EQ(RegisterJpegCodecs(manager_), 0);
  }
  void TearDown() override { CompMgr::Destroy(manager_); }

  // RGB bytes, row after row, of the picture decoded through the framework: whole, or the
  // clip of the picture shown at (tw, th).
  std::vector<uint8_t> DecodeRgb(const std::vector<uint8_t>& jpeg, int* w, int* h,
                                 const int32_t* clip = nullptr, int32_t tw = 0, int32_t th = 0) {
    MemStream stream(jpeg);
    ImgCodecHandle* handle = nullptr;
    EXPECT_EQ(ImgCodecOpenDecoder(manager_, stream, 0, &handle), 0);
    if (!handle) return {};
    int32_t bgr = kPixBgr24, size[2] = {};
    EXPECT_EQ(ImgCodecSetParam(handle, kParamFormat, &bgr, 4), 0);
    EXPECT_EQ(ImgCodecGetParam(handle, kParamSize, size, 8), 0);
    if (clip) {
      EXPECT_EQ(ImgCodecSetParam(handle, kParamClip, const_cast<int32_t*>(clip), 16), 0);
      int32_t target[2] = {tw, th};
      EXPECT_EQ(ImgCodecSetParam(handle, kParamOutputSize, target, 8), 0);
      size[0] = clip[2] - clip[0];
      size[1] = clip[3] - clip[1];
    }
    const int32_t pitch = (size[0] * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out(size_t(pitch) * size_t(size[1] + 16));
    uint8_t* planes[3] = {out.data(), nullptr, nullptr};
    const int32_t pitches[3] = {pitch, 0, 0};
    int32_t line = 0, rows = size[1];
    EXPECT_EQ(ImgCodecDecode(handle, planes, pitches, &line, &rows), 0);
    ImgCodecClose(handle);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x)
        for (int c = 2; c >= 0; --c) rgb.push_back(out[size_t(y) * pitch + 3 * x + c]);
    *w = size[0];
    *h = size[1];
    return rgb;
  }
  std::vector<uint8_t> Tool(const std::string& command, int* w, int* h) {
    const std::string out = FixtureDir() + "/tool.pnm";
    EXPECT_EQ(testsupport::Run(command + " > '" + out + "'"), 0) << command;
    return PnmPixels(testsupport::ReadFile(out), w, h);
  }
  std::string Save(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = FixtureDir() + "/" + name;
    testsupport::WriteFile(path, bytes);
    return path;
  }
  CompManager* manager_ = nullptr;
};

TEST_F(CodecReference, TwentyFourBitDecodesAgainstDjpeg) {
  struct Case {
    const char* options;
    int w, h;
    bool grey;
  };
  const Case cases[] = {
      {"-sample 2x2", 320, 240, false}, {"-sample 2x1", 320, 240, false},
      {"-sample 1x2", 320, 240, false}, {"-sample 1x1", 320, 240, false},
      {"", 320, 240, true},             {"-progressive -sample 2x2", 320, 240, false},
      {"-sample 2x2", 101, 75, false},  {"-sample 2x1", 33, 17, false},
      // Chroma above 1x1, as ffmpeg writes its 4:2:2 and 4:4:4 pictures.
      {"-sample 2x2,1x2,1x2", 320, 240, false}, {"-sample 1x2,1x2,1x2", 320, 240, false},
  };
  for (const Case& k : cases) {
    const std::string in = Save(jpegtest::ReferenceEncode(k.options, k.w, k.h, k.grey), "ref.jpg");
    int w = 0, h = 0, rw = 0, rh = 0;
    const std::vector<uint8_t> ours = DecodeRgb(testsupport::ReadFile(in), &w, &h);
    std::vector<uint8_t> ref = Tool("djpeg -nosmooth -ppm '" + in + "'", &rw, &rh);
    if (k.grey) {
      std::vector<uint8_t> rgb;
      for (uint8_t v : ref) rgb.insert(rgb.end(), {v, v, v});
      ref.swap(rgb);
    }
    ASSERT_EQ(w, rw);
    ASSERT_EQ(h, rh);
    ASSERT_EQ(ours.size(), ref.size());
    // The decoder's odd-edge rule copies the row above over the last row of an odd height.
    const size_t compared = size_t(w) * 3 * size_t(h - (h & 1));
    const double psnr = testsupport::Psnr(ours.data(), ref.data(), compared);
    std::printf("  %-26s %dx%d %s: %.2f dB against djpeg -nosmooth\n", k.options, k.w, k.h,
                k.grey ? "grey" : "", psnr);
    EXPECT_GE(psnr, 36.0) << k.options << " " << k.w << "x" << k.h;
  }
}

TEST_F(CodecReference, ClippedDecodesOfALargePhoto) {
  const std::vector<uint8_t> jpeg = Cjpeg(SmoothRgb(1600, 1200), 1600, 1200, "-sample 2x2 -quality 90");
  const std::string in = Save(jpeg, "large.jpg");
  // Whole at 1/8 in the native format: the direct path, the library's own reduced decode.
  MemStream stream(jpeg);
  ImgCodecHandle* handle = nullptr;
  ASSERT_EQ(ImgCodecOpenDecoder(manager_, stream, 0, &handle), 0);
  int32_t eighth[4] = {0, 0, 200, 150}, target[2] = {200, 150};
  ASSERT_EQ(ImgCodecSetParam(handle, kParamClip, eighth, 16), 0);
  ASSERT_EQ(ImgCodecSetParam(handle, kParamOutputSize, target, 8), 0);
  std::vector<uint8_t> planes(200 * 150 * 3 / 2);
  uint8_t* p[3] = {planes.data(), planes.data() + 30000, planes.data() + 37500};
  const int32_t pitches[3] = {200, 100, 100};
  int32_t line = 0, rows = 150;
  ASSERT_EQ(ImgCodecDecode(handle, p, pitches, &line, &rows), 0);
  ImgCodecClose(handle);
  int w = 0, h = 0, rw = 0, rh = 0;
  const std::vector<uint8_t> luma = Tool("djpeg -scale 1/8 -grayscale -pnm '" + in + "'", &rw, &rh);
  ASSERT_EQ(rw, 200);
  ASSERT_EQ(luma.size(), 30000u);
  // The library's reduced transforms are its own (bit-exact only at full size).
  const double lumaPsnr = testsupport::Psnr(luma.data(), planes.data(), luma.size());
  std::printf("  1600x1200 to 200x150 (native): luma %.2f dB against djpeg -scale 1/8\n", lumaPsnr);
  EXPECT_GE(lumaPsnr, 45.0);
  const std::vector<uint8_t> direct = DecodeRgb(jpeg, &w, &h, eighth, 200, 150);
  const std::vector<uint8_t> ref8 = Tool("djpeg -nosmooth -scale 1/8 -ppm '" + in + "'", &rw, &rh);
  std::printf("  1600x1200 to 200x150 (24-bit): %.2f dB against djpeg -scale 1/8\n",
              testsupport::Psnr(direct.data(), ref8.data(), direct.size()));
  // Whole at 320x240: decoded at 1/4, resized by the back end.
  const int32_t whole[4] = {0, 0, 320, 240};
  const std::vector<uint8_t> scaled = DecodeRgb(jpeg, &w, &h, whole, 320, 240);
  const std::vector<uint8_t> ref4 = Tool("djpeg -nosmooth -scale 1/4 -ppm '" + in +
                                             "' | ffmpeg -loglevel error -f image2pipe -c:v ppm -i - "
                                             "-vf scale=320:240:flags=area -f image2pipe -c:v ppm -",
                                         &rw, &rh);
  ASSERT_EQ(rw, 320);
  ASSERT_EQ(ref4.size(), scaled.size());
  const double psnr4 = testsupport::Psnr(scaled.data(), ref4.data(), scaled.size());
  std::printf("  1600x1200 to 320x240: %.2f dB against djpeg -scale 1/4 and an area scale\n", psnr4);
  EXPECT_GE(psnr4, 30.0);
}

TEST_F(CodecReference, ImgencFilesReadCleanlyInDjpegAndFfmpeg) {
  const std::string bin = std::getenv("CLIPSMITH_BIN") ? std::getenv("CLIPSMITH_BIN")
                                                       : std::string(CLIPSMITH_BINARY_DIR) + "/bin";
  const std::vector<uint8_t> rgb = SmoothRgb(320, 240, 320.0, false);
  std::vector<uint8_t> bgr(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) bgr[i] = rgb[i + 2], bgr[i + 1] = rgb[i + 1], bgr[i + 2] = rgb[i];
  const std::string raw = Save(bgr, "in.bgr"), out = FixtureDir() + "/ours.jpg";
  ASSERT_EQ(testsupport::Run(bin + "/imgenc -s 320x240 --format bgr24 '" + raw + "' '" + out + "'"), 0);
  std::string messages;
  ASSERT_EQ(testsupport::Run("djpeg -ppm -outfile /dev/null '" + out + "' 2>&1", &messages), 0);
  EXPECT_EQ(messages, "");
  ASSERT_EQ(testsupport::Run("ffmpeg -loglevel warning -i '" + out + "' -f null - 2>&1", &messages), 0);
  EXPECT_EQ(messages, "");
  int w = 0, h = 0;
  const std::vector<uint8_t> back = Tool("djpeg -ppm '" + out + "'", &w, &h);
  ASSERT_EQ(back.size(), rgb.size());
  const double psnr = testsupport::Psnr(back.data(), rgb.data(), rgb.size());
  const size_t ours = testsupport::ReadFile(out).size();
  const std::vector<uint8_t> reference = Cjpeg(rgb, 320, 240, "-quality 90");
  const std::string theirsPath = Save(reference, "theirs.jpg");
  const std::vector<uint8_t> theirsBack = Tool("djpeg -ppm '" + theirsPath + "'", &w, &h);
  const size_t theirs = reference.size();
  std::printf("  cjpeg -quality 90: %.2f dB\n", testsupport::Psnr(theirsBack.data(), rgb.data(), rgb.size()));
  std::printf("  imgenc quality 90: %.2f dB, %zu bytes (cjpeg -quality 90: %zu bytes)\n", psnr, ours, theirs);
  EXPECT_GE(psnr, 35.0);
  EXPECT_LT(double(ours), 1.2 * double(theirs));
}

TEST_F(CodecReference, ImgdecWritesEachFormat) {
  const std::string bin = std::getenv("CLIPSMITH_BIN") ? std::getenv("CLIPSMITH_BIN")
                                                       : std::string(CLIPSMITH_BINARY_DIR) + "/bin";
  const std::string in = Save(jpegtest::ReferenceEncode("-sample 2x2", 101, 75, false), "in.jpg");
  const std::string out = FixtureDir() + "/out";
  struct Case {
    std::string options;
    size_t bytes;  // of the output file
    std::string line;
  };
  const Case cases[] = {
      {"--format bgr24", 14 + 101 * 75 * 3, "native 15 101x75 out 101x75"},
      {"--format gray", 14 + 101 * 75, "native 15 101x75 out 101x75"},
      {"--format i420", 101 * 75 + 2 * 51 * 38, "native 15 101x75 out 101x75"},
      {"", 101 * 75 + 2 * 51 * 38, "native 15 101x75 out 101x75"},
      {"--format rgb565 --size 51x38", 51 * 38 * 2, "native 15 101x75 out 51x38"},
      {"--format bgr24 --size 202x150 --clip 10,20,110,70 --resize-mode 2", 14 + 100 * 50 * 3,
       "native 15 101x75 out 100x50"},
  };
  for (const Case& k : cases) {
    std::string printed;
    ASSERT_EQ(testsupport::Run(bin + "/imgdec " + k.options + " '" + in + "' '" + out + "'", &printed), 0) << k.options;
    EXPECT_NE(printed.find(k.line), std::string::npos) << printed;
    EXPECT_EQ(testsupport::ReadFile(out).size(), k.bytes) << k.options;
  }
  EXPECT_NE(testsupport::Run(bin + "/imgdec --format yuv9 '" + in + "' '" + out + "' 2>/dev/null"), 0);
  EXPECT_NE(testsupport::Run(bin + "/imgdec '" + out + "' '" + out + "' 2>/dev/null"), 0);
}

}  // namespace
}  // namespace imaging::test
