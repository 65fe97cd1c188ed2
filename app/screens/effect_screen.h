// The effect screen: the colour effect of one storyboard item, chosen from a row of nine while
// the player previews the item with it.
#pragma once

#include "app/screens/effect_screen_strip.h"

class CEffectScreen : public CChoiceStripScreen {
 public:
  static constexpr int kEffects = 9;

  CEffectScreen(CStoryboardWnd* owner, CEngineFacade* engine);

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  uint32_t starting_effect() const { return start_; }
  bool previewing() const { return previewing_; }

 protected:
  void ChangeTo(int row, bool tap) override;
  MRESULT Apply() override;
  MRESULT Cancel() override;

 private:
  // 0, or 0x80001 when the preview stays open.
  MRESULT ClosePreview();
  void RestartPreview();
  bool InPreviewBand(int y) const;

  uint32_t start_ = 0;
  bool previewing_ = false;
};
