// The upload screen's tests: the editor started with a layout archive packed for the test, a
// clip made by ffmpeg, the video edit window opened on it for upload only with the upload
// screen as its first screen, the upload settings, and the client double behind the session.
#pragma once

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screens/upload_screen.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/upload_session.h"
#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/upload_session_fixture.h"
#include "winapi/shell/testing.h"
#include "winapi/testkit/standin_test.h"

namespace uploadscreen {

// The settings the application hands the screen: the test's records and destination.
GUID& Destination();

class UploadScreenTest : public StandinTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program's own layout archives in place of the test's (before the editor starts).
  void UseProgramLayouts();
  bool StartEditor();
  // The editor, the clip and the window; the upload screen, or null.
  CUploadScreen* Open();
  CVideoEditWnd* window() const;
  CUploadScreen* screen() const;
  // The test's settings, complete, with the Internet as the network.
  void ResetSettings();
  // A menu command to the window, handled.
  void Command(UINT id);
  // The screen's Upload key: TBSTATE_ENABLED or TBSTATE_INDETERMINATE (greyed).
  BYTE UploadButtonState() const;
  bool WaitStatus(const std::u16string& text, DWORD real_ms = 5000);
  // The still picture shows where the layout puts it (not all black).
  bool PictureShown();
  // The window went (the main window destroyed it).
  bool WindowCloses();

  // The client double behind the session.
  void UseFakeClient();
  bool WaitCall(const std::string& call);
  // A report of the double, handled on this thread.
  void Report(int32_t step, int32_t state, const char16_t* result = nullptr, int32_t percent = 0);
  // Steps 1, 7, 8, 9 and 2 done.
  void RunSignIn();

  // The settings sheet shown so far; the screens the upload screen asked for.
  int OptionsShown() const;
  std::vector<uint32_t> ScreensAskedFor() const;
  // The error reports the shell was asked to show.
  std::vector<std::string> ErrorReports() const;

  std::unique_ptr<uploadsession::Settings> settings_;
  std::u16string clip_;
  uint32_t clip_bytes_ = 0;
  CEditorApp* app_ = nullptr;
  CMainWnd* main_ = nullptr;
  // The program's own settings source and sheet, given back at the end.
  UploadSettingsSource previous_source_ = nullptr;
  UploadOptionsSheet previous_sheet_ = nullptr;
};

}  // namespace uploadscreen
