// The preview screen on the program's player: play to the end and again, pause and resume,
// seeking by dragging the position bar, the keys, the soft keys of each kind of preview, the
// preview of a saved file and the one a cancelled save returns to.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/screens/preview_screen.h"
#include "app/screens/save_screen.h"
#include "app/screens/save_screen_state.h"
#include "app/screens/tests/preview_save_fixture.h"
#include "winapi/gdi/testing.h"
#include "winapi/shell/testing.h"
#include "winapi/user/testing.h"

namespace previewtest {
namespace {

class PreviewScreenTest : public PreviewSaveTest {
 protected:
  CPlaybackScreen* OpenPreview(TestEditingWnd* window, uint32_t from) {
    window->SwitchTo(window->preview_id(), from);
    if (window->current_id() != window->preview_id()) return nullptr;
    return static_cast<CPlaybackScreen*>(window->current());
  }
  uint32_t State() {
    uint32_t state = 0;
    return facade_->GetPlayerState(&state) == 0 ? state : 0xFFFFFFFFu;
  }
  bool Playing() { return window_->pause_button()->IsVisible() && !window_->play_button()->IsVisible(); }
  void Control(DWORD id) { window_->SendMessage(kMsgControlNotice, id, 0); }
  void KeyDown(WPARAM key) {
    window_->SendMessage(WM_KEYDOWN, key, 0);
    winapi::test::PumpUntilIdle();
  }

  bool Logged(const std::string& entry) {
    const std::vector<std::string> log = window_->TakeLog();
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
  // Screen coordinates of a value on the position bar (the window's client area starts 26
  // pixels down; the track runs from 20 to 220 with a 10-pixel thumb).
  POINT BarPoint(uint32_t value, uint32_t length) {
    return POINT{LONG(25 + 190 * uint64_t(value) / length), 26 + 210};
  }
};

// The preview opens on the edit and plays it at once; the end shows the whole length with
// the play button; play starts it again from the start; Back closes the player.
TEST_F(PreviewScreenTest, PlaysToTheEndAndAgain) {
  for (int mode : {int(kOwnerStoryboard), int(kOwnerVideoEdit)}) {
    SCOPED_TRACE(mode);
    TestEditingWnd* window = OpenWindow(mode);
    facade_->RemoveAllItems(0);
    AddClip("small.mp4", 0);
    uint32_t clip = 0;
    ASSERT_EQ(facade_->GetItemDuration(0, &clip), 0u);
    CPlaybackScreen* preview = OpenPreview(window, window->edit_id());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->started());
    EXPECT_TRUE(facade_->HasPlayer());
    EXPECT_EQ(preview->length(), clip);
    // The storyboard's player draws into the preview's picture area.
    EXPECT_EQ(Logged("output 0000"), mode == kOwnerStoryboard);
    ASSERT_TRUE(Wait([&] { return Playing(); }));
    ASSERT_TRUE(Wait([&] { return preview->shown_position() == preview->length() &&
                                  window->play_button()->IsVisible(); }));
    EXPECT_FALSE(window->pause_button()->IsVisible());
    EXPECT_EQ(window->time_bar()->GetPos(), int(preview->length()));

    Control(40);  // play
    ASSERT_TRUE(Wait([&] { return Playing() && preview->shown_position() < clip / 2; }));
    KeyDown(VK_BACK);
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(window->current_id(), window->edit_id());
    EXPECT_FALSE(facade_->HasPlayer());
    EXPECT_TRUE(facade_->HasEditor());
  }
}

// Dragging the bar while the preview plays pauses it at the first move, seeks where the pen is
// lifted and plays on; dragging it while paused seeks and stays paused.
TEST_F(PreviewScreenTest, DraggingTheBarSeeks) {
  TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
  AddClip("match.mp4", 0);
  CPlaybackScreen* preview = OpenPreview(window, window->edit_id());
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(Wait([&] { return State() == 2; }));
  const uint32_t length = preview->length();

  POINT from = BarPoint(length / 4, length), to = BarPoint(length * 3 / 4, length);
  winapi::test::PenDown(from.x, from.y);
  winapi::test::PumpUntilIdle();
  ASSERT_TRUE(Wait([&] { return State() == 3; })) << State();
  winapi::test::PenMove(to.x, to.y);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(State(), 3u);
  window->TakeLog();
  winapi::test::PenUp(to.x, to.y);
  winapi::test::PumpUntilIdle();
  std::vector<std::string> log = window->TakeLog();
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  const uint32_t sought = uint32_t(std::stoul(log[0].substr(5)));
  EXPECT_NEAR(sought, length * 3 / 4, length / 20);
  EXPECT_EQ(log[1], "close overlapping and toggle");
  ASSERT_TRUE(Wait([&] { return State() == 2; }));
  uint32_t position = 0;
  ASSERT_TRUE(Wait([&] { return facade_->GetPlayerPosition(&position) == 0 && position >= sought; }));

  Control(43);  // pause
  ASSERT_TRUE(Wait([&] { return State() == 3 && window->play_button()->IsVisible(); }));
  from = BarPoint(length / 2, length);
  to = BarPoint(length / 5, length);
  window->TakeLog();
  winapi::test::Drag(from.x, from.y, to.x, to.y, 4, 40);
  winapi::test::PumpUntilIdle();
  log = window->TakeLog();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_NEAR(std::stoul(log[0].substr(5)), length / 5, length / 20);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(State(), 3u);
  EXPECT_NEAR(preview->shown_position(), length / 5, length / 20);
}

// The soft keys: an unchanged edit cannot be saved from its preview, a changed one can; the
// arrow keys step through the player (never below the start) and change the volume.
TEST_F(PreviewScreenTest, SoftKeysAndArrowKeys) {
  TestEditingWnd* window = OpenWindow(kOwnerVideoEdit);
  AddClip("small.mp4", 0);
  ASSERT_EQ(facade_->GetItemDuration(0, &window->clip_end), 0u);  // the whole clip is kept
  CPlaybackScreen* preview = OpenPreview(window, window->edit_id());
  ASSERT_NE(preview, nullptr);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels(), (std::vector<std::u16string>{u"Save", u"Back"}));
  ASSERT_TRUE(winapi::test::SoftKey(0));  // greyed: nothing
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(window->current(), preview);

  // Near the start a step back stays at 0, which the player accepts.
  ASSERT_TRUE(Wait([&] { return Playing(); })) << State() << " " << preview->started();
  ASSERT_LT(preview->shown_position(), main_->settings().engine.seekStep);
  window->TakeLog();
  KeyDown(VK_LEFT);
  EXPECT_TRUE(Logged("mode 0"));
  const uint32_t volume = main_->settings().engine.volume;
  KeyDown(VK_DOWN);
  const uint32_t softer = main_->settings().engine.volume;
  EXPECT_LT(softer, volume);
  KeyDown(VK_UP);
  EXPECT_GT(main_->settings().engine.volume, softer);

  // A changed edit is saved from here: the player closes and the save screen comes.
  window->unsaved_changes = true;
  KeyDown(VK_BACK);
  winapi::test::PumpUntilIdle();
  preview = OpenPreview(window, window->edit_id());
  ASSERT_NE(preview, nullptr);
  winapi::test::PumpUntilIdle();
  window->cancel_when_running = true;  // and the save is cancelled
  ASSERT_TRUE(winapi::test::SoftKey(0));
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(window->switches.back(), "15<-14");
  EXPECT_FALSE(facade_->HasPlayer());
  ASSERT_TRUE(Wait([&] { return window->current_id() != window->save_id(); }));
  winapi::test::PumpUntilIdle();
  // Cancelled from the preview: back to the preview, which holds the edit stopped.
  EXPECT_EQ(window->switches.back(), "14<-15");
  preview = static_cast<CPlaybackScreen*>(window->current());
  EXPECT_TRUE(GetSaveSessionState().playback_hold);
  EXPECT_FALSE(preview->saved_file());
  ASSERT_TRUE(Wait([&] { return State() == 1 || State() == 3; }));
  winapi::test::PumpUntilIdle();
  EXPECT_FALSE(Playing());
  KeyDown(VK_BACK);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(window->current_id(), window->edit_id());
  EXPECT_FALSE(GetSaveSessionState().playback_hold);
}

// After a storyboard save, Play shows the saved file as item 0 with only "Back"; leaving puts
// the storyboard back as it was.
TEST_F(PreviewScreenTest, PreviewOfTheSavedFile) {
  TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
  AddClip("small.mp4", 0);
  AddClip("tiny.mp4", 1);
  ASSERT_EQ(facade_->SetCurrentItem(1), 0u);
  const std::u16string saved = NextSaveName();
  window->SwitchTo(window->save_id(), window->edit_id());
  auto* save = static_cast<CSaveProgressScreen*>(window->current());
  ASSERT_EQ(window->current_id(), window->save_id());
  ASSERT_TRUE(Wait([&] { return !save->saving(); }));
  ASSERT_EQ(save->outcome(), CSaveProgressScreen::Outcome::kSaved);
  winapi::test::PumpUntilIdle();
  ASSERT_TRUE(winapi::test::SoftKey(0));  // "Play"
  winapi::test::PumpUntilIdle();
  ASSERT_EQ(window->current_id(), window->preview_id());
  auto* preview = static_cast<CPlaybackScreen*>(window->current());
  EXPECT_TRUE(preview->saved_file());
  uint32_t count = 0;
  WCHAR name[MAX_PATH] = {};
  ASSERT_EQ(facade_->GetItemName(0, name), 0u);
  EXPECT_EQ(std::u16string(name), saved);
  EXPECT_EQ(GetSaveSessionState().saved_item, 1);
  EXPECT_EQ(winapi::test::SoftKeyLabels().back(), u"Back");
  EXPECT_NE(winapi::test::SoftKeyLabels().front(), u"Save");
  ASSERT_TRUE(winapi::test::SoftKey(1));
  winapi::test::PumpUntilIdle();
  // Back from a saved file's preview returns to editing.
  EXPECT_EQ(window->switches.back(), "2<-4");
  ASSERT_EQ(facade_->CountItems(&count), 0u);
  EXPECT_EQ(count, 2u);
  uint32_t current = 0;
  ASSERT_EQ(facade_->GetCurrentItem(&current), 0u);
  EXPECT_EQ(current, 1u);
  EXPECT_EQ(GetSaveSessionState().saved_item, -1);
}

// Opened from the upload screen in portrait, the preview names the file it plays.
TEST_F(PreviewScreenTest, FromTheUploadScreenShowsTheFileName) {
  TestEditingWnd* window = OpenWindow(kOwnerStoryboard);
  AddClip("small.mp4", 0);
  NextSaveName();
  CPlaybackScreen* preview = OpenPreview(window, window->upload_id());
  ASSERT_NE(preview, nullptr);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(winapi::test::SoftKeyLabels().back(), u"Back");
  EXPECT_EQ(winapi::test::SoftKeyLabels().size(), 2u);
  // The controls moved to the upload screen's places, and go back on leaving.
  EXPECT_EQ(window->time_bar()->rect().top, 176);
  window->InvalidateRect(nullptr, FALSE);
  window->UpdateWindow();
  const winapi::test::Image shot = winapi::test::Snapshot();
  int white = 0;
  for (int y = 26 + 124; y < 26 + 156; ++y)
    for (int x = 0; x < 240; ++x) white += shot.At(x, y) == RGB(255, 255, 255);
  EXPECT_GT(white, 50);
  KeyDown(VK_BACK);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(window->switches.back(), "21<-4");
  EXPECT_EQ(window->time_bar()->rect().top, 200);
}

}  // namespace
}  // namespace previewtest
