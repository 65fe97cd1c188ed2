// State of the message core shared by its files: windows, classes and per-thread queues.
//
// One lock guards all of it; every queue waits on its own condition variable under that
// lock, so a post or a send only has to wake the owner. Window procedures and timer
// procedures are always called with the lock released.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winapi::user {

struct Window {
  HWND handle = nullptr;
  DWORD owner = 0;  // the thread that created it; only it dispatches and destroys
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;
  LONG_PTR user_data = 0;
  std::u16string text;
  bool destroying = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  DWORD period;
  TIMERPROC proc;
  DWORD due;
  uint64_t order;  // breaks ties between timers due at the same tick
};

struct Queue;

// A SendMessageW from another thread, waiting for the owner to handle it.
struct SentItem {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct Queue {
  DWORD thread = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  std::condition_variable wake;
};

struct ClassEntry {
  ATOM atom;
  WNDCLASSW info;  // lpszClassName points at name
  std::u16string name;
};

struct NoCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct State {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  uintptr_t next_window = 0x10000;  // numbers grow for the whole run: a stale handle stays dead
  std::map<std::u16string, std::unique_ptr<ClassEntry>, NoCaseLess> classes;
  ATOM next_atom = 0xC000;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  uint64_t next_timer_order = 0;
};

State& TheState();

// Real milliseconds a waiting GetMessageW may stay idle before it aborts (0: no limit).
std::atomic<DWORD>& LoopWatchdog();

// All of these expect the state lock held.
Window* FindWindowLocked(HWND hwnd);
// The calling thread's queue, made on first use; the thread's windows die when it ends.
std::shared_ptr<Queue> CurrentQueueLocked();
std::shared_ptr<Queue> QueueOfLocked(DWORD thread);
// Completes a sent item with a result and wakes its sender.
void CompleteSent(SentItem& item, LRESULT result);
// Removes a destroyed window's timers, queued posts and pending sends (senders get 0).
void ForgetWindowLocked(Queue& queue, HWND hwnd);

// Calls the window's procedure with the lock released (the lock is taken again after).
LRESULT CallProcUnlocked(std::unique_lock<std::mutex>& held, HWND hwnd, UINT message,
                         WPARAM wparam, LPARAM lparam);

// Takes the next message for the calling thread in the platform's order, handling sent
// items on the way. tick_limit, when set, only lets timers due at or before it through;
// without take_quit a pending WM_QUIT ends the search, left in place.
// Returns false when nothing is there (and wait is false).
bool Retrieve(MSG* out, bool remove, bool wait, const DWORD* tick_limit, bool take_quit = true);

}  // namespace winapi::user
