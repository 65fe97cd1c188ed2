// State of the message core shared by its files: windows, classes and per-thread queues.
//
// One lock guards all of it; every queue waits on its own condition variable under that
// lock, so a post or a send only has to wake the owner. Window procedures and timer
// procedures are always called with the lock released.
#pragma once

#include <windows.h>

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winapi::user {

// How a top-level window's rectangle follows the screen when it rotates.
enum class WindowLayout {
  kFixed,       // where its creator put it
  kDefault,     // made with CW_USEDEFAULT: the screen below the tray
  kFullScreen,  // between the tray and the soft-key bar strip
  kBarStrip,    // a soft-key bar: the strip at the bottom
};

// What a window class's own code keeps with each of its windows (a dialog's procedure, a
// control's items). Freed with the window, outside the window system's lock.
struct WindowExtra {
  virtual ~WindowExtra() = default;
};

struct Window {
  HWND handle = nullptr;
  DWORD owner = 0;  // the thread that created it; only it dispatches and destroys
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;        // children (WS_CHILD) only
  HWND owner_window = nullptr;  // top-level windows: the window that owns it, or none
  UINT_PTR id = 0;              // children: the control id given for the menu at creation
  LONG_PTR user_data = 0;
  std::u16string text;
  bool destroying = false;
  UINT class_style = 0;        // CS_HREDRAW and CS_VREDRAW decide what a resize repaints
  HBRUSH background = nullptr;  // the class brush that erasing fills with
  // Top-level windows: screen coordinates; children: their parent's client coordinates.
  // There is no non-client area, so the client area is the whole window.
  RECT rect{};
  RECT update{};  // client coordinates; a bounding box, empty when nothing needs painting
  bool erase = false;
  // What the drawing library keeps for a top-level window (its surface); the core only frees
  // it with the window.
  std::shared_ptr<void> drawing;
  WindowLayout layout = WindowLayout::kFixed;
  bool topmost = false;         // stacks above every other top-level window (the tray)
  bool never_activate = false;  // showing or tapping it never makes it the active window
  bool pen_transparent = false;  // taps pass through it to its parent (static controls)
  bool done_button = false;      // the tray shows Done while this window is in front
  int scroll_min = 0, scroll_max = 0, scroll_pos = 0;  // the vertical scroll bar
  std::shared_ptr<WindowExtra> extra;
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

// A wait that a thread's message retrieval hands over to, in place of its condition
// variable: the desktop presenter waits for host events and the queue together.
class ExternalWait {
 public:
  virtual ~ExternalWait() = default;
  // Called without the state lock on the owning thread; returns when Wake was called, host
  // events came, or timeout_ms passed (none: no limit).
  virtual void Wait(std::optional<DWORD> timeout_ms) = 0;
  // Called from any thread, with the state lock held: makes Wait return soon.
  virtual void Wake() = 0;
};

// What the UI thread's idle hook (the session runner) reports each time it is asked.
struct IdleResult {
  bool acted = false;  // it did something: look at the queue again before waiting
  bool busy = false;   // it has more to do later: no loop watchdog while it runs
  std::optional<DWORD> wake_in_ms;  // ask again after this much real time at the latest
};
using IdleHook = std::function<IdleResult()>;

// A modal loop's say when its thread runs out of work: a message box answers there. Both are
// called without the lock, on the loop's thread; each returns true when it acted (the queue
// is looked at again before anything else).
class ModalIdle {
 public:
  virtual ~ModalIdle() = default;
  // Before the session script's next step.
  virtual bool BeforeScript() = 0;
  // After the script had its say; script_busy: it still has actions to run.
  virtual bool AfterScript(bool script_busy) = 0;
};

// Input as it enters the stand-in: pen positions in screen coordinates, keys and characters
// without a target. Each is aimed when a thread takes it.
struct RawInput {
  enum Kind { kPenDown, kPenMove, kPenUp, kKeyDown, kKeyUp, kChar } kind;
  int x = 0, y = 0;  // the pen's place on the screen
  WPARAM code = 0;   // virtual key or character
};

// A SendMessageW from another thread, waiting for the owner to handle it.
struct SentItem {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
  // Set for calls made on a foreign thread's behalf (ShowWindow, MoveWindow): run in place of
  // the window procedure.
  std::function<LRESULT()> action;
};

struct Queue {
  DWORD thread = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  std::condition_variable wake;
  ExternalWait* external = nullptr;  // set while the presenter serves this thread
  uint64_t wakeups = 0;              // returns from the blocking wait of retrieval
  bool in_idle = false;              // the idle hook runs: nested loops do not ask it again
  ModalIdle* modal_idle = nullptr;   // the innermost modal loop's, while one runs
  int modal_depth = 0;               // modal loops running on this thread
  // Calls other modules deliver on this thread from its message retrieval (the shell's
  // registry notifications), run like sent items: before any posted message.
  std::deque<std::function<void()>> calls;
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
  // Every top-level window, hidden ones too, bottom first; topmost ones stay at the end.
  std::vector<HWND> z_order;
  HWND active = nullptr;   // the foreground window
  HWND focus = nullptr;    // where keys go
  HWND capture = nullptr;  // where the pen goes while set
  HWND tray = nullptr;     // the title strip at the top of the screen
  bool input_panel_on = false;  // the input panel's placeholder covers its area
  std::deque<RawInput> raw;  // injected input, oldest first
  bool pen_down = false;
  std::bitset<256> keys_down;  // as of the last key message taken
  DWORD ui_thread = 0;  // the thread the presenter and session scripts serve
  std::shared_ptr<IdleHook> idle_hook;
  // Grows whenever what the screen shows may have changed, for the presenter.
  uint64_t screen_generation = 0;
  int screen_watchers = 0;            // the presenter, a script waiting: wake the UI thread on
  bool screen_wake_pending = false;  // screen changes, once until it has looked
};

// What the drawing library lends the message core, which links only the kernel: erasing
// fills a window's background through it. Installed once the drawing library is in use.
struct DrawHooks {
  // Fills the client area through the DC with the brush; false when it cannot.
  bool (*erase_background)(HWND hwnd, HDC hdc, HBRUSH brush);
  // The default WM_PAINT: BeginPaint (which erases when asked) and EndPaint.
  void (*paint_default)(HWND hwnd);
};
void InstallDrawHooks(const DrawHooks* hooks);
const DrawHooks* InstalledDrawHooks();

State& TheState();

// Classes by name or atom, and a window's class; the lock is held.
const ClassEntry* FindClassLocked(LPCWSTR name);
const ClassEntry* ClassOfLocked(const Window& window);

// Real milliseconds a waiting GetMessageW may stay idle before it aborts (0: no limit).
std::atomic<DWORD>& LoopWatchdog();

// All of these expect the state lock held.
Window* FindWindowLocked(HWND hwnd);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is no such window.
Window* WindowOrErrorLocked(HWND hwnd);
// The calling thread's queue, made on first use; the thread's windows die when it ends.
std::shared_ptr<Queue> CurrentQueueLocked();
std::shared_ptr<Queue> QueueOfLocked(DWORD thread);
// Completes a sent item with a result and wakes its sender.
void CompleteSent(SentItem& item, LRESULT result);
// Removes a destroyed window's timers, queued posts and pending sends (senders get 0).
void ForgetWindowLocked(Queue& queue, HWND hwnd);

// Wakes the thread that owns the queue, wherever it waits.
void WakeQueueLocked(Queue& queue);
// Makes the calling thread's queue, so calls can be delivered to it.
void EnsureCurrentQueue();
// Runs call on the thread from its next message retrieval (any thread may ask); false when
// the thread has no queue.
bool PostCallToThread(DWORD thread, std::function<void()> call);
// Posts WM_QUIT to a thread's queue (from any thread); false when it has none.
bool PostQuitToThreadLocked(DWORD thread, int exit_code);

// Calls the window's procedure with the lock released (the lock is taken again after).
LRESULT CallProcUnlocked(std::unique_lock<std::mutex>& held, HWND hwnd, UINT message,
                         WPARAM wparam, LPARAM lparam);

// Takes the next message for the calling thread in the platform's order, handling sent
// items on the way. tick_limit, when set, only lets timers due at or before it through;
// without take_quit a pending WM_QUIT ends the search, left in place.
// Returns false when nothing is there (and wait is false).
bool Retrieve(MSG* out, bool remove, bool wait, const DWORD* tick_limit, bool take_quit = true);

// Sends a prepared item to the owner's queue and waits for it, serving items sent to this
// thread meanwhile; returns its result (0 when the window died).
LRESULT SendItemLocked(std::unique_lock<std::mutex>& held, const std::shared_ptr<Queue>& owner,
                       const std::shared_ptr<SentItem>& item);
// Runs fn on the thread that owns the window: at once on that thread, else through its queue
// as a sent item. Called without the lock.
LRESULT RunOnOwner(HWND hwnd, std::function<LRESULT()> fn);

// ---- Geometry (geometry.cpp); the lock is held ----
Window* ParentLocked(const Window& window);  // null for a top-level window
Window* TopLevelLocked(Window* window);
// Shown: the window and every ancestor are visible.
bool ShownLocked(const Window& window);
// The client area's top-left in the top-level window's client coordinates, and on the screen.
POINT OffsetInTopLocked(const Window& window);
POINT ScreenOriginLocked(const Window& window);
LONG WidthOf(const RECT& r);
LONG HeightOf(const RECT& r);
// The rectangle CreateWindowExW keeps: a top-level window with CW_USEDEFAULT for its place or
// size gets the default window's (sets *layout); children read it as 0; negative sizes as 0.
RECT InitialRect(int x, int y, int width, int height, bool top_level, WindowLayout* layout);
// Places a window (no procedure is called; the caller sends WM_SIZE when it returns true, the
// size having changed).
bool SetPlaceLocked(Window& window, const RECT& place, bool repaint);
// MoveWindow, run on the owner's thread; keep_layout leaves a window following the screen (the
// window system's own moves), otherwise it stays where it is put. No lock held.
bool PlaceWindow(HWND hwnd, const RECT& place, bool repaint, bool keep_layout);
// Lays out a top-level window by the screen (the shell's full-screen windows) and places it.
bool SetWindowLayout(HWND hwnd, WindowLayout layout);
// A shown child leaves its place (hidden, moved or destroyed): what it covered in its parent
// and in the siblings under it repaints. Top-level windows have surfaces of their own and
// uncover nothing.
void UncoverLocked(const Window& window);
// Children of a window in creation order, which is their stacking order (later above).
std::vector<Window*> ChildrenLocked(HWND parent);

// ---- Update rectangles (updates.cpp); the lock is held ----
// Adds a rectangle (client coordinates; null for the whole client area) to the window's update
// rectangle and wakes its owner.
void InvalidateLocked(Window& window, const RECT* rect, bool erase);
// The window and all its descendants, wholly.
void InvalidateTreeLocked(Window& window, bool erase);
// The next window of the thread that needs painting: top-level windows from the top down,
// parents before children; null when none.
Window* NextToPaintLocked(DWORD thread);
// Takes and clears the update rectangle (validating the window) and its erase flag.
RECT TakeUpdateLocked(Window& window, bool* erase);

// ---- Window text (window_text.cpp): what DefWindowProcW keeps ----
bool SetTextOfWindow(HWND hwnd, LPCWSTR text);
// Copies at most capacity - 1 characters and a terminator; the text's length without a buffer.
int CopyTextOfWindow(HWND hwnd, LPWSTR out, int capacity);

// ---- The screen's fixed areas (layout.cpp) ----
// The table of the phone's screen areas at the current panel size, resolution and rotation.
struct ScreenLayout {
  RECT screen;
  RECT tray;            // the title strip
  RECT bar_strip;       // where the soft-key bars sit
  RECT default_window;  // CW_USEDEFAULT top-level windows: below the tray
  RECT full_screen;     // between the tray and the bar strip
  RECT input_panel;     // the input panel, just above the bar strip
};
ScreenLayout CurrentLayout();
// The rectangle a window of that layout gets now.
RECT LayoutRect(WindowLayout layout, const RECT& fixed);

// ---- Stacking, activation, focus, capture (activation.cpp) ----
bool IsTopLevel(const Window& window);
// Raises a top-level window with the windows it owns (they stay above it); the lock is held.
void RaiseLocked(Window& window);
// Makes a top-level window the active one, sending WM_ACTIVATE to both sides; no lock held.
// A window that never activates, or null, leaves the active window as it is (false).
bool Activate(HWND hwnd);
// The active window is going away (hidden or destroyed): the next one takes over.
void ActivateNextAfter(HWND leaving);
// True when `inner` is `outer` or one of its descendants.
bool IsWithinLocked(HWND inner, HWND outer);
// The window under a screen point for the pen: null when nothing takes it (no window, or a
// disabled one swallows it). Sets *local to the point in that window's client coordinates.
Window* HitTestLocked(POINT screen, POINT* local);
// Tells the tray that the title it shows may have changed.
void TitleChangedLocked();
// Clears focus and capture held by a window that is dying (no messages).
void ForgetInputOfLocked(HWND hwnd);
// What the screen shows may have changed: the presenter draws again.
void NoteScreenChangedLocked();

// ---- Cursors (cursors.cpp) ----
// None shown and none remembered, as after start-up.
void ResetCursor();

// ---- Raw input (input.cpp); the lock is held ----
void InjectLocked(const RawInput& input);
// Takes the oldest raw input when it is for this thread, as the message it becomes.
bool TakeRawInputLocked(Queue& queue, MSG* out, bool remove);
// Forgets raw input, the pen's state and the capture (between tests).
void ClearInputLocked();

// ---- Rotation (rotation.cpp) ----
// Turns the screen to an angle (any multiple of 90): the sides swap, the tray and the windows
// that follow the screen are laid out again, and every top-level window is posted
// WM_SETTINGCHANGE(SETTINGCHANGE_RESET). Call on the UI thread. False for a bad angle.
bool RotateScreen(int degrees);
// Posts a message to every top-level window, from the top down.
void BroadcastToTopLevel(UINT message, WPARAM wparam, LPARAM lparam);

// ---- Modal loops (modal.cpp) ----
// Ends the pen's capture before a modal loop starts: its holder gets WM_CANCELMODE.
void CancelCaptureForModal();
enum class ModalEnd { kEnded, kWindowGone, kQuit };
// A nested message loop on the calling thread, until `ended` holds or `window` is destroyed.
// WM_QUIT ends it too and is posted again for the loop outside. `idle`, when given, acts when
// the thread runs out of work.
ModalEnd RunModalLoop(HWND window, const std::function<bool()>& ended, ModalIdle* idle);
// Modal loops running on the calling thread.
int ModalLoopsRunning();

// The earliest timer of any thread due after `now`, for stepping a manual clock.
std::optional<DWORD> NextTimerDueAfterLocked(DWORD now);

}  // namespace winapi::user
