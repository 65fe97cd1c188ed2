// The main window's check of a chosen video on the program's own engine and media components,
// on files ffmpeg makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/editor_app.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/tests/program_files.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/sound_measures.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/user/testing.h"
#include "winapi/device/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

class MainWndOnTheEngine : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_TRUE(apptest::PlaceProgramFiles(root_));
    std::filesystem::create_directories(root_ + "/My Videos");
    winapi::test::SetBattery(0);
    app_.set_instance(GetModuleHandleW(nullptr));
    ASSERT_TRUE(app_.InitInstance(nullptr, nullptr, SW_SHOW));
    main_ = app_.main_window();
  }
  void TearDown() override {
    if (main_) app_.ExitInstance();
    if (app_.instance_mutex()) CloseHandle(app_.instance_mutex());
    StandinTest::TearDown();
  }
  // Makes a file in the videos folder with ffmpeg; its device path.
  std::u16string Make(const std::string& name, const std::string& args) {
    const std::string host = root_ + "/My Videos/" + name;
    EXPECT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y " + args + " '" + host + "'"), 0);
    return u"\\My Videos\\" + std::u16string(name.begin(), name.end());
  }
  // The button's media picker, which sets the edit flag, is closed again at once.
  void UploadOnly(bool upload) {
    ASSERT_TRUE(winapi::test::RunScript({"key BACK"}));
    SendMessageW(main_->GetHwnd(), kControlNotify, upload ? kButtonUploadOnly : kButtonEditVideo,
                 0);
  }

  CEditorApp app_;
  CMainWnd* main_ = nullptr;
};

TEST_F(MainWndOnTheEngine, ChecksVideosMadeByFfmpeg) {
  const std::u16string clip =
      Make("clip.mp4", "-f lavfi -i testsrc=size=320x240:rate=15 -t 2 -c:v mpeg4 -g 15");
  // Ten minutes of a tiny picture at one frame a second: cheap to make and to read.
  const std::u16string tenMinutes =
      Make("long.mp4", "-f lavfi -i testsrc=size=64x48:rate=1 -t 600 -c:v mpeg4 -g 60");
  const std::u16string shortOne =
      Make("short.mp4", "-f lavfi -i testsrc=size=64x48:rate=1 -t 599 -c:v mpeg4 -g 60");
  {
    FILE* text = std::fopen((root_ + "/My Videos/notes.mp4").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    std::fputs("These are notes, not a movie.\n", text);
    std::fclose(text);
  }
  // Exactly 100 MB: the clip followed by a free box that fills the rest (a sparse file).
  const std::string bigHost = root_ + "/My Videos/big.mp4";
  std::filesystem::copy_file(root_ + "/My Videos/clip.mp4", bigHost);
  const uint64_t hundred = 0x6400000, have = std::filesystem::file_size(bigHost);
  {
    FILE* big = std::fopen(bigHost.c_str(), "ab");
    ASSERT_NE(big, nullptr);
    const uint32_t rest = uint32_t(hundred - have);
    const unsigned char box[8] = {uint8_t(rest >> 24), uint8_t(rest >> 16), uint8_t(rest >> 8),
                                  uint8_t(rest), 'f', 'r', 'e', 'e'};
    std::fwrite(box, 1, 8, big);
    std::fclose(big);
  }
  std::filesystem::resize_file(bigHost, hundred);

  struct Case {
    const char* what;
    std::u16string file;
    bool upload;
    int expected;
  } cases[] = {
      {"a clip to edit", clip, false, 2},
      {"a clip to upload", clip, true, 2},
      {"text named .mp4", u"\\My Videos\\notes.mp4", false, 1},
      {"a missing file", u"\\My Videos\\none.mp4", false, 1},
      {"just under ten minutes to upload", shortOne, true, 2},
      {"ten minutes to upload", tenMinutes, true, 4},
      {"ten minutes to edit", tenMinutes, false, 2},
      {"100 MB to upload", u"\\My Videos\\big.mp4", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadOnly(c.upload);
    EXPECT_EQ(main_->CheckVideoFile(c.file.c_str()), c.expected);
    // The check leaves the storyboard empty.
    uint32_t count = 9;
    if (main_->facade()->HasEditor()) {
      ASSERT_EQ(main_->facade()->CountItems(&count), 0u);
      EXPECT_EQ(count, 0u);
    }
  }
  // From a command line an unreadable file is told apart.
  auto& line = const_cast<CommandLineRecord&>(app_.command_line());
  line.present = 1;
  EXPECT_EQ(main_->CheckVideoFile(u"\\My Videos\\notes.mp4"), 3);
  line.present = 0;
}

using winapi::test::PumpUntil;

// The main window's facade previews into its window: a player on the whole storyboard opened
// through the editor plays, pauses and redraws, the volume keys change the setting, a player on
// one item and a transition preview open and hand the editor back.
TEST_F(MainWndOnTheEngine, PreviewsPlayThroughTheFacade) {
  winapi::test::UseManualClock(false);  // the player's own threads keep real time
  CEngineFacade* facade = main_->facade();
  const std::string sound = "-f lavfi -i sine=frequency=440:sample_rate=22050 -c:a aac -b:a 32k";
  const std::u16string first = Make("first.mp4",
      "-f lavfi -i testsrc=size=320x240:rate=15 " + sound + " -t 2 -c:v mpeg4 -g 15");
  const std::u16string second = Make("second.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=15,gblur=sigma=3 " + sound +
      " -t 2 -c:v mpeg4 -g 15");  // soft enough that two scalers agree on it
  ASSERT_EQ(facade->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(facade->AddMediaItem(0, first.c_str(), 1, 0), 0u);
  ASSERT_EQ(facade->AddMediaItem(1, second.c_str(), 1, 0), 0u);
  OutputParams output{};
  output.window = main_->GetHwnd();
  output.rect = RECT{0, 40, 240, 220};
  ASSERT_EQ(facade->SetOutputParams(&output), 0u);
  auto state = [&] {
    uint32_t s = 0;
    return facade->GetPlayerState(&s) == 0 ? s : 0xFFFFFFFFu;
  };
  EngineParamRecord& settings = main_->settings().engine;
  settings.volume = 50;
  settings.volumeStep = 5;

  ASSERT_EQ(facade->OpenObject(kFacadePlayer, nullptr, nullptr, nullptr), 0u);
  EXPECT_TRUE(facade->PreviewFlag());
  ASSERT_TRUE(PumpUntil([&] { return state() == 1; }, 3000)) << state();
  EXPECT_EQ(facade->PlayerRedraw(), 0u);
  {
    // The opened preview shows the storyboard's first picture.
    uint32_t size[2] = {320, 240};
    std::vector<uint8_t> bgr(320 * 240 * 3);
    ASSERT_EQ(facade->PlayerRender(size, uint32_t(bgr.size()), bgr.data(), 0), 0u);
    for (size_t p = 0; p + 2 < bgr.size(); p += 3) std::swap(bgr[p], bgr[p + 2]);
    const std::string host = root_ + "/My Videos/first.mp4";
    const std::vector<std::vector<uint8_t>> pictures = enginetest::FfmpegPictures(host, {0, 20}, 320, 240);
    const std::vector<uint8_t>& start = pictures[0];
    const std::vector<uint8_t>& later = pictures[1];
    ASSERT_EQ(start.size(), bgr.size());
    const double psnr = testsupport::Psnr(bgr.data(), start.data(), bgr.size());
    EXPECT_GE(psnr, 30.0);
    EXPECT_GT(psnr, testsupport::Psnr(bgr.data(), later.data(), bgr.size()));
  }
  // The setting takes the player's volume, which the sound device keeps in its own steps.
  EXPECT_EQ(facade->PlayerKeyAction(2), 0u);
  const uint32_t louder = settings.volume;
  EXPECT_GT(louder, 50u);
  EXPECT_LE(louder, 55u);
  EXPECT_EQ(facade->PlayerKeyAction(3), 0u);
  EXPECT_EQ(facade->PlayerKeyAction(3), 0u);
  EXPECT_LT(settings.volume, louder - 5);
  EXPECT_GE(settings.volume, louder - 12);
  EXPECT_EQ(facade->PlayerTogglePlay(), 0u);
  EXPECT_TRUE(PumpUntil([&] { return state() == 2; }, 3000)) << state();
  uint32_t position = 0;
  EXPECT_TRUE(PumpUntil([&] { return facade->GetPlayerPosition(&position) == 0 && position >= 300; },
                        3000));
  EXPECT_EQ(facade->PlayerTogglePlay(), 0u);
  EXPECT_TRUE(PumpUntil([&] { return state() == 3; }, 3000)) << state();
  EXPECT_EQ(facade->PlayerRedraw(), 0u);  // paused: the current picture is drawn again
  {
    // What played before the pause is the clips' 440 Hz tone.
    const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
    const uint32_t rate = heard.format.nSamplesPerSec;
    ASSERT_EQ(heard.format.wBitsPerSample, 16u);
    std::vector<int16_t> pcm(heard.pcm.size() / 2);
    std::memcpy(pcm.data(), heard.pcm.data(), pcm.size() * 2);
    const std::vector<int16_t> left = enginetest::Left(pcm, heard.format.nChannels);
    ASSERT_GE(left.size(), size_t(rate) / 10);
    const double tone = enginetest::ToneLevel(left, 0, rate / 10, 440, rate);
    EXPECT_GT(tone, 1000.0);
    EXPECT_LT(enginetest::ToneLevel(left, 0, rate / 10, 1000, rate), tone / 20);
  }
  // The step keys move the preview clip by clip: the second clip starts at 2000 ms (the
  // paused player reports the time of the picture it shows there, at 15 a second).
  ASSERT_EQ(facade->PlayerKeyAction(6), 0u);
  EXPECT_TRUE(PumpUntil([&] {
    return facade->GetPlayerPosition(&position) == 0 && position >= 2000 && position < 2067;
  }, 3000)) << position;
  EXPECT_NE(facade->PlayerKeyAction(6), 0u);  // none after the last
  ASSERT_EQ(facade->PlayerKeyAction(7), 0u);
  EXPECT_TRUE(PumpUntil([&] { return facade->GetPlayerPosition(&position) == 0 && position == 0; }, 3000))
      << position;
  uint32_t target[2] = {160, 120};
  std::vector<uint8_t> picture(160 * 120 * 3);
  EXPECT_EQ(facade->PlayerRender(target, uint32_t(picture.size()), picture.data(), 0), 0u);
  EXPECT_EQ(target[0], 160u);
  ASSERT_EQ(facade->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(facade->HasPlayer());
  uint32_t count = 0;
  ASSERT_EQ(facade->CountItems(&count), 0u);
  EXPECT_EQ(count, 2u);

  // The second item alone, at an output size below the clip's: its first picture, fitted.
  StoryboardOutput format{4, 2, 1, 0, 176, 144, 384000, 15000, {}};
  ASSERT_EQ(facade->SetMovieFormat(&format, 15000), 0u);
  const uint32_t index = 1;
  ASSERT_EQ(facade->OpenObject(kFacadePlayer, nullptr, nullptr, &index), 0u);
  ASSERT_TRUE(PumpUntil([&] { return state() == 1; }, 3000)) << state();
  EXPECT_EQ(facade->PlayerRedraw(), 0u);  // shows the picture at 0
  {
    // 4:3 fitted into 176x144 is 176x132 between two black bands of 6 rows.
    uint32_t size[2] = {176, 144};
    std::vector<uint8_t> bgr(176 * 144 * 3);
    ASSERT_TRUE(PumpUntil([&] {
      return facade->PlayerRender(size, uint32_t(bgr.size()), bgr.data(), 0) == 0;
    }, 3000));
    std::vector<uint8_t> rgb(176 * 132 * 3);
    for (size_t p = 0; p < rgb.size(); p += 3)
      for (int c = 0; c < 3; ++c) rgb[p + c] = bgr[176 * 6 * 3 + p + 2 - c];
    const std::string host = root_ + "/My Videos/second.mp4";
    const std::vector<std::vector<uint8_t>> pictures = enginetest::FfmpegPictures(host, {0, 20}, 176, 132);
    const std::vector<uint8_t>& start = pictures[0];
    const std::vector<uint8_t>& later = pictures[1];
    ASSERT_EQ(start.size(), rgb.size());
    const double psnr = testsupport::Psnr(rgb.data(), start.data(), rgb.size());
    EXPECT_GE(psnr, 28.0);  // the two scalers differ
    EXPECT_GT(psnr, testsupport::Psnr(rgb.data(), later.data(), rgb.size()));

    // A colour effect given to the item reaches the running preview: its negative.
    ASSERT_EQ(facade->SetItemColourEffect(1, 3), 0u);
    ASSERT_EQ(facade->RefreshPreview(), 0u);
    std::vector<uint8_t> negative(bgr.size());
    ASSERT_TRUE(PumpUntil([&] {
      return facade->PlayerRender(size, uint32_t(negative.size()), negative.data(), 0) == 0;
    }, 3000));
    const size_t from = 176 * 6 * 3, bytes = size_t(176) * 132 * 3;
    std::vector<uint8_t> inverted(bytes);
    for (size_t p = 0; p < bytes; ++p) inverted[p] = uint8_t(255 - bgr[from + p]);
    const double match = testsupport::Psnr(negative.data() + from, inverted.data(), bytes);
    EXPECT_GE(match, 35.0);
    ASSERT_EQ(facade->SetItemColourEffect(1, 0), 0u);
  }
  ASSERT_EQ(facade->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr), 0u);

  // The transition after the first item, then another type, then back to editing; the
  // storyboard's own transition is untouched.
  ASSERT_EQ(facade->OpenTransitionPreview(0, 2, 1000, nullptr, nullptr), 0u);
  EXPECT_TRUE(facade->ItemPreviewFlag());
  ASSERT_TRUE(PumpUntil([&] { return state() == 1; }, 3000)) << state();
  EXPECT_EQ(facade->SetPreviewTransition(33), 0u);
  ASSERT_TRUE(PumpUntil([&] { return state() == 1; }, 3000)) << state();
  ASSERT_EQ(facade->CloseTransitionPreview(0, 0), 0u);
  EXPECT_FALSE(facade->HasPlayer());
  uint32_t type = 9, ms = 9;
  ASSERT_EQ(facade->GetItemTransitionInfo(0, &type, &ms), 0u);
  EXPECT_EQ(type, 0u);
  ASSERT_EQ(facade->RemoveAllItems(0), 0u);
}

}  // namespace
