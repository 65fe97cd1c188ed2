// Controls of the message core for tests: pump the calling thread's queue, step the
// manual clock through timer events.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "winapi/gdi/testing.h"
#include "winapi/user/dialog_testing.h"
#include "winapi/user/menu_testing.h"

namespace winapi::test {

// Handles everything present for the calling thread (translating and dispatching), taking
// only the timers due when it started, and stops early at a pending WM_QUIT, which it
// leaves for the thread's loop. Returns the number of messages dispatched.
int PumpUntilIdle();

// Steps the manual clock to each timer's due time up to now + milliseconds, pumping the
// calling thread at every step, so a 100 ms timer ticks 10 times over 1000 ms.
void Advance(DWORD milliseconds);

// Pumps the calling thread until the predicate holds or real_ms of real time have passed;
// true when the predicate held. For waiting on workers without ever blocking for good.
bool PumpUntil(const std::function<bool()>& predicate, DWORD real_ms);

// A GetMessageW that waits longer than this much real time with nothing to do aborts with
// a message, so a test whose loop would never be woken fails instead of hanging.
// 0 (the default, and the program's setting) waits for ever.
void SetLoopWatchdog(DWORD real_ms);

// ---- Input ----
// Pen and keys enter one raw queue, the pen in screen coordinates. Nothing is aimed yet: the
// window under the pen (or holding the capture), or the focus for keys, is found when a thread
// takes the input, so pump to deliver it. A press outside the screen is dropped.
void PenDown(int x, int y);
void PenMove(int x, int y);
void PenUp(int x, int y);
void Tap(int x, int y);  // down and up at one place
// Down at (x0, y0), `steps` moves evenly on to (x1, y1) spread over `ms` of the clock (Advance
// on a manual clock, real time otherwise, pumping between), then up there, pumped.
void Drag(int x0, int y0, int x1, int y1, int steps, DWORD ms);
void Key(WPARAM virtual_key);     // WM_KEYDOWN and WM_KEYUP
// The key pressed while Ctrl and/or Shift are held: each modifier goes down before it and up
// after it, so GetKeyState and accelerators see the chord.
void Chord(bool control, bool shift, WPARAM virtual_key);
void Type(const char16_t* text);  // WM_CHAR for each character, as the input panel sends them
// Taps the tray's Done button; false when the window in front shows none.
bool Done();

// ---- The screen ----
// Turns the screen to 0, 90, 180 or 270 degrees (see the window system's rotation); false for
// another angle. Call on the UI thread.
bool Rotate(int degrees);
// Where a full-screen window lies now, between the tray and the soft-key bar strip, in
// screen coordinates: its client area, for tools that design screens to fit it.
RECT FullScreenArea();

// ---- Observation ----
// The highest shown top-level window whose title or class name is `name`; null when none.
HWND FindTop(const char16_t* name);
// The window tree as text, one window a line: top-level windows from the top down, each
// followed by its children indented, with class, title, rectangle (screen coordinates for
// top-level windows, the parent's client coordinates for children) and flags.
std::string WindowTree();
// How often the UI thread has woken from its message wait so far.
uint64_t UiWakeups();
// Modal loops (dialogs, message boxes, drop-down lists) running on the calling thread.
int ModalLoopsRunning();
// The cursor SetCursor last set (null, none, after a reset), and every one it set since the
// reset, oldest first.
HCURSOR CurrentCursor();
std::vector<HCURSOR> CursorHistory();

// ---- Between tests ----
// Makes the calling thread the UI thread and forgets every window (no procedure runs), every
// queued message and timer, the active window, focus, capture and pending input. Classes stay.
void ResetWindowSystem();

// The screen as shown: the visible top-level windows stacked in the order shown, as RGB
// (5-6-5 widened by repeating the top bits). Needs the window drawing library.
Image Snapshot();

}  // namespace winapi::test
