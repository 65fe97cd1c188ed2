// The fixture of the dialogs' tests: the editor running on a fresh device that holds the
// program's files (resource library and layout archives), its main window at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/program_files.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/testkit/standin_test.h"

class RunningEditorTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
    winapi::test::SetBattery(0);
    app_.set_instance(GetModuleHandleW(nullptr));
    ASSERT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
    main_ = app_.main_window();
  }
  void TearDown() override {
    if (main_) app_.ExitInstance();
    if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
    StandinTest::TearDown();
  }

  CEditorApp app_;
  CMainWnd* main_ = nullptr;
};
