/*
 * Plays the storyboard, one clip or a just saved file inside an editing window that it reaches
 * through an EditingWindowLink. Create fits the window's button panel and time bar to the job,
 * measures the length and opens the engine's player. From then on the player's reports come in
 * through OnMessage and move the buttons, the bar and the backlight, while buttons, commands, bar
 * events and keys are turned into engine or link calls. started_ tells that the player is open,
 * and position_ and length_ feed the bar, the time text and the seek checks. Stop hands the engine
 * back to editing, and has to succeed before Back or Save posts a switch to another screen.
 */
#include "app/screens/preview_screen.h"

#include <algorithm>

#include "app/screens/preview_screen_drawing.h"
#include "app/screens/save_screen_state.h"
#include "app/screens/wait_cursor.h"
#include "app/shell/main_wnd.h"
#include "app/shell/screen_host.h"
#include "framework/basewnd.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"

CPlaybackScreen::CPlaybackScreen(CBaseWnd* owner, CEngineFacade* engine, bool saved_file,
                                 int mode)
    : CPlaybackScreen(MakeEditingWindowLink(owner, mode), engine, saved_file, mode) {}

// A null link is accepted here and gives the base class a null window; Create then refuses with
// kFacadeWrongState.
CPlaybackScreen::CPlaybackScreen(EditingWindowLink* link, CEngineFacade* engine,
                                 bool saved_file, int mode)
    : CScreen(mode == kOwnerVideoEdit ? kVideoEditId : kStoryboardId,
              link ? link->window() : nullptr, engine),
      link_(link),
      mode_(mode),
      saved_file_(saved_file) {}

// Frees just the menu bar and the font. Closing the player and putting the borrowed controls back
// is the work of Leave.
CPlaybackScreen::~CPlaybackScreen() {
  delete menu_bar_;
  if (font_) DeleteObject(font_);
}

MRESULT CPlaybackScreen::GetCurrentItem(uint32_t* index) { return engine_->GetCurrentItem(index); }
MRESULT CPlaybackScreen::SelectItem(uint32_t index, uint32_t) {
  return engine_->SetCurrentItem(index);
}
MRESULT CPlaybackScreen::GetItemCount(uint32_t* count) { return engine_->CountItems(count); }

MRESULT CPlaybackScreen::Create() {
  if (!link_ || !engine_) return kFacadeWrongState;
  WaitCursor opening;
  SaveSessionState& state = GetSaveSessionState();
  // A cancelled save of the saved-file preview comes back to the edit, held stopped.
  saved_file_ = saved_file_ && !state.playback_hold;
  CBaseWnd* window = link_->window();
  // A file that is already saved, or one reached from the upload screen, gets a menu with no save
  // command.
  const bool back_only = saved_file_ || FromUpload();
  CreateMenuBar(&menu_bar_, window->GetHwnd(), back_only ? kMenuBack : kMenuSaveBack, false);
  archive_ = link_->archive();
  panel_ = link_->PreviewPanel();
  bar_ = link_->TimeBar();
  // In storyboard mode the index stays 0, which is also where a saved file sits.
  item_index_ = mode_ == kOwnerVideoEdit ? link_->ItemIndex() : 0;
  if (!back_only && menu_bar_)
    SetMenuBarButton(menu_bar_->GetHwnd(), kCommandSave,
                     link_->HasUnsavedChanges() ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE);
  // Without a panel or a bar Create still answers 0, but started_ stays false, so Play, Pause and
  // Stop have no effect.
  if (!panel_ || !bar_) return 0;
  if (FromUpload() && !PlaceForUpload()) return 0;
  font_ = MakeScreenFont(link_->FontFace(), link_->FontSize());
  if (!font_) return kFacadeWrongState;
  // The bar shows a position only: no span, no handles.
  bar_->ShowStartHandle(FALSE, FALSE);
  bar_->ShowEndHandle(FALSE, FALSE);
  bar_->SetSpan(0, 0, FALSE);

  // A saved file is measured alone, because the storyboard's own items follow it and would be
  // counted in the total.
  const MRESULT measured = saved_file_ ? engine_->GetItemDuration(item_index_, &length_)
                                       : engine_->GetTotalDuration(&length_);
  if (measured) return kFacadeWrongState;
  // A position kept from before may lie past the end of what is played now.
  position_ = std::min(position_, length_);
  SetRange(length_);

  const bool landscape = IsLandscape();
  // Storyboard mode sets a video output in either case; video edit mode does so only for word_ 22
  // in landscape and otherwise leaves the current one.
  if (mode_ == kOwnerStoryboard)
    link_->SetVideoOutput(word_ == 21 && landscape ? UIPackId("5034") : UIPackId("0000"));
  else if (word_ == 22 && landscape)
    link_->SetVideoOutput(UIPackId("5034"));

  // The video edit window plays its clip; a saved file is storyboard item 0.
  const uint32_t item = item_index_;
  const bool one_item = mode_ == kOwnerVideoEdit || saved_file_;
  // The null item pointer asks for the whole storyboard instead of a single item.
  if (engine_->OpenObject(kFacadePlayer, link_->PlayerCallback(), link_->CallbackCookie(),
                          one_item ? &item : nullptr))
    return kFacadeWrongState;
  // Set only after a successful open. Until then OnMessage ignores the opened, stopped and ended
  // reports.
  started_ = true;
  window->InvalidateRect(nullptr, FALSE);
  window->UpdateWindow();
  return 0;
}

// Undoes what Create did to the shared window and engine. The player is closed first, then the
// extra item is taken out, and last the controls return to their usual places.
MRESULT CPlaybackScreen::Leave() {
  if (!link_ || !engine_) return 0;
  // The next screen edits again: the player goes first.
  if (started_) Stop();
  SaveSessionState& state = GetSaveSessionState();
  if (saved_file_ && mode_ == kOwnerStoryboard && state.saved_item >= 0) {
    // The saved file was shown as item 0 in front of the storyboard.
    engine_->RemoveItem(0);
    // Selected after the removal, since that moves the other items down by one: storyboard item 2
    // was item 3 while the saved file stood in front.
    engine_->SetCurrentItem(uint32_t(state.saved_item));
    // With -1 a repeated Leave does not remove a real storyboard item.
    state.saved_item = -1;
  }
  RestorePlaces();
  // The hold counts for one visit; left set, it would make the next Create treat a saved file as a
  // cancelled save.
  state.playback_hold = false;
  return 0;
}

// ---- Controls ----

void CPlaybackScreen::PlaceControl(CCtrlBase* control, uint32_t record) {
  RECT rect;
  if (control && LayoutRecordRect(archive_, record, &rect)) control->SetRect(&rect, FALSE);
}

// Both records are looked up before a control is moved, so a failure leaves the old places whole.
// The two buttons share one rectangle because ShowButtons shows one of them at a time.
bool CPlaybackScreen::PlaceForUpload() {
  RECT bar, buttons;
  if (!LayoutRecordRect(archive_, UIPackId("8034"), &bar) ||
      !LayoutRecordRect(archive_, UIPackId("1134"), &buttons))
    return false;
  bar_->SetRect(&bar, FALSE);
  for (DWORD id : {kPlayButton, kPauseButton})
    if (CCtrlBase* button = panel_->FindById(id)) button->SetRect(&buttons, FALSE);
  return true;
}

void CPlaybackScreen::RestorePlaces() {
  if (!panel_ || !bar_) return;
  PlaceControl(bar_, UIPackId("4213"));
  PlaceControl(panel_->FindById(kPlayButton), UIPackId("2134"));
  PlaceControl(panel_->FindById(kPauseButton), UIPackId("2134"));
}

// Shows pause for kPlayerPlaying and play for any other state.
void CPlaybackScreen::ShowButtons(uint32_t state) {
  if (!panel_) return;
  CCtrlBase* play = panel_->FindById(kPlayButton);
  CCtrlBase* pause = panel_->FindById(kPauseButton);
  if (!play || !pause) return;
  CCtrlBase* wanted = state == kPlayerPlaying ? pause : play;
  CCtrlBase* other = wanted == pause ? play : pause;
  // Position reports call this again and again; stopping here when the right button is already up
  // saves needless repaints.
  if (wanted->IsVisible()) return;
  other->Show(FALSE, TRUE);
  wanted->Show(TRUE, TRUE);
  wanted->Enable(TRUE, TRUE);
}

void CPlaybackScreen::SetRange(uint32_t length) {
  if (!bar_) return;
  // The bar works with int, so longer lengths are capped: 3,000,000,000 would turn negative and
  // becomes 2,147,483,647.
  bar_->SetRange(0, int(std::min<uint32_t>(length, INT32_MAX)), FALSE);
  bar_->SetPosRaw(0, TRUE);
}

// Stores the position, capped at the length, and moves the bar. The time text is not drawn here:
// with repaint set, its record is invalidated and Paint formats position_ later.
void CPlaybackScreen::ShowPosition(uint32_t position, bool repaint) {
  position_ = std::min(position, length_);
  if (bar_) bar_->SetPos(int(std::min<uint32_t>(position_, INT32_MAX)), TRUE);
  if (!repaint) return;
  HWND window = link_->window()->GetHwnd();
  InvalidateRecord(window, archive_, UIPackId("4150"));
  if (FromUpload() && IsLandscape()) InvalidateRecord(window, archive_, UIPackId("7034"));
  InvalidateRecord(window, archive_, UIPackId(FromUpload() ? "3134" : "1050"));
}

// ---- Playing ----

bool CPlaybackScreen::IsPlaying() {
  uint32_t state = 0;
  return engine_->GetPlayerState(&state) == 0 && state == kPlayerPlaying;
}

uint32_t CPlaybackScreen::PlayerPosition() {
  uint32_t position = 0;
  // When the player does not answer, the last position shown stands in.
  return engine_->GetPlayerPosition(&position) == 0 ? position : position_;
}

// The player's answer is asked for, but its flag is not taken as the answer: the engine's
// player sets it only where an added sound mixes with the clip, which would refuse every seek
// in a clip without one. Any position of the edit can be sought while the player answers.
bool CPlaybackScreen::CanSeek(uint32_t position) {
  uint32_t flag = 0;
  return position <= length_ && engine_->HasPlayer() &&
         engine_->PlayerCanSeek(position, &flag) == 0;
}

// The engine offers a toggle, so the state is checked first; toggling a running player would pause
// it. Returns 1 when it was already playing, else 0.
int CPlaybackScreen::Play() {
  if (!started_) return 0;
  if (IsPlaying()) return 1;
  link_->CloseOverlapping(true);
  engine_->PlayerTogglePlay();
  return 0;
}

void CPlaybackScreen::Pause() {
  if (started_ && IsPlaying()) engine_->PlayerTogglePlay();
}

// Returns 0 when the player is closed or was never started. On failure started_ stays set, and
// Back and Save stay on this screen.
MRESULT CPlaybackScreen::Stop() {
  if (!started_) return 0;
  // Going back to editing closes the player.
  if (engine_->OpenObject(kFacadeEditor, nullptr, nullptr, nullptr)) return kFacadeWrongState;
  ShowButtons(0);
  ShowPosition(0, true);
  started_ = false;
  if (CMainWnd* main = GetAppGlobals()) main->ReleaseBacklight();
  return 0;
}

void CPlaybackScreen::Back() {
  if (Stop()) return;
  uint32_t next = word_;
  // From the storyboard, word_ 21 leads back to 21 and other values to 2; video edit mode returns
  // to word_ itself.
  if (mode_ == kOwnerStoryboard) next = word_ == 21 ? 21 : 2;
  link_->window()->PostMessage(kMsgSwitchScreen, next, id_);
}

void CPlaybackScreen::Save() {
  CMainWnd* main = GetAppGlobals();
  UINT message = 0;
  // The folder is tested while the player is still open, so that a refusal can pause for the
  // message box and then go on playing from the same place.
  if (main && !main->TestSaveFolder(false, &message)) {
    const bool was_playing = IsPlaying();
    if (was_playing) Pause();
    ShowMessageBox(link_->window()->GetHwnd(), message, 189, 0);  // "Warning"
    if (was_playing) engine_->PlayerTogglePlay();
    return;
  }
  if (Stop()) return;
  link_->window()->PostMessage(kMsgSwitchScreen, mode_ == kOwnerStoryboard ? 11 : 15, id_);
}

// ---- Input and reports ----

MRESULT CPlaybackScreen::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  if (!link_ || !engine_) return -1;
  const uint32_t position = uint32_t(wparam);
  switch (message) {
    case kPlayerOpened:
      // A report that arrives after Stop must not start playback again.
      if (!started_) return 0;
      ShowButtons(1);
      // Held after a cancelled save: show the picture, do not play.
      if (GetSaveSessionState().playback_hold)
        engine_->PlayerRedraw();
      else
        engine_->PlayerTogglePlay();
      ShowPosition(position, true);
      return 0;
    case kPlayerPosition:
    case kPlayerRestarted:
      ShowButtons(kPlayerPlaying);
      ShowPosition(message == kPlayerRestarted ? 0 : position, true);
      if (CMainWnd* main = GetAppGlobals()) main->HoldBacklight();
      return 0;
    case kPlayerStopped:
    case kPlayerEnded:
      if (!started_) return 0;
      ShowButtons(message == kPlayerStopped ? 3 : 4);
      // At the end the full length is shown, not the last reported position: a clip of 10,000 last
      // reported at 9,960 still finishes with the bar at 10,000.
      ShowPosition(message == kPlayerStopped ? position : length_, true);
      engine_->PlayerRedraw();
      if (CMainWnd* main = GetAppGlobals()) main->ReleaseBacklight();
      return 0;
    default:
      return -1;
  }
}

// Answers -1 in every case, even after acting on a button.
MRESULT CPlaybackScreen::OnControl(WPARAM wparam, LPARAM) {
  if (!link_ || !engine_) return -1;
  switch (LOWORD(wparam)) {
    case kPlayButton:
      Play();
      break;
    case kPauseButton:
      Pause();
      break;
  }
  return -1;
}

MRESULT CPlaybackScreen::OnCommand(WPARAM wparam, LPARAM) {
  if (!link_ || !engine_) return -1;
  const WORD command = LOWORD(wparam);
  switch (command) {
    case kCommandOk:
    case kCommandBack:
    case kCommandBackToEdit:
      Back();
      return 0;
    case kCommandSave:
      Save();
      return 0;
    default:
      // The bar's id is known only at run time, so it cannot be a case label. Its events come with
      // the id in the low word and the event in the high word.
      if (bar_ && command == bar_->id()) {
        OnBarEvent(HIWORD(wparam));
        return 0;
      }
      return -1;
  }
}

// Runs once per drag: drag_start_ is true between drags and is cleared here. The state has to be
// noted before the pause, and a second move must not note it again, or the paused state would
// replace it and playback would not resume.
void CPlaybackScreen::BeginDrag() {
  if (!drag_start_) return;
  drag_start_ = false;
  drag_player_state_ = 0;
  engine_->GetPlayerState(&drag_player_state_);
  if (drag_player_state_ == kPlayerPlaying) Pause();
}

void CPlaybackScreen::OnBarEvent(WORD event) {
  const uint32_t value = uint32_t(std::max(bar_->GetPos(), 0));
  switch (event) {
    case kCtrlReleased:  // the pen went down on the bar
    case kCtrlPressed:   // the thumb moved
      // A press report counts as a move only while the thumb is being dragged.
      if (event == kCtrlPressed && bar_->drag_state() != CSliderCtrl::kDragging) return;
      BeginDrag();
      // While dragging, the position is shown but not yet sought; the seek comes when the pen is
      // lifted. Where seeking is refused, the bar jumps back to the player's own position.
      ShowPosition(CanSeek(value) ? value : PlayerPosition(), true);
      return;
    case kCtrlClicked:  // a tap
      if (!started_) return;
      if (!CanSeek(value))
        ShowPosition(PlayerPosition(), true);
      else
        link_->SeekKeepingPlay(value);
      return;
    case kCtrlTapEnded: {  // the pen was lifted
      if (CanSeek(value))
        link_->SeekKeepingPlay(value);
      else
        ShowPosition(PlayerPosition(), true);
      // Worked out before the two fields are reset. If a drag began during play, drag_start_ is
      // false and the noted state is kPlayerPlaying, so the toggle below undoes BeginDrag's pause.
      // Without a drag nothing is toggled.
      const bool resume = !drag_start_ && drag_player_state_ == kPlayerPlaying;
      drag_start_ = true;
      drag_player_state_ = 0;
      if (resume) link_->CloseOverlappingAndToggle(true);
      return;
    }
    default:
      return;
  }
}

MRESULT CPlaybackScreen::OnKeyDown(WPARAM wparam, LPARAM) {
  if (!link_ || !engine_) return -1;
  const uint32_t step = GetAppGlobals() ? GetAppGlobals()->settings().engine.seekStep : 0;
  switch (LOWORD(wparam)) {
    case VK_BACK:
      Back();
      return -1;
    case VK_RETURN:
      if (started_) link_->CloseOverlappingAndToggle(true);
      return 0;
    case VK_LEFT:
    case VK_RIGHT: {
      if (!started_) return 0;
      const bool back = LOWORD(wparam) == VK_LEFT;
      // Both directions avoid unsigned wrap: position 3,000 less a step of 5,000 gives 0, and the
      // sum is made in 64 bits, where 4,294,967,000 plus 5,000 would wrap to 4,704 in 32, before
      // it is capped at the length.
      const uint32_t target =
          back ? (position_ > step ? position_ - step : 0)
               : uint32_t(std::min<uint64_t>(uint64_t(position_) + step, length_));
      // The target serves only for the check; the link is told a direction, 0 for back and 1 for
      // forward.
      if (CanSeek(target)) link_->SetPlayModeKeepingPlay(back ? 0 : 1);
      return 0;
    }
    case VK_UP:
    case VK_DOWN:
      if (started_) engine_->PlayerKeyAction(LOWORD(wparam) == VK_UP ? 2 : 3);
      return 0;
    default:
      return -1;
  }
}

void CPlaybackScreen::OnLayoutChanged() {
  if (!link_) return;
  // The main window may hold another archive after the change, and both the placing below and
  // Paint read records through archive_.
  if (CMainWnd* main = GetAppGlobals()) archive_ = main->archive();
  if (FromUpload() && panel_ && bar_) PlaceForUpload();
}

// ---- Paint ----

MRESULT CPlaybackScreen::Paint(HDC dc, PAINTSTRUCT* paint) {
  if (!link_ || !engine_) return 0;
  const RECT* dirty = paint ? &paint->rcPaint : nullptr;
  const bool landscape = IsLandscape();
  if (FromUpload()) {
    if (landscape) {
      FillRecordBlack(dc, archive_, UIPackId("6034"), dirty);
    } else {
      FillRecordBlack(dc, archive_, UIPackId("5060"), dirty);
      // The file that the upload screen sends, or the file of the item played.
      WCHAR name[MAX_PATH] = {};
      CMainWnd* main = GetAppGlobals();
      const WCHAR* file = nullptr;
      if (second_return_ && main)
        file = main->last_saved_file();
      else if (engine_->GetItemName(item_index_, name) == 0)
        file = name;
      // With no name found, or an empty one, the file lines are left out.
      if (file && *file) DrawFileLines(dc, archive_, file, font_, RGB(255, 255, 255));
    }
  }
  WString text;
  FormatPlayTime(&text, position_, length_, false);
  // This must be the same record that ShowPosition invalidates, or the time on screen would not
  // follow the player.
  DrawRecordText(dc, archive_, UIPackId(FromUpload() ? "3134" : "1050"), text.GetString(), font_,
                 landscape ? RGB(0, 0, 0) : RGB(255, 255, 255),
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  link_->DrawTitle(dc, id_);
  return 0;
}
