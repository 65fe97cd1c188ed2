// The storyboard's background sound as the narration dialog shows it, and back. The dialog
// knows a file, replace or mix, and a percentage; the engine's sound record also says where
// the sound lies on the movie and in its file, and whether it plays once or fills its span.
#pragma once

#include <cstdint>

#include "engine/sessions/storyboard_session.h"

struct NarrationRecord;
struct AppSettings;

// A new sound over the whole movie, repeated to fill it, replacing or mixed with the clips'
// sounds as the user last chose in the narration dialog (`settings`' narration type and mix).
StoryboardSound NewStoryboardSound(const AppSettings& settings);

// The dialog's record for `sound` and its file, named by `name` (`chars` characters, not
// counting the end); the dialog copies the name into its own buffer.
NarrationRecord NarrationFromSound(const StoryboardSound& sound, WCHAR* name, uint32_t chars);

// Takes the dialog's answer into `sound`, keeping whether it played once or filled its span.
// The file name is not touched: it is the dialog's buffer, read by the caller.
void SoundFromNarration(const NarrationRecord& record, StoryboardSound* sound);
