// Short-window analysis: sine window, 256-point MDCT through a 64-point complex FFT, and the
// band-by-band interleave of the eight windows that one window group is carried in.
#include <cmath>
#include <cstring>
#include <numbers>

#include "codecs/aacenc/internal/stages.h"

namespace aacenc {
namespace {

// Turns 16-bit samples into eight sets of 128 spectral coefficients, then regroups them by band.
// AacShortFilterbank windows 256 samples at a time and hands each block to AacMdct256, which folds
// it into 64 complex points, rotates them, runs FixFft and rotates again. All sine and rotation
// factors come from one table set that Tables() builds on first use. Frames must be passed in
// order, because previous carries one frame's samples into the next call. AacGroupShortWindows
// rewrites the band offsets in place, so it may run only once per fresh set of offsets.
struct FilterbankTables {
  int32_t window[128];        // sin(pi (n + 0.5) / 256), Q31: rising half
  int32_t twiddle[32][4];     // cos, sin of theta_k and theta_(k+32), Q31
  int32_t fft[62][2];         // per stage of span 64..4: cos, sin of 2 pi m / span, Q30

  FilterbankTables() {
    const double pi = std::numbers::pi;
    for (int n = 0; n < 128; ++n) window[n] = static_cast<int32_t>(std::lround(std::sin(pi * (n + 0.5) / 256) * 2147483648.0));
    for (int k = 0; k < 32; ++k) {
      const double a = 2 * pi * (k + 0.125) / 256, b = 2 * pi * (k + 32 + 0.125) / 256;
      twiddle[k][0] = static_cast<int32_t>(std::lround(std::cos(a) * 2147483648.0));
      twiddle[k][1] = static_cast<int32_t>(std::lround(std::sin(a) * 2147483648.0));
      twiddle[k][2] = static_cast<int32_t>(std::lround(std::cos(b) * 2147483648.0));
      twiddle[k][3] = static_cast<int32_t>(std::lround(std::sin(b) * 2147483648.0));
    }
    int row = 0;
    for (int span = 64; span >= 4; span /= 2)
      for (int m = 0; m < span / 2; ++m, ++row) {
        // Entry m = 0 is exactly 1.0, which a 32-bit Q31 value cannot hold, so this table is Q30.
        fft[row][0] = static_cast<int32_t>(std::lround(std::cos(2 * pi * m / span) * 1073741824.0));
        fft[row][1] = static_cast<int32_t>(std::lround(std::sin(2 * pi * m / span) * 1073741824.0));
      }
  }
};

const FilterbankTables& Tables() {
  static const FilterbankTables tables;
  return tables;
}

inline int32_t Mul31(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 31); }
inline int32_t Mul30(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 30); }

}  // namespace

// Decimation in frequency. Each stage down to span 4 halves its inputs so that the butterfly sums
// cannot overflow; the last stage, span 2, does not, so 64 points are halved five times. The table
// rows begin at span 64, so another size would pick up the wrong factors.
void FixFft(int32_t* data, int log2n) {
  const int n = 1 << log2n;
  const int32_t(*tw)[2] = Tables().fft;
  for (int span = n; span >= 4; span >>= 1) {
    const int half = span / 2;
    for (int block = 0; block < n; block += span) {
      int32_t* u = data + 2 * block;
      int32_t* v = u + 2 * half;
      for (int m = 0; m < half; ++m) {
        const int32_t ur = u[2 * m] >> 1, ui = u[2 * m + 1] >> 1;
        const int32_t vr = v[2 * m] >> 1, vi = v[2 * m + 1] >> 1;
        u[2 * m] = ur + vr;
        u[2 * m + 1] = ui + vi;
        const int32_t dr = ur - vr, di = ui - vi;
        if (m == 0) {
          v[0] = dr;
          v[1] = di;
        } else {
          const int32_t c = tw[m][0], s = tw[m][1];
          v[2 * m] = Mul30(dr, c) + Mul30(di, s);
          v[2 * m + 1] = Mul30(di, c) - Mul30(dr, s);
        }
      }
    }
    tw += half;
  }
  for (int i = 0; i < 2 * n; i += 4) {
    const int32_t ur = data[i], ui = data[i + 1], vr = data[i + 2], vi = data[i + 3];
    data[i] = ur + vr;
    data[i + 1] = ui + vi;
    data[i + 2] = ur - vr;
    data[i + 3] = ui - vi;
  }
  // Bit reversal puts the outputs in natural order. Swapping only when r > i handles each pair
  // once: 1 swaps with 32, and 32 is then left alone.
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < log2n; ++b) r |= ((i >> b) & 1) << (log2n - 1 - b);
    if (r > i) {
      std::swap(data[2 * i], data[2 * r]);
      std::swap(data[2 * i + 1], data[2 * r + 1]);
    }
  }
}

void AacMdct256(int32_t* x, int32_t* work) {
  const int32_t(*tw)[4] = Tables().twiddle;
  int32_t* t = work;
  for (int k = 0; k < 32; ++k) {
    const int i = 2 * k;
    const int32_t c = tw[k][0], s = tw[k][1], c2 = tw[k][2], s2 = tw[k][3];
    // Each k folds eight different samples, so 32 rounds use all 256. The loop must finish before
    // the next one overwrites x.
    const int32_t a = x[191 - i] + x[192 + i], b = x[64 + i] - x[63 - i];
    t[2 * k] = Mul31(c, a) + Mul31(b, s);
    t[2 * k + 1] = Mul31(b, c) - Mul31(a, s);
    const int32_t a2 = x[127 - i] - x[i], b2 = x[128 + i] + x[255 - i];
    t[2 * (32 + k)] = Mul31(c2, a2) + Mul31(b2, s2);
    t[2 * (32 + k) + 1] = Mul31(b2, c2) - Mul31(a2, s2);
  }
  FixFft(t, 6);
  // Only the first half is kept: the upper 128 outputs mirror it and are never read.
  for (int k = 0; k < 32; ++k) {
    const int i = 2 * k;
    const int32_t c = tw[k][0], s = tw[k][1], c2 = tw[k][2], s2 = tw[k][3];
    const int32_t r = t[2 * k], q = t[2 * k + 1];
    const int32_t A = Mul31(c, r) + Mul31(q, s), B = Mul31(c, q) - Mul31(r, s);
    x[i] = -A;
    x[127 - i] = B;
    const int32_t r2 = t[2 * (32 + k)], q2 = t[2 * (32 + k) + 1];
    const int32_t E = Mul31(r2, c2) + Mul31(q2, s2), F = Mul31(q2, c2) - Mul31(r2, s2);
    x[64 + i] = -E;
    x[63 - i] = F;
  }
}

void AacShortFilterbank(const int16_t* current, int32_t* spectrum, int16_t* previous, int32_t* work) {
  const int32_t* w = Tables().window;
  for (int j = 0; j < 8; ++j) {
    // A transform works on 256 words but keeps 128, so window j + 1 overwrites the spent upper
    // half of window j. The windows must therefore run in ascending order.
    int32_t* z = spectrum + 128 * j;
    const int first = 448 + 128 * j;  // in the 2048 samples of previous then current
    for (int n = 0; n < 256; ++n) {
      const int p = first + n;
      const int64_t s = p < 1024 ? previous[p] : current[p - 1024];
      const int64_t win = n < 128 ? w[n] : w[255 - n];
      // Leaves six fraction bits: a sample of 1000 near the window's peak becomes almost 64000.
      z[n] = static_cast<int32_t>((win * s) >> 25);
    }
    AacMdct256(z, work);
  }
  std::memcpy(previous, current, kAacFrameSamples * sizeof(int16_t));
}

void AacGroupShortWindows(AacChannelCoding* coding, int32_t* spectrum, int32_t* scratch) {
  coding->bandCount = coding->maxSfb;
  int32_t* out = scratch;
  for (int b = 0; b < coding->bandCount; ++b) {
    const int start = coding->bandOffset[b], width = coding->bandOffset[b + 1] - start;
    for (int j = 0; j < 8; ++j) {
      // A band at short offsets 4 to 8 fills words 32 to 63 with its eight slices, which is why
      // the offsets are multiplied by 8 below.
      std::memcpy(out, spectrum + 128 * j + start, width * sizeof(int32_t));
      out += width;
    }
  }
  std::memcpy(spectrum, scratch, 1024 * sizeof(int32_t));
  for (int b = coding->bandCount; b > 0; --b) coding->bandOffset[b] = 8 * coding->bandOffset[b];
  coding->bandOffset[0] = 0;
}

}  // namespace aacenc
