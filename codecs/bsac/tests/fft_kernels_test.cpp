// The AVX2 FFT kernels against the portable ones on the same data: random words, the word's
// extremes and twiddles up to the tables' full scale, for every pass size the transforms use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/bsac/internal/fft_kernels.h"

namespace bsac {
namespace {

constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};

// Data: random words with runs of extremes; twiddles within +-2^30 as the tables hold them.
std::vector<int32_t> Data(std::mt19937& rng, int count) {
  std::vector<int32_t> v(count);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int i = 0; i < count; ++i) {
    int p = pick(rng);
    v[i] = p < 7 ? kExtremes[p] : any(rng);
  }
  return v;
}

std::vector<int32_t> Twiddles(std::mt19937& rng, int count) {
  std::vector<int32_t> v(count);
  std::uniform_int_distribution<int32_t> any(-(1 << 30), 1 << 30);
  for (int i = 0; i < count; ++i) v[i] = i % 5 == 0 ? (i % 2 ? 1 << 30 : -(1 << 30)) : any(rng);
  return v;
}

class BsacFftKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!Avx2FftKernels()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  std::mt19937 rng{63};
};

TEST_F(BsacFftKernels, Radix4PassEqualsPortable) {
  struct Case {
    int points, size;
  } cases[] = {{512, 8}, {512, 32}, {512, 128}, {64, 4}, {64, 16}};
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int32_t> re = Data(rng, c.points), im = Data(rng, c.points);
      std::vector<int32_t> cos = Twiddles(rng, 3 * c.size), sin = Twiddles(rng, 3 * c.size);
      std::vector<int32_t> re2 = re, im2 = im;
      PortableFftKernels().radix4_pass(re.data(), im.data(), c.points, c.size, cos.data(), sin.data());
      Avx2FftKernels()->radix4_pass(re2.data(), im2.data(), c.points, c.size, cos.data(), sin.data());
      ASSERT_EQ(re, re2) << c.points << " points, size " << c.size;
      ASSERT_EQ(im, im2) << c.points << " points, size " << c.size;
    }
  }
}

// The first pass of the long transform: inputs within +-2^29 (the pre-twiddle gives at most +-2^29.5),
// blocks all below the vector form's bound, all at it, and ones with a single word beyond it,
// at either end, which the vector form leaves to the portable one.
TEST_F(BsacFftKernels, Radix8PassEqualsPortable) {
  constexpr int32_t kBound = 1 << 27;
  const int32_t edges[] = {kBound - 1, -(kBound - 1), kBound, -kBound, 1 << 29, -(1 << 29)};
  for (int round = 0; round < 40; ++round) {
    const int32_t reach = round % 4 == 0 ? 1 << 29 : round % 4 == 1 ? kBound - 1 : kBound >> (round % 5);
    std::uniform_int_distribution<int32_t> any(-reach, reach);
    std::vector<int32_t> re(512), im(512);
    for (int i = 0; i < 512; ++i) {
      re[i] = round % 8 == 3 ? (i % 2 ? kBound - 1 : -(kBound - 1)) : any(rng);
      im[i] = round % 8 == 3 ? (i % 3 ? -(kBound - 1) : kBound - 1) : any(rng);
    }
    // One word at or beyond the bound in some 64-word runs.
    if (round % 4 >= 2) {
      std::uniform_int_distribution<int> at(0, 511), edge(0, 5);
      for (int k = 0; k < 3; ++k) (k % 2 ? re : im)[at(rng)] = edges[edge(rng)];
    }
    std::vector<int32_t> re2 = re, im2 = im;
    PortableFftKernels().radix8_pass(re.data(), im.data(), 512);
    Avx2FftKernels()->radix8_pass(re2.data(), im2.data(), 512);
    ASSERT_EQ(re, re2) << "round " << round;
    ASSERT_EQ(im, im2) << "round " << round;
  }
}

TEST_F(BsacFftKernels, TwiddlesEqualPortable) {
  for (int h : {64, 512}) {
    // A pre-twiddle kernel against the portable one over 20 rounds, the order made afresh each.
    using PreTwiddle = decltype(FftKernels::pre_twiddle);
    auto check_pre = [&](PreTwiddle kernel, auto make_order) {
      std::vector<int> perm(h);
      for (int round = 0; round < 20; ++round) {
        make_order(perm);
        std::vector<int32_t> in = Data(rng, 2 * h), cos = Twiddles(rng, h), sin = Twiddles(rng, h);
        std::vector<int32_t> re(h, 3), im(h, 3), re2(h, 3), im2(h, 3);
        PortableFftKernels().pre_twiddle(in.data(), cos.data(), sin.data(), perm.data(), h, re.data(), im.data());
        kernel(in.data(), cos.data(), sin.data(), perm.data(), h, re2.data(), im2.data());
        ASSERT_EQ(re, re2) << h;
        ASSERT_EQ(im, im2) << h;
      }
    };
    check_pre(Avx2FftKernels()->pre_twiddle, [&](std::vector<int>& perm) {
      for (int k = 0; k < h; ++k) perm[k] = (k * 37 + 5) % h;  // any order: 37 is prime to h
    });
    // Orders whose blocks of eight are runs: the first h/8 positions any multiples of 8.
    std::vector<int> starts(h / 8);
    for (int k = 0; k < h / 8; ++k) starts[k] = 8 * k;
    check_pre(Avx2FftKernels()->pre_twiddle_runs, [&](std::vector<int>& perm) {
      std::shuffle(starts.begin(), starts.end(), rng);
      for (int k = 0; k < h / 8; ++k)
        for (int t = 0; t < 8; ++t) perm[k + t * h / 8] = starts[k] + t;
    });
    for (int round = 0; round < 20; ++round) {
      std::vector<int32_t> re = Data(rng, h), im = Data(rng, h);
      std::vector<int32_t> cos = Twiddles(rng, h), sin = Twiddles(rng, h);
      std::vector<int32_t> want(2 * h, 7), got(2 * h, 7);
      PortableFftKernels().post_twiddle(re.data(), im.data(), cos.data(), sin.data(), h, want.data());
      Avx2FftKernels()->post_twiddle(re.data(), im.data(), cos.data(), sin.data(), h, got.data());
      ASSERT_EQ(want, got) << h;
    }
  }
}

// Overlaps and outputs at the word's extremes reach both 16-bit rails and 32-bit overflow of
// the sums; the Stop and Start sequences run only part of the range through the kernels.
TEST_F(BsacFftKernels, LongOverlapAndKeepEqualPortable) {
  struct Range {
    int k0, k1;
  } ranges[] = {{0, 512}, {448, 512}};
  for (const Range& r : ranges) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int32_t> y = Data(rng, 1024), ov = Data(rng, 1024);
      std::vector<int32_t> w0 = Data(rng, r.k1 - r.k0), w1 = Data(rng, r.k1 - r.k0);
      std::vector<int16_t> want(1024, 5), got(1024, 5);
      PortableFftKernels().overlap_out(y.data(), ov.data(), want.data(), w0.data(), w1.data(), r.k0, r.k1);
      Avx2FftKernels()->overlap_out(y.data(), ov.data(), got.data(), w0.data(), w1.data(), r.k0, r.k1);
      ASSERT_EQ(want, got) << r.k0;
      std::vector<int32_t> ov2 = ov;
      PortableFftKernels().keep(y.data(), ov.data(), w0.data(), w1.data(), r.k0, r.k1);
      Avx2FftKernels()->keep(y.data(), ov2.data(), w0.data(), w1.data(), r.k0, r.k1);
      ASSERT_EQ(ov, ov2) << r.k0;
    }
  }
}

}  // namespace
}  // namespace bsac
