/*
 * Encodes and decodes the MP4 boxes that surround the sample tables, from the brand and header
 * boxes to media data, user data and fragments. When writing, GetSize reports a box's length and
 * Write sends its header and body through Stream(), so both must agree to the byte; some boxes
 * report zero and write nothing when they have no content. When reading, Read gets the full box
 * size with the source already past the 8-byte header, and on success must have consumed exactly
 * size minus 8 bytes. A nonzero code from a helper means failure and ends the work at once.
 */
#include "containers/mp4/movie_boxes.h"

#include <algorithm>
#include <new>

#include "containers/mp4/sample_tables.h"

namespace {

// The unity matrix: 0x00010000 is 1.0 in 16.16 fixed point, and the last entry is 1.0 in 2.30.
constexpr uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

// Reads a full-box version and the times/duration pair of header boxes in either layout.
int ReadVersionedTimes(CBoxStream* source, uint32_t size, uint8_t* version, uint32_t* creation,
                       uint32_t* modification, uint32_t* timescale, uint64_t* duration) {
  uint32_t version_flags = 0;
  if (int r = ReadBE32(source, &version_flags)) return r;
  *version = uint8_t(version_flags >> 24);
  if (*version == 1) {
    uint32_t high = 0, low = 0;
    // The sum is 8 header bytes, 4 of version and flags, and 28 for two 64-bit times, a 32-bit
    // timescale and a 64-bit duration. Anything under 40 bytes is refused before the times are
    // read.
    if (size < 8 + 4 + 28) return kMp4Malformed;
    // The high half of each 64-bit time is read to move the stream on and then dropped. The
    // duration below keeps both halves.
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, creation)) return r;
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, modification)) return r;
    if (int r = ReadBE32(source, timescale)) return r;
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, &low)) return r;
    *duration = uint64_t(high) << 32 | low;
    return kMp4Ok;
  }
  uint32_t duration32 = 0;
  // Every version other than 1 is taken as the 32-bit layout, whose four fields need at least 28
  // bytes in all.
  if (size < 8 + 4 + 16) return kMp4Malformed;
  if (int r = ReadBE32(source, creation)) return r;
  if (int r = ReadBE32(source, modification)) return r;
  if (int r = ReadBE32(source, timescale)) return r;
  if (int r = ReadBE32(source, &duration32)) return r;
  *duration = duration32;
  return kMp4Ok;
}

// Walks the children of a box whose body follows, calling visit(type, child size) with the
// stream at the child's body; visit consumes exactly the body. Sizes are checked first.
template <typename Visit>
int ForEachChild(CBoxStream* source, uint32_t size, Visit visit) {
  // Starts at 8 because the caller has already consumed the parent's header, which size includes.
  // With size 32 and one child of 20, used goes from 8 to 28, the loop ends since 36 exceeds 32,
  // and the last 4 bytes are skipped.
  uint32_t used = 8;
  while (used + 8 <= size) {
    uint32_t child_size = 0, type = 0;
    if (int r = ReadBE32(source, &child_size)) return r;
    if (int r = ReadBE32(source, &type)) return r;
    // The lower bound makes each turn advance, as a size of 0 would otherwise repeat forever; it
    // also refuses the special sizes 0 (to the end) and 1 (64-bit size follows). The upper bound
    // keeps used from passing size, so the subtraction cannot wrap on the next turn.
    if (child_size < 8 || child_size > size - used) return kMp4Malformed;
    if (int r = visit(type, child_size)) return r;
    used += child_size;
  }
  // Fewer than 8 bytes remain here, too few for another header, so they are passed over rather
  // than treated as an error.
  return SkipBytes(source, int64_t(size) - used);
}

// Serves leaves whose content is not kept: the length is the only thing checked, and the body is
// skipped.
int RequireExactSize(CBoxStream* source, uint32_t size, uint32_t expected) {
  if (size != expected) return kMp4Malformed;
  return SkipBytes(source, int64_t(size) - 8);
}

}  // namespace

// ---- fixed-size leaves ----

int CFixedBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = BoxSize();
  return kMp4Ok;
}

// The reported size stays 0 until the whole body is out, so a failed write never claims bytes.
// BoxSize() goes into the header before WriteBody() runs and nothing compares the two, so a change
// to one needs a change to the other.
int CFixedBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  if (int r = WriteHeader(BoxSize())) return r;
  if (int r = WriteBody()) return r;
  *out_size = BoxSize();
  return kMp4Ok;
}

// ---- ftyp ----

int CFileTypeBox::WriteBody() {
  // Four 32-bit words follow the 8-byte header, which gives the 24 bytes of BoxSize(). The
  // compatible brands written are the major brand and 3gp4, not the list that Read collected.
  uint32_t major = MajorBrand();
  if (int r = WriteBE32(Stream(), major)) return r;
  // A minor version of zero counts as unset and goes out as 1024.
  if (int r = WriteBE32(Stream(), minor_version_ ? minor_version_ : 1024)) return r;
  if (int r = WriteBE32(Stream(), major == FourCC("3gp5") ? FourCC("3gp5") : major)) return r;
  return WriteBE32(Stream(), FourCC("3gp4"));
}

int CFileTypeBox::Read(uint32_t size, CBoxStream* source) {
  // The 8-byte header, the major brand and the minor version are the least that can be read; the
  // compatible list may be empty.
  if (size < 16) return kMp4Malformed;
  if (int r = ReadBE32(source, &major_brand_)) return r;
  if (int r = ReadBE32(source, &minor_version_)) return r;
  // Cleared so that a second Read replaces the list instead of extending it.
  compatible_.clear();
  // With size 26, left starts at 10, two brands are read, and the 2 bytes that cannot form a brand
  // are skipped after the loop.
  for (uint32_t left = size - 16; left >= 4; left -= 4) {
    uint32_t brand = 0;
    if (int r = ReadBE32(source, &brand)) return r;
    compatible_.push_back(brand);
  }
  return SkipBytes(source, (size - 16) % 4);
}

// ---- mvhd ----

int CMovieHeaderBox::WriteBody() {
  CBoxStream* s = Stream();
  // Version 0 with no flags, which is why the times and duration below are 32-bit. The body comes
  // to 100 bytes and must match the 108 in BoxSize().
  if (int r = WriteBE32(s, 0)) return r;
  if (int r = WriteBE32(s, creation_)) return r;
  if (int r = WriteBE32(s, modification_)) return r;
  if (int r = WriteBE32(s, Timescale())) return r;
  if (int r = WriteBE32(s, uint32_t(duration_))) return r;
  if (int r = WriteBE32(s, 0x00010000)) return r;  // rate 1.0
  if (int r = WriteBE16(s, 0x0100)) return r;      // volume 1.0
  if (int r = WriteZeros(s, 10)) return r;
  for (uint32_t m : kMatrix)
    if (int r = WriteBE32(s, m)) return r;
  if (int r = WriteZeros(s, 24)) return r;
  return WriteBE32(s, next_track_id_);
}

int CMovieHeaderBox::Read(uint32_t size, CBoxStream* source) {
  uint8_t version = 0;
  if (int r = ReadVersionedTimes(source, size, &version, &creation_, &modification_, &timescale_,
                                 &duration_))
    return r;
  // Repeats the lengths ReadVersionedTimes consumed, header included: 40 bytes for version 1 and
  // 28 otherwise.
  uint32_t used = version == 1 ? 8 + 4 + 28 : 8 + 4 + 16;
  // The 80 bytes are 76 that are skipped (rate 4, volume 2, reserved 10, matrix 36, pre-defined
  // 24) and 4 for the next track ID. A version 0 box therefore needs 108 bytes.
  if (size < used + 80) return kMp4Malformed;
  if (int r = SkipBytes(source, 76)) return r;
  if (int r = ReadBE32(source, &next_track_id_)) return r;
  return SkipBytes(source, int64_t(size) - used - 80);
}

// ---- tkhd ----

int CTrackHeaderBox::WriteBody() {
  CBoxStream* s = Stream();
  // The mask keeps the top byte zero, which is the version; the 32-bit times and duration that
  // follow depend on it being 0.
  if (int r = WriteBE32(s, flags & 0xFFFFFF)) return r;
  if (int r = WriteBE32(s, creation)) return r;
  if (int r = WriteBE32(s, modification)) return r;
  if (int r = WriteBE32(s, track_id)) return r;
  if (int r = WriteBE32(s, 0)) return r;
  if (int r = WriteBE32(s, uint32_t(duration))) return r;
  if (int r = WriteZeros(s, 8)) return r;
  if (int r = WriteBE16(s, layer)) return r;
  if (int r = WriteBE16(s, 0)) return r;  // alternate group
  if (int r = WriteBE32(s, volume_word)) return r;
  // The position sits in the matrix's translation entries as 16.16 values. The cast before the
  // shift keeps negative positions well defined: an x of -5 becomes 0xFFFB0000.
  uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, uint32_t(x) << 16, uint32_t(y) << 16,
                        0x40000000};
  for (uint32_t m : matrix)
    if (int r = WriteBE32(s, m)) return r;
  if (int r = WriteBE32(s, width << 16)) return r;
  return WriteBE32(s, height << 16);
}

int CTrackHeaderBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t version_flags = 0, reserved = 0;
  if (int r = ReadBE32(source, &version_flags)) return r;
  flags = version_flags & 0xFFFFFF;
  uint8_t version = uint8_t(version_flags >> 24);
  uint32_t used = 12;
  if (version == 1) {
    uint32_t high = 0, low = 0;
    // Both layouts end in the same 60 bytes, so the least size is 12 + 32 + 60 = 104 here and 12 +
    // 20 + 60 = 92 below. With that settled up front, the shared tail needs no further length
    // checks.
    if (size < 104) return kMp4Malformed;
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, &creation)) return r;
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, &modification)) return r;
    if (int r = ReadBE32(source, &track_id)) return r;
    if (int r = ReadBE32(source, &reserved)) return r;
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, &low)) return r;
    duration = uint64_t(high) << 32 | low;
    used += 32;
  } else {
    uint32_t duration32 = 0;
    if (size < 92) return kMp4Malformed;
    if (int r = ReadBE32(source, &creation)) return r;
    if (int r = ReadBE32(source, &modification)) return r;
    if (int r = ReadBE32(source, &track_id)) return r;
    if (int r = ReadBE32(source, &reserved)) return r;
    if (int r = ReadBE32(source, &duration32)) return r;
    duration = duration32;
    used += 20;
  }
  uint16_t layer_word = 0;
  if (int r = SkipBytes(source, 8)) return r;
  if (int r = ReadBE16(source, &layer_word)) return r;
  layer = layer_word;
  if (int r = SkipBytes(source, 2)) return r;
  if (int r = ReadBE32(source, &volume_word)) return r;
  // Skip the matrix up to its translation.
  if (int r = SkipBytes(source, 24)) return r;
  uint32_t tx = 0, ty = 0;
  if (int r = ReadBE16x16(source, &tx)) return r;
  if (int r = ReadBE16x16(source, &ty)) return r;
  // The low 16 bits are taken as signed so that positions left of or above the origin survive:
  // 0xFFFB becomes -5, not 65531.
  x = int32_t(int16_t(tx));
  y = int32_t(int16_t(ty));
  // Steps over the ninth matrix entry, which stands between the translation and the width.
  if (int r = SkipBytes(source, 4)) return r;
  if (int r = ReadBE16x16(source, &width)) return r;
  if (int r = ReadBE16x16(source, &height)) return r;
  // Adds the shared tail: reserved 8, layer and alternate group 4, volume word 4, matrix 36, width
  // and height 8.
  used += 8 + 4 + 4 + 36 + 8;
  return SkipBytes(source, int64_t(size) - used);
}

// ---- elst / edts ----

int CEditListBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  // Only counted entries take space, 12 bytes each after a 16-byte start. With none counted the
  // box vanishes, and Write follows the same rule.
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = counted_ ? 16 + 12 * counted_ : 0;
  return kMp4Ok;
}

int CEditListBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  if (counted_ == 0) return kMp4Ok;
  uint32_t size = 16 + 12 * counted_;
  CBoxStream* s = Stream();
  if (int r = WriteHeader(size)) return r;
  if (int r = WriteBE32(s, 0)) return r;
  if (int r = WriteBE32(s, counted_)) return r;
  // Stops at counted_ rather than entries_.size(), so an entry that is still open, with its
  // duration unknown, is never written.
  for (uint32_t i = 0; i < counted_; ++i) {
    const Entry& e = entries_[i];
    if (int r = WriteBE32(s, e.duration)) return r;
    // An empty edit's -1 goes out as 0xFFFFFFFF, the marker the format uses for it.
    if (int r = WriteBE32(s, uint32_t(e.media_time))) return r;
    if (int r = WriteBE16(s, e.rate_integer)) return r;
    if (int r = WriteBE16(s, e.rate_fraction)) return r;
  }
  *out_size = size;
  return kMp4Ok;
}

// The list alternates shown stretches and empty edits, and its last entry stays open until the
// next gap or the final call gives its end. Gaps 0-500 and 2000-2500 give an empty edit of 500,
// 1500 shown from media time 0, an empty edit of 500, and an open entry from media time 1500. A
// final call at 4000 closes that one with 1500. Gaps must come in rising order, or the unsigned
// durations wrap.
int CEditListBox::AddEdit(uint32_t gap_start, uint32_t gap_end, int final) {
  auto add = [this](uint32_t start, uint32_t duration, int32_t media_time) -> bool {
    // Growth happens here, inside the try, so the push_back that follows always has room and
    // cannot throw.
    if (entries_.size() == entries_.capacity()) {
      try {
        entries_.reserve(entries_.size() + 64);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    entries_.push_back({start, duration, media_time, 1, 0});
    return true;
  };
  if (entries_.empty()) {
    // With no gap ever recorded, no list is needed, so the box stays empty and is not written.
    if (final) return kMp4Ok;
    if (gap_start == 0) {
      if (!add(0, gap_end, -1) || !add(gap_end, 0, 0)) return kMp4NoMemory;
      counted_ = 1;
    } else {
      // Media ran before the first gap, so it gets an entry of its own. A gap 1000-1500 gives 1000
      // shown from 0, an empty edit of 500, and an open entry that resumes at media time 1000.
      if (!add(0, gap_start, 0) || !add(gap_start, gap_end - gap_start, -1) ||
          !add(gap_end, 0, int32_t(gap_start)))
        return kMp4NoMemory;
      counted_ = 2;
    }
    return kMp4Ok;
  }
  // Close the open entry.
  Entry& open = entries_.back();
  // The open entry began where the last gap ended, so its length is the distance to the start of
  // this gap.
  open.duration = gap_start - open.movie_start;
  counted_ = uint32_t(entries_.size());
  if (final) return kMp4Ok;
  // Worked out before add runs, because add may reallocate entries_ and leave the reference open
  // dangling. An empty edit uses up no media, so the next shown stretch resumes exactly where this
  // one stops.
  int32_t next_media = open.media_time + int32_t(open.duration);
  if (!add(gap_start, gap_end - gap_start, -1) || !add(gap_end, 0, next_media))
    return kMp4NoMemory;
  // The entry just added is open again and stays out of the count.
  counted_ = uint32_t(entries_.size()) - 1;
  return kMp4Ok;
}

int CEditListBox::AddShown(uint32_t duration, int32_t media_time) {
  uint32_t start = 0;
  // The new entry starts where the counted ones end: after durations of 500 and 1500 it starts at
  // 2000.
  for (uint32_t i = 0; i < counted_; ++i) start += entries_[i].duration;
  entries_.resize(counted_);  // an entry still open is dropped
  try {
    entries_.push_back({start, duration, media_time, 1, 0});
  } catch (const std::bad_alloc&) {
    return kMp4NoMemory;
  }
  counted_ = uint32_t(entries_.size());
  return kMp4Ok;
}

void CEditListBox::ScaleMovieTimes(uint32_t num, uint32_t den) {
  auto scale = [num, den](uint32_t t) {
    // Adding den / 2 rounds to nearest: 1001 with num 600 and den 1000 is 601100 / 1000 = 601. The
    // 64-bit product cannot overflow, but den must not be zero.
    const uint64_t v = (uint64_t(t) * num + den / 2) / den;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
  };
  // Media times are left alone, since they count in the media's timescale and not the movie's.
  for (Entry& e : entries_) {
    e.movie_start = scale(e.movie_start);
    e.duration = scale(e.duration);
  }
}

int CEditListBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t version_flags = 0, count = 0;
  if (size < 16) return kMp4Malformed;
  if (int r = ReadBE32(source, &version_flags)) return r;
  if (int r = ReadBE32(source, &count)) return r;
  bool v1 = (version_flags >> 24) == 1;
  // Version 1 widens the duration and the media time to 64 bits, which adds 8 bytes to each entry.
  uint32_t entry_size = v1 ? 20 : 12;
  // The 64-bit product keeps a huge count from wrapping past the check. It bounds the loop, and
  // the memory it takes, by the bytes the box really has.
  if (uint64_t(count) * entry_size > size - 16) return kMp4Malformed;
  entries_.clear();
  uint32_t start = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t duration = 0, media = 0, high = 0;
    uint16_t rate_integer = 0, rate_fraction = 0;
    // The high halves are read and dropped. A 64-bit media time of -1 still arrives as -1, because
    // its low half is all ones.
    if (v1 && ReadBE32(source, &high)) return kMp4ShortRead;
    if (int r = ReadBE32(source, &duration)) return r;
    if (v1 && ReadBE32(source, &high)) return kMp4ShortRead;
    if (int r = ReadBE32(source, &media)) return r;
    if (int r = ReadBE16(source, &rate_integer)) return r;
    if (int r = ReadBE16(source, &rate_fraction)) return r;
    entries_.push_back({start, duration, int32_t(media), rate_integer, rate_fraction});
    start += duration;
  }
  // Entries from a file come with their durations, so none is open and all are counted.
  counted_ = count;
  return SkipBytes(source, int64_t(size) - 16 - int64_t(count) * entry_size);
}

int CEditBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  // An edit list that is already there, perhaps with edits in it, is kept, and a repeated Setup
  // does not add a second one.
  if (!FindChild(nullptr, FourCC("elst"))) {
    CBox* list = new (std::nothrow) CEditListBox(Stream());
    if (!list) return kMp4ChildNotCreated;
    AddChild(list);
  }
  return CContainerBox::Setup(handler, coding, output);
}

// ---- mdhd ----

int CMediaHeaderBox::WriteBody() {
  CBoxStream* s = Stream();
  // Version 0 again, so the duration is cut to 32 bits. With the language and the pre-defined word
  // the body is 24 bytes, matching the 32 in BoxSize().
  if (int r = WriteBE32(s, 0)) return r;
  if (int r = WriteBE32(s, creation)) return r;
  if (int r = WriteBE32(s, modification)) return r;
  if (int r = WriteBE32(s, timescale)) return r;
  if (int r = WriteBE32(s, uint32_t(duration))) return r;
  if (int r = WriteBE16(s, language)) return r;
  return WriteBE16(s, 0);  // pre-defined
}

int CMediaHeaderBox::Read(uint32_t size, CBoxStream* source) {
  uint8_t version = 0;
  if (int r = ReadVersionedTimes(source, size, &version, &creation, &modification, &timescale,
                                 &duration))
    return r;
  // A duration in seconds is the duration divided by the timescale, so zero is refused here before
  // anyone can divide by it.
  if (timescale == 0) return kMp4Malformed;
  uint32_t used = version == 1 ? 8 + 4 + 28 : 8 + 4 + 16;
  // Asks for the language and the pre-defined word after it; only the language is read, and the
  // final skip covers the rest.
  if (size < used + 4) return kMp4Malformed;
  if (int r = ReadBE16(source, &language)) return r;
  return SkipBytes(source, int64_t(size) - used - 2);
}

// ---- hdlr ----

namespace {
// The fixed part is 32 bytes with the header. Video adds the 13 bytes of its name, giving 45;
// sound and text add a single zero byte for an empty name, giving 33. Zero tells GetSize and Write
// to leave the box out, so the branches in Write must keep to these numbers.
uint32_t HandlerBoxSize(uint32_t handler) {
  if (handler == FourCC("vide")) return 45;
  if (handler == FourCC("soun") || handler == FourCC("text")) return 33;
  return 0;
}
}  // namespace

int CHandlerBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  handler_ = handler;
  return kMp4Ok;
}

int CHandlerBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = HandlerBoxSize(handler_);
  return kMp4Ok;
}

int CHandlerBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  uint32_t size = HandlerBoxSize(handler_);
  if (size == 0) return kMp4Ok;
  CBoxStream* s = Stream();
  if (int r = WriteHeader(size)) return r;
  if (int r = WriteBE32(s, 0)) return r;
  if (int r = WriteBE32(s, 0)) return r;
  if (int r = WriteBE32(s, handler_)) return r;
  if (int r = WriteZeros(s, 12)) return r;
  if (handler_ == FourCC("vide")) {
    // The 13 takes in the terminating zero of the 12-letter name.
    if (int r = WriteBytes(s, "VideoHandler", 13)) return r;
  } else {
    if (int r = WriteU8(s, 0)) return r;
  }
  *out_size = size;
  return kMp4Ok;
}

int CHandlerBox::Read(uint32_t size, CBoxStream* source) {
  // 32 bytes is the box without its name. The name is skipped, so a missing terminator does no
  // harm.
  if (size < 32) return kMp4Malformed;
  if (int r = SkipBytes(source, 8)) return r;
  if (int r = ReadBE32(source, &handler_)) return r;
  return SkipBytes(source, int64_t(size) - 20);
}

// ---- media headers ----

int CVideoMediaHeaderBox::WriteBody() {
  if (int r = WriteBE32(Stream(), 1)) return r;  // flags 1
  return WriteZeros(Stream(), 8);
}
int CVideoMediaHeaderBox::Read(uint32_t size, CBoxStream* source) {
  return RequireExactSize(source, size, 20);
}

int CSoundMediaHeaderBox::WriteBody() { return WriteZeros(Stream(), 8); }
int CSoundMediaHeaderBox::Read(uint32_t size, CBoxStream* source) {
  return RequireExactSize(source, size, 16);
}

int CTextMediaHeaderBox::WriteBody() { return WriteBE32(Stream(), 0); }
int CTextMediaHeaderBox::Read(uint32_t size, CBoxStream* source) {
  return RequireExactSize(source, size, 12);
}

// ---- minf, dinf, dref ----

int CMediaInfoBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  // All three children are made before any joins the tree, so a failure can simply delete
  // whichever exist; deleting a null pointer does nothing. A handler other than the three below
  // leaves header null and takes the same way out.
  CBox* table = new (std::nothrow) CSampleTableBox(Stream());
  CBox* data_info = new (std::nothrow) CDataInfoBox(Stream());
  CBox* header = nullptr;
  if (handler == FourCC("vide")) header = new (std::nothrow) CVideoMediaHeaderBox(Stream());
  if (handler == FourCC("soun")) header = new (std::nothrow) CSoundMediaHeaderBox(Stream());
  if (handler == FourCC("text")) header = new (std::nothrow) CTextMediaHeaderBox(Stream());
  if (!table || !data_info || !header) {
    delete table;
    delete data_info;
    delete header;
    return kMp4NoMemory;
  }
  // Added in reverse: written as media header, "dinf", "stbl".
  AddChild(table);
  AddChild(data_info);
  AddChild(header);
  return CContainerBox::Setup(handler, coding, output);
}

int CDataInfoBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  CBox* reference = new (std::nothrow) CDataReferenceBox(Stream());
  if (!reference) return kMp4NoMemory;
  AddChild(reference);
  return kMp4Ok;
}

int CDataReferenceBox::WriteBody() {
  CBoxStream* s = Stream();
  if (int r = WriteBE32(s, 0)) return r;
  // A single entry, whose own 12 bytes are its size, its type, and its version and flags. Flag 1
  // says that no location string follows.
  if (int r = WriteBE32(s, 1)) return r;
  if (int r = WriteBE32(s, 12)) return r;
  if (int r = WriteBE32(s, FourCC("url "))) return r;
  return WriteBE32(s, 1);  // media in the same file
}

int CDataReferenceBox::Read(uint32_t size, CBoxStream* source) {
  uint32_t version_flags = 0, count = 0;
  if (size < 16) return kMp4Malformed;
  if (int r = ReadBE32(source, &version_flags)) return r;
  if (int r = ReadBE32(source, &count)) return r;
  // More than one entry would allow media in several places, which this reader does not support. A
  // single entry is skipped without a look at its flags.
  if (count > 1) return kMp4Unsupported;
  return SkipBytes(source, int64_t(size) - 16);
}

// ---- mdat ----

int CMediaDataBox::Setup(uint32_t handler, uint32_t coding, MStream* output) {
  if (!output) return kMp4BadArgument;
  size_ = 8;
  if (int r = WriteHeader(8)) return r;
  return kMp4Ok;
}

int CMediaDataBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = size_;
  return kMp4Ok;
}

int CMediaDataBox::AppendSample(const void* data, uint32_t size, uint32_t* out_offset) {
  // Taken before the write, since the write moves the position past the sample. The caller's
  // offset is set only once the write has succeeded.
  uint32_t offset = uint32_t(Stream()->Tell(Stream()->Output()));
  if (int r = WriteBytes(Stream(), data, int(size))) return r;
  *out_offset = offset;
  return kMp4Ok;
}

int CMediaDataBox::SetSizeFromPosition(MStream* output) {
  if (!output) return kMp4BadArgument;
  // Right only when this box starts at byte 24, as it does straight after one file type box from
  // CFileTypeBox, and when output stands at the end of the samples. At position 1032 the size is
  // 1008: the header and 1000 bytes of samples. The header in the file is not changed here.
  size_ = uint32_t(Stream()->Tell(output) - 24);
  return kMp4Ok;
}

// ---- udta ----

void CUserDataBox::AddRecord(uint32_t type, uint16_t language, const void* data, uint32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied, so the caller's buffer may go away afterwards.
  records_.push_back({type, language, std::vector<uint8_t>(bytes, bytes + length)});
}

int CUserDataBox::GetSize(uint32_t* out_size, MStream* output, int final) {
  if (!out_size || !output) return kMp4BadArgument;
  // Each record costs 14 bytes beyond its data: header 8, version and flags 4, language 2. One
  // record with 10 bytes gives 8 + 14 + 10 = 32.
  uint32_t size = 8;
  for (const Record& record : records_) size += 14 + uint32_t(record.data.size());
  *out_size = records_.empty() ? 0 : size;
  return kMp4Ok;
}

int CUserDataBox::Write(uint32_t* out_size, MStream* output) {
  if (!out_size || !output) return kMp4BadArgument;
  *out_size = 0;
  uint32_t size = 0;
  // The result can be ignored, as GetSize fails only on the null arguments already ruled out
  // above.
  GetSize(&size, output, 1);
  if (size == 0) return kMp4Ok;
  CBoxStream* s = Stream();
  if (int r = WriteHeader(size)) return r;
  for (const Record& record : records_) {
    if (int r = WriteBE32(s, 14 + uint32_t(record.data.size()))) return r;
    if (int r = WriteBE32(s, record.type)) return r;
    if (int r = WriteBE32(s, 0)) return r;
    if (int r = WriteBE16(s, record.language)) return r;
    if (int r = WriteBytes(s, record.data.data(), int(record.data.size()))) return r;
  }
  *out_size = size;
  return kMp4Ok;
}

int CUserDataBox::Read(uint32_t size, CBoxStream* source) {
  return ForEachChild(source, size, [&](uint32_t type, uint32_t record_size) {
    bool kept = type == FourCC("cprt") || type == FourCC("auth") || type == FourCC("titl") ||
                type == FourCC("dscp");
    // Types that are not kept, and records too short for their fixed fields, are skipped whole, so
    // one odd record does not end the read. The test also keeps record_size - 14 below from
    // wrapping.
    if (!kept || record_size < 14) return SkipBytes(source, int64_t(record_size) - 8);
    uint32_t version_flags = 0;
    uint16_t language = 0;
    if (int r = ReadBE32(source, &version_flags)) return r;
    if (int r = ReadBE16(source, &language)) return r;
    std::vector<uint8_t> data(record_size - 14);
    if (int r = ReadBytes(source, data.data(), int(data.size()))) return r;
    // Records are appended, so reading into a box that already has some keeps both, duplicates
    // included.
    records_.push_back({type, language, std::move(data)});
    return int(kMp4Ok);
  });
}

// ---- fragments (read only) ----

int CFragmentBox::Setup(uint32_t, uint32_t, MStream*) { return kMp4Unsupported; }
// The size is zeroed even on refusal, so a caller that adds up sizes does not pick up a stale
// value.
int CFragmentBox::Write(uint32_t* out_size, MStream*) {
  if (out_size) *out_size = 0;
  return kMp4Unsupported;
}
int CFragmentBox::GetSize(uint32_t* out_size, MStream*, int) {
  if (out_size) *out_size = 0;
  return kMp4Unsupported;
}

int CMovieExtendsBox::Read(uint32_t size, CBoxStream* source) {
  return ForEachChild(source, size, [&](uint32_t type, uint32_t child_size) {
    // The 16 bytes are the header, version and flags, and a 32-bit duration. A shorter box falls
    // through to the plain skip at the end.
    if (type == FourCC("mehd") && child_size >= 16) {
      uint32_t version_flags = 0, value = 0, low = 0;
      if (int r = ReadBE32(source, &version_flags)) return r;
      if (int r = ReadBE32(source, &value)) return r;
      fragment_duration = value;
      uint32_t used = 16;
      if ((version_flags >> 24) == 1 && child_size >= 20) {
        if (int r = ReadBE32(source, &low)) return r;
        // In version 1 the word already read turns out to be the high half.
        fragment_duration = uint64_t(value) << 32 | low;
        used = 20;
      }
      return SkipBytes(source, int64_t(child_size) - used);
    }
    // Header 8, version and flags 4, and five 32-bit fields make 32.
    if (type == FourCC("trex") && child_size >= 32) {
      // At most three tracks are accepted; a fourth ends the read with its own error code.
      if (extends.size() == 3) return int(kMp4TooManyTrackExtends);
      TrackExtends t{};
      if (int r = SkipBytes(source, 4)) return r;
      // The list follows the order of the fields in the file, so it must not be rearranged.
      for (uint32_t* field : {&t.track_id, &t.description_index, &t.duration, &t.size, &t.flags})
        if (int r = ReadBE32(source, field)) return r;
      extends.push_back(t);
      return SkipBytes(source, int64_t(child_size) - 32);
    }
    return SkipBytes(source, int64_t(child_size) - 8);
  });
}

// A run with no fields per sample claims its count from four bytes, each sample of the
// default size: it may claim no more samples than its source could hold at that size (a byte
// at least each), or, where the source's length is not known yet, no more than
// kMaxUnsizedRunSamples. Otherwise a small box would make gigabytes of sample tables.
bool CTrackFragmentBox::RunFitsSource(uint32_t count, CBoxStream* source) const {
  const int64_t known = source->SourceSize();
  // A length of zero or less counts as unknown.
  if (known <= 0) return count <= kMaxUnsizedRunSamples;
  // With a known length of 1000000 and a default size of 500, 2000 samples pass and 2001 do not. A
  // default size of 0 counts as 1, so the count is still limited.
  return uint64_t(count) * std::max<uint32_t>(default_size, 1) <= uint64_t(known);
}

int CTrackFragmentBox::ReadRun(uint32_t size, CBoxStream* source) {
  uint32_t version_flags = 0, count = 0;
  if (size < 16) return kMp4Malformed;
  if (int r = ReadBE32(source, &version_flags)) return r;
  if (int r = ReadBE32(source, &count)) return r;
  uint32_t flags = version_flags & 0xFFFFFF;
  uint32_t used = 16;
  int32_t data_offset = 0;
  uint32_t first_flags = 0;
  if (flags & 0x1) {
    uint32_t v = 0;
    if (used + 4 > size) return kMp4Malformed;
    if (int r = ReadBE32(source, &v)) return r;
    // The offset is signed, so a run may begin before the base offset.
    data_offset = int32_t(v);
    used += 4;
  }
  if (flags & 0x4) {
    if (used + 4 > size) return kMp4Malformed;
    if (int r = ReadBE32(source, &first_flags)) return r;
    used += 4;
  }
  // Each of bits 8 to 11 adds one 32-bit field to every sample. Flags 0x301 set two of them, which
  // makes 8 bytes per sample.
  uint32_t per_sample = 4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) +
                             ((flags >> 11) & 1));
  // Bounds the count by the bytes left in the box. When no field is present this passes for any
  // count, which is why the next check exists.
  if (uint64_t(count) * per_sample > size - used) return kMp4Malformed;
  if (per_sample == 0 && !RunFitsSource(count, source)) return kMp4Malformed;
  // Samples lie back to back from here, each starting where the one before it ends.
  uint64_t offset = base_offset + int64_t(data_offset);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t duration = default_duration, sample_size = default_size, sample_flags = default_flags;
    uint32_t composition = 0;
    // Set bits replace the track defaults. The fields must be read in this order, and the
    // composition offset is read only to keep the stream in step.
    if (flags & 0x100 && ReadBE32(source, &duration)) return kMp4ShortRead;
    if (flags & 0x200 && ReadBE32(source, &sample_size)) return kMp4ShortRead;
    if (flags & 0x400 && ReadBE32(source, &sample_flags)) return kMp4ShortRead;
    if (flags & 0x800 && ReadBE32(source, &composition)) return kMp4ShortRead;
    // Overrides the first sample's flags, even when it had its own, so it must come after the
    // reads.
    if (i == 0 && flags & 0x4) sample_flags = first_flags;
    offsets.push_back(offset);
    sizes.push_back(sample_size);
    durations.push_back(duration);
    // Bit 0x10000 marks a sample that is not a sync sample. Numbers start at 1, since sizes
    // already holds this sample, and carry on through later runs of the same fragment.
    if (video_ && !(sample_flags & 0x10000)) sync_samples.push_back(uint32_t(sizes.size()));
    offset += sample_size;
  }
  return SkipBytes(source, int64_t(size) - used - int64_t(count) * per_sample);
}

int CTrackFragmentBox::Read(uint32_t size, CBoxStream* source) {
  return ForEachChild(source, size, [&](uint32_t type, uint32_t child_size) {
    // A run uses the base offset and defaults as they stand at that moment, so the "tfhd" box has
    // to come before the runs it describes.
    if (type == FourCC("trun")) return ReadRun(child_size, source);
    if (type != FourCC("tfhd")) return SkipBytes(source, int64_t(child_size) - 8);
    uint32_t version_flags = 0, high = 0, low = 0;
    if (child_size < 16) return int(kMp4Malformed);
    if (int r = ReadBE32(source, &version_flags)) return r;
    if (int r = ReadBE32(source, &track_id)) return r;
    uint32_t flags = version_flags & 0xFFFFFF;
    uint32_t used = 16;
    if (!(flags & 0x1)) return int(kMp4Unsupported);  // the base data offset must be given
    if (child_size < used + 8) return int(kMp4Malformed);
    if (int r = ReadBE32(source, &high)) return r;
    if (int r = ReadBE32(source, &low)) return r;
    // Base offsets from 4 GiB up are refused rather than cut.
    if (high != 0) return int(kMp4Unsupported);
    base_offset = low;
    used += 8;
    // The pairs are in file order, as each optional field is present only when its bit is set. A
    // field whose bit is clear keeps the value it had.
    for (auto [bit, field] : {std::pair{0x2u, &description_index}, {0x8u, &default_duration},
                              {0x10u, &default_size}, {0x20u, &default_flags}}) {
      if (!(flags & bit)) continue;
      if (used + 4 > child_size) return int(kMp4Malformed);
      if (int r = ReadBE32(source, field)) return r;
      used += 4;
    }
    return SkipBytes(source, int64_t(child_size) - used);
  });
}

// The fragments are held by plain pointers, and this box is their owner.
CMovieFragmentBox::~CMovieFragmentBox() {
  for (CTrackFragmentBox* fragment : fragments) delete fragment;
}

int CMovieFragmentBox::Read(uint32_t size, CBoxStream* source) {
  return ForEachChild(source, size, [&](uint32_t type, uint32_t child_size) {
    if (type == FourCC("mfhd") && child_size >= 16) {
      if (int r = SkipBytes(source, 4)) return r;
      if (int r = ReadBE32(source, &sequence_number)) return r;
      return SkipBytes(source, int64_t(child_size) - 16);
    }
    if (type != FourCC("traf")) return SkipBytes(source, int64_t(child_size) - 8);
    CTrackFragmentBox* fragment = new (std::nothrow) CTrackFragmentBox(Stream());
    if (!fragment) return int(kMp4NoMemory);
    // The fragment joins the list only after a full read, so on failure it must be freed here;
    // fragments read earlier stay with the box.
    if (int r = fragment->Read(child_size, source)) {
      delete fragment;
      return r;
    }
    fragments.push_back(fragment);
    return int(kMp4Ok);
  });
}
