// Stacking of top-level windows, the active (foreground) window, keyboard focus, pen capture,
// enabling, and finding windows. One active window, one focus and one capture serve the whole
// phone. Messages that go with a change (WM_ACTIVATE, WM_KILLFOCUS, WM_SETFOCUS, WM_ENABLE) are
// sent after the change is made, with the lock released.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "winapi/kernel/internal/text.h"
#include "winapi/user/internal/core.h"

namespace winapi::user {
namespace {

// The window and, after it, every window it owns, theirs after them, in stacking order.
void CollectWithOwnedLocked(HWND hwnd, std::vector<HWND>* out) {
  out->push_back(hwnd);
  for (HWND other : TheState().z_order) {
    Window* w = FindWindowLocked(other);
    if (w && w->owner_window == hwnd && std::find(out->begin(), out->end(), other) == out->end())
      CollectWithOwnedLocked(other, out);
  }
}

bool OwnedByLocked(const Window& window, HWND owner) {
  for (const Window* w = &window; w && w->owner_window; w = FindWindowLocked(w->owner_window))
    if (w->owner_window == owner) return true;
  return false;
}

bool CanActivateLocked(const Window& window) {
  return IsTopLevel(window) && !window.never_activate && !window.destroying;
}

// Takes the focus away from a window that is no longer inside the active window.
void DropStaleFocus() {
  HWND stale = nullptr;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.focus && !(state.active && IsWithinLocked(state.focus, state.active))) {
      stale = state.focus;
      state.focus = nullptr;
    }
  }
  if (stale) SendMessageW(stale, WM_KILLFOCUS, 0, 0);
}

}  // namespace

bool IsTopLevel(const Window& window) { return window.parent == nullptr; }

bool IsWithinLocked(HWND inner, HWND outer) {
  for (Window* w = FindWindowLocked(inner); w; w = ParentLocked(*w))
    if (w->handle == outer) return true;
  return false;
}

void RaiseLocked(Window& window) {
  State& state = TheState();
  std::vector<HWND> moving;
  CollectWithOwnedLocked(window.handle, &moving);
  std::erase_if(state.z_order, [&](HWND h) {
    return std::find(moving.begin(), moving.end(), h) != moving.end();
  });
  auto at = state.z_order.end();
  if (!window.topmost) {
    at = std::find_if(state.z_order.begin(), state.z_order.end(), [](HWND h) {
      Window* w = FindWindowLocked(h);
      return w && w->topmost;
    });
  }
  state.z_order.insert(at, moving.begin(), moving.end());
  NoteScreenChangedLocked();
}

bool Activate(HWND hwnd) {
  HWND old;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* window = FindWindowLocked(hwnd);
    if (!window || !CanActivateLocked(*window)) return false;
    RaiseLocked(*window);
    old = state.active;
    if (old == hwnd) return true;
    state.active = hwnd;
    TitleChangedLocked();
  }
  if (old) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  if (GetForegroundWindow() == hwnd)
    SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  DropStaleFocus();
  return true;
}

void ActivateNextAfter(HWND leaving) {
  HWND next = nullptr;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.active != leaving) return;
    Window* gone = FindWindowLocked(leaving);
    // Its owner takes over first, then the highest shown window that may be active.
    if (gone && gone->owner_window) {
      Window* owner = FindWindowLocked(gone->owner_window);
      if (owner && ShownLocked(*owner) && CanActivateLocked(*owner)) next = owner->handle;
    }
    for (auto it = state.z_order.rbegin(); !next && it != state.z_order.rend(); ++it) {
      Window* w = FindWindowLocked(*it);
      if (w && w->handle != leaving && ShownLocked(*w) && CanActivateLocked(*w) &&
          !OwnedByLocked(*w, leaving))
        next = w->handle;
    }
    if (!next) {
      state.active = nullptr;
      TitleChangedLocked();
    }
  }
  if (next) {
    Activate(next);
    return;
  }
  SendMessageW(leaving, WM_ACTIVATE, WA_INACTIVE, 0);
  DropStaleFocus();
}

void TitleChangedLocked() {
  State& state = TheState();
  if (Window* tray = state.tray ? FindWindowLocked(state.tray) : nullptr)
    InvalidateLocked(*tray, nullptr, true);
}

void ForgetInputOfLocked(HWND hwnd) {
  State& state = TheState();
  if (state.focus && IsWithinLocked(state.focus, hwnd)) state.focus = nullptr;
  if (state.capture && IsWithinLocked(state.capture, hwnd)) state.capture = nullptr;
}

void NoteScreenChangedLocked() {
  State& state = TheState();
  ++state.screen_generation;
  if (state.screen_watchers <= 0 || state.screen_wake_pending) return;
  if (std::shared_ptr<Queue> ui = QueueOfLocked(state.ui_thread)) {
    state.screen_wake_pending = true;
    WakeQueueLocked(*ui);
  }
}

}  // namespace winapi::user

using namespace winapi;
using namespace winapi::user;

extern "C" {

HWND GetParent(HWND hwnd) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* window = WindowOrErrorLocked(hwnd);
  if (!window) return nullptr;
  return window->parent ? window->parent : window->owner_window;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  const ClassEntry* wanted = nullptr;
  if (class_name) {
    wanted = FindClassLocked(class_name);
    if (!wanted) return nullptr;  // no such class: no such window
  }
  for (auto it = state.z_order.rbegin(); it != state.z_order.rend(); ++it) {
    Window* w = FindWindowLocked(*it);
    if (!w || w->destroying) continue;
    if (wanted && w->atom != wanted->atom) continue;
    if (window_name && !EqualNoCase(w->text, window_name)) continue;
    return w->handle;
  }
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The stack as it stands now; the callback may close windows or ask for their rectangles.
  std::vector<HWND> stack;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto it = state.z_order.rbegin(); it != state.z_order.rend(); ++it) {
      Window* w = FindWindowLocked(*it);
      if (w && !w->destroying) stack.push_back(w->handle);
    }
  }
  for (HWND hwnd : stack)
    if (IsWindow(hwnd) && !proc(hwnd, lparam)) break;
  return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  // The low bit asks for the window's owned windows to come along; raising always brings them.
  hwnd = reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(hwnd) & ~uintptr_t{1});
  HWND top;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* window = WindowOrErrorLocked(hwnd);
    if (!window) return FALSE;
    top = TopLevelLocked(window)->handle;
  }
  return Activate(top) ? TRUE : FALSE;
}

HWND GetForegroundWindow(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.active;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  BOOL was_disabled;
  HWND lost_focus = nullptr;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* window = WindowOrErrorLocked(hwnd);
    if (!window) return FALSE;
    was_disabled = (window->style & WS_DISABLED) ? TRUE : FALSE;
    if (bool(enable) == !was_disabled) return was_disabled;
    if (enable) {
      window->style &= ~WS_DISABLED;
    } else {
      window->style |= WS_DISABLED;
      // A disabled window keeps neither the keys nor the pen.
      if (state.focus && IsWithinLocked(state.focus, hwnd)) {
        lost_focus = state.focus;
        state.focus = nullptr;
      }
      if (state.capture && IsWithinLocked(state.capture, hwnd)) state.capture = nullptr;
    }
  }
  if (lost_focus) SendMessageW(lost_focus, WM_KILLFOCUS, 0, 0);
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* window = WindowOrErrorLocked(hwnd);
  return window && !(window->style & WS_DISABLED) ? TRUE : FALSE;
}

HWND SetFocus(HWND hwnd) {
  HWND before, top = nullptr;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    before = state.focus;
    if (hwnd) {
      Window* window = WindowOrErrorLocked(hwnd);
      if (!window) return nullptr;
      top = TopLevelLocked(window)->handle;
    }
    if (before == hwnd) return before;
  }
  // Focusing a window makes its top-level window the active one first.
  if (top && GetForegroundWindow() != top) Activate(top);
  HWND old;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.lock);
    old = state.focus;
    if (old == hwnd) return before;
    if (hwnd && !FindWindowLocked(hwnd)) return before;  // it died on the way
    state.focus = hwnd;
  }
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && GetFocus() == hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return before;
}

HWND GetFocus(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.focus;
}

HWND SetCapture(HWND hwnd) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!WindowOrErrorLocked(hwnd)) return nullptr;
  HWND old = state.capture;
  state.capture = hwnd;
  return old;
}

BOOL ReleaseCapture(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.capture = nullptr;
  return TRUE;
}

HWND GetCapture(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.capture;
}

}  // extern "C"
