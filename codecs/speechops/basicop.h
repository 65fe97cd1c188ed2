// Saturating 16/32-bit fixed-point arithmetic shared by the speech decoders.
// Every operation saturates exactly like the reference arithmetic, so the
// decoders' output stays bit-exact; the few places that must know whether a
// sum saturated use the *_ov variants with an explicit flag.
#pragma once

#include <cstdint>

namespace speechops {

using i16 = int16_t;
using i32 = int32_t;

constexpr i16 kMax16 = 32767;
constexpr i16 kMin16 = -32768;
constexpr i32 kMax32 = 0x7fffffff;
constexpr i32 kMin32 = static_cast<i32>(0x80000000u);

inline i16 sat16(i32 x) {
  return x > kMax16 ? kMax16 : (x < kMin16 ? kMin16 : static_cast<i16>(x));
}
inline i32 sat32(int64_t x) {
  return x > kMax32 ? kMax32 : (x < kMin32 ? kMin32 : static_cast<i32>(x));
}

inline i16 add(i16 a, i16 b) { return sat16(i32(a) + b); }
inline i16 sub(i16 a, i16 b) { return sat16(i32(a) - b); }
inline i16 abs_s(i16 a) { return a == kMin16 ? kMax16 : (a < 0 ? i16(-a) : a); }
inline i16 negate(i16 a) { return a == kMin16 ? kMax16 : i16(-a); }
inline i16 mult(i16 a, i16 b) { return sat16((i32(a) * b) >> 15); }
inline i16 mult_r(i16 a, i16 b) { return sat16((i32(a) * b + 16384) >> 15); }
inline i16 extract_h(i32 x) { return static_cast<i16>(x >> 16); }
inline i16 extract_l(i32 x) { return static_cast<i16>(x); }

inline i16 shl(i16 a, int n);
inline i16 shr(i16 a, int n) {
  if (n < 0) return shl(a, -n);
  if (n >= 15) return a < 0 ? -1 : 0;
  return static_cast<i16>(a >> n);
}
inline i16 shl(i16 a, int n) {
  if (n < 0) return shr(a, -n);
  if (n > 15) return a == 0 ? 0 : (a > 0 ? kMax16 : kMin16);
  return sat16(i32(a) << n);
}
inline i16 shr_r(i16 a, int n) {
  if (n > 15) return 0;
  i16 r = shr(a, n);
  if (n > 0 && (a & (1 << (n - 1)))) r++;
  return r;
}

inline i32 L_add(i32 a, i32 b) { return sat32(int64_t(a) + b); }
inline i32 L_sub(i32 a, i32 b) { return sat32(int64_t(a) - b); }
inline i32 L_negate(i32 a) { return a == kMin32 ? kMax32 : -a; }
inline i32 L_abs(i32 a) { return a == kMin32 ? kMax32 : (a < 0 ? -a : a); }
inline i32 L_mult(i16 a, i16 b) {
  i32 p = i32(a) * b;
  return p == 0x40000000 ? kMax32 : p * 2;
}
inline i32 L_mac(i32 acc, i16 a, i16 b) { return L_add(acc, L_mult(a, b)); }
inline i32 L_msu(i32 acc, i16 a, i16 b) { return L_sub(acc, L_mult(a, b)); }
inline i32 L_deposit_h(i16 a) { return i32(a) * 65536; }
inline i32 L_deposit_l(i16 a) { return a; }

inline i32 L_shl(i32 a, int n);
inline i32 L_shr(i32 a, int n) {
  if (n < 0) return L_shl(a, -n);
  if (n >= 31) return a < 0 ? -1 : 0;
  return a >> n;
}
inline i32 L_shl(i32 a, int n) {
  if (n <= 0) return L_shr(a, -n);
  if (n >= 31) return a == 0 ? 0 : (a > 0 ? kMax32 : kMin32);
  return sat32(int64_t(a) << n);
}
inline i32 L_shr_r(i32 a, int n) {
  if (n > 31) return 0;
  i32 r = L_shr(a, n);
  if (n > 0 && (a & (i32(1) << (n - 1)))) r++;
  return r;
}
inline i16 round16(i32 a) { return extract_h(L_add(a, 0x8000)); }

// Left shifts that normalise a (bit 14 resp. 30 set), 0 for 0; counted with
// the leading-zero instruction instead of a shift loop.
inline int norm_s(i16 a) {
  if (a == 0) return 0;
  if (a == -1) return 15;
  const uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
  return __builtin_clz(v) - 17;
}
inline int norm_l(i32 a) {
  if (a == 0) return 0;
  if (a == -1) return 31;
  const uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
  return __builtin_clz(v) - 1;
}

// Fractional division for 0 <= num <= den, den > 0 (as the reference requires);
// the bit-by-bit restoring division equals the truncated quotient.
inline i16 div_s(i16 num, i16 den) {
  if (num <= 0 || den <= 0) return 0;
  if (num >= den) return kMax16;
  return static_cast<i16>((i32(num) << 15) / den);
}

// 32-bit value as hi/lo halves (the reference double-precision format).
inline void L_Extract(i32 x, i16* hi, i16* lo) {
  *hi = extract_h(x);
  *lo = extract_l(L_msu(L_shr(x, 1), *hi, 16384));
}
inline i32 L_Comp(i16 hi, i16 lo) { return L_mac(L_deposit_h(hi), lo, 1); }
inline i32 Mpy_32_16(i16 hi, i16 lo, i16 n) { return L_mac(L_mult(hi, n), mult(lo, n), 1); }

// Variants that report saturation through a flag.
inline i32 L_add_ov(i32 a, i32 b, bool& ov) {
  int64_t s = int64_t(a) + b;
  if (s > kMax32 || s < kMin32) ov = true;
  return sat32(s);
}
inline i32 L_mac_ov(i32 acc, i16 a, i16 b, bool& ov) {
  i32 p = i32(a) * b;
  if (p == 0x40000000) {
    ov = true;
    p = kMax32;
  } else {
    p *= 2;
  }
  return L_add_ov(acc, p, ov);
}
inline i32 L_shl_ov(i32 a, int n, bool& ov) {
  int64_t v = int64_t(a) << n;
  if (v > kMax32 || v < kMin32) ov = true;
  return sat32(v);
}

}  // namespace speechops
