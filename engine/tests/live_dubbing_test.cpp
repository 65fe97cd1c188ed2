// Live dubbing of the video edit session through the real "mips" writer: PCM from a WAV file
// becomes an AAC recording that ffprobe reads, the dubbed item covers what was recorded, and
// the temporary recording goes with the engine session. The source is the player double.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/parameters.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/player_double.h"
#include "tools/testsupport/testsupport.h"
#include "tools/wav/wavfile.h"
#include "winapi/kernel/testing.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

class LiveDubbing : public ClipSessionTest {
 protected:
  void SetUp() override {
    ClipSessionTest::SetUp();
    if (HasFatalFailure()) return;
    player_double::Script() = player_double::PlayerScript();
    player_double::Script().clipInfo = {0, 10000, 176, 144, 384000, 50, 1, 1};
    ASSERT_EQ(clip_->SetSource(u"\\clip.mp4", kSourceFile), 0u);
  }
};

TEST_F(LiveDubbing, ARecordingBecomesADubbedItem) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string wav = testsupport::FixtureDir("dubbing") + "/voice.wav";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000 "
                             "-t 1.2 -ac 1 -c:a pcm_s16le '" + wav + "'"), 0);
  const std::vector<uint8_t> image = testsupport::ReadFile(wav);
  wavfile::Layout layout;
  ASSERT_EQ(wavfile::Parse(image.data(), image.size(), &layout), wavfile::Status::kOk);
  const uint8_t* samples = image.data() + layout.dataOffset;

  ASSERT_EQ(clip_->SetCurrentPosition(2000, 0), 0u);
  ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
  ASSERT_EQ(clip_->BeginLiveDubbing(), 0u);
  ASSERT_EQ(layout.sampleRate, clip_->RecordingRate());
  EXPECT_EQ(clip_->EditState(), uint32_t(kEditLiveDubbing));
  EXPECT_EQ(clip_->BeginLiveDubbing(), ER_NOT_FOUND) << "already recording";
  for (uint64_t at = 0; at < layout.dataPresent; at += 3200)
    ASSERT_EQ(clip_->FeedRecorder(samples + at, uint32_t(std::min<uint64_t>(3200, layout.dataPresent - at))), 0u);
  ASSERT_EQ(clip_->StopLiveDubbing(1), 0u);
  EXPECT_EQ(clip_->EditState(), uint32_t(kEditIdle));

  // The source's own sound, then the recording from the position on.
  const TrackItems& sound = clip_->Items(kTrackSound);
  ASSERT_EQ(sound.size(), 2u);
  const TrackItem& dub = sound.back();
  EXPECT_EQ(dub.begin, 2000u);
  EXPECT_EQ(dub.filePosition, -2);
  const double fedMs = layout.dataPresent / 2 * 1000.0 / layout.sampleRate;
  const double frameMs = 1024 * 1000.0 / layout.sampleRate;
  EXPECT_NEAR(double(dub.end - dub.begin), fedMs, frameMs);
  const std::string host = winapi::test::HostPath(dub.file.c_str());
  const auto probed = Probe(host);
  ASSERT_EQ(probed.count("streams.stream.0.codec_name"), 1u) << host;
  EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "aac");
  EXPECT_NEAR(std::strtod(probed.at("format.duration").c_str(), nullptr) * 1000, fedMs, frameMs);

  // The dubbing is undone as one change; a cancelled recording adds nothing.
  ASSERT_EQ(clip_->Undo(), 0u);
  EXPECT_EQ(clip_->Items(kTrackSound).size(), 1u);
  ASSERT_EQ(clip_->BeginLiveDubbing(), 0u);
  ASSERT_EQ(clip_->FeedRecorder(samples, 3200), 0u);
  ASSERT_EQ(clip_->CancelLiveDubbing(0, 0), 0u);
  EXPECT_EQ(clip_->Items(kTrackSound).size(), 1u);
  EXPECT_EQ(clip_->FeedRecorder(samples, 3200), ER_NOT_FOUND);

  // The recordings are the engine session's temporary files.
  ASSERT_TRUE(fs::exists(host));
  clip_->Destroy(1);
  clip_ = nullptr;
  SessionTeardown(context_);
  MMemFree(nullptr, context_);
  context_ = nullptr;
  EXPECT_FALSE(fs::exists(host));
}

TEST_F(LiveDubbing, ASoundFileBecomesADubbedItemOfItsLength) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Case {
    const char* name;
    const char* codec;
    double seconds;
    double slackMs;  // the encoder's delay and padding frames are coded sound too
  };
  const Case cases[] = {{"music.m4a", "aac", 0.8, 60}, {"music.mp3", "libmp3lame", 1.5, 3 * 1152 * 1000.0 / 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = testsupport::FixtureDir("dubbing") + "/" + c.name;
    ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=44100 -t " +
                               std::to_string(c.seconds) + " -c:a " + c.codec + " '" + host + "'"), 0);
    const std::u16string path = Link(host, c.name);
    ASSERT_EQ(clip_->SetMarkMode(kMarkCurrent, 0), 0u);
    ASSERT_EQ(clip_->SetCurrentPosition(3000, 0), 0u);
    const size_t before = clip_->Items(kTrackSound).size();
    ASSERT_EQ(clip_->BeginAudioDubbing(path.c_str()), 0u);
    EXPECT_EQ(clip_->EditState(), uint32_t(kEditAudioDubbing));
    ASSERT_EQ(clip_->ApplyAudioDubbing(), 0u);
    EXPECT_EQ(clip_->EditState(), uint32_t(kEditIdle));
    const TrackItems& sound = clip_->Items(kTrackSound);
    ASSERT_EQ(sound.size(), before + 1);
    const auto dub = std::find_if(sound.begin(), sound.end(), [&](const TrackItem& i) { return i.file == path; });
    ASSERT_NE(dub, sound.end());
    // From the position for the sound's length (within a coded frame), from the file's start.
    EXPECT_EQ(dub->begin, 3000u);
    EXPECT_NEAR(double(dub->end - dub->begin), c.seconds * 1000, c.slackMs);
    EXPECT_EQ(dub->filePosition, 0);
    // The edit ends at the dubbing's end, and is undone whole.
    ClipEditInfo info{};
    ASSERT_EQ(clip_->GetInfo(&info), 0u);
    EXPECT_EQ(info.position, dub->end);
    ASSERT_EQ(clip_->Undo(), 0u);
    EXPECT_EQ(clip_->Items(kTrackSound).size(), before);
  }
}

}  // namespace
}  // namespace enginetest
