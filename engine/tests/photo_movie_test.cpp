// Photo movies through the render tool: photos of every kind with transitions between them,
// checked against ffprobe and against ffmpeg's decode of the photos.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/photo_fixtures.h"
#include "tools/testsupport/testsupport.h"

namespace enginetest {
namespace {

class PhotoMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg() || testsupport::Run("command -v cjpeg >/dev/null")) GTEST_SKIP() << "ffmpeg or cjpeg missing";
    dir_ = testsupport::FixtureDir("photo-movie");
    // The photos every case starts from, made once per build folder.
    const std::string f = "ffmpeg -v error -y -f lavfi -i ";
    const struct {
      const char* name;
      std::string command;
    } photos[] = {
        {"white.png", f + "color=white:size=320x240 -frames:v 1"},
        {"black.gif", f + "color=black:size=200x150 -frames:v 1"},
        {"scene.jpg", f + "testsrc=size=640x480 -frames:v 1 -f image2pipe -c:v ppm - | cjpeg -quality 92 -outfile"},
        {"bars.bmp", f + "smptebars=size=400x300 -frames:v 1 -pix_fmt bgr24"},
    };
    for (const auto& photo : photos)
      ASSERT_TRUE(CopyMadeOnce("photo-movie-photos", photo.name, photo.command, dir_)) << photo.name;
  }

  // Renders the storyboard; the tool's output.
  int Render(const std::string& size, const std::string& storyboard, std::string* out) {
    testsupport::WriteFile(dir_ + "/board.txt", std::vector<uint8_t>(storyboard.begin(), storyboard.end()));
    return testsupport::Run(testsupport::BinDir() + "/render --size " + size + " --fps 15 '" + dir_ + "/board.txt' '" + dir_ +
                                "/movie.mp4' 2>&1",
                            out);
  }
  // ffmpeg's luma of the movie's frames (full range), or of a picture scaled and padded as the
  // engine fits it; empty when ffmpeg says anything.
  std::vector<uint8_t> Luma(const std::string& input, const std::string& filter) {
    const std::string raw = dir_ + "/luma.raw";
    std::string out;
    if (testsupport::Run("ffmpeg -v error -y -i '" + input + "' " + filter +
                             " -pix_fmt gray -f rawvideo '" + raw + "' 2>&1",
                         &out) ||
        !out.empty())
      return {};
    return testsupport::ReadFile(raw);
  }
  std::string dir_;
};

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se ? 10 * std::log10(255.0 * 255.0 * double(n) / se) : 99;
}

double Mean(const uint8_t* a, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += a[i];
  return s / double(n);
}

double ColumnMean(const uint8_t* frame, uint32_t w, uint32_t h, uint32_t x) {
  double s = 0;
  for (uint32_t y = 0; y < h; ++y) s += frame[size_t(y) * w + x];
  return s / h;
}

TEST_F(PhotoMovie, PhotosWithTransitionsMatchTheirPictures) {
  const std::string board =
      "photo white.png duration 2000\ntransition Split 2000\n"
      "photo black.gif duration 2000\ntransition fade 2000\n"
      "photo scene.jpg duration 2000\ntransition 1 2000\n"
      "photo bars.bmp duration 2000 effect 3\n";
  std::string out;
  ASSERT_EQ(Render("320x240", board, &out), 0) << out;
  EXPECT_NE(out.find("clip 0 picture\nclip 1 generated\nclip 2 picture\n"), std::string::npos) << out;
  const auto probe = Probe(dir_ + "/movie.mp4");
  EXPECT_NEAR(std::atof(probe.at("format.duration").c_str()) * 1000, 14000, 67);
  const uint32_t w = 320, h = 240, size = w * h;
  const std::vector<uint8_t> movie = Luma(dir_ + "/movie.mp4", "-vf scale=out_range=full");
  ASSERT_EQ(movie.size() % size, 0u);
  ASSERT_NEAR(double(movie.size() / size), 210, 1);
  auto frameAt = [&](uint32_t ms) { return movie.data() + size_t(ms * 15 / 1000) * size; };

  // Half-way through Split from white to black: dark in the middle, bright at the sides.
  const uint8_t* split = frameAt(3000);
  EXPECT_LT(ColumnMean(split, w, h, 160), 40);
  EXPECT_LT(ColumnMean(split, w, h, 110), 40);
  EXPECT_GT(ColumnMean(split, w, h, 20), 215);
  EXPECT_GT(ColumnMean(split, w, h, 300), 215);
  // The middle of the fade is black.
  EXPECT_LT(Mean(frameAt(7000), size), 20);
  // The middle of a photo is the photo, fitted and centred.
  const auto scene = Luma(dir_ + "/scene.jpg", "-vf scale=320:240:out_range=full");
  ASSERT_EQ(scene.size(), size);
  EXPECT_GE(Psnr(frameAt(9000), scene.data(), size), 28.0);
  // Effect 3 inverts the photo's frames.
  const auto bars = Luma(dir_ + "/bars.bmp", "-vf scale=320:240:out_range=full,negate");
  ASSERT_EQ(bars.size(), size);
  EXPECT_GE(Psnr(frameAt(13000), bars.data(), size), 20.0);

  // A size whose height is no multiple of 16 renders the same storyboard.
  ASSERT_EQ(Render("160x120", board, &out), 0) << out;
  std::string errors;
  EXPECT_EQ(testsupport::Run("ffmpeg -v error -i '" + dir_ + "/movie.mp4' -f null - 2>&1", &errors), 0);
  EXPECT_EQ(errors, "");
}

// An overlay draws its picture; with a colour, the colour through the picture as a mask.
TEST_F(PhotoMovie, OverlaysDrawTheirPictureOrTheirColour) {
  const std::string f = "ffmpeg -v error -y -f lavfi -i ";
  ASSERT_TRUE(CopyMadeOnce("photo-movie-photos", "grey.png", f + "color=0x404040:size=320x240 -frames:v 1", dir_));
  ASSERT_TRUE(CopyMadeOnce("photo-movie-photos", "mark.ppm", f + "color=white:size=64x64 -frames:v 1 -pix_fmt rgb24", dir_));
  std::string out;
  ASSERT_EQ(Render("320x240",
                   "photo grey.png duration 2000\n"
                   "overlay mark.ppm rect 0,0,160,240 from 0 for 1000 colour 0x00FF00\n"
                   "overlay mark.ppm rect 160,0,320,240 from 1000 for 1000\n",
                   &out),
            0)
      << out;
  const uint32_t w = 320, h = 240, size = w * h;
  const std::vector<uint8_t> movie = Luma(dir_ + "/movie.mp4", "-vf scale=out_range=full");
  ASSERT_EQ(movie.size(), size_t(30) * size);
  const uint8_t* masked = movie.data() + size_t(7) * size;  // 467 ms
  const uint8_t* plain = movie.data() + size_t(22) * size;  // 1467 ms
  EXPECT_NEAR(ColumnMean(masked, w, h, 60), 150, 8);  // green, not the white picture
  EXPECT_NEAR(ColumnMean(masked, w, h, 260), 64, 6);
  EXPECT_NEAR(ColumnMean(plain, w, h, 60), 64, 6);
  EXPECT_GT(ColumnMean(plain, w, h, 260), 240);
}

// Captions written as text: drawn in their colour inside their rectangle for their time, and
// legible on ffmpeg's decode of the movie.
TEST_F(PhotoMovie, CaptionsDrawTheirTextInTheirColourAndTime) {
  const std::string f = "ffmpeg -v error -y -f lavfi -i ";
  ASSERT_TRUE(CopyMadeOnce("photo-movie-photos", "grey.png", f + "color=0x404040:size=320x240 -frames:v 1", dir_));
  std::string out;
  ASSERT_EQ(Render("320x240",
                   "photo grey.png duration 1000\n"
                   "caption \"Clip 42\" rect 40,80,280,140 colour 0xFFFF00 bold for 500\n"
                   "caption \"later\" rect 40,160,280,200 from 500\n",
                   &out),
            0)
      << out;
  const uint32_t w = 320, h = 240, size = w * h * 3;
  const std::string raw = dir_ + "/movie.rgb";
  ASSERT_EQ(testsupport::Run("ffmpeg -v error -y -i '" + dir_ + "/movie.mp4' -pix_fmt rgb24 -f rawvideo '" + raw + "'"), 0);
  const std::vector<uint8_t> movie = testsupport::ReadFile(raw);
  ASSERT_EQ(movie.size(), size_t(15) * size);
  // Pixels well above the grey ground, within a rectangle and outside it, and the rectangle as
  // an OCR engine sees it (dark letters on white).
  struct Count {
    uint32_t inside = 0, outside = 0, yellow = 0;
    std::vector<uint8_t> ink;
  };
  auto count = [&](uint32_t frame, const RECT& r) {
    Count c;
    const uint8_t* p = movie.data() + size_t(frame) * size;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* px = p + (size_t(y) * w + x) * 3;
        const uint32_t luma = (77 * px[0] + 150 * px[1] + 29 * px[2]) >> 8;
        const bool in = LONG(x) >= r.left && LONG(x) < r.right && LONG(y) >= r.top && LONG(y) < r.bottom;
        if (in) c.ink.push_back(uint8_t(255 - luma));
        if (luma < 120) continue;
        ++(in ? c.inside : c.outside);
        if (in && luma > 180) c.yellow += px[0] > 200 && px[1] > 200 && px[2] < 100;
      }
    return c;
  };
  const RECT first{40, 80, 280, 140}, second{40, 160, 280, 200};
  const Count early = count(3, first);  // 200 ms
  EXPECT_GT(early.inside, 400u);
  EXPECT_LT(early.outside, 20u);  // coding noise at the letters' edges at most
  EXPECT_GT(early.yellow, early.inside / 2);
  if (HaveOcr()) {
    EXPECT_EQ(ReadLine(dir_, early.ink, 240, 60), "Clip 42");
  }
  const Count late = count(11, second);  // 733 ms: the first caption is gone, the second shows
  EXPECT_GT(late.inside, 150u);
  EXPECT_LT(late.outside, 20u);
  if (HaveOcr()) {
    EXPECT_EQ(ReadLine(dir_, late.ink, 240, 40), "later");
  }
}

TEST_F(PhotoMovie, BadStoryboardLinesAndTransitionsWithoutPlace) {
  std::string out;
  EXPECT_NE(Render("320x240", "transition fade 2000\nphoto white.png\n", &out), 0);
  EXPECT_NE(out.find("cannot read this line"), std::string::npos) << out;
  EXPECT_NE(Render("320x240", "photo white.png\ntransition 13 2000\n", &out), 0);
  EXPECT_NE(Render("320x240", "photo white.png\ntransition fade 500\n", &out), 0);
  EXPECT_NE(Render("320x240", "photo white.png\noverlay black.gif\n", &out), 0);
  EXPECT_NE(out.find("no PPM or 24-bit BMP"), std::string::npos) << out;
  // A transition after the last photo has no place and is dropped.
  ASSERT_EQ(Render("176x144", "photo white.png duration 1000\ntransition box 1000\n", &out), 0) << out;
  EXPECT_NEAR(std::atof(Probe(dir_ + "/movie.mp4").at("format.duration").c_str()) * 1000, 1000, 67);
}

}  // namespace
}  // namespace enginetest
