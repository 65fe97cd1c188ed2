// The AVX2 kernels against their portable twins, bit for bit, on random data from quiet to
// the largest values each kernel takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/aacdec/internal/dsp_kernels.h"
#include "codecs/aacdec/internal/state.h"

namespace aactest {
namespace {

const aac::DspKernels& Scalar() { return aac::ScalarDspKernels(); }

// Random values whose magnitude is below 2^bits (bits 31: the whole 32-bit range).
std::vector<int32_t> Random(std::mt19937& rng, size_t count, int bits) {
  std::uniform_int_distribution<int64_t> dist(-(int64_t{1} << bits), (int64_t{1} << bits) - 1);
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = static_cast<int32_t>(dist(rng));
  return v;
}

class AacKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    simd_ = aac::Avx2DspKernels();
    if (!simd_) GTEST_SKIP() << "no AVX2 on this processor";
  }
  const aac::DspKernels* simd_ = nullptr;
  std::mt19937 rng_{2024};
};

TEST_F(AacKernels, FftStagesMatchThePortableForm) {
  for (int m : {64, 512}) {
    for (int h = 4; h < m; h <<= 1) {
      for (int shift = 0; shift <= 2; ++shift) {
        // The decoder halves only when the stage could overflow: below 2^28 no halving, below
        // 2^30 one, anything with two.
        const int limit = shift == 0 ? 28 : shift == 1 ? 30 : 31;
        for (int bits : {12, limit - 1, limit}) {
          SCOPED_TRACE(testing::Message() << "m " << m << " h " << h << " shift " << shift << " bits " << bits);
          std::vector<int32_t> re = Random(rng_, m, bits), im = Random(rng_, m, bits);
          // Twiddles on the unit circle, in Q31.
          std::vector<int32_t> wr(h), wi(h);
          for (int k = 0; k < h; ++k) {
            const double a = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng_);
            wr[k] = static_cast<int32_t>(std::lround(std::cos(a) * 2147483647.0));
            wi[k] = static_cast<int32_t>(std::lround(std::sin(a) * 2147483647.0));
          }
          if (shift == 2) re[0] = im[h] = INT32_MIN;
          std::vector<int32_t> re2 = re, im2 = im;
          if (h == 4) {
            // The first two stages take the same data and halvings.
            for (auto stage : {&aac::DspKernels::fft_pairs, &aac::DspKernels::fft_quads}) {
              std::vector<int32_t> r1 = re, i1 = im, r2 = re, i2 = im;
              EXPECT_EQ((Scalar().*stage)(r1.data(), i1.data(), m, shift),
                        (simd_->*stage)(r2.data(), i2.data(), m, shift));
              ASSERT_EQ(r1, r2);
              ASSERT_EQ(i1, i2);
            }
          }
          uint32_t a = Scalar().fft_stage(re.data(), im.data(), m, h, wr.data(), wi.data(), shift);
          uint32_t b = simd_->fft_stage(re2.data(), im2.data(), m, h, wr.data(), wi.data(), shift);
          EXPECT_EQ(a, b);
          ASSERT_EQ(re, re2);
          ASSERT_EQ(im, im2);
        }
      }
    }
  }
}

// Rotations on the unit circle in Q31.
void UnitCircle(std::mt19937& rng, int count, std::vector<int32_t>* re, std::vector<int32_t>* im) {
  re->resize(count);
  im->resize(count);
  for (int k = 0; k < count; ++k) {
    const double a = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    (*re)[k] = static_cast<int32_t>(std::lround(std::cos(a) * 2147483647.0));
    (*im)[k] = static_cast<int32_t>(std::lround(std::sin(a) * 2147483647.0));
  }
}

TEST_F(AacKernels, ImdctRotationsMatchThePortableForm) {
  for (int h : {64, 512}) {
    // Inputs from quiet (scaled up by the pre-rotation) to loud (scaled down), and results
    // scaled back by every amount the transform uses, saturating at the top.
    for (int bits : {3, 12, 24, 31}) {
      SCOPED_TRACE(testing::Message() << "h " << h << " bits " << bits);
      std::vector<int32_t> in = Random(rng_, 2 * h, bits);
      uint32_t magnitude = 0;
      for (int32_t v : in) magnitude |= static_cast<uint32_t>(v < 0 ? ~v : v);
      const int shift = magnitude ? 2 - (__builtin_clz(magnitude) - 1) : 0;
      std::vector<int32_t> cr, ci;
      UnitCircle(rng_, h, &cr, &ci);
      std::vector<int32_t> re(h), im(h), re2(h), im2(h);
      Scalar().pre_rotate(in.data(), cr.data(), ci.data(), h, shift, re.data(), im.data());
      simd_->pre_rotate(in.data(), cr.data(), ci.data(), h, shift, re2.data(), im2.data());
      ASSERT_EQ(re, re2);
      ASSERT_EQ(im, im2);
      // The FFT's reordering of the rotated values.
      std::vector<int32_t> br(h), bi(h), br2(h), bi2(h);
      EXPECT_EQ(Scalar().bit_reverse(re.data(), im.data(), h, br.data(), bi.data()),
                simd_->bit_reverse(re.data(), im.data(), h, br2.data(), bi2.data()));
      ASSERT_EQ(br, br2);
      ASSERT_EQ(bi, bi2);
    }
    for (int back : {-34, -31, -30, -20, -5, -1, 0, 1, 3, 6}) {
      SCOPED_TRACE(testing::Message() << "h " << h << " back " << back);
      std::vector<int32_t> re = Random(rng_, h, 31), im = Random(rng_, h, 31);
      re[0] = im[0] = INT32_MIN;
      std::vector<int32_t> cr, ci;
      UnitCircle(rng_, h, &cr, &ci);
      std::vector<int32_t> out(4 * h), out2(4 * h);
      Scalar().post_rotate(re.data(), im.data(), cr.data(), ci.data(), h, back, out.data());
      simd_->post_rotate(re.data(), im.data(), cr.data(), ci.data(), h, back, out2.data());
      ASSERT_EQ(out, out2);
    }
  }
}

TEST_F(AacKernels, WindowingAndOverlapAddMatchThePortableForm) {
  // Quiet, loud and full-range data: sums past 32 bits must still clip to the right rail.
  for (int bits : {10, 20, 31}) {
    SCOPED_TRACE(bits);
    const int count = 1024;
    std::vector<int32_t> x = Random(rng_, count, bits), overlap = Random(rng_, count, bits);
    std::vector<int32_t> w = Random(rng_, count, 31);
    x[0] = overlap[0] = INT32_MIN;
    x[1] = overlap[1] = INT32_MAX;
    w[0] = w[1] = INT32_MAX;
    std::vector<int16_t> a(count), b(count);
    Scalar().overlap_add(x.data(), w.data(), overlap.data(), a.data(), count);
    simd_->overlap_add(x.data(), w.data(), overlap.data(), b.data(), count);
    EXPECT_EQ(a, b);
    // Short blocks: two windowed halves and the overlap, whose sum may pass 32 bits.
    std::vector<int32_t> y = Random(rng_, count, bits);
    y[0] = INT32_MIN;
    y[1] = INT32_MAX;
    Scalar().sum_pcm(x.data(), y.data(), overlap.data(), a.data(), count);
    simd_->sum_pcm(x.data(), y.data(), overlap.data(), b.data(), count);
    EXPECT_EQ(a, b);
    std::vector<int32_t> sa(count), sb(count);
    Scalar().sum_saturate(x.data(), y.data(), sa.data(), count);
    simd_->sum_saturate(x.data(), y.data(), sb.data(), count);
    EXPECT_EQ(sa, sb);
    std::vector<int32_t> na(count), nb(count);
    Scalar().window(x.data(), w.data(), na.data(), count);
    simd_->window(x.data(), w.data(), nb.data(), count);
    EXPECT_EQ(na, nb);
  }
}

TEST_F(AacKernels, DequantisationMatchesThePortableForm) {
  // Bands of only small values (the table path), bands with escapes and pulses among them,
  // and out-of-range magnitudes that are capped; widths that leave a tail of four.
  std::uniform_int_distribution<int> small(-15, 15), any(-32768, 32767), sf_dist(0, 255);
  for (int width : {4, 12, 32, 96}) {
    for (int large_every : {0, 7, 1}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " large every " << large_every);
      std::vector<int16_t> q(width);
      for (int k = 0; k < width; ++k) {
        q[k] = static_cast<int16_t>(large_every && k % large_every == 0 ? any(rng_) : small(rng_));
      }
      const int sf = sf_dist(rng_);
      int32_t table[16];
      for (int v = 0; v < 16; ++v) table[v] = aac::AacDequantiseValue(v, sf);
      std::vector<int32_t> a(width), b(width);
      Scalar().dequantise(q.data(), width, table, sf, a.data());
      simd_->dequantise(q.data(), width, table, sf, b.data());
      ASSERT_EQ(a, b);
    }
  }
}

TEST_F(AacKernels, MidSideMatchesThePortableFormAndSaturates) {
  for (int bits : {20, 31}) {
    SCOPED_TRACE(bits);
    const int count = 100;
    std::vector<int32_t> l = Random(rng_, count, bits), r = Random(rng_, count, bits);
    l[0] = r[0] = INT32_MAX;
    l[1] = INT32_MIN;
    r[1] = INT32_MAX;
    std::vector<int32_t> l2 = l, r2 = r;
    Scalar().mid_side(l.data(), r.data(), count);
    simd_->mid_side(l2.data(), r2.data(), count);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
  }
}

}  // namespace
}  // namespace aactest
