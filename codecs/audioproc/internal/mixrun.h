// The mix over a run of samples that line up in x, y and out: out = y + ((x - y) * v >> 14).
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioproc {

void MixRunScalar(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v);
void MixRunSse2(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v);
void MixRun(const uint8_t* x, const uint8_t* y, uint8_t* out, size_t samples, int32_t v);

}  // namespace audioproc
