// Macroblock passes: rebuild each macroblock of a packet and write it again in MPEG-4
// simple-profile syntax. This file chooses the pass and holds the intra prediction that
// the passes share.
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/m4vconv/internal/passes.h"

namespace m4vconv {
namespace {

// The macroblock at (column, row) when it lies in the picture, was rebuilt in the current
// packet and is intra; -1 otherwise.
int64_t IntraNeighbour(const ConvEngine* e, int64_t column, int64_t row) {
  if (column < 0 || row < 0 || column >= int64_t(e->mbPerRow) || row >= int64_t(e->mbRows)) return -1;
  const int64_t index = row * e->mbPerRow + column;
  const MbRecord& mb = e->mbs[index];
  return mb.done == e->packetSerial && IsIntra(mb.type) ? index : -1;
}

}  // namespace

uint32_t LumaDcScaler(uint32_t q) {
  if (q < 5) return 8;
  if (q < 9) return 2 * q;
  if (q < 25) return q + 8;
  return 2 * q - 16;
}

uint32_t ChromaDcScaler(uint32_t q) {
  if (q < 5) return 8;
  if (q < 25) return (q + 13) / 2;
  return q - 6;
}

MbNeighbours NeighbourMacroblocks(const ConvEngine* e, uint32_t mbIndex) {
  const int64_t column = mbIndex % e->mbPerRow, row = mbIndex / e->mbPerRow;
  return {IntraNeighbour(e, column - 1, row), IntraNeighbour(e, column - 1, row - 1), IntraNeighbour(e, column, row - 1)};
}

BlockNeighbours Neighbours(const ConvEngine* e, const MbNeighbours& around, uint32_t mbIndex, int b) {
  // (macroblock, block) of the left, above-left and above neighbours of each block; the
  // macroblock as an index into `macroblocks` below: 0 left, 1 above-left, 2 above, 3 this one.
  struct Place {
    int mb, block;
  };
  static constexpr Place kPlaces[6][3] = {
      {{0, 1}, {1, 3}, {2, 2}}, {{3, 0}, {2, 2}, {2, 3}}, {{0, 3}, {0, 1}, {3, 0}},
      {{3, 2}, {3, 0}, {3, 1}}, {{0, 4}, {1, 4}, {2, 4}}, {{0, 5}, {1, 5}, {2, 5}},
  };
  const int64_t macroblocks[4] = {around.left, around.aboveLeft, around.above, int64_t(mbIndex)};
  const Place* places = kPlaces[b];
  BlockNeighbours n{};
  if (const int64_t i = macroblocks[places[0].mb]; i >= 0) {
    n.left = &e->predictors[i].block[places[0].block];
    n.leftOutputDc = &e->predictors[i].outputDc[places[0].block];
    n.leftQuantiser = e->mbs[i].quantiser;
  }
  if (const int64_t i = macroblocks[places[1].mb]; i >= 0) {
    n.aboveLeft = &e->predictors[i].block[places[1].block];
    n.aboveLeftOutputDc = &e->predictors[i].outputDc[places[1].block];
  }
  if (const int64_t i = macroblocks[places[2].mb]; i >= 0) {
    n.above = &e->predictors[i].block[places[2].block];
    n.aboveOutputDc = &e->predictors[i].outputDc[places[2].block];
    n.aboveQuantiser = e->mbs[i].quantiser;
  }
  return n;
}

BlockNeighbours Neighbours(const ConvEngine* e, uint32_t mbIndex, int b) {
  return Neighbours(e, NeighbourMacroblocks(e, mbIndex), mbIndex, b);
}

int32_t PredictOutputDc(ConvEngine* e, uint32_t mbIndex, int b, uint32_t quantiser, int32_t dc) {
  const int32_t scaler = int32_t(b < 4 ? LumaDcScaler(quantiser) : ChromaDcScaler(quantiser));
  if (dc < 0) dc = 0;
  int32_t level = (dc + scaler / 2) / scaler;
  // A decoder clips the rebuilt DC to 11 bits, and predicts from the clipped value.
  if (level * scaler > 2047) level = 2047 / scaler;
  const BlockNeighbours n = Neighbours(e, mbIndex, b);
  const int32_t left = n.leftOutputDc ? *n.leftOutputDc : 1024;
  const int32_t aboveLeft = n.aboveLeftOutputDc ? *n.aboveLeftOutputDc : 1024;
  const int32_t above = n.aboveOutputDc ? *n.aboveOutputDc : 1024;
  const int32_t from = std::abs(left - aboveLeft) < std::abs(aboveLeft - above) ? above : left;
  const int32_t prediction = (from + scaler / 2) / scaler;
  e->predictors[mbIndex].outputDc[b] = int16_t(level * scaler);
  return level - prediction;
}

void StorePredictor(ConvEngine* e, uint32_t mbIndex, int b, int32_t dc, const int16_t* block) {
  BlockPredictor& store = e->predictors[mbIndex].block[b];
  store.dc = int16_t(dc);
  for (int i = 1; i < 8; ++i) {
    store.row[i - 1] = block[i];
    store.column[i - 1] = block[8 * i];
  }
}

void ClearBlocks(ConvEngine* e) {
  std::memset(e->blocks, 0, 6 * 64 * sizeof(int16_t));
  ResetBlocks(e);
}

void ResetBlocks(ConvEngine* e) {
  std::memset(e->blockPlaces, 0, sizeof(e->blockPlaces));
  std::memset(e->blockBits, 0, sizeof(e->blockBits));
  e->textureBits = 0;
}

void KeepBlockBits(ConvEngine* e, int b, int64_t from) {
  const BitReader& r = e->reader;
  const int64_t to = r.BitPosition();
  if (from >= 0 && to > from && to <= int64_t(r.size) * 8) {
    e->blockBitsFrom[b] = uint64_t(from);
    e->blockBits[b] = uint32_t(to - from);
  }
}

bool ReadInterBlock(ConvEngine* e, int b, bool h263) {
  BitReader& r = e->reader;
  const BitReader start = r;
  const int64_t from = r.BitPosition();
  const SpanResult span = PassInterEvents(r, !h263);
  if (span == kSpanBad) return false;
  if (span == kSpanDone) {
    KeepBlockBits(e, b, from);
    if (e->blockBits[b]) return true;
  }
  // The writer codes this block from its levels: read them.
  r = start;
  int16_t* block = e->blocks + 64 * b;
  std::memset(block, 0, 64 * sizeof(int16_t));
  bool escaped = false;
  if (h263 ? !ReadH263Block(r, Lookups().tcoefInter, m4v::kScanZigzag, 0, e->h263.modifiedQuant, block,
                            &e->blockPlaces[b], &escaped)
           : !ReadMpeg4Block(r, false, m4v::kScanZigzag, 0, block, &e->blockPlaces[b]))
    return false;
  if (!escaped) KeepBlockBits(e, b, from);
  return true;
}

bool ReadInterTexture(ConvEngine* e, uint32_t cbp, bool h263) {
  BitReader& r = e->reader;
  const int blocks = CodedBlocks(cbp);
  if (!blocks) return true;
  const BitReader start = r;
  const int64_t from = r.BitPosition();
  const SpanResult span = PassInterTexture(r, blocks, !h263);
  if (span == kSpanBad) return false;
  const int64_t to = r.BitPosition();
  if (span == kSpanDone && from >= 0 && to <= int64_t(r.size) * 8) {
    e->textureBitsFrom = uint64_t(from);
    e->textureBits = uint32_t(to - from);
    return true;
  }
  // An H.263 escape, or events past the input's end: block by block.
  r = start;
  for (int b = 0; b < 6; ++b)
    if ((cbp & (32u >> b)) && !ReadInterBlock(e, b, h263)) return false;
  return true;
}

ConvResult MacroblockPass(ConvEngine* e) {
  if (!e->mbs || e->mbIndex >= e->mbCount) return kConvOk;
  // Intra prediction never reaches across a packet start: a new serial leaves every
  // macroblock of earlier packets out.
  ++e->packetSerial;
  e->outputQuantiser = e->quantiser;
  // A followed sample's pictures are rebuilt by another pair: no later sample reads them.
  if (Following(e)) return kConvOk;
  if (e->inputMpeg4) {
    // MPEG-4 clips without data partitioning come here only to be re-timed.
    if (!e->vol.dataPartitioned) return kConvOk;
    if (e->codingType == 0) {
      DpIntraPass(e);
    } else {
      DpInterPass(e);
    }
  } else if (e->codingType == 0) {
    IntraMbPass(e);
  } else {
    InterMbPass(e);
  }
  return kConvOk;
}

}  // namespace m4vconv
