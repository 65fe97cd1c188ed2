// The bit-plane loop's two builds decode the same spectra, side information and failures from
// the same frames: whole ones, ones cut short so that layers stop part way through a band, and
// damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/bsac/bsac.h"
#include "codecs/bsac/internal/band_tops.h"
#include "codecs/bsac/internal/spectral_loop.h"
#include "codecs/bsac/tests/frame_fixtures.h"

namespace bsac {
namespace {

struct LoopCase {
  const char* name;
  fixtures::FrameSpec spec;
};

TEST(BsacSpectralLoop, BitOpsBuildEqualsPortable) {
  if (!BsacSpectralBitOpsAvailable()) GTEST_SKIP() << "no BMI2 and LZCNT on this processor";
  const LoopCase cases[] = {
      {"stereo, M/S per band", {4, 2, 0, 1, 24, false}},
      {"stereo, stereo info", {4, 2, 0, 3, 24, false}},
      {"mono", {4, 1, 0, 0, 30, false}},
      {"eight short", {4, 1, kEightShortSequence, 0, 8, false}},
      {"stereo, segmented layers", {4, 2, 0, 1, 24, true}},
  };
  BsacBandTables tables;
  ASSERT_EQ(BsacSetupTables(4, &tables), 0);
  auto portable = std::make_unique<BsacFrameSpectra>();
  auto bit_ops = std::make_unique<BsacFrameSpectra>();
  int cut_short_with_lines = 0, damaged_with_lines = 0;
  uint32_t seed = 11;
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& frame : fixtures::MakeFrames(c.spec, 2, 9)) {
      for (bool damaged : {false, true}) {
        for (size_t size :
             {frame.size(), frame.size() * 3 / 4, frame.size() / 2, frame.size() / 3}) {
          SCOPED_TRACE(size);
          SCOPED_TRACE(damaged ? "damaged" : "whole");
          // The frame's leading 11 bits give its length in bytes.
          std::vector<uint8_t> cut(frame.begin(),
                                   frame.begin() + static_cast<std::ptrdiff_t>(size));
          cut[0] = static_cast<uint8_t>(size >> 3);
          cut[1] = static_cast<uint8_t>((cut[1] & 0x1F) | (size & 7) << 5);
          // Damaged layers past the headers: symbols off the writer's path, values outside the
          // range, side information running past its layer's bits.
          for (size_t i = 16; damaged && i < size; i += 5)
            cut[i] ^= static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
          int a = BsacDecodeFrameSpectraWith(SpectralLoop::kPortable, cut.data(), size,
                                             c.spec.channels, tables, portable.get());
          int b = BsacDecodeFrameSpectraWith(SpectralLoop::kBitOps, cut.data(), size,
                                             c.spec.channels, tables, bit_ops.get());
          ASSERT_EQ(a, b);
          if (a != 0) continue;
          EXPECT_EQ(portable->layers, bit_ops->layers);
          for (int ch = 0; ch < c.spec.channels; ++ch) {
            const BsacChannelSpectrum& x = portable->channel[ch];
            const BsacChannelSpectrum& y = bit_ops->channel[ch];
            EXPECT_EQ(std::memcmp(x.quant, y.quant, sizeof(x.quant)), 0) << "channel " << ch;
            EXPECT_EQ(std::memcmp(x.scalefactor, y.scalefactor, sizeof(x.scalefactor)), 0)
                << "channel " << ch;
            EXPECT_EQ(std::memcmp(x.cband_si, y.cband_si, sizeof(x.cband_si)), 0)
                << "channel " << ch;
            bool any = false;
            for (int32_t v : x.quant) any |= v != 0;
            cut_short_with_lines += size < frame.size() && any;
            damaged_with_lines += damaged && any;
          }
          EXPECT_EQ(std::memcmp(portable->ms_used, bit_ops->ms_used, sizeof(portable->ms_used)), 0);
          EXPECT_EQ(std::memcmp(portable->stereo_info, bit_ops->stereo_info,
                                sizeof(portable->stereo_info)),
                    0);
          EXPECT_EQ(std::memcmp(portable->noise, bit_ops->noise, sizeof(portable->noise)), 0);
          EXPECT_EQ(std::memcmp(portable->noise_correlated, bit_ops->noise_correlated,
                                sizeof(portable->noise_correlated)),
                    0);
        }
      }
    }
  }
  // The cut and damaged frames must still carry lines, or the stopping paths went untried.
  EXPECT_GT(cut_short_with_lines, 0);
  EXPECT_GT(damaged_with_lines, 0);
}

// The band tops' vector forms against band-by-band loops: every band range, planes from below
// the lowest top to above the highest, tops of 0 to 15 (then up to 127, the largest they may be)
// and the edges of the two vectors; and the highest of two channels' lines over every range of
// a band (one channel: the same twice).
TEST(BsacSpectralLoop, BandTopsEqualBandByBand) {
  uint8_t tops[32], others[32];
  uint32_t seed = 7;
  for (int round = 0; round < 40; ++round) {
    const int bits = round < 20 ? 28 : 25;
    for (auto& t : tops) t = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> bits);
    for (auto& t : others) t = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> bits);
    if (round % 4 == 0) tops[round % 32] = 127 >> (bits - 25);  // the highest alone in one band
    if (round % 4 == 1) others[31 - round % 32] = 127 >> (bits - 25);
    for (int first = 0; first <= 32; ++first)
      for (int end = first; end <= 32; ++end) {
        const BandTops bands(tops, first, end);
        int highest = 0, both = 0;
        for (int k = first; k < end; ++k) highest = std::max(highest, static_cast<int>(tops[k]));
        for (int k = first; k < end; ++k) both = std::max(both, std::max<int>(tops[k], others[k]));
        ASSERT_EQ(bands.Highest(), highest) << first << ".." << end;
        ASSERT_EQ(RangeHighest(tops, tops, first, end), highest) << first << ".." << end;
        ASSERT_EQ(RangeHighest(tops, others, first, end), both) << first << ".." << end;
        for (int plane = 0; plane <= 16; ++plane) {
          uint32_t mask = 0;
          for (int k = first; k < end; ++k) mask |= static_cast<uint32_t>(tops[k] >= plane) << k;
          ASSERT_EQ(bands.AtLeast(plane), mask) << first << ".." << end << " plane " << plane;
        }
      }
  }
}

// What a frame decodes to does not depend on the frames decoded before it, whatever their
// layout (window sequence, band count, sampling rate, segmenting): state kept from frame to
// frame must follow the header. (The decoder's working state is the thread's own.)
TEST(BsacSpectralLoop, FrameIndependentOfTheOneBefore) {
  const LoopCase cases[] = {
      {"long, 24 bands", {4, 2, 0, 1, 24, false}},
      {"long, 16 bands", {4, 2, 0, 1, 16, false}},
      {"eight short", {4, 2, kEightShortSequence, 1, 8, false}},
      {"long, segmented", {4, 2, 0, 1, 24, true}},
      {"long, 16 kHz", {8, 2, 0, 1, 24, false}},
      {"mono, 30 bands", {4, 1, 0, 0, 30, false}},
  };
  struct Frame {
    std::vector<uint8_t> bytes;
    BsacBandTables tables;
    int channels;
  };
  std::vector<Frame> frames;
  for (const LoopCase& c : cases) {
    Frame f;
    f.channels = c.spec.channels;
    ASSERT_EQ(BsacSetupTables(c.spec.sampling_index, &f.tables), 0);
    f.bytes = fixtures::MakeFrames(c.spec, 1, 5)[0];
    frames.push_back(f);
  }
  auto decode = [&](const Frame& f, BsacFrameSpectra* out) {
    return BsacDecodeFrameSpectra(f.bytes.data(), f.bytes.size(), f.channels, f.tables, out);
  };
  auto alone = std::make_unique<BsacFrameSpectra>();
  auto after = std::make_unique<BsacFrameSpectra>();
  for (size_t y = 0; y < frames.size(); ++y) {
    SCOPED_TRACE(cases[y].name);
    // The first frame a thread decodes: nothing kept from before.
    int result = -1;
    std::thread([&] { result = decode(frames[y], alone.get()); }).join();
    ASSERT_EQ(result, 0);
    for (size_t x = 0; x < frames.size(); ++x) {
      SCOPED_TRACE(cases[x].name);
      ASSERT_EQ(decode(frames[x], after.get()), 0);
      ASSERT_EQ(decode(frames[y], after.get()), 0);
      EXPECT_EQ(alone->layers, after->layers);
      for (int ch = 0; ch < frames[y].channels; ++ch) {
        const BsacChannelSpectrum& a = alone->channel[ch];
        const BsacChannelSpectrum& b = after->channel[ch];
        EXPECT_EQ(std::memcmp(a.quant, b.quant, sizeof(a.quant)), 0) << "channel " << ch;
        EXPECT_EQ(std::memcmp(a.scalefactor, b.scalefactor, sizeof(a.scalefactor)), 0) << "channel " << ch;
        EXPECT_EQ(std::memcmp(a.cband_si, b.cband_si, sizeof(a.cband_si)), 0) << "channel " << ch;
      }
      EXPECT_EQ(std::memcmp(alone->ms_used, after->ms_used, sizeof(alone->ms_used)), 0);
    }
  }
}

}  // namespace
}  // namespace bsac
