// Motion-search and prediction kernels, scalar against SSE2, on data that stays in cache as
// it does in the search. Run: build/bin/mpeg4enc_kernels_bench
#include <benchmark/benchmark.h>

#include <random>

#include "codecs/mpeg4enc/internal/kernels.h"

namespace {

constexpr int kStride = 208;

struct Data {
  alignas(32) uint8_t cur[256];
  alignas(32) uint8_t ref[kStride * 64];
  Data() {
    std::mt19937 rng(1);
    for (uint8_t& v : cur) v = static_cast<uint8_t>(rng());
    for (uint8_t& v : ref) v = static_cast<uint8_t>(rng());
  }
};
const Data kData;

using SadFn = uint32_t (*)(const uint8_t*, const uint8_t*, int, int, uint16_t*);

template <SadFn Fn>
void BM_Sad(benchmark::State& state) {
  uint16_t quad[4];
  int offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fn(kData.cur, kData.ref + 16 * kStride + 16 + (offset & 15), 16, kStride, quad));
    ++offset;
  }
}
BENCHMARK(BM_Sad<m4venc::scalar::Sad16x16Quad>)->Name("Sad16x16Quad/scalar");
BENCHMARK(BM_Sad<m4venc::sse2::Sad16x16Quad>)->Name("Sad16x16Quad/sse2");
BENCHMARK(BM_Sad<m4venc::scalar::SadHalfH16x16Quad>)->Name("SadHalfH16x16Quad/scalar");
BENCHMARK(BM_Sad<m4venc::sse2::SadHalfH16x16Quad>)->Name("SadHalfH16x16Quad/sse2");
BENCHMARK(BM_Sad<m4venc::scalar::SadHalfV16x16Quad>)->Name("SadHalfV16x16Quad/scalar");
BENCHMARK(BM_Sad<m4venc::sse2::SadHalfV16x16Quad>)->Name("SadHalfV16x16Quad/sse2");
BENCHMARK(BM_Sad<m4venc::scalar::SadHalfHV16x16Quad>)->Name("SadHalfHV16x16Quad/scalar");
BENCHMARK(BM_Sad<m4venc::sse2::SadHalfHV16x16Quad>)->Name("SadHalfHV16x16Quad/sse2");

template <uint32_t (*Fn)(const uint8_t*, const uint8_t*, int, int)>
void BM_Sad8(benchmark::State& state) {
  int offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fn(kData.cur, kData.ref + 8 * kStride + (offset & 7), 16, kStride));
    ++offset;
  }
}
BENCHMARK(BM_Sad8<m4venc::scalar::Sad8x8>)->Name("Sad8x8/scalar");
BENCHMARK(BM_Sad8<m4venc::sse2::Sad8x8>)->Name("Sad8x8/sse2");

template <void (*Fn)(uint8_t*, const uint8_t*, int, int)>
void BM_Predict16(benchmark::State& state) {
  alignas(32) static uint8_t dst[kStride * 16];
  const int mode = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Fn(dst, kData.ref + 3, kStride, mode);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Predict16<m4venc::scalar::PredictBlock16x16>)->Name("PredictBlock16x16/scalar")->DenseRange(0, 3);
BENCHMARK(BM_Predict16<m4venc::sse2::PredictBlock16x16>)->Name("PredictBlock16x16/sse2")->DenseRange(0, 3);
BENCHMARK(BM_Predict16<m4venc::scalar::PredictBlock8x8>)->Name("PredictBlock8x8/scalar")->DenseRange(0, 3);
BENCHMARK(BM_Predict16<m4venc::sse2::PredictBlock8x8>)->Name("PredictBlock8x8/sse2")->DenseRange(0, 3);

template <void (*Fn)(int16_t*)>
void BM_ForwardDct(benchmark::State& state) {
  alignas(16) int16_t b[64];
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(kData.cur[i] - kData.cur[64 + i]);
    Fn(b);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ForwardDct<m4venc::scalar::ForwardDct8x8>)->Name("ForwardDct8x8/scalar");
BENCHMARK(BM_ForwardDct<m4venc::sse2::ForwardDct8x8>)->Name("ForwardDct8x8/sse2");

template <void (*Fn)(int16_t*, uint8_t*, int)>
void BM_InverseDct(benchmark::State& state) {
  alignas(16) int16_t b[64];
  alignas(16) uint8_t pic[8 * 16] = {};
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>((kData.cur[i] - 128) >> 2);
    Fn(b, pic, 16);
    benchmark::DoNotOptimize(pic);
  }
}
BENCHMARK(BM_InverseDct<m4venc::scalar::InverseDct8x8>)->Name("InverseDct8x8/scalar");
BENCHMARK(BM_InverseDct<m4venc::sse2::InverseDct8x8>)->Name("InverseDct8x8/sse2");

template <uint64_t (*Fn)(const int16_t*, int16_t*, int, uint32_t, bool, int)>
void BM_Quantize(benchmark::State& state) {
  alignas(16) int16_t c[64], l[64];
  for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>((kData.cur[i] - 128) * 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Fn(c, l, 6, 65536 / 12 + 1, false, 32767));
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_Quantize<m4venc::scalar::Quantize8x8>)->Name("Quantize8x8/scalar");
BENCHMARK(BM_Quantize<m4venc::sse2::Quantize8x8>)->Name("Quantize8x8/sse2");

}  // namespace

BENCHMARK_MAIN();
