// Trees built from code lists, the bit reader's edges and the gain conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/wma/internal/format_tables.h"
#include "codecs/wma/internal/state.h"
#include "codecs/wma/tests/stream_writer.h"

namespace {

struct List {
  std::vector<uint32_t> codes;
  std::vector<uint8_t> lengths;
  wma::CodeList View() const { return {codes.data(), lengths.data(), static_cast<int>(codes.size())}; }
};

// Canonical code from lengths.
List Canonical(const std::vector<int>& lengths) {
  List l;
  uint32_t code = 0;
  int prevLen = 0;
  std::vector<int> order(lengths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
  l.codes.assign(lengths.size(), 0);
  l.lengths.assign(lengths.size(), 0);
  for (int i : order) {
    code <<= (lengths[i] - prevLen);
    prevLen = lengths[i];
    l.codes[i] = code++;
    l.lengths[i] = static_cast<uint8_t>(lengths[i]);
  }
  return l;
}

// Decodes every symbol of the list, each followed by filler bits, and checks symbol and length.
void ExpectDecodesEverySymbol(const wma::CodeList& list) {
  wma::HuffmanTree tree;
  ASSERT_TRUE(wma::BuildHuffmanTree(list, &tree));
  wmatest::BitWriter w;
  for (int s = 0; s < list.count; ++s) wmatest::PutCode(w, list, s);
  const std::vector<uint8_t> bytes = w.Take(0);
  wma::BitReader r;
  r.StartPacket(bytes.data(), bytes.size());
  r.SetEnd();
  for (int s = 0; s < list.count; ++s) {
    int len = 0, sym = -1;
    ASSERT_EQ(wma::HuffmanDecode(r, tree, &len, &sym), 0) << s;
    ASSERT_EQ(sym, s);
    ASSERT_EQ(len, list.lengths[s]);
    ASSERT_EQ(r.Skip(len), 0);
  }
}

TEST(WmaHuffman, TreesDecodeEveryCodeIncludingEscapedSymbolsAndLongCodes) {
  // Odd lengths end inside a two-bit step; lengths past 16 use one-bit steps; 22 is the longest.
  std::vector<int> skewed = {1, 3, 3, 4, 4, 5, 5, 5, 22, 22};
  for (int len = 6; len <= 21; ++len) skewed.push_back(len);
  const List a = Canonical(skewed);
  EXPECT_EQ(wma::KraftSum(a.View()), uint64_t{1} << 22);
  ExpectDecodesEverySymbol(a.View());
  // The largest run-level code has 1338 symbols: those from 1020 up go through escapes.
  const wma::FormatTables& t = wmatest::SyntheticTables();
  ExpectDecodesEverySymbol(t.runLevel[1][0].code);
  ExpectDecodesEverySymbol(t.exponent);
  ExpectDecodesEverySymbol(t.noisePower);
}

TEST(WmaHuffman, RefusesListsThatAreNotCompletePrefixCodes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> codes;
    std::vector<uint8_t> lengths;
  };
  const Case cases[] = {
      {"incomplete", {0, 2}, {1, 2}},
      {"over-full", {0, 1, 1}, {1, 1, 2}},
      {"prefix of another", {0, 1, 0, 1}, {1, 1, 2, 2}},
      {"code wider than its length", {0, 5}, {1, 1}},
      {"longer than 22 bits", {0, 1}, {1, 23}},
  };
  for (const Case& c : cases) {
    const wma::CodeList list{c.codes.data(), c.lengths.data(), static_cast<int>(c.codes.size())};
    wma::HuffmanTree tree;
    EXPECT_FALSE(wma::BuildHuffmanTree(list, &tree)) << c.what;
  }
}

TEST(WmaBitReader, ReadsAcrossBytesAndPeeksZerosPastTheEnd) {
  const uint8_t data[] = {0xA5, 0x3C, 0xF0};
  wma::BitReader r;
  r.StartPacket(data, sizeof data);
  uint32_t v = 0;
  ASSERT_EQ(r.Read(3, &v), 0);
  EXPECT_EQ(v, 5u);
  ASSERT_EQ(r.Read(9, &v), 0);
  EXPECT_EQ(v, 0x053u);  // 0 0101 0011
  EXPECT_EQ(r.Read(13, &v), WMA_E_NEED_INPUT);  // 12 bits left: nothing is taken
  ASSERT_EQ(r.Peek(23, &v), 0);
  EXPECT_EQ(v, 0xCF000000u);  // 1100 1111 0000 then zeros
  ASSERT_EQ(r.Read(12, &v), 0);
  EXPECT_EQ(v, 0xCF0u);
  EXPECT_EQ(r.Peek(1, &v), WMA_E_NEED_INPUT);
  r.SetEnd();
  EXPECT_EQ(r.Peek(23, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(r.Ensure(8), 0);
}

// Random run-level data (short and long codes, escapes, both signs, the end symbol) decoded
// with the two-level lookup and by the tree walk alone: both give the levels written, stop at
// the same bit of a packet cut short, and refuse a run past the coded count.
TEST(WmaRunLevel, WholePairLookupDecodesAsTheTreeWalk) {
  const wma::FormatTables* builtin = wma::BuiltinFormatTables();
  const wma::FormatTables* sets[] = {&wmatest::SyntheticTables(), builtin};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const wma::FormatTables* t : sets) {
    if (!t) continue;
    for (int set = 0; set < 3; ++set) {
      for (int ab = 0; ab < 2; ++ab) {
        const wma::RunLevelCode& code = t->runLevel[set][ab];
        wma::Decoder d;
        d.p.log2Frame = 11;
        d.escapeBits = 12;
        wma::RunLevelTables& rl = d.runLevel[0];
        ASSERT_TRUE(wma::BuildHuffmanTree(code.code, &rl.tree));
        rl.runs = code.runs;
        rl.levels = code.levels;
        rl.pairs = code.pairs;
        wma::BuildRunLevelLookup(&rl);
        ASSERT_FALSE(rl.whole.empty());
        const int count = 2048;
        std::vector<int32_t> expected(count, 0);
        wmatest::BitWriter w;
        int pos = 0;
        const bool overrun = set == 2 && ab == 1;  // this case ends with a run past the count
        bool overran = false;
        while (pos < count) {
          const uint32_t r = next() >> 8;
          const bool escaped = r % 16 == 0;
          const bool positive = r >> 20 & 1;
          // Mostly frequent (short) codes, sometimes any.
          const int s = escaped ? 0 : 2 + static_cast<int>((r >> 4) % (r % 3 ? 24u : static_cast<uint32_t>(code.pairs)));
          const int run = escaped ? static_cast<int>(r >> 4) % 8 : code.runs[s - 2];
          const int level = escaped ? static_cast<int>((r >> 8) % 4000) + 1 : code.levels[s - 2];
          const bool last = pos + run >= count;
          if (last && !overrun) {
            wmatest::PutCode(w, code.code, 1);  // the rest is zero
            break;
          }
          wmatest::PutCode(w, code.code, s);
          if (escaped) {
            w.Put(static_cast<uint32_t>(level), d.escapeBits);
            w.Put(static_cast<uint32_t>(run) << 1 | positive, d.p.log2Frame + 1);
          } else {
            w.Put(positive, 1);
          }
          if (last) {
            overran = true;
            break;
          }
          pos += run;
          expected[pos++] = positive ? level : -level;
        }
        w.Align();
        const std::vector<uint8_t> bytes = w.Take(0);
        SCOPED_TRACE(testing::Message() << (t == builtin ? "built-in" : "synthetic") << " set " << set + 1 << " table " << ab);
        const std::vector<uint32_t> lookup = rl.whole;
        std::vector<int32_t> got[2];
        int32_t results[2] = {};
        // Packets cut short (codes, signs and escapes broken off at the end), then the whole
        // data: the lookup gives up where the walk does, at the same bit.
        for (const size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, bytes.size() / 2, size_t{0}}) {
          size_t positions[2] = {};
          for (int walk = 0; walk < 2; ++walk) {
            rl.whole = walk ? std::vector<uint32_t>() : lookup;
            wma::ChannelState& c = d.ch[0];
            c.codedCount = count;
            c.levels.assign(count, 0);
            c.stored.assign(count, 0);
            d.reader.Clear();
            d.reader.StartPacket(bytes.data(), bytes.size() - cut);
            if (cut == 0) d.reader.SetEnd();
            results[walk] = wma::DecodeRunLevel(d, 0);
            got[walk] = c.levels;
            got[walk].push_back(c.storedCount);
            positions[walk] = d.reader.Position();
          }
          SCOPED_TRACE(testing::Message() << "cut " << cut);
          EXPECT_EQ(results[0], results[1]);
          EXPECT_EQ(got[0], got[1]);
          EXPECT_EQ(positions[0], positions[1]);
          if (cut) {
            EXPECT_EQ(results[0], WMA_E_NEED_INPUT);
          }
        }
        got[0].pop_back();
        if (overran) {
          EXPECT_EQ(results[0], WMA_E_CORRUPT);
        } else {
          EXPECT_EQ(results[0], 0);
          EXPECT_EQ(got[0], expected);
        }
      }
    }
  }
}

double Value(wma::Scaled s) { return std::ldexp(static_cast<double>(s.mantissa), -s.bits); }

TEST(WmaGain, QuantisationStepFollowsTheDecibelRules) {
  EXPECT_DOUBLE_EQ(Value(wma::DecibelStep(20)), 10.0);
  for (int g : {18, 33, 60, 99, 145, 146, 150, 156})
    EXPECT_NEAR(Value(wma::DecibelStep(g)) / std::pow(10.0, g / 20.0), 1.0, 1e-7) << g;
  // Small and negative gains take fixed mantissas.
  EXPECT_NEAR(Value(wma::DecibelStep(0)), 1.7389, 1e-4);
  EXPECT_NEAR(Value(wma::DecibelStep(8)), 3.4778, 1e-4);
  EXPECT_NEAR(Value(wma::DecibelStep(17)), 6.9556, 1e-4);
  EXPECT_NEAR(Value(wma::DecibelStep(-1)), 0.7659, 1e-4);
  EXPECT_NEAR(Value(wma::DecibelStep(-8)), 1.5318, 1e-4);
  // Past 2^26 the 32-bit mantissa with five fraction bits saturates, positive.
  for (int g : {160, 200, 100000}) EXPECT_NEAR(Value(wma::DecibelStep(g)), 2147483647.0 / 32, 64) << g;
  for (int d : {-40, -1, 0, 1, 15, 16, 71, 200})
    EXPECT_NEAR(Value(wma::ExponentWeight(d)) / std::pow(10.0, -d / 16.0), 1.0, 1e-8) << d;
}

}  // namespace

namespace {

TEST(WmaHuffman, BuiltInTablesAreCompleteCodesOfTheFormatsSizes) {
  const wma::FormatTables* t = wma::BuiltinFormatTables();
  if (!t) GTEST_SKIP() << "the format's code tables are not part of this build";
  wma::HuffmanTree tree;
  EXPECT_EQ(t->exponent.count, 121);
  EXPECT_TRUE(wma::BuildHuffmanTree(t->exponent, &tree));
  EXPECT_EQ(t->noisePower.count, 37);
  EXPECT_TRUE(wma::BuildHuffmanTree(t->noisePower, &tree));
  for (int set = 0; set < 3; ++set) {
    for (int ab = 0; ab < 2; ++ab) {
      const wma::RunLevelCode& c = t->runLevel[set][ab];
      EXPECT_EQ(c.pairs, wma::kRunLevelPairs[set][ab]) << set << ab;
      EXPECT_EQ(c.code.count, c.pairs + 2) << set << ab;
      EXPECT_TRUE(wma::BuildHuffmanTree(c.code, &tree)) << set << ab;
    }
  }
}

}  // namespace
