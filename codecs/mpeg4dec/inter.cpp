// Predicted macroblocks: motion compensation from the bordered anchors and the residual
// added in place.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/recon.h"

namespace m4vdec {
namespace {

// 0, 0, 0, 1, 1, ...: sixteenth-sample chroma positions taken to half samples.
constexpr int kChromaRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

inline int chromaFromOne(int v) { return (v & 3) == 0 ? v / 2 : (v | 2) >> 1; }
inline int chromaFromSum(int sum) {
  int m = std::abs(sum);
  int c = kChromaRound[m & 15] + (m >> 4) * 2;
  return sum < 0 ? -c : c;
}
inline int halveTowardZero(int v) { return v / 2; }

struct Bounds {
  int loX, hiX, loY, hiY;
};

// A reference block may lie at most one macroblock outside the picture, inside the border.
Bounds vectorBounds(const M4VDecState& s, int col, int row, int shift) {
  return {(-1 - col) * (1 << shift), (static_cast<int>(s.mbWidth) - col) * (1 << shift),
          (-1 - row) * (1 << shift), (static_cast<int>(s.mbHeight) - row) * (1 << shift)};
}

inline void clampVector(int& x, int& y, const Bounds& b) {
  x = clampInt(x, b.loX, b.hiX);
  y = clampInt(y, b.loY, b.hiY);
}

// Predicts one luma block of `size` at (px, py) in pixels of the picture with vector (vx, vy).
void predictLuma(const M4VDecState& s, const uint8_t* ref, uint8_t* dst, int px, int py, int vx, int vy,
                 int size, int rounding, bool average) {
  const int stride = static_cast<int>(s.lumaStride);
  if (s.quarterSample) {
    const uint8_t* src = ref + static_cast<ptrdiff_t>(py + (vy >> 2)) * stride + px + (vx >> 2);
    int mode = (vy & 3) * 4 + (vx & 3);
    if (average) interpolateQuarterPelAverage(dst, src, mode, size, stride);
    else interpolateQuarterPel(dst, src, mode, size, stride, rounding);
    return;
  }
  const uint8_t* src = ref + static_cast<ptrdiff_t>(py + (vy >> 1)) * stride + px + (vx >> 1);
  int idx = (vx & 1) + 2 * (vy & 1);
  if (size == 16) {
    if (average) {
      for (int i = 0; i < 4; ++i) {
        int ox = (i & 1) * 8, oy = (i >> 1) * 8;
        s.kernels[idx](dst + oy * stride + ox, src + oy * stride + ox, stride, rounding);
      }
    } else {
      s.kernels[8 + idx](dst, src, stride, rounding);
    }
  } else {
    s.kernels[(average ? 0 : 4) + idx](dst, src, stride, rounding);
  }
}

void predictChroma(const M4VDecState& s, const Planes& ref, const Planes& out, int col, int row, int cx, int cy,
                   int rounding, bool average) {
  const int stride = static_cast<int>(s.lumaStride / 2);
  const ptrdiff_t off = static_cast<ptrdiff_t>(row * 8 + (cy >> 1)) * stride + col * 8 + (cx >> 1);
  const ptrdiff_t dstOff = static_cast<ptrdiff_t>(row * 8) * stride + col * 8;
  int idx = (cx & 1) + 2 * (cy & 1) + (average ? 0 : 4);
  s.kernels[idx](out.u + dstOff, ref.u + off, stride, rounding);
  s.kernels[idx](out.v + dstOff, ref.v + off, stride, rounding);
}

// Any block size: half-sample prediction with separate destination and source strides.
void predictGeneric(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h, int hf, int vf,
                    int rounding, bool average) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = src + y * srcStride;
    const uint8_t* b = a + srcStride;
    uint8_t* o = dst + y * dstStride;
    for (int x = 0; x < w; ++x) {
      int p;
      if (hf && vf) p = (a[x] + a[x + 1] + b[x] + b[x + 1] + 2 - rounding) >> 2;
      else if (hf) p = (a[x] + a[x + 1] + 1 - rounding) >> 1;
      else if (vf) p = (a[x] + b[x] + 1 - rounding) >> 1;
      else p = a[x];
      o[x] = static_cast<uint8_t>(average ? (o[x] + p + 1) >> 1 : p);
    }
  }
}

// Predicts both fields of a macroblock: field f of the destination from field sel[f] of
// `ref` with vector mv[f] (half samples, vertical in field lines).
void predictFields(const M4VDecState& s, const Planes& ref, const Planes& out, int col, int row,
                   const int16_t mv[2][2], const uint8_t sel[2], int rounding, bool average) {
  const int stride = static_cast<int>(s.lumaStride), cstride = stride / 2;
  const int q = s.quarterSample ? 1 : 0;
  for (int f = 0; f < 2; ++f) {
    // A field block may lie at most one macroblock outside the picture, inside the border.
    int vx = clampInt(mv[f][0], (-1 - col) * (32 << q), (static_cast<int>(s.mbWidth) - col) * (32 << q));
    int vy = clampInt(mv[f][1], (-1 - row) * (16 << q), (static_cast<int>(s.mbHeight) - row) * (16 << q));
    const uint8_t* src = ref.y + static_cast<ptrdiff_t>(row * 8 + (vy >> (1 + q))) * 2 * stride + sel[f] * stride +
                         col * 16 + (vx >> (1 + q));
    uint8_t* dst = mbLuma(s, out.y, col, row) + f * stride;
    if (q) {
      // The 16x8 field block is predicted as two 8x8 blocks on its field's lines.
      const int mode = (vy & 3) * 4 + (vx & 3);
      for (int half = 0; half < 2; ++half) {
        if (average) interpolateQuarterPelAverage(dst + 8 * half, src + 8 * half, mode, 8, 2 * stride);
        else interpolateQuarterPel(dst + 8 * half, src + 8 * half, mode, 8, 2 * stride, rounding);
      }
      // To half samples for chroma: horizontally towards zero as for frame vectors, but
      // vertically towards minus infinity (what the reference decoder does with field lines).
      vx = halveTowardZero(vx);
      vy >>= 1;
    } else {
      predictGeneric(dst, 2 * stride, src, 2 * stride, 16, 8, vx & 1, vy & 1, rounding, average);
    }
    const int cx = chromaFromOne(vx), cy = chromaFromOne(vy);
    const ptrdiff_t coff = static_cast<ptrdiff_t>(row * 4 + (cy >> 1)) * 2 * cstride + sel[f] * cstride + col * 8 + (cx >> 1);
    const ptrdiff_t doff = static_cast<ptrdiff_t>(row) * 8 * cstride + f * cstride + col * 8;
    predictGeneric(out.u + doff, 2 * cstride, ref.u + coff, 2 * cstride, 8, 4, cx & 1, cy & 1, rounding, average);
    predictGeneric(out.v + doff, 2 * cstride, ref.v + coff, 2 * cstride, 8, 4, cx & 1, cy & 1, rounding, average);
  }
}

int addResidual(M4VDecState& s, const Planes& out, int cbp, int col, int row, bool reversible, bool fullIdct,
                bool fieldDct) {
  const int lumaStride = static_cast<int>(s.lumaStride), chromaStride = lumaStride / 2;
  const InterCoefFn decode = reversible ? s.dequantOps.interRvlc : s.dequantOps.inter;
  const int scan = s.alternateVerticalScan ? 2 : 0;
  for (int b = 0; b < 6; ++b) {
    if (!(cbp & (1 << (5 - b)))) continue;
    clearBlock(s.coefficientBlock);
    uint8_t kind = fullIdct ? 2 : 0;
    if (s.mpeg4Mode) {
      if (decode(s, scan, s.mbQuant, &kind) < 0) return -1;
    } else {
      if (decodeShortHeaderCoefs(s, 0, b, 0, &kind) < 0) return -1;
    }
    uint8_t* dst;
    int stride;
    if (b < 4) {
      stride = fieldDct ? 2 * lumaStride : lumaStride;
      dst = mbLuma(s, out.y, col, row) + (b & 1) * 8 + (fieldDct ? (b >> 1) * lumaStride : (b >> 1) * 8 * lumaStride);
    } else {
      stride = chromaStride;
      dst = mbChroma(s, b == 4 ? out.u : out.v, col, row);
    }
    s.idctKernels[kind](s.coefficientBlock, dst, stride);
  }
  return 0;
}

}  // namespace

void copyMacroblock(M4VDecState& s, const Planes& from, const Planes& to, int col, int row) {
  const int stride = static_cast<int>(s.lumaStride);
  const ptrdiff_t l = static_cast<ptrdiff_t>(row) * 16 * stride + col * 16;
  const ptrdiff_t c = static_cast<ptrdiff_t>(row) * 8 * (stride / 2) + col * 8;
  copyBlock16(to.y + l, from.y + l, stride, 0);
  copyBlock8(to.u + c, from.u + c, stride / 2, 0);
  copyBlock8(to.v + c, from.v + c, stride / 2, 0);
}

void freshenStamps(M4VDecState& s, uint32_t* stamps) {
  std::fill(stamps, stamps + s.mbCount, ++s.stampSerial);
}

void copySkippedMacroblock(M4VDecState& s, int col, int row) {
  if (!s.stampsTracked) {
    copyMacroblock(s, s.referencePlanes, s.currentPlanes, col, row);
    return;
  }
  const uint32_t theirs = s.referenceStamps[s.mbIndex];
  if (s.replacedStamp != theirs) copyMacroblock(s, s.referencePlanes, s.currentPlanes, col, row);
  s.currentStamps[s.mbIndex] = theirs;
}

int reconstructInter1mv(M4VDecState& s, const int16_t mv[2], int cbp, int col, int row, bool reversible) {
  const int shift = s.quarterSample ? 6 : 5;
  int vx = mv[0], vy = mv[1];
  clampVector(vx, vy, vectorBounds(s, col, row, shift));
  const int r = static_cast<int>(s.roundingType);
  predictLuma(s, s.referencePlanes.y, mbLuma(s, s.currentPlanes.y, col, row), col * 16, row * 16, vx, vy, 16, r,
              false);
  int cx = s.quarterSample ? halveTowardZero(vx) : vx, cy = s.quarterSample ? halveTowardZero(vy) : vy;
  predictChroma(s, s.referencePlanes, s.currentPlanes, col, row, chromaFromOne(cx), chromaFromOne(cy), r, false);
  return addResidual(s, s.currentPlanes, cbp, col, row, reversible, false, s.interlaced && s.dctType);
}

int reconstructInterField(M4VDecState& s, const MbInfo& mb, int col, int row) {
  predictFields(s, s.referencePlanes, s.currentPlanes, col, row, mb.fieldMv, mb.fieldSelect,
                static_cast<int>(s.roundingType), false);
  return addResidual(s, s.currentPlanes, mb.cbp, col, row, false, false, s.interlaced && mb.fieldDct);
}

int reconstructInter4mv(M4VDecState& s, const int16_t mv[8], int cbp, int col, int row, bool reversible) {
  const int shift = s.quarterSample ? 6 : 5;
  const Bounds bounds = vectorBounds(s, col, row, shift);
  const int r = static_cast<int>(s.roundingType);
  const int stride = static_cast<int>(s.lumaStride);
  int sumX = 0, sumY = 0;
  for (int b = 0; b < 4; ++b) {
    int vx = mv[2 * b], vy = mv[2 * b + 1];
    clampVector(vx, vy, bounds);
    int ox = (b & 1) * 8, oy = (b >> 1) * 8;
    predictLuma(s, s.referencePlanes.y, mbLuma(s, s.currentPlanes.y, col, row) + oy * stride + ox, col * 16 + ox,
                row * 16 + oy, vx, vy, 8, r, false);
    sumX += s.quarterSample ? halveTowardZero(vx) : vx;
    sumY += s.quarterSample ? halveTowardZero(vy) : vy;
  }
  predictChroma(s, s.referencePlanes, s.currentPlanes, col, row, chromaFromSum(sumX), chromaFromSum(sumY), r,
                false);
  return addResidual(s, s.currentPlanes, cbp, col, row, reversible, false, s.interlaced && s.dctType);
}

void reconstructBMacroblock(M4VDecState& s, const BMacroblock& mb, const MbInfo& colocated, int col, int row) {
  const int shift = s.quarterSample ? 6 : 5;
  const Bounds bounds = vectorBounds(s, col, row, shift);
  const int stride = static_cast<int>(s.lumaStride);
  uint8_t* lumaDst = mbLuma(s, s.bPlanes.y, col, row);
  auto halve = [&](int v) { return s.quarterSample ? halveTowardZero(v) : v; };

  if (mb.type <= 2 && mb.fieldPred) {
    bool first = true;
    for (int dir = 0; dir < 2; ++dir) {
      if ((dir == 0 && mb.type == 1) || (dir == 1 && mb.type == 0)) continue;
      predictFields(s, dir == 0 ? s.referencePlanes : s.currentPlanes, s.bPlanes, col, row, mb.fieldMv[dir],
                    mb.fieldSelect[dir], 0, !first);
      first = false;
    }
  } else if (mb.type <= 2) {
    const bool useFwd = mb.type != 1, useBwd = mb.type != 0;
    bool first = true;
    for (int dir = 0; dir < 2; ++dir) {
      if ((dir == 0 && !useFwd) || (dir == 1 && !useBwd)) continue;
      const int16_t* v = dir == 0 ? mb.forward : mb.backward;
      const Planes& ref = dir == 0 ? s.referencePlanes : s.currentPlanes;
      int vx = v[0], vy = v[1];
      clampVector(vx, vy, bounds);
      predictLuma(s, ref.y, lumaDst, col * 16, row * 16, vx, vy, 16, 0, !first);
      predictChroma(s, ref, s.bPlanes, col, row, chromaFromOne(halve(vx)), chromaFromOne(halve(vy)), 0, !first);
      first = false;
    }
  } else if (colocated.fieldPred && !isIntraType(colocated.mbType) && colocated.mbType != kMbSkipped) {
    // Field direct mode: each field's vector scaled by field distances.
    auto roundedDiv = [](int64_t a, int64_t b) { return (a + (a >= 0 ? b / 2 : -(b / 2))) / b; };
    const int64_t unit = s.fieldTimeUnit > 0 ? s.fieldTimeUnit : 1;
    const int64_t past = s.anchorTime - s.trd;
    const int64_t pp = 2 * (roundedDiv(s.anchorTime, unit) - roundedDiv(past, unit));
    const int64_t pb = 2 * (roundedDiv(s.currentTime, unit) - roundedDiv(past, unit));
    int16_t fwd[2][2], bwd[2][2];
    uint8_t fsel[2], bsel[2];
    for (int f = 0; f < 2; ++f) {
      const int sel = colocated.fieldSelect[f];
      int64_t tpp = s.topFieldFirst ? pp - sel + f : pp + sel - f;
      int64_t tpb = s.topFieldFirst ? pb - sel + f : pb + sel - f;
      if (tpp == 0) tpp = 1;
      for (int c = 0; c < 2; ++c) {
        const int64_t m = colocated.fieldMv[f][c];
        const int d = mb.type == 3 ? mb.delta[c] : 0;
        fwd[f][c] = static_cast<int16_t>(m * tpb / tpp + d);
        bwd[f][c] = static_cast<int16_t>(d ? fwd[f][c] - m : m * (tpb - tpp) / tpp);
      }
      fsel[f] = static_cast<uint8_t>(sel);
      bsel[f] = static_cast<uint8_t>(f);
    }
    predictFields(s, s.referencePlanes, s.bPlanes, col, row, fwd, fsel, 0, false);
    predictFields(s, s.currentPlanes, s.bPlanes, col, row, bwd, bsel, 0, true);
  } else {
    // Direct mode: vectors scaled from the co-located macroblock of the future anchor.
    const bool four = colocated.mbType == kMbInter4v || colocated.mbType == kMbInter4vQ;
    const bool intraColocated = isIntraType(colocated.mbType);
    const int trb = s.trb, trd = s.trd;
    int16_t fwd[8], bwd[8];
    for (int b = 0; b < 4; ++b) {
      for (int c = 0; c < 2; ++c) {
        int m = intraColocated ? 0 : colocated.mv[(four ? 2 * b : 0) + c];
        int d = mb.type == 3 ? mb.delta[c] : 0;
        int f = d + (trb * m) / trd;
        int bv = d == 0 ? ((trb - trd) * m) / trd : f - m;
        fwd[2 * b + c] = static_cast<int16_t>(f);
        bwd[2 * b + c] = static_cast<int16_t>(bv);
      }
    }
    int sums[2][2] = {};
    for (int dir = 0; dir < 2; ++dir) {
      const int16_t* v = dir == 0 ? fwd : bwd;
      const Planes& ref = dir == 0 ? s.referencePlanes : s.currentPlanes;
      for (int b = 0; b < (four ? 4 : 1); ++b) {
        int vx = v[2 * b], vy = v[2 * b + 1];
        clampVector(vx, vy, bounds);
        if (four) {
          int ox = (b & 1) * 8, oy = (b >> 1) * 8;
          predictLuma(s, ref.y, lumaDst + oy * stride + ox, col * 16 + ox, row * 16 + oy, vx, vy, 8, 0, dir == 1);
        } else {
          predictLuma(s, ref.y, lumaDst, col * 16, row * 16, vx, vy, 16, 0, dir == 1);
        }
        sums[dir][0] += halve(vx);
        sums[dir][1] += halve(vy);
      }
      int cx = four ? chromaFromSum(sums[dir][0]) : chromaFromOne(sums[dir][0]);
      int cy = four ? chromaFromSum(sums[dir][1]) : chromaFromOne(sums[dir][1]);
      predictChroma(s, ref, s.bPlanes, col, row, cx, cy, 0, dir == 1);
    }
  }
  addResidual(s, s.bPlanes, mb.cbp, col, row, false, true, s.interlaced && mb.fieldDct);
}

namespace {

// Weights of the own, the vertical and the horizontal neighbour's prediction; each
// position's three weights sum to 8.
constexpr uint8_t kObmcOwn[64] = {
    4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
constexpr uint8_t kObmcVertical[64] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
constexpr uint8_t kObmcHorizontal[64] = {
    2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};

// One 8x8 luma block predicted from its own vector and the four remote ones, blended.
void predictObmcBlock(const M4VDecState& s, uint8_t* dst, int px, int py, const int16_t own[2],
                      const int16_t (&remote)[4][2], const Bounds& bounds, int rounding) {
  const int stride = static_cast<int>(s.lumaStride);
  alignas(16) uint8_t pred[5][64];
  const int16_t* vectors[5] = {own, remote[0], remote[1], remote[2], remote[3]};
  for (int i = 0; i < 5; ++i) {
    if (i > 0 && vectors[i][0] == own[0] && vectors[i][1] == own[1]) {
      std::memcpy(pred[i], pred[0], 64);
      continue;
    }
    int vx = vectors[i][0], vy = vectors[i][1];
    clampVector(vx, vy, bounds);
    const uint8_t* src = s.referencePlanes.y + static_cast<ptrdiff_t>(py + (vy >> 1)) * stride + px + (vx >> 1);
    predictGeneric(pred[i], 8, src, stride, 8, 8, vx & 1, vy & 1, rounding, false);
  }
  for (int y = 0; y < 8; ++y) {
    const uint8_t* vert = pred[y < 4 ? 1 : 2] + y * 8;
    for (int x = 0; x < 8; ++x) {
      const int k = y * 8 + x;
      const uint8_t* horz = pred[x < 4 ? 3 : 4] + y * 8;
      dst[y * stride + x] = static_cast<uint8_t>(
          (pred[0][k] * kObmcOwn[k] + vert[x] * kObmcVertical[k] + horz[x] * kObmcHorizontal[k] + 4) >> 3);
    }
  }
}

}  // namespace

int decodeH263Residual(M4VDecState& s, int cbp, DecodedResidual& out) {
  out.cbp = 0;
  for (int b = 0; b < 6; ++b) {
    if (!(cbp & (1 << (5 - b)))) continue;
    clearBlock(s.coefficientBlock);
    uint8_t kind = 0;
    if (decodeShortHeaderCoefs(s, 0, b, 0, &kind) < 0) return -1;
    std::memcpy(out.coefs[b], s.coefficientBlock, sizeof(out.coefs[b]));
    out.kind[b] = kind;
    out.cbp |= 1 << (5 - b);
  }
  return 0;
}

void addDecodedResidual(M4VDecState& s, DecodedResidual& res, int col, int row) {
  const int lumaStride = static_cast<int>(s.lumaStride);
  for (int b = 0; b < 6; ++b) {
    if (!(res.cbp & (1 << (5 - b)))) continue;
    uint8_t* dst = b < 4 ? mbLuma(s, s.currentPlanes.y, col, row) + (b & 1) * 8 + (b >> 1) * 8 * lumaStride
                         : mbChroma(s, b == 4 ? s.currentPlanes.u : s.currentPlanes.v, col, row);
    s.idctKernels[res.kind[b]](res.coefs[b], dst, b < 4 ? lumaStride : lumaStride / 2);
  }
}

int reconstructH263Inter(M4VDecState& s, const int16_t mv[8], bool fourVectors, int cbp, int col, int row,
                         const ObmcVectors* obmc) {
  const Bounds bounds = vectorBounds(s, col, row, 5);
  const int r = static_cast<int>(s.roundingType);
  const int stride = static_cast<int>(s.lumaStride);
  if (obmc) {
    // Remote vectors are clamped with the macroblock's own bounds: the reference block
    // then stays inside the border, and past the picture edge the border repeats anyway.
    int sumX = 0, sumY = 0;
    for (int b = 0; b < 4; ++b) {
      const int ox = (b & 1) * 8, oy = (b >> 1) * 8;
      predictObmcBlock(s, mbLuma(s, s.currentPlanes.y, col, row) + oy * stride + ox, col * 16 + ox, row * 16 + oy,
                       mv + 2 * b, obmc->remote[b], bounds, r);
      int vx = mv[2 * b], vy = mv[2 * b + 1];
      clampVector(vx, vy, bounds);
      sumX += vx;
      sumY += vy;
    }
    const int cx = fourVectors ? chromaFromSum(sumX) : chromaFromOne(sumX / 4);
    const int cy = fourVectors ? chromaFromSum(sumY) : chromaFromOne(sumY / 4);
    predictChroma(s, s.referencePlanes, s.currentPlanes, col, row, cx, cy, r, false);
  } else if (!fourVectors) {
    int vx = mv[0], vy = mv[1];
    clampVector(vx, vy, bounds);
    predictLuma(s, s.referencePlanes.y, mbLuma(s, s.currentPlanes.y, col, row), col * 16, row * 16, vx, vy, 16, r,
                false);
    predictChroma(s, s.referencePlanes, s.currentPlanes, col, row, chromaFromOne(vx), chromaFromOne(vy), r, false);
  } else {
    int sumX = 0, sumY = 0;
    for (int b = 0; b < 4; ++b) {
      int vx = mv[2 * b], vy = mv[2 * b + 1];
      clampVector(vx, vy, bounds);
      int ox = (b & 1) * 8, oy = (b >> 1) * 8;
      predictLuma(s, s.referencePlanes.y, mbLuma(s, s.currentPlanes.y, col, row) + oy * stride + ox, col * 16 + ox,
                  row * 16 + oy, vx, vy, 8, r, false);
      sumX += vx;
      sumY += vy;
    }
    predictChroma(s, s.referencePlanes, s.currentPlanes, col, row, chromaFromSum(sumX), chromaFromSum(sumY), r,
                  false);
  }
  return addResidual(s, s.currentPlanes, cbp, col, row, false, false, false);
}

}  // namespace m4vdec
