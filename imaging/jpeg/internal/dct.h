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
// Quantises 64 scaled coefficients: sign(c) * floor((|c| + half) / d) with reciprocal =
// ceil(2^31 / d) (d below 2^13, |c| + half below 2^18): the vector form of the encoder's
// scalar quantiser.
void QuantiseAvx2(const int32_t* dct, const uint32_t* half, const uint32_t* reciprocal, int16_t* out);

// AVX2 twin of ForwardDctFast, identical outputs.
void ForwardDctFastAvx2(const uint8_t* samples, int pitch, int32_t out[64]);
// ForwardDctFastAvx2 then QuantiseAvx2, the coefficients kept in registers.
void ForwardDctQuantiseAvx2(const uint8_t* samples, int pitch, const uint32_t* half, const uint32_t* reciprocal,
                            int16_t* out);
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
