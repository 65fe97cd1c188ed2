// The effect screen: the player previews the item with the selected effect, and the item
// keeps the effect on Apply or gets its old one back on Cancel.
#include "app/screens/effect_screen.h"

#include "app/screens/storyboard_wnd.h"
#include "app/screens/wait_cursor.h"
#include "app/shell/engine_facade.h"
#include "app/shell/main_wnd.h"
#include "platform/layout_archive.h"

namespace {

const CChoiceStripScreen::Row kEffectRows[CEffectScreen::kEffects] = {
    {144, UIPackId("1330")},  // None
    {145, UIPackId("2330")},  // Sepia
    {146, UIPackId("9230")},  // Gray
    {147, UIPackId("0330")},  // Negative
    {148, UIPackId("3330")},  // Solarize
    {149, UIPackId("6230")},  // Red
    {150, UIPackId("7230")},  // Green
    {151, UIPackId("5230")},  // Blue
    {152, UIPackId("8230")},  // Light
};

}  // namespace

CEffectScreen::CEffectScreen(CStoryboardWnd* owner, CEngineFacade* engine)
    : CChoiceStripScreen(kSbScreenEffect, owner, engine, kEffectRows, kEffects,
                         UIPackId("4030"), UIPackId("3030")) {}

MRESULT CEffectScreen::Create() {
  if (MRESULT result = CreateCommon(UIPackId("0100"))) return result;
  if (MRESULT result = engine_->GetItemColourEffect(item_, &start_)) return result;
  selected_ = start_ < uint32_t(kEffects) ? int(start_) : 0;
  EnsureRowVisible();
  if (MRESULT result = engine_->OpenObject(kFacadePlayer, CStoryboardWnd::PlayerStatusCallback,
                                           window_, &item_))
    return result;
  previewing_ = true;
  window_->UpdateIndicators(kSbScreenEffect, TRUE);
  InvalidateRect(window_->GetHwnd(), nullptr, FALSE);
  UpdateWindow(window_->GetHwnd());
  return 0;
}

MRESULT CEffectScreen::Leave() {
  // Browsing counts as a change even when cancelled: the storyboard asks before it closes.
  if (uint32_t(selected_) != start_) window_->set_modified(1);
  return 0;
}

MRESULT CEffectScreen::ClosePreview() {
  if (!previewing_) return 0;
  if (ReturnToEditing(engine_, window_) != 0) return kScreenNoAnswer;
  previewing_ = false;
  if (CMainWnd* main = GetAppGlobals()) main->ReleaseBacklight();
  return 0;
}

void CEffectScreen::RestartPreview() {
  if (!previewing_) return;
  window_->CloseOverlappingWindows(TRUE);
  engine_->PlayerTogglePlay();
}

void CEffectScreen::ChangeTo(int row, bool tap) {
  if (!HoldPlayer(engine_)) return;
  if (tap) {
    // A tap that cannot preview leaves the item and the selection as they were.
    engine_->SetItemColourEffect(item_, uint32_t(row));
    if (engine_->RefreshPreview() != 0) {
      engine_->SetItemColourEffect(item_, uint32_t(selected_));
      return;
    }
    engine_->PlayerSetPosition(0);
    selected_ = row;
    InvalidateChoice(false);
    RestartPreview();
    return;
  }
  selected_ = row;
  EnsureRowVisible();
  engine_->SetItemColourEffect(item_, uint32_t(selected_));
  if (engine_->RefreshPreview() != 0) {
    engine_->SetItemColourEffect(item_, uint32_t(selected_));
  } else {
    engine_->PlayerSetPosition(0);
    RestartPreview();
  }
  InvalidateChoice(true);
}

MRESULT CEffectScreen::Apply() {
  if (ClosePreview() != 0) return 0;
  if (apply_all()) {
    WaitCursor wait;  // every thumbnail is made again
    uint32_t count = 0;
    engine_->CountItems(&count);
    for (uint32_t i = 0; i < count; ++i) {
      engine_->SetItemColourEffect(i, uint32_t(selected_));
      window_->RenderThumbnail(i, FALSE);
    }
  } else {
    window_->RenderThumbnail(item_, FALSE);
  }
  window_->RebuildPreviewPicture();
  SwitchBack();
  return 1;
}

MRESULT CEffectScreen::Cancel() {
  if (ClosePreview() != 0) return 0;
  if (engine_->SetItemColourEffect(item_, start_) != 0) return 0;
  SwitchBack();
  return 1;
}

bool CEffectScreen::InPreviewBand(int y) const {
  const RECT& preview = window_->preview_rect();
  return y >= preview.top && y < preview.bottom;
}

MRESULT CEffectScreen::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  const int x = int16_t(LOWORD(lparam)), y = int16_t(HIWORD(lparam));
  CMainWnd* main = GetAppGlobals();
  switch (message) {
    case WM_LBUTTONDOWN: {
      // A swipe starts on the preview and goes on across its band.
      const POINT pen{x, y};
      return OnPen(message, x, y, PtInRect(&window_->preview_rect(), pen));
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return OnPen(message, x, y, InPreviewBand(y));
    case WM_USER + 0x101:
      if (previewing_) {
        engine_->PlayerRedraw();
        RestartPreview();
      }
      return 0;
    case WM_USER + 0x102:
      if (previewing_ && main) main->HoldBacklight();
      return 0;
    case WM_USER + 0x103:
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
