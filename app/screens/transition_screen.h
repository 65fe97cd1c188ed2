// The transition screen: the transition that follows one storyboard item and its duration,
// chosen from a row of fourteen while the player previews the transition on the item.
#pragma once

#include "app/screens/effect_screen_strip.h"

class CTransitionScreen : public CChoiceStripScreen {
 public:
  static constexpr int kTransitions = 14;
  static constexpr uint32_t kMinDuration = 1000, kMaxDuration = 10000;

  CTransitionScreen(CStoryboardWnd* owner, CEngineFacade* engine);

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM lparam) override;

  uint32_t duration() const { return duration_; }
  int32_t type() const { return type_; }
  bool previewing() const { return previewing_; }

 protected:
  void ChangeTo(int row, bool tap) override;
  MRESULT Apply() override;
  MRESULT Cancel() override;
  void PaintExtra(HDC dc, const RECT* dirty) override;

 private:
  MRESULT OpenPreview();
  // 0, or 0x80001 when the preview stays open.
  MRESULT ClosePreview();
  void SetDuration(uint32_t duration);
  bool InStrip(int x, int y) const;

  uint32_t duration_ = 2000;
  int32_t type_ = 0;
  bool previewing_ = false;
  uint32_t start_duration_ = 0;
  int32_t start_type_ = 0;
};
