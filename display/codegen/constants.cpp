// Constant sequences: loading, adding, masking, comparing, multiplying and dividing by a
// constant in the fewest instructions the generator knows, chosen from the constant alone so
// that both passes emit the same words.
#include <array>
#include <bit>

#include "display/codegen/arm.h"

namespace display {

namespace {

// Chunk i of a constant: 8 bits from `shift + 8i`, with their half rotation.
void Chunk(uint32_t k, ArmImmediate im, int i, uint32_t& value, int& half) {
  const int at = im.shift + 8 * i;
  value = (k >> at) & 255;
  half = at / 2;
}

int Chunks(ArmImmediate im) {
  return im.width > 24 ? 4 : im.width > 16 ? 3 : im.width > 8 ? 2 : 1;
}

// `first` with chunk 0 (Rd, Rn), then `rest` with every further chunk (Rd, Rd).
void EmitChunks(int first, int rest, int rd, int rn, uint32_t k, ArmCodeBuffer* b) {
  const ArmImmediate im = ArmEncodeImmediate(k);
  for (int i = 0, n = Chunks(im); i < n; ++i) {
    uint32_t value;
    int half;
    Chunk(k, im, i, value, half);
    ArmEmitDataProcImm(i ? rest : first, rd, i ? rd : rn, value, half, b);
  }
}

// Even-rounded low bit of m, one more when what is left is exactly 2 (so 2^s x q, q odd or 1).
void SplitPower(uint32_t m, int& s, uint32_t& q) {
  s = m ? std::countr_zero(m) & ~1 : 0;
  if ((m >> s) == 2) ++s;
  q = m >> s;
}

}  // namespace

ArmImmediate ArmEncodeImmediate(uint32_t k) {
  if (k == 0) return {1, 0};
  const int high = 31 - std::countl_zero(k);
  const int low = std::countr_zero(k) & ~1;
  return {high - low + 1, low};
}

void ArmEmitLoadConst(int rd, uint32_t k, ArmCodeBuffer* b) {
  if (int32_t(k) < 0 && ArmEncodeImmediate(~k).width <= 8) {
    const ArmImmediate im = ArmEncodeImmediate(~k);
    ArmEmitDataProcImm(kArmMvn, rd, 0, (~k >> im.shift) & 255, im.shift / 2, b);
    return;
  }
  EmitChunks(kArmMov, kArmAdd, rd, 0, k, b);
}

namespace {
// ADD or SUB by chunks; a negative constant of 25 bits or more goes the other way instead.
void AddOrSubtract(bool add, int rd, int rn, int32_t k, ArmCodeBuffer* b) {
  if (rd == rn && k == 0) return;
  if (k < 0 && ArmEncodeImmediate(uint32_t(k)).width >= 25) {
    add = !add;
    k = int32_t(0u - uint32_t(k));
  }
  const int op = add ? kArmAdd : kArmSub;
  EmitChunks(op, op, rd, rn, uint32_t(k), b);
}
}  // namespace

void ArmEmitAddConst(int rd, int rn, int32_t k, ArmCodeBuffer* b) {
  AddOrSubtract(true, rd, rn, k, b);
}

void ArmEmitMinusConst(int rd, int rn, int32_t k, ArmCodeBuffer* b) {
  AddOrSubtract(false, rd, rn, k, b);
}

void ArmEmitAndConst(int rd, int rn, uint32_t k, ArmCodeBuffer* b) {
  const ArmImmediate im = ArmEncodeImmediate(k);
  if (im.width <= 8) {
    ArmEmitDataProcImm(kArmAnd, rd, rn, (k >> im.shift) & 255, im.shift / 2, b);
    return;
  }
  // Wider masks clear the complement's chunks instead.
  EmitChunks(kArmBic, kArmBic, rd, rn, ~k, b);
}

void ArmEmitCmpConst(int rn, int scratch, int32_t k, ArmCodeBuffer* b) {
  const ArmImmediate im = ArmEncodeImmediate(uint32_t(k));
  if (im.width <= 8) {
    ArmEmitDataProcImm(kArmCmp, 0, rn, (uint32_t(k) >> im.shift) & 255, im.shift / 2, b);
    return;
  }
  ArmEmitLoadConst(scratch, uint32_t(k), b);
  ArmEmitDataProcReg(kArmCmp, 0, rn, scratch, b);
}

int ArmEmitPcRelAddr(int rd, int32_t k, int bits, ArmCodeBuffer* b) {
  const int words = bits == 16 ? 2 : 1;
  const ArmImmediate im = ArmEncodeImmediate(uint32_t(k));
  // Distances are forward and below 2^bits, whatever the rotations could reach.
  if ((bits != 8 && bits != 16) || k < 0 || k >= (int32_t(1) << bits)) {
    if (b->write) return 1;
    b->count += words;  // measured as though it fitted; the writing pass reports it
    return 0;
  }
  for (int i = 0; i < words; ++i) {
    uint32_t value;
    int half;
    Chunk(uint32_t(k), im, i, value, half);
    ArmEmitDataProcImm(kArmAdd, rd, i ? rd : kPc, value, half, b);
  }
  return 0;
}

void ArmEmitMulConst(int rd, int rn, int scratch, int32_t k, ArmCodeBuffer* b) {
  const uint32_t m = k < 0 ? 0u - uint32_t(k) : uint32_t(k);
  int s;
  uint32_t q;
  SplitPower(m, s, q);
  if (q == 0) {
    ArmEmitDataProcImm(kArmMov, rd, 0, 0, 0, b);
    return;
  }
  if (q == 1 || q == 3 || q == 5 || q == 9) {
    if (q == 1) {
      if (s != 0 || rd != rn) ArmEmitDataProc(kArmMov, rd, 0, rn, kLsl, s, b);
    } else {
      const int t = q == 3 ? 1 : q == 5 ? 2 : 3;
      if (s == 0) {
        ArmEmitDataProc(kArmAdd, rd, rn, rn, kLsl, t, b);
      } else if (rd != rn) {
        ArmEmitDataProc(kArmMov, rd, 0, rn, kLsl, s, b);
        ArmEmitDataProc(kArmAdd, rd, rd, rn, kLsl, s + t, b);
      } else {
        ArmEmitDataProc(kArmMov, rn, 0, rn, kLsl, s, b);
        ArmEmitDataProc(kArmAdd, rd, rn, rn, kLsl, t, b);
      }
    }
    // Negative multipliers of these forms are negated afterwards.
    if (k < 0) ArmEmitDataProcImm(kArmRsb, rd, rd, 0, 0, b);
    return;
  }
  if (rd != rn) {
    ArmEmitLoadConst(rd, uint32_t(k), b);
    ArmEmitMultiply(kArmMul, rd, rn, rd, 0, b);
  } else {
    ArmEmitLoadConst(scratch, uint32_t(k), b);
    ArmEmitMultiply(kArmMul, rd, scratch, rn, 0, b);
  }
}

void ArmEmitDivConst(int rd, int rn, int scratch, int32_t d, ArmCodeBuffer* b) {
  int s;
  uint32_t q;
  SplitPower(uint32_t(d), s, q);
  if (q == 1) {
    if (s != 0 || rd != rn) ArmEmitDataProc(kArmMov, rd, 0, rn, kAsr, s, b);
    return;
  }
  if (d == 3) {
    // (Rn + 1) x 0x5555 >> 16, with 0x5555 = 5 x 17 x 257.
    ArmEmitDataProcImm(kArmAdd, rd, rn, 1, 0, b);
    ArmEmitDataProc(kArmAdd, rd, rd, rd, kLsl, 2, b);
    ArmEmitDataProc(kArmAdd, rd, rd, rd, kLsl, 4, b);
    ArmEmitDataProc(kArmAdd, rd, rd, rd, kLsl, 8, b);
    ArmEmitDataProc(kArmMov, rd, 0, rd, kAsr, 16, b);
    return;
  }
  const int t = rd == rn ? scratch : rd;
  ArmEmitLoadConst(t, 65536u / uint32_t(d), b);
  ArmEmitMultiply(kArmMla, t, rn, t, t, b);
  ArmEmitDataProcImm(kArmSub, rd, t, 1, 0, b);
  ArmEmitDataProc(kArmMov, rd, 0, rd, kAsr, 16, b);
}

void ArmEmitDivide(int rd, int rn, int scratch, int32_t d, ArmCodeBuffer* b) {
  int s;
  uint32_t q;
  SplitPower(uint32_t(d), s, q);
  if (q == 1 || d < 1 || d > 16) {
    ArmEmitDivConst(rd, rn, scratch, d, b);
    return;
  }
  // Per divisor: whether the input is first raised by one, the shift and the multiplier; the
  // products stay below 2^32 and the quotients are exact over 0..65535.
  struct Reciprocal {
    bool raise;
    int shift;
    uint32_t m;
  };
  static constexpr Reciprocal kBy[17] = {
      {}, {}, {}, {true, 16, 21845}, {}, {true, 16, 13107}, {true, 17, 21845},
      {true, 18, 37449}, {}, {true, 18, 29127}, {true, 17, 13107}, {true, 18, 23831},
      {true, 18, 21845}, {false, 18, 20165}, {true, 19, 37449}, {true, 16, 4369}, {}};
  const Reciprocal& r = kBy[d];
  const int t = rd == rn ? scratch : rd;
  ArmEmitLoadConst(t, r.m, b);
  if (r.raise)
    ArmEmitMultiply(kArmMla, t, rn, t, t, b);
  else
    ArmEmitMultiply(kArmMul, t, rn, t, 0, b);
  ArmEmitDataProc(kArmMov, rd, 0, t, kLsr, r.shift, b);
}

int32_t ArmDivConstLimit(int32_t d) {
  static const auto limits = [] {
    std::array<int32_t, 17> out{};
    for (int32_t k = 1; k <= 16; ++k) {
      int s;
      uint32_t q;
      SplitPower(uint32_t(k), s, q);
      const int64_t t = k == 3 ? 0x5555 : 65536 / k;
      int32_t x = 0;
      // The sequences' arithmetic: a shift; (x + 1) x 0x5555 >> 16; ((x + 1) x t - 1) >> 16.
      auto quotient = [&](int64_t v) {
        if (q == 1) return v >> s;
        return k == 3 ? ((v + 1) * t) >> 16 : ((v + 1) * t - 1) >> 16;
      };
      while (x < 65536 && quotient(x) == x / k) ++x;
      out[size_t(k)] = x;
    }
    return out;
  }();
  return d >= 1 && d <= 16 ? limits[size_t(d)] : 0;
}

}  // namespace display
