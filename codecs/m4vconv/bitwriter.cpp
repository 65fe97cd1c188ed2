#include "codecs/m4vconv/bitwriter.h"

#include <algorithm>

namespace m4vconv {

void BitWriter::StoreTail(uint32_t word) {
  // The word crosses the end of the buffer (or an earlier one did): keep what fits and
  // count the rest, so the caller sees how much was needed.
  const intptr_t room = overflow ? 0 : limit - out;
  for (intptr_t i = 0; i < 4 && i < room; ++i) out[i] = uint8_t(word >> (24 - 8 * i));
  if (room < 4) overflow = true;
  out += 4;
}

uint32_t BitWriter::Flush() {
  const uint32_t bytes = (used + 7) / 8;
  if (used > 0) {
    const intptr_t room = overflow ? 0 : limit - out;
    for (intptr_t i = 0; i < 4 && i < room; ++i) out[i] = uint8_t(accumulator >> (24 - 8 * i));
    if (room < intptr_t(bytes)) overflow = true;
  }
  return uint32_t(out - start) + bytes;
}

namespace {

uint64_t EightBytes(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return __builtin_bswap64(v);
}

}  // namespace

void BitWriter::CopyBits(const uint8_t* src, uint64_t first, uint64_t bits, uint64_t readable) {
  // Where input and output both reach far enough past the copy, each 64-bit output word from
  // `out` on is the 64 input bits from a fixed offset: the first takes the accumulator's bits
  // in front, the last leaves the new accumulator's bits (the bytes past them are stored
  // again later). No accumulator is carried from word to word.
  const uint64_t total = used + bits;
  const uint64_t words = total / 64 + 1;
  if (!overflow && first >= used && uint64_t(limit - out) >= 8 * words) {
    const uint64_t base = first - used;
    if ((base >> 3) + 8 * words + 8 <= readable) {
      const uint8_t* q = src + (base >> 3);
      uint8_t* const to = out;  // a local copy: the stores could alias the writer
      const uint32_t shift = uint32_t(base & 7);
      // Output word k is the input's eight-byte units k and k + 1 joined at `shift` (two
      // shifts keep a zero shift defined).
      const auto join = [shift](uint64_t here, uint64_t ahead) { return here << shift | ahead >> 1 >> (63 - shift); };
      uint64_t here = EightBytes(q), ahead = EightBytes(q + 8);
      uint64_t v = uint64_t(accumulator) << 32 | (join(here, ahead) & ~uint64_t(0) >> used);
      for (uint64_t k = 1;; ++k) {
        const uint64_t big = __builtin_bswap64(v);
        std::memcpy(to + 8 * (k - 1), &big, 8);
        if (k == words) break;
        here = ahead;
        ahead = EightBytes(q + 8 * k + 8);
        v = join(here, ahead);
      }
      out = to + 4 * (total >> 5);
      used = uint32_t(total & 31);
      const uint32_t half = uint32_t(total & 32 ? v : v >> 32);
      accumulator = used ? half & ~(~0u >> used) : 0;
      return;
    }
  }
  const uint8_t* p = src + (first >> 3);
  const uint8_t* const end = src + readable;
  const uint32_t skip = uint32_t(first & 7);
  const auto eightBytes = EightBytes;
  // A whole word completes the accumulator, and its rest starts the next one at the same
  // place (64-bit shifts cover an empty accumulator).
  const auto putWord = [this](uint32_t word) {
    StoreWord(accumulator | uint32_t(uint64_t(word) >> used));
    accumulator = uint32_t(uint64_t(word) << (32 - used));
  };
  // Pairs of words from two eight-byte loads while they lie inside what may be read and the
  // output has room for eight bytes, on local copies of the writer's state: 64 bits a step.
  if (!overflow && end - p >= 16 && limit - out >= 8 && bits >= 64) {
    const uint64_t pairs = std::min({bits / 64, uint64_t(end - p - 16) / 8 + 1, uint64_t(limit - out) / 8});
    uint32_t acc = accumulator;
    for (uint64_t i = 0; i < pairs; ++i) {
      // The 64 bits from `skip` on (two shifts keep a zero skip defined).
      const uint64_t v = eightBytes(p + 8 * i) << skip | eightBytes(p + 8 * i + 8) >> 1 >> (63 - skip);
      const uint64_t big = __builtin_bswap64(uint64_t(acc) << 32 | v >> used);
      std::memcpy(out + 8 * i, &big, 8);
      acc = uint32_t(v << (63 - used) << 1 >> 32);  // the `used` bits left over, on top
    }
    accumulator = acc;
    out += 8 * pairs;
    p += 8 * pairs;
    bits -= 64 * pairs;
  }
  // Words from eight-byte loads while they lie inside what may be read and the output has
  // room, on local copies of the writer's state.
  if (!overflow && end - p >= 8 && limit - out >= 4) {
    const uint64_t words = std::min({bits / 32, uint64_t(end - p - 8) / 4 + 1, uint64_t(limit - out) / 4});
    uint32_t acc = accumulator;
    for (uint64_t i = 0; i < words; ++i) {
      const uint64_t word = eightBytes(p + 4 * i) << skip >> 32;
      const uint32_t big = __builtin_bswap32(acc | uint32_t(word >> used));
      std::memcpy(out + 4 * i, &big, 4);
      acc = uint32_t(word << (32 - used));
    }
    accumulator = acc;
    out += 4 * words;
    p += 4 * words;
    bits -= 32 * words;
  }
  for (; bits >= 32; bits -= 32, p += 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    word = __builtin_bswap32(word);
    // Unaligned: the fifth byte holds the word's last `skip` bits.
    if (skip) word = word << skip | uint32_t(p[4]) >> (8 - skip);
    putWord(word);
  }
  if (!bits) return;
  if (end - p >= 8) {
    PutBits(uint32_t(eightBytes(p) << skip >> (64 - bits)), uint32_t(bits));
    return;
  }
  // The rest lies in the next (skip + bits + 7) / 8 bytes, five at most; none past them is read.
  const uint32_t bytes = uint32_t((skip + bits + 7) >> 3);
  uint64_t window = 0;
  for (uint32_t i = 0; i < bytes; ++i) window = window << 8 | p[i];
  window <<= 8 * (8 - bytes);
  PutBits(uint32_t(window << skip >> (64 - bits)), uint32_t(bits));
}

}  // namespace m4vconv
