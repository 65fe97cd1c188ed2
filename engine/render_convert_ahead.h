// Converting a clip's samples ahead of the render. While a converted stretch of a smart render
// is written, workers read the clip's next samples from its splitter and convert them, at most
// kAhead samples ahead, so that the conversion runs beside the muxing, the file writes and the
// driver's waits between slices. With more than one core, several converters share the
// stretch (more workers, and the render's thread while it would wait or between its slices):
// each has a converter of its own, converts the samples it comes to first and follows the
// others' (their headers only), so each sees the clip's samples in order and gives what one
// converter would. The render takes the samples in their order and does with each what it
// would do had it read and converted it itself (ReadSmartSample, also its path when no worker
// can be had): the movie is the same byte for byte. The next clip's stretch may follow on the
// same workers: they go on into it without being made anew or the slots being emptied.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "codecs/m4vconv/m4vconv.h"
#include "platform/basics.h"
#include "platform/sync.h"
#include "player/splitter.h"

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
  // Samples read and converted ahead of the one the render holds, at most; with that one, the
  // slots they take.
  static constexpr uint32_t kAhead = 32;
  static constexpr uint32_t kSlots = kAhead + 1;
  // Workers on one stretch, at most; each follows every sample the others convert.
  static constexpr uint32_t kMostWorkers = 4;

  ConvertAhead() = default;
  ~ConvertAhead() { Stop(); }
  ConvertAhead(const ConvertAhead&) = delete;
  ConvertAhead& operator=(const ConvertAhead&) = delete;

  // The cores this process may run on.
  static uint32_t Cores();

  // Starts `workers` workers on the stretch, which they own, splitter and converter, until
  // Stop. `help`: the thread that calls Next converts samples too rather than wait for them.
  // More than one converter needs `request` (the one the stretch's converter was opened from)
  // to open the others'. `more`: a stretch may follow (Then), so the workers wait at the
  // stretch's end rather than leave. Fewer start when converters or threads cannot be had.
  // False when not even one worker can: nothing runs, and the caller reads the stretch itself.
  bool Start(const SmartStretch& stretch, const StreamConvRequest* request = nullptr, uint32_t workers = 1,
             bool help = false, bool more = false);
  bool Running() const { return workers_ != 0; }
  uint32_t Workers() const { return workers_; }
  // Started with `more`: the running stretch has been read to its kEnd, and its splitter is
  // the caller's again.
  bool ReadToItsEnd() const { return readToItsEnd_.load(std::memory_order_acquire); }
  // Once ReadToItsEnd: reading goes on with the stretch that follows (converted, with the same
  // rooms), each converter changing at its first sample to one of its own, worker 0 to the
  // stretch's, the others to ones opened from `request`; Next gives its samples after the
  // running one's kEnd. Its splitter is the workers' until Stop; its converter and the running
  // one's become theirs to close. False when it cannot: not read to its end, a converter still
  // short of the running stretch (asked again later, it may be), or a converter that cannot be
  // opened.
  bool Then(const SmartStretch& next, const StreamConvRequest& request);
  // The stretch's next sample, waiting for the workers when it is not ready. It stays valid up
  // to the next call or Stop. Nothing follows the last stretch's kEnd or a kFull (asked again:
  // kEnd).
  const SmartSample& Next();
  // With `help`: one step of the render's own converter (a sample converted or followed, or
  // the next read), for the render's waits between slices: they fill every free slot, waiting
  // out a worker that holds the next step back for microseconds (reading the sample, or still
  // to follow the ones before). False once every slot is full, or past the stretch's last sample.
  bool WorkWhileIdle();
  // Samples ready for Next and not yet given.
  uint32_t Ready();
  // Every sample read is ready, and reading waits for room or has reached the stretch's end:
  // Ready stays as it is until the render takes more.
  bool Idle();
  // Stops the workers within the samples they are converting and waits for their end. The
  // splitters are the caller's again, read some way past the last sample Next gave.
  void Stop();

 private:
  static constexpr uint32_t kNoEnd = ~0u;
  struct Slot {
    uint8_t* in = nullptr;   // in storage_, shared by every slot when one converter reads and converts
    uint8_t* out = nullptr;  // in storage_
    SmartSample sample;     // written by its reader, then by the worker converting it
    uint32_t stretch = 0;    // the number of the stretch it was read from
    uint32_t readBytes = 0;  // bytes to convert, as read; 0 when the sample was ready as read
    bool claimed = false;    // a worker converts it
    bool ready = false;      // converted, or nothing to convert
  };
  struct Worker {
    ConvertAhead* owner = nullptr;
    uint32_t index = 0;
    MThread thread = nullptr;
    StreamConvPair* converter = nullptr;  // for `stretch`: the stretch's own for worker 0
    StreamConvPair* then = nullptr;       // its own for the stretch that follows
    uint32_t stretch = 0;                 // the number of the stretch its next sample is of
    uint32_t next = 0;                    // the sequence number of the sample it takes next
  };
  // Places every slot's rooms for the stretch in storage_; false when memory runs out.
  bool LayOutSlots(const SmartStretch& stretch, bool sharedIn);
  static DWORD WorkerMain(void* worker);
  void Work(Worker& worker);
  // Under the lock, which it lets go meanwhile: a short while for another converter to finish
  // reading a sample; true when it has.
  bool AwaitRead(std::unique_lock<std::mutex>& hold);
  // Likewise for the render: a short while for the sample it takes next to be ready, or for a
  // read to end (it may help then); true when either came.
  bool AwaitReady(std::unique_lock<std::mutex>& hold);
  bool Advance(Worker& converter, std::unique_lock<std::mutex>& hold);
  // Closes the converter unless it is the caller's.
  void Close(StreamConvPair*& pair);
  // Under the lock: a sample may be read now (none is being read, its slot is free of the
  // render and of every worker, and the stretch has not ended).
  bool CanRead() const;
  // Under the lock: marks the slot of `sequence` ready and moves readyEnd_ on.
  void MarkReady(uint32_t sequence);
  // Under the lock: the render's own converter has a sample to follow, convert or read.
  bool CanHelp() const;
  void WakeRender();
  Slot& SlotOf(uint32_t sequence) { return slots_[sequence % kSlots]; }

  SmartStretch stretch_{};  // the one being read
  StreamConvPair* callers_ = nullptr;  // the running stretch's converter while it is the caller's
  uint32_t inRoom_ = 0, outRoom_ = 0;  // every stretch's
  Slot slots_[kSlots];
  Worker workerState_[kMostWorkers];
  Worker helper_;  // the render's own converter (none: it only waits)
  uint32_t workers_ = 0;
  SampleBuffer storage_;  // the slots' output rooms, then their input rooms (one when shared)
  size_t layout_[3] = {};  // of the last slots laid out: input and output strides, input rooms

  std::mutex lock_;
  std::condition_variable ready_, work_;  // samples for the render; samples or room for workers
  // Sequence numbers from the stretch's first sample: samples read; the sample the render
  // holds or takes next; the first not ready; the stretch's last (kEnd or kFull).
  // readyEnd_ is written under the lock, and watched without it by a render about to wait.
  uint32_t read_ = 0, given_ = 0, end_ = kNoEnd;
  std::atomic<uint32_t> readyEnd_{0};
  bool holding_ = false;         // the render holds given_ (the last Next's)
  // A converter reads a sample now. Set and cleared under the lock; a worker with nothing else
  // to do watches it without.
  std::atomic<bool> reading_{false};
  bool waitForRoom_ = false;     // every slot was full: reading waits until half are free
  bool stopping_ = false, renderWaits_ = false;
  bool more_ = false;         // a stretch may follow: the workers wait at the end
  // more_ and the end read: asked at every step of the render, without the lock.
  std::atomic<bool> readToItsEnd_{false};
  uint32_t readStretch_ = 0;  // the number of stretch_: how many were read to their end before it
  uint32_t workersWaiting_ = 0, workersDone_ = 0, workersRunning_ = 0;
};
