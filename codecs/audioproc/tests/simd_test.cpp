// The SSE2 kernels against their scalar twins, bit for bit, over lengths, odd addresses
// and the extreme samples and weights.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/audioproc/internal/context.h"
#include "codecs/audioproc/internal/dot.h"
#include "codecs/audioproc/internal/mixrun.h"
#include "codecs/audioproc/tests/model.h"

namespace audioproc::test {
namespace {

// The callers give each operand its own seed, so the two inputs of a kernel are not the same
// samples.
std::vector<int16_t> Samples(size_t n, uint32_t seed) {
  const Signal s = MakeSignal(1, n, seed);
  std::vector<int16_t> v;
  for (const Frame& f : s.frames) v.push_back(static_cast<int16_t>(f[0]));
  return v;
}

TEST(Simd, MixRunMatchesScalarAtEveryLengthWeightAndAlignment) {
  const std::vector<int16_t> xs = Samples(70, 1), ys = Samples(70, 2);
  for (size_t offset : {0, 1}) {
    std::vector<uint8_t> x(offset + 140), y(offset + 140), a(offset + 140), b(offset + 140);
    std::memcpy(x.data() + offset, xs.data(), 140);
    std::memcpy(y.data() + offset, ys.data(), 140);
    x[offset] = 0xFF, x[offset + 1] = 0x7F;  // 32767 over -32768
    y[offset] = 0x00, y[offset + 1] = 0x80;
    // 4890, 8150 and 16300 are 30, 50 and 100 times 163; 1 and 16299 lie next to the two ends.
    for (int32_t v : {0, 1, 4890, 8150, 16299, 16300}) {
      for (size_t n = 0; n <= 70; ++n) {
        MixRunScalar(x.data() + offset, y.data() + offset, a.data() + offset, n, v);
        MixRunSse2(x.data() + offset, y.data() + offset, b.data() + offset, n, v);
        // The whole buffers are compared, not just the first n samples. As n grows from 0, a
        // kernel that writes beyond its n samples leaves bytes the other buffer lacks.
        ASSERT_EQ(a, b) << "v " << v << " n " << n << " offset " << offset;
      }
    }
  }
}

TEST(Simd, DotMatchesScalarAtEveryLength) {
  std::vector<int16_t> c = Samples(400, 3), x = Samples(400, 4);
  c[0] = -32768, x[0] = -32768;  // the largest product
  c[1] = 32767, x[1] = -32768;
  for (uint32_t n = 0; n <= 400; ++n) {
    ASSERT_EQ(DotSse2(c.data(), x.data(), n), DotScalar(c.data(), x.data(), n)) << n;
    // Starting at 1 and 3 shifts the operands by different amounts; n / 2 keeps the reads inside
    // the 400 samples, the furthest ending at 3 + 200.
    ASSERT_EQ(DotSse2(c.data() + 1, x.data() + 3, n / 2), DotScalar(c.data() + 1, x.data() + 3, n / 2)) << n;
  }
}

TEST(Simd, WingDotMatchesScalarBothWaysForOneAndTwoChannels) {
  if (!HaveAvx2()) GTEST_SKIP() << "no AVX2 here";
  const std::vector<int16_t> x0 = Samples(1200, 5), x1 = Samples(1200, 6);
  for (uint32_t channels : {1u, 2u}) {
    for (uint32_t step : {32768u, 5944u, 2731u, 16384u}) {
      for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 33u, 176u, 383u}) {
        for (uint32_t p : {0u, 1u, 127u, 128u, 4000u}) {
          // The distance from the first filter position to the last. The test for n = 0 keeps n -
          // 1 from wrapping to 4294967295.
          const uint64_t span = uint64_t{step} * (n ? n - 1 : 0);
          if (p + span >= uint64_t{kFilterLength} << 7) continue;
          // Starting 400 samples in leaves room on both sides for the longest run of 383.
          const int16_t* x[2] = {x0.data() + 400, x1.data() + 400};
          // The sums start from nonzero values, so a kernel that overwrites where its twin adds is
          // caught. With one channel, the second entry also shows a stray write.
          int32_t a[2] = {3, -5}, b[2] = {3, -5};
          WingDotScalar(kFilterCoef, p, static_cast<int32_t>(step), n, x, channels, a);
          WingDotAvx2(kFilterCoef, p, static_cast<int32_t>(step), n, x, channels, b);
          ASSERT_EQ(a[0], b[0]) << step << " " << n << " " << p;
          ASSERT_EQ(a[1], b[1]) << step << " " << n << " " << p;
          // Walking down from the far end, as the left wing does.
          const uint32_t top = p + static_cast<uint32_t>(span);
          // The same positions in reverse: step 5944, n 9 and p 128 start at 47680 and end at 128.
          // The sums carry on from the upward run.
          WingDotScalar(kFilterCoef, top, -static_cast<int32_t>(step), n, x, channels, a);
          WingDotAvx2(kFilterCoef, top, -static_cast<int32_t>(step), n, x, channels, b);
          ASSERT_EQ(a[0], b[0]) << "down " << step << " " << n << " " << p;
          ASSERT_EQ(a[1], b[1]) << "down " << step << " " << n << " " << p;
        }
      }
    }
  }
}

}  // namespace
}  // namespace audioproc::test
