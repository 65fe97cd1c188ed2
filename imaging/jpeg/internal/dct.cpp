/*
 * Scalar 8x8 DCT code: a forward transform, inverse transforms at four output sizes, and the
 * builders of the tables that the vector kernels read. The butterflies are templates that fetch
 * and deliver values through callables, so one body serves both rows and columns. The forward
 * transform runs rows then columns. The 8x8 and 4x4 inverses dequantise while running columns into
 * a 64-bit workspace, then run rows, add 128 and clamp. No state is kept between calls, but the
 * multiplier table must be the one made for the chosen inverse.
 */
#include "imaging/jpeg/internal/dct.h"

#include <cstddef>

namespace jpeg {
namespace {

// Compares at 64 bits before narrowing, so 300 becomes 255 and not the 44 that a bare cast would
// leave.
inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// 64-bit intermediates: garbage coefficients in a hostile file must not overflow.
typedef int64_t Wide;

}  // namespace

namespace {

// One 8-point AAN forward butterfly; constants in 8-bit fixed point.
template <typename Load, typename Store>
inline void AanForward(Load in, Store store) {
  constexpr int32_t k0_382683 = 98, k0_541196 = 139, k1_306563 = 334, k0_707107 = 181;
  // Sums of mirrored inputs feed the even outputs, differences the odd ones. All eight inputs are
  // read before the first store.
  int32_t t0 = in(0) + in(7), t7 = in(0) - in(7);
  int32_t t1 = in(1) + in(6), t6 = in(1) - in(6);
  int32_t t2 = in(2) + in(5), t5 = in(2) - in(5);
  int32_t t3 = in(3) + in(4), t4 = in(3) - in(4);
  int32_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  store(0, t10 + t11);
  store(4, t10 - t11);
  // Each >> 8 floors, also for negative products (-181 >> 8 is -1). The vector twins floor at the
  // same points, so rounding here would break their identical outputs.
  int32_t z1 = ((t12 + t13) * k0_707107) >> 8;
  store(2, t13 + z1);
  store(6, t13 - z1);
  t10 = t4 + t5;
  t11 = t5 + t6;
  t12 = t6 + t7;
  // A product shared by z2 and z4, which makes their rotation cost three multiplications instead
  // of four.
  int32_t z5 = ((t10 - t12) * k0_382683) >> 8;
  int32_t z2 = ((t10 * k0_541196) >> 8) + z5;
  int32_t z4 = ((t12 * k1_306563) >> 8) + z5;
  int32_t z3 = (t11 * k0_707107) >> 8;
  int32_t z11 = t7 + z3, z13 = t7 - z3;
  store(5, z13 + z2);
  store(3, z13 - z2);
  store(1, z11 + z4);
  store(7, z11 - z4);
}

}  // namespace

void MakeQuantLanes(const uint32_t divisors[64], QuantLanes* lanes) {
  for (int k = 0; k < 64; ++k) {
    // Must not be zero, as it divides below. For d = 3: s = 2, mult = ceil(131072 / 3) = 43691 and
    // shift = 16384. Then a = 10 gives 20 * 43691 >> 16 = 13, and 13 * 16384 >> 16 = 3.
    const uint32_t d = divisors[k];
    int s = 0;
    while ((1u << s) < d) ++s;
    lanes->half[k] = static_cast<uint16_t>(d / 2);
    lanes->mult[k] = static_cast<uint16_t>(((uint64_t(1) << (15 + s)) + d - 1) / d);
    lanes->shift[k] = static_cast<uint16_t>(s ? 1u << (16 - s) : 0);
  }
}

void ForwardDctFast(const uint8_t* samples, int pitch, int32_t out[64]) {
  for (int y = 0; y < 8; ++y) {
    const uint8_t* s = samples + static_cast<ptrdiff_t>(y) * pitch;
    int32_t* d = out + y * 8;
    AanForward([&](int k) { return int32_t(s[k]); }, [&](int k, int32_t v) { d[k] = v; });
    // A constant offset cancels in every other output, so correcting the sum equals subtracting
    // 128 from each sample: a row of 200s gives 1600 - 1024 = 576 = 8 * 72.
    d[0] -= 8 * 128;  // level shift: eight samples of 128
  }
  for (int x = 0; x < 8; ++x) {
    int32_t col[8];
    for (int k = 0; k < 8; ++k) col[k] = out[k * 8 + x];
    AanForward([&](int k) { return col[k]; }, [&](int k, int32_t v) { out[k * 8 + x] = v; });
  }
}

namespace {

// One 8-point AAN inverse butterfly on values already carrying their scale factors.
template <typename Load, typename Store>
inline void AanInverse(Load in, Store store) {
  constexpr Wide k1_414 = 362, k1_847 = 473, k1_082 = 277, k2_613 = 669;
  Wide t0 = in(0), t1 = in(2), t2 = in(4), t3 = in(6);
  Wide t10 = t0 + t2, t11 = t0 - t2;
  Wide t13 = t1 + t3, t12 = (((t1 - t3) * k1_414) >> 8) - t13;
  t0 = t10 + t13;
  t3 = t10 - t13;
  t1 = t11 + t12;
  t2 = t11 - t12;
  Wide t4 = in(1), t5 = in(3), t6 = in(5), t7 = in(7);
  Wide z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
  t7 = z11 + z13;
  t11 = ((z11 - z13) * k1_414) >> 8;
  Wide z5 = ((z10 + z12) * k1_847) >> 8;
  t10 = ((z12 * k1_082) >> 8) - z5;
  // The minus sign belongs inside the shift: for z10 = 1, -669 >> 8 is -3, while -(669 >> 8) would
  // be -2 and differ from the vector form.
  t12 = ((z10 * -k2_613) >> 8) + z5;
  // Each of these three lines uses the result of the one before, so their order is fixed.
  t6 = t12 - t7;
  t5 = t11 - t6;
  t4 = t10 + t5;
  store(0, t0 + t7);
  store(7, t0 - t7);
  store(1, t1 + t6);
  store(6, t1 - t6);
  store(2, t2 + t5);
  store(5, t2 - t5);
  // The signs are swapped against the other pairs: the sum goes to 4 and the difference to 3.
  store(4, t3 + t4);
  store(3, t3 - t4);
}

}  // namespace

void InverseDctFast(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch) {
  Wide ws[64];
  for (int x = 0; x < 8; ++x) {
    const int16_t* c = coef + x;
    const int32_t* m = mult + x;
    // With no AC term the butterfly would put the DC in all eight outputs, so this shortcut is
    // exact. A lone DC of 10 with multiplier 64 gives 640 throughout, then (640 >> 5) + 128 = 148.
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      Wide dc = Wide(c[0]) * m[0];
      for (int y = 0; y < 8; ++y) ws[y * 8 + x] = dc;
      continue;
    }
    AanInverse([&](int k) { return Wide(c[k * 8]) * m[k * 8]; },
               [&](int k, Wide v) { ws[k * 8 + x] = v; });
  }
  for (int y = 0; y < 8; ++y) {
    const Wide* w = ws + y * 8;
    uint8_t* o = out + y * pitch;
    // Two fraction bits from the multipliers and a factor of 8 from the transform; truncated,
    // as the reference's fast transform does, so that both give the same samples.
    AanInverse([&](int k) { return w[k]; },
               [&](int k, Wide v) { o[k] = Clamp255((v >> 5) + 128); });
  }
}

void MakePairLanes(const int32_t* mult_a, const int32_t* mult_b, PairLanes* lanes) {
  for (int v = 0; v < 8; ++v)
    for (int i = 0; i < 16; ++i) {
      const int32_t m = (i < 8 ? mult_a : mult_b)[v * 8 + i % 8];
      const bool fits = m >= 0 && m <= kPairLimit;
      lanes->mult[v * 16 + i] = static_cast<int16_t>(fits ? m : 0);
      // For m = 100 the limit is 65, since 6500 fits and 6600 does not. A zero multiplier admits
      // any coefficient, and testing for it first avoids dividing by zero.
      lanes->limit[v * 16 + i] = static_cast<uint16_t>(!fits ? 0 : m == 0 ? 0xFFFF : kPairLimit / m);
    }
  // Kept at full width, because the path for two DC-only blocks multiplies in 64 bits and ignores
  // the limits.
  lanes->dc_mult[0] = mult_a[0];
  lanes->dc_mult[1] = mult_b[0];
}

namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr Wide F0_298 = 2446, F0_390 = 3196, F0_541 = 4433, F0_765 = 6270, F0_899 = 7373,
               F1_175 = 9633, F1_501 = 12299, F1_847 = 15137, F1_961 = 16069, F2_053 = 16819,
               F2_562 = 20995, F3_072 = 25172;

// Rounds to nearest with ties upward: Descale(5, 1) is 3 and Descale(-5, 1) is -2. n must be at
// least 1.
inline Wide Descale(Wide x, int n) { return (x + (Wide(1) << (n - 1))) >> n; }

template <typename Load, typename Store>
inline void LlmInverse(Load in, Store store, int shift, Wide dc_scale_bits) {
  Wide z2 = in(2), z3 = in(6);
  // The shared product gives t2 = 0.541 z2 - 1.307 z3 and t3 = 1.307 z2 + 0.541 z3 with three
  // multiplications.
  Wide z1 = (z2 + z3) * F0_541;
  Wide t2 = z1 - z3 * F1_847;
  Wide t3 = z1 + z2 * F0_765;
  z2 = in(0);
  z3 = in(4);
  // Terms 0 and 4 have no constant, so the shift lifts them to the 13-bit scale of the products
  // they are added to.
  Wide t0 = (z2 + z3) << dc_scale_bits;
  Wide t1 = (z2 - z3) << dc_scale_bits;
  Wide t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  t0 = in(7);
  t1 = in(5);
  t2 = in(3);
  t3 = in(1);
  z1 = t0 + t3;
  z2 = t1 + t2;
  z3 = t0 + t2;
  Wide z4 = t1 + t3;
  Wide z5 = (z3 + z4) * F1_175;
  t0 *= F0_298;
  t1 *= F2_053;
  t2 *= F3_072;
  t3 *= F1_501;
  z1 *= -F0_899;
  z2 *= -F2_562;
  z3 = z3 * -F1_961 + z5;
  z4 = z4 * -F0_390 + z5;
  t0 += z1 + z3;
  t1 += z2 + z4;
  t2 += z2 + z3;
  t3 += z1 + z4;
  store(0, Descale(t10 + t3, shift));
  store(7, Descale(t10 - t3, shift));
  store(1, Descale(t11 + t2, shift));
  store(6, Descale(t11 - t2, shift));
  store(2, Descale(t12 + t1, shift));
  store(5, Descale(t12 - t1, shift));
  store(3, Descale(t13 + t0, shift));
  store(4, Descale(t13 - t0, shift));
}

}  // namespace

void InverseDctAccurate(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch) {
  Wide ws[64];
  for (int x = 0; x < 8; ++x) {
    const int16_t* c = coef + x;
    const int32_t* m = mult + x;
    if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
      // Matches the butterfly exactly: dc << 13 descaled by 11 is 4 * dc, so shortcut and full
      // columns reach the row pass at one scale.
      Wide dc = (Wide(c[0]) * m[0]) * (1 << kPass1Bits);
      for (int y = 0; y < 8; ++y) ws[y * 8 + x] = dc;
      continue;
    }
    LlmInverse([&](int k) { return Wide(c[k * 8]) * m[k * 8]; },
               [&](int k, Wide v) { ws[k * 8 + x] = v; }, kConstBits - kPass1Bits, kConstBits);
  }
  for (int y = 0; y < 8; ++y) {
    const Wide* w = ws + y * 8;
    uint8_t* o = out + y * pitch;
    // The shift of 18 removes the 13 constant bits, the 2 kept by the first pass and the
    // transform's factor of 8. A lone dequantised DC of 80 becomes 320, then 10, then sample 138.
    LlmInverse([&](int k) { return w[k]; },
               [&](int k, Wide v) { o[k] = Clamp255(v + 128); },
               kConstBits + kPass1Bits + 3, kConstBits);
  }
}

namespace {

// Reduced inverse transforms sample the 8-point cosine series at the centres of the coarser
// output grid: out(n) = 1/2 sum C(u) F(u) cos((2n + 1) u pi / (2N)) with N output samples.
// Constants in 13-bit fixed point: cos(pi/8), cos(3pi/8), sqrt(2)/2.
constexpr Wide kC1 = 7568, kC3 = 3135, kS = 5793;

// On a four-sample grid, cosine 8 - u is the negative of cosine u, so terms 7, 6 and 5 are
// subtracted from 1, 2 and 3. Cosine 4 is zero at all four centres, so in(4) is not read.
template <typename Load, typename Store>
inline void Reduced4(Load in, Store store, bool all_terms, int shift) {
  Wide f0 = in(0), f1 = in(1), f2 = in(2), f3 = in(3);
  Wide f5 = all_terms ? in(5) : 0, f6 = all_terms ? in(6) : 0, f7 = all_terms ? in(7) : 0;
  Wide dc = f0 * kS;  // F0 / sqrt(2)
  Wide ev = (f2 - f6) * kS;
  Wide e0 = dc + ev, e1 = dc - ev;
  Wide o0 = (f1 - f7) * kC1 + (f3 - f5) * kC3;
  Wide o1 = (f1 - f7) * kC3 - (f3 - f5) * kC1;
  store(0, Descale(e0 + o0, shift));
  store(1, Descale(e1 + o1, shift));
  store(2, Descale(e1 - o1, shift));
  store(3, Descale(e0 - o0, shift));
}

}  // namespace

void InverseDct4x4(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch,
                   bool all_terms) {
  // Pass 1 keeps 13 - 2 fraction bits; each pass halves (the 1/2 of the series).
  Wide ws[8 * 4];
  for (int x = 0; x < 8; ++x) {
    // Reduced4 reads no term from a column skipped here, provided both passes get the same
    // all_terms.
    if (x == 4 || (!all_terms && x > 3)) continue;
    const int16_t* c = coef + x;
    const int32_t* m = mult + x;
    Reduced4([&](int k) { return Wide(c[k * 8]) * m[k * 8]; },
             [&](int k, Wide v) { ws[k * 8 + x] = v; }, all_terms, kConstBits - kPass1Bits + 1);
  }
  for (int y = 0; y < 4; ++y) {
    Wide* w = ws + y * 8;
    w[4] = 0;
    if (!all_terms) w[5] = w[6] = w[7] = 0;
    uint8_t* o = out + y * pitch;
    Reduced4([&](int k) { return w[k]; }, [&](int k, Wide v) { o[k] = Clamp255(v + 128); },
             all_terms, kConstBits + kPass1Bits + 1);
  }
}

void InverseDct2x2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch) {
  // out = (F00 +- F01 +- F10 +- F11) / 8.
  Wide a = Wide(coef[0]) * mult[0], b = Wide(coef[1]) * mult[1];
  // Each cosine here is plus or minus sqrt(2)/2, like the DC factor, so every term weighs (1/2 *
  // sqrt(2)/2)^2 = 1/8 and only signs differ.
  Wide c = Wide(coef[8]) * mult[8], d = Wide(coef[9]) * mult[9];
  // Adding 4 rounds to nearest: a sum of 13 gives 17 >> 3 = 2.
  out[0] = Clamp255(((a + b + c + d + 4) >> 3) + 128);
  out[1] = Clamp255(((a - b + c - d + 4) >> 3) + 128);
  out[pitch] = Clamp255(((a + b - c - d + 4) >> 3) + 128);
  out[pitch + 1] = Clamp255(((a - b - c + d + 4) >> 3) + 128);
}

void InverseDct1x1(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch) {
  // An eighth of the DC is the block's mean. This floors, without the rounding term of the 2x2
  // case: 15 gives 1.
  out[0] = Clamp255(((Wide(coef[0]) * mult[0]) >> 3) + 128);
}

}  // namespace jpeg
