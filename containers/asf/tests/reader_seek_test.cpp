// Seeking: through the simple index (with and without a preroll) and by the interpolating
// search, forward seeks, the next key frame, audio seeks, and whether a clip is seekable.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "containers/asf/asf_guids.h"
#include "containers/asf/tests/asf_test_support.h"

namespace {

using asftest::Bytes;
using asftest::MemoryFile;

struct SeekClip {
  std::vector<uint32_t> videoTimes, keyTimes, audioTimes;
  Bytes file;
};

// 20 s of 15 frames/s video with a key frame every 9 to 17 frames (so key frames lie
// further apart than the index interval and the search's 500 ms), and 46 ms audio frames.
SeekClip MakeClip(uint32_t preroll, uint32_t indexInterval, uint32_t packetSize = 1000) {
  SeekClip c;
  asfgen::Writer w;
  w.SetPreroll(preroll);
  w.SetPacketSize(packetSize);
  const int video = w.AddVideoStream(asftest::Video("MP4S", 64, 48, 0));
  const int audio = w.AddAudioStream(asftest::Wma2());
  uint32_t nextKey = 0, gop = 9, audioTime = 0;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t t = 1000 * i / 15 + 20;
    const bool key = i == nextKey;
    if (key) {
      nextKey += gop;
      gop = gop == 17 ? 9 : gop + 4;
      c.keyTimes.push_back(t);
    }
    for (; audioTime <= t; audioTime += 46) {
      w.WritePayload(audio, audioTime, true, asftest::Content(audioTime, 200));
      c.audioTimes.push_back(audioTime);
    }
    w.WritePayload(video, t, key, asftest::Content(i, key ? 3000 : 400));
    c.videoTimes.push_back(t);
  }
  c.file = w.Finish(indexInterval);
  return c;
}

// The last of the times at or before t; 0xFFFFFFFF when there is none.
uint32_t LastAtOrBefore(const std::vector<uint32_t>& times, uint32_t t) {
  uint32_t found = 0xFFFFFFFF;
  for (uint32_t x : times)
    if (x <= t) found = x;
  return found;
}

size_t IndexOf(const std::vector<uint32_t>& times, uint32_t t) {
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] == t) return i;
  return times.size();
}

void ExpectBackwardSeeks(AsfReader* reader, const SeekClip& c, const char* what) {
  SCOPED_TRACE(what);
  AsfReaderSetOption(reader, ASF_OPTION_CONFIG_IN_BAND, 0);
  // Times in a jumbled order, so that the reader moves both ways.
  for (uint32_t k = 0; k < 200; ++k) {
    const uint32_t t = 25 + (k * 7919) % 19900;
    uint32_t reached = t;
    ASSERT_EQ(AsfReaderSeekVideo(reader, 0, &reached), ASF_OK) << t;
    const uint32_t want = LastAtOrBefore(c.keyTimes, t);
    ASSERT_EQ(reached, want) << t;
    // The next frame read is that key frame.
    const asftest::ReadFrame f = asftest::ReadVideo(reader);
    ASSERT_EQ(f.time, want);
    ASSERT_EQ(f.key, 1u);
    ASSERT_EQ(f.data, asftest::Content(uint32_t(IndexOf(c.videoTimes, want)), 3000));
  }
}

TEST(AsfSeek, ThroughTheIndexWithAndWithoutAPreroll) {
  for (uint32_t preroll : {0u, 3000u, 5000u}) {
    const SeekClip c = MakeClip(preroll, 1000);
    MemoryFile f(c.file);
    ASSERT_EQ(f.rc, ASF_OK);
    uint32_t distinct = 0;
    AsfReaderQuery(f.reader, ASF_QUERY_INDEX_PACKETS, &distinct);
    ASSERT_GT(distinct, 10u) << preroll;
    ExpectBackwardSeeks(f.reader, c, preroll ? "with a preroll" : "preroll 0");
  }
}

TEST(AsfSeek, ByTheInterpolatingSearchWithoutAnIndex) {
  for (uint32_t packetSize : {300u, 1000u, 8000u}) {
    const SeekClip c = MakeClip(3000, 0, packetSize);
    MemoryFile f(c.file);
    ASSERT_EQ(f.rc, ASF_OK);
    ExpectBackwardSeeks(f.reader, c, "no index");
    // The same target twice, and a target inside the range found, land alike.
    uint32_t first = 9000, second = 9000, inside = 0;
    ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &first), ASF_OK);
    inside = first + (9000 - first) / 2;
    ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &second), ASF_OK);
    EXPECT_EQ(second, first);
    ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &inside), ASF_OK);
    EXPECT_EQ(inside, first);
  }
}

TEST(AsfSeek, TargetsBeforeTheFirstKeyFrameOrPastTheEnd) {
  for (uint32_t interval : {0u, 1000u}) {
    const SeekClip c = MakeClip(3000, interval);
    MemoryFile f(c.file);
    ASSERT_EQ(f.rc, ASF_OK);
    uint32_t t = 10;  // the first frame is at 20 ms
    EXPECT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), interval ? ASF_BAD_FORMAT : ASF_OUTSIDE_CLIP);
    AsfClipRecord clip;
    AsfReaderGetClipRecord(f.reader, &clip);
    t = clip.durationMs;
    EXPECT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_OUTSIDE_CLIP);
    EXPECT_EQ(asftest::ReadVideo(f.reader).rc, ASF_END);  // the position is at the end
    t = 0;
    ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_OK);
    EXPECT_EQ(asftest::ReadVideo(f.reader).time, 20u);
  }
}

TEST(AsfSeek, DamagedIndexEntries) {
  SeekClip c = MakeClip(3000, 1000);
  Bytes& file = c.file;
  // The simple index: its entry count at 52, the 6-byte entries from 56.
  const size_t index = asftest::FindObject(file, asf::kSimpleIndexObject);
  const uint32_t count = file[index + 52] | file[index + 53] << 8;
  ASSERT_EQ(count, (std::max(c.videoTimes.back(), c.audioTimes.back()) + 3000) / 1000 + 1);
  const size_t entry5 = index + 56 + 5 * 6;
  file[entry5 + 4] = file[entry5 + 5] = 0;  // no packets
  file[index + 52] = 8;                     // the later entries cut off
  MemoryFile f(file);
  ASSERT_EQ(f.rc, ASF_OK);
  uint32_t t = 2500;  // (2500 + 3000) / 1000 = entry 5
  EXPECT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_NO_PAYLOAD);
  t = 5100;  // entry 8
  EXPECT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_OUTSIDE_CLIP);
  t = 1200;
  EXPECT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_OK);
  EXPECT_EQ(t, LastAtOrBefore(c.keyTimes, 1200));
  // An index that names packets past the data finds no key frame.
  for (uint32_t e = 0; e < 8; ++e) file[index + 56 + e * 6 + 3] = 0x7F;
  MemoryFile far(file);
  ASSERT_EQ(far.rc, ASF_OK);
  t = 1200;
  EXPECT_EQ(AsfReaderSeekVideo(far.reader, 0, &t), ASF_BAD_FORMAT);
}

TEST(AsfSeek, ForwardSeeksLandOnTheNextKeyFrame) {
  for (uint32_t interval : {0u, 1000u}) {
    const SeekClip c = MakeClip(3000, interval);
    MemoryFile f(c.file);
    ASSERT_EQ(f.rc, ASF_OK);
    ASSERT_EQ(AsfReaderSetOption(f.reader, ASF_OPTION_FORWARD_SEEK, 1), ASF_OK);
    uint32_t previous = 0;
    for (uint32_t t : {1000u, 3000u, 3100u, 9000u, 15000u}) {
      uint32_t reached = t;
      ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &reached), ASF_OK) << t;
      uint32_t want = 0;
      for (uint32_t k : c.keyTimes)
        if (k >= t && k >= previous) {
          want = k;
          break;
        }
      EXPECT_EQ(reached, want) << t;
      previous = reached;
    }
    // A target below the last one seeks back as usual.
    uint32_t back = 2000;
    ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &back), ASF_OK);
    EXPECT_EQ(back, LastAtOrBefore(c.keyTimes, 2000));
  }
}

TEST(AsfSeek, NextKeyFrameAndNextFrame) {
  const SeekClip c = MakeClip(3000, 1000);
  MemoryFile f(c.file);
  ASSERT_EQ(f.rc, ASF_OK);
  AsfReaderSetOption(f.reader, ASF_OPTION_CONFIG_IN_BAND, 0);
  // Read a few frames, then ask for the next key frame without moving.
  for (int i = 0; i < 3; ++i) asftest::ReadVideo(f.reader);
  uint32_t next = 0;
  ASSERT_EQ(AsfReaderQuery(f.reader, ASF_QUERY_NEXT_KEY, &next), ASF_OK);
  EXPECT_EQ(next, c.keyTimes[1]);
  EXPECT_EQ(asftest::ReadVideo(f.reader).time, c.videoTimes[3]);
  // Mode 1 moves there.
  uint32_t t = kAsfNextFrame;
  ASSERT_EQ(AsfReaderSeekVideo(f.reader, 1, &t), ASF_OK);
  EXPECT_EQ(t, c.keyTimes[1]);
  EXPECT_EQ(asftest::ReadVideo(f.reader).time, c.keyTimes[1]);
  t = kAsfNextFrame;
  ASSERT_EQ(AsfReaderSeekVideo(f.reader, 1, &t), ASF_OK);
  EXPECT_EQ(t, c.keyTimes[2]);
  // Mode 0 moves on by the average frame duration from the position (the next frame's time).
  asftest::ReadVideo(f.reader);
  const size_t at = IndexOf(c.videoTimes, c.keyTimes[2]) + 1;
  AsfClipRecord clip;
  AsfReaderGetClipRecord(f.reader, &clip);
  size_t want = at;
  while (c.videoTimes[want] < c.videoTimes[at] + clip.frameDurationMs) ++want;
  ASSERT_GT(want, at);
  t = kAsfNextFrame;
  ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_OK);
  EXPECT_EQ(t, c.videoTimes[want]);
  // No key frame ahead of the last one.
  t = c.keyTimes.back() + 1;
  ASSERT_EQ(AsfReaderSeekVideo(f.reader, 0, &t), ASF_OK);
  asftest::ReadVideo(f.reader);
  EXPECT_EQ(AsfReaderQuery(f.reader, ASF_QUERY_NEXT_KEY, &next), ASF_OUTSIDE_CLIP);
  t = kAsfNextFrame;
  EXPECT_EQ(AsfReaderSeekVideo(f.reader, 1, &t), ASF_OUTSIDE_CLIP);
}

TEST(AsfSeek, AudioSeeks) {
  const SeekClip c = MakeClip(3000, 1000);
  MemoryFile f(c.file);
  ASSERT_EQ(f.rc, ASF_OK);
  for (uint32_t t : {13000u, 5u, 46u, 4999u, 19950u, 700u}) {
    uint32_t reached = t;
    ASSERT_EQ(AsfReaderSeekAudio(f.reader, &reached), ASF_OK) << t;
    EXPECT_EQ(reached, LastAtOrBefore(c.audioTimes, t));
    const asftest::ReadFrame frame = asftest::ReadAudio(f.reader);
    EXPECT_EQ(frame.time, reached);
    EXPECT_EQ(frame.data, asftest::Content(reached, 200));
  }
  // On by one frame (46 ms) from the position, which is past the frame just read.
  for (uint32_t next : {kAsfNextFrame, kAsfNextFrame - 1}) {
    uint32_t t = next;
    ASSERT_EQ(AsfReaderSeekAudio(f.reader, &t), ASF_OK);
    EXPECT_EQ(t, 700u - 700u % 46 + 46 * (next == kAsfNextFrame ? 2 : 3));
  }
  uint32_t t = 0;
  ASSERT_EQ(AsfReaderSeekAudio(f.reader, &t), ASF_OK);
  EXPECT_EQ(asftest::ReadAudio(f.reader).time, 0u);
  AsfClipRecord clip;
  AsfReaderGetClipRecord(f.reader, &clip);
  t = clip.durationMs;
  EXPECT_EQ(AsfReaderSeekAudio(f.reader, &t), ASF_OUTSIDE_CLIP);
}

TEST(AsfSeek, WhichClipsAreSeekable) {
  const struct {
    const char* what;
    bool video, audio;
    uint32_t interval;
    uint32_t forward;
    uint32_t seekable;
  } cases[] = {{"sound alone", false, true, 0, 0, 1},
               {"video without an index", true, true, 0, 0, 0},
               {"video with an index", true, true, 1000, 0, 1},
               {"forward seeks, key frames 1.6 s apart", true, true, 1000, 1, 1},
               {"an index of one packet", true, false, 1000, 0, 0}};
  for (const auto& c : cases) {
    asfgen::Writer w;
    const int video = c.video ? w.AddVideoStream(asftest::Video("MP4S")) : 0;
    const int audio = c.audio ? w.AddAudioStream(asftest::Wma2()) : 0;
    for (uint32_t i = 0; i < (c.audio ? 300u : 3u); ++i) {
      if (video) w.WritePayload(video, i * 66, i % 25 == 0, asftest::Content(i, c.audio ? 600 : 10));
      if (audio) w.WritePayload(audio, i * 66, true, asftest::Content(i, 200));
    }
    MemoryFile f(w.Finish(c.interval));
    ASSERT_EQ(f.rc, ASF_OK) << c.what;
    AsfReaderSetOption(f.reader, ASF_OPTION_FORWARD_SEEK, c.forward);
    EXPECT_EQ(AsfReaderIsSeekable(f.reader), c.seekable) << c.what;
  }
  // Forward seeks in a clip whose key frames lie more than 10 s apart on average.
  asfgen::Writer w;
  const int video = w.AddVideoStream(asftest::Video("MP4S"));
  for (uint32_t i = 0; i < 100; ++i) w.WritePayload(video, i * 500, i % 40 == 0, asftest::Content(i, 2000));
  MemoryFile sparse(w.Finish(1000));
  ASSERT_EQ(sparse.rc, ASF_OK);
  EXPECT_EQ(AsfReaderIsSeekable(sparse.reader), 1u);
  AsfReaderSetOption(sparse.reader, ASF_OPTION_FORWARD_SEEK, 1);
  EXPECT_EQ(AsfReaderIsSeekable(sparse.reader), 0u);  // 50 s / 3 distinct packets
}

}  // namespace
