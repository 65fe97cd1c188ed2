// The stream reader on ffmpeg's ADTS files (with tags and garbage around them), ADIF files
// built from their blocks, hand-made frames for the edge cases, and a decoder configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/tests/fixtures.h"
#include "codecs/aactables/aac_tables.h"
#include "containers/aac/aac_reader.h"
#include "platform/stream.h"

namespace aacstream {
namespace {

using aactest::BitWriter;
using Bytes = std::vector<uint8_t>;

struct Frame {
  size_t offset, length;
};

// The frames of a clean ADTS stream starting at `from`.
std::vector<Frame> AdtsFrames(const Bytes& file, size_t from = 0) {
  std::vector<Frame> frames;
  for (size_t at = from; at + 7 <= file.size() && file[at] == 0xFF;) {
    const size_t length = size_t((file[at + 3] & 3) << 11 | file[at + 4] << 3 | file[at + 5] >> 5);
    frames.push_back({at, length});
    at += length;
  }
  return frames;
}

// A silent raw data block of one single or pair element.
Bytes SilentBlock(int channels) {
  BitWriter w;
  w.Put(channels == 2 ? 1 : 0, 3);
  w.Put(0, 4);
  if (channels == 2) w.Put(0, 1);  // separate windows
  for (int c = 0; c < channels; ++c) {
    w.Put(100, 8);
    w.Put(0, 11);  // long window, no bands, no prediction
    w.Put(0, 3);   // no pulses, TNS or gain control
  }
  w.Put(7, 3);
  w.AlignZero();
  return w.Bytes();
}

Bytes SilentAdts(int index, int channels, int frames, bool crc = false) {
  Bytes out;
  for (int i = 0; i < frames; ++i) {
    const Bytes f = aactest::AdtsFrame(SilentBlock(channels), index, channels, crc);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// An ADIF file of the blocks of an ADTS stream, its programme built from the first header.
Bytes AdifOf(const Bytes& adts, uint32_t bit_rate) {
  const std::vector<Frame> frames = AdtsFrames(adts);
  const uint8_t* h = adts.data();
  const int index = (h[2] >> 2) & 15, channels = ((h[2] & 1) << 2) | (h[3] >> 6);
  BitWriter w;
  for (char c : std::string("ADIF")) w.Put(uint8_t(c), 8);
  w.Put(0, 3);  // no copyright id, copy, home
  w.Put(1, 1);  // variable rate: no buffer fullness
  w.Put(bit_rate, 23);
  w.Put(0, 4);  // one programme
  w.Put(0, 4);
  w.Put(1, 2);  // LC
  w.Put(uint32_t(index), 4);
  w.Put(1, 4);  // one front element
  w.Put(0, 4 + 4 + 2 + 3 + 4 + 3);
  w.Put(channels == 2, 1);
  w.Put(0, 4);
  w.AlignZero();
  w.Put(0, 8);  // no comment
  Bytes out = w.Bytes();
  for (const Frame& f : frames) {
    const size_t header = (adts[f.offset + 1] & 1) ? 7 : 9;
    out.insert(out.end(), adts.begin() + long(f.offset + header), adts.begin() + long(f.offset + f.length));
  }
  return out;
}

Bytes Id3v2(size_t body) {
  Bytes tag = {'I', 'D', '3', 4, 0, 0, uint8_t(body >> 21 & 0x7F), uint8_t(body >> 14 & 0x7F),
               uint8_t(body >> 7 & 0x7F), uint8_t(body & 0x7F)};
  tag.resize(10 + body, 0);
  return tag;
}

Bytes Id3v1() {
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  std::memset(tag.data() + 3, 0xFF, 30);  // a title of 0xFF bytes, no sync for the scan
  return tag;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A reader over a copy of `file` in memory.
class Opened {
 public:
  explicit Opened(const Bytes& file, uint32_t limit = 0, uint32_t probe = 1, uint32_t strip = 0) : data_(file) {
    stream_ = MStreamOpenMemory(data_.empty() ? nullptr : data_.data(), int(data_.size()));
    reader_ = AacReaderCreate(stream_);
    AacReaderSetOption(reader_, kAacOptionStripHeaders, &strip);
    rc = AacReaderOpen(kAacSourceFile, &info, limit, probe, reader_);
  }
  ~Opened() {
    aac::AacStreamInfoFree(&info);
    AacReaderDestroy(reader_);
    MStreamClose(stream_);
  }
  AacReader* r() { return reader_; }

  struct Read {
    Bytes data;
    uint32_t time = 0, duration = 0;
  };
  // Every frame to the end.
  std::vector<Read> ReadAll() {
    std::vector<Read> out;
    for (;;) {
      Read f;
      f.data.resize(kAacLargestFrame);
      uint32_t length = 0;
      const int result = AacReaderReadFrame(reader_, f.data.data(), uint32_t(f.data.size()), &length, &f.time, &f.duration);
      if (result != 0) {
        EXPECT_EQ(result, kAacReaderEnd);
        return out;
      }
      f.data.resize(length);
      out.push_back(f);
    }
  }
  uint32_t NextTime() {
    Bytes frame(kAacLargestFrame);
    uint32_t length = 0, time = 0, duration = 0;
    EXPECT_EQ(AacReaderReadFrame(reader_, frame.data(), uint32_t(frame.size()), &length, &time, &duration), 0);
    return time;
  }

  int rc = -1;
  aac::AacStreamInfo info{};

 private:
  Bytes data_;
  MStream* stream_ = nullptr;
  AacReader* reader_ = nullptr;
};

std::string Ffmpeg(const std::string& name, int rate, int channels, const std::string& bitrate) {
  return aactest::EncodeAdts(name, rate, channels, bitrate, "-aac_pns 0", aactest::TonesSource(1.5));
}

// Every frame of the file comes out whole, in order, at n x 1024000 / rate ms.
void ExpectFramesOf(Opened& o, const Bytes& adts, const std::vector<Frame>& frames, uint32_t rate) {
  const std::vector<Opened::Read> got = o.ReadAll();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Bytes want(adts.begin() + long(frames[i].offset), adts.begin() + long(frames[i].offset + frames[i].length));
    ASSERT_EQ(got[i].data, want) << "frame " << i;
    EXPECT_EQ(got[i].time, AacFrameTime(uint32_t(i), rate)) << "frame " << i;
    EXPECT_EQ(got[i].duration, 1024000 / rate);
  }
}

TEST(AacReader, TimeStampsRoundTheFrameTimes) {
  EXPECT_EQ(AacFrameTime(100, 44100), 2322u);
  EXPECT_EQ(AacFrameTime(100, 8000), 12800u);
  EXPECT_EQ(AacFrameTime(3, 48000), 64u);
  EXPECT_EQ(AacFrameTime(1, 22050), 46u);
}

TEST(AacReader, ReadsFfmpegFilesWithTagsAndGarbageAroundThem) {
  const std::string path = Ffmpeg("reader_44k_stereo", 44100, 2, "96k");
  if (path.empty()) GTEST_SKIP() << "ffmpeg is missing";
  const Bytes adts = aactest::ReadFile(path);
  const std::vector<Frame> frames = AdtsFrames(adts);
  ASSERT_GT(frames.size(), 50u);
  Bytes garbage(300, 0x55);
  garbage[10] = 0xFF;  // a sync with a plausible header that no frame follows
  garbage[11] = 0xF1;
  struct Case {
    const char* name;
    Bytes file;
    size_t first;
  };
  const Bytes ape = Cat({Bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'}, Bytes(56, 0xFF)});
  const Case cases[] = {
      {"plain", adts, 0},
      {"ID3v2 and garbage before", Cat({Id3v2(1000), garbage, adts}), 1310},
      {"ID3v1 after", Cat({adts, Id3v1()}), 0},
      {"APE tag after", Cat({adts, ape}), 0},
      {"Lyrics3 and ID3v1 after", Cat({adts, Bytes{'L', 'Y', 'R', 'I', 'C', 'S', 'B', 'E', 'G', 'I', 'N', 0xFF, 0xF1}, Id3v1()}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.file);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.info.container, uint32_t(aac::kAacAdts));
    EXPECT_EQ(o.info.object_type, 2u);
    EXPECT_EQ(o.info.channels, 2u);
    EXPECT_EQ(o.info.sample_rate, 44100u);
    EXPECT_EQ(o.info.sbr_mode, uint32_t(aac::kSbrNone));  // walked: no SBR data
    EXPECT_EQ(o.info.first_frame_offset, c.first);
    EXPECT_EQ(o.info.frame_count, frames.size());
    EXPECT_EQ(o.info.duration_ms, AacFrameTime(uint32_t(frames.size()), 44100));
    EXPECT_NEAR(o.info.bit_rate_kbps, 96, 12);
    EXPECT_TRUE(AacReaderIsAdts(o.r()));
    std::vector<Frame> shifted = frames;
    for (Frame& f : shifted) f.offset += c.first;
    ExpectFramesOf(o, c.file, shifted, 44100);
  }
}

TEST(AacReader, ReadsAdifFilesBuiltFromFfmpegBlocks) {
  for (int channels : {1, 2}) {
    const std::string path = Ffmpeg("reader_adif_" + std::to_string(channels), 32000, channels, "64k");
    if (path.empty()) GTEST_SKIP() << "ffmpeg is missing";
    const Bytes adts = aactest::ReadFile(path);
    const std::vector<Frame> frames = AdtsFrames(adts);
    const Bytes adif = AdifOf(adts, 64000);
    Opened o(adif);
    ASSERT_EQ(o.rc, 0) << channels;
    EXPECT_EQ(o.info.container, uint32_t(aac::kAacAdif));
    EXPECT_EQ(o.info.channels, uint32_t(channels));
    EXPECT_EQ(o.info.sample_rate, 32000u);
    ASSERT_NE(o.info.program, nullptr);
    EXPECT_EQ(o.info.frame_count, frames.size());
    EXPECT_EQ(o.info.duration_ms, AacFrameTime(uint32_t(frames.size()), 32000));
    // The walked bit rate: the blocks' bytes over their time.
    uint64_t audio = 0;
    for (const Frame& f : frames) audio += f.length - 7;
    const uint64_t span = (frames.size() * ((uint64_t{1024000} << 10) / 32000 + 0)) >> 10;
    EXPECT_NEAR(o.info.bit_rate_kbps, double(audio * 8 / span), 1.0);
    EXPECT_FALSE(AacReaderIsAdts(o.r()));
    const std::vector<Opened::Read> got = o.ReadAll();
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data.size(), frames[i].length - 7) << i;
      EXPECT_EQ(got[i].time, AacFrameTime(uint32_t(i), 32000)) << i;
    }
    int32_t reached = 0;
    EXPECT_EQ(AacReaderSeek(o.r(), kAacSeekToBytes, 500, &reached), kAacReaderBadSeek);
    ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekFrames, 640, &reached), 0);
    EXPECT_EQ(reached, 640);  // frame 20 at 32 ms a frame
    EXPECT_EQ(o.NextTime(), 640u);
  }
  // A header and no block that the walk accepts fails.
  Bytes empty = AdifOf(SilentAdts(4, 1, 1), 1000);
  empty.resize(empty.size() - SilentBlock(1).size());
  empty.insert(empty.end(), 40, 0xFF);
  Opened o(empty);
  EXPECT_EQ(o.rc, kAacReaderFormat);
}

// SBR modes by rate when the first frame is not walked, and what a walk decides.
TEST(AacReader, ChoosesTheSbrModeAsTheDecoderDoes) {
  struct Case {
    int index;
    uint32_t probe;
    aac::AacSbrMode mode;
  };
  const Case cases[] = {
      {7, 0, aac::kSbrImplicitDouble},  // 22050 Hz
      {11, 0, aac::kSbrImplicitDouble},  // 8000 Hz
      {3, 0, aac::kSbrCoreRate},  // 48000 Hz
      {0, 0, aac::kSbrNone},  // 96000 Hz
      {7, 1, aac::kSbrNone},  // walked, nothing found: the stream's own rate
  };
  for (const Case& c : cases) {
    Opened o(SilentAdts(c.index, 1, 4), 0, c.probe);
    ASSERT_EQ(o.rc, 0) << c.index;
    aac::AacStreamInfo want{};
    want.sample_rate = uint32_t(aac::SamplingRate(c.index));
    aac::AacSetSbrMode(&want, c.mode, 2 * want.sample_rate);
    EXPECT_EQ(o.info.sbr_mode, want.sbr_mode) << c.index;
    EXPECT_EQ(o.info.sample_rate, want.sample_rate) << c.index;
  }
  // SBR data behind the first frame's channel element.
  BitWriter w;
  w.Put(0, 3);
  w.Put(0, 4);
  w.Put(100, 8);
  w.Put(0, 14);
  w.Put(6, 3);  // fill: 2 bytes of SBR extension
  w.Put(2, 4);
  w.Put(13, 4);
  w.Put(0, 12);
  w.Put(7, 3);
  w.AlignZero();
  const Bytes sbr = aactest::AdtsFrame(w.Bytes(), 6, 1);
  Opened o(Cat({sbr, SilentAdts(6, 1, 3)}), 0, 1);
  ASSERT_EQ(o.rc, 0);
  aac::AacStreamInfo want{};
  want.sample_rate = 24000;
  aac::AacSetSbrMode(&want, aac::kSbrImplicitDouble, 48000);
  EXPECT_EQ(o.info.sbr_mode, want.sbr_mode);
  EXPECT_EQ(o.info.sample_rate, want.sample_rate);
}

TEST(AacReader, StripsHeadersAndKeepsAFrameThatDoesNotFit) {
  const Bytes file = Cat({SilentAdts(4, 2, 2, true), SilentAdts(4, 2, 2, false)});
  const std::vector<Frame> frames = AdtsFrames(file);
  Opened o(file, 0, 1, 1);
  ASSERT_EQ(o.rc, 0);
  Bytes buffer(kAacLargestFrame);
  uint32_t length = 0, time = 0, duration = 0;
  ASSERT_EQ(AacReaderReadFrame(o.r(), buffer.data(), 2, &length, &time, &duration), kAacReaderTooSmall);
  EXPECT_EQ(length, frames[0].length - 9);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(AacReaderReadFrame(o.r(), buffer.data(), uint32_t(buffer.size()), &length, &time, &duration), 0);
    const size_t header = i < 2 ? 9 : 7;
    EXPECT_EQ(length, frames[i].length - header) << i;
    EXPECT_EQ(0, std::memcmp(buffer.data(), file.data() + frames[i].offset + header, length)) << i;
    EXPECT_EQ(time, AacFrameTime(uint32_t(i), 44100));
  }
  EXPECT_EQ(AacReaderReadFrame(o.r(), buffer.data(), uint32_t(buffer.size()), &length, &time, &duration), kAacReaderEnd);
  EXPECT_EQ(time, AacFrameTime(3, 44100));  // the last one again
}

// Headers whose length cannot be a frame are false syncs: the frames around them are read.
TEST(AacReader, PassesOverFalseSyncs) {
  for (uint32_t length : {0u, 5u, 6u, 8u, 4609u, 8191u}) {
    const Bytes good = SilentAdts(4, 1, 3);
    Bytes bad = SilentAdts(4, 1, 1, length == 8u);  // 8 is short for a header with CRC
    bad[3] = uint8_t((bad[3] & 0xFC) | (length >> 11));
    bad[4] = uint8_t(length >> 3);
    bad[5] = uint8_t((bad[5] & 0x1F) | (length & 7) << 5);
    const Bytes file = Cat({good, bad, good});
    Opened o(file);
    ASSERT_EQ(o.rc, 0) << length;
    EXPECT_EQ(o.info.frame_count, 6u) << length;
    EXPECT_EQ(o.ReadAll().size(), 6u) << length;
  }
}

TEST(AacReader, SeeksByEveryOrigin) {
  const std::string path = Ffmpeg("reader_seek_16k", 16000, 1, "32k");
  if (path.empty()) GTEST_SKIP() << "ffmpeg is missing";
  const Bytes adts = aactest::ReadFile(path);
  const std::vector<Frame> frames = AdtsFrames(adts);
  Opened o(adts);
  ASSERT_EQ(o.rc, 0);
  int32_t reached = -1;
  // Walking: to 640 ms (frame 10 at 64 ms a frame), on by 128, back by 320, and back past the start.
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekFrames, 640, &reached), 0);
  EXPECT_EQ(reached, 640);
  EXPECT_EQ(o.NextTime(), 640u);
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekStep, 128, &reached), 0);
  EXPECT_EQ(reached, 128);
  EXPECT_EQ(o.NextTime(), 832u);
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekStep, -320, &reached), 0);
  EXPECT_EQ(reached, -320);
  EXPECT_EQ(o.NextTime(), 576u);
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekStep, -5000, &reached), 0);
  EXPECT_EQ(reached, -640);
  EXPECT_EQ(o.NextTime(), 0u);
  EXPECT_EQ(AacReaderSeek(o.r(), kAacSeekFrames, -1, &reached), kAacReaderBadArg);
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekFrames, 99999, &reached), 0);  // walks to the end
  EXPECT_EQ(reached, int32_t(AacFrameTime(uint32_t(frames.size()), 16000)));

  // Jumping bytes: the next read lands on a frame near the time the bit rate gives.
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekToBytes, 1000, &reached), 0);
  EXPECT_NEAR(reached, 1000, 1);
  uint32_t t = o.NextTime();
  EXPECT_NEAR(t, 1000, 200);
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekByBytes, -500, &reached), 0);
  EXPECT_EQ(reached, -500);
  EXPECT_NEAR(o.NextTime(), int(t) - 500 + 64, 200);
  ASSERT_EQ(AacReaderSeek(o.r(), kAacSeekByBytes, 100000, &reached), 0);  // to the end of the data
  EXPECT_LT(reached, 1500);
  Bytes buffer(kAacLargestFrame);
  uint32_t length = 0, time = 0, duration = 0;
  EXPECT_EQ(AacReaderReadFrame(o.r(), buffer.data(), uint32_t(buffer.size()), &length, &time, &duration), kAacReaderEnd);
  EXPECT_EQ(AacReaderSeek(o.r(), kAacSeekToBytes, -1, &reached), kAacReaderBadSeek);
  EXPECT_EQ(AacReaderSeek(o.r(), 4, 0, &reached), kAacReaderBadSeek);
  EXPECT_EQ(AacReaderSeek(o.r(), kAacSeekStep, 0, nullptr), kAacReaderBadArg);

  // Reset: the first frame again, then every frame as at the start.
  ASSERT_EQ(AacReaderReset(o.r()), 0);
  ExpectFramesOf(o, adts, frames, 16000);
}

TEST(AacReader, EstimatesFromTheFirstFrameOrAFewFrames) {
  const Bytes file = SilentAdts(11, 1, 200);  // 8000 Hz: 128 ms a frame
  {
    Opened o(file, 1);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.info.frame_count, 200u);
    EXPECT_EQ(o.info.duration_ms, 200u * 128);
  }
  {
    // Ten frames of 11 bytes give (11 x (8000 >> 6) + 1000) / 2000 = 1 kbit/s, over which the
    // rest of the file is timed.
    Opened o(file, 10);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.info.bit_rate_kbps, 1u);
    EXPECT_EQ(o.info.duration_ms, 200u * 11 * 8);
    EXPECT_EQ(o.info.frame_count, (200u * 11 * 8 * 8000 + 512000) / 1024000);
  }
}

TEST(AacReader, OpensFromAConfigurationAndFirstFrame) {
  const uint8_t config[] = {0x12, 0x10};  // LC, 44100 Hz, two channels
  const Bytes first = SilentBlock(2);
  aac::AacConfigParams params{config, 2, 430, first.data(), first.size()};
  AacReader* r = AacReaderCreate(nullptr);
  aac::AacStreamInfo info{};
  EXPECT_EQ(AacReaderOpen(kAacSourceConfig, &info, 0, 1, r), kAacReaderBadArg);  // nothing placed
  ASSERT_EQ(AacReaderSetConfigSource(r, &params), 0);
  ASSERT_EQ(AacReaderOpen(kAacSourceConfig, &info, 0, 1, r), 0);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.sbr_mode, uint32_t(aac::kSbrNone));
  EXPECT_EQ(info.duration_ms, 430u * 1024000 / 44100);
  ASSERT_NE(info.config, nullptr);
  aac::AacStreamInfoFree(&info);
  const uint8_t main_profile[] = {0x0A, 0x10};
  params.config = main_profile;
  EXPECT_EQ(AacReaderOpen(kAacSourceConfig, &info, 0, 1, r), kAacReaderConfig);
  const uint8_t eight_channels[] = {0x12, 0x40};  // channel configuration 8
  params.config = eight_channels;
  EXPECT_EQ(AacReaderOpen(kAacSourceConfig, &info, 0, 1, r), kAacReaderConfig);
  // Opened from a configuration, it has no file to read.
  uint8_t frame[16];
  uint32_t length, time, duration;
  EXPECT_EQ(AacReaderReadFrame(r, frame, sizeof frame, &length, &time, &duration), kAacReaderNotOpen);
  AacReaderDestroy(r);
}

TEST(AacReader, RefusesBadArgumentsAndBadFiles) {
  EXPECT_EQ(AacReaderSetOption(nullptr, 0, nullptr), kAacReaderBadArg);
  AacReader* r = AacReaderCreate(nullptr);
  const uint32_t one = 1;
  EXPECT_EQ(AacReaderSetOption(r, 1, &one), kAacReaderBadArg);
  uint8_t frame[16];
  uint32_t length, time, duration;
  int32_t reached;
  EXPECT_EQ(AacReaderReadFrame(r, frame, sizeof frame, &length, &time, &duration), kAacReaderNotOpen);
  EXPECT_EQ(AacReaderSeek(r, 0, 0, &reached), kAacReaderNotOpen);
  EXPECT_EQ(AacReaderReset(r), kAacReaderNotOpen);
  aac::AacStreamInfo info{};
  EXPECT_EQ(AacReaderOpen(kAacSourceFile, &info, 0, 1, r), kAacReaderBadArg);  // no stream
  EXPECT_EQ(AacReaderOpen(kAacSourceFile, &info, 0, 2, r), kAacReaderBadArg);
  AacReaderDestroy(r);

  const Bytes good = SilentAdts(4, 1, 10);
  Bytes main_profile = good;
  for (const Frame& f : AdtsFrames(main_profile)) main_profile[f.offset + 2] &= 0x3F;
  struct Case {
    const char* name;
    Bytes file;
    int result;
  };
  const Case cases[] = {
      {"empty", {}, kAacReaderFormat},
      {"text", Bytes(5000, 'a'), kAacReaderFormat},
      {"ID3v2 size past the end", Cat({Id3v2(10), good}), kAacReaderOk},
      {"ID3v2 claiming more than the file", Cat({Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, good}), kAacReaderFormat},
      {"only a tag", Id3v1(), kAacReaderFormat},
      {"Main profile", main_profile, kAacReaderBadArg},
      {"ADIF header cut short", Bytes{'A', 'D', 'I', 'F', 0, 0, 0, 0}, kAacReaderFormat},
  };
  for (const Case& c : cases) {
    Opened o(c.file);
    EXPECT_EQ(o.rc, c.result) << c.name;
  }
}

// Truncated and bit-flipped files open or fail cleanly and read to an end.
TEST(AacReader, SurvivesDamagedFiles) {
  const Bytes good = Cat({SilentAdts(4, 2, 20), SilentAdts(4, 2, 5, true)});
  const Bytes adif = AdifOf(good, 0);
  for (const Bytes* base : {&good, &adif}) {
    for (size_t cut = 1; cut < base->size(); cut += 37) {
      Bytes file(base->begin(), base->begin() + long(cut));
      Opened o(file);
      if (o.rc == 0) {
        EXPECT_LE(o.ReadAll().size(), 25u);
      }
    }
    for (size_t bit = 0; bit < base->size() * 8; bit += 13) {
      Bytes file = *base;
      file[bit / 8] ^= uint8_t(1 << (bit % 8));
      Opened o(file);
      if (o.rc == 0) {
        EXPECT_LE(o.ReadAll().size(), 30u);
      }
    }
  }
}

}  // namespace
}  // namespace aacstream
