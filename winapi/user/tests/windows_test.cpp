// Windows and input: the screen's geometry table and rotation, the tray, stacking and
// activation, focus, capture, enabling, window text, hit testing and the raw input queue.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winapi/kernel/internal/screen.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/internal/drawing.h"
#include "winapi/user/testing.h"

namespace {

using winapi::user::CurrentLayout;

struct WindowSeen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  DWORD thread;
  DWORD tick;
};

std::mutex g_lock;
std::vector<WindowSeen>* g_seen = nullptr;

// Messages the tests look at; painting and creation noise are left out.
bool Interesting(UINT message) {
  switch (message) {
    case WM_PAINT:
    case WM_ERASEBKGND:
    case WM_CREATE:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return false;
    default:
      return true;
  }
}

LRESULT LogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (Interesting(message)) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_seen)
      g_seen->push_back({hwnd, message, wparam, lparam, GetCurrentThreadId(), GetTickCount()});
  }
  if (message == WM_CLOSE) return 0;  // the tests destroy windows themselves
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

RECT Rect(LONG l, LONG t, LONG r, LONG b) { return RECT{l, t, r, b}; }
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}
RECT WindowRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::SetStrict(true);
    winapi::test::SetLoopWatchdog(10000);
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(1000);
    winapi::test::ResetScreen();
    winapi::test::ResetWindowSystem();
    WNDCLASSW wc{};
    wc.lpfnWndProc = LogProc;
    wc.lpszClassName = kClass;
    wc.style = CS_DBLCLKS;  // accepted; never gives double clicks
    ASSERT_NE(RegisterClassW(&wc), 0);
    tray_ = winapi::user::EnsureTray();
    ASSERT_NE(tray_, nullptr);
    winapi::test::PumpUntilIdle();
    std::lock_guard<std::mutex> guard(g_lock);
    g_seen = &seen_;
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_seen = nullptr;
    }
    winapi::test::ResetWindowSystem();
    UnregisterClassW(kClass, nullptr);
    winapi::test::ResetScreen();
    winapi::test::UseManualClock(false);
    winapi::test::SetLoopWatchdog(0);
  }

  HWND Top(const char16_t* title, DWORD style = WS_VISIBLE, int x = CW_USEDEFAULT,
           int y = CW_USEDEFAULT, int w = CW_USEDEFAULT, int h = CW_USEDEFAULT,
           HWND owner = nullptr) {
    HWND hwnd = CreateWindowExW(0, kClass, title, style, x, y, w, h, owner, nullptr, nullptr,
                                nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }
  HWND Child(HWND parent, int x, int y, int w, int h, DWORD style = WS_VISIBLE) {
    HWND hwnd = CreateWindowExW(0, kClass, u"child", WS_CHILD | style, x, y, w, h, parent,
                                nullptr, nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    return hwnd;
  }
  std::vector<WindowSeen> Take() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<WindowSeen> out;
    out.swap(seen_);
    return out;
  }
  // The messages one window got, in order.
  static std::vector<UINT> Of(const std::vector<WindowSeen>& seen, HWND hwnd) {
    std::vector<UINT> out;
    for (const WindowSeen& s : seen)
      if (s.hwnd == hwnd) out.push_back(s.message);
    return out;
  }
  // Top-level windows from the top of the stack down.
  static std::vector<HWND> Stack(std::initializer_list<HWND> among) {
    std::vector<HWND> out;
    auto& state = winapi::user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.z_order.rbegin(); it != state.z_order.rend(); ++it)
      for (HWND h : among)
        if (h == *it) out.push_back(h);
    return out;
  }

  static constexpr const char16_t* kClass = u"WindowsTest";
  HWND tray_ = nullptr;
  std::vector<WindowSeen> seen_;
};

// ---- Geometry ----

TEST_F(WindowsTest, GeometryTableAtEveryPanelSizeAndRotation) {
  struct Case {
    int width, height, dpi, rotation;  // the screen after rotation
    RECT tray, default_window, full_screen, bars, input_panel;
  } cases[] = {
      {240, 320, 96, 0, Rect(0, 0, 240, 26), Rect(0, 26, 240, 320), Rect(0, 26, 240, 294),
       Rect(0, 294, 240, 320), Rect(0, 214, 240, 294)},
      {320, 240, 96, 90, Rect(0, 0, 320, 26), Rect(0, 26, 320, 240), Rect(0, 26, 320, 214),
       Rect(0, 214, 320, 240), Rect(0, 134, 320, 214)},
      {240, 240, 96, 0, Rect(0, 0, 240, 26), Rect(0, 26, 240, 240), Rect(0, 26, 240, 214),
       Rect(0, 214, 240, 240), Rect(0, 134, 240, 214)},
      {400, 240, 96, 270, Rect(0, 0, 400, 26), Rect(0, 26, 400, 240), Rect(0, 26, 400, 214),
       Rect(0, 214, 400, 240), Rect(0, 134, 400, 214)},
      {320, 320, 96, 180, Rect(0, 0, 320, 26), Rect(0, 26, 320, 320), Rect(0, 26, 320, 294),
       Rect(0, 294, 320, 320), Rect(0, 214, 320, 294)},
      {480, 640, 192, 0, Rect(0, 0, 480, 52), Rect(0, 52, 480, 640), Rect(0, 52, 480, 588),
       Rect(0, 588, 480, 640), Rect(0, 428, 480, 588)},
      {640, 480, 192, 90, Rect(0, 0, 640, 52), Rect(0, 52, 640, 480), Rect(0, 52, 640, 428),
       Rect(0, 428, 640, 480), Rect(0, 268, 640, 428)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.dpi) + " dpi, " + std::to_string(c.rotation));
    winapi::ScreenSettings screen;
    screen.width = c.width;
    screen.height = c.height;
    screen.dpi = c.dpi;
    screen.rotation = c.rotation;
    ASSERT_TRUE(winapi::SetScreenSettings(screen));
    winapi::test::ResetWindowSystem();
    HWND tray = winapi::user::EnsureTray();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), c.width);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), c.height);
    EXPECT_TRUE(Same(WindowRect(tray), c.tray)) << Text(WindowRect(tray));
    HWND defaulted = Top(u"default");
    EXPECT_TRUE(Same(WindowRect(defaulted), c.default_window)) << Text(WindowRect(defaulted));
    HWND full = Top(u"full", WS_VISIBLE, 5, 5, 10, 10);
    ASSERT_TRUE(winapi::user::SetWindowLayout(full, winapi::user::WindowLayout::kFullScreen));
    EXPECT_TRUE(Same(WindowRect(full), c.full_screen)) << Text(WindowRect(full));
    EXPECT_TRUE(Same(CurrentLayout().bar_strip, c.bars));
    EXPECT_TRUE(Same(CurrentLayout().input_panel, c.input_panel));
  }
}

TEST_F(WindowsTest, DefaultPlaceAndSizeApartAndForChildren) {
  // A default place with a given size, and a given place with the default size.
  HWND placed = Top(u"a", WS_VISIBLE, CW_USEDEFAULT, 0, 100, 50);
  EXPECT_TRUE(Same(WindowRect(placed), Rect(0, 26, 100, 76)));
  HWND sized = Top(u"b", WS_VISIBLE, 10, 40, CW_USEDEFAULT, 0);
  EXPECT_TRUE(Same(WindowRect(sized), Rect(10, 40, 250, 334)));
  // Children read CW_USEDEFAULT as 0.
  HWND child = Child(placed, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
  RECT r;
  GetClientRect(child, &r);
  EXPECT_TRUE(Same(r, Rect(0, 0, 0, 0)));
}

TEST_F(WindowsTest, RotationResizesTheTrayAndScreenWindowsAndPostsTheSettingChange) {
  HWND defaulted = Top(u"default");
  HWND fixed = Top(u"fixed", WS_VISIBLE, 10, 40, 50, 50);
  HWND full = Top(u"full", WS_VISIBLE, 0, 0, 1, 1);
  HWND hidden = Top(u"hidden", 0);
  ASSERT_TRUE(winapi::user::SetWindowLayout(full, winapi::user::WindowLayout::kFullScreen));
  winapi::test::PumpUntilIdle();
  Take();

  ASSERT_TRUE(winapi::test::Rotate(90));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  ASSERT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(mode.dmDisplayOrientation, DWORD(DMDO_90));
  EXPECT_TRUE(Same(WindowRect(tray_), Rect(0, 0, 320, 26)));
  EXPECT_TRUE(Same(WindowRect(defaulted), Rect(0, 26, 320, 240)));
  EXPECT_TRUE(Same(WindowRect(full), Rect(0, 26, 320, 214)));
  EXPECT_TRUE(Same(WindowRect(fixed), Rect(10, 40, 60, 90)));
  // WM_SIZE comes at once; the setting change is posted, so it waits for the loop.
  std::vector<WindowSeen> seen = Take();
  EXPECT_EQ(Of(seen, defaulted), std::vector<UINT>{WM_SIZE});
  EXPECT_EQ(Of(seen, full), std::vector<UINT>{WM_SIZE});
  EXPECT_TRUE(Of(seen, fixed).empty());
  for (const WindowSeen& s : seen)
    if (s.hwnd == defaulted) {
      EXPECT_EQ(s.lparam, MAKELPARAM(320, 214));
    }
  winapi::test::PumpUntilIdle();
  seen = Take();
  for (HWND hwnd : {defaulted, fixed, full, hidden}) {
    ASSERT_EQ(Of(seen, hwnd), std::vector<UINT>{WM_SETTINGCHANGE});
    for (const WindowSeen& s : seen)
      if (s.hwnd == hwnd) {
        EXPECT_EQ(s.wparam, WPARAM(SETTINGCHANGE_RESET));
      }
  }
  EXPECT_EQ(winapi::test::Snapshot().width, 320);

  // The same angle again changes nothing; a bad angle is refused.
  EXPECT_TRUE(winapi::test::Rotate(90));
  winapi::test::PumpUntilIdle();
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(winapi::test::Rotate(45));
  EXPECT_FALSE(winapi::test::Rotate(360));

  ASSERT_TRUE(winapi::test::Rotate(0));
  EXPECT_TRUE(Same(WindowRect(defaulted), Rect(0, 26, 240, 320)));
  // A window its owner moved no longer follows the screen.
  MoveWindow(defaulted, 0, 0, 100, 100, TRUE);
  winapi::test::Rotate(270);
  EXPECT_TRUE(Same(WindowRect(defaulted), Rect(0, 0, 100, 100)));
}

// A worker that is not pumping cannot hold a rotation up: its windows' WM_SIZE is posted.
TEST_F(WindowsTest, RotationDoesNotWaitForAnotherThreadsWindows) {
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> pump{false};
  std::vector<UINT> got;
  std::thread worker([&] {
    theirs = CreateWindowExW(0, kClass, u"worker", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    while (!pump) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      got.push_back(msg.message);
      DispatchMessageW(&msg);
    }
    DestroyWindow(theirs);
  });
  while (!theirs) std::this_thread::yield();
  ASSERT_TRUE(winapi::test::Rotate(90));
  EXPECT_TRUE(Same(WindowRect(theirs), Rect(0, 26, 320, 240)));
  pump = true;
  worker.join();
  EXPECT_EQ(got, (std::vector<UINT>{WM_SIZE, WM_SETTINGCHANGE}));
}

// ---- The tray ----

TEST_F(WindowsTest, TrayIsFoundTopmostNeverActiveAndShowsTheForegroundTitle) {
  EXPECT_EQ(FindWindowW(u"tray", u"tray"), tray_);
  EXPECT_EQ(FindWindowW(u"TRAY", nullptr), tray_);
  HWND first = Top(u"First");
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_EQ(Stack({tray_, first}), (std::vector<HWND>{tray_, first}));
  EXPECT_FALSE(SetForegroundWindow(tray_));
  EXPECT_EQ(GetForegroundWindow(), first);
  // Tapping the tray does not activate it either.
  winapi::test::Tap(100, 10);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(GetForegroundWindow(), first);

  // The strip's pixels change with the foreground window's title.
  auto strip = [] {
    winapi::test::Image shot = winapi::test::Snapshot();
    return std::vector<uint8_t>(shot.rgb.begin(), shot.rgb.begin() + 240 * 26 * 3);
  };
  const std::vector<uint8_t> titled = strip();
  SetWindowTextW(first, u"Another title");
  winapi::test::PumpUntilIdle();
  const std::vector<uint8_t> retitled = strip();
  EXPECT_NE(titled, retitled);
  SetWindowTextW(first, u"First");
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(strip(), titled);
  // (WM_USER, 4) asks the tray to repaint its title: paint over it, and it comes back.
  HDC dc = GetDC(tray_);
  RECT all{0, 0, 240, 26};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(tray_, dc);
  EXPECT_NE(strip(), titled);
  PostMessageW(tray_, WM_USER, 4, 0);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(strip(), titled);
  // A window shown later still stays under the tray.
  HWND second = Top(u"Second");
  EXPECT_EQ(Stack({tray_, first, second}), (std::vector<HWND>{tray_, second, first}));
}

// ---- Relations, stacking and activation ----

TEST_F(WindowsTest, ParentsOwnersAndTheChildStyle) {
  HWND main = Top(u"main");
  HWND child = Child(main, 0, 0, 10, 10);
  HWND grandchild = Child(child, 0, 0, 5, 5);
  HWND owned = Top(u"owned", WS_VISIBLE, 0, 0, 50, 50, child);  // owned by child's top window
  EXPECT_EQ(GetParent(child), main);
  EXPECT_EQ(GetParent(grandchild), child);
  EXPECT_EQ(GetParent(owned), main);
  EXPECT_EQ(GetParent(main), nullptr);
  // WS_CHILD stays as it was made.
  SetWindowLongW(child, GWL_STYLE, WS_VISIBLE);
  EXPECT_TRUE(GetWindowLongW(child, GWL_STYLE) & WS_CHILD);
  SetWindowLongW(main, GWL_STYLE, WS_VISIBLE | WS_CHILD);
  EXPECT_FALSE(GetWindowLongW(main, GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(GetParent(child), main);
  // A child without a parent cannot be made.
  EXPECT_EQ(CreateWindowExW(0, kClass, nullptr, WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
}

TEST_F(WindowsTest, DestructionTakesOwnedWindowsFirstThenTheWindowThenItsChildren) {
  HWND main = Top(u"main");
  HWND child = Child(main, 0, 0, 10, 10);
  HWND owned = Top(u"owned", WS_VISIBLE, 0, 0, 50, 50, main);
  HWND owned_child = Child(owned, 0, 0, 5, 5);
  Take();
  ASSERT_TRUE(DestroyWindow(main));
  std::vector<HWND> order;
  for (const WindowSeen& s : Take())
    if (s.message == WM_DESTROY) order.push_back(s.hwnd);
  EXPECT_EQ(order, (std::vector<HWND>{owned, owned_child, main, child}));
  for (HWND hwnd : {main, child, owned, owned_child}) EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowsTest, ShowingAndForegroundRaiseAndActivateWithOwnedWindows) {
  HWND a = Top(u"A");
  HWND owned = Top(u"owned", WS_VISIBLE, 0, 0, 50, 50, a);
  HWND b = Top(u"B");
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(GetForegroundWindow(), b);
  EXPECT_EQ(Stack({a, owned, b}), (std::vector<HWND>{b, owned, a}));
  Take();

  // The running instance's way: the handle with its low bit set.
  HWND asked = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(a) | 1);
  ASSERT_TRUE(SetForegroundWindow(asked));
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_EQ(Stack({a, owned, b}), (std::vector<HWND>{owned, a, b}));
  std::vector<WindowSeen> seen = Take();
  // The old side hears first, each with the other side's handle.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].hwnd, b);
  EXPECT_EQ(seen[0].message, UINT(WM_ACTIVATE));
  EXPECT_EQ(LOWORD(seen[0].wparam), WA_INACTIVE);
  EXPECT_EQ(seen[0].lparam, reinterpret_cast<LPARAM>(a));
  EXPECT_EQ(seen[1].hwnd, a);
  EXPECT_EQ(seen[1].message, UINT(WM_ACTIVATE));
  EXPECT_EQ(LOWORD(seen[1].wparam), WA_ACTIVE);
  EXPECT_EQ(seen[1].lparam, reinterpret_cast<LPARAM>(b));

  // Showing raises and activates; hiding the active window passes activation on.
  ShowWindow(b, SW_SHOW);
  EXPECT_EQ(GetForegroundWindow(), b);
  ShowWindow(b, SW_HIDE);
  EXPECT_EQ(GetForegroundWindow(), owned);
  // Destroying the active owned window gives activation back to its owner.
  DestroyWindow(owned);
  EXPECT_EQ(GetForegroundWindow(), a);
  DestroyWindow(a);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowsTest, FindWindowMatchesClassAndTitleWithoutCaseHiddenOnesToo) {
  HWND shown = Top(u"Video Editor");
  HWND hidden = Top(u"Hidden One", 0);
  struct Case {
    const char16_t* cls;
    const char16_t* title;
    HWND expected;
  } cases[] = {
      {kClass, u"Video Editor", shown}, {u"windowstest", nullptr, hidden},  // topmost first
      {nullptr, u"hidden one", hidden}, {kClass, u"Nope", nullptr},
      {u"NoSuchClass", nullptr, nullptr}, {nullptr, u"tray", tray_},
  };
  for (const Case& c : cases) EXPECT_EQ(FindWindowW(c.cls, c.title), c.expected);
}

// ---- Focus, capture, enabling, text ----

TEST_F(WindowsTest, FocusMovesWithKillFocusThenSetFocus) {
  HWND main = Top(u"main");
  HWND one = Child(main, 0, 0, 10, 10);
  HWND two = Child(main, 20, 0, 10, 10);
  EXPECT_EQ(GetFocus(), main);  // activation gave the window the focus
  Take();
  EXPECT_EQ(SetFocus(one), main);
  EXPECT_EQ(SetFocus(two), one);
  std::vector<WindowSeen> seen = Take();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].hwnd, main);
  EXPECT_EQ(seen[0].message, UINT(WM_KILLFOCUS));
  EXPECT_EQ(seen[1].hwnd, one);
  EXPECT_EQ(seen[1].message, UINT(WM_SETFOCUS));
  EXPECT_EQ(seen[1].wparam, reinterpret_cast<WPARAM>(main));
  EXPECT_EQ(seen[2].hwnd, one);
  EXPECT_EQ(seen[2].message, UINT(WM_KILLFOCUS));
  EXPECT_EQ(seen[2].wparam, reinterpret_cast<WPARAM>(two));
  EXPECT_EQ(seen[3].hwnd, two);
  EXPECT_EQ(seen[3].message, UINT(WM_SETFOCUS));
  // Focusing a window of another top-level window activates that one.
  HWND other = Top(u"other", 0);
  HWND inside = Child(other, 0, 0, 5, 5);
  SetFocus(inside);
  EXPECT_EQ(GetForegroundWindow(), other);
  EXPECT_EQ(GetFocus(), inside);
  // Disabling the focus takes the focus away; a dying focus leaves none.
  EXPECT_FALSE(EnableWindow(inside, FALSE));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(inside));
  EXPECT_TRUE(EnableWindow(inside, TRUE));  // it was disabled
  SetFocus(two);
  DestroyWindow(two);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowsTest, EnablingSendsWmEnableAndReportsTheOldState) {
  HWND hwnd = Top(u"w");
  Take();
  EXPECT_FALSE(EnableWindow(hwnd, FALSE));  // was enabled
  EXPECT_TRUE(EnableWindow(hwnd, FALSE));   // was disabled already: nothing sent
  EXPECT_TRUE(EnableWindow(hwnd, TRUE));
  std::vector<WindowSeen> seen = Take();
  // Disabled, the window also lost the focus it had.
  ASSERT_EQ(Of(seen, hwnd), (std::vector<UINT>{WM_KILLFOCUS, WM_ENABLE, WM_ENABLE}));
  EXPECT_EQ(seen[1].wparam, WPARAM(FALSE));
  EXPECT_EQ(seen[2].wparam, WPARAM(TRUE));
}

TEST_F(WindowsTest, WindowTextRoundTripsAndTruncates) {
  HWND hwnd = Top(u"Video Editor");
  char16_t text[32];
  EXPECT_EQ(GetWindowTextW(hwnd, text, 32), 12);
  EXPECT_EQ(std::u16string(text), u"Video Editor");
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 12);
  EXPECT_EQ(GetWindowTextW(hwnd, text, 6), 5);  // capacity - 1 and the terminator
  EXPECT_EQ(std::u16string(text), u"Video");
  text[0] = u'x';
  EXPECT_EQ(GetWindowTextW(hwnd, text, 0), 0);  // no room: nothing written
  EXPECT_EQ(text[0], u'x');
  EXPECT_TRUE(SetWindowTextW(hwnd, u"Storyboard"));
  EXPECT_EQ(GetWindowTextW(hwnd, text, 32), 10);
  EXPECT_TRUE(SetWindowTextW(hwnd, nullptr));
  EXPECT_EQ(GetWindowTextLengthW(hwnd), 0);
}

// A foreign thread's SetWindowTextW, ShowWindow and MoveWindow run on the owner, inside its
// message retrieval, as sent messages do.
TEST_F(WindowsTest, ForeignThreadCallsRunOnTheOwnerThread) {
  HWND hwnd = Top(u"before", 0, 0, 30, 10, 10);
  Take();
  std::atomic<bool> done{false};
  char16_t read_back[32] = {};
  std::thread worker([&] {
    SetWindowTextW(hwnd, u"after");
    GetWindowTextW(hwnd, read_back, 32);
    ShowWindow(hwnd, SW_SHOW);
    MoveWindow(hwnd, 0, 30, 20, 20, TRUE);
    done = true;
  });
  EXPECT_TRUE(winapi::test::PumpUntil([&] { return done.load(); }, 5000));
  worker.join();
  EXPECT_EQ(std::u16string(read_back), u"after");
  EXPECT_TRUE(IsWindowVisible(hwnd));
  for (const WindowSeen& s : Take()) EXPECT_EQ(s.thread, GetCurrentThreadId()) << s.message;
}

TEST_F(WindowsTest, DeadOrBogusHandlesFailWith1400) {
  HWND gone = Top(u"gone");
  DestroyWindow(gone);
  HWND bogus = reinterpret_cast<HWND>(uintptr_t(0x7777770));
  for (HWND hwnd : {gone, bogus}) {
    char16_t text[8];
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"GetParent", [&] { return GetParent(hwnd) == nullptr; }},
        {"SetForegroundWindow", [&] { return !SetForegroundWindow(hwnd); }},
        {"EnableWindow", [&] { return !EnableWindow(hwnd, TRUE); }},
        {"IsWindowEnabled", [&] { return !IsWindowEnabled(hwnd); }},
        {"SetFocus", [&] { return SetFocus(hwnd) == nullptr; }},
        {"SetCapture", [&] { return SetCapture(hwnd) == nullptr; }},
        {"GetWindowTextW", [&] { return GetWindowTextW(hwnd, text, 8) == 0; }},
        {"GetWindowTextLengthW", [&] { return GetWindowTextLengthW(hwnd) == 0; }},
        {"SetWindowTextW", [&] { return !SetWindowTextW(hwnd, u"x"); }},
        {"ShowWindow", [&] { return !ShowWindow(hwnd, SW_SHOW); }},
        {"MoveWindow", [&] { return !MoveWindow(hwnd, 0, 0, 1, 1, TRUE); }},
    };
    for (const auto& [name, call] : calls) {
      SetLastError(0);
      EXPECT_TRUE(call()) << name;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE)) << name;
    }
  }
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

// ---- Input ----

// What the pen did, as the windows saw it: window, message, client x, y.
struct PenEvent {
  HWND hwnd;
  UINT message;
  int x, y;
  bool operator==(const PenEvent&) const = default;
};
std::vector<PenEvent> PenEvents(const std::vector<WindowSeen>& seen) {
  std::vector<PenEvent> out;
  for (const WindowSeen& s : seen)
    if (s.message >= WM_MOUSEMOVE && s.message <= WM_LBUTTONUP)
      out.push_back({s.hwnd, s.message, int16_t(LOWORD(s.lparam)), int16_t(HIWORD(s.lparam))});
  return out;
}

TEST_F(WindowsTest, TapsHitTheDeepestShownWindowAndDisabledOnesSwallowThem) {
  HWND main = Top(u"main");  // (0,26)-(240,320)
  HWND panel = Child(main, 10, 10, 100, 100);
  HWND under = Child(panel, 0, 0, 50, 50);
  HWND over = Child(panel, 20, 20, 50, 50);  // later: above `under`
  HWND hidden = Child(main, 150, 10, 50, 50, 0);
  HWND off = Child(main, 150, 100, 50, 50, WS_VISIBLE | WS_DISABLED);
  Take();
  struct Case {
    int x, y;
    HWND target;  // null: nobody gets it
    int cx, cy;
  } cases[] = {
      {15, 40, under, 5, 4},     {35, 60, over, 5, 4},    {80, 120, panel, 70, 84},
      {160, 40, main, 160, 14},  {160, 130, nullptr, 0, 0},  // the disabled child swallows it
      {5, 5, tray_, 5, 5},       {300, 10, nullptr, 0, 0},   // off the screen
      {-1, 100, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.target == tray_) {  // the tray's own procedure logs nothing: ask the hit test
      auto& state = winapi::user::TheState();
      std::lock_guard<std::mutex> guard(state.lock);
      POINT local;
      winapi::user::Window* hit = winapi::user::HitTestLocked(POINT{c.x, c.y}, &local);
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(hit->handle, tray_);
      EXPECT_EQ(local.x, c.cx);
      EXPECT_EQ(local.y, c.cy);
      continue;
    }
    winapi::test::Tap(c.x, c.y);
    winapi::test::PumpUntilIdle();
    std::vector<PenEvent> events = PenEvents(Take());
    if (!c.target) {
      EXPECT_TRUE(events.empty()) << c.x << "," << c.y;
      continue;
    }
    EXPECT_EQ(events, (std::vector<PenEvent>{{c.target, WM_LBUTTONDOWN, c.cx, c.cy},
                                             {c.target, WM_LBUTTONUP, c.cx, c.cy}}))
        << c.x << "," << c.y;
  }
  (void)hidden;
  (void)off;
  // A disabled top-level window swallows taps on its children too.
  EnableWindow(main, FALSE);
  winapi::test::Tap(15, 40);
  winapi::test::PumpUntilIdle();
  EXPECT_TRUE(PenEvents(Take()).empty());
}

TEST_F(WindowsTest, MovesComeOnlyWhileThePenIsDownAndCaptureRoutesSigned16BitPoints) {
  HWND main = Top(u"main");
  HWND button = Child(main, 100, 100, 40, 40);
  winapi::test::PenMove(50, 50);  // pen up: no move
  winapi::test::PenDown(110, 130);
  winapi::test::PenMove(115, 135);
  winapi::test::PenUp(115, 135);
  winapi::test::PumpUntilIdle();
  std::vector<WindowSeen> seen = Take();
  EXPECT_EQ(PenEvents(seen), (std::vector<PenEvent>{{button, WM_LBUTTONDOWN, 10, 4},
                                                    {button, WM_MOUSEMOVE, 15, 9},
                                                    {button, WM_LBUTTONUP, 15, 9}}));
  for (const WindowSeen& s : seen)
    if (s.message == WM_MOUSEMOVE || s.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(s.wparam, WPARAM(MK_LBUTTON));
    }

  // With the capture, the pen goes to the holder wherever it is, left of and above it too.
  EXPECT_EQ(SetCapture(button), nullptr);
  EXPECT_EQ(GetCapture(), button);
  winapi::test::PenDown(110, 130);
  winapi::test::PenMove(20, 40);
  winapi::test::PenUp(230, 300);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(PenEvents(Take()), (std::vector<PenEvent>{{button, WM_LBUTTONDOWN, 10, 4},
                                                      {button, WM_MOUSEMOVE, -80, -86},
                                                      {button, WM_LBUTTONUP, 130, 174}}));
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  // A dying holder releases it.
  SetCapture(button);
  DestroyWindow(button);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowsTest, DragSpreadsItsMovesOverTheClock) {
  HWND main = Top(u"main");
  Take();
  winapi::test::Drag(10, 50, 110, 50, 4, 100);
  std::vector<WindowSeen> seen = Take();
  std::vector<PenEvent> events = PenEvents(seen);
  EXPECT_EQ(events, (std::vector<PenEvent>{{main, WM_LBUTTONDOWN, 10, 24},
                                           {main, WM_MOUSEMOVE, 35, 24},
                                           {main, WM_MOUSEMOVE, 60, 24},
                                           {main, WM_MOUSEMOVE, 85, 24},
                                           {main, WM_MOUSEMOVE, 110, 24},
                                           {main, WM_LBUTTONUP, 110, 24}}));
  std::vector<DWORD> ticks;
  for (const WindowSeen& s : seen)
    if (s.message >= WM_MOUSEMOVE && s.message <= WM_LBUTTONUP) ticks.push_back(s.tick);
  EXPECT_EQ(ticks, (std::vector<DWORD>{1000, 1025, 1050, 1075, 1100, 1100}));
}

TEST_F(WindowsTest, QuickSecondTapStaysAButtonDown) {
  HWND main = Top(u"main");
  Take();
  winapi::test::Tap(50, 50);
  winapi::test::Tap(50, 50);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(Of(Take(), main), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN,
                                                 WM_LBUTTONUP}));
}

TEST_F(WindowsTest, KeysGoToTheFocusOrTheActiveWindowAndTextComesAsCharacters) {
  HWND main = Top(u"main");
  HWND edit = Child(main, 0, 0, 50, 20);
  SetFocus(edit);
  Take();
  winapi::test::Key(VK_DOWN);
  winapi::test::Type(u"Hé");
  winapi::test::PumpUntilIdle();
  std::vector<std::pair<UINT, WPARAM>> got;
  for (const WindowSeen& s : Take())
    if (s.hwnd == edit) got.emplace_back(s.message, s.wparam);
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_DOWN},
                                                       {WM_KEYUP, VK_DOWN},
                                                       {WM_CHAR, u'H'},
                                                       {WM_CHAR, u'é'}}));
  // Nothing focused: the active window. A translated key's character is posted, so it comes
  // before the release still in the raw queue.
  SetFocus(nullptr);
  Take();
  winapi::test::Key('A');
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(Of(Take(), main), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
}

// Input is aimed when taken: a tap injected after a post that opens a window lands on it.
TEST_F(WindowsTest, InputIsAimedWhenTakenNotWhenInjected) {
  HWND main = Top(u"main");
  static HWND opened;
  opened = nullptr;
  constexpr UINT kOpen = WM_USER + 7;
  SetWindowLongW(main, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                   if (m == kOpen) {
                     opened = CreateWindowExW(0, u"WindowsTest", u"dialog", WS_VISIBLE, 20, 60,
                                              100, 100, h, nullptr, nullptr, nullptr);
                     return 0;
                   }
                   return LogProc(h, m, w, l);
                 }));
  PostMessageW(main, kOpen, 0, 0);
  winapi::test::Tap(50, 100);
  winapi::test::PumpUntilIdle();
  ASSERT_NE(opened, nullptr);
  std::vector<PenEvent> events = PenEvents(Take());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].hwnd, opened);
}

// Input for a window of another thread waits for that thread, and order is kept.
TEST_F(WindowsTest, InputForAnotherThreadsWindowIsTakenByThatThread) {
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> downs{0};
  std::thread worker([&] {
    theirs = CreateWindowExW(0, kClass, u"worker", WS_VISIBLE, 0, 200, 240, 100, nullptr,
                             nullptr, nullptr, nullptr);
    while (!stop) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_LBUTTONDOWN) ++downs;
        DispatchMessageW(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(theirs);
  });
  while (!theirs) std::this_thread::yield();
  winapi::test::Tap(10, 250);
  EXPECT_TRUE(winapi::test::PumpUntil([&] { return downs.load() == 1; }, 5000));
  stop = true;
  worker.join();
  for (const WindowSeen& s : Take())
    if (s.message == WM_LBUTTONDOWN) {
      EXPECT_NE(s.thread, GetCurrentThreadId());
    }
}

TEST_F(WindowsTest, WindowTreeShowsStackingRectanglesAndFlags) {
  HWND main = Top(u"Video Editor");
  HWND child = Child(main, 5, 6, 30, 40, WS_VISIBLE | WS_DISABLED);
  HWND owned = Top(u"Box", 0, 10, 50, 100, 80, main);
  SetFocus(main);
  SetCapture(child);
  (void)owned;
  EXPECT_EQ(winapi::test::WindowTree(),
            "0 tray \"tray\" (0,0)-(240,26) visible topmost\n"
            "1 WindowsTest \"Box\" (10,50)-(110,130) hidden owner=WindowsTest\n"
            "2 WindowsTest \"Video Editor\" (0,26)-(240,320) visible active focus\n"
            "  WindowsTest \"child\" (5,6)-(35,46) visible disabled capture\n");
  EXPECT_EQ(winapi::test::FindTop(u"Video Editor"), main);
  EXPECT_EQ(winapi::test::FindTop(u"windowstest"), main);  // class names without case
  EXPECT_EQ(winapi::test::FindTop(u"Box"), nullptr);      // hidden
}

// An idle thread blocks: in a second of real time with nothing to do it never wakes.
TEST_F(WindowsTest, AnIdleLoopDoesNotWake) {
  winapi::test::UseManualClock(false);
  winapi::test::SetLoopWatchdog(0);
  HWND main = Top(u"main");
  winapi::test::PumpUntilIdle();
  const uint64_t before = winapi::test::UiWakeups();
  std::thread poster([main] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    PostMessageW(main, WM_USER + 9, 0, 0);
  });
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  poster.join();
  EXPECT_EQ(msg.message, UINT(WM_USER + 9));
  EXPECT_EQ(winapi::test::UiWakeups() - before, 1u);  // the post, and nothing else
}

}  // namespace
