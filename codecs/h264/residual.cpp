// CAVLC residual blocks. coeff_token, total_zeros, run_before and the short level codes are read
// from tables indexed by the next bits, each entry giving value and length together (the tables
// are made at start-up from readers by leading zeros, which also read the long level codes), and
// dequantisation is folded into placing the coefficients.
#include "codecs/h264/internal/residual.h"

#include <cstring>

#include "codecs/h264/h264dec.h"
#include "codecs/h264/internal/tables.h"

namespace h264 {

namespace {

constexpr int kCorrupt = -1;

// coeff_token for nC of 8 and more: a fixed six-bit code.
[[gnu::always_inline]] inline int SixBitToken(BitReader& r) {
  const int v = static_cast<int>(ReadBits(r, 6));
  if (v == 3) return 0;
  const int symbol = v + 4;
  if ((symbol & 3) > (symbol >> 2)) return kCorrupt;
  return symbol;
}

// coeff_token by the count of leading zeros and short table reads; the tables below are made from
// it.
int CoeffTokenByPrefix(BitReader& r, BlockKind kind, int nC) {
  if (kind == kBlockChromaDc) {
    const int e = kChromaDcTokenPrefix[ReadZeroRun(r, 7)];
    if (e <= 31) return e;
    return kChromaDcTokenSuffix[(e & 31) + static_cast<int>(ReadBits(r, e >> 5))];
  }
  if (nC >= 8) return SixBitToken(r);
  const int cls = kCoeffTokenClass[nC >> 1];
  const int z = ReadZeroRun(r, 15);
  if (z >= (cls & 31)) return kCorrupt;
  const int e = kCoeffTokenPrefix[static_cast<size_t>((cls >> 8) + z)];
  if (e <= 255) return e;
  const int high = e >> 8;
  const int suffix = high < 128 ? static_cast<int>(ReadBits(r, high)) : ReadTruncatedCode(r, high - 128);
  return kCoeffTokenSuffix[static_cast<size_t>((e & 255) + suffix)];
}

// coeff_token in one or two reads: the first eight bits index a table of symbol and length, or,
// for codes longer than eight bits, one of the blocks indexed by the next eight. Classes: nC 0-1,
// 2-3, 4-7 and chroma DC. An entry holds the length in its low 5 bits and the symbol above them
// (kTokenCorrupt for a code not in the tables); kTokenIndirect marks a block number.
constexpr uint16_t kTokenIndirect = 0x8000;
constexpr int kTokenCorrupt = 127;
constexpr int kTokenBlocks = 16;  // what the four classes need

struct TokenTables {
  uint16_t first[4][256];
  uint16_t second[kTokenBlocks][256];
  int blocks;
};

// The symbol and length the prefix reader finds at the start of `bits` (16 bits, zeros after).
uint16_t TokenEntry(int cls, uint32_t bits) {
  static const int kClassNc[4] = {0, 2, 4, -1};
  const uint8_t bytes[16] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  BitReader r;
  InitBitReader(r, bytes, sizeof bytes);
  const int token = CoeffTokenByPrefix(r, cls == 3 ? kBlockChromaDc : kBlock4x4, kClassNc[cls]);
  const int length = static_cast<int>(BitPosition(r));
  if (token == kCorrupt || length > 16) return static_cast<uint16_t>(kTokenCorrupt << 5 | 16);
  return static_cast<uint16_t>(token << 5 | length);
}

TokenTables MakeTokenTables() {
  TokenTables t{};
  for (int cls = 0; cls < 4; ++cls)
    for (uint32_t high = 0; high < 256; ++high) {
      // A code of eight bits or fewer does not depend on the bits after it.
      const uint16_t zeros = TokenEntry(cls, high << 8), ones = TokenEntry(cls, high << 8 | 255);
      if (zeros == ones && (zeros & 31) <= 8) {
        t.first[cls][high] = zeros;
      } else if (t.blocks < kTokenBlocks) {
        for (uint32_t low = 0; low < 256; ++low) t.second[t.blocks][low] = TokenEntry(cls, high << 8 | low);
        t.first[cls][high] = static_cast<uint16_t>(kTokenIndirect | t.blocks++);
      } else {
        t.first[cls][high] = static_cast<uint16_t>(kTokenCorrupt << 5 | 16);  // not reached: the codes need fewer
      }
    }
  return t;
}

const TokenTables kTokenTables = MakeTokenTables();
static_assert(kTokenBlocks <= 31, "block numbers share the length bits");

// The code readers, inlined into the block reader so that its copy of the bit reader stays in
// registers.
[[gnu::always_inline]] inline int CoeffToken(BitReader& r, BlockKind kind, int nC) {
  int cls = 3;
  if (kind != kBlockChromaDc) {
    if (nC >= 8) return SixBitToken(r);
    cls = (0x22221100 >> (4 * nC)) & 3;
  }
  const uint32_t bits = PeekBits(r, 16);
  uint32_t e = kTokenTables.first[cls][bits >> 8];
  if (e & kTokenIndirect) e = kTokenTables.second[e & 31][bits & 255];
  SkipBits(r, static_cast<int>(e & 31));
  const int token = static_cast<int>(e >> 5);
  return token == kTokenCorrupt ? kCorrupt : token;
}

int TotalZerosByPrefix(BitReader& r, BlockKind kind, int totalCoeff) {
  if (kind == kBlockChromaDc) return ReadZeroRun(r, 4 - totalCoeff);
  if (totalCoeff == 1) {
    const int z = ReadZeroRun(r, 9);
    if (z == 0) return 0;
    if (z <= 7) return 2 * z - static_cast<int>(ReadBit(r));
    return z == 8 ? 15 : kCorrupt;
  }
  if (totalCoeff <= 5) {
    const int w = static_cast<int>(PeekBits(r, 4));
    int i;
    if ((w >> 1) < 3) {
      SkipBits(r, 4);
      i = 10 - w;
    } else {
      SkipBits(r, 3);
      i = 7 - (w >> 1);
    }
    if (i >= 9) {
      const int e = kTotalZerosLong[i - 2 * totalCoeff + 1];
      if (e == 10) return 10;
      const int len = e & 3;
      const int suffix = len == 3 ? ReadTruncatedCode(r, 3) : static_cast<int>(ReadBits(r, len));
      return kTotalZerosSuffix[(e >> 2) + suffix];
    }
    return totalCoeff == 2 ? i : kTotalZerosShort[(totalCoeff - 3) * 9 + i];
  }
  if (totalCoeff <= 10) {
    const int n = 14 - totalCoeff;
    int v = ReadTruncatedCode(r, n);
    if (v == n - 1) v += ReadZeroRun(r, 3);
    return kTotalZerosMid[(totalCoeff - 6) * 11 + v];
  }
  if (totalCoeff == 11) {
    int a = 0;
    if (!ReadBit(r)) {
      a = 4 - static_cast<int>(ReadBits(r, 2));
      if (a == 4) a = 5 - static_cast<int>(ReadBit(r));
    }
    return (0x12354 >> (4 * a)) & 15;
  }
  static const uint16_t kLast[4] = {0x1423, 0x132, 0x12, 0x1};
  const int z = ReadZeroRun(r, 16 - totalCoeff);
  return (kLast[totalCoeff - 12] >> (4 * z)) & 15;
}

int RunBeforeByPrefix(BitReader& r, int zerosLeft) {
  if (zerosLeft <= 5) return ReadTruncatedCode(r, zerosLeft + 1);
  if (zerosLeft == 6) {
    int a = 3 - static_cast<int>(ReadBits(r, 2));
    if (a) a = 2 * a - static_cast<int>(ReadBit(r));
    return (0x1243650 >> (4 * a)) & 15;
  }
  const int run = 7 - static_cast<int>(ReadBits(r, 3));
  return run == 7 ? 7 + ReadZeroRun(r, 11) : run;
}

// total_zeros and run_before in one table read each, made from the readers above: an entry holds
// the value in its high four bits and the code's length in its low four; 0 marks a code not in
// the tables, or for run_before after seven zeros or more, one of the long codes read by leading
// zeros.
constexpr int kTotalZerosBits[2] = {9, 6};  // TotalCoeff 1, the others

struct ZeroTables {
  uint8_t totalZeros[16][512];  // by TotalCoeff; 9-bit index for 1, 6-bit for the rest
  uint8_t chromaDcTotalZeros[4][8];
  uint8_t runBefore[8][8];  // zerosLeft 1-6, 7 and more
};

// The entry for the `n`-bit start `bits` (zeros after) as `read` finds it.
template <typename Read>
uint8_t ZeroEntry(uint32_t bits, int n, Read read) {
  const uint32_t word = bits << (16 - n);
  const uint8_t bytes[16] = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  BitReader r;
  InitBitReader(r, bytes, sizeof bytes);
  const int value = read(r);
  const int length = static_cast<int>(BitPosition(r));
  if (value < 0 || value > 15 || length > n) return 0;
  return static_cast<uint8_t>(value << 4 | length);
}

ZeroTables MakeZeroTables() {
  ZeroTables t{};
  for (int tc = 1; tc <= 15; ++tc) {
    const int n = kTotalZerosBits[tc > 1];
    for (uint32_t bits = 0; bits < (1u << n); ++bits)
      t.totalZeros[tc][bits] = ZeroEntry(bits, n, [tc](BitReader& r) { return TotalZerosByPrefix(r, kBlock4x4, tc); });
  }
  for (int tc = 1; tc <= 3; ++tc)
    for (uint32_t bits = 0; bits < 8; ++bits)
      t.chromaDcTotalZeros[tc][bits] =
          ZeroEntry(bits, 3, [tc](BitReader& r) { return TotalZerosByPrefix(r, kBlockChromaDc, tc); });
  for (int zerosLeft = 1; zerosLeft <= 7; ++zerosLeft)
    for (uint32_t bits = 0; bits < 8; ++bits)
      t.runBefore[zerosLeft][bits] = ZeroEntry(bits, 3, [zerosLeft](BitReader& r) { return RunBeforeByPrefix(r, zerosLeft); });
  return t;
}

const ZeroTables kZeroTables = MakeZeroTables();

[[gnu::always_inline]] inline int TotalZeros(BitReader& r, BlockKind kind, int totalCoeff) {
  uint32_t e;
  if (kind == kBlockChromaDc)
    e = kZeroTables.chromaDcTotalZeros[totalCoeff][PeekBits(r, 3)];
  else
    e = kZeroTables.totalZeros[totalCoeff][PeekBits(r, kTotalZerosBits[totalCoeff > 1])];
  if (e == 0) return kCorrupt;
  SkipBits(r, static_cast<int>(e & 15));
  return static_cast<int>(e >> 4);
}

[[gnu::always_inline]] inline int RunBefore(BitReader& r, int zerosLeft) {
  const uint32_t e = kZeroTables.runBefore[zerosLeft < 7 ? zerosLeft : 7][PeekBits(r, 3)];
  if (__builtin_expect(e == 0, 0)) {
    SkipBits(r, 3);
    return 7 + ReadZeroRun(r, 11);
  }
  SkipBits(r, static_cast<int>(e & 15));
  return static_cast<int>(e >> 4);
}

// A level's code (level_prefix and level_suffix) as its signed value, before the first level's
// bump; 0 for a prefix too long. At most 16 + 12 bits, read from one look at the cache.
[[gnu::always_inline]] inline int LongLevel(BitReader& r, int suffixLength) {
  const uint32_t bits = PeekBits(r, 32);
  const int prefix = bits ? __builtin_clz(bits) : 32;
  if (prefix > 15) return 0;
  const int size = prefix == 15 ? 12 : prefix == 14 && suffixLength == 0 ? 4 : suffixLength;
  const int suffix = size ? static_cast<int>((bits << (prefix + 1)) >> (32 - size)) : 0;
  SkipBits(r, prefix + 1 + size);
  int code = (prefix << suffixLength) + suffix;
  if (prefix == 15 && suffixLength == 0) code += 15;
  return (code & 1) ? -((code + 1) >> 1) : (code + 2) >> 1;
}

// Levels whose whole code fits in the next eight bits, by suffix length: the value (as a signed
// byte) above the code's length; 0 for the longer codes. After a level the suffix length becomes
// nextBase, plus one when the magnitude exceeds threshold.
constexpr int kLevelBits = 8;

struct LevelTables {
  uint16_t entry[7][1 << kLevelBits];
  int8_t nextBase[7];
  int32_t threshold[7];
};

LevelTables MakeLevelTables() {
  LevelTables t{};
  for (int suffixLength = 0; suffixLength <= 6; ++suffixLength) {
    t.nextBase[suffixLength] = static_cast<int8_t>(suffixLength == 0 ? 1 : suffixLength);
    t.threshold[suffixLength] = suffixLength == 6 ? INT32_MAX : 3 << (suffixLength == 0 ? 0 : suffixLength - 1);
    for (uint32_t bits = 0; bits < (1u << kLevelBits); ++bits) {
      const uint8_t bytes[16] = {static_cast<uint8_t>(bits)};
      BitReader r;
      InitBitReader(r, bytes, sizeof bytes);
      const int v = LongLevel(r, suffixLength);
      const int length = static_cast<int>(BitPosition(r));
      if (v != 0 && length <= kLevelBits)
        t.entry[suffixLength][bits] = static_cast<uint16_t>(static_cast<uint8_t>(v) << 8 | length);
    }
  }
  return t;
}

const LevelTables kLevelTables = MakeLevelTables();

// One block of a kind and length fixed at compile time.
template <BlockKind kind, int maxNumCoeff>
[[gnu::always_inline]] inline int32_t ReadBlock(BitReader& r, int16_t* coef, int dcPresent, uint8_t* leftCount, uint8_t* topCount,
                  const uint8_t* scan, const Dequantiser& dq) {
  const int nC = kind == kBlockChromaDc ? -1 : PredictedCoeffCount(*leftCount, *topCount);
  const int token = CoeffToken(r, kind, nC);
  if (token == kCorrupt) return kH264DecCorrupt;
  const int totalCoeff = token >> 2, trailingOnes = token & 3;
  if (totalCoeff > maxNumCoeff) return kH264DecCorrupt;
  if (kind == kBlock4x4) {
    *leftCount = *topCount = static_cast<uint8_t>(totalCoeff);
    if (maxNumCoeff == 16) {
      if (totalCoeff > 1) std::memset(coef, 0, 16 * sizeof *coef);
    } else if (totalCoeff + (dcPresent ? 1 : 0) > 1) {
      std::memset(coef + 1, 0, 15 * sizeof *coef);
    }
  }
  if (totalCoeff == 0) {
    if (kind != kBlock4x4) std::memset(coef, 0, static_cast<size_t>(maxNumCoeff) * sizeof *coef);
    return 0;
  }

  // Levels, highest frequency first.
  int level[16];
  // The trailing ones' signs, three taken whatever their count: the levels after them overwrite
  // the extra ones or lie past totalCoeff.
  const int signs = static_cast<int>(PeekBits(r, 3));
  SkipBits(r, trailingOnes);
  level[0] = 1 - ((signs >> 1) & 2);
  level[1] = 1 - (signs & 2);
  level[2] = 1 - ((signs << 1) & 2);
  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  // The first level after fewer than three trailing ones is one larger in magnitude than coded.
  int bump = trailingOnes < 3 ? 1 : 0;
  for (int i = trailingOnes; i < totalCoeff; ++i) {
    uint32_t e = kLevelTables.entry[suffixLength][PeekBits(r, kLevelBits)];
    int v;
    if (__builtin_expect(e != 0, 1)) {
      SkipBits(r, static_cast<int>(e & 255));
      v = static_cast<int8_t>(e >> 8);
    } else {
      v = LongLevel(r, suffixLength);
      if (v == 0) return kH264DecCorrupt;
    }
    v += v > 0 ? bump : -bump;
    bump = 0;
    level[i] = v;
    suffixLength = kLevelTables.nextBase[suffixLength] + ((v < 0 ? -v : v) > kLevelTables.threshold[suffixLength]);
  }

  // Zeros before the last coefficient and the runs between coefficients.
  int zerosLeft = 0;
  if (totalCoeff < maxNumCoeff) {
    zerosLeft = TotalZeros(r, kind, totalCoeff);
    if (zerosLeft == kCorrupt || zerosLeft > maxNumCoeff - totalCoeff) return kH264DecCorrupt;
  }
  // Placement from the highest frequency down, each run read just before its coefficient; once
  // the zeros are used up the rest lie side by side.
  if (kind != kBlock4x4) std::memset(coef, 0, maxNumCoeff * sizeof *coef);
  int index = totalCoeff - 1 + zerosLeft;
  const int last = scan[index] & 15;
  const auto place = [&](int i) {
    const int b = scan[index];
    if (kind == kBlock4x4)
      coef[b & 15] = static_cast<int16_t>(level[i] * dq.Scale(b >> 4));
    else
      coef[b] = static_cast<int16_t>(level[i]);
  };
  int i = 0;
  for (; i < totalCoeff - 1 && zerosLeft > 0; ++i) {
    place(i);
    const int run = RunBefore(r, zerosLeft);
    zerosLeft -= run;
    if (zerosLeft < 0) return kH264DecCorrupt;
    index -= run + 1;
  }
  for (; i < totalCoeff; ++i, --index) place(i);
  return kind == kBlock4x4 ? last : 1;
}

// ReadBlock on a copy of the reader that lives in registers: nothing else may take its address,
// or the block's count stores (bytes, which may alias anything) would send it back to memory.
// The fields that change are loaded one by one, as they were stored (volatile keeps the compiler
// from joining them into one wider load, which would wait for those stores to reach memory).
template <typename T>
inline T LoadAlone(const T& field) {
  return *static_cast<const volatile T*>(&field);
}

template <BlockKind kind, int maxNumCoeff>
[[gnu::always_inline]] inline int32_t ReadBlockOnCopy(BitReader& r, int16_t* coef, int dcPresent, uint8_t* leftCount,
                                          uint8_t* topCount, const uint8_t* scan, const Dequantiser& dq) {
  BitReader local;
  local.cache = LoadAlone(r.cache);
  local.count = LoadAlone(r.count);
  local.pos = LoadAlone(r.pos);
  local.data = r.data;
  local.size = r.size;
  const int32_t result = ReadBlock<kind, maxNumCoeff>(local, coef, dcPresent, leftCount, topCount, scan, dq);
  r.cache = local.cache;
  r.count = local.count;
  r.pos = local.pos;
  return result;
}

}  // namespace

int ReadCoeffToken(BitReader& r, BlockKind kind, int nC) { return CoeffToken(r, kind, nC); }
int ReadCoeffTokenByPrefix(BitReader& r, BlockKind kind, int nC) { return CoeffTokenByPrefix(r, kind, nC); }

int ReadTotalZeros(BitReader& r, BlockKind kind, int totalCoeff) { return TotalZeros(r, kind, totalCoeff); }
int ReadTotalZerosByPrefix(BitReader& r, BlockKind kind, int totalCoeff) {
  return TotalZerosByPrefix(r, kind, totalCoeff);
}
int ReadRunBefore(BitReader& r, int zerosLeft) { return RunBefore(r, zerosLeft); }
int ReadRunBeforeByPrefix(BitReader& r, int zerosLeft) { return RunBeforeByPrefix(r, zerosLeft); }

int32_t ReadChromaDcBlock(BitReader& r, int16_t* coef, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                          const Dequantiser& dq) {
  return ReadBlockOnCopy<kBlockChromaDc, 4>(r, coef, 0, leftCount, topCount, scan, dq);
}
int32_t ReadLumaDcBlock(BitReader& r, int16_t* coef, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                        const Dequantiser& dq) {
  return ReadBlockOnCopy<kBlockLumaDc, 16>(r, coef, 0, leftCount, topCount, scan, dq);
}
int32_t Read4x4Block(BitReader& r, int16_t* coef, int dcPresent, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                     const Dequantiser& dq) {
  return ReadBlockOnCopy<kBlock4x4, 16>(r, coef, dcPresent, leftCount, topCount, scan, dq);
}
int32_t ReadAcBlock(BitReader& r, int16_t* coef, int dcPresent, uint8_t* leftCount, uint8_t* topCount, const uint8_t* scan,
                    const Dequantiser& dq) {
  return ReadBlockOnCopy<kBlock4x4, 15>(r, coef, dcPresent, leftCount, topCount, scan, dq);
}

}  // namespace h264
