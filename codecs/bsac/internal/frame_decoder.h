// One stream's frame decoding state: the layers' spectra, the tools that run on the
// dequantised lines, and the filterbank's carried overlap and window shape.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/bsac/bsac.h"

namespace bsac {

struct BsacFrameDecoder {
  int channels = 1;
  BsacBandTables tables;
  int previous_window_shape = 0;
  int previous_window_sequence = -1;  // -1 before the first frame and after a reset
  BsacFrameSpectra spectra;
  int32_t scale_factors[kMaxWindowGroups * kMaxBands];
  uint8_t band_flags[kMaxWindowGroups * kMaxBands];  // intensity: 1 in phase, 2 out of phase
  int32_t spectrum[kMaxChannels * kLongWindowLines];
  uint32_t band_seed[8][kMaxBands];  // the noise of a window's band, for its correlated twin
  int32_t overlap[kMaxChannels][kLongWindowLines];
  int16_t pcm[kMaxChannels][kLongWindowLines];
};

// Sets up the band tables and clears the carried state (first use and reset alike). -1 when
// the sampling rate has no band tables or the channel count is not 1 or 2.
int BsacInitState(int sampling_index, int channels, BsacFrameDecoder* d);

// Decodes one frame into d->pcm. 0, or -1 for a damaged frame: then no samples, and the
// overlap keeps the previous frame's tail.
int BsacDecodeFrame(BsacFrameDecoder* d, const uint8_t* frame, size_t size);

// The tools on dequantised lines, in the order a frame runs them.
void BsacMidSide(const BsacFrameSpectra& s, const BsacBandTables& t, int32_t* left, int32_t* right);
void BsacIntensityStereo(const BsacFrameSpectra& s, const BsacBandTables& t, const uint8_t* band_flags,
                         const int32_t* left, int32_t* right);
void BsacTns(const BsacFrameHeader& h, const TnsData& tns, const BsacBandTables& t, int32_t* lines);
// Noise substitution: bands flagged as noise are filled from the generator (a correlated
// band of the second channel repeats the first channel's noise) and scaled to their energy.
void BsacPns(const BsacFrameSpectra& s, const BsacBandTables& t, uint32_t band_seed[8][kMaxBands], int32_t* spectrum);
// Scales `count` noise values so that their energy is 2^(e/2) with the lines' 5 fraction bits
// (a sum of squares of 2^(e/2 + 10) in integer units), e being the band's noise energy.
void BsacPnsScale(int32_t* values, int count, int e);
// The generator's seed, shared by every decoder of the program.
uint32_t BsacPnsSeed();
void BsacSetPnsSeed(uint32_t seed);

// The all-pole filter over `count` lines, upward or (direction 1) downward; Q20 coefficients
// added to the state products.
void BsacTnsFilterBand(int32_t* lines, int count, int direction, const int32_t* coef, int order);

// Calls f(line_offset, count, group, band) for every band below max_sfb of every window: for
// long windows once a band, for eight-short frames once a window of each group.
template <typename F>
void ForEachWindowBand(const BsacFrameHeader& h, const BsacBandTables& t, F f) {
  if (h.window_sequence != kEightShortSequence) {
    for (int b = 0; b < h.max_sfb; ++b)
      f(t.long_offsets[b], t.long_offsets[b + 1] - t.long_offsets[b], 0, b);
    return;
  }
  int window = 0;
  for (int g = 0; g < h.num_window_groups; ++g)
    for (int w = 0; w < h.window_group_length[g] && window < 8; ++w, ++window)
      for (int b = 0; b < h.max_sfb; ++b)
        f(kShortWindowLines * window + t.short_offsets[b], t.short_offsets[b + 1] - t.short_offsets[b], g, b);
}

}  // namespace bsac
