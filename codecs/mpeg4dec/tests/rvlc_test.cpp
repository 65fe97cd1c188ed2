// Backward pass over reversible-code texture partitions: the macroblock starts it finds, what
// damage it survives, and which macroblocks the two passes keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/rvlc.h"
#include "codecs/mpeg4dec/internal/streamfile.h"
#include "codecs/mpeg4dec/internal/vlc.h"

namespace m4vdec {
namespace {

struct Ev {
  int last, run, level;
  bool negative;
};

std::string FixedBits(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

std::string encode(bool intra, const Ev& e) {
  const m4v::TcoefCode* t = intra ? m4v::kRvlcIntra : m4v::kRvlcInter;
  for (int i = 0; i < m4v::kRvlcCount; ++i)
    if (t[i].last == e.last && t[i].run == e.run && t[i].level == e.level)
      return FixedBits(t[i].vlc.code, t[i].vlc.length) + (e.negative ? "1" : "0");
  // Escape: 0000 1, last, run, marker, level, marker, 0000, sign.
  return "00001" + FixedBits(e.last, 1) + FixedBits(e.run, 6) + "1" + FixedBits(e.level, 11) + "1" + "0000" +
         (e.negative ? "1" : "0");
}

struct TestMb {
  int type;
  int cbp;
  std::vector<std::vector<Ev>> blocks;  // one list per coded block, in block order
};

// Three macroblocks: inter with common codes and an escape, intra with its DC in the
// texture, an uncoded inter one, and inter again.
std::vector<TestMb> sample() {
  return {
      {kMbInter, 0b100001, {{{0, 0, 3, false}, {0, 2, 1, true}, {1, 5, 1, false}}, {{1, 0, 1, true}}}},
      {kMbIntra, 0b010010, {{{0, 0, 12, false}, {0, 1, 2, true}, {1, 0, 1, false}}, {{0, 0, 700, true}, {1, 3, 1, false}}}},
      {kMbInter, 0, {}},
      {kMbInter, 0b111000, {{{1, 0, 2, false}}, {{0, 1, 1, false}, {1, 0, 1, true}}, {{1, 40, 300, false}}}},
  };
}

struct Built {
  std::vector<uint8_t> data;  // exactly the texture's bytes
  std::vector<MbInfo> mbs;
  std::vector<int64_t> starts;
  int64_t end = 0;
};

Built build(const std::vector<TestMb>& mbs, int prefixBits = 5) {
  std::string bits(prefixBits, '1');
  Built b;
  for (const TestMb& t : mbs) {
    b.starts.push_back(static_cast<int64_t>(bits.size()));
    MbInfo m{};
    m.mbType = t.type;
    m.cbp = t.cbp;
    m.quant = 4;
    b.mbs.push_back(m);
    for (const auto& block : t.blocks)
      for (const Ev& e : block) bits += encode(isIntraType(t.type), e);
  }
  b.end = static_cast<int64_t>(bits.size());
  bits += "0111";  // stuffing up to the byte boundary is not part of the texture
  while (bits.size() % 8) bits += '1';
  b.data.assign(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') b.data[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return b;
}

TEST(ReversibleBackward, UndamagedPartitionAgreesWithForwardDecoding) {
  Built b = build(sample());
  const uint32_t n = static_cast<uint32_t>(b.mbs.size());
  // DC of intra blocks in the texture (threshold 0), so every intra block starts at 0.
  EXPECT_EQ(rvlcScanBackward(b.data.data(), 5, b.end, b.mbs.data(), n, 0), 0u);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(b.mbs[i].textureStart, b.starts[i]) << "macroblock " << i;

  // The forward decoders, started where the backward pass says, end where the next one starts.
  M4VDecState s;
  alignas(8) int16_t block[64];
  s.coefficientBlock = block;
  s.mpeg4Mode = 1;
  installDequantOps(s);
  bitsInit(s.bits, b.data.data(), static_cast<uint32_t>(b.data.size()));
  for (uint32_t i = 0; i < n; ++i) {
    bitsSeek(s.bits, b.mbs[i].textureStart);
    for (int blk = 0; blk < 6; ++blk) {
      if (!(b.mbs[i].cbp & (1 << (5 - blk)))) continue;
      std::memset(block, 0, sizeof(block));
      const int r = isIntraType(b.mbs[i].mbType) ? s.dequantOps.intraRvlc(s, 0, 0, 4)
                                                 : s.dequantOps.interRvlc(s, 0, 4, nullptr);
      ASSERT_EQ(r, 0) << "macroblock " << i << " block " << blk;
    }
    EXPECT_EQ(bitsPos(s.bits), i + 1 < n ? b.starts[i + 1] : b.end) << "macroblock " << i;
  }
}

TEST(ReversibleBackward, DamageStopsThePassAndLaterStartsHold) {
  const Built clean = build(sample());
  const uint32_t n = static_cast<uint32_t>(clean.mbs.size());
  // A damaged macroblock can pass its garbage on to the next coded one, whose first block
  // has no closing event of its own to stop at; the starts from `trusted` on must hold.
  struct Case {
    const char* name;
    int64_t flip;  // bit to invert
    uint32_t damaged;
    bool detected;
    uint32_t trusted;
  };
  const Case cases[] = {
      {"first code of macroblock 1", clean.starts[1], 1, true, 4},
      {"inside macroblock 1", clean.starts[1] + 7, 1, true, 4},
      {"last event of macroblock 0", clean.starts[1] - 2, 0, true, 2},
      {"inside the last macroblock", clean.starts[3] + 3, 3, true, 4},
      {"escape marker of the last macroblock", clean.end - 6, 3, true, 4},
      {"a sign bit: a value error neither pass can see", clean.starts[1] - 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(sample());
    b.data[c.flip >> 3] ^= static_cast<uint8_t>(0x80 >> (c.flip & 7));
    const uint32_t good = rvlcScanBackward(b.data.data(), 5, b.end, b.mbs.data(), n, 0);
    if (c.detected) {
      EXPECT_GE(good, 1u);
      EXPECT_LE(good, std::min(c.damaged + 2, n));
    } else {
      EXPECT_EQ(good, 0u);
    }
    for (uint32_t i = std::max(good, c.trusted); i < n; ++i)
      EXPECT_EQ(b.mbs[i].textureStart, clean.starts[i]) << "macroblock " << i;
  }
}

TEST(ReversibleBackward, GarbageAndBadRangesStayInsideTheBuffer) {
  // Exactly sized buffers: any read outside is caught by the sanitizer build.
  for (uint8_t fill : {0x00, 0xFF, 0x55, 0x0F}) {
    std::vector<uint8_t> data(3, fill);
    std::vector<MbInfo> mbs(3, MbInfo{});
    for (auto& m : mbs) {
      m.mbType = kMbInter;
      m.cbp = 0b111111;
    }
    const uint32_t good = rvlcScanBackward(data.data(), 0, 24, mbs.data(), 3, 0);
    EXPECT_GE(good, 1u) << int(fill);
  }
  std::vector<MbInfo> one(1, MbInfo{});
  one[0].mbType = kMbInter;
  one[0].cbp = 1;
  std::vector<uint8_t> data(2, 0xC0);
  EXPECT_EQ(rvlcScanBackward(data.data(), 10, 4, one.data(), 1, 0), 1u);   // end before start
  EXPECT_EQ(rvlcScanBackward(data.data(), -3, 16, one.data(), 1, 0), 1u);  // start before buffer
}

TEST(ReversibleBackward, KeepRule) {
  struct Case {
    uint32_t forwardError, backwardGood, count;
    uint32_t forwardEnd, backwardFrom;
  };
  const Case cases[] = {
      {3, 5, 10, 3, 5},    // passes stop short of each other: the gap is lost
      {6, 2, 10, 1, 7},    // passes crossed: what lies between the error points is suspect
      {4, 5, 10, 4, 5},    // both noticed the damage in macroblock 4
      {9, 0, 10, 0, 10},   // backward ran through: it noticed nothing the forward pass did not
      {0, 10, 10, 0, 10},  // nothing clean either way
      {9, 10, 10, 9, 10},  // damage in the last macroblock only
  };
  for (const Case& c : cases) {
    const RvlcKeep k = rvlcKeepRule(c.forwardError, c.backwardGood, c.count);
    EXPECT_EQ(k.forwardEnd, c.forwardEnd) << c.forwardError << "/" << c.backwardGood;
    EXPECT_EQ(k.backwardFrom, c.backwardFrom) << c.forwardError << "/" << c.backwardGood;
  }
}

std::vector<uint8_t> bytesOf(const std::string& bits) {
  std::vector<uint8_t> out(bits.size() / 8, 0);
  for (size_t i = 0; i < out.size() * 8; ++i)
    if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return out;
}

std::string stuffed(std::string bits) {
  bits += '0';
  while (bits.size() % 8) bits += '1';
  return bits;
}

// A 48x16 intra picture in one data-partitioned packet with reversible codes: three
// macroblocks, all DCs at mid-grey (so a lost neighbour changes no prediction), four coded
// luma blocks each; the last event of macroblock 1 is an escape, whose first marker bit
// lands at `escapeMarker`.
std::vector<uint8_t> partitionedPicture(size_t& escapeMarker) {
  std::string vol = FixedBits(0x120, 32);
  vol += "0" + FixedBits(1, 8) + "0" + "0001" + "0" + "00" + "1" + FixedBits(25, 16) + "1" + "0";
  vol += "1" + FixedBits(48, 13) + "1" + FixedBits(16, 13) + "1";
  vol += "0" "1" "0" "0" "0" "1" "0" "1" "1" "0";  // progressive .. data partitioned, reversible
  std::string bits = stuffed(vol);
  bits += FixedBits(0x1B6, 32) + "00" + "0" + "1" + FixedBits(0, 5) + "1" + "1" + "000" + FixedBits(4, 5);
  for (int mb = 0; mb < 3; ++mb) bits += "1" "011011011011" "1111";  // MCBPC, six DC sizes of 0
  bits += "1101011" + FixedBits(1, 12);
  for (int mb = 0; mb < 3; ++mb) bits += "0" "11";  // no AC prediction, four luma blocks coded
  const Ev events[3][4][2] = {
      {{{0, 0, 2, false}, {1, 3, 1, true}}, {{0, 1, 1, false}, {1, 0, 3, false}}, {{1, 0, 1, true}}, {{0, 5, 1, false}, {1, 1, 1, false}}},
      {{{1, 0, 4, false}}, {{0, 0, 1, true}, {1, 0, 1, true}}, {{0, 2, 2, false}, {1, 1, 1, true}}, {{0, 0, 1, false}, {1, 4, 9, true}}},
      {{{0, 0, 3, true}, {1, 2, 1, false}}, {{1, 9, 1, false}}, {{0, 0, 1, false}, {1, 0, 2, true}}, {{1, 0, 5, false}}},
  };
  for (int mb = 0; mb < 3; ++mb)
    for (int b = 0; b < 4; ++b)
      for (const Ev& e : events[mb][b]) {
        if (e.level == 0) continue;  // unused slot of a block with one event
        if (e.run == 4 && e.level == 9) escapeMarker = bits.size() + 12;
        bits += encode(true, e);
      }
  return bytesOf(stuffed(bits));
}

bool sameMacroblock(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int mb) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (a[y * 48 + mb * 16 + x] != b[y * 48 + mb * 16 + x]) return false;
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const size_t at = 48 * 16 + plane * 24 * 8 + y * 24 + mb * 8 + x;
        if (a[at] != b[at]) return false;
      }
  return true;
}

TEST(ReversiblePicture, MacroblocksBeyondTheDamageDecodeFromTheBackwardPass) {
  size_t marker = 0;
  const std::vector<uint8_t> clean = partitionedPicture(marker);
  const DecodedStream good = decodeStream(clean.data(), clean.size(), false);
  ASSERT_EQ(good.pictures.size(), 1u);
  ASSERT_EQ(good.errors, 0);
  std::vector<uint8_t> grey(good.pictures[0].size(), 128);
  for (int mb = 0; mb < 3; ++mb) EXPECT_FALSE(sameMacroblock(good.pictures[0], grey, mb)) << mb;

  std::vector<uint8_t> damaged = clean;
  ASSERT_TRUE(damaged[marker / 8] & (0x80 >> (marker % 8)));
  damaged[marker / 8] ^= static_cast<uint8_t>(0x80 >> (marker % 8));
  const DecodedStream bad = decodeStream(damaged.data(), damaged.size(), false);
  ASSERT_EQ(bad.pictures.size(), 1u);
  EXPECT_TRUE(sameMacroblock(bad.pictures[0], good.pictures[0], 0));
  EXPECT_FALSE(sameMacroblock(bad.pictures[0], good.pictures[0], 1));
  EXPECT_TRUE(sameMacroblock(bad.pictures[0], good.pictures[0], 2));
}

}  // namespace
}  // namespace m4vdec
