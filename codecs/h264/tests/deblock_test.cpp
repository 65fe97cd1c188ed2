// The loop filter's edge routines against the standard's equations, stated here one line of
// samples at a time with the boundary strength, on random edges: every strength, thresholds from
// the whole table and beyond it, every edge count, both directions, samples near each other (so
// that most positions pass the thresholds) and at the ends of the range (clipping). Every kernel
// set runs the same cases, so the vector forms are checked against the same statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/h264/internal/kernels.h"
#include "codecs/h264/internal/loop_filter.h"
#include "codecs/h264/internal/macroblock.h"
#include "codecs/h264/internal/tables.h"
#include "codecs/h264/tests/standard_samples.h"

namespace h264 {
namespace {

using h264test::Clip255;
int Clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// One line across an edge: p[0..3] = p0..p3, q[0..3] = q0..q3, filtered in place with strength
// bS (0-4), as the standard's filtering process for one set of samples states it.
void StandardLine(int* p, int* q, int bS, bool chroma, int alpha, int beta, int tc0) {
  const int p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3], q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const bool filter = bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
  if (!filter) return;
  const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
  if (bS < 4) {
    const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
    const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    p[0] = Clip255(p0 + delta);
    q[0] = Clip255(q0 - delta);
    if (!chroma && ap < beta) p[1] = p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
    if (!chroma && aq < beta) q[1] = q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
    return;
  }
  const bool close = std::abs(p0 - q0) < ((alpha >> 2) + 2);
  if (!chroma && ap < beta && close) {
    p[0] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
    p[1] = (p2 + p1 + p0 + q0 + 2) >> 2;
    p[2] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
  } else {
    p[0] = (2 * p1 + p0 + q1 + 2) >> 2;
  }
  if (!chroma && aq < beta && close) {
    q[0] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
    q[1] = (p0 + q0 + q1 + q2 + 2) >> 2;
    q[2] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
  } else {
    q[0] = (2 * q1 + q0 + p1 + 2) >> 2;
  }
}

// A plane with room around the edges; the edge's q0 sample sits at (16, 16).
struct Plane {
  static constexpr int kPitch = 64;
  std::vector<uint8_t> s = std::vector<uint8_t>(kPitch * kPitch);
  uint8_t* Q0() { return s.data() + 16 * kPitch + 16; }
  int& At(std::vector<int>& v, int x, int y) const { return v[static_cast<size_t>((y + 16) * kPitch + x + 16)]; }
};

// Samples around a base value with small steps, some at 0 or 255, so that positions pass and
// fail the thresholds and clipping happens.
void Fill(Plane& plane, std::mt19937& rng) {
  const int base = static_cast<int>(rng() % 256), spread = 1 + static_cast<int>(rng() % 24);
  for (uint8_t& v : plane.s) {
    const int r = static_cast<int>(rng() % 64);
    v = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : Clip255(base + static_cast<int>(rng() % (2 * spread + 1)) - spread));
  }
}

// Applies the standard's lines to a copy of the plane: `edges` edges 4 samples apart starting at
// q0, `positions` positions along each, strength by position.
std::vector<uint8_t> Expected(const Plane& plane, bool vertical, bool chroma, int edges, int positions, int alpha,
                              int beta, const std::vector<int>& bS, const std::vector<int>& tc0) {
  std::vector<int> v(plane.s.begin(), plane.s.end());
  for (int e = 0; e < edges; ++e)
    for (int i = 0; i < positions; ++i) {
      int* ptr[8];
      for (int k = 0; k < 4; ++k) {
        const int across = 4 * e + k, pAcross = 4 * e - 1 - k;
        ptr[k] = vertical ? &plane.At(v, pAcross, i) : &plane.At(v, i, pAcross);
        ptr[4 + k] = vertical ? &plane.At(v, across, i) : &plane.At(v, i, across);
      }
      int p[4], q[4];
      for (int k = 0; k < 4; ++k) p[k] = *ptr[k], q[k] = *ptr[4 + k];
      const size_t at = static_cast<size_t>(e * positions + i);
      StandardLine(p, q, bS[at], chroma, alpha, beta, tc0[at]);
      for (int k = 0; k < 4; ++k) *ptr[k] = p[k], *ptr[4 + k] = q[k];
    }
  return std::vector<uint8_t>(v.begin(), v.end());
}

std::vector<const DspKernels*> KernelSets() {
  std::vector<const DspKernels*> sets = {&PortableKernels()};
  if (SimdKernels()) sets.push_back(SimdKernels());
  return sets;
}

// Thresholds from the table for a random index, or (one case in four) any values at all.
void Thresholds(std::mt19937& rng, int* alpha, int* beta, int* indexA) {
  *indexA = static_cast<int>(rng() % 52);
  if (rng() % 4 == 0) {
    *alpha = static_cast<int>(rng() % 256);
    *beta = static_cast<int>(rng() % 32);
  } else {
    *alpha = kFilterAlpha[*indexA];
    *beta = kFilterBeta[static_cast<int>(rng() % 52)];
  }
}

TEST(LoopFilterEdges, NormalFiltersFollowTheStandardForEveryStrengthAndEdgeCount) {
  std::mt19937 rng(7);
  for (const DspKernels* k : KernelSets())
    for (int round = 0; round < 2000; ++round) {
      const bool vertical = round & 1, chroma = (round >> 1) & 1;
      const int edges = 1 + static_cast<int>(rng() % (chroma ? 2 : 4));
      const int positions = chroma ? 8 : 16, segment = chroma ? 2 : 4;
      int alpha, beta, indexA;
      Thresholds(rng, &alpha, &beta, &indexA);
      std::vector<int> bS(static_cast<size_t>(edges * positions)), tc0(bS.size());
      int8_t bytes[16];
      for (int s = 0; s < edges * 4; ++s) {
        const int strength = static_cast<int>(rng() % 4);
        const int t = kFilterTc0[indexA][strength ? strength - 1 : 0];
        bytes[s] = static_cast<int8_t>(chroma ? (strength ? t + 1 : 0) : (strength ? t : -1));
        for (int i = 0; i < segment; ++i) {
          bS[static_cast<size_t>(s * segment + i)] = strength;
          tc0[static_cast<size_t>(s * segment + i)] = t;
        }
      }
      Plane plane, other;
      Fill(plane, rng);
      Fill(other, rng);
      const std::vector<uint8_t> expected = Expected(plane, vertical, chroma, edges, positions, alpha, beta, bS, tc0);
      const std::vector<uint8_t> expectedOther = Expected(other, vertical, chroma, edges, positions, alpha, beta, bS, tc0);
      if (chroma) {
        uint8_t* const q0[2] = {plane.Q0(), other.Q0()};
        (vertical ? k->chromaNormalVertical : k->chromaNormalHorizontal)(q0, Plane::kPitch, alpha, beta, bytes, edges);
        ASSERT_EQ(other.s, expectedOther) << "Cr, round " << round;
      } else {
        (vertical ? k->lumaNormalVertical : k->lumaNormalHorizontal)(plane.Q0(), Plane::kPitch, alpha, beta, bytes, edges);
      }
      ASSERT_EQ(plane.s, expected) << (chroma ? "chroma" : "luma") << (vertical ? " vertical" : " horizontal")
                                   << ", edges " << edges << ", alpha " << alpha << ", beta " << beta << ", round "
                                   << round;
    }
}

TEST(LoopFilterEdges, StrongFiltersFollowTheStandard) {
  std::mt19937 rng(11);
  for (const DspKernels* k : KernelSets())
    for (int round = 0; round < 2000; ++round) {
      const bool vertical = round & 1, chroma = (round >> 1) & 1;
      const int positions = chroma ? 8 : 16;
      int alpha, beta, indexA;
      Thresholds(rng, &alpha, &beta, &indexA);
      const std::vector<int> bS(static_cast<size_t>(positions), 4), tc0(bS.size(), 0);
      Plane plane, other;
      Fill(plane, rng);
      Fill(other, rng);
      const std::vector<uint8_t> expected = Expected(plane, vertical, chroma, 1, positions, alpha, beta, bS, tc0);
      const std::vector<uint8_t> expectedOther = Expected(other, vertical, chroma, 1, positions, alpha, beta, bS, tc0);
      if (chroma) {
        uint8_t* const q0[2] = {plane.Q0(), other.Q0()};
        (vertical ? k->chromaStrongVertical : k->chromaStrongHorizontal)(q0, Plane::kPitch, alpha, beta);
        ASSERT_EQ(other.s, expectedOther) << "Cr, round " << round;
      } else {
        (vertical ? k->lumaStrongVertical : k->lumaStrongHorizontal)(plane.Q0(), Plane::kPitch, alpha, beta);
      }
      ASSERT_EQ(plane.s, expected) << (chroma ? "chroma" : "luma") << (vertical ? " vertical" : " horizontal")
                                   << ", alpha " << alpha << ", beta " << beta << ", round " << round;
    }
}

// A line across a horizontal edge at column 0 of a plane, p3..p0 above q0..q3.
struct Line {
  int p[4], q[4];
};
Line FilterLine(const DspKernels* k, Line in, int bS, bool chroma, int alpha, int beta, int8_t byte) {
  Plane plane;
  uint8_t* q0 = plane.Q0();
  for (int i = 0; i < 4; ++i) {
    q0[-(i + 1) * Plane::kPitch] = static_cast<uint8_t>(in.p[i]);
    q0[i * Plane::kPitch] = static_cast<uint8_t>(in.q[i]);
  }
  int8_t bytes[4] = {byte, -1, -1, -1};
  if (chroma) bytes[1] = bytes[2] = bytes[3] = 0;
  Plane cr;  // Cr gets the same edge in a plane of its own
  uint8_t* const pair[2] = {q0, cr.Q0()};
  if (bS == 4 && chroma) k->chromaStrongHorizontal(pair, Plane::kPitch, alpha, beta);
  else if (bS == 4) k->lumaStrongHorizontal(q0, Plane::kPitch, alpha, beta);
  else if (chroma) k->chromaNormalHorizontal(pair, Plane::kPitch, alpha, beta, bytes, 1);
  else k->lumaNormalHorizontal(q0, Plane::kPitch, alpha, beta, bytes, 1);
  Line out;
  for (int i = 0; i < 4; ++i) {
    out.p[i] = q0[-(i + 1) * Plane::kPitch];
    out.q[i] = q0[i * Plane::kPitch];
  }
  return out;
}

// The thresholds are strict, a tc0 of 0 still filters (by ap + aq), a chroma byte of 0 does not,
// the strong filter's three-tap path stops at |p0 - q0| = (alpha >> 2) + 2, and results clip.
TEST(LoopFilterEdges, BoundaryCases) {
  struct Case {
    const char* what;
    Line in;
    int bS;
    bool chroma;
    int alpha, beta;
    int8_t byte;
    Line out;
  };
  const Case cases[] = {
      {"|p0 - q0| = alpha", {{100, 100, 100, 100}, {110, 110, 110, 110}}, 2, false, 10, 4, 5,
       {{100, 100, 100, 100}, {110, 110, 110, 110}}},
      {"|p1 - p0| = beta", {{100, 96, 96, 96}, {104, 104, 104, 104}}, 2, false, 10, 4, 5,
       {{100, 96, 96, 96}, {104, 104, 104, 104}}},
      {"tc0 0 moves p0 and q0 by ap + aq", {{100, 100, 100, 100}, {108, 108, 108, 108}}, 1, false, 10, 4, 0,
       {{102, 100, 100, 100}, {106, 108, 108, 108}}},
      {"chroma byte 0 leaves the samples", {{100, 100, 100, 100}, {108, 108, 108, 108}}, 1, true, 10, 4, 0,
       {{100, 100, 100, 100}, {108, 108, 108, 108}}},
      {"chroma byte 1 moves by 1", {{100, 100, 100, 100}, {108, 108, 108, 108}}, 1, true, 10, 4, 1,
       {{101, 100, 100, 100}, {107, 108, 108, 108}}},
      {"strong at (alpha >> 2) + 2 takes three taps", {{100, 100, 100, 100}, {104, 104, 104, 104}}, 4, false, 8, 8, 0,
       {{101, 100, 100, 100}, {103, 104, 104, 104}}},
      {"strong below it takes five", {{100, 100, 100, 100}, {103, 103, 103, 103}}, 4, false, 8, 8, 0,
       {{101, 101, 100, 100}, {102, 102, 103, 103}}},
      {"p0 + delta clips at 0", {{1, 0, 0, 0}, {0, 12, 12, 12}}, 3, false, 40, 13, 25, {{0, 0, 0, 0}, {2, 6, 12, 12}}},
  };
  for (const DspKernels* k : KernelSets())
    for (const Case& c : cases) {
      const Line out = FilterLine(k, c.in, c.bS, c.chroma, c.alpha, c.beta, c.byte);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.p[i], c.out.p[i]) << c.what << ": p" << i;
        EXPECT_EQ(out.q[i], c.out.q[i]) << c.what << ": q" << i;
      }
    }
}

// Strengths of inter edges: the four-segment form against the one-segment form on random edges
// (vectors near each other and at the ends of the range, where a plain 16-bit difference would
// wrap; stores from -1 up, counts from 0 to 16), both layouts of the vectors, and a few segments
// worked out by hand.
TEST(LoopFilterStrengths, FourSegmentsAtOnceMatchOneAtATime) {
  std::mt19937 rng(47);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  constexpr ptrdiff_t kStride = 5;
  Mv p[4 * kStride], q[4 * kStride];
  for (int round = 0; round < 20000; ++round) {
    const int16_t base = static_cast<int16_t>(round % 3 == 0 ? pick(-32768, 32767) : pick(-40, 40));
    for (int i = 0; i < 4 * kStride; ++i) {
      const bool extreme = pick(0, 15) == 0;
      p[i] = {static_cast<int16_t>(extreme ? (pick(0, 1) ? 32767 : -32768) : std::clamp(base + pick(-6, 6), -32768, 32767)),
              static_cast<int16_t>(extreme ? -32768 : std::clamp(base + pick(-6, 6), -32768, 32767))};
      q[i] = {static_cast<int16_t>(std::clamp(base + pick(-6, 6), -32768, 32767)),
              static_cast<int16_t>(extreme ? 32767 : std::clamp(base + pick(-6, 6), -32768, 32767))};
    }
    uint32_t counts[2] = {0, 0}, stores[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
      for (int s = 0; s < 4; ++s) {
        counts[side] |= uint32_t(pick(0, 3) ? 0 : pick(1, 16)) << (8 * s);
        stores[side] |= uint32_t(uint8_t(pick(-1, 2))) << (8 * s);
      }
    for (ptrdiff_t step : {ptrdiff_t{1}, kStride}) {
      const uint32_t expected = InterEdgeStrengthsPortable(p, q, step, counts[0], counts[1], stores[0], stores[1]);
      ASSERT_EQ(InterEdgeStrengths(p, q, step, counts[0], counts[1], stores[0], stores[1]), expected)
          << "round " << round << " step " << step;
    }
  }
  // Segment 0: 4 apart in x; 1: 3 apart in y; 2: same vectors, other store; 3: coefficients.
  const Mv a[4] = {{0, 0}, {5, 5}, {7, 7}, {-32768, 0}}, b[4] = {{-4, 0}, {5, 2}, {7, 7}, {32767, 0}};
  // Differences that do not fit 16 bits are far apart; 3 in x and y is not.
  const Mv c[4] = {{0, -32768}, {32767, 1}, {-32768, -32768}, {0, 0}};
  const Mv d[4] = {{0, 32767}, {-32768, 1}, {-32765, -32768}, {3, -3}};
  for (auto* strengths : {&InterEdgeStrengths, &InterEdgeStrengthsPortable}) {
    EXPECT_EQ(strengths(a, b, 1, 0x01000000u, 0, 0x00020000u, 0x00FF0000u), 0x02010001u);
    EXPECT_EQ(strengths(c, d, 1, 0, 0, 0, 0), 0x00000101u);
  }
}

}  // namespace
}  // namespace h264
