// Filter sums of the bandlimited resampler: sum of (c[k] * x[k] + 8192) >> 14, each product
// rounded on its own as the fixed-point design asks. The SSE2 twin gives the same sums.
#pragma once

#include <cstdint>

namespace audioproc {

int32_t DotScalar(const int16_t* c, const int16_t* x, uint32_t n);

// One wing of the filter straight from the table, for one or two channels at once:
// sums[c] += sum over j < n of (coef[p_j >> 7] * x[c][j] + 8192) >> 14, p_j = p + j * step
// (step may be negative; every p_j lies inside the table). The AVX2 twin needs the table
// to be readable one entry past p_j >> 7.
void WingDotScalar(const int16_t* coef, uint32_t p, int32_t step, uint32_t n,
                   const int16_t* const* x, uint32_t channels, int32_t* sums);
void WingDotAvx2(const int16_t* coef, uint32_t p, int32_t step, uint32_t n,
                 const int16_t* const* x, uint32_t channels, int32_t* sums);
bool HaveAvx2();
using WingDotFn = void (*)(const int16_t*, uint32_t, int32_t, uint32_t, const int16_t* const*,
                           uint32_t, int32_t*);
WingDotFn BestWingDot();
int32_t DotSse2(const int16_t* c, const int16_t* x, uint32_t n);
int32_t Dot(const int16_t* c, const int16_t* x, uint32_t n);

}  // namespace audioproc
