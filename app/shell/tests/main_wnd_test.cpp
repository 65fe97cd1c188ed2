// The start screen and the main window's watches through the stand-in: the buttons at their
// layout records, the focus keys, the layouts of each panel and rotation, the phone-state
// notices, and the save-folder test.
#include <gtest/gtest.h>
#include <pm.h>
#include <regext.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/editor_app.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/program_files.h"
#include "app/shell/tests/quit_posted.h"
#include "app/shell/power_monitor.h"
#include "framework/button_ctrl.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/gdi/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/dialog_testing.h"

namespace {

class MainWndTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    Start({});
  }
  void TearDown() override {
    Stop();
    StandinTest::TearDown();
  }
  // A fresh device of that panel with the program's files, and the editor started on it.
  void Start(const winapi::device::DeviceSettings& options, bool expect_up = true,
             const std::function<void()>& before = nullptr) {
    Stop();
    ResetWith(options);
    if (before) before();
    ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
    winapi::test::SetBattery(0);
    winapi::test::ClearCallLog();
    app_ = new CEditorApp;
    app_->set_instance(GetModuleHandleW(nullptr));
    if (expect_up) {
      ASSERT_TRUE(app_->InitInstance(nullptr, nullptr, SW_SHOW));
      main_ = app_->main_window();
      winapi::test::PumpUntilIdle();
    }
  }
  void Stop() {
    if (!app_) return;
    app_->ExitInstance();
    if (app_->instance_mutex()) CloseHandle(app_->instance_mutex());
    delete app_;
    app_ = nullptr;
    main_ = nullptr;
  }
  CButtonCtrl* Button(DWORD id) {
    return dynamic_cast<CButtonCtrl*>(main_->container()->FindById(id));
  }
  static RECT LayoutRect(UIPack* archive, const char (&id)[5]) {
    uint32_t words[4] = {};
    EXPECT_EQ(UIPack::GetEntry(archive, UIPackId(id), words), 0) << id;
    return RECT{LONG(int32_t(words[0])), LONG(int32_t(words[1])), LONG(int32_t(words[2])),
                LONG(int32_t(words[3]))};
  }
  // The three buttons stand at their placements in the current archive.
  void ExpectButtonsPlaced() {
    const char* placements[] = {"1700", "2700", "3700"};
    for (DWORD id = 1; id <= 3; ++id) {
      char text[5] = {};
      std::copy(placements[id - 1], placements[id - 1] + 4, text);
      uint32_t words[4] = {};
      ASSERT_EQ(UIPack::GetEntry(main_->archive(), UIPackId(reinterpret_cast<const char(&)[5]>(
                                                       *text)),
                                 words),
                0);
      const RECT& rect = Button(id)->rect();
      EXPECT_EQ(rect.left, LONG(int32_t(words[0]))) << id;
      EXPECT_EQ(rect.top, LONG(int32_t(words[1]))) << id;
      EXPECT_EQ(rect.right, LONG(int32_t(words[2]))) << id;
      EXPECT_EQ(rect.bottom, LONG(int32_t(words[3]))) << id;
    }
  }
  // The middle of a button on the screen.
  POINT Centre(DWORD id) {
    const RECT& rect = Button(id)->rect();
    POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ClientToScreen(main_->GetHwnd(), &point);
    return point;
  }
  static bool QuitPosted() { return shelltest::QuitPosted(); }
  static std::string Registry(const std::string& root) {
    std::string text;
    testsupport::Run("cat '" + root + "/registry.txt'", &text);
    return text;
  }

  static void Press(WPARAM key) {
    winapi::test::Key(key);
    winapi::test::PumpUntilIdle();
  }
  // From here on the window's private messages are noted before it handles them.
  void Record() {
    seen_.clear();
    old_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongW(main_->GetHwnd(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
  }
  // Pumps until the message came (true) or the time ran out; its wParam when it came.
  static bool Came(UINT message, DWORD ms, WPARAM* wparam = nullptr) {
    auto find = [&] {
      for (size_t i = 0; i < seen_.size(); ++i)
        if (seen_[i].first == message) {
          if (wparam) *wparam = seen_[i].second;
          seen_.erase(seen_.begin() + long(i));
          return true;
        }
      return false;
    };
    return winapi::test::PumpUntil(find, ms);
  }
  static LRESULT Recorder(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_USER) seen_.emplace_back(message, wparam);
    return CallWindowProcW(old_proc_, hwnd, message, wparam, lparam);
  }

  CEditorApp* app_ = nullptr;
  CMainWnd* main_ = nullptr;
  static inline WNDPROC old_proc_ = nullptr;
  static inline std::vector<std::pair<UINT, WPARAM>> seen_;
};

TEST_F(MainWndTest, TheStartScreenAndWhatStartingLeaves) {
  ASSERT_NE(main_->container(), nullptr);
  ASSERT_EQ(main_->container()->GetCount(), 3);
  const char16_t* captions[] = {u"Edit Video", u"Make Photo Movie", u"Create Storyboard"};
  for (DWORD id = 1; id <= 3; ++id) {
    ASSERT_NE(Button(id), nullptr) << id;
    EXPECT_EQ(std::u16string(Button(id)->text()), captions[id - 1]);
  }
  ExpectButtonsPlaced();
  EXPECT_EQ(main_->current_button(), 1u);
  EXPECT_TRUE(Button(1)->IsFocused());
  // The focused face is drawn with white text, the others with black: the focused face's
  // colour differs from the plain faces' at the same point.
  const winapi::test::Image first = winapi::test::Snapshot();
  const POINT a = Centre(1), b = Centre(2);
  const COLORREF focused_face = first.At(a.x + 60, a.y - 20);
  const COLORREF plain_face = first.At(b.x + 60, b.y - 20);
  EXPECT_NE(focused_face, plain_face);

  // The soft keys and the menu.
  ASSERT_NE(main_->menu_bar(), nullptr);
  HMENU menu = main_->menu_bar()->GetMenu();
  ASSERT_NE(menu, nullptr);

  // Start-up's side effects.
  const std::vector<std::string> shell = winapi::test::CallLog("shell");
  ASSERT_EQ(shell.size(), 2u);
  EXPECT_EQ(shell[0], "ordinal 9");
  EXPECT_EQ(shell[1].rfind("ordinal 113 ", 0), 0u) << shell[1];
  EXPECT_NE(shell[1].find("{0x7fffffff 0x0 0x1} 0x1 0x7fffffff"), std::string::npos);
  EXPECT_NE(Registry(root_).find("\"VideoEditWorking\"=dword:00000001"), std::string::npos);
  EXPECT_FALSE(winapi::test::CallLog("vibe").empty());  // touch vibration initialised
  ASSERT_NE(main_->power_monitor(), nullptr);
  EXPECT_NE(main_->power_monitor()->thread(), nullptr);
  ASSERT_NE(main_->facade(), nullptr);
  EXPECT_TRUE(main_->facade()->HasEngine());  // made at creation
  EXPECT_NE(main_->temp_files(), nullptr);
  EXPECT_NE(main_->picture_buffers(), nullptr);
  // The shell's dialog set-up made the window full-screen.
  RECT placed;
  GetWindowRect(main_->GetHwnd(), &placed);
  const RECT full = winapi::test::FullScreenArea();
  EXPECT_EQ(placed.top, full.top);
  EXPECT_EQ(placed.bottom, full.bottom);

  const std::string root = root_;
  Stop();
  EXPECT_NE(Registry(root).find("\"VideoEditWorking\"=dword:00000000"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(root + "/Program Files/Clipsmith/clipsmith.ini"));
}

TEST_F(MainWndTest, KeysMoveTheFocusRoundAndRunTheCurrentButton) {
  struct Step {
    WPARAM key;
    DWORD focus;
  } steps[] = {{VK_DOWN, 2}, {VK_DOWN, 3}, {VK_DOWN, 1}, {VK_UP, 3}, {VK_UP, 2}};
  for (const Step& step : steps) {
    Press(step.key);
    EXPECT_EQ(main_->current_button(), step.focus) << step.key;
  }
  // The repaint follows the focus: "Make Photo Movie" now wears the face "Edit Video" had.
  const winapi::test::Image shown = winapi::test::Snapshot();
  const POINT now = Centre(2), before = Centre(1);
  EXPECT_NE(shown.At(now.x + 60, now.y - 20), shown.At(before.x + 60, before.y - 20));

  // Each action opens its media picker, which the backspace key closes again.
  const auto closing_picker = [] { ASSERT_TRUE(winapi::test::RunScript({"key BACK"})); };
  closing_picker();
  Press(VK_RETURN);
  EXPECT_EQ(main_->last_action(), 2u);
  Press(VK_DOWN);
  closing_picker();
  SendMessageW(main_->GetHwnd(), WM_COMMAND, 40003, 0);  // the left soft key
  EXPECT_EQ(main_->last_action(), 3u);
  // Only the clicked event runs an action; upload only clears the edit flag.
  SendMessageW(main_->GetHwnd(), kControlNotify, MAKEWPARAM(1, 1), 0);
  EXPECT_EQ(main_->last_action(), 3u);
  closing_picker();
  SendMessageW(main_->GetHwnd(), kControlNotify, MAKEWPARAM(kButtonUploadOnly, 0), 0);
  EXPECT_EQ(main_->edit_flag(), 0);
  closing_picker();
  SendMessageW(main_->GetHwnd(), kControlNotify, MAKEWPARAM(1, 0), 0);
  EXPECT_EQ(main_->edit_flag(), 1);
  EXPECT_EQ(main_->last_action(), 1u);
  // A tap on a button focuses it.
  const POINT storyboard = Centre(3);
  closing_picker();
  winapi::test::Tap(storyboard.x, storyboard.y);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(main_->current_button(), 3u);
  EXPECT_EQ(main_->last_action(), 3u);
  EXPECT_FALSE(QuitPosted());
}

TEST_F(MainWndTest, EachPanelAndRotationMatchesItsPicture) {
  struct Case {
    int width, height, rotation;
  } cases[] = {{240, 320, 0},   {240, 320, 90}, {240, 320, 270}, {240, 240, 0},
               {320, 320, 0},   {240, 400, 0},  {240, 400, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.rotation));
    winapi::device::DeviceSettings options;
    options.panel_width = c.width;
    options.panel_height = c.height;
    options.rotation = c.rotation;
    Start(options);
    ExpectButtonsPlaced();
    const std::string golden = std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data/start_" +
                               std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                               std::to_string(c.rotation) + ".png";
    std::string why;
    EXPECT_TRUE(winapi::test::Snapshot().ComparePng(golden, 0, &why)) << why;
  }
}

TEST_F(MainWndTest, RotatingReLaysFromTheLandscapeArchive) {
  UIPack* portrait = main_->archive();
  ASSERT_TRUE(winapi::test::Rotate(90));
  winapi::test::PumpUntilIdle();
  EXPECT_NE(main_->archive(), portrait);
  EXPECT_EQ(main_->layout_orientation(), 1);
  ExpectButtonsPlaced();
  std::string why;
  EXPECT_TRUE(winapi::test::Snapshot().ComparePng(
      std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data/start_240x320_90.png", 0, &why))
      << why;
  ASSERT_TRUE(winapi::test::Rotate(0));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(main_->layout_orientation(), 0);
  ExpectButtonsPlaced();
  EXPECT_TRUE(winapi::test::Snapshot().ComparePng(
      std::string(CLIPSMITH_SOURCE_DIR) + "/app/shell/tests/data/start_240x320_0.png", 0, &why))
      << why;
  // A setting change of another kind changes nothing.
  EXPECT_EQ(SendMessageW(main_->GetHwnd(), WM_SETTINGCHANGE, 1, 0), 0);
}

// Holds back the screen-turn notice so that the layout still is the old one.
WNDPROC held_proc = nullptr;
LRESULT HoldTurn(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETTINGCHANGE) return 0;
  return CallWindowProcW(held_proc, hwnd, message, wparam, lparam);
}

TEST_F(MainWndTest, NothingIsPaintedWhileTheLayoutAndTheScreenDisagree) {
  HWND hwnd = main_->GetHwnd();
  held_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(HoldTurn)));
  ASSERT_TRUE(winapi::test::Rotate(90));
  winapi::test::PumpUntilIdle();
  ASSERT_TRUE(IsLandscape());
  ASSERT_EQ(main_->layout_orientation(), 0);
  SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(held_proc));

  // Paints into a picture of a colour no layout uses; counts the pixels it changed.
  auto painted = [&] {
    RECT client;
    GetClientRect(hwnd, &client);
    HDC screen = GetDC(hwnd);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, picture);
    const COLORREF kUnused = RGB(8, 16, 255);  // kept as it is at 16 bits a pixel
    HBRUSH sentinel = CreateSolidBrush(kUnused);
    FillRect(memory, &client, sentinel);
    PAINTSTRUCT paint{};
    paint.hdc = memory;
    paint.rcPaint = client;
    EXPECT_TRUE(main_->OnDraw(memory, &paint));
    SelectObject(memory, old);
    const auto image = winapi::test::ImageOfBitmap(picture);
    int changed = 0;
    for (int y = 0; y < client.bottom; y += 3)
      for (int x = 0; x < client.right; x += 3) changed += image.At(x, y) != kUnused;
    DeleteObject(sentinel);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(hwnd, screen);
    return changed;
  };
  EXPECT_EQ(painted(), 0);
  // Once the notice arrives the landscape layout is in place and painting resumes.
  SendMessageW(hwnd, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
  EXPECT_EQ(main_->layout_orientation(), 1);
  EXPECT_GT(painted(), 0);
}

TEST_F(MainWndTest, LayoutChoiceFallsBackAndFailsWithoutAnArchive) {
  // The square panel has no rotated archives: every mode takes the upright one.
  winapi::device::DeviceSettings square;
  square.panel_width = square.panel_height = 240;
  Start(square);
  UIPack* upright = main_->archive();
  ASSERT_NE(upright, nullptr);
  EXPECT_FALSE(main_->LoadLayoutFile(1, 1));
  for (int mode : {0, 1, 2, 7}) {
    main_->SelectLayout(mode);
    EXPECT_EQ(main_->archive(), upright) << mode;
  }
  // No archive is made for a 480x640 panel, nor when the upright files are missing.
  struct Case {
    int width, height;
    bool remove_files;
  } cases[] = {{480, 640, false}, {240, 320, true}};
  for (const Case& c : cases) {
    winapi::device::DeviceSettings options;
    options.panel_width = c.width;
    options.panel_height = c.height;
    Start(options, false);
    if (c.remove_files)
      for (const char* name : {"clipsmith_qvga.ui", "clipsmith_qvga_90.ui", "clipsmith_qvga_270.ui"})
        std::filesystem::remove(Host(std::string("Program Files/Clipsmith/") + name));
    winapi::test::AnswerMessageBox(IDOK, u"Fail to launch Video Editor!");
    EXPECT_FALSE(app_->InitInstance(nullptr, nullptr, SW_SHOW)) << c.width;
    EXPECT_EQ(app_->main_window(), nullptr);
  }
}

TEST_F(MainWndTest, ALowBatteryWarnsAndEnds) {
  winapi::test::AnswerMessageBox(IDOK, u"The battery is low, Video Editor will be closed.");
  winapi::test::SetBattery(0x8);
  ASSERT_TRUE(winapi::test::PumpUntil([] { return !winapi::test::MessageBoxLog().empty(); }, 2000));
  const auto boxes = winapi::test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_TRUE(QuitPosted());
  // Other battery notices are left to the default.
  EXPECT_EQ(SendMessageW(main_->GetHwnd(), kBatteryNotice, 3, 0), 0);
  EXPECT_EQ(winapi::test::MessageBoxLog().size(), 1u);
}

TEST_F(MainWndTest, TheKeypadsSleepSetsTheWaitingEventOnly) {
  // Nobody waits: the event is made and closed again.
  SendMessageW(main_->GetHwnd(), kKeypadSleep, 0, 0);
  HANDLE waiting = CreateEventW(nullptr, FALSE, FALSE, u"EVT_VavEdoduVuvu_Finished");
  ASSERT_NE(waiting, nullptr);
  EXPECT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(waiting, 0), DWORD(WAIT_TIMEOUT));
  // Someone waits: it is set, through the registry watch.
  winapi::test::SetKeypad(1, 0);
  EXPECT_TRUE(winapi::test::PumpUntil(
      [&] { return WaitForSingleObject(waiting, 0) == WAIT_OBJECT_0; }, 2000));
  CloseHandle(waiting);
}

TEST_F(MainWndTest, RisingUnreadCountsAreNoticedFallingOnesBecomeTheReference) {
  Record();
  struct Step {
    DWORD count;
    bool posted;
  } steps[] = {{3, true}, {1, false}, {2, true}, {2, false}};
  for (const Step& step : steps) {
    winapi::test::SetUnreadSms(step.count);
    EXPECT_EQ(Came(kNewMessage, step.posted ? 2000 : 200), step.posted) << step.count;
  }
}

TEST_F(MainWndTest, PowerOnReachesTheWindowAndTheBacklightIsHeld) {
  Record();
  // The thread registers when it runs: until a notice is taken, try again.
  ASSERT_TRUE(winapi::test::PumpUntil(
      [] { return winapi::test::PowerEvent(POWER_STATE_ON | POWER_STATE_OFF) > 0; }, 2000));
  EXPECT_FALSE(Came(kPowerChanged, 200));  // combined flags post nothing
  ASSERT_GT(winapi::test::PowerEvent(POWER_STATE_ON), 0);
  WPARAM wparam = 9;
  ASSERT_TRUE(Came(kPowerChanged, 2000));
  ASSERT_GT(winapi::test::PowerEvent(POWER_STATE_SUSPEND), 0);
  ASSERT_TRUE(Came(kPowerChanged, 2000, &wparam));
  EXPECT_EQ(wparam, 0u);
  main_->HoldBacklight();
  main_->HoldBacklight();
  EXPECT_EQ(winapi::test::PowerRequirements().size(), 1u);
  EXPECT_EQ(winapi::test::BacklightState(), D0);
  main_->ReleaseBacklight();
  EXPECT_EQ(winapi::test::BacklightState(), PwrDeviceUnspecified);
}

TEST_F(MainWndTest, APowerQueueThatCannotBeMadeLeavesTheWindowUp) {
  Start({}, true, [] { winapi::test::FailNth(winapi::test::Fault::kCreateMsgQueue, 1); });
  ASSERT_NE(main_, nullptr);
  ASSERT_NE(main_->power_monitor(), nullptr);
  EXPECT_EQ(WaitForSingleObject(main_->power_monitor()->thread(), 2000), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(winapi::test::PowerEvent(POWER_STATE_ON), 0);
  EXPECT_FALSE(QuitPosted());
}

TEST_F(MainWndTest, TheVibrationWatchesChangeStrengthAndSwitch) {
  auto plays = [] {
    int count = 0;
    for (const std::string& line : winapi::test::CallLog("vibe"))
      count += line.rfind("ImmVibePlayIVTEffect", 0) == 0;
    return count;
  };
  auto logged = [](const std::string& line) {
    for (const std::string& each : winapi::test::CallLog("vibe"))
      if (each == line) return true;
    return false;
  };
  winapi::test::SetTouchVibe(1, false);
  ASSERT_TRUE(winapi::test::PumpUntil([&] { return logged("ImmVibeSetDeviceProperty 3 4000"); },
                                      2000));
  winapi::test::PumpUntilIdle();
  const int before = plays();
  HapticsPlay(TRUE);
  EXPECT_EQ(plays(), before);  // switched off
  winapi::test::SetTouchVibe(7, true);
  ASSERT_TRUE(winapi::test::PumpUntil([&] { return logged("ImmVibeSetDeviceProperty 3 10000"); },
                                      2000));
  winapi::test::PumpUntilIdle();
  HapticsPlay(TRUE);
  EXPECT_EQ(plays(), before + 1);
}

TEST_F(MainWndTest, ThePhoneLineIsOptional) {
  // Watched: a call offered reaches the window.
  Record();
  EXPECT_EQ(winapi::test::PhoneCall(0x2), 1);
  EXPECT_TRUE(Came(kPhoneCall, 2000));
  using winapi::test::TelephonyStep;
  for (TelephonyStep step : {TelephonyStep::kInitialize, TelephonyStep::kNegotiate,
                             TelephonyStep::kCapabilities, TelephonyStep::kOpen,
                             TelephonyStep::kExtensionVersion}) {
    SCOPED_TRACE(int(step));
    Start({}, true, [step] { winapi::test::FailTelephony(step); });
    ASSERT_NE(main_, nullptr);
    const std::vector<std::string> calls = winapi::test::CallLog("telephony");
    const bool initialised = step != TelephonyStep::kInitialize;
    EXPECT_EQ(!calls.empty() && calls.back() == "lineShutdown", initialised)
        << ::testing::PrintToString(calls);
    EXPECT_EQ(winapi::test::PhoneCall(0x2), 0);  // no line stays open
  }
}

TEST_F(MainWndTest, TheSaveFolderTestSetsTheSizeLimit) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WString date;
  date.Format(u"%02ld%02ld%02ld", long(now.wYear % 100), long(now.wMonth), long(now.wDay));
  struct Case {
    uint64_t free_bytes;
    int64_t limit;
  } cases[] = {{4294967296ull + 500000, 0xFFFFFFFFll - 1000000},  // the space saturates
               {2000000, 1000000},
               {1000001, 1},
               {1000000, 1},  // not 0, which would lift the limit
               {999999, 1},
               {800000, 1},
               {0, 1}};
  for (const Case& c : cases) {
    winapi::test::SetDiskFree(u"\\", c.free_bytes, 8ull << 30);
    UINT message = 0;
    EXPECT_EQ(main_->TestSaveFolder(false, &message), 1) << c.free_bytes;
    EXPECT_EQ(message, 0u);
    EXPECT_EQ(main_->facade()->size_limit(), c.limit) << c.free_bytes;
    const std::u16string name = main_->last_saved_file();
    EXPECT_NE(name.find(std::u16string(date.GetString()) + u"001.mp4"), std::u16string::npos);
    EXPECT_FALSE(std::filesystem::exists(Host("My Videos")) &&
                 !std::filesystem::is_empty(Host("My Videos")));
  }
  winapi::test::ClearDiskFree();
  // A save folder that cannot be made (a file stands in its way) is reported without a box
  // when none is asked for.
  std::filesystem::create_directories(Host("Blocked"));
  std::fclose(std::fopen(Host("Blocked/file").c_str(), "w"));
  WCHAR saved[MAX_PATH];
  std::copy(main_->settings().savePaths[0], main_->settings().savePaths[0] + MAX_PATH, saved);
  const char16_t blocked[] = u"\\Blocked\\file\\Clips";
  std::copy(blocked, blocked + sizeof blocked / 2, main_->settings().savePaths[0]);
  main_->settings().output.saveTo = 0;
  UINT folder_message = 0;
  EXPECT_EQ(main_->TestSaveFolder(false, &folder_message), 0);
  EXPECT_EQ(folder_message, 180u);
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());
  std::copy(saved, saved + MAX_PATH, main_->settings().savePaths[0]);
  // A file that cannot be made is reported, shown when asked.
  winapi::test::FailNth(winapi::test::Fault::kCreateFile, 1);
  winapi::test::AnswerMessageBox(IDOK, u"Failed to create file.");
  UINT message = 0;
  EXPECT_EQ(main_->TestSaveFolder(true, &message), 0);
  EXPECT_EQ(message, 182u);
  EXPECT_EQ(winapi::test::MessageBoxLog().back().caption, u"Warning");
}

}  // namespace
