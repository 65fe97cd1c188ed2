/*
 * Lets the user set a clip's start and end by dragging the bar's handles, by two buttons that take
 * the bar's position, or by a reset to the whole clip. Create takes the marks from the owner
 * window's clip range, and changes go through Apply, which passes them on to the window, the bar
 * and the menu. While the tool is open the engine plays the whole clip; PrepareLeave gives it the
 * trimmed range.
 */
#include "app/screens/trim_screen.h"

#include <commctrl.h>

#include "app/screens/video_edit_wnd.h"
#include "app/shell/engine_facade.h"
#include "framework/command_bar.h"
#include "framework/names.h"
#include "framework/slider_ctrl.h"

namespace {

constexpr UINT kStringResetStandalone = 249;  // "Reset Trimming"
constexpr UINT kStringReset = 262;            // "Reset Trimming"
constexpr DWORD kCtrlSetStart = 213;
constexpr DWORD kCtrlSetEnd = 214;
constexpr int kBarStep = 500;

}  // namespace

CTrimScreen::CTrimScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone)
    : CVideoToolScreen(kScreenTrim, owner, engine, standalone) {}

MRESULT CTrimScreen::Create() {
  if (!window_->font() || !MakeMenu(kStringResetStandalone, kStringReset))
    return kFacadeWrongState;
  EnableMenuBarItem(menu_bar_->GetHwnd(), kCmdToolTrim, MF_BYCOMMAND | MF_GRAYED);
  if (!TakeOwnerParts(kCtrlTrimBar)) return 1;
  duration_ = window_->clip_length();
  trim_start_ = clip_start_;
  // A stored end past the clip is cut to its length: 12000 in a clip of 9000 becomes 9000. Whole()
  // relies on this when it compares the end with duration_.
  trim_end_ = clip_end_ > duration_ ? duration_ : clip_end_;
  bar_->SetRange(0, int(duration_), FALSE);
  bar_->SetPos(0, FALSE);
  bar_->SetSpan(int(trim_start_), int(trim_end_), FALSE);
  bar_->ShowStartHandle(TRUE, FALSE);
  bar_->ShowEndHandle(TRUE, FALSE);
  bar_->SetStep(kBarStep);
  bar_->min_span = 0;
  bar_->Redraw(FALSE);
  // The player shows the whole clip, so that the marks can go anywhere in it.
  engine_->SetItemPlayRange(item_, 0, duration_);
  if (MRESULT result = OpenPlayer()) return result;
  UpdateMenus();
  window_->InvalidateRect(nullptr, FALSE);
  window_->UpdateWindow();
  return 0;
}

MRESULT CTrimScreen::Leave() {
  window_->SetClipRange(trim_start_, trim_end_);
  return 0;
}

void CTrimScreen::OnLayoutChanged() {
  CVideoToolScreen::OnLayoutChanged();
  if (bar_) bar_->SetSpan(int(trim_start_), int(trim_end_), TRUE);
}

// The reset command is grayed while the marks already span the whole clip. The save button is
// touched only in standalone use and follows the window's unsaved state.
void CTrimScreen::UpdateMenus() {
  if (!menu_bar_) return;
  const HWND bar = menu_bar_->GetHwnd();
  EnableMenuBarItem(bar, kCmdToolRemove, MF_BYCOMMAND | (Whole() ? MF_GRAYED : MF_ENABLED));
  if (standalone_)
    SetMenuBarButton(bar, kCmdToolSave,
                     window_->no_unsaved_changes() ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED);
}

void CTrimScreen::Labels(uint32_t* start, bool* start_shown, uint32_t* end, bool* end_shown) {
  *start = trim_start_;
  *end = trim_end_;
  *start_shown = *end_shown = true;
}

void CTrimScreen::Apply(uint32_t start, uint32_t end) {
  // Compared before the members are overwritten, so that only the label whose value changed is
  // redrawn.
  const bool start_moved = start != trim_start_, end_moved = end != trim_end_;
  trim_start_ = start;
  trim_end_ = end;
  window_->SetClipRange(start, end);
  if (bar_) bar_->SetSpan(int(start), int(end), TRUE);
  // Has to come before UpdateMenus, which reads this flag to set the save button.
  window_->set_no_unsaved_changes(false);
  UpdateMenus();
  if (start_moved) RedrawArea(start_rect_);
  if (end_moved) RedrawArea(end_rect_);
}

// True means the control belongs to this tool, even when the mark itself was refused.
bool CTrimScreen::OnToolControl(DWORD control) {
  if (control != kCtrlSetStart && control != kCtrlSetEnd) return false;
  const uint32_t mark = bar_ ? uint32_t(bar_->GetPos() > 0 ? bar_->GetPos() : 0) : 0;
  if (control == kCtrlSetStart) {
    // A start must leave at least the minimum span before the end.
    if (mark + kMinimumSpan < trim_end_) Apply(mark, trim_end_);
  } else if (mark > trim_start_ + kMinimumSpan) {
    // Here the start is the fixed side: with a start at 1000, an end at 1501 is taken and 1500 is
    // not.
    Apply(trim_start_, mark);
  }
  return true;
}

bool CTrimScreen::OnToolCommand(UINT command) {
  if (command != kCmdToolRemove) return false;
  if (Whole()) return true;
  Apply(0, duration_);
  // The play range is set while the player is closed, and opening it again makes it play with that
  // range. If it does not close, the marks are reset all the same.
  if (ClosePlayer() == 0) {
    engine_->SetItemPlayRange(item_, 0, duration_);
    OpenPlayer();
  }
  RedrawArea(start_rect_);
  RedrawArea(end_rect_);
  return true;
}

// Handles the bar's notices: the end of a drag, a moved handle or a moved thumb. The last two are
// told apart by comparing the bar's span with the stored marks.
void CTrimScreen::OnMarkers(WORD event) {
  if (!bar_) return;
  if (event == kCtrlSpanChanged) {
    // A marker let go: a playing player pauses so that the user sees the new mark.
    uint32_t state = 0;
    if (player_open_ && engine_->GetPlayerState(&state) == 0 && state == kPlayerStatePlaying)
      window_->CloseOverlappingAndPause(TRUE);
    return;
  }
  int start = 0, end = 0;
  bar_->GetSpan(&start, &end);
  // The span is put in order before it becomes unsigned: a start of -20 becomes 0, and an end
  // before the start is raised to it.
  if (start < 0) start = 0;
  if (end < start) end = start;
  if (uint32_t(start) != trim_start_ || uint32_t(end) != trim_end_) {
    Apply(uint32_t(start), uint32_t(end));
    return;
  }
  // The thumb moved: the display follows only where the player can go.
  uint32_t flag = 0;
  const uint32_t value = uint32_t(bar_->GetPos() > 0 ? bar_->GetPos() : 0);
  // Where the engine refuses the position, the thumb jumps back to position_.
  if (player_open_ && (engine_->PlayerCanSeek(value, &flag) != 0 || flag != 1))
    bar_->SetPos(int(position_), TRUE);
}

bool CTrimScreen::PrepareLeave(uint32_t next_screen) {
  // The base class may refuse to leave; the engine then keeps the whole clip as its range, since
  // the tool stays open.
  if (!CVideoToolScreen::PrepareLeave(next_screen)) return false;
  // The engine plays and saves the trimmed range from here on.
  window_->SetClipRange(trim_start_, trim_end_);
  engine_->SetItemPlayRange(item_, trim_start_, trim_end_);
  return true;
}
