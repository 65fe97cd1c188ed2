// The dialog manager, the controls and message boxes: what their files share. They draw, so
// they live in a library of their own beside the window drawing library.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "winapi/user/internal/core.h"

namespace winapi::user {

// ---- The walk of a template before any window exists (dialog_plan.cpp) ----

// Dialog base units: pixels per 4 horizontal and per 8 vertical dialog units.
struct DialogUnits {
  int base_x = 0;  // the average advance of A-Z and a-z in the dialog's font
  int base_y = 0;  // the font's cell height
};
RECT DialogUnitsToPixels(const DialogUnits& units, const RECT& rect);

struct PlannedControl {
  std::u16string class_name;
  std::u16string text;
  int bitmap_id = 0;  // the text named a bitmap resource by number (picture statics)
  DWORD style = 0;
  DWORD ex_style = 0;
  RECT rect{};  // pixels, in the dialog's client coordinates
  WORD id = 0;
};

struct DialogPlan {
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string title;
  LOGFONTW font{};  // the template's font; lfHeight 0 without one (the system font)
  DialogUnits units;
  RECT rect{};  // pixels, relative to the owner's client area
  std::vector<PlannedControl> controls;
};

// Reads a template of `size` bytes and works out every window it makes, in pixels at the
// screen's current resolution. False with a reason for a cut or inconsistent template, an
// unknown class atom, or what the stand-in does not provide.
bool PlanDialog(const uint8_t* data, size_t size, DialogPlan* plan, std::string* why);

// The units of a font (the system font when lfHeight is 0 and there is no face).
DialogUnits UnitsOfFont(const LOGFONTW& font);

// CreateDialogIndirectParamW for a property sheet's page: a child of `parent` whatever the
// template's style (no pop-up, caption or system menu).
HWND CreateChildDialog(HINSTANCE instance, LPCDLGTEMPLATEW dialog_template, HWND parent,
                       DLGPROC proc, LPARAM init_param);

// A line under CLIPSMITH_DEBUG on stderr.
void DebugNote(const std::string& text);

// Gives the focus back, once a dialog or box has ended, to the window that held it before
// (when it still exists and is shown), as its owner coming back to the front would.
void RestoreFocus(HWND before);

// ---- The controls (controls.cpp and one file per class) ----

// Registers the control classes, the dialog class, the drop-down list and the message box
// once per run (classes outlive resets of the window system).
void EnsureControlClasses();

// The state every control keeps with its window.
struct ControlState : WindowExtra {
  HFONT font = nullptr;  // from WM_SETFONT; not owned
};

// What the class keeps with a window, when it is of that kind; null otherwise.
template <typename T>
std::shared_ptr<T> ExtraOf(HWND hwnd) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* window = FindWindowLocked(hwnd);
  return window ? std::dynamic_pointer_cast<T>(window->extra) : nullptr;
}
void SetExtra(HWND hwnd, std::shared_ptr<WindowExtra> extra);

// WM_COMMAND(id, code) sent to the control's parent.
void NotifyParent(HWND control, WORD code);
// Asks the parent for the control's colours with a WM_CTLCOLOR message: sets the DC's text
// and background colours to the defaults first (text_color, white); returns the parent's
// brush, or white when it gives none.
HBRUSH ControlBrush(HWND control, HDC dc, UINT message, COLORREF text_color);
// A control's painting under way: BeginPaint, its client area and style, the brush its parent
// gives (asked with `ctlcolor`; the text colour defaults to text_color, grey when disabled),
// its font selected and text drawn transparently. EndPaint when it goes.
class ControlPaint {
 public:
  ControlPaint(HWND hwnd, HFONT font, UINT ctlcolor, COLORREF text_color);
  ~ControlPaint();
  ControlPaint(const ControlPaint&) = delete;
  ControlPaint& operator=(const ControlPaint&) = delete;

  HDC dc = nullptr;  // null: nothing to paint
  RECT client{};
  DWORD style = 0;
  HBRUSH brush = nullptr;

 private:
  HWND hwnd_;
  PAINTSTRUCT paint_{};
  HGDIOBJ old_font_ = nullptr;
};

// Selects the control's font (the system font without one); returns what it replaced.
HGDIOBJ SelectControlFont(HDC dc, HFONT font);
// A one-pixel outline just inside the rectangle.
void DrawOutline(HDC dc, const RECT& rect, COLORREF color);
// The messages every control answers alike: WM_SETFONT and WM_GETFONT, erasing (its painting
// covers it all), a new text or being enabled (it repaints). False for other messages.
bool CommonControlMessage(HWND hwnd, ControlState& state, UINT message, WPARAM wparam,
                          LPARAM lparam, LRESULT* result);
// The window's text.
std::u16string WindowText(HWND hwnd);
// A message of a control family this control does not provide: loud, with its failure value.
LRESULT UnsupportedControlMessage(const char* control, UINT message, LRESULT failure);

// WM_CREATE of a control: its state attached, or -1 (the creation fails, loudly) for a style
// it does not provide.
template <typename T>
LRESULT StartControl(HWND hwnd, LPARAM create_param, bool (*provided)(DWORD style),
                     const char* what) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(create_param);
  const DWORD style = static_cast<DWORD>(create->style);
  if (!provided(style)) {
    UnsupportedControlMessage(what, style & 0xFFFF, 0);
    return -1;
  }
  SetExtra(hwnd, std::make_shared<T>());
  return 0;
}
// Any later message: the ones all controls share, then the control's own handler.
template <typename T>
LRESULT WithControl(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                    LRESULT (*handle)(HWND, const std::shared_ptr<T>&, UINT, WPARAM, LPARAM)) {
  std::shared_ptr<T> state = ExtraOf<T>(hwnd);
  if (!state) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  if (CommonControlMessage(hwnd, *state, message, wparam, lparam, &result)) return result;
  return handle(hwnd, state, message, wparam, lparam);
}

// Pixels scaled from 96 dpi to the screen's resolution.
int Scaled(int pixels_at_96_dpi);

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT EditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ComboListProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT MessageBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

extern const char16_t kDialogClass[];
extern const char16_t kComboListClass[];
extern const char16_t kMessageBoxClass[];

// Hands a picture static a bitmap it owns from now on (one its template named); null does
// nothing.
void GiveStaticImage(HWND control, HBITMAP bitmap);

// ---- Combo boxes (combo_box.cpp) and their drop-down list (combo_list.cpp) ----
struct ComboItem {
  std::u16string text;
  LPARAM data = 0;  // pointer-sized
};
// The items and selection that combo boxes and list boxes keep alike.
struct ItemListState : ControlState {
  std::vector<ComboItem> items;
  int selected = -1;
};
// The item messages both answer, in their CB_ form (list boxes translate theirs); `handled`
// false for any other message.
LRESULT ItemListMessage(HWND hwnd, ItemListState& state, UINT message, WPARAM wparam,
                        LPARAM lparam, bool* handled);
struct ComboState : ItemListState {
  HWND list = nullptr;   // the open drop-down list
  bool dropped = false;  // its loop runs until this goes false
  int chosen = -1;       // what the list's user picked
};
// Opens the list under (or above) the combo box and runs its modal loop until an item is
// chosen, it is cancelled, or the combo box closes it. Returns the chosen index or -1.
int RunDropDown(HWND combo, const std::shared_ptr<ComboState>& state);
// Ends an open list's loop without a choice.
void CloseDropDown(ComboState& state);
// The height of one item of a list in that font.
int ItemHeight(HDC dc, HFONT font);

}  // namespace winapi::user
