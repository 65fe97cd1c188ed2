// What every video tool screen shares, on a tool of the test's own: the span a change shows on
// the trimmed clip, and the labels under it.
#include <gtest/gtest.h>

#include "app/screens/tests/video_edit_fixture.h"
#include "app/screens/video_tool.h"
#include "framework/slider_ctrl.h"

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

}  // namespace
