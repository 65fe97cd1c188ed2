#include "tools/wav/wavfile.h"

#include <algorithm>
#include <cstring>

namespace wavfile {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
bool IsId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// An extensible header's sub-format is a GUID whose first two bytes carry the format code;
// the rest is the same for every standard code.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint64_t kExtensibleSize = 40;
constexpr uint64_t kSubFormatAt = 24;

void ReadFormat(const uint8_t* body, uint64_t length, Layout* layout) {
  layout->formatTag = Le16(body);
  layout->channels = Le16(body + 2);
  layout->sampleRate = Le32(body + 4);
  layout->blockAlign = Le16(body + 12);
  layout->bitsPerSample = Le16(body + 14);
  layout->sampleFormat = layout->formatTag;
  if (layout->formatTag == kFormatExtensible) {
    const uint8_t* guid = body + kSubFormatAt;
    const bool standard =
        length >= kExtensibleSize && std::memcmp(guid + 2, kSubFormatTail, sizeof kSubFormatTail) == 0;
    layout->sampleFormat = standard ? Le16(guid) : 0;
  }
}

}  // namespace

Status Parse(const uint8_t* image, size_t size, Layout* layout) {
  if (!image || size < 12 || !IsId(image, "RIFF") || !IsId(image + 8, "WAVE")) return Status::kNotWave;
  // 64-bit offsets: a chunk size near 2^32 cannot wrap past the end of the image.
  const uint64_t end = size;
  Layout found;
  bool haveFormat = false;
  for (uint64_t at = 12; at + 8 <= end;) {
    const uint8_t* chunk = image + at;
    const uint64_t length = Le32(chunk + 4);
    const uint64_t body = at + 8;
    const uint64_t room = end - body;
    if (IsId(chunk, "data")) {
      if (!haveFormat) return Status::kDataBeforeFormat;
      found.dataOffset = body;
      found.dataDeclared = length;
      found.dataPresent = std::min(length, room);
      *layout = found;
      return Status::kOk;
    }
    if (IsId(chunk, "fmt ")) {
      if (length < 16) return Status::kFormatTooShort;
      if (length > room) return Status::kFormatCut;
      ReadFormat(image + body, length, &found);
      haveFormat = true;
    } else if (length > room) {
      return Status::kChunkCut;
    }
    at = body + length + (length & 1);  // chunks are padded to an even size
  }
  return haveFormat ? Status::kNoData : Status::kNoFormat;
}

void WriteHeader(uint8_t* out, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                 uint64_t dataBytes) {
  constexpr uint64_t kOpen = kSizeOpen;
  const uint32_t blockAlign = uint32_t{channels} * ((bitsPerSample + 7u) / 8u);
  std::memcpy(out, "RIFF", 4);
  Put32(out + 4, static_cast<uint32_t>(std::min(dataBytes + (kHeaderSize - 8), kOpen)));
  std::memcpy(out + 8, "WAVEfmt ", 8);
  Put32(out + 16, 16);
  Put16(out + 20, kFormatPcm);
  Put16(out + 22, channels);
  Put32(out + 24, sampleRate);
  Put32(out + 28, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{sampleRate} * blockAlign, kOpen)));
  Put16(out + 32, static_cast<uint16_t>(blockAlign));
  Put16(out + 34, bitsPerSample);
  std::memcpy(out + 36, "data", 4);
  Put32(out + 40, static_cast<uint32_t>(std::min(dataBytes, kOpen)));
}

}  // namespace wavfile
