// The SBR codebooks: complete prefix codes of the right sizes, and trees that read back every
// codeword.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/aacdec/sbr/huffman_books.h"

namespace aactest {
namespace {

using aac::SbrBook;
using aac::SbrBookId;
using aac::SbrCodebook;
using aac::SbrCodeword;

struct BookCase {
  SbrBookId id;
  int size;
  int lav;
};

constexpr BookCase kBooks[] = {
    {aac::kSbrEnvLevel15Time, 121, 60},  {aac::kSbrEnvLevel15Freq, 121, 60},
    {aac::kSbrEnvBalance15Time, 49, 24}, {aac::kSbrEnvBalance15Freq, 49, 24},
    {aac::kSbrEnvLevel30Time, 63, 31},   {aac::kSbrEnvLevel30Freq, 63, 31},
    {aac::kSbrEnvBalance30Time, 25, 12}, {aac::kSbrEnvBalance30Freq, 25, 12},
    {aac::kSbrNoiseLevel30Time, 63, 31}, {aac::kSbrNoiseBalance30Time, 25, 12},
};

std::string Bits(const SbrCodeword& w) {
  std::string s;
  for (int b = w.length - 1; b >= 0; --b) s += ((w.code >> b) & 1) ? '1' : '0';
  return s;
}

TEST(SbrHuffmanBooks, AreCompletePrefixCodesOfTheRightSize) {
  for (const BookCase& c : kBooks) {
    SCOPED_TRACE(c.id);
    const SbrCodebook& book = SbrBook(c.id);
    ASSERT_EQ(book.size, c.size);
    ASSERT_EQ(book.lav, c.lav);
    std::vector<std::string> words;
    uint64_t kraft = 0;  // sum of 2^(32 - length): complete when it is 2^32
    for (int i = 0; i < book.size; ++i) {
      const SbrCodeword& w = book.words[i];
      ASSERT_GE(w.length, 1);
      ASSERT_LE(w.length, 20);
      ASSERT_LT(w.code, 1u << w.length);
      kraft += uint64_t{1} << (32 - w.length);
      words.push_back(Bits(w));
    }
    EXPECT_EQ(kraft, uint64_t{1} << 32);
    // Sorted, a codeword that prefixes another sits right before one it prefixes.
    std::sort(words.begin(), words.end());
    for (size_t i = 1; i < words.size(); ++i) {
      EXPECT_NE(words[i].compare(0, words[i - 1].size(), words[i - 1]), 0) << words[i - 1] << " " << words[i];
    }
    aac::SbrHuffmanTree tree;
    EXPECT_TRUE(aac::SbrBuildTree(book, &tree));
    EXPECT_EQ(tree.count, book.size - 1);
  }
}

// Packs codewords most significant bit first.
std::vector<uint8_t> Pack(const std::vector<SbrCodeword>& words, size_t* bits) {
  std::vector<uint8_t> out;
  *bits = 0;
  for (const SbrCodeword& w : words) {
    for (int b = w.length - 1; b >= 0; --b, ++*bits) {
      if ((*bits & 7) == 0) out.push_back(0);
      if ((w.code >> b) & 1) out.back() |= static_cast<uint8_t>(0x80 >> (*bits & 7));
    }
  }
  return out;
}

TEST(SbrHuffmanBooks, TreesReadBackEveryCodewordAndStopAtTheEnd) {
  for (const BookCase& c : kBooks) {
    SCOPED_TRACE(c.id);
    const SbrCodebook& book = SbrBook(c.id);
    // Every codeword, in an order that mixes long and short ones.
    std::vector<int> order;
    for (int i = 0; i < book.size; ++i) order.push_back((i * 37 + 11) % book.size);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    ASSERT_EQ(static_cast<int>(order.size()), book.size);
    for (int i = 0; i < book.size; ++i) order[i] = (i * 37 + 11) % book.size;
    std::vector<SbrCodeword> words;
    for (int i : order) words.push_back(book.words[i]);
    size_t bits = 0;
    const std::vector<uint8_t> data = Pack(words, &bits);
    aac::AacBitReader r;
    ASSERT_EQ(aac::BitReaderInit(&r, data.data(), data.size()), 0);
    for (int i : order) ASSERT_EQ(aac::SbrReadDelta(&r, aac::SbrTree(c.id)), i - book.lav);
    EXPECT_EQ(r.pos, bits);
    EXPECT_FALSE(r.overrun);
    // The same run read in one call, doubled as balance values are.
    std::vector<int16_t> run(order.size());
    ASSERT_EQ(aac::BitReaderInit(&r, data.data(), data.size()), 0);
    aac::SbrReadDeltas(&r, aac::SbrTree(c.id), book.size, 2, run.data());
    for (int i = 0; i < book.size; ++i) ASSERT_EQ(run[i], 2 * (order[i] - book.lav)) << i;
    EXPECT_EQ(r.pos, bits);
    EXPECT_FALSE(r.overrun);
    // One codeword more than the buffer holds runs past its end.
    ASSERT_EQ(aac::BitReaderInit(&r, data.data(), data.size()), 0);
    aac::SbrReadDeltas(&r, aac::SbrTree(c.id), book.size + 1 + static_cast<int>(data.size() * 8 - bits), 1,
                       std::vector<int16_t>(book.size + 64).data());
    EXPECT_TRUE(r.overrun);

    // The longest codeword cut short: the walk ends at the buffer's end with the overrun flag.
    const SbrCodeword* longest = std::max_element(
        book.words, book.words + book.size, [](const SbrCodeword& a, const SbrCodeword& b) { return a.length < b.length; });
    const std::vector<uint8_t> cut = Pack({*longest}, &bits);
    if (bits <= 8) continue;  // no whole byte before its last bit
    aac::AacBitReader short_reader;
    ASSERT_EQ(aac::BitReaderInit(&short_reader, cut.data(), (bits - 1) / 8), 0);
    aac::SbrReadDelta(&short_reader, aac::SbrTree(c.id));
    EXPECT_TRUE(short_reader.overrun);
  }
}

// The cursor that envelope and noise reading use: raw fields of every width between the
// codewords, from every bit offset, to the buffer's last bit, with and without zero bytes it
// may load past the end; the reads and the position must equal what was written.
TEST(SbrHuffmanBooks, CursorReadsFieldsAndCodewordsToTheEnd) {
  for (const BookCase& c : kBooks) {
    SCOPED_TRACE(c.id);
    const SbrCodebook& book = SbrBook(c.id);
    for (int offset = 0; offset < 8; ++offset) {
      for (size_t slack : {size_t{0}, size_t{8}}) {
        SCOPED_TRACE(offset * 100 + static_cast<int>(slack));
        // offset bits, then (field of width 1..32, codeword) pairs over every codeword.
        std::vector<SbrCodeword> words;
        if (offset > 0) words.push_back({0x55u & ((1u << offset) - 1), static_cast<uint8_t>(offset)});
        std::vector<uint32_t> fields;
        for (int i = 0; i < book.size; ++i) {
          const int width = 1 + (i * 7) % 32;
          const uint32_t value = static_cast<uint32_t>((0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1)) >> (64 - width));
          fields.push_back(value);
          words.push_back({value, static_cast<uint8_t>(width)});
          words.push_back(book.words[(i * 37 + 11) % book.size]);
        }
        size_t bits = 0;
        const std::vector<uint8_t> packed = Pack(words, &bits);
        // Exactly the packed bytes, then `slack` zero bytes the reader is not given.
        std::vector<uint8_t> data(packed);
        data.resize(packed.size() + slack, 0);
        aac::AacBitReader r;
        ASSERT_EQ(aac::BitReaderInit(&r, data.data(), packed.size()), 0);
        aac::BitReaderSkip(&r, static_cast<size_t>(offset));
        aac::SbrBitCursor cursor(&r, slack);
        for (int i = 0; i < book.size; ++i) {
          const int width = 1 + (i * 7) % 32;
          ASSERT_EQ(cursor.Bits(width), fields[i]) << i;
          ASSERT_EQ(cursor.Delta(aac::SbrTree(c.id)), (i * 37 + 11) % book.size - book.lav) << i;
        }
        cursor.Sync();
        EXPECT_EQ(r.pos, bits);
        EXPECT_FALSE(r.overrun);
        // The buffer's zero bits after the last byte's end, then a codeword past the end.
        aac::SbrBitCursor tail(&r, slack);
        const int left = static_cast<int>(packed.size() * 8 - bits);
        if (left > 0) {
          EXPECT_EQ(tail.Bits(left), 0u);
        }
        tail.Delta(aac::SbrTree(c.id));
        tail.Sync();
        EXPECT_TRUE(r.overrun);

        // Every codeword back to back, read as one run of deltas (the loop that leaves the
        // rare codewords and the reader's last bits to the single reads), then one past the end.
        std::vector<SbrCodeword> run_words(words.begin(), words.begin() + (offset > 0 ? 1 : 0));
        for (int i = 0; i < book.size; ++i) run_words.push_back(book.words[(i * 37 + 11) % book.size]);
        const std::vector<uint8_t> run_packed = Pack(run_words, &bits);
        std::vector<uint8_t> run_data(run_packed);
        run_data.resize(run_packed.size() + slack, 0);
        ASSERT_EQ(aac::BitReaderInit(&r, run_data.data(), run_packed.size()), 0);
        aac::BitReaderSkip(&r, static_cast<size_t>(offset));
        std::vector<int16_t> values(book.size + 1, 99);
        aac::SbrBitCursor run_cursor(&r, slack);
        run_cursor.Deltas(aac::SbrTree(c.id), 2, values.data(), book.size);
        run_cursor.Sync();
        for (int i = 0; i < book.size; ++i) ASSERT_EQ(values[i], 2 * ((i * 37 + 11) % book.size - book.lav)) << i;
        EXPECT_EQ(values[book.size], 99);  // nothing written past the run
        EXPECT_EQ(r.pos, bits);
        EXPECT_FALSE(r.overrun);
        const int zeros = static_cast<int>(run_packed.size() * 8 - bits);
        aac::SbrBitCursor past(&r, slack);
        past.Deltas(aac::SbrTree(c.id), 1, values.data(), 1 + zeros);
        past.Sync();
        EXPECT_TRUE(r.overrun);

        // Fields of every width (32 leaves the fewest bits in the cursor's register), each
        // followed by a first value (a codeword or a 7-bit field) and a short run of deltas.
        std::vector<SbrCodeword> mixed(words.begin(), words.begin() + (offset > 0 ? 1 : 0));
        std::vector<int> expected;
        for (int i = 0; i < book.size; ++i) {
          const int width = 32 - i % 32;
          mixed.push_back({fields[i] & static_cast<uint32_t>((uint64_t{1} << width) - 1), static_cast<uint8_t>(width)});
          const int first = (i * 53 + 5) % book.size;
          mixed.push_back(i & 1 ? book.words[first] : SbrCodeword{static_cast<uint32_t>(first & 127), 7});
          expected.push_back(i & 1 ? first - book.lav : first & 127);
          for (int k = 0; k < 1 + i % 3; ++k) {
            const int w = (i * 37 + k * 11 + 3) % book.size;
            mixed.push_back(book.words[w]);
            expected.push_back(w - book.lav);
          }
        }
        const std::vector<uint8_t> mixed_packed = Pack(mixed, &bits);
        std::vector<uint8_t> mixed_data(mixed_packed);
        mixed_data.resize(mixed_packed.size() + slack, 0);
        ASSERT_EQ(aac::BitReaderInit(&r, mixed_data.data(), mixed_packed.size()), 0);
        aac::BitReaderSkip(&r, static_cast<size_t>(offset));
        aac::SbrBitCursor mixed_cursor(&r, slack);
        size_t next = 0;
        for (int i = 0; i < book.size; ++i) {
          const int width = 32 - i % 32;
          ASSERT_EQ(mixed_cursor.Bits(width), fields[i] & static_cast<uint32_t>((uint64_t{1} << width) - 1)) << i;
          ASSERT_EQ(mixed_cursor.First<7>(aac::SbrTree(c.id), (i & 1) != 0), expected[next++]) << i;
          int16_t run[3] = {99, 99, 99};
          mixed_cursor.Deltas(aac::SbrTree(c.id), 1, run, 1 + i % 3);
          for (int k = 0; k < 1 + i % 3; ++k) ASSERT_EQ(run[k], expected[next++]) << i << " " << k;
        }
        mixed_cursor.Sync();
        EXPECT_EQ(r.pos, bits);
        EXPECT_FALSE(r.overrun);
      }
    }
  }
}

TEST(SbrHuffmanBooks, TreeBuildRefusesBooksThatAreNotCompletePrefixCodes) {
  const SbrCodeword incomplete[] = {{0, 1}, {2, 2}, {6, 3}};        // 111 missing
  const SbrCodeword not_prefix[] = {{0, 1}, {0, 2}, {2, 2}, {3, 2}};  // 0 prefixes 00
  const SbrCodeword repeated[] = {{0, 1}, {2, 2}, {2, 2}};
  const SbrCodeword complete[] = {{0, 1}, {2, 2}, {3, 2}};
  struct Case {
    const SbrCodeword* words;
    int size;
    bool builds;
  } cases[] = {{incomplete, 3, false}, {not_prefix, 4, false}, {repeated, 3, false}, {complete, 3, true}};
  for (const Case& c : cases) {
    aac::SbrHuffmanTree tree;
    EXPECT_EQ(aac::SbrBuildTree(SbrCodebook{c.words, c.size, c.size / 2}, &tree), c.builds) << c.size;
  }
}

}  // namespace
}  // namespace aactest
