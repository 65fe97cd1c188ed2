// The audio dubbing tool on the engine's recording doubles with a track list behind them: what
// each step leaves in the engine (the five words of a track), the span's limits (the clip's
// end, the sound's length, half a second), the refusals and their messages, Remove, and the
// ways out.
#include "app/screens/audio_dubbing_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/screens/tests/audio_dubbing_fixture.h"
#include "app/shell/engine_facade.h"
#include "framework/command_bar.h"
#include "framework/slider_ctrl.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/menu_testing.h"
#include "winapi/user/testing.h"

namespace {

using dubtest::kOther;
using dubtest::kSong;
using dubtest::Track;
using engine_doubles::S;

bool Called(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class AudioDubbingTest : public dubtest::DubbingTest {
 protected:
  void SetUp() override {
    DubbingTest::SetUp();
    app::test::SetVideoEditScreenMaker(nullptr);  // the program's own screens
    SoundLengths()[kSong] = 2000;
    SoundLengths()[kOther] = 3000;
    SoundLengths()[u"\\My Music\\long.mp3"] = 60000;
  }
  void TearDown() override {
    EXPECT_EQ(winapi::test::MessageBoxProblems(), "");
    DubbingTest::TearDown();
  }
  // The clip (1000 .. 9000 of a 10000 ms file) on the dubbing screen.
  void Open() {
    window_ = OpenStoryboardClip();
    ASSERT_NE(window_, nullptr);
    Send(WM_USER + 0x132, kScreenAudioDubbing, kScreenTrim);
    dub_ = dynamic_cast<CAudioDubbingScreen*>(window_->current_screen());
    ASSERT_NE(dub_, nullptr);
    ASSERT_TRUE(dub_->player_open());
    S().Take();
  }
  void Send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    SendMessageW(window_->GetHwnd(), message, wparam, lparam);
    winapi::test::PumpUntilIdle();
  }
  // The player reports playing at `ms` on the clip.
  void PlayingAt(uint32_t ms) {
    S().playerStatus.state = 2;
    Send(WM_USER + 0x102, ms);
  }
  void PausedAt(uint32_t ms) {
    PlayingAt(ms);
    S().playerStatus.state = 3;
  }
  void Button(DWORD id) { Send(WM_USER + 0x109, id); }
  void Command(UINT id) { Send(WM_COMMAND, id); }
  // Chooses `file` at `at` ms on the clip: a paused player, button 220, the browser's answer.
  void Dub(const char16_t* file, uint32_t at) {
    PausedAt(at);
    BrowserChoice() = file;
    Button(220);
  }
  CRangeSlider* Bar() { return window_->time_bar(kCtrlAudioDubbingBar); }
  bool Shown(DWORD id) { return window_->panel(kPanelAudioDubbing)->FindById(id)->IsVisible(); }
  bool RemoveEnabled() {
    const std::string tree = winapi::test::MenuTree(dub_->menu_bar()->GetMenu());
    const size_t at = tree.find("40054");
    return at != std::string::npos &&
           tree.substr(at, tree.find('\n', at) - at).find("grayed") == std::string::npos;
  }
  std::vector<std::u16string> Boxes() {
    std::vector<std::u16string> texts;
    for (const auto& box : winapi::test::MessageBoxLog()) texts.push_back(box.text);
    return texts;
  }
  // A marker dragged to `value` on the bar, as the bar reports it, and let go.
  void DragMarker(bool start, int value) {
    if (start)
      Bar()->SetSpanStart(value, FALSE);
    else
      Bar()->SetSpanEnd(value, FALSE);
    Send(WM_USER + 0x10A, MAKEWPARAM(kCtrlAudioDubbingBar, 1));
    Send(WM_USER + 0x10A, MAKEWPARAM(kCtrlAudioDubbingBar, 3));
  }

  CAudioDubbingScreen* dub_ = nullptr;
};

TEST_F(AudioDubbingTest, LaysTheSoundFromThePositionAndEndsItWhereMarked) {
  Open();
  EXPECT_TRUE(Shown(220));
  EXPECT_FALSE(Shown(221));
  EXPECT_FALSE(RemoveEnabled());
  Dub(kOther, 2000);  // 3000 ms into the file
  // The browser ran over the sound folders.
  EXPECT_EQ(BrowserRuns(), 1);
  EXPECT_EQ(BrowserRoots(), &main_->settings().audioDirs);
  EXPECT_EQ(BrowserCardRoots(), main_->settings().audioDirs.cardCount);
  // The track runs the sound's length; the span now waits for its end.
  ASSERT_EQ(Tracks(), (std::vector<Track>{{kOther, 3000, 6000, 0, 0}}));
  EXPECT_TRUE(dub_->awaiting_end());
  EXPECT_FALSE(Shown(220));
  EXPECT_TRUE(Shown(221));
  EXPECT_TRUE(Bar()->played_clips_span);
  EXPECT_EQ(window_->sound_duration(), 3000u);
  EXPECT_FALSE(window_->no_unsaved_changes());
  // 0x512 refreshed the preview and set the player playing, so the user hears it.
  const auto calls = S().Take();
  EXPECT_TRUE(Called(calls, "player.23")) << ::testing::PrintToString(calls);

  // Marked at 4500 on the clip.
  PausedAt(3500);
  Button(221);
  EXPECT_EQ(Tracks(), (std::vector<Track>{{kOther, 3000, 4500, 0, 0}}));
  EXPECT_FALSE(dub_->awaiting_end());
  EXPECT_TRUE(dub_->has_change());
  EXPECT_TRUE(Shown(220));
  EXPECT_FALSE(Shown(221));
  EXPECT_FALSE(Bar()->played_clips_span);
  EXPECT_TRUE(RemoveEnabled());
  // The window holds the same sound, unsaved until Done.
  EXPECT_EQ(std::u16string(window_->dubbing().name), kOther);
  EXPECT_EQ(window_->dubbing().start, 3000u);
  EXPECT_EQ(window_->dubbing().end, 4500u);
  EXPECT_TRUE(window_->IsModified());
  EXPECT_TRUE(winapi::test::MessageBoxLog().empty());
}

TEST_F(AudioDubbingTest, ASoundLongerThanTheRestOfTheClipEndsAtTheClipsEnd) {
  Open();
  Dub(u"\\My Music\\long.mp3", 6000);
  EXPECT_EQ(Tracks(), (std::vector<Track>{{u"\\My Music\\long.mp3", 7000, 9000, 0, 0}}));
  // The play reaches the end while the span is open: the span ends there, the player rewinds.
  S().Take();
  S().playerStatus.state = 4;
  Send(WM_USER + 0x104, 8000);
  EXPECT_FALSE(dub_->awaiting_end());
  EXPECT_EQ(Tracks(), (std::vector<Track>{{u"\\My Music\\long.mp3", 7000, 9000, 0, 0}}));
  EXPECT_TRUE(Called(S().Take(), "player.26(0)"));
}

TEST_F(AudioDubbingTest, TheSpanNeverOutgrowsTheSound) {
  Open();
  Dub(kSong, 1000);  // 2000 .. 4000, a 2000 ms sound
  // Played past the sound's end the open span stops growing there.
  PlayingAt(2500);
  EXPECT_TRUE(Bar()->played_clips_span);
  PlayingAt(3500);
  EXPECT_FALSE(Bar()->played_clips_span);
  EXPECT_EQ(dub_->span_end(), 4000u);
  // Marked later still, the end is the sound's end.
  PausedAt(6000);
  Button(221);
  ASSERT_EQ(Tracks(), (std::vector<Track>{{kSong, 2000, 4000, 0, 0}}));

  struct Drag {
    const char* what;
    bool start;
    int to;  // on the bar
  } drags[] = {
      {"end marker far right", false, 7500},   {"start marker far left", true, 0},
      {"end marker back in", false, 2500},     {"start marker left again", true, 0},
      {"end marker right again", false, 7900},
  };
  for (const Drag& drag : drags) {
    SCOPED_TRACE(drag.what);
    DragMarker(drag.start, drag.to);
    ASSERT_EQ(Tracks().size(), 1u);
    const Track& track = Tracks()[0];
    EXPECT_LE(track.end - track.start, 2000u);
    EXPECT_GE(track.end - track.start, 500u);
    EXPECT_EQ(track.start, dub_->span_start());
    EXPECT_EQ(track.end, dub_->span_end());
  }
  // The last drag held the end at the sound's length from the start.
  EXPECT_EQ(Tracks()[0].end, Tracks()[0].start + 2000);
}

TEST_F(AudioDubbingTest, MovingTheStartOfAnOpenSpanTakesTheSoundsEndAlong) {
  Open();
  Dub(kOther, 1000);  // 2000 .. 5000, open
  DragMarker(true, 3000);
  EXPECT_TRUE(dub_->awaiting_end());
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_NEAR(double(Tracks()[0].start), 4000, 60);  // the marker stands on a whole pixel
  EXPECT_EQ(Tracks()[0].end, std::min(Tracks()[0].start + 3000, 9000u));
  // Too near the clip's end for a span: the marker goes back.
  const std::vector<Track> before = Tracks();
  DragMarker(true, 7800);
  EXPECT_EQ(Tracks(), before);
  EXPECT_EQ(dub_->span_start(), before[0].start);
}

TEST_F(AudioDubbingTest, AFileThatCannotBeUsedShows191) {
  Open();
  Dub(kSong, 1000);
  PausedAt(2000);
  Button(221);
  const std::vector<Track> before = Tracks();
  ASSERT_EQ(before, (std::vector<Track>{{kSong, 2000, 3000, 0, 0}}));

  // Not a sound the engine can read: the old dubbing stays.
  winapi::test::AnswerMessageBox(IDYES, u"Original audio dubbing will be overwritten");
  winapi::test::AnswerMessageBox(IDOK, u"Invalid file or unsupported file format.");
  Dub(u"\\My Music\\notes.txt", 4000);
  EXPECT_EQ(Tracks(), before);
  EXPECT_TRUE(dub_->has_change());
  EXPECT_TRUE(RemoveEnabled());
  EXPECT_EQ(std::u16string(window_->dubbing().name), kSong);

  // A sound the engine refuses once the old one is out: no dubbing is left, and none shows.
  RefusedSounds().insert(kOther);
  winapi::test::AnswerMessageBox(IDYES, u"Original audio dubbing will be overwritten");
  winapi::test::AnswerMessageBox(IDOK, u"Invalid file or unsupported file format.");
  Dub(kOther, 4000);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_FALSE(dub_->has_change());
  EXPECT_FALSE(RemoveEnabled());
  EXPECT_EQ(window_->sound_track(kSoundDubbing), -1);
  EXPECT_EQ(window_->dubbing().name[0], 0);
  EXPECT_EQ(Boxes().size(), 4u);
}

TEST_F(AudioDubbingTest, NoOnTheOverwriteQuestionOrACancelledBrowserChangesNothing) {
  Open();
  Dub(kSong, 1000);
  PausedAt(2000);
  Button(221);
  const std::vector<Track> before = Tracks();
  winapi::test::AnswerMessageBox(IDNO, u"Original audio dubbing will be overwritten");
  Dub(kOther, 4000);
  EXPECT_EQ(BrowserRuns(), 1);  // only the first dubbing's
  winapi::test::AnswerMessageBox(IDYES, u"Original audio dubbing will be overwritten");
  Dub(u"", 4000);
  EXPECT_EQ(BrowserRuns(), 2);
  EXPECT_EQ(Tracks(), before);
  EXPECT_TRUE(dub_->has_change());
}

TEST_F(AudioDubbingTest, AStartTooCloseToTheEndIsRefusedWith269) {
  Open();
  struct Case {
    const char* what;
    uint32_t at;
    uint32_t state;
  } cases[] = {
      {"half a second before the end", 7500, 3},
      {"less than that", 7999, 3},
      {"the play has ended", 1000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PausedAt(c.at);
    S().playerStatus.state = c.state;
    BrowserChoice() = kSong;
    winapi::test::AnswerMessageBox(IDOK, u"It's too close to the end of the video");
    Button(220);
    EXPECT_EQ(BrowserRuns(), 0);
    EXPECT_TRUE(Tracks().empty());
  }
  EXPECT_EQ(Boxes().size(), 3u);
  // Just before that it is taken.
  Dub(kSong, 7499);
  EXPECT_EQ(Tracks(), (std::vector<Track>{{kSong, 8499, 9000, 0, 0}}));
}

TEST_F(AudioDubbingTest, RemoveTakesTheDubbingOffTheClip) {
  Open();
  Dub(kSong, 1000);
  PausedAt(2500);
  Button(221);
  ASSERT_EQ(Tracks().size(), 1u);
  S().Take();
  Command(40054);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_EQ(window_->sound_track(kSoundDubbing), -1);
  EXPECT_EQ(window_->dubbing().name[0], 0);
  EXPECT_FALSE(dub_->has_change());
  EXPECT_FALSE(RemoveEnabled());
  EXPECT_EQ(Bar()->GetPos(), 0);
  EXPECT_EQ(dub_->position(), 0u);
  EXPECT_TRUE(Called(S().Take(), "player.26(0)"));
  // Nothing left to remove.
  Command(40054);
  for (const std::string& call : S().Take()) EXPECT_NE(call.rfind("editor.94", 0), 0u) << call;
}

TEST_F(AudioDubbingTest, EveryWayOutFinishesTheOpenSpanOrStaysWhenItIsTooShort) {
  Open();
  Dub(kSong, 1000);  // 2000 .. 4000, open
  // Too short a span: Done is refused, the span still open.
  PausedAt(1400);
  Command(40044);
  EXPECT_EQ(window_->current_screen(), dub_);
  EXPECT_TRUE(dub_->awaiting_end());
  const auto refused = TakeMainMessages();
  EXPECT_EQ(
      std::count(refused.begin(), refused.end(), std::make_pair(UINT(WM_USER + 0x10E), WPARAM(0))),
      0);
  // Further on, a switch to trim ends the span at the thumb and writes it.
  PausedAt(1700);
  Command(40108);
  EXPECT_EQ(Tracks(), (std::vector<Track>{{kSong, 2000, 2700, 0, 0}}));
  EXPECT_EQ(window_->current_screen_id(), uint32_t(kScreenTrim));
}

TEST_F(AudioDubbingTest, CancelTakesTheVisitsDubbingBackOut) {
  Open();
  Dub(kSong, 1000);
  PausedAt(2500);
  Command(40043);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_EQ(window_->sound_track(kSoundDubbing), -1);
  EXPECT_FALSE(window_->IsModified());
}

TEST_F(AudioDubbingTest, TheStorageOfTheNewSoundGoingAwayClosesTheClip) {
  const std::u16string card_song = u"\\Storage Card\\Music\\song.mp3";
  SoundLengths()[card_song] = 2000;
  Open();
  Dub(card_song.c_str(), 1000);
  ASSERT_EQ(Tracks().size(), 1u);
  TakeMainMessages();
  auto closes = [&] {
    const auto messages = TakeMainMessages();
    return std::count(messages.begin(), messages.end(),
                      std::make_pair(UINT(WM_USER + 0x10E), WPARAM(0)));
  };
  ShellChangeNotice other{0, 0, 16, 0, u"\\Storage Card2", nullptr};
  Send(0x8101, 0, reinterpret_cast<LPARAM>(&other));
  EXPECT_EQ(closes(), 0);
  ShellChangeNotice card{0, 0, 16, 0, u"\\STORAGE CARD", nullptr};
  Send(0x8101, 0, reinterpret_cast<LPARAM>(&card));
  EXPECT_EQ(closes(), 1);
}

TEST_F(AudioDubbingTest, ADubbingTheClipHadShowsOnlyWhereItMeetsTheTrimmedClip) {
  struct Case {
    const char* what;
    Track track;
    bool shown;
  } cases[] = {
      {"inside", {kSong, 2000, 4000, 0, 0}, true},
      {"over the start", {kSong, 500, 2000, 0, 0}, true},
      {"before the start", {kSong, 0, 1000, 0, 0}, false},
      {"after the end", {kSong, 9000, 9800, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tracks() = {c.track};
    Open();
    EXPECT_EQ(dub_->has_change(), c.shown);
    EXPECT_EQ(RemoveEnabled(), c.shown);
    int from = -1, to = -1;
    Bar()->GetSpan(&from, &to);
    if (!c.shown) {
      EXPECT_EQ(to - from, 0);
    }
    StopEditor();
    StartEditor();
  }
}

}  // namespace
