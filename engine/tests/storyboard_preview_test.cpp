// The engine's previews through the real player: a file with sound only plays from the start,
// a whole storyboard's sound reaches the sound device as a save of the same storyboard mixes
// it, the preview steps clip by clip and reports where its source reads, and a clip session
// previews the stretch between its marks with its dubbed sound, as its save writes it, also
// when the user interface drives it through slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/mos_handle.h"
#include "engine/interface.h"
#include "engine/item_lock.h"
#include "engine/object_factory.h"
#include "engine/playback_object.h"
#include "engine/render_session.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/preview_session.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/shell_manager.h"
#include "engine/tests/sound_measures.h"
#include "player/media_source.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/mm/testing.h"

namespace enginetest {
namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

MediaSource* Served(const PlaybackObject* playback) {
  return reinterpret_cast<MediaSource*>(MosHandleObject(playback->Url()));
}

// Every sound block of a source from its start, as 16-bit samples.
std::vector<int16_t> AllSound(MediaSource* s) {
  std::vector<int16_t> pcm;
  std::vector<uint8_t> block(4096);
  for (int guard = 0; guard < 100000; ++guard) {
    uint32_t bytes = 0, time = 0, duration = 0;
    if (s->ops->ReadAudioFrame(s, block.data(), uint32_t(block.size()), &bytes, &time, &duration))
      break;
    const size_t at = pcm.size();
    pcm.resize(at + bytes / 2);
    std::memcpy(pcm.data() + at, block.data(), bytes / 2 * 2);
  }
  return pcm;
}

class EnginePreview : public EngineSessionTest {
 protected:
  void SetUp() override {
    EngineSessionTest::SetUp();
    if (HasFatalFailure()) return;
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    winapi::test::ResetWaveOut();
    winapi::test::UseWaveOutRecorder();
    EngineObject* made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
    ASSERT_NE(made, nullptr);
    playback_ = static_cast<PlaybackObject*>(made);
  }
  void TearDown() override {
    if (playback_) DestroyImplementation(context_->factory, playback_);
    playback_ = nullptr;
    winapi::test::ResetWaveOut();
    EngineSessionTest::TearDown();
  }
  PlayerComponent* Player() { return playback_->Player(); }
  bool WaitForState(uint32_t state) {
    return WaitFor([&] { return playback_->GetState() == state; }, 10000);
  }

  PlaybackObject* playback_ = nullptr;
};

// The events the interface's callback received, from the player's threads.
struct PlaybackEventLog {
  std::mutex lock;
  std::vector<uint32_t> types;
  static void Record(const PlaybackEvent* event, void* context) {
    auto* self = static_cast<PlaybackEventLog*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    self->types.push_back(event->type);
  }
  std::vector<uint32_t> Types() {
    std::lock_guard<std::mutex> guard(lock);
    return types;
  }
};

// A file with sound only: the player's notice that it has no usable pictures leaves the
// playback ready, so the stop just after the open takes it to the start and it plays to the end.
TEST_F(EnginePreview, ASoundOnlyFileOpensReadyAndPlaysToTheEnd) {
  const std::u16string song = Link(Clip("sound.m4a"), "song.m4a");  // a 440 Hz tone, 1.5 s
  ASSERT_EQ(playback_->SetSource(song.c_str(), kSourceFile), 0u);
  PlaybackEventLog events;
  ASSERT_EQ(playback_->Open(&PlaybackEventLog::Record, &events), 0u);
  EXPECT_EQ(playback_->GetState(), kPlaybackReady);
  EXPECT_EQ(events.Types(), std::vector<uint32_t>{kPlaybackReady});
  ASSERT_EQ(playback_->Stop(), 0u);
  ASSERT_EQ(Player()->ops->Play(Player()), 0u);
  ASSERT_TRUE(WaitForState(kPlaybackStopped)) << playback_->GetState();
  const std::vector<uint32_t> types = events.Types();
  EXPECT_NE(std::find(types.begin(), types.end(), kPlaybackPlaying), types.end());
  EXPECT_EQ(std::find(types.begin(), types.end(), kPlaybackNone), types.end());

  const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
  ASSERT_EQ(heard.format.wBitsPerSample, 16u);
  const uint32_t rate = heard.format.nSamplesPerSec;
  std::vector<int16_t> pcm(heard.pcm.size() / 2);
  std::memcpy(pcm.data(), heard.pcm.data(), pcm.size() * 2);
  const std::vector<int16_t> left = Left(pcm, heard.format.nChannels);
  ASSERT_GE(left.size(), size_t(rate) * 14 / 10);  // all of it
  const double tone = ToneLevel(left, rate / 10, rate, 440, rate);
  EXPECT_GT(tone, 1000.0);
  EXPECT_LT(ToneLevel(left, rate / 10, rate, 1000, rate), tone / 20);
}

class StoryboardPreview : public EnginePreview {
 protected:
  void SetUp() override {
    EnginePreview::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    board_ = static_cast<StoryboardSession*>(NewStoryboardSession(context_, nullptr));
    ASSERT_NE(board_, nullptr);
    ASSERT_EQ(board_->Open(), 0u);
    // Two stretches of a clip with a 500 Hz tone, music at 440 Hz mixed over the second.
    const std::u16string clip = Link(Clip("small.mp4"), "small.mp4");
    const std::u16string music = Link(Clip("sound.m4a"), "music.m4a");
    for (uint32_t begin : {0u, 800u}) {
      ClipItem* item = nullptr;
      ASSERT_EQ(board_->CreateClip(kClipVideo, clip.c_str(), &item), 0u);
      ASSERT_EQ(board_->SetClipRange(item, begin, begin + 1000), 0u);
      ASSERT_EQ(board_->InsertClip(99, item), 0u);
    }
    StoryboardSound sound{music.c_str(), 1000, 1000, 0, kSoundToEnd, 2, 50, 0};
    uint32_t index = 0;
    ASSERT_EQ(board_->AddSound(&sound, &index), 0u);
  }
  void TearDown() override {
    if (playback_) DestroyImplementation(context_->factory, playback_);
    playback_ = nullptr;
    if (board_) board_->Destroy(1);
    EnginePreview::TearDown();
  }
  // As the editor's derivation opens it: the storyboard laid out first.
  void OpenPreview() {
    ASSERT_EQ(board_->PrepareOutput(), 0u);
    ASSERT_EQ(playback_->SetSource(board_, kSourceStoryboard), 0u);
    playback_->SetWholeStoryboard();
    ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  }
  // The storyboard's sound as the save's processor mixes it.
  std::vector<int16_t> SavedSound(AudioInfo* format) {
    EXPECT_EQ(board_->PrepareOutput(), 0u);
    ClipItem* group = nullptr;
    EXPECT_EQ(board_->GetMediaGroup(&group), 0u);
    ClipProcessor* processor = nullptr;
    EXPECT_EQ(NewStoryboardProcessor(AsGroupItem(group)->media, 176, 144, context_->worker.pictures,
                                     0, &processor),
              0u);
    if (!processor) return {};
    processor->GetAudioInfo(format);
    std::vector<int16_t> pcm = AllSound(processor->AsMediaSource());
    processor->Destroy();
    return pcm;
  }

  // The left channel of what the preview of the item at the index plays, and its rate.
  std::vector<int16_t> PlayItem(uint32_t index, uint32_t* rate) {
    ClipItem* item = nullptr;
    MediaObject* media = nullptr;
    if (board_->PrepareOutput() || board_->GetClipAt(index, &item) || board_->PreviewItem(item) ||
        board_->GetItemMedia(item, &media) || playback_->SetSource(media, kSourceMedia) ||
        playback_->Open(nullptr, nullptr) || Player()->ops->Play(Player()) ||
        !WaitForState(kPlaybackStopped)) {
      ADD_FAILURE() << "the item's preview did not play";
      return {};
    }
    const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
    *rate = heard.format.nSamplesPerSec;
    EXPECT_EQ(heard.format.wBitsPerSample, 16u);
    std::vector<int16_t> played(heard.pcm.size() / 2);
    std::memcpy(played.data(), heard.pcm.data(), played.size() * 2);
    return Left(played, heard.format.nChannels);
  }

  // The second item (800-1800 ms of the 500 Hz clip) with a 440 Hz sound of its own over
  // 1300-1800 ms of its clip.
  ClipItem* SecondItemWithADub() {
    ClipItem* item = nullptr;
    EXPECT_EQ(board_->GetClipAt(1, &item), 0u);
    const std::u16string dub = Link(Clip("sound.m4a"), "dub.m4a");
    const TextDescription sound{dub.c_str(), 1300, 1800, 0, 0};
    int32_t index = -1;
    EXPECT_EQ(board_->AddClipSound(item, &sound, &index), 0u);
    return item;
  }

  StoryboardSession* board_ = nullptr;
};

TEST_F(StoryboardPreview, PlaysTheSoundASaveMixes) {
  AudioInfo format{};
  const std::vector<int16_t> saved = SavedSound(&format);
  ASSERT_EQ(format.bitsPerSample, 16u);
  const uint32_t channels = format.channels, rate = format.sampleRate;
  ASSERT_GT(saved.size(), size_t(rate) * channels * 19 / 10);
  OpenPreview();
  ASSERT_EQ(Player()->ops->Play(Player()), 0u);
  ASSERT_TRUE(WaitForState(kPlaybackStopped));

  const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
  EXPECT_EQ(heard.format.nSamplesPerSec, rate);
  EXPECT_EQ(heard.format.nChannels, channels);
  EXPECT_EQ(heard.format.wBitsPerSample, 16u);
  std::vector<int16_t> played(heard.pcm.size() / 2);
  std::memcpy(played.data(), heard.pcm.data(), played.size() * 2);
  // All of it, sample for sample; the device may pad its last block.
  ASSERT_GE(played.size(), saved.size());
  const size_t differing = [&] {
    size_t n = 0;
    for (size_t i = 0; i < saved.size(); ++i) n += played[i] != saved[i];
    return n;
  }();
  EXPECT_EQ(differing, 0u);
  // And it is the storyboard's: the clip's tone throughout, the music over the second clip.
  const std::vector<int16_t> left = Left(played, channels);

  const double clipTone = ToneLevel(left, rate / 10, rate * 8 / 10, 500, rate);
  EXPECT_GT(clipTone, 1000.0);
  EXPECT_LT(ToneLevel(left, rate / 10, rate * 8 / 10, 440, rate), clipTone / 20);
  EXPECT_GT(ToneLevel(left, rate * 11 / 10, rate * 8 / 10, 440, rate), clipTone / 4);
}

TEST_F(StoryboardPreview, StepsClipByClipAndReportsWhereItsSourceReads) {
  OpenPreview();
  // From the start the next clip begins at 1000; back from there is the first.
  ASSERT_EQ(playback_->Command(kCommandStepForward, 0), 0u);
  uint32_t at = 0;
  ASSERT_TRUE(WaitFor([&] { return Player()->ops->GetPosition(Player(), &at) == 0 && at == 1000; },
                      5000))
      << at;
  EXPECT_EQ(playback_->Command(kCommandStepForward, 0), ER_NOT_ALLOWED);  // the last clip
  ASSERT_EQ(playback_->Command(kCommandStepBack, 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return Player()->ops->GetPosition(Player(), &at) == 0 && at == 0; }, 5000))
      << at;
  EXPECT_EQ(playback_->Command(kCommandStepBack, 0), ER_NOT_ALLOWED);  // the first clip

  ASSERT_EQ(Player()->ops->Play(Player()), 0u);
  PlaybackStatus status{};
  ASSERT_TRUE(WaitFor([&] {
    playback_->CopyStatus(&status);
    return status.state == kPlaybackPlaying && status.position >= 300;
  }, 5000));
  // The source's sound reads ahead of what is heard, never past the end. Without a display
  // the player reads no pictures, so the video position stays at the start.
  EXPECT_GE(status.audioPosition, status.position);
  EXPECT_LE(status.audioPosition, 2000u);
  EXPECT_EQ(status.videoPosition, 0u);
  ASSERT_EQ(Player()->ops->Pause(Player()), 0u);
}

TEST_F(StoryboardPreview, ThePlayerAsksWhetherTheSoundAtATimeMixes) {
  OpenPreview();
  // The music mixes over the second clip only; the time asked is the player's argument.
  struct Case {
    uint32_t ms, want;
  } cases[] = {{0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 0}};
  for (const Case& c : cases) {
    uint32_t answered = 7;
    ASSERT_EQ(Player()->ops->QuerySource(Player(), c.ms, &answered), 0u) << c.ms;
    EXPECT_EQ(answered, c.want) << c.ms;
  }
}

TEST_F(StoryboardPreview, AnItemsPreviewPlaysItsClipsSound) {
  uint32_t rate = 0;
  const std::vector<int16_t> left = PlayItem(1, &rate);
  // The item's second of the clip's tone, without the storyboard's music.
  EXPECT_NEAR(double(left.size()), double(rate), rate / 20.0);
  ASSERT_GT(left.size(), size_t(rate) * 9 / 10);
  const double tone = ToneLevel(left, rate / 10, rate * 7 / 10, 500, rate);
  EXPECT_GT(tone, 1000.0);
  EXPECT_LT(ToneLevel(left, rate / 10, rate * 7 / 10, 440, rate), tone / 20);
}

// The video edit window plays one item: a sound added over a span of its clip is heard there,
// from the sound's start, in place of the clip's own sound.
TEST_F(StoryboardPreview, AnItemsPreviewPlaysASoundAddedOverASpanOfIt) {
  ASSERT_NO_FATAL_FAILURE(SecondItemWithADub());
  uint32_t rate = 0;
  const std::vector<int16_t> left = PlayItem(1, &rate);
  ASSERT_GT(left.size(), size_t(rate) * 9 / 10);
  const double clipBefore = ToneLevel(left, rate / 10, rate * 3 / 10, 500, rate);
  const double dubBefore = ToneLevel(left, rate / 10, rate * 3 / 10, 440, rate);
  const double clipAfter = ToneLevel(left, rate * 6 / 10, rate * 3 / 10, 500, rate);
  const double dubAfter = ToneLevel(left, rate * 6 / 10, rate * 3 / 10, 440, rate);
  EXPECT_GT(clipBefore, 1000.0);
  EXPECT_LT(dubBefore, clipBefore / 20);
  EXPECT_GT(dubAfter, 1000.0);
  EXPECT_LT(clipAfter, dubAfter / 20);
}

// A trim of the item under its playing preview, shown as the tool screens refresh it (paused,
// the item given to the preview anew, played on): the sound goes on where the pictures do, in
// the trimmed item. The item's clip has one tone throughout; its sound added over 1300-1800 ms
// of the file is all the trimmed item plays.
TEST_F(StoryboardPreview, AnItemsSoundFollowsATrimUnderItsPlayingPreview) {
  ClipItem* item = nullptr;
  ASSERT_NO_FATAL_FAILURE(item = SecondItemWithADub());
  MediaObject* media = nullptr;
  ASSERT_EQ(board_->PrepareOutput(), 0u);
  ASSERT_EQ(board_->PreviewItem(item), 0u);
  ASSERT_EQ(board_->GetItemMedia(item, &media), 0u);
  ASSERT_EQ(playback_->SetSource(media, kSourceMedia), 0u);
  ASSERT_EQ(playback_->Open(nullptr, nullptr), 0u);
  ASSERT_EQ(Player()->ops->Play(Player()), 0u);
  ASSERT_TRUE(WaitFor([&] {
    PlaybackStatus status{};
    return !playback_->CopyStatus(&status) && status.position >= 150;
  }, 5000));
  ASSERT_EQ(Player()->ops->Pause(Player()), 0u);
  ASSERT_TRUE(WaitForState(kPlaybackPaused));
  PlaybackStatus paused{};
  ASSERT_EQ(playback_->CopyStatus(&paused), 0u);
  ASSERT_LT(paused.position, 400u) << "paused before the added sound's span";
  {
    ItemEditHold edit(&context_->worker.items);
    ASSERT_EQ(board_->SetClipRange(item, 1300, 1800), 0u);
  }
  // What the device had before the refresh is not looked at.
  const size_t before = winapi::test::WaveOutCapture().pcm.size();
  ASSERT_EQ(playback_->ShowItem(item, 0, 0), 0u);
  ASSERT_EQ(Player()->ops->Play(Player()), 0u);
  ASSERT_TRUE(WaitForState(kPlaybackStopped));
  const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
  const uint32_t rate = heard.format.nSamplesPerSec;
  ASSERT_GE(heard.pcm.size(), before);
  std::vector<int16_t> played((heard.pcm.size() - before) / 2);
  std::memcpy(played.data(), heard.pcm.data() + before, played.size() * 2);
  const std::vector<int16_t> left = Left(played, heard.format.nChannels);
  // What is left of the trimmed item after the pause, from the added sound's same place.
  const size_t expected = size_t(rate) * (500 - paused.position) / 1000;
  EXPECT_NEAR(double(left.size()), double(expected), rate / 20.0) << "played on from where it was paused";
  ASSERT_GT(left.size(), size_t(rate) / 20);
  const size_t span = std::min(left.size(), expected) - size_t(rate) / 50;
  const double dubLevel = ToneLevel(left, rate / 100, span, 440, rate);
  EXPECT_GT(dubLevel, 1000.0);
  EXPECT_LT(ToneLevel(left, rate / 100, span, 500, rate), dubLevel / 20) << "the untrimmed item's sound";
}

TEST_F(StoryboardPreview, ATransitionsPreviewPlaysTheClipsSound) {
  ClipItem* first = nullptr;
  ASSERT_EQ(board_->GetClipAt(0, &first), 0u);
  PlaybackImpl* made = nullptr;
  ASSERT_EQ(board_->BeginTransitionPreview(first, 2, 1000, 0, &made), 0u);
  auto* preview = static_cast<PlaybackObject*>(made);
  ASSERT_EQ(preview->Open(nullptr, nullptr), 0u);
  MediaSource* s = Served(preview);
  ASSERT_NE(s, nullptr);
  ClipInfo clip{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
  ASSERT_EQ(preview->Player()->ops->Play(preview->Player()), 0u);
  EXPECT_TRUE(WaitFor([&] { return preview->GetState() == kPlaybackStopped; }, 10000));
  board_->EndTransitionPreview();
  // The clips' tone from the start to the end of the preview.
  const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
  const uint32_t rate = heard.format.nSamplesPerSec;
  ASSERT_EQ(heard.format.wBitsPerSample, 16u);
  std::vector<int16_t> played(heard.pcm.size() / 2);
  std::memcpy(played.data(), heard.pcm.data(), played.size() * 2);
  const std::vector<int16_t> left = Left(played, heard.format.nChannels);
  ASSERT_GE(left.size(), size_t(uint64_t(rate) * clip.durationMs / 1000) - rate / 50);
  for (uint32_t at = 0; at + 200 <= clip.durationMs; at += 200) {
    SCOPED_TRACE(at);
    EXPECT_GT(ToneLevel(left, size_t(rate) * at / 1000, rate / 5, 500, rate), 1000.0);
  }
}

using ClipSessionPreview = ClipSessionTest;

// The luma plane of ffmpeg's decode of one w x h picture.
std::vector<uint8_t> FfmpegLuma(const std::string& path, uint32_t frame, uint32_t w, uint32_t h) {
  const std::string raw = testsupport::FixtureDir("engine-preview") + "/luma.raw";
  if (testsupport::Run("ffmpeg -nostdin -v error -y -i '" + path + "' -vf 'select=eq(n\\," +
                       std::to_string(frame) + ")' -frames:v 1 -pix_fmt yuv420p -f rawvideo '" + raw + "'"))
    return {};
  std::vector<uint8_t> yuv = testsupport::ReadFile(raw);
  if (yuv.size() < size_t(w) * h) return {};
  yuv.resize(size_t(w) * h);
  return yuv;
}

TEST_F(ClipSessionPreview, PlaysTheStretchBetweenTheMarks) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string host = Clip("small.mp4");
  const std::u16string path = Link(host, "small.mp4");
  ASSERT_EQ(clip_->SetSource(path.c_str(), kSourceFile), 0u);
  ASSERT_EQ(clip_->SetMarkMode(kMarkStart, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(600, 0), 0u);
  ASSERT_EQ(clip_->SetMarkMode(kMarkEnd, 0), 0u);
  ASSERT_EQ(clip_->SetMarkPosition(1600, 0), 0u);

  EngineObject* made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
  ASSERT_NE(made, nullptr);
  auto* playback = static_cast<PlaybackObject*>(made);
  ASSERT_EQ(playback->SetSource(clip_, kSourceClipSession), 0u);
  MediaSource* s = Served(playback);
  ASSERT_NE(s, nullptr);
  ClipInfo clip{};
  VideoInfo video{};
  AudioInfo audio{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
  ASSERT_EQ(s->ops->GetVideoInfo(s, &video), 0u);
  ASSERT_EQ(s->ops->GetAudioInfo(s, &audio), 0u);
  EXPECT_EQ(clip.durationMs, 1000u);
  EXPECT_TRUE(clip.hasVideo);
  EXPECT_TRUE(clip.hasAudio);
  ASSERT_EQ(video.width, 176u);
  ASSERT_EQ(video.height, 144u);

  // Its first picture is the clip's at 600 ms (picture 9 at 15 a second), not its first.
  std::vector<uint8_t> frame(176 * 144 * 3 / 2);
  SourcePicture picture{};
  uint32_t time = 0, duration = 0;
  ASSERT_EQ(s->ops->ReadVideoFrame(s, frame.data(), uint32_t(frame.size()), &picture, &time, &duration), 0u);
  EXPECT_EQ(time, 0u);
  const std::vector<uint8_t> there = FfmpegLuma(host, 9, 176, 144), start = FfmpegLuma(host, 0, 176, 144);
  ASSERT_EQ(there.size(), 176u * 144u);
  ASSERT_EQ(start.size(), there.size());
  const double psnr = testsupport::Psnr(frame.data(), there.data(), there.size());
  EXPECT_GE(psnr, 35.0);
  EXPECT_GT(psnr, testsupport::Psnr(frame.data(), start.data(), start.size()) + 5);

  // Its sound is the clip's tone, one second of it.
  ASSERT_EQ(audio.bitsPerSample, 16u);
  const std::vector<int16_t> left = Left(AllSound(s), audio.channels);
  EXPECT_NEAR(double(left.size()), double(audio.sampleRate), audio.sampleRate / 50.0);
  EXPECT_NEAR(PeakNear(left, audio.sampleRate / 10, audio.sampleRate * 8 / 10, 500, audio.sampleRate),
              500.0, 5.0);
  DestroyImplementation(context_->factory, playback);

  // With the sound taken away the preview is silent.
  ASSERT_EQ(clip_->DisableTrack(kTrackSound), 0u);
  made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
  ASSERT_NE(made, nullptr);
  playback = static_cast<PlaybackObject*>(made);
  ASSERT_EQ(playback->SetSource(clip_, kSourceClipSession), 0u);
  s = Served(playback);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->ops->GetClipInfo(s, &clip), 0u);
  EXPECT_EQ(clip.durationMs, 1000u);
  if (clip.hasAudio) {
    const std::vector<int16_t> quiet = AllSound(s);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), int16_t(0)), std::ptrdiff_t(quiet.size()));
  }
  DestroyImplementation(context_->factory, playback);

  // A session without a file between the marks has nothing to preview.
  VideoEditSession* empty = static_cast<VideoEditSession*>(NewVideoEditSession(context_, nullptr));
  ASSERT_NE(empty, nullptr);
  made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
  ASSERT_NE(made, nullptr);
  playback = static_cast<PlaybackObject*>(made);
  EXPECT_EQ(playback->SetSource(empty, kSourceClipSession), ER_NOT_FOUND);
  DestroyImplementation(context_->factory, playback);
  empty->Destroy(1);
}


// ffmpeg's decode of a file's sound, mono 16-bit at the rate; empty on failure.
std::vector<int16_t> FfmpegSound(const std::string& path, uint32_t rate) {
  const std::string raw = testsupport::FixtureDir("engine-preview") + "/sound.raw";
  if (testsupport::Run("ffmpeg -nostdin -v error -y -i '" + path + "' -vn -ac 1 -ar " +
                       std::to_string(rate) + " -f s16le '" + raw + "'"))
    return {};
  const std::vector<uint8_t> bytes = testsupport::ReadFile(raw);
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// How closely `n` samples of `got` from `at` follow `want` from `wantAt` (dB of signal over
// difference), at the best lag within `slack` samples either way: coders delay the sound.
double MatchDb(const std::vector<int16_t>& got, size_t at, const std::vector<int16_t>& want,
               size_t wantAt, size_t n, size_t slack) {
  double best = -100;
  for (size_t lag = 0; lag <= 2 * slack; ++lag) {
    if (wantAt + lag < slack || wantAt + lag - slack + n > want.size() || at + n > got.size()) continue;
    const size_t from = wantAt + lag - slack;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
      const double w = want[from + i], d = double(got[at + i]) - w;
      signal += w * w;
      noise += d * d;
    }
    best = std::max(best, 10 * std::log10((signal + 1e-9) / (noise + 1e-9)));
  }
  return best;
}

// A clip session on the 500 Hz clip between 200 and 1800 ms, with the 440 Hz sound file dubbed
// from 600 on: its output is the clip's tone for 400 ms, then the dub's first 1200 ms.
class DubbedClipSession : public ClipSessionTest {
 protected:
  void SetUp() override {
    ClipSessionTest::SetUp();
    if (HasFatalFailure()) return;
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    dub_ = Clip("sound.m4a");
    const std::u16string clip = Link(Clip("small.mp4"), "small.mp4");
    const std::u16string dub = Link(dub_, "dub.m4a");
    ASSERT_EQ(clip_->SetSource(clip.c_str(), kSourceFile), 0u);
    ASSERT_EQ(clip_->SetMarkPosition(200, 0), 0u);
    ASSERT_EQ(clip_->SetMarkMode(kMarkEnd, 0), 0u);
    ASSERT_EQ(clip_->SetMarkPosition(1800, 0), 0u);
    ASSERT_EQ(clip_->SetCurrentPosition(600, 0), 0u);
    ASSERT_EQ(clip_->BeginAudioDubbing(dub.c_str()), 0u);
    ASSERT_EQ(clip_->ApplyAudioDubbing(), 0u);
    ASSERT_EQ(clip_->Items(kTrackSound).size(), 2u);
  }
  PlaybackObject* NewPreview() {
    EngineObject* made = CreateImplementation(context_, context_->factory, IID_PLAYBACK);
    EXPECT_NE(made, nullptr);
    auto* playback = static_cast<PlaybackObject*>(made);
    if (playback) {
      EXPECT_EQ(playback->SetSource(clip_, kSourceClipSession), 0u);
    }
    return playback;
  }
  // The left channel of a new preview's whole sound, and its rate.
  std::vector<int16_t> PreviewSound(uint32_t* rate) {
    PlaybackObject* playback = NewPreview();
    MediaSource* s = playback ? Served(playback) : nullptr;
    AudioInfo audio{};
    std::vector<int16_t> left;
    if (s && s->ops->GetAudioInfo(s, &audio) == 0 && audio.bitsPerSample == 16) {
      left = Left(AllSound(s), audio.channels);
      *rate = audio.sampleRate;
    }
    if (playback) DestroyImplementation(context_->factory, playback);
    EXPECT_FALSE(left.empty());
    return left;
  }
  // The clip's tone before the dub, the dub's after it: levels of a mono run at `rate`.
  void ExpectDubbedTones(const std::vector<int16_t>& pcm, uint32_t rate) {
    const size_t ms = rate / 1000;
    ASSERT_GE(pcm.size(), 1550 * ms);
    const double clipTone = ToneLevel(pcm, 50 * ms, 300 * ms, 500, rate);
    EXPECT_GT(clipTone, 1000.0);
    EXPECT_LT(ToneLevel(pcm, 50 * ms, 300 * ms, 440, rate), clipTone / 20);
    const double dubTone = ToneLevel(pcm, 500 * ms, 1000 * ms, 440, rate);
    EXPECT_GT(dubTone, 1000.0);
    EXPECT_LT(ToneLevel(pcm, 500 * ms, 1000 * ms, 500, rate), dubTone / 20);
  }

  std::string dub_;
};

TEST_F(DubbedClipSession, ItsSaveCarriesTheDubbedSound) {
  ASSERT_EQ(clip_->SetOutputFormats(4, 2, 1), 0u);
  auto* output = static_cast<PreviewSession*>(NewPreviewSession(context_, nullptr));
  ASSERT_NE(output, nullptr);
  const void* source = nullptr;
  uint32_t form = 0;
  ASSERT_EQ(clip_->GetSource(&source, &form), 0u);
  ASSERT_EQ(output->SetSource(source, form), 0u);
  ASSERT_EQ(clip_->ComputeOutput(output), 0u);
  ASSERT_EQ(output->ApplyOutput(u"\\dubbed.mp4", OutputRequest{{4, 2, 1, 0, 0}}), 0u);
  RenderSession* render = output->Render();
  ASSERT_NE(render, nullptr);
  ASSERT_EQ(render->Prepare(), 0u);
  for (int i = 0; i < 10000 && !render->IsFinished(); ++i) ASSERT_EQ(render->Step(), 0u);
  render->Close(0);
  output->Destroy(1);

  const std::string saved = root_ + "/dubbed.mp4";
  const auto probed = Probe(saved);
  ASSERT_EQ(probed.count("streams.stream.1.codec_name"), 1u);
  EXPECT_NEAR(std::strtod(probed.at("format.duration").c_str(), nullptr), 1.6, 0.1);
  constexpr uint32_t kRate = 22050;
  const std::vector<int16_t> heard = FfmpegSound(saved, kRate), dub = FfmpegSound(dub_, kRate);
  ExpectDubbedTones(heard, kRate);
  // Its sound from 500 to 1500 ms is ffmpeg's decode of the dub from 100 to 1100 ms.
  EXPECT_GT(MatchDb(heard, kRate / 2, dub, kRate / 10, kRate, kRate / 20), 15.0);
  // And not its own tone's, at any lag.
  const std::vector<int16_t> own = FfmpegSound(Clip("small.mp4"), kRate);
  EXPECT_LT(MatchDb(heard, kRate / 2, own, kRate * 7 / 10, kRate, kRate / 20), 3.0);
}

TEST_F(DubbedClipSession, ItsPreviewPlaysTheDubbedSound) {
  uint32_t rate = 0;
  const std::vector<int16_t> left = PreviewSound(&rate);
  ASSERT_GT(rate, 0u);
  EXPECT_NEAR(double(left.size()), rate * 1.6, rate / 50.0);
  ExpectDubbedTones(left, rate);
  const std::vector<int16_t> dub = FfmpegSound(dub_, rate);
  EXPECT_GT(MatchDb(left, rate / 2, dub, rate / 10, rate, rate / 20), 15.0);

  // With the dub removed (the item at the position is the dub, not the sound under it) the
  // clip's own tone is back; with the own sound taken away only the dub is left.
  ASSERT_EQ(clip_->SetCurrentPosition(1000, 0), 0u);
  ASSERT_EQ(clip_->RemoveTrackItemAtPosition(kTrackSound), 0u);
  ASSERT_EQ(clip_->Items(kTrackSound).size(), 1u);
  EXPECT_EQ(clip_->Items(kTrackSound)[0].file, u"\\small.mp4");

  std::vector<int16_t> plain = PreviewSound(&rate);
  EXPECT_GT(ToneLevel(plain, rate / 2, rate, 500, rate), 1000.0);
  EXPECT_LT(ToneLevel(plain, rate / 2, rate, 440, rate), 50.0);

  ASSERT_EQ(clip_->Undo(), 0u);
  ASSERT_EQ(clip_->DisableTrack(kTrackSound), 0u);
  std::vector<int16_t> dubOnly = PreviewSound(&rate);
  ASSERT_GE(dubOnly.size(), size_t(rate) * 3 / 2);
  EXPECT_LT(Rms(dubOnly, rate / 20, rate * 3 / 10), 30.0) << "the own sound is off";
  EXPECT_GT(ToneLevel(dubOnly, rate / 2, rate, 440, rate), 1000.0);
}

TEST_F(DubbedClipSession, ThePlayedPreviewIsHeardWithItsDub) {
  winapi::test::ResetWaveOut();
  winapi::test::UseWaveOutRecorder();
  PlaybackObject* playback = NewPreview();
  ASSERT_NE(playback, nullptr);
  ASSERT_EQ(playback->Open(nullptr, nullptr), 0u);
  PlayerComponent* player = playback->Player();
  ASSERT_EQ(player->ops->Play(player), 0u);
  EXPECT_TRUE(WaitFor([&] { return playback->GetState() == kPlaybackStopped; }, 10000));
  const winapi::test::WaveOutRecording heard = winapi::test::WaveOutCapture();
  DestroyImplementation(context_->factory, playback);
  winapi::test::ResetWaveOut();
  ASSERT_EQ(heard.format.wBitsPerSample, 16u);
  std::vector<int16_t> played(heard.pcm.size() / 2);
  std::memcpy(played.data(), heard.pcm.data(), played.size() * 2);
  ExpectDubbedTones(Left(played, heard.format.nChannels), heard.format.nSamplesPerSec);
}


// The clip interface as the user interface drives it: marks and a dubbing set through its
// slots, the preview slot 15 derives plays them, and slot 16 leads back to the clip.
using ClipInterfacePreview = DeviceRootTest;

TEST_F(ClipInterfacePreview, PlaysTheDubbedStretchTheSlotsSet) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string clip = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string dub = Link(Clip("sound.m4a"), "dub.m4a");
  CompManager* manager = shell::MakeManager();
  ASSERT_NE(manager, nullptr);
  EngineInterface* player = shell::Request(manager, IID_PLAYBACK);
  ASSERT_NE(player, nullptr);
  EngineInterface* edit = nullptr;
  ASSERT_EQ(shell::Slot(player, player, 10, (const WCHAR*)clip.c_str(), uintptr_t(0)), 0u);
  ASSERT_EQ(shell::Slot(player, player, 27, uint32_t(IID_CLIP), &edit), 0u);
  ASSERT_NE(edit, nullptr);
  auto slot = [edit](uint32_t n, auto... args) { return shell::Slot(edit, edit, n, args...); };
  ClipEditCallback callback = [](const PlayerStatus*, void*) {};
  ASSERT_EQ(slot(21, callback, (void*)nullptr), 0u);
  ASSERT_EQ(slot(23, 1u), 0u);  // the start mark
  ASSERT_EQ(slot(42, 200u), 0u);
  ASSERT_EQ(slot(23, 0u), 0u);  // the end mark
  ASSERT_EQ(slot(42, 1800u), 0u);
  ASSERT_EQ(slot(22, 3u), 0u);  // the position
  ASSERT_EQ(slot(42, 600u), 0u);
  ASSERT_EQ(slot(30, (const WCHAR*)dub.c_str(), uintptr_t(0)), 0u);
  ASSERT_EQ(slot(35, 0u), 0u);

  EngineInterface* preview = nullptr;
  ASSERT_EQ(slot(15, &preview), 0u);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->identifier, IID_PLAYBACK);
  MediaSource* s = Served(static_cast<PlaybackObject*>(preview->impl));
  ASSERT_NE(s, nullptr);
  ClipInfo info{};
  AudioInfo audio{};
  ASSERT_EQ(s->ops->GetClipInfo(s, &info), 0u);
  ASSERT_EQ(s->ops->GetAudioInfo(s, &audio), 0u);
  EXPECT_EQ(info.durationMs, 1600u);
  const uint32_t rate = audio.sampleRate;
  const std::vector<int16_t> left = Left(AllSound(s), audio.channels);
  ASSERT_GE(left.size(), size_t(rate) * 3 / 2);
  EXPECT_GT(ToneLevel(left, rate / 20, rate * 3 / 10, 500, rate), 1000.0);
  EXPECT_GT(ToneLevel(left, rate / 2, rate, 440, rate), 1000.0);
  EXPECT_LT(ToneLevel(left, rate / 2, rate, 500, rate), 50.0);

  EngineInterface* back = nullptr;
  ASSERT_EQ(shell::Slot(preview, preview, 16, &back), 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->identifier, IID_CLIP);
  EXPECT_EQ(shell::Slot(back, back, kSlotRelease), 0u);
  CompMgr::Destroy(manager);
}

}  // namespace
}  // namespace enginetest
