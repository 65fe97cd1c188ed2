// Coefficients of one block: the DC differential and run/level/last codes with their three
// escape modes.
#pragma once

#include <cstdint>

#include "codecs/wmvdec/internal/context.h"

namespace wmvdec {

// The DC differential of an intra block (sign applied), for a macroblock whose DC step is
// `dcStep`. Returns 0, or 3 on an invalid code.
int32_t DecodeDcDiff(WMVDecContext* ctx, bool chroma, int dcStep, int* out);

// One run/level/last code of coding set `set`, escapes resolved. `doubleQuant` chooses how
// the first mode-3 escape of the picture sends its level size. Returns 0, or 3 on an invalid
// code.
struct RunLevel {
  int run;
  int level;  // signed
  bool last;
};
int32_t DecodeRunLevel(WMVDecContext* ctx, int set, int doubleQuant, RunLevel* out);

// Dequantised AC level: sign(L) x (|L| x doubleQuant + nonUniform).
inline int DequantAc(int level, int doubleQuant, int nonUniform) {
  if (level == 0) return 0;
  return level > 0 ? level * doubleQuant + nonUniform : level * doubleQuant - nonUniform;
}

}  // namespace wmvdec
