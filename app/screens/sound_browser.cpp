// The sound browser's window: its message table, opening, keys, commands and ending.
#include "app/screens/sound_browser.h"

#include <aygshell.h>

#include <new>

#include "app/screens/layout_rotation.h"
#include "app/screens/wait_cursor.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/media_info_dialog.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/basics.h"
#include "platform/layout_archive.h"

namespace {

// The menus with files and without, and those with "Information" that string 346 asks for.
constexpr UINT kMenuFiles = 192, kMenuEmpty = 191, kMenuInfoFiles = 210, kMenuInfoEmpty = 211;
constexpr UINT kStringInfoMenus = 346;
constexpr WORD kCommandSelect = 40046, kCommandCancel = 40047, kCommandCancelEmpty = 40105,
               kCommandInformation = 40153;

// The string is loaded anew on each call. Besides choosing the menus, the answer decides in
// DefWindowProc whether a focus change may touch the preview.
bool InformationMenus() {
  WString text;
  CResourceLib::GetInstance()->LoadString(text, kStringInfoMenus);
  return MWcsICmp(text.GetString(), u"true") == 0;
}

}  // namespace

INT_PTR RunFileBrowser(HWND parent, UIPack* archive, const FolderList* roots, WCHAR* output,
                       uint32_t card_roots) {
  if (!archive || !roots || !output) return kFileBrowserNoDialog;
  CFileBrowserDlg* dialog =
      new (std::nothrow) CFileBrowserDlg(archive, roots, card_roots, output);
  if (!dialog) return kFileBrowserNoDialog;
  const INT_PTR result =
      dialog->DoModal(CResourceLib::GetInstance()->module(), CFileBrowserDlg::kTemplate, parent);
  delete dialog;
  // DoModal gives -1 when no dialog could be run; the codes passed to Finish go to the caller
  // unchanged.
  return result == -1 ? kFileBrowserNoDialog : result;
}

// Commands, setting changes and drawing have no entries because they arrive through overridden
// virtual methods; the player's notices are taken in DefWindowProc.
constinit const MsgEntry CFileBrowserDlg::kEntries[] = {
    MsgBegin(),
    MSG_MESSAGE(WM_INITDIALOG, &CFileBrowserDlg::OnInitDialog),
    MSG_MESSAGE(WM_LBUTTONDOWN, &CFileBrowserDlg::OnPenDown),
    MSG_MESSAGE(WM_LBUTTONUP, &CFileBrowserDlg::OnPenUp),
    MSG_MESSAGE(WM_MOUSEMOVE, &CFileBrowserDlg::OnPenMove),
    MSG_MESSAGE(WM_DEVICECHANGE, &CFileBrowserDlg::OnDeviceChange),
    MSG_MESSAGE(WM_KEYDOWN, &CFileBrowserDlg::OnKeyDown),
    MSG_MESSAGE(WM_TIMER, &CFileBrowserDlg::OnTimer),
    MSG_MESSAGE(WM_ERASEBKGND, &CFileBrowserDlg::OnEraseBackground),
    MSG_MESSAGE(kButtonNotice, &CFileBrowserDlg::OnButton),
    MSG_MESSAGE(kScrollNotice, &CFileBrowserDlg::OnScroll),
    MSG_MESSAGE(WM_DESTROY, &CFileBrowserDlg::OnDestroy),
    MsgEnd(),
};
constinit const MsgMap CFileBrowserDlg::kMessageMap = {&CDialog::kMessageMap,
                                                       CFileBrowserDlg::kEntries};

const MsgMap* CFileBrowserDlg::GetMessageMap() const { return &kMessageMap; }

CFileBrowserDlg::CFileBrowserDlg(UIPack* archive, const FolderList* roots, uint32_t card_roots,
                                 WCHAR* output)
    : archive_(archive), roots_(roots), card_roots_(card_roots), output_(output) {
  target_.archive = archive;
}

CFileBrowserDlg::~CFileBrowserDlg() {
  // The window goes first, so that its closing steps find the controls still there.
  if (IsValid()) DestroyWindow(hwnd_);
  // OnDestroy may already have run for WM_DESTROY. A second run is harmless: preview_ is null by
  // then and the list is empty. It still matters for a dialog whose window was never made.
  OnDestroy(0, 0);
  delete root_;
  delete menu_bar_;
}

LRESULT CFileBrowserDlg::OnInitDialog(WPARAM, LPARAM) {
  SHINITDLGINFO info{SHIDIM_FLAGS, hwnd_,
                     SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
  SHInitDialog(&info);
  // From building the rows until they show the scanned folder.
  WaitCursor wait;
  if (!StartFacade() || !BuildControls()) {
    Finish(kFileBrowserInitFailed);
    return 0;
  }
  card_present_ = FindStorageFolder(false, nullptr);
  RECT unused;
  // Only the success of the lookup counts here, not the rectangle: an archive without this record
  // ends the dialog before anything is listed.
  if (!GetLayoutRect(&target_, UIPackId("2700"), &unused)) {
    Finish(kFileBrowserInitFailed);
    return 0;
  }
  // The scan comes before the menu and the rows, since both depend on whether files were found.
  Scan();
  ShowPageButtons();
  ChooseMenu();
  UpdateScrollBar();
  FillRows();
  // OnDraw refuses to paint while orientation_ differs from the screen, so this must be set before
  // the window is updated below.
  orientation_ = IsLandscape() ? 1 : 0;
  wait.Restore();
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  RestartDurations();
  // Starts the first preview a second after opening; OnTimer kills the timer when it fires.
  SetTimer(kPreviewTimer, 1000, nullptr);
  // The keys come here: the dialog has no child to hold them.
  ::SetFocus(hwnd_);
  // Zero tells the dialog manager to leave the focus where it was just set.
  return 0;
}

LRESULT CFileBrowserDlg::OnDestroy(WPARAM, LPARAM) {
  if (IsValid()) {
    KillTimer(kDurationTimer);
    KillTimer(kPreviewTimer);
    KillTimer(kAwakeTimer);
  }
  if (preview_) {
    // The application's pointer to the preview is cleared before the facade is released and
    // deleted, so it is not left pointing at a dead object.
    if (CMainWnd* app = GetAppGlobals()) app->set_sound_browser(nullptr);
    preview_->ReleaseObjects();
    delete preview_;
    preview_ = nullptr;
  }
  files_.Clear();
  return 0;
}

LRESULT CFileBrowserDlg::DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kPlayerOpened:
      // Sound only.
      if (preview_) {
        preview_->PlayerSetStreams(0);
        preview_->PlayerTogglePlay();
      }
      return 0;
    case kPlayerPosition:
      SetTimer(kAwakeTimer, 30000, nullptr);
      return 0;
    case kPlayerStopped:
      KillTimer(kAwakeTimer);
      return 0;
    case kPlayerEnded:
      KillTimer(kAwakeTimer);
      // Restarting the idle time once more gives the phone a full idle period after the sound
      // ends.
      KeepAwake();
      return 0;
    case WM_KILLFOCUS:
    case WM_SETFOCUS: {
      // With the information menus the preview goes on whatever has the focus.
      if (InformationMenus() || !preview_) break;
      uint32_t state = 0;
      if (preview_->GetPlayerState(&state) != 0) break;
      // The player call is a toggle, so the state must match the direction of the change: state 2
      // is toggled when the focus goes, state 3 when it returns, and other states are left alone.
      // The message then still reaches CDialog.
      if ((message == WM_KILLFOCUS && state == 2) || (message == WM_SETFOCUS && state == 3))
        preview_->PlayerTogglePlay();
      break;
    }
    default:
      break;
  }
  return CDialog::DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT CFileBrowserDlg::OnKeyDown(WPARAM key, LPARAM) {
  switch (key) {
    case VK_UP:
    case VK_DOWN: {
      if (!HasFiles()) return 0;
      const int count = files_.count();
      const bool down = key == VK_DOWN;
      // The selection wraps round. With 5 files, down from 4 gives 5 and becomes 0, and up from 0
      // gives -1 and becomes 4. With nothing selected, either key starts at 0.
      int next = selection_ < 0 ? 0 : selection_ + (down ? 1 : -1);
      if (next < 0) next = count - 1;
      if (next >= count) next = 0;
      Select(next, down);
      return 0;
    }
    case VK_RETURN:
      Choose();
      return 0;
    case VK_BACK:
      Cancel();
      return 0;
    default:
      return 0;
  }
}

LRESULT CFileBrowserDlg::OnCommand(WPARAM wparam, LPARAM) {
  const WORD id = LOWORD(wparam);
  // IDOK chooses only with files listed and a zero high word; otherwise it falls through to the
  // last branch and cancels.
  if ((id == IDOK && HasFiles() && HIWORD(wparam) == 0) || id == kCommandSelect) {
    Choose();
  } else if (id == kCommandInformation) {
    ShowInformation();
  } else if (id == IDOK || id == IDCANCEL || id == kCommandCancel || id == kCommandCancelEmpty) {
    Cancel();
  }
  return 0;
}

void CFileBrowserDlg::Choose() {
  StopPreview();
  // The path is written straight into the caller's buffer, which must hold MAX_PATH characters.
  // Without a selection, or when the path cannot be built, the dialog ends as cancelled, so the
  // buffer is meaningful only with result 1.
  if (selection_ < 0 || !files_.FullPath(selection_, output_, MAX_PATH)) {
    Finish(2);
    return;
  }
  Finish(1);
}

void CFileBrowserDlg::Cancel() {
  StopPreview();
  Finish(2);
}

void CFileBrowserDlg::Finish(INT_PTR code) {
  end_code_ = code;
  EndDialog(code);
}

// The media information box over the sound folders; the preview stops while it is up.
void CFileBrowserDlg::ShowInformation() {
  StopPreview();
  if (roots_) ShowMediaInfo(hwnd_, archive_, roots_->entries, card_roots_, kMediaWithSound);
  StartPreview();
}

void CFileBrowserDlg::ChooseMenu() {
  const bool information = InformationMenus();
  const UINT menu = HasFiles() ? (information ? kMenuInfoFiles : kMenuFiles)
                               : (information ? kMenuInfoEmpty : kMenuEmpty);
  // Called again after the list changes, this keeps the present bar when the same menu still
  // applies.
  if (menu == menu_id_ && menu_bar_) return;
  // menu_id_ changes only on success, so a failed creation is tried again at the next call.
  if (CreateMenuBar(&menu_bar_, hwnd_, menu, false)) menu_id_ = menu;
}

LRESULT CFileBrowserDlg::OnTimer(WPARAM id, LPARAM) {
  switch (id) {
    case kDurationTimer:
      FillNextDuration();
      break;
    case kPreviewTimer:
      // Windows timers repeat until killed; this makes the preview start once per rest on a row.
      KillTimer(kPreviewTimer);
      StartPreview();
      break;
    case kAwakeTimer:
      KeepAwake();
      SetTimer(kAwakeTimer, 30000, nullptr);
      break;
    default:
      break;
  }
  return 0;
}

LRESULT CFileBrowserDlg::OnDeviceChange(WPARAM event, LPARAM) {
  // Without roots on the card, its coming or going cannot change the list.
  if (card_roots_ == 0) return 0;
  if (event == DBT_DEVICEARRIVAL) {
    // After an arrival the rescan waits 100 ms; after a removal it runs at once.
    Sleep(100);
    card_present_ = true;
  } else if (event == DBT_DEVICEREMOVECOMPLETE) {
    card_present_ = false;
  } else {
    return 0;
  }
  Rescan();
  return 0;
}

LRESULT CFileBrowserDlg::OnSettingChange(WPARAM what, LPARAM) {
  if (what != SETTINGCHANGE_RESET) return 0;
  // Keeps OnDraw from painting while the archive, rows and scroll bar are being exchanged; each
  // way out clears it again.
  rotation_pending_ = true;
  if (!FollowRotation(orientation_, &archive_, &target_, root_, hwnd_)) {
    rotation_pending_ = false;
    return 0;
  }
  PlaceRows();
  // -1 matches no real span, so the thumb is sized afresh for the new layout even if the row count
  // is unchanged.
  scroll_span_ = -1;
  // The turned layout may hold another number of rows, so the old first row is applied again
  // through ScrollTo.
  ScrollTo(first_);
  UpdateScrollBar();
  ShowPageButtons();
  // Both this and the cleared flag must come before UpdateWindow, or OnDraw would skip the
  // repaint.
  orientation_ = IsLandscape() ? 1 : 0;
  rotation_pending_ = false;
  FillRows();
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  RestartDurations();
  return 0;
}

BOOL CFileBrowserDlg::OnDraw(HDC dc, PAINTSTRUCT* paint) {
  // The old layout is not drawn on the turned screen.
  if (rotation_pending_ || orientation_ != (IsLandscape() ? 1 : 0)) return 1;
  return PaintControls(&target_, root_, hwnd_, dc, &paint->rcPaint);
}
