// Emits a sequence twice, as generation does, and returns the words of the writing pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "display/codegen/arm.h"

namespace display {

inline std::vector<uint32_t> EmitWords(const std::function<void(ArmCodeBuffer*)>& emit) {
  ArmCodeBuffer measure{0, nullptr, kAl, 0};
  emit(&measure);
  std::vector<uint32_t> w(measure.count);
  ArmCodeBuffer b{0, w.data(), kAl, 0};
  emit(&b);
  EXPECT_EQ(b.count, measure.count);
  return w;
}

}  // namespace display
