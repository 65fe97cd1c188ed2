#include <algorithm>
#include <cstdlib>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvdec/internal/motion.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {

int32_t ReadMvData(WMVDecContext* ctx, MvData* out) {
  const PictureFields& p = ctx->pic;
  BitReader& r = ctx->reader;
  int index = Tables().mvdata[p.mvtab].Read(r);
  if (index < 0) return kWMVDecBitstream;
  *out = MvData{};
  out->more = index >= wmv::kMvDataWithCoefficients;
  if (out->more) index -= wmv::kMvDataWithCoefficients;
  const int unit = p.halfPel ? 2 : 1;
  if (index == wmv::kMvDataZero) return kWMVDecOk;
  if (index == wmv::kMvDataIntra) {
    out->intra = true;
    return kWMVDecOk;
  }
  if (index == wmv::kMvDataEscape) {
    out->differential.x = int16_t(int(r.GetBits(p.mvBitsX - p.halfPel)) * unit);
    out->differential.y = int16_t(int(r.GetBits(p.mvBitsY - p.halfPel)) * unit);
    return kWMVDecOk;
  }
  static const int kSizes[6] = {0, 2, 3, 4, 5, 8};
  static const int kOffsets[6] = {0, 1, 3, 7, 15, 31};
  auto component = [&](int size) {
    if (size == 0) return 0;
    const int bits = kSizes[size] - (p.halfPel && size == 5 ? 1 : 0);
    const int v = int(r.GetBits(bits));
    const int magnitude = kOffsets[size] + (v >> 1);
    return (v & 1 ? -magnitude : magnitude) * unit;
  };
  out->differential.x = int16_t(component(index % 6));
  out->differential.y = int16_t(component(index / 6));
  return kWMVDecOk;
}

int Median3(int a, int b, int c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

int Median4(int a, int b, int c, int d) {
  const int high = std::max({a, b, c, d}), low = std::min({a, b, c, d});
  return (a + b + c + d - high - low) / 2;
}

MotionVector PredictMv(WMVDecContext* ctx, const MotionVector* field, int mbx, int mby, int n,
                       bool oneMv, MotionVector differential, bool hybrid) {
  const PictureFields& p = ctx->pic;
  const int blocksWide = 2 * ctx->mbWide;
  auto at = [&](int bx, int by) {
    return bx < 0 || bx >= blocksWide ? MotionVector{} : field[size_t(by) * blocksWide + bx];
  };
  const int bx = 2 * mbx + (n & 1), by = 2 * mby + (n >> 1);
  const bool aValid = mby > 0 || n >= 2, cValid = mbx > 0 || (n & 1);
  const bool last = mbx == ctx->mbWide - 1;
  int off;
  if (oneMv)
    off = last ? -1 : 2;
  else
    off = n == 0 ? (mbx > 0 ? -1 : 1) : n == 1 ? (last ? -1 : 1) : n == 2 ? 1 : -1;
  const MotionVector left = cValid ? at(bx - 1, by) : MotionVector{};
  MotionVector above{}, predicted{};
  if (aValid) {
    above = at(bx, by - 1);
    // A picture one macroblock wide predicts a macroblock's vector from the one above alone;
    // the blocks of four-vector macroblocks still take the median, their left candidate zero.
    if (ctx->mbWide == 1 && oneMv) {
      predicted = above;
    } else {
      const MotionVector b = at(bx + off, by - 1);
      predicted = {int16_t(Median3(above.x, b.x, left.x)), int16_t(Median3(above.y, b.y, left.y))};
    }
  } else {
    predicted = left;
  }
  const int qx = 64 * mbx + 32 * (n & 1), qy = 64 * mby + 32 * (n >> 1);
  const int low = oneMv ? -60 : -28;
  predicted.x = int16_t(std::clamp(int(predicted.x), low - qx, 64 * ctx->mbWide - 4 - qx));
  predicted.y = int16_t(std::clamp(int(predicted.y), low - qy, 64 * ctx->mbHigh - 4 - qy));
  if (hybrid && aValid && cValid) {
    auto far = [&](MotionVector v) {
      return std::abs(predicted.x - v.x) + std::abs(predicted.y - v.y) > 32;
    };
    if (far(above) || far(left)) predicted = ctx->reader.GetBit() ? above : left;
  }
  auto wrap = [](int v, int half) { return ((v + half) & (2 * half - 1)) - half; };
  return {int16_t(wrap(predicted.x + differential.x, p.mvHalfX)),
          int16_t(wrap(predicted.y + differential.y, p.mvHalfY))};
}

MotionVector PullBackMv(const WMVDecContext* ctx, int x, int y, MotionVector v, int size) {
  const int width = ctx->mbWide * size, height = ctx->mbHigh * size;
  auto pull = [size](int position, int component, int limit) {
    const int at = position * size + (component >> 2);
    if (at < -size) return component - 4 * (at + size);
    if (at > limit) return component + 4 * (limit - at);
    return component;
  };
  return {int16_t(pull(x, v.x, width)), int16_t(pull(y, v.y, height))};
}

MotionVector ChromaMv(MotionVector luma, bool fastUvMc) {
  auto half = [fastUvMc](int l) {
    int c = (l + ((l & 3) == 3)) >> 1;
    if (fastUvMc && (c & 1)) c += c < 0 ? 1 : -1;
    return c;
  };
  return {int16_t(half(luma.x)), int16_t(half(luma.y))};
}

}  // namespace wmvdec
