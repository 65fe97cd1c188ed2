// Readers of the macroblock syntax elements and coefficient blocks of H.263 and MPEG-4
// streams, on the two-level lookups.
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/m4vconv/internal/bit_window.h"
#include "codecs/m4vconv/internal/passes.h"

namespace m4vconv {
namespace {

// Past the end of the input the reader sees zeros, which read as stuffing or as no code
// at all; a test on each stuffing loop keeps it from spinning there.
bool ReadMcbpc(BitReader& r, const VlcLookup& table, int stuffing, int* index) {
  for (;;) {
    if (r.Exhausted()) return false;
    const int v = ReadVlc(r, table);
    if (v < 0) return false;
    if (v != stuffing) {
      *index = v;
      return true;
    }
  }
}

// One event of the H.263 escape: last, run and an 8-bit level; with modified quantisation
// the level 128 announces an 11-bit level sent as its low 5 bits, then its high 6 bits.
bool ReadH263Escape(BitReader& r, bool modifiedQuant, int* last, int* run, int* level) {
  *last = int(r.GetBits(1));
  *run = int(r.GetBits(6));
  const int field = int(r.GetBits(8));
  if (field == 0) return false;
  if (field == 128) {
    if (!modifiedQuant) return false;
    const uint32_t bits = r.GetBits(11);
    const int value = int(((bits & 31) << 6) | (bits >> 5));
    *level = value >= 1024 ? value - 2048 : value;
    return *level != 0;
  }
  *level = field > 128 ? field - 256 : field;
  return true;
}

bool ReadMpeg4Escape(BitReader& r, bool intra, int* last, int* run, int* level) {
  const VlcLookup& table = intra ? Lookups().tcoefIntra : Lookups().tcoefInter;
  const uint32_t mode = r.GetBits(1) ? 2 + r.GetBits(1) : 1;
  if (mode == 3) {
    *last = int(r.GetBits(1));
    *run = int(r.GetBits(6));
    if (!r.GetBits(1)) return false;
    const int value = int(r.GetBits(12));
    if (!r.GetBits(1)) return false;
    *level = value >= 2048 ? value - 4096 : value;
    return *level != 0 && *level != -2048;
  }
  const int v = ReadVlc(r, table);
  if (v < 0) return false;
  *last = EventLast(uint16_t(v));
  *run = EventRun(uint16_t(v));
  int magnitude = EventLevel(uint16_t(v));
  if (mode == 1) {
    magnitude += (intra ? m4v::kTcoefIntraMaxLevel : m4v::kTcoefInterMaxLevel)[*last][*run];
  } else {
    *run += (intra ? m4v::kTcoefIntraMaxRun : m4v::kTcoefInterMaxRun)[*last][magnitude] + 1;
  }
  *level = r.GetBits(1) ? -magnitude : magnitude;
  return true;
}

// One MPEG-4 event (table code and sign, or an escape of mode 1, 2 or 3) at the front of
// `window`, which holds at least 30 bits of input: the bits it takes, 0 where
// ReadMpeg4Escape or the table refuses it.
int Mpeg4EventAt(uint64_t window, const VlcLookup& table, bool intra, int* last, int* run, int* level) {
  const VlcEntry entry = PeekVlcWindow(window, table);
  if (entry.kind == kVlcSymbol) {
    *last = EventLast(entry.value);
    *run = EventRun(entry.value);
    const int magnitude = EventLevel(entry.value);
    *level = window << entry.length >> 63 ? -magnitude : magnitude;
    return entry.length + 1;
  }
  if (entry.kind != kVlcEscapeCode) return 0;
  const uint64_t x = window << entry.length;
  if (x >> 62 == 3) {
    // last, run (6), marker, level (12, neither 0 nor -2048), marker
    const uint64_t y = x << 2;
    const int value = int(y >> 44 & 0xFFF);
    if (!(y >> 56 & 1) || !(y >> 43 & 1) || value == 0 || value == 2048) return 0;
    *last = int(y >> 63);
    *run = int(y >> 57 & 63);
    *level = value >= 2048 ? value - 4096 : value;
    return entry.length + 23;
  }
  const int mode = x >> 63 ? 2 : 1;
  const VlcEntry code = PeekVlcWindow(x << mode, table);
  if (code.kind != kVlcSymbol) return 0;
  *last = EventLast(code.value);
  *run = EventRun(code.value);
  int magnitude = EventLevel(code.value);
  if (mode == 1) {
    magnitude += (intra ? m4v::kTcoefIntraMaxLevel : m4v::kTcoefInterMaxLevel)[*last][*run];
  } else {
    *run += (intra ? m4v::kTcoefIntraMaxRun : m4v::kTcoefInterMaxRun)[*last][magnitude] + 1;
  }
  *level = x << mode << code.length >> 63 ? -magnitude : magnitude;
  return entry.length + mode + code.length + 1;
}

constexpr uint64_t kAnyPlace = ~uint64_t(0);

// Places the event at scan position *pos and its zigzag position in *places; false when it
// runs past the block.
inline bool Place(int16_t* block, const uint8_t* scan, const uint8_t* zigzagOf, int* pos, int run, int level,
                  uint64_t* places) {
  *pos += run;
  if (*pos > 63) return false;
  const uint8_t at = scan[*pos];
  block[at] = int16_t(level);
  *places |= uint64_t(1) << zigzagOf[at];
  ++*pos;
  return true;
}

// The events of one block up to the last one; `escape` reads what follows the escape code.
template <typename Escape>
bool ReadEvents(BitReader& r, const VlcLookup& table, const uint8_t* scan, int first, int16_t* block,
                uint64_t* places, Escape escape) {
  const uint8_t* zigzagOf = Lookups().zigzagOf;
  int pos = first;
  uint64_t placed = 0;
  *places = kAnyPlace;  // whatever was placed before a failure
  for (;;) {
    const VlcEntry entry = PeekVlc(r, table);
    int last, run, level;
    if (entry.kind == kVlcSymbol) [[likely]] {
      // The code and its sign bit in one read: table codes are at most 13 bits.
      const uint32_t sign = r.GetBits(entry.length + 1) & 1;
      last = EventLast(entry.value);
      run = EventRun(entry.value);
      level = sign ? -EventLevel(entry.value) : EventLevel(entry.value);
    } else if (entry.kind == kVlcEscapeCode) {
      r.GetBits(entry.length);
      if (!escape(&last, &run, &level)) return false;
    } else {
      return false;
    }
    if (!Place(block, scan, zigzagOf, &pos, run, level, &placed)) return false;
    if (last) {
      *places = placed;
      return true;
    }
    if (r.Exhausted()) return false;
  }
}

}  // namespace

bool ReadIntraMcbpc(BitReader& r, uint32_t* type, uint32_t* cbpc) {
  int index = 0;
  if (!ReadMcbpc(r, Lookups().mcbpcIntra, m4v::kMcbpcIntraStuffing, &index)) return false;
  *type = kMbIntra + uint32_t(index) / 4;
  *cbpc = uint32_t(index) & 3;
  return true;
}

bool ReadInterMcbpc(BitReader& r, uint32_t* type, uint32_t* cbpc) {
  int index = 0;
  if (!ReadMcbpc(r, Lookups().mcbpcInter, m4v::kMcbpcInterStuffing, &index)) return false;
  *type = uint32_t(index) / 4;
  *cbpc = uint32_t(index) & 3;
  return true;
}

bool ReadCbpy(BitReader& r, bool intra, uint32_t* cbpy) {
  const int v = ReadVlc(r, Lookups().cbpy);
  if (v < 0) return false;
  *cbpy = intra ? uint32_t(v) : 15 - uint32_t(v);
  return true;
}

bool ReadMvd(BitReader& r, uint32_t fcode, int16_t* value) {
  const int code = ReadVlc(r, Lookups().mvd);
  if (code < 0) return false;
  const int motion = code - 32;
  if (motion == 0 || fcode <= 1) {
    *value = int16_t(motion);
    return true;
  }
  const int shift = int(fcode) - 1;
  const int residual = int(r.GetBits(shift));
  const int magnitude = (((motion < 0 ? -motion : motion) - 1) << shift) + residual + 1;
  *value = int16_t(motion < 0 ? -magnitude : magnitude);
  return true;
}

bool ReadUmvMvd(BitReader& r, int16_t* value) {
  if (r.GetBits(1)) {
    *value = 0;
    return true;
  }
  uint32_t code = 2 + r.GetBits(1);
  while (r.GetBits(1)) {
    code = code << 1 | r.GetBits(1);
    if (code >= 4096 || r.Exhausted()) return false;  // past any picture's vectors
  }
  const int magnitude = int(code >> 1);
  *value = int16_t(code & 1 ? -magnitude : magnitude);
  return true;
}

bool ReadDcDifferential(BitReader& r, bool luma, int32_t* value) {
  const int size = ReadVlc(r, luma ? Lookups().dcSizeLuma : Lookups().dcSizeChroma);
  if (size < 0 || size > 9) return false;
  if (size == 0) {
    *value = 0;
    return true;
  }
  const int32_t bits = int32_t(r.GetBits(size));
  *value = bits >> (size - 1) ? bits : bits - ((1 << size) - 1);
  if (size > 8 && !r.GetBits(1)) return false;  // marker
  return true;
}

bool ReadH263Block(BitReader& r, const VlcLookup& table, const uint8_t* scan, int first, bool modifiedQuant,
                   int16_t* block, uint64_t* places, bool* escaped) {
  return ReadEvents(r, table, scan, first, block, places, [&](int* last, int* run, int* level) {
    if (escaped) *escaped = true;
    return ReadH263Escape(r, modifiedQuant, last, run, level);
  });
}

bool ReadMpeg4Block(BitReader& r, bool intra, const uint8_t* scan, int first, int16_t* block, uint64_t* places) {
  const VlcLookup& table = intra ? Lookups().tcoefIntra : Lookups().tcoefInter;
  const SignedEvent* events = intra ? Lookups().intraEvents : Lookups().interEvents;
  const uint8_t* zigzagOf = Lookups().zigzagOf;
  int pos = first;
  uint64_t placed = 0;
  if (BitWindow w; w.Start(r)) {
    // Events on the window while it holds input; each takes at most 30 of its 56 bits, so
    // none reaches the input's end and the reader's test of it cannot fail here.
    uint32_t index = uint32_t(w.buffer >> (64 - kEventGroupBits));
    for (;;) {
      const SignedEvent e = events[index];
      int run, level, last;
      if (e.bits) [[likely]] {
        w.Skip(e.bits);
        run = e.run;
        level = e.level;
        last = e.last;
      } else {
        const int used = Mpeg4EventAt(w.buffer, table, intra, &last, &run, &level);
        if (!used) {
          *places = kAnyPlace;
          return false;
        }
        w.Skip(used);
      }
      index = uint32_t(w.buffer >> (64 - kEventGroupBits));
      pos += run;
      if (pos > 63) {
        *places = kAnyPlace;
        return false;
      }
      const uint8_t at = scan[pos];
      block[at] = int16_t(level);
      placed |= uint64_t(1) << zigzagOf[at];
      ++pos;
      if (last) {
        *places = placed;
        r.SetPosition(w.Position());
        return true;
      }
      if (!w.TopUp()) break;
    }
    r.SetPosition(w.Position());
  }
  // Near the input's end the careful reader finishes the block.
  const bool read = ReadMpeg4BlockByEvents(r, intra, scan, pos, block, places);
  if (read) *places |= placed;
  return read;
}

bool ReadMpeg4BlockByEvents(BitReader& r, bool intra, const uint8_t* scan, int first, int16_t* block,
                            uint64_t* places) {
  return ReadEvents(r, intra ? Lookups().tcoefIntra : Lookups().tcoefInter, scan, first, block, places,
                    [&](int* last, int* run, int* level) { return ReadMpeg4Escape(r, intra, last, run, level); });
}

int PassIntraEventsOnWindow(BitWindow& window, int* position) {
  const EventGroup* groups = Lookups().intraGroups;
  const VlcLookup& table = Lookups().tcoefIntra;
  BitWindow w = window;  // a local copy stays in registers
  int pos = *position;
  int result = kIntraNearEnd;
  // As ReadMpeg4Block walks the window: a group or an event takes at most 30 of its 56 bits.
  for (;;) {
    const EventGroup g = groups[uint32_t(w.buffer >> (64 - kEventGroupBits))];
    int advance, last;
    if (g.bits) [[likely]] {
      w.Skip(g.bits);
      advance = g.advance;
      last = g.last;
    } else {
      int run, level;
      const int used = Mpeg4EventAt(w.buffer, table, true, &last, &run, &level);
      if (!used) {
        result = kSpanBad;
        break;
      }
      w.Skip(used);
      advance = run + 1;
    }
    // A group's advance only grows with its events, so one past the block shows at its end.
    pos += advance;
    if (pos > 64) {
      result = kSpanBad;
      break;
    }
    if (last) {
      result = kSpanDone;
      break;
    }
    if (!w.TopUp()) {
      *position = pos;
      break;
    }
  }
  window = w;
  return result;
}

bool PassIntraEvents(BitReader& r, int first) {
  int pos = first;
  if (BitWindow w; w.Start(r)) {
    const int result = PassIntraEventsOnWindow(w, &pos);
    r.SetPosition(w.Position());
    if (result != kIntraNearEnd) return result == kSpanDone;
  }
  int16_t levels[64];
  uint64_t places;
  return ReadMpeg4BlockByEvents(r, true, m4v::kScanZigzag, pos, levels, &places);
}

namespace {

// The events of one block from scan position `pos` on.
SpanResult PassEventsFrom(BitReader& reader, bool mpeg4Escapes, int pos) {
  BitReader r = reader;  // a local copy stays in registers
  const EventGroup* groups = Lookups().interGroups;
  const VlcLookup& table = Lookups().tcoefInter;
  SpanResult result = kSpanBad;
  const uintptr_t end = reinterpret_cast<uintptr_t>(r.end);
  for (;;) {
    // Whole groups of events while the unit the next refill loads lies inside the input: the
    // cache then holds only input bits, more than a group takes, so no event inside a group
    // can reach the input's end, and the refill needs no test of it.
    if (reinterpret_cast<uintptr_t>(r.next) + 2 <= end) {
      const EventGroup g = groups[r.Peek16(kEventGroupBits)];
      if (g.bits) {
        r.cache <<= g.bits;
        r.count -= g.bits;
        if (r.count <= 0) {
          r.cache |= (uint32_t(r.next[0]) << 8 | r.next[1]) << -r.count;
          r.next += 2;
          r.count += 16;
        }
        pos += g.advance;
        if (pos > 64) break;
        if (g.last) {
          result = kSpanDone;
          break;
        }
        continue;
      }
    }
    const VlcEntry entry = PeekVlc(r, table);
    int last, run;
    if (entry.kind == kVlcSymbol) {
      r.GetBits(entry.length + 1);
      last = EventLast(entry.value);
      run = EventRun(entry.value);
    } else if (entry.kind == kVlcEscapeCode) {
      if (!mpeg4Escapes) {
        result = kSpanEscape;
        break;
      }
      r.GetBits(entry.length);
      const uint32_t mode = r.GetBits(1) ? 2 + r.GetBits(1) : 1;
      if (mode == 3) {
        // last, run (6), marker, level (12, neither 0 nor -2048), marker
        last = int(r.GetBits(1));
        run = int(r.GetBits(6));
        if (!r.GetBits(1)) break;
        const uint32_t level = r.GetBits(12);
        if (!r.GetBits(1) || level == 0 || level == 2048) break;
      } else {
        const VlcEntry code = PeekVlc(r, table);
        if (code.kind != kVlcSymbol) break;
        r.GetBits(code.length + 1);
        last = EventLast(code.value);
        run = EventRun(code.value);
        if (mode == 2) run += m4v::kTcoefInterMaxRun[last][EventLevel(code.value)] + 1;
      }
    } else {
      break;
    }
    pos += run + 1;
    if (pos > 64) break;
    if (last) {
      result = kSpanDone;
      break;
    }
    if (r.Exhausted()) break;
  }
  reader = r;
  return result;
}

// One event at the front of `window` (at least 30 bits of input), read as PassEventsFrom
// reads it one by one: the bits it takes, 0 for a code that is not valid or an escape that
// breaks its rules, -1 for an H.263 escape.
struct Event {
  int bits, run, last;
};
Event OneEvent(uint64_t window, const VlcLookup& table, const SignedEvent* events, bool mpeg4Escapes) {
  // The walk comes here mostly for escapes. The escape's code (the table's, 0000011) is told
  // from the bits themselves, and the code after a mode 1 or 2 escape taken from the flat
  // table where it fits there: one dependent lookup instead of up to three.
  constexpr int kEscapeLength = 7;
  constexpr uint64_t kEscapeCode = 0b0000011;
  const uint64_t x = window << kEscapeLength;
  if (window >> (64 - kEscapeLength) == kEscapeCode && mpeg4Escapes) {
    if (x >> 62 == 3) {
      // last, run (6), marker, level (12, neither 0 nor -2048), marker
      const uint64_t y = x << 2;
      const uint32_t level = uint32_t(y >> 44) & 0xFFF;
      if (!(y >> 56 & 1) || !(y >> 43 & 1) || level == 0 || level == 2048) return {0, 0, 0};
      return {kEscapeLength + 23, int(y >> 57 & 63), int(y >> 63)};
    }
    const int mode = x >> 63 ? 2 : 1;
    const SignedEvent e = events[x << mode >> (64 - kEventGroupBits)];
    if (e.bits) {
      int run = e.run;
      if (mode == 2) run += m4v::kTcoefInterMaxRun[e.last][e.level < 0 ? -e.level : e.level] + 1;
      return {kEscapeLength + mode + e.bits, run, e.last};
    }
  }
  const VlcEntry entry = PeekVlcWindow(window, table);
  if (entry.kind == kVlcSymbol) return {entry.length + 1, EventRun(entry.value), EventLast(entry.value)};
  if (entry.kind != kVlcEscapeCode) return {0, 0, 0};
  if (!mpeg4Escapes) return {-1, 0, 0};
  // An escape of mode 1 or 2 whose code is too long for the flat table.
  const int mode = x >> 63 ? 2 : 1;
  const VlcEntry code = PeekVlcWindow(x << mode, table);
  if (code.kind != kVlcSymbol) return {0, 0, 0};
  const int last = EventLast(code.value);
  int run = EventRun(code.value);
  if (mode == 2) run += m4v::kTcoefInterMaxRun[last][EventLevel(code.value)] + 1;
  return {kEscapeLength + mode + code.length + 1, run, last};
}

}  // namespace

SpanResult PassInterEvents(BitReader& reader, bool mpeg4Escapes) { return PassEventsFrom(reader, mpeg4Escapes, 0); }

namespace {

// The walk over the coded blocks of a macroblock on a window: kSpanDone, kSpanBad or
// kSpanEscape where it ends, or kSpanNearEnd when the input's end comes within reach of the
// window first, with *pos and *left (the blocks still open) where it got to.
enum { kSpanNearEnd = kSpanEscape + 1 };
inline int WalkTextureSteps(BitWindow& w, int& pos, int& left, bool mpeg4Escapes) {
  const MbLookups& lookups = Lookups();
  const BlockGroup* blockGroups =
      mpeg4Escapes ? lookups.mpeg4InterBlockGroups : lookups.interBlockGroups;
  // Kept as the room left in the block (64 less the scan position): a run past the block's
  // end turns it negative.
  int room = 64 - pos;
  // The blocks still open, counted where a BlockGroup holds its ends (bits 8-10), so that a
  // group's ends are compared with them and taken off them as they stand.
  constexpr uint32_t kOneBlock = 1u << 8;
  uint32_t open = uint32_t(left) * kOneBlock;
  const auto end = [&](int result) {
    pos = 64 - room;
    left = int(open / kOneBlock);
    return result;
  };
  // A top-up leaves at least 56 bits and a group takes at most 13: four groups run on one
  // top-up, each with a whole index of input bits in front of it. (A top-up only when fewer
  // bits are left would take fewer, but its branch is taken at no fixed step, and the
  // mispredictions cost more than the top-ups saved.)
  while (w.TopUp()) {
    int steps = 4;
    uint32_t m;  // a BlockGroup: bits, ends, lead, room from the low byte up
    for (;;) {
      std::memcpy(&m, &blockGroups[uint32_t(w.buffer >> (64 - kBlockGroupBits))], 4);
      const uint32_t ends = m & 7 * kOneBlock;
      if (ends >= open) [[unlikely]]
        break;
      w.Skip(int(m & 0xFF));
      room -= int(m >> 16 & 0xFF);
      if (room < 0) return end(kSpanBad);
      if (ends) room = int(m >> 24);
      open -= ends;
      if (--steps == 0) break;
    }
    if (!steps) continue;
    const uint32_t ends = m >> 8 & 7, lead = m >> 16 & 0xFF;
    if (ends != kNoBlockGroup && open == kOneBlock && lead != 127) {
      // The macroblock's last block ends inside this group: up to there, and no further.
      w.Skip(int(m >> 11 & 15));
      room -= int(lead);
      if (room < 0) return end(kSpanBad);
      open = 0;
      return end(kSpanDone);
    }
    if (ends != kNoBlockGroup && lead != 127) {
      // The group ends the open blocks and more: up to its first end, from the same entry
      // (the event groups' table stays out of the cache).
      w.Skip(int(m >> 11 & 15));
      room -= int(lead);
      if (room < 0) return end(kSpanBad);
      open -= kOneBlock;
      room = 64;
      continue;
    }
    if (!w.TopUp()) break;
    // The macroblock's last block ends in these bits beside another's, or the next event is
    // no short code: one event on a full window.
    int used, advance, last;
    const EventGroup g = ends == kNoBlockGroup ? EventGroup{} : lookups.interGroups[w.buffer >> (64 - kEventGroupBits)];
    if (g.bits) {
      used = g.bits;
      advance = g.advance;
      last = g.last;
    } else {
      const Event e = OneEvent(w.buffer, lookups.tcoefInter, lookups.interEvents, mpeg4Escapes);
      if (e.bits <= 0) return end(e.bits ? kSpanEscape : kSpanBad);
      used = e.bits;
      advance = e.run + 1;
      last = e.last;
    }
    w.Skip(used);
    room -= advance;
    if (room < 0) return end(kSpanBad);
    if (last) {
      open -= kOneBlock;
      if (open == 0) return end(kSpanDone);
      room = 64;
    }
  }
  return end(kSpanNearEnd);
}

int WalkTexture(BitWindow& window, int* position, int* blocksLeft, bool mpeg4Escapes) {
  // Local copies stay in registers: stores through the pointers could alias the window.
  BitWindow w = window;
  int pos = *position, left = *blocksLeft;
  const int result = WalkTextureSteps(w, pos, left, mpeg4Escapes);
  window = w;
  *position = pos;
  *blocksLeft = left;
  return result;
}

}  // namespace

SpanResult PassInterTexture(BitReader& reader, int blocks, bool mpeg4Escapes) {
  if (blocks <= 0) return kSpanDone;
  if (reader.BitPosition() < 0) return kSpanBad;
  int pos = 0, left = blocks;
  if (BitWindow w; w.Start(reader)) {
    const int result = WalkTexture(w, &pos, &left, mpeg4Escapes);
    reader.SetPosition(w.Position());
    if (result != kSpanNearEnd) return SpanResult(result);
  }
  // Near the input's end the careful reader finishes the walk.
  SpanResult result = PassEventsFrom(reader, mpeg4Escapes, pos);
  while (result == kSpanDone && --left > 0) result = PassEventsFrom(reader, mpeg4Escapes, 0);
  return result;
}

bool PassInterTextureOnWindow(BitWindow& w, int blocks, bool mpeg4Escapes) {
  int pos = 0, left = blocks;
  return blocks <= 0 || WalkTexture(w, &pos, &left, mpeg4Escapes) == kSpanDone;
}

}  // namespace m4vconv
