#include "codecs/aacenc/fixmath.h"

#include <cmath>

#include "codecs/mpeg4enc/clz.h"

namespace aacenc {
namespace {

struct FixTables {
  int32_t log2[64];
  int32_t rise[6][16];  // row g, entry k: 2^(k / 16^(g+1)) in Q30
  int32_t fall[6][16];  // 2^(-k / 16^(g+1)) in Q30

  FixTables() {
    log2[0] = 0;
    for (int i = 1; i < 64; ++i) log2[i] = static_cast<int32_t>(std::lround(std::log2(i) * 268435456.0));
    for (int g = 0; g < 6; ++g) {
      const double step = std::pow(16.0, g + 1);
      for (int k = 0; k < 16; ++k) {
        rise[g][k] = static_cast<int32_t>(std::lround(std::exp2(k / step) * 1073741824.0));
        fall[g][k] = static_cast<int32_t>(std::lround(std::exp2(-k / step) * 1073741824.0));
      }
    }
  }
};

const FixTables& Tables() {
  static const FixTables tables;
  return tables;
}

// Q31 product, formed as the device did: upper word, then one bit back.
inline int64_t MulQ31(int64_t a, int64_t b) { return ((a * b) >> 32) * 2; }

// The top six significant bits of a positive x (x itself when it has six or fewer).
inline uint32_t TopSixBits(uint32_t x, int bit_length) {
  return bit_length > 6 ? x >> (bit_length - 6) : x;
}

}  // namespace

const int32_t* Log2Table() { return Tables().log2; }

int32_t FixReciprocal(int32_t x) {
  const int64_t v = x;
  // 3 - 2.25x is within 0.125 of 1/x over [0.5, 1); Newton then approaches from below.
  int64_t y = (0x30000000LL - ((v * 0x48000000LL) >> 32)) * 2;
  for (int i = 0; i < 4; ++i) y = (((0x20000000LL - ((v * y) >> 32)) * y) >> 28) & ~int64_t{0xF};
  // The truncated products can leave y one step above 1/x; a quotient of a value by itself
  // must stay below 1.0, so take that step back.
  if (v * y >= (int64_t{1} << 60)) y -= 16;
  return static_cast<int32_t>(y);
}

int32_t FixExp2(int32_t v, int* exponent) {
  const FixTables& t = Tables();
  const int32_t(*rows)[16];
  uint32_t a;
  if (v > 0) {
    a = static_cast<uint32_t>(v);
    *exponent = 30 - static_cast<int>(a >> 24);
    rows = t.rise;
  } else {
    a = 0u - static_cast<uint32_t>(v);
    *exponent = 30 + static_cast<int>(a >> 24);
    rows = t.fall;
  }
  int64_t m = 1 << 30;
  for (int g = 0; g < 6; ++g) {
    const int k = (a >> (20 - 4 * g)) & 15;
    if (k != 0) m = ((m * rows[g][k]) >> 32) * 4;
  }
  return static_cast<int32_t>(m);
}

int32_t FixLog(int32_t x, int* exponent) {
  if (x <= 0) return 0;
  const int bits = 32 - CLZ(static_cast<uint32_t>(x));
  const uint32_t top = TopSixBits(static_cast<uint32_t>(x), bits);
  const int k = (bits - 6) - *exponent;
  const int length = 32 - CLZ(static_cast<uint32_t>(k < 0 ? -k : k));
  // Give up fraction bits only as far as the integer part needs them.
  const int out = length >= 2 ? 28 - (length - 1) : 28;
  const int64_t sum = (Log2Table()[top] >> (28 - out)) + static_cast<int64_t>(k) * (int64_t{1} << out);
  *exponent = out;
  return static_cast<int32_t>(MulQ31(sum, kLn2Q31));
}

int32_t FixPow(int32_t x, int32_t y, int* exponent) {
  if (x <= 0) return 0;
  // x x 2^-e = (x / 2^31) x 2^(31-e): the power of two part goes through FixExp2 whole.
  const int64_t a = 31 - *exponent;
  int p_exponent;
  const int64_t p = FixExp2(static_cast<int32_t>(((a << 24) * y) >> 31), &p_exponent);

  const int n = CLZ(static_cast<uint32_t>(x));
  const uint32_t top = TopSixBits(static_cast<uint32_t>(x), 32 - n);
  const int c = CLZ(static_cast<uint32_t>(n + 5)) - 3;  // fraction bits that leave room for ln
  const int64_t log_x = MulQ31((Log2Table()[top] >> (28 - c)) - (static_cast<int64_t>(n + 5) << c), kLn2Q31);
  const int64_t z = (log_x * y) >> 31;

  // exp(z) / 16 by its Taylor series to the fifth power, in Qc.
  int64_t term = z >> 4;
  int64_t sum = (int64_t{1} << (c - 4)) + term;
  term = ((term * z) >> c) >> 1;
  sum += term;
  term = ((((term * z) >> c) * 357913941) >> 30);  // / 3
  sum += term;
  term = ((term * z) >> c) >> 2;
  sum += term;
  term = ((((term * z) >> c) * 214748365) >> 30);  // / 5
  sum += term;

  *exponent = c + p_exponent - 35;
  return static_cast<int32_t>(MulQ31(sum, p));
}

}  // namespace aacenc
