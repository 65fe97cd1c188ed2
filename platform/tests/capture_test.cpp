// Audio capture through the stand-in's wave input device, which records a WAV ramp in real
// time on the manual clock: the buffers alternate, nothing is lost, the time adds up, and
// stop, pause and close keep the buffers safe.
#include "platform/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <numeric>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"

namespace {

struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint32_t> events;
  std::vector<const void*> buffers;
  std::vector<uint8_t> recorded;  // bytes of every event-2 buffer, in order
  std::vector<std::thread::id> threads;

  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return events.size();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return events.size() >= count; });
  }
};

void OnCapture(void* data, uint32_t* bytes, uint32_t event, void* user) {
  auto* received = static_cast<Received*>(user);
  std::lock_guard<std::mutex> guard(received->lock);
  received->events.push_back(event);
  received->buffers.push_back(data);
  received->threads.push_back(std::this_thread::get_id());
  if (event == kCaptureData) {
    auto* bytes_in = static_cast<uint8_t*>(data);
    received->recorded.insert(received->recorded.end(), bytes_in, bytes_in + *bytes);
  }
  received->changed.notify_all();
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::ResetWaveIn();
    winapi::test::UseManualClock(true);
    wav_ = std::string(CLIPSMITH_BINARY_DIR) + "/capture_ramp_" + std::to_string(getpid()) + ".wav";
    // 2 s of 8 kHz mono 16-bit: sample i is i.
    std::vector<int16_t> ramp(16000);
    std::iota(ramp.begin(), ramp.end(), int16_t(0));
    ASSERT_TRUE(winapi::test::WriteWav(wav_, 1, 8000, ramp));
    ASSERT_TRUE(winapi::test::SetWaveInSource(wav_));
  }
  void TearDown() override {
    winapi::test::ResetWaveIn();
    winapi::test::UseManualClock(false);
    std::remove(wav_.c_str());
  }

  // What the device records of the ramp, samples [first, first + count).
  static std::vector<uint8_t> Ramp(int first, int count) {
    std::vector<int16_t> samples(size_t(count), 0);
    std::iota(samples.begin(), samples.end(), int16_t(first));
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());  // the host is little-endian
    return bytes;
  }
  // Advances the clock one buffer (50 ms) at a time, waiting for each callback.
  void Record(int buffers) {
    for (int i = 0; i < buffers; ++i) {
      size_t before = received_.Count();
      winapi::test::AdvanceClock(50);
      ASSERT_TRUE(received_.WaitFor(before + 1)) << i;
    }
  }

  std::string wav_;
  Received received_;
  CaptureFormat mono8k_ = {0, 1, 16, 0, 8000};
  static constexpr uint32_t kBuffer = 800;  // 50 ms of 8 kHz mono 16-bit
};

TEST_F(CaptureTest, RecordsTheFileInAlternatingBuffersAndKeepsTheTime) {
  CAudioCapture* capture = CAudioCapture::Create(&mono8k_, kBuffer, OnCapture, &received_);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->GetState(), CAudioCapture::kOpened);
  ASSERT_EQ(CAudioCapture::StartRecording(capture), MR_OK);
  EXPECT_EQ(capture->GetState(), CAudioCapture::kRecording);
  Record(6);
  {
    std::lock_guard<std::mutex> guard(received_.lock);
    EXPECT_EQ(received_.recorded, Ramp(0, 2400));
    EXPECT_EQ(received_.events, std::vector<uint32_t>(6, kCaptureData));
    for (size_t i = 2; i < received_.buffers.size(); ++i)
      EXPECT_EQ(received_.buffers[i], received_.buffers[i - 2]);
    EXPECT_NE(received_.buffers[0], received_.buffers[1]);
    EXPECT_NE(received_.threads[0], std::this_thread::get_id());
  }

  winapi::test::AdvanceClock(20);
  ASSERT_EQ(capture->Stop(), MR_OK);  // waits for the callback at work, if any
  EXPECT_EQ(capture->GetState(), CAudioCapture::kStopped);
  EXPECT_EQ(capture->RecordedMs(), 300u);  // buffers returned by the stop are not counted
  CAudioCapture::Release(capture);
  std::lock_guard<std::mutex> guard(received_.lock);
  // Both buffers come back while stopping, then the device closes.
  EXPECT_EQ(received_.events,
            (std::vector<uint32_t>{2, 2, 2, 2, 2, 2, kCaptureReturned, kCaptureReturned,
                                   kCaptureClosed}));
  EXPECT_EQ(received_.buffers.back(), nullptr);
}

TEST_F(CaptureTest, FormatsAreNormalisedInPlaceOrRefused) {
  CaptureFormat coded = {0, 2, 2, 0, 256};
  CAudioCapture* capture = CAudioCapture::Create(&coded, 4096, OnCapture, &received_);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(coded.rate, 44100u);
  EXPECT_EQ(coded.bits, 16u);
  CAudioCapture::Release(capture);
  ASSERT_EQ(received_.Count(), 1u);  // the close

  struct Case {
    const char* what;
    CaptureFormat format;
    uint32_t buffer;
    MRESULT result;
  } cases[] = {
      {"12 bits", {0, 1, 12, 0, 8000}, 800, kCaptureBadFormat},
      {"no channels", {0, 0, 16, 0, 8000}, 800, kCaptureBadFormat},
      {"three channels", {0, 3, 16, 0, 8000}, 800, kCaptureBadFormat},
      {"odd rate", {0, 1, 16, 0, 12345}, 800, kCaptureBadFormat},
      {"no buffer", {0, 1, 16, 0, 8000}, 0, kCaptureBadFormat},
  };
  for (Case& c : cases) {
    CAudioCapture direct;
    EXPECT_EQ(direct.Open(&c.format, c.buffer, OnCapture, &received_), c.result) << c.what;
    EXPECT_EQ(direct.GetState(), CAudioCapture::kClosed) << c.what;
    EXPECT_EQ(CAudioCapture::Create(&c.format, c.buffer, OnCapture, &received_), nullptr);
  }
  EXPECT_EQ(received_.Count(), 1u);  // nothing was opened, so nothing closed
  CAudioCapture direct;
  EXPECT_EQ(direct.Open(nullptr, 800, OnCapture, nullptr), kCaptureBadFormat);

  winapi::test::SetWaveInDevices(0);
  EXPECT_EQ(direct.Open(&mono8k_, 800, OnCapture, nullptr), kCaptureNoDevice);
  EXPECT_EQ(direct.Start(), kCaptureNoDevice);
  EXPECT_EQ(direct.Close(), kCaptureAlreadyClosed);
  EXPECT_EQ(CAudioCapture::StartRecording(nullptr), MR_BAD_ARG);
  CAudioCapture::Release(nullptr);
}

TEST_F(CaptureTest, StartTwiceQueuesOnceAndPauseThenStartQueuesAfresh) {
  CAudioCapture* capture = CAudioCapture::Create(&mono8k_, kBuffer, OnCapture, &received_);
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->Start(), MR_OK);
  ASSERT_EQ(capture->Start(), MR_OK);  // a second queueing would be refused by the device
  Record(2);

  ASSERT_EQ(capture->Pause(), MR_OK);
  EXPECT_EQ(capture->GetState(), CAudioCapture::kPaused);
  Record(2);  // the two queued buffers still come back...
  winapi::test::AdvanceClock(200);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(received_.Count(), 4u);  // ...but are not queued again

  ASSERT_EQ(capture->Start(), MR_OK);
  EXPECT_EQ(capture->GetState(), CAudioCapture::kRecording);
  Record(2);
  {
    std::lock_guard<std::mutex> guard(received_.lock);
    // The samples of the pause were lost; the fresh buffers start where the device was.
    EXPECT_EQ(std::vector<uint8_t>(received_.recorded.begin(), received_.recorded.begin() + 3200),
              Ramp(0, 1600));
    EXPECT_EQ(std::vector<uint8_t>(received_.recorded.begin() + 3200, received_.recorded.end()),
              Ramp(3200, 800));
  }
  // Pause and start again before the buffers came back: recording simply goes on. (Pause
  // waits for the callback at work, so the time is settled here.)
  ASSERT_EQ(capture->Pause(), MR_OK);
  EXPECT_EQ(capture->RecordedMs(), 300u);
  ASSERT_EQ(capture->Start(), MR_OK);
  Record(3);
  ASSERT_EQ(capture->Stop(), MR_OK);
  EXPECT_EQ(capture->RecordedMs(), 450u);
  CAudioCapture::Release(capture);
}

TEST_F(CaptureTest, ReleaseWhileRecordingStopsBeforeFreeingTheBuffers) {
  CAudioCapture* capture = CAudioCapture::Create(&mono8k_, kBuffer, OnCapture, &received_);
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->Start(), MR_OK);
  Record(1);
  winapi::test::AdvanceClock(30);
  CAudioCapture::Release(capture);  // under ASan a buffer freed while queued would show here
  std::lock_guard<std::mutex> guard(received_.lock);
  EXPECT_EQ(received_.events,
            (std::vector<uint32_t>{kCaptureData, kCaptureReturned, kCaptureReturned,
                                   kCaptureClosed}));
}

// A callback that stops the capture from inside its own work, on the device's thread.
void StopAfterTwo(void* data, uint32_t* bytes, uint32_t event, void* user) {
  auto* pair = static_cast<std::pair<Received*, CAudioCapture**>*>(user);
  OnCapture(data, bytes, event, pair->first);
  if (event == kCaptureData && pair->first->Count() == 2) (*pair->second)->Stop();
}

TEST_F(CaptureTest, CallbackCanStopTheCaptureFromInsideItsWork) {
  CAudioCapture* capture = nullptr;
  std::pair<Received*, CAudioCapture**> pair{&received_, &capture};
  capture = CAudioCapture::Create(&mono8k_, kBuffer, StopAfterTwo, &pair);
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->Start(), MR_OK);
  winapi::test::AdvanceClock(100);
  // The stop hands back the buffer still at the device once the callback that asked for it
  // has returned; the one in the callback is not queued again.
  ASSERT_TRUE(received_.WaitFor(3));
  EXPECT_EQ(capture->GetState(), CAudioCapture::kStopped);
  winapi::test::AdvanceClock(200);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CAudioCapture::Release(capture);
  std::lock_guard<std::mutex> guard(received_.lock);
  EXPECT_EQ(received_.events,
            (std::vector<uint32_t>{kCaptureData, kCaptureData, kCaptureReturned,
                                   kCaptureClosed}));
}

TEST_F(CaptureTest, NoGuardEventMeansNothingOpened) {
  winapi::test::FailNth(winapi::test::Fault::kCreateEvent, 1);
  CAudioCapture capture;
  EXPECT_EQ(capture.Open(&mono8k_, kBuffer, OnCapture, &received_), kCaptureNoGuard);
  winapi::test::ClearFaults();
  EXPECT_EQ(capture.GetState(), CAudioCapture::kClosed);
  EXPECT_EQ(capture.Start(), kCaptureNoDevice);
  EXPECT_EQ(received_.Count(), 0u);
  // The same object opens once the event can be made; opening again closes the first device.
  EXPECT_EQ(capture.Open(&mono8k_, kBuffer, OnCapture, &received_), MR_OK);
  EXPECT_EQ(capture.Open(&mono8k_, kBuffer, OnCapture, &received_), MR_OK);
  EXPECT_EQ(received_.Count(), 1u);
  EXPECT_EQ(capture.GetState(), CAudioCapture::kOpened);
}

TEST_F(CaptureTest, StopFromTheCallerWhileBuffersStreamInRealTime) {
  winapi::test::UseManualClock(false);
  // 2 ms buffers at 8 kHz keep the device thread calling back while the caller stops.
  for (int round = 0; round < 5; ++round) {
    CAudioCapture* capture = CAudioCapture::Create(&mono8k_, 32, OnCapture, &received_);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(capture->Start(), MR_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 7));
    ASSERT_EQ(capture->Stop(), MR_OK);
    size_t after_stop = received_.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(received_.Count(), after_stop);  // nothing is queued after the stop
    EXPECT_EQ(capture->Close(), MR_OK);
    EXPECT_EQ(capture->Close(), kCaptureAlreadyClosed);
    CAudioCapture::Release(capture);
  }
  std::lock_guard<std::mutex> guard(received_.lock);
  EXPECT_GT(received_.recorded.size(), 0u);
  // What was recorded is the ramp from the start, every round.
  EXPECT_EQ(received_.recorded[0], 0);
}

}  // namespace
