// Converting a clip's samples ahead of the render. While a converted stretch of a smart render
// is written, a worker thread reads the clip's next samples from its splitter and converts
// them, at most kAhead samples ahead, so that the conversion runs beside the muxing, the file
// writes and the driver's waits between slices. The render takes the samples in their order
// and does with each what it would do had it read and converted it itself (ReadSmartSample,
// also its path when no worker can be had): the movie is the same byte for byte.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "platform/basics.h"
#include "platform/sync.h"
#include "player/splitter.h"

struct StreamConvPair;

// A sample buffer that keeps its storage from clip to clip and is never cleared: a sample
// touches only the pages it fills.
struct SampleBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
  uint8_t* data() const { return bytes.get(); }
  size_t size() const { return capacity; }
  bool Reserve(size_t n) {
    if (n <= capacity) return true;
    bytes.reset(new (std::nothrow) uint8_t[n]);
    capacity = bytes ? n : 0;
    return capacity != 0;
  }
};

// The copied or converted part of a clip: its splitter, at the next sample to read; the
// converter (null: the samples are copied); the clip's trim in source time; and the room a
// sample may take as read and as converted (the buffers given hold at least that).
struct SmartStretch {
  Splitter* splitter = nullptr;
  StreamConvPair* converter = nullptr;
  uint32_t sourceStart = 0, sourceEnd = 0;
  uint32_t inRoom = 0, outRoom = 0;
};

// What the next sample of a stretch comes to.
struct SmartSample {
  enum Kind : uint32_t {
    kWrite,  // data and size, its source time and duration and its key flag: to be written
    kPass,   // before the trim, or a damaged picture: nothing is written
    kEnd,    // past the trim, the end of the stream, or a sample that cannot be read whole
    kFull,   // a converted picture would pass the room: the render ends with `failure`
  };
  Kind kind = kEnd;
  const uint8_t* data = nullptr;
  uint32_t size = 0, time = 0, duration = 0, sync = 0;
  MRESULT failure = 0;
};

// Reads the stretch's next sample into `in` and, when it is converted, converts it into `out`.
SmartSample ReadSmartSample(const SmartStretch& stretch, const SampleBuffer& in, const SampleBuffer& out);

class ConvertAhead {
 public:
  // Samples read and converted ahead of the one the render holds, at most.
  static constexpr uint32_t kAhead = 32;

  ConvertAhead() = default;
  ~ConvertAhead() { Stop(); }
  ConvertAhead(const ConvertAhead&) = delete;
  ConvertAhead& operator=(const ConvertAhead&) = delete;

  // Starts a worker on the stretch, which owns the splitter and the converter until Stop.
  // False when its buffers or its thread cannot be had: nothing runs, and the caller reads the
  // stretch itself.
  bool Start(const SmartStretch& stretch);
  bool Running() const { return thread_ != nullptr; }
  // The stretch's next sample, waiting for the worker when it is not ready. It stays valid up
  // to the next call or Stop. Nothing follows kEnd or kFull (asked again: kEnd).
  const SmartSample& Next();
  // Samples ready for Next and not yet given.
  uint32_t Ready();
  // The worker waits for room or has read the stretch to its end: Ready stays as it is until
  // the render takes more.
  bool Idle();
  // Stops the worker within the sample it is converting and waits for its end. The splitter
  // and converter are the caller's again, read some way past the last sample Next gave.
  void Stop();

 private:
  struct Slot {
    SampleBuffer out;
    SmartSample sample;
  };
  static DWORD WorkerMain(void* self);
  void Work();

  SmartStretch stretch_{};
  SampleBuffer in_;
  Slot slots_[kAhead + 1];  // the one the render holds, and those ahead of it
  MThread thread_ = nullptr;

  std::mutex lock_;
  std::condition_variable ready_, room_;  // samples for the render; free slots for the worker
  uint32_t first_ = 0, count_ = 0;        // the oldest filled slot, and how many are filled
  bool holding_ = false;                  // the render holds slot first_ (the last Next's)
  bool stopping_ = false, done_ = false;  // asked to stop; the worker has ended its loop
  bool renderWaits_ = false, workerWaits_ = false;
};
