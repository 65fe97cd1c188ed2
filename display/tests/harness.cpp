#include "display/tests/harness.h"

#include <random>

namespace display::test {

void Plane::Noise(uint32_t seed) {
  std::mt19937 rng(seed);
  uint8_t* const bytes = data();
  for (int i = 0; i < pitch * rows; ++i) bytes[i] = uint8_t(rng());
}

}  // namespace display::test
