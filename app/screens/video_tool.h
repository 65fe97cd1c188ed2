// What the video edit window's tool screens share: the player over the clip, the time bar
// with its position thumb and span markers, the play and pause buttons, the keys, the position
// text and the span labels, the menu, and the ways out to another tool, preview, save, Done
// and Cancel. Each tool adds what it marks and how it writes that into the engine.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/shell/screen.h"

class CCommandBar;
class CRangeSlider;
class CVideoEditWnd;

// Commands of the tool menus.
enum : UINT {
  kCmdToolSave = 40042,
  kCmdToolCancelStandalone = 40041,
  kCmdToolDone = 40044,
  kCmdToolCancel = 40043,
  kCmdToolPreview = 40052,
  kCmdToolTrim = 40108,
  kCmdToolAudioDubbing = 40109,
  kCmdToolLiveDubbing = 40110,
  kCmdToolSubtitle = 40111,
  kCmdToolFrameGrab = 40112,
  kCmdToolRemove = 40054,
  kCmdToolOptions = 40008,
  kCmdToolUploadOptions = 40137,
};

class CVideoToolScreen : public CScreen {
 public:
  // `standalone`: the editor runs on one file (menu 180 with Save), else inside the storyboard
  // (menu 183 with Done).
  CVideoToolScreen(uint32_t id, CVideoEditWnd* owner, CEngineFacade* engine, bool standalone);
  ~CVideoToolScreen() override;

  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  MRESULT OnControl(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM lparam) override;
  void OnLayoutChanged() override;

  bool standalone() const { return standalone_; }
  bool player_open() const { return player_open_; }
  uint32_t position() const { return position_; }
  uint32_t duration() const { return duration_; }
  CCommandBar* menu_bar() const { return menu_bar_; }
  bool awaiting_end() const { return awaiting_end_; }
  bool has_change() const { return has_change_; }
  uint32_t span_start() const { return span_start_; }
  uint32_t span_end() const { return span_end_; }

 protected:
  CVideoEditWnd* window() const { return window_; }
  // The menu bar for the mode, with the Remove item renamed (string ids for menus 180 and 183)
  // and the tool's own item checked.
  bool MakeMenu(UINT remove_text_standalone, UINT remove_text);
  // Puts the check mark on the menu item that stands for this tool.
  void CheckToolItem(UINT command);
  // The container, time bar and rectangles of the owner; false when a rectangle is missing.
  bool TakeOwnerParts(DWORD bar_id);
  // The position and label rectangles of the current layout; false when one is missing.
  bool ReadTextRects();
  // The engine plays the clip's trimmed range; the duration and the time bar follow it.
  void StartPlayRange();
  // The size of a picture of the video: the output resolution's, else the clip's own; false
  // when there is neither.
  bool VideoPictureSize(LONG* width, LONG* height);
  // The player on the item, reporting to the owner.
  MRESULT OpenPlayer();
  // Back to the editor: 0, or 0x80001 when the engine refuses (the screen then stays).
  MRESULT ClosePlayer();
  // Play and pause buttons as the player's state says.
  void ShowPlayButtons();
  void SetPosition(uint32_t position) override;
  void RedrawArea(const RECT& rect);
  // Asks the owner for another screen after closing the player; false when refused.
  bool LeaveFor(uint32_t screen);
  // Save: the save folder is tested (messages shown) first; false when it fails.
  bool TestSaveFolder();
  // Seeks where the thumb stands when the player can go there, else puts the thumb back.
  void SeekToThumb();

  // What each tool adds.
  // The Remove item and the Save button as the tool's state says.
  virtual void UpdateMenus() = 0;
  // A pending mark is finished before the screen is left; false refuses the way out.
  virtual bool FinishMark() { return true; }
  // The two label times and whether each shows; by default those of the span shown.
  virtual void Labels(uint32_t* start, bool* start_shown, uint32_t* end, bool* end_shown);
  // The tools' span rule: a change over [start, end] (ms in the source file) is shown on the
  // clip only where it meets the clip; true when it does (the change flag).
  bool ShowSpan(uint32_t start, uint32_t end);
  // A command or control of the tool's own; true when it took it.
  virtual bool OnToolCommand(UINT command) { return false; }
  virtual bool OnToolControl(DWORD control) { return false; }
  // Bar events 1 (moved) and 3 (released) for the markers.
  virtual void OnMarkers(WORD event) {}
  // The end of play reached while a mark awaits its end.
  virtual void OnPlayEnd() {}
  // Before any way out: the player is closed and the tool may write its state.
  virtual bool PrepareLeave(uint32_t next_screen);

  CVideoEditWnd* window_;
  bool standalone_;
  CCommandBar* menu_bar_ = nullptr;
  CRangeSlider* bar_ = nullptr;
  uint32_t item_ = 0;
  uint32_t clip_start_ = 0, clip_end_ = 0;
  uint32_t duration_ = 0;
  bool player_open_ = false;
  uint32_t position_ = 0;
  RECT position_rect_{}, start_rect_{}, end_rect_{};
  // The one-line position text in landscape is drawn in the colour the device context has
  // (the subtitle tool) instead of white.
  bool position_keeps_colour_ = false;
  // The tool's change as shown: its span (ms in the source), labels and change flag.
  uint32_t span_start_ = 0, span_end_ = 0;
  bool start_label_ = false, end_label_ = false;
  bool has_change_ = false;
  // A start is marked and its end not yet.
  bool awaiting_end_ = false;
  // While the thumb is dragged: the player's state at the drag's start.
  bool dragging_ = false;
  uint32_t drag_state_ = 0;
};
