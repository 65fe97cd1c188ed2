// The clipsmith program as a user starts it, in its own processes: a session on a prepared
// device root, a root without the program's files, and two programs on one root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/tests/program_files.h"
#include "tools/testsupport/testsupport.h"

namespace {

std::string Program() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/clipsmith"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The main thread's voluntary context switches: each return from a blocking wait is one.
long Switches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

class ClipsmithProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FixtureDir("clipsmith_program");
    std::filesystem::remove_all(dir_ + "/root");
    ASSERT_TRUE(apptest::PlaceProgramFiles(Root()));
  }
  std::string Root() const { return dir_ + "/root"; }
  std::string Script(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  int Run(const std::string& flags, std::string* output) {
    return testsupport::Run(Program() + " --headless --root " + Root() + " " + flags + " 2>&1",
                            output);
  }
  std::string dir_;
};

TEST_F(ClipsmithProgramTest, ASessionRunsTheStartScreenAndBackspaceEnds) {
  const std::string script =
      Script("start.txt", "wait idle\nsnapshot start.png\nkey BACK\n");
  std::string output;
  ASSERT_EQ(Run("--session " + script + " --snapshots " + dir_ + "/shots", &output), 0) << output;
  // The same picture as the in-process run's golden one.
  EXPECT_EQ(ReadFile(dir_ + "/shots/start.png"),
            ReadFile(std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data/start_240x320_0.png"));
  // The first start writes every setting into the program folder, the save folder in the
  // storage notation.
  std::string settings;
  ASSERT_EQ(testsupport::Run("iconv -f UTF-16 -t UTF-8 '" + Root() +
                                 "/Program Files/Clipsmith/clipsmith.ini'",
                             &settings),
            0);
  EXPECT_NE(settings.find("DeviceSavePath1=@\\My Videos\\"), std::string::npos) << settings;
  // The arguments after "--" are the command line.
  const std::string quit = Script("quit.txt", "wait idle\nquit\n");
  EXPECT_EQ(Run("--session " + quit + " -- 1 0", &output), 0) << output;
  EXPECT_EQ(Run("--session " + quit + " -- 0 0", &output), 1) << output;
  EXPECT_NE(output.find("box: Error: Fail to launch Video Editor!"), std::string::npos) << output;
}

TEST_F(ClipsmithProgramTest, StartsAndQuitsCleanlyTwiceOnOneRoot) {
  const std::string script =
      Script("start.txt", "wait idle\nsnapshot start.png\nkey DOWN\nwait idle\nkey BACK\n");
  for (int run = 0; run < 2; ++run) {
    std::string output;
    EXPECT_EQ(Run("--session " + script + " --snapshots " + dir_ + "/shots", &output), 0)
        << run << output;
    EXPECT_EQ(ReadFile(dir_ + "/shots/start.png"),
              ReadFile(std::string(CLIPSMITH_SOURCE_DIR) +
                       "/app/shell/tests/data/start_240x320_0.png"))
        << run;
    EXPECT_NE(ReadFile(Root() + "/registry.txt").find("\"VideoEditWorking\"=dword:00000000"),
              std::string::npos);
  }
}

// The captions read as text: the start screen scaled four times, through an OCR engine.
TEST_F(ClipsmithProgramTest, TheStartScreenReadsAsText) {
  if (testsupport::Run("command -v tesseract >/dev/null") != 0)
    GTEST_SKIP() << "tesseract is not installed (scripts/setup installs it)";
  const std::string shot = std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data/start_240x320_0.png";
  const std::string big = dir_ + "/start_x4.png";
  ASSERT_EQ(testsupport::Run("ffmpeg -loglevel error -y -i '" + shot +
                             "' -vf scale=iw*4:ih*4:flags=neighbor '" + big + "'"),
            0);
  std::string text;
  ASSERT_EQ(testsupport::Run("OMP_THREAD_LIMIT=1 tesseract '" + big + "' stdout 2>/dev/null", &text),
            0);
  for (const char* caption : {"Video Editor", "Edit Video", "Make Photo Movie", "Create Storyboard",
                              "OK", "Menu"})
    EXPECT_NE(text.find(caption), std::string::npos) << caption << " in:\n" << text;
}

// With a display (a virtual one the test starts) the program opens its desktop window and
// shows the same screen.
TEST_F(ClipsmithProgramTest, UnderAVirtualDisplayTheWindowOpens) {
  if (testsupport::Run("command -v xvfb-run >/dev/null") != 0)
    GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
  const std::string script = Script("start.txt", "wait idle\nsnapshot start.png\nkey BACK\n");
  std::string output;
  // What SDL keeps for the process's life is no leak of ours; the libraries beneath it have no
  // frame pointers, so the leak checker needs the slow unwinder to see SDL on the stack.
  const std::string suppressions =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:fast_unwind_on_malloc=0\" LSAN_OPTIONS=suppressions=" +
      std::string(CLIPSMITH_SOURCE_DIR) + "/winapi/device/sdl-leaks.supp ";
  EXPECT_EQ(testsupport::Run(suppressions + "xvfb-run -a " + Program() + " --root " + Root() +
                                 " --session " +
                                 script + " --snapshots " + dir_ + "/shown 2>&1",
                             &output),
            0)
      << output;
  EXPECT_EQ(output.find("no desktop window"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(dir_ + "/shown/start.png"),
            ReadFile(std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data/start_240x320_0.png"));
}

TEST_F(ClipsmithProgramTest, ARootWithoutTheLibraryEndsWithoutABox) {
  std::filesystem::remove(Root() + "/Program Files/Clipsmith/clipsmith.exe.0409.mui");
  const std::string quit = Script("quit.txt", "quit\n");
  std::string output;
  EXPECT_EQ(Run("--session " + quit, &output), 1);
  EXPECT_EQ(output.find("box:"), std::string::npos) << output;
  EXPECT_NE(output.find("clipsmith.exe.0409.mui is missing"), std::string::npos) << output;
  EXPECT_NE(output.find("scripts/run"), std::string::npos) << output;
}

TEST_F(ClipsmithProgramTest, ARootWithoutTheLayoutsFailsToLaunchAndSaysWhy) {
  for (const char* name : {"clipsmith_qvga.ui", "clipsmith_qvga_90.ui", "clipsmith_qvga_270.ui"})
    std::filesystem::remove(Root() + "/Program Files/Clipsmith/" + name);
  const std::string quit = Script("quit.txt", "quit\n");
  std::string output;
  EXPECT_EQ(Run("--session " + quit, &output), 1);
  EXPECT_NE(output.find("box: Error: Fail to launch Video Editor!"), std::string::npos) << output;
  EXPECT_NE(output.find("clipsmith_qvga.ui is missing"), std::string::npos) << output;
  // No layouts are made for this panel at all.
  EXPECT_EQ(Run("--panel 480x640 --session " + quit, &output), 1);
  EXPECT_NE(output.find("box: Error: Fail to launch Video Editor!"), std::string::npos) << output;
}

TEST_F(ClipsmithProgramTest, ASecondProgramOnOneRootGivesUpAndWritesNothing) {
  const std::string root = Root();
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    execl(Program().c_str(), "clipsmith", "--headless", "--root", root.c_str(), nullptr);
    _exit(127);
  }
  // The first is up once its registry says so.
  const std::string registry = root + "/registry.txt";
  for (int i = 0; i < 100 && ReadFile(registry).find("VideoEditWorking") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(ReadFile(registry).find("\"VideoEditWorking\"=dword:00000001"), std::string::npos);
  // The first goes on starting (the engine, the vibration settings) after that mark: the
  // registry counts as its own once it stays the same for a while.
  std::string before = ReadFile(registry);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string now = ReadFile(registry);
    if (now == before) break;
    before = now;
  }
  const long idle_switches = Switches(first);
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testsupport::Run(Program() + " --headless --root " + root + " 2>&1", &output), 1)
      << output;
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2400));  // five attempts, half a second apart
  EXPECT_EQ(ReadFile(registry), before);
  EXPECT_EQ(output.find("box:"), std::string::npos) << output;
  // Meanwhile the first, idle, slept: not one wake-up of its UI thread.
  EXPECT_EQ(Switches(first), idle_switches);

  ASSERT_EQ(kill(first, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Ended, even by a crash, it frees the name: the next start runs.
  const std::string quit = Script("quit.txt", "wait idle\nquit\n");
  EXPECT_EQ(Run("--session " + quit, &output), 0) << output;
}

}  // namespace
