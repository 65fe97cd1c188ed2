// The video edit window on the program's own engine, on clips ffmpeg makes: opened by the main
// window for a file (also from a command line), and closed when the clip's storage goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/screens/tests/video_edit_fixture.h"
#include "app/shell/engine_facade.h"
#include "app/shell/tests/quit_posted.h"
#include "engine/tests/ffmpeg_clips.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/user/testing.h"

namespace {

class VideoEditOnTheEngine : public vetest::VideoEditTest {
 protected:
  void SetUp() override {
    VideoEditTest::SetUp();
    if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  }
  // A two-second clip made by ffmpeg under a folder of the device; its device path.
  std::u16string Make(const std::string& folder, const std::string& name) {
    std::filesystem::create_directories(root_ + "/" + folder);
    const std::string host = root_ + "/" + folder + "/" + name;
    EXPECT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                               "testsrc=size=176x144:rate=15 -t 2 -c:v mpeg4 -g 15 '" +
                               host + "'"),
              0);
    const std::string device = "\\" + folder + "\\" + name;
    return std::u16string(device.begin(), device.end());
  }
  CVideoEditWnd* Editing() {
    return main_ && main_->editing_kind() == 2 ? static_cast<CVideoEditWnd*>(main_->editing_window())
                                               : nullptr;
  }
};

TEST_F(VideoEditOnTheEngine, TheMainWindowOpensItOnAPickedClip) {
  StartEditor();
  const std::u16string clip = Make("My Videos", "clip.mp4");
  ASSERT_TRUE(main_->OpenVideoEditWindow(clip.c_str(), 1));
  CVideoEditWnd* window = Editing();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->has_file());
  EXPECT_EQ(std::u16string(window->file_name()), clip);
  EXPECT_EQ(window->current_screen_id(), 12u);
  EXPECT_EQ(window->item(), 0u);
  EXPECT_EQ(window->clip_start(), 0u);
  EXPECT_NEAR(double(window->clip_end()), 2000, 100);
  EXPECT_NEAR(double(window->clip_length()), 2000, 100);
  // The still picture holds the clip's first frame, not black.
  const uint8_t* still = window->still_picture();
  const int bytes = (window->client_width() * 24 + 31) / 32 * 4 * window->client_height();
  int lit = 0;
  for (int i = 0; i < bytes; ++i) lit += still[i] > 40;
  EXPECT_GT(lit, bytes / 4);
  // A second window is refused while one is open; closing it empties the engine.
  EXPECT_FALSE(main_->OpenVideoEditWindow(clip.c_str(), 1));
  SendMessageW(window->GetHwnd(), WM_COMMAND, 40041, 0);
  winapi::test::PumpUntilIdle();
  EXPECT_EQ(main_->editing_window(), nullptr);
  EXPECT_FALSE(main_->facade()->HasEditor());
  // Nothing to open without a file.
  EXPECT_FALSE(main_->OpenVideoEditWindow(nullptr, 1));
  EXPECT_FALSE(main_->OpenVideoEditWindow(u"", 1));
}

TEST_F(VideoEditOnTheEngine, ACommandLineOpensTheClipAndItsCloseEndsTheProgram) {
  const std::u16string clip = Make("My Videos", "clip.mp4");
  StartEditor((u"0\n1\n" + clip).c_str());
  CVideoEditWnd* window = Editing();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->current_screen_id(), 12u);
  // The close request carries the command line's present flag: the main window quits.
  SendMessageW(window->GetHwnd(), WM_USER + 0x111, 0, 0);
  EXPECT_TRUE(shelltest::QuitPosted());
  const auto messages = TakeMainMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], std::make_pair(UINT(WM_USER + 0x10C), WPARAM(1)));
  EXPECT_EQ(main_->editing_window(), nullptr);
}

// Removing a storage card closes the window on a clip it holds, whatever the path's case, but
// not for another card whose name only begins the same way.
TEST_F(VideoEditOnTheEngine, ClosesWhenTheClipsFolderGoesAwayComparedAsPaths) {
  StartEditor();
  const std::u16string clip = Make("Storage Card", "a.mp4");
  struct Case {
    const char* what;
    uint32_t event;
    const char16_t* path;
    bool closes;
  } cases[] = {
      {"another card", 16, u"\\Storage Card2", false},
      {"a sibling file", 4, u"\\Storage Card\\a.mp", false},
      {"an event it ignores", 2, u"\\Storage Card", false},
      {"no path", 16, nullptr, false},
      {"the card, in capitals", 16, u"\\STORAGE CARD", true},
      {"the card with a separator", 16, u"\\Storage Card\\", true},
      {"the file deleted", 4, u"\\storage card\\A.MP4", true},
      {"the folder renamed", 0x20000, u"\\Storage Card", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!Editing()) {
      ASSERT_TRUE(main_->OpenVideoEditWindow(clip.c_str(), 1));
    }
    CVideoEditWnd* window = Editing();
    TakeMainMessages();
    ShellChangeNotice notice{1, sizeof(ShellChangeNotice), c.event, 0, c.path, nullptr};
    SendMessageW(window->GetHwnd(), 0x8101, 0, reinterpret_cast<LPARAM>(&notice));
    const auto messages = TakeMainMessages();
    EXPECT_EQ(!messages.empty() && messages[0].first == WM_USER + 0x10C, c.closes);
    EXPECT_EQ(Editing() == nullptr, c.closes);
  }
}

}  // namespace
