/*
 * Records a narration over the clip and keeps the recorder in step with the player. Play, pause
 * and Return act on both. The end button, a full volume and the end of the clip go through
 * EndRecording, while the preview, a low battery and a file change discard the take through
 * DropRecording. When the player reopens after a recording, OnMessage uses reopened_,
 * ended_by_play_end_ and stop_position_ to decide where it goes on.
 */
#include "app/screens/live_dubbing_screen.h"

#include <commctrl.h>

#include <utility>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/narration_recorder.h"
#include "framework/command_bar.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/slider_ctrl.h"

CLiveDubbingScreen::CLiveDubbingScreen(CVideoEditWnd* owner, CEngineFacade* engine,
                                       bool standalone)
    : CVideoToolScreen(kScreenLiveDubbing, owner, engine, standalone) {}

CLiveDubbingScreen::~CLiveDubbingScreen() {
  // A recorder still present here means the recording was neither ended nor dropped, so the
  // window's narration gets its kept start and end back. Without one the narration is left as it
  // stands.
  if (!recorder_) return;
  // Closing waits for a block being written, so the window hears nothing afterwards.
  recorder_->Close();
  delete recorder_;
  recorder_ = nullptr;
  window_->narration().start = kept_start_;
  window_->narration().end = kept_end_;
  if (CTempFileList* files = window_->owner() ? window_->owner()->temp_files() : nullptr)
    files->Remove(narration_);
}

MRESULT CLiveDubbingScreen::Create() {
  if (!window_->font() || !MakeMenu(kStringRemoveStandalone, kStringRemove))
    return kFacadeWrongState;
  if (!TakeOwnerParts(kCtrlLiveDubbingBar)) return 1;
  StartPlayRange();
  FreeTimeBar();
  EditSound& narration = window_->narration();
  if (narration.name[0]) {
    // lstrcpynW cuts the name to MAX_PATH characters including the terminator.
    lstrcpynW(narration_, narration.name, MAX_PATH);
    ShowSpan(narration.start, narration.end);
  } else {
    // Without a narration the window's record covers the whole clip, but the bar shows an empty
    // span at the clip's start, since nothing is recorded yet.
    narration.start = clip_start_;
    narration.end = clip_end_;
    ShowSpan(clip_start_, clip_start_);
  }
  bar_->Redraw(FALSE);
  if (MRESULT result = OpenPlayer()) return result;
  ShowRecordButtons();
  UpdateMenus();
  window_->InvalidateRect(nullptr, FALSE);
  window_->UpdateWindow();
  return 0;
}

void CLiveDubbingScreen::UpdateMenus() {
  if (!menu_bar_) return;
  const HWND bar = menu_bar_->GetHwnd();
  // Remove is greyed while recording, and OnToolCommand tests the same condition again in case the
  // command still arrives.
  EnableMenuBarItem(bar, kCmdToolRemove,
                    MF_BYCOMMAND | (has_change_ && !recording() ? MF_ENABLED : MF_GRAYED));
  if (standalone_)
    SetMenuBarButton(bar, kCmdToolSave,
                     window_->no_unsaved_changes() ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED);
}

// One of the two buttons is shown at a time. Show is called only when the visibility really
// changes, which spares needless redraws.
void CLiveDubbingScreen::ShowRecordButtons() {
  CCtrlContainer* panel = window_->panel(kPanelLiveDubbing);
  if (!panel) return;
  const bool on = recording();
  for (const auto& [id, shown] : {std::pair{kCtrlStartRecording, !on},
                                  std::pair{kCtrlEndRecording, on}})
    if (CCtrlBase* button = panel->FindById(id))
      if (button->IsVisible() != shown) button->Show(shown, TRUE);
}

void CLiveDubbingScreen::FreeTimeBar() {
  if (!bar_) return;
  bar_->interactive = true;
  bar_->played_clips_span = false;
}

void CLiveDubbingScreen::RedrawPlayerArea() {
  RECT area;
  if (window_->GetLayoutRect(UIPackId("1013"), &area)) RedrawArea(area);
}

bool CLiveDubbingScreen::recorder_paused() const { return recorder_ && recorder_->paused(); }

void CLiveDubbingScreen::PauseRecorder() {
  if (recorder_) recorder_->Pause();
}

MRESULT CLiveDubbingScreen::OnCommand(WPARAM wparam, LPARAM lparam) {
  // The bar only shows the recording's progress while one runs.
  if (recording() && bar_ && LOWORD(wparam) == bar_->id()) return 0;
  return CVideoToolScreen::OnCommand(wparam, lparam);
}

bool CLiveDubbingScreen::OnToolCommand(UINT command) {
  switch (command) {
    case kCmdToolRemove:
      if (!recording()) Remove();
      return true;
    case kCmdToolPreview:
      // The preview plays the clip as it is: a recording still running is not kept.
      DropRecording();
      LeaveFor(kScreenVideoPreview);
      return true;
    default:
      return false;
  }
}

bool CLiveDubbingScreen::OnToolControl(DWORD control) {
  if (control == kCtrlStartRecording) {
    if (!recording()) StartRecording();
    return true;
  }
  if (control == kCtrlEndRecording) {
    // A second press while nothing is recording is still reported as handled, but does nothing.
    if (recording()) EndRecording(false);
    return true;
  }
  return false;
}

MRESULT CLiveDubbingScreen::OnControl(WPARAM wparam, LPARAM lparam) {
  // The recorder follows the player's play and pause buttons.
  if (recorder_ && player_open_) {
    if (LOWORD(wparam) == kCtrlPlay) recorder_->Resume();
    if (LOWORD(wparam) == kCtrlPause) recorder_->Pause();
  }
  return CVideoToolScreen::OnControl(wparam, lparam);
}

MRESULT CLiveDubbingScreen::OnKeyDown(WPARAM key, LPARAM lparam) {
  if (recorder_) {
    // With a recorder present these keys are swallowed and do not reach the base class.
    if (key == VK_LEFT || key == VK_RIGHT) return 0;
    if (key == VK_RETURN && player_open_) {
      uint32_t state = 0;
      // The state is read before the base class handles the key, so it is the one Return is about
      // to leave: a playing player means the recorder has to pause, a paused one that it has to
      // resume.
      if (engine_->GetPlayerState(&state) == 0) {
        if (state == kPlayerStatePlaying) recorder_->Pause();
        if (state == kPlayerStatePaused) recorder_->Resume();
      }
    }
  }
  return CVideoToolScreen::OnKeyDown(key, lparam);
}

void CLiveDubbingScreen::PauseForInterruption() {
  uint32_t state = 0;
  // A state that cannot be read counts as playing, so the toggle is sent then too. A player known
  // to be in another state is left alone, because the toggle could start it.
  if (player_open_ &&
      (engine_->GetPlayerState(&state) != 0 || state == kPlayerStatePlaying))
    engine_->PlayerTogglePlay();
  PauseRecorder();
}

MRESULT CLiveDubbingScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kMsgRecordStatus:
      // Every block written on a full volume reports; the first one ends the recording.
      if (recording()) EndRecording(true);
      return 0;
    case kMsgKeypadSleep:
      PauseForInterruption();
      return 0;
    case kMsgBatteryNotice:
    case kMsgShellFileChange:
      // The level matters only for the battery notice; a file change goes on whatever its wparam.
      if (message == kMsgBatteryNotice && wparam != kBatteryLow) return 0;
      // The program or the clip goes away: what was recorded is not laid over the clip.
      PauseForInterruption();
      DropRecording();
      return 0;
    case kMsgPlayerOpened:
      // Other openings of the player are left to the base class.
      if (!reopened_ || !player_open_) break;
      // The player came back after a recording: on from where it stopped, or from the start
      // when the recording ran to the end of the clip.
      reopened_ = false;
      window_->CloseOverlappingWindow(TRUE);
      if (ended_by_play_end_) {
        ended_by_play_end_ = false;
        engine_->PlayerSetPosition(0);
        SetPosition(0);
        engine_->PlayerRedraw();
      } else {
        // The position is set before the toggle, so that playback starts from there. The branch
        // above starts nothing and therefore asks for a redraw of the first frame.
        engine_->PlayerSetPosition(stop_position_);
        SetPosition(stop_position_);
        engine_->PlayerTogglePlay();
      }
      ShowPlayButtons();
      return 0;
  }
  // An opening reported while the player is not open uses up the mark, so a later ordinary one is
  // not taken for the return from a recording.
  if (message == kMsgPlayerOpened) reopened_ = false;
  return CVideoToolScreen::OnMessage(message, wparam, lparam);
}

void CLiveDubbingScreen::OnPlayEnd() {
  if (!recording()) return;
  // Set before EndRecording so that it is in place when the reopened player reports, and taken
  // back when the recording could not be ended.
  ended_by_play_end_ = true;
  if (!EndRecording(false)) ended_by_play_end_ = false;
}

bool CLiveDubbingScreen::FinishMark() {
  if (recorder_) {
    // On failure the method stops here, so the previous narration's file is kept.
    if (!CloseRecorder()) return false;
    // The bar counts from the clip's start, so its position is added to clip_start_: 5000 and 1200
    // give 6200. A missing bar or a negative position counts as 0.
    const uint32_t at = bar_ && bar_->GetPos() > 0 ? uint32_t(bar_->GetPos()) : 0;
    LayNarration(clip_start_ + at, false);
  }
  // Deleted only after the new recording is closed and laid; an empty name means there was no
  // earlier file.
  if (previous_[0]) DeleteNarrationFile(previous_);
  return true;
}
