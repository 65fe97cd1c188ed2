// The WMV inverse transform kernels on blocks of typical and full density.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "codecs/wmvdec/internal/kernels.h"

namespace {

struct Blocks {
  alignas(16) int16_t coefficients[64][64];
  Blocks(int nonZero) {
    std::mt19937 rng(3);
    for (auto& block : coefficients) {
      for (int16_t& v : block) v = 0;
      for (int i = 0; i < nonZero; ++i) block[rng() % 64] = int16_t(int(rng() % 512) - 256);
    }
  }
};

void BM_Idct8x8Put(benchmark::State& state) {
  Blocks blocks(int(state.range(0)));
  alignas(16) uint8_t out[8 * 64];
  for (auto _ : state)
    for (auto& block : blocks.coefficients) {
      wmvdec::Idct8x8Put(out, block, 64);
      benchmark::DoNotOptimize(out);
    }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Idct8x8Put)->Arg(4)->Arg(64);

template <void (*Kernel)(int16_t*, const int16_t*, int)>
void BM_Idct(benchmark::State& state) {
  Blocks blocks(int(state.range(0)));
  alignas(16) int16_t out[64];
  for (auto _ : state)
    for (auto& block : blocks.coefficients) {
      Kernel(out, block, 8);
      benchmark::DoNotOptimize(out);
    }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct8x8)->Arg(4)->Arg(64);
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct8x4)->Arg(4)->Arg(64);
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct4x8)->Arg(4)->Arg(64);
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct4x4)->Arg(4)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
