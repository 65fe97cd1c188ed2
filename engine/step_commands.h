// The step commands: the user's seek and volume keys turned into engine calls, with the step
// sizes of the settings (the seek step and volume step of the key-0 record). The session's
// object factory runs them for the objects that hand it a command (InstallStepCommands).
#pragma once

#include <cstdint>

#include "platform/basics.h"

class EngineParameters;
class PlaybackObject;
struct ObjectFactory;

// Commands of the playback step command.
enum : uint32_t {
  kStepSeekBack = 0,
  kStepSeekForward = 1,
  kStepVolumeUp = 2,
  kStepVolumeDown = 3,
  kStepDisplayOn = 4,
  kStepDisplayOff = 5,
};

class StepCommand {
 public:
  explicit StepCommand(const EngineParameters* settings) : settings_(settings) {}
  virtual ~StepCommand() = default;
  // 0x80002 in the base.
  virtual MRESULT Execute(void* target, int32_t command);

 protected:
  // The seek and volume steps; false without settings.
  bool Steps(uint32_t* seekStep, uint32_t* volumeStep) const;

 private:
  const EngineParameters* settings_;
};

// Target: a PlaybackObject with its player. Seeks by the seek step within 0 .. duration - 1
// (forward at the end: 0x80002), turns the volume by the volume step within 0 .. 100, turns
// the display on (4) or off (5); other commands 0x80002. A stopped player counts as at 0.
class PlaybackStepCommand : public StepCommand {
 public:
  using StepCommand::StepCommand;
  MRESULT Execute(void* target, int32_t command) override;
};

// What the edit step command needs of an editor with a position.
class EditPosition {
 public:
  virtual ~EditPosition() = default;
  // 0x80002 when there is no current item.
  virtual MRESULT GetEditPosition(uint32_t* position) = 0;
  virtual MRESULT GetEditDuration(uint32_t* duration) = 0;
  virtual MRESULT SetEditPosition(uint32_t position, uint32_t flag) = 0;
};

// Target: an EditPosition. 0 moves back by the seek step (not below 0), 1 forward (at most the
// duration), set with the flag 1; other commands do nothing. 0x80002 without settings or a
// current item.
class EditStepCommand : public StepCommand {
 public:
  using StepCommand::StepCommand;
  MRESULT Execute(void* target, int32_t command) override;
};

// Makes the factory run the commands objects hand it: PlaybackStepCommand for playback
// objects, EditStepCommand for editors with a position.
void InstallStepCommands(ObjectFactory* factory);
