// Timer service over window timers on a hidden window per timer object.
#include "platform/timer.h"

#include <windows.h>

#include <cstring>

struct MTimer {
  MTimerCallback callback;
  void* user;
  uint32_t period;
  uint32_t periodCopy;
  DWORD startTick;
  int repeat;   // 0 one shot, 1 periodic
  int running;
  HWND window;  // made at the first start
};

namespace {

constexpr const WCHAR* kClassName = u"Timer Window Class";
constexpr const WCHAR* kWindowName = u"Timer Window";

UINT_PTR TimerId(MTimer* timer) { return reinterpret_cast<UINT_PTR>(timer); }

void Stop(MTimer* timer) {
  if (!timer->running) return;
  KillTimer(timer->window, TimerId(timer));
  timer->periodCopy = 0;
  timer->startTick = 0;
  timer->running = 0;
}

void TimerProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
  auto* timer = reinterpret_cast<MTimer*>(GetWindowLongW(hwnd, GWL_USERDATA));
  if (!timer) return;
  // A one-shot timer is stopped first, so its callback may start it again.
  if (!timer->repeat) Stop(timer);
  timer->callback(timer->user);
}

bool MakeWindow(MTimer* timer) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kClassName;
  RegisterClassW(&wc);  // the second timer finds it registered already
  timer->window = CreateWindowExW(0, kClassName, kWindowName, WS_DISABLED, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  nullptr, nullptr);
  return timer->window != nullptr;
}

}  // namespace

MRESULT MTimerCreate(MTimer** out) {
  if (!out) return MR_BAD_ARG;
  auto* timer = static_cast<MTimer*>(MMemAlloc(nullptr, sizeof(MTimer)));
  if (!timer) return MR_NO_MEMORY;
  std::memset(timer, 0, sizeof *timer);
  *out = timer;
  return MR_OK;
}

MRESULT MTimerDestroy(MTimer* timer) {
  if (!timer) return MR_BAD_ARG;
  Stop(timer);
  if (timer->window) {
    // No tick may reach the object once it is freed, even if the window outlives this call.
    SetWindowLongW(timer->window, GWL_USERDATA, 0);
    if (!DestroyWindow(timer->window)) {
      // Another thread owns the window: let its loop close it.
      PostMessageW(timer->window, WM_CLOSE, 0, 0);
    }
  }
  MMemFree(nullptr, timer);
  return MR_OK;
}

MRESULT MTimerSet(MTimer* timer, uint32_t period_ms, MTimerCallback callback, void* user) {
  if (!timer || !callback || !user) return MR_BAD_ARG;
  if (!timer->window) {
    if (!MakeWindow(timer)) return MR_SYSTEM;
  } else {
    Stop(timer);
  }
  SetLastError(0);
  if (SetWindowLongW(timer->window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(timer)) == 0 &&
      GetLastError() != 0)
    return MR_SYSTEM;
  if (!SetTimer(timer->window, TimerId(timer), period_ms, TimerProc)) return MR_SYSTEM;
  timer->callback = callback;
  timer->user = user;
  timer->period = period_ms;
  timer->periodCopy = period_ms;
  timer->startTick = GetTickCount();
  timer->running = 1;
  return MR_OK;
}

MRESULT MTimerSetEx(MTimer* timer, uint32_t period_ms, int repeat, MTimerCallback callback,
                    void* user) {
  if (!timer || !callback || !user) return MR_BAD_ARG;
  timer->repeat = repeat;
  return MTimerSet(timer, period_ms, callback, user);
}

MRESULT MTimerKillAll(MTimer* timer) {
  if (!timer) return MR_BAD_ARG;
  if (!timer->running) return MR_NOT_FOUND;
  Stop(timer);
  return MR_OK;
}

int MTimerIsRunning(const MTimer* timer) { return timer ? timer->running : 0; }

void MTimerSetRunning(MTimer* timer, int running) {
  if (timer) timer->running = running;
}
