// Two-level lookup tables for the macroblock syntax that the passes read, built once from
// the shared code tables, and the maps the macroblock writer codes events with.
#pragma once

#include <cstdint>

#include "codecs/m4vconv/bitreader.h"

namespace m4vconv {

// One entry of a lookup. The first level is indexed by the top 8 of the next 13 bits; a
// link entry names a 32-entry second level indexed by the 5 bits after them.
struct VlcEntry {
  uint16_t value;  // symbol; for a link the offset of its second level
  uint8_t length;  // bits of the whole code
  uint8_t kind;
};
enum : uint8_t { kVlcSymbol = 0, kVlcLink = 1, kVlcEscapeCode = 2, kVlcInvalidCode = 3 };

struct VlcLookup {
  const VlcEntry* entries;
};

// Looks the next code up without consuming it; the entry is a symbol, the escape or invalid.
inline VlcEntry PeekVlc(const BitReader& r, const VlcLookup& t) {
  // The cache always holds at least 17 bits.
  const uint32_t bits = r.Peek16(13);
  VlcEntry e = t.entries[bits >> 5];
  if (e.kind == kVlcLink) e = t.entries[e.value + (bits & 31)];
  return e;
}
// PeekVlc on the top 13 bits of a 64-bit window.
inline VlcEntry PeekVlcWindow(uint64_t window, const VlcLookup& t) {
  const uint32_t top = uint32_t(window >> 51);
  const VlcEntry e = t.entries[top >> 5];
  return e.kind == kVlcLink ? t.entries[e.value + (top & 31)] : e;
}
// Reads one code: the symbol, or -1 (nothing consumed) for an invalid code or the escape
// of a table that has none.
inline int ReadVlc(BitReader& r, const VlcLookup& t) {
  const VlcEntry e = PeekVlc(r, t);
  if (e.kind != kVlcSymbol) return -1;
  r.GetBits(e.length);
  return e.value;
}

// Coefficient events in a lookup: level (bits 0-4), run (5-10), last (11).
inline int EventLevel(uint16_t v) { return v & 31; }
inline int EventRun(uint16_t v) { return (v >> 5) & 63; }
inline int EventLast(uint16_t v) { return v >> 11; }

// Whole coefficient events of the inter table in the next kEventGroupBits bits, for passing
// over a block's events without placing their levels: the bits the complete events take
// (codes and sign bits), how far they move the scan position (each event its run plus one),
// and whether the last of them ends the block. A group stops before the first code that does
// not fit in the bits, the escape or an invalid code; 0 bits means the next event must be
// read on its own.
constexpr int kEventGroupBits = 12;
struct EventGroup {
  uint8_t bits;
  uint8_t advance;  // capped at 127: any sum above 64 runs past the block
  uint8_t last;
  uint8_t unused;
};

// The same pass over events that carries on through the ends of blocks, for the coded blocks
// of a macroblock in one walk: the bits the complete events take; how many blocks they end
// (kNoBlockGroup where not even one event fits: a longer code, the escape or no code) and
// the bits through the first end; the scan advance up to and including the first end (all of
// it when none ends), 127 where a block the group holds whole, or the one it starts, runs
// past position 63; and the room left in the block the group ends in (64 less its advance
// after the last end). The walk takes this step more often than any other, so its groups
// span one bit more: twice the table, still inside the first-level cache beside the others,
// for fewer steps.
constexpr int kBlockGroupBits = 13;
constexpr uint8_t kNoBlockGroup = 7;
struct BlockGroup {
  uint8_t bits;
  uint8_t ends;  // bits 0-2: the ends, kNoBlockGroup for none; bits 3-6: the bits through the first
  uint8_t lead;
  uint8_t room;
};

// One coefficient event with its sign in the next kEventGroupBits bits: the bits of code and
// sign, 0 where they do not fit or the code is the escape or no code.
struct SignedEvent {
  uint8_t bits;
  uint8_t run;
  uint8_t last;
  int8_t level;
};

struct MbLookups {
  VlcLookup mcbpcIntra;  // symbol: index of the intra MCBPC table (8 stuffing)
  VlcLookup mcbpcInter;  // symbol: index of the inter MCBPC table (20 stuffing)
  VlcLookup cbpy;        // symbol: the intra-form pattern
  VlcLookup mvd;         // symbol: motion code + 32, sign included
  VlcLookup dcSizeLuma, dcSizeChroma;
  VlcLookup tcoefInter;  // also the H.263 table
  VlcLookup tcoefIntra;
  VlcLookup tcoefAdvancedIntra;
  const EventGroup* interGroups;  // indexed by the next kEventGroupBits bits
  const EventGroup* intraGroups;  // likewise, the MPEG-4 intra table, passing over mode 1 escapes
  const BlockGroup* interBlockGroups;  // indexed by the next kBlockGroupBits bits
  const BlockGroup* mpeg4InterBlockGroups;  // likewise, passing over mode 1 escapes
  const SignedEvent* interEvents;  // indexed by the next kEventGroupBits bits, the inter table
  const SignedEvent* intraEvents;  // likewise, the MPEG-4 intra table
  const uint8_t* zigzagOf;  // raster position -> zigzag position
  uint64_t rowPlaces, columnPlaces;  // zigzag places of raster 1-7 and of 8, 16 .. 56
};
// Built on first use; the reference is kept where each call sees it without a call.
const MbLookups& BuildLookups();
inline const MbLookups& Lookups() {
  static const MbLookups& lookups = BuildLookups();
  return lookups;
}

// Index of the code of event (last, run, level) in the intra or inter coefficient table, -1
// when the table has none.
int EventCodeIndex(bool intra, int last, int run, int level);

}  // namespace m4vconv
