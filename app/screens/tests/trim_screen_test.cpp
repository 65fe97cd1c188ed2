// The trim tool on the engine's recording doubles: the marks and their 500 ms rules, dragged
// markers, Reset, and what each way out gives the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/screens/tests/video_edit_fixture.h"
#include "app/screens/trim_screen.h"
#include "app/shell/engine_facade.h"
#include "framework/slider_ctrl.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/testing.h"

namespace {

using engine_doubles::S;

// Looks for an exact match anywhere in the list, so neither the order of the calls nor other calls
// around it matter.
bool HasCall(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Opens a clip 10000 ms long whose range is 1000 to 9000, the starting point of the expected
// numbers below. trim_ points at the window's current screen and is not owned here.
class TrimTest : public vetest::DoublesTest {
 protected:
  void SetUp() override {
    DoublesTest::SetUp();
    app::test::SetVideoEditScreenMaker(nullptr);  // the program's own screens
    window_ = OpenStoryboardClip();
    ASSERT_NE(window_, nullptr);
    // Gives null if the window opened on some other screen, and the assertion then stops the test
    // before its body runs.
    trim_ = dynamic_cast<CTrimScreen*>(window_->current_screen());
    ASSERT_NE(trim_, nullptr);
    // Take returns the recorded calls and empties the record, so dropping them here leaves each
    // test with only the calls it causes.
    S().Take();
  }
  // The thumb at `at`, then the set-start (213) or set-end (214) button.
  void Mark(DWORD control, int at) {
    window_->time_bar(kCtrlTrimBar)->SetPos(at, FALSE);
    // Sends the window the message with the button's id, as a press would, after the thumb has
    // been placed.
    SendMessageW(window_->GetHwnd(), WM_USER + 0x109, control, 0);
  }
  void Command(UINT command) { SendMessageW(window_->GetHwnd(), WM_COMMAND, command, 0); }
  // The screen keeps the marks and the window keeps the clip's range; both have to change
  // together, so each value is checked in both.
  void ExpectRange(uint32_t start, uint32_t end) {
    EXPECT_EQ(trim_->trim_start(), start);
    EXPECT_EQ(trim_->trim_end(), end);
    EXPECT_EQ(window_->clip_start(), start);
    EXPECT_EQ(window_->clip_end(), end);
  }

  CTrimScreen* trim_ = nullptr;
};

TEST_F(TrimTest, OpensThePlayerOverTheWholeClipWithTheMarksAtTheRange) {
  EXPECT_TRUE(trim_->player_open());
  EXPECT_FALSE(trim_->standalone());  // a storyboard clip
  CRangeSlider* bar = window_->time_bar(kCtrlTrimBar);
  int low = 0, high = 0;
  bar->GetRange(&low, &high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 10000);
  int start = 0, end = 0;
  bar->GetSpan(&start, &end);
  // The handles stand on whole pixels.
  EXPECT_NEAR(start, 1000, 60);
  EXPECT_NEAR(end, 9000, 60);
  // Only the handles are rounded to pixels; the stored range stays exact.
  ExpectRange(1000, 9000);
}

TEST_F(TrimTest, MarksKeepHalfASecondBetweenStartAndEnd) {
  // The steps run on one window, each starting from the range the last one left. The distance must
  // be more than 500 ms: 9000 - 8500 = 500 is refused, 9000 - 8499 = 501 is taken.
  struct Step {
    DWORD control;
    int at;
    uint32_t start, end;  // the range afterwards
  } steps[] = {
      {213, 8500, 1000, 9000},  // 500 ms before the end: refused
      {213, 8499, 8499, 9000},
      {214, 8999, 8499, 9000},  // exactly 500 ms after the start: refused
      {213, 0, 0, 9000},
      {214, 500, 0, 9000},
      {214, 501, 0, 501},
      {213, 1, 0, 501},
      {214, 10000, 0, 10000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.control) + " at " + std::to_string(step.at));
    Mark(step.control, step.at);
    ExpectRange(step.start, step.end);
  }
  EXPECT_FALSE(window_->no_unsaved_changes());
  EXPECT_TRUE(window_->IsModified());
}

TEST_F(TrimTest, ARefusedMarkChangesNothing) {
  // A start behind the end, then an end only 200 ms after the start. Neither may touch the range
  // or mark the clip as changed.
  Mark(213, 9500);
  Mark(214, 1200);
  ExpectRange(1000, 9000);
  EXPECT_TRUE(window_->no_unsaved_changes());
  EXPECT_FALSE(window_->IsModified());
}

TEST_F(TrimTest, DraggedMarkersSetTheRangeWithoutTheGap) {
  CRangeSlider* bar = window_->time_bar(kCtrlTrimBar);
  bar->SetSpan(4000, 4100, FALSE);
  int start = 0, end = 0;
  // Read back because the handles stand on whole pixels, so the span may differ slightly from 4000
  // to 4100.
  bar->GetSpan(&start, &end);
  // The low word names the bar and the high word the event, as the slider reports a finished drag.
  SendMessageW(window_->GetHwnd(), WM_USER + 0x10A, MAKELONG(kCtrlTrimBar, kCtrlPressed), 0);
  ExpectRange(uint32_t(start), uint32_t(end));
  // Under 500 ms and still accepted, so the gap rule belongs to the two buttons alone.
  EXPECT_LT(end - start, 500);
  EXPECT_FALSE(window_->no_unsaved_changes());
}

TEST_F(TrimTest, ResetGivesBackTheWholeClipOnce) {
  Mark(213, 2000);
  S().Take();
  Command(kCmdToolRemove);
  ExpectRange(0, 10000);
  const auto calls = S().Take();
  // The player is opened again over the whole clip.
  EXPECT_TRUE(HasCall(calls, "editor.75(0,10000)")) << ::testing::PrintToString(calls);
  EXPECT_TRUE(HasCall(calls, "editor.19(2432958976)")) << ::testing::PrintToString(calls);
  EXPECT_TRUE(trim_->player_open());
  // The range is already the whole clip, so a second Reset must not reach the engine at all.
  Command(kCmdToolRemove);
  EXPECT_TRUE(S().Take().empty());
}

TEST_F(TrimTest, LeavingGivesTheEngineTheTrimmedRange) {
  Mark(213, 2000);
  Mark(214, 8000);
  S().Take();
  Command(kCmdToolPreview);
  const auto calls = S().Take();
  EXPECT_TRUE(HasCall(calls, "player.16")) << ::testing::PrintToString(calls);
  // The marks must reach the engine when the player closes, as the preview works on the trimmed
  // range.
  EXPECT_TRUE(HasCall(calls, "editor.75(2000,8000)")) << ::testing::PrintToString(calls);
  EXPECT_FALSE(trim_->player_open());
}

TEST_F(TrimTest, DoneKeepsTheChangeAndCancelGivesItUp) {
  // Both rounds share one window. Done leaves the start at 2000, yet Cancel in the second round
  // goes back to 1000, the start the clip was opened with.
  for (UINT command : {UINT(kCmdToolDone), UINT(kCmdToolCancel)}) {
    SCOPED_TRACE(command);
    // The first command closed the player, so the second round opens it again; Create returns 0 on
    // success.
    if (!trim_->player_open()) {
      ASSERT_EQ(trim_->Create(), 0u);
    }
    // Drops older messages, so that messages[0] below is the first one this command sent.
    TakeMainMessages();
    Mark(213, 2000);
    S().Take();
    Command(command);
    const auto calls = S().Take();
    const bool cancel = command == kCmdToolCancel;
    EXPECT_EQ(window_->clip_start(), cancel ? 1000u : 2000u);
    EXPECT_EQ(window_->clip_end(), 9000u);
    EXPECT_TRUE(HasCall(calls, cancel ? "editor.75(1000,9000)" : "editor.75(2000,9000)"))
        << ::testing::PrintToString(calls);
    const auto messages = TakeMainMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].first, UINT(WM_USER + 0x10E));
  }
}

TEST_F(TrimTest, SaveNeedsTheSaveFolderAndSetsTheSpaceLeft) {
  // A save folder under a file cannot be made: the message, and the trim screen stays with
  // its player.
  std::fclose(std::fopen(Host("NotAFolder").c_str(), "w"));
  const std::u16string saved = main_->settings().savePaths[0];
  const std::u16string blocked = u"\\NotAFolder\\Clips";
  // One more than size() copies the terminating zero as well.
  std::copy(blocked.c_str(), blocked.c_str() + blocked.size() + 1, main_->settings().savePaths[0]);
  main_->settings().output.saveTo = 0;
  winapi::test::AnswerMessageBox(IDOK, u"Failed to create directory.");
  Command(kCmdToolSave);
  EXPECT_TRUE(trim_->player_open());
  EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
  std::copy(saved.c_str(), saved.c_str() + saved.size() + 1, main_->settings().savePaths[0]);
  // The space the save may fill keeps 1000000 bytes free.
  struct Case {
    // 5000000 free leaves 4000000, and 1000001 leaves 1. With 999999 the difference would be
    // negative, so the limit is held at 1.
    uint64_t free_bytes;
    int64_t limit;
  } cases[] = {{5000000, 4000000}, {1000001, 1}, {999999, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    if (!trim_->player_open()) {
      ASSERT_EQ(trim_->Create(), 0u);
    }
    winapi::test::SetDiskFree(u"\\", c.free_bytes, 8ull << 30);
    Command(kCmdToolSave);
    EXPECT_FALSE(trim_->player_open());
    EXPECT_EQ(main_->facade()->size_limit(), c.limit);
  }
  winapi::test::ClearDiskFree();
}

}  // namespace
