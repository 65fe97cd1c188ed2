// The strip screen's pen and timers, and how the selection moves and the strip scrolls: taps,
// swipes across the strip, dragging a clip to another cell, and the notices it answers.
#include <cstdlib>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/screens/strip_screen_ids.h"
#include "app/screens/strip_screen_support.h"
#include "app/shell/engine_facade.h"
#include "framework/base_func.h"
#include "framework/command_bar.h"
#include "framework/ctrl_base.h"
#include "framework/names.h"
#include "platform/layout_archive.h"

using namespace strip;

namespace {

// The wait, in milliseconds, between one-cell scroll steps while a dragged clip is held against a
// side of the window.
constexpr UINT kDragScrollPeriod = 500;

}  // namespace

bool CStripScreen::Record(uint32_t id, RECT* rect) const {
  return ReadLayoutRect(window_->archive(), id, rect);
}

// False when the layout has no such record. PtInRect leaves out the right and bottom edges, so a
// strip from 0 to 320 takes x = 319 but not 320.
bool CStripScreen::OnStrip(int x, int y) const {
  RECT strip{};
  const POINT pen{x, y};
  return Record(UIPackId("4400"), &strip) && PtInRect(&strip, pen);
}

// Returns 0 for a message dealt with here and -1 for one that is left to the caller.
MRESULT CStripScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // The halves are read as signed because a drag captures the pen: left of the window, 0xFFFB must
  // read as -5, not 65531.
  const int x = int16_t(LOWORD(lparam)), y = int16_t(HIWORD(lparam));
  switch (message) {
    case WM_LBUTTONDOWN:
      if (!progress_) PenDown(x, y);
      return 0;
    case WM_MOUSEMOVE:
      if (!progress_) PenMove(x, y);
      return 0;
    case WM_LBUTTONUP:
      // Unlike the other two pen messages this one is not held back by progress_, so that a swipe
      // or drag already begun still ends and gives up the capture.
      PenUp(x, y);
      return 0;
    case WM_TIMER:
      // The flags are tested as well as the id because KillTimer does not take back a WM_TIMER
      // that is already queued.
      if (wparam == kTimerInsert && insert_timer_) BatchTick();
      if (wparam == kTimerDragScroll && drag_timer_) DragScrollTick();
      return 0;
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
    case WM_INITMENUPOPUP:
      CancelDrag();
      return 0;
    case kSbFocusMoved:
      if (strip_mode_) InvalidateRecord(UIPackId("0093"));
      return 0;
    case kSbItemChanged:
      // The video edit window this screen opened has closed.
      if (clip_editor_) {
        CloseClipEditor();
        window_->SetVideoOutput(UIPackId("0000"));
        RefreshStoryboard();
        if (menu_bar_)
          SetMenuBarButton(menu_bar_->GetHwnd(), kCmdSave,
                           window_->modified() ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE);
      }
      return 0;
    case kSbDeviceNotice:
    case kSbKeypadNotice:
    case kSbBatteryNotice:
      // A battery notice counts only with wparam 4; the device and keypad notices always go on to
      // stop the batch and the drag.
      if (message == kSbBatteryNotice && wparam != 4) return 0;
      if (clip_editor_) SendMessageW(clip_editor_->GetHwnd(), message, wparam, lparam);
      StopBatch();
      CancelDrag();
      return 0;
    default:
      return -1;
  }
}

// ---- Pen ----

void CStripScreen::PenDown(int x, int y) {
  BOOL on_add = FALSE, hit = FALSE;
  window_->HitTestStrip(x, y, move_mode_, &on_add, &hit);
  if (on_add && strip_mode_) {
    HapticsPlay(TRUE);
    OpenPickerFromAddCell();
    return;
  }
  if (hit) {
    HapticsPlay(TRUE);
    LeaveAddCell();
    RefreshMenu();
    RefreshButtons();
    // The item is read after the hit test, so the drag takes whichever clip is current by then.
    const int current = CurrentItem();
    if (strip_mode_ && current >= 0) StartDrag(uint32_t(current), x, y);
  }
  // A swipe is noted even when a drag has just begun; PenMove and PenUp both hold it back while
  // dragging_ is set.
  if (OnStrip(x, y)) {
    swiping_ = true;
    swipe_x_ = x;
    swipe_time_ = GetTickCount();
  }
}

// A swipe steps once kSwipePause has passed and the pen is kSwipeDistance away: down at x = 200
// and at 110 after 500 ms gives one step, and the next is measured from 110.
void CStripScreen::PenMove(int x, int y) {
  // A drag is not a swipe: the selection stays on the dragged clip.
  if (!move_mode_ && swiping_ && !dragging_ && OnStrip(x, y) &&
      GetTickCount() - swipe_time_ >= kSwipePause)
    SwipeStep(x);
  if (dragging_) MoveDrag(x, y);
}

void CStripScreen::PenUp(int x, int y) {
  // This has no pause test, so a flick shorter than 500 ms still steps once, and in move mode it
  // is the only swipe step. It must come before EndDrag, which clears dragging_; otherwise the end
  // of a drag would also count as a swipe.
  if (swiping_ && !dragging_) SwipeStep(x);
  swiping_ = false;
  if (dragging_) EndDrag(x, y, true);
  if (OnStrip(x, y)) HapticsPlay(FALSE);
}

void CStripScreen::SwipeStep(int x) {
  const int distance = x - swipe_x_;
  if (std::abs(distance) < kSwipeDistance) return;
  Step(distance < 0 ? -1 : 1, true);
  // The start point moves only when the distance was reached, so shorter moves add up: 50 and then
  // 40 the same way make one step.
  swipe_x_ = x;
  swipe_time_ = GetTickCount();
  if (window_->strip_mode() == kSbScreenStrip) window_->UpdateIndicators(kSbScreenStrip, TRUE);
}

// ---- Dragging a clip ----

void CStripScreen::StartDrag(uint32_t item, int x, int y) {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  // Without a thumbnail there is nothing to draw under the pen, so no drag starts and the touch
  // remains a plain selection.
  if (window_->GetThumbnail(item, &pixels, &width, &height) != 0 || width <= 0 || height <= 0)
    return;
  dragging_ = true;
  drag_item_ = item;
  move_target_ = item;
  drag_width_ = width;
  drag_height_ = height;
  drag_rect_ = RECT{x - drag_width_ / 2, y - drag_height_ / 2, 0, 0};
  drag_rect_.right = drag_rect_.left + drag_width_;
  drag_rect_.bottom = drag_rect_.top + drag_height_;
  // With the capture the window gets the pen's release even outside its borders, so the drag
  // cannot be left hanging.
  SetCapture(window_->GetHwnd());
}

void CStripScreen::MoveDrag(int x, int y) {
  RECT client{};
  GetClientRect(window_->GetHwnd(), &client);
  int left = x - drag_width_ / 2, top = y - drag_height_ / 2;
  // The far edge is limited first and zero last, so a picture larger than the window ends at 0. In
  // a window 240 wide a picture 60 wide has left between 0 and 180.
  if (left > client.right - drag_width_) left = client.right - drag_width_;
  if (left < 0) left = 0;
  if (top > client.bottom - drag_height_) top = client.bottom - drag_height_;
  if (top < 0) top = 0;
  const RECT old = drag_rect_;
  drag_rect_ = RECT{left, top, left + drag_width_, top + drag_height_};
  // Both the old and the new place are repainted; without the old one the picture would leave a
  // trail.
  InvalidateRect(window_->GetHwnd(), &old, FALSE);
  InvalidateRect(window_->GetHwnd(), &drag_rect_, FALSE);
  // The limited position tells the side: in that 240 window left = 0 scrolls back, left = 180
  // scrolls on, and anything between stops the scrolling.
  const int direction = left == 0 ? -1 : left == client.right - drag_width_ ? 1 : 0;
  if (direction != scroll_direction_ && drag_timer_) {
    KillTimer(window_->GetHwnd(), kTimerDragScroll);
    drag_timer_ = 0;
  }
  scroll_direction_ = direction;
  // The timer is set only when none runs. Setting it again would restart its period, and a pen
  // trembling at the edge would put off the scroll on each move.
  if (direction && !drag_timer_ &&
      SetTimer(window_->GetHwnd(), kTimerDragScroll, kDragScrollPeriod, nullptr))
    drag_timer_ = kTimerDragScroll;
  UpdateWindow(window_->GetHwnd());
}

void CStripScreen::EndDrag(int x, int y, bool apply) {
  if (!dragging_) return;
  // Cleared first, so that a CancelDrag arriving during the calls below finds nothing left to end.
  dragging_ = false;
  ReleaseCapture();
  if (drag_timer_) KillTimer(window_->GetHwnd(), kTimerDragScroll);
  drag_timer_ = 0;
  scroll_direction_ = 0;
  InvalidateRect(window_->GetHwnd(), &drag_rect_, FALSE);
  if (apply) {
    // The cell under the pen becomes the dragged clip's place.
    move_target_ = drag_item_;
    BOOL on_add = FALSE, hit = FALSE;
    window_->HitTestStrip(x, y, TRUE, &on_add, &hit);
    // The hit test reports the cell through move_target_, so it is read here and then set back to
    // the clip itself; a drop that is refused below leaves no foreign target behind.
    const uint32_t target = move_target_;
    move_target_ = drag_item_;
    if (hit && !on_add && target != drag_item_ && target < ItemCount() &&
        engine_->SetCurrentItem(drag_item_) == 0) {
      move_target_ = target;
      MoveCurrentToTarget();
    }
  }
  UpdateWindow(window_->GetHwnd());
}

void CStripScreen::DragScrollTick() {
  if (!dragging_ || !scroll_direction_) return;
  // Only the view scrolls; the selection and the dragged item stay as they are.
  Step(scroll_direction_, false);
}

void CStripScreen::CancelDrag() {
  if (!dragging_) return;
  EndDrag(0, 0, false);
}

// ---- Selection and scrolling ----

bool CStripScreen::Step(int delta, bool select) {
  const uint32_t n = ItemCount();
  if (n == 0) return false;
  const int cells = VisibleCells();
  if (!select) {
    // The first visible cell is kept between 0 and n - cells: with 10 items and 4 cells it stops
    // at 6, and a further step returns false without repainting. With fewer items than cells it
    // stays 0.
    int first = int(word_) + delta;
    const int last = int(n) - cells;
    if (first > last) first = last;
    if (first < 0) first = 0;
    if (uint32_t(first) == word_) return false;
    word_ = uint32_t(first);
    window_->SetScrollRange(word_, n + (strip_mode_ ? 1 : 0), cells);
    window_->UpdateCellButtons(strip_mode_);
    UpdateScrollHints();
    RepaintOwner();
    return true;
  }
  // In move mode only the target cell moves, within the items; the engine's current item is left
  // alone.
  if (move_mode_) {
    int target = int(move_target_) + delta;
    if (target > int(n) - 1) target = int(n) - 1;
    if (target < 0) target = 0;
    if (uint32_t(target) == move_target_) return false;
    move_target_ = uint32_t(target);
    ScrollToSelection();
    RepaintOwner();
    return true;
  }
  const int current = CurrentItem();
  if (delta < 0 && !add_cell_ && current <= 0) return false;
  if (delta > 0 && add_cell_) return false;
  int next;
  // The add cell lies behind the last item, so a step back from it lands on item n - 1 whatever
  // the current item is.
  if (add_cell_) {
    next = int(n) - 1;
  } else {
    next = current + delta;
    if (next < 0) next = 0;
  }
  // With 5 items, a step on from item 4 gives 5: the strip goes to its add cell, while the other
  // mode stays on item 4.
  if (next >= int(n)) {
    if (!strip_mode_) {
      next = int(n) - 1;
    } else {
      SelectAddCell();
    }
  }
  if (!add_cell_ || next < int(n)) {
    // If the engine refuses the item, the add cell is not left and nothing is redrawn.
    if (engine_->SetCurrentItem(uint32_t(next)) != 0) return false;
    LeaveAddCell();
  }
  ScrollToSelection();
  window_->RebuildPreviewPicture();
  RefreshMenu();
  RefreshButtons();
  RepaintOwner();
  return true;
}

void CStripScreen::ScrollToSelection() {
  const uint32_t n = ItemCount();
  const int cells = VisibleCells();
  const int positions = int(n) + (strip_mode_ ? 1 : 0);
  const int current = CurrentItem();
  // The cell to bring into view is the move target, the add cell (index n) or the current item,
  // with 0 when there is none.
  int selection = move_mode_ ? int(move_target_) : add_cell_ ? int(n) : current < 0 ? 0 : current;
  int first = int(word_);
  if (selection < first) {
    first = selection;
  } else if (selection >= first + cells) {
    // Scrolls just far enough: with 4 cells from 0, selection 5 gives first = 2, which shows 2 to
    // 5.
    first = selection - cells + 1;
    if (first > positions - cells) first = positions - cells;
  }
  // A pending scroll puts the selection in the first cell instead, once, and waits until there are
  // enough items to fill the cells. With 10 items, 4 cells and selection 9, first is limited to 7.
  if (scroll_pending_ && int(n) >= cells) {
    first = selection;
    if (first > int(n) - cells + 1) first = int(n) - cells + 1;
    scroll_pending_ = false;
  }
  if (first < 0) first = 0;
  word_ = uint32_t(first);
  window_->SetScrollRange(word_, uint32_t(positions), cells);
  window_->UpdateCellButtons(strip_mode_);
  UpdateScrollHints();
}

void CStripScreen::UpdateScrollHints() {
  const int positions = int(ItemCount()) + (strip_mode_ ? 1 : 0);
  const bool before = word_ > 0;
  // With 5 positions, 4 cells and word_ = 0, nothing lies before and one cell lies after, so
  // controls 530 and 536 are shown and 535 and 531 hidden.
  const bool after = int(word_) + VisibleCells() < positions;
  // Each side shows its plain mark, or in its place the mark that more lies that way.
  const struct {
    DWORD id;
    bool shown;
  } marks[] = {{530, !before}, {535, before}, {531, !after}, {536, after}};
  for (const auto& mark : marks)
    if (CCtrlBase* control = window_->GetControl(mark.id)) control->Show(mark.shown, TRUE);
}
