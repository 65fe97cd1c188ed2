// What the preview, save and upload screens ask of the editing window that hosts them. The
// screens serve the storyboard window and the video edit window, which name the same services
// differently; one link per window kind keeps those differences out of the screens.
#pragma once

#include <windows.h>

#include <cstdint>

#include "app/shell/engine_facade.h"

class CBaseWnd;
class CCtrlContainer;
class CRangeSlider;
class CSliderCtrl;
class UIPack;

// Screen modes: which kind of window hosts the screen.
enum ScreenOwnerMode : int { kOwnerStoryboard = 1, kOwnerVideoEdit = 2 };

class EditingWindowLink {
 public:
  virtual ~EditingWindowLink() = default;

  virtual CBaseWnd* window() = 0;
  virtual UIPack* archive() = 0;
  virtual const WCHAR* FontFace() = 0;
  virtual int FontSize() = 0;
  virtual void DrawTitle(HDC dc, uint32_t screen) = 0;
  // The window's own data for its player callback.
  virtual void* CallbackCookie() = 0;

  // ---- Preview ----
  // The preview panel with the play (40) and pause (43) buttons, and its position bar.
  virtual CCtrlContainer* PreviewPanel() = 0;
  virtual CRangeSlider* TimeBar() = 0;
  virtual bool HasUnsavedChanges() = 0;
  // The engine item the window edits (the video edit window's clip); 0 for the storyboard.
  virtual uint32_t ItemIndex() = 0;
  // Points the player's picture at the rectangle of that layout record.
  virtual void SetVideoOutput(uint32_t record) = 0;
  virtual EngineNotifyFn PlayerCallback() = 0;
  // Closes a window lying over the player area; the second form then toggles play.
  virtual void CloseOverlapping(bool repaint) = 0;
  virtual void CloseOverlappingAndToggle(bool repaint) = 0;
  // Pause, act, resume when the player was playing; true on success.
  virtual bool SeekKeepingPlay(uint32_t position) = 0;
  virtual bool SetPlayModeKeepingPlay(uint32_t mode) = 0;

  // ---- Save ----
  // Lays the window out for the save screen; false when a record it needs is missing.
  virtual bool PrepareSaveLayout() = 0;
  virtual CSliderCtrl* ProgressBar() = 0;
  // The clip and trim range a video edit save renders; false for a storyboard.
  virtual bool GetClipRange(uint32_t* item, uint32_t* start, uint32_t* end) = 0;
  // What the saver reports to; CSaveProgressScreen::SaveReport, given the window's handle.
  virtual EngineNotifyFn SaveCallback() = 0;
  virtual void MarkSaved() = 0;
  // After a rotation: the controls the window shows beside the save screen.
  virtual void ShowSaveLayout(bool landscape) = 0;

  // ---- Upload ----
  // The window's own movie; null when it has none (the storyboard uploads the one saved last).
  virtual const WCHAR* OwnMovie() { return nullptr; }
};

// The link for a window of that mode; null for another mode or no window.
EditingWindowLink* MakeEditingWindowLink(CBaseWnd* window, int mode);
