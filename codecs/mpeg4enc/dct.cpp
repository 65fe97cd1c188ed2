// Fixed-point 8x8 DCT pair: a column pass with tangent multipliers and a row pass with a
// weight table, both in saturating 16-bit arithmetic so results match the SIMD form exactly.
#include <cmath>

#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

inline int16_t Sat(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline int16_t Mulhi(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }
// Lane shift as the SIMD unit does it: bits leaving the 16-bit lane are lost.
inline int16_t Shl(int16_t a, int s) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) << s));
}

constexpr int16_t kTan1 = 13036;
constexpr int16_t kTan2 = 27146;
constexpr int16_t kTan3m1 = -21746;
constexpr int16_t kCos4 = 23170;

// W[u][v][k]: weight of input k for output v of row u; the inverse reads it as W[u][k][n].
struct RowWeights {
  int16_t w[8][8][4];
  RowWeights() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u) {
      double s = 1.0;
      if (u == 1 || u == 2 || u == 3) s = std::sqrt(2.0) * std::cos(u * pi / 16);
      if (u == 5 || u == 6 || u == 7) s = std::sqrt(2.0) * std::cos((8 - u) * pi / 16);
      for (int v = 0; v < 8; ++v) {
        const double c = v == 0 ? 1.0 / std::sqrt(2.0) : 1.0;
        for (int k = 0; k < 4; ++k)
          w[u][v][k] = static_cast<int16_t>(std::lround(
              16384.0 * s * std::sqrt(2.0) * c * std::cos((2 * k + 1) * v * pi / 16)));
      }
    }
  }
};
// Built on first use: other files' static tables read it during their own initialisation.
const RowWeights& Weights() {
  static const RowWeights weights;
  return weights;
}

// Per-coefficient rounding of the forward row pass.
inline int16_t ForwardRounder(int u, int v) {
  if ((u == 0 || u == 4) && (v == 0 || v == 4)) return 6;
  if (u == 1 && (v == 0 || v == 4)) return 10;
  return 8;
}

constexpr int32_t kInverseRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

void ForwardColumns(int16_t* b, int rowsOut) {
  for (int c = 0; c < 8; ++c) {
    int16_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + c];
    const int16_t s07 = Sat(x[0] + x[7]), d07 = Sat(x[0] - x[7]);
    const int16_t s16 = Sat(x[1] + x[6]), d16 = Sat(x[1] - x[6]);
    const int16_t s25 = Sat(x[2] + x[5]), d25 = Sat(x[2] - x[5]);
    const int16_t s34 = Sat(x[3] + x[4]), d34 = Sat(x[3] - x[4]);
    int16_t y[8];
    const int16_t a = Shl(Sat(s07 - s34), 3), bb = Shl(Sat(s16 - s25), 3);
    const int16_t e0 = Shl(Sat(s07 + s34), 3), e1 = Shl(Sat(s16 + s25), 3);
    y[0] = Sat(e0 + e1);
    y[4] = Sat(e0 - e1);
    y[2] = static_cast<int16_t>(Sat(Mulhi(bb, kTan2) + a) | 1);
    y[6] = static_cast<int16_t>(Sat(Mulhi(a, kTan2) - bb) | 1);
    const int16_t e = static_cast<int16_t>(Mulhi(Shl(Sat(d16 + d25), 4), kCos4) | 1);
    const int16_t g = Mulhi(Shl(Sat(d16 - d25), 4), kCos4);
    const int16_t p = Sat(Shl(d34, 3) - g), q = Sat(Shl(d07, 3) - e);
    const int16_t r = Sat(Shl(d34, 3) + g), s = Sat(Shl(d07, 3) + e);
    y[3] = Sat(q - Sat(p + Mulhi(p, kTan3m1)));
    y[5] = Sat(p + Sat(q + Mulhi(q, kTan3m1)));
    y[1] = Sat(s + Mulhi(r, kTan1));
    y[7] = Sat(Mulhi(s, kTan1) - r);
    for (int r2 = 0; r2 < rowsOut; ++r2) b[8 * r2 + c] = y[r2];
  }
}

void ForwardRows(int16_t* b, int rows, int outputs) {
  const RowWeights& weights = Weights();
  for (int u = 0; u < rows; ++u) {
    int16_t* z = b + 8 * u;
    int16_t e[4], o[4];
    for (int k = 0; k < 4; ++k) {
      e[k] = Sat(z[k] + z[7 - k]);
      o[k] = Sat(z[k] - z[7 - k]);
    }
    int16_t out[8];
    for (int v = 0; v < outputs; ++v) {
      const int16_t* in = (v & 1) ? o : e;
      uint32_t acc = 0;  // wraps as the 32-bit lanes do
      for (int k = 0; k < 4; ++k)
        acc += static_cast<uint32_t>(int32_t{weights.w[u][v][k]} * in[k]);
      const int16_t t = Sat(static_cast<int32_t>(acc) >> 16);
      out[v] = static_cast<int16_t>(Sat(t + ForwardRounder(u, v)) >> 4);
    }
    for (int v = 0; v < outputs; ++v) z[v] = out[v];
  }
}

void InverseRows(int16_t* b, int rows, bool sparse) {
  const RowWeights& weights = Weights();
  for (int u = 0; u < rows; ++u) {
    int16_t* x = b + 8 * u;
    const int terms = sparse ? 4 : 8;
    int16_t y[8];
    for (int n = 0; n < 4; ++n) {
      uint32_t a = static_cast<uint32_t>(kInverseRowRounder[u]), odd = 0;
      for (int k = 0; k < terms; k += 2)
        a += static_cast<uint32_t>(int32_t{weights.w[u][k][n]} * x[k]);
      for (int k = 1; k < terms; k += 2)
        odd += static_cast<uint32_t>(int32_t{weights.w[u][k][n]} * x[k]);
      y[n] = Sat(static_cast<int32_t>(a + odd) >> 11);
      y[7 - n] = Sat(static_cast<int32_t>(a - odd) >> 11);
    }
    for (int n = 0; n < 8; ++n) x[n] = y[n];
  }
}

template <bool Add>
void InverseColumns(const int16_t* b, uint8_t* pic, int stride) {
  for (int c = 0; c < 8; ++c) {
    int16_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + c];
    const int16_t u17 = Sat(x[1] + Mulhi(x[7], kTan1)), w17 = Sat(Mulhi(x[1], kTan1) - x[7]);
    const int16_t u35 = Sat(x[3] + Sat(x[5] + Mulhi(x[5], kTan3m1)));
    const int16_t w35 = Sat(Sat(x[3] + Mulhi(x[3], kTan3m1)) - x[5]);
    const int16_t u26 = Sat(x[2] + Mulhi(x[6], kTan2)), w26 = Sat(Mulhi(x[2], kTan2) - x[6]);
    const int16_t u04 = Sat(x[0] + x[4]), w04 = Sat(x[0] - x[4]);
    const int16_t b0 = Sat(u17 + u35), b3 = Sat(w17 - w35);
    const int16_t u12 = Sat(u17 - u35), w12 = Sat(w17 + w35);
    const int16_t m1 = Mulhi(Sat(u12 + w12), kCos4), m2 = Mulhi(Sat(u12 - w12), kCos4);
    const int16_t b1 = Sat(m1 + m1), b2 = Sat(m2 + m2);
    const int16_t a0 = Sat(u04 + u26), a3 = Sat(u04 - u26);
    const int16_t a1 = Sat(w04 + w26), a2 = Sat(w04 - w26);
    const int16_t out[8] = {
        static_cast<int16_t>(Sat(a0 + b0) >> 6), static_cast<int16_t>(Sat(a1 + b1) >> 6),
        static_cast<int16_t>(Sat(a2 + b2) >> 6), static_cast<int16_t>(Sat(a3 + b3) >> 6),
        static_cast<int16_t>(Sat(a3 - b3) >> 6), static_cast<int16_t>(Sat(a2 - b2) >> 6),
        static_cast<int16_t>(Sat(a1 - b1) >> 6), static_cast<int16_t>(Sat(a0 - b0) >> 6)};
    for (int r = 0; r < 8; ++r) {
      int v = out[r];
      if constexpr (Add) v = Sat(v + pic[r * stride + c]);
      pic[r * stride + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

}  // namespace

const int16_t (*RowWeightTable())[8][4] { return Weights().w; }

namespace scalar {

void ForwardDct8x8(int16_t* block) {
  ForwardColumns(block, 8);
  ForwardRows(block, 8, 8);
}

void ForwardDct8x8Low(int16_t* block) {
  ForwardColumns(block, 4);
  ForwardRows(block, 4, 4);
}

void InverseDct8x8(int16_t* coef, uint8_t* pic, int stride) {
  InverseRows(coef, 8, false);
  InverseColumns<true>(coef, pic, stride);
}

void InverseDct8x8Sparse(int16_t* coef, uint8_t* pic, int stride) {
  InverseRows(coef, 4, true);
  InverseColumns<true>(coef, pic, stride);
}

void InverseDct8x8Intra(int16_t* coef, uint8_t* pic, int stride) {
  InverseRows(coef, 8, false);
  InverseColumns<false>(coef, pic, stride);
}

}  // namespace scalar
}  // namespace m4venc
