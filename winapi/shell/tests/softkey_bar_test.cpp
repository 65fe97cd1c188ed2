// Soft-key bars and their pop-up menus: what a press posts and in which order, the keys' state
// messages, bars of several windows, bad records; and a golden picture of a bar.
#include <cstdlib>

#include "winapi/shell/tests/shell_fixture.h"
#include "winapi/user/menu_testing.h"

namespace {

using SoftKeyBar = ShellTest;

const Seen Command(HWND to, WORD id) { return Seen{to, WM_COMMAND, MAKEWPARAM(id, 0), 0}; }

TEST_F(SoftKeyBar, LibraryMenu102ShowsItsTwoKeysAndTheLeftKeyPostsItsCommand) {
  InstallLibraryMenus();
  HWND frame = Frame();
  HWND bar = Bar(frame, 102);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"OK", u"Menu"}));
  RECT place;
  GetWindowRect(bar, &place);
  EXPECT_EQ(place.top, 294);
  EXPECT_EQ(place.bottom, 320);
  EXPECT_EQ(GetParent(bar), frame) << "owned by its parent's top-level window";
  EXPECT_EQ(GetForegroundWindow(), frame) << "a bar never becomes active";

  ASSERT_TRUE(winapi::test::SoftKey(0));
  EXPECT_TRUE(log_.empty()) << "posted, not sent: nothing before the loop runs";
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(SeenOf(WM_COMMAND), (std::vector<Seen>{Command(frame, 40003)}));

  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(bar, SHCMBM_GETMENU, 0, 0));
  EXPECT_EQ(winapi::test::MenuTree(menu),
            "40003 \"OK\"\npopup \"Menu\"\n  40001 \"About...\"\n  40002 \"Exit\"\n");
}

TEST_F(SoftKeyBar, RightKeyOpensThePopupAndChoosingExitPostsAfterInitMenuPopup) {
  InstallLibraryMenus();
  HWND frame = Frame();
  HWND bar = Bar(frame, 102);
  ASSERT_NE(bar, nullptr);
  HMENU popup = reinterpret_cast<HMENU>(SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 0));
  ASSERT_NE(popup, nullptr);
  std::vector<std::u16string> open_items;
  probe = [&] { open_items = winapi::test::OpenMenuItems(); };
  ASSERT_TRUE(winapi::test::RunScript({"choose \"Exit\""}));
  ASSERT_TRUE(winapi::test::SoftKey(1));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(open_items, (std::vector<std::u16string>{u"About...", u"Exit"}));
  const std::vector<Seen> expected = {
      {frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 1}, Command(frame, 40002)};
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(winapi::test::OpenPopupMenu(), nullptr);
  EXPECT_EQ(winapi::test::ModalLoopsRunning(), 0);
}

TEST_F(SoftKeyBar, APopupCancelledOrTappedOnADisabledItemPostsNothing) {
  InstallLibraryMenus();
  HWND frame = Frame();
  HWND bar = Bar(frame, 102);
  HMENU popup = reinterpret_cast<HMENU>(SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 0));
  EnableMenuItem(popup, 40001, MF_GRAYED);
  const struct {
    const char* name;
    std::vector<std::string> script;
    bool close_from_probe;
  } cases[] = {
      {"tap outside", {"tap 120 100"}, false},
      {"disabled item, then BACK", {"choose \"About...\"", "key BACK"}, false},
      {"WM_CLOSE", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    probe = [&] {
      if (c.close_from_probe) SendMessageW(winapi::test::OpenPopupMenu(), WM_CLOSE, 0, 0);
    };
    ASSERT_TRUE(winapi::test::RunScript(c.script));
    ASSERT_TRUE(winapi::test::SoftKey(1));
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(SeenOf(WM_INITMENUPOPUP).size(), 1u);
    EXPECT_TRUE(SeenOf(WM_COMMAND).empty());
    EXPECT_EQ(winapi::test::OpenPopupMenu(), nullptr);
  }
}

TEST_F(SoftKeyBar, ButtonInfoGreysRenamesAndRenumbersAKey) {
  InstallLibraryMenus();
  HWND frame = Frame();
  HWND bar = Bar(frame, 102);
  TBBUTTONINFO info{};
  info.cbSize = sizeof(info);
  info.dwMask = TBIF_STATE;
  info.fsState = TBSTATE_INDETERMINATE;
  EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFO, 40003, reinterpret_cast<LPARAM>(&info)));
  winapi::test::SoftKey(0);
  winapi::test::PumpUntilIdle();
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty()) << "a greyed key posts nothing";
  EXPECT_TRUE(winapi::test::SoftKeyGreyed(0));
  EXPECT_FALSE(winapi::test::SoftKeyGreyed(1));
  EXPECT_FALSE(winapi::test::SoftKeyGreyed(2));

  info.fsState = TBSTATE_ENABLED;
  EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFO, 40003, reinterpret_cast<LPARAM>(&info)));
  EXPECT_FALSE(winapi::test::SoftKeyGreyed(0));
  info.dwMask = TBIF_COMMAND | TBIF_TEXT;
  info.idCommand = 40050;
  char16_t text[] = u"&Save";
  info.pszText = text;
  EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFO, 40003, reinterpret_cast<LPARAM>(&info)));
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Save", u"Menu"}));
  winapi::test::SoftKey(0);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(SeenOf(WM_COMMAND), (std::vector<Seen>{Command(frame, 40050)}));

  EXPECT_FALSE(SendMessageW(bar, TB_SETBUTTONINFO, 40003, reinterpret_cast<LPARAM>(&info)))
      << "the old command names no key now";
  info.cbSize = sizeof(info) - 4;
  EXPECT_FALSE(SendMessageW(bar, TB_SETBUTTONINFO, 40050, reinterpret_cast<LPARAM>(&info)));
  TBINSERTMARK mark{5, 7};
  POINT point{10, 10};
  EXPECT_EQ(SendMessageW(bar, TB_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(&point),
                         reinterpret_cast<LPARAM>(&mark)),
            0);
  EXPECT_EQ(mark.iButton, -1);
}

TEST_F(SoftKeyBar, TheForegroundWindowsBarIsOnTopAndAPageBarPostsToThePage) {
  InstallLibraryMenus();
  HWND first = Frame(u"First");
  Bar(first, 102);
  HWND second = Frame(u"Second");
  HWND page = CreateWindowExW(0, u"ShellTestFrame", u"page", WS_CHILD | WS_VISIBLE, 0, 0, 100,
                              100, second, nullptr, nullptr, nullptr);
  SHMENUBARINFO info{};
  info.cbSize = sizeof(info);
  info.hwndParent = page;
  info.dwFlags = SHCMBF_HMENU;
  info.nToolBarId = 109;
  info.hInstRes = GetModuleHandleW(nullptr);
  ASSERT_TRUE(SHCreateMenuBar(&info));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels()[0], u"Save");
  winapi::test::SoftKey(0);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(SeenOf(WM_COMMAND), (std::vector<Seen>{Command(page, 40010)}));

  SetForegroundWindow(first);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels()[0], u"OK");
  DestroyWindow(first);
  winapi::test::PumpUntilIdle();
  SetForegroundWindow(second);
  EXPECT_EQ(winapi::test::SoftKeyLabels()[0], u"Save") << "the bar went with its owner";
}

TEST_F(SoftKeyBar, BarsFollowTheStripWhenTheScreenTurns) {
  InstallLibraryMenus();
  HWND bar = Bar(Frame(), 102);
  ASSERT_TRUE(winapi::test::Rotate(90));
  winapi::test::PumpUntilIdle();
  RECT place;
  GetWindowRect(bar, &place);
  EXPECT_EQ(place.left, 0);
  EXPECT_EQ(place.right, 320);
  EXPECT_EQ(place.top, 214);
  EXPECT_EQ(place.bottom, 240);
  winapi::test::SoftKey(0);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(SeenOf(WM_COMMAND).size(), 1u);
}

TEST_F(SoftKeyBar, BadRecordsAndUnknownMenusFailWithoutAWindow) {
  InstallLibraryMenus();
  HWND frame = Frame();
  SHMENUBARINFO info{};
  info.cbSize = 36;  // the 32-bit size
  info.hwndParent = frame;
  info.dwFlags = SHCMBF_HMENU;
  info.nToolBarId = 102;
  info.hInstRes = GetModuleHandleW(nullptr);
  EXPECT_FALSE(SHCreateMenuBar(&info));
  info.cbSize = sizeof(info);
  info.nToolBarId = 9999;
  EXPECT_FALSE(SHCreateMenuBar(&info));
  info.hwndParent = nullptr;
  info.nToolBarId = 102;
  EXPECT_FALSE(SHCreateMenuBar(&info));
  EXPECT_FALSE(SHCreateMenuBar(nullptr));
  EXPECT_FALSE(winapi::test::SoftKey(0)) << "no bar was made";
  EXPECT_EQ(winapi::test::WindowTree().find("menu_worker"), std::string::npos);

  HWND empty = Bar(frame, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(winapi::test::SoftKeyLabels().empty());
  EXPECT_EQ(SendMessageW(empty, SHCMBM_GETSUBMENU, 0, 0), 0);
  winapi::test::SoftKey(1);
  winapi::test::PumpUntilIdle();
  EXPECT_TRUE(log_.empty());
}

// A menu-bar resource: each button is a key labelled by its string; a plain button posts its
// command, a button with a menu opens it. A resource cut short or naming a missing menu makes
// no bar.
TEST_F(SoftKeyBar, MenuBarResourceButtonsAreKeys) {
  InstallResources(
      "STRING 103 \"OK\"\nSTRING 104 \"Tools\"\n"
      "MENU 5\n  ITEM 40010 \"Trim\"\nEND\n"
      "MENUBAR 102\n  BUTTON 40000 103\n  BUTTON 40001 104 POPUP 5\nEND\n"
      "MENUBAR 103\n  BUTTON 40000 103 POPUP 77\nEND\n");
  HWND frame = Frame();
  SHMENUBARINFO info{};
  info.cbSize = sizeof(info);
  info.hwndParent = frame;
  info.nToolBarId = 102;
  info.hInstRes = GetModuleHandleW(nullptr);
  ASSERT_TRUE(SHCreateMenuBar(&info));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"OK", u"Tools"}));
  ASSERT_TRUE(winapi::test::SoftKey(0));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(SeenOf(WM_COMMAND), (std::vector<Seen>{Command(frame, 40000)}));
  HMENU tools = reinterpret_cast<HMENU>(SendMessageW(info.hwndMB, SHCMBM_GETSUBMENU, 0, 40001));
  EXPECT_EQ(winapi::test::MenuTree(tools), "40010 \"Trim\"\n");
  DestroyWindow(info.hwndMB);

  info.hwndMB = nullptr;
  info.nToolBarId = 103;  // its menu does not exist
  EXPECT_FALSE(SHCreateMenuBar(&info));
  info.nToolBarId = 104;  // no such resource
  EXPECT_FALSE(SHCreateMenuBar(&info));
  EXPECT_EQ(info.hwndMB, nullptr);
}

// A bitmap file of w x h pixels, 24 bits, bottom-up.
std::string WriteBitmap(const std::string& folder, int w, int h) {
  const std::string path = folder + "/keys.bmp";
  const int row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> file(54 + size_t(row) * h, 0x80);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, uint32_t(file.size()));
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  file[26] = 1;
  file[27] = 0;
  file[28] = 24;
  file[29] = 0;
  for (size_t at = 30; at < 54; ++at) file[at] = 0;
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  return path;
}

TEST_F(SoftKeyBar, CommandBarAddBitmapCountsImagesOfAModuleBitmap) {
  WriteBitmap(root_, 32, 16);
  InstallResources("BITMAP 7 \"keys.bmp\"\nMENU 102\n  ITEM 1 \"A\"\nEND\n", root_);
  HWND frame = Frame();
  HWND bar = Bar(frame, 102);
  HINSTANCE self = GetModuleHandleW(nullptr);
  EXPECT_EQ(CommandBar_AddBitmap(bar, self, 7, 2, 16, 16), 0);
  EXPECT_EQ(CommandBar_AddBitmap(bar, self, 7, 1, 16, 16), 2);
  EXPECT_EQ(winapi::test::SoftKeyImages(bar), 3);
  EXPECT_EQ(CommandBar_AddBitmap(bar, self, 8, 1, 16, 16), -1) << "no such bitmap";
  EXPECT_EQ(CommandBar_AddBitmap(bar, self, 7, 3, 16, 16), -1) << "the bitmap holds two";
  EXPECT_EQ(CommandBar_AddBitmap(frame, self, 7, 1, 16, 16), -1) << "not a bar";
  EXPECT_EQ(winapi::test::SoftKeyLabels(), std::vector<std::u16string>{u"A"});
}

TEST_F(SoftKeyBar, GoldenBarWithAGreyedKey) {
  InstallLibraryMenus();
  HWND bar = Bar(Frame(), 102);
  TBBUTTONINFO info{};
  info.cbSize = sizeof(info);
  info.dwMask = TBIF_STATE;
  info.fsState = TBSTATE_INDETERMINATE;
  SendMessageW(bar, TB_SETBUTTONINFO, 40003, reinterpret_cast<LPARAM>(&info));
  winapi::test::PumpUntilIdle();
  const winapi::test::Image screen = winapi::test::Snapshot();
  winapi::test::Image strip;
  strip.width = screen.width;
  strip.height = 26;
  strip.rgb.assign(screen.rgb.end() - size_t(strip.width) * strip.height * 3, screen.rgb.end());
  const std::string golden = CLIPSMITH_SOURCE_DIR "/winapi/shell/tests/data/bar-greyed-ok.png";
  // CLIPSMITH_UPDATE_GOLDEN=1 build/bin/winapi_shell_tests --gtest_filter='*Golden*'
  if (std::getenv("CLIPSMITH_UPDATE_GOLDEN")) {
    ASSERT_TRUE(strip.SavePng(golden));
  }
  std::string why;
  EXPECT_TRUE(strip.ComparePng(golden, 24, &why)) << why;
}

}  // namespace

namespace {

TEST_F(SoftKeyBar, MessageBoxButtonsShowOnTheSoftKeysAndAKeyAnswersTheBox) {
  HWND frame = Frame();
  ASSERT_TRUE(winapi::test::RunScript({"softkey right", "expect box \"Save first?\""}));
  EXPECT_EQ(MessageBoxW(frame, u"Save first?", u"Clip", MB_YESNO), IDNO);
  EXPECT_TRUE(winapi::test::RunScriptNow());  // the expectation, once the box has gone
  EXPECT_TRUE(winapi::test::SoftKeyLabels().empty()) << "the bar went with the box";
  ASSERT_TRUE(winapi::test::RunScript({"softkey left", "expect box \"Saved.\""}));
  EXPECT_EQ(MessageBoxW(frame, u"Saved.", u"Clip", MB_OK), IDOK);
  EXPECT_TRUE(winapi::test::RunScriptNow());
}

}  // namespace
