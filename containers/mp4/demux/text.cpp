// Timed text: sample descriptions, the modifier boxes behind each sample's text, the edit
// list on the text timeline; and the movie's asset boxes.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "containers/mp4/demux/internal.h"

using namespace mp4d;

namespace {

// Stored 0 and 1 become 1 and 3. Anything else, including 0xFF for a signed -1, becomes 2.
uint32_t Justify(uint8_t stored) { return stored == 0 ? 1 : stored == 1 ? 3 : 2; }

// The first font with this id decides, even if a later one repeats it. Names match without regard
// to case; an unknown id or name gives 0.
uint32_t Family(const TextDescription& desc, uint32_t fontId) {
  for (const FontEntry& font : desc.fonts) {
    if (font.id != fontId) continue;
    if (strcasecmp(font.name.c_str(), "Serif") == 0) return Fourcc("seri");
    if (strcasecmp(font.name.c_str(), "Sans-Serif") == 0) return Fourcc("sans");
    if (strcasecmp(font.name.c_str(), "Monospace") == 0) return Fourcc("mono");
    return 0;
  }
  return 0;
}

// Edit entries in media units.
struct MediaEdit {
  uint64_t start, duration, mediaTime;
};

// Start and duration are stored in the movie's timescale, while mediaTime is already in the
// track's and passes through. With a movie scale of 1000 and a track scale of 30000, a start of
// 500 becomes 15000.
MediaEdit ToMedia(const Track* t, const Edit& e, uint32_t movieScale) {
  auto scale = [&](uint64_t v) {
    if (!movieScale || movieScale == t->timescale) return v;
    // The product is taken in 128 bits so that long times cannot overflow; the division rounds
    // down. A zero movieScale has already returned above.
    return uint64_t((unsigned __int128)v * t->timescale / movieScale);
  };
  return {scale(e.start), scale(e.duration), e.mediaTime};
}

}  // namespace

namespace mp4d {

// Reads one tx3g entry and appends its description only after the whole entry has parsed, so a bad
// entry leaves the track unchanged.
uint32_t ParseTextEntry(Track* t, Cursor& c) {
  c.Skip(4);
  if (c.U32() != Fourcc("tx3g")) return MP4D_FORMAT;
  c.Skip(8);
  TextDescription desc;
  uint32_t flags = c.U32();
  desc.scrollIn = (flags & 0x20) != 0;
  desc.scrollOut = (flags & 0x40) != 0;
  // Bits 7 and 8 of the flags index this table: 0x80 gives index 1 and direction 4, 0x100 gives
  // index 2 and direction 1.
  static const uint32_t kDirections[4] = {2, 4, 1, 3};
  desc.scrollDirection = kDirections[(flags >> 7) & 3];
  desc.vertical = (flags & 0x20000) != 0;
  desc.karaoke = (flags & 0x800) != 0;
  desc.fill = (flags & 0x40000) != 0;
  desc.hJustify = Justify(c.U8());
  desc.vJustify = Justify(c.U8());
  desc.background = c.U32();
  // The box edges are signed 16-bit values, so 0xFFF6 reads as -10.
  desc.top = int16_t(c.U16());
  desc.left = int16_t(c.U16());
  desc.bottom = int16_t(c.U16());
  desc.right = int16_t(c.U16());
  // These are the default style's start and end characters, which do not matter because the style
  // applies wherever no record does.
  c.Skip(4);
  desc.fontId = c.U16();
  desc.face = c.U8();
  desc.fontSize = c.U8();
  desc.color = c.U32();
  uint32_t size = c.U32();
  uint32_t type = c.U32();
  // The smallest ftab is 8 header bytes and a 2-byte count. Testing size < 10 first also keeps
  // size - 8 from wrapping.
  if (!c.ok() || type != Fourcc("ftab") || size < 10 || size - 8 > c.Left()) return MP4D_FORMAT;
  Cursor ftab(c.Here(), size - 8);
  uint32_t count = ftab.U16();
  for (uint32_t i = 0; i < count; ++i) {
    FontEntry font;
    font.id = ftab.U16();
    uint32_t length = ftab.U8();
    if (!ftab.ok() || length > ftab.Left()) return MP4D_FORMAT;
    // The name field holds 64 bytes; longer names are cut.
    font.name.assign(reinterpret_cast<const char*>(ftab.Here()), std::min<uint32_t>(length, 64));
    // The skip uses the full length, not the cut one: a 70-byte name stores 64 bytes but must
    // advance 70 to reach the next font.
    ftab.Skip(length);
    desc.fonts.push_back(std::move(font));
  }
  if (!ftab.ok()) return MP4D_FORMAT;
  t->texts.push_back(std::move(desc));
  t->hasDescription = true;
  return MP4D_OK;
}

// Turns a sample's modifier boxes into the caller's record in two passes, one checking box bounds
// and one reading contents. The record's lists point into vectors on the track, so the next call
// for the same track overwrites them.
uint32_t FillTextSample(Track* t, uint32_t description, const uint8_t* modifiers, uint32_t size,
                        uint32_t textLength, Mp4TextSample* r) {
  std::memset(r, 0, sizeof *r);
  // Descriptions are numbered from 1. Zero is refused before the subtraction below could wrap.
  if (description == 0 || description > t->texts.size()) return MP4D_FORMAT;
  const TextDescription& desc = t->texts[description - 1];
  // First pass: every box must lie inside the sample.
  for (Cursor c(modifiers, size); c.Left();) {
    // Fewer than 8 leftover bytes, or a box size below 8, fails the sample. The second pass relies
    // on this when it subtracts 8 unchecked.
    if (c.Left() < 8) return MP4D_FORMAT;
    uint32_t boxSize = c.U32();
    c.U32();
    if (boxSize < 8 || boxSize - 8 > c.Left()) return MP4D_FORMAT;
    c.Skip(boxSize - 8);
  }
  t->runs.clear();
  t->highlights.clear();
  t->blinks.clear();
  t->karaoke.clear();
  t->links.clear();
  r->left = desc.left;
  r->top = desc.top;
  r->right = desc.right;
  r->bottom = desc.bottom;
  r->hJustify = desc.hJustify;
  r->vJustify = desc.vJustify;
  r->vertical = desc.vertical;
  r->background = desc.background;
  r->scrollIn = desc.scrollIn;
  r->scrollOut = desc.scrollOut;
  r->scrollDirection = desc.scrollDirection;
  r->fillBox = desc.fill;
  auto defaultRun = [&](uint32_t start, uint32_t end) {
    t->runs.push_back({start, end, Family(desc, desc.fontId), desc.face, desc.fontSize, desc.color});
  };
  bool styled = false;
  for (Cursor c(modifiers, size); c.Left();) {
    uint32_t boxSize = c.U32();
    uint32_t type = c.U32();
    // Each box gets its own cursor and the outer one moves on at once, so a case may read only
    // part of a body and the next box still lines up.
    Cursor b(c.Here(), boxSize - 8);
    c.Skip(boxSize - 8);
    switch (type) {
      case Fourcc("blnk"):
      case Fourcc("hlit"): {
        Mp4TextRange range{b.U16(), 0};
        range.end = b.U16();
        (type == Fourcc("blnk") ? t->blinks : t->highlights).push_back(range);
        break;
      }
      case Fourcc("dlay"):
        r->scrollDelayMs = Ms(b.U32(), t->timescale);
        break;
      case Fourcc("hclr"):
        r->highlightColor = b.U32();
        break;
      case Fourcc("href"): {
        Mp4TextLink link{};
        link.start = b.U16();
        link.end = b.U16();
        link.urlLength = b.U8();
        if (link.urlLength > b.Left()) return MP4D_FORMAT;
        std::memcpy(link.url, b.Here(), link.urlLength);
        b.Skip(link.urlLength);
        link.altLength = b.U8();
        if (link.altLength > b.Left()) return MP4D_FORMAT;
        std::memcpy(link.alt, b.Here(), link.altLength);
        b.Skip(link.altLength);
        t->links.push_back(link);
        break;
      }
      case Fourcc("krok"): {
        r->karaokeStartMs = Ms(b.U32(), t->timescale);
        uint32_t count = b.U16();
        // An entry takes 8 bytes: a 4-byte end time and two 2-byte offsets. With 20 bytes left, a
        // count of 2 passes and 3 fails.
        if (count > b.Left() / 8) return MP4D_FORMAT;
        for (uint32_t i = 0; i < count; ++i) {
          Mp4TextKaraoke k;
          k.endMs = Ms(b.U32(), t->timescale);
          k.start = b.U16();
          k.end = b.U16();
          // With the description's karaoke flag set, each highlight grows from the start of the
          // text instead of covering only its own part.
          if (desc.karaoke) k.start = 0;
          t->karaoke.push_back(k);
        }
        break;
      }
      case Fourcc("styl"): {
        uint32_t count = b.U16();
        if (count > b.Left() / 12) return MP4D_FORMAT;
        uint32_t last = 0;
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t start = b.U16(), end = b.U16();
          uint32_t font = b.U16(), face = b.U8(), fontSize = b.U8(), color = b.U32();
          // Gaps between records get the default style. Records 3-5 and 8-10 give runs 0-3, 3-5,
          // 5-8, 8-10 and an open run from 10. Records are taken in stored order, without sorting
          // or merging overlaps.
          if (start > last) defaultRun(last, start);
          t->runs.push_back({start, end, Family(desc, font), face, fontSize, color});
          last = end;
        }
        defaultRun(last, 0xFFFFFFFFu);
        styled = true;
        break;
      }
      case Fourcc("tbox"):
        // The override goes into the result, not the description, so it lasts for this sample
        // only.
        r->top = int16_t(b.U16());
        r->left = int16_t(b.U16());
        r->bottom = int16_t(b.U16());
        r->right = int16_t(b.U16());
        break;
      case Fourcc("twrp"):
        r->wrap = b.U8() & 1;
        break;
      default:
        break;
    }
    // This catches known boxes too short for their fields. Unknown types read nothing and pass.
    if (!b.ok()) return MP4D_FORMAT;
  }
  if (!styled) defaultRun(0, 0xFFFFFFFFu);
  (void)textLength;
  // Pointers are taken only after the last push_back, since growth can move a vector's storage.
  // Runs need no empty test because a default run is added with or without a styl box.
  r->runs = t->runs.data();
  r->runCount = uint32_t(t->runs.size());
  r->highlights = t->highlights.empty() ? nullptr : t->highlights.data();
  r->highlightCount = uint32_t(t->highlights.size());
  r->blinks = t->blinks.empty() ? nullptr : t->blinks.data();
  r->blinkCount = uint32_t(t->blinks.size());
  r->karaoke = t->karaoke.empty() ? nullptr : t->karaoke.data();
  r->karaokeCount = uint32_t(t->karaoke.size());
  r->links = t->links.empty() ? nullptr : t->links.data();
  r->linkCount = uint32_t(t->links.size());
  return MP4D_OK;
}

// Takes and returns times in the track's timescale. The first non-empty edit ending after the
// media time is used, or the last non-empty one if none does. An edit starting at 15000 with media
// time 0 maps 3000 to 18000.
uint64_t TextTimeToMovie(const Track* t, uint64_t media) {
  if (t->edits.empty()) return media;
  const Edit* chosen = nullptr;
  for (const Edit& e : t->edits) {
    if (e.mediaTime == kNoTime) continue;
    chosen = &e;
    MediaEdit m = ToMedia(t, e, t->movieScale);
    if (e.mediaTime + m.duration > media) break;
  }
  if (!chosen) return media;
  MediaEdit m = ToMedia(t, *chosen, t->movieScale);
  // Adding before comparing avoids an unsigned underflow; a time that would fall before the
  // movie's start becomes 0.
  return m.start + media >= m.mediaTime ? m.start + media - m.mediaTime : 0;
}

// The reverse mapping, also in track units. The search stops at the last edit, so later times
// continue from it.
uint64_t MovieTimeToText(const Track* t, uint64_t movie) {
  if (t->edits.empty()) return movie;
  size_t i = 0;
  while (i + 1 < t->edits.size()) {
    MediaEdit m = ToMedia(t, t->edits[i], t->movieScale);
    if (m.start + m.duration > movie) break;
    ++i;
  }
  // A time inside an empty edit moves to the start of the next edit. With a gap up to 15000
  // followed by media time 0, movie time 5000 gives text time 0.
  while (t->edits[i].mediaTime == kNoTime && i + 1 < t->edits.size()) {
    ++i;
    movie = ToMedia(t, t->edits[i], t->movieScale).start;
  }
  MediaEdit m = ToMedia(t, t->edits[i], t->movieScale);
  if (m.mediaTime == kNoTime) return movie;
  return movie + m.mediaTime >= m.start ? movie + m.mediaTime - m.start : 0;
}

// A damaged box ends the walk without an error, so asset boxes found before it are kept.
uint32_t ParseUdta(Mp4Demux* d, const uint8_t* body, uint32_t size) {
  for (Cursor c(body, size); c.Left() >= 8;) {
    const uint8_t* box = c.Here();
    uint32_t boxSize = c.U32(), type = c.U32();
    if (boxSize < 8 || boxSize - 8 > c.Left()) break;
    c.Skip(boxSize - 8);
    bool asset = type == Fourcc("cprt") || type == Fourcc("auth") || type == Fourcc("titl") ||
                 type == Fourcc("dscp");
    // Below 14 bytes there is no room for the language and text.
    if (!asset || boxSize < 14) continue;
    // The 12 bytes passed over are the 8-byte box header and the version and flags. A 14-byte box
    // therefore has a language and empty text.
    Cursor b(box + 12, boxSize - 12);
    AssetRecord record;
    record.type = type;
    record.language = b.U16();
    record.text.assign(b.Here(), b.Here() + b.Left());
    d->assetRecords.push_back(std::move(record));
  }
  return MP4D_OK;
}

// The entries point at text held by assetRecords, so they are usable only while those records stay
// in place.
void BuildAssets(Mp4Demux* d) {
  d->assets.clear();
  for (const AssetRecord& r : d->assetRecords)
    d->assets.push_back({r.type, r.language, uint32_t(r.text.size()), r.text.data()});
  d->assetsBuilt = true;
}

}  // namespace mp4d
