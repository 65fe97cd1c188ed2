// Block coding of one macroblock: prediction and residual, transform, quantisation and a
// reconstruction identical to what a decoder forms from the written levels.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/mpeg4enc/internal/encoder.h"
#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

constexpr uint64_t kCorner4 = 0x0F0F0F0Full;  // top-left 4x4 of a raster-order mask
constexpr uint64_t kCorner2 = 0x0303ull;

// Reduced inverse transform of a block whose only nonzero coefficients are its 2x2 corner.
void InverseDct2x2(const int16_t* coef, uint8_t* pic, int stride) {
  int32_t rows[2][8];
  for (int r = 0; r < 2; ++r) {
    const int32_t x0 = coef[8 * r], x1 = coef[8 * r + 1];
    int32_t* out = rows[r];
    if (x1 == 0) {
      for (int i = 0; i < 8; ++i) out[i] = x0 * 8;
      continue;
    }
    const int32_t a = x0 * 2048 + 128;
    const int32_t b = x1 * 3406 * 181 + 128;
    const int32_t c = x1 * 2276 * 181 + 128;
    out[0] = (a + 2841 * x1) >> 8;
    out[7] = (a - 2841 * x1) >> 8;
    out[3] = (a + 565 * x1) >> 8;
    out[4] = (a - 565 * x1) >> 8;
    out[1] = (a + (b >> 8)) >> 8;
    out[6] = (a - (b >> 8)) >> 8;
    out[2] = (a + (c >> 8)) >> 8;
    out[5] = (a - (c >> 8)) >> 8;
  }
  for (int col = 0; col < 8; ++col) {
    const int32_t y0 = rows[0][col], y1 = rows[1][col];
    int32_t add[8];
    if (y1 == 0) {
      const int32_t d = (y0 + 32) >> 6;
      for (int i = 0; i < 8; ++i) add[i] = d;
    } else {
      const int32_t p = (2841 * y1 + 4) >> 3, r = (565 * y1 + 4) >> 3;
      const int32_t base = (y0 + 32) * 256;
      const int32_t e = ((p + r) * 181 + 128) >> 8, f = ((p - r) * 181 + 128) >> 8;
      const int32_t v[8] = {base + p, base + e, base + f, base + r,
                            base - r, base - f, base - e, base - p};
      for (int i = 0; i < 8; ++i) add[i] = v[i] >> 14;
    }
    for (int i = 0; i < 8; ++i) pic[i * stride + col] = Clip255(pic[i * stride + col] + add[i]);
  }
}

void AddDcOnly(int dc, uint8_t* pic, int stride) {
  const int d = (dc + 4) >> 3;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pic[y * stride + x] = Clip255(pic[y * stride + x] + d);
}

// Codes one inter block of class 1..3 whose residual is in coef; the prediction is in pic.
// Returns 0 when nothing is coded, else 1, or 2 when coded with the short scan.
int CodeInterBlock(int cls, int16_t* coef, int16_t* lev, uint8_t* pic, int stride, int q,
                   bool h263, uint64_t* nonzero) {
  // H.263 levels beyond 127 cannot be written: reconstruct from the level that is.
  const int limit = h263 ? 127 : 32767;
  const uint32_t recip = kQuantReciprocal[2 * q];
  if (cls == 1) {
    ForwardDct8x8(coef);
    const uint64_t mask = Quantize8x8(coef, lev, q, recip, false, limit);
    *nonzero = mask;
    if (!mask) return 0;
    Dequantize8x8(lev, coef, q);
    if (mask & ~kCorner4) {
      InverseDct8x8(coef, pic, stride);
      return 1;
    }
    // Only the 4x4 corner holds levels, so the dequantised block is zero elsewhere.
    if (mask & ~kCorner2) InverseDct8x8Sparse(coef, pic, stride);
    else InverseDct2x2(coef, pic, stride);
    return 2;
  }
  ForwardDct8x8Low(coef);
  const uint64_t corner = cls == 2 ? kCorner4 : kCorner2;
  uint64_t mask = Quantize8x8(coef, lev, q, recip, false, limit);
  // Outside its corner a reduced block holds no coefficients at all.
  for (uint64_t outside = mask & ~corner; outside; outside &= outside - 1)
    lev[__builtin_ctzll(outside)] = 0;
  mask &= corner;
  *nonzero = mask;
  if (!mask) return 0;
  Dequantize8x8(lev, coef, q);
  if (mask == 1) AddDcOnly(coef[0], pic, stride);
  else if (!(mask & ~kCorner2)) InverseDct2x2(coef, pic, stride);
  else InverseDct8x8Sparse(coef, pic, stride);
  return 2;
}

struct BlockPlace {
  const uint8_t* src;
  int srcStride;
  uint8_t* dst;
  uint8_t* ref;  // co-located block of the reference
  int dstStride;
};

BlockPlace Place(VideoEncoder* e, int mbx, int mby, int b) {
  BlockPlace p;
  if (b < 4) {
    const int x = mbx * 16 + (b & 1) * 8, y = mby * 16 + (b >> 1) * 8;
    p.src = e->inY + y * e->inStride + x;
    p.srcStride = e->inStride;
    p.dst = e->cur.y + y * e->lumaStride + x;
    p.ref = e->ref.y + y * e->lumaStride + x;
    p.dstStride = e->lumaStride;
  } else {
    const int x = mbx * 8, y = mby * 8;
    p.src = (b == 4 ? e->inU : e->inV) + y * e->inChromaStride + x;
    p.srcStride = e->inChromaStride;
    p.dst = (b == 4 ? e->cur.u : e->cur.v) + y * e->chromaStride + x;
    p.ref = (b == 4 ? e->ref.u : e->ref.v) + y * e->chromaStride + x;
    p.dstStride = e->chromaStride;
  }
  return p;
}

inline int ChromaComponent(int v) { return (v & 3) ? ((v | 2) >> 1) : v / 2; }

}  // namespace

const uint32_t kQuantReciprocal[64] = {
#define R(k) (65536u / (k) + 1)
    0,     0,     R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12),
    R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25),
    R(26), R(27), R(28), R(29), R(30), R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38),
    R(39), R(40), R(41), R(42), R(43), R(44), R(45), R(46), R(47), R(48), R(49), R(50), R(51),
    R(52), R(53), R(54), R(55), R(56), R(57), R(58), R(59), R(60), R(61), R(62), R(63)
#undef R
};

int DcScaler(int q, bool luma) {
  if (q <= 4) return 8;
  if (luma) {
    if (q <= 8) return 2 * q;
    if (q <= 24) return q + 8;
    return 2 * q - 16;
  }
  if (q <= 24) return (q + 13) / 2;
  return q - 6;
}

void CodeIntraMb(VideoEncoder* e, int mbx, int mby, MbCoding* out) {
  const int q = e->quant;
  const uint32_t acRecip = kQuantReciprocal[2 * q];
  out->cbp = 0;
  out->shortScan = 0;
  for (int b = 0; b < 6; ++b) {
    const BlockPlace p = Place(e, mbx, mby, b);
    int16_t* coef = e->coef + 64 * b;
    int16_t* lev = e->levels + 64 * b;
    WidenBlock8x8(coef, p.src, p.srcStride);
    ForwardDct8x8(coef);
    const int dc = coef[0];
    int dcLevel, dcRecon;
    if (!e->mpeg4) {
      dcLevel = dc < 12 ? 1 : std::min((dc + 4) >> 3, 254);
      dcRecon = 8 * dcLevel;
    } else {
      const int s = DcScaler(q, b < 4);
      // Rounded to nearest and never below 0: a decoder rejects a negative intra DC, which
      // rounding a black block's DC of 0 downwards would give.
      dcLevel = dc <= 0 ? 0 : static_cast<int>(((int64_t{dc} + s / 2) * kQuantReciprocal[s]) >> 16);
      dcRecon = std::min(dcLevel * s, 2047);
    }
    const uint64_t ac = Quantize8x8(coef, lev, q, acRecip, true, e->mpeg4 ? 32767 : 127) & ~uint64_t{1};
    lev[0] = static_cast<int16_t>(dcLevel);
    out->dcLevel[b] = static_cast<int16_t>(dcLevel);
    Dequantize8x8(lev, coef, q);
    coef[0] = static_cast<int16_t>(dcRecon);
    out->nonzero[b] = ac;
    const bool anyAc = ac != 0, outside4 = (ac & ~kCorner4) != 0;
    const uint8_t bit = static_cast<uint8_t>(0x20 >> b);
    if (anyAc) {
      out->cbp |= bit;
      if (!outside4) out->shortScan |= bit;
      InverseDct8x8Intra(coef, p.dst, p.dstStride);
    } else {
      const uint8_t v = Clip255((dcRecon + 4) >> 3);
      for (int y = 0; y < 8; ++y) std::memset(p.dst + y * p.dstStride, v, 8);
    }
  }
}

void CodeInterMb(VideoEncoder* e, int mbx, int mby, MbCoding* out) {
  const MbRecord& mb = e->mbs[mby * e->mbCols + mbx];
  const int q = e->quant;
  const int q2 = q + 2;
  const bool h263 = !e->mpeg4;
  out->cbp = 0;
  out->shortScan = 0;

  // Luma prediction straight into the reconstruction.
  const BlockPlace l0 = Place(e, mbx, mby, 0);
  const int mode = (mb.mvx & 1) + 2 * (mb.mvy & 1);
  PredictBlock16x16(l0.dst, l0.ref + (mb.mvy >> 1) * e->lumaStride + (mb.mvx >> 1),
                    e->lumaStride, mode);
  for (int b = 0; b < 4; ++b) {
    const int s = mb.sad8[b];
    const int cls = s >= 40 * q2 ? 1 : s >= 32 * q2 ? 2 : s >= 29 * q2 ? 3 : 0;
    if (!cls) continue;
    const BlockPlace p = Place(e, mbx, mby, b);
    int16_t* coef = e->coef + 64 * b;
    Residual8x8(coef, p.src, p.dst, p.srcStride, p.dstStride);
    const int coded = CodeInterBlock(cls, coef, e->levels + 64 * b, p.dst, p.dstStride, q, h263,
                                     &out->nonzero[b]);
    if (coded) out->cbp |= static_cast<uint8_t>(0x20 >> b);
    if (coded == 2) out->shortScan |= static_cast<uint8_t>(0x20 >> b);
  }

  const int cx = ChromaComponent(mb.mvx), cy = ChromaComponent(mb.mvy);
  const int cmode = (cx & 1) + 2 * (cy & 1);
  for (int b = 4; b < 6; ++b) {
    const BlockPlace p = Place(e, mbx, mby, b);
    PredictBlock8x8(p.dst, p.ref + (cy >> 1) * e->chromaStride + (cx >> 1), e->chromaStride,
                    cmode);
    int16_t* coef = e->coef + 64 * b;
    const uint32_t s = Residual8x8Sad(coef, p.src, p.dst, p.srcStride, p.dstStride);
    const int cls = s >= 40u * q2 ? 1 : s >= 33u * q2 ? 2 : s >= 29u * q2 ? 3 : 0;
    if (!cls) continue;
    const int coded = CodeInterBlock(cls, coef, e->levels + 64 * b, p.dst, p.dstStride, q, h263,
                                     &out->nonzero[b]);
    if (coded) out->cbp |= static_cast<uint8_t>(0x20 >> b);
    if (coded == 2) out->shortScan |= static_cast<uint8_t>(0x20 >> b);
  }
}

void CopySkippedMb(VideoEncoder* e, int mbx, int mby) {
  const BlockPlace l = Place(e, mbx, mby, 0);
  CopyBlock16x16(l.dst, l.ref, e->lumaStride);
  for (int b = 4; b < 6; ++b) {
    const BlockPlace p = Place(e, mbx, mby, b);
    CopyBlock8x8(p.dst, p.ref, e->chromaStride);
  }
}

}  // namespace m4venc
