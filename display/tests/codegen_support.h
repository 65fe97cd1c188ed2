// Emits a sequence twice, as generation does, and returns the words of the writing pass.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "display/blit.h"
#include "display/codegen/arm.h"
#include "display/codegen/armrun/check.h"

namespace display {

inline std::vector<uint32_t> EmitWords(const std::function<void(ArmCodeBuffer*)>& emit) {
  ArmCodeBuffer measure{0, nullptr, kAl, 0};
  emit(&measure);
  std::vector<uint32_t> w(measure.count);
  ArmCodeBuffer b{0, w.data(), kAl, 0};
  emit(&b);
  EXPECT_EQ(b.count, measure.count);
  return w;
}

// One configuration of a generated-routine table.
struct ArmConfig {
  uint32_t src, dst;
  int sw, sh, dw, dh;
  int quality, orientation, bandMode;
  bool centre;
  BlitRect srcRect;
  std::array<int, 3> levels;   // brightness, contrast, saturation
  std::array<int, 4> origins;  // srcX, srcY, dstX, dstY
  int aspect;
};

inline std::string Describe(const ArmConfig& k) {
  char text[256];
  std::snprintf(text, sizeof text,
                "src %08x %dx%d dst %08x %dx%d quality %d orientation %d band %d aspect %d%s "
                "levels %d,%d,%d origins %d,%d,%d,%d rect %d,%d,%d,%d",
                k.src, k.sw, k.sh, k.dst, k.dw, k.dh, k.quality, k.orientation, k.bandMode,
                k.aspect, k.centre ? " centre" : "", k.levels[0], k.levels[1], k.levels[2],
                k.origins[0], k.origins[1], k.origins[2], k.origins[3], k.srcRect.left,
                k.srcRect.top, k.srcRect.right, k.srcRect.bottom);
  return text;
}

// A random band mode, and on request a source window one pixel in from each edge, origins
// that move the source window and the frame, and brightness, contrast and saturation (which
// change the colour tables).
inline void Vary(ArmConfig& k, std::mt19937& rng, bool window, bool origins, bool levels) {
  k.bandMode = std::array<int, 4>{0, 2, 3, 4}[rng() % 4];
  if (window && k.sw > 2 && k.sh > 2) k.srcRect = {1, 1, k.sw - 1, k.sh - 1};
  if (origins)
    for (int& o : k.origins) o = int(rng() % 5) - 2;
  if (levels) k.levels = {int(rng() % 257) - 128, int(rng() % 257) - 128, int(rng() % 257) - 128};
}

inline BlitParams ParamsOf(const ArmConfig& k) {
  BlitParams p{};
  p.quality = k.quality;
  p.sampling = k.centre ? 2 : 0;
  p.orientation = k.orientation;
  p.bandMode = k.bandMode;
  p.aspect = k.aspect;
  p.srcRect = k.srcRect;
  p.srcX = k.origins[0];
  p.srcY = k.origins[1];
  p.dstX = k.origins[2];
  p.dstY = k.origins[3];
  p.brightness = k.levels[0];
  p.contrast = k.levels[1];
  p.saturation = k.levels[2];
  return p;
}

// Runs every check in one launch and reports each by name.
inline void RunChecks(std::vector<ArmCheck>& checks, const std::vector<std::string>& names) {
  std::vector<ArmCall> calls;
  for (const ArmCheck& k : checks) calls.insert(calls.end(), k.calls.begin(), k.calls.end());
  std::vector<ArmOutcome> out;
  std::string error;
  ASSERT_TRUE(ArmRun(calls, out, error)) << error;
  size_t at = 0;
  for (size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(ArmCompareCheck(checks[i], &out[at]), "") << names[i];
    at += checks[i].calls.size();
  }
}

}  // namespace display
