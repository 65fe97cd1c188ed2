// The buffer manager's audio side over a scripted source.
#include "player/internal/mosmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "player/tests/playback/scripted_source.h"

namespace {

TEST(MOSMgrTest, StartChecksTheRangeAndSizesTheBlocks) {
  const struct {
    const char* name;
    uint32_t start, end;
    bool seekable;
    uint32_t largest, param, status;
    uint32_t result, blockSize;
    bool audioOn;
  } cases[] = {
      {"200 ms of 22.05 kHz stereo, rounded up to 16", 0, 5000, true, 0, 0, 0, 0, 17648, true},
      {"raised to the largest frame", 0, 5000, true, 20000, 0, 0, 0, 20000, true},
      {"parameter 0x800001 as given", 0, 5000, true, 20000, 1000, 0, 0, 1000, true},
      {"start at the duration", 10000, 20000, true, 0, 0, 0, 2, 0, false},
      {"end below start", 300, 200, true, 0, 0, 0, 2, 0, false},
      {"a start on a source that cannot seek", 100, 5000, false, 0, 0, 0, 2, 0, false},
      {"no usable track", 0, 5000, true, 0, 0, 2, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    source.Sound(22050, 2, 10000);
    source.seekable = c.seekable;
    source.largest = c.largest;
    source.status = c.status;
    MOSMgr mgr(&source);
    if (c.param) mgr.SetParameter(MOSMGR_PARAM_BLOCK_SIZE, c.param);
    EXPECT_EQ(mgr.Start(c.start, c.end), c.result);
    EXPECT_EQ(mgr.AudioOn(), c.audioOn);
    if (c.result == 0) {
      EXPECT_EQ(mgr.BlockSize(), c.blockSize);
    }
  }
}

TEST(MOSMgrTest, AnAbsurdSoundDescriptionLeavesThePicturesPlaying) {
  // A damaged file's sound record: no queue can hold 200 ms of it.
  for (const bool pictures : {true, false}) {
    SCOPED_TRACE(pictures ? "with pictures" : "sound only");
    ScriptedSource source;
    source.Sound(0xFFFFFFFF, 0xFFFF, 2000);
    source.clip.hasVideo = pictures;
    source.video.durationMs = 2000;
    MOSMgr mgr(&source);
    ASSERT_EQ(mgr.Start(0, 2000), pictures ? 0u : 3u);
    EXPECT_FALSE(mgr.AudioOn());
    if (!pictures) continue;
    EXPECT_TRUE(mgr.VideoOn());
    EXPECT_EQ(mgr.UpdateBuffer(1), 0u);
    uint8_t* picture = nullptr;
    SourcePicture info{};
    ASSERT_EQ(mgr.ReadVideo(0, &picture, &info, 0), 0u);
    EXPECT_EQ(mgr.LastPictureTime(), 0u);
    EXPECT_EQ(source.reads.load(), 0u);  // the sound is never asked for
  }
}

TEST(MOSMgrTest, BlocksGoOutInOrderAndComeBack) {
  ScriptedSource source;
  source.Sound(22050, 2, 10000);
  source.steadyBytes = 8820;
  source.steadyMs = 100;
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  uint32_t status = 9;
  mgr.QueryAB(&status);
  EXPECT_EQ(status, 2u);
  ASSERT_EQ(mgr.ReadA(0), 0u);
  mgr.QueryAB(&status);
  EXPECT_EQ(status, 1u);
  ASSERT_EQ(mgr.UpdateBuffer(1), 0u);
  EXPECT_EQ(mgr.QueryAB(&status), 0u);
  EXPECT_EQ(status, 3u);
  EXPECT_EQ(source.reads.load(), 5u);
  uint32_t position = 0;
  ASSERT_EQ(mgr.GetPosition(&position), 0u);
  EXPECT_EQ(position, 0u);
  for (uint32_t i = 0; i < 12; ++i) {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0, time = 0, flags = 0;
    ASSERT_EQ(mgr.GetAudioFrame(&data, &bytes, &time, &flags), 0u);
    EXPECT_EQ(time, i * 100);
    EXPECT_EQ(bytes, 8820u);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(data[0], uint8_t(i + 1));
    ASSERT_EQ(mgr.GetPosition(&position), 0u);
    EXPECT_EQ(position, (i + 1) * 100);  // the next block's time
    mgr.ReadA(0);  // the block before this one went back: one more fits
  }
  EXPECT_EQ(mgr.DeliveredBytes(), 12u * 8820);
}

TEST(MOSMgrTest, RateDividesTheByteCountToWholeWords) {
  const struct {
    int32_t rate;
    uint32_t bytes;
  } cases[] = {{1, 8822}, {2, 4408}, {4, 2204}, {-2, 8822}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ScriptedSource source;
    source.Sound(22050, 2, 10000);
    source.frames = {{0, 8822, 0, 100}};
    MOSMgr mgr(&source);
    ASSERT_EQ(mgr.Start(0, 10000), 0u);
    mgr.SetRate(c.rate);
    mgr.ReadA(0);
    const uint8_t* data;
    uint32_t bytes = 0, time, flags;
    ASSERT_EQ(mgr.GetAudioFrame(&data, &bytes, &time, &flags), 0u);
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(MOSMgrTest, ReadFailuresTurnTheTrackOffOnlyWhenTheyMust) {
  const struct {
    const char* name;
    std::deque<ScriptedFrame> frames;
    uint32_t reads;  // ReadA(1) calls
    uint32_t result;
    bool audioOn;
    uint32_t update;  // UpdateBuffer(1) afterwards
  } cases[] = {
      {"the end with an empty queue", {{12290, 0, 0, 0}}, 1, 0, false, 0},
      {"the end after frames keeps it on until they are out", {{0, 100, 0, 10}, {12290, 0, 0, 0}}, 1, 0, true, 0},
      {"not ready is passed on", {{5, 0, 0, 0}}, 1, 5, true, 5},
      {"an error with an empty queue", {{261, 0, 0, 0}}, 1, 261, false, 258},
      {"an error after frames keeps it on", {{0, 100, 0, 10}, {261, 0, 0, 0}}, 1, 261, true, 0},
      {"258 turns it off at once", {{0, 100, 0, 10}, {258, 0, 0, 0}}, 1, 258, false, 258},
      {"an empty read ends the fill", {{0, 0, 0, 0}}, 1, 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    source.Sound(8000, 1, 10000);
    source.frames = c.frames;
    MOSMgr mgr(&source);
    ASSERT_EQ(mgr.Start(0, 10000), 0u);
    EXPECT_EQ(mgr.ReadA(1), c.result);
    EXPECT_EQ(mgr.AudioOn(), c.audioOn);
    source.frames = {{c.update == 5 ? 5u : 261u, 0, 0, 0}};
    if (!c.audioOn) {
      EXPECT_EQ(mgr.UpdateBuffer(1), c.update == 258 ? 0u : c.update);
    }
  }
}

TEST(MOSMgrTest, EmptyQueueIsAnUnderflowUntilTheSourceFails) {
  ScriptedSource source;
  source.Sound(8000, 1, 10000);
  source.frames = {{0, 160, 0, 20}, {5, 0, 0, 0}};
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  ASSERT_EQ(mgr.ReadA(0), 0u);
  const uint8_t* data;
  uint32_t bytes, time, flags;
  ASSERT_EQ(mgr.GetAudioFrame(&data, &bytes, &time, &flags), 0u);
  EXPECT_EQ(mgr.GetAudioFrame(&data, &bytes, &time, &flags), MOSMGR_AUDIO_OFF);  // underflow
  EXPECT_EQ(mgr.ReadA(0), 5u);
  EXPECT_EQ(mgr.IsBufferEmpty(), 1);
  EXPECT_EQ(mgr.GetAudioFrame(&data, &bytes, &time, &flags), 5u);
  EXPECT_TRUE(mgr.AudioOn());
  source.frames = {{261, 0, 0, 0}};
  mgr.ReadA(0);
  EXPECT_FALSE(mgr.AudioOn());
  EXPECT_EQ(mgr.GetAudioFrame(&data, &bytes, &time, &flags), MOSMGR_AUDIO_ENDED);
}

TEST(MOSMgrTest, FramesPastTheEndEndTheTrack) {
  ScriptedSource source;
  source.Sound(8000, 1, 10000);
  source.steadyBytes = 160;
  source.steadyMs = 20;
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 50), 0u);
  ASSERT_EQ(mgr.ReadA(1), 0u);
  EXPECT_EQ(source.reads.load(), 3u);  // 0-20, 20-40, 40-60: the last passes 50
  uint32_t status;
  EXPECT_EQ(mgr.QueryAB(&status), MOSMGR_AUDIO_ENDED);
}

TEST(MOSMgrTest, DisableTracksAndParameters) {
  ScriptedSource source;
  source.Sound(8000, 1, 10000);
  source.clip.hasVideo = 1;
  source.video.durationMs = 10000;
  MOSMgr mgr(&source);
  mgr.DisableTracks(1);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  EXPECT_FALSE(mgr.AudioOn());
  EXPECT_TRUE(mgr.VideoOn());
  mgr.DisableTracks(0);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  EXPECT_TRUE(mgr.AudioOn());
  mgr.DisableTracks(2);
  EXPECT_FALSE(mgr.VideoOn());
  EXPECT_EQ(mgr.SetParameter(0x1234, 0), 4u);
  EXPECT_EQ(mgr.SetParameter(0x1000004, 0), 0u);
  AudioInfo info{};
  EXPECT_EQ(mgr.GetParameter(0x3000006, &info), 0u);
  EXPECT_EQ(info.sampleRate, 8000u);
  EXPECT_EQ(mgr.GetParameter(0x99, &info), 4u);
}

// The worker fills while the output's callback thread empties: every block comes out once, in
// order.
TEST(MOSMgrTest, WorkerAndCallbackExchangeAMillionBlocks) {
  constexpr uint32_t kBlocksToPass = 1000000;
  ScriptedSource source;
  source.Sound(8000, 1, 0xFFFFFFF0);
  source.steadyBytes = 16;
  source.steadyMs = 1;
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 0xFFFFFFF0), 0u);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done.load()) {
      if (mgr.ReadA(1) != 0) break;
      std::this_thread::yield();
    }
  });
  uint32_t expected = 0, wrong = 0;
  while (expected < kBlocksToPass) {
    const uint8_t* data;
    uint32_t bytes, time, flags;
    const uint32_t rc = mgr.GetAudioFrame(&data, &bytes, &time, &flags);
    if (rc == MOSMGR_AUDIO_OFF) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(rc, 0u);
    if (time != expected || data[0] != uint8_t((time / 100 & 0x7F) + 1)) ++wrong;
    ++expected;
  }
  done.store(true);
  worker.join();
  EXPECT_EQ(wrong, 0u);
}

}  // namespace

namespace {

struct PacingCase {
  const char* name;
  bool remote;
  uint32_t now, videoPos, lastRead, lastDuration, nextKey, lateness;
  int keyFramesOnly;
  uint32_t result;
  uint32_t videoPosAfter;
  uint32_t latenessAfter;
  uint32_t pictureReads;
};

TEST(MOSMgrTest, ReadVideoPacing) {
  const PacingCase cases[] = {
      {"due in 41 ms: too early", false, 1000, 1041, 990, 40, 2000, 0, 0, 4099, 1041, 0, 0},
      {"due in 40 ms: read", false, 1000, 1040, 990, 40, 2000, 0, 0, 0, 1080, 0, 1},
      {"600 ms behind, key frame 300 ms ahead: skip", false, 2700, 2100, 2600, 40, 3000, 0, 0, 4099, 3000, 0, 0},
      {"200 ms behind, key frame 300 ms ahead: read", false, 2800, 2600, 2750, 40, 3100, 0, 0, 0, 2640, 160, 1},
      {"lateness 850 drops a picture and leaves 50", false, 1000, 1000, 990, 40, 2000, 850, 0, 4099, 1040, 50, 1},
      {"long after the last read: read at once", false, 3000, 2000, 2000, 40, 3000, 0, 0, 0, 2040, 0, 1},
      {"remote: 500 ms behind, key frame within 100 ms: skip", true, 2950, 2440, 2900, 40, 3000, 0, 0, 4099, 3000, 0, 0},
      {"remote: 400 ms behind: read", true, 2950, 2550, 2900, 40, 3000, 0, 0, 0, 2590, 360, 1},
      {"key frames only, before the next: wait", false, 1500, 1040, 1490, 40, 2000, 0, 1, 4099, 1040, 0, 0},
      {"key frames only, at the next: skip to it", false, 2000, 1040, 1990, 40, 2000, 0, 1, 0, 2000, 0, 0},
      {"past the end of both tracks", false, 10001, 9960, 9990, 40, 10000, 0, 0, 261, 9960, 0, 0},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    source.clip.durationMs = 10000;
    source.clip.hasVideo = 1;
    source.video.durationMs = 10000;
    source.type = c.remote ? MakeTypeCode("asme") : 0;
    MOSMgr mgr(&source);
    ASSERT_EQ(mgr.Start(0, 10000), 0u);
    mgr.SetPacingState(c.videoPos, c.lastRead, c.lastDuration, c.nextKey, c.lateness);
    source.videoAt = c.videoPos;
    uint8_t* picture = nullptr;
    SourcePicture info{};
    EXPECT_EQ(mgr.ReadVideo(c.now, &picture, &info, c.keyFramesOnly), c.result);
    EXPECT_EQ(mgr.VideoPosition(), c.videoPosAfter);
    EXPECT_EQ(mgr.Lateness(), c.latenessAfter);
    EXPECT_EQ(source.pictureReads, c.pictureReads);
    if (c.result == 0 && c.pictureReads) {
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(picture) % 16, 0u);
    }
  }
}

TEST(MOSMgrTest, FailingPicturesTurnVideoOffAndPlayEndsWhenBothAreOff) {
  const struct {
    uint32_t code;
    bool videoOn;
  } cases[] = {{12289, false}, {258, false}, {260, false}, {261, true}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScriptedSource source;
    source.Sound(8000, 1, 10000);
    source.clip.hasVideo = 1;
    source.video.durationMs = 10000;
    source.frames = {{261, 0, 0, 0}};
    MOSMgr mgr(&source);
    ASSERT_EQ(mgr.Start(0, 10000), 0u);
    source.videoResult = c.code;
    EXPECT_EQ(mgr.ReadVideo(0, nullptr, nullptr, 0), c.code);
    EXPECT_EQ(mgr.VideoOn(), c.videoOn);
    // Audio fails with an empty queue: it goes off; both off makes the fill report 258.
    EXPECT_EQ(mgr.UpdateBuffer(1), c.videoOn ? 261u : 258u);
  }
}

TEST(MOSMgrTest, SeekMovesVideoToTheKeyFrameAndFlushesTheQueue) {
  ScriptedSource source;
  source.Sound(8000, 1, 10000);
  source.clip.hasVideo = 1;
  source.video.durationMs = 10000;
  source.steadyBytes = 160;
  source.steadyMs = 20;
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  mgr.UpdateBuffer(1);
  uint32_t at = 3500;
  ASSERT_EQ(mgr.Seek(&at, 0, 1, 1), 0u);
  EXPECT_EQ(at, 3000u);  // the key frame before
  EXPECT_EQ(mgr.VideoPosition(), 3000u);
  uint32_t status = 0;
  mgr.QueryAB(&status);
  EXPECT_EQ(status, 2u);
  at = 9999;
  // No key frame after 9000: without an audio seek the video keeps the asked position.
  ASSERT_EQ(mgr.Seek(&at, 1, 0, 1), 0u);
  EXPECT_TRUE(mgr.VideoOn());
  EXPECT_EQ(mgr.VideoPosition(), 9999u);
  EXPECT_EQ(mgr.SeekToKeyFrame(100), 0u);  // already past it
}

TEST(MOSMgrTest, LastKeyFrameSeekBothResetAndPosition) {
  ScriptedSource source;
  source.Sound(8000, 1, 10000);
  source.clip.hasVideo = 1;
  source.video.durationMs = 10000;
  source.steadyBytes = 160;
  source.steadyMs = 20;
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  // The video seek ends at the last key frame: 13, both results "not ready", video on.
  source.seekResult = MOSMGR_LAST_KEY_FRAME;
  uint32_t at = 9500;
  EXPECT_EQ(mgr.Seek(&at, 0, 1, 1), MOSMGR_LAST_KEY_FRAME);
  EXPECT_TRUE(mgr.VideoOn());
  EXPECT_EQ(mgr.IsBufferEmpty(), 1);
  // Both tracks to the key frame at or after 2500, as a step does.
  at = 2500;
  ASSERT_EQ(mgr.SeekBoth(&at), 0u);
  EXPECT_EQ(at, 3000u);
  EXPECT_EQ(mgr.VideoPosition(), 3000u);
  mgr.UpdateBuffer(1);
  uint32_t position = 0;
  ASSERT_EQ(mgr.GetPosition(&position), 0u);
  EXPECT_EQ(position, 0u);  // the scripted sound carries on from its own times
  mgr.Reset();
  EXPECT_EQ(mgr.GetPosition(&position), 5u);
  uint8_t* picture = nullptr;
  EXPECT_EQ(mgr.ReadVideo(0, &picture, nullptr, 0), 5u);
  // Without audio the position is the video's.
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  mgr.DisableTracks(1);
  ASSERT_EQ(mgr.GetPosition(&position), 0u);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(mgr.ReadVideo(0, &picture, nullptr, 0), 0u);
  ASSERT_EQ(mgr.GetPosition(&position), 0u);
  EXPECT_EQ(position, 40u);
}

TEST(MOSMgrTest, SeekRulesForTheSound) {
  // Sound 4 s long in a 10 s clip with pictures; the picture track is left alone (no video flag).
  struct Case {
    const char* name;
    uint32_t target;
    int seekAudio;
    uint32_t answer;  // what the source's sound seek answers
    uint32_t result;
    bool audioOn, asked, lastKey;
  };
  const Case cases[] = {
      {"sought", 2500, 1, 0, 0, true, true, false},
      {"end of the track counts as done", 2500, 1, 0x4009, 0, true, true, false},
      {"a refusal counts as done", 2500, 1, 4, 0, true, true, false},
      {"last key frame keeps sound on", 2500, 1, 13, 13, true, true, true},
      {"a failure turns sound off, not returned", 2500, 1, 7, 0, false, true, false},
      {"past the sound's end: off, not asked", 4001, 1, 0, 0, false, false, false},
      {"at the end with the flag: asked", 4000, 1, 0, 0, true, true, false},
      {"at the end without the flag: off", 4000, 0, 0, 0, false, false, false},
      {"no flag: not asked", 2500, 0, 0, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source;
    source.Sound(8000, 1, 4000);
    source.clip.durationMs = 10000;
    source.clip.hasVideo = 1;
    source.video.durationMs = 10000;
    source.steadyBytes = 320;
    source.steadyMs = 20;
    MOSMgr mgr(&source);
    ASSERT_EQ(mgr.Start(0, 10000), 0u);
    mgr.UpdateBuffer(1);
    uint32_t status = 0;
    mgr.QueryAB(&status);
    ASSERT_EQ(status, 3u);  // full before the seek
    source.audioSeekResult = c.answer;
    uint32_t at = c.target;
    EXPECT_EQ(mgr.Seek(&at, 0, c.seekAudio, 0), c.result);
    EXPECT_EQ(at, c.target);
    EXPECT_EQ(mgr.AudioOn(), c.audioOn);
    EXPECT_TRUE(mgr.VideoOn());
    EXPECT_EQ(source.audioSeeks, c.asked ? std::vector<uint32_t>{c.target} : std::vector<uint32_t>{});
    // Every seek empties the queue; the last-key-frame mark asks for a rebuffer.
    mgr.QueryAB(&status);
    EXPECT_EQ(status, c.audioOn ? 2u : 0u);
    EXPECT_EQ(mgr.IsBufferEmpty(), c.lastKey ? 1 : 0);
    if (c.audioOn && c.asked) {
      // With the queue empty the position is the target, whatever the source reached.
      uint32_t position = 0;
      ASSERT_EQ(mgr.GetPosition(&position), 0u);
      EXPECT_EQ(position, c.target);
    }
  }
}

TEST(MOSMgrTest, SeekToKeyFrameWalksForward) {
  ScriptedSource source;
  source.clip.durationMs = 10000;
  source.clip.hasVideo = 1;
  source.video.durationMs = 10000;
  MOSMgr mgr(&source);
  ASSERT_EQ(mgr.Start(0, 10000), 0u);
  EXPECT_EQ(mgr.SeekToKeyFrame(2500), 0u);
  EXPECT_EQ(mgr.VideoPosition(), 3000u);
  EXPECT_EQ(source.skips, 3u);
  EXPECT_EQ(mgr.SeekToKeyFrame(9500), 1u);  // past the last key frame: video off
  EXPECT_FALSE(mgr.VideoOn());
}

}  // namespace
