/*
 * Runs the whole application for a test and lets the test steer its storyboard window with
 * messages. SetUp installs the scripted services and the screen maker first, then starts the
 * application. Open brings the window up, and Command, Control, Key and Switch each send it one
 * message and drain the queue before returning. The scripted services take their answers from the
 * one object behind A(), front first, and count their runs there. Photo, Clip, Junk and
 * PaddedPhoto put files into the pictures folder on the host and return the path the program knows
 * them by.
 */
#include "app/screens/tests/storyboard_screens_fixture.h"

#include <cstring>
#include <filesystem>

#include "app/screens/duration_screen.h"
#include "app/screens/effect_screen.h"
#include "app/screens/transition_screen.h"
#include "app/shell/engine_facade.h"
#include "app/shell/tests/program_files.h"
#include "engine/tests/ffmpeg_clips.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace sbtest {

namespace {

// What SetUp found installed; TearDown puts it back so that the next test does not inherit
// MakeScreen.
StoryboardScreenMaker g_previous = nullptr;

// An id outside these four yields null, so a switch to some other screen has nothing to show.
CScreen* MakeScreen(CStoryboardWnd* window, uint32_t id, uint32_t) {
  switch (id) {
    case kSbScreenStrip:
      return new CStripScreen(window, window->facade(), 0);
    case kSbScreenEffect:
      return new CEffectScreen(window, window->facade());
    case kSbScreenTransition:
      return new CTransitionScreen(window, window->facade());
    case kSbScreenDuration:
      return new CDurationMode(window, window->facade());
    default:
      return nullptr;
  }
}

// Each char becomes one UTF-16 unit, which is right for ASCII names only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The lambdas capture nothing and reach the test's script through A(), so answers queued after
// SetUp still count.
StripServices ScriptedServices() {
  StripServices services;
  services.pickMedia = [](HWND, int kind, std::u16string* names, int* count) {
    // The kind is noted before any answer is looked up, so a cancelled run leaves its trace too.
    A().pickKinds.push_back(kind);
    // A script that has run out means Cancel, just like an empty list, but an empty list is used
    // up by the run.
    if (A().picks.empty()) return false;
    const std::vector<std::u16string> list = A().picks.front();
    A().picks.pop_front();
    if (list.empty()) return false;
    names->clear();
    for (const std::u16string& name : list) {
      names->append(name);
      // Names lie end to end, each closed by a zero: "a" and "b" become a, 0, b, 0 with a count of
      // 2.
      names->push_back(0);
    }
    *count = int(list.size());
    return true;
  };
  services.pickSound = [](HWND, StoryboardSound*, std::u16string* file) {
    ++A().soundRuns;
    // No entry is Cancel, while an entry that is an empty string is OK without a file.
    if (A().sounds.empty()) return false;
    *file = A().sounds.front();
    A().sounds.pop_front();
    return true;
  };
  services.enterText = [](HWND, TextClipStyle*, uint8_t* picture) {
    ++A().textRuns;
    if (!A().textOk) return false;
    // A white band across a blue card.
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        // Rows 101 to 139 are white; both comparisons leave out their limit.
        const uint16_t pixel = y > 100 && y < 140 ? 0xFFFF : 0x001F;
        // The picture is a byte buffer with two bytes a pixel and 640 a row, so the pixel at x 0,
        // y 1 starts at byte 640.
        std::memcpy(picture + (y * 320 + x) * 2, &pixel, 2);
      }
    return true;
  };
  services.outputOptions = [](HWND) {
    ++A().optionRuns;
    if (A().options) A().options(GetAppGlobals());
  };
  return services;
}

}  // namespace

// Built on first use and kept for the whole run, which is why SetUp assigns a fresh Answers before
// each test.
Answers& A() {
  static Answers answers;
  return answers;
}

void StoryboardScreens::SetUp() {
  StandinTest::SetUp();
  // The skip returns from this function only; a derived SetUp has to ask IsSkipped() before it
  // goes on, because app_ is still null then.
  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  A() = Answers{};
  SetStripServices(ScriptedServices());
  g_previous = app::test::SetStoryboardScreenMaker(MakeScreen);
  ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
  photos_ = root_ + "/My Documents/My Pictures";
  std::filesystem::create_directories(photos_);
  winapi::test::SetBattery(0);
  app_ = new CEditorApp;
  app_->set_instance(GetModuleHandleW(nullptr));
  ASSERT_TRUE(app_->InitInstance(nullptr, nullptr, SW_SHOW));
  main_ = app_->main_window();
  winapi::test::PumpUntilIdle();
}

// The application goes first, while the maker and services it may call on its way out are still
// the test's. After a skipped SetUp app_ is null and only the restoring is done.
void StoryboardScreens::TearDown() {
  if (app_) {
    app_->ExitInstance();
    // The handle has to be read from the application before it is deleted.
    if (app_->instance_mutex()) CloseHandle(app_->instance_mutex());
    delete app_;
  }
  app_ = nullptr;
  main_ = nullptr;
  app::test::SetStoryboardScreenMaker(g_previous);
  SetStripServices(DefaultStripServices());
  StandinTest::TearDown();
}

bool StoryboardScreens::Open(int storyboard) {
  const BOOL opened = main_->OpenStoryboardWindow(nullptr, 0, 0, storyboard, main_->GetHwnd());
  winapi::test::PumpUntilIdle();
  // An opened window is not enough: its current screen must also be the strip, or the tests' calls
  // through strip() would meet null.
  return opened && strip();
}

CStoryboardWnd* StoryboardScreens::window() const {
  return main_ ? dynamic_cast<CStoryboardWnd*>(main_->editing_window()) : nullptr;
}

CScreen* StoryboardScreens::screen() const {
  return window() ? window()->current_screen() : nullptr;
}

CStripScreen* StoryboardScreens::strip() const { return dynamic_cast<CStripScreen*>(screen()); }

CEngineFacade* StoryboardScreens::facade() const { return main_->facade(); }

std::u16string StoryboardScreens::Photo(const std::string& name, int width, int height) {
  // The size goes into the made file's name, so "a.jpg" in two sizes comes from two sources, such
  // as "64x48-a.jpg". The copy is then renamed to the plain name.
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  EXPECT_TRUE(enginetest::CopyMadeOnce(
      "storyboard_screens", size + "-" + name,
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size + " -frames:v 1", photos_));
  std::filesystem::rename(photos_ + "/" + size + "-" + name, photos_ + "/" + name);
  return u"\\My Documents\\My Pictures\\" + Wide(name);
}

std::u16string StoryboardScreens::Clip(const std::string& name) {
  EXPECT_TRUE(enginetest::CopyMadeOnce(
      "storyboard_screens", name,
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
      "sine=frequency=440:sample_rate=22050 -t 2 -c:v mpeg4 -g 15 -c:a aac -b:a 32k",
      photos_));
  return u"\\My Documents\\My Pictures\\" + Wide(name);
}

std::u16string StoryboardScreens::Junk(const std::string& name) {
  EXPECT_TRUE(testsupport::WriteFile(photos_ + "/" + name,
                                     std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o',
                                                          'v', 'i', 'e', '\n'}));
  return u"\\My Documents\\My Pictures\\" + Wide(name);
}

std::u16string StoryboardScreens::PaddedPhoto(const std::string& name, uint64_t bytes) {
  const std::u16string path = Photo(name, 640, 480);
  // Growing a file this way fills it with zeros; a size below the photo's own would cut the
  // picture instead.
  std::filesystem::resize_file(photos_ + "/" + name, bytes);
  return path;
}

void StoryboardScreens::FinishBatch() {
  winapi::test::PumpUntilIdle();
  // The limit of 200 ticks, 100 seconds of simulated time, keeps a batch that does not finish from
  // hanging the test.
  for (int tick = 0; tick < 200 && window()->strip_mode() == kSbScreenInsertList; ++tick)
    winapi::test::Advance(500);
  winapi::test::PumpUntilIdle();
}

void StoryboardScreens::Command(UINT id) {
  SendMessageW(window()->GetHwnd(), WM_COMMAND, id, 0);
  winapi::test::PumpUntilIdle();
}

void StoryboardScreens::Control(DWORD id) {
  SendMessageW(window()->GetHwnd(), WM_USER + 0x109, id, 0);
  winapi::test::PumpUntilIdle();
}

void StoryboardScreens::Key(WPARAM key) {
  SendMessageW(window()->GetHwnd(), WM_KEYDOWN, key, 0);
  winapi::test::PumpUntilIdle();
}

// The window's answer is dropped here, so a test has to check the screen or mode it expects.
void StoryboardScreens::Switch(uint32_t to, uint32_t from) {
  SendMessageW(window()->GetHwnd(), WM_USER + 0x132, to, from);
  winapi::test::PumpUntilIdle();
}

uint32_t StoryboardScreens::Count() const {
  uint32_t count = 0;
  EXPECT_EQ(facade()->CountItems(&count), 0u);
  return count;
}

int32_t StoryboardScreens::Current() const {
  uint32_t current = 0;
  EXPECT_EQ(facade()->GetCurrentItem(&current), 0u);
  // An index of all ones comes out as -1.
  return int32_t(current);
}

std::vector<std::u16string> StoryboardScreens::Names() const {
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < Count(); ++i) {
    WCHAR name[260] = {};
    uint32_t kind = 0;
    facade()->GetItemSource(i, name, &kind);
    // An item that is not a file still takes its place as an empty name, so positions in the list
    // match the engine's indexes.
    names.push_back(kind == 0 ? std::u16string(name) : u"");
  }
  return names;
}

}  // namespace sbtest
