#include "codecs/aacenc/tool/wav.h"

namespace aacenc {
namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::string ParseWav(const uint8_t* data, size_t size, WavInfo* info) {
  if (size < 12 || Le32(data) != 0x46464952u || Le32(data + 8) != 0x45564157u) return "not a RIFF/WAVE file";
  bool have_format = false;
  uint16_t block_align = 0;
  size_t pos = 12;
  while (size - pos >= 8) {
    const uint32_t id = Le32(data + pos);
    const uint64_t length = Le32(data + pos + 4);
    const size_t body = pos + 8;
    const size_t available = size - body;
    if (id == 0x20746D66u) {  // "fmt "
      if (length < 16 || available < 16) return "format chunk too short";
      const uint16_t format = Le16(data + body);
      info->channels = Le16(data + body + 2);
      info->sampleRate = Le32(data + body + 4);
      block_align = Le16(data + body + 12);
      const uint16_t bits = Le16(data + body + 14);
      // Extensible files name their sub-format in the extension; only integer PCM is taken.
      const bool extensible = format == 0xFFFE && length >= 40 && available >= 40 && Le16(data + body + 24) == 1;
      if (format != 1 && !extensible) return "not integer PCM";
      if (bits != 16) return "not 16-bit samples";
      if (info->channels < 1) return "no channels";
      if (block_align != 2 * info->channels) return "inconsistent block alignment";
      have_format = true;
    } else if (id == 0x61746164u) {  // "data"
      if (!have_format) return "data before format";
      // A streamed file may state more than it holds: take what is there.
      const size_t bytes = length < available ? static_cast<size_t>(length) : available;
      info->dataOffset = body;
      info->dataBytes = bytes - bytes % block_align;
      return "";
    }
    if (length > available) return "chunk runs past the end of the file";
    pos = body + static_cast<size_t>(length) + (length & 1);
    if (pos > size) break;
  }
  return have_format ? "no data chunk" : "no format chunk";
}

}  // namespace aacenc
