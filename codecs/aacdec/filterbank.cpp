// Inverse MDCT through a quarter-length complex FFT, sine and KBD windows, overlap-add, all in
// 32-bit integers with 64-bit products.
//
// Scale: the spectrum carries five fraction bits. Counting one halving per FFT stage and one
// per rotation (products keep the upper half against a Q31 factor), the transform output
// would carry four; it keeps kExtraBits more, because with only three left after windowing
// the rounding of the window products alone moved about one output sample in fifty by an
// LSB. The transform works in block floating point: the input is normalised to the headroom
// the FFT needs, and FFT stages halve only where the data could overflow, so quiet blocks and
// sparse (tonal) spectra keep their precision; halving in every stage cost steady tones about
// 15 dB against reference decoders. Windowing halves once more (a window value of one is a
// shift right by one) and the output sample is the rounded sum saturated to 16 bits.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/aacdec/internal/dsp_kernels.h"
#include "codecs/aacdec/internal/state.h"

namespace aac {
namespace {

// Headroom of the FFT's input: the pre-rotation may grow magnitudes by sqrt(2) (and halves).
constexpr int kTransformHeadroom = 2;
constexpr int kExtraBits = 4;
constexpr int kOutputFraction = 4 + kExtraBits - 1;  // after windowing

inline int32_t Hi(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

// Window products round: truncation would bias every output sample down by a quarter LSB.
inline int32_t Win(int32_t x, int32_t w) {
  return static_cast<int32_t>((static_cast<int64_t>(x) * w + (int64_t{1} << 31)) >> 32);
}

inline int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline int16_t ToPcm(int64_t sum) {
  constexpr int64_t kHalf = int64_t{1} << (kOutputFraction - 1);
  return static_cast<int16_t>(std::clamp<int64_t>((sum + kHalf) >> kOutputFraction, -32768, 32767));
}

int32_t Q31(double v) {
  return static_cast<int32_t>(std::clamp(std::llround(v * 2147483648.0), -2147483647LL,
                                         2147483647LL));
}

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Rising half (length n) of a window of length 2n, in Q31.
std::vector<int32_t> SineWindow(int n) {
  std::vector<int32_t> w(n);
  for (int i = 0; i < n; ++i) w[i] = Q31(std::sin(M_PI * (i + 0.5) / (2 * n)));
  return w;
}

std::vector<int32_t> KbdWindow(int n, double alpha) {
  std::vector<double> kaiser(n + 1);
  double total = 0;
  for (int j = 0; j <= n; ++j) {
    double r = (2.0 * j - n) / n;
    kaiser[j] = BesselI0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += kaiser[j];
  }
  std::vector<int32_t> w(n);
  double acc = 0;
  for (int i = 0; i < n; ++i) {
    acc += kaiser[i];
    w[i] = Q31(std::sqrt(acc / total));
  }
  return w;
}

// |v| for positive v, |v| - 1 for negative: enough to bound the next stage.
inline uint32_t Magnitude(int32_t v) { return static_cast<uint32_t>(v ^ (v >> 31)); }

uint32_t FftPairs(int32_t* re, int32_t* im, int m, int shift) {
  uint32_t bits = 0;
  for (int s = 0; s < m; s += 2) {
    const int32_t ar = re[s] >> shift, ai = im[s] >> shift;
    const int32_t br = re[s + 1] >> shift, bi = im[s + 1] >> shift;
    re[s] = ar + br;
    im[s] = ai + bi;
    re[s + 1] = ar - br;
    im[s + 1] = ai - bi;
    bits |= Magnitude(re[s]) | Magnitude(im[s]) | Magnitude(re[s + 1]) | Magnitude(im[s + 1]);
  }
  return bits;
}

uint32_t FftQuads(int32_t* re, int32_t* im, int m, int shift) {
  uint32_t bits = 0;
  for (int s = 0; s < m; s += 4) {
    const int32_t ar = re[s] >> shift, ai = im[s] >> shift;
    const int32_t br = re[s + 2] >> shift, bi = im[s + 2] >> shift;
    const int32_t cr = re[s + 1] >> shift, ci = im[s + 1] >> shift;
    const int32_t dr = im[s + 3] >> shift, di = -(re[s + 3] >> shift);  // times -j
    re[s] = ar + br;
    im[s] = ai + bi;
    re[s + 2] = ar - br;
    im[s + 2] = ai - bi;
    re[s + 1] = cr + dr;
    im[s + 1] = ci + di;
    re[s + 3] = cr - dr;
    im[s + 3] = ci - di;
    for (int k = 0; k < 4; ++k) bits |= Magnitude(re[s + k]) | Magnitude(im[s + k]);
  }
  return bits;
}

uint32_t FftStage(int32_t* re, int32_t* im, int m, int h,
               const int32_t* wr, const int32_t* wi, int shift) {
  uint32_t bits = 0;
  const int64_t round = int64_t{1} << (30 + shift);
  for (int s = 0; s < m; s += 2 * h) {
    int32_t* r0 = re + s;
    int32_t* i0 = im + s;
    int32_t* r1 = r0 + h;
    int32_t* i1 = i0 + h;
    for (int k = 0; k < h; ++k) {
      const int64_t pr = static_cast<int64_t>(r1[k]) * wr[k] - static_cast<int64_t>(i1[k]) * wi[k];
      const int64_t pi = static_cast<int64_t>(r1[k]) * wi[k] + static_cast<int64_t>(i1[k]) * wr[k];
      const int32_t tr = static_cast<int32_t>((pr + round) >> (31 + shift));
      const int32_t ti = static_cast<int32_t>((pi + round) >> (31 + shift));
      const int32_t ar = r0[k] >> shift, ai = i0[k] >> shift;
      const int32_t o0r = ar + tr, o0i = ai + ti, o1r = ar - tr, o1i = ai - ti;
      r0[k] = o0r;
      i0[k] = o0i;
      r1[k] = o1r;
      i1[k] = o1i;
      bits |= static_cast<uint32_t>((o0r ^ (o0r >> 31)) | (o0i ^ (o0i >> 31)) |
                                    (o1r ^ (o1r >> 31)) | (o1i ^ (o1i >> 31)));
    }
  }
  return bits;
}

// Forward complex FFT of size m (power of two) on split arrays, decimation in time, each
// radix-2 stage halving: the result is the DFT divided by m.
struct Fft {
  int m;
  std::vector<int> bitrev;
  std::vector<int32_t> tw_re, tw_im;  // stage with half-length h starts at index h - 1
  explicit Fft(int size) : m(size), bitrev(size), tw_re(size), tw_im(size) {
    int bits = 0;
    while ((1 << bits) < m) ++bits;
    for (int i = 0; i < m; ++i) {
      int r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      bitrev[i] = r;
    }
    for (int h = 1; h < m; h <<= 1) {
      for (int k = 0; k < h; ++k) {
        tw_re[h - 1 + k] = Q31(std::cos(M_PI * k / h));
        tw_im[h - 1 + k] = Q31(-std::sin(M_PI * k / h));
      }
    }
  }
  // Returns how many times the data was halved. A stage halves only when the data could
  // outgrow 32 bits in it (a radix-2 stage grows magnitudes by up to 1 + sqrt(2)): sparse
  // spectra such as a steady tone keep their precision instead of losing a bit per stage.
  int Run(int32_t* re, int32_t* im) const {
    for (int i = 0; i < m; ++i) {
      int j = bitrev[i];
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    uint32_t bits = 0;
    for (int i = 0; i < m; ++i) bits |= Magnitude(re[i]) | Magnitude(im[i]);
    return RunStages(re, im, bits);
  }
  // The stages on data already in bit-reversed order, `bits` the OR of its magnitudes.
  int RunStages(int32_t* re, int32_t* im, uint32_t bits) const {
    const DspKernels& kernels = ActiveDspKernels();
    int halvings = 0;
    // The first two stages have twiddles 1 and -j only: no multiplications.
    int shift = ShiftFor(bits);
    halvings += shift;
    bits = kernels.fft_pairs(re, im, m, shift);
    shift = ShiftFor(bits);
    halvings += shift;
    bits = kernels.fft_quads(re, im, m, shift);
    for (int h = 4; h < m; h <<= 1) {
      shift = ShiftFor(bits);
      halvings += shift;
      bits = kernels.fft_stage(re, im, m, h, &tw_re[h - 1], &tw_im[h - 1], shift);
    }
    return halvings;
  }
  // 0 below 2^28 (the stage stays below 2^30), 1 below 2^30, else 2.
  static int ShiftFor(uint32_t bits) { return bits < (1u << 28) ? 0 : bits < (1u << 30) ? 1 : 2; }
};

struct Imdct {
  int n;  // coefficients
  Fft fft;
  int fft_stages = __builtin_ctz(static_cast<unsigned>(n / 2));
  std::vector<int32_t> rot_re, rot_im;  // exp(-i pi (p + 1/8) / n) in Q31
  explicit Imdct(int coefficients)
      : n(coefficients), fft(coefficients / 2), rot_re(coefficients / 2), rot_im(coefficients / 2) {
    for (int p = 0; p < n / 2; ++p) {
      double a = -M_PI * (p + 0.125) / n;
      rot_re[p] = Q31(std::cos(a));
      rot_im[p] = Q31(std::sin(a));
    }
  }
  // DCT-IV of n values through an n/2-point FFT, unfolded into 2n outputs; with five
  // fraction bits in, the output has 4 + kExtraBits (the 2/N of the definition included).
  void Run(const int32_t* in, int32_t* out) const {
    const DspKernels& kernels = ActiveDspKernels();
    const int h = n / 2;
    // The input is shifted to exactly the headroom the FFT needs and the result shifted
    // back (rounded, or saturated going up).
    uint32_t bits = 0;
    for (int k = 0; k < n; ++k) bits |= Magnitude(in[k]);
    if (bits == 0) {
      std::fill(out, out + 2 * n, 0);
      return;
    }
    const int shift = kTransformHeadroom - (__builtin_clz(bits) - 1);  // > 0: scale down
    int32_t rotated_re[512], rotated_im[512], re[512], im[512];
    kernels.pre_rotate(in, rot_re.data(), rot_im.data(), h, shift, rotated_re, rotated_im);
    const uint32_t fft_bits = kernels.bit_reverse(rotated_re, rotated_im, h, re, im);
    // The fixed scale assumes one halving per FFT stage.
    const int back = shift + kExtraBits - (fft_stages - fft.RunStages(re, im, fft_bits));
    kernels.post_rotate(re, im, rot_re.data(), rot_im.data(), h, back, out);
  }
};

void PreRotate(const int32_t* in, const int32_t* cr, const int32_t* ci, int h, int shift,
               int32_t* re, int32_t* im) {
  for (int p = 0; p < h; ++p) {
    int32_t a = in[2 * p], b = in[2 * h - 1 - 2 * p];
    if (shift > 0) {
      a >>= shift;
      b >>= shift;
    } else {
      a = static_cast<int32_t>(static_cast<uint32_t>(a) << -shift);
      b = static_cast<int32_t>(static_cast<uint32_t>(b) << -shift);
    }
    re[p] = Hi(a, cr[p]) - Hi(b, ci[p]);
    im[p] = Hi(a, ci[p]) + Hi(b, cr[p]);
  }
}

// 9-bit reversals; a 6-bit reversal is the 9-bit one of j << 3.
struct BitReversal {
  uint16_t of[512];
  BitReversal() {
    for (int j = 0; j < 512; ++j) {
      int r = 0;
      for (int b = 0; b < 9; ++b) r |= ((j >> b) & 1) << (8 - b);
      of[j] = static_cast<uint16_t>(r);
    }
  }
};

uint32_t BitReverse(const int32_t* in_re, const int32_t* in_im, int m, int32_t* re, int32_t* im) {
  static const BitReversal reversal;
  const int scale = m == 64 ? 3 : 0;
  uint32_t bits = 0;
  for (int j = 0; j < m; ++j) {
    const int r = reversal.of[j << scale];
    re[j] = in_re[r];
    im[j] = in_im[r];
    bits |= Magnitude(re[j]) | Magnitude(im[j]);
  }
  return bits;
}

void PostRotate(const int32_t* re, const int32_t* im, const int32_t* cr, const int32_t* ci, int h,
                int back, int32_t* out) {
  const int n = 2 * h;
  int32_t u[1024];
  const int64_t round = back < 0 ? int64_t{1} << (-back - 1) : 0;
  auto restore = [&](int64_t v) {
    return back >= 0 ? Saturate32(v << back) : static_cast<int32_t>((v + round) >> -back);
  };
  for (int q = 0; q < h; ++q) {
    const int64_t even = static_cast<int64_t>(Hi(re[q], cr[q])) - Hi(im[q], ci[q]);
    const int64_t odd = -(static_cast<int64_t>(Hi(re[q], ci[q])) + Hi(im[q], cr[q]));
    u[2 * q] = restore(even);
    u[n - 1 - 2 * q] = restore(odd);
  }
  // y[k] = u[k + n/2] for k < n/2; -u[3n/2 - 1 - k] up to 3n/2; -u[k - 3n/2] after.
  for (int k = 0; k < h; ++k) out[k] = u[k + h];
  for (int k = h; k < 3 * h; ++k) out[k] = Saturate32(-static_cast<int64_t>(u[3 * h - 1 - k]));
  for (int k = 3 * h; k < 2 * n; ++k) out[k] = Saturate32(-static_cast<int64_t>(u[k - 3 * h]));
}

void OverlapAdd(const int32_t* x, const int32_t* w, const int32_t* overlap, int16_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = ToPcm(static_cast<int64_t>(overlap[i]) + Win(x[i], w[i]));
}

void Window(const int32_t* x, const int32_t* w, int32_t* next, int count) {
  for (int i = 0; i < count; ++i) next[i] = Win(x[i], w[i]);
}

void SumPcm(const int32_t* a, const int32_t* b, const int32_t* overlap, int16_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = ToPcm(static_cast<int64_t>(overlap[i]) + a[i] + b[i]);
}

void SumSaturate(const int32_t* a, const int32_t* b, int32_t* next, int count) {
  for (int i = 0; i < count; ++i) next[i] = Saturate32(static_cast<int64_t>(a[i]) + b[i]);
}

// The portable kernel set; the spectral kernels live beside their callers.
const DspKernels kScalarKernels = {FftPairs,   FftQuads,   FftStage, PreRotate,
                                   BitReverse, PostRotate, OverlapAdd, Window,
                                   SumPcm,     SumSaturate, AacDequantiseLines, AacMidSideLines};

std::vector<int32_t> Reversed(const std::vector<int32_t>& v) { return {v.rbegin(), v.rend()}; }

struct FilterbankTables {
  Imdct long_imdct{1024};
  Imdct short_imdct{128};
  std::vector<int32_t> long_window[2] = {SineWindow(1024), KbdWindow(1024, 4.0)};
  std::vector<int32_t> short_window[2] = {SineWindow(128), KbdWindow(128, 6.0)};
  // Falling halves, in the order they are applied.
  std::vector<int32_t> long_fall[2] = {Reversed(long_window[0]), Reversed(long_window[1])};
  std::vector<int32_t> short_fall[2] = {Reversed(short_window[0]), Reversed(short_window[1])};
};

const FilterbankTables& Tables() {
  static const FilterbankTables tables;
  return tables;
}

}  // namespace

const DspKernels& ScalarDspKernels() { return kScalarKernels; }

const DspKernels& ActiveDspKernels() {
  static const DspKernels& active = [] () -> const DspKernels& {
    const DspKernels* simd = Avx2DspKernels();
    return simd && !std::getenv("CLIPSMITH_NO_SIMD") ? *simd : kScalarKernels;
  }();
  return active;
}

int AacFft(int points, int32_t* re, int32_t* im) {
  const FilterbankTables& t = Tables();
  return (points == 512 ? t.long_imdct.fft : t.short_imdct.fft).Run(re, im);
}

void AacImdct(int n, const int32_t* in, int32_t* out) {
  const FilterbankTables& t = Tables();
  (n == 1024 ? t.long_imdct : t.short_imdct).Run(in, out);
}

void AacFilterbank(const AacIcs* ics, const int32_t* spectrum, int32_t* overlap, int* prev_shape,
                   int16_t* out) {
  const FilterbankTables& t = Tables();
  const int cur = ics->window_shape ? 1 : 0;
  const int prev = *prev_shape ? 1 : 0;
  const int32_t* long_prev = t.long_window[prev].data();
  const int32_t* short_prev = t.short_window[prev].data();
  const int32_t* short_cur = t.short_window[cur].data();
  int32_t buf[2048];

  if (ics->window_sequence == kEightShort) {
    // Eight 256-sample blocks overlap-added from sample 448 of the 2048-sample frame: the
    // rising half of block w and the falling half of block w - 1 meet at 448 + 128 w.
    const DspKernels& k = ActiveDspKernels();
    int32_t rising[8][128], falling[8][128];
    for (int w = 0; w < 8; ++w) {
      int32_t block[256];
      t.short_imdct.Run(spectrum + 128 * w, block);
      k.window(block, w == 0 ? short_prev : short_cur, rising[w], 128);
      k.window(block + 128, t.short_fall[cur].data(), falling[w], 128);
    }
    // In 64-sample steps, as the frame's halves part in the middle of block 4's rising half.
    static const int32_t kSilence[64] = {};
    for (int p = 0; p < 1600; p += 64) {
      const int32_t* a = kSilence;
      const int32_t* b = kSilence;
      if (p >= 448) {
        const int w = (p - 448) / 128, i = (p - 448) % 128;
        if (w < 8) a = rising[w] + i;
        if (w > 0) b = falling[w - 1] + i;
      }
      if (p < 1024) {
        k.sum_pcm(a, b, overlap + p, out + p, 64);
      } else {
        k.sum_saturate(a, b, overlap + (p - 1024), 64);
      }
    }
    std::fill(overlap + 576, overlap + 1024, 0);
  } else {
    t.long_imdct.Run(spectrum, buf);
    const DspKernels& k = ActiveDspKernels();
    const int seq = ics->window_sequence;
    // First half: rising edge of the previous shape (long, or short for a stop window); a
    // window value of one is a halving, as the products keep the upper half.
    if (seq == kLongStop) {
      for (int i = 0; i < 448; ++i) out[i] = ToPcm(overlap[i]);
      k.overlap_add(buf + 448, short_prev, overlap + 448, out + 448, 128);
      for (int i = 576; i < 1024; ++i) out[i] = ToPcm(static_cast<int64_t>(overlap[i]) + (buf[i] >> 1));
    } else {
      k.overlap_add(buf, long_prev, overlap, out, 1024);
    }
    // Second half: falling edge of the current shape (long, or short for a start window),
    // written straight over the overlap, which is used up.
    if (seq == kLongStart) {
      for (int i = 0; i < 448; ++i) overlap[i] = buf[1024 + i] >> 1;
      k.window(buf + 1472, t.short_fall[cur].data(), overlap + 448, 128);
      for (int i = 576; i < 1024; ++i) overlap[i] = 0;
    } else {
      k.window(buf + 1024, t.long_fall[cur].data(), overlap, 1024);
    }
  }
  *prev_shape = cur;
}

}  // namespace aac
