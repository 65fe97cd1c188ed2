// The frame grab tool on the program's own engine and player, on a clip ffmpeg makes: the
// picture holds the frame under the position, at the clip's own size cut to whole blocks of
// four pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/screens/frame_grab_screen.h"
#include "app/screens/tests/video_edit_fixture.h"
#include "app/shell/engine_facade.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/draw_util.h"
#include "imaging/imgcodec.h"
#include "platform/compmgr.h"
#include "platform/sync.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/user/testing.h"

namespace {

// Builds the real screen for the frame grab tool only; a request for another screen gets the
// fixture's logging screen, so nothing else of the editor's tools runs.
CScreen* MakeGrabToolOnTheEngine(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  if (requested == kScreenFrameGrab)
    return new CFrameGrabScreen(window, window->facade(), window->has_file());
  return vetest::MakeLogScreen(window, requested, previous);
}

class FrameGrabOnTheEngine : public vetest::VideoEditTest {
 protected:
  void SetUp() override {
    VideoEditTest::SetUp();
    // A skip in SetUp returns at once and the test body does not run, so the maker below is
    // installed only when a clip can be made.
    if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    app::test::SetVideoEditScreenMaker(MakeGrabToolOnTheEngine);
  }
};

TEST_F(FrameGrabOnTheEngine, ThePictureIsTheClipsFrameAtItsOwnSizeInBlocksOfFour) {
  std::filesystem::create_directories(root_ + "/My Videos");
  // Neither side is a multiple of four, so the cut shows: 178 becomes 44 * 4 = 176 and 146 becomes
  // 36 * 4 = 144.
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                             "testsrc=size=178x146:rate=15 -t 2 -c:v mpeg4 -g 15 '" + root_ +
                             "/My Videos/clip.mp4'"),
            0);
  StartEditor();
  AppSettings& settings = main_->settings();
  const std::u16string folder = u"\\My Documents\\Grabs";
  // One more than the size, to copy the terminating zero too.
  std::copy(folder.c_str(), folder.c_str() + folder.size() + 1, settings.grabPaths[0]);
  settings.output.saveTo = 0;
  settings.output.resolution = 0;  // the clip's own size
  settings.grabPopUp = 0;
  ASSERT_TRUE(main_->OpenVideoEditWindow(u"\\My Videos\\clip.mp4", 1));
  auto* window = static_cast<CVideoEditWnd*>(main_->editing_window());
  // Asks the window for the tool, with the requested screen first and the previous one second, as
  // the maker receives them.
  SendMessageW(window->GetHwnd(), WM_USER + 0x132, kScreenFrameGrab, kScreenTrim);
  winapi::test::PumpUntilIdle();
  auto* grab = dynamic_cast<CFrameGrabScreen*>(window->current_screen());
  ASSERT_NE(grab, nullptr);
  ASSERT_TRUE(grab->player_open());
  ASSERT_EQ(grab->Grab(), 1);

  CompManager* manager = nullptr;
  ASSERT_EQ(CompMgr::Create(nullptr, &manager), 0u);
  ASSERT_EQ(imaging::RegisterJpegCodecs(manager), 0);
  uint8_t* pixels = nullptr;
  // Width and height go in as limits and come out as the decoded size. 4096 is well above the
  // clip's size, so the limits do not shrink the picture.
  int32_t w = 4096, h = 4096, sizes[3] = {}, pitches[3] = {}, format = 0;
  ASSERT_EQ(LoadImageScaled(manager, grab->last_picture().GetString(), &pixels, &w, &h, sizes,
                            pitches, &format, 0),
            0);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 144);
  // The test pattern's colour bars, not the cleared buffer.
  int lit = 0;
  for (int32_t i = 0; i < sizes[0]; ++i) lit += pixels[i] > 40;
  EXPECT_GT(lit, sizes[0] / 4);
  // The decoded pixels belong to the caller and are released here, before the manager goes.
  MMemFree(nullptr, pixels);
  CompMgr::Destroy(manager);
}

}  // namespace
