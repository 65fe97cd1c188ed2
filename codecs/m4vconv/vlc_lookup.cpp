// Builds the passes' lookups from the shared code tables.
#include "codecs/m4vconv/internal/vlc_lookup.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "codecs/mpeg4common/vlc_tables.h"
#include "platform/pages.h"

namespace m4vconv {
namespace {

constexpr int kFirstBits = 8, kSecondBits = 5;

// A table of n entries, each `fill`, whose pages are mapped in one call before they are
// written: the tables are built as the first picture converts, and a page faulted in on its
// first touch costs far more (several microseconds on a virtual machine).
template <typename T>
std::vector<T> MappedTable(size_t n, const T& fill) {
  std::vector<T> table;
  table.reserve(n);
  platform::MapPagesNow(table.data(), n * sizeof(T));
  table.assign(n, fill);
  return table;
}

struct Code {
  uint32_t code;
  int length;  // up to 13
  uint16_t value;
  uint8_t kind;
};

// Every slot a code covers gets its entry; codes longer than the first level share a
// second level per 8-bit prefix. Slots no code covers stay invalid.
std::vector<VlcEntry> Build(const std::vector<Code>& codes) {
  std::vector<VlcEntry> t(size_t(1) << kFirstBits, VlcEntry{0, 0, kVlcInvalidCode});
  for (const Code& c : codes) {
    if (c.length <= kFirstBits) {
      const uint32_t first = c.code << (kFirstBits - c.length), n = 1u << (kFirstBits - c.length);
      for (uint32_t i = 0; i < n; ++i) t[first + i] = {c.value, uint8_t(c.length), c.kind};
      continue;
    }
    const uint32_t prefix = c.code >> (c.length - kFirstBits);
    if (t[prefix].kind != kVlcLink) {
      t[prefix] = {uint16_t(t.size()), 0, kVlcLink};
      t.resize(t.size() + (size_t(1) << kSecondBits), VlcEntry{0, 0, kVlcInvalidCode});
    }
    const int extra = c.length - kFirstBits;
    const uint32_t low = c.code & ((1u << extra) - 1);
    const uint32_t first = low << (kSecondBits - extra), n = 1u << (kSecondBits - extra);
    for (uint32_t i = 0; i < n; ++i) t[t[prefix].value + first + i] = {c.value, uint8_t(c.length), c.kind};
  }
  return t;
}

std::vector<Code> Plain(const m4v::VlcCode* table, int count) {
  std::vector<Code> codes;
  for (int i = 0; i < count; ++i) codes.push_back({table[i].code, table[i].length, uint16_t(i), kVlcSymbol});
  return codes;
}

std::vector<Code> Events(const m4v::TcoefCode* table) {
  std::vector<Code> codes;
  for (int i = 0; i < m4v::kTcoefCount; ++i) {
    const m4v::TcoefCode& e = table[i];
    codes.push_back({e.vlc.code, e.vlc.length, uint16_t(e.level | e.run << 5 | e.last << 11), kVlcSymbol});
  }
  codes.push_back({m4v::kTcoefEscape.code, m4v::kTcoefEscape.length, 0, kVlcEscapeCode});
  return codes;
}

// Finds the table event whose code and sign bit fit in the `width` bits of `pattern` after
// the first `used`: codes are prefix-free, so the one code that matches the front of the
// remaining bits is the event there. Null when the next code is too long to fit, the escape,
// or no code.
class EventFinder {
 public:
  explicit EventFinder(const m4v::TcoefCode* table)
      : table_(table), byPrefix_(MappedTable<int16_t>(size_t(1) << kPrefixBits, -1)) {
    for (int i = 0; i < m4v::kTcoefCount; ++i) {
      const int length = table[i].vlc.length;
      const uint32_t first = table[i].vlc.code << (kPrefixBits - length);
      for (uint32_t k = 0; k < 1u << (kPrefixBits - length); ++k) byPrefix_[first + k] = int16_t(i);
    }
  }
  const m4v::TcoefCode* At(uint32_t pattern, int used, int width) const {
    const int left = width - used;
    const uint32_t rest = pattern & ((1u << left) - 1);
    const uint32_t prefix = left >= kPrefixBits ? rest >> (left - kPrefixBits) : rest << (kPrefixBits - left);
    const int i = byPrefix_[prefix];
    return i >= 0 && table_[i].vlc.length + 1 <= left ? &table_[i] : nullptr;
  }

 private:
  static constexpr int kPrefixBits = 13;  // longer than any table code
  const m4v::TcoefCode* table_;
  std::vector<int16_t> byPrefix_;
};

// Passing over events, a mode 1 escape (the escape code, then 0) is an event of no advance:
// that mode changes only the level of the code after it, which a pass does not look at.
// Calls `each(pattern, bits)` for each pattern of `width` bits that starts with one, `bits`
// long, where the bits after it show that the code it carries is not the escape again, which
// the careful reader refuses: they are not all zero, as far as the pattern holds five of them
// (the escape code starts with five zeros).
template <typename Each>
void ForModeOneEscapes(int width, Each each) {
  const int bits = m4v::kTcoefEscape.length + 1, after = width - bits,
            rest = after - std::min(after, 5);
  const uint32_t first = (m4v::kTcoefEscape.code << 1) << after;
  for (uint32_t pattern = first + (1u << rest); pattern < first + (1u << after); ++pattern)
    each(pattern, bits);
}

// The events a pattern of kEventGroupBits bits holds from bit `from` on, up to the end of the
// block.
EventGroup EventsOf(const EventFinder& events, uint32_t pattern, int from) {
  int used = from, advance = 0;
  bool last = false;
  while (!last) {
    const m4v::TcoefCode* found = events.At(pattern, used, kEventGroupBits);
    if (!found) break;
    used += found->vlc.length + 1;
    advance += found->run + 1;
    last = found->last;
  }
  return {uint8_t(used), uint8_t(advance > 127 ? 127 : advance), uint8_t(last), 0};
}

// The events each pattern starts with; with `mpeg4Escapes`, past mode 1 escapes.
std::vector<EventGroup> Groups(const m4v::TcoefCode* table, bool mpeg4Escapes) {
  const EventFinder events(table);
  std::vector<EventGroup> groups = MappedTable(size_t(1) << kEventGroupBits, EventGroup{});
  for (uint32_t pattern = 0; pattern < groups.size(); ++pattern)
    groups[pattern] = EventsOf(events, pattern, 0);
  if (mpeg4Escapes)
    ForModeOneEscapes(kEventGroupBits, [&](uint32_t pattern, int bits) {
      groups[pattern] = EventsOf(events, pattern, bits);
    });
  return groups;
}

// The events a pattern holds from bit `from` on, through block ends.
BlockGroup GroupOf(const EventFinder& events, uint32_t pattern, int from) {
  int used = from, ends = 0, lead = 0, advance = 0, firstEnd = 0;
  bool runsPast = false;
  while (const m4v::TcoefCode* found = events.At(pattern, used, kBlockGroupBits)) {
    used += found->vlc.length + 1;
    advance += found->run + 1;
    if (ends == 0) lead = advance;
    if (advance > 64) runsPast = true;
    if (found->last) {
      if (++ends == 1) firstEnd = used;
      advance = 0;
    }
  }
  const int endField = used ? ends | firstEnd << 3 : kNoBlockGroup;
  return {uint8_t(used), uint8_t(endField), uint8_t(runsPast ? 127 : lead),
          uint8_t(advance > 64 ? 0 : 64 - advance)};
}

// The events each pattern starts with, through block ends.
std::vector<BlockGroup> BlockGroups(const EventFinder& events) {
  std::vector<BlockGroup> groups = MappedTable(size_t(1) << kBlockGroupBits, BlockGroup{});
  for (uint32_t pattern = 0; pattern < groups.size(); ++pattern)
    groups[pattern] = GroupOf(events, pattern, 0);
  return groups;
}

// The same past mode 1 escapes.
std::vector<BlockGroup> Mpeg4BlockGroups(const std::vector<BlockGroup>& inter, const EventFinder& events) {
  std::vector<BlockGroup> groups = MappedTable(inter.size(), BlockGroup{});
  std::copy(inter.begin(), inter.end(), groups.begin());
  ForModeOneEscapes(kBlockGroupBits, [&](uint32_t pattern, int bits) {
    groups[pattern] = GroupOf(events, pattern, bits);
  });
  return groups;
}

std::vector<SignedEvent> SignedEvents(const m4v::TcoefCode* table) {
  const EventFinder finder(table);
  std::vector<SignedEvent> events = MappedTable(size_t(1) << kEventGroupBits, SignedEvent{0, 0, 0, 0});
  for (uint32_t pattern = 0; pattern < events.size(); ++pattern) {
    const m4v::TcoefCode* e = finder.At(pattern, 0, kEventGroupBits);
    if (!e) continue;
    const int bits = e->vlc.length + 1;
    const bool negative = pattern >> (kEventGroupBits - bits) & 1;
    events[pattern] = {uint8_t(bits), uint8_t(e->run), uint8_t(e->last), int8_t(negative ? -e->level : e->level)};
  }
  return events;
}

struct Tables {
  std::vector<VlcEntry> mcbpcIntra, mcbpcInter, cbpy, mvd, dcLuma, dcChroma, inter, intra, advancedIntra;
  std::vector<EventGroup> interGroups, intraGroups;
  std::vector<BlockGroup> interBlockGroups, mpeg4InterBlockGroups;
  std::vector<SignedEvent> interEvents, intraEvents;
  uint8_t zigzagOf[64];
  MbLookups lookups;
  // [intra][last][run][level] -> index in the table, -1 none.
  int16_t eventIndex[2][2][64][32];

  Tables() {
    mcbpcIntra = Build(Plain(m4v::kMcbpcIntra, 9));
    mcbpcInter = Build(Plain(m4v::kMcbpcInter, 21));
    cbpy = Build(Plain(m4v::kCbpy, 16));
    mvd = Build(Plain(m4v::kMvd, 65));
    dcLuma = Build(Plain(m4v::kDcSizeLuma, 13));
    dcChroma = Build(Plain(m4v::kDcSizeChroma, 13));
    inter = Build(Events(m4v::kTcoefInter));
    intra = Build(Events(m4v::kTcoefIntra));
    advancedIntra = Build(Events(m4v::kTcoefAdvancedIntra));
    interGroups = Groups(m4v::kTcoefInter, false);
    intraGroups = Groups(m4v::kTcoefIntra, true);
    const EventFinder interFinder(m4v::kTcoefInter);
    interBlockGroups = BlockGroups(interFinder);
    mpeg4InterBlockGroups = Mpeg4BlockGroups(interBlockGroups, interFinder);
    interEvents = SignedEvents(m4v::kTcoefInter);
    intraEvents = SignedEvents(m4v::kTcoefIntra);
    uint64_t rowPlaces = 0, columnPlaces = 0;
    for (int pos = 0; pos < 64; ++pos) zigzagOf[m4v::kScanZigzag[pos]] = uint8_t(pos);
    for (int i = 1; i < 8; ++i) {
      rowPlaces |= uint64_t(1) << zigzagOf[i];
      columnPlaces |= uint64_t(1) << zigzagOf[8 * i];
    }
    lookups = {{mcbpcIntra.data()}, {mcbpcInter.data()}, {cbpy.data()},          {mvd.data()},
               {dcLuma.data()},     {dcChroma.data()},   {inter.data()},         {intra.data()},
               {advancedIntra.data()}, interGroups.data(), intraGroups.data(),
               interBlockGroups.data(), mpeg4InterBlockGroups.data(), interEvents.data(),
               intraEvents.data(), zigzagOf, rowPlaces, columnPlaces};
    for (auto& a : eventIndex)
      for (auto& b : a)
        for (auto& c : b)
          for (int16_t& d : c) d = -1;
    for (int intraTable = 0; intraTable < 2; ++intraTable) {
      const m4v::TcoefCode* table = intraTable ? m4v::kTcoefIntra : m4v::kTcoefInter;
      for (int i = 0; i < m4v::kTcoefCount; ++i)
        eventIndex[intraTable][table[i].last][table[i].run][table[i].level] = int16_t(i);
    }
  }
};

const Tables& AllTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const MbLookups& BuildLookups() { return AllTables().lookups; }

int EventCodeIndex(bool intra, int last, int run, int level) {
  if (run < 0 || run > 63 || level < 1 || level > 31) return -1;
  return AllTables().eventIndex[intra][last][run][level];
}

}  // namespace m4vconv
