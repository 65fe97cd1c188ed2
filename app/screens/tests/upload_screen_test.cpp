// The upload screen in the video edit window opened for upload only: the settings check, the
// connection (refused, then up), the session's reports on the status line and the bar, the
// ends of an upload, the notices that abandon it, and a whole upload to the service stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/tests/upload_screen_fixture.h"

namespace {

using namespace uploadscreen;
using uploadsession::Fake;
using winapi::test::CallLog;

TEST(UploadScreenFigures, TheShownPercentage) {
  int32_t counter = 0;
  // The sign-in's steps count a point each, up to 10.
  for (int32_t expected : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10})
    EXPECT_EQ(UploadShownPercent(&counter, 0), expected);
  const struct {
    int32_t counter, percent, shown;
  } cases[] = {{7, 50, 52}, {7, 1, 8}, {10, 99, 100}, {0, 99, 90}, {7, 100, 100}, {3, 100, 100}};
  for (const auto& c : cases) {
    int32_t at = c.counter;
    EXPECT_EQ(UploadShownPercent(&at, c.percent), c.shown) << c.counter << " " << c.percent;
    EXPECT_EQ(at, c.counter);
  }
}

TEST(UploadScreenFigures, TheSizeLine) {
  const struct {
    uint32_t bytes;
    const char16_t* line;
  } cases[] = {{0, u"Size:0.00B"},          {1023, u"Size:1023.00B"},
               {1024, u"Size:1.00KB"},      {1536, u"Size:1.50KB"},
               {1048575, u"Size:1024.00KB"}, {1048576, u"Size:1.00MB"},
               {104857600, u"Size:100.00MB"}};
  for (const auto& c : cases) {
    WCHAR line[64];
    FormatUploadSize(c.bytes, u"Size:", line, 64);
    EXPECT_EQ(std::u16string(line), c.line) << c.bytes;
  }
}

TEST_F(UploadScreenTest, CreationReadsTheMovieAndShowsItsMenu) {
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(std::u16string(screen->file_name()), clip_);
  EXPECT_EQ(screen->file_size(), clip_bytes_);
  EXPECT_EQ(std::u16string(UploadStatusText), u" ");
  EXPECT_EQ(screen->percent(), 0);
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Upload", u"Menu"}));
  EXPECT_EQ(UploadButtonState(), TBSTATE_ENABLED);
  // Its picture and texts are drawn over the window.
  EXPECT_TRUE(PictureShown());
}

// Each incomplete setting refuses the upload with the same message and starts nothing; a title
// of spaces only is not one of them.
TEST_F(UploadScreenTest, IncompleteSettingsStartNothing) {
  UseFakeClient();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  winapi::test::ConnMgrScript({{0x10, winapi::test::ConnMgrStep::When::kOnDemand}});
  const struct {
    const char* what;
    std::function<void(uploadsession::Settings&)> spoil;
    bool refused;
  } cases[] = {
      {"empty title", [](auto& s) { s.video->texts[0][0] = 0; }, true},
      {"title with <", [](auto& s) { MWcsCpy(s.video->texts[0], u"a <b>"); }, true},
      {"tags with >", [](auto& s) { MWcsCpy(s.video->texts[3], u"x>y"); }, true},
      {"no category", [](auto& s) { s.video->texts[2][0] = 0; }, true},
      {"blank password", [](auto& s) { s.SetAccount(uploadsession::kUser, u"   "); }, true},
      {"no user", [](auto& s) { s.SetAccount(u"", uploadsession::kPassword); }, true},
      {"no network", [](auto&) { Destination() = GUID{}; }, true},
      {"title of spaces", [](auto& s) { MWcsCpy(s.video->texts[0], u"   "); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSettings();
    c.spoil(*settings_);
    winapi::test::ClearCallLog("connmgr");
    const size_t boxes = winapi::test::MessageBoxLog().size();
    if (c.refused) winapi::test::AnswerMessageBox(IDOK, u"Please complete upload settings.");
    Command(kCmdUpload);
    const auto log = winapi::test::MessageBoxLog();
    ASSERT_EQ(log.size(), boxes + (c.refused ? 1 : 0));
    if (c.refused) {
      EXPECT_EQ(log.back().caption, u"Warning");
      EXPECT_TRUE(CallLog("connmgr").empty());
      EXPECT_EQ(std::u16string(UploadStatusText), u" ");
    } else {
      EXPECT_FALSE(CallLog("connmgr").empty());
      EXPECT_EQ(std::u16string(UploadStatusText), u"Starting...");
    }
  }
}

// The connection manager refuses: the error report, "Web connecting error!", Upload stays
// enabled. Upload again with the network back: one client at a time, a sign-in of this
// account (not the token an earlier test's account left), and the upload ends.
TEST_F(UploadScreenTest, ARefusedConnectionThenUploadAgain) {
  UseFakeClient();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  winapi::test::ConnMgrFailEstablish();
  Command(kCmdUpload);
  ASSERT_TRUE(WaitStatus(u"Web connecting error!"));
  EXPECT_EQ(ErrorReports(),
            std::vector<std::string>{"ShellExecuteEx :MSREMNET -CMERROR 0x80004005 -report show 1"});
  EXPECT_EQ(UploadButtonState(), TBSTATE_ENABLED);
  EXPECT_EQ(screen->keep_awake_timer(), 0u);
  EXPECT_EQ(Fake().Live(), 1);  // the session waited for a connection that never came

  winapi::test::ConnMgrScript({{0x10}});
  Command(kCmdUpload);
  ASSERT_TRUE(WaitCall("pretoken RdoWexal LpuKKaRtMwe"));
  EXPECT_EQ(Fake().created, 2);
  EXPECT_EQ(Fake().Live(), 1);
  EXPECT_EQ(UploadButtonState(), TBSTATE_INDETERMINATE);
  EXPECT_NE(screen->keep_awake_timer(), 0u);
  RunSignIn();
  Report(3, MYTUBE_STATE_DONE, u"1");
  Report(5, MYTUBE_STATE_DONE, u"http://v/u");
  EXPECT_EQ(screen->percent(), 7);
  EXPECT_EQ(std::u16string(UploadStatusText), u"Uploading...7%");
  Report(6, MYTUBE_STATE_SENDING, nullptr, 50);
  EXPECT_EQ(screen->percent(), 52);
  EXPECT_EQ(std::u16string(UploadStatusText), u"Uploading...52%");
  Report(6, MYTUBE_STATE_DONE, u"http://v/watch?v=1", 100);
  EXPECT_EQ(screen->percent(), 100);
  EXPECT_EQ(std::u16string(UploadStatusText), u"Uploading complete!");
  EXPECT_EQ(UploadButtonState(), TBSTATE_INDETERMINATE);  // done: no second upload of it
  EXPECT_EQ(screen->keep_awake_timer(), 0u);
  EXPECT_EQ(screen->step_counter(), 0);
  EXPECT_EQ(Fake().Live(), 0);
}

// A failure at the authorisation token means the account; any other step the network.
TEST_F(UploadScreenTest, AFailedStepNamesItsCause) {
  UseFakeClient();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  const struct {
    int32_t failing_step;
    const char16_t* status;
  } cases[] = {{2, u"UserID/Password invalid!"}, {8, u"Web connecting error!"},
               {1, u"Web connecting error!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_step);
    Fake().Reset();
    Command(kCmdUpload);
    ASSERT_TRUE(WaitCall("pretoken RdoWexal LpuKKaRtMwe"));
    for (int32_t step : {1, 7, 8, 9, 2}) {
      if (step == c.failing_step) {
        Report(step, MYTUBE_STATE_ERROR);
        break;
      }
      Report(step, MYTUBE_STATE_DONE, step == 1 ? u"PT1" : step == 2 ? u"AT1" : u"http://v/s");
    }
    EXPECT_EQ(std::u16string(UploadStatusText), c.status);
    EXPECT_EQ(UploadButtonState(), TBSTATE_ENABLED);
    EXPECT_EQ(screen->keep_awake_timer(), 0u);
    EXPECT_EQ(Fake().Live(), 0);
  }
}

// While the upload runs the keep-awake timer resets the idle timer every 30 s.
TEST_F(UploadScreenTest, TheKeepAwakeTimerRunsWhileUploading) {
  UseFakeClient();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  Command(kCmdUpload);
  ASSERT_TRUE(WaitCall("pretoken RdoWexal LpuKKaRtMwe"));
  auto resets = [] {
    const auto log = CallLog("power");
    return std::count(log.begin(), log.end(), "SystemIdleTimerReset");
  };
  const auto before = resets();
  winapi::test::Advance(kUploadKeepAwakeMs * 2);
  EXPECT_EQ(resets() - before, 2);
  EXPECT_NE(screen->keep_awake_timer(), 0u);
  Report(1, MYTUBE_STATE_ERROR);
  EXPECT_EQ(screen->keep_awake_timer(), 0u);
  const auto ended = resets();  // the end resets the idle timer once more
  winapi::test::Advance(kUploadKeepAwakeMs * 2);
  EXPECT_EQ(resets(), ended);
}

// The battery notice closes the session and leaves the screen; the keypad's sleep notice resets
// the upload and leaves the screen, which in upload-only mode closes the window.
TEST_F(UploadScreenTest, NoticesAbandonTheUpload) {
  UseFakeClient();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  Command(kCmdUpload);
  ASSERT_TRUE(WaitCall("pretoken RdoWexal LpuKKaRtMwe"));
  Report(1, MYTUBE_STATE_DONE, u"PT1");
  SendMessageW(window()->GetHwnd(), kMsgUploadBattery, 4, 0);
  EXPECT_EQ(Fake().Live(), 0);
  EXPECT_EQ(window()->current_screen(), screen);

  Command(kCmdUpload);
  ASSERT_TRUE(WaitCall("pretoken RdoWexal LpuKKaRtMwe"));
  SendMessageW(window()->GetHwnd(), kMsgUploadKeypadSleep, 0, 0);
  EXPECT_EQ(Fake().Live(), 0);
  EXPECT_EQ(std::u16string(UploadStatusText), u" ");
  EXPECT_TRUE(WindowCloses());
}

// Preview and Options reset the upload first; Options shows the settings sheet and enables
// Upload again; Cancel leaves.
TEST_F(UploadScreenTest, PreviewOptionsAndCancel) {
  UseFakeClient();
  CUploadScreen* screen = Open();
  ASSERT_NE(screen, nullptr);
  Command(kCmdUpload);
  ASSERT_TRUE(WaitCall("pretoken RdoWexal LpuKKaRtMwe"));
  Command(kCmdUploadOptions);
  EXPECT_EQ(OptionsShown(), 1);
  EXPECT_EQ(Fake().Live(), 0);
  EXPECT_EQ(UploadButtonState(), TBSTATE_ENABLED);
  EXPECT_EQ(screen->percent(), 0);

  Command(kCmdUploadPreview);
  EXPECT_EQ(ScreensAskedFor(), (std::vector<uint32_t>{14}));
  Command(kCmdUploadCancel);
  EXPECT_TRUE(WindowCloses());
}

}  // namespace

namespace {

using namespace uploadscreen;

// The strip screen the storyboard window comes back to.
class StripStandIn : public CStoryboardStrip {
 public:
  explicit StripStandIn(CStoryboardWnd* window) : CStoryboardStrip(window, window->facade()) {}
  MRESULT Create() override { return 0; }
  MRESULT Paint(HDC, PAINTSTRUCT*) override { return 0; }
  MRESULT OnCommand(WPARAM, LPARAM) override { return 0; }
  MRESULT OnMessage(UINT, WPARAM, LPARAM) override { return 0; }
  MRESULT EnterMode(uint32_t, uint32_t) override { return 0; }
};

CScreen* MakeStoryboardScreen(CStoryboardWnd* window, uint32_t id, uint32_t from) {
  if (id == kSbScreenStrip) return new StripStandIn(window);
  if (id != kSbScreenUpload) return nullptr;
  // As the storyboard window makes it: it always returns to the strip.
  auto* screen = new CUploadScreen(window, window->facade(), from == kSbScreenSave, 1);
  screen->set_return_screen(kSbScreenStrip);
  return screen;
}

// In the storyboard window the movie is the one saved last; Cancel goes back to the strip.
TEST_F(UploadScreenTest, InTheStoryboardWindowTheMovieIsTheLastSaved) {
  UseProgramLayouts();
  app::test::SetStoryboardScreenMaker(MakeStoryboardScreen);
  ASSERT_TRUE(StartEditor());
  UINT message = 0;
  ASSERT_EQ(main_->TestSaveFolder(false, &message), 1);
  const std::u16string saved = main_->last_saved_file();
  ASSERT_FALSE(saved.empty());
  std::filesystem::copy_file(root_ + "/My Videos/clip.mp4", winapi::test::HostPath(saved.c_str()));
  ASSERT_TRUE(main_->OpenStoryboardWindow(nullptr, 0, 0, 1, main_->GetHwnd()));
  auto* window = static_cast<CStoryboardWnd*>(main_->editing_window());
  ASSERT_TRUE(window->SwitchScreen(kSbScreenUpload, kSbScreenStrip));
  winapi::test::PumpUntilIdle();
  auto* screen = static_cast<CUploadScreen*>(window->current_screen());
  ASSERT_EQ(screen->id(), uint32_t{kSbScreenUpload});
  EXPECT_EQ(std::u16string(screen->file_name()), saved);
  EXPECT_EQ(screen->file_size(), clip_bytes_);
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Upload", u"Menu"}));
  SendMessageW(window->GetHwnd(), WM_COMMAND, kCmdUploadCancel, 0);
  winapi::test::PumpUntilIdle();
  ASSERT_NE(window->current_screen(), nullptr);
  EXPECT_EQ(window->current_screen()->id(), uint32_t{kSbScreenStrip});
  app::test::SetStoryboardScreenMaker(nullptr);
}

}  // namespace
