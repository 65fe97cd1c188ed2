// The desktop presenter under a virtual X server, checked with tools no one here wrote:
// ffmpeg captures the window, xdotool clicks it (see presenter_check.sh).
#include <gtest/gtest.h>

#include <string>

#include "tools/testsupport/testsupport.h"

TEST(PresenterTest, TheWindowShowsTheSnapshotAt2xAndAClickIsATap) {
  const std::string script =
      std::string(CLIPSMITH_SOURCE_DIR) + "/winapi/device/tests/presenter_check.sh";
  const std::string demo = std::string(CLIPSMITH_BINARY_DIR) + "/bin/standin-demo";
  const std::string work = testsupport::FixtureDir("presenter") + "/work";
  std::string output;
  // -noreset: by default the server resets whenever its last client leaves, and the check's
  // window searches come and go while a slow-starting demo connects; a connection caught in
  // a reset is dropped, and the demo then runs without a window.
  const int status = testsupport::Run("xvfb-run -a -s '-noreset -screen 0 800x800x24' " + script +
                                          " " + demo + " " + work + " 2>&1",
                                      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("presenter check: passed"), std::string::npos) << output;
}
