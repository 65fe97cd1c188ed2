// The editor interface as the user interface drives it: a storyboard built only through slots
// from real clips, read back only through slots, and a narration recorded through slots 37 to
// 39 from a WAV file's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/entry_points.h"
#include "engine/interface.h"
#include "engine/parameters.h"
#include "engine/result.h"
#include "engine/sessions/storyboard_session.h"
#include "engine/sessions/video_edit_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "engine/tests/player_double.h"
#include "engine/tests/shell_manager.h"
#include "platform/component.h"
#include "tools/testsupport/testsupport.h"
#include "tools/wav/wavfile.h"
#include "winapi/kernel/testing.h"

namespace enginetest {
namespace {

// Runs four scenarios against an editor interface that the fixture creates afresh for each test,
// on a device root of its own. An item is first created and named through Make, then joins the
// storyboard through slot 28 or 29, and from there on its address identifies it in every other
// call. Settings go in through one slot and are compared through another, so a wrong value may
// come from either side. Times are in milliseconds. The clips are produced with ffmpeg, and each
// test skips itself where that is not installed.
typedef EngineInterface Ei;
typedef ClipItem Item;

// The interface is passed twice because shell::Slot takes the object whose table is used and the
// object handed to the method separately; here they are the same. Argument types are deduced from
// the call, so callers write 0u and cast their pointers to get the exact parameter type.
template <typename... A>
MRESULT Slot(Ei* self, uint32_t slot, A... args) {
  return shell::Slot(self, self, slot, args...);
}

// Fixture that adds a manager, an editor and a work folder to the device root of DeviceRootTest.
// The base SetUp must run first because root_ is used straight after it, and the base TearDown
// runs last.
class EditorThroughSlots : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    std::filesystem::create_directories(root_ + "/work");
    // Slot 69 accepts transition code 3 in this fixture, where the work folder holds this picture.
    // The fixture in editor_slots_test.cpp provides no such folder, and there the same code is
    // refused with 0x8012D.
    testsupport::WriteFile(root_ + "/work/alpha001.jpg", {0xFF, 0xD8});
    ASSERT_NE(manager_ = shell::MakeManager(), nullptr);
    ASSERT_NE(editor_ = shell::Request(manager_, IID_EDITOR), nullptr);
    // Device names start with a backslash and are resolved below the root, so this names the
    // root_/work directory created above.
    WCHAR folder[] = u"\\work";
    const EngineParamRecord settings = {folder, 1000, 10, nullptr, 50, 0, 2, 4, nullptr, 0};
    ASSERT_EQ(EngineSetTempDir(editor_, &settings), 0u);
  }
  void TearDown() override {
    // A failed ASSERT in SetUp still leads here, possibly before the editor exists, hence the
    // check. The editor is released before the manager it was requested from is destroyed.
    if (editor_) {
      EXPECT_EQ(Slot(editor_, kSlotRelease), 0u);
    }
    CompMgr::Destroy(manager_);
    DeviceRootTest::TearDown();
  }
  // Creates an item with slot 26 and names it with slot 62, without adding it to the storyboard.
  // The checks are EXPECT because gtest's ASSERT cannot be used in a function that returns a
  // value, so a failed creation gives the caller null.
  Item* Make(uint32_t kind, const std::u16string& name) {
    Item* item = nullptr;
    EXPECT_EQ(Slot(editor_, 26, kind, &item), 0u);
    EXPECT_EQ(Slot(editor_, 62, item, (const WCHAR*)name.c_str()), 0u);
    return item;
  }
  std::vector<uint32_t> Flags(Item* item) {
    // Seven words, each preset to 9, a value that no expected list contains. A word that slot 60
    // fails to write therefore shows up in the comparison. The parentheses matter: braces would
    // make a vector of the two elements 7 and 9.
    std::vector<uint32_t> flags(7, 9);
    EXPECT_EQ(Slot(editor_, 60, item, flags.data()), 0u);
    return flags;
  }

  CompManager* manager_ = nullptr;
  Ei* editor_ = nullptr;
};

TEST_F(EditorThroughSlots, BuildAndReadBackAStoryboard) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string cif = Link(Clip("cif.mp4"), "cif.mp4");
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");

  // Built through slots 26, 62, 28, 29, 36, 69, 72, 75, 76, 88, 44 and 22.
  Item* video = Make(1, cif);
  // The list is empty here, so the video takes index 0 until the photo is inserted in front of it.
  ASSERT_EQ(Slot(editor_, 28, video), 0u);
  ASSERT_TRUE(shell::WritePhoto(root_ + "/photo.jpg", 64, 48));
  Item* photo = Make(2, u"\\photo.jpg");
  ASSERT_EQ(Slot(editor_, 29, 0u, photo), 0u);   // photo, video
  ASSERT_EQ(Slot(editor_, 36, 1u, photo), 0u);   // video, photo
  ASSERT_EQ(Slot(editor_, 69, video, 3u, 1000u), 0u);
  ASSERT_EQ(Slot(editor_, 72, photo, 4u), 0u);
  // Trims the 3000 ms clip to 2000 ms of material. The marks are given in the clip's own time,
  // before the speed set below is applied.
  ASSERT_EQ(Slot(editor_, 75, video, 500u, 2500u), 0u);
  ASSERT_EQ(Slot(editor_, 76, photo, 3000u), 0u);
  ASSERT_EQ(Slot(editor_, 88, video, 129u), 0u);  // twice as fast: 2000 ms last 1000
  // Both lengths are left as kSoundToEnd, so the length read back later has to come from the file
  // itself. The index starts at 9 to prove that slot 44 wrote the 0.
  StoryboardSound entry{sound.c_str(), 0, kSoundToEnd, 0, kSoundToEnd, 1, 50, 120};
  uint32_t soundIndex = 9;
  ASSERT_EQ(Slot(editor_, 44, (const StoryboardSound*)&entry, &soundIndex), 0u);
  EXPECT_EQ(soundIndex, 0u);
  // The fourth value, 0, belongs to the field named fourth, which the comparison at the end of
  // this test leaves out.
  StoryboardOutput output{4, 2, 2, 0, 176, 144, 256000, 15000, {}};
  ASSERT_EQ(Slot(editor_, 22, (const StoryboardOutput*)&output), 0u);

  // Read back through slots 23, 24, 25, 32, 33, 34, 41, 42, 60, 61, 64, 68, 70 and 89.
  uint32_t count = 0, index = 0, current = 0, duration = 0;
  ASSERT_EQ(Slot(editor_, 25, &count), 0u);
  EXPECT_EQ(count, 2u);
  Item* at[2] = {};
  ASSERT_EQ(Slot(editor_, 32, 0u, &at[0]), 0u);
  ASSERT_EQ(Slot(editor_, 32, 1u, &at[1]), 0u);
  // Slot 32 must return the very pointers that slot 26 gave out, in the order left by the move
  // with slot 36.
  EXPECT_EQ(at[0], video);
  EXPECT_EQ(at[1], photo);
  ASSERT_EQ(Slot(editor_, 33, photo, &index), 0u);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(Slot(editor_, 34, &current), 0u);
  EXPECT_EQ(current, 1u);  // the moved item
  ASSERT_EQ(Slot(editor_, 24, &duration), 0u);
  // The trimmed 2000 ms play in 1000, the transition adds its own 1000 instead of overlapping its
  // neighbours, and the photo lasts 3000: 5000 in total.
  EXPECT_EQ(duration, 1000u + 1000u + 3000u);  // video, its transition, photo

  uint32_t kind = 0;
  ASSERT_EQ(Slot(editor_, 61, video, &kind), 0u);
  EXPECT_EQ(kind, 1u);
  ASSERT_EQ(Slot(editor_, 61, photo, &kind), 0u);
  EXPECT_EQ(kind, 2u);
  // The first word repeats the kind that slot 61 answers. The third is set for the video, which
  // got a transition, a trim and a speed; the fourth for the photo, which got an effect and a
  // duration.
  EXPECT_EQ(Flags(video), (std::vector<uint32_t>{1, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Flags(photo), (std::vector<uint32_t>{2, 0, 0, 1, 0, 0, 0}));

  WCHAR name[64];
  // Sizes are in bytes. Four bytes hold only two characters, so the call is refused but still
  // reports the room needed, including the terminator, at two bytes per character.
  uint32_t bytes = 4;
  ASSERT_EQ(Slot(editor_, 64, video, name, &bytes), ER_BUFFER_TOO_SMALL);
  EXPECT_EQ(bytes, (cif.size() + 1) * 2);
  bytes = sizeof name;
  ASSERT_EQ(Slot(editor_, 64, video, name, &bytes), 0u);
  EXPECT_EQ(std::u16string(name), cif);

  uint32_t start = 0, end = 0;
  ASSERT_EQ(Slot(editor_, 68, video, &start, &end), 0u);
  // Slot 68 answers in playing time, not in the clip's own time: the marks 500 and 2500 come back
  // halved, as 250 and 1250.
  EXPECT_EQ(start, 250u);  // 500 ms of material at twice the speed
  EXPECT_EQ(end - start, 1000u);
  ASSERT_EQ(Slot(editor_, 68, photo, &start, &end), 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3000u);

  uint32_t code = 9, ms = 9;
  ASSERT_EQ(Slot(editor_, 70, video, &code, &ms), 0u);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ms, 1000u);
  ASSERT_EQ(Slot(editor_, 70, photo, &code, &ms), 0u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ms, 0u);
  uint32_t speed = 0;
  ASSERT_EQ(Slot(editor_, 89, video, &speed), 0u);
  EXPECT_EQ(speed, 129u);
  ASSERT_EQ(Slot(editor_, 89, photo, &speed), 0u);
  // The variable still holds 129 from the call before, so reading 0 proves that slot 89 wrote it
  // for an item whose speed was never set.
  EXPECT_EQ(speed, 0u);

  ASSERT_EQ(Slot(editor_, 41, &count), 0u);
  EXPECT_EQ(count, 1u);
  // The record brings no name buffer, so fileName below is a pointer that slot 42 supplied. Slot
  // 93 works the other way round and fills a buffer of the caller's.
  StoryboardSound back{};
  ASSERT_EQ(Slot(editor_, 42, 0u, &back), 0u);
  EXPECT_EQ(std::u16string(back.fileName), sound);
  EXPECT_EQ(back.level, 90);  // clamped
  EXPECT_NEAR(back.length, 1500.0, 50.0);  // cut to the file's sound
  EXPECT_EQ(back.kind, 1u);

  StoryboardOutput read{};
  ASSERT_EQ(Slot(editor_, 23, &read), 0u);
  EXPECT_EQ(std::vector<uint32_t>({read.audioFormat, read.videoFormat, read.fileFormat, read.width,
                                   read.height, read.bitRate, read.frameRate}),
            std::vector<uint32_t>({4, 2, 2, 176, 144, 256000, 15000}));
}

// Slot 58 hands a clip session opened on an item back to the storyboard: the item takes the
// session's marks. Slot 77 gives items their timing as they came in.
TEST_F(EditorThroughSlots, ClipSessionMarksComeBackToTheItemAndResetUndoesThem) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  // The script is shared by all users of the player double, so it is reset before this test puts
  // in its own clip information.
  player_double::Script() = player_double::PlayerScript();
  player_double::Script().clipInfo = {0, 60000, 352, 288, 384000, 66, 1, 1};
  Item* video = Make(1, Link(Clip("cif.mp4"), "cif.mp4"));
  ASSERT_EQ(Slot(editor_, 28, video), 0u);
  ASSERT_TRUE(shell::WritePhoto(root_ + "/photo.jpg", 64, 48));
  Item* photo = Make(2, u"\\photo.jpg");
  ASSERT_EQ(Slot(editor_, 28, photo), 0u);
  uint32_t first = 0, full = 0;
  ASSERT_EQ(Slot(editor_, 84, video, &first, &full), 0u);
  // Guards the marks used below: 700 and 1800 only make sense if the untrimmed video is longer
  // than they are.
  ASSERT_GT(full, 2000u);

  Ei* clip = nullptr;
  // Querying for IID_CLIP with the item as argument opens a clip session on that item.
  ASSERT_EQ(Slot(editor_, kSlotQueryInterface, uint32_t(IID_CLIP), (void*)video, &clip), 0u);
  ClipEditCallback callback = [](const PlayerStatus*, void*) {};
  ASSERT_EQ(Slot(clip, 21, callback, (void*)nullptr), 0u);
  // Slot 23 chooses which mark is being edited, 1 for the start and 0 for the end, and slot 42
  // then moves the chosen one. Each mark therefore takes a pair of calls in this order.
  ASSERT_EQ(Slot(clip, 23, 1u), 0u);  // the start mark
  ASSERT_EQ(Slot(clip, 42, 700u), 0u);
  ASSERT_EQ(Slot(clip, 23, 0u), 0u);  // the end mark
  ASSERT_EQ(Slot(clip, 42, 1800u), 0u);
  uint32_t start = 0, end = 0;
  ASSERT_EQ(Slot(editor_, 68, video, &start, &end), 0u);
  EXPECT_EQ(end - start, full) << "the item is untouched until it is handed back";

  EXPECT_EQ(Slot(editor_, 58, (Ei*)nullptr, 0u), ER_NO_OBJECT);
  ASSERT_EQ(Slot(editor_, 58, clip, 0u), 0u);
  ASSERT_EQ(Slot(editor_, 68, video, &start, &end), 0u);
  EXPECT_EQ(start, 700u);
  EXPECT_EQ(end, 1800u);
  uint32_t duration = 0;
  ASSERT_EQ(Slot(editor_, 24, &duration), 0u);
  // The video now lasts 1800 - 700 = 1100 ms, and the photo keeps the 2000 ms it came in with. No
  // transition was set, so nothing is added between them.
  EXPECT_EQ(duration, 1100u + 2000u);

  // Reset: the whole video again, and a photo's first 2 s.
  ASSERT_EQ(Slot(editor_, 76, photo, 3500u), 0u);
  ASSERT_EQ(Slot(editor_, 77, video), 0u);
  ASSERT_EQ(Slot(editor_, 77, photo), 0u);
  ASSERT_EQ(Slot(editor_, 68, video, &start, &end), 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, full);
  ASSERT_EQ(Slot(editor_, 68, photo, &start, &end), 0u);
  EXPECT_EQ(end - start, 2000u);
  EXPECT_EQ(Slot(editor_, 77, (Item*)nullptr), ER_NO_OBJECT);
}

// Slots 90 to 94: a sound added over a span of the clip (the dubbing screens' record: file,
// start and end on the clip, kind word, the caller's word), kept as given and read back whole.
TEST_F(EditorThroughSlots, ClipSoundSpansThroughSlots90To94) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::u16string cif = Link(Clip("cif.mp4"), "cif.mp4");  // 3000 ms, no sound
  const std::u16string sound = Link(Clip("sound.m4a"), "sound.m4a");  // 1500 ms
  Item* video = Make(1, cif);
  ASSERT_EQ(Slot(editor_, 28, video), 0u);
  ASSERT_EQ(Slot(editor_, 75, video, 500u, 2500u), 0u);  // a span may lie outside the trim
  // The two refusals differ. ER_BAD_ARG answers a record that is wrong in itself: no file, an
  // empty or reversed span, an unknown kind. ER_NOT_ALLOWED answers one that does not fit the clip
  // or the file. The limit is the untrimmed length, so an end of 3000 passes and 3001 does not.
  const struct {
    const char* what;
    TextDescription record;
    MRESULT want;
  } cases[] = {
      {"the sound's own length from the clip's start", {sound.c_str(), 0, 1500, 0, 0}, 0},
      {"later than the sound's length, to the clip's end", {sound.c_str(), 2000, 3000, 0, 1}, 0},
      {"longer than the sound, mixed", {sound.c_str(), 200, 2900, 2, 0}, 0},
      {"a narration that mixes", {sound.c_str(), 2999, 3000, 3, 1}, 0},
      {"an empty span", {sound.c_str(), 1000, 1000, 0, 0}, ER_BAD_ARG},
      {"an end before the start", {sound.c_str(), 2000, 1000, 0, 0}, ER_BAD_ARG},
      {"past the clip's end", {sound.c_str(), 2500, 3001, 0, 0}, ER_NOT_ALLOWED},
      {"an unknown kind", {sound.c_str(), 0, 1000, 4, 0}, ER_BAD_ARG},
      {"a file without sound", {cif.c_str(), 0, 1000, 0, 0}, ER_NOT_ALLOWED},
      {"no file", {nullptr, 0, 1000, 0, 0}, ER_BAD_ARG},
  };
  std::vector<TextDescription> kept;
  for (const auto& c : cases) {
    int32_t index = -1;
    EXPECT_EQ(Slot(editor_, 91, video, &c.record, &index), c.want) << c.what;
    if (c.want) continue;
    // An accepted span goes to the end of the list, so its index equals the number accepted before
    // it. The first four cases get 0 to 3.
    EXPECT_EQ(index, int32_t(kept.size())) << c.what;
    kept.push_back(c.record);
  }
  // Reads one entry and returns its four numbers. They are preset to 9, which occurs in no
  // expected record, and the name must arrive in the buffer supplied here with its pointer
  // unchanged.
  auto readBack = [&](int32_t index) {
    WCHAR name[kTextEntryChars] = {};
    TextDescription got{name, 9, 9, 9, 9};
    EXPECT_EQ(Slot(editor_, 93, video, index, &got), 0u);
    EXPECT_EQ(got.text, name) << "the name comes in the caller's buffer";
    EXPECT_EQ(std::u16string(name), sound);
    return std::vector<uint32_t>{got.start, got.end, got.kind, got.value};
  };
  uint32_t count = 0;
  ASSERT_EQ(Slot(editor_, 90, video, &count), 0u);
  ASSERT_EQ(count, kept.size());
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(readBack(int32_t(i)), (std::vector<uint32_t>{kept[i].start, kept[i].end, kept[i].kind, kept[i].value}))
        << i;
  TextDescription unnamed{nullptr, 0, 0, 0, 0};
  EXPECT_EQ(Slot(editor_, 93, video, 0, &unnamed), ER_BAD_ARG);

  // Slot 92 replaces by the same rules; the refused record leaves the entry as it was.
  const TextDescription moved{sound.c_str(), 2200, 2800, 0, 1};
  ASSERT_EQ(Slot(editor_, 92, video, 1, &moved), 0u);
  EXPECT_EQ(readBack(1), (std::vector<uint32_t>{2200, 2800, 0, 1}));
  const TextDescription past{sound.c_str(), 2200, 4000, 0, 1};
  EXPECT_EQ(Slot(editor_, 92, video, 1, &past), ER_NOT_ALLOWED);
  EXPECT_EQ(readBack(1), (std::vector<uint32_t>{2200, 2800, 0, 1}));
  // Removing entry 0 moves the later ones down, so the span replaced at index 1 is found at index
  // 0 afterwards.
  ASSERT_EQ(Slot(editor_, 94, video, 0), 0u);
  ASSERT_EQ(Slot(editor_, 90, video, &count), 0u);
  EXPECT_EQ(count, kept.size() - 1);
  EXPECT_EQ(readBack(0), (std::vector<uint32_t>{2200, 2800, 0, 1}));
}

TEST_F(EditorThroughSlots, NarrationRecordedThroughSlots37To39) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string wav = testsupport::FixtureDir("editor_narration") + "/voice.wav";
  // Makes 1.7 s of mono 16-bit sound at 16000 Hz: 27200 samples, or 54400 bytes.
  ASSERT_EQ(testsupport::Run("ffmpeg -nostdin -v error -y -f lavfi -i "
                             "sine=frequency=500:sample_rate=16000 -t 1.7 -ac 1 -c:a pcm_s16le '" +
                             wav + "'"),
            0);
  const std::vector<uint8_t> image = testsupport::ReadFile(wav);
  wavfile::Layout layout;
  ASSERT_EQ(wavfile::Parse(image.data(), image.size(), &layout), wavfile::Status::kOk);
  // Slot 38 is fed bare samples, so the WAV header is skipped. The pointer refers into image,
  // which has to stay alive and unchanged while recording.
  const uint8_t* samples = image.data() + layout.dataOffset;

  EXPECT_EQ(Slot(editor_, 38, samples, 3200u), ER_NOT_FOUND);  // nothing open
  ASSERT_EQ(Slot(editor_, 37, (const WCHAR*)nullptr), 0u);
  // A second start is refused while a recording is open, and the first one carries on: the samples
  // fed below still end up in one entry.
  EXPECT_EQ(Slot(editor_, 37, (const WCHAR*)nullptr), ER_NOT_FOUND);  // one is open
  EXPECT_EQ(Slot(editor_, 38, (const uint8_t*)nullptr, 3200u), ER_BAD_ARG);
  // Feeds 3200 bytes at a time, which is 1600 samples or 100 ms. The 54400 bytes make 17 calls,
  // and the min keeps a shorter last piece inside the data.
  for (uint64_t at = 0; at < layout.dataPresent; at += 3200)
    ASSERT_EQ(Slot(editor_, 38, samples + at,
                   uint32_t(std::min<uint64_t>(3200, layout.dataPresent - at))),
              0u);
  ASSERT_EQ(Slot(editor_, 39, 0u, 0u), 0u);

  uint32_t count = 0;
  ASSERT_EQ(Slot(editor_, 41, &count), 0u);
  // Nothing was added through slot 44, so the single entry is the one that slot 39 made when it
  // closed the recording.
  ASSERT_EQ(count, 1u);
  StoryboardSound got{};
  ASSERT_EQ(Slot(editor_, 42, 0u, &got), 0u);
  const double fedMs = layout.dataPresent / 2 * 1000.0 / layout.sampleRate;
  // AAC packs 1024 samples into a frame, 64 ms at this rate. The stored length may differ from the
  // 1700 ms fed by up to one frame.
  const double frameMs = 1024 * 1000.0 / layout.sampleRate;
  EXPECT_NEAR(got.length, fedMs, frameMs);
  const auto probed = Probe(winapi::test::HostPath(got.fileName));
  // Checked first because at() throws when the key is missing, which would hide the real failure.
  ASSERT_EQ(probed.count("streams.stream.0.codec_name"), 1u);
  EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "aac");
}

}  // namespace
}  // namespace enginetest
