// The two stages that turn quantised spectra into PCM: inverse quantisation of one channel and
// the synthesis filterbank (IMDCT through a quarter-length complex FFT, sine and KBD windows,
// overlap-add). Integer arithmetic with 64-bit products; the caller owns every buffer.
#pragma once

#include <cstdint>

namespace bsac {

struct DequantiseChannelInfo {
  int window_sequence = 0;  // WindowSequence
  int max_sfb = 0;
  bool intensity_present = false;
  int num_window_groups = 1;
  uint8_t window_group_length[8] = {1};
};

struct BandOffsetPair {
  const uint16_t* long_offsets = nullptr;   // max_sfb + 1 entries used
  const uint16_t* short_offsets = nullptr;
};

// Dequantises 1024 lines in place into 32 x sign(q) x |q|^(4/3) x 2^((sf - 100) / 4).
// Scale factors and band flags hold one entry per group and band (index g * max_sfb + b);
// on channel 1, with intensity present, bands whose flag is nonzero are left alone.
void DequantiseChannel(const DequantiseChannelInfo& info, const int32_t* scale_factors, int32_t* spectrum,
                       const uint8_t* band_flags, const BandOffsetPair& offsets, int channel_index);

void DequantiseBand(int32_t* values, int count, int sf);
// Its portable form and an AVX2 form with identical results (nullptr without AVX2): the band
// takes the AVX2 one where the processor has it, unless CLIPSMITH_NO_SIMD is set.
using DequantiseBandFunction = void (*)(int32_t* values, int count, int sf);
void DequantiseBandPortable(int32_t* values, int count, int sf);
DequantiseBandFunction DequantiseBandAvx2();
// a^(4/3) x 2^23, rounded, for a below 64.
const int32_t* SmallPowers43();
// 2^(q/4) in Q30 for q = 1..3, and 2^30 for q = 0 (the product's >> 31 then halves).
int64_t SmallPowerFactor(int q);
// |q|^(4/3) for |q| of 64 and more, by a polynomial in the normalised mantissa, scaled by
// 2^(fraction / 4) in Q30 (`Pow43Large`) or by one (`Pow43LargeNoFraction`), then shifted.
int32_t Pow43Large(uint32_t a, int shift, bool negative, int32_t fraction);
int32_t Pow43LargeNoFraction(uint32_t a, int shift, bool negative);

// One frame of 1024 samples a channel. `spectra` holds 1024 dequantised lines a channel
// (channel 1 at 1024) and is used as scratch; `overlap` holds the 1024 carried values a
// channel with 3 fraction bits. channels 2 runs both channels, any other value the first.
int FilterbankFrame(int32_t* spectra, int16_t* const pcm_out[2], int32_t* const overlap[2], int window_sequence,
                    int window_shape, int previous_window_shape, int channels);

// In place: N/2 lines (N = 2048, or 256 for a short window) with 5 fraction bits become the
// N/2 values that describe the N-sample output with 4 fraction bits: value j is the output
// sample N/4 + j, negated for j < N/4.
void Imdct(bool long_window, int32_t* values);
void Imdct2(bool long_window, int32_t* values_a, int32_t* values_b);

// The window pairs of a shape (0 sine, 1 KBD): 64 pairs of the short window followed by 512
// of the long one; pair k is (w(k), w(L/2 - 1 - k)) of the rising half, Q31.
const int32_t* WindowPairs(int shape);

}  // namespace bsac
