/*
 * Chooses the link class by screen mode; the caller owns the returned link and must check it for
 * null.
 */
#include "app/screens/preview_screen_owner.h"

#include "app/screens/preview_screen_owner_links.h"

EditingWindowLink* MakeEditingWindowLink(CBaseWnd* window, int mode) {
  if (!window) return nullptr;
  switch (mode) {
    case kOwnerStoryboard:
      return NewStoryboardLink(window);
    case kOwnerVideoEdit:
      return NewVideoEditLink(window);
    default:
      return nullptr;
  }
}
