// What the upload screen takes from the editing window that hosts it: the one place that knows
// both windows.
#pragma once

#include <windows.h>

#include <cstdint>

class CBaseWnd;
class CSliderCtrl;
class UIPack;

struct UploadScreenOwner {
  const WCHAR* font_face = nullptr;
  int font_size = 0;
  CSliderCtrl* progress_bar = nullptr;  // the owner's, shared with its save screen
  UIPack* archive = nullptr;
  const WCHAR* file_name = nullptr;  // the owner's own movie; null when it has none
};

// Mode 1: the storyboard window; mode 2: the video edit window. False for another mode.
bool DescribeUploadOwner(CBaseWnd* owner, int mode, UploadScreenOwner* out);
// The owner's title of the screen.
void DrawUploadOwnerTitle(CBaseWnd* owner, int mode, HDC dc, uint32_t screen);
