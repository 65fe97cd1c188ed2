// The AVX2 kernels give the portable kernels' results bit for bit, saturation included.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Pre-rotation: shift 31 (the constants at full scale) and smaller shifts (a halved gain).
  for (int size : {16, 64, 256, 2048}) {
    for (int shift : {31, 27}) {
      const std::vector<int32_t> x = Data(rng, size, 32);
      std::vector<int32_t> c = Data(rng, size / 2, 32), sn = Data(rng, size / 2, 32);
      for (int32_t& w : c) w = std::max(w, -INT32_MAX);
      for (int32_t& w : sn) w = std::max(w, -INT32_MAX);
      std::vector<int32_t> re(size / 2), im(size / 2), re2(size / 2), im2(size / 2);
      ref.pre_rotate(x.data(), size, c.data(), sn.data(), shift, re.data(), im.data());
      simd->pre_rotate(x.data(), size, c.data(), sn.data(), shift, re2.data(), im2.data());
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

}  // namespace
