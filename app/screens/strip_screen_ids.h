// The menus, commands and controls the strip screen answers beyond the storyboard window's own
// ids, by the numbers the resource library and the window use.
#pragma once

#include <windows.h>

namespace strip {

enum Menu : UINT {
  kMenuStrip = 109,
  kMenuMove = 137,
  kMenuInsert = 154,
  kMenuRemove = 155,
  kMenuBatch = 195,
};

enum Command : UINT {
  kCmdOk = 1,
  kCmdOptions = 40008,
  kCmdPreview = 40009,
  kCmdSave = 40010,
  kCmdSaveAndExit = 40011,
  kCmdApplyMove = 40027,
  kCmdBackFromMove = 40029,
  kCmdBackFromInsert = 40030,
  kCmdBackFromRemove = 40031,
  kCmdRemove = 40064,
  kCmdDuration = 40066,
  kCmdTransition = 40067,
  kCmdEffect = 40068,
  kCmdInsert = 40069,
  kCmdEdit = 40070,
  kCmdOptions2 = 40100,
  kCmdBreak = 40116,
  kCmdStripUploadOptions = 40137,
  kCmdInsertText = 40146,
};

enum Control : DWORD {
  kCtrlInsertPhoto = 70,
  kCtrlInsertMedia = 71,
  kCtrlInsertSound = 73,
  kCtrlRemoveClip = 80,
  kCtrlRemoveAll = 81,
  kCtrlRemoveSound = 82,
  kCtrlSoundIcon = 533,
};

enum Timer : UINT_PTR {
  kTimerInsert = 2,
  kTimerDragScroll = 9,
};

enum Text : UINT {
  kTextUnsupported = 184,
  kTextWarning = 189,
  kTextDuration = 198,
  kTextEdit = 199,
  kTextRemoveAll = 259,
};

}  // namespace strip
