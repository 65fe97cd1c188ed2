// The video edit window's tests: the editor started on a device whose layout archive holds the
// window's records, screens of the test's own that log what reaches them, and the messages the
// main window receives from the window.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/engine_doubles.h"
#include "winapi/testkit/standin_test.h"

namespace vetest {

// What the test screens saw, one line each: "12 create", "12 message 0x502 700", ...
std::vector<std::string>& Log();
// Screen ids the maker refuses to make (as if out of memory).
std::set<uint32_t>& Refused();

// A screen that logs every operation its owner calls.
class LogScreen : public CScreen {
 public:
  LogScreen(uint32_t id, CVideoEditWnd* owner);
  ~LogScreen() override;
  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT Paint(HDC, PAINTSTRUCT*) override { return 0; }
  MRESULT OnCommand(WPARAM wparam, LPARAM) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM) override;
  void OnLayoutChanged() override;
};

CScreen* MakeLogScreen(CVideoEditWnd* window, uint32_t requested, uint32_t previous);

// The layout archive of the window's records (and the start screen's) for a client area of
// that size, packed into the program folder under the archive's name.
void PackLayout(const char16_t* name, int width, int height);

class VideoEditTest : public StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The editor up with the test archive; `command_line` as the program gets it.
  void StartEditor(const char16_t* command_line = nullptr);
  void StopEditor();
  // A window on the engine's current item (a storyboard clip) or on a file; null when its
  // creation failed.
  CVideoEditWnd* OpenClip(int mode = 1);
  // The messages the main window received since the last call (WM_USER and above).
  std::vector<std::pair<UINT, WPARAM>> TakeMainMessages();
  bool Visible(CVideoEditWnd* window, VideoEditPanel panel) const;

  CEditorApp* app_ = nullptr;
  CMainWnd* main_ = nullptr;
  CVideoEditWnd* window_ = nullptr;  // owned by the test unless the main window opened it
};

// The editor on the engine's recording doubles.
class DoublesTest : public VideoEditTest {
 protected:
  void SetUp() override;
  // A storyboard clip: the engine's current item 0, trimmed to 1000 .. 9000 of 10000 ms.
  CVideoEditWnd* OpenStoryboardClip(int mode = 1);

  engine_doubles::ScopedDoubles doubles_;
};

}  // namespace vetest
