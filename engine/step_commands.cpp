#include "engine/step_commands.h"

#include <algorithm>

#include "engine/parameters.h"
#include "engine/playback_object.h"
#include "engine/result.h"
#include "engine/session.h"

MRESULT StepCommand::Execute(void*, int32_t) { return ER_NOT_ALLOWED; }

bool StepCommand::Steps(uint32_t* seekStep, uint32_t* volumeStep) const {
  if (!settings_) return false;
  EngineParamRecord record{};
  if (settings_->GetParameter(kParamRecord, &record)) return false;
  *seekStep = record.seekStep;
  *volumeStep = record.volumeStep;
  return true;
}

MRESULT PlaybackStepCommand::Execute(void* target, int32_t command) {
  auto* playback = static_cast<PlaybackObject*>(target);
  PlayerComponent* player = playback ? playback->Player() : nullptr;
  uint32_t seekStep = 0, volumeStep = 0;
  if (!player || command < 0 || command > int32_t(kStepDisplayOff) || !Steps(&seekStep, &volumeStep))
    return ER_NOT_ALLOWED;
  PlaybackStatus status{};
  playback->CopyStatus(&status);
  const uint32_t position = status.state == kPlaybackStopped ? 0 : status.position;
  const uint32_t duration = status.duration;
  uint32_t volume = 0;
  uint32_t failed = 0;
  switch (command) {
    case kStepSeekBack:
      failed = player->ops->Seek(player, position > seekStep ? position - seekStep : 0);
      break;
    case kStepSeekForward: {
      if (position >= duration) return ER_NOT_ALLOWED;
      const uint64_t ahead = uint64_t(position) + seekStep;
      failed = player->ops->Seek(player, uint32_t(std::min<uint64_t>(ahead, duration - 1)));
      break;
    }
    case kStepVolumeUp:
    case kStepVolumeDown:
      if (player->ops->GetVolume(player, &volume)) return ER_NOT_ALLOWED;
      volume = command == kStepVolumeUp ? std::min<uint32_t>(volume + std::min(volumeStep, 100u), 100)
                                        : (volume > volumeStep ? volume - volumeStep : 0);
      failed = player->ops->SetVolume(player, volume);
      break;
    default:
      return playback->SetDisplayOff(command == kStepDisplayOff ? 1 : 0);
  }
  return failed ? ER_NOT_ALLOWED : MRESULT(0);
}

MRESULT EditStepCommand::Execute(void* target, int32_t command) {
  auto* editor = static_cast<EditPosition*>(target);
  uint32_t seekStep = 0, volumeStep = 0;
  if (!editor || !Steps(&seekStep, &volumeStep)) return ER_NOT_ALLOWED;
  if (command != kStepSeekBack && command != kStepSeekForward) return 0;
  uint32_t position = 0, duration = 0;
  if (editor->GetEditPosition(&position)) return ER_NOT_ALLOWED;
  if (command == kStepSeekBack) {
    position = position > seekStep ? position - seekStep : 0;
  } else {
    if (MRESULT result = editor->GetEditDuration(&duration)) return result;
    position = uint32_t(std::min<uint64_t>(uint64_t(position) + seekStep, duration));
  }
  return editor->SetEditPosition(position, 1);
}

namespace {

// A playback object's keys act on its player; an editor with a position (the clip session)
// steps that position.
MRESULT RunStepCommand(ObjectFactory* factory, EngineObject* object, uint32_t command, uint32_t) {
  if (!factory->session) return ER_NOT_ALLOWED;
  if (auto* playback = dynamic_cast<PlaybackObject*>(object)) {
    PlaybackStepCommand step(factory->session->options);
    return step.Execute(playback, int32_t(command));
  }
  if (auto* editor = dynamic_cast<EditPosition*>(object)) {
    EditStepCommand step(factory->session->options);
    return step.Execute(editor, int32_t(command));
  }
  return ER_NOT_ALLOWED;
}

}  // namespace

void InstallStepCommands(ObjectFactory* factory) {
  if (factory) factory->commands = RunStepCommand;
}
