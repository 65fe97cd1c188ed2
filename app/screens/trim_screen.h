// The trim tool: the user marks where the clip starts and ends. The range lives in the video
// edit window (its clip start and end), which this screen edits and hands to the engine on the
// way out.
#pragma once

#include "app/screens/video_tool.h"

class CTrimScreen : public CVideoToolScreen {
 public:
  // Marks closer than this to each other are refused.
  static constexpr uint32_t kMinimumSpan = 500;

  CTrimScreen(CVideoEditWnd* owner, CEngineFacade* engine, bool standalone);

  MRESULT Create() override;
  MRESULT Leave() override;
  void OnLayoutChanged() override;

  uint32_t trim_start() const { return trim_start_; }
  uint32_t trim_end() const { return trim_end_; }

 protected:
  void UpdateMenus() override;
  void Labels(uint32_t* start, bool* start_shown, uint32_t* end, bool* end_shown) override;
  bool OnToolCommand(UINT command) override;
  bool OnToolControl(DWORD control) override;
  void OnMarkers(WORD event) override;
  bool PrepareLeave(uint32_t next_screen) override;

 private:
  // The new range into the window, the markers and the menu; the change is unsaved.
  void Apply(uint32_t start, uint32_t end);
  bool Whole() const { return trim_start_ == 0 && trim_end_ == duration_; }

  uint32_t trim_start_ = 0, trim_end_ = 0;
};
