// The preview and save screens hosted by the program's own video edit window, made the way
// its screen makers make them: a clip saved, then played from the save screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>

#include "app/screens/preview_screen.h"
#include "app/screens/save_screen.h"
#include "app/screens/tests/preview_save_fixture.h"
#include "app/screens/video_edit_wnd.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/ctrl_base.h"
#include "winapi/user/testing.h"

namespace previewtest {
namespace {

// Chooses the screen by the requested id. The window's current screen is still the one being left,
// so the new screen can take over its return position.
CScreen* MakeScreen(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  CScreen* leaving = window->current_screen();
  if (requested == kScreenVideoPreview) {
    // False only when the window has a file and the request does not come from the save screen.
    // With clip.mp4 open, a preview from the trim screen gets false and one from the save screen
    // gets true.
    const bool saved_file = !(window->has_file() && previous != kScreenVideoSave);
    auto* preview = new (std::nothrow)
        CPlaybackScreen(window, window->facade(), saved_file, kOwnerVideoEdit);
    // Coming from the save screen, the preview takes that screen's position instead of its id, so
    // Back skips the finished save and lands where the save was started.
    if (preview)
      preview->set_return_screen(previous == kScreenVideoSave && leaving ? leaving->GetPosition()
                                                                         : previous);
    return preview;
  }
  if (requested == kScreenVideoSave) {
    auto* save = new (std::nothrow) CSaveProgressScreen(window, window->facade(), kOwnerVideoEdit);
    const bool from_preview = previous == kScreenVideoPreview && leaving;
    if (save) {
      save->set_came_from_player(from_preview);
      save->set_return_screen(from_preview ? leaving->GetPosition() : previous);
    }
    return save;
  }
  // The tools' place.
  return new (std::nothrow) IdleScreen(requested, window);
}

class VideoEditLinkTest : public PreviewSaveTest {
 protected:
  void SetUp() override {
    PreviewSaveTest::SetUp();
    // The maker is shared by the whole process, so the one in use is kept and put back in
    // TearDown; otherwise later tests would get these screens.
    previous_ = app::test::SetVideoEditScreenMaker(MakeScreen);
  }
  void TearDown() override {
    // Closes the editing window while this test's maker is still installed. main_ is null if the
    // set-up failed early.
    if (main_) main_->SendMessage(kCloseEditing, 0, 0);
    app::test::SetVideoEditScreenMaker(previous_);
    PreviewSaveTest::TearDown();
  }
  app::test::VideoEditScreenMaker previous_ = nullptr;
};

TEST_F(VideoEditLinkTest, SaveAndPlayInTheVideoEditWindow) {
  if (HasFatalFailure() || IsSkipped()) return;
  std::filesystem::copy_file(enginetest::Clip("small.mp4"), root_ + "/My Videos/clip.mp4");
  ASSERT_EQ(main_->OpenVideoEditWindow(u"\\My Videos\\clip.mp4", 1), 1);
  auto* window = static_cast<CVideoEditWnd*>(main_->editing_window());
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->current_screen_id(), uint32_t(kScreenTrim));
  window->SetClipRange(500, 1500);

  // Asked for before the save, because the save itself uses up this name.
  const std::u16string saved = NextSaveName();
  window->SendMessage(kMsgSwitchScreen, kScreenVideoSave, kScreenTrim);
  ASSERT_EQ(window->current_screen_id(), uint32_t(kScreenVideoSave));
  auto* save = static_cast<CSaveProgressScreen*>(window->current_screen());
  ASSERT_TRUE(save->saving());
  // The switch returns with the save still running, so its result can be read only after this
  // wait.
  ASSERT_TRUE(Wait([&] { return !save->saving(); }));
  EXPECT_EQ(save->outcome(), CSaveProgressScreen::Outcome::kSaved);
  EXPECT_TRUE(window->no_unsaved_changes());
  ASSERT_TRUE(Exists(saved));
  const auto probed = enginetest::Probe(HostPath(saved));
  ASSERT_EQ(probed.count("format.duration"), 1u);
  // The range 500 to 1500 ms makes a clip of 1.0 s; 0.75 to 1.25 s is accepted.
  EXPECT_NEAR(std::strtod(probed.at("format.duration").c_str(), nullptr), 1.0, 0.25);

  // "Play" shows the clip in the playback panel, through the window's own player relay.
  window->SendMessage(WM_COMMAND, 40033, 0);
  winapi::test::PumpUntilIdle();
  ASSERT_EQ(window->current_screen_id(), uint32_t(kScreenVideoPreview));
  auto* preview = static_cast<CPlaybackScreen*>(window->current_screen());
  EXPECT_TRUE(preview->started());
  CCtrlBase* pause = window->panel(kPanelPlayback)->FindById(43);
  ASSERT_NE(pause, nullptr);
  // The button need not show at once after the start, hence the wait.
  ASSERT_TRUE(Wait([&] { return pause->IsVisible(); }));
  window->SendMessage(WM_KEYDOWN, VK_BACK, 0);
  winapi::test::PumpUntilIdle();
  // The save screen was entered from the trim screen and handed that position to the preview, so
  // Back leads here and not to the save screen.
  EXPECT_EQ(window->current_screen_id(), uint32_t(kScreenTrim));
  EXPECT_FALSE(facade_->HasPlayer());
}

}  // namespace
}  // namespace previewtest
