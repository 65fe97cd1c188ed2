// Reversible coefficient codes read from the end of a texture partition back.
#include "codecs/mpeg4dec/internal/rvlc.h"

#include <algorithm>
#include <array>

#include "codecs/mpeg4common/vlc_tables.h"

namespace m4vdec {
namespace {

struct BackReader {
  const uint8_t* data;
  int64_t start;
  int64_t pos;  // one past the next bit to read
};

inline bool backBit(BackReader& r, uint32_t& bit) {
  if (r.pos <= r.start) return false;
  --r.pos;
  bit = (r.data[r.pos >> 3] >> (7 - (r.pos & 7))) & 1;
  return true;
}

// n bits read backwards, returned in their forward order.
inline bool backBits(BackReader& r, int n, uint32_t& v) {
  v = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t bit;
    if (!backBit(r, bit)) return false;
    v |= bit << i;
  }
  return true;
}

struct BackEntry {
  uint32_t key;  // length marker bit, then the code's bits in reading order
  uint8_t last, run, level;
};
using BackTable = std::array<BackEntry, m4v::kRvlcCount>;

BackTable buildBackTable(const m4v::TcoefCode* codes) {
  BackTable t{};
  for (int i = 0; i < m4v::kRvlcCount; ++i) {
    const m4v::VlcCode& c = codes[i].vlc;
    uint32_t key = 1;
    for (int b = 0; b < c.length; ++b) key = (key << 1) | ((c.code >> b) & 1);
    t[i] = {key, codes[i].last, codes[i].run, codes[i].level};
  }
  std::sort(t.begin(), t.end(), [](const BackEntry& a, const BackEntry& b) { return a.key < b.key; });
  return t;
}

const BackTable& backTable(bool intra) {
  static const BackTable inter = buildBackTable(m4v::kRvlcInter);
  static const BackTable intraT = buildBackTable(m4v::kRvlcIntra);
  return intra ? intraT : inter;
}

struct BackEvent {
  int last;
  int run;
};

// One event, its sign bit first. The escape reads as: sign, 0000, marker, level, marker, run,
// last, one bit, 0000.
bool readEventBack(BackReader& r, const BackTable& t, BackEvent& ev) {
  uint32_t sign, bit, key = 1;
  if (!backBit(r, sign)) return false;
  for (int length = 1; length <= 15; ++length) {
    if (!backBit(r, bit)) return false;
    key = (key << 1) | bit;
    if (key == 0x10) {
      uint32_t marker1, level, marker2, run, last, open, zeros;
      if (!backBit(r, marker1) || !backBits(r, 11, level) || !backBit(r, marker2) || !backBits(r, 6, run) ||
          !backBit(r, last) || !backBit(r, open) || !backBits(r, 4, zeros))
        return false;
      if (!marker1 || !marker2 || zeros || level == 0) return false;
      ev = {static_cast<int>(last), static_cast<int>(run)};
      return true;
    }
    auto it = std::lower_bound(t.begin(), t.end(), key, [](const BackEntry& e, uint32_t k) { return e.key < k; });
    if (it != t.end() && it->key == key) {
      ev = {it->last, it->run};
      return true;
    }
  }
  return false;
}

// One coded block: its closing event (last set) first, then events back until the one before
// would close the previous block or the partition's start is reached.
bool readBlockBack(BackReader& r, const BackTable& t, int firstCoef) {
  BackEvent ev;
  if (!readEventBack(r, t, ev) || !ev.last) return false;
  int coefs = firstCoef + ev.run + 1;
  while (r.pos > r.start && coefs <= 64) {
    // A code that does not parse here ends this block too: it belongs to the block before,
    // whose own pass reports it. Should the damage sit in this block instead, the forward
    // pass meets it no later than here, and the keep rule drops this macroblock.
    const int64_t save = r.pos;
    if (!readEventBack(r, t, ev) || ev.last) {
      r.pos = save;
      break;
    }
    coefs += ev.run + 1;
  }
  return coefs <= 64;
}

}  // namespace

uint32_t rvlcScanBackward(const uint8_t* data, int64_t start, int64_t end, MbInfo* mbs, uint32_t count,
                          uint32_t dcThreshold) {
  if (start < 0 || end < start) return count;
  BackReader r{data, start, end};
  for (uint32_t i = count; i-- > 0;) {
    MbInfo& m = mbs[i];
    const bool intra = isIntraType(m.mbType);
    const int firstCoef = intra && m.quant < static_cast<int32_t>(dcThreshold) ? 1 : 0;
    const int cbp = m.mbType == kMbSkipped ? 0 : m.cbp;
    for (int b = 5; b >= 0; --b)
      if ((cbp & (1 << (5 - b))) && !readBlockBack(r, backTable(intra), firstCoef)) return i + 1;
    m.textureStart = static_cast<uint32_t>(r.pos);
  }
  return r.pos == start ? 0 : 1;
}

RvlcKeep rvlcKeepRule(uint32_t forwardError, uint32_t backwardGood, uint32_t count) {
  const int64_t f = forwardError, b = static_cast<int64_t>(backwardGood) - 1;
  const int64_t lo = std::max<int64_t>(std::min(f, b), 0), hi = std::max(f, b) + 1;
  return {static_cast<uint32_t>(std::min<int64_t>(lo, count)), static_cast<uint32_t>(std::min<int64_t>(hi, count))};
}

}  // namespace m4vdec
