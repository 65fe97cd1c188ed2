// The strip screen's life, its modes, and the commands, controls and keys it answers.
#include "app/screens/strip_screen.h"

#include "app/screens/effect_screen_strip.h"
#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen_ids.h"
#include "app/screens/strip_screen_support.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/base_func.h"
#include "framework/command_bar.h"
#include "framework/item_lists.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"

using namespace strip;

namespace {

// The table is filled with the defaults on first use, and SetStripServices overwrites it as a
// whole through this reference.
StripServices& Services() {
  static StripServices services = DefaultStripServices();
  return services;
}

}  // namespace

void SetStripServices(const StripServices& services) { Services() = services; }
const StripServices& GetStripServices() { return Services(); }

CStripScreen::CStripScreen(CStoryboardWnd* owner, CEngineFacade* engine, uint32_t)
    : CStoryboardStrip(owner, engine), window_(owner) {}

// The window must outlive the screen: closing the clip editor may still mark it modified, and both
// timers are registered on its handle, so they would go on firing there if they were not stopped
// here.
CStripScreen::~CStripScreen() {
  delete menu_bar_;
  CloseClipEditor();
  // A drag ends without repainting: the window may be going too.
  if (dragging_) ReleaseCapture();
  if (drag_timer_) KillTimer(window_->GetHwnd(), kTimerDragScroll);
  if (insert_timer_) KillTimer(window_->GetHwnd(), kTimerInsert);
  if (font_) DeleteObject(font_);
  delete progress_;
}

// Builds the menu, layout and font first, then either starts inserting the files the window was
// opened with or, for an empty storyboard, selects the add cell. Scrolling and the button states
// come last, since they depend on the clips and the selection.
MRESULT CStripScreen::Create() {
  SetMenu(kMenuStrip);
  // The effect and transition screens leave the window in its wide layout.
  window_->Layout(FALSE);
  font_ = CreateScreenFont(window_->GetFontFace(), window_->GetFontSize());
  // Takes up the scroll position that Leave stored when an earlier strip screen was closed.
  word_ = window_->first_visible();
  if (window_->initial_count() > 0 && window_->initial_files()) {
    const int count = int(window_->initial_count());
    std::u16string names(window_->initial_files(),
                         window_->initial_files_bytes() / sizeof(char16_t));
    // However the list ended, it ends with an empty name here.
    names.append(2, u'\0');
    // The window's list can be released here because names already holds its own copy, which the
    // insertion reads.
    window_->FreeInitialFiles();
    StartInsertion(names.c_str(), count);
  } else if (ItemCount() == 0) {
    SelectAddCell();
  }
  window_->set_empty(ItemCount() == 0);
  ScrollToSelection();
  RefreshMenu();
  RefreshButtons();
  RepaintOwner();
  return 0;
}

MRESULT CStripScreen::Leave() {
  window_->set_first_visible(word_);
  return 0;
}

// Only the lower end is checked here; ScrollTo is what holds the position to the last page.
void CStripScreen::SetPosition(uint32_t value) {
  // A negative value reads as 0.
  word_ = int32_t(value) < 1 ? 0 : value;
}

// A selected add cell is reported as the index one past the last clip. HitTestStrip relies on
// this: no clip then equals the current position, so a tap on any clip selects it and leaves the
// add cell.
MRESULT CStripScreen::GetCurrentItem(uint32_t* index) {
  if (!index) return kFacadeNoArgument;
  if (add_cell_) return engine_->CountItems(index);
  return engine_->GetCurrentItem(index);
}

// The add cell is deselected only after the engine accepts the index, so a refused selection
// changes nothing. The screen and the window each hold this flag and must be changed together.
MRESULT CStripScreen::SelectItem(uint32_t index, uint32_t) {
  MRESULT result = engine_->SetCurrentItem(index);
  if (result == 0) {
    add_cell_ = false;
    window_->set_add_cell_selected(false);
    RefreshMenu();
    RefreshButtons();
  }
  return result;
}

// Clips only; callers that need the add cell as a position add it themselves.
MRESULT CStripScreen::GetItemCount(uint32_t* count) { return engine_->CountItems(count); }

void CStripScreen::OnLayoutChanged() {
  if (progress_) progress_->Relayout(window_->archive());
  CancelDrag();
}

// Clamps to the last full page, then brings the scroll bar, cell buttons and hints into line. In
// portrait strip mode 5 clips give 6 positions and 3 cells, so a request for 7 ends at 3.
void CStripScreen::ScrollTo(uint32_t first) {
  const uint32_t count = ItemCount() + (strip_mode_ ? 1 : 0);
  const int cells = VisibleCells();
  const int last = int(count) - cells;
  int target = int(first);
  if (target > last) target = last;
  // This test has to follow the one above: with 1 clip and the add cell in 3 cells, last is -1.
  if (target < 0) target = 0;
  word_ = uint32_t(target);
  window_->SetScrollRange(word_, count, cells);
  window_->UpdateCellButtons(strip_mode_);
  UpdateScrollHints();
  RepaintOwner();
}

// ---- Modes ----

MRESULT CStripScreen::EnterMode(uint32_t mode, uint32_t previous) {
  // The window records the new mode before it calls this. Here strip_mode_ is only a flag for the
  // plain strip, while window_->strip_mode() holds the mode's id. Each case sets the flag before
  // any scrolling, because the page size and the add cell depend on it.
  switch (mode) {
    case kSbScreenRemove:
      strip_mode_ = false;
      // The focus is put aside on entering the remove, insert and move modes and given back when
      // the strip mode returns.
      saved_focus_ = window_->remembered_focus();
      SetMenu(kMenuRemove);
      ScrollToSelection();
      break;
    case kSbScreenStrip:
      if (previous == kSbScreenRemove || previous == kSbScreenInsert || previous == kSbScreenMove)
        window_->set_remembered_focus(saved_focus_);
      if (previous == kSbScreenMove) move_mode_ = false;
      if (previous == kSbScreenInsertList) scroll_pending_ = true;
      if (previous == kSbScreenRemove || previous == kSbScreenInsert || previous == kSbScreenMove ||
          previous == kSbScreenInsertList)
        SetMenu(kMenuStrip);
      strip_mode_ = true;
      // Removing the last clip leads here, and then the add cell is all that can be selected.
      if (ItemCount() == 0) SelectAddCell();
      ScrollToSelection();
      RefreshMenu();
      RefreshButtons();
      break;
    case kSbScreenInsert:
      strip_mode_ = false;
      SetMenu(kMenuInsert);
      // Returning from the batch list is not a fresh entry: the focus saved earlier would
      // otherwise be replaced, and the strip would scroll away from where the insertion left it.
      if (previous != kSbScreenInsertList) {
        saved_focus_ = window_->remembered_focus();
        ScrollToSelection();
      }
      break;
    case kSbScreenMove: {
      strip_mode_ = false;
      move_mode_ = true;
      const int current = CurrentItem();
      // The target starts on the current clip, so applying the move without choosing another place
      // changes nothing.
      move_target_ = current < 0 ? 0 : uint32_t(current);
      saved_focus_ = window_->remembered_focus();
      window_->set_remembered_focus(0);
      SetMenu(kMenuMove);
      break;
    }
    case kSbScreenInsertList:
      // The window needs to know where the list was opened from, because HasAddCell keeps the add
      // cell only for a list opened from the strip.
      if (previous == kSbScreenStrip || previous == kSbScreenInsert) window_->set_strip_entry_mode(previous);
      strip_mode_ = false;
      SetMenu(kMenuBatch);
      break;
    default:
      return kFacadeNoArgument;
  }
  RepaintOwner();
  return 0;
}

// ---- Commands, controls and keys ----

MRESULT CStripScreen::OnCommand(WPARAM wparam, LPARAM) {
  // Most commands end with -1; only the two OK cases that leave a mode return 0.
  const UINT command = LOWORD(wparam);
  switch (command) {
    case kCmdOk:
      // OK stops a running batch, leaves another mode, or saves in the plain strip. The batch test
      // must come first, because the batch mode also clears strip_mode_ and would otherwise be
      // left without being stopped.
      if (window_->strip_mode() == kSbScreenInsertList) {
        StopBatch();
        return 0;
      }
      if (!strip_mode_) {
        SwitchTo(kSbScreenStrip, window_->strip_mode());
        return 0;
      }
      Save();
      break;
    case kCmdOptions:
    case kCmdOptions2:
      OutputOptions();
      break;
    case kCmdPreview:
      // There is nothing to play in an empty storyboard, so the command is ignored.
      if (ItemCount() > 0) SwitchTo(kSbScreenPreview, kSbScreenStrip);
      break;
    case kCmdSave:
      Save();
      break;
    case kCmdSaveAndExit:
      Save();
      break;
    case kCmdApplyMove:
      ApplyMove();
      break;
    case kCmdBackFromMove:
      SwitchTo(kSbScreenStrip, kSbScreenMove);
      break;
    case kCmdBackFromInsert:
      SwitchTo(kSbScreenStrip, kSbScreenInsert);
      break;
    case kCmdBackFromRemove:
      SwitchTo(kSbScreenStrip, kSbScreenRemove);
      break;
    case kCmdRemove:
      // The remove mode has no add cell, so its selection is dropped before the switch is asked
      // for.
      LeaveAddCell();
      SwitchTo(kSbScreenRemove, kSbScreenStrip);
      break;
    case kCmdDuration:
      SwitchTo(kSbScreenDuration, kSbScreenStrip);
      break;
    case kCmdTransition:
      // A negative index means the clip that is already current.
      OpenTransition(-1);
      break;
    case kCmdEffect:
      OpenEffect();
      break;
    case kCmdInsert:
      LeaveAddCell();
      SwitchTo(kSbScreenInsert, kSbScreenStrip);
      break;
    case kCmdEdit:
      EditClip();
      break;
    case kCmdBreak:
      StopBatch();
      break;
    case kCmdStripUploadOptions:
      UploadOptions();
      break;
    case kCmdInsertText:
      InsertFromPicker(4);
      break;
    default:
      break;
  }
  return -1;
}

MRESULT CStripScreen::OnControl(WPARAM wparam, LPARAM) {
  // Buttons on the window arrive here, and the Enter key sends the focused control through the
  // same path.
  const DWORD control = LOWORD(wparam);
  switch (control) {
    case kSbButtonInsert:
      LeaveAddCell();
      SwitchTo(kSbScreenInsert, kSbScreenStrip);
      break;
    case kSbButtonRemove:
      LeaveAddCell();
      SwitchTo(kSbScreenRemove, kSbScreenStrip);
      break;
    case 4: case 5: case 6: case 24: case 25: case 26: case 27: case 28: {
      // The transition buttons under the cells: 4/24 the first cell ... 27/28 the fourth.
      int place = 3;
      if (control == 4 || control == 24) place = 0;
      if (control == 5 || control == 25) place = 1;
      if (control == 6 || control == 26) place = 2;
      // The place counts from the first visible clip: with word_ at 2, control 25 is place 1 and
      // opens clip 3. Buttons under the add cell or an empty cell fall outside the count and do
      // nothing.
      const uint32_t item = word_ + uint32_t(place);
      if (item < ItemCount()) OpenTransition(int(item));
      break;
    }
    case kSbButtonEffect:
      OpenEffect();
      break;
    case kSbButtonTransition:
      OpenTransition(-1);
      break;
    case kCtrlInsertPhoto:
      InsertFromPicker(1);
      break;
    case kCtrlInsertMedia:
      InsertFromPicker(0);
      break;
    case kSbButtonText: {
      const uint32_t count = ItemCount();
      if (count <= word_ + 3) scroll_pending_ = true;
      InsertFromPicker(4);
      break;
    }
    case kCtrlInsertSound:
      InsertSound();
      break;
    case kCtrlRemoveClip:
      RemoveCurrent();
      break;
    case kCtrlRemoveAll:
      // Removing everything is the one removal that asks first.
      if (ShowMessageBox(window_->GetHwnd(), kTextRemoveAll, kTextWarning, MB_YESNO) == IDYES)
        RemoveAll();
      break;
    case kCtrlRemoveSound:
      RemoveSound();
      break;
    default:
      break;
  }
  return -1;
}

MRESULT CStripScreen::OnKeyDown(WPARAM key, LPARAM) {
  // The mode is read from the window, since the keys must tell the remove, insert, move and batch
  // modes apart and strip_mode_ cannot.
  const uint32_t mode = window_->strip_mode();
  switch (key) {
    case VK_BACK:
      if (mode == kSbScreenStrip) {
        if (window_->ConfirmExit()) Save();
      } else if (mode == kSbScreenInsertList) {
        StopBatch();
      } else {
        // The current mode goes along as the origin, because the window refuses a change to the
        // strip that does not come from one of the strip's modes.
        SwitchTo(kSbScreenStrip, mode);
      }
      return 0;
    case VK_LEFT:
    case VK_RIGHT:
      Step(key == VK_LEFT ? -1 : 1, true);
      return 0;
    case VK_UP:
    case VK_DOWN:
      // Up and down walk the buttons only in landscape; in portrait the keys are taken without
      // effect.
      if (IsLandscape() && window_->focus()) {
        FocusStep(window_->focus(), key == VK_UP ? -1 : 1);
        InvalidateRecord(UIPackId("0093"));
      }
      return 0;
    case VK_RETURN:
      // The order decides what Enter means. The add cell wins only while no control has the
      // remembered focus, a pending move comes next, and otherwise the focused control acts as if
      // it had been tapped.
      if (strip_mode_ && add_cell_ && window_->remembered_focus() == 0) {
        OpenPickerFromAddCell();
      } else if (move_mode_) {
        ApplyMove();
      } else if (const DWORD focused = FocusedControl(window_->focus())) {
        OnControl(focused, 0);
      }
      return 0;
    default:
      return 0;
  }
}

// The request is posted, not sent, so the handler that asked for it finishes before the window
// acts on it.
void CStripScreen::SwitchTo(uint32_t screen, uint32_t from) {
  PostMessageW(window_->GetHwnd(), kSbSwitchScreen, screen, from);
}

// The same selection is kept in the screen and in the window, so both are set here and both
// cleared in LeaveAddCell.
void CStripScreen::SelectAddCell() {
  add_cell_ = true;
  window_->set_add_cell_selected(true);
}

void CStripScreen::LeaveAddCell() {
  if (!add_cell_) return;
  add_cell_ = false;
  window_->set_add_cell_selected(false);
}

// The flag holds only while the picker call runs, so an insertion started from elsewhere is not
// taken for an append.
void CStripScreen::OpenPickerFromAddCell() {
  appending_ = true;
  InsertFromPicker(window_->mode() == 0 ? 1 : 0);
  appending_ = false;
}

// Closing a preview player by returning to editing; false when it stays open.
bool CStripScreen::PlayerClosed() {
  // Opening an effect, a transition, the save screen or the output options goes through this
  // first, and each of them gives up when the player stays open.
  return ReturnToEditing(engine_, window_) == 0;
}

void CStripScreen::OpenTransition(int index) {
  if (!PlayerClosed() || ItemCount() == 0) return;
  // The tapped clip is made current before the switch, and if the engine refuses it the strip
  // stays as it is.
  if (index >= 0 && engine_->SetCurrentItem(uint32_t(index)) != 0) return;
  LeaveAddCell();
  SwitchTo(kSbScreenTransition, kSbScreenStrip);
}

void CStripScreen::OpenEffect() {
  if (PlayerClosed() && ItemCount() > 0) SwitchTo(kSbScreenEffect, id_);
}

// Goes through three conditions in turn: there are clips, the save folder passes its test, and the
// player is closed. Only then is the save screen requested.
void CStripScreen::Save() {
  if (ItemCount() == 0) return;
  CMainWnd* main = GetAppGlobals();
  if (!main || !main->TestSaveFolder(true, nullptr)) return;
  if (PlayerClosed()) SwitchTo(kSbScreenSave, id_);
}

void CStripScreen::OutputOptions() {
  const StripServices& services = Services();
  CMainWnd* main = GetAppGlobals();
  if (!services.outputOptions || !main || !PlayerClosed()) return;
  // This must be a copy: after refers to the live settings, which the dialog changes, and with two
  // references nothing would ever differ.
  const OutputSettings before = main->settings().output;
  services.outputOptions(window_->GetHwnd());
  const OutputSettings& after = main->settings().output;
  const bool changed = before.saveTo != after.saveTo || before.resolution != after.resolution ||
                       before.fileFormat != after.fileFormat ||
                       std::char_traits<char16_t>::compare(before.prefix, after.prefix, 100) != 0;
  if (changed) {
    // The next save must use the new resolution: the engine takes the format again.
    window_->ApplyMovieFormat();
    window_->set_modified(true);
    SetMenuBarButton(menu_bar_ ? menu_bar_->GetHwnd() : nullptr, kCmdSave, TBSTATE_ENABLED);
  }
  // The window is redrawn even if no option changed, since the dialog lay over it and the player
  // may have been closed.
  RefreshStoryboard();
}

void CStripScreen::UploadOptions() {
  if (Services().uploadOptions) Services().uploadOptions(window_->GetHwnd());
}

// ---- Editing a clip in the video edit window ----

void CStripScreen::EditClip() {
  const StripServices& services = Services();
  // Only one editor exists at a time. The screen owns it and deletes it in CloseClipEditor.
  if (clip_editor_ || !services.openClipEditor) return;
  clip_editor_ = services.openClipEditor(window_);
}

void CStripScreen::CloseClipEditor() {
  if (!clip_editor_) return;
  const StripServices& services = Services();
  // The editor has to be asked before it is deleted; an edited clip makes the whole storyboard
  // count as modified.
  if (services.clipEditorModified && services.clipEditorModified(clip_editor_))
    window_->set_modified(true);
  CBaseWnd* editor = clip_editor_;
  // The member is cleared before the deletion, so a call back into this method while the editor
  // goes away finds nothing to close.
  clip_editor_ = nullptr;
  delete editor;
}

// ---- Removing and moving ----

void CStripScreen::RemoveCurrent() {
  const int current = CurrentItem();
  if (current < 0) return;
  // The engine goes first. If it refuses, the thumbnail list is left alone, and the two keep the
  // same order and length.
  if (engine_->RemoveItem(uint32_t(current)) != 0) return;
  window_->RemoveThumbnail(uint32_t(current));
  window_->set_modified(true);
  if (ItemCount() == 0) SelectAddCell();
  // Comes after the removal, so that the picture is that of the clip the engine now holds as
  // current, or blank if there is none.
  window_->RebuildPreviewPicture();
  SwitchTo(kSbScreenStrip, kSbScreenRemove);
}

void CStripScreen::RemoveAll() {
  // The clips leave the engine before their text pictures and temporary files are deleted, so no
  // clip is left pointing at a file that has gone.
  if (engine_->RemoveAllItems(0) != 0) return;
  FreeTextPictures();
  window_->ClearThumbnails();
  if (CTempFileList* files = window_->temp_files()) files->DeleteAll();
  SelectAddCell();
  // No clips remain to scroll over, so the strip starts again at its first position.
  word_ = 0;
  window_->set_modified(true);
  window_->RebuildPreviewPicture();
  SwitchTo(kSbScreenStrip, kSbScreenRemove);
}

void CStripScreen::RemoveSound() {
  if (engine_->RemoveBackgroundSound(0) != 0) return;
  // Without a sound there is nothing for the button to do.
  if (CCtrlBase* button = window_->GetControl(kCtrlRemoveSound)) button->Show(FALSE, TRUE);
  window_->set_modified(true);
  SwitchTo(kSbScreenStrip, kSbScreenRemove);
}

// The move mode ends in either case, even when the target was the clip's own place or the engine
// refused the move.
void CStripScreen::ApplyMove() {
  MoveCurrentToTarget();
  SwitchTo(kSbScreenStrip, kSbScreenMove);
}

bool CStripScreen::MoveCurrentToTarget() {
  const int current = CurrentItem();
  if (current < 0 || uint32_t(current) == move_target_) return false;
  // The engine must move the clip before the thumbnail does, because MoveThumbnail draws the
  // picture again from the engine at the target index.
  if (engine_->MoveItem(uint32_t(current), move_target_) != 0) return false;
  // The item's entry (thumbnail and text style) follows it.
  window_->MoveThumbnail(uint32_t(current), move_target_);
  window_->set_modified(true);
  window_->RebuildPreviewPicture();
  RefreshButtons();
  RefreshMenu();
  RepaintOwner();
  return true;
}

// ---- Helpers ----

uint32_t CStripScreen::ItemCount() {
  // A failed query counts as an empty storyboard, so callers need to handle only a count.
  uint32_t count = 0;
  if (engine_->CountItems(&count) != 0) return 0;
  return count;
}

// Gives the engine's clip and ignores the add cell, unlike GetCurrentItem. An index outside the
// count becomes -1, which also covers an empty storyboard and an engine index of 0xFFFFFFFF.
int CStripScreen::CurrentItem() {
  uint32_t index = 0;
  if (engine_->GetCurrentItem(&index) != 0) return -1;
  return index >= ItemCount() ? -1 : int(index);
}

bool CStripScreen::HasSound() {
  // A query that fails reads as no sound.
  uint32_t count = 0;
  return engine_->GetBackgroundSoundCount(&count) == 0 && count > 0;
}

// Outside the plain strip mode the page is one cell shorter: 2 in portrait and 3 in landscape,
// against 3 and 4. ScrollTo takes its last page from this.
int CStripScreen::VisibleCells() const {
  const int cells = IsPortrait() ? 3 : 4;
  return strip_mode_ ? cells : cells - 1;
}

void CStripScreen::SetMenu(UINT menu_id) {
  delete menu_bar_;
  // Cleared before the new bar is made, so a failed creation leaves a null pointer and not the
  // deleted bar; OutputOptions tests for it.
  menu_bar_ = nullptr;
  CreateMenuBar(&menu_bar_, window_->GetHwnd(), menu_id, false);
}

void CStripScreen::InvalidateRecord(uint32_t id) {
  RECT rect{};
  // If the record cannot be read nothing new is invalidated, and the call below only paints what
  // was already waiting.
  if (Record(id, &rect)) InvalidateRect(window_->GetHwnd(), &rect, FALSE);
  UpdateWindow(window_->GetHwnd());
}

void CStripScreen::RefreshStoryboard() {
  uint32_t count = ItemCount();
  window_->set_empty(count == 0);
  window_->RebuildPreviewPicture();
  window_->UpdateCellButtons(strip_mode_);
  // The indicators shown here are those of the plain strip, so the other modes keep the ones set
  // when they were entered.
  if (window_->strip_mode() == kSbScreenStrip) window_->UpdateIndicators(kSbScreenStrip, FALSE);
  RepaintOwner();
}

void CStripScreen::RepaintOwner() {
  // The whole client area is marked without erasing the background, and UpdateWindow then paints
  // it before this returns instead of waiting for the message queue.
  InvalidateRect(window_->GetHwnd(), nullptr, FALSE);
  UpdateWindow(window_->GetHwnd());
}
