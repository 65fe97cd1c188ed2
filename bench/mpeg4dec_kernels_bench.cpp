// Video decoder kernels, scalar against SIMD, on data that stays in cache: the inverse
// transform core (AVX2), quarter-sample interpolation (SSE2, and AVX2 for 16x16) and the
// half-sample predictions (SSE2). Run: build/bin/mpeg4dec_kernels_bench
#include <benchmark/benchmark.h>

#include <random>

#include "codecs/mpeg4dec/internal/blocks.h"

namespace {

constexpr int kStride = 64;

struct Data {
  alignas(32) uint8_t ref[kStride * 40];
  alignas(32) int16_t sparse[64] = {};  // a typical inter block: a few low frequencies
  alignas(32) int16_t dense[64];
  Data() {
    std::mt19937 rng(1);
    for (uint8_t& v : ref) v = static_cast<uint8_t>(rng());
    for (int16_t& v : dense) v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
    for (int i : {0, 1, 8, 9, 2, 16}) sparse[i] = static_cast<int16_t>(static_cast<int>(rng() % 200) - 100);
  }
};
const Data kData;

void BM_IdctCore(benchmark::State& state) {
  const bool simd = state.range(0) != 0;
  if (simd && !m4vdec::idctHasSimd()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const int16_t* coefs = state.range(1) ? kData.dense : kData.sparse;
  alignas(32) int32_t out[64];
  for (auto _ : state) {
    m4vdec::idctCore(coefs, 8, out, simd);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_IdctCore)->ArgNames({"simd", "dense"})->ArgsProduct({{0, 1}, {0, 1}});

using QuarterFn = void (*)(uint8_t*, int, const uint8_t*, int, int, int, int, bool);

template <QuarterFn Fn>
void BM_QuarterPel(benchmark::State& state) {
  alignas(32) static uint8_t dst[kStride * 16];
  const int size = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
  const bool average = state.range(2) != 0;
  int offset = 0;
  for (auto _ : state) {
    Fn(dst, kStride, kData.ref + 3 * kStride + (offset & 7), mode, size, kStride, 0, average);
    benchmark::DoNotOptimize(dst);
    ++offset;
  }
}
// Modes: 2 horizontal half, 5 quarter in both directions, 10 half in both.
BENCHMARK(BM_QuarterPel<m4vdec::quarterPelScalar>)
    ->Name("QuarterPel/scalar")
    ->ArgNames({"size", "mode", "avg"})
    ->ArgsProduct({{8, 16}, {2, 5, 10}, {0, 1}});
BENCHMARK(BM_QuarterPel<m4vdec::quarterPelSse2>)
    ->Name("QuarterPel/sse2")
    ->ArgNames({"size", "mode", "avg"})
    ->ArgsProduct({{8, 16}, {2, 5, 10}, {0, 1}});

void BM_QuarterPel16Avx2(benchmark::State& state) {
  if (!m4vdec::quarterPelHasAvx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  alignas(32) static uint8_t dst[kStride * 16];
  const int mode = static_cast<int>(state.range(0));
  const bool average = state.range(1) != 0;
  int offset = 0;
  for (auto _ : state) {
    m4vdec::quarterPel16Avx2(dst, kStride, kData.ref + 3 * kStride + (offset & 7), mode, kStride, 0, average);
    benchmark::DoNotOptimize(dst);
    ++offset;
  }
}
BENCHMARK(BM_QuarterPel16Avx2)->Name("QuarterPel/avx2")->ArgNames({"mode", "avg"})->ArgsProduct({{2, 5, 10}, {0, 1}});

void BM_HalfPel16(benchmark::State& state) {
  alignas(32) static uint8_t dst[kStride * 16];
  const m4vdec::McKernel simd[4] = {m4vdec::copyBlock16, m4vdec::interpBlock16H, m4vdec::interpBlock16V,
                                    m4vdec::interpBlock16HV};
  const int idx = static_cast<int>(state.range(0));
  const bool useSimd = state.range(1) != 0;
  int offset = 0;
  for (auto _ : state) {
    const uint8_t* src = kData.ref + 3 * kStride + (offset & 7);
    if (useSimd) simd[idx](dst, src, kStride, 1);
    else m4vdec::predictScalar(dst, src, kStride, 1, 16, idx & 1, idx >> 1, false);
    benchmark::DoNotOptimize(dst);
    ++offset;
  }
}
BENCHMARK(BM_HalfPel16)->ArgNames({"hv", "sse2"})->ArgsProduct({{1, 2, 3}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
