/*
 * Runs the editor on a layout archive packed to the size of the test screen and records what the
 * video edit window does to its screens and its main window. The screen maker installed by SetUp
 * returns screens that append their calls to one shared log, while a procedure placed over the
 * main window's own collects messages in a second list, which TakeMainMessages empties. The log
 * and the refused ids outlive a test, so SetUp clears them. The archives must be packed before
 * StartEditor, and a clip window needs the main window that StartEditor provides.
 */
#include "app/screens/tests/video_edit_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/shell/engine_facade.h"
#include "app/shell/tests/program_files.h"
#include "framework/ctrl_base.h"
#include "framework/tests/archive_builder.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/user/testing.h"

namespace vetest {

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

std::set<uint32_t>& Refused() {
  static std::set<uint32_t> refused;
  return refused;
}

namespace {

void Note(uint32_t id, const std::string& what) { Log().push_back(std::to_string(id) + " " + what); }

std::string Hex(UINT value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// StartEditor saves the main window's own procedure here; RecordMain passes each message on to it,
// so recording leaves the window's behaviour as it was.
WNDPROC g_main_proc = nullptr;
std::vector<std::pair<UINT, WPARAM>> g_main_messages;

LRESULT RecordMain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages below WM_USER belong to the system and would bury the application's own. Only wparam
  // is kept beside the number.
  if (message >= WM_USER) g_main_messages.emplace_back(message, wparam);
  return CallWindowProcW(g_main_proc, hwnd, message, wparam, lparam);
}

}  // namespace

LogScreen::LogScreen(uint32_t id, CVideoEditWnd* owner) : CScreen(id, owner, owner->facade()) {}
LogScreen::~LogScreen() { Note(id_, "destroyed"); }
MRESULT LogScreen::Create() {
  Note(id_, "create");
  return 0;
}
MRESULT LogScreen::Leave() {
  Note(id_, "leave");
  return 0;
}
MRESULT LogScreen::OnCommand(WPARAM wparam, LPARAM) {
  // The low word is the command id and the high word the notification code: screen 12 given 40033
  // logs "12 command 40033 0".
  Note(id_, "command " + std::to_string(LOWORD(wparam)) + " " + std::to_string(HIWORD(wparam)));
  return 0;
}
MRESULT LogScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  Note(id_, "message " + Hex(message) + " " + std::to_string(wparam));
  return 0;
}
MRESULT LogScreen::OnControl(WPARAM wparam, LPARAM) {
  Note(id_, "control " + std::to_string(LOWORD(wparam)));
  return 0;
}
MRESULT LogScreen::OnKeyDown(WPARAM key, LPARAM) {
  Note(id_, "key " + std::to_string(key));
  return 0;
}
void LogScreen::OnLayoutChanged() { Note(id_, "layout"); }

CScreen* MakeLogScreen(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  Note(requested, "made from " + std::to_string(previous));
  // The request is logged before this check, so a refused id still leaves its "made from" line,
  // with no "create" after it.
  if (Refused().count(requested)) return nullptr;
  return new LogScreen(requested, window);
}

void PackLayout(const char16_t* name, int width, int height) {
  // Integer division: a 240 x 320 area gives a video part 213 high and tabs 48 wide.
  const int video = height * 2 / 3, bottom = height;
  const int tab = width / 5;
  ctltest::ArchiveBuilder archive;
  auto rect = [&](const char* id, int l, int t, int r, int b) {
    archive.Rect(id, RECT{l, t, r, b});
  };
  // The start screen's buttons.
  rect("1000", 20, 40, width - 20, 80);
  rect("2000", 20, 100, width - 20, 140);
  rect("3000", 20, 160, width - 20, 200);
  rect("1313", 0, 0, width, video);
  rect("4313", 0, 0, width, bottom);
  rect("2313", 0, video, width, bottom);
  rect("0093", 0, 0, width, 24);
  rect("5034", 0, 24, width, video);
  // The tool screens' position text and span labels.
  rect("5113", width / 2, video - 20, width, video);
  rect("3113", 0, video + 36, width / 2, video + 56);
  rect("4113", width / 2, video + 36, width, video + 56);
  const char* tabs[] = {"2013", "1013", "4013", "3013", "6013", "5013", "8013", "7013", "0113",
                        "9013"};
  // Two ids share each slot, since i / 2 runs 0, 0, 1, 1 and so on up to 4, 4. At width 240,
  // "2013" and "1013" both cover 0 to 48, the last pair 192 to 240.
  for (int i = 0; i < 10; ++i) rect(tabs[i], tab * (i / 2), 0, tab * (i / 2 + 1), 24);
  // The ids of a group share one 40 x 40 square in the bottom row: this group at the left edge,
  // the next two side by side at the right edge.
  for (const char* id : {"7113", "6113", "2050", "3050"}) rect(id, 0, bottom - 40, 40, bottom);
  for (const char* id : {"6213", "2023", "2033", "2043"})
    rect(id, width - 80, bottom - 40, width - 40, bottom);
  for (const char* id : {"7213", "3023", "3033", "3043", "2053"})
    rect(id, width - 40, bottom - 40, width, bottom);
  rect("4150", 0, video, width, bottom);
  rect("7034", width - 40, video, width, video + 20);
  rect("2060", 0, video, width, video + 20);
  rect("9014", 0, video, width, video + 20);
  // The time bar and its pieces (the pieces' sizes only).
  rect("4213", 0, video + 4, width, video + 36);
  for (const char* id : {"1213", "3213"}) rect(id, 0, 0, 4, 32);
  rect("2213", 0, 0, 8, 32);
  for (const char* id : {"6413", "8113", "9113"}) rect(id, 0, 0, 1, 32);
  rect("5413", 0, 0, 8, 32);
  for (const char* id : {"6313", "7313"}) rect(id, 0, 0, 6, 32);
  // The progress bar of the save and upload panels.
  rect("2150", 0, video + 20, width, video + 36);
  for (const char* id : {"8050", "0150"}) rect(id, 0, 0, 4, 16);
  rect("9050", 0, 0, 8, 16);
  rect("1150", 0, 0, 8, 16);
  std::string error;
  const std::u16string path = std::u16string(u"\\Program Files\\Clipsmith\\") + name;
  // A failed pack ends this function only; the caller goes on with the failure recorded.
  ASSERT_TRUE(archive.Pack(path.c_str(), &error)) << error;
}

void VideoEditTest::SetUp() {
  StandinTest::SetUp();
  Log().clear();
  Refused().clear();
  ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
  // Only the test's archives: portrait, and the landscape one a rotation picks.
  for (const char* name : {"clipsmith_qvga.ui", "clipsmith_qvga_90.ui", "clipsmith_qvga_270.ui"})
    std::remove(Host(std::string("Program Files/Clipsmith/") + name).c_str());
  const RECT area = winapi::test::FullScreenArea();
  const int width = area.right - area.left, height = area.bottom - area.top;
  PackLayout(u"clipsmith_qvga.ui", width, height);
  // The sides are swapped for the rotated screen: 240 x 320 becomes 320 x 240. The 270 archive
  // stays removed.
  PackLayout(u"clipsmith_qvga_90.ui", height, width);
  winapi::test::SetBattery(0);
  app::test::SetVideoEditScreenMaker(MakeLogScreen);
}

void VideoEditTest::TearDown() {
  StopEditor();
  app::test::SetVideoEditScreenMaker(nullptr);
  video_edit::SetSettingsSheets(nullptr, nullptr);
  StandinTest::TearDown();
}

void VideoEditTest::StartEditor(const char16_t* command_line) {
  app_ = new CEditorApp;
  app_->set_instance(GetModuleHandleW(nullptr));
  // InitInstance gets a writable copy that lives until this method returns. A null command line is
  // passed on as null, not as an empty string.
  std::u16string line = command_line ? command_line : u"";
  ASSERT_TRUE(app_->InitInstance(nullptr, command_line ? line.data() : nullptr, SW_SHOW));
  main_ = app_->main_window();
  // Cleared before the procedure is replaced, so messages handled during InitInstance are not in
  // the list; those handled by the pump below are.
  g_main_messages.clear();
  g_main_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongW(main_->GetHwnd(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(RecordMain)));
  winapi::test::PumpUntilIdle();
}

void VideoEditTest::StopEditor() {
  // A window that the main window holds as its editing window is left to it, which avoids a double
  // delete. This must run while main_ is still valid.
  if (window_ && (!main_ || window_ != main_->editing_window())) delete window_;
  window_ = nullptr;
  // Lets TearDown call this again after a test has stopped the editor itself, or when it never
  // started.
  if (!app_) return;
  app_->ExitInstance();
  // The test process lives on after the editor, so no process exit releases this handle. It has to
  // be read before app_ is deleted.
  if (app_->instance_mutex()) CloseHandle(app_->instance_mutex());
  delete app_;
  app_ = nullptr;
  main_ = nullptr;
}

CVideoEditWnd* VideoEditTest::OpenClip(int mode) {
  auto* window = new CVideoEditWnd(main_, nullptr, nullptr, mode);
  if (!window->Create(u"VEditCls", u"Video Editor", WS_POPUP | WS_VISIBLE, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetModuleHandleW(nullptr),
                      main_->GetHwnd(), nullptr, nullptr)) {
    // window_ is still unset here, so StopEditor will not delete this window a second time.
    delete window;
    return nullptr;
  }
  window->ShowWindow(SW_SHOW);
  window->UpdateWindow();
  winapi::test::PumpUntilIdle();
  window_ = window;
  return window;
}

std::vector<std::pair<UINT, WPARAM>> VideoEditTest::TakeMainMessages() {
  // Pumping first brings in messages that were posted but not yet handled; the swap then leaves
  // the list empty for the next call.
  winapi::test::PumpUntilIdle();
  std::vector<std::pair<UINT, WPARAM>> taken;
  taken.swap(g_main_messages);
  return taken;
}

bool VideoEditTest::Visible(CVideoEditWnd* window, VideoEditPanel panel) const {
  CCtrlContainer* container = window->panel(panel);
  // A null panel counts as hidden.
  return container && container->IsVisible();
}

void DoublesTest::SetUp() {
  VideoEditTest::SetUp();
  StartEditor();
}

CVideoEditWnd* DoublesTest::OpenStoryboardClip(int mode) {
  using engine_doubles::S;
  EXPECT_EQ(main_->facade()->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr), 0u);
  // The answers are set before OpenClip so that they are in place while the window is created. The
  // trimmed part is 9000 - 1000 = 8000 ms long.
  S().outs["editor.34"] = {0};
  S().outs["editor.68"] = {1000, 9000};
  S().outs["editor.84"] = {0, 10000};
  S().Take();
  return OpenClip(mode);
}

}  // namespace vetest
