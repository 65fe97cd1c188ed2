#include "codecs/wmvwrite/p_picture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvcommon/transform.h"
#include "codecs/wmvwrite/block_coder.h"
#include "codecs/wmvwrite/inter_coding.h"
#include "codecs/wmvwrite/motion.h"

namespace wmvwrite {

BlockPlace PlaceOf(int k, int mbx, int mby) {
  if (k < 4) return {0, 16 * mbx + 8 * (k & 1), 16 * mby + 8 * (k >> 1)};
  return {k - 3, 8 * mbx, 8 * mby};
}

// The levels of the difference between source and prediction; true when any is non-zero.
// Sub-blocks of a transform type, and the position of sub-block s's first sample.
int SubBlocks(int type) {
  return type == wmv::kTransform8x8 ? 1 : type == wmv::kTransform4x4 ? 4 : 2;
}
int SubBlockOffset(int type, int s) {
  if (type == wmv::kTransform8x4) return 32 * s;
  if (type == wmv::kTransform4x8) return 4 * s;
  if (type == wmv::kTransform4x4) return 32 * (s >> 1) + 4 * (s & 1);
  return 0;
}

// The levels of the difference between source and prediction under transform `type`; returns
// the sub-blocks holding levels, bit s for sub-block s.
int QuantiseDifference(const uint8_t* src, int stride, const uint8_t* pred, int predStride,
                       const Quantiser& q, int type, int16_t levels[64]) {
  int16_t diff[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      diff[r * 8 + c] = int16_t(src[r * stride + c] - pred[r * predStride + c]);
  double coefficients[64];
  int coded = 0;
  for (int sub = 0; sub < SubBlocks(type); ++sub)
    ForwardTransformPart(diff, type, sub, coefficients);
  for (int i = 0; i < 64; ++i) levels[i] = static_cast<int16_t>(QuantizeAc(coefficients[i], q));
  for (int sub = 0; sub < SubBlocks(type); ++sub) {
    const int w = type == wmv::kTransform8x8 || type == wmv::kTransform8x4 ? 8 : 4;
    const int h = type == wmv::kTransform8x8 || type == wmv::kTransform4x8 ? 8 : 4;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        if (levels[SubBlockOffset(type, sub) + r * 8 + c]) coded |= 1 << sub;
  }
  return coded;
}

// Prediction plus the rebuilt difference, into `dst`.
void AddDifference(const int16_t levels[64], const Quantiser& q, int type, const uint8_t* pred,
                   int predStride, uint8_t* dst, int stride) {
  int16_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(DequantizeAc(levels[i], q));
  for (int sub = 0; sub < SubBlocks(type); ++sub)
    wmv::InverseTransform(block, static_cast<wmv::TransformType>(type), sub);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      dst[r * stride + c] =
          static_cast<uint8_t>(std::clamp(pred[r * predStride + c] + block[r * 8 + c], 0, 255));
}

// Sum of absolute differences of the macroblock against the reference displaced by (dx, dy)
// whole samples, chroma included.
int MacroblockSad(const Frame& src, const Frame& ref, int mbx, int mby, int dx, int dy) {
  int sad = 0;
  for (int p = 0; p < 3; ++p) {
    const int size = p ? 8 : 16, shift = p ? 1 : 0;
    const int x = size * mbx, y = size * mby;
    for (int r = 0; r < size; ++r) {
      const uint8_t* a = src.At(p, x, y + r);
      const uint8_t* b = ref.At(p, x + (dx >> shift), y + r + (dy >> shift));
      for (int c = 0; c < size; ++c) sad += std::abs(a[c] - b[c]);
    }
  }
  return sad;
}

// Whether a displacement keeps the whole macroblock inside the picture's own samples, where
// every decoder's reference is the same whatever it does past the picture's edge.
bool Inside(const Frame& f, int mbx, int mby, int dx, int dy) {
  const int x = 16 * mbx + dx, y = 16 * mby + dy;
  return x >= 0 && y >= 0 && x + 16 <= f.width && y + 16 <= f.height;
}

int PredictionSad(const Frame& src, int mbx, int mby, const MotionPrediction& p) {
  int sad = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      sad += std::abs(src.At(0, 16 * mbx + c, 16 * mby + r)[0] - p.luma[r * 16 + c]);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      sad += std::abs(src.At(1, 8 * mbx + c, 8 * mby + r)[0] - p.cb[r * 8 + c]);
      sad += std::abs(src.At(2, 8 * mbx + c, 8 * mby + r)[0] - p.cr[r * 8 + c]);
    }
  return sad;
}

MvRange MotionVectorRange(int mvrange) {
  static const MvRange kRanges[4] = {{256, 128}, {512, 256}, {2048, 512}, {4096, 1024}};
  return kRanges[mvrange & 3];
}

namespace {

int Median3(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The mean of the two middle values, truncated toward zero.
int Median4(int a, int b, int c, int d) {
  return (a + b + c + d - std::max({a, b, c, d}) - std::min({a, b, c, d})) / 2;
}

int Wrap(int v, int range) {
  return ((v + range) & (2 * range - 1)) - range;
}

// The vectors of the picture's 8x8 luma blocks as coded so far (intra blocks zero).
struct VectorField {
  int blocksWide = 0;
  std::vector<MotionVector> blocks;
  VectorField(int mbWide, int mbHigh) : blocksWide(2 * mbWide), blocks(size_t(4) * mbWide * mbHigh) {}
  MotionVector At(int bx, int by) const {
    if (bx < 0 || by < 0 || bx >= blocksWide) return {};
    return blocks[size_t(by) * blocksWide + bx];
  }
  void Set(int mbx, int mby, int n, MotionVector v) {
    blocks[size_t(2 * mby + (n >> 1)) * blocksWide + 2 * mbx + (n & 1)] = v;
  }
};

// The prediction of luma block n's vector (or, with oneMv, of the macroblock's) from the block
// above (A), one diagonal (B: for a macroblock above-right, above-left at the row's end; for
// the blocks of four-vector macroblocks by their place) and the one on the left (C), pulled
// back to point near the picture, and the two candidates HYBRIDPRED chooses between when they
// stand far from it.
struct Prediction {
  MotionVector vector;
  bool hybrid = false;
  MotionVector above, left;
};

Prediction PredictVector(const VectorField& f, int mbWide, int mbHigh, int mbx, int mby, int n,
                         bool oneMv) {
  const int bx = 2 * mbx + (n & 1), by = 2 * mby + (n >> 1);
  const MotionVector a = f.At(bx, by - 1), c = f.At(bx - 1, by);
  int off;
  if (oneMv)
    off = mbx == mbWide - 1 ? -1 : 2;
  else
    off = n == 0 ? (mbx > 0 ? -1 : 1) : n == 1 ? (mbx == mbWide - 1 ? -1 : 1) : n == 2 ? 1 : -1;
  const MotionVector b = f.At(bx + off, by - 1);
  const bool aValid = mby > 0 || n >= 2, cValid = mbx > 0 || (n & 1);
  Prediction p;
  // One macroblock wide: a macroblock's vector from the one above alone; the blocks of
  // four-vector macroblocks still take the median, their left candidate zero.
  if (aValid)
    p.vector = mbWide == 1 && oneMv ? a : MotionVector{Median3(a.x, b.x, c.x), Median3(a.y, b.y, c.y)};
  else if (cValid)
    p.vector = c;
  // Pullback, in quarter samples from the block's corner.
  const int qx = 64 * mbx + 32 * (n & 1), qy = 64 * mby + 32 * (n >> 1);
  const int low = oneMv ? -60 : -28;
  p.vector.x = std::clamp(p.vector.x, low - qx, 64 * mbWide - 4 - qx);
  p.vector.y = std::clamp(p.vector.y, low - qy, 64 * mbHigh - 4 - qy);
  if (aValid && cValid) {
    p.above = a;
    p.left = c;
    auto far = [&](const MotionVector& v) {
      return std::abs(p.vector.x - v.x) + std::abs(p.vector.y - v.y) > 32;
    };
    p.hybrid = far(p.above) || far(p.left);
  }
  return p;
}

// The predictor a vector is sent against: the prediction, or under HYBRIDPRED the candidate
// nearer the vector (its choice in `hybrid`, else -1).
MotionVector Predictor(const Prediction& p, MotionVector v, int* hybrid) {
  *hybrid = -1;
  if (!p.hybrid) return p.vector;
  auto distance = [&](const MotionVector& c) { return std::abs(c.x - v.x) + std::abs(c.y - v.y); };
  *hybrid = distance(p.above) <= distance(p.left) ? 1 : 0;
  return *hybrid ? p.above : p.left;
}

// Sum of absolute differences of the macroblock against its motion-compensated prediction.
int PredictedSad(const Frame& src, const Frame& ref, int mbx, int mby, MotionVector v,
                 LumaFilter filter, bool fastUvMc, int rnd) {
  MotionPrediction p;
  PredictMacroblock(ref, mbx, mby, v.x, v.y, filter, fastUvMc, rnd, &p);
  return PredictionSad(src, mbx, mby, p);
}


}  // namespace

// Codes an intra block of a P picture at block (x, y) of its plane: levels of the block less
// 128, DC predicted from the available neighbour, AC from it too when acpred; rebuilds the
// pixels at `dst`, and keeps the values at sample (px, py) of `plane` when `recon` is given
// and overlapped. Returns whether AC levels are sent.
bool CodePIntraBlock(const uint8_t* src, int stride, const Quantiser& q, bool acpred,
                     PIntraPredictors& predictors, int x, int y, int16_t sent[64],
                     int* dcDifferential, bool* fromLeft, uint8_t* dst, Frame* recon, int plane,
                     int px, int py) {
  int16_t in[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) in[r * 8 + c] = int16_t(src[r * stride + c] - 128);
  double coefficients[64];
  ForwardTransform8x8(in, coefficients);
  int16_t levels[64];
  levels[0] = static_cast<int16_t>(std::lround(coefficients[0] / q.DcStep()));
  for (int i = 1; i < 64; ++i) levels[i] = static_cast<int16_t>(QuantizeAc(coefficients[i], q));

  const PIntraPredictors::Block* above = predictors.Available(x, y - 1);
  const PIntraPredictors::Block* left = predictors.Available(x - 1, y);
  int predictor = 0;
  *fromLeft = true;
  if (above && left) {
    const int b = predictors.DcAt(x - 1, y - 1);
    *fromLeft = std::abs(above->dc - b) <= std::abs(b - left->dc);
    predictor = *fromLeft ? left->dc : above->dc;
  } else if (above) {
    *fromLeft = false;
    predictor = above->dc;
  } else if (left) {
    predictor = left->dc;
  }
  *dcDifferential = levels[0] - predictor;
  bool coded = false;
  for (int i = 0; i < 64; ++i) sent[i] = i ? levels[i] : 0;
  const PIntraPredictors::Block* from = *fromLeft ? left : above;
  if (acpred && from)
    for (int i = 1; i < 8; ++i) {
      if (*fromLeft)
        sent[i * 8] = int16_t(levels[i * 8] - from->column[i]);
      else
        sent[i] = int16_t(levels[i] - from->row[i]);
    }
  for (int i = 1; i < 64; ++i) coded |= sent[i] != 0;

  PIntraPredictors::Block& b = predictors.At(x, y);
  b.intra = true;
  b.dc = levels[0];
  for (int i = 0; i < 8; ++i) {
    b.row[i] = levels[i];
    b.column[i] = levels[i * 8];
  }
  int16_t block[64];
  block[0] = static_cast<int16_t>(levels[0] * q.DcStep());
  for (int i = 1; i < 64; ++i) block[i] = static_cast<int16_t>(DequantizeAc(levels[i], q));
  wmv::InverseTransform(block, wmv::kTransform8x8, 0);
  if (recon && recon->Overlapped()) recon->KeepOverlap(plane, px, py, block);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      dst[r * stride + c] = static_cast<uint8_t>(std::clamp(block[r * 8 + c] + 128, 0, 255));
  return coded;
}

namespace {

// A macroblock with a vector a luma block: each near `whole` where every read stays inside the
// picture, or (skipped) its prediction; chroma follows the median of the four.
void CodeFourVectors(const Frame& src, const Frame& ref, const Quantiser& q,
                     const PictureHeader& h, LumaFilter filter, bool fastUvMc, int rnd, MvRange range, MotionVector whole,
                     VectorField& field, std::mt19937* draw, PIntraPredictors* intraPredictors,
                     bool allowIntra, InterMacroblock& mb, int mbx, int mby, Frame* recon) {
  mb.fourMv = true;
  const int mbWide = src.mbWide, mbHigh = src.mbHigh;
  // Skipped: every block at its predicted vector, when those stay inside.
  bool skip = (*draw)() % 4 == 0;
  if (skip)
    for (int n = 0; n < 4 && skip; ++n) {
      const Prediction p = PredictVector(field, mbWide, mbHigh, mbx, mby, n, false);
      int hybrid;
      const MotionVector v = Predictor(p, p.hybrid && (*draw)() % 2 ? p.above : p.left, &hybrid);
      const MotionVector chosen = p.hybrid ? v : p.vector;
      skip = PredictionInside(ref, mbx, mby, chosen.x, chosen.y, fastUvMc);
      mb.blockMv[n] = chosen;
      mb.blockHybrid[n] = p.hybrid ? hybrid : -1;
      field.Set(mbx, mby, n, chosen);
    }
  int intraCount = 0;
  if (!skip)
    for (int n = 0; n < 4; ++n) {
      if (allowIntra && (*draw)() % 5 == 0) {
        mb.blockIntra[n] = true;
        mb.blockHybrid[n] = -1;  // a skip tried before may have set it
        ++intraCount;
        mb.blockMv[n] = {};
        field.Set(mbx, mby, n, {});
        continue;
      }
      MotionVector v{whole.x + int((*draw)() % 7) - 3, whole.y + int((*draw)() % 7) - 3};
      if (!PredictionInside(ref, mbx, mby, v.x, v.y, fastUvMc)) v = whole;
      const Prediction p = PredictVector(field, mbWide, mbHigh, mbx, mby, n, false);
      const MotionVector predicted = Predictor(p, v, &mb.blockHybrid[n]);
      mb.blockMv[n] = v;
      mb.blockDifferential[n] = {Wrap(v.x - predicted.x, range.x), Wrap(v.y - predicted.y, range.y)};
      field.Set(mbx, mby, n, v);
    }
  mb.mv = mb.blockMv[0];
  mb.blockIntra[4] = mb.blockIntra[5] = intraCount >= 3;
  // Chroma follows the inter blocks' vectors: the mean of two, the median of three, the mean of
  // the middle two of four.
  MotionVector inter[4];
  int count = 0;
  for (int n = 0; n < 4; ++n)
    if (!mb.blockIntra[n]) inter[count++] = mb.blockMv[n];
  auto basis = [&](int MotionVector::*c) {
    if (count == 2) return (inter[0].*c + inter[1].*c) / 2;
    if (count == 3) return Median3(inter[0].*c, inter[1].*c, inter[2].*c);
    if (count == 4) return Median4(inter[0].*c, inter[1].*c, inter[2].*c, inter[3].*c);
    return 0;
  };
  mb.chromaBasis = {basis(&MotionVector::x), basis(&MotionVector::y)};
  int cx, cy;
  ChromaVector(mb.chromaBasis.x, mb.chromaBasis.y, fastUvMc, &cx, &cy);
  // ACPRED is sent when an intra block has an intra block on its left or above.
  bool neighbour = false;
  for (int k = 0; k < 6; ++k) {
    if (!mb.blockIntra[k]) continue;
    const BlockPlace at = PlaceOf(k, mbx, mby);
    const int bx = k < 4 ? at.x / 8 : mbx, by = k < 4 ? at.y / 8 : mby;
    const bool left = k < 4 && (k & 1) ? mb.blockIntra[k - 1]
                                       : intraPredictors[at.plane].Available(bx - 1, by) != nullptr;
    const bool above = k < 4 && k >= 2 ? mb.blockIntra[k - 2]
                                       : intraPredictors[at.plane].Available(bx, by - 1) != nullptr;
    neighbour |= left || above;
  }
  mb.acpredSent = neighbour;
  mb.acpred = neighbour && (*draw)() % 2;
  const MotionVector* b = mb.blockMv;
  MotionPrediction motion;
  for (int n = 0; n < 4; ++n) {
    if (mb.blockIntra[n]) continue;
    uint8_t block[64];
    PredictLuma(ref, 16 * mbx + 8 * (n & 1), 16 * mby + 8 * (n >> 1), 8, b[n].x, b[n].y, filter,
                rnd, block);
    for (int r = 0; r < 8; ++r)
      std::copy(block + 8 * r, block + 8 * r + 8, motion.luma + (8 * (n >> 1) + r) * 16 + 8 * (n & 1));
  }
  if (!mb.blockIntra[4]) PredictChroma(ref, mbx, mby, cx, cy, rnd, motion.cb, motion.cr);
  mb.skipped = skip;
  for (int k = 0; k < 6; ++k) {
    const BlockPlace at = PlaceOf(k, mbx, mby);
    if (mb.blockIntra[k]) {
      // Intra blocks always send BLKMVDATA (luma) and their DC; the pattern says whether AC
      // levels follow.
      const int bx = k < 4 ? at.x / 8 : mbx, by = k < 4 ? at.y / 8 : mby;
      if (CodePIntraBlock(src.At(at.plane, at.x, at.y), src.Stride(at.plane), q, mb.acpred,
                          intraPredictors[at.plane], bx, by, mb.levels[k], &mb.dcDifferential[k],
                          &mb.fromLeft[k], recon->At(at.plane, at.x, at.y), recon, at.plane,
                          at.x, at.y))
        mb.subBlocks[k] = 1;
      if (k < 4 || mb.subBlocks[k]) mb.cbpcy |= 1 << (5 - k);
      continue;
    }
    const int predStride = k < 4 ? 16 : 8;
    const uint8_t* pred = k < 4 ? motion.luma + 8 * (k >> 1) * 16 + 8 * (k & 1)
                                : k == 4 ? motion.cb : motion.cr;
    if (!skip)
      mb.subBlocks[k] = ThinHalves(
          h, *draw, mb.blockType[k], mb.levels[k],
          QuantiseDifference(src.At(at.plane, at.x, at.y), src.Stride(at.plane), pred,
                             predStride, q, mb.blockType[k], mb.levels[k]));
    const bool sent = mb.subBlocks[k] || (k < 4 && !(mb.blockDifferential[k] == MotionVector{}));
    if (sent) mb.cbpcy |= 1 << (5 - k);
    uint8_t* dst = recon->At(at.plane, at.x, at.y);
    if (mb.subBlocks[k]) {
      AddDifference(mb.levels[k], q, mb.blockType[k], pred, predStride, dst, src.Stride(at.plane));
    } else {
      for (int r = 0; r < 8; ++r)
        std::copy(pred + r * predStride, pred + r * predStride + 8, dst + r * src.Stride(at.plane));
    }
  }
  if (!skip && mb.cbpcy == 0) mb.skipped = true;
}

}  // namespace

std::vector<InterMacroblock> CodePPicture(const Frame& src, const Frame& ref, const Quantiser& q,
                                          const PictureHeader& h, int rnd, bool fastUvMc,
                                          Frame* recon, std::mt19937* draw,
                                          const std::vector<Quantiser>& quantisers) {
  const LumaFilter filter = EffectiveMvMode(h) == wmv::kMvMode1MvHalfPelBilinear
                                ? LumaFilter::kBilinear
                                : LumaFilter::kBicubic;
  const MvRange range = MotionVectorRange(h.mvrange);
  // Half-sample modes send differentials in half samples.
  const int unit = EffectiveMvMode(h) == wmv::kMvMode1MvHalfPel ||
                           EffectiveMvMode(h) == wmv::kMvMode1MvHalfPelBilinear
                       ? 2
                       : 1;
  const int step = unit;     // quarter samples between sub-sample candidates
  constexpr int kReach = 6;  // samples each way, even
  std::vector<InterMacroblock> mbs(size_t(src.mbWide) * src.mbHigh);
  VectorField field(src.mbWide, src.mbHigh);
  const bool mixed = EffectiveMvMode(h) == wmv::kMvModeMixed;
  // Four-vector choices come from a generator of their own, seeded from the picture, so that
  // the other drawn choices stay as they were.
  uint32_t seed = uint32_t(q.pquant * 977 + rnd);
  for (int x = 0; x < src.Stride(0); ++x) seed = seed * 31 + src.planes[0][size_t(x)];
  std::mt19937 fourMvDraw(seed);
  std::mt19937 typeDraw(seed ^ 0x9e3779b9u);
  PIntraPredictors intraPredictors[3] = {
      PIntraPredictors(2 * src.mbWide, 2 * src.mbHigh),
      PIntraPredictors(src.mbWide, src.mbHigh),
      PIntraPredictors(src.mbWide, src.mbHigh),
  };
  for (int mby = 0; mby < src.mbHigh; ++mby)
    for (int mbx = 0; mbx < src.mbWide; ++mbx) {
      InterMacroblock& mb = mbs[size_t(mby) * src.mbWide + mbx];
      const Prediction prediction = PredictVector(field, src.mbWide, src.mbHigh, mbx, mby, 0, true);
      // The candidate vectors: the predictions when they are whole even samples, and the
      // search window.
      std::vector<MotionVector> candidates = {{}};
      for (const MotionVector& v : {prediction.vector, prediction.above, prediction.left})
        if (v.x % 8 == 0 && v.y % 8 == 0) candidates.push_back(v);
      for (int dy = -kReach; dy <= kReach; dy += 2)
        for (int dx = -kReach; dx <= kReach; dx += 2) candidates.push_back({4 * dx, 4 * dy});
      std::vector<MotionVector> allowed;
      for (const MotionVector& v : candidates)
        if (v == MotionVector{} || Inside(src, mbx, mby, v.x / 4, v.y / 4)) allowed.push_back(v);
      MotionVector best;
      if (draw) {
        best = allowed[(*draw)() % allowed.size()];
      } else {
        int bestCost = INT32_MAX;
        for (const MotionVector& v : allowed) {
          const int cost = MacroblockSad(src, ref, mbx, mby, v.x / 4, v.y / 4) +
                           q.pquant * (v == prediction.vector ? 0 : 8);
          if (cost < bestCost) {
            bestCost = cost;
            best = v;
          }
        }
      }
      // Sub-sample refinement around the whole-sample choice, where the filters' reach stays
      // inside the picture.
      {
        const MotionVector whole = best;
        std::vector<MotionVector> refined;
        for (int oy = -3; oy <= 3; ++oy)
          for (int ox = -3; ox <= 3; ++ox) {
            const MotionVector v{whole.x + ox, whole.y + oy};
            if (ox % step == 0 && oy % step == 0 && !(ox == 0 && oy == 0) &&
                PredictionInside(ref, mbx, mby, v.x, v.y, fastUvMc))
              refined.push_back(v);
          }
        if (draw) {
          if (!refined.empty() && (*draw)() % 2) best = refined[(*draw)() % refined.size()];
        } else {
          int bestCost = PredictedSad(src, ref, mbx, mby, whole, filter, fastUvMc, rnd) +
                         q.pquant * (whole == prediction.vector ? 0 : 8);
          for (const MotionVector& v : refined) {
            const int cost = PredictedSad(src, ref, mbx, mby, v, filter, fastUvMc, rnd) +
                             q.pquant * (v == prediction.vector ? 0 : 8);
            if (cost < bestCost) {
              bestCost = cost;
              best = v;
            }
          }
        }
      }
      // Intra when nothing in reach predicts the macroblock well (or when drawn).
      const int bestSad = PredictedSad(src, ref, mbx, mby, best, filter, fastUvMc, rnd);
      mb.intra = quantisers.empty() && (draw ? (*draw)() % 6 == 0 : bestSad > 40 * 384);
      const Quantiser& qm = quantisers.empty() ? q : quantisers[size_t(mby) * src.mbWide + mbx];
      mb.mquant = qm.pquant;
      ChooseTransforms(h, typeDraw, &mb);
      if (mb.intra) {
        mb.skipped = false;
        mb.acpred = draw ? ((*draw)() & 1) != 0 : true;
        for (int k = 0; k < 6; ++k) {
          const BlockPlace at = PlaceOf(k, mbx, mby);
          const int bx = k < 4 ? at.x / 8 : mbx, by = k < 4 ? at.y / 8 : mby;
          if (CodePIntraBlock(src.At(at.plane, at.x, at.y), src.Stride(at.plane), q, mb.acpred,
                              intraPredictors[at.plane], bx, by, mb.levels[k],
                              &mb.dcDifferential[k], &mb.fromLeft[k],
                              recon->At(at.plane, at.x, at.y), recon, at.plane, at.x, at.y))
            mb.cbpcy |= 1 << (5 - k);
        }
        continue;
      }
      if (mixed && draw && fourMvDraw() % 2) {
        CodeFourVectors(src, ref, qm, h, filter, fastUvMc, rnd, range, best, field,
                        &fourMvDraw, intraPredictors, quantisers.empty(), mb, mbx, mby, recon);
        continue;
      }
      mb.mv = best;
      for (int n = 0; n < 4; ++n) field.Set(mbx, mby, n, best);
      const MotionVector predicted = Predictor(prediction, best, &mb.hybrid);
      mb.differential = {Wrap(best.x - predicted.x, range.x) / unit,
                         Wrap(best.y - predicted.y, range.y) / unit};
      MotionPrediction motion;
      PredictMacroblock(ref, mbx, mby, best.x, best.y, filter, fastUvMc, rnd, &motion);
      auto predOf = [&](int k, int* predStride) -> const uint8_t* {
        *predStride = k < 4 ? 16 : 8;
        if (k < 4) return motion.luma + 8 * (k >> 1) * 16 + 8 * (k & 1);
        return k == 4 ? motion.cb : motion.cr;
      };
      for (int k = 0; k < 6; ++k) {
        const BlockPlace at = PlaceOf(k, mbx, mby);
        int predStride;
        const uint8_t* pred = predOf(k, &predStride);
        mb.subBlocks[k] = ThinHalves(
            h, typeDraw, mb.blockType[k], mb.levels[k],
            QuantiseDifference(src.At(at.plane, at.x, at.y), src.Stride(at.plane), pred,
                               predStride, qm, mb.blockType[k], mb.levels[k]));
        if (mb.subBlocks[k]) mb.cbpcy |= 1 << (5 - k);
      }
      mb.skipped = mb.cbpcy == 0 && best == predicted;
      for (int k = 0; k < 6; ++k) {
        const BlockPlace at = PlaceOf(k, mbx, mby);
        const int stride = src.Stride(at.plane);
        int predStride;
        const uint8_t* pred = predOf(k, &predStride);
        uint8_t* dst = recon->At(at.plane, at.x, at.y);
        if (mb.cbpcy >> (5 - k) & 1) {
          AddDifference(mb.levels[k], qm, mb.blockType[k], pred, predStride, dst, stride);
        } else {
          for (int r = 0; r < 8; ++r)
            std::copy(pred + r * predStride, pred + r * predStride + 8, dst + r * stride);
        }
      }
    }
  return mbs;
}

Bitplane SkipPlane(const std::vector<InterMacroblock>& mbs, int mbWide, int mbHigh, int mode,
                   int invert) {
  std::vector<uint8_t> bits;
  for (const InterMacroblock& mb : mbs) bits.push_back(mb.skipped);
  return PlaneOf(bits, mbWide, mbHigh, mode, invert);
}

Bitplane PlaneOf(const std::vector<uint8_t>& bits, int mbWide, int mbHigh, int mode, int invert) {
  Bitplane plane;
  plane.bits = bits;
  plane.invert = invert;
  if (mode >= 0) {
    plane.mode = static_cast<wmv::BitplaneMode>(mode);
    return plane;
  }
  uint64_t best = UINT64_MAX;
  Bitplane trial = plane;
  for (int m = 0; m < 7; ++m)
    for (int inv = 0; inv < 2; ++inv) {
      trial.mode = static_cast<wmv::BitplaneMode>(m);
      trial.invert = inv;
      BitWriter scratch;
      if (!WriteBitplane(scratch, trial, mbWide, mbHigh)) continue;
      const uint64_t bits = scratch.BitCount() + (m == wmv::kImodeRaw ? plane.bits.size() : 0);
      if (bits < best) {
        best = bits;
        plane.mode = trial.mode;
        plane.invert = inv;
      }
    }
  return plane;
}

namespace {

// The size class of a differential component (0 for zero, 1..5), its magnitude's offset
// within the class and the bits that follow the code; class 6 needs the escape.
struct SizeClass {
  int index, bits;
  uint32_t value;
};
SizeClass ClassOf(int d, bool halfSample) {
  static const int kOffsets[6] = {0, 1, 3, 7, 15, 31};
  static const int kBits[6] = {0, 2, 3, 4, 5, 8};
  const int magnitude = std::abs(d);
  if (magnitude == 0) return {0, 0, 0};
  for (int c = 5; c >= 1; --c)
    if (magnitude >= kOffsets[c]) {
      const int bits = kBits[c] - (halfSample && c == 5 ? 1 : 0);
      const uint32_t value = uint32_t((magnitude - kOffsets[c]) << 1 | (d < 0 ? 1 : 0));
      if (value >= (1u << bits)) return {6, 0, 0};
      return {c, bits, value};
    }
  return {6, 0, 0};
}

}  // namespace

bool WriteMvData(BitWriter& out, const InterMacroblock& mb, const PictureHeader& h,
                 ElementLog* log) {
  return WriteVectorData(out, mb.differential, mb.cbpcy != 0, h, log);
}

bool WriteVectorData(BitWriter& out, MotionVector differential, bool coefficients,
                     const PictureHeader& h, ElementLog* log) {
  const bool halfSample = EffectiveMvMode(h) == wmv::kMvMode1MvHalfPel ||
                          EffectiveMvMode(h) == wmv::kMvMode1MvHalfPelBilinear;
  const int offset = coefficients ? wmv::kMvDataWithCoefficients : 0;
  const SizeClass x = ClassOf(differential.x, halfSample);
  const SizeClass y = ClassOf(differential.y, halfSample);
  const std::span<const wmv::CodeEntry> table = wmv::kMvDataCodes[h.mvtab & 3];
  if (x.index == 6 || y.index == 6 || (x.index == 5 && y.index == 5)) {
    // Escape: both components in fields as wide as the vector range (one bit less in half
    // samples); the decoder wraps the sum into the range.
    const MvRange range = MotionVectorRange(h.mvrange);
    int bitsX = 0, bitsY = 0;
    while ((1 << bitsX) < 2 * range.x) ++bitsX;
    while ((1 << bitsY) < 2 * range.y) ++bitsY;
    if (halfSample) {
      --bitsX;
      --bitsY;
    }
    out.Put(*wmv::FindCode(table, offset + wmv::kMvDataEscape));
    out.Put(uint32_t(differential.x) & ((1u << bitsX) - 1), bitsX);
    out.Put(uint32_t(differential.y) & ((1u << bitsY) - 1), bitsY);
    if (log) log->Tally("MVDATA", "ESCAPE");
    return true;
  }
  const int index = 6 * y.index + x.index;
  if (index == 0 && offset == 0) return false;  // such a macroblock is skipped
  out.Put(*wmv::FindCode(table, offset + index));
  out.Put(x.value, x.bits);
  out.Put(y.value, y.bits);
  if (log) log->Tally("MVDATA", index == 0 ? "ZERO" : "CLASS");
  return true;
}

// MQDIFF (and ABSMQ) of a macroblock, when each macroblock sends its quantiser.
void WriteMquant(BitWriter& out, const InterMacroblock& mb, const PictureHeader& h, int pquant,
                 ElementLog* log) {
  if (h.dquant.dquantfrm && h.dquant.dqprofile == kDqAllMacroblocks) {
    if (h.dquant.dqbilevel) {
      out.PutBit(mb.mquant != pquant);
      if (log) log->Tally("MQDIFF", mb.mquant != pquant);
    } else if (mb.mquant - pquant >= 0 && mb.mquant - pquant < 7) {
      out.Put(uint32_t(mb.mquant - pquant), 3);
      if (log) log->Tally("MQDIFF", mb.mquant - pquant);
    } else {
      out.Put(7, 3);
      out.Put(uint32_t(mb.mquant), 5);
      if (log) log->Tally("ABSMQ", "SENT");
    }
  }
}

void ChooseTransforms(const PictureHeader& h, std::mt19937& gen, InterMacroblock* mb) {
  mb->typePerBlock = false;
  if (h.ttmbf) {
    for (int& t : mb->blockType) t = h.ttfrm;
    return;
  }
  const uint32_t v = gen();
  mb->typePerBlock = (v & 1) != 0;
  for (int& t : mb->blockType) t = mb->typePerBlock ? int(gen() & 3) : int(v >> 1 & 3);
}

int ThinHalves(const PictureHeader& h, std::mt19937& gen, int type, int16_t levels[64],
               int subBlocks) {
  if (h.ttmbf || subBlocks != 3 || (type != wmv::kTransform8x4 && type != wmv::kTransform4x8))
    return subBlocks;
  const uint32_t v = gen() % 3;
  if (v == 0) return subBlocks;
  const int dropped = int(v) - 1;
  for (int r = 0; r < (type == wmv::kTransform8x4 ? 4 : 8); ++r)
    for (int c = 0; c < (type == wmv::kTransform8x4 ? 8 : 4); ++c)
      levels[SubBlockOffset(type, dropped) + r * 8 + c] = 0;
  return subBlocks & ~(1 << dropped);
}

namespace {

// A transform type with the halves of an 8x4 or 4x8 block that hold levels (bit 1 the top or
// left one), as the transform-type codes carry them.
int TransformValue(int type, int subBlocks) {
  const bool halved = type == wmv::kTransform8x4 || type == wmv::kTransform4x8;
  return wmv::TransformCodeValue(type, halved ? (subBlocks & 1) << 1 | (subBlocks >> 1 & 1) : 0);
}

}  // namespace

void WriteMbTransform(BitWriter& out, const InterMacroblock& mb, int coded, const PictureHeader& h,
                      int pquant, ElementLog* log) {
  if (h.ttmbf) return;
  for (int k = 0; k < 6; ++k) {
    if (mb.blockIntra[k] || !(coded >> (5 - k) & 1)) continue;
    const int value = TransformValue(mb.blockType[k], mb.subBlocks[k]) |
                      (mb.typePerBlock ? 0 : wmv::kTtmbWholeMacroblock);
    const int tables = wmv::TransformTableClass(pquant);
    out.Put(*wmv::FindCode(wmv::kTtmbCodes[tables], value));
    if (log) log->Tally("TTMB", std::to_string(tables) + "/" + std::to_string(value));
    return;
  }
}

// The levels of a coded inter block: its TTBLK when sent, the sub-block pattern when neither
// TTMB nor TTBLK gave it (both halves "0", the first "11", the second "10"; SUBBLKPAT for 4x4
// always), then each coded sub-block in its scan.
bool WriteInterBlock(BitWriter& out, AcCoder& ac, const InterMacroblock& mb, int k,
                     const PictureHeader& h, int pquant, int set, ElementLog* log, bool* first) {
  const int type = mb.blockType[k];
  const int coded = mb.subBlocks[k];
  const bool perBlock = !h.ttmbf && !*first && mb.typePerBlock;
  const bool halvesGiven = !h.ttmbf && (*first || mb.typePerBlock);
  *first = false;
  if (perBlock) {
    const int value = TransformValue(type, coded);
    const int tables = wmv::TransformTableClass(pquant);
    out.Put(*wmv::FindCode(wmv::kTtblkCodes[tables], value));
    if (log) log->Tally("TTBLK", std::to_string(tables) + "/" + std::to_string(value));
  }
  if (type == wmv::kTransform8x4 || type == wmv::kTransform4x8) {
    if (!halvesGiven) out.Put(coded == 3 ? 0b0 : coded == 1 ? 0b11 : 0b10, coded == 3 ? 1 : 2);
  } else if (type == wmv::kTransform4x4) {
    int pattern = 0;
    for (int s = 0; s < 4; ++s) pattern |= (coded >> s & 1) << (3 - s);
    out.Put(*wmv::FindCode(wmv::kSubblockPatternCodes[wmv::TransformTableClass(pquant)], pattern));
    if (log) log->Tally("SUBBLKPAT", pattern);
  }
  const uint8_t* base = type == wmv::kTransform8x8   ? wmv::kScanInter8x8
                        : type == wmv::kTransform8x4 ? wmv::kScan8x4
                        : type == wmv::kTransform4x8 ? wmv::kScan4x8
                                                     : wmv::kScan4x4;
  const int count = type == wmv::kTransform8x8 ? 64 : type == wmv::kTransform4x4 ? 16 : 32;
  for (int s = 0; s < SubBlocks(type); ++s) {
    if (!(coded >> s & 1)) continue;
    uint8_t scan[64];
    for (int i = 0; i < count; ++i) scan[i] = uint8_t(base[i] + SubBlockOffset(type, s));
    if (!ac.WriteBlock(out, mb.levels[k], scan, 0, count, set, log)) return false;
  }
  return true;
}

bool WritePMacroblocks(BitWriter& out, const std::vector<InterMacroblock>& mbs, int mbWide,
                       int mbHigh, const PictureHeader& h, int pquant, ElementLog* log) {
  const int interSet = wmv::IntraChromaAcSet(h.transacfrm, h.pqindex);
  const int intraSet = wmv::IntraLumaAcSet(h.transacfrm, h.pqindex);
  const bool rawSkip = h.skipmb.mode == wmv::kImodeRaw;
  AcCoder ac(pquant, h.dquant.dquantfrm != 0);
  for (size_t i = 0; i < size_t(mbWide) * mbHigh; ++i) {
    const InterMacroblock& mb = mbs[i];
    if (i % size_t(mbWide) == 0) WriteRowMarker(out, h, int(i / size_t(mbWide)), log);
    if (EffectiveMvMode(h) == wmv::kMvModeMixed && h.mvtypemb.mode == wmv::kImodeRaw)
      out.PutBit(mb.fourMv);
    if (rawSkip) out.PutBit(mb.skipped);
    if (mb.fourMv) {
      if (log) log->Tally("MVTYPEMB", mb.skipped ? "4MV.SKIPPED" : "4MV");
      if (!mb.skipped) out.Put(wmv::kInterCbpcyCodes[h.cbptab & 3][mb.cbpcy]);
      bool anyIntra = false;
      for (int n = 0; n < 4; ++n) {
        if (mb.blockIntra[n]) {
          out.Put(*wmv::FindCode(wmv::kMvDataCodes[h.mvtab & 3],
                                 (mb.subBlocks[n] ? wmv::kMvDataWithCoefficients : 0) +
                                     wmv::kMvDataIntra));
          if (log) log->Tally("BLKMVDATA", "INTRA");
        } else if ((mb.cbpcy >> (5 - n) & 1) &&
                   !WriteVectorData(out, mb.blockDifferential[n], mb.subBlocks[n] != 0, h, log)) {
          return false;
        }
        if (mb.blockHybrid[n] >= 0) out.PutBit(mb.blockHybrid[n]);
        anyIntra |= mb.blockIntra[n];
      }
      if (mb.skipped) continue;
      const int coded = (mb.subBlocks[0] != 0) << 5 | (mb.subBlocks[1] != 0) << 4 |
                        (mb.subBlocks[2] != 0) << 3 | (mb.subBlocks[3] != 0) << 2 | (mb.cbpcy & 3);
      if (coded || anyIntra) WriteMquant(out, mb, h, pquant, log);
      if (anyIntra && mb.acpredSent) out.PutBit(mb.acpred);
      WriteMbTransform(out, mb, coded, h, pquant, log);
      bool first = true;
      for (int k = 0; k < 6; ++k) {
        if (mb.blockIntra[k]) {
          if (!WriteDcDifferential(out, mb.dcDifferential[k], pquant, h.transdctab, k < 4, log))
            return false;
          if (mb.subBlocks[k] && !ac.WriteBlock(out, mb.levels[k], wmv::kScanInter8x8, 1, 64,
                                                k < 4 ? intraSet : interSet, log))
            return false;
          continue;
        }
        if ((coded >> (5 - k) & 1) &&
            !WriteInterBlock(out, ac, mb, k, h, pquant, interSet, log, &first))
          return false;
      }
      continue;
    }
    if (mb.intra) {
      out.Put(*wmv::FindCode(wmv::kMvDataCodes[h.mvtab & 3],
                             (mb.cbpcy ? wmv::kMvDataWithCoefficients : 0) + wmv::kMvDataIntra));
      out.PutBit(mb.acpred);
      if (log) log->Tally("MVDATA", "INTRA");
      if (mb.cbpcy) out.Put(wmv::kInterCbpcyCodes[h.cbptab & 3][mb.cbpcy]);
      for (int k = 0; k < 6; ++k) {
        if (!WriteDcDifferential(out, mb.dcDifferential[k], pquant, h.transdctab, k < 4, log))
          return false;
        // ffmpeg scans the intra blocks of P pictures in the inter order, AC prediction or
        // not.
        const uint8_t* scan = wmv::kScanInter8x8;
        if ((mb.cbpcy >> (5 - k) & 1) &&
            !ac.WriteBlock(out, mb.levels[k], scan, 1, 64, k < 4 ? intraSet : interSet, log))
          return false;
      }
      continue;
    }
    if (!mb.skipped && !WriteMvData(out, mb, h, log)) return false;
    if (log) log->Tally("MVPHASE", std::to_string(mb.mv.x & 3) + "/" + std::to_string(mb.mv.y & 3));
    if (mb.hybrid >= 0) {
      out.PutBit(mb.hybrid);
      if (log) log->Tally("HYBRIDPRED", mb.hybrid);
    }
    if (mb.skipped) continue;
    if (mb.cbpcy == 0) continue;
    out.Put(wmv::kInterCbpcyCodes[h.cbptab & 3][mb.cbpcy]);
    if (log) log->Tally("CBPCY.P", mb.cbpcy);
    WriteMquant(out, mb, h, pquant, log);
    WriteMbTransform(out, mb, mb.cbpcy, h, pquant, log);
    bool first = true;
    for (int k = 0; k < 6; ++k)
      if ((mb.cbpcy >> (5 - k) & 1) &&
          !WriteInterBlock(out, ac, mb, k, h, pquant, interSet, log, &first))
        return false;
  }
  return true;
}

}  // namespace wmvwrite
