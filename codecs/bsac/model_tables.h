// Arithmetic models of the bit-sliced noiseless coding (ISO/IEC 14496-3, subpart 4, annex
// tables of the BSAC decoding process): cumulative frequency tables in 14-bit units (16384
// stands for 1), each strictly descending and ending in 0, so symbol k covers
// [c[k], c[k-1]) with c[-1] = 16384.
#pragma once

#include <cstdint>

namespace bsac {

struct CumulativeModel {
  const uint16_t* freq = nullptr;
  int size = 0;  // symbols; 0 when the model is unused
};

// Per cband_si_type 0..31: the longest cband_si code budgeted per coding band, the largest
// cband_si of coding band 0 and of the others, and the model index (0..6) of the others.
struct CbandSiType {
  uint8_t max_length;
  uint8_t largest_first;
  uint8_t largest_other;
  uint8_t other_model;
};
inline constexpr int kCbandSiTypeCount = 32;
extern const CbandSiType kCbandSiTypes[kCbandSiTypeCount];

// cband_si model 0..6 for coding bands after the first; model 7 serves coding band 0.
inline constexpr int kCbandSiFirstBandModel = 7;
CumulativeModel CbandSiModel(int model);

// Scale-factor model 0..7 (0: no scale factors are coded; its size is 0).
CumulativeModel ScalefactorModel(int model);
// Largest scale-factor offset each model codes.
extern const uint8_t kScalefactorModelLargest[8];

CumulativeModel MsUsedModel();
CumulativeModel StereoInfoModel();
CumulativeModel NoiseFlagModel();
CumulativeModel NoiseModeModel();

// Noise energies: the first noise band of a channel sends a raw start value (the energy plus
// the offset) before its step; steps, folded as 0, -1, 1, -2, ..., use one scale-factor model.
inline constexpr int kNoiseStartBits = 9;
inline constexpr int kNoiseStartOffset = 256;
inline constexpr int kNoiseEnergyModel = 7;

}  // namespace bsac
