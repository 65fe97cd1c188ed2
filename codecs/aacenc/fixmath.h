// Integer reciprocal, logarithm, exponential and power for the encoder's band allowances and
// quantiser search. A pair (m, e) stands for m x 2^-e.
#pragma once

#include <cstdint>

namespace aacenc {

inline constexpr int32_t kLn2Q31 = 0x58B90BFC;

// 1/x in Q29 for a normalised x in [2^30, 2^31) read as Q31; never above the true value.
int32_t FixReciprocal(int32_t x);
// 2^(v / 2^24) as mantissa (Q30 scale) x 2^-exponent.
int32_t FixExp2(int32_t v, int* exponent);
// ln(x x 2^-e) as mantissa x 2^-e; the exponent goes in and out. x must be positive.
int32_t FixLog(int32_t x, int* exponent);
// (x x 2^-e)^y with y in Q31; 0 (exponent untouched) when x is not positive.
int32_t FixPow(int32_t x, int32_t y, int* exponent);

// log2(i) in Q28 for i = 1..63, entry 0 = 0.
const int32_t* Log2Table();

}  // namespace aacenc
