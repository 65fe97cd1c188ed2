#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "winapi/kernel/testing.h"
#include "winapi/kernel/tests/kernel_fixture.h"

namespace {

struct WaitArgs {
  HANDLE event;
  std::atomic<int>* woken;
};

DWORD WaitThenCount(LPVOID parameter) {
  auto* args = static_cast<WaitArgs*>(parameter);
  if (WaitForSingleObject(args->event, 2000) == WAIT_OBJECT_0) ++*args->woken;
  return 0;
}

// Starts n waiters on the event and returns their handles.
std::vector<HANDLE> StartWaiters(WaitArgs* args, int n) {
  std::vector<HANDLE> threads;
  for (int i = 0; i < n; ++i)
    threads.push_back(CreateThread(nullptr, 0, WaitThenCount, args, 0, nullptr));
  Sleep(50);  // let them block
  return threads;
}

TEST(Events, AutoResetReleasesExactlyOneWaiterAndResets) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  WaitArgs args{event, &woken};
  std::vector<HANDLE> threads = StartWaiters(&args, 2);
  ASSERT_TRUE(SetEvent(event));
  Sleep(100);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed by the one waiter
  ASSERT_TRUE(EventModify(event, EVENT_SET));
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(woken.load(), 2);
  CloseHandle(event);
}

TEST(Events, ManualResetReleasesEveryWaiterUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  WaitArgs args{event, &woken};
  std::vector<HANDLE> threads = StartWaiters(&args, 3);
  ASSERT_TRUE(SetEvent(event));
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // stays set
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Events, InitiallySignalledAndNamedEventsAreShared) {
  HANDLE first = CreateEventW(nullptr, TRUE, TRUE, u"Shared Event");
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE second = CreateEventW(nullptr, FALSE, FALSE, u"shared event");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // the first one's state
  ResetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  CloseHandle(first);
  CloseHandle(second);
}

// Two threads hand a turn back and forth through two events; sets and resets that find no
// waiter skip the wait lock, so a set that raced a waiter just going to sleep would leave both
// threads waiting and the round would time out.
TEST(Events, PingPongLosesNoWakeUp) {
  for (BOOL manual : {FALSE, TRUE}) {
    HANDLE events[2] = {CreateEventW(nullptr, manual, FALSE, nullptr), CreateEventW(nullptr, manual, FALSE, nullptr)};
    constexpr int kRounds = 3000;
    std::atomic<int> timeouts{0};
    auto play = [&](int self) {
      for (int round = 0; round < kRounds && timeouts.load() == 0; ++round) {
        if (self == 0 || round > 0) {
          if (WaitForSingleObject(events[self], 5000) != WAIT_OBJECT_0) ++timeouts;
          if (manual) ResetEvent(events[self]);
        }
        SetEvent(events[1 - self]);
      }
    };
    std::thread other(play, 1);
    // The first turn goes to the other thread.
    SetEvent(events[0]);
    play(0);
    other.join();
    EXPECT_EQ(timeouts.load(), 0) << "manual " << manual;
    for (HANDLE e : events) CloseHandle(e);
  }
}

TEST(Events, CreationFaultGivesNull) {
  winapi::test::FailNth(winapi::test::Fault::kCreateEvent, 2);
  HANDLE ok = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
  HANDLE again = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(again, nullptr);
  CloseHandle(ok);
  CloseHandle(again);
}

TEST(Waits, TimeOutsAreHonoured) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  CloseHandle(event);
}

TEST(Waits, MultipleObjectsGiveTheLowestSignalledIndex) {
  HANDLE events[3];
  for (HANDLE& event : events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 10), WAIT_TIMEOUT);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(Waits, BadArgumentsFail) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, &event, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed handles stay dead
}

TEST(Handles, AreNeverReusedAndStaleOnesAreRefused) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 100; ++i) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(seen.insert(event).second);
    EXPECT_NE(event, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(SetEvent(*seen.begin()));
}

DWORD CloseIt(LPVOID handle) { return CloseHandle(static_cast<HANDLE>(handle)) ? 0 : 1; }

// A thread that signals the same event again and again (a worker's step) must still see it
// go when any thread closes it, and must never take another kind of object for it.
TEST(Handles, AnEventSignalledOverAndOverIsRefusedOnceClosed) {
  for (bool closedElsewhere : {false, true}) {
    SCOPED_TRACE(closedElsewhere ? "closed by another thread" : "closed here");
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(ResetEvent(event));
      EXPECT_TRUE(SetEvent(event));
    }
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    if (closedElsewhere) {
      HANDLE closer = CreateThread(nullptr, 0, CloseIt, event, 0, nullptr);
      ASSERT_EQ(WaitForSingleObject(closer, 2000), WAIT_OBJECT_0);
      DWORD code = 1;
      GetExitCodeThread(closer, &code);
      EXPECT_EQ(code, 0u);
      CloseHandle(closer);
    } else {
      EXPECT_TRUE(CloseHandle(event));
    }
    SetLastError(0);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(event));
  }
  // A mutex is no event, however recently an event was signalled.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(mutex);
  CloseHandle(event);
}

struct Flag {
  std::atomic<bool> ran{false};
  DWORD code = 7;
};

DWORD MarkRan(LPVOID parameter) {
  auto* flag = static_cast<Flag*>(parameter);
  flag->ran = true;
  return flag->code;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  Flag flag;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MarkRan, &flag, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  Sleep(50);
  EXPECT_FALSE(flag.ran.load());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
  EXPECT_TRUE(flag.ran.load());
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(ResumeThread(thread), 0xFFFFFFFFu);
}

TEST(Threads, NullStartAndCreationFaultFail) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
  Flag flag;
  EXPECT_EQ(CreateThread(nullptr, 0, MarkRan, &flag, 0, nullptr), nullptr);
  Sleep(20);
  EXPECT_FALSE(flag.ran.load());
}

struct Shared {
  CRITICAL_SECTION section;
  LONG counter = 0;
  int plain = 0;
};

DWORD Hammer(LPVOID parameter) {
  auto* shared = static_cast<Shared*>(parameter);
  for (int i = 0; i < 20000; ++i) {
    InterlockedIncrement(&shared->counter);
    EnterCriticalSection(&shared->section);
    EnterCriticalSection(&shared->section);  // recursive for the holder
    ++shared->plain;
    LeaveCriticalSection(&shared->section);
    LeaveCriticalSection(&shared->section);
  }
  return 0;
}

TEST(Locks, CriticalSectionsAndInterlockedKeepCountsUnderContention) {
  Shared shared;
  InitializeCriticalSection(&shared.section);
  HANDLE threads[4];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, Hammer, &shared, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(1, &threads[0], FALSE, 10000), WAIT_OBJECT_0);
  for (HANDLE thread : threads) {
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  EXPECT_EQ(shared.counter, 80000);
  EXPECT_EQ(shared.plain, 80000);
  DeleteCriticalSection(&shared.section);
}

TEST(Locks, InterlockedReturnValues) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(value, 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 1);
  EXPECT_EQ(value, 11);
}

DWORD TryTakeMutex(LPVOID parameter) {
  return WaitForSingleObject(static_cast<HANDLE>(parameter), 0);
}

using NamedMutex = KernelTest;

TEST_F(NamedMutex, BelongsToOneThreadAtATime) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Main Window Class");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE again = CreateMutexW(nullptr, FALSE, u"MAIN WINDOW CLASS");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // recursive for the owner

  HANDLE other = CreateThread(nullptr, 0, TryTakeMutex, again, 0, nullptr);
  DWORD code = 0;
  WaitForSingleObject(other, 2000);
  GetExitCodeThread(other, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  CloseHandle(other);

  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  other = CreateThread(nullptr, 0, TryTakeMutex, again, 0, nullptr);
  WaitForSingleObject(other, 2000);
  GetExitCodeThread(other, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(other);
  CloseHandle(again);
  CloseHandle(mutex);
}

// A second process on the same device root: it creates the named mutex and reports what it saw
// ('n' new, 'e' already there, 'x' failed), then holds it until EndChild exits or kills it.
struct Child {
  pid_t pid = -1;
  int release = -1;  // closing it lets the child exit
  char seen = 0;
};

Child CreateInChild(const char16_t* name) {
  int report[2], release[2];
  if (pipe(report) != 0 || pipe(release) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(release[1]);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    char seen = !mutex ? 'x' : GetLastError() == ERROR_ALREADY_EXISTS ? 'e' : 'n';
    if (write(report[1], &seen, 1) != 1) _exit(3);
    char ignored;
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);  // without CloseHandle: the end of the process frees the name
  }
  close(report[1]);
  close(release[0]);
  Child child{pid, release[1], 0};
  if (pid < 0 || read(report[0], &child.seen, 1) != 1) child.seen = 0;
  close(report[0]);
  return child;
}

void EndChild(Child child, bool crash = false) {
  if (crash) kill(child.pid, SIGKILL);
  close(child.release);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

TEST_F(NamedMutex, IsSeenByAnotherProcessOnTheSameRootUntilItsHolderEnds) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "holder killed" : "holder exits");
    Child holder = CreateInChild(u"CLIPSMITHMainWndCls");
    ASSERT_EQ(holder.seen, 'n');
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"clipsmithmainwndcls");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(mutex);
    EndChild(holder, crash);

    mutex = CreateMutexW(nullptr, FALSE, u"CLIPSMITHMainWndCls");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "the lock must die with its process";
    Child late = CreateInChild(u"CLIPSMITHMainWndCls");
    EXPECT_EQ(late.seen, 'e');
    EndChild(late);
    CloseHandle(mutex);  // the last handle frees the name for other processes too
    Child after = CreateInChild(u"CLIPSMITHMainWndCls");
    EXPECT_EQ(after.seen, 'n');
    EndChild(after);
  }
  // The lock files are no file of the phone.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(u"\\*", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    EXPECT_NE(std::u16string(found.cFileName), u".locks");
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

TEST_F(NamedMutex, OtherRootsDoNotShareAndCreationCanBeMadeToFail) {
  Child holder = CreateInChild(u"Single");
  ASSERT_EQ(holder.seen, 'n');
  char other[] = "/tmp/clipsmith-kernel-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  winapi::test::SetDeviceRoot(other);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Single");
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(mutex);
  winapi::test::SetDeviceRoot(root_);
  EndChild(holder, true);
  std::error_code ignored;
  std::filesystem::remove_all(other, ignored);

  winapi::test::FailNth(winapi::test::Fault::kCreateMutex, 1);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Single"), nullptr);
  mutex = CreateMutexW(nullptr, FALSE, u"Single");
  EXPECT_NE(mutex, nullptr);
  CloseHandle(mutex);
}

TEST(Clock, ManualClockMovesOnlyWhenToldAndWraps) {
  winapi::test::UseManualClock(true);
  winapi::test::SetTick(0xFFFFFFF0u);
  Sleep(20);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  winapi::test::AdvanceClock(0x20);
  EXPECT_EQ(GetTickCount(), 0x10u);
  winapi::test::UseManualClock(false);
  DWORD before = GetTickCount();
  Sleep(30);
  DWORD elapsed = GetTickCount() - before;  // wraps cleanly in 32 bits
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 1000u);
}

// A test that lets its own thread's sleeps move the manual clock sees each sleep as ticks, at
// once; other threads, and the real clock, keep sleeping in real time.
TEST(Clock, SleepsOfTheChosenThreadMoveTheManualClock) {
  using Steady = std::chrono::steady_clock;
  winapi::test::UseManualClock(true);
  winapi::test::SetTick(0xFFFFFFF0u);
  winapi::test::SleepsMoveClock(true);
  const auto start = Steady::now();
  Sleep(20);
  Sleep(50);
  EXPECT_EQ(GetTickCount(), 0x36u);  // across the wrap
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(60));
  std::thread other([] {
    const auto from = Steady::now();
    Sleep(30);
    EXPECT_GE(Steady::now() - from, std::chrono::milliseconds(30));
  });
  other.join();
  EXPECT_EQ(GetTickCount(), 0x36u);
  // Leaving the manual clock ends it: back on the manual clock, a sleep waits again.
  winapi::test::UseManualClock(false);
  winapi::test::UseManualClock(true);
  const DWORD tick = GetTickCount();
  const auto from = Steady::now();
  Sleep(30);
  EXPECT_GE(Steady::now() - from, std::chrono::milliseconds(30));
  EXPECT_EQ(GetTickCount(), tick);
  winapi::test::UseManualClock(false);
}

// On a manual clock a sleep ends as soon as a test moves the clock, and otherwise lasts its
// real time; the clock itself moves only by the test.
TEST(Clock, ASleepOnTheManualClockEndsWhenTheClockMoves) {
  using Steady = std::chrono::steady_clock;
  winapi::test::UseManualClock(true);
  winapi::test::SetTick(100);
  std::atomic<bool> woke{false};
  const auto start = Steady::now();
  std::thread sleeper([&] {
    Sleep(60000);
    woke = true;
  });
  // Moves before the sleeper sleeps would be missed, so keep moving until it wakes.
  for (int i = 0; i < 2000 && !woke; ++i) {
    winapi::test::AdvanceClock(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(Steady::now() - start, std::chrono::seconds(10));
  const DWORD tick = GetTickCount();
  const auto from = Steady::now();
  Sleep(30);  // nobody moves the clock: the real time passes, the tick stays
  EXPECT_GE(Steady::now() - from, std::chrono::milliseconds(30));
  EXPECT_EQ(GetTickCount(), tick);
  winapi::test::UseManualClock(false);
}

// Threads that read the tick until told to stop and count the times it went back.
class TickReaders {
 public:
  explicit TickReaders(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        DWORD last = GetTickCount();
        while (!done_) {
          const DWORD now = GetTickCount();
          if (int32_t(now - last) < 0) ++backwards_;
          last = now;
        }
      });
    }
  }
  ~TickReaders() { Stop(); }
  int Backwards() {
    Stop();
    return backwards_.load();
  }

 private:
  void Stop() {
    done_ = true;
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  std::atomic<bool> done_{false};
  std::atomic<int> backwards_{0};
  std::vector<std::thread> threads_;
};

// Leaving the manual clock carries its tick over, near the wrap too; threads reading the
// tick while another moves it never see it go back.
TEST(Clock, TheRealClockGoesOnFromTheManualTickAndReadersSeeItOnlyRise) {
  using Steady = std::chrono::steady_clock;
  for (DWORD from : {0u, 12345u, 0xFFFFFFF0u, 0x80000000u}) {
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(from);
    const auto start = Steady::now();
    winapi::test::UseManualClock(false);
    const DWORD first = GetTickCount() - from;
    EXPECT_LT(first, 20u) << from;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const DWORD later = GetTickCount() - from;
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    EXPECT_GE(later, 15u) << from;
    EXPECT_LE(later, DWORD(passed) + 1) << from;
  }
  winapi::test::UseManualClock(true);
  winapi::test::SetTick(0xFFFFFF00u);
  TickReaders readers(3);
  for (int i = 0; i < 2000; ++i) winapi::test::AdvanceClock(1 + i % 3);
  winapi::test::UseManualClock(false);
  for (int i = 0; i < 2000; ++i) GetTickCount();
  EXPECT_EQ(readers.Backwards(), 0);
}

// On the real clock a sleep wakes on a tick of the clock it reads, never before its length
// has passed in real time nor before the tick has moved on by it.
TEST(Clock, RealSleepsLastAtLeastTheirLengthInTimeAndTicks) {
  using Steady = std::chrono::steady_clock;
  winapi::test::UseManualClock(false);
  for (DWORD length : {1u, 2u, 3u, 7u}) {
    for (int i = 0; i < 5; ++i) {
      const DWORD tick = GetTickCount();
      const auto from = Steady::now();
      Sleep(length);
      EXPECT_GE(Steady::now() - from, std::chrono::milliseconds(length)) << length;
      EXPECT_GE(GetTickCount() - tick, length) << length;
    }
  }
}

// Readers take the tick without the clock's lock, from a copy the writers publish: while a test
// flips the clock between manual and real and sets it forward, no reader sees it go back.
TEST(Clock, LockFreeReadersSeeTheTickOnlyRiseWhileTheClockFlips) {
  winapi::test::UseManualClock(true);
  winapi::test::SetTick(1000);
  TickReaders readers(2);
  for (DWORD i = 1; i <= 1500; ++i) {
    winapi::test::UseManualClock(false);
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(GetTickCount() + 1 + i % 3);
  }
  EXPECT_EQ(readers.Backwards(), 0);
  winapi::test::UseManualClock(false);
}

TEST(Clock, FixedLocalTimeMovesWithTheClock) {
  winapi::test::UseManualClock(true);
  SYSTEMTIME fixed{2008, 12, 3, 31, 23, 59, 59, 900};
  winapi::test::SetLocalTime(&fixed);
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(now.wSecond, 59);
  winapi::test::AdvanceClock(250);
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2009);
  EXPECT_EQ(now.wMonth, 1);
  EXPECT_EQ(now.wDay, 1);
  EXPECT_EQ(now.wHour, 0);
  EXPECT_EQ(now.wMilliseconds, 150);
  EXPECT_EQ(now.wDayOfWeek, 4);
  winapi::test::SetLocalTime(nullptr);
  winapi::test::UseManualClock(false);
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2024);
}

TEST(Clock, FileTimesAndSystemTimesConvertBothWays) {
  struct Case {
    SYSTEMTIME time;
    uint64_t file_time;
  } cases[] = {
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{2024, 2, 4, 29, 13, 45, 30, 250}, 133536879302500000ull},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.file_time);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
  }
  SYSTEMTIME bad{2024, 13, 0, 1, 0, 0, 0, 0};
  FILETIME ft;
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

}  // namespace
