/*
 * Checks the shared AAC tables by their structure and by a few pinned values. The Huffman tests
 * treat the scale-factor book and the eleven spectral books alike: each book is fed into a binary
 * trie that rejects clashing codes and then serves as a reference decoder. The other tests pin
 * tuple counts, band offsets and the mapping between rates and indices, including the indices that
 * have no tables.
 */
#include "codecs/aactables/aac_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Book {
  std::string name;
  const aac::HuffCode* codes;
  int count;
};

std::vector<Book> AllBooks() {
  std::vector<Book> books{{"scalefactor", aac::kScalefactorCodes, 121}};
  for (int b = 1; b <= 11; ++b) {
    const aac::SpectralCodebook& book = aac::SpectralBook(b);
    books.push_back({"book" + std::to_string(b), book.codes, book.count});
  }
  return books;
}

// Binary trie: node pairs of children; a negative entry is a leaf holding ~index.
class Trie {
 public:
  // Returns false when the code collides with an existing code (not prefix-free).
  bool Insert(uint32_t codeword, int length, int index) {
    int node = 0;
    // Walks from the most significant bit, the order in which codewords are sent. With 0 already
    // stored, inserting 01 meets a leaf at its first bit and fails; in the opposite order, 0 finds
    // an inner node at its last bit and fails too.
    for (int i = length - 1; i >= 0; --i) {
      int bit = (codeword >> i) & 1;
      int child = nodes_[node][bit];
      if (child < 0) return false;  // passes through a leaf
      if (i == 0) {
        if (child != 0) return false;  // an inner node or leaf already sits here
        // The complement is negative even for index 0 (~0 is -1), so a leaf can't be mistaken for
        // the 0 that marks an empty child.
        nodes_[node][bit] = ~index;
        return true;
      }
      if (child == 0) {
        // The new node's number is the size before the push. Nodes refer to each other by number,
        // so the vector may reallocate freely.
        child = static_cast<int>(nodes_.size());
        nodes_[node][bit] = child;
        nodes_.push_back({0, 0});
      }
      node = child;
    }
    return false;  // zero-length code
  }

  // Decodes one symbol from bits[*pos...]; -1 on a dead end or end of input.
  int Decode(const std::vector<uint8_t>& bits, size_t* pos) const {
    int node = 0;
    while (*pos < bits.size()) {
      int child = nodes_[node][bits[(*pos)++]];
      if (child < 0) return ~child;
      if (child == 0) return -1;
      node = child;
    }
    return -1;
  }

 private:
  // Starts with the root as node 0. No child ever points back to the root, which frees 0 to mean
  // "no child".
  std::vector<std::array<int, 2>> nodes_{{0, 0}};
};

TEST(AacHuffmanBooks, ArePrefixFreeAndComplete) {
  for (const Book& book : AllBooks()) {
    SCOPED_TRACE(book.name);
    Trie trie;
    // Kraft sum in units of 2^-32 must come to exactly 1 for a complete code.
    uint64_t kraft = 0;
    for (int i = 0; i < book.count; ++i) {
      const aac::HuffCode& code = book.codes[i];
      ASSERT_GE(code.length, 1);
      ASSERT_LE(code.length, 19);
      // The trie looks at the low bits only, so stray bits above the length have to be caught
      // here.
      ASSERT_LT(code.codeword, 1u << code.length) << "index " << i;
      ASSERT_TRUE(trie.Insert(code.codeword, code.length, i)) << "index " << i;
      // A 1-bit code adds 2^31, so two of them would fill the whole sum. The length limit of 19
      // keeps the shift positive.
      kraft += uint64_t{1} << (32 - code.length);
    }
    EXPECT_EQ(kraft, uint64_t{1} << 32);
  }
}

TEST(AacHuffmanBooks, ConcatenatedCodewordsDecodeBackToTheirIndices) {
  for (const Book& book : AllBooks()) {
    SCOPED_TRACE(book.name);
    Trie trie;
    std::vector<uint8_t> bits;
    for (int i = 0; i < book.count; ++i) {
      ASSERT_TRUE(trie.Insert(book.codes[i].codeword, book.codes[i].length, i));
    }
    // Every index, then the same in reverse, as one stream.
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < book.count; ++k) {
        // The reversed pass gives each codeword different neighbours in the stream.
        int i = pass == 0 ? k : book.count - 1 - k;
        for (int b = book.codes[i].length - 1; b >= 0; --b) {
          bits.push_back((book.codes[i].codeword >> b) & 1);
        }
      }
    }
    size_t pos = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < book.count; ++k) {
        int expected = pass == 0 ? k : book.count - 1 - k;
        ASSERT_EQ(trie.Decode(bits, &pos), expected);
      }
    }
    EXPECT_EQ(pos, bits.size());
  }
}

TEST(AacHuffmanBooks, ScalefactorZeroDifferenceHasTheOneBitCode) {
  const aac::HuffCode& zero = aac::kScalefactorCodes[aac::kScalefactorDiffOffset];
  EXPECT_EQ(zero.length, 1);
  EXPECT_EQ(zero.codeword, 0u);
}

TEST(AacSpectralBooks, CountMatchesDimensionAndValueRange) {
  struct Expect {
    int dimension;
    bool is_signed;
    int largest_value;
  };
  const Expect expect[11] = {{4, true, 1},   {4, true, 1},   {4, false, 2}, {4, false, 2},
                             {2, true, 4},   {2, true, 4},   {2, false, 7}, {2, false, 7},
                             {2, false, 12}, {2, false, 12}, {2, false, 16}};
  for (int b = 1; b <= 11; ++b) {
    SCOPED_TRACE(b);
    const aac::SpectralCodebook& book = aac::SpectralBook(b);
    EXPECT_EQ(book.dimension, expect[b - 1].dimension);
    EXPECT_EQ(book.is_signed, expect[b - 1].is_signed);
    EXPECT_EQ(book.largest_value, expect[b - 1].largest_value);
    // Signed book 5 has the digits -4..4, so 9 per value and 81 pairs; unsigned book 11 has 0..16,
    // so 17 per value and 289 pairs.
    int per_value = book.is_signed ? 2 * book.largest_value + 1 : book.largest_value + 1;
    int count = 1;
    for (int d = 0; d < book.dimension; ++d) count *= per_value;
    EXPECT_EQ(book.count, count);
  }
}

TEST(AacSpectralBooks, AllZeroTupleIsTheShortestCodeOfSignedBooks) {
  // The zero tuple sits mid-table in signed books and is by far the most frequent symbol.
  for (int b : {1, 2, 5, 6}) {
    SCOPED_TRACE(b);
    const aac::SpectralCodebook& book = aac::SpectralBook(b);
    // Zero is the middle digit at every place: in book 5 the pair (0, 0) has index 4 * 9 + 4 = 40,
    // which is (81 - 1) / 2.
    int zero_index = (book.count - 1) / 2;
    for (int i = 0; i < book.count; ++i) {
      EXPECT_LE(book.codes[zero_index].length, book.codes[i].length);
    }
  }
}

TEST(AacBandOffsets, CoverTheWindowInIncreasingMultiplesOfFour) {
  const int long_bands[13] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40};
  const int short_bands[13] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15};
  for (int sf = 0; sf < 13; ++sf) {
    SCOPED_TRACE(sf);
    struct Case {
      const uint16_t* offsets;
      int count;
      int expected_count;
      int length;
    };
    // Starts at -1 so that a count the function failed to write can't pass.
    int n_long = -1, n_short = -1;
    const uint16_t* lo = aac::SwbOffsetsLong(sf, &n_long);
    const uint16_t* sh = aac::SwbOffsetsShort(sf, &n_short);
    for (const Case& c : {Case{lo, n_long, long_bands[sf], 1024},
                          Case{sh, n_short, short_bands[sf], 128}}) {
      ASSERT_NE(c.offsets, nullptr);
      ASSERT_EQ(c.count, c.expected_count);
      EXPECT_EQ(c.offsets[0], 0);
      EXPECT_EQ(c.offsets[c.count], c.length);
      for (int i = 0; i < c.count; ++i) {
        EXPECT_GT(c.offsets[i + 1], c.offsets[i]) << "band " << i;
        // Four-line codebooks rely on every band being a whole number of quads.
        EXPECT_EQ((c.offsets[i + 1] - c.offsets[i]) % 4, 0) << "band " << i;
      }
    }
  }
}

TEST(AacBandOffsets, ReservedSamplingIndicesHaveNoTables) {
  for (int sf : {-1, 13, 14, 15, 99}) {
    // A non-zero start shows that the function itself writes the 0.
    int n = 7;
    EXPECT_EQ(aac::SwbOffsetsLong(sf, &n), nullptr);
    EXPECT_EQ(n, 0);
    n = 7;
    EXPECT_EQ(aac::SwbOffsetsShort(sf, &n), nullptr);
    EXPECT_EQ(n, 0);
  }
}

TEST(AacSamplingRates, IndexAndRateRoundTripAndOddRatesMapToNearest) {
  // Stops before index 12, because the reverse lookup returns 0..11 only.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(aac::SamplingIndexForRate(aac::SamplingRate(i)), i);
  }
  EXPECT_EQ(aac::SamplingRate(12), 7350);
  EXPECT_EQ(aac::SamplingRate(15), 0);
  EXPECT_EQ(aac::SamplingIndexForRate(47000), 3);   // nearer 48000 than 44100
  // 45000 is 900 away from 44100 but 3000 away from 48000.
  EXPECT_EQ(aac::SamplingIndexForRate(45000), 4);
  EXPECT_EQ(aac::SamplingIndexForRate(192000), 0);
  EXPECT_EQ(aac::SamplingIndexForRate(6000), 11);
}

}  // namespace
