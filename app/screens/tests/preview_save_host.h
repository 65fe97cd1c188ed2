// A stand-in editing window for the preview and save screens' tests: it hosts the two screens
// (and a plain editing screen to return to) over a link, owns a preview panel with its play
// and pause buttons and position bar and a progress bar, relays the player's and the saver's
// reports as the editing windows do, and records what the screens ask of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/screens/preview_screen_owner.h"
#include "app/shell/screen_host.h"
#include "framework/basewnd.h"
#include "framework/ctrl_base.h"
#include "framework/slider_ctrl.h"

namespace previewtest {

// A screen that does nothing: the editing screens the preview and save screens return to.
class IdleScreen : public CScreen {
 public:
  IdleScreen(uint32_t id, CBaseWnd* owner) : CScreen(id, owner, nullptr) {}
  MRESULT Create() override { return 0; }
  MRESULT Paint(HDC, PAINTSTRUCT*) override { return 0; }
  MRESULT OnCommand(WPARAM, LPARAM) override { return 0; }
  MRESULT OnMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

class TestEditingWnd : public CBaseWnd, public CScreenOwner {
 public:
  // Preview, save and editing screen ids of the mode.
  TestEditingWnd(int mode, CEngineFacade* facade, UIPack* archive);
  ~TestEditingWnd() override;

  bool Open();
  uint32_t preview_id() const { return mode_ == kOwnerStoryboard ? 4 : 14; }
  uint32_t save_id() const { return mode_ == kOwnerStoryboard ? 11 : 15; }
  uint32_t edit_id() const { return mode_ == kOwnerStoryboard ? 2 : 12; }
  uint32_t upload_id() const { return mode_ == kOwnerStoryboard ? 21 : 22; }
  // Switches at once, as a screen's request would when it arrives.
  void SwitchTo(uint32_t screen, uint32_t from);
  CScreen* current() const { return host_.current(); }
  uint32_t current_id() const { return host_.current() ? host_.current()->id() : 0; }

  bool HostsScreen(uint32_t id) override;
  CScreen* MakeScreen(uint32_t requested, uint32_t requesting) override;
  BOOL OnDraw(HDC dc, PAINTSTRUCT* paint) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;

  CCtrlContainer* panel() { return panel_; }
  CRangeSlider* time_bar() { return time_bar_; }
  CSliderCtrl* progress_bar() { return progress_bar_; }
  CCtrlBase* play_button() { return play_; }
  CCtrlBase* pause_button() { return pause_; }

  // What the screens asked of the window, in order ("output 0000", "seek 1500", ...); painting
  // is not noted, only the last title drawn.
  std::vector<std::string> TakeLog();
  // Every switch request that reached the window: "to<-from".
  std::vector<std::string> switches;
  uint32_t last_title = 0;
  // Close requests (0x511) that reached the window.
  int close_requests = 0;

  // Scripted answers.
  bool unsaved_changes = false;
  bool marked_saved = false;
  bool refuse_save_layout = false;
  uint32_t item_index = 0;
  uint32_t clip_start = 0, clip_end = 0;
  // Replaces the code the saver ends with (0: the engine's own).
  uint32_t end_code_override = 0;
  // Presses "Cancel" as the saver reports that it runs, so that it is heard at once however
  // quickly the save would end.
  bool cancel_when_running = false;
  // Saver reports seen, as "event,value", and the positions (ms) the running ones gave.
  std::vector<std::string> saver_events;
  std::vector<uint32_t> saver_positions;
  // The save screen's percentage as each running report came.
  std::vector<uint32_t> progress_between_slices;

 private:
  friend class TestLink;
  static MRESULT OnPlayer(uintptr_t event, uintptr_t, void* cookie);
  // Notes the saver's record, then hands it to the save screen's relay.
  static MRESULT OnSave(uintptr_t record, uintptr_t unused, void* cookie);
  void Note(const std::string& text) { log_.push_back(text); }

  int mode_;
  CEngineFacade* facade_;
  CDrawTarget target_;
  CScreenHost host_;
  CCtrlContainer* root_ = nullptr;
  CCtrlContainer* panel_ = nullptr;
  CRangeSlider* time_bar_ = nullptr;
  CSliderCtrl* progress_bar_ = nullptr;
  CCtrlBase* play_ = nullptr;
  CCtrlBase* pause_ = nullptr;
  std::vector<std::string> log_;
  uint32_t last_player_type_ = 0, last_posted_ = 0;
};

}  // namespace previewtest
