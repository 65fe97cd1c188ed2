// Forward and inverse 8x8 transforms. Coefficients are in natural order; inverse transforms
// dequantise with their multiplier table, add 128, clamp and write their samples.
#pragma once

#include <cstdint>

namespace jpeg {

// Scaled forward DCT (Arai-Agui-Nakajima, 8-bit constants) of an 8x8 block of samples;
// the outputs carry the AAN scale factors, which the quantiser's divisors undo.
void ForwardDctFast(const uint8_t* samples, int pitch, int32_t out[64]);

// Scale 1, AAN with multipliers (q * A + 2048) >> 12 (two extra fraction bits).
void InverseDctFast(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// Scale 1, Loeffler-Ligtenberg-Moschytz with 13-bit constants on plain quantiser values.
void InverseDctAccurate(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// AVX2 twins of InverseDctAccurate and InverseDctFast with identical results; false (nothing written) for blocks
// outside its 32-bit range, which the caller then gives to the scalar transform.
bool InverseDctAccurateAvx2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
bool InverseDctFastAvx2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// The multipliers of two blocks' components for InverseDctFastPairAvx2, in 16-bit lanes: row v
// of block a's then row v of block b's, for v = 0..7; limit is the largest coefficient
// magnitude whose product stays within kPairLimit (0 for a multiplier above it, which then
// admits zero alone).
constexpr int kPairLimit = 6516;
struct PairLanes {
  int16_t mult[128];
  uint16_t limit[128];
  int32_t dc_mult[2];  // the DC multipliers of blocks a and b, whole
};
void MakePairLanes(const int32_t* mult_a, const int32_t* mult_b, PairLanes* lanes);
// InverseDctFast of two blocks at once in 16-bit lanes, identical samples; false (nothing
// written) unless both blocks lie within the range that 16 bits hold exactly or both carry
// their DC alone.
bool InverseDctFastPairAvx2(const int16_t* coef_a, const int16_t* coef_b, const PairLanes& lanes, uint8_t* out_a,
                            int pitch_a, uint8_t* out_b, int pitch_b);
// One quantiser table's divisors d (1..4095) laid out for the vector quantiser, which divides
// in 16-bit lanes: with s = ceil(log2 d), mult = ceil(2^(15 + s) / d) and shift = 2^(16 - s),
// floor(a / d) = floor(floor(2a * mult / 2^16) * shift / 2^16) for every a below 2^15 (the
// reciprocal errs by e < d <= 2^s, and a * e stays below 2^(15 + s)). For d = 1, shift is 0
// and the first product is the quotient.
struct QuantLanes {
  uint16_t half[64];  // d / 2
  uint16_t mult[64];
  uint16_t shift[64];
};
void MakeQuantLanes(const uint32_t divisors[64], QuantLanes* lanes);

// Quantises 64 scaled coefficients: sign(c) * floor((|c| + d / 2) / d), for |c| + d / 2 below
// 2^15 (the forward transform of 8-bit samples stays below 22300): the vector form of the
// encoder's scalar quantiser.
void QuantiseAvx2(const int32_t* dct, const QuantLanes& lanes, int16_t* out);

// AVX2 twin of ForwardDctFast, identical outputs.
void ForwardDctFastAvx2(const uint8_t* samples, int pitch, int32_t out[64]);
// ForwardDctFastAvx2 then QuantiseAvx2, the coefficients kept in registers.
void ForwardDctQuantiseAvx2(const uint8_t* samples, int pitch, const QuantLanes& lanes, int16_t* out);
// ForwardDctQuantiseAvx2 of two blocks at once, in 16-bit lanes; identical outputs. Also gives
// each block's mask of non-zero coefficients in natural order, as NonZeroMask would.
void ForwardDctQuantisePairAvx2(const uint8_t* samples_a, int pitch_a, const QuantLanes& lanes_a,
                                int16_t* out_a, uint64_t* nonzero_a, const uint8_t* samples_b, int pitch_b,
                                const QuantLanes& lanes_b, int16_t* out_b, uint64_t* nonzero_b);
// Whether vector kernels may run: false when CLIPSMITH_NO_SIMD is set, for checking the scalar
// paths on any machine. CpuHasAvx2 answers false then too.
bool SimdAllowed();
bool CpuHasAvx2();

// Scale 2: 4x4 samples. With all_terms the rows and columns 5..7 take part (4 never does);
// otherwise only the 4x4 lowest coefficients.
void InverseDct4x4(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch,
                   bool all_terms);
// Scale 4: 2x2 samples from the 2x2 lowest coefficients.
void InverseDct2x2(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);
// Scale 8: the DC alone.
void InverseDct1x1(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch);

}  // namespace jpeg
