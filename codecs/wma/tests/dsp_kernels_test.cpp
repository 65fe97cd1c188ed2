// The AVX2 kernels give the portable kernels' results bit for bit, saturation included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "codecs/wma/internal/dsp_kernels.h"

namespace {

// Random values with a share of the extremes that make products saturate.
std::vector<int32_t> Data(std::mt19937& rng, int n, int bits) {
  std::vector<int32_t> v(n);
  for (int32_t& x : v) {
    const uint32_t pick = rng() % 16;
    if (pick == 0) x = INT32_MIN;
    else if (pick == 1) x = INT32_MAX;
    else x = static_cast<int32_t>(rng()) >> (32 - bits);
  }
  return v;
}

TEST(WmaDspKernels, Avx2MatchesPortable) {
  const wma::DspKernels* simd = wma::Avx2Kernels();
  if (!simd) GTEST_SKIP() << "no AVX2 on this processor";
  const wma::DspKernels& ref = wma::PortableKernels();
  std::mt19937 rng(3);
  for (int half : {16, 64, 1024}) {
    for (int span = 1; span <= half / 2; span *= 2) {
      std::vector<int32_t> re = Data(rng, half, 32), im = Data(rng, half, 32);
      std::vector<int32_t> wc = Data(rng, span, 31), ws = Data(rng, span, 31);
      for (int32_t& w : wc) w = std::max(w, -INT32_MAX);
      for (int32_t& w : ws) w = std::max(w, -INT32_MAX);
      std::vector<int32_t> re2 = re, im2 = im;
      ref.fft_stage(re.data(), im.data(), half, span, wc.data(), ws.data());
      simd->fft_stage(re2.data(), im2.data(), half, span, wc.data(), ws.data());
      EXPECT_EQ(re, re2) << half << " " << span;
      EXPECT_EQ(im, im2) << half << " " << span;
    }
  }
  // The unsaturated stages on data inside their bound.
  for (int half : {16, 64, 1024}) {
    for (int span = 1; span <= half / 2; span *= 2) {
      std::vector<int32_t> re = Data(rng, half, 30), im = Data(rng, half, 30);
      std::vector<int32_t> wc = Data(rng, span, 31), ws = Data(rng, span, 31);
      for (int32_t& w : wc) w = std::max(w, -INT32_MAX);
      for (int32_t& w : ws) w = std::max(w, -INT32_MAX);
      for (std::vector<int32_t>* v : {&re, &im})
        for (int32_t& x : *v) x = std::clamp(x, -wma::kFftBoundedInput, wma::kFftBoundedInput - 1);
      std::vector<int32_t> re2 = re, im2 = im;
      ref.fft_stage_bounded(re.data(), im.data(), half, span, wc.data(), ws.data());
      simd->fft_stage_bounded(re2.data(), im2.data(), half, span, wc.data(), ws.data());
      EXPECT_EQ(re, re2) << half << " " << span;
      EXPECT_EQ(im, im2) << half << " " << span;
    }
  }
  // Pre-rotation: shift 31 (the constants at full scale) and smaller shifts (a halved gain).
  for (int size : {16, 64, 256, 2048}) {
    for (int shift : {31, 27}) {
      const std::vector<int32_t> x = Data(rng, size, 32);
      std::vector<int32_t> c = Data(rng, size / 2, 32), sn = Data(rng, size / 2, 32);
      for (int32_t& w : c) w = std::max(w, -INT32_MAX);
      for (int32_t& w : sn) w = std::max(w, -INT32_MAX);
      std::vector<int32_t> re(size / 2), im(size / 2), re2(size / 2), im2(size / 2);
      const uint32_t m = ref.pre_rotate(x.data(), size, c.data(), sn.data(), shift, re.data(), im.data());
      EXPECT_EQ(simd->pre_rotate(x.data(), size, c.data(), sn.data(), shift, re2.data(), im2.data()), m);
      EXPECT_EQ(re, re2) << size << " " << shift;
      EXPECT_EQ(im, im2) << size << " " << shift;
      // Without saturation both sets keep the low 32 bits, so they agree even where values wrap.
      const uint32_t mb = ref.pre_rotate_bounded(x.data(), size, c.data(), sn.data(), shift, re.data(), im.data());
      EXPECT_EQ(simd->pre_rotate_bounded(x.data(), size, c.data(), sn.data(), shift, re2.data(), im2.data()), mb);
      EXPECT_EQ(re, re2) << size << " " << shift;
      EXPECT_EQ(im, im2) << size << " " << shift;
    }
  }
  // Post-rotation, through a shuffled order like the bit reversal's.
  for (int size : {16, 32, 64, 2048}) {
    const int half = size / 2;
    const std::vector<int32_t> re = Data(rng, half, 32), im = Data(rng, half, 32);
    std::vector<int32_t> c = Data(rng, half, 32), sn = Data(rng, half, 32);
    for (int32_t& w : c) w = std::max(w, -INT32_MAX);
    for (int32_t& w : sn) w = std::max(w, -INT32_MAX);
    std::vector<uint16_t> order(half);
    for (int q = 0; q < half; ++q) order[q] = static_cast<uint16_t>(q);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int32_t> x(size), x2(size);
    ref.post_rotate(re.data(), im.data(), order.data(), c.data(), sn.data(), size, x.data());
    simd->post_rotate(re.data(), im.data(), order.data(), c.data(), sn.data(), size, x2.data());
    EXPECT_EQ(x, x2) << size;
    // Without saturation both sets keep the low 32 bits, so they agree even where values wrap.
    ref.post_rotate_bounded(re.data(), im.data(), order.data(), c.data(), sn.data(), size, x.data());
    simd->post_rotate_bounded(re.data(), im.data(), order.data(), c.data(), sn.data(), size, x2.data());
    EXPECT_EQ(x, x2) << size;
  }
  for (int count : {1, 7, 8, 29, 1024}) {
    const std::vector<int32_t> src = Data(rng, count, 32);
    for (bool reversed : {false, true}) {
      const int32_t* from = reversed ? src.data() + count - 1 : src.data();
      std::vector<int32_t> a(count), b(count);
      ref.negated(from, count, reversed, a.data());
      simd->negated(from, count, reversed, b.data());
      EXPECT_EQ(a, b) << count << " " << reversed;
    }
  }
  for (int count : {8, 64, 1024}) {
    const std::vector<int32_t> x = Data(rng, count, 32), rise = Data(rng, count, 32), fall = Data(rng, count, 32);
    std::vector<int32_t> h = Data(rng, count, 32), h2 = h;
    ref.overlap(x.data(), rise.data(), fall.data(), h.data(), count);
    simd->overlap(x.data(), rise.data(), fall.data(), h2.data(), count);
    EXPECT_EQ(h, h2) << count;
  }
  for (int count : {1, 7, 8, 29, 1024}) {
    std::vector<int32_t> a = Data(rng, count, 32), b = Data(rng, count, 32);
    std::vector<int32_t> a2 = a, b2 = b;
    ref.mid_side(a.data(), b.data(), count);
    simd->mid_side(a2.data(), b2.data(), count);
    EXPECT_EQ(a, a2) << count;
    EXPECT_EQ(b, b2) << count;
  }
  for (int count : {1, 7, 8, 29, 1024}) {
    const std::vector<int32_t> l = Data(rng, count, 24), r = Data(rng, count, 24);
    std::vector<uint8_t> a(4 * count), b(4 * count);
    ref.pcm_mono(l.data(), count, a.data());
    simd->pcm_mono(l.data(), count, b.data());
    EXPECT_EQ(a, b) << count;
    ref.pcm_stereo(l.data(), r.data(), count, a.data());
    simd->pcm_stereo(l.data(), r.data(), count, b.data());
    EXPECT_EQ(a, b) << count;
  }
}

// Pre-rotations of inputs at the edges of their bound with constants at full scale, where a
// sum of two products comes nearest 2^62: without saturation they give what the saturating
// kernel gives, in both kernel sets, and the returned bound covers every output.
TEST(WmaDspKernels, BoundedPreRotationEqualsSaturatingOneInsideTheBound) {
  std::mt19937 rng(11);
  const int32_t lo = -wma::kPreRotateBoundedInput, hi = wma::kPreRotateBoundedInput - 1;
  const int size = 256;
  for (int pattern = 0; pattern < 3; ++pattern) {
    std::vector<int32_t> x(size), c(size / 2), sn(size / 2);
    for (int i = 0; i < size; ++i) x[i] = pattern == 2 ? static_cast<int32_t>(rng() % (1u << 31)) + lo : (rng() & 1 ? lo : hi);
    for (int p = 0; p < size / 2; ++p) {
      const uint32_t r = rng();
      if (pattern == 0) {  // equal magnitudes: the largest sums
        c[p] = r & 1 ? INT32_MAX : -INT32_MAX;
        sn[p] = r & 2 ? INT32_MAX : -INT32_MAX;
      } else {
        const double a = (r % 4096) * 3.14159265358979323846 / 2048;
        c[p] = static_cast<int32_t>(std::llround(std::cos(a) * 2147483647.0));
        sn[p] = static_cast<int32_t>(std::llround(std::sin(a) * 2147483647.0));
      }
    }
    std::vector<int32_t> re(size / 2), im(size / 2);
    const wma::DspKernels& ref = wma::PortableKernels();
    const uint32_t m = ref.pre_rotate(x.data(), size, c.data(), sn.data(), 31, re.data(), im.data());
    uint32_t peak = 0;
    for (int p = 0; p < size / 2; ++p) peak = std::max({peak, static_cast<uint32_t>(std::abs(int64_t{re[p]})), static_cast<uint32_t>(std::abs(int64_t{im[p]}))});
    EXPECT_GE(uint64_t{m} + 1, peak);
    const wma::DspKernels* sets[] = {&ref, wma::Avx2Kernels()};
    for (const wma::DspKernels* set : sets) {
      if (!set) continue;
      std::vector<int32_t> re2(size / 2), im2(size / 2);
      EXPECT_EQ(set->pre_rotate_bounded(x.data(), size, c.data(), sn.data(), 31, re2.data(), im2.data()), m);
      EXPECT_EQ(re2, re) << pattern;
      EXPECT_EQ(im2, im) << pattern;
    }
  }
}

// Whole transforms whose inputs sit at the edges of the bound, with unit-length twiddles: the
// stages and post-rotation without saturation give what the saturating ones give, in both
// kernel sets.
TEST(WmaDspKernels, BoundedStagesEqualSaturatingOnesInsideTheBound) {
  std::mt19937 rng(7);
  const int lo = -wma::kFftBoundedInput, hi = wma::kFftBoundedInput - 1;
  for (int half : {32, 1024}) {
    std::vector<std::vector<int32_t>> wc, ws;
    for (int span = half / 2; span >= 1; span /= 2) {
      std::vector<int32_t> c(span), sn(span);
      for (int j = 0; j < span; ++j) {
        const double a = 3.14159265358979323846 * j / span;
        c[j] = static_cast<int32_t>(std::llround(std::cos(a) * 2147483647.0));
        sn[j] = static_cast<int32_t>(std::llround(-std::sin(a) * 2147483647.0));
      }
      wc.push_back(c);
      ws.push_back(sn);
    }
    // Post-rotation at twice unit length, as the transform's, through a shuffled order.
    std::vector<int32_t> postCos(half), postSin(half);
    std::vector<uint16_t> order(half);
    for (int q = 0; q < half; ++q) {
      const double b = -3.14159265358979323846 * q / (2 * half) - 0.3;
      postCos[q] = static_cast<int32_t>(std::llround(std::cos(b) * 2147483647.0));
      postSin[q] = static_cast<int32_t>(std::llround(std::sin(b) * 2147483647.0));
      order[q] = static_cast<uint16_t>(q);
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (int pattern = 0; pattern < 4; ++pattern) {
      std::vector<int32_t> re(half), im(half);
      for (int i = 0; i < half; ++i) {
        // Constant extremes pile up in one output; alternating and random ones spread.
        const uint32_t r = rng();
        re[i] = pattern == 0 ? hi : pattern == 1 ? (i & 1 ? lo : hi) : (r & 1 ? lo : hi);
        im[i] = pattern == 0 ? lo : pattern == 3 ? static_cast<int32_t>(r % (1u << 30)) + lo : (r & 2 ? lo : hi);
      }
      const wma::DspKernels* sets[] = {&wma::PortableKernels(), wma::Avx2Kernels()};
      std::vector<int32_t> expectRe = re, expectIm = im, expect(2 * half);
      const wma::DspKernels& ref = wma::PortableKernels();
      for (size_t k = 0; k < wc.size(); ++k)
        ref.fft_stage(expectRe.data(), expectIm.data(), half, half >> (k + 1), wc[k].data(), ws[k].data());
      ref.post_rotate(expectRe.data(), expectIm.data(), order.data(), postCos.data(), postSin.data(), 2 * half,
                      expect.data());
      for (const wma::DspKernels* set : sets) {
        if (!set) continue;
        std::vector<int32_t> r2 = re, i2 = im, out(2 * half);
        for (size_t k = 0; k < wc.size(); ++k)
          set->fft_stage_bounded(r2.data(), i2.data(), half, half >> (k + 1), wc[k].data(), ws[k].data());
        EXPECT_EQ(r2, expectRe) << half << " " << pattern;
        EXPECT_EQ(i2, expectIm) << half << " " << pattern;
        set->post_rotate_bounded(r2.data(), i2.data(), order.data(), postCos.data(), postSin.data(), 2 * half,
                                 out.data());
        EXPECT_EQ(out, expect) << half << " " << pattern;
      }
    }
  }
}

}  // namespace
