// What the register-level back-end tests share: the fake physical space's live counts, the
// processors the back ends ask for, and the last call-log line of a kind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "display/backends/backend_object.h"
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

// Creates a back end of the kind: when made, `check` looks at it before it is destroyed; when
// refused, the code is 0x5005. Either way nothing stays mapped or allocated.
template <typename Check>
void ExpectCreation(uint32_t kind, bool made, Check check) {
  DisplayBackend* b = DispBackendCreate(kind);
  EXPECT_EQ(b != nullptr, made);
  if (b) {
    check(b);
    DispBackendDestroy(b);
  } else {
    EXPECT_EQ(DispLastCreateCode(), 0x5005u);
  }
  ExpectNothingLive();
}

inline constexpr winapi::test::ProcessorIdentity kController{0x41029200, 1, 1};  // 0x10200920
inline constexpr winapi::test::ProcessorIdentity kLcdCore{0, 1, 2};              // 0x20500270

}  // namespace register_test
