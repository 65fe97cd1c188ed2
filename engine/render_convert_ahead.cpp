#include "engine/render_convert_ahead.h"

#include "codecs/m4vconv/m4vconv.h"

namespace {

constexpr uint32_t kSlots = ConvertAhead::kAhead + 1;
// The worker, once every slot is full, waits until half of them are free, and the render,
// once it has taken every sample ready, waits until a few more are: each thread then works
// through a run of samples, rather than the two taking turns a sample at a time (on one core,
// a wake-up and a switch for every sample).
constexpr uint32_t kResumeAt = kSlots - ConvertAhead::kAhead / 2;
constexpr uint32_t kWakeRenderAt = ConvertAhead::kAhead / 2;

// A clip's own configuration in front of a sample (splitters hand it with the first one)
// would stand in for the output's: what precedes the first GOV or VOP header is left out.
uint32_t PictureStart(const uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i + 4 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] == 0xB3 || data[i + 3] == 0xB6))
      return i;
  return 0;
}

const SmartSample kNothingMore{};

}  // namespace

SmartSample ReadSmartSample(const SmartStretch& stretch, const SampleBuffer& in, const SampleBuffer& out) {
  SmartSample sample;
  Splitter* s = stretch.splitter;
  uint32_t bytes = 0;
  if (s->ops->ReadVideoFrame(s, in.data(), stretch.inRoom, &bytes, &sample.time, &sample.duration, &sample.sync) ||
      sample.time >= stretch.sourceEnd || !bytes || bytes > stretch.inRoom)
    return sample;
  sample.kind = SmartSample::kPass;
  if (sample.time < stretch.sourceStart) return sample;
  if (stretch.converter) {
    StreamConvOutput output{out.data(), stretch.outRoom, 0, 0};
    if (ConvResult rc = StreamConvConvert(stretch.converter, in.data(), bytes, &output)) {
      // A picture the room cannot hold ends the render; a damaged one is left out (its
      // decoder conceals it as it would in the clip) and the render goes on.
      StreamConvPairInfo info{};
      StreamConvGetInfo(stretch.converter, &info);
      if (info.outputFull) {
        sample.kind = SmartSample::kFull;
        sample.failure = rc;
      }
      return sample;
    }
    sample.data = out.data();
    sample.size = output.size;
  } else {
    const uint32_t skip = PictureStart(in.data(), bytes);
    sample.data = in.data() + skip;
    sample.size = bytes - skip;
  }
  sample.kind = SmartSample::kWrite;
  return sample;
}

bool ConvertAhead::Start(const SmartStretch& stretch) {
  Stop();
  if (!in_.Reserve(stretch.inRoom)) return false;
  for (Slot& slot : slots_)
    if (!slot.out.Reserve(stretch.outRoom)) return false;
  stretch_ = stretch;
  first_ = count_ = 0;
  holding_ = stopping_ = done_ = renderWaits_ = workerWaits_ = false;
  thread_ = MThreadCreate(WorkerMain, this);
  if (!thread_) return false;
  MThreadResume(thread_);
  return true;
}

const SmartSample& ConvertAhead::Next() {
  if (!thread_) return kNothingMore;
  std::unique_lock<std::mutex> hold(lock_);
  if (holding_) {
    first_ = (first_ + 1) % kSlots;
    --count_;
    holding_ = false;
    if (workerWaits_ && count_ <= kResumeAt) room_.notify_one();
  }
  if (!count_ && !done_) {
    renderWaits_ = true;
    ready_.wait(hold, [this] { return count_ || done_; });
    renderWaits_ = false;
  }
  if (!count_) return kNothingMore;
  holding_ = true;
  return slots_[first_].sample;
}

uint32_t ConvertAhead::Ready() {
  std::lock_guard<std::mutex> hold(lock_);
  return count_ - (holding_ ? 1 : 0);
}

bool ConvertAhead::Idle() {
  std::lock_guard<std::mutex> hold(lock_);
  return done_ || (workerWaits_ && count_ > kResumeAt);
}

void ConvertAhead::Stop() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  room_.notify_one();
  MThreadWait(thread_, INFINITE);
  MThreadClose(thread_);
  thread_ = nullptr;
}

DWORD ConvertAhead::WorkerMain(void* self) {
  static_cast<ConvertAhead*>(self)->Work();
  return 0;
}

void ConvertAhead::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    if (count_ == kSlots) {
      workerWaits_ = true;
      room_.wait(hold, [this] { return stopping_ || count_ <= kResumeAt; });
      workerWaits_ = false;
      if (stopping_) break;
    }
    // The slot after the filled ones: the render never looks at it until it is counted.
    Slot& slot = slots_[(first_ + count_) % kSlots];
    hold.unlock();
    slot.sample = ReadSmartSample(stretch_, in_, slot.out);
    const bool last = slot.sample.kind == SmartSample::kEnd || slot.sample.kind == SmartSample::kFull;
    hold.lock();
    ++count_;
    if (last) break;
    if (renderWaits_ && (count_ >= kWakeRenderAt || count_ == kSlots)) ready_.notify_one();
  }
  done_ = true;
  if (renderWaits_) ready_.notify_one();
}
