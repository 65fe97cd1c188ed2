// The video edit window on the engine's recording doubles: creation on a storyboard clip, the
// panels of each screen switch, the notices it relays, the exit question and the edit state it
// writes to the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "app/screens/tests/video_edit_fixture.h"
#include "app/shell/engine_facade.h"
#include "app/shell/tests/engine_doubles.h"
#include "framework/slider_ctrl.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/testing.h"

namespace {

using engine_doubles::S;
using vetest::Log;

// Compares whole lines, so the screen id, message and arguments must all match. The log keeps
// growing until a test clears it, so a test that needs to know when a line came calls
// Log().clear() before the step it checks.
bool Logged(const std::string& line) {
  return std::find(Log().begin(), Log().end(), line) != Log().end();
}

// Matches only the start of a recorded call: "editor.91" finds the call whatever its arguments,
// while "editor.75(2000,8000)" also pins them. A shorter number would match too much, as
// "editor.9" also finds "editor.91" and "editor.92".
bool Called(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

class VideoEditWndTest : public vetest::DoublesTest {
 protected:
  // Sent, not posted, so the switch is finished when this returns. The from id goes to the window
  // as given and need not be the current screen; a test below passes 22 while 12 is current to get
  // the preview that the upload screen opens.
  void Switch(CVideoEditWnd* window, uint32_t to, uint32_t from) {
    SendMessageW(window->GetHwnd(), WM_USER + 0x132, to, from);
  }
  // A tab is a pair of controls with neighbouring ids, the normal one and the selected one after
  // it, and just one of them may show: trim's tab is selected when 200 is hidden and 201 visible.
  // The id must exist in the tab panel, as the result of FindById is used unchecked.
  bool TabSelected(CVideoEditWnd* window, DWORD normal) {
    CCtrlContainer* tabs = window->panel(kPanelTabs);
    return !tabs->FindById(normal)->IsVisible() && tabs->FindById(normal + 1)->IsVisible();
  }
  // The clip with a player on its item reporting to the window.
  CVideoEditWnd* OpenStoryboardClipPlaying() {
    CVideoEditWnd* window = OpenStoryboardClip();
    // The window itself is handed over as the callback's context, which is how OnPlayerStatus
    // finds the window to report to. Any nonzero answer from OpenObject turns into a null window,
    // so callers need only one ASSERT_NE. The playing or paused state is still up to the test,
    // through S().playerStatus.
    uint32_t item = 0;
    if (window && main_->facade()->OpenObject(kFacadePlayer, CVideoEditWnd::OnPlayerStatus,
                                              window, &item) != 0)
      return nullptr;
    return window;
  }
  // Asks only trim's tab, control 200, and takes its answer for the whole strip.
  bool TabsEnabled(CVideoEditWnd* window) {
    return window->panel(kPanelTabs)->FindById(200)->IsEnabled();
  }
};

TEST_F(VideoEditWndTest, OpensOnAStoryboardClipWithTheTrimTool) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->current_screen_id(), 12u);
  EXPECT_TRUE(Logged("12 made from 0"));
  EXPECT_TRUE(Logged("12 create"));
  EXPECT_FALSE(window->has_file());
  EXPECT_EQ(window->clip_start(), 1000u);
  EXPECT_EQ(window->clip_end(), 9000u);
  EXPECT_EQ(window->clip_length(), 10000u);
  // Without sound attachments the dubbing spans the clip and nothing is modified.
  EXPECT_EQ(window->dubbing().end, 10000u);
  // Two separate answers: IsModified() compares the edit state with what the item has, while
  // no_unsaved_changes() is a flag that tests can also set directly. Both must start out as
  // unchanged.
  EXPECT_FALSE(window->IsModified());
  EXPECT_TRUE(window->no_unsaved_changes());
  // The trim panel and the tab strip, trim's tab selected; every other panel hidden.
  for (int panel = 0; panel < kPanelCount; ++panel)
    EXPECT_EQ(Visible(window, VideoEditPanel(panel)), panel == kPanelTabs || panel == kPanelTrim)
        << panel;
  EXPECT_TRUE(TabSelected(window, 200));
  EXPECT_TRUE(TabsEnabled(window));
  EXPECT_FALSE(window->progress_bar()->IsVisible());
  // The bars by id, each in its panel.
  EXPECT_NE(window->time_bar(kCtrlTrimBar), nullptr);
  // Looking the bar up by id through the window and through its panel must give the same object,
  // not just two bars with the same id.
  EXPECT_EQ(window->panel(kPanelTrim)->FindById(kCtrlTrimBar), window->time_bar(kCtrlTrimBar));
  EXPECT_NE(window->time_bar(kCtrlSubtitleBar), nullptr);
  EXPECT_EQ(window->time_bar(213), nullptr);  // a button, not a bar
}

TEST_F(VideoEditWndTest, UploadOnlyModeOpensTheUploadScreen) {
  // Mode 0 is upload only. It makes 22 the first screen instead of 12, and the tab strip stays
  // hidden with the other panels.
  CVideoEditWnd* window = OpenStoryboardClip(0);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->current_screen_id(), 22u);
  for (int panel = 0; panel < kPanelCount; ++panel)
    EXPECT_EQ(Visible(window, VideoEditPanel(panel)), panel == kPanelUpload) << panel;
  EXPECT_TRUE(window->progress_bar()->IsVisible());
}

TEST_F(VideoEditWndTest, CreationFailsWithoutACurrentItemOrWhenTheFirstScreenIsMissing) {
  // No editor: no current item.
  S().Take();
  EXPECT_EQ(OpenClip(), nullptr);
  // The trim screen is the first one made for a storyboard clip, so refusing 12 makes the whole
  // opening fail, although this time there is a current item.
  vetest::Refused().insert(12);
  EXPECT_EQ(OpenStoryboardClip(), nullptr);
}

// Upload-only refuses a file of 100 MB or 10 minutes before it goes into the engine; editing
// takes it.
TEST_F(VideoEditWndTest, UploadOnlyRefusesLargeOrLongFilesBeforeInsertingThem) {
  // Both limits are inclusive. 0x6400000 is 100 * 1024 * 1024 = 104857600 bytes, so 104857599
  // bytes with 599999 ms still goes in, while reaching either limit alone is enough to be refused.
  // A nonzero info result means that the clip's information could not be read, which refuses even
  // a small, short file. In mode 1 both limits are reached at once and the file is still inserted.
  struct Case {
    const char* what;
    int mode;
    MRESULT info;
    uint32_t size, length;
    bool inserted;
  } cases[] = {
      {"small, to upload", 0, 0, 0x6400000 - 1, 599999, true},
      {"100 MB, to upload", 0, 0, 0x6400000, 1000, false},
      {"10 minutes, to upload", 0, 0, 1000, 600000, false},
      {"no information, to upload", 0, 1, 1000, 1000, false},
      {"100 MB and 10 minutes, to edit", 1, 0, 0x6400000, 600000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S().clipInfoResult = c.info;
    S().clipInfo.fileSize = c.size;
    S().clipInfo.durationMs = c.length;
    // Drops the calls recorded so far, so that the insertion looked for below can only come from
    // this case's attempt.
    S().Take();
    // The doubles give no picture, so even an accepted file ends with the open error; what
    // tells them apart is whether the file went into the engine.
    EXPECT_FALSE(main_->OpenVideoEditWindow(u"\\My Videos\\a.mp4", c.mode));
    EXPECT_EQ(Called(S().Take(), "editor.26"), c.inserted);
    EXPECT_EQ(main_->editing_window(), nullptr);
  }
}

TEST_F(VideoEditWndTest, EachSwitchShowsItsPanels) {
  // The steps form a chain: each from is the screen that the step before switched to, starting
  // with 12, so rows cannot be reordered or removed alone. Screen 14 appears twice because its
  // panels depend on where it was opened: from 17 the tabs stay visible but disabled, from 22 they
  // are hidden.
  struct Step {
    uint32_t to, from;
    std::vector<VideoEditPanel> shown;
    bool tabs_enabled;
  } steps[] = {
      {13, 12, {kPanelTabs, kPanelAudioDubbing}, true},
      {17, 13, {kPanelTabs, kPanelLiveDubbing}, true},
      {14, 17, {kPanelTabs, kPanelPlayback}, false},
      {20, 14, {kPanelTabs, kPanelSubtitle}, true},
      {18, 20, {kPanelTabs, kPanelFrameGrab}, true},
      {15, 18, {kPanelSave}, false},  // portrait: the save screen covers the tabs
      {22, 15, {kPanelUpload}, false},
      {14, 22, {kPanelPlayback}, false},
      {22, 14, {kPanelUpload}, false},
      {12, 22, {kPanelTabs, kPanelTrim}, true},
  };
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.from) + " -> " + std::to_string(step.to));
    Switch(window, step.to, step.from);
    EXPECT_EQ(window->current_screen_id(), step.to);
    // Every panel is compared, not only the wanted ones, so a panel left over from the previous
    // screen fails the step as well.
    for (int panel = 0; panel < kPanelCount; ++panel) {
      const bool wanted = std::count(step.shown.begin(), step.shown.end(), panel) > 0;
      EXPECT_EQ(Visible(window, VideoEditPanel(panel)), wanted) << panel;
    }
    // With the strip hidden its enabled state is not checked, so the false in the rows without
    // kPanelTabs has no effect.
    if (Visible(window, kPanelTabs)) {
      EXPECT_EQ(TabsEnabled(window), step.tabs_enabled);
    }
    const bool bar = step.to == 15 || step.to == 22;
    EXPECT_EQ(window->progress_bar()->IsVisible(), bar);
  }
  // The preview that the upload screen opened offers the way back to it.
  Switch(window, 14, 22);
  EXPECT_TRUE(window->panel(kPanelPlayback)->FindById(561)->IsVisible());
  // Goes back to the trim screen first, so that the next preview is opened from 12 and button 561
  // has to disappear again after having been shown.
  Switch(window, 12, 14);
  Switch(window, 14, 12);
  EXPECT_FALSE(window->panel(kPanelPlayback)->FindById(561)->IsVisible());
  // A tool's tab is the one selected.
  Switch(window, 18, 14);
  EXPECT_TRUE(TabSelected(window, 206));
  EXPECT_FALSE(TabSelected(window, 200));
}

TEST_F(VideoEditWndTest, OnlyItsOwnScreenIdsSwitchAndARefusedScreenLeavesTheOldOne) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  // These ids lie below, between and above the handled ones: 12, 13, 14, 15, 17, 18, 20 and 22.
  // The empty log shows that the window does not even try to make a screen for them.
  for (uint32_t id : {0u, 11u, 16u, 19u, 21u, 23u, 4u}) {
    Log().clear();
    Switch(window, id, 12);
    EXPECT_EQ(window->current_screen_id(), 12u) << id;
    EXPECT_TRUE(Log().empty()) << id;
  }
  // The panels change first; the screen that cannot be made leaves the trim screen current.
  vetest::Refused().insert(13);
  Switch(window, 13, 12);
  EXPECT_EQ(window->current_screen_id(), 12u);
  EXPECT_FALSE(Logged("12 leave"));
  // After a refused switch the two halves disagree: the dubbing panel of screen 13 is already
  // showing while 12 is still the current screen and has not been told to leave.
  EXPECT_TRUE(Visible(window, kPanelAudioDubbing));
  // A switch that works: the old screen leaves and goes before the new one is made current.
  Log().clear();
  Switch(window, 20, 12);
  const std::vector<std::string> expected = {"20 made from 12", "12 leave", "12 destroyed",
                                             "20 create"};
  // Comparing the whole log fixes the order and rules out extra steps. The new screen is made
  // before the old one leaves, which is what lets a refusal keep the old one, but its create step
  // runs only after the old screen is destroyed.
  EXPECT_EQ(Log(), expected);
}

TEST_F(VideoEditWndTest, RelaysNoticesInputAndCommandsToTheScreen) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  const HWND hwnd = window->GetHwnd();
  Log().clear();
  // The window's own answer differs by message: 0x506 and 0x508 return 1, the others 0. The 77 is
  // an arbitrary wParam that must turn up unchanged in the screen's line.
  struct Relay {
    UINT message;
    LRESULT result;
  } relays[] = {{0x501, 0}, {0x506, 1}, {0x508, 1}, {0x510, 0}, {0x512, 0}, {0x51B, 0},
                {0x51D, 0}, {0x502, 0}, {0x503, 0}, {0x504, 0}};
  for (const Relay& relay : relays) {
    EXPECT_EQ(SendMessageW(hwnd, relay.message, 77, 0), relay.result);
    char line[40];
    std::snprintf(line, sizeof line, "12 message 0x%x 77", relay.message);
    EXPECT_TRUE(Logged(line)) << line;
  }
  // Buttons' clicks only; bar notices and commands go to the command operation.
  SendMessageW(hwnd, WM_USER + 0x109, 213, 0);
  SendMessageW(hwnd, WM_USER + 0x109, MAKELONG(213, 1), 0);
  // Bar notices are split in the same way, so MAKELONG(905, 4) reaches the screen as command 905
  // with code 4. A plain WM_COMMAND has a zero high word and arrives as "40108 0".
  SendMessageW(hwnd, WM_USER + 0x10A, MAKELONG(905, 4), 0);
  SendMessageW(hwnd, WM_COMMAND, 40108, 0);
  SendMessageW(hwnd, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_TRUE(Logged("12 control 213"));
  EXPECT_EQ(std::count_if(Log().begin(), Log().end(),
                          [](const std::string& l) { return l.rfind("12 control", 0) == 0; }),
            1);
  EXPECT_TRUE(Logged("12 command 905 4"));
  EXPECT_TRUE(Logged("12 command 40108 0"));
  // VK_RIGHT is 0x27, logged in decimal as 39.
  EXPECT_TRUE(Logged("12 key 39"));
  // The close notices go on to the parent.
  TakeMainMessages();
  PostMessageW(hwnd, WM_USER + 0x10E, 5, 2);
  PostMessageW(hwnd, WM_USER + 0x111, 0, 0);
  const auto messages = TakeMainMessages();
  ASSERT_EQ(messages.size(), 2u);
  // The arguments 5 and 2 are not passed on: the parent gets the notice with a wParam of 0. The
  // close request 0x111 reaches it under another number, 0x10C, also with 0 here.
  EXPECT_EQ(messages[0], std::make_pair(UINT(WM_USER + 0x10E), WPARAM(0)));
  EXPECT_EQ(messages[1], std::make_pair(UINT(WM_USER + 0x10C), WPARAM(0)));
}

TEST_F(VideoEditWndTest, PlayerReportsArePostedOnlyWhenTheyTellSomethingNew) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  // The window keeps its last posted report between rows, so their order matters. While playing, a
  // position is measured against the last posted one, not the last received: after 0, both 300 and
  // 499 are dropped, and 500 is posted although it is only 1 past 499. Then 200 is 300 back from
  // 500 and is dropped, while 0 is posted. A change of status is posted whatever the distance, as
  // 60 after a pause at 40. Playing at 0 after the end, status 4, arrives as 0x510 instead of
  // 0x502.
  struct Report {
    uint32_t status, position;
    const char* posted;  // the screen's line, or null when dropped
  } reports[] = {
      {1, 0, "12 message 0x501 0"},     {2, 0, "12 message 0x502 0"},
      {2, 300, nullptr},                {2, 499, nullptr},
      {2, 500, "12 message 0x502 500"}, {2, 200, nullptr},
      {2, 0, "12 message 0x502 0"},     {3, 40, "12 message 0x503 40"},
      {2, 60, "12 message 0x502 60"},   {4, 9000, "12 message 0x504 9000"},
      {2, 0, "12 message 0x510 0"},
  };
  for (const Report& report : reports) {
    Log().clear();
    const PlaybackEvent event{report.status, report.position, 0};
    CVideoEditWnd::OnPlayerStatus(reinterpret_cast<uintptr_t>(&event), 0, window);
    // The callback only posts the report; the screen's line appears in the log once the queue has
    // been pumped.
    winapi::test::PumpUntilIdle();
    SCOPED_TRACE(std::to_string(report.status) + " at " + std::to_string(report.position));
    if (report.posted) {
      EXPECT_EQ(Log(), std::vector<std::string>{report.posted});
    } else {
      EXPECT_TRUE(Log().empty());
    }
  }
}

TEST_F(VideoEditWndTest, KeepsTheDeviceAwakeWhilePlaying) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  const HWND hwnd = window->GetHwnd();
  // Counts since the log was cleared, and it is cleared only once, so the numbers expected below
  // are running totals and not resets per step.
  auto resets = [] {
    const auto log = winapi::test::CallLog("power");
    return std::count(log.begin(), log.end(), "SystemIdleTimerReset");
  };
  winapi::test::ClearCallLog("power");
  SendMessageW(hwnd, 0x502, 100, 0);
  // One millisecond short of the 30 second period, so that the next single millisecond shows the
  // exact moment of the first tick.
  winapi::test::Advance(29999);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(resets(), 0);
  winapi::test::Advance(1);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(resets(), 1);
  winapi::test::Advance(30000);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(resets(), 2);
  // Stopped: no more ticks. The end of play resets once itself.
  SendMessageW(hwnd, 0x503, 100, 0);
  // Twice the period: a timer that was still running would have added resets here.
  winapi::test::Advance(60000);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(resets(), 2);
  SendMessageW(hwnd, 0x502, 100, 0);
  // The reset comes at once with the end notice, without the clock moving, and takes the total
  // from 2 to 3. The 60 seconds after it then show that the timer has stopped too.
  SendMessageW(hwnd, 0x504, 100, 0);
  EXPECT_EQ(resets(), 3);
  winapi::test::Advance(60000);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(resets(), 3);
}

TEST_F(VideoEditWndTest, AsksBeforeLeavingWithUnsavedChanges) {
  // The answer No means leaving without saving: the window asks its parent to close it and the
  // screen never sees the command. Yes keeps the window open and lets the command through to the
  // screen, which is where saving can start.
  struct Case {
    const char* name;
    UINT command;
    bool saved;
    int answer;  // 0: no question expected
    bool closes;
    bool reaches_screen;
  } cases[] = {
      {"cancel, nothing to save", 40041, true, 0, true, false},
      {"cancel, answered No", 40041, false, IDNO, true, false},
      {"cancel, answered Yes", 40041, false, IDYES, false, true},
      // A storyboard clip has no file: Done is the screen's own.
      {"done on a storyboard clip", 1, false, 0, false, true},
  };
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->set_no_unsaved_changes(c.saved);
    // An answer is prepared only for the cases that expect the question, and MessageBoxProblems()
    // must be empty after the loop.
    if (c.answer) winapi::test::AnswerMessageBox(c.answer, u"Save before exiting?");
    Log().clear();
    // Discards earlier notices, since only the first message after the command is examined.
    TakeMainMessages();
    SendMessageW(window->GetHwnd(), WM_COMMAND, c.command, 0);
    const auto messages = TakeMainMessages();
    EXPECT_EQ(!messages.empty() && messages[0].first == WM_USER + 0x10C, c.closes);
    EXPECT_EQ(Logged("12 command " + std::to_string(c.command) + " 0"), c.reaches_screen);
  }
  EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
  // The same question for the screens' Back key.
  window->set_no_unsaved_changes(false);
  winapi::test::AnswerMessageBox(IDYES, u"Save before exiting?");
  // The result tells the screen whether to stay: TRUE for Yes, FALSE when the window is going to
  // close. With nothing unsaved it returns FALSE without asking.
  EXPECT_TRUE(window->ConfirmExit());
  winapi::test::AnswerMessageBox(IDNO, u"Save before exiting?");
  EXPECT_FALSE(window->ConfirmExit());
  window->set_no_unsaved_changes(true);
  EXPECT_FALSE(window->ConfirmExit());
  const auto messages = TakeMainMessages();
  // Of the three calls above, No and nothing unsaved each send a close notice, and Yes sends none,
  // which makes 2.
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       std::make_pair(UINT(WM_USER + 0x10C), WPARAM(0))),
            2);
  EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
}

TEST_F(VideoEditWndTest, CommitWritesTheEditStateAndIsModifiedFollowsIt) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->IsModified());
  // The clip was opened with the range 1000 to 9000, so moving both ends is a change until
  // CommitEdits() makes the new range the one compared against.
  window->SetClipRange(2000, 8000);
  EXPECT_TRUE(window->IsModified());
  window->CommitEdits();
  // Taking the calls also empties the record, so the next Take() after another commit holds only
  // what came in between.
  auto calls = S().Take();
  EXPECT_TRUE(Called(calls, "editor.75(2000,8000)")) << ::testing::PrintToString(calls);
  // No sound yet: nothing added, replaced or removed.
  for (const char* slot : {"editor.91", "editor.92", "editor.94"}) EXPECT_FALSE(Called(calls, slot));
  EXPECT_FALSE(window->IsModified());

  // A new dubbing is added; names compare without case.
  const std::u16string name = u"\\My Music\\song.mp3", upper = u"\\MY MUSIC\\SONG.MP3";
  std::copy(name.begin(), name.end() + 1, window->dubbing().name);
  window->dubbing().end = 5000;
  EXPECT_TRUE(window->IsModified());
  window->CommitEdits();
  calls = S().Take();
  EXPECT_TRUE(Called(calls, "editor.91")) << ::testing::PrintToString(calls);
  EXPECT_FALSE(window->IsModified());
  // Only the letter case differs from the name just committed, so the dubbing counts as the same
  // file and nothing needs writing.
  std::copy(upper.begin(), upper.end() + 1, window->dubbing().name);
  EXPECT_FALSE(window->IsModified());
  // A text on the item counts as a change.
  S().outs["editor.78"] = {1};
  EXPECT_TRUE(window->IsModified());
}

TEST_F(VideoEditWndTest, AnAttachmentTheItemHadIsReplacedAndRemovedNotAddedAgain) {
  // Has to be set before the window opens, so that the item already has its dubbing by then. That
  // is what makes the commit replace the sound with editor.92 instead of adding one with
  // editor.91.
  S().outs["editor.90"] = {1};  // one sound attachment: a dubbing
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  const std::u16string name = u"\\My Music\\song.mp3";
  std::copy(name.begin(), name.end() + 1, window->dubbing().name);
  window->dubbing().end = 6000;
  window->CommitEdits();
  auto calls = S().Take();
  EXPECT_TRUE(Called(calls, "editor.92")) << ::testing::PrintToString(calls);
  EXPECT_FALSE(Called(calls, "editor.91"));
  // An empty name stands for no dubbing. As the item still has one, the commit removes it through
  // editor.94, and afterwards the two agree again.
  window->dubbing().name[0] = 0;
  window->CommitEdits();
  calls = S().Take();
  EXPECT_TRUE(Called(calls, "editor.94")) << ::testing::PrintToString(calls);
  EXPECT_FALSE(window->IsModified());
}

TEST_F(VideoEditWndTest, SeeksAndStepsAroundAPauseOnlyWhilePlaying) {
  CVideoEditWnd* window = OpenStoryboardClipPlaying();
  // State 2 is playing and 3 is paused. Modes 0 and 1 are steps and need the pause around them
  // while playing; mode 2 is volume and goes straight to the player even then. Pausing a paused
  // player makes no call but still returns TRUE.
  ASSERT_NE(window, nullptr);
  // The doubles' player keeps its state, so a pause and a resume both show as a toggle.
  struct Case {
    const char* name;
    uint32_t state;
    std::function<BOOL()> run;
    std::vector<std::string> order;
  } cases[] = {
      {"seek while playing", 2, [&] { return window->SeekKeepingPlay(4000); },
       {"toggle", "seek 4000", "toggle"}},
      {"seek while paused", 3, [&] { return window->SeekKeepingPlay(4000); }, {"seek 4000"}},
      {"step while playing", 2, [&] { return window->SetPlayModeKeepingPlay(1); },
       {"toggle", "key", "toggle"}},
      {"step while paused", 3, [&] { return window->SetPlayModeKeepingPlay(0); }, {"key"}},
      {"volume while playing", 2, [&] { return window->SetPlayModeKeepingPlay(2); }, {"key"}},
      {"pause while playing", 2, [&] { return window->PausePlayback(); }, {"toggle"}},
      {"pause while paused", 3, [&] { return window->PausePlayback(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, and left alone by the calls, so the state that the window reads
    // stays the same throughout the run.
    S().playerStatus.state = c.state;
    S().Take();
    EXPECT_TRUE(c.run());
    std::vector<std::string> order;
    for (const std::string& call : S().Take()) {
      // Reduces the recorded calls to the three kinds that matter for the order; other player or
      // editor calls are ignored. Pause and resume may appear as either number and count alike.
      if (call == "player.23" || call == "player.24") order.push_back("toggle");
      // Cuts the argument out of the call: "player.26(" has 10 characters and the closing
      // parenthesis is one more, so "player.26(4000)" with 15 characters leaves 15 - 11 = 4 of
      // them, "4000".
      if (call.rfind("player.26(", 0) == 0) order.push_back("seek " + call.substr(10, call.size() - 11));
      if (call == "player.5") order.push_back("key");
    }
    EXPECT_EQ(order, c.order);
  }
}

TEST_F(VideoEditWndTest, OutputSettingsAreAppliedAgainOnlyWhenTheyChanged) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  // Static because the lambda below has no captures and can therefore reach only variables that
  // outlive the stack frame's locals.
  static CMainWnd* main = main_;
  static bool change = false;
  video_edit::SetSettingsSheets(
      [](HWND) {
        // Flipping the lowest bit gives a different resolution value whatever it was before, so
        // this always counts as a change.
        if (change) main->settings().output.resolution ^= 1;
      },
      nullptr);
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    change = changed;
    // Starts each round from the saved state, so that the flag checked at the end can only have
    // been cleared by this call.
    window->set_no_unsaved_changes(true);
    S().Take();
    Log().clear();
    EXPECT_TRUE(window->ShowOutputSettings());
    winapi::test::PumpUntilIdle();
    const auto calls = S().Take();
    EXPECT_EQ(Called(calls, "editor.22"), changed) << ::testing::PrintToString(calls);
    EXPECT_EQ(Logged("12 message 0x51e 1"), changed);
    // A real change does three things together: the engine gets the settings, the screen is told
    // with 0x51e, and the clip counts as unsaved. Closing the sheet unchanged does none of them.
    EXPECT_EQ(window->no_unsaved_changes(), !changed);
  }
}

TEST_F(VideoEditWndTest, PhoneNoticesPauseUnlessABusyScreenTakesThem) {
  CVideoEditWnd* window = OpenStoryboardClipPlaying();
  ASSERT_NE(window, nullptr);
  S().playerStatus.state = 2;
  S().Take();
  Log().clear();
  // The main window sends the keypad's sleep on to its editing window.
  SendMessageW(window->GetHwnd(), WM_USER + 0x11F, 0, 0);
  EXPECT_TRUE(Called(S().Take(), "player.24"));
  EXPECT_TRUE(Log().empty());
  // Screen 15 is a busy one: the same notice now goes to the screen, and the window leaves the
  // player running.
  Switch(window, 15, 12);
  Log().clear();
  SendMessageW(window->GetHwnd(), WM_USER + 0x11F, 0, 0);
  EXPECT_FALSE(Called(S().Take(), "player.24"));
  EXPECT_TRUE(Logged("15 message 0x51f 0"));
  // Only the busy screens get a forwarded notice.
  Log().clear();
  window->ForwardToBusyScreen(WM_USER + 0x11C, 4, 0);
  EXPECT_TRUE(Logged("15 message 0x51c 4"));
  Switch(window, 12, 15);
  Log().clear();
  window->ForwardToBusyScreen(WM_USER + 0x11C, 4, 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(VideoEditWndTest, RotationKeepsTheScreenAndLaysThePanelsOutAgain) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  const RECT before = window->time_bar(kCtrlTrimBar)->rect();
  const int width = window->client_width();
  Log().clear();
  // Sent before the display is turned and with another wParam than the one below; it must not
  // reach the screen at all.
  SendMessageW(window->GetHwnd(), WM_SETTINGCHANGE, 0x3001, 0);
  EXPECT_TRUE(Log().empty());
  ASSERT_TRUE(winapi::test::Rotate(90));
  SendMessageW(window->GetHwnd(), WM_SETTINGCHANGE, 0x3002, 0);
  EXPECT_EQ(window->current_screen_id(), 12u);
  EXPECT_TRUE(Logged("12 layout"));
  // The trim screen is laid out in place and not made again, so whatever state it holds survives
  // the rotation.
  EXPECT_FALSE(Logged("12 leave"));
  EXPECT_EQ(window->layout_orientation(), 1);
  EXPECT_NE(window->client_width(), width);
  EXPECT_NE(window->time_bar(kCtrlTrimBar)->rect().right, before.right);
}

TEST_F(VideoEditWndTest, ClosesOnlyAWindowThatCoversThePlayer) {
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  RECT player = window->player_rect();
  POINT corner{player.left, player.top};
  // player_rect() is in the window's client coordinates, but a popup is placed in screen
  // coordinates, so the corner has to be converted before it is used.
  ClientToScreen(window->GetHwnd(), &corner);
  WNDCLASSW plain{};
  plain.lpfnWndProc = DefWindowProcW;
  plain.hInstance = GetModuleHandleW(nullptr);
  plain.lpszClassName = u"TestOverlap";
  RegisterClassW(&plain);
  // The popups are owned by the edit window and are 20 by 20 pixels, small enough to lie wholly
  // beside the player or on it.
  auto popup = [&](int x, int y) {
    return CreateWindowExW(0, u"TestOverlap", u"over", WS_POPUP | WS_VISIBLE, x, y, 20, 20,
                           window->GetHwnd(), nullptr, GetModuleHandleW(nullptr), nullptr);
  };
  // A window away from the player stays; one over it is closed.
  HWND away = popup(corner.x, corner.y + (player.bottom - player.top) + 30);
  window->CloseOverlappingWindow(FALSE);
  EXPECT_TRUE(IsWindow(away));
  HWND over = popup(corner.x + 5, corner.y + 5);
  window->CloseOverlappingWindow(TRUE);
  EXPECT_FALSE(IsWindow(over));
  // The window off the player must survive the second call as well, while another one is being
  // closed.
  EXPECT_TRUE(IsWindow(away));
  DestroyWindow(away);
}

}  // namespace
