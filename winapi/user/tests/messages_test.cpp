// The headless message core: windows, queues, cross-thread post and send, timers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winapi/kernel/testing.h"
#include "winapi/user/internal/core.h"
#include "winapi/user/testing.h"

namespace {

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;
constexpr UINT kSendBack = WM_USER + 3;

// What the test procedure saw: the messages in order, and the thread each arrived on.
struct Log {
  std::mutex lock;  // procedures of worker threads log too
  std::vector<UINT> messages;
  std::vector<DWORD> threads;
  HWND other = nullptr;  // kSendBack sends kPing here
};
Log* g_log = nullptr;

LRESULT TestProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_log && message != WM_DESTROY) {
    std::lock_guard<std::mutex> guard(g_log->lock);
    g_log->messages.push_back(message);
    g_log->threads.push_back(GetCurrentThreadId());
  }
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      return create->lpCreateParams == reinterpret_cast<void*>(-1) ? -1 : 0;
    }
    case kPing:
      return static_cast<LRESULT>(wparam) * 2;
    case kSendBack:
      return SendMessageW(g_log->other, kPing, wparam, 0) + 1;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The queue of a thread has an item sent to it (bounded real-time wait).
bool WaitForSentItem(DWORD thread) {
  for (int i = 0; i < 2000; ++i) {
    {
      auto& state = winapi::user::TheState();
      std::lock_guard<std::mutex> guard(state.lock);
      auto queue = winapi::user::QueueOfLocked(thread);
      if (queue && !queue->sent.empty()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class MessageCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::SetStrict(true);
    winapi::test::SetLoopWatchdog(10000);
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(1000);
    g_log = &log_;
    WNDCLASSW wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  void TearDown() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }  // also takes a pending WM_QUIT
    for (HWND hwnd : windows_) DestroyWindow(hwnd);
    EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
    g_log = nullptr;
    winapi::test::UseManualClock(false);
    winapi::test::SetLoopWatchdog(0);
  }
  HWND Create(void* param = nullptr) {
    HWND hwnd = CreateWindowExW(0, kClass, u"test", 0, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, param);
    if (hwnd) windows_.push_back(hwnd);
    return hwnd;
  }

  static constexpr const char16_t* kClass = u"MessageCoreTest";
  Log log_;
  std::vector<HWND> windows_;
};

TEST_F(MessageCoreTest, ClassesAndCreation) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = TestProc;
  wc.lpszClassName = u"messagecoretest";  // names compare without case
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

  // WM_CREATE answering -1 refuses the window.
  EXPECT_EQ(Create(reinterpret_cast<void*>(-1)), nullptr);
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindow(hwnd));
  // A class with live windows stays registered.
  EXPECT_FALSE(UnregisterClassW(kClass, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
}

TEST_F(MessageCoreTest, WindowWordsCarryPointers) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  const LONG_PTR wide = static_cast<LONG_PTR>(0x7FEDCBA987654321);
  EXPECT_EQ(SetWindowLongW(hwnd, GWL_USERDATA, wide), 0);
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), wide);

  // A replaced procedure gets the messages; the old one is handed back for chaining.
  static std::atomic<int> seen;
  seen = 0;
  WNDPROC sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kPing) return ++seen * 100;
    return DefWindowProcW(h, m, w, l);
  };
  auto old = reinterpret_cast<WNDPROC>(
      SetWindowLongW(hwnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(old, &TestProc);
  EXPECT_EQ(SendMessageW(hwnd, kPing, 3, 0), 100);
  EXPECT_EQ(CallWindowProcW(old, hwnd, kPing, 3, 0), 6);
}

TEST_F(MessageCoreTest, RetrievalOrder) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  ASSERT_NE(SetTimer(hwnd, 7, 10, nullptr), 0u);
  winapi::test::AdvanceClock(10);  // the timer is due, but comes last
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(hwnd, kPong, 1, 0));
  ASSERT_TRUE(PostMessageW(hwnd, kPong, 2, 0));
  LRESULT sent_result = 0;
  std::thread sender([&] { sent_result = SendMessageW(hwnd, kPing, 21, 0); });
  ASSERT_TRUE(WaitForSentItem(GetCurrentThreadId()));
  log_.messages.clear();

  struct Expected {
    UINT message;
    WPARAM wparam;
  };
  const Expected order[] = {{kPong, 1}, {kPong, 2}, {WM_QUIT, 3}, {WM_TIMER, 7}};
  for (const Expected& expected : order) {
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, expected.message);
    EXPECT_EQ(msg.wParam, expected.wparam);
  }
  sender.join();
  // The sent item was handled inside the first peek, before anything was returned.
  EXPECT_EQ(sent_result, 42);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0], kPing);
  EXPECT_EQ(log_.threads[0], GetCurrentThreadId());
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageCoreTest, PeekWithoutRemovingLeavesTheMessage) {
  HWND hwnd = Create();
  ASSERT_TRUE(PostMessageW(hwnd, kPong, 5, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageCoreTest, PostsFromManyThreadsArriveInOrder) {
  winapi::test::UseManualClock(false);
  HWND hwnd = Create();
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([hwnd, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(hwnd, kPong, t, i));
    });
  }
  std::vector<LPARAM> next(kThreads, 0);
  int received = 0;
  bool in_order = true;
  auto drain = [&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != kPong) continue;
      in_order = in_order && msg.lParam == next[msg.wParam];
      next[msg.wParam] = msg.lParam + 1;
      ++received;
    }
    return received == kThreads * kEach;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!drain() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_TRUE(in_order);
}

TEST_F(MessageCoreTest, CrossThreadSendIsHandledInsideGetMessage) {
  winapi::test::UseManualClock(false);
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  // A guard tick so a broken send cannot leave GetMessage waiting for good.
  SetTimer(hwnd, 99, 5000, nullptr);
  std::thread worker([hwnd] {
    LRESULT result = SendMessageW(hwnd, kPing, 20, 0);
    PostMessageW(hwnd, kPong, 0, result);
  });
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  worker.join();
  EXPECT_EQ(msg.message, kPong);
  EXPECT_EQ(msg.lParam, 40);
  ASSERT_FALSE(log_.threads.empty());
  EXPECT_EQ(log_.threads[0], GetCurrentThreadId());
}

TEST_F(MessageCoreTest, SendersServeSendsWhileTheyWait) {
  winapi::test::UseManualClock(false);
  HWND mine = Create();
  log_.other = mine;
  // The worker owns a window whose procedure sends back to us while we wait on it.
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    HWND hwnd = CreateWindowExW(0, kClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
    theirs = hwnd;
    MSG msg;
    while (!stop) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    DestroyWindow(hwnd);
  });
  ASSERT_TRUE(winapi::test::PumpUntil([&] { return theirs.load() != nullptr; }, 5000));
  // Ours doubles 4; theirs adds 1.
  EXPECT_EQ(SendMessageW(theirs, kSendBack, 4, 0), 9);
  stop = true;
  worker.join();
}

TEST_F(MessageCoreTest, SendToAWindowWhoseThreadEndsGivesZero) {
  std::atomic<HWND> theirs{nullptr};
  std::thread worker([&] {
    theirs = CreateWindowExW(0, kClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    // Leave without pumping once our send is queued: the window dies with the thread.
    EXPECT_TRUE(WaitForSentItem(GetCurrentThreadId()));
  });
  while (!theirs.load()) std::this_thread::yield();
  EXPECT_EQ(SendMessageW(theirs, kPing, 8, 0), 0);
  worker.join();
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_FALSE(PostMessageW(theirs, kPing, 0, 0));
}

TEST_F(MessageCoreTest, DestructionRules) {
  HWND hwnd = Create();
  HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD, 0, 0, 0, 0, hwnd, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  std::thread foreign([&] {
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  });
  foreign.join();
  ASSERT_TRUE(IsWindow(hwnd));

  ASSERT_TRUE(PostMessageW(hwnd, kPong, 0, 0));  // left behind: dropped
  SetTimer(hwnd, 1, 10, nullptr);                // killed with the window
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(PostMessageW(hwnd, kPong, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(DestroyWindow(hwnd));
  winapi::test::AdvanceClock(100);
  log_.messages.clear();
  EXPECT_EQ(winapi::test::PumpUntilIdle(), 0);
  EXPECT_TRUE(log_.messages.empty());

  // Handles are never reused, so a stale one stays dead.
  HWND next = Create();
  EXPECT_NE(next, hwnd);
  EXPECT_NE(next, child);
}

TEST_F(MessageCoreTest, WindowsDieWithTheirThread) {
  HWND theirs = nullptr;
  std::thread worker([&] {
    theirs = CreateWindowExW(0, kClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
  });
  worker.join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_FALSE(IsWindow(theirs));
}

TEST_F(MessageCoreTest, QuitEndsGetMessageWithItsCode) {
  Create();
  PostQuitMessage(17);
  MSG msg;
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 17u);
  // Taking it clears it.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageCoreTest, WatchdogEndsALoopThatNothingWakes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Create();
  winapi::test::SetLoopWatchdog(50);
  MSG msg;
  EXPECT_DEATH(GetMessageW(&msg, nullptr, 0, 0), "waited 50 ms");
}

TEST_F(MessageCoreTest, TranslateMessagePostsCharacters) {
  HWND hwnd = Create();
  const struct {
    WPARAM key;
    char16_t expected;  // 0: no character
  } cases[] = {{'A', u'a'}, {'7', u'7'}, {VK_SPACE, u' '}, {VK_BACK, 8}, {VK_RETURN, 13},
               {VK_LEFT, 0}, {VK_DOWN, 0}};
  for (const auto& c : cases) {
    MSG key{};
    key.hwnd = hwnd;
    key.message = WM_KEYDOWN;
    key.wParam = c.key;
    EXPECT_EQ(TranslateMessage(&key), c.expected ? TRUE : FALSE) << c.key;
    MSG msg;
    if (c.expected) {
      ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
      EXPECT_EQ(msg.wParam, static_cast<WPARAM>(c.expected));
    }
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << c.key;
  }
}

// ---- Timers ----

struct Ticks {
  std::vector<DWORD> at;
  std::vector<DWORD> threads;
  UINT_PTR rearm_period = 0;  // a TIMERPROC that sets its timer again with this period
};
Ticks* g_ticks = nullptr;

void RecordTick(HWND hwnd, UINT message, UINT_PTR id, DWORD tick) {
  EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
  g_ticks->at.push_back(tick);
  g_ticks->threads.push_back(GetCurrentThreadId());
  if (g_ticks->rearm_period) SetTimer(hwnd, id, static_cast<UINT>(g_ticks->rearm_period), RecordTick);
}

class TimerTest : public MessageCoreTest {
 protected:
  void SetUp() override {
    MessageCoreTest::SetUp();
    g_ticks = &ticks_;
  }
  void TearDown() override {
    MessageCoreTest::TearDown();
    g_ticks = nullptr;
  }
  Ticks ticks_;
};

TEST_F(TimerTest, PeriodicTimerOverAdvance) {
  HWND hwnd = Create();
  ASSERT_EQ(SetTimer(hwnd, 5, 100, RecordTick), 5u);
  winapi::test::Advance(1000);
  ASSERT_EQ(ticks_.at.size(), 10u);
  for (size_t i = 0; i < ticks_.at.size(); ++i) EXPECT_EQ(ticks_.at[i], 1100 + 100 * i);
  EXPECT_EQ(GetTickCount(), 2000u);
  // Without a TIMERPROC the window procedure gets WM_TIMER.
  ASSERT_TRUE(KillTimer(hwnd, 5));
  EXPECT_FALSE(KillTimer(hwnd, 5));
  SetTimer(hwnd, 6, 250, nullptr);
  log_.messages.clear();
  winapi::test::Advance(1000);
  EXPECT_EQ(log_.messages, std::vector<UINT>(4, WM_TIMER));
  EXPECT_EQ(ticks_.at.size(), 10u);
}

TEST_F(TimerTest, ZeroPeriodMeansOneMillisecond) {
  HWND hwnd = Create();
  SetTimer(hwnd, 1, 0, RecordTick);
  winapi::test::Advance(5);
  EXPECT_EQ(ticks_.at, (std::vector<DWORD>{1001, 1002, 1003, 1004, 1005}));
}

TEST_F(TimerTest, ReArmInsideTheTimerProc) {
  HWND hwnd = Create();
  ticks_.rearm_period = 50;
  SetTimer(hwnd, 1, 100, RecordTick);
  winapi::test::Advance(300);
  EXPECT_EQ(ticks_.at, (std::vector<DWORD>{1100, 1150, 1200, 1250, 1300}));
}

TEST_F(TimerTest, TicksDoNotPileUp) {
  HWND hwnd = Create();
  const struct {
    UINT period;
    DWORD late_by;
  } cases[] = {{10, 1000}, {0, 50}, {100, 100}};
  for (const auto& c : cases) {
    ticks_.at.clear();
    SetTimer(hwnd, 1, c.period, RecordTick);  // replaces the previous one
    winapi::test::AdvanceClock(c.late_by);
    EXPECT_EQ(winapi::test::PumpUntilIdle(), 1) << c.period;
    EXPECT_EQ(ticks_.at.size(), 1u) << c.period;
  }
}

TEST_F(TimerTest, EarliestDueTimerFirst) {
  HWND hwnd = Create();
  SetTimer(hwnd, 1, 30, nullptr);
  SetTimer(hwnd, 2, 10, nullptr);
  SetTimer(hwnd, 3, 20, nullptr);
  winapi::test::AdvanceClock(30);
  std::vector<WPARAM> ids;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ids.push_back(msg.wParam);
  EXPECT_EQ(ids, (std::vector<WPARAM>{2, 3, 1}));
}

// A thread blocked in GetMessage under a manual clock sleeps through real time and wakes
// for its timer the moment the clock is moved, however it is moved.
TEST_F(TimerTest, AWaitingLoopWakesWhenTheManualClockMoves) {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> ticked_at{0};
  std::thread worker([&] {
    HWND hwnd = CreateWindowExW(0, kClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetTimer(hwnd, 1, 100, nullptr);
    window = hwnd;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0)) {
      if (msg.message == WM_TIMER) {
        ticked_at = msg.time;
        KillTimer(hwnd, 1);
        DestroyWindow(hwnd);
        PostQuitMessage(0);
      }
    }
  });
  while (!window.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // real time: no tick
  EXPECT_EQ(ticked_at.load(), 0u);
  winapi::test::AdvanceClock(100);  // the kernel's control, not the pump of Advance
  worker.join();                    // hangs (and the watchdog aborts) if nothing woke it
  EXPECT_EQ(ticked_at.load(), 1100u);
}

// On the real clock a waiting loop takes its timer as the due tick begins: never before it,
// and not a whole millisecond after the moment it began to wait. A one-millisecond timer set
// at a random point inside a tick is therefore usually taken in less than a millisecond.
TEST_F(TimerTest, ARealClockLoopWakesOnTheDueTick) {
  winapi::test::UseManualClock(false);
  HWND hwnd = Create();
  using Steady = std::chrono::steady_clock;
  auto shortest = Steady::duration::max();
  for (int i = 0; i < 40; ++i) {
    const DWORD set_at = GetTickCount();
    const Steady::time_point from = Steady::now();
    SetTimer(hwnd, 1, 1, nullptr);
    MSG msg;
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    const auto waited = Steady::now() - from;
    ASSERT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_GE(msg.time - set_at, 1u);
    EXPECT_GE(GetTickCount() - set_at, 1u);
    shortest = std::min(shortest, waited);
    KillTimer(hwnd, 1);
    // The next timer starts somewhere else inside its tick.
    std::this_thread::sleep_for(std::chrono::microseconds(137 * (i % 7)));
  }
  EXPECT_LT(shortest, std::chrono::microseconds(900));
}

TEST_F(TimerTest, TicksGoToTheOwnerWhoeverSetTheTimer) {
  winapi::test::UseManualClock(false);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> stop{false};
  DWORD worker_id = 0;
  std::thread worker([&] {
    worker_id = GetCurrentThreadId();
    theirs = CreateWindowExW(0, kClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    MSG msg;
    while (!stop) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KillTimer(theirs, 1);
  });
  std::atomic<int> count{0};
  static std::atomic<DWORD> tick_thread{0};
  static std::atomic<int>* tick_count = nullptr;
  tick_count = &count;
  while (!theirs.load()) std::this_thread::yield();
  ASSERT_TRUE(SetTimer(theirs, 1, 2, [](HWND, UINT, UINT_PTR, DWORD) {
    tick_thread = GetCurrentThreadId();
    ++*tick_count;
  }));
  EXPECT_TRUE(winapi::test::PumpUntil([&] { return count.load() >= 2; }, 5000));
  stop = true;
  worker.join();
  EXPECT_EQ(tick_thread.load(), worker_id);
}

}  // namespace
