// The thumbs tool end to end: thumbnails of every picture format against ffmpeg's scaled
// decode, a second run from the ".tn" files, a touched file decoded again, and ".tn" bodies
// that ffprobe reads as JPEGs of the thumbnail's size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/tests/picture_writers.h"
#include "imaging/thumbnails/tests/thumb_fixtures.h"
#include "tools/testsupport/testsupport.h"

namespace imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Line {
  std::string state, origin;
  int w = 0, h = 0, fullW = 0, fullH = 0;
};

std::map<int, Line> RunTool(const std::string& root, const std::string& args, const std::string& out) {
  std::string text;
  fs::remove_all(out);
  const int rc = testsupport::Run("CLIPSMITH_ROOT='" + root + "' '" CLIPSMITH_BINARY_DIR "/bin/thumbs' " + args +
                                      " '" + out + "'",
                                  &text);
  EXPECT_EQ(rc, 0) << text;
  std::map<int, Line> lines;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    int n = -1;
    char state[16] = {}, origin[16] = {};
    Line l;
    if (std::sscanf(row.c_str(), "%d %15s %dx%d from %15s full %dx%d", &n, state, &l.w, &l.h, origin,
                    &l.fullW, &l.fullH) >= 2) {
      l.state = state;
      l.origin = origin;
      lines[n] = l;
    }
  }
  return lines;
}

// The picture of a PPM the tool wrote, as B, G, R bytes.
Bytes PpmPixels(const std::string& path, int* w, int* h) {
  const Bytes file = testsupport::ReadFile(path);
  int maxval = 0, used = 0;
  if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P6 %d %d %d%n", w, h, &maxval, &used) != 3)
    return {};
  Bytes rgb(file.begin() + used + 1, file.end());
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return rgb;
}

// The exact average over each output pixel's area of a packed 3-byte picture.
Bytes AreaAverage(const Bytes& in, int W, int H, int w, int h) {
  Bytes out(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        uint64_t sum = 0;
        // Source pixel (i, j) covers [i w, (i + 1) w) x [j h, (j + 1) h) of the output pixel's
        // [x W, (x + 1) W) x [y H, (y + 1) H).
        for (int64_t j = int64_t(y) * H / h; j < H && j * h < int64_t(y + 1) * H; ++j) {
          const int64_t wy = std::min<int64_t>(int64_t(y + 1) * H, (j + 1) * h) - std::max<int64_t>(int64_t(y) * H, j * h);
          for (int64_t i = int64_t(x) * W / w; i < W && i * w < int64_t(x + 1) * W; ++i) {
            const int64_t wx = std::min<int64_t>(int64_t(x + 1) * W, (i + 1) * w) - std::max<int64_t>(int64_t(x) * W, i * w);
            sum += uint64_t(in[(size_t(j) * W + size_t(i)) * 3 + k]) * uint64_t(wx * wy);
          }
        }
        out[(size_t(y) * w + x) * 3 + k] = uint8_t((sum + uint64_t(W) * H / 2) / (uint64_t(W) * H));
      }
  return out;
}

class ThumbsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool haveFfmpeg = testsupport::Run("ffmpeg -version > /dev/null 2>&1") == 0;  // once a process
    if (!haveFfmpeg) GTEST_SKIP() << "ffmpeg missing";
    dir_ = testsupport::FixtureDir("thumbstool");
    root_ = dir_ + "/root";
    fs::create_directories(root_ + "/Pics");
    const std::string cache = testsupport::CacheDir(CLIPSMITH_BINARY_DIR, "thumbs");
    auto copy = [&](const std::string& from, const std::string& name) {
      fs::copy_file(from, root_ + "/Pics/" + name, fs::copy_options::overwrite_existing);
      files_.push_back(root_ + "/Pics/" + name);
    };
    copy(test::PhotoPath(1600, 1200), "photo.jpg");
    copy(test::PhotoWithExifThumbnailPath(1600, 1200, 160, 120), "exif.jpg");
    copy(test::PhotoPath(480, 640), "portrait.jpg");
    copy(test::PhotoPath(4000, 3000), "big.jpg");
    const std::string src = test::PhotoPath(640, 480);
    for (const char* spec : {"png|-pix_fmt rgba", "bmp|-pix_fmt bgr24", "gif|"}) {
      const std::string ext = std::string(spec).substr(0, std::string(spec).find('|'));
      const std::string opts = std::string(spec).substr(ext.size() + 1);
      const std::string made = cache + "/softpicture640x480." + ext;
      if (!fs::exists(made))
        testsupport::Run("ffmpeg -loglevel error -y -i '" + src + "' " + opts + " '" + made + "'");
      copy(made, "picture." + ext);
    }
    // A WBMP of stripes and its pixels as a gray PNG, which ffmpeg reads.
    std::vector<uint8_t> bits(320 * 240);
    test::PngSpec gray;
    gray.width = 320;
    gray.height = 240;
    gray.colourType = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        bits[y * 320 + x] = ((x / 16) + (y / 24)) % 2;
        gray.samples.push_back(bits[y * 320 + x] ? 255 : 0);
      }
    testsupport::WriteFile(root_ + "/Pics/stripes.wbmp", test::MakeWbmp(320, 240, bits));
    files_.push_back(root_ + "/Pics/stripes.wbmp");
    testsupport::WriteFile(dir_ + "/stripes.png", test::MakePng(gray));
    // A corrupt picture.
    Bytes broken = testsupport::ReadFile(src);
    for (size_t i = 0; i + 1 < broken.size() && !(broken[i] == 0xFF && broken[i + 1] == 0xDA); ++i)
      if (broken[i] == 0xFF && broken[i + 1] == 0xC4) broken[i + 1] = 0xFE;
    testsupport::WriteFile(root_ + "/Pics/broken.jpg", broken);
    files_.push_back(root_ + "/Pics/broken.jpg");
  }
  std::string Args(const std::string& options) const {
    std::string a = options;
    for (const std::string& f : files_) a += " '" + f + "'";
    return a;
  }
  std::string Reference(size_t n) const {
    return files_[n].size() > 5 && files_[n].substr(files_[n].size() - 5) == ".wbmp" ? dir_ + "/stripes.png"
                                                                                     : files_[n];
  }

  std::string dir_, root_;
  std::vector<std::string> files_;
};

TEST_F(ThumbsToolTest, ThumbnailsMatchFfmpegAndComeBackFromDisk) {
  for (const auto& [w, h] : {std::pair{80, 60}, std::pair{160, 120}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string out1 = dir_ + "/out1-" + size, out2 = dir_ + "/out2-" + size;
    auto first = RunTool(root_, Args("--size " + size), out1);
    ASSERT_EQ(first.size(), files_.size());
    // Portrait pictures turn the box, except in a small cache that takes embedded thumbnails.
    auto turned = [small = w < 100 && h < 100](const Line& l) { return !small && l.fullW < l.fullH; };
    std::vector<test::ThumbnailBox> boxes;
    for (size_t n = 0; n + 1 < files_.size(); ++n) {
      const bool turn = turned(first[int(n)]);
      boxes.push_back({Reference(n), turn ? h : w, turn ? w : h});
    }
    test::MakeFfmpegThumbnails(boxes);
    for (size_t n = 0; n + 1 < files_.size(); ++n) {
      SCOPED_TRACE(files_[n]);
      const Line& l = first[int(n)];
      ASSERT_EQ(l.state, "ready");
      int rw = 0, rh = 0;
      const bool turn = turned(l);
      const Bytes ref = test::FfmpegThumbnail(Reference(n), turn ? h : w, turn ? w : h, &rw, &rh);
      // The fitted size, turned for portrait pictures (a small cache keeps an embedded one as it is).
      EXPECT_EQ(l.w, rw);
      EXPECT_EQ(l.h, rh);
      int pw = 0, ph = 0;
      const Bytes ours = PpmPixels(out1 + "/" + std::to_string(n) + ".ppm", &pw, &ph);
      ASSERT_EQ(ours.size(), ref.size());
      // GIF palette indexes are sampled, not averaged. At 50:1 ffmpeg's area scaler is no exact
      // area average (its colour-bar edges land a column apart from one): the 12-megapixel photo
      // at 80 x 60 measures 23.6 dB against it, and is checked against the exact average below.
      const bool gif = files_[n].substr(files_[n].size() - 4) == ".gif";
      const bool bigSmall = files_[n].find("big.jpg") != std::string::npos && w < 100;
      EXPECT_GE(testsupport::Psnr(ours.data(), ref.data(), ref.size()), gif ? 22.0 : bigSmall ? 23.0 : 25.0);
      if (bigSmall) {
        // Against the exact area average of ffmpeg's full-size decode it is the same picture.
        const std::string raw = dir_ + "/big.bgr24";
        ASSERT_EQ(testsupport::Run("ffmpeg -loglevel error -y -i '" + files_[n] +
                                   "' -f rawvideo -pix_fmt bgr24 '" + raw + "'"), 0);
        const Bytes exact = AreaAverage(testsupport::ReadFile(raw), l.fullW, l.fullH, rw, rh);
        EXPECT_GE(testsupport::Psnr(ours.data(), exact.data(), exact.size()), 35.0);
      }
    }
    EXPECT_EQ(first[int(files_.size() - 1)].state, "failed");

    // Again: every picture above 307200 pixels from its ".tn" file, the same picture.
    auto second = RunTool(root_, Args("--size " + size), out2);
    for (size_t n = 0; n + 1 < files_.size(); ++n) {
      SCOPED_TRACE(files_[n]);
      const Line& a = first[int(n)];
      const Line& b = second[int(n)];
      // A cache under 100 x 100 is a small one: it keeps pictures above 76800 pixels.
      const bool large = int64_t(a.fullW) * a.fullH > (w < 100 && h < 100 ? 76800 : 307200);
      if (large && a.origin != "embedded") {
        EXPECT_EQ(b.origin, "disk");
      } else if (a.origin != "embedded") {
        EXPECT_EQ(b.origin, "decoded");
      }
      int w1, h1, w2, h2;
      const Bytes p1 = PpmPixels(out1 + "/" + std::to_string(n) + ".ppm", &w1, &h1);
      const Bytes p2 = PpmPixels(out2 + "/" + std::to_string(n) + ".ppm", &w2, &h2);
      ASSERT_EQ(p1.size(), p2.size());
      EXPECT_GE(testsupport::Psnr(p1.data(), p2.data(), p1.size()), 35.0);
    }
  }
  // Every ".tn" body, given back its start marker, is a JPEG of the thumbnail's size, and its
  // trailer holds the file's stamp and full size.
  const std::string tn = root_ + "/Pics/cache0/1568011760/photo.jpg.tn";
  Bytes body = testsupport::ReadFile(tn);
  ASSERT_GT(body.size(), 16u);
  uint32_t trailer[4];
  std::memcpy(trailer, body.data() + body.size() - 16, sizeof trailer);
  struct stat st {};
  ASSERT_EQ(stat(files_[0].c_str(), &st), 0);
  EXPECT_EQ(trailer[0], uint32_t(st.st_mtime));
  EXPECT_EQ(trailer[1], 1600u);
  EXPECT_EQ(trailer[2], 1200u);
  body.insert(body.begin(), {0xFF, 0xD8});
  body.resize(body.size() - 16);
  testsupport::WriteFile(dir_ + "/tn.jpg", body);
  std::string probed;
  testsupport::Run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + dir_ + "/tn.jpg'",
                   &probed);
  EXPECT_EQ(probed, "mjpeg,160,120\n");

  // A touched picture is decoded again and its ".tn" rewritten with the new stamp.
  struct utimbuf times = {1500000000, 1500000000};
  ASSERT_EQ(utime(files_[0].c_str(), &times), 0);
  auto third = RunTool(root_, Args("--size 160x120"), dir_ + "/out3");
  EXPECT_EQ(third[0].origin, "decoded");
  body = testsupport::ReadFile(tn);
  ASSERT_GT(body.size(), 16u);
  std::memcpy(trailer, body.data() + body.size() - 16, 4);
  EXPECT_EQ(trailer[0], 1500000000u);
}

}  // namespace
}  // namespace imaging
