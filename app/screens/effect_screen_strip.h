// What the effect and transition screens share: a row of choices in the storyboard window's
// wide cells, one picture each, one of them selected and framed in red, chosen by the left and
// right keys, a tap on a cell or a swipe, with the choice's name and a counter above the row,
// and the menu that applies the choice to the item or to all items, or cancels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/shell/screen.h"

class CCommandBar;
class CStoryboardWnd;

class CChoiceStripScreen : public CScreen {
 public:
  struct Row {
    UINT name;        // resource string
    uint32_t bitmap;  // layout image
  };

  ~CChoiceStripScreen() override;

  MRESULT Paint(HDC dc, PAINTSTRUCT* paint) override;
  MRESULT OnCommand(WPARAM wparam, LPARAM lparam) override;
  MRESULT OnKeyDown(WPARAM key, LPARAM lparam) override;
  MRESULT OnControl(WPARAM, LPARAM) override { return -1; }
  void OnLayoutChanged() override;
  void ScrollTo(uint32_t position) override;
  // After a change of orientation: the scroll bar for the visible range again.
  void Rescroll();

  int selected() const { return selected_; }
  uint32_t item() const { return item_; }
  int first_visible() const { return first_; }
  bool apply_all() const { return apply_all_; }

 protected:
  CChoiceStripScreen(uint32_t id, CStoryboardWnd* owner, CEngineFacade* engine, const Row* rows,
                     int count, uint32_t name_record, uint32_t counter_record);

  // Menu, pictures, the wide layout with the player's output in `video_record`, the font (each
  // 0x80001 when missing) and the window's current item (the engine's result when it fails).
  MRESULT CreateCommon(uint32_t video_record);
  // The cells on screen (4 or 5) and the rows they show.
  int Cells() const;
  void VisibleRange(int* first, int* end) const;
  // Makes the row visible and sets the window's scroll bar.
  void EnsureRowVisible();
  // The row whose cell holds the point; -1 when none.
  int RowAt(int x, int y) const;
  // Moves the selection one row by key or swipe; true when it changed.
  bool StepSelection(int delta);
  void InvalidateChoice(bool with_strip);
  void SwitchBack();
  // The pen messages: a tap on a cell, a swipe within `band` (the client's width between its
  // top and bottom).
  MRESULT OnPen(UINT message, int x, int y, bool in_band);
  // Extra text of the screen, drawn after the name and counter.
  virtual void PaintExtra(HDC dc, const RECT* dirty) {}

  // What a screen does when the user picks a row (by key, swipe or tap).
  virtual void ChangeTo(int row, bool tap) = 0;
  virtual MRESULT Apply() = 0;
  virtual MRESULT Cancel() = 0;

  CStoryboardWnd* window_;
  // The item whose choice is edited.
  uint32_t item_ = 0;
  const Row* rows_;
  int row_count_;
  uint32_t name_record_, counter_record_;
  std::vector<HBITMAP> bitmaps_;
  CCommandBar* menu_bar_ = nullptr;
  HFONT font_ = nullptr;
  int first_ = 0;
  int selected_ = 0;
  bool apply_all_ = false;
  // Pen tracking.
  int last_x_ = 0, last_y_ = 0;
  DWORD step_time_ = 0;
  bool pen_down_ = false;
};

// A random transition type 1 to 12.
uint32_t RandomTransitionType();
// Goes back to editing, which closes a preview player; 0 when the editor is current again.
MRESULT ReturnToEditing(CEngineFacade* engine, CStoryboardWnd* window);
// Stops a running player (one that is not stopped, paused or at its end); false when the
// player could not be asked or stopped.
bool HoldPlayer(CEngineFacade* engine);
