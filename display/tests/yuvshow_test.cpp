// yuvshow against ffmpeg: frames from its sources shown at 1:1 on a 16-bit screen are compared
// with ffmpeg's own conversion to RGB565, and at 24 bits the picture at 90 degrees with the 1:1
// picture turned by ffmpeg (no error diffusion at 24 bits, so byte for byte).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tools/testsupport/ffmpeg_jobs.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/gdi/testing.h"

namespace {

using winapi::test::Image;

std::string Bin() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/yuvshow"; }

std::string Dir() {
  static const std::string dir = testsupport::FixtureDir("yuvshow_test");
  return dir;
}

bool HaveFfmpeg() {
  static const bool have = testsupport::Run("ffmpeg -version > /dev/null 2>&1") == 0;
  return have;
}

// A file ffmpeg writes from one input: made once per process (the cases share frames and
// references), and several in one ffmpeg run where a case table knows them beforehand, as an
// ffmpeg start costs more than the conversions.
struct Job {
  std::string input;   // ffmpeg's options for the input, up to and with -i
  std::string output;  // for the output, before its name
  std::string out;
  std::string lavfi;   // the generated source the input is, if it is one
};

std::set<std::string>& Made() {
  static std::set<std::string> made;
  return made;
}

bool MadeOnce(const Job& job) {
  if (Made().count(job.out)) return true;
  const std::string cmd = "ffmpeg -loglevel error -y " + job.input + " " + job.output + " " + job.out;
  if (testsupport::Run(cmd) != 0) return false;
  Made().insert(job.out);
  return true;
}

// The jobs not made yet in one run; each is made again on its own by MadeOnce when the run
// fails, so that the failure names it. Generated sources go through the shared maker, which
// knows how to run several of them at once without hanging ffmpeg.
void MakeAll(const std::vector<Job>& jobs) {
  std::string inputs, outputs;
  std::set<std::string> outs;
  std::vector<testsupport::LavfiFile> generated;
  for (const Job& job : jobs) {
    if (Made().count(job.out)) continue;
    if (!job.lavfi.empty()) {
      generated.push_back({job.out, job.lavfi, "", job.output});
      continue;
    }
    if (!outs.insert(job.out).second) continue;
    outputs += " -map " + std::to_string(outs.size() - 1) + ":v " + job.output + " " + job.out;
    inputs += " " + job.input;
  }
  if (!outs.empty() && testsupport::Run("ffmpeg -loglevel error -y" + inputs + outputs) == 0)
    Made().insert(outs.begin(), outs.end());
  const std::vector<bool> made = testsupport::MakeLavfiFiles(generated);
  for (size_t i = 0; i < generated.size(); ++i)
    if (made[i]) Made().insert(generated[i].path);
}

// Two frames of an ffmpeg source as raw I420.
Job FramesJob(const std::string& source, int w, int h) {
  const std::string graph = source + "=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=5";
  return {"-f lavfi -i " + graph, "-frames:v 2 -pix_fmt yuv420p -f rawvideo",
          Dir() + "/" + source + "_" + std::to_string(w) + ".yuv", graph};
}

std::string Frames(const std::string& source, int w, int h) {
  const Job job = FramesJob(source, w, h);
  EXPECT_TRUE(MadeOnce(job)) << job.input;
  return job.out;
}

// ffmpeg's filter of the second of those frames, in a pixel format.
Job FilterJob(const std::string& source, int w, int h, const std::string& filter, const std::string& format,
              const std::string& out) {
  return {"-f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " +
              FramesJob(source, w, h).out,
          "-vf 'select=eq(n\\,1)" + (filter.empty() ? "" : "," + filter) + "' -pix_fmt " + format + " -f rawvideo", out, ""};
}

// The conversion to rgb565 with ffmpeg's default (ordered) dither.
Job Rgb565Job(const std::string& source, int w, int h) {
  return FilterJob(source, w, h, "", "rgb565le", FramesJob(source, w, h).out + ".565");
}

// The filter of the testsrc2 frame of w x h that a scaled case of `name` compares with.
Job ScaledJob(int w, int h, const std::string& filter, int rw, int rh, const std::string& name) {
  const std::string tag =
      name + "_" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(rw) + "x" + std::to_string(rh);
  return FilterJob("testsrc2", w, h, filter, "rgb24", FramesJob("testsrc2", w, h).out + "." + tag + ".rgb");
}

Image Shown(const std::string& args, const std::string& input, const std::string& name) {
  const std::string png = Dir() + "/" + name + ".png";
  const std::string cmd = Bin() + " --headless " + args + " --snapshot " + png + " " + input + " 2>&1";
  std::string output;
  EXPECT_EQ(testsupport::Run(cmd, &output), 0) << cmd << "\n" << output;
  Image image;
  EXPECT_TRUE(winapi::test::LoadPng(png, &image)) << png;
  return image;
}

// The last frame of two from an ffmpeg source shown 1:1 on a 16-bit screen (yuvshow's extra
// arguments pick the back end), against ffmpeg's conversion of the same frame to rgb565 with its
// default (ordered) dither: PSNR over the frame's rectangle.
double PsnrAgainstFfmpeg565(const char* source, int w, int h, const char* screen, const std::string& extra) {
  const std::string yuv = Frames(source, w, h);
  const Job job = Rgb565Job(source, w, h);
  const std::string& rgb = job.out;
  EXPECT_TRUE(MadeOnce(job));
  const std::vector<uint8_t> ref = testsupport::ReadFile(rgb);
  if (ref.size() != size_t(w) * h * 2) {
    ADD_FAILURE() << "ffmpeg wrote " << ref.size() << " bytes";
    return 0;
  }
  const Image shot = Shown("-s " + std::to_string(w) + "x" + std::to_string(h) + " --screen " + screen +
                               " --depth 16 " + extra,
                           yuv, std::string(source) + std::to_string(w));
  if (shot.width < w || shot.height < h) {
    ADD_FAILURE() << "snapshot of " << shot.width << "x" << shot.height;
    return 0;
  }
  std::vector<uint8_t> ours, theirs;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = ref[(size_t(y) * w + x) * 2] | ref[(size_t(y) * w + x) * 2 + 1] << 8;
      const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
      theirs.insert(theirs.end(), {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)),
                                   uint8_t((b << 3) | (b >> 2))});
      const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
      ours.insert(ours.end(), p, p + 3);
    }
  const double psnr = testsupport::Psnr(ours.data(), theirs.data(), ours.size());
  std::printf("%s %dx%d %s: %.2f dB against ffmpeg's rgb565\n", source, w, h, extra.c_str(), psnr);
  return psnr;
}

// The last of two testsrc2 frames shown by yuvshow (its extra arguments) into a rectangle of
// rw x rh at the window's corner, against ffmpeg's filter of the same frame: PSNR over the
// rectangle.
double ScaledPsnrAgainstFfmpeg(int w, int h, const std::string& filter, const std::string& args, int rw, int rh,
                               const std::string& name) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string yuv = Frames("testsrc2", w, h);
  const std::string tag = name + "_" + size + "_" + std::to_string(rw) + "x" + std::to_string(rh);
  const Job job = ScaledJob(w, h, filter, rw, rh, name);
  const std::string& rgb = job.out;
  EXPECT_TRUE(MadeOnce(job));
  const std::vector<uint8_t> ref = testsupport::ReadFile(rgb);
  if (ref.size() != size_t(rw) * rh * 3) {
    ADD_FAILURE() << "ffmpeg wrote " << ref.size() << " bytes";
    return 0;
  }
  const Image shot = Shown("-s " + size + " " + args + " --rect 0,0," + std::to_string(rw) + "," + std::to_string(rh),
                           yuv, tag);
  if (shot.width < rw || shot.height < rh) {
    ADD_FAILURE() << "snapshot of " << shot.width << "x" << shot.height;
    return 0;
  }
  std::vector<uint8_t> ours;
  for (int y = 0; y < rh; ++y)
    ours.insert(ours.end(), shot.rgb.begin() + (size_t(y) * shot.width) * 3,
                shot.rgb.begin() + (size_t(y) * shot.width + rw) * 3);
  const double psnr = testsupport::Psnr(ours.data(), ref.data(), ours.size());
  std::printf("%s %s into %dx%d: %.2f dB against ffmpeg\n", name.c_str(), size.c_str(), rw, rh, psnr);
  return psnr;
}

TEST(YuvShow, OneToOneOnA16BitScreenMatchesFfmpegsRgb565) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* source;
    int w, h;
    const char* screen;
  } cases[] = {{"testsrc2", 176, 144, "240x320"}, {"mandelbrot", 176, 144, "240x320"},
               {"testsrc2", 320, 240, "480x640"}, {"mandelbrot", 320, 240, "480x640"}};
  std::vector<Job> frames, refs;
  for (const auto& c : cases) {
    frames.push_back(FramesJob(c.source, c.w, c.h));
    refs.push_back(Rgb565Job(c.source, c.w, c.h));
  }
  MakeAll(frames);
  MakeAll(refs);
  for (const auto& c : cases) {
    // Both pictures spread the 5- and 6-bit steps, ours by error diffusion, so they agree
    // better than either does with a plain truncation.
    EXPECT_GT(PsnrAgainstFfmpeg565(c.source, c.w, c.h, c.screen, ""), 34.0)  // 35.9 to 45 dB measured
        << c.source << " " << c.w;
  }
}

TEST(YuvShow, DirectDrawModesMatchFfmpegsRgb565) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    int w, h;
    const char* screen;
    const char* args;
    double least;
  } cases[] = {
      // 42 to 47 dB measured; the overlay is converted by the compositor (no dither).
      {176, 144, "240x320", "--backend ddraw --ddraw overlay --ddraw-pitch 192", 35.0},
      {320, 240, "480x640", "--backend ddraw --ddraw overlay", 35.0},
      {176, 144, "240x320", "--backend ddraw --ddraw offscreen", 35.0},
      {320, 240, "480x640", "--backend ddraw --ddraw offscreen", 35.0},
      {176, 144, "240x320", "--backend ddraw --ddraw primary", 35.0},
      {320, 240, "480x640", "--backend ddraw --ddraw primary", 35.0},
  };
  MakeAll({FramesJob("testsrc2", 176, 144), FramesJob("testsrc2", 320, 240)});
  MakeAll({Rgb565Job("testsrc2", 176, 144), Rgb565Job("testsrc2", 320, 240)});
  for (const auto& c : cases)
    EXPECT_GT(PsnrAgainstFfmpeg565("testsrc2", c.w, c.h, c.screen, c.args), c.least) << c.args << " " << c.w;
}

TEST(YuvShow, NinetyDegreesIsTheOneToOnePictureTurnedAt24Bits) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string yuv = Frames("testsrc2", 176, 144);
  const Image upright = Shown("-s 176x144 --depth 24 --frames 1", yuv, "upright");
  const Image turned = Shown("-s 176x144 --depth 24 --frames 1 --angle 90", yuv, "turned");
  // At 90 degrees the converter's orientation 3 puts source (x, y) at (y, W-1-x): the 1:1
  // picture as ffmpeg turns it counter-clockwise.
  const std::string turnedRef = Dir() + "/upright_cclock.rgb";
  ASSERT_EQ(testsupport::Run("ffmpeg -loglevel error -y -i " + Dir() + "/upright.png -vf crop=176:144:0:0,transpose=cclock -pix_fmt rgb24 -f rawvideo " + turnedRef), 0);
  const std::vector<uint8_t> ref = testsupport::ReadFile(turnedRef);
  ASSERT_EQ(ref.size(), size_t(144) * 176 * 3);
  for (int y = 0; y < 176; ++y)
    for (int x = 0; x < 144; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(turned.rgb[(size_t(y) * turned.width + x) * 3 + k], ref[(size_t(y) * 144 + x) * 3 + k])
            << x << "," << y;
  EXPECT_EQ(upright.rgb.size(), turned.rgb.size());
}

// GoForce scales in its blitter: the last of two testsrc2 frames shown into a rectangle on a
// 24-bit screen against ffmpeg's scaling of the same frame (halved first above 352x288, as the
// back end takes such frames; 640x480 at the size it is taken, as no panel is 640 wide); the
// rest of the window keeps the colour key it was painted with.
TEST(YuvShow, GoForceScalesLikeFfmpegAndLeavesTheRestUntouched) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    int w, h, rw, rh;
  } cases[] = {{176, 144, 176, 144}, {176, 144, 240, 180}, {320, 240, 320, 240}, {320, 240, 240, 180},
               {352, 288, 352, 288}, {352, 288, 240, 180}, {640, 480, 320, 240}, {640, 480, 240, 180}};
  auto scaled = [](const auto& c) {
    const std::string halve =
        c.w * c.h > 352 * 288 ? "scale=" + std::to_string(c.w / 2) + ":" + std::to_string(c.h / 2) + "," : "";
    return FilterJob("testsrc2", c.w, c.h, halve + "scale=" + std::to_string(c.rw) + ":" + std::to_string(c.rh),
                     "rgb24", FramesJob("testsrc2", c.w, c.h).out + "." + std::to_string(c.rw) + ".rgb");
  };
  std::vector<Job> frames, refs;
  for (const auto& c : cases) {
    frames.push_back(FramesJob("testsrc2", c.w, c.h));
    refs.push_back(scaled(c));
  }
  MakeAll(frames);
  MakeAll(refs);
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string target = std::to_string(c.rw) + ":" + std::to_string(c.rh);
    const std::string yuv = Frames("testsrc2", c.w, c.h);
    const Job job = scaled(c);
    const std::string& rgb = job.out;
    ASSERT_TRUE(MadeOnce(job)) << job.output;
    const std::vector<uint8_t> ref = testsupport::ReadFile(rgb);
    ASSERT_EQ(ref.size(), size_t(c.rw) * c.rh * 3);
    const Image shot = Shown("-s " + size + " --screen 480x640 --depth 24 --backend goforce --colorkey 0x00FF00 --rect 8,4," +
                                 std::to_string(c.rw) + "," + std::to_string(c.rh),
                             yuv, "goforce" + size + "_" + std::to_string(c.rw));
    ASSERT_GE(shot.width, c.rw + 8);
    ASSERT_GE(shot.height, c.rh + 4);
    std::vector<uint8_t> ours;
    int untouched = 0, outside = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
        if (x >= 8 && x < 8 + c.rw && y >= 4 && y < 4 + c.rh) {
          ours.insert(ours.end(), p, p + 3);
        } else {
          ++outside;
          untouched += p[0] == 0 && p[1] == 255 && p[2] == 0;
        }
      }
    EXPECT_EQ(untouched, outside) << size << " into " << target;
    const double psnr = testsupport::Psnr(ours.data(), ref.data(), ours.size());
    std::printf("goforce %s into %s: %.2f dB against ffmpeg\n", size.c_str(), target.c_str(), psnr);
    // Against ffmpeg -f rawvideo -pix_fmt yuv420p -s WxH -i IN.yuv -vf 'select=eq(n\,1),
    // [scale=W/2:H/2,]scale=RW:RH' -pix_fmt rgb24 -f rawvideo OUT.rgb (bicubic): 640x480 halved
    // by two-by-two averages 36.1 dB at 320x240 and 30.8 dB into 240x180 (26.1 and 27.2 when
    // one sample of each block was kept); 30.5 to 48.3 dB at the other sizes.
    EXPECT_GT(psnr, 30.0) << size << " into " << target;
  }
}

// PowerVR turns and scales in its overlay: the last of two testsrc2 frames at 90 and 270
// degrees against ffmpeg's transpose (90 turns the picture counter-clockwise, as the pixel
// converter's orientation codes do), upright into a larger rectangle against ffmpeg's scaling.
TEST(YuvShow, PowerVrTurnsAndScalesLikeFfmpeg) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    int w, h, angle, rw, rh;
    const char* filter;
    double least;
  } cases[] = {{176, 144, 90, 144, 176, "transpose=cclock", 30.0},
               {176, 144, 270, 144, 176, "transpose=clock", 30.0},
               {320, 240, 90, 240, 320, "transpose=cclock", 30.0},
               {176, 144, 0, 176, 144, "null", 30.0},
               {176, 144, 0, 240, 180, "scale=240:180", 30.0}};
  std::vector<Job> frames, refs;
  for (const auto& c : cases) {
    frames.push_back(FramesJob("testsrc2", c.w, c.h));
    refs.push_back(ScaledJob(c.w, c.h, c.filter, c.rw, c.rh, "powervr" + std::to_string(c.angle)));
  }
  MakeAll(frames);
  MakeAll(refs);
  for (const auto& c : cases) {
    const double psnr = ScaledPsnrAgainstFfmpeg(
        c.w, c.h, c.filter,
        "--screen 480x640 --depth 24 --backend powervr --colorkey 0x00FF00 --angle " + std::to_string(c.angle), c.rw,
        c.rh, "powervr" + std::to_string(c.angle));
    EXPECT_GT(psnr, c.least) << c.w << "x" << c.h << " at " << c.angle;
  }
}

// The register-level back ends: the frame controller's memory is the screen (drawn with the
// GDI back end's dither), the LCD overlay is converted by the compositor; a 180-pixel-wide
// overlay is refused with its code.
TEST(YuvShow, RegisterLevelBackEndsMatchFfmpegsRgb565) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    int w, h;
    const char* screen;
    const char* args;
    double least;
  } cases[] = {
      {176, 144, "240x320", "--backend dcfb", 35.0},
      {320, 240, "480x640", "--backend dcfb", 35.0},
      {176, 144, "240x320", "--backend lcd", 30.0},
      {320, 240, "480x640", "--backend lcd", 30.0},
  };
  MakeAll({FramesJob("testsrc2", 176, 144), FramesJob("testsrc2", 320, 240), FramesJob("testsrc2", 352, 288),
           FramesJob("testsrc2", 180, 144)});
  MakeAll({Rgb565Job("testsrc2", 176, 144), Rgb565Job("testsrc2", 320, 240),
           ScaledJob(352, 288, "scale=176:144", 176, 144, "dcwin"), ScaledJob(176, 144, "scale=240:196", 240, 196, "dcwin")});
  for (const auto& c : cases)
    EXPECT_GT(PsnrAgainstFfmpeg565("testsrc2", c.w, c.h, c.screen, c.args), c.least) << c.args << " " << c.w;
  // The video window's scaler: halved with a pre-ratio of 2, and enlarged.
  EXPECT_GT(ScaledPsnrAgainstFfmpeg(352, 288, "scale=176:144", "--depth 24 --backend dcwin", 176, 144, "dcwin"), 28.0);
  EXPECT_GT(ScaledPsnrAgainstFfmpeg(176, 144, "scale=240:196", "--depth 24 --backend dcwin", 240, 196, "dcwin"), 28.0);
  const std::string yuv = Frames("testsrc2", 180, 144);
  std::string output;
  EXPECT_NE(testsupport::Run(Bin() + " --headless -s 180x144 --backend lcd " + yuv + " 2>&1", &output), 0);
  EXPECT_NE(output.find("cannot open (0x2)"), std::string::npos) << output;
}

TEST(YuvShow, GoForceKeepsItsObjectAndVendorBackEndsNameTheCodeWhenRefused) {
  const std::string yuv = Dir() + "/grey.yuv";
  ASSERT_TRUE(testsupport::WriteFile(yuv, std::vector<uint8_t>(16 * 16 * 3 / 2, 128)));
  std::string output;
  EXPECT_EQ(testsupport::Run(Bin() + " --headless -s 16x16 --backend goforce --keep " + yuv + " 2>&1", &output), 0) << output;
  EXPECT_NE(testsupport::Run(Bin() + " --headless -s 16x16 --backend goforce --oem 'O2 XDA Flame' " + yuv + " 2>&1", &output), 0);
  EXPECT_NE(output.find("cannot start (0x5005)"), std::string::npos) << output;
  // A frame wider than the PowerVR library takes cannot be drawn.
  const std::string wide = Dir() + "/wide.yuv";
  ASSERT_TRUE(testsupport::WriteFile(wide, std::vector<uint8_t>(1040 * 16 * 3 / 2, 128)));
  EXPECT_NE(testsupport::Run(Bin() + " --headless -s 1040x16 --backend powervr " + wide + " 2>&1", &output), 0);
  EXPECT_NE(output.find("drawing failed with 0x5005"), std::string::npos) << output;
}

TEST(YuvShow, BadArgumentsAndShortFilesFailWithAMessage) {
  const std::string yuv = Dir() + "/short.yuv";
  ASSERT_TRUE(testsupport::WriteFile(yuv, std::vector<uint8_t>(1000, 128)));
  for (const std::string& args :
       {std::string(""), "-s 176x144 " + yuv, "-s 0x144 " + yuv, "-s 16x16 --depth 8 " + yuv,
        "-s 16x16 --angle 45 " + yuv, "-s 16x16 --rect 1,2,3 " + yuv, "-s 16x16 --backend dd " + yuv, "-s 16x16 --ddraw flip " + yuv,
        "-s 16x16 --ddraw-pitch 0 " + yuv, "-s 16x16 --colorkey red " + yuv, "-s 16x16 --backend pvr " + yuv, "-s 16x16 --colorkey 0x1000000 " + yuv,
        "-s 16x16 --frames 9 " + yuv, "-s 16x16 " + Dir() + "/missing.yuv", "-s 16x16 --screen 100x100 " + yuv}) {
    std::string output;
    const int rc = testsupport::Run(Bin() + " --headless " + args + " 2>&1", &output);
    EXPECT_NE(rc, 0) << args;
    EXPECT_NE(output.find("yuvshow"), std::string::npos) << args << ": " << output;
  }
}

}  // namespace
