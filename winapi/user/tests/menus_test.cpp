// Menus, accelerator tables and icons made from resources; dialog templates read back; the
// system's cursors.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/rescomp/rescomp.h"
#include "winapi/kernel/resource_format.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/internal/dialog_template.h"
#include "winapi/user/internal/menus.h"
#include "winapi/user/testing.h"

namespace {

std::vector<uint8_t> Compile(const std::string& text) {
  rescomp::Options options;
  options.source_name = "menus.res.txt";
  rescomp::Result result = rescomp::Compile(text, options);
  EXPECT_TRUE(result.ok) << result.error;
  return rescomp::BuildBlob(result.resources);
}

const char kMenus[] =
    "MENU 109\n"
    "  ITEM 40010 \"Save\"\n"
    "  POPUP \"Menu\"\n"
    "    ITEM 40069 \"Insert\"\n"
    "    ITEM 40146 \"Insert Text\"\n"
    "    SEPARATOR\n"
    "    POPUP \"More\"\n"
    "      ITEM 40009 \"Preview\"\n"
    "    END\n"
    "    ITEM 40011 \"Cancel\"\n"
    "  END\n"
    "END\n"
    "DIALOG 5 0,0,10,10\nEND\n";

// A record asking for the item's type and text.
MENUITEMINFOW TypeInfo(LPWSTR text, UINT size) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE;
  info.fType = MFT_STRING;
  info.dwTypeData = text;
  info.cch = size;
  return info;
}

class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::SetStrict(false);
    blob_ = Compile(kMenus);
    ASSERT_TRUE(winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{blob_.data(), blob_.size()}));
    menu_ = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(109));
    ASSERT_NE(menu_, nullptr);
  }
  void TearDown() override {
    if (menu_) DestroyMenu(menu_);
    winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{nullptr, 0});
  }
  std::string Tree() const { return winapi::test::MenuTree(menu_); }

  std::vector<uint8_t> blob_;
  HMENU menu_ = nullptr;
};

TEST_F(MenusTest, LoadMenuBuildsTheTree) {
  EXPECT_EQ(Tree(),
            "40010 \"Save\"\n"
            "popup \"Menu\"\n"
            "  40069 \"Insert\"\n"
            "  40146 \"Insert Text\"\n"
            "  separator\n"
            "  popup \"More\"\n"
            "    40009 \"Preview\"\n"
            "  40011 \"Cancel\"\n");
  HMENU second = LoadMenuW(nullptr, MAKEINTRESOURCEW(109));  // a tree of its own
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, menu_);
  EXPECT_TRUE(DeleteMenu(second, 0, MF_BYPOSITION));
  EXPECT_NE(Tree(), winapi::test::MenuTree(second));
  EXPECT_TRUE(DestroyMenu(second));
}

TEST_F(MenusTest, ItemTextByCommandSearchesPopupsOrByPosition) {
  struct Case {
    UINT item;
    BOOL by_position;
    BOOL ok;
    UINT type;
    std::u16string text;
  } cases[] = {
      {40009, FALSE, TRUE, MFT_STRING, u"Preview"},  // two pop-ups down
      {0, TRUE, TRUE, MFT_STRING, u"Save"},
      {1, TRUE, TRUE, MFT_STRING, u"Menu"},          // the pop-up's own item
      {12345, FALSE, FALSE, 0, u""},
      {2, TRUE, FALSE, 0, u""},
  };
  for (const Case& c : cases) {
    WCHAR text[64] = u"unchanged";
    MENUITEMINFOW info = TypeInfo(text, 64);
    EXPECT_EQ(GetMenuItemInfoW(menu_, c.item, c.by_position, &info), c.ok) << c.item;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
      EXPECT_EQ(std::u16string(text), u"unchanged");
      continue;
    }
    EXPECT_EQ(info.fType, c.type);
    EXPECT_EQ(std::u16string(text), c.text);
    EXPECT_EQ(info.cch, c.text.size());
  }
  // A short buffer gets a cut text; no buffer gets the length.
  WCHAR small[4];
  MENUITEMINFOW info = TypeInfo(small, 4);
  ASSERT_TRUE(GetMenuItemInfoW(menu_, 40146, FALSE, &info));
  EXPECT_EQ(std::u16string(small), u"Ins");
  info.dwTypeData = nullptr;
  ASSERT_TRUE(GetMenuItemInfoW(menu_, 40146, FALSE, &info));
  EXPECT_EQ(info.cch, 11u);
  info.cbSize = 44;  // a 32-bit record size is refused
  EXPECT_FALSE(GetMenuItemInfoW(menu_, 40146, FALSE, &info));
}

TEST_F(MenusTest, SetEnableDeleteInsertEditTheTree) {
  MENUITEMINFOW info = TypeInfo(const_cast<LPWSTR>(u"Add Text"), 0);
  EXPECT_TRUE(SetMenuItemInfoW(menu_, 40146, FALSE, &info));
  EXPECT_EQ(EnableMenuItem(menu_, 40069, MF_BYCOMMAND | MF_GRAYED), DWORD(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(menu_, 40069, MF_GRAYED), DWORD(MF_GRAYED));  // the state before
  EXPECT_EQ(EnableMenuItem(menu_, 0, MF_BYPOSITION | MF_GRAYED), DWORD(MF_ENABLED));
  EXPECT_EQ(EnableMenuItem(menu_, 0, MF_BYPOSITION | MF_ENABLED), DWORD(MF_GRAYED));
  EXPECT_TRUE(DeleteMenu(menu_, 40011, MF_BYCOMMAND));     // inside the pop-up
  EXPECT_TRUE(InsertMenuW(menu_, 40069, MF_BYCOMMAND, 40200, u"First"));  // before 40069
  EXPECT_TRUE(InsertMenuW(menu_, 0xFFFFFFFFu, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(InsertMenuW(menu_, 3, MF_BYPOSITION | MF_GRAYED, 40300, u"Last"));  // = count
  EXPECT_EQ(Tree(),
            "40010 \"Save\"\n"
            "popup \"Menu\"\n"
            "  40200 \"First\"\n"
            "  40069 \"Insert\" grayed\n"
            "  40146 \"Add Text\"\n"
            "  separator\n"
            "  popup \"More\"\n"
            "    40009 \"Preview\"\n"
            "separator\n"
            "40300 \"Last\" grayed\n");

  // The pop-up goes with its item.
  std::vector<winapi::user::MenuEntry> items;
  ASSERT_TRUE(winapi::user::ReadMenu(menu_, &items));
  HMENU popup = items.at(1).popup;
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(DeleteMenu(menu_, 1, MF_BYPOSITION));
  EXPECT_EQ(winapi::test::MenuTree(popup), "");
  EXPECT_FALSE(DestroyMenu(popup));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  EXPECT_EQ(Tree(), "40010 \"Save\"\nseparator\n40300 \"Last\" grayed\n");
}

// The mark is the item's own: enabling or greying leaves it, and a lookup by command finds
// items inside pop-ups.
TEST_F(MenusTest, CheckMarksAreKeptPerItem) {
  EXPECT_EQ(CheckMenuItem(menu_, 40146, MF_BYCOMMAND | MF_CHECKED), DWORD(MF_UNCHECKED));
  EXPECT_EQ(CheckMenuItem(menu_, 40146, MF_CHECKED), DWORD(MF_CHECKED));  // the mark before
  EXPECT_EQ(CheckMenuItem(menu_, 0, MF_BYPOSITION | MF_CHECKED), DWORD(MF_UNCHECKED));
  EnableMenuItem(menu_, 40146, MF_GRAYED);
  EXPECT_EQ(Tree(),
            "40010 \"Save\" checked\n"
            "popup \"Menu\"\n"
            "  40069 \"Insert\"\n"
            "  40146 \"Insert Text\" grayed checked\n"
            "  separator\n"
            "  popup \"More\"\n"
            "    40009 \"Preview\"\n"
            "  40011 \"Cancel\"\n");
  EXPECT_EQ(CheckMenuItem(menu_, 40146, MF_UNCHECKED), DWORD(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(menu_, 999, MF_CHECKED), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
  EXPECT_EQ(Tree().find("40146 \"Insert Text\" grayed\n") != std::string::npos, true);
}

TEST_F(MenusTest, UnknownItemsMenusAndResourcesFail) {
  const std::string before = Tree();
  EXPECT_EQ(EnableMenuItem(menu_, 999, MF_GRAYED), 0xFFFFFFFFu);
  EXPECT_EQ(EnableMenuItem(menu_, 7, MF_BYPOSITION), 0xFFFFFFFFu);
  EXPECT_FALSE(DeleteMenu(menu_, 999, MF_BYCOMMAND));
  EXPECT_FALSE(DeleteMenu(menu_, 2, MF_BYPOSITION));
  EXPECT_FALSE(InsertMenuW(menu_, 999, MF_BYCOMMAND, 1, u"x"));
  EXPECT_FALSE(InsertMenuW(menu_, 3, MF_BYPOSITION, 1, u"x"));  // past the end
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
  MENUITEMINFOW info = TypeInfo(const_cast<LPWSTR>(u"x"), 0);
  EXPECT_FALSE(SetMenuItemInfoW(menu_, 999, FALSE, &info));
  EXPECT_EQ(Tree(), before);

  HMENU stale = menu_;
  EXPECT_TRUE(DestroyMenu(menu_));
  menu_ = nullptr;
  EXPECT_FALSE(DestroyMenu(stale));
  EXPECT_EQ(EnableMenuItem(stale, 0, MF_BYPOSITION), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  EXPECT_FALSE(InsertMenuW(stale, 0, MF_BYPOSITION, 1, u"x"));

  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(110)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadMenuW(reinterpret_cast<HINSTANCE>(uintptr_t(0x999990)), MAKEINTRESOURCEW(109)),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// Menu data that is cut, nests too deep or holds unknown flags is refused as a whole.
// The wait cursor is one shared handle; SetCursor answers with the cursor it replaces, and a
// reset of the window system shows none again.
TEST(CursorTest, TheWaitCursorIsShownAndRestored) {
  winapi::test::ResetWindowSystem();
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_WAIT), wait);
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), wait);
  EXPECT_EQ(winapi::test::CurrentCursor(), nullptr);
  const HCURSOR before = SetCursor(wait);
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_EQ(winapi::test::CurrentCursor(), wait);
  EXPECT_EQ(SetCursor(before), wait);
  EXPECT_EQ(winapi::test::CursorHistory(), (std::vector<HCURSOR>{wait, nullptr}));
  SetCursor(wait);
  winapi::test::ResetWindowSystem();
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_TRUE(winapi::test::CursorHistory().empty());
}

TEST(MenuResourceTest, MalformedMenuDataIsRefused) {
  auto list = [](std::vector<uint8_t> bytes) { return bytes; };
  std::vector<winapi::user::MenuTemplateItem> items;
  const std::vector<uint8_t> good = list({1, 0, 0, 0, 5, 0, 2, 0, 'o', 0, 'k', 0});
  EXPECT_TRUE(winapi::user::ParseMenuResource(good.data(), good.size(), &items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, u"ok");
  std::vector<uint8_t> deep;
  for (int i = 0; i < 9; ++i) deep.insert(deep.end(), {1, 0, 0x10, 0, 0, 0, 0, 0});
  deep.insert(deep.end(), {0, 0});
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {1, 0},                                          // an item promised, none there
      list({1, 0, 0, 0, 5, 0, 9, 0, 'o', 0}),          // text longer than the data
      list({1, 0, 0x04, 0, 5, 0, 0, 0}),               // an unknown flag
      list({1, 0, 0x10, 0, 0, 0, 0, 0}),               // a pop-up without its list
      list({0, 0, 7}),                                 // bytes left over
      deep,
  };
  for (const auto& bytes : bad)
    EXPECT_FALSE(winapi::user::ParseMenuResource(bytes.data(), bytes.size(), &items))
        << bytes.size();
}

// Compiled templates read back field for field; any cut of one is refused.
TEST(DialogTemplateTest, CompiledTemplatesParseBack) {
  rescomp::Options options;
  options.source_name = "dialogs.res.txt";
  rescomp::Result result = rescomp::Compile(
      "DIALOG 204 0,0,439,295 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Upload\"\n"
      "  CONTROL 1041 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|ES_MULTILINE|WS_VSCROLL 5,6,100,40\n"
      "  CONTROL 1044 \"BUTTON\" \"Public\" WS_CHILD|WS_GROUP|BS_AUTORADIOBUTTON -3,60,50,10\n"
      "  CONTROL -1 \"SIPPREF\" \"\" WS_CHILD 0,0,6,6\n"
      "END\n",
      options);
  ASSERT_TRUE(result.ok) << result.error;
  const std::vector<uint8_t>& data = result.resources.at(0).data;
  winapi::user::DialogTemplate dialog;
  ASSERT_TRUE(winapi::user::ParseDialogTemplate(data.data(), data.size(), &dialog));
  EXPECT_EQ(dialog.style, 0x80C80048u);
  EXPECT_EQ(dialog.cx, 439);
  EXPECT_EQ(dialog.cy, 295);
  EXPECT_EQ(dialog.title, u"Upload");
  EXPECT_TRUE(dialog.has_font);
  EXPECT_EQ(dialog.point_size, 8);
  EXPECT_EQ(dialog.face, u"MS Shell Dlg");
  ASSERT_EQ(dialog.items.size(), 3u);
  EXPECT_EQ(dialog.items[0].id, 1041);
  EXPECT_TRUE(dialog.items[0].window_class.is_ordinal);
  EXPECT_EQ(dialog.items[0].window_class.ordinal, 0x81);
  EXPECT_EQ(dialog.items[0].style & WS_VISIBLE, DWORD(WS_VISIBLE));
  EXPECT_EQ(dialog.items[1].window_class.ordinal, 0x80);
  EXPECT_EQ(dialog.items[1].text.text, u"Public");
  EXPECT_EQ(dialog.items[1].x, -3);
  EXPECT_EQ(dialog.items[2].id, 0xFFFF);
  EXPECT_FALSE(dialog.items[2].window_class.is_ordinal);
  EXPECT_EQ(dialog.items[2].window_class.text, u"SIPPREF");
  EXPECT_EQ(dialog.items[2].style & WS_VISIBLE, 0u);
  for (size_t cut = 0; cut < data.size(); ++cut)
    EXPECT_FALSE(winapi::user::ParseDialogTemplate(data.data(), cut, &dialog)) << cut;
}

}  // namespace

namespace {

// What reached the window: WM_COMMAND as (code << 16 | id), key downs as the key.
struct KeyLog {
  std::vector<WPARAM> commands;
  std::vector<WPARAM> keys;
};
KeyLog* g_keys = nullptr;

LRESULT KeyProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_keys && message == WM_COMMAND) g_keys->commands.push_back(wparam);
  if (g_keys && message == WM_KEYDOWN) g_keys->keys.push_back(wparam);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class AcceleratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::SetStrict(true);
    std::vector<rescomp::Resource> resources;
    rescomp::Options options;
    options.source_name = "keys.res.txt";
    rescomp::Result result = rescomp::Compile(
        "ACCELERATORS 2\n"
        "  KEY CTRL 'Q' 40000\n"
        "  KEY CTRL SHIFT 'A' 40002\n"
        "  KEY VK_RETURN 7\n"
        "END\n",
        options);
    ASSERT_TRUE(result.ok) << result.error;
    resources = result.resources;
    rescomp::Resource icon;  // nothing reads an icon's bytes
    icon.type = winapi::resfmt::kTypeGroupIcon;
    icon.id = 101;
    icon.data = {1, 2, 3, 4};
    resources.push_back(icon);
    rescomp::Resource cut;  // an entry without its command
    cut.type = winapi::resfmt::kTypeAccelerators;
    cut.id = 3;
    cut.data = {1, 0, 0x09, 0, 'Q', 0};
    resources.push_back(cut);
    rescomp::Resource odd;  // a character entry, which the compiler never makes
    odd.type = winapi::resfmt::kTypeAccelerators;
    odd.id = 4;
    odd.data = {1, 0, 0x00, 0, 'q', 0, 1, 0, 0, 0};
    resources.push_back(odd);
    blob_ = rescomp::BuildBlob(resources);
    ASSERT_TRUE(winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{blob_.data(), blob_.size()}));
    WNDCLASSW wc{};
    wc.lpfnWndProc = KeyProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
    window_ = CreateWindowExW(0, kClass, u"keys", WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    SetFocus(window_);
    g_keys = &log_;
  }
  void TearDown() override {
    g_keys = nullptr;
    if (window_) DestroyWindow(window_);
    UnregisterClassW(kClass, nullptr);
    winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{nullptr, 0});
  }
  // The program's loop: accelerators first, the rest dispatched.
  void Pump(HACCEL table) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (TranslateAcceleratorW(msg.hwnd, table, &msg)) continue;
      DispatchMessageW(&msg);
    }
  }

  static constexpr const char16_t* kClass = u"AcceleratorTest";
  std::vector<uint8_t> blob_;
  HWND window_ = nullptr;
  KeyLog log_;
};

// A key matches only with exactly its Ctrl and Shift state; a match becomes WM_COMMAND with
// code 1 and the key down never reaches the window.
TEST_F(AcceleratorTest, ChordsBecomeCommands) {
  HACCEL table = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2));
  ASSERT_NE(table, nullptr);
  const struct {
    bool control, shift;
    WPARAM key;
    WPARAM command;  // 0: the key goes through
  } cases[] = {
      {true, false, 'Q', 40000},  {false, false, 'Q', 0}, {true, true, 'Q', 0},
      {true, true, 'A', 40002},   {true, false, 'A', 0},  {false, false, VK_RETURN, 7},
      {true, false, VK_RETURN, 0},
  };
  for (const auto& c : cases) {
    log_ = KeyLog{};
    winapi::test::Chord(c.control, c.shift, c.key);
    Pump(table);
    if (c.command) {
      EXPECT_EQ(log_.commands, std::vector<WPARAM>{MAKEWPARAM(c.command, 1)}) << c.key;
      EXPECT_EQ(std::count(log_.keys.begin(), log_.keys.end(), c.key), 0) << c.key;
    } else {
      EXPECT_TRUE(log_.commands.empty()) << c.key;
      EXPECT_EQ(std::count(log_.keys.begin(), log_.keys.end(), c.key), 1) << c.key;
    }
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);  // released with the chord
  }
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  EXPECT_FALSE(DestroyAcceleratorTable(table));
  MSG key{window_, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_EQ(TranslateAcceleratorW(window_, table, &key), 0);  // a stale table matches nothing
}

TEST_F(AcceleratorTest, MissingAndMalformedTablesAndIcons) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  EXPECT_EQ(LoadAcceleratorsW(self, MAKEINTRESOURCEW(9)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  for (int id : {3, 4}) {
    EXPECT_EQ(LoadAcceleratorsW(self, MAKEINTRESOURCEW(id)), nullptr) << id;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << id;
  }
  HICON icon = LoadIconW(self, MAKEINTRESOURCEW(101));
  ASSERT_NE(icon, nullptr);
  EXPECT_NE(LoadIconW(self, MAKEINTRESOURCEW(101)), icon);  // each load is its own handle
  EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(102)), nullptr);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
}

}  // namespace
