#include "codecs/m4vconv/bitreader.h"

#include <cstring>

namespace m4vconv {

void BitReader::Init(const uint8_t* buffer, uint32_t length) {
  // A reader with no input still moves its pointer as it reads zeros: give it an address.
  alignas(2) static const uint8_t kNothing[2] = {};
  if (!buffer) buffer = kNothing, length = 0;
  end = buffer + length;
  size = length;
  next = buffer;
  if (reinterpret_cast<uintptr_t>(buffer) & 1) {
    // The odd first byte alone, so that `next` is even from here on.
    cache = (length > 0 ? uint32_t(buffer[0]) : 0) << 24;
    next = buffer + 1;
    count = 8;
  } else {
    cache = LoadUnit() << 16;
    count = 16;
  }
  // One further unit straight below the bits already loaded.
  cache |= LoadUnit() << (16 - count);
}

void BitReader::SetPosition(uint64_t bit) {
  const uint8_t* start = end - size;
  // Units are loaded whole: an odd start's first byte, then aligned pairs. The bits loaded
  // end on the first unit boundary that leaves more than 16 unread.
  const uint64_t first = reinterpret_cast<uintptr_t>(start) & 1 ? 8 : 0;
  const uint64_t loaded = (bit + 17 - first + 15) / 16 * 16 + first;
  next = start + loaded / 8;
  count = int32_t(loaded - bit - 16);
  // The 17 to 32 bits from `bit` up to there, zeros past the end.
  uint64_t window = 0;
  if (bit / 8 + 8 <= size) {
    std::memcpy(&window, start + bit / 8, 8);
    window = __builtin_bswap64(window) >> 24;
  } else {
    for (uint64_t i = 0; i < 5; ++i) {
      const uint64_t at = bit / 8 + i;
      window = window << 8 | (at < size ? start[at] : 0);
    }
  }
  const uint32_t bits = uint32_t(window << (24 + bit % 8) >> 32);
  cache = bits & ~uint32_t(0) << (32 - (16 + count));
}

}  // namespace m4vconv
