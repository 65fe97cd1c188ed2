// The dialog manager: the order in which a dialog is made, the modal loop and its results,
// the dialog procedure's results and the dialog's defaults, dialog units, and what it does
// with templates and calls it cannot use.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "winapi/kernel/internal/screen.h"
#include "winapi/user/tests/dialog_fixture.h"

namespace dialogs_test {
namespace {

using winapi::test::PumpUntilIdle;
using winapi::test::RunScript;

// Controls of every kind, with a hidden tab stop and a disabled one before the first that can
// take the focus.
const char kDialogs[] =
    "DIALOG 100 10,20,160,120 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Form\"\n"
    "  CONTROL 1001 \"STATIC\" \"Name\" WS_CHILD|WS_VISIBLE|SS_LEFT 4,4,60,10\n"
    "  CONTROL 1002 \"EDIT\" \"\" WS_CHILD|WS_BORDER|WS_TABSTOP|ES_AUTOHSCROLL 4,16,100,14\n"
    "  CONTROL 1003 \"EDIT\" \"\" WS_CHILD|WS_VISIBLE|WS_DISABLED|WS_TABSTOP 4,32,100,14\n"
    "  CONTROL 1004 \"BUTTON\" \"Keep\" WS_CHILD|WS_VISIBLE|WS_TABSTOP|BS_AUTOCHECKBOX 4,48,100,12\n"
    "  CONTROL 1005 \"COMBOBOX\" \"\" WS_CHILD|WS_VISIBLE|WS_TABSTOP|CBS_DROPDOWNLIST 4,62,100,60\n"
    "  CONTROL -1 \"SIPPREF\" \"\" WS_CHILD -10,-10,6,6\n"
    "END\n"
    "DIALOG 101 0,0,100,50 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Plain\"\n"
    "END\n"
    "DIALOG 102 0,0,100,50 STYLE 0x80C80048 FONT 8 \"MS Shell Dlg\" CAPTION \"Odd\"\n"
    "  CONTROL 7 \"NOSUCHCLASS\" \"\" WS_CHILD 0,0,10,10\n"
    "END\n";

class DialogManagerTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Install(kDialogs);
  }
};

// What the procedure saw while WM_INITDIALOG ran, and once the dialog was up.
struct Seen {
  bool visible_at_init = true;
  int controls_at_init = 0;
  bool fonts_at_init = false;
  LPARAM init_param = 0;
  HWND suggested_focus = nullptr;
  HWND focus_after = nullptr;
  bool visible_after = false;
  bool owner_enabled_during = true;
};

TEST_F(DialogManagerTest, MakesTheWindowThenControlsThenInitDialogThenFocusThenShows) {
  HWND main = MainWindow();
  Seen seen;
  HWND dialog = nullptr, check_box = nullptr;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      dialog = hwnd;
      check_box = GetDlgItem(hwnd, 1004);
      seen.visible_at_init = IsWindowVisible(hwnd);
      seen.init_param = lparam;
      seen.suggested_focus = reinterpret_cast<HWND>(wparam);
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
      seen.fonts_at_init = font != nullptr;
      for (int id : {1001, 1002, 1003, 1004, 1005, -1}) {
        HWND item = GetDlgItem(hwnd, id);
        seen.controls_at_init += item != nullptr;
        // The input-panel preference control has no behaviour, a font neither.
        if (item && id != -1 && SendMessageW(item, WM_GETFONT, 0, 0) != reinterpret_cast<LRESULT>(font))
          seen.fonts_at_init = false;
      }
      PostMessageW(hwnd, WM_USER, 0, 0);
      return TRUE;
    }
    if (message == WM_USER) {  // the loop runs: the dialog is up
      seen.focus_after = GetFocus();
      seen.visible_after = IsWindowVisible(hwnd);
      seen.owner_enabled_during = IsWindowEnabled(main);
      EndDialog(hwnd, 42);
    }
    return 0;
  };
  EXPECT_EQ(DoModal(100, main, 0x1234567890LL), 42);
  EXPECT_FALSE(seen.visible_at_init);
  EXPECT_EQ(seen.controls_at_init, 6);
  EXPECT_TRUE(seen.fonts_at_init);
  EXPECT_EQ(seen.init_param, 0x1234567890LL);  // pointer-sized
  ASSERT_NE(dialog, nullptr);
  // The hidden and the disabled edits are passed over for the check box.
  EXPECT_EQ(seen.suggested_focus, check_box);
  EXPECT_EQ(seen.focus_after, check_box);
  EXPECT_TRUE(seen.visible_after);
  EXPECT_FALSE(seen.owner_enabled_during);
  EXPECT_TRUE(IsWindowEnabled(main));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(GetForegroundWindow(), main);
  // The procedure never sees WM_CREATE; it hears of its font before WM_INITDIALOG.
  const std::vector<UINT> messages = recorder_.MessagesOf(dialog);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), UINT(WM_CREATE)), 0);
  const auto font_at = std::find(messages.begin(), messages.end(), UINT(WM_SETFONT));
  const auto init_at = std::find(messages.begin(), messages.end(), UINT(WM_INITDIALOG));
  EXPECT_LT(font_at, init_at);
}

TEST_F(DialogManagerTest, InitDialogAnsweringZeroLeavesTheFocusToTheDialog) {
  HWND focus = nullptr;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) PostMessageW(hwnd, WM_USER, 0, 0);
    if (message == WM_USER) {
      focus = GetFocus();
      EndDialog(hwnd, 1);
    }
    return 0;
  };
  EXPECT_EQ(DoModal(100), 1);
  EXPECT_EQ(focus, recorder_.sent.front().hwnd);  // the dialog: WM_ACTIVATE's default
}

// Dialog units measured independently: the average advance of A-Z and a-z, and the cell height,
// of the dialog's font.
struct Units {
  int x = 0, y = 0;
};
Units MeasureUnits(HWND dialog) {
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE extent{};
  int fit = 0;
  GetTextExtentExPointW(dc, letters, 52, 0, &fit, nullptr, &extent);
  RECT line{0, 0, 1000, 1000};
  DrawTextW(dc, u"A", 1, &line, DT_SINGLELINE | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return Units{int((extent.cx + 26) / 52), int(line.bottom)};
}
LONG Scale(LONG value, int base, int per) {
  return LONG(value >= 0 ? (int64_t(value) * base + per / 2) / per : (int64_t(value) * base - per / 2) / per);
}

TEST_F(DialogManagerTest, DialogUnitsComeFromTheTemplateFontAtEveryResolution) {
  for (int dpi : {96, 192}) {
    SCOPED_TRACE(dpi);
    winapi::device::DeviceSettings options;
    options.dpi = dpi;
    ResetWith(options);
    g_recorder = &recorder_;
    HWND main = MainWindow();
    Units units;
    RECT dialog_rect{}, edit_rect{}, mapped{4, 16, 104, 30};
    HWND dialog = nullptr;
    recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
      if (message != WM_INITDIALOG) return 0;
      dialog = hwnd;
      units = MeasureUnits(hwnd);
      GetWindowRect(hwnd, &dialog_rect);
      GetWindowRect(GetDlgItem(hwnd, 1002), &edit_rect);
      EXPECT_TRUE(MapDialogRect(hwnd, &mapped));
      EndDialog(hwnd, 1);
      return 0;
    };
    ASSERT_EQ(DoModal(100, main), 1);
    ASSERT_NE(dialog, nullptr);
    // 8 points of Tahoma: about 5 or 6 pixels across and 13 down at 96 dpi, double at 192.
    EXPECT_GE(units.x, 4 * dpi / 96);
    EXPECT_LE(units.x, 7 * dpi / 96);
    EXPECT_GE(units.y, 12 * dpi / 96);
    EXPECT_LE(units.y, 15 * dpi / 96);
    RECT owner{};
    GetWindowRect(main, &owner);
    EXPECT_EQ(dialog_rect.left, owner.left + Scale(10, units.x, 4));
    EXPECT_EQ(dialog_rect.top, owner.top + Scale(20, units.y, 8));
    EXPECT_EQ(dialog_rect.right - dialog_rect.left, Scale(170, units.x, 4) - Scale(10, units.x, 4));
    EXPECT_EQ(dialog_rect.bottom - dialog_rect.top, Scale(140, units.y, 8) - Scale(20, units.y, 8));
    EXPECT_EQ(edit_rect.left - dialog_rect.left, Scale(4, units.x, 4));
    EXPECT_EQ(edit_rect.bottom - dialog_rect.top, Scale(30, units.y, 8));
    EXPECT_EQ(mapped.left, Scale(4, units.x, 4));
    EXPECT_EQ(mapped.top, Scale(16, units.y, 8));
    EXPECT_EQ(mapped.right, Scale(104, units.x, 4));
    EXPECT_EQ(mapped.bottom, Scale(30, units.y, 8));
    recorder_.sent.clear();
  }
}

// ---- Results and the modal loop ----

TEST_F(DialogManagerTest, ResultsOfEndDialogOfADestroyedDialogAndOfAQuitMessage) {
  struct Case {
    const char* name;
    std::function<void(HWND)> end;
    INT_PTR result;
  } cases[] = {
      {"EndDialog", [](HWND hwnd) { EndDialog(hwnd, -7); }, -7},
      {"EndDialog, then destroyed", [](HWND hwnd) { EndDialog(hwnd, 9); DestroyWindow(hwnd); }, 9},
      {"destroyed without EndDialog", [](HWND hwnd) { DestroyWindow(hwnd); }, 2},
      {"WM_CLOSE to a procedure that destroys", [](HWND hwnd) { SendMessageW(hwnd, WM_CLOSE, 0, 0); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
      if (message == WM_INITDIALOG) PostMessageW(hwnd, WM_USER, 0, 0);
      if (message == WM_USER) c.end(hwnd);
      if (message == WM_CLOSE) {
        DestroyWindow(hwnd);  // as a procedure that leaves WM_CLOSE to DefWindowProcW
        return 1;
      }
      return 0;
    };
    EXPECT_EQ(DoModal(101), c.result);
    EXPECT_EQ(winapi::test::ModalLoopsRunning(), 0);
  }
}

TEST_F(DialogManagerTest, AQuitMessageEndsTheDialogAsCancelledAndThenTheOuterLoop) {
  HWND main = MainWindow();
  INT_PTR result = 0;
  // The outer loop starts the dialog; a script inside the dialog posts the quit.
  PostMessageW(main, WM_USER + 1, 0, 0);
  ASSERT_TRUE(RunScript({"wait idle", "quit"}));
  MSG msg;
  int quit_code = -1;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (msg.message == WM_USER + 1) {
      result = DoModal(100, main);
      EXPECT_TRUE(IsWindowEnabled(main));
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  quit_code = int(msg.wParam);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(quit_code, 0);
  EXPECT_EQ(winapi::test::FindTop(u"Form"), nullptr);
}

TEST_F(DialogManagerTest, TheProceduresValueIsTheResultAndOnlyZeroGetsTheDefaults) {
  HWND dialog = nullptr;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) dialog = hwnd;
    if (message == WM_USER + 5) return 0x123456789ALL;  // a pointer-sized result
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) EndDialog(hwnd, 77);
    return 0;
  };
  HWND created = CreateDialogIndirectParamW(nullptr, Template(101), nullptr, RecordingProc, 0);
  ASSERT_EQ(created, dialog);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(SendMessageW(dialog, WM_USER + 5, 0, 0), 0x123456789ALL);
  // The background is white when the procedure leaves erasing to the dialog.
  PumpUntilIdle();
  RECT r{};
  GetWindowRect(dialog, &r);
  EXPECT_EQ(winapi::test::Snapshot().At((r.left + r.right) / 2, (r.top + r.bottom) / 2),
            RGB(255, 255, 255));
  // WM_CLOSE left to the defaults comes back as IDCANCEL, through the queue.
  EXPECT_EQ(SendMessageW(dialog, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(dialog));
  PumpUntilIdle();
  EXPECT_FALSE(IsWindowVisible(dialog));  // EndDialog hid it
  EXPECT_TRUE(DestroyWindow(dialog));
}

// A procedure that only answers WM_PAINT.
LRESULT ReplacedProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_recorder) g_recorder->sent.push_back({hwnd, message | 0x10000, wparam, lparam});
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST_F(DialogManagerTest, ReplacingTheWindowProcedureReplacesTheDialogProcedureOutright) {
  HWND dialog = CreateDialogIndirectParamW(nullptr, Template(101), nullptr, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  const LONG_PTR old = SetWindowLongW(dialog, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(ReplacedProc));
  EXPECT_NE(old, 0);
  recorder_.sent.clear();
  // No dialog default remains: WM_CLOSE goes to DefWindowProcW, which destroys the window.
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(dialog));
  for (const Sent& s : recorder_.sent) EXPECT_TRUE(s.message & 0x10000) << s.message;
}

TEST_F(DialogManagerTest, OwnersStayDisabledThroughNestedDialogsAndComeBackAfter) {
  HWND main = MainWindow();
  int depth = 0;
  bool main_enabled_inside = true, outer_enabled_inside = true;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) PostMessageW(hwnd, WM_USER, 0, 0);
    if (message == WM_USER) {
      if (++depth == 1) {
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, Template(101), hwnd, RecordingProc, 0), 5);
        EXPECT_TRUE(IsWindowEnabled(hwnd));
        EndDialog(hwnd, 4);
      } else {
        main_enabled_inside = IsWindowEnabled(main);
        outer_enabled_inside = IsWindowEnabled(GetParent(hwnd));
        EndDialog(hwnd, 5);
      }
    }
    return 0;
  };
  EXPECT_EQ(DoModal(101, main), 4);
  EXPECT_FALSE(main_enabled_inside);
  EXPECT_FALSE(outer_enabled_inside);
  EXPECT_TRUE(IsWindowEnabled(main));
}

TEST_F(DialogManagerTest, TheCaptureHolderGetsCancelModeWhenADialogStarts) {
  HWND main = MainWindow();
  SetCapture(main);
  recorder_.sent.clear();
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) EndDialog(hwnd, 3);
    return 0;
  };
  EXPECT_EQ(DoModal(101, main), 3);
  EXPECT_EQ(GetCapture(), nullptr);
  const std::vector<UINT> got = recorder_.MessagesOf(main);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), UINT(WM_CANCELMODE));
}

// ---- Bad templates and calls on the wrong windows ----

// The bytes of template 100, to damage.
std::vector<rescomp::Resource> DamagedCopies(const std::vector<rescomp::Resource>& resources,
                                             const std::function<void(std::vector<uint8_t>&)>& damage) {
  std::vector<rescomp::Resource> out = resources;
  for (rescomp::Resource& r : out)
    if (r.type == 5 && r.id == 100) damage(r.data);
  return out;
}

TEST_F(DialogManagerTest, TemplatesThatCannotBeUsedGiveMinusOneAndNoWindow) {
  const std::vector<rescomp::Resource> good = Compile(kDialogs);
  std::vector<uint8_t> bytes;
  for (const rescomp::Resource& r : good)
    if (r.type == 5 && r.id == 100) bytes = r.data;
  ASSERT_GT(bytes.size(), 100u);
  // Where the first item's class atom (0xFFFF 0x0082, the static) lies.
  size_t atom_at = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 2)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xFF && bytes[i + 2] == 0x82 && bytes[i + 3] == 0) {
      atom_at = i + 2;
      break;
    }
  ASSERT_NE(atom_at, 0u);
  const size_t title_at = 22;  // style, ex-style, count, place: 18 bytes; no menu, no class
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"cut in the header", [](std::vector<uint8_t>& b) { b.resize(10); }},
      {"cut in the title", [&](std::vector<uint8_t>& b) { b.resize(title_at + 3); }},
      {"cut in the last item", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
      {"more items than data", [](std::vector<uint8_t>& b) { b[8] = 40; }},
      {"unknown class atom", [&](std::vector<uint8_t>& b) { b[atom_at] = 0x84; }},
      {"a font of 4000 points", [&](std::vector<uint8_t>& b) {
         // Title "Form" ends at title_at + 10; the point size follows.
         b[title_at + 10] = 0xA0;
         b[title_at + 11] = 0x0F;
       }},
      {"no text ends", [&](std::vector<uint8_t>& b) {
         b.resize(title_at + 8);  // "Form" without its zero, and nothing after
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallResources(DamagedCopies(good, c.damage));
    const std::string before = winapi::test::WindowTree();
    EXPECT_EQ(DoModal(100), -1);
    EXPECT_EQ(CreateDialogIndirectParamW(nullptr, Template(100), nullptr, RecordingProc, 0), nullptr);
    EXPECT_EQ(winapi::test::WindowTree(), before);
    EXPECT_FALSE(recorder_.Got(WM_INITDIALOG));
  }
  // With CLIPSMITH_DEBUG set, the refusal says why.
  InstallResources(DamagedCopies(good, [](std::vector<uint8_t>& b) { b[8] = 40; }));
  setenv("CLIPSMITH_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DoModal(100), -1);
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("CLIPSMITH_DEBUG");
  EXPECT_NE(said.find("dialog not made: the dialog template is cut short, has more items than data"),
            std::string::npos)
      << said;
  // A class nobody registered: the dialog made so far goes again.
  Install(kDialogs);
  const std::string before = winapi::test::WindowTree();
  EXPECT_EQ(DoModal(102), -1);
  EXPECT_EQ(winapi::test::WindowTree(), before);
  EXPECT_EQ(DoModal(999), -1);  // no such template: a null one
}

TEST_F(DialogManagerTest, TemplatesOutsideAModulesResourcesAreRefused) {
  winapi::test::SetStrict(false);  // loud under strict tests; the program gets -1
  std::vector<uint8_t> copy(reinterpret_cast<const uint8_t*>(Template(101)),
                            reinterpret_cast<const uint8_t*>(Template(101)) + 64);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()),
                                    nullptr, RecordingProc, 0),
            -1);
  winapi::test::SetStrict(true);
}

TEST_F(DialogManagerTest, DialogCallsOnTheWrongWindowsFail) {
  HWND main = MainWindow();
  HWND dialog = CreateDialogIndirectParamW(nullptr, Template(100), nullptr, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  RECT r{1, 2, 3, 4};
  SetLastError(0);
  EXPECT_FALSE(EndDialog(main, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(MapDialogRect(main, &r));
  EXPECT_EQ(r.left, 1);
  EXPECT_FALSE(MapDialogRect(dialog, nullptr));
  EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CONTROL_ID_NOT_FOUND));
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, -1)), 0xFFFF);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, 1005)), 1005);
  EXPECT_EQ(GetDlgCtrlID(dialog), 0);
  DestroyWindow(dialog);
  for (HWND dead : {dialog, reinterpret_cast<HWND>(uintptr_t(0x7777))}) {
    SetLastError(0);
    EXPECT_FALSE(EndDialog(dead, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetDlgItem(dead, 1001), nullptr);
    EXPECT_FALSE(MapDialogRect(dead, &r));
  }
}

TEST_F(DialogManagerTest, ALoopWhoseDialogDiesInsideAHandlerEndsCleanly) {
  // The dialog goes while its check box's notification is being handled.
  HWND dialog = nullptr;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      dialog = hwnd;
      const POINT p = CentreOf(GetDlgItem(hwnd, 1004));
      EXPECT_TRUE(RunScript({"tap " + std::to_string(p.x) + " " + std::to_string(p.y)}));
    }
    if (message == WM_COMMAND && LOWORD(wparam) == 1004) DestroyWindow(hwnd);
    return 0;
  };
  EXPECT_EQ(DoModal(100), 2);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(winapi::test::ModalLoopsRunning(), 0);
}

// ---- Waiting, and laying a dialog out again ----

// A dialog's loop with nothing to do blocks: a post from another thread wakes it once.
TEST_F(DialogManagerTest, AWaitingModalLoopBlocks) {
  std::thread worker;
  uint64_t at_end = 0;
  recorder_.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      worker = std::thread([hwnd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PostMessageW(hwnd, WM_USER + 2, 0, 0);
      });
    }
    if (message == WM_USER + 2) {
      at_end = winapi::test::UiWakeups();
      EndDialog(hwnd, 1);
    }
    return 0;
  };
  const uint64_t at_start = winapi::test::UiWakeups();
  EXPECT_EQ(DoModal(101), 1);
  worker.join();
  EXPECT_EQ(at_end - at_start, 1u);
}

TEST_F(DialogManagerTest, DeferredMovesPlaceSeveralControlsKeepingTheirOrder) {
  HWND dialog = CreateDialogIndirectParamW(nullptr, Template(100), nullptr, RecordingProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND label = GetDlgItem(dialog, 1001), check = GetDlgItem(dialog, 1004);
  const std::string order_before = winapi::test::WindowTree();
  RECT check_before{};
  GetWindowRect(check, &check_before);
  HDWP set = BeginDeferWindowPos(2);
  ASSERT_NE(set, nullptr);
  set = DeferWindowPos(set, label, nullptr, 3, 4, 50, 12, SWP_NOZORDER | SWP_NOACTIVATE);
  set = DeferWindowPos(set, check, nullptr, 0, 0, 70, 20, SWP_NOZORDER | SWP_NOMOVE);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(EndDeferWindowPos(set));
  RECT dialog_rect{}, label_rect{}, check_rect{};
  GetWindowRect(dialog, &dialog_rect);
  GetWindowRect(label, &label_rect);
  GetWindowRect(check, &check_rect);
  EXPECT_EQ(label_rect.left - dialog_rect.left, 3);
  EXPECT_EQ(label_rect.top - dialog_rect.top, 4);
  EXPECT_EQ(label_rect.right - label_rect.left, 50);
  EXPECT_EQ(check_rect.left, check_before.left);  // kept its place
  EXPECT_EQ(check_rect.right - check_rect.left, 70);
  EXPECT_EQ(check_rect.bottom - check_rect.top, 20);
  // Same windows, same order: only the rectangles changed.
  auto ids = [](const std::string& tree) {
    std::string out;
    for (size_t at = tree.find(" id="); at != std::string::npos; at = tree.find(" id=", at + 1))
      out += tree.substr(at, tree.find(' ', at + 1) - at);
    return out;
  };
  EXPECT_EQ(ids(winapi::test::WindowTree()), ids(order_before));
  // A dead window ends the whole set; so does a used handle.
  set = BeginDeferWindowPos(1);
  EXPECT_EQ(DeferWindowPos(set, reinterpret_cast<HWND>(uintptr_t(0x7777)), nullptr, 0, 0, 1, 1,
                           SWP_NOZORDER),
            nullptr);
  EXPECT_FALSE(EndDeferWindowPos(set));
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace dialogs_test
