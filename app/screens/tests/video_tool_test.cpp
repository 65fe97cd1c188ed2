// What every video tool screen shares, on a tool of the test's own: the span a change shows on
// the trimmed clip, and the labels under it.
#include <gtest/gtest.h>

#include "app/screens/tests/video_edit_fixture.h"
#include "app/screens/video_tool.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"
#include "winapi/user/testing.h"

namespace {

// A dubbing-like tool over the trimmed clip: its bar runs over the clip's length.
class SpanTool : public CVideoToolScreen {
 public:
  explicit SpanTool(CVideoEditWnd* owner)
      : CVideoToolScreen(kScreenAudioDubbing, owner, owner->facade(), false) {}
  MRESULT Create() override {
    if (!TakeOwnerParts(kCtrlAudioDubbingBar)) return 1;
    duration_ = clip_end_ - clip_start_;
    bar_->SetRange(0, int(duration_), FALSE);
    return 0;
  }
  using CVideoToolScreen::Labels;
  using CVideoToolScreen::ShowSpan;
  CRangeSlider* bar() const { return bar_; }

 protected:
  void UpdateMenus() override {}
};

CScreen* MakeSpanTool(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  return requested == kScreenAudioDubbing ? new SpanTool(window)
                                          : vetest::MakeLogScreen(window, requested, previous);
}

// The span tool with its player open, as every tool starts.
class PlayingTool : public SpanTool {
 public:
  using SpanTool::SpanTool;
  MRESULT Create() override {
    if (MRESULT result = SpanTool::Create()) return result;
    return OpenPlayer();
  }
};

CScreen* MakePlayingTool(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  return requested == kScreenAudioDubbing ? new PlayingTool(window)
                                          : vetest::MakeLogScreen(window, requested, previous);
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

using ToolTest = vetest::DoublesTest;

// The clip is trimmed to 1000 .. 9000 ms of its file.
TEST_F(ToolTest, AChangeShowsOnlyWhereItMeetsTheTrimmedClip) {
  app::test::SetVideoEditScreenMaker(MakeSpanTool);
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  SendMessageW(window->GetHwnd(), WM_USER + 0x132, kScreenAudioDubbing, kScreenTrim);
  auto* tool = dynamic_cast<SpanTool*>(window->current_screen());
  ASSERT_NE(tool, nullptr);
  ASSERT_EQ(tool->Create(), 0u);
  struct Case {
    const char* what;
    uint32_t start, end;
    bool shown;
    uint32_t from, to;  // the span on the bar and the labels' times
  } cases[] = {
      {"inside", 2000, 5000, true, 1000, 4000},
      {"over the start", 500, 2000, true, 0, 1000},
      {"over the end", 8000, 12000, true, 7000, 8000},
      {"over both", 0, 20000, true, 0, 8000},
      {"after the end", 9000, 9500, false, 0, 0},
      {"before the start", 0, 1000, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tool->ShowSpan(c.start, c.end), c.shown);
    int from = -1, to = -1;
    tool->bar()->GetSpan(&from, &to);
    // The handles stand on whole pixels of a bar 8000 ms long.
    EXPECT_NEAR(from, int(c.from), 50);
    EXPECT_NEAR(to, int(c.to), 50);
    uint32_t start = 0, end = 0;
    bool start_shown = false, end_shown = false;
    tool->Labels(&start, &start_shown, &end, &end_shown);
    EXPECT_EQ(start_shown, c.shown);
    EXPECT_EQ(end_shown, c.shown);
    if (c.shown) {
      EXPECT_EQ(start, c.from);
      EXPECT_EQ(end, c.to);
    }
  }
}

// A tool whose player opened has the owner lay out its picture area from record "1013", which
// it keeps following when the screen turns.
TEST_F(ToolTest, AStartedToolLaysOutThePictureAreaOfRecord1013) {
  app::test::SetVideoEditScreenMaker(MakePlayingTool);
  CVideoEditWnd* window = OpenStoryboardClip();
  ASSERT_NE(window, nullptr);
  RECT portrait{};
  ASSERT_TRUE(window->GetLayoutRect(UIPackId("1013"), &portrait));
  // Turned while the first screen (no tool) is up: nothing is laid out yet.
  ASSERT_TRUE(winapi::test::Rotate(90));
  SendMessageW(window->GetHwnd(), WM_SETTINGCHANGE, 0x3002, 0);
  EXPECT_TRUE(IsRectEmpty(&window->picture_rect()));
  RECT landscape{};
  ASSERT_TRUE(window->GetLayoutRect(UIPackId("1013"), &landscape));
  ASSERT_FALSE(SameRect(portrait, landscape));

  SendMessageW(window->GetHwnd(), WM_USER + 0x132, kScreenAudioDubbing, kScreenTrim);
  auto* tool = dynamic_cast<PlayingTool*>(window->current_screen());
  ASSERT_NE(tool, nullptr);
  ASSERT_TRUE(tool->player_open());
  EXPECT_TRUE(SameRect(window->picture_rect(), landscape));

  ASSERT_TRUE(winapi::test::Rotate(0));
  SendMessageW(window->GetHwnd(), WM_SETTINGCHANGE, 0x3002, 0);
  EXPECT_TRUE(SameRect(window->picture_rect(), portrait));
}

}  // namespace
