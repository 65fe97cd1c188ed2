// Refusals: every operation against each kind of bad argument, with nothing written and
// every `used` count at 0.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "codecs/audioproc/tests/model.h"

namespace audioproc::test {
namespace {


// The order has to match kOpNames and the columns of BadCase::expected; kOps is the count that
// sizes and bounds them.
enum Op { kFade, kGain, kConvert, kMix, kOps };
const char* const kOpNames[] = {"fade", "gain", "convert", "mix"};

// Holding pointers lets a case either null an argument or alter the descriptor behind it.
struct OpArgs {
  AudioBufferDesc* in;   // A for the mix
  AudioBufferDesc* b;
  AudioBufferDesc* out;
  AudioProcContext* ctx;
  uint32_t percent = 50;
};

// The other arguments are valid constants, so a refusal can come only from what the case spoiled.
int32_t Call(Op op, OpArgs& s) {
  switch (op) {
    case kFade: return AudioProcFade(s.ctx, s.in, s.out, 1, 1);
    case kGain: return AudioProcGain(s.ctx, s.in, s.out, 3);
    case kConvert: return AudioProcConvert(s.ctx, s.in, s.out, 0);
    default: return AudioProcMix(s.ctx, s.in, s.b, s.out, s.percent, 0);
  }
}

// An expected value of -1 means the change is no error for that operation, and the pair is
// skipped.
struct BadCase {
  const char* what;
  std::function<void(OpArgs&)> spoil;
  int32_t expected[kOps];  // fade, gain, convert, mix
};

TEST(Errors, EveryOperationRefusesBadArgumentsBeforeTouchingSamples) {
  // Differing rates are wrong only for fade and gain, and the percentage concerns the mix alone. A
  // zero input rate reaches fade and gain as a mismatch with the 8000 Hz output, hence 8, while
  // convert and mix report 9.
  const BadCase cases[] = {
      {"no context", [](OpArgs& s) { s.ctx = nullptr; }, {9, 9, 9, 9}},
      {"no input", [](OpArgs& s) { s.in = nullptr; }, {9, 9, 9, 9}},
      {"no output", [](OpArgs& s) { s.out = nullptr; }, {9, 9, 9, 9}},
      {"no input data", [](OpArgs& s) { s.in->data0 = nullptr; }, {9, 9, 9, 9}},
      {"no right channel block", [](OpArgs& s) { s.out->data1 = nullptr; }, {9, 9, 9, 9}},
      {"layout 2", [](OpArgs& s) { s.in->layout = 2; }, {9, 9, 9, 9}},
      {"three channels", [](OpArgs& s) { s.in->channels = 3; }, {6, 6, 6, 6}},
      {"zero channels out", [](OpArgs& s) { s.out->channels = 0; }, {6, 6, 6, 6}},
      {"8-bit input", [](OpArgs& s) { s.in->bitsPerSample = 8; }, {7, 7, 7, 7}},
      {"24-bit output", [](OpArgs& s) { s.out->bitsPerSample = 24; }, {7, 7, 7, 7}},
      {"rates differ", [](OpArgs& s) { s.out->sampleRate = 16000; }, {8, 8, -1, -1}},
      {"101 percent", [](OpArgs& s) { s.percent = 101; }, {-1, -1, -1, 9}},
      {"zero rate", [](OpArgs& s) { s.in->sampleRate = 0; if (s.b) s.b->sampleRate = 0; }, {8, 8, 9, 9}},
  };
  for (const BadCase& c : cases) {
    for (int op = 0; op < kOps; ++op) {
      if (c.expected[op] < 0) continue;
      CtxPtr ctx(AudioProcCreate(), AudioProcDestroy);
      const Signal sig = MakeSignal(2, 16, 1);
      Buffer in(sig, Layout::kInterleaved, 8000, 1);
      // Planar here and in the output, so that removing the output's `data1` really takes away a
      // needed channel.
      Buffer b(sig, Layout::kPlanar, 8000, 1);
      Buffer out(Layout::kPlanar, 8000, 16, 1);
      // A nonzero start value shows that a refusal clears the counts rather than leaving them
      // alone.
      in.desc.used = b.desc.used = out.desc.used = 77;
      OpArgs s{&in.desc, &b.desc, &out.desc, ctx.get()};
      // Taken while the descriptor is still intact, because the change below may remove the
      // pointer needed to read the samples.
      const Signal before = out.All();
      c.spoil(s);
      EXPECT_EQ(Call(static_cast<Op>(op), s), c.expected[op]) << c.what << " / " << kOpNames[op];
      // The counts are checked only when context, input and output were all passed.
      if (s.in == &in.desc && s.out == &out.desc && s.ctx) {
        EXPECT_EQ(in.desc.used, 0u) << c.what << " / " << kOpNames[op];
        EXPECT_EQ(out.desc.used, 0u) << c.what << " / " << kOpNames[op];
      }
      if (out.desc.data1) {
        EXPECT_EQ(out.All().frames, before.frames) << c.what << " / " << kOpNames[op];
      }
    }
  }
}

TEST(Errors, FadeAndGainRefuseDifferingChannelCounts) {
  CtxPtr ctx(AudioProcCreate(), AudioProcDestroy);
  Buffer in(MakeSignal(2, 8, 1), Layout::kInterleaved, 8000);
  Buffer out(Layout::kMono, 8000, 8);
  EXPECT_EQ(AudioProcFade(ctx.get(), &in.desc, &out.desc, 0, 1), 6);
  EXPECT_EQ(AudioProcGain(ctx.get(), &in.desc, &out.desc, 0), 6);
  // Input and output are one descriptor, so the channel counts agree and only the gain is at
  // fault: 97 and -97 lie just outside the range, whose ends, 96 and -96, the gain tests accept.
  EXPECT_EQ(AudioProcGain(ctx.get(), &in.desc, &in.desc, 97), 9);
  EXPECT_EQ(AudioProcGain(ctx.get(), &in.desc, &in.desc, -97), 9);
}

TEST(Errors, DisabledRampIsReported) {
  CtxPtr ctx(AudioProcCreate(), AudioProcDestroy);
  // A nonzero fourth value disables the set. It is stored as set 1, so only the downward fade
  // reports 5.
  const uint32_t ramp[4] = {100, 100, 0, 1};
  ASSERT_EQ(AudioProcSetParam(ctx.get(), ramp, 1), 0);
  Buffer b(MakeSignal(1, 8, 1), Layout::kMono, 8000);
  EXPECT_EQ(AudioProcFade(ctx.get(), &b.desc, &b.desc, 0, 1), 5);
  EXPECT_EQ(AudioProcFade(ctx.get(), &b.desc, &b.desc, 1, 1), 1);  // the other set still runs
}

TEST(Errors, ContextCalls) {
  const uint32_t values[4] = {1, 2, 3, 4};
  EXPECT_EQ(AudioProcReset(nullptr), -1);
  EXPECT_EQ(AudioProcSetParam(nullptr, values, 0), 9);
  AudioProcDestroy(nullptr);
  CtxPtr ctx(AudioProcCreate(), AudioProcDestroy);
  for (int32_t id : {0, 1, 2, 3}) EXPECT_EQ(AudioProcSetParam(ctx.get(), nullptr, id), 9) << id;
  // Unknown ids are ignored with result 0, even with a null value pointer; ids 0 to 3 do check it.
  EXPECT_EQ(AudioProcSetParam(ctx.get(), nullptr, 4), 0);
  EXPECT_EQ(AudioProcSetParam(ctx.get(), values, -1), 0);
  const uint32_t badMode = 2;
  EXPECT_EQ(AudioProcSetParam(ctx.get(), &badMode, 3), 9);
}

}  // namespace
}  // namespace audioproc::test
