// Bit layouts of the ARMv5TE instructions the generator writes, and the emitters around them.
#include <cstring>

#include "display/codegen/arm.h"

namespace display {

namespace {

uint32_t Cond(int cond) {
  return uint32_t(cond & 15) << 28;
}

uint32_t SBit(int code, uint32_t flags) {
  // The comparisons exist only to set the flags.
  return (code >= kArmTst && code <= kArmCmn) || (flags & 1) ? 1u << 20 : 0;
}

uint32_t Regs(int rd, int rn) {
  return uint32_t(rn & 15) << 16 | uint32_t(rd & 15) << 12;
}

// A shift by 0 is always written as LSL #0: the other types read 0 as 32 or as RRX.
uint32_t ShiftField(int shift, int amount) {
  amount &= 31;
  if (amount == 0) return 0;
  return uint32_t(amount) << 7 | uint32_t(shift & 3) << 5;
}

// P, U and W bits of a load or store, from its flags and the offset's sign.
uint32_t Indexing(uint32_t flags, bool up) {
  const bool post = flags & kPostIndex;
  return (post ? 0 : 1u << 24) | (up ? 1u << 23 : 0) |
         (!post && (flags & kWriteBack) ? 1u << 21 : 0);
}

bool IsLoad(int code) {
  return code == kArmLdr || code == kArmPld;
}

}  // namespace

uint32_t ArmEncodeDataProc(int code, int cond, uint32_t flags, int rd, int rn, int rm, int shift,
                           int amount) {
  return Cond(cond) | uint32_t(code & 15) << 21 | SBit(code, flags) | Regs(rd, rn) |
         ShiftField(shift, amount) | uint32_t(rm & 15);
}

uint32_t ArmEncodeDataProcRegShift(int code, int cond, uint32_t flags, int rd, int rn, int rm,
                                   int shift, int rs) {
  return Cond(cond) | uint32_t(code & 15) << 21 | SBit(code, flags) | Regs(rd, rn) |
         uint32_t(rs & 15) << 8 | uint32_t(shift & 3) << 5 | 1u << 4 | uint32_t(rm & 15);
}

uint32_t ArmEncodeDataProcImm(int code, int cond, uint32_t flags, int rd, int rn, uint32_t value,
                              int halfRotation) {
  const uint32_t rot = halfRotation ? uint32_t(16 - halfRotation) & 15 : 0;
  return Cond(cond) | 1u << 25 | uint32_t(code & 15) << 21 | SBit(code, flags) | Regs(rd, rn) |
         rot << 8 | (value & 255);
}

uint32_t ArmEncodeMultiply(int code, int cond, uint32_t flags, int rd, int rm, int rs, int rn) {
  const bool accumulate = code == kArmMla;
  return Cond(cond) | (accumulate ? 1u << 21 : 0) | (flags & 1 ? 1u << 20 : 0) |
         uint32_t(rd & 15) << 16 | (accumulate ? uint32_t(rn & 15) << 12 : 0) |
         uint32_t(rs & 15) << 8 | 0x90u | uint32_t(rm & 15);
}

uint32_t ArmEncodeLoadStore(int code, int cond, uint32_t flags, int rd, int rn, int32_t offset) {
  const bool up = offset >= 0;
  const uint32_t mag = up ? uint32_t(offset) : 0u - uint32_t(offset);
  if (code == kArmPld)
    return 0xF550F000u | (up ? 1u << 23 : 0) | uint32_t(rn & 15) << 16 | (mag & 0xFFF);
  const uint32_t load = IsLoad(code) ? 1u << 20 : 0;
  if (flags & kHalf)
    return Cond(cond) | Indexing(flags, up) | 1u << 22 | load | Regs(rd, rn) | (mag & 0xF0) << 4 |
           0xB0u | (mag & 15);
  return Cond(cond) | 1u << 26 | Indexing(flags, up) | (flags & kByte ? 1u << 22 : 0) | load |
         Regs(rd, rn) | (mag & 0xFFF);
}

uint32_t ArmEncodeLoadStoreReg(int code, int cond, uint32_t flags, int rd, int rn, int signedRm,
                               int shift, int amount) {
  const bool up = signedRm >= 0;
  const uint32_t rm = uint32_t(up ? signedRm : -signedRm) & 15;
  const uint32_t load = IsLoad(code) ? 1u << 20 : 0;
  if (flags & kHalf) return Cond(cond) | Indexing(flags, up) | load | Regs(rd, rn) | 0xB0u | rm;
  return Cond(cond) | 1u << 26 | 1u << 25 | Indexing(flags, up) | (flags & kByte ? 1u << 22 : 0) |
         load | Regs(rd, rn) | ShiftField(shift, amount) | rm;
}

uint32_t ArmEncodeBlockTransfer(int code, int cond, uint32_t flags, int rn, uint32_t list) {
  const bool load = code == kArmLdm;
  uint32_t mode = flags & 7;
  if (mode == kBlockStack) mode = load ? kBlockIa : kBlockDb;
  const uint32_t pu = (mode & 2 ? 1u << 24 : 0) | (mode & 1 ? 1u << 23 : 0);
  return Cond(cond) | 4u << 25 | pu | (flags & kWriteBack16 ? 1u << 21 : 0) |
         (load ? 1u << 20 : 0) | uint32_t(rn & 15) << 16 | (list & 0xFFFF);
}

uint32_t ArmEncodeBranch(int cond, int32_t byteOffset) {
  return Cond(cond) | 5u << 25 | (uint32_t(byteOffset / 4) & 0xFFFFFF);
}

uint32_t ArmEncodeDspMultiply(int cond, int rd, int rm, int rs, int rn, int y) {
  return Cond(cond) | 0x01200080u | uint32_t(rd & 15) << 16 | uint32_t(rn & 15) << 12 |
         uint32_t(rs & 15) << 8 | (y & 1 ? 1u << 6 : 0) | uint32_t(rm & 15);
}

// ---- emitters ----

namespace {
// Counts the word; in the writing pass stores it. Either way the next instruction is
// unconditional and unflagged again.
template <typename Encode>
int Emit(ArmCodeBuffer* b, Encode encode) {
  ++b->count;
  if (b->write) *b->write++ = encode(int(b->nextCond), b->nextFlags);
  b->nextCond = kAl;
  b->nextFlags = 0;
  return 0;
}
}  // namespace

void ArmSetCondNext(int cond, ArmCodeBuffer* b) {
  if (b->write) b->nextCond = uint32_t(cond);
}

void ArmSetFlagsNext(uint32_t flags, ArmCodeBuffer* b) {
  if (b->write) b->nextFlags = flags;
}

int ArmEmitDataProc(int code, int rd, int rn, int rm, int shift, int amount, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) {
    return ArmEncodeDataProc(code, c, f, rd, rn, rm, shift, amount);
  });
}

int ArmEmitDataProcReg(int code, int rd, int rn, int rm, ArmCodeBuffer* b) {
  return ArmEmitDataProc(code, rd, rn, rm, kLsl, 0, b);
}

int ArmEmitDataProcRegShift(int code, int rd, int rn, int rm, int shift, int rs, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) {
    return ArmEncodeDataProcRegShift(code, c, f, rd, rn, rm, shift, rs);
  });
}

int ArmEmitDataProcImm(int code, int rd, int rn, uint32_t value, int halfRotation,
                       ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) {
    return ArmEncodeDataProcImm(code, c, f, rd, rn, value, halfRotation);
  });
}

int ArmEmitMultiply(int code, int rd, int rm, int rs, int rn, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) { return ArmEncodeMultiply(code, c, f, rd, rm, rs, rn); });
}

int ArmEmitLoadStore(int code, int rd, int rn, int32_t offset, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) { return ArmEncodeLoadStore(code, c, f, rd, rn, offset); });
}

int ArmEmitLoadStoreReg(int code, int rd, int rn, int signedRm, int shift, int amount,
                        ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) {
    return ArmEncodeLoadStoreReg(code, c, f, rd, rn, signedRm, shift, amount);
  });
}

int ArmEmitBlockTransfer(int code, int rn, uint32_t list, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t f) { return ArmEncodeBlockTransfer(code, c, f, rn, list); });
}

int ArmEmitBranch(int, int32_t byteOffset, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t) { return ArmEncodeBranch(c, byteOffset); });
}

int ArmEmitBranchTo(uint32_t label, ArmCodeBuffer* b) {
  return ArmEmitBranch(kArmB, (int32_t(label) - int32_t(b->count + 2)) * 4, b);
}

int ArmEmitDspMultiply(int, int rd, int rm, int rs, int rn, int, int y, ArmCodeBuffer* b) {
  return Emit(b, [&](int c, uint32_t) { return ArmEncodeDspMultiply(c, rd, rm, rs, rn, y); });
}

void ArmEmitData(const void* bytes, size_t length, ArmCodeBuffer* b) {
  const uint32_t words = uint32_t((length + 3) / 4);
  b->count += words;
  if (!b->write) return;
  std::memset(b->write, 0, words * 4);
  if (length) std::memcpy(b->write, bytes, length);
  b->write += words;
}

void ArmMoveLastBack(uint32_t n, ArmCodeBuffer* b) {
  if (!b->write || n == 0) return;
  uint32_t* last = b->write - 1;
  const uint32_t word = *last;
  std::memmove(last - n + 1, last - n, n * 4);
  *(last - n) = word;
}

}  // namespace display
