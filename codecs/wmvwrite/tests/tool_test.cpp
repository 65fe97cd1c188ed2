// The wmvwrite command: what it refuses (exit 2, a message, no output file) and what a
// successful run leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/testsupport/testsupport.h"

namespace {

const std::string kTool = CLIPSMITH_BINARY_DIR "/bin/wmvwrite";

TEST(WmvwriteTool, RefusesBadInputWithoutWritingAnything) {
  const std::string dir = testsupport::FixtureDir("wmvwrite_tool");
  const std::string yuv = dir + "/in.yuv";
  ASSERT_TRUE(testsupport::WriteFile(yuv, std::vector<uint8_t>(48 * 32 * 3 / 2 * 2, 100)));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/short.yuv", std::vector<uint8_t>(100, 1)));
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"-s 48x32 missing.yuv", "cannot read"},
      {"-s 48x32 short.yuv", "no whole picture"},
      {"-s 48x32 -n 3 in.yuv", "fewer than 3"},
      {"-s 0x32 in.yuv", "1 to 4096"},
      {"-s 4097x32 in.yuv", "1 to 4096"},
      {"-s 48x32 -q 32 in.yuv", "PQINDEX"},
      {"-s 48x32 -q 0 in.yuv", "PQINDEX"},
      {"-s 48x32 --profile simple --loopfilter in.yuv", "Simple profile"},
      {"-s 48x32 --profile simple --dquant 1 in.yuv", "Simple profile"},
      {"-s 48x32 --profile simple --fastuvmc 0 in.yuv", "Simple profile"},
      {"-s 48x32 --profile simple --rangered in.yuv", "Simple profile"},
  };
  for (const Case& c : cases) {
    const std::string out = dir + "/out.rcv";
    std::remove(out.c_str());
    std::string said;
    const int status =
        testsupport::Run("cd '" + dir + "' && " + kTool + " " + c.args + " out.rcv 2>&1", &said);
    EXPECT_EQ(status, 2) << c.args;
    EXPECT_NE(said.find(c.message), std::string::npos) << c.args << ": " << said;
    EXPECT_TRUE(testsupport::ReadFile(out).empty()) << c.args;
  }
}

TEST(WmvwriteTool, WritesTheStreamReconstructionAndLogs) {
  const std::string dir = testsupport::FixtureDir("wmvwrite_tool");
  std::vector<uint8_t> pictures;
  for (int n = 0; n < 3; ++n)
    for (int i = 0; i < 33 * 17 + 2 * 17 * 9; ++i) pictures.push_back(uint8_t(i * 7 + n * 3));
  ASSERT_TRUE(testsupport::WriteFile(dir + "/odd.yuv", pictures));
  std::string said;
  ASSERT_EQ(testsupport::Run("cd '" + dir + "' && " + kTool +
                                 " -s 33x17 -q 5 --gop 3 --recon r.yuv --stats s.txt "
                                 "--trace t.txt odd.yuv odd.rcv",
                             &said),
            0);
  EXPECT_NE(said.find("3 pictures, PSNR"), std::string::npos) << said;
  EXPECT_EQ(testsupport::ReadFile(dir + "/r.yuv").size(), pictures.size());
  const std::vector<uint8_t> trace = testsupport::ReadFile(dir + "/t.txt");
  const std::string text(trace.begin(), trace.end());
  EXPECT_EQ(text.find("PTYPE=I"), text.rfind("PTYPE=I")) << text;  // one I picture of three
  EXPECT_NE(text.find("PTYPE=P"), std::string::npos) << text;
  std::string probe;
  ASSERT_EQ(testsupport::Run("ffprobe -v error -count_frames -show_entries "
                             "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                 dir + "/odd.rcv'",
                             &probe),
            0);
  EXPECT_EQ(probe, "wmv3,33,17,3\n");
}

}  // namespace
