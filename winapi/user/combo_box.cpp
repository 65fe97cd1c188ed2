// COMBOBOX in its drop-down list form (CBS_DROPDOWNLIST): a field showing the selected item
// and a list of items with pointer-sized data. A tap opens the list as a top-level window
// (combo_list.cpp); choosing an item selects it and sends CBN_SELCHANGE to the parent.
// Indexes out of range give CB_ERR.
#include <windows.h>

#include <algorithm>

#include "winapi/user/internal/dialogs.h"

namespace winapi::user {
namespace {

bool ValidIndex(const ItemListState& state, WPARAM index) {
  return static_cast<LONG_PTR>(index) >= 0 && index < state.items.size();
}

void SetSelected(HWND hwnd, ItemListState& state, int index) {
  state.selected = index;
  InvalidateRect(hwnd, nullptr, TRUE);
}

}  // namespace

LRESULT ItemListMessage(HWND hwnd, ItemListState& state, UINT message, WPARAM wparam,
                        LPARAM lparam, bool* handled) {
  *handled = true;
  const LRESULT count = static_cast<LRESULT>(state.items.size());
  switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      if (!lparam) return CB_ERR;
      size_t at = state.items.size();
      if (message == CB_INSERTSTRING && static_cast<LONG_PTR>(wparam) != -1) {
        if (static_cast<LONG_PTR>(wparam) < 0 || static_cast<LRESULT>(wparam) > count)
          return CB_ERR;
        at = wparam;
      }
      state.items.insert(state.items.begin() + static_cast<ptrdiff_t>(at),
                         ComboItem{reinterpret_cast<LPCWSTR>(lparam), 0});
      if (state.selected >= static_cast<int>(at)) ++state.selected;
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(at);
    }
    case CB_DELETESTRING: {
      if (!ValidIndex(state, wparam)) return CB_ERR;
      const int at = static_cast<int>(wparam);
      state.items.erase(state.items.begin() + at);
      if (state.selected == at) state.selected = -1;
      else if (state.selected > at) --state.selected;
      InvalidateRect(hwnd, nullptr, TRUE);
      return count - 1;
    }
    case CB_RESETCONTENT:
      state.items.clear();
      SetSelected(hwnd, state, -1);
      return CB_OKAY;
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return state.selected >= 0 ? state.selected : CB_ERR;
    case CB_SETCURSEL:
      // -1, or an index past the items, clears the selection and answers CB_ERR.
      if (!ValidIndex(state, wparam)) {
        SetSelected(hwnd, state, -1);
        return CB_ERR;
      }
      SetSelected(hwnd, state, static_cast<int>(wparam));
      return static_cast<LRESULT>(wparam);
    case CB_GETITEMDATA:
      return ValidIndex(state, wparam) ? state.items[wparam].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!ValidIndex(state, wparam)) return CB_ERR;
      state.items[wparam].data = lparam;
      return CB_OKAY;
    case CB_GETLBTEXTLEN:
      return ValidIndex(state, wparam) ? static_cast<LRESULT>(state.items[wparam].text.size())
                                       : CB_ERR;
    case CB_GETLBTEXT: {
      // The platform's call has no buffer size: the caller asked CB_GETLBTEXTLEN first.
      if (!ValidIndex(state, wparam) || !lparam) return CB_ERR;
      const std::u16string& text = state.items[wparam].text;
      auto* out = reinterpret_cast<LPWSTR>(lparam);
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
    default:
      *handled = false;
      return CB_ERR;
  }
}

namespace {

constexpr DWORD kComboTypeMask = 0x0003;

// The combo box is as high as its field, whatever height it is given (a template's height
// counts the list in): below the field it would hide what lies under it and take its taps.
void FitToField(HWND hwnd, const ComboState& state) {
  HDC screen = GetDC(nullptr);
  const int field = ItemHeight(screen, state.font) + Scaled(4);
  ReleaseDC(nullptr, screen);
  RECT place{};
  {
    State& windows = TheState();
    std::lock_guard<std::mutex> guard(windows.lock);
    Window* window = FindWindowLocked(hwnd);
    if (!window) return;
    place = window->rect;
  }
  if (HeightOf(place) != field)
    MoveWindow(hwnd, place.left, place.top, WidthOf(place), field, TRUE);
}

// Opens the list; on a choice selects it and tells the parent.
void DropDown(HWND hwnd, const std::shared_ptr<ComboState>& state) {
  if (state->dropped) return;
  const int chosen = RunDropDown(hwnd, state);
  if (!IsWindow(hwnd) || chosen < 0 || chosen >= static_cast<int>(state->items.size())) return;
  SetSelected(hwnd, *state, chosen);
  NotifyParent(hwnd, CBN_SELCHANGE);
}

// The arrow at the field's right: a small filled triangle pointing down.
void DrawArrow(HDC dc, const RECT& box) {
  const int width = std::max<int>(3, (box.right - box.left) / 2) | 1;
  const int left = box.left + ((box.right - box.left) - width) / 2;
  const int top = box.top + ((box.bottom - box.top) - (width / 2 + 1)) / 2;
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (int row = 0; row <= width / 2; ++row) {
    RECT line{left + row, top + row, left + width - row, top + row + 1};
    FillRect(dc, &line, black);
  }
}

void PaintCombo(HWND hwnd, ComboState& state) {
  ControlPaint paint(hwnd, state.font, WM_CTLCOLORLISTBOX, RGB(0, 0, 0));
  if (!paint.dc) return;
  HDC dc = paint.dc;
  const RECT client = paint.client;
  const int field_height = client.bottom;
  RECT field{0, 0, client.right, field_height};
  FillRect(dc, &field, paint.brush);
  DrawOutline(dc, field, RGB(0, 0, 0));
  const int arrow_width = std::min<int>(field_height, client.right);
  RECT arrow{client.right - arrow_width, 0, client.right, field_height};
  DrawOutline(dc, arrow, RGB(0, 0, 0));
  InflateRect(&arrow, -Scaled(3), -Scaled(3));
  DrawArrow(dc, arrow);
  if (state.selected >= 0 && state.selected < static_cast<int>(state.items.size())) {
    const std::u16string& text = state.items[size_t(state.selected)].text;
    RECT label{Scaled(3), 0, client.right - arrow_width - Scaled(2), field_height};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

// The CB_ messages of the drop-down itself; the item messages are shared with list boxes.
LRESULT ComboMessage(HWND hwnd, const std::shared_ptr<ComboState>& shared, UINT message,
                     WPARAM wparam, LPARAM lparam) {
  ComboState& state = *shared;
  bool handled = false;
  const LRESULT result = ItemListMessage(hwnd, state, message, wparam, lparam, &handled);
  if (handled) return result;
  switch (message) {
    case CB_SHOWDROPDOWN:
      if (wparam)
        DropDown(hwnd, shared);
      else
        CloseDropDown(state);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return state.dropped ? TRUE : FALSE;
    default:
      return UnsupportedControlMessage("COMBOBOX", message, CB_ERR);
  }
}

// The selected item's text as the window text.
LRESULT SelectedText(const ComboState& state, UINT message, WPARAM wparam, LPARAM lparam) {
  std::u16string text;
  if (state.selected >= 0 && state.selected < static_cast<int>(state.items.size()))
    text = state.items[size_t(state.selected)].text;
  if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
  auto* out = reinterpret_cast<LPWSTR>(lparam);
  if (!out || wparam == 0) return 0;
  const size_t n = std::min<size_t>(text.size(), wparam - 1);
  std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT ComboBoxMessage(HWND hwnd, const std::shared_ptr<ComboState>& state, UINT message,
                      WPARAM wparam, LPARAM lparam) {
  if (message >= 0x140 && message <= 0x165) return ComboMessage(hwnd, state, message, wparam, lparam);
  switch (message) {
    case WM_PAINT:
      PaintCombo(hwnd, *state);
      return 0;
    case WM_SIZE:
      FitToField(hwnd, *state);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      DropDown(hwnd, state);
      return 0;
    case WM_KEYDOWN:
      if (state->dropped && state->list) return SendMessageW(state->list, message, wparam, lparam);
      if (wparam == VK_RETURN) {
        DropDown(hwnd, state);
      } else if (wparam == VK_DOWN || wparam == VK_UP) {
        const int last = static_cast<int>(state->items.size()) - 1;
        int next = state->selected + (wparam == VK_DOWN ? 1 : -1);
        if (state->selected < 0) next = 0;
        if (last >= 0 && next >= 0 && next <= last && next != state->selected) {
          SetSelected(hwnd, *state, next);
          NotifyParent(hwnd, CBN_SELCHANGE);
        }
      }
      return 0;
    case WM_CANCELMODE:
    case WM_DESTROY:
      CloseDropDown(*state);
      return 0;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return SelectedText(*state, message, wparam, lparam);
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Only the drop-down list form, unsorted, is provided.
bool Provided(DWORD style) {
  return (style & kComboTypeMask) == CBS_DROPDOWNLIST && !(style & 0xFF00);
}

}  // namespace

LRESULT ComboBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) return StartControl<ComboState>(hwnd, lparam, Provided, "COMBOBOX style");
  const LRESULT result = WithControl<ComboState>(hwnd, message, wparam, lparam, ComboBoxMessage);
  if (message == WM_SETFONT) {  // a new font, a new field height
    if (std::shared_ptr<ComboState> state = ExtraOf<ComboState>(hwnd)) FitToField(hwnd, *state);
  }
  return result;
}

}  // namespace winapi::user
