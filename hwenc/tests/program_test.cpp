// The encoder test program: its test run on device paths against references of each kind, and
// the program itself started as the phone starts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hwenc/p310vagw/p310vagw.h"
#include "hwenc/program/testrun.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr size_t kFrameBytes = 320 * 240 * 3 / 2;

// md5 of a trusted run's stream for the standard input (testsrc2, 320x240, 10 frames). When the
// model changes on purpose, regenerate it with:
//   CLIPSMITHD_PRINT_MD5=1 build/bin/hwenc_tests --gtest_filter=ClipsmithdRun.TrustedStream
// (prints the stream's md5 in place of checking it).
constexpr const char* kTrustedMd5 = "c8869699b0081c425d9a26abfd63cfaf";

class ClipsmithdRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::FixtureDir("hwenc_program");
    winapi::test::SetDeviceRoot(root_);
    input_ = winapi::test::HostPath(u"\\Windows\\foreman_320x240p_10f.yuv");
    output_ = winapi::test::HostPath(u"\\Windows\\foreman_320x240p_10f.m4v");
    reference_ = winapi::test::HostPath(u"\\Windows\\foreman_320x240p_10f_ref.m4v");
    const std::string cache = testsupport::CacheDir("hwenc_fixtures") + "/testsrc2_320x240_10.yuv";
    std::vector<uint8_t> src = ReadFile(cache);
    if (src.size() != 10 * kFrameBytes) {
      ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 "
                                 "-frames:v 10 -pix_fmt yuv420p -f rawvideo '" + cache + ".part" +
                                 std::to_string(::getpid()) + "' && mv -f '" + cache + ".part" +
                                 std::to_string(::getpid()) + "' '" + cache + "'"),
                0);
      src = ReadFile(cache);
    }
    ASSERT_EQ(src.size(), 10 * kFrameBytes);
    ASSERT_TRUE(WriteFile(input_, src));
    p310vagw::ResetControls();
  }
  void TearDown() override { p310vagw::ResetControls(); }

  std::string Run(int* result) {
    testing::internal::CaptureStdout();
    *result = clipsmithd::RunEncoderTest();
    return testing::internal::GetCapturedStdout();
  }
  // A first run's output as the reference.
  std::vector<uint8_t> MakeReference() {
    int r = 0;
    Run(&r);
    std::vector<uint8_t> stream = ReadFile(output_);
    EXPECT_GT(stream.size(), 1000u);
    return stream;
  }

  std::string root_, input_, output_, reference_;
};

TEST_F(ClipsmithdRun, VerdictsAgainstReferences) {
  const std::vector<uint8_t> stream = MakeReference();
  ASSERT_FALSE(stream.empty());
  std::vector<uint8_t> longer = stream, changed = stream;
  longer.push_back(0);
  changed[stream.size() / 2] ^= 0x10;
  const struct {
    const char* name;
    const std::vector<uint8_t>* reference;
    int result;
    const char* message;
  } cases[] = {
      {"same", &stream, 0, "\n\nThis bitstream is OK !!!\n\n"},
      {"one byte longer", &longer, -1, "\n\nThe size of bitstream is different !!!\n\n"},
      {"changed byte", &changed, -1, "\n\nThis bitstream has ERROR !!!\n\n"},
      {"missing", nullptr, -1, "\n\ncannot create a reference bitstream file\n"},
  };
  for (const auto& c : cases) {
    std::remove(reference_.c_str());
    if (c.reference) {
      ASSERT_TRUE(WriteFile(reference_, *c.reference));
    }
    int result = 1;
    EXPECT_EQ(Run(&result), c.message) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(ReadFile(output_), stream) << c.name;  // every run writes the same stream
  }
}

TEST_F(ClipsmithdRun, FailuresBeforeTheComparison) {
  const std::vector<uint8_t> stream = MakeReference();
  ASSERT_TRUE(WriteFile(reference_, stream));
  int result = 0;
  p310vagw::Controls fail;
  fail.initFails = true;
  p310vagw::SetControls(fail);
  winapi::test::ClearCallLog("device");
  EXPECT_EQ(Run(&result), "cannot initialize smp4v\n");
  EXPECT_EQ(result, -1);
  // The driver is activated before the library opens, and its answer is not looked at.
  EXPECT_EQ(winapi::test::CallLog("device"),
            std::vector<std::string>{"ActivateDeviceEx Drivers\\BuiltIn\\p310vadd"});
  p310vagw::ResetControls();

  // A short input ends the frame loop early; the comparison then finds a shorter stream.
  std::vector<uint8_t> input = ReadFile(input_);
  input.resize(5 * kFrameBytes + 100);
  ASSERT_TRUE(WriteFile(input_, input));
  EXPECT_EQ(Run(&result),
            "reached end of original file or reading error\n\n\nThe size of bitstream is different !!!\n\n");
  EXPECT_EQ(result, -1);

  std::remove(input_.c_str());
  EXPECT_EQ(Run(&result), "cannot open an original sequence file\n");
  EXPECT_EQ(result, -1);
}

TEST_F(ClipsmithdRun, TrustedStream) {
  const std::vector<uint8_t> stream = MakeReference();
  std::string md5;
  ASSERT_EQ(testsupport::Run("md5sum '" + output_ + "' | cut -c1-32", &md5), 0);
  md5.resize(32);
  if (std::getenv("CLIPSMITHD_PRINT_MD5")) {
    std::printf("md5 %s\n", md5.c_str());
    return;
  }
  EXPECT_EQ(md5, kTrustedMd5);
}

// No input on the device: the run fails at once, the window opens under its soft key "OK",
// and a key, the soft key or Ctrl+Q closes it with 0. The long wait after the step holds the session
// open, so only the program's own close ends the run before the timeout.
TEST(Clipsmithd, ProgramRunsTheTestAndClosesOnAKeyOrTheSoftKey) {
  const std::string dir = testsupport::FixtureDir("hwenc_program_exe");
  const std::string root = dir + "/root", session = dir + "/session.txt";
  ASSERT_EQ(testsupport::Run("mkdir -p '" + root + "/Windows'"), 0);
  for (const char* step : {"key RETURN", "softkey left", "key CTRL+Q"}) {
    const std::string script = std::string("wait idle\n") + step + "\nwait 60s\n";
    ASSERT_TRUE(WriteFile(session, std::vector<uint8_t>(script.begin(), script.end())));
    const std::string exe = std::string(CLIPSMITH_BINARY_DIR) + "/bin/clipsmithd --headless --root '" +
                            root + "' --session '" + session + "'";
    std::string out;
    EXPECT_EQ(testsupport::Run("timeout 20 " + exe, &out), 0) << step;
    EXPECT_EQ(out, "cannot open an original sequence file\n") << step;
  }
}

}  // namespace

namespace {

TEST_F(ClipsmithdRun, ToolWithTheProgramsConfigurationGivesTheSameBytes) {
  const std::vector<uint8_t> stream = MakeReference();
  const std::string out = root_ + "/tool.m4v";
  ASSERT_EQ(testsupport::Run(std::string(CLIPSMITH_BINARY_DIR) + "/bin/hwenc -s 320x240 --frames 10 '" + input_ +
                             "' '" + out + "' >/dev/null"),
            0);
  EXPECT_EQ(ReadFile(out), stream);
}

TEST(HwencTool, RefusesWhatTheInstanceDoesNotCheck) {
  const std::string hwenc = std::string(CLIPSMITH_BINARY_DIR) + "/bin/hwenc";
  for (const char* args : {"-s 100x96 in.yuv out.m4v", "-s 320x240 --intra-period 0 in.yuv out.m4v"})
    EXPECT_EQ(testsupport::Run(hwenc + " " + args + " 2>/dev/null"), 1) << args;
}

}  // namespace
