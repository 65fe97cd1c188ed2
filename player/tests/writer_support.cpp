#include "player/tests/writer_support.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <new>

#include "platform/basics.h"
#include "platform/component.h"
#include "winapi/kernel/testing.h"

namespace writertest {

namespace fs = std::filesystem;

void WriterTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "mips-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  winapi::test::SetDeviceRoot(root_);
  ASSERT_EQ(CompFactory::Init(), 0u);
}

void WriterTest::TearDown() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it)
    CompFactory::ReleaseComponent(it->type, it->subType, it->component);
  made_.clear();
  CompFactory::Release();
  winapi::test::ClearFaults();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

EncoderComponent* WriterTest::NewEncoder(uint32_t codec) {
  EncoderComponent* e = nullptr;
  EXPECT_EQ(CompFactory::Create(kEncd, codec, &e), 0u);
  if (e) made_.push_back({kEncd, codec, e});
  return e;
}

MuxerComponent* WriterTest::NewMuxer(uint32_t container) {
  MuxerComponent* m = nullptr;
  EXPECT_EQ(CompFactory::Create(kMuxr, container, &m), 0u);
  if (m) made_.push_back({kMuxr, container, m});
  return m;
}

MediaWriter* WriterTest::NewWriter() {
  MediaWriter* w = nullptr;
  EXPECT_EQ(CompFactory::Create(kMips, kMips, &w), 0u);
  if (w) made_.push_back({kMips, kMips, w});
  return w;
}

std::string WriterTest::HostPath(const std::string& name) const { return root_ + "/" + name; }

// ---- recording muxer ----

namespace {

RecordingMuxer* Rec(MuxerComponent* m) { return reinterpret_cast<RecordingMuxer*>(m); }

uint32_t Record(MuxerComponent* m, const char* what, const void* data = nullptr, size_t size = 0, uint32_t a = 0,
                uint32_t b = 0) {
  MuxerCall call{what, {}, a, b};
  if (data) call.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  Rec(m)->calls.push_back(std::move(call));
  return 0;
}

const MuxerOps kRecordingOps = {
    [](void* m, uint32_t flags) {
      Rec(static_cast<MuxerComponent*>(m))->~RecordingMuxer();
      if (flags & 1) MMemFree(nullptr, m);
    },
    [](MuxerComponent*, const WCHAR*) { return 0u; },
    [](MuxerComponent* m) { return Record(m, "close"); },
    [](MuxerComponent* m, const ClipInfo* i) { return Record(m, "file", i, sizeof *i); },
    [](MuxerComponent* m, const VideoInfo* i) { return Record(m, "vinfo", i, sizeof *i); },
    [](MuxerComponent* m, const AudioInfo* i) { return Record(m, "ainfo", i, sizeof *i); },
    [](MuxerComponent* m, const uint8_t* d, int32_t n, uint32_t ms) {
      Record(m, "audio", d, size_t(n), ms);
      return Rec(m)->writeResult;
    },
    [](MuxerComponent* m, const uint8_t* d, int32_t n, uint32_t nonSync, uint32_t t) {
      Record(m, "video", d, size_t(n), nonSync, t);
      return Rec(m)->writeResult;
    },
    [](MuxerComponent* m, uint32_t* size) {
      *size = Rec(m)->fileSize;
      return 0u;
    },
    [](MuxerComponent*, uint32_t*) { return 0u; },
    [](MuxerComponent* m, uint32_t id, const void* v) {
      // The sound edit is kept with its words; other values are not looked at.
      const bool edit = id == MUXR_PARAM_SOUND_EDIT && v;
      return Record(m, "param", edit ? v : nullptr, edit ? sizeof(MuxerSoundEdit) : 0, id);
    },
    [](MuxerComponent*, uint32_t, void*) { return 0u; },
    [](MuxerComponent*) { return 4u; },
};

}  // namespace

std::vector<MuxerCall> RecordingMuxer::Samples(const std::string& what) const {
  std::vector<MuxerCall> out;
  for (const MuxerCall& c : calls)
    if (c.what == what) out.push_back(c);
  return out;
}

RecordingMuxer* NewRecordingMuxer() {
  void* memory = MMemAlloc(nullptr, sizeof(RecordingMuxer));
  auto* m = new (memory) RecordingMuxer();
  m->base.ops = &kRecordingOps;
  return m;
}

// ---- synthetic input ----

std::vector<uint8_t> Picture(uint32_t width, uint32_t height, int index) {
  std::vector<uint8_t> p(size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2));
  uint8_t* y = p.data();
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t c = 0; c < width; ++c) y[r * width + c] = uint8_t((c * 2 + r + index * 3) ^ (r * 5 / 7));
  for (size_t i = size_t(width) * height; i < p.size(); ++i) p[i] = uint8_t(128 + (i + index) % 32);
  return p;
}

std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, size_t samplesPerChannel, double hz) {
  std::vector<int16_t> pcm(samplesPerChannel * channels);
  uint32_t noise = 12345;
  for (size_t i = 0; i < samplesPerChannel; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      noise = noise * 1103515245 + 12345;
      const double v = 9000 * std::sin(2 * M_PI * hz * (c + 1) * double(i) / rate) + double(int(noise >> 16) % 600 - 300);
      pcm[i * channels + c] = int16_t(std::lround(v));
    }
  return pcm;
}

}  // namespace writertest
