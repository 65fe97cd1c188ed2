// The video edit window's sound tracks on the engine's recording doubles with a track list
// behind them: the screens add and remove tracks through the window, in any order, and the
// window's commit and revert leave the engine as the applied state says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/screens/tests/audio_dubbing_fixture.h"
#include "app/shell/engine_facade.h"

namespace {

using dubtest::kOther;
using dubtest::kSong;
using dubtest::Track;

constexpr char16_t kVoice[] = u"\\temp_1.mp4";

EditSound Sound(const char16_t* name, uint32_t start, uint32_t end) {
  EditSound sound;
  std::copy(name, name + std::char_traits<char16_t>::length(name) + 1, sound.name);
  sound.start = start;
  sound.end = end;
  return sound;
}

class SoundTracksTest : public dubtest::DubbingTest {
 protected:
  // The engine holds a track for each applied sound that has a file, with the applied span
  // and kind, and the window's index names it; none for a sound without a file.
  void ExpectEngineHoldsTheAppliedSounds(CVideoEditWnd* window) {
    const EditSound* applied[2] = {&window->applied_dubbing(), &window->applied_narration()};
    size_t wanted = 0;
    for (int which : {kSoundDubbing, kSoundNarration}) {
      SCOPED_TRACE(which == kSoundDubbing ? "dubbing" : "narration");
      const EditSound& sound = *applied[which];
      const int index = window->sound_track(which);
      if (!sound.name[0]) {
        EXPECT_EQ(index, -1);
        continue;
      }
      ++wanted;
      ASSERT_GE(index, 0);
      ASSERT_LT(size_t(index), Tracks().size());
      EXPECT_EQ(Tracks()[size_t(index)],
                (Track{sound.name, sound.start, sound.end, 0, uint32_t(which)}));
    }
    EXPECT_EQ(Tracks().size(), wanted);
  }
};

TEST_F(SoundTracksTest, CancelAndDoneLeaveTheEngineAsTheAppliedStateSays) {
  const Track old_song{kSong, 1000, 3000, 0, 0}, old_voice{kVoice, 2000, 4000, 0, 1};
  struct Case {
    const char* what;
    std::vector<Track> before;       // the item's tracks when the window opens
    std::vector<std::string> steps;  // "+d" / "+n" add a new sound, "-d" / "-n" remove
    bool done;                       // else Cancel
  } cases[] = {
      {"dubbing, narration, dubbing out; Done", {}, {"+d", "+n", "-d"}, true},
      {"narration, dubbing, narration out; Done", {}, {"+n", "+d", "-n"}, true},
      {"dubbing, narration, narration out; Cancel", {}, {"+d", "+n", "-n"}, false},
      {"narration, dubbing, dubbing out; Cancel", {}, {"+n", "+d", "-d"}, false},
      {"both there, dubbing replaced, narration out; Cancel",
       {old_song, old_voice},
       {"-d", "+d", "-n"},
       false},
      {"both there (narration first), narration out; Done", {old_voice, old_song}, {"-n"}, true},
      {"both there (narration first), dubbing out, narration replaced; Cancel",
       {old_voice, old_song},
       {"-d", "-n", "+n"},
       false},
      {"dubbing there, narration added, dubbing replaced; Done",
       {old_song},
       {"+n", "-d", "+d"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tracks() = c.before;
    CVideoEditWnd* window = OpenStoryboardClip();
    ASSERT_NE(window, nullptr);
    ExpectEngineHoldsTheAppliedSounds(window);
    for (const std::string& step : c.steps) {
      const int which = step[1] == 'd' ? kSoundDubbing : kSoundNarration;
      if (step[0] == '+') {
        const EditSound sound =
            which == kSoundDubbing ? Sound(kOther, 5000, 7000) : Sound(u"\\temp_2.mp4", 6000, 8000);
        ASSERT_EQ(window->AddSoundTrack(which, sound), 0u) << step;
        // A second track for the same sound is refused: the first must go first.
        EXPECT_EQ(window->AddSoundTrack(which, sound), 0x80001u) << step;
      } else {
        ASSERT_EQ(window->RemoveSoundTrack(which), 0u) << step;
        EXPECT_EQ(window->RemoveSoundTrack(which), 0x80001u) << step;
      }
      // The indices follow the engine's list after every step.
      for (int sound : {kSoundDubbing, kSoundNarration}) {
        if (window->sound_track(sound) >= 0) {
          EXPECT_EQ(Tracks()[size_t(window->sound_track(sound))].kind, uint32_t(sound)) << step;
        }
      }
    }
    if (c.done)
      window->CommitEdits();
    else
      window->RevertEdits();
    ExpectEngineHoldsTheAppliedSounds(window);
    EXPECT_FALSE(window->IsModified());
    if (!c.done) {
      EXPECT_EQ(Tracks(), c.before);
    }
    // And once more: a second round starts from the right indices.
    if (window->sound_track(kSoundDubbing) >= 0) {
      ASSERT_EQ(window->RemoveSoundTrack(kSoundDubbing), 0u);
      window->CommitEdits();
      ExpectEngineHoldsTheAppliedSounds(window);
    }
    StopEditor();
    StartEditor();
  }
}

}  // namespace
