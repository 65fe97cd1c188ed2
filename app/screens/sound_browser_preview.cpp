// The sound browser's preview player, on an engine facade of its own, and the scans of the
// folders with the rescan after the storage card came or went.
#include <new>

#include "app/screens/sound_browser.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/names.h"
#include "platform/layout_archive.h"

namespace {

constexpr uint32_t kRotated = 2;
constexpr uint32_t kPreviewPlaying = 2;

}  // namespace

// A stand-in without the platform's idle-timer reset leaves the phone's idle time alone.
extern "C" void SystemIdleTimerReset(void) __attribute__((weak));

void CFileBrowserDlg::KeepAwake() {
  if (SystemIdleTimerReset) SystemIdleTimerReset();
}

bool CFileBrowserDlg::StartFacade() {
  CMainWnd* app = GetAppGlobals();
  if (!app) return false;
  preview_ = new (std::nothrow) CEngineFacade(&app->settings().engine);
  if (!preview_) return false;
  if (preview_->Init() != 0) {
    delete preview_;
    preview_ = nullptr;
    return false;
  }
  app->set_sound_browser(preview_);
  OutputParams output{};
  output.window = hwnd_;
  GetLayoutRect(&target_, UIPackId("1013"), &output.rect);
  output.rotation = IsLandscape() ? kRotated : 0;
  preview_->SetOutputParams(&output);
  return true;
}

MRESULT CFileBrowserDlg::OnPlayerEvent(uintptr_t event, uintptr_t, void* cookie) {
  // On the player's thread: only a message goes to the dialog.
  const auto* record = reinterpret_cast<const PlaybackEvent*>(event);
  HWND window = static_cast<HWND>(cookie);
  if (record && record->type >= 1 && record->type <= 4)
    PostMessageW(window, kPlayerOpened + record->type - 1, 0, 0);
  return 0;
}

void CFileBrowserDlg::StartPreview() {
  StopPreview();
  WCHAR path[MAX_PATH];
  if (!preview_ || !files_.FullPath(selection_, path, MAX_PATH)) return;
  if (preview_->OpenObject(kFacadePlayer, OnPlayerEvent, hwnd_, path) != 0) return;
  SetTimer(kAwakeTimer, 30000, nullptr);
}

void CFileBrowserDlg::StopPreview() {
  if (IsValid()) KillTimer(kAwakeTimer);
  // Without an editor the player is the facade's only object.
  if (preview_) preview_->ReleaseObjects();
}

bool CFileBrowserDlg::PreviewPlaying() const {
  uint32_t state = 0;
  return preview_ && preview_->HasPlayer() && preview_->GetPlayerState(&state) == 0 &&
         state == kPreviewPlaying;
}

void CFileBrowserDlg::Scan() {
  const int found = files_.ScanRoots(*roots_, card_roots_, card_present_);
  if (found >= 0) {
    selection_ = found;
    if (selection_ < first_ || selection_ >= first_ + rows_) ScrollTo(selection_);
  } else if (selection_ < 0 && files_.count() > 0) {
    selection_ = 0;
  }
}

void CFileBrowserDlg::Rescan() {
  KillTimer(kDurationTimer);
  KillTimer(kPreviewTimer);
  StopPreview();
  WCHAR kept[MAX_PATH] = {};
  files_.SetWanted(files_.FullPath(selection_, kept, MAX_PATH) ? kept : nullptr);
  files_.Clear();
  Scan();
  files_.SetWanted(nullptr);
  const int count = files_.count();
  if (count == 0) selection_ = -1;
  else if (selection_ >= count) selection_ = count > rows_ ? count - rows_ : 0;
  ScrollTo(first_);
  ShowPageButtons();
  ChooseMenu();
  UpdateScrollBar();
  FillRows();
  InvalidateRect(nullptr, FALSE);
  RestartDurations();
  SetTimer(kPreviewTimer, 1000, nullptr);
}
