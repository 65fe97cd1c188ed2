// The header parsers alone: MPEG-4 VOS/VOL/VOP scan and the H.263 picture header, then the
// packet header readers at every byte of the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/mpeg4dec/internal/headers.h"

using namespace m4vdec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> copy(data, data + size);
  for (int syntax = 0; syntax < 2; ++syntax) {
    M4VDecState s;
    s.mpeg4Mode = static_cast<uint16_t>(syntax);
    s.mbCount = 99;
    s.mbWidth = 11;
    s.mbNumberBits = 7;
    bitsInit(s.bits, copy.data(), static_cast<uint32_t>(copy.size()));
    int r = syntax ? parseMpeg4Headers(s) : parseH263PictureHeader(s);
    (void)r;
    for (size_t at = 0; at + 1 < copy.size() && at < 64; ++at) {
      M4VBitReader reader = s.bits;
      bitsInit(reader, copy.data() + at, static_cast<uint32_t>(copy.size() - at));
      PacketEntry e{};
      if (syntax) readVideoPacketHeader(s, reader, e);
      else {
        readSliceHeader(s, reader, e);
        bitsInit(reader, copy.data() + at, static_cast<uint32_t>(copy.size() - at));
        readGobHeader(s, reader, e);
      }
    }
  }
  return 0;
}
