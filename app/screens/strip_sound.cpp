#include "app/screens/strip_sound.h"

#include <algorithm>

#include "app/shell/narration_dialog.h"
#include "app/shell/settings.h"

namespace {

// The engine's sound kinds: 0 and 2 play once, 1 and 3 fill their span; 2 and 3 mix.
constexpr uint32_t kOnceReplace = 0, kFillReplace = 1, kOnceMix = 2, kFillMix = 3;

bool Mixes(uint32_t kind) { return kind == kOnceMix || kind == kFillMix; }
bool PlaysOnce(uint32_t kind) { return kind == kOnceReplace || kind == kOnceMix; }

uint32_t Percent(uint32_t value) { return std::min<uint32_t>(value, 100); }

}  // namespace

StoryboardSound NewStoryboardSound(const AppSettings& settings) {
  StoryboardSound sound{};
  sound.duration = kSoundToEnd;
  sound.length = kSoundToEnd;
  sound.kind = settings.narrationType == kNarrationMix ? kFillMix : kFillReplace;
  sound.mix = Percent(settings.narrationMixPercent);
  return sound;
}

// The record's two marked words are the ends of the sound's span on the movie and in its
// file; -1, the engine's "to the end", is what the dialog hands back for both.
NarrationRecord NarrationFromSound(const StoryboardSound& sound, WCHAR* name, uint32_t chars) {
  NarrationRecord record{};
  record.name = name;
  record.size = name ? chars * 2 : 0;
  record.value1 = sound.begin;
  record.marker1 = int32_t(sound.duration);
  record.value2 = sound.offset;
  record.marker2 = int32_t(sound.length);
  record.type = Mixes(sound.kind) ? kNarrationMix : kNarrationReplace;
  record.percent = Percent(sound.mix);
  record.value3 = uint32_t(sound.level);
  return record;
}

void SoundFromNarration(const NarrationRecord& record, StoryboardSound* sound) {
  if (!sound) return;
  const bool mix = record.type == kNarrationMix;
  const bool once = PlaysOnce(sound->kind);
  sound->kind = once ? (mix ? kOnceMix : kOnceReplace) : (mix ? kFillMix : kFillReplace);
  sound->mix = Percent(record.percent);
  sound->begin = record.value1;
  sound->duration = uint32_t(record.marker1);
  sound->offset = record.value2;
  sound->length = uint32_t(record.marker2);
  sound->level = int32_t(record.value3);
}
