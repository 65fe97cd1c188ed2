// The demuxer on small files made box by box: probing, opening, tables, seeking, H.264
// units, timed text, assets, fragments and broken input.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "containers/mp4/demux/tests/movie_builder.h"

using namespace mp4build;

namespace {

constexpr uint32_t Code(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

std::vector<Bytes> Samples(uint32_t count, uint32_t size = 8) {
  std::vector<Bytes> samples;
  for (uint32_t i = 0; i < count; ++i) samples.push_back(Bytes(size + i % 7, uint8_t(i)));
  return samples;
}

TrackSpec Video(uint32_t count) {
  TrackSpec t;
  t.entries = VideoEntry("s263", 176, 144);
  t.samples = Samples(count);
  return t;
}

TrackSpec Sound(const Bytes& config) {
  TrackSpec t;
  t.handler = "soun";
  t.id = 2;
  t.timescale = 8000;
  t.delta = 1024;
  t.entries = SoundEntry("mp4a", 1, 8000, Esds(0x40, config));
  t.samples = Samples(5);
  return t;
}

Mp4DemuxSample Read(Mp4Demux* d, uint32_t track, Bytes* out, uint32_t* rc, Mp4TextSample* text = nullptr) {
  out->assign(4096, 0);
  Mp4DemuxSample s{};
  s.text = text;
  *rc = Mp4DemuxReadSample(d, track, out->data(), uint32_t(out->size()), &s);
  out->resize(*rc ? 0 : s.length);
  return s;
}

// ---- Probe ----

TEST(Mp4DemuxProbe, DecidesProgressivePlayByBrandAndBoxOrder) {
  struct Case {
    const char* brand;
    bool moovFirst;
    uint32_t progressive;
    uint64_t bytes;  // 0: the file size
  };
  const Case cases[] = {{"3gr6", true, 1, 14336}, {"3gr6", false, 0, 0}, {"3gp4", true, 0, 0}};
  for (const Case& c : cases) {
    Bytes ftyp = Box("ftyp", {Text(c.brand), U32(0)});
    // The movie box ends at byte 5000.
    Bytes moov = Box("moov", Bytes(5000 - ftyp.size() - 8));
    Bytes mdat = Box("mdat", Bytes(100));
    Bytes file = c.moovFirst ? Cat({ftyp, moov, mdat}) : Cat({ftyp, mdat, moov});
    Mp4MemorySource source(file.data(), file.size());
    Mp4DemuxIo io = source.Io();
    Mp4DemuxProbeResult r{};
    ASSERT_EQ(Mp4DemuxProbe(&io, &r), 0u) << c.brand;
    EXPECT_EQ(r.progressive, c.progressive) << c.brand << c.moovFirst;
    EXPECT_EQ(r.bytes, c.bytes ? c.bytes : file.size()) << c.brand << c.moovFirst;
  }
  Bytes notMp4 = Box("free", Bytes(20));
  Mp4MemorySource source(notMp4.data(), notMp4.size());
  Mp4DemuxIo io = source.Io();
  Mp4DemuxProbeResult r{};
  EXPECT_EQ(Mp4DemuxProbe(&io, &r), uint32_t(MP4D_FORMAT));
}

// ---- Opening and tracks ----

TEST(Mp4DemuxOpen, DropsUnknownHandlersAndNumbersTheRestWithoutGap) {
  TrackSpec hint = Video(3);
  hint.handler = "hint";
  hint.id = 3;
  Opened o(Movie({Video(3), hint, Sound({0x12, 0x10})}));
  ASSERT_EQ(o.rc, 0u);
  Mp4DemuxTrackList list{};
  ASSERT_EQ(Mp4DemuxGetTracks(o.demux, &list), 0u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.tracks[0].number, 1u);
  EXPECT_EQ(list.tracks[0].handler, Code("vide"));
  EXPECT_EQ(list.tracks[1].number, 2u);
  EXPECT_EQ(list.tracks[1].handler, Code("soun"));
}

TEST(Mp4DemuxOpen, AacConfigurationOverridesTheEntryRateAndChannels) {
  Opened o(Movie({Sound({0x12, 0x10})}));
  ASSERT_EQ(o.rc, 0u);
  Mp4DemuxTrackInfo info{};
  ASSERT_EQ(Mp4DemuxGetTrackInfo(o.demux, 1, &info, 32), 0u);
  EXPECT_EQ(info.words[0], Code("aac "));
  EXPECT_EQ(info.words[2], 2u);
  EXPECT_EQ(info.words[5], 44100u);
  EXPECT_EQ(info.words[6], 128000u);  // average bit rate of the descriptor
  EXPECT_EQ(Mp4DemuxGetTrackInfo(o.demux, 1, &info, 28), uint32_t(MP4D_BUFFER_TOO_SMALL));
  EXPECT_EQ(Mp4DemuxGetTrackInfo(o.demux, 2, &info, 32), uint32_t(MP4D_BAD_ARG));
}

TEST(Mp4DemuxOpen, TimeScalesAndVersionOneHeaders) {
  TrackSpec v1 = Video(4);
  v1.mdhdVersion = 1;
  v1.timescale = 600;
  v1.delta = 150;
  Opened wide(Movie({v1}));
  ASSERT_EQ(wide.rc, 0u);
  Mp4DemuxTrackInfo info{};
  ASSERT_EQ(Mp4DemuxGetTrackInfo(wide.demux, 1, &info, 28), 0u);
  EXPECT_EQ(info.words[1], 1000u);  // 4 x 150 at 600 per second
  EXPECT_EQ(info.words[4], 4u);     // frames per second

  TrackSpec zero = Video(4);
  zero.timescale = 0;
  Opened broken(Movie({zero}));
  EXPECT_EQ(broken.rc, uint32_t(MP4D_FORMAT));
  EXPECT_EQ(broken.demux, nullptr);
}

TEST(Mp4DemuxOpen, RefusesOversizedParameterSetsAndMissingConfigurations) {
  TrackSpec big = Video(2);
  big.entries = VideoEntry("avc1", 176, 144, AvcC(4, {Bytes(600, 0x67), Bytes(500, 0x67)}, {}));
  EXPECT_EQ(Opened(Movie({big})).rc, uint32_t(MP4D_BUFFER_TOO_SMALL));

  TrackSpec bare = Video(2);
  bare.entries = VideoEntry("avc1", 176, 144);
  EXPECT_EQ(Opened(Movie({bare})).rc, uint32_t(MP4D_FORMAT));  // its only track is dropped
}

// ---- Reading and seeking ----

TEST(Mp4DemuxRead, SamplesComeInOrderWithTimesAndBytes) {
  Opened o(Movie({Video(10)}));
  ASSERT_EQ(o.rc, 0u);
  Bytes out;
  uint32_t rc;
  for (uint32_t i = 0; i < 10; ++i) {
    Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
    ASSERT_EQ(rc, 0u) << i;
    EXPECT_EQ(out, Bytes(8 + i % 7, uint8_t(i)));
    EXPECT_EQ(s.timeMs, (i * 100 + 2) / 3);  // 33.3 ms apart, rounded up
    EXPECT_EQ(s.key, 1u);                       // no sync table: every sample
  }
  Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(rc, uint32_t(MP4D_END));
}

TEST(Mp4DemuxRead, ABufferTooSmallLeavesThePositionAlone) {
  Opened o(Movie({Video(3)}));
  ASSERT_EQ(o.rc, 0u);
  uint8_t small[4];
  Mp4DemuxSample s{};
  EXPECT_EQ(Mp4DemuxReadSample(o.demux, 1, small, sizeof small, &s), uint32_t(MP4D_BUFFER_TOO_SMALL));
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(out, Bytes(8, 0));
}

TEST(Mp4DemuxRead, EmptyChunksPastTheChunkTableFailInsteadOfRunningOn) {
  // Two chunks: the first holds 3 samples, the second none, yet the size table has 5.
  TrackSpec t = Video(3);
  t.stsc = {{1, 3, 1}, {2, 0, 1}};
  t.chunks = 2;
  t.sampleCountBonus = 2;
  Opened o(Movie({t}));
  ASSERT_EQ(o.rc, 0u);
  Bytes out;
  uint32_t rc;
  for (int i = 0; i < 3; ++i) Read(o.demux, 1, &out, &rc);
  ASSERT_EQ(rc, 0u);
  Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(rc, uint32_t(MP4D_FORMAT));
}

TEST(Mp4DemuxRead, LargeTablesAreReadInWindowsAcrossTheirEdges) {
  TrackSpec t = Video(10000);
  for (uint32_t i = 0; i < 10000; ++i) t.samples[i] = Bytes(1 + i % 251, uint8_t(i * 7));
  // Chunks of 7 samples, so offsets come from the chunk table's windows too.
  t.stsc = {{1, 7, 1}};
  t.chunks = (10000 + 6) / 7;
  for (uint32_t mode : {uint32_t(MP4D_IO_LOCAL), uint32_t(MP4D_IO_PROGRESSIVE)}) {
    Opened o(Movie({t}), mode);
    ASSERT_EQ(o.rc, 0u);
    Bytes out;
    uint32_t rc;
    for (uint32_t i = 0; i < 10000; ++i) {
      Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
      ASSERT_EQ(rc, 0u) << i;
      ASSERT_EQ(out, t.samples[i]) << "sample " << i << " mode " << mode;
      ASSERT_EQ(s.timeMs, (i * 100 + 2) / 3) << i;
    }
    Mp4DemuxCountQuery bytes{1, 0};
    uint32_t size = sizeof bytes;
    ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_TRACK_BYTES, &bytes, &size), 0u);
    uint64_t sum = 0;
    for (const Bytes& s : t.samples) sum += s.size();
    EXPECT_GT(bytes.value, sum);  // the samples plus the trak box
  }
}

TEST(Mp4DemuxSeek, SnapsToKeyFramesByMode) {
  TrackSpec t = Video(90);
  t.sync = {1, 31, 61};  // every 1000 ms at 30000 units, delta 1000
  Opened o(Movie({t}));
  ASSERT_EQ(o.rc, 0u);
  struct Case {
    uint32_t ms, mode, reached;
  };
  const Case cases[] = {{1500, 0, 1000}, {1500, 1, 2000}, {999, 0, 1000}, {2999, 0, 2000}, {10, 1, 1000}};
  for (const Case& c : cases) {
    uint32_t time = c.ms;
    ASSERT_EQ(Mp4DemuxSeek(o.demux, 1, &time, c.mode), 0u) << c.ms;
    EXPECT_EQ(time, c.reached) << c.ms << " mode " << c.mode;
    Bytes out;
    uint32_t rc;
    Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(s.timeMs, c.reached);
    EXPECT_EQ(s.key, 1u);
    EXPECT_EQ(out[0], uint8_t(c.reached * 30 / 1000));  // the sample's own bytes
  }
  uint32_t zero = 0;
  ASSERT_EQ(Mp4DemuxSeek(o.demux, 1, &zero, 0), 0u);
  Bytes out;
  uint32_t rc;
  Mp4DemuxSample first = Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(first.timeMs, 0u);
  EXPECT_EQ(first.key, 1u);
  Mp4DemuxSample second = Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(second.key, 0u);
  uint32_t next = kMp4dAllOnes;
  ASSERT_EQ(Mp4DemuxSeek(o.demux, 1, &next, 0), 0u);
  EXPECT_EQ(next, 1000u);
  uint32_t beyond = 5000;
  EXPECT_EQ(Mp4DemuxSeek(o.demux, 1, &beyond, 0), uint32_t(MP4D_END));
  Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(rc, uint32_t(MP4D_END));
}

// Sound of ten 100 ms samples (8000 units each 800) under edit lists as writers make them:
// the encoder's start-up sample cut off, a delay before the track, a zero-length edit that runs
// to the end, and a start past the media, which is not believed.
TEST(Mp4DemuxEdits, TheEditListPlacesSamplesAndSetsTheDuration) {
  struct Entry {
    uint64_t duration;
    int64_t media;
  };
  struct Case {
    const char* name;
    uint8_t version;
    std::vector<Entry> edits;
    uint32_t durationMs;
    std::array<uint32_t, 3> firstTimes;
    uint32_t seekMs, reachedMs;
    uint32_t priming, shown;  // the start-up query, in samples
  };
  const Case cases[] = {
      {"none", 0, {}, 1000, {0, 100, 200}, 450, 400, 0, 8000},
      {"start-up sample cut", 0, {{900, 800}}, 900, {0, 0, 100}, 450, 400, 800, 7200},
      // A leading empty edit delays the sound: nothing of it is skipped.
      {"delayed", 0, {{500, -1}, {1000, 0}}, 1500, {500, 600, 700}, 200, 500, 0, 8000},
      {"delayed and cut, 64-bit", 1, {{250, -1}, {850, 1200}}, 1100, {100, 200, 300}, 660, 600, 0, 8000},
      {"zero-length edit", 0, {{0, 1600}}, 800, {0, 0, 0}, 350, 300, 1600, 6400},
      {"start past the media", 0, {{1000, 99999}}, 1000, {0, 100, 200}, 450, 400, 0, 8000},
  };
  for (const Case& c : cases) {
    TrackSpec t = Sound({0x15, 0x88});
    t.samples = Samples(10);
    t.delta = 800;
    if (!c.edits.empty()) {
      Bytes entries;
      for (const Entry& e : c.edits) {
        if (c.version == 1) entries = Cat({entries, U64(e.duration), U64(uint64_t(e.media))});
        else entries = Cat({entries, U32(uint32_t(e.duration)), U32(uint32_t(e.media))});
        entries = Cat({entries, U32(0x10000)});
      }
      t.extra = Box("edts", {Full("elst", c.version, 0, {U32(uint32_t(c.edits.size())), entries})});
    }
    Opened o(Movie({t}));
    ASSERT_EQ(o.rc, 0u) << c.name;
    Mp4DemuxTrackInfo info{};
    ASSERT_EQ(Mp4DemuxGetTrackInfo(o.demux, 1, &info, 32), 0u);
    EXPECT_EQ(info.words[1], c.durationMs) << c.name;
    Mp4DemuxStartQuery start{1, 0, 0, 0};
    uint32_t size = sizeof start;
    ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_SOUND_START, &start, &size), 0u) << c.name;
    EXPECT_EQ(start.priming, c.priming) << c.name;
    EXPECT_EQ(start.length, c.shown) << c.name;
    EXPECT_EQ(start.frameSamples, 800u) << c.name;
    Bytes out;
    uint32_t rc;
    for (uint32_t i = 0; i < 3; ++i) {
      Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
      ASSERT_EQ(rc, 0u);
      EXPECT_EQ(s.timeMs, c.firstTimes[i]) << c.name << " sample " << i;
      EXPECT_EQ(s.durationMs, 100u) << c.name << " sample " << i;  // samples cut off keep theirs
      EXPECT_EQ(out[0], uint8_t(i));
    }
    // The read position names the next sample by index and media time, whatever the edits.
    Mp4DemuxPositionQuery at{1, 0, 0};
    size = sizeof at;
    ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_READ_POSITION, &at, &size), 0u) << c.name;
    EXPECT_EQ(at.sample, 3u) << c.name;
    EXPECT_EQ(at.mediaTime, 2400u) << c.name;
    uint32_t time = c.seekMs;
    ASSERT_EQ(Mp4DemuxSeek(o.demux, 1, &time, 0), 0u) << c.name;
    EXPECT_EQ(time, c.reachedMs) << c.name;
    ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_READ_POSITION, &at, &size), 0u) << c.name;
    Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(s.timeMs, c.reachedMs) << c.name;
    EXPECT_EQ(s.durationMs, 100u) << c.name;
    EXPECT_EQ(at.sample, out[0]) << c.name;
    EXPECT_EQ(at.mediaTime, uint64_t(out[0]) * 800) << c.name;
  }
}

TEST(Mp4DemuxSeek, AVideoTrackWithOneKeyFrameCannotSeek) {
  TrackSpec t = Video(10);
  t.sync = {1};
  Opened o(Movie({t}));
  ASSERT_EQ(o.rc, 0u);
  EXPECT_FALSE(Mp4DemuxIsSeekable(o.demux, 1));
  uint32_t time = 100;
  EXPECT_EQ(Mp4DemuxSeek(o.demux, 1, &time, 0), uint32_t(MP4D_UNSUPPORTED));
  Mp4DemuxCountQuery keys{1, 0};
  uint32_t size = sizeof keys;
  ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_KEY_COUNT, &keys, &size), 0u);
  EXPECT_EQ(keys.value, 1u);
}

TEST(Mp4DemuxQueries, KeyFramesAndPlayableTimeOfAProgressiveFile) {
  TrackSpec t = Video(90);
  t.sync = {1, 31, 61};
  Opened o(Movie({t}), MP4D_IO_PROGRESSIVE);
  ASSERT_EQ(o.rc, 0u);
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc);
  Mp4DemuxCountQuery next{1, 0};
  uint32_t size = sizeof next;
  ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_NEXT_KEY, &next, &size), 0u);
  EXPECT_EQ(next.value, 1000u);
  // The movie lasts 2 s: an entry for 0 s and 1 s, each the file position of that second.
  uint64_t second0 = 28, second1 = 28;
  for (uint32_t i = 0; i < 30; ++i) second1 += 8 + i % 7;
  struct Case {
    uint64_t bytes;
    uint32_t playable;
  };
  const Case cases[] = {{second0, 0}, {second0 + 1, 1000}, {second1, 1000}, {second1 + 1, 2000}, {1 << 20, 2000}};
  for (const Case& c : cases) {
    Mp4DemuxPlayableQuery q{c.bytes, 0};
    size = sizeof q;
    ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_PLAYABLE, &q, &size), 0u);
    EXPECT_EQ(q.playableMs, c.playable) << c.bytes;
  }
  // The table was built at open and the tracks rewound after it: reading goes on in order.
  Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(s.timeMs, 34u);
}

TEST(Mp4DemuxOpen, VideoOnlyModeListsEveryTrackAndLoadsVideo) {
  TrackSpec t = Video(60);
  for (uint32_t i = 1; i <= 60; i += 4) t.sync.push_back(i);
  Opened o(Movie({t, Sound({0x12, 0x10})}), MP4D_IO_LOCAL, 2);
  ASSERT_EQ(o.rc, 0u);
  Mp4DemuxTrackList list{};
  ASSERT_EQ(Mp4DemuxGetTracks(o.demux, &list), 0u);
  EXPECT_EQ(list.count, 2u);
  Mp4DemuxCountQuery keys{1, 0};
  uint32_t size = sizeof keys;
  ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_KEY_COUNT, &keys, &size), 0u);
  EXPECT_EQ(keys.value, 10u);
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(rc, 0u);
  Read(o.demux, 2, &out, &rc);
  EXPECT_EQ(rc, uint32_t(MP4D_BAD_ARG));  // sound is not opened in this mode
}

// ---- H.264 units ----

TEST(Mp4DemuxAvc, LengthPrefixesBecomeStartCodes) {
  struct Case {
    uint8_t lengthSize;
    Bytes sample;
    uint32_t rc;
    Bytes expected;
  };
  const Case cases[] = {
      {4, Cat({U32(3), Bytes{1, 2, 3}, U32(1), Bytes{9}}), 0, Bytes{0, 0, 0, 1, 1, 2, 3, 0, 0, 0, 1, 9}},
      {2, Cat({U16(2), Bytes{5, 6}, U16(1), Bytes{7}}), 0, Bytes{0, 0, 0, 1, 5, 6, 0, 0, 0, 1, 7}},
      {1, Cat({U8(1), Bytes{4}}), 0, Bytes{0, 0, 0, 1, 4}},
      {4, Cat({U32(9), Bytes{1, 2, 3}}), MP4D_FORMAT, {}},  // a unit longer than its sample
      {4, Bytes{0, 0}, MP4D_FORMAT, {}},                     // a cut length field
  };
  for (const Case& c : cases) {
    TrackSpec t;
    t.entries = VideoEntry("avc1", 176, 144, AvcC(c.lengthSize, {Bytes{0x67, 1}}, {Bytes{0x68, 2}}));
    t.samples = {c.sample};
    Opened o(Movie({t}));
    ASSERT_EQ(o.rc, 0u);
    Bytes out;
    uint32_t rc;
    Read(o.demux, 1, &out, &rc);
    EXPECT_EQ(rc, c.rc) << int(c.lengthSize);
    EXPECT_EQ(out, c.expected) << int(c.lengthSize);
    Mp4DemuxConfigQuery config{1, nullptr, 0};
    uint32_t size = sizeof config;
    ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_CONFIG, &config, &size), 0u);
    EXPECT_EQ(Bytes(config.config, config.config + config.length),
              (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}));
  }
}

// ---- Timed text and assets ----

Bytes TextSample(const std::string& text, const Bytes& modifiers) {
  return Cat({U16(uint16_t(text.size())), Text(text), modifiers});
}

TrackSpec TextTrack(std::vector<Bytes> samples, Bytes entries, uint32_t entryCount = 1) {
  TrackSpec t;
  t.handler = "text";
  t.id = 3;
  t.timescale = 1000;
  t.delta = 500;
  t.entries = std::move(entries);
  t.entryCount = entryCount;
  t.samples = std::move(samples);
  return t;
}

TEST(Mp4DemuxText, StyleRunsFillTheGapsWithTheDefaultStyle) {
  Bytes styl = Box("styl", {U16(1), U16(3), U16(6), U16(2), U8(1), U8(24), U32(0xFF0000FF)});
  Bytes entries = Cat({TextEntry(1, "Serif"), TextEntry(2, "SANS-SERIF", 0x20 | 0x100)});
  TrackSpec t = TextTrack({TextSample("0123456789", styl), TextSample("plain", {})}, entries, 2);
  Opened o(Movie({t}));
  ASSERT_EQ(o.rc, 0u);
  Mp4TextSample record;
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc, &record);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789");
  ASSERT_EQ(record.runCount, 3u);
  EXPECT_EQ(record.runs[0].start, 0u);
  EXPECT_EQ(record.runs[0].end, 3u);
  EXPECT_EQ(record.runs[0].family, Code("seri"));  // the description's default font
  EXPECT_EQ(record.runs[0].size, 18u);
  EXPECT_EQ(record.runs[1].start, 3u);
  EXPECT_EQ(record.runs[1].end, 6u);
  EXPECT_EQ(record.runs[1].face, 1u);
  EXPECT_EQ(record.runs[1].size, 24u);
  EXPECT_EQ(record.runs[1].family, 0u);  // font 2 is not in the first description's table
  EXPECT_EQ(record.runs[2].start, 6u);
  EXPECT_EQ(record.runs[2].end, 0xFFFFFFFFu);
  EXPECT_EQ(record.hJustify, 3u);
  EXPECT_EQ(record.vJustify, 2u);
  EXPECT_EQ(record.right, 176);
  EXPECT_EQ(record.bottom, 60);
}

TEST(Mp4DemuxText, EachSampleUsesTheDescriptionItsChunkNames) {
  Bytes entries = Cat({TextEntry(1, "Serif"), TextEntry(1, "SANS-SERIF", 0x20 | 0x100)});
  TrackSpec t = TextTrack({TextSample("a", {}), TextSample("b", {})}, entries, 2);
  t.stsc = {{1, 1, 1}, {2, 1, 2}};
  t.chunks = 2;
  Opened o(Movie({t}));
  ASSERT_EQ(o.rc, 0u);
  Mp4TextSample first, second;
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc, &first);
  ASSERT_EQ(rc, 0u);
  // The runs live until the next read of the track.
  EXPECT_EQ(first.runs[0].family, Code("seri"));
  EXPECT_EQ(first.scrollIn, 0u);
  Read(o.demux, 1, &out, &rc, &second);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(second.runs[0].family, Code("sans"));
  EXPECT_EQ(second.scrollIn, 1u);
  EXPECT_EQ(second.scrollDirection, 1u);
}

TEST(Mp4DemuxText, ModifierBoxesAndTheirBounds) {
  Bytes mods = Cat({Box("hlit", {U16(1), U16(4)}), Box("blnk", {U16(0), U16(2)}), Box("hclr", {U32(0x11223344)}),
                    Box("krok", {U32(250), U16(2), U32(500), U16(0), U16(3), U32(900), U16(3), U16(7)}),
                    Box("href", {U16(0), U16(4), U8(3), Text("a.b"), U8(2), Text("hi")}),
                    Box("tbox", {U16(5), U16(6), U16(70), U16(80)}), Box("twrp", {U8(1)}),
                    Box("dlay", {U32(1500)})});
  TrackSpec t = TextTrack({TextSample("karaoke", mods), TextSample("x", Box("styl", {U16(5)}))},
                          TextEntry(1, "Monospace"));
  Opened o(Movie({t}));
  ASSERT_EQ(o.rc, 0u);
  Mp4TextSample r;
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc, &r);
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(r.highlightCount, 1u);
  EXPECT_EQ(r.highlights[0].end, 4u);
  ASSERT_EQ(r.blinkCount, 1u);
  EXPECT_EQ(r.highlightColor, 0x11223344u);
  EXPECT_EQ(r.karaokeStartMs, 250u);
  ASSERT_EQ(r.karaokeCount, 2u);
  EXPECT_EQ(r.karaoke[1].endMs, 900u);
  EXPECT_EQ(r.karaoke[1].start, 3u);
  ASSERT_EQ(r.linkCount, 1u);
  EXPECT_EQ(std::string(r.links[0].url, r.links[0].urlLength), "a.b");
  EXPECT_EQ(std::string(r.links[0].alt, r.links[0].altLength), "hi");
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.bottom, 70);
  EXPECT_EQ(r.right, 80);
  EXPECT_EQ(r.wrap, 1u);
  EXPECT_EQ(r.scrollDelayMs, 1500u);
  EXPECT_EQ(r.runs[0].family, Code("mono"));
  // A style box that claims five entries it does not hold.
  Read(o.demux, 1, &out, &rc, &r);
  EXPECT_EQ(rc, uint32_t(MP4D_FORMAT));
}

TEST(Mp4DemuxText, FontTablesAreCheckedAndLongNamesCut) {
  // A font table box of 8 bytes has no room for its count.
  TrackSpec small = TextTrack({TextSample("a", {})}, TextEntry(1, "Serif", 0, 8));
  EXPECT_EQ(Opened(Movie({small})).rc, uint32_t(MP4D_FORMAT));
  // A 200-byte name keeps its first 64 bytes.
  std::string name = "Sans-Serif" + std::string(190, 'x');
  TrackSpec longName = TextTrack({TextSample("a", {})}, TextEntry(1, name));
  Opened o(Movie({longName}));
  ASSERT_EQ(o.rc, 0u);
  Mp4TextSample r;
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc, &r);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(r.runs[0].family, 0u);
  // A non-text entry in a text track fails the open.
  TrackSpec wrong = TextTrack({TextSample("a", {})}, SoundEntry("mp4a", 1, 8000));
  EXPECT_EQ(Opened(Movie({wrong})).rc, uint32_t(MP4D_FORMAT));
}

TEST(Mp4DemuxAssets, MovieLevelBoxesOnly) {
  Bytes titl = Full("titl", 0, 0, {U16(0x15C7), Text("My film")});
  Bytes shortTitl = Box("titl", {U16(0)});  // 10 bytes: no language or text
  Bytes auth = Full("auth", 0, 0, {U16(0x15C7), Text("Me")});
  TrackSpec v = Video(2);
  v.extra = Box("udta", {Full("cprt", 0, 0, {U16(0), Text("track note")})});
  Opened o(Movie({v}, Box("udta", {shortTitl, titl, auth, Box("free", Bytes(3))})));
  ASSERT_EQ(o.rc, 0u);
  Mp4DemuxAssetList list{};
  uint32_t size = sizeof list;
  ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_ASSETS, &list, &size), 0u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.assets[0].type, Code("titl"));
  EXPECT_EQ(list.assets[0].language, 0x15C7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list.assets[0].text), list.assets[0].length), "My film");
  EXPECT_EQ(list.assets[1].type, Code("auth"));
  Mp4DemuxTimesQuery times{};
  size = sizeof times;
  ASSERT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_TIMES, &times, &size), 0u);
  EXPECT_EQ(times.created, 1u);
  EXPECT_EQ(times.modified, 2u);
  size = 1;
  EXPECT_EQ(Mp4DemuxQuery(o.demux, MP4D_QUERY_TIMES, &times, &size), uint32_t(MP4D_BUFFER_TOO_SMALL));
  EXPECT_EQ(Mp4DemuxQuery(o.demux, 55, &times, &size), uint32_t(MP4D_UNSUPPORTED));
}

// ---- Fragments ----

// ftyp, moov with empty tables and trex, then one moof + mdat per fragment of `perFragment`
// samples whose first is a key frame.
Bytes Fragmented(uint32_t fragments, uint32_t perFragment, uint32_t tfhdFlags) {
  TrackSpec t = Video(0);
  t.chunks = 0;
  t.stsc = {};
  Bytes mvex = Box("mvex", {Full("trex", 0, 0, {U32(1), U32(1), U32(1000), U32(0), U32(0x10000)})});
  // The movie box comes first, then its empty media data box, then the fragments.
  Bytes file = Movie({t}, mvex, "iso6", true);
  for (uint32_t f = 0; f < fragments; ++f) {
    Bytes payload;
    Bytes entries;
    for (uint32_t i = 0; i < perFragment; ++i) {
      Bytes sample(10 + i, uint8_t(f * 16 + i));
      payload = Cat({payload, sample});
      entries = Cat({entries, U32(uint32_t(sample.size()))});
    }
    auto build = [&](uint32_t dataOffset) {
      Bytes tfhd = tfhdFlags & 1 ? Full("tfhd", 0, tfhdFlags, {U32(1), U64(0)}) : Full("tfhd", 0, tfhdFlags, {U32(1)});
      if (tfhdFlags & 1) {
        // The base is the moof's own position.
        uint64_t base = file.size();
        tfhd = Full("tfhd", 0, tfhdFlags, {U32(1), U64(base)});
      }
      Bytes trun = Full("trun", 0, 0x201 | 0x4, {U32(perFragment), U32(dataOffset), U32(0), entries});
      return Box("moof", {Full("mfhd", 0, 0, {U32(f + 1)}), Box("traf", {tfhd, trun})});
    };
    Bytes moof = build(0);
    moof = build(uint32_t(moof.size() + 8));
    file = Cat({file, moof, Box("mdat", payload)});
  }
  return file;
}

TEST(Mp4DemuxFragments, ReadsAcrossFragmentsWithKeyFramesAndSeeks) {
  Opened o(Fragmented(3, 4, 1));
  ASSERT_EQ(o.rc, 0u);
  Bytes out;
  uint32_t rc;
  for (uint32_t f = 0; f < 3; ++f) {
    for (uint32_t i = 0; i < 4; ++i) {
      Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
      ASSERT_EQ(rc, 0u) << f << " " << i;
      EXPECT_EQ(out, Bytes(10 + i, uint8_t(f * 16 + i)));
      EXPECT_EQ(s.key, i == 0 ? 1u : 0u) << f << " " << i;
      EXPECT_EQ(s.timeMs, ((f * 4 + i) * 100 + 2) / 3);
    }
  }
  Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(rc, uint32_t(MP4D_END));
  // 4 samples of 1000 units per fragment: key frames at 0, 133.3 and 266.7 ms.
  uint32_t time = 200;
  ASSERT_EQ(Mp4DemuxSeek(o.demux, 1, &time, 0), 0u);
  EXPECT_EQ(time, 134u);
  Mp4DemuxSample s = Read(o.demux, 1, &out, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(s.key, 1u);
  EXPECT_EQ(out[0], 16u);
  time = 200;
  ASSERT_EQ(Mp4DemuxSeek(o.demux, 1, &time, 1), 0u);
  EXPECT_EQ(time, 267u);
}

TEST(Mp4DemuxFragments, AHeaderWithoutBaseOffsetIsNotSupported) {
  Opened o(Fragmented(2, 3, 0x20000));
  ASSERT_EQ(o.rc, 0u);
  Bytes out;
  uint32_t rc;
  Read(o.demux, 1, &out, &rc);
  EXPECT_EQ(rc, uint32_t(MP4D_UNSUPPORTED));
}

// The movie box, then one fragment whose track fragment holds the given runs (flags, count,
// data offset and no per-sample fields) of samples of `defaultSize` bytes by the movie's
// defaults, then `media` bytes of media data; the open indexes that fragment.
Bytes FragmentWithRuns(uint32_t defaultSize, const std::vector<std::array<uint32_t, 3>>& runs,
                       size_t media, const Bytes& header = {}) {
  TrackSpec t = Video(0);
  t.chunks = 0;
  t.stsc = {};
  Bytes mvex = Box("mvex", {Full("trex", 0, 0, {U32(1), U32(1), U32(1000), U32(defaultSize), U32(0)})});
  Bytes file = Movie({t}, mvex, "iso6", true);
  file.resize(file.size() - 8);  // no empty media data box: the fragment follows the movie box
  Bytes truns;
  for (const auto& [flags, count, dataOffset] : runs)
    truns = Cat({truns, flags & 1 ? Full("trun", 0, flags, {U32(count), U32(dataOffset)})
                                  : Full("trun", 0, flags, {U32(count)})});
  Bytes tfhd = header.empty() ? Full("tfhd", 0, 1, {U32(1), U64(file.size())}) : header;
  Bytes moof = Box("moof", {Full("mfhd", 0, 0, {U32(1)}), Box("traf", {tfhd, truns})});
  return Cat({file, moof, Box("mdat", Bytes(media, 0x5A))});
}

// Runs may claim only what the file can hold: sizes in their own fields, or media data for
// samples of the default size. Claims past that fail the open instead of building an index
// far larger than the file.
TEST(Mp4DemuxFragments, RunsClaimingMoreThanTheFileHoldsAreRefused) {
  auto moofSize = [](size_t runs) { return 8 + 16 + 8 + 24 + runs * 20; };  // data offset runs
  // Runs of 1-byte samples that all start at the media data: each fits alone.
  std::vector<std::array<uint32_t, 3>> repeated(300, {1, 4000, uint32_t(moofSize(300) + 8)});
  struct Case {
    const char* name;
    Bytes file;
    uint32_t rc;
  };
  const Case cases[] = {
      {"default size 0 gives no room", FragmentWithRuns(0, {{0, 1000, 0}}, 100), MP4D_FORMAT},
      {"more samples than the media data holds",
       FragmentWithRuns(10, {{1, 11, uint32_t(moofSize(1) + 8)}}, 100), MP4D_FORMAT},
      {"runs sharing one stretch of media", FragmentWithRuns(1, repeated, 4000), MP4D_FORMAT},
      {"samples that fit", FragmentWithRuns(10, {{1, 10, uint32_t(moofSize(1) + 8)}}, 100), 0},
  };
  for (const Case& c : cases) {
    Opened o(c.file);
    EXPECT_EQ(o.rc, c.rc) << c.name;
    if (o.rc) continue;
    Bytes out;
    uint32_t rc = 0;
    for (int n = 0; n < 10; ++n) {
      Read(o.demux, 1, &out, &rc);
      ASSERT_EQ(rc, 0u) << c.name << " sample " << n;
      EXPECT_EQ(out, Bytes(10, 0x5A));
    }
    Read(o.demux, 1, &out, &rc);
    EXPECT_EQ(rc, uint32_t(MP4D_END)) << c.name;
  }
}

// A fragment header box with no body: the stream is asked for nothing (the memory source took
// that as a copy into no buffer), and the header it lacks is a format error.
TEST(Mp4DemuxFragments, AnEmptyHeaderBoxIsAFormatError) {
  for (uint32_t io : {MP4D_IO_LOCAL, MP4D_IO_PROGRESSIVE}) {
    Opened o(FragmentWithRuns(10, {{1, 10, 0}}, 100, Box("tfhd", Bytes{})), io);
    EXPECT_EQ(o.rc, uint32_t(MP4D_FORMAT)) << io;
  }
}

// ---- Broken input ----

TEST(Mp4DemuxBroken, EveryCutOfAFileFailsCleanlyOrReadsWhatIsThere) {
  TrackSpec t = Video(12);
  t.sync = {1, 7};
  for (const Bytes& whole : {Movie({t, Sound({0x12, 0x10})}), Fragmented(2, 2, 1)})
  for (size_t cut = 0; cut < whole.size(); cut += 3) {
    Opened o(Bytes(whole.begin(), whole.begin() + cut));
    if (o.rc) {
      EXPECT_TRUE(o.rc == MP4D_FORMAT || o.rc == MP4D_END) << cut << " " << o.rc;
      continue;
    }
    for (uint32_t track = 1; track <= 2; ++track) {
      Bytes out;
      uint32_t rc = 0;
      for (int n = 0; n < 100 && rc == 0; ++n) Read(o.demux, track, &out, &rc);
      EXPECT_NE(rc, 0u);
    }
  }
}

TEST(Mp4DemuxBroken, CountsBeyondTheirBoxesAndBoxesBeyondTheirParents) {
  Bytes good = Movie({Video(4)});
  // stsz claiming a million sizes in a box that holds four.
  Bytes hugeCount = good;
  const uint8_t stsz[4] = {'s', 't', 's', 'z'};
  auto at = std::search(hugeCount.begin(), hugeCount.end(), stsz, stsz + 4) - hugeCount.begin();
  Bytes million = U32(1000000);
  std::copy(million.begin(), million.end(), hugeCount.begin() + at + 12);
  EXPECT_EQ(Opened(hugeCount).rc, uint32_t(MP4D_FORMAT));
  // A child that runs past the movie box.
  Bytes crossing = good;
  const uint8_t trak[4] = {'t', 'r', 'a', 'k'};
  at = std::search(crossing.begin(), crossing.end(), trak, trak + 4) - crossing.begin();
  Bytes size = U32(0x7FFFFFF0);
  std::copy(size.begin(), size.end(), crossing.begin() + at - 4);
  EXPECT_EQ(Opened(crossing).rc, uint32_t(MP4D_FORMAT));
  // Argument checks.
  EXPECT_EQ(Mp4DemuxOpen(nullptr, 1, nullptr), uint32_t(MP4D_BAD_ARG));
  Opened o(good);
  ASSERT_EQ(o.rc, 0u);
  Mp4DemuxSample s{};
  uint8_t buffer[64];
  EXPECT_EQ(Mp4DemuxReadSample(o.demux, 0, buffer, 64, &s), uint32_t(MP4D_BAD_ARG));
  EXPECT_EQ(Mp4DemuxReadSample(o.demux, 2, buffer, 64, &s), uint32_t(MP4D_BAD_ARG));
  EXPECT_EQ(Mp4DemuxClose(nullptr), uint32_t(MP4D_BAD_ARG));
}

}  // namespace
