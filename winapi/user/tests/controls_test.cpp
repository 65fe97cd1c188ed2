// The controls as a dialog's user meets them: statics that let taps through, buttons that
// click, check and group, edits that take characters up to their limit, and drop-down lists;
// their notifications, their colours from the parent, and messages sent to the wrong kind.
#include "tools/rescomp/internal/encoders.h"
#include "winapi/device/session.h"
#include "winapi/user/tests/dialog_fixture.h"

namespace dialogs_test {
namespace {

using winapi::test::Key;
using winapi::test::PumpUntilIdle;
using winapi::test::RunScript;
using winapi::test::Tap;
using winapi::test::Type;

// Every kind of control the stand-in provides, in one template.
const char kControls[] =
    "DIALOG 300 0,0,160,200 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Controls\"\n"
    "  CONTROL 10 \"STATIC\" \"Pan && Zoom\" WS_CHILD|WS_VISIBLE|SS_LEFT 4,4,150,10\n"
    "  CONTROL 11 \"STATIC\" \"\" WS_CHILD|WS_VISIBLE|SS_BITMAP 4,16,20,20\n"
    "  CONTROL 20 \"BUTTON\" \"Go\" WS_CHILD|WS_VISIBLE|WS_TABSTOP|BS_PUSHBUTTON 4,40,40,14\n"
    "  CONTROL 21 \"BUTTON\" \"Keep\" WS_CHILD|WS_VISIBLE|WS_TABSTOP|BS_AUTOCHECKBOX 50,40,60,12\n"
    "  CONTROL 22 \"BUTTON\" \"Plain\" WS_CHILD|WS_VISIBLE|BS_CHECKBOX 110,40,40,12\n"
    "  CONTROL 30 \"BUTTON\" \"A\" WS_CHILD|WS_VISIBLE|WS_GROUP|BS_AUTORADIOBUTTON 4,56,30,12\n"
    "  CONTROL 31 \"BUTTON\" \"B\" WS_CHILD|WS_VISIBLE|BS_AUTORADIOBUTTON 40,56,30,12\n"
    "  CONTROL 32 \"BUTTON\" \"C\" WS_CHILD|WS_VISIBLE|WS_GROUP|BS_AUTORADIOBUTTON 76,56,30,12\n"
    "  CONTROL 33 \"BUTTON\" \"D\" WS_CHILD|WS_VISIBLE|BS_RADIOBUTTON 112,56,30,12\n"
    "  CONTROL 40 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|WS_BORDER|WS_TABSTOP|ES_AUTOHSCROLL 4,72,100,14\n"
    "  CONTROL 41 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|WS_BORDER|ES_PASSWORD 4,88,60,14\n"
    "  CONTROL 42 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|WS_BORDER 70,88,60,14\n"
    "  CONTROL 43 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|WS_BORDER|WS_VSCROLL|ES_MULTILINE|ES_READONLY 4,104,100,40\n"
    "  CONTROL 44 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|WS_BORDER|ES_MULTILINE|ES_AUTOVSCROLL 110,104,46,40\n"
    "  CONTROL 50 \"COMBOBOX\" \"\" WS_CHILD|WS_VISIBLE|WS_VSCROLL|WS_TABSTOP|CBS_DROPDOWNLIST 4,150,100,60\n"
    "  CONTROL 60 \"LISTBOX\" \"\" WS_CHILD|WS_VISIBLE|WS_BORDER|1 110,150,46,40\n"
    "  CONTROL -1 \"SIPPREF\" \"\" WS_CHILD -10,-10,6,6\n"
    "END\n";

class ControlsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Install(kControls);
    main_ = MainWindow();
    dialog_ = CreateDialogIndirectParamW(nullptr, Template(300), main_, RecordingProc, 0);
    ASSERT_NE(dialog_, nullptr);
    PumpUntilIdle();
    recorder_.sent.clear();
  }
  void TearDown() override {
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
    DialogTest::TearDown();
  }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  void TapItem(int id) {
    const POINT p = CentreOf(Item(id));
    Tap(p.x, p.y);
    PumpUntilIdle();
  }
  // The WM_COMMAND notifications the dialog got, as (id, code).
  std::vector<std::pair<int, int>> Notifications() const {
    std::vector<std::pair<int, int>> out;
    for (const Sent& s : recorder_.sent)
      if (s.hwnd == dialog_ && s.message == WM_COMMAND)
        out.push_back({LOWORD(s.wparam), HIWORD(s.wparam)});
    return out;
  }
  std::u16string TextOf(int id) const {
    char16_t text[256] = {};
    GetWindowTextW(Item(id), text, 256);
    return text;
  }

  HWND main_ = nullptr;
  HWND dialog_ = nullptr;
};

using Pairs = std::vector<std::pair<int, int>>;

TEST(ControlStyles, TheResourceCompilersNamesHaveTheHeadersValues) {
  const struct {
    const char* name;
    DWORD value;
  } names[] = {
      {"WS_CAPTION", WS_CAPTION},       {"WS_BORDER", WS_BORDER},
      {"WS_VSCROLL", WS_VSCROLL},       {"WS_HSCROLL", WS_HSCROLL},
      {"WS_SYSMENU", WS_SYSMENU},       {"WS_GROUP", WS_GROUP},
      {"WS_TABSTOP", WS_TABSTOP},       {"DS_SETFONT", DS_SETFONT},
      {"ES_LEFT", ES_LEFT},             {"ES_CENTER", ES_CENTER},
      {"ES_RIGHT", ES_RIGHT},           {"ES_MULTILINE", ES_MULTILINE},
      {"ES_PASSWORD", ES_PASSWORD},     {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
      {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_READONLY", ES_READONLY},
      {"SS_LEFT", SS_LEFT},             {"SS_CENTER", SS_CENTER},
      {"SS_RIGHT", SS_RIGHT},           {"SS_BITMAP", SS_BITMAP},
      {"SS_NOTIFY", SS_NOTIFY},         {"BS_PUSHBUTTON", BS_PUSHBUTTON},
      {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
      {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON},
      {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON}, {"CBS_DROPDOWN", CBS_DROPDOWN},
      {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
  };
  for (const auto& entry : names) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(rescomp::LookupStyleName(entry.name, &value)) << entry.name;
    EXPECT_EQ(value, entry.value) << entry.name;
  }
}

TEST_F(ControlsTest, EveryKindIsMadeWithItsIdClassAndVisibility) {
  const std::string tree = winapi::test::WindowTree();
  for (const char* line :
       {"Dialog \"Controls\"", "STATIC \"Pan && Zoom\"", " id=10 visible", "BUTTON \"Go\"",
        " id=20 visible", " id=33 visible", "EDIT \"\"", " id=44 visible", "COMBOBOX \"\"",
        " id=50 visible", "LISTBOX \"\"", " id=60 visible", "SIPPREF \"\" (-", " id=-1 hidden"})
    EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
}

TEST_F(ControlsTest, TapsOnAStaticGoToItsParent) {
  const POINT p = CentreOf(Item(10));
  Tap(p.x, p.y);
  PumpUntilIdle();
  std::vector<UINT> got = recorder_.MessagesOf(dialog_);
  EXPECT_NE(std::find(got.begin(), got.end(), UINT(WM_LBUTTONDOWN)), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), UINT(WM_LBUTTONUP)), got.end());
  // The point is the dialog's own.
  RECT dialog_rect{};
  GetWindowRect(dialog_, &dialog_rect);
  for (const Sent& s : recorder_.sent)
    if (s.hwnd == dialog_ && s.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(int16_t(LOWORD(s.lparam)), p.x - dialog_rect.left);
      EXPECT_EQ(int16_t(HIWORD(s.lparam)), p.y - dialog_rect.top);
    }
}

TEST_F(ControlsTest, StaticsTakeTheParentsColoursAndShowTheirPicture) {
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  recorder_.handler = [&](HWND, UINT message, WPARAM wparam, LPARAM lparam) -> INT_PTR {
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lparam) == Item(10)) {
      SetTextColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 255));
      return reinterpret_cast<INT_PTR>(red);
    }
    return 0;
  };
  // A green picture, 8x8.
  HDC screen = GetDC(nullptr);
  HBITMAP picture = CreateCompatibleBitmap(screen, 8, 8);
  ReleaseDC(nullptr, screen);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, picture);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT all{0, 0, 8, 8};
  FillRect(memory, &all, green);
  SelectObject(memory, old);
  DeleteDC(memory);
  EXPECT_EQ(SendMessageW(Item(11), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)), 0);
  EXPECT_EQ(SendMessageW(Item(11), STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(picture));
  InvalidateRect(Item(10), nullptr, TRUE);
  PumpUntilIdle();
  RECT text_rect{}, picture_rect{};
  GetWindowRect(Item(10), &text_rect);
  GetWindowRect(Item(11), &picture_rect);
  const winapi::test::Image shot = winapi::test::Snapshot();
  EXPECT_EQ(shot.At(text_rect.right - 2, text_rect.bottom - 2), RGB(255, 0, 0));  // the brush
  int blue = 0;  // the text, in the parent's colour
  for (int y = text_rect.top; y < text_rect.bottom; ++y)
    for (int x = text_rect.left; x < text_rect.right; ++x)
      blue += shot.At(x, y) == RGB(0, 0, 255);
  EXPECT_GT(blue, 5);
  EXPECT_EQ(shot.At(picture_rect.left + 3, picture_rect.top + 3), RGB(0, 255, 0));
  // The static hands the picture back; the caller frees it.
  EXPECT_EQ(SendMessageW(Item(11), STM_SETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(picture));
  DeleteObject(picture);
  DeleteObject(green);
  DestroyWindow(dialog_);
  DeleteObject(red);
}

TEST_F(ControlsTest, APushButtonIsPushedWhileThePenIsOnItAndClicksWhenItLiftsThere) {
  std::vector<LRESULT> states_seen;
  recorder_.handler = [&](HWND, UINT message, WPARAM, LPARAM lparam) -> INT_PTR {
    if (message == WM_CTLCOLORBTN && reinterpret_cast<HWND>(lparam) == Item(20))
      states_seen.push_back(SendMessageW(Item(20), BM_GETSTATE, 0, 0));
    return 0;
  };
  const POINT p = CentreOf(Item(20));
  winapi::test::PenDown(p.x, p.y);
  PumpUntilIdle();
  EXPECT_EQ(SendMessageW(Item(20), BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  EXPECT_EQ(GetFocus(), Item(20));
  ASSERT_FALSE(states_seen.empty());  // it repainted pushed, asking the parent
  EXPECT_EQ(states_seen.back() & BST_PUSHED, BST_PUSHED);
  // Off the button the press lets go; back on it, it holds again.
  winapi::test::PenMove(p.x + 100, p.y);
  PumpUntilIdle();
  EXPECT_EQ(SendMessageW(Item(20), BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  winapi::test::PenMove(p.x, p.y);
  winapi::test::PenUp(p.x, p.y);
  PumpUntilIdle();
  EXPECT_EQ(SendMessageW(Item(20), BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  EXPECT_EQ(Notifications(), (Pairs{{20, BN_CLICKED}}));
  for (const Sent& s : recorder_.sent)
    if (s.message == WM_COMMAND) {
      EXPECT_EQ(reinterpret_cast<HWND>(s.lparam), Item(20));
    }
  // Lifted away from it: no click.
  recorder_.sent.clear();
  winapi::test::PenDown(p.x, p.y);
  winapi::test::PenMove(p.x + 100, p.y);
  winapi::test::PenUp(p.x + 100, p.y);
  PumpUntilIdle();
  EXPECT_TRUE(Notifications().empty());
}

TEST_F(ControlsTest, CheckBoxesAndRadioButtonsInTheirGroups) {
  TapItem(21);  // automatic: checks itself
  EXPECT_EQ(SendMessageW(Item(21), BM_GETCHECK, 0, 0), BST_CHECKED);
  TapItem(21);
  EXPECT_EQ(SendMessageW(Item(21), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  TapItem(22);  // plain: only tells
  EXPECT_EQ(SendMessageW(Item(22), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(Item(22), BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageW(Item(22), BM_GETCHECK, 0, 0), BST_CHECKED);
  // A and B form one group, C (and D) the next.
  TapItem(30);
  TapItem(32);
  EXPECT_EQ(SendMessageW(Item(30), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Item(32), BM_GETCHECK, 0, 0), BST_CHECKED);
  TapItem(31);
  EXPECT_EQ(SendMessageW(Item(30), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(Item(31), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Item(32), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(Notifications(), (Pairs{{21, 0}, {21, 0}, {22, 0}, {30, 0}, {32, 0}, {31, 0}}));
}

TEST_F(ControlsTest, AnEditTakesCharactersUpToItsLimitWithTheCaretAtTheEnd) {
  TapItem(40);
  EXPECT_EQ(GetFocus(), Item(40));
  EXPECT_EQ(Notifications(), (Pairs{{40, EN_SETFOCUS}}));
  Type(u"Hello");
  Key(VK_BACK);
  Type(u"p!");
  PumpUntilIdle();
  EXPECT_EQ(TextOf(40), u"Hellp!");
  SendMessageW(Item(40), EM_LIMITTEXT, 8, 0);
  EXPECT_EQ(SendMessageW(Item(40), EM_GETLIMITTEXT, 0, 0), 8);
  recorder_.sent.clear();
  Type(u"abc");
  Key(VK_RETURN);  // one line: Enter adds nothing
  PumpUntilIdle();
  EXPECT_EQ(TextOf(40), u"Hellp!ab");
  EXPECT_EQ(Notifications(), (Pairs{{40, EN_MAXTEXT}}));
  // A text set from outside is not cut to the limit.
  SetWindowTextW(Item(40), u"0123456789");
  EXPECT_EQ(TextOf(40), u"0123456789");
}

// 12.103's way: the edit's limit brings a box up, and typing goes on in the edit after it.
TEST_F(ControlsTest, TheFocusComesBackToTheEditAfterABoxItsNotificationShowed) {
  SendMessageW(Item(40), EM_LIMITTEXT, 2, 0);
  int boxes = 0;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message == WM_COMMAND && wparam == MAKEWPARAM(40, EN_MAXTEXT)) {
      ++boxes;
      winapi::test::AnswerMessageBox(IDOK);
      MessageBoxW(hwnd, u"The maximum number of characters is 2.", u"Warning", MB_OK);
    }
    return 0;
  };
  TapItem(40);
  Type(u"abc");
  PumpUntilIdle();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(GetFocus(), Item(40));
  Key(VK_BACK);
  Type(u"d");
  PumpUntilIdle();
  EXPECT_EQ(TextOf(40), u"ad");
}

TEST_F(ControlsTest, MultiLineAndReadOnlyEdits) {
  SetFocus(Item(44));
  Type(u"ab\rc");
  PumpUntilIdle();
  EXPECT_EQ(TextOf(44), u"ab\r\nc");
  Key(VK_BACK);
  Key(VK_BACK);
  PumpUntilIdle();
  EXPECT_EQ(TextOf(44), u"ab");
  SetFocus(Item(43));
  Type(u"typed");
  PumpUntilIdle();
  EXPECT_EQ(TextOf(43), u"");  // read-only
  // Its text wraps onto the lines below.
  SetWindowTextW(Item(43), u"one two three four five six seven eight nine ten eleven");
  PumpUntilIdle();
  RECT r{};
  GetWindowRect(Item(43), &r);
  const winapi::test::Image shot = winapi::test::Snapshot();
  auto ink = [&](int top, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = r.left + 3; x < r.right - 3; ++x) dark += GetGValue(shot.At(x, y)) < 128;
    return dark;
  };
  // Two lines of about 13 pixels each.
  EXPECT_GT(ink(r.top + 3, r.top + 14), 10);
  EXPECT_GT(ink(r.top + 17, r.top + 28), 10);
}

TEST_F(ControlsTest, APasswordEditShowsAStarForEachCharacter) {
  SetWindowTextW(Item(41), u"abc");
  SetWindowTextW(Item(42), u"***");
  SetFocus(dialog_);
  PumpUntilIdle();
  EXPECT_EQ(TextOf(41), u"abc");
  RECT a{}, b{};
  GetWindowRect(Item(41), &a);
  GetWindowRect(Item(42), &b);
  const winapi::test::Image shot = winapi::test::Snapshot();
  int differ = 0, ink = 0;
  for (int y = 0; y < a.bottom - a.top; ++y)
    for (int x = 0; x < a.right - a.left; ++x) {
      differ += shot.At(a.left + x, a.top + y) != shot.At(b.left + x, b.top + y);
      ink += shot.At(a.left + x, a.top + y) != RGB(255, 255, 255);
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(ink, 0);
}

TEST_F(ControlsTest, ComboBoxMessagesWithPointerSizedDataAndIndexesOutOfRange) {
  HWND combo = Item(50);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"Public")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"Private")), 1);
  EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 0, LPARAM(u"First")), 0);
  EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, WPARAM(-1), LPARAM(u"Last")), 3);
  EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 9, LPARAM(u"Far")), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 4);
  const LPARAM data = LPARAM(0x123456789ABCLL);
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 2, data), CB_OKAY);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), data);
  EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 4, data), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, WPARAM(-1), 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  char16_t text[32] = {};
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 2, 0), 7);
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 2, LPARAM(text)), 7);
  EXPECT_EQ(std::u16string(text), u"Private");
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 7, LPARAM(text)), CB_ERR);
  EXPECT_EQ(TextOf(50), u"Private");  // its text is the selected item's
  // Deleting before the selection moves it; deleting it clears it.
  EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), data);
  EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 5, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 2, 0), CB_ERR);  // past the end clears it
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_RESETCONTENT, 0, 0), CB_OKAY);
  EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_TRUE(Notifications().empty());  // messages from the program notify nothing
}

TEST_F(ControlsTest, AListBoxKeepsItemsLikeAComboBoxAndSelectsByPenAndKeys) {
  HWND list = Item(60);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  for (const char16_t* item : {u"Autos", u"Comedy", u"Education", u"Film"})
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(item));
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 1, LPARAM(u"Blogs")), 1);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 9, LPARAM(u"Far")), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 5);
  const LPARAM data = LPARAM(0x123456789ABCLL);
  EXPECT_EQ(SendMessageW(list, LB_SETITEMDATA, 3, data), LB_OKAY);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 3, 0), data);
  char16_t text[32] = {};
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 1, 0), 5);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 1, LPARAM(text)), 5);
  EXPECT_EQ(std::u16string(text), u"Blogs");
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 5, LPARAM(text)), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 3, 0), 3);
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 0, 0), 4);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);  // moved with its item
  EXPECT_TRUE(Notifications().empty());                   // the program's choices notify nothing

  // The pen picks the row under it, the keys step, and each change is told once.
  EXPECT_EQ(SendMessageW(list, LB_RESETCONTENT, 0, 0), LB_OKAY);
  for (const char16_t* item : {u"Autos", u"Comedy", u"Education"})
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(item));
  RECT box{};
  GetWindowRect(list, &box);
  Tap(box.left + 5, box.top + 3);
  PumpUntilIdle();
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(GetFocus(), list);
  Tap(box.left + 5, box.top + 3);  // the same row again
  PumpUntilIdle();
  Key(VK_DOWN);
  PumpUntilIdle();
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  Key(VK_UP);
  Key(VK_UP);  // stops at the first
  PumpUntilIdle();
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Notifications(), (Pairs{{60, LBN_SELCHANGE}, {60, LBN_SELCHANGE}, {60, LBN_SELCHANGE}}));
  EXPECT_EQ(SendMessageW(list, LB_RESETCONTENT, 0, 0), LB_OKAY);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);

  winapi::test::SetStrict(false);
  EXPECT_EQ(SendMessageW(list, 0x18F /* find a string */, 0, LPARAM(u"x")), LB_ERR);
  EXPECT_EQ(CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | 0x0002 /* sorted */, 0, 0, 10, 10,
                            dialog_, nullptr, nullptr, nullptr),
            nullptr);
  winapi::test::SetStrict(true);
}

// Taps the middle of a row of the open drop-down list (a verb of these tests).
void AddListRowVerb() {
  winapi::device::RegisterSessionVerb(
      "listrow", [](const std::vector<std::string>& words,
                    std::vector<winapi::device::SessionStep>* steps, std::string* error) {
        if (words.size() != 2) {
          *error = "takes the row and the row count";
          return false;
        }
        const int row = std::stoi(words[0]), rows = std::stoi(words[1]);
        steps->push_back([row, rows](winapi::device::SessionContext&) {
          HWND list = winapi::test::FindTop(u"ComboList");
          if (!list) return winapi::device::StepResult::Failed("no open list");
          RECT r{};
          GetWindowRect(list, &r);
          const int height = (r.bottom - r.top - 2) / rows;
          Tap((r.left + r.right) / 2, r.top + 1 + row * height + height / 2);
          return winapi::device::StepResult::Done();
        });
        return true;
      });
}

TEST_F(ControlsTest, ATapOpensTheListAndChoosingAnItemSelectsItAndTellsTheParent) {
  AddListRowVerb();
  HWND combo = Item(50);
  for (const char16_t* item : {u"Autos", u"Comedy", u"Education"})
    SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(item));
  std::string tree;
  ASSERT_TRUE(RunScript({"wait idle", "listrow 2 3"}));
  recorder_.handler = [&](HWND, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message == WM_COMMAND && HIWORD(wparam) == CBN_SELCHANGE)
      tree = winapi::test::WindowTree();  // the list is gone by then
    return 0;
  };
  TapItem(50);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(Notifications(), (Pairs{{50, CBN_SELCHANGE}}));
  EXPECT_EQ(tree.find("ComboList"), std::string::npos) << tree;
  EXPECT_EQ(GetFocus(), combo);
  // A tap anywhere else closes it with no choice; the keypad chooses as well.
  recorder_.sent.clear();
  ASSERT_TRUE(RunScript({"wait idle", "tap 230 310"}));
  TapItem(50);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(Notifications().empty());
  ASSERT_TRUE(RunScript({"wait idle", "key UP", "key UP", "key RETURN"}));
  TapItem(50);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Notifications(), (Pairs{{50, CBN_SELCHANGE}}));
  EXPECT_EQ(winapi::test::FindTop(u"ComboList"), nullptr);
}

TEST_F(ControlsTest, TheProgramClosesAnOpenListWithShowDropDown) {
  HWND combo = Item(50);
  SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"Device"));
  // A timer of the dialog's fires while the list is open and closes it.
  SetTimer(dialog_, 7, 100, nullptr);
  bool dropped_at_tick = false;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_TIMER) {
      KillTimer(hwnd, 7);
      dropped_at_tick = SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0);
      SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    }
    return 0;
  };
  ASSERT_TRUE(RunScript({"wait 200ms"}));
  EXPECT_EQ(SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0), TRUE);
  EXPECT_TRUE(dropped_at_tick);
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_TRUE(winapi::test::RunScriptNow());  // what is left of the wait
}

TEST_F(ControlsTest, MessagesForAnotherKindOfControlGiveTheirFailureValues) {
  HWND plain = main_;
  EXPECT_EQ(SendMessageW(Item(20), CB_ADDSTRING, 0, LPARAM(u"x")), CB_ERR);
  EXPECT_EQ(SendMessageW(plain, CB_GETCOUNT, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(Item(40), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(Item(40), BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(SendMessageW(Item(40), BM_GETSTATE, 0, 0), 0);
  EXPECT_EQ(SendMessageW(Item(50), EM_GETLIMITTEXT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(Item(10), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_EQ(SendMessageW(plain, BM_GETCHECK, 0, 0), 0);
  // Messages of a control's own family that it does not provide fail loudly (not strict here).
  winapi::test::SetStrict(false);
  EXPECT_EQ(SendMessageW(Item(50), 0x14C /* find a string */, 0, LPARAM(u"x")), CB_ERR);
  EXPECT_EQ(SendMessageW(Item(40), 0xB1 /* select */, 0, 2), 0);
  winapi::test::SetStrict(true);
}

TEST_F(ControlsTest, ControlStylesThatAreNotProvidedFailTheirCreation) {
  winapi::test::SetStrict(false);
  for (DWORD style : {DWORD(CBS_DROPDOWN), DWORD(CBS_DROPDOWNLIST | 0x100)})
    EXPECT_EQ(CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | style, 0, 0, 10, 10, dialog_,
                              nullptr, nullptr, nullptr),
              nullptr);
  EXPECT_EQ(CreateWindowExW(0, u"BUTTON", u"", WS_CHILD | 7 /* group box */, 0, 0, 10, 10,
                            dialog_, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(CreateWindowExW(0, u"STATIC", u"", WS_CHILD | 3 /* icon */, 0, 0, 10, 10, dialog_,
                            nullptr, nullptr, nullptr),
            nullptr);
  winapi::test::SetStrict(true);
}

}  // namespace
}  // namespace dialogs_test
