// The macroblock layer where whole streams cannot point at a fault: motion vector prediction
// (the 16x8 and 8x16 rules, C replaced by D, P_Skip), the reference position clamped into the
// border (checked against the standard's rule of clamping every sample), the range checks of
// the syntax and a slice that runs past its end (3008), and the quantiser's wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codecs/h264/internal/context.h"
#include "codecs/h264/internal/macroblock.h"
#include "codecs/h264/internal/picture_buffer.h"
#include "codecs/h264/tests/harness.h"
#include "codecs/h264/tests/standard_samples.h"
#include "codecs/h264/tests/stream_builder.h"

namespace h264test {
namespace {

using h264::MotionCache;
using h264::Mv;

// A cache with every neighbour missing; Set fills one 4x4 block.
struct Cache {
  MotionCache c{};
  Cache() {
    for (int8_t& r : c.ref) r = h264::kRefUnavailable;
  }
  Cache& Set(int x, int y, int ref, int mx, int my) {
    c.ref[MotionCache::At(x, y)] = static_cast<int8_t>(ref);
    c.mv[MotionCache::At(x, y)] = {static_cast<int16_t>(mx), static_cast<int16_t>(my)};
    return *this;
  }
};

bool Same(Mv a, int x, int y) { return a.x == x && a.y == y; }

TEST(MotionVectorPrediction, MedianOneMatchAndOnlyTheLeftNeighbour) {
  // A (left), B (top), C (top right) all with reference 0: the median of each component.
  Cache all;
  all.Set(-1, 0, 0, 4, -8).Set(0, -1, 0, 10, 2).Set(4, -1, 0, -6, 5);
  EXPECT_TRUE(Same(h264::PredictMotionVector(all.c, 0, 0, 0, 4, h264::kShapeAny), 4, 2));
  // Exactly one neighbour with the wanted reference gives its vector.
  Cache one = all;
  one.Set(0, -1, 1, 10, 2);
  EXPECT_TRUE(Same(h264::PredictMotionVector(one.c, 1, 0, 0, 4, h264::kShapeAny), 10, 2));
  // Only A there, with another reference: still A's vector.
  Cache onlyA;
  onlyA.Set(-1, 0, 2, 7, -3);
  EXPECT_TRUE(Same(h264::PredictMotionVector(onlyA.c, 0, 0, 0, 4, h264::kShapeAny), 7, -3));
  // Intra neighbours (reference -1) are there, unlike missing ones: the median of A, 0 and 0.
  Cache intra;
  intra.Set(-1, 0, 2, 7, -3).Set(0, -1, -1, 0, 0).Set(4, -1, -1, 0, 0);
  EXPECT_TRUE(Same(h264::PredictMotionVector(intra.c, 0, 0, 0, 4, h264::kShapeAny), 0, 0));
  // C missing: D (top left) stands in.
  Cache withD;
  withD.Set(-1, 0, 0, 1, 1).Set(0, -1, 0, 3, 3).Set(-1, -1, 0, 9, 9);
  EXPECT_TRUE(Same(h264::PredictMotionVector(withD.c, 0, 0, 0, 4, h264::kShapeAny), 3, 3));
  withD.Set(0, -1, 1, 3, 3).Set(-1, -1, 1, 9, 9);  // now A is the only match
  EXPECT_TRUE(Same(h264::PredictMotionVector(withD.c, 0, 0, 0, 4, h264::kShapeAny), 1, 1));
}

TEST(MotionVectorPrediction, SixteenByEightAndEightBySixteenRules) {
  Cache c;
  c.Set(-1, 0, 0, 1, 1).Set(-1, 2, 0, 2, 2).Set(0, -1, 0, 3, 3).Set(4, -1, 0, 50, 50).Set(-1, -1, 0, 60, 60);
  // Upper 16x8 takes B when B has the reference; lower takes A (its own left, row 2).
  EXPECT_TRUE(Same(h264::PredictMotionVector(c.c, 0, 0, 0, 4, h264::kShape16x8Upper), 3, 3));
  EXPECT_TRUE(Same(h264::PredictMotionVector(c.c, 0, 0, 2, 4, h264::kShape16x8Lower), 2, 2));
  // Left 8x16 takes A; right 8x16 takes C (x 4, row -1).
  EXPECT_TRUE(Same(h264::PredictMotionVector(c.c, 0, 0, 0, 2, h264::kShape8x16Left), 1, 1));
  EXPECT_TRUE(Same(h264::PredictMotionVector(c.c, 0, 2, 0, 2, h264::kShape8x16Right), 50, 50));
  // When the preferred neighbour has another reference, the general rule applies: for the
  // upper 16x8 with reference 1 and only C matching, C.
  Cache d = c;
  d.Set(4, -1, 1, 50, 50);
  EXPECT_TRUE(Same(h264::PredictMotionVector(d.c, 1, 0, 0, 4, h264::kShape16x8Upper), 50, 50));
  // The right 8x16 without C takes D, the top block left of it.
  Cache e;
  e.Set(1, 0, 0, 11, 11).Set(2, -1, 0, 12, 12).Set(1, -1, 0, 13, 13);
  EXPECT_TRUE(Same(h264::PredictMotionVector(e.c, 0, 2, 0, 2, h264::kShape8x16Right), 13, 13));
}

TEST(MotionVectorPrediction, SkippedMacroblocks) {
  using h264::kAvailLeft;
  using h264::kAvailTop;
  Cache moving;
  moving.Set(-1, 0, 0, 8, 4).Set(0, -1, 0, 6, 2).Set(4, -1, 0, 20, -2);
  EXPECT_TRUE(Same(h264::PredictSkipVector(moving.c, kAvailLeft | kAvailTop), 8, 2));
  // A missing left or top neighbour, or one of them still on reference 0, gives zero.
  EXPECT_TRUE(Same(h264::PredictSkipVector(moving.c, kAvailTop), 0, 0));
  EXPECT_TRUE(Same(h264::PredictSkipVector(moving.c, kAvailLeft), 0, 0));
  Cache still = moving;
  still.Set(0, -1, 0, 0, 0);
  EXPECT_TRUE(Same(h264::PredictSkipVector(still.c, kAvailLeft | kAvailTop), 0, 0));
  // Still, but on another reference: not a reason for zero (A and C match: the median).
  still.Set(0, -1, 1, 0, 0);
  EXPECT_TRUE(Same(h264::PredictSkipVector(still.c, kAvailLeft | kAvailTop), 8, 0));
}

// A decoder with QCIF buffers, its IDR picture filled with noise and its borders extended.
struct ClampRig {
  Harness h{true};
  h264::FrameStore* ref = nullptr;
  h264::FrameStore* cur = nullptr;
  ClampRig() {
    SpsSpec sps;
    PpsSpec pps;
    SliceSpec idr = IdrSlice();
    idr.mbs = -1;
    h.Call(Cat({Sps(sps), Pps(pps), Slice(idr, sps, pps)}));
    h264::H264DecContext& ctx = h.ctx();
    ref = ctx.shortTerm[0];
    cur = ref == &ctx.frameStores[0] ? &ctx.frameStores[1] : &ctx.frameStores[0];
    std::mt19937 rng(11);
    const ptrdiff_t pitch = ref->lumaPitch;
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x) ref->luma[y * pitch + x] = static_cast<uint8_t>(rng());
    for (int y = 0; y < ctx.height / 2; ++y)
      for (int x = 0; x < ctx.width / 2; ++x) {
        ref->cb[y * pitch / 2 + x] = static_cast<uint8_t>(rng());
        ref->cr[y * pitch / 2 + x] = static_cast<uint8_t>(rng());
      }
    h264::ExtendBorders(&ctx, ref);
  }
};

TEST(InterPrediction, ReferencesOutsideThePictureTakeTheEdgeSamples) {
  ClampRig rig;
  h264::H264DecContext& ctx = rig.h.ctx();
  h264::SliceDecoder sd{};
  sd.ctx = &ctx;
  sd.pic = rig.cur;
  sd.k = ctx.kernels;
  sd.widthMbs = ctx.widthMbs;
  sd.heightMbs = ctx.heightMbs;
  sd.refs[0] = rig.ref;
  const int w = ctx.width, hgt = ctx.height;
  const ptrdiff_t pitch = rig.ref->lumaPitch, cpitch = pitch / 2;
  auto luma = [&](int x, int y) {
    return static_cast<int>(rig.ref->luma[std::clamp(y, 0, hgt - 1) * pitch + std::clamp(x, 0, w - 1)]);
  };
  std::mt19937 rng(12);
  struct Case {
    int mbx, mby, x, y, w, h, mvx, mvy;
  };
  std::vector<Case> cases = {
      {0, 0, 0, 0, 4, 4, -400 + 2, 0},      // 100 samples left, half phase: the border column
      {0, 4, 0, 0, 4, 4, -400 + 3, 5},      // and a vertical phase
      {10, 8, 2, 2, 2, 2, 400 + 1, 403},    // far right and below
      {5, 0, 0, 0, 4, 2, 9, -1000 + 2},     // far above
      {3, 3, 1, 1, 1, 1, -75, -77},         // just outside, every phase
  };
  for (int i = 0; i < 300; ++i) {
    const int sizes[7][2] = {{4, 4}, {4, 2}, {2, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}};
    const int s = static_cast<int>(rng() % 7);
    cases.push_back({static_cast<int>(rng() % 11), static_cast<int>(rng() % 9), 0, 0, sizes[s][0], sizes[s][1],
                     static_cast<int>(rng() % 1601) - 800, static_cast<int>(rng() % 1601) - 800});
  }
  for (const Case& c : cases) {
    sd.mbx = c.mbx;
    sd.mby = c.mby;
    const h264::Partition p{static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.w),
                            static_cast<uint8_t>(c.h), 0, {static_cast<int16_t>(c.mvx), static_cast<int16_t>(c.mvy)}};
    h264::PredictInterPartition(&sd, p);
    const int x0 = c.mbx * 16 + c.x * 4, y0 = c.mby * 16 + c.y * 4;
    for (int y = 0; y < c.h * 4; ++y)
      for (int x = 0; x < c.w * 4; ++x)
        ASSERT_EQ(rig.cur->luma[(y0 + y) * pitch + x0 + x],
                  StandardLumaSample(luma, x0 + x + (c.mvx >> 2), y0 + y + (c.mvy >> 2), c.mvx & 3, c.mvy & 3))
            << "vector " << c.mvx << "," << c.mvy << " at " << x << "," << y;
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t* from = plane ? rig.ref->cr : rig.ref->cb;
      const uint8_t* to = plane ? rig.cur->cr : rig.cur->cb;
      auto chroma = [&](int x, int y) {
        return static_cast<int>(from[std::clamp(y, 0, hgt / 2 - 1) * cpitch + std::clamp(x, 0, w / 2 - 1)]);
      };
      for (int y = 0; y < c.h * 2; ++y)
        for (int x = 0; x < c.w * 2; ++x)
          ASSERT_EQ(to[(y0 / 2 + y) * cpitch + x0 / 2 + x],
                    StandardChromaSample(chroma, x0 / 2 + x + (c.mvx >> 3), y0 / 2 + y + (c.mvy >> 3), c.mvx & 7, c.mvy & 7))
              << "vector " << c.mvx << "," << c.mvy << " plane " << plane;
    }
  }
}

std::string Ue(uint32_t v) {
  const uint64_t x = uint64_t{v} + 1;
  const int len = 64 - __builtin_clzll(x);
  std::string s(static_cast<size_t>(len - 1), '0');
  for (int i = len - 1; i >= 0; --i) s += static_cast<char>('0' + ((x >> i) & 1));
  return s;
}
std::string Se(int v) { return Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

// An Intra 16x16 DC macroblock without residual (its luma DC block empty at nC 0).
std::string FlatMacroblock(int qpDelta = 0) { return Ue(3) + Ue(0) + Se(qpDelta) + "1"; }

struct SliceResult {
  int32_t result = -1;
  static void Observe(void* user, const h264::H264DecContext*, int type, int32_t result) {
    if (type == 1 || type == 5) static_cast<SliceResult*>(user)->result = result;
  }
};

// The result of the last slice of `units`, after an IDR picture when `afterIdr`.
int32_t SliceDataResult(const SliceSpec& slice, const PpsSpec& pps = PpsSpec(), Harness* keep = nullptr) {
  SpsSpec sps;
  Harness local(true);
  Harness& h = keep ? *keep : local;
  SliceResult seen;
  h.ctx().observer = SliceResult::Observe;
  h.ctx().observerUser = &seen;
  h.Call(Cat({Sps(sps), Pps(pps)}));
  if (!slice.idr) {
    SliceSpec idr = IdrSlice();
    idr.mbs = -1;
    h.Call(Slice(idr, sps, pps));
  }
  h.Call(Slice(slice, sps, pps));
  return seen.result;
}

SliceSpec IdrWith(const std::string& bits) {
  SliceSpec s = IdrSlice();
  s.dataBits = bits;
  return s;
}
SliceSpec PWith(const std::string& bits, int activeRefsMinus1 = 0) {
  SliceSpec s;
  s.frameNum = 1;
  s.dataBits = bits;
  s.override = activeRefsMinus1 > 0;
  s.l0Minus1 = activeRefsMinus1;
  return s;
}

TEST(SliceData, ValuesOutOfRangeAreCorrupt) {
  const std::string prevModes(16, '1');  // every 4x4 mode as predicted (DC at the picture's corner)
  const struct {
    const char* what;
    SliceSpec slice;
  } cases[] = {
      {"mb_type 26 in an I slice", IdrWith(Ue(26))},
      {"coded_block_pattern 48", IdrWith(Ue(0) + prevModes + Ue(0) + Ue(48))},
      {"mb_qp_delta 26", IdrWith(FlatMacroblock(26))},
      {"mb_qp_delta -27", IdrWith(FlatMacroblock(-27))},
      {"Intra 16x16 vertical with nothing above", IdrWith(Ue(1) + Ue(0) + Se(0) + "1")},
      {"Intra 4x4 vertical with nothing above", IdrWith(Ue(0) + "0000" + std::string(15, '1') + Ue(0) + Ue(0))},
      {"chroma horizontal with nothing to the left", IdrWith(Ue(3) + Ue(1) + Se(0) + "1")},
      {"a slice that runs past its end", IdrWith(Ue(0) + "1")},
      {"mb_type 31 in a P slice", PWith(Ue(0) + Ue(31))},
      {"sub_mb_type 4", PWith(Ue(0) + Ue(3) + Ue(0) + Ue(0) + Ue(0) + Ue(4))},
      {"ref_idx 3 of three references", PWith(Ue(0) + Ue(0) + Ue(3), 2)},
      {"mb_skip_run past the picture's end", PWith(Ue(100))},
      {"a vector beyond 16 bits", PWith(Ue(0) + Ue(0) + Se(40000) + Se(0))},
  };
  for (const auto& c : cases) EXPECT_EQ(SliceDataResult(c.slice), kH264DecCorrupt) << c.what;
  // The same syntax in range decodes.
  EXPECT_EQ(SliceDataResult(IdrWith(FlatMacroblock(25))), kH264DecOk);
  EXPECT_EQ(SliceDataResult(PWith(Ue(0) + Ue(0) + Ue(2) + Se(3) + Se(-5) + Ue(0), 2)), kH264DecOk);
  EXPECT_EQ(SliceDataResult(PWith(Ue(99))), kH264DecOk);  // a whole P picture skipped
}

TEST(SliceData, QuantiserWrapsAround) {
  const struct {
    int picQpMinus26, delta, qp;
  } cases[] = {{-26, -26, 26}, {25, 25, 24}, {0, 0, 26}, {0, 25, 51}, {0, -26, 0}};
  for (const auto& c : cases) {
    PpsSpec pps;
    pps.qpMinus26 = c.picQpMinus26;
    Harness h(true);
    ASSERT_EQ(SliceDataResult(IdrWith(FlatMacroblock(c.delta)), pps, &h), kH264DecOk);
    EXPECT_EQ(h.ctx().side.mbInfo[0].qp, c.qp) << c.picQpMinus26 << " " << c.delta;
  }
}

// A slice that fails leaves every macroblock it had decoded to concealment: the picture's
// count of decoded macroblocks stays where the slice before left it.
TEST(SliceData, MacroblocksOfAFailedSliceAreMarkedMissing) {
  SpsSpec sps;
  PpsSpec pps;
  Harness h(true);
  SliceSpec first = IdrSlice();
  first.mbs = 10;
  SliceSpec second = IdrSlice();
  second.firstMb = 10;
  second.dataBits = FlatMacroblock() + FlatMacroblock() + FlatMacroblock() + Ue(26);
  EXPECT_EQ(h.Call(Cat({Sps(sps), Pps(pps), Slice(first, sps, pps), Slice(second, sps, pps)})), kH264DecPictureOut);
  const uint8_t* map = h.ctx().side.macroblockMap;
  const int stride = 11 + 2;
  // Marked missing, then concealed at the end of the picture.
  EXPECT_EQ(h.ctx().mbsMissing, 89);
  for (int mb = 0; mb < 99; ++mb)
    EXPECT_EQ(map[(mb / 11 + 1) * stride + mb % 11 + 1], mb < 10 ? uint8_t(h264::kMbIntra16x16) : h264::kMapConcealed) << mb;
}

}  // namespace
}  // namespace h264test
