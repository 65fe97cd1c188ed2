// Frames the writer codes from made spectra decode to exactly the lines and side information
// the writer says the carried layers hold; with every plane carried, to the source itself.
#include <gtest/gtest.h>

#include <random>

#include "codecs/bsac/bsac.h"
#include "codecs/bsacwrite/frame_writer.h"

namespace bsacwrite {
namespace {

struct MadeFrame {
  const char* name;
  int sampling_index;
  int channels;
  int window_sequence;
  int grouping;
  int max_sfb;
  int ms_mask;
  int peak;  // largest magnitude
  bool noise = false;  // upper bands substituted by noise
};

SourceFrame Make(const MadeFrame& m, uint32_t seed) {
  bsac::BsacBandTables t;
  EXPECT_EQ(bsac::BsacSetupTables(m.sampling_index, &t), 0);
  std::mt19937 rng(seed);
  SourceFrame s;
  s.channels = m.channels;
  s.window_sequence = m.window_sequence;
  s.scale_factor_grouping = m.grouping;
  s.max_sfb = m.max_sfb;
  s.ms_mask_present = m.ms_mask;
  bool eight_short = m.window_sequence == bsac::kEightShortSequence;
  int windows = eight_short ? 8 : 1, width = eight_short ? 128 : 1024;
  const uint16_t* off = eight_short ? t.short_offsets : t.long_offsets;
  for (int ch = 0; ch < m.channels; ++ch) {
    for (int w = 0; w < windows; ++w) {
      for (int k = 0; k < off[m.max_sfb]; ++k) {
        // Energy falls with frequency; many zeros, a few large values.
        int limit = std::max(1, m.peak * (off[m.max_sfb] - k) / off[m.max_sfb]);
        int r = static_cast<int>(rng() % 32);
        int zeros = 27 + 4 * k / off[m.max_sfb];
        int v = r < zeros ? 0 : r < 31 ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % (limit + 1));
        s.channel[ch].quant[w * width + k] = rng() & 1 ? -v : v;
      }
    }
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < m.max_sfb; ++b) s.channel[ch].scalefactor[g][b] = static_cast<int16_t>(90 + rng() % 30);
  }
  for (int g = 0; g < 8; ++g)
    for (int b = 0; b < m.max_sfb; ++b) {
      s.ms_used[g][b] = rng() & 1;
      s.stereo_info[g][b] = static_cast<uint8_t>(rng() % 4);
      if (m.ms_mask == 3 && s.stereo_info[g][b] >= 2) {
        s.channel[1].scalefactor[g][b] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
        // Intensity bands carry no lines in the second channel.
        for (int w = 0; w < windows; ++w)
          for (int k = off[b]; k < off[b + 1]; ++k) s.channel[1].quant[w * width + k] = 0;
      }
    }
  // Noise from the middle band up in about half the bands of each channel: no lines, the
  // scale factor the noise energy, stepping up and down; pair bands noise in both channels
  // are the same noise in every other case.
  int groups = eight_short ? 8 - __builtin_popcount(static_cast<unsigned>(m.grouping) & 0x7F) : 1;
  if (m.noise)
    for (int ch = 0; ch < m.channels; ++ch)
      for (int g = 0; g < groups; ++g)
        for (int b = m.max_sfb / 2; b < m.max_sfb; ++b) {
          if (rng() % 2 || (ch == 1 && m.ms_mask == 3 && s.stereo_info[g][b] >= 2)) continue;
          s.noise[ch][g][b] = 1;
          s.channel[ch].scalefactor[g][b] = static_cast<int16_t>(static_cast<int>(rng() % 30) - 10);
          if (ch == 1 && s.noise[0][g][b] && m.ms_mask == 3) s.noise_correlated[g][b] = rng() % 2;
          for (int w = 0; w < windows; ++w)
            for (int k = off[b]; k < off[b + 1]; ++k) s.channel[ch].quant[w * width + k] = 0;
        }
  return s;
}

void ExpectDecodedAsPredicted(const WriteResult& r, int sampling_index, int channels) {
  bsac::BsacBandTables t;
  ASSERT_EQ(bsac::BsacSetupTables(sampling_index, &t), 0);
  auto got = std::make_unique<bsac::BsacFrameSpectra>();
  ASSERT_EQ(bsac::BsacDecodeFrameSpectra(r.frame.data(), r.frame.size(), channels, t, got.get()), 0);
  const bsac::BsacFrameSpectra& want = r.predicted;
  for (int ch = 0; ch < channels; ++ch) {
    for (int i = 0; i < 1024; ++i)
      ASSERT_EQ(got->channel[ch].quant[i], want.channel[ch].quant[i]) << "channel " << ch << " line " << i;
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < bsac::kMaxBands; ++b) {
        ASSERT_EQ(got->channel[ch].scalefactor[g][b], want.channel[ch].scalefactor[g][b]) << g << "/" << b;
        ASSERT_EQ(got->noise[ch][g][b], want.noise[ch][g][b]) << g << "/" << b;
        if (ch == 1) { ASSERT_EQ(got->noise_correlated[g][b], want.noise_correlated[g][b]) << g << "/" << b; }
        if (ch == 0) {
          ASSERT_EQ(got->ms_used[g][b], want.ms_used[g][b]);
          ASSERT_EQ(got->stereo_info[g][b], want.stereo_info[g][b]);
        }
      }
  }
}

const MadeFrame kFrames[] = {
    {"mono 44.1k long", 4, 1, bsac::kOnlyLongSequence, 0, 42, 0, 60},
    {"mono 8k long", 11, 1, bsac::kOnlyLongSequence, 0, 40, 0, 40},
    {"stereo 48k M/S per band", 3, 2, bsac::kOnlyLongSequence, 0, 36, 1, 100},
    {"stereo 32k all M/S", 5, 2, bsac::kLongStartSequence, 0, 40, 2, 100},
    {"stereo 22.05k intensity", 7, 2, bsac::kLongStopSequence, 0, 40, 3, 60},
    {"stereo 16k L/R", 8, 2, bsac::kOnlyLongSequence, 0, 43, 0, 1000},
    {"mono short one group", 4, 1, bsac::kEightShortSequence, 0x7F, 14, 0, 50},
    {"stereo short 8 groups", 6, 2, bsac::kEightShortSequence, 0, 15, 1, 30},
    {"stereo short mixed groups", 3, 2, bsac::kEightShortSequence, 0x5B, 12, 3, 200},
    {"max_sfb 0", 4, 2, bsac::kOnlyLongSequence, 0, 0, 1, 0},
    {"mono 44.1k noise", 4, 1, bsac::kOnlyLongSequence, 0, 42, 0, 60, true},
    {"stereo 48k intensity and noise", 3, 2, bsac::kOnlyLongSequence, 0, 40, 3, 60, true},
    {"stereo short noise", 6, 2, bsac::kEightShortSequence, 0x5B, 14, 3, 30, true},
};

// Each case once with one coder through the frame and once in segments.
class BsacFrameRoundTrip : public testing::TestWithParam<bool> {
 protected:
  WriteOptions Options(int top_layer = -1) const {
    WriteOptions o;
    o.top_layer = top_layer;
    o.segmented = GetParam();
    return o;
  }
};

TEST_P(BsacFrameRoundTrip, FullTopLayerRecoversTheSource) {
  for (const MadeFrame& m : kFrames) {
    SCOPED_TRACE(m.name);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SourceFrame s = Make(m, seed);
      WriteResult r;
      std::string error;
      ASSERT_EQ(WriteFrame(s, m.sampling_index, Options(), &r, &error), 0) << error;
      ASSERT_EQ(r.frame.size() > 1 && (r.frame[1] & 1), GetParam());  // sba_mode
      ExpectDecodedAsPredicted(r, m.sampling_index, m.channels);
      if (GetParam()) {
        // Segments never reach past the layer-size table's length: what top layer 63 cannot
        // hold is reported. A segment's last bits may differ from the source's, a few a frame
        // of these dense frames; every other line is the source's.
        if (!r.complete) {
          EXPECT_EQ(r.top_layer, 63);
          continue;
        }
        int differing = 0;
        for (int ch = 0; ch < m.channels; ++ch)
          for (int i = 0; i < 1024; ++i) differing += r.predicted.channel[ch].quant[i] != s.channel[ch].quant[i];
        EXPECT_LE(differing, r.altered_bits);
        EXPECT_LE(r.altered_bits, static_cast<int>(r.layer_starts.size()) / 2);
        continue;
      }
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(r.altered_bits, 0);
      for (int ch = 0; ch < m.channels; ++ch) {
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(r.predicted.channel[ch].quant[i], s.channel[ch].quant[i]) << i;
        for (int g = 0; g < 8; ++g)
          for (int b = 0; b < m.max_sfb; ++b)
            if (s.noise[ch][g][b]) {
              ASSERT_TRUE(r.predicted.noise[ch][g][b]);
              ASSERT_EQ(r.predicted.channel[ch].scalefactor[g][b], s.channel[ch].scalefactor[g][b]);
              if (ch == 1) { ASSERT_EQ(r.predicted.noise_correlated[g][b], s.noise_correlated[g][b]); }
            }
      }
    }
  }
}

TEST_P(BsacFrameRoundTrip, EachTopLayerDecodesToItsPrediction) {
  for (const MadeFrame& m : kFrames) {
    SCOPED_TRACE(m.name);
    SourceFrame s = Make(m, 7);
    WriteResult full;
    std::string error;
    ASSERT_EQ(WriteFrame(s, m.sampling_index, Options(), &full, &error), 0) << error;
    long previous_planes = -1;
    for (int top = 0; top <= full.top_layer; ++top) {
      SCOPED_TRACE(top);
      WriteResult r;
      ASSERT_EQ(WriteFrame(s, m.sampling_index, Options(top), &r, &error), 0) << error;
      ExpectDecodedAsPredicted(r, m.sampling_index, m.channels);
      // Long windows: the layers carry their side information whole (a noise energy or scale
      // factor cut at a segment's end undoes what the layers add). Eight short windows in
      // many groups may still cut it: their layers are too narrow for it.
      if (m.window_sequence != bsac::kEightShortSequence) {
        EXPECT_FALSE(r.side_info_cut);
      }
      // A higher top layer never carries fewer of the source's planes.
      long planes = 0;
      for (int ch = 0; ch < m.channels; ++ch)
        for (int i = 0; i < 1024; ++i)
          planes += __builtin_popcount(static_cast<unsigned>(std::abs(r.predicted.channel[ch].quant[i]) & std::abs(s.channel[ch].quant[i])));
      EXPECT_GE(planes, previous_planes);
      previous_planes = planes;
    }
  }
}

TEST(BsacFrameWriter, NoiseEnergiesBeyondTheSyntaxAreCarriedAsNearAsItReaches) {
  // The start value reaches down to -256 and steps span -32..31: -300 starts at -256 and steps
  // -32 to -288; -255 is 33 above, reached as -257; -295 is 38 below, reached as -289; -290
  // is exact again.
  MadeFrame m{"mono noise", 4, 1, bsac::kOnlyLongSequence, 0, 20, 0, 20};
  SourceFrame s = Make(m, 3);
  const int energies[] = {-300, -255, -295, -290};
  for (int b = 16; b < 20; ++b) {
    s.noise[0][0][b] = 1;
    s.channel[0].scalefactor[0][b] = static_cast<int16_t>(energies[b - 16]);
  }
  bsac::BsacBandTables t;
  ASSERT_EQ(bsac::BsacSetupTables(4, &t), 0);
  for (int k = t.long_offsets[16]; k < t.long_offsets[20]; ++k) s.channel[0].quant[k] = 0;
  WriteResult r;
  std::string error;
  ASSERT_EQ(WriteFrame(s, 4, WriteOptions{}, &r, &error), 0) << error;
  ExpectDecodedAsPredicted(r, 4, 1);
  const int carried[] = {-288, -257, -289, -290};
  for (int b = 16; b < 20; ++b) EXPECT_EQ(r.predicted.channel[0].scalefactor[0][b], carried[b - 16]) << b;
  EXPECT_EQ(r.noise_approximated, 3);
}

INSTANTIATE_TEST_SUITE_P(Layers, BsacFrameRoundTrip, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Segmented" : "OneCoder"; });

}  // namespace
}  // namespace bsacwrite
