#include "engine/render_convert_ahead.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#include "codecs/m4vconv/m4vconv.h"
#include "platform/pages.h"

namespace {

// Reading, once every slot is full, waits until half of them are free, and the render, once it
// has taken every sample ready, waits until a few more are: each thread then works through a
// run of samples, rather than the two taking turns a sample at a time (on one core, a wake-up
// and a switch for every sample).
constexpr uint32_t kResumeAt = ConvertAhead::kSlots - ConvertAhead::kAhead / 2;
constexpr uint32_t kWakeRenderAt = ConvertAhead::kAhead / 2;

// A clip's own configuration in front of a sample (splitters hand it with the first one)
// would stand in for the output's: what precedes the first GOV or VOP header is left out.
uint32_t PictureStart(const uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i + 4 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] == 0xB3 || data[i + 3] == 0xB6))
      return i;
  return 0;
}

// Reads the stretch's next sample into `in` and places it against the trim; one inside it is
// kWrite with its bytes as read, still to be finished.
SmartSample ReadStretchSample(const SmartStretch& stretch, uint8_t* in) {
  SmartSample sample;
  Splitter* s = stretch.splitter;
  uint32_t bytes = 0;
  if (s->ops->ReadVideoFrame(s, in, stretch.inRoom, &bytes, &sample.time, &sample.duration, &sample.sync) ||
      sample.time >= stretch.sourceEnd || !bytes || bytes > stretch.inRoom)
    return sample;
  sample.kind = SmartSample::kPass;
  if (sample.time < stretch.sourceStart) return sample;
  sample.kind = SmartSample::kWrite;
  sample.data = in;
  sample.size = bytes;
  return sample;
}

// A sample inside the trim, converted into `out` (or, without a converter, as it is copied).
void FinishStretchSample(StreamConvPair* converter, uint32_t outRoom, uint8_t* out, SmartSample* sample) {
  if (!converter) {
    const uint32_t skip = PictureStart(sample->data, sample->size);
    sample->data += skip;
    sample->size -= skip;
    return;
  }
  StreamConvOutput output{out, outRoom, 0, 0};
  if (ConvResult rc = StreamConvConvert(converter, sample->data, sample->size, &output)) {
    // A picture the room cannot hold ends the render; a damaged one is left out (its
    // decoder conceals it as it would in the clip) and the render goes on.
    StreamConvPairInfo info{};
    StreamConvGetInfo(converter, &info);
    sample->kind = info.outputFull ? SmartSample::kFull : SmartSample::kPass;
    sample->failure = info.outputFull ? rc : 0;
    sample->data = nullptr;
    sample->size = 0;
    return;
  }
  sample->data = out;
  sample->size = output.size;
}

const SmartSample kNothingMore{};

// A converter opened from the request; null when it cannot convert.
StreamConvPair* OpenConverter(const StreamConvRequest& request) {
  StreamConvRequest again = request;
  StreamConvPair* pair = nullptr;
  if (StreamConvOpen(&again, &pair) != kConvOk) return nullptr;
  if (again.mode == kConvModeConvert) return pair;
  StreamConvClose(pair);
  return nullptr;
}

// Of each room, the pages a sample up to this size fills are mapped when the slots are laid
// out: most samples fit, and a clip of large ones maps no more than this a room.
constexpr size_t kMappedRoom = 32 << 10;

using platform::PageSize;

size_t WholePages(size_t bytes) { return (bytes + PageSize() - 1) / PageSize() * PageSize(); }

// Spins while `busy` holds, for up to `most`.
template <typename Busy>
void SpinWhile(Busy busy, std::chrono::microseconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  for (uint32_t spin = 1; busy(); ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) return;
  }
}

}  // namespace

SmartSample ReadSmartSample(const SmartStretch& stretch, const SampleBuffer& in, const SampleBuffer& out) {
  SmartSample sample = ReadStretchSample(stretch, in.data());
  if (sample.kind == SmartSample::kWrite) FinishStretchSample(stretch.converter, stretch.outRoom, out.data(), &sample);
  return sample;
}

uint32_t ConvertAhead::Cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
  return uint32_t(std::max(CPU_COUNT(&cores), 1));
}

bool ConvertAhead::LayOutSlots(const SmartStretch& stretch, bool sharedIn) {
  // One block holds every slot's rooms, each from a page boundary: a block for each would
  // grow the heap by a system call of its own. Their first pages are mapped in bulk: a page
  // faulted in on its first touch costs several times as much (about 15 us on a virtual
  // machine), on the render's thread or a worker's, both on the save's critical path.
  const size_t inStride = WholePages(stretch.inRoom), outStride = WholePages(stretch.outRoom);
  const size_t ins = sharedIn ? 1 : kSlots;
  const size_t before = storage_.size();
  if (!storage_.Reserve(PageSize() + ins * inStride + kSlots * outStride)) return false;
  // Kept storage laid out as before has its pages mapped already: mapping them again costs as
  // much as a clip's first few samples.
  const size_t layout[3] = {inStride, outStride, ins};
  const bool fresh = storage_.size() != before || !std::equal(layout, layout + 3, layout_);
  std::copy(layout, layout + 3, layout_);
  uint8_t* at = storage_.data() + (PageSize() - reinterpret_cast<uintptr_t>(storage_.data()) % PageSize());
  // A converted sample takes about the room its input takes.
  const size_t mappedIn = WholePages(std::min<size_t>(stretch.inRoom, kMappedRoom));
  const size_t mappedOut = std::min(mappedIn, outStride);
  if (fresh) platform::MapRoomHeadsNow(at, outStride, mappedOut, kSlots);
  for (Slot& slot : slots_) {
    slot.out = at;
    at += outStride;
  }
  for (uint32_t i = 0; i < kSlots; ++i) slots_[i].in = sharedIn ? at : at + i * inStride;
  if (fresh) platform::MapRoomHeadsNow(at, inStride, mappedIn, ins);
  return true;
}

bool ConvertAhead::Start(const SmartStretch& stretch, const StreamConvRequest* request, uint32_t workers, bool help,
                         bool more) {
  Stop();
  // A lone converter takes each sample just after reading it: one input buffer serves, and
  // the samples do not spread over the pages of every slot's.
  if (!LayOutSlots(stretch, workers <= 1 && !help && stretch.converter)) return false;
  if (!request || !stretch.converter) workers = 1;
  workers = std::clamp(workers, 1u, kMostWorkers);
  stretch_ = stretch;
  inRoom_ = stretch.inRoom;
  outRoom_ = stretch.outRoom;
  read_ = given_ = readyEnd_ = readStretch_ = 0;
  end_ = kNoEnd;
  holding_ = reading_ = waitForRoom_ = stopping_ = renderWaits_ = false;
  more_ = more;
  readToItsEnd_.store(false, std::memory_order_relaxed);
  workersWaiting_ = workersDone_ = workersRunning_ = 0;
  // Every converter is opened from the one request: they all convert alike. Worker 0 takes the
  // stretch's own, which stays the caller's.
  callers_ = stretch.converter;
  uint32_t opened = 1;
  workerState_[0] = Worker{};
  workerState_[0].converter = stretch.converter;
  for (; opened < workers; ++opened) {
    workerState_[opened] = Worker{};
    if (!(workerState_[opened].converter = OpenConverter(*request))) break;
  }
  helper_ = Worker{};
  if (request && stretch.converter && help) helper_.converter = OpenConverter(*request);
  uint32_t started = 0;
  for (; started < opened; ++started) {
    Worker& w = workerState_[started];
    w.owner = this;
    w.index = started;
    w.thread = MThreadCreate(WorkerMain, &w);
    if (!w.thread) break;
  }
  for (uint32_t i = started; i < opened; ++i) Close(workerState_[i].converter);
  if (!started) {
    Close(helper_.converter);
    callers_ = nullptr;
    return false;
  }
  // Which worker converts which sample follows from their number: set before any runs.
  workers_ = started;
  for (uint32_t i = 0; i < started; ++i) MThreadResume(workerState_[i].thread);
  // A new thread may be placed on this thread's core and wait there until this one is
  // preempted, milliseconds later. Waiting for the workers to run instead lets the scheduler
  // place this thread again on its wake-up, on an idle core.
  std::unique_lock<std::mutex> hold(lock_);
  ready_.wait(hold, [this] { return workersRunning_ == workers_; });
  return true;
}

bool ConvertAhead::Then(const SmartStretch& next, const StreamConvRequest& request) {
  if (!workers_ || !next.converter || next.inRoom != inRoom_ || next.outRoom != outRoom_) return false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!more_ || end_ == kNoEnd || !workerState_[0].converter) return false;
    // Each converter changes at the next stretch's first sample: none may still be short of
    // the running one's.
    for (uint32_t i = 0; i < workers_; ++i)
      if (workerState_[i].stretch != readStretch_) return false;
    if (helper_.converter && helper_.stretch != readStretch_) return false;
  }
  // Opened without the lock: the workers convert and follow meanwhile, and nothing they do
  // changes what was checked.
  StreamConvPair* then[kMostWorkers + 1] = {next.converter};
  const uint32_t converters = workers_ + (helper_.converter ? 1 : 0);
  bool opened = true;
  for (uint32_t i = 1; i < converters && opened; ++i) opened = (then[i] = OpenConverter(request)) != nullptr;
  if (!opened) {
    for (uint32_t i = 1; i < converters; ++i) StreamConvClose(then[i]);
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Worker 0 closes the running stretch's converter once it is through with it.
  callers_ = nullptr;
  for (uint32_t i = 0; i < workers_; ++i) workerState_[i].then = then[i];
  if (helper_.converter) helper_.then = then[workers_];
  stretch_ = next;
  ++readStretch_;
  end_ = kNoEnd;
  readToItsEnd_.store(false, std::memory_order_relaxed);
  if (workersWaiting_) work_.notify_all();
  if (renderWaits_ && CanHelp()) ready_.notify_one();
  return true;
}

const SmartSample& ConvertAhead::Next() {
  if (!workers_) return kNothingMore;
  std::unique_lock<std::mutex> hold(lock_);
  if (holding_) {
    holding_ = false;
    ++given_;
    if (waitForRoom_ && read_ - given_ <= kResumeAt) {
      waitForRoom_ = false;
      if (workersWaiting_) work_.notify_all();
    }
  }
  if (given_ > end_) return kNothingMore;
  while (readyEnd_ == given_ && workersDone_ < workers_) {
    // Rather than wait, the render converts (or reads) a sample itself when it can.
    if (CanHelp() && Advance(helper_, hold)) continue;
    // With a converter of its own this thread has a core of its own as well.
    if (helper_.converter && AwaitReady(hold)) continue;
    renderWaits_ = true;
    ready_.wait(hold, [this] { return readyEnd_ != given_ || workersDone_ == workers_ || CanHelp(); });
    renderWaits_ = false;
  }
  if (readyEnd_ == given_) return kNothingMore;
  // The render's converter follows every sample up to the one it gives: the slots behind it
  // are read again.
  while (helper_.converter && helper_.next <= given_) Advance(helper_, hold);
  holding_ = true;
  return SlotOf(given_).sample;
}

bool ConvertAhead::WorkWhileIdle() {
  if (!workers_ || !helper_.converter) return false;
  std::unique_lock<std::mutex> hold(lock_);
  // The render takes nothing until its next slice: the slots it freed are filled now, not
  // once half of them are free, while both cores would otherwise idle.
  if (waitForRoom_ && read_ - given_ < kSlots) {
    waitForRoom_ = false;
    if (workersWaiting_) work_.notify_all();
  }
  // Short of a full window or the stretch's end, this thread has work within microseconds: a
  // worker reads the sample it would take next, or has still to follow the samples whose slot
  // is to be read into (just woken). Leaving, this thread would wait for the next tick, its
  // core idle.
  while (!CanHelp()) {
    if (helper_.next >= end_ || waitForRoom_ || read_ - given_ >= kSlots) return false;
    if (reading_) {
      AwaitRead(hold);
    } else {
      hold.unlock();
      SpinWhile([] { return true; }, std::chrono::microseconds(5));
      hold.lock();
    }
  }
  return Advance(helper_, hold);
}

uint32_t ConvertAhead::Ready() {
  std::lock_guard<std::mutex> hold(lock_);
  // Samples converted past the stretch's last are never given.
  const uint32_t ready = readyEnd_;
  const uint32_t last = end_ == kNoEnd ? ready : std::min(ready, end_ + 1);
  return last - given_ - (holding_ ? 1 : 0);
}

bool ConvertAhead::Idle() {
  std::lock_guard<std::mutex> hold(lock_);
  return workersDone_ == workers_ || (waitForRoom_ && !reading_ && readyEnd_ == read_);
}

void ConvertAhead::Stop() {
  if (!workers_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (uint32_t i = 0; i < workers_; ++i) {
    Worker& w = workerState_[i];
    MThreadWait(w.thread, INFINITE);
    MThreadClose(w.thread);
    w.thread = nullptr;
    Close(w.converter);
    Close(w.then);
  }
  Close(helper_.converter);
  Close(helper_.then);
  callers_ = nullptr;
  workers_ = 0;
}

void ConvertAhead::Close(StreamConvPair*& pair) {
  if (pair != callers_) StreamConvClose(pair);
  pair = nullptr;
}

DWORD ConvertAhead::WorkerMain(void* worker) {
  Worker& w = *static_cast<Worker*>(worker);
  w.owner->Work(w);
  return 0;
}

bool ConvertAhead::CanRead() const {
  if (reading_ || waitForRoom_ || end_ != kNoEnd) return false;
  // The slot to read into is free once the render and every worker have left its last sample.
  uint32_t oldest = given_;
  for (uint32_t i = 0; i < workers_; ++i) oldest = std::min(oldest, workerState_[i].next);
  if (helper_.converter) oldest = std::min(oldest, helper_.next);
  return read_ - oldest < kSlots;
}

void ConvertAhead::MarkReady(uint32_t sequence) {
  SlotOf(sequence).ready = true;
  while (readyEnd_ < read_ && SlotOf(readyEnd_).ready) ++readyEnd_;
  WakeRender();
}

bool ConvertAhead::CanHelp() const {
  return helper_.converter && helper_.next < end_ && (helper_.next < read_ || CanRead());
}

void ConvertAhead::WakeRender() {
  if (!renderWaits_) return;
  const uint32_t ready = readyEnd_ - given_;
  // A render that converts too takes each sample as soon as it is ready.
  if (helper_.converter && ready) {
    ready_.notify_one();
    return;
  }
  if (ready >= kWakeRenderAt || ready == kSlots || (end_ != kNoEnd && readyEnd_ > end_) || workersDone_ == workers_)
    ready_.notify_one();
}

// Each converter takes the stretch's samples in order: it converts a sample no other has
// taken, follows the others' once they are read, and reads the next sample when none is being
// read and there is room. False when it can do nothing now.
bool ConvertAhead::Advance(Worker& me, std::unique_lock<std::mutex>& hold) {
  if (me.next < read_) {
    const uint32_t sequence = me.next;
    Slot& slot = SlotOf(sequence);
    // The first sample of the stretch that follows (Then): its own converter from here on.
    if (slot.stretch != me.stretch) {
      Close(me.converter);
      me.converter = me.then;
      me.then = nullptr;
      me.stretch = slot.stretch;
    }
    // Only a sample inside the trim goes through the converters; the rest were ready once read.
    if (slot.readBytes) {
      const bool mine = !slot.claimed;
      slot.claimed = true;
      const uint32_t bytes = slot.readBytes;
      hold.unlock();
      if (mine) {
        FinishStretchSample(me.converter, outRoom_, slot.out, &slot.sample);
      } else {
        StreamConvFollow(me.converter, slot.in, bytes);
      }
      hold.lock();
      if (mine) {
        if (slot.sample.kind == SmartSample::kFull && sequence < end_) {
          end_ = sequence;
          more_ = false;  // the render ends here
          readToItsEnd_.store(false, std::memory_order_relaxed);
          if (workersWaiting_) work_.notify_all();
        }
        MarkReady(sequence);
      }
    }
    ++me.next;
    // A converter behind the others may have held the reading back.
    if ((workersWaiting_ || renderWaits_) && CanRead()) {
      if (workersWaiting_) work_.notify_one();
      if (renderWaits_ && CanHelp()) ready_.notify_one();
    }
    return true;
  }
  if (!reading_ && read_ - given_ >= kSlots) waitForRoom_ = true;
  if (!CanRead()) return false;
  const uint32_t sequence = read_;
  Slot& slot = SlotOf(sequence);
  const SmartStretch stretch = stretch_;
  reading_ = true;
  hold.unlock();
  slot.sample = ReadStretchSample(stretch, slot.in);
  slot.ready = slot.claimed = false;
  // Bytes still to convert; 0 when the sample is ready as read.
  slot.readBytes = slot.sample.kind == SmartSample::kWrite && stretch.converter ? slot.sample.size : 0;
  if (slot.sample.kind == SmartSample::kWrite && !stretch.converter)
    FinishStretchSample(nullptr, 0, slot.out, &slot.sample);
  hold.lock();
  reading_ = false;
  slot.stretch = readStretch_;
  ++read_;
  if (slot.sample.kind == SmartSample::kEnd) {
    end_ = sequence;
    if (more_) readToItsEnd_.store(true, std::memory_order_release);
  }
  if (!slot.readBytes) MarkReady(sequence);
  if (workersWaiting_) work_.notify_all();
  if (renderWaits_ && CanHelp()) ready_.notify_one();
  return true;
}

bool ConvertAhead::AwaitRead(std::unique_lock<std::mutex>& hold) {
  // A sample is read in microseconds; a worker woken from a wait runs tens of them later (on
  // a virtual machine), every time the render's thread reads the sample it would convert next.
  hold.unlock();
  SpinWhile([this] { return reading_.load(std::memory_order_relaxed); }, std::chrono::microseconds(50));
  hold.lock();
  return !reading_;
}

bool ConvertAhead::AwaitReady(std::unique_lock<std::mutex>& hold) {
  // The worker converts the sample (tens of microseconds) or reads one: woken from a wait,
  // the render would run tens of microseconds after either ends.
  const uint32_t wanted = given_;
  const bool read = reading_;
  hold.unlock();
  SpinWhile(
      [&] {
        return readyEnd_.load(std::memory_order_relaxed) == wanted && reading_.load(std::memory_order_relaxed) == read;
      },
      std::chrono::microseconds(100));
  hold.lock();
  return readyEnd_ != given_ || reading_ != read;
}

void ConvertAhead::Work(Worker& me) {
  std::unique_lock<std::mutex> hold(lock_);
  if (++workersRunning_ == workers_) ready_.notify_one();
  while (!stopping_ && (me.next < end_ || more_)) {
    if (Advance(me, hold)) continue;
    if (reading_ && AwaitRead(hold)) continue;
    ++workersWaiting_;
    work_.wait(hold);
    --workersWaiting_;
  }
  ++workersDone_;
  if (workersDone_ == workers_) WakeRender();
  if (workersWaiting_) work_.notify_all();
}
