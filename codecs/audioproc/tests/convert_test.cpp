// Linear conversion and the same-rate copy against the model, over layouts, rates, output
// room and odd addresses; the edge cases with their exact numbers.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/tests/model.h"

namespace audioproc::test {
namespace {



// `frames` is the input length and `room` the output capacity, both in frames. `offset` shifts the
// buffers, and 1 puts the samples at odd addresses.
struct ConvertCase {
  Layout in, out;
  uint32_t inRate, outRate;
  uint32_t frames, room;
  size_t offset;
};

std::string Name(const ConvertCase& c) {
  return std::string(LayoutName(c.in)) + "@" + std::to_string(c.inRate) + "->" + LayoutName(c.out) +
         "@" + std::to_string(c.outRate) + " n=" + std::to_string(c.frames) + " room=" +
         std::to_string(c.room) + " offset=" + std::to_string(c.offset);
}

TEST(Convert, LinearMatchesTheModelOverLayoutsRatesAndRoom) {
  const Layout layouts[] = {Layout::kMono, Layout::kInterleaved, Layout::kPlanar};
  const uint32_t ratePairs[][2] = {{8000, 16000}, {44100, 8000}, {8000, 44100}, {22050, 48000},
                                   {48000, 44100}, {16000, 11025}};
  // Pairs of input length and output room: ample room, output that fills up early, the shortest
  // input that can be interpolated, and room for a single frame.
  const uint32_t sizes[][2] = {{300, 4000}, {300, 37}, {2, 10}, {57, 1}};
  for (Layout li : layouts) {
    for (Layout lo : layouts) {
      for (const auto& rates : ratePairs) {
        for (const auto& size : sizes) {
          for (size_t offset : {0, 1}) {
            const ConvertCase c{li, lo, rates[0], rates[1], size[0], size[1], offset};
            const Signal s = MakeSignal(ChannelsOf(li), c.frames, c.frames + c.inRate);
            auto ctx = NewContext();
            Buffer in(s, li, c.inRate, offset);
            Buffer out(lo, c.outRate, c.room, offset);
            const int32_t r = AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0);
            const ModelResult m = ModelConvert(s, c.inRate, lo, c.outRate, c.room);
            // Result 10 is tied to consumption: it is expected exactly when the model takes no
            // input.
            ASSERT_EQ(r, m.consumed == 0 ? 10 : 0) << Name(c);
            ASSERT_EQ(out.Written().frames, m.out.frames) << Name(c);
            ASSERT_EQ(in.desc.used, m.consumed * Bpf(li)) << Name(c);
          }
        }
      }
    }
  }
}

// Output k sits at input position k/2 and needs the frame after it as well. For 5 inputs the last
// usable position is 3.5, so k runs from 0 to 7 and gives 8 frames. The fifth input, 7, only
// contributes to the final value, (-51 + 7) / 2 = -22, and stays unconsumed: 8 of 10 bytes are
// used.
TEST(Convert, DoublingTheRateGives2NMinus2FramesAndKeepsTheLastInput) {
  auto ctx = NewContext();
  const Signal s{1, {{100, 0}, {201, 0}, {-50, 0}, {-51, 0}, {7, 0}}};
  Buffer in(s, Layout::kMono, 8000);
  Buffer out(Layout::kMono, 16000, 100);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 0);
  const std::vector<int32_t> expected = {100, 151, 201, 76, -50, -50, -51, -22};  // halves round up
  const Signal got = out.Written();
  ASSERT_EQ(got.frames.size(), 2 * s.frames.size() - 2);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got.frames[i][0], expected[i]) << i;
  EXPECT_EQ(in.desc.used, 2 * (s.frames.size() - 1));
}

TEST(Convert, StepIsTruncatedSoTheRatioDriftsSlightly) {
  // 44100 * 2048 / 8000 is 11289.6, so the step is held in 2048ths of a frame with the remainder
  // cut off.
  EXPECT_EQ(LinearStep(44100, 8000), 11289u);
  auto ctx = NewContext();
  Buffer in(MakeSignal(1, 44100, 3), Layout::kMono, 44100);
  Buffer out(Layout::kMono, 8000, 9000);
  // Output 8000 starts at 8000 * 11289 = 90312000, still below the last input frame at 44099 *
  // 2048 = 90314752, so outputs 0 to 8000 all fit. With the exact step it would fall on frame
  // 44100, past the end.
  ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 0);
  // Whole second of input: the truncated step fits one extra frame past the exact 8000.
  EXPECT_EQ(out.desc.used / 2, 8001u);
}

TEST(Convert, OneFrameOrNoRoomStallsWithNothingConsumed) {
  auto ctx = NewContext();
  // A lone frame has no successor to interpolate toward, so it has to stay with the caller for the
  // next block.
  Buffer one(MakeSignal(2, 1, 1), Layout::kInterleaved, 8000);
  Buffer out(Layout::kInterleaved, 16000, 10);
  EXPECT_EQ(AudioProcConvert(ctx.get(), &one.desc, &out.desc, 0), 10);
  EXPECT_EQ(one.desc.used, 0u);
  EXPECT_EQ(out.desc.used, 0u);
  Buffer some(MakeSignal(1, 4, 1), Layout::kMono, 48000);
  Buffer none(Layout::kMono, 8000, 0, 1);
  EXPECT_EQ(AudioProcConvert(ctx.get(), &some.desc, &none.desc, 0), 10);
  EXPECT_EQ(some.desc.used, 0u);  // not swallowed although a whole block gives 0 frames
  // Empty input is success rather than a stall. StreamConvert tells the two apart: it ends on a
  // stall only after the source has run out.
  Buffer empty(Layout::kMono, 8000, 0, 1);
  EXPECT_EQ(AudioProcConvert(ctx.get(), &empty.desc, &out.desc, 0), 0);
}

// The first two frames average to -0.5, which becomes 0, and the third to -1.5, which becomes -1.
// The equal-rate copy ends on that -1. Doubling the rate gives 4 frames, the last halfway between
// the averages 0 and -1; that -0.5 rounds up to 0, which fits averaging each frame before
// interpolating.
TEST(Convert, StereoToMonoAveragesTowardZero) {
  auto ctx = NewContext();
  const Signal s{2, {{32767, -32768}, {32767, -32768}, {-3, 0}}};
  for (uint32_t outRate : {8000u, 16000u}) {  // the copy and the interpolation
    Buffer in(s, Layout::kPlanar, 8000, 1);
    Buffer out(Layout::kMono, outRate, 8);
    ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 0);
    EXPECT_EQ(out.Written().frames[0][0], 0);
    EXPECT_EQ(out.Written().frames.back()[0], outRate == 8000 ? -1 : 0);
  }
}

TEST(Convert, EqualRatesCopyAcrossEveryLayoutPair) {
  const Layout layouts[] = {Layout::kMono, Layout::kInterleaved, Layout::kPlanar};
  for (Layout li : layouts) {
    for (Layout lo : layouts) {
      const Signal s = MakeSignal(ChannelsOf(li), 50, 9);
      auto ctx = NewContext();
      Buffer in(s, li, 22050, 1);
      // Room for 40 of the 50 input frames, so the output side sets the limit and both `used`
      // counts must stop at 40 frames.
      Buffer out(lo, 22050, 40, 1);
      ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 0);
      EXPECT_EQ(in.desc.used, 40 * Bpf(li));
      EXPECT_EQ(out.desc.used, 40 * Bpf(lo));
      const Signal got = out.Written();
      for (size_t i = 0; i < 40; ++i) {
        // The expected frame goes through the same channel conversion for every pair; its second
        // value matters only for stereo output.
        const Frame want = Downmix(s.frames[i], s.channels, ChannelsOf(lo));
        ASSERT_EQ(got.frames[i][0], want[0]) << LayoutName(li) << "->" << LayoutName(lo) << " " << i;
        if (ChannelsOf(lo) == 2) {
          ASSERT_EQ(got.frames[i][1], want[1]);
        }
      }
    }
  }
}

// This call adds to the `used` counts it finds instead of starting from 0. Seven input frames
// remain and 18 output frames are free, so all seven are copied at 4 bytes each, ending at 8 + 28
// = 36. Output frame 2 therefore holds input frame 3, and frame 8 holds input frame 9, with the
// mono sample in both channels.
TEST(Convert, CopyConvertContinuesFromBothUsedCounts) {
  const Signal s = MakeSignal(1, 10, 2);
  Buffer in(s, Layout::kMono, 8000);
  Buffer out(Layout::kInterleaved, 8000, 20);
  in.desc.used = 6;   // 3 frames already taken
  out.desc.used = 8;  // 2 frames already written
  AudioCopyConvert(&in.desc, &out.desc);
  EXPECT_EQ(in.desc.used, 20u);
  EXPECT_EQ(out.desc.used, 8u + 7 * 4);
  const Signal got = out.Written();
  EXPECT_EQ(got.frames[2][0], s.frames[3][0]);
  EXPECT_EQ(got.frames[2][1], s.frames[3][0]);
  EXPECT_EQ(got.frames[8][1], s.frames[9][0]);
}

// With `continuing` set and the unconsumed input presented again, blocks join seamlessly:
// the output equals one call over the whole input. (The blocks are 500 frames: a whole
// block's output is then an odd byte count, so the whole-block rule never takes a block
// early and only the position decides.)
TEST(Convert, ContinuingJoinsBlocksExactly) {
  for (const auto& rates : {std::pair{44100u, 8000u}, std::pair{8000u, 22050u}}) {
    const Signal s = MakeSignal(2, 3000, 4);
    auto whole = NewContext();
    Buffer all(s, Layout::kInterleaved, rates.first);
    Buffer allOut(Layout::kPlanar, rates.second, 20000);
    ASSERT_EQ(AudioProcConvert(whole.get(), &all.desc, &allOut.desc, 0), 0);

    auto ctx = NewContext();
    Signal joined{2, {}};
    size_t at = 0;
    // Stops when at most one frame is left, since a single frame yields no output.
    for (int call = 0; at + 1 < s.frames.size(); ++call) {
      const size_t n = std::min<size_t>(s.frames.size() - at, 500);
      Signal piece{2, {s.frames.begin() + at, s.frames.begin() + at + n}};
      Buffer in(piece, Layout::kInterleaved, rates.first, 1);
      Buffer out(Layout::kPlanar, rates.second, 2000, 1);
      // The first call starts a stream; later ones pass 1 so that the fractional position survives
      // the block boundary. Without it each block would begin exactly on its first frame and the
      // joined output would differ from the single call.
      const int32_t r = AudioProcConvert(ctx.get(), &in.desc, &out.desc, call == 0 ? 0 : 1);
      ASSERT_TRUE(r == 0 || r == 10);
      // With nothing consumed, the next pass would present the same piece again without end.
      if (in.desc.used == 0) break;
      const Signal got = out.Written();
      joined.frames.insert(joined.frames.end(), got.frames.begin(), got.frames.end());
      // Interleaved stereo takes 4 bytes a frame. Advancing only by what was used puts the
      // unconsumed frames at the front of the next piece.
      at += in.desc.used / 4;
    }
    EXPECT_EQ(joined.frames, allOut.Written().frames) << rates.first << "->" << rates.second;
  }
}

}  // namespace
}  // namespace audioproc::test
