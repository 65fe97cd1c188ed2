// AAC decoder kernels, portable against AVX2, on one long block's data (in cache): the FFT
// stages, the IMDCT rotations and reordering, windowing, dequantisation and mid/side; and the
// SBR filterbank kernels on one QMF slot.
// Run: build/bin/aacdec_kernels_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "codecs/aacdec/internal/dsp_kernels.h"
#include "codecs/aacdec/internal/state.h"
#include "codecs/aacdec/sbr/hf.h"
#include "codecs/aacdec/sbr/qmf_kernels.h"
#include "codecs/aacdec/sbr/qmf_tables.h"

namespace {

struct Data {
  std::vector<int32_t> spectrum, x, w, cr, ci;
  std::vector<int16_t> quant;
  std::vector<int32_t> small;
  Data() : spectrum(1024), x(2048), w(1024), cr(512), ci(512), quant(1024), small(16) {
    std::mt19937 rng(1);
    for (int32_t& v : spectrum) v = static_cast<int32_t>(rng() % 2000001) - 1000000;
    for (int32_t& v : x) v = static_cast<int32_t>(rng() % 200000001) - 100000000;
    for (int i = 0; i < 1024; ++i) w[i] = static_cast<int32_t>(std::sin(M_PI * (i + 0.5) / 2048) * 2147483647.0);
    for (int p = 0; p < 512; ++p) {
      cr[p] = static_cast<int32_t>(std::cos(-M_PI * (p + 0.125) / 1024) * 2147483647.0);
      ci[p] = static_cast<int32_t>(std::sin(-M_PI * (p + 0.125) / 1024) * 2147483647.0);
    }
    // A typical band: mostly 0..3, a few larger values.
    for (int16_t& q : quant) q = static_cast<int16_t>(rng() % 16 == 0 ? rng() % 40 - 20 : rng() % 7 - 3);
    for (int v = 0; v < 16; ++v) small[v] = aac::AacDequantiseValue(v, 100);
  }
};
const Data kData;

const aac::DspKernels* Kernels(benchmark::State& state) {
  if (!state.range(0)) return &aac::ScalarDspKernels();
  const aac::DspKernels* simd = aac::Avx2DspKernels();
  if (!simd) state.SkipWithError("no AVX2");
  return simd;
}

void BM_FftStages(benchmark::State& state) {
  const aac::DspKernels* k = Kernels(state);
  if (!k) return;
  std::vector<int32_t> re(512), im(512);
  for (auto _ : state) {
    for (int i = 0; i < 512; ++i) re[i] = im[i] = kData.x[i] >> 12;  // no halving needed
    uint32_t bits = k->fft_pairs(re.data(), im.data(), 512, 0);
    bits |= k->fft_quads(re.data(), im.data(), 512, 0);
    for (int h = 4; h < 512; h <<= 1) bits |= k->fft_stage(re.data(), im.data(), 512, h, kData.cr.data(), kData.ci.data(), 0);
    benchmark::DoNotOptimize(bits);
  }
}
BENCHMARK(BM_FftStages)->ArgNames({"simd"})->Arg(0)->Arg(1);

void BM_ImdctRotations(benchmark::State& state) {
  const aac::DspKernels* k = Kernels(state);
  if (!k) return;
  std::vector<int32_t> re(512), im(512), br(512), bi(512), out(2048);
  for (auto _ : state) {
    k->pre_rotate(kData.spectrum.data(), kData.cr.data(), kData.ci.data(), 512, -4, re.data(), im.data());
    benchmark::DoNotOptimize(k->bit_reverse(re.data(), im.data(), 512, br.data(), bi.data()));
    k->post_rotate(br.data(), bi.data(), kData.cr.data(), kData.ci.data(), 512, -3, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ImdctRotations)->ArgNames({"simd"})->Arg(0)->Arg(1);

void BM_WindowOverlapAdd(benchmark::State& state) {
  const aac::DspKernels* k = Kernels(state);
  if (!k) return;
  std::vector<int16_t> pcm(1024);
  std::vector<int32_t> next(1024);
  for (auto _ : state) {
    k->overlap_add(kData.x.data(), kData.w.data(), kData.x.data() + 1024, pcm.data(), 1024);
    k->window(kData.x.data() + 1024, kData.w.data(), next.data(), 1024);
    benchmark::DoNotOptimize(pcm.data());
    benchmark::DoNotOptimize(next.data());
  }
}
BENCHMARK(BM_WindowOverlapAdd)->ArgNames({"simd"})->Arg(0)->Arg(1);

void BM_DequantiseAndMidSide(benchmark::State& state) {
  const aac::DspKernels* k = Kernels(state);
  if (!k) return;
  std::vector<int32_t> l(1024), r(1024);
  for (auto _ : state) {
    k->dequantise(kData.quant.data(), 1024, kData.small.data(), 100, l.data());
    k->dequantise(kData.quant.data(), 1024, kData.small.data(), 100, r.data());
    k->mid_side(l.data(), r.data(), 1024);
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_DequantiseAndMidSide)->ArgNames({"simd"})->Arg(0)->Arg(1);

// simd: 0 portable, 1 AVX2, 2 AVX-512.
const aac::SbrQmfKernels* SbrKernelSet(benchmark::State& state) {
  if (!state.range(0)) return &aac::SbrPortableKernels();
  const aac::SbrQmfKernels* simd = state.range(0) == 1 ? aac::SbrAvx2Kernels() : aac::SbrAvx512Kernels();
  if (!simd) state.SkipWithError(state.range(0) == 1 ? "no AVX2" : "no AVX-512");
  return simd;
}

// A frame's windowing as the synthesis runs it: six slots at a time over one run of V entries.
void WindowFrame(const aac::SbrQmfKernels& k, const std::vector<double>& v, std::vector<int16_t>* out) {
  for (int r = 0; r < 32; r += 6) {
    k.synthesis_window(v.data() + 128 * r, aac::SbrWindows().synthesis, 64, r + 6 <= 32 ? 6 : 32 - r, out->data() + 64 * r);
  }
}

// One frame of the 64-band synthesis: the modulation of 32 slots over 48 non-zero subbands,
// then the windowing of the slots.
void BM_SbrSynthesisFrame(benchmark::State& state) {
  const aac::SbrQmfKernels* k = SbrKernelSet(state);
  if (!k) return;
  std::vector<int32_t> rows(32 * 64, 0), base(32 * 64);
  std::vector<double> v(1280 + 31 * 128);
  for (int r = 0; r < 32; ++r) {
    for (int i = 0; i < 48; ++i) rows[64 * r + i] = kData.x[(i + 7 * r) % kData.x.size()] >> 8;
  }
  for (size_t i = 0; i < v.size(); ++i) v[i] = kData.x[i % kData.x.size()] >> 12;
  std::vector<int16_t> out(32 * 64);
  for (auto _ : state) {
    k->modulate(rows.data(), 64, 32, aac::SbrSynthesisModulation(64).cosine, 64, 48, 19, base.data(), 64);
    WindowFrame(*k, v, &out);
    benchmark::DoNotOptimize(base.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SbrSynthesisFrame)->ArgNames({"simd"})->Arg(0)->Arg(1)->Arg(2);

// The two halves of that frame apart: the modulation of 32 slots, and 32 slots' windowing.
void BM_SbrSynthesisModulation(benchmark::State& state) {
  const aac::SbrQmfKernels* k = SbrKernelSet(state);
  if (!k) return;
  std::vector<int32_t> rows(32 * 64, 0), base(32 * 64);
  for (int r = 0; r < 32; ++r) {
    for (int i = 0; i < 48; ++i) rows[64 * r + i] = kData.x[(i + 7 * r) % kData.x.size()] >> 8;
  }
  for (auto _ : state) {
    k->modulate(rows.data(), 64, 32, aac::SbrSynthesisModulation(64).cosine, 64, 48, 19, base.data(), 64);
    benchmark::DoNotOptimize(base.data());
  }
}
BENCHMARK(BM_SbrSynthesisModulation)->ArgNames({"simd"})->Arg(0)->Arg(1)->Arg(2);

void BM_SbrSynthesisWindow(benchmark::State& state) {
  const aac::SbrQmfKernels* k = SbrKernelSet(state);
  if (!k) return;
  std::vector<double> v(1280 + 31 * 128);
  for (size_t i = 0; i < v.size(); ++i) v[i] = kData.x[i % kData.x.size()] >> 12;
  std::vector<int16_t> out(32 * 64);
  for (auto _ : state) {
    WindowFrame(*k, v, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SbrSynthesisWindow)->ArgNames({"simd"})->Arg(0)->Arg(1)->Arg(2);

// One frame of the analysis: the windowing of 32 slots and their folded modulation.
void BM_SbrAnalysisFrame(benchmark::State& state) {
  const aac::SbrQmfKernels* k = SbrKernelSet(state);
  if (!k) return;
  std::vector<int16_t> x(320 + 31 * 32);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(kData.x[i % kData.x.size()] >> 14);
  std::vector<int32_t> u(32 * 64), y(32 * 64);
  for (auto _ : state) {
    for (int r = 0; r < 32; ++r) k->analysis_window(x.data() + 32 * r, aac::SbrWindows().analysis, u.data() + 64 * r);
    k->modulate(u.data(), 64, 32, aac::SbrAnalysisModulation().cosine, 32, 32, 16, y.data(), 64);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_SbrAnalysisFrame)->ArgNames({"simd"})->Arg(0)->Arg(1)->Arg(2);

const aac::SbrHfKernels* HfKernelSet(benchmark::State& state) {
  if (!state.range(0)) return &aac::SbrHfPortableKernels();
  const aac::SbrHfKernels* simd = aac::SbrHfAvx2Kernels();
  if (!simd) state.SkipWithError("no AVX2");
  return simd;
}

// The HF generation's predictor sums for four source subbands (covariance, then residual).
void BM_SbrPredictorLanes(benchmark::State& state) {
  const aac::SbrHfKernels* k = HfKernelSet(state);
  if (!k) return;
  aac::SbrColumns4 c;
  for (int n = 0; n < 40; ++n) {
    for (int l = 0; l < 4; ++l) c.x[n][l] = kData.x[(4 * n + l) % kData.x.size()] >> 6;
  }
  const double a0[4] = {-1.2, 0.3, -0.5, 0.9}, a1[4] = {0.8, -0.1, 0.2, 0.4};
  double sums[20], power[4], residual[4];
  for (auto _ : state) {
    k->covariance(c, sums);
    k->residual(c, a0, a1, power, residual);
    benchmark::DoNotOptimize(sums);
    benchmark::DoNotOptimize(residual);
  }
}
BENCHMARK(BM_SbrPredictorLanes)->ArgNames({"simd"})->Arg(0)->Arg(1);

// One row of the adjustment over 40 subbands: gains, the leak of a sinusoid, noise.
void BM_SbrAdjustRow(benchmark::State& state) {
  const aac::SbrHfKernels* k = HfKernelSet(state);
  if (!k) return;
  int32_t y[40];
  int64_t gain[40], upper[40] = {}, level[40];
  int16_t noise[40];
  for (int i = 0; i < 40; ++i) {
    gain[i] = 40000 + 1000 * i;
    level[i] = 300 + i;
    noise[i] = static_cast<int16_t>(kData.x[i] >> 16);
  }
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) y[i] = kData.x[i] >> 8;
    k->adjust_row(y, gain, upper, noise, level, 40);
    benchmark::DoNotOptimize(y);
  }
}
BENCHMARK(BM_SbrAdjustRow)->ArgNames({"simd"})->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
