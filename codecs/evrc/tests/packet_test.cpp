// Rate table, buffer loop and bad input of the public entries.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/evrc/evrcdec.h"
#include "codecs/evrc/internal/evrc.h"
#include "codecs/speechwrite/speechwrite.h"

namespace {

constexpr uint8_t kTable[16] = {22, 4, 10, 3, 2, 1, 0, 14};

std::vector<uint8_t> Packets(std::vector<int> rates, int n, uint32_t seed = 5) {
  speechwrite::RandomOptions o;
  o.seed = seed, o.frames = n, o.rates = rates;
  return speechwrite::RandomEvrcPackets(o);
}

struct Decoder {
  EVRCDecoder* dec = EVRCDecCreate();
  ~Decoder() { EVRCDecDestroy(dec); }
  int32_t Decode(const std::vector<uint8_t>& in, int32_t room, int32_t* used, int32_t* written,
                 const uint8_t* table = kTable) {
    std::vector<int16_t> out(room / 2 + 1);
    return EVRCDecDecode(dec, in.data(), int32_t(in.size()), used, out.data(), room, written, table);
  }
};

TEST(EvrcRateLookup, SizesGiveRatesAndLengths) {
  struct Case {
    uint8_t octet;
    int length, rate;
  } cases[] = {{4, 23, 4}, {3, 11, 3}, {1, 3, 1}, {14, 1, 14}, {2, 0, -1}, {9, 0, -1},
                 {0, 1, 14}};  // the empty pairs at the end match octet 0: no data, an erasure
  for (const Case& c : cases) {
    int rate = -1;
    EXPECT_EQ(EVRCRateLookup(&rate, c.octet, kTable), c.length) << int(c.octet);
    EXPECT_EQ(rate, c.rate) << int(c.octet);
  }
  // Only the first 8 pairs count, searched in order.
  const uint8_t dup[16] = {10, 7, 22, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int rate = 0;
  EXPECT_EQ(EVRCRateLookup(&rate, 7, dup), 11);
  EXPECT_EQ(rate, 3);
}

TEST(EvrcBufferLoop, RoomTruncationAndUnknownOctets) {
  const auto two = Packets({4}, 2);
  ASSERT_EQ(two.size(), 46u);
  struct Case {
    size_t inBytes;
    int32_t room, used, written;
  } cases[] = {
      {46, 640, 46, 640},  // two full-rate packets
      {46, 639, 23, 320},  // room for one frame only
      {46, 319, 0, 0},     // no room at all
      {40, 960, 23, 320},  // second packet cut short stays unconsumed
      {22, 960, 0, 0},
  };
  for (const Case& c : cases) {
    Decoder d;
    int32_t used = -1, written = -1;
    EXPECT_EQ(d.Decode({two.begin(), two.begin() + c.inBytes}, c.room, &used, &written), 0);
    EXPECT_EQ(used, c.used) << c.inBytes << " " << c.room;
    EXPECT_EQ(written, c.written) << c.inBytes << " " << c.room;
  }
  // An unknown rate octet after two good packets: -1 with the counts so far.
  auto bad = two;
  bad.push_back(9);
  Decoder d;
  int32_t used = -1, written = -1;
  EXPECT_EQ(d.Decode(bad, 960, &used, &written), -1);
  EXPECT_EQ(used, 46);
  EXPECT_EQ(written, 640);
}

TEST(EvrcBufferLoop, NullArgumentsFail) {
  Decoder d;
  const std::vector<uint8_t> in = Packets({3}, 1);
  int16_t out[160];
  int32_t used = 7, written = 7;
  EXPECT_EQ(EVRCDecDecode(nullptr, in.data(), 11, &used, out, 320, &written, kTable), -1);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(EVRCDecDecode(d.dec, in.data(), 11, &used, out, 320, &written, nullptr), -1);
  EXPECT_EQ(EVRCDecDecode(d.dec, nullptr, 11, &used, out, 320, &written, kTable), -1);
  EXPECT_EQ(EVRCDecDecode(d.dec, in.data(), 11, &used, nullptr, 320, &written, kTable), -1);
  EXPECT_EQ(EVRCDecDecode(d.dec, in.data(), 11, &used, out, 320, &written, kTable), 0);
  EXPECT_EQ(written, 320);
}

TEST(EvrcPackets, FieldsSurvivePackAndUnpack) {
  for (int rate : {evrc::kFull, evrc::kHalf, evrc::kEighth}) {
    const auto p = Packets({rate}, 20, 11);
    const int n = 1 + evrc::DataOctets(rate);
    ASSERT_EQ(p.size(), size_t(20 * n));
    for (size_t at = 0; at < p.size(); at += n) {
      evrc::Fields f;
      evrc::Unpack(p.data() + at + 1, rate, &f);
      uint8_t again[22];
      evrc::Pack(f, rate, again);
      EXPECT_EQ(std::vector<uint8_t>(again, again + (n - 1)), std::vector<uint8_t>(p.begin() + at + 1, p.begin() + at + n));
      int16_t lsp[10];
      evrc::LspFromIndices(rate, f.lsp, lsp);
      EXPECT_TRUE(evrc::LspValid(rate, lsp));
      if (rate != evrc::kEighth) {
        EXPECT_LE(f.delay + 20, 120);
      }
    }
  }
}

TEST(EvrcPackets, LspValidity) {
  int16_t lsp[10] = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
  EXPECT_TRUE(evrc::LspValid(evrc::kHalf, lsp));
  lsp[3] = 3261;  // gap of 261 at the half-rate split boundary 2|3: too close
  EXPECT_FALSE(evrc::LspValid(evrc::kHalf, lsp));
  lsp[3] = 3262;
  EXPECT_TRUE(evrc::LspValid(evrc::kHalf, lsp));
  EXPECT_TRUE(evrc::LspValid(evrc::kFull, lsp));  // 2|3 is inside a full-rate split
  lsp[5] = 5000;  // not strictly increasing
  EXPECT_FALSE(evrc::LspValid(evrc::kFull, lsp));
}

}  // namespace
