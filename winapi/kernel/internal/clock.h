// What the rest of the stand-in needs of the clock behind GetTickCount: how long to wait for a
// tick, and word when a test moves the clock.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace winapi {

// Real milliseconds until GetTickCount reaches `tick` (0 when it has), or none while the clock
// is manual: it then moves only when a test moves it, and the listeners hear of that.
std::optional<DWORD> RealMsUntil(DWORD tick);

// The real instant at which GetTickCount reaches `tick` (in the past when it has), or none
// while the clock is manual. Waits that end there wake on the tick itself, not up to a
// millisecond after it as a wait of whole milliseconds from now would.
std::optional<std::chrono::steady_clock::time_point> RealTimeOfTick(DWORD tick);

// True while the clock moves only when a test moves it.
bool ClockIsManual();

// `listener` is called each time a test sets, moves or switches the clock, on the test's
// thread and with no clock lock held. Listeners stay for the whole run.
void OnClockMoved(void (*listener)());

}  // namespace winapi
