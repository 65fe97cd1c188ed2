// The stand-in around a whole program, seen from outside: standin-demo run headless with a
// session, its exit codes and messages for bad input, and the end of a run on SIGTERM and
// SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/testsupport/testsupport.h"
#include "winapi/gdi/testing.h"

namespace {

std::string Demo() { return std::string(CLIPSMITH_BINARY_DIR) + "/bin/standin-demo"; }

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::FixtureDir("program_test"); }
  std::string Script(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Runs the demo headless on this test's root; stdout and stderr together in *output.
  int Run(const std::string& flags, std::string* output) {
    return testsupport::Run(Demo() + " --headless --root " + dir_ + "/root " + flags + " 2>&1",
                            output);
  }
  std::string dir_;
};

TEST_F(ProgramTest, AHeadlessSessionRunsToItsEndAndQuits) {
  const std::string script = Script("demo.txt",
                                    "wait window \"StandinDemo\"\n"
                                    "tap 60 100\n"
                                    "snapshot upright.png\n"
                                    "rotate 90\n"
                                    "snapshot rotated.png\n");
  std::string output;
  ASSERT_EQ(Run("--session " + script + " --snapshots " + dir_ + "/shots", &output), 0) << output;
  winapi::test::Image upright, rotated;
  ASSERT_TRUE(winapi::test::LoadPng(dir_ + "/shots/upright.png", &upright));
  ASSERT_TRUE(winapi::test::LoadPng(dir_ + "/shots/rotated.png", &rotated));
  EXPECT_EQ(upright.width, 240);
  EXPECT_EQ(upright.height, 320);
  EXPECT_EQ(rotated.width, 320);
  EXPECT_EQ(rotated.height, 240);
  EXPECT_EQ(upright.At(60, 100), RGB(255, 0, 0));  // the demo's mark where the tap landed
  // The panel, depth and rotation flags shape the screen from the start.
  ASSERT_EQ(Run("--panel 240x400 --rotate 270 --depth 32 --session " + script + " --snapshots " +
                    dir_ + "/wide",
                &output),
            0)
      << output;
  ASSERT_TRUE(winapi::test::LoadPng(dir_ + "/wide/upright.png", &upright));
  EXPECT_EQ(upright.width, 400);
  EXPECT_EQ(upright.height, 240);
}

TEST_F(ProgramTest, BadInputEndsWithAMessageAndACode) {
  const std::string unknown_key = Script("key.txt", "wait idle\nkey ESCAPE\n");
  const std::string unwritable = Script("shot.txt", "wait idle\nsnapshot x.png\n");
  struct Case {
    std::string flags;
    int exit_code;
    std::string message;
  } cases[] = {
      {"--bogus", 2, "standin-demo: unknown flag --bogus\nusage: standin-demo"},
      {"--panel 100x100", 2, "--panel takes"},
      {"--session " + dir_ + "/missing.txt", 2, dir_ + "/missing.txt:0: cannot read"},
      {"--session " + unknown_key, 2, unknown_key + ":2: key: unknown key \"ESCAPE\""},
      {"--session " + unwritable + " --snapshots /proc/none", 1,
       unwritable + ":2: cannot write /proc/none/x.png"},
      {"extra", 2, "standin-demo: takes no arguments"},
      {"--help", 0, "usage: standin-demo [stand-in flags]"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(Run(c.flags, &output), c.exit_code) << c.flags << "\n" << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.flags << "\n" << output;
  }
}

TEST_F(ProgramTest, WithoutADisplayItSaysOnceThatItRunsHeadless) {
  const std::string script = Script("quit.txt", "quit\n");
  std::string output;
  ASSERT_EQ(testsupport::Run("env -u DISPLAY -u WAYLAND_DISPLAY " + Demo() + " --root " + dir_ +
                                 "/root --session " + script + " 2>&1",
                             &output),
            0);
  const std::string note = "no desktop window (no display): running headless";
  ASSERT_NE(output.find(note), std::string::npos) << output;
  EXPECT_EQ(output.find(note, output.find(note) + 1), std::string::npos) << output;
}

// Whether the loader's log (LD_DEBUG=libs) shows a library named by `part` started.
bool Initialised(const std::string& log, const std::string& part) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("calling init: ") != std::string::npos && line.find(part) != std::string::npos)
      return true;
  return false;
}

// SDL is loaded only for a desktop window or SDL sound (the loader's own log says what it
// mapped); when it cannot be loaded, the run goes on headless and silent as when a display or
// sound device cannot start.
TEST_F(ProgramTest, SdlIsLoadedOnlyForAWindowOrItsSoundAndItsAbsenceIsNoFailure) {
  const std::string script = Script("quit.txt", "wait idle\nquit\n");
  const std::string missing = dir_ + "/missing/libSDL2-2.0.so.0";
  struct Case {
    std::string environment, flags;
    bool loads_sdl;
    std::vector<std::string> messages;
  } cases[] = {
      {"", "--headless --audio null", false, {}},
      {"env -u DISPLAY -u WAYLAND_DISPLAY -u CLIPSMITH_AUDIO", "", false,
       {"no desktop window (no display)"}},
      // The control: the same check sees SDL when SDL sound is asked for.
      {"SDL_AUDIODRIVER=dummy", "--headless --audio sdl", true, {}},
      {"DISPLAY=:97 CLIPSMITH_SDL_LIBRARY=" + missing, "--audio sdl", false,
       {"no desktop window (cannot load SDL2: " + missing, "no sound: cannot load SDL2: " + missing}},
      // A library without SDL's functions is refused as a whole.
      {"DISPLAY=:97 CLIPSMITH_SDL_LIBRARY=libm.so.6", "", false,
       {"no desktop window (cannot load SDL2: libm.so.6 has no SDL_"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.flags);
    std::string output;
    ASSERT_EQ(testsupport::Run("env LD_DEBUG=libs " + c.environment + " " + Demo() + " --root " +
                                   dir_ + "/root --session " + script + " " + c.flags + " 2>&1",
                               &output),
              0)
        << output;
    EXPECT_EQ(Initialised(output, "/libSDL2"), c.loads_sdl) << output;
    for (const std::string& message : c.messages)
      EXPECT_NE(output.find(message), std::string::npos) << message << "\n" << output;
  }
}

// The main thread's voluntary context switches: each return from a blocking wait is one.
long Switches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

// A headless run without a session stays up, asleep, until SIGTERM or SIGINT ends it as the
// session's quit does.
TEST_F(ProgramTest, SignalsEndAnIdleHeadlessRunAsQuitDoes) {
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string root = dir_ + "/root";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(Demo().c_str(), "standin-demo", "--headless", "--root", root.c_str(), nullptr);
      _exit(127);
    }
    // Settled first (blocked at least once, then still for 300 ms: a loaded machine or a
    // sanitizer build can take seconds to start), so that its handlers are in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (long seen = Switches(pid); std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const long now = Switches(pid);
      if (now > 0 && now == seen) break;
      seen = now;
    }
    if (signal == SIGTERM) {
      // It sleeps: a second of nothing to do wakes its UI thread not once.
      const long before = Switches(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      EXPECT_EQ(Switches(pid), before);
    }
    ASSERT_EQ(kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
