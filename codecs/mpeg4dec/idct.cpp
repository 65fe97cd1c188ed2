// Row-column fast inverse DCT: a row pass with per-row-pair scaled cosine tables (12-bit
// rounding shift) and a column pass of tangent/cosine butterflies (5-bit shift).
#include <cmath>
#include <cstring>

#include "codecs/mpeg4dec/internal/blocks.h"

namespace m4vdec {
namespace {

// Row tables: kRow[pair][k][n], the weight of coefficient k in output n, for the row pairs
// (0,4), (1,7), (2,6), (3,5). Scale of a pair: 16384 x sqrt(2) x cos(r pi / 16) (1 for r 0, 4).
struct RowTables {
  int32_t w[4][8][8];
};

constexpr double kPi = 3.14159265358979323846;

RowTables makeRowTables() {
  RowTables t{};
  for (int pair = 0; pair < 4; ++pair) {
    double scale = pair == 0 ? 1.0 : std::sqrt(2.0) * std::cos(pair * kPi / 16);
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) {
        double ck = k == 0 ? 1.0 : std::sqrt(2.0);
        t.w[pair][k][n] = static_cast<int32_t>(std::lround(16384 * scale * ck * std::cos((2 * n + 1) * k * kPi / 16)));
      }
  }
  return t;
}

const RowTables& rowTables() {
  static const RowTables t = makeRowTables();
  return t;
}

constexpr int kPairOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
constexpr int32_t kTan1 = 13036;   // tan(pi/16) x 65536
constexpr int32_t kTan2 = 27146;   // tan(pi/8) x 65536
constexpr int32_t kTan3m1 = -21746;  // (tan(3pi/16) - 1) x 65536
constexpr int32_t kCos4 = 23170;   // cos(pi/4) x 32768

inline int32_t mulTan(int32_t x, int32_t c) { return (x * c + 32768) >> 16; }

// Final shift by 5 with the rounder 16, ties to even: rounding every tie up would bias
// the output by about +1/64 and break the mean-error limit of the accuracy procedure.
inline int32_t descale(int32_t v) { return (v + 15 + ((v >> 5) & 1)) >> 5; }

void rowPass(int16_t* blk, int rows) {
  const RowTables& t = rowTables();
  for (int r = 0; r < rows; ++r) {
    int16_t* x = blk + r * 8;
    uint64_t nz;
    std::memcpy(&nz, x + 1, 8);
    uint64_t nz2;
    std::memcpy(&nz2, x + 4, 8);
    const auto& w = t.w[kPairOfRow[r]];
    if (!(nz | nz2 | static_cast<uint16_t>(x[5]) | static_cast<uint16_t>(x[6]) | static_cast<uint16_t>(x[7]))) {
      if (x[0] == 0) continue;
      int16_t v = static_cast<int16_t>((x[0] * w[0][0] + 2048) >> 12);
      for (int n = 0; n < 8; ++n) x[n] = v;
      continue;
    }
    int32_t out[8];
    for (int n = 0; n < 4; ++n) {
      int32_t even = x[0] * w[0][n] + x[2] * w[2][n] + x[4] * w[4][n] + x[6] * w[6][n] + 2048;
      int32_t odd = x[1] * w[1][n] + x[3] * w[3][n] + x[5] * w[5][n] + x[7] * w[7][n];
      out[n] = (even + odd) >> 12;
      out[7 - n] = (even - odd) >> 12;
    }
    for (int n = 0; n < 8; ++n) x[n] = static_cast<int16_t>(out[n]);
  }
}

// Column pass on column c of the row-pass output; writes eight 32-bit results before the
// final shift.
inline void columnPass(const int16_t* blk, int c, int32_t y[8]) {
  int32_t x0 = blk[c], x1 = blk[8 + c], x2 = blk[16 + c], x3 = blk[24 + c];
  int32_t x4 = blk[32 + c], x5 = blk[40 + c], x6 = blk[48 + c], x7 = blk[56 + c];
  int32_t tp17 = x1 + mulTan(x7, kTan1);
  int32_t tm17 = mulTan(x1, kTan1) - x7;
  int32_t tp35 = x3 + x5 + mulTan(x5, kTan3m1);
  int32_t tm35 = x3 + mulTan(x3, kTan3m1) - x5;
  int32_t b0 = tp17 + tp35;
  int32_t b3 = tm17 - tm35;
  int32_t t1 = tp17 - tp35;
  int32_t t2 = tm17 + tm35;
  int32_t b1 = ((t1 + t2) * kCos4 + 16384) >> 15;
  int32_t b2 = ((t1 - t2) * kCos4 + 16384) >> 15;
  int32_t tp26 = x2 + mulTan(x6, kTan2);
  int32_t tm26 = mulTan(x2, kTan2) - x6;
  int32_t tp04 = x0 + x4, tm04 = x0 - x4;
  int32_t a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
  y[0] = descale(a0 + b0);
  y[7] = descale(a0 - b0);
  y[1] = descale(a1 + b1);
  y[6] = descale(a1 - b1);
  y[2] = descale(a2 + b2);
  y[5] = descale(a2 - b2);
  y[3] = descale(a3 + b3);
  y[4] = descale(a3 - b3);
}

inline uint8_t clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int dcValue(int dc) { return dc >= 0 ? (dc + 4) >> 3 : -((4 - dc) >> 3); }

template <bool kAdd>
void transform(int16_t* coefs, uint8_t* dst, int stride, int rows) {
  rowPass(coefs, rows);
  if (rows < 8) std::memset(coefs + rows * 8, 0, (8 - rows) * 8 * sizeof(int16_t));
  for (int c = 0; c < 8; ++c) {
    int32_t y[8];
    columnPass(coefs, c, y);
    for (int n = 0; n < 8; ++n) {
      uint8_t* p = dst + n * stride + c;
      *p = clip8(kAdd ? *p + y[n] : y[n]);
    }
  }
}

}  // namespace

void idctReference(const int16_t* coefs, int16_t* out) {
  int16_t blk[64];
  std::memcpy(blk, coefs, sizeof(blk));
  rowPass(blk, 8);
  for (int c = 0; c < 8; ++c) {
    int32_t y[8];
    columnPass(blk, c, y);
    for (int n = 0; n < 8; ++n) out[n * 8 + c] = static_cast<int16_t>(y[n]);
  }
}

void idctPut(int16_t* coefs, uint8_t* dst, int stride) { transform<false>(coefs, dst, stride, 8); }
void idctAdd(int16_t* coefs, uint8_t* dst, int stride) { transform<true>(coefs, dst, stride, 8); }
void idctAdd4x4(int16_t* coefs, uint8_t* dst, int stride) { transform<true>(coefs, dst, stride, 4); }

void idctPutDc(int16_t* coefs, uint8_t* dst, int stride) {
  uint8_t v = clip8(dcValue(coefs[0]));
  for (int n = 0; n < 8; ++n) std::memset(dst + n * stride, v, 8);
}

void idctAddDc(int16_t* coefs, uint8_t* dst, int stride) {
  int v = dcValue(coefs[0]);
  for (int n = 0; n < 8; ++n)
    for (int c = 0; c < 8; ++c) dst[n * stride + c] = clip8(dst[n * stride + c] + v);
}

}  // namespace m4vdec
