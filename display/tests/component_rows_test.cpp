// The vector component-row kernels give the portable kernels' bytes, read and write nothing
// outside the rows they are given (each row ends against a page that faults), and the level-3
// moves from RGB give the same pictures with and without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "display/blit.h"
#include "display/convert/component_rows.h"
#include "display/convert/quad.h"
#include "display/tests/harness.h"
#include "tools/testsupport/testsupport.h"

namespace display::test {
namespace {

std::vector<const ComponentRowKernels*> VectorSets() {
  std::vector<const ComponentRowKernels*> sets;
  for (const ComponentRowKernels* k :
       {Sse2ComponentRowKernels(), Avx2ComponentRowKernels(), Avx512ComponentRowKernels()})
    if (k) sets.push_back(k);
  return sets;
}

TEST(ComponentRows, VectorPlanesMatchThePortableFormula) {
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  std::mt19937 rng(5);
  for (const ComponentRowKernels* set : VectorSets()) {
    for (int n = 1; n <= 70; n += (n < 40 ? 1 : 7)) {
      testsupport::GuardedBytes r{size_t(n)}, g{size_t(n)}, b{size_t(n)}, out{size_t(n)};
      std::vector<uint8_t> want(static_cast<size_t>(n));
      for (int round = 0; round < 3; ++round) {
        // Random pixels, then the corners of the cube, where the sums reach their ends.
        for (int i = 0; i < n; ++i) {
          const int corner = (i + round) & 7;
          r.data()[i] = uint8_t(round ? (corner & 1) * 255 : rng());
          g.data()[i] = uint8_t(round ? (corner >> 1 & 1) * 255 : rng());
          b.data()[i] = uint8_t(round ? (corner >> 2) * 255 : rng());
        }
        for (int matrix = 0; matrix < 4; ++matrix)
          for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "n " << n << " matrix " << matrix << " k " << k);
            portable.plane(matrix, k, r.data(), g.data(), b.data(), n, want.data());
            set->plane(matrix, k, r.data(), g.data(), b.data(), n, out.data());
            ASSERT_EQ(std::vector<uint8_t>(out.data(), out.data() + n), want);
          }
      }
    }
  }
}

TEST(ComponentRows, VectorSplitsMatchThePortableOne) {
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const ComponentRowKernels* set : VectorSets()) {
    for (int n = 1; n <= 70; ++n) {
      testsupport::GuardedBytes in{size_t(n) * 3}, r{size_t(n)}, g{size_t(n)}, b{size_t(n)};
      for (int i = 0; i < 3 * n; ++i) in.data()[i] = uint8_t(i * 37 + 11);
      for (const auto& pos : orders) {
        const size_t count = static_cast<size_t>(n);
        std::vector<uint8_t> wr(count), wg(count), wb(count);
        portable.split3(in.data(), pos, n, wr.data(), wg.data(), wb.data());
        set->split3(in.data(), pos, n, r.data(), g.data(), b.data());
        ASSERT_EQ(std::vector<uint8_t>(r.data(), r.data() + n), wr) << n;
        ASSERT_EQ(std::vector<uint8_t>(g.data(), g.data() + n), wg) << n;
        ASSERT_EQ(std::vector<uint8_t>(b.data(), b.data() + n), wb) << n;
      }
    }
  }
}

TEST(ComponentRows, VectorYuvFromPixelsMatchesThePortableFormula) {
  // Luma of every pixel (one after another, or every other one of a halved row) and the
  // chroma of every other one from the first or second, for rows that end against a guard
  // page (input, from its last pixel, and each output), in every byte order and matrix, with
  // all the chroma the row holds, less, or none.
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  std::mt19937 rng(31);
  for (const ComponentRowKernels* set : VectorSets()) {
    if (!set->yuv3) continue;
    for (int n = 1; n <= 200; n += (n < 70 ? 1 : 13)) {
      for (int step = 1; step <= set->yuv3Steps; ++step) {
        const size_t bytes = 3 * size_t(step * (n - 1) + 1);
        testsupport::GuardedBytes in{bytes};
        for (size_t i = 0; i < bytes; ++i) in.data()[i] = uint8_t(rng());
        // The cube's corners now and then, where the sums reach their ends.
        for (int i = 0; i < n; i += 5)
          for (int k = 0; k < 3; ++k) in.data()[3 * step * i + k] = uint8_t(((i / 5 + k) & 1) * 255);
        for (const auto& pos : orders)
          for (int matrix = 0; matrix < 4; ++matrix)
            for (const int phase : {0, 1}) {
              const int all = (n - phase + 1) / 2;
              for (const int m : {all, all / 2, -1}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " step " << step << " matrix " << matrix << " phase "
                                                << phase << " m " << m);
                const size_t count = size_t(n), chroma = size_t(std::max(m, 0));
                testsupport::GuardedBytes y{count}, u{chroma}, v{chroma};
                std::vector<uint8_t> wy(count), wu(chroma), wv(chroma);
                uint8_t* const us = m >= 0 ? u.data() : nullptr;
                portable.yuv3(matrix, in.data(), pos, step, n, wy.data(), phase, m, m >= 0 ? wu.data() : nullptr,
                              wv.data());
                set->yuv3(matrix, in.data(), pos, step, n, y.data(), phase, m, us, v.data());
                ASSERT_EQ(std::vector<uint8_t>(y.data(), y.data() + n), wy);
                ASSERT_EQ(std::vector<uint8_t>(u.data(), u.data() + chroma), wu);
                ASSERT_EQ(std::vector<uint8_t>(v.data(), v.data() + chroma), wv);
              }
            }
      }
    }
  }
  // The portable form is the one-pixel formula, as the split and plane kernels give it.
  uint8_t in[3 * 7], r[7], g[7], b[7], y[7], u[3], v[3], want[7];
  for (int i = 0; i < 21; ++i) in[i] = uint8_t(i * 41 + 3);
  const int pos[3] = {2, 0, 1};
  portable.split3(in, pos, 7, r, g, b);
  portable.yuv3(1, in, pos, 1, 7, y, 1, 3, u, v);
  portable.plane(1, 0, r, g, b, 7, want);
  EXPECT_TRUE(std::equal(y, y + 7, want));
  const uint8_t odd[3][3] = {{r[1], r[3], r[5]}, {g[1], g[3], g[5]}, {b[1], b[3], b[5]}};
  portable.plane(1, 1, odd[0], odd[1], odd[2], 3, want);
  EXPECT_TRUE(std::equal(u, u + 3, want));
  portable.plane(1, 2, odd[0], odd[1], odd[2], 3, want);
  EXPECT_TRUE(std::equal(v, v + 3, want));
}

TEST(ComponentRows, YuvRowPairsMatchTheRowKernel) {
  // A band's rows in one call give what the row kernel gives each row: rows going down or up
  // (negative pitches), chroma from the first or the second row of each pair, all of a row's
  // chroma or less, whole steps and ragged ends; the input and every plane end against a guard
  // page, and the bytes between rows stay as they were.
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  std::vector<const ComponentRowKernels*> sets = VectorSets();
  sets.push_back(&portable);
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}};
  std::mt19937 rng(47);
  for (const ComponentRowKernels* set : sets) {
    if (!set->yuv3Rows) continue;
    for (const int n : {1, 2, 5, 63, 64, 65, 130, 200}) {
      for (int step = 1; step <= set->yuv3Steps; ++step) {
        for (const int rows : {2, 6}) {
          const int rowBytes = 3 * (step * (n - 1) + 1), inPitch = rowBytes + 4, yPitch = n + 3;
          const int most = (n + 1) / 2, cPitch = most + 2;
          const size_t inBytes = size_t(rows - 1) * inPitch + rowBytes, yBytes = size_t(rows - 1) * yPitch + n;
          const size_t cBytes = size_t(rows / 2 - 1) * cPitch + most;
          testsupport::GuardedBytes in{inBytes}, y{yBytes}, u{cBytes}, v{cBytes};
          for (size_t i = 0; i < inBytes; ++i) in.data()[i] = uint8_t(rng());
          for (const int dir : {1, -1})
            for (const auto& pos : orders)
              for (int matrix = 0; matrix < 4; ++matrix)
                for (const int chromaRow : {0, 1})
                  for (const int phase : {0, 1}) {
                    const int all = (n - phase + 1) / 2;
                    for (const int m : {all, all / 2}) {
                      SCOPED_TRACE(testing::Message() << "n " << n << " step " << step << " rows " << rows << " dir "
                                                      << dir << " matrix " << matrix << " chroma row " << chromaRow
                                                      << " phase " << phase << " m " << m);
                      // Row 0 (pair 0) lies at the start of each buffer going down, at its end going up.
                      auto first = [&](const testsupport::GuardedBytes& b, int pitch, int count) {
                        return dir > 0 ? b.data() : b.data() + size_t(count - 1) * pitch;
                      };
                      std::vector<uint8_t> wy(yBytes, 0x5A), wu(cBytes, 0x5A), wv(cBytes, 0x5A);
                      std::fill(y.data(), y.data() + yBytes, 0x5A);
                      std::fill(u.data(), u.data() + cBytes, 0x5A);
                      std::fill(v.data(), v.data() + cBytes, 0x5A);
                      const uint8_t* from = first(in, inPitch, rows);
                      const ptrdiff_t yAt = first(y, yPitch, rows) - y.data();
                      const ptrdiff_t cAt = first(u, cPitch, rows / 2) - u.data();
                      for (int r = 0; r < rows; ++r) {
                        const bool chroma = (r & 1) == chromaRow;
                        const ptrdiff_t c = cAt + ptrdiff_t(r / 2) * cPitch * dir;
                        portable.yuv3(matrix, from + ptrdiff_t(r) * inPitch * dir, pos, step, n,
                                      wy.data() + yAt + ptrdiff_t(r) * yPitch * dir, phase, m,
                                      chroma ? wu.data() + c : nullptr, chroma ? wv.data() + c : nullptr);
                      }
                      Yuv3Rows band{};
                      band.matrix = matrix, band.in = from, band.inPitch = ptrdiff_t(inPitch) * dir, band.pos = pos;
                      band.step = step, band.n = n, band.rows = rows;
                      band.y = y.data() + yAt, band.yPitch = ptrdiff_t(yPitch) * dir;
                      band.chromaRow = chromaRow, band.phase = phase, band.m = m;
                      band.u = u.data() + cAt, band.v = v.data() + cAt;
                      band.uPitch = band.vPitch = ptrdiff_t(cPitch) * dir;
                      set->yuv3Rows(band);
                      ASSERT_EQ(std::vector<uint8_t>(y.data(), y.data() + yBytes), wy);
                      ASSERT_EQ(std::vector<uint8_t>(u.data(), u.data() + cBytes), wu);
                      ASSERT_EQ(std::vector<uint8_t>(v.data(), v.data() + cBytes), wv);
                    }
                  }
        }
      }
    }
  }
}

TEST(ComponentRows, StreamedYuvRowPairsMatchTheRowKernel) {
  // Row pairs stored past the cache give what the row kernel gives: luma rows starting on a line
  // and at every kind of offset from one (a row's first and last bytes then share lines with
  // bytes that are not its own, which stay as they were), rows with the same offset and with
  // different ones, whole steps only and ragged ends.
  struct Case {
    int n, yPitch;
  };
  const Case cases[] = {{64, 64}, {128, 128}, {200, 200}, {640, 640}, {100, 116}, {130, 131}, {256, 300}};
  const int offsets[] = {0, 1, 2, 15, 16, 31, 32, 48, 62, 63};
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  const int pos[3] = {2, 1, 0};
  std::mt19937 rng(59);
  for (const ComponentRowKernels* set : VectorSets()) {
    if (!set->yuv3Rows) continue;
    for (const Case& k : cases) {
      constexpr int kRows = 4;
      const int inPitch = 3 * k.n, m = k.n / 2;
      const size_t inBytes = size_t(kRows) * inPitch, yBytes = size_t(kRows - 1) * k.yPitch + k.n;
      testsupport::GuardedBytes in{inBytes}, u{size_t(kRows / 2) * m}, v{size_t(kRows / 2) * m};
      for (size_t i = 0; i < inBytes; ++i) in.data()[i] = uint8_t(rng());
      for (const int offset : offsets)
        for (const int chromaRow : {0, 1}) {
          SCOPED_TRACE(testing::Message() << "n " << k.n << " pitch " << k.yPitch << " offset " << offset
                                          << " chroma row " << chromaRow);
          // The luma plane starts `offset` bytes after a page, the bytes before it included.
          testsupport::GuardedBytes y{offset + yBytes, true, 0x5A};
          std::vector<uint8_t> wy(offset + yBytes, 0x5A), wu(u.size(), 0x5A), wv(v.size(), 0x5A);
          std::fill(u.data(), u.data() + u.size(), 0x5A);
          std::fill(v.data(), v.data() + v.size(), 0x5A);
          for (int r = 0; r < kRows; ++r) {
            const bool chroma = (r & 1) == chromaRow;
            portable.yuv3(1, in.data() + r * inPitch, pos, 1, k.n, wy.data() + offset + r * k.yPitch, 0, m,
                          chroma ? wu.data() + r / 2 * m : nullptr, chroma ? wv.data() + r / 2 * m : nullptr);
          }
          Yuv3Rows band{};
          band.matrix = 1, band.in = in.data(), band.inPitch = inPitch, band.pos = pos, band.step = 1;
          band.n = k.n, band.rows = kRows, band.y = y.data() + offset, band.yPitch = k.yPitch;
          band.chromaRow = chromaRow, band.m = m, band.u = u.data(), band.v = v.data(), band.uPitch = m;
          band.vPitch = m, band.streamed = true;
          set->yuv3Rows(band);
          ASSERT_EQ(std::vector<uint8_t>(y.data(), y.data() + y.size()), wy);
          ASSERT_EQ(std::vector<uint8_t>(u.data(), u.data() + u.size()), wu);
          ASSERT_EQ(std::vector<uint8_t>(v.data(), v.data() + v.size()), wv);
        }
    }
  }
}

TEST(ComponentRows, VectorPacksMatchThePortableOne) {
  // 5-6-5 both ways round, 5-5-5 and 4-4-4 fields.
  struct Layout {
    uint8_t keep[3];
    int shift[3];
  };
  const Layout layouts[] = {{{0xF8, 0xFC, 0xF8}, {8, 3, -3}}, {{0xF8, 0xFC, 0xF8}, {-3, 3, 8}},
                            {{0xF8, 0xF8, 0xF8}, {7, 2, -3}}, {{0xF0, 0xF0, 0xF0}, {4, 0, -4}}};
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  for (const ComponentRowKernels* set : VectorSets()) {
    for (int n = 1; n <= 70; ++n) {
      // The output ends against the guard page, at an odd address when n is odd.
      testsupport::GuardedBytes r{size_t(n)}, g{size_t(n)}, b{size_t(n)}, out{size_t(n) * 2 + (n & 1)};
      for (int i = 0; i < n; ++i)
        r.data()[i] = uint8_t(i * 53 + 7), g.data()[i] = uint8_t(i * 29 + 100), b.data()[i] = uint8_t(255 - i * 11);
      const uint8_t* const c[3] = {r.data(), g.data(), b.data()};
      for (const Layout& l : layouts) {
        std::vector<uint8_t> want(size_t(n) * 2);
        portable.pack16(c, l.keep, l.shift, n, want.data());
        uint8_t* at = out.data() + (n & 1);
        set->pack16(c, l.keep, l.shift, n, at);
        ASSERT_EQ(std::vector<uint8_t>(at, at + 2 * n), want) << n;
      }
    }
  }
}

TEST(ComponentRows, VectorTurnedRowsMatchThePortableOne) {
  // Rows of n samples stored across the destination rows (up to kTurnRows, and more, as whole
  // planes give them, in tiles with a ragged last one), forwards and backwards, at odd pitches, into a plane that ends against a guard page (or starts after
  // one), through shuffled offsets or evenly spaced ones; every sample must land at its row's
  // offset plus its row number times the direction.
  const ComponentRowKernels& portable = PortableComponentRowKernels();
  std::mt19937 rng(19);
  for (const ComponentRowKernels* set : VectorSets()) {
    for (const int count : {1, 7, 15, 16, 17, 31, 32, 33, 48, kTurnRows, 100, 131, 257}) {
      for (const int n : {1, 5, 15, 16, 17, 31, 32, 33, 37, 48, 63, 64, 95}) {
        // Many rows (each with a guard page of its own) at a few lengths.
        if (count > kTurnRows && n != 5 && n != 33 && n != 95) continue;
        for (const int dir : {1, -1}) {
          const int pitch = count + int(rng() % 7);
          const size_t size = size_t(n - 1) * pitch + size_t(count);
          // Each row ends against a guard page of its own.
          std::vector<std::unique_ptr<testsupport::GuardedBytes>> rows;
          std::vector<const uint8_t*> from;
          for (int r = 0; r < count; ++r) {
            rows.push_back(std::make_unique<testsupport::GuardedBytes>(size_t(n)));
            for (int i = 0; i < n; ++i) rows.back()->data()[i] = uint8_t(rng());
            from.push_back(rows.back()->data());
          }
          const ptrdiff_t first = dir < 0 ? count - 1 : 0;
          std::vector<ptrdiff_t> even(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) even[size_t(i)] = ptrdiff_t(i) * pitch + first;
          // Destination rows in a shuffled order, as a mirrored or turned plane may have them.
          std::vector<ptrdiff_t> shuffled = even;
          std::shuffle(shuffled.begin(), shuffled.end(), rng);
          for (const bool stepped : {false, true}) {
            const std::vector<ptrdiff_t>& off = stepped ? even : shuffled;
            for (const bool guardAtStart : {false, true}) {
              SCOPED_TRACE(testing::Message() << "count " << count << " n " << n << " dir " << dir << " stepped "
                                              << stepped << " start " << guardAtStart);
              testsupport::GuardedBytes a(size, guardAtStart, 0xA5), b(size, guardAtStart, 0xA5);
              portable.turn8(from.data(), count, n, a.data(), off.data(), 0, dir);
              if (stepped)
                set->turn8(from.data(), count, n, b.data() + first, nullptr, pitch, dir);
              else
                set->turn8(from.data(), count, n, b.data(), off.data(), 0, dir);
              ASSERT_TRUE(std::equal(a.data(), a.data() + size, b.data()));
              for (int i = 0; i < n; ++i)
                for (int r = 0; r < count; ++r)
                  ASSERT_EQ(a.data()[off[size_t(i)] + r * dir], from[r][i]);
            }
          }
        }
      }
    }
  }
}

TEST(ComponentRows, LevelThreePicturesAreTheSameWithoutVectorKernels) {
  // One to one (pixels split in runs), reduced and enlarged (gathered), with every matrix and
  // chroma layout, in every orientation.
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh;
  };
  const Case cases[] = {
      {kFormatRgb24, kFormatI420, 75, 33, 75, 33},
      {kFormatRgb24, kFormatI420 | kMatrixFullRange, 64, 20, 64, 20},
      {kFormatRgb24, kFormatI420 | kMatrixBt709 | kMatrixFullRange, 80, 41, 39, 23},
      {kFormatRgb32, kFormatYuyv | kMatrixBt709, 50, 30, 71, 35},
      {kFormatRgb565, kFormatI420, 66, 24, 66, 24},
      // RGB into other RGB layouts: packed in place along the row, else stored pixel by pixel.
      {kFormatRgb24, kFormatRgb565, 75, 33, 75, 33},
      {kFormatRgb32, 0x15001454, 70, 40, 45, 29},
      {kFormatRgb565, kFormatRgb24, 40, 21, 40, 21},
      // YUV planes turned in tiles of rows (the ragged rest row by row), levelled or not.
      {kFormatI420, kFormatI420, 70, 38, 70, 38},
      {kFormatYv12, kFormatI420 | kMatrixFullRange, 66, 36, 66, 36},
      {kFormatGrey, kFormatI420, 40, 34, 40, 34},
  };
  for (const Case& k : cases) {
    for (int o = 0; o < 8; ++o) {
      SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " o" << o);
      const int dw = (o & 1) ? k.dh : k.dw, dh = (o & 1) ? k.dw : k.dh;
      Picture src(k.src, k.sw, k.sh, 3), a(k.dst, dw, dh, 1), b(k.dst, dw, dh, 1);
      a.ChromaPitchFromLuma();
      b.ChromaPitchFromLuma();
      src.Noise(o + 3);
      const BlitParams p = Params(3, o);
      ASSERT_EQ(Convert(a, src, p), 0);
      AllowVectorComponentRowKernels(false);
      ASSERT_EQ(Convert(b, src, p), 0);
      AllowVectorComponentRowKernels(true);
      for (int n = 0; n < a.count; ++n) ASSERT_EQ(a.planes[n].bytes, b.planes[n].bytes) << n;
    }
  }
}

// RGB into YUV at levels 1 and 2 goes a routine row at a time, each chroma sample from the
// pixel that stores it last; pixel by pixel (the quick forms refused) and with the portable
// component kernels the bytes are the same. Odd sizes, halved pictures, every orientation,
// parts of the destination from odd and even columns (so level 2's blocks start there), planes from
// odd addresses at odd pitches, random content, and adjustments that leave RGB sources alone.
TEST(ComponentRows, RgbToYuvRowsAtLevelsOneAndTwoGiveThePixelBytes) {
  const uint32_t kBgr24 = 0x16001777;
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {kFormatRgb24, kFormatI420}, {kBgr24, kFormatYv12 | kMatrixBt709}, {kFormatRgb32, kFormatI420 | kMatrixFullRange},
      {kFormatRgb24, kFormatYuyv}, {kFormatRgb565, 0x50000810},          {kFormatRgb24, 0x50000800},
      {kBgr24, 0x50000831},        {kFormatRgb24, kFormatGrey}, {kFormatRgb24, 0x50000810}};
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{1, 1, 1, 1}, {2, 1, 2, 1}, {1, 2, 1, 2}, {3, 3, 3, 3}, {37, 29, 37, 29}, {36, 28, 36, 28},
                        {17, 4, 17, 4}, {74, 58, 37, 29}, {72, 56, 36, 28}, {30, 20, 61, 41}};
  std::mt19937 rng(23);
  for (const auto& [from, to] : pairs) {
    for (const Size& z : sizes) {
      Picture src(from, z.sw, z.sh, 1 + int(rng() % 5));
      src.Noise(uint32_t(rng()));
      for (int o = 0; o < 8; ++o) {
        for (const int quality : {1, 2}) {
          SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to << std::dec << " " << z.sw << "x" << z.sh
                                          << " to " << z.dw << "x" << z.dh << " o" << o << " q" << quality);
          const int w = (o & 1) ? z.dh : z.dw, h = (o & 1) ? z.dw : z.dh;
          Picture quick(to, w + 1, h, 3 + (o & 1)), pixels = quick, portable = quick;
          BlitParams p = Params(quality, o);
          if (o & 2) p.brightness = 40, p.contrast = -20, p.saturation = 60;
          const int left = 1 + (o >> 2);
          const BlitRect part{left, o & 1, std::max(left + 1, w), std::max(1, h - (o >> 2))};
          // The destination starts one or two columns in, at an odd address in every plane.
          const BlitFormat df{to, w, h, nullptr}, sf = src.format();
          auto run = [&](Picture& out) {
            uint8_t* planes[3];
            for (int k = 0; k < 3; ++k) planes[k] = out.Ptrs()[k] ? out.Ptrs()[k] + 1 : nullptr;
            BlitHandle* hd = nullptr;
            ASSERT_EQ(BlitCreate(&df, &sf, &p, &hd), 0);
            const BlitRect* rect = (o + quality) % 3 ? &part : nullptr;
            ASSERT_EQ(BlitRun(hd, planes, rect, out.Pitches(), src.Ptrs(), src.Pitches()), 0);
            BlitDestroy(hd);
          };
          run(quick);
          QuadBand::UseQuickBodies(false);
          run(pixels);
          QuadBand::UseQuickBodies(true);
          AllowVectorComponentRowKernels(false);
          run(portable);
          AllowVectorComponentRowKernels(true);
          for (int k = 0; k < quick.count; ++k) {
            ASSERT_EQ(quick.planes[k].bytes, pixels.planes[k].bytes) << "plane " << k;
            ASSERT_EQ(quick.planes[k].bytes, portable.planes[k].bytes) << "plane " << k;
          }
          ASSERT_TRUE(quick.GuardsIntact());
        }
      }
    }
  }
}

}  // namespace
}  // namespace display::test
