// Movie fragments: the fragment index built as "moof" boxes are met, the loading of one
// track's fragment for reading, reading across fragments and seeking in them.
#include <algorithm>
#include <new>

#include "containers/mp4/demux/internal.h"

using namespace mp4d;

namespace {

int64_t TrackById(Mp4Demux* d, uint32_t id) {
  for (size_t i = 0; i < d->tracks.size(); ++i)
    if (d->tracks[i].trackId == id) return int64_t(i);
  return -1;
}

bool IsSync(uint32_t flags) { return !(flags & 0x10000); }

uint32_t ParseTfhd(Mp4Demux* d, Cursor c) {
  uint32_t flags = c.U32() & 0xFFFFFF;
  uint32_t id = c.U32();
  if (!c.ok()) return MP4D_FORMAT;
  int64_t index = TrackById(d, id);
  d->tfhdTrack = index;
  if (index < 0) return MP4D_OK;
  Track& t = d->tracks[size_t(index)];
  FragmentDefaults f = t.trex;
  if (!(flags & 1)) return MP4D_UNSUPPORTED;
  uint64_t base = c.U64();
  if (base >> 32) return MP4D_UNSUPPORTED;
  f.baseOffset = base;
  if (flags & 2) f.description = c.U32();
  if (flags & 8) f.duration = c.U32();
  if (flags & 0x10) f.size = c.U32();
  if (flags & 0x20) f.flags = c.U32();
  if (!c.ok()) return MP4D_FORMAT;
  d->tfhdDefaults = f;
  if (d->indexing) {
    uint64_t start = t.fragments.empty() ? t.duration
                                         : t.fragments.back().start + t.fragments.back().duration;
    if (t.fragments.size() == t.fragments.capacity()) t.fragments.reserve(t.fragments.size() + 512);
    t.fragments.push_back({d->trafPos, start, 0, kNoTime});
  } else {
    if (index != d->loadingTrack) return MP4D_FORMAT;
    t.frag = f;
  }
  return MP4D_OK;
}

// Whether a run's samples fit in what the file holds. Per-sample fields take box bytes
// (checked by the caller); samples of the default size take media data from their offset
// on, and a default size of 0 gives them no room at all. Over a whole track fragment the
// samples never outnumber the file's bytes, however often runs point at the same data, so
// the index built for a fragment stays within a small multiple of the file's size.
bool RunFits(Mp4Demux* d, uint32_t flags, uint32_t count, uint32_t perSample, uint32_t size,
             int64_t offset) {
  if (!(flags & 0x200)) {
    uint64_t room = uint64_t(offset) < d->fileSize ? d->fileSize - uint64_t(offset) : 0;
    if (size == 0 ? perSample == 0 && count > 0 : uint64_t(count) * size > room) return false;
  }
  d->trafSamples += count;
  return d->trafSamples <= d->fileSize;
}

uint32_t ParseTrun(Mp4Demux* d, Cursor c) {
  if (d->tfhdTrack < 0) return MP4D_OK;
  Track& t = d->tracks[size_t(d->tfhdTrack)];
  const FragmentDefaults& f = d->tfhdDefaults;
  uint32_t flags = c.U32() & 0xFFFFFF;
  uint32_t count = c.U32();
  int32_t dataOffset = (flags & 1) ? int32_t(c.U32()) : 0;
  uint32_t firstFlags = (flags & 4) ? c.U32() : 0;
  uint32_t perSample = 4 * uint32_t(__builtin_popcount(flags & 0xF00));
  if (!c.ok() || (perSample && count > c.Left() / perSample)) return MP4D_FORMAT;
  int64_t offset = (flags & 1) ? int64_t(f.baseOffset) + dataOffset
                               : d->firstRun ? int64_t(f.baseOffset) : int64_t(d->runEnd);
  if (offset < 0 || !RunFits(d, flags, count, perSample, f.size, offset)) return MP4D_FORMAT;
  d->firstRun = false;
  const bool video = t.handler == kVide;
  auto sampleFlags = [&](uint32_t i, uint32_t own) {
    if (flags & 0x400) return own;
    if (i == 0 && (flags & 4)) return firstFlags;
    return f.flags;
  };
  if (d->indexing) {
    if (t.fragments.empty()) return MP4D_OK;
    FragmentEntry& e = t.fragments.back();
    // Fragments are the only place a fragmented track's sample sizes show.
    if (!(flags & 0x200)) {
      t.largest = std::max(t.largest, f.size);
      d->runEnd = uint64_t(offset) + uint64_t(count) * f.size;
    }
    if (perSample == 0) {  // every sample has the defaults: no need to visit each
      if (video && e.keyTime == kNoTime && count > 0) {
        if (IsSync(sampleFlags(0, 0)))
          e.keyTime = e.start + e.duration;
        else if (count > 1 && IsSync(f.flags))
          e.keyTime = e.start + e.duration + f.duration;
      }
      e.duration += uint64_t(count) * f.duration;
      return MP4D_OK;
    }
    uint64_t end = uint64_t(offset);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t duration = (flags & 0x100) ? c.U32() : f.duration;
      if (flags & 0x200) {
        uint32_t size = c.U32();
        t.largest = std::max(t.largest, size);
        end += size;
      }
      uint32_t own = (flags & 0x400) ? c.U32() : 0;
      if (flags & 0x800) c.U32();
      if (video && e.keyTime == kNoTime && IsSync(sampleFlags(i, own))) e.keyTime = e.start + e.duration;
      e.duration += duration;
    }
    if (flags & 0x200) d->runEnd = end;
    return MP4D_OK;
  }
  size_t total = t.fragOffsets.size() + count;
  t.fragOffsets.reserve(total);
  t.fragTimes.reserve(total);
  t.fragSizes.reserve(total);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t duration = (flags & 0x100) ? c.U32() : f.duration;
    uint32_t size = (flags & 0x200) ? c.U32() : f.size;
    uint32_t own = (flags & 0x400) ? c.U32() : 0;
    if (flags & 0x800) c.U32();
    if (video && IsSync(sampleFlags(i, own))) t.fragSync.push_back(uint32_t(t.fragOffsets.size()));
    t.fragOffsets.push_back(uint64_t(offset));
    t.fragTimes.push_back(d->loadTime);
    t.fragSizes.push_back(size);
    offset += size;
    d->loadTime += duration;
  }
  d->runEnd = uint64_t(offset);
  return MP4D_OK;
}

// Children of a "moof" or "traf" from `begin` to `end`, in the current mode.
uint32_t WalkFragmentBoxes(Mp4Demux* d, uint64_t begin, uint64_t end, int depth) {
  std::vector<uint8_t> body;
  for (uint64_t pos = begin; pos + 8 <= end;) {
    uint32_t size, type;
    uint32_t rc = ReadHeader(d, pos, &size, &type);
    if (rc) return rc == MP4D_END ? MP4D_FORMAT : rc;
    if (size == 0) break;
    if (size < 8 || pos + size > end) return MP4D_FORMAT;
    if (type == Fourcc("traf") && depth == 0) {
      d->trafPos = pos;
      d->tfhdTrack = -1;
      d->firstRun = true;
      d->runEnd = 0;
      d->trafSamples = 0;
      if ((rc = WalkFragmentBoxes(d, pos + 8, pos + size, 1))) return rc;
    } else if (depth == 1 && (type == Fourcc("tfhd") || type == Fourcc("trun"))) {
      body.resize(size - 8);
      if ((rc = ReadAt(d, d->main, pos + 8, body.data(), size - 8))) return rc;
      Cursor c(body.data(), body.size());
      rc = type == Fourcc("tfhd") ? ParseTfhd(d, c) : ParseTrun(d, c);
      if (rc) return rc;
    }
    pos += size;
  }
  return MP4D_OK;
}

// Opens fragment `index` of the track for reading.
uint32_t LoadFragment(Mp4Demux* d, Track* t, size_t index) {
  t->fragOffsets.clear();
  t->fragTimes.clear();
  t->fragSizes.clear();
  t->fragSync.clear();
  t->current = -1;
  const FragmentEntry& e = t->fragments[index];
  uint32_t size, type;
  uint32_t rc = ReadHeader(d, e.trafPos, &size, &type);
  if (rc) return rc;
  if (type != Fourcc("traf") || size < 8 || e.trafPos + size > d->fileSize) return MP4D_FORMAT;
  d->indexing = false;
  d->loadingTrack = t - d->tracks.data();
  d->tfhdTrack = -1;
  d->firstRun = true;
  d->runEnd = 0;
  d->trafSamples = 0;
  d->loadTime = e.start;
  rc = WalkFragmentBoxes(d, e.trafPos + 8, e.trafPos + size, 1);
  d->loadingTrack = -1;
  if (rc) return rc;
  t->current = int64_t(index);
  t->fragSample = 0;
  t->fragSyncIndex = 0;
  return MP4D_OK;
}

uint64_t FragmentEnd(const FragmentEntry& e) { return e.start + e.duration; }

// Makes the fragment holding `time` the current one, indexing further "moof" boxes as needed.
uint32_t FindFragment(Mp4Demux* d, Track* t, uint64_t time) {
  size_t i = t->current >= 0 ? size_t(t->current) : 0;
  for (;;) {
    if (i >= t->fragments.size()) {
      uint32_t rc = LoadNextMoof(d);
      if (rc) return rc;
      continue;
    }
    if (FragmentEnd(t->fragments[i]) > time) break;
    ++i;
  }
  while (i > 0 && time < t->fragments[i].start) --i;
  if (int64_t(i) != t->current) return LoadFragment(d, t, i);
  return MP4D_OK;
}

// Indexes fragments until one ends after `time`; END when the file has none.
uint32_t IndexThrough(Mp4Demux* d, Track* t, uint64_t time) {
  while (t->fragments.empty() || FragmentEnd(t->fragments.back()) <= time) {
    uint32_t rc = LoadNextMoof(d);
    if (rc) return rc;
  }
  return MP4D_OK;
}

void Position(Track* t, uint32_t sample) {
  t->inFragments = true;
  t->fragSample = sample;
  t->fragTime = t->fragTimes[sample];
  t->fragSyncIndex = uint32_t(std::lower_bound(t->fragSync.begin(), t->fragSync.end(), sample) -
                              t->fragSync.begin());
}

}  // namespace

namespace mp4d {

uint32_t ParseTrex(Mp4Demux* d, Cursor& c) {
  c.Skip(4);
  uint32_t id = c.U32();
  FragmentDefaults f;
  f.description = c.U32();
  f.duration = c.U32();
  f.size = c.U32();
  f.flags = c.U32();
  if (!c.ok()) return MP4D_FORMAT;
  int64_t index = TrackById(d, id);
  if (index >= 0) d->tracks[size_t(index)].trex = f;
  return MP4D_OK;
}

uint32_t IndexMoof(Mp4Demux* d, uint64_t position, uint32_t size) {
  d->nextFragment = position + size;
  d->indexing = true;
  uint32_t rc = WalkFragmentBoxes(d, position + 8, position + size, 0);
  d->indexing = false;
  d->tfhdTrack = -1;
  if (rc) return rc;
  // Its media data follows; the next fragment starts after it.
  for (uint64_t pos = position + size; pos + 8 <= d->fileSize;) {
    uint32_t boxSize, type;
    if ((rc = ReadHeader(d, pos, &boxSize, &type))) return rc;
    if (boxSize < 8 || pos + boxSize > d->fileSize) break;
    pos += boxSize;
    if (type == Fourcc("mdat")) {
      d->nextFragment = pos;
      break;
    }
    if (type == Fourcc("moof")) break;
  }
  return MP4D_OK;
}

uint32_t LoadNextMoof(Mp4Demux* d) {
  const uint64_t before = d->nextFragment;
  if (before == 0 || before + 8 > d->fileSize) return MP4D_END;
  for (uint64_t pos = before; pos + 8 <= d->fileSize;) {
    uint32_t size, type;
    uint32_t rc = ReadHeader(d, pos, &size, &type);
    if (rc) return rc;
    if (size < 8 || pos + size > d->fileSize) break;
    if (type == Fourcc("moof")) {
      if ((rc = IndexMoof(d, pos, size))) return rc;
      break;
    }
    pos += size;
  }
  if (d->nextFragment > before) return MP4D_OK;
  d->nextFragment = 0;
  return MP4D_END;
}

void ResetFragments(Track* t) {
  t->current = -1;
  t->inFragments = false;
  t->fragSample = 0;
  t->fragSyncIndex = 0;
  t->fragTime = t->duration;
  t->fragOffsets.clear();
  t->fragTimes.clear();
  t->fragSizes.clear();
  t->fragSync.clear();
}

uint32_t ReadFragmentSample(Mp4Demux* d, Track* t, uint8_t* buffer, uint32_t capacity,
                            Mp4DemuxSample* s) {
  if (!t->inFragments) {
    t->inFragments = true;
    t->fragTime = t->duration;
  }
  if (t->fragTime == kNoTime) return MP4D_END;
  if (t->current < 0 || t->fragSample >= t->fragOffsets.size()) {
    uint32_t rc = FindFragment(d, t, t->fragTime);
    if (rc) return rc;
    // A fragment whose samples started before the time (after a seek) is read from the first
    // sample at or after it.
    size_t i = std::lower_bound(t->fragTimes.begin(), t->fragTimes.end(), t->fragTime) - t->fragTimes.begin();
    if (i >= t->fragOffsets.size()) {
      t->fragTime = FragmentEnd(t->fragments[size_t(t->current)]);
      t->fragSample = uint32_t(t->fragOffsets.size());
      return ReadFragmentSample(d, t, buffer, capacity, s);
    }
    Position(t, uint32_t(i));
  }
  const uint32_t i = t->fragSample;
  const FragmentEntry& e = t->fragments[size_t(t->current)];
  uint32_t rc = ReadPayload(d, t, t->fragOffsets[i], t->fragSizes[i], buffer, capacity, s, t->frag.description);
  if (rc) return rc;
  t->lastStoredSize = t->fragSizes[i];
  const uint64_t time = t->fragTimes[i];
  const uint64_t next = i + 1 < t->fragTimes.size() ? t->fragTimes[i + 1] : FragmentEnd(e);
  while (t->fragSyncIndex < t->fragSync.size() && t->fragSync[t->fragSyncIndex] < i) ++t->fragSyncIndex;
  s->key = t->handler == kVide && t->fragSyncIndex < t->fragSync.size() && t->fragSync[t->fragSyncIndex] == i;
  uint64_t shown = ShownTime(t, time);
  s->timeMs = Ms(shown, t->timescale);
  uint64_t duration = next > time ? next - time : 0;
  s->durationMs = ShownDurationMs(t, time, duration, s->timeMs);
  t->fragSample = i + 1;
  t->fragTime = next;
  return MP4D_OK;
}

uint32_t SeekFragments(Mp4Demux* d, Track* t, uint64_t target, uint32_t mode, uint64_t* reached) {
  uint32_t rc;
  if (t->handler != kVide) {
    if ((rc = FindFragment(d, t, target))) return rc;
    if (t->fragTimes.empty()) return MP4D_END;
    size_t i = std::upper_bound(t->fragTimes.begin(), t->fragTimes.end(), target) - t->fragTimes.begin();
    Position(t, uint32_t(i ? i - 1 : 0));
    *reached = t->fragTime;
    return MP4D_OK;
  }
  rc = IndexThrough(d, t, target);
  if (rc && rc != MP4D_END) return rc;
  // The last fragment whose key frame is at or before the target.
  int64_t chosen = -1;
  for (size_t i = 0; i < t->fragments.size(); ++i)
    if (t->fragments[i].keyTime != kNoTime && t->fragments[i].keyTime <= target) chosen = int64_t(i);
  if (chosen < 0) {
    if (mode == 0) {
      ResetFragments(t);
      *reached = 0;
      return MP4D_OK;
    }
    if (t->fragments.empty()) return MP4D_END;
    chosen = 0;
  }
  for (size_t f = size_t(chosen);; ++f) {
    while (f >= t->fragments.size())
      if ((rc = LoadNextMoof(d))) return rc;
    if (f != size_t(chosen) && t->fragments[f].keyTime == kNoTime) continue;
    if ((rc = LoadFragment(d, t, f))) return rc;
    if (t->fragSync.empty()) continue;
    if (mode == 0) {
      uint32_t best = t->fragSync[0];
      for (uint32_t s : t->fragSync)
        if (t->fragTimes[s] <= target) best = s;
      Position(t, best);
      *reached = t->fragTime;
      return MP4D_OK;
    }
    for (uint32_t s : t->fragSync)
      if (t->fragTimes[s] >= target) {
        Position(t, s);
        *reached = t->fragTime;
        return MP4D_OK;
      }
  }
}

uint32_t NextFragmentKey(Mp4Demux* d, Track* t, uint64_t* time) {
  const bool started = t->inFragments && t->fragTime != kNoTime;
  const uint64_t after = started ? t->fragTime : t->duration;
  for (size_t i = t->current >= 0 ? size_t(t->current) : 0;; ++i) {
    while (i >= t->fragments.size())
      if (LoadNextMoof(d)) return MP4D_UNSUPPORTED;
    const uint64_t key = t->fragments[i].keyTime;
    if (key != kNoTime && (key > after || (!started && key >= after))) {
      *time = key;
      return MP4D_OK;
    }
  }
}

}  // namespace mp4d
