// The transition screen: the player previews the selected transition on the item; a change of
// duration reopens the preview; Apply stores type and duration (a random type drawn for each
// item), Cancel leaves the item as it was.
#include "app/screens/transition_screen.h"

#include <algorithm>

#include "app/screens/storyboard_wnd.h"
#include "app/screens/strip_screen_support.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "framework/ctrl_base.h"
#include "framework/slider_ctrl.h"
#include "platform/layout_archive.h"

namespace {

// The row is the type code, except the last: "Random", -1.
const CChoiceStripScreen::Row kTransitionRows[CTransitionScreen::kTransitions] = {
    {109, UIPackId("0880")},  // None
    {111, UIPackId("2880")},  // Pan & Zoom
    {110, UIPackId("9780")},  // Fade
    {125, UIPackId("5780")},  // Box
    {135, UIPackId("1880")},  // Oval
    {134, UIPackId("7780")},  // Circle
    {136, UIPackId("4780")},  // Blind
    {137, UIPackId("6780")},  // Checker board
    {138, UIPackId("8780")},  // Dissolve
    {139, UIPackId("5880")},  // Split
    {140, UIPackId("7880")},  // Wheel
    {141, UIPackId("6880")},  // Uncover
    {142, UIPackId("4880")},  // Shape Diamond
    {143, UIPackId("3880")},  // Random
};
constexpr int32_t kRandom = -1;
constexpr int kRandomRow = CTransitionScreen::kTransitions - 1;
constexpr DWORD kButtonShorter = 50, kButtonLonger = 51;

// Rows 0 to 12 are their own type codes; row 13 stands for -1.
int32_t TypeOfRow(int row) { return row == kRandomRow ? kRandom : row; }
// The way back from a type to its row. Any negative type is the random row, and a code with no row
// of its own, 13 or more, falls back to row 0, "None".
int RowOfType(int32_t type) {
  if (type < 0) return kRandomRow;
  return type < kRandomRow ? int(type) : 0;
}
// "None" and "Random" preview as the first real type.
uint32_t PreviewType(int32_t type) { return type <= 0 ? 1 : uint32_t(type); }

}  // namespace

CTransitionScreen::CTransitionScreen(CStoryboardWnd* owner, CEngineFacade* engine)
    : CChoiceStripScreen(kSbScreenTransition, owner, engine, kTransitionRows, kTransitions,
                         UIPackId("4480"), UIPackId("3480")) {}

// Sets up the item's present transition and starts its preview. An error from the common part or
// from reading the item ends it early; a preview that does not open does not, and previewing_ then
// stays false.
MRESULT CTransitionScreen::Create() {
  if (MRESULT result = CreateCommon(UIPackId("0000"))) return result;
  uint32_t type = 0, duration = 0;
  if (MRESULT result = engine_->GetItemTransitionInfo(item_, &type, &duration)) return result;
  type_ = int32_t(type);
  selected_ = RowOfType(type_);
  // Going through the row and back leaves a type the strip can show: a stored 20 selects row 0 and
  // becomes 0.
  type_ = TypeOfRow(selected_);
  // The engine takes 1 to 10 seconds; an item without a transition starts at 2.
  duration_ = std::clamp(type_ == 0 ? 2000u : duration, kMinDuration, kMaxDuration);
  // Taken after the type and the duration were brought into range, so that Leave does not count
  // that correction as a change by the user.
  start_type_ = type_;
  start_duration_ = duration_;
  EnsureRowVisible();
  OpenPreview();
  if (CSliderCtrl* slider = window_->duration_slider()) {
    slider->SetRange(int(kMinDuration), int(kMaxDuration), FALSE);
    // The slider gets the rounded value, while duration_ keeps the item's exact one until the user
    // changes it.
    slider->SetPosRaw(int(RoundToSecond(duration_)), TRUE);
  }
  window_->UpdateIndicators(kSbScreenTransition, TRUE);
  InvalidateRect(window_->GetHwnd(), nullptr, FALSE);
  UpdateWindow(window_->GetHwnd());
  return 0;
}

MRESULT CTransitionScreen::Leave() {
  if (duration_ != start_duration_ || type_ != start_type_) window_->set_modified(1);
  return 0;
}

// Only one preview is open at a time. It is opened with the current type_ and duration_, so both
// must be set before the call.
MRESULT CTransitionScreen::OpenPreview() {
  if (previewing_) return kScreenNoAnswer;
  MRESULT result = engine_->OpenTransitionPreview(item_, PreviewType(type_), duration_,
                                                  CStoryboardWnd::PlayerStatusCallback, window_);
  if (result == 0) previewing_ = true;
  return result;
}

// Closing when nothing is open counts as success. If the engine refuses, previewing_ stays true
// and the callers stop there: Apply and Cancel keep the screen, SetDuration keeps the old
// duration.
MRESULT CTransitionScreen::ClosePreview() {
  if (!previewing_) return 0;
  if (engine_->CloseTransitionPreview(0, 0) != 0) return kScreenNoAnswer;
  previewing_ = false;
  if (CMainWnd* main = GetAppGlobals()) main->ReleaseBacklight();
  return 0;
}

// Selects a row and swaps the transition inside the open preview, without the reopening that a new
// duration needs. For "None" and "Random" the player is not started again.
void CTransitionScreen::ChangeTo(int row, bool tap) {
  HoldPlayer(engine_);
  const int old_row = selected_;
  const int32_t old_type = type_;
  selected_ = row;
  type_ = TypeOfRow(row);
  // The engine is asked after the new choice is in place; a refusal puts the old row and type
  // back, so the selection matches what is previewed.
  if (engine_->SetPreviewTransition(PreviewType(type_)) != 0) {
    selected_ = old_row;
    type_ = old_type;
    return;
  }
  if (type_ > 0) {
    window_->CloseOverlappingWindows(TRUE);
    engine_->PlayerTogglePlay();
  }
  if (!tap) EnsureRowVisible();
  InvalidateChoice(!tap);
}

// Values outside the range are pulled in first, so a step past the end does nothing: at 10000 a
// request for 11000 becomes 10000 and returns at once.
void CTransitionScreen::SetDuration(uint32_t duration) {
  duration = std::clamp(duration, kMinDuration, kMaxDuration);
  if (duration == duration_) return;
  if (CSliderCtrl* slider = window_->duration_slider()) slider->SetPosRaw(int(duration), TRUE);
  if (ClosePreview() != 0) return;
  // Stored between closing and opening, because OpenPreview hands duration_ to the engine.
  duration_ = duration;
  if (OpenPreview() != 0) OutputDebugStringW(u"[=WARN=] transition preview did not reopen\n");
  RECT rect{};
  if (ReadLayoutRect(window_->archive(), UIPackId("0780"), &rect))
    InvalidateRect(window_->GetHwnd(), &rect, FALSE);
  UpdateWindow(window_->GetHwnd());
}

// Returns 1 when the screen was left and 0 when it stays, which happens if the preview does not
// close or the items cannot be counted. Nothing is written to an item before the preview is
// closed.
MRESULT CTransitionScreen::Apply() {
  if (ClosePreview() != 0) return 0;
  if (apply_all()) {
    uint32_t count = 0;
    if (engine_->CountItems(&count) != 0 || count == 0) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t type = uint32_t(type_);
      if (type_ == kRandom) {
        type = RandomTransitionType();
        // The generator is seeded from the tick count: the next draw must see a new tick.
        Sleep(2);
      }
      engine_->SetItemTransitionInfo(i, type, duration_);
    }
  } else {
    // "Random" is resolved to a real type here, as in the loop above, so the item stores the drawn
    // type and not -1.
    const uint32_t type = type_ == kRandom ? RandomTransitionType() : uint32_t(type_);
    engine_->SetItemTransitionInfo(item_, type, duration_);
  }
  SwitchBack();
  return 1;
}

// Writes nothing to the item; it only closes the preview and goes back.
MRESULT CTransitionScreen::Cancel() {
  if (ClosePreview() != 0) return 0;
  SwitchBack();
  return 1;
}

MRESULT CTransitionScreen::OnKeyDown(WPARAM key, LPARAM lparam) {
  if (key == VK_UP || key == VK_DOWN) {
    // Up shortens and Down lengthens. duration_ is never below 1000, so the subtraction cannot
    // wrap; a result of 0 is raised to 1000 again.
    SetDuration(key == VK_UP ? duration_ - 1000 : duration_ + 1000);
    return 0;
  }
  return CChoiceStripScreen::OnKeyDown(key, lparam);
}

MRESULT CTransitionScreen::OnControl(WPARAM wparam, LPARAM) {
  const DWORD control = LOWORD(wparam);
  if (control == kButtonShorter) SetDuration(duration_ > 1000 ? duration_ - 1000 : 0);
  if (control == kButtonLonger) SetDuration(duration_ + 1000);
  return 0;
}

bool CTransitionScreen::InStrip(int x, int y) const {
  RECT strip{};
  const POINT pen{x, y};
  // If the layout has no such record, no point counts as inside the strip.
  return ReadLayoutRect(window_->archive(), UIPackId("9300"), &strip) && PtInRect(&strip, pen);
}

MRESULT CTransitionScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // The casts keep the sign, since a dragged pen may be left of or above the window: 0xFFFB is -5,
  // not 65531.
  const int x = int16_t(LOWORD(lparam)), y = int16_t(HIWORD(lparam));
  CMainWnd* main = GetAppGlobals();
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return OnPen(message, x, y, InStrip(x, y));
    case WM_USER + 0x10D:
      if (HIWORD(wparam) == 0) {
        if (CSliderCtrl* slider = window_->duration_slider()) {
          const uint32_t position = RoundToSecond(uint32_t(slider->GetPos()));
          slider->SetPosRaw(int(position), TRUE);
          // A new duration reopens the preview, so it is set only when the whole second differs.
          // With 3400 stored, a slider at 3000 changes nothing.
          if (position / 1000 != duration_ / 1000) SetDuration(position);
        }
      }
      return 0;
    case WM_USER + 0x101:
      // The preview ran through: a real transition plays again.
      if (previewing_ && type_ > 0) {
        window_->CloseOverlappingWindows(TRUE);
        engine_->PlayerTogglePlay();
      }
      return 0;
    case WM_USER + 0x102:
      if (previewing_ && main) main->HoldBacklight();
      return 0;
    case WM_USER + 0x103:
      if (previewing_ && main) main->ReleaseBacklight();
      return 0;
    case WM_USER + 0x104:
      if (previewing_) {
        engine_->PlayerRedraw();
        if (main) main->ReleaseBacklight();
      }
      return 0;
    default:
      return -1;
  }
}

void CTransitionScreen::PaintExtra(HDC dc, const RECT*) {
  DrawSecondsText(dc, window_->archive(), duration_);
}
