// Test controls of the message core.
#include "winapi/user/testing.h"

#include <chrono>
#include <optional>

#include "winapi/kernel/testing.h"
#include "winapi/user/internal/core.h"

namespace winapi::test {
namespace {

// A pump that keeps posting to itself must not spin a test for ever.
constexpr int kPumpLimit = 1000000;

// The earliest due time after now among every thread's timers.
std::optional<DWORD> NextDueAfter(DWORD now) {
  user::State& state = user::TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::optional<DWORD> best;
  for (auto& [thread, queue] : state.queues) {
    for (const user::Timer& timer : queue->timers) {
      int32_t ahead = static_cast<int32_t>(timer.due - now);
      if (ahead > 0 && (!best || ahead < static_cast<int32_t>(*best - now))) best = timer.due;
    }
  }
  return best;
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
