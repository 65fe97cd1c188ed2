#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/aacenc/internal/stages.h"
#include "codecs/aactables/aac_tables.h"

namespace aacenc {
namespace {

std::string Bits(const uint8_t* data, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

TEST(BitWriter, WritesMostSignificantFirstAndNeverPastItsSize) {
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  AacBitWriter w;
  ASSERT_EQ(AacBitWriterOpen(&w, 2, buffer), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[2], 0xEE);  // outside the stated size: untouched
  AacPutBits(&w, 0x5, 3);
  AacPutBits(&w, 0x1FF, 9);
  AacPutBits(&w, 0xFFFFFFFF, 32);
  EXPECT_EQ(Bits(buffer, 16), "1011111111111111");
  EXPECT_EQ(buffer[2], 0xEE);
  EXPECT_EQ(w.bitCount, 44);
  EXPECT_EQ(AacBitWriterBytes(&w), 6);
  EXPECT_EQ(AacBitWriterOpen(nullptr, 2, buffer), -1);
}

TEST(EscapeCode, PrefixSeparatorAndLowBits) {
  struct Case {
    int32_t magnitude;
    int length;
    const char* bits;
  } cases[] = {{16, 5, "00000"}, {17, 5, "00001"}, {31, 5, "01111"}, {32, 7, "1000000"},
               {63, 7, "1011111"}, {64, 9, "110000000"}, {8191, 21, "111111110111111111111"}};
  for (const Case& c : cases) {
    int length = 0;
    const uint32_t code = AacEscapeCode(c.magnitude, &length);
    ASSERT_EQ(length, c.length) << c.magnitude;
    std::string s;
    for (int i = length - 1; i >= 0; --i) s += (code >> i) & 1 ? '1' : '0';
    EXPECT_EQ(s, c.bits) << c.magnitude;
  }
}

TEST(SpectralBits, SignAndEscapeBitsAreCounted) {
  const int32_t pair[2] = {16, -3};
  const aac::HuffCode& code = aac::SpectralBook(11).codes[17 * 16 + 3];
  EXPECT_EQ(AacCountSpectralBits(11, pair, 2), code.length + 2 + 5);
  const int32_t quad[4] = {1, -1, 0, 1};
  EXPECT_EQ(AacCountSpectralBits(1, quad, 4), aac::SpectralBook(1).codes[27 + -9 + 0 + 1 + 40].length);
  EXPECT_EQ(AacCountSpectralBits(3, quad, 4), aac::SpectralBook(3).codes[27 + 9 + 1].length + 3);
}

AacChannelCoding OneBand(int width) {
  AacChannelCoding c{};
  c.bandCount = 1;
  c.bandOffset[1] = width;
  return c;
}

TEST(CodebookChoice, EarlierBookWinsATie) {
  // Find two quadruples of magnitude 1 that together cost the same in books 1 and 2 and
  // more in book 3.
  const aac::HuffCode* b1 = aac::SpectralBook(1).codes;
  const aac::HuffCode* b2 = aac::SpectralBook(2).codes;
  auto digits = [](int i, int32_t* y) {
    y[0] = i / 27 - 1, y[1] = i / 9 % 3 - 1, y[2] = i / 3 % 3 - 1, y[3] = i % 3 - 1;
  };
  bool found = false;
  for (int i = 0; i < 81 && !found; ++i)
    for (int j = 0; j < 81 && !found; ++j) {
      int32_t y[8];
      digits(i, y);
      digits(j, y + 4);
      const int cost = b1[i].length + b1[j].length;
      if (i == 40 && j == 40) continue;
      if (cost != b2[i].length + b2[j].length || AacCountSpectralBits(3, y, 8) <= cost) continue;
      found = true;
      AacChannelCoding c = OneBand(8);
      int32_t bits[1], books[1];
      EXPECT_EQ(AacChooseBandCodebooks(&c, y, bits, books), cost);
      EXPECT_EQ(books[0], 1);
    }
  EXPECT_TRUE(found);
}

TEST(CodebookChoice, CandidatesFollowTheLargestMagnitude) {
  struct Case {
    int32_t largest;
    std::vector<int> allowed;
  } cases[] = {{0, {0}}, {1, {1, 2, 3}}, {2, {3, 4, 5}}, {4, {5, 6, 7}}, {7, {7, 8, 9}}, {12, {9, 10}}, {13, {11}}, {8191, {11}}};
  for (const Case& c : cases) {
    int32_t q[8] = {0, 1, 0, -1, c.largest, 0, 0, 0};
    if (c.largest == 0) q[1] = q[3] = 0;
    AacChannelCoding coding = OneBand(8);
    int32_t bits[1], books[1];
    AacChooseBandCodebooks(&coding, q, bits, books);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), books[0]), c.allowed.end()) << c.largest;
    EXPECT_EQ(bits[0], AacCountSpectralBits(books[0], q, 8)) << c.largest;
  }
}

TEST(SpectralCodewords, BookElevenEntriesInWritingOrder) {
  AacChannelCoding c{};
  std::vector<uint32_t> words(16), lengths(16);
  c.codewords = words.data();
  c.codewordLengths = lengths.data();
  const int32_t pair[2] = {-16, 40};
  const int32_t bits = AacPutSpectralCodewords(&c, 11, pair, 2);
  ASSERT_EQ(c.spectralCount, 5);  // codeword, two signs, two escapes
  EXPECT_EQ(words[0], aac::SpectralBook(11).codes[17 * 16 + 16].codeword);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(lengths[3], 5u);
  EXPECT_EQ(words[3], 0u);
  EXPECT_EQ(lengths[4], 7u);  // 40: N = 1, 10 then 01000
  EXPECT_EQ(words[4], 0b1001000u);
  EXPECT_EQ(bits, AacCountSpectralBits(11, pair, 2));
  AacPutSpectralCodewords(&c, 0, pair, 2);
  EXPECT_EQ(c.spectralCount, 6);
  EXPECT_EQ(lengths[5], 0u);
}

TEST(SectionData, RunsOfSevenTakeAnEscape) {
  struct Case {
    std::vector<int> books;
    const char* bits;
  } cases[] = {
      {{0}, "0000001"},
      {{1, 1, 1, 1, 1, 1, 1}, "0001111000"},
      {{1, 1, 1, 1, 1, 1, 1, 1}, "0001111001"},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "0001111111000"},
      {{11, 11, 0, 5}, "101101000000010101001"},
  };
  for (const Case& c : cases) {
    AacChannelCoding coding{};
    coding.bandCount = static_cast<int>(c.books.size());
    for (size_t b = 0; b < c.books.size(); ++b) coding.bookVector[b] = c.books[b];
    uint8_t buffer[8];
    AacBitWriter w;
    AacBitWriterOpen(&w, 8, buffer);
    const int32_t bits = AacWriteSectionData(&coding, &w, true);
    EXPECT_EQ(Bits(buffer, bits), c.bits);
    EXPECT_EQ(bits, w.bitCount);
  }
}

TEST(ScaleFactorGrouping, OneGroupOfEightIsAllOnes) {
  AacChannelCoding c{};
  c.windowGroupCount = 1;
  c.windowGroupLength[0] = 8;
  EXPECT_EQ(AacScaleFactorGrouping(&c), 127);
  c.windowGroupCount = 2;
  c.windowGroupLength[0] = 3;
  c.windowGroupLength[1] = 5;
  EXPECT_EQ(AacScaleFactorGrouping(&c), 0b1101111);
}

}  // namespace
}  // namespace aacenc
