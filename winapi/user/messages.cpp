// Per-thread queues: post, send, retrieval in the platform's order, dispatch and timers.
//
// Timer ticks are made when taken, never queued: taking one sets the timer's next due time
// to now + period, so ticks never pile up behind a busy loop.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "winapi/kernel/internal/clock.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/user/internal/core.h"

namespace winapi::user {
namespace {

std::atomic<DWORD> g_watchdog_ms{0};

bool DueBy(DWORD due, DWORD tick) { return static_cast<int32_t>(due - tick) <= 0; }

// Handles the oldest item sent to this thread; the sender gets the procedure's result.
void HandleOneSent(std::unique_lock<std::mutex>& held, Queue& queue) {
  std::shared_ptr<SentItem> item = queue.sent.front();
  queue.sent.pop_front();
  LRESULT result = 0;
  if (FindWindowLocked(item->hwnd)) {
    if (item->action) {
      held.unlock();
      result = item->action();
      held.lock();
    } else {
      result = CallProcUnlocked(held, item->hwnd, item->message, item->wparam, item->lparam);
    }
  }
  CompleteSent(*item, result);
}

Timer* EarliestTimer(Queue& queue) {
  Timer* best = nullptr;
  for (Timer& timer : queue.timers) {
    if (!best || static_cast<int32_t>(timer.due - best->due) < 0 ||
        (timer.due == best->due && timer.order < best->order))
      best = &timer;
  }
  return best;
}

}  // namespace

std::atomic<DWORD>& LoopWatchdog() { return g_watchdog_ms; }

void WakeQueueLocked(Queue& queue) {
  queue.wake.notify_all();
  if (queue.external) queue.external->Wake();
}

bool PostQuitToThreadLocked(DWORD thread, int exit_code) {
  std::shared_ptr<Queue> queue = QueueOfLocked(thread);
  if (!queue) return false;
  queue->quit = true;
  queue->quit_code = exit_code;
  WakeQueueLocked(*queue);
  return true;
}

std::optional<DWORD> NextTimerDueAfterLocked(DWORD now) {
  std::optional<DWORD> best;
  for (auto& [thread, queue] : TheState().queues) {
    for (const Timer& timer : queue->timers) {
      int32_t ahead = static_cast<int32_t>(timer.due - now);
      if (ahead > 0 && (!best || ahead < static_cast<int32_t>(*best - now))) best = timer.due;
    }
  }
  return best;
}

LRESULT SendItemLocked(std::unique_lock<std::mutex>& held, const std::shared_ptr<Queue>& owner,
                       const std::shared_ptr<SentItem>& item) {
  std::shared_ptr<Queue> self = CurrentQueueLocked();
  item->sender = self;
  owner->sent.push_back(item);
  WakeQueueLocked(*owner);
  // While waiting, serve what others send to this thread, or two threads sending to each
  // other would wait for ever.
  while (!item->done) {
    if (!self->sent.empty())
      HandleOneSent(held, *self);
    else
      self->wake.wait(held);
  }
  item->sender.reset();
  return item->result;
}

LRESULT RunOnOwner(HWND hwnd, std::function<LRESULT()> fn) {
  State& state = TheState();
  std::unique_lock<std::mutex> held(state.lock);
  Window* window = FindWindowLocked(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->owner == GetCurrentThreadId()) {
    held.unlock();
    return fn();
  }
  std::shared_ptr<Queue> owner = QueueOfLocked(window->owner);
  if (!owner) return 0;
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->action = std::move(fn);
  return SendItemLocked(held, owner, item);
}

void EnsureCurrentQueue() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  CurrentQueueLocked();
}

bool PostCallToThread(DWORD thread, std::function<void()> call) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<Queue> queue = QueueOfLocked(thread);
  if (!queue) return false;
  queue->calls.push_back(std::move(call));
  WakeQueueLocked(*queue);
  return true;
}

bool Retrieve(MSG* out, bool remove, bool wait, const DWORD* tick_limit, bool take_quit) {
  State& state = TheState();
  std::unique_lock<std::mutex> held(state.lock);
  std::shared_ptr<Queue> queue = CurrentQueueLocked();
  auto idle_since = std::chrono::steady_clock::now();
  bool idle_asked = false;  // the idle hook had its say since the last wait
  bool script_busy = false;  // and said it has more to do
  bool modal_before_asked = false, modal_after_asked = false;  // likewise the modal loop
  std::optional<DWORD> idle_wait;
  for (;;) {
    if (!queue->sent.empty()) {
      HandleOneSent(held, *queue);
      idle_since = std::chrono::steady_clock::now();
      continue;
    }
    if (!queue->calls.empty()) {
      std::function<void()> call = std::move(queue->calls.front());
      queue->calls.pop_front();
      held.unlock();
      call();
      held.lock();
      idle_since = std::chrono::steady_clock::now();
      continue;
    }
    while (!queue->posted.empty()) {
      MSG message = queue->posted.front();
      if (!FindWindowLocked(message.hwnd)) {  // left for a window that has since died
        queue->posted.pop_front();
        continue;
      }
      if (remove) queue->posted.pop_front();
      *out = message;
      return true;
    }
    if (TakeRawInputLocked(*queue, out, remove)) return true;
    if (queue->quit) {
      if (!take_quit) return false;
      *out = MSG{};
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(queue->quit_code);
      out->time = GetTickCount();
      if (remove) queue->quit = false;
      return true;
    }
    if (Window* dirty = NextToPaintLocked(queue->thread)) {
      // Made when taken, never queued: it comes back until the window is validated.
      *out = MSG{};
      out->hwnd = dirty->handle;
      out->message = WM_PAINT;
      out->time = GetTickCount();
      return true;
    }
    DWORD now = GetTickCount();
    Timer* timer = EarliestTimer(*queue);
    if (timer && DueBy(timer->due, now) && (!tick_limit || DueBy(timer->due, *tick_limit))) {
      *out = MSG{};
      out->hwnd = timer->hwnd;
      out->message = WM_TIMER;
      out->wParam = timer->id;
      out->lParam = reinterpret_cast<LPARAM>(timer->proc);
      out->time = now;
      if (remove) timer->due = now + timer->period;
      return true;
    }
    if (!wait) return false;
    // Before the thread blocks, the modal loop it runs (a message box taking a queued answer),
    // then the UI thread's idle hook (the session runner), then the modal loop once more may
    // act. They run with the lock released, so the queue is looked at again after each.
    if (ModalIdle* modal = queue->modal_idle; modal && !modal_before_asked) {
      modal_before_asked = true;
      held.unlock();
      const bool acted = modal->BeforeScript();
      held.lock();
      if (acted) {
        idle_since = std::chrono::steady_clock::now();
        modal_before_asked = false;
      }
      continue;
    }
    if (!idle_asked && queue->thread == state.ui_thread && state.idle_hook && !queue->in_idle) {
      std::shared_ptr<IdleHook> hook = state.idle_hook;
      queue->in_idle = true;
      held.unlock();
      IdleResult idle = (*hook)();
      held.lock();
      queue->in_idle = false;
      if (idle.acted || idle.busy) idle_since = std::chrono::steady_clock::now();
      idle_asked = !idle.acted;
      script_busy = idle.busy;
      idle_wait = idle.wake_in_ms;
      if (idle.acted) modal_before_asked = modal_after_asked = false;
      continue;
    }
    if (ModalIdle* modal = queue->modal_idle; modal && !modal_after_asked) {
      modal_after_asked = true;
      held.unlock();
      const bool acted = modal->AfterScript(script_busy);
      held.lock();
      if (acted) {
        idle_since = std::chrono::steady_clock::now();
        modal_before_asked = modal_after_asked = false;
        idle_asked = false;
      }
      continue;
    }
    // Until the next timer's tick begins in real time; with a manual clock (no figure), until
    // the clock moves, which wakes every queue.
    using Steady = std::chrono::steady_clock;
    const Steady::time_point now_real = Steady::now();
    std::optional<Steady::time_point> until;
    if (idle_wait) until = now_real + std::chrono::milliseconds(*idle_wait);
    if (timer) {
      if (std::optional<Steady::time_point> tick = RealTimeOfTick(timer->due))
        until = until ? std::min(*until, *tick) : *tick;
    }
    DWORD watchdog = LoopWatchdog().load();
    if (watchdog) {
      auto waited = now_real - idle_since;
      if (waited >= std::chrono::milliseconds(watchdog)) {
        std::fprintf(stderr, "winapi: a message loop waited %u ms with nothing to do\n",
                     static_cast<unsigned>(watchdog));
        std::abort();
      }
      const Steady::time_point limit = now_real + std::chrono::milliseconds(watchdog);
      until = until ? std::min(*until, limit) : limit;
    }
    if (queue->external) {
      // Host event waits take whole milliseconds: rounded up, so they never end early.
      std::optional<DWORD> wait_ms;
      if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now_real);
        wait_ms = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      ExternalWait* external = queue->external;
      held.unlock();
      external->Wait(wait_ms);
      held.lock();
    } else if (until) {
      queue->wake.wait_until(held, *until);
    } else {
      queue->wake.wait(held);
    }
    ++queue->wakeups;
    idle_asked = script_busy = false;
    modal_before_asked = modal_after_asked = false;
    idle_wait.reset();
  }
}

}  // namespace winapi::user

using namespace winapi;
using namespace winapi::user;

namespace {

bool FiltersSupported(HWND hwnd, UINT min_filter, UINT max_filter) {
  if (hwnd || min_filter || max_filter) {
    Unsupported("message filters");
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// The queue of the thread that owns a window; null (with the error set) for a dead window.
std::shared_ptr<Queue> OwnerQueueLocked(HWND hwnd) {
  Window* window = FindWindowLocked(hwnd);
  std::shared_ptr<Queue> queue = window ? QueueOfLocked(window->owner) : nullptr;
  if (!queue) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return queue;
}

// The character a key gives; 0 when it gives none. Letters come out small until the
// keyboard state (shift) exists.
char16_t KeyCharacter(WPARAM key) {
  if (key >= 'A' && key <= 'Z') return static_cast<char16_t>(key - 'A' + 'a');
  if ((key >= '0' && key <= '9') || key == VK_SPACE || key == VK_BACK || key == VK_RETURN)
    return static_cast<char16_t>(key);
  return 0;
}

}  // namespace

extern "C" {

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!FiltersSupported(hwnd, min_filter, max_filter)) return -1;
  Retrieve(msg, true, true, nullptr);
  return msg->message != WM_QUIT;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min_filter, UINT max_filter, UINT remove) {
  if (!msg || (remove != PM_REMOVE && remove != PM_NOREMOVE)) {
    if (msg) Unsupported("PeekMessageW flags");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!FiltersSupported(hwnd, min_filter, max_filter)) return FALSE;
  return Retrieve(msg, remove == PM_REMOVE, false, nullptr) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  char16_t c = KeyCharacter(msg->wParam);
  if (!c) return FALSE;
  return PostMessageW(msg->hwnd, WM_CHAR, c, msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  State& state = TheState();
  std::unique_lock<std::mutex> held(state.lock);
  Window* window = FindWindowLocked(msg->hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->owner != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam) {
    held.unlock();
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  return CallProcUnlocked(held, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<Queue> queue = OwnerQueueLocked(hwnd);
  if (!queue) return FALSE;
  MSG posted{};
  posted.hwnd = hwnd;
  posted.message = message;
  posted.wParam = wparam;
  posted.lParam = lparam;
  posted.time = GetTickCount();
  queue->posted.push_back(posted);
  WakeQueueLocked(*queue);
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheState();
  std::unique_lock<std::mutex> held(state.lock);
  Window* window = FindWindowLocked(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window->owner == GetCurrentThreadId())
    return CallProcUnlocked(held, hwnd, message, wparam, lparam);
  std::shared_ptr<Queue> owner = QueueOfLocked(window->owner);
  if (!owner) return 0;
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->message = message;
  item->wparam = wparam;
  item->lparam = lparam;
  return SendItemLocked(held, owner, item);
}

void PostQuitMessage(int exit_code) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<Queue> queue = CurrentQueueLocked();
  queue->quit = true;
  queue->quit_code = exit_code;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (!hwnd) {
    Unsupported("SetTimer without a window");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<Queue> queue = OwnerQueueLocked(hwnd);
  if (!queue) return 0;
  DWORD period = elapse ? elapse : 1;
  DWORD due = GetTickCount() + period;
  auto same = std::find_if(queue->timers.begin(), queue->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (same != queue->timers.end()) {
    same->period = period;
    same->proc = proc;
    same->due = due;
  } else {
    queue->timers.push_back(Timer{hwnd, id, period, proc, due, state.next_timer_order++});
  }
  WakeQueueLocked(*queue);
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  std::shared_ptr<Queue> queue = OwnerQueueLocked(hwnd);
  if (!queue) return FALSE;
  auto removed = std::erase_if(queue->timers,
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (!removed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
