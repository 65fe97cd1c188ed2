// The m4venc command: a good run, and clear errors with a non-zero exit for bad arguments
// and short input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codecs/mpeg4enc/tests/test_util.h"

namespace m4venc::test {
namespace {

struct Outcome {
  int status;
  std::string message;
};

Outcome RunTool(const std::string& args) {
  const std::string log = BuildPath("tool.log." + std::to_string(std::hash<std::string>{}(args)));
  const int rc = Run(std::string(CLIPSMITH_BINARY_DIR) + "/bin/m4venc " + args + " 2>'" + log + "' >/dev/null");
  const std::vector<uint8_t> text = ReadFile(log);
  return {rc, std::string(text.begin(), text.end())};
}

std::string WritePictures(const std::string& name, size_t bytes) {
  const std::string path = BuildPath(name);
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
  WriteFile(path, data);
  return path;
}

// The tool runs as its own process, so this also checks what only a fresh program shows
// (tables built in time, whatever order the program initialises in).
TEST(Tool, EncodesAStreamFfmpegReads) {
  const std::vector<uint8_t> src = MakeSource("testsrc2", 176, 144, 15, 10);
  ASSERT_FALSE(src.empty());
  const std::string in = BuildPath("tool_in.yuv");
  WriteFile(in, src);
  for (const char* syntax : {"", "--h263"}) {
    const std::string out = BuildPath(std::string("tool_out") + (*syntax ? ".h263" : ".m4v"));
    const Outcome o = RunTool("-s 176x144 -r 15 -b 512000 --intra-period 5 " + std::string(syntax) +
                              " -n 10 '" + in + "' '" + out + "'");
    ASSERT_EQ(o.status, 0) << o.message;
    EXPECT_NE(o.message.find("10 pictures"), std::string::npos) << o.message;
    const Decoded d = DecodeWithFfmpeg(ReadFile(out), *syntax == 0, std::string("tool_check") + syntax);
    EXPECT_EQ(d.messages, "");
    ASSERT_EQ(d.yuv.size(), src.size());
    EXPECT_GT(Psnr(d.yuv.data(), src.data(), src.size()), 30.0) << syntax;
  }
}

TEST(Tool, RefusesBadArgumentsClearly) {
  const std::string in = WritePictures("tool_in3.yuv", 176 * 144 * 3 / 2 * 3);
  const std::string partial = WritePictures("tool_partial.yuv", 176 * 144 * 3 / 2 * 2 + 100);
  const std::string out = BuildPath("tool_bad.m4v");
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {"", "need -s"},
      {"-s 176by144 -r 15 -b 64000 a b", "bad size"},
      {"-s 176x144 -r 0 -b 64000 a b", "frame rate"},
      {"-s 176x144 -r 15 -b 5 a b", "bit rate"},
      {"-s 176x144 -r 15 -b 64000 --fast a b", "unknown option --fast"},
      {"-s 176x144 -r 15 -b 64000 --intra-period 0 a b", "intra period"},
      {"-s 176x144 -r 15 -b 64000 --h263 --packet-size 500 a b", "only in MPEG-4"},
      {"-s 176x144 -r 15 -b", "missing value after -b"},
      {"-s 330x240 -r 15 -b 64000 --h263 '" + in + "' '" + out + "'", "refuses 330x240"},
      {"-s 176x144 -r 15 -b 64000 /nonexistent/in.yuv '" + out + "'", "cannot open"},
      {"-s 176x144 -r 15 -b 64000 -n 5 '" + in + "' '" + out + "'", "3 pictures, 5 announced"},
      {"-s 176x144 -r 15 -b 64000 '" + partial + "' '" + out + "'", "ends inside picture 3"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunTool(c.args);
    EXPECT_NE(o.status, 0) << c.args;
    EXPECT_NE(o.message.find(c.message), std::string::npos) << c.args << "\n" << o.message;
  }
}

}  // namespace
}  // namespace m4venc::test
