// What the demuxer keeps between calls; shared by its source files only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/mp4/demux/mp4demux.h"

namespace mp4d {

constexpr uint32_t Fourcc(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

constexpr uint32_t kVide = Fourcc("vide"), kSoun = Fourcc("soun"), kText = Fourcc("text");
constexpr uint32_t kUnknownHandler = 1;
constexpr uint64_t kNoTime = ~uint64_t(0);

// Bounds-checked big-endian reads over bytes already in memory.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t Left() const { return size_t(end_ - p_); }
  bool Skip(size_t n) {
    if (Left() < n) return Fail();
    p_ += n;
    return true;
  }
  uint8_t U8() { return Left() >= 1 ? *p_++ : (Fail(), 0); }
  uint16_t U16() {
    if (Left() < 2) return Fail(), 0;
    uint16_t v = uint16_t(p_[0] << 8 | p_[1]);
    p_ += 2;
    return v;
  }
  uint32_t U32() {
    if (Left() < 4) return Fail(), 0;
    uint32_t v = uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3];
    p_ += 4;
    return v;
  }
  uint64_t U64() {
    uint64_t high = U32();
    return high << 32 | U32();
  }
  const uint8_t* Here() const { return p_; }
  bool ok() const { return ok_; }

 private:
  bool Fail() {
    ok_ = false;
    p_ = end_;
    return false;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

// A table of 32-bit words held whole, or in windows read on demand from its file position.
struct Table {
  uint64_t filePos = 0;
  uint32_t count = 0;       // entries
  uint32_t words = 1;       // words per entry
  uint32_t windowCap = 0;   // entries a window holds; count when held whole
  uint32_t first = 0;       // first entry in `data`
  std::vector<uint32_t> data;
  bool present = false;
  bool Holds(uint32_t index) const { return index >= first && index - first < data.size() / words; }
};

struct Edit {
  uint64_t start;     // movie time
  uint64_t duration;  // movie time
  uint64_t mediaTime;  // all-ones for an empty edit
};

struct FontEntry {
  uint16_t id;
  std::string name;  // at most 64 bytes
};

struct TextDescription {
  uint32_t scrollIn = 0, scrollOut = 0, scrollDirection = 0, vertical = 0, karaoke = 0, fill = 0;
  uint32_t hJustify = 0, vJustify = 0, background = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t fontId = 0;
  uint32_t face = 0, fontSize = 0, color = 0;
  std::vector<FontEntry> fonts;
};

struct StscEntry {
  uint32_t firstChunk, samplesPerChunk, description;
};

// Where reading stands in a track's tables.
struct ReadPos {
  uint64_t time = 0;
  uint32_t sample = 0;
  uint32_t sttsEntry = 0, sttsIndex = 0;
  uint32_t chunk = 0;
  uint64_t chunkOffset = 0;  // bytes inside the chunk
  uint32_t stscEntry = 0, sampleInChunk = 0;
  uint32_t syncIndex = 0;
};

struct FragmentDefaults {
  uint64_t baseOffset = 0;
  uint32_t description = 0, duration = 0, size = 0, flags = 0;
};

struct FragmentEntry {
  uint64_t trafPos;
  uint64_t start, duration;
  uint64_t keyTime;  // kNoTime for none
};

struct Track {
  uint32_t handler = 0;
  uint32_t trackId = 0;
  uint32_t trakSize = 0;
  void* stream = nullptr;
  uint32_t codec = 0;
  uint64_t duration = 0;  // media units
  uint32_t timescale = 0;
  uint32_t language = 0;
  int32_t tx = 0, ty = 0;
  uint32_t width = 0, height = 0;  // from tkhd
  uint32_t bitrate = 0;
  std::vector<Edit> edits;  // movie time scale
  uint32_t movieScale = 0;
  // Sound and video through their edit list: media time of the first presented sample, the
  // delay before it (media units) and where the track ends on the movie's timeline.
  uint64_t presentFrom = 0, leadIn = 0;
  uint64_t presentEnd = kNoTime;  // movie units; kNoTime: the media's own end
  bool hasDescription = false;
  uint32_t descWidth = 0, descHeight = 0, frameCount = 0;
  uint32_t channels = 0, sampleBits = 0, sampleRate = 0;
  uint32_t descriptionCount = 0;
  std::vector<TextDescription> texts;
  std::vector<uint8_t> config;
  uint32_t nalLengthSize = 4;

  Table stts, stsz, stco;
  uint32_t constantSize = 0;
  uint32_t sampleCount = 0;
  uint32_t largest = 0;
  std::vector<StscEntry> stsc;
  bool hasStsc = false;
  std::vector<uint32_t> syncNumbers;  // 1-based, until converted
  std::vector<uint64_t> syncTimes;
  bool hasSync = false;

  ReadPos pos;
  uint64_t trackBytes = kNoTime;
  uint32_t lastStoredSize = 0;

  // Fragments.
  FragmentDefaults trex;
  std::vector<FragmentEntry> fragments;
  int64_t current = -1;  // index into fragments of the loaded one
  FragmentDefaults frag;
  std::vector<uint64_t> fragOffsets, fragTimes;
  std::vector<uint32_t> fragSizes;
  std::vector<uint32_t> fragSync;  // indices of sync samples
  uint32_t fragSample = 0, fragSyncIndex = 0;
  uint64_t fragTime = 0;  // decode time while reading fragments
  bool inFragments = false;

  // Timed text scratch, reused per sample.
  std::vector<Mp4TextStyleRun> runs;
  std::vector<Mp4TextRange> highlights, blinks;
  std::vector<Mp4TextKaraoke> karaoke;
  std::vector<Mp4TextLink> links;
};

struct AssetRecord {
  uint32_t type, language;
  std::vector<uint8_t> text;
};

}  // namespace mp4d

struct Mp4Demux {
  Mp4DemuxIo io{};
  uint32_t mode = 1;
  uint64_t fileSize = 0;
  void* main = nullptr;
  bool movieSeen = false, mediaSeen = false, fragmented = false, collectAssets = false;
  uint32_t created = 0, modified = 0;
  uint32_t movieTimescale = 0;
  uint64_t movieDurationUnits = 0;
  uint32_t movieDurationMs = 0;
  std::vector<mp4d::Track> tracks;
  std::vector<Mp4DemuxTrackEntry> list;
  std::vector<mp4d::AssetRecord> assetRecords;
  std::vector<Mp4DemuxAsset> assets;
  bool assetsBuilt = false;
  std::vector<uint64_t> secondOffsets;
  uint32_t secondCursor = 0;
  // Fragment walk.
  uint64_t nextFragment = 0;
  int64_t tfhdTrack = -1;
  bool indexing = false;
  uint64_t trafPos = 0;
  uint64_t runEnd = 0;  // where the previous run's samples ended
  bool firstRun = true;
  uint64_t trafSamples = 0;  // samples the runs of the current track fragment claim
  int64_t loadingTrack = -1;
  mp4d::FragmentDefaults tfhdDefaults;
  uint64_t loadTime = 0;  // load mode: decode time of the next sample of the traf
  std::vector<uint8_t> scratch;
};

namespace mp4d {

// I/O through the caller's table.
uint32_t Seek(Mp4Demux* d, void* stream, uint64_t position);
uint32_t ReadExact(Mp4Demux* d, void* stream, void* buffer, uint32_t count);
uint32_t ReadAt(Mp4Demux* d, void* stream, uint64_t position, void* buffer, uint32_t count);
// A box header at position: size and type; 0x81002 when it does not fit in the file.
uint32_t ReadHeader(Mp4Demux* d, uint64_t position, uint32_t* size, uint32_t* type);

uint32_t Ms(uint64_t units, uint32_t scale);
uint64_t Units(uint64_t ms, uint32_t scale);

// Tables (samples.cpp).
uint32_t LoadTable(Mp4Demux* d, Table* table, uint64_t filePos, uint32_t count, uint32_t words,
                   uint32_t window, bool windowed);
uint32_t TableEntry(Mp4Demux* d, Table* table, uint32_t index, const uint32_t** entry);
uint32_t SampleSize(Mp4Demux* d, Track* t, uint32_t index, uint32_t* size);
uint32_t ConvertSyncSamples(Mp4Demux* d, Track* t);
void ResetPosition(Track* t);
uint32_t BuildSecondOffsets(Mp4Demux* d);
uint32_t ReadPayload(Mp4Demux* d, Track* t, uint64_t offset, uint32_t size, uint8_t* buffer,
                     uint32_t capacity, Mp4DemuxSample* sample, uint32_t description);

// Fragments (fragments.cpp).
uint32_t ParseTrex(Mp4Demux* d, Cursor& c);
uint32_t IndexMoof(Mp4Demux* d, uint64_t position, uint32_t size);
uint32_t LoadNextMoof(Mp4Demux* d);
uint32_t ReadFragmentSample(Mp4Demux* d, Track* t, uint8_t* buffer, uint32_t capacity,
                            Mp4DemuxSample* sample);
uint32_t SeekFragments(Mp4Demux* d, Track* t, uint64_t target, uint32_t mode, uint64_t* reached);
uint32_t NextFragmentKey(Mp4Demux* d, Track* t, uint64_t* time);
void ResetFragments(Track* t);

// Timed text and assets (text.cpp).
uint32_t ParseTextEntry(Track* t, Cursor& c);
uint32_t ParseUdta(Mp4Demux* d, const uint8_t* body, uint32_t size);
uint32_t FillTextSample(Track* t, uint32_t description, const uint8_t* modifiers, uint32_t size,
                        uint32_t textLength, Mp4TextSample* record);
uint64_t TextTimeToMovie(const Track* t, uint64_t mediaTime);
uint64_t MovieTimeToText(const Track* t, uint64_t movieTime);

// Edit lists of sound and video (edits.cpp).
void ApplyEditList(Track* t, bool fragmented);
uint64_t ShownTime(const Track* t, uint64_t mediaTime);
uint64_t MediaTimeShown(const Track* t, uint64_t shownTime);
// The length in ms of a sample shown from timeMs; text samples keep their own length.
uint32_t ShownDurationMs(const Track* t, uint64_t mediaTime, uint64_t delta, uint32_t timeMs);
uint32_t PresentedMs(const Track* t);
void BuildAssets(Mp4Demux* d);

}  // namespace mp4d
