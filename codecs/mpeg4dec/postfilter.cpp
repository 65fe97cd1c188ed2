// Deblocking post-filter on a picture handed out: DC-offset mode on flat segments, a
// two-sample correction elsewhere, with each macroblock's quantiser as strength.
#include <algorithm>
#include <cstdlib>

#include "codecs/mpeg4dec/internal/context.h"

namespace m4vdec {
namespace {

void filterEdgeSamples(const uint8_t tables[2][511], uint8_t* const* px, int qp) {
  int s[10];
  for (int i = 0; i < 10; ++i) s[i] = *px[i];
  const uint8_t* flat = tables[0] + 255;
  int eq = 0;
  for (int i = 0; i < 8; ++i) eq += flat[s[i] - s[i + 1]];
  if (eq >= 6) {
    int mx = s[1], mn = s[1];
    for (int i = 2; i <= 8; ++i) {
      mx = std::max(mx, s[i]);
      mn = std::min(mn, s[i]);
    }
    if (mx - mn >= 2 * qp) return;
    const int p0 = std::abs(s[0] - s[1]) < qp ? s[0] : s[1];
    const int p9 = std::abs(s[8] - s[9]) < qp ? s[9] : s[8];
    int seq[18];  // p0 x4, s1..s8, p9 x4, padded
    for (int i = 0; i < 5; ++i) seq[i] = p0;
    for (int i = 1; i <= 8; ++i) seq[4 + i] = s[i];
    for (int i = 13; i < 18; ++i) seq[i] = p9;
    static constexpr int kW[9] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    for (int n = 1; n <= 8; ++n) {
      int sum = 8;
      for (int k = 0; k < 9; ++k) sum += kW[k] * seq[n + k];
      *px[n] = static_cast<uint8_t>(sum >> 4);
    }
    return;
  }
  if (std::abs(s[4] - s[5]) >= qp) return;
  const int a0 = 2 * s[3] - 5 * s[4] + 5 * s[5] - 2 * s[6];
  const int a1 = 2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4];
  const int a2 = 2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8];
  const int m = std::min({std::abs(a0), std::abs(a1), std::abs(a2)});
  const int a0p = a0 < 0 ? -m : m;
  int d = (5 * (a0p - a0) + 32) >> 6;
  const int h = (s[4] - s[5]) >> 1;
  if (h >= 0) {
    if (d < 0) return;
    d = std::min(d, h);
  } else {
    if (d > 0) return;
    d = std::max(d, h);
  }
  *px[4] = static_cast<uint8_t>(s[4] - d);
  *px[5] = static_cast<uint8_t>(s[5] + d);
}

void filterHorizontalEdge(const uint8_t tables[2][511], uint8_t* edge, int stride, int qp) {
  for (int x = 0; x < 8; ++x) {
    uint8_t* px[10];
    for (int i = 0; i < 10; ++i) px[i] = edge + (i - 5) * stride + x;
    filterEdgeSamples(tables, px, qp);
  }
}

void filterVerticalEdge(const uint8_t tables[2][511], uint8_t* edge, int stride, int qp) {
  for (int y = 0; y < 8; ++y) {
    uint8_t* px[10];
    for (int i = 0; i < 10; ++i) px[i] = edge + y * stride + i - 5;
    filterEdgeSamples(tables, px, qp);
  }
}

}  // namespace

int deblockPlane(const uint8_t tables[2][511], uint8_t* plane, const uint32_t* qpMap, int width, int height,
                 int stride) {
  const int w = (width + 15) / 16, bands = 2 * ((height + 15) / 16);
  for (int k = 1; k < bands; ++k) {
    const int mbRow = (k - 1) >> 1;
    for (int c = 0; c < w; ++c) {
      const int qp = static_cast<int>(qpMap[mbRow * w + c]);
      uint8_t* edge = plane + static_cast<ptrdiff_t>(8 * k) * stride + 16 * c;
      filterHorizontalEdge(tables, edge, stride, qp);
      filterHorizontalEdge(tables, edge + 8, stride, qp);
    }
  }
  for (int b = 0; b < bands; ++b) {
    uint8_t* line = plane + static_cast<ptrdiff_t>(8 * b) * stride;
    for (int c = 0; c + 1 < w; ++c) {
      const int qp = static_cast<int>(qpMap[(b >> 1) * w + c]);
      filterVerticalEdge(tables, line + 8 * (2 * c + 1), stride, qp);
      filterVerticalEdge(tables, line + 16 * (c + 1), stride, qp);
    }
  }
  return 0;
}

}  // namespace m4vdec
