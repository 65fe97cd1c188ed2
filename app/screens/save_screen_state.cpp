/*
 * Holds the single program-wide save state, created on the first call.
 */
#include "app/screens/save_screen_state.h"

SaveSessionState& GetSaveSessionState() {
  static SaveSessionState state;
  return state;
}
