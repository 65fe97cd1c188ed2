#include "codecs/wmvwrite/b_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvwrite/inter_coding.h"
#include "codecs/wmvwrite/motion.h"

namespace wmvwrite {
namespace {

int Middle(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

int Wrap(int v, int range) {
  return ((v + range) & (2 * range - 1)) - range;
}

void Average(const MotionPrediction& a, const MotionPrediction& b, MotionPrediction* out) {
  auto mean = [](const uint8_t* x, const uint8_t* y, uint8_t* o, int n) {
    for (int i = 0; i < n; ++i) o[i] = uint8_t((x[i] + y[i] + 1) >> 1);
  };
  mean(a.luma, b.luma, out->luma, 256);
  mean(a.cb, b.cb, out->cb, 64);
  mean(a.cr, b.cr, out->cr, 64);
}

const uint8_t* PredictionOf(const MotionPrediction& p, int k, int* stride) {
  *stride = k < 4 ? 16 : 8;
  if (k < 4) return p.luma + 8 * (k >> 1) * 16 + 8 * (k & 1);
  return k == 4 ? p.cb : p.cr;
}

}  // namespace

std::vector<MotionVector> ColocatedVectors(const std::vector<InterMacroblock>& anchor) {
  std::vector<MotionVector> out;
  for (const InterMacroblock& mb : anchor) {
    if (mb.intra) {
      out.push_back({});
    } else if (!mb.fourMv) {
      out.push_back(mb.mv);
    } else if (mb.blockIntra[4]) {
      out.push_back({});
    } else {
      MotionVector v[4];
      int count = 0;
      for (int n = 0; n < 4; ++n)
        if (!mb.blockIntra[n]) v[count++] = mb.blockMv[n];
      auto basis = [&](int MotionVector::*c) {
        if (count == 2) return (v[0].*c + v[1].*c) / 2;
        if (count == 3) return Middle(v[0].*c, v[1].*c, v[2].*c);
        const int sum = v[0].*c + v[1].*c + v[2].*c + v[3].*c;
        return (sum - std::max({v[0].*c, v[1].*c, v[2].*c, v[3].*c}) -
                std::min({v[0].*c, v[1].*c, v[2].*c, v[3].*c})) / 2;
      };
      out.push_back({basis(&MotionVector::x), basis(&MotionVector::y)});
    }
  }
  return out;
}

void DirectVectors(MotionVector colocated, int bfraction, bool halfSample, int mbx, int mby,
                   int mbWide, int mbHigh, MotionVector* forward, MotionVector* backward) {
  const wmv::Fraction f = wmv::kBFractions[bfraction];
  const int s = wmv::BFractionScale(f.denominator) * f.numerator;
  auto scale = [&](int v, int n) {
    return halfSample ? 2 * ((v * n + 255) >> 9) : (v * n + 128) >> 8;
  };
  auto keep = [](int v, int at, int size) {
    return std::clamp(v, -60 - 64 * at, 64 * size - 4 - 64 * at);
  };
  *forward = {keep(scale(colocated.x, s), mbx, mbWide), keep(scale(colocated.y, s), mby, mbHigh)};
  *backward = {keep(scale(colocated.x, s - 256), mbx, mbWide),
               keep(scale(colocated.y, s - 256), mby, mbHigh)};
}

MotionVector PredictBVector(const std::vector<MotionVector>& field, int mbWide, int mbHigh, int mbx,
                            int mby) {
  auto at = [&](int x, int y) { return field[size_t(y) * mbWide + x]; };
  MotionVector p;
  if (mby > 0) {
    const MotionVector a = at(mbx, mby - 1);
    if (mbWide == 1) {
      p = a;
    } else {
      const MotionVector b = at(mbx == mbWide - 1 ? mbx - 1 : mbx + 1, mby - 1);
      const MotionVector c = mbx > 0 ? at(mbx - 1, mby) : MotionVector{};
      p = {Middle(a.x, b.x, c.x), Middle(a.y, b.y, c.y)};
    }
  } else if (mbx > 0) {
    p = at(mbx - 1, mby);
  }
  p.x = std::clamp(p.x, -28 - 32 * mbx, 32 * mbWide - 4 - 32 * mbx);
  p.y = std::clamp(p.y, -28 - 32 * mby, 32 * mbHigh - 4 - 32 * mby);
  return p;
}

std::vector<BMacroblock> CodeBPicture(const Frame& src, const Frame& forward, const Frame& backward,
                                      const std::vector<MotionVector>& colocated,
                                      const Quantiser& q, const PictureHeader& h, int rnd,
                                      bool fastUvMc, Frame* recon, std::mt19937* draw,
                                      const std::vector<Quantiser>& quantisers) {
  const int mbWide = src.mbWide, mbHigh = src.mbHigh;
  const bool halfSample = h.mvmode == wmv::kMvMode1MvHalfPelBilinear;
  const LumaFilter filter = halfSample ? LumaFilter::kBilinear : LumaFilter::kBicubic;
  const int unit = halfSample ? 2 : 1;
  const MvRange range = MotionVectorRange(h.mvrange);
  // Per-macroblock transform types come from a generator of their own, so that the other drawn
  // choices stay as they were.
  std::mt19937 typeDraw(uint32_t(q.pquant * 7919 + h.bfraction));
  const size_t count = size_t(mbWide) * mbHigh;
  std::vector<BMacroblock> mbs(count);
  std::vector<MotionVector> forwardField(count), backwardField(count);
  PIntraPredictors intraPredictors[3] = {
      PIntraPredictors(2 * mbWide, 2 * mbHigh),
      PIntraPredictors(mbWide, mbHigh),
      PIntraPredictors(mbWide, mbHigh),
  };
  for (int mby = 0; mby < mbHigh; ++mby)
    for (int mbx = 0; mbx < mbWide; ++mbx) {
      const size_t i = size_t(mby) * mbWide + mbx;
      BMacroblock& mb = mbs[i];
      InterMacroblock& c = mb.coded;
      const Quantiser& qm = quantisers.empty() ? q : quantisers[i];
      c.mquant = qm.pquant;
      auto inside = [&](const Frame& ref, MotionVector v) {
        return PredictionInside(ref, mbx, mby, v.x, v.y, fastUvMc);
      };
      auto predict = [&](const Frame& ref, MotionVector v, MotionPrediction* p) {
        PredictMacroblock(ref, mbx, mby, v.x, v.y, filter, fastUvMc, rnd, p);
      };
      MotionVector directF, directB;
      DirectVectors(colocated.empty() ? MotionVector{} : colocated[i], h.bfraction, halfSample,
                    mbx, mby, mbWide, mbHigh, &directF, &directB);
      // ffmpeg rounds the backward chroma vector of two-way macroblocks away from zero under
      // FASTUVMC; such vectors are left out, so that its pictures stay the same.
      auto twoWay = [&](MotionVector b) {
        auto even = [](int l) { return (((l + ((l & 3) == 3)) >> 1) & 1) == 0; };
        return !fastUvMc || (even(b.x) && even(b.y));
      };
      const bool directInside =
          inside(forward, directF) && inside(backward, directB) && twoWay(directB);
      const MotionVector predF = PredictBVector(forwardField, mbWide, mbHigh, mbx, mby);
      const MotionVector predB = PredictBVector(backwardField, mbWide, mbHigh, mbx, mby);

      // A vector into `ref`: drawn (the prediction, or near a whole-sample displacement), or
      // the one of least cost in a window with sub-sample refinement.
      auto choose = [&](const Frame& ref, MotionVector predicted) {
        if (draw) {
          if ((*draw)() % 3 == 0 && inside(ref, predicted)) return predicted;
          const MotionVector v{4 * (int((*draw)() % 13) - 6) + unit * int((*draw)() % (4 / unit)),
                               4 * (int((*draw)() % 13) - 6) + unit * int((*draw)() % (4 / unit))};
          return inside(ref, v) ? v : MotionVector{};
        }
        MotionPrediction p;
        auto cost = [&](MotionVector v) {
          predict(ref, v, &p);
          return PredictionSad(src, mbx, mby, p) + qm.pquant * (v == predicted ? 0 : 8);
        };
        MotionVector best;
        int bestCost = cost(best);
        if (inside(ref, predicted)) {
          const int c0 = cost(predicted);
          if (c0 < bestCost) {
            bestCost = c0;
            best = predicted;
          }
        }
        // Whole samples first, by the plain displaced difference.
        MotionVector whole;
        int wholeCost = INT32_MAX;
        for (int dy = -6; dy <= 6; dy += 2)
          for (int dx = -6; dx <= 6; dx += 2) {
            if (!Inside(src, mbx, mby, dx, dy)) continue;
            const int c1 = MacroblockSad(src, ref, mbx, mby, dx, dy);
            if (c1 < wholeCost) {
              wholeCost = c1;
              whole = {4 * dx, 4 * dy};
            }
          }
        if (wholeCost < INT32_MAX && inside(ref, whole)) {
          const int c1 = cost(whole);
          if (c1 < bestCost) {
            bestCost = c1;
            best = whole;
          }
        }
        whole = best;
        for (int oy = -3; oy <= 3; oy += unit)
          for (int ox = -3; ox <= 3; ox += unit) {
            const MotionVector v{whole.x + ox, whole.y + oy};
            if (!inside(ref, v)) continue;
            const int c1 = cost(v);
            if (c1 < bestCost) {
              bestCost = c1;
              best = v;
            }
          }
        return best;
      };

      const MotionVector chosenF = choose(forward, predF), chosenB = choose(backward, predB);
      MotionPrediction pf, pb, both, direct;
      predict(forward, chosenF, &pf);
      predict(backward, chosenB, &pb);
      Average(pf, pb, &both);
      bool intra = false;
      if (draw) {
        int choice = int((*draw)() % 5);
        if (choice == 0 && !directInside) choice = 3;
        if (choice == 3 && !twoWay(chosenB)) choice = 1;
        if (choice == 4 && !quantisers.empty()) choice = 1;
        intra = choice == 4;
        static const BMotionType kTypes[4] = {kBDirect, kBForward, kBBackward, kBInterpolated};
        mb.type = kTypes[choice & 3];
      } else {
        const int vectorCost = 8 * qm.pquant;
        int best = PredictionSad(src, mbx, mby, pf) + (chosenF == predF ? 0 : vectorCost);
        mb.type = kBForward;
        const int costB = PredictionSad(src, mbx, mby, pb) + (chosenB == predB ? 0 : vectorCost);
        if (costB < best) {
          best = costB;
          mb.type = kBBackward;
        }
        const int costI = PredictionSad(src, mbx, mby, both) + (chosenF == predF ? 0 : vectorCost) +
                          (chosenB == predB ? 0 : vectorCost);
        if (costI < best && twoWay(chosenB)) {
          best = costI;
          mb.type = kBInterpolated;
        }
        if (directInside) {
          MotionPrediction df, db;
          predict(forward, directF, &df);
          predict(backward, directB, &db);
          Average(df, db, &direct);
          const int costD = PredictionSad(src, mbx, mby, direct) - vectorCost / 2;
          if (costD <= best) {
            best = costD;
            mb.type = kBDirect;
          }
        }
        intra = quantisers.empty() && best > 40 * 384;
      }

      if (intra) {
        c.intra = true;
        c.acpred = draw ? ((*draw)() & 1) != 0 : true;
        for (int k = 0; k < 6; ++k) {
          const BlockPlace at = PlaceOf(k, mbx, mby);
          const int bx = k < 4 ? at.x / 8 : mbx, by = k < 4 ? at.y / 8 : mby;
          if (CodePIntraBlock(src.At(at.plane, at.x, at.y), src.Stride(at.plane), q, c.acpred,
                              intraPredictors[at.plane], bx, by, c.levels[k], &c.dcDifferential[k],
                              &c.fromLeft[k], recon->At(at.plane, at.x, at.y)))
            c.cbpcy |= 1 << (5 - k);
        }
        forwardField[i] = backwardField[i] = {};
        continue;
      }
      MotionPrediction motion;
      switch (mb.type) {
        case kBDirect: {
          mb.forward = directF;
          mb.backward = directB;
          MotionPrediction df, db;
          predict(forward, directF, &df);
          predict(backward, directB, &db);
          Average(df, db, &motion);
          break;
        }
        case kBForward:
          mb.forward = chosenF;
          mb.backward = directB;
          motion = pf;
          break;
        case kBBackward:
          mb.forward = directF;
          mb.backward = chosenB;
          motion = pb;
          break;
        default:
          mb.forward = chosenF;
          mb.backward = chosenB;
          motion = both;
          break;
      }
      if (mb.type == kBForward || mb.type == kBInterpolated)
        mb.forwardDifferential = {Wrap(mb.forward.x - predF.x, range.x) / unit,
                                  Wrap(mb.forward.y - predF.y, range.y) / unit};
      if (mb.type == kBBackward || mb.type == kBInterpolated)
        mb.backwardDifferential = {Wrap(mb.backward.x - predB.x, range.x) / unit,
                                   Wrap(mb.backward.y - predB.y, range.y) / unit};
      // Drawn: now and then no residual, so that skipped macroblocks of every type occur.
      const bool noResidual = draw && (*draw)() % 4 == 0;
      ChooseTransforms(h, typeDraw, &c);
      for (int k = 0; k < 6 && !noResidual; ++k) {
        const BlockPlace at = PlaceOf(k, mbx, mby);
        int predStride;
        const uint8_t* pred = PredictionOf(motion, k, &predStride);
        c.subBlocks[k] = ThinHalves(
            h, typeDraw, c.blockType[k], c.levels[k],
            QuantiseDifference(src.At(at.plane, at.x, at.y), src.Stride(at.plane), pred,
                               predStride, qm, c.blockType[k], c.levels[k]));
        if (c.subBlocks[k]) c.cbpcy |= 1 << (5 - k);
      }
      mb.skipped = c.cbpcy == 0 && mb.forwardDifferential == MotionVector{} &&
                   mb.backwardDifferential == MotionVector{};
      for (int k = 0; k < 6; ++k) {
        const BlockPlace at = PlaceOf(k, mbx, mby);
        const int stride = src.Stride(at.plane);
        int predStride;
        const uint8_t* pred = PredictionOf(motion, k, &predStride);
        uint8_t* dst = recon->At(at.plane, at.x, at.y);
        if (c.cbpcy >> (5 - k) & 1) {
          AddDifference(c.levels[k], qm, c.blockType[k], pred, predStride, dst, stride);
        } else {
          for (int r = 0; r < 8; ++r)
            std::copy(pred + r * predStride, pred + r * predStride + 8, dst + r * stride);
        }
      }
      forwardField[i] = mb.forward;
      backwardField[i] = mb.backward;
    }
  return mbs;
}

void SetBPlanes(const std::vector<BMacroblock>& mbs, int mbWide, int mbHigh, std::mt19937* draw,
                PictureHeader* h) {
  std::vector<uint8_t> direct, skipped;
  for (const BMacroblock& mb : mbs) {
    direct.push_back(!mb.coded.intra && mb.type == kBDirect);
    skipped.push_back(mb.skipped);
  }
  const int directMode = draw ? int((*draw)() % 7) : -1, directInvert = draw ? int((*draw)() & 1) : 0;
  const int skipMode = draw ? int((*draw)() % 7) : -1, skipInvert = draw ? int((*draw)() & 1) : 0;
  h->directmb = PlaneOf(direct, mbWide, mbHigh, directMode, directInvert);
  h->skipmb = PlaneOf(skipped, mbWide, mbHigh, skipMode, skipInvert);
}

bool WriteBMacroblocks(BitWriter& out, const std::vector<BMacroblock>& mbs, int mbWide,
                       int mbHigh, const PictureHeader& h, int pquant, ElementLog* log) {
  const int interSet = wmv::IntraChromaAcSet(h.transacfrm, h.pqindex);
  const int intraSet = wmv::IntraLumaAcSet(h.transacfrm, h.pqindex);
  const std::span<const wmv::CodeEntry> table = wmv::kMvDataCodes[h.mvtab & 3];
  AcCoder ac(pquant, h.dquant.dquantfrm != 0);
  for (size_t i = 0; i < size_t(mbWide) * mbHigh; ++i) {
    const BMacroblock& mb = mbs[i];
    if (i % size_t(mbWide) == 0) WriteRowMarker(out, h, int(i / size_t(mbWide)), log);
    const InterMacroblock& c = mb.coded;
    const bool direct = !c.intra && mb.type == kBDirect;
    const bool more = c.cbpcy != 0;
    if (h.directmb.mode == wmv::kImodeRaw) out.PutBit(direct);
    if (h.skipmb.mode == wmv::kImodeRaw) out.PutBit(mb.skipped);
    if (log) log->Tally("BMB", c.intra ? "INTRA" : mb.skipped ? "SKIPPED" : "CODED");
    if (c.intra) {
      out.Put(*wmv::FindCode(table, (more ? wmv::kMvDataWithCoefficients : 0) + wmv::kMvDataIntra));
      if (!more) WriteMquant(out, c, h, pquant, log);
      out.PutBit(c.acpred);
      if (more) {
        out.Put(wmv::kInterCbpcyCodes[h.cbptab & 3][c.cbpcy]);
        WriteMquant(out, c, h, pquant, log);
      }
      for (int k = 0; k < 6; ++k) {
        if (!WriteDcDifferential(out, c.dcDifferential[k], pquant, h.transdctab, k < 4, log))
          return false;
        if ((c.cbpcy >> (5 - k) & 1) &&
            !ac.WriteBlock(out, c.levels[k], wmv::kScanInter8x8, 1, 64, k < 4 ? intraSet : interSet,
                           log))
          return false;
      }
      continue;
    }
    if (!direct) {
      // An interpolated macroblock sends its backward vector first; the forward one follows
      // only when it or levels are to come.
      const bool interpolated = mb.type == kBInterpolated;
      const bool firstMore = more || (interpolated && !(mb.forwardDifferential == MotionVector{}));
      if (!mb.skipped &&
          !WriteVectorData(out, mb.type == kBForward ? mb.forwardDifferential
                                                     : mb.backwardDifferential,
                           firstMore, h, log))
        return false;
      const wmv::CodeEntry* type = BMvTypeCode(h.bfraction, mb.type);
      if (!type) return false;
      out.Put(*type);
      if (log) log->Tally("BMVTYPE", int(mb.type));
      if (mb.skipped || !firstMore) continue;
      if (interpolated && !WriteVectorData(out, mb.forwardDifferential, more, h, log)) return false;
      if (!more) continue;
    } else if (mb.skipped) {
      if (log) log->Tally("BMVTYPE", int(kBDirect));
      continue;
    }
    out.Put(wmv::kInterCbpcyCodes[h.cbptab & 3][c.cbpcy]);
    WriteMquant(out, c, h, pquant, log);
    WriteMbTransform(out, c, c.cbpcy, h, pquant, log);
    bool first = true;
    for (int k = 0; k < 6; ++k)
      if ((c.cbpcy >> (5 - k) & 1) &&
          !WriteInterBlock(out, ac, c, k, h, pquant, interSet, log, &first))
        return false;
  }
  return true;
}

}  // namespace wmvwrite
