// Writes a rebuilt macroblock in MPEG-4 simple-profile syntax: no AC prediction, the intra
// DC always with the DC VLC, coefficients in zigzag order.
#include <algorithm>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/m4vconv/internal/passes.h"
#include "platform/pages.h"

namespace m4vconv {
namespace {

void Put(BitWriter& w, const m4v::VlcCode& c) { w.PutBits(c.code, c.length); }

void WriteDc(BitWriter& w, bool luma, int32_t value) {
  const uint32_t magnitude = uint32_t(value < 0 ? -value : value);
  // The magnitude's bits, at most 12.
  const uint32_t size = magnitude ? std::min<uint32_t>(32 - uint32_t(__builtin_clz(magnitude)), 12) : 0;
  Put(w, (luma ? m4v::kDcSizeLuma : m4v::kDcSizeChroma)[size]);
  if (size == 0) return;
  // Negative values go as the one's complement of their magnitude.
  const uint32_t mask = (1u << size) - 1;
  w.PutBits(value < 0 ? ~magnitude & mask : magnitude & mask, size);
  if (size > 8) w.PutBit(1);  // marker
}

// The bits of one event of a positive level by the first form that codes it: the table
// VLC; escape 1 (level beyond the table's largest for its run); escape 2 (run beyond the
// largest for its level). The sign bit follows them. Escape 3 (signLast false) carries the
// sign in its level field and is formed at write time.
struct EventBits {
  uint32_t bits;
  uint8_t length;
  bool signLast;
};

EventBits CodeEvent(bool intra, int last, int run, int magnitude) {
  const m4v::TcoefCode* table = intra ? m4v::kTcoefIntra : m4v::kTcoefInter;
  const m4v::VlcCode& esc = m4v::kTcoefEscape;
  int index = EventCodeIndex(intra, last, run, magnitude);
  if (index >= 0) return {table[index].vlc.code, table[index].vlc.length, true};
  const int maxLevel = (intra ? m4v::kTcoefIntraMaxLevel : m4v::kTcoefInterMaxLevel)[last][run];
  if (maxLevel > 0 && (index = EventCodeIndex(intra, last, run, magnitude - maxLevel)) >= 0) {
    const m4v::VlcCode& c = table[index].vlc;
    return {(esc.code << 1) << c.length | c.code, uint8_t(esc.length + 1 + c.length), true};
  }
  if (magnitude < 32) {
    const int maxRun = (intra ? m4v::kTcoefIntraMaxRun : m4v::kTcoefInterMaxRun)[last][magnitude];
    if (maxRun >= 0 && (index = EventCodeIndex(intra, last, run - maxRun - 1, magnitude)) >= 0) {
      const m4v::VlcCode& c = table[index].vlc;
      return {(esc.code << 2 | 0b10) << c.length | c.code, uint8_t(esc.length + 2 + c.length), true};
    }
  }
  return {0, 0, false};
}

// Events of levels up to 31 in every (intra, last, run), looked up rather than searched.
struct EventTable {
  EventBits entry[2][2][64][32];
  EventTable() {
    platform::MapPagesNow(entry, sizeof(entry));  // written whole, as the first picture converts
    for (int intra = 0; intra < 2; ++intra)
      for (int last = 0; last < 2; ++last)
        for (int run = 0; run < 64; ++run)
          for (int level = 1; level < 32; ++level) entry[intra][last][run][level] = CodeEvent(intra, last, run, level);
  }
};

void WriteEvent(BitWriter& w, bool intra, int last, int run, int level) {
  static const EventTable table;
  if (level > 2047) level = 2047;
  if (level < -2047) level = -2047;
  const int magnitude = level < 0 ? -level : level;
  const EventBits e = magnitude < 32 ? table.entry[intra][last][run][magnitude] : CodeEvent(intra, last, run, magnitude);
  if (e.signLast) {
    w.PutBits(e.bits << 1 | uint32_t(level < 0), e.length + 1u);
    return;
  }
  // Escape 3: ESC, 11, last, run (6), marker, level (12, two's complement), marker.
  const uint32_t head = m4v::kTcoefEscape.code << 2 | 0b11;
  w.PutBits(((head << 1 | uint32_t(last)) << 6 | uint32_t(run)) << 1 | 1, 7 + 2 + 1 + 6 + 1);
  w.PutBits((uint32_t(level) & 0xFFF) << 1 | 1, 13);
}

// The block's levels at its places from zigzag position `first` on, as events: the places
// are visited set bit by set bit, so a block costs its levels, not its 64 positions.
void WriteEvents(BitWriter& w, bool intra, const int16_t* block, int first, uint64_t places) {
  const uint8_t* zigzag = m4v::kScanZigzag;
  uint64_t left = places & (~uint64_t(0) << first);
  // Places at the end whose levels are 0 go first: the last event is the last level.
  while (left && !block[zigzag[63 - __builtin_clzll(left)]]) left &= ~(uint64_t(1) << (63 - __builtin_clzll(left)));
  int previous = first - 1;
  while (left) {
    const int pos = __builtin_ctzll(left);
    left &= left - 1;
    const int level = block[zigzag[pos]];
    if (!level) continue;
    WriteEvent(w, intra, left == 0, pos - previous - 1, level);
    previous = pos;
  }
}

// A block's events: copied from the input where they carry over unchanged, else coded again.
void WriteBlock(ConvEngine* e, int b, bool intra) {
  const BitReader& r = e->reader;
  if (e->blockBits[b])
    e->writer.CopyBits(r.end - r.size, e->blockBitsFrom[b], e->blockBits[b], r.size);
  else
    WriteEvents(e->writer, intra, e->blocks + 64 * b, intra ? 1 : 0, e->blockPlaces[b]);
}

// The coded blocks of an inter macroblock. Copied blocks that follow each other in the input
// go out in one copy.
void WriteInterBlocks(ConvEngine* e, uint32_t cbp) {
  const uint8_t* input = e->reader.end - e->reader.size;
  if (e->textureBits) {
    e->writer.CopyBits(input, e->textureBitsFrom, e->textureBits, e->reader.size);
    return;
  }
  uint64_t from = 0, bits = 0;  // the copy not yet made
  for (int b = 0; b < 6; ++b) {
    if (!(cbp & (32u >> b))) continue;
    if (e->blockBits[b] && bits && from + bits == e->blockBitsFrom[b]) {
      bits += e->blockBits[b];
      continue;
    }
    if (bits) e->writer.CopyBits(input, from, bits, e->reader.size);
    from = e->blockBitsFrom[b];
    bits = e->blockBits[b];
    if (!bits) WriteEvents(e->writer, false, e->blocks + 64 * b, 0, e->blockPlaces[b]);
  }
  if (bits) e->writer.CopyBits(input, from, bits, e->reader.size);
}

bool HasEvents(const int16_t* block, int first, uint64_t places) {
  for (uint64_t left = places & (~uint64_t(0) << first); left; left &= left - 1)
    if (block[m4v::kScanZigzag[__builtin_ctzll(left)]]) return true;
  return false;
}

// A vector difference with fcode f, wrapped into the range the fcode spans: the motion code
// and, for f above 1, the residual after it, as one value of *bits bits (at most 13 + 6).
uint32_t MvdCode(int value, uint32_t fcode, uint32_t* bits) {
  const int shift = int(fcode) - 1;
  const int range = 32 << shift;
  while (value < -range) value += 2 * range;
  while (value >= range) value -= 2 * range;
  if (value == 0) {
    *bits = m4v::kMvd[32].length;
    return m4v::kMvd[32].code;
  }
  const int magnitude = (value < 0 ? -value : value) - 1;
  const int motion = (magnitude >> shift) + 1;
  const m4v::VlcCode& code = m4v::kMvd[32 + (value < 0 ? -motion : motion)];
  *bits = uint32_t(code.length + shift);
  return code.code << shift | (uint32_t(magnitude) & ((1u << shift) - 1));
}

// A vector's two differences, in one write where they fit in 32 bits.
void WriteVector(BitWriter& w, const int16_t motion[2], uint32_t fcode) {
  uint32_t xBits, yBits;
  const uint32_t x = MvdCode(motion[0], fcode, &xBits), y = MvdCode(motion[1], fcode, &yBits);
  if (xBits + yBits <= 32) {
    w.PutBits(x << yBits | y, xBits + yBits);
  } else {
    w.PutBits(x, xBits);
    w.PutBits(y, yBits);
  }
}

// DQUANT: -1, -2, +1, +2.
uint32_t DquantCode(int change) {
  switch (change) {
    case -1: return 0;
    case -2: return 1;
    case 1: return 2;
    default: return 3;
  }
}

}  // namespace

int TakeQuantiserChange(ConvEngine* e, const MbRecord& mb) {
  if (mb.type == kMbNotCoded) return 0;
  // The quantiser moves towards the macroblock's by at most 2, which is all DQUANT holds;
  // four-vector macroblocks cannot change it.
  int change = int(mb.quantiser) - int(e->outputQuantiser);
  if (change > 2) change = 2;
  if (change < -2) change = -2;
  const int next = int(e->outputQuantiser) + change;
  if (mb.type == kMbInter4v || next < 1 || next > 31) change = 0;
  e->outputQuantiser = uint32_t(int(e->outputQuantiser) + change);
  return change;
}

void WriteMacroblock(ConvEngine* e, const MbRecord& mb, int change, const int32_t* dcDifferential) {
  const int16_t* blocks = e->blocks;
  const uint64_t* places = e->blockPlaces;
  BitWriter& w = e->writer;
  const bool predicted = e->codingType == 1;
  if (predicted && mb.type == kMbNotCoded) {
    w.PutBit(1);
    return;
  }
  const bool intra = IsIntra(mb.type);
  // The pattern follows the blocks as rebuilt: an intra block's DC is sent apart from it.
  // A texture copied whole keeps the input's pattern: each coded inter block holds an event.
  uint32_t cbp = 0;
  if (!intra && e->textureBits) {
    cbp = mb.cbp & 63;
  } else {
    for (int b = 0; b < 6; ++b)
      if (e->blockBits[b] || HasEvents(blocks + 64 * b, intra ? 1 : 0, places[b])) cbp |= 32u >> b;
  }
  uint32_t type = intra ? kMbIntra : (mb.type == kMbInter4v ? kMbInter4v : kMbInter);
  if (change) type += 1;
  // The macroblock's head goes out in one piece: not_coded (0) in a P-VOP, MCBPC, ac_pred_flag
  // (0) of an intra macroblock, CBPY and DQUANT, at most 1 + 9 + 1 + 6 + 2 bits.
  uint32_t head = 0, headBits = 0;
  const auto append = [&](uint32_t code, uint32_t length) {
    head = head << length | code;
    headBits += length;
  };
  const m4v::VlcCode& mcbpc =
      predicted ? m4v::kMcbpcInter[type * 4 + (cbp & 3)] : m4v::kMcbpcIntra[(type - kMbIntra) * 4 + (cbp & 3)];
  const m4v::VlcCode& cbpy = m4v::kCbpy[intra ? cbp >> 2 : 15 - (cbp >> 2)];
  if (predicted) append(0, 1);
  append(mcbpc.code, mcbpc.length);
  if (intra) append(0, 1);
  append(cbpy.code, cbpy.length);
  if (change) append(DquantCode(change), 2);
  w.PutBits(head, headBits);
  if (!intra) {
    for (int i = 0; i < (type == kMbInter4v ? 4 : 1); ++i) WriteVector(w, mb.motion[i], e->fcodeForward);
    WriteInterBlocks(e, cbp);
    return;
  }
  for (int b = 0; b < 6; ++b) {
    WriteDc(w, b < 4, dcDifferential[b]);
    if (cbp & (32u >> b)) WriteBlock(e, b, true);
  }
}

}  // namespace m4vconv
