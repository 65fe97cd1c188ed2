// Line-spectral-pair envelopes: ten codes a block, the power response of the predictor they
// describe evaluated at the block's frequencies in fixed point, and its inverse fourth root.
#include <algorithm>
#include <cmath>

#include "codecs/wma/internal/state.h"

namespace wma {
namespace {

// Minus twice the cosine of each pair's frequency; rows 0, 8 and 9 have 3-bit codes.
constexpr double kCodebook[10][16] = {
    {-1.98732877, -1.97944528, -1.97179088, -1.96260549, -1.95038374, -1.93336114, -1.90719232, -1.86191415},
    {-1.97260000, -1.96083160, -1.94982586, -1.93806164, -1.92516608, -1.91010199, -1.89232331, -1.87149812,
     -1.84564818, -1.81358067, -1.77620070, -1.73265264, -1.67907855, -1.60959081, -1.50829650, -1.33120330},
    {-1.90109110, -1.86482426, -1.83419671, -1.80168452, -1.76650116, -1.72816320, -1.68502700, -1.63738256,
     -1.58501580, -1.51795181, -1.43679906, -1.33950585, -1.24176208, -1.12260729, -0.96749668, -0.74048265},
    {-1.76943864, -1.67822463, -1.59946365, -1.53560582, -1.47470796, -1.41210167, -1.34509536, -1.27339507,
     -1.19303814, -1.09765169, -0.98818722, -0.87239446, -0.74369172, -0.59768184, -0.43168630, -0.17977021},
    {-1.43428349, -1.32038354, -1.21074086, -1.10577988, -1.00561746, -0.90335924, -0.80437489, -0.70709671,
     -0.60427395, -0.49814048, -0.38509539, -0.27106800, -0.14407416, -0.00219910, 0.16725141, 0.36936085},
    {-0.99895687, -0.84188166, -0.70753739, -0.57906595, -0.47055563, -0.36966965, -0.26826648, -0.17163380,
     -0.07208392, 0.03062936, 1.40037388, 0.25128968, 0.37213937, 0.51075646, 0.64887512, 0.80308031},
    {-0.26515280, -0.06313551, 0.08872080, 0.21103548, 0.31069678, 0.39680323, 0.47223474, 0.54167135,
     0.61444740, 0.68943343, 0.76580211, 0.85170082, 0.95289061, 1.06514703, 1.20510707, 1.37617746},
    {0.53940301, 0.73770929, 0.88424876, 1.01117930, 1.13389091, 1.26830073, 1.42041987, 1.62033919,
     1.10158808, 1.16512566, 1.23337128, 1.30414401, 1.37663312, 1.46853845, 1.57625798, 1.66893638},
    {0.38601997, 0.56009350, 0.66978483, 0.76028471, 0.83846064, 0.90868087, 0.97408881, 1.03694962},
    {1.56144989, 1.65944032, 1.72689685, 1.77857740, 1.82203011, 1.86220079, 1.90283983, 1.94820479},
};

struct Codebook {
  int32_t q30[10][16];
  Codebook() {
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 16; ++j) q30[i][j] = static_cast<int32_t>(std::llround(kCodebook[i][j] * 1073741824.0));
  }
};

const Codebook& Book() {
  static const Codebook book;
  return book;
}

// A positive value as mantissa in [2^30, 2^31) and a power of two: value = m / 2^30 * 2^e.
struct Norm {
  uint64_t m = 0;
  int e = 0;
};

Norm Normalised(uint64_t m, int e) {
  if (m == 0) return {0, 0};
  const int lead = __builtin_clzll(m);  // 33 for a mantissa in [2^30, 2^31)
  if (lead < 33) {
    m >>= 33 - lead;
    e += 33 - lead;
  } else {
    m <<= lead - 33;
    e -= lead - 33;
  }
  return {m, e};
}

Norm Times(Norm a, uint64_t q30) {
  if (a.m == 0 || q30 == 0) return {0, 0};
  return Normalised((a.m * q30) >> 30, a.e);
}

}  // namespace

int LspCodeBits(int i) { return (i == 0 || i >= 8) ? 3 : 4; }

double LspCodebookValue(int row, int code) { return kCodebook[row][code]; }

void SetUpLsp(Decoder& d) {
  const int n = d.p.frameLength;
  d.lspCos.resize(n);
  for (int i = 0; i < n; ++i) d.lspCos[i] = std::llround(2.0 * std::cos(3.14159265358979323846 * i / n) * 1073741824.0);
  d.quarterRoot.resize(258);
  for (int i = 0; i <= 257; ++i) d.quarterRoot[i] = static_cast<uint32_t>(std::llround(std::pow(1.0 + i / 256.0, -0.25) * 1073741824.0));
}

int32_t DecodeLsp(Decoder& d, ChannelState& c) {
  int32_t r = 0;
  if ((r = d.reader.Ensure(36)) < 0) return r;
  for (int i = 0; i < 10; ++i) {
    uint32_t v = 0;
    if ((r = d.reader.Read(LspCodeBits(i), &v)) < 0) return r;
    c.lspCodes[i] = static_cast<int>(v);
  }
  return 0;
}

int32_t LspEnvelope(const Decoder& d, ChannelState& c, int size) {
  const int n = d.p.frameLength;
  if (size < 1 || size > n) return WMA_E_FAIL;
  const Codebook& book = Book();
  int32_t lsp[10];
  for (int i = 0; i < 10; ++i) lsp[i] = book.q30[i][c.lspCodes[i]];
  // Frequencies pi k / L: L the block length when the envelope follows the block, else N.
  const int step = d.p.blockEnvelope ? n / size : 1;
  uint32_t largest = 0;
  for (int k = 0; k < size; ++k) {
    const int64_t w = d.lspCos[static_cast<size_t>(k) * step];  // 2 cos(omega), Q30
    // |A|^2 = (p^2 (2 - w) + q^2 (2 + w)) / 4 with p, q the products over the odd and even pairs.
    Norm p{1u << 30, 0}, q{1u << 30, 0};
    for (int j = 0; j < 10; j += 2) {
      q = Times(q, static_cast<uint64_t>(std::llabs(w + lsp[j])));
      p = Times(p, static_cast<uint64_t>(std::llabs(w + lsp[j + 1])));
    }
    Norm pp = Times(Times(p, p.m), static_cast<uint64_t>((INT64_C(2) << 30) - w));
    pp.e += p.e;
    Norm qq = Times(Times(q, q.m), static_cast<uint64_t>((INT64_C(2) << 30) + w));
    qq.e += q.e;
    // Sum with the smaller term aligned to the larger one.
    if (pp.m == 0 || (qq.m != 0 && qq.e > pp.e)) std::swap(pp, qq);
    uint64_t sum = pp.m;
    const int shift = pp.e - qq.e;
    if (qq.m != 0 && shift < 62) sum += qq.m >> shift;
    Norm v = Normalised(sum, pp.e - 2);
    uint32_t value = 0;
    if (v.m == 0) {
      value = UINT32_MAX;
    } else {
      // v^(-1/4) = m^(-1/4) 2^(-e/4): the mantissa's root interpolated, the exponent split in
      // whole and quarter powers of two.
      const uint64_t frac = v.m - (1u << 30);  // [0, 2^30)
      const uint64_t idx = frac >> 22;
      const uint64_t t = frac & ((1u << 22) - 1);
      const int64_t lo = d.quarterRoot[idx], hi = d.quarterRoot[idx + 1];
      const int64_t root = lo + (((hi - lo) * static_cast<int64_t>(t)) >> 22);  // Q30, (0.84, 1]
      static const uint32_t kQuarter[4] = {1073741824u, 902905651u, 759250125u, 638450708u};  // 2^(-b/4), Q30
      const int whole = v.e >= 0 ? v.e / 4 : -((-v.e + 3) / 4);
      const int quarter = v.e - 4 * whole;
      const uint64_t r30 = (static_cast<uint64_t>(root) * kQuarter[quarter]) >> 30;  // Q30
      // To 2^21 = 1: shift right by 9 + whole.
      const int sh = 9 + whole;
      if (sh >= 40) value = 0;
      else if (sh >= 0) value = static_cast<uint32_t>(std::min<uint64_t>((r30 + ((uint64_t{1} << sh) >> 1)) >> sh, UINT32_MAX));
      else if (-sh >= 32) value = UINT32_MAX;
      else value = static_cast<uint32_t>(std::min<uint64_t>(r30 << -sh, UINT32_MAX));
    }
    c.envelope[k] = value;
    largest = std::max(largest, value);
  }
  c.envelopeSize = size;
  c.envelopeMax = largest;
  if (largest == 0) return WMA_E_FAIL;
  return 0;
}

void ResizeEnvelope(ChannelState& c, int size) {
  const int from = c.envelopeSize;
  if (from == 0 || from == size) return;
  uint32_t* e = c.envelope.data();
  if (size > from) {
    // Each value repeated, filled from the end so nothing is overwritten before it is read.
    const int r = size / from;
    for (int k = size - 1; k >= 0; --k) e[k] = e[k / r];
  } else {
    const int r = from / size;
    for (int k = 0; k < size; ++k) e[k] = e[k * r];
  }
  c.envelopeSize = size;
}

void FlatEnvelope(ChannelState& c, int size) {
  std::fill(c.envelope.begin(), c.envelope.begin() + size, 1u << 21);
  c.envelopeSize = size;
  c.envelopeMax = 1u << 21;
}

}  // namespace wma
