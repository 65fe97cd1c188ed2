// Soft-key bars: a top-level window in the strip at the bottom of the screen, owned by its
// parent's top-level window so that the foreground window's bar lies on top. Built from a menu,
// each top-level item is one key (left, then right); built from a menu-bar resource, each
// button is one key, labelled by a string and opening a menu of its own when it names one; a command key posts WM_COMMAND(id, 0, 0)
// to the bar's parent, a key with a pop-up sends WM_INITMENUPOPUP, tracks the pop-up above the
// key and posts the chosen command.
#include <aygshell.h>
#include <commctrl.h>
#include <windows.h>

#include <vector>

#include "winapi/kernel/internal/object.h"
#include "winapi/shell/internal/bars.h"
#include "winapi/shell/testing.h"
#include "winapi/user/internal/byte_reader.h"
#include "winapi/user/internal/dialogs.h"
#include "winapi/user/internal/menus.h"
#include "winapi/user/internal/message_boxes.h"
#include "winapi/user/internal/popup_menus.h"
#include "winapi/user/testing.h"

namespace winapi::shell {
namespace {

constexpr char16_t kBarClass[] = u"menu_worker";
constexpr int kKeys = 2;
constexpr COLORREF kBarFace = RGB(32, 32, 32);
constexpr COLORREF kLabel = RGB(255, 255, 255);
constexpr COLORREF kGreyLabel = RGB(128, 128, 128);
constexpr COLORREF kDivider = RGB(96, 96, 96);
constexpr UINT kAllowedFlags = SHCMBF_EMPTYBAR | SHCMBF_HIDESIPBUTTON | SHCMBF_HMENU;

struct Key {
  UINT command = 0;
  std::u16string label;
  HMENU popup = nullptr;
  BYTE state = TBSTATE_ENABLED;
};

struct Bar : user::WindowExtra {
  HWND parent = nullptr;
  HMENU menu = nullptr;  // loaded by the bar, destroyed with it
  std::vector<HMENU> button_menus;  // the pop-ups a menu-bar resource's buttons load
  std::vector<Key> keys;
  int images = 0;
  ~Bar() override {
    if (menu) DestroyMenu(menu);
    for (HMENU popup : button_menus) DestroyMenu(popup);
  }
};

bool Greyed(const Key& key) {
  return (key.state & TBSTATE_INDETERMINATE) || !(key.state & TBSTATE_ENABLED);
}

RECT KeyRect(const RECT& client, int index) {
  const LONG middle = (client.left + client.right) / 2;
  return index == 0 ? RECT{client.left, client.top, middle, client.bottom}
                    : RECT{middle, client.top, client.right, client.bottom};
}

void Paint(HWND hwnd, const Bar& bar) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  HBRUSH face = CreateSolidBrush(kBarFace);
  FillRect(dc, &client, face);
  DeleteObject(face);
  HBRUSH divider = CreateSolidBrush(kDivider);
  const LONG middle = (client.left + client.right) / 2;
  RECT line{middle, client.top + 4, middle + 1, client.bottom - 4};
  FillRect(dc, &line, divider);
  DeleteObject(divider);
  LOGFONTW font{};
  font.lfHeight = -(client.bottom * 7 / 13);
  font.lfWeight = 700;
  HFONT key_font = CreateFontIndirectW(&font);
  HGDIOBJ old_font = SelectObject(dc, key_font);
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < kKeys && i < static_cast<int>(bar.keys.size()); ++i) {
    const Key& key = bar.keys[size_t(i)];
    SetTextColor(dc, Greyed(key) ? kGreyLabel : kLabel);
    RECT box = KeyRect(client, i);
    DrawTextW(dc, key.label.c_str(), static_cast<int>(key.label.size()), &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  SelectObject(dc, old_font);
  DeleteObject(key_font);
  EndPaint(hwnd, &paint);
}

void Press(HWND hwnd, Bar& bar, int index) {
  if (index < 0 || index >= static_cast<int>(bar.keys.size())) return;
  const Key key = bar.keys[size_t(index)];
  if (Greyed(key)) return;
  if (!key.popup) {
    PostMessageW(bar.parent, WM_COMMAND, MAKEWPARAM(key.command, 0), 0);
    return;
  }
  SendMessageW(bar.parent, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(key.popup), index);
  if (!IsWindow(hwnd)) return;  // the parent took the bar down meanwhile
  RECT place;
  GetWindowRect(hwnd, &place);
  const bool right = index == kKeys - 1;
  const POINT anchor{right ? place.right : place.left, place.top};
  const UINT chosen = user::TrackPopup(key.popup, anchor, right, bar.parent);
  if (chosen && IsWindow(bar.parent))
    PostMessageW(bar.parent, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

Key* KeyByCommand(Bar& bar, UINT command) {
  for (Key& key : bar.keys)
    if (!key.popup && key.command == command) return &key;
  return nullptr;
}

LRESULT SetButtonInfo(HWND hwnd, Bar& bar, WPARAM command, const TBBUTTONINFO* info) {
  if (!info || info->cbSize != sizeof(TBBUTTONINFO)) return FALSE;
  const DWORD known = TBIF_STATE | TBIF_COMMAND | TBIF_TEXT;
  if (info->dwMask & ~known) {
    Unsupported("TB_SETBUTTONINFO with a mask other than state, command and text");
    return FALSE;
  }
  Key* key = KeyByCommand(bar, static_cast<UINT>(command));
  if (!key) return FALSE;
  if (info->dwMask & TBIF_STATE) {
    if (info->fsState & ~(TBSTATE_ENABLED | TBSTATE_INDETERMINATE)) {
      Unsupported("TB_SETBUTTONINFO with a state other than enabled and greyed");
      return FALSE;
    }
    key->state = info->fsState;
  }
  if (info->dwMask & TBIF_COMMAND) key->command = static_cast<UINT>(info->idCommand);
  if ((info->dwMask & TBIF_TEXT) && info->pszText) key->label = user::ItemLabel(info->pszText);
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

LRESULT BarProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Bar> bar = user::ExtraOf<Bar>(hwnd);
  if (!bar) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_PAINT:
      Paint(hwnd, *bar);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONUP: {
      RECT client;
      GetClientRect(hwnd, &client);
      const int x = static_cast<int16_t>(LOWORD(lparam));
      Press(hwnd, *bar, x < (client.left + client.right) / 2 ? 0 : 1);
      return 0;
    }
    case WM_CLOSE:
      return 0;  // a bar goes with its parent, not with the windows closed over the screen
    case SHCMBM_GETMENU:
      return reinterpret_cast<LRESULT>(bar->menu);
    case SHCMBM_GETSUBMENU: {
      // The pop-up of the key with that command, else the first pop-up (keys made from a
      // menu's pop-ups carry no command of their own).
      HMENU first = nullptr;
      for (const Key& key : bar->keys) {
        if (!key.popup) continue;
        if (key.command && key.command == static_cast<UINT>(lparam))
          return reinterpret_cast<LRESULT>(key.popup);
        if (!first) first = key.popup;
      }
      return reinterpret_cast<LRESULT>(first);
    }
    case TB_SETBUTTONINFO:
      return SetButtonInfo(hwnd, *bar, wparam, reinterpret_cast<const TBBUTTONINFO*>(lparam));
    case TB_INSERTMARKHITTEST:
      if (auto* mark = reinterpret_cast<TBINSERTMARK*>(lparam)) *mark = TBINSERTMARK{-1, 0};
      return FALSE;  // no mark
    default:
      if (message >= WM_USER && message < WM_USER + 0x200) {
        Unsupported("a tool-bar message that soft-key bars do not answer");
        return 0;
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void EnsureBarClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW bar_class{};
    // The labels are centred on the bar: a rotation that changes its width moves them all.
    bar_class.style = CS_HREDRAW | CS_VREDRAW;
    bar_class.lpfnWndProc = BarProc;
    bar_class.lpszClassName = kBarClass;
    RegisterClassW(&bar_class);
  });
}

std::shared_ptr<Bar> BarOf(HWND hwnd) { return hwnd ? user::ExtraOf<Bar>(hwnd) : nullptr; }

// The bar's window in the strip, owned by the parent's top-level window; null when it cannot be
// made.
HWND CreateBarWindow(const std::shared_ptr<Bar>& bar) {
  EnsureBarClass();
  HWND owner;
  {
    user::State& state = user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    user::Window* top = user::TopLevelLocked(user::FindWindowLocked(bar->parent));
    owner = top ? top->handle : nullptr;
  }
  const RECT strip = user::CurrentLayout().bar_strip;
  HWND hwnd = CreateWindowExW(0, kBarClass, u"", WS_POPUP, strip.left, strip.top,
                              strip.right - strip.left, strip.bottom - strip.top, owner, nullptr,
                              nullptr, nullptr);
  if (!hwnd) return nullptr;
  user::SetExtra(hwnd, bar);
  {
    user::State& state = user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (user::Window* window = user::FindWindowLocked(hwnd)) {
      window->never_activate = true;
      window->layout = user::WindowLayout::kBarStrip;
    }
  }
  ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

HWND BoxBar(HWND box, const std::vector<std::pair<WORD, std::u16string>>& buttons) {
  auto bar = std::make_shared<Bar>();
  bar->parent = box;
  for (const auto& [id, label] : buttons) bar->keys.push_back(Key{id, label, nullptr});
  return CreateBarWindow(bar);
}

}  // namespace

void InstallShell() { user::InstallBoxSoftKeys(BoxBar); }

int AddBarImages(HWND hwnd, int count) {
  std::shared_ptr<Bar> bar = BarOf(hwnd);
  if (!bar || count <= 0) return -1;
  const int first = bar->images;
  bar->images += count;
  return first;
}

HWND FrontBar() {
  std::vector<HWND> order;
  {
    user::State& state = user::TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.z_order.rbegin(); it != state.z_order.rend(); ++it) {
      user::Window* window = user::FindWindowLocked(*it);
      if (window && (window->style & WS_VISIBLE)) order.push_back(*it);
    }
  }
  for (HWND hwnd : order)
    if (BarOf(hwnd)) return hwnd;
  return nullptr;
}

}  // namespace winapi::shell

namespace winapi::test {

bool SoftKey(int index) {
  HWND bar = shell::FrontBar();
  if (!bar || index < 0 || index >= shell::kKeys) return false;
  RECT place;
  GetWindowRect(bar, &place);
  const RECT key = shell::KeyRect(RECT{0, 0, place.right - place.left, place.bottom - place.top},
                                  index);
  Tap(place.left + (key.left + key.right) / 2, place.top + (key.top + key.bottom) / 2);
  return true;
}

std::vector<std::u16string> SoftKeyLabels() {
  std::vector<std::u16string> labels;
  if (auto bar = shell::BarOf(shell::FrontBar()))
    for (const shell::Key& key : bar->keys) labels.push_back(key.label);
  return labels;
}

bool SoftKeyGreyed(int index) {
  auto bar = shell::BarOf(shell::FrontBar());
  if (!bar || index < 0 || index >= static_cast<int>(bar->keys.size())) return false;
  return shell::Greyed(bar->keys[size_t(index)]);
}

int SoftKeyImages(HWND bar) {
  auto state = shell::BarOf(bar);
  return state ? state->images : -1;
}

}  // namespace winapi::test

namespace winapi::shell {
namespace {

// The buttons of a menu-bar resource (type RT_RCDATA): command, label string, pop-up menu.
bool KeysFromMenuBarResource(const SHMENUBARINFO* info, Bar* bar) {
  HRSRC resource = FindResourceW(info->hInstRes, MAKEINTRESOURCEW(info->nToolBarId), RT_RCDATA);
  if (!resource) return false;
  const auto* data =
      static_cast<const uint8_t*>(LockResource(LoadResource(info->hInstRes, resource)));
  user::ByteReader reader(data, data ? SizeofResource(info->hInstRes, resource) : 0);
  uint16_t count;
  if (!data || !reader.U16(&count)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t command, label, popup, reserved;
    if (!reader.U16(&command) || !reader.U16(&label) || !reader.U16(&popup) ||
        !reader.U16(&reserved)) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    Key key;
    key.command = command;
    char16_t text[256] = {};
    if (label) LoadStringW(info->hInstRes, label, text, 256);
    key.label = text;
    if (popup) {
      key.popup = LoadMenuW(info->hInstRes, MAKEINTRESOURCEW(popup));
      if (!key.popup) return false;
      bar->button_menus.push_back(key.popup);
    }
    bar->keys.push_back(std::move(key));
  }
  if (!reader.Done()) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace winapi::shell

using namespace winapi;
using namespace winapi::shell;

extern "C" {

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
  if (!info || info->cbSize != sizeof(SHMENUBARINFO) || !IsWindow(info->hwndParent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((info->dwFlags & ~kAllowedFlags) || info->nBmpId || info->cBmpImages) {
    Unsupported("SHCreateMenuBar with flags or a bitmap beyond an empty or menu-made bar");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto bar = std::make_shared<Bar>();
  bar->parent = info->hwndParent;
  if (info->dwFlags & SHCMBF_HMENU) {
    bar->menu = LoadMenuW(info->hInstRes, MAKEINTRESOURCEW(info->nToolBarId));
    std::vector<user::MenuEntry> items;
    if (!bar->menu || !user::ReadMenu(bar->menu, &items)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return FALSE;
    }
    for (const user::MenuEntry& item : items) {
      if (item.flags & MF_SEPARATOR) continue;
      Key key;
      key.command = item.popup ? 0 : item.id;
      key.popup = item.popup;
      key.label = user::ItemLabel(item.text);
      if (item.flags & (MF_GRAYED | MF_DISABLED)) key.state = TBSTATE_INDETERMINATE;
      bar->keys.push_back(key);
    }
  } else if (!(info->dwFlags & SHCMBF_EMPTYBAR) && !KeysFromMenuBarResource(info, bar.get())) {
    return FALSE;
  }
  HWND hwnd = CreateBarWindow(bar);
  if (!hwnd) return FALSE;
  info->hwndMB = hwnd;
  return TRUE;
}

}  // extern "C"
