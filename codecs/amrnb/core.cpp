// Speech decoder: LP synthesis with adaptive and algebraic codebooks, gain
// prediction, bad-frame concealment and background-noise smoothing.
#include <algorithm>
#include <cstring>

#include "codecs/amrnb/internal/core.h"
#include "codecs/amrnb/internal/tables.h"

namespace amrnb {

void DecodeLsf5(LsfState* st, bool bfi, const i16* indices, i16* lsp_mid, i16* lsp_end);

namespace {

const i16 kLspInit[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
const i16 kGray[8] = {0, 1, 3, 2, 5, 6, 4, 7};  // Gray code to position
// Pairs of first positions for Decode2Pulses9: two entries per subframe, with a second set of
// eight chosen by the top bit of the index.
const i16 kTrackStart[16] = {0, 2, 0, 3, 0, 2, 0, 3, 1, 3, 2, 4, 1, 4, 1, 4};
// Q15 damping factors indexed by DecoderState::state, which stays within 0..6. At state 4 the
// pitch gain falls to about 0.3 of its base while the code gain still keeps 0.98.
const i16 kPitchDown[7] = {32767, 32112, 32112, 26214, 9830, 6553, 6553};
const i16 kCodeDown[7] = {32767, 32112, 32112, 32112, 32112, 32112, 22937};
// Weights of the last four quantised energies, newest first. The 12.2 kbit/s set is the same
// filter on a coarser scale: 5571 / 8192 is 0.68 and 44 / 64 is 0.69.
const i16 kPred[4] = {5571, 4751, 2785, 1556};
const i16 kPredMr122[4] = {44, 37, 22, 12};

constexpr i16 kSharpMax = 13017;
constexpr i16 kPitMin = 20;
constexpr i16 kPitMinMr122 = 18;

bool IsLowRate(Mode m) { return m == kMr475 || m == kMr515 || m == kMr59; }

// ---- LP interpolation -------------------------------------------------------

void InterpolateLp1to3(const i16* old_lsp, const i16* new_lsp, i16* a_t) {
  i16 lsp[kOrder];
  // Subframes 1 to 4 take 1/4, 1/2, 3/4 and all of the new spectrum. For an old value of 1000 and
  // a new one of 2000 that is 1250, 1500, 1750 and 2000.
  for (int i = 0; i < kOrder; i++)
    lsp[i] = add(shr(new_lsp[i], 2), sub(old_lsp[i], shr(old_lsp[i], 2)));
  LspToLp(lsp, a_t);
  for (int i = 0; i < kOrder; i++) lsp[i] = add(shr(old_lsp[i], 1), shr(new_lsp[i], 1));
  LspToLp(lsp, a_t + kOrder1);
  for (int i = 0; i < kOrder; i++)
    lsp[i] = add(shr(old_lsp[i], 2), sub(new_lsp[i], shr(new_lsp[i], 2)));
  LspToLp(lsp, a_t + 2 * kOrder1);
  LspToLp(new_lsp, a_t + 3 * kOrder1);
}

// Used when a frame carries two spectra: subframes 2 and 4 take the transmitted ones as they are,
// and 1 and 3 lie halfway to the spectrum before.
void InterpolateLp1and3(const i16* old_lsp, const i16* mid, const i16* new_lsp, i16* a_t) {
  i16 lsp[kOrder];
  for (int i = 0; i < kOrder; i++) lsp[i] = add(shr(mid[i], 1), shr(old_lsp[i], 1));
  LspToLp(lsp, a_t);
  LspToLp(mid, a_t + kOrder1);
  for (int i = 0; i < kOrder; i++) lsp[i] = add(shr(mid[i], 1), shr(new_lsp[i], 1));
  LspToLp(lsp, a_t + 2 * kOrder1);
  LspToLp(new_lsp, a_t + 3 * kOrder1);
}

// sf is the subframe's sample offset (0, 40, 80 or 120), not its number. Old 400 and new 800 give
// 500, 600, 700 and 800.
void InterpolateLsf(const i16* old_lsf, const i16* new_lsf, int sf, i16* out) {
  for (int i = 0; i < kOrder; i++) {
    switch (sf) {
      case 0: out[i] = add(sub(old_lsf[i], shr(old_lsf[i], 2)), shr(new_lsf[i], 2)); break;
      case 40: out[i] = add(shr(old_lsf[i], 1), shr(new_lsf[i], 1)); break;
      case 80: out[i] = add(shr(old_lsf[i], 2), sub(new_lsf[i], shr(new_lsf[i], 2))); break;
      default: out[i] = new_lsf[i]; break;
    }
  }
}

// ---- pitch lag ----------------------------------------------------------------

void DecodeLag6(int index, int prev_t0, bool relative, int* t0, int* frac) {
  if (!relative) {
    // Short lags step by a sixth of a sample, long ones by a whole sample: 462 gives lag 94 with
    // fraction 3, and 463 gives lag 95 with fraction 0.
    if (index < 463) {
      *t0 = (index + 5) / 6 + 17;
      *frac = index - *t0 * 6 + 105;
    } else {
      *t0 = index - 368;
      *frac = 0;
    }
    return;
  }
  // The window spans ten lags around the previous one. When it would pass kPitMax it is moved down
  // as a whole, so the index keeps its meaning relative to t0_min.
  int t0_min = std::max(prev_t0 - 5, int(kPitMinMr122));
  int t0_max = t0_min + 9;
  if (t0_max > kPitMax) {
    t0_max = kPitMax;
    t0_min = t0_max - 9;
  }
  // Index 1 gives t0_min with fraction -2 and index 60 gives t0_min + 9 with fraction 3.
  // AMRCoreDecode discards the lag for an index of 61 or more.
  int i = (index + 5) / 6 - 1;
  *t0 = i + t0_min;
  *frac = index - 3 - i * 6;
}

void DecodeLag3(int index, int t0_min, int t0_max, bool relative, int prev_t0, bool four_bit,
                int* t0, int* frac) {
  if (!relative) {
    // Thirds of a sample up to index 196, which gives lag 85 with fraction -1; from 197, lag 85
    // exactly, whole samples follow.
    if (index < 197) {
      *t0 = (index + 2) / 3 + 19;
      *frac = index - *t0 * 3 + 58;
    } else {
      *t0 = index - 112;
      *frac = 0;
    }
  } else if (!four_bit) {
    // Index 0 gives t0_min - 1 with fraction 1, which is two thirds below t0_min; index 2 gives
    // t0_min exactly.
    int i = (index + 2) / 3 - 1;
    *t0 = i + t0_min;
    *frac = index - 2 - i * 3;
  } else {
    int lag = prev_t0;
    // Moves the centre so that lag - 5 to lag + 4, all that four bits can reach, stays inside
    // t0_min..t0_max.
    if (lag - t0_min > 5) lag = t0_min + 5;
    if (t0_max - lag > 4) lag = t0_max - 4;
    // The 16 values are fine near the centre and coarse outside: 0..3 give lag - 5 to lag - 2,
    // 4..11 step by thirds, and 12..15 give lag + 1 to lag + 4. Index 7, for example, gives lag -
    // 1 with fraction 1.
    if (index < 4) {
      *t0 = lag - 5 + index;
      *frac = 0;
    } else if (index < 12) {
      int i = (index - 2) / 3;
      *t0 = i + lag - 2;
      *frac = index - 3 - i * 3;
    } else {
      *t0 = index - 11 + lag;
      *frac = 0;
    }
  }
}

// ---- algebraic codebooks ------------------------------------------------------

void SetPulses(i16* code, const int* pos, int signs, int n) {
  // The lowest sign bit belongs to the first pulse, and 1 means positive. Pulses are assigned, not
  // added, so of two on the same position the last one stands.
  for (int j = 0; j < n; j++, signs >>= 1) code[pos[j]] = (signs & 1) ? 8191 : -8192;
}

void Decode2Pulses9(int subframe, int signs, int index, i16* code) {
  // Bit 6 gives j = 0 or 8, the half of kTrackStart. Index 74 in subframe 1 has j = 8 and yields
  // the positions 2 * 5 + 2 = 12 and 1 * 5 + 4 = 9.
  int j = (index & 64) >> 3;
  int pos[2];
  pos[0] = (index & 7) * 5 + kTrackStart[j + subframe * 2];
  pos[1] = ((index >> 3) & 7) * 5 + kTrackStart[j + subframe * 2 + 1];
  SetPulses(code, pos, signs, 2);
}

void Decode2Pulses11(int signs, int index, i16* code) {
  int pos[2];
  int j = index & 1;
  index >>= 1;
  pos[0] = (index & 7) * 5 + 1 + j * 2;
  index >>= 3;
  j = index & 3;
  index >>= 2;
  // The second pulse lies on track 0, 1, 2 or 4, so selector 3 has to skip to 4. The largest
  // position is 7 * 5 + 4 = 39, the last of the subframe.
  pos[1] = (index & 7) * 5 + (j == 3 ? 4 : j);
  SetPulses(code, pos, signs, 2);
}

void Decode3Pulses14(int signs, int index, i16* code) {
  int pos[3];
  pos[0] = (index & 7) * 5;
  index >>= 3;
  int j = index & 1;
  index >>= 1;
  // One bit moves this pulse between tracks 1 and 3, and the next selector moves the third between
  // 2 and 4, so the three pulses can't meet.
  pos[1] = (index & 7) * 5 + 1 + j * 2;
  index >>= 3;
  j = index & 1;
  index >>= 1;
  pos[2] = (index & 7) * 5 + 2 + j * 2;
  SetPulses(code, pos, signs, 3);
}

void Decode4Pulses17(int signs, int index, i16* code) {
  int pos[4];
  // In Gray order neighbouring positions differ in one bit: positions 3 and 4 have the codes 010
  // and 110, so some single bit errors move a pulse by one step only.
  pos[0] = kGray[index & 7] * 5;
  index >>= 3;
  pos[1] = kGray[index & 7] * 5 + 1;
  index >>= 3;
  pos[2] = kGray[index & 7] * 5 + 2;
  index >>= 3;
  int j = index & 1;
  index >>= 1;
  pos[3] = kGray[index & 7] * 5 + 3 + j;
  SetPulses(code, pos, signs, 4);
}

// 10.2 kbit/s: three pulse positions packed in 10 bits (or two in 7).
void Unpack3Positions(int msbs, int lsbs, int i1, int i2, int i3, int* pos) {
  // Three digits of base 5 make 125 combinations, but seven bits reach 127, so the two spare
  // values are clamped. With msbs 37 and lsbs 5 the digits are 2, 2 and 1, and the positions
  // become 5, 4 and 3.
  if (msbs > 124) msbs = 124;
  int ia = msbs % 25;
  pos[i1] = (ia % 5) * 2 + (lsbs & 1);
  pos[i2] = (ia / 5) * 2 + ((lsbs & 3) >> 1);
  pos[i3] = (msbs / 25) * 2 + (lsbs >> 2);
}

void Decode8Pulses31(const i16* index, i16* code) {
  int cw[8];
  Unpack3Positions(index[4] >> 3, index[4] & 7, 0, 4, 1, cw);
  Unpack3Positions(index[5] >> 3, index[5] & 7, 2, 6, 5, cw);
  int msbs = index[6] >> 2, lsbs = index[6] & 3;
  // Maps the 32 values of five bits onto 0..24, two digits of base 5; 31 gives 787 >> 5 = 24.
  int m24 = (msbs * 25 + 12) >> 5;
  int ib = m24 % 5;
  // Odd rows run backwards, so successive codes stay neighbours: 4 is row 0, column 4, and 5 is
  // row 1, column 4.
  if ((m24 / 5) & 1) ib = 4 - ib;
  cw[3] = ib * 2 + (lsbs & 1);
  cw[7] = (m24 / 5) * 2 + (lsbs >> 1);
  for (int j = 0; j < 4; j++) {
    int pos1 = cw[j] * 4 + j;
    i16 sign = index[j] == 0 ? 8191 : -8191;
    int pos2 = cw[j + 4] * 4 + j;
    code[pos1] = sign;
    // Only the first pulse of a track has a sign bit. The order of the two positions carries the
    // other: a second pulse that lies before the first has the opposite sign.
    if (pos2 < pos1) sign = negate(sign);
    // Both pulses may share a position, and then they add up to one of double height.
    code[pos2] = add(code[pos2], sign);
  }
}

void Decode10Pulses35(const i16* index, i16* code) {
  for (int j = 0; j < 5; j++) {
    // The first five indices hold a sign in bit 3 above the Gray-coded position. The second five
    // give a position only, and its order against the first supplies the sign.
    int pos1 = kGray[index[j] & 7] * 5 + j;
    i16 sign = ((index[j] >> 3) & 1) ? -4096 : 4096;
    code[pos1] = sign;
    int pos2 = kGray[index[j + 5] & 7] * 5 + j;
    if (pos2 < pos1) sign = negate(sign);
    code[pos2] = add(code[pos2], sign);
  }
}

// ---- gains --------------------------------------------------------------------

void PredictorUpdate(GainPredictor* p, i16 ener_mr122, i16 ener) {
  // Shifts from the old end so that nothing is overwritten before it has moved. Both histories
  // advance together, whichever mode is active, so the mode may change between frames.
  for (int i = 3; i > 0; i--) {
    p->past_qua_en[i] = p->past_qua_en[i - 1];
    p->past_qua_en_mr122[i] = p->past_qua_en_mr122[i - 1];
  }
  p->past_qua_en_mr122[0] = ener_mr122;
  p->past_qua_en[0] = ener;
}

// Predicted code gain (exponent, fraction) from the energy of the codebook
// vector and the past quantised energies.
void PredictGain(const GainPredictor* p, Mode mode, const i16* code, i16* exp_g, i16* frac_g) {
  i32 ener_code = 0;
  for (int i = 0; i < kSubframe; i++) ener_code = L_mac(ener_code, code[i], code[i]);
  if (mode == kMr122) {
    ener_code = L_mult(round16(ener_code), 26214);
    i16 e, f;
    Log2(ener_code, &e, &f);
    ener_code = L_Comp(sub(e, 30), f);
    i32 ener = 783741;
    for (int i = 0; i < 4; i++) ener = L_mac(ener, p->past_qua_en_mr122[i], kPredMr122[i]);
    // Prediction minus the energy of the codebook vector, still as a logarithm of energy; halving
    // it is the square root that leads to a gain.
    ener = L_shr(L_sub(ener, ener_code), 1);
    L_Extract(ener, exp_g, frac_g);
    return;
  }
  int exp_code = norm_l(ener_code);
  ener_code = L_shl(ener_code, exp_code);
  i16 e, f;
  Log2Norm(ener_code, exp_code, &e, &f);
  // Turns log2 of the energy into negative decibels: 24660 / 8192 is 3.01, the decibels per
  // doubling of energy.
  i32 t = Mpy_32_16(e, f, -24660);
  switch (mode) {
    case kMr795: t = L_mac(t, 17062, 64); break;
    case kMr74: t = L_mac(t, 32588, 32); break;
    case kMr67: t = L_mac(t, 32268, 32); break;
    default: t = L_mac(t, 16678, 64); break;  // 4.75, 5.15, 5.90, 10.2
  }
  t = L_shl(t, 10);
  for (int i = 0; i < 4; i++) t = L_mac(t, kPred[i], p->past_qua_en[i]);
  i16 gcode0 = extract_h(t);
  // Converts decibels back to log2: 5443 / 32768 is 0.166, or 1 / 6.02. The 7.4 kbit/s mode uses a
  // slightly different constant, which has to stay for its output to match bit for bit.
  t = L_mult(gcode0, mode == kMr74 ? 5439 : 5443);
  t = L_shr(t, 8);
  L_Extract(t, exp_g, frac_g);
}

// Quantised energies of a gain factor in Q12 (log2 and 20*log10 domains).
void GainEnergies(i16 g_fac, i16* ener_mr122, i16* ener) {
  i16 exp, frac;
  Log2(L_deposit_l(g_fac), &exp, &frac);
  // Removes the 12 fraction bits of the factor: 4096, a gain of 1, gives 0 in both domains, and
  // 8192 gives 1024 in log2 and 6165 in decibels, both with 10 fraction bits.
  exp = sub(exp, 12);
  *ener_mr122 = add(shr_r(frac, 5), shl(exp, 10));
  i32 t = Mpy_32_16(exp, frac, 24660);
  *ener = round16(L_shl(t, 13));
}

i16 DecodeCodeGainScalar(GainPredictor* p, Mode mode, int index, const i16* code) {
  i16 exp, frac;
  PredictGain(p, mode, code, &exp, &frac);
  // Each entry holds the gain factor and then its energy in the two domains, which go straight
  // into the predictor memory.
  const i16* q = &kCodeGainTable[index * 3];
  i16 gain;
  if (mode == kMr122) {
    i16 gcode0 = shl(extract_l(Pow2(exp, frac)), 4);
    gain = shl(mult(gcode0, q[0]), 1);
  } else {
    // The mantissa is computed with a fixed exponent of 14 to keep its precision; the real
    // exponent enters through the shift below.
    i16 gcode0 = extract_l(Pow2(14, frac));
    i32 t = L_shr(L_mult(q[0], gcode0), 9 - exp);
    gain = extract_h(t);
  }
  // Must follow PredictGain, which needs the energies of the earlier subframes only.
  PredictorUpdate(p, q[1], q[2]);
  return gain;
}

void DecodeJointGains(GainPredictor* p, Mode mode, int index, const i16* code, bool even,
                      i16* gain_pit, i16* gain_cod) {
  i16 g_fac, ener_mr122, ener;
  if (mode == kMr102 || mode == kMr74 || mode == kMr67) {
    const i16* q = &kGainHighRates[index * 4];
    *gain_pit = q[0];
    g_fac = q[1];
    ener_mr122 = q[2];
    ener = q[3];
  } else if (mode == kMr475) {
    // One index serves two subframes: the first pair of the entry belongs to the first of them,
    // the second pair to the other.
    const i16* q = &kGainMr475[index * 4 + (even ? 0 : 2)];
    *gain_pit = q[0];
    g_fac = q[1];
    // The 4.75 kbit/s table holds no energies, so they are derived from the factor.
    GainEnergies(g_fac, &ener_mr122, &ener);
  } else {
    const i16* q = &kGainLowRates[index * 4];
    *gain_pit = q[0];
    g_fac = q[1];
    ener_mr122 = q[2];
    ener = q[3];
  }
  i16 exp, frac;
  PredictGain(p, mode, code, &exp, &frac);
  i16 gcode0 = extract_l(Pow2(14, frac));
  i32 t = L_shr(L_mult(g_fac, gcode0), 10 - exp);
  *gain_cod = extract_h(t);
  PredictorUpdate(p, ener_mr122, ener);
}

void ConcealPitchGain(DecoderState* st, i16* gain) {
  // The median of the last five gains ignores single outliers, and the last gain limits it. A
  // median of 10000, a last gain of 8000 and state 3 give about 6400.
  i16 m = Median(st->pbuf, 5);
  if (m > st->past_gain_pit) m = st->past_gain_pit;
  *gain = mult(m, kPitchDown[st->state]);
}

void UpdatePitchGain(DecoderState* st, bool bfi, i16* gain) {
  if (!bfi) {
    // The first good frame after a bad one may not exceed the last good gain, since the excitation
    // it builds on was concealed and could swell.
    if (st->prev_bf && *gain > st->prev_gp) *gain = st->prev_gp;
    st->prev_gp = *gain;
  }
  // The memory is capped at 1.0 (16384 in Q14), while the caller's gain keeps its value. Concealed
  // gains enter the history too, so a long loss fades step by step.
  st->past_gain_pit = std::min<i16>(*gain, 16384);
  std::copy(st->pbuf + 1, st->pbuf + 5, st->pbuf);
  st->pbuf[4] = st->past_gain_pit;
}

void ConcealCodeGain(DecoderState* st, i16* gain) {
  i16 m = Median(st->gbuf, 5);
  if (m > st->past_gain_code) m = st->past_gain_code;
  *gain = mult(m, kCodeDown[st->state]);
  // The predictor memory takes the (limited) average of its entries.
  i16 av122 = 0, av = 0;
  for (int i = 0; i < 4; i++) {
    av122 = add(av122, st->pred.past_qua_en_mr122[i]);
    av = add(av, st->pred.past_qua_en[i]);
  }
  // 8192 is a quarter in Q15, turning the sums into averages. The two floors are the same -14 dB:
  // 14336 / 1024 = 14, and 2381 / 1024 * 6.02 = 14.
  av122 = std::max<i16>(mult(av122, 8192), -2381);
  av = std::max<i16>(mult(av, 8192), -14336);
  PredictorUpdate(&st->pred, av122, av);
}

void UpdateCodeGain(DecoderState* st, bool bfi, i16* gain) {
  if (!bfi) {
    if (st->prev_bf && *gain > st->prev_gc) *gain = st->prev_gc;
    st->prev_gc = *gain;
  }
  st->past_gain_code = *gain;
  std::copy(st->gbuf + 1, st->gbuf + 5, st->gbuf);
  st->gbuf[4] = *gain;
}

// ---- smoothing and excitation processing --------------------------------------

i16 AverageCodeGain(DecoderState* st, Mode mode, i16 gain_code, const i16* lsf, bool bfi,
                    bool pdfi) {
  CbGainAverage* a = &st->cb_aver;
  std::copy(a->history + 1, a->history + 7, a->history);
  a->history[6] = gain_code;

  // Sums the relative distance of each line spectral frequency from its long-term mean, in Q13. A
  // small sum means a steady spectrum, where smoothing the gain does no harm.
  i16 diff = 0;
  for (int i = 0; i < kOrder; i++) {
    i16 t1 = abs_s(sub(st->lsp_mean[i], lsf[i]));
    // One bit less than full normalisation keeps the numerator below the denominator, as div_s
    // requires.
    int s1 = norm_s(t1) - 1;
    t1 = shl(t1, s1);
    int s2 = norm_s(st->lsp_mean[i]);
    i16 t2 = shl(st->lsp_mean[i], s2);
    i16 q = div_s(t1, t2);
    // Undoes both normalisations and brings the quotient from Q15 to Q13.
    int shift = 2 + s1 - s2;
    q = shift >= 0 ? shr(q, shift) : shl(q, -shift);
    diff = add(diff, q);
  }
  if (diff > 5325) {
    a->hang_var = add(a->hang_var, 1);
  } else {
    a->hang_var = 0;
  }
  // More than 10 subframes in a row above 5325 (0.65) restart hang_count, which holds the
  // smoothing off for the next 40 subframes.
  if (a->hang_var > 10) a->hang_count = 0;

  i16 mix = gain_code;
  if (mode <= kMr67 || mode == kMr102) {
    const bool lowrate_noise = st->voiced_hangover > 1 && st->in_background_noise && IsLowRate(mode);
    const bool errors = (pdfi && st->prev_pdf) || bfi || st->prev_bf;
    i16 thr = errors && lowrate_noise ? 4506 : 3277;
    i16 t = sub(diff, thr);
    if (t < 0) t = 0;
    // bg_mix is the share of the current gain in Q13. With diff 4301 and threshold 3277 the excess
    // is 1024, so the share is 4096: half current gain, half mean.
    i16 bg_mix = t > 2048 ? 8192 : shl(t, 2);
    if (a->hang_count < 40 || diff > 5325) bg_mix = 8192;

    // 6554 is a fifth in Q15, so this averages the newest five gains. Under errors in background
    // noise the low rates average all seven, with 4681 as a seventh.
    i32 sum = L_mult(6554, a->history[2]);
    for (int i = 3; i < 7; i++) sum = L_mac(sum, 6554, a->history[i]);
    i16 mean = round16(sum);
    if ((bfi || st->prev_bf) && st->in_background_noise && IsLowRate(mode)) {
      sum = L_mult(4681, a->history[0]);
      for (int i = 1; i < 7; i++) sum = L_mac(sum, 4681, a->history[i]);
      mean = round16(sum);
    }
    // Forms bg_mix * gain + (1 - bg_mix) * mean; the shift by 2 makes up for the Q13 share before
    // rounding.
    sum = L_mult(bg_mix, gain_code);
    sum = L_mac(sum, 8192, mean);
    sum = L_msu(sum, bg_mix, mean);
    mix = round16(L_shl(sum, 2));
  }
  a->hang_count = add(a->hang_count, 1);
  return mix;
}

// Anti-sparseness: spreads the pulses of sparse codebook vectors, then forms
// the excitation for synthesis in x[].
void PhaseDispersion(DecoderState* st, Mode mode, i16* x, i16 cb_gain, i16 ltp_gain, i16* inno,
                     i16 pitch_fac, int shift) {
  std::copy_backward(st->disp_gain_mem, st->disp_gain_mem + 4, st->disp_gain_mem + 5);
  st->disp_gain_mem[0] = ltp_gain;

  // imp picks the amount of spreading: 0 strong, 1 medium, 2 none. The limits are 0.6 and 0.9 in
  // Q14, as strongly periodic sound needs none.
  int imp = ltp_gain < 14746 ? (ltp_gain > 9830 ? 1 : 0) : 2;
  // Comes to twice the previous code gain, saturated, so an onset is a gain that more than
  // doubles.
  i16 onset_thr = round16(L_shl(L_mult(st->disp_prev_cb_gain, 16384), 2));
  if (cb_gain > onset_thr) {
    st->disp_onset = 2;
  } else if (st->disp_onset > 0) {
    st->disp_onset--;
  }
  if (st->disp_onset == 0) {
    int low = 0;
    for (int i = 0; i < 5; i++)
      if (st->disp_gain_mem[i] < 9830) low++;
    if (low > 2) imp = 0;
  }
  // The rules from here on override each other in this order: outside an onset spreading falls by
  // one step at most, an onset weakens it by one step, a tiny code gain turns it off, and the lock
  // forces it to full strength over all of them.
  if (imp > st->disp_prev_state + 1 && st->disp_onset == 0) imp--;
  if (imp < 2 && st->disp_onset > 0) imp++;
  if (cb_gain < 10) imp = 2;
  if (st->disp_lock_full) imp = 0;
  // Stored even in modes that skip the spreading below, so a change of mode continues from current
  // values.
  st->disp_prev_state = static_cast<i16>(imp);
  st->disp_prev_cb_gain = cb_gain;

  if (mode != kMr122 && mode != kMr102 && mode != kMr74 && imp < 2) {
    int pulses[kSubframe];
    int n = 0;
    i16 saved[kSubframe];
    // The pulses are saved and the vector cleared because the convolution builds its result in the
    // same array.
    for (int i = 0; i < kSubframe; i++) {
      if (inno[i] != 0) pulses[n++] = i;
      saved[i] = inno[i];
      inno[i] = 0;
    }
    const i16* h = mode == kMr795 ? (imp == 0 ? kDispStrongMr795 : kDispMedium)
                                  : (imp == 0 ? kDispStrong : kDispMedium);
    for (int k = 0; k < n; k++) {
      int p = pulses[k];
      int i1 = 0;
      // The convolution is circular: what a pulse's response has left at the end of the subframe
      // continues from its start. A pulse at 38 puts h[0] and h[1] at 38 and 39, and h[2] at 0.
      for (int i = p; i < kSubframe; i++, i1++) inno[i] = add(inno[i], mult(saved[p], h[i1]));
      for (int i = 0; i < p; i++, i1++) inno[i] = add(inno[i], mult(saved[p], h[i1]));
    }
  }
  for (int i = 0; i < kSubframe; i++) {
    i32 t = L_mult(x[i], pitch_fac);
    t = L_mac(t, inno[i], cb_gain);
    x[i] = round16(L_shl(t, shift));
  }
}

// Conceals energy drops of the excitation in background noise.
void ExcitationControl(i16* exc, i16 exc_energy, const i16* hist, i16 voiced_hangover,
                       bool prev_bfi, bool careful) {
  i16 avg = Median(hist, 9);
  i16 prev = shr(add(hist[7], hist[8]), 1);
  if (hist[8] < prev) prev = hist[8];
  // Only a drop below the median of the last nine energies is raised. Energies of 5 or less are
  // left alone, which also keeps the division away from zero.
  if (exc_energy < avg && exc_energy > 5) {
    i16 test = shl(prev, 2);
    // The target may reach four times the recent level, but three times only soon after voiced
    // sound or after a bad frame.
    if (voiced_hangover < 7 || prev_bfi) test = sub(test, prev);
    if (avg > test) avg = test;
    int exp = norm_s(exc_energy);
    i16 e = shl(exc_energy, exp);
    e = div_s(16383, e);
    // Gives avg / exc_energy in Q10. A target of 400 against an energy of 100 gives 4096, a factor
    // of 4; careful limits it to 3072, a factor of 3.
    i32 t = L_shr(L_mult(avg, e), 20 - exp);
    if (t > 32767) t = 32767;
    i16 scale = extract_l(t);
    if (careful && scale > 3072) scale = 3072;
    for (int i = 0; i < kSubframe; i++) exc[i] = extract_l(L_shr(L_mult(scale, exc[i]), 11));
  }
}

// Background noise and voicing detector, run after each decoded frame.
bool DetectBackground(DecoderState* st, const i16* speech) {
  i32 s = 0;
  for (int i = 0; i < kFrame; i++) s = L_mac(s, speech[i], speech[i]);
  i16 energy = extract_h(L_shl(s, 2));
  i16* hist = st->frame_energy_hist;
  // The history covers 60 frames, or 1.2 s, oldest first. The current frame is judged against it
  // before being added.
  i16 emin = *std::min_element(hist, hist + 60);
  i16 floor = shl(emin, 4);
  i16 emax = *std::max_element(hist, hist + 56);
  i16 emax_last = *std::max_element(hist + 40, hist + 60);
  // A frame counts as background when its energy is moderate and either lies below 16 times the
  // minimum or follows 20 quiet frames. A single miss clears the count.
  if (emax > 20 && energy < 17578 && energy > 20 && (energy < floor || emax_last < 1953)) {
    st->bg_hangover = std::min<i16>(st->bg_hangover + 1, 30);
  } else {
    st->bg_hangover = 0;
  }
  bool noise = st->bg_hangover > 1;
  std::copy(hist + 1, hist + 60, hist);
  hist[59] = energy;

  // Pitch gain limits of 0.85, 0.95 and 1.0 in Q14: the longer the background lasts, the more
  // periodic a frame must be to pass for voiced. Beyond 20 frames all nine gains are asked, not
  // the newest five.
  i16 limit = 13926;
  if (st->bg_hangover > 8) limit = 15565;
  if (st->bg_hangover > 15) limit = 16383;
  bool voiced = Median(&st->ltp_gain_history[4], 5) > limit;
  if (st->bg_hangover > 20) voiced = Median(st->ltp_gain_history, 9) > limit;
  if (voiced) {
    st->voiced_hangover = 0;
  } else {
    // Counts the frames since the last voiced one, up to 10, so large values elsewhere mean a long
    // unvoiced stretch.
    st->voiced_hangover = std::min<i16>(st->voiced_hangover + 1, 10);
  }
  return noise;
}

void UpdateLsfAverage(DecoderState* st, const i16* lsf) {
  for (int i = 0; i < kOrder; i++) {
    i32 t = L_deposit_h(st->lsp_mean[i]);
    // 5243 is 0.16 in Q15, so the mean keeps 0.84 of itself: a mean of 1000 and a new value of
    // 2000 give 1160.
    t = L_msu(t, 5243, st->lsp_mean[i]);
    t = L_mac(t, 5243, lsf[i]);
    st->lsp_mean[i] = round16(t);
  }
}

// Parameters for frames that carry none: drawn from a table by a seed.
void RandomParameters(DecoderState* st, Mode mode, i16* params) {
  // A linear congruential step; L_mult doubles the product, so the shift by one takes that back.
  // The fixed seed set by DecoderReset makes the sequence repeatable.
  st->nodata_seed = extract_l(L_add(L_shr(L_mult(st->nodata_seed, 31821), 1), 13849));
  const i16* p = &kLpcWindow[st->nodata_seed & 0x7f];
  // Masks each table value to the parameter's width, so a 3-bit parameter stays in 0..7 and is a
  // valid index.
  for (int i = 0; i < kParamCount[mode]; i++)
    params[i] = static_cast<i16>(p[i] & ~(0xffff << kParamBits[mode][i]));
}

}  // namespace

void DecoderReset(DecoderState* st, Mode mode) {
  // kMrSid asks for a partial reset. It keeps the synthesis memory, the spectrum, the long-term
  // mean, the excitation energies, the gain predictor and the DTX state, so that comfort noise can
  // continue from the last speech.
  const bool full = mode != kMrSid;
  std::fill(st->old_exc, st->old_exc + kExcHistory, 0);
  if (full) {
    std::fill(st->mem_syn, st->mem_syn + kOrder, 0);
    std::copy(kLspInit, kLspInit + kOrder, st->lsp_old);
  }
  st->sharp = 0;
  st->old_t0 = 40;
  st->prev_bf = false;
  st->prev_pdf = false;
  st->state = 0;
  st->t0_lag_buff = 40;
  st->in_background_noise = false;
  st->voiced_hangover = 0;
  if (full) std::fill(st->exc_energy_hist, st->exc_energy_hist + 9, 0);
  std::fill(st->ltp_gain_history, st->ltp_gain_history + 9, 0);
  std::memset(&st->cb_aver, 0, sizeof(st->cb_aver));
  if (full) std::copy(kLsf5Mean, kLsf5Mean + kOrder, st->lsp_mean);
  std::fill(st->lsf.past_r_q, st->lsf.past_r_q + kOrder, 0);
  std::copy(kLsf5Mean, kLsf5Mean + kOrder, st->lsf.past_lsf_q);
  std::fill(st->pbuf, st->pbuf + 5, 1640);
  st->past_gain_pit = 0;
  st->prev_gp = 16384;
  std::fill(st->gbuf, st->gbuf + 5, 1);
  st->past_gain_code = 0;
  st->prev_gc = 1;
  if (full) {
    // The predictor starts at its floor of -14 dB, the same limits ConcealCodeGain applies.
    std::fill(st->pred.past_qua_en, st->pred.past_qua_en + 4, -14336);
    std::fill(st->pred.past_qua_en_mr122, st->pred.past_qua_en_mr122 + 4, -2381);
  }
  std::fill(st->frame_energy_hist, st->frame_energy_hist + 60, 0);
  st->bg_hangover = 0;
  st->nodata_seed = 21845;
  std::fill(st->disp_gain_mem, st->disp_gain_mem + 5, 0);
  st->disp_prev_state = 0;
  st->disp_prev_cb_gain = 0;
  st->disp_lock_full = false;
  st->disp_onset = 0;
  if (full) DtxReset(&st->dtx);
}

void AMRCoreDecode(DecoderState* st, Mode mode, const i16* params_in, RxType frame_type, i16* synth,
                i16* a_t) {
  const DtxState new_dtx = DtxHandler(&st->dtx, frame_type);
  if (new_dtx != kDtxSpeech) {
    // Done on every comfort noise frame, before DtxDecode fills in spectrum and gains, so that
    // speech returning later doesn't pick up an outdated excitation.
    DecoderReset(st, kMrSid);
    DtxDecode(&st->dtx, st->mem_syn, &st->lsf, &st->pred, &st->cb_aver, new_dtx, mode, params_in,
              synth, a_t);
    LsfToLsp(st->lsf.past_lsf_q, st->lsp_old);
    UpdateLsfAverage(st, st->lsf.past_lsf_q);
    st->dtx.global_state = new_dtx;
    return;
  }

  i16 params[kMaxParams];
  // A copy, because RandomParameters may overwrite it. It always reads kMaxParams entries, so the
  // caller's array must have that size whatever the mode.
  std::copy(params_in, params_in + kMaxParams, params);
  bool bfi = false, pdfi = false;
  if (frame_type == kRxSpeechBad || frame_type == kRxNoData || frame_type == kRxOnset) {
    bfi = true;
    // Bad speech keeps its received bits, from which pulses and sometimes the lag are still used;
    // frames that carry nothing get random ones.
    if (frame_type != kRxSpeechBad && mode < kMrSid) RandomParameters(st, mode, params);
  } else if (frame_type == kRxSpeechDegraded) {
    pdfi = true;
  }
  if (bfi) {
    // Counts bad frames up to 6 and selects the damping. After a long loss the first good frame
    // steps back to 5 only, and the next one to 0.
    st->state = std::min<i16>(st->state + 1, 6);
  } else {
    st->state = st->state == 6 ? 5 : 0;
  }
  // global_state still describes the previous frame here and is updated at the end. Speech
  // following comfort noise starts at state 5; after muting, prev_bf also limits the first gains.
  if (st->dtx.global_state == kDtxActive) {
    st->state = 5;
    st->prev_bf = false;
  } else if (st->dtx.global_state == kDtxMute) {
    st->state = 5;
    st->prev_bf = true;
  }

  i16 prev_lsf[kOrder];
  // Saved before decoding replaces past_lsf_q, since the gain smoothing interpolates between the
  // two.
  std::copy(st->lsf.past_lsf_q, st->lsf.past_lsf_q + kOrder, prev_lsf);
  const i16* prm = params;
  i16 lsp_new[kOrder];
  if (mode != kMr122) {
    DecodeLsf3(&st->lsf, mode, bfi, prm, lsp_new);
    prm += 3;
    InterpolateLp1to3(st->lsp_old, lsp_new, a_t);
  } else {
    i16 lsp_mid[kOrder];
    DecodeLsf5(&st->lsf, bfi, prm, lsp_mid, lsp_new);
    prm += 5;
    InterpolateLp1and3(st->lsp_old, lsp_mid, lsp_new, a_t);
  }
  std::copy(lsp_new, lsp_new + kOrder, st->lsp_old);

  // The excitation is written right behind its history in one array, so the long-term predictor
  // can reach back across the border.
  i16* exc = st->old_exc + kExcHistory;
  const i16* az = a_t;
  bool even = false;
  i16 gain_index = 0;
  int t0 = st->old_t0, t0_frac = 0;
  for (int sf = 0, sfn = 0; sf < kFrame; sf += kSubframe, sfn++, az += kOrder1) {
    even = !even;
    bool relative = sf != 0;
    // The third subframe sends a full lag again, except in the two lowest modes, so an error in
    // one lag spreads less far.
    if (sf == 80 && mode != kMr475 && mode != kMr515) relative = false;

    int index = *prm++;
    if (mode != kMr122) {
      const bool four_bit = mode <= kMr67;
      const int low = mode == kMr795 ? 10 : 5;
      const int range = mode == kMr795 ? 19 : 9;
      // The window is 20 lags wide at 7.95 kbit/s (-10..+9) and 10 otherwise (-5..+4), moved as a
      // whole when it meets either limit.
      int t0_min = std::max(st->old_t0 - low, int(kPitMin));
      int t0_max = t0_min + range;
      if (t0_max > kPitMax) {
        t0_max = kPitMax;
        t0_min = t0_max - range;
      }
      DecodeLag3(index, t0_min, t0_max, relative, st->old_t0, four_bit, &t0, &t0_frac);
      st->t0_lag_buff = static_cast<i16>(t0);
      if (bfi) {
        // Concealment repeats the last lag, one longer in each subframe up to kPitMax, which
        // avoids a strictly periodic buzz. In long unvoiced noise the low rates take the received
        // lag instead.
        if (st->old_t0 < kPitMax) st->old_t0++;
        t0 = st->old_t0;
        t0_frac = 0;
        if (st->in_background_noise && st->voiced_hangover > 4 && IsLowRate(mode))
          t0 = st->t0_lag_buff;
      }
      PredictLongTerm(exc, t0, t0_frac, true);
    } else {
      DecodeLag6(index, st->old_t0, relative, &t0, &t0_frac);
      if (bfi || (relative && index >= 61)) {
        st->t0_lag_buff = static_cast<i16>(t0);
        t0 = st->old_t0;
        t0_frac = 0;
      }
      PredictLongTerm(exc, t0, t0_frac, false);
    }

    i16 code[kSubframe] = {};
    i16 gain_pit = 0, gain_code = 0, pit_sharp;
    if (mode <= kMr515) {
      int pos = *prm++, signs = *prm++;
      Decode2Pulses9(sfn, signs, pos, code);
      // Doubling turns the Q14 gain into the Q15 that mult expects; kSharpMax keeps the result
      // within 16 bits.
      pit_sharp = shl(st->sharp, 1);
    } else if (mode == kMr59) {
      int pos = *prm++, signs = *prm++;
      Decode2Pulses11(signs, pos, code);
      pit_sharp = shl(st->sharp, 1);
    } else if (mode == kMr67) {
      int pos = *prm++, signs = *prm++;
      Decode3Pulses14(signs, pos, code);
      pit_sharp = shl(st->sharp, 1);
    } else if (mode <= kMr795) {
      int pos = *prm++, signs = *prm++;
      Decode4Pulses17(signs, pos, code);
      pit_sharp = shl(st->sharp, 1);
    } else if (mode == kMr102) {
      Decode8Pulses31(prm, code);
      prm += 7;
      pit_sharp = shl(st->sharp, 1);
    } else {
      int gi = *prm++;
      if (bfi) {
        ConcealPitchGain(st, &gain_pit);
      } else {
        // At 12.2 kbit/s the pitch gain precedes the pulses, so sharpening can use the current
        // gain instead of the previous subframe's.
        gain_pit = static_cast<i16>(kPitchGainTable[gi] & 0xfffc);
      }
      UpdatePitchGain(st, bfi, &gain_pit);
      Decode10Pulses35(prm, code);
      prm += 10;
      pit_sharp = shl(gain_pit, 1);
    }
    // Runs only for lags shorter than the subframe. It reads values already sharpened, so with lag
    // 18 a pulse at 2 returns at 20, and again at 38 with the factor squared.
    for (int i = t0; i < kSubframe; i++) code[i] = add(code[i], mult(code[i - t0], pit_sharp));

    if (mode == kMr475 || mode <= kMr74 || mode == kMr102) {
      // Joint pitch and code gains; 4.75 kbit/s sends one index per two subframes.
      if (mode != kMr475 || even) gain_index = *prm++;
      if (!bfi) {
        DecodeJointGains(&st->pred, mode, gain_index, code, even, &gain_pit, &gain_code);
      } else {
        ConcealPitchGain(st, &gain_pit);
        ConcealCodeGain(st, &gain_code);
      }
      UpdatePitchGain(st, bfi, &gain_pit);
      UpdateCodeGain(st, bfi, &gain_code);
      pit_sharp = std::min(gain_pit, kSharpMax);
      if (mode == kMr102 && st->old_t0 > kSubframe + 5) pit_sharp = shr(pit_sharp, 2);
    } else if (mode == kMr795) {
      int gi = *prm++;
      if (bfi) {
        ConcealPitchGain(st, &gain_pit);
      } else {
        gain_pit = kPitchGainTable[gi];
      }
      UpdatePitchGain(st, bfi, &gain_pit);
      gi = *prm++;
      if (!bfi) {
        gain_code = DecodeCodeGainScalar(&st->pred, mode, gi, code);
      } else {
        ConcealCodeGain(st, &gain_code);
      }
      UpdateCodeGain(st, bfi, &gain_code);
      pit_sharp = std::min(gain_pit, kSharpMax);
    } else {
      int gi = *prm++;
      if (!bfi) {
        gain_code = DecodeCodeGainScalar(&st->pred, mode, gi, code);
      } else {
        ConcealCodeGain(st, &gain_code);
      }
      UpdateCodeGain(st, bfi, &gain_code);
      pit_sharp = gain_pit;
    }

    // At 4.75 kbit/s the sharpening gain changes only after the second subframe of a pair.
    if (mode != kMr475 || !even) st->sharp = std::min(gain_pit, kSharpMax);

    pit_sharp = shl(pit_sharp, 1);
    i16 excp[kSubframe];
    // True for pitch gains above 0.5. excp must be formed here, while exc still holds the bare
    // long-term prediction that the loop below overwrites.
    const bool emphasis = pit_sharp > 16384;
    if (emphasis) {
      for (int i = 0; i < kSubframe; i++) {
        i32 t = L_mult(mult(exc[i], pit_sharp), gain_pit);
        if (mode == kMr122) t = L_shr(t, 1);
        excp[i] = round16(t);
      }
    }

    if (!bfi) {
      std::copy(st->ltp_gain_history + 1, st->ltp_gain_history + 9, st->ltp_gain_history);
      st->ltp_gain_history[8] = gain_pit;
    }

    if ((st->prev_bf || bfi) && st->in_background_noise && IsLowRate(mode)) {
      // Around errors in noise, gains above 0.75 are halved in their excess and then capped at
      // 0.9: 16384 becomes 14336. The history above has already taken the unreduced gain.
      if (gain_pit > 12288) gain_pit = add(shr(sub(gain_pit, 12288), 1), 12288);
      if (gain_pit > 14745) gain_pit = 14745;
    }

    i16 lsf_i[kOrder];
    InterpolateLsf(prev_lsf, st->lsf.past_lsf_q, sf, lsf_i);
    // Called in every mode so that the gain history and counters stay current, even where the
    // result is replaced on the next line.
    i16 gain_code_mix = AverageCodeGain(st, mode, gain_code, lsf_i, bfi, pdfi);
    if (mode > kMr67 && mode != kMr102) gain_code_mix = gain_code;

    i16 pitch_fac;
    int tmp_shift;
    if (mode <= kMr102) {
      pitch_fac = gain_pit;
      tmp_shift = 1;
    } else {
      // The pulses of this mode are half as high, so the final shift is one larger; halving the
      // pitch factor keeps both parts on the same scale.
      pitch_fac = shr(gain_pit, 1);
      tmp_shift = 2;
    }

    i16 exc_enh[kSubframe];
    for (int i = 0; i < kSubframe; i++) {
      // Two excitations part here: exc, with the plain gain and pulses, feeds the history, while
      // exc_enh goes on to be smoothed and spread for output. PhaseDispersion changes code in
      // place, so it has to come after this loop.
      exc_enh[i] = exc[i];
      i32 t = L_mult(exc[i], pitch_fac);
      t = L_mac(t, code[i], gain_code);
      exc[i] = round16(L_shl(t, tmp_shift));
    }

    st->disp_lock_full = false;
    if (IsLowRate(mode) && st->voiced_hangover > 3 && st->in_background_noise && bfi)
      st->disp_lock_full = true;
    PhaseDispersion(st, mode, exc_enh, gain_code_mix, gain_pit, code, pitch_fac, tmp_shift);

    i32 e = 0;
    for (int i = 0; i < kSubframe; i++) e = L_mac(e, exc_enh[i], exc_enh[i]);
    e = L_shr(e, 1);
    i16 sq_exp;
    e = SqrtExp(e, &sq_exp);
    e = L_shr(e, add(shr(sq_exp, 1), 15));
    e = L_shr(e, 2);
    const i16 exc_energy = extract_l(e);

    if (IsLowRate(mode) && st->voiced_hangover > 5 && st->in_background_noise && st->state < 4 &&
        ((pdfi && st->prev_pdf) || bfi || st->prev_bf)) {
      const bool careful = pdfi && !bfi;
      ExcitationControl(exc_enh, exc_energy, st->exc_energy_hist, st->voiced_hangover,
                        st->prev_bf, careful);
    }
    // Energies from errors in background noise stay out of the history, so the median used for
    // concealment reflects sound that was received.
    if (!(st->in_background_noise && (bfi || st->prev_bf) && st->state < 4)) {
      std::copy(st->exc_energy_hist + 1, st->exc_energy_hist + 9, st->exc_energy_hist);
      st->exc_energy_hist[8] = exc_energy;
    }

    bool overflow;
    if (emphasis) {
      for (int i = 0; i < kSubframe; i++) excp[i] = add(excp[i], exc_enh[i]);
      GainControl2(exc_enh, excp, kSubframe);
      overflow = SynthesisFilter(az, excp, synth + sf, kSubframe, st->mem_syn, false);
    } else {
      overflow = SynthesisFilter(az, exc_enh, synth + sf, kSubframe, st->mem_syn, false);
    }
    if (overflow) {
      // Rescale the excitation history and filter this subframe again.
      for (int i = 0; i < kExcHistory + kSubframe; i++) st->old_exc[i] = shr(st->old_exc[i], 2);
      for (int i = 0; i < kSubframe; i++) exc_enh[i] = shr(exc_enh[i], 2);
      SynthesisFilter(az, exc_enh, synth + sf, kSubframe, st->mem_syn, true);
    } else {
      // The last ten output samples become the filter memory; after an overflow this copy is
      // skipped and the repeated call passes true instead.
      std::copy(synth + sf + kSubframe - kOrder, synth + sf + kSubframe, st->mem_syn);
    }

    std::copy(st->old_exc + kSubframe, st->old_exc + kSubframe + kExcHistory, st->old_exc);
    st->old_t0 = static_cast<i16>(t0);
  }

  // Needs the whole synthesised frame, so its verdict steers the concealment and smoothing of the
  // next frame, not of this one.
  st->in_background_noise = DetectBackground(st, synth);
  DtxActivityUpdate(&st->dtx, st->lsf.past_lsf_q, synth);
  st->prev_bf = bfi;
  st->prev_pdf = pdfi;
  UpdateLsfAverage(st, st->lsf.past_lsf_q);
  st->dtx.global_state = new_dtx;
}

}  // namespace amrnb
