// HF generation: low-band subbands copied up by the patches, whitened by a second-order
// predictor scaled by the chirp factors; the degree of aliasing that the adjustment needs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codecs/aacdec/sbr/hf.h"

namespace aac {
namespace {

int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

int16_t ClampQ(double v, double limit) {
  const double r = std::trunc(v);
  return static_cast<int16_t>(r >= limit ? limit - 1 : r <= -limit ? -limit + 1 : r);
}

}  // namespace

void SbrResetHfState(SbrHfState* state) {
  // The histories (4 KB) are left: with history_set cleared they are filled before they are read.
  std::memset(static_cast<void*>(state), 0, offsetof(SbrHfState, gain_history));
}

void SbrChirpFactors(int32_t* chirp, int count, const int* modes, const int* previous_modes) {
  for (int i = 0; i < count; ++i) {
    int32_t target;
    switch (modes[i]) {
      case 0: target = previous_modes[i] == 1 ? 0x4CCCCCCD : 0; break;
      case 1: target = previous_modes[i] == 0 ? 0x4CCCCCCD : 0x60000000; break;
      case 2: target = 0x73333333; break;
      default: target = 0x7D70A3D7; break;
    }
    const int64_t old = chirp[i];
    // Q31 x Q15 products keeping the upper half, the sum doubled with saturation.
    const int64_t a = target < old ? (target * int64_t{24576} >> 16) + (old * 8192 >> 16)
                                   : (target * int64_t{29696} >> 16) + (old * 3072 >> 16);
    int64_t c = a * 2;
    if (c > INT32_MAX) c = INT32_MAX;
    if (c < 0x02000000) c = 0;
    if (c >= 0x7F800000) c = 0x7F800000;
    chirp[i] = static_cast<int32_t>(c);
  }
}

namespace {

// The predictor from the covariance sums phi(0,1), phi(0,2), phi(1,1), phi(1,2), phi(2,2);
// returns the first reflection coefficient in Q15.
int LpcFromSums(double r01, double r02, double r11, double r12, double r22, int16_t* alpha) {
  const double det = r11 * r22 - r12 * r12 / (1.0 + 1e-6);
  double a1 = det != 0 ? (r01 * r12 - r02 * r11) / det : 0;
  double a0 = r11 != 0 ? -(r01 + a1 * r12) / r11 : 0;
  if (std::fabs(a0) >= 4 || std::fabs(a1) >= 4) a0 = a1 = 0;
  alpha[0] = ClampQ(a0 * 8192, 32768);
  alpha[1] = ClampQ(a1 * 8192, 32768);
  if (r11 == 0) return 0;
  if (std::fabs(r01) >= r11) return r01 > 0 ? -32767 : 32767;
  return ClampQ(-r01 / r11 * 32768, 32768);
}

double PredictabilityFromSums(double power, double residual) {
  if (power <= 0) return 0;
  return std::clamp(1 - residual / power, 0.0, 1.0);
}

// Lane by lane: the five sums of a lane run side by side.
void CovariancePortable(const SbrColumns4& c, double* sums) {
  for (int l = 0; l < 4; ++l) {
    double r01 = 0, r02 = 0, r11 = 0, r12 = 0, r22 = 0;
    for (int n = 0; n < 38; ++n) {
      const double x0 = c.x[n + 2][l], x1 = c.x[n + 1][l], x2 = c.x[n][l];
      r01 += x0 * x1;
      r02 += x0 * x2;
      r11 += x1 * x1;
      r12 += x1 * x2;
      r22 += x2 * x2;
    }
    sums[l] = r01;
    sums[4 + l] = r02;
    sums[8 + l] = r11;
    sums[12 + l] = r12;
    sums[16 + l] = r22;
  }
}

void ResidualPortable(const SbrColumns4& c, const double* a0, const double* a1, double* power, double* residual) {
  for (int l = 0; l < 4; ++l) {
    double p = 0, r = 0;
    for (int n = 2; n < 40; ++n) {
      const double v = c.x[n][l];
      const double e = v + a0[l] * c.x[n - 1][l] + a1[l] * c.x[n - 2][l];
      p += v * v;
      r += e * e;
    }
    power[l] = p;
    residual[l] = r;
  }
}

struct LanePredictors {
  int16_t alpha[4][2];
  int reflection[4];
  double predictability[4];
};

void PredictLanes(const SbrColumns4& c, LanePredictors* out) {
  const SbrHfKernels& k = SbrHfActiveKernels();
  double sums[20];
  k.covariance(c, sums);
  double a0[4], a1[4];
  for (int l = 0; l < 4; ++l) {
    out->reflection[l] = LpcFromSums(sums[l], sums[4 + l], sums[8 + l], sums[12 + l], sums[16 + l], out->alpha[l]);
    a0[l] = out->alpha[l][0] / 8192.0;
    a1[l] = out->alpha[l][1] / 8192.0;
  }
  double power[4], residual[4];
  k.residual(c, a0, a1, power, residual);
  for (int l = 0; l < 4; ++l) out->predictability[l] = PredictabilityFromSums(power[l], residual[l]);
}

}  // namespace

void SbrGenerateRowPortable(const int32_t* x0, const int32_t* x1, const int32_t* x2, const int64_t* c0,
                            const int64_t* c1, int count, int32_t* y) {
  for (int i = 0; i < count; ++i) y[i] = Sat32(((int64_t{x0[i]} << 13) + x1[i] * c0[i] + x2[i] * c1[i]) >> 15);
}

const SbrHfKernels& SbrHfPortableKernels() {
  static const SbrHfKernels k{CovariancePortable, ResidualPortable, SbrAdjustRowPortable, SbrGenerateRowPortable,
                              SbrAmplitudesPortable, SbrLevelsPortable};
  return k;
}

const SbrHfKernels& SbrHfActiveKernels() {
  static const SbrHfKernels& active = [&]() -> const SbrHfKernels& {
    const SbrHfKernels* simd = SbrHfAvx2Kernels();
    return simd && !std::getenv("CLIPSMITH_NO_SIMD") ? *simd : SbrHfPortableKernels();
  }();
  return active;
}

int SbrLpcCoefficients(const int32_t* x, int16_t* alpha) {
  // Covariance over the 38 rows 0..37 of the column: phi(i, j) = sum x[n - i] x[n - j], the
  // column's first two values being rows -2 and -1.
  // The five sums in one pass over the column, each accumulated in row order.
  double r01 = 0, r02 = 0, r11 = 0, r12 = 0, r22 = 0;
  for (int n = 0; n < 38; ++n) {
    const double x0 = x[n + 2], x1 = x[n + 1], x2 = x[n];
    r01 += x0 * x1;
    r02 += x0 * x2;
    r11 += x1 * x1;
    r12 += x1 * x2;
    r22 += x2 * x2;
  }
  return LpcFromSums(r01, r02, r11, r12, r22, alpha);
}

double SbrPredictability(const int32_t* x, const int16_t* alpha) {
  const double a0 = alpha[0] / 8192.0, a1 = alpha[1] / 8192.0;
  double power = 0, residual = 0;
  for (int n = 2; n < 40; ++n) {
    const double v = x[n];
    const double e = v + a0 * x[n - 1] + a1 * x[n - 2];
    power += v * v;
    residual += e * e;
  }
  return PredictabilityFromSums(power, residual);
}

void SbrHfGenerate(const SbrHfContext& c, SbrHfState* state, SbrMatrix matrix, int16_t* aliasing) {
  const SbrFrameData& f = *c.frame;
  const SbrPatchTable& pt = *c.patches;
  const int kx = c.tables->kx;
  const int n_q = c.tables->n_q;
  const int first_row = 2 * f.borders[0];
  const int end_row = 2 * f.borders[f.num_env];
  SbrChirpFactors(state->chirp, n_q, f.invf, c.previous_invf);
  for (int r = first_row; r < end_row && r < kSbrMatrixRows; ++r) {
    std::memset(&matrix[r][kx], 0, static_cast<size_t>(64 - kx) * sizeof(int32_t));
  }
  std::memset(aliasing, 0, 64 * sizeof(int16_t));
  std::fill(state->predictability, state->predictability + 64, 0.0f);
  int16_t reflection[64] = {};
  int16_t degree[64] = {};
  int noise_band[kSbrMaxPatches] = {};
  const int first_source = pt.lowest_source - 2 > 1 ? pt.lowest_source - 2 : 1;
  const int end_source = std::min(pt.highest_source, kx);
  LanePredictors lanes{};
  SbrColumns4 columns;
  // The targets' coefficients are gathered per patch, whose targets follow one another, and
  // each patch's rows then made in runs over its subbands (sources lie below kx, targets from
  // it on, so no target is a source).
  int64_t c0s[64], c1s[64];
  int run_start[kSbrMaxPatches], run_end[kSbrMaxPatches];
  std::fill(run_start, run_start + kSbrMaxPatches, 0);
  std::fill(run_end, run_end + kSbrMaxPatches, 0);
  const SbrHfKernels& kernels = SbrHfActiveKernels();
  auto make_rows = [&](int i) {
    const int t0 = run_start[i], count = run_end[i] - run_start[i];
    if (count <= 0) return;
    const int p0 = t0 - pt.patch[i].offset;
    for (int r = first_row; r < end_row && r < kSbrMatrixRows; ++r) {
      // Rows -2 and -1 are the previous frame's last two.
      const int32_t* x1 = r >= 1 ? matrix[r - 1] : state->saved_rows[1];
      const int32_t* x2 = r >= 2 ? matrix[r - 2] : state->saved_rows[r];
      kernels.generate_row(matrix[r] + p0, x1 + p0, x2 + p0, c0s + t0, c1s + t0, count, matrix[r] + t0);
    }
  };
  auto make_all_rows = [&] {
    for (int i = 0; i < pt.count; ++i) make_rows(i);
  };
  for (int p = first_source; p < end_source; ++p) {
    const int lane = (p - first_source) % 4;
    if (lane == 0) {
      // The columns of this subband and the next three (0 past the last), and their
      // predictors.
      if (end_source - p >= 4) {
        std::memcpy(columns.x[0], &state->saved_rows[0][p], sizeof(columns.x[0]));
        std::memcpy(columns.x[1], &state->saved_rows[1][p], sizeof(columns.x[0]));
        for (int r = 0; r < kSbrMatrixRows; ++r) std::memcpy(columns.x[r + 2], &matrix[r][p], sizeof(columns.x[0]));
      } else {
        for (int l = 0; l < 4; ++l) {
          const bool used = p + l < end_source;
          columns.x[0][l] = used ? state->saved_rows[0][p + l] : 0;
          columns.x[1][l] = used ? state->saved_rows[1][p + l] : 0;
          for (int r = 0; r < kSbrMatrixRows; ++r) columns.x[r + 2][l] = used ? matrix[r][p + l] : 0;
        }
      }
      PredictLanes(columns, &lanes);
    }
    const int16_t* alpha = lanes.alpha[lane];
    const int k = lanes.reflection[lane];
    const auto predictability = static_cast<float>(lanes.predictability[lane]);
    reflection[p] = static_cast<int16_t>(k);
    if (p >= 2) {
      const int r1 = reflection[p - 1], r2 = reflection[p - 2];
      int g = 32767 - (r1 * r1 >> 15);
      if (g > 32767) g = 32767;
      degree[p] = 0;
      const bool odd = p & 1;
      const int sign = odd ? 1 : -1;
      if (k * sign > 0) {
        if (r1 * sign > 0) {
          degree[p] = 32767;
          if (r2 * sign < 0) degree[p - 1] = static_cast<int16_t>(g);
        } else if (r2 * sign < 0) {
          degree[p] = static_cast<int16_t>(g);
        }
      }
    }
    for (int i = 0; i < pt.count; ++i) {
      const SbrPatch& patch = pt.patch[i];
      if (p < patch.source_start || p >= patch.source_end) continue;
      const int t = p + patch.offset;
      if (t >= 64) {
        make_all_rows();
        return;
      }
      if (t < kx) continue;
      state->predictability[t] = predictability;
      while (noise_band[i] < n_q - 1 && c.tables->noise[noise_band[i] + 1] <= t) ++noise_band[i];
      const int32_t chirp = state->chirp[noise_band[i]] >> 16;
      int64_t c0 = 0, c1 = 0;
      if (chirp > 0) {
        c0 = alpha[0] * chirp >> 15;
        c1 = ((chirp * chirp >> 15) * alpha[1]) >> 15;
      }
      // A quarter of the standard's level: 2^13 for the sample itself, Q13 coefficients.
      c0s[t] = c0;
      c1s[t] = c1;
      if (run_end[i] != t) {
        // The patch's first target (its targets follow one another; a gap would close a run).
        make_rows(i);
        run_start[i] = t;
      }
      run_end[i] = t + 1;
    }
  }
  make_all_rows();
  for (int i = 0; i < pt.count; ++i) {
    const SbrPatch& patch = pt.patch[i];
    for (int p = patch.source_start; p < patch.source_end; ++p) {
      const int t = p + patch.offset;
      if (t < 64 && t >= kx && p != pt.highest_source - 1) aliasing[t] = degree[p];
    }
  }
}

}  // namespace aac
