// The one clock behind GetTickCount and GetLocalTime. It runs real in the program and can be
// made manual in tests; Sleep takes real time so that workers never wait on a clock nobody
// advances, unless a test lets the sleeps of its own thread move the manual clock instead.
// On a manual clock a sleep also ends as soon as the clock moves: a worker that yields between
// its steps is then ready for the next tick at once, so tests that step the clock a
// millisecond at a time do not wait out every yield.
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "winapi/kernel/internal/calllog.h"
#include "winapi/kernel/internal/clock.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/kernel/testing.h"

namespace winapi {
namespace {

using Steady = std::chrono::steady_clock;

struct Clock {
  std::mutex lock;
  bool manual = false;
  Steady::time_point start = Steady::now();
  DWORD base = 0;  // tick at start (real) or the tick itself (manual)
  bool fixed_local = false;
  SYSTEMTIME local{};    // the local time a test fixed...
  DWORD local_tick = 0;  // ...at this tick; it moves on with the clock
  std::thread::id sleeper{};  // the thread whose sleeps move the manual clock, if any
  uint64_t moves = 0;         // counts every change of the tick a test makes
  std::condition_variable moved;
  // A copy of manual, base and start that GetTickCount and Sleep read without the lock: the
  // worker loops read the tick several times a step. Written under the lock; the sequence
  // word is odd while the copy changes.
  std::atomic<uint32_t> sequence{0};
  std::atomic<bool> shown_manual{false};
  std::atomic<DWORD> shown_base{0};
  std::atomic<Steady::rep> shown_start{start.time_since_epoch().count()};
};

// Under the clock's lock, before a change that takes the real time: readers wait from here
// until Publish, so that none reads the real clock past the time the change took.
void BeginChange(Clock& clock) {
  const uint32_t sequence = clock.sequence.load(std::memory_order_relaxed);
  if (sequence & 1) return;
  clock.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Under the clock's lock, after any change of manual, base or start.
void Publish(Clock& clock) {
  BeginChange(clock);
  clock.shown_manual.store(clock.manual, std::memory_order_relaxed);
  clock.shown_base.store(clock.base, std::memory_order_relaxed);
  clock.shown_start.store(clock.start.time_since_epoch().count(), std::memory_order_relaxed);
  clock.sequence.store(clock.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Under the clock's lock.
void Moved(Clock& clock) {
  Publish(clock);
  ++clock.moves;
  clock.moved.notify_all();
}

// The tick without the lock: the copy is read whole between two equal even sequence words,
// and the real time inside that window, so that no reader sees the tick go back.
DWORD ReadTick(Clock& clock, bool* manual = nullptr) {
  for (;;) {
    const uint32_t before = clock.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    const bool is_manual = clock.shown_manual.load(std::memory_order_relaxed);
    const DWORD base = clock.shown_base.load(std::memory_order_relaxed);
    const Steady::rep start = clock.shown_start.load(std::memory_order_relaxed);
    const Steady::rep now = is_manual ? start : Steady::now().time_since_epoch().count();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (clock.sequence.load(std::memory_order_relaxed) != before) continue;
    if (manual) *manual = is_manual;
    if (is_manual) return base;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::duration(now - start));
    return base + static_cast<DWORD>(elapsed.count());
  }
}

Clock& TheClock() {
  static Clock* clock = new Clock;
  return *clock;
}

DWORD RealElapsed(const Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - clock.start);
  return static_cast<DWORD>(ms.count());
}

struct Listeners {
  std::mutex lock;
  std::vector<void (*)()> calls;
};

Listeners& TheListeners() {
  static Listeners* listeners = new Listeners;
  return *listeners;
}

void TellListeners() {
  Listeners& listeners = TheListeners();
  std::vector<void (*)()> calls;
  {
    std::lock_guard<std::mutex> guard(listeners.lock);
    calls = listeners.calls;
  }
  for (auto call : calls) call();
}

void FromTm(const struct tm& tm, WORD milliseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = milliseconds;
}

void HostTime(bool local, LPSYSTEMTIME out) {
  auto now = std::chrono::system_clock::now();
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  struct tm tm;
  if (local)
    localtime_r(&seconds, &tm);
  else
    gmtime_r(&seconds, &tm);
  FromTm(tm, static_cast<WORD>(ms.count()), out);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr uint64_t kFileTimeOf1970 = 116444736000000000ull;  // 100 ns units since 1601

}  // namespace

std::optional<DWORD> RealMsUntil(DWORD tick) {
  Clock& clock = TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  if (clock.manual) return std::nullopt;
  const int32_t ahead = static_cast<int32_t>(tick - (clock.base + RealElapsed(clock)));
  return ahead > 0 ? static_cast<DWORD>(ahead) : 0;
}

std::optional<Steady::time_point> RealTimeOfTick(DWORD tick) {
  Clock& clock = TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  if (clock.manual) return std::nullopt;
  return clock.start + std::chrono::milliseconds(static_cast<int32_t>(tick - clock.base));
}

bool ClockIsManual() {
  Clock& clock = TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  return clock.manual;
}

void OnClockMoved(void (*listener)()) {
  Listeners& listeners = TheListeners();
  std::lock_guard<std::mutex> guard(listeners.lock);
  listeners.calls.push_back(listener);
}

namespace test {
void UseManualClock(bool manual) {
  {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    if (manual == clock.manual) return;
    BeginChange(clock);
    DWORD now = clock.manual ? clock.base : clock.base + RealElapsed(clock);
    clock.manual = manual;
    clock.start = Steady::now();
    clock.base = now;
    clock.sleeper = {};
    Moved(clock);
  }
  TellListeners();
}

void SleepsMoveClock(bool on) {
  Clock& clock = TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.sleeper = on ? std::this_thread::get_id() : std::thread::id{};
}

void SetTick(DWORD tick) {
  {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.start = Steady::now();
    clock.base = tick;
    Moved(clock);
  }
  TellListeners();
}

void AdvanceClock(DWORD milliseconds) {
  {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    clock.base += milliseconds;
    Moved(clock);
  }
  TellListeners();
}

void SetLocalTime(const SYSTEMTIME* time) {
  Clock& clock = TheClock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.fixed_local = time != nullptr;
  if (time) {
    clock.local = *time;
    clock.local_tick = clock.manual ? clock.base : clock.base + RealElapsed(clock);
  }
}
}  // namespace test

}  // namespace winapi

using namespace winapi;

extern "C" {

DWORD GetTickCount(void) {
  return ReadTick(TheClock());
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  Clock& clock = TheClock();
  bool manual = false;
  ReadTick(clock, &manual);
  if (manual) {
    std::unique_lock<std::mutex> guard(clock.lock);
    if (clock.manual && clock.sleeper == std::this_thread::get_id()) {
      clock.base += milliseconds;
      Moved(clock);
      guard.unlock();
      TellListeners();
      return;
    }
    if (clock.manual) {
      const uint64_t seen = clock.moves;
      clock.moved.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [&] { return clock.moves != seen; });
      return;
    }
  }
  // The platform wakes sleepers on its millisecond tick: a sleep ends on the first tick
  // boundary at least its length after it began, on the grid GetTickCount's ticks fall on.
  // Sleepers then share wake-ups instead of each taking its own timer.
  const Steady::time_point start(Steady::duration(clock.shown_start.load(std::memory_order_relaxed)));
  const auto tick = std::chrono::milliseconds(1);
  const auto ready = Steady::now() + std::chrono::milliseconds(milliseconds) - start;
  std::this_thread::sleep_until(start + ((ready + tick - Steady::duration(1)) / tick) * tick);
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  {
    Clock& clock = TheClock();
    std::lock_guard<std::mutex> guard(clock.lock);
    if (clock.fixed_local) {
      DWORD now = clock.manual ? clock.base : clock.base + RealElapsed(clock);
      FILETIME ft;
      if (SystemTimeToFileTime(&clock.local, &ft)) {
        uint64_t value = ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) +
                         uint64_t{static_cast<DWORD>(now - clock.local_tick)} * 10000;
        ft.dwLowDateTime = static_cast<DWORD>(value);
        ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
        FileTimeToSystemTime(&ft, time);
      } else {
        *time = clock.local;
      }
      return;
    }
  }
  HostTime(true, time);
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (time) HostTime(false, time);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (!st || !ft || st->wYear < 1601 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > 31 || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  int64_t ms =
      ((days * 24 + st->wHour) * 60 + st->wMinute) * 60000 + st->wSecond * 1000 + st->wMilliseconds;
  uint64_t value = kFileTimeOf1970 + static_cast<uint64_t>(ms * 10000);
  ft->dwLowDateTime = static_cast<DWORD>(value);
  ft->dwHighDateTime = static_cast<DWORD>(value >> 32);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t value = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  int64_t ms = static_cast<int64_t>(value / 10000) - static_cast<int64_t>(kFileTimeOf1970 / 10000);
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t in_day = ms - days * 86400000;
  // Civil date from days since 1970 (inverse of DaysFromCivil).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  st->wYear = static_cast<WORD>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = static_cast<WORD>(in_day / 3600000);
  st->wMinute = static_cast<WORD>(in_day / 60000 % 60);
  st->wSecond = static_cast<WORD>(in_day / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(in_day % 1000);
  return TRUE;
}

}  // extern "C"
