// The wave input device: headers fill at the byte rate on the stand-in clock with the
// samples of the named WAV file, every callback comes on the device's thread, a callback can
// re-queue its header, and stop and reset hand the headers back before they return.
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winapi/kernel/testing.h"
#include "winapi/mm/testing.h"
#include "winapi/mm/tests/pcm_format.h"

namespace {

// What the device called back with, for bounded waits from the test thread.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<UINT> messages;
  std::vector<std::thread::id> threads;
  std::vector<std::vector<uint8_t>> data;  // bytes of each WIM_DATA header
  bool requeue = false;
  int requeue_failures = 0;

  bool WaitForData(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(5), [&] { return data.size() >= count; });
  }
  size_t DataCount() {
    std::lock_guard<std::mutex> guard(lock);
    return data.size();
  }
};

void WaveInCallback(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* calls = reinterpret_cast<Calls*>(instance);
  bool requeue;
  {
    std::lock_guard<std::mutex> guard(calls->lock);
    calls->messages.push_back(message);
    calls->threads.push_back(std::this_thread::get_id());
    requeue = calls->requeue;
  }
  if (message != WIM_DATA) return;
  auto* header = reinterpret_cast<WAVEHDR*>(param1);
  std::vector<uint8_t> bytes(header->lpData, header->lpData + header->dwBytesRecorded);
  if (requeue) {
    // As audio capture does: hand the buffer back to the device from inside the callback.
    bool ok = waveInUnprepareHeader(device, header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR &&
              waveInPrepareHeader(device, header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR &&
              waveInAddBuffer(device, header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR &&
              waveInStart(device) == MMSYSERR_NOERROR;
    std::lock_guard<std::mutex> guard(calls->lock);
    if (!ok) ++calls->requeue_failures;
  }
  std::lock_guard<std::mutex> guard(calls->lock);
  calls->data.push_back(std::move(bytes));
  calls->changed.notify_all();
}

class WaveInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::ResetWaveIn();
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(1000);
    // A second of 8 kHz mono 16-bit ramp: sample i is i.
    wav_ = std::string(CLIPSMITH_BINARY_DIR) + "/wavein_ramp_" + std::to_string(getpid()) + ".wav";
    std::vector<int16_t> samples(8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i);
    ASSERT_TRUE(winapi::test::WriteWav(wav_, 1, 8000, samples));
    ASSERT_TRUE(winapi::test::SetWaveInSource(wav_));
  }
  void TearDown() override {
    winapi::test::ResetWaveIn();
    winapi::test::UseManualClock(false);
    std::remove(wav_.c_str());
  }

  // Expected bytes: the ramp from sample `first`, `count` samples.
  static std::vector<uint8_t> Ramp(int first, int count) {
    std::vector<uint8_t> out;
    for (int i = first; i < first + count; ++i) {
      out.push_back(uint8_t(i & 0xFF));
      out.push_back(uint8_t((i >> 8) & 0xFF));
    }
    return out;
  }

  HWAVEIN Open(const WAVEFORMATEX& format) {
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&WaveInCallback),
                         reinterpret_cast<DWORD_PTR>(&calls_), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }
  void Queue(HWAVEIN device, WAVEHDR& header, std::vector<char>& buffer) {
    header = WAVEHDR{};
    header.lpData = buffer.data();
    header.dwBufferLength = DWORD(buffer.size());
    ASSERT_EQ(waveInPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &header, sizeof header), MMSYSERR_NOERROR);
  }
  DWORD PositionBytes(HWAVEIN device) {
    MMTIME time{};
    time.wType = TIME_BYTES;
    EXPECT_EQ(waveInGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
    return time.u.cb;
  }

  std::string wav_;
  Calls calls_;
};

TEST_F(WaveInTest, HeadersFillAtTheByteRateWithTheFileSamples) {
  HWAVEIN device = Open(Pcm(1, 16, 8000));
  std::vector<char> a(1600), b(1600);  // 100 ms each at 16000 bytes per second
  WAVEHDR ha, hb;
  Queue(device, ha, a);
  Queue(device, hb, b);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);

  winapi::test::AdvanceClock(60);
  EXPECT_EQ(PositionBytes(device), 960u);
  EXPECT_EQ(calls_.DataCount(), 0u);  // nothing comes back before a header is full

  winapi::test::AdvanceClock(90);
  ASSERT_TRUE(calls_.WaitForData(1));
  EXPECT_EQ(calls_.data[0], Ramp(0, 800));
  EXPECT_EQ(ha.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  MMTIME ms{};
  ms.wType = TIME_MS;
  ASSERT_EQ(waveInGetPosition(device, &ms, sizeof ms), MMSYSERR_NOERROR);
  EXPECT_EQ(ms.u.ms, 150u);

  // Stop hands back the header being filled with what it holds, before it returns.
  ASSERT_EQ(waveInStop(device), MMSYSERR_NOERROR);
  ASSERT_EQ(calls_.DataCount(), 2u);
  EXPECT_EQ(calls_.data[1], Ramp(800, 400));
  EXPECT_EQ(hb.dwBytesRecorded, 800u);

  ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  std::lock_guard<std::mutex> guard(calls_.lock);
  EXPECT_EQ(calls_.messages, (std::vector<UINT>{WIM_OPEN, WIM_DATA, WIM_DATA, WIM_CLOSE}));
  for (const auto& id : calls_.threads) {
    EXPECT_EQ(id, calls_.threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST_F(WaveInTest, CallbackRequeuesFromInsideWimDataWithoutLosingSamples) {
  calls_.requeue = true;
  HWAVEIN device = Open(Pcm(1, 16, 8000));
  std::vector<char> a(480), b(480);  // 30 ms each
  WAVEHDR ha, hb;
  Queue(device, ha, a);
  Queue(device, hb, b);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  // Ten buffers' worth in steps the device thread follows one buffer at a time.
  for (int step = 1; step <= 10; ++step) {
    winapi::test::AdvanceClock(30);
    ASSERT_TRUE(calls_.WaitForData(size_t(step))) << step;
  }
  calls_.requeue = false;
  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(calls_.requeue_failures, 0);
  std::vector<uint8_t> all;
  for (size_t i = 0; i < 10; ++i) all.insert(all.end(), calls_.data[i].begin(), calls_.data[i].end());
  EXPECT_EQ(all, Ramp(0, 2400));
}

TEST_F(WaveInTest, ResetHandsBackEveryQueuedHeaderBeforeItReturns) {
  HWAVEIN device = Open(Pcm(2, 8, 8000));
  std::vector<char> buffers[3] = {std::vector<char>(1600), std::vector<char>(1600),
                                  std::vector<char>(1600)};
  WAVEHDR headers[3];
  for (int i = 0; i < 3; ++i) Queue(device, headers[i], buffers[i]);
  ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
  winapi::test::AdvanceClock(30);  // 240 stereo 8-bit frames
  EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

  ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
  ASSERT_EQ(calls_.DataCount(), 3u);
  EXPECT_EQ(headers[0].dwBytesRecorded, 480u);
  EXPECT_EQ(headers[1].dwBytesRecorded, 0u);
  for (const WAVEHDR& h : headers) EXPECT_EQ(h.dwFlags, WHDR_PREPARED | WHDR_DONE);
  // The ramp's samples 0..239 at 8 bits, in both channels.
  for (int i = 0; i < 240; ++i) {
    uint8_t expected = uint8_t((int16_t(i) >> 8) + 128);
    ASSERT_EQ(calls_.data[0][size_t(2 * i)], expected);
    ASSERT_EQ(calls_.data[0][size_t(2 * i + 1)], expected);
  }
  EXPECT_EQ(PositionBytes(device), 0u);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(device), MMSYSERR_INVALHANDLE);  // the handle died with the device
}

TEST_F(WaveInTest, SilenceWithoutASource) {
  winapi::test::ResetWaveIn();
  struct Case {
    WORD bits;
    char silent;
  } cases[] = {{8, char(0x80)}, {16, 0}};
  for (const Case& c : cases) {
    Calls calls;
    HWAVEIN device = nullptr;
    WAVEFORMATEX format = Pcm(2, c.bits, 22050);
    ASSERT_EQ(waveInOpen(&device, 0, &format, reinterpret_cast<DWORD_PTR>(&WaveInCallback),
                         reinterpret_cast<DWORD_PTR>(&calls), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<char> buffer(format.nAvgBytesPerSec / 100, char(0x55));  // 10 ms
    WAVEHDR header;
    Queue(device, header, buffer);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    winapi::test::AdvanceClock(10);
    ASSERT_TRUE(calls.WaitForData(1));
    // The buffer holds 220 whole frames; the byte or two left cannot take another.
    EXPECT_EQ(calls.data[0], std::vector<uint8_t>(220u * format.nBlockAlign, uint8_t(c.silent)))
        << c.bits;
    ASSERT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  }
}

TEST_F(WaveInTest, RefusedCalls) {
  WAVEFORMATEX bad_rate = Pcm(1, 16, 8000);
  bad_rate.nAvgBytesPerSec = 1;
  WAVEFORMATEX twelve_bits = Pcm(1, 16, 8000);
  twelve_bits.wBitsPerSample = 12;
  WAVEFORMATEX no_channels = Pcm(1, 16, 8000);
  no_channels.nChannels = 0;
  no_channels.nBlockAlign = 0;
  no_channels.nAvgBytesPerSec = 0;
  for (const WAVEFORMATEX& f : {bad_rate, twelve_bits, no_channels}) {
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(device, nullptr);
  }

  HWAVEIN device = Open(Pcm(1, 16, 8000));
  std::vector<char> buffer(64);
  WAVEHDR header{};
  header.lpData = buffer.data();
  header.dwBufferLength = 64;
  EXPECT_EQ(waveInAddBuffer(device, &header, sizeof header), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(device, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInPrepareHeader(device, nullptr, sizeof header), MMSYSERR_INVALPARAM);
  MMTIME time{};
  EXPECT_EQ(waveInGetPosition(device, &time, sizeof time - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(device), MMSYSERR_INVALHANDLE);

  winapi::test::SetWaveInDevices(0);
  WAVEINCAPSW caps;
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  WAVEFORMATEX f = Pcm(1, 16, 8000);
  EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_FALSE(winapi::test::SetWaveInSource(wav_ + ".missing"));
}

}  // namespace
