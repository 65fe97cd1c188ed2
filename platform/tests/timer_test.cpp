#include "platform/timer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "winapi/kernel/testing.h"
#include "winapi/user/testing.h"

namespace {

// What a callback saw, and what it does next.
struct Probe {
  MTimer* timer = nullptr;
  std::vector<DWORD> ticks;
  int restart_until = 0;   // a one-shot callback starts its timer again until this many calls
  bool destroy = false;    // the callback destroys its own timer
};

void Record(void* user) {
  auto* probe = static_cast<Probe*>(user);
  probe->ticks.push_back(GetTickCount());
  if (static_cast<int>(probe->ticks.size()) < probe->restart_until) {
    EXPECT_FALSE(MTimerIsRunning(probe->timer));
    EXPECT_EQ(MTimerSet(probe->timer, 100, Record, probe), 0u);
  }
  if (probe->destroy) {
    EXPECT_EQ(MTimerDestroy(probe->timer), 0u);
    probe->timer = nullptr;
  }
}

class TimerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(5000);
    ASSERT_EQ(MTimerCreate(&probe_.timer), 0u);
  }
  void TearDown() override {
    if (probe_.timer) {
      EXPECT_EQ(MTimerDestroy(probe_.timer), 0u);
    }
    winapi::test::PumpUntilIdle();
    winapi::test::UseManualClock(false);
    platform::test::FailNthAllocation(0);
  }
  Probe probe_;
};

TEST_F(TimerServiceTest, NewTimerIsOneShot) {
  EXPECT_FALSE(MTimerIsRunning(probe_.timer));
  ASSERT_EQ(MTimerSet(probe_.timer, 100, Record, &probe_), 0u);
  EXPECT_TRUE(MTimerIsRunning(probe_.timer));
  winapi::test::Advance(1000);
  EXPECT_EQ(probe_.ticks, std::vector<DWORD>{5100});
  EXPECT_FALSE(MTimerIsRunning(probe_.timer));
  EXPECT_EQ(MTimerKillAll(probe_.timer), 5u);
}

TEST_F(TimerServiceTest, OneShotCallbackMayStartItAgain) {
  probe_.restart_until = 3;
  ASSERT_EQ(MTimerSet(probe_.timer, 100, Record, &probe_), 0u);
  winapi::test::Advance(1000);
  EXPECT_EQ(probe_.ticks, (std::vector<DWORD>{5100, 5200, 5300}));
}

TEST_F(TimerServiceTest, PeriodicUntilKilled) {
  ASSERT_EQ(MTimerSetEx(probe_.timer, 100, 1, Record, &probe_), 0u);
  winapi::test::Advance(450);
  EXPECT_EQ(probe_.ticks, (std::vector<DWORD>{5100, 5200, 5300, 5400}));
  EXPECT_EQ(MTimerKillAll(probe_.timer), 0u);
  EXPECT_EQ(MTimerKillAll(probe_.timer), 5u);
  winapi::test::Advance(1000);
  EXPECT_EQ(probe_.ticks.size(), 4u);
  // The flag stays: a plain start is periodic now.
  ASSERT_EQ(MTimerSet(probe_.timer, 300, Record, &probe_), 0u);
  winapi::test::Advance(600);
  EXPECT_EQ(probe_.ticks.size(), 6u);
}

TEST_F(TimerServiceTest, StartingARunningTimerRestartsIt) {
  ASSERT_EQ(MTimerSet(probe_.timer, 100, Record, &probe_), 0u);
  winapi::test::Advance(50);
  ASSERT_EQ(MTimerSet(probe_.timer, 300, Record, &probe_), 0u);
  winapi::test::Advance(1000);
  EXPECT_EQ(probe_.ticks, std::vector<DWORD>{5350});
}

TEST_F(TimerServiceTest, DestroyStopsTicks) {
  ASSERT_EQ(MTimerSetEx(probe_.timer, 10, 1, Record, &probe_), 0u);
  EXPECT_EQ(MTimerDestroy(probe_.timer), 0u);
  probe_.timer = nullptr;
  winapi::test::Advance(100);
  EXPECT_TRUE(probe_.ticks.empty());

  // A periodic callback that destroys its own timer gets no further call.
  ASSERT_EQ(MTimerCreate(&probe_.timer), 0u);
  probe_.destroy = true;
  ASSERT_EQ(MTimerSetEx(probe_.timer, 10, 1, Record, &probe_), 0u);
  winapi::test::Advance(100);
  EXPECT_EQ(probe_.ticks.size(), 1u);
  EXPECT_EQ(probe_.timer, nullptr);
}

TEST_F(TimerServiceTest, BadArguments) {
  int other = 0;
  EXPECT_EQ(MTimerCreate(nullptr), 2u);
  EXPECT_EQ(MTimerDestroy(nullptr), 2u);
  EXPECT_EQ(MTimerKillAll(nullptr), 2u);
  EXPECT_EQ(MTimerSet(nullptr, 10, Record, &other), 2u);
  EXPECT_EQ(MTimerSet(probe_.timer, 10, nullptr, &other), 2u);
  EXPECT_EQ(MTimerSet(probe_.timer, 10, Record, nullptr), 2u);
  EXPECT_EQ(MTimerSetEx(probe_.timer, 10, 1, Record, nullptr), 2u);
  EXPECT_FALSE(MTimerIsRunning(probe_.timer));
  EXPECT_FALSE(MTimerIsRunning(nullptr));
  winapi::test::Advance(100);
  EXPECT_TRUE(probe_.ticks.empty());

  platform::test::FailNthAllocation(1);
  MTimer* timer = nullptr;
  EXPECT_EQ(MTimerCreate(&timer), 4u);
  EXPECT_EQ(timer, nullptr);
}

// Ticks run on the thread that first started the timer, even after another thread restarts it.
TEST(TimerServiceThreads, CallbacksRunOnTheThreadThatFirstStartedTheTimer) {
  winapi::test::UseManualClock(false);
  struct Shared {
    std::atomic<MTimer*> timer{nullptr};
    std::atomic<int> calls{0};
    std::atomic<DWORD> thread{0};
    std::atomic<bool> stop{false};
  } shared;
  MTimerCallback count = [](void* user) {
    auto* s = static_cast<Shared*>(user);
    s->thread = GetCurrentThreadId();
    ++s->calls;
  };
  DWORD worker_id = 0;
  std::thread worker([&] {
    worker_id = GetCurrentThreadId();
    MTimer* timer = nullptr;
    ASSERT_EQ(MTimerCreate(&timer), 0u);
    ASSERT_EQ(MTimerSetEx(timer, 60000, 1, count, &shared), 0u);
    shared.timer = timer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shared.stop && std::chrono::steady_clock::now() < deadline) {
      winapi::test::PumpUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(MTimerDestroy(timer), 0u);
  });
  while (!shared.timer.load()) std::this_thread::yield();
  ASSERT_EQ(MTimerSet(shared.timer, 2, count, &shared), 0u);
  EXPECT_TRUE(winapi::test::PumpUntil([&] { return shared.calls.load() >= 2; }, 5000));
  shared.stop = true;
  worker.join();
  EXPECT_EQ(shared.thread.load(), worker_id);
}

}  // namespace
