// What the strip screen shows: the strip and its frames, the item information line, the title
// of the remove, insert and move modes, the batch's progress bar, the dragged thumbnail, and
// the states of the menu and of the window's buttons.
#include <algorithm>
#include <cstdio>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen.h"
#include "app/screens/strip_screen_ids.h"
#include "app/screens/strip_screen_support.h"
#include "app/shell/engine_facade.h"
#include "engine/sessions/storyboard_session.h"
#include "framework/base_func.h"
#include "framework/command_bar.h"
#include "framework/ctrl_base.h"
#include "framework/names.h"
#include "framework/resourcelib.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

using namespace strip;

namespace {

// A COLORREF has red in its low byte, so 255 is pure red, and 0xBFBFFF below (red 255, green and
// blue 191) is a pale red.
constexpr COLORREF kSelection = 255;
constexpr COLORREF kMoveFrame = 0xBFBFFF;
// DT_VCENTER has an effect only together with DT_SINGLELINE, so the two must stay paired.
constexpr UINT kCentred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
constexpr UINT kRight = DT_RIGHT | DT_VCENTER | DT_SINGLELINE;

}  // namespace

// ---- The progress bar of a batch ----

struct CListScrollBar::Target : CDrawTarget {};

CListScrollBar::CListScrollBar(HWND owner) : owner_(owner) {}

// The container was built on the target, so it goes first.
CListScrollBar::~CListScrollBar() {
  delete container_;
  delete target_;
}

// What was made before a failure stays in target_ and container_ for the destructor. The slider is
// the exception: until the container has accepted it, it is deleted here.
bool CListScrollBar::Create(UIPack* archive) {
  target_ = new Target;
  target_->archive = archive;
  target_->window = owner_;
  if (!GetLayoutRect(target_, UIPackId("8014"), &rect_)) return false;
  container_ = new CCtrlContainer(target_);
  if (!container_->Setup(0, &rect_, 0, 0)) return false;
  auto* slider = new CSliderCtrl(target_);
  slider->SetLayoutId(UIPackId("8014"));
  // A bar that grows with the files done; the pen does not move it.
  if (!static_cast<CCtrlBase*>(slider)->Setup(902, &rect_,
                                             CSliderCtrl::kBar | CSliderCtrl::kNoPenDown,
                                             WM_USER + 0x10A) ||
      !slider->Setup(UIPackId("4014"), UIPackId("6014"), UIPackId("5014"), UIPackId("7014"),
                     FALSE) ||
      !container_->AddChild(slider, FALSE)) {
    delete slider;
    return false;
  }
  // Set last, so a non-null slider_ means the bar is complete; SetValue, value and the rest test
  // it.
  slider_ = slider;
  return true;
}

void CListScrollBar::SetMaximum(int maximum) {
  // Keeps the range from being empty: 0 or less becomes 1, giving 0 to 1.
  maximum_ = maximum < 1 ? 1 : maximum;
  if (slider_) slider_->SetRange(0, maximum_, FALSE);
}

void CListScrollBar::SetValue(int value) {
  if (!slider_) return;
  slider_->SetPosRaw(value, TRUE);
}

int CListScrollBar::value() const { return slider_ ? slider_->GetPos() : 0; }

void CListScrollBar::Paint(HDC dc, const RECT* dirty) {
  if (!container_ || !target_ || !CtrlRectsIntersect(&rect_, dirty)) return;
  // The device context belongs to the current paint, so the target is given it anew before
  // drawing.
  target_->Attach(owner_, dc);
  container_->Draw(dirty);
}

// The new archive must be in the target before the rectangle is read, as the layout lookup goes
// through the target. The slider then takes the new rectangle before the container reloads.
void CListScrollBar::Relayout(UIPack* archive) {
  if (!container_ || !target_) return;
  target_->archive = archive;
  GetLayoutRect(target_, UIPackId("8014"), &rect_);
  if (slider_) slider_->SetRect(&rect_, FALSE);
  container_->Reload(FALSE);
}

// ---- Paint ----

MRESULT CStripScreen::Paint(HDC dc, PAINTSTRUCT* paint) {
  // Drawing goes from back to front, so the order of the calls below decides what covers what.
  const RECT* dirty = &paint->rcPaint;
  window_->DrawPreview(dc, dirty);
  // In move mode the strip gets the pale frame and the selection is drawn over it in full red,
  // which keeps the two marks apart.
  window_->DrawStrip(dc, dirty, move_mode_ ? kMoveFrame : kSelection, move_mode_);
  if (move_mode_) window_->DrawSelection(dc, dirty, kSelection, TRUE);
  MRESULT result = 0;
  // On the empty cell no clip is selected, so there is no length or number to show.
  if (!add_cell_) result = PaintInfoLine(dc);
  const uint32_t mode = window_->strip_mode();
  if (mode == kSbScreenRemove || mode == kSbScreenInsert || mode == kSbScreenMove)
    window_->DrawTitle(dc, mode);
  if (progress_) {
    // The dimming comes before the bar is painted; the other way round it could darken the bar as
    // well.
    window_->DimRect(UIPackId("9300"));
    window_->DimRect(UIPackId("0000"));
    window_->DimRect(UIPackId("5000"));
    progress_->Paint(dc, dirty);
  }
  // Drawn last so that the dragged thumbnail lies over everything else.
  PaintDragImage(dc, dirty);
  return result;
}

// Needs all six layout records; if one is missing, nothing of the line is drawn. The early returns
// come before a pen is made or a font selected, so they have nothing to restore.
MRESULT CStripScreen::PaintInfoLine(HDC dc) {
  RECT length{}, total{}, from{}, to{}, arrow{}, number{};
  if (!Record(UIPackId("6100"), &length) || !Record(UIPackId("1500"), &total) ||
      !Record(UIPackId("6070"), &from) || !Record(UIPackId("8070"), &to) ||
      !Record(UIPackId("7070"), &arrow) || !Record(UIPackId("5100"), &number))
    return 0;
  const uint32_t count = ItemCount();
  // One area from the left of the length field to the right of the total field, used for clearing
  // and for the single line of the portrait layout.
  RECT text_area{length.left, length.top, total.right, total.bottom};
  // With no items the old texts are painted over in black, since no new text would replace them.
  if (count == 0) {
    FillBlack(dc, number);
    FillBlack(dc, text_area);
    return 0;
  }
  // No current item (-1) is treated as item 0, so the index is valid for the engine calls below.
  const int current = std::max(CurrentItem(), 0);
  HGDIOBJ old_font = SelectObject(dc, font_);
  SetTextColor(dc, kScreenText);
  SetBkMode(dc, TRANSPARENT);
  HPEN pen = CreatePen(PS_SOLID, 1, kScreenText);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  WString text;
  if (IsLandscape()) {
    if (move_mode_) {
      // "%02ld/%02ld" of the item and of the target, each out of the count.
      FormatDate(&text, current, LONG(count));
      DrawTextW(dc, text.GetString(), -1, &from, kCentred);
      FormatDate(&text, LONG(move_target_), LONG(count));
      DrawTextW(dc, text.GetString(), -1, &to, kCentred);
      // Three lines make an arrow pointing down: a vertical shaft, and two strokes from half
      // height at the sides to its foot. For a square from 0 to 20 the strokes run from (0,10) and
      // (20,10) to (10,20).
      const int middle = (arrow.left + arrow.right) / 2;
      DrawLine(dc, middle, arrow.top, middle, arrow.bottom);
      const int half = (arrow.top + arrow.bottom) / 2;
      DrawLine(dc, arrow.left, half, middle, arrow.bottom);
      DrawLine(dc, arrow.right, half, middle, arrow.bottom);
    } else {
      uint32_t item_length = 0, all = 0;
      engine_->GetItemDuration(uint32_t(current), &item_length);
      engine_->GetTotalDuration(&all);
      // Keeps the clip's length from showing as longer than the whole storyboard.
      if (item_length > all) item_length = all;
      FormatTimeBar(&text, RoundToSecond(item_length), RoundToSecond(all), true);
      DrawTextW(dc, text.GetString(), -1, &length, kCentred);
      DrawLine(dc, length.left, length.bottom + 1, length.right, length.bottom + 1);
      FormatTimeBar(&text, RoundToSecond(item_length), RoundToSecond(all), false);
      DrawTextW(dc, text.GetString(), -1, &total, kCentred);
    }
  } else if (move_mode_) {
    FormatDateRange(&text, LONG(move_target_), current, LONG(count));
    DrawTextW(dc, text.GetString(), -1, &text_area, kRight);
  } else {
    uint32_t item_length = 0, all = 0;
    engine_->GetItemDuration(uint32_t(current), &item_length);
    engine_->GetTotalDuration(&all);
    FormatPlayTime(&text, item_length, all, false);
    DrawTextW(dc, text.GetString(), -1, &text_area, kRight);
  }
  // Items count from 0 but are shown from 1: current 0 of 5 is passed as 1 and 5.
  FormatPageCount(&text, current + 1, LONG(count));
  DrawTextW(dc, text.GetString(), -1, &number, kCentred);
  // The old pen goes back first, because GDI does not delete an object still selected into a
  // device context. font_ is a member and is kept for later paints.
  SelectObject(dc, old_pen);
  DeleteObject(pen);
  SelectObject(dc, old_font);
  return 0;
}

void CStripScreen::PaintDragImage(HDC dc, const RECT* dirty) {
  if (!dragging_ || !CtrlRectsIntersect(&drag_rect_, dirty)) return;
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  // The picture is fetched at paint time by the index stored in drag_item_; a thumbnail that
  // cannot be had leaves the drag without an image.
  if (window_->GetThumbnail(drag_item_, &pixels, &width, &height) != 0 || !pixels) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(width);
  // A negative height marks the rows as running from the top down; a positive one would show the
  // picture upside down.
  info.bmiHeader.biHeight = -LONG(height);
  info.bmiHeader.biPlanes = 1;
  // GDI takes 24-bit rows padded to four bytes, so a row of 50 pixels occupies 152 bytes, not 150.
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // Copies pixel for pixel without scaling. The place comes from drag_rect_, the size from the
  // thumbnail itself.
  SetDIBitsToDevice(dc, drag_rect_.left, drag_rect_.top, DWORD(width), DWORD(height), 0, 0, 0,
                    UINT(height), pixels,
                    &info, DIB_RGB_COLORS);
}

// ---- Menu and buttons ----

void CStripScreen::RefreshMenu() {
  // Outside strip mode the bar holds another menu, without these commands to set.
  if (!menu_bar_ || !strip_mode_) return;
  HWND bar = menu_bar_->GetHwnd();
  const uint32_t count = ItemCount();
  const bool modified = window_->modified();
  auto enable = [bar](UINT id, bool on) { EnableMenuBarItem(bar, id, on ? MF_ENABLED : MF_GRAYED); };
  // Save needs both items and unsaved changes.
  SetMenuBarButton(bar, kCmdSave,
                   count && modified ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE);
  enable(kCmdPreview, count > 0);
  // Without a selected clip the clip commands are greyed, but Remove stays usable while there are
  // clips or a sound to take away.
  if (add_cell_ || count == 0) {
    for (UINT id : {kCmdDuration, kCmdEdit, kCmdTransition, kCmdEffect}) enable(id, false);
    enable(kCmdRemove, count > 0 || HasSound());
    return;
  }
  const int current = CurrentItem();
  uint32_t kind = 0;
  if (current >= 0 && engine_->GetItemType(uint32_t(current), &kind) == 0) {
    WString label;
    const bool photo = kind == kClipPhoto;
    CResourceLib::GetInstance()->LoadString(label, photo ? kTextDuration : kTextEdit);
    // The entry at position 3 changes with the clip: duration for a photo, edit for other kinds.
    // If the type cannot be read, the previous entry stays.
    ReplaceMenuBarItem(bar, 3, photo ? kCmdDuration : kCmdEdit, label.GetString());
  }
  // Duration and Edit are both enabled because the changing entry may carry either id.
  for (UINT id : {kCmdDuration, kCmdEdit, kCmdEffect, kCmdRemove}) enable(id, true);
  // A transition needs a following clip: of three items, 0 and 1 allow it and 2 does not.
  enable(kCmdTransition, current >= 0 && uint32_t(current) + 1 < count);
  if (current < 0) enable(kCmdDuration, false);
}

void CStripScreen::RefreshButtons() {
  const bool sound = HasSound();
  // Done before the mode test, so the sound icon stays right in the other modes and during a batch
  // too.
  if (CCtrlBase* icon = window_->GetControl(kCtrlSoundIcon)) icon->Show(sound, TRUE);
  if (!strip_mode_ || window_->strip_mode() == kSbScreenInsertList) return;
  const uint32_t count = ItemCount();
  auto set = [this](DWORD id, bool on) {
    if (CCtrlBase* button = window_->GetControl(id)) button->Enable(on, TRUE);
  };
  CItemIterator* focus = window_->focus();
  // Read before buttons are enabled or disabled, since disabling the focused one can lose the
  // focus.
  const DWORD focused = FocusedControl(focus);
  if (add_cell_) {
    set(kSbButtonTransition, false);
    set(kSbButtonEffect, false);
    const bool removable = count > 0 || sound;
    set(kSbButtonRemove, removable);
    set(kSbButtonText, true);
    // The focus goes to Insert unless it is on Remove and Remove can still be used.
    if (!(focused == kSbButtonRemove && removable)) FocusControl(focus, kSbButtonInsert);
    return;
  }
  const int current = CurrentItem();
  set(kSbButtonText, true);
  set(kSbButtonEffect, count > 0);
  set(kSbButtonRemove, count > 0 || sound);
  set(kSbButtonTransition, count > 0 && current >= 0 && uint32_t(current) + 1 < count);
  // A focused button that was just disabled hands the focus on.
  if (focused && FocusedControl(focus) == 0) FocusControl(focus, kSbButtonInsert);
}
