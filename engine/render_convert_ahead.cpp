#include "engine/render_convert_ahead.h"

#include <sched.h>

#include <algorithm>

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

// Of each room, the pages a sample up to this size fills are mapped when the slots are laid
// out: most samples fit, and a clip of large ones maps no more than this a room.
constexpr size_t kMappedRoom = 32 << 10;

using platform::PageSize;

size_t WholePages(size_t bytes) { return (bytes + PageSize() - 1) / PageSize() * PageSize(); }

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
  if (!storage_.Reserve(PageSize() + ins * inStride + kSlots * outStride)) return false;
  uint8_t* at = storage_.data() + (PageSize() - reinterpret_cast<uintptr_t>(storage_.data()) % PageSize());
  // A converted sample takes about the room its input takes.
  const size_t mappedIn = WholePages(std::min<size_t>(stretch.inRoom, kMappedRoom));
  const size_t mappedOut = std::min(mappedIn, outStride);
  for (Slot& slot : slots_) {
    slot.out = at;
    platform::MapPagesNow(at, mappedOut);
    at += outStride;
  }
  for (uint32_t i = 0; i < kSlots; ++i) slots_[i].in = sharedIn ? at : at + i * inStride;
  for (uint32_t i = 0; i < ins; ++i) platform::MapPagesNow(slots_[i].in, mappedIn);
  return true;
}

bool ConvertAhead::Start(const SmartStretch& stretch, const StreamConvRequest* request, uint32_t workers, bool help) {
  Stop();
  // A lone converter takes each sample just after reading it: one input buffer serves, and
  // the samples do not spread over the pages of every slot's.
  if (!LayOutSlots(stretch, workers <= 1 && !help && stretch.converter)) return false;
  if (!request || !stretch.converter) workers = 1;
  workers = std::clamp(workers, 1u, kMostWorkers);
  stretch_ = stretch;
  read_ = given_ = readyEnd_ = 0;
  end_ = kNoEnd;
  holding_ = reading_ = waitForRoom_ = stopping_ = renderWaits_ = false;
  workersWaiting_ = workersDone_ = workersRunning_ = 0;
  // Every converter is opened from the one request: they all convert alike.
  auto open = [request]() -> StreamConvPair* {
    StreamConvRequest again = *request;
    StreamConvPair* pair = nullptr;
    if (StreamConvOpen(&again, &pair) != kConvOk) return nullptr;
    if (again.mode == kConvModeConvert) return pair;
    StreamConvClose(pair);
    return nullptr;
  };
  uint32_t opened = 1;
  workerState_[0].converter = stretch.converter;
  for (; opened < workers; ++opened)
    if (!(workerState_[opened].converter = open())) break;
  helper_ = Worker{};
  if (request && stretch.converter && help) helper_.converter = open();
  uint32_t started = 0;
  for (; started < opened; ++started) {
    Worker& w = workerState_[started];
    w.owner = this;
    w.index = started;
    w.next = 0;
    w.thread = MThreadCreate(WorkerMain, &w);
    if (!w.thread) break;
  }
  for (uint32_t i = std::max(started, 1u); i < opened; ++i) {
    StreamConvClose(workerState_[i].converter);
    workerState_[i].converter = nullptr;
  }
  if (!started) {
    StreamConvClose(helper_.converter);
    helper_.converter = nullptr;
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
  return CanHelp() && Advance(helper_, hold);
}

uint32_t ConvertAhead::Ready() {
  std::lock_guard<std::mutex> hold(lock_);
  // Samples converted past the stretch's last are never given.
  const uint32_t last = end_ == kNoEnd ? readyEnd_ : std::min(readyEnd_, end_ + 1);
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
    if (i) StreamConvClose(w.converter);
    w.converter = nullptr;
  }
  StreamConvClose(helper_.converter);
  helper_.converter = nullptr;
  workers_ = 0;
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
    // Only a sample inside the trim goes through the converters; the rest were ready once read.
    if (slot.readBytes) {
      const bool mine = !slot.claimed;
      slot.claimed = true;
      const uint32_t bytes = slot.readBytes;
      hold.unlock();
      if (mine) {
        FinishStretchSample(me.converter, stretch_.outRoom, slot.out, &slot.sample);
      } else {
        StreamConvFollow(me.converter, slot.in, bytes);
      }
      hold.lock();
      if (mine) {
        if (slot.sample.kind == SmartSample::kFull && sequence < end_) {
          end_ = sequence;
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
  reading_ = true;
  hold.unlock();
  slot.sample = ReadStretchSample(stretch_, slot.in);
  slot.ready = slot.claimed = false;
  // Bytes still to convert; 0 when the sample is ready as read.
  slot.readBytes = slot.sample.kind == SmartSample::kWrite && stretch_.converter ? slot.sample.size : 0;
  if (slot.sample.kind == SmartSample::kWrite && !stretch_.converter)
    FinishStretchSample(nullptr, 0, slot.out, &slot.sample);
  hold.lock();
  reading_ = false;
  ++read_;
  if (slot.sample.kind == SmartSample::kEnd) end_ = sequence;
  if (!slot.readBytes) MarkReady(sequence);
  if (workersWaiting_) work_.notify_all();
  if (renderWaits_ && CanHelp()) ready_.notify_one();
  return true;
}

void ConvertAhead::Work(Worker& me) {
  std::unique_lock<std::mutex> hold(lock_);
  if (++workersRunning_ == workers_) ready_.notify_one();
  while (!stopping_ && me.next < end_) {
    if (Advance(me, hold)) continue;
    ++workersWaiting_;
    work_.wait(hold);
    --workersWaiting_;
  }
  ++workersDone_;
  if (workersDone_ == workers_) WakeRender();
  if (workersWaiting_) work_.notify_all();
}
