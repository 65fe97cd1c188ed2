#include "app/screens/audio_dubbing_screen.h"

#include <commctrl.h>

#include <algorithm>

#include "app/screens/sound_browser.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kDubRemoveTextStandalone = 250;  // "Remove Audio Dubbing"
constexpr UINT kDubRemoveText = 263;            // "Remove Audio Dubbing"
constexpr UINT kDubWarning = 189;
constexpr UINT kDubInvalidFile = 191;  // "Invalid file or unsupported file format."
constexpr UINT kDubOverwrite = 195;    // "Original audio dubbing will be overwritten. ..."
constexpr UINT kDubTooClose = 269;     // "It's too close to the end of the video ..."
constexpr DWORD kCtrlDubStart = 220;
constexpr DWORD kCtrlDubEnd = 221;
// Player states besides playing.
constexpr uint32_t kDubPlayerReady = 1, kDubPlayerPaused = 3, kDubPlayerEnded = 4;

// Whether the player reads as running, so that a change must pause it first.
bool PlayerRuns(CEngineFacade* engine) {
  uint32_t state = 0;
  return engine->GetPlayerState(&state) == 0 && state != kDubPlayerReady &&
         state != kDubPlayerPaused && state != kDubPlayerEnded;
}

app::test::SoundBrowserFn g_dub_browser = RunFileBrowser;

}  // namespace

namespace app::test {
SoundBrowserFn SetAudioDubbingBrowser(SoundBrowserFn browser) {
  SoundBrowserFn old = g_dub_browser;
  g_dub_browser = browser ? browser : RunFileBrowser;
  return old;
}
}  // namespace app::test

CAudioDubbingScreen::CAudioDubbingScreen(CVideoEditWnd* owner, CEngineFacade* engine,
                                         bool standalone)
    : CVideoToolScreen(kScreenAudioDubbing, owner, engine, standalone) {}

MRESULT CAudioDubbingScreen::Create() {
  if (!window_->font() || !MakeMenu(kDubRemoveTextStandalone, kDubRemoveText))
    return kFacadeWrongState;
  if (!TakeOwnerParts(kCtrlAudioDubbingBar)) return 1;
  StartPlayRange();
  bar_->min_span = int(kMinimumSpan);
  bar_->played_clips_span = false;

  EditSound& dubbing = window_->dubbing();
  if (dubbing.name[0]) {
    lstrcpynW(sound_name_, dubbing.name, MAX_PATH);
    sound_duration_ = window_->sound_duration();
    // A dubbing the clip brought along: the file tells its length, else the span does.
    EngineClipInfo info{};
    if (sound_duration_ == 0)
      sound_duration_ = engine_->GetMediaFileInfo(sound_name_, &info) == 0 && info.durationMs
                            ? info.durationMs
                            : (dubbing.end > dubbing.start ? dubbing.end - dubbing.start : 0);
    ShowSpan(dubbing.start, dubbing.end);
    NoteMarkers();
  } else {
    dubbing.start = clip_start_;
    dubbing.end = clip_end_;
    ShowNoDubbing();
  }
  bar_->Redraw(FALSE);
  if (MRESULT result = OpenPlayer()) return result;
  ShowDubbingButtons();
  UpdateMenus();
  window_->InvalidateRect(nullptr, FALSE);
  window_->UpdateWindow();
  return 0;
}

void CAudioDubbingScreen::UpdateMenus() {
  if (!menu_bar_) return;
  const HWND bar = menu_bar_->GetHwnd();
  EnableMenuBarItem(bar, kCmdToolRemove, MF_BYCOMMAND | (has_change_ ? MF_ENABLED : MF_GRAYED));
  if (standalone_)
    SetMenuBarButton(bar, kCmdToolSave,
                     window_->no_unsaved_changes() ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED);
}

void CAudioDubbingScreen::OnLayoutChanged() {
  CVideoToolScreen::OnLayoutChanged();
  if (!bar_ || !(has_change_ || awaiting_end_)) return;
  const uint32_t from = std::max(span_start_, clip_start_) - clip_start_;
  const uint32_t to = std::max(std::min(span_end_, clip_end_), clip_start_) - clip_start_;
  bar_->SetSpan(int(from), int(std::max(from, to)), TRUE);
  NoteMarkers();
}

void CAudioDubbingScreen::NoteMarkers() {
  if (bar_) bar_->GetSpan(&bar_start_, &bar_end_);
}

uint32_t CAudioDubbingScreen::ThumbTime() const {
  return clip_start_ + uint32_t(bar_ && bar_->GetPos() > 0 ? bar_->GetPos() : 0);
}

void CAudioDubbingScreen::ShowDubbingButtons() {
  CCtrlContainer* panel = window_->panel(kPanelAudioDubbing);
  if (!panel) return;
  if (CCtrlBase* start = panel->FindById(kCtrlDubStart)) start->Show(!awaiting_end_, TRUE);
  if (CCtrlBase* end = panel->FindById(kCtrlDubEnd)) end->Show(awaiting_end_, TRUE);
}

void CAudioDubbingScreen::RedrawPlayerArea() {
  RECT area;
  if (window_->GetLayoutRect(UIPackId("1013"), &area)) RedrawArea(area);
}

void CAudioDubbingScreen::Resume(bool was_playing) {
  RedrawPlayerArea();
  if (was_playing) window_->CloseOverlappingAndPause(TRUE);
}

void CAudioDubbingScreen::ShowNoDubbing() {
  awaiting_end_ = sound_end_reached_ = false;
  if (bar_) bar_->played_clips_span = false;
  ShowSpan(clip_start_, clip_start_);
  NoteMarkers();
}

// ---- Starting a dubbing ----

void CAudioDubbingScreen::StartDubbing() {
  if (!player_open_ || awaiting_end_) return;
  const HWND hwnd = window_->GetHwnd();
  uint32_t state = 0;
  if (engine_->GetPlayerState(&state) != 0) state = 0;
  const bool was_playing = state == kPlayerStatePlaying;
  if (was_playing) engine_->PlayerTogglePlay();
  if (state == kDubPlayerEnded) {
    ShowMessageBox(hwnd, kDubTooClose, kDubWarning, MB_OK);
    return;
  }
  if (position_ + kMinimumSpan >= duration_) {
    ShowMessageBox(hwnd, kDubTooClose, kDubWarning, MB_OK);
    if (was_playing) engine_->PlayerTogglePlay();
    return;
  }
  if (has_change_ && end_label_ &&
      ShowMessageBox(hwnd, kDubOverwrite, kDubWarning, MB_YESNO) != IDYES) {
    Resume(was_playing);
    return;
  }
  WCHAR chosen[MAX_PATH] = {};
  CMainWnd* main = window_->owner();
  const FolderList* folders = main ? &main->settings().audioDirs : nullptr;
  if (!folders ||
      g_dub_browser(hwnd, window_->archive(), folders, chosen, folders->cardCount) != 1 ||
      !chosen[0]) {
    Resume(was_playing);
    return;
  }
  chosen[MAX_PATH - 1] = 0;
  if (!InsertSound(chosen)) Resume(was_playing);
}

bool CAudioDubbingScreen::InsertSound(const WCHAR* file) {
  const HWND hwnd = window_->GetHwnd();
  const uint32_t start = ThumbTime();
  // The thumb may have moved since the position was checked.
  if (start + kMinimumSpan >= clip_end_) {
    ShowMessageBox(hwnd, kDubTooClose, kDubWarning, MB_OK);
    return false;
  }
  EngineClipInfo info{};
  if (engine_->GetMediaFileInfo(file, &info) != 0 || info.durationMs == 0) {
    ShowMessageBox(hwnd, kDubInvalidFile, kDubWarning, MB_OK);
    return false;
  }
  const uint32_t end = std::min(start + info.durationMs, clip_end_);
  if (!WriteDubbing(file, start, end)) return false;
  lstrcpynW(sound_name_, file, MAX_PATH);
  span_start_ = start;
  span_end_ = end;
  sound_duration_ = info.durationMs;
  window_->set_sound_duration(sound_duration_);
  has_change_ = true;
  if (bar_) {
    bar_->SetSpan(int(start - clip_start_), int(end - clip_start_), FALSE);
    bar_->ShowStartHandle(TRUE, FALSE);
    bar_->ShowEndHandle(FALSE, FALSE);
    bar_->played_clips_span = true;
    bar_->Redraw(TRUE);
    NoteMarkers();
  }
  awaiting_end_ = true;
  sound_end_reached_ = false;
  start_label_ = true;
  end_label_ = false;
  ShowDubbingButtons();
  window_->set_no_unsaved_changes(false);
  UpdateMenus();
  RedrawArea(start_rect_);
  RedrawArea(end_rect_);
  // The user hears the dubbing from here and marks its end.
  window_->PostMessage(kMsgScreenBusy, 0, 0);
  return true;
}

// ---- The span's end ----

void CAudioDubbingScreen::FollowThumb() {
  if (!awaiting_end_ || !bar_) return;
  const uint32_t thumb = ThumbTime();
  if (thumb < SoundEnd()) {
    if (!bar_->played_clips_span) {
      bar_->played_clips_span = true;
      bar_->Redraw(TRUE);
    }
    return;
  }
  // Past the sound's end the span stops growing.
  if (bar_->played_clips_span || !sound_end_reached_) {
    sound_end_reached_ = true;
    bar_->played_clips_span = false;
    span_end_ = std::min(SoundEnd(), clip_end_);
    bar_->SetSpanEnd(int(span_end_ - clip_start_), FALSE);
    bar_->Redraw(TRUE);
    NoteMarkers();
  }
}

bool CAudioDubbingScreen::WriteDubbing(const WCHAR* file, uint32_t start, uint32_t end) {
  EditSound sound;
  lstrcpynW(sound.name, file, MAX_PATH);
  sound.start = start;
  sound.end = end;
  const bool had_track = window_->sound_track(kSoundDubbing) >= 0;
  if (had_track && window_->RemoveSoundTrack(kSoundDubbing) != 0) {
    ShowMessageBox(window_->GetHwnd(), kDubInvalidFile, kDubWarning, MB_OK);
    return false;
  }
  if (window_->AddSoundTrack(kSoundDubbing, sound) != 0) {
    // The old dubbing is gone already: the screen says so.
    sound_name_[0] = 0;
    ShowNoDubbing();
    ShowDubbingButtons();
    window_->set_no_unsaved_changes(false);
    UpdateMenus();
    ShowMessageBox(window_->GetHwnd(), kDubInvalidFile, kDubWarning, MB_OK);
    return false;
  }
  engine_->RefreshPreview();
  return true;
}

void CAudioDubbingScreen::CloseSpan(uint32_t end) {
  span_end_ = end;
  awaiting_end_ = false;
  has_change_ = true;
  end_label_ = true;
  if (bar_) {
    bar_->played_clips_span = false;
    bar_->SetSpanEnd(int(std::min(end, clip_end_) - clip_start_), FALSE);
    bar_->ShowEndHandle(TRUE, FALSE);
    bar_->Redraw(TRUE);
    NoteMarkers();
  }
  window_->set_no_unsaved_changes(false);
  ShowDubbingButtons();
  UpdateMenus();
  RedrawArea(end_rect_);
}

void CAudioDubbingScreen::EndDubbing() {
  if (!awaiting_end_) return;
  uint32_t end = ThumbTime();
  if (end <= span_start_) return;
  end = std::min(end, SoundEnd());
  if (end <= span_start_ + kMinimumSpan) return;
  if (end != window_->dubbing().end) {
    const bool pause = player_open_ && PlayerRuns(engine_);
    if (pause) engine_->PlayerTogglePlay();
    const bool applied = WriteDubbing(sound_name_, span_start_, end);
    if (pause) engine_->PlayerTogglePlay();
    if (!applied) return;
  }
  CloseSpan(end);
}

bool CAudioDubbingScreen::FinishMark() {
  if (bar_) bar_->played_clips_span = false;
  if (!awaiting_end_) return true;
  const uint32_t thumb = ThumbTime();
  // Too short a span keeps the user here, the span still open.
  if (thumb < span_start_ + kMinimumSpan) {
    if (bar_) bar_->played_clips_span = true;
    return false;
  }
  const uint32_t end = std::min(thumb, SoundEnd());
  if (!WriteDubbing(sound_name_, span_start_, end)) return false;
  CloseSpan(end);
  return true;
}

void CAudioDubbingScreen::OnPlayEnd() {
  if (!awaiting_end_) return;
  EndDubbing();
  engine_->PlayerSetPosition(0);
}

// ---- The markers ----

void CAudioDubbingScreen::MoveMarker(bool start_marker, uint32_t value) {
  const uint32_t shown_start = std::max(span_start_, clip_start_) - clip_start_;
  const uint32_t shown_end = std::max(std::min(span_end_, clip_end_), clip_start_) - clip_start_;
  uint32_t time = clip_start_ + value;
  if (!start_marker) {
    // Never longer than the sound.
    span_end_ = std::min(time, SoundEnd());
    bar_->SetSpanEnd(int(std::min(span_end_, clip_end_) - clip_start_), TRUE);
    RedrawArea(end_rect_);
    return;
  }
  // An open span must still have room to end before the clip does.
  if (awaiting_end_ && time + kMinimumSpan >= clip_end_) {
    bar_->SetSpan(int(shown_start), int(shown_end), TRUE);
    return;
  }
  // Never longer than the sound: the start stays within the sound's length of the end.
  if (!awaiting_end_ && span_end_ > sound_duration_)
    time = std::max(time, span_end_ - sound_duration_);
  span_start_ = time;
  if (awaiting_end_) span_end_ = std::min(time + sound_duration_, clip_end_);
  bar_->SetSpan(int(span_start_ - clip_start_), int(std::min(span_end_, clip_end_) - clip_start_),
                TRUE);
  RedrawArea(start_rect_);
}

void CAudioDubbingScreen::OnMarkers(WORD event) {
  if (!bar_) return;
  if (event == kCtrlSpanChanged) {
    // A marker let go: the engine gets the span as it now stands.
    if (sound_name_[0] && window_->sound_track(kSoundDubbing) >= 0)
      WriteDubbing(sound_name_, span_start_, span_end_);
    return;
  }
  int start = 0, end = 0;
  bar_->GetSpan(&start, &end);
  const bool start_moved = (has_change_ || awaiting_end_) && start != bar_start_;
  const bool end_moved = has_change_ && !awaiting_end_ && end != bar_end_;
  if (start_moved || end_moved) {
    MoveMarker(start_moved, uint32_t(std::max(start_moved ? start : end, 0)));
    NoteMarkers();
    return;
  }
  // The thumb moved: the display follows only where the player can go.
  uint32_t flag = 0;
  const uint32_t value = uint32_t(bar_->GetPos() > 0 ? bar_->GetPos() : 0);
  if (player_open_ && (engine_->PlayerCanSeek(value, &flag) != 0 || flag != 1))
    bar_->SetPos(int(position_), TRUE);
  FollowThumb();
}

// ---- Remove ----

void CAudioDubbingScreen::RemoveDubbing() {
  if (window_->sound_track(kSoundDubbing) < 0) return;
  const bool running = player_open_ && PlayerRuns(engine_);
  if (window_->RemoveSoundTrack(kSoundDubbing) != 0) return;
  sound_name_[0] = 0;
  EditSound& dubbing = window_->dubbing();
  dubbing.start = clip_start_;
  dubbing.end = clip_end_;
  window_->SetDubFileName(u"", kSoundDubbing);
  awaiting_end_ = sound_end_reached_ = false;
  has_change_ = false;
  ShowDubbingButtons();
  window_->set_no_unsaved_changes(false);
  UpdateMenus();
  if (running) engine_->PlayerTogglePlay();
  if (player_open_) engine_->PlayerSetPosition(0);
  engine_->RefreshPreview();
  if (bar_) {
    bar_->SetPos(0, FALSE);
    bar_->played_clips_span = false;
  }
  position_ = 0;
  ShowNoDubbing();
  RedrawArea(position_rect_);
}

// ---- Inputs ----

bool CAudioDubbingScreen::OnToolControl(DWORD control) {
  if (control == kCtrlDubStart) {
    StartDubbing();
    return true;
  }
  if (control == kCtrlDubEnd) {
    EndDubbing();
    return true;
  }
  return false;
}

bool CAudioDubbingScreen::OnToolCommand(UINT command) {
  if (command != kCmdToolRemove) return false;
  RemoveDubbing();
  return true;
}

MRESULT CAudioDubbingScreen::OnCommand(WPARAM wparam, LPARAM lparam) {
  const MRESULT result = CVideoToolScreen::OnCommand(wparam, lparam);
  // A tap or a drag of the thumb moves the open span's end with it.
  if (bar_ && LOWORD(wparam) == bar_->id()) FollowThumb();
  return result;
}

MRESULT CAudioDubbingScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kMsgScreenBusy) {
    if (!player_open_) return 0;
    window_->CloseOverlappingWindow(TRUE);
    engine_->RefreshPreview();
    engine_->PlayerTogglePlay();
    return 0;
  }
  const MRESULT result = CVideoToolScreen::OnMessage(message, wparam, lparam);
  if (message == kMsgPlayerPosition && player_open_) FollowThumb();
  return result;
}
