// The inverse transform (a DCT-IV through a half-length complex FFT whose stages each halve),
// windowing and overlap into the per-channel history, and the count of samples ready.
#include <algorithm>
#include <cmath>

#include "codecs/wma/internal/dsp_kernels.h"
#include "codecs/wma/internal/state.h"

namespace wma {
namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t Q31(double v) { return static_cast<int32_t>(std::llround(std::clamp(v, -1.0, 1.0) * 2147483647.0)); }

// Class of a block length: N >> class.
int ClassOf(const Decoder& d, int length) {
  int k = 0;
  while ((d.p.frameLength >> k) > length && k + 1 < kMaxClasses) ++k;
  return k;
}

// Outputs `from` to below `to` of the inverse transform's 2S, made from its S values by their
// symmetries.
void Unfold(const DspKernels& dsp, const int32_t* y, int s, int from, int to, int32_t* out) {
  int j = from;
  if (const int stop = std::min(to, s / 2); j < stop) {
    out = std::copy(y + s / 2 + j, y + s / 2 + stop, out);
    j = stop;
  }
  if (const int stop = std::min(to, 3 * s / 2); j < stop) {
    dsp.negated(y + 3 * s / 2 - 1 - j, stop - j, true, out);
    out += stop - j;
    j = stop;
  }
  if (j < to) dsp.negated(y + j - 3 * s / 2, to - j, false, out);
}

}  // namespace

bool SetUpTransform(Decoder& d) {
  const int n = d.p.frameLength;
  const int fftMax = n / 2;
  d.fftCos.resize(fftMax / 2 + 1);
  d.fftSin.resize(fftMax / 2 + 1);
  for (int t = 0; t <= fftMax / 2; ++t) {
    d.fftCos[t] = Q31(std::cos(2 * kPi * t / fftMax));
    d.fftSin[t] = Q31(-std::sin(2 * kPi * t / fftMax));
  }
  for (int k = 0; k < d.sizeClasses; ++k) {
    const int s = n >> k;
    Decoder::Rotation& rot = d.rotation[k];
    const double scale = d.p.version == 1 ? d.p.v1Scale : 2.0 / s;
    double g = s * scale * 536870911.75;
    rot.halvings = 0;
    while (std::fabs(g) > 2147483647.0) {
      g *= 0.5;
      ++rot.halvings;
    }
    const int half = s / 2;
    rot.cosv.resize(half);
    rot.sinv.resize(half);
    rot.postCos.resize(half);
    rot.postSin.resize(half);
    for (int p = 0; p < half; ++p) {
      const double a = -kPi * (4.0 * p + 1) / (4.0 * s);
      rot.cosv[p] = static_cast<int32_t>(std::llround(g * std::cos(a)));
      rot.sinv[p] = static_cast<int32_t>(std::llround(g * std::sin(a)));
      const double b = -kPi * p / s;
      rot.postCos[p] = Q31(std::cos(b));
      rot.postSin[p] = Q31(std::sin(b));
    }
    int bits = 0;
    while ((1 << bits) < half) ++bits;
    rot.bitReversed.resize(half);
    for (int q = 0; q < half; ++q) {
      int rev = 0;
      for (int b = 0; b < bits; ++b) rev |= ((q >> b) & 1) << (bits - 1 - b);
      rot.bitReversed[q] = static_cast<uint16_t>(rev);
    }
    // Twiddles of each FFT stage, contiguous.
    rot.stageCos.clear();
    rot.stageSin.clear();
    for (int span = half / 2; span >= 1; span /= 2) {
      const int stride = fftMax / (2 * span);
      std::vector<int32_t> wc(span), ws(span);
      for (int j = 0; j < span; ++j) {
        wc[j] = d.fftCos[j * stride];
        ws[j] = d.fftSin[j * stride];
      }
      rot.stageCos.push_back(std::move(wc));
      rot.stageSin.push_back(std::move(ws));
    }
    d.windowRise[k].resize(s);
    d.windowFall[k].resize(s);
    for (int i = 0; i < s; ++i) d.windowRise[k][i] = Q31(std::sin((i + 0.5) * kPi / (2.0 * s)));
    for (int i = 0; i < s; ++i) d.windowFall[k][i] = d.windowRise[k][s - 1 - i];
  }
  d.scratch.resize(n);
  d.dsp = &ChosenKernels();
  return true;
}

void InverseTransform(Decoder& d, ChannelState& c) {
  const int s = c.size;
  const int half = s / 2;
  const int k = ClassOf(d, s);
  const Decoder::Rotation& rot = d.rotation[k];
  int32_t* x = c.coefficients.data();
  int32_t* re = d.scratch.data();
  int32_t* im = re + half;
  // Blocks of ordinary levels cannot saturate in the pre-rotation, the FFT stages or the
  // post-rotation, and take them without the saturation tests.
  uint32_t inputs = 0;
  for (int i = 0; i < s; ++i) inputs |= static_cast<uint32_t>(x[i] ^ (x[i] >> 31));
  const bool preBounded = rot.halvings == 0 && inputs < static_cast<uint32_t>(kPreRotateBoundedInput);
  // A gain that was halved to fit 32 bits comes back here, before the stages, so the stages
  // keep its bits.
  const uint32_t magnitudes = (preBounded ? d.dsp->pre_rotate_bounded : d.dsp->pre_rotate)(
      x, s, rot.cosv.data(), rot.sinv.data(), 31 - rot.halvings, re, im);
  // Decimation in frequency; every stage halves its inputs.
  const bool bounded = magnitudes < static_cast<uint32_t>(kFftBoundedInput);
  const auto stageKernel = bounded ? d.dsp->fft_stage_bounded : d.dsp->fft_stage;
  int stage = 0;
  for (int span = half / 2; span >= 1; span /= 2, ++stage)
    stageKernel(re, im, half, span, rot.stageCos[stage].data(), rot.stageSin[stage].data());
  // Post-rotation from bit-reversed order; twiddles in Q31 taken with a 30-bit shift. The
  // format's transform is the negated DCT-IV: with the textbook sign every stream would come
  // out with its polarity inverted.
  (bounded ? d.dsp->post_rotate_bounded : d.dsp->post_rotate)(re, im, rot.bitReversed.data(), rot.postCos.data(),
                                                              rot.postSin.data(), s, x);
}

// The history holds samples times 32; delivery drops the five fraction bits.
void WindowAndOverlap(Decoder& d, ChannelState& c, int pos) {
  const int s = c.size;
  const int32_t* y = c.coefficients.data();
  int32_t* h = c.history.data() + (pos - s / 2);
  const int v = c.leftEnd - c.leftStart;
  const int k = ClassOf(d, v);
  int32_t* unfolded = d.scratch.data();
  Unfold(*d.dsp, y, s, c.leftStart, c.leftEnd, unfolded);
  const int whole = v & ~7;
  d.dsp->overlap(unfolded, d.windowRise[k].data(), d.windowFall[k].data(), h + c.leftStart, whole);
  PortableKernels().overlap(unfolded + whole, d.windowRise[k].data() + whole, d.windowFall[k].data() + whole,
                            h + c.leftStart + whole, v - whole);
  Unfold(*d.dsp, y, s, c.leftEnd, c.rightEnd, h + c.leftEnd);
}

int32_t ComputeSamplesReady(Decoder& d, int* ready) {
  const int n = d.p.frameLength;
  if (d.readPos < 0 || d.readPos >= n / 2 + n / 2) return WMA_E_FAIL;
  int end = 32767 + d.readPos;
  for (int i = 0; i < d.p.channels; ++i) {
    const ChannelState& c = d.ch[i];
    end = std::min(end, 3 * n / 2 - 3 * c.size / 2 + c.rightStart);
  }
  d.readyEnd = end;
  int available = end - d.readPos;
  if (d.startupDrop > 0) {
    if (d.startupDrop < available) {
      d.readPos += d.startupDrop;
      d.startupDrop = 0;
    } else {
      d.startupDrop -= available;
      d.readPos = end;
    }
    if (d.readPos >= n) {
      for (int i = 0; i < d.p.channels; ++i) {
        std::copy(d.ch[i].history.begin() + n, d.ch[i].history.end(), d.ch[i].history.begin());
        std::fill(d.ch[i].history.end() - n, d.ch[i].history.end(), 0);
      }
      d.readPos -= n;
      d.readyEnd -= n;
    }
  }
  if (d.readyEnd < d.readPos) return WMA_E_CORRUPT;
  *ready = d.readyEnd - d.readPos;
  return 0;
}

int DeliverPcm(Decoder& d, int wanted, uint8_t* out, uint32_t freeBytes) {
  const int channels = d.p.channels;
  const int n = d.p.frameLength;
  int frames = std::min<int64_t>({wanted, freeBytes / (2u * channels), 32767, d.readyEnd - d.readPos});
  if (frames <= 0) return 0;
  if (channels == 1) d.dsp->pcm_mono(d.ch[0].history.data() + d.readPos, frames, out);
  else d.dsp->pcm_stereo(d.ch[0].history.data() + d.readPos, d.ch[1].history.data() + d.readPos, frames, out);
  d.readPos += frames;
  if (d.readPos >= n) {
    for (int i = 0; i < channels; ++i) {
      std::copy(d.ch[i].history.begin() + n, d.ch[i].history.end(), d.ch[i].history.begin());
      std::fill(d.ch[i].history.end() - n, d.ch[i].history.end(), 0);
    }
    d.readPos -= n;
    d.readyEnd -= n;
  }
  return frames;
}

}  // namespace wma
