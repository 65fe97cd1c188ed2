// The sound browser on the program's own engine: durations read from sound files ffmpeg makes,
// row by row, and files it cannot read kept at 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>

#include "app/screens/sound_browser.h"
#include "app/shell/editor_app.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/settings.h"
#include "app/screens/tests/running_editor.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/sound_measures.h"
#include "framework/resourcelib.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/device/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/user/testing.h"
#include "winapi/testkit/standin_test.h"

namespace {

// Runs the browser dialog against the real engine with sounds that ffmpeg makes under "Sounds".
// Files go in place before Open, so the listing holds them. One test moves the clock on and
// compares the durations read with those ffmpeg's tools report; the other lets the preview play in
// real time and measures the captured wave output.
class SoundBrowserOnTheEngine : public RunningEditorTest {
 protected:
  void SetUp() override {
    // The skip returns before the base fixture is set up and the test body does not run, but
    // GoogleTest still calls TearDown, where dialog_ is then null.
    if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    RunningEditorTest::SetUp();
  }
  void TearDown() override {
    // The dialog goes first because the main window is its parent and supplied its archive.
    dialog_.reset();
    RunningEditorTest::TearDown();
  }
  // A sound file made by ffmpeg under "Sounds"; its host path.
  std::string Make(const std::string& name, const std::string& args) {
    std::filesystem::create_directories(Host("Sounds"));
    const std::string host = Host("Sounds/" + name);
    // EXPECT, not ASSERT, since ASSERT can only return from a void function. The quotes keep a
    // host path with spaces in one piece.
    EXPECT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y " + args + " '" + host + "'"), 0);
    return host;
  }

  // The browser as a modeless window over the files of "Sounds".
  void Open() {
    FolderEntry entry{};
    // copy writes no terminator; the zeroed entry and the limit of MAX_PATH - 1 provide it.
    std::u16string(u"\\Sounds").copy(entry.path, MAX_PATH - 1);
    roots_.entries.push_back(entry);
    dialog_ = std::make_unique<CFileBrowserDlg>(main_->archive(), &roots_, 0, output_);
    ASSERT_TRUE(dialog_->Create(CResourceLib::GetInstance()->module(), main_->GetHwnd(),
                                CFileBrowserDlg::kTemplate));
  }

  // The dialog receives the addresses of roots_ and output_, so both must outlive it.
  FolderList roots_;
  WCHAR output_[MAX_PATH] = {};
  std::unique_ptr<CFileBrowserDlg> dialog_;
};

TEST_F(SoundBrowserOnTheEngine, ReadsTheDurationsOfTheRowsShown) {
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=22050";
  const std::string aac = Make("a.m4a", tone + " -t 2 -c:a aac -b:a 32k");
  const std::string mp3 = Make("b.mp3", tone + " -t 3 -c:a libmp3lame -b:a 32k");
  {
    // The extension alone gets this file listed; its content then fails to read as sound.
    std::FILE* junk = std::fopen(Host("Sounds/c.mp3").c_str(), "wb");
    ASSERT_NE(junk, nullptr);
    std::fputs("not a sound", junk);
    std::fclose(junk);
  }
  Open();
  ASSERT_EQ(dialog_->files().count(), 3);
  EXPECT_EQ(dialog_->files().at(0).duration, 0u);  // read row by row, 10 ms apart
  // Three rows at 10 ms each take about 30 ms, so 50 ms covers them all.
  winapi::test::Advance(50);
  // The files' own durations are compared, not the nominal 2 and 3 seconds, since encoding can
  // lengthen a file a little. Seconds become milliseconds, so 3.0 accepts 2900 to 3100.
  const double seconds[] = {
      std::strtod(enginetest::Probe(aac).at("format.duration").c_str(), nullptr),
      std::strtod(enginetest::Probe(mp3).at("format.duration").c_str(), nullptr)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(dialog_->files().at(i).duration_read);
    EXPECT_NEAR(dialog_->files().at(i).duration, seconds[i] * 1000, 100);
  }
  EXPECT_TRUE(dialog_->files().at(2).duration_read);
  EXPECT_EQ(dialog_->files().at(2).duration, 0u);
}

// The preview plays the selected file's sound through the browser's own player, without an
// editor, and choosing stops it.
TEST_F(SoundBrowserOnTheEngine, PlaysTheSelectionsSound) {
  Make("a.m4a", "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 3 -c:a aac -b:a 32k");
  winapi::test::UseManualClock(false);  // the player's threads keep real time
  Open();
  CEngineFacade* preview = dialog_->preview();
  ASSERT_NE(preview, nullptr);
  // No player, or a failed query, gives 0xFFFFFFFF, which cannot be mistaken for the playing
  // state, 2.
  auto state = [&] {
    uint32_t s = 0;
    return preview->HasPlayer() && preview->GetPlayerState(&s) == 0 ? s : 0xFFFFFFFFu;
  };
  ASSERT_TRUE(winapi::test::PumpUntil([&] { return state() == 2; }, 5000)) << state();
  EXPECT_FALSE(preview->HasEditor());
  // The size is in bytes: 22050 of them are 11025 samples of 16 bits, half a second of mono at
  // 22050 Hz.
  ASSERT_TRUE(winapi::test::PumpUntil(
      [&] { return winapi::test::WaveOutCapture().pcm.size() >= 22050; }, 5000));
  const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
  const uint32_t rate = heard.format.nSamplesPerSec;
  ASSERT_EQ(heard.format.wBitsPerSample, 16u);
  std::vector<int16_t> pcm(heard.pcm.size() / 2);
  std::memcpy(pcm.data(), heard.pcm.data(), pcm.size() * 2);
  const std::vector<int16_t> left = enginetest::Left(pcm, heard.format.nChannels);
  ASSERT_GE(left.size(), size_t(rate) / 5);
  // The first tenth of a second is left out and the next tenth measured, hence the fifth of a
  // second required above.
  const double tone = enginetest::ToneLevel(left, rate / 10, rate / 10, 440, rate);
  EXPECT_GT(tone, 1000.0);
  // The level at 1000 Hz must be under a twentieth of that at 440 Hz, so loud noise alone would
  // not pass.
  EXPECT_LT(enginetest::ToneLevel(left, rate / 10, rate / 10, 1000, rate), tone / 20);

  SendMessageW(dialog_->GetHwnd(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(dialog_->end_code(), 1);
  EXPECT_FALSE(preview->HasPlayer());
  EXPECT_EQ(std::u16string(output_), u"\\Sounds\\a.m4a");
}

}  // namespace
