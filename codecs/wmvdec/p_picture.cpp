// The macroblock layer of P pictures: skipped, one-vector and intra macroblocks, the
// macroblock quantiser, and the vectors kept for the prediction of later macroblocks.
#include <cstring>

#include "codecs/wmvcommon/code_tables.h"
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/loop_filter.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {

// Sets the macroblock's DC step, doubled quantiser and non-uniform value for quantiser q.
int32_t UseQuantiser(WMVDecContext* ctx, int q, int doubleQuant) {
  // Past 31 the predictor scaling would index outside its table.
  if (q < 1 || q > 31) return kWMVDecBitstream;
  WMVMbState& mb = ctx->mb;
  mb.quant = int16_t(q);
  mb.dcStep = int16_t(DcStepOf(q));
  mb.doubleQuant = int16_t(doubleQuant);
  mb.nonUniform = int16_t(ctx->pic.uniform ? 0 : q);
  return kWMVDecOk;
}

// MQUANT: the alternative quantiser on the edges VOPDQUANT names, or chosen by one bit, or
// sent as a difference from PQUANT or whole.
int32_t ReadMbQuant(WMVDecContext* ctx) {
  const PictureFields& p = ctx->pic;
  if (!p.dquantfrm) return kWMVDecOk;
  if (p.edgeMask) {
    if (ctx->mb.edges & p.edgeMask) return UseQuantiser(ctx, p.altQuant, 2 * p.altQuant);
    return kWMVDecOk;
  }
  BitReader& r = ctx->reader;
  if (p.dqbilevel) {
    if (r.GetBit()) return UseQuantiser(ctx, p.altQuant, 2 * p.altQuant);
    return kWMVDecOk;
  }
  const int mqdiff = int(r.GetBits(3));
  const int q = mqdiff == 7 ? int(r.GetBits(5)) : p.pquant + mqdiff;
  return UseQuantiser(ctx, q, 2 * q);
}

int PlaneBit(WMVDecContext* ctx, int which, int index) {
  if (ctx->planeInfo[which].mode == wmv::kImodeRaw) return int(ctx->reader.GetBit());
  return ctx->planes[which][index];
}

namespace {

// A block vector of the current macroblock, where the blocks after it predict from it.
void SetBlockMv(WMVDecContext* ctx, int n, MotionVector v) {
  const WMVMbState& mb = ctx->mb;
  ctx->blockMv[size_t(2 * mb.y + (n >> 1)) * 2 * ctx->mbWide + 2 * mb.x + (n & 1)] = v;
}

// Whether intra block k has an intra neighbour on its left or above (ACPRED is sent then).
bool IntraNeighbour(WMVDecContext* ctx, int k) {
  const WMVMbState& mb = ctx->mb;
  if (k < 4) {
    PredictorRows& rows = ctx->predictors[0];
    const int bx = 2 * mb.x + (k & 1), by = 2 * mb.y + (k >> 1);
    const bool left = (k & 1) ? mb.intra[k - 1] : bx > 0 && rows.At(bx - 1, by)->intra;
    const bool above = k >= 2 ? mb.intra[k - 2] : by > 0 && rows.At(bx, by - 1)->intra;
    return left || above;
  }
  PredictorRows& rows = ctx->predictors[k - 3];
  return (mb.x > 0 && rows.At(mb.x - 1, mb.y)->intra) || (mb.y > 0 && rows.At(mb.x, mb.y - 1)->intra);
}

// A macroblock with a vector a luma block: CBPCY says which blocks send BLKMVDATA, whose last
// part says whether the block has levels; three intra luma blocks make the chroma intra too.
int32_t ReadFourMvHeader(WMVDecContext* ctx) {
  const PictureFields& p = ctx->pic;
  WMVMbState& mb = ctx->mb;
  BitReader& r = ctx->reader;
  if (mb.skip) {
    for (int n = 0; n < 4; ++n) {
      mb.mv[n] = PredictMv(ctx, ctx->blockMv, mb.x, mb.y, n, false, {}, true);
      SetBlockMv(ctx, n, mb.mv[n]);
    }
    return kWMVDecOk;
  }
  const int cbpcy = Tables().interCbpcy[p.cbptab].Read(r);
  if (cbpcy < 0) return kWMVDecBitstream;
  int cbp = cbpcy, intraCount = 0;
  for (int n = 0; n < 4; ++n) {
    MvData data;
    if (cbp >> (5 - n) & 1) {
      if (int32_t rc = ReadMvData(ctx, &data)) return rc;
      if (!data.more) cbp &= ~(1 << (5 - n));
    }
    if (data.intra) {
      mb.intra[n] = 1;
      ++intraCount;
    } else {
      mb.mv[n] = PredictMv(ctx, ctx->blockMv, mb.x, mb.y, n, false, data.differential, true);
    }
    SetBlockMv(ctx, n, mb.intra[n] ? MotionVector{} : mb.mv[n]);
  }
  if (intraCount >= 3) mb.intra[4] = mb.intra[5] = 1;
  mb.cbp = int16_t(cbp);
  if (!cbp && !intraCount) return kWMVDecOk;
  if (int32_t rc = ReadMbQuant(ctx)) return rc;
  bool acpred = false;
  for (int k = 0; k < 6 && !acpred; ++k) acpred = mb.intra[k] && IntraNeighbour(ctx, k);
  if (acpred) mb.acpred = int16_t(r.GetBit());
  bool codedInter = false;
  for (int k = 0; k < 6; ++k) codedInter |= !mb.intra[k] && (cbp >> (5 - k) & 1);
  if (p.perMbTransform && codedInter) return ReadMbTransform(ctx);
  return kWMVDecOk;
}

int32_t ReadPMbHeader(WMVDecContext* ctx) {
  const PictureFields& p = ctx->pic;
  WMVMbState& mb = ctx->mb;
  BitReader& r = ctx->reader;
  const int index = mb.y * ctx->mbWide + mb.x;
  mb.fourMv = int16_t(p.mvmode == wmv::kMvModeMixed ? PlaneBit(ctx, 1, index) : 0);
  mb.skip = int16_t(PlaneBit(ctx, 0, index));
  if (mb.fourMv) return ReadFourMvHeader(ctx);
  if (mb.skip) {
    mb.mv[0] = PredictMv1(ctx, ctx->blockMv, mb.x, mb.y, {}, true);
    return kWMVDecOk;
  }
  MvData data;
  if (int32_t rc = ReadMvData(ctx, &data)) return rc;
  if (data.intra) {
    for (int16_t& intra : mb.intra) intra = 1;
    if (!data.more) {
      if (int32_t rc = ReadMbQuant(ctx)) return rc;
      mb.acpred = int16_t(r.GetBit());
      return kWMVDecOk;
    }
    mb.acpred = int16_t(r.GetBit());
  } else {
    mb.mv[0] = PredictMv1(ctx, ctx->blockMv, mb.x, mb.y, data.differential, true);
    if (!data.more) return kWMVDecOk;
  }
  const int cbpcy = Tables().interCbpcy[p.cbptab].Read(r);
  if (cbpcy < 0) return kWMVDecBitstream;
  mb.cbp = int16_t(cbpcy);
  if (int32_t rc = ReadMbQuant(ctx)) return rc;
  if (p.perMbTransform && !data.intra && cbpcy) return ReadMbTransform(ctx);
  return kWMVDecOk;
}

// What later macroblocks predict from: the block vectors (zero for intra blocks).
void StoreVectors(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  const int blocksWide = 2 * ctx->mbWide;
  for (int k = 0; k < 4; ++k) {
    const size_t at = size_t(2 * mb.y + (k >> 1)) * blocksWide + 2 * mb.x + (k & 1);
    ctx->blockMv[at] = mb.intra[k] ? MotionVector{} : mb.mv[mb.fourMv ? k : 0];
  }
}

}  // namespace

void StartInterPicture(WMVDecContext* ctx) {
  ResetPredictors(ctx, 0);
  WMVMbState& mb = ctx->mb;
  mb = WMVMbState{};
  mb.pitch = int16_t(ctx->codedWidth + 2 * kLumaBorder);
  mb.coefficients = ctx->coefficientArea;
  std::memset(mb.coefficients, 0, 6 * 64 * sizeof(int16_t));
}

void StartInterMacroblock(WMVDecContext* ctx) {
  const PictureFields& p = ctx->pic;
  WMVMbState& mb = ctx->mb;
  std::memset(mb.intra, 0, sizeof(mb.intra));
  for (MotionVector& v : mb.mv) v = {};
  mb.backward = {};
  mb.cbp = mb.acpred = mb.fourMv = mb.skip = mb.bType = 0;
  mb.transformType = int16_t(p.ttfrm);
  mb.subPattern = -1;
  mb.perBlockType = 0;
  UseQuantiser(ctx, p.pquant, p.doubleQuant);
}

int32_t DecodePPicture(WMVDecContext* ctx) {
  if (!ctx->forward) return kWMVDecBitstream;
  StartInterPicture(ctx);
  return ForEachMacroblock(ctx, [&](int, int) -> int32_t {
    StartInterMacroblock(ctx);
    int32_t rc = ReadPMbHeader(ctx);
    if (!rc) rc = DecodeInterMbBlocks(ctx);
    if (rc) return rc;
    MotionCompP(ctx);
    StoreVectors(ctx);
    if (ctx->seq.loopFilter) KeepEdgeInfo(ctx);
    return kWMVDecOk;
  });
}

}  // namespace wmvdec
