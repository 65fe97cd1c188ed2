// The row of choices shared by the effect and transition screens.
#include "app/screens/effect_screen_strip.h"

#include <cstdlib>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen_support.h"
#include "app/shell/engine_facade.h"
#include "framework/command_bar.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "platform/layout_archive.h"
#include "platform/sync.h"

namespace {

constexpr UINT kMenuChoice = 199;
constexpr UINT kCmdChoiceApply = 40027;
constexpr UINT kCmdChoiceApplyAll = 40122;
constexpr UINT kCmdChoiceCancel = 40029;
// COLORREF keeps red in its low byte, so 0x0000FF is pure red, not blue.
constexpr COLORREF kRed = 0x0000FF;
// The frames of the wide cells, the fifth in landscape only.
constexpr uint32_t kCellFrames[] = {UIPackId("9030"), UIPackId("0130"), UIPackId("1130"),
                                    UIPackId("2130"), UIPackId("7114")};

}  // namespace

// The remainder runs from 0 to 11 and is shifted up by one, so 0 is not a possible type; a random
// 25 leaves 1 and gives type 2.
uint32_t RandomTransitionType() { return uint32_t(MRandom() % 12) + 1; }

namespace {
MRESULT IgnoreEditorNotice(uintptr_t, uintptr_t, void*) { return 0; }
}  // namespace

MRESULT ReturnToEditing(CEngineFacade* engine, CStoryboardWnd* window) {
  return engine->OpenObject(kFacadeEditor, IgnoreEditorNotice, window, nullptr);
}

// The toggle flips between running and held, so states 1, 3 and 4 must return before it; calling
// it there would set a resting player going.
bool HoldPlayer(CEngineFacade* engine) {
  uint32_t state = 0;
  if (engine->GetPlayerState(&state) != 0) return false;
  if (state == 1 || state == 3 || state == 4) return true;
  return engine->PlayerTogglePlay() == 0;
}

// The row table is borrowed and not copied, so it has to outlive the screen.
CChoiceStripScreen::CChoiceStripScreen(uint32_t id, CStoryboardWnd* owner, CEngineFacade* engine,
                                       const Row* rows, int count, uint32_t name_record,
                                       uint32_t counter_record)
    : CScreen(id, owner, engine),
      window_(owner),
      rows_(rows),
      row_count_(count),
      name_record_(name_record),
      counter_record_(counter_record) {}

// Also cleans up after a CreateCommon that stopped halfway: the vector holds just the pictures
// made so far, and the font may still be null.
CChoiceStripScreen::~CChoiceStripScreen() {
  for (HBITMAP bitmap : bitmaps_)
    if (bitmap) DeleteObject(bitmap);
  delete menu_bar_;
  if (font_) DeleteObject(font_);
}

// Pictures are appended in row order, so an index into bitmaps_ is also the row number that Paint
// uses. An early return leaves what was already created to the destructor.
MRESULT CChoiceStripScreen::CreateCommon(uint32_t video_record) {
  CreateMenuBar(&menu_bar_, window_->GetHwnd(), kMenuChoice, false);
  for (int row = 0; row < row_count_; ++row) {
    HBITMAP bitmap =
        CreateDibFromLayoutImage(window_->GetHwnd(), window_->archive(), rows_[row].bitmap);
    if (!bitmap) return kScreenNoAnswer;
    bitmaps_.push_back(bitmap);
  }
  if (!window_->Layout(TRUE)) return kScreenNoAnswer;
  window_->SetVideoOutput(video_record);
  font_ = CreateScreenFont(window_->GetFontFace(), window_->GetFontSize());
  if (!font_) return kScreenNoAnswer;
  return engine_->GetCurrentItem(&item_);
}

// Held between 1 and the number of rows, so a window that reports no cells still gives a usable
// range.
int CChoiceStripScreen::Cells() const {
  const int cells = window_->wide_cell_count();
  if (cells < 1) return 1;
  return cells > row_count_ ? row_count_ : cells;
}

// The range is half open and pulled back at the end of the row so that no cell stays empty: with
// nine rows, five cells and first_ at 6, the end would be 11, so rows 4 to 8 are shown. first_
// itself is not changed; Rescroll stores the corrected value.
void CChoiceStripScreen::VisibleRange(int* first, int* end) const {
  const int cells = Cells();
  *first = first_;
  *end = first_ + cells;
  if (*end >= row_count_) {
    *first = row_count_ - cells;
    *end = row_count_;
  }
}

void CChoiceStripScreen::EnsureRowVisible() {
  uint32_t first = uint32_t(first_);
  window_->EnsureVisible(uint32_t(row_count_), selected_, &first, uint32_t(Cells()));
  first_ = int(first);
}

// Cells are numbered from the first visible row, hence row - first. PtInRect leaves out the right
// and bottom edges, so a point on the border of two touching cells belongs to one of them.
int CChoiceStripScreen::RowAt(int x, int y) const {
  int first = 0, end = 0;
  VisibleRange(&first, &end);
  const RECT* cells = window_->wide_cells();
  const POINT pen{x, y};
  for (int row = first; row < end; ++row)
    if (PtInRect(&cells[row - first], pen)) return row;
  return -1;
}

// Stops at both ends instead of wrapping round. At an end ChangeTo is not called, so holding the
// key there causes no repeated work in the derived screen.
bool CChoiceStripScreen::StepSelection(int delta) {
  int row = selected_ + delta;
  if (row < 0) row = 0;
  if (row > row_count_ - 1) row = row_count_ - 1;
  if (row == selected_) return false;
  ChangeTo(row, false);
  return true;
}

// Records that the layout lacks are skipped. UpdateWindow paints at once, so selected_ and first_
// must already hold their new values when this is called.
void CChoiceStripScreen::InvalidateChoice(bool with_strip) {
  HWND hwnd = window_->GetHwnd();
  for (uint32_t record : {name_record_, counter_record_, UIPackId("9300"), UIPackId("5400")}) {
    if (!with_strip && record == UIPackId("5400")) continue;
    RECT rect{};
    if (ReadLayoutRect(window_->archive(), record, &rect)) InvalidateRect(hwnd, &rect, FALSE);
  }
  UpdateWindow(hwnd);
}

void CChoiceStripScreen::SwitchBack() {
  // Posted rather than sent, so the handler that asked for the switch returns before the window
  // acts on it.
  PostMessageW(window_->GetHwnd(), WM_USER + 0x132, kSbScreenStrip, id_);
}

void CChoiceStripScreen::ScrollTo(uint32_t position) {
  int first = int(position);
  // The upper limit comes first and zero last, so the result cannot be negative. With nine rows
  // and five cells, position 8 becomes 4. The selection stays where it is and may scroll out of
  // sight.
  if (first > row_count_ - Cells()) first = row_count_ - Cells();
  if (first < 0) first = 0;
  first_ = first;
  window_->SetScrollRange(uint32_t(first_), uint32_t(row_count_), uint32_t(Cells()));
  InvalidateChoice(true);
}

// Takes over the corrected start from VisibleRange, which matters when the number of cells grows:
// first_ at 5 fits four cells of nine rows, but with five cells it has to become 4.
void CChoiceStripScreen::Rescroll() {
  int first = 0, end = 0;
  VisibleRange(&first, &end);
  first_ = first;
  window_->SetScrollRange(uint32_t(first), uint32_t(row_count_), uint32_t(Cells()));
  RECT rect{};
  if (ReadLayoutRect(window_->archive(), UIPackId("5400"), &rect))
    InvalidateRect(window_->GetHwnd(), &rect, FALSE);
  UpdateWindow(window_->GetHwnd());
}

void CChoiceStripScreen::OnLayoutChanged() {
  window_->Layout(TRUE);
  Rescroll();
}

MRESULT CChoiceStripScreen::OnCommand(WPARAM wparam, LPARAM) {
  switch (LOWORD(wparam)) {
    case kCmdChoiceApply:
      return Apply();
    case kCmdChoiceApplyAll:
      // Apply takes no argument, so the flag must be set before the call.
      apply_all_ = true;
      return Apply();
    case kCmdChoiceCancel:
    case IDOK:
      return Cancel();
    default:
      return -1;
  }
}

MRESULT CChoiceStripScreen::OnKeyDown(WPARAM key, LPARAM) {
  switch (key) {
    case VK_RETURN:
      return Apply();
    case VK_BACK:
      return Cancel();
    case VK_LEFT:
    case VK_RIGHT:
      StepSelection(key == VK_LEFT ? -1 : 1);
      return 0;
    default:
      return -1;
  }
}

// A press can choose a cell and also start a swipe. The swipe is then sampled at intervals of at
// least kSwipePause, and each sample moves the selection by one row at most.
MRESULT CChoiceStripScreen::OnPen(UINT message, int x, int y, bool in_band) {
  switch (message) {
    case WM_LBUTTONDOWN: {
      const int row = RowAt(x, y);
      if (row >= 0) {
        HapticsPlay(TRUE);
        if (row != selected_) ChangeTo(row, true);
      }
      if (in_band) {
        pen_down_ = true;
        last_x_ = x;
        last_y_ = y;
        step_time_ = GetTickCount();
      }
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: {
      if (pen_down_ && in_band) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. An early move ends here with 1, but an early release goes on, so that tracking
        // is still ended below.
        if (GetTickCount() - step_time_ < kSwipePause) {
          if (message == WM_MOUSEMOVE) return 1;
        } else {
          const int distance = x - last_x_;
          if (std::abs(distance) >= kSwipeDistance) StepSelection(distance > 0 ? 1 : -1);
          // The origin moves with every sample, even one that was too short, so the distance
          // counts per interval and slow drifting does not add up to a step.
          last_x_ = x;
          last_y_ = y;
          step_time_ = GetTickCount();
        }
      }
      if (message == WM_LBUTTONUP) {
        // Cleared outside the band as well, or later moves would still count as a swipe.
        pen_down_ = false;
        if (RowAt(x, y) >= 0) HapticsPlay(FALSE);
      }
      return 0;
    }
    default:
      return -1;
  }
}

MRESULT CChoiceStripScreen::Paint(HDC dc, PAINTSTRUCT* paint) {
  const RECT* dirty = &paint->rcPaint;
  const bool portrait = IsPortrait();
  HGDIOBJ old_font = SelectObject(dc, font_);
  SetTextColor(dc, kScreenText);
  SetBkMode(dc, TRANSPARENT);
  RECT rect{};
  if (ReadLayoutRect(window_->archive(), name_record_, &rect)) {
    WString name;
    CResourceLib::GetInstance()->LoadString(name, rows_[selected_].name);
    // An empty WString may hand out a null pointer, which std::u16string cannot be built from.
    std::u16string text = name.GetString() ? name.GetString() : u"";
    // Line breaks are dropped without a space in their place, so a name stored as "A\nB" is drawn
    // as "AB" in portrait.
    if (portrait) {
      std::u16string joined;
      for (char16_t c : text)
        if (c != u'\n') joined.push_back(c);
      text = joined;
    }
    DrawTextW(dc, text.c_str(), -1, &rect, portrait ? DT_RIGHT | DT_VCENTER : 0);
  }
  if (ReadLayoutRect(window_->archive(), counter_record_, &rect)) {
    WString counter;
    counter.Format(u"%ld / %ld", long(selected_ + 1), long(row_count_));
    DrawTextW(dc, counter.GetString(), -1, &rect, portrait ? DT_RIGHT | DT_VCENTER : DT_VCENTER);
  }
  // Called while the screen's font, text colour and transparent background are still selected, so
  // derived screens can draw text straight away.
  PaintExtra(dc, dirty);
  // font_ must not stay selected in the DC, because the destructor could not delete it then.
  SelectObject(dc, old_font);

  int first = 0, end = 0;
  VisibleRange(&first, &end);
  const RECT* cells = window_->wide_cells();
  for (int row = first; row < end; ++row) {
    const RECT& cell = cells[row - first];
    RECT meet{};
    if (IntersectRect(&meet, &cell, dirty) && bitmaps_.size() > size_t(row))
      DrawBitmap(dc, cell.left + 2, cell.top + 2, bitmaps_[row]);
  }
  // Uses the window's own count and not Cells(), so a cell without a row still gets its frame; the
  // limit of 5 is the length of kCellFrames.
  const int frames = window_->wide_cell_count();
  for (int k = 0; k < frames && k < 5; ++k) window_->DrawCellFrame(dc, dirty, kCellFrames[k]);
  if (selected_ >= first && selected_ < end) {
    const RECT& cell = cells[selected_ - first];
    // The red frame reaches two pixels beyond the cell on each side, so a cell from 10 to 50 is
    // framed from 8 to 52. The dirty test uses this larger box, and drawing it after the cell
    // frames keeps it on top.
    RECT frame{cell.left - 2, cell.top - 2, cell.right + 2, cell.bottom + 2};
    RECT meet{};
    if (IntersectRect(&meet, &frame, dirty)) DrawFrame(dc, &frame, 2, kRed);
  }
  window_->DrawTitle(dc, id_);
  return 0;
}
