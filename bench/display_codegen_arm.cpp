// The ARM side of display_codegen_bench, built with the cross compiler for ARMv5TE at -O2 and
// run under qemu-arm: for each case, the generated level-3 routine (with its ragged-edge
// routine, called band by band as the converter runs it) and the portable engine compiled
// for the same processor convert the same frame; prints the seconds of each and whether the
// two destinations are identical. Emulated time is a guide to instruction counts only.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "display/codegen/blocks.h"
#include "display/convert/quad_kernels.h"

// The platform's code memory, reduced to what the generator and the tables need here.
MCodeBlock* MVirtualAlloc(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return new MCodeBlock{p, size};
}
void MVirtualFree(MCodeBlock* block) {
  if (!block) return;
  munmap(block->base, block->size);
  delete block;
}
void* MVirtualProtect(MCodeBlock* block, size_t) { return block->base; }
void MCodeCacheSync(MCodeBlock* block, size_t size) {
  char* p = static_cast<char*>(block->base);
  __builtin___clear_cache(p, p + size);
}

namespace display {
const RgbRowKernels* Avx2RgbRowKernels() { return nullptr; }
const RgbRowKernels* Sse2RgbRowKernels() { return nullptr; }
}  // namespace display

using namespace display;

namespace {

using Routine = void (*)(const int32_t* rect, const int32_t* dstPitches,
                         const int32_t* srcPitches, uint8_t* const* dstPlanes,
                         const uint8_t* const* srcPlanes);

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Case {
  const char* name;
  int sw, sh, dw, dh, orientation;
};

}  // namespace

int main() {
  const Case cases[] = {{"640x480 I420 to RGB565 1:1", 640, 480, 640, 480, 0},
                        {"320x240 enlarged to 640x480", 320, 240, 640, 480, 0},
                        {"640x480 turned by 90 degrees", 640, 480, 480, 640, 3}};
  const int reps = 10;
  int failures = 0;
  for (const Case& k : cases) {
    const BlitFormat src{kFormatI420, k.sw, k.sh, nullptr};
    const BlitFormat dst{kFormatRgb565, k.dw, k.dh, nullptr};
    BlitParams p{};
    p.quality = 3;
    p.orientation = k.orientation;
    BlitHandle* h = nullptr;
    if (BlitCreate(&dst, &src, &p, &h)) return 1;
    const BlitContext& c = *h->contexts[0];
    ArmRoutines r;
    if (c.level != 3 || BlitCodeGenRoutines(c, &r)) {
      std::printf("%s: no level-3 routine\n", k.name);
      return 1;
    }
    std::vector<uint8_t> y(size_t(k.sw) * size_t(k.sh)), u(y.size() / 4), v(y.size() / 4);
    std::mt19937 rng(1);
    for (auto* plane : {&y, &u, &v})
      for (uint8_t& b : *plane) b = uint8_t(rng());
    const int32_t srcPitches[3] = {k.sw, k.sw / 2, k.sw / 2};
    const int32_t dstPitches[3] = {2 * k.dw, 0, 0};
    const uint8_t* srcPlanes[3] = {y.data(), u.data(), v.data()};
    std::vector<uint8_t> generated(size_t(dstPitches[0]) * size_t(k.dh));
    std::vector<uint8_t> engine(generated.size());
    const BlitRect whole{0, 0, k.dw, k.dh};
    const std::vector<ArmBandCall> calls = ArmBandCalls(c, whole, dstPitches);
    const Routine routines[2] = {reinterpret_cast<Routine>(r.level.entry),
                                 reinterpret_cast<Routine>(r.edges.entry)};

    double t0 = Now();
    for (int i = 0; i < reps; ++i) {
      for (const ArmBandCall& b : calls) {
        const int32_t rect[4] = {b.rect.left, b.rect.top, b.rect.right, b.rect.bottom};
        uint8_t* planes[3] = {generated.data() + b.dstOffset[0], nullptr, nullptr};
        routines[b.routine](rect, b.dstPitch, srcPitches, planes, srcPlanes);
      }
    }
    const double gen = (Now() - t0) / reps;
    uint8_t* enginePlanes[3] = {engine.data(), nullptr, nullptr};
    t0 = Now();
    for (int i = 0; i < reps; ++i) BlitRun(h, enginePlanes, nullptr, dstPitches, srcPlanes, srcPitches);
    const double portable = (Now() - t0) / reps;
    const bool same = generated == engine;
    failures += !same;
    std::printf("%-32s generated %8.2f ms  engine %8.2f ms  engine/generated %5.2f  %s\n",
                k.name, gen * 1e3, portable * 1e3, portable / gen,
                same ? "identical" : "DIFFERENT");
    MVirtualFree(r.block);
    BlitDestroy(h);
  }
  return failures ? 1 : 0;
}
