// The macroblock layer's syntax: mb_skip_run, mb_type, the intra modes, sub_mb_type, ref_idx and
// mvd with the motion vector prediction, coded_block_pattern, mb_qp_delta and the residual blocks.
// Every value is range-checked; whatever is out of range is 3008.
#include <cstring>

#include "codecs/h264/h264dec.h"
#include "codecs/h264/internal/context.h"
#include "codecs/h264/internal/macroblock.h"
#include "codecs/h264/internal/residual.h"

namespace h264 {

namespace {

constexpr int32_t kCorrupt = kH264DecCorrupt;

bool Has(const SliceDecoder* sd, uint32_t which) { return (sd->avail & which) != 0; }

}  // namespace

void SetQuantiser(SliceDecoder* sd, int qp) {
  sd->qp = qp;
  int qpi = qp + sd->chromaQpOffset;
  qpi = qpi < 0 ? 0 : qpi > 51 ? 51 : qpi;
  sd->qpChroma = kChromaQp[qpi];
  sd->dqLuma = DequantiserFor(qp);
  sd->dqChroma = DequantiserFor(sd->qpChroma);
}

namespace {

// Intra 4x4 modes: each block's mode is predicted from its left and top blocks (DC when either
// is missing, a block of a macroblock that is not Intra 4x4 counting as DC) and sent as "same
// as predicted" or one of the other eight. The predictor codes carry the DC variants.
int32_t ReadIntra4x4Modes(SliceDecoder* sd) {
  BitReader& r = *sd->r;
  Macroblock& mb = sd->mb;
  int8_t* modes = sd->info->intraModes;
  for (int blk = 0; blk < 16; ++blk) {
    const int raster = kBlockToRaster[blk], bx = raster & 3, by = raster >> 2;
    const bool haveLeft = bx > 0 || Has(sd, kAvailLeft), haveTop = by > 0 || Has(sd, kAvailTop);
    int predicted = 2;
    if (haveLeft && haveTop) {
      const int left = bx > 0 ? modes[raster - 1] : sd->left->intraModes[raster + 3];
      const int top = by > 0 ? modes[raster - 4] : sd->top->intraModes[raster + 12];
      predicted = left < top ? left : top;
    }
    int mode = predicted;
    if (!ReadBit(r)) {
      const int rem = static_cast<int>(ReadBits(r, 3));
      mode = rem + (rem >= predicted ? 1 : 0);
    }
    modes[raster] = static_cast<int8_t>(mode);
    const bool haveCorner = bx > 0 && by > 0 ? true
                            : by > 0         ? Has(sd, kAvailLeft)
                            : bx > 0         ? Has(sd, kAvailTop)
                                             : Has(sd, kAvailTopLeft);
    int code = mode;
    switch (mode) {
      case 0: case 3: case 7: if (!haveTop) return kCorrupt; break;
      case 1: case 8: if (!haveLeft) return kCorrupt; break;
      case 2: code = haveTop && haveLeft ? 2 : haveLeft ? kIntra4DcLeft : haveTop ? kIntra4DcTop : kIntra4Dc128; break;
      default: if (!haveTop || !haveLeft || !haveCorner) return kCorrupt; break;
    }
    mb.intra4[blk] = static_cast<int8_t>(code);
  }
  return 0;
}

int32_t ReadChromaMode(SliceDecoder* sd) {
  const uint32_t mode = ReadUe(*sd->r);
  if (mode > 3) return kCorrupt;
  const bool left = Has(sd, kAvailLeft), top = Has(sd, kAvailTop), corner = Has(sd, kAvailTopLeft);
  switch (mode) {
    case 0: sd->mb.chroma = left && top ? 0 : left ? kChromaDcLeft : top ? kChromaDcTop : kChromaDc128; return 0;
    case 1: sd->mb.chroma = 1; return left ? 0 : kCorrupt;
    case 2: sd->mb.chroma = 2; return top ? 0 : kCorrupt;
    default: sd->mb.chroma = 3; return left && top && corner ? 0 : kCorrupt;
  }
}

int32_t SetIntra16x16Mode(SliceDecoder* sd, int mode) {
  const bool left = Has(sd, kAvailLeft), top = Has(sd, kAvailTop), corner = Has(sd, kAvailTopLeft);
  switch (mode) {
    case 0: sd->mb.intra16 = 0; return top ? 0 : kCorrupt;
    case 1: sd->mb.intra16 = 1; return left ? 0 : kCorrupt;
    case 2: sd->mb.intra16 = left && top ? 2 : left ? kIntra16DcLeft : top ? kIntra16DcTop : kIntra16Dc128; return 0;
    default: sd->mb.intra16 = 3; return left && top && corner ? 0 : kCorrupt;
  }
}

// The motion of the neighbouring blocks, and nothing yet inside the macroblock.
void LoadMotionCache(SliceDecoder* sd) {
  MotionCache& c = sd->motion;
  std::memset(c.ref, kRefUnavailable, sizeof c.ref);
  std::memset(c.mv, 0, sizeof c.mv);
  const MbInfo* info = sd->info;
  const Mv* field = MotionFieldAt(sd->ctx->side.motionField, sd->widthMbs, sd->mbx * 4, sd->mby * 4);
  const int stride = MotionFieldStride(sd->widthMbs);
  if (Has(sd, kAvailLeft)) {
    for (int y = 0; y < 4; ++y) {
      c.ref[MotionCache::At(-1, y)] = sd->left->refIdx[(y >> 1) * 2 + 1];
      c.mv[MotionCache::At(-1, y)] = field[y * stride - 1];
    }
  }
  if (Has(sd, kAvailTop)) {
    std::memset(c.ref + MotionCache::At(0, -1), sd->top->refIdx[2], 2);
    std::memset(c.ref + MotionCache::At(2, -1), sd->top->refIdx[3], 2);
    std::memcpy(c.mv + MotionCache::At(0, -1), field - stride, 4 * sizeof(Mv));
  }
  if (Has(sd, kAvailTopRight)) {
    c.ref[MotionCache::At(4, -1)] = (info - sd->widthMbs + 1)->refIdx[2];
    c.mv[MotionCache::At(4, -1)] = field[4 - stride];
  }
  if (Has(sd, kAvailTopLeft)) {
    c.ref[MotionCache::At(-1, -1)] = (info - sd->widthMbs - 1)->refIdx[3];
    c.mv[MotionCache::At(-1, -1)] = field[-1 - stride];
  }
}

// A, B and C of a macroblock of one partition, read where LoadMotionCache would fetch them
// from: the motion field and the neighbours' records, without filling the cache.
Neighbours WholeMacroblockNeighbours(const SliceDecoder* sd) {
  const MbInfo* info = sd->info;
  const Mv* field = MotionFieldAt(sd->ctx->side.motionField, sd->widthMbs, sd->mbx * 4, sd->mby * 4);
  const ptrdiff_t stride = MotionFieldStride(sd->widthMbs);
  Neighbours n{kRefUnavailable, kRefUnavailable, kRefUnavailable, {0, 0}, {0, 0}, {0, 0}};
  if (Has(sd, kAvailLeft)) {
    n.refA = sd->left->refIdx[1];
    n.a = field[-1];
  }
  if (Has(sd, kAvailTop)) {
    n.refB = sd->top->refIdx[2];
    n.b = field[-stride];
  }
  if (Has(sd, kAvailTopRight)) {
    n.refC = (info - sd->widthMbs + 1)->refIdx[2];
    n.c = field[4 - stride];
  }
  if (n.refC == kRefUnavailable) {  // D stands in for C
    n.c = {0, 0};
    if (Has(sd, kAvailTopLeft)) {
      n.refC = (info - sd->widthMbs - 1)->refIdx[3];
      n.c = field[-1 - stride];
    }
  }
  return n;
}

// The records of a macroblock with one vector and reference: sixteen equal field entries.
void StoreWholeMotion(SliceDecoder* sd, int8_t ref, Mv mv) {
  MbInfo* info = sd->info;
  std::memset(info->refIdx, ref, sizeof info->refIdx);
  std::memset(info->refStore, sd->refStore[ref], sizeof info->refStore);
  const Mv row[4] = {mv, mv, mv, mv};
  const ptrdiff_t stride = MotionFieldStride(sd->widthMbs);
  Mv* field = MotionFieldAt(sd->ctx->side.motionField, sd->widthMbs, sd->mbx * 4, sd->mby * 4);
  for (int y = 0; y < 4; ++y) std::memcpy(field + y * stride, row, sizeof row);
}

// Rows of 1, 2 or 4 blocks, copied with sizes the compiler knows.
template <int W>
inline void SetRows(MotionCache& c, const Partition& p) {
  Mv row[W];
  int8_t refs[W];
  for (int i = 0; i < W; ++i) row[i] = p.mv, refs[i] = p.ref;
  for (int y = p.y; y < p.y + p.h; ++y) {
    const int at = MotionCache::At(p.x, y);
    std::memcpy(c.ref + at, refs, W);
    std::memcpy(c.mv + at, row, sizeof row);
  }
}

void SetPartitionMotion(SliceDecoder* sd, const Partition& p) {
  switch (p.w) {
    case 4: SetRows<4>(sd->motion, p); break;
    case 2: SetRows<2>(sd->motion, p); break;
    default: SetRows<1>(sd->motion, p); break;
  }
}

// mvd_l0 added to the partition's prediction, which then becomes a neighbour of the next ones.
int32_t ReadVector(SliceDecoder* sd, Partition* p, PartitionShape shape) {
  const Mv pred = PredictMotionVector(sd->motion, p->ref, p->x, p->y, p->w, shape);
  const int64_t x = int64_t{pred.x} + ReadSe(*sd->r), y = int64_t{pred.y} + ReadSe(*sd->r);
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return kCorrupt;
  p->mv = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  SetPartitionMotion(sd, *p);
  return 0;
}

int32_t ReadRefIdx(SliceDecoder* sd, int8_t* ref) {
  const uint32_t v = ReadTe(*sd->r, static_cast<uint32_t>(sd->numRefActive));
  if (v >= static_cast<uint32_t>(sd->numRefActive)) return kCorrupt;
  *ref = static_cast<int8_t>(v);
  return 0;
}

// P_L0_16x16: its reference and vector, predicted from the neighbours without the cache.
int32_t ReadWholeMacroblockVector(SliceDecoder* sd) {
  Partition& p = sd->mb.parts[0];
  p = {0, 0, 4, 4, 0, {}};
  sd->mb.partitionCount = 1;
  if (int32_t rc = ReadRefIdx(sd, &p.ref)) return rc;
  const Mv pred = PredictFromNeighbours(WholeMacroblockNeighbours(sd), p.ref);
  const int64_t x = int64_t{pred.x} + ReadSe(*sd->r), y = int64_t{pred.y} + ReadSe(*sd->r);
  if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) return kCorrupt;
  p.mv = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  StoreWholeMotion(sd, p.ref, p.mv);
  return 0;
}

// Inter prediction syntax of mb_type 0-4 in a P slice.
int32_t ReadInterPrediction(SliceDecoder* sd, int mbType) {
  Macroblock& mb = sd->mb;
  Partition* parts = mb.parts;
  int32_t rc;
  if (mbType <= 2) {
    static const Partition kShapes[3][2] = {{{0, 0, 4, 4, 0, {}}, {}},
                                            {{0, 0, 4, 2, 0, {}}, {0, 2, 4, 2, 0, {}}},
                                            {{0, 0, 2, 4, 0, {}}, {2, 0, 2, 4, 0, {}}}};
    const int count = mbType == 0 ? 1 : 2;
    mb.partitionCount = count;
    for (int i = 0; i < count; ++i) parts[i] = kShapes[mbType][i];
    for (int i = 0; i < count; ++i)
      if ((rc = ReadRefIdx(sd, &parts[i].ref))) return rc;
    static const PartitionShape kRules[3][2] = {{kShapeAny, kShapeAny},
                                                {kShape16x8Upper, kShape16x8Lower},
                                                {kShape8x16Left, kShape8x16Right}};
    for (int i = 0; i < count; ++i)
      if ((rc = ReadVector(sd, &parts[i], kRules[mbType][i]))) return rc;
    return 0;
  }
  // P_8x8 and P_8x8ref0: four sub-macroblock types, four references, then the vectors.
  int subType[4];
  int8_t ref[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const uint32_t t = ReadUe(*sd->r);
    if (t > 3) return kCorrupt;
    subType[i] = static_cast<int>(t);
  }
  if (mbType == 3)
    for (int i = 0; i < 4; ++i)
      if ((rc = ReadRefIdx(sd, &ref[i]))) return rc;
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t x = static_cast<uint8_t>((i & 1) * 2), y = static_cast<uint8_t>((i >> 1) * 2);
    switch (subType[i]) {
      case 0: parts[n++] = {x, y, 2, 2, ref[i], {}}; break;
      case 1:
        parts[n++] = {x, y, 2, 1, ref[i], {}};
        parts[n++] = {x, static_cast<uint8_t>(y + 1), 2, 1, ref[i], {}};
        break;
      case 2:
        parts[n++] = {x, y, 1, 2, ref[i], {}};
        parts[n++] = {static_cast<uint8_t>(x + 1), y, 1, 2, ref[i], {}};
        break;
      default:
        for (int j = 0; j < 4; ++j)
          parts[n++] = {static_cast<uint8_t>(x + (j & 1)), static_cast<uint8_t>(y + (j >> 1)), 1, 1, ref[i], {}};
        break;
    }
  }
  mb.partitionCount = n;
  for (int i = 0; i < n; ++i)
    if ((rc = ReadVector(sd, &parts[i], kShapeAny))) return rc;
  return 0;
}

void ClearCounts(SliceDecoder* sd) {
  std::memset(sd->mb.count, 0, sizeof sd->mb.count);
  std::memset(sd->info->lumaCount, 0, sizeof sd->info->lumaCount);
  std::memset(sd->info->chromaCount, 0, sizeof sd->info->chromaCount);
}

int32_t ReadResiduals(SliceDecoder* sd, bool intra16) {
  BitReader& r = *sd->r;
  Macroblock& mb = sd->mb;
  MbInfo* info = sd->info;
  uint8_t* left = sd->leftCount;
  uint8_t* top = sd->topCount;
  int32_t rc;
  if (intra16) {
    rc = ReadResidualBlock(r, mb.lumaDc, 0, kBlockLumaDc, &left[0], &top[0], kLumaDcScan, 16, sd->dqLuma);
    if (rc == kCorrupt) return rc;
    if (rc) InverseLumaDcTransform(mb.lumaDc, sd->dqLuma.Scale(0));
    for (int blk = 0; blk < 16; ++blk) mb.coef[kBlockToRaster[blk]][0] = mb.lumaDc[blk];
  }
  const int lumaCbp = mb.cbp & 15;
  for (int blk = 0; blk < 16; ++blk) {
    const int raster = kBlockToRaster[blk], bx = raster & 3, by = raster >> 2;
    if (!(lumaCbp & (1 << (blk >> 2)))) {
      left[by] = top[bx] = 0;
      mb.count[raster] = 0;
      continue;
    }
    rc = intra16 ? ReadResidualBlock(r, mb.coef[raster], 1, kBlock4x4, &left[by], &top[bx], kZigZagScan + 1, 15, sd->dqLuma)
                 : ReadResidualBlock(r, mb.coef[raster], 0, kBlock4x4, &left[by], &top[bx], kZigZagScan, 16, sd->dqLuma);
    if (rc == kCorrupt) return rc;
    mb.count[raster] = left[by];
    mb.last[raster] = static_cast<int8_t>(rc);
  }
  std::memcpy(info->lumaCount, mb.count, 16);

  const int chromaCbp = mb.cbp >> 4;
  for (int c = 0; c < 2; ++c) {
    int16_t* dc = mb.chromaDc[c];
    if (chromaCbp) {
      rc = ReadResidualBlock(r, dc, 0, kBlockChromaDc, &left[4], &top[4], kChromaDcScan, 4, sd->dqChroma);
      if (rc == kCorrupt) return rc;
      if (rc) InverseChromaDcTransform(dc, sd->dqChroma.Scale(0));
    } else {
      std::memset(dc, 0, 4 * sizeof *dc);
    }
  }
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < 4; ++b) {
      const int index = 16 + 4 * c + b;
      mb.coef[index][0] = mb.chromaDc[c][b];
      uint8_t* l = &left[4 + 2 * c + (b >> 1)];
      uint8_t* t = &top[4 + 2 * c + (b & 1)];
      if (chromaCbp != 2) {
        *l = *t = 0;
        mb.count[index] = 0;
        continue;
      }
      rc = ReadResidualBlock(r, mb.coef[index], 1, kBlock4x4, l, t, kZigZagScan + 1, 15, sd->dqChroma);
      if (rc == kCorrupt) return rc;
      mb.count[index] = *l;
      mb.last[index] = static_cast<int8_t>(rc);
    }
  std::memcpy(info->chromaCount, mb.count + 16, 8);
  return 0;
}

void SetIntraMotion(SliceDecoder* sd) {
  std::memset(sd->info->refIdx, -1, sizeof sd->info->refIdx);
  std::memset(sd->info->refStore, -1, sizeof sd->info->refStore);
  const int stride = MotionFieldStride(sd->widthMbs);
  Mv* field = MotionFieldAt(sd->ctx->side.motionField, sd->widthMbs, sd->mbx * 4, sd->mby * 4);
  for (int y = 0; y < 4; ++y) std::memset(field + y * stride, 0, 4 * sizeof(Mv));
}

void StoreInterMotion(SliceDecoder* sd) {
  MbInfo* info = sd->info;
  const MotionCache& c = sd->motion;
  for (int q = 0; q < 4; ++q) {
    const int8_t ref = c.ref[MotionCache::At((q & 1) * 2, (q >> 1) * 2)];
    info->refIdx[q] = ref;
    info->refStore[q] = sd->refStore[ref];
  }
  const int stride = MotionFieldStride(sd->widthMbs);
  Mv* field = MotionFieldAt(sd->ctx->side.motionField, sd->widthMbs, sd->mbx * 4, sd->mby * 4);
  // One vector at a time: the cache was just written that way, and wider loads of it would wait
  // for those stores to drain.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) field[y * stride + x] = c.mv[MotionCache::At(x, y)];
}

int32_t ReadPcm(SliceDecoder* sd) {
  BitReader& r = *sd->r;
  const int misaligned = static_cast<int>(BitPosition(r) & 7);
  if (misaligned && ReadBits(r, 8 - misaligned) != 0) return kCorrupt;  // pcm_alignment_zero_bit
  for (uint8_t& sample : sd->mb.pcm) sample = static_cast<uint8_t>(ReadBits(r, 8));
  std::memset(sd->mb.count, 16, sizeof sd->mb.count);
  std::memset(sd->info->lumaCount, 16, sizeof sd->info->lumaCount);
  std::memset(sd->info->chromaCount, 16, sizeof sd->info->chromaCount);
  return 0;
}

}  // namespace

int32_t ParseMacroblock(SliceDecoder* sd) {
  BitReader& r = *sd->r;
  Macroblock& mb = sd->mb;
  MbInfo* info = sd->info;
  std::memset(info->intraModes, 2, sizeof info->intraModes);

  if (sd->pSlice) {
    if (sd->skipRun < 0) {
      const uint32_t run = ReadUe(r);
      const int64_t left = int64_t{sd->widthMbs} * sd->heightMbs - sd->addr;
      if (run > left) return kCorrupt;
      sd->skipRun = static_cast<int32_t>(run);
    }
    if (sd->skipRun > 0) {
      --sd->skipRun;
      mb.kind = kMbSkip;
      mb.cbp = 0;
      Partition& p = mb.parts[0];
      p = {0, 0, 4, 4, 0, SkipVectorFrom(WholeMacroblockNeighbours(sd), sd->avail)};
      mb.partitionCount = 1;
      StoreWholeMotion(sd, 0, p.mv);
      ClearCounts(sd);
      info->kind = kMbSkip;
      info->qp = static_cast<int8_t>(sd->qp);
      return 0;
    }
    sd->skipRun = -1;  // after this macroblock a new run is read
  }

  uint32_t mbType = ReadUe(r);
  bool inter = false;
  if (sd->pSlice) {
    if (mbType > 30) return kCorrupt;
    if (mbType < 5) inter = true;
    else mbType -= 5;
  } else if (mbType > 25) {
    return kCorrupt;
  }

  int32_t rc;
  if (inter) {
    static const uint8_t kKinds[5] = {kMbP16x16, kMbP16x8, kMbP8x16, kMbP8x8, kMbP8x8};
    mb.kind = kKinds[mbType];
    if (mbType == 0) {
      if ((rc = ReadWholeMacroblockVector(sd))) return rc;
    } else {
      LoadMotionCache(sd);
      if ((rc = ReadInterPrediction(sd, static_cast<int>(mbType)))) return rc;
      StoreInterMotion(sd);
    }
  } else if (mbType == 25) {
    mb.kind = kMbPcm;
    SetIntraMotion(sd);
    if ((rc = ReadPcm(sd))) return rc;
    info->kind = kMbPcm;
    info->qp = 0;
    return 0;
  } else if (mbType == 0) {
    mb.kind = kMbIntra4x4;
    SetIntraMotion(sd);
    if ((rc = ReadIntra4x4Modes(sd))) return rc;
    if ((rc = ReadChromaMode(sd))) return rc;
  } else {
    mb.kind = kMbIntra16x16;
    SetIntraMotion(sd);
    const int t = static_cast<int>(mbType) - 1;
    mb.cbp = (t >= 12 ? 15 : 0) | ((t / 4) % 3) << 4;
    if ((rc = SetIntra16x16Mode(sd, t % 4))) return rc;
    if ((rc = ReadChromaMode(sd))) return rc;
  }

  if (mb.kind != kMbIntra16x16) {
    const uint32_t code = ReadUe(r);
    if (code > 47) return kCorrupt;
    mb.cbp = kCodedBlockPattern[code][inter ? 1 : 0];
  }
  if (mb.cbp || mb.kind == kMbIntra16x16) {
    const int32_t delta = ReadSe(r);
    if (delta < -26 || delta > 25) return kCorrupt;
    if (delta) SetQuantiser(sd, (sd->qp + delta + 52) % 52);
    if ((rc = ReadResiduals(sd, mb.kind == kMbIntra16x16))) return rc;
  } else {
    ClearCounts(sd);
  }
  info->kind = static_cast<uint8_t>(mb.kind);
  info->qp = static_cast<int8_t>(sd->qp);
  return 0;
}

}  // namespace h264
