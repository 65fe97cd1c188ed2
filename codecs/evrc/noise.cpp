// Gaussian noise of the eighth-rate frames and of concealment.
#include "codecs/evrc/internal/evrc.h"
#include "codecs/speechops/mathops.h"

namespace evrc {

using namespace speechops;

namespace {

int16_t Uniform(Random* r) {
  r->x = uint16_t(25173u * r->x + 13849u);
  return int16_t(((r->x & 0xFFFF) >> 1) - 16384);
}

// sqrt(-2 ln(sn) / sn) / 2 for sn = s / 2^28 in (0, 1), as a 16-bit mantissa
// and a right shift: u * mantissa >> shift turns a Q14 uniform into Q13.
void PolarFactor(i32 s, i16* mantissa, int* shift) {
  const i32 s31 = s << 3;  // sn in Q31
  i16 e, f;
  Log2(s31, &e, &f);
  // -2 ln(sn) in Q15: (31 - log2(s31)) ln 2, doubled.
  const i32 log2Q15 = L_sub(L_deposit_h(i16(31 - e)) >> 1, L_deposit_l(f));
  i16 hi, lo;
  L_Extract(log2Q15, &hi, &lo);
  i32 num = L_shl(Mpy_32_16(hi, lo, 22713), 1);
  int k = norm_l(s31);
  const i32 den = L_shl(s31, k);
  int n = norm_l(num);
  num = L_shl(num, n);
  if (num >= den) num = L_shr(num, 1), --n;
  if ((k - n) & 1) num = L_shr(num, 1), --n;
  // ratio = Div32 * 2^(k - n - 46); its root from the even-normalised square root.
  i16 e2;
  const i32 r = SqrtExp(Div32(num, den), &e2);
  *mantissa = round16(r);
  // value = mantissa * 2^(16 - 31 + (16 + k - n - e2) / 2), halved for Q13 from Q14.
  *shift = 16 - (16 + k - n - e2) / 2;
}

}  // namespace

int16_t Gaussian(Random* r) {
  if (r->haveSpare) {
    r->haveSpare = false;
    return r->spare;
  }
  const int16_t u1 = Uniform(r), u2 = Uniform(r);
  const i32 s = i32(u1) * u1 + i32(u2) * u2;
  if (s > 0 && s < (i32(1) << 28)) {
    i16 m;
    int shift;
    PolarFactor(s, &m, &shift);
    r->spare = sat16(L_shr(i32(u2) * m, shift));
    r->haveSpare = true;
    return sat16(L_shr(i32(u1) * m, shift));
  }
  const int16_t u3 = Uniform(r);
  // Outside the unit circle: a quarter of each of three uniforms (Q13).
  return int16_t((u1 >> 2) + (u2 >> 2) + (u3 >> 2));
}

}  // namespace evrc
