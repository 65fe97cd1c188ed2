// The wave output device: one thread per open device plays the written headers in turn at the
// byte rate on the stand-in clock, hands its sink the bytes as their time comes, and makes every
// callback in order. No lock is held during a callback, so the callback may write the next
// header. The thread sleeps until the front header ends (or the manual clock moves): it never
// polls.
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "winapi/kernel/internal/clock.h"
#include "winapi/kernel/internal/object.h"
#include "winapi/mm/internal/device.h"
#include "winapi/mm/sink.h"
#include "winapi/mm/testing.h"

namespace winapi::mm {
namespace {

constexpr size_t kCalls = size_t(test::WaveOutCall::kClose) + 1;

struct Settings {
  std::mutex lock;
  UINT devices = 1;
  DWORD formats = 0xFFF;
  WaveOutSinkKind sink = WaveOutSinkKind::kNull;
  WaveOutSinkFactory installed;
  std::array<int, kCalls> failIn{};  // 0: no fault; n: the n-th next call fails
  test::WaveOutRecording recording;
  uint64_t recordingCleared = 0;  // how many times the capture was cleared
};

Settings& TheSettings() {
  static Settings* settings = new Settings;
  return *settings;
}

bool ShouldFail(test::WaveOutCall call) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  int& n = s.failIn[size_t(call)];
  if (n == 0) return false;
  return --n == 0;
}

template <typename F>
auto WithRecording(F f) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  return f(s.recording);
}

// Records into the shared capture.
class RecorderSink : public WaveOutSink {
 public:
  RecorderSink(const WAVEFORMATEX& format, DWORD tick) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.recording.format = format;
    s.recording.events.push_back({test::WaveOutEventRecord::kOpen, tick, 0});
  }
  void HeaderStarted(const uint8_t*, size_t bytes, DWORD tick) override {
    WithRecording([&](test::WaveOutRecording& r) {
      r.headers.push_back({bytes, tick, tick});
      r.events.push_back({test::WaveOutEventRecord::kStart, tick, DWORD(bytes)});
    });
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    open_.push_back({s.recordingCleared, s.recording.headers.size() - 1});
  }
  void Played(const uint8_t* data, size_t bytes) override {
    WithRecording([&](test::WaveOutRecording& r) { r.pcm.insert(r.pcm.end(), data, data + bytes); });
  }
  void HeaderDone(size_t bytes, DWORD tick) override {
    if (open_.empty()) return;
    const OpenHeader header = open_.front();
    open_.pop_front();
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    // A header started before the capture was cleared is no longer in it.
    if (header.capture == s.recordingCleared) s.recording.headers[header.index].done = tick;
    s.recording.events.push_back({test::WaveOutEventRecord::kDone, tick, DWORD(bytes)});
  }
  void Event(WaveOutEvent event, DWORD tick, DWORD value) override {
    using K = test::WaveOutEventRecord;
    const K::Kind kind = event == WaveOutEvent::kPause     ? K::kPause
                         : event == WaveOutEvent::kRestart ? K::kRestart
                         : event == WaveOutEvent::kReset   ? K::kReset
                                                           : K::kVolume;
    WithRecording([&](test::WaveOutRecording& r) { r.events.push_back({kind, tick, value}); });
  }
  void Closed(DWORD tick) override {
    WithRecording([&](test::WaveOutRecording& r) { r.events.push_back({test::WaveOutEventRecord::kClose, tick, 0}); });
  }

 private:
  struct OpenHeader {
    uint64_t capture;  // the capture it was recorded in
    size_t index;      // its place in that capture's headers
  };
  std::deque<OpenHeader> open_;  // headers started, not yet done
};

std::unique_ptr<WaveOutSink> MakeSink(UINT device, const WAVEFORMATEX& format, DWORD tick) {
  WaveOutSinkKind kind;
  WaveOutSinkFactory factory;
  {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    kind = s.sink;
    factory = s.installed;
  }
  if (kind == WaveOutSinkKind::kRecorder) return std::make_unique<RecorderSink>(format, tick);
  if (kind == WaveOutSinkKind::kInstalled && factory)
    if (auto sink = factory(device, format, tick)) return sink;
  return std::make_unique<WaveOutSink>();
}

// A written header and where it lies in the device's byte position.
struct Queued {
  WAVEHDR* header;
  uint64_t begin;
  uint64_t end;
  bool started;
};

class WaveOut : public WaveDevice<HWAVEOUT, LPWAVEOUTPROC> {
 public:
  std::unique_ptr<WaveOutSink> sink;
  std::deque<Queued> queue;  // written, not yet played to their end
  bool paused = false;
  DWORD volume = 0xFFFFFFFF;
  // The byte position: bytes played since open or reset. While the device plays, the position
  // at tick t is base_bytes + (t - base_tick) x byte rate / 1000, up to the end of what is
  // written.
  uint64_t position = 0;
  uint64_t base_bytes = 0;
  DWORD base_tick = 0;
  uint64_t written_end = 0;
  // The tick at which the position reaches `bytes` while playing from the base.
  DWORD TickOf(uint64_t bytes) const {
    const uint64_t frames = (bytes - base_bytes) / format.nBlockAlign;
    return base_tick + DWORD((frames * 1000 + format.nSamplesPerSec - 1) / format.nSamplesPerSec);
  }

  // Moves the position to now: starts and ends headers, hands the sink what played.
  void PlayLocked() {
    if (paused || queue.empty()) return;
    const DWORD now = GetTickCount();
    const DWORD since = now - base_tick;
    // Whole frames only, so a stop at any tick keeps whole frames.
    const uint64_t frames = uint64_t(since) * format.nSamplesPerSec / 1000;
    const uint64_t due = std::min(base_bytes + frames * format.nBlockAlign, written_end);
    while (!queue.empty()) {
      Queued& q = queue.front();
      if (!q.started) {
        if (due < q.begin) break;
        q.started = true;
        sink->HeaderStarted(reinterpret_cast<const uint8_t*>(q.header->lpData),
                            q.end - q.begin, TickOf(std::max(q.begin, base_bytes)));
      }
      const uint64_t to = std::min(due, q.end);
      if (to > position) {
        sink->Played(reinterpret_cast<const uint8_t*>(q.header->lpData) + (position - q.begin),
                     size_t(to - position));
        position = to;
      }
      if (due < q.end) break;
      sink->HeaderDone(q.end - q.begin, TickOf(q.end));
      HandBackLocked();
    }
  }

  void HandBackLocked() {
    WAVEHDR* header = queue.front().header;
    queue.pop_front();
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    returned.push_back(header);
    ++handed_back;
    wake.notify_all();
  }

  // Every callback due now has returned, and those callbacks' writes due now too.
  void SettleLocked(std::unique_lock<std::mutex>& guard) {
    for (;;) {
      PlayLocked();
      const uint64_t target = handed_back;
      settled.wait(guard, [&] { return delivered >= target; });
      PlayLocked();
      if (handed_back == target) return;
    }
  }

  std::optional<DWORD> WaitMsLocked() const {
    if (paused || queue.empty()) return std::nullopt;
    return RealMsUntil(TickOf(queue.front().end));
  }

  void Run() {
    LiveDevices<WaveOut>::Add(this);
    std::unique_lock<std::mutex> guard(lock);
    Call(guard, WOM_OPEN, 0);
    opened = true;
    settled.notify_all();
    for (;;) {
      PlayLocked();
      if (DeliverOneLocked(guard, WOM_DONE)) continue;
      if (closing) break;
      if (std::optional<DWORD> ms = WaitMsLocked())
        wake.wait_for(guard, std::chrono::milliseconds(*ms));
      else
        wake.wait(guard);
    }
    Call(guard, WOM_CLOSE, 0);
    sink->Closed(GetTickCount());
    guard.unlock();
    LiveDevices<WaveOut>::Remove(this);
  }
};

std::shared_ptr<WaveOut> Lookup(HWAVEOUT device) { return LookupDevice<WaveOut>(device); }

template <typename Body>
MMRESULT WithHeader(HWAVEOUT device, LPWAVEHDR header, UINT size, Body body) {
  return WithDeviceHeader<WaveOut>(device, header, size, body);
}

}  // namespace

void SelectWaveOutSink(WaveOutSinkKind kind) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sink = kind;
}

void InstallWaveOutSink(WaveOutSinkFactory factory) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.installed = std::move(factory);
}

}  // namespace winapi::mm

namespace winapi::test {

void SetWaveOutDevices(UINT count, DWORD formats) {
  auto& s = mm::TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.devices = count;
  s.formats = formats;
}

WaveOutRecording WaveOutCapture() {
  auto& s = mm::TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.recording;
}

void ClearWaveOutCapture() {
  auto& s = mm::TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.recording = WaveOutRecording{};
  ++s.recordingCleared;
}

void UseWaveOutRecorder() { mm::SelectWaveOutSink(mm::WaveOutSinkKind::kRecorder); }

void WaitWaveOutSettled() {
  mm::LiveDevices<mm::WaveOut>::ForEach([](mm::WaveOut& device, std::unique_lock<std::mutex>& guard) {
    if (device.opened && !device.OnDeviceThread()) device.SettleLocked(guard);
  });
}

void FailWaveOut(WaveOutCall call, int n) {
  auto& s = mm::TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.failIn[size_t(call)] = std::max(n, 0);
}

void ResetWaveOut() {
  auto& s = mm::TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.devices = 1;
  s.formats = 0xFFF;
  s.failIn = {};
  s.recording = WaveOutRecording{};
}

}  // namespace winapi::test

using namespace winapi;
using namespace winapi::mm;
using winapi::test::WaveOutCall;

extern "C" {

UINT waveOutGetNumDevs(void) {
  auto& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.devices;
}

MMRESULT waveOutGetDevCapsW(UINT_PTR device_id, LPWAVEOUTCAPSW caps, UINT caps_size) {
  if (!caps || caps_size < sizeof(WAVEOUTCAPSW)) return MMSYSERR_INVALPARAM;
  UINT devices;
  DWORD formats;
  {
    auto& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    devices = s.devices;
    formats = s.formats;
  }
  if (devices == 0 || (device_id != WAVE_MAPPER && device_id >= devices)) return MMSYSERR_BADDEVICEID;
  *caps = WAVEOUTCAPSW{};
  const char16_t name[] = u"Stand-in speaker";
  std::copy(std::begin(name), std::end(name), caps->szPname);
  caps->dwFormats = formats;
  caps->wChannels = 2;
  caps->dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT device_id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  if (!device || !format) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if ((flags & ~CALLBACK_TYPEMASK) != 0 || (kind != CALLBACK_FUNCTION && kind != CALLBACK_NULL)) {
    Unsupported("waveOutOpen: only function callbacks");
    return MMSYSERR_INVALFLAG;
  }
  const UINT devices = waveOutGetNumDevs();
  if (devices == 0 || (device_id != WAVE_MAPPER && device_id >= devices)) return MMSYSERR_BADDEVICEID;
  if (!ValidPcmFormat(format)) return WAVERR_BADFORMAT;

  auto wave = std::make_shared<WaveOut>();
  wave->format = *format;
  wave->format.cbSize = 0;
  wave->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVEOUTPROC>(callback) : nullptr;
  wave->instance = instance;
  wave->sink = MakeSink(device_id == WAVE_MAPPER ? 0 : device_id, wave->format, GetTickCount());
  HANDLE handle = AddHandle(wave);
  if (!handle) return MMSYSERR_NOMEM;
  wave->handle = reinterpret_cast<HWAVEOUT>(handle);
  // Open returns once WOM_OPEN has been made.
  if (!wave->StartThread([raw = wave.get()] { raw->Run(); })) {
    RemoveHandle(handle);
    return MMSYSERR_NOMEM;
  }
  *device = wave->handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (ShouldFail(WaveOutCall::kClose)) return MMSYSERR_ERROR;
  {
    std::lock_guard<std::mutex> guard(wave->lock);
    wave->PlayLocked();
    if (!wave->queue.empty()) return WAVERR_STILLPLAYING;
    if (wave->OnDeviceThread()) {
      Unsupported("waveOutClose from the device's own callback");
      return MMSYSERR_HANDLEBUSY;
    }
    if (wave->closing) return MMSYSERR_INVALHANDLE;
    wave->closing = true;
    wave->wake.notify_all();
  }
  // WOM_CLOSE and every pending WOM_DONE have been made once the thread ends.
  wave->thread.join();
  RemoveHandle(reinterpret_cast<HANDLE>(device));
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT header_size) {
  return WithHeader(device, header, header_size, [&](WaveOut&) -> MMRESULT {
    if (ShouldFail(WaveOutCall::kPrepare)) return MMSYSERR_ERROR;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (!header->lpData || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT header_size) {
  return WithHeader(device, header, header_size, [&](WaveOut&) -> MMRESULT {
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT header_size) {
  return WithHeader(device, header, header_size, [&](WaveOut& wave) -> MMRESULT {
    if (ShouldFail(WaveOutCall::kWrite)) return MMSYSERR_ERROR;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (wave.closing) return MMSYSERR_INVALHANDLE;
    // Whole frames only: a trailing part frame is never played.
    const uint64_t bytes = header->dwBufferLength / wave.format.nBlockAlign * wave.format.nBlockAlign;
    wave.PlayLocked();
    if (wave.queue.empty() && !wave.paused) {
      // Nothing was playing: this header starts now.
      wave.base_tick = GetTickCount();
      wave.base_bytes = wave.position;
    }
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    wave.queue.push_back({header, wave.written_end, wave.written_end + bytes, false});
    wave.written_end += bytes;
    wave.wake.notify_all();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT waveOutPause(HWAVEOUT device) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (ShouldFail(WaveOutCall::kPause)) return MMSYSERR_ERROR;
  std::lock_guard<std::mutex> guard(wave->lock);
  if (wave->paused) return MMSYSERR_NOERROR;
  wave->PlayLocked();
  wave->paused = true;
  wave->sink->Event(WaveOutEvent::kPause, GetTickCount(), 0);
  wave->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (ShouldFail(WaveOutCall::kRestart)) return MMSYSERR_ERROR;
  std::lock_guard<std::mutex> guard(wave->lock);
  if (!wave->paused) return MMSYSERR_NOERROR;
  wave->paused = false;
  wave->base_tick = GetTickCount();
  wave->base_bytes = wave->position;
  wave->sink->Event(WaveOutEvent::kRestart, wave->base_tick, 0);
  wave->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (ShouldFail(WaveOutCall::kReset)) return MMSYSERR_ERROR;
  std::unique_lock<std::mutex> guard(wave->lock);
  wave->PlayLocked();
  const DWORD now = GetTickCount();
  wave->sink->Event(WaveOutEvent::kReset, now, 0);
  while (!wave->queue.empty()) {
    const Queued& q = wave->queue.front();
    if (q.started) wave->sink->HeaderDone(size_t(wave->position - q.begin), now);
    wave->HandBackLocked();
  }
  wave->position = wave->base_bytes = wave->written_end = 0;
  wave->base_tick = now;
  wave->AwaitDeliveryLocked(guard);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT time_size) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!time || time_size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(wave->lock);
  wave->PlayLocked();
  FillPosition(wave->position, wave->format, time);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (ShouldFail(WaveOutCall::kSetVolume)) return MMSYSERR_ERROR;
  std::lock_guard<std::mutex> guard(wave->lock);
  wave->volume = volume;
  wave->sink->Event(WaveOutEvent::kVolume, GetTickCount(), volume);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume) {
  auto wave = Lookup(device);
  if (!wave) return MMSYSERR_INVALHANDLE;
  if (!volume) return MMSYSERR_INVALPARAM;
  if (ShouldFail(WaveOutCall::kGetVolume)) return MMSYSERR_ERROR;
  std::lock_guard<std::mutex> guard(wave->lock);
  *volume = wave->volume;
  return MMSYSERR_NOERROR;
}

}  // extern "C"
