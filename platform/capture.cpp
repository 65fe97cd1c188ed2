// Audio capture over the wave input device.
//
// The guard event is held by the device callback for its whole work and by Start, Pause and
// Stop while they change the state, so a control call never interleaves with a callback. A
// control call made from inside the callback already holds it.
#include "platform/capture.h"

#include <new>

namespace {

bool NormaliseBits(uint32_t* bits) {
  if (*bits == 1 || *bits == 8) {
    *bits = 8;
  } else if (*bits == 2 || *bits == 16) {
    *bits = 16;
  } else {
    return false;
  }
  return true;
}

bool NormaliseRate(uint32_t* rate) {
  static const uint32_t kRates[][2] = {
      {1, 8000},     {2, 11025},    {4, 12000},    {8, 16000},    {16, 22050},
      {32, 24000},   {64, 32000},   {128, 36000},  {256, 44100},  {512, 48000},
  };
  for (const auto& entry : kRates) {
    if (*rate == entry[0] || *rate == entry[1]) {
      *rate = entry[1];
      return true;
    }
  }
  return false;
}

}  // namespace

class CAudioCapture::Guard {
 public:
  explicit Guard(CAudioCapture* capture) : capture_(capture) {
    DWORD self = GetCurrentThreadId();
    nested_ = capture->guardOwner_.load() == self;
    if (nested_) return;
    WaitForSingleObject(capture->guard_, INFINITE);
    capture->guardOwner_.store(self);
  }
  ~Guard() {
    if (nested_) return;
    capture_->guardOwner_.store(0);
    SetEvent(capture_->guard_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CAudioCapture* capture_;
  bool nested_;
};

CAudioCapture* CAudioCapture::Create(CaptureFormat* format, uint32_t bufferSize,
                                     CaptureCallback callback, void* user) {
  auto* capture = new (std::nothrow) CAudioCapture;
  if (!capture) return nullptr;
  if (capture->Open(format, bufferSize, callback, user) != MR_OK) {
    delete capture;
    return nullptr;
  }
  return capture;
}

void CAudioCapture::Release(CAudioCapture* capture) {
  delete capture;
}

MRESULT CAudioCapture::StartRecording(CAudioCapture* capture) {
  return capture ? capture->Start() : MR_BAD_ARG;
}

CAudioCapture::~CAudioCapture() {
  if (state_.load() != kClosed) Close();
  if (guard_) CloseHandle(guard_);
}

uint32_t CAudioCapture::RecordedMs() const {
  // From the byte total, so that no rounding piles up buffer after buffer.
  return bytesPerSecond_ ? uint32_t(recordedBytes_.load() * 1000 / bytesPerSecond_) : 0;
}

MRESULT CAudioCapture::Open(CaptureFormat* format, uint32_t bufferSize, CaptureCallback callback,
                            void* user) {
  if (!format || bufferSize == 0) return kCaptureBadFormat;
  if (state_.load() != kClosed) {
    if (MRESULT closed = Close()) return closed;
  }
  recordedBytes_.store(0);
  format_ = *format;
  callback_ = callback;
  user_ = user;
  bufferSize_ = bufferSize;

  bool device_answers = false;
  WAVEINCAPSW caps;
  for (UINT id = 0, count = waveInGetNumDevs(); id < count && !device_answers; ++id)
    device_answers = waveInGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR;
  if (!device_answers) return kCaptureNoDevice;

  // Without one or two channels the byte rate would be 0 and every time would divide by it.
  if (!NormaliseRate(&format->rate) || !NormaliseBits(&format->bits) ||
      (format->channels != 1 && format->channels != 2))
    return kCaptureBadFormat;
  format_ = *format;
  WAVEFORMATEX wave = {};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = WORD(format_.channels);
  wave.nSamplesPerSec = format_.rate;
  wave.nBlockAlign = WORD(format_.bits / 8 * format_.channels);
  wave.nAvgBytesPerSec = wave.nBlockAlign * format_.rate;
  wave.wBitsPerSample = WORD(format_.bits);
  bytesPerSecond_ = wave.nAvgBytesPerSec;

  buffers_ = static_cast<uint8_t*>(MMemAlloc(nullptr, size_t(bufferSize) * 2));
  if (!buffers_) return kCaptureNoMemory;

  // The guard exists before the device can call back.
  if (guard_) CloseHandle(guard_);
  guard_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  if (!guard_) {
    FreeBuffers();
    return kCaptureNoGuard;
  }
  for (int i = 0; i < 2; ++i) {
    headers_[i] = WAVEHDR{};
    atDevice_[i] = false;
  }
  next_ = 0;
  HWAVEIN device = nullptr;
  if (waveInOpen(&device, WAVE_MAPPER, &wave, reinterpret_cast<DWORD_PTR>(&DeviceProc),
                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
      !device) {
    FreeBuffers();
    state_.store(kClosed);
    return kCaptureNoDevice;
  }
  device_ = device;
  stopping_.store(true);
  return MR_OK;
}

void CAudioCapture::FreeBuffers() {
  MMemFree(nullptr, buffers_);
  buffers_ = nullptr;
}

MRESULT CAudioCapture::QueueBuffer(HWAVEIN device) {
  stopping_.store(false);
  int which = next_;
  if (atDevice_[which]) which ^= 1;
  if (atDevice_[which]) return MR_OK;  // both are at the device already
  next_ = which ^ 1;
  WAVEHDR& header = headers_[which];
  header.lpData = reinterpret_cast<LPSTR>(buffers_ + size_t(which) * bufferSize_);
  header.dwBufferLength = bufferSize_;
  if (waveInPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR ||
      waveInAddBuffer(device, &header, sizeof header) != MMSYSERR_NOERROR)
    return kCaptureQueueFailed;
  atDevice_[which] = true;
  if (waveInStart(device) != MMSYSERR_NOERROR) return kCaptureQueueFailed;
  return MR_OK;
}

MRESULT CAudioCapture::Start() {
  if (state_.load() == kClosed) return kCaptureNoDevice;
  Guard guard(this);
  uint32_t state = state_.load();
  if (state != kOpened && state != kPaused && state != kStopped) return MR_OK;
  // After a pause a buffer may still be at the device; only the ones back home are queued.
  for (int i = 0; i < 2; ++i) {
    if (MRESULT result = QueueBuffer(device_)) return result;
  }
  state_.store(kRecording);
  return MR_OK;
}

MRESULT CAudioCapture::Pause() {
  if (state_.load() == kClosed) return MR_OK;
  Guard guard(this);
  state_.store(kPaused);
  return MR_OK;
}

MRESULT CAudioCapture::Stop() {
  if (stopping_.load()) return MR_OK;
  {
    // Once the flag is set under the guard, no callback queues a buffer again.
    Guard guard(this);
    stopping_.store(true);
  }
  waveInStop(device_);
  waveInReset(device_);
  state_.store(kStopped);
  return MR_OK;
}

MRESULT CAudioCapture::Close() {
  if (state_.load() == kClosed) return kCaptureAlreadyClosed;
  MMRESULT closed = MMSYSERR_ERROR;
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      // A callback at work may be handing a buffer back to the device: let it finish first.
      Guard guard(this);
      for (WAVEHDR& header : headers_) waveInUnprepareHeader(device_, &header, sizeof header);
    }
    closed = waveInClose(device_);
    if (closed != WAVERR_STILLPLAYING) break;
    if (attempt == 0) {
      Stop();
    } else {
      // A stop that was under way elsewhere left buffers queued: take them back outright.
      stopping_.store(true);
      waveInReset(device_);
    }
  }
  // The device keeps writing into buffers it still holds, so they stay while it is open.
  if (closed != MMSYSERR_NOERROR) return kCaptureCloseFailed;
  device_ = nullptr;
  FreeBuffers();
  stopping_.store(true);
  state_.store(kClosed);
  return MR_OK;
}

void CAudioCapture::DeviceProc(HWAVEIN device, UINT message, DWORD_PTR instance,
                               DWORD_PTR param1, DWORD_PTR) {
  reinterpret_cast<CAudioCapture*>(instance)->OnDevice(device, message,
                                                       reinterpret_cast<WAVEHDR*>(param1));
}

void CAudioCapture::OnDevice(HWAVEIN device, UINT message, WAVEHDR* header) {
  Guard guard(this);
  switch (message) {
    case WIM_OPEN:
      state_.store(kOpened);
      break;
    case WIM_CLOSE:
      if (callback_) callback_(nullptr, nullptr, kCaptureClosed, user_);
      break;
    case WIM_DATA: {
      int which = header == &headers_[1] ? 1 : 0;
      atDevice_[which] = false;
      uint32_t bytes = header->dwBytesRecorded;
      if (stopping_.load()) {
        if (callback_) callback_(header->lpData, &bytes, kCaptureReturned, user_);
        break;
      }
      if (callback_) callback_(header->lpData, &bytes, kCaptureData, user_);
      waveInUnprepareHeader(device, header, sizeof *header);
      recordedBytes_.fetch_add(header->dwBytesRecorded);
      if (state_.load() == kRecording) QueueBuffer(device);
      break;
    }
    default:
      break;
  }
}
