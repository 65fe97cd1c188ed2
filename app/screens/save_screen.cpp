#include "app/screens/save_screen.h"

#include <pm.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "app/screens/preview_screen_drawing.h"
#include "app/screens/save_screen_state.h"
#include "app/screens/wait_cursor.h"
#include "app/shell/main_wnd.h"
#include "app/shell/screen_host.h"
#include "engine/engine_object.h"
#include "framework/base_func.h"
#include "framework/basewnd.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/basics.h"

namespace {
// The last percentage reported of the one save that runs at a time.
std::atomic<uint32_t> g_last_percent{0};
}  // namespace

CSaveProgressScreen::CSaveProgressScreen(CBaseWnd* owner, CEngineFacade* engine, int mode)
    : CSaveProgressScreen(MakeEditingWindowLink(owner, mode), engine, mode) {}

CSaveProgressScreen::CSaveProgressScreen(EditingWindowLink* link, CEngineFacade* engine, int mode)
    : CScreen(mode == kOwnerVideoEdit ? kVideoEditId : kStoryboardId,
              link ? link->window() : nullptr, engine),
      link_(link),
      mode_(mode) {}

CSaveProgressScreen::~CSaveProgressScreen() {
  delete menu_bar_;
  if (font_) DeleteObject(font_);
}

MRESULT CSaveProgressScreen::GetItemCount(uint32_t* count) { return engine_->CountItems(count); }

StoryboardOutput MovieFormatFor(const OutputSettings& output) {
  LONG width = 0, height = 0;
  GetResolutionSize(output.resolution, &width, &height);
  // In the engine's numbering: AAC sound, MPEG-4 video, MP4 unless another container is set.
  StoryboardOutput format{};
  format.audioFormat = 4;
  format.videoFormat = 2;
  format.fileFormat = output.fileFormat ? output.fileFormat : 1;
  format.width = uint32_t(width);
  format.height = uint32_t(height);
  format.bitRate = 384000;
  format.frameRate = 15000;
  return format;
}

// The video edit window saves its clip cut to the trim range, in the output settings' format.
MRESULT CSaveProgressScreen::PassClipToEngine() {
  uint32_t item = 0, start = 0, end = 0;
  if (!link_->GetClipRange(&item, &start, &end)) return kFacadeWrongState;
  if (MRESULT result = engine_->SetItemPlayRange(item, start, end)) return result;
  CMainWnd* main = GetAppGlobals();
  if (!main) return kFacadeWrongState;
  const StoryboardOutput format = MovieFormatFor(main->settings().output);
  return engine_->SetMovieFormat(&format, 15000);
}

MRESULT CSaveProgressScreen::Create() {
  if (!link_ || !engine_) return kFacadeWrongState;
  CreateMenuBar(&menu_bar_, link_->window()->GetHwnd(), kMenuSaving, false);
  const MRESULT result = StartSave();
  // A save that never started says so and offers the way back, rather than a Cancel that
  // has nothing to cancel.
  if (!saving_) {
    outcome_ = Outcome::kFailed;
    CreateMenuBar(&menu_bar_, link_->window()->GetHwnd(), kMenuBack, false);
  }
  link_->window()->InvalidateRect(nullptr, FALSE);
  link_->window()->UpdateWindow();
  return result;
}

MRESULT CSaveProgressScreen::StartSave() {
  WaitCursor wait;
  archive_ = link_->archive();
  if (!link_->PrepareSaveLayout()) return 0;
  font_ = MakeScreenFont(link_->FontFace(), link_->FontSize());
  bar_ = link_->ProgressBar();
  if (mode_ == kOwnerVideoEdit) {
    if (MRESULT result = PassClipToEngine()) return result;
  }
  if (!font_) return kFacadeWrongState;
  uint32_t total = 0;
  if (engine_->GetTotalDuration(&total)) return kFacadeWrongState;
  value_ = 0;
  if (bar_) {
    bar_->SetRange(0, kMaximum, FALSE);
    bar_->SetPosRaw(0, TRUE);
  }

  // Nothing to show (no picture size) starts no save.
  uint32_t info[16] = {};
  if (!LayoutRecordRect(archive_, UIPackId("0000"), &picture_rect_) ||
      engine_->GetEditorInfo(info) != 0 || !info[4] || !info[5])
    return 0;
  TakePicture(info[4], info[5]);
  ScalePicture();

  // The working file lies beside the final one, so that the rename stays on one volume. It
  // takes the final name's extension: the engine's writer picks the container by it.
  CMainWnd* main = GetAppGlobals();
  WString folder, file;
  if (!main || !SplitFolder(main->last_saved_file(), &folder, &file)) return kFacadeWrongState;
  const WCHAR* extension = MWcsRChr(file.GetString(), u'.');
  if (!extension) extension = u"";
  if (size_t(folder.GetLength()) + MWcsLen(kWorkingStem) + MWcsLen(extension) >= MAX_PATH)
    return kFacadeWrongState;
  WString working;
  working.Format(u"%s%s%s", folder.GetString(), kWorkingStem, extension);
  MWcsNCpy(working_name_, working.GetString(), MAX_PATH - 1);
  MWcsNCpy(final_name_, main->last_saved_file(), MAX_PATH - 1);
  g_last_percent = 0;
  if (engine_->OpenObject(kFacadeSaver, link_->SaveCallback(), link_->window()->GetHwnd(),
                          working_name_))
    return kFacadeWrongState;
  saving_ = true;
  StartKeepAwake();
  return 0;
}

MRESULT CSaveProgressScreen::Leave() {
  if (!link_ || !engine_) return 0;
  StopKeepAwake();
  // The window goes while the save runs: it is cancelled and leaves no working file.
  if (saving_) {
    engine_->StopSave(1);
    DeleteFileW(working_name_);
    saving_ = false;
  }
  return 0;
}

// ---- Keep-awake timer ----

void CSaveProgressScreen::StartKeepAwake() {
  if (timer_running_) return;
  timer_running_ = link_->window()->SetTimer(kKeepAwakeTimer, kKeepAwakeMs, nullptr) != 0;
}

void CSaveProgressScreen::StopKeepAwake() {
  if (!timer_running_) return;
  link_->window()->KillTimer(kKeepAwakeTimer);
  timer_running_ = false;
}

// ---- Progress and end ----

void CSaveProgressScreen::MoveBar() {
  if (bar_) bar_->SetPosRaw(int(value_), TRUE);
}

void CSaveProgressScreen::OnProgress(WPARAM percent, LPARAM status) {
  if (!saving_) return;  // a report that came after the end
  StartKeepAwake();
  if (MRESULT(status) == kStorageFull) {
    if (engine_->StopSave(1) == 0) storage_full_ = true;
    return;
  }
  value_ = uint32_t(std::min<WPARAM>(percent, kMaximum));
  MoveBar();
  InvalidateRecord(link_->window()->GetHwnd(), archive_, UIPackId("4150"));
  InvalidateRecord(link_->window()->GetHwnd(), archive_, UIPackId("1060"));
  link_->window()->UpdateWindow();
}

bool CSaveProgressScreen::FinishFile(bool succeeded) {
  if (succeeded && MoveFileW(working_name_, final_name_)) return true;
  // A cancelled, failed or unnamed save leaves nothing behind.
  DeleteFileW(working_name_);
  return false;
}

void CSaveProgressScreen::OnEnd(WPARAM percent, LPARAM code) {
  if (!saving_) return;
  saving_ = false;
  CBaseWnd* window = link_->window();
  value_ = uint32_t(std::min<WPARAM>(percent, kMaximum));
  MoveBar();
  window->UpdateWindow();
  engine_->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr);
  StopKeepAwake();
  SystemIdleTimerReset();
  // A render that reached the size limit between two reports says so only at its end.
  if (MRESULT(code) == kStorageFull) storage_full_ = true;
  const bool named = FinishFile(!cancelled_ && !storage_full_ && code == 0);
  outcome_ = named ? Outcome::kSaved : Outcome::kFailed;
  window->InvalidateRect(nullptr, FALSE);

  SaveSessionState& state = GetSaveSessionState();
  if (cancelled_) {
    if (!state.exit_after_save) return LeaveSave();
    state.exit_after_save = false;
    window->PostMessage(kCloseAfterSave, 0, 0);
    return;
  }
  HWND hwnd = window->GetHwnd();
  if (state.exit_after_save) {
    // Saved on the way out: the window closes whatever happened, after saying what failed.
    if (!named)
      ShowMessageBox(hwnd, storage_full_ ? kTextStorageFull : kTextSaveFailed, kTextWarning, 0);
    storage_full_ = false;
    state.exit_after_save = false;
    window->PostMessage(kCloseAfterSave, 0, 0);
    return;
  }
  if (storage_full_) {
    ShowMessageBox(hwnd, kTextStorageFull, kTextWarning, 0);
    storage_full_ = false;
    return LeaveSave();
  }
  if (!named) {
    // The screen stays with "Save failed." and a way back.
    CreateMenuBar(&menu_bar_, hwnd, kMenuBack, false);
    window->UpdateWindow();
    return;
  }
  link_->MarkSaved();
  CreateMenuBar(&menu_bar_, hwnd, kMenuSaved, false);
  window->UpdateWindow();
}

MRESULT CSaveProgressScreen::SaveReport(uintptr_t record, uintptr_t, void* window) {
  const auto* words = reinterpret_cast<const uint32_t*>(record);
  if (!words) return 0;
  HWND target = static_cast<HWND>(window);
  const uint32_t value = words[kOutputValueWord];
  const uint32_t percent = SavePercent(words[kOutputPositionWord], words[kOutputTotalWord]);
  switch (words[kOutputEventWord]) {
    case 2:  // running
      if (MRESULT(value) == kStorageFull) {
        PostMessageW(target, kSaveProgress, kMaximum, kStorageFull);
      } else if (percent != g_last_percent.exchange(percent)) {
        // A slice a few ms long rarely moves a whole percent: only a change is worth a repaint.
        PostMessageW(target, kSaveProgress, percent, 0);
      }
      break;
    case 3:  // paused
      PostMessageW(target, kSavePaused, percent, 0);
      break;
    case 4:  // finished, with the render's code; a finished file is all there
      PostMessageW(target, kSaveEnded, value ? percent : kMaximum, LPARAM(value));
      break;
  }
  return 0;
}

void CSaveProgressScreen::Cancel() {
  if (saving_ && engine_->StopSave(1) == 0) cancelled_ = true;
}

void CSaveProgressScreen::LeaveSave() {
  if (engine_->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr)) return;
  CBaseWnd* window = link_->window();
  if (from_player_ && cancelled_) {
    // Back to the preview the save was started from, which then shows the edit held.
    GetSaveSessionState().playback_hold = true;
    window->PostMessage(kMsgSwitchScreen, mode_ == kOwnerStoryboard ? 4 : 14, id_);
    return;
  }
  window->PostMessage(kMsgSwitchScreen, word_, id_);
}

// ---- After a save ----

void CSaveProgressScreen::PlaySavedFile() {
  CBaseWnd* window = link_->window();
  if (outcome_ != Outcome::kSaved) {
    ShowMessageBox(window->GetHwnd(), kTextPlayFailed, kTextWarning, 0);
    return;
  }
  if (mode_ == kOwnerVideoEdit) {
    window->PostMessage(kMsgSwitchScreen, 14, id_);
    return;
  }
  // The saved file plays as storyboard item 0; the preview puts the storyboard back.
  SaveSessionState& state = GetSaveSessionState();
  uint32_t current = 0;
  if (engine_->GetCurrentItem(&current) == 0) {
    state.saved_item = int32_t(current);
    if (engine_->AddMediaItem(0, final_name_, 1, 0) == 0) {
      window->PostMessage(kMsgSwitchScreen, 4, id_);
      return;
    }
    state.saved_item = -1;
  }
  ShowMessageBox(window->GetHwnd(), kTextPlayFailed, kTextWarning, 0);
}

void CSaveProgressScreen::CheckUpload() {
  HWND hwnd = link_->window()->GetHwnd();
  EngineClipInfo info{};
  if (outcome_ != Outcome::kSaved || engine_->GetMediaFileInfo(final_name_, &info) != 0 ||
      !info.fileSize || !info.durationMs) {
    ShowMessageBox(hwnd, kTextUploadBroken, kTextWarning, 0);
    return;
  }
  if (info.fileSize >= kUploadMaxBytes || info.durationMs >= kUploadMaxMs) {
    ShowMessageBox(hwnd, kTextUploadTooBig, kTextWarning, 0);
    return;
  }
  link_->window()->PostMessage(kMsgSwitchScreen, mode_ == kOwnerStoryboard ? 21 : 22, id_);
}

// ---- Input ----

MRESULT CSaveProgressScreen::OnCommand(WPARAM wparam, LPARAM) {
  if (!link_ || !engine_) return -1;
  switch (LOWORD(wparam)) {
    case kCommandOk:
    case kCommandBack:
    case kCommandDone:
      // A running save is never left behind unowned: leaving it means cancelling it.
      if (saving_)
        Cancel();
      else
        LeaveSave();
      return 0;
    case kCommandCancel:
      Cancel();
      return 0;
    case kCommandPlay:
      PlaySavedFile();
      return 0;
    case kCommandUpload:
      CheckUpload();
      return 0;
    default:
      return -1;
  }
}

MRESULT CSaveProgressScreen::OnKeyDown(WPARAM wparam, LPARAM) {
  if (!link_ || !engine_) return -1;
  if (LOWORD(wparam) != VK_BACK) return 0;
  if (saving_)
    Cancel();
  else
    LeaveSave();
  return 0;
}

MRESULT CSaveProgressScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!link_ || !engine_) return -1;
  switch (message) {
    case WM_TIMER:
      if (wparam != kKeepAwakeTimer || !timer_running_) return 0;
      link_->window()->KillTimer(kKeepAwakeTimer);
      SystemIdleTimerReset();
      link_->window()->SetTimer(kKeepAwakeTimer, kKeepAwakeMs, nullptr);
      return 0;
    case kSaveStarted:
    case kSavePaused:
      return 0;
    case kSaveProgress:
      OnProgress(wparam, lparam);
      return 0;
    case kSaveEnded:
      OnEnd(wparam, lparam);
      return 0;
    case kBatteryNotice:
      if (wparam == 4) Cancel();
      return 0;
    case kKeypadSleep:
    case kDeviceNotice:
      Cancel();
      return 0;
    default:
      return -1;
  }
}

void CSaveProgressScreen::StatusText(WString* text) const {
  CResourceLib* library = CResourceLib::GetInstance();
  if (outcome_ == Outcome::kFailed || storage_full_) {
    library->LoadString(*text, kTextSaveFailed);
  } else if (outcome_ == Outcome::kSaved) {
    library->LoadString(*text, kTextSaved);
  } else {
    WString saving, percent;
    library->LoadString(saving, kTextSaving);
    FormatPlayTime(&percent, value_, kMaximum, true);
    text->Format(u"%s%s", saving.GetString(), percent.GetString());
  }
}
