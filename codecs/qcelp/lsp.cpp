// LSP handling: the eighth-rate and erasure predictors, spacing, interpolation
// and the conversion to direct-form coefficients.
#include <cmath>

#include "codecs/qcelp/internal/qcelp.h"

namespace qcelp {

const int16_t kMeanLsp[kOrder] = {1489, 2979, 4468, 5958, 7447, 8937, 10426, 11916, 13405, 14895};

namespace {

// cos(pi x / 16384) in Q15 for x = 0, 64, ..., 16384.
struct CosineTable {
  int16_t v[257];
  CosineTable() {
    for (int i = 0; i <= 256; ++i) {
      const long r = std::lround(32767.0 * std::cos(M_PI * i / 256.0));
      v[i] = static_cast<int16_t>(r);
    }
  }
};
// Built on first use, so that a program that decodes no speech does not pay for the cosines
// as it starts.
const CosineTable& Cosines() {
  static const CosineTable table;
  return table;
}

int32_t Cosine(const CosineTable& table, int lsp) {
  if (lsp < 0) lsp = 0;
  if (lsp > 16384) lsp = 16384;
  const int i = lsp >> 6, f = lsp & 63;
  if (i == 256) return table.v[256];
  return table.v[i] + (((table.v[i + 1] - table.v[i]) * f) >> 6);
}

}  // namespace

void LspToLpc(const int16_t in[kOrder], int32_t lpc[kOrder]) {
  int16_t lsp[kOrder];
  for (int k = 0; k < kOrder; ++k) lsp[k] = in[k];
  // Out-of-range ends are repaired and the inner frequencies respaced evenly.
  bool repaired = false;
  if (lsp[0] < 1) lsp[0] = 721, repaired = true;
  if (lsp[9] >= 16384) lsp[9] = 16351, repaired = true;
  if (repaired) {
    const int step = ((lsp[9] - lsp[0]) * 1 + 5) / 10;
    for (int k = 1; k < 9; ++k) lsp[k] = static_cast<int16_t>(lsp[k - 1] + step);
  }
  // Products of the second-order sections of the even and odd frequencies, Q24.
  int64_t p[12] = {1 << 24}, q[12] = {1 << 24};
  const CosineTable& cosines = Cosines();
  for (int s = 0; s < 5; ++s) {
    const int64_t cp = Cosine(cosines, lsp[2 * s]), cq = Cosine(cosines, lsp[2 * s + 1]);
    for (int k = 2 * s + 2; k >= 1; --k) {
      p[k] += -((2 * cp * p[k - 1]) >> 15) + (k >= 2 ? p[k - 2] : 0);
      q[k] += -((2 * cq * q[k - 1]) >> 15) + (k >= 2 ? q[k - 2] : 0);
    }
  }
  for (int k = 1; k <= kOrder; ++k) {
    const int64_t pk = p[k] + p[k - 1];  // times (1 + z^-1)
    const int64_t qk = q[k] - q[k - 1];  // times (1 - z^-1)
    lpc[k - 1] = static_cast<int32_t>(((pk + qk) / 2 + (1 << 9)) >> 10);
  }
}

}  // namespace qcelp
