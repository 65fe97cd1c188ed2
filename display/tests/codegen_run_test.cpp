// Generated code run under the ARM emulator: constant sequences over tables of inputs, the
// routine frame's calling convention, and the two-pass generation's failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "display/codegen/armrun/runner.h"
#include "display/codegen/generate.h"
#include "display/tests/codegen_support.h"
#include "winapi/kernel/testing.h"

namespace display {
namespace {

// A macro, not a helper function, because GTEST_SKIP leaves the function it stands in: inside a
// helper it would end only the helper and the test would go on to run its routines. The caller
// supplies the closing semicolon.
#define SKIP_WITHOUT_ARM() \
  if (std::string why = ArmRunUnavailable(); !why.empty()) GTEST_SKIP() << why

// `at` is a byte offset with at least four bytes left in the image; the vector is not grown. The
// word is copied in the host's byte order.
void Put(std::vector<uint8_t>& image, size_t at, uint32_t w) {
  std::memcpy(&image[at], &w, 4);
}
uint32_t Get(const std::vector<uint8_t>& image, size_t at) {
  uint32_t w;
  std::memcpy(&w, &image[at], 4);
  return w;
}

// A routine that replaces each of r1 words at r0 by `seq` of it (Rn = r2, result in `rd`).
ArmCall OverArray(int rd, const std::function<void(ArmCodeBuffer*)>& seq,
                  const std::vector<int32_t>& inputs) {
  // The loop tests its count at the bottom, so `inputs` must not be empty: a count of 0 would wrap
  // on the first subtraction. `seq` has to leave r0 (the cursor), r1 (the count) and lr alone. It
  // may overwrite r2, since the word is loaded afresh on each turn.
  ArmCall call;
  call.code = EmitWords([&](ArmCodeBuffer* b) {
    const uint32_t loop = b->count;
    ArmEmitLoadStore(kArmLdr, 2, 0, 0, b);
    seq(b);
    // Applies to the next instruction emitted, so it has to come after `seq`, directly before the
    // store. The store then writes at r0 and moves r0 on by 4, to the next input.
    ArmSetFlagsNext(kPostIndex, b);
    ArmEmitLoadStore(kArmStr, rd, 0, 4, b);
    // Makes the subtraction set the flags, which the conditional branch two lines below tests: the
    // loop repeats until r1 reaches 0.
    ArmSetFlagsNext(1, b);
    ArmEmitDataProcImm(kArmSub, 1, 1, 1, 0, b);
    ArmSetCondNext(kNe, b);
    ArmEmitBranchTo(loop, b);
    ArmEmitDataProcReg(kArmMov, kPc, 0, kLr, b);
  });
  call.image.resize(inputs.size() * 4);
  for (size_t i = 0; i < inputs.size(); ++i) Put(call.image, 4 * i, uint32_t(inputs[i]));
  call.args[0] = kArmArenaBase;
  call.args[1] = uint32_t(inputs.size());
  return call;
}

// Builds one call per sequence and constant, runs them in a single emulator batch, then recomputes
// each result on the host. `calls` and `expects` are matched by index, so each push to one needs
// its push to the other in the same order.
TEST(ArmRun, ConstantSequencesComputeTheirValues) {
  SKIP_WITHOUT_ARM();
  const std::vector<int32_t> signedInputs = {0, 1, -1, 2, 7, -13, 1000, -32768, 32767, 123456};
  std::vector<int32_t> small(300);
  for (int i = 0; i < 300; ++i) small[size_t(i)] = i;
  struct Expect {
    std::vector<int32_t> inputs;
    std::function<int32_t(int32_t)> want;
    std::string what;
  };
  std::vector<ArmCall> calls;
  std::vector<Expect> expects;
  for (int32_t k : {-1, -2, -4, -8, 0, 1, 2, 3, 5, 9, 12, -5, 7, -24, 40, 65536, -65536, 0x12345}) {
    for (bool same : {false, true}) {
      // In place, the result register is r2, the operand itself. This catches a sequence that
      // writes its result before it has finished reading the operand.
      const int rd = same ? 2 : 3;
      calls.push_back(OverArray(
          rd, [=](ArmCodeBuffer* b) { ArmEmitMulConst(rd, 2, 12, k, b); }, signedInputs));
      // Multiplying as unsigned keeps the low 32 bits, as the ARM registers do, where signed
      // overflow would be undefined in C++. 123456 * 65536, for instance, wraps to 0xE2400000.
      expects.push_back({signedInputs,
                         [k](int32_t x) { return int32_t(uint32_t(x) * uint32_t(k)); },
                         "mul " + std::to_string(k) + (same ? " in place" : "")});
    }
  }
  for (int32_t d : {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 24, 100}) {
    for (bool same : {false, true}) {
      const int rd = same ? 2 : 3;
      // The inputs are 0 to 299 only: division is checked here for non-negative operands, where
      // C++ truncation and rounding down agree.
      calls.push_back(OverArray(
          rd, [=](ArmCodeBuffer* b) { ArmEmitDivConst(rd, 2, 12, d, b); }, small));
      expects.push_back({small, [d](int32_t x) { return x / d; },
                         "div " + std::to_string(d) + (same ? " in place" : "")});
    }
  }
  // Every divisor a chroma subsampling can have, up to the limit the generator trusts it to.
  for (int32_t d = 1; d <= 16; ++d) {
    // The limit is exclusive: the largest input tried is limit - 1. The assertion below also keeps
    // the derived inputs non-negative, as it guarantees at least 4096 while d is at most 16.
    const int32_t limit = ArmDivConstLimit(d);
    ASSERT_GE(limit, 4096) << d;
    std::vector<int32_t> near = {0, 1, d - 1, d, limit / 2, limit / 2 + 1, limit - d - 1, limit - d, limit - 1};
    calls.push_back(OverArray(3, [=](ArmCodeBuffer* b) { ArmEmitDivConst(3, 2, 12, d, b); }, near));
    expects.push_back({near, [d](int32_t x) { return x / d; }, "div " + std::to_string(d) + " to its limit"});
  }
  // The exact division the routines use for subsampled coordinates: every divisor, over the
  // whole coordinate range, densely where a reciprocal's error would show first (the top,
  // and the last value below each multiple).
  for (int32_t d = 1; d <= 16; ++d) {
    std::vector<int32_t> inputs;
    for (int32_t x = 0; x < 256; ++x) inputs.push_back(x);
    for (int32_t x = 65536 - 2048; x < 65536; ++x) inputs.push_back(x);
    // Takes every 37th multiple, to bound the input count, together with the value just below it,
    // where the quotient steps. For d = 11 the second pair is 417 and 418, which must give 37 and
    // 38.
    for (int32_t m = d; m < 65536; m += 37 * d) inputs.insert(inputs.end(), {m - 1, m});
    for (bool same : {false, true}) {
      const int rd = same ? 2 : 3;
      calls.push_back(
          OverArray(rd, [=](ArmCodeBuffer* b) { ArmEmitDivide(rd, 2, 12, d, b); }, inputs));
      expects.push_back({inputs, [d](int32_t x) { return x / d; },
                         "divide " + std::to_string(d) + (same ? " in place" : "")});
    }
  }
  for (uint32_t k : {0u, 0xFFu, 0xFFFFFF00u, 0x12345678u, 0x80000001u, 0xFFFFFFFFu, 0x00FF00FFu}) {
    // The single input 0 only makes the loop run once; the sequence ignores r2 and the constant
    // comes back through r3.
    calls.push_back(OverArray(3, [=](ArmCodeBuffer* b) { ArmEmitLoadConst(3, k, b); }, {0}));
    expects.push_back({{0}, [k](int32_t) { return int32_t(k); }, "load"});
    // Both signs of each constant go through the add and the minus sequences. The negation cannot
    // overflow, because 0x80000000 is not among the constants.
    for (int32_t add : {int32_t(k), -int32_t(k)}) {
      calls.push_back(OverArray(
          3, [=](ArmCodeBuffer* b) { ArmEmitAddConst(3, 2, add, b); }, signedInputs));
      expects.push_back(
          {signedInputs, [add](int32_t x) { return int32_t(uint32_t(x) + uint32_t(add)); }, "add"});
      calls.push_back(OverArray(
          3, [=](ArmCodeBuffer* b) { ArmEmitMinusConst(3, 2, add, b); }, signedInputs));
      expects.push_back({signedInputs,
                         [add](int32_t x) { return int32_t(uint32_t(x) - uint32_t(add)); },
                         "minus"});
    }
    calls.push_back(OverArray(
        3, [=](ArmCodeBuffer* b) { ArmEmitAndConst(3, 2, k, b); }, signedInputs));
    expects.push_back({signedInputs, [k](int32_t x) { return int32_t(uint32_t(x) & k); }, "and"});
  }
  std::vector<ArmOutcome> out;
  std::string error;
  ASSERT_TRUE(ArmRun(calls, out, error)) << error;
  for (size_t c = 0; c < calls.size(); ++c) {
    EXPECT_TRUE(out[c].preserved) << expects[c].what;
    for (size_t i = 0; i < expects[c].inputs.size(); ++i) {
      const int32_t x = expects[c].inputs[i];
      EXPECT_EQ(int32_t(Get(out[c].image, 4 * i)), expects[c].want(x))
          << expects[c].what << " of " << x;
    }
  }
}

// Each generated routine does nothing but enter the frame, load both sides and dump its registers
// and stack slots to the output area, where the host compares them with the arguments it laid out.
TEST(ArmRun, FrameLoadsItsArgumentsAndPreservesTheCallersRegisters) {
  SKIP_WITHOUT_ARM();
  // The option sets the entries use, with one and with three planes on each side.
  const uint32_t sets[][2] = {{14, 518}, {15, 519}, {259, 515}, {259, 519}, {0x100, 0}};
  // Image: rectangle at 0, destination pitches 16, source pitches 28, destination pointers
  // 40, source pointers 52, output 128.
  const uint32_t base = kArmArenaBase;
  std::vector<ArmCall> calls;
  std::vector<ArmFrame> frames;
  std::vector<int> planeCounts;
  for (const auto& set : sets) {
    for (int planes : {1, 3}) {
      const ArmFrame f = ArmLayoutFrame(set[0], set[1]);
      ArmCall call;
      call.code = EmitWords([&](ArmCodeBuffer* b) {
        ArmEmitFrameEntry(f, b);
        ArmEmitLoadSides(f, planes, planes, b);
        // Dump order, one word each from r3, which holds the first destination pointer: source
        // pointers at 0, source pitches at 12, destination pitches at 24, the other destination
        // planes at 36 and 40, width at 44. The checks below rely on these offsets.
        const int regs[] = {0, 1, 2, 6, 7, 8, 9, 10, 11, 4, 5, kLr};
        for (int i = 0; i < 12; ++i) ArmEmitLoadStore(kArmStr, regs[i], 3, 4 * i, b);
        // A negative offset means the option set has no such slot. Its output word is then left at
        // zero, and the check further down is skipped on the same condition.
        if (f.row >= 0) {
          ArmEmitLoadStore(kArmLdr, 12, kSp, f.row, b);
          ArmEmitLoadStore(kArmStr, 12, 3, 48, b);
        }
        if (f.rect >= 0) {
          ArmEmitLoadStore(kArmLdr, 12, kSp, f.rect + 8, b);
          ArmEmitLoadStore(kArmStr, 12, 3, 52, b);
        }
        if (f.srcPlanes >= 0) {
          // Reads the last plane's entry, so with three planes the whole saved array has to be in
          // place, not just its first word.
          ArmEmitLoadStore(kArmLdr, 12, kSp, f.srcPlanes + 4 * (planes - 1), b);
          ArmEmitLoadStore(kArmStr, 12, 3, 56, b);
        }
        ArmEmitFrameExit(f, b);
      });
      call.image.assign(256, 0);
      const int32_t rect[4] = {3, 5, 17, 9};
      for (int i = 0; i < 4; ++i) Put(call.image, 4 * size_t(i), uint32_t(rect[i]));
      for (int i = 0; i < 3; ++i) {
        // Negative destination pitches and positive source pitches show that signs survive and
        // that the two sides are not exchanged.
        Put(call.image, 16 + 4 * size_t(i), uint32_t(-100 - i));
        Put(call.image, 28 + 4 * size_t(i), uint32_t(200 + i));
        // The destination pointers are base + 128, + 192 and + 256. Only the first is written
        // through, and the dump ends at byte 188, short of the second. The third lies just past
        // the image and is only compared.
        Put(call.image, 40 + 4 * size_t(i), base + 128 + (i ? 64u * uint32_t(i) : 0));
        // Recognisable values that point to nothing in the image; the test only compares them.
        Put(call.image, 52 + 4 * size_t(i), 0xC0DE0000u + uint32_t(i));
      }
      call.args[0] = base;
      call.args[1] = base + 16;
      call.args[2] = base + 28;
      call.args[3] = base + 40;
      // The fifth argument travels on the stack under the ARM calling convention, the first four
      // in r0 to r3, so the frame has to find it above its own saved registers and slots.
      call.args[4] = base + 52;
      calls.push_back(call);
      frames.push_back(f);
      planeCounts.push_back(planes);
    }
  }
  std::vector<ArmOutcome> out;
  std::string error;
  ASSERT_TRUE(ArmRun(calls, out, error)) << error;
  for (size_t c = 0; c < calls.size(); ++c) {
    const ArmFrame& f = frames[c];
    const int planes = planeCounts[c];
    SCOPED_TRACE("options " + std::to_string(f.srcOptions) + "/" + std::to_string(f.dstOptions) +
                 ", planes " + std::to_string(planes));
    EXPECT_TRUE(out[c].preserved);
    const auto& img = out[c].image;
    for (int p = 0; p < planes; ++p) {
      EXPECT_EQ(Get(img, 128 + 4 * size_t(p)), 0xC0DE0000u + uint32_t(p));  // source pointers
      EXPECT_EQ(Get(img, 128 + 12 + 4 * size_t(p)), uint32_t(200 + p));     // source pitches
      EXPECT_EQ(Get(img, 128 + 24 + 4 * size_t(p)), uint32_t(-100 - p));    // destination pitches
    }
    if (planes == 3) {
      EXPECT_EQ(Get(img, 128 + 36), base + 128 + 64);  // destination planes in r4, r5
      EXPECT_EQ(Get(img, 128 + 40), base + 128 + 128);
    }
    // Right minus left of the rectangle: 17 - 3.
    EXPECT_EQ(Get(img, 128 + 44), 14u);  // width in lr
    if (f.row >= 0) {
      // The row slot starts at the rectangle's top, 5.
      EXPECT_EQ(Get(img, 128 + 48), 5u);
    }
    if (f.rect >= 0) {
      EXPECT_EQ(Get(img, 128 + 52), 17u);
    }
    if (f.srcPlanes >= 0) {
      EXPECT_EQ(Get(img, 128 + 56), 0xC0DE0000u + uint32_t(planes - 1));
    }
  }
}

// Pins frame sizes in bytes without the emulator. Setting bit 0 on both sides, 14/518 to 15/519,
// grows the frame from 68 to 92, while 515 and 519 beside source 259 both give 108.
TEST(ArmFrame, SlotsFollowTheOptionSets) {
  struct {
    uint32_t src, dst;
    int size;
  } cases[] = {{14, 518, 12 + 12 + 24 + 20},
               {15, 519, 12 + 12 + 12 + 12 + 24 + 20},
               {259, 515, 28 + 12 + 12 + 12 + 24 + 20},
               {259, 519, 28 + 12 + 12 + 12 + 24 + 20}};
  for (auto c : cases)
    EXPECT_EQ(ArmLayoutFrame(c.src, c.dst).size, c.size) << c.src << "/" << c.dst;
}

// A routine that branches back over a loop and reaches a table placed `gap` bytes after its
// code.
void LoopAndTable(ArmGen& g, size_t gap) {
  // The loop counts r0 down from 3, then r0 is reused for the table's address, which is what the
  // routine returns.
  ArmEmitDataProcImm(kArmMov, 0, 0, 3, 0, &g.buf);
  const uint32_t loop = g.Label();
  ArmSetFlagsNext(1, &g.buf);
  ArmEmitDataProcImm(kArmSub, 0, 0, 1, 0, &g.buf);
  ArmSetCondNext(kNe, &g.buf);
  ArmEmitBranchTo(loop, &g.buf);
  // After this address, the return and the gap.
  const uint32_t table = g.buf.count + 3 + uint32_t(gap / 4);
  g.AddressOf(0, table, 16);
  ArmEmitDataProcReg(kArmMov, kPc, 0, kLr, &g.buf);
  const std::vector<uint8_t> padding(gap, 0), data(10, 0x5A);
  ArmEmitData(padding.data(), padding.size(), &g.buf);
  // Records where the table really landed, so that comparing the labels of the two passes covers
  // it too.
  g.labels.push_back(g.buf.count);
  ArmEmitData(data.data(), data.size(), &g.buf);
}

// The passes must emit the same number of words and the same labels, because positions found in
// the first are relied on in the second. The failures that follow must each return their code and
// leave `block` null.
TEST(ArmGenerate, PassesAgreeAndFailuresHoldNothing) {
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> seen;
  ArmRoutine r;
  ASSERT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &r, {},
                        [&](const ArmGen& g) {
                          seen.push_back({g.buf.count, g.labels});
                        }),
            0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  // Six words of code and a table of 10 bytes, rounded up to three words.
  EXPECT_EQ(r.words, 9u);
  EXPECT_EQ(r.entry[6], 0x5A5A5A5Au);
  MVirtualFree(r.block);

  // Makes the first allocation fail; the call with 0 below disarms the fault so that later
  // generations can allocate.
  winapi::test::FailNth(winapi::test::Fault::kVirtualAlloc, 1);
  EXPECT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &r), -1);
  EXPECT_EQ(r.block, nullptr);
  winapi::test::FailNth(winapi::test::Fault::kVirtualAlloc, 0);

  // Static, so that the release hook can count without capturing. The count shows that the block
  // is given back exactly once per failure.
  static int released = 0;
  ArmCodeMemory noWrite;
  noWrite.protect = [](MCodeBlock*, size_t) -> void* { return nullptr; };
  noWrite.release = [](MCodeBlock* b) { ++released, MVirtualFree(b); };
  EXPECT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &r, noWrite), -2);
  EXPECT_EQ(r.block, nullptr);
  EXPECT_EQ(released, 1);

  // A table beyond the 16 bits of the address form.
  ArmCodeMemory counting;
  // Only the release hook is replaced here. The generation fails because the 70000-byte gap
  // exceeds 65535, and the count going to 2 shows that a block was already held and was released.
  counting.release = noWrite.release;
  EXPECT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 70000); }, &r, counting), -1);
  EXPECT_EQ(r.block, nullptr);
  EXPECT_EQ(released, 2);
}

// Pooled code memory hands a returned block to the next generation, of a routine of another
// size too, which is written in full; a failed generation returns its block to the pool.
TEST(ArmGenerate, PooledMemoryReusesReturnedBlocks) {
  // The first routine is 400 bytes longer than the second, so the reused block still holds old
  // words past the new code. `plain` is built while `second` is held, hence at another address,
  // and equal words show that the code does not depend on where it lies.
  const ArmCodeMemory pooled = ArmPooledMemory();
  ArmRoutine first, second, plain;
  ASSERT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 400); }, &first, pooled), 0);
  MCodeBlock* const block = first.block;
  ArmReleasePooled(&first);
  EXPECT_EQ(first.block, nullptr);
  ASSERT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &second, pooled), 0);
  EXPECT_EQ(second.block, block);
  ASSERT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &plain), 0);
  ASSERT_EQ(second.words, plain.words);
  EXPECT_TRUE(std::equal(plain.entry, plain.entry + plain.words, second.entry));
  MVirtualFree(plain.block);

  // The protection fails: generation reports it and the block is back in the pool.
  ArmCodeMemory noWrite = pooled;
  noWrite.protect = [](MCodeBlock*, size_t) -> void* { return nullptr; };
  // Puts the block back first, so that the failing generation draws that same block. Getting it
  // again afterwards proves that the failure did not lose it.
  ArmReleasePooled(&second);
  EXPECT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &second, noWrite), -2);
  EXPECT_EQ(second.block, nullptr);
  ASSERT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &second, pooled), 0);
  EXPECT_EQ(second.block, block);
  ArmReleasePooled(&second);
}

TEST(ArmRun, GeneratedLoopReachesItsTable) {
  SKIP_WITHOUT_ARM();
  ArmRoutine r;
  ASSERT_EQ(ArmGenerate([](ArmGen& g) { LoopAndTable(g, 0); }, &r), 0);
  ArmCall call;
  // The words are copied before the block that holds them is freed. The copy runs at the
  // emulator's code base, so the table address in r0 has to follow the code there: six words, 24
  // bytes, past the base.
  call.code.assign(r.entry, r.entry + r.words);
  MVirtualFree(r.block);
  std::vector<ArmOutcome> out;
  std::string error;
  ASSERT_TRUE(ArmRun({call}, out, error)) << error;
  EXPECT_TRUE(out[0].preserved);
  EXPECT_EQ(out[0].r0, kArmCodeBase + 6 * 4);
}

}  // namespace
}  // namespace display
