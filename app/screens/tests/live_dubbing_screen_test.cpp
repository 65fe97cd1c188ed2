// The live dubbing tool in the video edit window on the engine's recording doubles, recording
// through the program's narration recorder from the stand-in's microphone (a tone) on the
// manual clock: the narration laid over the span, the room it needs, the end of play, replaced
// files, and recordings dropped by a way out or an interruption.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/screens/live_dubbing_screen.h"
#include "app/screens/tests/audio_dubbing_fixture.h"
#include "app/screens/tests/video_edit_fixture.h"
#include "app/shell/engine_facade.h"
#include "engine/tests/ffmpeg_clips.h"
#include "framework/command_bar.h"
#include "framework/slider_ctrl.h"
#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/menu_testing.h"
#include "winapi/user/testing.h"

namespace {

using engine_doubles::S;

// Blocks the recorder wrote, told on its thread.
struct Blocks {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
} g_blocks;

void OnBlock(uint32_t) {
  std::lock_guard<std::mutex> guard(g_blocks.lock);
  ++g_blocks.count;
  g_blocks.changed.notify_all();
}

int BlockCount() {
  std::lock_guard<std::mutex> guard(g_blocks.lock);
  return g_blocks.count;
}

CScreen* MakeLiveTool(CVideoEditWnd* window, uint32_t requested, uint32_t previous) {
  if (requested == kScreenLiveDubbing)
    return new CLiveDubbingScreen(window, window->facade(), window->has_file());
  return vetest::MakeLogScreen(window, requested, previous);
}

int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  return int(std::count_if(calls.begin(), calls.end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

bool Exists(const std::u16string& device_path) {
  return !device_path.empty() &&
         std::filesystem::exists(winapi::test::HostPath(device_path.c_str()));
}

// The clip is the storyboard's item 0, trimmed to 1000 .. 9000 ms of its file; the engine
// keeps the item's sound tracks.
class LiveDubbingTest : public dubtest::DubbingTest {
 protected:
  void SetUp() override {
    DubbingTest::SetUp();
    // Two seconds of a 440 Hz tone, the microphone's sound.
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    const std::string wav = Host("tone.wav");
    ASSERT_TRUE(winapi::test::WriteWav(wav, 1, 8000, tone));
    ASSERT_TRUE(winapi::test::SetWaveInSource(wav));
    app::test::SetRecordBlockObserver(OnBlock);
    app::test::SetVideoEditScreenMaker(MakeLiveTool);
    window_ = OpenStoryboardClip();
    ASSERT_NE(window_, nullptr);
    Enter();
    S().Take();
  }
  void TearDown() override {
    StopEditor();
    app::test::SetRecordBlockObserver(nullptr);
    winapi::test::ResetWaveIn();
    winapi::test::ClearDiskFree();
    EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
    DubbingTest::TearDown();
  }
  void Enter() {
    SendMessageW(window_->GetHwnd(), WM_USER + 0x132, kScreenLiveDubbing, kScreenTrim);
    winapi::test::PumpUntilIdle();
    live_ = dynamic_cast<CLiveDubbingScreen*>(window_->current_screen());
    ASSERT_NE(live_, nullptr);
    ASSERT_TRUE(live_->player_open());
  }
  void Send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    SendMessageW(window_->GetHwnd(), message, wparam, lparam);
    winapi::test::PumpUntilIdle();
  }
  void Button(DWORD id) { Send(WM_USER + 0x109, id); }
  void Command(UINT id) { Send(WM_COMMAND, id); }
  // The player reports playing at `position` (ms into the clip).
  void PlayingAt(uint32_t position) {
    S().playerStatus.state = 2;
    S().playerStatus.position = position;
    Send(WM_USER + 0x102, position);
  }
  // The microphone's clock moves on a block (100 ms) at a time; each block is waited for.
  void Record(int blocks) {
    for (int i = 0; i < blocks; ++i) {
      const int before = BlockCount();
      winapi::test::AdvanceClock(100);
      std::unique_lock<std::mutex> guard(g_blocks.lock);
      ASSERT_TRUE(g_blocks.changed.wait_for(guard, std::chrono::seconds(5),
                                            [&] { return g_blocks.count > before; }))
          << i;
    }
  }
  // Starts at `from` and ends at `to` (ms into the clip) with the buttons, a second recorded.
  std::u16string RecordSpan(uint32_t from, uint32_t to) {
    PlayingAt(from);
    Button(225);
    EXPECT_TRUE(live_->recording());
    const std::u16string file = live_->narration_file();
    Record(10);
    S().playerStatus.position = to;
    Button(226);
    EXPECT_FALSE(live_->recording());
    return file;
  }
  std::u16string Narration() { return window_->narration().name; }
  // The menu's Remove item as the menu tree shows it.
  std::string RemoveItem() {
    const std::string tree = winapi::test::MenuTree(live_->menu_bar()->GetMenu());
    const size_t at = tree.find("40054 ");
    return at == std::string::npos ? "" : tree.substr(at, tree.find('\n', at) - at);
  }

  CLiveDubbingScreen* live_ = nullptr;
};

TEST_F(LiveDubbingTest, ARecordingBecomesTheClipsNarrationOverItsSpan) {
  PlayingAt(2000);
  Button(225);
  ASSERT_TRUE(live_->recording());
  auto calls = S().Take();
  // Paused, the clip's own sound off, then playing again for the recording.
  EXPECT_EQ(Count(calls, "player.29(1)"), 1) << ::testing::PrintToString(calls);
  EXPECT_GE(Count(calls, "player.24"), 1);
  const std::u16string file = live_->narration_file();
  EXPECT_NE(file.find(u"\\temp_"), std::u16string::npos);
  EXPECT_TRUE(window_->panel(kPanelLiveDubbing)->FindById(226)->IsVisible());
  EXPECT_FALSE(window_->panel(kPanelLiveDubbing)->FindById(225)->IsVisible());
  EXPECT_FALSE(window_->no_unsaved_changes());
  Record(10);
  S().playerStatus.position = 3000;
  Button(226);
  ASSERT_FALSE(live_->recording());
  calls = S().Take();
  EXPECT_EQ(Count(calls, "editor.91"), 1) << ::testing::PrintToString(calls);
  EXPECT_EQ(Count(calls, "editor.94"), 0);
  // The narration's file and its span in the source: from 1000 + 2000 to 1000 + 3000.
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0], (dubtest::Track{file, 3000, 4000, 0, 1}));
  EXPECT_EQ(Narration(), file);
  EXPECT_EQ(window_->narration().start, 3000u);
  EXPECT_EQ(window_->narration().end, 4000u);
  EXPECT_TRUE(window_->panel(kPanelLiveDubbing)->FindById(225)->IsVisible());
  EXPECT_TRUE(window_->time_bar(kCtrlLiveDubbingBar)->interactive);
  // The player was opened afresh; once it reports, it plays on from where the recording ended.
  EXPECT_EQ(Count(calls, "player.21"), 1) << ::testing::PrintToString(calls);
  S().playerStatus.state = 3;
  Send(WM_USER + 0x101);
  calls = S().Take();
  EXPECT_EQ(Count(calls, "player.26(3000)"), 1) << ::testing::PrintToString(calls);
  EXPECT_EQ(Count(calls, "player.23"), 1);
  EXPECT_EQ(live_->position(), 3000u);

  if (!enginetest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const auto probed = enginetest::Probe(winapi::test::HostPath(file.c_str()));
  ASSERT_FALSE(probed.empty());
  EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "aac");
  EXPECT_EQ(probed.at("streams.stream.0.sample_rate"), "8000");
  EXPECT_NEAR(std::strtod(probed.at("format.duration").c_str(), nullptr), 1.0, 0.15);
}

TEST_F(LiveDubbingTest, RecordingNeedsAMillionBytesFreeOnTheProgramsVolume) {
  PlayingAt(2000);
  winapi::test::SetDiskFree(u"\\", CLiveDubbingScreen::kMinimumFreeBytes - 1, 8ull << 30);
  winapi::test::AnswerMessageBox(IDOK, u"Insufficient storage space.");
  Button(225);
  EXPECT_FALSE(live_->recording());
  EXPECT_TRUE(live_->narration_file()[0] == 0);
  auto calls = S().Take();
  // Paused for the question and playing again after it; the sound never went off.
  EXPECT_EQ(Count(calls, "player.29"), 0) << ::testing::PrintToString(calls);
  EXPECT_EQ(Count(calls, "player.24"), 2);
  EXPECT_TRUE(window_->no_unsaved_changes());
  const auto log = winapi::test::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, u"Warning");
  // Exactly the margin is enough.
  winapi::test::SetDiskFree(u"\\", CLiveDubbingScreen::kMinimumFreeBytes, 8ull << 30);
  Button(225);
  EXPECT_TRUE(live_->recording());
}

TEST_F(LiveDubbingTest, AStartTooCloseToTheEndIsRefused) {
  struct Case {
    const char* what;
    uint32_t state, position;
  } cases[] = {{"at the end of play", 4, 1000}, {"500 ms before the end", 3, 7500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S().playerStatus.state = c.state;
    Send(WM_USER + 0x102, c.position);
    winapi::test::AnswerMessageBox(IDOK, u"too close to the end");
    Button(225);
    EXPECT_FALSE(live_->recording());
  }
  // A little more is enough.
  S().playerStatus.state = 3;
  Send(WM_USER + 0x102, 7499);
  Button(225);
  EXPECT_TRUE(live_->recording());
}

TEST_F(LiveDubbingTest, RecordingToTheEndOfPlayKeepsItAndPlaybackStartsOverAtZero) {
  PlayingAt(6000);
  Button(225);
  Record(10);
  S().playerStatus.position = 8000;
  S().playerStatus.state = 4;
  Send(WM_USER + 0x104, 8000);
  ASSERT_FALSE(live_->recording());
  EXPECT_EQ(window_->narration().start, 7000u);
  EXPECT_EQ(window_->narration().end, 9000u);
  EXPECT_TRUE(Exists(Narration()));
  S().Take();
  S().playerStatus.state = 3;
  Send(WM_USER + 0x101);
  const auto calls = S().Take();
  EXPECT_EQ(Count(calls, "player.26(0)"), 1) << ::testing::PrintToString(calls);
  EXPECT_EQ(Count(calls, "player.23"), 0);
  EXPECT_EQ(live_->position(), 0u);
  // Only the first report after the recording moves the player.
  Send(WM_USER + 0x101);
  EXPECT_EQ(Count(S().Take(), "player.26"), 0);
}

TEST_F(LiveDubbingTest, AReplacedNarrationsFileGoesOnlyOnceTheNewOneIsInPlace) {
  const std::u16string first = RecordSpan(1000, 2000);
  ASSERT_TRUE(Exists(first));
  winapi::test::AnswerMessageBox(IDYES, u"Original live dubbing will be overwritten");
  PlayingAt(4000);
  Button(225);
  ASSERT_TRUE(live_->recording());
  const std::u16string second = live_->narration_file();
  EXPECT_NE(second, first);
  Record(5);
  EXPECT_TRUE(Exists(first));
  S().Take();
  S().playerStatus.position = 4500;
  Button(226);
  // The old track out, the new one in, and only then the old file deleted.
  const auto calls = S().Take();
  EXPECT_EQ(Count(calls, "editor.94"), 1) << ::testing::PrintToString(calls);
  EXPECT_EQ(Count(calls, "editor.91"), 1);
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));
  EXPECT_EQ(Narration(), second);
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0], (dubtest::Track{second, 5000, 5500, 0, 1}));

  // Declining the question keeps the narration and records nothing.
  winapi::test::AnswerMessageBox(IDNO, u"Original live dubbing will be overwritten");
  Button(225);
  EXPECT_FALSE(live_->recording());
  EXPECT_EQ(Narration(), second);
}

// The narration the window last committed is what Cancel gives back: recording over it keeps
// its file, and the visit's own recording goes with the Cancel.
TEST_F(LiveDubbingTest, CancelGivesBackTheCommittedNarrationWithItsFile) {
  const std::u16string committed = RecordSpan(1000, 2000);
  window_->CommitEdits();
  winapi::test::AnswerMessageBox(IDYES, u"Original live dubbing will be overwritten");
  const std::u16string recorded = RecordSpan(3000, 4000);
  EXPECT_TRUE(Exists(committed));
  EXPECT_TRUE(Exists(recorded));
  Command(kCmdToolCancel);
  EXPECT_EQ(Narration(), committed);
  EXPECT_TRUE(Exists(committed));
  EXPECT_FALSE(Exists(recorded));
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0], (dubtest::Track{committed, 2000, 3000, 0, 1}));
}

TEST_F(LiveDubbingTest, AnEngineThatRefusesTheNarrationLeavesNoneAndNoFiles) {
  const std::u16string first = RecordSpan(1000, 2000);
  winapi::test::AnswerMessageBox(IDYES, u"Original live dubbing will be overwritten");
  PlayingAt(3000);
  Button(225);
  const std::u16string second = live_->narration_file();
  RefusedSounds().insert(second);
  Record(5);
  winapi::test::AnswerMessageBox(IDOK, u"Insert live dubbing error!");
  S().playerStatus.position = 4000;
  Button(226);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(Narration(), u"");
  int from = -1, to = -1;
  window_->time_bar(kCtrlLiveDubbingBar)->GetSpan(&from, &to);
  EXPECT_EQ(to, 0);
  EXPECT_EQ(live_->position(), 0u);
}

TEST_F(LiveDubbingTest, ArrowKeysAndTheTimeBarDoNothingWhileRecording) {
  PlayingAt(2000);
  Button(225);
  ASSERT_TRUE(live_->recording());
  S().outs["player.32"] = {1, 1, 1, 1};
  S().Take();
  const WPARAM bar = kCtrlLiveDubbingBar;
  const UINT bar_notice = WM_USER + 0x10A;
  auto poke = [&] {
    Send(WM_KEYDOWN, VK_LEFT);
    Send(WM_KEYDOWN, VK_RIGHT);
    Send(bar_notice, MAKEWPARAM(bar, 2));  // the thumb taken
    Send(bar_notice, MAKEWPARAM(bar, 0));  // tapped
    Send(bar_notice, MAKEWPARAM(bar, 4));  // let go
  };
  poke();
  auto calls = S().Take();
  EXPECT_EQ(Count(calls, "player.5"), 0) << ::testing::PrintToString(calls);
  EXPECT_EQ(Count(calls, "player.26"), 0);
  EXPECT_EQ(Count(calls, "player.32"), 0);
  EXPECT_EQ(Count(calls, "player.24"), 0);
  EXPECT_TRUE(live_->recording());
  // Once the recording ended they act again.
  Button(226);
  PlayingAt(2000);
  S().Take();
  poke();
  calls = S().Take();
  EXPECT_GE(Count(calls, "player.32"), 1) << ::testing::PrintToString(calls);
}

TEST_F(LiveDubbingTest, PlayAndPauseDuringARecordingPauseAndResumeTheRecorder) {
  PlayingAt(2000);
  Button(225);
  Record(3);
  Button(211);
  EXPECT_TRUE(live_->recorder_paused());
  S().playerStatus.state = 3;
  Button(210);
  EXPECT_FALSE(live_->recorder_paused());
  // The window pauses the recorder before it pauses playback for its own reasons.
  S().playerStatus.state = 2;
  window_->PausePlayback();
  EXPECT_TRUE(live_->recorder_paused());
  EXPECT_TRUE(live_->recording());
  // Return pauses a playing recorder and resumes a paused one with the player.
  S().playerStatus.state = 3;
  Send(WM_KEYDOWN, VK_RETURN);
  EXPECT_FALSE(live_->recorder_paused());
  S().playerStatus.state = 2;
  Send(WM_KEYDOWN, VK_RETURN);
  EXPECT_TRUE(live_->recorder_paused());
}

TEST_F(LiveDubbingTest, AFullVolumeEndsTheRecordingAndKeepsWhatWasRecorded) {
  PlayingAt(2000);
  Button(225);
  Record(4);
  winapi::test::SetDiskFree(u"\\", 999999, 8ull << 30);
  winapi::test::AnswerMessageBox(IDOK, u"Insufficient storage space.");
  S().playerStatus.position = 2500;
  Record(1);
  winapi::test::PumpUntilIdle();
  ASSERT_FALSE(live_->recording());
  EXPECT_EQ(window_->narration().end, 3500u);
  EXPECT_TRUE(Exists(Narration()));
  // The reports of blocks written before the recorder closed change nothing more.
  Send(WM_USER + 0x11B);
  EXPECT_EQ(winapi::test::MessageBoxLog().size(), 1u);
}

// Preview, an interruption or the window going away drop a running recording: no narration,
// no file, and no report from the recorder afterwards.
TEST_F(LiveDubbingTest, LeavingOrAnInterruptionDropsTheRecording) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM wparam;
    bool dropped, paused;
  } cases[] = {
      {"Preview", WM_COMMAND, kCmdToolPreview, true, false},
      {"battery low", WM_USER + 0x11C, 4, true, false},
      {"another battery notice", WM_USER + 0x11C, 1, false, false},
      {"keypad sleep", WM_USER + 0x11F, 0, false, true},
      // The window passes this on only when the clip's own storage goes, then closes.
      {"the clip's storage goes", 0x8101, 0, true, false},
      {"the window goes", 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!window_) {
      window_ = OpenStoryboardClip();
      ASSERT_NE(window_, nullptr);
    }
    if (window_->current_screen_id() != kScreenLiveDubbing) Enter();
    PlayingAt(2000);
    const std::u16string before = Narration();
    const uint32_t before_start = window_->narration().start;
    if (!before.empty())
      winapi::test::AnswerMessageBox(IDYES, u"Original live dubbing will be overwritten");
    Button(225);
    ASSERT_TRUE(live_->recording());
    const std::u16string file = live_->narration_file();
    Record(3);
    S().Take();
    if (c.message == 0x8101) {
      live_->OnMessage(c.message, 0, 0);
    } else if (c.message) {
      Send(c.message, c.wparam);
    } else {
      delete window_;
      window_ = nullptr;
    }
    if (window_ && window_->current_screen_id() == kScreenLiveDubbing) {
      EXPECT_EQ(live_->recording(), !c.dropped);
      if (!c.dropped) {
        EXPECT_EQ(live_->recorder_paused(), c.paused);
        Button(226);
      }
    }
    EXPECT_EQ(Exists(file), !c.dropped);
    EXPECT_EQ(Count(S().Take(), "editor.91"), c.dropped ? 0 : 1);
    if (!c.dropped) continue;
    // The narration from before the recording is still the clip's.
    if (window_) {
      EXPECT_EQ(Narration(), before);
      EXPECT_EQ(window_->narration().start, before_start);
    }
    if (window_ && !before.empty()) {
      EXPECT_TRUE(Exists(before));
    }
    // The microphone's clock goes on: nobody writes or reports.
    const int blocks = BlockCount();
    vetest::Log().clear();
    winapi::test::AdvanceClock(1000);
    winapi::test::PumpUntilIdle();
    EXPECT_EQ(BlockCount(), blocks);
    for (const std::string& line : vetest::Log())
      EXPECT_EQ(line.find("0x51b"), std::string::npos) << line;
  }
}

TEST_F(LiveDubbingTest, DoneLaysARunningRecordingAndRemoveTakesTheNarrationAway) {
  // Remove is only there with a narration.
  EXPECT_EQ(RemoveItem(), "40054 \"Remove Live Dubbing\" grayed");
  Command(kCmdToolRemove);
  EXPECT_EQ(Count(S().Take(), "editor.94"), 0);
  const std::u16string file = RecordSpan(1000, 2000);
  EXPECT_EQ(RemoveItem(), "40054 \"Remove Live Dubbing\"");
  S().Take();
  Command(kCmdToolRemove);
  EXPECT_EQ(Count(S().Take(), "editor.94"), 1);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(Narration(), u"");
  EXPECT_EQ(window_->narration().start, 1000u);
  EXPECT_EQ(window_->narration().end, 9000u);
  EXPECT_EQ(RemoveItem(), "40054 \"Remove Live Dubbing\" grayed");

  // Done while recording: the narration runs to where the thumb stands.
  PlayingAt(3000);
  Button(225);
  Record(3);
  window_->time_bar(kCtrlLiveDubbingBar)->SetPos(3300, FALSE);
  S().Take();
  Command(kCmdToolDone);
  EXPECT_EQ(Count(S().Take(), "editor.91"), 1);
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0], (dubtest::Track{Narration(), 4000, 4300, 0, 1}));
  EXPECT_TRUE(Exists(Narration()));
  const auto messages = TakeMainMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      std::make_pair(UINT(WM_USER + 0x10E), WPARAM(0))),
            messages.end());
}

}  // namespace
