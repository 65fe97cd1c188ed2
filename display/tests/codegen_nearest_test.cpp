// The one-pixel routine generated for every source and destination class, run under the emulator
// band by band, against the portable engine on the same pictures.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

#include "display/codegen/armrun/check.h"
#include "display/codegen/nearest.h"

namespace display {
namespace {

struct Config {
  uint32_t src, dst;
  int sw, sh, dw, dh;
  int orientation, bandMode;
  BlitRect srcRect;
  std::array<int, 3> levels;
  bool centre;
  std::array<int, 4> origins;  // srcX, srcY, dstX, dstY
  int aspect;
};

std::string Describe(const Config& k) {
  char text[240];
  std::snprintf(text, sizeof text,
                "src %08x %dx%d dst %08x %dx%d orientation %d band %d aspect %d%s origins "
                "%d,%d,%d,%d rect %d,%d,%d,%d",
                k.src, k.sw, k.sh, k.dst, k.dw, k.dh, k.orientation, k.bandMode, k.aspect,
                k.centre ? " centre" : "", k.origins[0], k.origins[1], k.origins[2], k.origins[3],
                k.srcRect.left, k.srcRect.top, k.srcRect.right, k.srcRect.bottom);
  return text;
}

std::vector<Config> Configs() {
  // Reversed and unusual masks, 24-bit byte orders, indexed depths.
  const uint32_t sources[] = {kFormatRgb565, 0x15001454, 0x15000344, kFormatRgb24, 0x16001777,
                              0x16000576, kFormatRgb32, 0x17001777, 0x17000567, kFormatIndexed1,
                              kFormatIndexed4, kFormatIndexed8,
                              // YUV: planar both plane orders, full range and the other matrix,
                              // semi-planar, grey, packed 4:2:2 (pairs exchanged too), 4:4:4
                              kFormatI420, kFormatYv12, kFormatI420 | kMatrixFullRange,
                              kFormatI420 | kMatrixBt709, 0x50000801, 0x50000810, kFormatSemiPlanar,
                              kFormatGrey, kFormatYuyv, 0x50000310, 0x50000610, 0x50000200};
  const uint32_t dests[] = {
      kFormatRgb565, 0x15001454, kFormatRgb24, 0x16001777, kFormatRgb32, 0x17000567,
      // YUV: planar orders and subsamplings, ranges and matrices,
      // semi-planar, grey, packed 4:2:2 and 4:4:4
      kFormatI420, kFormatYv12 | kMatrixFullRange, 0x50002801, 0x50003810, 0x50000800,
      kFormatSemiPlanar, kFormatGrey, kFormatYuyv, 0x50000510, 0x50000400};
  const int sizes[][2] = {{13, 7}, {17, 11}, {5, 4}, {10, 9}, {40, 3}, {1, 1}, {70, 66}};
  std::vector<Config> out;
  std::mt19937 rng(7);
  for (uint32_t s : sources) {
    for (int i = 0; i < 16; ++i) {
      Config k{};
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
      k.bandMode = std::array<int, 4>{0, 2, 3, 4}[rng() % 4];
      if (i % 3 == 2 && k.sw > 2 && k.sh > 2) k.srcRect = {1, 1, k.sw - 1, k.sh - 1};
      k.aspect = i % 4 == 3 ? 1 + int(rng() % 2) : 0;  // shrink or crop to keep the aspect
      // Origins move the source window and the frame.
      if (i % 3 == 0)
        for (int& o : k.origins) o = int(rng() % 5) - 2;
      // Brightness, contrast and saturation change the colour tables.
      if (i % 5 == 1)
        k.levels = {int(rng() % 257) - 128, int(rng() % 257) - 128, int(rng() % 257) - 128};
      out.push_back(k);
    }
  }
  return out;
}

TEST(ArmNearest, EveryDestinationByteEqualsThePortableEngine) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Config> configs = Configs();
  std::vector<ArmCall> calls;
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<uint32_t[]>> palettes;
  std::mt19937 rng(11);
  for (const Config& k : configs) {
    auto palette = std::make_unique<uint32_t[]>(256);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = rng() & 0xFFFFFF;
    const BlitFormat src{k.src, k.sw, k.sh, palette.get()};
    const BlitFormat dst{k.dst, k.dw, k.dh, nullptr};
    BlitParams p{};
    p.quality = 1;
    p.sampling = k.centre ? 2 : 0;
    p.orientation = k.orientation;
    p.bandMode = k.bandMode;
    p.srcRect = k.srcRect;
    p.aspect = k.aspect;
    p.srcX = k.origins[0];
    p.srcY = k.origins[1];
    p.dstX = k.origins[2];
    p.dstY = k.origins[3];
    p.brightness = k.levels[0];
    p.contrast = k.levels[1];
    p.saturation = k.levels[2];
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
    calls.insert(calls.end(), check.calls.begin(), check.calls.end());
    checks.push_back(std::move(check));
    names.push_back(Describe(k));
    palettes.push_back(std::move(palette));
  }
  std::vector<ArmOutcome> out;
  std::string error;
  ASSERT_TRUE(ArmRun(calls, out, error)) << error;
  size_t at = 0;
  for (size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(ArmCompareCheck(checks[i], &out[at]), "") << names[i];
    at += checks[i].calls.size();
  }
}

}  // namespace
}  // namespace display
