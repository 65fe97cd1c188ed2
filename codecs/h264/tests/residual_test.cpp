// The CAVLC residual reader: every codeword of the standard's coeff_token, total_zeros and
// run_before tables (written out here as bit strings) decodes from its bit pattern; random
// blocks written with those tables read back with their levels, runs and dequantisation; nC
// from the count bytes; and every corrupt case gives 3008.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/h264/h264dec.h"
#include "codecs/h264/internal/bitreader.h"
#include "codecs/h264/internal/residual.h"
#include "codecs/h264/internal/tables.h"

namespace h264 {
namespace {

// Table 9-5: coeff_token by (TrailingOnes, TotalCoeff) for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8
// and nC = -1 (empty where the column has no such code). 8 <= nC is a fixed six-bit code.
struct TokenRow {
  int trailingOnes, totalCoeff;
  const char* nc0;
  const char* nc2;
  const char* nc4;
  const char* chromaDc;
};
const TokenRow kCoeffTokens[] = {
    {0, 0, "1", "11", "1111", "01"},
    {0, 1, "000101", "001011", "001111", "000111"},
    {1, 1, "01", "10", "1110", "1"},
    {0, 2, "00000111", "000111", "001011", "000100"},
    {1, 2, "000100", "00111", "01111", "000110"},
    {2, 2, "001", "011", "1101", "001"},
    {0, 3, "000000111", "0000111", "001000", "000011"},
    {1, 3, "00000110", "001010", "01100", "0000011"},
    {2, 3, "0000101", "001001", "01110", "0000010"},
    {3, 3, "00011", "0101", "1100", "000101"},
    {0, 4, "0000000111", "00000111", "0001111", "000010"},
    {1, 4, "000000110", "000110", "01010", "00000011"},
    {2, 4, "00000101", "000101", "01011", "00000010"},
    {3, 4, "000011", "0100", "1011", "0000000"},
    {0, 5, "00000000111", "00000100", "0001011", ""},
    {1, 5, "0000000110", "0000110", "01000", ""},
    {2, 5, "000000101", "0000101", "01001", ""},
    {3, 5, "0000100", "00110", "1010", ""},
    {0, 6, "0000000001111", "000000111", "0001001", ""},
    {1, 6, "00000000110", "00000110", "001110", ""},
    {2, 6, "0000000101", "00000101", "001101", ""},
    {3, 6, "00000100", "001000", "1001", ""},
    {0, 7, "0000000001011", "00000001111", "0001000", ""},
    {1, 7, "0000000001110", "000000110", "001010", ""},
    {2, 7, "00000000101", "000000101", "001001", ""},
    {3, 7, "000000100", "000100", "1000", ""},
    {0, 8, "0000000001000", "00000001011", "00001111", ""},
    {1, 8, "0000000001010", "00000001110", "0001110", ""},
    {2, 8, "0000000001101", "00000001101", "0001101", ""},
    {3, 8, "0000000100", "0000100", "01101", ""},
    {0, 9, "00000000001111", "000000001111", "00001011", ""},
    {1, 9, "00000000001110", "00000001010", "00001110", ""},
    {2, 9, "0000000001001", "00000001001", "0001010", ""},
    {3, 9, "00000000100", "000000100", "001100", ""},
    {0, 10, "00000000001011", "000000001011", "000001111", ""},
    {1, 10, "00000000001010", "000000001110", "00001010", ""},
    {2, 10, "00000000001101", "000000001101", "00001101", ""},
    {3, 10, "0000000001100", "00000001100", "0001100", ""},
    {0, 11, "000000000001111", "000000001000", "000001011", ""},
    {1, 11, "000000000001110", "000000001010", "000001110", ""},
    {2, 11, "00000000001001", "000000001001", "00001001", ""},
    {3, 11, "00000000001100", "00000001000", "00001100", ""},
    {0, 12, "000000000001011", "0000000001111", "000001000", ""},
    {1, 12, "000000000001010", "0000000001110", "000001010", ""},
    {2, 12, "000000000001101", "0000000001101", "000001101", ""},
    {3, 12, "00000000001000", "000000001100", "00001000", ""},
    {0, 13, "0000000000001111", "0000000001011", "0000001101", ""},
    {1, 13, "000000000000001", "0000000001010", "000000111", ""},
    {2, 13, "000000000001001", "0000000001001", "000001001", ""},
    {3, 13, "000000000001100", "0000000001100", "000001100", ""},
    {0, 14, "0000000000001011", "0000000000111", "0000001001", ""},
    {1, 14, "0000000000001110", "00000000001011", "0000001100", ""},
    {2, 14, "0000000000001101", "0000000000110", "0000001011", ""},
    {3, 14, "000000000001000", "0000000001000", "0000001010", ""},
    {0, 15, "0000000000000111", "00000000001001", "0000000101", ""},
    {1, 15, "0000000000001010", "00000000001000", "0000001000", ""},
    {2, 15, "0000000000001001", "00000000001010", "0000000111", ""},
    {3, 15, "0000000000001100", "0000000000001", "0000000110", ""},
    {0, 16, "0000000000000100", "00000000000111", "0000000001", ""},
    {1, 16, "0000000000000110", "00000000000110", "0000000100", ""},
    {2, 16, "0000000000000101", "00000000000101", "0000000011", ""},
    {3, 16, "0000000000001000", "00000000000100", "0000000010", ""},
};

// Tables 9-7 and 9-8: total_zeros by TotalCoeff (1-15) for 4x4 blocks, then Table 9-9a for
// chroma DC (TotalCoeff 1-3), indexed by total_zeros.
const std::vector<std::vector<const char*>> kTotalZeros = {
    {},
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010", "00000011",
     "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011", "000010", "000001",
     "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001", "00001", "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001", "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};
const std::vector<std::vector<const char*>> kChromaDcTotalZeros = {
    {}, {"1", "01", "001", "000"}, {"1", "01", "00"}, {"1", "0"}};

// Table 9-10: run_before by zerosLeft (1-6, then 7 and more) and run.
const std::vector<std::vector<const char*>> kRunBefore = {
    {},
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001", "00000001", "000000001",
     "0000000001", "00000000001"},
};

std::string SixBitToken(int trailingOnes, int totalCoeff) {
  if (totalCoeff == 0) return "000011";
  const int v = (totalCoeff - 1) << 2 | trailingOnes;
  std::string s;
  for (int i = 5; i >= 0; --i) s += static_cast<char>('0' + ((v >> i) & 1));
  return s;
}

// Bits to bytes, with a tail of alternating bits that no reader may need.
struct Bits {
  std::string text;
  Bits& Add(const std::string& s) {
    text += s;
    return *this;
  }
  Bits& Add(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) text += static_cast<char>('0' + ((v >> i) & 1));
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::string padded = text + "1010101010101010101010101010101010101010";
    std::vector<uint8_t> out((padded.size() + 7) / 8, 0);
    for (size_t i = 0; i < padded.size(); ++i)
      if (padded[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
  }
};

// Reads with `read` from the pattern and checks the value and that exactly the pattern was used.
template <typename Read>
void ExpectCode(const std::string& pattern, int expected, Read read, const std::string& what) {
  const std::vector<uint8_t> data = Bits().Add(pattern).Bytes();
  BitReader r;
  InitBitReader(r, data.data(), data.size());
  EXPECT_EQ(read(r), expected) << what << " " << pattern;
  EXPECT_EQ(BitPosition(r), pattern.size()) << what << " " << pattern;
}

TEST(ResidualCodes, EveryCoeffTokenCodewordDecodes) {
  int codes = 0;
  for (const TokenRow& row : kCoeffTokens) {
    const int symbol = CoeffToken(row.totalCoeff, row.trailingOnes);
    const std::string what = "T1 " + std::to_string(row.trailingOnes) + " TC " + std::to_string(row.totalCoeff);
    const std::pair<const char*, int> columns[] = {{row.nc0, 0}, {row.nc0, 1}, {row.nc2, 2}, {row.nc2, 3},
                                                   {row.nc4, 4}, {row.nc4, 5}, {row.nc4, 6}, {row.nc4, 7}};
    for (const auto& column : columns) {
      const int nC = column.second;
      ExpectCode(column.first, symbol, [nC](BitReader& r) { return ReadCoeffToken(r, kBlock4x4, nC); },
                 what + " nC " + std::to_string(nC));
      ++codes;
    }
    for (int nC : {8, 16})
      ExpectCode(SixBitToken(row.trailingOnes, row.totalCoeff), symbol,
                 [nC](BitReader& r) { return ReadCoeffToken(r, kBlock4x4, nC); }, what + " nC 8+");
    if (*row.chromaDc) {
      ExpectCode(row.chromaDc, symbol, [](BitReader& r) { return ReadCoeffToken(r, kBlockChromaDc, -1); },
                 what + " chroma DC");
      ++codes;
    }
  }
  EXPECT_EQ(codes, 62 * 8 + 14);
}

// Starts on which a table reader and the reader its table is made from disagree: every 16-bit
// start, followed by ones or zeros; on a valid code they must also agree on the bits used.
int MismatchesOnEveryStart(const std::function<int(BitReader&)>& byTable, const std::function<int(BitReader&)>& byPrefix) {
  int mismatches = 0;
  for (uint32_t start = 0; start < 0x10000; ++start)
    for (uint8_t tail : {0x00, 0xFF}) {
      const uint8_t data[12] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), tail, tail, tail, tail};
      BitReader table, prefix;
      InitBitReader(table, data, sizeof data);
      InitBitReader(prefix, data, sizeof data);
      const int expected = byPrefix(prefix);
      const int got = byTable(table);
      if (got != expected || (expected >= 0 && BitPosition(table) != BitPosition(prefix))) ++mismatches;
    }
  return mismatches;
}

// The one- and two-read coeff_token tables against the reader by leading zeros they are made
// from, for each class of nC and chroma DC.
TEST(ResidualCodes, CoeffTokenTablesAgreeWithThePrefixReaderOnEveryStart) {
  for (int nC : {0, 1, 2, 3, 4, 5, 6, 7, -1}) {
    const BlockKind kind = nC < 0 ? kBlockChromaDc : kBlock4x4;
    EXPECT_EQ(MismatchesOnEveryStart([&](BitReader& r) { return ReadCoeffToken(r, kind, nC); },
                                     [&](BitReader& r) { return ReadCoeffTokenByPrefix(r, kind, nC); }),
              0)
        << "nC " << nC;
  }
}

// total_zeros and run_before by table against the readers the tables are made from.
TEST(ResidualCodes, ZeroTablesAgreeWithThePrefixReadersOnEveryStart) {
  struct Case {
    std::string what;
    std::function<int(BitReader&)> table, prefix;
  };
  std::vector<Case> cases;
  for (int tc = 1; tc <= 15; ++tc)
    cases.push_back({"TotalCoeff " + std::to_string(tc), [tc](BitReader& r) { return ReadTotalZeros(r, kBlock4x4, tc); },
                     [tc](BitReader& r) { return ReadTotalZerosByPrefix(r, kBlock4x4, tc); }});
  for (int tc = 1; tc <= 3; ++tc)
    cases.push_back({"chroma DC " + std::to_string(tc), [tc](BitReader& r) { return ReadTotalZeros(r, kBlockChromaDc, tc); },
                     [tc](BitReader& r) { return ReadTotalZerosByPrefix(r, kBlockChromaDc, tc); }});
  for (int zerosLeft = 1; zerosLeft <= 16; ++zerosLeft)
    cases.push_back({"zerosLeft " + std::to_string(zerosLeft),
                     [zerosLeft](BitReader& r) { return ReadRunBefore(r, zerosLeft); },
                     [zerosLeft](BitReader& r) { return ReadRunBeforeByPrefix(r, zerosLeft); }});
  for (const Case& c : cases) EXPECT_EQ(MismatchesOnEveryStart(c.table, c.prefix), 0) << c.what;
}

TEST(ResidualCodes, EveryTotalZerosAndRunBeforeCodewordDecodes) {
  for (int tc = 1; tc <= 15; ++tc)
    for (size_t zeros = 0; zeros < kTotalZeros[tc].size(); ++zeros)
      ExpectCode(kTotalZeros[tc][zeros], static_cast<int>(zeros),
                 [tc](BitReader& r) { return ReadTotalZeros(r, kBlock4x4, tc); }, "TotalCoeff " + std::to_string(tc));
  for (int tc = 1; tc <= 3; ++tc)
    for (size_t zeros = 0; zeros < kChromaDcTotalZeros[tc].size(); ++zeros)
      ExpectCode(kChromaDcTotalZeros[tc][zeros], static_cast<int>(zeros),
                 [tc](BitReader& r) { return ReadTotalZeros(r, kBlockChromaDc, tc); }, "chroma DC " + std::to_string(tc));
  for (int zerosLeft = 1; zerosLeft <= 14; ++zerosLeft) {
    const std::vector<const char*>& codes = kRunBefore[zerosLeft < 7 ? zerosLeft : 7];
    for (int run = 0; run <= zerosLeft && run < static_cast<int>(codes.size()); ++run)
      ExpectCode(codes[run], run, [zerosLeft](BitReader& r) { return ReadRunBefore(r, zerosLeft); },
                 "zerosLeft " + std::to_string(zerosLeft));
  }
}

const TokenRow& RowOf(int trailingOnes, int totalCoeff) {
  for (const TokenRow& row : kCoeffTokens)
    if (row.trailingOnes == trailingOnes && row.totalCoeff == totalCoeff) return row;
  return kCoeffTokens[0];
}

// Writes a block (levels in coding order, maxNumCoeff of them) as residual_block_cavlc() does,
// from the tables above.
void WriteBlock(Bits& b, const std::vector<int>& coded, int nC) {
  const int maxNumCoeff = static_cast<int>(coded.size());
  std::vector<int> levels, runs;  // highest frequency first
  int lastIndex = -1;
  for (int i = 0; i < maxNumCoeff; ++i)
    if (coded[i]) lastIndex = i;
  for (int i = lastIndex; i >= 0; --i) {
    if (!coded[i]) continue;
    levels.push_back(coded[i]);
    int run = 0;
    for (int j = i - 1; j >= 0 && !coded[j]; --j) ++run;
    runs.push_back(run);
  }
  const int totalCoeff = static_cast<int>(levels.size());
  int trailingOnes = 0;
  while (trailingOnes < totalCoeff && trailingOnes < 3 && (levels[trailingOnes] == 1 || levels[trailingOnes] == -1))
    ++trailingOnes;
  const TokenRow& row = RowOf(trailingOnes, totalCoeff);
  b.Add(nC == -1 ? row.chromaDc : nC >= 8 ? SixBitToken(trailingOnes, totalCoeff) : nC >= 4 ? row.nc4 : nC >= 2 ? row.nc2 : row.nc0);
  if (!totalCoeff) return;
  for (int i = 0; i < trailingOnes; ++i) b.Add(levels[i] < 0 ? "1" : "0");
  int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
  for (int i = trailingOnes; i < totalCoeff; ++i) {
    const int level = levels[i];
    int code = level > 0 ? 2 * level - 2 : -2 * level - 1;
    if (i == trailingOnes && trailingOnes < 3) code -= 2;
    int prefix, suffix, suffixBits;
    if (suffixLength == 0 && code < 14) {
      prefix = code, suffix = 0, suffixBits = 0;
    } else if (suffixLength == 0 && code < 30) {
      prefix = 14, suffix = code - 14, suffixBits = 4;
    } else if (suffixLength == 0) {
      prefix = 15, suffix = code - 30, suffixBits = 12;
    } else if (code < (15 << suffixLength)) {
      prefix = code >> suffixLength, suffix = code & ((1 << suffixLength) - 1), suffixBits = suffixLength;
    } else {
      prefix = 15, suffix = code - (15 << suffixLength), suffixBits = 12;
    }
    b.Add(std::string(static_cast<size_t>(prefix), '0') + "1").Add(static_cast<uint32_t>(suffix), suffixBits);
    if (suffixLength == 0) suffixLength = 1;
    if ((level < 0 ? -level : level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  int zerosLeft = 0;
  for (int run : runs) zerosLeft += run;
  if (totalCoeff < maxNumCoeff)
    b.Add(nC == -1 ? kChromaDcTotalZeros[totalCoeff][zerosLeft] : kTotalZeros[totalCoeff][zerosLeft]);
  for (int i = 0; i < totalCoeff - 1 && zerosLeft > 0; ++i) {
    b.Add(kRunBefore[zerosLeft < 7 ? zerosLeft : 7][runs[i]]);
    zerosLeft -= runs[i];
  }
}

// The standard's normAdjust class of a raster position, and the dequantised value.
int Dequantised(int level, int raster, int qp) {
  static const int kV[6][3] = {{10, 13, 16}, {11, 14, 18}, {13, 16, 20}, {14, 18, 23}, {16, 20, 25}, {18, 23, 29}};
  const int row = raster >> 2, col = raster & 3;
  const int cls = (row & 1) + (col & 1);
  return static_cast<int16_t>(level * (kV[qp % 6][cls] << (qp / 6)));
}

const int kZigZag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

TEST(ResidualBlock, RandomBlocksReadBackDequantised) {
  std::mt19937 rng(46);
  for (int round = 0; round < 4000; ++round) {
    const int maxNumCoeff = round % 3 == 0 ? 15 : 16;
    const int qp = static_cast<int>(rng() % 52);
    std::vector<int> coded(static_cast<size_t>(maxNumCoeff), 0);
    const int density = static_cast<int>(rng() % 17);
    for (int& c : coded) {
      if (static_cast<int>(rng() % 16) >= density) continue;
      const int kind = static_cast<int>(rng() % 8);
      const int magnitude = kind < 4 ? 1 : kind < 7 ? 1 + static_cast<int>(rng() % 40) : 1 + static_cast<int>(rng() % 2000);
      c = rng() & 1 ? magnitude : -magnitude;
    }
    uint8_t left = static_cast<uint8_t>(rng() % 17), top = static_cast<uint8_t>(rng() % 17);
    if (rng() % 4 == 0) left = kCountUnavailable;
    if (rng() % 4 == 0) top = kCountUnavailable;
    Bits b;
    WriteBlock(b, coded, PredictedCoeffCount(left, top));
    const std::vector<uint8_t> data = b.Bytes();
    BitReader r;
    InitBitReader(r, data.data(), data.size());
    int16_t block[16];
    for (int16_t& v : block) v = 0x5555;
    if (maxNumCoeff == 15) block[0] = 7;  // a DC already in place
    const int32_t rc = ReadResidualBlock(r, block, maxNumCoeff == 15, kBlock4x4, &left, &top,
                                         maxNumCoeff == 15 ? kZigZagScan + 1 : kZigZagScan, maxNumCoeff,
                                         DequantiserFor(qp));
    ASSERT_NE(rc, kH264DecCorrupt) << round;
    EXPECT_EQ(BitPosition(r), b.text.size()) << round;
    int total = 0, last = -1;
    for (int i = 0; i < maxNumCoeff; ++i) {
      if (!coded[i]) continue;
      ++total;
      last = kZigZag[i + 16 - maxNumCoeff];
    }
    EXPECT_EQ(left, total);
    EXPECT_EQ(top, total);
    if (total == 0) {
      EXPECT_EQ(rc, 0);
      continue;
    }
    EXPECT_EQ(rc, last) << round;
    for (int i = 0; i < maxNumCoeff; ++i) {
      const int raster = kZigZag[i + 16 - maxNumCoeff];
      // With one value and nothing else in place only that value is written.
      if (!coded[i] && total + (maxNumCoeff == 15) == 1) continue;
      ASSERT_EQ(block[raster], Dequantised(coded[i], raster, qp)) << round << " index " << i;
    }
    if (maxNumCoeff == 15) {
      EXPECT_EQ(block[0], 7);
    }
  }
}

TEST(ResidualBlock, DcBlocksKeepTheirLevelsAndZeroTheRest) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    const bool chroma = round & 1;
    const int n = chroma ? 4 : 16;
    std::vector<int> coded(static_cast<size_t>(n), 0);
    for (int& c : coded)
      if (rng() % 3 == 0) c = static_cast<int>(rng() % 61) - 30;
    Bits b;
    uint8_t left = 3, top = 5;
    WriteBlock(b, coded, chroma ? -1 : PredictedCoeffCount(left, top));
    const std::vector<uint8_t> data = b.Bytes();
    BitReader r;
    InitBitReader(r, data.data(), data.size());
    int16_t block[16];
    for (int16_t& v : block) v = 0x5555;
    const int32_t rc = ReadResidualBlock(r, block, 0, chroma ? kBlockChromaDc : kBlockLumaDc, &left, &top,
                                         chroma ? kChromaDcScan : kLumaDcScan, n, DequantiserFor(0));
    bool any = false;
    for (int c : coded) any = any || c;
    EXPECT_EQ(rc, any ? 1 : 0);
    EXPECT_EQ(BitPosition(r), b.text.size());
    EXPECT_EQ(left, 3);  // DC blocks only read the counts
    EXPECT_EQ(top, 5);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(block[chroma ? kChromaDcScan[i] : kLumaDcScan[i]], coded[static_cast<size_t>(i)]) << round;
  }
}

TEST(ResidualBlock, PredictedCountFromTheNeighbours) {
  EXPECT_EQ(PredictedCoeffCount(kCountUnavailable, 3), 3);
  EXPECT_EQ(PredictedCoeffCount(kCountUnavailable, kCountUnavailable), 0);
  EXPECT_EQ(PredictedCoeffCount(2, 3), 3);
  EXPECT_EQ(PredictedCoeffCount(16, kCountUnavailable), 16);
  EXPECT_EQ(PredictedCoeffCount(16, 16), 16);
}

int32_t ReadPattern(const std::string& pattern, uint8_t left, uint8_t top, int maxNumCoeff, int16_t* block,
                    uint8_t* leftOut = nullptr, BlockKind kind = kBlock4x4) {
  const std::vector<uint8_t> data = Bits().Add(pattern).Bytes();
  BitReader r;
  InitBitReader(r, data.data(), data.size());
  const uint8_t* scan = kind == kBlockChromaDc ? kChromaDcScan : maxNumCoeff == 15 ? kZigZagScan + 1 : kZigZagScan;
  const int32_t rc = ReadResidualBlock(r, block, 0, kind, &left, &top, scan, maxNumCoeff, DequantiserFor(0));
  if (leftOut) *leftOut = left;
  return rc;
}

TEST(ResidualBlock, EdgeCasesOfTheCodes) {
  int16_t block[16] = {};
  uint8_t count = 99;
  // nC 8 and more: 000011 is TotalCoeff 0, written into both count bytes.
  EXPECT_EQ(ReadPattern("000011", 8, 9, 16, block, &count), 0);
  EXPECT_EQ(count, 0);
  // level_prefix 14 with suffixLength 0 reads a four-bit suffix: TotalCoeff 1, no trailing one
  // (000101 at nC 0), prefix 14 and suffix 1010: levelCode 14 + 10 + 2 = 26, level 14.
  EXPECT_EQ(ReadPattern("000101" "000000000000001" "1010" "1", 0, 0, 16, block), 0);
  EXPECT_EQ(block[0], 14 * 10);
  // level_prefix 15 with suffixLength 0: levelCode 30 + suffix (+2 after no trailing one).
  EXPECT_EQ(ReadPattern("000101" "0000000000000001" "000000000011" "1", 0, 0, 16, block), 0);
  EXPECT_EQ(block[0], -((30 + 3 + 2 + 1) >> 1) * 10);
  // A single coefficient is written alone where it belongs: position 5 is coding index 4.
  for (int16_t& v : block) v = 0x1111;
  EXPECT_EQ(ReadPattern("01" "0" "0010", 0, 0, 16, block, &count), 5);  // T1 1 TC 1, +1, total_zeros 4
  EXPECT_EQ(count, 1);
  EXPECT_EQ(block[5], 16);  // class 2 at QP 0
  EXPECT_EQ(block[0], 0x1111);
  // Chroma DC with four coefficients (TotalCoeff = maxNumCoeff): three trailing ones and a 2,
  // then no total_zeros and no runs; the pattern's end is checked by the random round trips.
  int16_t dc[4] = {9, 9, 9, 9};
  EXPECT_EQ(ReadPattern("0000000" "000" "001", 0, 0, 4, dc, nullptr, kBlockChromaDc), 1);
  EXPECT_EQ(dc[0], 2);
  EXPECT_EQ(dc[1], 1);
  EXPECT_EQ(dc[2], 1);
  EXPECT_EQ(dc[3], 1);
  // Chroma DC with one coefficient at the end: the other positions become zero.
  int16_t dc2[4] = {9, 9, 9, 9};
  EXPECT_EQ(ReadPattern("1" "1" "000", 0, 0, 4, dc2, nullptr, kBlockChromaDc), 1);  // T1 1 TC 1: -1, total_zeros 3
  EXPECT_EQ(dc2[0], 0);
  EXPECT_EQ(dc2[1], 0);
  EXPECT_EQ(dc2[2], 0);
  EXPECT_EQ(dc2[3], -1);
}

TEST(ResidualBlock, CorruptDataGives3008) {
  int16_t block[16];
  const struct {
    const char* what;
    std::string pattern;
    uint8_t left, top;
    int maxNumCoeff;
  } cases[] = {
      {"coeff_token prefix of 15 zeros at nC 0", std::string(15, '0') + "1", 0, 0, 16},
      {"coeff_token prefix of 13 zeros at nC 2", std::string(13, '0') + "1", 2, 2, 16},
      {"coeff_token prefix of 10 zeros at nC 4", std::string(10, '0') + "1", 4, 4, 16},
      {"six-bit token with two trailing ones and one coefficient", "000010", 8, 8, 16},
      {"level_prefix of 16 zeros", "000101" + std::string(16, '0') + "1", 0, 0, 16},
      {"total_zeros prefix of nine zeros", "01" "0" + std::string(9, '0') + "1", 0, 0, 16},
      // Two trailing ones, total_zeros 7, then a run of 10 (000 then 0001).
      {"runs adding up to more than total_zeros", "001" "00" "0011" "0000001", 0, 0, 16},
      // TotalCoeff 16 in an AC block (six-bit code for TC 16, T1 0).
      {"TotalCoeff 16 in an AC block", "111100" + std::string(16, '1'), 8, 8, 15},
      // TotalCoeff 1 in an AC block with total_zeros 15.
      {"total_zeros beyond maxNumCoeff - TotalCoeff", "01" "0" "000000001", 0, 0, 15},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadPattern(c.pattern, c.left, c.top, c.maxNumCoeff, block), kH264DecCorrupt) << c.what;
}

}  // namespace
}  // namespace h264
