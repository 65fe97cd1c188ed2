#include "codecs/mpeg4common/vlc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace m4v {
namespace {

std::string Bits(const VlcCode& c) {
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += ((c.code >> i) & 1) ? '1' : '0';
  return s;
}

// A binary tree built bit by bit from the code words; building fails on a word that is a
// prefix of another (or repeats one), which is exactly the prefix-free property.
class CodeTree {
 public:
  // Returns false when `bits` collides with a word already in the tree.
  bool Add(const std::string& bits, int symbol) {
    int node = 0;
    for (char b : bits) {
      if (nodes_[node].symbol >= 0) return false;  // an earlier word is a prefix of this one
      int child = nodes_[node].child[b - '0'];
      if (child == 0) {
        child = static_cast<int>(nodes_.size());
        nodes_[node].child[b - '0'] = child;
        nodes_.push_back({});
      }
      node = child;
    }
    if (nodes_[node].symbol >= 0 || nodes_[node].child[0] || nodes_[node].child[1]) return false;
    nodes_[node].symbol = symbol;
    return true;
  }
  // Decodes one word from `bits` at `pos`; -1 on a path that leads nowhere.
  int Decode(const std::string& bits, size_t& pos) const {
    int node = 0;
    while (nodes_[node].symbol < 0) {
      if (pos >= bits.size()) return -1;
      node = nodes_[node].child[bits[pos++] - '0'];
      if (node == 0) return -1;
    }
    return nodes_[node].symbol;
  }

 private:
  struct Node {
    int child[2] = {0, 0};
    int symbol = -1;
  };
  std::vector<Node> nodes_{Node{}};
};

struct NamedTable {
  const char* name;
  std::vector<std::string> words;  // index = symbol
};

std::vector<std::string> Words(const VlcCode* codes, int n) {
  std::vector<std::string> w;
  for (int i = 0; i < n; ++i) w.push_back(Bits(codes[i]));
  return w;
}

// Coefficient tables as they appear in a stream: every event followed by its sign bit,
// and the escape code beside them.
std::vector<std::string> TcoefWords(const TcoefCode* t, int n, const VlcCode& escape) {
  std::vector<std::string> w;
  for (int i = 0; i < n; ++i) {
    w.push_back(Bits(t[i].vlc) + "0");
    w.push_back(Bits(t[i].vlc) + "1");
  }
  w.push_back(Bits(escape) + (escape.length == 4 ? "1" : ""));
  if (escape.length == 4) w.push_back(Bits(escape) + "0");
  return w;
}

std::vector<NamedTable> AllTables() {
  std::vector<std::string> mcbpcP = Words(kMcbpcInter, 21);
  for (const auto& c : kMcbpcInter4vQ) mcbpcP.push_back(Bits(c));
  return {
      {"mcbpc intra", Words(kMcbpcIntra, 9)},
      {"mcbpc inter", mcbpcP},
      {"cbpy", Words(kCbpy, 16)},
      {"mvd", Words(kMvd, 65)},
      {"dc size luma", Words(kDcSizeLuma, 13)},
      {"dc size chroma", Words(kDcSizeChroma, 13)},
      {"tcoef inter", TcoefWords(kTcoefInter, kTcoefCount, kTcoefEscape)},
      {"tcoef intra", TcoefWords(kTcoefIntra, kTcoefCount, kTcoefEscape)},
      {"tcoef advanced intra", TcoefWords(kTcoefAdvancedIntra, kTcoefCount, kTcoefEscape)},
      {"rvlc inter", TcoefWords(kRvlcInter, kRvlcCount, kRvlcEscape)},
      {"rvlc intra", TcoefWords(kRvlcIntra, kRvlcCount, kRvlcEscape)},
      {"modb", Words(kModb, 3)},
      {"mb type b", Words(kMbTypeB, 4)},
      {"dbquant", Words(kDbquant, 3)},
      {"intra mode", Words(kIntraModeAic, 3)},
  };
}

TEST(VlcTables, EveryTableIsPrefixFreeAndDecodesEveryWord) {
  std::mt19937 rng(7);
  for (const NamedTable& table : AllTables()) {
    SCOPED_TRACE(table.name);
    CodeTree tree;
    double kraft = 0;
    for (size_t i = 0; i < table.words.size(); ++i) {
      ASSERT_FALSE(table.words[i].empty());
      ASSERT_TRUE(tree.Add(table.words[i], static_cast<int>(i))) << "word " << i << " collides";
      kraft += std::ldexp(1.0, -static_cast<int>(table.words[i].size()));
    }
    EXPECT_LE(kraft, 1.0);
    // Every word, three times over in random order, written back to back and decoded.
    std::vector<int> order;
    for (int rep = 0; rep < 3; ++rep)
      for (size_t i = 0; i < table.words.size(); ++i) order.push_back(static_cast<int>(i));
    std::shuffle(order.begin(), order.end(), rng);
    std::string stream;
    for (int s : order) stream += table.words[s];
    size_t pos = 0;
    for (int s : order) ASSERT_EQ(tree.Decode(stream, pos), s);
    EXPECT_EQ(pos, stream.size());
  }
}

TEST(VlcTables, CodeValuesFitTheirLengths) {
  auto check = [](const VlcCode& c) {
    EXPECT_GT(c.length, 0);
    EXPECT_LE(c.length, 16);
    EXPECT_LT(c.code, 1u << c.length);
  };
  for (const auto* t : {kTcoefInter, kTcoefIntra, kTcoefAdvancedIntra})
    for (int i = 0; i < kTcoefCount; ++i) check(t[i].vlc);
  for (const auto* t : {kRvlcInter, kRvlcIntra})
    for (int i = 0; i < kRvlcCount; ++i) check(t[i].vlc);
  for (const auto& c : kMvd) check(c);
  for (const auto& c : kMcbpcInter) check(c);
}

// Known words from the published tables, one per shape of entry, so a table that is
// prefix-free but assigns words to the wrong symbols is caught.
TEST(VlcTables, SpotWords) {
  struct Case {
    const char* name;
    VlcCode code;
    const char* bits;
  };
  const Case cases[] = {
      {"mcbpc intra stuffing", kMcbpcIntra[kMcbpcIntraStuffing], "000000001"},
      {"mcbpc inter stuffing", kMcbpcInter[kMcbpcInterStuffing], "000000001"},
      {"mcbpc inter intra cbpc 3", kMcbpcInter[15], "0000011"},
      {"mcbpc inter 4v cbpc 0", kMcbpcInter[8], "010"},
      {"cbpy intra 15", kCbpy[15], "11"},
      {"cbpy intra 0", kCbpy[0], "0011"},
      {"mvd 0", kMvd[32], "1"},
      {"mvd +1", kMvd[33], "010"},
      {"mvd -1", kMvd[31], "011"},
      {"mvd +32", kMvd[64], "0000000000100"},
      {"mvd -17", kMvd[15], "00000010111"},
      {"dc luma 0", kDcSizeLuma[0], "011"},
      {"dc luma 12", kDcSizeLuma[12], "00000000001"},
      {"dc chroma 12", kDcSizeChroma[12], "000000000001"},
      {"escape", kTcoefEscape, "0000011"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bits(c.code), c.bits) << c.name;
}

struct Event {
  int last, run, level;
  const char* bits;
};

const TcoefCode* Find(const TcoefCode* t, int n, int last, int run, int level) {
  for (int i = 0; i < n; ++i)
    if (t[i].last == last && t[i].run == run && t[i].level == level) return &t[i];
  return nullptr;
}

TEST(VlcTables, CoefficientEventsHaveTheirPublishedWords) {
  const Event inter[] = {{0, 0, 1, "10"},       {0, 0, 2, "1111"},        {0, 1, 1, "110"},
                         {0, 26, 1, "000001010111"}, {1, 0, 1, "0111"},  {1, 40, 1, "000001011111"},
                         {0, 0, 12, "00000100000"}};
  const Event intra[] = {{0, 0, 1, "10"},  {0, 0, 2, "110"},  {0, 1, 1, "1110"},
                         {0, 0, 27, "000001010010"}, {1, 0, 1, "0111"}, {1, 20, 1, "000001011111"}};
  const Event aic[] = {{0, 0, 1, "10"}, {0, 0, 2, "110"}, {0, 1, 1, "1111"}, {1, 0, 1, "0111"}};
  const Event rvlcIntra[] = {{0, 0, 1, "110"}, {0, 0, 2, "111"}, {0, 1, 1, "0001"}, {1, 0, 1, "1011"}};
  const Event rvlcInter[] = {{0, 0, 1, "110"}, {0, 1, 1, "111"}, {0, 0, 2, "0001"}, {1, 44, 1, "011111101111101"}};
  struct Set {
    const TcoefCode* table;
    int n;
    const Event* events;
    size_t count;
  };
  const Set sets[] = {{kTcoefInter, kTcoefCount, inter, std::size(inter)},
                      {kTcoefIntra, kTcoefCount, intra, std::size(intra)},
                      {kTcoefAdvancedIntra, kTcoefCount, aic, std::size(aic)},
                      {kRvlcIntra, kRvlcCount, rvlcIntra, std::size(rvlcIntra)},
                      {kRvlcInter, kRvlcCount, rvlcInter, std::size(rvlcInter)}};
  for (const Set& s : sets) {
    for (size_t i = 0; i < s.count; ++i) {
      const Event& e = s.events[i];
      const TcoefCode* c = Find(s.table, s.n, e.last, e.run, e.level);
      ASSERT_NE(c, nullptr) << e.last << "/" << e.run << "/" << e.level;
      EXPECT_EQ(Bits(c->vlc), e.bits) << e.last << "/" << e.run << "/" << e.level;
    }
  }
}

// Each table holds each (last, run, level) once, and for a given (last, run) its levels are
// 1..max without gaps: what the escape modes rely on.
TEST(VlcTables, EventsAreUniqueAndLevelsContiguous) {
  for (const auto* t : {kTcoefInter, kTcoefIntra, kTcoefAdvancedIntra}) {
    std::set<std::array<int, 3>> seen;
    std::map<std::pair<int, int>, int> maxLevel;
    for (int i = 0; i < kTcoefCount; ++i) {
      EXPECT_TRUE(seen.insert({t[i].last, t[i].run, t[i].level}).second);
      auto& m = maxLevel[{t[i].last, t[i].run}];
      m = std::max(m, int{t[i].level});
    }
    for (auto [key, max] : maxLevel)
      for (int level = 1; level <= max; ++level)
        EXPECT_TRUE(seen.count({key.first, key.second, level})) << key.first << "/" << key.second;
  }
}

// The escape helpers must agree with the tables they summarise.
TEST(VlcTables, MaxLevelAndMaxRunMatchTheTables) {
  struct Case {
    const TcoefCode* table;
    const uint8_t (*maxLevel)[64];
    const int8_t (*maxRun)[32];
  };
  const Case cases[] = {{kTcoefInter, kTcoefInterMaxLevel, kTcoefInterMaxRun},
                        {kTcoefIntra, kTcoefIntraMaxLevel, kTcoefIntraMaxRun}};
  for (const Case& c : cases) {
    int level[2][64] = {};
    int run[2][32];
    std::fill(&run[0][0], &run[0][0] + 64, -1);
    for (int i = 0; i < kTcoefCount; ++i) {
      const TcoefCode& e = c.table[i];
      level[e.last][e.run] = std::max(level[e.last][e.run], int{e.level});
      run[e.last][e.level] = std::max(run[e.last][e.level], int{e.run});
    }
    for (int last = 0; last < 2; ++last) {
      for (int r = 0; r < 64; ++r) EXPECT_EQ(c.maxLevel[last][r], level[last][r]) << last << " run " << r;
      for (int l = 0; l < 32; ++l) EXPECT_EQ(c.maxRun[last][l], run[last][l]) << last << " level " << l;
    }
  }
}

TEST(VlcTables, ScansArePermutationsStartingAtDc) {
  for (const uint8_t* scan : kScans) {
    std::set<int> s(scan, scan + 64);
    EXPECT_EQ(s.size(), 64u);
    EXPECT_EQ(*s.rbegin(), 63);
    EXPECT_EQ(scan[0], 0);
    EXPECT_EQ(scan[63], 63);
  }
  // The alternate-horizontal scan covers the first row before it leaves rows 0 and 1.
  EXPECT_EQ(kScanAlternateHorizontal[3], 3);
  EXPECT_EQ(kScanAlternateVertical[3], 24);
}

}  // namespace
}  // namespace m4v
