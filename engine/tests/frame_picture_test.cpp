// RenderFramePictureAt over a scripted media source: what it draws when reads fail; and the
// clip processor's sound over the same source when it gives PCM of another sample size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/clips/clip_item.h"
#include "engine/clips/clip_processor.h"
#include "engine/clips/media_object.h"
#include "engine/frame_picture.h"
#include "engine/media_link.h"
#include "engine/result.h"
#include "platform/component.h"

namespace {

constexpr uint32_t kW = 16, kH = 16;

// How the scripted source answers: frames of one grey level each, then a failure.
struct SourceScript {
  uint32_t goodFrames = 0;
  uint32_t failure = 16392;
  uint32_t reads = 0;
  int live = 0;
  uint32_t soundBits = 0;  // 0: no sound; else mono 8000 Hz PCM of this size, one level
};
SourceScript& FrameScript() {
  static SourceScript script;
  return script;
}

struct SourceDouble {
  mlink::Source base;
  uint32_t soundMs = 0;
};

void Destroy(void* c, uint32_t flags) {
  --FrameScript().live;
  if (flags & 1) delete static_cast<SourceDouble*>(c);
}
uint32_t Open(MediaSource*, const WCHAR*) { return 0; }
uint32_t Plain(MediaSource*) { return 0; }
uint32_t ClipInfoOf(MediaSource*, ClipInfo* info) {
  *info = {MakeTypeCode("mp4 "), 4000, kW, kH, 0, 66, FrameScript().soundBits ? 1u : 0u, 1, 0};
  return 0;
}
constexpr int16_t kLevel = 8000;
uint32_t SoundOf(MediaSource*, AudioInfo* info) {
  const uint32_t bits = FrameScript().soundBits;
  if (!bits) return 4;
  *info = {MakeTypeCode("pcm "), 4000, 1, bits, 0, 8000, 8000 * bits, 0};
  return 0;
}
// 100 ms a read, every sample at kLevel (unsigned for 8 bits).
uint32_t ReadSound(MediaSource* s, uint8_t* buffer, uint32_t capacity, uint32_t* bytes,
                   uint32_t* time, uint32_t* duration) {
  const uint32_t bits = FrameScript().soundBits;
  auto* source = reinterpret_cast<SourceDouble*>(s);
  if (!bits) return 4;
  if (source->soundMs >= 4000) return 12290;
  const uint32_t size = 800 * bits / 8;
  if (capacity < size) return 3;
  for (uint32_t i = 0; i < 800; ++i) {
    if (bits == 8) buffer[i] = uint8_t(128 + (kLevel >> 8));
    else std::memcpy(buffer + 2 * i, &kLevel, 2);
  }
  *bytes = size;
  *time = source->soundMs;
  *duration = 100;
  source->soundMs += 100;
  return 0;
}
uint32_t NoVideo(MediaSource*, VideoInfo*) { return 4; }
uint32_t Read(MediaSource*, uint8_t* buffer, uint32_t capacity, SourcePicture* picture,
              uint32_t* time, uint32_t* duration) {
  SourceScript& s = FrameScript();
  if (s.reads >= s.goodFrames) return s.failure;
  const uint32_t n = s.reads++;
  // Y of level 60 + 40 n, neutral chroma: a grey picture per frame.
  std::memset(buffer, int(60 + 40 * n), kW * kH);
  std::memset(buffer + kW * kH, 128, kW * kH / 2);
  (void)capacity;
  *picture = {kW, kH, 0, 1};
  *time = n * 100;
  *duration = 100;
  return 0;
}
uint32_t NotSeekable(MediaSource*) { return 0; }
uint32_t Seek(MediaSource*, uint32_t*, uint32_t) { return 4; }
uint32_t Type(MediaSource*, uint32_t*) { return 4; }
uint32_t Set(MediaSource*, uint32_t, uintptr_t) { return 0; }
uint32_t Get(MediaSource*, uint32_t id, void* value) {
  if (id != mlink::kSourceFrameFormat) return 4;
  uint32_t* words = static_cast<uint32_t*>(value);
  words[0] = kW;
  words[1] = kH;
  words[2] = kW * kH * 3 / 2;
  words[3] = 1;
  words[4] = 0;
  return 0;
}

const MediaSourceOps kOps = {Destroy, Open,      Plain,       Plain, ClipInfoOf, SoundOf, NoVideo,
                             Read,    ReadSound, NotSeekable, Seek,  Seek,       Type,    Set,
                             Get,     nullptr,  nullptr,     nullptr, nullptr};

}  // namespace

// The factory's "mops" maker in this test program.
extern "C" void* NewMediaSourceComponent(uint32_t) {
  ++FrameScript().live;
  return new SourceDouble{{&kOps}, 0};
}

namespace {

class FramePicture : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameScript() = SourceScript();
    ASSERT_EQ(CompFactory::Init(), 0u);
  }
  void TearDown() override {
    CompFactory::Release();
    EXPECT_EQ(FrameScript().live, 0);  // the source is released on every way out
  }
};

TEST_F(FramePicture, NoFrameReadLeavesTheBufferUntouched) {
  FrameScript().goodFrames = 0;
  FrameScript().failure = 16392;
  std::vector<uint8_t> picture(kW * kH * 3, 0xA5);
  uint32_t size = uint32_t(picture.size()), w = kW, h = kH;
  EXPECT_EQ(RenderFramePictureAt(u"\\c.mp4", 250, picture.data(), &size, 1, &w, &h, nullptr, 0, 0), 16392u);
  for (uint8_t b : picture) ASSERT_EQ(b, 0xA5);
}

TEST_F(FramePicture, ALaterFailureKeepsTheLastFrameRead) {
  FrameScript().goodFrames = 2;  // frames 0-100 and 100-200 ms; the time asked is 250
  std::vector<uint8_t> picture(kW * kH * 3, 0);
  uint32_t size = uint32_t(picture.size()), w = kW, h = kH;
  ASSERT_EQ(RenderFramePictureAt(u"\\c.mp4", 250, picture.data(), &size, 1, &w, &h, nullptr, 0, 0), 0u);
  EXPECT_EQ(picture[0], 100);  // the second frame's grey
  EXPECT_EQ(picture[picture.size() - 1], 100);
}

TEST_F(FramePicture, TheFrameThatHoldsTheTime) {
  FrameScript().goodFrames = 5;
  struct Case {
    uint32_t ms;
    uint8_t grey;
  } cases[] = {{0, 60}, {99, 60}, {100, 100}, {150, 100}, {200, 140}, {399, 180}};
  for (const Case& c : cases) {
    FrameScript().reads = 0;
    std::vector<uint8_t> picture(kW * kH * 3, 0);
    uint32_t size = uint32_t(picture.size()), w = kW, h = kH;
    ASSERT_EQ(RenderFramePictureAt(u"\\c.mp4", c.ms, picture.data(), &size, 1, &w, &h, nullptr, 0, 0), 0u);
    EXPECT_EQ(picture[0], c.grey) << c.ms;
  }
}

TEST_F(FramePicture, ProcessorSoundTakesOnly16BitPcm) {
  // A sound item over a second of the source, read in the output format asked for: 16-bit
  // PCM comes through (converted when the format differs), 8-bit PCM, which no decoder gives
  // and the converter refuses, is silence, and the reading goes on to the end.
  struct Case {
    uint32_t bits, rate, channels;
    int16_t want;
  } cases[] = {{16, 8000, 1, kLevel}, {16, 16000, 2, kLevel}, {8, 8000, 1, 0}, {8, 16000, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits to " + std::to_string(c.rate));
    FrameScript().soundBits = c.bits;
    MediaObject* timeline = MediaObjectCreate();
    ClipItem* item = CreateElement(kSoundItem);
    SetElementSource(item, u"\\s.mp4", 0, 1000, 0, 1000);
    timeline->sounds.AddTail(item);
    ClipProcessor* processor = ClipProcessor::Create();
    ASSERT_EQ(processor->Init(timeline, 16, 16, nullptr), 0u);
    MediaObjectRelease(timeline);
    processor->SetOutputAudioFormat(c.rate, c.channels);
    ASSERT_EQ(processor->Open(), 0u);
    std::vector<int16_t> all, block(c.rate / 10 * c.channels);
    for (int guard = 0; guard < 100; ++guard) {
      uint32_t bytes = 0, time = 0, duration = 0;
      const uint32_t rc = processor->ReadAudioFrame(reinterpret_cast<uint8_t*>(block.data()),
                                                    uint32_t(block.size() * 2), &bytes, &time, &duration);
      if (rc == 12290) break;
      ASSERT_EQ(rc, 0u);
      all.insert(all.end(), block.begin(), block.begin() + bytes / 2);
    }
    ASSERT_EQ(all.size(), size_t(c.rate) * c.channels);
    // The converter's first and last few samples ramp; the middle holds the level.
    for (size_t i = all.size() / 4; i < all.size() * 3 / 4; ++i) ASSERT_NEAR(all[i], c.want, 2) << i;
    processor->Close();
    EXPECT_EQ(processor->OpenSources(), 0u);
    processor->Destroy();
  }
}

}  // namespace
