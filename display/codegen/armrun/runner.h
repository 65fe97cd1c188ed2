// Host side of the ARM harness: sends routines, memory images and call arguments to the
// harness under qemu-arm in one launch, and reads back what the routines left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace display {

// Fixed guest addresses of the harness: the routine's first word and the image's first byte.
inline constexpr uint32_t kArmCodeBase = 0x20000000u;
inline constexpr uint32_t kArmArenaBase = 0x30000000u;

struct ArmCall {
  std::vector<uint32_t> code;
  std::vector<uint8_t> image;  // placed at kArmArenaBase
  bool keepImage = false;      // run on what the previous call left instead
  bool returnImage = true;     // false: the outcome's image stays empty
  uint32_t args[5] = {};
};

struct ArmOutcome {
  bool preserved = false;  // r4-r11 and sp as they were
  uint32_t r0 = 0;
  std::vector<uint8_t> image;
};

// Empty when the cross toolchain's harness or qemu-arm was not found at configuration.
std::string ArmRunUnavailable();
// Runs every call in one launch. False (with `error` set) when the harness failed.
bool ArmRun(const std::vector<ArmCall>& calls, std::vector<ArmOutcome>& out, std::string& error);

}  // namespace display
