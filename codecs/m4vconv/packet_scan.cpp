// Splits one sample into packets at the start codes that let a decoder resynchronise: H.263
// picture, GOB and slice starts, MPEG-4 resync markers.
#include "codecs/m4vconv/internal/engine.h"
#include "codecs/m4vconv/internal/zero_pairs.h"

namespace m4vconv {
namespace {

// Bits from the top of a byte through its lowest set bit; 0 for 0.
int Through(uint32_t b) { return b ? 8 - __builtin_ctz(b) : 0; }

struct Table {
  ConvPacketEntry* entries;
  uint32_t used;
  uint32_t limit;  // packets allowed; the closing entry always has its slot after them
  bool vopPacketOnly;  // the scan ends where the VOP packet does
  // False when the table already holds `limit` packets.
  bool Add(uint32_t offset, uint32_t kind) {
    if (used >= limit) return false;
    entries[used++] = {offset, kind};
    return true;
  }
  void Close(uint32_t offset, uint32_t kind) { entries[used++] = {offset, kind}; }
};

// H.263 without slices: start codes may sit at any bit position. The window is the next
// 24 bits b2 b1 b0; it jumps as far as no sixteen zeros can begin before the landing point.
ConvResult ScanH263(BitReader& r, Table& t, uint32_t size) {
  bool pictureSeen = false;
  uint32_t gobs = 0;
  while (!r.Exhausted()) {
    const uint32_t w = r.PeekLong(24);
    const uint32_t b2 = w >> 16, b1 = (w >> 8) & 0xFF, b0 = w & 0xFF;
    if (b1) {
      r.Skip(b0 ? 16 + Through(b0) : 8 + Through(b1));
    } else if (b2) {
      r.Skip(Through(b2));
    } else if (b0 >= 128 && b0 <= 131) {  // picture start
      if (pictureSeen) break;
      pictureSeen = true;
      if (!t.Add(r.BytesConsumed(), kPacketH263Picture)) return kConvBadArgument;
      r.Skip(24);
    } else if (b0 >= 252) {  // end of sequence
      break;
    } else if (b0 >= 132) {  // GOB start
      if (++gobs > kMaxGobStarts) return kConvBadHeader;
      if (!t.Add(r.BytesConsumed(), kPacketH263Gob)) return kConvBadArgument;
      r.Skip(24);
    } else {
      r.Skip(b0 == 0 ? 8 : 1);
    }
  }
  t.Close(r.Exhausted() ? size : r.BytesConsumed(), kPacketH263Picture);
  return kConvOk;
}

// Slice-structured H.263: start codes are byte-aligned.
ConvResult ScanH263Slices(BitReader& r, Table& t, uint32_t size) {
  bool pictureSeen = false;
  while (!r.Exhausted()) {
    const uint32_t w = r.PeekLong(24);
    const uint32_t b1 = (w >> 8) & 0xFF, b0 = w & 0xFF;
    if (b1) {
      r.GetBits(16);
    } else if (w >= 0x80 && w <= 0x83) {  // picture start, whatever the top bits of TR
      if (pictureSeen) break;
      pictureSeen = true;
      if (!t.Add(r.BytesConsumed(), kPacketH263Picture)) return kConvBadArgument;
      r.Skip(24);
    } else if (w >= 0xFC && w <= 0xFF) {  // end of sequence
      break;
    } else if (w >= 2 && w <= 0xFE) {
      if (!t.Add(r.BytesConsumed(), kPacketH263Slice)) return kConvBadArgument;
      r.Skip(24);
    } else if (b0 == 0) {
      r.GetBits(8);
    } else {
      r.Skip(24);
    }
  }
  t.Close(r.Exhausted() ? size : r.BytesConsumed(), kPacketH263Picture);
  return kConvOk;
}

// MPEG-4: the VOP (headers included) up to the first resync marker, then one packet per
// marker. Markers and start codes are byte-aligned and begin with two zero bytes, so the
// scan jumps between pairs of zero bytes.
ConvResult ScanMpeg4(const uint8_t* s, Table& t, uint32_t size) {
  if (!t.Add(0, kPacketMpeg4Vop)) return kConvBadArgument;
  const ZeroPairFinder findZeroPair = ActiveZeroPairFinder();
  bool vopSeen = false;
  uint32_t end = size;
  uint32_t i = 0;
  while (i + 1 < size) {
    i = findZeroPair(s, i, size);
    if (i == size) break;
    // Two zero bytes at i; the bytes after them read as 0 past the end.
    const uint32_t b2 = i + 2 < size ? s[i + 2] : 0, b3 = i + 3 < size ? s[i + 3] : 0;
    if (b2 == 1) {
      // A start code. The picture ends at the first one after its VOP header.
      if (vopSeen) {
        end = i;
        break;
      }
      if (b3 == 0xB6) vopSeen = true;
      i += 4;
    } else if (b2 != 0) {
      // A resync marker: 16 to 22 zeros and a one, so its one lies in the third byte.
      if (vopSeen && t.vopPacketOnly) {
        end = i;
        break;
      }
      if (vopSeen && !t.Add(i, kPacketMpeg4VideoPacket)) return kConvBadArgument;
      i += 4;
    } else {
      ++i;
    }
  }
  t.Close(end, kPacketMpeg4Vop);
  return kConvOk;
}

}  // namespace

ConvResult ScanPackets(ConvEngine* e, const uint8_t* sample, uint32_t* count, uint32_t size,
                       uint32_t limit, uint32_t kind) {
  if (!sample || !count) return kConvBadArgument;
  Table table{e->packets, 0, limit < kPacketLimit ? limit : kPacketLimit, false};
  ConvResult result;
  if (kind == kConvKindMpeg4) {
    result = ScanMpeg4(sample, table, size);
  } else {
    BitReader r;
    r.Init(sample, size);
    result = e->h263.sliceStructured ? ScanH263Slices(r, table, size) : ScanH263(r, table, size);
    // Without a picture, GOB or slice start the sample holds nothing to convert.
    if (result == kConvOk && table.used < 2) result = kConvBadHeader;
  }
  if (result != kConvOk) return result;
  *count = table.used - 1;
  e->packetCount = *count;
  return kConvOk;
}

uint32_t VopPacketEnd(const uint8_t* sample, uint32_t size) {
  ConvPacketEntry entries[2];
  Table table{entries, 0, 1, true};
  ScanMpeg4(sample, table, size);
  return entries[1].offset;
}

uint32_t TrailingStuffingBits(const uint8_t* data, uint32_t size) {
  if (size == 0) return 0;
  const uint32_t last = data[size - 1];
  if (last == 0xFF) return 0;
  return uint32_t(__builtin_ctz(~last)) + 1;  // the ones below the lowest zero, and that zero
}

}  // namespace m4vconv
