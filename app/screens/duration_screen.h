// The storyboard's duration mode: the selected photo's duration in whole seconds from 1 to 30,
// set with the window's slider, its minus and plus buttons or the keys, and applied to the
// photo or to every photo of the storyboard.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/shell/screen.h"

class CCommandBar;
class CStoryboardWnd;

class CDurationMode : public CScreen {
 public:
  static constexpr uint32_t kMinDuration = 1000, kMaxDuration = 30000, kStep = 1000;
  // The starting duration when it could not be read.
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  CDurationMode(CStoryboardWnd* owner, CEngineFacade* engine);
  ~CDurationMode() override;

  MRESULT Create() override;
  MRESULT Leave() override;
  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM lparam) override;
  uint32_t GetPosition() override { return item_; }
  MRESULT GetCurrentItem(uint32_t* index) override;
  MRESULT GetItemCount(uint32_t* count) override;

  uint32_t starting_duration() const { return start_; }
  // The duration shown: the working one once changed, else the starting one.
  uint32_t duration() const { return working_ ? working_ : start_; }

 private:
  void Adjust(bool increase, bool from_slider);
  void Apply();
  void Cancel();
  void RequestLeave();
  void PaintItemInfo(HDC dc);

  CStoryboardWnd* window_;
  bool apply_all_ = false;
  uint32_t start_ = kUnknown;
  uint32_t working_ = 0;
  CCommandBar* menu_bar_ = nullptr;
  uint32_t item_ = 0;
  HFONT font_ = nullptr;
};
