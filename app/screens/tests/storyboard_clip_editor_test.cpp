// A storyboard clip edited in the video edit window that the strip opens: the window works on
// the storyboard's media list, so the style of the clip's subtitle comes in from the clip's
// entry, a new subtitle's style lands there, and Cancel puts the old one back. On the
// program's engine, with the subtitle's text entry scripted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screens/strip_screen_ids.h"
#include "app/screens/subtitle_screen.h"
#include "app/screens/tests/storyboard_screens_fixture.h"
#include "app/screens/video_edit_wnd.h"
#include "app/screens/video_tool.h"
#include "app/shell/engine_facade.h"
#include "app/shell/media_list.h"
#include "framework/slider_ctrl.h"
#include "winapi/testkit/standin_test.h"
#include "winapi/user/testing.h"

namespace {

using sbtest::StoryboardScreens;

constexpr DWORD kInsertMediaButton = 71, kRemoveClipButton = 80;

std::u16string g_text;

bool EnterText(const SubtitleTextRequest&, SubtitleTextResult* result) {
  g_text.copy(result->style.text, 100);
  result->style.rect = RECT{8, 8, 48, 24};
  result->width = 40;
  result->height = 16;
  result->pixels.assign(size_t(40) * 16 * 2, 0xFF);
  return true;
}

class StoryboardClipEditor : public StoryboardScreens {
 protected:
  void SetUp() override {
    StoryboardScreens::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The strip's real way into the video edit window; its pickers stay scripted.
    StripServices services = GetStripServices();
    const StripServices real = DefaultStripServices();
    services.openClipEditor = real.openClipEditor;
    services.clipEditorModified = real.clipEditorModified;
    SetStripServices(services);
    app::test::SetVideoEditScreenMaker(nullptr);
    app::test::SetSubtitleTextEntry(EnterText);
    ASSERT_TRUE(Open(1));
    WillPick({Clip("clip.mp4")});
    Control(kInsertMediaButton);
    ASSERT_EQ(Count(), 1u);
    ASSERT_EQ(window()->media_list()->GetCount(), 1);
  }
  void TearDown() override {
    app::test::SetSubtitleTextEntry(nullptr);
    StoryboardScreens::TearDown();
  }

  CVideoEditWnd* Editor() const {
    return strip() ? dynamic_cast<CVideoEditWnd*>(strip()->GetEditWindow()) : nullptr;
  }
  std::u16string ClipStyle() const {
    const TextItem* style = window()->media_list()->GetNameAt(0);
    return style ? std::u16string(style->text) : u"(none)";
  }
  // Edit on the clip, then the subtitle tool.
  CSubtitleScreen* OpenSubtitleTool() {
    Command(strip::kCmdEdit);
    CVideoEditWnd* editor = Editor();
    if (!editor) return nullptr;
    SendMessageW(editor->GetHwnd(), WM_USER + 0x132, kScreenSubtitle, kScreenTrim);
    winapi::test::PumpUntilIdle();
    return dynamic_cast<CSubtitleScreen*>(editor->current_screen());
  }
  // A subtitle with the text from 200 to 1400 ms into the clip.
  void WriteSubtitle(CSubtitleScreen* tool, const char16_t* text) {
    g_text = text;
    tool->MarkStart();
    // The tool plays on for the end to be marked; the test pauses the player at once.
    uint32_t state = 0;
    if (facade()->GetPlayerState(&state) == 0 && state == kPlayerStatePlaying)
      facade()->PlayerTogglePlay();
    ASSERT_TRUE(tool->awaiting_end());
    Editor()->time_bar(kCtrlSubtitleBar)->SetPos(int(tool->span_start() + 1200), FALSE);
    ASSERT_TRUE(tool->MarkEnd());
  }
  void EditorCommand(UINT id) {
    SendMessageW(Editor()->GetHwnd(), WM_COMMAND, id, 0);
    winapi::test::PumpUntilIdle();
  }
};

TEST_F(StoryboardClipEditor, TheClipsEntryCarriesTheSubtitleStyleAndCancelRestoresIt) {
  // First visit: a subtitle, kept by Done; its style is now the clip's entry's.
  CSubtitleScreen* tool = OpenSubtitleTool();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(Editor()->storyboard_list(), window()->media_list());
  WriteSubtitle(tool, u"First");
  EditorCommand(kCmdToolDone);
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_EQ(ClipStyle(), u"First");
  EXPECT_TRUE(window()->modified());

  // Second visit: the style comes in from the entry; a new subtitle replaces it there.
  tool = OpenSubtitleTool();
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const TextItem*>(Editor()->text_style())->text), u"First");
  winapi::test::AnswerMessageBox(IDYES, u"will be overwritten");
  WriteSubtitle(tool, u"Second");
  EXPECT_EQ(ClipStyle(), u"Second");
  // Cancel writes the visit's start back: the entry holds the first style again.
  EditorCommand(kCmdToolCancel);
  EXPECT_EQ(Editor(), nullptr);
  EXPECT_EQ(ClipStyle(), u"First");
  uint32_t texts = 0;
  ASSERT_EQ(facade()->GetSubtitleCount(0, &texts), 0u);
  EXPECT_EQ(texts, 1u);
}

// The entry follows its clip when the strip moves it, and goes with it when it is removed.
TEST_F(StoryboardClipEditor, TheClipsEntryFollowsItsClip) {
  TextItem mine{};
  std::u16string(u"Mine").copy(mine.text, 100);
  ASSERT_EQ(window()->media_list()->SetNameAt(&mine, 0), 0);
  const std::u16string clip = Names().at(0), a = Photo("a.jpg"), b = Photo("b.jpg");
  ASSERT_EQ(facade()->SetCurrentItem(0), 0u);
  WillPick({a, b});
  Control(kInsertMediaButton);
  FinishBatch();
  ASSERT_EQ(Names(), (std::vector<std::u16string>{clip, a, b}));
  ASSERT_EQ(window()->media_list()->GetCount(), 3);

  ASSERT_EQ(facade()->SetCurrentItem(0), 0u);
  Switch(kSbScreenMove, kSbScreenStrip);
  Key(VK_RIGHT);
  Key(VK_RIGHT);
  Command(strip::kCmdApplyMove);
  ASSERT_EQ(Names(), (std::vector<std::u16string>{a, b, clip}));
  CMediaList* list = window()->media_list();
  EXPECT_EQ(std::u16string(list->GetNameAt(2)->text), u"Mine");
  EXPECT_EQ(std::u16string(list->GetNameAt(0)->text), u"");
  for (int i = 0; i < 3; ++i) EXPECT_NE(list->GetAt(i)->data, nullptr) << i;

  Switch(kSbScreenRemove, kSbScreenStrip);
  ASSERT_EQ(facade()->SetCurrentItem(2), 0u);
  Control(kRemoveClipButton);
  ASSERT_EQ(list->GetCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(std::u16string(list->GetNameAt(i)->text), u"") << i;
}

}  // namespace
