// WAV reading and format conversion for the file-backed input source.
#include "winapi/mm/internal/wav.h"

#include <cstring>

namespace winapi::mm {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

int16_t WavData::Sample(size_t frame, unsigned channel) const {
  size_t bytes = bits / 8u;
  const uint8_t* p = pcm.data() + (frame * channels + channel) * bytes;
  if (bits == 8) return int16_t((int(p[0]) - 128) * 256);
  return int16_t(Le16(p));
}

bool ParseWav(const uint8_t* image, size_t size, WavData* out) {
  if (!image || !out || size < 12 || std::memcmp(image, "RIFF", 4) != 0 ||
      std::memcmp(image + 8, "WAVE", 4) != 0)
    return false;
  WavData wav;
  bool have_format = false;
  size_t at = 12;
  while (size - at >= 8) {
    const uint8_t* chunk = image + at;
    uint32_t length = Le32(chunk + 4);
    size_t room = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > room) return false;
      uint16_t tag = Le16(chunk + 8);
      wav.channels = Le16(chunk + 10);
      wav.rate = Le32(chunk + 12);
      uint16_t block = Le16(chunk + 20);
      wav.bits = Le16(chunk + 22);
      if (tag != 1 || (wav.channels != 1 && wav.channels != 2) ||
          (wav.bits != 8 && wav.bits != 16) || wav.rate == 0 || wav.rate > 384000 ||
          block != wav.channels * wav.bits / 8)
        return false;
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return false;
      size_t take = length < room ? length : room;
      size_t frame = wav.channels * wav.bits / 8u;
      take -= take % frame;
      wav.pcm.assign(chunk + 8, chunk + 8 + take);
      *out = std::move(wav);
      return true;
    }
    if (length > room) return false;
    at += 8 + size_t(length) + (length & 1u);  // chunks are padded to even sizes
    if (at > size) return false;
  }
  return false;
}

void RenderFrames(const WavData* source, uint64_t first, size_t count, uint16_t channels,
                  uint16_t bits, uint32_t rate, uint8_t* out) {
  size_t frames = source ? source->Frames() : 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t index = first + i;
    if (source && source->rate != rate) index = index * source->rate / rate;
    int16_t left = 0;
    int16_t right = 0;
    if (index < frames) {
      left = source->Sample(size_t(index), 0);
      right = source->channels == 2 ? source->Sample(size_t(index), 1) : left;
    }
    int16_t values[2] = {left, right};
    if (channels == 1) values[0] = int16_t((int(left) + int(right)) >> 1);
    for (unsigned c = 0; c < channels; ++c) {
      if (bits == 8) {
        *out++ = uint8_t((values[c] >> 8) + 128);
      } else {
        *out++ = uint8_t(values[c] & 0xFF);
        *out++ = uint8_t((values[c] >> 8) & 0xFF);
      }
    }
  }
}

}  // namespace winapi::mm
