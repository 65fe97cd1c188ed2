// The motion search's vector kernels against the portable ones, and the fast full-pel search
// against every candidate taken in full, ties included.
#include "hwenc/p310vagw/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "hwenc/p310vagw/search_kernels.h"
#include "tools/testsupport/testsupport.h"

namespace {

using p310vagw::FullPelMatch;
using p310vagw::SearchKernels;

std::vector<const SearchKernels*> VectorSets() {
  std::vector<const SearchKernels*> sets{&p310vagw::Sse2SearchKernels()};
  if (const SearchKernels* avx2 = p310vagw::Avx2SearchKernels()) sets.push_back(avx2);
  if (const SearchKernels* avx512 = p310vagw::Avx512SearchKernels()) sets.push_back(avx512);
  return sets;
}

std::vector<const SearchKernels*> AllSets() {
  std::vector<const SearchKernels*> sets = VectorSets();
  sets.push_back(&p310vagw::PortableSearchKernels());
  return sets;
}

std::vector<uint8_t> Noise(size_t n, std::mt19937& rng, int lo = 0, int hi = 255) {
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(d(rng));
  return v;
}

TEST(SearchKernels, SumsSadsAndHalfSamplesEqualThePortableForms) {
  const SearchKernels& ref = p310vagw::PortableSearchKernels();
  std::mt19937 rng(7);
  for (const SearchKernels* k : VectorSets()) {
    SCOPED_TRACE(k->name);
    for (int extreme = 0; extreme < 3; ++extreme) {
      // Extremes: all 255 gives the largest sums and, against zeros, the largest SADs.
      const int lo = extreme == 1 ? 255 : 0, hi = extreme == 2 ? 0 : 255;
      const std::vector<uint8_t> a = Noise(40 * 24, rng, lo, lo == 255 ? 255 : hi);
      const std::vector<uint8_t> b = Noise(40 * 24, rng, 0, hi);
      for (int width : {1, 15, 16, 17, 31, 33, 40}) {
        std::vector<uint16_t> want(64, 1), got(64, 1);
        ref.columnSums8(a.data() + 3, 40, width - (width == 40 ? 3 : 0), want.data());
        k->columnSums8(a.data() + 3, 40, width - (width == 40 ? 3 : 0), got.data());
        EXPECT_EQ(got, want) << "columns, width " << width;
      }
      std::vector<uint16_t> col(80);
      ref.columnSums8(a.data(), 40, 40, col.data());
      for (int i = 40; i < 80; ++i) col[i] = col[i - 40];
      for (int count : {1, 7, 8, 9, 16, 17, 33, 73}) {
        std::vector<uint16_t> want(80, 1), got(80, 1);
        ref.rowSums8(col.data(), count, want.data());
        k->rowSums8(col.data(), count, got.data());
        EXPECT_EQ(got, want) << "rows, count " << count;
      }
      // Whole planes of 8x8 sums, at widths on each side of the wide steps' sizes.
      for (int width : {8, 15, 22, 23, 24, 39, 40}) {
        const int height = 24 * 40 / width < 24 ? 24 * 40 / width : 24;
        std::vector<uint16_t> want(static_cast<size_t>(width * height), 1), got = want;
        ref.blockSums8(a.data(), width, height, want.data());
        k->blockSums8(a.data(), width, height, got.data());
        EXPECT_EQ(got, want) << "block sums, width " << width;
      }
      for (size_t at : {0, 1, 7, 13}) {
        uint8_t want[256], got[256];
        ref.pack16(a.data() + at, 40, want);
        k->pack16(a.data() + at, 40, got);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 256), std::vector<uint8_t>(want, want + 256)) << "packed at " << at;
      }
      for (int rows : {1, 2, 7, 8, 15, 16}) {
        const size_t at = static_cast<size_t>(rng() % 20);
        uint8_t packed[256];
        ref.pack16(a.data() + at, 40, packed);
        EXPECT_EQ(k->sad16(packed, b.data() + at + 1, 40, rows),
                  ref.sad16(packed, b.data() + at + 1, 40, rows))
            << "SAD of " << rows << " rows";
      }
      for (int trial = 0; trial < 4; ++trial) {
        const size_t at = static_cast<size_t>(rng() % 24);
        uint8_t packed[256];
        ref.pack16(a.data() + at, 40, packed);
        uint16_t want[4], got[4];
        EXPECT_EQ(k->sadQuadrants16(packed, b.data() + at + 1, 40, got),
                  ref.sadQuadrants16(packed, b.data() + at + 1, 40, want));
        EXPECT_EQ(std::vector<uint16_t>(got, got + 4), std::vector<uint16_t>(want, want + 4));
        // 25 candidates, a third of them the same one, so quadrants tie: each keeps its first least.
        const uint8_t* refs[25];
        for (int c = 0; c < 25; ++c) refs[c] = b.data() + at + (c % 3 == 1 ? 2 : rng() % 16);
        uint16_t wantLeast[4], gotLeast[4];
        int wantIndex[4], gotIndex[4];
        ref.bestQuadrants(packed, refs, 25, 40, wantLeast, wantIndex);
        k->bestQuadrants(packed, refs, 25, 40, gotLeast, gotIndex);
        EXPECT_EQ(std::vector<uint16_t>(gotLeast, gotLeast + 4), std::vector<uint16_t>(wantLeast, wantLeast + 4));
        EXPECT_EQ(std::vector<int>(gotIndex, gotIndex + 4), std::vector<int>(wantIndex, wantIndex + 4));
        // The whole SADs of eight of them from a start at, above and below their least.
        const uint32_t least = ref.sad16(packed, refs[1], 40, 16);
        for (uint32_t start : {least, least + 1, 0u, UINT32_MAX}) {
          uint32_t wantBest = start, gotBest = start;
          int wantAt = -1, gotAt = -1;
          ref.bestSad16(packed, refs, 8, 40, &wantBest, &wantAt);
          k->bestSad16(packed, refs, 8, 40, &gotBest, &gotAt);
          EXPECT_EQ(gotBest, wantBest) << "start " << start;
          EXPECT_EQ(gotAt, wantAt) << "start " << start;
        }
        EXPECT_EQ(k->sad8(a.data() + at, b.data() + at + 3, 40),
                  ref.sad8(a.data() + at, b.data() + at + 3, 40));
        const uint32_t whole = ref.sad16(packed, b.data() + at + 1, 40, 16);
        const uint32_t top = ref.sad16(packed, b.data() + at + 1, 40, 8);
        // Cuts on both sides of the top half plus the bound, and of the whole SAD.
        for (uint32_t bound : {0u, 500u})
          for (uint32_t cut : {0u, top + bound, top + bound + 1, whole, whole + 1, 70000u})
            EXPECT_EQ(k->sad16Below(packed, b.data() + at + 1, 40, bound, cut),
                      ref.sad16Below(packed, b.data() + at + 1, 40, bound, cut))
                << "bound " << bound << " cut " << cut;
        // A row of 20 candidates with bounds low enough for some, a mask skipping others.
        uint16_t rowBounds[20], rowBottoms[20];
        for (int i = 0; i < 20; ++i) {
          const uint32_t sad = ref.sad16(packed, b.data() + at + i, 40, 16);
          const uint32_t bottom = ref.sad16(packed + 128, b.data() + at + i + 8 * 40, 40, 8);
          rowBounds[i] = static_cast<uint16_t>(i % 3 == 0 ? sad + 1 : sad / 2);
          rowBottoms[i] = static_cast<uint16_t>(i % 4 == 0 ? bottom : bottom / 2);
        }
        for (uint32_t start : {0u, whole, whole + 1, 70000u}) {
          uint32_t wantBest = start, gotBest = start;
          int wantIndex = -1, gotIndex = -1;
          ref.bestInRow(packed, b.data() + at, 40, 0xEFFFF, rowBounds, rowBottoms, &wantBest,
                        &wantIndex);
          k->bestInRow(packed, b.data() + at, 40, 0xEFFFF, rowBounds, rowBottoms, &gotBest,
                       &gotIndex);
          EXPECT_EQ(gotBest, wantBest) << "start " << start;
          EXPECT_EQ(gotIndex, wantIndex) << "start " << start;
        }
        int16_t wantResidual[64], gotResidual[64];
        uint32_t wantSquares = 0, gotSquares = 1;
        const uint32_t wantSum =
            ref.residual8(a.data() + at, b.data() + at + 5, 40, wantResidual, &wantSquares);
        EXPECT_EQ(k->residual8(a.data() + at, b.data() + at + 5, 40, gotResidual, &gotSquares),
                  wantSum);
        EXPECT_EQ(gotSquares, wantSquares);
        EXPECT_EQ(std::vector<int16_t>(gotResidual, gotResidual + 64),
                  std::vector<int16_t>(wantResidual, wantResidual + 64));
      }
      for (int count : {1, 15, 16, 17, 31, 32, 33, 64, 40 * 8 + 5}) {
        std::vector<uint8_t> want(3 * 400, 1), got(3 * 400, 1);
        ref.interpolate(a.data() + 2, 40, count, want.data(), want.data() + 400, want.data() + 800);
        k->interpolate(a.data() + 2, 40, count, got.data(), got.data() + 400, got.data() + 800);
        EXPECT_EQ(got, want) << "half samples, count " << count;
      }
    }
  }
}

TEST(SearchKernels, BoundsAndTheirMaskEqualThePortableForm) {
  const SearchKernels& ref = p310vagw::PortableSearchKernels();
  std::mt19937 rng(11);
  constexpr int kPitch = 80;
  for (const SearchKernels* k : VectorSets()) {
    SCOPED_TRACE(k->name);
    // Every row length: the vector sets take candidates 32 and 16 a step with a shorter tail.
    for (int trial = 0; trial < p310vagw::kMaxBoundRow; ++trial) {
      // Sums of 8x8 blocks lie in 0..16320; some trials use only the ends of that range.
      std::vector<uint16_t> sums(9 * kPitch + p310vagw::kMaxBoundRow + p310vagw::kBoundOverread);
      for (auto& s : sums)
        s = static_cast<uint16_t>(trial % 4 == 0 ? (rng() & 1) * 16320 : rng() % 16321);
      const uint16_t quadrant[4] = {
          static_cast<uint16_t>(trial % 4 == 0 ? 16320 - (sums[0] & 16320) : rng() % 16321),
          static_cast<uint16_t>(rng() % 16321), static_cast<uint16_t>(rng() % 16321),
          static_cast<uint16_t>(trial % 4 == 0 ? 0 : rng() % 16321)};
      const int count = 1 + trial;
      const uint32_t limits[] = {0, static_cast<uint32_t>(rng() % 65536), 65280, 65535, UINT32_MAX};
      for (uint32_t limit : limits) {
        uint16_t want[p310vagw::kMaxBoundRow], got[p310vagw::kMaxBoundRow];
        uint16_t wantBottom[p310vagw::kMaxBoundRow], gotBottom[p310vagw::kMaxBoundRow];
        const uint64_t wantMask =
            ref.quadrantBounds(sums.data(), kPitch, quadrant, count, limit, want, wantBottom);
        const uint64_t gotMask =
            k->quadrantBounds(sums.data(), kPitch, quadrant, count, limit, got, gotBottom);
        EXPECT_EQ(gotMask, wantMask) << "count " << count << " limit " << limit;
        EXPECT_EQ(std::vector<uint16_t>(got, got + count),
                  std::vector<uint16_t>(want, want + count));
        EXPECT_EQ(std::vector<uint16_t>(gotBottom, gotBottom + count),
                  std::vector<uint16_t>(wantBottom, wantBottom + count));
      }
      // A limit equal to a bound keeps that candidate.
      uint16_t b[p310vagw::kMaxBoundRow], bottom[p310vagw::kMaxBoundRow];
      k->quadrantBounds(sums.data(), kPitch, quadrant, count, 0xFFFF, b, bottom);
      EXPECT_TRUE(
          k->quadrantBounds(sums.data(), kPitch, quadrant, count, b[count - 1], b, bottom) >>
              (count - 1) &
          1);
    }
  }
}

// The row loop on its own, with the bounds made by hand so each row keeps a scattered set of
// candidates (gaps, runs, the last ones alone), against the portable loop. The reference rows
// end flush against an unreadable page, so no kernel may read past the last candidate's samples.
TEST(SearchKernels, RowLoopEqualsThePortableFormOverScatteredMasks) {
  const SearchKernels& portable = p310vagw::PortableSearchKernels();
  std::mt19937 rng(5);
  const uint16_t quadrant[4] = {0, 0, 0, 0};
  for (const SearchKernels* k : VectorSets()) {
    SCOPED_TRACE(k->name);
    for (int trial = 0; trial < 60; ++trial) {
      const int count = 1 + static_cast<int>(rng() % 33), rows = 1 + static_cast<int>(rng() % 6);
      const ptrdiff_t stride = count + 15;
      testsupport::GuardedBytes ref(static_cast<size_t>((rows + 15) * stride));
      const std::vector<uint8_t> noise = Noise(ref.size(), rng, 100, 140);
      std::copy(noise.begin(), noise.end(), ref.data());
      uint8_t packed[256];
      const std::vector<uint8_t> cur = Noise(256, rng, 100, 140);
      std::copy(cur.begin(), cur.end(), packed);
      // A candidate is kept when its four sums are 0; a sum of 16320 rules it out.
      std::vector<uint16_t> sums(static_cast<size_t>((rows + 8) * stride) + p310vagw::kBoundOverread);
      const unsigned keep = 2 + rng() % 7;  // of 8
      for (auto& v : sums) v = rng() % 8 < keep ? 0 : 16320;
      uint32_t want = 16320, got = 16320;
      int wantRow = -1, wantIndex = -1, gotRow = -1, gotIndex = -1;
      portable.searchRows(packed, ref.data(), sums.data(), stride, quadrant, count, rows, &want, &wantRow, &wantIndex);
      k->searchRows(packed, ref.data(), sums.data(), stride, quadrant, count, rows, &got, &gotRow, &gotIndex);
      EXPECT_EQ(std::make_tuple(got, gotRow, gotIndex), std::make_tuple(want, wantRow, wantIndex))
          << "count " << count << " rows " << rows << " trial " << trial;
    }
  }
}

// Reference pictures for the search, W x H with interior macroblocks that see the whole +-16.
constexpr int kW = 96, kH = 64;

struct Pictures {
  std::string name;
  std::vector<uint8_t> cur, ref;
};

std::vector<Pictures> SearchPictures() {
  std::mt19937 rng(3);
  std::vector<Pictures> out;
  const size_t n = size_t{kW} * kH + kW + 16;
  out.push_back({"noise", Noise(n, rng), Noise(n, rng)});
  // The current picture is the reference moved by (5, -3) with a little noise: one clear best.
  Pictures moved{"moved", Noise(n, rng), {}};
  moved.ref = Noise(n, rng, 0, 255);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int sx = std::min(kW - 1, std::max(0, x + 5)),
                sy = std::min(kH - 1, std::max(0, y - 3));
      moved.cur[y * kW + x] = static_cast<uint8_t>(
          std::min(255, moved.ref[sy * kW + sx] + static_cast<int>(rng() % 3)));
    }
  out.push_back(moved);
  // Flat: every candidate ties, so the zero vector must win.
  out.push_back({"flat", std::vector<uint8_t>(n, 77), std::vector<uint8_t>(n, 77)});
  // Stripes of period 4 across both directions, the current one shifted by one sample: exact
  // matches every 4 samples, none at zero, so the first in raster order must win.
  Pictures stripes{"stripes", std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(i % kW), y = static_cast<int>(i / kW);
    stripes.ref[i] = static_cast<uint8_t>(40 * (x % 4) + 20 * (y % 4));
    stripes.cur[i] = static_cast<uint8_t>(40 * ((x + 1) % 4) + 20 * (y % 4));
  }
  out.push_back(stripes);
  // Nearly periodic: the bounds tie with the best far more often than they rule out.
  Pictures ridges{"ridges", std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(i % kW), y = static_cast<int>(i / kW);
    ridges.ref[i] = static_cast<uint8_t>(100 + (x % 8 < 4 ? 30 : 0) + (rng() % 16 == 0));
    ridges.cur[i] = static_cast<uint8_t>(100 + ((x + 2) % 8 < 4 ? 30 : 0) + (y % 5 == 0));
  }
  out.push_back(ridges);
  // Fine grain in a narrow range: the block sums rule out almost nothing, so every row's mask
  // is dense up to the picture's edges.
  out.push_back({"grain", Noise(n, rng, 100, 103), Noise(n, rng, 100, 103)});
  return out;
}

TEST(FullPelSearch, EqualsTheExhaustiveSearchEverywhere) {
  const std::vector<Pictures> pictures = SearchPictures();
  for (const SearchKernels* k : AllSets()) {
    for (const Pictures& p : pictures) {
      SCOPED_TRACE(std::string(k->name) + " " + p.name);
      std::vector<uint16_t> sums;
      p310vagw::ComputeBlockSums(*k, p.ref.data(), kW, kH, sums);
      for (int y = 0; y + 8 <= kH; ++y)
        for (int x = 0; x + 8 <= kW; ++x) {
          unsigned want = 0;
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) want += p.ref[(y + r) * kW + x + c];
          ASSERT_EQ(sums[y * kW + x], want) << "8x8 sum at " << x << "," << y;
        }
      for (int y = 0; y + 16 <= kH; y += 16)
        for (int x = 0; x + 16 <= kW; x += 16) {
          const FullPelMatch want =
              p310vagw::SearchFullPelExhaustive(p.cur.data(), p.ref.data(), kW, kH, x, y);
          const FullPelMatch got =
              p310vagw::SearchFullPel(*k, p.cur.data(), p.ref.data(), sums.data(), kW, kH, x, y);
          EXPECT_EQ(got.dx, want.dx) << "at " << x << "," << y;
          EXPECT_EQ(got.dy, want.dy) << "at " << x << "," << y;
          EXPECT_EQ(got.sad, want.sad) << "at " << x << "," << y;
        }
    }
  }
}

// The planes flush against an unreadable page after them, then before them: the candidates'
// SADs, taken singly or eight together, read nothing outside the picture.
TEST(FullPelSearch, ReadsNothingOutsideThePlanes) {
  const size_t n = size_t{kW} * kH;
  for (const Pictures& p : SearchPictures()) {
    for (bool atStart : {false, true}) {
      testsupport::GuardedBytes cur(n, atStart), ref(n, atStart);
      std::copy(p.cur.begin(), p.cur.begin() + static_cast<ptrdiff_t>(n), cur.data());
      std::copy(p.ref.begin(), p.ref.begin() + static_cast<ptrdiff_t>(n), ref.data());
      for (const SearchKernels* k : AllSets()) {
        SCOPED_TRACE(std::string(k->name) + " " + p.name + (atStart ? " guard before" : " guard after"));
        std::vector<uint16_t> sums;
        p310vagw::ComputeBlockSums(*k, ref.data(), kW, kH, sums);
        for (int y = 0; y + 16 <= kH; y += 16)
          for (int x = 0; x + 16 <= kW; x += 16) {
            const FullPelMatch want = p310vagw::SearchFullPelExhaustive(cur.data(), ref.data(), kW, kH, x, y);
            const FullPelMatch got = p310vagw::SearchFullPel(*k, cur.data(), ref.data(), sums.data(), kW, kH, x, y);
            EXPECT_EQ(std::make_tuple(got.dx, got.dy, got.sad), std::make_tuple(want.dx, want.dy, want.sad))
                << "at " << x << "," << y;
          }
      }
    }
  }
}

TEST(FullPelSearch, TiesGoToZeroThenToTheFirstInRasterOrder) {
  const std::vector<Pictures> pictures = SearchPictures();
  // An interior macroblock, to pin the tie rule itself, not only agreement.
  const FullPelMatch flat = p310vagw::SearchFullPelExhaustive(
      pictures[2].cur.data(), pictures[2].ref.data(), kW, kH, 32, 16);
  EXPECT_EQ(flat.dx, 0);
  EXPECT_EQ(flat.dy, 0);
  const FullPelMatch stripes = p310vagw::SearchFullPelExhaustive(
      pictures[3].cur.data(), pictures[3].ref.data(), kW, kH, 32, 16);
  EXPECT_EQ(stripes.sad, 0u);
  EXPECT_EQ(stripes.dy, -16);
  EXPECT_EQ(stripes.dx, -15);
}

}  // namespace
