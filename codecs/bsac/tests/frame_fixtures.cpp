#include "codecs/bsac/tests/frame_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "codecs/bsac/bsac.h"
#include "codecs/bsacwrite/frame_writer.h"
#include "codecs/bsacwrite/stream.h"

namespace bsac::fixtures {

std::vector<std::vector<uint8_t>> MakeFrames(const FrameSpec& spec, int count, uint32_t seed) {
  BsacBandTables t;
  EXPECT_EQ(BsacSetupTables(spec.sampling_index, &t), 0);
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> frames;
  auto source = std::make_unique<bsacwrite::SourceFrame>();
  auto written = std::make_unique<bsacwrite::WriteResult>();
  bool eight_short = spec.window_sequence == kEightShortSequence;
  const uint16_t* off = eight_short ? t.short_offsets : t.long_offsets;
  int windows = eight_short ? 8 : 1, width = eight_short ? kShortWindowLines : kLongWindowLines;
  for (int n = 0; n < count; ++n) {
    bsacwrite::SourceFrame& s = *source;
    s = bsacwrite::SourceFrame{};
    s.channels = spec.channels;
    s.window_sequence = spec.window_sequence;
    s.scale_factor_grouping = eight_short ? 0x36 : 0;
    s.max_sfb = spec.max_sfb;
    s.ms_mask_present = spec.ms_mask;
    int lines = off[spec.max_sfb];
    for (int ch = 0; ch < spec.channels; ++ch) {
      for (int w = 0; w < windows; ++w)
        for (int k = 0; k < lines; ++k) {
          int limit = 1 + 12 * (lines - k) / lines;
          int v = rng() % 2 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(limit));
          s.channel[ch].quant[w * width + k] = rng() & 1 ? -v : v;
        }
      for (int g = 0; g < 8; ++g)
        for (int b = 0; b < spec.max_sfb; ++b) s.channel[ch].scalefactor[g][b] = static_cast<int16_t>(120 + rng() % 8);
    }
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < spec.max_sfb; ++b) s.ms_used[g][b] = rng() & 1;
    std::string error;
    bsacwrite::WriteOptions options;
    options.segmented = spec.segmented;
    EXPECT_EQ(bsacwrite::WriteFrame(s, spec.sampling_index, options, written.get(), &error), 0) << error;
    EXPECT_TRUE(written->complete);
    frames.push_back(written->frame);
  }
  return frames;
}

std::vector<uint8_t> Config(int sampling_index, int channels) {
  return bsacwrite::BsacAudioSpecificConfig(sampling_index, channels);
}

}  // namespace bsac::fixtures
