// Run-time code generation: for a table of configurations, the time to generate the routine
// (both passes, code memory included; then with code memory kept between generations) and
// its size in words, as a ratio to the front end's own derivation of the same configuration
// (BlitCodeGenCreate); the aim is generation at most twice the derivation. "emit us" is the
// emission alone, into ordinary memory that no protection call touches, to show how much of
// a generation the platform's code-memory calls take. For level-2 and
// level-3 contexts, the same for their two routines, in two blocks and in the context's one
// block (one protection change each way instead of two). Then, under one
// qemu-arm process, the generated level-3 routine against the portable engine compiled for
// ARMv5TE at -O2 on three frames (display_codegen_arm):
// emulated time, a guide to instruction counts rather than a phone's speed; the aim is the
// generated routine at least twice as fast in each case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/codegen/blocks.h"
#include "tools/testsupport/testsupport.h"

using namespace display;

namespace {
// The front end's own derivation of a configuration, made and destroyed.
double CreateSeconds(const BlitFormat& dst, const BlitFormat& src, const BlitParams& p) {
  return testsupport::SecondsPerCall([&] {
    BlitContext* c = nullptr;
    BlitCodeGenCreate(&dst, &src, &p, &c);
    BlitContextDestroy(c);
  });
}

// Code memory that is a plain buffer: allocation, write-enable, seal and release cost nothing,
// so a generation into it times the two passes of emission alone. The routine is never run.
ArmCodeMemory PlainMemory() {
  static std::vector<uint8_t> bytes(64 * 1024);
  static MCodeBlock block{bytes.data(), bytes.size()};
  ArmCodeMemory m;
  m.alloc = [](size_t size) { return size <= bytes.size() ? &block : nullptr; };
  m.protect = [](MCodeBlock* b, size_t) { return b->base; };
  m.sync = [](MCodeBlock*, size_t) {};
  m.release = [](MCodeBlock*) {};
  return m;
}
}  // namespace

int main() {
  static uint32_t palette[256];
  struct Row {
    const char* name;
    uint32_t src, dst;
    int sw, sh, dw, dh, orientation, sampling;
  } rows[] = {
      {"i420 to rgb565 1:1", kFormatI420, kFormatRgb565, 176, 144, 176, 144, 0, 0},
      {"i420 to rgb565 turned, enlarged", kFormatI420, kFormatRgb565, 176, 144, 320, 240, 3, 0},
      {"i420 to rgb565 centre", kFormatI420, kFormatRgb565, 176, 144, 320, 240, 0, 2},
      {"yuyv to rgb32 reduced", kFormatYuyv, kFormatRgb32, 640, 480, 320, 240, 0, 0},
      {"rgb565 to i420", kFormatRgb565, kFormatI420, 320, 240, 176, 144, 0, 0},
      {"pal4 to rgb24 centre", kFormatIndexed4, kFormatRgb24, 64, 64, 100, 100, 6, 2},
      {"nv12 to rgb565 centre, turned", kFormatSemiPlanar, kFormatRgb565, 176, 144, 240, 320, 1, 2},
  };
  std::printf("%-34s %8s %10s %10s %10s %10s %7s\n", "configuration", "words", "create us", "gen us",
              "pooled us", "emit us", "ratio");
  // words: code and the tables behind it.
  for (const Row& r : rows) {
    const BlitFormat src{r.src, r.sw, r.sh, palette}, dst{r.dst, r.dw, r.dh, nullptr};
    BlitParams p{};
    p.quality = 1;
    p.orientation = r.orientation;
    p.sampling = r.sampling;
    const double create = CreateSeconds(dst, src, p);
    BlitContext* c = nullptr;
    if (BlitCodeGenCreate(&dst, &src, &p, &c)) continue;
    uint32_t words = 0;
    const double gen = testsupport::SecondsPerCall([&] {
      ArmRoutine routine;
      if (BlitCodeGenNearest(*c, &routine) == 0) {
        words = routine.words;
        MVirtualFree(routine.block);
      }
    });
    // The same with code memory kept from one generation to the next.
    const ArmCodeMemory pooled = ArmPooledMemory();
    const double reuse = testsupport::SecondsPerCall([&] {
      ArmRoutine routine;
      if (BlitCodeGenNearest(*c, &routine, pooled) == 0) ArmReleasePooled(&routine);
    });
    const ArmCodeMemory plain = PlainMemory();
    const double emit = testsupport::SecondsPerCall([&] {
      ArmRoutine routine;
      BlitCodeGenNearest(*c, &routine, plain);
    });
    BlitContextDestroy(c);
    std::printf("%-34s %8u %10.2f %10.2f %10.2f %10.2f %7.2f\n", r.name, words, create * 1e6, gen * 1e6,
                reuse * 1e6, emit * 1e6, reuse / create);
  }

  // Levels 2 and 3: a context's routine and its edge routine, each in a block of its own (two
  // allocations, two write-enables, two seals) against both in the context's one block.
  struct Level {
    const char* name;
    uint32_t src, dst;
    int sw, sh, dw, dh, quality;
  } levels[] = {
      {"i420 to rgb565 1:1, level 3", kFormatI420, kFormatRgb565, 176, 144, 176, 144, 3},
      {"i420 to rgb565 enlarged, level 3", kFormatI420, kFormatRgb565, 176, 144, 352, 288, 3},
      {"i420 to i420 reduced, level 3", kFormatI420, kFormatI420, 352, 288, 176, 144, 3},
      {"rgb565 to i420 1:1, level 3", kFormatRgb565, kFormatI420, 176, 144, 176, 144, 3},
      {"yuyv to rgb565 1:1, level 2", kFormatYuyv, kFormatRgb565, 176, 144, 176, 144, 2},
      {"i420 to rgb32 scaled, level 2", kFormatI420, kFormatRgb32, 176, 144, 320, 240, 2},
  };
  std::printf("\n%-34s %8s %10s %10s %10s %7s\n", "context's two routines", "words", "create us",
              "2 blocks", "1 block", "ratio");
  for (const Level& r : levels) {
    const BlitFormat src{r.src, r.sw, r.sh, nullptr}, dst{r.dst, r.dw, r.dh, nullptr};
    BlitParams p{};
    p.quality = r.quality;
    const double create = CreateSeconds(dst, src, p);
    BlitContext* c = nullptr;
    if (BlitCodeGenCreate(&dst, &src, &p, &c)) continue;
    const double apart = testsupport::SecondsPerCall([&] {
      ArmRoutines both;
      if (BlitCodeGenRoutines(*c, &both) == 0) {
        // The level routine again in a block of its own, and the edges in another.
        ArmRoutine level;
        if (c->entry == Entry::kPairs) BlitCodeGenPairs(*c, &level);
        else if (c->entry == Entry::kCompile) BlitCodeGenCompile(*c, &level);
        else if (c->entry == Entry::kQuad) BlitCodeGenQuad(*c, &level);
        else if (c->entry == Entry::kQuadRgb) BlitCodeGenQuadRgb(*c, &level);
        else BlitCodeGenQuadYuv(*c, &level);
        ArmRoutine edges;
        BlitCodeGenNearest(*c, &edges);
        MVirtualFree(level.block);
        MVirtualFree(edges.block);
        MVirtualFree(both.block);
      }
    });
    uint32_t words = 0;
    const double together = testsupport::SecondsPerCall([&] {
      ArmRoutines both;
      if (BlitCodeGenRoutines(*c, &both) == 0) {
        words = both.level.words + both.edges.words;
        MVirtualFree(both.block);
      }
    });
    BlitContextDestroy(c);
    // `apart` also generated the pair once in one block; take that out.
    std::printf("%-34s %8u %10.2f %10.2f %10.2f %7.2f\n", r.name, words, create * 1e6,
                (apart - together) * 1e6, together * 1e6, together / create);
  }

  const std::string arm = CLIPSMITH_CODEGEN_ARM_BENCH;
  if (arm.empty()) {
    std::printf("\nthe ARM cross compiler or qemu-arm is missing: no run-time comparison\n");
    return 0;
  }
  std::printf("\nunder qemu-arm -cpu arm926, level 3, generated against the compiled engine:\n");
  std::fflush(stdout);
  const std::string cmd = std::string(CLIPSMITH_QEMU_ARM) + " -cpu arm926 " + arm;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
