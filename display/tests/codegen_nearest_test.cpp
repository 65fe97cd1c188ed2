// The one-pixel routine generated for every source and destination class, run under the emulator
// band by band, against the portable engine on the same pictures.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "display/codegen/armrun/check.h"
#include "display/codegen/nearest.h"
#include "display/tests/codegen_support.h"

namespace display {
namespace {

using Config = ArmConfig;

std::vector<Config> Configs() {
  // Reversed and unusual masks, 24-bit byte orders, indexed depths.
  const uint32_t sources[] = {kFormatRgb565, 0x15001454, 0x15000344, kFormatRgb24, 0x16001777,
                              0x16000576, kFormatRgb32, 0x17001777, 0x17000567, kFormatIndexed1,
                              kFormatIndexed4, kFormatIndexed8,
                              // YUV: planar both plane orders, full range and the other matrix,
                              // semi-planar, grey, packed 4:2:2 (pairs exchanged too), 4:4:4
                              kFormatI420, kFormatYv12, kFormatI420 | kMatrixFullRange,
                              kFormatI420 | kMatrixBt709, 0x50000801, 0x50000810, kFormatSemiPlanar,
                              kFormatGrey, kFormatYuyv, 0x50000310, 0x50000610, 0x50000200,
                              // planar with other subsamplings (3 by 4, and 5 by 6 V first)
                              0x50000823, 0x50000a45};
  const uint32_t dests[] = {
      kFormatRgb565, 0x15001454, kFormatRgb24, 0x16001777, kFormatRgb32, 0x17000567,
      // YUV: planar orders and subsamplings, ranges and matrices,
      // semi-planar, grey, packed 4:2:2 and 4:4:4
      kFormatI420, kFormatYv12 | kMatrixFullRange, 0x50002801, 0x50003810, 0x50000800,
      kFormatSemiPlanar, kFormatGrey, kFormatYuyv, 0x50000510, 0x50000400, 0x50000832, 0x50000a21};
  const int sizes[][2] = {{13, 7}, {17, 11}, {5, 4}, {10, 9}, {40, 3}, {1, 1}, {70, 66}};
  std::vector<Config> out;
  std::mt19937 rng(7);
  for (uint32_t s : sources) {
    for (int i = 0; i < 16; ++i) {
      Config k{};
      k.quality = 1;
      k.src = s;
      k.dst = dests[rng() % std::size(dests)];
      const auto& a = sizes[rng() % std::size(sizes)];
      const auto& b = sizes[rng() % std::size(sizes)];
      k.sw = a[0], k.sh = a[1];
      // 1:1 now and then, else any pair of sizes.
      k.dw = i % 4 == 0 ? a[0] : b[0];
      k.dh = i % 4 == 0 ? a[1] : b[1];
      // Every orientation with and without centre sampling for every source.
      k.orientation = (i / 2) % 8;
      k.centre = i % 2 == 1;
      Vary(k, rng, i % 3 == 2, i % 3 == 0, i % 5 == 1);
      k.aspect = i % 4 == 3 ? 1 + int(rng() % 2) : 0;  // shrink or crop to keep the aspect
      out.push_back(k);
    }
  }
  // Source origins that leave columns left and right of the picture: rows in three parts.
  const std::array<int, 4> shifts[] = {{-5, -2, 0, 0}, {6, 1, 0, 0}, {-3, 0, 4, 2}, {9, -4, -6, 0}};
  const uint32_t pairs[][2] = {{kFormatI420, kFormatRgb565}, {kFormatRgb24, kFormatYuyv},
                               {kFormatIndexed4, kFormatRgb32}, {kFormatYuyv, kFormatI420}};
  for (int i = 0; i < 16; ++i) {
    Config k{};
    k.quality = 1;
    k.src = pairs[i % 4][0], k.dst = pairs[i % 4][1];
    k.sw = 19, k.sh = 13;
    k.dw = i % 3 ? 27 : 19, k.dh = i % 3 ? 11 : 13;
    k.orientation = i % 8;
    if (k.orientation & 1) std::swap(k.dw, k.dh);
    k.origins = shifts[i % 4];
    out.push_back(k);
  }
  return out;
}

TEST(ArmNearest, EveryDestinationByteEqualsThePortableEngine) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Config> configs = Configs();
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<uint32_t[]>> palettes;
  std::mt19937 rng(11);
  for (const Config& k : configs) {
    auto palette = std::make_unique<uint32_t[]>(256);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = rng() & 0xFFFFFF;
    const BlitFormat src{k.src, k.sw, k.sh, palette.get()};
    const BlitFormat dst{k.dst, k.dw, k.dh, nullptr};
    const BlitParams p = ParamsOf(k);
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0) << Describe(k);
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> passes;
    ArmRoutine r;
    ASSERT_EQ(BlitCodeGenNearest(*c, &r, {},
                                 [&](const ArmGen& g) {
                                   passes.push_back({g.buf.count, g.labels});
                                 }),
              0)
        << Describe(k);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0], passes[1]) << Describe(k);
    std::vector<uint32_t> code(r.entry, r.entry + r.words);
    MVirtualFree(r.block);
    ArmCheck check = ArmPrepareCheck(*c, code, uint32_t(checks.size()));
    BlitContextDestroy(c);
    if (check.calls.empty()) continue;  // origins that leave no frame: nothing to convert
    checks.push_back(std::move(check));
    names.push_back(Describe(k));
    palettes.push_back(std::move(palette));
  }
  RunChecks(checks, names);
}

// Subsamplings whose chroma coordinates divide by 9, 11 or 13, on pictures wider or taller
// than a 16-bit reciprocal divides exactly (past 7282 for 11): the chroma of the far columns
// and rows lands where the engine puts it, both ways and turned.
TEST(ArmNearest, UnusualSubsamplingsOnLongPictures) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh, orientation;
  } cases[] = {{0x500008A0, kFormatRgb565, 7400, 2, 7400, 2, 0},
               {0x500008A0, kFormatRgb565, 7400, 2, 5000, 3, 0},
               {kFormatI420, 0x500008A0, 7402, 2, 7402, 2, 0},
               {0x5000080C, kFormatI420, 2, 9500, 2, 9500, 0},
               {0x50000808, kFormatRgb32, 2, 9800, 9800, 2, 1},
               {kFormatI420, 0x500008C0, 9000, 2, 2, 9000, 3}};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const Case& t : cases) {
    Config k{};
    k.src = t.src, k.dst = t.dst, k.sw = t.sw, k.sh = t.sh, k.dw = t.dw, k.dh = t.dh;
    k.quality = 1;
    k.orientation = t.orientation;
    const BlitFormat src{k.src, k.sw, k.sh, nullptr}, dst{k.dst, k.dw, k.dh, nullptr};
    const BlitParams p = ParamsOf(k);
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0) << Describe(k);
    ASSERT_TRUE(c->src.genericPlanar || c->dst.genericPlanar) << Describe(k);
    ArmRoutine r;
    ASSERT_EQ(BlitCodeGenNearest(*c, &r), 0) << Describe(k);
    std::vector<uint32_t> code(r.entry, r.entry + r.words);
    MVirtualFree(r.block);
    checks.push_back(ArmPrepareCheck(*c, code, uint32_t(checks.size())));
    BlitContextDestroy(c);
    names.push_back(Describe(k));
  }
  RunChecks(checks, names);
}

}  // namespace
}  // namespace display
