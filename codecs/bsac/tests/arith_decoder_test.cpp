// The arithmetic decoder against cases worked by hand from its rules: the first decode reads
// 30 bits, r = range >> 14, the two rules for binary and multi-symbol models, and the
// renormalisation shift (its cost in bits) read before the next decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/bsac/internal/arith_decoder.h"

namespace bsac {
namespace {

std::vector<uint8_t> Pack(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8 + 1, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  return out;
}

struct Step {
  int p0;          // > 0: binary decode with this probability of 0; 0: the noise-mode model
  int symbol;
  int cost;
  size_t read_after;  // reader position after the decode
};

struct Case {
  const char* name;
  std::string bits;
  std::vector<Step> steps;
};

const uint16_t kFourWay[] = {0x3000, 0x2000, 0x1000, 0};

TEST(BsacArithDecoder, HandWorkedCases) {
  const std::string zeros30(30, '0');
  const std::string ones30(30, '1');
  const Case cases[] = {
      // value 0, range 2^30: r = 2^16, r x 8192 = 2^29 > 0 gives 0 with range 2^29 (no
      // shift); the next decode has r = 2^15, range 2^28 and costs one bit.
      {"half then half", zeros30 + "0", {{8192, 0, 0, 30}, {8192, 0, 1, 30}}},
      // value 2^29 equals r x p: symbol 1, value 0, range 2^16 x 8192 = 2^29.
      {"split point is a 1", "1" + std::string(29, '0'), {{8192, 1, 0, 30}}},
      // range r x 1 = 2^16 is below 2^22: 8 doublings, then 5 more to reach 2^29. The next
      // decode reads those 13 bits.
      {"smallest p0", zeros30 + "1111111111111",
       {{1, 0, 13, 30}, {8192, 0, 1, 43}}},
      // value 2^30 - 1 and p0 16383: r x p = 2^30 - 2^16 <= value, range 2^16 again.
      {"largest p0", ones30, {{16383, 1, 13, 30}}},
      // value 2^28 = c[2] x r: symbol 2, range (c[1] - c[2]) x r = 2^28, one bit.
      {"four-way model", "01" + std::string(28, '0'), {{0, 2, 1, 30}}},
      // value 0.75 x 2^30 reaches c[0] x r: symbol 0, range (16384 - c[0]) x r = 2^28.
      {"four-way top symbol", "11" + std::string(28, '0'), {{0, 0, 1, 30}}},
      // value 0 passes every entry down to the final 0: symbol 3, range c[2] x r = 2^28.
      {"four-way bottom symbol", std::string(30, '0'), {{0, 3, 1, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = Pack(c.bits);
    aac::AacBitReader reader;
    ASSERT_EQ(aac::BitReaderInit(&reader, data.data(), data.size()), 0);
    BsacArithDecoder state;
    for (const Step& s : c.steps) {
      int symbol, cost;
      if (s.p0 > 0) {
        int result = BsacArithDecodeBit(s.p0, &reader, &state);
        symbol = result & 1;
        cost = result >> 1;
      } else {
        cost = BsacArithDecodeSymbol(kFourWay, &symbol, &reader, &state);
      }
      EXPECT_EQ(symbol, s.symbol);
      EXPECT_EQ(cost, s.cost);
      EXPECT_EQ(reader.pos, s.read_after);
    }
  }
}

TEST(BsacArithDecoder, RunsOffTheEndOnZeroWordsWithoutReadingOutside) {
  uint8_t one = 0xA5;
  aac::AacBitReader reader;
  ASSERT_EQ(aac::BitReaderInit(&reader, &one, 1), 0);
  BsacArithDecoder state;
  for (int i = 0; i < 200; ++i) BsacArithDecodeBit(1 + (i * 97) % 16383, &reader, &state);
  EXPECT_TRUE(reader.overrun);
}

// The branch-free symbol search decodes what the entry-by-entry one does, for every model and
// the AVX2 build as well as the default one, on random streams (every symbol of the long
// tables reached) and past the stream's end.
template <bool kAvx2>
struct WideRun {
  [[gnu::noinline]] static int Decode(const WideModel& m, aac::AacBitReader* reader, BsacArithDecoder* d, int* bits) {
    return BsacArithDecodeSymbolWide(m, reader, d, bits);
  }
};
template <>
struct WideRun<true> {
  [[gnu::target("avx2"), gnu::noinline]] static int Decode(const WideModel& m, aac::AacBitReader* reader,
                                                           BsacArithDecoder* d, int* bits) {
    return BsacArithDecodeSymbolWide(m, reader, d, bits);
  }
};

// Every model the side information decodes through.
std::vector<CumulativeModel> SideInfoModels() {
  std::vector<CumulativeModel> models;
  for (int m = 0; m <= kCbandSiFirstBandModel; ++m) models.push_back(CbandSiModel(m));
  for (int m = 1; m < 8; ++m) models.push_back(ScalefactorModel(m));
  models.push_back(MsUsedModel());
  models.push_back(StereoInfoModel());
  models.push_back(NoiseFlagModel());
  models.push_back(NoiseModeModel());
  return models;
}

template <bool kAvx2>
void CheckWideSearch() {
  const std::vector<CumulativeModel> models = SideInfoModels();
  const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(64);
    uint32_t seed = 12345;
    for (auto& b : d) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return d;
  }();
  auto same = [&](const WideModel& wide, BsacArithDecoder a, size_t pos) {
    aac::AacBitReader a_reader, b_reader;
    EXPECT_EQ(aac::BitReaderInit(&a_reader, data.data(), data.size()), 0);
    a_reader.pos = pos;
    b_reader = a_reader;
    BsacArithDecoder b = a;
    int expected = -1, bits = 0;
    const int cost = BsacArithDecodeSymbol(wide.model.freq, &expected, &a_reader, &a);
    const int symbol = WideRun<kAvx2>::Decode(wide, &b_reader, &b, &bits);
    EXPECT_EQ(symbol, expected);
    EXPECT_EQ(-bits, cost);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.range, b.range);
    EXPECT_EQ(a.pending_shift, b.pending_shift);
    EXPECT_EQ(a_reader.pos, b_reader.pos);
    return symbol;
  };
  for (const CumulativeModel& model : models) {
    SCOPED_TRACE(model.size);
    ASSERT_LE(model.size, WideModel::kMaxEntries);
    const WideModel wide(model);
    // Each entry's boundary, at both ends of the ranges a decode meets: the value on it and
    // just below it; and the value at the window's top.
    for (uint32_t range : {1u << 29, (1u << 30) - 1}) {
      const uint32_t r = range >> 14;
      for (int k = 0; k < model.size; ++k) {
        const uint32_t edge = model.freq[k] * r;
        EXPECT_EQ(same(wide, {edge, range, 0}, 0), k);
        if (edge > 0) {
          EXPECT_EQ(same(wide, {edge - 1, range, 0}, 0), k + 1);
        }
      }
      same(wide, {range - 1, range, 0}, 0);
    }
    // A stream decoded on, past its end.
    BsacArithDecoder state;
    aac::AacBitReader reader, wide_reader;
    ASSERT_EQ(aac::BitReaderInit(&reader, data.data(), data.size()), 0);
    wide_reader = reader;
    BsacArithDecoder wide_state;
    for (int n = 0; n < 20000 && !reader.overrun; ++n) {
      int expected = -1, bits = 0;
      const int cost = BsacArithDecodeSymbol(model.freq, &expected, &reader, &state);
      const int symbol = WideRun<kAvx2>::Decode(wide, &wide_reader, &wide_state, &bits);
      ASSERT_EQ(symbol, expected) << "symbol " << n;
      ASSERT_EQ(-bits, cost) << "symbol " << n;
      ASSERT_EQ(state.value, wide_state.value);
      ASSERT_EQ(state.range, wide_state.range);
      ASSERT_EQ(reader.pos, wide_reader.pos);
    }
    EXPECT_TRUE(reader.overrun);
  }
}

TEST(BsacArithDecoder, WideSymbolSearchEqualsEntryByEntry) {
  CheckWideSearch<false>();
  if (__builtin_cpu_supports("avx2")) CheckWideSearch<true>();
}

[[gnu::target("avx2,popcnt"), gnu::noinline]] int CountByMasks(const WideModel& m, uint32_t r, uint32_t value) {
  return WideModelSymbolAvx2(m, r, value);
}

// The side information's search (masks and bit counts) finds the symbol the entry-by-entry
// search does for every model: on each entry's boundary and next to it, at both ends of the
// ranges a decode meets, and on values spread over the window up to the range's top.
TEST(BsacArithDecoder, WideSymbolCountByMasksEqualsEntryByEntry) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt")) GTEST_SKIP() << "no AVX2";
  for (const CumulativeModel& model : SideInfoModels()) {
    SCOPED_TRACE(model.size);
    const WideModel wide(model);
    auto entry_by_entry = [&](uint32_t r, uint32_t value) {
      int k = 0;
      while (model.freq[k] * r > value) ++k;
      return k;
    };
    for (uint32_t range : {1u << 29, (1u << 29) + 12345u, (1u << 30) - 1}) {
      const uint32_t r = range >> 14;
      std::vector<uint32_t> values = {0, range - 1};
      for (int k = 0; k < model.size; ++k) {
        const uint32_t edge = model.freq[k] * r;
        values.insert(values.end(), {edge, edge + 1});
        if (edge > 0) values.push_back(edge - 1);
      }
      for (uint32_t v = 0; v < range; v += range / 997) values.push_back(v);
      for (uint32_t value : values) {
        if (value >= range) continue;
        ASSERT_EQ(CountByMasks(wide, r, value), entry_by_entry(r, value)) << value;
      }
    }
  }
}

}  // namespace
}  // namespace bsac
