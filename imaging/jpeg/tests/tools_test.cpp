// The command-line tools: their output against the library, and clear failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/jpeg/tests/test_support.h"

using namespace jpegtest;

namespace {

std::string Tool(const char* name) { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/" + name; }

// Runs a command, returning its exit status and what it printed on both streams.
int Capture(const std::string& command, std::string* output) {
  const std::string log = FixtureDir() + "/tool.log";
  int rc = Run(command + " > '" + log + "' 2>&1");
  std::vector<uint8_t> text = ReadFile(log);
  output->assign(text.begin(), text.end());
  return rc;
}

TEST(Tools, EncodeThenDecodeGivesTheLibrarysPlanes) {
  Plane y, cb, cr;
  SyntheticYuv420(35, 21, &y, &cb, &cr);
  std::vector<uint8_t> yuv = y.px;
  yuv.insert(yuv.end(), cb.px.begin(), cb.px.end());
  yuv.insert(yuv.end(), cr.px.begin(), cr.px.end());
  const std::string in = FixtureDir() + "/in.yuv", jpg = FixtureDir() + "/t.jpg", out = FixtureDir() + "/out.yuv";
  WriteFile(in, yuv);
  std::string text;
  ASSERT_EQ(Capture(Tool("jpegenc") + " -s 35x21 -q 80 '" + in + "' '" + jpg + "'", &text), 0) << text;
  std::vector<uint8_t> ours;
  ASSERT_EQ(EncodeOurs420(y, cb, cr, 80, &ours), 0);
  EXPECT_EQ(ReadFile(jpg), ours);

  ASSERT_EQ(Capture(Tool("jpegdec") + " '" + jpg + "' '" + out + "' --scale 2 --crop 16,0,35,21", &text), 0) << text;
  EXPECT_EQ(text, "Y 10x11\nCb 5x6\nCr 5x6\n");
  DecodeOptions o;
  o.scale = 2;
  o.crop = true;
  o.rect[0] = 16;
  o.rect[2] = 35;
  o.rect[3] = 21;
  std::vector<Plane> planes;
  ASSERT_EQ(DecodeOurs(ours, o, &planes), 0);
  std::vector<uint8_t> expected;
  for (const Plane& p : planes) expected.insert(expected.end(), p.px.begin(), p.px.end());
  EXPECT_EQ(ReadFile(out), expected);
}

TEST(Tools, BadInputsFailWithAMessage) {
  const std::string dir = FixtureDir();
  WriteFile(dir + "/junk.jpg", std::vector<uint8_t>(100, 0x42));
  WriteFile(dir + "/short.yuv", std::vector<uint8_t>(10, 0));
  std::vector<uint8_t> good = ReferenceEncode("-sample 2x2", 16, 16, false);
  WriteFile(dir + "/good.jpg", good);
  struct Case {
    std::string command, says;
  } cases[] = {
      {Tool("jpegdec") + " '" + dir + "/missing.jpg' '" + dir + "/o.yuv'", "cannot read"},
      {Tool("jpegdec") + " '" + dir + "/junk.jpg' '" + dir + "/o.yuv'", "not a picture"},
      {Tool("jpegdec") + " '" + dir + "/good.jpg' '" + dir + "/o.yuv' --scale 3", "scale must be"},
      {Tool("jpegdec") + " '" + dir + "/good.jpg' '" + dir + "/o.yuv' --scale 2 --accurate", "scale 1 only"},
      {Tool("jpegdec") + " '" + dir + "/good.jpg'", "usage"},
      {Tool("jpegenc") + " -s 16x16 '" + dir + "/short.yuv' '" + dir + "/o.jpg'", "needs 384"},
      {Tool("jpegenc") + " -s 0x16 '" + dir + "/short.yuv' '" + dir + "/o.jpg'", "size must be"},
      {Tool("jpegenc") + " -s 2x2 -q 101 '" + dir + "/short.yuv' '" + dir + "/o.jpg'", "quality must be"},
      {Tool("jpegenc") + " -s 2x2 '" + dir + "/missing.yuv' '" + dir + "/o.jpg'", "cannot read"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_NE(Capture(c.command, &text), 0) << c.command;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.command << ": " << text;
  }
}

}  // namespace
