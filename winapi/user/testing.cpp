// Test controls of the message core.
#include "winapi/user/testing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "winapi/kernel/internal/clock.h"
#include "winapi/kernel/internal/text.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/internal/core.h"

namespace winapi::test {
namespace {

// A pump that keeps posting to itself must not spin a test for ever.
constexpr int kPumpLimit = 1000000;

std::optional<DWORD> NextDueAfter(DWORD now) {
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  return user::NextTimerDueAfterLocked(now);
}

}  // namespace

void SetLoopWatchdog(DWORD real_ms) { user::LoopWatchdog() = real_ms; }

int PumpUntilIdle() {
  const DWORD start = GetTickCount();
  int handled = 0;
  MSG msg;
  while (handled < kPumpLimit) {
    if (!user::Retrieve(&msg, true, false, &start, false)) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++handled;
  }
  return handled;
}

void Advance(DWORD milliseconds) {
  const DWORD target = GetTickCount() + milliseconds;
  PumpUntilIdle();
  for (;;) {
    DWORD now = GetTickCount();
    DWORD left = target - now;
    if (static_cast<int32_t>(left) <= 0) break;
    std::optional<DWORD> due = NextDueAfter(now);
    DWORD step = due && static_cast<int32_t>(*due - target) < 0 ? *due - now : left;
    AdvanceClock(step);  // wakes the queues other threads wait on
    PumpUntilIdle();
  }
}

bool PumpUntil(const std::function<bool()>& predicate, DWORD real_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  for (;;) {
    PumpUntilIdle();
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    user::State& state = user::TheState();
    std::unique_lock<std::mutex> held(state.lock);
    std::shared_ptr<user::Queue> queue = user::CurrentQueueLocked();
    if (queue->posted.empty() && queue->sent.empty())
      queue->wake.wait_for(held, std::chrono::milliseconds(2));
  }
}

}  // namespace winapi::test

namespace winapi::test {
namespace {

void Inject(user::RawInput::Kind kind, int x, int y, WPARAM code = 0) {
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  user::RawInput input{kind};
  input.x = x;
  input.y = y;
  input.code = code;
  user::InjectLocked(input);
}

// Lets `ms` of the clock pass, pumping: stepped on a manual clock, waited out on a real one.
void LetTimePass(DWORD ms) {
  if (ClockIsManual())
    Advance(ms);
  else
    PumpUntil([] { return false; }, ms);
}

std::string Rect(const RECT& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%d,%d)-(%d,%d)", int(r.left), int(r.top), int(r.right),
                int(r.bottom));
  return text;
}

std::string ClassName(const user::Window& window) {
  const user::ClassEntry* entry = user::ClassOfLocked(window);
  return entry ? Utf16ToUtf8(entry->name) : "?";
}

void DumpLocked(const user::Window& window, int depth, const std::string& prefix,
                std::string* out) {
  user::State& state = user::TheState();
  *out += std::string(size_t(depth) * 2, ' ') + prefix + ClassName(window) + " \"" +
          Utf16ToUtf8(window.text) + "\" " + Rect(window.rect);
  // Control ids are 16-bit in dialog templates, where 0xFFFF stands for -1.
  if (window.id == 0xFFFF) *out += " id=-1";
  else if (window.id) *out += " id=" + std::to_string(window.id);
  *out += (window.style & WS_VISIBLE) ? " visible" : " hidden";
  if (window.style & WS_DISABLED) *out += " disabled";
  if (state.active == window.handle) *out += " active";
  if (state.focus == window.handle) *out += " focus";
  if (state.capture == window.handle) *out += " capture";
  if (window.topmost) *out += " topmost";
  if (window.owner_window) {
    if (user::Window* owner = user::FindWindowLocked(window.owner_window))
      *out += " owner=" + ClassName(*owner);
  }
  *out += "\n";
  for (user::Window* child : user::ChildrenLocked(window.handle))
    DumpLocked(*child, depth + 1, "", out);
}

}  // namespace

void PenDown(int x, int y) { Inject(user::RawInput::kPenDown, x, y); }
void PenMove(int x, int y) { Inject(user::RawInput::kPenMove, x, y); }
void PenUp(int x, int y) { Inject(user::RawInput::kPenUp, x, y); }

void Tap(int x, int y) {
  PenDown(x, y);
  PenUp(x, y);
}

void Drag(int x0, int y0, int x1, int y1, int steps, DWORD ms) {
  steps = std::max(steps, 1);
  PenDown(x0, y0);
  PumpUntilIdle();
  for (int i = 1; i <= steps; ++i) {
    // Each step's share of the time, so the whole drag takes `ms` however it divides.
    LetTimePass(DWORD(uint64_t(ms) * i / steps - uint64_t(ms) * (i - 1) / steps));
    PenMove(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    PumpUntilIdle();
  }
  PenUp(x1, y1);
  PumpUntilIdle();
}

void Key(WPARAM virtual_key) {
  Inject(user::RawInput::kKeyDown, 0, 0, virtual_key);
  Inject(user::RawInput::kKeyUp, 0, 0, virtual_key);
}

void Chord(bool control, bool shift, WPARAM virtual_key) {
  if (control) Inject(user::RawInput::kKeyDown, 0, 0, VK_CONTROL);
  if (shift) Inject(user::RawInput::kKeyDown, 0, 0, VK_SHIFT);
  Key(virtual_key);
  if (shift) Inject(user::RawInput::kKeyUp, 0, 0, VK_SHIFT);
  if (control) Inject(user::RawInput::kKeyUp, 0, 0, VK_CONTROL);
}

void Type(const char16_t* text) {
  for (const char16_t* c = text; c && *c; ++c) Inject(user::RawInput::kChar, 0, 0, *c);
}

bool Rotate(int degrees) {
  if (degrees % 90 != 0 || degrees < 0 || degrees >= 360) return false;
  return user::RotateScreen(degrees);
}

RECT FullScreenArea() { return user::CurrentLayout().full_screen; }

HWND FindTop(const char16_t* name) {
  if (!name) return nullptr;
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto it = state.z_order.rbegin(); it != state.z_order.rend(); ++it) {
    user::Window* window = user::FindWindowLocked(*it);
    if (!window || !user::ShownLocked(*window)) continue;
    const user::ClassEntry* entry = user::ClassOfLocked(*window);
    if (window->text == name || (entry && EqualNoCase(entry->name, name))) return *it;
  }
  return nullptr;
}

std::string WindowTree() {
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::string out;
  int z = 0;
  for (auto it = state.z_order.rbegin(); it != state.z_order.rend(); ++it, ++z) {
    if (user::Window* window = user::FindWindowLocked(*it))
      DumpLocked(*window, 0, std::to_string(z) + " ", &out);
  }
  return out;
}

uint64_t UiWakeups() {
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<user::Queue> queue = user::QueueOfLocked(state.ui_thread);
  return queue ? queue->wakeups : 0;
}

int ModalLoopsRunning() { return user::ModalLoopsRunning(); }

void ResetWindowSystem() {
  user::State& state = user::TheState();
  decltype(state.windows) gone;  // freed after the lock: classes' data may free GDI objects
  std::lock_guard<std::mutex> guard(state.lock);
  gone.swap(state.windows);
  state.z_order.clear();
  state.active = state.focus = state.tray = nullptr;
  user::ClearInputLocked();
  for (auto& [thread, queue] : state.queues) {
    queue->posted.clear();
    for (auto& item : queue->sent) user::CompleteSent(*item, 0);
    queue->sent.clear();
    queue->timers.clear();
    queue->quit = false;
  }
  state.ui_thread = GetCurrentThreadId();
  user::CurrentQueueLocked();
  state.screen_wake_pending = false;
  ++state.screen_generation;
  user::ResetCursor();
}

}  // namespace winapi::test
