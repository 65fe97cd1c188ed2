/*
 * Compares the orientation the caller was laid out for with the display's; on a change the archive
 * is switched first, because the controls are reloaded from it.
 */
#include "app/screens/layout_rotation.h"

#include "app/shell/main_wnd.h"
#include "framework/ctrl_base.h"
#include "framework/names.h"

bool FollowRotation(int orientation, UIPack** archive, CDrawTarget* target,
                    CCtrlContainer* root, HWND window) {
  const int now = IsLandscape() ? 1 : 0;
  if (now == orientation) return false;
  if (CMainWnd* app = GetAppGlobals()) {
    // Skipped when the application already has this orientation.
    if (app->orientation() != now) {
      app->SelectLayout(now);
      app->SetOrientation(now);
    }
    if (app->archive()) *archive = app->archive();
  }
  target->archive = *archive;
  if (root) {
    RECT client;
    ::GetClientRect(window, &client);
    root->SetRect(&client, FALSE);
    root->Reload(FALSE);
  }
  return true;
}
