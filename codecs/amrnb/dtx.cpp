// Receive side of discontinuous transmission: state handling and comfort noise.
#include <algorithm>
#include <cstring>

#include "codecs/amrnb/internal/core.h"
#include "codecs/amrnb/internal/tables.h"

namespace amrnb {
namespace {

const i16 kLspInit[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
const i16 kHistMeanScale[kOrder] = {20000, 20000, 20000, 20000, 20000, 18000, 16384, 8192, 0, 0};
// Level adjustment per mode (Q11).
const i16 kLogEnAdjust[9] = {-1023, -878, -732, -586, -440, -294, -148, 0, 0};

constexpr i16 kHangover = 7;
constexpr i16 kElapsedThreshold = 30;
constexpr i16 kMaxEmpty = 50;

void ComfortNoiseCode(i32* seed, i16* code) {
  std::fill(code, code + kSubframe, 0);
  for (int k = 0; k < 10; k++) {
    int pos = PseudoNoise(seed, 2) * 10 + k;
    code[pos] = PseudoNoise(seed, 1) > 0 ? 4096 : -4096;
  }
}

}  // namespace

void DtxReset(DtxDecoder* st) {
  std::memset(st, 0, sizeof(*st));
  st->true_sid_period_inv = 1 << 13;
  st->log_en = 3500;
  st->old_log_en = 3500;
  st->pn_seed = 0x70816958;
  std::copy(kLspInit, kLspInit + kOrder, st->lsp);
  std::copy(kLspInit, kLspInit + kOrder, st->lsp_old);
  for (int i = 0; i < 8; i++) std::copy(kLsf5Mean, kLsf5Mean + kOrder, st->lsf_hist + i * kOrder);
  std::fill(st->log_en_hist, st->log_en_hist + 8, st->log_en);
  st->hangover_count = kHangover;
  st->elapsed_count = 32767;
  st->global_state = kDtxActive;
}

DtxState DtxHandler(DtxDecoder* st, RxType ft) {
  DtxState next;
  const bool in_dtx = st->global_state == kDtxActive || st->global_state == kDtxMute;
  if (ft == kRxSidFirst || ft == kRxSidUpdate || ft == kRxSidBad ||
      (in_dtx && (ft == kRxNoData || ft == kRxSpeechBad || ft == kRxOnset))) {
    next = kDtxActive;
    if (st->global_state == kDtxMute &&
        (ft == kRxSidBad || ft == kRxSidFirst || ft == kRxOnset || ft == kRxNoData))
      next = kDtxMute;
    st->since_last_sid = add(st->since_last_sid, 1);
    if (ft != kRxSidUpdate && st->since_last_sid > kMaxEmpty) next = kDtxMute;
  } else {
    next = kDtxSpeech;
    st->since_last_sid = 0;
  }

  if (!st->data_updated && ft == kRxSidUpdate) st->elapsed_count = 0;
  st->elapsed_count = add(st->elapsed_count, 1);
  st->hangover_added = false;

  bool enc_speech = true;
  if (ft == kRxSidFirst || ft == kRxSidUpdate || ft == kRxSidBad || ft == kRxOnset ||
      ft == kRxNoData) {
    enc_speech = ft == kRxNoData && next == kDtxSpeech;
  }
  if (enc_speech) {
    st->hangover_count = kHangover;
  } else if (st->elapsed_count > kElapsedThreshold) {
    st->hangover_added = true;
    st->elapsed_count = 0;
    st->hangover_count = 0;
  } else if (st->hangover_count == 0) {
    st->elapsed_count = 0;
  } else {
    st->hangover_count--;
  }

  if (next != kDtxSpeech) {
    st->sid_frame = false;
    st->valid_data = false;
    if (ft == kRxSidFirst) {
      st->sid_frame = true;
    } else if (ft == kRxSidUpdate) {
      st->sid_frame = true;
      st->valid_data = true;
    } else if (ft == kRxSidBad) {
      st->sid_frame = true;
      st->hangover_added = false;  // keep the old parameters
    }
  }
  return next;
}

void DtxDecode(DtxDecoder* st, i16* mem_syn, LsfState* lsf_state, GainPredictor* pred,
               CbGainAverage* aver, DtxState new_state, Mode mode, const i16* params, i16* synth,
               i16* a_t) {
  if (st->hangover_added && st->sid_frame) {
    // Parameters from the decoder's own history of the last eight frames.
    st->log_en_adjust = kLogEnAdjust[mode];
    int ptr = st->lsf_hist_ptr + kOrder;
    if (ptr == 80) ptr = 0;
    std::copy_n(&st->lsf_hist[st->lsf_hist_ptr], kOrder, &st->lsf_hist[ptr]);
    ptr = st->log_en_hist_ptr + 1;
    if (ptr == 8) ptr = 0;
    st->log_en_hist[ptr] = st->log_en_hist[st->log_en_hist_ptr];

    st->log_en = 0;
    i32 sum[kOrder] = {};
    for (int i = 0; i < 8; i++) {
      st->log_en = add(st->log_en, shr(st->log_en_hist[i], 3));
      for (int j = 0; j < kOrder; j++) sum[j] = L_add(sum[j], st->lsf_hist[i * kOrder + j]);
    }
    i16 lsf[kOrder];
    for (int j = 0; j < kOrder; j++) lsf[j] = extract_l(L_shr(sum[j], 3));
    LsfToLsp(lsf, st->lsp);
    st->log_en = sub(st->log_en, st->log_en_adjust);

    std::copy(st->lsf_hist, st->lsf_hist + 80, st->lsf_hist_mean);
    for (int i = 0; i < kOrder; i++) {
      i32 m = 0;
      for (int j = 0; j < 8; j++) m = L_add(m, st->lsf_hist_mean[i + j * kOrder]);
      i16 mean = extract_l(L_shr(m, 3));
      for (int j = 0; j < 8; j++) {
        i16& v = st->lsf_hist_mean[i + j * kOrder];
        v = mult(sub(v, mean), kHistMeanScale[i]);
        const bool negative = v < 0;
        v = abs_s(v);
        if (v > 655) v = add(655, shr(sub(v, 655), 2));
        if (v > 1310) v = 1310;
        if (negative) v = negate(v);
      }
    }
  }

  if (st->sid_frame) {
    std::copy(st->lsp, st->lsp + kOrder, st->lsp_old);
    st->old_log_en = st->log_en;
    if (st->valid_data) {
      i16 len = std::min<i16>(st->since_last_sid, 32);
      st->since_last_sid = 0;
      st->true_sid_period_inv = len >= 2 ? div_s(1 << 10, shl(len, 10)) : 1 << 14;

      std::copy_n(&kLsfSidInitResidual[params[0] * kOrder], kOrder, lsf_state->past_r_q);
      DecodeLsf3(lsf_state, kMrSid, false, &params[1], st->lsp);
      std::fill(lsf_state->past_r_q, lsf_state->past_r_q + kOrder, 0);

      const i16 energy_index = params[4];
      st->log_en = sub(shl(energy_index, 9), 5120);
      if (energy_index == 0) st->log_en = kMin16;
      if (!st->data_updated || st->global_state == kDtxSpeech) {
        std::copy(st->lsp, st->lsp + kOrder, st->lsp_old);
        st->old_log_en = st->log_en;
      }
    }
    i16 ma = sub(shr(st->log_en, 1), 9000);
    ma = std::clamp<i16>(ma, -14436, 0);
    std::fill(pred->past_qua_en, pred->past_qua_en + 4, ma);
    std::fill(pred->past_qua_en_mr122, pred->past_qua_en_mr122 + 4, mult(5443, ma));
  }

  st->log_en_adjust = add(mult(st->log_en_adjust, 29491),
                          shr(mult(shl(kLogEnAdjust[mode], 5), 3277), 5));

  // Interpolate the parameters from the previous to the current SID.
  i16 fac = shl(add(1, st->since_last_sid), 10);
  fac = mult(fac, st->true_sid_period_inv);
  if (fac > 1024) fac = 1024;
  fac = shl(fac, 4);
  i32 log_en_int = L_mult(fac, st->log_en);
  i16 lsp_int[kOrder];
  for (int i = 0; i < kOrder; i++) lsp_int[i] = mult(fac, st->lsp[i]);
  fac = sub(16384, fac);
  log_en_int = L_mac(log_en_int, fac, st->old_log_en);
  for (int i = 0; i < kOrder; i++) {
    lsp_int[i] = add(lsp_int[i], mult(fac, st->lsp_old[i]));
    lsp_int[i] = shl(lsp_int[i], 1);
  }

  i16 variab = sub(st->log_pg_mean, 2457);
  variab = sub(4096, mult(variab, 9830));
  variab = std::clamp<i16>(variab, 0, 4096);
  variab = shl(variab, 3);
  const int vindex = PseudoNoise(&st->pn_seed, 3);

  i16 lsf_int[kOrder], lsf_var[kOrder];
  LspToLsf(lsp_int, lsf_int);
  for (int i = 0; i < kOrder; i++)
    lsf_var[i] = add(lsf_int[i], mult(variab, st->lsf_hist_mean[i + vindex * kOrder]));
  ReorderLsf(lsf_int, 205);
  ReorderLsf(lsf_var, 205);
  std::copy(lsf_int, lsf_int + kOrder, lsf_state->past_lsf_q);
  i16 lsp_var[kOrder];
  LsfToLsp(lsf_int, lsp_int);
  LsfToLsp(lsf_var, lsp_var);

  i16 acoeff[kOrder1], acoeff_var[kOrder1];
  LspToLp(lsp_int, acoeff);
  LspToLp(lsp_var, acoeff_var);
  for (int i = 0; i < 4; i++) std::copy(acoeff, acoeff + kOrder1, a_t + i * kOrder1);

  i16 refl[kOrder];
  LpToReflection(acoeff + 1, refl);
  i16 pred_err = kMax16;
  for (int i = 0; i < kOrder; i++) pred_err = mult(pred_err, sub(kMax16, mult(refl[i], refl[i])));
  i16 pg_e, pg_m;
  Log2(L_deposit_l(pred_err), &pg_e, &pg_m);
  i16 log_pg = shl(sub(pg_e, 15), 12);
  log_pg = shr(sub(0, add(log_pg, shr(pg_m, 3))), 1);
  st->log_pg_mean = add(mult(29491, st->log_pg_mean), mult(3277, log_pg));

  log_en_int = L_shr(log_en_int, 10);
  log_en_int = L_add(log_en_int, 4 * 65536);
  log_en_int = L_sub(log_en_int, L_shl(L_deposit_l(log_pg), 4));
  log_en_int = L_add(log_en_int, L_shl(L_deposit_l(st->log_en_adjust), 5));
  i16 e = extract_h(log_en_int);
  i16 m = extract_l(L_shr(L_sub(log_en_int, L_deposit_h(e)), 1));
  i16 level = extract_l(Pow2(e, m));

  for (int i = 0; i < 4; i++) {
    i16 ex[kSubframe];
    ComfortNoiseCode(&st->pn_seed, ex);
    for (int j = 0; j < kSubframe; j++) ex[j] = mult(level, ex[j]);
    SynthesisFilter(acoeff_var, ex, synth + i * kSubframe, kSubframe, mem_syn, true);
  }

  aver->hang_var = 20;
  aver->hang_count = 0;

  if (new_state == kDtxMute) {
    i16 len = std::min<i16>(st->since_last_sid, 32);
    if (len <= 0) len = 8;
    st->true_sid_period_inv = div_s(1 << 10, shl(len, 10));
    st->since_last_sid = 0;
    std::copy(st->lsp, st->lsp + kOrder, st->lsp_old);
    st->old_log_en = st->log_en;
    st->log_en = sub(st->log_en, 256);
  }
  if (st->sid_frame && (st->valid_data || st->hangover_added)) {
    st->since_last_sid = 0;
    st->data_updated = true;
  }
}

void DtxActivityUpdate(DtxDecoder* st, const i16* lsf, const i16* frame) {
  st->lsf_hist_ptr = static_cast<i16>(st->lsf_hist_ptr + kOrder);
  if (st->lsf_hist_ptr == 80) st->lsf_hist_ptr = 0;
  std::copy(lsf, lsf + kOrder, &st->lsf_hist[st->lsf_hist_ptr]);

  i32 en = 0;
  for (int i = 0; i < kFrame; i++) en = L_mac(en, frame[i], frame[i]);
  i16 e, m;
  Log2(en, &e, &m);
  i16 log_en = shl(e, 10);
  log_en = add(log_en, shr(m, 5));
  log_en = sub(log_en, 8521);
  st->log_en_hist_ptr = static_cast<i16>(st->log_en_hist_ptr + 1);
  if (st->log_en_hist_ptr == 8) st->log_en_hist_ptr = 0;
  st->log_en_hist[st->log_en_hist_ptr] = log_en;
}

}  // namespace amrnb
