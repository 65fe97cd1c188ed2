// Two-pass generation of a routine into code memory, and the routine frame every converter
// routine shares: its calling convention, stack slots, prologue and epilogue.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "display/codegen/arm.h"
#include "platform/basics.h"

namespace display {

// Where the words of one pass go, and what the emission sequence records while it runs.
struct ArmGen {
  ArmCodeBuffer buf{0, nullptr, kAl, 0};
  int pass = 0;                  // 0 measuring, 1 writing
  std::vector<uint32_t> labels;  // in the order the sequence records them
  bool failed = false;           // a PC-relative distance did not fit
  uint32_t measured = 0;         // writing pass: the count the measuring pass reached
  int body = -1;  // index in `labels` of the first pixel loop, where the sequence names it

  // Records the label of a pixel loop; the first one is the routine's body.
  uint32_t BodyLabel() {
    if (body < 0) body = int(labels.size());
    return Label();
  }

  uint32_t Label() {
    labels.push_back(buf.count);
    return buf.count;
  }
  // Forms Rd = the address of word `target` of the routine.
  void AddressOf(int rd, uint32_t target, int bits) {
    const int32_t k = (int32_t(target) - int32_t(buf.count + 2)) * 4;
    if (ArmEmitPcRelAddr(rd, k, bits, &buf)) failed = true;
  }
};

// The platform's code memory, replaceable by tests.
struct ArmCodeMemory {
  MCodeBlock* (*alloc)(size_t) = MVirtualAlloc;
  void* (*protect)(MCodeBlock*, size_t) = MVirtualProtect;
  void (*sync)(MCodeBlock*, size_t) = MCodeCacheSync;
  void (*release)(MCodeBlock*) = MVirtualFree;
};

struct ArmRoutine {
  MCodeBlock* block = nullptr;  // released with MVirtualFree
  const uint32_t* entry = nullptr;
  uint32_t words = 0;
};

// Code memory that keeps returned blocks (whole pages, up to 64 KB, a few of them) for the
// next generation: reserving and returning a block costs the platform several times what
// writing a small routine does. Safe to share between threads.
ArmCodeMemory ArmPooledMemory();
// Gives a routine's block back to the pool (to the platform when the pool is full).
void ArmReleasePooled(ArmRoutine* routine);

// Called after each pass with its record: each routine's measuring pass, then its writing
// pass.
using ArmPassHook = std::function<void(const ArmGen&)>;

// One routine's emission sequence, run once to measure and once to write; `name` says which
// body it holds.
struct ArmEmission {
  std::function<void(ArmGen&)> emit;
  const char* name = "";
};

// Runs `emit` to measure, allocates, runs it again to write, seals the block. 0; -1 no code
// memory or a PC-relative distance that did not fit (nothing held); -2 the block did not
// become writable (released).
int ArmGenerate(const std::function<void(ArmGen&)>& emit, ArmRoutine* out,
                const ArmCodeMemory& memory = {}, const ArmPassHook& hook = nullptr);
// Several routines in one block: each measured, one allocation and one write-enable for all,
// each written at its place, one seal. out[k] views routine k (its block null); the block is
// returned in `*block`. Results as ArmGenerate.
int ArmGenerateTogether(const ArmEmission* emissions, int n, ArmRoutine* out, MCodeBlock** block,
                        const ArmCodeMemory& memory = {}, const ArmPassHook& hook = nullptr);

// ---- the routine frame ----

// Side options of the frame.
inline constexpr uint32_t kKeepPlanes = 1, kKeepPitches = 2, kRowSkips = 4, kOffsetToBand = 8,
                          kStepping = 0x100, kKeepRect = 0x200;

// Byte offsets of the frame's slots from the stack pointer (-1 when absent).
struct ArmFrame {
  uint32_t srcOptions = 0, dstOptions = 0;
  int size = 0;
  // Position-stepping frame: the current destination row, x and y, four working words.
  // Otherwise: the row length in bytes, the row's end address, the plane's end address.
  int row = -1, posX = -1, posY = -1, work = -1;
  int rowBytes = -1, rowEnd = -1, planeEnd = -1;
  int srcPlanes = -1, srcPitches = -1, dstPlanes = -1, dstPitches = -1, dstSkips = -1;
  int rect = -1, rectWork = -1;
};
ArmFrame ArmLayoutFrame(uint32_t srcOptions, uint32_t dstOptions);

// Arguments: r0 band rectangle (left, top, right, bottom), r1 destination pitches, r2 source
// pitches, r3 destination plane pointers, the fifth (source plane pointers) on the stack.
// Saves r3-r11 and lr and opens the frame; leaves left, top, right, bottom in r6-r9 and stores
// the top as the current row, and the rectangle when the frame keeps it; width in lr.
void ArmEmitFrameEntry(const ArmFrame& f, ArmCodeBuffer* b);
// Loads `planes` destination pointers and pitches (r3-r5, pitches r9-r11), then the source's
// (r0-r2, pitches r6-r8), storing them into the slots the frame has. Needs r0-r3 as passed.
void ArmEmitLoadSides(const ArmFrame& f, int dstPlanes, int srcPlanes, ArmCodeBuffer* b);
// PLD a line at a time from 32 bytes past `at` (advanced) while `at` is below `end`, two lines
// a step, the comparison unsigned.
void ArmEmitPreloadWalk(ArmGen& g, int at, int end);

// Closes the frame and returns, restoring r3-r11.
void ArmEmitFrameExit(const ArmFrame& f, ArmCodeBuffer* b);

}  // namespace display
