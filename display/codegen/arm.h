// ARM code written at run time: the code buffer that emitters append to, the instruction
// encoders (pure functions of code, condition, flags and operands), the emitters and the
// constant sequences. Every routine is emitted twice: once to measure (no write pointer), once
// to write into its code block, and both passes must emit the same number of words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace display {

struct ArmCodeBuffer {
  uint32_t count;      // words emitted so far
  uint32_t* write;     // next word; null while measuring
  uint32_t nextCond;   // condition of the next instruction (14 always)
  uint32_t nextFlags;  // S bit, transfer flags or block addressing mode of the next one
};

// Instruction codes; 0-15 are the data-processing opcodes in architectural order.
enum ArmCode : int {
  kArmAnd = 0,
  kArmEor = 1,
  kArmSub = 2,
  kArmRsb = 3,
  kArmAdd = 4,
  kArmAdc = 5,
  kArmSbc = 6,
  kArmRsc = 7,
  kArmTst = 8,
  kArmTeq = 9,
  kArmCmp = 10,
  kArmCmn = 11,
  kArmOrr = 12,
  kArmMov = 13,
  kArmBic = 14,
  kArmMvn = 15,
  kArmMul = 16,
  kArmMla = 17,
  kArmLdr = 22,
  kArmStr = 23,
  kArmB = 32,
  kArmPld = 34,
  kArmLdm = 61,
  kArmStm = 62,
  kArmSmlaw = 102,
};

enum ArmShift : int { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };
enum ArmCond : int {
  kEq = 0,
  kNe = 1,
  kCs = 2,
  kCc = 3,
  kMi = 4,
  kPl = 5,
  kHi = 8,
  kLs = 9,
  kGe = 10,
  kLt = 11,
  kGt = 12,
  kLe = 13,
  kAl = 14
};
inline constexpr int kSp = 13, kLr = 14, kPc = 15;

// Transfer flags of loads and stores.
inline constexpr uint32_t kWriteBack = 1, kPostIndex = 2, kByte = 16, kHalf = 32;
// Block transfer modes; add kWriteBack16 for write-back.
inline constexpr uint32_t kBlockDa = 0, kBlockIa = 1, kBlockDb = 2, kBlockIb = 3, kBlockStack = 4,
                          kWriteBack16 = 16;

// ---- encoders ----
uint32_t ArmEncodeDataProc(int code, int cond, uint32_t flags, int rd, int rn, int rm, int shift,
                           int amount);
uint32_t ArmEncodeDataProcRegShift(int code, int cond, uint32_t flags, int rd, int rn, int rm,
                                   int shift, int rs);
uint32_t ArmEncodeDataProcImm(int code, int cond, uint32_t flags, int rd, int rn, uint32_t value,
                              int halfRotation);
uint32_t ArmEncodeMultiply(int code, int cond, uint32_t flags, int rd, int rm, int rs, int rn);
uint32_t ArmEncodeLoadStore(int code, int cond, uint32_t flags, int rd, int rn, int32_t offset);
uint32_t ArmEncodeLoadStoreReg(int code, int cond, uint32_t flags, int rd, int rn, int signedRm,
                               int shift, int amount);
uint32_t ArmEncodeBlockTransfer(int code, int cond, uint32_t flags, int rn, uint32_t list);
uint32_t ArmEncodeBranch(int cond, int32_t byteOffset);
uint32_t ArmEncodeDspMultiply(int cond, int rd, int rm, int rs, int rn, int y);

// ---- emitters: each appends one word and returns 0 ----
void ArmSetCondNext(int cond, ArmCodeBuffer* b);
void ArmSetFlagsNext(uint32_t flags, ArmCodeBuffer* b);
int ArmEmitDataProc(int code, int rd, int rn, int rm, int shift, int amount, ArmCodeBuffer* b);
int ArmEmitDataProcReg(int code, int rd, int rn, int rm, ArmCodeBuffer* b);
int ArmEmitDataProcRegShift(int code, int rd, int rn, int rm, int shift, int rs, ArmCodeBuffer* b);
int ArmEmitDataProcImm(int code, int rd, int rn, uint32_t value, int halfRotation,
                       ArmCodeBuffer* b);
int ArmEmitMultiply(int code, int rd, int rm, int rs, int rn, ArmCodeBuffer* b);
int ArmEmitLoadStore(int code, int rd, int rn, int32_t offset, ArmCodeBuffer* b);
int ArmEmitLoadStoreReg(int code, int rd, int rn, int signedRm, int shift, int amount,
                        ArmCodeBuffer* b);
int ArmEmitBlockTransfer(int code, int rn, uint32_t list, ArmCodeBuffer* b);
int ArmEmitBranch(int code, int32_t byteOffset, ArmCodeBuffer* b);
int ArmEmitDspMultiply(int code, int rd, int rm, int rs, int rn, int x, int y, ArmCodeBuffer* b);

// Branch from the current position to a label (a word index).
int ArmEmitBranchTo(uint32_t label, ArmCodeBuffer* b);

// ---- buffer operations ----
void ArmEmitData(const void* bytes, size_t length, ArmCodeBuffer* b);
void ArmMoveLastBack(uint32_t n, ArmCodeBuffer* b);

// ---- constants ----
struct ArmImmediate {
  int width, shift;
};
ArmImmediate ArmEncodeImmediate(uint32_t k);
void ArmEmitLoadConst(int rd, uint32_t k, ArmCodeBuffer* b);
void ArmEmitAddConst(int rd, int rn, int32_t k, ArmCodeBuffer* b);
void ArmEmitMinusConst(int rd, int rn, int32_t k, ArmCodeBuffer* b);
void ArmEmitAndConst(int rd, int rn, uint32_t k, ArmCodeBuffer* b);
void ArmEmitCmpConst(int rn, int scratch, int32_t k, ArmCodeBuffer* b);
// 1 when the distance k is wider than `bits` (8 or 16); then nothing is written.
int ArmEmitPcRelAddr(int rd, int32_t k, int bits, ArmCodeBuffer* b);
void ArmEmitMulConst(int rd, int rn, int scratch, int32_t k, ArmCodeBuffer* b);
void ArmEmitDivConst(int rd, int rn, int scratch, int32_t d, ArmCodeBuffer* b);
// The first non-negative value (at most 65536) whose quotient by d (1 to 16) the sequence
// of ArmEmitDivConst gets wrong: it multiplies by a 16-bit reciprocal.
int32_t ArmDivConstLimit(int32_t d);
// Rd = Rn / d (1 to 16) exactly for 0 <= Rn < 65536: a shift, or a multiply by a reciprocal
// chosen per divisor, (Rn x m) >> s or ((Rn + 1) x m) >> s. Uses `scratch` when rd is rn.
void ArmEmitDivide(int rd, int rn, int scratch, int32_t d, ArmCodeBuffer* b);

}  // namespace display
