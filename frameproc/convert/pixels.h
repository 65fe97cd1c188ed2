// Unaligned little-endian loads and stores: targets may start at any byte address.
#pragma once

#include <cstdint>
#include <cstring>

namespace frameproc {

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace frameproc
