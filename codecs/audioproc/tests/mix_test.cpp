// Two-input mixing: the twelve equal-rate kernels over every layout triple, and the
// resampling variants (shared rate, one input on rate, all rates differ) against the model.
#include <gtest/gtest.h>

#include <memory>

#include "codecs/audioproc/tests/model.h"

namespace audioproc::test {
namespace {


const Layout kLayouts[] = {Layout::kMono, Layout::kInterleaved, Layout::kPlanar};

std::string Name(Layout la, Layout lb, Layout lo, uint32_t p) {
  return std::string("A ") + LayoutName(la) + " B " + LayoutName(lb) + " out " + LayoutName(lo) +
         " " + std::to_string(p) + "%";
}

TEST(Mix, EqualRateKernelsMatchTheModelForEveryLayoutTriple) {
  for (Layout la : kLayouts) {
    for (Layout lb : kLayouts) {
      for (Layout lo : kLayouts) {
        for (uint32_t percent : {0u, 30u, 100u}) {
          for (size_t offset : {0, 1}) {
            // The lengths differ on purpose: 203 and 190 frames into room for 197 must give 190,
            // the shortest of the three. Separate seeds keep the inputs distinct, so taking one
            // for the other shows up.
            const Signal a = MakeSignal(ChannelsOf(la), 203, 1), b = MakeSignal(ChannelsOf(lb), 190, 2);
            auto ctx = NewContext();
            // B sits one byte further along than A, so in both rounds exactly one of the inputs
            // has an odd address.
            Buffer ba(a, la, 32000, offset), bb(b, lb, 32000, offset + 1);
            Buffer out(lo, 32000, 197, offset);
            ASSERT_EQ(AudioProcMix(ctx.get(), &ba.desc, &bb.desc, &out.desc, percent, 0), 0);
            const Signal want = ModelMixEqual(a, la, b, lb, lo, percent);
            Signal got = out.Written();
            ASSERT_EQ(got.frames.size(), 190u) << Name(la, lb, lo, percent);
            for (size_t i = 0; i < 190; ++i) {
              ASSERT_EQ(got.frames[i][0], want.frames[i][0]) << Name(la, lb, lo, percent) << " frame " << i;
              if (ChannelsOf(lo) == 2) {
                ASSERT_EQ(got.frames[i][1], want.frames[i][1]) << Name(la, lb, lo, percent) << " frame " << i;
              }
            }
            // The used fields count bytes of one block: 380 for mono and planar, 760 for
            // interleaved.
            EXPECT_EQ(ba.desc.used, 190 * Bpf(la));
            EXPECT_EQ(bb.desc.used, 190 * Bpf(lb));
            EXPECT_EQ(out.desc.used, 190 * Bpf(lo));
          }
        }
      }
    }
  }
}

// Mixes a single frame and returns its first sample. A has the same value in both channels, so its
// downmix is that value. The check inside is an EXPECT because a gtest ASSERT cannot be used in a
// function that returns a value.
int32_t MixOne(Layout la, int32_t a, Layout lb, Frame b, Layout lo, uint32_t percent) {
  auto ctx = NewContext();
  Buffer ba(Signal{ChannelsOf(la), {Frame{a, a}}}, la, 8000);
  Buffer bb(Signal{ChannelsOf(lb), {b}}, lb, 8000);
  Buffer out(lo, 8000, 1);
  EXPECT_EQ(AudioProcMix(ctx.get(), &ba.desc, &bb.desc, &out.desc, percent, 0), 0);
  // Reading by size rather than by used keeps frame 0 present even if the call failed and wrote
  // nothing.
  return out.All().frames[0][0];
}

TEST(Mix, FullWeightIs16300SoAHundredPercentFallsShort) {
  // 10000 * 16300 / 16384 is 9948.7, rounded down to 9948.
  EXPECT_EQ(MixOne(Layout::kMono, 10000, Layout::kMono, {0, 0}, Layout::kMono, 100), 9948);
  EXPECT_EQ(MixOne(Layout::kMono, 10000, Layout::kMono, {-1234, 0}, Layout::kMono, 0), -1234);
  // Mono A under stereo B into mono: B's downmix is x with weight 16300 - w.
  const int32_t b = (3001 + 1000) / 2;
  // b is 2000, and the expected value is 500 + 1492 = 1992: at 0 percent a trace of A remains,
  // because B's weight is 16300 and not 16384.
  EXPECT_EQ(MixOne(Layout::kMono, 500, Layout::kInterleaved, {3001, 1000}, Layout::kMono, 0),
            500 + (((b - 500) * 16300) >> 14));
  // The asymmetric pair: planar A over interleaved B into mono differs from the reverse.
  EXPECT_EQ(MixOne(Layout::kPlanar, 10000, Layout::kInterleaved, {0, 0}, Layout::kMono, 100),
            10000 + (((0 - 10000) * 0) >> 14));
  // Here A is x with weight 16300, hence 9948. In the reverse pair above, B is x with weight 0, so
  // A comes through whole as 10000.
  EXPECT_EQ(MixOne(Layout::kInterleaved, 10000, Layout::kPlanar, {0, 0}, Layout::kMono, 100), 9948);
}

struct RateCase {
  uint32_t a, b, out;
};

TEST(Mix, ResamplingVariantsMatchTheModel) {
  const RateCase rates[] = {
      {8000, 8000, 16000},   // shared
      {44100, 44100, 8000},  // shared, down
      {16000, 8000, 16000},  // A on rate
      {11025, 22050, 22050}, // B on rate
      {8000, 11025, 16000},  // all differ
      {48000, 22050, 44100}, // all differ, one down
  };
  for (const RateCase& r : rates) {
    for (Layout la : kLayouts) {
      for (Layout lb : kLayouts) {
        for (Layout lo : kLayouts) {
          // None of these rates can make more than 800 frames from 400, so with room for 5000 the
          // input ends the call. Room for 41 ends it first in all six cases, which tests the other
          // way of counting consumed input.
          for (uint32_t room : {5000u, 41u}) {
            const Signal a = MakeSignal(ChannelsOf(la), 400, 3), b = MakeSignal(ChannelsOf(lb), 350, 4);
            auto ctx = NewContext();
            Buffer ba(a, la, r.a, 1), bb(b, lb, r.b, 0);
            Buffer out(lo, r.out, room, 1);
            ASSERT_EQ(AudioProcMix(ctx.get(), &ba.desc, &bb.desc, &out.desc, 30, 0), 0);
            const ModelResult m = ModelMixResample(a, la, r.a, b, lb, r.b, lo, r.out, room, 30);
            const std::string name = Name(la, lb, lo, 30) + " rates " + std::to_string(r.a) + "/" +
                                     std::to_string(r.b) + "->" + std::to_string(r.out) +
                                     " room " + std::to_string(room);
            // Whole frames can be compared even for mono, since both sides put a copy of the
            // sample in the second slot.
            ASSERT_EQ(out.Written().frames, m.out.frames) << name;
            ASSERT_EQ(ba.desc.used, m.consumed * Bpf(la)) << name;
            ASSERT_EQ(bb.desc.used, m.consumedB * Bpf(lb)) << name;
          }
        }
      }
    }
  }
}

// By the model, 1000 frames at half the output rate give 1998, as interpolation needs a following
// frame. B then gives up 1998 frames and A 999.
TEST(Mix, OnRateInputConsumesWhatIsProducedTheOtherAboutHalf) {
  auto ctx = NewContext();
  Buffer a(MakeSignal(1, 1000, 5), Layout::kMono, 8000);
  Buffer b(MakeSignal(2, 3000, 6), Layout::kInterleaved, 16000);
  Buffer out(Layout::kInterleaved, 16000, 4000);
  ASSERT_EQ(AudioProcMix(ctx.get(), &a.desc, &b.desc, &out.desc, 50, 0), 0);
  const uint32_t produced = out.desc.used / 4;
  EXPECT_EQ(b.desc.used / 4, produced);
  EXPECT_NEAR(a.desc.used / 2.0, produced / 2.0, 1.0);
  EXPECT_GT(produced, 1990u);
}

TEST(Mix, OnlyTheCommonFramesOfUnequalInputsAreMixed) {
  auto ctx = NewContext();
  Buffer a(MakeSignal(2, 120, 5), Layout::kPlanar, 44100);
  Buffer b(MakeSignal(2, 80, 6), Layout::kPlanar, 44100);
  Buffer out(Layout::kPlanar, 44100, 200);
  ASSERT_EQ(AudioProcMix(ctx.get(), &a.desc, &b.desc, &out.desc, 50, 0), 0);
  // 80 common frames of two bytes; for planar data the count covers one block, not both. A's last
  // 40 frames stay unconsumed.
  EXPECT_EQ(a.desc.used, 160u);
  EXPECT_EQ(b.desc.used, 160u);
  EXPECT_EQ(out.desc.used, 160u);
}

}  // namespace
}  // namespace audioproc::test
