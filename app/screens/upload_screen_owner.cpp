/*
 * Turns the mode number into the concrete window class, then copies that window's font, progress
 * bar, archive and file name into one plain record, or passes the title drawing on to it. The mode
 * must match the owner's real class, because the static casts check nothing.
 */
#include "app/screens/upload_screen_owner.h"

#include "app/screens/storyboard_wnd.h"
#include "app/screens/video_edit_wnd.h"

bool DescribeUploadOwner(CBaseWnd* owner, int mode, UploadScreenOwner* out) {
  if (!owner || !out) return false;
  if (mode == 1) {
    // The storyboard's movie is the one saved last, which the screen takes from the state.
    auto* window = static_cast<CStoryboardWnd*>(owner);
    out->font_face = window->GetFontFace();
    out->font_size = window->GetFontSize();
    out->progress_bar = window->progress_bar();
    out->archive = window->archive();
    out->file_name = nullptr;
    return true;
  }
  if (mode == 2) {
    auto* window = static_cast<CVideoEditWnd*>(owner);
    out->font_face = window->GetFontFace();
    out->font_size = window->GetFontHeight();
    out->progress_bar = window->progress_bar();
    out->archive = window->archive();
    out->file_name = window->file_name();
    return true;
  }
  // The record is left as it was, so callers must look at the result first.
  return false;
}

void DrawUploadOwnerTitle(CBaseWnd* owner, int mode, HDC dc, uint32_t screen) {
  if (!owner) return;
  if (mode == 1)
    static_cast<CStoryboardWnd*>(owner)->DrawTitle(dc, screen);
  else if (mode == 2)
    static_cast<CVideoEditWnd*>(owner)->DrawScreenTitle(dc, screen);
}
