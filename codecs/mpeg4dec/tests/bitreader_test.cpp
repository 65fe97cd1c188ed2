/*
 * Checks the bit reader against known bytes and then against a slow reference. The fixed cases pin
 * down bit order, peeking without moving, starts at odd addresses, alignment and seeking. The
 * random test walks buffers of 1 to 40 bytes, comparing position, exhaustion, peek and read at
 * each step.
 */
#include "codecs/mpeg4dec/internal/bitreader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace m4vdec {
namespace {

TEST(BitReader, ReadsMostSignificantBitFirstAcrossWords) {
  const uint8_t d[] = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x42};
  M4VBitReader r;
  bitsInit(r, d, sizeof(d));
  EXPECT_EQ(getBits(r, 4), 0xAu);
  EXPECT_EQ(getBits(r, 8), 0x53u);
  // The cursor stands at bit 12, so the peek spans six bytes; the 12-bit read after it starts with
  // the same 0xCFF because peeking consumes nothing.
  EXPECT_EQ(showBits(r, 32), 0xCFF00814u);
  EXPECT_EQ(getBits(r, 12), 0xCFFu);
  EXPECT_EQ(getBits(r, 16), 0x0081u);
  EXPECT_EQ(getBits(r, 8), 0x42u);
  EXPECT_TRUE(exhausted(r));
  // Past the end the reader answers zeros without touching memory beyond the buffer.
  EXPECT_EQ(getBits(r, 16), 0u);
}

TEST(BitReader, OddStartReadsTheSameBits) {
  std::vector<uint8_t> even = {0x12, 0x34, 0x56, 0x78, 0x9A};
  // The filler byte shifts the same data by one address. Eight reads of 5 bits cover all 40.
  std::vector<uint8_t> odd = {0xEE, 0x12, 0x34, 0x56, 0x78, 0x9A};
  M4VBitReader a, b;
  bitsInit(a, even.data(), 5);
  bitsInit(b, odd.data() + 1, 5);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(getBits(a, 5), getBits(b, 5));
}

TEST(BitReader, AlignConsumedAndSeek) {
  const uint8_t d[] = {0xFF, 0x0F, 0xF0, 0xAA};
  M4VBitReader r;
  bitsInit(r, d, sizeof(d));
  EXPECT_EQ(bytesConsumed(r), 0u);
  // Aligning on a byte boundary must not move, while from bit 3 it goes on to bit 8.
  byteAlign(r);
  EXPECT_EQ(bitsPos(r), 0);
  getBits(r, 3);
  byteAlign(r);
  EXPECT_EQ(bitsPos(r), 8);
  EXPECT_EQ(bytesConsumed(r), 1u);
  EXPECT_EQ(getBits(r, 8), 0x0Fu);
  // Bit 20 is the low half of 0xF0, hence a zero nibble and then 0xAA.
  bitsSeek(r, 20);
  EXPECT_EQ(getBits(r, 12), 0x0AAu);
  EXPECT_EQ(bytesConsumed(r), 4u);
}

// Random read lengths against a bit-at-a-time reference, through the eight-byte refills,
// the byte refills near the end, the zeros past it, and seeks to every kind of offset.
TEST(BitReader, AgreesWithBitByBitReadingEverywhere) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> data(1 + rng() % 40);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const int64_t total = static_cast<int64_t>(data.size()) * 8;
    auto bitAt = [&](int64_t i) -> uint32_t { return i < total ? (data[i >> 3] >> (7 - (i & 7))) & 1 : 0; };
    auto reference = [&](int64_t at, int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i) v = (v << 1) | bitAt(at + i);
      return v;
    };
    M4VBitReader r;
    bitsInit(r, data.data(), static_cast<uint32_t>(data.size()));
    int64_t at = 0;
    // Walking 64 bits beyond the data exercises the zero fill as well as the real bytes.
    while (at < total + 64) {
      ASSERT_EQ(bitsPos(r), at);
      ASSERT_EQ(exhausted(r), at >= total);
      const int n = 1 + static_cast<int>(rng() % 32);
      ASSERT_EQ(showBits(r, n), reference(at, n)) << "trial " << trial << " at " << at;
      if (rng() % 8 == 0) {
        // The end itself is a valid target, and it must report exhaustion at once.
        const int64_t to = static_cast<int64_t>(rng() % (total + 1));
        bitsSeek(r, to);
        at = to;
      } else {
        ASSERT_EQ(getBits(r, n), reference(at, n));
        at += n;
      }
    }
  }
}

}  // namespace
}  // namespace m4vdec
