// Program-wide words that the save and preview screens share with each other and with the
// screens that start a save on the way out of the editor.
#pragma once

#include <cstdint>

struct SaveSessionState {
  // The save was asked for on exit: whatever its outcome, the editing window closes after it.
  bool exit_after_save = false;
  // A save started from the preview was cancelled: the preview it returns to opens stopped
  // and shows the edit, not the saved file.
  bool playback_hold = false;
  // While the saved file is previewed as storyboard item 0, the item that was current before;
  // negative when none is kept.
  int32_t saved_item = -1;
};

SaveSessionState& GetSaveSessionState();
