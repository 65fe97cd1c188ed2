// Packed 4:2:2 sources at levels 1 and 2 taken apart for the vector row kernels give the
// portable routine's bytes: every pair layout, every orientation, one to one from either
// column of a pair, scaled, into 16-, 24- and 32-bit RGB at any alignment; the vector unpack
// reads and writes nothing outside its rows.
#include "display/convert/packed_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "display/blit.h"
#include "display/convert/quad_kernels.h"
#include "display/tests/harness.h"
#include "tools/testsupport/testsupport.h"

namespace display::test {
namespace {

TEST(PackedRows, VectorUnpackMatchesThePortableOne) {
  const UnpackPairs vector = UnpackPairsAvx2();
  if (!vector) GTEST_SKIP() << "no AVX2";
  // The byte positions of first luma, second luma, U and V of every layout.
  const int layouts[][4] = {{0, 2, 1, 3}, {2, 0, 1, 3}, {0, 2, 3, 1}, {2, 0, 3, 1},
                            {1, 3, 0, 2}, {3, 1, 0, 2}, {1, 3, 2, 0}, {3, 1, 2, 0}};
  std::mt19937 rng(7);
  for (int pairs = 0; pairs <= 41; ++pairs) {
    const size_t n = size_t(pairs);
    // Each buffer ends against a page that faults.
    testsupport::GuardedBytes in{4 * n + 1}, y{2 * n + 1}, u{n + 1}, v{n + 1};
    const uint8_t* from = in.data() + 1;
    for (size_t i = 0; i < 4 * n; ++i) in.data()[i + 1] = uint8_t(rng());
    for (const auto& pos : layouts) {
      SCOPED_TRACE(testing::Message()
                   << "pairs " << pairs << " layout " << pos[0] << pos[1] << pos[2] << pos[3]);
      Side side;
      side.posY0 = pos[0], side.posY1 = pos[1], side.posU = pos[2], side.posV = pos[3];
      const PairOrder order = PairOrderOf(side);
      std::vector<uint8_t> wy(2 * n), wu(n), wv(n);
      UnpackPairsPortable(from, pairs, order, wy.data(), wu.data(), wv.data());
      vector(from, pairs, order, y.data() + 1, u.data() + 1, v.data() + 1);
      ASSERT_EQ(std::vector<uint8_t>(y.data() + 1, y.data() + 1 + 2 * n), wy);
      ASSERT_EQ(std::vector<uint8_t>(u.data() + 1, u.data() + 1 + n), wu);
      ASSERT_EQ(std::vector<uint8_t>(v.data() + 1, v.data() + 1 + n), wv);
      for (size_t j = 0; j < n; ++j) {
        ASSERT_EQ(wy[2 * j], from[4 * j + size_t(pos[0])]);
        ASSERT_EQ(wv[j], from[4 * j + size_t(pos[3])]);
      }
    }
  }
}

// A pair layout's tables and order for RGB565-like destinations: plain levels, or
// adjustments strong enough that sums leave the clamp tables' plain spans. The tables point
// into the handle's memory, which lives as long as they do.
struct PackedTables {
  std::unique_ptr<BlitHandle, void (*)(BlitHandle*)> handle{nullptr, BlitDestroy};
  RgbRowTables t;
  PairOrder order;
};
PackedTables TablesFor(uint32_t code, int strength, uint32_t layout, uint32_t matrix = 0) {
  const BlitFormat d{code, 64, 2, nullptr}, s{(0x50000010 + (layout << 8)) | matrix, 64, 2, nullptr};
  BlitParams p = Params(1);
  p.brightness = strength, p.contrast = strength, p.saturation = -strength;
  BlitHandle* h = nullptr;
  EXPECT_EQ(BlitCreate(&d, &s, &p, &h), 0);
  PackedTables k;
  k.handle.reset(h);
  k.t = RgbRowTablesOf(*h->contexts[0]);
  k.order = PairOrderOf(h->contexts[0]->src);
  return k;
}

// Row j's pixels as the portable row kernels make them from its pairs.
std::vector<uint16_t> PortablePixels(const RgbRowTables& t, const PairOrder& order, const uint8_t* row, int n) {
  const size_t pairs = size_t(n + 1) / 2;
  std::vector<uint8_t> y(2 * pairs), u(pairs), v(pairs);
  std::vector<uint16_t> want(size_t(n) + 1);
  UnpackPairsPortable(row, int(pairs), order, y.data(), u.data(), v.data());
  uint32_t err[3] = {};
  PortableRgbRowKernels().run16(t, false, y.data(), u.data(), v.data(), 2, n, err, want.data());
  return want;
}

// The vector forms are allowed again however a test ends.
struct FormsBack {
  ~FormsBack() { AllowAvx512RgbRows(true), AllowByteTermLookUps(true); }
};

TEST(PackedRows, VectorRunsStraightFromPairsMatchTheRowKernels) {
  const PackedRuns16 vector = PackedRuns16Avx2();
  if (!vector) GTEST_SKIP() << "no AVX2";
  const FormsBack formsBack;
  std::mt19937 rng(11);
  // Lengths around the sixteen- and sixty-four-pixel steps.
  std::vector<int> lengths;
  for (int n = 0; n <= 70; ++n) lengths.push_back(n);
  for (const int n : {95, 127, 128, 129, 191, 200, 255, 256}) lengths.push_back(n);
  // RGB565 (the kernels' immediate and 16-bit-sum forms), its mirror image and 4-4-4 fields;
  // plain levels, strong adjustments and full-range levels (whose sums leave the luma's carry
  // out); every pair layout (luma in the even or the odd bytes, either chroma beside the first
  // luma).
  std::vector<PackedTables> tables;
  for (const uint32_t code : {kFormatRgb565, 0x15001454u, 0x15000444u})
    for (const int strength : {0, 120, -1})
      for (uint32_t layout = 0; layout < 8; ++layout) {
        const bool full = strength < 0;
        tables.push_back(TablesFor(code, full ? 0 : strength, layout, full ? kMatrixFullRange : 0));
        // The plain RGB565 tables take the 16-bit sums.
        if (code == kFormatRgb565 && strength <= 0) {
          ASSERT_TRUE(tables.back().t.halves565);
        }
      }
  for (const int n : lengths) {
    // Three rows, the last one's pairs first in memory, into rows a few pixels apart (upwards
    // for odd lengths); a mirrored row's first pixel is its last in memory. The pairs end
    // against a page that faults, and so do the pixels; the gaps between the rows keep their
    // bytes.
    constexpr int kRows = 3;
    const size_t pairs = size_t(n + 1) / 2, gap = 5, pitch = size_t(n) + gap;
    const size_t outBytes = 2 * ((kRows - 1) * pitch + size_t(n)) + 2;
    testsupport::GuardedBytes in{std::max<size_t>(kRows * 4 * pairs, 1)}, out{outBytes};
    const uint8_t* rows[kRows];
    for (int j = 0; j < kRows; ++j) rows[j] = in.data() + (kRows - 1 - j) * 4 * pairs;
    uint16_t* const first = reinterpret_cast<uint16_t*>(out.data() + 2);
    const bool upwards = n % 2 == 1;
    const ptrdiff_t step = upwards ? -ptrdiff_t(pitch) : ptrdiff_t(pitch);
    for (size_t which = 0; which < tables.size(); ++which) {
      const PackedTables& k = tables[which];
      for (size_t i = 0; i < kRows * 4 * pairs; ++i) in.data()[i] = uint8_t(rng());
      std::vector<uint16_t> want[kRows];
      for (int j = 0; j < kRows; ++j) want[j] = PortablePixels(k.t, k.order, rows[j], n);
      // The AVX-512 form with byte and with 16-bit lookups, and the AVX2 form; each along the
      // destination and mirrored.
      for (const int form : {0, 1, 2}) {
        AllowAvx512RgbRows(form < 2);
        AllowByteTermLookUps(form == 0);
        for (const bool reversed : {false, true}) {
          SCOPED_TRACE(testing::Message() << "tables " << which << " n " << n << " form " << form
                                          << (reversed ? " mirrored" : ""));
          std::fill_n(out.data(), outBytes, uint8_t(0xEE));
          uint16_t* const to = (upwards ? first + (kRows - 1) * pitch : first) + (reversed ? n - 1 : 0);
          const int done = vector(k.t, rows, k.order, n, kRows, to, step, reversed);
          // The whole sixteens, or the whole row where the pairs go as planar rows.
          ASSERT_TRUE(done == (n & ~15) || (done == n && n >= 16)) << done;
          for (int j = 0; j < kRows; ++j)
            for (int i = 0; i < done; ++i)
              ASSERT_EQ(to[j * step + (reversed ? -i : i)], want[j][size_t(i)]) << "row " << j << " pixel " << i;
          // Nothing outside each row's converted pixels changes.
          const size_t from = reversed ? 2 * size_t(n - done) : 0, end = from + 2 * size_t(done);
          for (size_t b = 0; b < outBytes; ++b) {
            const bool converted = b >= 2 && (b - 2) % (2 * pitch) >= from && (b - 2) % (2 * pitch) < end;
            if (!converted) {
              ASSERT_EQ(out.data()[b], 0xEE) << "byte " << b;
            }
          }
        }
      }
    }
  }
}

TEST(PackedRows, VectorTurnedRunsMatchTheRowKernels) {
  const PackedTurned16 vector = PackedTurned16Avx512();
  if (!vector) GTEST_SKIP() << "no AVX-512 byte permutes";
  const FormsBack formsBack;
  std::mt19937 rng(13);
  constexpr int kMostRows = 32;
  // Plain RGB565 (16-bit sums) with every pair layout, adjusted levels, full-range levels (whose
  // luma words never carry into their high halves, which the sums then leave out), and 4-4-4
  // fields, whose tables the turned form refuses.
  std::vector<PackedTables> tables;
  for (uint32_t layout = 0; layout < 8; ++layout) tables.push_back(TablesFor(kFormatRgb565, 0, layout));
  tables.push_back(TablesFor(kFormatRgb565, 120, 5));
  for (const uint32_t layout : {0u, 5u}) {
    tables.push_back(TablesFor(kFormatRgb565, 0, layout, kMatrixFullRange));
    ASSERT_TRUE(tables.back().t.halves565);
    ASSERT_EQ(tables.back().t.yStep & 0xFFFF, 0u);
  }
  tables.push_back(TablesFor(0x15000444u, 0, 0));
  // Groups of 32 rows, and of 16 (unshifted).
  for (const int groupRows : {32, 16})
  for (const int n : {0, 1, 31, 32, 33, 63, 64, 95, 130, 161}) {
    // The rows' pairs end against a page that faults, each row's a few bytes after the row
    // before's; routine column i's run lies a gap of pixels after column i - 1's, or before
    // it (downwards). The pixels end against a page that faults too.
    const size_t pairs = size_t(n + 1) / 2, rowBytes = 4 * pairs + 6, gap = 3, runBytes = 2 * (groupRows + gap);
    testsupport::GuardedBytes in{groupRows * rowBytes}, out{std::max<size_t>(size_t(n) * runBytes, 1)};
    const uint8_t* rows[kMostRows];
    for (int j = 0; j < groupRows; ++j) rows[j] = in.data() + (groupRows - 1 - j) * rowBytes;
    for (size_t which = 0; which < tables.size(); ++which) {
      const PackedTables& k = tables[which];
      for (size_t i = 0; i < groupRows * rowBytes; ++i) in.data()[i] = uint8_t(rng());
      std::vector<uint16_t> want[kMostRows];
      for (int j = 0; j < groupRows; ++j) want[j] = PortablePixels(k.t, k.order, rows[j], n);
      // The whole steps of 32, then the rest but an odd row's last pixel as one more step over
      // pixels done.
      const int converted = k.t.halves565 && n >= 32 ? n & ~1 : 0;
      // The byte look-ups allowed; then refused, and AVX-512 refused: the turned form does nothing.
      for (const int form : {0, 1, 2}) {
        AllowAvx512RgbRows(form < 2);
        AllowByteTermLookUps(form == 0);
        // Shifted by `gap` words, the rows past a run's 32nd word go into the gap after it.
        for (const int shift : {0, int(gap)})
        for (const bool downwards : {false, true}) {
          if (shift && groupRows < kMostRows) continue;
          SCOPED_TRACE(testing::Message() << groupRows << " rows, tables " << which << " n " << n << " form " << form
                                          << (downwards ? " downwards" : "") << " shift " << shift);
          std::fill_n(out.data(), out.size(), uint8_t(0xEE));
          const ptrdiff_t stepU = downwards ? -ptrdiff_t(runBytes) : ptrdiff_t(runBytes);
          uint8_t* const p = out.data() + (downwards ? (size_t(std::max(n, 1)) - 1) * runBytes : 0);
          const int done = vector(k.t, rows, groupRows, k.order, n, p, stepU, shift, 2 * groupRows);
          ASSERT_EQ(done, form == 0 ? converted : 0);
          std::vector<uint8_t> expected(out.size(), 0xEE);
          for (int i = 0; i < done; ++i)
            for (int j = 0; j < groupRows; ++j)
              std::memcpy(expected.data() + (p - out.data()) + i * stepU + 2 * ((j + shift) % groupRows) +
                              (j + shift >= groupRows ? 2 * groupRows : 0),
                          &want[j][size_t(i)], 2);
          for (size_t b = 0; b < out.size(); ++b)
            ASSERT_EQ(out.data()[b], expected[b]) << "byte " << b << " (column " << b / runBytes << ")";
        }
      }
    }
  }
}

TEST(PackedRows, PicturesAreTheSameWithoutVectorKernels) {
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh;  // destination size unturned
    int srcX;            // source origin: odd starts the rows at a pair's second column
  };
  const Case cases[] = {
      {kFormatYuyv, kFormatRgb565, 1, 1, 1, 1, 0},
      {kFormatYuyv, kFormatRgb565, 2, 3, 2, 3, 0},
      {kFormatYuyv, kFormatRgb565, 37, 29, 37, 29, 0},
      {kFormatYuyv, kFormatRgb565, 37, 29, 36, 28, 1},
      {kFormatYuyv | kMatrixBt709, kFormatRgb565, 300, 9, 300, 9,
       0},  // more than a chunk of columns
      {kFormatYuyv, kFormatRgb565, 301, 6, 298, 6, 3},
      // Full range: the luma words' low halves are all zero unadjusted (no sum carries).
      {kFormatYuyv | kMatrixFullRange, kFormatRgb565, 300, 9, 300, 9, 0},
      // Turned, more than two groups of rows and a chunk of columns, the last ragged.
      {kFormatYuyv, kFormatRgb565, 150, 70, 150, 70, 0},
      {kFormatYuyv, kFormatRgb565, 151, 69, 148, 69, 1},
      // Turned, more than half a group of rows past the whole group, columns past a step.
      {kFormatYuyv, kFormatRgb565, 98, 57, 98, 57, 0},
      // Turned, a quarter to half a group past the whole groups: a half group over rows done.
      {kFormatYuyv, kFormatRgb565, 98, 44, 98, 44, 0},
      {kFormatYuyv | kMatrixFullRange, kFormatRgb565, 99, 40, 96, 40, 1},
      {0x50000110, kFormatRgb565, 33, 17, 33, 17, 0},  // every other pair layout
      {0x50000210 | kMatrixFullRange, 0x15001454, 21, 5, 21, 5, 0},
      {0x50000310, kFormatRgb565, 18, 7, 18, 7, 1},
      {0x50000410, kFormatRgb565, 35, 8, 35, 8, 0},
      {0x50000410, kFormatRgb565, 131, 5, 131, 5, 0},  // rows of whole sixty-fours, UYVY
      {0x50000610 | kMatrixBt709, kFormatRgb565, 200, 3, 197, 3, 1},
      {0x50000510, kFormatRgb24, 35, 8, 35, 8, 0},
      {0x50000610, kFormatRgb32, 35, 8, 34, 8, 1},
      {0x50000710, 0x15000444, 19, 13, 19, 13, 0},
      {kFormatYuyv, kFormatRgb24, 37, 29, 37, 29, 0},
      {kFormatYuyv, kFormatRgb32, 37, 29, 36, 29, 1},
      // Scaled: samples gathered pixel by pixel (at level 2 enlarged blocks share chroma).
      {kFormatYuyv, kFormatRgb565, 37, 29, 50, 20, 0},
      {kFormatYuyv, kFormatRgb565, 20, 30, 13, 41, 1},
      {kFormatYuyv, kFormatRgb24, 16, 12, 33, 25, 0},
      {kFormatYuyv, kFormatRgb32, 40, 24, 19, 13, 0},
  };
  for (const Case& k : cases) {
    for (const int quality : {1, 2}) {
      for (int o = 0; o < 8; ++o) {
        for (const int pad : {0, 1, 3}) {
          const bool adjusted = (o + pad) % 3 == 0;
          SCOPED_TRACE(testing::Message()
                       << std::hex << k.src << " -> " << k.dst << std::dec << " " << k.sw << "x"
                       << k.sh << " q" << quality << " o" << o << " pad " << pad << " srcX "
                       << k.srcX << (adjusted ? " adjusted" : ""));
          const int dw = (o & 1) ? k.dh : k.dw, dh = (o & 1) ? k.dw : k.dh;
          Picture src(k.src, k.sw, k.sh, pad), a(k.dst, dw, dh, pad), b(k.dst, dw, dh, pad);
          src.Noise(uint32_t(o + 8 * pad + 100 * quality));
          BlitParams p = Params(quality, o);
          p.srcX = k.srcX;
          if (adjusted) p.brightness = 20, p.contrast = -35, p.saturation = 60;
          ASSERT_EQ(Convert(a, src, p), 0);
          AllowVectorRgbRowKernels(false);
          const int portable = Convert(b, src, p);
          AllowVectorRgbRowKernels(true);
          ASSERT_EQ(portable, 0);
          ASSERT_EQ(a.planes[0].bytes, b.planes[0].bytes);
          EXPECT_TRUE(a.GuardsIntact());
        }
      }
    }
  }
}

TEST(PackedRows, PartialRunsAndBottomUpDestinations) {
  // Runs over rectangles that start at odd columns and rows, into a destination whose first
  // row is its last in memory (a negative pitch), at each level and orientation; the last
  // rectangle holds a group of 32 turned rows and more, from a pair's first column.
  const int sw = 71, sh = 45;
  Picture src(kFormatYuyv, sw, sh, 2);
  src.Noise(3);
  const BlitRect rects[] = {{3, 1, 26, 22}, {0, 5, 7, 6}, {1, 0, 2, 23}, {2, 3, 69, 44}};
  for (const int quality : {1, 2}) {
    for (int o = 0; o < 8; ++o) {
      for (const BlitRect& rect : rects) {
        SCOPED_TRACE(testing::Message()
                     << "q" << quality << " o" << o << " rect " << rect.left << "," << rect.top);
        const int dw = (o & 1) ? sh : sw, dh = (o & 1) ? sw : sh;
        std::vector<uint8_t> out[2];
        for (int pass = 0; pass < 2; ++pass) {
          Picture d(kFormatRgb565, dw, dh, 1);
          const BlitFormat df = d.format(), sf = src.format();
          const BlitParams p = Params(quality, o);
          BlitHandle* h = nullptr;
          ASSERT_EQ(BlitCreate(&df, &sf, &p, &h), 0);
          uint8_t* dp[3] = {d.planes[0].data() + ptrdiff_t(dh - 1) * d.planes[0].pitch, nullptr,
                            nullptr};
          const int32_t dpitch[3] = {-d.planes[0].pitch, 0, 0};
          AllowVectorRgbRowKernels(pass == 0);
          const int rc = BlitRun(h, dp, &rect, dpitch, src.Ptrs(), src.Pitches());
          AllowVectorRgbRowKernels(true);
          BlitDestroy(h);
          ASSERT_EQ(rc, 0);
          EXPECT_TRUE(d.GuardsIntact());
          out[pass] = d.planes[0].bytes;
        }
        ASSERT_EQ(out[0], out[1]);
      }
    }
  }
}

TEST(PackedRows, TurnedPicturesAnywhereInALineAreTheSameWithoutVectorKernels) {
  // 64 routine rows turned into a destination whose lines are two whole 64-byte lines apart,
  // its first pixel on a line, a pixel or a few pairs in, or the last pixel of one: the
  // turned kernels then start their groups on whole lines and store the rows before the first
  // and after the last together. 4:2:2 and 4:2:0 sources; the bytes around stay as they were.
  constexpr int kW = 130, kH = 64, kPitch = 2 * kH;
  for (const uint32_t code : {kFormatYuyv, kFormatI420}) {
    Picture src(code, kW, kH);
    src.Noise(7);
    for (const int o : {1, 3, 5, 7}) {
      for (const int first : {0, 2, 16, 36, 62}) {
        SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " o" << o << " first pixel at " << first);
        const BlitFormat d{kFormatRgb565, kH, kW, nullptr}, s = src.format();
        const BlitParams p = Params(2, o);
        std::vector<uint8_t> out[2];
        for (const bool vectors : {true, false}) {
          AllowVectorRgbRowKernels(vectors);
          std::vector<uint8_t>& bytes = out[vectors];
          bytes.assign(size_t(kPitch) * kW + 192, 0x5A);
          const size_t line = (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
          uint8_t* dp[3] = {bytes.data() + line + first, nullptr, nullptr};
          const int32_t pitches[3] = {kPitch, 0, 0};
          BlitHandle* h = nullptr;
          ASSERT_EQ(BlitCreate(&d, &s, &p, &h), 0);
          EXPECT_EQ(BlitRun(h, dp, nullptr, pitches, src.Ptrs(), src.Pitches()), 0);
          BlitDestroy(h);
          bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(line));
          bytes.resize(size_t(kPitch) * kW + 128);
        }
        AllowVectorRgbRowKernels(true);
        ASSERT_EQ(out[0], out[1]);
      }
    }
  }
}

}  // namespace
}  // namespace display::test
