// The audio dubbing tests' engine: the recording doubles with a list of sound tracks behind
// the editor's track slots (so that what the window and the screen leave in the engine can be
// read back), sound files whose length the test names, and the sound file browser's answer.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/screens/tests/video_edit_fixture.h"

struct FolderList;

namespace dubtest {

// Sound files the tests lay over the clip.
constexpr char16_t kSong[] = u"\\My Music\\song.mp3";
constexpr char16_t kOther[] = u"\\My Music\\other.mp3";

// One track as the engine holds it: the five words of its record.
struct Track {
  std::u16string name;
  uint32_t start = 0, end = 0, word3 = 0, kind = 0;
  bool operator==(const Track&) const = default;
};

class DubbingTest : public vetest::DoublesTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The item's sound tracks, in the engine's order.
  static std::vector<Track>& Tracks();
  // Sound files that probe, with their length in ms; any other file does not.
  static std::map<std::u16string, uint32_t>& SoundLengths();
  // Files that probe but that the engine refuses to lay over the clip.
  static std::set<std::u16string>& RefusedSounds();
  // What the browser answers next: a path, or empty for Cancel.
  static std::u16string& BrowserChoice();
  // How often the browser ran, and the folders and card count it was given.
  static int& BrowserRuns();
  static const FolderList*& BrowserRoots();
  static uint32_t& BrowserCardRoots();

 private:
  EngineLink doubles_link_{};
};

}  // namespace dubtest
