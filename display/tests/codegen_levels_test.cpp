// The level-2 and level-3 routines and their one-pixel edge routines, run under the emulator
// band by band against the portable engine on the same canary-filled pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>

#include "display/codegen/armrun/check.h"
#include "display/codegen/blocks.h"
#include "display/codegen/planes.h"
#include "display/codegen/quad_routine.h"
#include "display/tests/codegen_support.h"

namespace display {
namespace {

using Config = ArmConfig;

// Every routine a context needs, generated with both passes compared; false when a pass
// pair differs or generation fails.
bool Generate(const BlitContext& c, ArmCheckRun& run, std::string& why) {
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> passes;
  ArmRoutines r;
  const int rc = BlitCodeGenRoutines(c, &r, {}, [&](const ArmGen& g) {
    passes.push_back({g.buf.count, g.labels});
  });
  if (rc) {
    why = "generation returned " + std::to_string(rc);
    return false;
  }
  for (size_t i = 0; i + 1 < passes.size(); i += 2) {
    if (passes[i] != passes[i + 1]) {
      why = "the two passes differ";
      return false;
    }
  }
  run.context = &c;
  run.code.assign(r.level.entry, r.level.entry + r.level.words);
  if (r.edges.entry) run.edges.assign(r.edges.entry, r.edges.entry + r.edges.words);
  MVirtualFree(r.block);
  return true;
}

// Adds the check of one context over its whole destination: the context made, its routines
// generated (both passes compared) and shown to `inspect`, the check named by `k`.
void AddCheck(const Config& k, std::vector<ArmCheck>& checks, std::vector<std::string>& names,
              ArmPitches pitches = ArmPitches::kLoose,
              const std::function<void(const BlitContext&, const ArmCheckRun&)>& inspect = {},
              BlitRect rect = {}) {
  const BlitFormat src{k.src, k.sw, k.sh, nullptr}, dst{k.dst, k.dw, k.dh, nullptr};
  const BlitParams p = ParamsOf(k);
  BlitContext* c = nullptr;
  ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0) << Describe(k);
  ArmCheckRun run{};
  std::string why;
  const bool made = Generate(*c, run, why);
  EXPECT_TRUE(made) << why << ": " << Describe(k);
  if (made) {
    if (inspect) inspect(*c, run);
    if (rect.left >= rect.right) rect = {0, 0, k.dw, k.dh};
    checks.push_back(ArmPrepareRuns({{c, rect, run.code, run.edges}}, uint32_t(checks.size()),
                                    pitches));
    names.push_back(Describe(k));
  }
  BlitContextDestroy(c);
}

std::vector<Config> TableConfigs() {
  const uint32_t sources[] = {kFormatI420,     kFormatYv12, kFormatI420 | kMatrixFullRange,
                              kFormatI420 | kMatrixBt709, 0x50000801, 0x50000810, 0x50000800,
                              kFormatSemiPlanar, kFormatGrey, kFormatYuyv, 0x50000310,
                              0x50000610,      0x50000200, kFormatRgb565, kFormatRgb24,
                              kFormatRgb32,    0x17000567, 0x15001454};
  const uint32_t dests[] = {kFormatRgb565, 0x15001454, kFormatRgb24, kFormatRgb32, 0x17000567,
                            kFormatI420, kFormatYv12 | kMatrixFullRange, 0x50000801, 0x50000810,
                            0x50000800, kFormatSemiPlanar, kFormatGrey, kFormatYuyv, 0x50000310,
                            0x50000610, 0x50000400};
  const int sizes[][2] = {{13, 7}, {17, 11}, {6, 4}, {10, 9}, {40, 3}, {1, 1}, {36, 34}};
  std::vector<Config> out;
  std::mt19937 rng(5);
  for (uint32_t s : sources) {
    for (int i = 0; i < 24; ++i) {
      Config k{};
      k.src = s;
      k.dst = dests[rng() % std::size(dests)];
      const auto& a = sizes[rng() % std::size(sizes)];
      const auto& b = sizes[rng() % std::size(sizes)];
      k.sw = a[0], k.sh = a[1];
      // One-to-one, twofold enlargement and any other scale in turn.
      switch (i % 3) {
        case 0: k.dw = a[0], k.dh = a[1]; break;
        case 1: k.dw = 2 * a[0], k.dh = 2 * a[1]; break;
        default: k.dw = b[0], k.dh = b[1]; break;
      }
      k.quality = 2 + (i / 3) % 2;
      k.orientation = (i / 6) % 4 + 4 * (i % 2);
      if ((k.orientation & 1) && i % 3 == 0) std::swap(k.dw, k.dh);  // turned one-to-one
      if ((k.orientation & 1) && i % 3 == 1) std::swap(k.dw, k.dh);
      k.centre = i % 5 == 2;
      Vary(k, rng, i % 7 == 3, i % 4 == 1, i % 5 == 1);
      k.aspect = i % 6 == 5 ? 1 + int(rng() % 2) : 0;  // shrink or crop to keep the aspect
      out.push_back(k);
    }
  }
  return out;
}

std::string PlanText(const ArmPlan& p) {
  std::string t = "entry " + std::to_string(int(p.entry)) + " body " + std::to_string(int(p.body)) +
                  " group " + std::to_string(p.groupWidth) + "x" + std::to_string(p.groupHeight) +
                  (p.diffusion ? " diffusion" : "") + " visits";
  for (int k = 0; k < 4; ++k)
    t += " " + std::to_string(p.order[k]) + (p.fetch[k] ? "f" : "") + (p.store[k] ? "s" : "");
  return t;
}

// The generator works out its own plan; the portable engine reports the one it runs. The two
// agree for every configuration of the table, with chroma pitches that follow the luma pitch
// and with pitches that break that relation (the general body).
TEST(ArmLevels, GeneratorPlanEqualsTheEngines) {
  int compared = 0, blockPlans = 0;
  for (const Config& k : TableConfigs()) {
    const BlitFormat src{k.src, k.sw, k.sh, nullptr}, dst{k.dst, k.dw, k.dh, nullptr};
    const BlitParams p = ParamsOf(k);
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0) << Describe(k);
    const int32_t loose[3] = {64, 64, 64};
    for (const int32_t* pitches : {static_cast<const int32_t*>(nullptr), loose}) {
      const ArmPlan mine = PlanRoutine(*c, pitches);
      const RoutineShape shape = DescribeRoutine(*c, pitches);
      EXPECT_EQ(mine.entry, c->entry) << Describe(k);
      EXPECT_EQ(mine.body, shape.body) << Describe(k);
      EXPECT_EQ(mine.groupWidth, shape.groupWidth) << Describe(k);
      EXPECT_EQ(mine.groupHeight, shape.groupHeight) << Describe(k);
      EXPECT_EQ(mine.diffusion, shape.diffusion) << Describe(k);
      if (mine.body == Body::kTwoByTwo) {
        const BlockPlan theirs = DescribeBlockPlan(*c);
        for (int v = 0; v < 4; ++v) {
          EXPECT_EQ(mine.order[v], theirs.order[v]) << v << " " << Describe(k);
          EXPECT_EQ(mine.fetch[v], theirs.fetch[v]) << v << " " << Describe(k);
          EXPECT_EQ(mine.store[v], theirs.store[v]) << v << " " << Describe(k);
        }
        ++blockPlans;
      }
      ++compared;
    }
    BlitContextDestroy(c);
  }
  EXPECT_GT(blockPlans, compared / 3);
}

// Plans worked out by hand from the rules, for the layouts whose rules differ.
TEST(ArmLevels, PlansOfNamedLayouts) {
  struct Case {
    const char* name;
    uint32_t src, dst;
    int sw, sh, dw, dh, quality, orientation;
    const char* plan;
  } cases[] = {
      {"4:2:0 to RGB, pairs share the chroma", kFormatI420, kFormatRgb565, 16, 16, 24, 20, 2, 0,
       "entry 1 body 1 group 2x2 visits 0fs 1s 2s 3s"},
      {"swapped axes: column order", kFormatI420, kFormatRgb24, 16, 16, 20, 24, 2, 1,
       "entry 1 body 1 group 2x2 visits 0fs 2s 1s 3s"},
      {"4:2:2 swapped: each visit its own pair", kFormatYuyv, kFormatRgb24, 16, 16, 16, 16, 2, 1,
       "entry 2 body 1 group 2x2 visits 0fs 2fs 1fs 3fs"},
      {"vertical-only chroma: column order", 0x50000801, kFormatRgb32, 16, 16, 16, 16, 2, 0,
       "entry 2 body 1 group 2x2 visits 0fs 2s 1fs 3s"},
      {"grey to three planes: no chroma read", kFormatGrey, kFormatYv12, 16, 16, 16, 16, 2, 0,
       "entry 2 body 1 group 2x2 visits 0fs 1 2 3"},
      {"RGB to 4:2:0: one chroma store a block", kFormatRgb24, kFormatI420, 16, 16, 16, 16, 2, 0,
       "entry 2 body 1 group 2x2 visits 0fs 1f 2f 3f"},
      {"YUV to YUV: no store, no fetch", kFormatI420, kFormatI420, 16, 16, 24, 24, 2, 0,
       "entry 1 body 1 group 2x2 visits 0fs 1 2 3"},
      {"level 3 planar to planar", kFormatI420, 0x50000800, 16, 16, 16, 16, 3, 0,
       "entry 2 body 4 group 4x4 visits 0fs 1fs 2fs 3fs"},
      {"level 3 packed 4:2:2 to 16-bit RGB", kFormatYuyv, kFormatRgb565, 16, 16, 16, 16, 3, 0,
       "entry 2 body 2 group 2x2 diffusion visits 0fs 1fs 2fs 3fs"},
      {"level 3 packed 4:2:2 to planes", 0x50000310, kFormatI420, 16, 16, 16, 16, 3, 0,
       "entry 2 body 3 group 4x4 visits 0fs 1f 2f 3f"},
      {"level 3 twofold enlargement", kFormatI420, kFormatRgb565, 16, 16, 32, 32, 3, 0,
       "entry 3 body 6 group 4x4 diffusion visits 0fs 1fs 2fs 3fs"},
      {"level 3 scaled into RGB", kFormatI420, kFormatRgb32, 16, 16, 24, 24, 3, 0,
       "entry 4 body 7 group 2x2 visits 0fs 1s 2s 3s"},
      {"level 3 scaled into YUV", kFormatI420, kFormatYv12, 16, 16, 24, 24, 3, 0,
       "entry 5 body 8 group 4x4 visits 0fs 1f 2f 3f"},
  };
  for (const Case& t : cases) {
    const BlitFormat src{t.src, t.sw, t.sh, nullptr}, dst{t.dst, t.dw, t.dh, nullptr};
    BlitParams p{};
    p.quality = t.quality;
    p.orientation = t.orientation;
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0) << t.name;
    EXPECT_EQ(PlanText(PlanRoutine(*c)), t.plan) << t.name;
    BlitContextDestroy(c);
  }
}

TEST(ArmLevels, EveryDestinationByteEqualsThePortableEngine) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  std::mt19937 rng(3);
  int levels[4] = {};
  for (const Config& k : TableConfigs()) {
    std::vector<uint32_t> palette(256);
    for (uint32_t& e : palette) e = rng() & 0xFFFFFF;
    const BlitFormat src{k.src, k.sw, k.sh, palette.data()};
    const BlitFormat dst{k.dst, k.dw, k.dh, nullptr};
    const BlitParams p = ParamsOf(k);
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0) << Describe(k);
    ++levels[c->level];
    ArmCheckRun run{};
    std::string why;
    ASSERT_TRUE(Generate(*c, run, why)) << why << ": " << Describe(k);
    ArmCheck check = ArmPrepareRuns({{c, {0, 0, k.dw, k.dh}, run.code, run.edges}},
                                    uint32_t(checks.size()));
    BlitContextDestroy(c);
    if (check.calls.empty()) continue;
    checks.push_back(std::move(check));
    names.push_back(Describe(k));
  }
  // The table reaches both levels in numbers.
  EXPECT_GT(levels[2], 100);
  EXPECT_GT(levels[3], 50);
  RunChecks(checks, names);
}

// The layouts whose rules differ, named: packed 4:2:2 of kinds 528-531 into 4:2:0 (the upper
// row's chroma) and into planes, grey into three planes (mid-grey chroma), 4:2:0 into 4:4:4
// (chroma repeated), planar into planar under swapped axes (the per-plane body transposes),
// YUV into 16-bit RGB (error diffusion, and contrast strong enough to widen the clamp tables),
// semi-planar at level 2, RGB into subsampled YUV; in every orientation, one-to-one and scaled.
TEST(ArmLevels, NamedLayoutsInEveryOrientation) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    uint32_t src, dst;
    int quality, contrast = 0, saturation = 0;
  } cases[] = {{kFormatYuyv, kFormatI420, 3},      {0x50000310, kFormatI420, 3},
               {0x50000110, 0x50000810, 3},        {0x50000510, kFormatRgb565, 3},
               {0x50000710, kFormatRgb24, 2},      {kFormatGrey, kFormatI420, 3},
               {kFormatGrey, kFormatYv12, 2},      {kFormatI420, 0x50000800, 3},
               {kFormatI420, kFormatI420, 3},      {kFormatYv12, 0x50000801, 3},
               {kFormatI420, kFormatRgb565, 3},    {kFormatSemiPlanar, kFormatRgb565, 2},
               {kFormatSemiPlanar, kFormatI420, 2}, {kFormatI420, kFormatSemiPlanar, 2},
               {kFormatRgb565, kFormatI420, 3},    {kFormatRgb24, kFormatYuyv, 2},
               // Strong contrast and saturation: sums far beyond the usual clamp range read
               // wider tables.
               {kFormatI420, kFormatRgb565, 3, 120}, {kFormatYv12, 0x15001454, 2, 110},
               {kFormatI420, kFormatRgb565, 3, 128, 128}, {kFormatI420, kFormatRgb32, 3, 128, 128},
               // Fields narrower than 8 bits in 24- and 32-bit pixels keep the top bits of
               // the 8-bit table values.
               {kFormatI420, 0x17000567, 3},       {kFormatYv12, 0x16000555, 2},
               {kFormatGrey, 0x17000456, 3},       {0x50000801, 0x17000567, 3, 120},
               // Packed 4:2:2 blocks at level 2 at each pixel's position, pairs sharing the
               // chroma of their first pixel where no step shrinks.
               {kFormatYuyv, kFormatRgb565, 2},    {0x50000310, kFormatRgb32, 2},
               // Packed 4:4:4 blocks, three bytes a pixel (at level 3 one to one with the
               // 16-bit rows' carried errors).
               {0x50000200, kFormatRgb565, 2},     {0x50000600, kFormatRgb24, 2},
               {0x50000400, 0x15001454, 3},        {0x50000000, kFormatRgb32, 3}};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const Case& t : cases) {
    for (int orientation = 0; orientation < 8; ++orientation) {
      for (int scaled = 0; scaled < 2; ++scaled) {
        ArmConfig k{};
        k.src = t.src, k.dst = t.dst, k.quality = t.quality, k.orientation = orientation;
        k.levels[1] = t.contrast;
        k.levels[2] = t.saturation;
        k.sw = 22, k.sh = 14;
        k.dw = scaled ? 31 : k.sw, k.dh = scaled ? 9 : k.sh;
        if (orientation & 1) std::swap(k.dw, k.dh);
        AddCheck(k, checks, names);
      }
    }
  }
  RunChecks(checks, names);
}

// YUV into packed RGB at levels 3 and 2, one to one, (16-bit) enlarged twofold and scaled,
// over a destination whose pitch leaves every second row off word alignment: 16-bit pixel
// pairs and 32-bit pixels stored as words where a row allows it and byte or halfword by
// halfword where it does not give the engine's bytes, with each chroma layout these routines
// read (packed 4:2:2 of both pixel orders at level 3 one to one only, where its pairs keep
// their chroma; blocks sharing chroma along halved directions), in every orientation.
TEST(ArmLevels, PackedRgbRowsOfEitherAlignment) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    uint32_t code;
    bool packed;
  } sources[] = {{kFormatI420, false}, {kFormatYv12, false}, {kFormatGrey, false},
                 {0x50000810, false},  {0x50000801, false},  {kFormatYuyv, true},
                 {0x50000110, true},   {0x50000710, true}};
  const uint32_t dests[] = {kFormatRgb565, 0x15001454, kFormatRgb32, kFormatRgb24};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const auto& [source, packed] : sources) {
    for (int orientation = 0; orientation < 8; ++orientation) {
      const uint32_t dest = dests[(orientation + source) % 4];
      const bool sixteen = dest == kFormatRgb565 || dest == 0x15001454;
      // One to one, enlarged twofold, scaled; level 2 for the planar and grey sources.
      for (int form = 0; form < (packed ? 1 : 6); ++form) {
        const bool doubled = form % 3 == 1, doubling = doubled && form < 3;
        if (doubled && !sixteen) continue;
        Config k{};
        k.src = source;
        k.dst = dest;
        k.quality = form < 3 ? 3 : 2;
        k.orientation = orientation;
        k.sw = doubled ? 11 : 23, k.sh = doubled ? 7 : 13;
        k.dw = doubled ? 2 * k.sw : form % 3 == 2 ? 31 : k.sw;
        k.dh = doubled ? 2 * k.sh : form % 3 == 2 ? 19 : k.sh;
        if (orientation & 1) std::swap(k.dw, k.dh);
        k.bandMode = orientation == 5 ? 4 : 0;
        AddCheck(k, checks, names, ArmPitches::kOddFirst,
                 [&](const BlitContext& c, const ArmCheckRun& run) {
                   ASSERT_TRUE(quad::YuvRgbRoutine::Handles(c)) << Describe(k);
                   if (dest == kFormatRgb24) return;
                   // Before its word stores a routine tests the row's alignment: tst r3, #2
                   // for a row of pairs; tst r9, #2 or #3 over the pointer and the pitch where
                   // a second row or the next pixel lies a pitch away.
                   const uint32_t test = !sixteen   ? 0xE3190003u
                                         : doubling ? 0xE3190002u
                                                    : 0xE3130002u;
                   const bool tests =
                       std::find(run.code.begin(), run.code.end(), test) != run.code.end();
                   EXPECT_EQ(tests, !c.swap || doubling || !sixteen) << Describe(k);
                 });
      }
    }
  }
  RunChecks(checks, names);
}

// Packed RGB into packed RGB at level 3, one to one, scaled and at twice the size: each field
// taken from the source word and moved into the destination's (cut to a narrower field,
// widened with zeros), over rows of either alignment, in every orientation.
TEST(ArmLevels, RgbIntoRgbFieldByField) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const uint32_t sources[] = {kFormatRgb565, kFormatRgb24, kFormatRgb32, 0x15001454, 0x17000567};
  const uint32_t dests[] = {kFormatRgb565, kFormatRgb24, kFormatRgb32, 0x15001454};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  int i = 0;
  for (const uint32_t source : sources) {
    for (const uint32_t dest : dests) {
      for (int form = 0; form < 3; ++form, ++i) {
        Config k{};
        k.src = source, k.dst = dest, k.quality = 3, k.orientation = i % 8;
        k.sw = 21, k.sh = 11;
        k.dw = form == 0 ? 21 : form == 1 ? 30 : 42;
        k.dh = form == 0 ? 11 : form == 1 ? 17 : 22;
        if (k.orientation & 1) std::swap(k.dw, k.dh);
        k.bandMode = i % 5 == 0 ? 4 : 0;
        AddCheck(k, checks, names, ArmPitches::kOddFirst,
                 [&](const BlitContext& c, const ArmCheckRun&) {
                   EXPECT_TRUE(quad::YuvRgbRoutine::Handles(c)) << Describe(k);
                 });
      }
    }
  }
  RunChecks(checks, names);
}

// Planar or packed 4:2:2 into planar at level 3: each destination plane in its own loops, over
// destinations whose chroma pitches follow the luma pitch (four-by-four groups) and whose
// pitches do not (two-by-two groups): chroma repeated, halved, taken from the upper row,
// mirrored and transposed as the engine does, pixel pairs of either order, in every
// orientation.
TEST(ArmLevels, PlanesInLoopsOfTheirOwn) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const uint32_t pairs[][2] = {{kFormatI420, kFormatI420}, {kFormatI420, 0x50000800},
                               {0x50000800, kFormatYv12}, {0x50000801, kFormatI420},
                               {kFormatYv12, 0x50000810}, {0x50000810, 0x50000801},
                               {kFormatYuyv, kFormatI420}, {0x50000110, 0x50000810},
                               {0x50000710, kFormatYv12}};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const auto& pair : pairs) {
    for (int orientation = 0; orientation < 8; ++orientation) {
      for (const ArmPitches pitches : {ArmPitches::kChromaFollowsLuma, ArmPitches::kLoose}) {
        Config k{};
        k.src = pair[0], k.dst = pair[1], k.quality = 3, k.orientation = orientation;
        k.sw = k.dw = 23, k.sh = k.dh = 14;
        if (orientation & 1) std::swap(k.dw, k.dh);
        k.bandMode = orientation == 6 ? 4 : 0;
        AddCheck(k, checks, names, pitches, [&](const BlitContext& c, const ArmCheckRun&) {
          EXPECT_TRUE(PerPlaneHandles(c)) << Describe(k);
        });
      }
    }
  }
  RunChecks(checks, names);
}

// Scaled YUV, and packed RGB scaled or one to one, into planar YUV or grey at level 3: each
// destination plane in its own loops, samples at truncated positions, chroma from each
// group's first pixel, through the level table when brightness or contrast asks for one or
// by each matrix's sums from RGB, in every orientation.
TEST(ArmLevels, IntoYuvPlaneByPlane) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const uint32_t pairs[][2] = {{kFormatI420, kFormatYv12},
                               {kFormatI420, 0x50000800},
                               {0x50000810, kFormatI420},
                               {kFormatGrey, kFormatI420},
                               {kFormatYv12, kFormatGrey},
                               {0x50000801, 0x50000810},
                               {kFormatRgb565, kFormatI420},
                               {kFormatRgb24, 0x50000800 | kMatrixBt709},
                               {kFormatRgb32, kFormatYv12 | kMatrixFullRange},
                               {0x15001454, kFormatGrey},
                               {0x17000567, 0x50000801 | kMatrixBt709 | kMatrixFullRange}};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const auto& pair : pairs) {
    for (int orientation = 0; orientation < 8; ++orientation) {
      Config k{};
      k.src = pair[0], k.dst = pair[1], k.quality = 3, k.orientation = orientation;
      // RGB sources also one to one on every other orientation.
      const bool rgb = (pair[0] >> 24) != 0x50 && pair[0] != kFormatGrey;
      const bool same = rgb && orientation % 2 == 0;
      k.sw = 26, k.sh = 18, k.dw = same ? 26 : 37, k.dh = same ? 18 : 13;
      if (orientation & 1) std::swap(k.dw, k.dh);
      if (orientation % 3 == 1 && !rgb) k.levels = {30, -20, 0};
      k.bandMode = orientation == 5 ? 4 : 2;
      AddCheck(k, checks, names, ArmPitches::kLoose, [&](const BlitContext& c, const ArmCheckRun&) {
        EXPECT_TRUE(QuadYuvHandles(c)) << Describe(k);
      });
    }
  }
  RunChecks(checks, names);
}

// Level 2 into planar or semi-planar YUV or grey without centre sampling, plane by plane:
// where no step shrinks, the block plan gives a block's chroma samples the chroma fetched at
// its first position along the source's halved directions (4:2:0 into 4:4:4 repeats one
// chroma sample over the block, chroma halved vertically only is walked in column order), and
// a subsampled destination takes the block's first position; semi-planar chroma in pairs,
// packed 4:2:2 at the kind's byte positions on either side (pairs exchanged in kind 528, the
// luma byte of a destination pair chosen by the parity of the run's first column, odd or
// even, run over the whole frame and over a rectangle that starts on an odd column); enlarged,
// one to one and reduced, in every orientation, with and without a level table. Grey on
// either side one to one at level 3 goes the same way. With centre sampling each written
// sample blends four, rows and columns clamped to the source window where the step enlarges,
// chroma rows kept inside their plane; from packed RGB each component of the four pixels is
// blended before the matrix's sum, or packed into an RGB destination's fields; YUV into packed
// RGB blends luma at each pixel's position and chroma at the position the block plan gives
// it, through the colour tables.
TEST(ArmLevels, Level2PlaneByPlane) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    uint32_t src, dst;
    int quality = 2;
    bool centre = false;
  } pairs[] = {{kFormatI420, 0x50000800},        {0x50000810, 0x50000800},
               {0x50000801, 0x50000800},         {kFormatI420, 0x50000801},
               {0x50000801, kFormatYv12},        {kFormatYv12, 0x50000810},
               {kFormatGrey, kFormatI420},       {kFormatRgb565, 0x50000801},
               {kFormatRgb24, kFormatGrey},      {kFormatSemiPlanar, 0x50000800},
               {kFormatI420, kFormatSemiPlanar}, {kFormatYuyv, kFormatYv12},
               {0x50000310, kFormatSemiPlanar},  {0x50000801, kFormatGrey, 3},
               {kFormatGrey, kFormatYv12, 3},    {0x50000610, kFormatGrey, 3},
               {kFormatI420, kFormatI420, 2, true},        {kFormatI420, 0x50000800, 2, true},
               {0x50000801, 0x50000810, 2, true},          {kFormatSemiPlanar, kFormatYv12, 2, true},
               {0x50000310, kFormatSemiPlanar, 2, true},   {kFormatGrey, kFormatI420, 2, true},
               {0x50000800, kFormatGrey, 2, true},         {kFormatRgb565, kFormatI420, 2, true},
               {kFormatRgb24, 0x50000800, 2, true},        {0x17000567, kFormatSemiPlanar, 2, true},
               {kFormatI420, kFormatYuyv},                 {kFormatSemiPlanar, 0x50000310},
               {kFormatRgb565, 0x50000610},                {0x50000310, kFormatYuyv, 3},
               {kFormatRgb24, 0x50000310, 3},              {kFormatGrey, 0x50000610},
               {kFormatI420, kFormatYuyv, 2, true},        {kFormatRgb24, 0x50000310, 2, true},
               {0x50000310, 0x50000610, 2, true},
               {kFormatRgb565, kFormatRgb32, 2, true},     {kFormatRgb24, 0x15001454, 2, true},
               {0x17000567, kFormatRgb24, 2, true},        {kFormatI420, kFormatRgb565, 2, true},
               {kFormatSemiPlanar, kFormatRgb32, 2, true}, {0x50000310, kFormatRgb24, 2, true},
               {0x50000801, 0x17000567, 2, true},          {kFormatGrey, kFormatRgb565, 2, true},
               // Packed 4:4:4 on either side, chroma quartered both ways in the source.
               {0x50000000, kFormatI420},                  {kFormatI420, 0x50000200, 2, true},
               {0x50000833, kFormatYv12, 3},               {0x50000833, 0x50000400, 2, true}};
  const int sizes[][2] = {{38, 26}, {20, 14}, {14, 10}};  // from 20x14
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  int n = 0, level3 = 0;
  for (const auto& pair : pairs) {
    for (int orientation = 0; orientation < 8; ++orientation, ++n) {
      Config k{};
      k.src = pair.src, k.dst = pair.dst, k.quality = pair.quality, k.orientation = orientation;
      k.sw = 20, k.sh = 14;
      const int size = pair.quality == 3 ? 1 : n % 3;
      k.dw = sizes[size][0], k.dh = sizes[size][1];
      if (orientation & 1) std::swap(k.dw, k.dh);
      if (n % 4 == 1) k.levels = {30, -20, 10};
      k.bandMode = n % 5 == 2 ? 4 : 0;
      k.centre = pair.centre;
      // A source window and moved origins leave enlarged positions outside the source.
      if (pair.centre && n % 3 == 0) k.srcRect = {1, 1, k.sw - 1, k.sh - 1};
      if (pair.centre && n % 4 == 2) k.origins = {-1, 2, 1, -2};
      const bool packed = (pair.dst & 0xFF0000FF) == 0x50000010;
      const BlitRect odd = packed && n % 2 ? BlitRect{3, 1, k.dw - 2, k.dh} : BlitRect{};
      AddCheck(
          k, checks, names, ArmPitches::kLoose,
          [&](const BlitContext& c, const ArmCheckRun&) {
            level3 += c.level == 3;
            EXPECT_STRNE(ArmLevelBody(c), kBlockWalkName) << Describe(k);
          },
          odd);
    }
  }
  EXPECT_GE(level3, 12);
  RunChecks(checks, names);
}

// Scaled two-by-two blocks whose source origin leaves columns outside the picture on the
// left or the right: only the blocks outside the covered span clamp their columns, the span's
// bounds rounded to whole blocks from the band's left, odd or even, in every orientation.
TEST(ArmLevels, PairsClampOnlyOutsideTheCoveredSpan) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    uint32_t src, dst;
    int sw, dw, srcX, dstX;
  } cases[] = {{kFormatI420, kFormatRgb565, 20, 33, -3, 0},
               {kFormatI420, kFormatRgb565, 20, 31, 3, 1},
               {kFormatRgb24, kFormatI420, 17, 26, -2, 1},
               {kFormatYuyv, kFormatRgb32, 18, 29, 2, 0},
               {kFormatGrey, kFormatRgb24, 15, 22, -1, -1}};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const Case& t : cases) {
    for (int orientation = 0; orientation < 8; ++orientation) {
      Config k{};
      k.src = t.src, k.dst = t.dst, k.quality = 2, k.orientation = orientation;
      k.sw = t.sw, k.sh = 9, k.dw = t.dw, k.dh = 13;
      k.origins = {t.srcX, 0, t.dstX, 0};
      if (orientation & 1) {
        std::swap(k.dw, k.dh);
        k.origins = {0, t.srcX, 0, t.dstX};
        std::swap(k.sw, k.sh);
      }
      AddCheck(k, checks, names, ArmPitches::kLoose, [&](const BlitContext& c, const ArmCheckRun&) {
        EXPECT_EQ(c.entry, Entry::kPairs) << Describe(k);
      });
    }
  }
  RunChecks(checks, names);
}

// A band whose width or height is no whole number of groups: every pixel written, every
// byte around the destination unchanged, at both levels and automatic quality, in every
// orientation.
TEST(ArmLevels, RaggedBandsWriteEveryPixelAndNothingOutside) {
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const int sizes[][2] = {{7, 5}, {9, 3}, {1, 1}, {174, 145}, {641, 479}};
  std::vector<ArmCheck> checks;
  std::vector<std::string> names;
  for (const auto& size : sizes) {
    for (int quality : {2, 3, 256}) {
      for (int orientation = 0; orientation < 8; ++orientation) {
        // One-to-one I420 into RGB565 takes every level's quickest body; the large sizes
        // scale too.
        const bool large = size[0] > 100;
        Config k{};
        k.src = kFormatI420;
        k.dst = kFormatRgb565;
        k.dw = size[0], k.dh = size[1];
        k.sw = orientation & 1 ? k.dh : k.dw;
        k.sh = orientation & 1 ? k.dw : k.dh;
        if (large && orientation % 2 == 0) k.sw = k.sw / 2, k.sh = k.sh / 2 + 1;
        k.quality = quality;
        k.orientation = orientation;
        const BlitFormat src{k.src, k.sw, k.sh, nullptr};
        const BlitFormat dst{k.dst, k.dw, k.dh, nullptr};
        const BlitParams p = ParamsOf(k);
        BlitHandle* h = nullptr;
        ASSERT_EQ(BlitCreate(&dst, &src, &p, &h), 0) << Describe(k);
        std::vector<ArmCheckRun> runs;
        for (BlitContext* c : h->contexts) {
          if (!c) continue;
          ArmCheckRun run{};
          std::string why;
          ASSERT_TRUE(Generate(*c, run, why)) << why << ": " << Describe(k);
          runs.push_back(std::move(run));
        }
        const std::vector<ArmCheckRun> order = ArmRunsOf(*h, {0, 0, k.dw, k.dh}, runs);
        ArmCheck check = ArmPrepareRuns(order, uint32_t(checks.size()));
        BlitDestroy(h);
        checks.push_back(std::move(check));
        names.push_back(Describe(k));
      }
    }
  }
  RunChecks(checks, names);
}

// Each entry refuses the contexts of another entry's scale or mode before emitting anything;
// a context's two routines share one code block (one allocation, one write-enable, one seal),
// and a context whose block is not obtained or not made writable holds neither routine.
TEST(ArmLevels, EntriesRefuseOtherScalesAndFailuresHoldNothing) {
  auto make = [](uint32_t s, uint32_t d, int sw, int sh, int dw, int dh, int quality) {
    const BlitFormat src{s, sw, sh, nullptr}, dst{d, dw, dh, nullptr};
    BlitParams p{};
    p.quality = quality;
    BlitContext* c = nullptr;
    EXPECT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0);
    return c;
  };
  BlitContext* scaled2 = make(kFormatI420, kFormatRgb565, 20, 10, 30, 16, 2);
  BlitContext* same2 = make(kFormatYuyv, kFormatRgb565, 20, 10, 20, 10, 2);
  BlitContext* yuv3 = make(kFormatI420, kFormatI420, 20, 12, 20, 12, 3);
  ASSERT_EQ(scaled2->entry, Entry::kPairs);
  ASSERT_EQ(same2->entry, Entry::kCompile);
  ASSERT_EQ(yuv3->entry, Entry::kCompile);
  ArmRoutine r;
  EXPECT_EQ(BlitCodeGenCompile(*scaled2, &r), -1);
  EXPECT_EQ(BlitCodeGenPairs(*same2, &r), -1);
  EXPECT_EQ(BlitCodeGenQuad(*scaled2, &r), 1);
  EXPECT_EQ(BlitCodeGenQuad(*yuv3, &r), 1);     // YUV into YUV is Compile's
  EXPECT_EQ(BlitCodeGenQuadRgb(*yuv3, &r), 1);  // a YUV destination
  EXPECT_EQ(r.block, nullptr);

  // Both routines of a context share its one block: one allocation, one write-enable and one
  // seal, the edge routine placed after the level routine.
  static int allocs = 0, protects = 0, seals = 0, releases = 0;
  ArmCodeMemory counted;
  counted.alloc = [](size_t n) { return ++allocs, MVirtualAlloc(n); };
  counted.protect = [](MCodeBlock* b, size_t n) { return ++protects, MVirtualProtect(b, n); };
  counted.sync = [](MCodeBlock* b, size_t n) { ++seals, MCodeCacheSync(b, n); };
  counted.release = [](MCodeBlock* b) { ++releases, MVirtualFree(b); };
  ArmRoutines both;
  ASSERT_EQ(BlitCodeGenRoutines(*scaled2, &both, counted), 0);
  EXPECT_EQ(allocs, 1);
  EXPECT_EQ(protects, 1);
  EXPECT_EQ(seals, 1);
  ASSERT_NE(both.block, nullptr);
  EXPECT_EQ(both.level.entry, static_cast<const uint32_t*>(both.block->base));
  EXPECT_EQ(both.edges.entry, both.level.entry + both.level.words);
  EXPECT_EQ(both.block->size, size_t(both.level.words + both.edges.words) * 4);
  MVirtualFree(both.block);

  // A failed allocation or protection leaves the context holding neither routine.
  ArmCodeMemory noBlock = counted;
  noBlock.alloc = [](size_t) -> MCodeBlock* { return nullptr; };
  EXPECT_EQ(BlitCodeGenRoutines(*scaled2, &both, noBlock), -1);
  EXPECT_EQ(both.block, nullptr);
  EXPECT_EQ(both.level.entry, nullptr);
  EXPECT_EQ(both.edges.entry, nullptr);
  ArmCodeMemory noWrite = counted;
  noWrite.protect = [](MCodeBlock*, size_t) -> void* { return nullptr; };
  EXPECT_EQ(BlitCodeGenRoutines(*scaled2, &both, noWrite), -2);
  EXPECT_EQ(both.block, nullptr);
  EXPECT_EQ(both.edges.entry, nullptr);
  EXPECT_EQ(releases, 1);
  for (BlitContext* c : {scaled2, same2, yuv3}) BlitContextDestroy(c);
}

// With band mode 4 each level-3 routine walks every source row it will read with PLD, 32
// bytes apart: a loop of two PLDs 32 and 64 bytes past a pointer that steps by 64 and
// repeats while below the end (an unsigned comparison); rows of planes not halved vertically
// are walked for both rows of a block.
TEST(ArmLevels, PreloadLoopsCoverEachSourceRow) {
  struct Case {
    uint32_t src;
    int bandMode, loops;
    bool scaled = false;
  } cases[] = {{kFormatI420, 4, 4},    {kFormatYuyv, 4, 2},       {0x50000810, 4, 6},
               {kFormatI420, 0, 0},    {kFormatI420, 3, 0},       {kFormatI420, 4, 4, true},
               {kFormatRgb24, 4, 2},   {kFormatRgb32, 4, 2, true}};
  for (const Case& t : cases) {
    ArmConfig k{};
    k.src = t.src;
    k.dst = kFormatRgb565;
    k.sw = k.dw = 64, k.sh = k.dh = 48;
    if (t.scaled) k.dw = 90, k.dh = 70;
    k.quality = 3;
    k.bandMode = t.bandMode;
    const BlitFormat src{k.src, k.sw, k.sh, nullptr}, dst{k.dst, k.dw, k.dh, nullptr};
    const BlitParams p = ParamsOf(k);
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&dst, &src, &p, &c), 0);
    ASSERT_EQ(c->level, 3) << Describe(k);
    ArmRoutines r;
    ASSERT_EQ(BlitCodeGenRoutines(*c, &r), 0);
    const uint32_t* w = r.level.entry;
    int loops = 0, plds = 0;
    for (uint32_t i = 0; i < r.level.words; ++i) {
      if ((w[i] & 0xFF70F000u) != 0xF550F000u) continue;
      ++plds;
      if (i + 4 >= r.level.words || (w[i + 1] & 0xFF70F000u) != 0xF550F000u) continue;
      ++loops;
      const uint32_t base = (w[i] >> 16) & 15;
      EXPECT_EQ(w[i] & 0xFFF, 32u);
      EXPECT_EQ(w[i + 1] & 0xFFF, 64u);
      EXPECT_EQ((w[i + 1] >> 16) & 15, base);
      EXPECT_TRUE(w[i] & (1u << 23)) << "forward offsets";
      // add base, base, #64; cmp base, end; bcc back to the first PLD.
      EXPECT_EQ(w[i + 2], 0xE2800040u | base << 16 | base << 12);
      EXPECT_EQ(w[i + 3] & 0xFFFFF000u, 0xE1500000u | base << 16);
      EXPECT_EQ(w[i + 4] >> 24, 0x3Au) << "branch if below";
      EXPECT_EQ(long(i + 4) + 2 + (int32_t(w[i + 4] << 8) >> 8), long(i));
    }
    EXPECT_EQ(loops, t.loops) << Describe(k);
    EXPECT_EQ(plds, 2 * t.loops) << Describe(k);
    MVirtualFree(r.block);
    BlitContextDestroy(c);
  }
}

}  // namespace
}  // namespace display
