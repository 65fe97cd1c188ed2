// Block-layer syntax from hand-made bit strings: coefficient events, escapes,
// dequantisation, transform extent, macroblock-layer codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4dec/internal/blocks.h"
#include "codecs/mpeg4dec/internal/vlc.h"

namespace m4vdec {
namespace {

// Walking down from the top bit of the length keeps leading zeros, which are part of the code:
// length 4 and code 3 give "0011".
std::string bitsOf(const m4v::VlcCode& c) {
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += ((c.code >> i) & 1) ? '1' : '0';
  return s;
}
std::string fixed(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}
// Searches the code list for the exact last, run and level, then appends the sign bit, 1 for
// negative. A combination the list lacks must be built with an escape instead; asking for it here
// fails the test.
std::string event(const m4v::TcoefCode* table, int last, int run, int level, bool negative) {
  for (int i = 0; i < m4v::kTcoefCount; ++i)
    if (table[i].last == last && table[i].run == run && table[i].level == level)
      return bitsOf(table[i].vlc) + (negative ? "1" : "0");
  ADD_FAILURE() << "no event " << last << "/" << run << "/" << level;
  return "";
}

// A decoder state reading `bits` (padded with zero bytes).
struct Harness {
  M4VDecState s;
  std::vector<uint8_t> data;
  alignas(8) int16_t block[64] = {};
  explicit Harness(const std::string& bits, bool mpeg4 = true) {
    // Eight zero bytes follow the rounded-up bits. They count towards the length given to the
    // reader, so reading a little past the string meets zeros rather than the end of the data.
    data.assign((bits.size() + 7) / 8 + 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i] == '1') data[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    bitsInit(s.bits, data.data(), static_cast<uint32_t>(data.size()));
    // The state points into this same object, so a Harness must stay where it was built; a copy
    // would still write to the first one's block.
    s.coefficientBlock = block;
    s.mpeg4Mode = mpeg4 ? 1 : 0;
    installDequantOps(s);
  }
};

// In MPEG-4 mode the next bits choose the form: "0" adds to the level, "10" adds to the run, and
// "11" is followed by last, 6 bits of run, a marker, 12 bits of level and a marker. The short
// header goes straight on to last, run and an 8-bit level.
const std::string kEscape = "0000011";

// Each run skips that many scan positions before placing a value. In the quarter case run 1 lands
// on scan 1, run 0 on scan 2 (raster 8), and run 21 on scan 24 (raster 27). After a coefficient at
// 0, run 63 would need position 64, so that block fails with the first value already stored.
TEST(Coefficients, InterEventsPositionsAndExtent) {
  struct Case {
    const char* name;
    std::string bits;
    int result;
    std::vector<std::pair<int, int>> coefs;  // raster position, value
    // 0 when nothing lies beyond the DC position, 1 when everything fits the top-left 4x4, 2 when
    // something lies outside it. It is compared for the failing case too, where it must still be
    // 0.
    int kind;
  };
  // Quantiser 2 (H.263 method): |F| = 4 |L| + 1.
  const Case cases[] = {
      {"dc only", event(m4v::kTcoefInter, 1, 0, 1, false), 0, {{0, 5}}, 0},
      {"top-left quarter", event(m4v::kTcoefInter, 0, 1, 1, true) + event(m4v::kTcoefInter, 0, 0, 2, false) +
                               event(m4v::kTcoefInter, 1, 21, 1, false),
       0, {{1, -5}, {8, 9}, {27, 5}}, 1},
      {"outside the quarter", event(m4v::kTcoefInter, 1, 14, 1, false), 0, {{4, 5}}, 2},
      {"last at 63 by escape", kEscape + "11" + "1" + fixed(63, 6) + "1" + fixed(1, 12) + "1", 0, {{63, 5}}, 2},
      {"past 63", event(m4v::kTcoefInter, 0, 0, 1, false) + kEscape + "11" + "1" + fixed(63, 6) + "1" +
                      fixed(1, 12) + "1",
       -1, {{0, 5}}, 0},
      {"escape level -2048 saturates", kEscape + "11" + "1" + fixed(0, 6) + "1" + fixed(0x800, 12) + "1", 0,
       {{0, -2048}}, 0},
      {"escape mode 1 adds the largest level", kEscape + "0" + event(m4v::kTcoefInter, 1, 0, 1, false), 0,
       {{0, 4 * (1 + 3) + 1}}, 0},
      {"escape mode 2 adds the largest run", kEscape + "10" + event(m4v::kTcoefInter, 1, 0, 1, false), 0,
       {{m4v::kScanZigzag[41], 5}}, 2},
  };
  for (const Case& c : cases) {
    Harness h(c.bits);
    uint8_t kind = 0;
    EXPECT_EQ(decodeInterCoefsH263Quant(h.s, 0, 2, &kind), c.result) << c.name;
    int16_t expected[64] = {};
    for (auto [pos, v] : c.coefs) expected[pos] = static_cast<int16_t>(v);
    // All 64 positions are compared, so a stray write shows as well as a missing value.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(h.block[i], expected[i]) << c.name << " at " << i;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(Coefficients, DequantisationMethods) {
  struct Case {
    int qp;
    int level;
    int expected;
  };
  // The magnitude is QP x (2|L| + 1), less one when QP is even: QP 2 gives 6 - 1 = 5, while QP 3
  // gives 9.
  for (const Case& c : {Case{2, 1, 5}, Case{3, 1, 9}, Case{31, 1, 93}, Case{1, 2, 5}}) {
    Harness h(event(m4v::kTcoefInter, 1, 0, c.level, false));
    uint8_t kind = 0;
    ASSERT_EQ(decodeInterCoefsH263Quant(h.s, 0, c.qp, &kind), 0);
    EXPECT_EQ(h.block[0], c.expected) << c.qp << " " << c.level;
  }
  // Escape level 2047 at quantiser 31 saturates instead of wrapping.
  Harness big(kEscape + "11" + "1" + fixed(0, 6) + "1" + fixed(2047, 12) + "1");
  uint8_t kind = 0;
  ASSERT_EQ(decodeInterCoefsH263Quant(big.s, 0, 31, &kind), 0);
  // 31 x 4095 is 126945, far beyond 16 bits, so the clamp has to come before the value is stored.
  EXPECT_EQ(big.block[0], 2047);
  // MPEG method, inter: ((2|L| + 1) x QP x W) >> 4 with the matrix weight at the position.
  Harness m(event(m4v::kTcoefInter, 1, 1, 1, false));
  m.s.quantType = 1;
  for (int i = 0; i < 64; ++i) m.s.interQuantMatrix[i] = static_cast<uint16_t>(16 + i);
  ASSERT_EQ(decodeInterCoefsMpegQuant(m.s, 0, 4, &kind), 0);
  // Run 1 puts the event at raster position 1, where the weight is 17: 204 >> 4 drops the fraction
  // and leaves 12.
  EXPECT_EQ(m.block[1], (3 * 4 * 17) >> 4);
}

TEST(Coefficients, H263EscapesAndModifiedQuantisation) {
  struct Case {
    std::string levelBits;
    bool modifiedQuant;
    int block;
    int result;
    int expected;
  };
  // The level byte is signed, so 0x81 is -127. Plain syntax refuses 0 and 0x80, but modified
  // quantisation takes 0x80 as the prefix of an 11-bit signed level: 1000 gives 8003 and
  // saturates, while 2047 is all ones and so means -1.
  const Case cases[] = {
      {fixed(0x81, 8), false, 0, 0, -(2 * 4 * 127 + 3)},
      {fixed(0x80, 8), false, 0, -1, 0},
      {fixed(0, 8), false, 0, -1, 0},
      // Annex T: extended level 1000 sent as 5 low then 6 high bits.
      {fixed(0x80, 8) + fixed(1000 & 31, 5) + fixed(1000 >> 5, 6), true, 0, 0, 2047},
      {fixed(0x80, 8) + fixed(2047 & 31, 5) + fixed(2047 >> 5, 6), true, 0, 0, -(2 * 4 + 3)},
  };
  for (const Case& c : cases) {
    Harness h(kEscape + "1" + fixed(0, 6) + c.levelBits, false);
    h.s.modifiedQuant = c.modifiedQuant;
    h.s.mbQuant = 4;
    EXPECT_EQ(decodeShortHeaderCoefs(h.s, 0, c.block, 0), c.result) << c.levelBits;
    // After a failure only the result code is checked, not what the block holds.
    if (c.result == 0) {
      EXPECT_EQ(h.block[0], c.expected) << c.levelBits;
    }
  }
  // Chroma of quantiser 31 with modified quantisation uses chroma quantiser 15.
  Harness chroma(event(m4v::kTcoefInter, 1, 0, 1, false), false);
  chroma.s.modifiedQuant = 1;
  chroma.s.mbQuant = 31;
  // Block 4 is the first chroma block, after the four luma blocks, and that index brings in the
  // chroma quantiser.
  ASSERT_EQ(decodeShortHeaderCoefs(chroma.s, 0, 4, 0), 0);
  EXPECT_EQ(chroma.block[0], 2 * 15 + 15);
}

TEST(Coefficients, InvalidCodesFail) {
  // Eight zero bits lead to no event in any of the tables.
  for (const FastCoefTable* t : {&vlcTables().fastInter, &vlcTables().fastIntra, &vlcTables().fastAdvIntra})
    EXPECT_EQ(lookupFastCoef(*t, 0x0000), 0u);
  Harness h(std::string(24, '0'));
  uint8_t kind = 0;
  EXPECT_LT(decodeInterCoefsH263Quant(h.s, 0, 2, &kind), 0);
  // Reversible escape with a broken marker.
  Harness r("00001" "0" + fixed(3, 6) + "0" + fixed(5, 11) + "1" + "00001");
  EXPECT_LT(decodeInterCoefsRvlcH263Quant(r.s, 0, 2, &kind), 0);
  // In order: escape, last, run 3, marker, level 5, marker, then 0000 and the sign. The sign comes
  // at the very end, so the final 1 makes the value negative.
  Harness ok("00001" "1" + fixed(3, 6) + "1" + fixed(5, 11) + "1" + "00001");
  EXPECT_EQ(decodeInterCoefsRvlcH263Quant(ok.s, 0, 2, &kind), 0);
  EXPECT_EQ(ok.block[m4v::kScanZigzag[3]], -(4 * 5 + 1));
}

// Every 16-bit peek against the code lists of the standard: an event is the one whose code
// starts the peek, with the sign bit's length; the escape where its code starts it; no
// code otherwise.
TEST(Coefficients, OneLookupTablesDecodeTheCodeLists) {
  const VlcTables& t = vlcTables();
  const std::pair<const FastCoefTable*, const m4v::TcoefCode*> tables[] = {
      {&t.fastInter, m4v::kTcoefInter}, {&t.fastIntra, m4v::kTcoefIntra}, {&t.fastAdvIntra, m4v::kTcoefAdvancedIntra}};
  // Compares only the top bits of the peek, as many as the code is long.
  auto starts = [](const m4v::VlcCode& c, uint32_t peek) { return (peek >> (16 - c.length)) == c.code; };
  for (const auto& [fast, codes] : tables) {
    int events = 0;
    for (uint32_t peek = 0; peek < 65536; ++peek) {
      const m4v::TcoefCode* match = nullptr;
      // No code is the start of another, so at most one entry can match and the search needs no
      // early exit.
      for (int i = 0; i < m4v::kTcoefCount; ++i)
        if (starts(codes[i].vlc, peek)) match = &codes[i];
      const uint32_t got = lookupFastCoef(*fast, peek);
      if (match) {
        ++events;
        ASSERT_EQ(fastLevel(got), match->level) << "level at " << peek;
        // Last and run share one number, with last worth 128: last 1 with run 5 reads as 133.
        ASSERT_EQ(fastLastRun(got), match->run + 128 * match->last) << "last and run at " << peek;
        ASSERT_EQ(fastLength(got), match->vlc.length + 1) << "length at " << peek;
      } else if (starts(m4v::kTcoefEscape, peek)) {
        ASSERT_EQ(got, kFastEscape) << peek;
      } else {
        ASSERT_EQ(got, 0u) << peek;
      }
    }
    // Guards against passing on empty lists, where every peek would count as having no code.
    EXPECT_GT(events, 60000);
  }
}

TEST(MacroblockSyntax, ShortCodesAndEdges) {
  Harness cbpy("11" "11");
  // The same two bits mean opposite patterns: 15 for intra, and its complement 0 for inter.
  EXPECT_EQ(readCbpy(cbpy.s, true), 15);
  EXPECT_EQ(readCbpy(cbpy.s, false), 0);
  Harness chroma(std::string(12, '0'));
  EXPECT_EQ(readDcSizeChroma(chroma.s), -1);
  Harness twelve("000000000001");
  EXPECT_EQ(readDcSizeChroma(twelve.s), 12);
  Harness luma("011" "11" "10" "00000000001");
  EXPECT_EQ(readDcSizeLuma(luma.s), 0);
  EXPECT_EQ(readDcSizeLuma(luma.s), 1);
  EXPECT_EQ(readDcSizeLuma(luma.s), 2);
  EXPECT_EQ(readDcSizeLuma(luma.s), 12);
  Harness diff("0101" "110");
  // A leading 0 marks a negative value, offset by 2^size - 1: "0101" is 5 - 15 = -10. With a
  // leading 1 the bits stand as they are, so "110" is 6.
  EXPECT_EQ(readDcDifferential(diff.s, 4), -10);
  EXPECT_EQ(readDcDifferential(diff.s, 3), 6);
  // f_code 2: magnitude code 1 with residual bit 1 is 2; then -(magnitude 3, residual 0) = -5.
  Harness mv(bitsOf(m4v::kMvd[33]) + "1" + bitsOf(m4v::kMvd[29]) + "0");
  int16_t v[2];
  // With one residual bit the magnitude is 2 x (code - 1) + residual + 1, so code 3 with residual
  // 0 gives 5.
  ASSERT_EQ(readMvdPair(mv.s, v, 2), 0);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], -5);
  Harness bad(std::string(16, '0'));
  EXPECT_EQ(readMvdPair(bad.s, v, 1), -1);
  // The pair still held 2 and -5 from the read before, so zeros here show that a failed read
  // clears it.
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  // Extended MCBPC codes only where allowed; stuffing is skipped before intra MCBPC.
  Harness ext(bitsOf(m4v::kMcbpcInter4vQ[1]));
  EXPECT_EQ(readInterMcbpc(ext.s, false), -1);
  // The macroblock type sits in the low four bits and the chroma pattern above them.
  EXPECT_EQ(readInterMcbpc(ext.s, true), 5 | (1 << 4));
  Harness stuffed("000000001" "000000001" + bitsOf(m4v::kMcbpcIntra[6]));
  EXPECT_EQ(readIntraMcbpc(stuffed.s), 4 | (2 << 4));
  for (int i = 0; i < 20; ++i) {
    Harness p(bitsOf(m4v::kMcbpcInter[i]));
    // The list runs in groups of four patterns per type: entry 7 is type 1 with pattern 3.
    EXPECT_EQ(readInterMcbpc(p.s, false), (i / 4) | ((i & 3) << 4)) << i;
  }
}

}  // namespace
}  // namespace m4vdec
