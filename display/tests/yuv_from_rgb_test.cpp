// The vector RGB-to-YUV row kernels give the portable kernels' bytes, read and write nothing
// outside the rows they are given (each row ends against a page that faults), and the level-3
// RGB-into-YUV moves give the same pictures with and without them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/blit.h"
#include "display/convert/yuv_from_rgb.h"
#include "display/tests/harness.h"
#include "tools/testsupport/testsupport.h"

namespace display::test {
namespace {

std::vector<const YuvFromRgbKernels*> VectorSets() {
  std::vector<const YuvFromRgbKernels*> sets;
  for (const YuvFromRgbKernels* k : {Sse2YuvFromRgbKernels(), Avx2YuvFromRgbKernels()})
    if (k) sets.push_back(k);
  return sets;
}

TEST(YuvFromRgb, VectorPlanesMatchThePortableFormula) {
  const YuvFromRgbKernels& portable = PortableYuvFromRgbKernels();
  std::mt19937 rng(5);
  for (const YuvFromRgbKernels* set : VectorSets()) {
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

TEST(YuvFromRgb, VectorSplitsMatchThePortableOne) {
  const YuvFromRgbKernels& portable = PortableYuvFromRgbKernels();
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const YuvFromRgbKernels* set : VectorSets()) {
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

TEST(YuvFromRgb, LevelThreePicturesAreTheSameWithoutVectorKernels) {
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
      AllowVectorYuvFromRgbKernels(false);
      ASSERT_EQ(Convert(b, src, p), 0);
      AllowVectorYuvFromRgbKernels(true);
      for (int n = 0; n < a.count; ++n) ASSERT_EQ(a.planes[n].bytes, b.planes[n].bytes) << n;
    }
  }
}

}  // namespace
}  // namespace display::test
