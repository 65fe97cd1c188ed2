// What the storyboard strip opens: the media picker, the settings sheets and the video edit
// window on a clip. The strip reaches them through its services so that tests can script them.
#include <new>
#include <string>
#include <vector>

#include "app/screens/media_file_list.h"
#include "app/screens/media_picker.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/main_wnd.h"
#include "app/shell/settings_sheets.h"
#include "framework/resourcelib.h"

namespace {

// The strip's picker kinds: 0 photos and clips, 1 photos.
bool PickForStrip(HWND owner, int kind, std::u16string* names, int* count) {
  CMainWnd* main = GetAppGlobals();
  if (!main || !names || !count) return false;
  std::vector<WCHAR> chosen;
  if (!PickMediaOver(main, owner, kind == 1 ? kFileKindPictures : kFileKindAll, true,
                     main->settings().browserDirs, nullptr, &chosen, count))
    return false;
  names->assign(chosen.begin(), chosen.end());
  return true;
}

CBaseWnd* OpenClipEditor(CStoryboardWnd* storyboard) {
  CMainWnd* main = storyboard ? storyboard->main_window() : nullptr;
  CResourceLib* library = CResourceLib::GetInstance();
  if (!main || !library) return nullptr;
  auto* editor = new (std::nothrow) CVideoEditWnd(main, nullptr, nullptr, 1);
  if (!editor) return nullptr;
  WString class_name, title;
  library->LoadString(class_name, kStringVideoEditClass);
  library->LoadString(title, kStringVideoEditTitle);
  if (!editor->Create(class_name.GetString(), title.GetString(), WS_POPUP | WS_VISIBLE,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                      GetModuleHandleW(nullptr), storyboard->GetHwnd(), nullptr, nullptr)) {
    delete editor;
    return nullptr;
  }
  editor->ShowWindow(SW_SHOW);
  editor->UpdateWindow();
  return editor;
}

}  // namespace

StripServices DefaultStripServices() {
  StripServices services;
  services.pickMedia = PickForStrip;
  services.outputOptions = [](HWND owner) { ShowOutputSettingsSheet(owner, nullptr, true); };
  services.uploadOptions = [](HWND owner) { ShowUploadSettingsSheet(owner, nullptr); };
  services.openClipEditor = OpenClipEditor;
  services.clipEditorModified = [](CBaseWnd* editor) {
    auto* video = dynamic_cast<CVideoEditWnd*>(editor);
    return video && video->IsModified();
  };
  return services;
}
