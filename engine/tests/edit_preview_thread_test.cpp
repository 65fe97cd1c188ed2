// The clip session reads the source's subtitles while its player plays them: each read answers
// for the session's position, and the play goes on showing the text of its own clock. Its
// preview's status is read while the player reports it from its own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/object_factory.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "winapi/mm/testing.h"

namespace enginetest {
namespace {

using EditPreviewThreads = ClipSessionTest;

TEST_F(EditPreviewThreads, GetSubtitleAtWhileTheClipPlaysLeavesThePlayedTextInStep) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  ASSERT_TRUE(OpenCued("96x64"));
  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  PlayerComponent* player = clip_->Player();
  ASSERT_NE(player, nullptr);
  // The session's position stays at 2000 (the second cue) while the play runs from 300 on
  // through both cues.
  ASSERT_EQ(player->ops->Seek(player, 300), 0u);
  ASSERT_EQ(player->ops->Play(player), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  uint32_t lastBegin = 0, reads = 0, clock = 0, furthest = 0;
  std::vector<std::u16string> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    WCHAR text[32];
    uint32_t length = 32;
    SubtitleInfo info{};
    ASSERT_EQ(clip_->GetSubtitleAt(text, &length, &info), 0u);
    ASSERT_EQ(std::u16string(text), u"Second cue");
    ASSERT_EQ(info.begin, 1500u);
    ASSERT_EQ(info.length, 1300u);
    ++reads;
    // What the play shows never goes back in time.
    const ShownSubtitle shown = clip_->Shown();
    if (shown.length) {
      ASSERT_GE(shown.begin, lastBegin) << "after " << reads << " reads";
      lastBegin = shown.begin;
    }
    if (!shown.text.empty() && (seen.empty() || seen.back() != shown.text)) seen.push_back(shown.text);
    ASSERT_EQ(player->ops->GetPosition(player, &clock), 0u);
    ClipEditInfo edit{};
    ASSERT_EQ(clip_->GetInfo(&edit), 0u);
    // The clock goes back to 0 when the play stops at the end.
    if (edit.endReached || clock >= 2950 || (furthest > 2500 && clock < furthest)) break;
    furthest = std::max(furthest, clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_GE(std::max(furthest, clock), 2800u) << "the play did not pass the last cue";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"First cue", u"Second cue"}));
  EXPECT_EQ(clip_->Shown().text, u"") << "past the last cue nothing is shown";
  EXPECT_GT(reads, 50u);
}


// The per-frame status reads of a playing preview (state, position, where its source's sound
// reads) race the player's reports: each read is whole, and the positions only move on.
TEST_F(EditPreviewThreads, APlayingPreviewsStatusIsReadWholeWhileThePlayerReports) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  winapi::test::ResetWaveOut();
  winapi::test::UseWaveOutRecorder();
  const std::u16string clip = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string dub = Link(Clip("sound.m4a"), "dub.m4a");
  ASSERT_EQ(clip_->SetSource(clip.c_str(), kSourceFile), 0u);
  ASSERT_EQ(clip_->SetCurrentPosition(300, 0), 0u);
  ASSERT_EQ(clip_->BeginAudioDubbing(dub.c_str()), 0u);
  ASSERT_EQ(clip_->ApplyAudioDubbing(), 0u);
  EngineObject* made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
  ASSERT_NE(made, nullptr);
  auto* playback = static_cast<PlaybackObject*>(made);
  ASSERT_EQ(playback->SetSource(clip_, kSourceClipSession), 0u);
  ASSERT_EQ(playback->Open(nullptr, nullptr), 0u);
  PlayerComponent* player = playback->Player();
  ASSERT_EQ(player->ops->Play(player), 0u);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t reads = 0, lastPosition = 0, lastAudio = 0, firstPosition = 0xFFFFFFFF;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < deadline) {
    PlaybackStatus status{};
    ASSERT_EQ(playback->CopyStatus(&status), 0u);
    uint32_t end = 0;
    ASSERT_EQ(playback->GetEndPosition(&end), 0u);
    stopped = playback->GetState() == kPlaybackStopped;
    ++reads;
    if (status.state != kPlaybackPlaying) continue;
    ASSERT_GE(status.position, lastPosition) << "after " << reads << " reads";
    ASSERT_GE(status.audioPosition, lastAudio) << "after " << reads << " reads";
    // The sound is read ahead of what is heard.
    ASSERT_GE(status.audioPosition, status.position);
    ASSERT_LE(status.position, 2000u);
    ASSERT_LE(status.audioPosition, 2000u);
    lastPosition = status.position;
    lastAudio = status.audioPosition;
    firstPosition = std::min(firstPosition, status.position);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(stopped);
  EXPECT_GT(reads, 100u);
  // The play ran from near its start through the dub, its sound read to the clip's end.
  EXPECT_LT(firstPosition, 500u);
  EXPECT_GE(lastPosition, 1500u);
  EXPECT_GE(lastAudio, 1900u);
  DestroyImplementation(context_->factory, playback);
  winapi::test::ResetWaveOut();
}

}  // namespace
}  // namespace enginetest
