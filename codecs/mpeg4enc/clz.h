// Count of leading zero bits of a 32-bit word: 32 for 0, 0 when the top bit is set.
// The video encoder's bit counting and the audio encoder's fixed-point normalisation share it.
#pragma once

#include <cstdint>

inline int CLZ(uint32_t value) {
  return value == 0 ? 32 : __builtin_clz(value);
}
