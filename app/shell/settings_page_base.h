// What the four settings pages share: the layout archive they are laid out by, the page font,
// the soft-key bar of their own, the sheet they belong to, and placing their dialog items at
// layout records.
#pragma once

#include <aygshell.h>
#include <windows.h>

#include "framework/ctrl_base.h"
#include "framework/property_page.h"

class UIPack;
struct SheetState;

class CSettingsPageBase : public CPropertyPage {
 public:
  // archive null: the application's current layout archive.
  CSettingsPageBase(UINT template_id, UINT title_id, UIPack* archive, SheetState* sheet);
  // Destroys the root container and the bar, kills the timer, deletes the font.
  ~CSettingsPageBase() override;

  const MsgMap* GetMessageMap() const override;

  // The shell calls this once the page's window is bound: the base makes its empty bar, then
  // the page initialises.
  void CreateMenuBar() override;
  // Orientation changes re-lay the page out by the new archive.
  LRESULT OnSettingChange(WPARAM what, LPARAM lparam) override;
  // Succeeds at once after Save or Cancel; otherwise saves without closing.
  BOOL OnApply() override;

  // Moves item `item_id` to layout record `layout_id` with the page font, shown or hidden.
  // False when the record or the item is missing.
  bool PlaceDlgItem(DWORD layout_id, int item_id, bool show);

  UIPack* archive() const { return archive_; }
  HFONT font() const { return font_; }
  UINT_PTR timer() const { return timer_; }
  SheetState* sheet_state() const { return sheet_; }

  static const MsgMap kMessageMap;

 protected:
  // The page's own initialisation, after the common one.
  virtual void InitPage() = 0;
  // Every item at its record; false at the first that fails.
  virtual bool PlaceItems() = 0;
  virtual bool Save(bool from_apply) = 0;
  virtual void Cancel(bool from_apply) = 0;

  // Takes the focused window as the sheet window (always, or only when none is remembered),
  // applies the shell's sheet look to it, notes the orientation, makes the root container and
  // the font. False without the font.
  bool InitCommon(bool always_take_sheet);
  // Replaces the page's bar by one of that menu.
  void MakeBar(UINT menu_id);
  void DestroyBar();
  void StartTimer(UINT_PTR id, UINT period);
  void StopTimer();
  // Sends the close command to the sheet window.
  void CloseSheet(WPARAM command);
  // Sets a label item's text from a resource string.
  void SetLabel(int item_id, UINT string_id);
  // Re-lays the page out when the orientation changed: true when it did.
  bool Relayout();

  UIPack* archive_;
  bool landscape_ = false;
  CDrawTarget target_;
  CCtrlContainer* root_ = nullptr;
  HFONT font_ = nullptr;
  UINT_PTR timer_ = 0;
  SheetState* sheet_;

 private:
  static const MsgEntry kEntries[];
};

// The shell's set-up of the full-screen dialogs: Done button, full screen, input panel down.
constexpr DWORD kFullScreenDialog = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN;
// The names of the phone's two storage places.
constexpr UINT kStringDeviceName = 116;  // "Device"
constexpr UINT kStringCardName = 117;    // "Card"

// The dialogs' and pages' own font: face string 215, weight 400, of that height; null when
// the face or the font cannot be had.
HFONT CreateDialogFont(int height);
// Moves dialog item `item_id` of `dialog` to layout record `layout_id` of the archive (with
// repaint), gives it the font when one is given, and shows or hides it. False when the record
// or the item is missing.
bool PlaceDialogItem(HWND dialog, UIPack* archive, DWORD layout_id, int item_id, HFONT font,
                     bool show);
// The orientation changed from `landscape`: the application's layout follows it; true with
// the new state and the application's archive then.
bool FollowOrientation(bool* landscape, UIPack** archive);

// Fills a drop-down list with (value, string id) rows, each item's data its value, and
// selects the row whose value is `selected` (the first when none matches).
struct ChoiceRow {
  int32_t value;
  UINT text_id;
};
void FillChoices(HWND combo, const ChoiceRow* rows, int count, int32_t selected);
// Adds one item of that text and value: its index, negative when it could not be added.
LRESULT AddChoice(HWND combo, const WCHAR* text, int32_t value);
// Selects the first item whose data is `value`, the first item when none is.
void SelectChoice(HWND combo, int32_t value);
// The selected item's data; `fallback` when nothing is selected.
int32_t SelectedChoice(HWND combo, int32_t fallback);
