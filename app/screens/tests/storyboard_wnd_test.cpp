// The storyboard window on the engine doubles, hosting screens of the test's own: creation and
// destruction in both modes, the panels each screen shows, switching and the strip's modes,
// the relay of the player's and the saver's reports, the exit question, rotation, the strip's
// geometry, and a storage card leaving.
#include "app/screens/storyboard_wnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/screens/storyboard_wnd_internal.h"
#include "app/shell/editor_app.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/engine_doubles.h"
#include "app/shell/tests/program_files.h"
#include "engine/playback_object.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

using engine_doubles::S;

// What the hosted screens saw, in order.
std::vector<std::string> g_log;
// Screen ids whose making fails.
std::set<uint32_t> g_refused;
// What every test screen answers the strip's questions with.
uint32_t g_items = 0;
// SelectItem writes this too, so a selection made by the window is what its next question gets
// back.
uint32_t g_current = 0;
// The scroll position, set by the tests alone.
uint32_t g_position = 0;

// Capitals and no padding, as in 0x501 or 0x1F; the expected log lines are spelled the same way.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

// Stands in for any screen but the strip: it writes each call it gets into g_log and answers
// questions from the g_ variables, so a test can compare the exact order of calls and choose the
// answers.
class TestScreen : public CScreen {
 public:
  TestScreen(uint32_t id, CStoryboardWnd* owner)
      : CScreen(id, owner, owner->facade()), window_(owner) {}
  ~TestScreen() override { g_log.push_back("destroy " + std::to_string(id_)); }
  MRESULT Create() override {
    g_log.push_back("create " + std::to_string(id_));
    return 0;
  }
  MRESULT Leave() override {
    g_log.push_back("leave " + std::to_string(id_));
    // The save and upload screens move the window's bars when they go.
    if (CSliderCtrl* bar = window_->progress_bar()) {
      // The bar has to be alive while Leave runs, also when the whole window is closing;
      // ClosingOnAScreenThatMovesTheBarsIsSafe depends on this access.
      RECT rect{0, 0, 10, 10};
      bar->SetRect(&rect, FALSE);
    }
    return 0;
  }
  // The strip screen's drawing, as the strip screen does it.
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override {
    ++paints;
    // Only an instance with the strip's id comes here, and that is the one inside TestStrip.
    if (id_ == kSbScreenStrip) {
      window_->DrawPreview(dc, &paint->rcPaint);
      window_->DrawStrip(dc, &paint->rcPaint, 255, FALSE);
      window_->DimRect(UIPackId("5000"));
    }
    window_->DrawTitle(dc, id_);
    return 0;
  }
  MRESULT OnCommand(WPARAM wparam, LPARAM) override {
    g_log.push_back("command " + std::to_string(LOWORD(wparam)));
    return 0;
  }
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    // Pointer moves, taps and timer ticks are not logged, because they would break the exact
    // comparisons of the log.
    if (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP ||
        message == WM_TIMER)
      return 0;
    g_log.push_back("message " + Hex(message) + " " + std::to_string(wparam) + " " +
                    std::to_string(lparam));
    return 0;
  }
  MRESULT GetCurrentItem(uint32_t* item) override {
    *item = g_current;
    return 0;
  }
  // The selection is remembered as well as logged, so a second tap on the same cell counts as a
  // tap on the current item.
  MRESULT SelectItem(uint32_t item, uint32_t) override {
    g_log.push_back("select " + std::to_string(item));
    g_current = item;
    return 0;
  }
  MRESULT GetItemCount(uint32_t* count) override {
    *count = g_items;
    return 0;
  }
  uint32_t GetPosition() override { return g_position; }
  void OnLayoutChanged() override { g_log.push_back("layout " + std::to_string(id_)); }

  int paints = 0;

 protected:
  CStoryboardWnd* window_;
};

// Stands in for the strip screen, which the window also asks for its mode and move target. It has
// to derive from CStoryboardStrip, so it cannot be a TestScreen itself and holds one instead,
// passing painting, commands, messages and item questions on to it.
class TestStrip : public CStoryboardStrip {
 public:
  // The inner screen gets the strip's id, 2, which makes its Paint take the strip's branch.
  explicit TestStrip(CStoryboardWnd* owner)
      : CStoryboardStrip(owner, owner->facade()), inner_(2, owner) {}
  // The inner screen is destroyed after this body has run, so one strip leaves two lines: "destroy
  // strip", then "destroy 2".
  ~TestStrip() override { g_log.push_back("destroy strip"); }
  // Not passed on to the inner screen, and neither is Leave, so the log has one line for each and
  // not a second one for screen 2.
  MRESULT Create() override {
    g_log.push_back("create strip");
    return 0;
  }
  MRESULT Leave() override {
    g_log.push_back("leave strip");
    return 0;
  }
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override { return inner_.Paint(dc, paint); }
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override {
    return inner_.OnCommand(wparam, lparam);
  }
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    return inner_.OnMessage(message, wparam, lparam);
  }
  MRESULT GetCurrentItem(uint32_t* item) override { return inner_.GetCurrentItem(item); }
  MRESULT SelectItem(uint32_t item, uint32_t flag) override {
    return inner_.SelectItem(item, flag);
  }
  MRESULT GetItemCount(uint32_t* count) override { return inner_.GetItemCount(count); }
  uint32_t GetPosition() override { return g_position; }
  void OnLayoutChanged() override { g_log.push_back("layout strip"); }
  // Every mode is accepted here; a refusal seen by a test therefore comes from the window, which
  // then makes no call at all.
  MRESULT EnterMode(uint32_t mode, uint32_t previous) override {
    g_log.push_back("mode " + std::to_string(mode) + " from " + std::to_string(previous));
    return 0;
  }
  // The target is kept in a plain field so that a test can read what a tap set.
  uint32_t GetMoveTarget() override { return move_target; }
  void SetMoveTarget(uint32_t target) override { move_target = target; }

  uint32_t move_target = 0;

 private:
  TestScreen inner_;
};

// Refusals are looked up first, so the strip itself can be refused and the opening of the window
// made to fail.
CScreen* MakeTestScreen(CStoryboardWnd* window, uint32_t id, uint32_t) {
  if (g_refused.count(id)) return nullptr;
  if (id == kSbScreenStrip) return new TestStrip(window);
  return new TestScreen(id, window);
}

// Swapping leaves the log empty, so each check sees only what happened since the last one. Tests
// also call it just to drop the lines of their preparation.
std::vector<std::string> TakeLog() {
  std::vector<std::string> taken;
  taken.swap(g_log);
  return taken;
}

// The whole line has to match; "select 2" does not find "select 21".
bool Contains(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The fixture on the program's own engine (no doubles).
class StoryboardWndBase : public StandinTest {
 protected:
  // The log and answers are reset and the maker installed before the application starts, because a
  // start with a command line can open the storyboard window at once.
  void SetUp() override {
    StandinTest::SetUp();
    g_log.clear();
    g_refused.clear();
    g_items = g_current = g_position = 0;
    previous_maker_ = app::test::SetStoryboardScreenMaker(MakeTestScreen);
    StartApp(nullptr);
  }
  void TearDown() override {
    // Screens log and draw while they are destroyed, so the application stops before the maker is
    // put back and the platform is taken down.
    StopApp();
    app::test::SetStoryboardScreenMaker(previous_maker_);
    StandinTest::TearDown();
  }
  // Null starts the program without a command line. A test can stop the application from SetUp and
  // call this again with one.
  void StartApp(const char16_t* command_line) {
    ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
    winapi::test::SetBattery(0);
    app_ = new CEditorApp;
    app_->set_instance(GetModuleHandleW(nullptr));
    // InitInstance takes a pointer to writable text, so the literal is copied; the copy lives
    // until the call is over.
    std::u16string line = command_line ? command_line : u"";
    ASSERT_TRUE(app_->InitInstance(nullptr, command_line ? line.data() : nullptr, SW_SHOW));
    main_ = app_->main_window();
    winapi::test::PumpUntilIdle();
  }
  // Does nothing when no application is running, so TearDown can follow a test that has already
  // stopped its own.
  void StopApp() {
    if (!app_) return;
    app_->ExitInstance();
    // Read before the delete, since the application object holds the handle.
    if (app_->instance_mutex()) CloseHandle(app_->instance_mutex());
    delete app_;
    app_ = nullptr;
    main_ = nullptr;
  }
  // The files are one string of zero-ended names, and its size counts those zeros. An empty string
  // is passed on as null. Returns null when the window did not open.
  CStoryboardWnd* Open(int storyboard, const std::u16string& files = u"", int count = 0) {
    const BOOL opened =
        main_->OpenStoryboardWindow(files.empty() ? nullptr : files.data(), count,
                                    int(files.size()), storyboard, main_->GetHwnd());
    winapi::test::PumpUntilIdle();
    return opened ? window() : nullptr;
  }
  CStoryboardWnd* window() const { return dynamic_cast<CStoryboardWnd*>(main_->editing_window()); }
  bool Shown(int panel) const { return window()->panel(panel)->IsVisible(); }
  // Panels come out in ascending number, so the expected lists have to be written in that order.
  std::vector<int> ShownPanels() const {
    std::vector<int> shown;
    for (int p = 0; p < kSbPanelCount; ++p)
      if (Shown(p)) shown.push_back(p);
    return shown;
  }
  // Sends the switch request and returns what the window answered.
  BOOL Switch(uint32_t id, uint32_t from) {
    // Calls the window directly to get its answer; whatever the switch posted is handled by the
    // pump afterwards.
    const BOOL switched = window()->SwitchScreen(id, from);
    winapi::test::PumpUntilIdle();
    return switched;
  }

  StoryboardScreenMaker previous_maker_ = nullptr;
  CEditorApp* app_ = nullptr;
  CMainWnd* main_ = nullptr;
};

// The fixture on the engine doubles.
class StoryboardWndTest : public StoryboardWndBase {
 protected:
  // The doubles are in place before the application starts and are deleted only after it has
  // stopped, so the engine's calls at both ends meet them too.
  void SetUp() override {
    doubles_ = new engine_doubles::ScopedDoubles;
    StoryboardWndBase::SetUp();
  }
  void TearDown() override {
    StoryboardWndBase::TearDown();
    delete doubles_;
  }

  engine_doubles::ScopedDoubles* doubles_ = nullptr;
};

using StoryboardWndEngineTest = StoryboardWndBase;

TEST_F(StoryboardWndEngineTest, TheOutputFormatFollowsTheSettings) {
  // The screens are the test's own here as well; only the engine is the real one.
  ASSERT_NE(Open(1), nullptr);
  StoryboardInfo info{};
  ASSERT_EQ(main_->facade()->GetEditorInfo(&info), 0u);
  EXPECT_EQ(info.audioFormat, 4u);
  EXPECT_EQ(info.videoFormat, 2u);
  EXPECT_EQ(info.fileFormat, main_->settings().output.fileFormat);
  EXPECT_EQ(info.bitRate, 384000u);
  EXPECT_EQ(info.frameRate, 15000u);
  // Options chose another container: the next save takes it.
  main_->settings().output.fileFormat = 2;
  // The changed setting is carried to the engine by this call, and the info is read again
  // afterwards to see it there.
  ASSERT_EQ(window()->ApplyMovieFormat(), 0u);
  ASSERT_EQ(main_->facade()->GetEditorInfo(&info), 0u);
  EXPECT_EQ(info.fileFormat, 2u);
}

// All four cases run in the same application, so a round that left anything behind would spoil the
// next opening.
TEST_F(StoryboardWndTest, OpensAndClosesInBothModes) {
  struct Case {
    const char* name;
    int storyboard;
    // Each name ends in a zero and one more zero closes the list: 7 + 7 + 1 = 15 units for two
    // names, 7 + 1 = 8 for one. The length has to be given, as the text would otherwise end at the
    // first zero.
    std::u16string files;
    int count;
    const char16_t* title;
  } cases[] = {
      {"storyboard", 1, u"", 0, u"Storyboard"},
      {"storyboard with files", 1, std::u16string(u"\\a.jpg\0\\b.mp4\0", 15), 2, u"Storyboard"},
      {"photo movie", 0, u"", 0, u"Photo Movie"},
      {"photo movie with a file", 0, std::u16string(u"\\a.jpg\0", 8), 1, u"Photo Movie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStoryboardWnd* window = Open(c.storyboard, c.files, c.count);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(main_->editing_kind(), 1);
    EXPECT_EQ(window->mode(), c.storyboard);
    WCHAR title[32] = {};
    GetWindowTextW(window->GetHwnd(), title, 32);
    EXPECT_EQ(std::u16string(title), c.title);
    EXPECT_EQ(window->initial_count(), uint32_t(c.count));
    if (c.count) {
      // Compared as bytes, two for each unit, because a string comparison would stop after the
      // first name.
      EXPECT_EQ(std::memcmp(window->initial_files(), c.files.data(), c.files.size() * 2), 0);
    }
    ASSERT_NE(window->current_screen(), nullptr);
    EXPECT_EQ(window->current_screen()->id(), kSbScreenStrip);
    EXPECT_EQ(window->strip_mode(), kSbScreenStrip);
    EXPECT_EQ(ShownPanels(),
              (std::vector<int>{kSbPanelIndicators, kSbPanelStrip, kSbPanelMain, kSbPanelScroll}));
    // Only the presence of the line is checked, but taking the log also empties it, which the
    // exact comparison after closing needs.
    EXPECT_TRUE(Contains(TakeLog(), "create strip"));
    // The editor went to the engine with the output format.
    EXPECT_TRUE(main_->facade()->HasEditor());

    // The window is gone only after the pump, so the checks have to wait for it.
    window->RequestClose();
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(main_->editing_window(), nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"leave strip", "destroy strip", "destroy 2"}));
    EXPECT_FALSE(main_->facade()->HasEditor());
  }
}

TEST_F(StoryboardWndTest, AModeOneCommandLineOpensTheWindow) {
  // SetUp has started the program without a command line; that instance has to go before another
  // starts.
  StopApp();
  // The first line is the mode and the second the number of files; the names follow, one to a
  // line.
  StartApp(u"1\n2\n\\My Pictures\\a.jpg\n\\My Videos\\b.mp4");
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->mode(), 1);
  EXPECT_EQ(window()->initial_count(), 2u);
  // Reading the list as a string gives the first name alone only if the newline after it has
  // become a zero.
  EXPECT_EQ(std::u16string(window()->initial_files()), u"\\My Pictures\\a.jpg");
}

// A failed opening has to leave the main window as if nothing had been tried: no editing window
// and kind 0.
TEST_F(StoryboardWndTest, TheFirstScreenMissingFailsTheOpening) {
  g_refused.insert(kSbScreenStrip);
  EXPECT_EQ(Open(1), nullptr);
  EXPECT_EQ(main_->editing_window(), nullptr);
  EXPECT_EQ(main_->editing_kind(), 0);
}

TEST_F(StoryboardWndTest, EachScreenShowsItsPanels) {
  ASSERT_NE(Open(1), nullptr);
  // What the strip shows in browse mode; move mode shows the same, and so must each return to the
  // strip.
  const std::vector<int> browse{kSbPanelIndicators, kSbPanelStrip, kSbPanelMain, kSbPanelScroll};
  struct Case {
    uint32_t id;
    std::vector<int> shown;
  } cases[] = {
      {kSbScreenRemove, {kSbPanelIndicators, kSbPanelStrip, kSbPanelRemove, kSbPanelScroll}},
      {kSbScreenInsert, {kSbPanelIndicators, kSbPanelStrip, kSbPanelInsert, kSbPanelScroll}},
      {kSbScreenPreview, {kSbPanelMain, kSbPanelPreview}},
      {kSbScreenMove, browse},
      {kSbScreenEffect, {kSbPanelIndicators, kSbPanelMain, kSbPanelScroll, kSbPanelEffect}},
      {kSbScreenTransition, {kSbPanelIndicators, kSbPanelScroll, kSbPanelTransition}},
      {kSbScreenDuration, {kSbPanelIndicators, kSbPanelStrip, kSbPanelScroll, kSbPanelDuration}},
      {kSbScreenSave, {kSbPanelSave}},
      {kSbScreenUpload, {kSbPanelIndicators, kSbPanelStrip, kSbPanelScroll, kSbPanelUpload}},
  };
  // Each screen is entered from the strip and left to it again, so a panel that stayed visible
  // from an earlier case would show up in the next comparison.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(Switch(c.id, kSbScreenStrip));
    EXPECT_EQ(ShownPanels(), c.shown);
    // The duration slider is no panel and is checked by itself: two screens use it, and it has to
    // vanish on the way back.
    const bool slider = c.id == kSbScreenTransition || c.id == kSbScreenDuration;
    EXPECT_EQ(window()->duration_slider()->IsVisible(), slider);
    ASSERT_TRUE(Switch(kSbScreenStrip, c.id));
    EXPECT_EQ(ShownPanels(), browse);
    EXPECT_FALSE(window()->duration_slider()->IsVisible());
    // The main buttons are back, shown and enabled, whatever the screen did to them.
    for (DWORD id :
         {kSbButtonInsert, kSbButtonEffect, kSbButtonTransition, kSbButtonText, kSbButtonRemove}) {
      EXPECT_TRUE(window()->GetControl(id)->IsVisible()) << id;
      EXPECT_TRUE(window()->GetControl(id)->IsEnabled()) << id;
    }
  }
}

TEST_F(StoryboardWndTest, TheStripScreenOnlyChangesItsMode) {
  ASSERT_NE(Open(1), nullptr);
  // Kept to compare by address: through all steps it has to be the same object, not a new strip.
  CScreen* strip = window()->current_screen();
  TakeLog();
  // The steps build on each other. An accepted step's id is the mode the next one starts from,
  // while a refused one changes nothing: after the refused step from 7 to 1 the strip is still in
  // mode 7, and the next step leaves from there.
  struct Step {
    uint32_t id, from;
    BOOL accepted;
    const char* logged;  // null: nothing
  } steps[] = {
      {kSbScreenRemove, kSbScreenStrip, 1, "mode 1 from 2"},
      {kSbScreenStrip, kSbScreenRemove, 1, "mode 2 from 1"},
      {kSbScreenInsert, kSbScreenStrip, 1, "mode 3 from 2"},
      {kSbScreenInsertList, kSbScreenInsert, 1, "mode 19 from 3"},
      {kSbScreenStrip, kSbScreenInsertList, 1, "mode 2 from 19"},
      {kSbScreenMove, kSbScreenStrip, 1, "mode 7 from 2"},
      {kSbScreenRemove, kSbScreenMove, 0, nullptr},  // remove only from the strip
      {kSbScreenStrip, kSbScreenMove, 1, "mode 2 from 7"},
      {kSbScreenInsertList, kSbScreenStrip, 1, "mode 19 from 2"},
      {kSbScreenStrip, kSbScreenInsertList, 1, "mode 2 from 19"},
      {5, kSbScreenStrip, 0, nullptr},
      {12, kSbScreenStrip, 0, nullptr},
      {22, kSbScreenStrip, 0, nullptr},
      {0, kSbScreenStrip, 0, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.id) + " from " + std::to_string(s.from));
    EXPECT_EQ(Switch(s.id, s.from), s.accepted);
    EXPECT_EQ(window()->current_screen(), strip);
    const auto log = TakeLog();
    if (s.logged) {
      // Exactly one line: the strip hears of the change once and is neither left nor created
      // again.
      EXPECT_EQ(log, std::vector<std::string>{s.logged});
      EXPECT_EQ(window()->strip_mode(), s.id);
    } else {
      // A refused switch must not reach the strip in any way.
      EXPECT_TRUE(log.empty());
    }
  }
  // Screen 19 remembers where it came from.
  ASSERT_TRUE(Switch(kSbScreenInsert, kSbScreenStrip));
  ASSERT_TRUE(Switch(kSbScreenInsertList, kSbScreenInsert));
  // Mode 19 can be entered from 2 and from 3, so the mode it came from has to be kept; here it is
  // 3.
  EXPECT_EQ(window()->strip_entry_mode(), kSbScreenInsert);
}

TEST_F(StoryboardWndTest, OtherScreensReplaceTheCurrentOne) {
  ASSERT_NE(Open(1), nullptr);
  TakeLog();
  // The old strip is left and destroyed before Create runs on the new screen, so the two are not
  // active together.
  ASSERT_TRUE(Switch(kSbScreenPreview, kSbScreenStrip));
  EXPECT_EQ(TakeLog(),
            (std::vector<std::string>{"leave strip", "destroy strip", "destroy 2", "create 4"}));
  // A screen that cannot be made leaves the current one in place.
  g_refused.insert(kSbScreenSave);
  // The empty log shows that the new screen object is made before the current one is told to
  // leave. If it were the other way round, a failure would leave the window without a screen.
  EXPECT_FALSE(Switch(kSbScreenSave, kSbScreenPreview));
  EXPECT_EQ(window()->current_screen()->id(), kSbScreenPreview);
  EXPECT_TRUE(TakeLog().empty());
  // Back to 2 from another screen is a new strip screen in browse mode.
  PostMessageW(window()->GetHwnd(), kSbSwitchScreen, kSbScreenStrip, kSbScreenPreview);
  // This switch was posted, not called, so it happens during the pump.
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"leave 4", "destroy 4", "create strip"}));
  EXPECT_EQ(window()->strip_mode(), kSbScreenStrip);
}

TEST_F(StoryboardWndTest, ClosingOnAScreenThatMovesTheBarsIsSafe) {
  // Leave moves the progress bar, so a closing window has to let its screen go while its bars
  // still exist.
  for (uint32_t id : {kSbScreenPreview, kSbScreenUpload, kSbScreenSave}) {
    SCOPED_TRACE(id);
    ASSERT_NE(Open(1), nullptr);
    ASSERT_TRUE(Switch(id, kSbScreenStrip));
    TakeLog();
    window()->RequestClose();
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(main_->editing_window(), nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"leave " + std::to_string(id),
                                                   "destroy " + std::to_string(id)}));
  }
}

TEST_F(StoryboardWndTest, PlayerReportsReachTheScreen) {
  ASSERT_NE(Open(1), nullptr);
  ASSERT_TRUE(Switch(kSbScreenPreview, kSbScreenStrip));
  TakeLog();
  // The count at the start, so that resets from opening the window do not matter.
  const uint32_t resets = winapi::test::IdleTimerResets();
  // A position is passed on when it is at least 500 past the last one passed on, or is the first
  // after another report. After 100, 400 is only 300 on and is dropped, and 600 goes through; 1099
  // is 499 past 600 and is dropped. The first position after an end arrives as 0x510 and not
  // 0x502.
  struct Event {
    uint32_t type, value;
    const char* relayed;  // null: dropped
  } events[] = {
      {1, 0, "message 0x501 0 7"},
      {2, 100, "message 0x502 100 7"},  // the first position after another report
      {2, 400, nullptr},                // less than 500 on
      {2, 600, "message 0x502 600 7"},
      {2, 1099, nullptr},
      {4, 2000, "message 0x504 2000 7"},
      {2, 2000, "message 0x510 2000 7"},  // playing again after the end
      {3, 2100, "message 0x503 2100 7"},
      {2, 2100, "message 0x502 2100 7"},  // after a stop, the first position always goes
  };
  for (const Event& e : events) {
    SCOPED_TRACE(std::to_string(e.type) + " " + std::to_string(e.value));
    // The third field, 7, has to come back as the last number of each relayed line.
    PlaybackEvent record{e.type, e.value, 7};
    // The callback gets the record's address as an integer. The pump runs inside the same round,
    // while the record still exists.
    CStoryboardWnd::PlayerStatusCallback(reinterpret_cast<uintptr_t>(&record), 0, window());
    winapi::test::PumpUntilIdle();
    const auto log = TakeLog();
    if (e.relayed)
      EXPECT_EQ(log, std::vector<std::string>{e.relayed});
    else
      EXPECT_TRUE(log.empty());
  }
  // A position started the keep-awake timer; every 30 s the idle timer is reset until the end
  // or a stop.
  const uint32_t before = winapi::test::IdleTimerResets();
  EXPECT_EQ(before, resets + 1);  // the end reset it once
  // 60 seconds hold two ticks of 30, which gives the two further resets expected next.
  winapi::test::Advance(60000);
  EXPECT_EQ(winapi::test::IdleTimerResets(), before + 2);
  // The last event of the table was a position after a stop, so the timer is running again and
  // this stop has something to end.
  PlaybackEvent stop{3, 0, 0};
  CStoryboardWnd::PlayerStatusCallback(reinterpret_cast<uintptr_t>(&stop), 0, window());
  winapi::test::PumpUntilIdle();
  winapi::test::Advance(60000);
  // Another 60 seconds pass without a reset, so the count stays where it was.
  EXPECT_EQ(winapi::test::IdleTimerResets(), before + 2);
}

TEST_F(StoryboardWndTest, PlayerCommandsKeepAPlayingPlayerPlaying) {
  ASSERT_NE(Open(1), nullptr);
  // The player has to be open first, since the commands below are expected to reach it; its
  // reports are not needed and go to an empty callback.
  const uint32_t item = 0;
  ASSERT_EQ(
      main_->facade()->OpenObject(
          kFacadePlayer, [](uintptr_t, uintptr_t, void*) -> MRESULT { return 0; }, nullptr, &item),
      0u);
  // Counts the calls that begin with the prefix. The numbers have to be written in full, as
  // "player.2" would also count "player.24".
  auto count = [](const std::vector<std::string>& calls, const std::string& prefix) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
  };
  // State 2 is the playing one; the other two show that a player at rest is not started by a seek.
  for (uint32_t state : {2u, 1u, 3u}) {
    SCOPED_TRACE(state);
    S().playerStatus.state = state;
    const bool playing = state == 2;
    // Drops the calls made so far, so the counts cover this round's command alone.
    S().Take();
    EXPECT_EQ(window()->PlayerCommand(1234), 1);
    auto calls = S().Take();
    // A playing player pauses, seeks and plays on (the double stays in its state, so both
    // toggles pause); another only seeks.
    EXPECT_EQ(count(calls, "player.24"), playing ? 2 : 0);
    EXPECT_EQ(count(calls, "player.23"), 0);
    // The seek happens once in every state, whether or not the player had to be paused around it.
    EXPECT_EQ(count(calls, "player.26(1234)"), 1);
    EXPECT_EQ(window()->PausePlayer(), 1);
    // Pausing alone is a single toggle, and none when nothing is playing: a toggle would start the
    // player then.
    EXPECT_EQ(count(S().Take(), "player.24"), playing ? 1 : 0);
    // The volume keys go to the player at once.
    EXPECT_EQ(window()->PlayerSetMode(2), 1);
    calls = S().Take();
    EXPECT_EQ(count(calls, "player.5"), 1);
    EXPECT_EQ(count(calls, "player.24"), 0);
  }
}

TEST_F(StoryboardWndTest, SaveReportsReachTheScreen) {
  ASSERT_NE(Open(1), nullptr);
  ASSERT_TRUE(Switch(kSbScreenSave, kSbScreenStrip));
  TakeLog();
  // The relayed number is done * 100 / total, cut to a whole number and held at 100: 50 of 200 is
  // 25, 51 of 200 is 25.5 and so 25 again, and 300 of 200 is 100. A repeated percentage is dropped
  // unless a code comes with it. The code is the second number, with 0x80191 printed as 524689.
  // Types 2, 3 and 4 become 0x506, 0x507 and 0x508.
  struct Report {
    uint32_t type, done, total, code;
    const char* relayed;
  } reports[] = {
      {2, 0, 0, 0, nullptr},  // no total
      {2, 50, 200, 0, "message 0x506 25 0"},
      {2, 51, 200, 0, nullptr},                           // still 25 %
      {2, 51, 200, 0x80191, "message 0x506 100 524689"},  // the size limit, always
      {2, 60, 200, 0x80191, "message 0x506 100 524689"},
      {2, 300, 200, 0, "message 0x506 100 0"},  // never above 100
      {3, 10, 100, 0, "message 0x507 10 0"},
      {4, 100, 100, 0, "message 0x508 100 0"},
      {5, 10, 100, 0, nullptr},
  };
  for (const Report& r : reports) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.done));
    window()->OnSaveProgress(r.type, r.done, r.total, r.code);
    winapi::test::PumpUntilIdle();
    const auto log = TakeLog();
    if (r.relayed)
      EXPECT_EQ(log, std::vector<std::string>{r.relayed});
    else
      EXPECT_TRUE(log.empty());
  }
  // The saver's own callback, with the saver's record.
  const uint32_t end[4] = {4, 3500, 3500, 0};
  CStoryboardWnd::SaveProgressCallback(reinterpret_cast<uintptr_t>(end), 0, window());
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"message 0x508 100 0"});
  EXPECT_EQ(SendMessageW(window()->GetHwnd(), kSbSaveProgress, 1, 0), 1);
}

TEST_F(StoryboardWndTest, CancelAsksBeforeClosingAModifiedStoryboard) {
  // The question comes only when the storyboard is modified and has items. No closes the window
  // without saving; yes keeps it open and hands the command to the screen.
  struct Case {
    const char* name;
    int modified;
    uint32_t items;
    int answer;  // 0: no box expected
    bool closes;
  } cases[] = {
      {"modified, answered no", 1, 2, IDNO, true},
      {"modified, answered yes", 1, 2, IDYES, false},
      {"not modified", 0, 2, 0, true},
      {"empty", 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Open(1), nullptr);
    window()->set_modified(c.modified);
    // The engine double gives this as the number of items.
    S().outs["editor.25"] = {c.items};
    // An answer is set up only where a box is expected.
    if (c.answer) winapi::test::AnswerMessageBox(c.answer, u"Save before exiting?");
    TakeLog();
    SendMessageW(window()->GetHwnd(), WM_COMMAND, 40011, 0);
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(main_->editing_window() == nullptr, c.closes);
    // After yes the window is still open and marked as modified. RequestClose asks nothing, so it
    // clears the way for the next case with no answer set up.
    if (!c.closes) {
      EXPECT_TRUE(Contains(TakeLog(), "command 40011"));
      window()->RequestClose();
      winapi::test::PumpUntilIdle();
    }
    ASSERT_EQ(main_->editing_window(), nullptr);
  }
}

TEST_F(StoryboardWndTest, TheLimitMessageFollowsOnlyWhenMarked) {
  ASSERT_NE(Open(1), nullptr);
  winapi::test::AnswerMessageBox(IDOK, u"Some unsupported files cannot be inserted.");
  PostMessageW(window()->GetHwnd(), kSbUnsupportedFiles, 0, 0);
  winapi::test::PumpUntilIdle();
  // One box only: without the mark, the message about the limit stays away.
  EXPECT_EQ(winapi::test::MessageBoxLog().size(), 1u);

  // The mark is set before the same message is posted again, and now two boxes need an answer.
  window()->set_limit_exceeded(1);
  winapi::test::AnswerMessageBox(IDOK, u"Some unsupported files cannot be inserted.");
  winapi::test::AnswerMessageBox(IDOK, u"The maximum number of photos and videos is 64.");
  PostMessageW(window()->GetHwnd(), kSbUnsupportedFiles, 0, 0);
  winapi::test::PumpUntilIdle();
  const auto boxes = winapi::test::MessageBoxLog();
  // The box log keeps growing through the test: one from the first round and two from this one, so
  // the limit message is at index 2.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].text, u"The maximum number of photos and videos is 64.");
  // Showing the message uses the mark up, so a later report of unsupported files does not repeat
  // it.
  EXPECT_EQ(window()->limit_exceeded(), 0);
}

TEST_F(StoryboardWndTest, RotationLaysTheWindowOutAgain) {
  ASSERT_NE(Open(1), nullptr);
  // The width before the turn, to show at the end that the layout really changed.
  const int portrait_thumb = window()->thumb_width();
  EXPECT_EQ(window()->cell_count(), 3);
  TakeLog();
  // A cancel-mode message reaches the screen only while the turn is pending.
  SendMessageW(window()->GetHwnd(), WM_CANCELMODE, 0, 0);
  // With no turn pending the window keeps the message to itself.
  EXPECT_TRUE(TakeLog().empty());
  ASSERT_TRUE(winapi::test::Rotate(90));
  // Sent before the pump, while the screen has turned but the window has not yet dealt with it.
  SendMessageW(window()->GetHwnd(), WM_CANCELMODE, 0, 0);
  // 0x1F is WM_CANCELMODE.
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"message 0x1F 0 0"});
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(window()->layout_landscape(), 1);
  EXPECT_EQ(window()->cell_count(), 4);
  EXPECT_EQ(main_->orientation(), 1);
  const auto log = TakeLog();
  EXPECT_TRUE(Contains(log, "layout strip"));
  // 0x1A is WM_SETTINGCHANGE; the screen gets it besides the call to OnLayoutChanged.
  EXPECT_TRUE(Contains(log, "message 0x1A 12290 0"));
  // The cells and the preview area of the new archive.
  uint32_t words[4];
  ASSERT_EQ(UIPack::GetEntry(window()->archive(), UIPackId("7100"), words), 0);
  // The entry's words are used as a rectangle: the first is the left edge, and the third less the
  // first is the width.
  EXPECT_EQ(window()->cells()[0].left, LONG(words[0]));
  EXPECT_EQ(window()->thumb_width(), LONG(words[2] - words[0]));
  EXPECT_NE(window()->thumb_width(), portrait_thumb);
}

TEST_F(StoryboardWndTest, ThumbnailsFollowTheCellsWhenTheScreenTurns) {
  // Landscape cells are smaller: turning to portrait needs larger pictures than were made.
  ASSERT_TRUE(winapi::test::Rotate(90));
  // The turn is finished before the window opens, so its thumbnails are made at the landscape size
  // from the start.
  winapi::test::PumpUntilIdle();
  ASSERT_NE(Open(1), nullptr);
  ASSERT_EQ(window()->layout_landscape(), 1);
  const int made_width = window()->thumb_width();
  // Thumbnails are made in order from 0, so the list grows by one each time.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(window()->RenderThumbnail(i, TRUE), 0u);
  EXPECT_EQ(window()->thumbnail_count(), 3u);
  // With three in the list, index 5 would leave a gap and is refused.
  EXPECT_NE(window()->RenderThumbnail(5, TRUE), 0u);  // not past the end

  ASSERT_TRUE(winapi::test::Rotate(0));
  winapi::test::PumpUntilIdle();
  // Everything below rests on the portrait cells being larger, so the test stops here if they are
  // not.
  ASSERT_GT(window()->thumb_width(), made_width);
  // Each is scaled for drawing at the new size, not made again.
  S().Take();
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  // Runs one past the three that were made: index 3 has no thumbnail of its own and still has to
  // give pixels in the size of a cell.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(window()->GetThumbnail(i, &pixels, &width, &height), 0u);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, window()->thumb_width());
    EXPECT_EQ(height, window()->thumb_height());
  }
  // No call reached the engine double, so the pictures were scaled from what the window already
  // had.
  EXPECT_TRUE(S().Take().empty());
  // Has the window paint once with the scaled pictures.
  window()->InvalidateRect(nullptr, FALSE);
  window()->UpdateWindow();

  // The later thumbnails move down by one: of 0, 1 and 2 only 0 and 1 are left, so removing index
  // 2 fails right after.
  EXPECT_EQ(window()->RemoveThumbnail(0), 0u);
  EXPECT_NE(window()->RemoveThumbnail(2), 0u);
  EXPECT_EQ(window()->thumbnail_count(), 2u);
  EXPECT_EQ(window()->ClearThumbnails(), 0u);
  EXPECT_EQ(window()->thumbnail_count(), 0u);
}

TEST_F(StoryboardWndTest, AWindowOverTheStoryboardIsClosed) {
  ASSERT_NE(Open(1), nullptr);
  // A top-level window without an owner, created after the storyboard window and so lying above
  // it.
  HWND over = CreateWindowExW(0, u"STATIC", u"over", WS_POPUP | WS_VISIBLE, 10, 60, 100, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(over, nullptr);
  window()->CloseOverlappingWindows(TRUE);
  // The check waits for the pump, in case the closing goes through the queue.
  winapi::test::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(over));
  // The main window lies below the storyboard window and stays; so do the tray and the bar.
  EXPECT_TRUE(IsWindow(main_->GetHwnd()));
  EXPECT_TRUE(IsWindow(window()->GetHwnd()));
  EXPECT_NE(winapi::test::FindTop(u"Storyboard"), nullptr);
  // A second call with nothing left above has to leave the program's own windows alone.
  window()->CloseOverlappingWindows(TRUE);
  winapi::test::PumpUntilIdle();
  EXPECT_TRUE(IsWindow(main_->GetHwnd()));
}

TEST_F(StoryboardWndTest, TheVisibleRangeCountsTheAddCell) {
  ASSERT_NE(Open(1), nullptr);
  // Three cells are visible, and in mode 2 the add cell counts as one more item. The first index
  // is the position held at the total less 3, and the end lies one past the last visible. Five
  // items at position 4 give 2 to 5 without the add cell, and 3 to 6 with it, the total being 6.
  // An empty strip still has the add cell, so its range is 0 to 1.
  struct Case {
    const char* name;
    uint32_t mode;  // strip mode: 2 has the add cell, 1 has none
    uint32_t items, position;
    uint32_t first, end;
  } cases[] = {
      {"five items, no add cell", kSbScreenRemove, 5, 4, 2, 5},
      {"five items and the add cell", kSbScreenStrip, 5, 4, 3, 6},
      {"three items and the add cell", kSbScreenStrip, 3, 0, 0, 3},
      {"scrolled to the add cell", kSbScreenStrip, 3, 1, 1, 4},
      {"empty", kSbScreenStrip, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches only when the mode differs, as neighbouring cases share one.
    if (window()->strip_mode() != c.mode) {
      ASSERT_TRUE(c.mode == kSbScreenStrip ? Switch(kSbScreenStrip, kSbScreenRemove)
                                           : Switch(kSbScreenRemove, kSbScreenStrip));
    }
    g_items = c.items;
    g_position = c.position;
    // Values that no case expects, so an output left unwritten is noticed.
    uint32_t first = 99, end = 99;
    ASSERT_EQ(window()->GetVisibleRange(&first, &end), 0u);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(end, c.end);
  }
}

TEST_F(StoryboardWndTest, KeepingTheCurrentItemVisible) {
  ASSERT_NE(Open(1), nullptr);
  ASSERT_TRUE(Switch(kSbScreenRemove, kSbScreenStrip));  // no add cell
  // With three visible, the range moves only as far as it must. Item 4 seen from 0 needs 4 - 3 + 1
  // = 2, item 9 needs 7, item 0 needs 0, and item 5 is already within 4 to 6. No current item, -1,
  // goes back to the start.
  struct Case {
    uint32_t count;
    int32_t current;
    uint32_t first, expected;
  } cases[] = {
      {10, 0, 5, 0}, {10, 4, 0, 2}, {10, 9, 0, 7}, {10, 5, 4, 4}, {10, -1, 3, 0}, {2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.current));
    uint32_t first = c.first;
    window()->EnsureVisible(c.count, c.current, &first, 3);
    EXPECT_EQ(first, c.expected);
    // When everything fits in the three cells there is nothing to scroll, and the bar stays at 0.
    EXPECT_EQ(window()->scroll_bar()->GetPos(), c.count > 3 ? int(c.expected) : 0);
  }
  // The thumb never gets shorter than 3 pixels.
  window()->SetScrollRange(0, 5000, 3);
  // Three visible out of 5000 would make a thumb in true proportion far shorter than a pixel.
  EXPECT_GE(window()->scroll_bar()->thumb_length(), 3);
}

TEST_F(StoryboardWndTest, ATapSelectsTheItemUnderIt) {
  ASSERT_NE(Open(1), nullptr);
  g_items = 5;
  g_current = 1;
  g_position = 0;
  TakeLog();
  const RECT* cells = window()->cells();
  // Taps the middle of a cell, with the third argument FALSE as in browsing.
  auto tap = [&](const RECT& cell, BOOL* add, BOOL* hit) {
    return window()->HitTestStrip((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2, FALSE,
                                  add, hit);
  };
  // Neither TRUE nor FALSE, so the first check also shows that both outputs are written.
  BOOL add = 9, hit = 9;
  // The current item's cell: a hit and nothing else.
  ASSERT_EQ(tap(cells[1], &add, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_FALSE(add);
  EXPECT_TRUE(TakeLog().empty());
  ASSERT_EQ(tap(cells[2], &add, &hit), 0u);
  EXPECT_TRUE(hit);
  // The tap has also made 2 the current item, through g_current.
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"select 2"});
  // Outside every cell.
  ASSERT_EQ(window()->HitTestStrip(-5, -5, FALSE, &add, &hit), 0u);
  // hit was TRUE from the tap before, so a miss has to clear it.
  EXPECT_FALSE(hit);
  // The add cell after two items.
  g_items = 2;
  // Two items fill cells 0 and 1, which puts the add cell at cell 2.
  ASSERT_EQ(tap(cells[2], &add, &hit), 0u);
  EXPECT_TRUE(hit);
  EXPECT_TRUE(add);
  // In move mode the move target follows the tap.
  ASSERT_TRUE(Switch(kSbScreenMove, kSbScreenStrip));
  // Move mode keeps the same strip screen, so the cast finds the test's own strip and its target
  // field.
  auto* strip = dynamic_cast<TestStrip*>(window()->current_screen());
  ASSERT_NE(strip, nullptr);
  // Back to five items, so that cell 2 holds an item again and not the add cell.
  g_items = 5;
  ASSERT_EQ(window()->HitTestStrip((cells[0].left + cells[0].right) / 2, cells[0].top + 1, TRUE,
                                   &add, &hit),
            0u);
  // The target starts at 0, so this alone proves little; the tap on cell 2 below shows that it
  // follows.
  EXPECT_EQ(strip->move_target, 0u);
  ASSERT_EQ(window()->HitTestStrip((cells[2].left + cells[2].right) / 2, cells[2].top + 1, TRUE,
                                   &add, &hit),
            0u);
  EXPECT_EQ(strip->move_target, 2u);
  // Moving the target must not select the item under it.
  EXPECT_FALSE(Contains(TakeLog(), "select 2"));
}

TEST_F(StoryboardWndTest, PaintingWaitsForAPendingTurn) {
  ASSERT_NE(Open(1), nullptr);
  auto* strip = dynamic_cast<TestStrip*>(window()->current_screen());
  ASSERT_NE(strip, nullptr);
  window()->InvalidateRect(nullptr, FALSE);
  // The window paints itself once in the normal way before OnDraw is called by hand.
  window()->UpdateWindow();
  PAINTSTRUCT paint{};
  paint.rcPaint = RECT{0, 0, 50, 50};
  HDC dc = GetDC(window()->GetHwnd());
  EXPECT_EQ(window()->OnDraw(dc, &paint), 1);
  ASSERT_TRUE(winapi::test::Rotate(90));
  // The queue has not been pumped since the turn, so the layout is still the old one and the
  // drawing is refused.
  EXPECT_EQ(window()->OnDraw(dc, &paint), 0);
  ReleaseDC(window()->GetHwnd(), dc);
}

TEST_F(StoryboardWndTest, AVolumeHoldsOnlyItsOwnFiles) {
  using storyboard_wnd::SbwIsFileOnVolume;
  // Case does not matter, and a closing backslash on the volume is allowed. The volume's name has
  // to end where a path component ends, so "\Storage Card" does not hold files of "\Storage
  // Card2". The volume's own path counts as on it, while an empty volume or a null file never
  // matches.
  struct Case {
    const char16_t* volume;
    const char16_t* file;
    bool on;
  } cases[] = {
      {u"\\Storage Card", u"\\Storage Card\\a.mp4", true},
      {u"\\STORAGE CARD", u"\\Storage Card\\a.mp4", true},
      {u"\\Storage Card", u"\\Storage Card2\\a.mp4", false},
      {u"\\Storage Card2", u"\\Storage Card\\a.mp4", false},
      {u"\\Storage Card\\", u"\\Storage Card\\a.mp4", true},
      {u"\\Storage Card", u"\\Storage Card", true},
      {u"", u"\\Storage Card\\a.mp4", false},
      {u"\\Storage Card", nullptr, false},
  };
  // The volume is narrowed to plain chars to name the failing case in the report.
  for (const Case& c : cases)
    EXPECT_EQ(SbwIsFileOnVolume(c.volume, c.file), c.on)
        << std::string(c.volume, c.volume + std::char_traits<char16_t>::length(c.volume));
}

TEST_F(StoryboardWndTest, TheDeviceNoticeClosesOnlyForItsVolume) {
  ASSERT_NE(Open(1), nullptr);
  // Without a storyboard sound or items nothing is on the card.
  S().outs["editor.41"] = {0};
  S().outs["editor.25"] = {0};
  // Built as raw bytes so that each field lies at the offset given below: the event at 8 and the
  // pointer at 16. The 24 bytes leave 8 for the pointer, as on a 64-bit host.
  struct {
    uint8_t bytes[24] = {};
  } record;
  const DWORD event = 0x20000;
  const char16_t* path = u"\\Storage Card";
  // Copying bytes keeps the record free of any struct layout; the rest of it stays zero.
  std::memcpy(record.bytes + 8, &event, 4);
  // This copies the pointer and not the text, which is a literal and outlives the message.
  std::memcpy(record.bytes + 16, &path, sizeof(path));
  // Sent and not posted, because the record is a local that has to exist while the window reads
  // it.
  SendMessageW(window()->GetHwnd(), kSbDeviceNotice, 0, reinterpret_cast<LPARAM>(record.bytes));
  winapi::test::PumpUntilIdle();
  // The window stays, since nothing it uses lies on the card.
  EXPECT_NE(main_->editing_window(), nullptr);
}

}  // namespace
