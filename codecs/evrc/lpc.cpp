// Subframe LP filters: LSP interpolation with its band-edge repair, conversion
// to direct-form coefficients and the bandwidth expansion after erasures.
#include "codecs/evrc/internal/evrc.h"
#include "codecs/speechops/lpfilter.h"

namespace evrc {

using namespace speechops;

namespace {

// 0.75^i in Q15 for i = 1..10, each power rounded from the one before.
struct Expansion {
  i16 w[kOrder];
  constexpr Expansion() : w() {
    i32 p = 24576;
    for (int i = 0; i < kOrder; ++i) {
      w[i] = i16(p);
      p = (p * 24576 + 16384) >> 15;
    }
  }
};
constexpr Expansion kExpansion;

}  // namespace

void InterpolateLsp(const int16_t* prev, const int16_t* cur, int sub, int16_t* out) {
  static const i16 kWeight[kSubframes] = {5462, 16384, 27306};
  for (int i = 0; i < kOrder; ++i) {
    if (sub == 1) {
      out[i] = i16((i32(prev[i]) + cur[i]) >> 1);
    } else {
      out[i] = add(prev[i], round16(L_mult(speechops::sub(cur[i], prev[i]), kWeight[sub])));
    }
  }
  if (out[0] < 1 || out[kOrder - 1] >= 16384) {
    if (out[0] < 1) out[0] = 721;
    if (out[kOrder - 1] >= 16384) out[kOrder - 1] = 16351;
    const i16 step = mult(speechops::sub(out[kOrder - 1], out[0]), 3277);
    for (int i = 1; i < kOrder; ++i) out[i] = add(out[i - 1], step);
  }
}

void LspToLpc(const int16_t* lsp, int16_t* a) {
  i16 cosines[kOrder];
  LsfToLspFine(lsp, cosines);
  LspToLp(cosines, a);
}

void SubframeLpc(const int16_t* prev, const int16_t* cur, int sub, bool expand, int16_t* a) {
  i16 lsp[kOrder];
  InterpolateLsp(prev, cur, sub, lsp);
  LspToLpc(lsp, a);
  if (expand) WeightLp(a, kExpansion.w, a);
}

}  // namespace evrc
