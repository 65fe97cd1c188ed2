// The bandlimited resampler: its table, the values it derives per rate pair, and streaming
// (blocks, held-back output, the end flag) against a whole-signal model of the filter.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/tests/model.h"

namespace audioproc::test {
namespace {


CtxPtr Bandlimited() {
  CtxPtr ctx(AudioProcCreate(), AudioProcDestroy);
  const uint32_t mode = 1;
  EXPECT_EQ(AudioProcSetParam(ctx.get(), &mode, 3), 0);
  return ctx;
}


struct Streamed {
  Signal out;
  int pendingResults = 0;
  int32_t failure = 0;
};

// Feeds `s` in blocks of `block` frames into an output of `room` frames the way a caller
// must: unconsumed input again at the front, the end flag with the last block, and calls
// with the rest of the input while output is pending.
Streamed Stream(AudioProcContext* ctx, const Signal& s, Layout li, uint32_t inRate, Layout lo,
                uint32_t outRate, size_t block, uint32_t room, size_t offset) {
  Streamed r;
  r.out.channels = ChannelsOf(lo);
  size_t at = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const size_t n = std::min(block, s.frames.size() - at);
    const bool last = at + n == s.frames.size();
    Signal piece{s.channels, {s.frames.begin() + at, s.frames.begin() + at + n}};
    Buffer in(piece, li, inRate, offset);
    Buffer out(lo, outRate, room, offset);
    const int32_t result = AudioProcConvert(ctx, &in.desc, &out.desc, last ? kAudioEndOfStream : 0u);
    if (result != 0 && result != 14) {
      r.failure = result;
      return r;
    }
    r.pendingResults += result == 14;
    const Signal got = out.Written();
    r.out.frames.insert(r.out.frames.end(), got.frames.begin(), got.frames.end());
    at += in.desc.used / Bpf(li);
    if (last && result == 0 && in.desc.used == n && out.desc.used == 0) return r;
  }
  r.failure = -1;
  return r;
}

TEST(Resampler, TableIsAWindowedSincWithItsDifferences) {
  const int16_t head[] = {32767, 32766, 32764, 32761, 32756, 32750};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(kFilterCoef[i], head[i]) << i;
  EXPECT_GT(kFilterCoef[284], 0);  // first zero crossing at 256 / 0.9 entries
  EXPECT_LT(kFilterCoef[285], 0);
  EXPECT_NE(kFilterCoef[8100], 0);
  for (uint32_t i = 8101; i < kFilterLength; ++i) ASSERT_EQ(kFilterCoef[i], 0) << i;
  for (uint32_t i = 0; i + 1 < kFilterLength; ++i) {
    ASSERT_EQ(kFilterDiff[i], kFilterCoef[i + 1] - kFilterCoef[i]) << i;
  }
  EXPECT_EQ(kFilterDiff[kFilterLength - 1], 0);
}

TEST(Resampler, DerivesPadScaleAndStepsPerRatePair) {
  struct Row {
    uint32_t in, out;
    int32_t pad, scale;
    uint32_t dtb, dhb;
  } rows[] = {
      {44100, 22050, 76, 7004, 65536, 16384},
      {8000, 48000, 43, 14008, 5461, 0},
      {96000, 8000, 406, 1167, 393216, 2731},
      {44100, 8000, 191, 2541, 180634, 5944},
  };
  for (const Row& r : rows) {
    CtxPtr ctx = Bandlimited();
    Buffer in(MakeSignal(1, 10, 1), Layout::kMono, r.in);
    Buffer out(Layout::kMono, r.out, 100);
    ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 0);
    const FilterState& f = ctx->filter;
    EXPECT_EQ(f.inPad, r.pad) << r.in << "->" << r.out;
    EXPECT_EQ(f.outScale, r.scale) << r.in << "->" << r.out;
    EXPECT_EQ(f.dtb, r.dtb) << r.in << "->" << r.out;
    EXPECT_EQ(f.dhb, r.dhb) << r.in << "->" << r.out;
    EXPECT_EQ(in.desc.used, 20u);  // buffered, nothing out yet
    EXPECT_EQ(out.desc.used, 0u);
  }
  // Between class entries the lower entry's class holds; a rate above its entry reaches
  // further than the class pad, which widens to keep the filter inside the buffer.
  int32_t pad = 0, scale = 0;
  CtxPtr ctx = Bandlimited();
  ASSERT_TRUE(FilterPadAndScale(ctx->filter, 47000, 8000, &pad, &scale));
  EXPECT_EQ(pad, 33 * 47000 / 8000 + 10);
  EXPECT_EQ(scale, 2541);
  EXPECT_EQ(RateClass(7999), -1);
  EXPECT_EQ(RateClass(200000), 0);
}

// The closing pass runs from wherever the time stands, up to a frame past the data end, so
// the stream may end with one frame more than the whole-signal model.
void ExpectModelOutput(const Signal& got, const Signal& want) {
  ASSERT_GE(got.frames.size(), want.frames.size());
  ASSERT_LE(got.frames.size(), want.frames.size() + 1);
  for (size_t i = 0; i < want.frames.size(); ++i) {
    ASSERT_EQ(got.frames[i][0], want.frames[i][0]) << "frame " << i;
    if (got.channels == 2) {
      ASSERT_EQ(got.frames[i][1], want.frames[i][1]) << "frame " << i;
    }
  }
}

struct StreamCase {
  Layout in, out;
  uint32_t inRate, outRate;
  size_t frames, block;
  uint32_t room;
  size_t offset;
};

class ResamplerStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ResamplerStream, EqualsTheWholeSignalFilteredBetweenZeroPads) {
  const StreamCase& c = GetParam();
  const Signal s = MakeSignal(ChannelsOf(c.in), c.frames, static_cast<uint32_t>(c.frames));
  CtxPtr ctx = Bandlimited();
  const Streamed got = Stream(ctx.get(), s, c.in, c.inRate, c.out, c.outRate, c.block, c.room, c.offset);
  ASSERT_EQ(got.failure, 0);
  ExpectModelOutput(got.out, ModelBandlimited(s, c.inRate, c.outRate, ChannelsOf(c.out)));
  if (c.room < 64) {
    EXPECT_GT(got.pendingResults, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndLayouts, ResamplerStream,
    ::testing::Values(
        StreamCase{Layout::kMono, Layout::kMono, 44100, 22050, 5000, 1024, 4096, 0},
        StreamCase{Layout::kInterleaved, Layout::kMono, 44100, 8000, 9000, 999, 4096, 1},
        StreamCase{Layout::kMono, Layout::kPlanar, 8000, 48000, 3000, 700, 20000, 0},
        StreamCase{Layout::kPlanar, Layout::kInterleaved, 48000, 44100, 4500, 4500, 50, 1},
        StreamCase{Layout::kInterleaved, Layout::kInterleaved, 11025, 16000, 2500, 313, 37, 0},
        StreamCase{Layout::kPlanar, Layout::kMono, 96000, 8000, 6000, 2000, 100, 1},
        // Shorter than the pad: nothing until the end flag, then filtered against zeros.
        StreamCase{Layout::kMono, Layout::kMono, 22050, 44100, 30, 30, 1000, 0},
        // The end flag arrives with more buffered than one closing pass can hold.
        StreamCase{Layout::kMono, Layout::kMono, 44100, 22050, 2040, 2040, 4096, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
      const StreamCase& c = info.param;
      return std::string(LayoutName(c.in)) + "_" + std::to_string(c.inRate) + "_to_" +
             LayoutName(c.out) + "_" + std::to_string(c.outRate) + "_frames_" +
             std::to_string(c.frames) + "_block_" + std::to_string(c.block) + "_room_" +
             std::to_string(c.room) + (c.offset ? "_odd" : "");
    });

// Nothing switches coefficient interpolation on, but the filter knows it: with it, each tap
// moves part way to the next entry by the position's fraction.
TEST(Resampler, CoefficientInterpolationFollowsTheModel) {
  for (const auto& rates : {std::pair{44100u, 16000u}, std::pair{11025u, 48000u}}) {
    const Signal s = MakeSignal(2, 5000, 9);
    CtxPtr ctx = Bandlimited();
    ctx->filter.interpolate = 1;
    const Streamed got = Stream(ctx.get(), s, Layout::kPlanar, rates.first, Layout::kInterleaved,
                                rates.second, 1500, 3000, 1);
    ASSERT_EQ(got.failure, 0);
    ExpectModelOutput(got.out, ModelBandlimited(s, rates.first, rates.second, 2, true));
  }
}

TEST(Resampler, ShortStreamWaitsForTheEndFlag) {
  CtxPtr ctx = Bandlimited();
  Buffer in(MakeSignal(1, 20, 3), Layout::kMono, 8000);
  Buffer out(Layout::kMono, 16000, 100);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 0);
  EXPECT_EQ(in.desc.used, 40u);
  EXPECT_EQ(out.desc.used, 0u);
  Buffer none(Layout::kMono, 8000, 0, 1);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &none.desc, &out.desc, kAudioEndOfStream), 0);
  EXPECT_EQ(out.desc.used, 40u * 2);
}

TEST(Resampler, SmallOutputReturnsPendingAndDrainsBeforeReadingMore) {
  CtxPtr ctx = Bandlimited();
  Buffer in(MakeSignal(1, 4000, 3), Layout::kMono, 8000);
  Buffer out(Layout::kMono, 16000, 100);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 14);
  EXPECT_EQ(out.desc.used, 200u);
  const uint32_t taken = in.desc.used;
  EXPECT_EQ(taken, 2 * (2048u - 43));  // one pass's worth
  Buffer rest(MakeSignal(1, 10, 4), Layout::kMono, 8000);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &rest.desc, &out.desc, 0), 14);
  EXPECT_EQ(rest.desc.used, 0u);  // pending output first
  EXPECT_EQ(out.desc.used, 200u);
}

TEST(Resampler, ResetLooksTheRatesUpAgainAndForgetsBufferedInput) {
  CtxPtr ctx = Bandlimited();
  Buffer a(MakeSignal(1, 3000, 3), Layout::kMono, 44100);
  Buffer outA(Layout::kMono, 22050, 4000);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &a.desc, &outA.desc, 0), 0);
  ASSERT_EQ(AudioProcReset(ctx.get()), 0);
  EXPECT_EQ(ctx->filter.inPad, -1);
  const Signal s = MakeSignal(2, 5000, 5);
  const Streamed got = Stream(ctx.get(), s, Layout::kInterleaved, 8000, Layout::kInterleaved, 48000, 1500, 40000, 0);
  ASSERT_EQ(got.failure, 0);
  ExpectModelOutput(got.out, ModelBandlimited(s, 8000, 48000, 2));
}

int g_allocationsLeft = 0;
void* FailingAlloc(size_t bytes) { return g_allocationsLeft-- > 0 ? std::malloc(bytes) : nullptr; }

// Without memory for the coefficient rows the taps come from the table one by one, with
// the same results.
TEST(Resampler, WithoutCoefficientRowsTheOutputIsTheSame) {
  for (const auto& rates : {std::pair{44100u, 8000u}, std::pair{8000u, 44100u}}) {
    const Signal s = MakeSignal(2, 6000, 8);
    CtxPtr normal = Bandlimited();
    const Streamed want = Stream(normal.get(), s, Layout::kInterleaved, rates.first, Layout::kPlanar,
                                 rates.second, 1000, 5000, 1);
    ASSERT_NE(normal->filter.rows, nullptr);
    AudioProcSetAllocator(FailingAlloc, std::free);
    g_allocationsLeft = 3;  // the context and the input and output buffers
    CtxPtr plain = Bandlimited();
    const Streamed got = Stream(plain.get(), s, Layout::kInterleaved, rates.first, Layout::kPlanar,
                                rates.second, 1000, 5000, 1);
    const bool rowsMissing = plain->filter.rows == nullptr;
    plain.reset();
    AudioProcSetAllocator(nullptr, nullptr);
    EXPECT_TRUE(rowsMissing);
    ASSERT_EQ(got.failure, 0);
    EXPECT_EQ(got.out.frames, want.out.frames) << rates.first << "->" << rates.second;
  }
}

// A row holds its taps from the first wing that starts in it: a short down-sampled stream
// fills few of its thousands of rows, and a longer one after a reset reads those and fills
// more, each stream as the taps read from the table one by one would give it.
TEST(Resampler, CoefficientRowsAreFilledAsWingsFirstUseThem) {
  auto filled = [](const FilterState& f) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < f.rowCount; ++r) n += (f.rowFilled[r >> 3] >> (r & 7)) & 1;
    return n;
  };
  auto plainStream = [](const Signal& s) {
    AudioProcSetAllocator(FailingAlloc, std::free);
    g_allocationsLeft = 3;  // the context and the input and output buffers
    CtxPtr plain = Bandlimited();
    const Streamed got = Stream(plain.get(), s, Layout::kInterleaved, 44100, Layout::kInterleaved, 8000, 700, 900, 0);
    const bool rowsMissing = plain->filter.rows == nullptr;
    plain.reset();
    AudioProcSetAllocator(nullptr, nullptr);
    EXPECT_TRUE(rowsMissing);
    return got;
  };
  CtxPtr ctx = Bandlimited();
  const Signal shortSignal = MakeSignal(2, 300, 5), longSignal = MakeSignal(2, 9000, 6);
  const Streamed first = Stream(ctx.get(), shortSignal, Layout::kInterleaved, 44100, Layout::kInterleaved, 8000, 700, 900, 0);
  ASSERT_NE(ctx->filter.rows, nullptr);
  const uint32_t afterShort = filled(ctx->filter);
  EXPECT_GT(afterShort, 0u);
  EXPECT_LT(afterShort, ctx->filter.rowCount / 4) << "of " << ctx->filter.rowCount;
  ASSERT_EQ(AudioProcReset(ctx.get()), 0);
  const Streamed second = Stream(ctx.get(), longSignal, Layout::kInterleaved, 44100, Layout::kInterleaved, 8000, 700, 900, 0);
  EXPECT_GT(filled(ctx->filter), afterShort);
  const Streamed wantFirst = plainStream(shortSignal), wantSecond = plainStream(longSignal);
  ASSERT_EQ(first.failure, 0);
  ASSERT_EQ(second.failure, 0);
  EXPECT_FALSE(first.out.frames.empty());
  EXPECT_EQ(first.out.frames, wantFirst.out.frames);
  EXPECT_EQ(second.out.frames, wantSecond.out.frames);
}

TEST(Resampler, RatesChangedWithoutAResetKeepTheFirstSetUp) {
  CtxPtr ctx = Bandlimited();
  Buffer up(MakeSignal(1, 3000, 3), Layout::kMono, 8000);
  Buffer upOut(Layout::kMono, 16000, 8000);
  ASSERT_EQ(AudioProcConvert(ctx.get(), &up.desc, &upOut.desc, 0), 0);
  Buffer down(MakeSignal(2, 3000, 4), Layout::kInterleaved, 48000, 1);
  Buffer downOut(Layout::kMono, 8000, 8000, 1);
  const int32_t r = AudioProcConvert(ctx.get(), &down.desc, &downOut.desc, kAudioEndOfStream);
  EXPECT_EQ(r, 14);  // still doubling the rate: more out than fits
  EXPECT_EQ(downOut.desc.used, 8000u * 2);
  EXPECT_EQ(ctx->filter.dhb, 0u);
}

TEST(Resampler, RatesBelow8kHzAreRefused) {
  CtxPtr ctx = Bandlimited();
  Buffer in(MakeSignal(1, 100, 3), Layout::kMono, 7999);
  Buffer out(Layout::kMono, 16000, 400);
  EXPECT_EQ(AudioProcConvert(ctx.get(), &in.desc, &out.desc, 0), 9);
  Buffer in2(MakeSignal(1, 100, 3), Layout::kMono, 16000);
  Buffer out2(Layout::kMono, 6000, 400);
  EXPECT_EQ(AudioProcConvert(ctx.get(), &in2.desc, &out2.desc, 0), 9);
  EXPECT_EQ(in2.desc.used, 0u);
}

TEST(Resampler, AllocationFailureReportsOutOfMemoryAndRecovers) {
  for (int allowed : {1, 2}) {  // the context only; the context and the input buffer
    AudioProcSetAllocator(FailingAlloc, std::free);
    g_allocationsLeft = allowed;
    AudioProcContext* ctx = AudioProcCreate();
    ASSERT_NE(ctx, nullptr);
    const uint32_t mode = 1;
    AudioProcSetParam(ctx, &mode, 3);
    Buffer in(MakeSignal(1, 100, 3), Layout::kMono, 8000);
    Buffer out(Layout::kMono, 16000, 400);
    EXPECT_EQ(AudioProcConvert(ctx, &in.desc, &out.desc, 0), 13) << allowed;
    EXPECT_EQ(in.desc.used, 0u);
    g_allocationsLeft = 10;
    EXPECT_EQ(AudioProcConvert(ctx, &in.desc, &out.desc, kAudioEndOfStream), 0);
    EXPECT_EQ(out.desc.used, 400u);
    AudioProcDestroy(ctx);
    AudioProcSetAllocator(nullptr, nullptr);
  }
  AudioProcSetAllocator(FailingAlloc, std::free);
  g_allocationsLeft = 0;
  EXPECT_EQ(AudioProcCreate(), nullptr);
  AudioProcSetAllocator(nullptr, nullptr);
}

}  // namespace
}  // namespace audioproc::test
