// The WMV inverse transform kernels on blocks of typical and full density (the smaller sizes
// beside their portable twins), the prediction kernels (single prediction plus residual, 16 and
// 8 wide) of every slot, the loop filter's edge kernels and overlap smoothing, portable and
// SSE2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codecs/wmvcommon/loop_filter.h"
#include "codecs/wmvcommon/overlap.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/prediction.h"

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
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct8x4Portable)->Arg(4)->Arg(64);
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct4x8Portable)->Arg(4)->Arg(64);
BENCHMARK_TEMPLATE(BM_Idct, wmvdec::Idct4x4Portable)->Arg(4)->Arg(64);

// Arguments: slot (0..7), block size, 0 portable or 1 SSE2. Phases 1/2 stand for every phase
// of their kind.
struct PredictSetup {
  static constexpr int kPitch = 96;
  int slot, size, shift;
  const wmvdec::PredictionKernels* table;
  const int16_t* taps;
  alignas(16) uint8_t plane[kPitch * 64];
  alignas(16) uint8_t dst[kPitch * 16];
  alignas(16) uint8_t temp[256];
  alignas(16) int16_t residual[256];
  explicit PredictSetup(const benchmark::State& state)
      : slot(int(state.range(0))), size(int(state.range(1))) {
    table = state.range(2) ? &wmvdec::Sse2PredictionKernels() : &wmvdec::PortablePredictionKernels();
    const bool bicubic = slot >= 4;
    const int px = slot & 1 ? 1 : 0, py = slot & 2 ? 2 : 0;
    std::mt19937 rng(5);
    for (uint8_t& v : plane) v = uint8_t(rng());
    for (int16_t& r : residual) r = int16_t(int(rng() % 64) - 32);
    taps = wmvdec::InterpolationTaps(px + 4 * py + 16 * bicubic);
    shift = bicubic ? wmvdec::kBicubicShift[px + 4 * py] : 4;
  }
  const uint8_t* At(int i) const { return plane + (8 + i) * kPitch + 8 + i; }
};

void BM_Predict(benchmark::State& state) {
  PredictSetup s(state);
  for (auto _ : state)
    for (int i = 0; i < 16; ++i) {
      s.table->single[s.slot](s.At(i), s.dst, s.kPitch, s.residual, s.size, i & 1, s.shift, s.taps);
      benchmark::DoNotOptimize(s.dst);
    }
  state.SetItemsProcessed(state.iterations() * 16 * s.size * s.size);
}
BENCHMARK(BM_Predict)->ArgsProduct({{0, 1, 2, 3, 5, 6, 7}, {8, 16}, {0, 1}});

// Arguments: 0 horizontal or 1 vertical edge, 0 portable or 1 SSE2, the samples of each call (16,
// or 4 as the half edges of P pictures). A noisy step across every edge of a 256x256 area (512
// edges of 16 samples, or of their first 4), so that most segments are filtered; the area is
// restored between rounds outside the timing.
void BM_Deblock(benchmark::State& state) {
  constexpr int kPitch = 272, kEnd = 264;
  std::vector<uint8_t> start(kPitch * kPitch);
  std::mt19937 rng(5);
  for (size_t i = 0; i < start.size(); ++i) {
    const int x = int(i % kPitch), y = int(i / kPitch);
    const int across = state.range(0) ? x : y;
    start[i] = uint8_t(100 + ((across / 8) & 1) * 12 + int(rng() % 3));
  }
  using Kernel = void (*)(uint8_t*, int, int, int);
  const Kernel kernel = state.range(0) ? (state.range(1) ? wmv::DeblockColumnsSse2 : wmv::DeblockColumnsPortable)
                                       : (state.range(1) ? wmv::DeblockRowsSse2 : wmv::DeblockRowsPortable);
  std::vector<uint8_t> area = start;
  for (auto _ : state) {
    state.PauseTiming();
    area = start;
    state.ResumeTiming();
    for (int a = 8; a < kEnd; a += 8)
      for (int b = 8; b < kEnd; b += 16) {
        uint8_t* p = state.range(0) ? &area[size_t(b) * kPitch + a] : &area[size_t(a) * kPitch + b];
        kernel(p, kPitch, 12, int(state.range(2)));
      }
    benchmark::DoNotOptimize(area.data());
  }
  state.SetItemsProcessed(state.iterations() * 32 * 16);
}
BENCHMARK(BM_Deblock)->ArgsProduct({{0, 1}, {0, 1}, {16, 4}});

// Whole edge lines as the picture filter passes them: every horizontal line of 64 segments, or
// the 31 inner vertical edges of each block row, of the same 256x256 area, all segments on.
// Arguments: 0 horizontal or 1 vertical, 0 portable, 1 SSE2, 2 AVX2 (skipped without it).
void BM_DeblockLine(benchmark::State& state) {
  if (state.range(1) == 2 && !wmv::HasAvx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  constexpr int kPitch = 272;
  std::vector<uint8_t> start(kPitch * kPitch);
  std::mt19937 rng(5);
  for (size_t i = 0; i < start.size(); ++i) {
    const int x = int(i % kPitch), y = int(i / kPitch);
    start[i] = uint8_t(100 + (((state.range(0) ? x : y) / 8) & 1) * 12 + int(rng() % 3));
  }
  const std::vector<uint8_t> on(64, 1);
  using Line = void (*)(uint8_t*, int, int, const uint8_t*, int);
  const Line rows[] = {wmv::DeblockRowSegmentsPortable, wmv::DeblockRowSegmentsSse2, wmv::DeblockRowSegmentsAvx2};
  const Line columns[] = {wmv::DeblockColumnEdgesPortable, wmv::DeblockColumnEdgesSse2, wmv::DeblockColumnEdgesAvx2};
  const Line kernel = (state.range(0) ? columns : rows)[state.range(1)];
  std::vector<uint8_t> area = start;
  for (auto _ : state) {
    state.PauseTiming();
    area = start;
    state.ResumeTiming();
    for (int a = 8; a < 264; a += 8)
      if (state.range(0))
        kernel(&area[size_t(a) * kPitch + 16], kPitch, 12, on.data(), 31);
      else
        kernel(&area[size_t(a) * kPitch + 8], kPitch, 12, on.data(), 64);
    benchmark::DoNotOptimize(area.data());
  }
  state.SetItemsProcessed(state.iterations() * 32 * 256);
}
BENCHMARK(BM_DeblockLine)->ArgsProduct({{0, 1}, {0, 1, 2}});

// A two-way B prediction: the first kernel into the temporary block, the averaging one after
// it, from another place. Arguments as for BM_Predict.
void BM_PredictTwoWay(benchmark::State& state) {
  PredictSetup s(state);
  for (auto _ : state)
    for (int i = 0; i < 16; ++i) {
      s.table->first[s.slot](s.At(i), s.temp, s.kPitch, s.size, i & 1, s.shift, s.taps);
      s.table->average[s.slot](s.At(i) + s.kPitch - 1, s.dst, s.kPitch, s.residual, s.size, i & 1,
                               s.shift, s.taps, s.temp);
      benchmark::DoNotOptimize(s.dst);
    }
  state.SetItemsProcessed(state.iterations() * 16 * s.size * s.size);
}
BENCHMARK(BM_PredictTwoWay)->ArgsProduct({{0, 1, 2, 3, 5, 6, 7}, {8, 16}, {0, 1}});

// Overlap smoothing of a 256x256 plane of signed values (every vertical then every horizontal
// block edge, then the blocks put as pixels). Argument: 0 portable or 1 SSE2.
void BM_Overlap(benchmark::State& state) {
  constexpr int kSize = 256, kBlocks = kSize / 8;
  std::vector<int16_t> start(kSize * kSize);
  std::mt19937 rng(7);
  for (int16_t& v : start) v = int16_t(int(rng() % 256) - 128);
  std::vector<int16_t> values = start;
  std::vector<uint8_t> pixels(kSize * kSize);
  const bool simd = state.range(0) != 0;
  const auto vertical = simd ? wmv::OverlapAcrossVerticalSse2 : wmv::OverlapAcrossVerticalPortable;
  const auto horizontal = simd ? wmv::OverlapAcrossHorizontalSse2 : wmv::OverlapAcrossHorizontalPortable;
  const auto put = simd ? wmv::OverlapPutSse2 : wmv::OverlapPutPortable;
  for (auto _ : state) {
    state.PauseTiming();
    values = start;
    state.ResumeTiming();
    for (int by = 0; by < kBlocks; ++by)
      for (int bx = 1; bx < kBlocks; ++bx) vertical(&values[size_t(8 * by) * kSize + 8 * bx], kSize, 8);
    for (int by = 1; by < kBlocks; ++by)
      for (int bx = 0; bx < kBlocks; ++bx) horizontal(&values[size_t(8 * by) * kSize + 8 * bx], kSize, 8);
    for (int by = 0; by < kBlocks; ++by)
      for (int bx = 0; bx < kBlocks; ++bx)
        put(&pixels[size_t(8 * by) * kSize + 8 * bx], kSize, &values[size_t(8 * by) * kSize + 8 * bx], kSize);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * kBlocks);
}
BENCHMARK(BM_Overlap)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
