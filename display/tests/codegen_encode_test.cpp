// Instruction encodings checked against the cross assembler, and the constant sequences'
// exact words.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "display/codegen/arm.h"
#include "display/tests/codegen_support.h"

namespace display {
namespace {

struct Row {
  std::string text;  // the assembler's spelling
  std::function<void(ArmCodeBuffer*)> emit;
};

auto Cond(int cond, uint32_t flags, std::function<void(ArmCodeBuffer*)> f) {
  return [=](ArmCodeBuffer* b) {
    ArmSetCondNext(cond, b);
    ArmSetFlagsNext(flags, b);
    f(b);
  };
}

std::vector<Row> Table() {
  std::vector<Row> t;
  static const char* kOps[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                 "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
  static const char* kShifts[4] = {"lsl", "lsr", "asr", "ror"};
  static const char* kConds[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                   "hi", "ls", "ge", "lt", "gt", "le", "",   ""};
  auto operands = [](int code, const std::string& rd, const std::string& rn,
                     const std::string& rest) {
    if (code == kArmMov || code == kArmMvn) return rd + ", " + rest;
    if (code >= kArmTst && code <= kArmCmn) return rn + ", " + rest;
    return rd + ", " + rn + ", " + rest;
  };
  for (int code = 0; code < 16; ++code) {
    const bool compare = code >= kArmTst && code <= kArmCmn;
    const int rd = compare ? 0 : 3, rn = code == kArmMov || code == kArmMvn ? 0 : 11;
    for (int cond : {kAl, kEq, kNe, kCc, kGe, kLt, kGt, kLe}) {
      for (uint32_t s : {0u, 1u}) {
        const std::string mn = std::string(kOps[code]) + (s && !compare ? "s" : "") + kConds[cond];
        const int shift = (code + cond) & 3, amount = 1 + (code * 7 + cond) % 31;
        t.push_back({std::string((mn + " " +
                                  operands(code, "r3", "r11",
                                           std::string("r7, ") + kShifts[shift] + " #" +
                                               std::to_string(amount)))
                                     .c_str()),
                     Cond(cond, s, [=](ArmCodeBuffer* b) {
                       ArmEmitDataProc(code, rd, rn, 7, shift, amount, b);
                     })});
        t.push_back({std::string((mn + " " +
                                  operands(code, "r3", "r11",
                                           "r12, " + std::string(kShifts[shift]) + " r2"))
                                     .c_str()),
                     Cond(cond, s, [=](ArmCodeBuffer* b) {
                       ArmEmitDataProcRegShift(code, rd, rn, 12, shift, 2, b);
                     })});
        // 0xAB rotated by 2h bits for a few h.
        const int h = (code + cond + int(s)) % 16;
        const uint32_t value = h ? (0xABu << (32 - 2 * h)) | (0xABu >> (2 * h)) : 0xAB;
        t.push_back(
            {std::string(
                 (mn + " " + operands(code, "r3", "r11", "#" + std::to_string(value))).c_str()),
             Cond(cond, s, [=](ArmCodeBuffer* b) {
               ArmEmitDataProcImm(code, rd, rn, 0xAB, h ? 16 - h : 0, b);
             })});
      }
    }
    t.push_back({std::string((std::string(kOps[code]) + (compare ? " " : " ") +
                              operands(code, "r1", "r2", "r3"))
                                 .c_str()),
                 [=](ArmCodeBuffer* b) {
                   ArmEmitDataProcReg(code, compare ? 0 : 1,
                                      code == kArmMov || code == kArmMvn ? 0 : 2, 3, b);
                 }});
  }
  auto add = [&](const char* text, std::function<void(ArmCodeBuffer*)> f) {
    t.push_back({text, f});
  };
  add("mul r1, r2, r3", [](ArmCodeBuffer* b) { ArmEmitMultiply(kArmMul, 1, 2, 3, 0, b); });
  add("mulseq r1, r2, r3",
      Cond(kEq, 1, [](ArmCodeBuffer* b) { ArmEmitMultiply(kArmMul, 1, 2, 3, 0, b); }));
  add("mla r4, r5, r6, r7", [](ArmCodeBuffer* b) { ArmEmitMultiply(kArmMla, 4, 5, 6, 7, b); });
  add("mlane r4, r5, r6, r7",
      Cond(kNe, 0, [](ArmCodeBuffer* b) { ArmEmitMultiply(kArmMla, 4, 5, 6, 7, b); }));
  add("smlawb r1, r2, r3, r4",
      [](ArmCodeBuffer* b) { ArmEmitDspMultiply(kArmSmlaw, 1, 2, 3, 4, 0, 0, b); });
  add("smlawtgt r1, r2, r3, r4",
      Cond(kGt, 0, [](ArmCodeBuffer* b) { ArmEmitDspMultiply(kArmSmlaw, 1, 2, 3, 4, 0, 1, b); }));
  // Loads and stores with every combination of flags the generator uses.
  struct Ls {
    uint32_t flags;
    const char* suffix;
  };
  for (int code : {kArmLdr, kArmStr}) {
    const char* op = code == kArmLdr ? "ldr" : "str";
    for (int32_t off : {0, 4, -8, 4095, -4095, 255, -255}) {
      for (uint32_t flags : {0u, 1u, 2u, 16u, 17u, 18u, 32u, 33u, 34u}) {
        if ((flags & kHalf) && (off > 255 || off < -255)) continue;
        const std::string size = flags & kByte ? "b" : flags & kHalf ? "h" : "";
        const std::string o = "#" + std::to_string(off);
        std::string text = std::string(op) + size + " r5, [r9";
        if (flags & kPostIndex)
          text += "], " + o;
        else
          text += ", " + o + "]" + (flags & kWriteBack ? "!" : "");
        t.push_back({std::string(text.c_str()), Cond(kAl, flags, [=](ArmCodeBuffer* b) {
                       ArmEmitLoadStore(code, 5, 9, off, b);
                     })});
      }
    }
    for (int rm : {4, -4}) {
      for (uint32_t flags : {0u, 2u, 16u, 17u, 32u, 34u}) {
        const std::string size = flags & kByte ? "b" : flags & kHalf ? "h" : "";
        const std::string reg =
            std::string(rm < 0 ? "-" : "") + "r4" + (flags & kHalf ? "" : ", lsr #3");
        std::string text = std::string(op) + size + "lt r6, [r1";
        if (flags & kPostIndex)
          text += "], " + reg;
        else
          text += ", " + reg + "]" + (flags & kWriteBack ? "!" : "");
        t.push_back({std::string(text.c_str()), Cond(kLt, flags, [=](ArmCodeBuffer* b) {
                       ArmEmitLoadStoreReg(code, 6, 1, rm, kLsr, flags & kHalf ? 0 : 3, b);
                     })});
      }
    }
  }
  add("pld [r3, #32]", [](ArmCodeBuffer* b) { ArmEmitLoadStore(kArmPld, 15, 3, 32, b); });
  add("pld [r3, #-64]", [](ArmCodeBuffer* b) { ArmEmitLoadStore(kArmPld, 15, 3, -64, b); });
  static const char* kModes[5] = {"da", "ia", "db", "ib", "fd"};
  for (int code : {kArmLdm, kArmStm}) {
    for (uint32_t mode = 0; mode < 5; ++mode) {
      for (uint32_t wb : {0u, 16u}) {
        std::string text = std::string(code == kArmLdm ? "ldm" : "stm") + kModes[mode] + " r2" +
                           (wb ? "!" : "") + ", {r0, r3-r5, lr}";
        t.push_back({std::string(text.c_str()), Cond(kAl, mode | wb, [=](ArmCodeBuffer* b) {
                       ArmEmitBlockTransfer(code, 2, 0x4039, b);
                     })});
      }
    }
  }
  // Branches: label arithmetic from the current index.
  add("b .+8", [](ArmCodeBuffer* b) { ArmEmitBranch(kArmB, 0, b); });
  add("bne .-4", Cond(kNe, 0, [](ArmCodeBuffer* b) { ArmEmitBranch(kArmB, -12, b); }));
  add("bge .+40000", Cond(kGe, 0, [](ArmCodeBuffer* b) { ArmEmitBranch(kArmB, 39992, b); }));
  return t;
}

TEST(ArmEncode, EveryFormMatchesTheAssembler) {
  const std::string as = CLIPSMITH_ARM_AS, objcopy = CLIPSMITH_ARM_OBJCOPY;
  if (as.empty() || objcopy.empty()) GTEST_SKIP() << "arm-linux-gnueabi-as not installed";
  const std::vector<Row> rows = Table();
  const std::string dir = testing::TempDir();
  const std::string src = dir + "/encode.s", obj = dir + "/encode.o", bin = dir + "/encode.bin";
  {
    std::ofstream s(src);
    s << ".arm\n.syntax unified\n.text\n";
    for (const Row& r : rows) s << r.text << "\n";
  }
  const std::string cmd = as + " -march=armv5te -o " + obj + " " + src + " && " + objcopy +
                          " -O binary -j .text " + obj + " " + bin;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(bin, std::ios::binary);
  std::vector<uint32_t> want(rows.size());
  in.read(reinterpret_cast<char*>(want.data()), std::streamsize(want.size() * 4));
  ASSERT_EQ(size_t(in.gcount()), want.size() * 4);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<uint32_t> got = EmitWords(rows[i].emit);
    ASSERT_EQ(got.size(), 1u) << rows[i].text;
    EXPECT_EQ(got[0], want[i]) << rows[i].text << std::hex << " got 0x" << got[0] << " want 0x"
                               << want[i];
  }
}

TEST(ArmBuffer, ConditionAndFlagsApplyToOneInstructionAndNotWhileMeasuring) {
  ArmCodeBuffer m{0, nullptr, kAl, 0};
  ArmSetCondNext(kEq, &m);
  ArmSetFlagsNext(1, &m);
  EXPECT_EQ(m.nextCond, uint32_t(kAl));
  EXPECT_EQ(m.nextFlags, 0u);
  uint32_t w[2];
  ArmCodeBuffer b{0, w, kAl, 0};
  ArmSetCondNext(kEq, &b);
  ArmSetFlagsNext(1, &b);
  ArmEmitDataProcReg(kArmAdd, 1, 2, 3, &b);
  ArmEmitDataProcReg(kArmAdd, 1, 2, 3, &b);
  EXPECT_EQ(w[0], 0x00921003u);  // addseq r1, r2, r3
  EXPECT_EQ(w[1], 0xE0821003u);  // add r1, r2, r3
}

TEST(ArmBuffer, DataAndMoveLastBack) {
  uint32_t w[6] = {};
  ArmCodeBuffer b{0, w, kAl, 0};
  ArmEmitDataProcImm(kArmMov, 0, 0, 1, 0, &b);
  ArmEmitDataProcImm(kArmMov, 0, 0, 2, 0, &b);
  ArmEmitDataProcImm(kArmMov, 0, 0, 3, 0, &b);
  ArmMoveLastBack(2, &b);
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(w[0] & 255, 3u);
  EXPECT_EQ(w[1] & 255, 1u);
  EXPECT_EQ(w[2] & 255, 2u);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  ArmSetCondNext(kNe, &b);
  ArmEmitData(bytes, 5, &b);
  EXPECT_EQ(b.count, 5u);
  EXPECT_EQ(w[3], 0x04030201u);
  EXPECT_EQ(w[4], 0x00000005u);
  EXPECT_EQ(b.nextCond, uint32_t(kNe));  // data leaves the next instruction's fields alone
  ArmCodeBuffer m{0, nullptr, kAl, 0};
  ArmEmitData(bytes, 5, &m);
  EXPECT_EQ(m.count, 2u);
}

TEST(ArmConstants, ImmediateAnalysis) {
  struct {
    uint32_t k;
    int width, shift;
  } cases[] = {{0, 1, 0},     {0x80000000u, 2, 30}, {0x3FC, 8, 2},       {0xFF, 8, 0},
               {0x1FE, 9, 0}, {0x12345678, 27, 2},  {0xFFFFFFFFu, 32, 0}};
  for (auto c : cases) {
    const ArmImmediate im = ArmEncodeImmediate(c.k);
    EXPECT_EQ(im.width, c.width) << std::hex << c.k;
    EXPECT_EQ(im.shift, c.shift) << std::hex << c.k;
  }
}

TEST(ArmConstants, SequencesAreTheShortestKnownForms) {
  using W = std::vector<uint32_t>;
  struct Case {
    const char* what;
    std::function<void(ArmCodeBuffer*)> emit;
    W words;
  } cases[] = {
      {"load 0xFFFFFF00", [](ArmCodeBuffer* b) { ArmEmitLoadConst(1, 0xFFFFFF00u, b); },
       W{0xE3E010FF}},  // mvn r1, #255
      {"load 0x12345678", [](ArmCodeBuffer* b) { ArmEmitLoadConst(1, 0x12345678u, b); },
       // chunks at bits 2, 10, 18 and 26
       W{0xE3A01F9E, 0xE2811B15, 0xE281178D, 0xE2811304}},
      {"add -1", [](ArmCodeBuffer* b) { ArmEmitAddConst(2, 2, -1, b); }, W{0xE2422001}},
      {"add 0 to itself", [](ArmCodeBuffer* b) { ArmEmitAddConst(2, 2, 0, b); }, W{}},
      {"mul 12", [](ArmCodeBuffer* b) { ArmEmitMulConst(1, 2, 3, 12, b); },
       W{0xE1A01102, 0xE0811182}},  // mov r1, r2, lsl #2; add r1, r1, r2, lsl #3
      {"mul -5", [](ArmCodeBuffer* b) { ArmEmitMulConst(1, 2, 3, -5, b); },
       W{0xE0821102, 0xE2611000}},  // add r1, r2, r2, lsl #2; rsb r1, r1, #0
      {"mul 7", [](ArmCodeBuffer* b) { ArmEmitMulConst(1, 2, 3, 7, b); },
       W{0xE3A01007, 0xE0010192}},  // mov r1, #7; mul r1, r2, r1
      {"mul -4", [](ArmCodeBuffer* b) { ArmEmitMulConst(1, 2, 3, -4, b); },
       W{0xE1A01102, 0xE2611000}},  // mov r1, r2, lsl #2; rsb r1, r1, #0
      {"div 4", [](ArmCodeBuffer* b) { ArmEmitDivConst(1, 2, 3, 4, b); }, W{0xE1A01142}},
      {"div 3", [](ArmCodeBuffer* b) { ArmEmitDivConst(1, 2, 3, 3, b); },
       W{0xE2821001, 0xE0811101, 0xE0811201, 0xE0811401, 0xE1A01841}},
      {"div 6", [](ArmCodeBuffer* b) { ArmEmitDivConst(1, 2, 3, 6, b); },
       // mov r1, #0xAA; add r1, #0x2A00 (10922); mla r1, r2, r1, r1; sub r1, r1, #1; asr 16
       W{0xE3A010AA, 0xE2811C2A, 0xE0211192, 0xE2411001, 0xE1A01841}},
  };
  for (const Case& c : cases) EXPECT_EQ(EmitWords(c.emit), c.words) << c.what;
}

TEST(ArmConstants, PcRelativeAddressBeyondItsWidthWritesNothing) {
  ArmCodeBuffer m{0, nullptr, kAl, 0};
  EXPECT_EQ(ArmEmitPcRelAddr(0, 0x12345, 16, &m), 0);
  EXPECT_EQ(m.count, 2u);
  uint32_t w[2] = {};
  ArmCodeBuffer b{0, w, kAl, 0};
  EXPECT_EQ(ArmEmitPcRelAddr(0, 0x12345, 16, &b), 1);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(ArmEmitPcRelAddr(0, 0x1234, 8, &b), 1);
  EXPECT_EQ(ArmEmitPcRelAddr(0, 0x1234, 16, &b), 0);
  EXPECT_EQ(b.count, 2u);
  EXPECT_EQ(w[0], 0xE28F0F8Du);  // add r0, pc, #0x234
  EXPECT_EQ(w[1], 0xE2800B04u);  // add r0, r0, #0x1000 (4 rotated by 22)
}

}  // namespace
}  // namespace display
