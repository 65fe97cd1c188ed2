// What the controls share: their classes, their font, the colours their parent gives them
// and the notifications they send it.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/internal/screen.h"
#include "winapi/user/internal/dialogs.h"
#include "winapi/user/internal/popup_menus.h"

namespace winapi::user {
namespace {

// The input-panel preference control: a hidden window with no behaviour of its own.
LRESULT SipPrefProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Register(const char16_t* name, WNDPROC proc, UINT style, HBRUSH brush = nullptr) {
  WNDCLASSW window_class{};
  window_class.style = style;
  window_class.hbrBackground = brush;
  window_class.lpfnWndProc = proc;
  window_class.lpszClassName = name;
  RegisterClassW(&window_class);  // already there after an earlier run: fine
}

}  // namespace

void EnsureControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const UINT redraw = CS_HREDRAW | CS_VREDRAW;
    Register(u"STATIC", StaticProc, redraw);
    Register(u"BUTTON", ButtonProc, redraw);
    Register(u"EDIT", EditProc, redraw);
    Register(u"COMBOBOX", ComboBoxProc, redraw);
    Register(u"LISTBOX", ListBoxProc, redraw);
    Register(u"SIPPREF", SipPrefProc, 0);
    // White, as dialogs paint themselves: a page whose procedure was replaced (property
    // sheets) is erased by DefWindowProcW with the class brush.
    Register(kDialogClass, DialogWindowProc, 0, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    Register(kComboListClass, ComboListProc, redraw);
    Register(kMessageBoxClass, MessageBoxProc, redraw);
    Register(kPopupMenuClass, PopupMenuProc, redraw);
  });
}

void SetExtra(HWND hwnd, std::shared_ptr<WindowExtra> extra) {
  std::shared_ptr<WindowExtra> old;  // freed after the lock
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (Window* window = FindWindowLocked(hwnd)) {
    old = std::move(window->extra);
    window->extra = std::move(extra);
  }
}

void NotifyParent(HWND control, WORD code) {
  HWND parent;
  WORD id;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* window = FindWindowLocked(control);
    if (!window || !window->parent) return;
    parent = window->parent;
    id = static_cast<WORD>(window->id);
  }
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

HBRUSH ControlBrush(HWND control, HDC dc, UINT message, COLORREF text_color) {
  SetTextColor(dc, text_color);
  SetBkColor(dc, RGB(255, 255, 255));
  HWND parent = GetParent(control);
  LRESULT brush = 0;
  if (parent && GetWindowLongW(control, GWL_STYLE) & WS_CHILD)
    brush = SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(control));
  return brush ? reinterpret_cast<HBRUSH>(brush)
               : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

ControlPaint::ControlPaint(HWND hwnd, HFONT font, UINT ctlcolor, COLORREF text_color)
    : hwnd_(hwnd) {
  dc = BeginPaint(hwnd, &paint_);
  if (!dc) return;
  GetClientRect(hwnd, &client);
  style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  brush = ControlBrush(hwnd, dc, ctlcolor, text_color);
  if (style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  old_font_ = SelectControlFont(dc, font);
  SetBkMode(dc, TRANSPARENT);
}

ControlPaint::~ControlPaint() {
  if (!dc) return;
  SelectObject(dc, old_font_);
  EndPaint(hwnd_, &paint_);
}

HGDIOBJ SelectControlFont(HDC dc, HFONT font) {
  return SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
}

void DrawOutline(HDC dc, const RECT& rect, COLORREF color) {
  if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) return;
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  const POINT corners[] = {{rect.left, rect.top},
                           {rect.right - 1, rect.top},
                           {rect.right - 1, rect.bottom - 1},
                           {rect.left, rect.bottom - 1},
                           {rect.left, rect.top}};
  Polyline(dc, corners, 5);
  SelectObject(dc, old);
  DeleteObject(pen);
}

bool CommonControlMessage(HWND hwnd, ControlState& state, UINT message, WPARAM wparam,
                          LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_SETFONT:
      state.font = reinterpret_cast<HFONT>(wparam);
      if (lparam) InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(state.font);
      return true;
    case WM_ERASEBKGND:
      *result = 1;
      return true;
    case WM_SETTEXT:
      *result = DefWindowProcW(hwnd, message, wparam, lparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return true;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    default:
      return false;
  }
}

std::u16string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::u16string text(size_t(length) + 1, u'\0');
  const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(size_t(std::max(copied, 0)));
  return text;
}

LRESULT UnsupportedControlMessage(const char* control, UINT message, LRESULT failure) {
  Unsupported((std::string(control) + " message 0x" + [&] {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%X", message);
                return std::string(hex);
              }()).c_str());
  return failure;
}

int Scaled(int pixels_at_96_dpi) { return pixels_at_96_dpi * CurrentScreen().dpi / 96; }

}  // namespace winapi::user
