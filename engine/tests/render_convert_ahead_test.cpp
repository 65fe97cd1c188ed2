// Converting ahead on a worker thread: the samples it hands over are those reading and
// converting them on the render's thread gives, to the end of a stretch (trim, end of stream,
// a picture the room cannot hold, damaged pictures left out); it reads at most its bound ahead
// and lets go of the splitter when stopped; the render's idle steps between its takes change
// none of it and run out; stretches in a row go on the same workers as each read alone. A save
// is the same byte for byte with and without the worker, and a render stopped or cancelled in a
// converted stretch leaves no thread behind.
#include "engine/render_convert_ahead.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs/m4vconv/m4vconv.h"
#include "engine/clips/rate.h"
#include "engine/media_codes.h"
#include "engine/media_link.h"
#include "engine/render_driver.h"
#include "engine/render_session.h"
#include "engine/tests/ffmpeg_clips.h"
#include "tools/testsupport/testsupport.h"
#include "winapi/kernel/testing.h"

namespace enginetest {
namespace {

// What a sample came to, its bytes included.
struct Got {
  SmartSample::Kind kind;
  uint32_t time, duration, sync;
  std::vector<uint8_t> bytes;
  MRESULT failure;
  bool operator==(const Got&) const = default;
};

Got Record(const SmartSample& s) {
  return {s.kind, s.kind == SmartSample::kEnd ? 0 : s.time, s.kind == SmartSample::kEnd ? 0 : s.duration,
          s.kind == SmartSample::kEnd ? 0 : s.sync, std::vector<uint8_t>(s.data, s.data + s.size), s.failure};
}

bool Last(const SmartSample& s) { return s.kind == SmartSample::kEnd || s.kind == SmartSample::kFull; }
bool Last(const Got& g) { return g.kind == SmartSample::kEnd || g.kind == SmartSample::kFull; }

size_t ThreadsNow() {
  std::error_code ignored;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
       it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// The worker's thread may still be leaving after it was waited for.
bool ThreadsBackTo(size_t count) {
  for (int i = 0; i < 200 && ThreadsNow() > count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ThreadsNow() <= count;
}

// A splitter whose reads on any thread but the one that made it take long (a busy core, a slow
// disk), counting the reads it has finished.
struct SlowReads : Splitter {
  explicit SlowReads(Splitter* of) : inner(of), table(*of->ops) {
    table.ReadVideoFrame = Read;
    ops = &table;
  }
  static uint32_t Read(Splitter* s, uint8_t* buffer, uint32_t capacity, uint32_t* bytes, uint32_t* time,
                       uint32_t* duration, uint32_t* sync) {
    auto* me = static_cast<SlowReads*>(s);
    if (std::this_thread::get_id() != me->here) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    const uint32_t rc = me->inner->ops->ReadVideoFrame(me->inner, buffer, capacity, bytes, time, duration, sync);
    ++me->reads;
    return rc;
  }
  Splitter* inner;
  SplitterOps table;
  std::thread::id here = std::this_thread::get_id();
  std::atomic<uint32_t> reads{0};
};

class ConvertAheadTest : public DeviceRootTest {
 protected:
  void SetUp() override {
    DeviceRootTest::SetUp();
    if (HasFatalFailure()) return;
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    for (const char* name : {"smart_a.mp4", "smart_b.mp4", "smart_dp.mp4"}) Link(Clip(name), name);
    // Damaged pictures: every 97th byte of the middle of the sample data (in front of the
    // movie box) inverted.
    std::vector<uint8_t> bytes = testsupport::ReadFile(Clip("smart_dp.mp4"));
    ASSERT_GT(bytes.size(), 3000u);
    for (size_t i = bytes.size() / 4; i < bytes.size() / 2; i += 97) bytes[i] ^= 0xFF;
    Write("damaged.mp4", bytes);
    // A thread made and gone first: the thread sanitizer then has its own, and the counts of
    // threads the tests compare are of this process's others.
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // smart_dp's settings over 6 s: a converted stretch well past the worker's bound.
    ASSERT_TRUE(CopyMadeOnce("render-convert-ahead", "long_dp.mp4",
                             "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=30,hue=h=120 -t 6 "
                             "-c:v mpeg4 -g 15 -bf 0 -q:v 5 -data_partitioning 1 -ps 300 -f mp4",
                             root_));
    // Partitioned too, at 12 pictures a second: a time increment of other width to rewrite.
    ASSERT_TRUE(CopyMadeOnce("render-convert-ahead", "dp12.mp4",
                             "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=12,hue=h=60 -t 2 "
                             "-c:v mpeg4 -g 12 -bf 0 -q:v 5 -data_partitioning 1 -ps 300 -f mp4",
                             root_));
  }
  void TearDown() override {
    for (Splitter* s : splitters_) CompFactory::ReleaseComponent(mlink::kSplitterType, type_, s);
    for (StreamConvPair* c : converters_) StreamConvClose(c);
    winapi::test::ClearFaults();
    DeviceRootTest::TearDown();
  }
  Splitter* Open(const std::u16string& name) {
    Splitter* s = nullptr;
    type_ = FileTypeFromName((u"\\" + name).c_str());
    EXPECT_EQ(CompFactory::Create(mlink::kSplitterType, type_, &s), 0u);
    if (!s) return nullptr;
    splitters_.push_back(s);
    EXPECT_EQ(s->ops->Open(s, (u"\\" + name).c_str()), 0u);
    return s;
  }
  std::vector<uint8_t> Config(const std::u16string& name) {
    Splitter* s = Open(name);
    std::vector<uint8_t> config(256);
    ConfigBuffer buffer{config.data(), uint32_t(config.size())};
    EXPECT_EQ(s->ops->GetParam(s, mlink::kSplitterVideoConfig, &buffer), 0u);
    config.resize(buffer.length);
    return config;
  }
  // A converter of the clip into smart_a's configuration, as a save of the two makes it;
  // request_ is the request it was opened from, for the workers' own.
  StreamConvPair* Converter(const std::u16string& clip) {
    target_ = Config(u"smart_a.mp4");
    own_ = Config(clip);
    request_ = StreamConvMakeRequest(target_.data(), uint32_t(target_.size()), own_.data(), uint32_t(own_.size()));
    StreamConvRequest request = request_;
    StreamConvPair* pair = nullptr;
    EXPECT_EQ(StreamConvOpen(&request, &pair), kConvOk);
    EXPECT_EQ(request.mode, kConvModeConvert);
    if (pair) converters_.push_back(pair);
    return pair;
  }
  SmartStretch Stretch(const std::u16string& clip, uint32_t start, uint32_t end, uint32_t outRoom) {
    return SmartStretch{Open(clip), Converter(clip), start, end, 1 << 16, outRoom};
  }
  // The stretch read and converted here, sample by sample, to its end.
  std::vector<Got> ReadHere(const SmartStretch& stretch) {
    SampleBuffer in, out;
    EXPECT_TRUE(in.Reserve(stretch.inRoom) && out.Reserve(stretch.outRoom));
    std::vector<Got> got;
    for (int i = 0; i < 1000; ++i) {
      const SmartSample s = ReadSmartSample(stretch, in, out);
      got.push_back(Record(s));
      if (Last(s)) break;
    }
    return got;
  }
  // A room smart_dp's predicted pictures of its first group fit in, and its next intra picture
  // (at 500 ms) does not: the picture that ends a render for want of room.
  uint32_t PredictedRoom() {
    const std::vector<Got> whole = ReadHere(Stretch(u"smart_dp.mp4", 0, ~0u, 1 << 17));
    EXPECT_GT(whole.size(), 16u);
    size_t predicted = 0;
    for (size_t i = 1; i < 15 && i < whole.size(); ++i) predicted = std::max(predicted, whole[i].bytes.size());
    EXPECT_GT(whole.size() > 15 ? whole[15].bytes.size() : 0, predicted);
    return uint32_t(predicted);
  }
  // The stretch through `ahead` started with `asked` workers (`workers` when 0), `workers` of them running.
  // Before each Next, up to `idle` idle steps, as the render takes between slices. Between two
  // takes its converter can read and convert or follow each slot's sample once: kUntilNone
  // steps are more than it can take.
  static constexpr uint32_t kUntilNone = 4 * ConvertAhead::kSlots;
  std::vector<Got> ReadAhead(ConvertAhead* ahead, const SmartStretch& stretch, uint32_t workers, uint32_t asked = 0,
                             uint32_t idle = 0) {
    std::vector<Got> got;
    // The reading thread converts too while it waits, as the render does, with several workers
    // or when it works while idle.
    const bool help = workers > 1 || idle;
    EXPECT_TRUE(ahead->Start(stretch, &request_, asked ? asked : workers, help));
    EXPECT_EQ(ahead->Workers(), workers);
    for (int i = 0; i < 1000; ++i) {
      uint32_t step = 0;
      while (step < idle && ahead->WorkWhileIdle()) ++step;
      if (idle == kUntilNone) {
        EXPECT_LT(step, idle) << "idle work never runs out";
      }
      const SmartSample& s = ahead->Next();
      got.push_back(Record(s));
      if (Last(s)) break;
    }
    EXPECT_FALSE(ahead->WorkWhileIdle()) << "idle work past the stretch's last sample";
    EXPECT_EQ(ahead->Next().kind, SmartSample::kEnd) << "asked again after the end";
    ahead->Stop();
    EXPECT_FALSE(ahead->WorkWhileIdle()) << "idle work once stopped";
    return got;
  }

  // A stretch whose converter the caller hands over (Then takes it), with a request of its own.
  struct Part {
    SmartStretch stretch;
    StreamConvRequest request;
  };
  Part HandedOver(const std::u16string& clip, uint32_t start, uint32_t end, uint32_t outRoom) {
    const SmartStretch stretch = Stretch(clip, start, end, outRoom);
    converters_.pop_back();
    // Converters read their configurations as long as they live.
    const std::vector<uint8_t>& target = configs_.emplace_back(target_);
    const std::vector<uint8_t>& own = configs_.emplace_back(own_);
    return {stretch, StreamConvMakeRequest(target.data(), uint32_t(target.size()), own.data(), uint32_t(own.size()))};
  }

  uint32_t type_ = 0;
  std::deque<std::vector<uint8_t>> configs_;
  std::vector<uint8_t> target_, own_;
  StreamConvRequest request_{};
  std::vector<Splitter*> splitters_;
  std::vector<StreamConvPair*> converters_;
};

size_t Count(const std::vector<Got>& got, SmartSample::Kind kind) {
  return size_t(std::count_if(got.begin(), got.end(), [&](const Got& g) { return g.kind == kind; }));
}

// One worker object through every case in turn, as a save uses it clip after clip.
TEST_F(ConvertAheadTest, HandsOverWhatReadingHereGivesToTheStretchEnd) {
  const uint32_t kRoom = 1 << 17;
  // The room of the small case.
  const uint32_t predicted = PredictedRoom();
  struct Case {
    const char16_t* clip;
    uint32_t start, end, room;
    SmartSample::Kind last;
    size_t passed;  // at least
  } cases[] = {
      {u"smart_dp.mp4", 0, ~0u, kRoom, SmartSample::kEnd, 0},            // to the end of the stream
      {u"smart_dp.mp4", 200, 1000, kRoom, SmartSample::kEnd, 6},         // samples before the trim passed over
      {u"smart_dp.mp4", 30, ~0u, predicted, SmartSample::kFull, 1},  // the intra picture ends it
      // Damaged pictures: whether one fails to convert (and is left out) or is finished as
      // it stands depends on where the damage falls in the clip ffmpeg made.
      {u"damaged.mp4", 0, ~0u, kRoom, SmartSample::kEnd, 0},
  };
  ConvertAhead ahead;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.end) + " " + std::to_string(c.room));
    const std::vector<Got> here = ReadHere(Stretch(c.clip, c.start, c.end, c.room));
    // One worker, and several sharing the stretch; the render's converter stepped while idle
    // between its takes, never, once or as far as it can.
    for (uint32_t workers : {1u, 2u, 3u}) {
      for (uint32_t idle : {0u, 1u, kUntilNone}) {
        SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(idle) + " idle steps");
        const std::vector<Got> ahead_ = ReadAhead(&ahead, Stretch(c.clip, c.start, c.end, c.room), workers, 0, idle);
        ASSERT_EQ(ahead_.size(), here.size());
        for (size_t i = 0; i < here.size(); ++i) EXPECT_TRUE(ahead_[i] == here[i]) << "sample " << i;
      }
    }
    EXPECT_EQ(here.back().kind, c.last);
    EXPECT_GE(Count(here, SmartSample::kPass), c.passed);
    EXPECT_GT(Count(here, SmartSample::kWrite), 10u);
    if (c.last == SmartSample::kFull) {
      EXPECT_EQ(here.size(), 16u);
      EXPECT_NE(here.back().failure, 0u);
      // The picture too big for its room met in an idle step (the render's converter and the
      // worker take about half of the samples each) still ends the stretch where Next reaches it.
      for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(ReadAhead(&ahead, Stretch(c.clip, c.start, c.end, c.room), 1, 0, kUntilNone) == here);
      }
    }
  }
}

// Stretches in a row on the same workers, each given once the one before has been read to its
// end: as soon as that is so (the render still taking the stretch's samples), or only once the
// render has taken its kEnd. Each converter changes at the next stretch's first sample, so the
// samples are those reading each stretch here gives, kEnd after kEnd; a picture too big for its
// room ends the render in the stretch it falls in. Stopped while it reads the next stretch, it
// leaves no thread, and the converters it was handed are closed (the sanitizer build's leak check).
TEST_F(ConvertAheadTest, GoesOnIntoTheNextStretchesOnTheSameWorkers) {
  const uint32_t kRoom = 1 << 17, predicted = PredictedRoom();
  struct Row {
    const char16_t* clip;
    uint32_t start, end;
  };
  struct Case {
    std::vector<Row> rows;
    uint32_t room;
    SmartSample::Kind last;
  } cases[] = {
      // Other clips between two stretches of one: converters of each clip's own.
      {{{u"smart_dp.mp4", 0, 1000}, {u"long_dp.mp4", 0, ~0u}, {u"dp12.mp4", 0, ~0u}, {u"smart_dp.mp4", 200, ~0u}},
       kRoom,
       SmartSample::kEnd},
      // The predicted pictures fit, the intra picture at 500 ms of the second does not.
      {{{u"smart_dp.mp4", 30, 400}, {u"smart_dp.mp4", 30, ~0u}}, predicted, SmartSample::kFull},
  };
  const size_t before = ThreadsNow();
  ConvertAhead ahead;
  for (const Case& c : cases) {
    std::vector<Got> here;
    for (const Row& r : c.rows) {
      const std::vector<Got> part = ReadHere(Stretch(r.clip, r.start, r.end, c.room));
      here.insert(here.end(), part.begin(), part.end());
    }
    ASSERT_EQ(here.back().kind, c.last);
    for (uint32_t workers : {1u, 2u, 3u}) {
      for (uint32_t idle : {0u, kUntilNone}) {
        for (bool early : {true, false}) {
          SCOPED_TRACE(std::to_string(c.rows.size()) + " stretches, " + std::to_string(workers) + " workers, " +
                       std::to_string(idle) + " idle steps" + (early ? ", given early" : ", given late"));
          std::vector<Part> parts;
          for (const Row& r : c.rows) parts.push_back(HandedOver(r.clip, r.start, r.end, c.room));
          ASSERT_TRUE(ahead.Start(parts[0].stretch, &parts[0].request, workers, workers > 1 || idle, true));
          size_t given = 0;  // the stretches handed to the workers after the first
          auto tryGive = [&] {
            if (!ahead.Then(parts[given + 1].stretch, parts[given + 1].request)) return false;
            ++given;
            return true;
          };
          // A converter may still follow the stretch before: asked again until it is through.
          auto give = [&] {
            for (int wait = 0; wait < 2000; ++wait) {
              if (tryGive()) return;
              std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ADD_FAILURE() << "the next stretch was never taken";
          };
          std::vector<Got> got;
          size_t ended = 0;  // the stretches whose kEnd the render took
          for (int i = 0; i < 3000; ++i) {
            for (uint32_t step = 0; step < idle && ahead.WorkWhileIdle();) ++step;
            // As the render does: asked at each take, while this thread's converter (which
            // moves on only as it takes) may still be short of the running stretch.
            if (early && given == ended && given + 1 < parts.size() && ahead.ReadToItsEnd()) tryGive();
            const SmartSample& s = ahead.Next();
            got.push_back(Record(s));
            if (s.kind == SmartSample::kFull) break;
            if (s.kind != SmartSample::kEnd) continue;
            if (++ended == parts.size()) break;
            if (given < ended) {
              EXPECT_TRUE(ahead.ReadToItsEnd());
              give();
            }
          }
          EXPECT_EQ(ahead.Next().kind, SmartSample::kEnd) << "asked again after the end";
          EXPECT_FALSE(ahead.WorkWhileIdle()) << "idle work past the last sample";
          ahead.Stop();
          // Converters not handed over stay the caller's: the first one's until a stretch followed.
          for (size_t p = given ? given + 1 : 0; p < parts.size(); ++p) StreamConvClose(parts[p].stretch.converter);
          ASSERT_EQ(got.size(), here.size());
          for (size_t i = 0; i < here.size(); ++i) EXPECT_TRUE(got[i] == here[i]) << "sample " << i;
        }
      }
    }
  }
  // Stopped in the second stretch, its samples still being read.
  for (uint32_t taken : {1u, 5u}) {
    SCOPED_TRACE(taken);
    std::vector<Part> parts = {HandedOver(u"smart_dp.mp4", 0, 1000, kRoom), HandedOver(u"long_dp.mp4", 0, ~0u, kRoom)};
    ASSERT_TRUE(ahead.Start(parts[0].stretch, &parts[0].request, 1, true, true));
    while (ahead.Next().kind != SmartSample::kEnd) {
    }
    ASSERT_TRUE(ahead.Then(parts[1].stretch, parts[1].request));
    for (uint32_t i = 0; i < taken; ++i) EXPECT_EQ(ahead.Next().kind, SmartSample::kWrite);
    ahead.Stop();
    EXPECT_FALSE(ahead.Running());
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

// The next stretch is taken only once the running one has been read to its end, with rooms as
// large, and not after a picture too big for its room: the caller keeps its converter then.
TEST_F(ConvertAheadTest, TheNextStretchWaitsForTheEndOfTheRunningOne) {
  const uint32_t kRoom = 1 << 17;
  ConvertAhead ahead;
  const Part first = HandedOver(u"long_dp.mp4", 0, ~0u, kRoom);
  const Part next = HandedOver(u"smart_dp.mp4", 0, ~0u, kRoom), larger = HandedOver(u"smart_dp.mp4", 0, ~0u, 2 * kRoom);
  ASSERT_TRUE(ahead.Start(first.stretch, &first.request, 1, true, true));
  EXPECT_EQ(ahead.Next().kind, SmartSample::kWrite);
  EXPECT_FALSE(ahead.ReadToItsEnd());
  EXPECT_FALSE(ahead.Then(next.stretch, next.request)) << "taken before the running stretch was read to its end";
  while (!ahead.ReadToItsEnd()) ahead.Next();
  EXPECT_FALSE(ahead.Then(larger.stretch, larger.request)) << "taken with rooms larger than the slots'";
  ahead.Stop();
  // Without `more`, the workers leave at the end: nothing follows.
  const Part again = HandedOver(u"smart_dp.mp4", 0, 1000, kRoom);
  ASSERT_TRUE(ahead.Start(again.stretch, &again.request, 1, true));
  while (ahead.Next().kind != SmartSample::kEnd) {
  }
  EXPECT_FALSE(ahead.ReadToItsEnd());
  EXPECT_FALSE(ahead.Then(next.stretch, next.request));
  ahead.Stop();
  // A picture too big for its room ends the render: nothing follows it.
  const uint32_t predicted = PredictedRoom();
  const Part full = HandedOver(u"smart_dp.mp4", 30, ~0u, predicted);
  const Part after = HandedOver(u"smart_dp.mp4", 0, ~0u, predicted);
  ASSERT_TRUE(ahead.Start(full.stretch, &full.request, 1, true, true));
  SmartSample::Kind kind = SmartSample::kWrite;
  while (kind == SmartSample::kWrite || kind == SmartSample::kPass) kind = ahead.Next().kind;
  EXPECT_EQ(kind, SmartSample::kFull);
  EXPECT_FALSE(ahead.ReadToItsEnd());
  EXPECT_FALSE(ahead.Then(after.stretch, after.request));
  ahead.Stop();
  for (const Part* p : {&first, &next, &larger, &again, &full, &after}) StreamConvClose(p->stretch.converter);
}

// The render's idle steps fill every slot the render has freed, rather than leave the core idle
// up to the next slice: they wait out a worker's read of the sample they would take next (slow
// there) and do not wait, as reading does once every slot was full, until half of them are
// free. They run out only once every slot is full or the stretch is read to its end. The
// samples are as ever.
TEST_F(ConvertAheadTest, IdleStepsFillEverySlotFreed) {
  const std::vector<Got> here = ReadHere(Stretch(u"long_dp.mp4", 0, ~0u, 1 << 17));
  SmartStretch stretch = Stretch(u"long_dp.mp4", 0, ~0u, 1 << 17);
  SlowReads slow(stretch.splitter);
  stretch.splitter = &slow;
  ConvertAhead ahead;
  ASSERT_TRUE(ahead.Start(stretch, &request_, 1, true));
  std::vector<Got> got;
  auto take = [&](uint32_t n) {
    for (uint32_t i = 0; i < n && (got.empty() || !Last(got.back())); ++i) got.push_back(Record(ahead.Next()));
  };
  // Every read sample is held ready but the one the render holds.
  auto idleFillsEverySlot = [&] {
    while (ahead.WorkWhileIdle()) {
    }
    const size_t full = got.empty() ? ConvertAhead::kSlots : got.size() + ConvertAhead::kAhead;
    EXPECT_EQ(slow.reads.load(), std::min(full, here.size())) << got.size() << " taken";
  };
  while (got.empty() || !Last(got.back())) {
    idleFillsEverySlot();
    // Reading waits for room, then a few slots are freed.
    for (int wait = 0; wait < 2000 && !ahead.Idle(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ahead.Idle());
    take(ConvertAhead::kAhead / 4);
    idleFillsEverySlot();
    take(kRenderSliceMs);
  }
  ahead.Stop();
  EXPECT_TRUE(got == here);
}

// Stopped after the render took k samples, with the worker converting or, once it has filled
// every slot, waiting for room: the splitter is read at most kAhead samples past the one the
// render holds, and a waiting worker has read exactly the samples it holds ready. Once full, the
// worker waits until half the slots are free, so after the render's last take it may hold
// anything from half the slots to all of them.
TEST_F(ConvertAheadTest, StopLetsGoOfTheSplitterWithinItsBound) {
  const size_t before = ThreadsNow();
  ConvertAhead ahead;
  for (uint32_t taken : {0u, 1u, 5u, 30u}) {
    for (bool full : {false, true}) {
      const uint32_t workers = taken % 2 ? 1 : 2;
      SCOPED_TRACE(std::to_string(taken) + (full ? " full, " : ", ") + std::to_string(workers) + " workers");
      const SmartStretch stretch = Stretch(u"long_dp.mp4", 0, ~0u, 1 << 17);
      ASSERT_TRUE(ahead.Start(stretch, &request_, workers));
      uint32_t lastTime = 0;
      for (uint32_t i = 0; i < taken; ++i) lastTime = ahead.Next().time;
      const uint32_t most = taken ? ConvertAhead::kAhead : ConvertAhead::kAhead + 1;
      uint32_t ready = 0;
      if (full) {
        for (int wait = 0; wait < 2000 && !ahead.Idle(); ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(ahead.Idle());
        ready = ahead.Ready();
        EXPECT_GE(ready, most - ConvertAhead::kAhead / 2);
        EXPECT_LE(ready, most);
      }
      ahead.Stop();
      EXPECT_FALSE(ahead.Running());
      Splitter* s = stretch.splitter;
      std::vector<uint8_t> sample(1 << 16);
      uint32_t bytes = 0, time = 0, duration = 0, sync = 0;
      ASSERT_EQ(s->ops->ReadVideoFrame(s, sample.data(), uint32_t(sample.size()), &bytes, &time, &duration, &sync),
                0u);
      // Pictures at 30 a second, numbered from 0.
      const uint32_t next = (time * 30 + 500) / 1000, held = taken ? (lastTime * 30 + 500) / 1000 : 0;
      EXPECT_LE(next, held + ConvertAhead::kAhead + 1);
      if (full) {
        EXPECT_EQ(next, taken ? held + 1 + ready : ready);
      }
    }
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

// Without a thread, Start says so and nothing runs: the render reads the stretch itself. With
// fewer threads than asked for, fewer workers share the stretch.
TEST_F(ConvertAheadTest, WithoutAThreadNothingRuns) {
  ConvertAhead ahead;
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
  EXPECT_FALSE(ahead.Start(Stretch(u"smart_dp.mp4", 0, ~0u, 1 << 17)));
  EXPECT_FALSE(ahead.Running());
  // Without a second thread, one worker converts every sample: as reading here gives them.
  const std::vector<Got> here = ReadHere(Stretch(u"smart_dp.mp4", 0, ~0u, 1 << 17));
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 2);
  const std::vector<Got> one = ReadAhead(&ahead, Stretch(u"smart_dp.mp4", 0, ~0u, 1 << 17), 1, 3);
  EXPECT_TRUE(one == here);
}

// Saves through the render session: smart_a copied, smart_dp converted from its key frame at
// 500 ms (encoded from its trim at 200 ms up to it), smart_b copied; 176x144, 30 frames/s.
class ConvertedSave : public ConvertAheadTest {
 protected:
  struct Outcome {
    MRESULT result = 0;
    size_t threads = 0;  // the most the process had during the converted stretch
    std::vector<std::string> clips;
    bool noWorkers = false;  // every thread the render would make fails
  };
  static void OnClip(void* context, uint32_t, const char* how) { static_cast<Outcome*>(context)->clips.push_back(how); }
  static void OnProgress(void* context, uint32_t position, uint32_t) {
    auto* outcome = static_cast<Outcome*>(context);
    if (position > 3300 && position < 4800) outcome->threads = std::max(outcome->threads, ThreadsNow());
    if (outcome->noWorkers) winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
  }
  // answerAt: the driver's "running" notice whose answer pauses the render (0: none).
  static MRESULT OnNotice(const uint32_t* record, void* user) {
    auto* self = static_cast<ConvertedSave*>(user);
    if (record[0] == kRenderRunning && ++self->notices_ == self->pauseAt_) return kRenderPausedBySession;
    return 0;
  }
  struct Cut {
    std::u16string name;
    uint32_t start, end;
  };
  // converted: smart_dp.mp4 (to 2000 ms) or long_dp.mp4 (to 6000 ms), from 200 ms.
  void Prepare(RenderSession* render, const std::u16string& out, const std::u16string& converted, uint32_t end) {
    std::vector<RenderClip> clips;
    std::vector<Cut> parts = {{u"\\smart_a.mp4", 0, 3000}, {u"\\" + converted, 200, end}, {u"\\smart_b.mp4", 0, 3000}};
    if (convertedFirst_) parts = {{u"\\" + converted, 0, end}, {u"\\smart_a.mp4", 0, 3000}};
    if (!board_.empty()) parts = board_;
    uint32_t at = 0;
    for (const auto& p : parts) {
      RenderClip clip;
      const std::u16string url = p.name;
      clip.url.assign(url.begin(), url.end());
      clip.url.push_back(0);
      clip.sourceStart = p.start;
      clip.sourceEnd = p.end;
      clip.timelineStart = at;
      at += p.end - p.start;
      clip.timelineEnd = at;
      clip.rate = kRateNormal;
      clips.push_back(std::move(clip));
    }
    render->SetClips(std::move(clips));
    ASSERT_EQ(render->SetOutputPath((u"\\" + out).c_str()), 0u);
    render->SetOutputSettings(RenderOutputSettings{MakeTypeCode("mp4 "), MakeTypeCode("m4vs"), 0, 0, 30, 0, 176, 144, 0});
    render->SetSmartRendering(true);
    render->SetCallback(OnNotice, this);
  }
  // The whole save, step by step.
  Outcome Save(const std::u16string& out, const std::u16string& converted = u"smart_dp.mp4", uint32_t end = 2000,
               bool noWorkers = false) {
    Outcome outcome;
    outcome.noWorkers = noWorkers;
    if (noWorkers) winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
    const RenderObserver observer{OnClip, OnProgress, &outcome, nullptr};
    SetRenderObserver(&observer);
    {
      RenderSession render;
      Prepare(&render, out, converted, end);
      outcome.result = render.Prepare();
      for (int i = 0; i < 1000 && !outcome.result && !render.IsFinished(); ++i) outcome.result = render.Step();
      render.Close(0);
    }
    if (noWorkers) winapi::test::FailNth(winapi::test::Fault::kCreateThread, 0);
    SetRenderObserver(nullptr);
    return outcome;
  }
  // The video samples of a movie as the splitter reads them.
  std::vector<std::vector<uint8_t>> Samples(const std::u16string& name) {
    Splitter* s = Open(name);
    std::vector<std::vector<uint8_t>> samples;
    std::vector<uint8_t> sample(1 << 16);
    uint32_t bytes = 0, time = 0, duration = 0, sync = 0;
    while (samples.size() < 1000 &&
           !s->ops->ReadVideoFrame(s, sample.data(), uint32_t(sample.size()), &bytes, &time, &duration, &sync))
      samples.emplace_back(sample.begin(), sample.begin() + std::min<size_t>(bytes, sample.size()));
    return samples;
  }
  std::string Host(const std::u16string& name) const {
    return root_ + "/" + std::string(name.begin(), name.end());
  }
  uint32_t notices_ = 0, pauseAt_ = 0;
  bool convertedFirst_ = false;  // the converted clip from its start, then smart_a.mp4
  std::vector<Cut> board_;      // clips in place of those
};

TEST_F(ConvertedSave, IsTheSameByteForByteWithoutTheWorker) {
  const size_t before = ThreadsNow();
  const Outcome ahead = Save(u"ahead.mp4");
  ASSERT_EQ(ahead.result, 0u);
  EXPECT_EQ(ahead.clips, (std::vector<std::string>{"copy", "convert", "copy"}));
  EXPECT_TRUE(ThreadsBackTo(before));
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
  const Outcome here = Save(u"here.mp4");
  ASSERT_EQ(here.result, 0u);
  EXPECT_GT(ahead.threads, here.threads) << "the converted stretch ran on a worker";
  const std::vector<uint8_t> a = testsupport::ReadFile(Host(u"ahead.mp4")), b = testsupport::ReadFile(Host(u"here.mp4"));
  ASSERT_GT(a.size(), 10000u);
  EXPECT_TRUE(a == b) << "the movies differ";
  EXPECT_EQ(Samples(u"ahead.mp4").size(), 90u + 9 + 45 + 90);
}

// The driver paused by the session's answer in the converted stretch of long_dp (after three
// slices of 45 steps on the manual clock: 90 samples copied, 9 encoded, 36 of 165 converted),
// then stopped or cancelled: the worker is gone, and a stopped movie holds the samples written
// before the stop.
TEST_F(ConvertedSave, StoppedOrCancelledInTheStretchLeavesNoWorker) {
  const size_t before = ThreadsNow();
  const Outcome whole = Save(u"whole.mp4", u"long_dp.mp4", 6000);
  ASSERT_EQ(whole.result, 0u);
  ASSERT_TRUE(ThreadsBackTo(before));
  const std::vector<std::vector<uint8_t>> all = Samples(u"whole.mp4");
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    const std::u16string out = mode == 1 ? u"stopped.mp4" : u"cancelled.mp4";
    notices_ = 0;
    pauseAt_ = 4;
    winapi::test::UseManualClock(true);
    {
      RenderSession render;
      Prepare(&render, out, u"long_dp.mp4", 6000);
      RenderDriver driver;
      ASSERT_EQ(driver.Start(&render), 0u);
      for (int i = 0; i < 4 && driver.State() != kRenderPaused; ++i) driver.RunSlice(0, 0);
      ASSERT_EQ(driver.State(), uint32_t(kRenderPaused));
      EXPECT_GT(ThreadsNow(), before) << "the worker converts ahead while the render waits";
      EXPECT_EQ(driver.Stop(mode), mode == 1 ? kRenderStopped : kRenderCancelled);
      EXPECT_TRUE(ThreadsBackTo(before));
    }
    winapi::test::UseManualClock(false);
    EXPECT_EQ(std::filesystem::exists(Host(out)), mode == 1);
    if (mode != 1) continue;
    const std::vector<std::vector<uint8_t>> samples = Samples(out);
    // Stopped in the converted stretch: past the 90 copied and 9 encoded samples.
    ASSERT_GT(samples.size(), 90u + 9 + 10);
    ASSERT_LT(samples.size(), all.size() - 90);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), all.begin())) << "not the whole save's first samples";
  }
}

// A converted first clip is opened as the render is prepared, so that its workers convert
// while the driver waits for the first slice; it is reported at its first step, a render
// ended before any slice leaves no worker and no file, and the movie is the same as ever.
TEST_F(ConvertedSave, AConvertedFirstClipIsConvertedFromThePreparationOn) {
  convertedFirst_ = true;
  const size_t before = ThreadsNow();
  Outcome early;
  const RenderObserver observer{OnClip, OnProgress, &early, nullptr};
  SetRenderObserver(&observer);
  {
    RenderSession render;
    Prepare(&render, u"unstarted.mp4", u"smart_dp.mp4", 2000);
    RenderDriver driver;
    ASSERT_EQ(driver.Start(&render), 0u);
    EXPECT_GT(ThreadsNow(), before) << "no worker converts before the first slice";
    EXPECT_TRUE(early.clips.empty()) << "the clip was reported before its first step";
  }
  SetRenderObserver(nullptr);
  EXPECT_TRUE(ThreadsBackTo(before));
  EXPECT_FALSE(std::filesystem::exists(Host(u"unstarted.mp4")));

  const Outcome ahead = Save(u"first_ahead.mp4");
  ASSERT_EQ(ahead.result, 0u);
  EXPECT_EQ(ahead.clips, (std::vector<std::string>{"convert", "copy"}));
  EXPECT_TRUE(ThreadsBackTo(before));
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
  const Outcome here = Save(u"first_here.mp4");
  ASSERT_EQ(here.result, 0u);
  EXPECT_EQ(here.clips, ahead.clips);
  const std::vector<uint8_t> a = testsupport::ReadFile(Host(u"first_ahead.mp4")),
                             b = testsupport::ReadFile(Host(u"first_here.mp4"));
  ASSERT_GT(a.size(), 10000u);
  EXPECT_TRUE(a == b) << "the movies differ";
}

// Converted clips in a row (two halves of long_dp, dp12, then smart_dp from a key frame and
// from inside a group of pictures): the workers made for the first go on into each next one, so
// a thread that cannot be made after the first leaves them converting; the movie is the same as
// one read and converted on the render's thread alone, or with workers made anew from the second
// clip on. Should the next clip not open while the workers are on the one before, it opens at
// its turn; cancelled in the second clip, the render leaves neither worker nor file.
TEST_F(ConvertedSave, ConvertedClipsInARowKeepTheirWorkers) {
  Link(Host(u"long_dp.mp4"), "second_dp.mp4");
  board_ = {{u"\\long_dp.mp4", 0, 3000}, {u"\\second_dp.mp4", 3000, 6000}, {u"\\dp12.mp4", 0, 2000},
            {u"\\smart_dp.mp4", 0, 1000}, {u"\\smart_dp.mp4", 1200, 2000}};
  const size_t before = ThreadsNow();
  const Outcome alone = Save(u"alone.mp4", u"", 0, true);
  ASSERT_EQ(alone.result, 0u);
  EXPECT_EQ(alone.threads, 0u + before) << "a worker ran";
  const std::vector<uint8_t> a = testsupport::ReadFile(Host(u"alone.mp4"));
  ASSERT_GT(a.size(), 10000u);
  const Outcome kept = Save(u"kept.mp4");
  ASSERT_EQ(kept.result, 0u);
  EXPECT_TRUE(testsupport::ReadFile(Host(u"kept.mp4")) == a) << "the movies differ";
  EXPECT_EQ(kept.clips, (std::vector<std::string>{"convert", "convert", "convert", "convert", "convert"}));
  EXPECT_TRUE(ThreadsBackTo(before));
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 2);
  const Outcome once = Save(u"once.mp4");
  ASSERT_EQ(once.result, 0u);
  EXPECT_GT(once.threads, before) << "the second clip lost its workers";
  EXPECT_TRUE(testsupport::ReadFile(Host(u"once.mp4")) == a) << "the movies differ";
  // The first clip read on this thread: each next one gets workers of its own.
  winapi::test::FailNth(winapi::test::Fault::kCreateThread, 1);
  const Outcome anew = Save(u"anew.mp4");
  ASSERT_EQ(anew.result, 0u);
  EXPECT_TRUE(testsupport::ReadFile(Host(u"anew.mp4")) == a) << "the movies differ";
  // The second clip's file fails to open once: after the workers have read the first clip.
  {
    RenderSession render;
    Prepare(&render, u"reopened.mp4", u"", 0);
    ASSERT_EQ(render.Prepare(), 0u);
    winapi::test::FailNth(winapi::test::Fault::kCreateFile, 1, u"*second_dp.mp4");
    MRESULT result = 0;
    for (int i = 0; i < 1000 && !result && !render.IsFinished(); ++i) result = render.Step();
    EXPECT_EQ(result, 0u);
    render.Close(0);
  }
  EXPECT_TRUE(testsupport::ReadFile(Host(u"reopened.mp4")) == a) << "the movies differ";
  EXPECT_TRUE(ThreadsBackTo(before));
  // Cancelled in the second clip (three slices of 45 steps on the manual clock, the first clip
  // 90 samples), its workers carried over from the first: no worker and no file are left.
  notices_ = 0;
  pauseAt_ = 4;
  winapi::test::UseManualClock(true);
  {
    RenderSession render;
    Prepare(&render, u"cancelled.mp4", u"", 0);
    RenderDriver driver;
    ASSERT_EQ(driver.Start(&render), 0u);
    for (int i = 0; i < 4 && driver.State() != kRenderPaused; ++i) driver.RunSlice(0, 0);
    ASSERT_EQ(driver.State(), uint32_t(kRenderPaused));
    EXPECT_GT(ThreadsNow(), before) << "no worker converts the second clip";
    EXPECT_EQ(driver.Stop(2), kRenderCancelled);
    EXPECT_TRUE(ThreadsBackTo(before));
  }
  winapi::test::UseManualClock(false);
  EXPECT_FALSE(std::filesystem::exists(Host(u"cancelled.mp4")));
}

}  // namespace
}  // namespace enginetest
