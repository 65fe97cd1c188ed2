// The word bit reader and the bit writer, against a plain bit-at-a-time model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/m4vconv/bitreader.h"
#include "codecs/m4vconv/bitwriter.h"
#include "codecs/m4vconv/tests/fixtures.h"

namespace m4vconv {
namespace {

// The model: bit i of the input, zeros past its end.
struct PlainBits {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t Peek(int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const size_t bit = pos + size_t(i);
      v = v << 1 | (bit / 8 < size ? (data[bit / 8] >> (7 - bit % 8)) & 1 : 0);
    }
    return v;
  }
  uint32_t Get(int n) {
    const uint32_t v = Peek(n);
    pos += size_t(n);
    return v;
  }
};

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(random());
  return bytes;
}

// The same bytes at an even and at an odd address.
struct Placed {
  std::vector<uint16_t> storage;
  uint8_t* at;
  Placed(const std::vector<uint8_t>& bytes, bool odd) : storage(bytes.size() / 2 + 2) {
    at = reinterpret_cast<uint8_t*>(storage.data()) + (odd ? 1 : 0);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  }
};

TEST(WordBitReader, EveryOperationMatchesThePlainModelAtEitherAlignment) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::vector<uint8_t> bytes = RandomBytes(random, random() % 40);
    for (bool odd : {false, true}) {
      Placed placed(bytes, odd);
      BitReader r;
      r.Init(placed.at, uint32_t(bytes.size()));
      PlainBits model{bytes.data(), bytes.size()};
      // Run a little past the end: the reader must deliver zeros there.
      while (model.pos < bytes.size() * 8 + 48) {
        SCOPED_TRACE(testing::Message() << "round " << round << " odd " << odd << " bit " << model.pos);
        ASSERT_EQ(r.BitPosition(), int64_t(model.pos));
        ASSERT_GE(r.count, 1);
        ASSERT_LE(r.count, 16);
        const int n = int(random() % 33);
        switch (random() % 8) {
          case 0:
            ASSERT_EQ(r.GetBits(n % 17), model.Get(n % 17));
            break;
          case 1:
            if (n >= 17) {
              ASSERT_EQ(r.GetLong(n), model.Get(n));
            }
            break;
          case 2:
            if (n >= 17) {
              r.SkipLong(n);
              model.Get(n);
            }
            break;
          case 3:
            if (n >= 1) {
              ASSERT_EQ(r.PeekLong(n), model.Peek(n));
            }
            if (n >= 1 && n <= 16) {
              ASSERT_EQ(r.Peek16(n), model.Peek(n));
            }
            ASSERT_EQ(r.Peek32(), model.Peek(32));
            break;
          case 4:
            r.Skip32();
            model.Get(32);
            break;
          case 5:
            r.ByteAlign();
            model.pos = (model.pos + 7) / 8 * 8;
            break;
          case 6:
            BitReaderSkip(&r, n % 17);
            model.Get(n % 17);
            break;
          default:
            ASSERT_EQ(r.GetBit(), model.Get(1));
        }
      }
    }
  }
}

TEST(WordBitReader, AlignmentAndBytesConsumed) {
  const uint8_t bytes[8] = {0xA5, 0x3C, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78};
  for (bool odd : {false, true}) {
    Placed placed(std::vector<uint8_t>(bytes, bytes + 8), odd);
    BitReader r;
    r.Init(placed.at, 8);
    EXPECT_EQ(r.BytesConsumed(), 0u);
    r.ByteAlign();
    EXPECT_EQ(r.BitPosition(), 0) << "aligning at the start consumes nothing";
    r.GetBits(1);
    EXPECT_EQ(r.BytesConsumed(), 1u);
    r.GetBits(2);
    r.ByteAlign();
    EXPECT_EQ(r.BitPosition(), 8) << "aligning after 3 bits consumes 5";
    EXPECT_EQ(r.BytesConsumed(), 1u) << "after 8 bits";
    r.GetBits(1);
    EXPECT_EQ(r.BytesConsumed(), 2u) << "after 9 bits";
    r.Init(placed.at, 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.Get16(), uint32_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    EXPECT_EQ(r.BytesConsumed(), 8u);
    EXPECT_TRUE(r.Exhausted());
  }
}

TEST(WordBitReader, SetPositionLeavesTheStateReadingThereLeaves) {
  std::mt19937 random(11);
  for (uint32_t size : {0u, 1u, 2u, 3u, 9u, 20u}) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    for (bool odd : {false, true}) {
      Placed placed(bytes, odd);
      // Every place up to a little past the end, reached by reading, then set directly on a
      // reader that has read elsewhere.
      for (uint32_t bit = 0; bit <= size * 8 + 40; ++bit) {
        BitReader read, set;
        read.Init(placed.at, size);
        read.Skip(int(bit));
        set.Init(placed.at, size);
        set.Skip(int(random() % (size * 8 + 41)));
        set.SetPosition(bit);
        SCOPED_TRACE(std::to_string(bit));
        ASSERT_EQ(set.cache, read.cache);
        ASSERT_EQ(set.count, read.count);
        ASSERT_EQ(set.next, read.next);
        ASSERT_EQ(set.BitPosition(), int64_t(bit));
      }
    }
  }
}

TEST(WordBitReader, NeverReadsPastItsInput) {
  for (uint32_t size : {0u, 1u, 2u, 3u, 7u, 8u}) {
    test::GuardedBuffer buffer(size);
    for (uint32_t i = 0; i < size; ++i) buffer.data()[i] = 0xFF;
    BitReader r;
    r.Init(buffer.data(), size);
    for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(r.GetBits(8), 0xFFu);
    // Everything past the end reads as zeros.
    EXPECT_EQ(r.PeekLong(32), 0u);
    EXPECT_EQ(r.GetLong(32), 0u);
    EXPECT_EQ(r.GetLong(32), 0u);
    EXPECT_TRUE(r.Exhausted());
  }
}

// Bytes a writer produced: its buffer from the start, `bytes` long.
std::vector<uint8_t> Written(const uint8_t* start, uint32_t bytes) { return {start, start + bytes}; }

TEST(BitWriter, MatchesThePlainModelFromAnyStartAddress) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> expected;  // one byte per bit
    std::vector<uint8_t> storage(600, 0xEE);
    const size_t offset = 4 + random() % 4;
    BitWriter w;
    w.Init(storage.data() + offset, 512);
    const std::vector<uint8_t> source = RandomBytes(random, 128);
    for (int op = 0; op < 40; ++op) {
      if (random() % 4 == 0) {
        const uint64_t first = random() % 200, bits = random() % 300;
        // The source ends with the bits copied or a few bytes past them, all it may read, so
        // that a read past them is caught; or it reaches far past them, as a sample does.
        const size_t needed = (first + bits + 7) / 8;
        const size_t readable =
            random() % 3 == 0 ? source.size() : std::min(source.size(), needed + (random() % 2 ? 0 : random() % 12));
        const std::vector<uint8_t> exact(source.begin(), source.begin() + long(readable));
        if (readable == needed && random() % 2)
          w.CopyBits(exact.data(), first, bits);
        else
          w.CopyBits(exact.data(), first, bits, readable);
        PlainBits model{source.data(), source.size(), size_t(first)};
        for (uint64_t i = 0; i < bits; ++i) expected.push_back(uint8_t(model.Get(1)));
      } else {
        const uint32_t n = 1 + random() % 32;
        const uint32_t value = n == 32 ? uint32_t(random()) : uint32_t(random()) & ((1u << n) - 1);
        w.PutBits(value, n);
        for (int i = int(n) - 1; i >= 0; --i) expected.push_back(uint8_t(value >> i & 1));
      }
    }
    ASSERT_EQ(w.BitCount(), expected.size());
    const uint32_t bytes = w.Flush();
    ASSERT_EQ(bytes, (expected.size() + 7) / 8);
    ASSERT_FALSE(w.overflow);
    PlainBits written{storage.data() + offset, bytes};
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written.Get(1), expected[i]) << "bit " << i;
    for (size_t i = 0; i < offset; ++i) ASSERT_EQ(storage[i], 0xEE) << "a byte in front of the buffer";
  }
}

TEST(BitWriter, FlushStuffingAndUnalignedStarts) {
  alignas(4) uint8_t storage[16];
  BitWriter w;

  std::memset(storage, 0xAA, sizeof(storage));
  w.Init(storage, 16);
  w.PutBits(0x1FF, 9);
  EXPECT_EQ(w.Flush(), 2u);
  EXPECT_EQ(Written(storage, 4), (std::vector<uint8_t>{0xFF, 0x80, 0x00, 0x00})) << "the whole word is stored";
  w.PutBits(1, 1);  // writing goes on after a flush
  EXPECT_EQ(w.Flush(), 2u);
  EXPECT_EQ(storage[1], 0xC0);

  std::memset(storage, 0xAA, sizeof(storage));
  w.Init(storage, 16);
  w.Stuff();
  w.StuffIfUnaligned();
  EXPECT_EQ(w.Flush(), 1u);
  EXPECT_EQ(storage[0], 0x7F) << "stuffing on a byte boundary is one whole byte";
  w.PutBits(0b101, 3);
  w.Stuff();
  EXPECT_EQ(w.Flush(), 2u);
  EXPECT_EQ(storage[1], 0b10101111);

  // Started 2 bytes into a word: the two bytes in front stay as they were.
  std::memset(storage, 0xAA, sizeof(storage));
  w.Init(storage + 2, 14);
  w.PutBits(0x12345678, 32);
  w.PutBits(0x9A, 8);
  EXPECT_EQ(w.Flush(), 5u);
  EXPECT_EQ(Written(storage, 8), (std::vector<uint8_t>{0xAA, 0xAA, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x00}));
}

TEST(BitWriter, NeverWritesPastItsCapacity) {
  for (uint32_t capacity : {0u, 1u, 3u, 4u, 5u, 9u}) {
    test::GuardedBuffer buffer(capacity);
    BitWriter w;
    w.Init(buffer.data(), capacity);
    for (int i = 0; i < 5; ++i) w.PutBits(0xCAFEF00D, 32);
    w.PutBits(1, 3);
    EXPECT_EQ(w.Flush(), 21u) << "the count says how much was needed";
    EXPECT_TRUE(w.overflow);
    const uint8_t expected[9] = {0xCA, 0xFE, 0xF0, 0x0D, 0xCA, 0xFE, 0xF0, 0x0D, 0xCA};
    EXPECT_EQ(Written(buffer.data(), capacity), Written(expected, capacity)) << "what fits is kept";
  }
  // Copied bits stop at the capacity too, whichever way the copy reads them.
  std::vector<uint8_t> source(40);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(0x5A + 7 * i);
  for (uint32_t capacity : {0u, 1u, 3u, 4u, 5u, 9u, 13u}) {
    for (uint32_t lead : {0u, 5u}) {
      test::GuardedBuffer buffer(capacity);
      BitWriter w;
      w.Init(buffer.data(), capacity);
      w.PutZeros(lead);
      w.CopyBits(source.data(), 3, 250, source.size());
      EXPECT_EQ(w.Flush(), (lead + 250 + 7) / 8);
      EXPECT_TRUE(w.overflow);
      std::vector<uint8_t> expected((lead + 250 + 7) / 8 + 8, 0);
      BitWriter model;
      model.Init(expected.data(), uint32_t(expected.size()));
      model.PutZeros(lead);
      for (uint32_t i = 0; i < 250; ++i) model.PutBit(source[(3 + i) / 8] >> (7 - (3 + i) % 8) & 1);
      model.Flush();
      EXPECT_EQ(Written(buffer.data(), capacity), Written(expected.data(), capacity)) << capacity << " " << lead;
    }
  }
  test::GuardedBuffer exact(4);
  BitWriter w;
  w.Init(exact.data(), 4);
  w.PutBits(0x123, 12);
  EXPECT_EQ(w.Flush(), 2u);
  EXPECT_FALSE(w.overflow) << "a part-filled word within the buffer fits";
}

}  // namespace
}  // namespace m4vconv
