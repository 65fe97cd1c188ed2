// The way into the picker from the start screen and the storyboard: the main window's archive
// and engine components, the dialog run modally over its owner, the choice read back.
#include "app/screens/media_picker.h"
#include "app/screens/wait_cursor.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/resourcelib.h"

bool PickStartMedia(CMainWnd* main, int kind, bool multi, const FolderList& folders,
                    MediaSelectionCheck check, std::vector<WCHAR>* chosen, int* count) {
  return main && PickMediaOver(main, main->GetHwnd(), kind, multi, folders, check, chosen, count);
}

bool PickMediaOver(CMainWnd* main, HWND owner, int kind, bool multi, const FolderList& folders,
                   MediaSelectionCheck check, std::vector<WCHAR>* chosen, int* count) {
  CResourceLib* library = CResourceLib::GetInstance();
  if (!main || !chosen || !count || !library || !main->facade()) return false;
  *count = 0;
  WaitCursor preparing;
  CMediaPickerDlg picker(owner, main->archive(), check, main);
  if (!picker.SetSource(main->facade()->manager(), kind, &folders, multi, int(folders.cardCount),
                        1))
    return false;
  preparing.Restore();
  if (picker.DoModal(library->module(), kPickerTemplate, owner) != 1) return false;
  int size = 0;
  picker.GetResult(nullptr, &size, count);
  if (size <= 0) return false;
  chosen->assign(size_t(size) + 1, 0);
  picker.GetResult(chosen->data(), &size, count);
  return *count > 0;
}
