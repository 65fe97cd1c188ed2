// The 24 prediction kernels, portable and SSE2, against a plain per-sample model of the
// interpolation, over random blocks, every phase pair, both rounding controls and residuals at
// the extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codecs/wmvdec/internal/prediction.h"

namespace {

using namespace wmvdec;

int Clip(int v) {
  return std::clamp(v, 0, 255);
}

// The prediction at (x, y) of `s` for quarter phases (fx, fy), written from the filter
// definitions: bilinear weights (4 - f, f); bicubic taps per phase, one-way filters with
// 2^(S-1) - rnd (horizontal) or 2^(S-1) - 1 + rnd (vertical), the two-way one vertical first.
int Model(const uint8_t* s, int pitch, int x, int y, int fx, int fy, bool bicubic, int rnd) {
  // Offsets are relative to (x, y) and may be negative: the bicubic taps reach from one sample
  // before to two after, so the caller must leave that margin around the block.
  auto at = [&](int i, int j) { return int(s[(y + j) * pitch + x + i]); };
  if (!bicubic) {
    if (fx && fy)
      return Clip(((4 - fx) * (4 - fy) * at(0, 0) + fx * (4 - fy) * at(1, 0) +
                   (4 - fx) * fy * at(0, 1) + fx * fy * at(1, 1) + 8 - rnd) >>
                  4);
    // Rounding control only tips the ties: for 10 and 11 at phase 2 the sum is 42, and (42 + 2) >>
    // 2 = 11, but (42 + 1) >> 2 = 10.
    if (fx) return Clip(((4 - fx) * at(0, 0) + fx * at(1, 0) + 2 - rnd) >> 2);
    if (fy) return Clip(((4 - fy) * at(0, 0) + fy * at(0, 1) + 2 - rnd) >> 2);
    return at(0, 0);
  }
  // The taps of phases 1 and 3 add up to 64 and those of phase 2 to 16, which is why the one-way
  // shifts are 6, 4 and 6. Phase 3 is phase 1 mirrored.
  static const int kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
  static const int kOneWayShift[4] = {0, 6, 4, 6};
  if (fx && fy) {
    // The last step always shifts by 7, so this one takes the rest of the combined gain: 64 * 64 =
    // 2^12 leaves 5, 64 * 16 = 2^10 leaves 3, and 16 * 16 = 2^8 leaves 1.
    const int shift = ((fx == 2 ? 1 : 5) + (fy == 2 ? 1 : 5)) >> 1;
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
      int column = 0;
      for (int j = 0; j < 4; ++j) column += kTaps[fy][j] * at(i - 1, j - 1);
      // The column result is rounded but not clipped, so it may be negative or above 255 here.
      // Rounding control raises this offset and lowers the one of the final step.
      sum += kTaps[fx][i] * ((column + (1 << (shift - 1)) + rnd - 1) >> shift);
    }
    return Clip((sum + 64 - rnd) >> 7);
  }
  if (fx) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += kTaps[fx][i] * at(i - 1, 0);
    return Clip((sum + (1 << (kOneWayShift[fx] - 1)) - rnd) >> kOneWayShift[fx]);
  }
  if (fy) {
    int sum = 0;
    for (int j = 0; j < 4; ++j) sum += kTaps[fy][j] * at(0, j - 1);
    // The offset runs opposite to the horizontal one. A sum of 672, exactly 10.5 * 64, gives 10
    // here with rnd 0 and 11 with rnd 1; horizontally it gives 11 and 10.
    return Clip((sum + (1 << (kOneWayShift[fy] - 1)) - 1 + rnd) >> kOneWayShift[fy]);
  }
  return at(0, 0);
}

struct Call {
  const uint8_t* ref;
  int slot, shift;
  const int16_t* taps;
};
// The phase pair is indexed as fx + 4 * fy, and the bicubic taps follow 16 entries later, so
// bicubic phase (1, 2) uses taps entry 25. Bilinear kernels are passed a shift of 4 whatever the
// phase.
Call Choose(const uint8_t* origin, int fx, int fy, bool bicubic) {
  return {origin, KernelSlot(fx, fy, bicubic), bicubic ? kBicubicShift[fx + 4 * fy] : 4,
          InterpolationTaps(fx + 4 * fy + 16 * bicubic)};
}

TEST(WmvPrediction, EveryKernelEqualsThePerSampleModel) {
  constexpr int kPitch = 40;
  std::mt19937 random(7);
  std::vector<uint8_t> plane(kPitch * 40);
  int checked = 0;
  // The generator runs on between the two tables, so they see different blocks; each is held
  // against the model, not against the other.
  for (const PredictionKernels* table : {&PortablePredictionKernels(), &Sse2PredictionKernels()})
    for (int trial = 0; trial < 4; ++trial) {
      const PredictionKernels& kernels = *table;
      // Random samples, and in one trial only the extremes, so that the filters overshoot.
      for (uint8_t& v : plane) v = uint8_t(trial == 3 ? (random() & 1) * 255 : random());
      // The block starts at row and column 8. At size 16 the taps reach from 7 to 25, well inside
      // the 40x40 plane.
      const uint8_t* origin = plane.data() + 8 * kPitch + 8;
      for (int size : {8, 16})
        for (int bicubic = 0; bicubic < 2; ++bicubic)
          for (int fy = 0; fy < 4; ++fy)
            for (int fx = 0; fx < 4; ++fx)
              for (int rnd = 0; rnd < 2; ++rnd) {
                std::vector<int16_t> residual(size_t(size) * size);
                for (int16_t& r : residual) {
                  const int pick = int(random() % 6);
                  // Four picks in six are extremes. 255 + 32767 does not fit in 16 bits, so a
                  // kernel that adds without saturating would wrap and fail.
                  r = int16_t(pick == 0   ? -300
                              : pick == 1 ? 300
                              : pick == 2 ? -32768
                              : pick == 3 ? 32767
                                          : int(random() % 101) - 50);
                }
                // Rows of temp and first are 16 bytes apart for both sizes; an 8x8 block uses only
                // the left half of its first eight rows.
                alignas(16) uint8_t temp[256];
                for (uint8_t& t : temp) t = uint8_t(random());
                const Call c = Choose(origin, fx, fy, bicubic);
                // The destinations start out zero, which the check for writes beside the block
                // relies on.
                std::vector<uint8_t> single(size_t(kPitch) * size), average = single;
                // Blocks without levels pass no residual and get the prediction alone.
                std::vector<uint8_t> bare(size_t(kPitch) * size), bareAverage = bare;
                alignas(16) uint8_t first[256] = {};
                kernels.single[c.slot](c.ref, single.data(), kPitch, residual.data(), size, rnd,
                                       c.shift, c.taps);
                kernels.first[c.slot](c.ref, first, kPitch, size, rnd, c.shift, c.taps);
                kernels.average[c.slot](c.ref, average.data(), kPitch, residual.data(), size, rnd,
                                        c.shift, c.taps, temp);
                kernels.single[c.slot](c.ref, bare.data(), kPitch, nullptr, size, rnd, c.shift,
                                       c.taps);
                kernels.average[c.slot](c.ref, bareAverage.data(), kPitch, nullptr, size, rnd,
                                        c.shift, c.taps, temp);
                for (int y = 0; y < size; ++y)
                  for (int x = 0; x < size; ++x) {
                    const int p = Model(origin, kPitch, x, y, fx, fy, bicubic, rnd);
                    const int r = residual[y * size + x];
                    // The mean rounds up whatever the rounding control, and the residual is added
                    // after it. With p = 200, temp = 100 and r = 100 that is 150 + 100 = 250;
                    // adding the residual first would clip to 255 and average to 178.
                    const int mean = (p + temp[16 * y + x] + 1) >> 1;
                    ASSERT_EQ(single[y * kPitch + x], Clip(p + r))
                        << "size " << size << " bicubic " << bicubic << " phase " << fx << "," << fy
                        << " rnd " << rnd << " at " << x << "," << y;
                    ASSERT_EQ(first[16 * y + x], p) << "first, phase " << fx << "," << fy;
                    ASSERT_EQ(average[y * kPitch + x], Clip(mean + r))
                        << "average, phase " << fx << "," << fy;
                    ASSERT_EQ(bare[y * kPitch + x], p) << "no residual, phase " << fx << "," << fy;
                    ASSERT_EQ(bareAverage[y * kPitch + x], mean)
                        << "average without residual, phase " << fx << "," << fy;
                    ++checked;
                  }
                // Straight into the frame: nothing beside the block is written.
                for (int y = 0; y < size; ++y)
                  for (int x = size; x < kPitch; ++x)
                    ASSERT_EQ(bare[y * kPitch + x] | bareAverage[y * kPitch + x] |
                                  single[y * kPitch + x] | average[y * kPitch + x],
                              0)
                        << "size " << size << " slot " << c.slot << " wrote column " << x;
              }
    }
  // 163840 samples in all. A loop that was narrowed or skipped would otherwise pass unnoticed.
  EXPECT_EQ(checked, 2 * 4 * (64 + 256) * 2 * 16 * 2);
}

// Worked values: half-sample 10|11 by rounding control, the averaging rounding, the residual
// saturation, and the full-sample copy.
TEST(WmvPrediction, RoundingAndSaturationCases) {
  const PredictionKernels& k = PredictionKernelTable();
  // The two averaging rows expect 11 under both controls, since (10 + 11 + 1) >> 1 does not
  // involve rnd. The copy row has a very different neighbour, 3, to show that a full-sample phase
  // does not mix it in.
  struct Case {
    const char* what;
    uint8_t a, b;  // the sample and its right-hand neighbour (the whole reference row)
    int fx, rnd;
    int16_t residual;
    int kind;  // 0 single, 1 average with temp = 11
    int expected;
  } cases[] = {
      {"half 10|11 rnd 0", 10, 11, 2, 0, 0, 0, 11},
      {"half 10|11 rnd 1", 10, 11, 2, 1, 0, 0, 10},
      {"average 10 and 11 rnd 0", 10, 10, 0, 0, 0, 1, 11},
      {"average 10 and 11 rnd 1", 10, 10, 0, 1, 0, 1, 11},
      {"-300 on 200", 200, 200, 0, 0, -300, 0, 0},
      {"+100 on 200", 200, 200, 0, 1, 100, 0, 255},
      {"copy", 77, 3, 0, 1, 0, 0, 77},
  };
  for (const Case& c : cases) {
    uint8_t ref[16 * 24];
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 16; ++x) ref[16 * y + x] = (x & 1) ? c.b : c.a;
    std::vector<int16_t> residual(64, c.residual);
    uint8_t temp[256];
    std::fill(temp, temp + 256, uint8_t(11));
    uint8_t dst[16 * 8] = {};
    // Column 2 is even, so the block's first sample is c.a and its right-hand neighbour c.b. Only
    // that first sample is checked below.
    const Call call = Choose(ref + 16 * 4 + 2, c.fx, 0, false);
    if (c.kind == 0)
      k.single[call.slot](call.ref, dst, 16, residual.data(), 8, c.rnd, call.shift, call.taps);
    else
      k.average[call.slot](call.ref, dst, 16, residual.data(), 8, c.rnd, call.shift, call.taps,
                           temp);
    EXPECT_EQ(dst[0], c.expected) << c.what;
  }
}

}  // namespace
