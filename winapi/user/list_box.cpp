// LISTBOX in its simplest form: one column of unsorted text items, at most one selected, with
// pointer-sized data. A tap or the arrow keys select; with LBS_NOTIFY the parent is told
// (LBN_SELCHANGE). The list scrolls to keep the selection in view; there is no scroll bar.
#include <windows.h>

#include <algorithm>

#include "winapi/user/internal/dialogs.h"

namespace winapi::user {
namespace {

struct ListBoxState : ItemListState {
  int first = 0;  // the item in the top row
};

// The LB_ messages that have a CB_ twin with the same meaning and results.
UINT ComboTwin(UINT message) {
  switch (message) {
    case LB_ADDSTRING: return CB_ADDSTRING;
    case LB_INSERTSTRING: return CB_INSERTSTRING;
    case LB_DELETESTRING: return CB_DELETESTRING;
    case LB_RESETCONTENT: return CB_RESETCONTENT;
    case LB_SETCURSEL: return CB_SETCURSEL;
    case LB_GETCURSEL: return CB_GETCURSEL;
    case LB_GETTEXT: return CB_GETLBTEXT;
    case LB_GETTEXTLEN: return CB_GETLBTEXTLEN;
    case LB_GETCOUNT: return CB_GETCOUNT;
    case LB_GETITEMDATA: return CB_GETITEMDATA;
    case LB_SETITEMDATA: return CB_SETITEMDATA;
    default: return 0;
  }
}

int RowHeight(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  const int height = ItemHeight(dc, font) + Scaled(4);
  ReleaseDC(hwnd, dc);
  return height;
}

int VisibleRows(HWND hwnd, const ListBoxState& state) {
  RECT client;
  GetClientRect(hwnd, &client);
  return std::max(1, static_cast<int>(client.bottom - 2) / RowHeight(hwnd, state.font));
}

// Scrolls so that the selected item shows.
void KeepSelectionInView(HWND hwnd, ListBoxState& state) {
  if (state.selected < 0) return;
  const int rows = VisibleRows(hwnd, state);
  if (state.selected < state.first) state.first = state.selected;
  if (state.selected >= state.first + rows) state.first = state.selected - rows + 1;
}

void Select(HWND hwnd, ListBoxState& state, int index) {
  if (index == state.selected) return;
  state.selected = index;
  KeepSelectionInView(hwnd, state);
  InvalidateRect(hwnd, nullptr, TRUE);
  if (GetWindowLongW(hwnd, GWL_STYLE) & LBS_NOTIFY) NotifyParent(hwnd, LBN_SELCHANGE);
}

void PaintList(HWND hwnd, const ListBoxState& state) {
  ControlPaint paint(hwnd, state.font, WM_CTLCOLORLISTBOX, RGB(0, 0, 0));
  if (!paint.dc) return;
  HDC dc = paint.dc;
  FillRect(dc, &paint.client, paint.brush);
  const int height = RowHeight(hwnd, state.font);
  const COLORREF text_color = GetTextColor(dc);
  HBRUSH highlight = GetSysColorBrush(COLOR_HIGHLIGHT);
  for (int index = state.first; index < static_cast<int>(state.items.size()); ++index) {
    const int top = 1 + (index - state.first) * height;
    if (top >= paint.client.bottom - 1) break;
    RECT row{1, top, paint.client.right - 1, std::min<int>(top + height, paint.client.bottom - 1)};
    const bool lit = index == state.selected;
    if (lit) FillRect(dc, &row, highlight);
    SetTextColor(dc, lit ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text_color);
    row.left += Scaled(3);
    const std::u16string& text = state.items[size_t(index)].text;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &row,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  DrawOutline(dc, paint.client, RGB(0, 0, 0));
}

LRESULT ListBoxMessage(HWND hwnd, const std::shared_ptr<ListBoxState>& shared, UINT message,
                       WPARAM wparam, LPARAM lparam) {
  ListBoxState& state = *shared;
  if (message >= 0x180 && message <= 0x1B0) {
    const UINT twin = ComboTwin(message);
    if (!twin) return UnsupportedControlMessage("LISTBOX", message, LB_ERR);
    bool handled = false;
    const LRESULT result = ItemListMessage(hwnd, state, twin, wparam, lparam, &handled);
    const int count = static_cast<int>(state.items.size());
    state.first = std::max(0, std::min(state.first, count - 1));
    if (message == LB_SETCURSEL) KeepSelectionInView(hwnd, state);
    return result;
  }
  switch (message) {
    case WM_PAINT:
      PaintList(hwnd, state);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      const int y = static_cast<short>(HIWORD(lparam));
      const int index = state.first + (y - 1) / RowHeight(hwnd, state.font);
      if (y >= 1 && index < static_cast<int>(state.items.size())) Select(hwnd, state, index);
      return 0;
    }
    case WM_KEYDOWN: {
      const int last = static_cast<int>(state.items.size()) - 1;
      if (last < 0 || (wparam != VK_DOWN && wparam != VK_UP)) return 0;
      int next = state.selected < 0 ? 0 : state.selected + (wparam == VK_DOWN ? 1 : -1);
      next = std::max(0, std::min(next, last));
      Select(hwnd, state, next);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Sorting, several selections, columns and owner-drawn items are not provided.
bool Provided(DWORD style) {
  return (style & 0xFFFF & ~(LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT)) == 0;
}

}  // namespace

LRESULT ListBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) return StartControl<ListBoxState>(hwnd, lparam, Provided, "LISTBOX style");
  return WithControl<ListBoxState>(hwnd, message, wparam, lparam, ListBoxMessage);
}

}  // namespace winapi::user
