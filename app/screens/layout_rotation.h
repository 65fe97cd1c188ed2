// What a dialog over the editor does when the screen turns: it takes the application's layout
// archive for the new orientation and lays its controls out again from it.
#pragma once

#include <windows.h>

class CCtrlContainer;
class CDrawTarget;
class UIPack;

// False when the orientation is still `*orientation`. Otherwise the application switches to
// the archive of the new orientation (when it has not yet), `*archive` and the target take it,
// and the root covers the window's client area with every control re-read from the archive.
// The caller notes the new orientation once it has placed the rest.
bool FollowRotation(int orientation, UIPack** archive, CDrawTarget* target,
                    CCtrlContainer* root, HWND window);
