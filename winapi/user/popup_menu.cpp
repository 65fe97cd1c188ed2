// Pop-up menus. The pop-up holds the pen while open: a tap on an enabled item chooses it, a tap
// on a disabled item or a separator does nothing, a tap anywhere else cancels. UP, DOWN and
// RETURN move and choose as the keypad does; BACK cancels. One pop-up is open at a time.
#include <windows.h>

#include <algorithm>

#include "winapi/user/internal/dialogs.h"
#include "winapi/user/internal/menus.h"
#include "winapi/user/internal/popup_menus.h"
#include "winapi/user/menu_testing.h"
#include "winapi/user/testing.h"

namespace winapi::user {
namespace {

struct PopupState : WindowExtra {
  std::vector<MenuEntry> items;
  std::vector<RECT> rows;  // client coordinates, one per item
  int hot = -1;
  bool pen_inside = false;
  bool open = true;
  UINT chosen = 0;
};

std::mutex g_open_lock;
HWND g_open = nullptr;  // the pop-up being tracked, for tests and sessions

bool Choosable(const MenuEntry& item) {
  return !(item.flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED)) && item.id != 0;
}

int RowAt(const PopupState& popup, LPARAM lparam) {
  const POINT p{static_cast<int16_t>(LOWORD(lparam)), static_cast<int16_t>(HIWORD(lparam))};
  for (size_t i = 0; i < popup.rows.size(); ++i)
    if (PtInRect(&popup.rows[i], p)) return static_cast<int>(i);
  return -1;
}

void Close(HWND hwnd, PopupState& popup, UINT chosen) {
  popup.chosen = chosen;
  popup.open = false;
  PostMessageW(hwnd, WM_NULL, 0, 0);  // the loop looks at its flag after each message
}

void Paint(HWND hwnd, const PopupState& popup) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HGDIOBJ old_font = SelectControlFont(dc, nullptr);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < popup.items.size(); ++i) {
    const MenuEntry& item = popup.items[i];
    RECT row = popup.rows[i];
    if (item.flags & MF_SEPARATOR) {
      RECT line{row.left + Scaled(2), (row.top + row.bottom) / 2, row.right - Scaled(2),
                (row.top + row.bottom) / 2 + 1};
      FillRect(dc, &line, GetSysColorBrush(COLOR_GRAYTEXT));
      continue;
    }
    const bool lit = static_cast<int>(i) == popup.hot && Choosable(item);
    if (lit) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    COLORREF color = lit ? GetSysColor(COLOR_HIGHLIGHTTEXT) : RGB(0, 0, 0);
    if (item.flags & (MF_GRAYED | MF_DISABLED)) color = GetSysColor(COLOR_GRAYTEXT);
    SetTextColor(dc, color);
    RECT label = row;
    label.left += Scaled(6);
    if (item.flags & MF_CHECKED) {
      // A tick in the margin, then the label after it.
      const int mid = (row.top + row.bottom) / 2, x = label.left;
      const POINT tick[3] = {
          {x, mid}, {x + Scaled(3), mid + Scaled(3)}, {x + Scaled(8), mid - Scaled(4)}};
      HGDIOBJ old_pen = SelectObject(dc, CreatePen(PS_SOLID, Scaled(2), color));
      Polyline(dc, tick, 3);
      DeleteObject(SelectObject(dc, old_pen));
      label.left += Scaled(11);
    }
    const std::u16string text = ItemLabel(item.text);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  DrawOutline(dc, client, RGB(0, 0, 0));
  SelectObject(dc, old_font);
  EndPaint(hwnd, &paint);
}

void MoveHot(PopupState& popup, int step) {
  const int count = static_cast<int>(popup.items.size());
  int next = popup.hot;
  for (int tries = 0; tries < count; ++tries) {
    next = next < 0 ? (step > 0 ? 0 : count - 1) : (next + step + count) % count;
    if (Choosable(popup.items[size_t(next)])) {
      popup.hot = next;
      return;
    }
  }
}

}  // namespace

const char16_t kPopupMenuClass[] = u"PopupMenu";

std::u16string ItemLabel(const std::u16string& text) {
  std::u16string label;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;  // "&&" keeps one, "&x" keeps x
    label += text[i];
  }
  return label;
}

UINT TrackPopup(HMENU menu, POINT anchor, bool right_aligned, HWND owner) {
  auto popup = std::make_shared<PopupState>();
  if (!ReadMenu(menu, &popup->items) || popup->items.empty()) return 0;
  EnsureControlClasses();
  CancelCaptureForModal();
  HDC screen = GetDC(nullptr);
  const int row_height = ItemHeight(screen, nullptr) + Scaled(6);
  const int separator_height = Scaled(5);
  int width = Scaled(90);
  HGDIOBJ old_font = SelectControlFont(screen, nullptr);
  for (const MenuEntry& item : popup->items) {
    const std::u16string text = ItemLabel(item.text);
    RECT box{0, 0, 1000, 1000};
    DrawTextW(screen, text.c_str(), static_cast<int>(text.size()), &box,
              DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    width = std::max<int>(width, box.right - box.left + Scaled(18));
  }
  SelectObject(screen, old_font);
  ReleaseDC(nullptr, screen);
  int y = 1;
  for (const MenuEntry& item : popup->items) {
    const int height = (item.flags & MF_SEPARATOR) ? separator_height : row_height;
    popup->rows.push_back(RECT{1, y, width - 1, y + height});
    y += height;
  }
  const int height = y + 1;
  const ScreenLayout layout = CurrentLayout();
  width = std::min<int>(width, layout.screen.right);
  const int left = right_aligned ? anchor.x - width : anchor.x;
  const int top = std::max<int>(layout.tray.bottom, anchor.y - height);

  HWND top_owner = nullptr;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* top_level = TopLevelLocked(FindWindowLocked(owner));
    top_owner = top_level ? top_level->handle : nullptr;
  }
  HWND hwnd = CreateWindowExW(0, kPopupMenuClass, u"", WS_POPUP, std::max(0, left), top, width,
                              height, top_owner, nullptr, nullptr, nullptr);
  if (!hwnd) return 0;
  SetExtra(hwnd, popup);
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (Window* window = FindWindowLocked(hwnd)) {
      window->never_activate = true;
      window->topmost = true;  // above the bars
    }
  }
  ShowWindow(hwnd, SW_SHOW);
  SetCapture(hwnd);
  HWND outer;
  {
    std::lock_guard<std::mutex> guard(g_open_lock);
    outer = g_open;
    g_open = hwnd;
  }
  RunModalLoop(hwnd, [&popup] { return !popup->open; }, nullptr);
  {
    std::lock_guard<std::mutex> guard(g_open_lock);
    g_open = outer;
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  return popup->open ? 0 : popup->chosen;
}

LRESULT PopupMenuProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<PopupState> popup = ExtraOf<PopupState>(hwnd);
  if (!popup) {
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *popup);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN: {
      const int row = RowAt(*popup, lparam);
      if (row < 0) {  // a tap outside cancels
        Close(hwnd, *popup, 0);
        return 0;
      }
      popup->pen_inside = true;
      popup->hot = row;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (popup->pen_inside) {
        const int row = RowAt(*popup, lparam);
        if (row >= 0 && row != popup->hot) {
          popup->hot = row;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!popup->pen_inside) return 0;  // the lift of the tap that opened it
      popup->pen_inside = false;
      const int row = RowAt(*popup, lparam);
      if (row >= 0 && Choosable(popup->items[size_t(row)]))
        Close(hwnd, *popup, popup->items[size_t(row)].id);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_DOWN || wparam == VK_UP) {
        MoveHot(*popup, wparam == VK_DOWN ? 1 : -1);
        InvalidateRect(hwnd, nullptr, TRUE);
      } else if (wparam == VK_RETURN) {
        if (popup->hot >= 0 && Choosable(popup->items[size_t(popup->hot)]))
          Close(hwnd, *popup, popup->items[size_t(popup->hot)].id);
      } else if (wparam == VK_BACK) {
        Close(hwnd, *popup, 0);
      }
      return 0;
    case WM_CANCELMODE:
    case WM_CLOSE:  // whatever closes windows over the screen cancels the pop-up
      Close(hwnd, *popup, 0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace winapi::user

namespace winapi::test {

HWND OpenPopupMenu() {
  std::lock_guard<std::mutex> guard(user::g_open_lock);
  return user::g_open && IsWindow(user::g_open) ? user::g_open : nullptr;
}

std::vector<std::u16string> OpenMenuItems() {
  std::vector<std::u16string> labels;
  HWND open = OpenPopupMenu();
  auto popup = open ? user::ExtraOf<user::PopupState>(open) : nullptr;
  if (!popup) return labels;
  for (const user::MenuEntry& item : popup->items)
    if (!(item.flags & MF_SEPARATOR)) labels.push_back(user::ItemLabel(item.text));
  return labels;
}

bool TapOpenMenuItem(const char16_t* label, UINT command) {
  HWND open = OpenPopupMenu();
  auto popup = open ? user::ExtraOf<user::PopupState>(open) : nullptr;
  if (!popup) return false;
  for (size_t i = 0; i < popup->items.size(); ++i) {
    const user::MenuEntry& item = popup->items[i];
    if (item.flags & MF_SEPARATOR) continue;
    if (label ? user::ItemLabel(item.text) != label : item.id != command) continue;
    RECT place;
    GetWindowRect(open, &place);
    const RECT& row = popup->rows[i];
    Tap(place.left + (row.left + row.right) / 2, place.top + (row.top + row.bottom) / 2);
    return true;
  }
  return false;
}

}  // namespace winapi::test
