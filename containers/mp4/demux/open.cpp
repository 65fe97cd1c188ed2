// Opening: the probe, the box walk, sample entries and decoder configurations, the track list
// and track information.
#include <algorithm>
#include <cstring>
#include <new>

#include "containers/mp4/demux/internal.h"

using namespace mp4d;

namespace mp4d {

uint32_t Seek(Mp4Demux* d, void* stream, uint64_t position) {
  if (position > uint64_t(INT64_MAX)) return MP4D_END;
  return d->io.seek(d->io.context, stream, 0, int64_t(position));
}

uint32_t ReadExact(Mp4Demux* d, void* stream, void* buffer, uint32_t count) {
  // An empty box body has no buffer behind it; the stream is not asked for nothing.
  if (count == 0) return MP4D_OK;
  uint32_t got = count;
  uint32_t rc = d->io.read(d->io.context, stream, buffer, &got);
  if (rc) return rc;
  return got == count ? MP4D_OK : MP4D_END;
}

uint32_t ReadAt(Mp4Demux* d, void* stream, uint64_t position, void* buffer, uint32_t count) {
  uint32_t rc = Seek(d, stream, position);
  return rc ? rc : ReadExact(d, stream, buffer, count);
}

uint32_t ReadHeader(Mp4Demux* d, uint64_t position, uint32_t* size, uint32_t* type) {
  if (position + 8 > d->fileSize) return MP4D_END;
  uint8_t h[8];
  uint32_t rc = ReadAt(d, d->main, position, h, 8);
  if (rc) return rc;
  Cursor c(h, 8);
  *size = c.U32();
  *type = c.U32();
  return MP4D_OK;
}

// The smallest m with floor(m * s / 1000) >= t, i.e. ceil(t * 1000 / s), in whole numbers.
uint32_t Ms(uint64_t units, uint32_t scale) {
  if (!scale) return 0;
  unsigned __int128 m = ((unsigned __int128)units * 1000 + scale - 1) / scale;
  return m > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(m);
}

uint64_t Units(uint64_t ms, uint32_t scale) { return ms * scale / 1000; }

}  // namespace mp4d

namespace {

// Codes that end the open; other failures inside a track drop only that track.
bool Fatal(uint32_t rc) { return rc != MP4D_FORMAT && rc != MP4D_UNSUPPORTED && rc != MP4D_END; }

struct WalkContext {
  int64_t track = -1;
  bool fatalFormat = false;  // a zero time scale: the file cannot be timed at all
};

uint32_t Dispatch(Mp4Demux* d, WalkContext& ctx, uint32_t type, uint64_t body, uint32_t size);

// Children of a container from `begin` to `end`.
uint32_t WalkChildren(Mp4Demux* d, WalkContext& ctx, uint64_t begin, uint64_t end) {
  uint64_t pos = begin;
  while (pos + 8 <= end) {
    uint32_t size, type;
    uint32_t rc = ReadHeader(d, pos, &size, &type);
    if (rc) return rc == MP4D_END ? MP4D_FORMAT : rc;
    if (size == 0) break;
    if (size < 8 || pos + size > end) return MP4D_FORMAT;
    rc = Dispatch(d, ctx, type, pos + 8, size - 8);
    if (rc) return rc;
    pos += size;
    if (type == Fourcc("moof")) break;
  }
  return MP4D_OK;
}

uint32_t ReadBody(Mp4Demux* d, uint64_t body, uint32_t size, std::vector<uint8_t>* out) {
  out->resize(size);
  return size ? ReadAt(d, d->main, body, out->data(), size) : MP4D_OK;
}

// Descriptor length: up to four bytes of seven bits.
uint32_t DescriptorLength(Cursor& c) {
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b = c.U8();
    length = length << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return length;
}

uint32_t ParseEsds(Track* t, Cursor c) {
  c.Skip(4);
  uint8_t tag = c.U8();
  DescriptorLength(c);
  if (tag != 3) return MP4D_OK;
  c.Skip(2);
  uint8_t flags = c.U8();
  if (flags & 0x80) c.Skip(2);
  if (flags & 0x40) c.Skip(c.U8());
  if (flags & 0x20) c.Skip(2);
  tag = c.U8();
  DescriptorLength(c);
  if (tag != 4 || !c.ok()) return c.ok() ? MP4D_OK : MP4D_FORMAT;
  uint8_t object = c.U8();
  if (object == 0x69 || object == 0x6B) t->codec = Fourcc("mp3 ");
  else if (object == 0x6C) t->codec = Fourcc("mjpg");
  else if (object == 0xE1) t->codec = Fourcc("qcp ");
  c.Skip(8);
  t->bitrate = c.U32();
  if (!c.ok()) return MP4D_FORMAT;
  tag = c.U8();
  uint32_t length = DescriptorLength(c);
  if (!c.ok() || tag != 5) return MP4D_OK;
  if (length > c.Left()) return MP4D_FORMAT;
  t->config.assign(c.Here(), c.Here() + length);
  return MP4D_OK;
}

// Parameter sets as an Annex B stream, each behind a start code, in at most 1024 bytes.
uint32_t ParseAvcC(Track* t, Cursor c) {
  c.Skip(4);
  t->nalLengthSize = (c.U8() & 3) + 1;
  std::vector<uint8_t> out;
  for (int list = 0; list < 2; ++list) {
    uint32_t count = list == 0 ? (c.U8() & 31) : c.U8();
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t length = c.U16();
      if (!c.ok() || length > c.Left()) return MP4D_FORMAT;
      if (out.size() + 4 + length > 1024) return MP4D_BUFFER_TOO_SMALL;
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      out.insert(out.end(), kStart, kStart + 4);
      out.insert(out.end(), c.Here(), c.Here() + length);
      c.Skip(length);
    }
  }
  if (!c.ok()) return MP4D_FORMAT;
  t->config = std::move(out);
  return MP4D_OK;
}

// Child boxes inside a sample entry (a "wave" holds more of them).
uint32_t WalkEntryChildren(Track* t, const uint8_t* p, size_t size, int depth = 0) {
  Cursor c(p, size);
  while (c.Left() >= 8) {
    const uint8_t* box = c.Here();
    uint32_t boxSize = c.U32(), type = c.U32();
    if (boxSize == 0) break;
    if (boxSize < 8 || boxSize - 8 > c.Left()) return MP4D_FORMAT;
    Cursor body(box + 8, boxSize - 8);
    uint32_t rc = MP4D_OK;
    if (type == Fourcc("esds")) rc = ParseEsds(t, body);
    else if (type == Fourcc("avcC")) rc = ParseAvcC(t, body);
    else if (type == Fourcc("wave") && depth < 4) rc = WalkEntryChildren(t, box + 8, boxSize - 8, depth + 1);
    if (rc) return rc;
    c.Skip(boxSize - 8);
  }
  return MP4D_OK;
}

uint32_t ParseVideoEntry(Track* t, const uint8_t* entry, uint32_t size) {
  Cursor c(entry, size);
  c.Skip(4);
  uint32_t type = c.U32();
  c.Skip(24);
  t->descWidth = c.U16();
  t->descHeight = c.U16();
  c.Skip(12);
  t->frameCount = c.U16();
  c.Skip(36);
  if (!c.ok()) return MP4D_FORMAT;
  t->hasDescription = true;
  if (type == Fourcc("avc1")) t->codec = Fourcc("264 ");
  else if (type == Fourcc("h263") || type == Fourcc("s263")) t->codec = Fourcc("263 ");
  else if (type == Fourcc("mp4v")) t->codec = Fourcc("m4vs");
  else t->codec = 0;
  if (type == Fourcc("avc1") || type == Fourcc("mp4v")) {
    uint32_t rc = WalkEntryChildren(t, c.Here(), c.Left());
    if (rc) return rc;
    bool needs = type == Fourcc("avc1") || t->codec == Fourcc("m4vs");
    if (needs && t->config.empty()) return MP4D_FORMAT;
  }
  return MP4D_OK;
}

uint32_t ParseSoundEntry(Track* t, const uint8_t* entry, uint32_t size) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  Cursor c(entry, size);
  c.Skip(4);
  uint32_t type = c.U32();
  c.Skip(8);
  uint16_t version = c.U16();
  c.Skip(6);
  t->channels = c.U16();
  t->sampleBits = c.U16();
  c.Skip(4);
  t->sampleRate = c.U32() >> 16;
  if (version == 1) c.Skip(16);
  else if (version == 2) c.Skip(36);
  if (!c.ok()) return MP4D_FORMAT;
  t->hasDescription = true;
  auto speech = [t](uint32_t code, uint32_t rate) {
    t->codec = code;
    t->channels = 1;
    t->sampleBits = 16;
    t->sampleRate = rate;
  };
  if (type == Fourcc("mp4a")) {
    t->codec = Fourcc("aac ");
    uint32_t rc = WalkEntryChildren(t, c.Here(), c.Left());
    if (rc) return rc;
    if (t->codec == Fourcc("aac ") && t->config.size() >= 2) {
      const uint8_t* cfg = t->config.data();
      if ((cfg[0] >> 3) == 22) {
        t->codec = Fourcc("bsac");
      } else {
        t->channels = (cfg[1] >> 3) & 15;
        uint32_t index = (cfg[0] & 7) << 1 | cfg[1] >> 7;
        if (index < 13) t->sampleRate = kRates[index];
      }
    }
    if (t->codec == Fourcc("qcp ")) speech(Fourcc("qcp "), 8000);
  } else if (type == Fourcc("samr")) {
    speech(Fourcc("amrn"), 8000);
  } else if (type == Fourcc("sawb")) {
    speech(Fourcc("amrw"), 16000);
  } else if (type == Fourcc("sqcp")) {
    speech(Fourcc("qcp "), 8000);
  } else if (type == Fourcc("sevc")) {
    speech(Fourcc("evrc"), 8000);
    t->config.assign(16, 0);
    const uint8_t kHead[6] = {22, 4, 10, 3, 2, 1};
    std::memcpy(t->config.data(), kHead, sizeof kHead);
  } else {
    t->codec = 0;
  }
  return MP4D_OK;
}

uint32_t HandlerOfEntry(uint32_t type) {
  static const struct {
    uint32_t entry, handler;
  } kMap[] = {{Fourcc("samr"), kSoun}, {Fourcc("sawb"), kSoun}, {Fourcc("sqcp"), kSoun},
              {Fourcc("sevc"), kSoun}, {Fourcc("mp4a"), kSoun}, {Fourcc("tx3g"), kText},
              {Fourcc("s263"), kVide}, {Fourcc("avc1"), kVide}, {Fourcc("h263"), kVide},
              {Fourcc("mp4v"), kVide}};
  for (const auto& m : kMap)
    if (m.entry == type) return m.handler;
  return kUnknownHandler;
}

uint32_t ParseStsd(Mp4Demux* d, Track* t, uint64_t body, uint32_t size) {
  std::vector<uint8_t> bytes;
  uint32_t rc = ReadBody(d, body, size, &bytes);
  if (rc) return rc;
  Cursor c(bytes.data(), bytes.size());
  c.Skip(4);
  uint32_t count = c.U32();
  if (!c.ok()) return MP4D_FORMAT;
  if (count == 0) return MP4D_OK;
  if (c.Left() < 8) return MP4D_FORMAT;
  if (t->handler == 0) t->handler = HandlerOfEntry(Cursor(c.Here() + 4, 4).U32());
  if (count > 1 && t->handler != kText) return MP4D_UNSUPPORTED;
  if (count > c.Left() / 8) return MP4D_FORMAT;
  t->descriptionCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = c.Here();
    uint32_t entrySize = Cursor(entry, c.Left()).U32();
    if (entrySize < 8 || entrySize > c.Left()) return MP4D_FORMAT;
    if (t->handler == kVide) rc = ParseVideoEntry(t, entry, entrySize);
    else if (t->handler == kSoun) rc = ParseSoundEntry(t, entry, entrySize);
    else if (t->handler == kText) {
      Cursor e(entry, entrySize);
      rc = ParseTextEntry(t, e);
    }
    if (rc) return rc;
    c.Skip(entrySize);
  }
  return MP4D_OK;
}

// A 32-bit count of fixed-size entries must fit in the box.
uint32_t TableBox(Mp4Demux* d, Track* t, uint32_t type, uint64_t body, uint32_t size) {
  const bool windowed = d->io.mode == MP4D_IO_LOCAL;
  uint8_t head[12];
  uint32_t headSize = type == Fourcc("stsz") ? 12 : 8;
  if (size < headSize) return MP4D_FORMAT;
  uint32_t rc = ReadAt(d, d->main, body, head, headSize);
  if (rc) return rc;
  Cursor c(head, headSize);
  c.Skip(4);
  uint32_t constant = type == Fourcc("stsz") ? c.U32() : 0;
  uint32_t count = c.U32();
  uint32_t words = type == Fourcc("stts") ? 2 : type == Fourcc("stsc") ? 3 : 1;
  uint64_t room = (size - headSize) / (4ull * words);
  uint64_t entries = type == Fourcc("stsz") && constant ? 0 : count;
  if (entries > room) return MP4D_FORMAT;
  uint64_t tablePos = body + headSize;
  if (type == Fourcc("stts")) {
    return LoadTable(d, &t->stts, tablePos, count, 2, 4096, windowed);
  }
  if (type == Fourcc("stco")) {
    return LoadTable(d, &t->stco, tablePos, count, 1, 5120, windowed);
  }
  if (type == Fourcc("stsz")) {
    t->constantSize = constant;
    t->sampleCount = count;
    if (constant) {
      t->stsz.present = true;
      t->largest = constant;
      return MP4D_OK;
    }
    rc = LoadTable(d, &t->stsz, tablePos, count, 1, 6144, windowed);
    if (rc) return rc;
    uint32_t largest = 0;
    for (uint32_t v : t->stsz.data) largest = v > largest ? v : largest;
    bool partial = t->stsz.data.size() < count;
    t->largest = !partial ? largest : t->handler == kText ? 2048 : (largest > 0x3FFFFFFF ? 0xFFFFFFFF : largest * 4);
    return MP4D_OK;
  }
  if (type == Fourcc("stsc")) {
    Table whole;
    rc = LoadTable(d, &whole, tablePos, count, 3, count, false);
    if (rc) return rc;
    t->stsc.resize(count);
    for (uint32_t i = 0; i < count; ++i)
      t->stsc[i] = {whole.data[3 * i], whole.data[3 * i + 1], whole.data[3 * i + 2]};
    t->hasStsc = true;
    return MP4D_OK;
  }
  // stss: sample numbers, converted to times once the whole track is known. The light mode
  // keeps only the first few.
  uint32_t keep = d->mode == 2 && count > 10 ? 10 : count;
  Table whole;
  rc = LoadTable(d, &whole, tablePos, keep, 1, keep, false);
  if (rc) return rc;
  t->syncNumbers = std::move(whole.data);
  t->hasSync = true;
  return MP4D_OK;
}

uint32_t ParseElst(Mp4Demux* d, Track* t, uint64_t body, uint32_t size) {
  std::vector<uint8_t> bytes;
  uint32_t rc = ReadBody(d, body, size, &bytes);
  if (rc) return rc;
  Cursor c(bytes.data(), bytes.size());
  uint32_t version = c.U8();
  c.Skip(3);
  uint32_t count = c.U32();
  uint32_t entrySize = version == 1 ? 20 : 12;
  if (!c.ok() || count > c.Left() / entrySize) return MP4D_FORMAT;
  t->edits.clear();
  uint64_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t duration, media;
    if (version == 1) {
      duration = c.U64();
      media = c.U64();
    } else {
      duration = c.U32();
      uint32_t m = c.U32();
      media = m == 0xFFFFFFFFu ? kNoTime : m;
    }
    c.Skip(4);
    t->edits.push_back({start, duration, media});
    start += duration;
  }
  return MP4D_OK;
}

uint32_t ParseTkhd(Track* t, Cursor c) {
  uint8_t version = c.U8();
  c.Skip(3 + (version == 1 ? 16 : 8));
  t->trackId = c.U32();
  c.Skip(version == 1 ? 52 : 48);
  t->tx = int16_t(c.U32() >> 16);
  t->ty = int16_t(c.U32() >> 16);
  c.Skip(4);
  t->width = c.U32() >> 16;
  t->height = c.U32() >> 16;
  return c.ok() ? MP4D_OK : MP4D_FORMAT;
}

uint32_t ParseMdhd(Track* t, Cursor c, WalkContext& ctx) {
  uint8_t version = c.U8();
  c.Skip(3 + (version == 1 ? 16 : 8));
  t->timescale = c.U32();
  t->duration = version == 1 ? c.U64() : c.U32();
  t->language = c.U16();
  if (!c.ok()) return MP4D_FORMAT;
  if (!t->timescale) {
    ctx.fatalFormat = true;
    return MP4D_FORMAT;
  }
  return MP4D_OK;
}

uint32_t ParseMvhd(Mp4Demux* d, Cursor c, WalkContext& ctx) {
  uint8_t version = c.U8();
  c.Skip(3);
  if (version == 1) {
    d->created = uint32_t(c.U64());
    d->modified = uint32_t(c.U64());
  } else {
    d->created = c.U32();
    d->modified = c.U32();
  }
  d->movieTimescale = c.U32();
  d->movieDurationUnits = version == 1 ? c.U64() : c.U32();
  if (!c.ok()) return MP4D_FORMAT;
  if (!d->movieTimescale) {
    ctx.fatalFormat = true;
    return MP4D_FORMAT;
  }
  d->movieDurationMs = Ms(d->movieDurationUnits, d->movieTimescale);
  return MP4D_OK;
}

uint32_t NewTrack(Mp4Demux* d, WalkContext& ctx, uint64_t body, uint32_t size) {
  if (d->tracks.size() == d->tracks.capacity()) d->tracks.reserve(d->tracks.size() + 60);
  d->tracks.emplace_back();
  d->tracks.back().trakSize = size + 8;
  const bool collecting = d->collectAssets;
  d->collectAssets = false;
  WalkContext inner = ctx;
  inner.track = int64_t(d->tracks.size() - 1);
  uint32_t rc = WalkChildren(d, inner, body, body + size);
  d->collectAssets = collecting;
  if (inner.fatalFormat) {
    ctx.fatalFormat = true;
    return MP4D_FORMAT;
  }
  if (rc && Fatal(rc)) return rc;
  uint32_t handler = d->tracks.back().handler;
  if (rc || handler == 0 || handler == kUnknownHandler) d->tracks.pop_back();
  return MP4D_OK;
}

uint32_t Dispatch(Mp4Demux* d, WalkContext& ctx, uint32_t type, uint64_t body, uint32_t size) {
  Track* t = ctx.track >= 0 ? &d->tracks[size_t(ctx.track)] : nullptr;
  // Light mode loads no tables of tracks other than video.
  const bool tables = t && (d->mode != 2 || t->handler == kVide);
  std::vector<uint8_t> bytes;
  auto leaf = [&]() { return ReadBody(d, body, size, &bytes); };
  switch (type) {
    case Fourcc("moov"):
    case Fourcc("mdia"):
    case Fourcc("stbl"):
    case Fourcc("edts"):
    case Fourcc("wave"):
      return WalkChildren(d, ctx, body, body + size);
    case Fourcc("mvex"):
      d->fragmented = true;
      return WalkChildren(d, ctx, body, body + size);
    case Fourcc("trak"):
      return t ? MP4D_OK : NewTrack(d, ctx, body, size);
    case Fourcc("minf"):
      if (!t) return MP4D_OK;
      if (t->handler == kUnknownHandler) return MP4D_UNSUPPORTED;
      return WalkChildren(d, ctx, body, body + size);
    case Fourcc("mvhd"): {
      uint32_t rc = leaf();
      return rc ? rc : ParseMvhd(d, Cursor(bytes.data(), bytes.size()), ctx);
    }
    case Fourcc("mehd"): {
      uint32_t rc = leaf();
      if (rc) return rc;
      Cursor c(bytes.data(), bytes.size());
      uint8_t version = c.U8();
      c.Skip(3);
      uint64_t duration = version == 1 ? c.U64() : c.U32();
      if (!c.ok()) return MP4D_FORMAT;
      d->movieDurationUnits = duration;
      d->movieDurationMs = Ms(duration, d->movieTimescale);
      return MP4D_OK;
    }
    case Fourcc("tkhd"): {
      if (!t) return MP4D_OK;
      uint32_t rc = leaf();
      return rc ? rc : ParseTkhd(t, Cursor(bytes.data(), bytes.size()));
    }
    case Fourcc("mdhd"): {
      if (!t) return MP4D_OK;
      uint32_t rc = leaf();
      return rc ? rc : ParseMdhd(t, Cursor(bytes.data(), bytes.size()), ctx);
    }
    case Fourcc("hdlr"): {
      if (!t || t->handler) return MP4D_OK;
      uint32_t rc = leaf();
      if (rc) return rc;
      Cursor c(bytes.data(), bytes.size());
      c.Skip(8);
      uint32_t handler = c.U32();
      if (!c.ok()) return MP4D_FORMAT;
      // Subtitle handlers leave the kind to the sample entry: "tx3g" makes a text track.
      if (handler == Fourcc("sbtl") || handler == Fourcc("subt")) return MP4D_OK;
      t->handler = handler == kVide || handler == kSoun || handler == kText ? handler : kUnknownHandler;
      return MP4D_OK;
    }
    case Fourcc("stsd"):
      return t ? ParseStsd(d, t, body, size) : MP4D_OK;
    case Fourcc("stts"):
    case Fourcc("stsz"):
    case Fourcc("stco"):
    case Fourcc("stsc"):
    case Fourcc("stss"):
      return tables ? TableBox(d, t, type, body, size) : MP4D_OK;
    case Fourcc("elst"):
      return t ? ParseElst(d, t, body, size) : MP4D_OK;
    case Fourcc("udta"): {
      if (t || !d->collectAssets) return MP4D_OK;
      uint32_t rc = leaf();
      return rc ? rc : ParseUdta(d, bytes.data(), size);
    }
    case Fourcc("trex"): {
      uint32_t rc = leaf();
      if (rc) return rc;
      Cursor c(bytes.data(), bytes.size());
      return ParseTrex(d, c);
    }
    case Fourcc("moof"):
      return t ? MP4D_OK : IndexMoof(d, body - 8, size + 8);
    default:
      return MP4D_OK;
  }
}

uint32_t TopLevelWalk(Mp4Demux* d, WalkContext& ctx) {
  uint64_t pos = 0;
  while (pos + 8 <= d->fileSize) {
    uint32_t size, type;
    uint32_t rc = ReadHeader(d, pos, &size, &type);
    if (rc) return rc;
    if (type == Fourcc("mdat")) d->mediaSeen = true;
    if (size < 8 || pos + size > d->fileSize) break;
    if (type == Fourcc("moov")) {
      d->movieSeen = true;
      d->collectAssets = true;
    }
    if (d->movieSeen && d->mediaSeen) {
      if (d->fragmented) {
        // Nothing after the media data: fragmented only when a fragment came before it.
        bool indexed = std::any_of(d->tracks.begin(), d->tracks.end(),
                                   [](const Track& t) { return !t.fragments.empty(); });
        if (pos + size + 8 <= d->fileSize) d->nextFragment = pos + size;
        else if (!indexed) d->fragmented = false;
      }
      if (type == Fourcc("mdat")) break;
    }
    rc = Dispatch(d, ctx, type, pos + 8, size - 8);
    if (type == Fourcc("moov")) d->collectAssets = false;
    if (ctx.fatalFormat) return MP4D_FORMAT;
    if (rc) return rc;
    pos += size;
    if (d->movieSeen && d->mediaSeen) break;
  }
  return MP4D_OK;
}

void FreeDemux(Mp4Demux* d) {
  for (Track& t : d->tracks)
    if (t.stream) d->io.close(d->io.context, t.stream);
  if (d->main) d->io.close(d->io.context, d->main);
  delete d;
}

uint32_t OpenTracks(Mp4Demux* d) {
  // A plain file's track needs samples in all three tables to be read at all.
  for (size_t i = d->tracks.size(); i-- > 0;) {
    Track& t = d->tracks[i];
    bool loaded = d->mode != 2 || t.handler == kVide;
    bool empty = !t.sampleCount || !t.stco.count || t.stsc.empty();
    if (loaded && !d->fragmented && t.hasStsc && empty)
      d->tracks.erase(d->tracks.begin() + ptrdiff_t(i));
  }
  // A track without a media header has no time scale and cannot be timed.
  for (size_t i = d->tracks.size(); i-- > 0;)
    if (!d->tracks[i].timescale) d->tracks.erase(d->tracks.begin() + ptrdiff_t(i));
  if (d->tracks.empty()) return MP4D_FORMAT;
  for (Track& t : d->tracks) {
    t.movieScale = d->movieTimescale;
    ApplyEditList(&t, d->fragmented);
    if (d->mode == 2 && t.handler != kVide) continue;
    if (!t.hasStsc) return MP4D_FORMAT;
    if (t.handler == kVide && t.hasSync) {
      uint32_t rc = ConvertSyncSamples(d, &t);
      if (rc) return rc;
    }
    uint32_t rc = d->io.open(d->io.context, &t.stream, 2);
    if (rc) return rc;
    ResetPosition(&t);
  }
  if (d->io.mode == MP4D_IO_PROGRESSIVE) return BuildSecondOffsets(d);
  return MP4D_OK;
}

Track* TrackAt(Mp4Demux* d, uint32_t number) {
  if (!d || number == 0 || number > d->tracks.size()) return nullptr;
  return &d->tracks[number - 1];
}

}  // namespace

uint32_t Mp4DemuxProbe(const Mp4DemuxIo* io, Mp4DemuxProbeResult* out) {
  if (!io || !out) return MP4D_BAD_ARG;
  Mp4Demux probe;
  probe.io = *io;
  Mp4Demux* d = &probe;
  uint32_t rc = io->size(io->context, &d->fileSize, 0);
  if (rc) return rc;
  rc = io->open(io->context, &d->main, 1);
  if (rc) return rc;
  uint32_t size, type;
  rc = ReadHeader(d, 0, &size, &type);
  if (!rc && type != Fourcc("ftyp")) rc = MP4D_FORMAT;
  uint8_t brand[4];
  if (!rc) rc = ReadExact(d, d->main, brand, 4);
  if (rc) {
    io->close(io->context, d->main);
    return rc == MP4D_END ? MP4D_FORMAT : rc;
  }
  *out = {0, d->fileSize};
  if (Cursor(brand, 4).U32() == Fourcc("3gr6")) {
    if (size < 8) rc = MP4D_FORMAT;
    for (uint64_t pos = size; !rc;) {
      uint32_t boxSize, boxType;
      if (pos + 8 > d->fileSize) {
        rc = MP4D_FORMAT;
        break;
      }
      rc = ReadHeader(d, pos, &boxSize, &boxType);
      if (rc) break;
      if (boxSize < 8 || pos + boxSize > d->fileSize) rc = MP4D_FORMAT;
      else if (boxType == Fourcc("moov")) {
        *out = {1, (((pos + boxSize) >> 10) + 10) << 10};
        break;
      } else if (boxType == Fourcc("mdat")) {
        break;
      }
      pos += boxSize;
    }
  }
  io->close(io->context, d->main);
  return rc;
}

uint32_t Mp4DemuxOpen(const Mp4DemuxIo* io, uint32_t mode, Mp4Demux** out) {
  if (!io || !out || (mode != 1 && mode != 2)) return MP4D_BAD_ARG;
  *out = nullptr;
  Mp4Demux* d = new (std::nothrow) Mp4Demux;
  if (!d) return MP4D_NO_MEMORY;
  uint32_t rc;
  try {
    d->io = *io;
    d->mode = mode;
    d->tracks.reserve(60);
    rc = io->open(io->context, &d->main, 1);
    if (rc) d->main = nullptr;
    if (!rc) rc = io->size(io->context, &d->fileSize, 0);
    WalkContext ctx;
    if (!rc) rc = TopLevelWalk(d, ctx);
    if (!rc && (!d->movieSeen || !d->mediaSeen)) rc = MP4D_FORMAT;
    if (!rc) rc = OpenTracks(d);
  } catch (const std::bad_alloc&) {
    rc = MP4D_NO_MEMORY;
  }
  if (rc) {
    FreeDemux(d);
    return rc;
  }
  *out = d;
  return MP4D_OK;
}

uint32_t Mp4DemuxGetTracks(Mp4Demux* d, Mp4DemuxTrackList* out) {
  if (!d || !out) return MP4D_BAD_ARG;
  try {
    d->list.clear();
    for (size_t i = 0; i < d->tracks.size(); ++i)
      d->list.push_back({uint32_t(i + 1), d->tracks[i].handler});
  } catch (const std::bad_alloc&) {
    return MP4D_NO_MEMORY;
  }
  out->count = uint32_t(d->list.size());
  out->tracks = d->list.empty() ? nullptr : d->list.data();
  return MP4D_OK;
}

uint32_t Mp4DemuxGetTrackInfo(Mp4Demux* d, uint32_t number, Mp4DemuxTrackInfo* out,
                              uint32_t size) {
  Track* t = TrackAt(d, number);
  if (!t || !out) return MP4D_BAD_ARG;
  uint32_t* w = out->words;
  const uint32_t mediaMs = Ms(t->duration, t->timescale);
  const uint32_t durationMs = d->fragmented ? d->movieDurationMs : t->handler == kText ? mediaMs : PresentedMs(t);
  uint32_t config = uint32_t(t->config.size());
  auto saturate = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); };
  if (t->handler == kVide) {
    if (size < 28) return MP4D_BUFFER_TOO_SMALL;
    w[0] = t->codec;
    w[1] = durationMs;
    if (t->hasDescription) {
      w[2] = t->descWidth;
      w[3] = t->descHeight;
    }
    // The rate counts the stored frames over the time they are stored for.
    const uint32_t rateMs = d->fragmented ? durationMs : mediaMs;
    w[4] = rateMs ? saturate(uint64_t(t->frameCount) * t->sampleCount * 1000 / rateMs) : 0;
    w[5] = t->bitrate;
    w[6] = d->fragmented ? saturate((uint64_t(t->largest) + 128) * 8) : saturate(uint64_t(t->largest) + 1024);
  } else if (t->handler == kSoun) {
    if (size < 32) return MP4D_BUFFER_TOO_SMALL;
    w[0] = t->codec;
    w[1] = durationMs;
    if (t->hasDescription) {
      w[2] = t->channels;
      w[3] = t->sampleBits;
      w[5] = t->sampleRate;
    }
    w[4] = 0;
    w[6] = t->bitrate;
    w[7] = d->fragmented ? saturate(uint64_t(t->largest) * 2 + config) : saturate(uint64_t(t->largest) + config);
  } else if (t->handler == kText) {
    if (size < 28) return MP4D_BUFFER_TOO_SMALL;
    w[0] = t->language;
    w[1] = durationMs;
    w[2] = uint32_t(t->tx);
    w[3] = uint32_t(t->ty);
    w[4] = uint32_t(t->tx + int32_t(t->width));
    w[5] = uint32_t(t->ty + int32_t(t->height));
    w[6] = d->fragmented ? 2048 : t->largest;
  }
  return MP4D_OK;
}

uint32_t Mp4DemuxClose(Mp4Demux* d) {
  if (!d) return MP4D_BAD_ARG;
  FreeDemux(d);
  return MP4D_OK;
}

uint32_t Mp4DemuxLastStoredSize(Mp4Demux* d, uint32_t number) {
  Track* t = TrackAt(d, number);
  return t ? t->lastStoredSize : 0;
}
