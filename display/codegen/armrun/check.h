// A generated routine run under the emulator against the portable engine: both convert the
// same random picture over the whole destination, and every destination byte and every guard
// byte around the planes must agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/codegen/armrun/runner.h"
#include "display/convert/context.h"

namespace display {

struct ArmCheck {
  std::vector<ArmCall> calls;     // the band calls, the first carrying the memory image
  std::vector<uint8_t> expected;  // the destination planes after the portable engine
  size_t dstAt = 0;               // where they start in the image
  struct Plane {
    size_t at;  // first byte of the plane from dstAt, after its leading guard
    int32_t pitch;
    int rowBytes, rows, bytesPerSample;
  };
  std::vector<Plane> planes;
};

// Lays out source and destination (random bytes from `seed`) and the band calls of `code`
// over `rect` (destination coordinates; null: the whole destination).
ArmCheck ArmPrepareCheck(const BlitContext& c, const std::vector<uint32_t>& code, uint32_t seed,
                         const BlitRect* rect = nullptr);

// "" when every band call kept r4-r11 and sp and the last one's image holds exactly the
// expected bytes; otherwise the first difference (plane, x, y and both values) or the guard
// byte that changed. `outcomes` are the check's calls' own, in order.
std::string ArmCompareCheck(const ArmCheck& check, const ArmOutcome* outcomes);

}  // namespace display
