// Audio capture: PCM from the wave input device into two alternating buffers, each filled
// buffer handed to the caller's callback on the device's thread, with the recorded time kept
// in milliseconds.
#pragma once

#include <mmsystem.h>

#include <atomic>
#include <cstdint>

#include "platform/basics.h"

// The first five words of the caller's format record; Open normalises bits and rate in place.
struct CaptureFormat {
  uint32_t unused0;
  uint32_t channels;  // 1 or 2
  uint32_t bits;      // 8 or 16, or the codes 1 and 2 for them
  uint32_t unused3;
  uint32_t rate;  // in Hz, or a one-bit code: 1 = 8000, 2 = 11025 ... 512 = 48000
};

// Events of the callback.
enum : uint32_t {
  kCaptureData = 2,     // a filled buffer while recording
  kCaptureReturned = 4, // a buffer coming back while stopping
  kCaptureClosed = 5,   // the device closed (data and count null)
};

// Results of the capture's operations.
enum : MRESULT {
  kCaptureBadFormat = 2,
  kCaptureNoMemory = 4,
  kCaptureNoGuard = 8192,
  kCaptureAlreadyClosed = 24626,
  kCaptureNoDevice = 24635,  // no input device, it did not open, or start while closed
  kCaptureCloseFailed = 24636,
  kCaptureQueueFailed = 24639,
};

// (data, pointer to the byte count, event, user value), called on the device's thread.
typedef void (*CaptureCallback)(void* data, uint32_t* bytes, uint32_t event, void* user);

class CAudioCapture {
 public:
  enum State : uint32_t { kOpened = 0, kRecording = 2, kPaused = 3, kStopped = 4, kClosed = 5 };

  // A capture opened on the format, or null when it cannot be opened.
  static CAudioCapture* Create(CaptureFormat* format, uint32_t bufferSize,
                               CaptureCallback callback, void* user);
  static void Release(CAudioCapture* capture);  // null allowed
  static MRESULT StartRecording(CAudioCapture* capture);

  CAudioCapture() = default;
  CAudioCapture(const CAudioCapture&) = delete;
  CAudioCapture& operator=(const CAudioCapture&) = delete;
  virtual ~CAudioCapture();

  // A capture that is open is closed first.
  virtual MRESULT Open(CaptureFormat* format, uint32_t bufferSize, CaptureCallback callback,
                       void* user);
  virtual MRESULT Close();
  // Queues both buffers and records; 0 without doing anything while recording.
  virtual MRESULT Start();
  // Buffers still come back, but are not queued again.
  virtual MRESULT Pause();
  // Waits until no callback is at work, then stops the device and takes every buffer back.
  virtual MRESULT Stop();

  uint32_t GetState() const { return state_.load(); }
  uint32_t RecordedMs() const;

 private:
  class Guard;
  static void DeviceProc(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                         DWORD_PTR param2);
  void OnDevice(HWAVEIN device, UINT message, WAVEHDR* header);
  MRESULT QueueBuffer(HWAVEIN device);
  void FreeBuffers();

  HWAVEIN device_ = nullptr;
  WAVEHDR headers_[2] = {};
  bool atDevice_[2] = {};  // under the guard
  uint32_t bytesPerSecond_ = 0;
  std::atomic<uint64_t> recordedBytes_{0};
  HANDLE guard_ = nullptr;  // auto-reset event, signalled while no one holds it
  std::atomic<DWORD> guardOwner_{0};
  std::atomic<bool> stopping_{true};
  std::atomic<uint32_t> state_{kClosed};
  int next_ = 0;  // which header goes next (under the guard)
  uint8_t* buffers_ = nullptr;
  CaptureFormat format_ = {};
  CaptureCallback callback_ = nullptr;
  void* user_ = nullptr;
  uint32_t bufferSize_ = 0;
};
