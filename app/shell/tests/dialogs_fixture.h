// The dialogs' and settings pages' tests: the editor started on a device the program's files
// fill (resource library and layout archives), and code run inside the modal loops they open.
#pragma once

#include <gtest/gtest.h>
#include <resblob.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "app/shell/settings_sheets.h"
#include "app/shell/tests/program_files.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/session.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/net/testing.h"
#include "winapi/testkit/standin_test.h"

namespace dialogstest {

inline std::vector<std::function<void()>>& Probes() {
  static std::vector<std::function<void()>> probes;
  return probes;
}

// A window that outlives the dialogs: the probes wake the modal loops through it.
inline HWND& WakeTarget() {
  static HWND target = nullptr;
  return target;
}

// Queues `probe` to run inside the next modal loop, after what was queued before it.
inline void Inside(std::function<void()> probe) {
  static const bool registered = [] {
    winapi::device::RegisterSessionVerb(
        "probe", [](const std::vector<std::string>& words,
                    std::vector<winapi::device::SessionStep>* steps, std::string*) {
          const size_t index = std::stoul(words.at(0));
          steps->push_back([index](winapi::device::SessionContext&) {
            if (index < Probes().size()) Probes()[index]();
            // A modal loop only looks whether it ended once a message came.
            PostMessageW(WakeTarget(), WM_NULL, 0, 0);
            return winapi::device::StepResult::Done();
          });
          return true;
        });
    return true;
  }();
  (void)registered;
  Probes().push_back(std::move(probe));
  ASSERT_TRUE(winapi::test::RunScript(
      {"wait idle", "probe " + std::to_string(Probes().size() - 1)}));
}

// The item data of a list's rows, its selected row's data (-2: none selected) and a row's text.
inline std::vector<int32_t> Values(HWND combo) {
  std::vector<int32_t> values;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    values.push_back(int32_t(uint32_t(SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0))));
  return values;
}
inline int32_t Selected(HWND combo) {
  const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (index < 0) return -2;
  return int32_t(uint32_t(SendMessageW(combo, CB_GETITEMDATA, WPARAM(index), 0)));
}
inline std::u16string Row(HWND combo, int index) {
  WCHAR text[256] = {};
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
  return text;
}
// Chooses the row whose data is `value`.
inline void Choose(HWND combo, int32_t value) {
  const std::vector<int32_t> values = Values(combo);
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) SendMessageW(combo, CB_SETCURSEL, WPARAM(i), 0);
}

inline std::u16string Text(HWND item) {
  WCHAR text[2048] = {};
  GetWindowTextW(item, text, 2048);
  return text;
}

class DialogsTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    winapi::test::ResetNetwork();
    Probes().clear();
    ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
    // The program's own resources: its version for the About box.
    ASSERT_TRUE(winapi::test::SetProgramResources(ProgramResourceBlob()));
    app_ = new CEditorApp;
    app_->set_instance(GetModuleHandleW(nullptr));
    ASSERT_TRUE(app_->InitInstance(nullptr, nullptr, SW_SHOW));
    main_ = app_->main_window();
    WakeTarget() = main_->GetHwnd();
    winapi::test::PumpUntilIdle();
  }
  void TearDown() override {
    if (app_) {
      app_->ExitInstance();
      if (app_->instance_mutex()) CloseHandle(app_->instance_mutex());
      delete app_;
    }
    ReleaseUploadRecords();
    winapi::test::SetProgramResources(WINAPI_RESOURCE_BLOB{nullptr, 0});
    winapi::test::ResetNetwork();
    Probes().clear();
    StandinTest::TearDown();
  }

  CEditorApp* app_ = nullptr;
  CMainWnd* main_ = nullptr;
};

}  // namespace dialogstest
