// The main window's use of the engine on the recording doubles: the check of a chosen video
// and the pause a phone call asks for.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/editor_app.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/engine_doubles.h"
#include "app/shell/tests/program_files.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

using engine_doubles::S;

class MainWndEngineTest : public StandinTest {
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
    app_.ExitInstance();
    if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
    StandinTest::TearDown();
  }
  // The button's media picker, which sets the edit flag, is closed again at once.
  void UploadOnly(bool upload) {
    ASSERT_TRUE(winapi::test::RunScript({"key BACK"}));
    SendMessageW(main_->GetHwnd(), kControlNotify, upload ? kButtonUploadOnly : kButtonEditVideo,
                 0);
  }

  engine_doubles::ScopedDoubles doubles_;
  CEditorApp app_;
  CMainWnd* main_ = nullptr;
};

TEST_F(MainWndEngineTest, TheVideoCheckAnswers) {
  struct Case {
    const char* name;
    bool upload;
    MRESULT probe, open, info, add, picture;
    uint32_t size, length;
    int expected;
  } cases[] = {
      {"a clip", false, 0, 0, 0, 0, 0, 1000, 1000, 2},
      {"unreadable", false, 1, 0, 0, 0, 0, 1000, 1000, 1},
      {"no editor", false, 0, 0x80001, 0, 0, 0, 1000, 1000, 0},
      {"not inserted", false, 0, 0, 0, 0x80001, 0, 1000, 1000, 1},
      {"no picture", false, 0, 0, 0, 0, 0x80001, 1000, 1000, 1},
      {"long clip for editing", false, 0, 0, 0, 0, 0, 0x6400000, 600000, 2},
      {"upload", true, 0, 0, 0, 0, 0, 0x6400000 - 1, 599999, 2},
      {"upload of 100 MB", true, 0, 0, 0, 0, 0, 0x6400000, 1000, 4},
      {"upload of 10 minutes", true, 0, 0, 0, 0, 0, 1000, 600000, 4},
      {"upload without information", true, 0, 0, 1, 0, 0, 1000, 1000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_->facade()->ReleaseObjects();
    S().results.clear();
    S().probeResult = c.probe;
    S().results["create.editor"] = c.open;
    S().clipInfoResult = c.info;
    S().clipInfo.fileSize = c.size;
    S().clipInfo.durationMs = c.length;
    S().results["editor.29"] = c.add;
    S().results["editor.83"] = c.picture;
    UploadOnly(c.upload);
    S().Take();
    EXPECT_EQ(main_->CheckVideoFile(u"\\My Videos\\a.mp4"), c.expected);
    const std::vector<std::string> calls = S().Take();
    // An item that went in is taken out again, whatever the answer.
    bool inserted = false, removed = false;
    for (const std::string& call : calls) {
      inserted = inserted || call.rfind("editor.29", 0) == 0;
      removed = removed || call.rfind("editor.30", 0) == 0;
    }
    EXPECT_EQ(removed, inserted && c.add == 0);
  }
  // From a command line an unreadable file is told apart.
  auto& line = const_cast<CommandLineRecord&>(app_.command_line());
  line.present = 1;
  S().probeResult = 1;
  EXPECT_EQ(main_->CheckVideoFile(u"\\My Videos\\a.txt.mp4"), 3);
  line.present = 0;
}

TEST_F(MainWndEngineTest, ACallPausesThePlayingPlayerOnly) {
  ASSERT_EQ(main_->facade()->OpenObject(kFacadePlayer, nullptr, nullptr, u"\\My Videos\\a.mp4"), 0);
  struct Step {
    WPARAM what;
    uint32_t state;
    bool paused;
  } steps[] = {{1, 2, false}, {0, 1, false}, {0, 2, true}};
  for (const Step& step : steps) {
    S().playerStatus.state = step.state;
    S().Take();
    SendMessageW(main_->GetHwnd(), kPhoneCall, step.what, 0);
    bool toggled = false;
    for (const std::string& call : S().Take())
      toggled = toggled || (call.rfind("player.", 0) == 0 && call != "player.9");
    EXPECT_EQ(toggled, step.paused) << step.what << " " << step.state;
    EXPECT_EQ(main_->call_interrupted(), step.paused);
  }
  // Through the phone line: an offered call posts the pause.
  S().playerStatus.state = 2;
  S().Take();
  EXPECT_GT(winapi::test::PhoneCall(0x2), 0);
  winapi::test::PumpUntilIdle();
  bool asked = false;
  for (const std::string& call : S().Take()) asked = asked || call == "player.9";
  EXPECT_TRUE(asked);
}

}  // namespace
