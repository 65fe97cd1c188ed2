// Data-partitioned video packets: macroblock headers (and intra DCs) first, a marker, the
// remaining header fields, then the texture of every macroblock of the packet.
#include <algorithm>
#include <cstring>

#include "codecs/mpeg4dec/internal/picture.h"
#include "codecs/mpeg4dec/internal/recon.h"
#include "codecs/mpeg4dec/internal/rvlc.h"
#include "codecs/mpeg4dec/internal/vlc.h"

namespace m4vdec {
namespace {

// Decodes a picture's packets in order from s.packetTable, where entry k marks the end of packet k
// and carries the header values of packet k + 1. Two loops read a packet before any pixel is made:
// one runs up to the marker and fills MbInfo, the other starts behind the marker and completes it.
// reconstructPacket then decodes texture from wherever the second loop left s.bits, so this order
// is fixed. Damage stays within its packet, because the next one takes its position and quantiser
// from the table.
constexpr uint32_t kDcMarker = 0x6B001;      // 19 bits
constexpr uint32_t kMotionMarker = 0x1F001;  // 17 bits
constexpr int kDquant[4] = {-1, -2, 1, 2};

inline int clampQuant(int q) { return q < 1 ? 1 : (q > 31 ? 31 : q); }

// Bit position of `marker` between the reader and `limit`; -1 when absent.
int64_t findMarker(const M4VBitReader& start, uint32_t marker, int bits, int64_t limit) {
  M4VBitReader r = start;
  while (bitsPos(r) + bits <= limit) {
    if (showBits(r, bits) == marker) return bitsPos(r);
    skipBits(r, 1);
  }
  return -1;
}

// Packet 0 starts where the reader already stands, with the picture's own values. Later packets
// load theirs from entry k - 1; a zero f_code there keeps the current one.
void enterPartitionedPacket(M4VDecState& s, uint32_t k, int& quant) {
  if (k > 0) {
    const PacketEntry& e = s.packetTable[k - 1];
    s.bits = e.headerEnd;
    quant = static_cast<int>(e.packetQuant);
    s.intraDcVlcThreshold = e.packetDcThreshold;
    if (e.packetFcodeForward) s.fcodeForward = e.packetFcodeForward;
    s.mbIndex = e.firstMb;
  } else {
    s.mbIndex = 0;
  }
  s.packetFirstMb = s.mbIndex;
  resetIntraPredictors(s);
}

// Stores the six differences as read, without adding a prediction. With 8 bits per pixel the
// largest size accepted is 9; a size above 8 is followed by one extra bit, which is skipped.
bool readDcs(M4VDecState& s, MbInfo& m) {
  for (int b = 0; b < 6; ++b) {
    int size = b < 4 ? readDcSizeLuma(s) : readDcSizeChroma(s);
    if (size < 0 || size > static_cast<int>(s.bitsPerPixel) + 1) return false;
    m.dcDiff[b] = static_cast<int16_t>(readDcDifferential(s, size));
    if (size > 8) skipBits(s.bits, 1);
  }
  return true;
}

// Column and row of macroblock idx, with its quantiser in force and a fresh row's corners.
MbInfo& enterPacketMb(M4VDecState& s, uint32_t idx, int& col, int& row) {
  col = static_cast<int>(idx % s.mbWidth);
  row = static_cast<int>(idx / s.mbWidth);
  MbInfo& m = s.mbInfo[idx];
  // Parsing has already run through the whole packet, so the quantiser must come from the
  // macroblock's record and not from the parser's running value.
  s.mbQuant = m.quant;
  if (col == 0)
    for (auto& d : s.cornerDc) d = 1024;
  return m;
}

int reconstructIntraPacketMb(M4VDecState& s, uint32_t idx) {
  int col, row;
  const MbInfo& m = enterPacketMb(s, idx, col, row);
  return decodeIntraMacroblock(s, m, col, row, true, s.reversibleVlc);
}

int reconstructInterPacketMb(M4VDecState& s, uint32_t idx) {
  int col, row;
  MbInfo& m = enterPacketMb(s, idx, col, row);
  if (m.mbType == kMbSkipped) {
    copyMacroblock(s, s.referencePlanes, s.currentPlanes, col, row);
    // A macroblock without intra data must not leave old DC or AC values for later intra
    // neighbours to predict from.
    clearIntraPredictors(s, col);
    return 0;
  }
  if (isIntraType(m.mbType)) return decodeIntraMacroblock(s, m, col, row, true, s.reversibleVlc);
  clearIntraPredictors(s, col);
  s.dctType = 0;
  return m.mbType == kMbInter4v ? reconstructInter4mv(s, m.mv, m.cbp, col, row, s.reversibleVlc)
                                : reconstructInter1mv(s, m.mv, m.cbp, col, row, s.reversibleVlc);
}

// Where packet k's texture ends: before the stuffing (a 0, then 1s to the byte boundary) that
// precedes the next marker; -1 when that stuffing is not there.
int64_t textureEnd(const M4VDecState& s, uint32_t k, int64_t texStart) {
  const uint8_t* data = s.bits.end - s.bits.length;
  int64_t p = std::min<int64_t>(bitsPos(s.packetTable[k].markerStart), int64_t{s.bits.length} * 8);
  const int64_t limit = p;
  auto bit = [&](int64_t at) { return (data[at >> 3] >> (7 - (at & 7))) & 1; };
  while (p > texStart && limit - p < 8 && bit(p - 1)) --p;
  if (p <= texStart || limit - p >= 8 || bit(p - 1)) return -1;
  return p - 1;
}

void markDecoded(M4VDecState& s, uint32_t idx) {
  MbInfo& m = s.mbInfo[idx];
  m.mbDecoded = 1;
  if (s.qpMapEnabled && s.qpMap) s.qpMap[idx] = static_cast<uint32_t>(m.quant);
}

// Reconstructs macroblocks [first, first + count) forward. With reversible codes, damage that
// the forward pass meets (or a texture that does not end where it should) sends a second pass
// from the partition's end backwards; the macroblocks it parses cleanly beyond the damage are
// decoded from the starts it found, and the span between the two error points is left to
// concealment.
int reconstructPacket(M4VDecState& s, uint32_t k, uint32_t first, uint32_t count, bool complete,
                      int (*reconstruct)(M4VDecState&, uint32_t)) {
  const int64_t texStart = bitsPos(s.bits);
  uint32_t failed = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (reconstruct(s, first + i) < 0) {
      failed = i;
      break;
    }
    markDecoded(s, first + i);
  }
  // The backward scan needs every macroblock header of the packet, since it matches the last
  // macroblock to the last texture bits.
  if (!s.reversibleVlc || !complete || count == 0) return failed < count ? -1 : 0;
  const int64_t texEnd = textureEnd(s, k, texStart);
  // A forward pass that lost nothing and stopped exactly at the stuffing is accepted as it is.
  if (texEnd < 0 || (failed == count && bitsPos(s.bits) == texEnd)) return failed < count ? -1 : 0;
  const uint8_t* data = s.bits.end - s.bits.length;
  MbInfo* mbs = s.mbInfo + first;
  const uint32_t good = rvlcScanBackward(data, texStart, texEnd, mbs, count, s.intraDcVlcThreshold);
  // If no macroblock failed but the texture ended at the wrong bit, the last one, count - 1, is
  // taken as the failure point.
  const RvlcKeep keep = rvlcKeepRule(failed < count ? failed : count - 1, good, count);
  // With forwardEnd 4 and backwardFrom 7, macroblocks 4 to 6 are dropped, even if the forward pass
  // had marked them decoded. This comes before the loop below so that its macroblocks do not
  // predict from them.
  for (uint32_t i = keep.forwardEnd; i < keep.backwardFrom; ++i) {
    mbs[i].mbDecoded = 0;
    // A lost macroblock offers no intra prediction to its neighbours.
    clearIntraPredictors(s, static_cast<int>((first + i) % s.mbWidth));
  }
  for (uint32_t i = keep.backwardFrom; i < count; ++i) {
    bitsSeek(s.bits, mbs[i].textureStart);
    if (reconstruct(s, first + i) < 0) break;
    markDecoded(s, first + i);
  }
  return -1;
}

int decodeIntraPartitions(M4VDecState& s, uint32_t k, int quant) {
  // The next packet's first macroblock is this packet's exclusive end, capped at the picture size.
  const uint32_t endMb = std::min(s.packetTable[k].firstMb, s.mbCount);
  const int64_t limit = bitsPos(s.packetTable[k].markerStart);
  const int64_t marker = findMarker(s.bits, kDcMarker, 19, limit);
  if (marker < 0) return -1;
  const uint32_t first = s.mbIndex;
  uint32_t count = 0;
  while (first + count < endMb && bitsPos(s.bits) < marker) {
    MbInfo& m = s.mbInfo[first + count];
    int mcbpc = readIntraMcbpc(s);
    if (mcbpc < 0) break;
    int type = mcbpc & 7;
    // The step applies before the DC test below: quantiser 30 with code 3 gives 32, clamped to 31.
    if (type == kMbIntraQ) quant = clampQuant(quant + kDquant[getBits(s.bits, 2)]);
    m.mbType = type;
    m.cbp = mcbpc >> 4;
    m.quant = quant;
    std::memset(m.mv, 0, sizeof(m.mv));
    // At or above the threshold no DC is read in this partition.
    if (quant < static_cast<int>(s.intraDcVlcThreshold) && !readDcs(s, m)) break;
    ++count;
  }
  // Seeking makes the second partition start correctly even if the loop above stopped early.
  bitsSeek(s.bits, marker + 19);
  uint32_t ready = 0;
  for (; ready < count; ++ready) {
    MbInfo& m = s.mbInfo[first + ready];
    m.acPred = static_cast<uint8_t>(getBit(s.bits));
    int cbpy = readCbpy(s, true);
    if (cbpy < 0) break;
    // The chroma bits are already in the low two places: mcbpc 0x23 gives type 3 and cbp 2, and a
    // cbpy of 15 makes it 62.
    m.cbp |= cbpy << 2;
  }
  return reconstructPacket(s, k, first, ready, ready == count && first + count == endMb, reconstructIntraPacketMb);
}

int decodeInterPartitions(M4VDecState& s, uint32_t k, int quant) {
  const uint32_t endMb = std::min(s.packetTable[k].firstMb, s.mbCount);
  const int64_t limit = bitsPos(s.packetTable[k].markerStart);
  const int64_t marker = findMarker(s.bits, kMotionMarker, 17, limit);
  if (marker < 0) return -1;
  const uint32_t first = s.mbIndex;
  uint32_t count = 0;
  while (first + count < endMb && bitsPos(s.bits) < marker) {
    while (showBits(s.bits, 10) == 1 && bitsPos(s.bits) < marker) skipBits(s.bits, 10);
    // Skipping stuffing may have used up the partition.
    if (bitsPos(s.bits) >= marker) break;
    const uint32_t idx = first + count;
    const int col = static_cast<int>(idx % s.mbWidth), row = static_cast<int>(idx / s.mbWidth);
    MbInfo& m = s.mbInfo[idx];
    // Cleared first, so skipped and intra macroblocks hold zero vectors.
    std::memset(m.mv, 0, sizeof(m.mv));
    m.cbp = 0;
    // Quantiser changes come in the second partition, so this is the packet's starting value;
    // skipped macroblocks keep it.
    m.quant = quant;
    if (getBit(s.bits)) {
      // 5 is kM4VDecNoIntraYet and ends the whole picture, unlike the -1 of a damaged packet.
      if (!s.haveIntra) return 5;
      m.mbType = kMbSkipped;
      ++count;
      continue;
    }
    int mcbpc = readInterMcbpc(s, false);
    if (mcbpc < 0) break;
    int type = mcbpc & 7;
    if (!isIntraType(type) && !s.haveIntra) return 5;
    m.mbType = type;
    m.cbp = mcbpc >> 4;
    bool ok = true;
    if (type == kMbInter4v) {
      // Each vector is stored before the next block's prediction is made.
      for (int b = 0; b < 4 && ok; ++b) {
        int16_t pred[2], d[2];
        predictMotionVector(s, col, row, b, pred);
        ok = readMvdPair(s, d, static_cast<int>(s.fcodeForward)) == 0;
        int16_t v[2] = {static_cast<int16_t>(pred[0] + d[0]), static_cast<int16_t>(pred[1] + d[1])};
        wrapVector(v, static_cast<int>(s.fcodeForward));
        m.mv[2 * b] = ok ? v[0] : 0;
        m.mv[2 * b + 1] = ok ? v[1] : 0;
      }
    } else if (!isIntraType(type)) {
      int16_t pred[2], d[2];
      predictMotionVector(s, col, row, 0, pred);
      ok = readMvdPair(s, d, static_cast<int>(s.fcodeForward)) == 0;
      int16_t v[2] = {static_cast<int16_t>(pred[0] + d[0]), static_cast<int16_t>(pred[1] + d[1])};
      wrapVector(v, static_cast<int>(s.fcodeForward));
      if (ok)
        for (int b = 0; b < 4; ++b) {
          // One vector fills all four block slots, so the record has the same layout as with four
          // vectors.
          m.mv[2 * b] = v[0];
          m.mv[2 * b + 1] = v[1];
        }
    }
    if (!ok) break;
    ++count;
  }
  bitsSeek(s.bits, marker + 17);
  uint32_t ready = 0;
  for (; ready < count; ++ready) {
    MbInfo& m = s.mbInfo[first + ready];
    // Skipped macroblocks have no fields in this partition.
    if (m.mbType == kMbSkipped) continue;
    const bool intra = isIntraType(m.mbType);
    m.acPred = intra ? static_cast<uint8_t>(getBit(s.bits)) : 0;
    int cbpy = readCbpy(s, intra);
    if (cbpy < 0) break;
    m.cbp |= cbpy << 2;
    if (m.mbType == kMbInterQ || m.mbType == kMbIntraQ) quant = clampQuant(quant + kDquant[getBits(s.bits, 2)]);
    m.quant = quant;
    // Tested against the quantiser just updated, so the change must be read first.
    if (intra && quant < static_cast<int>(s.intraDcVlcThreshold) && !readDcs(s, m)) break;
  }
  return reconstructPacket(s, k, first, ready, ready == count && first + count == endMb, reconstructInterPacketMb);
}

template <typename Fn>
int decodePackets(M4VDecState& s, Fn partitions) {
  // The partition functions get a copy, so quantiser changes inside a packet do not reach the
  // next.
  int quant = static_cast<int>(s.quant);
  for (uint32_t k = 0; k < s.packetCount; ++k) {
    enterPartitionedPacket(s, k, quant);
    if (partitions(s, k, quant) == 5) return 5;
  }
  // Leaves the reader at the end of the last packet, wherever decoding stopped.
  if (s.packetCount) s.bits = s.packetTable[s.packetCount - 1].markerStart;
  return 0;
}

}  // namespace

// Returns 0 even after damage; lost macroblocks show only in mbDecoded.
int decodeIntraPackets(M4VDecState& s) { return decodePackets(s, decodeIntraPartitions); }
int decodeInterPackets(M4VDecState& s) { return decodePackets(s, decodeInterPartitions); }

}  // namespace m4vdec
