// Macroblock passes of H.263 pictures (baseline, with unrestricted vectors, advanced intra
// coding and modified quantisation): each macroblock is read, its intra DC values are
// predicted again under the MPEG-4 rules, and it is written as an MPEG-4 macroblock.
#include <algorithm>
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/m4vconv/internal/passes.h"

namespace m4vconv {
namespace {

constexpr int kDquant[4] = {-1, -2, 1, 2};

// The packet is done: no bits left, or only the zeros that align it to a byte.
bool AtPacketEnd(const BitReader& r) {
  const int64_t left = r.BitsLeft();
  return left <= 0 || (left < 9 && r.PeekLong(int(left)) == 0);
}

// The quantiser after DQUANT. Out-of-range results are clipped as decoders clip them.
bool ReadQuantiserChange(ConvEngine* e, uint32_t* quantiser) {
  BitReader& r = e->reader;
  int q;
  if (e->h263.modifiedQuant) {
    q = r.GetBits(1) ? m4v::kH263ModifiedQuant[r.GetBits(1)][*quantiser & 31] : int(r.GetBits(5));
    if (q == 0) return false;
  } else {
    q = int(*quantiser) + kDquant[r.GetBits(2)];
  }
  *quantiser = uint32_t(q < 1 ? 1 : (q > 31 ? 31 : q));
  return true;
}

// INTRA_MODE of advanced intra coding: 0 DC only, 10 vertical (from above), 11 horizontal.
uint32_t ReadIntraMode(BitReader& r) {
  if (!r.GetBits(1)) return 0;
  return r.GetBits(1) ? 3 : 2;
}

// Advanced intra blocks: levels from scan position 0, the DC level scaled by twice the
// quantiser, then the DC (and, by the mode, the first row or column) predicted from the
// neighbours. Prediction from above goes with the alternate-horizontal scan and from the
// left with the alternate-vertical one, as for MPEG-4 blocks.
bool DecodeAdvancedIntraBlock(ConvEngine* e, uint32_t mbIndex, int b, const MbRecord& mb, int32_t* dc) {
  static const uint8_t* const kScanByMode[4] = {m4v::kScanZigzag, nullptr, m4v::kScanAlternateHorizontal,
                                                m4v::kScanAlternateVertical};
  int16_t* block = e->blocks + 64 * b;
  if ((mb.cbp & (32u >> b)) &&
      !ReadH263Block(e->reader, Lookups().tcoefAdvancedIntra, kScanByMode[e->intraMode], 0,
                     e->h263.modifiedQuant, block, &e->blockPlaces[b]))
    return false;
  uint32_t q = mb.quantiser;
  if (e->h263.modifiedQuant && b >= 4) q = m4v::kH263ChromaQuant[q & 31];
  const BlockNeighbours n = Neighbours(e, mbIndex, b);
  int32_t prediction = 1024;
  auto addClipped = [](int16_t& to, int v) {
    v += to;
    to = int16_t(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
  };
  if (e->intraMode == 0) {
    if (n.left && n.above) {
      prediction = (n.left->dc + n.above->dc) >> 1;
    } else if (n.left || n.above) {
      prediction = (n.left ? n.left : n.above)->dc;
    }
  } else if (e->intraMode == 2 && n.above) {
    prediction = n.above->dc;
    for (int i = 1; i < 8; ++i) addClipped(block[i], n.above->row[i - 1]);
    e->blockPlaces[b] |= Lookups().rowPlaces;
  } else if (e->intraMode == 3 && n.left) {
    prediction = n.left->dc;
    for (int i = 1; i < 8; ++i) addClipped(block[8 * i], n.left->column[i - 1]);
    e->blockPlaces[b] |= Lookups().columnPlaces;
  }
  int32_t value = block[0] * 2 * int32_t(q) + prediction;
  value = value < 0 ? 0 : (value | 1);
  if (value > 2047) value = 2047;
  block[0] = 0;
  StorePredictor(e, mbIndex, b, value, block);
  *dc = value;
  return true;
}

// The six blocks of an intra macroblock; dc receives each block's rebuilt DC.
bool DecodeIntraTexture(ConvEngine* e, uint32_t mbIndex, const MbRecord& mb, int32_t dc[6]) {
  BitReader& r = e->reader;
  for (int b = 0; b < 6; ++b) {
    if (e->h263.advancedIntra) {
      if (!DecodeAdvancedIntraBlock(e, mbIndex, b, mb, &dc[b])) return false;
      continue;
    }
    const uint32_t intraDc = r.GetBits(8);
    dc[b] = int32_t(intraDc == 255 ? 128 : intraDc) * 8;
    if ((mb.cbp & (32u >> b)) &&
        !ReadH263Block(r, Lookups().tcoefInter, m4v::kScanZigzag, 1, e->h263.modifiedQuant, e->blocks + 64 * b,
                       &e->blockPlaces[b]))
      return false;
  }
  return true;
}

bool ReadVectorPair(ConvEngine* e, int16_t* x, int16_t* y) {
  BitReader& r = e->reader;
  if (e->h263.plusType && e->h263.umv) {
    if (!ReadUmvMvd(r, x) || !ReadUmvMvd(r, y)) return false;
    if (*x == 1 && *y == 1) r.GetBits(1);  // keeps the pair from imitating a start code
    return true;
  }
  return ReadMvd(r, 1, x) && ReadMvd(r, 1, y);
}

int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The vector of the macroblock at (column, row) for prediction, when it lies in the
// picture and the packet (intra and skipped macroblocks have vector 0).
const int16_t* PacketVector(const ConvEngine* e, int64_t column, int64_t row) {
  if (column < 0 || row < 0 || column >= int64_t(e->mbPerRow)) return nullptr;
  const int64_t index = row * e->mbPerRow + column;
  return e->mbs[index].done == e->packetSerial ? e->predictors[index].vector : nullptr;
}

// H.263 and MPEG-4 predict a vector from the same three neighbours but stand in for missing
// ones differently: H.263 takes 0 on the left and right edges and the left vector at the
// top or across a slice start, MPEG-4 takes 0 for one missing neighbour and the remaining
// one for two. They differ for the macroblock below and left of a slice that starts inside
// a row, so the difference is formed again from the vector itself.
void RewriteDifference(ConvEngine* e, MbRecord& mb) {
  const int64_t column = e->mbIndex % e->mbPerRow, row = e->mbIndex / e->mbPerRow;
  const int16_t* left = PacketVector(e, column - 1, row);
  const int16_t* above = PacketVector(e, column, row - 1);
  const int16_t* aboveRight = PacketVector(e, column + 1, row - 1);
  const bool rightEdge = column + 1 == int64_t(e->mbPerRow);
  int16_t* vector = e->predictors[e->mbIndex].vector;
  for (int k = 0; k < 2; ++k) {
    const int l = left ? left[k] : 0;
    const int a = above ? above[k] : l;
    const int ar = rightEdge ? 0 : (aboveRight ? aboveRight[k] : l);
    const int h263Prediction = Median(l, a, ar);
    int v = h263Prediction + mb.motion[0][k];
    if (!e->h263.umv) {
      v = v < -32 ? v + 64 : (v > 31 ? v - 64 : v);
    } else if (!e->h263.plusType) {
      if (h263Prediction < -31 && v < -63) v += 64;
      if (h263Prediction > 32 && v > 63) v -= 64;
    }
    vector[k] = int16_t(v);
    const int16_t* candidates[3] = {left, above, rightEdge ? nullptr : aboveRight};
    int missing = 0, only = 0;
    for (const int16_t* c : candidates) {
      if (c) {
        only = c[k];
      } else {
        ++missing;
      }
    }
    int mpeg4Prediction = only;
    if (missing == 0) {
      mpeg4Prediction = Median(l, above[k], aboveRight[k]);
    } else if (missing == 1) {
      mpeg4Prediction = Median(left ? l : 0, above ? above[k] : 0, candidates[2] ? aboveRight[k] : 0);
    } else if (missing == 3) {
      mpeg4Prediction = 0;
    }
    const int difference = v - mpeg4Prediction;
    for (int i = 0; i < 4; ++i) mb.motion[i][k] = int16_t(difference);
  }
}

// Rebuilds and writes an intra macroblock whose header is read.
bool ConvertIntra(ConvEngine* e, MbRecord& mb) {
  const uint32_t index = e->mbIndex;
  MarkMacroblock(e, index, mb);
  int32_t dc[6];
  if (!DecodeIntraTexture(e, index, mb, dc)) return false;
  const int change = TakeQuantiserChange(e, mb);
  int32_t differential[6];
  for (int b = 0; b < 6; ++b) differential[b] = PredictOutputDc(e, index, b, e->outputQuantiser, dc[b]);
  WriteMacroblock(e, mb, change, differential);
  return true;
}

}  // namespace

void IntraMbPass(ConvEngine* e) {
  BitReader& r = e->reader;
  while (e->mbIndex < e->mbCount && !AtPacketEnd(r)) {
    MbRecord mb{};
    uint32_t type = 0, cbpc = 0, cbpy = 0;
    if (!ReadIntraMcbpc(r, &type, &cbpc)) return;
    mb.type = uint8_t(type);
    e->intraMode = e->h263.advancedIntra ? ReadIntraMode(r) : 0;
    if (!ReadCbpy(r, true, &cbpy)) return;
    uint32_t q = e->quantiser;
    if (mb.type == kMbIntraQ && !ReadQuantiserChange(e, &q)) return;
    e->quantiser = q;
    mb.quantiser = uint16_t(q);
    mb.cbp = uint8_t(cbpc | cbpy << 2);
    ClearBlocks(e);
    if (!ConvertIntra(e, mb)) return;
    ++e->mbIndex;
  }
}

void InterMbPass(ConvEngine* e) {
  BitReader& r = e->reader;
  while (e->mbIndex < e->mbCount && !AtPacketEnd(r)) {
    // A coded macroblock whose MCBPC is stuffing.
    while (r.PeekLong(10) == 1 && !r.Exhausted()) r.GetBits(10);
    if (AtPacketEnd(r)) return;
    MbRecord mb{};
    mb.quantiser = uint16_t(e->quantiser);
    if (r.GetBits(1)) {
      mb.type = kMbNotCoded;
      MarkMacroblock(e, e->mbIndex, mb);
      WriteMacroblock(e, mb, 0, nullptr);
      ++e->mbIndex;
      continue;
    }
    uint32_t type = 0, cbpc = 0, cbpy = 0;
    if (!ReadInterMcbpc(r, &type, &cbpc)) return;
    mb.type = uint8_t(type);
    const bool intra = IsIntra(mb.type);
    if (intra) e->intraMode = e->h263.advancedIntra ? ReadIntraMode(r) : 0;
    if (!ReadCbpy(r, intra, &cbpy)) return;
    uint32_t q = e->quantiser;
    if ((mb.type == kMbInterQ || mb.type == kMbIntraQ) && !ReadQuantiserChange(e, &q)) return;
    e->quantiser = q;
    mb.quantiser = uint16_t(q);
    mb.cbp = uint8_t(cbpc | cbpy << 2);
    if (intra) {
      ClearBlocks(e);
      if (!ConvertIntra(e, mb)) return;
      ++e->mbIndex;
      continue;
    }
    const int pairs = mb.type == kMbInter4v ? 4 : 1;
    for (int i = 0; i < pairs; ++i)
      if (!ReadVectorPair(e, &mb.motion[i][0], &mb.motion[i][1])) return;
    for (int i = pairs; i < 4; ++i) {
      mb.motion[i][0] = mb.motion[0][0];
      mb.motion[i][1] = mb.motion[0][1];
    }
    // Four-vector macroblocks come only with overlapped motion compensation, which no
    // output carries; their differences stay as read (and MarkMacroblock gives them vector 0).
    if (pairs == 1) RewriteDifference(e, mb);
    // Inter blocks code their events with the same table in both syntaxes; only the escapes
    // differ, so a block without one is copied as it stands.
    ResetBlocks(e);
    if (!ReadInterTexture(e, mb.cbp, true)) return;
    MarkMacroblock(e, e->mbIndex, mb);
    WriteMacroblock(e, mb, TakeQuantiserChange(e, mb), nullptr);
    ++e->mbIndex;
  }
}

}  // namespace m4vconv
