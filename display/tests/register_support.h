// What the register-level back-end tests share: the fake physical space's live counts, the
// processors the back ends ask for, and the last call-log line of a kind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "winapi/fakes/testing.h"
#include "winapi/kernel/testing.h"

namespace register_test {

inline void ExpectNothingLive() {
  const winapi::test::PhysicalCounts live = winapi::test::PhysicalLive();
  EXPECT_EQ(live.allocations, 0);
  EXPECT_EQ(live.mappings, 0);
}

inline std::string LastLine(const char* module, const char* prefix) {
  std::string last;
  for (const std::string& line : winapi::test::CallLog(module))
    if (line.rfind(prefix, 0) == 0) last = line;
  return last;
}

inline constexpr winapi::test::ProcessorIdentity kController{0x41029200, 1, 1};  // 0x10200920
inline constexpr winapi::test::ProcessorIdentity kLcdCore{0, 1, 2};              // 0x20500270

}  // namespace register_test
