// The facade's per-frame player queries while the engine's player plays on its own thread and
// reports through the facade's trampoline: every answer is a whole status, and the position
// only moves on until the play stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/shell/engine_facade.h"
#include "engine/tests/ffmpeg_clips.h"
#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/user/testing.h"

namespace {

using namespace enginetest;

std::atomic<uint32_t> g_reports{0};

MRESULT Quiet(uintptr_t, uintptr_t, void*) { return 0; }
MRESULT CountReport(uintptr_t event, uintptr_t, void*) {
  if (event) ++g_reports;
  return 0;
}

class FacadeThreads : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    if (HasFatalFailure()) return;
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    std::filesystem::create_directories(root_ + "/work");
    winapi::test::UseManualClock(false);  // the player's threads keep real time
    winapi::test::ResetWaveOut();
    winapi::test::UseWaveOutRecorder();
    facade_ = std::make_unique<CEngineFacade>(&settings_);
    ASSERT_EQ(facade_->Init(), 0u);
    ASSERT_EQ(facade_->OpenObject(kFacadeEditor, Quiet, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    facade_.reset();
    winapi::test::ResetWaveOut();
    DeviceRootTest::TearDown();
  }

  WCHAR work_[260] = u"\\work\\";
  EngineParamRecord settings_{work_, 3000, 5, nullptr, 100, 0, 2, 4, nullptr, 0};
  std::unique_ptr<CEngineFacade> facade_;
};

TEST_F(FacadeThreads, PlayerStateAndPositionReadWhileThePreviewPlays) {
  ASSERT_EQ(facade_->AddMediaItem(0, Link(Clip("small.mp4"), "small.mp4").c_str(), 1, 0), 0u);
  g_reports = 0;
  ASSERT_EQ(facade_->OpenObject(kFacadePlayer, CountReport, nullptr, nullptr), 0u);
  uint32_t state = 0;
  // The player reports its first state once it has been moved to a picture.
  ASSERT_EQ(facade_->PlayerSetPosition(0), 0u);
  ASSERT_TRUE(winapi::test::PumpUntil(
      [&] { return facade_->GetPlayerState(&state) == 0 && state != 0 && state != 2; }, 3000))
      << state;
  ASSERT_EQ(facade_->PlayerTogglePlay(), 0u);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t reads = 0, last = 0, furthest = 0;
  bool played = false;
  while (std::chrono::steady_clock::now() < deadline) {
    uint32_t position = 0;
    ASSERT_EQ(facade_->GetPlayerState(&state), 0u);
    ASSERT_EQ(facade_->GetPlayerPosition(&position), 0u);
    ++reads;
    if (state == 2) {
      played = true;
      ASSERT_GE(position, last) << "after " << reads << " reads";
      ASSERT_LE(position, 2100u);
      last = position;
      furthest = std::max(furthest, position);
    }
    if (played && state == 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(state, 4u) << "the play ends stopped";
  EXPECT_GE(furthest, 1500u);
  EXPECT_GT(reads, 100u);
  EXPECT_GT(g_reports.load(), 2u) << "the player's reports reached the screen's function";
}

}  // namespace
