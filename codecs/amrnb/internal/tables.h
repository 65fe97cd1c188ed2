// Constant tables of the speech decoder (numbers of the public AMR-NB
// fixed-point definition). Sizes are part of the declarations so that a
// mismatched data file fails to compile.
#pragma once

#include <cstdint>

namespace amrnb {

// Split matrix quantiser of 12.2 kbit/s (pairs of two LSF vectors).
extern const int16_t kLsf5Mean[10];
extern const int16_t kLsf5Cb1[128 * 4];
extern const int16_t kLsf5Cb2[256 * 4];
extern const int16_t kLsf5Cb3[256 * 4];
extern const int16_t kLsf5Cb4[256 * 4];
extern const int16_t kLsf5Cb5[64 * 4];

// Split vector quantiser of the other modes.
extern const int16_t kLsf3Mean[10];
extern const int16_t kLsf3PredFac[10];
extern const int16_t kLsf3Cb1[256 * 3];
extern const int16_t kLsf3Cb1Mr795[512 * 3];
extern const int16_t kLsf3Cb2[512 * 3];
extern const int16_t kLsf3Cb3[512 * 4];
extern const int16_t kLsf3Cb3Mr515[128 * 4];
extern const int16_t kLsfSidInitResidual[8 * 10];

// Gains.
extern const int16_t kPitchGainTable[16];
extern const int16_t kCodeGainTable[32 * 3];      // g_fac Q11, log2 energy, dB energy
extern const int16_t kGainHighRates[128 * 4];     // g_pitch Q14, g_fac Q12, log2, dB
extern const int16_t kGainLowRates[64 * 4];
extern const int16_t kGainMr475[256 * 4];         // two (g_pitch, g_fac) pairs per index

// Signal kernels.
extern const int16_t kInterp6[61];
extern const int16_t kDispStrong[40];
extern const int16_t kDispMedium[40];
extern const int16_t kDispStrongMr795[40];
extern const int16_t kLpcWindow[240];

// Bitstream layout: parameter counts and widths per mode (0..7, 8 = SID).
extern const int8_t kParamCount[9];
extern const int8_t* const kParamBits[9];
// Storage order of the bits of each mode: index into the parameter-order bits.
extern const int16_t* const kBitSort[9];
extern const int16_t kFrameBitCount[16];
// Decoder homing frames (parameter vectors) of modes 0..7.
extern const int16_t* const kHomingFrame[8];

}  // namespace amrnb
