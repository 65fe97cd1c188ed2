#include "display/convert/tables.h"

#include <algorithm>

namespace display {

namespace {

struct Matrix {
  int64_t gain, vr, vg, ub, ug, roff, goff, boff;
};
constexpr Matrix kMatrices[4] = {
    {76605, 105048, 53510, 132796, 25788, 14671780, 8924535, 18223517},  // BT.601 limited
    {65536, 89850, 45744, 113508, 22020, 11500782, 8673821, 14529069},   // BT.601 full
    {76605, 117952, 35062, 138982, 14031, 16323497, 5058226, 19015401},  // BT.709 limited
    {65536, 103206, 30677, 121609, 12275, 13210380, 5497894, 15565901},  // BT.709 full
};

constexpr int64_t kHalf = 32768, kOne = 65536;

// Negative adjustments count half (rounded towards minus infinity).
int Soften(int v) { return v >= 0 ? v : v >> 1; }

void Put32(std::vector<uint8_t>& b, int at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}

// Upper half of `hi` joined with the lower half of `lo`.
uint32_t Halves(int64_t hi, int64_t lo) {
  return (uint32_t(hi) & 0xFFFF0000u) | (uint32_t(lo) & 0xFFFFu);
}

}  // namespace

int64_t PullProduct(int64_t x, int64_t y) {
  const int64_t m = y < 0 ? -y : y;
  const int64_t r = (m >> 8) * x + (((m & 255) * x + 128) >> 8);
  return y < 0 ? -r : r;
}

int BuildRgbTables(int matrix, const Side& dst, Adjust a, RgbTables& t) {
  const bool sixteen = dst.bitsPerPixel == 16;
  int base[3], chanShift[3];
  for (int c = 0; c < 3; ++c) {
    if (sixteen) {
      if (dst.bits[c] != 5 && dst.bits[c] != 6) return kBlitBadFormat;
      chanShift[c] = 8 - dst.bits[c];
      base[c] = dst.bits[c] == 5 ? 64 : 288;
    } else {
      chanShift[c] = 0;
      base[c] = 512;
    }
    t.shift[c] = 20 + chanShift[c];
  }
  t.block.assign(sixteen ? 3552 : 4352, 0);
  if (sixteen) {
    for (int i = -64; i < 96; ++i) t.block[64 + i] = uint8_t(std::clamp(i, 0, 31));
    for (int i = -128; i < 192; ++i) t.block[288 + i] = uint8_t(std::clamp(i, 0, 63));
    t.yTable = 480, t.uTable = 1504, t.vTable = 2528;
  } else {
    for (int i = -512; i < 768; ++i) t.block[512 + i] = uint8_t(std::clamp(i, 0, 255));
    t.yTable = 1280, t.uTable = 2304, t.vTable = 3328;
  }

  const Matrix& m = kMatrices[matrix & 3];
  const int c1 = Soften(a.contrast), s1 = Soften(a.saturation);
  const int64_t fc = (c1 + 64) * 4, fs = (s1 + 64) * 4;
  auto chroma = [&](int64_t k) { return ((k * fs) >> 8) * fc >> 8; };
  const int64_t gain = (m.gain * fc) >> 8;
  const int64_t vr = chroma(m.vr), vg = chroma(m.vg), ub = chroma(m.ub), ug = chroma(m.ug);
  // Constants: brightness through the gain, saturation kept neutral at mid-grey chroma,
  // then pulled towards 128.0 by the contrast.
  auto pull = [&](int64_t k) { return k + PullProduct(-4 * c1, 128 * kOne - k); };
  const int64_t bc = pull(a.brightness * gain - m.boff - 2 * s1 * m.ub);
  const int64_t rc = pull(a.brightness * gain - m.roff - 2 * s1 * m.vr);
  const int64_t gc = pull(m.goff + a.brightness * gain + kHalf + 2 * s1 * (m.ug + m.vg));
  // Each constant carries its clip table's base at the channel's shift.
  const int64_t rb = int64_t(base[0]) << (16 + chanShift[0]);
  const int64_t gb = int64_t(base[1]) << (16 + chanShift[1]);
  const int64_t bb = int64_t(base[2]) << (16 + chanShift[2]);
  for (int64_t i = 0; i < 256; ++i) {
    Put32(t.block, t.yTable + 4 * int(i), uint32_t((i * gain) << 4));
    Put32(t.block, t.uTable + 4 * int(i),
          Halves((bc + bb + kHalf) * 16 + i * ub * 16, (-i * ug) >> 12));
    Put32(t.block, t.vTable + 4 * int(i),
          Halves((rc + rb + kHalf) * 16 + i * vr * 16, (gc + gb - i * vg) >> 12));
  }
  return kBlitOk;
}

std::vector<uint8_t> BuildLevelTable(bool srcFull, bool dstFull, Adjust a) {
  int64_t lg = kOne, lb = int64_t(a.brightness) * kOne, cg = kOne, cb = 0;
  if (srcFull && !dstFull) {
    lg = 56066, lb = int64_t(a.brightness + 16) * kOne, cg = 57344, cb = 16 * kOne;
  } else if (!srcFull && dstFull) {
    lg = 76608, lb = int64_t(a.brightness) * kOne - 1225728, cg = 74901, cb = -1198372;
  }
  const int c1 = Soften(a.contrast), s1 = Soften(a.saturation);
  const int64_t fc = (c1 + 64) * 4, fs = (s1 + 64) * 4;
  auto pull = [&](int64_t k) { return k + PullProduct(-4 * c1, 128 * kOne - k); };
  const int64_t lumaGain = (lg * fc) >> 8;
  const int64_t chromaGain = ((cg * fs) >> 8) * fc >> 8;
  const int64_t lumaBase = pull(lb);
  const int64_t chromaBase = pull(cb - 2 * s1 * cg);
  std::vector<uint8_t> t(512);
  for (int64_t i = 0; i < 256; ++i) {
    t[size_t(i)] = uint8_t(std::clamp<int64_t>((lumaBase + kHalf + i * lumaGain) >> 16, 0, 255));
    t[size_t(256 + i)] =
        uint8_t(std::clamp<int64_t>((chromaBase + kHalf + i * chromaGain) >> 16, 0, 255));
  }
  return t;
}

}  // namespace display
