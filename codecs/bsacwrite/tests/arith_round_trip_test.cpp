// The writer's arithmetic encoder against the decoder: random symbol streams under the
// standard's models decode to the same symbols, and the decoder's counted cost matches the
// encoder's.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/bsac/internal/arith_decoder.h"
#include "codecs/bsac/model_tables.h"
#include "codecs/bsacwrite/arith_encoder.h"

namespace bsacwrite {
namespace {

struct Coded {
  bool binary;
  int p0;                       // binary
  bsac::CumulativeModel model;  // multi-symbol
  int symbol;
};

std::vector<uint8_t> Pack(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  return out;
}

// Draws a symbol with roughly the model's own distribution, so that runs of likely symbols
// (long shifts skipped) and unlikely ones (carries, 13-bit shifts) both occur.
int Draw(const bsac::CumulativeModel& m, std::mt19937& rng) {
  int u = static_cast<int>(rng() % 16384);
  for (int k = 0; k < m.size; ++k)
    if (m.freq[k] <= u) return k;
  return m.size - 1;
}

std::vector<bsac::CumulativeModel> AllModels() {
  std::vector<bsac::CumulativeModel> models;
  for (int m = 0; m <= bsac::kCbandSiFirstBandModel; ++m) models.push_back(bsac::CbandSiModel(m));
  for (int m = 1; m < 8; ++m) models.push_back(bsac::ScalefactorModel(m));
  models.push_back(bsac::MsUsedModel());
  models.push_back(bsac::StereoInfoModel());
  models.push_back(bsac::NoiseFlagModel());
  models.push_back(bsac::NoiseModeModel());
  return models;
}

// Decodes `stream` from `data` and checks every symbol; returns the cost the decoder counted
// and whether it read past the data.
struct Decoded {
  size_t cost = 0;
  bool overrun = false;
};

Decoded ExpectDecodes(const std::vector<uint8_t>& data, const std::vector<Coded>& stream) {
  Decoded out;
  aac::AacBitReader reader;
  EXPECT_EQ(aac::BitReaderInit(&reader, data.data(), data.size()), 0);
  bsac::BsacArithDecoder state;
  for (size_t i = 0; i < stream.size(); ++i) {
    const Coded& c = stream[i];
    int symbol;
    if (c.binary) {
      int r = bsac::BsacArithDecodeBit(c.p0, &reader, &state);
      symbol = r & 1;
      out.cost += static_cast<size_t>(r >> 1);
    } else {
      out.cost += static_cast<size_t>(bsac::BsacArithDecodeSymbol(c.model.freq, &symbol, &reader, &state));
    }
    if (symbol != c.symbol) {
      ADD_FAILURE() << "symbol " << i << ": " << symbol << " for " << c.symbol;
      break;
    }
  }
  out.overrun = reader.overrun;
  return out;
}

TEST(BsacArithRoundTrip, RandomStreamsDecodeToTheCodedSymbols) {
  const std::vector<bsac::CumulativeModel> models = AllModels();
  // Probabilities at both ends stress the 8-bit fast shift and carries into written bits.
  const int skewed[] = {1, 2, 16, 0x2000, 0x3ff0, 16382, 16383};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Coded> stream;
    ArithEncoder enc;
    for (int i = 0; i < 3000; ++i) {
      Coded c{};
      if (rng() % 2) {
        c.binary = true;
        c.p0 = (rng() % 4 == 0) ? skewed[rng() % 7] : 1 + static_cast<int>(rng() % 16383);
        c.symbol = static_cast<int>(rng() % 16384) >= c.p0 ? 1 : 0;
        if (seed % 5 == 0) c.symbol = static_cast<int>(rng() & 1);  // against the odds
        enc.EncodeBit(c.symbol, c.p0);
      } else {
        c.model = models[rng() % models.size()];
        c.symbol = (seed % 5 == 0) ? static_cast<int>(rng() % c.model.size) : Draw(c.model, rng);
        enc.EncodeSymbol(c.symbol, c.model.freq);
      }
      stream.push_back(c);
    }
    size_t cost = enc.Cost();
    enc.Flush();
    Decoded d = ExpectDecodes(Pack(enc.Bits()), stream);
    EXPECT_EQ(d.cost, cost);
    EXPECT_FALSE(d.overrun);
  }
}

TEST(BsacArithRoundTrip, CarryRipplesThroughWrittenOnes) {
  // Coding 1s at p0 = 16383 keeps low just under the window top, so every later interval
  // addition carries into a run of written ones.
  ArithEncoder enc;
  std::vector<int> symbols;
  for (int i = 0; i < 64; ++i) {
    int bit = i % 9 == 8 ? 0 : 1;
    enc.EncodeBit(bit, i % 2 ? 16383 : 2);
    symbols.push_back(bit);
  }
  enc.Flush();
  std::vector<uint8_t> data = Pack(enc.Bits());
  aac::AacBitReader reader;
  ASSERT_EQ(aac::BitReaderInit(&reader, data.data(), data.size()), 0);
  bsac::BsacArithDecoder state;
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(bsac::BsacArithDecodeBit(i % 2 ? 16383 : 2, &reader, &state) & 1, symbols[i]) << i;
}

TEST(BsacArithRoundTrip, CappedCodesDecodeWithZerosPastTheCap) {
  // A segment's reader sees zeros past its end. The encoder codes symbols as asked while a
  // value ending within the cap remains, then the symbols that value selects; the decoder
  // must read exactly the symbols the encoder reports.
  const std::vector<bsac::CumulativeModel> models = AllModels();
  const int caps[] = {0, 1, 2, 7, 13, 31, 45, 200, 1000};
  for (int cap : caps) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << "cap " << cap << " seed " << seed);
      std::mt19937 rng(seed * 131 + static_cast<uint32_t>(cap));
      ArithEncoder enc;
      enc.LimitTo(static_cast<size_t>(cap));
      std::vector<Coded> stream;
      long first_altered_cost = -1;
      for (int i = 0; i < 400; ++i) {
        Coded c{};
        size_t before = enc.Cost();
        int asked;
        if (rng() % 2) {
          c.binary = true;
          c.p0 = 1 + static_cast<int>(rng() % 16383);
          asked = static_cast<int>(rng() & 1);
          c.symbol = enc.EncodeBit(asked, c.p0);
        } else {
          c.model = models[rng() % models.size()];
          asked = static_cast<int>(rng() % c.model.size);
          c.symbol = enc.EncodeSymbol(asked, c.model.freq);
        }
        if (c.symbol != asked && first_altered_cost < 0) first_altered_cost = static_cast<long>(before);
        stream.push_back(c);
      }
      // Nothing is given up while 30 bits of room remain after a symbol of at most 15.
      if (first_altered_cost >= 0) {
        EXPECT_GT(first_altered_cost, cap - 45);
      }
      size_t cost = enc.Cost();
      enc.Flush();
      std::vector<uint8_t> bits = enc.Bits();
      for (size_t i = static_cast<size_t>(cap); i < bits.size(); ++i) ASSERT_EQ(bits[i], 0) << "bit " << i;
      bits.resize(static_cast<size_t>(cap));
      std::vector<uint8_t> data = Pack(bits);
      data.resize(data.size() + 3, 0);
      EXPECT_EQ(ExpectDecodes(data, stream).cost, cost);
    }
  }
}

}  // namespace
}  // namespace bsacwrite
