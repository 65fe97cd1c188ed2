// Window titles, menu items, soft-key buttons, the input panel, list scrolling and dialog
// re-layout on real stand-in windows.
#include <gtest/gtest.h>

#include <aygshell.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/base_func.h"
#include "framework/basewnd.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/tests/library_fixture.h"
#include "tools/rescomp/rescomp.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/user/testing.h"

namespace {

std::u16string ShellText(const WString& text) { return text.GetString(); }

std::string Hex(const void* handle) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(uintptr_t(handle)));
  return text;
}

class Screen : public CBaseWnd {
 public:
  LRESULT OnCommand(WPARAM wparam, LPARAM) override {
    commands.push_back(LOWORD(wparam));
    return 0;
  }
  std::vector<UINT> commands;
};

class ShellTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(screen_.Create(u"ShellScreen", u"Screen", WS_VISIBLE, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                               nullptr, kWhiteClassBrush));
    winapi::test::PumpUntilIdle();
  }
  void TearDown() override {
    delete bar_;
    winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{nullptr, 0});
    LibraryTest::TearDown();
  }
  std::u16string Title() {
    WCHAR text[64] = {};
    GetWindowTextW(screen_.GetHwnd(), text, 64);
    return text;
  }
  // The screen's pixels inside a window's rectangle.
  static std::vector<COLORREF> PixelsOf(HWND window) {
    winapi::test::PumpUntilIdle();
    const winapi::test::Image screen = winapi::test::Snapshot();
    RECT place;
    GetWindowRect(window, &place);
    std::vector<COLORREF> pixels;
    for (int y = place.top; y < place.bottom; ++y)
      for (int x = place.left; x < place.right; ++x) pixels.push_back(screen.At(x, y));
    return pixels;
  }
  static int Count(const std::vector<COLORREF>& pixels, COLORREF color) {
    int n = 0;
    for (COLORREF p : pixels) n += p == color;
    return n;
  }

  Screen screen_;
  CCommandBar* bar_ = nullptr;
};

TEST_F(ShellTest, LongTitlesAreCutAndTheTrayRepaints) {
  HWND tray = FindWindowW(u"tray", u"tray");
  ASSERT_NE(tray, nullptr);
  const std::vector<COLORREF> before = PixelsOf(tray);
  SetWindowTitle(screen_.GetHwnd(), u"Seventeen chars!!", false);
  EXPECT_EQ(Title(), u"Seventeen cha...");
  EXPECT_NE(PixelsOf(tray), before);
  SetWindowTitle(screen_.GetHwnd(), u"Sixteen chars!!!", false);
  EXPECT_EQ(Title(), u"Sixteen chars!!!");
  SetWindowTitle(screen_.GetHwnd(), u"Seventeen chars!!", true);
  EXPECT_EQ(Title(), u"Seventeen chars!!");
  SetWindowTitle(screen_.GetHwnd(), nullptr, false);
  EXPECT_EQ(Title(), u"");
  SetWindowTitleById(screen_.GetHwnd(), 103, false);  // "Create Storyboard"
  EXPECT_EQ(Title(), u"Create Storyb...");
}

TEST_F(ShellTest, MenuItemTextsByCommandAndByPosition) {
  HMENU menu = LoadMenuW(library_, MAKEINTRESOURCEW(109));
  ASSERT_NE(menu, nullptr);
  WString text;
  ASSERT_TRUE(GetMenuItemText(menu, 40069, &text, 0));  // inside the pop-up
  EXPECT_EQ(ShellText(text), u"Insert");
  ASSERT_TRUE(GetMenuItemText(menu, 0, &text, MF_BYPOSITION));
  EXPECT_EQ(ShellText(text), u"Save");
  ASSERT_TRUE(GetMenuItemText(menu, 1, &text, MF_BYPOSITION));
  EXPECT_EQ(ShellText(text), u"Menu");
  ASSERT_TRUE(SetMenuItemText(menu, 40069, u"Add", false));
  ASSERT_TRUE(GetMenuItemText(menu, 40069, &text, 0));
  EXPECT_EQ(ShellText(text), u"Add");
  ASSERT_TRUE(SetMenuItemText(menu, 0, u"Keep", true));
  ASSERT_TRUE(GetMenuItemText(menu, 40010, &text, 0));
  EXPECT_EQ(ShellText(text), u"Keep");
  WString kept(u"kept");
  EXPECT_FALSE(GetMenuItemText(menu, 49999, &kept, 0));
  EXPECT_FALSE(GetMenuItemText(menu, 9, &kept, MF_BYPOSITION));
  // Other flags are a caller's mistake: refused.
  EXPECT_FALSE(GetMenuItemText(menu, 40069, &kept, MF_GRAYED));
  EXPECT_FALSE(GetMenuItemText(nullptr, 0, &kept, 0));
  EXPECT_EQ(ShellText(kept), u"kept");
  DestroyMenu(menu);
}

TEST_F(ShellTest, MenuBarButtonsChangeCommandTextAndState) {
  HWND bar = CreateMenuBarRaw(screen_.GetHwnd(), library_, 102, true);
  ASSERT_NE(bar, nullptr);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(SetMenuBarButtonCommand(bar, 40003, 40020, u"Play"), 40020u);
  EXPECT_EQ(SetMenuBarButtonCommand(bar, 49999, 40021, u"None"), 49999u);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Play", u"Menu"}));
  ASSERT_TRUE(winapi::test::SoftKey(0));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(screen_.commands, (std::vector<UINT>{40020}));

  // The label colours as the 5-6-5 screen shows them.
  const COLORREF white = RGB(255, 255, 255), grey = RGB(132, 130, 132);
  const std::vector<COLORREF> enabled = PixelsOf(bar);
  ASSERT_TRUE(SetMenuBarButtonEnabled(bar, 40020, false));
  const std::vector<COLORREF> greyed = PixelsOf(bar);
  EXPECT_GT(Count(enabled, white), Count(greyed, white));
  EXPECT_GT(Count(greyed, grey), Count(enabled, grey));
  ASSERT_TRUE(winapi::test::SoftKey(0));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(screen_.commands.size(), 1u);  // a greyed key does nothing
  ASSERT_TRUE(SetMenuBarButtonEnabled(bar, 40020, true));
  EXPECT_EQ(PixelsOf(bar), enabled);
  EXPECT_FALSE(SetMenuBarButtonEnabled(bar, 49999, true));
  DestroyWindow(bar);
}

TEST_F(ShellTest, CreateMenuBarGreysTheEmptyKey) {
  ASSERT_TRUE(CreateMenuBar(&bar_, screen_.GetHwnd(), 110, false));
  ASSERT_NE(bar_, nullptr);
  HWND first = bar_->GetHwnd();
  winapi::test::PumpUntilIdle();
  ASSERT_TRUE(winapi::test::SoftKey(0));
  winapi::test::PumpUntilIdle();
  EXPECT_TRUE(screen_.commands.empty());
  ASSERT_TRUE(winapi::test::SoftKey(1));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(screen_.commands, (std::vector<UINT>{40014}));
  ASSERT_TRUE(SetMenuBarButton(bar_->GetHwnd(), 40118, TBSTATE_ENABLED));
  ASSERT_TRUE(winapi::test::SoftKey(0));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(screen_.commands, (std::vector<UINT>{40014, 40118}));
  // A second bar replaces the first.
  ASSERT_TRUE(CreateMenuBar(&bar_, screen_.GetHwnd(), 102, false));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(CreateMenuBar(nullptr, screen_.GetHwnd(), 102, false));
}

TEST_F(ShellTest, MenuBarItemsAreEnabledAndReplaced) {
  ASSERT_TRUE(CreateMenuBar(&bar_, screen_.GetHwnd(), 109, false));
  HWND bar = bar_->GetHwnd();
  EXPECT_EQ(EnableMenuBarItem(bar, 40068, MF_GRAYED), DWORD(MF_ENABLED));
  EXPECT_EQ(EnableMenuBarItem(bar, 40068, MF_ENABLED), DWORD(MF_GRAYED));
  EXPECT_EQ(EnableMenuBarItem(bar, 49999, MF_GRAYED), DWORD(-1));
  ASSERT_TRUE(ReplaceMenuBarItem(bar, 0, 40200, u"First"));
  HMENU popup = reinterpret_cast<HMENU>(SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 0));
  WString text;
  ASSERT_TRUE(GetMenuItemText(popup, 0, &text, MF_BYPOSITION));
  EXPECT_EQ(ShellText(text), u"First");
  ASSERT_TRUE(GetMenuItemText(popup, 1, &text, MF_BYPOSITION));
  EXPECT_EQ(ShellText(text), u"Effect");
  EXPECT_FALSE(GetMenuItemText(popup, 40069, &text, 0));
  EXPECT_EQ(EnableMenuBarItem(bar, 40200, MF_GRAYED), DWORD(MF_ENABLED));
}

TEST_F(ShellTest, InputPanelAndListScrolling) {
  EXPECT_FALSE(IsSipVisible(nullptr));
  ShowSip();
  winapi::test::PumpUntilIdle();
  RECT panel{};
  EXPECT_TRUE(IsSipVisible(&panel));
  EXPECT_TRUE(winapi::test::SipOn());
  EXPECT_GT(panel.bottom - panel.top, 0);
  winapi::test::ClearCallLog("shell");
  HWND window = screen_.GetHwnd();
  RECT waiting{};
  ASSERT_FALSE(GetUpdateRect(window, &waiting, FALSE));
  HideSip(window);
  // What the panel covered waits to be painted again.
  ASSERT_TRUE(GetUpdateRect(window, &waiting, FALSE));
  POINT corner{panel.left, panel.top};
  ScreenToClient(window, &corner);
  EXPECT_LE(waiting.top, corner.y);
  EXPECT_GT(waiting.bottom, corner.y);
  winapi::test::PumpUntilIdle();
  EXPECT_FALSE(IsSipVisible(&panel));
  ScrollListTo(window, 5);
  const std::string h = Hex(window);
  EXPECT_EQ(winapi::test::CallLog("shell"),
            (std::vector<std::string>{"ordinal 426 " + h + " 0x0", "ordinal 426 " + h + " 0x1",
                                      "ordinal 113 " + h + " {0x7fffffff 0x5 0x1} 0x1 0x7fffffff"}));
}

INT_PTR QuietDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

class DialogLayoutTest : public StandinTest {
 protected:
  // `patch` may change the compiled resources before they are installed.
  HINSTANCE Compile(const std::string& text,
                    void (*patch)(std::vector<rescomp::Resource>*) = nullptr) {
    rescomp::Options options;
    options.source_name = "layout.res.txt";
    options.folder = root_;
    rescomp::Result compiled = rescomp::Compile(text, options);
    EXPECT_TRUE(compiled.ok) << compiled.error;
    if (patch) patch(&compiled.resources);
    blob_ = rescomp::BuildBlob(compiled.resources);
    EXPECT_TRUE(winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{blob_.data(), blob_.size()}));
    return GetModuleHandleW(nullptr);
  }
  void TearDown() override {
    winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{nullptr, 0});
    StandinTest::TearDown();
  }
  HWND Open(HINSTANCE self, int id) {
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), RT_DIALOG);
    const auto* dialog = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(self, found)));
    return CreateDialogIndirectParamW(self, dialog, nullptr, QuietDialog, 0);
  }
  static RECT PlaceOf(HWND dialog, int id) {
    RECT place;
    HWND item = GetDlgItem(dialog, id);
    GetWindowRect(item, &place);
    POINT corners[2] = {{place.left, place.top}, {place.right, place.bottom}};
    ScreenToClient(dialog, &corners[0]);
    ScreenToClient(dialog, &corners[1]);
    place = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return place;
  }
  std::vector<uint8_t> blob_;
};

// Counts the refreshing messages an item is sent, then lets its own procedure answer.
struct Refreshes {
  static inline WNDPROC original[2] = {};
  static inline int selections = 0, images = 0;
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    selections += message == LB_SETCURSEL || message == CB_SETCURSEL;
    images += message == STM_SETIMAGE;
    const WNDPROC next = GetDlgCtrlID(hwnd) == 1004 ? original[1] : original[0];
    return CallWindowProcW(next, hwnd, message, wparam, lparam);
  }
  static void Watch(HWND item, int slot) {
    original[slot] = reinterpret_cast<WNDPROC>(
        SetWindowLongW(item, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
};

// A template's static may name its picture by number: rescomp writes texts only, so the
// text "ZZ" of the last item is turned into that number (0xFFFF, 7).
void PictureByNumber(std::vector<rescomp::Resource>* resources) {
  for (rescomp::Resource& r : *resources) {
    if (r.type != 5 || r.id != 302) continue;
    std::vector<uint8_t>& d = r.data;
    const uint8_t text[] = {'Z', 0, 'Z', 0, 0, 0};
    for (size_t at = d.size() - sizeof text; at-- > 0;)
      if (std::equal(text, text + sizeof text, d.begin() + ptrdiff_t(at))) {
        const uint8_t number[] = {0xFF, 0xFF, 7, 0};
        d.erase(d.begin() + ptrdiff_t(at), d.begin() + ptrdiff_t(at + sizeof text));
        d.insert(d.begin() + ptrdiff_t(at), number, number + sizeof number);
        return;
      }
  }
  ADD_FAILURE() << "no picture text to turn into a number";
}

TEST_F(DialogLayoutTest, APictureNamedByNumberIsLoadedAnew) {
  // A 3x2 24-bit picture, bottom-up.
  std::vector<uint8_t> bmp(54 + 2 * 12, 0x40);
  const uint32_t fields[] = {uint32_t(bmp.size()), 0, 54, 40, 3, 2};
  bmp[0] = 'B';
  bmp[1] = 'M';
  for (int i = 0; i < 6; ++i)
    for (int b = 0; b < 4; ++b) bmp[size_t(2 + 4 * i + b)] = uint8_t(fields[i] >> (8 * b));
  for (size_t i = 26; i < 54; ++i) bmp[i] = 0;
  bmp[26] = 1;   // planes
  bmp[28] = 24;  // bits
  ASSERT_TRUE(testsupport::WriteFile(root_ + "/pic.bmp", bmp));
  HINSTANCE self = Compile(
      "BITMAP 7 \"pic.bmp\"\n"
      "DIALOG 302 0,0,160,100 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Picture\"\n"
      "  CONTROL 1003 \"BUTTON\" \"Go\" WS_CHILD|WS_VISIBLE 100,80,50,14\n"
      "  CONTROL 1005 \"STATIC\" \"ZZ\" WS_CHILD|WS_VISIBLE|SS_BITMAP 4,4,20,20\n"
      "END\n",
      PictureByNumber);
  HWND dialog = Open(self, 302);
  ASSERT_NE(dialog, nullptr);
  HWND picture = GetDlgItem(dialog, 1005);
  ASSERT_NE(picture, nullptr);
  // The program put a picture of its own there meanwhile.
  HDC screen = GetDC(nullptr);
  HBITMAP own = CreateCompatibleBitmap(screen, 9, 9);
  ReleaseDC(nullptr, screen);
  SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(own));
  Refreshes::images = 0;
  Refreshes::Watch(picture, 0);
  ASSERT_TRUE(ApplyDialogLayout(self, dialog, 302));
  EXPECT_EQ(Refreshes::images, 1);
  auto shown = reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, own);
  BITMAP info{};
  ASSERT_TRUE(GetObjectW(shown, sizeof info, &info));
  EXPECT_EQ(info.bmWidth, 3);
  EXPECT_EQ(info.bmHeight, 2);
  WCHAR text[8] = {};
  GetWindowTextW(GetDlgItem(dialog, 1003), text, 8);
  EXPECT_EQ(std::u16string(text), u"Go");
  DestroyWindow(dialog);
  DeleteObject(own);
  DeleteObject(shown);
}

TEST_F(DialogLayoutTest, ItemsGoBackToTheirTemplateRectangles) {
  HINSTANCE self = Compile(
      "DIALOG 300 0,0,160,100 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Layout\"\n"
      "  CONTROL 1001 \"STATIC\" \"Name\" WS_CHILD|WS_VISIBLE|SS_LEFT 7,7,60,10\n"
      "  CONTROL 1002 \"COMBOBOX\" \"\" WS_CHILD|WS_VISIBLE|CBS_DROPDOWNLIST 7,20,100,60\n"
      "  CONTROL 1003 \"BUTTON\" \"Go\" WS_CHILD|WS_VISIBLE 100,80,50,14\n"
      "  CONTROL -1 \"STATIC\" \"\" WS_CHILD 0,0,4,4\n"
      "  CONTROL 1004 \"LISTBOX\" \"\" WS_CHILD|WS_VISIBLE|1 110,7,45,30\n"
      "END\n"
      "DIALOG 301 0,0,160,100 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Twice\"\n"
      "  CONTROL -1 \"STATIC\" \"a\" WS_CHILD 0,0,4,4\n"
      "  CONTROL -1 \"STATIC\" \"b\" WS_CHILD 10,0,4,4\n"
      "END\n");
  HWND dialog = Open(self, 300);
  ASSERT_NE(dialog, nullptr);
  HWND combo = GetDlgItem(dialog, 1002);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"one"));
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"two"));
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  HWND list = GetDlgItem(dialog, 1004);
  ASSERT_NE(list, nullptr);
  for (const char16_t* item : {u"a", u"b", u"c", u"d", u"e", u"f"})
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  SendMessageW(list, LB_SETCURSEL, 4, 0);
  const int ids[] = {1001, 1002, 1003, 1004};
  const RECT units[] = {{7, 7, 67, 17}, {7, 20, 107, 80}, {100, 80, 150, 94}, {110, 7, 155, 37}};
  for (int id : ids) MoveWindow(GetDlgItem(dialog, id), 1, 1, 5, 5, FALSE);
  Refreshes::selections = 0;
  Refreshes::Watch(combo, 0);
  Refreshes::Watch(list, 1);
  ASSERT_TRUE(ApplyDialogLayout(self, dialog, 300));
  EXPECT_EQ(Refreshes::selections, 2);  // the list box's and the combo box's, set again
  for (int i = 0; i < 4; ++i) {
    RECT expected = units[i];
    MapDialogRect(dialog, &expected);
    const RECT place = PlaceOf(dialog, ids[i]);
    EXPECT_EQ(place.left, expected.left) << ids[i];
    EXPECT_EQ(place.top, expected.top) << ids[i];
    EXPECT_EQ(place.right, expected.right) << ids[i];
    if (ids[i] != 1002) {  // a closed list is lower than its template
      EXPECT_EQ(place.bottom, expected.bottom) << ids[i];
    }
  }
  WCHAR text[16] = {};
  GetWindowTextW(GetDlgItem(dialog, 1003), text, 16);
  EXPECT_EQ(std::u16string(text), u"Go");
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 4);
  EXPECT_FALSE(ApplyDialogLayout(self, dialog, 399));  // no such template
  DestroyWindow(dialog);

  HWND twice = Open(self, 301);
  ASSERT_NE(twice, nullptr);
  EXPECT_FALSE(ApplyDialogLayout(self, twice, 301));
  DestroyWindow(twice);
}

}  // namespace
