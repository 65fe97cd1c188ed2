// Fades and gain against a model of their arithmetic, over layouts, rates and odd addresses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/tests/model.h"

namespace audioproc::test {
namespace {

struct Ctx {
  std::unique_ptr<AudioProcContext, void (*)(AudioProcContext*)> p{AudioProcCreate(), AudioProcDestroy};
  AudioProcContext* get() const { return p.get(); }
};

// The fade the engine asks for, frame k of the stream (k counted from the ramp's start).
int32_t ModelFade(int32_t s, uint64_t k, const RampSet& r, uint32_t rate, bool finishRest) {
  // Whole frames in the ramp, rounded down: 50 ms at 8000 Hz is 400.
  const uint64_t frames = uint64_t{rate} * r.durationMs / 1000;
  if (k < frames) {
    const int64_t span = int64_t{r.endLevel} - r.startLevel;
    // The gain is a percentage with 14 fractional bits; 16384000 is 16384 times the 1000 that
    // cancels the milliseconds. From 0 to 100 over 5000 ms at 8000 Hz the step is 40.96, cut to
    // 40.
    const auto step = static_cast<int32_t>(span * 16384000 / (int64_t{rate} * r.durationMs));
    const int64_t gain = static_cast<int64_t>(k) * step + int64_t{r.startLevel} * 16384;
    // Only the whole percent is applied, with 163 / 16384 standing in for 1/100. The shift rounds
    // down, so a sample of -1 at 50 % stays -1.
    return static_cast<int16_t>((s * (gain >> 14) * 163) >> 14);
  }
  // After the ramp an end level other than 100 is held, while 100 passes samples through
  // untouched. This division rounds toward zero, unlike the shift above: -1 at 50 % becomes 0.
  if (finishRest && r.endLevel != 100) {
    const int64_t q = int64_t{r.endLevel} * 32768 / 100;
    return static_cast<int16_t>(s * q / 32768);
  }
  return s;
}

// With `inPlace` the input descriptor is also the output, and `out` has no effect on the samples.
struct FadeCase {
  Layout in, out;
  size_t offset;
  bool up;
  uint32_t start, end, durationMs, rate;
  size_t blockFrames;
  bool inPlace;
};

class FadeModel : public ::testing::TestWithParam<FadeCase> {};

TEST_P(FadeModel, FollowsTheRampBlockByBlockThenHoldsTheEndLevel) {
  const FadeCase& c = GetParam();
  Ctx ctx;
  const uint32_t ramp[4] = {c.durationMs, c.start, c.end, 0};
  ASSERT_EQ(AudioProcSetParam(ctx.get(), ramp, c.up ? 0 : 1), 0);
  const RampSet model{c.durationMs, c.start, c.end, 0, 0, 0, 0, 0};
  const uint64_t rampFrames = uint64_t{c.rate} * c.durationMs / 1000;
  // One and a half blocks beyond the ramp, so the held level is checked too and the stream can end
  // in a short block. The first case has 400 + 150 = 550 frames in blocks of 100, the last one of
  // 50.
  const size_t total = rampFrames + 3 * c.blockFrames / 2;
  const Signal signal = MakeSignal(ChannelsOf(c.in), total, 7);
  for (size_t at = 0; at < total; at += c.blockFrames) {
    const size_t n = std::min(c.blockFrames, total - at);
    Signal piece{signal.channels, {signal.frames.begin() + at, signal.frames.begin() + at + n}};
    Buffer in(piece, c.in, c.rate, c.offset);
    Buffer out(c.out, c.rate, n, c.offset);
    AudioBufferDesc* dst = c.inPlace ? &in.desc : &out.desc;
    const int32_t r = AudioProcFade(ctx.get(), &in.desc, dst, c.up ? 1 : 0, 1);
    // A block that ends exactly with the ramp already counts as finished: in the first case the
    // one at 300 returns 2, not 1.
    const bool over = at + n >= rampFrames;
    EXPECT_EQ(r, c.up ? (over ? 2 : 1) : (over ? 4 : 3)) << "block at " << at;
    const Signal got = c.inPlace ? in.Written() : out.Written();
    ASSERT_EQ(got.frames.size(), n);
    for (size_t i = 0; i < n; ++i) {
      for (uint32_t ch = 0; ch < signal.channels; ++ch) {
        // The model takes the index from the start of the stream, so a context that lost its place
        // between blocks would fail from the second block on.
        ASSERT_EQ(got.frames[i][ch], ModelFade(piece.frames[i][ch], at + i, model, c.rate, true))
            << "frame " << at + i << " channel " << ch;
      }
    }
  }
}

// Several block sizes do not divide the ramp, so it ends inside a block: 1323 frames in blocks of
// 333, for example. In the last case the 441-frame ramp ends within the first block of 1000.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FadeModel,
    ::testing::Values(FadeCase{Layout::kMono, Layout::kMono, 0, true, 0, 100, 50, 8000, 100, true},
                      FadeCase{Layout::kInterleaved, Layout::kInterleaved, 1, true, 0, 100, 30, 44100, 333, true},
                      FadeCase{Layout::kInterleaved, Layout::kPlanar, 1, false, 100, 0, 20, 48000, 256, false},
                      FadeCase{Layout::kPlanar, Layout::kInterleaved, 0, true, 20, 70, 25, 22050, 97, false},
                      FadeCase{Layout::kPlanar, Layout::kPlanar, 1, false, 90, 40, 10, 16000, 64, true},
                      FadeCase{Layout::kMono, Layout::kMono, 1, false, 100, 0, 40, 11025, 1000, false}),
    [](const ::testing::TestParamInfo<FadeCase>& info) {
      const FadeCase& c = info.param;
      // googletest accepts only letters, digits and underscores in these names and needs them to
      // be unique.
      return std::string(LayoutName(c.in)) + "_to_" + LayoutName(c.out) + "_" +
             (c.up ? "up_" : "down_") + std::to_string(c.start) + "_" + std::to_string(c.end) +
             "_at_" + std::to_string(c.rate) + (c.inPlace ? "_in_place" : "") +
             (c.offset ? "_odd" : "");
    });

TEST(Fade, FiveSecondRampAt8kHzEndsAt97PercentThenPassesAtFull) {
  Ctx ctx;
  const uint32_t ramp[4] = {5000, 0, 100, 0};
  AudioProcSetParam(ctx.get(), ramp, 0);
  const size_t block = 4096;
  Signal flat{1, std::vector<Frame>(block, Frame{10000, 10000})};
  int32_t result = 0;
  int32_t firstOut = -1, lastRamped = -1, afterRamp = -1;
  for (size_t at = 0; at < 40000 + block; at += block) {
    Buffer b(flat, Layout::kMono, 8000);
    result = AudioProcFade(ctx.get(), &b.desc, &b.desc, 1, 1);
    const Signal got = b.All();
    if (at == 0) firstOut = got.frames[0][0];
    // The block starting at 36864 holds both frame 39999, the last of the ramp, and frame 40000,
    // the first after it.
    if (at <= 39999 && 39999 < at + block) {
      lastRamped = got.frames[39999 - at][0];
      afterRamp = got.frames[40000 - at][0];
      EXPECT_EQ(result, 2);
    } else if (at + block <= 39999) {
      EXPECT_EQ(result, 1);
    }
  }
  EXPECT_EQ(ctx.get()->ramp[0].rampFrames, 40000u);
  EXPECT_EQ(ctx.get()->ramp[0].step, 40);
  EXPECT_EQ(firstOut, 0);
  // 39999 * 40 = 1599960, and shifted right by 14 that is 97. The output is 9650, followed by a
  // jump to 10000 as the full end level passes through.
  EXPECT_EQ(lastRamped, (10000 * 97 * 163) >> 14);  // 97 %: the truncated step falls short
  EXPECT_EQ(afterRamp, 10000);
  EXPECT_EQ(result, 2);  // finished ramps stay finished
}

TEST(Fade, RateChangeMidRampIsRefusedAndKeepsProgress) {
  Ctx ctx;
  const uint32_t ramp[4] = {1000, 0, 100, 0};
  AudioProcSetParam(ctx.get(), ramp, 0);
  Buffer first(MakeSignal(1, 100, 1), Layout::kMono, 8000);
  EXPECT_EQ(AudioProcFade(ctx.get(), &first.desc, &first.desc, 1, 1), 1);
  // Input and output agree on 16000 Hz, so result 8 comes from the ramp already begun at 8000 Hz.
  // The refusal leaves the samples and the 100 finished frames as they were.
  Buffer other(MakeSignal(1, 100, 2), Layout::kMono, 16000);
  const Signal before = other.All();
  EXPECT_EQ(AudioProcFade(ctx.get(), &other.desc, &other.desc, 1, 1), 8);
  EXPECT_EQ(other.desc.used, 0u);
  EXPECT_EQ(other.All().frames, before.frames);
  EXPECT_EQ(ctx.get()->ramp[0].doneFrames, 100u);
}

TEST(Fade, ResetWithoutNewSettingsFindsTheRampOverAtTheEndLevel) {
  Ctx ctx;
  const uint32_t ramp[4] = {1000, 100, 50, 0};
  AudioProcSetParam(ctx.get(), ramp, 1);
  Buffer first(MakeSignal(1, 10, 1), Layout::kMono, 8000);
  EXPECT_EQ(AudioProcFade(ctx.get(), &first.desc, &first.desc, 0, 1), 3);
  // Only 10 of the 8000 ramp frames had passed. After the reset the fade still reports 4 and
  // applies the end level of 50 %, a factor of 16384 / 32768, from the first frame.
  AudioProcReset(ctx.get());
  const Signal s = MakeSignal(1, 50, 3);
  Buffer b(s, Layout::kMono, 8000);
  EXPECT_EQ(AudioProcFade(ctx.get(), &b.desc, &b.desc, 0, 1), 4);
  const Signal got = b.All();
  for (size_t i = 0; i < s.frames.size(); ++i) {
    EXPECT_EQ(got.frames[i][0], static_cast<int16_t>(s.frames[i][0] * (50 * 32768 / 100) / 32768));
  }
}

TEST(Fade, ZeroDurationIsOverAtOnceInsteadOfDividingByZero) {
  Ctx ctx;
  const uint32_t ramp[4] = {0, 0, 100, 0};
  AudioProcSetParam(ctx.get(), ramp, 0);
  const Signal s = MakeSignal(2, 20, 4);
  Buffer b(s, Layout::kInterleaved, 8000);
  EXPECT_EQ(AudioProcFade(ctx.get(), &b.desc, &b.desc, 1, 1), 2);
  // With an end level of 100 a finished ramp changes nothing, so the samples must come back
  // identical.
  EXPECT_EQ(b.All().frames, s.frames);
}

// Gain: 16.16 factor from 10^(dB/20) through single precision; attenuation by a 16-bit
// fraction of 65536 * 10^(-dB/20).
int32_t ModelGain(int32_t s, int32_t db) {
  int64_t whole = 0, frac;
  if (db >= 0) {
    // The cast to float drops low bits that would otherwise reach the fraction. At 96 dB the
    // factor is about 63095.7, which times 65536 still fits in 32 bits.
    const auto f = static_cast<uint32_t>(static_cast<double>(static_cast<float>(std::pow(10.0, db / 20.0))) * 65536.0);
    whole = f >> 16;
    frac = f & 0xFFFF;
  } else {
    frac = static_cast<int64_t>(65536.0 * std::pow(10.0, db / 20.0));
  }
  const int64_t p = whole * s;
  // The fraction term has the sign of the sample, so saturating early on the whole part cannot
  // change the result. For 6 dB on 20000 the parts are 20000 and 19905, and it is the final clamp
  // that gives 32767.
  if (p > 32767) return 32767;
  if (p < -32768) return -32768;
  // Rounding down makes tiny negative results -1 instead of 0: at -96 dB the fraction is 1, so -5
  // gives -1 and 5 gives 0.
  const int64_t r = p + static_cast<int64_t>(std::floor(s * frac / 65536.0));
  return static_cast<int32_t>(std::clamp<int64_t>(r, -32768, 32767));
}

TEST(Gain, KnownValues) {
  struct Row { int32_t db, in, out; } rows[] = {
      {6, 20000, 32767}, {6, -20000, -32768}, {-96, -5, -1}, {-96, 5, 0}, {-96, -32768, -1},
      {0, 12345, 12345}, {0, -32768, -32768}, {20, 1000, 10000}, {-6, 10000, 5011}, {96, 1, 63095},
  };
  Ctx ctx;
  for (const Row& r : rows) {
    Signal s{1, {Frame{r.in, r.in}}};
    Buffer b(s, Layout::kMono, 8000);
    ASSERT_EQ(AudioProcGain(ctx.get(), &b.desc, &b.desc, r.db), 0);
    // Clamping the expected value lets the 96 dB row list the unclamped product, 63095, while the
    // engine has to return 32767.
    EXPECT_EQ(b.All().frames[0][0], std::clamp(r.out, -32768, 32767)) << r.db << " dB on " << r.in;
  }
}

TEST(Gain, EveryDecibelOverEveryLayoutPairMatchesTheModel) {
  Ctx ctx;
  const Signal mono = MakeSignal(1, 64, 5), stereo = MakeSignal(2, 64, 6);
  // Both sides of a pair have the same channel count, as gain refuses anything else.
  const Layout pairs[][2] = {{Layout::kMono, Layout::kMono},
                             {Layout::kInterleaved, Layout::kInterleaved},
                             {Layout::kInterleaved, Layout::kPlanar},
                             {Layout::kPlanar, Layout::kInterleaved},
                             {Layout::kPlanar, Layout::kPlanar}};
  for (const auto& pair : pairs) {
    const Signal& s = pair[0] == Layout::kMono ? mono : stereo;
    // Steps of 5 run from -96 to 94 and go from -1 to 4, so 0 dB is left to the known values
    // above.
    for (int32_t db = -96; db <= 96; db += 5) {
      Buffer in(s, pair[0], 44100, 1);
      Buffer out(pair[1], 44100, 60, 1);  // shorter output: frames = the smaller count
      ASSERT_EQ(AudioProcGain(ctx.get(), &in.desc, &out.desc, db), 0);
      // Four of the 64 input frames stay unused. The count covers one block, so planar input
      // reports 2 bytes a frame like mono.
      EXPECT_EQ(in.desc.used, 60 * (pair[0] == Layout::kInterleaved ? 4u : 2u));
      const Signal got = out.Written();
      ASSERT_EQ(got.frames.size(), 60u);
      for (size_t i = 0; i < 60; ++i) {
        for (uint32_t c = 0; c < s.channels; ++c) {
          ASSERT_EQ(got.frames[i][c], ModelGain(s.frames[i][c], db))
              << LayoutName(pair[0]) << "->" << LayoutName(pair[1]) << " " << db << " dB frame " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace audioproc::test
