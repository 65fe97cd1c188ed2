// The live dubbing tool's recording: started over the playing clip, ended by the user, the
// end of play or a full volume, laid over the clip as its narration, or dropped.
#include <new>

#include "app/screens/live_dubbing_screen.h"
#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "app/shell/narration_recorder.h"
#include "framework/item_lists.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/sync.h"

// The checks run before anything lasting is done: player state, distance to the end, free room,
// the user's consent, then a file and the recorder. The narration names and the window's span
// change only after the recorder has opened, so a refusal leaves the old narration as it was.
bool CLiveDubbingScreen::StartRecording() {
  if (!player_open_ || recorder_) return false;
  const HWND hwnd = window_->GetHwnd();
  uint32_t state = 0;
  if (engine_->GetPlayerState(&state) != 0) return false;
  const bool played = state == kPlayerStatePlaying || state == kPlayerStateBusy;
  if (played) engine_->PlayerTogglePlay();
  if (state == kPlayerStateEnded) {
    ShowMessageBox(hwnd, kStringTooClose, kStringWarning, MB_OK);
    return false;
  }
  // Position and duration both count from the clip start. With a duration of 10000, a start at
  // 9500 is refused and one at 9499 is taken.
  if (position_ + kMinimumSpan >= duration_) {
    ShowMessageBox(hwnd, kStringTooClose, kStringWarning, MB_OK);
    if (played) engine_->PlayerTogglePlay();
    return false;
  }
  // A refusal from here on gives the user the picture and the playing clip back.
  auto give_back = [&] {
    RedrawPlayerArea();
    if (played) window_->CloseOverlappingAndPause(TRUE);
  };
  WCHAR folder[MAX_PATH + 2] = {};
  uint32_t free_bytes = 0;
  if (MGetModuleDir(folder, MAX_PATH + 2) != 0 || MGetDiskFreeSpace(folder, &free_bytes) != 0 ||
      free_bytes < kMinimumFreeBytes) {
    ShowMessageBox(hwnd, kStringNoSpace, kStringWarning, MB_OK);
    give_back();
    return false;
  }
  if (has_change_ && start_label_ &&
      ShowMessageBox(hwnd, kStringOverwrite, kStringWarning, MB_YESNO) != IDYES) {
    give_back();
    return false;
  }
  RedrawPlayerArea();
  CMainWnd* main = window_->owner();
  CTempFileList* files = main ? main->temp_files() : nullptr;
  const WCHAR* name = files ? files->Add(u"temp_", u".mp4", true) : nullptr;
  if (!name) {
    give_back();
    return false;
  }
  // The clip runs without its sound during the recording, so a recorder that fails to open must
  // have both streams switched on again.
  engine_->PlayerSetStreams(kStreamsPictureOnly);
  auto* recorder = new (std::nothrow)
      CMediaProcessor(engine_, name, kNarrationAac, CVideoEditWnd::OnRecordStatus, window_);
  if (!recorder || !recorder->Open()) {
    delete recorder;
    files->Remove(name);
    engine_->PlayerSetStreams(kStreamsBoth);
    give_back();
    return false;
  }
  recorder_ = recorder;
  // The narration shown until now is replaced once the new one is in place.
  lstrcpynW(previous_, narration_, MAX_PATH);
  // The copy into previous_ has to come first, or the old file's name would be lost and it could
  // be neither restored nor deleted.
  lstrcpynW(narration_, name, MAX_PATH);
  EditSound& narration = window_->narration();
  kept_start_ = narration.start;
  kept_end_ = narration.end;

  window_->CloseOverlappingAndPause(TRUE);
  // The span counts from the start of the video, the bar from the start of the clip: clip_start_
  // 4000 and position_ 1500 give 5500 here and 1500 on the bar.
  span_start_ = clip_start_ + position_;
  narration.start = span_start_;
  bar_->SetSpan(int(position_), int(position_), FALSE);
  bar_->ShowStartHandle(TRUE, FALSE);
  bar_->ShowEndHandle(FALSE, FALSE);
  // The pen marks nothing while the recording runs, and the played part shows what it holds.
  bar_->interactive = false;
  bar_->played_clips_span = true;
  bar_->Redraw(TRUE);
  start_label_ = true;
  end_label_ = false;
  ShowRecordButtons();
  window_->set_no_unsaved_changes(false);
  UpdateMenus();
  RedrawArea(start_rect_);
  RedrawArea(end_rect_);
  return true;
}

// With no recorder there is nothing to close, which counts as success. On a refusal recorder_ is
// kept, so recording() stays true and the call can be repeated.
bool CLiveDubbingScreen::CloseRecorder() {
  if (!recorder_) return true;
  if (!recorder_->Close()) return false;
  delete recorder_;
  recorder_ = nullptr;
  return true;
}

bool CLiveDubbingScreen::EndRecording(bool storage_full) {
  if (!recorder_) return false;
  uint32_t state = 0;
  if (player_open_ && engine_->GetPlayerState(&state) == 0 && state == kPlayerStatePlaying)
    engine_->PlayerTogglePlay();
  if (!CloseRecorder()) return false;
  if (storage_full)
    ShowMessageBox(window_->GetHwnd(), kStringNoSpace, kStringWarning, MB_OK);
  // The player's own position is preferred. If it can't be read, the last one the screen knows is
  // used, and neither may reach past the clip.
  uint32_t position = position_;
  if (engine_->GetPlayerPosition(&position) != 0) position = position_;
  if (position > duration_) position = duration_;
  return LayNarration(clip_start_ + position, true);
}

// The end is counted from the start of the video, like span_start_. The engine holds one narration
// track, so the old one is taken out before the new one is added, and either step failing ends in
// NarrationFailed.
bool CLiveDubbingScreen::LayNarration(uint32_t end, bool reopen_player) {
  EditSound sound{};
  sound.start = span_start_;
  sound.end = end;
  lstrcpynW(sound.name, narration_, MAX_PATH);
  MRESULT result = 0;
  if (window_->sound_track(kSoundNarration) >= 0)
    result = window_->RemoveSoundTrack(kSoundNarration);
  if (result == 0) result = window_->AddSoundTrack(kSoundNarration, sound);
  if (result != 0) {
    NarrationFailed();
    return false;
  }
  // Only now that the new narration is in place may the old one's file go.
  DeleteNarrationFile(previous_);
  stop_position_ = end - clip_start_;
  FreeTimeBar();
  ShowSpan(span_start_, end);
  // The old player has to close before another is opened. If it refuses, reopened_ keeps the value
  // it had.
  if (reopen_player) {
    // A fresh player plays the clip with its new sound.
    if (!player_open_ || ClosePlayer() == 0) reopened_ = OpenPlayer() == 0;
  }
  ShowRecordButtons();
  UpdateMenus();
  return true;
}

// The old track may already be out of the engine here, so neither narration is kept: both names
// are blanked, the window's entry is emptied and the clip goes back to its start.
void CLiveDubbingScreen::NarrationFailed() {
  ShowMessageBox(window_->GetHwnd(), kStringInsertFailed, kStringWarning, MB_OK);
  reopened_ = ended_by_play_end_ = false;
  DeleteNarrationFile(narration_);
  DeleteNarrationFile(previous_);
  window_->narration() = EditSound{};
  FreeTimeBar();
  ShowSpan(0, 0);
  ShowRecordButtons();
  UpdateMenus();
  if (player_open_) engine_->PlayerSetPosition(0);
  SetPosition(0);
}

// Unlike EndRecording this does not stop when Close refuses, because the recording is to be given
// up in any case. The recorder is gone before its file is deleted.
void CLiveDubbingScreen::DropRecording() {
  if (!recorder_) return;
  recorder_->Close();
  delete recorder_;
  recorder_ = nullptr;
  DeleteNarrationFile(narration_);
  // The narration shown before the recording is the clip's narration still.
  lstrcpynW(narration_, previous_, MAX_PATH);
  previous_[0] = 0;
  EditSound& narration = window_->narration();
  // Starting changed only the start in the window's narration. Its name still tells whether the
  // clip had a narration, and the test on it below relies on that.
  narration.start = kept_start_;
  narration.end = kept_end_;
  if (player_open_) engine_->PlayerSetStreams(kStreamsBoth);
  FreeTimeBar();
  if (narration.name[0])
    ShowSpan(narration.start, narration.end);
  else
    ShowSpan(clip_start_, clip_start_);
  ShowRecordButtons();
  UpdateMenus();
}

// The name is blanked even when the file is kept, so calling this again with the same buffer does
// nothing. Names are compared without regard to case, as Windows treats file names.
void CLiveDubbingScreen::DeleteNarrationFile(WCHAR* name) {
  if (!name[0]) return;
  // The applied narration is still what a Cancel gives back; the window's commit deletes it.
  if (_wcsicmp(name, window_->applied_narration().name) != 0)
    if (CTempFileList* files = window_->owner() ? window_->owner()->temp_files() : nullptr)
      files->Remove(name);
  name[0] = 0;
}

void CLiveDubbingScreen::Remove() {
  if (!window_->narration().name[0] && window_->sound_track(kSoundNarration) < 0) return;
  uint32_t state = 0;
  const bool readable = player_open_ && engine_->GetPlayerState(&state) == 0;
  // A track the engine won't release ends the removal before the file or the window's entry is
  // touched, so the narration stays whole.
  if (window_->sound_track(kSoundNarration) >= 0 &&
      window_->RemoveSoundTrack(kSoundNarration) != 0)
    return;
  DeleteNarrationFile(narration_);
  EditSound& narration = window_->narration();
  narration = EditSound{};
  // Without a file name the entry means no narration. Its span is set to the whole clip, while the
  // bar shows an empty span at the clip start.
  narration.start = clip_start_;
  narration.end = clip_end_;
  window_->set_no_unsaved_changes(false);
  if (readable && (state == kPlayerStatePlaying || state == kPlayerStateBusy))
    engine_->PlayerTogglePlay();
  if (player_open_) {
    engine_->PlayerSetPosition(0);
    engine_->RefreshPreview();
  }
  ShowSpan(clip_start_, clip_start_);
  SetPosition(0);
  ShowRecordButtons();
  UpdateMenus();
}
