// The edit history of the clip-editing object: the command kinds it pushes on the session's
// undo stack before a change, each capturing what its change will alter and putting it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/undo_stack.h"
#include "platform/basics.h"

// The seven words of a subtitle's look.
struct SubtitleStyle {
  uint32_t words[7];
};

// One item of a clip track: its span on the source time line, and for a text item its text and
// style, for a sound item the file and where in it the sound starts.
struct TrackItem {
  TrackItem() = default;
  TrackItem(uint32_t from, uint32_t to) : begin(from), end(to) {}
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t word = 0;  // kSourceItemWord: the source's own subtitle or sound
  SubtitleStyle style{};
  std::u16string text;
  std::u16string file;
  int32_t filePosition = 0;  // -2: the whole file
};
using TrackItems = std::vector<TrackItem>;
constexpr uint32_t kSourceItemWord = 2;

// The settings block kind 6 moves whole: output width, height, total bit rate and frame rate.
struct EditSettings {
  uint32_t width = 0, height = 0, bitRate = 0, frameRate = 0;
};

// What the commands ask of the object they work on. Modes 1, 2 and 3 each select a value (the
// start mark, the end mark, the current position); keys name list entries (a track kind and
// whether it is switched off).
class EditTarget {
 public:
  virtual uint32_t Mode() const = 0;
  // The value of a mode's own field; 0x80001 for a mode without one.
  virtual MRESULT ModeValue(uint32_t mode, uint32_t* value) const = 0;
  // Writes the field of a mode without further checks.
  virtual void StoreModeValue(uint32_t mode, uint32_t value) = 0;
  // Gives a value to the setter of the current mode.
  virtual MRESULT SetValueForMode(uint32_t value) = 0;
  // Makes the mode the current one and acts on it.
  virtual MRESULT ApplyMode(uint32_t mode) = 0;
  virtual MRESULT KeyValue(uint32_t key, uint32_t* value) const = 0;
  virtual MRESULT SetKeyValue(uint32_t key, uint32_t value) = 0;
  // The two settings a track change moves with it, and the refresh after they changed.
  virtual void GetTrackSettings(uint32_t settings[2]) const = 0;
  virtual void SetTrackSettings(const uint32_t settings[2]) = 0;
  virtual TrackItems* Track(uint32_t kind) = 0;
  virtual void GetSettings(EditSettings* settings) const = 0;
  virtual void SetSettings(const EditSettings& settings) = 0;

 protected:
  ~EditTarget() = default;
};

// Kinds of commands.
enum : uint32_t {
  kEditValue = 0,        // the value of the current mode
  kEditModeValue = 1,    // the mode and its value
  kEditKeyedMode = 2,    // the mode and the value of a key
  kEditText = 3,         // a text item's word, style and text (input: the TrackItem)
  kEditKeyEntry = 4,     // a list entry (input: the key)
  kEditTrack = 5,        // a track's items and the two settings (input: the track kind)
  kEditSettings = 6,     // the settings block
};

// A command bound to its target; capture and restore give 0x80001 without one.
class TargetCommand : public EditCommand {
 public:
  explicit TargetCommand(EditTarget* target) : target_(target) {}
  EditTarget* Target() const { return target_; }

 protected:
  EditTarget* target_;
};

// A new command of the kind on the heap (destroyed with Destroy(1)); null for an unknown kind
// or when memory runs out.
TargetCommand* MakeEditCommand(uint32_t kind, EditTarget* target);
