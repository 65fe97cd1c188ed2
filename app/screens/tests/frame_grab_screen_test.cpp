// The frame grab tool on the engine's recording doubles: the picture it writes (a JPEG that
// decodes, of the output size or the clip's own, in multiples of four), numbered names, and
// each reason a grab is refused or fails, none of which leaves a file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/screens/frame_grab_screen.h"
#include "app/screens/tests/video_edit_fixture.h"
#include "app/shell/engine_facade.h"
#include "framework/draw_util.h"
#include "imaging/imgcodec.h"
#include "platform/compmgr.h"
#include "platform/sync.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/dialog_testing.h"

namespace {

using engine_doubles::S;

CScreen* MakeGrabTool(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  if (requested == kScreenFrameGrab)
    return new CFrameGrabScreen(window, window->facade(), window->has_file());
  return vetest::MakeLogScreen(window, requested, previous);
}

void SetText(WCHAR* field, const char16_t* text) {
  std::copy(text, text + std::char_traits<char16_t>::length(text) + 1, field);
}

int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  return int(std::count_if(calls.begin(), calls.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

class FrameGrabTest : public vetest::DoublesTest {
 protected:
  void SetUp() override {
    DoublesTest::SetUp();
    app::test::SetVideoEditScreenMaker(MakeGrabTool);
    AppSettings& settings = main_->settings();
    SetText(settings.grabPaths[0], u"\\My Documents\\Grabs");
    SetText(settings.grabPrefix, u"VP");
    settings.grabPopUp = 0;
    settings.output.saveTo = 0;
    settings.output.resolution = 2;  // 320 x 240
    window_ = OpenStoryboardClip();
    ASSERT_NE(window_, nullptr);
    SendMessageW(window_->GetHwnd(), WM_USER + 0x132, kScreenFrameGrab, kScreenTrim);
    winapi::test::PumpUntilIdle();
    grab_ = dynamic_cast<CFrameGrabScreen*>(window_->current_screen());
    ASSERT_NE(grab_, nullptr);
    ASSERT_TRUE(grab_->player_open());
    S().Take();
  }
  void TearDown() override {
    winapi::test::ClearDiskFree();
    DoublesTest::TearDown();
  }
  // The grab button of the tool's panel.
  void PressGrab() {
    SendMessageW(window_->GetHwnd(), WM_USER + 0x109, 223, 0);
    winapi::test::PumpUntilIdle();
  }
  std::vector<std::filesystem::path> Pictures() {
    std::vector<std::filesystem::path> found;
    const auto folder = winapi::test::HostPath(u"\\My Documents\\Grabs");
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path());
    return found;
  }
  // Decodes a written picture; its size, or 0 x 0 when it does not decode.
  std::pair<int, int> Decode(const WString& device_path) {
    CompManager* manager = nullptr;
    EXPECT_EQ(CompMgr::Create(nullptr, &manager), 0u);
    EXPECT_EQ(imaging::RegisterJpegCodecs(manager), 0);
    uint8_t* pixels = nullptr;
    int32_t w = 4096, h = 4096, sizes[3] = {}, pitches[3] = {}, format = 0;
    const int rc = LoadImageScaled(manager, device_path.GetString(), &pixels, &w, &h, sizes,
                                   pitches, &format, 0);
    MMemFree(nullptr, pixels);
    CompMgr::Destroy(manager);
    return rc == 0 ? std::make_pair(int(w), int(h)) : std::make_pair(0, 0);
  }

  CFrameGrabScreen* grab_ = nullptr;
};

TEST_F(FrameGrabTest, SavesTheFrameAsAJpegOfTheOutputSizeUnderANewNameEachTime) {
  PressGrab();
  const WString first = grab_->last_picture();
  const auto calls = S().Take();
  EXPECT_EQ(Count(calls, "player.30"), 1) << ::testing::PrintToString(calls);
  ASSERT_FALSE(first.IsEmpty());
  EXPECT_EQ(Decode(first), std::make_pair(320, 240));
  // The menu's own item grabs as the button does.
  SendMessageW(window_->GetHwnd(), WM_COMMAND, 40104, 0);
  winapi::test::PumpUntilIdle();
  const WString second = grab_->last_picture();
  EXPECT_NE(std::u16string(first.GetString()), std::u16string(second.GetString()));
  EXPECT_EQ(Pictures().size(), 2u);
  EXPECT_EQ(Decode(second), std::make_pair(320, 240));
  // Nothing of the edit changed, and with the pop-up off nothing was said.
  EXPECT_TRUE(window_->no_unsaved_changes());
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());
}

// The clip's own size is taken on the real engine (frame_grab_media_test.cpp); here the clip
// has no size to read.
TEST_F(FrameGrabTest, WithoutAnOutputSizeOrAClipSizeNothingIsRendered) {
  main_->settings().output.resolution = 0;
  EXPECT_EQ(grab_->Grab(), 0);
  EXPECT_EQ(Count(S().Take(), "player.30"), 0);
  EXPECT_TRUE(Pictures().empty());
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());
}

TEST_F(FrameGrabTest, ThePopUpNamesThePicture) {
  main_->settings().grabPopUp = 1;
  winapi::test::AnswerMessageBox(IDOK, u"grabbed and saved as \r\n\\My Documents\\Grabs\\VP");
  PressGrab();
  EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
  const auto log = winapi::test::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, u"Info");
}

TEST_F(FrameGrabTest, APlayingPlayerPausesForTheGrabAndPlaysOn) {
  S().playerStatus.state = 2;
  PressGrab();
  const auto calls = S().Take();
  ASSERT_FALSE(grab_->last_picture().IsEmpty());
  const auto pause = std::find(calls.begin(), calls.end(), "player.24");
  const auto render = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("player.30", 0) == 0;
  });
  ASSERT_NE(pause, calls.end()) << ::testing::PrintToString(calls);
  ASSERT_NE(render, calls.end());
  EXPECT_LT(pause - calls.begin(), render - calls.begin());
  // The double still reports playing, so the toggle after the grab pauses again: the second
  // toggle is what counts.
  EXPECT_EQ(Count(calls, "player.24"), 2) << ::testing::PrintToString(calls);
}

// Every refusal and failure: its message, no render where the refusal comes first, no file.
TEST_F(FrameGrabTest, RefusalsAndFailuresLeaveNoPicture) {
  std::fclose(std::fopen(winapi::test::HostPath(u"\\My Documents\\NotAFolder").c_str(), "w"));
  struct Case {
    const char* what;
    const char16_t* folder;
    uint64_t free_bytes;  // 0: as the disk is
    bool render_fails;
    int64_t disk_full_after;  // -1: never
    const char16_t* message;
    bool rendered;
  } cases[] = {
      {"folder cannot be made", u"\\My Documents\\NotAFolder\\Grabs", 0, false, -1,
       u"Failed to create directory.", false},
      {"one byte short of the margin", u"\\My Documents\\Grabs", 999999, false, -1,
       u"Insufficient storage space.", false},
      {"the player cannot render", u"\\My Documents\\Grabs", 0, true, -1,
       u"Fail to grab current video frame!", true},
      {"the card fills while the picture is written", u"\\My Documents\\Grabs", 0, false, 300,
       u"Fail to grab current video frame!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetText(main_->settings().grabPaths[0], c.folder);
    if (c.free_bytes) winapi::test::SetDiskFree(u"\\", c.free_bytes, 8ull << 30);
    if (c.render_fails) S().results["player.30"] = 1;
    if (c.disk_full_after >= 0) winapi::test::DiskFullAfter(c.disk_full_after);
    winapi::test::AnswerMessageBox(IDOK, c.message);
    EXPECT_EQ(grab_->Grab(), 0);
    EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
    const auto calls = S().Take();
    EXPECT_EQ(Count(calls, "player.30") == 1, c.rendered) << ::testing::PrintToString(calls);
    EXPECT_TRUE(Pictures().empty());
    EXPECT_TRUE(grab_->last_picture().IsEmpty());
    winapi::test::ClearDiskFree();
    winapi::test::DiskFullAfter(-1);
    S().results.erase("player.30");
  }
  // With the margin exactly free the grab goes through.
  SetText(main_->settings().grabPaths[0], u"\\My Documents\\Grabs");
  winapi::test::SetDiskFree(u"\\", CFrameGrabScreen::kMinimumFreeBytes, 8ull << 30);
  EXPECT_EQ(grab_->Grab(), 1);
}

TEST_F(FrameGrabTest, ItsMenuLeadsToTheOtherTools) {
  struct Case {
    UINT command;
    uint32_t screen;
  } cases[] = {{40107, kScreenTrim}, {40106, kScreenAudioDubbing}, {40105, kScreenLiveDubbing},
               {40103, kScreenSubtitle}, {40050, kScreenVideoPreview}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SendMessageW(window_->GetHwnd(), WM_USER + 0x132, kScreenFrameGrab, kScreenTrim);
    winapi::test::PumpUntilIdle();
    ASSERT_EQ(window_->current_screen_id(), uint32_t(kScreenFrameGrab));
    SendMessageW(window_->GetHwnd(), WM_COMMAND, c.command, 0);
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(window_->current_screen_id(), c.screen);
  }
}

}  // namespace
