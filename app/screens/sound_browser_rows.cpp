// The sound browser's list: its controls, the rows with names and durations, the page buttons,
// the scroll bar and the moves of the selection.
#include <algorithm>
#include <new>

#include "app/screens/sound_browser.h"
#include "framework/button_ctrl.h"
#include "framework/base_func.h"
#include "framework/draw_util.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kStringNoData = 223;  // "(No Data)"
constexpr UINT kStringFace = 215;
constexpr int kRowFontHeight = 14;
constexpr COLORREF kRowText = RGB(0, 0, 0), kSelectedRowText = RGB(255, 255, 255);
constexpr int kMinThumb = 5;

// Each row's placement and the rectangle of its texts.
const char kRowRecords[CFileBrowserDlg::kMaxRows][2][5] = {
    {"1163", "2163"}, {"3163", "4163"}, {"5163", "6163"}, {"7163", "8163"},
    {"9163", "0263"}, {"1263", "2263"}, {"3263", "4263"}, {"5263", "6263"},
    {"5324", "6324"}, {"7324", "8324"}, {"9324", "0424"}};

// The list's font and a colour on a context for as long as it lives; transparent text.
class ListText {
 public:
  // Saves the context's old settings as it replaces them. If the font cannot be made, font_ stays
  // null and the text comes out in whatever font the context already has.
  ListText(HDC dc, int weight, COLORREF color) : dc_(dc) {
    LOGFONTW style{};
    WString face;
    CResourceLib::GetInstance()->LoadString(face, kStringFace);
    InitTextStyle(&style, kRowFontHeight, weight, false, false, face.GetString());
    font_ = CreateFontIndirectW(&style);
    old_font_ = font_ ? SelectObject(dc_, font_) : nullptr;
    old_mode_ = ::SetBkMode(dc_, TRANSPARENT);
    old_color_ = ::SetTextColor(dc_, color);
  }
  ~ListText() {
    ::SetTextColor(dc_, old_color_);
    ::SetBkMode(dc_, old_mode_);
    // The old font goes back before the delete, since GDI must not be asked to delete a font that
    // is still selected in a context.
    if (font_) {
      SelectObject(dc_, old_font_);
      DeleteObject(font_);
    }
  }
  // A copy would restore the context and delete the font a second time.
  ListText(const ListText&) = delete;
  ListText& operator=(const ListText&) = delete;

 private:
  HDC dc_;
  HFONT font_ = nullptr;
  HGDIOBJ old_font_ = nullptr;
  int old_mode_ = 0;
  COLORREF old_color_ = 0;
};

// A row of the list: the row's picture, the file name in the left two thirds of its text area
// and the duration, right-aligned, in the right third; both cut with "..." when too long.
class CSoundRowCtrl : public CButtonCtrl {
 public:
  explicit CSoundRowCtrl(CDrawTarget* target) : CButtonCtrl(target) {}

  // Only stores the texts, with null taken as empty; the caller has to repaint, as FillRows does.
  void SetRowTexts(const WCHAR* name, const WCHAR* duration) {
    name_ = name ? name : u"";
    duration_ = duration ? duration : u"";
  }
  void SetTextArea(const RECT& area) { area_ = area; }

  BOOL Draw(const RECT* clip) override {
    if (!IsVisible() || (clip && !CtrlRectsIntersect(clip, &rect_))) return 0;
    // The picture is painted first, so the texts lie over it.
    CButtonCtrl::Draw(clip);
    HDC dc = target_ ? target_->dc : nullptr;
    if (!dc) return 0;
    // Until SetTextArea gives a real rectangle, the texts use the whole row.
    RECT area = IsRectEmpty(&area_) ? rect_ : area_;
    // An area from 10 to 190 splits at 10 + 180 * 2 / 3 = 130: the name gets 10 to 130, the
    // duration 130 to 190.
    const LONG split = area.left + (area.right - area.left) * 2 / 3;
    const RECT name{area.left, area.top, split, area.bottom};
    const RECT duration{split, area.top, area.right, area.bottom};
    const ListText text(dc, FW_NORMAL, state() == kFocused ? kSelectedRowText : kRowText);
    const UINT format = DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    DrawTextEllipsis(dc, &name, name_.GetString(), -1, format | DT_LEFT);
    DrawTextEllipsis(dc, &duration, duration_.GetString(), -1, format | DT_RIGHT);
    return 0;
  }

 private:
  WString name_, duration_;
  RECT area_{};
};

// "(No Data)" over the empty list.
class CNoDataCtrl : public CCtrlBase {
 public:
  explicit CNoDataCtrl(CDrawTarget* target) : CCtrlBase(target) {}
  BOOL Draw(const RECT* clip) override {
    HDC dc = target_ ? target_->dc : nullptr;
    if (!IsVisible() || !dc || (clip && !CtrlRectsIntersect(clip, &rect_))) return 0;
    WString text;
    CResourceLib::GetInstance()->LoadString(text, kStringNoData);
    const ListText black(dc, FW_BOLD, RGB(0, 0, 0));
    // DrawTextW takes a rectangle it may change, so it gets a copy.
    RECT box = rect_;
    DrawTextW(dc, text.GetString(), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    return 0;
  }
};

constexpr DWORD kNoDataId = 911;

// True only for a record that exists and has an area; PlaceRows uses this to tell which rows the
// layout offers.
bool Rect(const CDrawTarget* target, const char (&id)[5], RECT* rect) {
  return GetLayoutRect(target, UIPackId(id), rect) && !IsRectEmpty(rect);
}

}  // namespace

// Makes the root container on first use, then adds the controls to it and lets PlaceRows put the
// rows in position. A control that the root did not accept is deleted here; an accepted one is
// left to the root, even when a later step fails.
bool CFileBrowserDlg::BuildControls() {
  if (!root_) {
    root_ = new (std::nothrow) CCtrlContainer(&target_);
    if (!root_) return false;
    RECT client;
    GetClientRect(&client);
    root_->Setup(1, &client, 0, 0);
  }
  // The controls hold a pointer to target_, and the layout lookups below read from it, so its
  // window and archive must be set before them.
  target_.window = hwnd_;
  target_.archive = archive_;
  RECT area;
  if (!GetLayoutRect(&target_, UIPackId("0003"), &area)) return false;
  const ControlRecord background[] = {{kBackground, 0, UIPackId("0163"), 1, 1, 0}};
  // The leading :: picks the free function; without it the call would name this method.
  if (!::BuildControls(1, archive_, root_, background, 1)) return false;
  for (int i = 0; i < kMaxRows; ++i) {
    auto* row = new (std::nothrow) CSoundRowCtrl(&target_);
    RECT rect;
    // All rows start at the first row's place and share its picture; PlaceRows moves each to its
    // own place at the end.
    if (!row || !GetLayoutRect(&target_, UIPackId("1163"), &rect)) {
      delete row;
      return false;
    }
    // Row ids run on from kFirstRow without gaps. OnPenDown, SelectRow and FillRows count on that
    // to turn an id into a position and back.
    row->Setup(kFirstRow + DWORD(i), &rect, CButtonCtrl::kNoPressShift, kButtonNotice);
    row->SetImage(UIPackId("1163"), FALSE);
    if (!root_->AddChild(row, FALSE)) {
      delete row;
      return false;
    }
  }
  const ControlRecord pages[] = {{kPageUp, 0, UIPackId("8263"), 1, 1, 0},
                                 {kPageDown, 0, UIPackId("9263"), 1, 1, 0}};
  if (!::BuildControls(0, archive_, root_, pages, 2)) return false;

  // "(No Data)" stands where the media picker writes it; without that record it stays unseen.
  auto* no_data = new (std::nothrow) CNoDataCtrl(&target_);
  RECT text{};
  GetLayoutRect(&target_, UIPackId("7263"), &text);
  if (!no_data || !no_data->Setup(kNoDataId, &text, 0, 0) || !root_->AddChild(no_data, FALSE)) {
    delete no_data;
    return false;
  }
  scroll_bar_ = new (std::nothrow) CTimeSlider(&target_);
  RECT place;
  // Two setups are needed: the base class's gives the id, the place and the notice message, the
  // slider's own gives the picture records.
  if (!scroll_bar_ || !GetLayoutRect(&target_, UIPackId("9063"), &place) ||
      !scroll_bar_->CCtrlBase::Setup(kScrollBar, &place, 0, kScrollNotice) ||
      !scroll_bar_->Setup(UIPackId("3063"), UIPackId("5063"), UIPackId("4063"),
                          UIPackId("6063"), UIPackId("7063"), UIPackId("8063"), FALSE,
                          UIPackId("0363"))) {
    delete scroll_bar_;
    // The pointer must not outlive the object: PlaceRows and UpdateScrollBar take a non-null
    // scroll_bar_ as usable.
    scroll_bar_ = nullptr;
    return false;
  }
  scroll_bar_->SetLayoutId(UIPackId("9063"));
  if (!root_->AddChild(scroll_bar_, FALSE)) {
    delete scroll_bar_;
    scroll_bar_ = nullptr;
    return false;
  }
  rows_ = PlaceRows();
  // A layout without a place for the first row yields 0 rows and counts as a failure.
  return rows_ > 0;
}

// Reads every place from the layout again and moves the existing controls there, so it can run
// again without building anything. It updates rows_ but neither fills the rows nor repaints.
int CFileBrowserDlg::PlaceRows() {
  int rows = 0;
  for (int i = 0; i < kMaxRows; ++i) {
    auto* row = static_cast<CSoundRowCtrl*>(root_->FindById(kFirstRow + DWORD(i)));
    RECT place, texts;
    if (!row) continue;
    // A row without a place is hidden and ends the count: with places for rows 0 to 7 and 9 but
    // none for 8, the result is 8, and FillRows then keeps row 9 hidden too.
    if (!Rect(&target_, kRowRecords[i][0], &place)) {
      row->Show(FALSE, FALSE);
      continue;
    }
    row->SetRect(&place, FALSE);
    // Without a text rectangle of its own the row writes across its whole place.
    row->SetTextArea(Rect(&target_, kRowRecords[i][1], &texts) ? texts : place);
    // Rows count up to the first one the layout leaves out.
    if (rows == i) ++rows;
  }
  if (scroll_bar_) {
    RECT place;
    if (GetLayoutRect(&target_, UIPackId("9063"), &place)) scroll_bar_->SetRect(&place, FALSE);
  }
  if (auto* no_data = root_->FindById(kNoDataId)) {
    RECT text;
    if (GetLayoutRect(&target_, UIPackId("7263"), &text)) no_data->SetRect(&text, FALSE);
  }
  rows_ = rows;
  return rows;
}

// Brings the row controls in line with first_, selection_ and the file list; call it after
// changing one of these. Control i shows file first_ + i.
void CFileBrowserDlg::FillRows() {
  if (!root_) return;
  for (int i = 0; i < kMaxRows; ++i) {
    auto* row = static_cast<CSoundRowCtrl*>(root_->FindById(kFirstRow + DWORD(i)));
    if (!row) continue;
    const int index = first_ + i;
    // With first_ 5, 8 rows and 10 files, controls 0 to 4 show files 5 to 9 and the rest are
    // hidden. They lose the focus as well, so no hidden row keeps the selected look.
    if (i >= rows_ || index >= files_.count()) {
      row->SetFocus(FALSE, FALSE);
      row->Show(FALSE, FALSE);
      continue;
    }
    row->Show(TRUE, FALSE);
    const SoundFile& file = files_.at(index);
    WString duration;
    // The flag turns true from one hour on: 3600000 ms. A duration not read yet is 0 here, and
    // FillNextDuration fills the rows again once it has been read.
    FormatDuration(&duration, file.duration, file.duration >= 3600000);
    row->SetRowTexts(file.name, duration.GetString());
    row->SetFocus(index == selection_, FALSE);
  }
  if (CCtrlBase* no_data = root_->FindById(kNoDataId)) no_data->Show(!HasFiles(), FALSE);
  InvalidateRect(nullptr, FALSE);
}

// Both buttons come and go together: they show only when the list is longer than one page.
void CFileBrowserDlg::ShowPageButtons() {
  if (!root_) return;
  const bool more = files_.count() > rows_;
  for (DWORD id : {kPageUp, kPageDown})
    if (CCtrlBase* button = root_->FindById(id)) button->Show(more, FALSE);
}

// The largest first_ that still fills the page: 20 files on 8 rows give 12, and 5 files give 0.
int CFileBrowserDlg::LastFullPage() const { return std::max(0, files_.count() - rows_); }

void CFileBrowserDlg::UpdateScrollBar() {
  if (!scroll_bar_) return;
  const int span = LastFullPage();
  scroll_bar_->SetRange(0, span, FALSE);
  // The thumb length is worked out again only when the span has changed since the last call.
  if (span != scroll_span_) {
    const int count = files_.count();
    const int track = scroll_bar_->GetTrackLength();
    // The thumb takes the visible share of the track: 8 rows of 20 files on a track of 120 give
    // 48. With 1001 files the division gives 0, and kMinThumb raises it to 5. The 64-bit product
    // cannot overflow.
    const int length = count > rows_ ? int(int64_t(track) * rows_ / count) : track;
    scroll_bar_->SetMinThumbLength(std::max(length, kMinThumb));
    scroll_span_ = span;
  }
  scroll_bar_->SetPos(first_, FALSE);
  scroll_bar_->Redraw(FALSE);
}

// Only moves first_; the caller updates the bar and the rows. LastFullPage is never below 0, so
// the bounds of the clamp stay in order.
void CFileBrowserDlg::ScrollTo(int first) {
  first_ = std::clamp(first, 0, LastFullPage());
}

void CFileBrowserDlg::Select(int index, bool moving_down) {
  if (index < 0 || index >= files_.count()) return;
  const bool changed = index != selection_;
  selection_ = index;
  // Setting a running timer again restarts its second, so quick moves through the list put the
  // preview off until the selection rests. Choosing the current file again matters only when
  // nothing plays.
  if (changed || !PreviewPlaying()) SetTimer(kPreviewTimer, 1000, nullptr);
  if (index < first_ || index >= first_ + rows_) {
    // Moving down puts the file in the bottom row: index 8 on 8 rows gives first 1, showing 1 to
    // 8. Otherwise it goes to the top row.
    ScrollTo(moving_down ? index - rows_ + 1 : index);
    UpdateScrollBar();
    FillRows();
    RestartDurations();
    return;
  }
  FillRows();
}

// The pen can only hit a row in view, so unlike Select this never scrolls. A tap on the file that
// is already playing leaves the preview running.
void CFileBrowserDlg::SelectRow(DWORD row_id) {
  const int index = first_ + int(row_id - kFirstRow);
  if (index < 0 || index >= files_.count()) return;
  if (index == selection_ && PreviewPlaying()) return;
  selection_ = index;
  FillRows();
  SetTimer(kPreviewTimer, 1000, nullptr);
}

// Starts over from the top visible row; needed after each scroll, since other files are then in
// view.
void CFileBrowserDlg::RestartDurations() {
  duration_row_ = 0;
  SetTimer(kDurationTimer, 10, nullptr);
}

void CFileBrowserDlg::FillNextDuration() {
  // One row a tick; files read before are only shown.
  while (duration_row_ < rows_ && first_ + duration_row_ < files_.count()) {
    // The row counter moves on before the read, so a file that cannot be read does not hold up the
    // rows after it.
    const int index = first_ + duration_row_++;
    if (files_.ReadDuration(index)) {
      FillRows();
      return;
    }
  }
  // Every visible row is done; RestartDurations sets the timer again.
  KillTimer(kDurationTimer);
}

LRESULT CFileBrowserDlg::OnPenDown(WPARAM, LPARAM point) {
  if (!root_) return 0;
  // The casts to int16_t keep the sign of coordinates left of or above the window.
  const DWORD id = root_->PenDown(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  if (id >= kFirstRow && id < kFirstRow + kMaxRows) SelectRow(id);
  return 0;
}

LRESULT CFileBrowserDlg::OnPenUp(WPARAM, LPARAM point) {
  if (root_) root_->PenUp(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

LRESULT CFileBrowserDlg::OnPenMove(WPARAM, LPARAM point) {
  if (root_) root_->PenMove(int16_t(LOWORD(point)), int16_t(HIWORD(point)));
  return 0;
}

LRESULT CFileBrowserDlg::OnButton(WPARAM control, LPARAM) {
  if (HIWORD(control) != kCtrlClicked) return 0;
  const DWORD id = LOWORD(control);
  if (id >= kFirstRow && id < kFirstRow + kMaxRows) {
    // A lifted row loses its pressed look: the selection shows again.
    FillRows();
    return 0;
  }
  // A page button moves the list by one row, not by a page, and does nothing at either end.
  int first = first_;
  if (id == kPageUp && first_ > 0) first = first_ - 1;
  else if (id == kPageDown && first_ + rows_ < files_.count()) first = first_ + 1;
  if (first == first_) return 0;
  ScrollTo(first);
  UpdateScrollBar();
  FillRows();
  RestartDurations();
  return 0;
}

// Takes the position the notice carries as the new first row. Unlike OnButton it does not set the
// bar again, and it skips the refill when the clamped position is the old one.
LRESULT CFileBrowserDlg::OnScroll(WPARAM control, LPARAM position) {
  if (HIWORD(control) != kCtrlPressed) return 0;
  const int before = first_;
  ScrollTo(int(position));
  if (first_ == before) return 0;
  FillRows();
  RestartDurations();
  return 0;
}
