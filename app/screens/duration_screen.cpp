// The storyboard's duration mode.
#include "app/screens/duration_screen.h"

#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen_support.h"
#include "app/shell/engine_facade.h"
#include "engine/sessions/storyboard_session.h"
#include "framework/base_func.h"
#include "framework/command_bar.h"
#include "framework/ctrl_base.h"
#include "framework/names.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

constexpr UINT kMenuDuration = 161;
constexpr UINT kCmdDurationApply = 40035;
constexpr UINT kCmdDurationCancel = 40036;
constexpr UINT kCmdDurationApplyAll = 40123;
constexpr DWORD kButtonMinus = 100, kButtonPlus = 101;

}  // namespace

CDurationMode::CDurationMode(CStoryboardWnd* owner, CEngineFacade* engine)
    : CScreen(kSbScreenDuration, owner, engine), window_(owner) {}

CDurationMode::~CDurationMode() {
  delete menu_bar_;
  if (font_) DeleteObject(font_);
}

MRESULT CDurationMode::Create() {
  CreateMenuBar(&menu_bar_, window_->GetHwnd(), kMenuDuration, false);
  if (engine_->GetCurrentItem(&item_) != 0) return kScreenNoAnswer;
  uint32_t duration = 0;
  if (engine_->GetItemDuration(item_, &duration) != 0) {
    start_ = kUnknown;
    RequestLeave();
    return 0;
  }
  start_ = duration;
  font_ = CreateScreenFont(window_->GetFontFace(), window_->GetFontSize());
  if (!font_) return kScreenNoAnswer;
  if (CSliderCtrl* slider = window_->duration_slider()) {
    slider->SetRange(int(kMinDuration), int(kMaxDuration), FALSE);
    slider->SetStep(int(kStep));
    slider->SetPosRaw(int(RoundToSecond(start_)), TRUE);
  }
  uint32_t count = 0;
  engine_->CountItems(&count);
  uint32_t first = window_->first_visible();
  window_->EnsureVisible(count, int32_t(item_), &first, IsPortrait() ? 3 : 4);
  if (CTimeSlider* bar = window_->scroll_bar()) bar->Enable(FALSE, TRUE);
  InvalidateRect(window_->GetHwnd(), nullptr, FALSE);
  UpdateWindow(window_->GetHwnd());
  return 0;
}

MRESULT CDurationMode::Leave() {
  if (working_ && working_ != start_) window_->set_modified(1);
  return 0;
}

MRESULT CDurationMode::GetCurrentItem(uint32_t* index) { return engine_->GetCurrentItem(index); }

MRESULT CDurationMode::GetItemCount(uint32_t* count) { return engine_->CountItems(count); }

void CDurationMode::RequestLeave() {
  PostMessageW(window_->GetHwnd(), WM_USER + 0x132, kSbScreenStrip, kSbScreenDuration);
}

void CDurationMode::Adjust(bool increase, bool from_slider) {
  if (start_ == kUnknown) return;
  if (working_ == 0) working_ = start_;
  const uint32_t old = working_;
  CSliderCtrl* slider = window_->duration_slider();
  if (from_slider) {
    if (!slider) return;
    const uint32_t position = RoundToSecond(uint32_t(slider->GetPos() < 0 ? 0 : slider->GetPos()));
    slider->SetPosRaw(int(position), TRUE);
    working_ = position;
  } else {
    if (increase)
      working_ = old + kStep > kMaxDuration ? kMaxDuration : old + kStep;
    else
      working_ = old < kMinDuration + kStep ? kMinDuration : old - kStep;
    if (slider) slider->SetPosRaw(int(working_), TRUE);
  }
  if (working_ == old) return;
  RECT text{};
  if (ReadLayoutRect(window_->archive(), UIPackId("0780"), &text)) InvalidateRect(window_->GetHwnd(), &text, FALSE);
  UpdateWindow(window_->GetHwnd());
}

void CDurationMode::Apply() {
  const uint32_t duration = this->duration();
  auto set = [this, duration](uint32_t index) {
    if (engine_->SetItemDuration(index, &duration) != 0 && start_ != kUnknown)
      engine_->SetItemDuration(index, &start_);
  };
  if (start_ != kUnknown) {
    if (apply_all_) {
      uint32_t count = 0;
      engine_->CountItems(&count);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = 0;
        if (engine_->GetItemType(i, &kind) == 0 && kind == kClipPhoto) set(i);
      }
    } else {
      set(item_);
    }
  }
  RequestLeave();
}

void CDurationMode::Cancel() {
  if (start_ != kUnknown) engine_->SetItemDuration(item_, &start_);
  RequestLeave();
}

MRESULT CDurationMode::OnCommand(WPARAM wparam, LPARAM) {
  switch (LOWORD(wparam)) {
    case IDOK:
    case kCmdDurationCancel:
      Cancel();
      return 0;
    case kCmdDurationApply:
      Apply();
      return 0;
    case kCmdDurationApplyAll:
      apply_all_ = true;
      Apply();
      return 0;
    default:
      return -1;
  }
}

MRESULT CDurationMode::OnKeyDown(WPARAM key, LPARAM) {
  switch (key) {
    case VK_BACK:
      Cancel();
      return 0;
    case VK_RETURN:
      Apply();
      return 0;
    case VK_LEFT:
    case VK_UP:
      Adjust(false, false);
      return 0;
    case VK_RIGHT:
    case VK_DOWN:
      Adjust(true, false);
      return 0;
    default:
      return -1;
  }
}

MRESULT CDurationMode::OnControl(WPARAM wparam, LPARAM) {
  const DWORD control = LOWORD(wparam);
  if (control == kButtonMinus) Adjust(false, false);
  if (control == kButtonPlus) Adjust(true, false);
  return 0;
}

MRESULT CDurationMode::OnMessage(UINT message, WPARAM wparam, LPARAM) {
  // The slider was let go.
  if (message == WM_USER + 0x10D && HIWORD(wparam) == 0) {
    Adjust(false, true);
    return 0;
  }
  return -1;
}

MRESULT CDurationMode::Paint(HDC dc, PAINTSTRUCT* paint) {
  const RECT* dirty = &paint->rcPaint;
  window_->DrawPreview(dc, dirty);
  window_->DrawStrip(dc, dirty, 255, FALSE);
  HGDIOBJ old_font = SelectObject(dc, font_);
  SetTextColor(dc, kScreenText);
  SetBkMode(dc, TRANSPARENT);
  if (start_ != kUnknown) DrawSecondsText(dc, window_->archive(), duration());
  PaintItemInfo(dc);
  SelectObject(dc, old_font);
  window_->DrawTitle(dc, kSbScreenDuration);
  return 0;
}

void CDurationMode::PaintItemInfo(HDC dc) {
  RECT number{}, length{}, total{};
  if (!ReadLayoutRect(window_->archive(), UIPackId("5100"), &number) ||
      !ReadLayoutRect(window_->archive(), UIPackId("6100"), &length) ||
      !ReadLayoutRect(window_->archive(), UIPackId("1500"), &total))
    return;
  uint32_t count = 0;
  engine_->CountItems(&count);
  const RECT both{length.left, length.top, total.right, total.bottom};
  if (count == 0) {
    FillBlack(dc, number);
    FillBlack(dc, both);
    return;
  }
  const bool portrait = IsPortrait();
  WString text;
  FormatPageCount(&text, LONG(item_ + 1), LONG(count));
  DrawTextW(dc, text.GetString(), -1, &number,
            (portrait ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE);
  uint32_t item_length = 0, all = 0;
  engine_->GetItemDuration(item_, &item_length);
  engine_->GetTotalDuration(&all);
  const UINT centred = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  if (portrait) {
    FormatPlayTime(&text, item_length, all, false);
    RECT area = both;
    DrawTextW(dc, text.GetString(), -1, &area, centred);
    return;
  }
  FormatTimeBar(&text, item_length, all, true);
  DrawTextW(dc, text.GetString(), -1, &length, centred);
  HPEN pen = CreatePen(PS_SOLID, 1, kScreenText);
  HGDIOBJ old = SelectObject(dc, pen);
  DrawLine(dc, length.left, length.bottom + 1, length.right, length.bottom + 1);
  SelectObject(dc, old);
  DeleteObject(pen);
  FormatTimeBar(&text, item_length, all, false);
  DrawTextW(dc, text.GetString(), -1, &total, centred);
}
