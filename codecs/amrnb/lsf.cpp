// LSF dequantisation and per-subframe LP interpolation.
#include <algorithm>

#include "codecs/amrnb/internal/core.h"
#include "codecs/amrnb/internal/tables.h"

namespace amrnb {

constexpr i16 kLsfGap = 205;

void DecodeLsf3(LsfState* st, Mode mode, bool bfi, const i16* indices, i16* lsp) {
  i16 lsf[kOrder];
  if (bfi) {
    // Move the last LSFs towards the mean and estimate the residual memory.
    for (int i = 0; i < kOrder; i++)
      lsf[i] = add(mult(st->past_lsf_q[i], 29491), mult(kLsf3Mean[i], 3277));
    for (int i = 0; i < kOrder; i++) {
      i16 pred = mode == kMrSid ? st->past_r_q[i] : mult(st->past_r_q[i], kLsf3PredFac[i]);
      st->past_r_q[i] = sub(lsf[i], add(kLsf3Mean[i], pred));
    }
  } else {
    const i16* cb1 = kLsf3Cb1;
    const i16* cb3 = kLsf3Cb3;
    int idx2 = indices[1];
    if (mode == kMr475 || mode == kMr515) {
      cb3 = kLsf3Cb3Mr515;
      idx2 <<= 1;  // these modes use every second entry
    } else if (mode == kMr795) {
      cb1 = kLsf3Cb1Mr795;
    }
    i16 r[kOrder];
    std::copy_n(&cb1[indices[0] * 3], 3, r);
    std::copy_n(&kLsf3Cb2[idx2 * 3], 3, r + 3);
    std::copy_n(&cb3[indices[2] * 4], 4, r + 6);
    for (int i = 0; i < kOrder; i++) {
      i16 pred = mode == kMrSid ? st->past_r_q[i] : mult(st->past_r_q[i], kLsf3PredFac[i]);
      lsf[i] = add(r[i], add(kLsf3Mean[i], pred));
      st->past_r_q[i] = r[i];
    }
  }
  ReorderLsf(lsf, kLsfGap);
  std::copy(lsf, lsf + kOrder, st->past_lsf_q);
  LsfToLsp(lsf, lsp);
}

// 12.2 kbit/s: two LSF vectors (mid and end of frame) from five indices.
void DecodeLsf5(LsfState* st, bool bfi, const i16* indices, i16* lsp_mid, i16* lsp_end) {
  constexpr i16 kPredFac = 21299;
  i16 lsf1[kOrder], lsf2[kOrder];
  if (bfi) {
    for (int i = 0; i < kOrder; i++) {
      lsf1[i] = add(mult(st->past_lsf_q[i], 31128), mult(kLsf5Mean[i], 1639));
      lsf2[i] = lsf1[i];
    }
    for (int i = 0; i < kOrder; i++) {
      i16 t = add(kLsf5Mean[i], mult(st->past_r_q[i], kPredFac));
      st->past_r_q[i] = sub(lsf2[i], t);
    }
  } else {
    i16 r1[kOrder], r2[kOrder];
    const i16* cbs[5] = {kLsf5Cb1, kLsf5Cb2, kLsf5Cb3, kLsf5Cb4, kLsf5Cb5};
    for (int k = 0; k < 5; k++) {
      int idx = indices[k];
      bool negative = false;
      if (k == 2) {  // third index carries a sign bit
        negative = idx & 1;
        idx >>= 1;
      }
      const i16* p = &cbs[k][idx * 4];
      i16 s = negative ? -1 : 1;
      r1[2 * k] = static_cast<i16>(s * p[0]);
      r1[2 * k + 1] = static_cast<i16>(s * p[1]);
      r2[2 * k] = static_cast<i16>(s * p[2]);
      r2[2 * k + 1] = static_cast<i16>(s * p[3]);
    }
    for (int i = 0; i < kOrder; i++) {
      i16 t = add(kLsf5Mean[i], mult(st->past_r_q[i], kPredFac));
      lsf1[i] = add(r1[i], t);
      lsf2[i] = add(r2[i], t);
      st->past_r_q[i] = r2[i];
    }
  }
  ReorderLsf(lsf1, kLsfGap);
  ReorderLsf(lsf2, kLsfGap);
  std::copy(lsf2, lsf2 + kOrder, st->past_lsf_q);
  LsfToLsp(lsf1, lsp_mid);
  LsfToLsp(lsf2, lsp_end);
}

}  // namespace amrnb
