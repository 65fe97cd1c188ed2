// The macroblock layer of B pictures: direct, forward, backward, interpolated and intra
// macroblocks, their vectors predicted per direction, and the direct vectors scaled from the
// later anchor's co-located vector.
#include <algorithm>

#include "codecs/wmvcommon/code_tables.h"
#include "codecs/wmvdec/internal/b_vectors.h"
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {

MotionVector PredictBMv(const WMVDecContext* ctx, const MotionVector* field, int mbx, int mby,
                        MotionVector differential) {
  const int wide = ctx->mbWide, high = ctx->mbHigh;
  auto at = [&](int x, int y) { return field[size_t(y) * wide + x]; };
  MotionVector p{};
  if (mby > 0) {
    const MotionVector a = at(mbx, mby - 1);
    if (wide == 1) {
      p = a;
    } else {
      const MotionVector b = at(mbx == wide - 1 ? mbx - 1 : mbx + 1, mby - 1);
      const MotionVector c = mbx > 0 ? at(mbx - 1, mby) : MotionVector{};
      p = {int16_t(Median3(a.x, b.x, c.x)), int16_t(Median3(a.y, b.y, c.y))};
    }
  } else if (mbx > 0) {
    p = at(mbx - 1, mby);
  }
  // B vectors are pulled back in units of half a macroblock.
  const int px = std::clamp(int(p.x), -28 - 32 * mbx, 32 * wide - 4 - 32 * mbx);
  const int py = std::clamp(int(p.y), -28 - 32 * mby, 32 * high - 4 - 32 * mby);
  const PictureFields& f = ctx->pic;
  auto wrap = [](int v, int half) { return ((v + half) & (2 * half - 1)) - half; };
  return {int16_t(wrap(px + differential.x, f.mvHalfX)), int16_t(wrap(py + differential.y, f.mvHalfY))};
}

void DirectMv(const WMVDecContext* ctx, MotionVector colocated, int mbx, int mby,
              MotionVector* forward, MotionVector* backward) {
  const PictureFields& f = ctx->pic;
  const int s = f.bfractionScale * f.bfractionNum;
  const bool half = f.halfPel;
  auto scale = [half](int v, int n) {
    return half ? 2 * ((v * n + 255) >> 9) : (v * n + 128) >> 8;
  };
  auto keep = [](int v, int at, int size) {
    return int16_t(std::clamp(v, -60 - 64 * at, 64 * size - 4 - 64 * at));
  };
  *forward = {keep(scale(colocated.x, s), mbx, ctx->mbWide),
              keep(scale(colocated.y, s), mby, ctx->mbHigh)};
  *backward = {keep(scale(colocated.x, s - 256), mbx, ctx->mbWide),
               keep(scale(colocated.y, s - 256), mby, ctx->mbHigh)};
}

namespace {

// The differentials the header sent for each direction.
struct BDifferentials {
  MotionVector forward, backward;
};

// The header of a B macroblock: direct and skip bits, MVDATA (the backward vector first in an
// interpolated macroblock), BMVTYPE, the second MVDATA, CBPCY and MQUANT as far as they are
// sent. Returns 0, or 3 on an invalid code or an intra second vector.
int32_t ReadBMbHeader(WMVDecContext* ctx, BDifferentials* d) {
  const PictureFields& p = ctx->pic;
  WMVMbState& mb = ctx->mb;
  BitReader& r = ctx->reader;
  const int index = mb.y * ctx->mbWide + mb.x;
  const bool direct = PlaneBit(ctx, 2, index) != 0;
  mb.skip = int16_t(PlaneBit(ctx, 0, index));
  mb.bType = direct ? 1 : 0;
  bool intra = false, more = true;
  if (!direct) {
    MvData first;
    if (!mb.skip) {
      if (int32_t rc = ReadMvData(ctx, &first)) return rc;
      intra = first.intra;
      more = first.more;
    }
    if (!intra) {
      if (!r.GetBit())
        mb.bType = int16_t(p.bmvtype[0]);
      else
        mb.bType = int16_t(r.GetBit() ? 2 : p.bmvtype[1]);
      (mb.bType == 4 ? d->forward : d->backward) = first.differential;
    }
  }
  if (mb.skip) return kWMVDecOk;
  if (intra) {
    for (int16_t& flag : mb.intra) flag = 1;
    if (!more) {
      if (int32_t rc = ReadMbQuant(ctx)) return rc;
      mb.acpred = int16_t(r.GetBit());
      return kWMVDecOk;
    }
    mb.acpred = int16_t(r.GetBit());
  } else if (!direct) {
    if (!more) return kWMVDecOk;
    if (mb.bType == 2) {
      MvData second;
      if (int32_t rc = ReadMvData(ctx, &second)) return rc;
      if (second.intra) return kWMVDecBitstream;
      d->forward = second.differential;
      if (!second.more) return kWMVDecOk;
    }
  }
  const int cbpcy = Tables().interCbpcy[p.cbptab].Read(r);
  if (cbpcy < 0) return kWMVDecBitstream;
  mb.cbp = int16_t(cbpcy);
  if (int32_t rc = ReadMbQuant(ctx)) return rc;
  if (p.perMbTransform && !intra && cbpcy) return ReadMbTransform(ctx);
  return kWMVDecOk;
}

// Both vectors of the macroblock from its type, kept where the next macroblocks predict from.
void SetBVectors(WMVDecContext* ctx, const BDifferentials& d) {
  WMVMbState& mb = ctx->mb;
  const size_t index = size_t(mb.y) * ctx->mbWide + mb.x;
  MotionVector forward{}, backward{};
  if (!mb.intra[0]) {
    DirectMv(ctx, ctx->colocated[index], mb.x, mb.y, &forward, &backward);
    if (mb.bType == 4 || mb.bType == 2)
      forward = PredictBMv(ctx, ctx->blockMv, mb.x, mb.y, d.forward);
    if (mb.bType == 3 || mb.bType == 2)
      backward = PredictBMv(ctx, ctx->backwardMv, mb.x, mb.y, d.backward);
  }
  mb.mv[0] = forward;
  mb.backward = backward;
  ctx->blockMv[index] = forward;
  ctx->backwardMv[index] = backward;
}

}  // namespace

int32_t DecodeBPicture(WMVDecContext* ctx) {
  if (!ctx->forward || !ctx->backward) return kWMVDecBitstream;
  StartInterPicture(ctx);
  return ForEachMacroblock(ctx, [&](int, int) -> int32_t {
    StartInterMacroblock(ctx);
    BDifferentials d;
    int32_t rc = ReadBMbHeader(ctx, &d);
    if (!rc) {
      SetBVectors(ctx, d);
      rc = DecodeInterMbBlocks(ctx);
    }
    if (rc) return rc;
    MotionCompB(ctx);
    return kWMVDecOk;
  });
}

}  // namespace wmvdec
