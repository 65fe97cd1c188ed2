// The wave output device on the manual clock with the recording sink: headers play in turn at
// the byte rate, every callback comes on the device's thread in order, a callback can write
// the next header, pause stops consumption, reset hands everything back before it returns.
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "winapi/kernel/testing.h"
#include "winapi/mm/sink.h"
#include "winapi/mm/testing.h"
#include "winapi/mm/tests/pcm_format.h"

namespace {

using winapi::test::WaveOutCapture;
using winapi::test::WaveOutEventRecord;

struct Player {
  std::mutex lock;
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> done;
  std::vector<std::thread::id> threads;
  // Called inside WOM_DONE, on the device thread.
  std::function<void(HWAVEOUT, WAVEHDR*)> onDone;
};

void CALLBACK WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* p = reinterpret_cast<Player*>(instance);
  {
    std::lock_guard<std::mutex> guard(p->lock);
    p->messages.push_back(message);
    p->threads.push_back(std::this_thread::get_id());
    if (message == WOM_DONE) p->done.push_back(reinterpret_cast<WAVEHDR*>(param1));
  }
  if (message == WOM_DONE && p->onDone) p->onDone(device, reinterpret_cast<WAVEHDR*>(param1));
}

class WaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::test::UseManualClock(true);
    winapi::test::SetTick(1000);
    winapi::test::ResetWaveOut();
    winapi::test::UseWaveOutRecorder();
  }
  void TearDown() override {
    if (device_) {
      waveOutReset(device_);
      EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
    }
    winapi::mm::SelectWaveOutSink(winapi::mm::WaveOutSinkKind::kNull);
    winapi::test::ResetWaveOut();
    winapi::test::UseManualClock(false);
  }
  void Open(const WAVEFORMATEX& format) {
    ASSERT_EQ(waveOutOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(WaveOutCallback),
                          reinterpret_cast<DWORD_PTR>(&player_), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
  }
  // n headers of `bytes` each, with a pattern that tells them apart, prepared and written.
  void Write(int n, size_t bytes) {
    for (int i = 0; i < n; ++i) {
      data_.emplace_back(bytes);
      for (size_t j = 0; j < bytes; ++j) data_.back()[j] = uint8_t(data_.size() * 40 + j);
    }
    for (size_t i = data_.size() - n; i < data_.size(); ++i) {
      headers_[i] = WAVEHDR{};
      headers_[i].lpData = reinterpret_cast<LPSTR>(data_[i].data());
      headers_[i].dwBufferLength = DWORD(bytes);
      ASSERT_EQ(waveOutPrepareHeader(device_, &headers_[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(device_, &headers_[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }
  void Advance(DWORD ms) {
    winapi::test::AdvanceClock(ms);
    winapi::test::WaitWaveOutSettled();
  }
  size_t DoneCount() {
    std::lock_guard<std::mutex> guard(player_.lock);
    return player_.done.size();
  }
  std::vector<uint8_t> AllData(size_t bytesEach) const {
    std::vector<uint8_t> all;
    for (const auto& d : data_) all.insert(all.end(), d.begin(), d.begin() + bytesEach);
    return all;
  }

  HWAVEOUT device_ = nullptr;
  Player player_;
  std::vector<std::vector<uint8_t>> data_;
  WAVEHDR headers_[16];
};

TEST_F(WaveOutTest, OpenAndCloseCallBackBeforeReturningOnTheDeviceThread) {
  Open(Pcm(1, 8, 8000));
  {
    std::lock_guard<std::mutex> guard(player_.lock);
    ASSERT_EQ(player_.messages, std::vector<UINT>{WOM_OPEN});
    EXPECT_NE(player_.threads[0], std::this_thread::get_id());
  }
  ASSERT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
  HWAVEOUT closed = device_;
  device_ = nullptr;
  std::lock_guard<std::mutex> guard(player_.lock);
  EXPECT_EQ(player_.messages, (std::vector<UINT>{WOM_OPEN, WOM_CLOSE}));
  EXPECT_EQ(player_.threads[0], player_.threads[1]);
  EXPECT_EQ(waveOutClose(closed), MMSYSERR_INVALHANDLE);  // stale
}

// 8 kHz mono 8-bit is 8 bytes a millisecond: 800-byte headers end 100 ms apart.
TEST_F(WaveOutTest, HeadersPlayInTurnAtTheByteRate) {
  Open(Pcm(1, 8, 8000));
  Write(3, 800);
  Advance(99);
  EXPECT_EQ(DoneCount(), 0u);
  MMTIME position{TIME_BYTES, {}};
  ASSERT_EQ(waveOutGetPosition(device_, &position, sizeof position), MMSYSERR_NOERROR);
  EXPECT_EQ(position.u.cb, 792u);
  Advance(1);
  EXPECT_EQ(DoneCount(), 1u);
  Advance(200);
  ASSERT_EQ(DoneCount(), 3u);
  std::vector<WAVEHDR*> expected{&headers_[0], &headers_[1], &headers_[2]};
  EXPECT_EQ(player_.done, expected);
  for (WAVEHDR* h : expected) EXPECT_EQ(h->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  auto capture = WaveOutCapture();
  EXPECT_EQ(capture.pcm, AllData(800));
  ASSERT_EQ(capture.headers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(capture.headers[i].start, DWORD(1000 + 100 * i));
    EXPECT_EQ(capture.headers[i].done, DWORD(1100 + 100 * i));
  }
}

// The audio output writes its next block from inside WOM_DONE.
TEST_F(WaveOutTest, WriteInsideDoneKeepsPlaying) {
  Open(Pcm(2, 16, 44100));  // 176.4 bytes a millisecond
  int refills = 4;
  player_.onDone = [&](HWAVEOUT device, WAVEHDR* header) {
    if (refills-- > 0) {
      EXPECT_EQ(waveOutWrite(device, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  };
  Write(2, 17640);  // 100 ms each
  for (int ms = 0; ms < 700; ms += 10) Advance(10);
  EXPECT_EQ(DoneCount(), 6u);
  auto capture = WaveOutCapture();
  EXPECT_EQ(capture.pcm.size(), 6u * 17640);
  ASSERT_EQ(capture.headers.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(capture.headers[i].done, DWORD(1100 + 100 * i)) << i;
}

TEST_F(WaveOutTest, NothingIsConsumedWhilePausedAndDoneTicksShiftByThePause) {
  Open(Pcm(1, 16, 8000));  // 16 bytes a millisecond
  Write(2, 1600);
  Advance(30);
  ASSERT_EQ(waveOutPause(device_), MMSYSERR_NOERROR);
  Advance(500);
  EXPECT_EQ(DoneCount(), 0u);
  MMTIME position{TIME_MS, {}};
  waveOutGetPosition(device_, &position, sizeof position);
  EXPECT_EQ(position.u.ms, 30u);
  ASSERT_EQ(waveOutRestart(device_), MMSYSERR_NOERROR);
  Advance(70);
  EXPECT_EQ(DoneCount(), 1u);
  Advance(100);
  EXPECT_EQ(DoneCount(), 2u);
  auto capture = WaveOutCapture();
  ASSERT_EQ(capture.headers.size(), 2u);
  EXPECT_EQ(capture.headers[0].done, 1600u);
  EXPECT_EQ(capture.headers[1].start, 1600u);
  EXPECT_EQ(capture.headers[1].done, 1700u);
  EXPECT_EQ(capture.pcm, AllData(1600));
  using E = WaveOutEventRecord;
  const std::vector<std::pair<E::Kind, DWORD>> expected{
      {E::kOpen, 1000},  {E::kStart, 1000}, {E::kPause, 1030},  {E::kRestart, 1530},
      {E::kDone, 1600}, {E::kStart, 1600}, {E::kDone, 1700}};
  std::vector<std::pair<E::Kind, DWORD>> got;
  for (const auto& e : capture.events) got.push_back({e.kind, e.tick});
  EXPECT_EQ(got, expected);
}

TEST_F(WaveOutTest, ClearingTheCaptureUnderAPlayingHeaderRecordsOnlyWhatFollows) {
  Open(Pcm(1, 16, 8000));  // 16 bytes a millisecond
  Write(1, 1600);
  Advance(30);
  ASSERT_EQ(waveOutPause(device_), MMSYSERR_NOERROR);
  winapi::test::ClearWaveOutCapture();
  ASSERT_EQ(waveOutRestart(device_), MMSYSERR_NOERROR);
  Write(1, 160);
  Advance(80);  // the first header, started before the clear, ends; the second starts
  Advance(10);
  EXPECT_EQ(DoneCount(), 2u);
  auto capture = WaveOutCapture();
  ASSERT_EQ(capture.headers.size(), 1u);
  EXPECT_EQ(capture.headers[0].start, 1100u);
  EXPECT_EQ(capture.headers[0].done, 1110u);
  EXPECT_EQ(capture.pcm.size(), 70u * 16 + 160);
}

TEST_F(WaveOutTest, ResetHandsEverythingBackBeforeItReturnsAndKeepsWhatPlayed) {
  Open(Pcm(1, 8, 8000));
  Write(3, 800);
  Advance(150);
  ASSERT_EQ(DoneCount(), 1u);
  ASSERT_EQ(waveOutReset(device_), MMSYSERR_NOERROR);
  EXPECT_EQ(DoneCount(), 3u);  // no settling needed: reset waited for the callbacks
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(headers_[i].dwFlags & WHDR_INQUEUE);
  auto capture = WaveOutCapture();
  const std::vector<uint8_t> all = AllData(800);
  EXPECT_EQ(capture.pcm, std::vector<uint8_t>(all.begin(), all.begin() + 1200));
  MMTIME position{TIME_BYTES, {}};
  waveOutGetPosition(device_, &position, sizeof position);
  EXPECT_EQ(position.u.cb, 0u);
  // The device plays again from the next write.
  Write(1, 80);
  Advance(10);
  EXPECT_EQ(DoneCount(), 4u);
}

TEST_F(WaveOutTest, ResetInsideDoneDoesNotWaitForItself) {
  Open(Pcm(1, 8, 8000));
  bool once = true;
  MMRESULT result = 99;
  player_.onDone = [&](HWAVEOUT device, WAVEHDR*) {
    if (once) result = waveOutReset(device);
    once = false;
  };
  Write(3, 80);
  Advance(10);
  EXPECT_EQ(result, MMSYSERR_NOERROR);
  EXPECT_EQ(DoneCount(), 3u);
}

TEST_F(WaveOutTest, CloseWithQueuedHeadersGives33) {
  Open(Pcm(1, 8, 8000));
  Write(1, 800);
  EXPECT_EQ(waveOutClose(device_), WAVERR_STILLPLAYING);
  Advance(100);
  EXPECT_EQ(waveOutClose(device_), MMSYSERR_NOERROR);
  device_ = nullptr;
}

TEST_F(WaveOutTest, VolumeIsKeptPerDevice) {
  Open(Pcm(1, 8, 8000));
  HWAVEOUT second = nullptr;
  WAVEFORMATEX f = Pcm(2, 16, 22050);
  ASSERT_EQ(waveOutOpen(&second, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutSetVolume(device_, 0x80004000), MMSYSERR_NOERROR);
  DWORD volume = 0;
  ASSERT_EQ(waveOutGetVolume(device_, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, 0x80004000u);
  ASSERT_EQ(waveOutGetVolume(second, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, 0xFFFFFFFFu);
  EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
  auto events = WaveOutCapture().events;
  bool seen = false;
  for (const auto& e : events)
    if (e.kind == WaveOutEventRecord::kVolume) seen = e.value == 0x80004000u;
  EXPECT_TRUE(seen);
}

TEST_F(WaveOutTest, DeviceCountAndFormatsAreSettings) {
  WAVEOUTCAPSW caps{};
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.dwFormats, 0xFFFu);
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
  winapi::test::SetWaveOutDevices(2, 0x00F);
  EXPECT_EQ(waveOutGetNumDevs(), 2u);
  ASSERT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.dwFormats, 0x00Fu);
  EXPECT_EQ(waveOutGetDevCapsW(2, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST_F(WaveOutTest, BadInput) {
  HWAVEOUT device = nullptr;
  WAVEFORMATEX good = Pcm(1, 16, 8000);
  WAVEFORMATEX adpcm = good;
  adpcm.wFormatTag = 2;
  WAVEFORMATEX misaligned = good;
  misaligned.nBlockAlign = 4;
  EXPECT_EQ(waveOutOpen(&device, 1, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &adpcm, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &misaligned, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  WAVEHDR header{};
  uint8_t bytes[64] = {};
  header.lpData = reinterpret_cast<LPSTR>(bytes);
  header.dwBufferLength = sizeof bytes;
  EXPECT_EQ(waveOutWrite(nullptr, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutPause(nullptr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutSetVolume(nullptr, 0), MMSYSERR_INVALHANDLE);
  Open(good);
  EXPECT_EQ(waveOutWrite(device_, &header, sizeof header), WAVERR_UNPREPARED);
  EXPECT_EQ(waveOutWrite(device_, nullptr, sizeof header), MMSYSERR_INVALPARAM);
  HWAVEOUT stale = nullptr;
  ASSERT_EQ(waveOutOpen(&stale, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(stale), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutReset(stale), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutPrepareHeader(stale, &header, sizeof header), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, FailWaveOutFailsTheNthCallOfItsKind) {
  using winapi::test::WaveOutCall;
  Open(Pcm(1, 8, 8000));
  uint8_t bytes[80] = {};
  WAVEHDR header{};
  header.lpData = reinterpret_cast<LPSTR>(bytes);
  header.dwBufferLength = sizeof bytes;
  DWORD volume;
  const struct {
    WaveOutCall call;
    std::function<MMRESULT()> make;
  } calls[] = {
      {WaveOutCall::kPrepare, [&] { return waveOutPrepareHeader(device_, &header, sizeof header); }},
      {WaveOutCall::kWrite,
       [&] {
         MMRESULT r = waveOutWrite(device_, &header, sizeof header);
         if (r == MMSYSERR_NOERROR) Advance(10);
         return r;
       }},
      {WaveOutCall::kPause, [&] { return waveOutPause(device_); }},
      {WaveOutCall::kRestart, [&] { return waveOutRestart(device_); }},
      {WaveOutCall::kReset, [&] { return waveOutReset(device_); }},
      {WaveOutCall::kSetVolume, [&] { return waveOutSetVolume(device_, 5); }},
      {WaveOutCall::kGetVolume, [&] { return waveOutGetVolume(device_, &volume); }},
  };
  ASSERT_EQ(waveOutPrepareHeader(device_, &header, sizeof header), MMSYSERR_NOERROR);
  for (const auto& c : calls) {
    SCOPED_TRACE(int(c.call));
    winapi::test::FailWaveOut(c.call, 2);
    EXPECT_EQ(c.make(), MMSYSERR_NOERROR);
    EXPECT_EQ(c.make(), MMSYSERR_ERROR);
    EXPECT_EQ(c.make(), MMSYSERR_NOERROR);
  }
  winapi::test::FailWaveOut(WaveOutCall::kClose, 1);
  EXPECT_EQ(waveOutClose(device_), MMSYSERR_ERROR);
}

// On the real clock the device thread sleeps until each header ends.
TEST_F(WaveOutTest, RealClockPlaysInRealTime) {
  winapi::test::UseManualClock(false);
  Open(Pcm(1, 8, 8000));
  const auto start = std::chrono::steady_clock::now();
  Write(3, 160);  // 20 ms each
  while (DoneCount() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(DoneCount(), 3u);
  EXPECT_GE(ms, 58.0);
  EXPECT_LT(ms, 1000.0);
}

}  // namespace
