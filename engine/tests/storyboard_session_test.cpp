/*
 * Drives a storyboard session through its calls and checks result codes, read-back values,
 * laid-out timelines and rendered pixels. The tests share one fixture that opens a session over a
 * prepared working folder; a clip it creates stands outside the storyboard until a test inserts or
 * appends it. The layout test builds the same storyboards twice, in the session and as plain
 * structs, and Expect works out from the structs what LayoutForRender must produce. Rendering
 * tests compare bytes with a second way of getting the picture, such as a direct frame read,
 * ffmpeg or an effect's arithmetic. Tests that need ffmpeg are skipped without it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "engine/clip_probe.h"
#include "engine/clips/clip_item.h"
#include "engine/clips/media_object.h"
#include "engine/clips/rate.h"
#include "engine/frame_picture.h"
#include "frameproc/picture_ops.h"
#include "engine/parameters.h"
#include "engine/result.h"
#include "engine/session.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/photo_fixtures.h"
#include "tools/testsupport/testsupport.h"
#include "tools/wav/wavfile.h"
#include "winapi/kernel/testing.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

// A storyboard session over an engine session whose working folder "\work" holds the mask
// pictures of transition types 3 and 32 only.
class StoryboardTest : public EngineSessionTest {
 protected:
  // The mask number is the transition type less 2: type 3 looks for alpha001.jpg and type 32 for
  // alpha030.jpg. The files hold only the two bytes that start a JPEG, which is enough for the
  // checks made when a transition is set.
  void SetUp() override {
    EngineSessionTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked for
    // before context_ and root_ are used.
    if (HasFatalFailure()) return;
    testsupport::WriteFile(root_ + "/work/alpha001.jpg", {0xFF, 0xD8});
    testsupport::WriteFile(root_ + "/work/alpha030.jpg", {0xFF, 0xD8});
    board_ = static_cast<StoryboardSession*>(NewStoryboardSession(context_, nullptr));
    ASSERT_NE(board_, nullptr);
    ASSERT_EQ(board_->Open(), 0u);
    // Photo clips open their picture.
    const std::string photo = enginetest::Photo("small.jpg");
    // Skipping leaves SetUp with the session already open. gtest still runs TearDown after a skip,
    // so the session is destroyed there.
    if (photo.empty()) GTEST_SKIP() << "photo tools missing";
    Link(photo, "photo.jpg");
  }
  // board_ is still null when SetUp stopped early. The session was created over context_, so it
  // goes before the base class takes its own state down.
  void TearDown() override {
    if (board_) board_->Destroy(1);
    EngineSessionTest::TearDown();
  }
  // Returns a clip that is not yet in the list, or null after a recorded failure. A new photo clip
  // already lasts 2000 ms, so the duration is set only when another one is asked for. The name
  // hides enginetest::Photo inside the fixture, which is why the picture helper is called with its
  // namespace.
  ClipItem* Photo(uint32_t ms = 2000) {
    ClipItem* clip = nullptr;
    EXPECT_EQ(board_->CreateClip(kClipPhoto, u"\\photo.jpg", &clip), 0u);
    if (clip && ms != 2000) {
      EXPECT_EQ(board_->SetPhotoDuration(clip, ms), 0u);
    }
    return clip;
  }
  uint32_t Count() {
    uint32_t n = 0;
    EXPECT_EQ(board_->GetClipCount(&n), 0u);
    return n;
  }
  // Owned by the fixture: created in SetUp and released through Destroy in TearDown, not with
  // delete.
  StoryboardSession* board_ = nullptr;
};

// Follows four photos through the list calls. The order goes from a, to b a, to b c a, to a b c,
// and then to a b once c is removed; d stays outside until the change that is cancelled.
TEST_F(StoryboardTest, ListOperationsKeepOrderAndCurrentIndex) {
  ClipItem* a = Photo();
  ClipItem* b = Photo();
  ClipItem* c = Photo();
  ClipItem* d = Photo();
  EXPECT_EQ(board_->InsertClip(7, a), 0u);  // past the end: appended
  EXPECT_EQ(board_->GetCurrentIndex(), 0u);
  EXPECT_EQ(board_->InsertClip(0, b), 0u);
  EXPECT_EQ(board_->InsertClip(0, b), ER_NOT_FOUND);  // already in the list
  EXPECT_EQ(board_->AppendClip(c), 0u);               // after the current clip (b at 0)
  ClipItem* at = nullptr;
  const ClipItem* order[] = {b, c, a};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(board_->GetClipAt(i, &at), 0u);
    EXPECT_EQ(at, order[i]) << i;
  }
  // With three clips the last valid index is 2. Reading at 3 is an error, whereas inserting past
  // the end appends.
  EXPECT_EQ(board_->GetClipAt(3, &at), ER_NOT_FOUND);
  uint32_t index = 9;
  EXPECT_EQ(board_->FindClip(d, &index), ER_NOT_FOUND);
  EXPECT_EQ(board_->SetCurrentIndex(40), 0u);
  EXPECT_EQ(board_->GetCurrentIndex(), 2u);  // clamped to the last clip
  // A move needs a target inside the list, so 3 is refused with three clips. With a valid target
  // the clip itself must be in the list, and d is not.
  EXPECT_EQ(board_->MoveClip(3, a), ER_BAD_ARG);
  EXPECT_EQ(board_->MoveClip(0, d), ER_NOT_FOUND);
  EXPECT_EQ(board_->MoveClip(0, a), 0u);  // a, b, c; the current clip moves with it
  EXPECT_EQ(board_->GetCurrentIndex(), 0u);
  EXPECT_EQ(board_->FindClip(c, &index), 0u);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(board_->SetCurrentIndex(2), 0u);
  // The current index was 2, on c. Two clips remain after the removal, so the index drops to 1 and
  // stays valid.
  EXPECT_EQ(board_->RemoveClip(c), 0u);
  EXPECT_EQ(board_->GetCurrentIndex(), 1u);  // kept below the new count
  EXPECT_EQ(board_->RemoveClip(c), ER_NOT_FOUND);
  // DeleteClip takes only clips outside the list. c was removed first, so it can be deleted, while
  // a would leave the list pointing at a released clip.
  EXPECT_EQ(board_->DeleteClip(a), ER_NOT_FOUND);  // still in the list
  EXPECT_EQ(board_->DeleteClip(c), 0u);

  // A change put back: the clips and the current index as they were, added clips gone.
  board_->BeginChange();
  // Inside the change the list goes from a b to b, then to d b. Cancelling must restore both the
  // order a b and the current index 1.
  EXPECT_EQ(board_->RemoveClip(a), 0u);
  EXPECT_EQ(board_->InsertClip(0, d), 0u);
  EXPECT_EQ(board_->CancelChange(), 0u);
  ASSERT_EQ(Count(), 2u);
  ASSERT_EQ(board_->GetClipAt(0, &at), 0u);
  EXPECT_EQ(at, a);
  EXPECT_EQ(board_->GetCurrentIndex(), 1u);
  board_->Clear();
  EXPECT_EQ(Count(), 0u);
  // Clamping needs at least one clip: on an empty list even index 0 is refused, unlike index 40
  // earlier, which was brought down to 2.
  EXPECT_EQ(board_->SetCurrentIndex(0), ER_NOT_FOUND);
}

TEST_F(StoryboardTest, ClipChecks) {
  ClipItem* photo = Photo();
  ClipItem* empty = CreateElement(kGroupItem);  // no clip record behind it
  uint32_t begin = 0, length = 0, code = 0;
  EXPECT_EQ(board_->GetClipTimes(empty, &begin, &length), ER_NO_OBJECT);
  EXPECT_EQ(board_->SetClipEffect(nullptr, 1), ER_NO_OBJECT);
  // 100 ms is the shortest photo duration, so 99 and 100 test both sides of the limit.
  EXPECT_EQ(board_->SetPhotoDuration(photo, 99), ER_BAD_ARG);
  EXPECT_EQ(board_->SetPhotoDuration(photo, 100), 0u);
  EXPECT_EQ(board_->GetClipTimes(photo, &begin, &length), 0u);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(board_->SetClipRange(photo, 0, 50), ER_UNSUPPORTED);
  // The accepted codes are not one continuous range: 3, 128 and 131 are refused, while
  // ClipSoundsAndNames sets 2 and 129.
  for (uint32_t bad : {3u, 128u, 131u}) EXPECT_EQ(board_->SetClipTimeScale(photo, bad), ER_BAD_ARG) << bad;
  // The speed scales a duration that is already set: the 100 ms photo then plays for 200 ms. A
  // caller that wants a given final length therefore sets the speed first.
  EXPECT_EQ(board_->SetClipTimeScale(photo, kRateHalf), 0u);
  EXPECT_EQ(board_->GetClipTimeScale(photo, &code), 0u);
  EXPECT_EQ(code, kRateHalf);
  EXPECT_EQ(board_->GetClipTimes(photo, &begin, &length), 0u);
  EXPECT_EQ(length, 200u);  // slower by two
  // size carries the buffer's size in bytes into the call. The value is filled in although the
  // call returns an error code, and on starts at 0 so that the 1 shows it was written.
  uint32_t on = 0, size = 4;
  EXPECT_EQ(board_->GetClipOption(photo, 1, &on, &size), ER_UNSUPPORTED);  // as the read reports
  EXPECT_EQ(on, 1u);
  // Neither item was put into the list, so Destroy in TearDown would not reach them through it and
  // the test releases them itself.
  DestroyItem(empty);
  DestroyItem(photo);
}

// Checks the mask pictures and the 1000 ms minimum at their edges. Types 3 and 32 have their
// files, 4 and 31 would need alpha002 and alpha029, which the folder lacks, and 2 and 33 lie just
// outside the types that use a mask.
TEST_F(StoryboardTest, TransitionsNeedTheirMaskPictures) {
  ClipItem* a = Photo();
  ClipItem* b = Photo();
  ASSERT_EQ(board_->InsertClip(0, a), 0u);
  ASSERT_EQ(board_->InsertClip(1, b), 0u);
  struct Case {
    uint32_t type, ms;
    MRESULT result;
  } cases[] = {
      {3, 1000, 0}, {32, 1500, 0}, {2, 1000, 0}, {33, 1000, 0},  // 001 and 030 exist; 2, 33 need none
      {4, 1000, ER_NO_MASK_PICTURE}, {31, 1000, ER_NO_MASK_PICTURE}, {3, 999, ER_BAD_ARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board_->SetClipTransition(a, c.type, c.ms, 0), c.result) << c.type << " " << c.ms;
    uint32_t type = 0, ms = 0;
    // The read must work after a refused call too, but its values are compared only when the call
    // was accepted.
    ASSERT_EQ(board_->GetClipTransition(a, &type, &ms), 0u);
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(ms, c.ms);
    }
  }
  // Type 0 takes the transition away, and the 1000 ms minimum does not apply to it.
  EXPECT_EQ(board_->SetClipTransition(a, 0, 0, 0), 0u);
  uint32_t type = 9, ms = 9;
  EXPECT_EQ(board_->GetClipTransition(a, &type, &ms), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(board_->AnyClipHasTransition(), 0);
  // Setting all clips at once goes through the same mask and duration checks as setting one.
  EXPECT_EQ(board_->SetTransitionForAll(4, 1000), ER_NO_MASK_PICTURE);
  EXPECT_EQ(board_->SetTransitionForAll(32, 999), ER_BAD_ARG);
  EXPECT_EQ(board_->SetTransitionForAll(32, 1200), 0u);
  EXPECT_EQ(board_->GetClipTransition(b, &type, &ms), 0u);
  EXPECT_EQ(type, 32u);
  EXPECT_EQ(ms, 1200u);
  // A transition adds its time between two clips instead of overlapping them: 2000 + 1200 + 2000 =
  // 5200 ms. The last clip also stores type 32 and 1200 ms, as read back above, but these do not
  // count.
  uint32_t total = 0;
  EXPECT_EQ(board_->GetTotalDuration(&total), 0u);
  EXPECT_EQ(total, 2000u + 1200 + 2000);  // no transition after the last clip
  EXPECT_EQ(board_->SetTransitionForAll(0, 0), 0u);
  EXPECT_EQ(board_->AnyClipHasTransition(), 0);
}

// Reads the information block first for an empty storyboard, with its default values, and then
// with one clip and explicit output settings, where size and estimate must follow the settings.
TEST_F(StoryboardTest, InformationBlockAndOutputSettings) {
  StoryboardInfo info{};
  ASSERT_EQ(board_->GetInfo(&info), 0u);
  EXPECT_EQ(info.width, 320u);  // empty storyboard
  EXPECT_EQ(info.height, 240u);
  EXPECT_EQ(info.frameRate, 15000u);
  EXPECT_EQ(info.bitRate, 256000u);
  ClipItem* a = Photo(3000);
  ASSERT_EQ(board_->InsertClip(0, a), 0u);
  // Applies to the clips in the list at the time of the call, so the clip is inserted first;
  // hasEffects below depends on it.
  EXPECT_EQ(board_->SetEffectForAll(3), 0u);
  StoryboardOutput output{};
  output.width = 176;
  output.height = 144;
  output.bitRate = 64000;
  output.frameRate = 10000;
  ASSERT_EQ(board_->SetOutputSettings(&output), 0u);
  ASSERT_EQ(board_->GetInfo(&info), 0u);
  EXPECT_EQ(info.width, 176u);
  EXPECT_EQ(info.hasEffects, 1u);
  EXPECT_EQ(info.hasTransitions, 0u);
  EXPECT_EQ(info.durationMs, 3000u);
  // Duration in seconds times the bit rate, in bytes: 3 x 64000 / 8 = 24000.
  EXPECT_EQ(info.sizeEstimate, 3u * 64000 / 8);
  EXPECT_EQ(board_->ClearEffectForAll(), 0u);
  EXPECT_EQ(board_->AnyClipHasEffect(), 0);
}

// The session's table operations: a source replaces the clip list by one clip, the list is
// handed out as one group (or the session itself for form 6), and storyboards keep no undo.
TEST_F(StoryboardTest, SourceClipListAndUndo) {
  ASSERT_EQ(board_->InsertClip(0, Photo()), 0u);
  ASSERT_EQ(board_->InsertClip(1, Photo()), 0u);
  // The two clips inserted above are replaced, not added to, so one clip is left and the current
  // index returns to 0.
  ASSERT_EQ(board_->SetSource(u"\\photo.jpg", kSourceFile), 0u);
  EXPECT_EQ(Count(), 1u);
  ClipItem* only = nullptr;
  ASSERT_EQ(board_->GetClipAt(0, &only), 0u);
  uint32_t kind = 0;
  ASSERT_EQ(board_->GetClipKind(only, &kind), 0u);
  EXPECT_EQ(kind, uint32_t(kClipPhoto));
  EXPECT_EQ(board_->GetCurrentIndex(), 0u);
  // A group item is copied; the caller keeps its own.
  ASSERT_EQ(board_->SetSource(only, kSourceGroup), 0u);
  EXPECT_EQ(Count(), 1u);
  ClipItem* copy = nullptr;
  ASSERT_EQ(board_->GetClipAt(0, &copy), 0u);
  EXPECT_NE(copy, only);
  // What cannot be opened leaves the list as it was.
  EXPECT_NE(board_->SetSource(u"\\missing.jpg", kSourceFile), 0u);
  // A null source is told apart from a file that cannot be opened, and it leaves the list alone as
  // well.
  EXPECT_EQ(board_->SetSource(nullptr, kSourceFile), ER_BAD_ARG);
  EXPECT_EQ(Count(), 1u);

  // form is read and written: it says what the caller would like and comes back as what it was
  // given. Asking for the media form below returns the group form.
  uint32_t form = kSourceStoryboard;
  const void* source = nullptr;
  ASSERT_EQ(board_->GetClipList(&form, &source), 0u);
  EXPECT_EQ(source, board_);
  EXPECT_EQ(form, uint32_t(kSourceStoryboard));
  form = kSourceMedia;
  ASSERT_EQ(board_->GetClipList(&form, &source), 0u);
  EXPECT_EQ(form, uint32_t(kSourceGroup));
  const auto* group = static_cast<const ClipItem*>(source);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->kind, uint32_t(kGroupItem));
  // The group refers to the storyboard's own media object, not to a copy, so a change made through
  // the group would change the storyboard.
  EXPECT_EQ(AsGroupItem(const_cast<ClipItem*>(group))->media, board_->ClipList());
  EXPECT_EQ(board_->GetClipList(nullptr, &source), ER_BAD_ARG);

  EXPECT_EQ(board_->Undo(), ER_NOT_ALLOWED);
  EXPECT_EQ(board_->CanUndo(), 0);
}

// Checks clip ranges first and then the storyboard's sounds. The ranges rely on cif.mp4 lasting
// about 3000 ms, the sounds on sound.m4a lasting about 1500 ms.
TEST_F(StoryboardTest, VideoRangesAndSoundChecks) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string cif = Link(Clip("cif.mp4"), "cif.mp4");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  ClipItem* video = nullptr;
  ASSERT_EQ(board_->CreateClip(kClipVideo, cif.c_str(), &video), 0u);
  ASSERT_EQ(board_->InsertClip(0, video), 0u);
  uint32_t w = 0, h = 0, begin = 0, length = 0;
  EXPECT_EQ(board_->GetPreviewSize(&w, &h), 0u);
  EXPECT_EQ(w, 352u);
  EXPECT_EQ(h, 288u);
  // The two values are begin and end, not begin and length: 500 and 1500 below give a length of
  // 1000.
  EXPECT_EQ(board_->SetClipRange(video, 1500, 500), ER_BAD_ARG);
  EXPECT_EQ(board_->SetClipRange(video, 500, 1500), 0u);
  EXPECT_EQ(board_->GetClipTimes(video, &begin, &length), 0u);
  EXPECT_EQ(begin, 500u);
  EXPECT_EQ(length, 1000u);
  // An end past the material is cut, so 2000 to 9000 leaves about 1000 ms. A begin past the
  // material leaves nothing to play, so 5000 to 9000 is refused.
  EXPECT_EQ(board_->SetClipRange(video, 2000, 9000), 0u);  // cut to the material
  EXPECT_EQ(board_->GetClipTimes(video, &begin, &length), 0u);
  EXPECT_NEAR(length, 1000, 50);
  EXPECT_EQ(board_->SetClipRange(video, 5000, 9000), ER_NOT_ALLOWED);

  // After the name come begin, duration, offset, length, kind, mix and level. Levels are limited
  // to -90..90, so the 200 given here reads back as 90 and the later -300 as -90.
  StoryboardSound s{sound.c_str(), 0, kSoundToEnd, 0, kSoundToEnd, 0, 50, 200};
  uint32_t index = 9;
  ASSERT_EQ(board_->AddSound(&s, &index), 0u);
  EXPECT_EQ(index, 0u);
  StoryboardSound got{};
  ASSERT_EQ(board_->GetSoundAt(0, &got), 0u);
  EXPECT_EQ(got.level, 90);
  // The open length is replaced by a real one when the sound is stored. With an offset of 1000 ms
  // the rest is 1500 - 1000 = 500 ms, which the next change checks.
  EXPECT_NEAR(got.length, 1500, 2);  // to the end of the file's shown sound
  EXPECT_EQ(std::u16string(got.fileName), sound);
  s.level = -300;
  s.offset = 1000;
  ASSERT_EQ(board_->SetSound(0, &s), 0u);
  ASSERT_EQ(board_->GetSoundAt(0, &got), 0u);
  EXPECT_EQ(got.level, -90);
  EXPECT_NEAR(got.length, 500, 2);
  s.offset = 5000;
  EXPECT_EQ(board_->AddSound(&s, nullptr), ER_NOT_FOUND);  // offset past the sound
  s.offset = 0;
  s.fileName = cif.c_str();
  EXPECT_EQ(board_->AddSound(&s, nullptr), ER_UNSUPPORTED);  // no audio track
  s.fileName = nullptr;
  EXPECT_EQ(board_->AddSound(&s, nullptr), ER_BAD_ARG);
  // s still has no file name at this point, and the result is the one for a missing entry, so the
  // index is checked before the name. Reading a missing entry gives a different code,
  // ER_NOT_FOUND.
  EXPECT_EQ(board_->SetSound(4, &s), ER_NO_SOUND_ENTRY);
  EXPECT_EQ(board_->GetSoundAt(1, &got), ER_NOT_FOUND);
  EXPECT_EQ(board_->RemoveSound(0), 0u);
  EXPECT_EQ(board_->GetSoundCount(), 0u);
}

// A file added again is not read again while it is unchanged, and is read again once it has
// changed: its items take its length as it is now.
TEST_F(StoryboardTest, AFileAddedAgainIsReadAgainOnceChanged) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::vector<uint8_t> cif = testsupport::ReadFile(Clip("cif.mp4"));
  const std::vector<uint8_t> odd = testsupport::ReadFile(Clip("odd.mp4"));
  const std::u16string url = Write("again.mp4", cif);
  EngineClipInfo before{}, after{};
  ASSERT_EQ(ProbeClipInfo(url.c_str(), &before), 0u);
  // Makes a new clip each time and deletes it after reading its length, so an old clip cannot
  // supply the answer. Returns 0 if the clip could not be made.
  auto length = [&] {
    ClipItem* clip = nullptr;
    EXPECT_EQ(board_->CreateClip(kClipVideo, url.c_str(), &clip), 0u);
    uint32_t begin = 0, ms = 0;
    if (clip) {
      EXPECT_EQ(board_->GetClipTimes(clip, &begin, &ms), 0u);
      board_->DeleteClip(clip);
    }
    return ms;
  };
  EXPECT_EQ(length(), before.durationMs);
  EXPECT_EQ(length(), before.durationMs);
  Write("again.mp4", odd);
  ASSERT_EQ(ProbeClipInfo(url.c_str(), &after), 0u);
  // The two files must differ in length, or the later comparisons could not tell a fresh reading
  // from a remembered one.
  ASSERT_NE(after.durationMs, before.durationMs);
  EXPECT_EQ(length(), after.durationMs);
  // The first content returns under the same name, and the length must follow back, not stay at
  // that of odd.mp4.
  Write("again.mp4", cif);
  EXPECT_EQ(length(), before.durationMs);
}

// ---- The layout model ----

struct ClipSpec {
  bool video;
  uint32_t a, b;  // video: output range; photo: b is the duration
  // Expect does not read the rate: a and b are already output times, so the speed changes no
  // length in the model.
  uint32_t rate;
  // Type 0 means no transition, and the time beside it then counts as 0.
  uint32_t transitionType, transitionMs;
};
struct SoundSpec {
  bool longSound;  // the 2 s sound of "h263.3gp", else the 1.5 s "sound.m4a"
  // begin and duration lie on the movie's timeline, offset and length inside the sound file. Kind
  // 0 plays once and fills the rest of its span with silence, 1 repeats until the span is full,
  // and 2 and 3 do as 0 and 1 but set the mark and, for 2, add no silence.
  uint32_t begin, duration, offset, length, kind;
};
struct Board {
  std::vector<ClipSpec> clips;
  std::vector<SoundSpec> sounds;
  uint32_t fitToSound;
};

// One clip after the layout. still is set for the picture that is added when the movie ends inside
// a transition.
struct ModelClip {
  uint32_t length;
  uint32_t transitionType, transitionMs;
  bool still;
};
// One piece of sound on the timeline. Repeats become separate pieces, and a silent piece has
// source times that run from 0 to its length.
struct ModelSound {
  uint32_t start, end, sourceStart, sourceEnd, mark;
  bool silent;
  bool operator==(const ModelSound&) const = default;
};
struct Model {
  // total is the sum of the clips and transitions before any cut; movie is the length after
  // fitting to the sounds and may be shorter or longer than total.
  uint32_t total, movie;
  std::vector<ModelClip> clips;
  std::vector<ModelSound> sounds;
};

// What the layout must give, by the rules of durations, cutting and sound placement.
Model Expect(const Board& board, uint32_t shortSoundMs, uint32_t longSoundMs) {
  // Works in a fixed order: clip lengths and total, sound lengths limited by their files, the
  // movie's length and the cut, and last the sound pieces. The pieces depend on the movie's final
  // length, so the cut cannot come after them.
  Model m{};
  const size_t n = board.clips.size();
  for (size_t i = 0; i < n; ++i) {
    const ClipSpec& c = board.clips[i];
    const uint32_t length = c.video ? c.b - c.a : c.b;
    const bool last = i + 1 == n;
    m.clips.push_back({length, last ? 0 : c.transitionType, last || !c.transitionType ? 0 : c.transitionMs, false});
    // The first storyboard below gives 1000 + 1000, 2000 + 1500, 1000 + 1000 and 500, in all 8000
    // ms.
    m.total += length + (last ? 0 : c.transitionMs * (c.transitionType != 0));
  }
  struct Placed {
    uint32_t begin, span, offset, length, kind;
  };
  std::vector<Placed> sounds;
  for (const SoundSpec& s : board.sounds) {
    const uint32_t file = s.longSound ? longSoundMs : shortSoundMs;
    // An open length is larger than the rest of the file, so the smaller value is that rest. The
    // offset must not lie past the file's end, or the unsigned subtraction would wrap.
    const uint32_t length = std::min(s.length, file - s.offset);
    sounds.push_back({s.begin, s.duration, s.offset, length, s.kind});
  }
  m.movie = m.total;
  if (board.fitToSound == 1 && !sounds.empty()) {
    uint32_t last = 0;
    for (const Placed& s : sounds) {
      // Sounds played once end no later than their material. In the third storyboard the clips
      // last 7000 ms and the sound begins at 1000, so the open end is 8000, but about 1500 ms of
      // sound brings it to 2500.
      uint32_t end = s.begin + (s.span == kSoundToEnd ? m.total : s.span);
      if (s.kind == 0 || s.kind == 2) end = std::min(end, s.begin + s.length);
      last = std::max(last, end);
    }
    // If every sound ends at 0, the clips' total stays in force and a movie of length 0 is
    // avoided.
    if (last) m.movie = last;
    // The cut.
    uint32_t t = 0;
    for (size_t i = 0; i < m.clips.size(); ++i) {
      ModelClip& c = m.clips[i];
      // The movie ends inside this clip or exactly at its end. For a movie of 2500 ms and two
      // clips of 2000, t is 2000 at the second clip, which is cut to 500; its transition and every
      // later clip go.
      if (t + c.length >= m.movie) {
        c.length = m.movie - t;
        c.transitionType = c.transitionMs = 0;
        m.clips.resize(c.length ? i + 1 : i);
        break;
      }
      // The movie ends inside the transition. A 2000 ms clip with a 1000 ms transition in a 2500
      // ms movie loses the transition, and a still of 500 ms fills the gap. The clip test above
      // has already ruled out a movie ending by t + c.length, so the subtraction cannot wrap.
      if (c.transitionMs && t + c.length + c.transitionMs >= m.movie) {
        const uint32_t still = m.movie - t - c.length;
        c.transitionType = c.transitionMs = 0;
        m.clips.resize(i + 1);
        // c refers into m.clips and push_back may move the elements, so c is not used after this.
        if (still) m.clips.push_back({still, 0, 0, true});
        break;
      }
      t += c.length + c.transitionMs;
    }
  }
  for (const Placed& s : sounds) {
    // A sound that starts at or after the movie's end gives no piece. The test also keeps m.movie
    // - s.begin above 0 in the lines below.
    if (s.begin >= m.movie) continue;
    const uint32_t span = s.span == kSoundToEnd ? m.movie - s.begin : std::min(s.span, m.movie - s.begin);
    const uint32_t end = s.begin + span;
    if (s.kind == 0 || s.kind == 2) {
      const uint32_t played = std::min(s.length, span);
      m.sounds.push_back({s.begin, s.begin + played, s.offset, s.offset + played, s.kind == 2, false});
      // In the second storyboard the movie lasts 4400 ms and the first sound starts at 500 with
      // about 1500 ms: it plays until 2000, and silence runs from there to 4400.
      if (s.kind == 0 && played < span) m.sounds.push_back({s.begin + played, end, 0, span - played, 0, true});
    } else {
      // Repeats start from the same offset each time, and the last one is cut at the span's end. A
      // 600 ms sound from 100 to 1600 gives 100..700, 700..1300 and 1300..1600. The length must be
      // above 0, or the loop would not advance.
      for (uint32_t at = s.begin; at < end; at += s.length) {
        const uint32_t piece = std::min(s.length, end - at);
        m.sounds.push_back({at, at + piece, s.offset, s.offset + piece, s.kind == 3, false});
      }
    }
  }
  // The session's pieces are compared by position, so the order matters. A stable sort keeps
  // pieces with equal starts in the order in which their sounds were given.
  std::stable_sort(m.sounds.begin(), m.sounds.end(),
                   [](const ModelSound& a, const ModelSound& b) { return a.start < b.start; });
  return m;
}

TEST_F(StoryboardTest, LayoutAndDurationsFollowTheModel) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string video = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string shortSound = Link(Clip("sound.m4a"), "sound.m4a");
  const std::u16string longSound = Link(Clip("h263.3gp"), "h263.3gp");
  // The sounds' lengths are read from the files and handed to the model, because encoded audio
  // seldom has exactly its nominal length.
  StreamInfo info;
  ASSERT_EQ(ReadStreamInfo(shortSound.c_str(), &info, nullptr), 0u);
  const uint32_t shortMs = info.audioDurationMs;
  ASSERT_EQ(ReadStreamInfo(longSound.c_str(), &info, nullptr), 0u);
  const uint32_t longMs = info.audioDurationMs;

  const uint32_t E = kSoundToEnd;
  // Each entry lists its clips, its sounds and fitToSound. A clip reads video, a, b, rate,
  // transition type and time; a sound reads longSound, begin, duration, offset, length and kind.
  const Board boards[] = {
      // Transitions 0, 2, 3 and 32, no sound.
      {{{false, 0, 1000, 0, 2, 1000}, {false, 0, 2000, 0, 3, 1500}, {true, 0, 1000, 0, 32, 1000},
        {false, 0, 500, 0, 0, 0}},
       {},
       0},
      // Sounds of every kind over a movie that keeps its length.
      {{{false, 0, 1000, 0, 2, 1000}, {true, 400, 1600, 0, 0, 0}, {false, 0, 1200, 0, 0, 0}},
       {{false, 500, E, 0, E, 0}, {true, 0, 3000, 200, 700, 1}, {false, 300, 900, 100, 400, 2},
        {true, 1000, E, 0, 800, 3}},
       0},
      // Fit to a sound that ends inside a clip.
      {{{false, 0, 2000, 0, 0, 0}, {false, 0, 2000, 0, 32, 1000}, {false, 0, 2000, 0, 0, 0}},
       {{false, 1000, E, 0, E, 0}},
       1},
      // Fit to a sound that ends inside a transition: a still fills the rest.
      {{{false, 0, 2000, 0, 2, 1000}, {false, 0, 1000, 0, 0, 0}},
       {{false, 1600, E, 0, 900, 2}},
       1},
      // Time scales, a filling sound and a sound shorter than its span.
      {{{true, 0, 800, kRateDouble, 2, 1000}, {false, 0, 1000, kRateHalf, 0, 0},
        {true, 0, 400, kRateQuarter, 0, 0}},
       {{false, 100, 1500, 0, 600, 3}, {false, 0, 2500, 0, E, 0}},
       0},
      // Fit to a filling sound longer than the clips: nothing is cut.
      {{{false, 0, 1000, 0, 3, 1000}, {false, 0, 1000, 0, 0, 0}},
       {{true, 0, 6000, 0, E, 1}},
       1},
  };
  for (size_t bi = 0; bi < std::size(boards); ++bi) {
    SCOPED_TRACE("storyboard " + std::to_string(bi));
    const Board& board = boards[bi];
    // One session serves all the storyboards, so the clips and sounds of the one before have to go
    // first.
    board_->Reset();
    for (const ClipSpec& c : board.clips) {
      ClipItem* clip = nullptr;
      ASSERT_EQ(board_->CreateClip(c.video ? kClipVideo : kClipPhoto,
                                   c.video ? video.c_str() : u"\\photo.jpg", &clip), 0u);
      // The speed comes before the range or duration, which are then taken as output times. In the
      // other order a 1000 ms photo at half speed would last 2000 ms and disagree with the model.
      ASSERT_EQ(board_->SetClipTimeScale(clip, c.rate), 0u);
      if (c.video) ASSERT_EQ(board_->SetClipRange(clip, c.a, c.b), 0u);
      else ASSERT_EQ(board_->SetPhotoDuration(clip, c.b), 0u);
      // AppendClip inserts after the current clip. The clips end up in the order given only
      // because an appended clip becomes the current one.
      ASSERT_EQ(board_->AppendClip(clip), 0u);
      ASSERT_EQ(board_->SetClipTransition(clip, c.transitionType, c.transitionMs, 0), 0u);
    }
    for (const SoundSpec& s : board.sounds) {
      StoryboardSound sound{s.longSound ? longSound.c_str() : shortSound.c_str(), s.begin, s.duration,
                            s.offset, s.length, s.kind, 40, -6};
      ASSERT_EQ(board_->AddSound(&sound, nullptr), 0u);
    }
    StoryboardSoundSettings settings;
    settings.fitToSound = board.fitToSound;
    board_->SetSoundSettings(settings);

    const Model model = Expect(board, shortMs, longMs);
    uint32_t total = 0, movie = 0;
    // Both durations are read before the layout, because LayoutForRender cuts the session's own
    // clip list and the total would then be that of the cut movie.
    ASSERT_EQ(board_->GetTotalDuration(&total), 0u);
    ASSERT_EQ(board_->GetMovieDuration(&movie), 0u);
    EXPECT_EQ(total, model.total);
    EXPECT_EQ(movie, model.movie);

    ASSERT_EQ(board_->LayoutForRender(), 0u);
    ASSERT_EQ(Count(), model.clips.size());
    for (uint32_t i = 0; i < model.clips.size(); ++i) {
      SCOPED_TRACE("clip " + std::to_string(i));
      ClipItem* clip = nullptr;
      ASSERT_EQ(board_->GetClipAt(i, &clip), 0u);
      uint32_t begin, length, type, ms;
      ASSERT_EQ(board_->GetClipTimes(clip, &begin, &length), 0u);
      EXPECT_EQ(length, model.clips[i].length);
      ASSERT_EQ(board_->GetClipTransition(clip, &type, &ms), 0u);
      EXPECT_EQ(type, model.clips[i].transitionType);
      EXPECT_EQ(ms, model.clips[i].transitionMs);
      // attached must be set exactly when a transition survived the cut, and sourceType 6 marks
      // the added still apart from the storyboard's own photos.
      const ClipItem* record = GroupClipRecord(clip);
      EXPECT_EQ(record->attached != nullptr, model.clips[i].transitionType != 0);
      EXPECT_EQ(record->sourceType == 6, model.clips[i].still);
      // Clips at another speed lose their own sound for the render.
      EXPECT_EQ(IsTrackOff(AsGroupItem(clip)->media, kSoundItem), record->rate != 0 ? 1 : 0);
    }
    // Collects the laid-out sounds in the list's own order, with the fields in the order of
    // ModelSound. An item without a url is a silent piece.
    std::vector<ModelSound> placed;
    MediaObject* list = board_->ClipList();
    for (uint32_t i = 0; i < ElementCount(list, kSoundItem); ++i) {
      const ClipItem* s = ElementAt(list, kSoundItem, int32_t(i));
      placed.push_back({s->timelineStart, s->timelineEnd, s->sourceStart, s->sourceEnd, s->mark,
                        s->url == nullptr});
      // Silence has no file, so only real sounds are checked for the level -6 and, where marked,
      // for the mix of 40 that AddSound was given.
      if (s->url) {
        EXPECT_EQ(AsSoundItem(const_cast<ClipItem*>(s))->gain, -6);
        if (s->mark) {
          EXPECT_EQ(s->markValue, 40u);
        }
      }
    }
    // The sizes must agree before the loop below uses one index for both lists.
    ASSERT_EQ(placed.size(), model.sounds.size());
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_TRUE(placed[i] == model.sounds[i]) << "sound " << i;
  }
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST_F(StoryboardTest, CaptionsAreKeptAsRecords) {
  ClipItem* photo = Photo();
  // The row formula rounds up to whole 4-byte units: 5 pixels take 80 bits, (80 + 31) >> 5 is 3
  // units, so 12 bytes. Three rows need 36 bytes, and the 35 tried below is one too few.
  std::vector<uint8_t> pixels(((5 * 16 + 31) >> 5) * 4 * 3);  // 5 x 3 at 16 bits: rows of 12 bytes
  ClipPictureRecord picture{5, 3, 12, 5, uint32_t(pixels.size()), pixels.data()};
  const char text[] = "hello";
  EffectDescription caption{1, &picture, text, sizeof text, {0, 0, 0, 0}, 255, 0, 0, 0xFFFFFF, 0, 0, 1000};
  int32_t index = -1;
  ASSERT_EQ(board_->AddClipCaption(photo, &caption, &index), 0u);
  EXPECT_EQ(index, 0);
  ClipPictureRecord short_ = picture;
  short_.byteSize = 35;
  caption.picture = &short_;
  EXPECT_EQ(board_->AddClipCaption(photo, &caption, &index), ER_BUFFER_TOO_SMALL);
  ClipPictureRecord rgb = picture;
  rgb.format = 1;
  caption.picture = &rgb;
  EXPECT_EQ(board_->AddClipCaption(photo, &caption, &index), ER_BAD_ARG);
  // caption.picture still points to the record with the refused format, yet the call succeeds: a
  // text caption's picture is not checked.
  caption.kind = 0;  // text only
  caption.start = 500;
  EXPECT_EQ(board_->SetClipCaption(photo, 0, &caption), 0u);
  EXPECT_EQ(board_->SetClipCaption(photo, 1, &caption), ER_NOT_FOUND);
  const EffectEntry* entry = nullptr;
  ASSERT_EQ(board_->GetClipCaption(photo, 0, &entry), 0u);
  EXPECT_EQ(entry->start, 500u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->params)), "hello");
  EXPECT_EQ(board_->GetClipCaption(photo, 1, &entry), ER_NOT_FOUND);
  EXPECT_EQ(board_->GetClipCaption(photo, -1, &entry), ER_NOT_FOUND);
  // The tests read entry 0 as the clip's kind, 4 as 1 while the clip has a caption, 5 as its own
  // sound being on and 6 as 1 while it has an added sound.
  uint32_t flags[7] = {};
  ASSERT_EQ(board_->GetClipFlags(photo, flags), 0u);
  EXPECT_EQ(flags[0], kClipPhoto);
  EXPECT_EQ(flags[4], 1u);
  EXPECT_EQ(board_->RemoveClipCaption(photo, 0), 0u);
  EXPECT_EQ(board_->RemoveClipCaption(photo, 0), ER_NOT_FOUND);
  DestroyItem(photo);
}

TEST_F(StoryboardTest, ClipSoundsAndNames) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string video = Link(Clip("small.mp4"), "small.mp4");
  const std::u16string silent = Link(Clip("cif.mp4"), "cif.mp4");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  ClipItem* clip = nullptr;
  ASSERT_EQ(board_->CreateClip(kClipVideo, video.c_str(), &clip), 0u);
  uint32_t flags[7] = {};
  ASSERT_EQ(board_->GetClipFlags(clip, flags), 0u);
  EXPECT_EQ(flags[5], 1u);  // its own sound, switched on
  EXPECT_EQ(flags[6], 0u);
  // Option 1 switches the clip's own sound; the 4 is the value's size in bytes.
  const uint32_t off = 0;
  ASSERT_EQ(board_->SetClipOption(clip, 1, &off, 4), 0u);
  ASSERT_EQ(board_->GetClipFlags(clip, flags), 0u);
  EXPECT_EQ(flags[5], 0u);

  // A span to the clip's end (about 2000 ms) longer than the sound (1500 ms), kept as given.
  uint32_t begin = 9, length = 0;
  ASSERT_EQ(board_->GetClipTimes(clip, &begin, &length), 0u);
  ASSERT_EQ(begin, 0u);
  ASSERT_GT(length, 1900u);
  // The fields are the file name, start, end, kind and value. The span is given in the clip's play
  // times and may be longer than the sound, but must not pass the clip's end.
  TextDescription own{sound.c_str(), 200, length, 2, 7};
  int32_t index = -1;
  ASSERT_EQ(board_->AddClipSound(clip, &own, &index), 0u);
  TextDescription got{};
  ASSERT_EQ(board_->GetClipSound(clip, 0, &got), 0u);
  EXPECT_EQ(std::u16string(got.text), sound);
  EXPECT_EQ(std::vector<uint32_t>({got.start, got.end, got.kind, got.value}),
            std::vector<uint32_t>({200, length, 2, 7}));
  own.end = length + 1;
  EXPECT_EQ(board_->AddClipSound(clip, &own, &index), ER_NOT_ALLOWED);
  // Start and end are both 200, so the span is empty and refused as a bad argument. An end past
  // the clip, or a file without sound, gives ER_NOT_ALLOWED instead.
  own.end = 200;
  EXPECT_EQ(board_->AddClipSound(clip, &own, &index), ER_BAD_ARG);
  own.end = 1000;
  own.text = silent.c_str();
  EXPECT_EQ(board_->AddClipSound(clip, &own, &index), ER_NOT_ALLOWED);
  EXPECT_EQ(board_->GetClipSound(clip, 1, &got), ER_NOT_FOUND);
  // A speed change keeps the span over the same pictures: in the play range's times it
  // shrinks and grows with the clip.
  const std::tuple<uint32_t, uint32_t, uint32_t> changes[] = {{129, 100, length / 2}, {2, 800, length / 2 * 8}};
  for (const auto& [speed, start, end] : changes) {
    ASSERT_EQ(board_->SetClipTimeScale(clip, speed), 0u);
    ASSERT_EQ(board_->GetClipSound(clip, 0, &got), 0u);
    EXPECT_EQ(std::vector<uint32_t>({got.start, got.end}), std::vector<uint32_t>({start, end})) << speed;
  }
  ASSERT_EQ(board_->SetClipTimeScale(clip, 0), 0u);
  EXPECT_EQ(board_->RemoveClipSound(clip, 3), ER_NOT_FOUND);
  ASSERT_EQ(board_->GetClipFlags(clip, flags), 0u);
  EXPECT_EQ(flags[5], 1u);
  EXPECT_EQ(flags[6], 1u);
  EXPECT_EQ(board_->ClearClipSounds(clip), 0u);
  uint32_t count = 9;
  EXPECT_EQ(board_->GetClipSoundCount(clip, &count), 0u);
  EXPECT_EQ(count, 0u);

  // With no buffer the call reports the bytes needed, the ending zero included, at 2 bytes a
  // character. A buffer one character short is refused and the needed size is written back to
  // small.
  uint32_t bytes = 0;
  EXPECT_EQ(board_->GetClipName(clip, nullptr, &bytes), 0u);
  EXPECT_EQ(bytes, (video.size() + 1) * 2);
  std::vector<WCHAR> name(video.size() + 1);
  uint32_t small = bytes - 2;
  EXPECT_EQ(board_->GetClipName(clip, name.data(), &small), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, bytes);
  EXPECT_EQ(board_->GetClipName(clip, name.data(), &bytes), 0u);
  EXPECT_EQ(std::u16string(name.data()), video);
  DestroyItem(clip);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST_F(StoryboardTest, NarrationFromAFileAndRecorded) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  const std::u16string cif = Link(Clip("cif.mp4"), "cif.mp4");
  uint8_t pcm[64] = {};
  // Feeding and ending both need a pending narration. A refused begin leaves none pending, as the
  // successful begin after it shows.
  EXPECT_EQ(board_->FeedRecorder(pcm, sizeof pcm), ER_NOT_FOUND);
  EXPECT_EQ(board_->EndNarration(0, 0), ER_NOT_FOUND);
  EXPECT_EQ(board_->BeginNarration(cif.c_str()), ER_NOT_ALLOWED);  // no sound in it
  ASSERT_EQ(board_->BeginNarration(sound.c_str()), 0u);
  EXPECT_EQ(board_->BeginNarration(sound.c_str()), ER_NOT_FOUND);  // one is pending
  EXPECT_EQ(board_->BeginNarration(nullptr), ER_NOT_FOUND);
  // The first argument discards the narration when it is 1, and the second becomes the kind of the
  // new sound.
  ASSERT_EQ(board_->EndNarration(0, 1), 0u);
  ASSERT_EQ(board_->GetSoundCount(), 1u);
  StoryboardSound got{};
  ASSERT_EQ(board_->GetSoundAt(0, &got), 0u);
  EXPECT_EQ(got.kind, 1u);
  EXPECT_EQ(got.duration, kSoundToEnd);  // filling modes are open-ended
  EXPECT_EQ(got.mix, 50u);

  // A recording fed from a WAV file's samples.
  const std::string wav = testsupport::FixtureDir("narration") + "/voice.wav";
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=600:sample_rate=16000 "
                             "-t 1.3 -ac 1 -c:a pcm_s16le '" + wav + "'"), 0);
  const std::vector<uint8_t> image = testsupport::ReadFile(wav);
  wavfile::Layout layout;
  ASSERT_EQ(wavfile::Parse(image.data(), image.size(), &layout), wavfile::Status::kOk);
  // The samples are fed without any conversion, so the file's rate must equal the recorder's.
  ASSERT_EQ(layout.sampleRate, board_->RecordingRate());
  ASSERT_EQ(board_->BeginNarration(nullptr), 0u);
  const uint8_t* samples = image.data() + layout.dataOffset;
  // 1.3 s of 16-bit mono at 16000 Hz is about 41600 bytes: ten blocks of 4000 and a last one of
  // 1600.
  for (uint64_t at = 0; at < layout.dataPresent; at += 4000)
    ASSERT_EQ(board_->FeedRecorder(samples + at, uint32_t(std::min<uint64_t>(4000, layout.dataPresent - at))), 0u);
  ASSERT_EQ(board_->EndNarration(0, 0), 0u);
  ASSERT_EQ(board_->GetSoundCount(), 2u);
  ASSERT_EQ(board_->GetSoundAt(1, &got), 0u);
  // Two bytes make a sample, so 41600 bytes are 20800 samples or 1300 ms. The recording is stored
  // as AAC, whose frames hold 1024 samples, so its length may differ by one frame, 64 ms at this
  // rate.
  const double fedMs = layout.dataPresent / 2 * 1000.0 / layout.sampleRate;
  const double frameMs = 1024 * 1000.0 / layout.sampleRate;
  EXPECT_NEAR(got.length, fedMs, frameMs);
  // A recording ended with kind 0 gets its own length as duration, unlike the open-ended filling
  // kind above.
  EXPECT_EQ(got.duration, got.length);
  const std::string host = winapi::test::HostPath(got.fileName);
  const auto probed = Probe(host);
  ASSERT_EQ(probed.count("streams.stream.0.codec_name"), 1u) << host;
  EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "aac");
  // Measures the written file itself, since the length in the sound entry could be right while the
  // file is not.
  EXPECT_NEAR(std::strtod(probed.at("format.duration").c_str(), nullptr) * 1000, fedMs, frameMs);

  // A discarded recording adds nothing.
  ASSERT_EQ(board_->BeginNarration(nullptr), 0u);
  ASSERT_EQ(board_->FeedRecorder(samples, 3200), 0u);
  ASSERT_EQ(board_->EndNarration(1, 0), 0u);
  EXPECT_EQ(board_->GetSoundCount(), 2u);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST_F(StoryboardTest, ThumbnailsCheckTheSizeTheyDraw) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string soft = Link(Clip("soft.mp4"), "soft.mp4");
  ClipItem* clip = nullptr;
  ASSERT_EQ(board_->CreateClip(kClipVideo, soft.c_str(), &clip), 0u);
  ASSERT_EQ(board_->SetClipRange(clip, 1000, 2000), 0u);
  // 1 x 1 and 3 x 3 are drawn at 4 x 4: buffers sized for what was asked are too small.
  for (uint32_t side : {1u, 3u}) {
    // The buffers hold 4 and 36 bytes, both less than the 48 of a 4 x 4 picture at 24 bits. Eight
    // more bytes follow the reported size, and the fill value shows whether a refused call wrote
    // anything.
    std::vector<uint8_t> buffer(((side * 24 + 31) >> 5) * 4 * side + 8, 0xEE);
    uint32_t bytes = uint32_t(buffer.size() - 8), w = side, h = side;
    EXPECT_EQ(board_->GetClipThumbnail(clip, buffer.data(), &bytes, 1, &w, &h), ER_BUFFER_TOO_SMALL);
    EXPECT_EQ(bytes, 12u * 4);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xEE);
  }
  uint32_t bytes = 64, w = 8, h = 8;
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(board_->GetClipThumbnail(clip, buffer.data(), &bytes, 2, &w, &h), ER_BAD_ARG);

  // The three formats carry the same picture: the clip's frame at its begin time.
  uint32_t rw = 88, rh = 72;
  std::vector<uint8_t> rgb(frameproc::Rgb24RowBytes(rw) * rh);
  ASSERT_EQ(board_->RenderClipFrame(clip, rgb.data(), &rw, &rh), 0u);
  std::vector<uint8_t> direct(rgb.size());
  uint32_t dsize = uint32_t(direct.size()), dw = 88, dh = 72;
  ASSERT_EQ(RenderFramePictureAt(soft.c_str(), 1000, direct.data(), &dsize, 1, &dw, &dh, nullptr, 0, 0), 0u);
  EXPECT_EQ(rgb, direct);
  for (uint32_t format : {1u, 42u, 5u}) {
    SCOPED_TRACE(format);
    // The size is read and written: the call gets the size wished for and returns the one it drew.
    // The buffer has 4 bytes a pixel so that it fits the widest of the formats.
    uint32_t tw = 90, th = 75;  // drawn at 88 x 72
    const uint32_t bpp = format == 1 ? 3 : format == 42 ? 4 : 2;
    std::vector<uint8_t> thumb(88 * 72 * 4, 0);
    uint32_t size = uint32_t(thumb.size());
    ASSERT_EQ(board_->GetClipThumbnail(clip, thumb.data(), &size, format, &tw, &th), 0u);
    ASSERT_EQ(tw, 88u);
    ASSERT_EQ(th, 72u);
    // size comes back as the bytes used. Rows of 88 pixels need no padding in these formats, for
    // example 88 x 3 = 264 bytes, so pixel p can be found at p times its size.
    EXPECT_EQ(size, 88u * bpp * 72);
    // A step of 97 is one row and 9 pixels, so the samples move across the columns instead of
    // staying in one.
    for (uint32_t p = 0; p < 88 * 72; p += 97) {
      const uint8_t* want = &rgb[p * 3];
      // 16-bit pixels are stored low byte first, with 5 bits of red on top, 6 of green and 5 of
      // blue. The reference has blue first, so its bytes are shifted down to the same number of
      // bits.
      if (bpp == 2) {
        const uint16_t v = uint16_t(thumb[p * 2] | thumb[p * 2 + 1] << 8);
        EXPECT_EQ(v >> 11, want[2] >> 3);
        EXPECT_EQ((v >> 5) & 63, want[1] >> 2);
        EXPECT_EQ(v & 31, want[0] >> 3);
      } else {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(thumb[p * bpp + k], want[k]);
      }
    }
  }
  ClipItem* photo = Photo();
  uint32_t pw = 8, ph = 8;
  EXPECT_EQ(board_->RenderClipFrame(photo, buffer.data(), &pw, &ph), 0u);
  // Left and right are equal, so the area has no width although it is 30 high, and that is enough
  // to refuse it.
  RECT empty{10, 10, 10, 40};
  EXPECT_EQ(board_->DrawPreview(clip, &empty), ER_BAD_ARG);
  EXPECT_EQ(board_->DrawPreview(photo, &empty), ER_BAD_ARG);
  RECT area{4, 8, 90, 80};
  // The picture reaches the display component; without a display back end in this build it
  // has no surface to draw on, and says so through the interface's mapping.
  EXPECT_EQ(board_->DrawPreview(photo, &area), MapEngineResult(28674));
  EXPECT_EQ(board_->DrawPreview(clip, &area), MapEngineResult(28674));
  DestroyItem(photo);
  DestroyItem(clip);
}


TEST_F(StoryboardTest, PhotoFramesTakeTheirEffectAndStartingCaptions) {
  ClipItem* photo = Photo();  // 100 x 75
  const uint32_t w = 176, h = 144, row = frameproc::Rgb24RowBytes(w);
  auto render = [&](std::vector<uint8_t>* out) {
    // The fill value is neither black nor likely to match by chance, so a corner of 0 shows that
    // the border was drawn and not just left alone.
    out->assign(size_t(row) * h, 0xEE);
    uint32_t rw = w, rh = h;
    ASSERT_EQ(board_->RenderClipFrame(photo, out->data(), &rw, &rh), 0u);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
  };
  std::vector<uint8_t> plain, negative, captioned;
  render(&plain);
  // Row 72 and column 88 is the middle of the 176 x 144 frame, inside the photo; offset 0 lies in
  // the border.
  const size_t corner = 0, middle = size_t(72) * row + 88 * 3;
  EXPECT_EQ(plain[corner], 0);  // black around the centred photo
  ASSERT_EQ(board_->SetClipEffect(photo, 3), 0u);
  render(&negative);
  EXPECT_EQ(negative[corner], 0);  // the effect is the photo's, not the border's
  for (int k = 0; k < 3; ++k) EXPECT_EQ(negative[middle + k], uint8_t(255 - plain[middle + k]));
  ASSERT_EQ(board_->ClearClipEffect(photo), 0u);

  // A white caption picture over the left half of the output draws its colour there; one that
  // starts later is not drawn.
  std::vector<uint8_t> white(((8 * 16 + 31) >> 5) * 4 * 8, 0xFF);
  ClipPictureRecord picture{8, 8, 16, 5, uint32_t(white.size()), white.data()};
  const char text[] = "c";
  uint32_t outW = 0, outH = 0;
  // Caption rectangles are in output coordinates, while the frame is rendered at 176 x 144. Half
  // the output width therefore lands on column 88, and the columns 60 and 120 sampled below lie on
  // either side.
  ASSERT_EQ(board_->GetPreviewSize(&outW, &outH), 0u);
  EffectDescription caption{1, &picture, text, sizeof text, {0, 0, LONG(outW / 2), LONG(outH)},
                            100, 0, 1, 0xFF0000, 0, 0, 2000};
  int32_t index = -1;
  ASSERT_EQ(board_->AddClipCaption(photo, &caption, &index), 0u);
  caption.rect = RECT{LONG(outW / 2), 0, LONG(outW), LONG(outH)};
  caption.start = 500;
  ASSERT_EQ(board_->AddClipCaption(photo, &caption, &index), 0u);
  render(&captioned);
  const size_t left = size_t(72) * row + 60 * 3, right = size_t(72) * row + 120 * 3;
  // Through an open mask byte: c + (255 - c) x 255 x alpha x 81 / 2^21.
  EXPECT_EQ(captioned[left + 2], plain[left + 2] + (255 - plain[left + 2]) * 255 * 100 * 81 / (1 << 21));
  EXPECT_LT(captioned[left], 10);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(captioned[right + k], plain[right + k]);
  DestroyItem(photo);
}

// A caption without a picture holds its text in its own data and is drawn in its colour through
// the shape of the text, inside its rectangle; the text reads back through an OCR engine.
TEST_F(StoryboardTest, PhotoFramesDrawTextCaptionsInTheirColour) {
  ClipItem* photo = Photo();
  uint32_t w = 0, h = 0;
  ASSERT_EQ(board_->GetPreviewSize(&w, &h), 0u);  // the output: captions' rectangles map 1:1
  const uint32_t row = frameproc::Rgb24RowBytes(w);
  auto render = [&](std::vector<uint8_t>* out) {
    out->assign(size_t(row) * h, 0);
    uint32_t rw = w, rh = h;
    ASSERT_EQ(board_->RenderClipFrame(photo, out->data(), &rw, &rh), 0u);
    ASSERT_EQ(rw, w);
  };
  std::vector<uint8_t> plain;
  render(&plain);
  const std::u16string text = u"Clip 42";
  const RECT box{40, 80, 280, 140};
  // The text's length is in bytes and includes the ending zero: 8 characters of 2 bytes are 16.
  EffectDescription caption{0, nullptr, text.c_str(), uint32_t((text.size() + 1) * 2), box,
                            100, 0, 0, 0x00FF00, 1, 0, 2000};
  int32_t index = -1;
  ASSERT_EQ(board_->AddClipCaption(photo, &caption, &index), 0u);
  std::vector<uint8_t> drawn;
  render(&drawn);

  // Outside the box nothing changes; inside, each pixel moves from the photo towards green by
  // one weight in every channel; fully drawn pixels are green (255 - m lets 255 x 81 / 2^13 of it
  // through: 98.5 %).
  uint32_t inked = 0, full = 0, left = w, right = 0, top = h, bottom = 0;
  std::vector<uint8_t> ink(size_t(box.right - box.left) * (box.bottom - box.top), 255);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &plain[size_t(y) * row + x * 3];
      const uint8_t* d = &drawn[size_t(y) * row + x * 3];
      const bool inside = LONG(x) >= box.left && LONG(x) < box.right && LONG(y) >= box.top && LONG(y) < box.bottom;
      if (!inside) {
        ASSERT_TRUE(std::equal(p, p + 3, d)) << x << "," << y;
        continue;
      }
      // Pixels equal to the photo keep the value 255 in ink, the white paper of the picture given
      // to the OCR engine.
      if (std::equal(p, p + 3, d)) continue;
      ++inked;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
      EXPECT_GE(d[1], p[1]);
      EXPECT_LE(d[0], p[0]);
      EXPECT_LE(d[2], p[2]);
      if (d[1] >= 245 && d[0] < 8 && d[2] < 8) ++full;
      // Turns the share of the way from the photo to green into dark ink on white. A green value
      // going from 55 to 155 gives 100 x 255 / 200 = 127, stored as 128. The maximum avoids a
      // division by zero where the photo's green is already 255.
      ink[size_t(y - box.top) * (box.right - box.left) + (x - box.left)] = uint8_t(255 - (d[1] - p[1]) * 255 / std::max(1, 255 - p[1]));
    }
  EXPECT_GT(full, 300u);
  // There must be more touched pixels than fully covered ones, so the letters' edges are blended
  // and not cut hard.
  EXPECT_GT(inked, full);
  // The text fills its box: one line, as high as the box allows, starting at its left.
  EXPECT_LT(left, uint32_t(box.left) + 8);
  EXPECT_GT(right - left, uint32_t(box.right - box.left) / 2);
  EXPECT_GT(bottom - top, uint32_t(box.bottom - box.top) / 2);
  if (HaveOcr()) {
    EXPECT_EQ(ReadLine(root_, ink, uint32_t(box.right - box.left), uint32_t(box.bottom - box.top)),
              "Clip 42");
  }

  // Half alpha goes half-way; a later start, data that holds no terminated text or a picture
  // file are not drawn on the clip's picture.
  caption.alpha = 50;
  ASSERT_EQ(board_->SetClipCaption(photo, 0, &caption), 0u);
  std::vector<uint8_t> half;
  render(&half);
  // Finds a fully covered pixel whose photo value leaves room for a visible change. 0 can stand
  // for not found because the first pixel lies outside the box. A plain value of 100 should become
  // about 177 at half alpha.
  size_t at = 0;
  for (size_t i = 0; i < drawn.size() && !at; i += 3)
    if (drawn[i + 1] >= 245 && drawn[i] < 8 && plain[i + 1] < 200) at = i;
  ASSERT_NE(at, 0u);
  EXPECT_NEAR(half[at + 1], plain[at + 1] + (255 - plain[at + 1]) / 2, 4);
  const char16_t unterminated[] = {u'C', u'l', u'i', u'p'};
  // A picture file's head: its zero bytes end a "text" that is none.
  const std::vector<uint8_t> png = testsupport::ReadFile(enginetest::Photo("rgb.png"));
  ASSERT_GT(png.size(), 16u);
  struct Case {
    const char* what;
    const void* data;
    uint32_t length;
    uint32_t start;
  } cases[] = {
      {"later start", text.c_str(), uint32_t((text.size() + 1) * 2), 500},
      {"unterminated", unterminated, sizeof unterminated, 0},
      {"picture file", png.data(), uint32_t(std::min<size_t>(png.size(), 512)), 0},
  };
  // Each case replaces the one caption, still at alpha 50, and the whole frame must equal the
  // photo without captions.
  for (const Case& c : cases) {
    caption.data = c.data;
    caption.dataLength = c.length;
    caption.start = c.start;
    ASSERT_EQ(board_->SetClipCaption(photo, 0, &caption), 0u) << c.what;
    std::vector<uint8_t> again;
    render(&again);
    EXPECT_EQ(again, plain) << c.what;
  }
  DestroyItem(photo);
}

TEST_F(StoryboardTest, PhotosGivenInMemoryAreCopiedAndTimed) {
  ClipItem* photo = Photo();
  // An odd width makes the rows padded: 175 pixels take 350 bytes, rounded up to 352. The byte
  // size must cover all rows with their padding, so one byte less is refused below.
  const uint32_t w = 175, h = 143, row = ((w * 16 + 31) >> 5) * 4;
  std::vector<uint8_t> pixels(size_t(row) * h);
  for (size_t i = 0; i + 1 < pixels.size(); i += 2) pixels[i + 1] = 0xF8;  // pure red, 0xF800
  ClipPictureRecord picture{w, h, row, 5, uint32_t(pixels.size()), pixels.data()};
  ClipPictureRecord wrong = picture;
  wrong.format = 1;
  EXPECT_EQ(board_->SetClipPicture(photo, &wrong), ER_BAD_ARG);
  wrong = picture;
  wrong.byteSize -= 1;
  EXPECT_EQ(board_->SetClipPicture(photo, &wrong), ER_BUFFER_TOO_SMALL);
  ASSERT_EQ(board_->SetClipPicture(photo, &picture), 0u);
  std::fill(pixels.begin(), pixels.end(), 0);  // the storyboard keeps its own copy
  uint32_t begin = 0, length = 0;
  ASSERT_EQ(board_->GetClipTimes(photo, &begin, &length), 0u);
  // Replacing the picture does not touch the duration, which stays at the 2000 ms of a new photo.
  EXPECT_EQ(length, 2000u);
  const uint32_t rw = 64, rh = 48, stride = frameproc::Rgb24RowBytes(rw);
  std::vector<uint8_t> rgb(size_t(stride) * rh);
  uint32_t ow = rw, oh = rh;
  ASSERT_EQ(board_->RenderClipFrame(photo, rgb.data(), &ow, &oh), 0u);
  // The value may be above 0xF8, since widening 5 bits of red to 8 can fill the low bits.
  EXPECT_GE(rgb[size_t(20) * stride + 30 * 3 + 2], 0xF8);  // red
  EXPECT_EQ(rgb[size_t(20) * stride + 30 * 3 + 0], 0);
  DestroyItem(photo);
}

// A movie that fits a sound ending inside a video clip's transition ends with a still of the
// clip's last frame for the rest of the cut transition.
TEST_F(StoryboardTest, CutInsideAVideoTransitionEndsOnItsLastFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string host = Clip("small.mp4");
  const std::u16string video = Link(host, "small.mp4");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");
  ClipItem* clip = nullptr;
  ASSERT_EQ(board_->CreateClip(kClipVideo, video.c_str(), &clip), 0u);
  ASSERT_EQ(board_->SetClipRange(clip, 0, 1000), 0u);
  ASSERT_EQ(board_->AppendClip(clip), 0u);
  ASSERT_EQ(board_->SetClipTransition(clip, 2, 1000, 0), 0u);
  ClipItem* photo = Photo(1000);
  ASSERT_EQ(board_->AppendClip(photo), 0u);
  // The sound ends at 600 + 900 = 1500 ms, half way through the transition.
  StoryboardSound entry{sound.c_str(), 600, kSoundToEnd, 0, 900, 2, 40, 0};
  ASSERT_EQ(board_->AddSound(&entry, nullptr), 0u);
  StoryboardSoundSettings settings;
  settings.fitToSound = 1;
  board_->SetSoundSettings(settings);
  ASSERT_EQ(board_->LayoutForRender(), 0u);

  // The photo after the transition is gone and the still has taken its place, so the count is 2 as
  // before and index 1 now means the still.
  ASSERT_EQ(Count(), 2u);
  ClipItem* still = nullptr;
  ASSERT_EQ(board_->GetClipAt(1, &still), 0u);
  uint32_t kind = 0, begin = 0, length = 0;
  ASSERT_EQ(board_->GetClipKind(still, &kind), 0u);
  EXPECT_EQ(kind, uint32_t(kClipPhoto));
  ASSERT_EQ(board_->GetClipTimes(still, &begin, &length), 0u);
  EXPECT_EQ(length, 500u);
  uint32_t movie = 0;
  ASSERT_EQ(board_->GetTotalDuration(&movie), 0u);
  // Read after the layout, the total is that of the cut list: 1000 ms of video and 500 ms of
  // still.
  EXPECT_EQ(movie, 1500u);

  // Its picture is the video's last frame (the frame at 999 ms) as ffmpeg decodes it.
  const uint32_t w = 176, h = 144, stride = frameproc::Rgb24RowBytes(w);
  std::vector<uint8_t> bgr(size_t(stride) * h);
  uint32_t ow = w, oh = h;
  ASSERT_EQ(board_->RenderClipFrame(still, bgr.data(), &ow, &oh), 0u);
  ASSERT_EQ(ow, w);
  ASSERT_EQ(oh, h);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  // The session renders rows of blue, green, red with padding, so they are repacked as plain red,
  // green, blue to match ffmpeg's pictures.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(size_t(y) * w + x) * 3 + c] = bgr[size_t(y) * stride + x * 3 + 2 - c];
  // 15 frames a second: frame 14 holds 933..999 ms, frame 0 is a second earlier.
  const std::vector<std::vector<uint8_t>> pictures = FfmpegPictures(host, {14, 0}, w, h);
  const std::vector<uint8_t>& last = pictures[0];
  const std::vector<uint8_t>& first = pictures[1];
  ASSERT_EQ(last.size(), rgb.size());
  // Two decoders and scalers do not agree to the byte, so closeness is measured. The still must
  // also be nearer to frame 14 than to frame 0, which rules out a still taken from the clip's
  // start.
  const double near = testsupport::Psnr(rgb.data(), last.data(), rgb.size());
  EXPECT_GE(near, 25.0);
  EXPECT_GT(near, testsupport::Psnr(rgb.data(), first.data(), rgb.size()));
}

}  // namespace
}  // namespace enginetest
